#pragma once

// The certificate record, the chain item and the host object that the host
// manager owns.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Common.Types.h"

namespace lorimand {

// The certificate fields the monitor keeps. Dates are local time, 0 = none.
struct TCertificateInfo {
  std::string SubjectCN;           // subject common name, else the whole subject text
  std::string Issuer;              // issuer distinguished name
  std::string SerialNumber;
  TDateTime NotBefore = 0;
  TDateTime NotAfter = 0;
  std::string SANs;                // subject alternative names as comma text
  std::string Fingerprint;         // SHA-256, "aa:bb:..."; empty when it could not be computed
  std::string KeyAlgorithm;        // "RSA", "EC", "DSA" or empty
  int32_t KeySize = 0;             // bits
  std::string SignatureAlgorithm;  // friendly name or dotted identifier
  bool IsSelfSigned = false;
  std::string TLSVersion;          // "SSL 3.0", "TLS 1.0" .. "TLS 1.3"
  std::string CipherSuite;

  friend bool operator==(const TCertificateInfo&, const TCertificateInfo&) = default;
};

// Empties every text, sets both dates and the key size to 0 and the flag to false.
void ResetCertificateInfo(TCertificateInfo& info);

// One certificate of the chain the server sent (and the issuers found for it).
struct TCertChainItem {
  std::string Subject;
  std::string Issuer;
  TDateTime NotBefore = 0;
  TDateTime NotAfter = 0;
  bool IsSelfSigned = false;
  std::string SerialNumber;
};

using TCertChain = std::vector<TCertChainItem>;

class THostSnapshot;

// One monitored host as the host manager keeps it.
class THost {
 public:
  // Port 443, enabled, status pending, no grade, created now (local time).
  THost();

  int32_t ID = 0;               // row id in HOST; 0 until first saved
  std::string Address;          // DNS name or IP address
  std::string DisplayName;      // optional
  int32_t Port = 443;
  bool Enabled = true;
  int32_t SortOrder = 0;
  TDateTime CreatedAt = 0;
  TCertStatus Status = csPending;
  TGrade Grade = NoGrade;
  TDateTime LastChecked = 0;    // 0 = never
  std::string ErrorMessage;
  TCertificateInfo Certificate; // of the last check that received one
  TCertChain Chain;             // of the last check that received a certificate

  // Days left before the certificate ends (see CalcDaysLeft), against Now().
  int32_t DaysLeft() const;

  // Kept by the host manager: the number of its last change it knows of, and the
  // snapshot it last handed out with that number.
  uint64_t Revision = 0;
  std::shared_ptr<const THostSnapshot> LastSnapshot;
  uint64_t LastSnapshotRevision = 0;
  // Which host object this is, unique in the process (never 0; a copy keeps it): a
  // host deleted and added again gets its ID back, but not this.
  uint64_t Instance;
};

// What a host may hold. The same rules apply when a host is added or saved, when
// hosts are loaded from the database and when a configuration file is checked
// before import, so a value the program refuses never reaches the table.
//
// Host identifiers are row ids of HOST that fit a host's 32-bit ID.
inline constexpr int64_t MinHostID = 1;
inline constexpr int64_t MaxHostID = std::numeric_limits<int32_t>::max();
// Longer than any DNS name (253 characters) or IPv6 address with a zone, with room
// for an internationalised name written in UTF-8.
inline constexpr size_t MaxHostAddressBytes = 1024;
inline constexpr size_t MaxDisplayNameBytes = 1024;

// Why the text cannot be a host's address (empty, longer than MaxHostAddressBytes,
// not UTF-8, or holding a space or control character), or empty when it can.
std::string HostAddressProblem(std::string_view address);
// Why the number cannot be a host's port (outside 1 to 65535), or empty.
std::string HostPortProblem(int64_t port);
// Why the text cannot be a display name (longer than MaxDisplayNameBytes, not
// UTF-8, or holding a control character), or empty.
std::string DisplayNameProblem(std::string_view displayName);
// The first problem of the three, or empty.
std::string HostFieldsProblem(std::string_view address, int64_t port, std::string_view displayName);

// How the system's resolver reads a host text as a number: inet_aton's forms, one
// to four parts separated by dots, each decimal, octal (a leading 0) or
// hexadecimal (0x), the last part filling the bytes that are left ("127.1" is
// 127.0.0.1, "010.0.0.1" is 8.0.0.1, "2130706433" is 127.0.0.1).
enum class TResolverNumber : uint8_t {
  NotANumber,  // a name (or an IPv6 address): the resolver does not read it so
  Address,     // the address is in `address` (the first byte in the top bits)
  OutOfRange,  // made of number parts, but inet_aton refuses it ("256.0.0.1", "08.1")
};
TResolverNumber ReadResolverNumber(std::string_view text, uint32_t& address);
// Why a host text cannot be checked as it is written: the resolver would read it
// as an address (or as no address) other than the text says, while the check
// would send the text as a server name and match the certificate against it as a
// name. Four decimal numbers without leading zeros ("127.0.0.1") are an address
// and pass, as does every text that is not a number. Empty when it passes.
std::string NumericHostProblem(std::string_view address);
// What a host the user enters (a new one, or an edited address) must pass:
// HostFieldsProblem, then NumericHostProblem.
std::string NewHostProblem(std::string_view address, int64_t port, std::string_view displayName);

}  // namespace lorimand

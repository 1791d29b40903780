#pragma once

// One check of one host: a TLS connection to address and port that completes
// whatever the validation finds, the server certificate's fields read into a
// TCertificateInfo, the host's status derived from them, and the grade with its
// explanation. A check never raises: its failure becomes a status and a message.
//
// The TLS connection itself sits behind TCertCheckConnection, so that everything
// around it can be exercised with a stand-in; CreateTlsConnection gives the real
// one over the program's TLS client.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Core/Common.Types.h"
#include "Core/Core.Host.h"
#include "Tls/ScHostNames.h"
#include "Tls/ScSSLTypes.h"

namespace lorimand {

class TScCertificate;
class TScStorage;

// The validation error flags of the TLS client: bit n is status value n
// (csValid = 0, csOtherError, csExpired, csInsecureSignature, csForbiddenSignature,
// csInvalidPolicies, csUnknownCriticalExtension, csCRLNotFound, csCRLIsNotValid,
// csCertificateIsRevoked, csInvalidBasicConstraints, csInvalidKeyUsage,
// csIssuerNotEqualSubject, csInvalidSubjectName, csUntrustedRoot, csInvalidSignature).
using TCertVerifyErrors = uint16_t;
// Invalid basic constraints, untrusted root, invalid signature: a broken chain.
inline constexpr TCertVerifyErrors CertChainErrorMask = 0xC400;

// What one check hands to the host manager.
struct TCertCheckResult {
  bool HasCertificate = false;      // a server certificate was received and read
  TCertStatus Status = csPending;
  TCertificateInfo Certificate;     // with TLSVersion and CipherSuite of the connection
  TCertChain Chain;                 // the chain reported during the handshake
  TCertVerifyErrors VerifyErrors = 0;
  std::string ErrorMessage;         // empty after a successful handshake
};

// The handler the connection calls once during the handshake, after it has built
// and validated the chain: the server certificate, the certificates of the chain
// (the server's in the order sent, then the issuers found in the system stores),
// and the error flags, which the handler may change (flags left abort the handshake).
using TServerCertificateValidation = std::function<void(
    const TScCertificate* remote, const std::vector<const TScCertificate*>& list, TCertVerifyErrors& errors)>;

// How the checker sets up a connection. Besides these the connection always uses
// the relaxed checks: no CRL validation, server-certificate constraints, insecurity
// and validity ignored, a self-signed certificate trusted; stored certificates
// are never trusted.
struct TCertCheckConnectionSettings {
  std::string HostName;
  int32_t Port = 0;
  int32_t TimeoutSeconds = 30;
  TScSSLProtocols Protocols = 0;
  std::string ServerName;           // sent for SNI; empty sends none
  TScStorage* Storage = nullptr;    // not owned
  TServerCertificateValidation OnServerCertificateValidation;
};

// One TLS connection as the checker drives it: Connect opens the TCP connection,
// SetSecure runs the handshake, GetSessionInfo gives the negotiated session (or
// null), Disconnect closes. Failures raise (EScError from the TLS layer, other
// exceptions from the socket layer).
class TCertCheckConnection {
 public:
  virtual ~TCertCheckConnection() = default;
  virtual void Connect(const TCertCheckConnectionSettings& settings) = 0;
  virtual void SetSecure() = 0;
  virtual const TScSSLSessionInfo* GetSessionInfo() = 0;
  virtual void Disconnect() = 0;
};

using TCertCheckConnectionFactory = std::function<std::unique_ptr<TCertCheckConnection>()>;

// A connection over the program's TLS client.
std::unique_ptr<TCertCheckConnection> CreateTlsConnection();

// The read-only storage over the local machine's "Root" system store that the
// checks hand to the TLS client (which consults it only when told to trust
// stored certificates, which the checks never do). The caller owns it.
std::unique_ptr<TScStorage> CreateTrustStore();

// "TLS 1.3" etc. for a negotiated protocol; empty for a value outside the table.
std::string ProtocolToText(TScSSLProtocol protocol);
// "RSA", "EC", "DSA"; empty for another key kind.
std::string KeyAlgorithmToText(int32_t algorithm);

class TCertChecker {
 public:
  // The trust store is handed to every connection; with ownsStore the checker frees it.
  explicit TCertChecker(TScStorage* trustStore = nullptr, bool ownsStore = false,
                        TCertCheckConnectionFactory factory = {});
  ~TCertChecker();
  TCertChecker(const TCertChecker&) = delete;
  TCertChecker& operator=(const TCertChecker&) = delete;

  // One check with the time-out in milliseconds. Never raises.
  void Check(TCertCheckResult& result, const std::string& address, int32_t port, int32_t timeoutMs);

  // The validation handler given to the connection: keeps the chain and the flags
  // and clears the flags, so that the handshake completes whatever was found.
  void ValidateServerCertificate(const TScCertificate* remote, const std::vector<const TScCertificate*>& list,
                                 TCertVerifyErrors& errors);

  // What the last handshake reported.
  const TCertChain* CapturedChain() const { return FCapturedChain.get(); }
  TCertVerifyErrors CapturedErrors() const { return FCapturedErrors; }

 private:
  TScStorage* FTrustStore;
  bool FOwnsStore;
  TCertCheckConnectionFactory FFactory;
  std::unique_ptr<TCertChain> FCapturedChain;
  TCertVerifyErrors FCapturedErrors = 0;
};

// ---------------------------------------------------------------------------
// Reading a certificate

// One chain item per certificate of the list, in list order.
void ReadChain(const std::vector<const TScCertificate*>& list, TCertChain& target);
// The fields the monitor keeps (TLSVersion and CipherSuite stay empty). A subject
// without a common name gives the whole subject text as SubjectCN. Raises for a
// certificate that cannot be read.
void ReadCertificateInfo(const TScCertificate* certificate, TCertificateInfo& info);
// Every subject alternative name as comma text (IP addresses written as
// addresses: "192.0.2.1", "2001:db8::1"); empty without the extension.
std::string GetSubjectAltNames(const TScCertificate& certificate);

// Comma text: items joined by ","; an item holding a space, a comma, a double
// quote or a control character is quoted with inner quotes doubled.
std::string JoinCommaText(const std::vector<std::string>& items);
// The reverse; unquoted spaces and control characters also separate items.
std::vector<std::string> SplitCommaText(std::string_view text);

// ---------------------------------------------------------------------------
// Status and host names

// Expired (first), chain error, name mismatch, expiring (30 days or fewer), OK.
TCertStatus DetermineStatus(const TCertificateInfo& info, TCertVerifyErrors errors, const std::string& host,
                            TDateTime now);
TCertStatus DetermineStatus(const TCertificateInfo& info, TCertVerifyErrors errors, const std::string& host);

// Whether the certificate is valid for the host (RFC 6125): an IP address matches
// only the IP-address names; a DNS name matches the DNS names, and the common name
// only when the certificate has no DNS names.
bool MatchesHostName(const TCertificateInfo& info, const std::string& host);
// MatchHostPattern and ParseIPAddress: the program's one host-name rule, shared with
// the TLS client's certificate check (Tls/ScHostNames.h).

// ---------------------------------------------------------------------------
// Grading

TGrade GradeForTLSVersion(std::string_view tlsVersion);
// Moves a grade down by steps along A, B, C, D and then F.
TGrade LowerGrade(TGrade grade, int32_t steps);
// The worse of the two.
TGrade WorstGrade(TGrade grade, TGrade cap);
bool HasWeakKey(const TCertificateInfo& info);
bool HasWeakSignature(const TCertificateInfo& info);
// The grade of a host: F for expired, chain error and mismatch; none for failed
// and unfinished checks; else by protocol, capped and lowered by the days left
// (the days compare as unsigned, so -1, no expiry date, takes no penalty).
TGrade CalculateGrade(const TCertificateInfo& info, TCertStatus status, int32_t daysLeft);
// "Grade X" followed by ": " and the reasons joined by "; ", translated.
std::string GetGradeExplanation(TGrade grade, const TCertificateInfo& info, TCertStatus status, int32_t daysLeft);

}  // namespace lorimand

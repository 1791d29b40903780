#pragma once

// The certificate record, the chain item and the host object that the host
// manager owns.

#include <cstdint>
#include <string>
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
};

}  // namespace lorimand

#pragma once

// A copy of one host for the windows and the reports. It never changes after it is
// made and stays valid after the host changes or is freed.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/Common.Types.h"
#include "Core/Core.Host.h"

namespace lorimand {

class THostSnapshot {
 public:
  // Copies every field of the host but its creation time; the caller holds the
  // host-list lock while it runs.
  explicit THostSnapshot(const THost& host);
  THostSnapshot() = default;

  int32_t ID = 0;
  std::string Address;
  std::string DisplayName;
  int32_t Port = 443;
  bool Enabled = true;
  int32_t SortOrder = 0;
  TCertStatus Status = csPending;
  TGrade Grade = NoGrade;
  TDateTime LastChecked = 0;
  std::string ErrorMessage;
  // The certificate fields, flat.
  std::string SubjectCN;
  std::string Issuer;
  std::string SerialNumber;
  TDateTime NotBefore = 0;
  TDateTime NotAfter = 0;
  std::string SANs;
  std::string Fingerprint;
  std::string KeyAlgorithm;
  int32_t KeySize = 0;
  std::string SignatureAlgorithm;
  bool IsSelfSigned = false;
  std::string TLSVersion;
  std::string CipherSuite;
  TCertChain Chain;

  // DisplayName, or Address when it is empty.
  std::string GetDisplayName() const;
  // Address, followed by ":" and the port unless the port is 443.
  std::string GetHostAndPort() const;
  // "-", "Expired %s ago" or "<days text>  d mmm yyyy" (translated), against Now().
  std::string GetExpiryText() const;
  // Days left before NotAfter (see CalcDaysLeft), against Now().
  int32_t DaysLeft() const;
  // The thirteen certificate fields as one record, for the detail panel and the
  // grade explanation.
  TCertificateInfo GetCertificate() const;
};

// A list of snapshots: the receiver owns it.
using THostSnapshotList = std::vector<std::unique_ptr<THostSnapshot>>;

// Snapshots shared between the windows and the host manager, which makes a host's
// snapshot again only when the host changed since the last one.
using TSharedSnapshot = std::shared_ptr<const THostSnapshot>;
using TSharedSnapshotList = std::vector<TSharedSnapshot>;

}  // namespace lorimand

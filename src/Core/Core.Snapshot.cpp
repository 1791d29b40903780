#include "Core/Core.Snapshot.h"

namespace lorimand {

THostSnapshot::THostSnapshot(const THost& host)
    : ID(host.ID),
      Address(host.Address),
      DisplayName(host.DisplayName),
      Port(host.Port),
      Enabled(host.Enabled),
      SortOrder(host.SortOrder),
      Status(host.Status),
      Grade(host.Grade),
      LastChecked(host.LastChecked),
      ErrorMessage(host.ErrorMessage),
      SubjectCN(host.Certificate.SubjectCN),
      Issuer(host.Certificate.Issuer),
      SerialNumber(host.Certificate.SerialNumber),
      NotBefore(host.Certificate.NotBefore),
      NotAfter(host.Certificate.NotAfter),
      SANs(host.Certificate.SANs),
      Fingerprint(host.Certificate.Fingerprint),
      KeyAlgorithm(host.Certificate.KeyAlgorithm),
      KeySize(host.Certificate.KeySize),
      SignatureAlgorithm(host.Certificate.SignatureAlgorithm),
      IsSelfSigned(host.Certificate.IsSelfSigned),
      TLSVersion(host.Certificate.TLSVersion),
      CipherSuite(host.Certificate.CipherSuite),
      Chain(host.Chain) {}

std::string THostSnapshot::GetDisplayName() const { return DisplayName.empty() ? Address : DisplayName; }

std::string THostSnapshot::GetHostAndPort() const {
  if (Port == 443) return Address;
  return Address + ":" + std::to_string(Port);
}

std::string THostSnapshot::GetExpiryText() const { return ExpiryText(NotAfter, Now()); }

int32_t THostSnapshot::DaysLeft() const { return CalcDaysLeft(NotAfter, Now()); }

}  // namespace lorimand

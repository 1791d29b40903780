/*
 * Freezes one host and its certificate into a flat object and answers the display questions from
 * that copy alone. The constructor unpacks the certificate record into single fields, and
 * GetCertificate packs them again. The expiry text and the days left are worked out at each call,
 * so they move on with the clock although the stored fields stay the same.
 */
#include "Core/Core.Snapshot.h"

namespace lorimand {

// A field added to the class must also be copied here, and a certificate field in GetCertificate
// too; one left out silently keeps its default.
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
  // For the address "host1", port 443 gives "host1" and port 8443 gives "host1:8443".
  if (Port == 443) return Address;
  return Address + ":" + std::to_string(Port);
}

std::string THostSnapshot::GetExpiryText() const { return ExpiryText(NotAfter, Now()); }

int32_t THostSnapshot::DaysLeft() const { return CalcDaysLeft(NotAfter, Now()); }

TCertificateInfo THostSnapshot::GetCertificate() const {
  TCertificateInfo c;
  c.SubjectCN = SubjectCN;
  c.Issuer = Issuer;
  c.SerialNumber = SerialNumber;
  c.NotBefore = NotBefore;
  c.NotAfter = NotAfter;
  c.SANs = SANs;
  c.Fingerprint = Fingerprint;
  c.KeyAlgorithm = KeyAlgorithm;
  c.KeySize = KeySize;
  c.SignatureAlgorithm = SignatureAlgorithm;
  c.IsSelfSigned = IsSelfSigned;
  c.TLSVersion = TLSVersion;
  c.CipherSuite = CipherSuite;
  return c;
}

}  // namespace lorimand

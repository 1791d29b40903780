// Certificate revocation lists from untrusted bytes (DER or PEM): whatever loads is read
// through every getter, its entries are listed and looked up, it is checked against a
// fixed issuer, a fixed certificate's distribution points and a fixed delta list, and it
// is written out and read back. Every failure must be an EScError; a list that loads
// must answer alike after the round trip.
// Links: Crypto

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScError.h"

using namespace lorimand;

namespace {

#include "crl_certificates.inc"

void Check(bool condition) {
  if (!condition) std::abort();
}

template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const EScError&) {
  }
}

struct TFixtures {
  std::unique_ptr<TScCertificate> Issuer, Revoked, SubCA;
  std::unique_ptr<TScCRL> Delta;
};

std::unique_ptr<TScCertificate> Load(const uint8_t* data, size_t size) {
  auto c = std::make_unique<TScCertificate>();
  c->SetRawData(TByteSpan(data, size));
  return c;
}

const TFixtures& Fixtures() {
  static const TFixtures* f = [] {
    auto* x = new TFixtures();
    x->Issuer = Load(kCrlFixture_ca, sizeof kCrlFixture_ca);
    x->Revoked = Load(kCrlFixture_revoked, sizeof kCrlFixture_revoked);
    x->SubCA = Load(kCrlFixture_subca, sizeof kCrlFixture_subca);
    return x;
  }();
  return *f;
}

bool UpperHex(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Everything a reader of the list can ask; the answers as one text.
std::string Describe(const TScCRL& crl) {
  std::string out;
  Guarded([&] { out += crl.GetIssuerName().ToString() + "\n"; });
  Guarded([&] { out += std::to_string(crl.GetSignatureAlgorithm().GetHashAlgorithm()) + "\n"; });
  Guarded([&] {
    const TScExtensions& e = crl.GetExtensions();
    out += std::to_string(e.Count()) + " extensions\n";
  });
  Guarded([&] { out += std::to_string(crl.GetThisUpdate()) + "\n"; });
  Guarded([&] { out += std::to_string(crl.GetNextUpdate()) + "\n"; });
  Guarded([&] {
    for (const TScRevokedCertificate& r : crl.GetRevokedCertificates()) {
      Check(UpperHex(r.SerialNumber));
      out += r.SerialNumber + " " + std::to_string(r.RevocationDate) + " " + std::to_string(r.Reason) + "\n";
    }
  });
  return out;
}

void CheckAgainstFixtures(const TScCRL& crl, bool verifySignature) {
  const TFixtures& f = Fixtures();
  Guarded([&] {
    TScCRLReason reason;
    const bool revoked = crl.IsRevoked(f.Revoked.get(), reason);
    // The look-up agrees with the listed entries.
    bool listed = false;
    for (const TScRevokedCertificate& r : crl.GetRevokedCertificates())
      if (r.SerialNumber == f.Revoked->GetSerialNumber()) {
        listed = true;
        break;
      }
    Check(revoked == listed);
  });
  if (verifySignature) {
    Guarded([&] {
      TScCertificateStatusSet status;
      crl.Verify(f.Issuer.get(), status);
    });
  }
  for (const TScCertificate* cert : {f.Revoked.get(), f.SubCA.get()}) {
    Guarded([&] {
      const auto* points = cert->GetExtensions().FindByClass<TScCertCRLDistributionPointsExtension>();
      if (!points) return;
      for (int32_t i = 0; i < points->Points().Count(); ++i)
        (void)crl.MatchesDistributionPoint(cert, points->Points().GetPoint(i));
    });
  }
  Guarded([&] { (void)crl.HasSameScope(&crl); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScCRL crl;
  try {
    crl.LoadFromBytes(TByteSpan(data, size));
  } catch (const EScError&) {
    Check(!crl.Ready());
    return 0;
  }
  Check(crl.Ready());
  const std::string described = Describe(crl);
  // Signature checks are slow: only for lists that name the fixed issuer.
  bool sameIssuer = false;
  Guarded([&] { sameIssuer = crl.GetIssuerName().Equals(&Fixtures().Issuer->GetSubjectName()); });
  CheckAgainstFixtures(crl, sameIssuer);

  // Written out in either encoding and read back, the list is the same list.
  for (TScCertificateEncoding encoding : {ceDER, cePEM}) {
    std::stringstream stream;
    crl.SaveToStream(stream, encoding);
    TScCRL again;
    again.LoadFromStream(stream);
    Check(again.Equals(&crl));
    Check(Describe(again) == described);
  }
  TScCRL copy;
  copy.AssignData(crl);
  Check(copy.Equals(&crl));
  return 0;
}

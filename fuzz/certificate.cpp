// Certificate loading (DER and PEM) and every getter on whatever loads.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"

using namespace lorimand;

namespace {
template <typename F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const EScError&) {
  } catch (const ELorimandError&) {
  }
}

void Touch(const TScCertificate& c) {
  Guarded([&] { (void)c.GetFingerprint(htSHA2_256); });
  Guarded([&] { (void)c.GetSerialNumber(); });
  Guarded([&] { (void)c.GetNotBefore(); });
  Guarded([&] { (void)c.GetNotAfter(); });
  Guarded([&] { (void)c.GetSubject(); });
  Guarded([&] { (void)c.GetIssuer(); });
  Guarded([&] { (void)c.GetSubjectName().ToString(); });
  Guarded([&] { (void)c.GetIssuerName().Encode(); });
  Guarded([&] { (void)c.GetSignatureAlgorithm().Algorithm().GetFriendlyName(); });
  Guarded([&] { (void)c.GetPublicKeyAlgorithm(); });
  Guarded([&] { (void)c.GetPublicKeyParameters(); });
  Guarded([&] { (void)c.GetPublicKeyBits(); });
  Guarded([&] { (void)c.GetTBSCertificate(); });
  Guarded([&] { (void)c.GetSignatureValue(); });
  Guarded([&] {
    const TScExtensions& e = c.GetExtensions();
    for (int32_t i = 0; i < e.Count(); ++i) {
      (void)e.GetExtension(i)->ToString();
      auto copy = e.GetExtension(i)->Clone();
      (void)copy;
    }
  });
  // A second call answers the same way (a failed member is never half built).
  Guarded([&] { (void)c.GetExtensions(); });
  // The key and the signature check: import bounds, sizes, self-signed state.
  Guarded([&] {
    const TScKey& k = c.GetKey();
    (void)k.GetAlgorithm();
    (void)k.GetKeySize();
    (void)k.GetBitCount();
    (void)k.GetIsPrivate();
  });
  Guarded([&] { (void)c.GetKey(); });
  Guarded([&] { (void)c.GetSelfSigned(); });
  Guarded([&] {
    std::ostringstream out;
    c.SaveToStream(out, cePEM);
  });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TScCertificate der;
  try {
    der.SetRawData(TByteSpan(data, size));
  } catch (const EScError&) {
  }
  Touch(der);
  // The same bytes as a PEM stream, possibly several certificates.
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  for (int i = 0; i < 3 && in.peek() != EOF; ++i) {
    TScCertificate c;
    try {
      c.LoadFromStream(in);
    } catch (const EScError&) {
      break;
    }
    Touch(c);
    // A check by another certificate's key, whose errors pass on.
    Guarded([&] { (void)c.VerifySignedBy(der); });
  }
  return 0;
}

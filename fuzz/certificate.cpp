// Certificate loading (DER and PEM) and every getter on whatever loads.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"

using namespace lorimand;

namespace {
void Touch(const TScCertificate& c) {
  auto guarded = [](auto&& f) {
    try {
      f();
    } catch (const EScError&) {
    } catch (const ELorimandError&) {
    }
  };
  guarded([&] { (void)c.GetFingerprint(htSHA2_256); });
  guarded([&] { (void)c.GetSerialNumber(); });
  guarded([&] { (void)c.GetNotBefore(); });
  guarded([&] { (void)c.GetNotAfter(); });
  guarded([&] { (void)c.GetSubject(); });
  guarded([&] { (void)c.GetIssuer(); });
  guarded([&] { (void)c.GetSubjectName().ToString(); });
  guarded([&] { (void)c.GetIssuerName().Encode(); });
  guarded([&] { (void)c.GetSignatureAlgorithm().Algorithm().GetFriendlyName(); });
  guarded([&] { (void)c.GetPublicKeyAlgorithm(); });
  guarded([&] { (void)c.GetPublicKeyParameters(); });
  guarded([&] { (void)c.GetPublicKeyBits(); });
  guarded([&] { (void)c.GetTBSCertificate(); });
  guarded([&] { (void)c.GetSignatureValue(); });
  guarded([&] {
    const TScExtensions& e = c.GetExtensions();
    for (int32_t i = 0; i < e.Count(); ++i) {
      (void)e.GetExtension(i)->ToString();
      auto copy = e.GetExtension(i)->Clone();
      (void)copy;
    }
  });
  // A second call answers the same way (a failed member is never half built).
  guarded([&] { (void)c.GetExtensions(); });
  guarded([&] {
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
  }
  return 0;
}

// Fuzz target for the key code: the first byte picks the entry (DER key structures,
// curve parameters, CryptoAPI blobs, a SubjectPublicKeyInfo followed by a signature to
// verify with it, or a signature checked by fixed keys); the rest is its input.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"

using namespace lorimand;

namespace {

const std::vector<uint8_t> kMessage{'f', 'u', 'z', 'z'};

// One verification per input; the hash and the padding come from the selector byte.
uint8_t gSelector = 0;

void VerifyAll(TScKey& key, std::span<const uint8_t> signature) {
  static const TScHashType hashes[] = {htSHA1, htSHA2_256, htSHA2_384, htNone};
  try {
    (void)key.VerifySign(kMessage, signature, hashes[(gSelector >> 5) & 3], (gSelector & 0x10) ? pmPSS : pmPKCS1);
  } catch (const ELorimandError&) {
  }
}

// Fixed keys: a P-256 pair, an Ed25519 key and an RSA public key with a 1024-bit modulus.
std::vector<std::unique_ptr<TScKey>>& FixedKeys() {
  static auto* keys = [] {
    auto* v = new std::vector<std::unique_ptr<TScKey>>();
    auto ec = std::make_unique<TScKey>();
    ec->GenerateEC(TScECName::secp256r1);
    v->push_back(std::move(ec));
    auto ed = std::make_unique<TScKey>();
    std::vector<uint8_t> seed{0x04, 0x20};
    seed.resize(34, 0x5A);
    ed->ImportCurve25519PrivateKey(seed, true);
    v->push_back(std::move(ed));
    TScRSAParts parts;
    parts.N = std::make_unique<TBigInteger>(TBigInteger::CreateFromInt(1).ShiftLeft(1023).AddInt(0x1234567));
    parts.E = std::make_unique<TBigInteger>(TBigInteger::CreateFromInt(65537));
    auto rsa = std::make_unique<TScKey>();
    TScKeyUtils::SetRSAData(*rsa, std::move(parts));
    v->push_back(std::move(rsa));
    return v;
  }();
  return *keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  gSelector = mode;
  std::span<const uint8_t> rest(data + 1, size - 1);
  TScKey key;
  try {
    switch (mode & 7) {
      case 0:
        key.ImportFrom(rest, kdfDER, static_cast<TScKeyAlgorithm>(((mode >> 3) & 3) % 3), (mode & 0x80) != 0);
        (void)key.GetBitCount();
        VerifyAll(key, rest.subspan(0, std::min<size_t>(rest.size(), 64)));
        break;
      case 1:
        key.ImportECParameters(rest);
        (void)key.ECCryptography()->GetBitCount();
        break;
      case 2:
        key.ImportFrom(rest, kdfCryptoAPIBlob, kaRSA, false);
        (void)key.GetBitCount();
        (void)key.ExportTo();
        break;
      case 3: {
        // Two bytes of length, the SubjectPublicKeyInfo, then the signature.
        if (rest.size() < 2) return 0;
        size_t n = (size_t(rest[0]) << 8) | rest[1];
        rest = rest.subspan(2);
        if (n > rest.size()) n = rest.size();
        key.ImportSubjectPublicKeyInfo(rest.subspan(0, n));
        (void)key.GetBitCount();
        VerifyAll(key, rest.subspan(n));
        break;
      }
      default:
        for (auto& k : FixedKeys()) VerifyAll(*k, rest);
        break;
    }
  } catch (const ELorimandError&) {
  }
  return 0;
}

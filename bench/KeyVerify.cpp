// Signature verification with the keys a certificate chain and a handshake bring:
// RSA-2048/4096 (PKCS #1 v1.5, SHA-256), ECDSA P-256/P-384, Ed25519.
// bench/compare_keys_openssl.py prints these beside `openssl speed` as ratios.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Crypto/ScBase64.h"
#include "Crypto/ScBridge.h"

using namespace lorimand;

namespace {

std::string FixturePath(const std::string& name) {
  std::string here = __FILE__;
  return here.substr(0, here.find_last_of("/\\")) + "/../tests/Crypto/data/keys/" + name;
}

std::unique_ptr<TScKey> PrivateRSA(const std::string& name) {
  std::ifstream in(FixturePath(name + ".der"), std::ios::binary);
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto k = std::make_unique<TScKey>();
  k->ImportFrom(der, kdfDER, kaRSA, false);
  return k;
}

void Run(benchmark::State& state, TScKey& signer, TScHashType hash) {
  const std::vector<uint8_t> message(64, 0x5A);
  const auto sig = signer.Sign(message, hash, pmPKCS1);
  auto verifier = signer.Clone();
  auto* key = static_cast<TScKey*>(verifier.get());
  bool ok = true;
  for (auto _ : state) {
    ok &= key->VerifySign(message, sig, hash, pmPKCS1);
    benchmark::DoNotOptimize(ok);
  }
  if (!ok) state.SkipWithError("signature did not verify");
}

void BM_RSA2048Verify(benchmark::State& state) {
  auto k = PrivateRSA("rsa2048");
  Run(state, *k, htSHA2_256);
}
void BM_RSA4096Verify(benchmark::State& state) {
  auto k = PrivateRSA("rsa4096");
  Run(state, *k, htSHA2_256);
}
void BM_ECDSAP256Verify(benchmark::State& state) {
  TScKey k;
  k.GenerateEC(TScECName::secp256r1);
  Run(state, k, htSHA2_256);
}
void BM_ECDSAP384Verify(benchmark::State& state) {
  TScKey k;
  k.GenerateEC(TScECName::secp384r1);
  Run(state, k, htSHA2_384);
}
void BM_Ed25519Verify(benchmark::State& state) {
  TScKey k;
  k.GenerateEC(TScECName::x25519);  // a Curve25519 pair; signing needs the Edwards kind
  std::vector<uint8_t> seed{0x04, 0x20};
  seed.resize(34, 0x42);
  k.ImportCurve25519PrivateKey(seed, true);
  Run(state, k, htNone);
}

}  // namespace

BENCHMARK(BM_RSA2048Verify);
BENCHMARK(BM_RSA4096Verify);
BENCHMARK(BM_ECDSAP256Verify);
BENCHMARK(BM_ECDSAP384Verify);
BENCHMARK(BM_Ed25519Verify);

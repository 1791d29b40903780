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
  return std::string(LORIMAND_SOURCE_DIR) + "/tests/Crypto/data/keys/" + name;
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

void BM_DSA2048Verify(benchmark::State& state) {
  std::ifstream in(FixturePath("dsa2048.der"), std::ios::binary);
  std::vector<uint8_t> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TScKey k;
  k.ImportFrom(der, kdfDER, kaDSA, false);
  Run(state, k, htSHA2_256);
}

// The public operation on the largest modulus a certificate may bring (16384 bits) and
// on 8192 bits, with a 17-bit (65537) and a 64-bit exponent: the cost of one RSA
// signature check on such a key, and the bound for one input of the key fuzz target.
void BM_RSAPublicOpLargeModulus(benchmark::State& state) {
  const int32_t bits = static_cast<int32_t>(state.range(0));
  const TBigInteger one = TBigInteger::CreateFromInt(1);
  // An odd modulus with its top bit set and a base below it; the values need not be an RSA key.
  const TBigInteger n = one.ShiftLeft(bits - 1).Add(one.ShiftLeft(bits / 3)).AddInt(0x9E3779B97F4A7C15 >> 1 | 1);
  const TBigInteger base = n.ShiftRight(2).AddInt(12345);
  const TBigInteger e = state.range(1) == 17 ? TBigInteger::CreateFromInt(65537)
                                             : TBigInteger::CreateFromInt64(0xF7E6D5C4B3A29181ull, true);
  for (auto _ : state) benchmark::DoNotOptimize(base.ModPow(e, n));
}

}  // namespace

BENCHMARK(BM_RSA2048Verify);
BENCHMARK(BM_RSA4096Verify);
BENCHMARK(BM_ECDSAP256Verify);
BENCHMARK(BM_ECDSAP384Verify);
BENCHMARK(BM_Ed25519Verify);
BENCHMARK(BM_DSA2048Verify);
BENCHMARK(BM_RSAPublicOpLargeModulus)->Args({8192, 17})->Args({8192, 64})->Args({16384, 17})->Args({16384, 64})
    ->Unit(benchmark::kMillisecond);

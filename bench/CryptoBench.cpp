// Big-integer and elliptic-curve operations of a TLS handshake. Compare with
// `openssl speed` through bench/crypto_vs_openssl.py.
#include <benchmark/benchmark.h>

#include <random>

#include "Crypto/ScBigInteger.h"
#include "Crypto/ScCurve25519.h"
#include "Crypto/ScECCryptography.h"

using namespace lorimand;

namespace {

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 eng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(eng());
  return v;
}

TScRandomSource Random(uint32_t seed) {
  auto eng = std::make_shared<std::mt19937>(seed);
  return [eng](uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((*eng)());
  };
}

void BM_X25519(benchmark::State& state) {
  std::array<uint8_t, 32> k{}, u{};
  auto r = RandomBytes(64, 1);
  std::copy(r.begin(), r.begin() + 32, k.begin());
  std::copy(r.begin() + 32, r.end(), u.begin());
  for (auto _ : state) benchmark::DoNotOptimize(X25519(k, u));
}
BENCHMARK(BM_X25519);

// The public key of an X25519 key pair: the clamped scalar times the base point, by the
// fixed-base table of the Edwards form.
void BM_X25519Base(benchmark::State& state) {
  std::array<uint8_t, 32> k{};
  auto r = RandomBytes(32, 5);
  std::copy(r.begin(), r.end(), k.begin());
  for (auto _ : state) benchmark::DoNotOptimize(X25519Base(k));
}
BENCHMARK(BM_X25519Base);

// One key agreement: the peer's point times our private scalar.
void BM_ECDH(benchmark::State& state, TScECName name) {
  auto curve = TScCustomECCryptography::CreateFromParameters(name);
  TScECKeyPair a, b;
  curve->GenerateKeyPair(a, Random(1));
  curve->GenerateKeyPair(b, Random(2));
  for (auto _ : state) benchmark::DoNotOptimize(curve->MultiplyPoint(*b.PublicPoint, a.PrivateKey));
}
BENCHMARK_CAPTURE(BM_ECDH, P256, TScECName::secp256r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ECDH, P384, TScECName::secp384r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ECDH, P521, TScECName::secp521r1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ECDH, sect571r1, TScECName::sect571r1)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Verify(benchmark::State& state) {
  std::array<uint8_t, 32> seed{};
  auto r = RandomBytes(32, 3);
  std::copy(r.begin(), r.end(), seed.begin());
  auto pub = Ed25519PublicKey(seed);
  auto msg = RandomBytes(64, 4);
  auto sig = Ed25519Sign(msg, seed, pub);
  for (auto _ : state) benchmark::DoNotOptimize(Ed25519Verify(msg, sig, pub));
}
BENCHMARK(BM_Ed25519Verify)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Sign(benchmark::State& state) {
  std::array<uint8_t, 32> seed{};
  auto pub = Ed25519PublicKey(seed);
  auto msg = RandomBytes(64, 4);
  for (auto _ : state) benchmark::DoNotOptimize(Ed25519Sign(msg, seed, pub));
}
BENCHMARK(BM_Ed25519Sign)->Unit(benchmark::kMicrosecond);

// A random odd modulus of the given length with its top bit set.
TBigInteger OddModulus(size_t bytes) {
  auto nb = RandomBytes(bytes, 5);
  nb[0] |= 0x80;
  nb.back() |= 1;
  return TBigInteger::CreateFromBytes(nb);
}

// RSA public operation with e = 65537 on a modulus of the given size.
void BM_RSAPublic(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) / 8;
  const TBigInteger n = OddModulus(bytes);
  TBigInteger s = TBigInteger::CreateFromBytes(RandomBytes(bytes - 1, 6));
  TBigInteger e = TBigInteger::CreateFromInt(65537);
  for (auto _ : state) benchmark::DoNotOptimize(s.ModPow(e, n));
}
BENCHMARK(BM_RSAPublic)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The Montgomery constants of a new modulus of the given size: one per RSA key met, so
// one per chain check.
void BM_MontgomeryModulus(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) / 8;
  const TBigInteger n = OddModulus(bytes);
  for (auto _ : state) {
    TMontgomeryModulus m(n);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MontgomeryModulus)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

// The same for the public modulus of a key made again (a server's certificate decoded
// for each check): the constants kept from the first time, beside BM_MontgomeryModulus.
void BM_MontgomeryModulusPublic(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) / 8;
  const TBigInteger n = OddModulus(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(TMontgomeryModulus::Public(n));
}
BENCHMARK(BM_MontgomeryModulusPublic)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

// 2048-bit modulus, 1024-bit exponent (a finite-field Diffie-Hellman step).
void BM_ModExp2048(benchmark::State& state) {
  auto nb = RandomBytes(256, 7);
  nb[0] |= 0x80;
  nb.back() |= 1;
  TBigInteger n = TBigInteger::CreateFromBytes(nb);
  TBigInteger b = TBigInteger::CreateFromBytes(RandomBytes(255, 8));
  TBigInteger e = TBigInteger::CreateFromBytes(RandomBytes(128, 9));
  for (auto _ : state) benchmark::DoNotOptimize(b.ModPow(e, n));
}
BENCHMARK(BM_ModExp2048)->Unit(benchmark::kMicrosecond);

// One ECDSA verification of a hash as long as the order (SHA-256 for P-256, SHA-384 for P-384).
void BM_ECDSAVerify(benchmark::State& state, TScECName name) {
  auto curve = TScCustomECCryptography::CreateFromParameters(name);
  auto& bi = dynamic_cast<TScECCryptographyBI&>(*curve);
  TScECKeyPair key;
  curve->GenerateKeyPair(key, Random(10));
  // A signature made by hand with a fixed nonce (Sign draws from the process generator).
  auto hash = RandomBytes(static_cast<size_t>(curve->FSize), 11);
  TBigInteger k = bi.GenerateScalar(Random(12));
  TBigInteger e = TBigInteger::CreateFromBytes(hash);
  auto r1 = curve->MultiplyPoint(bi.Generator(), k);
  TBigInteger r = dynamic_cast<TScECPointBI&>(*r1).X.Modulo(bi.Order());
  TBigInteger s = k.ModInverse(bi.Order()).Multiply(key.PrivateKey.Multiply(r).Add(e)).Modulo(bi.Order());
  auto der = [](const TBigInteger& v) {
    auto b = v.GetBytes();
    if (b[0] & 0x80) b.insert(b.begin(), 0);
    b.insert(b.begin(), static_cast<uint8_t>(b.size()));
    b.insert(b.begin(), 2);
    return b;
  };
  auto body = der(r);
  auto sb = der(s);
  body.insert(body.end(), sb.begin(), sb.end());
  body.insert(body.begin(), static_cast<uint8_t>(body.size()));
  body.insert(body.begin(), 0x30);
  if (!curve->Verify(hash, body, *key.PublicPoint)) state.SkipWithError("signature does not verify");
  for (auto _ : state) benchmark::DoNotOptimize(curve->Verify(hash, body, *key.PublicPoint));
}
void BM_ECDSAVerifyP256(benchmark::State& state) { BM_ECDSAVerify(state, TScECName::secp256r1); }
void BM_ECDSAVerifyP384(benchmark::State& state) { BM_ECDSAVerify(state, TScECName::secp384r1); }
BENCHMARK(BM_ECDSAVerifyP256)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ECDSAVerifyP384)->Unit(benchmark::kMicrosecond);

// The ten 32-bit limbs that 32-bit builds use, on this machine.
void BM_X25519Radix25(benchmark::State& state) {
  std::array<uint8_t, 32> k{}, u{};
  auto r = RandomBytes(64, 1);
  std::copy(r.begin(), r.begin() + 32, k.begin());
  std::copy(r.begin() + 32, r.end(), u.begin());
  for (auto _ : state) benchmark::DoNotOptimize(curve25519::X25519(curve25519::TLimbs::Radix25, k, u));
}
BENCHMARK(BM_X25519Radix25);

// The five 51-bit limbs (compiled for BMI2 where the processor has it): the default
// of 64-bit builds on processors without ADX.
void BM_X25519Radix51(benchmark::State& state) {
  std::array<uint8_t, 32> k{}, u{};
  auto r = RandomBytes(64, 1);
  std::copy(r.begin(), r.begin() + 32, k.begin());
  std::copy(r.begin() + 32, r.end(), u.begin());
  for (auto _ : state) benchmark::DoNotOptimize(curve25519::X25519(curve25519::TLimbs::Radix51, k, u));
}
BENCHMARK(BM_X25519Radix51);

void BM_X25519BaseRadix51(benchmark::State& state) {
  std::array<uint8_t, 32> k{};
  auto r = RandomBytes(32, 5);
  std::copy(r.begin(), r.end(), k.begin());
  for (auto _ : state) benchmark::DoNotOptimize(curve25519::X25519Base(curve25519::TLimbs::Radix51, k));
}
BENCHMARK(BM_X25519BaseRadix51);

}  // namespace

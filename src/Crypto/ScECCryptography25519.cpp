// Curve25519 arithmetic of the ScECCryptography unit: field elements modulo 2^255 - 19
// in ten signed limbs of radix 2^25.5, the X25519 Montgomery ladder (RFC 7748) and
// the x25519 cryptography class. Every step that touches a secret is free of
// secret-dependent branches and memory indices.
#include <algorithm>
#include <cstring>

#include "Crypto/ScECCryptography.h"
#include "Crypto/ScError.h"

namespace lorimand {

namespace {

// Limb i holds bits kOffset[i] .. kOffset[i] + kWidth[i] - 1.
constexpr int kWidth[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
constexpr int kOffset[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

struct TFe25519 {
  int32_t v[10];
};

void FeZero(TFe25519& h) { std::memset(h.v, 0, sizeof(h.v)); }
void FeOne(TFe25519& h) {
  FeZero(h);
  h.v[0] = 1;
}
void FeAdd(TFe25519& h, const TFe25519& f, const TFe25519& g) {
  for (int i = 0; i < 10; ++i) h.v[i] = f.v[i] + g.v[i];
}
void FeSub(TFe25519& h, const TFe25519& f, const TFe25519& g) {
  for (int i = 0; i < 10; ++i) h.v[i] = f.v[i] - g.v[i];
}

// Signed carries with rounding; the carry out of limb 9 comes back times 19.
void FeCarry(TFe25519& out, int64_t h[10]) {
  for (int i = 0; i < 10; ++i) {
    const int w = kWidth[i];
    const int64_t c = (h[i] + (int64_t{1} << (w - 1))) >> w;
    h[i] -= c * (int64_t{1} << w);
    if (i < 9)
      h[i + 1] += c;
    else
      h[0] += c * 19;
  }
  const int64_t c = (h[0] + (int64_t{1} << 25)) >> 26;
  h[0] -= c * (int64_t{1} << 26);
  h[1] += c;
  for (int i = 0; i < 10; ++i) out.v[i] = static_cast<int32_t>(h[i]);
}

void FeMul(TFe25519& out, const TFe25519& f, const TFe25519& g) {
  int64_t h[10] = {};
  for (int i = 0; i < 10; ++i) {
    const int64_t fi = f.v[i];
    const int64_t fi2 = (i & 1) ? 2 * fi : fi;  // odd limbs times odd limbs carry an extra factor 2
    for (int j = 0; j < 10; ++j) {
      const int64_t gj = (i + j >= 10) ? 19 * static_cast<int64_t>(g.v[j]) : g.v[j];
      h[(i + j) % 10] += ((j & 1) ? fi2 : fi) * gj;
    }
  }
  FeCarry(out, h);
}

void FeSq(TFe25519& out, const TFe25519& f) { FeMul(out, f, f); }

void FeMul121666(TFe25519& out, const TFe25519& f) {
  int64_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = static_cast<int64_t>(f.v[i]) * 121666;
  FeCarry(out, h);
}

// f^e for a public exponent given as 32 little-endian bytes.
void FePow(TFe25519& out, const TFe25519& f, const uint8_t e[32]) {
  TFe25519 r;
  FeOne(r);
  for (int bit = 254; bit >= 0; --bit) {
    FeSq(r, r);
    if ((e[bit / 8] >> (bit % 8)) & 1) FeMul(r, r, f);
  }
  out = r;
}

void FeInvert(TFe25519& out, const TFe25519& f) {
  // p - 2 = 2^255 - 21
  uint8_t e[32];
  std::memset(e, 0xFF, sizeof(e));
  e[0] = 0xEB;
  e[31] = 0x7F;
  FePow(out, f, e);
}

void FeFromBytes(TFe25519& h, const uint8_t s[32]) {
  for (int i = 0; i < 10; ++i) {
    const int byte = kOffset[i] / 8;
    uint64_t x = 0;
    for (int b = 0; b < 5 && byte + b < 32; ++b) x |= static_cast<uint64_t>(s[byte + b]) << (8 * b);
    x >>= kOffset[i] % 8;
    h.v[i] = static_cast<int32_t>(x & ((uint64_t{1} << kWidth[i]) - 1));
  }
}

// Fully reduced little-endian encoding.
void FeToBytes(uint8_t s[32], const TFe25519& f) {
  int64_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = f.v[i];
  TFe25519 t;
  FeCarry(t, h);
  for (int i = 0; i < 10; ++i) h[i] = t.v[i];
  // q = 1 exactly when the value is at least p: subtract q * p.
  int64_t q = (19 * h[9] + (int64_t{1} << 24)) >> 25;
  for (int i = 0; i < 10; ++i) q = (h[i] + q) >> kWidth[i];
  h[0] += 19 * q;
  for (int i = 0; i < 10; ++i) {
    const int64_t c = h[i] >> kWidth[i];
    h[i] -= c * (int64_t{1} << kWidth[i]);
    if (i < 9) h[i + 1] += c;
  }
  std::memset(s, 0, 32);
  for (int i = 0; i < 10; ++i) {
    const uint64_t x = static_cast<uint64_t>(h[i]) << (kOffset[i] % 8);
    const int byte = kOffset[i] / 8;
    for (int b = 0; b < 5 && byte + b < 32; ++b) s[byte + b] |= static_cast<uint8_t>(x >> (8 * b));
  }
}

// Swaps f and g when b is 1, without a branch.
void FeCSwap(TFe25519& f, TFe25519& g, uint32_t b) {
  const int32_t mask = -static_cast<int32_t>(b);
  for (int i = 0; i < 10; ++i) {
    const int32_t x = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

void Wipe(void* p, size_t n) {
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) q[i] = 0;
}

}  // namespace

std::array<uint8_t, 32> X25519(const std::array<uint8_t, 32>& scalar, const std::array<uint8_t, 32>& u) {
  uint8_t k[32];
  std::memcpy(k, scalar.data(), 32);
  k[0] &= 0xF8;
  k[31] &= 0x7F;
  k[31] |= 0x40;
  TFe25519 x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
  FeFromBytes(x1, u.data());
  FeOne(x2);
  FeZero(z2);
  x3 = x1;
  FeOne(z3);
  uint32_t swap = 0;
  for (int pos = 254; pos >= 0; --pos) {
    const uint32_t bit = (k[pos / 8] >> (pos & 7)) & 1u;
    swap ^= bit;
    FeCSwap(x2, x3, swap);
    FeCSwap(z2, z3, swap);
    swap = bit;
    FeAdd(a, x2, z2);
    FeSq(aa, a);
    FeSub(b, x2, z2);
    FeSq(bb, b);
    FeSub(e, aa, bb);
    FeAdd(c, x3, z3);
    FeSub(d, x3, z3);
    FeMul(da, d, a);
    FeMul(cb, c, b);
    FeAdd(t, da, cb);
    FeSq(x3, t);
    FeSub(t, da, cb);
    FeSq(t, t);
    FeMul(z3, x1, t);
    FeMul(x2, aa, bb);
    FeMul121666(t, e);
    FeAdd(t, bb, t);
    FeMul(z2, e, t);
  }
  FeCSwap(x2, x3, swap);
  FeCSwap(z2, z3, swap);
  FeInvert(z2, z2);
  FeMul(x2, x2, z2);
  std::array<uint8_t, 32> out;
  FeToBytes(out.data(), x2);
  Wipe(k, sizeof(k));
  Wipe(&x2, sizeof(x2));
  Wipe(&z2, sizeof(z2));
  Wipe(&x3, sizeof(x3));
  Wipe(&z3, sizeof(z3));
  return out;
}

// ---------------------------------------------------------------------------
// TScECCryptographyX25519

bool TScECCryptographyX25519::IsEqual(const TScCustomECCryptography& other) const {
  auto* o = dynamic_cast<const TScECCryptographyX25519*>(&other);
  return o && o->FSize == FSize;
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyX25519::MultiplyPoint(const TScCustomECPoint& point,
                                                                         const T32BytesField& scalar) const {
  auto* p = dynamic_cast<const TScECPointX25519*>(&point);
  if (!p) throw EScError(seInvalidInputArgs);
  auto r = std::make_unique<TScECPointX25519>();
  r->Data = X25519(scalar.Data, p->Data);
  return r;
}

std::unique_ptr<TScCustomECPoint> TScECCryptographyX25519::DecodePoint(std::span<const uint8_t> data) const {
  if (static_cast<int32_t>(data.size()) != FSize) throw EScError(seWrongECPointFormat);
  return std::make_unique<TScECPointX25519>(data);
}

std::vector<uint8_t> TScECCryptographyX25519::EncodePoint(const TScCustomECPoint& point) const {
  auto* p = dynamic_cast<const TScECPointX25519*>(&point);
  if (!p) throw EScError(seInvalidInputArgs);
  return {p->Data.begin(), p->Data.end()};
}

void TScECCryptographyX25519::GenerateKeyPair(TScECKeyPair& keyPair, const TScRandomSource& random) const {
  if (!random) throw EScError::CreateMsg("Internal Error");
  if (FKeyMode != 0) throw EScError(sePreHashTypeNotSupported);
  T32BytesField priv;
  random(priv.Data.data(), priv.Data.size());
  std::array<uint8_t, 32> base{};
  base[0] = 9;
  auto pub = std::make_unique<TScECPointX25519>();
  pub->Data = X25519(priv.Data, base);
  keyPair.PrivateKey25519 = priv;
  keyPair.PublicPoint = std::move(pub);
}

std::vector<uint8_t> TScECCryptographyX25519::Sign(std::span<const uint8_t>, const TScECKeyPair&) const {
  throw EScError::CreateMsg("Ed25519 signatures are not available");
}

bool TScECCryptographyX25519::Verify(std::span<const uint8_t>, std::span<const uint8_t>,
                                     const TScCustomECPoint& publicPoint) const {
  if (!dynamic_cast<const TScECPointX25519*>(&publicPoint)) throw EScError(seInvalidInputArgs);
  throw EScError::CreateMsg("Ed25519 signatures are not available");
}

}  // namespace lorimand

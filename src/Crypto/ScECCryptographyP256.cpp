#include "Crypto/ScECCryptographyP256.h"

#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace lorimand::p256 {

// ---------------------------------------------------------------------------
// Word arithmetic

void MultiplyWideHalves(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  const uint64_t a0 = static_cast<uint32_t>(a), a1 = a >> 32;
  const uint64_t b0 = static_cast<uint32_t>(b), b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t mid = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
  lo = (mid << 32) | static_cast<uint32_t>(p00);
  hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
}

namespace {

#if defined(__GNUC__)
#define P256_INLINE inline __attribute__((always_inline))
#else
#define P256_INLINE inline
#endif

// a * b + c + d as (hi, returned lo); cannot overflow 128 bits.
P256_INLINE uint64_t MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t& hi) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) * b + c + d;
  hi = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#else
  uint64_t lo;
  MultiplyWideHalves(a, b, lo, hi);
  lo += c;
  hi += lo < c;
  lo += d;
  hi += lo < d;
  return lo;
#endif
}

P256_INLINE uint64_t AddC(uint64_t a, uint64_t b, uint64_t cin, uint64_t& cout) {
#if defined(__x86_64__)
  unsigned long long r;
  cout = _addcarry_u64(static_cast<unsigned char>(cin), a, b, &r);
  return r;
#elif defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) + b + cin;
  cout = static_cast<uint64_t>(t >> 64);
  return static_cast<uint64_t>(t);
#else
  const uint64_t s = a + b;
  const uint64_t r = s + cin;
  cout = static_cast<uint64_t>(s < a) | static_cast<uint64_t>(r < s);
  return r;
#endif
}

P256_INLINE uint64_t SubB(uint64_t a, uint64_t b, uint64_t bin, uint64_t& bout) {
#if defined(__x86_64__)
  unsigned long long r;
  bout = _subborrow_u64(static_cast<unsigned char>(bin), a, b, &r);
  return r;
#elif defined(__SIZEOF_INT128__)
  const unsigned __int128 t = static_cast<unsigned __int128>(a) - b - bin;
  bout = static_cast<uint64_t>(t >> 64) & 1;
  return static_cast<uint64_t>(t);
#else
  const uint64_t d = a - b;
  const uint64_t r = d - bin;
  bout = static_cast<uint64_t>(a < b) | static_cast<uint64_t>(d < bin);
  return r;
#endif
}

// All ones when x is zero, else zero, without a branch.
inline uint64_t ZeroMask(uint64_t x) { return ((x | (0 - x)) >> 63) - 1; }

// ---------------------------------------------------------------------------
// The field: p = 2^256 - 2^224 + 2^192 + 2^96 - 1, Montgomery form with R = 2^256.
// The lowest limb of p is all ones, so -p^-1 mod 2^64 is 1 and each reduction
// step's multiplier is the low limb itself; p's middle limbs are 2^32 - 1 and 0.

constexpr uint64_t kP0 = 0xFFFFFFFFFFFFFFFFull, kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;

struct TFe {
  uint64_t v[4];
};

constexpr TFe kFeZero{{0, 0, 0, 0}};
// R mod p (one in Montgomery form) and R^2 mod p.
constexpr TFe kFeOne{{1, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFEull}};
constexpr TFe kFeR2{{3, 0xFFFFFFFBFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0x00000004FFFFFFFDull}};

// r := t - p when (top, t) >= p, else t; constant time.
P256_INLINE void FeReduceOnce(TFe& r, uint64_t top, const uint64_t t[4]) {
  uint64_t b, d[4];
  d[0] = SubB(t[0], kP0, 0, b);
  d[1] = SubB(t[1], kP1, b, b);
  d[2] = SubB(t[2], 0, b, b);
  d[3] = SubB(t[3], kP3, b, b);
  SubB(top, 0, b, b);
  const uint64_t keep = 0 - b;  // borrow: t < p, keep t
  for (int i = 0; i < 4; ++i) r.v[i] = (t[i] & keep) | (d[i] & ~keep);
}

// Montgomery reduction of a 512-bit t < p R: four steps with the low word as multiplier.
// Each step's carry belongs to word i + 4, which no later step's multiplier reads:
// the four carries are added at the end in one chain.
P256_INLINE void FeReduceWide(TFe& r, uint64_t t[8]) {
  uint64_t c, carry[4];
  for (int i = 0; i < 4; ++i) {
    const uint64_t m = t[i];
    c = m;
    t[i + 1] = MulAdd(m, kP1, t[i + 1], c, c);
    t[i + 2] = AddC(t[i + 2], c, 0, c);
    t[i + 3] = MulAdd(m, kP3, t[i + 3], c, c);
    carry[i] = c;
  }
  t[4] = AddC(t[4], carry[0], 0, c);
  t[5] = AddC(t[5], carry[1], c, c);
  t[6] = AddC(t[6], carry[2], c, c);
  t[7] = AddC(t[7], carry[3], c, c);
  FeReduceOnce(r, c, t + 4);
}

void FeMul(TFe& r, const TFe& a, const TFe& b) {
  uint64_t t[8], c;
  t[0] = MulAdd(a.v[0], b.v[0], 0, 0, c);
  t[1] = MulAdd(a.v[1], b.v[0], 0, c, c);
  t[2] = MulAdd(a.v[2], b.v[0], 0, c, c);
  t[3] = MulAdd(a.v[3], b.v[0], 0, c, c);
  t[4] = c;
  for (int i = 1; i < 4; ++i) {
    c = 0;
    for (int j = 0; j < 4; ++j) t[i + j] = MulAdd(a.v[j], b.v[i], t[i + j], c, c);
    t[i + 4] = c;
  }
  FeReduceWide(r, t);
}

// The square: six cross products doubled plus four squares, then four reduction steps.
void FeSqr(TFe& r, const TFe& a) {
  const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
  uint64_t c, h, lo, t[8];
  t[1] = MulAdd(a0, a1, 0, 0, c);
  t[2] = MulAdd(a0, a2, c, 0, c);
  t[3] = MulAdd(a0, a3, c, 0, c);
  t[4] = c;
  t[3] = MulAdd(a1, a2, t[3], 0, c);
  t[4] = MulAdd(a1, a3, t[4], c, c);
  t[5] = c;
  t[5] = MulAdd(a2, a3, t[5], 0, c);
  t[6] = c;
  t[7] = t[6] >> 63;
  for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
  t[1] <<= 1;
  t[0] = MulAdd(a0, a0, 0, 0, h);
  t[1] = AddC(t[1], h, 0, c);
  lo = MulAdd(a1, a1, 0, 0, h);
  t[2] = AddC(t[2], lo, c, c);
  t[3] = AddC(t[3], h, c, c);
  lo = MulAdd(a2, a2, 0, 0, h);
  t[4] = AddC(t[4], lo, c, c);
  t[5] = AddC(t[5], h, c, c);
  lo = MulAdd(a3, a3, 0, 0, h);
  t[6] = AddC(t[6], lo, c, c);
  t[7] = AddC(t[7], h, c, c);
  FeReduceWide(r, t);
}

P256_INLINE void FeAdd(TFe& r, const TFe& a, const TFe& b) {
  uint64_t c, t[4];
  t[0] = AddC(a.v[0], b.v[0], 0, c);
  t[1] = AddC(a.v[1], b.v[1], c, c);
  t[2] = AddC(a.v[2], b.v[2], c, c);
  t[3] = AddC(a.v[3], b.v[3], c, c);
  FeReduceOnce(r, c, t);
}

P256_INLINE void FeSub(TFe& r, const TFe& a, const TFe& b) {
  uint64_t bw, c, t[4];
  t[0] = SubB(a.v[0], b.v[0], 0, bw);
  t[1] = SubB(a.v[1], b.v[1], bw, bw);
  t[2] = SubB(a.v[2], b.v[2], bw, bw);
  t[3] = SubB(a.v[3], b.v[3], bw, bw);
  const uint64_t mask = 0 - bw;
  r.v[0] = AddC(t[0], kP0 & mask, 0, c);
  r.v[1] = AddC(t[1], kP1 & mask, c, c);
  r.v[2] = AddC(t[2], 0, c, c);
  r.v[3] = AddC(t[3], kP3 & mask, c, c);
}

inline void FeNeg(TFe& r, const TFe& a) { FeSub(r, kFeZero, a); }

inline uint64_t FeIsZeroMask(const TFe& a) { return ZeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]); }
inline bool FeIsZero(const TFe& a) { return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0; }
inline bool FeEqual(const TFe& a, const TFe& b) {
  return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// r := mask ? a : r
inline void FeSelect(TFe& r, const TFe& a, uint64_t mask) {
  for (int i = 0; i < 4; ++i) r.v[i] = (r.v[i] & ~mask) | (a.v[i] & mask);
}

inline void FeSqrN(TFe& r, const TFe& a, int n) {
  FeSqr(r, a);
  for (int i = 1; i < n; ++i) FeSqr(r, r);
}

// a^(p-2) by an addition chain over p - 2 = FFFFFFFF 00000001 0^96 FFFFFFFF FFFFFFFF FFFFFFFD
// (hex, 32-bit groups): runs of ones from x^(2^k - 1) powers, 255 squarings, 13 products.
void FeInvert(TFe& r, const TFe& a) {
  TFe x2, x4, x8, x16, x24, x28, x30, x32, t;
  FeSqr(t, a);
  FeMul(x2, t, a);  // 2^2 - 1
  FeSqrN(t, x2, 2);
  FeMul(x4, t, x2);
  FeSqrN(t, x4, 4);
  FeMul(x8, t, x4);
  FeSqrN(t, x8, 8);
  FeMul(x16, t, x8);
  FeSqrN(t, x16, 8);
  FeMul(x24, t, x8);
  FeSqrN(t, x24, 4);
  FeMul(x28, t, x4);
  FeSqrN(t, x28, 2);
  FeMul(x30, t, x2);
  FeSqrN(t, x16, 16);
  FeMul(x32, t, x16);
  FeSqrN(t, x32, 32);
  FeMul(t, t, a);  // FFFFFFFF 00000001
  FeSqrN(t, t, 128);
  FeMul(t, t, x32);  // ... 0^96 FFFFFFFF
  FeSqrN(t, t, 32);
  FeMul(t, t, x32);  // ... FFFFFFFF
  FeSqrN(t, t, 30);
  FeMul(t, t, x30);  // ... FFFFFFFC >> 2
  FeSqrN(t, t, 2);
  FeMul(r, t, a);  // ... FFFFFFFD
}

void FeFromBytes(TFe& r, const TBytes32& b) {
  for (int i = 0; i < 4; ++i) {
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) w = (w << 8) | b[static_cast<size_t>(8 * (3 - i) + j)];
    r.v[i] = w;
  }
}

void FeToBytes(TBytes32& b, const TFe& a) {
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) b[static_cast<size_t>(8 * (3 - i) + j)] = static_cast<uint8_t>(a.v[i] >> (56 - 8 * j));
}

bool LessThanP(const TFe& a) {
  uint64_t b;
  SubB(a.v[0], kP0, 0, b);
  SubB(a.v[1], kP1, b, b);
  SubB(a.v[2], 0, b, b);
  SubB(a.v[3], kP3, b, b);
  return b != 0;
}

inline void FeToMont(TFe& r, const TFe& a) { FeMul(r, a, kFeR2); }
inline void FeFromMont(TFe& r, const TFe& a) {
  static constexpr TFe kRaw1{{1, 0, 0, 0}};
  FeMul(r, a, kRaw1);
}

// b in Montgomery form
const TFe& CurveB() {
  static const TFe b = [] {
    TBytes32 bytes{0x5A, 0xC6, 0x35, 0xD8, 0xAA, 0x3A, 0x93, 0xE7, 0xB3, 0xEB, 0xBD, 0x55, 0x76, 0x98, 0x86, 0xBC,
                   0x65, 0x1D, 0x06, 0xB0, 0xCC, 0x53, 0xB0, 0xF6, 0x3B, 0xCE, 0x3C, 0x3E, 0x27, 0xD2, 0x60, 0x4B};
    TFe raw, m;
    FeFromBytes(raw, bytes);
    FeToMont(m, raw);
    return m;
  }();
  return b;
}

// ---------------------------------------------------------------------------
// Scalars modulo n

constexpr uint64_t kN[4] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                            0xFFFFFFFF00000000ull};

struct TScalar {
  uint64_t v[4];
};

// From 32 big-endian bytes, reduced modulo n (n > 2^255, so one subtraction); constant time.
TScalar ScalarFromBytes(const TBytes32& b) {
  TFe raw;
  FeFromBytes(raw, b);
  uint64_t bw, d[4];
  d[0] = SubB(raw.v[0], kN[0], 0, bw);
  d[1] = SubB(raw.v[1], kN[1], bw, bw);
  d[2] = SubB(raw.v[2], kN[2], bw, bw);
  d[3] = SubB(raw.v[3], kN[3], bw, bw);
  const uint64_t keep = 0 - bw;
  TScalar s;
  for (int i = 0; i < 4; ++i) s.v[i] = (raw.v[i] & keep) | (d[i] & ~keep);
  return s;
}

inline unsigned Nibble(const TScalar& s, int i) { return static_cast<unsigned>(s.v[i / 16] >> (4 * (i % 16))) & 15u; }

// The width-w signed-digit form of a public scalar: odd digits below 2^(w-1) in
// magnitude, least significant first; returns the digit count.
int ComputeWnaf(const TScalar& s, int w, int8_t digits[258]) {
  uint64_t k[5] = {s.v[0], s.v[1], s.v[2], s.v[3], 0};
  const int64_t full = int64_t{1} << w, half = full >> 1;
  int n = 0;
  std::memset(digits, 0, 258);
  while ((k[0] | k[1] | k[2] | k[3] | k[4]) != 0) {
    int64_t d = 0;
    if (k[0] & 1) {
      d = static_cast<int64_t>(k[0] & static_cast<uint64_t>(full - 1));
      if (d >= half) d -= full;
      uint64_t c;
      if (d > 0) {
        k[0] = SubB(k[0], static_cast<uint64_t>(d), 0, c);
        for (int i = 1; i < 5; ++i) k[i] = SubB(k[i], 0, c, c);
      } else {
        k[0] = AddC(k[0], static_cast<uint64_t>(-d), 0, c);
        for (int i = 1; i < 5; ++i) k[i] = AddC(k[i], 0, c, c);
      }
    }
    digits[n++] = static_cast<int8_t>(d);
    for (int i = 0; i < 4; ++i) k[i] = (k[i] >> 1) | (k[i + 1] << 63);
    k[4] >>= 1;
  }
  return n;
}

// Montgomery arithmetic modulo n (R = 2^256) for the scalars of verification.
struct TScalarMont {
  uint64_t N0;  // -n^-1 mod 2^64
  TScalar R2;   // R^2 mod n
};

const TScalarMont& ScalarMont() {
  static const TScalarMont m = [] {
    TScalarMont r{};
    uint64_t inv = 1;
    for (int i = 0; i < 6; ++i) inv *= 2 - kN[0] * inv;
    r.N0 = 0 - inv;
    // R^2 mod n by doubling 1 modulo n 512 times.
    TScalar x{{1, 0, 0, 0}};
    for (int i = 0; i < 512; ++i) {
      uint64_t c, bw, t[4], d[4];
      t[0] = AddC(x.v[0], x.v[0], 0, c);
      t[1] = AddC(x.v[1], x.v[1], c, c);
      t[2] = AddC(x.v[2], x.v[2], c, c);
      t[3] = AddC(x.v[3], x.v[3], c, c);
      d[0] = SubB(t[0], kN[0], 0, bw);
      d[1] = SubB(t[1], kN[1], bw, bw);
      d[2] = SubB(t[2], kN[2], bw, bw);
      d[3] = SubB(t[3], kN[3], bw, bw);
      SubB(c, 0, bw, bw);
      for (int j = 0; j < 4; ++j) x.v[j] = bw ? t[j] : d[j];
    }
    r.R2 = x;
    return r;
  }();
  return m;
}

// a b R^-1 mod n (CIOS).
void ScalarMul(TScalar& r, const TScalar& a, const TScalar& b) {
  const uint64_t n0 = ScalarMont().N0;
  uint64_t t[6] = {};
  for (int i = 0; i < 4; ++i) {
    uint64_t c = 0, c2;
    for (int j = 0; j < 4; ++j) t[j] = MulAdd(a.v[j], b.v[i], t[j], c, c);
    t[4] = AddC(t[4], c, 0, c2);
    t[5] = c2;
    const uint64_t m = t[0] * n0;
    MulAdd(m, kN[0], t[0], 0, c);
    for (int j = 1; j < 4; ++j) t[j - 1] = MulAdd(m, kN[j], t[j], c, c);
    t[3] = AddC(t[4], c, 0, c2);
    t[4] = t[5] + c2;
  }
  uint64_t bw, d[4];
  d[0] = SubB(t[0], kN[0], 0, bw);
  d[1] = SubB(t[1], kN[1], bw, bw);
  d[2] = SubB(t[2], kN[2], bw, bw);
  d[3] = SubB(t[3], kN[3], bw, bw);
  SubB(t[4], 0, bw, bw);
  const uint64_t keep = 0 - bw;
  for (int i = 0; i < 4; ++i) r.v[i] = (t[i] & keep) | (d[i] & ~keep);
}

// For a in Montgomery form (a R mod n), a^-1 R mod n: a^(n-2) over the public
// exponent in 4-bit windows.
void ScalarInvertMont(TScalar& r, const TScalar& aMont) {
  static constexpr uint64_t kE[4] = {kN[0] - 2, kN[1], kN[2], kN[3]};
  TScalar one{{1, 0, 0, 0}}, oneMont;
  ScalarMul(oneMont, one, ScalarMont().R2);
  TScalar pw[16];
  pw[0] = oneMont;
  pw[1] = aMont;
  for (int i = 2; i < 16; ++i) ScalarMul(pw[i], pw[i - 1], aMont);
  TScalar x = oneMont;
  for (int w = 63; w >= 0; --w) {
    if (w != 63)
      for (int s = 0; s < 4; ++s) ScalarMul(x, x, x);
    const unsigned d = static_cast<unsigned>(kE[w / 16] >> (4 * (w % 16))) & 15u;
    if (d) ScalarMul(x, x, pw[d]);
  }
  r = x;
}

// ---------------------------------------------------------------------------
// Points: Jacobian (X/Z^2, Y/Z^3; Z = 0 is the point at infinity), a = -3.

struct TJac {
  TFe X, Y, Z;
};

struct TAff {
  TFe X, Y;
};

// dbl-2001-b: 3M + 5S. Keeps the point at infinity (Z = 0) there.
#if defined(__GNUC__)
__attribute__((flatten))
#endif
void PointDouble(TJac& r, const TJac& p) {
  TFe delta, gamma, beta, alpha, t1, t2;
  FeSqr(delta, p.Z);
  FeSqr(gamma, p.Y);
  FeMul(beta, p.X, gamma);
  FeSub(t1, p.X, delta);
  FeAdd(t2, p.X, delta);
  FeMul(alpha, t1, t2);
  FeAdd(t1, alpha, alpha);
  FeAdd(alpha, t1, alpha);  // 3 (X - delta)(X + delta)
  FeAdd(t1, p.Y, p.Z);
  FeSqr(t1, t1);
  FeSub(t1, t1, gamma);
  FeSub(r.Z, t1, delta);  // (Y + Z)^2 - gamma - delta
  FeAdd(beta, beta, beta);
  FeAdd(beta, beta, beta);  // 4 beta
  FeSqr(t1, alpha);
  FeAdd(t2, beta, beta);
  FeSub(r.X, t1, t2);  // alpha^2 - 8 beta
  FeSub(t1, beta, r.X);
  FeMul(t1, alpha, t1);
  FeSqr(gamma, gamma);
  FeAdd(gamma, gamma, gamma);
  FeAdd(gamma, gamma, gamma);
  FeAdd(gamma, gamma, gamma);
  FeSub(r.Y, t1, gamma);  // alpha (4 beta - X3) - 8 gamma^2
}

// The general sum (add-2007-bl style) with the exceptional cases decided by branches:
// for public points only.
void PointAddVar(TJac& r, const TJac& p, const TJac& q) {
  if (FeIsZero(p.Z)) {
    r = q;
    return;
  }
  if (FeIsZero(q.Z)) {
    r = p;
    return;
  }
  TFe z1z1, z2z2, u1, u2, s1, s2, h, rr, hh, hhh, v, t;
  FeSqr(z1z1, p.Z);
  FeSqr(z2z2, q.Z);
  FeMul(u1, p.X, z2z2);
  FeMul(u2, q.X, z1z1);
  FeMul(s1, p.Y, q.Z);
  FeMul(s1, s1, z2z2);
  FeMul(s2, q.Y, p.Z);
  FeMul(s2, s2, z1z1);
  FeSub(h, u2, u1);
  FeSub(rr, s2, s1);
  if (FeIsZero(h)) {
    if (FeIsZero(rr)) {
      PointDouble(r, p);
    } else {
      r.X = kFeOne;
      r.Y = kFeOne;
      r.Z = kFeZero;
    }
    return;
  }
  FeSqr(hh, h);
  FeMul(hhh, hh, h);
  FeMul(v, u1, hh);
  TJac o;
  FeSqr(o.X, rr);
  FeSub(o.X, o.X, hhh);
  FeSub(o.X, o.X, v);
  FeSub(o.X, o.X, v);
  FeSub(t, v, o.X);
  FeMul(o.Y, rr, t);
  FeMul(t, s1, hhh);
  FeSub(o.Y, o.Y, t);
  FeMul(o.Z, p.Z, q.Z);
  FeMul(o.Z, o.Z, h);
  r = o;
}

// p + (x, y) with the formulas alone (8M + 3S): the caller rules out p = +-q and
// the point at infinity, or selects around them. h and rr come back for those checks.
void PointAddAffineRaw(TJac& r, const TJac& p, const TAff& q, TFe& h, TFe& rr) {
  TFe z1z1, u2, s2, hh, hhh, v, t;
  FeSqr(z1z1, p.Z);
  FeMul(u2, q.X, z1z1);
  FeMul(s2, q.Y, p.Z);
  FeMul(s2, s2, z1z1);
  FeSub(h, u2, p.X);
  FeSub(rr, s2, p.Y);
  FeSqr(hh, h);
  FeMul(hhh, hh, h);
  FeMul(v, p.X, hh);
  TJac o;
  FeSqr(o.X, rr);
  FeSub(o.X, o.X, hhh);
  FeSub(o.X, o.X, v);
  FeSub(o.X, o.X, v);
  FeSub(t, v, o.X);
  FeMul(o.Y, rr, t);
  FeMul(t, p.Y, hhh);
  FeSub(o.Y, o.Y, t);
  FeMul(o.Z, p.Z, h);
  r = o;
}

void PointAddAffineVar(TJac& r, const TJac& p, const TAff& q) {
  if (FeIsZero(p.Z)) {
    r.X = q.X;
    r.Y = q.Y;
    r.Z = kFeOne;
    return;
  }
  TFe h, rr;
  TJac o;
  PointAddAffineRaw(o, p, q, h, rr);
  if (FeIsZero(h)) {
    if (FeIsZero(rr)) {
      PointDouble(r, p);
    } else {
      r.X = kFeOne;
      r.Y = kFeOne;
      r.Z = kFeZero;
    }
    return;
  }
  r = o;
}

// Affine coordinates (Montgomery form) of a point not at infinity.
void PointToAffine(TAff& r, const TJac& p) {
  TFe zi, zi2, zi3;
  FeInvert(zi, p.Z);
  FeSqr(zi2, zi);
  FeMul(zi3, zi2, zi);
  FeMul(r.X, p.X, zi2);
  FeMul(r.Y, p.Y, zi3);
}

// Many points to affine with one inversion (Montgomery's trick); none at infinity.
void PointsToAffine(TAff* out, const TJac* in, size_t count) {
  std::unique_ptr<TFe[]> prefix(new TFe[count]);
  TFe acc = kFeOne;
  for (size_t i = 0; i < count; ++i) {
    prefix[i] = acc;
    FeMul(acc, acc, in[i].Z);
  }
  TFe inv;
  FeInvert(inv, acc);
  for (size_t i = count; i-- > 0;) {
    TFe zi, zi2, zi3;
    FeMul(zi, inv, prefix[i]);
    FeMul(inv, inv, in[i].Z);
    FeSqr(zi2, zi);
    FeMul(zi3, zi2, zi);
    FeMul(out[i].X, in[i].X, zi2);
    FeMul(out[i].Y, in[i].Y, zi3);
  }
}

bool AffineFromBytes(TAff& r, const TAffinePoint& p) {
  TFe x, y;
  FeFromBytes(x, p.X);
  FeFromBytes(y, p.Y);
  if (!LessThanP(x) || !LessThanP(y)) return false;
  FeToMont(r.X, x);
  FeToMont(r.Y, y);
  return true;
}

void AffineToBytes(TAffinePoint& r, const TAff& p) {
  TFe x, y;
  FeFromMont(x, p.X);
  FeFromMont(y, p.Y);
  FeToBytes(r.X, x);
  FeToBytes(r.Y, y);
}

// ---------------------------------------------------------------------------
// Generator tables, built once on first use (thread-safe static initialisation).
//   Comb[j][d - 1] = d 2^(4j) G for j < 64, d = 1..15: k G as 64 additions, no doublings.
//   Odd[i] = (2i + 1) G for i < 32: the width-7 wNAF table of verification.

struct TTables {
  TAff Comb[64][15];
  TAff Odd[32];
};

const TTables& Tables() {
  static const std::unique_ptr<TTables> tables = [] {
    auto t = std::make_unique<TTables>();
    static const TBytes32 gx{0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6,
                             0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB,
                             0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
    static const TBytes32 gy{0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB,
                             0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31,
                             0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
    TAff g;
    AffineFromBytes(g, TAffinePoint{gx, gy});
    std::unique_ptr<TJac[]> jac(new TJac[64 * 15]);
    TJac base{g.X, g.Y, kFeOne};
    for (int j = 0; j < 64; ++j) {
      TJac* row = &jac[static_cast<size_t>(15 * j)];
      row[0] = base;
      for (int d = 1; d < 15; ++d) PointAddVar(row[d], row[d - 1], base);
      for (int s = 0; s < 4; ++s) PointDouble(base, base);
    }
    PointsToAffine(&t->Comb[0][0], jac.get(), 64 * 15);
    TJac odd[32], twice;
    odd[0] = TJac{g.X, g.Y, kFeOne};
    PointDouble(twice, odd[0]);
    for (int i = 1; i < 32; ++i) PointAddVar(odd[i], odd[i - 1], twice);
    PointsToAffine(t->Odd, odd, 32);
    return t;
  }();
  return *tables;
}

// Constant-time table reads: every entry is touched, the wanted one kept by mask.
void SelectAffine(TAff& r, const TAff* table, size_t count, unsigned index) {
  r.X = kFeZero;
  r.Y = kFeZero;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t mask = ZeroMask(static_cast<uint64_t>(i) ^ index);
    FeSelect(r.X, table[i].X, mask);
    FeSelect(r.Y, table[i].Y, mask);
  }
}

void SelectJac(TJac& r, const TJac* table, size_t count, unsigned index) {
  r.X = kFeZero;
  r.Y = kFeZero;
  r.Z = kFeZero;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t mask = ZeroMask(static_cast<uint64_t>(i) ^ index);
    FeSelect(r.X, table[i].X, mask);
    FeSelect(r.Y, table[i].Y, mask);
    FeSelect(r.Z, table[i].Z, mask);
  }
}

bool Finish(const TJac& acc, TAffinePoint& out) {
  if (FeIsZero(acc.Z)) return false;
  TAff a;
  PointToAffine(a, acc);
  AffineToBytes(out, a);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

bool IsOnCurve(const TAffinePoint& p) {
  TAff a;
  if (!AffineFromBytes(a, p)) return false;
  TFe l, r, t;
  FeSqr(l, a.Y);
  FeSqr(r, a.X);
  FeMul(r, r, a.X);
  FeAdd(t, a.X, a.X);
  FeAdd(t, t, a.X);
  FeSub(r, r, t);
  FeAdd(r, r, CurveB());
  return FeEqual(l, r);
}

// Sum over the 64 nibbles of k of Comb[j][nibble]. With k < n no partial sum meets
// the added point or its negation, so only the point at infinity needs care: the
// accumulator starts there and a zero nibble adds nothing; both are chosen by mask.
bool MultiplyBase(const TBytes32& kBytes, TAffinePoint& out) {
  const TTables& t = Tables();
  const TScalar k = ScalarFromBytes(kBytes);
  TJac acc{kFeOne, kFeOne, kFeZero};
  for (int j = 0; j < 64; ++j) {
    const unsigned d = Nibble(k, j);
    TAff e;
    SelectAffine(e, t.Comb[j], 15, d - 1);
    TJac sum;
    TFe h, rr;
    PointAddAffineRaw(sum, acc, e, h, rr);
    const uint64_t accInf = FeIsZeroMask(acc.Z);
    const uint64_t use = ZeroMask(d) ^ ~uint64_t{0};  // d != 0
    // acc at infinity: the sum is e itself.
    FeSelect(sum.X, e.X, accInf);
    FeSelect(sum.Y, e.Y, accInf);
    FeSelect(sum.Z, kFeOne, accInf);
    FeSelect(acc.X, sum.X, use);
    FeSelect(acc.Y, sum.Y, use);
    FeSelect(acc.Z, sum.Z, use);
  }
  return Finish(acc, out);
}

namespace {

// The six bits 5j - 1 .. 5j + 4 of k (bit -1 is zero).
unsigned Window6(const TScalar& k, int j) {
  if (j == 0) return static_cast<unsigned>(k.v[0] << 1) & 63u;
  const int b = 5 * j - 1, word = b / 64, shift = b % 64;
  uint64_t w = k.v[word] >> shift;
  if (shift > 58 && word < 3) w |= k.v[word + 1] << (64 - shift);
  return static_cast<unsigned>(w) & 63u;
}

// Signed 5-bit digit of a 6-bit window (Booth recoding): magnitude 0..16 and a sign
// mask, without branches. The digits d_j of all windows give k = sum d_j 32^j.
void BoothDigit(unsigned w, unsigned& magnitude, uint64_t& negative) {
  const unsigned s = ~((w >> 5) - 1);  // all ones when the top bit is set
  unsigned d = (1u << 6) - w - 1;
  d = (d & s) | (w & ~s);
  magnitude = (d >> 1) + (d & 1);
  negative = 0 - static_cast<uint64_t>(s & 1);
}

}  // namespace

// Signed 5-bit windows from the top over the table P..16P read in constant time.
// Before the addition of digit d_j the accumulator is 32 M P where 32 M + d_j is the
// value of the leading digits, below n; for k < n it is never +-d_j P unless M is 0,
// so only the point at infinity (start, zero digit) needs a mask.
bool Multiply(const TAffinePoint& pBytes, const TBytes32& kBytes, TAffinePoint& out) {
  TAff p;
  if (!AffineFromBytes(p, pBytes)) return false;
  const TScalar k = ScalarFromBytes(kBytes);
  TJac table[16];
  table[0] = TJac{p.X, p.Y, kFeOne};
  PointDouble(table[1], table[0]);
  for (int i = 2; i < 16; ++i) PointAddVar(table[i], table[i - 1], table[0]);
  TJac acc{kFeOne, kFeOne, kFeZero};
  for (int j = 51; j >= 0; --j) {
    if (j != 51)
      for (int s = 0; s < 5; ++s) PointDouble(acc, acc);
    unsigned d;
    uint64_t neg;
    BoothDigit(Window6(k, j), d, neg);
    TJac e;
    SelectJac(e, table, 16, d - 1);
    TFe ny;
    FeNeg(ny, e.Y);
    FeSelect(e.Y, ny, neg);
    // The general sum computed unconditionally (h = 0 only at the excluded cases).
    TFe z1z1, z2z2, u1, u2, s1, s2, h, rr, hh, hhh, v, t;
    TJac sum;
    FeSqr(z1z1, acc.Z);
    FeSqr(z2z2, e.Z);
    FeMul(u1, acc.X, z2z2);
    FeMul(u2, e.X, z1z1);
    FeMul(s1, acc.Y, e.Z);
    FeMul(s1, s1, z2z2);
    FeMul(s2, e.Y, acc.Z);
    FeMul(s2, s2, z1z1);
    FeSub(h, u2, u1);
    FeSub(rr, s2, s1);
    FeSqr(hh, h);
    FeMul(hhh, hh, h);
    FeMul(v, u1, hh);
    FeSqr(sum.X, rr);
    FeSub(sum.X, sum.X, hhh);
    FeSub(sum.X, sum.X, v);
    FeSub(sum.X, sum.X, v);
    FeSub(t, v, sum.X);
    FeMul(sum.Y, rr, t);
    FeMul(t, s1, hhh);
    FeSub(sum.Y, sum.Y, t);
    FeMul(sum.Z, acc.Z, e.Z);
    FeMul(sum.Z, sum.Z, h);
    const uint64_t accInf = FeIsZeroMask(acc.Z);
    const uint64_t eInf = ZeroMask(d);
    FeSelect(sum.X, e.X, accInf);
    FeSelect(sum.Y, e.Y, accInf);
    FeSelect(sum.Z, e.Z, accInf);
    FeSelect(sum.X, acc.X, eInf);
    FeSelect(sum.Y, acc.Y, eInf);
    FeSelect(sum.Z, acc.Z, eInf);
    acc = sum;
  }
  return Finish(acc, out);
}

namespace {

// u1 G + u2 P as a Jacobian point (Z = 0 at infinity).
void MultiplyAddJac(const TScalar& u1, const TAff& p, const TScalar& u2, TJac& acc) {
  const TTables& tables = Tables();
  int8_t d1[258], d2[258];
  const int n1 = ComputeWnaf(u1, 7, d1);
  const int n2 = ComputeWnaf(u2, 5, d2);
  TJac odd[8], twice;
  odd[0] = TJac{p.X, p.Y, kFeOne};
  PointDouble(twice, odd[0]);
  for (int i = 1; i < 8; ++i) PointAddVar(odd[i], odd[i - 1], twice);
  acc = TJac{kFeOne, kFeOne, kFeZero};
  for (int i = (n1 > n2 ? n1 : n2) - 1; i >= 0; --i) {
    if (!FeIsZero(acc.Z)) PointDouble(acc, acc);
    if (const int d = d1[i]) {
      TAff e = tables.Odd[(d < 0 ? -d : d) / 2];
      if (d < 0) FeNeg(e.Y, e.Y);
      PointAddAffineVar(acc, acc, e);
    }
    if (const int d = d2[i]) {
      TJac e = odd[(d < 0 ? -d : d) / 2];
      if (d < 0) FeNeg(e.Y, e.Y);
      PointAddVar(acc, acc, e);
    }
  }
}

}  // namespace

bool MultiplyAdd(const TBytes32& u1Bytes, const TAffinePoint& pBytes, const TBytes32& u2Bytes, TBytes32& x) {
  TAff p;
  if (!AffineFromBytes(p, pBytes)) return false;
  TJac acc;
  MultiplyAddJac(ScalarFromBytes(u1Bytes), p, ScalarFromBytes(u2Bytes), acc);
  if (FeIsZero(acc.Z)) return false;
  TAff a;
  PointToAffine(a, acc);
  TFe raw;
  FeFromMont(raw, a.X);
  FeToBytes(x, raw);
  return true;
}

bool VerifyEcdsa(const TBytes32& eBytes, const TBytes32& rBytes, const TBytes32& sBytes, const TAffinePoint& q) {
  TAff qa;
  if (!AffineFromBytes(qa, q)) return false;
  const TScalar e = ScalarFromBytes(eBytes), r = ScalarFromBytes(rBytes), s = ScalarFromBytes(sBytes);
  if ((s.v[0] | s.v[1] | s.v[2] | s.v[3]) == 0) return false;
  TScalar sMont, w, u1, u2;
  ScalarMul(sMont, s, ScalarMont().R2);
  ScalarInvertMont(w, sMont);  // s^-1 R
  ScalarMul(u1, e, w);         // e s^-1
  ScalarMul(u2, r, w);         // r s^-1
  TJac acc;
  MultiplyAddJac(u1, qa, u2, acc);
  if (FeIsZero(acc.Z)) return false;
  // x mod n = r, with x = X / Z^2 below p: X = r Z^2, or X = (r + n) Z^2 when r + n < p.
  TFe z2, rf, rm, t;
  FeSqr(z2, acc.Z);
  std::memcpy(rf.v, r.v, sizeof rf.v);
  FeToMont(rm, rf);
  FeMul(t, rm, z2);
  if (FeEqual(t, acc.X)) return true;
  uint64_t c;
  TFe rn;
  rn.v[0] = AddC(r.v[0], kN[0], 0, c);
  rn.v[1] = AddC(r.v[1], kN[1], c, c);
  rn.v[2] = AddC(r.v[2], kN[2], c, c);
  rn.v[3] = AddC(r.v[3], kN[3], c, c);
  if (c || !LessThanP(rn)) return false;
  FeToMont(rm, rn);
  FeMul(t, rm, z2);
  return FeEqual(t, acc.X);
}

}  // namespace lorimand::p256

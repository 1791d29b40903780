// Curve25519 arithmetic of the ScECCryptography unit: field elements modulo 2^255 - 19,
// the X25519 Montgomery ladder (RFC 7748), Ed25519 (RFC 8032) and the x25519
// cryptography class. The field has three representations: ten signed 32-bit limbs in
// radix 2^25.5 for every compiler; five unsigned 64-bit limbs in radix 2^51 with
// 128-bit products where the compiler has them (about twice as fast); and, in x86-64
// builds on processors with BMI2 and ADX, four 64-bit words reduced lazily with
// MULX/ADCX/ADOX products (the fastest). The ladder and the Edwards group code are
// written once over any of them. Every step that touches a secret is free of
// secret-dependent branches and memory indices.
#include <algorithm>
#include <cstring>

#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScCurve25519.h"
#include "Crypto/ScECCryptography.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScSecureZero.h"

#if defined(__SIZEOF_INT128__)
#define LORIMAND_FE_RADIX51 1
#endif

namespace lorimand {

namespace {

// The field kernels carry no fuzzing coverage probes: their paths never depend on the
// data, and the probes multiplied the cost of a signature check in the fuzz build. The
// address and undefined-behaviour checks stay on.
#if defined(__clang__)
#define LORIMAND_KERNEL __attribute__((no_sanitize("coverage")))
#else
#define LORIMAND_KERNEL
#endif

// ---------------------------------------------------------------------------
// Radix 2^25.5: limb i holds bits kOffset[i] .. kOffset[i] + kWidth[i] - 1, signed.

constexpr int kWidth[10] = {26, 25, 26, 25, 26, 25, 26, 25, 26, 25};
constexpr int kOffset[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

struct TFe32 {
  int32_t v[10];
};

void FeZero(TFe32& h) { std::memset(h.v, 0, sizeof(h.v)); }
void FeSmall(TFe32& h, uint32_t value) {
  FeZero(h);
  h.v[0] = static_cast<int32_t>(value);
}
LORIMAND_KERNEL void FeAdd(TFe32& h, const TFe32& f, const TFe32& g) {
  for (int i = 0; i < 10; ++i) h.v[i] = f.v[i] + g.v[i];
}
LORIMAND_KERNEL void FeSub(TFe32& h, const TFe32& f, const TFe32& g) {
  for (int i = 0; i < 10; ++i) h.v[i] = f.v[i] - g.v[i];
}
// A difference that goes straight into a product (the ladder's): the same as FeSub here.
inline void FeSubLoose(TFe32& h, const TFe32& f, const TFe32& g) { FeSub(h, f, g); }
void FeNeg(TFe32& h, const TFe32& f) {
  for (int i = 0; i < 10; ++i) h.v[i] = -f.v[i];
}

// Signed carries with rounding; the carry out of limb 9 comes back times 19.
LORIMAND_KERNEL void FeCarry(TFe32& out, int64_t h[10]) {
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

// Brings the limbs of a sum of several values back to carried size.
void FeNorm(TFe32& h) {
  int64_t t[10];
  for (int i = 0; i < 10; ++i) t[i] = h.v[i];
  FeCarry(h, t);
}

LORIMAND_KERNEL void FeMul(TFe32& out, const TFe32& f, const TFe32& g) {
  // Limb products whose weights pass 2^255 come back times 19; two odd limbs carry an
  // extra factor 2 (their weights sum to one more bit than the target limb's).
  int64_t g19[10], f2[10];
  for (int i = 0; i < 10; ++i) {
    g19[i] = 19 * static_cast<int64_t>(g.v[i]);
    f2[i] = (i & 1) ? 2 * static_cast<int64_t>(f.v[i]) : f.v[i];
  }
  int64_t h[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    const int64_t fi = f.v[i];
    const int64_t fo = f2[i];
#pragma GCC unroll 10
    for (int j = 0; j < 10; ++j) {
      const int64_t gj = (i + j >= 10) ? g19[j] : static_cast<int64_t>(g.v[j]);
      h[(i + j) >= 10 ? i + j - 10 : i + j] += ((j & 1) ? fo : fi) * gj;
    }
  }
  FeCarry(out, h);
}

// Squaring: each cross product once, doubled.
LORIMAND_KERNEL void FeSq(TFe32& out, const TFe32& f) {
  int64_t h[10] = {};
#pragma GCC unroll 10
  for (int i = 0; i < 10; ++i) {
    const int64_t fi = f.v[i];
#pragma GCC unroll 10
    for (int j = i; j < 10; ++j) {
      int64_t coef = (i == j ? 1 : 2) * ((i & 1) && (j & 1) ? 2 : 1) * (i + j >= 10 ? 19 : 1);
      h[(i + j) >= 10 ? i + j - 10 : i + j] += fi * (coef * static_cast<int64_t>(f.v[j]));
    }
  }
  FeCarry(out, h);
}

LORIMAND_KERNEL void FeMul121666(TFe32& out, const TFe32& f) {
  int64_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = static_cast<int64_t>(f.v[i]) * 121666;
  FeCarry(out, h);
}

void FeFromBytes(TFe32& h, const uint8_t s[32]) {
  for (int i = 0; i < 10; ++i) {
    const int byte = kOffset[i] / 8;
    uint64_t x = 0;
    for (int b = 0; b < 5 && byte + b < 32; ++b) x |= static_cast<uint64_t>(s[byte + b]) << (8 * b);
    x >>= kOffset[i] % 8;
    h.v[i] = static_cast<int32_t>(x & ((uint64_t{1} << kWidth[i]) - 1));
  }
}

// Fully reduced little-endian encoding.
void FeToBytes(uint8_t s[32], const TFe32& f) {
  int64_t h[10];
  for (int i = 0; i < 10; ++i) h[i] = f.v[i];
  TFe32 t;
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
LORIMAND_KERNEL void FeCSwap(TFe32& f, TFe32& g, uint32_t b) {
  const int32_t mask = -static_cast<int32_t>(b);
  for (int i = 0; i < 10; ++i) {
    const int32_t x = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

// f := g when b is 1, without a branch.
LORIMAND_KERNEL void FeCMov(TFe32& f, const TFe32& g, uint32_t b) {
  const int32_t mask = -static_cast<int32_t>(b);
  for (int i = 0; i < 10; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}

#if defined(LORIMAND_FE_RADIX51)
// ---------------------------------------------------------------------------
// Radix 2^51: limb i holds bits 51 i .. 51 i + 50, unsigned. Products and squares
// come out carried (every limb below 2^51 + 2^13); sums are not carried; differences
// are carried. Bounds that hold everywhere below: multiplication inputs below 2^54,
// subtrahends below 2^53 - 76.

using u128 = unsigned __int128;
constexpr uint64_t kMask51 = (uint64_t{1} << 51) - 1;

struct TFe64 {
  uint64_t v[5];
};

inline void FeZero(TFe64& h) { h = TFe64{{0, 0, 0, 0, 0}}; }
inline void FeSmall(TFe64& h, uint32_t value) { h = TFe64{{value, 0, 0, 0, 0}}; }
LORIMAND_KERNEL inline void FeAdd(TFe64& h, const TFe64& f, const TFe64& g) {
  for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
}

// The carry chain: limbs below 2^51, the carry out of the top limb back times 19.
LORIMAND_KERNEL inline void FeCarry(TFe64& h) {
  uint64_t c = h.v[0] >> 51;
  h.v[0] &= kMask51;
  for (int i = 1; i < 5; ++i) {
    h.v[i] += c;
    c = h.v[i] >> 51;
    h.v[i] &= kMask51;
  }
  h.v[0] += c * 19;
  h.v[1] += h.v[0] >> 51;
  h.v[0] &= kMask51;
}

inline void FeNorm(TFe64& h) { FeCarry(h); }

// f + 4p - g, carried.
LORIMAND_KERNEL inline void FeSub(TFe64& h, const TFe64& f, const TFe64& g) {
  constexpr uint64_t k4p0 = 4 * (kMask51 - 18), k4pi = 4 * kMask51;
  h.v[0] = f.v[0] + k4p0 - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + k4pi - g.v[i];
  FeCarry(h);
}

// f + 4p - g without the carry chain, for a difference that only feeds a product: with f
// and g carried (limbs below 2^51 + 2^13) every limb stays below 2^54.
LORIMAND_KERNEL inline void FeSubLoose(TFe64& h, const TFe64& f, const TFe64& g) {
  constexpr uint64_t k4p0 = 4 * (kMask51 - 18), k4pi = 4 * kMask51;
  h.v[0] = f.v[0] + k4p0 - g.v[0];
  for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + k4pi - g.v[i];
}

inline void FeNeg(TFe64& h, const TFe64& f) {
  TFe64 zero;
  FeZero(zero);
  FeSub(h, zero, f);
}

// Five 128-bit column sums to carried limbs.
LORIMAND_KERNEL inline void FeCarryWide(TFe64& h, u128 t0, u128 t1, u128 t2, u128 t3, u128 t4) {
  t1 += static_cast<uint64_t>(t0 >> 51);
  t2 += static_cast<uint64_t>(t1 >> 51);
  t3 += static_cast<uint64_t>(t2 >> 51);
  t4 += static_cast<uint64_t>(t3 >> 51);
  uint64_t r0 = (static_cast<uint64_t>(t0) & kMask51) + static_cast<uint64_t>(t4 >> 51) * 19;
  uint64_t r1 = (static_cast<uint64_t>(t1) & kMask51) + (r0 >> 51);
  h.v[0] = r0 & kMask51;
  h.v[1] = r1;
  h.v[2] = static_cast<uint64_t>(t2) & kMask51;
  h.v[3] = static_cast<uint64_t>(t3) & kMask51;
  h.v[4] = static_cast<uint64_t>(t4) & kMask51;
}

LORIMAND_KERNEL inline void FeMul(TFe64& h, const TFe64& f, const TFe64& g) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
  const uint64_t g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
  const u128 t0 = u128(f0) * g0 + u128(f1) * g4_19 + u128(f2) * g3_19 + u128(f3) * g2_19 + u128(f4) * g1_19;
  const u128 t1 = u128(f0) * g1 + u128(f1) * g0 + u128(f2) * g4_19 + u128(f3) * g3_19 + u128(f4) * g2_19;
  const u128 t2 = u128(f0) * g2 + u128(f1) * g1 + u128(f2) * g0 + u128(f3) * g4_19 + u128(f4) * g3_19;
  const u128 t3 = u128(f0) * g3 + u128(f1) * g2 + u128(f2) * g1 + u128(f3) * g0 + u128(f4) * g4_19;
  const u128 t4 = u128(f0) * g4 + u128(f1) * g3 + u128(f2) * g2 + u128(f3) * g1 + u128(f4) * g0;
  FeCarryWide(h, t0, t1, t2, t3, t4);
}

LORIMAND_KERNEL inline void FeSq(TFe64& h, const TFe64& f) {
  const uint64_t f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
  const uint64_t f0_2 = 2 * f0, f1_2 = 2 * f1, f3_19 = 19 * f3, f3_38 = 38 * f3, f4_19 = 19 * f4, f4_38 = 38 * f4;
  const u128 t0 = u128(f0) * f0 + u128(f1_2) * f4_19 + u128(f2) * f3_38;
  const u128 t1 = u128(f0_2) * f1 + u128(f2) * f4_38 + u128(f3) * f3_19;
  const u128 t2 = u128(f0_2) * f2 + u128(f1) * f1 + u128(f3) * f4_38;
  const u128 t3 = u128(f0_2) * f3 + u128(f1_2) * f2 + u128(f4) * f4_19;
  const u128 t4 = u128(f0_2) * f4 + u128(f1_2) * f3 + u128(f2) * f2;
  FeCarryWide(h, t0, t1, t2, t3, t4);
}

LORIMAND_KERNEL inline void FeMul121666(TFe64& h, const TFe64& f) {
  FeCarryWide(h, u128(f.v[0]) * 121666, u128(f.v[1]) * 121666, u128(f.v[2]) * 121666, u128(f.v[3]) * 121666,
              u128(f.v[4]) * 121666);
}

inline uint64_t Load64LE(const uint8_t* s) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = (w << 8) | s[i];
  return w;
}

void FeFromBytes(TFe64& h, const uint8_t s[32]) {
  const uint64_t w0 = Load64LE(s), w1 = Load64LE(s + 8), w2 = Load64LE(s + 16), w3 = Load64LE(s + 24);
  h.v[0] = w0 & kMask51;
  h.v[1] = ((w0 >> 51) | (w1 << 13)) & kMask51;
  h.v[2] = ((w1 >> 38) | (w2 << 26)) & kMask51;
  h.v[3] = ((w2 >> 25) | (w3 << 39)) & kMask51;
  h.v[4] = (w3 >> 12) & kMask51;  // bit 255 dropped
}

// Fully reduced little-endian encoding.
void FeToBytes(uint8_t s[32], const TFe64& f) {
  TFe64 t = f;
  FeCarry(t);  // now below 2p
  // q = 1 exactly when the value is at least p: add 19 q, drop q 2^255.
  uint64_t q = (t.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (t.v[i] + q) >> 51;
  t.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    t.v[i + 1] += t.v[i] >> 51;
    t.v[i] &= kMask51;
  }
  t.v[4] &= kMask51;
  const uint64_t w[4] = {t.v[0] | (t.v[1] << 51), (t.v[1] >> 13) | (t.v[2] << 38), (t.v[2] >> 26) | (t.v[3] << 25),
                         (t.v[3] >> 39) | (t.v[4] << 12)};
  for (int i = 0; i < 32; ++i) s[i] = static_cast<uint8_t>(w[i / 8] >> (8 * (i % 8)));
}

LORIMAND_KERNEL inline void FeCSwap(TFe64& f, TFe64& g, uint32_t b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 5; ++i) {
    const uint64_t x = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

LORIMAND_KERNEL inline void FeCMov(TFe64& f, const TFe64& g, uint32_t b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 5; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}
#endif

// Not in unoptimised clang builds, which cannot find the registers for the products'
// memory operands (unoptimised GCC builds can, with the inputs copied below).
#if defined(LORIMAND_FE_RADIX51) && defined(__x86_64__) && defined(__GNUC__) && \
    !(defined(__clang__) && !defined(__OPTIMIZE__))
#define LORIMAND_FE_RADIX64 1
// ---------------------------------------------------------------------------
// Four 64-bit words, least significant first: any value below 2^256, reduced lazily
// (2^256 = 38 modulo p, so a carry out of the top word comes back as 38). Every
// operation takes any 256-bit inputs and gives a 256-bit result; only FeToBytes
// reduces fully. The products and squares use MULX, ADCX and ADOX, so this
// representation is used only on processors with BMI2 and ADX. The assembly takes its
// operands through constraints alone (no fixed registers but RDX, which MULX reads),
// so it builds for either x86-64 calling convention.

struct TFe4 {
  uint64_t v[4];
};

inline void FeZero(TFe4& h) { h = TFe4{{0, 0, 0, 0}}; }
inline void FeSmall(TFe4& h, uint32_t value) { h = TFe4{{value, 0, 0, 0}}; }
inline void FeNorm(TFe4&) {}

// The assembly below reads its inputs as eight memory operands. An optimising build
// addresses them all off one or two registers; an unoptimised one takes a register for
// each, more than the products leave free, so there the inputs are first copied to
// locals, which it addresses off the frame. Instrumented clang builds (address, memory
// or thread sanitizer, fuzzing coverage) keep a base pointer besides the frame pointer
// and cannot spare the two registers either, so they copy too.
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(hwaddress_sanitizer) || __has_feature(coverage_sanitizer)
#define LORIMAND_FE4_COPY_INPUTS 1
#endif
#endif
#if defined(__OPTIMIZE__) && !defined(LORIMAND_FE4_COPY_INPUTS)
#define LORIMAND_FE4_INPUT(name, arg) const TFe4& name = arg
#else
#define LORIMAND_FE4_INPUT(name, arg) const TFe4 name = arg
#endif

// The common end of the product and the square: r0..r3 + 38 (r4..r7), folded twice to
// 256 bits. On entry the eight product words are in r0..r7; on exit r0..r3 hold the
// result. Uses lo and hi as scratch and RDX for the factor 38.
#define LORIMAND_FE4_REDUCE                        \
  "mov $38, %%rdx\n\t"                             \
  "xor %k[lo], %k[lo]\n\t" /* CF = OF = 0 */       \
  "mulx %[r4], %[lo], %[hi]\n\t"                   \
  "adcx %[lo], %[r0]\n\t"                          \
  "adox %[hi], %[r1]\n\t"                          \
  "mulx %[r5], %[lo], %[hi]\n\t"                   \
  "adcx %[lo], %[r1]\n\t"                          \
  "adox %[hi], %[r2]\n\t"                          \
  "mulx %[r6], %[lo], %[hi]\n\t"                   \
  "adcx %[lo], %[r2]\n\t"                          \
  "adox %[hi], %[r3]\n\t"                          \
  "mulx %[r7], %[lo], %[r4]\n\t"                   \
  "adcx %[lo], %[r3]\n\t"                          \
  "mov $0, %k[lo]\n\t"                             \
  "adox %[lo], %[r4]\n\t"                          \
  "adcx %[lo], %[r4]\n\t" /* r4 <= 39 */          \
  "imul $38, %[r4], %[r4]\n\t"                     \
  "add %[r4], %[r0]\n\t"                           \
  "adc %[lo], %[r1]\n\t"                           \
  "adc %[lo], %[r2]\n\t"                           \
  "adc %[lo], %[r3]\n\t"                           \
  "sbb %[lo], %[lo]\n\t" /* all ones on a carry */ \
  "and $38, %[lo]\n\t"                             \
  "add %[lo], %[r0]\n\t" /* cannot carry: after a wrap the value is small */

// h := f g: schoolbook rows, row i adding f * g_i with the low words on the carry flag
// (ADCX) and the high words on the overflow flag (ADOX).
LORIMAND_KERNEL inline void FeMul(TFe4& h, const TFe4& fIn, const TFe4& gIn) {
  LORIMAND_FE4_INPUT(f, fIn);
  LORIMAND_FE4_INPUT(g, gIn);
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, lo, hi, rdx;
  __asm__(
      "mov %[g0], %%rdx\n\t"
      "mulx %[f0], %[r0], %[r1]\n\t"
      "mulx %[f1], %[lo], %[r2]\n\t"
      "add %[lo], %[r1]\n\t"
      "mulx %[f2], %[lo], %[r3]\n\t"
      "adc %[lo], %[r2]\n\t"
      "mulx %[f3], %[lo], %[r4]\n\t"
      "adc %[lo], %[r3]\n\t"
      "adc $0, %[r4]\n\t"

      "mov %[g1], %%rdx\n\t"
      "xor %k[lo], %k[lo]\n\t"
      "mulx %[f0], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r1]\n\t"
      "adox %[hi], %[r2]\n\t"
      "mulx %[f1], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r2]\n\t"
      "adox %[hi], %[r3]\n\t"
      "mulx %[f2], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r3]\n\t"
      "adox %[hi], %[r4]\n\t"
      "mulx %[f3], %[lo], %[r5]\n\t"
      "adcx %[lo], %[r4]\n\t"
      "mov $0, %k[lo]\n\t"
      "adox %[lo], %[r5]\n\t"
      "adcx %[lo], %[r5]\n\t"

      "mov %[g2], %%rdx\n\t"
      "xor %k[lo], %k[lo]\n\t"
      "mulx %[f0], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r2]\n\t"
      "adox %[hi], %[r3]\n\t"
      "mulx %[f1], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r3]\n\t"
      "adox %[hi], %[r4]\n\t"
      "mulx %[f2], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r4]\n\t"
      "adox %[hi], %[r5]\n\t"
      "mulx %[f3], %[lo], %[r6]\n\t"
      "adcx %[lo], %[r5]\n\t"
      "mov $0, %k[lo]\n\t"
      "adox %[lo], %[r6]\n\t"
      "adcx %[lo], %[r6]\n\t"

      "mov %[g3], %%rdx\n\t"
      "xor %k[lo], %k[lo]\n\t"
      "mulx %[f0], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r3]\n\t"
      "adox %[hi], %[r4]\n\t"
      "mulx %[f1], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r4]\n\t"
      "adox %[hi], %[r5]\n\t"
      "mulx %[f2], %[lo], %[hi]\n\t"
      "adcx %[lo], %[r5]\n\t"
      "adox %[hi], %[r6]\n\t"
      "mulx %[f3], %[lo], %[r7]\n\t"
      "adcx %[lo], %[r6]\n\t"
      "mov $0, %k[lo]\n\t"
      "adox %[lo], %[r7]\n\t"
      "adcx %[lo], %[r7]\n\t"

      LORIMAND_FE4_REDUCE
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
        [r6] "=&r"(r6), [r7] "=&r"(r7), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(rdx)
      : [f0] "m"(f.v[0]), [f1] "m"(f.v[1]), [f2] "m"(f.v[2]), [f3] "m"(f.v[3]), [g0] "m"(g.v[0]),
        [g1] "m"(g.v[1]), [g2] "m"(g.v[2]), [g3] "m"(g.v[3])
      : "cc");
  h.v[0] = r0;
  h.v[1] = r1;
  h.v[2] = r2;
  h.v[3] = r3;
}

// h := f^2: the six cross products once, doubled, then the four squares on the
// diagonal.
LORIMAND_KERNEL inline void FeSq(TFe4& h, const TFe4& fIn) {
  LORIMAND_FE4_INPUT(f, fIn);
  uint64_t r0, r1, r2, r3, r4, r5, r6, r7, lo, hi, rdx;
  __asm__(
      "mov %[f0], %%rdx\n\t"
      "mulx %[f1], %[r1], %[r2]\n\t"
      "mulx %[f2], %[lo], %[r3]\n\t"
      "add %[lo], %[r2]\n\t"
      "mulx %[f3], %[lo], %[r4]\n\t"
      "adc %[lo], %[r3]\n\t"
      "mov %[f1], %%rdx\n\t"
      "mulx %[f3], %[lo], %[r5]\n\t"
      "adc %[lo], %[r4]\n\t"
      "mov %[f2], %%rdx\n\t"
      "mulx %[f3], %[lo], %[r6]\n\t"
      "adc %[lo], %[r5]\n\t"
      "adc $0, %[r6]\n\t"
      "mov %[f1], %%rdx\n\t"
      "mulx %[f2], %[lo], %[hi]\n\t"
      "add %[lo], %[r3]\n\t"
      "adc %[hi], %[r4]\n\t"
      "adc $0, %[r5]\n\t"
      "adc $0, %[r6]\n\t"  // the cross sum is below 2^448: no carry out
      "mov $0, %k[r7]\n\t"
      "add %[r1], %[r1]\n\t"
      "adc %[r2], %[r2]\n\t"
      "adc %[r3], %[r3]\n\t"
      "adc %[r4], %[r4]\n\t"
      "adc %[r5], %[r5]\n\t"
      "adc %[r6], %[r6]\n\t"
      "adc $0, %[r7]\n\t"
      "mov %[f0], %%rdx\n\t"
      "mulx %%rdx, %[r0], %[hi]\n\t"
      "add %[hi], %[r1]\n\t"
      "mov %[f1], %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adc %[lo], %[r2]\n\t"
      "adc %[hi], %[r3]\n\t"
      "mov %[f2], %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adc %[lo], %[r4]\n\t"
      "adc %[hi], %[r5]\n\t"
      "mov %[f3], %%rdx\n\t"
      "mulx %%rdx, %[lo], %[hi]\n\t"
      "adc %[lo], %[r6]\n\t"
      "adc %[hi], %[r7]\n\t"

      LORIMAND_FE4_REDUCE
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [r5] "=&r"(r5),
        [r6] "=&r"(r6), [r7] "=&r"(r7), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(rdx)
      : [f0] "m"(f.v[0]), [f1] "m"(f.v[1]), [f2] "m"(f.v[2]), [f3] "m"(f.v[3])
      : "cc");
  h.v[0] = r0;
  h.v[1] = r1;
  h.v[2] = r2;
  h.v[3] = r3;
}

// h := 121666 f.
LORIMAND_KERNEL inline void FeMul121666(TFe4& h, const TFe4& fIn) {
  LORIMAND_FE4_INPUT(f, fIn);
  uint64_t r0, r1, r2, r3, r4, lo, rdx;
  __asm__(
      "mov $121666, %%edx\n\t"
      "mulx %[f0], %[r0], %[r1]\n\t"
      "mulx %[f1], %[lo], %[r2]\n\t"
      "add %[lo], %[r1]\n\t"
      "mulx %[f2], %[lo], %[r3]\n\t"
      "adc %[lo], %[r2]\n\t"
      "mulx %[f3], %[lo], %[r4]\n\t"
      "adc %[lo], %[r3]\n\t"
      "adc $0, %[r4]\n\t"
      "imul $38, %[r4], %[r4]\n\t"
      "mov $0, %k[lo]\n\t"
      "add %[r4], %[r0]\n\t"
      "adc %[lo], %[r1]\n\t"
      "adc %[lo], %[r2]\n\t"
      "adc %[lo], %[r3]\n\t"
      "sbb %[lo], %[lo]\n\t"
      "and $38, %[lo]\n\t"
      "add %[lo], %[r0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [r4] "=&r"(r4), [lo] "=&r"(lo),
        "=&d"(rdx)
      : [f0] "m"(f.v[0]), [f1] "m"(f.v[1]), [f2] "m"(f.v[2]), [f3] "m"(f.v[3])
      : "cc");
  h.v[0] = r0;
  h.v[1] = r1;
  h.v[2] = r2;
  h.v[3] = r3;
}

// h := f + g; a carry out of the top word comes back as 38, twice at most.
LORIMAND_KERNEL inline void FeAdd(TFe4& h, const TFe4& fIn, const TFe4& gIn) {
  LORIMAND_FE4_INPUT(f, fIn);
  LORIMAND_FE4_INPUT(g, gIn);
  uint64_t r0, r1, r2, r3, t;
  __asm__(
      "mov %[f0], %[r0]\n\t"
      "add %[g0], %[r0]\n\t"
      "mov %[f1], %[r1]\n\t"
      "adc %[g1], %[r1]\n\t"
      "mov %[f2], %[r2]\n\t"
      "adc %[g2], %[r2]\n\t"
      "mov %[f3], %[r3]\n\t"
      "adc %[g3], %[r3]\n\t"
      "sbb %[t], %[t]\n\t"
      "and $38, %[t]\n\t"
      "add %[t], %[r0]\n\t"
      "adc $0, %[r1]\n\t"
      "adc $0, %[r2]\n\t"
      "adc $0, %[r3]\n\t"
      "sbb %[t], %[t]\n\t"
      "and $38, %[t]\n\t"
      "add %[t], %[r0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t] "=&r"(t)
      : [f0] "m"(f.v[0]), [f1] "m"(f.v[1]), [f2] "m"(f.v[2]), [f3] "m"(f.v[3]), [g0] "m"(g.v[0]),
        [g1] "m"(g.v[1]), [g2] "m"(g.v[2]), [g3] "m"(g.v[3])
      : "cc");
  h.v[0] = r0;
  h.v[1] = r1;
  h.v[2] = r2;
  h.v[3] = r3;
}

// h := f - g; a borrow out of the top word takes 38 more, twice at most.
LORIMAND_KERNEL inline void FeSub(TFe4& h, const TFe4& fIn, const TFe4& gIn) {
  LORIMAND_FE4_INPUT(f, fIn);
  LORIMAND_FE4_INPUT(g, gIn);
  uint64_t r0, r1, r2, r3, t;
  __asm__(
      "mov %[f0], %[r0]\n\t"
      "sub %[g0], %[r0]\n\t"
      "mov %[f1], %[r1]\n\t"
      "sbb %[g1], %[r1]\n\t"
      "mov %[f2], %[r2]\n\t"
      "sbb %[g2], %[r2]\n\t"
      "mov %[f3], %[r3]\n\t"
      "sbb %[g3], %[r3]\n\t"
      "sbb %[t], %[t]\n\t"
      "and $38, %[t]\n\t"
      "sub %[t], %[r0]\n\t"
      "sbb $0, %[r1]\n\t"
      "sbb $0, %[r2]\n\t"
      "sbb $0, %[r3]\n\t"
      "sbb %[t], %[t]\n\t"
      "and $38, %[t]\n\t"
      "sub %[t], %[r0]\n\t"
      : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [t] "=&r"(t)
      : [f0] "m"(f.v[0]), [f1] "m"(f.v[1]), [f2] "m"(f.v[2]), [f3] "m"(f.v[3]), [g0] "m"(g.v[0]),
        [g1] "m"(g.v[1]), [g2] "m"(g.v[2]), [g3] "m"(g.v[3])
      : "cc");
  h.v[0] = r0;
  h.v[1] = r1;
  h.v[2] = r2;
  h.v[3] = r3;
}

inline void FeSubLoose(TFe4& h, const TFe4& f, const TFe4& g) { FeSub(h, f, g); }

inline void FeNeg(TFe4& h, const TFe4& f) {
  TFe4 zero;
  FeZero(zero);
  FeSub(h, zero, f);
}

void FeFromBytes(TFe4& h, const uint8_t s[32]) {
  for (int i = 0; i < 4; ++i) h.v[i] = Load64LE(s + 8 * i);
  h.v[3] &= ~(uint64_t{1} << 63);  // bit 255 dropped
}

// Fully reduced little-endian encoding: bit 255 folded in as 19 (the value is then
// below 2^255 + 19), then p subtracted where the value is at least p, by masks.
void FeToBytes(uint8_t s[32], const TFe4& f) {
  uint64_t t[4];
  u128 c = u128(f.v[0]) + 19 * (f.v[3] >> 63);
  t[0] = static_cast<uint64_t>(c);
  c = u128(f.v[1]) + static_cast<uint64_t>(c >> 64);
  t[1] = static_cast<uint64_t>(c);
  c = u128(f.v[2]) + static_cast<uint64_t>(c >> 64);
  t[2] = static_cast<uint64_t>(c);
  t[3] = (f.v[3] & ~(uint64_t{1} << 63)) + static_cast<uint64_t>(c >> 64);
  // u = t + 19; t >= p exactly when bit 255 of u is set, and then t - p = u - 2^255.
  uint64_t u[4];
  c = u128(t[0]) + 19;
  u[0] = static_cast<uint64_t>(c);
  for (int i = 1; i < 4; ++i) {
    c = u128(t[i]) + static_cast<uint64_t>(c >> 64);
    u[i] = static_cast<uint64_t>(c);
  }
  const uint64_t mask = 0 - (u[3] >> 63);
  u[3] &= ~(uint64_t{1} << 63);
  for (int i = 0; i < 4; ++i) {
    const uint64_t w = (t[i] & ~mask) | (u[i] & mask);
    for (int b = 0; b < 8; ++b) s[8 * i + b] = static_cast<uint8_t>(w >> (8 * b));
  }
}

LORIMAND_KERNEL inline void FeCSwap(TFe4& f, TFe4& g, uint32_t b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 4; ++i) {
    const uint64_t x = (f.v[i] ^ g.v[i]) & mask;
    f.v[i] ^= x;
    g.v[i] ^= x;
  }
}

LORIMAND_KERNEL inline void FeCMov(TFe4& f, const TFe4& g, uint32_t b) {
  const uint64_t mask = 0 - static_cast<uint64_t>(b);
  for (int i = 0; i < 4; ++i) f.v[i] ^= (f.v[i] ^ g.v[i]) & mask;
}
#endif

// ---------------------------------------------------------------------------
// Either representation

template <class Fe>
void FeOne(Fe& h) {
  FeSmall(h, 1);
}

template <class Fe>
void FeSqN(Fe& out, const Fe& f, int n) {
  FeSq(out, f);
  for (int i = 1; i < n; ++i) FeSq(out, out);
}

// z^(2^250 - 1) and z^11, shared by the inversion and the square-root power.
template <class Fe>
void FePow2250(Fe& t1, Fe& z11, const Fe& z) {
  Fe t0, t2, t3;
  FeSq(t0, z);         // 2
  FeSqN(t1, t0, 2);    // 8
  FeMul(t1, z, t1);    // 9
  FeMul(z11, t0, t1);  // 11
  FeSq(t2, z11);       // 22
  FeMul(t1, t1, t2);   // 2^5 - 1
  FeSqN(t2, t1, 5);
  FeMul(t1, t2, t1);  // 2^10 - 1
  FeSqN(t2, t1, 10);
  FeMul(t2, t2, t1);  // 2^20 - 1
  FeSqN(t3, t2, 20);
  FeMul(t2, t3, t2);  // 2^40 - 1
  FeSqN(t2, t2, 10);
  FeMul(t1, t2, t1);  // 2^50 - 1
  FeSqN(t2, t1, 50);
  FeMul(t2, t2, t1);  // 2^100 - 1
  FeSqN(t3, t2, 100);
  FeMul(t2, t3, t2);  // 2^200 - 1
  FeSqN(t2, t2, 50);
  FeMul(t1, t2, t1);  // 2^250 - 1
}

// f^e for a public exponent given as 32 little-endian bytes.
template <class Fe>
void FePow(Fe& out, const Fe& f, const uint8_t e[32]) {
  Fe r;
  FeOne(r);
  for (int bit = 254; bit >= 0; --bit) {
    FeSq(r, r);
    if ((e[bit / 8] >> (bit % 8)) & 1) FeMul(r, r, f);
  }
  out = r;
}

// f^(p - 2) = f^(2^255 - 21) by a fixed chain of squarings and multiplications.
template <class Fe>
void FeInvert(Fe& out, const Fe& f) {
  Fe t1, z11;
  FePow2250(t1, z11, f);
  FeSqN(t1, t1, 5);  // 2^255 - 32
  FeMul(out, t1, z11);
}

// f^((p - 5) / 8) = f^(2^252 - 3).
template <class Fe>
void FePow22523(Fe& out, const Fe& f) {
  Fe t1, z11;
  FePow2250(t1, z11, f);
  FeSqN(t1, t1, 2);  // 2^252 - 4
  FeMul(out, t1, f);
}

template <class Fe>
bool FeIsNegative(const Fe& f) {
  uint8_t s[32];
  FeToBytes(s, f);
  return (s[0] & 1) != 0;
}

template <class Fe>
bool FeIsNonZero(const Fe& f) {
  uint8_t s[32];
  FeToBytes(s, f);
  uint8_t x = 0;
  for (uint8_t b : s) x |= b;
  return x != 0;
}

void Wipe(void* p, size_t n) {
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) q[i] = 0;
}

// RFC 7748, section 5: the ladder over bits 254 .. 0 of the clamped scalar with
// swaps by mask, z2 := E (BB + 121666 E) (the same values as AA + a24 E).
template <class Fe>
std::array<uint8_t, 32> Ladder(const std::array<uint8_t, 32>& scalar, const std::array<uint8_t, 32>& u) {
  uint8_t k[32];
  std::memcpy(k, scalar.data(), 32);
  k[0] &= 0xF8;
  k[31] &= 0x7F;
  k[31] |= 0x40;
  Fe x1, x2, z2, x3, z3, a, aa, b, bb, e, c, d, da, cb, t;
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
    // Every difference feeds only a product: none needs its carries.
    FeAdd(a, x2, z2);
    FeSq(aa, a);
    FeSubLoose(b, x2, z2);
    FeSq(bb, b);
    FeSubLoose(e, aa, bb);
    FeAdd(c, x3, z3);
    FeSubLoose(d, x3, z3);
    FeMul(da, d, a);
    FeMul(cb, c, b);
    FeAdd(t, da, cb);
    FeSq(x3, t);
    FeSubLoose(t, da, cb);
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

}  // namespace

// ---------------------------------------------------------------------------
// Ed25519 (RFC 8032): the twisted Edwards curve -x^2 + y^2 = 1 + d x^2 y^2 in
// extended coordinates (X : Y : Z : T), x = X/Z, y = Y/Z, x y = T/Z.

namespace {

template <class Fe>
struct TGe {
  Fe X, Y, Z, T;
};

// An affine point (x, y) kept as (y + x, y - x, 2 d x y): the form an addition takes
// straight into its products.
template <class Fe>
struct TGePrecomp {
  Fe YPlusX, YMinusX, XY2D;
};

template <class Fe>
struct TEdConstants {
  Fe d, d2, sqrtm1;
  TGePrecomp<Fe> table[32][8];  // (j + 1) * 256^i * B
  TGe<Fe> odd[8];               // B, 3B, ..., 15B
};

template <class Fe>
void GeIdentity(TGe<Fe>& h) {
  FeZero(h.X);
  FeOne(h.Y);
  FeOne(h.Z);
  FeZero(h.T);
}

// The common end of both additions below, from A = (Y1-X1)(Y2-X2), B = (Y1+X1)(Y2+X2),
// C = 2d T1 T2 and D = 2 Z1 Z2.
template <class Fe>
void GeAddFinish(TGe<Fe>& r, const Fe& a, const Fe& b, const Fe& c, const Fe& d) {
  Fe e, f, g, h;
  FeSub(e, b, a);
  FeSub(f, d, c);
  FeAdd(g, d, c);
  FeAdd(h, b, a);
  FeMul(r.X, e, f);
  FeMul(r.Y, g, h);
  FeMul(r.T, e, h);
  FeMul(r.Z, f, g);
}

// Complete addition for a = -1 (Hisil, Wong, Carter, Dawson 2008, "add-2008-hwcd-3").
template <class Fe>
void GeAdd(TGe<Fe>& r, const TGe<Fe>& p, const TGe<Fe>& q, const Fe& d2) {
  Fe a, b, c, d, t;
  FeSub(a, p.Y, p.X);
  FeSub(t, q.Y, q.X);
  FeMul(a, a, t);
  FeAdd(b, p.Y, p.X);
  FeAdd(t, q.Y, q.X);
  FeMul(b, b, t);
  FeMul(c, p.T, q.T);
  FeMul(c, c, d2);
  FeMul(d, p.Z, q.Z);
  FeAdd(d, d, d);
  GeAddFinish(r, a, b, c, d);
}

// The same addition with q affine and precomputed: Z2 = 1 and 2 d T2 made once, two
// products fewer.
template <class Fe>
void GeAddPrecomp(TGe<Fe>& r, const TGe<Fe>& p, const TGePrecomp<Fe>& q) {
  Fe a, b, c, d, t;
  FeSub(t, p.Y, p.X);
  FeMul(a, t, q.YMinusX);
  FeAdd(t, p.Y, p.X);
  FeMul(b, t, q.YPlusX);
  FeMul(c, p.T, q.XY2D);
  FeAdd(d, p.Z, p.Z);
  GeAddFinish(r, a, b, c, d);
}

// Doubling for a = -1 ("dbl-2008-hwcd").
template <class Fe>
void GeDouble(TGe<Fe>& r, const TGe<Fe>& p) {
  Fe a, b, c, d, e, f, g, h, t;
  FeSq(a, p.X);
  FeSq(b, p.Y);
  FeSq(c, p.Z);
  FeAdd(c, c, c);
  FeNeg(d, a);
  FeAdd(t, p.X, p.Y);
  FeSq(e, t);
  FeSub(e, e, a);
  FeSub(e, e, b);
  FeNorm(e);
  FeAdd(g, d, b);
  FeSub(f, g, c);
  FeNorm(f);
  FeSub(h, d, b);
  FeMul(r.X, e, f);
  FeMul(r.Y, g, h);
  FeMul(r.T, e, h);
  FeMul(r.Z, f, g);
}

template <class Fe>
void GeNeg(TGe<Fe>& r, const TGe<Fe>& p) {
  FeNeg(r.X, p.X);
  r.Y = p.Y;
  r.Z = p.Z;
  FeNeg(r.T, p.T);
}

template <class Fe>
void GeToAffine(TGe<Fe>& p) {
  Fe zi;
  FeInvert(zi, p.Z);
  FeMul(p.X, p.X, zi);
  FeMul(p.Y, p.Y, zi);
  FeMul(p.T, p.X, p.Y);
  FeOne(p.Z);
}

template <class Fe>
void GeEncode(uint8_t s[32], const TGe<Fe>& p) {
  Fe zi, x, y;
  FeInvert(zi, p.Z);
  FeMul(x, p.X, zi);
  FeMul(y, p.Y, zi);
  FeToBytes(s, y);
  s[31] ^= static_cast<uint8_t>(FeIsNegative(x) ? 0x80 : 0);
}

// Decodes an encoded point to its negation; false when it is not a point.
template <class Fe>
bool GeDecodeNegated(TGe<Fe>& r, const uint8_t s[32], const Fe& dc, const Fe& sqrtm1) {
  Fe u, v, v3, vxx, check, t;
  FeFromBytes(r.Y, s);
  FeOne(r.Z);
  FeSq(u, r.Y);
  FeMul(v, u, dc);
  FeSub(u, u, r.Z);  // u = y^2 - 1
  FeAdd(v, v, r.Z);  // v = d y^2 + 1
  FeNorm(u);
  FeNorm(v);
  FeSq(v3, v);
  FeMul(v3, v3, v);  // v^3
  FeSq(t, v3);
  FeMul(t, t, v);
  FeMul(t, t, u);  // u v^7
  FePow22523(t, t);
  FeMul(t, t, v3);
  FeMul(r.X, t, u);  // x = u v^3 (u v^7)^((p-5)/8)
  FeSq(vxx, r.X);
  FeMul(vxx, vxx, v);
  FeSub(check, vxx, u);
  if (FeIsNonZero(check)) {
    FeAdd(check, vxx, u);
    if (FeIsNonZero(check)) return false;
    FeMul(r.X, r.X, sqrtm1);
  }
  if (FeIsNegative(r.X) == ((s[31] >> 7) != 0)) FeNeg(r.X, r.X);
  FeMul(r.T, r.X, r.Y);
  return true;
}

template <class Fe>
const TEdConstants<Fe>& EdConstants() {
  static const TEdConstants<Fe>* constants = [] {
    auto* k = new TEdConstants<Fe>();
    Fe num, den;
    FeSmall(num, 121665);
    FeNeg(num, num);
    FeSmall(den, 121666);
    FeInvert(den, den);
    FeMul(k->d, num, den);
    FeAdd(k->d2, k->d, k->d);
    FeNorm(k->d2);
    Fe two;
    FeSmall(two, 2);
    uint8_t e[32];  // (p - 1) / 4 = 2^253 - 5
    std::memset(e, 0xFF, sizeof(e));
    e[0] = 0xFB;
    e[31] = 0x1F;
    FePow(k->sqrtm1, two, e);
    // The base point: y = 4/5, x even.
    uint8_t enc[32];
    std::memset(enc, 0x66, sizeof(enc));
    enc[0] = 0x58;
    TGe<Fe> nb, base;
    GeDecodeNegated(nb, enc, k->d, k->sqrtm1);
    GeNeg(base, nb);
    TGe<Fe> pi = base;  // 256^i B
    for (int i = 0; i < 32; ++i) {
      TGe<Fe> acc = pi;
      for (int j = 0; j < 8; ++j) {
        if (j > 0) GeAdd(acc, acc, pi, k->d2);
        TGe<Fe> a = acc;
        GeToAffine(a);
        TGePrecomp<Fe>& e = k->table[i][j];
        FeAdd(e.YPlusX, a.Y, a.X);
        FeNorm(e.YPlusX);
        FeSub(e.YMinusX, a.Y, a.X);
        FeNorm(e.YMinusX);
        FeMul(e.XY2D, a.T, k->d2);
      }
      for (int s2 = 0; s2 < 8; ++s2) GeDouble(pi, pi);
    }
    TGe<Fe> b2;
    GeDouble(b2, base);
    k->odd[0] = base;
    for (int i = 1; i < 8; ++i) GeAdd(k->odd[i], k->odd[i - 1], b2, k->d2);
    return k;
  }();
  return *constants;
}

uint32_t CtEqual(int32_t a, int32_t b) { return static_cast<uint32_t>((static_cast<uint32_t>(a ^ b) - 1u) >> 31); }

// Constant-time choice of b * 256^pos * B for b in -8 .. 8.
// The negation -(x, y) = (-x, y) swaps y + x with y - x and negates 2 d x y; the
// identity is (1, 1, 0).
template <class Fe>
void GeSelect(TGePrecomp<Fe>& t, int pos, int32_t b) {
  const TEdConstants<Fe>& k = EdConstants<Fe>();
  const uint32_t negative = static_cast<uint32_t>(b) >> 31;
  const int32_t babs = b - ((-static_cast<int32_t>(negative) & b) * 2);
  FeOne(t.YPlusX);
  FeOne(t.YMinusX);
  FeZero(t.XY2D);
  for (int j = 0; j < 8; ++j) {
    const uint32_t m = CtEqual(babs, j + 1);
    FeCMov(t.YPlusX, k.table[pos][j].YPlusX, m);
    FeCMov(t.YMinusX, k.table[pos][j].YMinusX, m);
    FeCMov(t.XY2D, k.table[pos][j].XY2D, m);
  }
  FeCSwap(t.YPlusX, t.YMinusX, negative);
  Fe n;
  FeNeg(n, t.XY2D);
  FeCMov(t.XY2D, n, negative);
}

// a * B for a 32-byte little-endian scalar with a[31] <= 127, in constant time.
template <class Fe>
void GeScalarMultBase(TGe<Fe>& h, const uint8_t a[32]) {
  int32_t e[64];
  for (int i = 0; i < 32; ++i) {
    e[2 * i] = a[i] & 15;
    e[2 * i + 1] = (a[i] >> 4) & 15;
  }
  int32_t carry = 0;
  for (int i = 0; i < 63; ++i) {
    e[i] += carry;
    carry = (e[i] + 8) >> 4;
    e[i] -= carry * 16;
  }
  e[63] += carry;
  TGePrecomp<Fe> t;
  GeIdentity(h);
  for (int i = 1; i < 64; i += 2) {
    GeSelect(t, i / 2, e[i]);
    GeAddPrecomp(h, h, t);
  }
  for (int i = 0; i < 4; ++i) GeDouble(h, h);
  for (int i = 0; i < 64; i += 2) {
    GeSelect(t, i / 2, e[i]);
    GeAddPrecomp(h, h, t);
  }
  Wipe(e, sizeof(e));
  Wipe(&t, sizeof(t));
}

// X25519 of the base point u = 9, which is the Edwards base point B under the map of
// RFC 7748, section 4.1: the clamped scalar times B from the fixed-base table, then
// u = (1 + y) / (1 - y) = (Z + Y) / (Z - Y). The same value as the ladder, in a quarter
// of its work; constant time as GeScalarMultBase is.
template <class Fe>
std::array<uint8_t, 32> LadderBase(const std::array<uint8_t, 32>& scalar) {
  uint8_t k[32];
  std::memcpy(k, scalar.data(), 32);
  k[0] &= 0xF8;
  k[31] &= 0x7F;
  k[31] |= 0x40;
  TGe<Fe> h;
  GeScalarMultBase(h, k);
  Fe num, den;
  FeAdd(num, h.Z, h.Y);
  FeSub(den, h.Z, h.Y);
  FeInvert(den, den);
  FeMul(num, num, den);
  std::array<uint8_t, 32> out{};
  FeToBytes(out.data(), num);
  Wipe(k, sizeof(k));
  Wipe(&h, sizeof(h));
  return out;
}

// Signed sliding-window digits (odd, |d| <= 15) of a 256-bit scalar; public data only.
void Slide(int8_t r[256], const uint8_t a[32]) {
  for (int i = 0; i < 256; ++i) r[i] = static_cast<int8_t>(1 & (a[i >> 3] >> (i & 7)));
  for (int i = 0; i < 256; ++i) {
    if (!r[i]) continue;
    for (int b = 1; b <= 6 && i + b < 256; ++b) {
      if (!r[i + b]) continue;
      const int add = r[i + b] * (1 << b);
      if (r[i] + add <= 15) {
        r[i] = static_cast<int8_t>(r[i] + add);
        r[i + b] = 0;
      } else if (r[i] - add >= -15) {
        r[i] = static_cast<int8_t>(r[i] - add);
        for (int k = i + b; k < 256; ++k) {
          if (!r[k]) {
            r[k] = 1;
            break;
          }
          r[k] = 0;
        }
      } else {
        break;
      }
    }
  }
}

// a * P + b * B, variable time (verification only).
template <class Fe>
void GeDoubleScalarMult(TGe<Fe>& r, const uint8_t a[32], const TGe<Fe>& p, const uint8_t b[32]) {
  const TEdConstants<Fe>& k = EdConstants<Fe>();
  int8_t as[256], bs[256];
  Slide(as, a);
  Slide(bs, b);
  TGe<Fe> pi[8], p2;
  pi[0] = p;
  GeDouble(p2, p);
  for (int i = 1; i < 8; ++i) GeAdd(pi[i], pi[i - 1], p2, k.d2);
  GeIdentity(r);
  int i = 255;
  while (i >= 0 && !as[i] && !bs[i]) --i;
  TGe<Fe> t;
  for (; i >= 0; --i) {
    GeDouble(r, r);
    if (as[i] > 0) GeAdd(r, r, pi[as[i] / 2], k.d2);
    if (as[i] < 0) {
      GeNeg(t, pi[-as[i] / 2]);
      GeAdd(r, r, t, k.d2);
    }
    if (bs[i] > 0) GeAdd(r, r, k.odd[bs[i] / 2], k.d2);
    if (bs[i] < 0) {
      GeNeg(t, k.odd[-bs[i] / 2]);
      GeAdd(r, r, t, k.d2);
    }
  }
}

const TBigInteger& GroupOrder() {
  static const TBigInteger* l =
      new TBigInteger(TBigInteger::CreateFromString("1000000000000000000000000000000014DEF9DEA2F79CD65812631A5CF5D3ED", 16));
  return *l;
}

TBigInteger ScalarFromLE(std::span<const uint8_t> le) {
  std::vector<uint8_t> be(le.rbegin(), le.rend());
  TBigInteger v = TBigInteger::CreateFromBytes(be);
  SecureZero(be);
  return v;
}

void ScalarToLE(uint8_t out[32], const TBigInteger& v) {
  std::vector<uint8_t> be = v.GetBytesPadded(32);
  for (int i = 0; i < 32; ++i) out[i] = be[static_cast<size_t>(31 - i)];
  SecureZero(be);
}

std::vector<uint8_t> Sha512(std::initializer_list<std::span<const uint8_t>> parts) {
  THash_SHA2_512 h;
  for (auto p : parts) h.Update(p);
  return h.Final();
}

void ExpandSeed(const std::array<uint8_t, 32>& seed, uint8_t a[32], std::vector<uint8_t>& h) {
  h = Sha512({seed});
  std::memcpy(a, h.data(), 32);
  a[0] &= 0xF8;
  a[31] &= 0x3F;
  a[31] |= 0x40;
}

uint32_t CtCompare32(const uint8_t* x, const uint8_t* y) {
  uint8_t d = 0;
  for (int i = 0; i < 32; ++i) d |= static_cast<uint8_t>(x[i] ^ y[i]);
  return static_cast<uint32_t>((static_cast<uint32_t>(d) - 1u) >> 8) & 1u;  // 1 when equal
}

template <class Fe>
std::array<uint8_t, 32> EdPublicKey(const std::array<uint8_t, 32>& seed) {
  uint8_t a[32];
  std::vector<uint8_t> h;
  ExpandSeed(seed, a, h);
  TGe<Fe> p;
  GeScalarMultBase(p, a);
  std::array<uint8_t, 32> out;
  GeEncode(out.data(), p);
  Wipe(a, sizeof(a));
  SecureZero(h);
  return out;
}

template <class Fe>
std::array<uint8_t, 64> EdSign(std::span<const uint8_t> message, const std::array<uint8_t, 32>& seed,
                               const std::array<uint8_t, 32>& publicKey) {
  uint8_t a[32];
  std::vector<uint8_t> h;
  ExpandSeed(seed, a, h);
  std::vector<uint8_t> rh = Sha512({std::span<const uint8_t>(h).subspan(32, 32), message});
  TBigInteger r = ScalarFromLE(rh).Modulo(GroupOrder());
  uint8_t rb[32];
  ScalarToLE(rb, r);
  TGe<Fe> rp;
  GeScalarMultBase(rp, rb);
  std::array<uint8_t, 64> sig{};
  GeEncode(sig.data(), rp);
  std::vector<uint8_t> kh = Sha512({std::span<const uint8_t>(sig.data(), 32), publicKey, message});
  TBigInteger k = ScalarFromLE(kh).Modulo(GroupOrder());
  TBigInteger s = r.Add(k.Multiply(ScalarFromLE(std::span<const uint8_t>(a, 32)))).Modulo(GroupOrder());
  ScalarToLE(sig.data() + 32, s);
  Wipe(a, sizeof(a));
  Wipe(rb, sizeof(rb));
  SecureZero(h);
  SecureZero(rh);
  return sig;
}

template <class Fe>
bool EdVerify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
              const std::array<uint8_t, 32>& publicKey) {
  if (signature.size() != 64 || (signature[63] & 0xE0) != 0) return false;
  // S must be below the group order (RFC 8032, 5.1.7); a larger S would make the
  // signature malleable.
  if (!ScalarFromLE(signature.subspan(32, 32)).LessThan(GroupOrder())) return false;
  const TEdConstants<Fe>& k = EdConstants<Fe>();
  TGe<Fe> negA;
  if (!GeDecodeNegated(negA, publicKey.data(), k.d, k.sqrtm1)) return false;
  std::vector<uint8_t> kh = Sha512({signature.subspan(0, 32), publicKey, message});
  uint8_t kb[32];
  ScalarToLE(kb, ScalarFromLE(kh).Modulo(GroupOrder()));
  TGe<Fe> r;
  GeDoubleScalarMult(r, kb, negA, signature.data() + 32);
  uint8_t enc[32];
  GeEncode(enc, r);
  return CtCompare32(enc, signature.data()) == 1;
}
#if defined(LORIMAND_FE_RADIX51) && defined(__x86_64__) && defined(__GNUC__)
#define LORIMAND_X25519_BMI2 1
// The radix-2^51 ladder with every field operation inlined and compiled for BMI2, where
// the processor has it: MULX forms the 128-bit products into any registers, which saves
// the moves around MUL's fixed ones.
__attribute__((target("bmi2"), flatten)) std::array<uint8_t, 32> LadderBmi2(const std::array<uint8_t, 32>& scalar,
                                                                           const std::array<uint8_t, 32>& u) {
  return Ladder<TFe64>(scalar, u);
}
#endif
#if defined(LORIMAND_FE_RADIX64)
// The four-word ladder and fixed-base multiplication with every field operation
// inlined.
__attribute__((flatten)) std::array<uint8_t, 32> LadderAdx(const std::array<uint8_t, 32>& scalar,
                                                           const std::array<uint8_t, 32>& u) {
  return Ladder<TFe4>(scalar, u);
}
__attribute__((flatten)) std::array<uint8_t, 32> LadderBaseAdx(const std::array<uint8_t, 32>& scalar) {
  return LadderBase<TFe4>(scalar);
}
#endif

}  // namespace

// ---------------------------------------------------------------------------
// The entry points, on the representation chosen.

namespace curve25519 {

std::vector<TLimbs> AvailableLimbs() {
  std::vector<TLimbs> all = {TLimbs::Radix25};
#if defined(LORIMAND_FE_RADIX51)
  all.push_back(TLimbs::Radix51);
#endif
#if defined(LORIMAND_FE_RADIX64)
  if (CpuFeatures().BMI2 && CpuFeatures().ADX) all.push_back(TLimbs::Radix64);
#endif
  return all;
}

TLimbs DefaultLimbs() {
#if defined(LORIMAND_FE_RADIX64)
  if (UseMulxAdx()) return TLimbs::Radix64;
#endif
#if defined(LORIMAND_FE_RADIX51)
  return TLimbs::Radix51;
#else
  return TLimbs::Radix25;
#endif
}

namespace {

// The representation that runs for the one asked for: the four words only where the
// processor has their instructions and the portable paths are not forced (else the
// portable default), a representation this build lacks as Radix25.
TLimbs RunnableLimbs(TLimbs limbs) {
  if (limbs == TLimbs::Radix64) {
#if defined(LORIMAND_FE_RADIX64)
    if (UseMulxAdx()) return TLimbs::Radix64;
#endif
#if defined(LORIMAND_FE_RADIX51)
    return TLimbs::Radix51;
#else
    return TLimbs::Radix25;
#endif
  }
  return limbs;
}

// Calls f with a value of the field type of the representation named.
template <class F>
auto OnLimbs(TLimbs limbs, F&& f) {
  limbs = RunnableLimbs(limbs);
#if defined(LORIMAND_FE_RADIX64)
  if (limbs == TLimbs::Radix64) return f(TFe4{});
#endif
#if defined(LORIMAND_FE_RADIX51)
  if (limbs == TLimbs::Radix51) return f(TFe64{});
#endif
  return f(TFe32{});
}

}  // namespace

std::array<uint8_t, 32> X25519(TLimbs limbs, const std::array<uint8_t, 32>& scalar, const std::array<uint8_t, 32>& u) {
  limbs = RunnableLimbs(limbs);
#if defined(LORIMAND_FE_RADIX64)
  if (limbs == TLimbs::Radix64) return LadderAdx(scalar, u);
#endif
#if defined(LORIMAND_X25519_BMI2)
  if (limbs == TLimbs::Radix51 && UseBmi2()) return LadderBmi2(scalar, u);
#endif
  return OnLimbs(limbs, [&](auto fe) { return Ladder<decltype(fe)>(scalar, u); });
}

std::array<uint8_t, 32> X25519Base(TLimbs limbs, const std::array<uint8_t, 32>& scalar) {
#if defined(LORIMAND_FE_RADIX64)
  if (RunnableLimbs(limbs) == TLimbs::Radix64) return LadderBaseAdx(scalar);
#endif
  return OnLimbs(limbs, [&](auto fe) { return LadderBase<decltype(fe)>(scalar); });
}

std::array<uint8_t, 32> Ed25519PublicKey(TLimbs limbs, const std::array<uint8_t, 32>& seed) {
  return OnLimbs(limbs, [&](auto fe) { return EdPublicKey<decltype(fe)>(seed); });
}

std::array<uint8_t, 64> Ed25519Sign(TLimbs limbs, std::span<const uint8_t> message, const std::array<uint8_t, 32>& seed,
                                    const std::array<uint8_t, 32>& publicKey) {
  return OnLimbs(limbs, [&](auto fe) { return EdSign<decltype(fe)>(message, seed, publicKey); });
}

bool Ed25519Verify(TLimbs limbs, std::span<const uint8_t> message, std::span<const uint8_t> signature,
                   const std::array<uint8_t, 32>& publicKey) {
  return OnLimbs(limbs, [&](auto fe) { return EdVerify<decltype(fe)>(message, signature, publicKey); });
}

}  // namespace curve25519

std::array<uint8_t, 32> X25519(const std::array<uint8_t, 32>& scalar, const std::array<uint8_t, 32>& u) {
  return curve25519::X25519(curve25519::DefaultLimbs(), scalar, u);
}

std::array<uint8_t, 32> X25519Base(const std::array<uint8_t, 32>& scalar) {
  return curve25519::X25519Base(curve25519::DefaultLimbs(), scalar);
}

std::array<uint8_t, 32> Ed25519PublicKey(const std::array<uint8_t, 32>& seed) {
  return curve25519::Ed25519PublicKey(curve25519::DefaultLimbs(), seed);
}

std::array<uint8_t, 64> Ed25519Sign(std::span<const uint8_t> message, const std::array<uint8_t, 32>& seed,
                                    const std::array<uint8_t, 32>& publicKey) {
  return curve25519::Ed25519Sign(curve25519::DefaultLimbs(), message, seed, publicKey);
}

bool Ed25519Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                   const std::array<uint8_t, 32>& publicKey) {
  return curve25519::Ed25519Verify(curve25519::DefaultLimbs(), message, signature, publicKey);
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

void TScECCryptographyX25519::GenerateKeyPair(TScECKeyPair& keyPair, const TScRandomSource& source) const {
  const TScRandomSource random = source ? source : DefaultRandomSource();
  if (FKeyMode > 1) throw EScError(sePreHashTypeNotSupported);
  T32BytesField priv;
  random(priv.Data.data(), priv.Data.size());
  auto pub = std::make_unique<TScECPointX25519>();
  if (FKeyMode == 0) {
    pub->Data = X25519Base(priv.Data);
  } else {
    pub->Data = Ed25519PublicKey(priv.Data);
  }
  keyPair.PrivateKey25519 = priv;
  keyPair.PublicPoint = std::move(pub);
}

std::vector<uint8_t> TScECCryptographyX25519::Sign(std::span<const uint8_t> message, const TScECKeyPair& key,
                                                   const TScRandomSource&) const {
  auto* pub = dynamic_cast<const TScECPointX25519*>(key.PublicPoint.get());
  if (!pub) throw EScError(seInvalidInputArgs);
  auto sig = Ed25519Sign(message, key.PrivateKey25519.Data, pub->Data);
  return {sig.begin(), sig.end()};
}

bool TScECCryptographyX25519::Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                                     const TScCustomECPoint& publicPoint) const {
  auto* pub = dynamic_cast<const TScECPointX25519*>(&publicPoint);
  if (!pub) throw EScError(seInvalidInputArgs);
  return Ed25519Verify(message, signature, pub->Data);
}

}  // namespace lorimand

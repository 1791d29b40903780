#include "Crypto/ScPoly1305.h"

#include <cstring>

#include "Crypto/ScByteRoutines.h"
#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScHardwareChaCha.h"
#include "Crypto/ScSecureZero.h"

#if defined(__SIZEOF_INT128__)
#define LORIMAND_POLY_RADIX64 1
#endif

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define LORIMAND_POLY_AVX2 1
#include <immintrin.h>
#endif

namespace lorimand {

namespace {

constexpr uint64_t kMask26 = 0x3FFFFFF;

// ---------------------------------------------------------------------------
// Radix 2^26: h and r in five limbs, 32 x 32 -> 64-bit products.

void Radix26Init(const uint8_t* k, uint64_t r[5]) {
  r[0] = GetUInt32LE(k) & 0x3FFFFFF;
  r[1] = (GetUInt32LE(k + 3) >> 2) & 0x3FFFF03;
  r[2] = (GetUInt32LE(k + 6) >> 4) & 0x3FFC0FF;
  r[3] = (GetUInt32LE(k + 9) >> 6) & 0x3F03FFF;
  r[4] = (GetUInt32LE(k + 12) >> 8) & 0x00FFFFF;
}

// h := h r, carried so that every limb is below 2^26 but limb 1 (below 2^27).
inline void Radix26Mul(uint32_t h[5], const uint32_t r[5]) {
  const uint32_t r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3], r4 = r[4];
  const uint32_t s1 = r1 * 5, s2 = r2 * 5, s3 = r3 * 5, s4 = r4 * 5;
  const uint32_t h0 = h[0], h1 = h[1], h2 = h[2], h3 = h[3], h4 = h[4];
  uint64_t d0 = uint64_t(h0) * r0 + uint64_t(h1) * s4 + uint64_t(h2) * s3 + uint64_t(h3) * s2 + uint64_t(h4) * s1;
  uint64_t d1 = uint64_t(h0) * r1 + uint64_t(h1) * r0 + uint64_t(h2) * s4 + uint64_t(h3) * s3 + uint64_t(h4) * s2;
  uint64_t d2 = uint64_t(h0) * r2 + uint64_t(h1) * r1 + uint64_t(h2) * r0 + uint64_t(h3) * s4 + uint64_t(h4) * s3;
  uint64_t d3 = uint64_t(h0) * r3 + uint64_t(h1) * r2 + uint64_t(h2) * r1 + uint64_t(h3) * r0 + uint64_t(h4) * s4;
  uint64_t d4 = uint64_t(h0) * r4 + uint64_t(h1) * r3 + uint64_t(h2) * r2 + uint64_t(h3) * r1 + uint64_t(h4) * r0;
  uint64_t c = d0 >> 26;
  h[0] = static_cast<uint32_t>(d0) & kMask26;
  d1 += c;
  c = d1 >> 26;
  h[1] = static_cast<uint32_t>(d1) & kMask26;
  d2 += c;
  c = d2 >> 26;
  h[2] = static_cast<uint32_t>(d2) & kMask26;
  d3 += c;
  c = d3 >> 26;
  h[3] = static_cast<uint32_t>(d3) & kMask26;
  d4 += c;
  c = d4 >> 26;
  h[4] = static_cast<uint32_t>(d4) & kMask26;
  h[0] += static_cast<uint32_t>(c) * 5;
  h[1] += h[0] >> 26;
  h[0] &= kMask26;
}

void Radix26Blocks(uint64_t H[5], const uint64_t R[5], const uint8_t* m, size_t Blocks) {
  uint32_t h[5], r[5];
  for (int i = 0; i < 5; ++i) {
    h[i] = static_cast<uint32_t>(H[i]);
    r[i] = static_cast<uint32_t>(R[i]);
  }
  for (; Blocks > 0; --Blocks, m += 16) {
    h[0] += GetUInt32LE(m) & 0x3FFFFFF;
    h[1] += (GetUInt32LE(m + 3) >> 2) & 0x3FFFFFF;
    h[2] += (GetUInt32LE(m + 6) >> 4) & 0x3FFFFFF;
    h[3] += (GetUInt32LE(m + 9) >> 6) & 0x3FFFFFF;
    h[4] += (GetUInt32LE(m + 12) >> 8) | (1u << 24);
    Radix26Mul(h, r);
  }
  for (int i = 0; i < 5; ++i) H[i] = h[i];
}

// h mod 2^130 - 5, fully carried: every limb below 2^26.
void Radix26Reduce(uint32_t h[5]) {
  uint32_t c = h[1] >> 26;
  h[1] &= kMask26;
  for (int i = 2; i < 5; ++i) {
    h[i] += c;
    c = h[i] >> 26;
    h[i] &= kMask26;
  }
  h[0] += c * 5;
  c = h[0] >> 26;
  h[0] &= kMask26;
  h[1] += c;
  // h - p when h >= p, chosen without a branch.
  uint32_t g[5];
  c = 5;
  for (int i = 0; i < 4; ++i) {
    g[i] = h[i] + c;
    c = g[i] >> 26;
    g[i] &= kMask26;
  }
  g[4] = h[4] + c - (1u << 26);
  const uint32_t mask = (g[4] >> 31) - 1;  // all ones when g4 did not go below zero
  for (int i = 0; i < 5; ++i) h[i] = (h[i] & ~mask) | (g[i] & mask);
}

void Radix26Finish(const uint64_t H[5], const uint32_t S[4], uint8_t* Tag) {
  uint32_t h[5];
  for (int i = 0; i < 5; ++i) h[i] = static_cast<uint32_t>(H[i]);
  Radix26Reduce(h);
  const uint32_t w[4] = {h[0] | (h[1] << 26), (h[1] >> 6) | (h[2] << 20), (h[2] >> 12) | (h[3] << 14),
                         (h[3] >> 18) | (h[4] << 8)};
  uint64_t f = 0;
  for (int i = 0; i < 4; ++i) {
    f = uint64_t(w[i]) + S[i] + (f >> 32);
    PutUInt32LE(static_cast<uint32_t>(f), Tag + 4 * i);
  }
  SecureZero(h, sizeof h);
}

#if defined(LORIMAND_POLY_RADIX64)
// ---------------------------------------------------------------------------
// Radix 2^64: h = h0 + h1 2^64 + h2 2^128 with h2 small, r = r0 + r1 2^64. The clamped
// r1 is a multiple of 4, so the parts of the product at 2^128 and above fold back with
// s1 = 5 r1 / 4 (2^130 = 5 modulo p).

using u128 = unsigned __int128;

void Radix64Init(const uint8_t* k, uint64_t r[5]) {
  r[0] = GetUInt64LE(k) & 0x0FFFFFFC0FFFFFFFull;
  r[1] = GetUInt64LE(k + 8) & 0x0FFFFFFC0FFFFFFCull;
}

// h := h r, partly reduced: h2 at most 4.
inline void Radix64Mul(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t r0, uint64_t r1) {
  const uint64_t s1 = r1 + (r1 >> 2);
  const u128 d0 = u128(h0) * r0 + u128(h1) * s1;
  u128 d1 = u128(h0) * r1 + u128(h1) * r0 + u128(h2) * s1;
  const uint64_t d2 = h2 * r0;
  h0 = static_cast<uint64_t>(d0);
  d1 += static_cast<uint64_t>(d0 >> 64);
  h1 = static_cast<uint64_t>(d1);
  h2 = d2 + static_cast<uint64_t>(d1 >> 64);
  // The bits from 2^130 up, times 5, back into the low end.
  const u128 c = u128(h0) + (h2 & ~uint64_t{3}) + (h2 >> 2);
  h2 &= 3;
  h0 = static_cast<uint64_t>(c);
  const u128 c1 = u128(h1) + static_cast<uint64_t>(c >> 64);
  h1 = static_cast<uint64_t>(c1);
  h2 += static_cast<uint64_t>(c1 >> 64);
}

// h := (h + m0 + m1 2^64 + 2^128) r.
inline void Radix64Block(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t r0, uint64_t r1, uint64_t m0,
                         uint64_t m1) {
  const u128 a = u128(h0) + m0;
  const u128 b = u128(h1) + m1 + static_cast<uint64_t>(a >> 64);
  h0 = static_cast<uint64_t>(a);
  h1 = static_cast<uint64_t>(b);
  h2 += static_cast<uint64_t>(b >> 64) + 1;
  Radix64Mul(h0, h1, h2, r0, r1);
}

void Radix64Blocks(uint64_t H[5], const uint64_t R[5], const uint8_t* m, size_t Blocks) {
  uint64_t h0 = H[0], h1 = H[1], h2 = H[2];
  const uint64_t r0 = R[0], r1 = R[1];
  for (; Blocks > 0; --Blocks, m += 16) Radix64Block(h0, h1, h2, r0, r1, GetUInt64LE(m), GetUInt64LE(m + 8));
  H[0] = h0;
  H[1] = h1;
  H[2] = h2;
}

// h mod 2^130 - 5 (h2 then below 4).
void Radix64Reduce(uint64_t& h0, uint64_t& h1, uint64_t& h2) {
  u128 c = u128(h0) + (h2 & ~uint64_t{3}) + (h2 >> 2);
  h2 &= 3;
  h0 = static_cast<uint64_t>(c);
  c = u128(h1) + static_cast<uint64_t>(c >> 64);
  h1 = static_cast<uint64_t>(c);
  h2 += static_cast<uint64_t>(c >> 64);
  // h - p = h + 5 - 2^130 when that does not go below zero, chosen without a branch.
  c = u128(h0) + 5;
  const uint64_t g0 = static_cast<uint64_t>(c);
  c = u128(h1) + static_cast<uint64_t>(c >> 64);
  const uint64_t g1 = static_cast<uint64_t>(c);
  const uint64_t g2 = h2 + static_cast<uint64_t>(c >> 64);
  const uint64_t mask = 0 - (g2 >> 2);
  h0 = (h0 & ~mask) | (g0 & mask);
  h1 = (h1 & ~mask) | (g1 & mask);
  h2 = (h2 & ~mask) | (g2 & 3 & mask);
}

void Radix64Finish(const uint64_t H[5], const uint32_t S[4], uint8_t* Tag) {
  uint64_t h0 = H[0], h1 = H[1], h2 = H[2];
  Radix64Reduce(h0, h1, h2);
  const u128 a = u128(h0) + (uint64_t{S[0]} | (uint64_t{S[1]} << 32));
  h1 += (uint64_t{S[2]} | (uint64_t{S[3]} << 32)) + static_cast<uint64_t>(a >> 64);
  PutUInt64LE(static_cast<uint64_t>(a), Tag);
  PutUInt64LE(h1, Tag + 8);
}

#if defined(LORIMAND_POLY_AVX2)
// The 64-bit words as the 26-bit limbs of the vector path.
void Radix64ToLimbs(const uint64_t* H, uint32_t l[5]) {
  l[0] = static_cast<uint32_t>(H[0] & kMask26);
  l[1] = static_cast<uint32_t>((H[0] >> 26) & kMask26);
  l[2] = static_cast<uint32_t>(((H[0] >> 52) | (H[1] << 12)) & kMask26);
  l[3] = static_cast<uint32_t>((H[1] >> 14) & kMask26);
  l[4] = static_cast<uint32_t>((H[1] >> 40) | (H[2] << 24));
}
#endif  // LORIMAND_POLY_AVX2
#endif

#if defined(LORIMAND_POLY_AVX2)
// ---------------------------------------------------------------------------
// AVX2: four accumulators side by side, lane j of a register holding limb k of the
// accumulator of blocks j, j + 4, j + 8, ... (in 26-bit limbs, one 64-bit lane each, so
// that one VPMULUDQ makes four 26 x 26-bit products). Every group of four blocks but the
// last is h := (h + m) r^4 in each lane; the last multiplies each lane by the power that
// brings its blocks to their places in the sequential sum (r^4 for the first block of
// the group, r for the last), and the sum of the lanes is the result. Four lanes need
// only r^2 .. r^4 made per message (what a short message pays for).

#define LORIMAND_TARGET_AVX2 __attribute__((target("avx2")))

struct TPolyLimbs {
  __m256i v[5];
};

// h := h r (mod 2^130 - 5, partly carried: every limb below 2^27) with s = 5 r.
LORIMAND_TARGET_AVX2 inline void PolyMulAvx2(TPolyLimbs& h, const TPolyLimbs& r, const TPolyLimbs& s) {
  const __m256i h0 = h.v[0], h1 = h.v[1], h2 = h.v[2], h3 = h.v[3], h4 = h.v[4];
  // Each sum as two halves that are then added, so that its chain is short.
  __m256i d0 = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, r.v[0]), _mm256_mul_epu32(h1, s.v[4])),
                                _mm256_add_epi64(_mm256_mul_epu32(h2, s.v[3]), _mm256_mul_epu32(h3, s.v[2])));
  __m256i d1 = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, r.v[1]), _mm256_mul_epu32(h1, r.v[0])),
                                _mm256_add_epi64(_mm256_mul_epu32(h2, s.v[4]), _mm256_mul_epu32(h3, s.v[3])));
  __m256i d2 = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, r.v[2]), _mm256_mul_epu32(h1, r.v[1])),
                                _mm256_add_epi64(_mm256_mul_epu32(h2, r.v[0]), _mm256_mul_epu32(h3, s.v[4])));
  __m256i d3 = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, r.v[3]), _mm256_mul_epu32(h1, r.v[2])),
                                _mm256_add_epi64(_mm256_mul_epu32(h2, r.v[1]), _mm256_mul_epu32(h3, r.v[0])));
  __m256i d4 = _mm256_add_epi64(_mm256_add_epi64(_mm256_mul_epu32(h0, r.v[4]), _mm256_mul_epu32(h1, r.v[3])),
                                _mm256_add_epi64(_mm256_mul_epu32(h2, r.v[2]), _mm256_mul_epu32(h3, r.v[1])));
  d0 = _mm256_add_epi64(d0, _mm256_mul_epu32(h4, s.v[1]));
  d1 = _mm256_add_epi64(d1, _mm256_mul_epu32(h4, s.v[2]));
  d2 = _mm256_add_epi64(d2, _mm256_mul_epu32(h4, s.v[3]));
  d3 = _mm256_add_epi64(d3, _mm256_mul_epu32(h4, s.v[4]));
  d4 = _mm256_add_epi64(d4, _mm256_mul_epu32(h4, r.v[0]));
  // Carries in two interleaved chains (0 -> 1 -> 2 -> 3 and 3 -> 4 -> 0 -> 1, the carry
  // out of limb 4 times 5 into limb 0).
  const __m256i m26 = _mm256_set1_epi64x(0x3FFFFFF);
  __m256i c0 = _mm256_srli_epi64(d0, 26), c3 = _mm256_srli_epi64(d3, 26);
  d0 = _mm256_and_si256(d0, m26), d3 = _mm256_and_si256(d3, m26);
  d1 = _mm256_add_epi64(d1, c0), d4 = _mm256_add_epi64(d4, c3);
  __m256i c1 = _mm256_srli_epi64(d1, 26), c4 = _mm256_srli_epi64(d4, 26);
  d1 = _mm256_and_si256(d1, m26), d4 = _mm256_and_si256(d4, m26);
  d2 = _mm256_add_epi64(d2, c1), d0 = _mm256_add_epi64(d0, _mm256_add_epi64(c4, _mm256_slli_epi64(c4, 2)));
  __m256i c2 = _mm256_srli_epi64(d2, 26);
  c0 = _mm256_srli_epi64(d0, 26);
  d2 = _mm256_and_si256(d2, m26), d0 = _mm256_and_si256(d0, m26);
  d3 = _mm256_add_epi64(d3, c2), d1 = _mm256_add_epi64(d1, c0);
  c3 = _mm256_srli_epi64(d3, 26);
  d3 = _mm256_and_si256(d3, m26);
  d4 = _mm256_add_epi64(d4, c3);
  h.v[0] = d0, h.v[1] = d1, h.v[2] = d2, h.v[3] = d3, h.v[4] = d4;
}

// h += four blocks, each with its 2^128 bit. The 64-bit halves are gathered without
// crossing the 128-bit halves of the registers, so the lanes take blocks 0, 2, 1, 3.
LORIMAND_TARGET_AVX2 inline void PolyAddAvx2(TPolyLimbs& h, const uint8_t* m) {
  const __m256i m26 = _mm256_set1_epi64x(0x3FFFFFF);
  const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m));       // blocks 0 | 1
  const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(m + 32));  // blocks 2 | 3
  const __m256i lo = _mm256_unpacklo_epi64(t0, t1), hi = _mm256_unpackhi_epi64(t0, t1);
  h.v[0] = _mm256_add_epi64(h.v[0], _mm256_and_si256(lo, m26));
  h.v[1] = _mm256_add_epi64(h.v[1], _mm256_and_si256(_mm256_srli_epi64(lo, 26), m26));
  h.v[2] = _mm256_add_epi64(
      h.v[2], _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi64(lo, 52), _mm256_slli_epi64(hi, 12)), m26));
  h.v[3] = _mm256_add_epi64(h.v[3], _mm256_and_si256(_mm256_srli_epi64(hi, 14), m26));
  h.v[4] = _mm256_add_epi64(h.v[4], _mm256_or_si256(_mm256_srli_epi64(hi, 40), _mm256_set1_epi64x(1 << 24)));
}

#if defined(__x86_64__)
// The loop of PolyAddAvx2 and PolyMulAvx2 over Groups groups of four blocks at m, in
// assembly: the compiler keeps too few of the sums in registers. The accumulator
// (ymm5 .. ymm9 between groups) and the table of r^4, 5 r^4 and the two masks pass
// through memory; each group adds its blocks into ymm0 .. ymm4, multiplies back into
// ymm5 .. ymm9 and carries there, as PolyMulAvx2 does.
#define LORIMAND_POLY4_ADD_BLOCKS \
  "vmovdqu (%[m]), %%ymm10\n\t" \
  "vmovdqu 32(%[m]), %%ymm11\n\t" \
  "vpunpcklqdq %%ymm11, %%ymm10, %%ymm14\n\t" \
  "vpunpckhqdq %%ymm11, %%ymm10, %%ymm15\n\t" \
  "vpand %%ymm12, %%ymm14, %%ymm10\n\t" \
  "vpaddq %%ymm10, %%ymm5, %%ymm0\n\t" \
  "vpsrlq $26, %%ymm14, %%ymm10\n\t" \
  "vpand %%ymm12, %%ymm10, %%ymm10\n\t" \
  "vpaddq %%ymm10, %%ymm6, %%ymm1\n\t" \
  "vpsrlq $52, %%ymm14, %%ymm10\n\t" \
  "vpsllq $12, %%ymm15, %%ymm11\n\t" \
  "vpor %%ymm11, %%ymm10, %%ymm10\n\t" \
  "vpand %%ymm12, %%ymm10, %%ymm10\n\t" \
  "vpaddq %%ymm10, %%ymm7, %%ymm2\n\t" \
  "vpsrlq $14, %%ymm15, %%ymm10\n\t" \
  "vpand %%ymm12, %%ymm10, %%ymm10\n\t" \
  "vpaddq %%ymm10, %%ymm8, %%ymm3\n\t" \
  "vpsrlq $40, %%ymm15, %%ymm10\n\t" \
  "vpor %%ymm13, %%ymm10, %%ymm10\n\t" \
  "vpaddq %%ymm10, %%ymm9, %%ymm4\n\t"
// d_k = sum of h_i r_(k-i), with 5 r in place of r where i > k (table: r_k at 32 k,
// 5 r_k at 160 + 32 (k - 1)); d0 and d3 first, where the carries start.
#define LORIMAND_POLY4_MUL(t) \
  "vpmuludq 0(%[" #t "]), %%ymm0, %%ymm5\n\t" \
  "vpmuludq 256(%[" #t "]), %%ymm1, %%ymm10\n\t" "vpaddq %%ymm10, %%ymm5, %%ymm5\n\t" \
  "vpmuludq 224(%[" #t "]), %%ymm2, %%ymm11\n\t" "vpaddq %%ymm11, %%ymm5, %%ymm5\n\t" \
  "vpmuludq 192(%[" #t "]), %%ymm3, %%ymm14\n\t" "vpaddq %%ymm14, %%ymm5, %%ymm5\n\t" \
  "vpmuludq 160(%[" #t "]), %%ymm4, %%ymm15\n\t" "vpaddq %%ymm15, %%ymm5, %%ymm5\n\t" \
  "vpmuludq 96(%[" #t "]), %%ymm0, %%ymm8\n\t" \
  "vpmuludq 64(%[" #t "]), %%ymm1, %%ymm10\n\t" "vpaddq %%ymm10, %%ymm8, %%ymm8\n\t" \
  "vpmuludq 32(%[" #t "]), %%ymm2, %%ymm11\n\t" "vpaddq %%ymm11, %%ymm8, %%ymm8\n\t" \
  "vpmuludq 0(%[" #t "]), %%ymm3, %%ymm14\n\t" "vpaddq %%ymm14, %%ymm8, %%ymm8\n\t" \
  "vpmuludq 256(%[" #t "]), %%ymm4, %%ymm15\n\t" "vpaddq %%ymm15, %%ymm8, %%ymm8\n\t" \
  "vpmuludq 32(%[" #t "]), %%ymm0, %%ymm6\n\t" \
  "vpmuludq 0(%[" #t "]), %%ymm1, %%ymm10\n\t" "vpaddq %%ymm10, %%ymm6, %%ymm6\n\t" \
  "vpmuludq 256(%[" #t "]), %%ymm2, %%ymm11\n\t" "vpaddq %%ymm11, %%ymm6, %%ymm6\n\t" \
  "vpmuludq 224(%[" #t "]), %%ymm3, %%ymm14\n\t" "vpaddq %%ymm14, %%ymm6, %%ymm6\n\t" \
  "vpmuludq 192(%[" #t "]), %%ymm4, %%ymm15\n\t" "vpaddq %%ymm15, %%ymm6, %%ymm6\n\t" \
  "vpmuludq 128(%[" #t "]), %%ymm0, %%ymm9\n\t" \
  "vpmuludq 96(%[" #t "]), %%ymm1, %%ymm10\n\t" "vpaddq %%ymm10, %%ymm9, %%ymm9\n\t" \
  "vpmuludq 64(%[" #t "]), %%ymm2, %%ymm11\n\t" "vpaddq %%ymm11, %%ymm9, %%ymm9\n\t" \
  "vpmuludq 32(%[" #t "]), %%ymm3, %%ymm14\n\t" "vpaddq %%ymm14, %%ymm9, %%ymm9\n\t" \
  "vpmuludq 0(%[" #t "]), %%ymm4, %%ymm15\n\t" "vpaddq %%ymm15, %%ymm9, %%ymm9\n\t" \
  "vpmuludq 64(%[" #t "]), %%ymm0, %%ymm7\n\t" \
  "vpmuludq 32(%[" #t "]), %%ymm1, %%ymm10\n\t" "vpaddq %%ymm10, %%ymm7, %%ymm7\n\t" \
  "vpmuludq 0(%[" #t "]), %%ymm2, %%ymm11\n\t" "vpaddq %%ymm11, %%ymm7, %%ymm7\n\t" \
  "vpmuludq 256(%[" #t "]), %%ymm3, %%ymm14\n\t" "vpaddq %%ymm14, %%ymm7, %%ymm7\n\t" \
  "vpmuludq 224(%[" #t "]), %%ymm4, %%ymm15\n\t" "vpaddq %%ymm15, %%ymm7, %%ymm7\n\t" \
  ""
#define LORIMAND_POLY4_CARRY \
  "vpsrlq $26, %%ymm5, %%ymm10\n\t" \
  "vpsrlq $26, %%ymm8, %%ymm11\n\t" \
  "vpand %%ymm12, %%ymm5, %%ymm5\n\t" \
  "vpand %%ymm12, %%ymm8, %%ymm8\n\t" \
  "vpaddq %%ymm10, %%ymm6, %%ymm6\n\t" \
  "vpaddq %%ymm11, %%ymm9, %%ymm9\n\t" \
  "vpsrlq $26, %%ymm6, %%ymm10\n\t" \
  "vpsrlq $26, %%ymm9, %%ymm11\n\t" \
  "vpand %%ymm12, %%ymm6, %%ymm6\n\t" \
  "vpand %%ymm12, %%ymm9, %%ymm9\n\t" \
  "vpaddq %%ymm10, %%ymm7, %%ymm7\n\t" \
  "vpsllq $2, %%ymm11, %%ymm14\n\t" \
  "vpaddq %%ymm11, %%ymm5, %%ymm5\n\t" \
  "vpaddq %%ymm14, %%ymm5, %%ymm5\n\t" \
  "vpsrlq $26, %%ymm7, %%ymm10\n\t" \
  "vpsrlq $26, %%ymm5, %%ymm11\n\t" \
  "vpand %%ymm12, %%ymm7, %%ymm7\n\t" \
  "vpand %%ymm12, %%ymm5, %%ymm5\n\t" \
  "vpaddq %%ymm10, %%ymm8, %%ymm8\n\t" \
  "vpaddq %%ymm11, %%ymm6, %%ymm6\n\t" \
  "vpsrlq $26, %%ymm8, %%ymm10\n\t" \
  "vpand %%ymm12, %%ymm8, %%ymm8\n\t" \
  "vpaddq %%ymm10, %%ymm9, %%ymm9\n\t"

LORIMAND_TARGET_AVX2 inline void StoreAt(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Blocks (a non-zero multiple of 4) blocks at m into H, as Poly1305BlocksAvx2 below:
// every group but the last times r^4 (the table at t: r^4 at 32 k, 5 r^4 at 160 + 32
// (k - 1), the two masks at 288 and 320), the last times the powers that bring its
// lanes to their places (the same layout at u); the five limbs, each the sum of its
// lanes, to Out. The last products are not carried: a limb of one lane, a sum of five
// products below 2^57, stays below 2^60, four lanes below 2^62, and the carries after
// take that.
void Poly1305RunAsm(const uint8_t* t, const uint8_t* u, const uint32_t* H, const uint8_t* m, size_t Blocks,
                    uint8_t* Out) {
  size_t n = Blocks / 4 - 1;
  __asm__ volatile(
      "vmovd 0(%[h]), %%xmm5\n\t"
      "vmovd 4(%[h]), %%xmm6\n\t"
      "vmovd 8(%[h]), %%xmm7\n\t"
      "vmovd 12(%[h]), %%xmm8\n\t"
      "vmovd 16(%[h]), %%xmm9\n\t"
      "vmovdqu 288(%[t]), %%ymm12\n\t"
      "vmovdqu 320(%[t]), %%ymm13\n\t"
      "testq %[n], %[n]\n\t"
      "jz 2f\n\t"
      "1:\n\t"
      LORIMAND_POLY4_ADD_BLOCKS
      LORIMAND_POLY4_MUL(t)
      LORIMAND_POLY4_CARRY
      "addq $64, %[m]\n\t"
      "decq %[n]\n\t"
      "jnz 1b\n\t"
      "2:\n\t"
      LORIMAND_POLY4_ADD_BLOCKS
      LORIMAND_POLY4_MUL(u)
      "vextracti128 $1, %%ymm5, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm5, %%xmm5\n\t"
      "vpunpckhqdq %%xmm5, %%xmm5, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm5, %%xmm5\n\t"
      "vmovq %%xmm5, 0(%[out])\n\t"
      "vextracti128 $1, %%ymm6, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm6, %%xmm6\n\t"
      "vpunpckhqdq %%xmm6, %%xmm6, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm6, %%xmm6\n\t"
      "vmovq %%xmm6, 8(%[out])\n\t"
      "vextracti128 $1, %%ymm7, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm7, %%xmm7\n\t"
      "vpunpckhqdq %%xmm7, %%xmm7, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm7, %%xmm7\n\t"
      "vmovq %%xmm7, 16(%[out])\n\t"
      "vextracti128 $1, %%ymm8, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm8, %%xmm8\n\t"
      "vpunpckhqdq %%xmm8, %%xmm8, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm8, %%xmm8\n\t"
      "vmovq %%xmm8, 24(%[out])\n\t"
      "vextracti128 $1, %%ymm9, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm9, %%xmm9\n\t"
      "vpunpckhqdq %%xmm9, %%xmm9, %%xmm10\n\t"
      "vpaddq %%xmm10, %%xmm9, %%xmm9\n\t"
      "vmovq %%xmm9, 32(%[out])\n\t"
      : [m] "+r"(m), [n] "+r"(n)
      : [t] "r"(t), [u] "r"(u), [h] "r"(H), [out] "r"(Out)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "xmm14", "xmm15", "cc", "memory");
}
#undef LORIMAND_POLY4_ADD_BLOCKS
#undef LORIMAND_POLY4_MUL
#undef LORIMAND_POLY4_CARRY
#endif

#if defined(__x86_64__)
// Blocks (a non-zero multiple of 4) whole blocks into H (radix 2^64, as on the Radix64
// path), on four lanes of 26-bit limbs. Powers: r^4, r^3, r^2, r in 26-bit limbs, each
// limb below 2^27 (so that a sum of five products of a limb of h + m, below 2^28, and
// five times a limb of a power stays below 2^60).
LORIMAND_TARGET_AVX2 void Poly1305WordsAvx2(const uint32_t (*Powers)[5], uint64_t* H, const uint8_t* m,
                                            size_t Blocks) {
  uint32_t limbs[5];
  Radix64ToLimbs(H, limbs);
  // Unaligned stores only: mingw-w64 keeps the stack to 16 bytes. The tables: r^4 for
  // all groups but the last, then, for its lanes (blocks 0, 2, 1, 3 of the last four),
  // r^4, r^2, r^3 and r; after them the five sums.
  uint64_t table[80];
  uint8_t* const bytes = reinterpret_cast<uint8_t*>(table);
  for (int k = 0; k < 5; ++k) {
    const __m256i r4 = _mm256_set1_epi64x(Powers[0][k]);
    const __m256i last = _mm256_setr_epi64x(Powers[0][k], Powers[2][k], Powers[1][k], Powers[3][k]);
    StoreAt(bytes + 32 * k, r4);
    StoreAt(bytes + 352 + 32 * k, last);
    if (k > 0) {
      StoreAt(bytes + 128 + 32 * k, _mm256_mul_epu32(r4, _mm256_set1_epi64x(5)));
      StoreAt(bytes + 480 + 32 * k, _mm256_mul_epu32(last, _mm256_set1_epi64x(5)));
    }
  }
  StoreAt(bytes + 288, _mm256_set1_epi64x(0x3FFFFFF));
  StoreAt(bytes + 320, _mm256_set1_epi64x(1 << 24));
  uint64_t t[5];
  Poly1305RunAsm(bytes, bytes + 352, limbs, m, Blocks, reinterpret_cast<uint8_t*>(t));
  SecureZero(table, sizeof table);
  SecureZero(limbs, sizeof limbs);
  // Carried (limbs below 2^62, so no carry passes 2^37) and put back into words, in
  // registers.
  uint64_t c = t[0] >> 26;
  const uint64_t l1 = t[1] + c;
  c = l1 >> 26;
  const uint64_t l2 = t[2] + c;
  c = l2 >> 26;
  const uint64_t l3 = t[3] + c;
  c = l3 >> 26;
  const uint64_t l4 = t[4] + c;
  c = l4 >> 26;
  const uint64_t l0 = (t[0] & kMask26) + c * 5;
  SecureZero(t, sizeof t);
  const uint64_t k0 = l0 & kMask26, k1 = (l1 & kMask26) + (l0 >> 26), k2 = l2 & kMask26, k3 = l3 & kMask26,
                 k4 = l4 & kMask26;
  u128 w = u128(k0) + (u128(k1) << 26) + (u128(k2) << 52);
  H[0] = static_cast<uint64_t>(w);
  w = (w >> 64) + (u128(k3) << 14) + (u128(k4) << 40);
  H[1] = static_cast<uint64_t>(w);
  H[2] = static_cast<uint64_t>(w >> 64);
}
#else
// Blocks (a non-zero multiple of 4) whole blocks into H (five 26-bit limbs, each below
// 2^27 on entry and on return). Powers: r^4, r^3, r^2, r in 26-bit limbs, each limb
// below 2^27 (so that a sum of five products of a limb of h + m, below 2^28, and five
// times a limb of a power stays below 2^60).
LORIMAND_TARGET_AVX2 void Poly1305BlocksAvx2(const uint32_t (*Powers)[5], uint32_t* H, const uint8_t* m,
                                             size_t Blocks) {
  TPolyLimbs r4, s4, h;
  for (int k = 0; k < 5; ++k) {
    r4.v[k] = _mm256_set1_epi64x(Powers[0][k]);
    s4.v[k] = _mm256_set1_epi64x(5 * static_cast<int64_t>(Powers[0][k]));
    h.v[k] = _mm256_setr_epi64x(H[k], 0, 0, 0);
  }
  for (; Blocks > 4; Blocks -= 4, m += 64) {
    PolyAddAvx2(h, m);
    PolyMulAvx2(h, r4, s4);
  }
  PolyAddAvx2(h, m);
  // The lanes hold blocks 0, 2, 1, 3 of the last four: times r^4, r^2, r^3, r.
  for (int k = 0; k < 5; ++k) {
    r4.v[k] = _mm256_setr_epi64x(Powers[0][k], Powers[2][k], Powers[1][k], Powers[3][k]);
    s4.v[k] = _mm256_mul_epu32(r4.v[k], _mm256_set1_epi64x(5));
  }
  PolyMulAvx2(h, r4, s4);
  // The sum of the lanes, carried. Unaligned stores only: mingw-w64 keeps the stack to
  // 16 bytes.
  uint64_t t[5];
  for (int k = 0; k < 5; ++k) {
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), h.v[k]);
    t[k] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
  }
  uint64_t c = 0;
  for (int k = 0; k < 5; ++k) {
    t[k] += c;
    c = t[k] >> 26;
    t[k] &= kMask26;
  }
  t[0] += c * 5;
  t[1] += t[0] >> 26;
  t[0] &= kMask26;
  for (int k = 0; k < 5; ++k) H[k] = static_cast<uint32_t>(t[k]);
  SecureZero(t, sizeof t);
}
#endif
#undef LORIMAND_TARGET_AVX2
#endif

// The scalar path under the vector one.
constexpr TScPoly1305Path kScalarBase =
#if defined(LORIMAND_POLY_RADIX64)
    TScPoly1305Path::Radix64;
#else
    TScPoly1305Path::Radix26;
#endif

#if defined(LORIMAND_POLY_AVX2)
// The vector path pays for converting the accumulator and summing its lanes once per
// update: below this many blocks the scalar path is as fast.
constexpr size_t kVectorMinBlocks = 16;
#endif

}  // namespace

std::vector<TScPoly1305Path> TScPoly1305::AvailablePaths() {
  std::vector<TScPoly1305Path> paths = {TScPoly1305Path::Radix26};
  if (kScalarBase == TScPoly1305Path::Radix64) paths.push_back(TScPoly1305Path::Radix64);
#if defined(LORIMAND_POLY_AVX2)
  if (CpuFeatures().AVX2) paths.push_back(TScPoly1305Path::Avx2);
#endif
  return paths;
}

TScPoly1305Path TScPoly1305::DefaultPath() {
#if defined(LORIMAND_POLY_AVX2)
  if (UseAvx2()) return TScPoly1305Path::Avx2;
#endif
  return kScalarBase;
}

TScPoly1305::~TScPoly1305() {
  SecureZero(FH, sizeof FH);
  SecureZero(FR, sizeof FR);
  SecureZero(FS, sizeof FS);
  SecureZero(FPowers, sizeof FPowers);
}

void TScPoly1305::Init(const uint8_t* Key, TScPoly1305Path Path) {
  FPath = Path;
  std::memset(FH, 0, sizeof FH);
  std::memset(FR, 0, sizeof FR);
  SecureZero(FPowers, sizeof FPowers);
  FPowersReady = false;
#if defined(LORIMAND_POLY_RADIX64)
  if (FPath != TScPoly1305Path::Radix26)
    Radix64Init(Key, FR);
  else
#endif
    Radix26Init(Key, FR);
  for (int i = 0; i < 4; ++i) FS[i] = GetUInt32LE(Key + 16 + 4 * i);
}

void TScPoly1305::ScalarBlocks(const uint8_t* Data, size_t Blocks) {
#if defined(LORIMAND_POLY_RADIX64)
  if (FPath != TScPoly1305Path::Radix26) return Radix64Blocks(FH, FR, Data, Blocks);
#endif
  Radix26Blocks(FH, FR, Data, Blocks);
}

#if defined(LORIMAND_POLY_AVX2)
// r, r^2, r^3, r^4 as 26-bit limbs (FPowers holds them highest first), each limb below
// 2^27: partly reduced, as the vector products allow.
void TScPoly1305::PreparePowers() {
#if defined(LORIMAND_POLY_RADIX64)
  uint64_t p[9];
  uint64_t h0 = FR[0], h1 = FR[1], h2 = 0;
  for (int k = 0; k < 3; ++k) {
    Radix64Mul(h0, h1, h2, FR[0], FR[1]);
    p[3 * k] = h0, p[3 * k + 1] = h1, p[3 * k + 2] = h2;
  }
  SetPowers(p);
  SecureZero(p, sizeof p);
#else
  uint32_t r[5], p[5];
  for (int i = 0; i < 5; ++i) p[i] = r[i] = static_cast<uint32_t>(FR[i]);
  std::memcpy(FPowers[3], p, sizeof p);
  for (int k = 2; k >= 0; --k) {
    Radix26Mul(p, r);
    std::memcpy(FPowers[k], p, sizeof p);
  }
  SecureZero(r, sizeof r);
  SecureZero(p, sizeof p);
#endif
  FPowersReady = true;
}

#if defined(LORIMAND_POLY_RADIX64)
// FPowers from r^2, r^3, r^4 in radix 2^64 (Powers[3 k .. 3 k + 2] = r^(k + 2)) and r.
void TScPoly1305::SetPowers(const uint64_t* Powers) {
  const uint64_t r[3] = {FR[0], FR[1], 0};
  Radix64ToLimbs(r, FPowers[3]);
  for (int k = 0; k < 3; ++k) Radix64ToLimbs(Powers + 3 * k, FPowers[2 - k]);
  FPowersReady = true;
}
#endif
#endif

void TScPoly1305::Update(const uint8_t* Data, size_t Count) {
  size_t blocks = Count / 16;
#if defined(LORIMAND_POLY_AVX2)
  if (FPath == TScPoly1305Path::Avx2 && blocks >= kVectorMinBlocks) {
    if (!FPowersReady) PreparePowers();
    const size_t vec = blocks & ~size_t{3};
#if defined(__x86_64__)
    Poly1305WordsAvx2(FPowers, FH, Data, vec);
#else
    uint32_t h[5];
    for (int i = 0; i < 5; ++i) h[i] = static_cast<uint32_t>(FH[i]);
    Poly1305BlocksAvx2(FPowers, h, Data, vec);
    for (int i = 0; i < 5; ++i) FH[i] = h[i];
    SecureZero(h, sizeof h);
#endif
    Data += 16 * vec;
    blocks -= vec;
  }
#endif
  if (blocks > 0) ScalarBlocks(Data, blocks);
  if (const size_t tail = Count % 16) {
    // On the radix-2^64 paths the padded block's two words are gathered in registers:
    // a block copied in pieces and read back across them is not forwarded from the
    // processor's store buffer but waited for.
    const uint8_t* p = Data + 16 * blocks;
#if defined(LORIMAND_POLY_RADIX64)
    if (FPath != TScPoly1305Path::Radix26) {
      uint64_t lo = 0, hi = 0;
      for (size_t i = 0; i < tail && i < 8; ++i) lo |= uint64_t{p[i]} << (8 * i);
      for (size_t i = 8; i < tail; ++i) hi |= uint64_t{p[i]} << (8 * (i - 8));
      Radix64Block(FH[0], FH[1], FH[2], FR[0], FR[1], lo, hi);
      return;
    }
#endif
    uint8_t block[16] = {};
    std::memcpy(block, p, tail);
    ScalarBlocks(block, 1);
    SecureZero(block, sizeof block);
  }
}

bool TScPoly1305::XorChaCha20AndUpdate(const uint32_t* State, uint8_t* Data, size_t Blocks, bool Decrypting) {
#if defined(LORIMAND_POLY_AVX2) && defined(LORIMAND_POLY_RADIX64)
  if (FPath != TScPoly1305Path::Avx2 || Blocks < 8 || !UseAvx2() || !hw::ChaChaPoly1305Compiled()) return false;
  const size_t groups = Blocks / 8, rest = Blocks % 8;
  uint8_t* after = Data + 512 * groups;
  uint32_t state[16];
  std::memcpy(state, State, sizeof state);
  state[12] += static_cast<uint32_t>(8 * groups);
  if (Decrypting) {
    hw::ChaCha20XorHashAvx2(State, Data, groups, true, FH, FR);
    Update(after, 64 * rest);
    if (rest > 0) hw::ChaCha20XorAvx2(state, after, rest);
  } else {
    // The kernel leaves the last group's ciphertext to be hashed here, on the vector
    // path; the powers that needs it makes beside its first group's rounds, which hash
    // nothing.
    if (FPowersReady) {
      hw::ChaCha20XorHashAvx2(State, Data, groups, false, FH, FR);
    } else {
      uint64_t powers[9];
      hw::ChaCha20XorHashAvx2(State, Data, groups, false, FH, FR, powers);
      SetPowers(powers);
      SecureZero(powers, sizeof powers);
    }
    if (rest > 0) hw::ChaCha20XorAvx2(state, after, rest);
    Update(after - 512, 512 + 64 * rest);
  }
  SecureZero(state, sizeof state);
  return true;
#else
  (void)State, (void)Data, (void)Blocks, (void)Decrypting;
  return false;
#endif
}

void TScPoly1305::FinishWithLengths(uint64_t AadLength, uint64_t TextLength, uint8_t* Tag) {
#if defined(LORIMAND_POLY_RADIX64)
  if (FPath != TScPoly1305Path::Radix26) {
    Radix64Block(FH[0], FH[1], FH[2], FR[0], FR[1], AadLength, TextLength);
    return Finish(Tag);
  }
#endif
  uint8_t lengths[16];
  PutUInt64LE(AadLength, lengths);
  PutUInt64LE(TextLength, lengths + 8);
  ScalarBlocks(lengths, 1);
  Finish(Tag);
}

void TScPoly1305::Finish(uint8_t* Tag) {
#if defined(LORIMAND_POLY_RADIX64)
  if (FPath != TScPoly1305Path::Radix26) return Radix64Finish(FH, FS, Tag);
#endif
  Radix26Finish(FH, FS, Tag);
}

}  // namespace lorimand

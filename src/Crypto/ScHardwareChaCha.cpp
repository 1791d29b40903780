#include "Crypto/ScHardwareChaCha.h"

#include <cstdlib>
#include <cstring>

#include "Crypto/ScSecureZero.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define LORIMAND_HW_X86 1
#include <immintrin.h>
#endif

namespace lorimand::hw {

#if defined(LORIMAND_HW_X86)

#define LORIMAND_TARGET_SSE2 __attribute__((target("sse2")))
#define LORIMAND_TARGET_AVX2 __attribute__((target("avx2")))
#define LORIMAND_TARGET_AVX512 __attribute__((target("avx512f,avx2")))

bool ChaChaCompiled() { return true; }

// ---------------------------------------------------------------- ChaCha20, SSE2
//
// Four blocks side by side: register i holds state word i of the four blocks, so a
// quarter round works on whole registers; a transpose turns the words back into
// blocks at the end.

namespace {

template <int N>
LORIMAND_TARGET_SSE2 inline __m128i Rotl128(__m128i x) {
  if constexpr (N == 16) return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
  return _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
}

#define LORIMAND_QR128(a, b, c, d)                          \
  x[a] = _mm_add_epi32(x[a], x[b]);                         \
  x[d] = Rotl128<16>(_mm_xor_si128(x[d], x[a]));            \
  x[c] = _mm_add_epi32(x[c], x[d]);                         \
  x[b] = Rotl128<12>(_mm_xor_si128(x[b], x[c]));            \
  x[a] = _mm_add_epi32(x[a], x[b]);                         \
  x[d] = Rotl128<8>(_mm_xor_si128(x[d], x[a]));             \
  x[c] = _mm_add_epi32(x[c], x[d]);                         \
  x[b] = Rotl128<7>(_mm_xor_si128(x[b], x[c]));

// The four blocks of x[0 .. 15] (word i of block j in lane j of x[i]), transposed:
// Out[0 .. 255] = In ^ them. Words 4g .. 4g + 3 make 16 bytes of each block.
LORIMAND_TARGET_SSE2 inline void TransposeXor4(const __m128i* x, uint8_t* Out, const uint8_t* In) {
  for (int g = 0; g < 4; ++g) {
    const __m128i t0 = _mm_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m128i t1 = _mm_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m128i t2 = _mm_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m128i t3 = _mm_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m128i b[4] = {_mm_unpacklo_epi64(t0, t2), _mm_unpackhi_epi64(t0, t2), _mm_unpacklo_epi64(t1, t3),
                          _mm_unpackhi_epi64(t1, t3)};
    for (int j = 0; j < 4; ++j) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 64 * j + 16 * g));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 64 * j + 16 * g), _mm_xor_si128(in, b[j]));
    }
  }
}

// Out[0 .. 255] = In ^ four key-stream blocks, counters State[12] .. State[12] + 3.
LORIMAND_TARGET_SSE2 void Blocks4(const uint32_t* State, uint8_t* Out, const uint8_t* In) {
  __m128i x[16], s[16];
  for (int i = 0; i < 16; ++i) s[i] = _mm_set1_epi32(static_cast<int>(State[i]));
  s[12] = _mm_add_epi32(s[12], _mm_setr_epi32(0, 1, 2, 3));
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int r = 0; r < 10; ++r) {
    LORIMAND_CHACHA_DOUBLE_ROUND(LORIMAND_QR128)
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm_add_epi32(x[i], s[i]);
  TransposeXor4(x, Out, In);
}

#undef LORIMAND_QR128

}  // namespace

namespace {

// Key stream for whole groups of W blocks straight into the data, then for a last
// partial group through a buffer, so that nothing past the data is read or written.
template <int W, class TGroup>
void XorByGroups(const uint32_t* State, uint8_t* Data, size_t Blocks, TGroup group) {
  uint32_t state[16];
  std::memcpy(state, State, sizeof state);
  for (; Blocks >= W; Blocks -= W, Data += 64 * W, state[12] += W) group(state, Data, Data);
  if (Blocks > 0) {
    uint8_t tail[64 * W] = {};
    std::memcpy(tail, Data, 64 * Blocks);
    group(state, tail, tail);
    std::memcpy(Data, tail, 64 * Blocks);
    SecureZero(tail, sizeof tail);
  }
  SecureZero(state, sizeof state);
}

}  // namespace

void ChaCha20XorSse2(const uint32_t* State, uint8_t* Data, size_t Blocks) {
  XorByGroups<4>(State, Data, Blocks, Blocks4);
}

// ---------------------------------------------------------------- ChaCha20, AVX2
//
// Eight blocks per register (register i holds state word i of eight blocks), or four
// in 128-bit registers for the last few blocks of a run. Quarter rounds go two at a
// time, step by step side by side; rotations by 16 and 8 are byte shuffles. Blocks
// are transposed back only once, after the rounds.

namespace {

LORIMAND_TARGET_AVX2 inline void AddTo(__m256i& a, __m256i b) { a = _mm256_add_epi32(a, b); }
LORIMAND_TARGET_AVX2 inline void AddTo(__m128i& a, __m128i b) { a = _mm_add_epi32(a, b); }

// d = (d ^ s) rotated left by N.
template <int N>
LORIMAND_TARGET_AVX2 inline void XorRotl(__m256i& d, __m256i s) {
  const __m256i x = _mm256_xor_si256(d, s);
  if constexpr (N == 16) {
    d = _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                                7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  } else if constexpr (N == 8) {
    d = _mm256_shuffle_epi8(x, _mm256_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14, 3, 0, 1, 2, 7,
                                                4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
  } else {
    d = _mm256_or_si256(_mm256_slli_epi32(x, N), _mm256_srli_epi32(x, 32 - N));
  }
}

template <int N>
LORIMAND_TARGET_AVX2 inline void XorRotl(__m128i& d, __m128i s) {
  const __m128i x = _mm_xor_si128(d, s);
  if constexpr (N == 16) {
    d = _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
  } else if constexpr (N == 8) {
    d = _mm_shuffle_epi8(x, _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14));
  } else {
    d = _mm_or_si128(_mm_slli_epi32(x, N), _mm_srli_epi32(x, 32 - N));
  }
}

// Two quarter rounds (a_k, b_k, c_k, d_k), k < 2, one step of each at a time.
#define LORIMAND_QR_X2(a0, b0, c0, d0, a1, b1, c1, d1)  \
  AddTo(x[a0], x[b0]); AddTo(x[a1], x[b1]);            \
  XorRotl<16>(x[d0], x[a0]); XorRotl<16>(x[d1], x[a1]); \
  AddTo(x[c0], x[d0]); AddTo(x[c1], x[d1]);            \
  XorRotl<12>(x[b0], x[c0]); XorRotl<12>(x[b1], x[c1]); \
  AddTo(x[a0], x[b0]); AddTo(x[a1], x[b1]);            \
  XorRotl<8>(x[d0], x[a0]); XorRotl<8>(x[d1], x[a1]);   \
  AddTo(x[c0], x[d0]); AddTo(x[c1], x[d1]);            \
  XorRotl<7>(x[b0], x[c0]); XorRotl<7>(x[b1], x[c1]);

// The twenty rounds over x[0 .. 15] (RFC 8439, 2.3), columns then diagonals, two
// quarter rounds at a time.
template <class V>
LORIMAND_TARGET_AVX2 inline void Rounds20(V* x) {
#pragma GCC unroll 2
  for (int r = 0; r < 10; ++r) {
    LORIMAND_QR_X2(0, 4, 8, 12, 1, 5, 9, 13)
    LORIMAND_QR_X2(2, 6, 10, 14, 3, 7, 11, 15)
    LORIMAND_QR_X2(0, 5, 10, 15, 1, 6, 11, 12)
    LORIMAND_QR_X2(2, 7, 8, 13, 3, 4, 9, 14)
  }
}

#undef LORIMAND_QR_X2

LORIMAND_TARGET_AVX2 inline __m256i Load256(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
LORIMAND_TARGET_AVX2 inline void Store256(uint8_t* p, __m256i v) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

// Words 8h .. 8h + 7 of the eight blocks (lanes) transposed: Out + 64 j + 32 h ^= them.
LORIMAND_TARGET_AVX2 inline void TransposeXor8(const __m256i* a, uint8_t* Out, const uint8_t* In, int h) {
  const __m256i t0 = _mm256_unpacklo_epi32(a[0], a[1]), t1 = _mm256_unpackhi_epi32(a[0], a[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(a[2], a[3]), t3 = _mm256_unpackhi_epi32(a[2], a[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(a[4], a[5]), t5 = _mm256_unpackhi_epi32(a[4], a[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(a[6], a[7]), t7 = _mm256_unpackhi_epi32(a[6], a[7]);
  // u[k]: word k (low 128 bits: of blocks 0..3, high: of blocks 4..7) for words 0..3 of
  // the group; v[k] the same for words 4..7.
  const __m256i u[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2), _mm256_unpacklo_epi64(t1, t3),
                        _mm256_unpackhi_epi64(t1, t3)};
  const __m256i v[4] = {_mm256_unpacklo_epi64(t4, t6), _mm256_unpackhi_epi64(t4, t6), _mm256_unpacklo_epi64(t5, t7),
                        _mm256_unpackhi_epi64(t5, t7)};
  for (int j = 0; j < 4; ++j) {
    const size_t at0 = static_cast<size_t>(64 * j + 32 * h), at1 = at0 + 256;
    Store256(Out + at0, _mm256_xor_si256(Load256(In + at0), _mm256_permute2x128_si256(u[j], v[j], 0x20)));
    Store256(Out + at1, _mm256_xor_si256(Load256(In + at1), _mm256_permute2x128_si256(u[j], v[j], 0x31)));
  }
}

#if defined(__x86_64__)
// ---- The twenty rounds of eight blocks, with or without Poly1305 beside them, in
// assembly (x86-64: sixteen vector registers)
//
// The rows work in a buffer of 1024 bytes: bytes 0 .. 511 the working rows (row i at
// 32 i), bytes 512 .. 1023 the group's first rows (the state's words, broadcast, with
// the eight counters in row 12). Fifteen rows stay in registers through the rounds;
// row 11 stays in its place in the buffer, as the c row of one of each four quarter
// rounds, and its register is the one scratch register: the shifts of the rotations by
// 12 and 7 go through it one after another, which register renaming makes no chain
// of. The four quarter rounds of a column or diagonal round go one step of all four at
// a time; the rotations by 16 and 8 are byte shuffles. The rounds end with the first
// rows added back and every row stored. Rows are moved with unaligned loads and
// stores only: mingw-w64 keeps the stack to 16 bytes.

#define LORIMAND_CHACHA8_OP(op, s, d) op " %%ymm" #s ", %%ymm" #d ", %%ymm" #d "\n\t"
#define LORIMAND_CHACHA8_ROTL(n, m, b)       \
  "vpslld $" #n ", %%ymm" #b ", %%ymm11\n\t" \
  "vpsrld $" #m ", %%ymm" #b ", %%ymm" #b "\n\t" \
  "vpor %%ymm11, %%ymm" #b ", %%ymm" #b "\n\t"
// Half of four quarter rounds: a += b, d ^= a, d <<<= 16 or 8 (the shuffle rot);
// c += d, b ^= c, b <<<= n (m = 32 - n). The fourth one's c is row 11, in memory.
#define LORIMAND_CHACHA8_HALF4(rot, n, m, a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, d3) \
  LORIMAND_CHACHA8_OP("vpaddd", b0, a0) LORIMAND_CHACHA8_OP("vpaddd", b1, a1)                       \
  LORIMAND_CHACHA8_OP("vpaddd", b2, a2) LORIMAND_CHACHA8_OP("vpaddd", b3, a3)                       \
  LORIMAND_CHACHA8_OP("vpxor", a0, d0) LORIMAND_CHACHA8_OP("vpxor", a1, d1)                         \
  LORIMAND_CHACHA8_OP("vpxor", a2, d2) LORIMAND_CHACHA8_OP("vpxor", a3, d3)                         \
  "vpshufb " rot ", %%ymm" #d0 ", %%ymm" #d0 "\n\t"                                                 \
  "vpshufb " rot ", %%ymm" #d1 ", %%ymm" #d1 "\n\t"                                                 \
  "vpshufb " rot ", %%ymm" #d2 ", %%ymm" #d2 "\n\t"                                                 \
  "vpshufb " rot ", %%ymm" #d3 ", %%ymm" #d3 "\n\t"                                                 \
  LORIMAND_CHACHA8_OP("vpaddd", d0, c0) LORIMAND_CHACHA8_OP("vpaddd", d1, c1)                       \
  LORIMAND_CHACHA8_OP("vpaddd", d2, c2)                                                             \
  LORIMAND_CHACHA8_OP("vpxor", c0, b0) LORIMAND_CHACHA8_OP("vpxor", c1, b1)                         \
  LORIMAND_CHACHA8_OP("vpxor", c2, b2)                                                              \
  "vpaddd 352(%[x]), %%ymm" #d3 ", %%ymm11\n\t"                                                     \
  "vmovdqu %%ymm11, 352(%[x])\n\t"                                                                  \
  "vpxor %%ymm11, %%ymm" #b3 ", %%ymm" #b3 "\n\t"                                                   \
  LORIMAND_CHACHA8_ROTL(n, m, b0) LORIMAND_CHACHA8_ROTL(n, m, b1)                                   \
  LORIMAND_CHACHA8_ROTL(n, m, b2) LORIMAND_CHACHA8_ROTL(n, m, b3)
#define LORIMAND_CHACHA8_QR4(a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, d3)                    \
  LORIMAND_CHACHA8_HALF4("%[rot16]", 12, 20, a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, d3) \
  LORIMAND_CHACHA8_HALF4("%[rot8]", 7, 25, a0, b0, c0, d0, a1, b1, c1, d1, a2, b2, c2, d2, a3, b3, d3)
// The column round (0, 4, 8, 12) .. (3, 7, 11, 15) and the diagonal round (0, 5, 10,
// 15) .. (3, 4, 9, 14), each with the quarter round on row 11 last.
#define LORIMAND_CHACHA8_COLUMNS LORIMAND_CHACHA8_QR4(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 15)
#define LORIMAND_CHACHA8_DIAGONALS LORIMAND_CHACHA8_QR4(0, 5, 10, 15, 2, 7, 8, 13, 3, 4, 9, 14, 1, 6, 12)
#define LORIMAND_CHACHA8_LOAD_ROWS \
  "vmovdqu 512(%[x]), %%ymm0\n\t" \
  "vmovdqu 544(%[x]), %%ymm1\n\t" \
  "vmovdqu 576(%[x]), %%ymm2\n\t" \
  "vmovdqu 608(%[x]), %%ymm3\n\t" \
  "vmovdqu 640(%[x]), %%ymm4\n\t" \
  "vmovdqu 672(%[x]), %%ymm5\n\t" \
  "vmovdqu 704(%[x]), %%ymm6\n\t" \
  "vmovdqu 736(%[x]), %%ymm7\n\t" \
  "vmovdqu 768(%[x]), %%ymm8\n\t" \
  "vmovdqu 800(%[x]), %%ymm9\n\t" \
  "vmovdqu 832(%[x]), %%ymm10\n\t" \
  "vmovdqu 864(%[x]), %%ymm11\n\t" \
  "vmovdqu 896(%[x]), %%ymm12\n\t" \
  "vmovdqu 928(%[x]), %%ymm13\n\t" \
  "vmovdqu 960(%[x]), %%ymm14\n\t" \
  "vmovdqu 992(%[x]), %%ymm15\n\t" \
  "vmovdqu %%ymm11, 352(%[x])\n\t"
#define LORIMAND_CHACHA8_ADD_AND_STORE_ROWS \
  "vpaddd 512(%[x]), %%ymm0, %%ymm0\n\t" "vmovdqu %%ymm0, 0(%[x])\n\t" \
  "vpaddd 544(%[x]), %%ymm1, %%ymm1\n\t" "vmovdqu %%ymm1, 32(%[x])\n\t" \
  "vpaddd 576(%[x]), %%ymm2, %%ymm2\n\t" "vmovdqu %%ymm2, 64(%[x])\n\t" \
  "vpaddd 608(%[x]), %%ymm3, %%ymm3\n\t" "vmovdqu %%ymm3, 96(%[x])\n\t" \
  "vpaddd 640(%[x]), %%ymm4, %%ymm4\n\t" "vmovdqu %%ymm4, 128(%[x])\n\t" \
  "vpaddd 672(%[x]), %%ymm5, %%ymm5\n\t" "vmovdqu %%ymm5, 160(%[x])\n\t" \
  "vpaddd 704(%[x]), %%ymm6, %%ymm6\n\t" "vmovdqu %%ymm6, 192(%[x])\n\t" \
  "vpaddd 736(%[x]), %%ymm7, %%ymm7\n\t" "vmovdqu %%ymm7, 224(%[x])\n\t" \
  "vpaddd 768(%[x]), %%ymm8, %%ymm8\n\t" "vmovdqu %%ymm8, 256(%[x])\n\t" \
  "vpaddd 800(%[x]), %%ymm9, %%ymm9\n\t" "vmovdqu %%ymm9, 288(%[x])\n\t" \
  "vpaddd 832(%[x]), %%ymm10, %%ymm10\n\t" "vmovdqu %%ymm10, 320(%[x])\n\t" \
  "vpaddd 896(%[x]), %%ymm12, %%ymm12\n\t" "vmovdqu %%ymm12, 384(%[x])\n\t" \
  "vpaddd 928(%[x]), %%ymm13, %%ymm13\n\t" "vmovdqu %%ymm13, 416(%[x])\n\t" \
  "vpaddd 960(%[x]), %%ymm14, %%ymm14\n\t" "vmovdqu %%ymm14, 448(%[x])\n\t" \
  "vpaddd 992(%[x]), %%ymm15, %%ymm15\n\t" "vmovdqu %%ymm15, 480(%[x])\n\t" \
  "vmovdqu 352(%[x]), %%ymm11\n\t" \
  "vpaddd 864(%[x]), %%ymm11, %%ymm11\n\t" \
  "vmovdqu %%ymm11, 352(%[x])\n\t"

// h := h r, partly reduced (h2 at most 4 after).
#define LORIMAND_POLY1305_MUL \
  "movq %[h0], %%rax\n\t" \
  "mulq 8(%[k])\n\t" \
  "movq %%rax, %[a]\n\t" \
  "movq %%rdx, %[b]\n\t" \
  "movq %[h0], %%rax\n\t" \
  "mulq 0(%[k])\n\t" \
  "movq %%rax, %[h0]\n\t" \
  "movq %%rdx, %[c]\n\t" \
  "movq %[h1], %%rax\n\t" \
  "mulq 16(%[k])\n\t" \
  "addq %%rax, %[h0]\n\t" \
  "adcq %%rdx, %[c]\n\t" \
  "movq %[h1], %%rax\n\t" \
  "mulq 0(%[k])\n\t" \
  "addq %%rax, %[a]\n\t" \
  "adcq %%rdx, %[b]\n\t" \
  "movq 16(%[k]), %%rax\n\t" \
  "imulq %[h2], %%rax\n\t" \
  "addq %%rax, %[a]\n\t" \
  "adcq $0, %[b]\n\t" \
  "movq 0(%[k]), %%rax\n\t" \
  "imulq %%rax, %[h2]\n\t" \
  "addq %[c], %[a]\n\t" \
  "adcq %[b], %[h2]\n\t" \
  "movq %[a], %[h1]\n\t" \
  "movq %[h2], %[c]\n\t" \
  "shrq $2, %[c]\n\t" \
  "movq %[h2], %[b]\n\t" \
  "andq $-4, %[b]\n\t" \
  "andq $3, %[h2]\n\t" \
  "addq %[b], %[c]\n\t" \
  "addq %[c], %[h0]\n\t" \
  "adcq $0, %[h1]\n\t" \
  "adcq $0, %[h2]\n\t"
// h := (h + the block at m, with its 2^128 bit) r; m moves to the next block.
#define LORIMAND_POLY1305_BLOCK \
  "addq 0(%[m]), %[h0]\n\t" \
  "adcq 8(%[m]), %[h1]\n\t" \
  "adcq $1, %[h2]\n\t" \
  LORIMAND_POLY1305_MUL \
  "addq $16, %[m]\n\t"

// The byte shuffles that rotate each 32-bit word left by 16 and by 8.
alignas(32) constexpr uint8_t kRotl16[32] = {2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                             2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13};
alignas(32) constexpr uint8_t kRotl8[32] = {3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14,
                                            3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14};

#define LORIMAND_CHACHA8_CLOBBERS                                                                         \
  "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
      "xmm13", "xmm14", "xmm15", "cc", "memory"

// The twenty rounds as ten double rounds, Block (Poly1305 work for the integer units,
// or nothing) before the columns, before the diagonals and after them.
#define LORIMAND_CHACHA8_ROUNDS(Block) \
  "movl $10, %[n]\n\t"                \
  "1:\n\t" Block LORIMAND_CHACHA8_COLUMNS Block LORIMAND_CHACHA8_DIAGONALS Block "decl %[n]\n\t" "jnz 1b\n\t"
// h0, h1, h2 to Powers + at.
#define LORIMAND_POLY1305_STORE(at)            \
  "movq %[h0], " #at "(%[p])\n\t"            \
  "movq %[h1], " #at "+8(%[p])\n\t"          \
  "movq %[h2], " #at "+16(%[p])\n\t"

// The key-stream rows of one group in Rows[0 .. 511] (see above).
inline void Rounds8(uint8_t* Rows) {
  uint32_t n;
  __asm__ volatile(
      LORIMAND_CHACHA8_LOAD_ROWS
      LORIMAND_CHACHA8_ROUNDS("")
      LORIMAND_CHACHA8_ADD_AND_STORE_ROWS
      : [n] "=&r"(n)
      : [x] "r"(Rows), [rot16] "m"(kRotl16), [rot8] "m"(kRotl8)
      : LORIMAND_CHACHA8_CLOBBERS);
}

// Rounds8, with the 32 Poly1305 blocks at m (each with its 2^128 bit) hashed beside
// the rounds on the integer units into h = h0 + h1 2^64 + h2 2^128 (radix 2^64, as on
// Poly1305's Radix64 path: r1 is a multiple of 4, 2^130 = 5 modulo p) under Key = r0,
// r1, s1 = r1 + r1 / 4: three blocks a double round, two after. A block: h + m, then
// d0 = h0 r0 + h1 s1 in (c:h0), d1 = h0 r1 + h1 r0 + h2 s1 in (b:a), d2 = h2 r0;
// h = d0 + d1 2^64 + d2 2^128, and the bits from 2^130 up, times 5, folded back into
// the low end.
inline void Rounds8Hashing(uint8_t* Rows, uint64_t& h0, uint64_t& h1, uint64_t& h2, const uint64_t* Key,
                           const uint8_t* m) {
  uint32_t n;
  uint64_t a, b, c;
  __asm__ volatile(
      LORIMAND_CHACHA8_LOAD_ROWS
      LORIMAND_CHACHA8_ROUNDS(LORIMAND_POLY1305_BLOCK)
      LORIMAND_POLY1305_BLOCK
      LORIMAND_POLY1305_BLOCK
      LORIMAND_CHACHA8_ADD_AND_STORE_ROWS
      : [n] "=&r"(n), [h0] "+&r"(h0), [h1] "+&r"(h1), [h2] "+&r"(h2), [a] "=&r"(a), [b] "=&r"(b), [c] "=&r"(c),
        [m] "+&r"(m)
      : [x] "r"(Rows), [k] "r"(Key), [rot16] "m"(kRotl16), [rot8] "m"(kRotl8)
      : "rax", "rdx", LORIMAND_CHACHA8_CLOBBERS);
}

// Rounds8, with r^2, r^3 and r^4 (radix 2^64, partly reduced as Poly1305's Radix64
// path leaves them: three words each) made beside the rounds into Powers[0 .. 8], from
// Key = r0, r1, s1 as for Rounds8Hashing.
inline void Rounds8Powers(uint8_t* Rows, const uint64_t* Key, uint64_t* Powers) {
  uint32_t n;
  uint64_t h0 = Key[0], h1 = Key[1], h2 = 0, a, b, c;
  __asm__ volatile(
      LORIMAND_CHACHA8_LOAD_ROWS
      LORIMAND_POLY1305_MUL LORIMAND_POLY1305_STORE(0)
      LORIMAND_POLY1305_MUL LORIMAND_POLY1305_STORE(24)
      LORIMAND_POLY1305_MUL LORIMAND_POLY1305_STORE(48)
      LORIMAND_CHACHA8_ROUNDS("")
      LORIMAND_CHACHA8_ADD_AND_STORE_ROWS
      : [n] "=&r"(n), [h0] "+&r"(h0), [h1] "+&r"(h1), [h2] "+&r"(h2), [a] "=&r"(a), [b] "=&r"(b), [c] "=&r"(c)
      : [x] "r"(Rows), [k] "r"(Key), [p] "r"(Powers), [rot16] "m"(kRotl16), [rot8] "m"(kRotl8)
      : "rax", "rdx", LORIMAND_CHACHA8_CLOBBERS);
}

// The rows of a run of groups (see above); wiped when it ends.
struct TRows8 {
  alignas(16) uint8_t Bytes[1024];
  ~TRows8() { SecureZero(Bytes, sizeof Bytes); }
};

// The first rows of the group with counters State[12] .. State[12] + 7.
LORIMAND_TARGET_AVX2 void StartRows8(TRows8& Rows, const uint32_t* State) {
  for (int i = 0; i < 16; ++i) Store256(Rows.Bytes + 512 + 32 * i, _mm256_set1_epi32(static_cast<int>(State[i])));
  Store256(Rows.Bytes + 512 + 32 * 12, _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(State[12])),
                                                        _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
}

// Out[0 .. 511] = In ^ the key stream in the working rows; the first rows move on to
// the next group.
LORIMAND_TARGET_AVX2 void XorRows8(TRows8& Rows, uint8_t* Out, const uint8_t* In) {
  // Half the rows at a time: eight rows and their transposes fit the registers, so no
  // key stream is spilled to the stack on the way.
  for (int h = 0; h < 2; ++h) {
    __m256i x[8];
    for (int i = 0; i < 8; ++i) x[i] = Load256(Rows.Bytes + 32 * (8 * h + i));
    TransposeXor8(x, Out, In, h);
  }
  uint8_t* counters = Rows.Bytes + 512 + 32 * 12;
  Store256(counters, _mm256_add_epi32(Load256(counters), _mm256_set1_epi32(8)));
}
#else
// Out[0 .. 511] = In ^ eight key-stream blocks, counters State[12] .. State[12] + 7.
LORIMAND_TARGET_AVX2 void Blocks8(const uint32_t* State, uint8_t* Out, const uint8_t* In) {
  const __m256i counters = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(State[12])),
                                            _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  __m256i x[16];
  for (int i = 0; i < 16; ++i) x[i] = _mm256_set1_epi32(static_cast<int>(State[i]));
  x[12] = counters;
  Rounds20(x);
  for (int i = 0; i < 16; ++i) {
    AddTo(x[i], i == 12 ? counters : _mm256_set1_epi32(static_cast<int>(State[i])));
  }
  TransposeXor8(x, Out, In, 0);
  TransposeXor8(x + 8, Out, In, 1);
}
#endif

// Out[0 .. 255] = In ^ four key-stream blocks, counters State[12] .. State[12] + 3.
LORIMAND_TARGET_AVX2 void Blocks4Vex(const uint32_t* State, uint8_t* Out, const uint8_t* In) {
  const __m128i counters = _mm_add_epi32(_mm_set1_epi32(static_cast<int>(State[12])), _mm_setr_epi32(0, 1, 2, 3));
  __m128i x[16];
  for (int i = 0; i < 16; ++i) x[i] = _mm_set1_epi32(static_cast<int>(State[i]));
  x[12] = counters;
  Rounds20(x);
  for (int i = 0; i < 16; ++i) AddTo(x[i], i == 12 ? counters : _mm_set1_epi32(static_cast<int>(State[i])));
  TransposeXor4(x, Out, In);
}

}  // namespace

// Whole groups of eight straight into the data; a last group of four, too; what is
// left after that through a buffer, four or eight blocks wide.
LORIMAND_TARGET_AVX2 void ChaCha20XorAvx2(const uint32_t* State, uint8_t* Data, size_t Blocks) {
  uint32_t state[16];
  std::memcpy(state, State, sizeof state);
  if (Blocks >= 8) {
#if defined(__x86_64__)
    TRows8 rows;
    StartRows8(rows, state);
    for (; Blocks >= 8; Blocks -= 8, Data += 512, state[12] += 8) {
      Rounds8(rows.Bytes);
      XorRows8(rows, Data, Data);
    }
#else
    for (; Blocks >= 8; Blocks -= 8, Data += 512, state[12] += 8) Blocks8(state, Data, Data);
#endif
  }
  if (Blocks >= 4) {
    Blocks4Vex(state, Data, Data);
    Blocks -= 4, Data += 256, state[12] += 4;
  }
  if (Blocks > 0) {
    uint8_t tail[256];
    std::memcpy(tail, Data, 64 * Blocks);
    Blocks4Vex(state, tail, tail);
    std::memcpy(Data, tail, 64 * Blocks);
    SecureZero(tail, sizeof tail);
  }
  SecureZero(state, sizeof state);
}

#if defined(__x86_64__)
bool ChaChaPoly1305Compiled() { return true; }

// Groups of eight blocks, the Poly1305 blocks of one group's ciphertext hashed beside
// the rounds of the next (encrypting) or of the same group (decrypting: the ciphertext
// is there before the key stream meets it).
LORIMAND_TARGET_AVX2 void ChaCha20XorHashAvx2(const uint32_t* State, uint8_t* Data, size_t Groups, bool Decrypting,
                                              uint64_t* H, const uint64_t* R, uint64_t* Powers) {
  uint64_t h0 = H[0], h1 = H[1], h2 = H[2];
  uint64_t key[3] = {R[0], R[1], R[1] + (R[1] >> 2)};
  TRows8 rows;
  StartRows8(rows, State);
  for (size_t g = 0; g < Groups; ++g, Data += 512) {
    if (!Decrypting && g == 0 && Powers != nullptr)
      Rounds8Powers(rows.Bytes, key, Powers);
    else if (!Decrypting && g == 0)
      Rounds8(rows.Bytes);
    else
      Rounds8Hashing(rows.Bytes, h0, h1, h2, key, Decrypting ? Data : Data - 512);
    XorRows8(rows, Data, Data);
  }
  H[0] = h0, H[1] = h1, H[2] = h2;
  SecureZero(key, sizeof key);
}
#else
bool ChaChaPoly1305Compiled() { return false; }
void ChaCha20XorHashAvx2(const uint32_t*, uint8_t*, size_t, bool, uint64_t*, const uint64_t*, uint64_t*) {
  std::abort();
}
#endif

// ---------------------------------------------------------------- ChaCha20, AVX-512
//
// Sixteen blocks per register, with 32 registers enough for the whole state and the
// rotations single instructions.

// GCC 12's AVX-512 intrinsics pass a deliberately undefined vector as the unused
// merge source, which -Wuninitialized reports once they are inlined here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

#define LORIMAND_QR512(a, b, c, d)                           \
  x[a] = _mm512_add_epi32(x[a], x[b]);                       \
  x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 16); \
  x[c] = _mm512_add_epi32(x[c], x[d]);                       \
  x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 12); \
  x[a] = _mm512_add_epi32(x[a], x[b]);                       \
  x[d] = _mm512_rol_epi32(_mm512_xor_si512(x[d], x[a]), 8);  \
  x[c] = _mm512_add_epi32(x[c], x[d]);                       \
  x[b] = _mm512_rol_epi32(_mm512_xor_si512(x[b], x[c]), 7);

LORIMAND_TARGET_AVX512 void Blocks16(const uint32_t* State, uint8_t* Out, const uint8_t* In) {
  __m512i x[16], s[16];
  for (int i = 0; i < 16; ++i) s[i] = _mm512_set1_epi32(static_cast<int>(State[i]));
  s[12] = _mm512_add_epi32(s[12], _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  for (int i = 0; i < 16; ++i) x[i] = s[i];
  for (int r = 0; r < 10; ++r) {
    LORIMAND_CHACHA_DOUBLE_ROUND(LORIMAND_QR512)
  }
  for (int i = 0; i < 16; ++i) x[i] = _mm512_add_epi32(x[i], s[i]);
  // Within each 128-bit quarter c: b[4 g + j] holds words 4g .. 4g + 3 of block 4c + j.
  __m512i b[16];
  for (int g = 0; g < 4; ++g) {
    const __m512i t0 = _mm512_unpacklo_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t1 = _mm512_unpackhi_epi32(x[4 * g], x[4 * g + 1]);
    const __m512i t2 = _mm512_unpacklo_epi32(x[4 * g + 2], x[4 * g + 3]);
    const __m512i t3 = _mm512_unpackhi_epi32(x[4 * g + 2], x[4 * g + 3]);
    b[4 * g] = _mm512_unpacklo_epi64(t0, t2);
    b[4 * g + 1] = _mm512_unpackhi_epi64(t0, t2);
    b[4 * g + 2] = _mm512_unpacklo_epi64(t1, t3);
    b[4 * g + 3] = _mm512_unpackhi_epi64(t1, t3);
  }
  // Block 4c + j is quarter c of b[j], b[4 + j], b[8 + j], b[12 + j]: a 4 x 4 transpose
  // of 128-bit quarters.
  for (int j = 0; j < 4; ++j) {
    const __m512i u0 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0x44);
    const __m512i u1 = _mm512_shuffle_i32x4(b[j], b[4 + j], 0xEE);
    const __m512i u2 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0x44);
    const __m512i u3 = _mm512_shuffle_i32x4(b[8 + j], b[12 + j], 0xEE);
    const __m512i blocks[4] = {_mm512_shuffle_i32x4(u0, u2, 0x88), _mm512_shuffle_i32x4(u0, u2, 0xDD),
                               _mm512_shuffle_i32x4(u1, u3, 0x88), _mm512_shuffle_i32x4(u1, u3, 0xDD)};
    for (int c = 0; c < 4; ++c) {
      const size_t at = static_cast<size_t>(64 * (4 * c + j));
      const __m512i in = _mm512_loadu_si512(In + at);
      _mm512_storeu_si512(Out + at, _mm512_xor_si512(in, blocks[c]));
    }
  }
}

#undef LORIMAND_QR512

}  // namespace

// Whole groups of sixteen; what is left, eight at a time.
void ChaCha20XorAvx512(const uint32_t* State, uint8_t* Data, size_t Blocks) {
  const size_t whole = Blocks / 16 * 16;
  if (whole > 0) XorByGroups<16>(State, Data, whole, Blocks16);
  if (whole < Blocks) {
    uint32_t state[16];
    std::memcpy(state, State, sizeof state);
    state[12] += static_cast<uint32_t>(whole);
    ChaCha20XorAvx2(state, Data + 64 * whole, Blocks - whole);
    SecureZero(state, sizeof state);
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#else

bool ChaChaCompiled() { return false; }
bool ChaChaPoly1305Compiled() { return false; }
void ChaCha20XorHashAvx2(const uint32_t*, uint8_t*, size_t, bool, uint64_t*, const uint64_t*, uint64_t*) {
  std::abort();
}
void ChaCha20XorSse2(const uint32_t*, uint8_t*, size_t) { std::abort(); }
void ChaCha20XorAvx2(const uint32_t*, uint8_t*, size_t) { std::abort(); }
void ChaCha20XorAvx512(const uint32_t*, uint8_t*, size_t) { std::abort(); }

#endif

}  // namespace lorimand::hw

#include "Crypto/ScECCryptographyP256.h"

#include <cstring>

#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScECFixedCurve.h"

// The MULX/ADX field kernel needs the GNU assembler syntax of x86-64 compilers.
#if defined(__x86_64__) && defined(__GNUC__)
#define LORIMAND_P256_ADX 1
#else
#define LORIMAND_P256_ADX 0
#endif

namespace lorimand::p256 {

void MultiplyWideHalves(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  ecfixed::MultiplyWideHalves(a, b, lo, hi);
}

namespace {

using namespace ecfixed;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1, Montgomery form with R = 2^256. The lowest
// limb of p is all ones, so -p^-1 mod 2^64 is 1 and each reduction step's multiplier
// is the low limb itself; p's middle limbs are 2^32 - 1 and 0.
struct TFieldConsts {
  static constexpr int N = 4;
  static constexpr uint64_t kP0 = 0xFFFFFFFFFFFFFFFFull, kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;
  static constexpr uint64_t P[N] = {kP0, kP1, 0, kP3};
  // R mod p (one in Montgomery form) and R^2 mod p.
  static constexpr TNum<N> One{{1, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFEull}};
  static constexpr TNum<N> R2{{3, 0xFFFFFFFBFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0x00000004FFFFFFFDull}};
};

// a^(p-2) by an addition chain over p - 2 = FFFFFFFF 00000001 0^96 FFFFFFFF FFFFFFFF
// FFFFFFFD (hex, 32-bit groups): runs of ones from x^(2^k - 1) powers, 255 squarings,
// 13 products. F supplies the product and the square.
template <class F>
void InvertByChain(TNum<4>& r, const TNum<4>& a) {
  using T = TNum<4>;
  const auto sqrN = [](T& out, const T& in, int n) {
    F::Sqr(out, in);
    for (int i = 1; i < n; ++i) F::Sqr(out, out);
  };
  T x2, x4, x8, x16, x24, x28, x30, x32, t;
  F::Sqr(t, a);
  F::Mul(x2, t, a);  // 2^2 - 1
  sqrN(t, x2, 2);
  F::Mul(x4, t, x2);
  sqrN(t, x4, 4);
  F::Mul(x8, t, x4);
  sqrN(t, x8, 8);
  F::Mul(x16, t, x8);
  sqrN(t, x16, 8);
  F::Mul(x24, t, x8);
  sqrN(t, x24, 4);
  F::Mul(x28, t, x4);
  sqrN(t, x28, 2);
  F::Mul(x30, t, x2);
  sqrN(t, x16, 16);
  F::Mul(x32, t, x16);
  sqrN(t, x32, 32);
  F::Mul(t, t, a);  // FFFFFFFF 00000001
  sqrN(t, t, 128);
  F::Mul(t, t, x32);  // ... 0^96 FFFFFFFF
  sqrN(t, t, 32);
  F::Mul(t, t, x32);  // ... FFFFFFFF
  sqrN(t, t, 30);
  F::Mul(t, t, x30);  // ... FFFFFFFC >> 2
  sqrN(t, t, 2);
  F::Mul(r, t, a);  // ... FFFFFFFD
}

// The portable field: products in C++ on 64-bit words (two 32-bit halves where the
// compiler has no 128-bit type).
struct TField : TFieldConsts {
  // Montgomery reduction of a 512-bit t < p R: four steps with the low word as
  // multiplier, multiplying only by p's two limbs that are neither all ones nor zero.
  // Each step's carry belongs to word i + 4, which no later step's multiplier reads:
  // the four carries are added at the end in one chain.
  static LORIMAND_EC_INLINE void Reduce(TNum<N>& r, uint64_t t[8]) {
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
    ReduceOnce<N>(r, c, t + 4, P);
  }

  static void Mul(TNum<N>& r, const TNum<N>& a, const TNum<N>& b);
  static void Sqr(TNum<N>& r, const TNum<N>& a);
  static void Invert(TNum<N>& r, const TNum<N>& a) { InvertByChain<TField>(r, a); }
};

// The product and the square out of the class body, so not implicitly inline: called
// from the point formulas they measured a few percent faster than inlined into each.
void TField::Mul(TNum<N>& r, const TNum<N>& a, const TNum<N>& b) {
  uint64_t t[8];
  WideMul<N>(t, a, b);
  Reduce(r, t);
}

void TField::Sqr(TNum<N>& r, const TNum<N>& a) {
  uint64_t t[8];
  WideSqr<N>(t, a);
  Reduce(r, t);
}

#if LORIMAND_P256_ADX
// The same field on x86-64 processors with MULX (BMI2) and ADCX/ADOX (ADX): the whole
// product or square with its reduction in registers, in one piece of assembly with no
// branch and no data-dependent memory access. Compilers spill the 128-bit temporaries
// of the portable code to the stack; here the product words stay in registers.
//
// Register budget: x86-64 has 16 general registers, less the stack pointer, the frame
// pointer (kept under -O0, sanitizers, fuzzer instrumentation or -fno-omit-frame-pointer)
// and a base pointer some instrumented frames take; unoptimised code gives each memory
// operand a register of its own. The product uses 11 registers, the square 12; the
// square falls back to the product where the compiler does not optimise (the fallback
// is what a Debug build runs). The words read through a and b are also named as memory
// operands, so the compiler knows what the assembly reads.
//
// Reduction step with m the lowest word (the multiplier, -p^-1 mod 2^64 being 1):
//   t + m p = t - m + m 2^96 + m p3 2^192
// so the lowest word becomes zero, m 2^32 goes into the next word and m >> 32 into the
// one after, and the product m p3 into the two after those. RDX holds m for the MULX
// against p3 in memory, then m >> 32.

// One row of the product with the reduction interleaved (Montgomery's word by word
// form): s0..s4 += a b[i] with the carry out in s5 (cleared first, which also clears
// both flags), the low words of the four products on the carry chain (ADCX), the high
// words on the overflow chain (ADOX).
#define P256_MUL_ROW(i, s0, s1, s2, s3, s4, s5) \
  "movq 8*" #i "(%[b]), %%rdx\n\t"              \
  "xorl %k[" #s5 "], %k[" #s5 "]\n\t"           \
  "mulxq 0(%[a]), %[lo], %[hi]\n\t"             \
  "adcxq %[lo], %[" #s0 "]\n\t"                 \
  "adoxq %[hi], %[" #s1 "]\n\t"                 \
  "mulxq 8(%[a]), %[lo], %[hi]\n\t"             \
  "adcxq %[lo], %[" #s1 "]\n\t"                 \
  "adoxq %[hi], %[" #s2 "]\n\t"                 \
  "mulxq 16(%[a]), %[lo], %[hi]\n\t"            \
  "adcxq %[lo], %[" #s2 "]\n\t"                 \
  "adoxq %[hi], %[" #s3 "]\n\t"                 \
  "mulxq 24(%[a]), %[lo], %[hi]\n\t"            \
  "adcxq %[lo], %[" #s3 "]\n\t"                 \
  "adoxq %[hi], %[" #s4 "]\n\t"                 \
  "adcxq %[" #s5 "], %[" #s4 "]\n\t"            \
  "adoxq %[" #s5 "], %[" #s5 "]\n\t"            \
  "adcq $0, %[" #s5 "]\n\t"

// (s0..s5 + s0 p) / 2^64, left in s1..s5; s0 is spent. The carry chain ends in s5.
#define P256_MONT_STEP(s0, s1, s2, s3, s4, s5) \
  "movq %[" #s0 "], %%rdx\n\t"                 \
  "mulxq %[p3], %[lo], %[hi]\n\t"              \
  "shlq $32, %[" #s0 "]\n\t"                   \
  "shrq $32, %%rdx\n\t"                        \
  "addq %[" #s0 "], %[" #s1 "]\n\t"            \
  "adcq %%rdx, %[" #s2 "]\n\t"                 \
  "adcq %[lo], %[" #s3 "]\n\t"                 \
  "adcq %[hi], %[" #s4 "]\n\t"                 \
  "adcq $0, %[" #s5 "]\n\t"

// r0..r3 with the top word top, below 2p, less p if that leaves no borrow: the
// difference in c0..c3 and conditional moves.
#define P256_SUBTRACT_P_ONCE(r0, r1, r2, r3, top, c0, c1, c2, c3) \
  "movq %[" #r0 "], %[" #c0 "]\n\t"                                  \
  "movq %[" #r1 "], %[" #c1 "]\n\t"                                  \
  "movq %[" #r2 "], %[" #c2 "]\n\t"                                  \
  "movq %[" #r3 "], %[" #c3 "]\n\t"                                  \
  "subq $-1, %[" #c0 "]\n\t"                                         \
  "sbbq %[p1], %[" #c1 "]\n\t"                                       \
  "sbbq $0, %[" #c2 "]\n\t"                                          \
  "sbbq %[p3], %[" #c3 "]\n\t"                                       \
  "sbbq $0, %[" #top "]\n\t"                                         \
  "cmovncq %[" #c0 "], %[" #r0 "]\n\t"                               \
  "cmovncq %[" #c1 "], %[" #r1 "]\n\t"                               \
  "cmovncq %[" #c2 "], %[" #r2 "]\n\t"                               \
  "cmovncq %[" #c3 "], %[" #r3 "]\n\t"

// The square's reduction after the whole 512-bit square t0..t7: one step per low word,
// whose high word of m p3 (with the step's carry) is kept in the register of the spent
// word and added to word j + 4 after the four steps, in one chain: no step's multiplier
// reads words 4 to 7.
#define P256_SQR_REDUCE_STEP(j, j1, j2, j3) \
  "movq %[t" #j "], %%rdx\n\t"              \
  "mulxq %[p3], %[lo], %[hi]\n\t"           \
  "shlq $32, %[t" #j "]\n\t"                \
  "shrq $32, %%rdx\n\t"                     \
  "addq %[t" #j "], %[t" #j1 "]\n\t"        \
  "adcq %%rdx, %[t" #j2 "]\n\t"             \
  "adcq %[lo], %[t" #j3 "]\n\t"             \
  "adcq $0, %[hi]\n\t"                      \
  "movq %[hi], %[t" #j "]\n\t"

struct TFieldAdx : TFieldConsts {
  static constexpr uint64_t kP1Word = kP1, kP3Word = kP3;

  static LORIMAND_EC_INLINE void Mul(TNum<N>& r, const TNum<N>& a, const TNum<N>& b) {
    uint64_t t0, t1, t2, t3, t4, t5, lo, hi, d;
    __asm__(
        // Row 0 into the zero state: t0..t4 = a b[0], t5 = 0.
        "movq 0(%[b]), %%rdx\n\t"
        "xorl %k[t5], %k[t5]\n\t"
        "mulxq 0(%[a]), %[t0], %[t1]\n\t"
        "mulxq 8(%[a]), %[lo], %[t2]\n\t"
        "addq %[lo], %[t1]\n\t"
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"
        "adcq %[lo], %[t3]\n\t"
        "adcq $0, %[t4]\n\t"
        P256_MONT_STEP(t0, t1, t2, t3, t4, t5)
        P256_MUL_ROW(1, t1, t2, t3, t4, t5, t0)
        P256_MONT_STEP(t1, t2, t3, t4, t5, t0)
        P256_MUL_ROW(2, t2, t3, t4, t5, t0, t1)
        P256_MONT_STEP(t2, t3, t4, t5, t0, t1)
        P256_MUL_ROW(3, t3, t4, t5, t0, t1, t2)
        P256_MONT_STEP(t3, t4, t5, t0, t1, t2)
        // The result t4, t5, t0, t1 with its top word in t2.
        P256_SUBTRACT_P_ONCE(t4, t5, t0, t1, t2, t3, lo, hi, d)
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [lo] "=&r"(lo), [hi] "=&r"(hi), [d] "=&d"(d)
        : [a] "r"(a.v), [b] "r"(b.v), "m"(a), "m"(b), [p1] "m"(kP1Word), [p3] "m"(kP3Word)
        : "cc");
    r.v[0] = t4;
    r.v[1] = t5;
    r.v[2] = t0;
    r.v[3] = t1;
  }

  // The six cross products once (words 1..6), doubled (word 7 takes the top bit), then
  // the four squares on the diagonal, then the reduction.
  static LORIMAND_EC_INLINE void Sqr(TNum<N>& r, const TNum<N>& a) {
#if !defined(__OPTIMIZE__)
    Mul(r, a, a);
#else
    uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi, d;
    __asm__(
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq 8(%[a]), %[t1], %[t2]\n\t"   // a0 a1
        "mulxq 16(%[a]), %[lo], %[t3]\n\t"  // a0 a2
        "addq %[lo], %[t2]\n\t"
        "mulxq 24(%[a]), %[lo], %[t4]\n\t"  // a0 a3
        "adcq %[lo], %[t3]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t5]\n\t"  // a1 a3
        "adcq %[lo], %[t4]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq 24(%[a]), %[lo], %[t6]\n\t"  // a2 a3
        "adcq %[lo], %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq 16(%[a]), %[lo], %[hi]\n\t"  // a1 a2
        "addq %[lo], %[t3]\n\t"
        "adcq %[hi], %[t4]\n\t"
        "adcq $0, %[t5]\n\t"
        "adcq $0, %[t6]\n\t"
        // Doubled; the XOR clears the carry before the chain.
        "xorl %k[t7], %k[t7]\n\t"
        "addq %[t1], %[t1]\n\t"
        "adcq %[t2], %[t2]\n\t"
        "adcq %[t3], %[t3]\n\t"
        "adcq %[t4], %[t4]\n\t"
        "adcq %[t5], %[t5]\n\t"
        "adcq %[t6], %[t6]\n\t"
        "adcq $0, %[t7]\n\t"
        // The squares a_i^2 at words 2i, 2i + 1.
        "movq 0(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[t0], %[hi]\n\t"
        "addq %[hi], %[t1]\n\t"
        "movq 8(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t2]\n\t"
        "adcq %[hi], %[t3]\n\t"
        "movq 16(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t4]\n\t"
        "adcq %[hi], %[t5]\n\t"
        "movq 24(%[a]), %%rdx\n\t"
        "mulxq %%rdx, %[lo], %[hi]\n\t"
        "adcq %[lo], %[t6]\n\t"
        "adcq %[hi], %[t7]\n\t"
        P256_SQR_REDUCE_STEP(0, 1, 2, 3)
        P256_SQR_REDUCE_STEP(1, 2, 3, 4)
        P256_SQR_REDUCE_STEP(2, 3, 4, 5)
        P256_SQR_REDUCE_STEP(3, 4, 5, 6)
        "addq %[t0], %[t4]\n\t"
        "adcq %[t1], %[t5]\n\t"
        "adcq %[t2], %[t6]\n\t"
        "adcq %[t3], %[t7]\n\t"
        "movl $0, %k[hi]\n\t"
        "adcq $0, %[hi]\n\t"
        P256_SUBTRACT_P_ONCE(t4, t5, t6, t7, hi, t0, t1, t2, t3)
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
          [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi), "=&d"(d)
        : [a] "r"(a.v), "m"(a), [p1] "m"(kP1Word), [p3] "m"(kP3Word)
        : "cc");
    r.v[0] = t4;
    r.v[1] = t5;
    r.v[2] = t6;
    r.v[3] = t7;
#endif
  }
  // (a + b) mod p: the sum, and the sum less p chosen by conditional moves.
  static LORIMAND_EC_INLINE void Add(TNum<N>& r, const TNum<N>& a, const TNum<N>& b) {
    uint64_t t0, t1, t2, t3, u0, u1, u2, u3, top;
    __asm__(
        "movq 0(%[a]), %[t0]\n\t"
        "movq 8(%[a]), %[t1]\n\t"
        "movq 16(%[a]), %[t2]\n\t"
        "movq 24(%[a]), %[t3]\n\t"
        "xorl %k[top], %k[top]\n\t"
        "addq 0(%[b]), %[t0]\n\t"
        "adcq 8(%[b]), %[t1]\n\t"
        "adcq 16(%[b]), %[t2]\n\t"
        "adcq 24(%[b]), %[t3]\n\t"
        "adcq $0, %[top]\n\t"
        "movq %[t0], %[u0]\n\t"
        "movq %[t1], %[u1]\n\t"
        "movq %[t2], %[u2]\n\t"
        "movq %[t3], %[u3]\n\t"
        "subq $-1, %[u0]\n\t"
        "sbbq %[p1], %[u1]\n\t"
        "sbbq $0, %[u2]\n\t"
        "sbbq %[p3], %[u3]\n\t"
        "sbbq $0, %[top]\n\t"
        "cmovncq %[u0], %[t0]\n\t"
        "cmovncq %[u1], %[t1]\n\t"
        "cmovncq %[u2], %[t2]\n\t"
        "cmovncq %[u3], %[t3]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [u0] "=&r"(u0), [u1] "=&r"(u1),
          [u2] "=&r"(u2), [u3] "=&r"(u3), [top] "=&r"(top)
        : [a] "r"(a.v), [b] "r"(b.v), "m"(a), "m"(b), [p1] "m"(kP1Word), [p3] "m"(kP3Word)
        : "cc");
    r.v[0] = t0;
    r.v[1] = t1;
    r.v[2] = t2;
    r.v[3] = t3;
  }

  // (a - b) mod p: the difference, and p added back under the mask of its borrow
  // (p's words under an all-ones mask are the mask, the mask's low half, 0 and p3).
  static LORIMAND_EC_INLINE void Sub(TNum<N>& r, const TNum<N>& a, const TNum<N>& b) {
    uint64_t t0, t1, t2, t3, mask, m1, m3;
    __asm__(
        "movq 0(%[a]), %[t0]\n\t"
        "movq 8(%[a]), %[t1]\n\t"
        "movq 16(%[a]), %[t2]\n\t"
        "movq 24(%[a]), %[t3]\n\t"
        "subq 0(%[b]), %[t0]\n\t"
        "sbbq 8(%[b]), %[t1]\n\t"
        "sbbq 16(%[b]), %[t2]\n\t"
        "sbbq 24(%[b]), %[t3]\n\t"
        "sbbq %[mask], %[mask]\n\t"
        "movl %k[mask], %k[m1]\n\t"
        "movq %[p3], %[m3]\n\t"
        "andq %[mask], %[m3]\n\t"
        "addq %[mask], %[t0]\n\t"
        "adcq %[m1], %[t1]\n\t"
        "adcq $0, %[t2]\n\t"
        "adcq %[m3], %[t3]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [mask] "=&r"(mask), [m1] "=&r"(m1),
          [m3] "=&r"(m3)
        : [a] "r"(a.v), [b] "r"(b.v), "m"(a), "m"(b), [p3] "m"(kP3Word)
        : "cc");
    r.v[0] = t0;
    r.v[1] = t1;
    r.v[2] = t2;
    r.v[3] = t3;
  }

  // a / 2 mod p: p added under the mask of a's low bit, then shifted right with the carry.
  static LORIMAND_EC_INLINE void Halve(TNum<N>& r, const TNum<N>& a) {
    uint64_t t0, t1, t2, t3, mask, m1, m3;
    __asm__(
        "movq 0(%[a]), %[t0]\n\t"
        "movq 8(%[a]), %[t1]\n\t"
        "movq 16(%[a]), %[t2]\n\t"
        "movq 24(%[a]), %[t3]\n\t"
        "movq %[t0], %[mask]\n\t"
        "andq $1, %[mask]\n\t"
        "negq %[mask]\n\t"
        "movl %k[mask], %k[m1]\n\t"
        "movq %[p3], %[m3]\n\t"
        "andq %[mask], %[m3]\n\t"
        "addq %[mask], %[t0]\n\t"
        "adcq %[m1], %[t1]\n\t"
        "adcq $0, %[t2]\n\t"
        "adcq %[m3], %[t3]\n\t"
        "movl $0, %k[mask]\n\t"
        "adcq $0, %[mask]\n\t"
        "shrdq $1, %[t1], %[t0]\n\t"
        "shrdq $1, %[t2], %[t1]\n\t"
        "shrdq $1, %[t3], %[t2]\n\t"
        "shrdq $1, %[mask], %[t3]\n\t"
        : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [mask] "=&r"(mask), [m1] "=&r"(m1),
          [m3] "=&r"(m3)
        : [a] "r"(a.v), "m"(a), [p3] "m"(kP3Word)
        : "cc");
    r.v[0] = t0;
    r.v[1] = t1;
    r.v[2] = t2;
    r.v[3] = t3;
  }

  static void Invert(TNum<N>& r, const TNum<N>& a) { InvertByChain<TFieldAdx>(r, a); }
};

#undef P256_MUL_ROW
#undef P256_MONT_STEP
#undef P256_SUBTRACT_P_ONCE
#undef P256_SQR_REDUCE_STEP
#endif

template <class TF>
struct TCurve {
  using Field = TF;
  using TBytes = TBytes32;
  using TPoint = TAffinePoint;
  static constexpr uint64_t Order[4] = {0xF3B9CAC2FC632551ull, 0xBCE6FAADA7179E84ull, 0xFFFFFFFFFFFFFFFFull,
                                        0xFFFFFFFF00000000ull};
  static constexpr TBytes32 Gx{0x6B, 0x17, 0xD1, 0xF2, 0xE1, 0x2C, 0x42, 0x47, 0xF8, 0xBC, 0xE6,
                               0xE5, 0x63, 0xA4, 0x40, 0xF2, 0x77, 0x03, 0x7D, 0x81, 0x2D, 0xEB,
                               0x33, 0xA0, 0xF4, 0xA1, 0x39, 0x45, 0xD8, 0x98, 0xC2, 0x96};
  static constexpr TBytes32 Gy{0x4F, 0xE3, 0x42, 0xE2, 0xFE, 0x1A, 0x7F, 0x9B, 0x8E, 0xE7, 0xEB,
                               0x4A, 0x7C, 0x0F, 0x9E, 0x16, 0x2B, 0xCE, 0x33, 0x57, 0x6B, 0x31,
                               0x5E, 0xCE, 0xCB, 0xB6, 0x40, 0x68, 0x37, 0xBF, 0x51, 0xF5};
  static constexpr TBytes32 B{0x5A, 0xC6, 0x35, 0xD8, 0xAA, 0x3A, 0x93, 0xE7, 0xB3, 0xEB, 0xBD,
                              0x55, 0x76, 0x98, 0x86, 0xBC, 0x65, 0x1D, 0x06, 0xB0, 0xCC, 0x53,
                              0xB0, 0xF6, 0x3B, 0xCE, 0x3C, 0x3E, 0x27, 0xD2, 0x60, 0x4B};
};

using TArith = TFixedCurve<TCurve<TField>>;
#if LORIMAND_P256_ADX
using TArithAdx = TFixedCurve<TCurve<TFieldAdx>>;
#endif

// Calls f with the arithmetic that this processor runs fastest: the MULX/ADX field
// where the processor has it and the portable paths are not forced.
template <class Fn>
auto OnArith(Fn&& f) {
#if LORIMAND_P256_ADX
  if (UseMulxAdx()) return f(TArithAdx{});
#endif
  return f(TArith{});
}

}  // namespace

bool IsOnCurve(const TAffinePoint& p) {
  return OnArith([&](auto a) { return decltype(a)::IsOnCurve(p); });
}

bool MultiplyBase(const TBytes32& k, TAffinePoint& out) {
  return OnArith([&](auto a) { return decltype(a)::MultiplyBase(k, out); });
}

bool Multiply(const TAffinePoint& p, const TBytes32& k, TAffinePoint& out) {
  return OnArith([&](auto a) { return decltype(a)::Multiply(p, k, out); });
}

bool MultiplyAdd(const TBytes32& u1, const TAffinePoint& p, const TBytes32& u2, TBytes32& x) {
  return OnArith([&](auto a) { return decltype(a)::MultiplyAdd(u1, p, u2, x); });
}

bool VerifyEcdsa(const TBytes32& e, const TBytes32& r, const TBytes32& s, const TAffinePoint& q) {
  return OnArith([&](auto a) { return decltype(a)::VerifyEcdsa(e, r, s, q); });
}

bool SignEcdsa(const TBytes32& d, const TBytes32& k, const TBytes32& e, TBytes32& r, TBytes32& s) {
  return OnArith([&](auto a) { return decltype(a)::SignEcdsa(d, k, e, r, s); });
}

void FieldOperation(TFieldOp op, const uint64_t a[4], const uint64_t b[4], uint64_t r[4]) {
  TNum<4> x, y, z;
  std::memcpy(x.v, a, sizeof x.v);
  std::memcpy(y.v, b, sizeof y.v);
  OnArith([&](auto c) {
    using T = decltype(c);
    switch (op) {
      case TFieldOp::Multiply: T::F::Mul(z, x, y); break;
      case TFieldOp::Square: T::F::Sqr(z, x); break;
      case TFieldOp::Add: T::FeAdd(z, x, y); break;
      case TFieldOp::Subtract: T::FeSub(z, x, y); break;
      case TFieldOp::Halve: T::FeHalve(z, x); break;
    }
    return 0;
  });
  std::memcpy(r, z.v, sizeof z.v);
}

}  // namespace lorimand::p256

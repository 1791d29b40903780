#include "Crypto/ScECCryptographyP256.h"

#include "Crypto/ScECFixedCurve.h"

namespace lorimand::p256 {

void MultiplyWideHalves(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi) {
  ecfixed::MultiplyWideHalves(a, b, lo, hi);
}

namespace {

using namespace ecfixed;

// p = 2^256 - 2^224 + 2^192 + 2^96 - 1, Montgomery form with R = 2^256. The lowest
// limb of p is all ones, so -p^-1 mod 2^64 is 1 and each reduction step's multiplier
// is the low limb itself; p's middle limbs are 2^32 - 1 and 0.
struct TField {
  static constexpr int N = 4;
  static constexpr uint64_t kP0 = 0xFFFFFFFFFFFFFFFFull, kP1 = 0x00000000FFFFFFFFull, kP3 = 0xFFFFFFFF00000001ull;
  static constexpr uint64_t P[N] = {kP0, kP1, 0, kP3};
  // R mod p (one in Montgomery form) and R^2 mod p.
  static constexpr TNum<N> One{{1, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFFull, 0x00000000FFFFFFFEull}};
  static constexpr TNum<N> R2{{3, 0xFFFFFFFBFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull, 0x00000004FFFFFFFDull}};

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

  static void SqrN(TNum<N>& r, const TNum<N>& a, int n) {
    Sqr(r, a);
    for (int i = 1; i < n; ++i) Sqr(r, r);
  }

  // a^(p-2) by an addition chain over p - 2 = FFFFFFFF 00000001 0^96 FFFFFFFF FFFFFFFF
  // FFFFFFFD (hex, 32-bit groups): runs of ones from x^(2^k - 1) powers, 255 squarings,
  // 13 products.
  static void Invert(TNum<N>& r, const TNum<N>& a) {
    TNum<N> x2, x4, x8, x16, x24, x28, x30, x32, t;
    Sqr(t, a);
    Mul(x2, t, a);  // 2^2 - 1
    SqrN(t, x2, 2);
    Mul(x4, t, x2);
    SqrN(t, x4, 4);
    Mul(x8, t, x4);
    SqrN(t, x8, 8);
    Mul(x16, t, x8);
    SqrN(t, x16, 8);
    Mul(x24, t, x8);
    SqrN(t, x24, 4);
    Mul(x28, t, x4);
    SqrN(t, x28, 2);
    Mul(x30, t, x2);
    SqrN(t, x16, 16);
    Mul(x32, t, x16);
    SqrN(t, x32, 32);
    Mul(t, t, a);  // FFFFFFFF 00000001
    SqrN(t, t, 128);
    Mul(t, t, x32);  // ... 0^96 FFFFFFFF
    SqrN(t, t, 32);
    Mul(t, t, x32);  // ... FFFFFFFF
    SqrN(t, t, 30);
    Mul(t, t, x30);  // ... FFFFFFFC >> 2
    SqrN(t, t, 2);
    Mul(r, t, a);  // ... FFFFFFFD
  }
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

struct TCurve {
  using Field = TField;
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

using TArith = TFixedCurve<TCurve>;

}  // namespace

bool IsOnCurve(const TAffinePoint& p) { return TArith::IsOnCurve(p); }

bool MultiplyBase(const TBytes32& k, TAffinePoint& out) { return TArith::MultiplyBase(k, out); }

bool Multiply(const TAffinePoint& p, const TBytes32& k, TAffinePoint& out) { return TArith::Multiply(p, k, out); }

bool MultiplyAdd(const TBytes32& u1, const TAffinePoint& p, const TBytes32& u2, TBytes32& x) {
  return TArith::MultiplyAdd(u1, p, u2, x);
}

bool VerifyEcdsa(const TBytes32& e, const TBytes32& r, const TBytes32& s, const TAffinePoint& q) {
  return TArith::VerifyEcdsa(e, r, s, q);
}

bool SignEcdsa(const TBytes32& d, const TBytes32& k, const TBytes32& e, TBytes32& r, TBytes32& s) {
  return TArith::SignEcdsa(d, k, e, r, s);
}

}  // namespace lorimand::p256

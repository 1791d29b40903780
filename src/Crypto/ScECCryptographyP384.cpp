/*
 * Supplies the P-384 field and curve constants to the shared fixed-curve template and exposes the
 * resulting operations as plain functions. Big-endian bytes enter through TArith, which turns
 * coordinates into Montgomery limbs by way of TField, computes, and writes bytes back. Generator
 * tables and derived constants are built inside the template on first use, so callers need no
 * setup call.
 */
#include "Crypto/ScECCryptographyP384.h"

#include "Crypto/ScECFixedCurve.h"

namespace lorimand::p384 {

namespace {

using namespace ecfixed;

// p = 2^384 - 2^128 - 2^96 + 2^32 - 1 in Montgomery form with R = 2^384; its lowest
// limb is 2^32 - 1, so -p^-1 mod 2^64 is 2^32 + 1.
struct TField {
  static constexpr int N = 6;
  static constexpr uint64_t P[N] = {0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull, 0xFFFFFFFFFFFFFFFEull,
                                    0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
  // Check: (2^32 - 1)(2^32 + 1) = 2^64 - 1, which is -1 mod 2^64.
  static constexpr uint64_t P0Inv = 0x0000000100000001ull;
  // R mod p (one in Montgomery form) and R^2 mod p.
  static constexpr TNum<N> One{{0xFFFFFFFF00000001ull, 0x00000000FFFFFFFFull, 1, 0, 0, 0}};
  // Mul divides by R, so Mul(a, R2) = a R mod p, the step into Montgomery form.
  static constexpr TNum<N> R2{{0xFFFFFFFE00000001ull, 0x0000000200000000ull, 0xFFFFFFFE00000000ull,
                               0x0000000200000000ull, 1, 0}};

  static void Mul(TNum<N>& r, const TNum<N>& a, const TNum<N>& b);
  static void Sqr(TNum<N>& r, const TNum<N>& a);

  // a^(p-2), constant time in a.
  static void Invert(TNum<N>& r, const TNum<N>& a) {
    // The lowest limb becomes 0xFFFFFFFD without a borrow, so the other limbs stay those of p. A
    // zero input yields zero.
    static constexpr uint64_t kE[N] = {P[0] - 2, P[1], P[2], P[3], P[4], P[5]};
    PowPublic<N>(r, a, One, kE, Mul);
  }
};

// The product and the square out of the class body, so not implicitly inline: called
// from the point formulas they measured a few percent faster than inlined into each.
void TField::Mul(TNum<N>& r, const TNum<N>& a, const TNum<N>& b) {
  // The product goes to a local buffer and r is written last, so r may be a or b, as PowPublic's
  // acc = acc * acc needs.
  uint64_t t[2 * N];
  WideMul<N>(t, a, b);
  MontReduce<N>(r, t, P, P0Inv);
}

void TField::Sqr(TNum<N>& r, const TNum<N>& a) {
  uint64_t t[2 * N];
  // Needs 15 cross products and 6 squares instead of the 36 limb products of WideMul.
  WideSqr<N>(t, a);
  MontReduce<N>(r, t, P, P0Inv);
}

struct TCurve {
  using Field = TField;
  using TBytes = TBytes48;
  using TPoint = TAffinePoint;
  // The top bit is set, so one subtraction reduces any 384-bit value modulo n.
  static constexpr uint64_t Order[6] = {0xECEC196ACCC52973ull, 0x581A0DB248B0A77Aull, 0xC7634D81F4372DDFull,
                                        0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull};
  static constexpr TBytes48 Gx{0xAA, 0x87, 0xCA, 0x22, 0xBE, 0x8B, 0x05, 0x37, 0x8E, 0xB1, 0xC7, 0x1E,
                               0xF3, 0x20, 0xAD, 0x74, 0x6E, 0x1D, 0x3B, 0x62, 0x8B, 0xA7, 0x9B, 0x98,
                               0x59, 0xF7, 0x41, 0xE0, 0x82, 0x54, 0x2A, 0x38, 0x55, 0x02, 0xF2, 0x5D,
                               0xBF, 0x55, 0x29, 0x6C, 0x3A, 0x54, 0x5E, 0x38, 0x72, 0x76, 0x0A, 0xB7};
  static constexpr TBytes48 Gy{0x36, 0x17, 0xDE, 0x4A, 0x96, 0x26, 0x2C, 0x6F, 0x5D, 0x9E, 0x98, 0xBF,
                               0x92, 0x92, 0xDC, 0x29, 0xF8, 0xF4, 0x1D, 0xBD, 0x28, 0x9A, 0x14, 0x7C,
                               0xE9, 0xDA, 0x31, 0x13, 0xB5, 0xF0, 0xB8, 0xC0, 0x0A, 0x60, 0xB1, 0xCE,
                               0x1D, 0x7E, 0x81, 0x9D, 0x7A, 0x43, 0x1D, 0x7C, 0x90, 0xEA, 0x0E, 0x5F};
  // Read only by IsOnCurve; the point formulas do not use b.
  static constexpr TBytes48 B{0xB3, 0x31, 0x2F, 0xA7, 0xE2, 0x3E, 0xE7, 0xE4, 0x98, 0x8E, 0x05, 0x6B,
                              0xE3, 0xF8, 0x2D, 0x19, 0x18, 0x1D, 0x9C, 0x6E, 0xFE, 0x81, 0x41, 0x12,
                              0x03, 0x14, 0x08, 0x8F, 0x50, 0x13, 0x87, 0x5A, 0xC6, 0x56, 0x39, 0x8D,
                              0x8A, 0x2E, 0xD1, 0x9D, 0x2A, 0x85, 0xC8, 0xED, 0xD3, 0xEC, 0x2A, 0xEF};
};

using TArith = TFixedCurve<TCurve>;

}  // namespace

bool IsOnCurve(const TAffinePoint& p) { return TArith::IsOnCurve(p); }

bool MultiplyBase(const TBytes48& k, TAffinePoint& out) { return TArith::MultiplyBase(k, out); }

// Also false when a coordinate of p is not below the field prime; out is then left unwritten.
bool Multiply(const TAffinePoint& p, const TBytes48& k, TAffinePoint& out) { return TArith::Multiply(p, k, out); }

bool MultiplyAdd(const TBytes48& u1, const TAffinePoint& p, const TBytes48& u2, TBytes48& x) {
  return TArith::MultiplyAdd(u1, p, u2, x);
}

bool VerifyEcdsa(const TBytes48& e, const TBytes48& r, const TBytes48& s, const TAffinePoint& q) {
  return TArith::VerifyEcdsa(e, r, s, q);
}

// r and s are written even when the result is false, so use them only on true.
bool SignEcdsa(const TBytes48& d, const TBytes48& k, const TBytes48& e, TBytes48& r, TBytes48& s) {
  return TArith::SignEcdsa(d, k, e, r, s);
}

}  // namespace lorimand::p384

// P-256 (secp256r1) arithmetic on four 64-bit limbs (ScECFixedCurve.h): Montgomery
// field arithmetic with the reduction that the prime's special form allows,
// constant-time field operations, scalar multiplication and ECDSA signing for secret
// scalars, a table of generator multiples built once, and a combined double
// multiplication for verification. The field runs as one MULX/ADX kernel on x86-64
// processors with BMI2 and ADX (unless the portable paths are forced), else as portable
// C++; each operation picks its kernel once at its start. The general curve code uses
// it for secp256r1; everything else takes the general path.
#pragma once

#include <array>
#include <cstdint>

namespace lorimand::p256 {

using TBytes32 = std::array<uint8_t, 32>;  // big-endian

// An affine point with big-endian coordinates.
struct TAffinePoint {
  TBytes32 X{}, Y{};
};

// True when both coordinates are below p and the point satisfies the curve equation.
bool IsOnCurve(const TAffinePoint& p);

// k * G in constant time. k is taken modulo n; false when the result is the point at infinity.
bool MultiplyBase(const TBytes32& k, TAffinePoint& out);

// k * P in constant time for a point on the curve (the caller checks it). k is taken
// modulo n; false when the result is the point at infinity.
bool Multiply(const TAffinePoint& p, const TBytes32& k, TAffinePoint& out);

// u1 * G + u2 * P with one shared run of doublings (interleaved wNAF); for public
// scalars only (verification). P must be on the curve. Writes the affine x of the
// sum; false when the sum is the point at infinity.
bool MultiplyAdd(const TBytes32& u1, const TAffinePoint& p, const TBytes32& u2, TBytes32& x);

// ECDSA verification (SEC 1, 4.1.4 steps 4-8) of (r, s) over e, the hash already cut
// to the order's length; r and s in [1, n-1] (the caller checks), Q on the curve.
bool VerifyEcdsa(const TBytes32& e, const TBytes32& r, const TBytes32& s, const TAffinePoint& q);

// ECDSA signing (SEC 1, 4.1.3 steps 1-6) of e with the private key d and the nonce k,
// in constant time in d and k: r = x(k G) mod n, s = k^-1 (e + r d) mod n. False when
// k is not in [1, n-1] or r or s comes out 0 (the caller draws another nonce).
bool SignEcdsa(const TBytes32& d, const TBytes32& k, const TBytes32& e, TBytes32& r, TBytes32& s);

// One field operation on numbers below p as four 64-bit limbs, least significant
// first, by the kernel that the operations above run on this processor (MULX/ADX where
// UseMulxAdx() holds, else the portable code). With R = 2^256: Multiply gives
// a b R^-1 mod p, Square a^2 R^-1 mod p, Add a + b, Subtract a - b and Halve a / 2
// (mod p; Square and Halve ignore b). Exposed so that tests can hold both kernels
// against big integers.
enum class TFieldOp { Multiply, Square, Add, Subtract, Halve };
void FieldOperation(TFieldOp op, const uint64_t a[4], const uint64_t b[4], uint64_t r[4]);

// The 64 x 64 -> 128-bit product built from four 32 x 32 -> 64-bit products: the
// path of compilers without a 128-bit integer type (32-bit targets). Exposed so that
// tests can hold it against the native product.
void MultiplyWideHalves(uint64_t a, uint64_t b, uint64_t& lo, uint64_t& hi);

}  // namespace lorimand::p256

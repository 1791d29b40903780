// P-384 (secp384r1) arithmetic on six 64-bit limbs (ScECFixedCurve.h): Montgomery
// field arithmetic, constant-time field operations, scalar multiplication and ECDSA
// signing for secret scalars, a table of generator multiples built once, and a
// combined double multiplication for verification. The general curve code uses it
// for secp384r1; everything else takes the general path.
#pragma once

#include <array>
#include <cstdint>

namespace lorimand::p384 {

using TBytes48 = std::array<uint8_t, 48>;  // big-endian

// An affine point with big-endian coordinates.
struct TAffinePoint {
  TBytes48 X{}, Y{};
};

// True when both coordinates are below p and the point satisfies the curve equation.
bool IsOnCurve(const TAffinePoint& p);

// k * G in constant time. k is taken modulo n; false when the result is the point at infinity.
bool MultiplyBase(const TBytes48& k, TAffinePoint& out);

// k * P in constant time for a point on the curve (the caller checks it). k is taken
// modulo n; false when the result is the point at infinity.
bool Multiply(const TAffinePoint& p, const TBytes48& k, TAffinePoint& out);

// u1 * G + u2 * P with one shared run of doublings (interleaved wNAF); for public
// scalars only (verification). P must be on the curve. Writes the affine x of the
// sum; false when the sum is the point at infinity.
bool MultiplyAdd(const TBytes48& u1, const TAffinePoint& p, const TBytes48& u2, TBytes48& x);

// ECDSA verification (SEC 1, 4.1.4 steps 4-8) of (r, s) over e, the hash already cut
// to the order's length; r and s in [1, n-1] (the caller checks), Q on the curve.
bool VerifyEcdsa(const TBytes48& e, const TBytes48& r, const TBytes48& s, const TAffinePoint& q);

// ECDSA signing (SEC 1, 4.1.3 steps 1-6) of e with the private key d and the nonce k,
// in constant time in d and k: r = x(k G) mod n, s = k^-1 (e + r d) mod n. False when
// k is not in [1, n-1] or r or s comes out 0 (the caller draws another nonce).
bool SignEcdsa(const TBytes48& d, const TBytes48& k, const TBytes48& e, TBytes48& r, TBytes48& s);

}  // namespace lorimand::p384

#pragma once
// One Poly1305 block (RFC 8439, 2.5) in radix 2^64, shared by the Poly1305 unit and the
// ChaCha20 kernel that hashes its ciphertext as it goes: h = h0 + h1 2^64 + h2 2^128 with
// h2 small, r = r0 + r1 2^64. The clamped r1 is a multiple of 4, so the parts of the
// product at 2^128 and above fold back with s1 = 5 r1 / 4 (2^130 = 5 modulo p). Only
// where the compiler has 128-bit products (LORIMAND_POLY_RADIX64).

#include <cstdint>

#include "Crypto/ScByteRoutines.h"

#if defined(__SIZEOF_INT128__)
#define LORIMAND_POLY_RADIX64 1

namespace lorimand::poly64 {

using u128 = unsigned __int128;

// h := h r, partly reduced: h2 at most 4.
inline void Mul(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t r0, uint64_t r1) {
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

// h := (h + the 16-byte block m with its 2^128 bit) r.
inline void Block(uint64_t& h0, uint64_t& h1, uint64_t& h2, uint64_t r0, uint64_t r1, const uint8_t* m) {
  const u128 a = u128(h0) + GetUInt64LE(m);
  const u128 b = u128(h1) + GetUInt64LE(m + 8) + static_cast<uint64_t>(a >> 64);
  h0 = static_cast<uint64_t>(a);
  h1 = static_cast<uint64_t>(b);
  h2 += static_cast<uint64_t>(b >> 64) + 1;
  Mul(h0, h1, h2, r0, r1);
}

}  // namespace lorimand::poly64

#endif

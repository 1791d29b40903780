#pragma once
// The Curve25519 functions of ScECCryptography.h with the field arithmetic named:
// ten 32-bit limbs in radix 2^25.5 (every compiler, the path of 32-bit builds), five
// 64-bit limbs in radix 2^51 (where the compiler has a 128-bit product), or four
// 64-bit words reduced lazily, with MULX, ADCX and ADOX (x86-64 processors with BMI2
// and ADX). The functions of ScECCryptography.h take the fastest one this build and
// processor have; these let tests and benchmarks hold them against each other.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lorimand::curve25519 {

enum class TLimbs : uint8_t { Radix25, Radix51, Radix64 };

// The representations this build carries and this processor can run: Radix25 always,
// Radix51 where a 128-bit product exists, Radix64 in x86-64 builds on processors with
// BMI2 and ADX. The first one listed is not necessarily the default.
std::vector<TLimbs> AvailableLimbs();
// What X25519, Ed25519PublicKey, Ed25519Sign and Ed25519Verify use: Radix64 where it
// is available and the portable paths are not forced (SetPortableCryptoOnly), else
// Radix51 where this build has it, else Radix25.
TLimbs DefaultLimbs();

// As the functions of the same names in ScECCryptography.h. Radix64 where the
// processor lacks its instructions or the portable paths are forced runs as the
// portable default; a representation this build lacks falls back to Radix25.
std::array<uint8_t, 32> X25519(TLimbs limbs, const std::array<uint8_t, 32>& scalar, const std::array<uint8_t, 32>& u);
std::array<uint8_t, 32> X25519Base(TLimbs limbs, const std::array<uint8_t, 32>& scalar);
std::array<uint8_t, 32> Ed25519PublicKey(TLimbs limbs, const std::array<uint8_t, 32>& seed);
std::array<uint8_t, 64> Ed25519Sign(TLimbs limbs, std::span<const uint8_t> message, const std::array<uint8_t, 32>& seed,
                                    const std::array<uint8_t, 32>& publicKey);
bool Ed25519Verify(TLimbs limbs, std::span<const uint8_t> message, std::span<const uint8_t> signature,
                   const std::array<uint8_t, 32>& publicKey);

}  // namespace lorimand::curve25519

#pragma once
// ChaCha20 (RFC 8439) on the processor's vector registers: four blocks at a time with
// SSE2, eight with AVX2 and sixteen with AVX-512. Each function is compiled for its
// instructions alone, so the rest of the program runs on any x86 processor; callers
// check UseSse2 / UseAvx2 / UseAvx512 (ScCpuFeatures.h) first. On other processors the functions exist but must
// not be called.

#include <cstddef>
#include <cstdint>

// The eight quarter rounds of one ChaCha20 double round (RFC 8439, 2.3): the columns,
// then the diagonals, for a quarter-round macro QR(a, b, c, d) over state words.
#define LORIMAND_CHACHA_DOUBLE_ROUND(QR) \
  QR(0, 4, 8, 12)                        \
  QR(1, 5, 9, 13)                        \
  QR(2, 6, 10, 14)                       \
  QR(3, 7, 11, 15)                       \
  QR(0, 5, 10, 15)                       \
  QR(1, 6, 11, 12)                       \
  QR(2, 7, 8, 13)                        \
  QR(3, 4, 9, 14)

namespace lorimand::hw {

// Whether this build carries these paths at all (x86 or x86-64 with GCC or Clang).
bool ChaChaCompiled();

// Data[64 i .. 64 i + 63] ^= the ChaCha20 block of State (16 words: constants, key,
// counter, nonce) with the counter State[12] + i (modulo 2^32), for i < Blocks.
void ChaCha20XorSse2(const uint32_t* State, uint8_t* Data, size_t Blocks);
void ChaCha20XorAvx2(const uint32_t* State, uint8_t* Data, size_t Blocks);
void ChaCha20XorAvx512(const uint32_t* State, uint8_t* Data, size_t Blocks);

// Whether this build carries ChaCha20XorHashAvx2 (x86-64 builds with GCC or Clang).
bool ChaChaPoly1305Compiled();

// ChaCha20XorAvx2 over Groups groups of eight blocks (512 Groups bytes), with the
// ciphertext hashed in the same pass as Poly1305 blocks (each 16 bytes with its 2^128
// bit) into the accumulator H (three words, radix 2^64) under the clamped key R (two
// words): the data before the key stream when Decrypting, after it otherwise. When
// encrypting, the last group (512 bytes) is left for the caller to hash, and Powers, when
// not null, gets r^2, r^3 and r^4 (three words each, radix 2^64, partly reduced as a
// product on Poly1305's radix-2^64 path), made beside the first group's rounds.
void ChaCha20XorHashAvx2(const uint32_t* State, uint8_t* Data, size_t Groups, bool Decrypting, uint64_t* H,
                         const uint64_t* R, uint64_t* Powers = nullptr);

}  // namespace lorimand::hw

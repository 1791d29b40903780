#pragma once
// The primitives' paths on the processor's own instructions: AES-NI, carry-less
// multiplication for GHASH, SHA extensions. Each function is compiled for its
// instructions alone, so the rest of the program runs on any x86 processor; callers
// check UseAesNi / UseClmul / UseShaNi (ScCpuFeatures.h) first. On other processors
// the functions exist but must not be called.

#include <cstddef>
#include <cstdint>

namespace lorimand::hw {

// Whether this build carries the hardware paths at all (x86 or x86-64 with GCC or Clang).
bool Compiled();

// AES with round keys as 16-byte blocks in cipher byte order: Rounds + 1 encryption
// keys, or the decryption keys of the equivalent inverse cipher (reversed order,
// InvMixColumns on the middle ones).
void AesEncryptBlock(const uint8_t* EncKeys, int Rounds, uint8_t* Block);
void AesDecryptBlock(const uint8_t* DecKeys, int Rounds, uint8_t* Block);
// Data[i] ^= E(Counters[i]) for Count blocks.
void AesCtrXor(const uint8_t* EncKeys, int Rounds, const uint8_t* Counters, uint8_t* Data, size_t Count);
// CBC over Count whole blocks in place; Chain holds the chaining value and is advanced.
void AesCbcEncrypt(const uint8_t* EncKeys, int Rounds, uint8_t* Chain, uint8_t* Data, size_t Count);
void AesCbcDecrypt(const uint8_t* DecKeys, int Rounds, uint8_t* Chain, uint8_t* Data, size_t Count);

// GHASH (NIST SP 800-38D). GHashPrepare turns H (GCM's byte order) into the 128 bytes
// of H^1 .. H^8 the multiplications use; GHashBlocks does X := (X xor block) * H for
// Count whole blocks, X in GCM's byte order.
void GHashPrepare(const uint8_t* H, uint8_t* Powers);
void GHashBlocks(const uint8_t* Powers, uint8_t* X, const uint8_t* Data, size_t Count);

// AES-GCM over Groups groups of eight whole blocks in place: Data[i] ^= E(counter block
// i), the counter blocks taken from Counter (IV || 32-bit big-endian counter, raised
// before each block, wrapping; Counter is advanced), and GHASH (Powers and X as in
// GHashBlocks) over the ciphertext: the data after encryption, before decryption.
void AesGcmGroups(const uint8_t* EncKeys, int Rounds, uint8_t* Counter, const uint8_t* Powers, uint8_t* X,
                  uint8_t* Data, size_t Groups, bool Decrypting);

// Blocks consecutive 64-byte blocks into the SHA-1 (5 words) or SHA-256 (8 words)
// chaining values.
void Sha1Blocks(uint32_t* State, const uint8_t* Data, size_t Blocks);
void Sha256Blocks(uint32_t* State, const uint8_t* Data, size_t Blocks);

}  // namespace lorimand::hw

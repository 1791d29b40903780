#pragma once
// Poly1305 (RFC 8439, section 2.5) as the ChaCha20-Poly1305 AEAD feeds it: whole
// 16-byte blocks, the last piece of each update padded with zeros to a whole block,
// every block with its 2^128 bit. Three paths to the same tag: five 26-bit limbs with
// 32-bit products (every compiler), 64-bit words with 128-bit products (where the
// compiler has them), and four blocks at a time in AVX2 registers (where the processor
// has them).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lorimand {

enum class TScPoly1305Path : uint8_t { Radix26, Radix64, Avx2 };

class TScPoly1305 {
 public:
  // The paths this build and this processor offer.
  static std::vector<TScPoly1305Path> AvailablePaths();
  // The fastest available one; with PortableCryptoOnly() the fastest without
  // processor extensions.
  static TScPoly1305Path DefaultPath();

  TScPoly1305() = default;
  TScPoly1305(const TScPoly1305&) = delete;
  TScPoly1305& operator=(const TScPoly1305&) = delete;
  ~TScPoly1305();

  // Starts a message with the 32-byte one-time key: r (clamped here), then s.
  void Init(const uint8_t* Key, TScPoly1305Path Path = DefaultPath());
  // Count bytes as whole blocks; a partial last block is padded with zeros.
  void Update(const uint8_t* Data, size_t Count);
  // ChaCha20 over Blocks whole 64-byte blocks of Data (State: the 16 words with the
  // counter of the first block) and the ciphertext hashed as Update would, in one pass:
  // the ciphertext is Data after the key stream, or before it when Decrypting. Only on
  // the Avx2 path of a 64-bit build and for at least eight blocks; elsewhere it returns
  // false having done nothing, and the caller ciphers and updates apart.
  bool XorChaCha20AndUpdate(const uint32_t* State, uint8_t* Data, size_t Blocks, bool Decrypting);
  // The 16-byte tag (h + s) mod 2^128, little-endian. Init starts the next message.
  void Finish(uint8_t* Tag);
  // The AEAD's last block (the two lengths in bytes, each as 8 little-endian bytes),
  // then Finish.
  void FinishWithLengths(uint64_t AadLength, uint64_t TextLength, uint8_t* Tag);

 private:
  void ScalarBlocks(const uint8_t* Data, size_t Blocks);
  void PreparePowers();
  void SetPowers(const uint64_t* Powers);

  TScPoly1305Path FPath = TScPoly1305Path::Radix26;
  // The accumulator and r: five 26-bit limbs on the Radix26 path, else (where 128-bit
  // products exist) three and two 64-bit words.
  uint64_t FH[5] = {};
  uint64_t FR[5] = {};
  uint32_t FS[4] = {};
  // The Avx2 path: r^4, r^3, r^2, r in 26-bit limbs, made on first use in a message.
  uint32_t FPowers[4][5] = {};
  bool FPowersReady = false;
};

}  // namespace lorimand

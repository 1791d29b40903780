#pragma once
// The concrete ciphers: AES (with GCM), DES, triple DES, Blowfish (both byte
// orders), RC2, RC4 and ChaCha20-Poly1305.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScPoly1305.h"
#include "Crypto/ScSymmetricAlgorithm.h"

namespace lorimand {

// AES (FIPS 197); GCM (NIST SP 800-38D) in cmGCM.
class TCipher_Rijndael : public TSymmetricAlgorithm {
 public:
  TCipher_Rijndael();
  ~TCipher_Rijndael() override;
  const char* ClassName() const override { return "TCipher_Rijndael"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_Rijndael>(); }
  static TKeySizes LegalKeySizes() { return {256, 128, 64}; }
  // Outside cmGCM: 1..16 bytes. In cmGCM any length from 1 byte: 12 bytes give IV || 00000001,
  // other lengths the pre-counter block from GHASH (needs the key first).
  void SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  using TSymmetricAlgorithm::SetIV;
  // In cmGCM the counter is the last 32 bits only (SP 800-38D inc32).
  void IncrementCounter() override;
  int32_t GetRounds() const { return FRounds; }

 protected:
  void AuthInit() override;
  void AuthStart() override;
  void AuthUpdate(const uint8_t* Data, int32_t Count) override;
  void AuthFinish(int64_t DataLength) override;
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override;
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;
  size_t TransformBlocks(uint8_t* Data, size_t Blocks, bool Decrypting) override;

 private:
  void GHashBlock(const uint8_t* Data, size_t Count);
  void GHashWholeBlocks(const uint8_t* Data, size_t Count);
  void FillCounters(uint8_t* out, size_t n, bool gcm);
  void ComputeJ0(const uint8_t* IV, size_t Count);
  // The equivalent inverse cipher's round keys and Shoup's table, made on their first
  // use: GCM and CTR never decrypt a block, and the carry-less path needs no table.
  void MakeDecryptionKeys();
  void MakeGHashTable();
  int32_t FRounds = 14;
  bool FAuthReady = false;
  bool FDecryptionKeysReady = false;
  bool FGHashTableReady = false;
  bool FGHashTableUsed = false;  // the table holds a key's values (wiped before another)
  int32_t FGcmIVLength = 0;
  uint8_t FJ0[16] = {};
  uint8_t FGHashState[16] = {};
  // Shoup's table: entry i is H times byte i (bits reflected). Allocated when first made:
  // the carry-less path never needs it, and without it the object is small enough for the
  // allocator's quick bins.
  std::unique_ptr<uint64_t[][2]> FGHashTable;
  uint8_t FGHashPowers[8 * 16] = {};  // H^1 .. H^8 for the carry-less path
  uint8_t FGHashKey[16] = {};         // H, the encrypted zero block
  // The key schedules as 16-byte round keys in cipher byte order (encryption, then the
  // equivalent inverse cipher's), for the AES instructions.
  alignas(16) uint8_t FRoundKeys[2][15 * 16] = {};
};

// DES (FIPS 46-3); the parity bits of the key are ignored.
class TCipher_1DES : public TSymmetricAlgorithm {
 public:
  TCipher_1DES();
  const char* ClassName() const override { return "TCipher_1DES"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_1DES>(); }

 protected:
  TCipher_1DES(int32_t KeyScheduleSize, TKeySizes KeySizes);
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override;
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;
  // Builds the encryption (or, reversed, decryption) round keys of one 8-byte key into 32 words.
  static void MakeSchedule(const uint8_t* Key8, bool Decrypt, uint32_t* Out);
  static void Crypt(const uint32_t* Schedule, uint8_t* Block, int Passes);
};

// Triple DES, encrypt-decrypt-encrypt with K1, K2, K3 (K3 = K1 for a 16-byte key).
class TCipher_3DES : public TCipher_1DES {
 public:
  TCipher_3DES();
  const char* ClassName() const override { return "TCipher_3DES"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_3DES>(); }

 protected:
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override;
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;
};

// Blowfish with big-endian block words (the standard).
class TCipher_Blowfish : public TSymmetricAlgorithm {
 public:
  TCipher_Blowfish();
  const char* ClassName() const override { return "TCipher_Blowfish"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_Blowfish>(); }

 protected:
  explicit TCipher_Blowfish(bool LittleEndian);
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override;
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;
  void EncryptWords(uint32_t& L, uint32_t& R) const;
  void DecryptWords(uint32_t& L, uint32_t& R) const;
  void LoadInitialTables();
  bool FLittleEndian = false;
};

// Blowfish with little-endian block words; also the salted expansion of bcrypt.
class TCipher_BlowfishLE : public TCipher_Blowfish {
 public:
  TCipher_BlowfishLE() : TCipher_Blowfish(true) {}
  const char* ClassName() const override { return "TCipher_BlowfishLE"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_BlowfishLE>(); }
  // Salt: non-empty, a multiple of 4 bytes; Key: non-empty.
  void ExpandState(std::span<const uint8_t> Key, std::span<const uint8_t> Salt);
};

// RC2 (RFC 2268). The effective key length defaults to the first key's length in bits.
class TCipher_RC2 : public TSymmetricAlgorithm {
 public:
  TCipher_RC2();
  const char* ClassName() const override { return "TCipher_RC2"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_RC2>(); }
  // 1..1024; takes effect at the next key setup.
  void SetEffectiveKeyBits(int32_t Bits);
  int32_t GetEffectiveKeyBits() const { return FEffectiveKeyBits; }

 protected:
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override;
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;

 private:
  int32_t FEffectiveKeyBits = 0;
};

// RC4 (ARCFOUR); a stream cipher: GetBlockSize answers 1, ResetIV restarts the key stream.
class TCipher_RC4 : public TSymmetricAlgorithm {
 public:
  TCipher_RC4();
  const char* ClassName() const override { return "TCipher_RC4"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_RC4>(); }
  int32_t GetBlockSize() const override { return 1; }
  void ResetIV() override;

 protected:
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override { EncryptBlock(Block, TailCount); }
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;

 private:
  uint8_t FI = 0, FJ = 0, FSavedI = 0, FSavedJ = 0;
};

// ChaCha20 (cmCTR) and the ChaCha20-Poly1305 AEAD of RFC 8439 (cmGCM).
class TCipher_Chacha20Poly1305 : public TSymmetricAlgorithm {
 public:
  TCipher_Chacha20Poly1305();
  ~TCipher_Chacha20Poly1305() override;
  const char* ClassName() const override { return "TCipher_Chacha20Poly1305"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override {
    return std::make_unique<TCipher_Chacha20Poly1305>();
  }
  // At least 12 bytes: the block counter := 0, the first 12 bytes are the nonce.
  void SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  using TSymmetricAlgorithm::SetIV;
  void IncrementCounter() override;

 protected:
  void AuthStart() override;
  void AuthUpdate(const uint8_t* Data, int32_t Count) override;
  void AuthFinish(int64_t DataLength) override;
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override { EncryptBlock(Block, TailCount); }
  // Whole blocks of cmCTR and cmGCM straight from the key stream into the data,
  // several blocks at a time (vector registers where the processor has them).
  size_t TransformBlocks(uint8_t* Data, size_t Blocks, bool Decrypting) override;
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;

 private:
  // Key stream of four consecutive blocks and the state it was made from.
  uint8_t FStream[256] = {};
  uint32_t FStreamState[16] = {};
  bool FStreamValid = false;
  TScPoly1305 FPoly;
};

}  // namespace lorimand

#pragma once
// Base of every cipher: key sizes, IV and counter registers, the modes ECB, CBC,
// CTR and GCM (the authenticated mode, also used for ChaCha20-Poly1305), in-place
// encryption with a trailing partial block, the authentication tag, and random keys
// and IVs.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScByteRoutines.h"

namespace lorimand {

// Legal key sizes of one cipher class, in bits.
struct TKeySizes {
  int32_t MaxSize = 0;
  int32_t MinSize = 0;
  int32_t SkipSize = 0;  // step between legal sizes; 0 when only one size is legal
};

class TSymmetricAlgorithm;

// What users holding only the transform interface call.
class IScSymmetricTransform {
 public:
  virtual ~IScSymmetricTransform() = default;
  virtual void TransformBlock(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual int32_t TransformBlock(const uint8_t* InBuffer, int32_t InOffset, int32_t Count, uint8_t* OutBuffer,
                                 int32_t OutOffset) = 0;
  virtual void TransformFinalBlock(uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual void SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual void IncrementCounter() = 0;
  virtual void IncrementNonce() = 0;
  virtual std::vector<uint8_t> ComputeTag(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual void SetAssociatedData(std::span<const uint8_t> Bytes) = 0;
  virtual void SetTag(const uint8_t* Buffer, int32_t Offset, int32_t Count) = 0;
  virtual TCipherMode GetMode() const = 0;
  virtual void SetMode(TCipherMode Mode) = 0;
  virtual std::vector<uint8_t> GetTag() const = 0;
  virtual int32_t GetBlockSize() const = 0;
};

class TSymmetricAlgorithm : public IScSymmetricTransform {
 public:
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;
  ~TSymmetricAlgorithm() override;

  // The class name used in messages ("TCipher_Rijndael").
  virtual const char* ClassName() const = 0;
  // Virtual constructor: a new object of the same class, without a key.
  virtual std::unique_ptr<TSymmetricAlgorithm> CreateNew() const = 0;

  TCipherMode GetMode() const override { return FMode; }
  void SetMode(TCipherMode Mode) override;

  // Sets the key; every register is cleared, so the IV is all zeros afterwards.
  void SetKey(std::span<const uint8_t> Key);
  bool KeyInitialized() const { return FKeyInitialized; }
  int32_t GetKeySize() const { return FKeySize; }
  const TKeySizes& GetLegalKeySizes() const { return FLegalKeySizes; }
  bool IsLegalKeySize(int32_t Bits) const;

  void SetIV(std::span<const uint8_t> Bytes);
  void SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> GetIV() const { return FIV; }
  std::vector<uint8_t> GetFeedback() const { return FFeedback; }

  void SetAssociatedData(std::span<const uint8_t> Bytes) override;
  void SetTag(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  void SetTag(std::span<const uint8_t> Bytes) { SetTag(Bytes.data(), 0, static_cast<int32_t>(Bytes.size())); }
  std::vector<uint8_t> GetTag() const override;

  // Copies Count bytes from Src + SrcOffset to Dst + DstOffset (when the places
  // differ) and encrypts / decrypts them there.
  void EncodeBuffer(const uint8_t* Src, int32_t SrcOffset, int32_t Count, uint8_t* Dst, int32_t DstOffset);
  void DecodeBuffer(const uint8_t* Src, int32_t SrcOffset, int32_t Count, uint8_t* Dst, int32_t DstOffset);
  void EncryptBuffer(const uint8_t* Src, uint8_t* Dst, int32_t Count) { EncodeBuffer(Src, 0, Count, Dst, 0); }
  void DecryptBuffer(const uint8_t* Src, uint8_t* Dst, int32_t Count) { DecodeBuffer(Src, 0, Count, Dst, 0); }
  // Span conveniences, in place.
  void Encrypt(std::span<uint8_t> Data);
  void Decrypt(std::span<uint8_t> Data);
  // Encrypts in place, then restarts the chaining from the IV.
  void EncryptInPlaceAndReset(uint8_t* Data, int32_t Count);

  virtual void ResetIV();
  int32_t GetBlockSize() const override { return FBlockSize; }
  void IncrementCounter() override;
  void IncrementNonce() override;
  std::vector<uint8_t> ComputeTag(const uint8_t* Buffer, int32_t Offset, int32_t Count) override;

  // New random key / IV from the operating system's random source.
  virtual void GenerateKey();
  virtual void GenerateIV();

  // Binds the transform interface to encryption or decryption.
  IScSymmetricTransform& CreateEncryptor();
  IScSymmetricTransform& CreateDecryptor();
  void TransformBlock(uint8_t* Buffer, int32_t Offset, int32_t Count) override;
  int32_t TransformBlock(const uint8_t* InBuffer, int32_t InOffset, int32_t Count, uint8_t* OutBuffer,
                         int32_t OutOffset) override;
  void TransformFinalBlock(uint8_t* Buffer, int32_t Offset, int32_t Count) override;

 protected:
  TSymmetricAlgorithm(int32_t BlockSize, int32_t KeyScheduleSize, TKeySizes KeySizes);

  // Authenticated-mode hooks.
  virtual void AuthInit() {}
  virtual void AuthStart() {}
  virtual void AuthUpdate(const uint8_t* Data, int32_t Count) { (void)Data; (void)Count; }
  virtual void AuthFinish(int64_t DataLength) { (void)DataLength; }

  // Transforms the block at Block in place. TailCount: 0 for a whole block, else the number
  // of valid bytes of a trailing partial block (only stream ciphers look at it).
  virtual void EncryptBlock(uint8_t* Block, int32_t TailCount) = 0;
  virtual void DecryptBlock(uint8_t* Block, int32_t TailCount) = 0;
  // The leading whole blocks of a CBC, CTR or GCM transformation at once, where the
  // class has a faster path: returns how many of the Blocks it did (0: none), with the
  // chaining value, the counter and the authentication advanced as the block loop would.
  virtual size_t TransformBlocks(uint8_t* Data, size_t Blocks, bool Decrypting) {
    (void)Data;
    (void)Blocks;
    (void)Decrypting;
    return 0;
  }
  // Builds the key schedule and finishes the key setup with the IV (null: none).
  virtual void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) = 0;

  // Key setup steps shared by the classes.
  void CheckKeySize(int32_t KeyLength);
  void FinishKeySetup(const uint8_t* IV);
  void ClearState();
  void CheckKey() const;
  [[noreturn]] void RaiseInvalidIV() const;

  std::vector<uint8_t> FFeedback;
  std::vector<uint8_t> FWork;
  std::vector<uint8_t> FIV;
  std::vector<uint32_t> FKeySchedule;
  std::vector<uint8_t> FTag;
  std::vector<uint8_t> FAssociatedData;
  std::vector<uint8_t> FExpectedTag;
  TKeySizes FLegalKeySizes;
  bool FKeyInitialized = false;
  bool FDecrypting = false;
  TCipherMode FMode = cmCBC;
  int32_t FKeyScheduleSize = 0;
  int32_t FKeySize = 0;
  int32_t FBlockSize = 0;

 private:
  void EncryptInPlace(uint8_t* Data, int32_t Count);
  void DecryptInPlace(uint8_t* Data, int32_t Count);
  void CbcTail(uint8_t* Data, int32_t Tail);
  // TransformBlocks over the leading whole blocks at p; moves p past them, returns their count.
  size_t SkipBulk(uint8_t*& p, size_t full, bool decrypting);
};

// Raises the standard error class with a catalogue text (the primitives carry no code).
[[noreturn]] void RaiseCipherError(const std::string& Message);

}  // namespace lorimand

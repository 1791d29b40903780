#pragma once
// The message digests: MD2, MD4, MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512
// and BLAKE2b (unkeyed), all streaming through THashAlgorithm.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScHashAlgorithm.h"

namespace lorimand {

// AssignState of a block hash whose whole state is its byte count, its pending block
// and its chaining values (FCount, FBuffer, FDigest).
template <class T>
bool AssignBlockHashState(T& Self, const THashAlgorithm& Other);

// MD2 (RFC 1319 with the corrected checksum).
class THash_MD2 : public THashAlgorithm {
 public:
  THash_MD2() { Initialize(); }
  ~THash_MD2() override;
  static constexpr int32_t HashSize() { return 16; }
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_MD2>(*this); }

 private:
  void ProcessBlock(const uint8_t* Block);
  uint64_t FCount = 0;
  uint8_t FBuffer[16] = {};
  uint8_t FChecksum[16] = {};
  uint8_t FState[48] = {};
};

// MD4 (RFC 1320) and the parent of the 64-byte-block family.
class THash_MD4 : public THashAlgorithm {
 public:
  THash_MD4() { Initialize(); }
  ~THash_MD4() override;
  static constexpr int32_t HashSize() { return 16; }
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_MD4>(*this); }
  // For each class of the 64-byte-block family (none adds state of its own).
  bool AssignState(const THashAlgorithm& Other) override;

 protected:
  // Compresses one 64-byte block into the chaining values.
  virtual void ProcessBlock(const uint8_t* Block);
  // Compresses Blocks consecutive blocks (one ProcessBlock each unless a class does
  // better with the whole run).
  virtual void ProcessBlocks(const uint8_t* Data, size_t Blocks);
  // Appends the padding and the length and processes the last block or blocks.
  virtual void Finish();
  void Pad(bool BigEndianLength);
  template <class T>
  friend bool AssignBlockHashState(T& Self, const THashAlgorithm& Other);
  // Bytes fed since Initialize; 64 bits, so the length field never wraps.
  uint64_t FCount = 0;
  uint8_t FBuffer[64] = {};
  uint32_t FDigest[8] = {};
};

class THash_MD5 : public THash_MD4 {
 public:
  THash_MD5() { Initialize(); }
  static THashClass Class();
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_MD5>(*this); }

 protected:
  void ProcessBlock(const uint8_t* Block) override;
};

// Common parent of the SHA classes: big-endian length and output.
class THash_SHA : public THash_MD4 {
 protected:
  void Finish() override;
  virtual int32_t DigestWords() const = 0;
};

class THash_SHA1 : public THash_SHA {
 public:
  THash_SHA1() { Initialize(); }
  static constexpr int32_t HashSize() { return 20; }
  static THashClass Class();
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_SHA1>(*this); }

 protected:
  void ProcessBlock(const uint8_t* Block) override;
  void ProcessBlocks(const uint8_t* Data, size_t Blocks) override;
  int32_t DigestWords() const override { return 5; }
};

class THash_SHA2_256 : public THash_SHA {
 public:
  THash_SHA2_256() { Initialize(); }
  static constexpr int32_t HashSize() { return 32; }
  static THashClass Class();
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_SHA2_256>(*this); }

 protected:
  void ProcessBlock(const uint8_t* Block) override;
  void ProcessBlocks(const uint8_t* Data, size_t Blocks) override;
  int32_t DigestWords() const override { return 8; }
};

class THash_SHA2_224 : public THash_SHA2_256 {
 public:
  THash_SHA2_224() { Initialize(); }
  static constexpr int32_t HashSize() { return 28; }
  static THashClass Class();
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_SHA2_224>(*this); }
};

// The ways to compute a SHA-512 block, all giving the same words: portable C++, the
// rounds with RORX (BMI2), and those rounds with the message schedule in vector
// registers (AVX2 processors, which all have BMI2 too). x86-64 builds only for the last two.
enum class TScSha512Path : uint8_t { Portable, Bmi2, Vector };

class THash_SHA2_512 : public THashAlgorithm {
 public:
  // The paths this build and this processor offer, the portable one first.
  static std::vector<TScSha512Path> AvailablePaths();
  // The fastest available one; with PortableCryptoOnly() the portable one.
  static TScSha512Path DefaultPath();
  THash_SHA2_512() { Initialize(); }
  ~THash_SHA2_512() override;
  static constexpr int32_t HashSize() { return 64; }
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_SHA2_512>(*this); }
  // For SHA-512 and SHA-384 (which adds no state of its own).
  bool AssignState(const THashAlgorithm& Other) override;
  // Keeps this object on one of AvailablePaths() (tests and benchmarks set each in
  // turn); otherwise every block takes DefaultPath() of the moment.
  void SetPath(TScSha512Path Path);

 protected:
  void ProcessBlocks(const uint8_t* Data, size_t Blocks);
  template <class T>
  friend bool AssignBlockHashState(T& Self, const THashAlgorithm& Other);
  uint64_t FCount = 0;
  uint8_t FBuffer[128] = {};
  uint64_t FDigest[8] = {};
  TScSha512Path FPath = TScSha512Path::Portable;
  bool FPathSet = false;
};

class THash_SHA2_384 : public THash_SHA2_512 {
 public:
  THash_SHA2_384() { Initialize(); }
  static constexpr int32_t HashSize() { return 48; }
  static THashClass Class();
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_SHA2_384>(*this); }
};

// BLAKE2b (RFC 7693), unkeyed; the digest length is settable (1..64).
class THash_Blake2b : public THashAlgorithm {
 public:
  THash_Blake2b() { Initialize(); }
  ~THash_Blake2b() override;
  static constexpr int32_t HashSize() { return 64; }
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override { return HashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override { return std::make_unique<THash_Blake2b>(*this); }
  // Sets the digest length (1..64, else "Invalid input arguments") and initialises.
  void SetOutputLength(int32_t Length);
  int32_t GetOutputLength() const { return FOutputLength; }

 private:
  void Compress(const uint8_t* Block, bool Last);
  uint64_t FCount = 0;
  int32_t FBuffered = 0;
  uint8_t FBuffer[128] = {};
  uint64_t FChain[8] = {};
  int32_t FOutputLength = 64;
};

}  // namespace lorimand

#pragma once
// Base of every message digest: a streaming interface (feed bytes in pieces, then
// finish) and one-shot methods.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lorimand {

class THashAlgorithm;

// A class reference: what callers need to construct a hash later (the HMAC) and
// its digest size without an object.
struct THashClassInfo {
  const char* ClassName;
  int32_t HashSize;
  std::unique_ptr<THashAlgorithm> (*Create)();
};
using THashClass = const THashClassInfo*;

// The operations that users holding only an interface call.
class IScHashAlgorithm {
 public:
  virtual ~IScHashAlgorithm() = default;
  virtual std::vector<uint8_t> ComputeHash(std::span<const uint8_t> Bytes) = 0;
  virtual std::vector<uint8_t> ComputeHashRange(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) = 0;
  virtual int32_t GetHashSize() const = 0;
};

class THashAlgorithm : public IScHashAlgorithm {
 public:
  // The digest of the last finished computation; empty until the first final step.
  std::vector<uint8_t> Hash;
  // 1 while a transform is under way, 0 after a final step.
  int32_t State = 0;

  THashAlgorithm() = default;
  THashAlgorithm& operator=(const THashAlgorithm&) = delete;
  ~THashAlgorithm() override = default;

  // A new object in the same state: the bytes fed so far, to be fed on or finished apart
  // from this one (a running digest read in the middle, say a handshake transcript's).
  // Null for a class whose state cannot be copied (the keyed MACs).
  virtual std::unique_ptr<THashAlgorithm> Clone() const { return nullptr; }
  // Takes over the state of Other, an object of the same class, in place (no new object):
  // true when done; false, with this object unchanged, for another class or a class whose
  // state cannot be copied.
  virtual bool AssignState(const THashAlgorithm& Other) {
    (void)Other;
    return false;
  }

  // Feeds Count bytes at Data + Offset; nothing for a null pointer or Count <= 0.
  virtual void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) = 0;
  // Completes the computation and returns the digest.
  virtual std::vector<uint8_t> HashFinal() = 0;
  // Digest size of this object in bytes.
  int32_t GetHashSize() const override = 0;
  // Back to the initial state.
  virtual void Initialize() = 0;
  // The class reference of the object (virtual constructor, class name, class digest size).
  virtual THashClass GetClass() const = 0;

  // State := 1, then feeds the range (checked against the buffer).
  void TransformBlock(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count);
  // Feeds the input range and copies it to the output range when the places differ; returns Count.
  int32_t TransformBlockCopy(std::span<const uint8_t> InBuffer, int32_t InOffset, int32_t Count,
                             std::span<uint8_t> OutBuffer, int32_t OutOffset);
  // Feeds the range, finishes into Hash, State := 0. Does not re-initialise.
  void TransformFinalBlock(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count);
  void TransformFinalBuffer(const void* Data, int32_t Count);
  // One shot: digest of the bytes; the object is initialised again afterwards.
  std::vector<uint8_t> ComputeHash(std::span<const uint8_t> Bytes) override;
  std::vector<uint8_t> ComputeHashRange(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) override;

  // Conveniences over the above: feed a span of any length, finish and re-initialise.
  void Update(std::span<const uint8_t> Bytes);
  std::vector<uint8_t> Final();

 protected:
  // For Clone: the digests copy their state with it.
  THashAlgorithm(const THashAlgorithm&) = default;
};

// Raises the "Invalid input arguments" error unless [Offset, Offset + Count) lies in a buffer of Size bytes.
void CheckRange(size_t Size, int32_t Offset, int32_t Count);

}  // namespace lorimand

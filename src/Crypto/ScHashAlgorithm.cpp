/*
 * Carries the feeding and finishing sequence shared by the digests, leaving the arithmetic to the
 * virtual HashCore, HashFinal and Initialize. A finishing method stores the digest in Hash and
 * sets State to 0. After TransformFinalBlock or TransformFinalBuffer the caller must run
 * Initialize before feeding a new message, while ComputeHash, ComputeHashRange and Final do so
 * themselves.
 */
#include "Crypto/ScHashAlgorithm.h"

#include <cstring>
#include <limits>

#include "Crypto/ScError.h"

namespace lorimand {

void CheckRange(size_t Size, int32_t Offset, int32_t Count) {
  // The sign tests must stay: cast to 64 bits, an Offset of -1 plus a Count of 1 would wrap to 0
  // and pass. Widening also keeps two large values from overflowing int32_t.
  if (Offset < 0 || Count < 0 || static_cast<uint64_t>(Offset) + static_cast<uint64_t>(Count) > Size)
    throw ELorimandError("Invalid input arguments");
}

void THashAlgorithm::TransformBlock(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  State = 1;
  HashCore(Buffer.data(), Offset, Count);
}

int32_t THashAlgorithm::TransformBlockCopy(std::span<const uint8_t> InBuffer, int32_t InOffset, int32_t Count,
                                           std::span<uint8_t> OutBuffer, int32_t OutOffset) {
  CheckRange(InBuffer.size(), InOffset, Count);
  const bool copy = !OutBuffer.empty() && (OutBuffer.data() != InBuffer.data() || OutOffset != InOffset);
  // Checked before hashing, so a bad output range throws with State unchanged and no byte fed.
  if (copy) CheckRange(OutBuffer.size(), OutOffset, Count);
  State = 1;
  HashCore(InBuffer.data(), InOffset, Count);
  if (copy && Count > 0) std::memmove(OutBuffer.data() + OutOffset, InBuffer.data() + InOffset, Count);
  return Count;
}

void THashAlgorithm::TransformFinalBlock(std::span<const uint8_t> Buffer, int32_t Offset, int32_t Count) {
  CheckRange(Buffer.size(), Offset, Count);
  HashCore(Buffer.data(), Offset, Count);
  Hash = HashFinal();
  State = 0;
}

void THashAlgorithm::TransformFinalBuffer(const void* Data, int32_t Count) {
  if (Count < 0) throw ELorimandError("Invalid input arguments");
  HashCore(static_cast<const uint8_t*>(Data), 0, Count);
  Hash = HashFinal();
  State = 0;
}

std::vector<uint8_t> THashAlgorithm::ComputeHash(std::span<const uint8_t> Bytes) {
  // Every final step feeds at least once, so keyed hashes see an empty message.
  if (Bytes.empty()) HashCore(Bytes.data(), 0, 0);
  Update(Bytes);
  Hash = HashFinal();
  State = 0;
  Initialize();
  return Hash;
}

std::vector<uint8_t> THashAlgorithm::ComputeHashRange(std::span<const uint8_t> Bytes, int32_t Offset, int32_t Count) {
  CheckRange(Bytes.size(), Offset, Count);
  HashCore(Bytes.data(), Offset, Count);
  Hash = HashFinal();
  State = 0;
  Initialize();
  return Hash;
}

void THashAlgorithm::Update(std::span<const uint8_t> Bytes) {
  // HashCore counts in int32_t, so longer input goes in pieces of at most 2147483520 bytes, the
  // largest multiple of 128 that fits.
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int32_t>::max()) & ~size_t(127);
  const uint8_t* p = Bytes.data();
  size_t n = Bytes.size();
  while (n > 0) {
    const size_t take = n < kMax ? n : kMax;
    HashCore(p, 0, static_cast<int32_t>(take));
    p += take;
    n -= take;
  }
}

std::vector<uint8_t> THashAlgorithm::Final() {
  HashCore(nullptr, 0, 0);
  Hash = HashFinal();
  State = 0;
  Initialize();
  return Hash;
}

}  // namespace lorimand

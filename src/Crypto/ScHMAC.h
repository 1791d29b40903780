#pragma once
// HMAC (RFC 2104) over any hash class; itself a hash object whose digest is the MAC.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Crypto/ScHashAlgorithm.h"

namespace lorimand {

// Common base of keyed hashes.
class TKeyedHashAlgorithm : public THashAlgorithm {
 public:
  ~TKeyedHashAlgorithm() override;
  // The key that the caller passed.
  std::vector<uint8_t> Key;
};

class THMAC : public TKeyedHashAlgorithm {
 public:
  // HashClass must not be null ("Invalid input arguments"); Key may be empty.
  THMAC(THashClass HashClass, std::span<const uint8_t> Key);
  // A MAC under the same key, started from the keyed states of Other (no padded key is
  // hashed again); a MAC under way in Other is not carried over.
  THMAC(const THMAC& Other);
  THMAC& operator=(const THMAC&) = delete;
  ~THMAC() override;

  static constexpr int32_t HashSize() { return 0; }
  static THashClass Class();
  void HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) override;
  std::vector<uint8_t> HashFinal() override;
  int32_t GetHashSize() const override { return FHashAlgorithm->GetHashSize(); }
  void Initialize() override;
  THashClass GetClass() const override { return Class(); }
  int32_t GetBlockSize() const { return FBlockSize; }

  // One shot: HMAC of Data under Key with the given hash class.
  static std::vector<uint8_t> Compute(THashClass HashClass, std::span<const uint8_t> Key, std::span<const uint8_t> Data);

 private:
  // The hash class the MAC was made with.
  THashClass FHashClass = nullptr;
  // The inner hash of the MAC under way.
  std::unique_ptr<THashAlgorithm> FHashAlgorithm;
  // The hash states after the inner and the outer padded key, made once per key: each MAC
  // starts from copies of them instead of hashing the two padded key blocks again. Null for
  // a hash whose state cannot be copied, which hashes the pads each time.
  std::unique_ptr<THashAlgorithm> FInnerKeyed;
  std::unique_ptr<THashAlgorithm> FOuterKeyed;
  // The outer hash of the MAC under way, made at the first final step and given the outer
  // keyed state in place at each one after.
  std::unique_ptr<THashAlgorithm> FOuterHash;
  bool FStarted = false;
  // The padded keys, kept only for a hash without copies of its state.
  std::vector<uint8_t> FInnerPad;
  std::vector<uint8_t> FOuterPad;
  int32_t FBlockSize = 64;
};

}  // namespace lorimand

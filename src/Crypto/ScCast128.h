#pragma once
// CAST-128 (RFC 2144): 64-bit blocks of two big-endian words, keys of 40 to 128 bits
// in steps of 8, zero-padded to 16 bytes; 12 rounds for keys of 80 bits or fewer,
// else 16. An older cipher the algorithm factory can still produce (encrypted key
// files); no TLS suite uses it.

#include <cstdint>
#include <memory>

#include "Crypto/ScSymmetricAlgorithm.h"

namespace lorimand {

class TCipher_Cast128 : public TSymmetricAlgorithm {
 public:
  TCipher_Cast128();
  const char* ClassName() const override { return "TCipher_Cast128"; }
  std::unique_ptr<TSymmetricAlgorithm> CreateNew() const override { return std::make_unique<TCipher_Cast128>(); }
  // 12 or 16, from the last key (0 before a key is set).
  uint8_t GetRounds() const { return FRounds; }

 protected:
  void EncryptBlock(uint8_t* Block, int32_t TailCount) override;
  void DecryptBlock(uint8_t* Block, int32_t TailCount) override;
  void ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) override;

 private:
  // The key schedule holds the 16 masking subkeys Km1..Km16, then the 16 rotation
  // subkeys Kr1..Kr16 (their low five bits).
  uint8_t FRounds = 0;
};

}  // namespace lorimand

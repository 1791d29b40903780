#pragma once
// The algorithm factory: algorithm numbers to objects, sizes, names and object
// identifiers, so that callers never name a hash or cipher class directly.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Crypto/ScAlgorithmTypes.h"
#include "Crypto/ScHashAlgorithm.h"
#include "Crypto/ScSymmetricAlgorithm.h"

namespace lorimand {

class CipherFactory {
 public:
  // A new, initialised hash object; EScError seInvalidHashAlgorithm for htNone or an unknown value.
  static std::unique_ptr<THashAlgorithm> CreateHash(TScHashType HashType);
  static THashClass GetHashClass(TScHashType HashType);
  // Digest bytes; 0 for htNone.
  static int32_t GetHashSize(TScHashType HashType);
  static std::string HashTypeToName(TScHashType HashType);
  // The hash whose OID equals the dotted text; htNone for an empty text;
  // EScError seUnknownHashAlgorithm otherwise.
  static TScHashType OIdToHashType(const std::string& OId);
  static std::string HashTypeToOId(TScHashType HashType);

  static std::string KeyAlgorithmToName(TScKeyAlgorithm Algorithm);

  // Created, then SetMode with the table's mode, SetKey(Key), SetIV(IV), in this order.
  static std::unique_ptr<TSymmetricAlgorithm> CreateSymmetricCipher(TScSymmetricAlgorithm Algorithm,
                                                                    std::span<const uint8_t> Key,
                                                                    std::span<const uint8_t> IV);
  // A new cipher of the kind's class in the given mode, without a key.
  static std::unique_ptr<TSymmetricAlgorithm> CreateCipher(TScCipherKind Kind, TCipherMode Mode);
  static int32_t GetKeySize(TScSymmetricAlgorithm Algorithm);
  static int32_t GetBlockSize(TScSymmetricAlgorithm Algorithm);
  static TScSymmetricAlgorithm OIdToSymmetricAlgorithm(const std::string& OId);
  static std::string SymmetricAlgorithmToOId(TScSymmetricAlgorithm Algorithm);
};

}  // namespace lorimand

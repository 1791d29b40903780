/*
 * Turns algorithm numbers into hash and cipher objects, and into their sizes, names and object
 * identifiers, mostly by way of two constant tables. A hash or symmetric algorithm number is
 * itself the row index, so the rows must stay in step with the enumerations. HashRow and SymRow
 * check a number before the lookup, and the searches by identifier return the index of the
 * matching row as the number. CreateCipher works without the tables: it picks a class from the
 * cipher kind and leaves the key to the caller.
 */
#include "Crypto/ScAlgorithmSupport.h"

#include "Crypto/ScCast128.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHash.h"

namespace lorimand {

namespace {

struct THashRow {
  // Holds the function and not its result, so setting up the table runs no code of the hash
  // classes.
  THashClass (*Class)();
  const char* Name;
  const char* OId;
};

// Indexed by TScHashType.
const THashRow kHashRows[ScHashTypeCount] = {
    {nullptr, "NONE", ""},
    {THash_SHA1::Class, "SHA1", "1.3.14.3.2.26"},
    {THash_SHA2_256::Class, "SHA256", "2.16.840.1.101.3.4.2.1"},
    {THash_SHA2_512::Class, "SHA512", "2.16.840.1.101.3.4.2.3"},
    {THash_SHA2_224::Class, "SHA224", "2.16.840.1.101.3.4.2.4"},
    {THash_SHA2_384::Class, "SHA384", "2.16.840.1.101.3.4.2.2"},
    {THash_MD5::Class, "MD5", "1.2.840.113549.2.5"},
    {THash_MD4::Class, "MD4", "1.2.840.113549.2.4"},
    {THash_MD2::Class, "MD2", "1.2.840.113549.2.2"},
};

// Row 0 is refused along with numbers past the end, because its Class is null and callers call
// through it. Functions that give htNone a meaning must test for it before coming here. Example:
// htSHA2_512 is 3 and yields the SHA512 row.
const THashRow& HashRow(TScHashType HashType) {
  const auto i = static_cast<unsigned>(HashType);
  if (i == 0 || i >= static_cast<unsigned>(ScHashTypeCount)) throw EScError(seInvalidHashAlgorithm);
  return kHashRows[i];
}

enum TCipherClass { ccRijndael, ccBlowfish, ccCast128, ccChacha, cc3DES };

struct TSymRow {
  TCipherClass Class;
  TCipherMode Mode;
  // Both sizes count bytes, so 32 here means a 256-bit key.
  int32_t KeyBytes;
  int32_t BlockBytes;
  const char* OId;
};

// Indexed by TScSymmetricAlgorithm.
const TSymRow kSymRows[ScSymmetricAlgorithmCount] = {
    {ccRijndael, cmCTR, 32, 16, ""},
    {ccRijndael, cmCTR, 24, 16, ""},
    {ccRijndael, cmCTR, 16, 16, ""},
    {ccRijndael, cmGCM, 32, 16, ""},
    {ccRijndael, cmGCM, 16, 16, ""},
    {ccRijndael, cmCBC, 32, 16, "2.16.840.1.101.3.4.1.42"},
    {ccRijndael, cmCBC, 24, 16, "2.16.840.1.101.3.4.1.22"},
    {ccRijndael, cmCBC, 16, 16, "2.16.840.1.101.3.4.1.2"},
    {ccChacha, cmCTR, 32, 64, ""},
    {ccBlowfish, cmCTR, 32, 8, ""},
    {ccBlowfish, cmCBC, 16, 8, ""},
    {ccCast128, cmCBC, 16, 8, ""},
    {cc3DES, cmCTR, 24, 8, ""},
    {cc3DES, cmCBC, 24, 8, "1.2.840.113549.3.7"},
};

// Unlike in HashRow, 0 is a valid number here (saAES256_ctr), so only the upper bound is checked.
const TSymRow& SymRow(TScSymmetricAlgorithm Algorithm) {
  const auto i = static_cast<unsigned>(Algorithm);
  if (i >= static_cast<unsigned>(ScSymmetricAlgorithmCount)) throw EScError(seInvalidCipherAlgorithm);
  return kSymRows[i];
}

std::unique_ptr<TSymmetricAlgorithm> NewCipher(TCipherClass Class) {
  switch (Class) {
    case ccRijndael: return std::make_unique<TCipher_Rijndael>();
    case ccBlowfish: return std::make_unique<TCipher_Blowfish>();
    case ccChacha: return std::make_unique<TCipher_Chacha20Poly1305>();
    case cc3DES: return std::make_unique<TCipher_3DES>();
    case ccCast128: return std::make_unique<TCipher_Cast128>();
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  throw EScError(seCipherNotSupported);
}

}  // namespace

std::unique_ptr<THashAlgorithm> CipherFactory::CreateHash(TScHashType HashType) {
  return HashRow(HashType).Class()->Create();
}

THashClass CipherFactory::GetHashClass(TScHashType HashType) { return HashRow(HashType).Class(); }

int32_t CipherFactory::GetHashSize(TScHashType HashType) {
  if (HashType == htNone) return 0;
  return HashRow(HashType).Class()->HashSize;
}

std::string CipherFactory::HashTypeToName(TScHashType HashType) {
  if (HashType == htNone) return kHashRows[0].Name;
  return HashRow(HashType).Name;
}

TScHashType CipherFactory::OIdToHashType(const std::string& OId) {
  if (OId.empty()) return htNone;
  // Row 0 stands for no hash and is left out. The index found is the hash number: "1.3.14.3.2.26"
  // matches row 1, which is htSHA1.
  for (int i = 1; i < ScHashTypeCount; ++i)
    if (OId == kHashRows[i].OId) return static_cast<TScHashType>(i);
  throw EScError(seUnknownHashAlgorithm);
}

std::string CipherFactory::HashTypeToOId(TScHashType HashType) {
  // Answered before HashRow, which would throw; OIdToHashType maps the empty text back to htNone.
  if (HashType == htNone) return "";
  return HashRow(HashType).OId;
}

std::string CipherFactory::KeyAlgorithmToName(TScKeyAlgorithm Algorithm) {
  switch (Algorithm) {
    case kaDSA: return "DSA";
    case kaRSA: return "RSA";
    case kaEC: return "EC";
  }
  throw EScError(seInvalidPublicKeyAlgorithm);
}

std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateSymmetricCipher(TScSymmetricAlgorithm Algorithm,
                                                                          std::span<const uint8_t> Key,
                                                                          std::span<const uint8_t> IV) {
  // Rows that differ only in KeyBytes, such as the three AES CTR ones, give the same class and
  // mode here, so the key passed in is what tells them apart.
  const TSymRow& row = SymRow(Algorithm);
  auto cipher = NewCipher(row.Class);
  cipher->SetMode(row.Mode);
  cipher->SetKey(Key);
  cipher->SetIV(IV);
  return cipher;
}

std::unique_ptr<TSymmetricAlgorithm> CipherFactory::CreateCipher(TScCipherKind Kind, TCipherMode Mode) {
  std::unique_ptr<TSymmetricAlgorithm> cipher;
  switch (Kind) {
    case ckDES: cipher = std::make_unique<TCipher_1DES>(); break;
    case ckTripleDES: cipher = std::make_unique<TCipher_3DES>(); break;
    case ckBlowfish: cipher = std::make_unique<TCipher_Blowfish>(); break;
    // The three AES kinds share one class, so the kind does not fix the key size; that is left to
    // the key set later.
    case ckAES128:
    case ckAES192:
    case ckAES256: cipher = std::make_unique<TCipher_Rijndael>(); break;
    case ckCast128: cipher = std::make_unique<TCipher_Cast128>(); break;
    case ckRC2: cipher = std::make_unique<TCipher_RC2>(); break;
    case ckRC4: cipher = std::make_unique<TCipher_RC4>(); break;
    default: throw EScError(seInvalidCipherAlgorithm);
  }
  cipher->SetMode(Mode);
  return cipher;
}

int32_t CipherFactory::GetKeySize(TScSymmetricAlgorithm Algorithm) { return SymRow(Algorithm).KeyBytes; }
int32_t CipherFactory::GetBlockSize(TScSymmetricAlgorithm Algorithm) { return SymRow(Algorithm).BlockBytes; }

TScSymmetricAlgorithm CipherFactory::OIdToSymmetricAlgorithm(const std::string& OId) {
  // An empty text is refused up front, so it cannot match a row that has no identifier.
  if (!OId.empty())
    for (int i = 0; i < ScSymmetricAlgorithmCount; ++i)
      if (OId == kSymRows[i].OId) return static_cast<TScSymmetricAlgorithm>(i);
  throw EScError(seCipherNotSupported);
}

std::string CipherFactory::SymmetricAlgorithmToOId(TScSymmetricAlgorithm Algorithm) {
  // The range test must come first, as the second operand already indexes the table. An algorithm
  // without an identifier gets the same error as an unknown number.
  if (static_cast<unsigned>(Algorithm) >= static_cast<unsigned>(ScSymmetricAlgorithmCount) ||
      kSymRows[Algorithm].OId[0] == '\0')
    throw EScError(seCipherNotSupported);
  return kSymRows[Algorithm].OId;
}

}  // namespace lorimand

/*
 * Pins down the lookup tables and factory calls of CipherFactory by comparing them with fixed
 * sizes, names and object identifiers. One test covers the hashes, the other the symmetric ciphers
 * and the key algorithm names. Calls that have to fail go through a small helper that turns the
 * thrown EScError into its code, so success and failure are both checked by plain equality. The
 * tests share no state and can run in any order.
 */
#include "Crypto/ScAlgorithmSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include "Crypto/ScCipher.h"
#include "Crypto/ScError.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

namespace {
// Returns seSuccess when f finishes without throwing, so a missing error shows up as a code
// mismatch. Exceptions other than EScError are not caught here and reach the test itself.
TScErrorCode CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return e.ErrorCode();
  }
  return seSuccess;
}
}  // namespace

TEST(CipherFactory, Hashes) {
  struct Row {
    TScHashType Type;
    int32_t Size;
    const char* Name;
    const char* OId;
  };
  const Row rows[] = {{htSHA1, 20, "SHA1", "1.3.14.3.2.26"},
                      {htSHA2_256, 32, "SHA256", "2.16.840.1.101.3.4.2.1"},
                      {htSHA2_512, 64, "SHA512", "2.16.840.1.101.3.4.2.3"},
                      {htSHA2_224, 28, "SHA224", "2.16.840.1.101.3.4.2.4"},
                      {htSHA2_384, 48, "SHA384", "2.16.840.1.101.3.4.2.2"},
                      {htMD5, 16, "MD5", "1.2.840.113549.2.5"},
                      {htMD4, 16, "MD4", "1.2.840.113549.2.4"},
                      {htMD2, 16, "MD2", "1.2.840.113549.2.2"}};
  // The size is read in three ways, from the type, from a created hash and from its class record,
  // so the three cannot drift apart unnoticed.
  for (const auto& r : rows) {
    EXPECT_EQ(CipherFactory::GetHashSize(r.Type), r.Size);
    EXPECT_EQ(CipherFactory::CreateHash(r.Type)->GetHashSize(), r.Size);
    EXPECT_EQ(CipherFactory::HashTypeToName(r.Type), r.Name);
    EXPECT_EQ(CipherFactory::OIdToHashType(r.OId), r.Type);
    EXPECT_EQ(CipherFactory::GetHashClass(r.Type)->HashSize, r.Size);
  }
  EXPECT_EQ(ToHex(CipherFactory::CreateHash(htSHA2_256)->ComputeHash({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // htNone is a valid type with size 0, yet no hash object can be created for it.
  EXPECT_EQ(CipherFactory::GetHashSize(htNone), 0);
  EXPECT_EQ(CipherFactory::OIdToHashType(""), htNone);
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateHash(htNone); }), seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::HashTypeToName(static_cast<TScHashType>(9)); }), seInvalidHashAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetHashSize(static_cast<TScHashType>(200)); }), seInvalidHashAlgorithm);
  // This identifier names the signature algorithm sha256WithRSAEncryption, not a bare hash.
  // Unknown identifiers have their own code, distinct from that for a bad enum value.
  EXPECT_EQ(CodeOf([] { CipherFactory::OIdToHashType("1.2.840.113549.1.1.11"); }), seUnknownHashAlgorithm);
}

TEST(CipherFactory, Ciphers) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f");
  const auto iv = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  auto c = CipherFactory::CreateSymmetricCipher(saAES128_cbc, key, iv);
  EXPECT_STREQ(c->ClassName(), "TCipher_Rijndael");
  EXPECT_EQ(c->GetMode(), cmCBC);
  EXPECT_EQ(c->GetIV(), iv);
  EXPECT_EQ(CipherFactory::GetKeySize(saAES256_gcm), 32);
  EXPECT_EQ(CipherFactory::GetBlockSize(saChacha20Poly1305), 64);
  EXPECT_EQ(CipherFactory::OIdToSymmetricAlgorithm("2.16.840.1.101.3.4.1.42"), saAES256_cbc);
  EXPECT_EQ(CipherFactory::SymmetricAlgorithmToOId(saTripleDES_cbc), "1.2.840.113549.3.7");
  EXPECT_EQ(CodeOf([] { CipherFactory::OIdToSymmetricAlgorithm("1.2.3"); }), seCipherNotSupported);
  // An algorithm can be usable and still have no identifier in the table, as CTR mode shows.
  EXPECT_EQ(CodeOf([] { CipherFactory::SymmetricAlgorithmToOId(saAES128_ctr); }), seCipherNotSupported);
  EXPECT_EQ(CodeOf([] { CipherFactory::GetKeySize(static_cast<TScSymmetricAlgorithm>(14)); }), seInvalidCipherAlgorithm);
  EXPECT_EQ(CodeOf([] { CipherFactory::CreateCipher(static_cast<TScCipherKind>(9), cmCBC); }), seInvalidCipherAlgorithm);
  // RC4 is a stream cipher, so its block is a single byte.
  EXPECT_EQ(CipherFactory::CreateCipher(ckRC4, cmECB)->GetBlockSize(), 1);
  EXPECT_STREQ(CipherFactory::CreateCipher(ckTripleDES, cmCBC)->ClassName(), "TCipher_3DES");
  // Errors of the cipher itself pass through.
  try {
    // Two bytes are no AES key length. The refusal is recognised by its message text, so rewording
    // that message breaks this check.
    CipherFactory::CreateSymmetricCipher(saAES128_cbc, Hex("0011"), iv);
    FAIL();
  } catch (const ELorimandError& e) {
    EXPECT_NE(std::string(e.what()).find("Keysize for TCipher_Rijndael"), std::string::npos);
  }
  EXPECT_EQ(CipherFactory::KeyAlgorithmToName(kaEC), "EC");
  EXPECT_EQ(CodeOf([] { CipherFactory::KeyAlgorithmToName(static_cast<TScKeyAlgorithm>(3)); }), seInvalidPublicKeyAlgorithm);
}

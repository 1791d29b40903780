/*
 * Checks HMAC over several hashes against published vectors, and checks how a MAC object behaves
 * when it is reused, fed in pieces, copied or finished. Vectors are decoded from hex, run through
 * THMAC and compared as hex or bytes. THMAC receives its hash as a class pointer whose factory
 * makes the hash objects, and the tests use this to plug in their own SHA-256 subclasses. One
 * subclass refuses to be copied, which makes THMAC hash the padded key again for each message; the
 * other lists its live objects so that their internal state can be searched after a MAC is
 * finished.
 */
#include "Crypto/ScHMAC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Crypto/ScError.h"
#include "Crypto/ScHash.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

namespace {

// Class is the address of a function, not its result, so the table asks for no class info while
// static objects are being set up; the test calls it when it runs.
struct HmacKat {
  THashClass (*Class)();
  const char* Key;
  const char* Message;
  const char* Mac;
};

// RFC 2202 (HMAC-MD5, HMAC-SHA-1) and RFC 4231 (HMAC-SHA-224/256/384/512) test cases,
// keys and messages in hex; the truncation cases are compared in full.
const HmacKat kHmacKats[] = {
    {THash_MD5::Class, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "9294727a3638bb1c13f48ef8158bfc9d"},
    {THash_SHA1::Class, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b617318655057264e28bc0b6fb378c8ef146be00"},
    {THash_MD5::Class, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "750c783e6ab0b503eaa86e310a5db738"},
    {THash_SHA1::Class, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    {THash_MD5::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "56be34521d144c88dbb8c733f0e8b3f6"},
    {THash_SHA1::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
    {THash_MD5::Class, "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "697eaf0aca3a3aea3a75164746ffaa79"},
    {THash_SHA1::Class, "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
    {THash_MD5::Class, "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "56461ef2342edc00f9bab995690efd4c"},
    {THash_SHA1::Class, "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c", "546573742057697468205472756e636174696f6e", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
    {THash_MD5::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
    {THash_SHA1::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    {THash_MD5::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "6f630fad67cda0ee1fb1f562db3aa53e"},
    {THash_SHA1::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b657920616e64204c6172676572205468616e204f6e6520426c6f636b2d53697a652044617461", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    {THash_SHA2_224::Class, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22"},
    {THash_SHA2_256::Class, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
    {THash_SHA2_384::Class, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6"},
    {THash_SHA2_512::Class, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b", "4869205468657265", "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854"},
    {THash_SHA2_224::Class, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44"},
    {THash_SHA2_256::Class, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
    {THash_SHA2_384::Class, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649"},
    {THash_SHA2_512::Class, "4a656665", "7768617420646f2079612077616e7420666f72206e6f7468696e673f", "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
    {THash_SHA2_224::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea"},
    {THash_SHA2_256::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
    {THash_SHA2_384::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27"},
    {THash_SHA2_512::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "dddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddddd", "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb"},
    {THash_SHA2_224::Class, "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a"},
    {THash_SHA2_256::Class, "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
    {THash_SHA2_384::Class, "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb"},
    {THash_SHA2_512::Class, "0102030405060708090a0b0c0d0e0f10111213141516171819", "cdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcdcd", "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd"},
    {THash_SHA2_224::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e"},
    {THash_SHA2_256::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    {THash_SHA2_384::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952"},
    {THash_SHA2_512::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "54657374205573696e67204c6172676572205468616e20426c6f636b2d53697a65204b6579202d2048617368204b6579204669727374", "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598"},
    {THash_SHA2_224::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1"},
    {THash_SHA2_256::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    {THash_SHA2_384::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e"},
    {THash_SHA2_512::Class, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "5468697320697320612074657374207573696e672061206c6172676572207468616e20626c6f636b2d73697a65206b657920616e642061206c6172676572207468616e20626c6f636b2d73697a6520646174612e20546865206b6579206e6565647320746f20626520686173686564206265666f7265206265696e6720757365642062792074686520484d414320616c676f726974686d2e", "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58"},
};

}  // namespace

TEST(ScHMAC, RfcKnownAnswers) {
  for (const auto& k : kHmacKats) {
    // Names the row in failure messages, as the checks below are the same lines for each vector.
    SCOPED_TRACE(std::string(k.Class()->ClassName) + " key " + k.Key);
    THMAC mac(k.Class(), Hex(k.Key));
    EXPECT_EQ(ToHex(mac.ComputeHash(Hex(k.Message))), k.Mac);
    // The same object MACs the next message with the same key.
    EXPECT_EQ(ToHex(mac.ComputeHash(Hex(k.Message))), k.Mac);
    // Streaming in two pieces.
    const auto msg = Hex(k.Message);
    // Rounds down, and the final call takes the size less half, so an odd length loses no byte.
    // The 28-byte message goes in as 14 and 14 bytes.
    const int32_t half = static_cast<int32_t>(msg.size() / 2);
    mac.TransformBlock(msg, 0, half);
    mac.TransformFinalBlock(msg, half, static_cast<int32_t>(msg.size()) - half);
    // The streaming calls leave their result in Hash, so it is read from there and not from a
    // return value.
    EXPECT_EQ(ToHex(mac.Hash), k.Mac);
    mac.Initialize();
  }
}

TEST(ScHMAC, PadSizesAndKeyLengths) {
  EXPECT_EQ(THMAC(THash_SHA1::Class(), {}).GetHashSize(), 20);
  // Padding follows the block size of the hash, not its digest size: SHA-384 gives 48 bytes but
  // pads the key to 128. A wrong block size would change the MAC without raising any error.
  EXPECT_EQ(THMAC(THash_SHA2_256::Class(), {}).GetBlockSize(), 64);
  EXPECT_EQ(THMAC(THash_SHA2_384::Class(), {}).GetBlockSize(), 128);
  EXPECT_EQ(THMAC(THash_Blake2b::Class(), {}).GetBlockSize(), 128);
  // A 64-byte key is used as it is; a 65-byte key equals its SHA-256 digest as key.
  const std::vector<uint8_t> k64(64, 0x42), k65(65, 0x42);
  const auto msg = Bytes("message");
  // The digest is 32 bytes, shorter than a block, so as a key it is only padded with zeros. That
  // is why it can stand in for the 65-byte key.
  const auto hashedKey = THash_SHA2_256().ComputeHash(k65);
  EXPECT_EQ(THMAC::Compute(THash_SHA2_256::Class(), k65, msg), THMAC::Compute(THash_SHA2_256::Class(), hashedKey, msg));
  // Guards the exact boundary: if keys of 64 bytes were hashed as well, the two sides would be
  // equal and this would fail.
  EXPECT_NE(THMAC::Compute(THash_SHA2_256::Class(), k64, msg), THMAC::Compute(THash_SHA2_256::Class(), THash_SHA2_256().ComputeHash(k64), msg));
  // Empty key and empty message (Python: hmac.new(b'', b'', 'sha256')).
  EXPECT_EQ(ToHex(THMAC::Compute(THash_SHA2_256::Class(), {}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  THMAC empty(THash_SHA2_256::Class(), {});
  // A final block with no data and no block before it still has to bring the padded key into the
  // inner hash, or the result would differ from the one-step value above.
  empty.TransformFinalBlock({}, 0, 0);
  EXPECT_EQ(ToHex(empty.Hash), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

// A hash that gives no copy of its state: the MAC hashes the padded keys for every
// message instead of starting from keyed copies, with the same values (short, block-long
// and hashed keys; one object for several messages).
class TUncopyableSha256 : public THash_SHA2_256 {
 public:
  // A null result is how a hash says that it can't copy its state; a caller has to test for it
  // before using the copy.
  std::unique_ptr<THashAlgorithm> Clone() const override { return nullptr; }
  static THashClass Class() {
    // Static because callers keep the pointer returned below, which must stay valid after this
    // function ends. The 32 is the digest size in bytes, and the factory makes this subclass, so
    // that a THMAC given only the class pointer really works with the hash that has no copies.
    static const THashClassInfo info{"TUncopyableSha256", 32,
                                     [] { return std::unique_ptr<THashAlgorithm>(new TUncopyableSha256); }};
    return &info;
  }
};

TEST(ScHMAC, HashWithoutCopiesGivesTheSameMacs) {
  const auto msg = Bytes("what do ya want for nothing?");
  // The lengths lie on both sides of the 64-byte block: 0 to 32 are padded, 64 fits exactly, 65
  // and 200 are hashed first.
  for (size_t keyLength : {0, 4, 32, 64, 65, 200}) {
    const std::vector<uint8_t> key(keyLength, static_cast<uint8_t>(0x30 + keyLength));
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    // Both objects get the same key and compute the same function, so a difference can only come
    // from the way the keyed state is set up again. The second round would fail if the first left
    // a used state behind.
    THMAC plain(THash_SHA2_256::Class(), key), uncopyable(TUncopyableSha256::Class(), key);
    for (int round = 0; round < 2; ++round)
      EXPECT_EQ(ToHex(uncopyable.ComputeHash(msg)), ToHex(plain.ComputeHash(msg))) << "round " << round;
  }
}

// A copy MACs under the same key from the keyed states, whatever the original is doing:
// a MAC under way in the original is not carried over, and both go on apart. For a hash
// with and without copies of its state, and short, block-long and hashed keys.
TEST(ScHMAC, CopyMacsUnderTheSameKey) {
  // The message is cut so that a leak would show: a copy that had taken over the head would return
  // the MAC of the whole message when given only the tail.
  const auto head = Bytes("what do ya want "), tail = Bytes("for nothing?");
  std::vector<uint8_t> whole = head;
  whole.insert(whole.end(), tail.begin(), tail.end());
  // SHA-384 is in the list for its 128-byte block: a 64-byte key is short for it and a 128-byte
  // key fits exactly, while the other three hash the 128-byte key first.
  for (THashClass cls : {THash_SHA2_256::Class(), THash_SHA2_384::Class(), THash_SHA1::Class(), TUncopyableSha256::Class()}) {
    for (size_t keyLength : {0, 20, 64, 128, 200}) {
      SCOPED_TRACE(std::string(cls->ClassName) + " key length " + std::to_string(keyLength));
      // The fill byte changes with the length. For 200 the sum is 297, which the cast reduces to
      // 0x29; any value serves, as both sides use the same key.
      const std::vector<uint8_t> key(keyLength, static_cast<uint8_t>(0x61 + keyLength));
      THMAC original(cls, key);
      original.Update(head);  // under way when copied
      THMAC copy(original);
      EXPECT_EQ(copy.Key, original.Key);
      EXPECT_EQ(copy.GetBlockSize(), original.GetBlockSize());
      // Compared with a MAC made from scratch over the tail alone, which shows that the copy began
      // at the start of a message and not where the original stood.
      EXPECT_EQ(ToHex(copy.ComputeHash(tail)), ToHex(THMAC::Compute(cls, key, tail)));
      // The original goes on after the copy has finished a MAC of its own. If the two shared a
      // hash object, the head fed earlier would be lost or mixed with the tail here.
      original.Update(tail);
      EXPECT_EQ(ToHex(original.Final()), ToHex(THMAC::Compute(cls, key, whole)));
      // Several messages on each object.
      EXPECT_EQ(ToHex(copy.ComputeHash(whole)), ToHex(original.ComputeHash(whole)));
      // Copies a copy that has already finished messages, into a temporary that is gone after the
      // line; its keyed state must still be whole.
      EXPECT_EQ(ToHex(THMAC(copy).ComputeHash(head)), ToHex(THMAC::Compute(cls, key, head)));
    }
  }
}

// SHA-256 objects that can be looked into: every one alive is listed, and its running
// state (chaining words and block buffer) can be searched for a value. With and without
// copies of its state.
template <bool Copyable>
class TWatchedSha256 : public THash_SHA2_256 {
 public:
  // Both constructors have to register. Clone goes through the copy constructor, and without its
  // insert the hashes copied from a keyed state would be missing from the search.
  TWatchedSha256() { Alive().insert(this); }
  TWatchedSha256(const TWatchedSha256& other) : THash_SHA2_256(other) { Alive().insert(this); }
  ~TWatchedSha256() override { Alive().erase(this); }
  // A function-local set exists before the first object registers in it. Each value of Copyable
  // has its own set, so the two variants never see each other's objects. It holds plain pointers
  // without owning them, and the destructor takes an object out before its memory goes. There is
  // no lock, so watched objects belong on one thread.
  static std::set<const TWatchedSha256*>& Alive() {
    static std::set<const TWatchedSha256*> alive;
    return alive;
  }
  // An object asked for its class names the watched one, so a hash made from that answer is listed
  // as well.
  THashClass GetClass() const override { return Class(); }
  std::unique_ptr<THashAlgorithm> Clone() const override {
    // Inside the template the bare name means the same instantiation, so a copy is watched in the
    // same set as its source.
    return Copyable ? std::make_unique<TWatchedSha256>(*this) : nullptr;
  }
  static THashClass Class() {
    static const THashClassInfo info{Copyable ? "TWatchedSha256" : "TWatchedUncopyableSha256", 32,
                                     [] { return std::unique_ptr<THashAlgorithm>(new TWatchedSha256); }};
    return &info;
  }
  // Whether any 8 bytes in a row of Value lie in the running state, in either byte order
  // of the chaining words.
  bool Holds(const std::vector<uint8_t>& Value) const {
    // Takes the whole buffer, not only the bytes waiting to be hashed, because what an earlier
    // block or the final padding step left there counts as kept too.
    std::vector<uint8_t> state(FBuffer, FBuffer + sizeof FBuffer);
    // Lowest byte first, then highest byte first in the loop below: the word 0x01020304 is added
    // as 04 03 02 01 and later as 01 02 03 04. A digest is thus found whichever way the words were
    // turned into bytes.
    for (uint32_t w : FDigest)
      for (int b = 0; b < 4; ++b) state.push_back(static_cast<uint8_t>(w >> (8 * b)));
    for (uint32_t w : FDigest)
      for (int b = 3; b >= 0; --b) state.push_back(static_cast<uint8_t>(w >> (8 * b)));
    // Slides an 8-byte window over the value, 25 positions for a 32-byte digest, so a remainder
    // that was only partly overwritten is found too. Eight bytes make a chance match practically
    // impossible. Writing i + 8 on the left avoids the wrap of size() - 8 for a short value, for
    // which the answer is simply false.
    for (size_t i = 0; i + 8 <= Value.size(); ++i)
      if (std::search(state.begin(), state.end(), Value.begin() + i, Value.begin() + i + 8) != state.end()) return true;
    return false;
  }
};

// Finishes one MAC on watched hashes, works out the two secret results independently, and then
// searches each live hash for them. The THMAC must stay alive during the search, since destroying
// it would remove its hashes from the list and leave nothing to look at.
template <bool Copyable>
void ExpectNoFinishedValueKept(const std::vector<uint8_t>& Key, const std::vector<uint8_t>& Msg) {
  using TWatched = TWatchedSha256<Copyable>;
  THMAC mac(TWatched::Class(), Key);
  const std::vector<uint8_t> macValue = mac.ComputeHash(Msg);
  // Settles first that the value is right, as a search for a wrong value would find nothing and
  // prove nothing. The reference uses the ordinary SHA-256 class, so its objects don't enter the
  // watched list. ASSERT leaves only this helper; the calling test goes on with its next call.
  ASSERT_EQ(ToHex(macValue), ToHex(THMAC::Compute(THash_SHA2_256::Class(), Key, Msg)));
  // The inner digest, H(K xor ipad, message), from which the key's outer state makes the MAC.
  std::vector<uint8_t> k = Key.size() > 64 ? THash_SHA2_256().ComputeHash(Key) : Key;
  k.resize(64, 0);
  // Runs after the zero padding, so the padded places turn into 0x36. Doing it before the resize
  // would leave them zero and give another digest.
  for (uint8_t& b : k) b ^= 0x36;
  k.insert(k.end(), Msg.begin(), Msg.end());
  const std::vector<uint8_t> inner = THash_SHA2_256().ComputeHash(k);
  // With an empty list the loop below would pass without checking anything. This also shows that
  // the MAC did build its hashes through the class it was given.
  ASSERT_FALSE(TWatched::Alive().empty());
  for (const TWatched* h : TWatched::Alive()) {
    EXPECT_FALSE(h->Holds(macValue)) << "a hash of the MAC holds the MAC it finished";
    EXPECT_FALSE(h->Holds(inner)) << "a hash of the MAC holds the inner digest";
  }
  // Whether fed or finished in one step, the next MACs are right.
  mac.Update(Msg);
  EXPECT_EQ(ToHex(mac.Final()), ToHex(macValue));
  // The whole message goes in with the final call and no Update before it. The same call then
  // follows directly, without Initialize, so finishing must itself leave the object ready for a
  // new message.
  mac.TransformFinalBlock(Msg, 0, static_cast<int32_t>(Msg.size()));
  EXPECT_EQ(ToHex(mac.Hash), ToHex(macValue));
  mac.TransformFinalBlock(Msg, 0, static_cast<int32_t>(Msg.size()));
  EXPECT_EQ(ToHex(mac.Hash), ToHex(macValue));
}

// A finished MAC leaves neither the MAC nor the inner digest in the hashes the object
// keeps for its next message (a key schedule keeps MACs keyed with its secrets, and what
// they derived must not outlive its own release there). Short, block-long and hashed keys.
TEST(ScHMAC, FinishedMacLeavesNoDigestInItsHashes) {
  const auto msg = Bytes("the traffic secret of one direction");
  // For the 64-byte block these are an empty key, a short one, one that fits exactly and one that
  // is hashed first.
  for (size_t keyLength : {0, 32, 64, 100}) {
    SCOPED_TRACE("key length " + std::to_string(keyLength));
    const std::vector<uint8_t> key(keyLength, static_cast<uint8_t>(0x41 + keyLength));
    // The two calls cover both ways of starting a message: from copies of the keyed state, and by
    // hashing the padded key again.
    ExpectNoFinishedValueKept<true>(key, msg);
    ExpectNoFinishedValueKept<false>(key, msg);
  }
}

// A null class is refused by the constructor itself, so no object comes into being that could fail
// later, at its first MAC. As the EScError handler stands first, an error of that more specific
// type is reported and not accepted for its text.
TEST(ScHMAC, MissingHashClassIsRejected) {
  try {
    THMAC mac(nullptr, Bytes("key"));
    FAIL() << "no exception";
  } catch (const EScError&) {
    FAIL() << "the primitive raises the plain error class";
  } catch (const ELorimandError& e) {
    EXPECT_STREQ(e.what(), "Invalid input arguments");
  }
}

TEST(ScHMAC, WycheproofVectors) {
  struct File {
    const char* Name;
    THashClass (*Class)();
  };
  // Ties each vector file to its hash here, so the algorithm is not read from the JSON; a new file
  // needs a row with the matching class.
  const File files[] = {{"hmac_sha1_test.json", THash_SHA1::Class},
                        {"hmac_sha256_test.json", THash_SHA2_256::Class},
                        {"hmac_sha384_test.json", THash_SHA2_384::Class},
                        {"hmac_sha512_test.json", THash_SHA2_512::Class}};
  for (const auto& f : files) {
    const Json doc = LoadJsonFile(std::string(LORIMAND_TESTDATA_DIR) + "/wycheproof/" + f.Name);
    int checked = 0;
    for (const auto& group : doc["testGroups"].a) {
      // tagSize counts bits, so 128 becomes 16 bytes. It belongs to the group and holds for the
      // tests inside it.
      const size_t tagBytes = static_cast<size_t>(group["tagSize"].Int() / 8);
      for (const auto& t : group["tests"].a) {
        SCOPED_TRACE(std::string(f.Name) + " tcId " + std::to_string(t["tcId"].Int()));
        auto mac = THMAC::Compute(f.Class(), Hex(t["key"].s), Hex(t["msg"].s));
        // A truncated HMAC keeps the leftmost bytes, which is what shrinking the vector does. A
        // 32-byte MAC with a 16-byte tag size loses its second half.
        mac.resize(tagBytes);
        const bool match = mac == Hex(t["tag"].s);
        // Checks both directions: a valid tag has to match, and a test with any other result has
        // to differ. A comparison that accepted everything would fail on the invalid vectors.
        EXPECT_EQ(match, t["result"].s == "valid");
        ++checked;
      }
    }
    // Counted separately for each file, since a document without groups or tests would skip the
    // loops and pass unnoticed.
    EXPECT_GT(checked, 0) << f.Name;
  }
}

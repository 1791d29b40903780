// The DER element reader and writer that the signature codec and the key
// files share: lengths in the shortest form both ways (X.690 8.1.3, 10.1), and
// every malformed header refused with the data-format error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/ScConsts.h"
#include "Crypto/ScECCryptography.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Crypto/ScKeyFile.h"
#include "ScBridgeTestUtil.h"

namespace lorimand {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ScDer, LengthsTakeTheShortestForm) {
  struct Case {
    size_t Length;
    const char* Header;  // tag 0x04 and the length octets, hex
  } cases[] = {
      {0, "0400"},        {1, "0401"},          {127, "047f"},          {128, "048180"},
      {255, "0481ff"},    {256, "04820100"},    {65535, "0482ffff"},    {65536, "0483010000"},
      {300, "0482012c"},  {70000, "0483011170"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Length);
    const Bytes content(c.Length, 0xA5);
    const Bytes element = ScDerElement(0x04, content);
    const std::string header = c.Header;
    ASSERT_EQ(element.size(), header.size() / 2 + c.Length);
    EXPECT_EQ(BytesToHex(TByteSpan(element.data(), header.size() / 2)), header);
    // And back: the content, the position past the element.
    size_t pos = 0;
    const auto read = ScDerRead(element, pos, 0x04);
    EXPECT_EQ(pos, element.size());
    EXPECT_EQ(Bytes(read.begin(), read.end()), content);
  }
}

TEST(ScDer, MalformedHeadersAreRefused) {
  const char* cases[] = {
      "",                  // nothing
      "04",                // no length
      "0502",              // another tag
      "0403aabb",          // content shorter than the length
      "0480",              // indefinite length: not DER
      "048105aabbccddee",  // long form for a short length
      "04820005aabbccddee",
      "0482007f",          // a leading zero octet in the length
      "048500000000ff",    // five length octets
      "0481",              // length octets missing
      "04830100",
  };
  for (const char* hex : cases) {
    SCOPED_TRACE(hex);
    const Bytes data = HexToBytes(hex);
    size_t pos = 0;
    try {
      ScDerRead(data, pos, 0x04);
      ADD_FAILURE() << "accepted";
    } catch (const EScError& e) {
      EXPECT_EQ(e.ErrorCode(), seWrongDataFormat);
    }
    EXPECT_EQ(pos, 0u);  // the position stays on a refusal
  }
  // Elements one after the other, and a position past the end.
  const Bytes two = HexToBytes("0401aa0500");
  size_t pos = 0;
  EXPECT_EQ(ScDerRead(two, pos, 0x04).size(), 1u);
  EXPECT_EQ(ScDerRead(two, pos, 0x05).size(), 0u);
  EXPECT_EQ(pos, two.size());
  EXPECT_THROW(ScDerRead(two, pos, 0x04), EScError);
  pos = two.size() + 3;
  EXPECT_THROW(ScDerRead(two, pos, 0x04), EScError);
}

// The key files read through the same reader: a length in more octets than it
// needs is no DER, even where the rest of the structure is right.
TEST(ScDer, KeyFilesRefuseLengthsThatAreNotTheShortest) {
  const auto key = keytest::PublicKeyOf("rsa2048");
  const Bytes spki = TScKeyFile::ExportSubjectPublicKeyInfo(*key);
  ASSERT_EQ(spki[0], 0x30);
  ASSERT_EQ(spki[1], 0x82);  // a 2048-bit key's info is longer than 255 bytes
  TScKey back;
  TScKeyFile::ImportSubjectPublicKeyInfo(back, spki);
  EXPECT_TRUE(back.Equals(key.get()));
  // The same length in three octets.
  Bytes padded{0x30, 0x83, 0x00};
  padded.insert(padded.end(), spki.begin() + 2, spki.end());
  TScKey refused;
  EXPECT_EQ(keytest::ErrorOf([&] { TScKeyFile::ImportSubjectPublicKeyInfo(refused, padded); }), seWrongDataFormat);
  EXPECT_FALSE(refused.Ready());
}

}  // namespace
}  // namespace lorimand

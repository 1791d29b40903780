#include "Crypto/ScBase64.h"

#include <gtest/gtest.h>

#include <random>

namespace lorimand {
namespace {

TEST(ScBase64, EncodesRfc4648Vectors) {
  struct Case {
    const char* data;
    const char* base64;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {"ab", "YWI="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TBase64::EncodeToString(BytesOf(c.data)), c.base64);
    EXPECT_EQ(StringOf(TBase64::Decode(std::string_view(c.base64))), c.data);
  }
  TBytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  // The last bytes FD FE FF use both characters beyond the letters and digits.
  EXPECT_EQ(StringOf(TBase64::EncodeRange(all, 253, 3)), "/f7/");
  EXPECT_EQ(StringOf(TBase64::EncodeRange(all, 0xF8, 2)), "+Pk=");
}

TEST(ScBase64, LenientDecoding) {
  struct Case {
    std::string base64;
    std::string data;
  } cases[] = {
      {"YW Jj", "abc"},
      {"YW\r\nJj\n", "abc"},
      {"YWJjYWI", "abc"},      // the incomplete last group is dropped
      {"YWJjYWI=", "abcab"},   // padding keeps every byte written
      {"YWI", ""},
      {"YW", ""},
      {"Y", ""},
      {"=YWJj", ""},           // padding ends the decoding at once
      {"YWJj=YWJj", "abc"},
      {"YQ==YWJj", "a"},
      {"\x80YW\xFFJj\x01", "abc"},  // bytes outside the alphabet are skipped
      {"Y-W_Jj", "abc"},       // the URL-safe characters are not in the alphabet
      {"!!!!", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StringOf(TBase64::Decode(std::string_view(c.base64))), c.data) << c.base64;
}

TEST(ScBase64, Ranges) {
  TBytes text = BytesOf("xxYWJjxx");
  EXPECT_EQ(StringOf(TBase64::DecodeRange(text, 2, 4)), "abc");
  EXPECT_EQ(StringOf(TBase64::EncodeRange(BytesOf("zabcz"), 1, 3)), "YWJj");
  const struct {
    int32_t offset, count;
  } bad[] = {{-1, 2}, {0, -1}, {9, 0}, {4, 5}, {0x7FFFFFFF, 0x7FFFFFFF}};
  for (const auto& b : bad) {
    EXPECT_THROW(TBase64::DecodeRange(text, b.offset, b.count), EScError);
    EXPECT_THROW(TBase64::EncodeRange(text, b.offset, b.count), EScError);
  }
  EXPECT_TRUE(TBase64::DecodeRange(text, 8, 0).empty());
}

TEST(ScBase64, RandomRoundTrips) {
  std::mt19937 rng(1234);
  for (int n = 0; n < 200; ++n) {
    TBytes data(static_cast<size_t>(n));
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    TBytes encoded = TBase64::Encode(data);
    EXPECT_EQ(encoded.size(), (data.size() + 2) / 3 * 4);
    // PEM style: lines of 64 characters.
    std::string pem;
    for (size_t i = 0; i < encoded.size(); i += 64)
      pem += std::string(encoded.begin() + static_cast<ptrdiff_t>(i),
                         encoded.begin() + static_cast<ptrdiff_t>(std::min(encoded.size(), i + 64))) + "\r\n";
    EXPECT_EQ(TBase64::Decode(std::string_view(pem)), data);
  }
}

}  // namespace
}  // namespace lorimand

// Poly1305 on every path this build and processor offer (26-bit limbs, 64-bit words,
// AVX2 lanes), against `openssl mac ... POLY1305` over the same bytes. Our updates pad
// each piece to whole blocks, as the AEAD does, so OpenSSL is given the zero-padded
// message. The keys and messages include the ones where the carries are tightest:
// the largest clamped r, all-ones blocks, and an accumulator that ends between
// 2^130 - 5 and 2^130.
#include "Crypto/ScPoly1305.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Crypto/ScCipher.h"
#include "Crypto/ScCpuFeatures.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

namespace {

const char* PathName(TScPoly1305Path p) {
  switch (p) {
    case TScPoly1305Path::Radix26:
      return "radix 2^26";
    case TScPoly1305Path::Radix64:
      return "radix 2^64";
    case TScPoly1305Path::Avx2:
      return "AVX2";
  }
  return "?";
}

std::vector<uint8_t> Padded(std::vector<uint8_t> m) {
  m.resize((m.size() + 15) / 16 * 16, 0);
  return m;
}

std::string OpenSSLTag(const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg) {
  auto out = RunCommand("openssl mac -macopt hexkey:" + ToHex(key) + " POLY1305", Padded(msg));
  std::string text(out.begin(), out.end());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The tag on one path, the message given in pieces cut at block boundaries.
std::string Tag(TScPoly1305Path path, const std::vector<uint8_t>& key, const std::vector<uint8_t>& msg,
                const std::vector<size_t>& cuts) {
  TScPoly1305 p;
  p.Init(key.data(), path);
  size_t at = 0;
  for (size_t cut : cuts) {
    if (cut <= at || cut > msg.size()) continue;
    p.Update(msg.data() + at, cut - at);
    at = cut;
  }
  p.Update(msg.data() + at, msg.size() - at);
  std::vector<uint8_t> tag(16);
  p.Finish(tag.data());
  return ToHex(tag);
}

}  // namespace

TEST(ScPoly1305, PathsOnOffer) {
  const auto paths = TScPoly1305::AvailablePaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths[0], TScPoly1305Path::Radix26);
#if defined(__SIZEOF_INT128__)
  EXPECT_NE(std::find(paths.begin(), paths.end(), TScPoly1305Path::Radix64), paths.end());
#endif
  EXPECT_EQ(std::find(paths.begin(), paths.end(), TScPoly1305Path::Avx2) != paths.end(), CpuFeatures().AVX2);
  const bool saved = PortableCryptoOnly();
  SetPortableCryptoOnly(true);
  EXPECT_NE(TScPoly1305::DefaultPath(), TScPoly1305Path::Avx2);
  SetPortableCryptoOnly(saved);
}

TEST(ScPoly1305, EveryPathMatchesOpenSSL) {
  if (!CommandWorks("openssl mac -macopt hexkey:" + std::string(64, '0') + " POLY1305 </dev/null"))
    GTEST_SKIP() << "no openssl mac here";
  std::mt19937_64 rng(1305);
  struct Case {
    std::vector<uint8_t> Key, Msg;
  };
  std::vector<Case> cases;
  const std::vector<uint8_t> maxR(32, 0xFF);  // r clamps to 0x0ffffffc0ffffffc0ffffffc0fffffff, s all ones
  std::vector<uint8_t> rOne(32, 0);
  rOne[0] = 1;
  // r = 1: two all-ones blocks leave h = 2^130 - 2, which reduces to 3.
  cases.push_back({rOne, std::vector<uint8_t>(32, 0xFF)});
  // r = 1, four all-ones blocks then zeros: after the third, h = 6 2^128 - 3, and folding
  // the bits from 2^130 up back carries out of the low word, through the all-ones middle
  // one, into the top one; the 64 blocks end at h = 81, where a 2^128 lost there shows.
  std::vector<uint8_t> steered(1024, 0);
  std::fill(steered.begin(), steered.begin() + 64, 0xFF);
  cases.push_back({rOne, steered});
  for (size_t len : {0, 1, 15, 16, 17, 64, 127, 128, 129, 255, 256, 257, 383, 400, 1024, 1041, 2000, 4111}) {
    cases.push_back({RandomBytes(rng, 32), RandomBytes(rng, len)});
    if (len % 3 == 0 || len > 1000) cases.push_back({maxR, std::vector<uint8_t>(len, 0xFF)});
  }
  for (const auto& c : cases) {
    const std::string want = OpenSSLTag(c.Key, c.Msg);
    // Whole, and cut at block boundaries on both sides of the vector path's threshold.
    const std::vector<std::vector<size_t>> cutsList = {{}, {16, 48}, {16 * 17, 16 * 40}, {16 * 9, 16 * 26}};
    for (auto path : TScPoly1305::AvailablePaths()) {
      for (const auto& cuts : cutsList) {
        EXPECT_EQ(Tag(path, c.Key, c.Msg, cuts), want)
            << PathName(path) << ", " << c.Msg.size() << " bytes, key " << ToHex(c.Key);
      }
    }
  }
}

// Many random messages: the paths against each other (no process per case).
TEST(ScPoly1305, PathsAgreeOnRandomMessages) {
  const auto paths = TScPoly1305::AvailablePaths();
  std::mt19937_64 rng(8439);
  for (int i = 0; i < 300; ++i) {
    const auto key = i % 10 == 0 ? std::vector<uint8_t>(32, 0xFF) : RandomBytes(rng, 32);
    const size_t len = static_cast<size_t>(rng() % (i % 4 == 0 ? 6000 : 700));
    const auto msg = i % 7 == 0 ? std::vector<uint8_t>(len, 0xFF) : RandomBytes(rng, len);
    const std::vector<size_t> cuts = {static_cast<size_t>(rng() % 64) * 16, static_cast<size_t>(rng() % 256) * 16};
    const std::string first = Tag(paths[0], key, msg, cuts);
    for (size_t p = 1; p < paths.size(); ++p)
      EXPECT_EQ(Tag(paths[p], key, msg, cuts), first) << PathName(paths[p]) << ", " << len << " bytes";
  }
}

// RFC 8439, appendix A.5: the AEAD's tag over 12 bytes of associated data and 265 bytes
// of ciphertext (sixteen whole blocks for the vector path, then a partial one), on every
// path, from the one-time key that appendix gives, whole and cut on both sides of the
// vector threshold, with the length block as bytes and as numbers; the ciphertext is
// the cipher's (itself held to the RFC's tag here).
TEST(ScPoly1305, Rfc8439AeadTagOnEveryPath) {
  const auto key = Hex("1c9240a5eb55d38af333888604f6b5f0473917c1402b80099dca5cbc207075c0");
  const auto nonce = Hex("000000000102030405060708");
  const auto aad = Hex("f33388860000000000004e91");
  const auto oneTimeKey = Hex("bdf04aa95ce4de8995b14bb6a18fecaf26478f50c054f563dbc0a21e261572aa");
  const std::string want = "eead9d67890cbb22392336fea1851f38";
  const std::vector<uint8_t> plain = Bytes(
      "Internet-Drafts are draft documents valid for a maximum of six months and may be updated, replaced, or "
      "obsoleted by other documents at any time. It is inappropriate to use Internet-Drafts as reference material "
      "or to cite them other than as /\xE2\x80\x9Cwork in progress./\xE2\x80\x9D");
  ASSERT_EQ(plain.size(), 265u);
  TCipher_Chacha20Poly1305 c;
  c.SetMode(cmGCM);
  c.SetKey(key);
  c.SetIV(nonce);
  c.SetAssociatedData(aad);
  std::vector<uint8_t> ct = plain;
  c.Encrypt(ct);
  ASSERT_EQ(ToHex(c.GetTag()), want);
  uint8_t lengths[16] = {};
  lengths[0] = static_cast<uint8_t>(aad.size());
  lengths[8] = static_cast<uint8_t>(ct.size() & 0xFF);
  lengths[9] = static_cast<uint8_t>(ct.size() >> 8);
  for (auto path : TScPoly1305::AvailablePaths()) {
    for (size_t cut : {size_t{0}, size_t{16}, size_t{128}, size_t{256}}) {
      TScPoly1305 p;
      p.Init(oneTimeKey.data(), path);
      p.Update(aad.data(), aad.size());
      p.Update(ct.data(), cut);
      p.Update(ct.data() + cut, ct.size() - cut);
      p.Update(lengths, sizeof lengths);
      std::vector<uint8_t> tag(16);
      p.Finish(tag.data());
      EXPECT_EQ(ToHex(tag), want) << PathName(path) << ", cut at " << cut;
      // The same last block from the two lengths as numbers.
      p.Init(oneTimeKey.data(), path);
      p.Update(aad.data(), aad.size());
      p.Update(ct.data(), cut);
      p.Update(ct.data() + cut, ct.size() - cut);
      p.FinishWithLengths(aad.size(), ct.size(), tag.data());
      EXPECT_EQ(ToHex(tag), want) << PathName(path) << ", cut at " << cut << ", lengths as numbers";
    }
  }
}

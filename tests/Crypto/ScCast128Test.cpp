// CAST-128 against RFC 2144 Appendix B and the openssl command (legacy provider).
#include "Crypto/ScCast128.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "Crypto/ScAlgorithmSupport.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

// RFC 2144 B.1: one block under a 128-, 80- and 40-bit key; up to 80 bits 12 rounds.
TEST(ScCast128, Rfc2144SingleBlocks) {
  struct Case {
    const char* key;
    const char* cipher;
    int rounds;
  } cases[] = {
      {"0123456712345678234567893456789a", "238b4fe5847e44b2", 16},
      {"01234567123456782345", "eb6a711a2c02271b", 12},
      {"0123456712", "7ac816d16e9b302e", 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    TCipher_Cast128 cast;
    cast.SetMode(cmECB);
    cast.SetKey(Hex(c.key));
    EXPECT_EQ(cast.GetRounds(), c.rounds);
    std::vector<uint8_t> block = Hex("0123456789abcdef");
    cast.Encrypt(block);
    EXPECT_EQ(ToHex(block), c.cipher);
    cast.Decrypt(block);
    EXPECT_EQ(ToHex(block), "0123456789abcdef");
  }
  // The round count switches between 10 and 11 key bytes.
  TCipher_Cast128 cast;
  cast.SetKey(std::vector<uint8_t>(10, 1));
  EXPECT_EQ(cast.GetRounds(), 12);
  cast.SetKey(std::vector<uint8_t>(11, 1));
  EXPECT_EQ(cast.GetRounds(), 16);
}

// RFC 2144 B.2, the maintenance test: a and b encrypt each other a million times.
// It runs every part of the key schedule and both round counts' S-box paths.
TEST(ScCast128, Rfc2144MaintenanceTest) {
  std::vector<uint8_t> a = Hex("0123456712345678234567893456789a");
  std::vector<uint8_t> b = a;
  TCipher_Cast128 cast;
  cast.SetMode(cmECB);
  for (int i = 0; i < 1000000; ++i) {
    cast.SetKey(b);
    std::span<uint8_t> al(a.data(), 8), ah(a.data() + 8, 8);
    cast.Encrypt(al);
    cast.Encrypt(ah);
    cast.SetKey(a);
    std::span<uint8_t> bl(b.data(), 8), bh(b.data() + 8, 8);
    cast.Encrypt(bl);
    cast.Encrypt(bh);
  }
  EXPECT_EQ(ToHex(a), "eea9d0a249fd3ba6b3436fb89d6dca92");
  EXPECT_EQ(ToHex(b), "b2c95eb00c31ad7180ac05b8e83d696e");
}

// Every key length from 40 to 128 bits against Python's cryptography (OpenSSL's
// CAST, which also pads short keys and runs 12 rounds up to 80 bits); the openssl
// command only takes 128-bit keys (see ScDifferential.CiphersAgainstOpenssl).
TEST(ScCast128, ShortKeysAgainstPythonCryptography) {
#ifdef _WIN32
  GTEST_SKIP() << "no reference commands on Windows";
#else
  const char* probe = "python3 -c 'from cryptography.hazmat.decrepit.ciphers.algorithms import CAST5'";
  if (!CommandWorks(probe)) GTEST_SKIP() << "Python's cryptography is not available";
  std::mt19937_64 rng(2144);
  std::string script =
      "import sys\n"
      "from cryptography.hazmat.decrepit.ciphers.algorithms import CAST5\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, modes\n"
      "for line in sys.stdin:\n"
      "    k, m = line.split()\n"
      "    e = Cipher(CAST5(bytes.fromhex(k)), modes.ECB()).encryptor()\n"
      "    print((e.update(bytes.fromhex(m)) + e.finalize()).hex())\n";
  std::string input, ours;
  for (size_t len = 5; len <= 16; ++len) {
    const auto key = RandomBytes(rng, len);
    auto msg = RandomBytes(rng, 64);
    input += ToHex(key) + " " + ToHex(msg) + "\n";
    TCipher_Cast128 cast;
    cast.SetMode(cmECB);
    cast.SetKey(key);
    cast.Encrypt(msg);
    ours += ToHex(msg) + "\n";
  }
  const std::string path = testing::TempDir() + "cast128_reference.py";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(script.data(), 1, script.size(), f);
    std::fclose(f);
  }
  const auto out = RunCommand("python3 " + path, std::vector<uint8_t>(input.begin(), input.end()));
  std::remove(path.c_str());
  EXPECT_EQ(std::string(out.begin(), out.end()), ours);
#endif
}

TEST(ScCast128, FactoryRows) {
  const auto key = Hex("0123456712345678234567893456789a");
  const auto iv = Hex("0001020304050607");
  auto c = CipherFactory::CreateSymmetricCipher(saCast128_cbc, key, iv);
  EXPECT_STREQ(c->ClassName(), "TCipher_Cast128");
  EXPECT_EQ(c->GetMode(), cmCBC);
  EXPECT_EQ(c->GetIV(), iv);
  EXPECT_EQ(CipherFactory::GetKeySize(saCast128_cbc), 16);
  EXPECT_EQ(CipherFactory::GetBlockSize(saCast128_cbc), 8);
  auto e = CipherFactory::CreateCipher(ckCast128, cmECB);
  EXPECT_STREQ(e->ClassName(), "TCipher_Cast128");
  e->SetKey(key);
  std::vector<uint8_t> block = Hex("0123456789abcdef");
  e->Encrypt(block);
  EXPECT_EQ(ToHex(block), "238b4fe5847e44b2");
  // Key sizes: 40 to 128 bits in steps of 8.
  EXPECT_EQ(e->GetLegalKeySizes().MinSize, 40);
  EXPECT_EQ(e->GetLegalKeySizes().MaxSize, 128);
  for (size_t bad : {4u, 17u}) EXPECT_ANY_THROW(e->SetKey(std::vector<uint8_t>(bad, 1))) << bad;
}

#include "Crypto/ScCipher.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScError.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EScError& e) {
    return std::string("EScError: ") + e.what();
  } catch (const ELorimandError& e) {
    return e.what();
  }
  return "(no error)";
}

std::vector<uint8_t> Enc(TSymmetricAlgorithm& c, std::vector<uint8_t> data) {
  c.Encrypt(data);
  return data;
}
std::vector<uint8_t> Dec(TSymmetricAlgorithm& c, std::vector<uint8_t> data) {
  c.Decrypt(data);
  return data;
}

struct BlockKat {
  std::function<std::unique_ptr<TSymmetricAlgorithm>()> Make;
  const char* Key;
  const char* Plain;
  const char* Cipher;
};

}  // namespace

// Single blocks in ECB: FIPS 197 appendices B and C; DES (FIPS 81 style example);
// Blowfish (Schneier's vectors); RC2 (RFC 2268 with effective key bits = key bits).
TEST(ScCipher, BlockKnownAnswers) {
  auto aes = [] { return std::make_unique<TCipher_Rijndael>(); };
  auto des = [] { return std::make_unique<TCipher_1DES>(); };
  auto bf = [] { return std::make_unique<TCipher_Blowfish>(); };
  auto rc2 = [] { return std::make_unique<TCipher_RC2>(); };
  const BlockKat kats[] = {
      {aes, "2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
      {aes, "000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {aes, "000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {aes, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
      {des, "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
      {bf, "0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {bf, "ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {bf, "3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {bf, "0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {rc2, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
      {rc2, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
      {rc2, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
  };
  for (const auto& k : kats) {
    auto c = k.Make();
    SCOPED_TRACE(std::string(c->ClassName()) + " key " + k.Key);
    c->SetMode(cmECB);
    c->SetKey(Hex(k.Key));
    EXPECT_EQ(ToHex(Enc(*c, Hex(k.Plain))), k.Cipher);
    EXPECT_EQ(ToHex(Dec(*c, Hex(k.Cipher))), k.Plain);
  }
  EXPECT_EQ(TCipher_Rijndael().LegalKeySizes().MinSize, 128);
}

TEST(ScCipher, AesRoundsFromKeyLength) {
  for (auto [len, rounds] : {std::pair{16, 10}, {24, 12}, {32, 14}}) {
    TCipher_Rijndael c;
    c.SetKey(std::vector<uint8_t>(static_cast<size_t>(len), 1));
    EXPECT_EQ(c.GetRounds(), rounds);
  }
}

TEST(ScCipher, Rc2EffectiveKeyBits) {
  // RFC 2268 vectors whose effective key length differs from the key length.
  struct Row {
    int Bits;
    const char* Key;
    const char* Plain;
    const char* Cipher;
  };
  const Row rows[] = {
      {63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
      {64, "88", "0000000000000000", "61a8a244adacccf0"},
      {64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
      {64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
      {129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", "0000000000000000",
       "5b78d3a43dfff1f1"},
  };
  for (const auto& r : rows) {
    TCipher_RC2 c;
    c.SetMode(cmECB);
    c.SetEffectiveKeyBits(r.Bits);
    c.SetKey(Hex(r.Key));
    EXPECT_EQ(ToHex(Enc(c, Hex(r.Plain))), r.Cipher) << r.Key << " bits " << r.Bits;
    EXPECT_EQ(ToHex(Dec(c, Hex(r.Cipher))), r.Plain);
  }
  // Without an explicit value, the first key fixes it and later keys keep it.
  TCipher_RC2 c;
  c.SetKey(Hex("0011223344556677"));
  EXPECT_EQ(c.GetEffectiveKeyBits(), 64);
  c.SetKey(Hex("00112233445566778899aabbccddeeff"));
  EXPECT_EQ(c.GetEffectiveKeyBits(), 64);
}

TEST(ScCipher, Rc4KeyStream) {
  struct Row {
    const char* Key;
    const char* Plain;
    const char* Cipher;
  };
  // Keys of the class's minimum of 5 bytes and up.
  const Row rows[] = {{"Secret", "Attack at dawn", "45a01f645fc35b383552544b9bf5"}};
  for (const auto& r : rows) {
    const auto key = Bytes(r.Key);
    TCipher_RC4 c;
    c.SetMode(cmECB);
    c.SetKey(key);
    EXPECT_EQ(ToHex(Enc(c, Bytes(r.Plain))), r.Cipher);
  }
  // RFC 6229: key 0102030405, the first 32 key-stream bytes.
  TCipher_RC4 c;
  c.SetMode(cmECB);
  c.SetKey(Hex("0102030405"));
  EXPECT_EQ(ToHex(Enc(c, std::vector<uint8_t>(32, 0))),
            "b2396305f03dc027ccc3524a0a1118a86982944f18fc82d589c403a47a0d0919");
  // One continuous stream: 40 bytes at once equal 17 + 23 bytes in two calls.
  std::vector<uint8_t> data(40);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  TCipher_RC4 a, b;
  a.SetMode(cmECB);
  b.SetMode(cmECB);
  a.SetKey(Hex("00112233445566778899"));
  b.SetKey(Hex("00112233445566778899"));
  const auto whole = Enc(a, data);
  std::vector<uint8_t> split = data;
  b.EncodeBuffer(split.data(), 0, 17, split.data(), 0);
  b.EncodeBuffer(split.data(), 17, 23, split.data(), 17);
  EXPECT_EQ(split, whole);
  // After ResetIV the key stream starts again.
  a.ResetIV();
  EXPECT_EQ(Enc(a, data), whole);
  // RC4 takes no IV: an empty one is accepted.
  EXPECT_EQ(ErrorOf([&] { a.SetIV(nullptr, 0, 0); }), "(no error)");
  EXPECT_EQ(a.GetBlockSize(), 1);
}

TEST(ScCipher, CbcChainingCarriesOverAndTails) {
  const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = Hex("000102030405060708090a0b0c0d0e0f");
  // SP 800-38A F.2.1: CBC-AES128 encryption.
  const auto plain = Hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef");
  const std::string expected =
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b273bed6b8e3c1743b7116e69e22229516";
  TCipher_Rijndael one, two;
  one.SetKey(key);
  one.SetIV(iv);
  EXPECT_EQ(ToHex(Enc(one, plain)), expected);
  two.SetKey(key);
  two.SetIV(iv);
  std::vector<uint8_t> parts = plain;
  two.EncodeBuffer(parts.data(), 0, 32, parts.data(), 0);
  two.EncodeBuffer(parts.data(), 32, 16, parts.data(), 32);
  EXPECT_EQ(ToHex(parts), expected);

  // A 5-byte tail decrypts back, and both sides end with the same chaining register.
  const auto msg = Hex("00112233445566778899aabbccddeeff0102030405");
  TCipher_Rijndael e, d;
  e.SetKey(key);
  e.SetIV(iv);
  d.SetKey(key);
  d.SetIV(iv);
  const auto ct = Enc(e, msg);
  EXPECT_EQ(Dec(d, ct), msg);
  EXPECT_EQ(e.GetFeedback(), d.GetFeedback());
}

TEST(ScCipher, KeyAndIvRules) {
  TCipher_Rijndael aes;
  // Without SetIV the IV is all zeros.
  aes.SetKey(Hex("000102030405060708090a0b0c0d0e0f"));
  EXPECT_EQ(aes.GetIV(), std::vector<uint8_t>(16, 0));
  TCipher_Rijndael ecb;
  ecb.SetMode(cmECB);
  ecb.SetKey(Hex("000102030405060708090a0b0c0d0e0f"));
  const auto block = Hex("00112233445566778899aabbccddeeff");
  EXPECT_EQ(Enc(aes, block), Enc(ecb, block));  // CBC from a zero IV equals ECB on the first block

  EXPECT_EQ(ErrorOf([&] { aes.SetIV(std::vector<uint8_t>(17, 0)); }), "Invalid Initialization Vector");
  EXPECT_EQ(ErrorOf([&] { aes.SetIV(nullptr, 0, 0); }), "Invalid Initialization Vector");
  TCipher_Blowfish bf;
  EXPECT_EQ(ErrorOf([&] { bf.SetIV(nullptr, 0, 0); }), "Invalid Initialization Vector");
  EXPECT_EQ(ErrorOf([&] { bf.SetMode(cmGCM); }), "GCM supports only symmetric block ciphers whose block size is 128 bits");
  EXPECT_EQ(ErrorOf([&] { aes.SetKey(std::vector<uint8_t>(20, 0)); }),
            "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 bytes");
  // A rejected key leaves the object without a key.
  EXPECT_FALSE(aes.KeyInitialized());
  TCipher_Rijndael fresh;
  std::vector<uint8_t> data(16);
  EXPECT_EQ(ErrorOf([&] { fresh.Encrypt(data); }), "TCipher_Rijndael is not initialized. Set Key first");
  EXPECT_EQ(ErrorOf([&] { fresh.GetTag(); }), "GCM mode must be used");
  EXPECT_TRUE(fresh.IsLegalKeySize(192));
  EXPECT_FALSE(fresh.IsLegalKeySize(160));
  EXPECT_FALSE(fresh.IsLegalKeySize(320));
  TCipher_Chacha20Poly1305 cc;
  EXPECT_TRUE(cc.IsLegalKeySize(256));
  EXPECT_FALSE(cc.IsLegalKeySize(128));
  EXPECT_EQ(ErrorOf([&] { cc.SetIV(std::vector<uint8_t>(11, 0)); }), "Invalid Initialization Vector");
}

TEST(ScCipher, CounterIncrements) {
  TCipher_Rijndael c;
  c.SetMode(cmCTR);
  c.SetKey(std::vector<uint8_t>(16, 0));
  auto iv = Hex("00000000000000000000000000a0ffff");
  c.SetIV(iv);
  c.IncrementCounter();
  EXPECT_EQ(ToHex(c.GetIV()), "00000000000000000000000000a10000");
  c.SetIV(Hex("7fffffffffffffffffffffffffffffff"));
  c.IncrementCounter();
  EXPECT_EQ(ToHex(c.GetIV()), "7f000000000000000000000000000000");
  c.SetIV(Hex("000000000000000000000000000000ff"));
  c.IncrementNonce();  // bytes 4..11 as a big-endian number
  EXPECT_EQ(ToHex(c.GetIV()), "000000000000000000000001000000ff");
  // In GCM only the last 32 bits count (inc32): the carry stops at byte 12.
  TCipher_Rijndael g;
  g.SetKey(std::vector<uint8_t>(16, 0));
  g.SetMode(cmGCM);
  g.SetIV(Hex("0000000000000000000000aa"));
  EXPECT_EQ(ToHex(g.GetIV()), "0000000000000000000000aa00000001");
}

TEST(ScCipher, TripleDesKeyForms) {
  const auto k1 = Hex("0123456789abcdef"), k2 = Hex("23456789abcdef01");
  std::vector<uint8_t> k16 = k1, k24;
  k16.insert(k16.end(), k2.begin(), k2.end());
  k24 = k16;
  k24.insert(k24.end(), k1.begin(), k1.end());
  TCipher_3DES a, b;
  a.SetKey(k16);
  b.SetKey(k24);
  const auto data = Bytes("The quick brown fox jumps over the lazy dog 1234");
  EXPECT_EQ(Enc(a, data), Enc(b, data));
  // K1 = K2 = K3 reduces to single DES.
  std::vector<uint8_t> same = k1;
  same.insert(same.end(), k1.begin(), k1.end());
  same.insert(same.end(), k1.begin(), k1.end());
  TCipher_3DES t;
  TCipher_1DES s;
  t.SetKey(same);
  s.SetKey(k1);
  EXPECT_EQ(Enc(t, data), Enc(s, data));
  t.SetIV(std::vector<uint8_t>(8, 0));  // restart the chaining
  const auto ct = Enc(t, data);
  t.SetIV(std::vector<uint8_t>(8, 0));
  EXPECT_EQ(Dec(t, ct), data);
}

TEST(ScCipher, BlowfishLittleEndianWords) {
  const auto key = Hex("0123456789abcdeffedcba9876543210");
  TCipher_Blowfish be;
  TCipher_BlowfishLE le;
  be.SetMode(cmECB);
  le.SetMode(cmECB);
  be.SetKey(key);
  le.SetKey(key);
  const auto block = Hex("0011223344556677");
  auto swapHalves = [](std::vector<uint8_t> v) {
    ReverseBytes(v.data(), 0, 4);
    ReverseBytes(v.data(), 4, 4);
    return v;
  };
  EXPECT_EQ(Enc(le, block), swapHalves(Enc(be, swapHalves(block))));
  EXPECT_EQ(Dec(le, Enc(le, block)), block);
  EXPECT_EQ(ErrorOf([&] { le.ExpandState(Bytes("key"), Bytes("abc")); }), "Invalid Initialization Vector");
  TCipher_BlowfishLE fresh;
  fresh.ExpandState(Bytes("password"), Hex("0011223344556677"));
  EXPECT_TRUE(fresh.KeyInitialized());
}

namespace {
struct GcmCase {
  const char* Key;
  const char* IV;
  const char* Plain;
  const char* AAD;
  const char* Cipher;
  const char* Tag;
};
}  // namespace

// The GCM specification's test cases (McGrew and Viega): 1-6 (AES-128), 13-15 (AES-256),
// including empty plaintext, associated data, an 8-byte IV and a 60-byte IV.
TEST(ScCipher, GcmTestCases) {
  const std::string k3 = "feffe9928665731c6d6a8f9467308308";
  const std::string p3 =
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
      "ba637b391aafd255";
  const std::string p4 = p3.substr(0, 120);
  const std::string a4 = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
  const GcmCase cases[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "", "", "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000", "",
       "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {k3.c_str(), "cafebabefacedbaddecaf888", p3.c_str(), "",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
       "3d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {k3.c_str(), "cafebabefacedbaddecaf888", p4.c_str(), a4.c_str(),
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
       "3d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
      {k3.c_str(), "cafebabefacedbad", p4.c_str(), a4.c_str(),
       "61353b4c2806934a777ff51fa22a4755699b2a714fcdc6f83766e5f97b6c742373806900e49f24b22b097544d4896b424989b5e1ebac0f07"
       "c23f4598",
       "3612d2e79e3b0785561be14aaca2fccb"},
      {k3.c_str(),
       "9313225df88406e555909c5aff5269aa6a7a9538534f7da1e4c303d2a318a728c3c0c95156809539fcf0e2429a6b525416aedbf5a0de6a57"
       "a637b39b",
       p4.c_str(), a4.c_str(),
       "8ce24998625615b603a033aca13fb894be9112a5c3a211a8ba262a3cca7e2ca701e4a9a4fba43c90ccdcb281d48c7c6fd62875d2aca41703"
       "4c34aee5",
       "619cc5aefffe0bfa462af43c1699d050"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "530f8afbc74536b9a963b4f1c4cb738b"},
      {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
       "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("key ") + c.Key + " iv " + c.IV);
    TCipher_Rijndael e;
    e.SetMode(cmGCM);
    e.SetKey(Hex(c.Key));
    e.SetIV(Hex(c.IV));
    e.SetAssociatedData(Hex(c.AAD));
    EXPECT_EQ(ToHex(Enc(e, Hex(c.Plain))), c.Cipher);
    EXPECT_EQ(ToHex(e.GetTag()), c.Tag);
    // Same IV again: the counter restarts at J0, so the output repeats.
    EXPECT_EQ(ToHex(Enc(e, Hex(c.Plain))), c.Cipher);

    TCipher_Rijndael d;
    d.SetKey(Hex(c.Key));
    d.SetMode(cmGCM);
    d.SetIV(Hex(c.IV));
    d.SetAssociatedData(Hex(c.AAD));
    d.SetTag(Hex(c.Tag));
    EXPECT_EQ(ToHex(Dec(d, Hex(c.Cipher))), c.Plain);
    // A flipped tag bit or a short tag fails, and no plaintext is left behind.
    auto bad = Hex(c.Tag);
    bad[5] ^= 0x10;
    d.SetTag(bad);
    auto buf = Hex(c.Cipher);
    EXPECT_EQ(ErrorOf([&] { d.Decrypt(buf); }), "Encrypted data is corrupt");
    EXPECT_EQ(buf, std::vector<uint8_t>(buf.size(), 0));
    d.SetTag(Hex(std::string(c.Tag).substr(0, 24)));
    auto buf2 = Hex(c.Cipher);
    EXPECT_EQ(ErrorOf([&] { d.Decrypt(buf2); }), "Encrypted data is corrupt");
  }
}

// On the portable path and on the processor's vector path.
TEST(ScCipher, ChaCha20Rfc8439) {
  const bool saved = PortableCryptoOnly();
  for (bool portable : {true, false}) {
    SetPortableCryptoOnly(portable);
    SCOPED_TRACE(portable ? "portable" : "vector");
    const auto sunscreen = Bytes(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
        "would be it.");
    // Section 2.4.2: ChaCha20 encryption with block counter 1.
    TCipher_Chacha20Poly1305 c;
    c.SetMode(cmCTR);
    c.SetKey(Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    c.SetIV(Hex("000000000000004a00000000"));
    c.IncrementCounter();
    EXPECT_EQ(ToHex(Enc(c, sunscreen)),
              "6e2e359a2568f98041ba0728dd0d6981e97e7aec1d4360c20a27afccfd9fae0bf91b65c5524733ab8f593dabcd62b357"
              "1639d624e65152ab8f530c359f0861d807ca0dbf500d6a6156a38e088a22b65e52bc514d16ccf806818ce91ab779"
              "37365af90bbf74a35be6b40b8eedf2785e42874d");

    // Section 2.8.2: the AEAD with 12 bytes of associated data.
    TCipher_Chacha20Poly1305 a;
    a.SetMode(cmGCM);
    a.SetKey(Hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f"));
    a.SetIV(Hex("070000004041424344454647"));
    a.SetAssociatedData(Hex("50515253c0c1c2c3c4c5c6c7"));
    const auto ct = Enc(a, sunscreen);
    EXPECT_EQ(ToHex(ct),
              "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b"
              "1a71de0a9e060b2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
              "3ff4def08e4b7a9de576d26586cec64b6116");
    EXPECT_EQ(ToHex(a.GetTag()), "1ae10b594f09e26a7e902ecbd0600691");
    a.SetTag(Hex("1ae10b594f09e26a7e902ecbd0600691"));
    EXPECT_EQ(Dec(a, ct), sunscreen);
    // ComputeTag over the ciphertext alone yields the same tag.
    EXPECT_EQ(ToHex(a.ComputeTag(ct.data(), 0, static_cast<int32_t>(ct.size()))), "1ae10b594f09e26a7e902ecbd0600691");
  }
  SetPortableCryptoOnly(saved);
}

// In ECB each 64-byte block is a state of its own (constants, key, counter, nonce) and
// becomes its key-stream block: the same as counter mode's for that state, and a block
// with another key in it gets that key's stream, never one kept from an earlier block.
TEST(ScCipher, ChaCha20EcbTakesEachBlockAsAState) {
  const auto keyA = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  const auto keyB = Hex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100");
  const auto nonce = Hex("000000090000004a00000000");
  auto stateBlock = [&](const std::vector<uint8_t>& key, uint8_t counter) {
    std::vector<uint8_t> b = Bytes("expand 32-byte k");
    b.insert(b.end(), key.begin(), key.end());
    b.insert(b.end(), {counter, 0, 0, 0});
    b.insert(b.end(), nonce.begin(), nonce.end());
    return b;
  };
  auto stream = [&](const std::vector<uint8_t>& key, int blocks) {
    TCipher_Chacha20Poly1305 c;
    c.SetMode(cmCTR);
    c.SetKey(key);
    c.SetIV(nonce);
    return Enc(c, std::vector<uint8_t>(64 * static_cast<size_t>(blocks), 0));
  };
  std::vector<uint8_t> blocks = stateBlock(keyA, 1), b2 = stateBlock(keyB, 1), b3 = stateBlock(keyA, 2);
  blocks.insert(blocks.end(), b2.begin(), b2.end());
  blocks.insert(blocks.end(), b3.begin(), b3.end());
  TCipher_Chacha20Poly1305 ecb;
  ecb.SetMode(cmECB);
  ecb.SetKey(keyA);
  const auto out = Enc(ecb, blocks);
  const auto a = stream(keyA, 3), b = stream(keyB, 2);
  auto block = [](const std::vector<uint8_t>& v, size_t i) {
    const auto from = v.begin() + 64 * static_cast<ptrdiff_t>(i);
    return ToHex(std::vector<uint8_t>(from, from + 64));
  };
  EXPECT_EQ(block(out, 0), block(a, 1));
  EXPECT_EQ(block(out, 1), block(b, 1));
  EXPECT_EQ(block(out, 2), block(a, 2));
  // RFC 8439, 2.3.2: the block of key A with counter 1 begins 10 f1 e7 e4.
  EXPECT_EQ(ToHex(std::vector<uint8_t>(out.begin(), out.begin() + 4)), "10f1e7e4");
}

// CBC (the default mode) takes each chained block through the block transform as ECB
// does: Ci = E(Pi ^ Ci-1). The second block is chosen so that its counter and nonce
// words equal those of the first while its other words differ: it must get its own
// rounds, not the key stream kept from the first block.
TEST(ScCipher, ChaCha20CbcChainsThroughTheWholeBlockTransform) {
  const auto key = Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  TCipher_Chacha20Poly1305 cbc, ecb;
  ecb.SetMode(cmECB);
  cbc.SetKey(key);
  ecb.SetKey(key);
  ASSERT_EQ(cbc.GetMode(), cmCBC);
  // The chaining value starts as the register left by the key setup.
  std::vector<uint8_t> chain = cbc.GetFeedback();
  std::vector<uint8_t> plain(128, 0);
  // First block: zero, so the chained block is the register itself. Second block: the
  // first ciphertext block's words 12 to 15, so the chained block has zeros there too.
  std::vector<uint8_t> c1 = chain;
  ecb.Encrypt(c1);
  std::copy(c1.begin() + 48, c1.end(), plain.begin() + 64 + 48);
  std::vector<uint8_t> expected;
  for (size_t b = 0; b < 2; ++b) {
    std::vector<uint8_t> block(plain.begin() + 64 * static_cast<ptrdiff_t>(b),
                               plain.begin() + 64 * static_cast<ptrdiff_t>(b + 1));
    for (size_t i = 0; i < 64; ++i) block[i] ^= chain[i];
    ecb.Encrypt(block);
    expected.insert(expected.end(), block.begin(), block.end());
    chain = block;
  }
  EXPECT_EQ(ToHex(Enc(cbc, plain)), ToHex(expected));
  EXPECT_EQ(ToHex(cbc.GetFeedback()), ToHex(chain));
}

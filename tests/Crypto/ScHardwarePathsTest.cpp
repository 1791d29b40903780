// The primitives with a hardware path (AES-NI, carry-less GHASH, SHA extensions,
// ChaCha20 and Poly1305 in vector registers) give the same answers on it and on the
// portable path: known answers from FIPS 180-4, FIPS 197 and the GCM specification
// through both paths, a word-by-word ChaCha20 block of RFC 8439 for every vector
// kernel, and random inputs of many lengths compared between the paths.
#include "Crypto/ScCpuFeatures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "Crypto/ScByteRoutines.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScHardwareChaCha.h"
#include "Crypto/ScHardwareCrypto.h"
#include "Crypto/ScHash.h"
#include "Crypto/ScPoly1305.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

namespace {

// Sets the process-wide switch for its lifetime.
class TPortableScope {
 public:
  explicit TPortableScope(bool portable) : FSaved(PortableCryptoOnly()) { SetPortableCryptoOnly(portable); }
  ~TPortableScope() { SetPortableCryptoOnly(FSaved); }

 private:
  bool FSaved;
};

// The paths to run: portable always, hardware when this processor has the instructions.
std::vector<bool> Paths(bool hardwarePresent) {
  std::vector<bool> p = {true};
  if (hardwarePresent) p.push_back(false);
  return p;
}

const char* PathName(bool portable) { return portable ? "portable" : "hardware"; }

std::string HashHex(THashAlgorithm& h, const std::vector<uint8_t>& msg) { return ToHex(h.ComputeHash(msg)); }

}  // namespace

TEST(HardwarePaths, DispatchFollowsTheProcessorAndTheSwitch) {
  const TScCpuFeatures& f = CpuFeatures();
  {
    TPortableScope scope(false);
    EXPECT_EQ(UseAesNi(), f.AES && f.SSE41 && hw::Compiled());
    EXPECT_EQ(UseClmul(), f.PCLMUL && f.SSSE3 && hw::Compiled());
    // Never the SHA path without the CPUID bit.
    EXPECT_EQ(UseShaNi(), f.SHA && f.SSE41 && f.SSSE3 && hw::Compiled());
  }
  {
    TPortableScope scope(false);
    EXPECT_EQ(UseSse2(), f.SSE2);
    EXPECT_EQ(UseAvx2(), f.AVX2);
    EXPECT_EQ(UseAvx512(), f.AVX512F);
    // Each wider level implies the narrower ones.
    EXPECT_TRUE(!f.AVX512F || f.AVX2);
    EXPECT_TRUE(!f.AVX2 || f.SSE2);
  }
  {
    TPortableScope scope(true);
    EXPECT_FALSE(UseAesNi());
    EXPECT_FALSE(UseClmul());
    EXPECT_FALSE(UseShaNi());
    EXPECT_FALSE(UseSse2());
    EXPECT_FALSE(UseAvx2());
    EXPECT_FALSE(UseAvx512());
  }
  std::printf("processor: aes=%d pclmulqdq=%d sha=%d ssse3=%d sse4.1=%d sse2=%d avx2=%d avx512f=%d\n", f.AES,
              f.PCLMUL, f.SHA, f.SSSE3, f.SSE41, f.SSE2, f.AVX2, f.AVX512F);
}

// FIPS 180-4 examples (and the one-million-'a' message) through both paths.
TEST(HardwarePaths, ShaKnownAnswers) {
  const std::string abc = "abc";
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  const std::string million(1000000, 'a');
  struct Kat {
    std::function<std::unique_ptr<THashAlgorithm>()> Make;
    const std::string* Msg;
    const char* Digest;
  };
  auto sha1 = [] { return std::make_unique<THash_SHA1>(); };
  auto sha224 = [] { return std::make_unique<THash_SHA2_224>(); };
  auto sha256 = [] { return std::make_unique<THash_SHA2_256>(); };
  const Kat kats[] = {
      {sha1, &abc, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {sha1, &two, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {sha1, &million, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      {sha224, &abc, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {sha256, &abc, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {sha256, &two, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {sha256, &million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (bool portable : Paths(CpuFeatures().SHA && hw::Compiled())) {
    TPortableScope scope(portable);
    for (const auto& k : kats) {
      auto h = k.Make();
      EXPECT_EQ(HashHex(*h, Bytes(*k.Msg)), k.Digest) << PathName(portable) << " " << k.Msg->substr(0, 8);
    }
  }
}

// SHA-384 and SHA-512 (FIPS 180-4 examples, the one-million-'a' message, and random
// messages of every remainder around the 128-byte block) through the RORX rounds and the
// portable ones.
TEST(HardwarePaths, Sha512PathsAgree) {
  {
    TPortableScope scope(false);
    EXPECT_EQ(UseBmi2(), CpuFeatures().BMI2);
  }
  {
    TPortableScope scope(true);
    EXPECT_FALSE(UseBmi2());
  }
  const std::string abc = "abc";
  const std::string two =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  const std::string million(1000000, 'a');
  struct Kat {
    bool Sha384;
    const std::string* Msg;
    const char* Digest;
  };
  const Kat kats[] = {
      {true, &abc, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {true, &two, "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
      {false, &abc,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      {false, &two,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
      {false, &million,
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
  };
  for (bool portable : Paths(CpuFeatures().BMI2)) {
    TPortableScope scope(portable);
    for (const auto& k : kats) {
      std::unique_ptr<THashAlgorithm> h;
      if (k.Sha384) h = std::make_unique<THash_SHA2_384>();
      else h = std::make_unique<THash_SHA2_512>();
      EXPECT_EQ(HashHex(*h, Bytes(*k.Msg)), k.Digest) << PathName(portable) << " " << k.Msg->substr(0, 8);
    }
  }
  if (!CpuFeatures().BMI2) return;
  std::mt19937_64 rng(512);
  for (size_t len : {0, 1, 111, 112, 113, 127, 128, 129, 239, 240, 255, 256, 1000, 4099}) {
    const auto msg = RandomBytes(rng, len);
    std::string hard, soft;
    {
      TPortableScope scope(false);
      THash_SHA2_512 h;
      hard = HashHex(h, msg);
    }
    {
      TPortableScope scope(true);
      THash_SHA2_512 h;
      soft = HashHex(h, msg);
    }
    EXPECT_EQ(hard, soft) << "length " << len;
  }
}

TEST(HardwarePaths, ShaPathsAgreeOnRandomMessages) {
  if (!(CpuFeatures().SHA && hw::Compiled())) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937_64 rng(36);
  for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 4099}) {
    const auto msg = RandomBytes(rng, len);
    for (auto make : std::vector<std::function<std::unique_ptr<THashAlgorithm>()>>{
             [] { return std::make_unique<THash_SHA1>(); }, [] { return std::make_unique<THash_SHA2_224>(); },
             [] { return std::make_unique<THash_SHA2_256>(); }}) {
      std::string hard, soft;
      {
        TPortableScope scope(false);
        hard = HashHex(*make(), msg);
      }
      {
        TPortableScope scope(true);
        soft = HashHex(*make(), msg);
      }
      EXPECT_EQ(hard, soft) << "length " << len;
    }
  }
}

// FIPS 197 appendix C and the GCM specification's test cases 1-4 (AES-128), in
// both directions, through both paths.
TEST(HardwarePaths, AesKnownAnswers) {
  struct BlockKat {
    const char *Key, *Plain, *Cipher;
  };
  const BlockKat blocks[] = {
      {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
      {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
       "dda97ca4864cdfe06eaf70a0ec0d7191"},
      {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
       "8ea2b7ca516745bfeafc49904b496089"},
  };
  struct GcmKat {
    const char *Key, *IV, *Aad, *Plain, *Cipher, *Tag;
  };
  const GcmKat gcms[] = {
      {"00000000000000000000000000000000", "000000000000000000000000", "", "", "",
       "58e2fccefa7e3061367f1d57a4e7455a"},
      {"00000000000000000000000000000000", "000000000000000000000000", "", "00000000000000000000000000000000",
       "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
       "ba637b391aafd255",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
       "3d58e091473f5985",
       "4d5c2af327cd64a62cf35abd2ba6fab4"},
      {"feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657"
       "ba637b39",
       "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac97"
       "3d58e091",
       "5bc94fbc3221a5db94fae95ae7121a47"},
  };
  for (bool portable : Paths(CpuFeatures().AES && hw::Compiled())) {
    TPortableScope scope(portable);
    for (const auto& k : blocks) {
      TCipher_Rijndael c;
      c.SetMode(cmECB);
      c.SetKey(Hex(k.Key));
      auto data = Hex(k.Plain);
      c.Encrypt(data);
      EXPECT_EQ(ToHex(data), k.Cipher) << PathName(portable);
      c.Decrypt(data);
      EXPECT_EQ(ToHex(data), k.Plain) << PathName(portable);
    }
    for (const auto& k : gcms) {
      TCipher_Rijndael c;
      c.SetMode(cmGCM);
      c.SetKey(Hex(k.Key));
      c.SetIV(Hex(k.IV));
      c.SetAssociatedData(Hex(k.Aad));
      auto data = Hex(k.Plain);
      c.Encrypt(data);
      EXPECT_EQ(ToHex(data), k.Cipher) << PathName(portable);
      EXPECT_EQ(ToHex(c.GetTag()), k.Tag) << PathName(portable);
      TCipher_Rijndael d;
      d.SetMode(cmGCM);
      d.SetKey(Hex(k.Key));
      d.SetIV(Hex(k.IV));
      d.SetAssociatedData(Hex(k.Aad));
      d.SetTag(Hex(k.Tag));
      d.Decrypt(data);
      EXPECT_EQ(ToHex(data), k.Plain) << PathName(portable);
    }
  }
}

// CBC, CTR and GCM over random keys, IVs (GCM: also lengths other than 12, and a
// counter about to wrap), associated data and lengths around the eight-block batches,
// sent in one call or in pieces: the hardware output equals the portable output, and
// each path decrypts what the other encrypted.
TEST(HardwarePaths, AesModesAgreeOnRandomInputs) {
  if (!(CpuFeatures().AES && hw::Compiled())) GTEST_SKIP() << "no AES-NI on this processor";
  std::mt19937_64 rng(3636);
  struct Setup {
    TCipherMode Mode;
    size_t KeyBytes, IVBytes;
  };
  const Setup setups[] = {{cmCBC, 16, 16}, {cmCBC, 32, 16}, {cmCTR, 16, 16}, {cmCTR, 24, 16},
                          {cmGCM, 16, 12}, {cmGCM, 32, 12}, {cmGCM, 16, 7},  {cmGCM, 16, 60}};
  const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 127, 128, 129, 143, 1000, 4096 + 5};
  for (const auto& s : setups) {
    for (size_t len : lengths) {
      if (s.Mode != cmGCM && len == 0) continue;
      const auto key = RandomBytes(rng, s.KeyBytes);
      auto iv = RandomBytes(rng, s.IVBytes);
      if (s.Mode == cmCTR && len % 2) std::fill(iv.begin() + 8, iv.end(), 0xFF);  // the counter carries
      const auto aad = RandomBytes(rng, len % 40);
      const auto plain = RandomBytes(rng, len);
      const bool pieces = s.Mode != cmGCM && len > 40;
      auto run = [&](bool portable, bool decrypt, std::vector<uint8_t> data, const std::vector<uint8_t>& tag,
                     std::vector<uint8_t>* tagOut) {
        TPortableScope scope(portable);
        TCipher_Rijndael c;
        c.SetMode(s.Mode);
        c.SetKey(key);
        c.SetIV(iv);
        if (s.Mode == cmGCM) {
          c.SetAssociatedData(aad);
          if (decrypt) c.SetTag(tag);
        }
        if (pieces) {
          // Two calls: the chaining value and the counter carry over (first piece whole blocks).
          const size_t first = (len / 2) & ~size_t{15};
          if (decrypt) {
            c.DecryptBuffer(data.data(), data.data(), static_cast<int32_t>(first));
            c.DecryptBuffer(data.data() + first, data.data() + first, static_cast<int32_t>(len - first));
          } else {
            c.EncryptBuffer(data.data(), data.data(), static_cast<int32_t>(first));
            c.EncryptBuffer(data.data() + first, data.data() + first, static_cast<int32_t>(len - first));
          }
        } else if (decrypt) {
          c.Decrypt(data);
        } else {
          c.Encrypt(data);
        }
        if (tagOut && s.Mode == cmGCM) *tagOut = c.GetTag();
        return data;
      };
      std::vector<uint8_t> tagHard, tagSoft;
      const auto hard = run(false, false, plain, {}, &tagHard);
      const auto soft = run(true, false, plain, {}, &tagSoft);
      const std::string where = "mode " + std::to_string(static_cast<int>(s.Mode)) + " key " + std::to_string(s.KeyBytes) + " iv " +
                                std::to_string(s.IVBytes) + " length " + std::to_string(len);
      ASSERT_EQ(ToHex(hard), ToHex(soft)) << where;
      if (s.Mode == cmGCM) {
        ASSERT_EQ(ToHex(tagHard), ToHex(tagSoft)) << where;
      }
      EXPECT_EQ(ToHex(run(true, true, hard, tagHard, nullptr)), ToHex(plain)) << where;
      EXPECT_EQ(ToHex(run(false, true, soft, tagSoft, nullptr)), ToHex(plain)) << where;
    }
  }
}

// One object keyed again, with a change of path between the keys: CBC and GCM give
// what a fresh object with the new key gives, both ways, so nothing made for the old
// key (decryption round keys, GHASH tables) outlives it.
TEST(HardwarePaths, AesObjectKeyedAgainMatchesAFreshOne) {
  std::mt19937_64 rng(5858);
  const auto aad = RandomBytes(rng, 20);
  const auto plain = RandomBytes(rng, 13 * 16);
  for (TCipherMode mode : {cmCBC, cmGCM})
    for (bool firstPortable : {false, true})
      for (bool secondPortable : {false, true}) {
        const auto keyA = RandomBytes(rng, 16), keyB = RandomBytes(rng, 32);
        const auto iv = RandomBytes(rng, mode == cmGCM ? 12 : 16);
        auto crypt = [&](TCipher_Rijndael& c, const std::vector<uint8_t>& key, bool decrypt, std::vector<uint8_t> data,
                         std::vector<uint8_t>& tag) {
          c.SetKey(key);
          c.SetIV(iv);
          if (mode == cmGCM) {
            c.SetAssociatedData(aad);
            if (decrypt) c.SetTag(tag);
          }
          if (decrypt)
            c.Decrypt(data);
          else
            c.Encrypt(data);
          if (mode == cmGCM && !decrypt) tag = c.GetTag();
          return data;
        };
        const std::string where = "mode " + std::to_string(static_cast<int>(mode)) + " first portable " +
                                  std::to_string(firstPortable) + " second portable " + std::to_string(secondPortable);
        TCipher_Rijndael reused;
        reused.SetMode(mode);
        {
          TPortableScope scope(firstPortable);
          std::vector<uint8_t> tagA;
          const auto sealed = crypt(reused, keyA, false, plain, tagA);
          ASSERT_EQ(ToHex(crypt(reused, keyA, true, sealed, tagA)), ToHex(plain)) << where;
        }
        TPortableScope scope(secondPortable);
        std::vector<uint8_t> tagB, tagFresh;
        const auto again = crypt(reused, keyB, false, plain, tagB);
        TCipher_Rijndael fresh;
        fresh.SetMode(mode);
        ASSERT_EQ(ToHex(again), ToHex(crypt(fresh, keyB, false, plain, tagFresh))) << where;
        EXPECT_EQ(ToHex(tagB), ToHex(tagFresh)) << where;
        EXPECT_EQ(ToHex(crypt(reused, keyB, true, again, tagB)), ToHex(plain)) << where;
      }
}

// A tag that does not match is refused on the hardware path too, with the output wiped.
TEST(HardwarePaths, GcmRefusesAForgedTagOnBothPaths) {
  std::mt19937_64 rng(7);
  const auto key = RandomBytes(rng, 16), iv = RandomBytes(rng, 12), plain = RandomBytes(rng, 300);
  for (bool portable : Paths(CpuFeatures().AES && CpuFeatures().PCLMUL && hw::Compiled())) {
    TPortableScope scope(portable);
    TCipher_Rijndael c;
    c.SetMode(cmGCM);
    c.SetKey(key);
    c.SetIV(iv);
    auto data = plain;
    c.Encrypt(data);
    auto tag = c.GetTag();
    tag[5] ^= 1;
    TCipher_Rijndael d;
    d.SetMode(cmGCM);
    d.SetKey(key);
    d.SetIV(iv);
    d.SetTag(tag);
    EXPECT_ANY_THROW(d.Decrypt(data)) << PathName(portable);
    EXPECT_EQ(data, std::vector<uint8_t>(data.size(), 0)) << PathName(portable);
  }
}

// ---------------------------------------------------------------- ChaCha20-Poly1305

namespace {

// RFC 8439, 2.3: one ChaCha20 block, word by word.
void ReferenceChaChaBlock(const uint32_t in[16], uint8_t out[64]) {
  uint32_t x[16];
  std::memcpy(x, in, sizeof x);
  auto qr = [&x](int a, int b, int c, int d) {
    x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 16);
    x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 12);
    x[a] += x[b], x[d] = std::rotl(x[d] ^ x[a], 8);
    x[c] += x[d], x[b] = std::rotl(x[b] ^ x[c], 7);
  };
  for (int r = 0; r < 10; ++r) {
    qr(0, 4, 8, 12), qr(1, 5, 9, 13), qr(2, 6, 10, 14), qr(3, 7, 11, 15);
    qr(0, 5, 10, 15), qr(1, 6, 11, 12), qr(2, 7, 8, 13), qr(3, 4, 9, 14);
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t w = x[i] + in[i];
    for (int b = 0; b < 4; ++b) out[4 * i + b] = static_cast<uint8_t>(w >> (8 * b));
  }
}

std::vector<uint8_t> ChaChaRun(bool portable, TCipherMode mode, const std::vector<uint8_t>& key,
                               const std::vector<uint8_t>& iv, const std::vector<uint8_t>& aad,
                               std::vector<uint8_t> data, std::vector<uint8_t>* tag, bool decrypt = false) {
  TPortableScope scope(portable);
  TCipher_Chacha20Poly1305 c;
  c.SetMode(mode);
  c.SetKey(key);
  c.SetIV(iv);
  if (mode == cmGCM) c.SetAssociatedData(aad);
  if (decrypt) {
    c.SetTag(*tag);
    c.Decrypt(data);
  } else {
    c.Encrypt(data);
    if (tag != nullptr) *tag = c.GetTag();
  }
  return data;
}

}  // namespace

// Every ChaCha20 kernel this processor can run gives the reference key stream, for
// block counts on both sides of each kernel's width and a counter that wraps past
// 2^32 in the middle of a run.
TEST(HardwarePaths, ChaCha20KernelsMatchTheReferenceBlock) {
  // The reference itself against the portable cipher (held to RFC 8439 elsewhere).
  std::mt19937_64 rng(20);
  const auto key = RandomBytes(rng, 32), nonce = RandomBytes(rng, 12);
  uint32_t state[16] = {0x61707865u, 0x3320646Eu, 0x79622D32u, 0x6B206574u};
  for (int i = 0; i < 8; ++i) state[4 + i] = GetUInt32LE(key.data() + 4 * i);
  for (int i = 0; i < 3; ++i) state[13 + i] = GetUInt32LE(nonce.data() + 4 * i);
  uint8_t block[64];
  ReferenceChaChaBlock(state, block);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(block, block + 64)),
            ToHex(ChaChaRun(true, cmCTR, key, nonce, {}, std::vector<uint8_t>(64, 0), nullptr)));

  if (!hw::ChaChaCompiled()) GTEST_SKIP() << "no vector kernels in this build";
  const TScCpuFeatures& f = CpuFeatures();
  struct Kernel {
    const char* Name;
    bool Present;
    void (*Run)(const uint32_t*, uint8_t*, size_t);
  };
  const Kernel kernels[] = {{"SSE2", f.SSE2, hw::ChaCha20XorSse2},
                            {"AVX2", f.AVX2, hw::ChaCha20XorAvx2},
                            {"AVX-512", f.AVX512F, hw::ChaCha20XorAvx512}};
  // 0xFFFFFFFB wraps inside the first group of eight, 0xFFFFFFF6 inside a group of four
  // after one of eight; 6, 12, 13 and 14 blocks end in a group of four and a tail.
  for (const uint32_t counter : {0u, 0x12345678u, 0xFFFFFFFBu, 0xFFFFFFF6u}) {
    state[12] = counter;
    for (size_t blocks : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15, 16, 17, 23, 24, 31, 32, 33, 47, 48, 49, 64, 65}) {
      const auto data = RandomBytes(rng, 64 * blocks);
      auto want = data;
      uint32_t s[16];
      std::memcpy(s, state, sizeof s);
      for (size_t b = 0; b < blocks; ++b, ++s[12]) {
        ReferenceChaChaBlock(s, block);
        for (int i = 0; i < 64; ++i) want[64 * b + static_cast<size_t>(i)] ^= block[i];
      }
      for (const auto& k : kernels) {
        if (!k.Present) continue;
        auto got = data;
        k.Run(state, got.data(), blocks);
        EXPECT_EQ(ToHex(got), ToHex(want)) << k.Name << ", " << blocks << " blocks from counter " << counter;
      }
    }
  }
}

// ChaCha20 with its ciphertext hashed in the same pass gives the reference key stream
// and the tag of hashing that ciphertext apart (on the 26-bit limbs): both directions,
// whole groups of eight and leftovers, counters that wrap past 2^32 inside the first
// or the second group, an accumulator already started (associated data: short, so
// that encrypting makes the vector powers beside the first group, or long enough for
// the vector path to have made them already), the largest clamped r and all-ones
// ciphertext for the tightest carries.
TEST(HardwarePaths, ChaCha20HashedInOnePassMatchesCipherThenPoly1305) {
  if (!(UseAvx2() && hw::ChaChaPoly1305Compiled())) GTEST_SKIP() << "no one-pass kernel here";
  std::mt19937_64 rng(1305);
  uint32_t state[16] = {0x61707865u, 0x3320646Eu, 0x79622D32u, 0x6B206574u};
  for (int i = 4; i < 16; ++i) state[i] = static_cast<uint32_t>(rng());
  const auto shortAad = RandomBytes(rng, 13), longAad = RandomBytes(rng, 300);
  int round = 0;
  for (const uint32_t counter : {1u, 0xFFFFFFFBu, 0xFFFFFFF3u}) {
    state[12] = counter;
    for (size_t blocks : {8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 40, 64, 65, 100, 256}) {
      for (const bool decrypting : {false, true}) {
        ++round;
        const auto& aad = (round / 2) % 3 == 0 ? longAad : shortAad;
        const auto key = round % 5 == 0 ? std::vector<uint8_t>(32, 0xFF) : RandomBytes(rng, 32);
        const auto data = round % 3 == 0 ? std::vector<uint8_t>(64 * blocks, 0xFF) : RandomBytes(rng, 64 * blocks);
        auto want = data;
        uint32_t s[16];
        std::memcpy(s, state, sizeof s);
        uint8_t block[64];
        for (size_t b = 0; b < blocks; ++b, ++s[12]) {
          ReferenceChaChaBlock(s, block);
          for (int i = 0; i < 64; ++i) want[64 * b + static_cast<size_t>(i)] ^= block[i];
        }
        std::vector<uint8_t> wantTag(16), gotTag(16);
        TScPoly1305 apart;
        apart.Init(key.data(), TScPoly1305Path::Radix26);
        apart.Update(aad.data(), aad.size());
        apart.Update(decrypting ? data.data() : want.data(), data.size());
        apart.Finish(wantTag.data());

        auto got = data;
        TScPoly1305 onePass;
        onePass.Init(key.data(), TScPoly1305Path::Avx2);
        onePass.Update(aad.data(), aad.size());
        ASSERT_TRUE(onePass.XorChaCha20AndUpdate(state, got.data(), blocks, decrypting));
        onePass.Finish(gotTag.data());
        const std::string what = std::to_string(blocks) + " blocks from counter " + std::to_string(counter) +
                                 (decrypting ? ", decrypting" : ", encrypting");
        EXPECT_EQ(ToHex(got), ToHex(want)) << what;
        EXPECT_EQ(ToHex(gotTag), ToHex(wantTag)) << what;
      }
    }
  }
  // Fewer than eight blocks, another Poly1305 path, or the vector paths switched off:
  // nothing done, the caller goes the separate way.
  const auto key = RandomBytes(rng, 32);
  auto data = RandomBytes(rng, 64 * 8);
  const auto before = data;
  TScPoly1305 p;
  p.Init(key.data(), TScPoly1305Path::Avx2);
  EXPECT_FALSE(p.XorChaCha20AndUpdate(state, data.data(), 7, false));
  p.Init(key.data(), TScPoly1305Path::Radix64);
  EXPECT_FALSE(p.XorChaCha20AndUpdate(state, data.data(), 8, false));
  {
    p.Init(key.data(), TScPoly1305Path::Avx2);
    TPortableScope scope(true);
    EXPECT_FALSE(p.XorChaCha20AndUpdate(state, data.data(), 8, true));
  }
  EXPECT_EQ(ToHex(data), ToHex(before));
}

// With r = 1 the accumulator is the plain sum of the blocks, each with its 2^128 bit, so
// ciphertext can steer it: after three all-ones blocks h = 6 2^128 - 3, and folding the
// bits from 2^130 up back (times 5) carries out of the low word, through an all-ones
// middle word, into the top one. The second group is zeros; 64 blocks in all leave
// h = 81 modulo 2^130 - 5, where a 2^128 lost in that carry shows in the tag. Both
// directions, so that the kernel hashes the first group beside its own rounds and
// beside the second group's.
TEST(HardwarePaths, ChaCha20HashedInOnePassCarriesThroughEveryWord) {
  if (!(UseAvx2() && hw::ChaChaPoly1305Compiled())) GTEST_SKIP() << "no one-pass kernel here";
  std::mt19937_64 rng(130);
  uint32_t state[16] = {0x61707865u, 0x3320646Eu, 0x79622D32u, 0x6B206574u};
  for (int i = 4; i < 16; ++i) state[i] = static_cast<uint32_t>(rng());
  state[12] = 1;
  auto key = RandomBytes(rng, 32);
  std::fill(key.begin(), key.begin() + 16, 0);
  key[0] = 1;
  std::vector<uint8_t> cipherText(64 * 16, 0), stream(64 * 16);
  std::fill(cipherText.begin(), cipherText.begin() + 64, 0xFF);
  uint32_t s[16];
  std::memcpy(s, state, sizeof s);
  for (size_t b = 0; b < 16; ++b, ++s[12]) ReferenceChaChaBlock(s, stream.data() + 64 * b);
  std::vector<uint8_t> plainText(cipherText.size()), wantTag(16), gotTag(16);
  for (size_t i = 0; i < plainText.size(); ++i) plainText[i] = cipherText[i] ^ stream[i];
  TScPoly1305 apart;
  apart.Init(key.data(), TScPoly1305Path::Radix26);
  apart.Update(cipherText.data(), cipherText.size());
  apart.Finish(wantTag.data());
  for (const bool decrypting : {false, true}) {
    auto data = decrypting ? cipherText : plainText;
    TScPoly1305 onePass;
    onePass.Init(key.data(), TScPoly1305Path::Avx2);
    ASSERT_TRUE(onePass.XorChaCha20AndUpdate(state, data.data(), 16, decrypting));
    onePass.Finish(gotTag.data());
    EXPECT_EQ(ToHex(data), ToHex(decrypting ? plainText : cipherText)) << decrypting;
    EXPECT_EQ(ToHex(gotTag), ToHex(wantTag)) << (decrypting ? "decrypting" : "encrypting");
  }
}

// Counter mode fed in pieces shorter than a block takes each piece from the key stream
// of the next counter, most of them from the four blocks kept from the last miss: the
// same on the portable and the vector path, for every position in those four.
TEST(HardwarePaths, ChaCha20PiecesTakeTheKeptKeyStreamOnBothPaths) {
  std::mt19937_64 rng(439);
  const auto key = RandomBytes(rng, 32), iv = RandomBytes(rng, 12), plain = RandomBytes(rng, 9 * 10);
  std::vector<uint8_t> out[2];
  for (bool portable : {true, false}) {
    TPortableScope scope(portable);
    TCipher_Chacha20Poly1305 c;
    c.SetMode(cmCTR);
    c.SetKey(key);
    c.SetIV(iv);
    auto data = plain;
    for (int32_t at = 0; at < static_cast<int32_t>(data.size()); at += 10) {
      c.EncodeBuffer(data.data(), at, 10, data.data(), at);
    }
    out[portable ? 0 : 1] = data;
  }
  EXPECT_EQ(ToHex(out[1]), ToHex(out[0]));
  // The first piece is the first ten bytes of the whole-message key stream.
  const auto whole = ChaChaRun(true, cmCTR, key, iv, {}, plain, nullptr);
  EXPECT_EQ(ToHex(std::vector<uint8_t>(out[0].begin(), out[0].begin() + 10)),
            ToHex(std::vector<uint8_t>(whole.begin(), whole.begin() + 10)));
}

// The cipher on the portable path and on this processor's vector path: the same
// ciphertext and tag for messages of many lengths (whole vector groups, partial ones,
// a tail), and each decrypts what the other made.
TEST(HardwarePaths, ChaCha20Poly1305PathsAgree) {
  if (!(CpuFeatures().SSE2 && hw::ChaChaCompiled())) GTEST_SKIP() << "no vector path on this processor";
  std::mt19937_64 rng(8439);
  for (size_t len : {0, 1, 63, 64, 65, 200, 255, 256, 257, 511, 512, 513, 1023, 1024, 1025, 1536, 4097, 16384, 16399}) {
    const auto key = RandomBytes(rng, 32), iv = RandomBytes(rng, 12), plain = RandomBytes(rng, len);
    const auto aad = RandomBytes(rng, static_cast<size_t>(rng() % 40));
    SCOPED_TRACE("length " + std::to_string(len));
    std::vector<uint8_t> tagSoft, tagVec;
    const auto soft = ChaChaRun(true, cmGCM, key, iv, aad, plain, &tagSoft);
    const auto vec = ChaChaRun(false, cmGCM, key, iv, aad, plain, &tagVec);
    ASSERT_EQ(ToHex(vec), ToHex(soft));
    ASSERT_EQ(ToHex(tagVec), ToHex(tagSoft));
    EXPECT_EQ(ToHex(ChaChaRun(true, cmGCM, key, iv, aad, vec, &tagVec, true)), ToHex(plain));
    EXPECT_EQ(ToHex(ChaChaRun(false, cmGCM, key, iv, aad, soft, &tagSoft, true)), ToHex(plain));
    EXPECT_EQ(ToHex(ChaChaRun(false, cmCTR, key, iv, {}, plain, nullptr)),
              ToHex(ChaChaRun(true, cmCTR, key, iv, {}, plain, nullptr)));
    if (len > 0) {
      auto forged = tagVec;
      forged[15] ^= 0x80;
      for (bool portable : {true, false}) {
        EXPECT_ANY_THROW(ChaChaRun(portable, cmGCM, key, iv, aad, vec, &forged, true)) << PathName(portable);
      }
    }
  }
}

#include "Crypto/ScHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>

#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScError.h"
#include "Crypto/ScMD5SHA1CSP.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

namespace {

struct Kat {
  THashClass (*Class)();
  std::string Message;
  size_t Repeat;
  const char* Digest;
};

const std::string kAlpha = "abcdefghijklmnopqrstuvwxyz";
const std::string kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const std::string kDigits = "1234567890";
const std::string k448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

// RFC 1319, RFC 1320, RFC 1321 test suites; FIPS 180-4 examples; RFC 7693 appendix A.
const Kat kKats[] = {
    {THash_MD2::Class, "", 1, "8350e5a3e24c153df2275c9f80692773"},
    {THash_MD2::Class, "a", 1, "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {THash_MD2::Class, "abc", 1, "da853b0d3f88d99b30283a69e6ded6bb"},
    {THash_MD2::Class, "message digest", 1, "ab4f496bfb2a530b219ff33031fe06b0"},
    {THash_MD2::Class, kAlpha, 1, "4e8ddff3650292ab5a4108c3aa47940b"},
    {THash_MD2::Class, kAlnum, 1, "da33def2a42df13975352846c30338cd"},
    {THash_MD2::Class, kDigits, 8, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {THash_MD4::Class, "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {THash_MD4::Class, "a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
    {THash_MD4::Class, "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
    {THash_MD4::Class, "message digest", 1, "d9130a8164549fe818874806e1c7014b"},
    {THash_MD4::Class, kAlpha, 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {THash_MD4::Class, kAlnum, 1, "043f8582f241db351ce627e153e7f0e4"},
    {THash_MD4::Class, kDigits, 8, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {THash_MD5::Class, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {THash_MD5::Class, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {THash_MD5::Class, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {THash_MD5::Class, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {THash_MD5::Class, kAlpha, 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {THash_MD5::Class, kAlnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {THash_MD5::Class, kDigits, 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {THash_SHA1::Class, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {THash_SHA1::Class, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {THash_SHA1::Class, k448, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {THash_SHA1::Class, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {THash_SHA2_224::Class, "", 1, "d14a028c2a3a2bc9476102bb288234c415a2b01f828ea62ac5b3e42f"},
    {THash_SHA2_224::Class, "abc", 1, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    {THash_SHA2_224::Class, k448, 1, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    {THash_SHA2_224::Class, "a", 1000000, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"},
    {THash_SHA2_256::Class, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {THash_SHA2_256::Class, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {THash_SHA2_256::Class, k448, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {THash_SHA2_256::Class, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {THash_SHA2_384::Class, "", 1,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {THash_SHA2_384::Class, "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {THash_SHA2_384::Class, k896, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {THash_SHA2_384::Class, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {THash_SHA2_512::Class, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {THash_SHA2_512::Class, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {THash_SHA2_512::Class, k896, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {THash_SHA2_512::Class, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {THash_Blake2b::Class, "", 1,
     "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce"},
    {THash_Blake2b::Class, "abc", 1,
     "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923"},
};

std::string Repeat(const std::string& s, size_t n) {
  std::string r;
  r.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) r += s;
  return r;
}

}  // namespace

TEST(ScHash, KnownAnswersOneShotAndStreaming) {
  for (const auto& k : kKats) {
    const THashClass cls = k.Class();
    SCOPED_TRACE(std::string(cls->ClassName) + " len " + std::to_string(k.Message.size() * k.Repeat));
    auto h = cls->Create();
    EXPECT_EQ(h->GetHashSize(), cls->HashSize);
    const std::vector<uint8_t> msg = Bytes(Repeat(k.Message, k.Repeat));
    EXPECT_EQ(ToHex(h->ComputeHash(msg)), k.Digest);
    // The object is ready again after ComputeHash.
    EXPECT_EQ(ToHex(h->ComputeHash(msg)), k.Digest);
    // Streaming: pieces of growing odd sizes, then an empty final block.
    size_t pos = 0, piece = 1;
    while (pos < msg.size()) {
      const size_t take = std::min(piece, msg.size() - pos);
      h->TransformBlock(msg, static_cast<int32_t>(pos), static_cast<int32_t>(take));
      EXPECT_EQ(h->State, 1);
      pos += take;
      piece = piece * 3 + 1;
    }
    h->TransformFinalBlock(msg, 0, 0);
    EXPECT_EQ(h->State, 0);
    EXPECT_EQ(ToHex(h->Hash), k.Digest);
    // After the final step and Initialize the same input gives the same digest.
    h->Initialize();
    h->TransformFinalBlock(msg, 0, static_cast<int32_t>(msg.size()));
    EXPECT_EQ(ToHex(h->Hash), k.Digest);
  }
}

TEST(ScHash, ThreeSingleBytesThenEmptyFinal) {
  const auto abc = Bytes("abc");
  for (THashClass cls : {THash_MD5::Class(), THash_SHA1::Class(), THash_SHA2_256::Class(), THash_SHA2_512::Class(),
                         THash_Blake2b::Class(), THash_MD2::Class()}) {
    auto h = cls->Create();
    const auto expected = h->ComputeHash(abc);
    for (int i = 0; i < 3; ++i) h->TransformBlock(abc, i, 1);
    h->TransformFinalBlock({}, 0, 0);
    EXPECT_EQ(h->Hash, expected) << cls->ClassName;
  }
}

// A copy taken in the middle of a message (part of a block buffered, whole blocks
// behind) finishes with the digest of what was fed so far, and both objects go on
// apart: each gives the digest of its own input.
TEST(ScHash, CloneCopiesTheRunningState) {
  std::vector<uint8_t> head(200), tail(333);
  for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i * 13 + 5);
  std::vector<uint8_t> whole = head;
  whole.insert(whole.end(), tail.begin(), tail.end());
  std::vector<THashClass> classes = {THash_MD2::Class(),      THash_MD4::Class(),      THash_MD5::Class(),
                                     THash_SHA1::Class(),     THash_SHA2_224::Class(), THash_SHA2_256::Class(),
                                     THash_SHA2_384::Class(), THash_SHA2_512::Class(), THash_Blake2b::Class(),
                                     TMD5SHA1CryptoServiceProvider::Class()};
  for (THashClass cls : classes) {
    SCOPED_TRACE(cls->ClassName);
    auto h = cls->Create();
    h->Update(head);
    std::unique_ptr<THashAlgorithm> copy = h->Clone();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetClass(), cls);
    EXPECT_EQ(copy->Final(), cls->Create()->ComputeHash(head));
    copy->Update(tail);  // the copy starts afresh after its final step
    EXPECT_EQ(copy->Final(), cls->Create()->ComputeHash(tail));
    h->Update(tail);
    EXPECT_EQ(h->Final(), cls->Create()->ComputeHash(whole));
  }
}

// AssignState takes another object's running state in place, or refuses and leaves the
// object as it was: for an object of another class always (SHA-224 and SHA-256, SHA-384
// and SHA-512 share their layouts, not their class).
TEST(ScHash, AssignStateTakesTheRunningStateOrRefuses) {
  std::vector<uint8_t> head(200), tail(333), junk(77, 0x5A);
  for (size_t i = 0; i < head.size(); ++i) head[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(i * 13 + 5);
  std::vector<uint8_t> whole = head;
  whole.insert(whole.end(), tail.begin(), tail.end());
  std::vector<uint8_t> junkThenTail = junk;
  junkThenTail.insert(junkThenTail.end(), tail.begin(), tail.end());
  const std::vector<THashClass> classes = {
      THash_MD2::Class(),      THash_MD4::Class(),      THash_MD5::Class(),    THash_SHA1::Class(),
      THash_SHA2_224::Class(), THash_SHA2_256::Class(), THash_SHA2_384::Class(), THash_SHA2_512::Class(),
      THash_Blake2b::Class(),  TMD5SHA1CryptoServiceProvider::Class()};
  for (THashClass cls : classes) {
    SCOPED_TRACE(cls->ClassName);
    auto source = cls->Create();
    source->Update(head);
    auto target = cls->Create();
    target->Update(junk);
    if (target->AssignState(*source)) {
      target->Update(tail);
      EXPECT_EQ(target->Final(), cls->Create()->ComputeHash(whole));
    } else {
      target->Update(tail);
      EXPECT_EQ(target->Final(), cls->Create()->ComputeHash(junkThenTail)) << "a refusal changed the object";
    }
    // The source goes on with its own input.
    source->Update(tail);
    EXPECT_EQ(source->Final(), cls->Create()->ComputeHash(whole));
    // Taking its own state changes nothing.
    auto self = cls->Create();
    self->Update(head);
    (void)self->AssignState(*self);
    EXPECT_EQ(self->Final(), cls->Create()->ComputeHash(head));
    for (THashClass other : classes) {
      if (other == cls) continue;
      auto foreign = other->Create();
      foreign->Update(head);
      auto mine = cls->Create();
      mine->Update(junk);
      EXPECT_FALSE(mine->AssignState(*foreign)) << "from " << other->ClassName;
      mine->Update(tail);
      EXPECT_EQ(mine->Final(), cls->Create()->ComputeHash(junkThenTail)) << "from " << other->ClassName;
    }
  }
  // The classes of the handshakes and MACs take it.
  for (THashClass cls : {THash_SHA1::Class(), THash_SHA2_256::Class(), THash_SHA2_384::Class(), THash_SHA2_512::Class()}) {
    auto a = cls->Create(), b = cls->Create();
    EXPECT_TRUE(b->AssignState(*a)) << cls->ClassName;
  }
}

// Counts the blocks the compression function gets (on the portable path every block,
// the padding's included, goes through ProcessBlock).
class TCountingSha256 : public THash_SHA2_256 {
 public:
  int Blocks = 0;

 protected:
  void ProcessBlock(const uint8_t* Block) override {
    ++Blocks;
    THash_SHA2_256::ProcessBlock(Block);
  }
};

// The padding and the length take a block of their own once fewer than 9 bytes are
// left in the last one: 55 bytes are one block, 56 and 64 two.
TEST(ScHash, PaddingTakesAnotherBlockWhenTheLengthNoLongerFits) {
  const bool saved = PortableCryptoOnly();
  SetPortableCryptoOnly(true);
  const struct {
    size_t Length;
    int Blocks;
  } cases[] = {{0, 1}, {55, 1}, {56, 2}, {63, 2}, {64, 2}, {119, 2}, {120, 3}, {128, 3}};
  for (const auto& c : cases) {
    TCountingSha256 h;
    const std::vector<uint8_t> msg(c.Length, 0x61);
    const auto digest = h.ComputeHash(msg);
    EXPECT_EQ(h.Blocks, c.Blocks) << c.Length << " bytes";
    EXPECT_EQ(digest, THash_SHA2_256().ComputeHash(msg)) << c.Length << " bytes";
  }
  SetPortableCryptoOnly(saved);
}

// TransformBlockCopy hashes what it is given and copies it only to another place.
TEST(ScHash, TransformBlockCopyHashesAndCopiesToAnotherPlace) {
  const std::vector<uint8_t> in = Bytes("abcdefgh");
  std::vector<uint8_t> out(10, 0);
  THash_SHA1 h;
  EXPECT_EQ(h.TransformBlockCopy(in, 2, 5, out, 3), 5);
  EXPECT_EQ(h.State, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 'c', 'd', 'e', 'f', 'g', 0, 0}));
  std::vector<uint8_t> same = in;
  EXPECT_EQ(h.TransformBlockCopy(same, 0, 3, same, 0), 3);
  EXPECT_EQ(same, in);
  h.TransformFinalBlock(in, 0, 0);
  EXPECT_EQ(h.State, 0);
  EXPECT_EQ(h.Hash, THash_SHA1().ComputeHash(Bytes("cdefgabc")));
}

TEST(ScHash, ClassSizesWithoutObject) {
  EXPECT_EQ(THash_SHA2_384::HashSize(), 48);
  EXPECT_EQ(THash_SHA2_384::Class()->HashSize, 48);
  EXPECT_EQ(THash_SHA2_224::HashSize(), 28);
  EXPECT_EQ(THash_Blake2b::HashSize(), 64);
  EXPECT_EQ(TMD5SHA1CryptoServiceProvider::HashSize(), 36);
  EXPECT_STREQ(THash_SHA2_256::Class()->ClassName, "THash_SHA2_256");
}

TEST(ScHash, RangeIsChecked) {
  THash_SHA2_256 h;
  const auto data = Bytes("0123456789");
  EXPECT_THROW(h.TransformBlock(data, 5, 6), ELorimandError);
  EXPECT_THROW(h.TransformBlock(data, -1, 2), ELorimandError);
  EXPECT_THROW(h.ComputeHashRange(data, 0, 11), ELorimandError);
  EXPECT_EQ(h.ComputeHashRange(data, 2, 3), h.ComputeHash(Bytes("234")));
  // A negative count feeds nothing through HashCore.
  h.HashCore(data.data(), 0, -5);
  EXPECT_EQ(ToHex(h.Final()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ScHash, Blake2bFullBlocksAndOutputLength) {
  // 128 and 256 bytes: the last full block is the final block (checked against Python's hashlib below,
  // here against the same digest fed in odd pieces).
  for (size_t len : {127u, 128u, 129u, 256u}) {
    std::vector<uint8_t> msg(len);
    for (size_t i = 0; i < len; ++i) msg[i] = static_cast<uint8_t>(i);
    THash_Blake2b a, b;
    const auto one = a.ComputeHash(msg);
    b.TransformBlock(msg, 0, 128 < len ? 128 : static_cast<int32_t>(len));
    if (len > 128) b.TransformBlock(msg, 128, static_cast<int32_t>(len - 128));
    b.TransformFinalBlock({}, 0, 0);
    EXPECT_EQ(b.Hash, one) << len;
  }
  THash_Blake2b h;
  h.SetOutputLength(32);
  // BLAKE2b-256("abc"), a different parameter block, not a truncation.
  EXPECT_EQ(ToHex(h.ComputeHash(Bytes("abc"))), "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319");
  EXPECT_EQ(h.GetHashSize(), 64);  // the class answer, whatever the output length
  EXPECT_THROW(h.SetOutputLength(0), ELorimandError);
  EXPECT_THROW(h.SetOutputLength(65), ELorimandError);
}

TEST(ScHash, Md5Sha1Pair) {
  TMD5SHA1CryptoServiceProvider p;
  EXPECT_TRUE(p.IsTLS);
  const auto msg = Bytes("The quick brown fox jumps over the lazy dog");
  auto md5 = THash_MD5().ComputeHash(msg);
  auto sha1 = THash_SHA1().ComputeHash(msg);
  md5.insert(md5.end(), sha1.begin(), sha1.end());
  const auto got = p.ComputeHash(msg);
  EXPECT_EQ(got.size(), 36u);
  EXPECT_EQ(got, md5);

  // The SSL 3.0 form: each half is H(secret || pad2 || H(msg || secret || pad1)).
  const auto secret = Hex("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f30");
  TMD5SHA1CryptoServiceProvider s;
  s.IsTLS = false;
  s.SetMasterSecret(secret);
  s.Update(msg);
  const auto ssl3 = s.Final();
  auto expectHalf = [&](THashAlgorithm& h, size_t padLen) {
    std::vector<uint8_t> in = msg;
    in.insert(in.end(), secret.begin(), secret.end());
    in.insert(in.end(), padLen, 0x36);
    const auto inner = h.ComputeHash(in);
    std::vector<uint8_t> out = secret;
    out.insert(out.end(), padLen, 0x5C);
    out.insert(out.end(), inner.begin(), inner.end());
    return h.ComputeHash(out);
  };
  THash_MD5 m;
  THash_SHA1 s1;
  auto expected = expectHalf(m, 48);
  const auto second = expectHalf(s1, 40);
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(ssl3, expected);
}

// ---------------------------------------------------------------- SHA-384 and SHA-512 paths

namespace {

const char* Sha512PathName(TScSha512Path p) {
  switch (p) {
    case TScSha512Path::Portable:
      return "portable";
    case TScSha512Path::Bmi2:
      return "BMI2";
    case TScSha512Path::Vector:
      return "vector schedule";
  }
  return "?";
}

std::unique_ptr<THash_SHA2_512> MakeSha512(bool Sha384, TScSha512Path Path) {
  std::unique_ptr<THash_SHA2_512> h;
  if (Sha384) h = std::make_unique<THash_SHA2_384>();
  else h = std::make_unique<THash_SHA2_512>();
  h->SetPath(Path);
  return h;
}

// The digest with the message given in pieces of the sizes listed (cycled), so that the
// runs of whole blocks handed on at once are of every length the pieces make.
std::string Sha512Digest(bool Sha384, TScSha512Path Path, const std::vector<uint8_t>& msg,
                         const std::vector<size_t>& pieces) {
  auto h = MakeSha512(Sha384, Path);
  size_t at = 0;
  for (size_t i = 0; at < msg.size(); ++i) {
    const size_t take = pieces.empty() ? msg.size() : std::min(pieces[i % pieces.size()], msg.size() - at);
    h->TransformBlock(msg, static_cast<int32_t>(at), static_cast<int32_t>(take));
    at += take;
  }
  h->TransformFinalBlock(msg, 0, 0);
  return ToHex(h->Hash);
}

// Whole, and in pieces that leave runs of one, two, three and more blocks (odd and even,
// the vector path's pairs and its lone last block), some after a partly filled buffer.
const std::vector<std::vector<size_t>> kSha512Pieces = {{}, {1}, {128}, {256}, {384}, {129, 255, 640}, {17, 1000}};

}  // namespace

TEST(ScHash, Sha512PathsOnOfferAndDefault) {
  const auto paths = THash_SHA2_512::AvailablePaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths[0], TScSha512Path::Portable);
  const auto has = [&](TScSha512Path p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); };
#if defined(__x86_64__) && defined(__GNUC__)
  const TScCpuFeatures& f = CpuFeatures();
  EXPECT_EQ(has(TScSha512Path::Bmi2), f.BMI2);
  EXPECT_EQ(has(TScSha512Path::Vector), f.BMI2 && f.AVX2);
#else
  EXPECT_FALSE(has(TScSha512Path::Bmi2));
  EXPECT_FALSE(has(TScSha512Path::Vector));
#endif
  const bool saved = PortableCryptoOnly();
  SetPortableCryptoOnly(false);
  EXPECT_EQ(THash_SHA2_512::DefaultPath(), paths.back());
  SetPortableCryptoOnly(true);
  EXPECT_EQ(THash_SHA2_512::DefaultPath(), TScSha512Path::Portable);
  SetPortableCryptoOnly(saved);
}

// The FIPS 180-4 examples (and the empty and one-million-'a' messages) on every path,
// whole and in pieces.
TEST(ScHash, Sha512KnownAnswersOnEveryPath) {
  for (auto path : THash_SHA2_512::AvailablePaths()) {
    for (const auto& k : kKats) {
      const bool sha384 = k.Class == THash_SHA2_384::Class;
      if (!sha384 && k.Class != THash_SHA2_512::Class) continue;
      const auto msg = Bytes(Repeat(k.Message, k.Repeat));
      for (const auto& pieces : kSha512Pieces) {
        EXPECT_EQ(Sha512Digest(sha384, path, msg, pieces), k.Digest)
            << Sha512PathName(path) << (sha384 ? " SHA-384, " : " SHA-512, ") << msg.size() << " bytes, "
            << pieces.size() << " piece sizes";
      }
    }
  }
}

// Random messages of every length around the block and the padding limits, up to a few
// blocks and beyond, the same on every path as on the portable one.
TEST(ScHash, Sha512PathsAgreeOnRandomMessages) {
  const auto paths = THash_SHA2_512::AvailablePaths();
  std::mt19937_64 rng(180);
  std::vector<size_t> lengths;
  for (size_t len = 0; len <= 3 * 128 + 2; ++len) lengths.push_back(len);
  for (size_t len : {511, 512, 513, 639, 640, 641, 1023, 1024, 1025, 1151, 1152, 4099, 16384}) lengths.push_back(len);
  for (size_t len : lengths) {
    const auto msg = RandomBytes(rng, len);
    for (bool sha384 : {false, true}) {
      const std::string want = Sha512Digest(sha384, TScSha512Path::Portable, msg, {});
      for (auto path : paths) {
        for (const auto& pieces : kSha512Pieces) {
          EXPECT_EQ(Sha512Digest(sha384, path, msg, pieces), want)
              << Sha512PathName(path) << (sha384 ? " SHA-384, " : " SHA-512, ") << len << " bytes";
        }
      }
    }
  }
}

// Wycheproof's HMAC-SHA-384 and HMAC-SHA-512 vectors with the hash on each path (HMAC of
// RFC 2104 built here on the hash objects, so that the path is the one chosen).
TEST(ScHash, Sha512PathsMatchWycheproofHmacs) {
  for (bool sha384 : {true, false}) {
    const Json doc = LoadJsonFile(std::string(LORIMAND_TESTDATA_DIR) + "/wycheproof/" +
                                  (sha384 ? "hmac_sha384_test.json" : "hmac_sha512_test.json"));
    for (auto path : THash_SHA2_512::AvailablePaths()) {
      int checked = 0;
      for (const auto& group : doc["testGroups"].a) {
        const size_t tagBytes = static_cast<size_t>(group["tagSize"].Int() / 8);
        for (const auto& t : group["tests"].a) {
          SCOPED_TRACE(std::string(Sha512PathName(path)) + (sha384 ? " SHA-384" : " SHA-512") + " tcId " +
                       std::to_string(t["tcId"].Int()));
          std::vector<uint8_t> key = Hex(t["key"].s);
          if (key.size() > 128) key = MakeSha512(sha384, path)->ComputeHash(key);
          key.resize(128, 0);
          std::vector<uint8_t> inner(key), outer(key);
          for (size_t i = 0; i < 128; ++i) inner[i] ^= 0x36, outer[i] ^= 0x5C;
          const auto msg = Hex(t["msg"].s);
          inner.insert(inner.end(), msg.begin(), msg.end());
          const auto innerDigest = MakeSha512(sha384, path)->ComputeHash(inner);
          outer.insert(outer.end(), innerDigest.begin(), innerDigest.end());
          auto mac = MakeSha512(sha384, path)->ComputeHash(outer);
          mac.resize(tagBytes);
          EXPECT_EQ(mac == Hex(t["tag"].s), t["result"].s == "valid");
          ++checked;
        }
      }
      EXPECT_GT(checked, 0);
    }
  }
}

// Differential tests against outside implementations: Python's hashlib and hmac, and
// the openssl command. Seeded random lengths (0 to a few KB), each fed to our side in
// random chunk splits, so streaming is checked against one-shot results too. Few
// processes: one Python run per group, one openssl run per case.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>

#include "Crypto/ScAlgorithmSupport.h"
#include "Crypto/ScCast128.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScHMAC.h"
#include "Crypto/ScHash.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

namespace {

#ifdef _WIN32
// Every test in this file reads this first and skips when it is false, so the throw in RunPython
// is not reached from them on Windows.
constexpr bool kHaveTools = false;
#else
// Evaluated once, when the program starts, so the probes run even if a filter leaves these tests
// out. The openssl probe runs only after the Python one has passed, and one failed probe skips all
// three tests.
const bool kHaveTools = CommandWorks("python3 -c 'import hashlib'") && CommandWorks("openssl version");
#endif

// Random lengths with the block boundaries mixed in.
std::vector<size_t> Lengths(std::mt19937_64& rng, size_t count) {
  // 55 and 56 lie on either side of the padding limit of a 64-byte block: 55 bytes, the 0x80 mark
  // and an 8-byte length fill it exactly, while 56 spills into a second block. 111 and 112 do the
  // same for 128-byte blocks with a 16-byte length.
  std::vector<size_t> v = {0, 1, 55, 56, 63, 64, 111, 112, 127, 128, 129};
  for (size_t i = 0; i < count; ++i) v.push_back(static_cast<size_t>(rng() % 4097));
  return v;
}

// Hashes msg in random pieces and leaves h initialised, so callers can run it on an object that
// has already computed a hash. It takes an HMAC object in the same way.
std::vector<uint8_t> Streamed(THashAlgorithm& h, std::mt19937_64& rng, const std::vector<uint8_t>& msg) {
  size_t pos = 0;
  for (size_t piece : RandomSplits(rng, msg.size())) {
    h.TransformBlock(msg, static_cast<int32_t>(pos), static_cast<int32_t>(piece));
    pos += piece;
  }
  // The final call carries no data, so the pieces must already have added up to msg.size(). It
  // only triggers the padding and the result.
  h.TransformFinalBlock(msg, static_cast<int32_t>(pos), 0);
  // Copied before Initialize, so that the returned value does not depend on what the reset does to
  // the object's Hash.
  const auto out = h.Hash;
  h.Initialize();
  return out;
}

std::vector<uint8_t> RunPython(const std::string& script, const std::vector<uint8_t>& input) {
#ifdef _WIN32
  (void)script;
  (void)input;
  throw std::runtime_error("no reference tools on Windows");
#else
  // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char path[] = "/tmp/lorimand-py-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) throw std::runtime_error("mkstemp");
  FILE* f = fdopen(fd, "w");
  fputs(script.c_str(), f);
  // Closing flushes the script to disk before Python opens it, and also closes fd, which fdopen
  // took over. The script needs a file because standard input carries the frames.
  fclose(f);
  auto out = RunCommand(std::string("python3 ") + path, input);
  std::remove(path);
  return out;
#endif
}

// Appends a 4-byte little-endian length and then the data, which is what frame() in the Python
// script reads. A length of 300 (0x12C) goes out as 2C 01 00 00.
void PutFrame(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  out.insert(out.end(), data.begin(), data.end());
}

// The newline after the last result adds no empty line at the end, so the count equals the number
// of results printed.
std::vector<std::string> Lines(const std::vector<uint8_t>& out) {
  std::vector<std::string> lines;
  std::istringstream ss(std::string(out.begin(), out.end()));
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  return lines;
}

// Frames: name, key, message; one hex result per line (HMAC when the key frame is not "-").
const char* kPythonDigests = R"PY(
import sys, hashlib, hmac
data = sys.stdin.buffer.read()
pos = 0
def frame():
    global pos
    n = int.from_bytes(data[pos:pos + 4], 'little')
    pos += 4
    v = data[pos:pos + n]
    pos += n
    return v
while pos < len(data):
    name = frame().decode()
    key = frame()
    msg = frame()
    if key == b'-':
        print(hashlib.new(name, msg).hexdigest())
    else:
        print(hmac.new(key, msg, name).hexdigest())
)PY";

}  // namespace

TEST(ScDifferential, HashesAndHmacAgainstPython) {
  if (!kHaveTools) GTEST_SKIP() << "python3 or openssl not available";
  struct Algo {
    const char* PyName;
    // Gives the class object, from which the test creates the hash and which it also hands to
    // THMAC.
    THashClass (*Class)();
    bool Hmac;
  };
  const Algo algos[] = {{"md5", THash_MD5::Class, true},         {"sha1", THash_SHA1::Class, true},
                        {"sha224", THash_SHA2_224::Class, true}, {"sha256", THash_SHA2_256::Class, true},
                        {"sha384", THash_SHA2_384::Class, true}, {"sha512", THash_SHA2_512::Class, true},
                        {"blake2b", THash_Blake2b::Class, false}};
  // The fixed seed repeats the same lengths, keys, messages and splits on every run, so a failing
  // label can be reproduced.
  std::mt19937_64 rng(20261216);
  std::vector<uint8_t> input;
  std::vector<std::vector<uint8_t>> ours;
  std::vector<std::string> labels;
  for (const auto& a : algos) {
    // Eleven fixed lengths and six random ones make 17 per algorithm: 7 * 17 = 119 plain hashes
    // and 6 * 17 = 102 HMACs, so Python should print 221 lines.
    for (size_t len : Lengths(rng, 6)) {
      const auto msg = RandomBytes(rng, len);
      auto h = a.Class()->Create();
      const auto oneShot = h->ComputeHash(msg);
      EXPECT_EQ(Streamed(*h, rng, msg), oneShot) << a.PyName << " " << len;
      PutFrame(input, Bytes(a.PyName));
      PutFrame(input, Bytes("-"));
      PutFrame(input, msg);
      // ours and labels grow by one entry for each three frames put into input, which keeps index
      // i in step with line i of the Python output.
      ours.push_back(oneShot);
      labels.push_back(std::string(a.PyName) + " len " + std::to_string(len));
      if (a.Hmac) {
        // Lengths from 0 to 199 give keys both below and above the 64-byte and 128-byte block
        // sizes; HMAC first hashes a key longer than the block.
        const auto key = RandomBytes(rng, static_cast<size_t>(rng() % 200));
        THMAC mac(a.Class(), key);
        const auto m = mac.ComputeHash(msg);
        EXPECT_EQ(Streamed(mac, rng, msg), m);
        PutFrame(input, Bytes(a.PyName));
        PutFrame(input, key.empty() ? Bytes("") : key);
        PutFrame(input, msg);
        ours.push_back(m);
        labels.push_back(std::string("hmac-") + a.PyName + " key " + std::to_string(key.size()) + " len " +
                         std::to_string(len));
      }
    }
  }
  const auto lines = Lines(RunPython(kPythonDigests, input));
  // Has to stop the test on a mismatch, because the loop below indexes lines by the size of ours.
  // A script that ends early shows up here.
  ASSERT_EQ(lines.size(), ours.size());
  for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ToHex(ours[i]), lines[i]) << labels[i];
}

TEST(ScDifferential, Md4AgainstOpenssl) {
  if (!kHaveTools) GTEST_SKIP() << "python3 or openssl not available";
  std::mt19937_64 rng(4);
  for (size_t len : {size_t(0), size_t(56), size_t(rng() % 3000), size_t(rng() % 3000)}) {
    const auto msg = RandomBytes(rng, len);
    THash_MD4 h;
    const auto mine = Streamed(h, rng, msg);
    // OpenSSL 3 keeps MD4 in the legacy provider, and naming one provider stops the automatic
    // loading of the default one, so both are named.
    const auto out = RunCommand("openssl dgst -md4 -provider legacy -provider default -r", msg);
    // With -r the digest comes first on the line, followed by the input name; 32 hex digits are
    // MD4's 16 bytes.
    EXPECT_EQ(ToHex(mine), std::string(out.begin(), out.begin() + 32)) << len;
  }
}

TEST(ScDifferential, CiphersAgainstOpenssl) {
  if (!kHaveTools) GTEST_SKIP() << "python3 or openssl not available";
  struct Case {
    const char* Name;  // openssl cipher name
    // A factory and not an object, because each round needs three fresh instances: one for the
    // block size, one to encrypt and one to decrypt.
    std::function<std::unique_ptr<TSymmetricAlgorithm>()> Make;
    TCipherMode Mode;
    size_t KeyBytes;
    size_t IVBytes;
    bool Legacy;
  };
  auto aes = [] { return std::make_unique<TCipher_Rijndael>(); };
  // KeyBytes decides the variant where one class serves several rows: TCipher_3DES gets 24 bytes
  // for three keys and 16 for two. An IVBytes of 0 leaves -iv out of the command.
  const Case cases[] = {
      {"aes-128-cbc", aes, cmCBC, 16, 16, false},
      {"aes-192-cbc", aes, cmCBC, 24, 16, false},
      {"aes-256-cbc", aes, cmCBC, 32, 16, false},
      {"aes-128-ecb", aes, cmECB, 16, 0, false},
      {"aes-256-ctr", aes, cmCTR, 32, 16, false},
      {"des-ede3-cbc", [] { return std::make_unique<TCipher_3DES>(); }, cmCBC, 24, 8, false},
      {"des-ede-cbc", [] { return std::make_unique<TCipher_3DES>(); }, cmCBC, 16, 8, false},
      {"des-cbc", [] { return std::make_unique<TCipher_1DES>(); }, cmCBC, 8, 8, true},
      {"bf-cbc", [] { return std::make_unique<TCipher_Blowfish>(); }, cmCBC, 16, 8, true},
      {"bf-ecb", [] { return std::make_unique<TCipher_Blowfish>(); }, cmECB, 16, 0, true},
      {"rc2-cbc", [] { return std::make_unique<TCipher_RC2>(); }, cmCBC, 16, 8, true},
      {"cast5-cbc", [] { return std::make_unique<TCipher_Cast128>(); }, cmCBC, 16, 8, true},
      {"cast5-ecb", [] { return std::make_unique<TCipher_Cast128>(); }, cmECB, 16, 0, true},
      {"rc4", [] { return std::make_unique<TCipher_RC4>(); }, cmECB, 16, 0, true},
      {"chacha20", [] { return std::make_unique<TCipher_Chacha20Poly1305>(); }, cmCTR, 32, 12, false},
  };
  std::mt19937_64 rng(1216);
  for (const auto& c : cases) {
    for (int round = 0; round < 2; ++round) {
      const auto proto = c.Make();
      const size_t block = static_cast<size_t>(proto->GetBlockSize());
      const bool stream = c.Mode == cmCTR || block == 1;
      size_t len = static_cast<size_t>(rng() % 3000);
      // With -nopad openssl refuses an incomplete last block, so block modes get whole blocks
      // only: with 16-byte blocks, 2999 becomes 2992.
      if (!stream) len -= len % block;
      const auto key = RandomBytes(rng, c.KeyBytes), iv = RandomBytes(rng, c.IVBytes), msg = RandomBytes(rng, len);
      // -K passes the raw key, so openssl derives nothing from a password and writes no salt
      // header before the ciphertext.
      std::string cmd = std::string("openssl enc -") + c.Name + " -nopad -K " + ToHex(key);
      if (c.Name == std::string("chacha20"))
        cmd += " -iv 00000000" + ToHex(iv);  // 32-bit little-endian counter 0, then the nonce
      else if (!iv.empty())
        cmd += " -iv " + ToHex(iv);
      if (c.Legacy) cmd += " -provider legacy -provider default";
      const auto expected = RunCommand(cmd, msg);
      SCOPED_TRACE(std::string(c.Name) + " len " + std::to_string(len));

      // Ours, fed in pieces: whole blocks, except that a stream cipher may split anywhere
      // and a counter mode may end on a partial block.
      auto e = c.Make();
      e->SetMode(c.Mode);
      e->SetKey(key);
      e->SetIV(iv);
      // Encryption runs in place, with out as both source and target at the same offset, while e
      // carries its chaining or counter state from one call to the next.
      std::vector<uint8_t> out = msg;
      size_t pos = 0;
      for (size_t piece : RandomSplits(rng, len)) {
        // Rounding down turns a piece of 37 into 32 for 16-byte blocks, and a piece shorter than a
        // block into 0, which is skipped below. The bytes dropped here stay at the end for the
        // call after the loop.
        if (block > 1) piece -= piece % block;
        if (pos + piece > len) piece = len - pos;
        if (piece == 0) continue;
        e->EncodeBuffer(out.data(), static_cast<int32_t>(pos), static_cast<int32_t>(piece), out.data(),
                        static_cast<int32_t>(pos));
        pos += piece;
      }
      // Takes what the rounding left over. In a block mode len and pos are both multiples of the
      // block, so this is whole blocks again; only a counter mode can end on a partial one.
      if (pos < len)
        e->EncodeBuffer(out.data(), static_cast<int32_t>(pos), static_cast<int32_t>(len - pos), out.data(),
                        static_cast<int32_t>(pos));
      EXPECT_EQ(ToHex(out), ToHex(expected));

      auto d = c.Make();
      d->SetMode(c.Mode);
      d->SetKey(key);
      d->SetIV(iv);
      // Decrypts openssl's ciphertext and not ours, in a single call, so the decryption is checked
      // on its own even if the encryption above went wrong.
      std::vector<uint8_t> back = expected;
      d->Decrypt(back);
      EXPECT_EQ(back, msg);
    }
  }
}

/*
 * Computes MD2, MD4, MD5, SHA-1, the SHA-2 hashes and BLAKE2b incrementally: Initialize sets the
 * starting values, HashCore absorbs input of varying length, and HashFinal pads, runs the last
 * blocks and returns the digest. Whole blocks are mostly compressed straight from the input, while
 * a partial block waits in FBuffer and FCount tracks the bytes taken. The buffering, padding and
 * output written for THash_MD4 also serve the other hashes with 32-bit words, which supply their
 * own compression. HashFinal alters the buffer and the chaining values, so Initialize has to run
 * before an object hashes another message. SHA-1 and SHA-2 choose between portable code and
 * processor-specific paths at run time, with the same digest either way.
 */
#include "Crypto/ScHash.h"

#include <cstring>

#include "Crypto/ScByteRoutines.h"
#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScCryptoTables.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHardwareCrypto.h"
#include "Crypto/ScSecureZero.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Restricted to 64-bit x86, where the BMI2 and AVX2 versions of SHA-512 are built; elsewhere the
// portable path remains.
#define LORIMAND_SHA512_X64 1
#include <immintrin.h>
#endif

namespace lorimand {

// Copies a hash in the middle of a message, so that a common prefix need not be hashed again. A
// chosen SHA-512 path is not copied; the chaining values have the same form on each path, so the
// copy can go on with its own.
template <class T>
bool AssignBlockHashState(T& Self, const THashAlgorithm& Other) {
  // Comes first because memcpy may not be used on overlapping memory, and copying an object onto
  // itself would do just that.
  if (&Other == &Self) return true;
  // The same class, so Other is a T (or a subclass adding no state) as well.
  if (Other.GetClass() != Self.GetClass()) return false;
  // This cast is unchecked and relies on the class comparison above.
  const auto& o = static_cast<const T&>(Other);
  // FCount also tells how many bytes of FBuffer are in use, so counter and buffer have to be
  // copied together.
  Self.FCount = o.FCount;
  std::memcpy(Self.FBuffer, o.FBuffer, sizeof Self.FBuffer);
  std::memcpy(Self.FDigest, o.FDigest, sizeof Self.FDigest);
  Self.State = o.State;
  return true;
}

namespace {

// Shared buffering: partial blocks are copied, runs of whole blocks processed from the
// input (ProcessRun(first block, number of blocks)).
template <size_t Block, typename ProcessRun>
void FeedBlockRuns(uint8_t* Buffer, uint64_t& Counter, const uint8_t* Data, int32_t Count, ProcessRun run) {
  // The fill level is derived from the byte count, so it has to be read before Count is added.
  // With 64-byte blocks, Counter 70 and Count 130: used is 6, 58 bytes complete the buffer, one
  // block runs from the input and 8 bytes stay behind, matching the new Counter 200 % 64 = 8.
  size_t used = static_cast<size_t>(Counter % Block);
  // Callers return early for Count <= 0; a negative value would turn into a huge size here.
  size_t n = static_cast<size_t>(Count);
  Counter += n;
  if (used > 0) {
    const size_t take = n < Block - used ? n : Block - used;
    std::memcpy(Buffer + used, Data, take);
    Data += take;
    n -= take;
    // The input ended before the buffer was full, so there is nothing to process yet.
    if (used + take < Block) return;
    run(Buffer, size_t{1});
  }
  // Processes whole blocks without copying them. A full block is never left waiting, so between
  // calls the buffer holds fewer than Block bytes, which the padding code relies on when it
  // appends its marker byte.
  if (n >= Block) run(Data, n / Block);
  Data += n / Block * Block;
  n %= Block;
  if (n > 0) std::memcpy(Buffer, Data, n);
}

// The same, one block at a time.
template <size_t Block, typename Process>
void FeedBlocks(uint8_t* Buffer, uint64_t& Counter, const uint8_t* Data, int32_t Count, Process process) {
  FeedBlockRuns<Block>(Buffer, Counter, Data, Count, [&process](const uint8_t* p, size_t blocks) {
    for (; blocks > 0; --blocks, p += Block) process(p);
  });
}

template <typename T>
THashClass MakeClass(const char* Name, int32_t Size) {
  // The static belongs to one instantiation, so each hash type has a single info object with a
  // fixed address that can stand for the class. Name and Size take effect at the first call for T.
  static const THashClassInfo info{Name, Size, []() -> std::unique_ptr<THashAlgorithm> { return std::make_unique<T>(); }};
  return &info;
}

}  // namespace

// ---------------------------------------------------------------- MD2

THashClass THash_MD2::Class() { return MakeClass<THash_MD2>("THash_MD2", HashSize()); }

// A plain memset on an object about to be destroyed may be dropped by the optimizer as a dead
// store, which is why SecureZero is used.
THash_MD2::~THash_MD2() {
  SecureZero(FBuffer, sizeof FBuffer);
  SecureZero(FState, sizeof FState);
  SecureZero(FChecksum, sizeof FChecksum);
}

void THash_MD2::Initialize() {
  FCount = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memset(FChecksum, 0, sizeof FChecksum);
  std::memset(FState, 0, sizeof FState);
}

// The 48-byte state is the 16-byte hash value, the block, and the xor of both. Eighteen passes mix
// all 48 bytes, and the first 16 carry over to the next block.
void THash_MD2::ProcessBlock(const uint8_t* Block) {
  for (int i = 0; i < 16; ++i) {
    FState[16 + i] = Block[i];
    FState[32 + i] = static_cast<uint8_t>(Block[i] ^ FState[i]);
  }
  uint32_t t = 0;
  for (int round = 0; round < 18; ++round) {
    // Each byte is changed by a table entry chosen by the byte just computed before it, so the
    // order of k is part of the algorithm.
    for (int k = 0; k < 48; ++k) t = FState[k] ^= tables::kMD2S[t];
    // Adding the round number can exceed 255; the mask keeps t a valid index into a table
    // addressed by a byte.
    t = (t + static_cast<uint32_t>(round)) & 0xFF;
  }
  // The checksum runs alongside the hash value and chains from its own last byte. It enters the
  // hash value only in HashFinal, as an extra block.
  uint8_t l = FChecksum[15];
  for (int i = 0; i < 16; ++i) l = FChecksum[i] ^= tables::kMD2S[Block[i] ^ l];
}

void THash_MD2::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  FeedBlocks<16>(FBuffer, FCount, Data + Offset, Count, [this](const uint8_t* b) { ProcessBlock(b); });
}

// Padding is always added, 1 to 16 bytes that each hold their own number: with 5 bytes buffered,
// eleven bytes of 11 follow; with none, a whole block of 16s.
std::vector<uint8_t> THash_MD2::HashFinal() {
  const size_t used = static_cast<size_t>(FCount % 16);
  const uint8_t pad = static_cast<uint8_t>(16 - used);
  std::memset(FBuffer + used, pad, pad);
  ProcessBlock(FBuffer);
  // Copied out because ProcessBlock rewrites FChecksum while it reads its input block.
  uint8_t checksum[16];
  std::memcpy(checksum, FChecksum, 16);
  ProcessBlock(checksum);
  return std::vector<uint8_t>(FState, FState + 16);
}

// ---------------------------------------------------------------- MD4 family

THashClass THash_MD4::Class() { return MakeClass<THash_MD4>("THash_MD4", HashSize()); }
THashClass THash_MD5::Class() { return MakeClass<THash_MD5>("THash_MD5", HashSize()); }
THashClass THash_SHA1::Class() { return MakeClass<THash_SHA1>("THash_SHA1", HashSize()); }
THashClass THash_SHA2_256::Class() { return MakeClass<THash_SHA2_256>("THash_SHA2_256", HashSize()); }
THashClass THash_SHA2_224::Class() { return MakeClass<THash_SHA2_224>("THash_SHA2_224", HashSize()); }

THash_MD4::~THash_MD4() {
  SecureZero(FBuffer, sizeof FBuffer);
  SecureZero(FDigest, sizeof FDigest);
}

bool THash_MD4::AssignState(const THashAlgorithm& Other) { return AssignBlockHashState(*this, Other); }

// Sets the five starting words of SHA-1, of which the first four are also those of MD4 and MD5;
// the fifth does no harm to them, as their compression leaves it alone. The remaining words are
// zeroed.
void THash_MD4::Initialize() {
  FCount = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memset(FDigest, 0, sizeof FDigest);
  FDigest[0] = 0x67452301u;
  FDigest[1] = 0xEFCDAB89u;
  FDigest[2] = 0x98BADCFEu;
  FDigest[3] = 0x10325476u;
  FDigest[4] = 0xC3D2E1F0u;
}

// The early return also protects the conversion of Count to an unsigned size. Offset is not
// checked against a length, so the caller must keep Offset + Count within Data.
void THash_MD4::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  FeedBlockRuns<64>(FBuffer, FCount, Data + Offset, Count,
                    [this](const uint8_t* b, size_t blocks) { ProcessBlocks(b, blocks); });
}

// The general form, one block at a time; hashes with a faster way through a run of blocks override
// it and fall back to it.
void THash_MD4::ProcessBlocks(const uint8_t* Data, size_t Blocks) {
  for (; Blocks > 0; --Blocks, Data += 64) ProcessBlock(Data);
}

void THash_MD4::ProcessBlock(const uint8_t* Block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetUInt32LE(Block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  // F picks bits of y where x_ is set and of z elsewhere, G takes the majority of the three, and H
  // is their parity.
  auto F = [](uint32_t x_, uint32_t y, uint32_t z) { return (x_ & y) | (~x_ & z); };
  auto G = [](uint32_t x_, uint32_t y, uint32_t z) { return (x_ & y) | (x_ & z) | (y & z); };
  auto H = [](uint32_t x_, uint32_t y, uint32_t z) { return x_ ^ y ^ z; };
  static constexpr int r1[4] = {3, 7, 11, 19}, r2[4] = {3, 5, 9, 13}, r3[4] = {3, 9, 11, 15};
  // The order in which rounds two and three read the message words; round one reads them as they
  // come.
  static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  // Each step computes one new word and moves the others along. Sixteen steps are a multiple of
  // four, so a, b, c and d are back in their own places when the round ends.
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = RotateLeft32(a + F(b, c, d) + x[i], r1[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = RotateLeft32(a + G(b, c, d) + x[o2[i]] + 0x5A827999u, r2[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const uint32_t t = RotateLeft32(a + H(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, r3[i % 4]);
    a = d; d = c; c = b; b = t;
  }
  // Adding the values from before the block makes the compression one-way; d, c, b and a match
  // their words because of the full turns above.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// Appends the marker byte, zeros up to byte 56 and the 8-byte length. With 55 bytes buffered the
// marker ends at 56 and the length still fits; with 56 it ends at 57, so that block is zero-filled
// and processed, and a second one carries 56 zeros and the length.
void THash_MD4::Pad(bool BigEndianLength) {
  size_t n = static_cast<size_t>(FCount % 64);
  // The buffer holds at most 63 bytes here, so there is room for the marker.
  FBuffer[n++] = 0x80;
  if (n > 56) {
    std::memset(FBuffer + n, 0, 64 - n);
    ProcessBlock(FBuffer);
    n = 0;
  }
  std::memset(FBuffer + n, 0, 56 - n);
  const uint64_t bits = FCount << 3;  // the length field is the message length in bits modulo 2^64
  if (BigEndianLength)
    PutUInt64BE(bits, FBuffer + 56);
  else
    PutUInt64LE(bits, FBuffer + 56);
  // Padding blocks go to ProcessBlock directly and bypass the counting in FeedBlockRuns, so FCount
  // keeps the length of the message alone.
  ProcessBlock(FBuffer);
}

// MD4 stores its length field little-endian; the SHA hashes override this step.
void THash_MD4::Finish() { Pad(false); }

// Finish has to come first, since it completes the chaining values. All eight words are written
// out and cut to GetHashSize, which must not exceed 32; SHA-224 thus gives the first seven words.
std::vector<uint8_t> THash_MD4::HashFinal() {
  Finish();
  std::vector<uint8_t> out(static_cast<size_t>(GetHashSize()));
  uint8_t words[32];
  for (int i = 0; i < 8; ++i) PutUInt32LE(FDigest[i], words + 4 * i);
  std::memcpy(out.data(), words, out.size());
  return out;
}

// A word 0x01020304 is swapped to 0x04030201, which the little-endian store then writes as 01 02
// 03 04. The chaining values are unusable for more input afterwards.
void THash_SHA::Finish() {
  Pad(true);
  // Chaining words to big-endian byte order in place, so HashFinal's little-endian store yields them.
  for (int i = 0; i < DigestWords(); ++i) FDigest[i] = SwapBytes32(FDigest[i]);
}

// Runs 64 steps in four rounds of sixteen, with i >> 4 choosing the round function, the rule for
// the message index g and the row of rotation counts.
void THash_MD5::ProcessBlock(const uint8_t* Block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = GetUInt32LE(Block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  static constexpr int s[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i >> 4) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      // The rounds read the message in different orders: step 17 takes word (5 * 17 + 1) & 15 = 6.
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) & 15; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) & 15; break;
      default: f = c ^ (b | ~d); g = (7 * i) & 15; break;
    }
    // The old d becomes the next a, so it is saved before d, c and b are moved. The new b is
    // computed after c has taken the old b, from which it also starts.
    const uint32_t t = d;
    d = c;
    c = b;
    b = b + RotateLeft32(a + f + tables::kMD5T[i] + x[g], s[i >> 4][i & 3]);
    a = t;
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// THash_MD4 already sets all five words that SHA-1 starts from.
void THash_SHA1::Initialize() { THash_MD4::Initialize(); }

// The hardware routine takes the whole run at once and keeps its state in registers between
// blocks. Otherwise the inherited loop brings each block to ProcessBlock.
void THash_SHA1::ProcessBlocks(const uint8_t* Data, size_t Blocks) {
  if (UseShaNi()) return hw::Sha1Blocks(FDigest, Data, Blocks);
  THash_SHA::ProcessBlocks(Data, Blocks);
}

void THash_SHA1::ProcessBlock(const uint8_t* Block) {
  // Checked here as well because Pad calls ProcessBlock directly, without going through
  // ProcessBlocks.
  if (UseShaNi()) {
    hw::Sha1Blocks(FDigest, Block, 1);
    return;
  }
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt32BE(Block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3], e = FDigest[4];
  // Five rounds per pass with the working variables renamed instead of moved; each
  // quarter has its own round function, and the message schedule is a 16-word ring
  // filled as the rounds go.
#define LORIMAND_SHA1_W(i)                                                                                   \
  ((i) < 16 ? w[(i) & 15]                                                                                    \
            : (w[(i) & 15] = RotateLeft32(w[((i) - 3) & 15] ^ w[((i) - 8) & 15] ^ w[((i) - 14) & 15] ^ w[(i) & 15], 1)))
// From round 16 on, LORIMAND_SHA1_W overwrites the oldest ring word as it is read, so it must be
// expanded once per round and in ascending order. Round 16 combines w[13], w[8], w[2] and w[0] and
// stores the result in w[0].
#define LORIMAND_SHA1_ROUND(a, b, c, d, e, f, k, i)         \
  {                                                          \
    e += RotateLeft32(a, 5) + (f) + (k) + LORIMAND_SHA1_W(i); \
    b = RotateLeft32(b, 30);                                 \
  }
// The names shift by one place from round to round in place of moving the values. After five
// rounds they are back where they began, which is why the loops below step by five.
#define LORIMAND_SHA1_PASS(F, k, i)                                 \
  LORIMAND_SHA1_ROUND(a, b, c, d, e, F(b, c, d), k, (i) + 0)        \
  LORIMAND_SHA1_ROUND(e, a, b, c, d, F(a, b, c), k, (i) + 1)        \
  LORIMAND_SHA1_ROUND(d, e, a, b, c, F(e, a, b), k, (i) + 2)        \
  LORIMAND_SHA1_ROUND(c, d, e, a, b, F(d, e, a), k, (i) + 3)        \
  LORIMAND_SHA1_ROUND(b, c, d, e, a, F(c, d, e), k, (i) + 4)
// Gives the same bits as (x and y) or (not x and z), with one operation less.
#define LORIMAND_SHA1_CH(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define LORIMAND_SHA1_PARITY(x, y, z) ((x) ^ (y) ^ (z))
#define LORIMAND_SHA1_MAJ(x, y, z) (((x) & (y)) | ((z) & ((x) | (y))))
#pragma GCC unroll 4
  // Twenty rounds are four passes of five, so the unroll count of 4 removes the loop entirely.
  for (int i = 0; i < 20; i += 5) {
    LORIMAND_SHA1_PASS(LORIMAND_SHA1_CH, 0x5A827999u, i)
  }
#pragma GCC unroll 4
  for (int i = 20; i < 40; i += 5) {
    LORIMAND_SHA1_PASS(LORIMAND_SHA1_PARITY, 0x6ED9EBA1u, i)
  }
#pragma GCC unroll 4
  for (int i = 40; i < 60; i += 5) {
    LORIMAND_SHA1_PASS(LORIMAND_SHA1_MAJ, 0x8F1BBCDCu, i)
  }
#pragma GCC unroll 4
  for (int i = 60; i < 80; i += 5) {
    LORIMAND_SHA1_PASS(LORIMAND_SHA1_PARITY, 0xCA62C1D6u, i)
  }
#undef LORIMAND_SHA1_MAJ
#undef LORIMAND_SHA1_PARITY
#undef LORIMAND_SHA1_CH
#undef LORIMAND_SHA1_PASS
#undef LORIMAND_SHA1_ROUND
#undef LORIMAND_SHA1_W
  // The 80 rounds are sixteen full turns of the names, so each variable is added to its own word.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += e;
}

// The base version resets the count and the buffer but also writes SHA-1's words, so the SHA-256
// words have to be copied after it.
void THash_SHA2_256::Initialize() {
  THash_MD4::Initialize();
  std::memcpy(FDigest, tables::kSHA256H, sizeof FDigest);
}

// SHA-224 starts from other words and returns a shorter digest; the compression is that of
// SHA-256.
void THash_SHA2_224::Initialize() {
  THash_MD4::Initialize();
  std::memcpy(FDigest, tables::kSHA224H, sizeof FDigest);
}

void THash_SHA2_256::ProcessBlocks(const uint8_t* Data, size_t Blocks) {
  // The SHA extensions keep the chaining values in their own order across the run.
  if (UseShaNi()) return hw::Sha256Blocks(FDigest, Data, Blocks);
  THash_SHA::ProcessBlocks(Data, Blocks);
}

// Pad reaches this function directly, hence the second check for the hardware path. Both paths
// read and leave FDigest in the same word order.
void THash_SHA2_256::ProcessBlock(const uint8_t* Block) {
  if (UseShaNi()) {
    hw::Sha256Blocks(FDigest, Block, 1);
    return;
  }
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt32BE(Block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  uint32_t e = FDigest[4], f = FDigest[5], g = FDigest[6], h = FDigest[7];
  // Eight rounds per pass with the working variables renamed instead of moved; the
  // message schedule is kept as a 16-word ring.
#define LORIMAND_SHA256_ROUND(a, b, c, d, e, f, g, h, i)                                                    \
  {                                                                                                          \
    const uint32_t t1 = h + (RotateRight32(e, 6) ^ RotateRight32(e, 11) ^ RotateRight32(e, 25)) +            \
                        (g ^ (e & (f ^ g))) + tables::kSHA256K[i] + w[(i) & 15];                             \
    const uint32_t t2 = (RotateRight32(a, 2) ^ RotateRight32(a, 13) ^ RotateRight32(a, 22)) +                \
                        ((a & b) | (c & (a | b)));                                                           \
    d += t1;                                                                                                 \
    h = t1 + t2;                                                                                             \
  }
#pragma GCC unroll 8
  for (int i = 0; i < 64; i += 8) {
    // The first sixteen rounds use the message words themselves. After that, each pass first
    // computes the next eight schedule words and then uses them.
    if (i >= 16) {
      for (int j = i; j < i + 8; ++j) {
        // w[j & 15] still holds the word from sixteen places back, so adding to it completes the
        // recurrence. The loop must go upwards, because later words need earlier ones of the same
        // batch: word 18 reads word 16, just written to w[0].
        const uint32_t w15 = w[(j - 15) & 15], w2 = w[(j - 2) & 15];
        const uint32_t s0 = RotateRight32(w15, 7) ^ RotateRight32(w15, 18) ^ (w15 >> 3);
        const uint32_t s1 = RotateRight32(w2, 17) ^ RotateRight32(w2, 19) ^ (w2 >> 10);
        w[j & 15] += s0 + w[(j - 7) & 15] + s1;
      }
    }
    // Eight rounds shift the eight names through a full turn, so the next pass starts with each
    // value under its own name.
    LORIMAND_SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0)
    LORIMAND_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1)
    LORIMAND_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2)
    LORIMAND_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3)
    LORIMAND_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4)
    LORIMAND_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5)
    LORIMAND_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6)
    LORIMAND_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7)
  }
#undef LORIMAND_SHA256_ROUND
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += e;
  FDigest[5] += f;
  FDigest[6] += g;
  FDigest[7] += h;
}

// ---------------------------------------------------------------- SHA-512 family

THashClass THash_SHA2_512::Class() { return MakeClass<THash_SHA2_512>("THash_SHA2_512", HashSize()); }
THashClass THash_SHA2_384::Class() { return MakeClass<THash_SHA2_384>("THash_SHA2_384", HashSize()); }

THash_SHA2_512::~THash_SHA2_512() {
  SecureZero(FBuffer, sizeof FBuffer);
  SecureZero(FDigest, sizeof FDigest);
}

bool THash_SHA2_512::AssignState(const THashAlgorithm& Other) { return AssignBlockHashState(*this, Other); }

// The copy fills all eight chaining words, so FDigest needs no clearing first.
void THash_SHA2_512::Initialize() {
  FCount = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  std::memcpy(FDigest, tables::kSHA512H, sizeof FDigest);
}

// SHA-384 is SHA-512 with other starting words and a shortened digest, so the words are replaced
// after the common reset.
void THash_SHA2_384::Initialize() {
  THash_SHA2_512::Initialize();
  std::memcpy(FDigest, tables::kSHA384H, sizeof FDigest);
}

// Works as in THash_MD4, but with the 128-byte blocks of SHA-512.
void THash_SHA2_512::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  FeedBlockRuns<128>(FBuffer, FCount, Data + Offset, Count,
                     [this](const uint8_t* b, size_t blocks) { ProcessBlocks(b, blocks); });
}

namespace {

// One SHA-512 compression of Block into the eight chaining words.
template <int Variant>
inline __attribute__((always_inline)) void Sha512Compress(uint64_t* digest, const uint8_t* Block) {
  // The body is forced inline into its two wrappers, so each copy is compiled for the instruction
  // set of its wrapper. The value of Variant is not read here.
  uint64_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = GetUInt64BE(Block + 8 * i);
  uint64_t a = digest[0], b = digest[1], c = digest[2], d = digest[3];
  uint64_t e = digest[4], f = digest[5], g = digest[6], h = digest[7];
  // Sixteen rounds per pass with the working variables renamed instead of moved and the
  // message schedule as a 16-word ring whose places are constants in each pass, so that
  // it needs no index arithmetic; after the first pass each round first advances its word.
#define LORIMAND_SHA512_ROUND(a, b, c, d, e, f, g, h, j)                                                    \
  {                                                                                                          \
    const uint64_t t1 = h + (RotateRight64(e, 14) ^ RotateRight64(e, 18) ^ RotateRight64(e, 41)) +           \
                        (g ^ (e & (f ^ g))) + k[j] + w[j];                                                   \
    const uint64_t t2 = (RotateRight64(a, 28) ^ RotateRight64(a, 34) ^ RotateRight64(a, 39)) +               \
                        ((a & b) | (c & (a | b)));                                                           \
    d += t1;                                                                                                 \
    h = t1 + t2;                                                                                             \
  }
// Ring places are taken modulo 16, so looking back 15, 2 and 7 words means places j + 1, j + 14
// and j + 9. w[j] itself still holds the word from sixteen back, which the += includes.
#define LORIMAND_SHA512_NEXT(j)                                                                              \
  {                                                                                                          \
    const uint64_t w15 = w[((j) + 1) & 15], w2 = w[((j) + 14) & 15];                                         \
    w[j] += (RotateRight64(w15, 1) ^ RotateRight64(w15, 8) ^ (w15 >> 7)) + w[((j) + 9) & 15] +               \
            (RotateRight64(w2, 19) ^ RotateRight64(w2, 61) ^ (w2 >> 6));                                     \
  }
// The first pass uses the message words as loaded, so its schedule step is empty.
#define LORIMAND_SHA512_NONE(j)
// Sixteen rounds are two full turns of the eight names, so passes can follow one another without
// moving values.
#define LORIMAND_SHA512_PASS(NEXT)                                   \
  NEXT(0) LORIMAND_SHA512_ROUND(a, b, c, d, e, f, g, h, 0)           \
  NEXT(1) LORIMAND_SHA512_ROUND(h, a, b, c, d, e, f, g, 1)           \
  NEXT(2) LORIMAND_SHA512_ROUND(g, h, a, b, c, d, e, f, 2)           \
  NEXT(3) LORIMAND_SHA512_ROUND(f, g, h, a, b, c, d, e, 3)           \
  NEXT(4) LORIMAND_SHA512_ROUND(e, f, g, h, a, b, c, d, 4)           \
  NEXT(5) LORIMAND_SHA512_ROUND(d, e, f, g, h, a, b, c, 5)           \
  NEXT(6) LORIMAND_SHA512_ROUND(c, d, e, f, g, h, a, b, 6)           \
  NEXT(7) LORIMAND_SHA512_ROUND(b, c, d, e, f, g, h, a, 7)           \
  NEXT(8) LORIMAND_SHA512_ROUND(a, b, c, d, e, f, g, h, 8)           \
  NEXT(9) LORIMAND_SHA512_ROUND(h, a, b, c, d, e, f, g, 9)           \
  NEXT(10) LORIMAND_SHA512_ROUND(g, h, a, b, c, d, e, f, 10)         \
  NEXT(11) LORIMAND_SHA512_ROUND(f, g, h, a, b, c, d, e, 11)         \
  NEXT(12) LORIMAND_SHA512_ROUND(e, f, g, h, a, b, c, d, 12)         \
  NEXT(13) LORIMAND_SHA512_ROUND(d, e, f, g, h, a, b, c, 13)         \
  NEXT(14) LORIMAND_SHA512_ROUND(c, d, e, f, g, h, a, b, 14)         \
  NEXT(15) LORIMAND_SHA512_ROUND(b, c, d, e, f, g, h, a, 15)
  // One pass on message words and four with the schedule make the 80 rounds.
  const uint64_t* k = tables::kSHA512K;
  LORIMAND_SHA512_PASS(LORIMAND_SHA512_NONE)
  for (int pass = 1; pass < 5; ++pass) {
    // Moving the pointer lets the rounds index k by their place j in the pass: in pass 2, k[3] is
    // the constant of round 35.
    k += 16;
    LORIMAND_SHA512_PASS(LORIMAND_SHA512_NEXT)
  }
#undef LORIMAND_SHA512_PASS
#undef LORIMAND_SHA512_NONE
#undef LORIMAND_SHA512_NEXT
#undef LORIMAND_SHA512_ROUND
  digest[0] += a;
  digest[1] += b;
  digest[2] += c;
  digest[3] += d;
  digest[4] += e;
  digest[5] += f;
  digest[6] += g;
  digest[7] += h;
}

void Sha512CompressPlain(uint64_t* digest, const uint8_t* Block) { Sha512Compress<0>(digest, Block); }

#if defined(LORIMAND_SHA512_X64)
// The same rounds where the processor has BMI2: each rotation is one RORX that leaves its
// source alone, instead of a copy and a rotation.
__attribute__((target("bmi2"))) void Sha512CompressBmi2(uint64_t* digest, const uint8_t* Block) {
  // Inlined here, the rotations of the shared body can be compiled to RORX; the caller must have
  // made sure that the processor has BMI2.
  Sha512Compress<1>(digest, Block);
}

// The rounds with RORX as above, and the message schedules of two blocks at a time in
// 256-bit vector registers: each register holds two consecutive words of the first block
// in its low half and the same two words of the second block in its high half. A
// register never holds a word that the other word in its half depends on: the words
// t and t + 1 need words t - 2 and t - 1 at the nearest, the register before. Eight
// registers are a ring over the last sixteen words. While the first block's rounds run,
// each pair of them advances one register by sixteen words and stores it, with its
// round constants added, for both blocks; the first block's rounds read their words
// sixteen rounds later, the second block's rounds then run on stored words alone. The
// vector work so overlaps the rounds instead of taking turns with them, and serves two
// blocks. An odd last block is loaded into both halves and its second run skipped.
#define LORIMAND_TARGET_SHA512_VECTOR __attribute__((target("avx2,bmi2")))

// sigma0 and sigma1 of FIPS 180-4 (4.12, 4.13) on every word of a register.
LORIMAND_TARGET_SHA512_VECTOR inline __m256i Sha512SmallSigma0(__m256i x) {
  // AVX2 has no 64-bit rotate instruction, so a rotation is built from two shifts whose counts add
  // up to 64. The last term of sigma0 is a plain shift by 7, not a rotation.
  const __m256i r1 = _mm256_xor_si256(_mm256_srli_epi64(x, 1), _mm256_slli_epi64(x, 63));
  // A rotation by a whole byte is one byte shuffle.
  const __m256i r8 = _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1,
                                                             2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8));
  return _mm256_xor_si256(_mm256_xor_si256(r1, r8), _mm256_srli_epi64(x, 7));
}

LORIMAND_TARGET_SHA512_VECTOR inline __m256i Sha512SmallSigma1(__m256i x) {
  // The pairs 19 and 45, and 61 and 3, each add up to 64; the shift by 6 is again a plain one.
  const __m256i r19 = _mm256_xor_si256(_mm256_srli_epi64(x, 19), _mm256_slli_epi64(x, 45));
  const __m256i r61 = _mm256_xor_si256(_mm256_srli_epi64(x, 61), _mm256_slli_epi64(x, 3));
  return _mm256_xor_si256(_mm256_xor_si256(r19, r61), _mm256_srli_epi64(x, 6));
}

// Words 2 j .. 2 j + 1 of both blocks, big-endian, from the 16 bytes at each.
LORIMAND_TARGET_SHA512_VECTOR inline __m256i Sha512LoadPair(const uint8_t* First, const uint8_t* Second) {
  // The byte shuffle works within each 128-bit half, so the same eight-byte reversal pattern is
  // given four times.
  const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,
                                        15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i v = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(First))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(Second)), 1);
  return _mm256_shuffle_epi8(v, swap);
}

// Round constants K[t], K[t + 1] for both halves.
LORIMAND_TARGET_SHA512_VECTOR inline __m256i Sha512Constants(const uint64_t* k) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(k)));
}

// Handles blocks in pairs, the first with its rounds interleaved with the schedule for both, the
// second from stored words. wk needs 160 entries, 80 schedule words for each of two blocks, laid
// out as five passes of 32.
LORIMAND_TARGET_SHA512_VECTOR void Sha512BlocksVector(uint64_t* digest, const uint8_t* Data, size_t Blocks) {
  // wk[4 i .. 4 i + 3]: words 2 i and 2 i + 1 plus their round constants, of the first
  // block, then of the second. Unaligned stores only: mingw-w64 keeps the stack to 16
  // bytes.
  uint64_t wk[160];
  uint64_t a = digest[0], b = digest[1], c = digest[2], d = digest[3];
  uint64_t e = digest[4], f = digest[5], g = digest[6], h = digest[7];
  // Maj(a, b, c) = b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b of the round before.
  uint64_t bc = 0;
// The index skips the other block's words: round 5 of a pass reads w[4 * 2 + 1] = w[9], the second
// word of pair 2. bc works as a carry between rounds, so each run of rounds must be started with
// the right b ^ c.
#define LORIMAND_SHA512_ROUND(a, b, c, d, e, f, g, h, j)                                                    \
  {                                                                                                          \
    h += w[4 * ((j) >> 1) + ((j) & 1)] + (RotateRight64(e, 14) ^ RotateRight64(e, 18) ^ RotateRight64(e, 41)) + \
         (g ^ (e & (f ^ g)));                                                                                \
    d += h;                                                                                                  \
    const uint64_t ab = a ^ b;                                                                               \
    h += (RotateRight64(a, 28) ^ RotateRight64(a, 34) ^ RotateRight64(a, 39)) + (b ^ (ab & bc));             \
    bc = ab;                                                                                                 \
  }
  // Words t .. t + 1 (t = 2 j of the pass) become words t + 16 .. t + 17:
  // w[t + 16] = sigma1(w[t + 14]) + w[t + 9] + sigma0(w[t + 1]) + w[t].
#define LORIMAND_SHA512_SCHEDULE(j)                                                                          \
  {                                                                                                          \
    __m256i& v = x[j];                                                                                       \
    const __m256i w1 = _mm256_alignr_epi8(x[((j) + 1) & 7], v, 8);                                           \
    const __m256i w9 = _mm256_alignr_epi8(x[((j) + 5) & 7], x[((j) + 4) & 7], 8);                            \
    v = _mm256_add_epi64(_mm256_add_epi64(v, Sha512SmallSigma0(w1)),                                         \
                         _mm256_add_epi64(w9, Sha512SmallSigma1(x[((j) + 7) & 7])));                         \
    const __m256i kk = Sha512Constants(k + 16 + 2 * (j));                                                    \
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(wk + 32 * (pass + 1) + 4 * (j)), _mm256_add_epi64(v, kk)); \
  }
// Used where the words for the following pass are already stored or not needed.
#define LORIMAND_SHA512_NONE(j)
// Each schedule step comes after the two rounds of its pair, and the steps must run in ascending
// order: step 0 needs x[7] before its update, while step 3 needs x[0] already advanced, since
// words 15 and 16 come from x[7] and x[0].
#define LORIMAND_SHA512_PASS(NEXT)                                                                               \
  LORIMAND_SHA512_ROUND(a, b, c, d, e, f, g, h, 0) LORIMAND_SHA512_ROUND(h, a, b, c, d, e, f, g, 1) NEXT(0)     \
  LORIMAND_SHA512_ROUND(g, h, a, b, c, d, e, f, 2) LORIMAND_SHA512_ROUND(f, g, h, a, b, c, d, e, 3) NEXT(1)     \
  LORIMAND_SHA512_ROUND(e, f, g, h, a, b, c, d, 4) LORIMAND_SHA512_ROUND(d, e, f, g, h, a, b, c, 5) NEXT(2)     \
  LORIMAND_SHA512_ROUND(c, d, e, f, g, h, a, b, 6) LORIMAND_SHA512_ROUND(b, c, d, e, f, g, h, a, 7) NEXT(3)     \
  LORIMAND_SHA512_ROUND(a, b, c, d, e, f, g, h, 8) LORIMAND_SHA512_ROUND(h, a, b, c, d, e, f, g, 9) NEXT(4)     \
  LORIMAND_SHA512_ROUND(g, h, a, b, c, d, e, f, 10) LORIMAND_SHA512_ROUND(f, g, h, a, b, c, d, e, 11) NEXT(5)   \
  LORIMAND_SHA512_ROUND(e, f, g, h, a, b, c, d, 12) LORIMAND_SHA512_ROUND(d, e, f, g, h, a, b, c, 13) NEXT(6)   \
  LORIMAND_SHA512_ROUND(c, d, e, f, g, h, a, b, 14) LORIMAND_SHA512_ROUND(b, c, d, e, f, g, h, a, 15) NEXT(7)
// Adds the block's result to the digest and reloads the variables with the sums, so the next block
// starts from registers without reading the digest again.
#define LORIMAND_SHA512_ADD_DIGEST()                                                                         \
  a = digest[0] += a, b = digest[1] += b, c = digest[2] += c, d = digest[3] += d;                            \
  e = digest[4] += e, f = digest[5] += f, g = digest[6] += g, h = digest[7] += h;
  // Five blocks run as two pairs and a single one, which leaves the loop through the break in the
  // middle.
  for (; Blocks > 0; Blocks -= Blocks > 1 ? 2 : 1, Data += 256) {
    // For a single last block the second pointer repeats the first, so the loads stay inside the
    // input; the upper halves are computed and not used.
    const uint8_t* second = Blocks > 1 ? Data + 128 : Data;
    __m256i x[8];
    const uint64_t* k = tables::kSHA512K;
    // The first sixteen words are stored with their constants before the rounds start, as the
    // first pass reads them at once.
    for (int i = 0; i < 8; ++i) {
      x[i] = Sha512LoadPair(Data + 16 * i, second + 16 * i);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wk + 4 * i), _mm256_add_epi64(x[i], Sha512Constants(k + 2 * i)));
    }
    // There is no earlier round in this block to supply b ^ c, so it is computed once here.
    bc = b ^ c;
    const uint64_t* w = wk;
    // The schedule macro uses pass to write 32 entries ahead of the rounds. The four passes fill
    // wk completely, and the fifth pass below needs no schedule step.
    for (int pass = 0; pass < 4; ++pass, k += 16, w += 32) {
      LORIMAND_SHA512_PASS(LORIMAND_SHA512_SCHEDULE)
    }
    LORIMAND_SHA512_PASS(LORIMAND_SHA512_NONE)
    LORIMAND_SHA512_ADD_DIGEST()
    if (Blocks == 1) break;
    // The digest addition has changed b and c, so the value carried from the last round no longer
    // holds.
    bc = b ^ c;
    // The second block's words are the upper two of each group of four, so its passes start at wk
    // + 2, 34, 66, 98 and 130. It has to wait for the first block, whose result it chains from.
    for (w = wk + 2; w < wk + 160; w += 32) {
      LORIMAND_SHA512_PASS(LORIMAND_SHA512_NONE)
    }
    LORIMAND_SHA512_ADD_DIGEST()
  }
#undef LORIMAND_SHA512_ADD_DIGEST
#undef LORIMAND_SHA512_PASS
#undef LORIMAND_SHA512_NONE
#undef LORIMAND_SHA512_SCHEDULE
#undef LORIMAND_SHA512_ROUND
  // Subtracting the public constants from wk gives back the message words, so it is wiped before
  // the stack space is reused.
  SecureZero(wk, sizeof wk);
}
#undef LORIMAND_TARGET_SHA512_VECTOR
#endif

}  // namespace

// Lists the paths this build and processor can run, slowest to start with. The vector path is
// compiled for AVX2 and BMI2 together, so it needs both.
std::vector<TScSha512Path> THash_SHA2_512::AvailablePaths() {
  std::vector<TScSha512Path> paths = {TScSha512Path::Portable};
#if defined(LORIMAND_SHA512_X64)
  const TScCpuFeatures& f = CpuFeatures();
  if (f.BMI2) paths.push_back(TScSha512Path::Bmi2);
  if (f.BMI2 && f.AVX2) paths.push_back(TScSha512Path::Vector);
#endif
  return paths;
}

TScSha512Path THash_SHA2_512::DefaultPath() {
#if defined(LORIMAND_SHA512_X64)
  // BMI2 is asked about first because the vector path depends on it too; a processor with AVX2
  // alone gets the portable path.
  if (UseBmi2()) return UseAvx2() ? TScSha512Path::Vector : TScSha512Path::Bmi2;
#endif
  return TScSha512Path::Portable;
}

// Path is stored unchecked and should be one that AvailablePaths lists, as another could execute
// instructions the processor lacks. Changing it in the middle of a message is possible, since all
// paths keep FDigest in the same form.
void THash_SHA2_512::SetPath(TScSha512Path Path) {
  FPath = Path;
  FPathSet = true;
}

void THash_SHA2_512::ProcessBlocks(const uint8_t* Data, size_t Blocks) {
#if defined(LORIMAND_SHA512_X64)
  // An explicit choice wins over the default, which is looked up again at each call.
  const TScSha512Path path = FPathSet ? FPath : DefaultPath();
  if (path == TScSha512Path::Vector) return Sha512BlocksVector(FDigest, Data, Blocks);
#endif
  for (; Blocks > 0; --Blocks, Data += 128) {
#if defined(LORIMAND_SHA512_X64)
    if (path == TScSha512Path::Bmi2) {
      Sha512CompressBmi2(FDigest, Data);
      continue;
    }
#endif
    Sha512CompressPlain(FDigest, Data);
  }
}

// The scheme of THash_MD4::Pad with a 128-byte block and a 16-byte length, so the limit is 112:
// with 111 bytes buffered one block is enough, with 112 a second one is needed.
std::vector<uint8_t> THash_SHA2_512::HashFinal() {
  size_t n = static_cast<size_t>(FCount % 128);
  FBuffer[n++] = 0x80;
  if (n > 112) {
    std::memset(FBuffer + n, 0, 128 - n);
    ProcessBlocks(FBuffer, 1);
    n = 0;
  }
  std::memset(FBuffer + n, 0, 112 - n);
  // The bit length is eight times FCount and may need 67 bits. Its top three bits, which the shift
  // by 3 pushes out of the lower word, go into the upper one.
  PutUInt64BE(FCount >> 61, FBuffer + 112);
  PutUInt64BE(FCount << 3, FBuffer + 120);
  ProcessBlocks(FBuffer, 1);
  uint8_t words[64];
  for (int i = 0; i < 8; ++i) PutUInt64BE(FDigest[i], words + 8 * i);
  // Shorter variants return the leading bytes; SHA-384 keeps 48 of the 64.
  return std::vector<uint8_t>(words, words + GetHashSize());
}

// ---------------------------------------------------------------- BLAKE2b

THashClass THash_Blake2b::Class() { return MakeClass<THash_Blake2b>("THash_Blake2b", HashSize()); }

THash_Blake2b::~THash_Blake2b() {
  SecureZero(FBuffer, sizeof FBuffer);
  SecureZero(FChain, sizeof FChain);
}

// The length is mixed into the starting value, so setting it restarts the hash and discards input
// absorbed so far. An invalid length throws before anything changes.
void THash_Blake2b::SetOutputLength(int32_t Length) {
  if (Length < 1 || Length > 64) throw ELorimandError("Invalid input arguments");
  FOutputLength = Length;
  Initialize();
}

void THash_Blake2b::Initialize() {
  FCount = 0;
  FBuffered = 0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  // The xor that follows puts the parameters into word 0; for a 32-byte digest it is 0x01010020.
  // Digests of different lengths therefore differ entirely instead of one being a prefix of the
  // other.
  std::memcpy(FChain, tables::kSHA512H, sizeof FChain);  // the BLAKE2b initial words are SHA-512's
  // Parameter block word 0: digest length, key length 0, fan-out 1, depth 1.
  FChain[0] ^= 0x01010000ull ^ static_cast<uint64_t>(FOutputLength);
}

// Reads the byte count from FCount, so callers must have added this block's bytes before the call.
// The zeros that fill up a last block are not counted.
void THash_Blake2b::Compress(const uint8_t* Block, bool Last) {
  static constexpr uint8_t sigma[12][16] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
      {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
      {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
      {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
      {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3}};
  // The sixteen working words are the chaining value followed by the initial words.
  uint64_t m[16], v[16];
  for (int i = 0; i < 16; ++i) m[i] = GetUInt64LE(Block + 8 * i);
  for (int i = 0; i < 8; ++i) {
    v[i] = FChain[i];
    v[i + 8] = tables::kSHA512H[i];
  }
  v[12] ^= FCount;  // the upper half of the counter stays 0
  // Inverting this word marks the final block, so a block that ends a message compresses
  // differently from the same block in the middle.
  if (Last) v[14] = ~v[14];
  // Mixes four state words with two message words; the additions wrap modulo 2^64. Each statement
  // uses the result of the one before, so their order is fixed.
  auto G = [&v](int a, int b, int c, int d, uint64_t x, uint64_t y) {
    v[a] = v[a] + v[b] + x;
    v[d] = RotateRight64(v[d] ^ v[a], 32);
    v[c] = v[c] + v[d];
    v[b] = RotateRight64(v[b] ^ v[c], 24);
    v[a] = v[a] + v[b] + y;
    v[d] = RotateRight64(v[d] ^ v[a], 16);
    v[c] = v[c] + v[d];
    v[b] = RotateRight64(v[b] ^ v[c], 63);
  };
  // The twelve rounds use ten different message orders; the last two rows of sigma repeat the
  // first two, so r can index the table without a modulo.
  for (int r = 0; r < 12; ++r) {
    const uint8_t* s = sigma[r];
    // The first four calls work on the columns of the 4 by 4 state and the next four on its
    // diagonals. Within each set of four, no word is used twice.
    G(0, 4, 8, 12, m[s[0]], m[s[1]]);
    G(1, 5, 9, 13, m[s[2]], m[s[3]]);
    G(2, 6, 10, 14, m[s[4]], m[s[5]]);
    G(3, 7, 11, 15, m[s[6]], m[s[7]]);
    G(0, 5, 10, 15, m[s[8]], m[s[9]]);
    G(1, 6, 11, 12, m[s[10]], m[s[11]]);
    G(2, 7, 8, 13, m[s[12]], m[s[13]]);
    G(3, 4, 9, 14, m[s[14]], m[s[15]]);
  }
  for (int i = 0; i < 8; ++i) FChain[i] ^= v[i] ^ v[i + 8];
}

void THash_Blake2b::HashCore(const uint8_t* Data, int32_t Offset, int32_t Count) {
  if (Data == nullptr || Count <= 0) return;
  const uint8_t* p = Data + Offset;
  size_t n = static_cast<size_t>(Count);
  // A full block is compressed only once more input follows it.
  while (n > 0) {
    // n > 0 shows that the held block is not the last one, so it can be compressed without the
    // final flag. FCount already includes its bytes and not yet the new ones.
    if (FBuffered == 128) {
      Compress(FBuffer, false);
      FBuffered = 0;
    }
    if (FBuffered == 0) {
      // The comparison is strict so that 1 to 128 bytes always remain for the buffer: 256 bytes
      // given to an empty hash compress one block and keep 128 for HashFinal or further input.
      while (n > 128) {
        FCount += 128;
        Compress(p, false);
        p += 128;
        n -= 128;
      }
    }
    // Fills the buffer up to its end or to the end of the input, whichever comes first.
    const size_t take = n < static_cast<size_t>(128 - FBuffered) ? n : static_cast<size_t>(128 - FBuffered);
    std::memcpy(FBuffer + FBuffered, p, take);
    FBuffered += static_cast<int32_t>(take);
    FCount += take;
    p += take;
    n -= take;
  }
}

std::vector<uint8_t> THash_Blake2b::HashFinal() {
  // Clears what older input left behind the buffered bytes. A full buffer needs no filling, and an
  // empty message compresses one block of zeros with a count of 0.
  std::memset(FBuffer + FBuffered, 0, static_cast<size_t>(128 - FBuffered));
  Compress(FBuffer, true);
  uint8_t out[64];
  for (int i = 0; i < 8; ++i) PutUInt64LE(FChain[i], out + 8 * i);
  // The cut to FOutputLength matches the length mixed in by Initialize.
  return std::vector<uint8_t>(out, out + FOutputLength);
}

}  // namespace lorimand

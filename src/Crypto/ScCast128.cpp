#include "Crypto/ScCast128.h"

#include <cstring>

#include "Crypto/ScSecureZero.h"

namespace lorimand {

namespace {

#include "Crypto/ScCast128SBoxes.inc"

const uint32_t* const S1 = kCast128S[0];
const uint32_t* const S2 = kCast128S[1];
const uint32_t* const S3 = kCast128S[2];
const uint32_t* const S4 = kCast128S[3];
const uint32_t* const S5 = kCast128S[4];
const uint32_t* const S6 = kCast128S[5];
const uint32_t* const S7 = kCast128S[6];
const uint32_t* const S8 = kCast128S[7];

inline uint32_t Rotl(uint32_t v, uint32_t n) { return n == 0 ? v : (v << n) | (v >> (32 - n)); }

inline uint32_t GetBE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void PutBE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// RFC 2144 2.2: the three round functions; Ia is the most significant byte of I.
inline uint32_t F(int type, uint32_t d, uint32_t km, uint32_t kr) {
  uint32_t i;
  switch (type) {
    case 1: i = Rotl(km + d, kr); break;
    case 2: i = Rotl(km ^ d, kr); break;
    default: i = Rotl(km - d, kr); break;
  }
  const uint32_t a = S1[i >> 24], b = S2[(i >> 16) & 0xFF], c = S3[(i >> 8) & 0xFF], e = S4[i & 0xFF];
  switch (type) {
    case 1: return ((a ^ b) - c) + e;
    case 2: return ((a - b) + c) ^ e;
    default: return ((a + b) ^ c) - e;
  }
}

// Rounds 1, 4, 7, 10, 13, 16 use f1; 2, 5, 8, 11, 14 f2; 3, 6, 9, 12, 15 f3.
inline int RoundType(int round0) { return round0 % 3 + 1; }

// RFC 2144 2.4: the key schedule over the 16 key bytes x0..xF, producing K1..K32
// (x and z are the schedule's two 128-bit working values as four big-endian words).
void Cast128Schedule(const uint8_t key[16], uint32_t K[32]) {
  uint32_t x[4], z[4];
  for (int i = 0; i < 4; ++i) x[i] = GetBE(key + 4 * i);
  // Byte n (0..15) of a 128-bit value held as four big-endian words.
  auto xb = [&x](int n) { return (x[n >> 2] >> (24 - 8 * (n & 3))) & 0xFF; };
  auto zb = [&z](int n) { return (z[n >> 2] >> (24 - 8 * (n & 3))) & 0xFF; };
  // The schedule alternates two steps, each done twice per half: z from x, then x from z.
  auto zFromX = [&] {
    z[0] = x[0] ^ S5[xb(0xD)] ^ S6[xb(0xF)] ^ S7[xb(0xC)] ^ S8[xb(0xE)] ^ S7[xb(0x8)];
    z[1] = x[2] ^ S5[zb(0x0)] ^ S6[zb(0x2)] ^ S7[zb(0x1)] ^ S8[zb(0x3)] ^ S8[xb(0xA)];
    z[2] = x[3] ^ S5[zb(0x7)] ^ S6[zb(0x6)] ^ S7[zb(0x5)] ^ S8[zb(0x4)] ^ S5[xb(0x9)];
    z[3] = x[1] ^ S5[zb(0xA)] ^ S6[zb(0x9)] ^ S7[zb(0xB)] ^ S8[zb(0x8)] ^ S6[xb(0xB)];
  };
  auto xFromZ = [&] {
    x[0] = z[2] ^ S5[zb(0x5)] ^ S6[zb(0x7)] ^ S7[zb(0x4)] ^ S8[zb(0x6)] ^ S7[zb(0x0)];
    x[1] = z[0] ^ S5[xb(0x0)] ^ S6[xb(0x2)] ^ S7[xb(0x1)] ^ S8[xb(0x3)] ^ S8[zb(0x2)];
    x[2] = z[1] ^ S5[xb(0x7)] ^ S6[xb(0x6)] ^ S7[xb(0x5)] ^ S8[xb(0x4)] ^ S5[zb(0x1)];
    x[3] = z[3] ^ S5[xb(0xA)] ^ S6[xb(0x9)] ^ S7[xb(0xB)] ^ S8[xb(0x8)] ^ S6[zb(0x3)];
  };
  for (int half = 0; half < 2; ++half) {
    uint32_t* k = K + 16 * half;
    zFromX();
    k[0] = S5[zb(0x8)] ^ S6[zb(0x9)] ^ S7[zb(0x7)] ^ S8[zb(0x6)] ^ S5[zb(0x2)];
    k[1] = S5[zb(0xA)] ^ S6[zb(0xB)] ^ S7[zb(0x5)] ^ S8[zb(0x4)] ^ S6[zb(0x6)];
    k[2] = S5[zb(0xC)] ^ S6[zb(0xD)] ^ S7[zb(0x3)] ^ S8[zb(0x2)] ^ S7[zb(0x9)];
    k[3] = S5[zb(0xE)] ^ S6[zb(0xF)] ^ S7[zb(0x1)] ^ S8[zb(0x0)] ^ S8[zb(0xC)];
    xFromZ();
    k[4] = S5[xb(0x3)] ^ S6[xb(0x2)] ^ S7[xb(0xC)] ^ S8[xb(0xD)] ^ S5[xb(0x8)];
    k[5] = S5[xb(0x1)] ^ S6[xb(0x0)] ^ S7[xb(0xE)] ^ S8[xb(0xF)] ^ S6[xb(0xD)];
    k[6] = S5[xb(0x7)] ^ S6[xb(0x6)] ^ S7[xb(0x8)] ^ S8[xb(0x9)] ^ S7[xb(0x3)];
    k[7] = S5[xb(0x5)] ^ S6[xb(0x4)] ^ S7[xb(0xA)] ^ S8[xb(0xB)] ^ S8[xb(0x7)];
    zFromX();
    k[8] = S5[zb(0x3)] ^ S6[zb(0x2)] ^ S7[zb(0xC)] ^ S8[zb(0xD)] ^ S5[zb(0x9)];
    k[9] = S5[zb(0x1)] ^ S6[zb(0x0)] ^ S7[zb(0xE)] ^ S8[zb(0xF)] ^ S6[zb(0xC)];
    k[10] = S5[zb(0x7)] ^ S6[zb(0x6)] ^ S7[zb(0x8)] ^ S8[zb(0x9)] ^ S7[zb(0x2)];
    k[11] = S5[zb(0x5)] ^ S6[zb(0x4)] ^ S7[zb(0xA)] ^ S8[zb(0xB)] ^ S8[zb(0x6)];
    xFromZ();
    k[12] = S5[xb(0x8)] ^ S6[xb(0x9)] ^ S7[xb(0x7)] ^ S8[xb(0x6)] ^ S5[xb(0x3)];
    k[13] = S5[xb(0xA)] ^ S6[xb(0xB)] ^ S7[xb(0x5)] ^ S8[xb(0x4)] ^ S6[xb(0x7)];
    k[14] = S5[xb(0xC)] ^ S6[xb(0xD)] ^ S7[xb(0x3)] ^ S8[xb(0x2)] ^ S7[xb(0x8)];
    k[15] = S5[xb(0xE)] ^ S6[xb(0xF)] ^ S7[xb(0x1)] ^ S8[xb(0x0)] ^ S8[xb(0xD)];
  }
  SecureZero(x, sizeof x);
  SecureZero(z, sizeof z);
}

}  // namespace

TCipher_Cast128::TCipher_Cast128() : TSymmetricAlgorithm(8, 128, {128, 40, 8}) {}

void TCipher_Cast128::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  // RFC 2144 2.5: keys shorter than 128 bits are padded with zero bytes on the right;
  // up to 80 bits the cipher runs 12 rounds.
  uint8_t padded[16] = {};
  std::memcpy(padded, Key, static_cast<size_t>(KeyLength));
  FRounds = KeyLength <= 10 ? 12 : 16;
  uint32_t k[32];
  Cast128Schedule(padded, k);
  for (int i = 16; i < 32; ++i) k[i] &= 0x1F;  // only the low five bits rotate
  std::memcpy(FKeySchedule.data(), k, sizeof k);
  SecureZero(k, sizeof k);
  SecureZero(padded, sizeof padded);
  FinishKeySetup(IV);
}

void TCipher_Cast128::EncryptBlock(uint8_t* Block, int32_t) {
  const uint32_t* km = FKeySchedule.data();
  const uint32_t* kr = km + 16;
  uint32_t l = GetBE(Block), r = GetBE(Block + 4);
  for (int i = 0; i < FRounds; ++i) {
    const uint32_t t = l ^ F(RoundType(i), r, km[i], kr[i]);
    l = r;
    r = t;
  }
  // The halves leave swapped: the ciphertext is R||L.
  PutBE(Block, r);
  PutBE(Block + 4, l);
}

void TCipher_Cast128::DecryptBlock(uint8_t* Block, int32_t) {
  const uint32_t* km = FKeySchedule.data();
  const uint32_t* kr = km + 16;
  uint32_t l = GetBE(Block), r = GetBE(Block + 4);
  for (int i = FRounds - 1; i >= 0; --i) {
    const uint32_t t = l ^ F(RoundType(i), r, km[i], kr[i]);
    l = r;
    r = t;
  }
  PutBE(Block, r);
  PutBE(Block + 4, l);
}

}  // namespace lorimand

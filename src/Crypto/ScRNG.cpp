/*
 * Produces random bytes in two stages: a simple generator fills the buffer, then a Blowfish cipher
 * keyed per object encrypts it in place. The public calls take the lock and hand over to the
 * virtual DoSeed and DoRandom, which the LFSR class replaces while sharing the cipher and the byte
 * count. The cipher has to exist before any seeding, because seeding whitens its result too.
 */
#include "Crypto/ScRNG.h"

#include <cstring>

#include "Crypto/ScByteRoutines.h"
#include "Crypto/ScCipher.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

namespace {
constexpr uint32_t kDefaultSeed = 0x5D3A91C7u;
// Feedback table rows: register size in bits and feedback constant; the 128-bit row is used.
struct TFeedbackRow {
  uint16_t Bits;
  uint8_t Feedback;
};
constexpr TFeedbackRow kFeedback128 = {128, 0xE1};
}  // namespace

TScRandom::TScRandom() { Construct(); }
// Leaves the object without cipher or seed. The derived constructor calls Construct itself, since
// virtual calls made from this constructor would reach the base versions.
TScRandom::TScRandom(TLateInit) {}

void TScRandom::Construct() {
  FCipher = std::make_unique<TCipher_Blowfish>();
  FCipher->GenerateKey();  // 56 bytes, the class maximum
  FCipher->GenerateIV();
  // Set before InitGenerator, because the LFSR's version already seeds itself from this value.
  FDefaultSeed = kDefaultSeed;
  InitGenerator();
  Seed(nullptr, 0, -1);
}

TScRandom::~TScRandom() { SecureZero(&FSeed, sizeof FSeed); }

void TScRandom::InitGenerator() { FSizeBits = 32; }

void TScRandom::Whiten(uint8_t* Data, int32_t Count) { FCipher->EncryptInPlaceAndReset(Data, Count); }

void TScRandom::Seed(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  std::lock_guard<std::mutex> guard(FLock);
  // The count is passed on even without a buffer, as its sign tells DoSeed what to use. A null
  // buffer with a positive count ends in the default state.
  DoSeed(Buffer != nullptr && Count > 0 ? Buffer + Offset : nullptr, Count);
}

void TScRandom::Seed(std::span<const uint8_t> Bytes) {
  if (Bytes.size() > static_cast<size_t>(INT32_MAX)) Bytes = Bytes.first(static_cast<size_t>(INT32_MAX));
  Seed(Bytes.data(), 0, static_cast<int32_t>(Bytes.size()));
}

void TScRandom::DoSeed(const uint8_t* Buffer, int32_t Count) {
  uint32_t seed = 0;
  if (Count > 0 && Buffer != nullptr) {
    // Adds the bytes as little-endian 32-bit words modulo 2^32: 01 02 03 04 05 gives 0x04030201 +
    // 0x05 = 0x04030206.
    for (int32_t i = 0; i < Count; ++i) seed += static_cast<uint32_t>(Buffer[i]) << (8 * (i % 4));
  } else if (Count < 0) {
    GetOSRandomBytes(&seed, sizeof seed);
  } else {
    seed = FDefaultSeed;
  }
  uint8_t bytes[4];
  PutUInt32LE(seed, bytes);
  Whiten(bytes, 4);
  FSeed = GetUInt32LE(bytes);
  SecureZero(bytes, sizeof bytes);
  SecureZero(&seed, sizeof seed);
}

void TScRandom::Random(uint8_t* Buffer, int32_t Count) {
  if (Count < 1 || Buffer == nullptr) return;
  std::lock_guard<std::mutex> guard(FLock);
  DoRandom(Buffer, Count);
  FTotal += Count;
}

void TScRandom::DoRandom(uint8_t* Buffer, int32_t Count) {
  std::memset(Buffer, 0, static_cast<size_t>(Count));
  FSeed = ScrambleBytes(FSeed, Buffer, static_cast<size_t>(Count));
  Whiten(Buffer, Count);
}

std::vector<uint8_t> TScRandom::RandomBytes(size_t Count) {
  std::vector<uint8_t> out(Count);
  size_t done = 0;
  while (done < Count) {
    // Random counts in int32_t, so a large request goes in pieces of at most 2^30 bytes. Each
    // piece takes the lock anew, and other threads may draw in between.
    const size_t take = Count - done < (1u << 30) ? Count - done : (1u << 30);
    Random(out.data() + done, static_cast<int32_t>(take));
    done += take;
  }
  return out;
}

int64_t TScRandom::GetTotal() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FTotal;
}

// ---------------------------------------------------------------- LFSR

TScRandomLFSR::TScRandomLFSR() : TScRandom(TLateInit{}) { Construct(); }

TScRandomLFSR::~TScRandomLFSR() {
  SecureZero(FRegister, sizeof FRegister);
  FIndex = 0;
}

void TScRandomLFSR::InitGenerator() {
  if (FSizeBits == kFeedback128.Bits) return;
  FSizeBits = kFeedback128.Bits;
  // The feedback byte with its bits reversed; entry j is the carry-less product j * F.
  uint8_t f = 0;
  // 0xE1 is 11100001 in binary, so f becomes 10000111, which is 0x87.
  for (int b = 0; b < 8; ++b)
    if (kFeedback128.Feedback & (1 << b)) f |= static_cast<uint8_t>(0x80 >> b);
  // Entry 3 is 0x0087 ^ 0x010E = 0x0189. A product has at most 15 bits, so uint16_t holds it.
  for (int j = 0; j < 256; ++j) {
    uint16_t product = 0;
    for (int b = 7; b >= 0; --b) {
      product = static_cast<uint16_t>(product << 1);
      if (j & (1 << b)) product ^= f;
    }
    FStepTable[j] = product;
  }
  DoSeed(nullptr, 0);
}

void TScRandomLFSR::DoSeed(const uint8_t* Buffer, int32_t Count) {
  FIndex = 0;
  const int positions = FSizeBits / 8;
  if (Count > 0 && Buffer != nullptr) {
    std::memset(FRegister, 0, sizeof FRegister);
    // With 128 bits there are 16 positions, so byte 16 of the buffer is added onto byte 0, modulo
    // 256.
    for (int32_t i = 0; i < Count; ++i)
      FRegister[i % positions] = static_cast<uint8_t>(FRegister[i % positions] + Buffer[i]);
  } else if (Count < 0) {
    GetOSRandomBytes(FRegister, sizeof FRegister);
  } else {
    std::memset(FRegister, 0, sizeof FRegister);
  }
  ScrambleBytes(FDefaultSeed, FRegister, sizeof FRegister);
  Whiten(FRegister, sizeof FRegister);
}

void TScRandomLFSR::DoRandom(uint8_t* Buffer, int32_t Count) {
  // Filled from the last byte towards the first, one register step per byte.
  for (int32_t k = Count - 1; k >= 0; --k) {
    const uint8_t o = FRegister[FIndex];
    Buffer[k] = o;
    // The low byte of the product replaces the byte just given out and the high byte is XORed into
    // the position before it: for o = 3 that is 0x89 here and 0x01 there.
    const uint16_t t = FStepTable[o];
    FRegister[FIndex] = static_cast<uint8_t>(t);
    // Adding 15 instead of subtracting 1 keeps the index from going negative: position 0 is
    // preceded by 15.
    const int prev = (FIndex + 15) % 16;
    FRegister[prev] = static_cast<uint8_t>(FRegister[prev] ^ (t >> 8));
    FIndex = (FIndex + 1) % 16;
  }
  Whiten(Buffer, Count);
}

IScRandom& RandomGenerator() {
  // Created on first use (thread-safe); deliberately never destroyed, so no static
  // destructor can race a thread that still draws random bytes at exit.
  static TScRandomLFSR* instance = new TScRandomLFSR();
  return *instance;
}

}  // namespace lorimand

/*
 * Implements several symmetric ciphers in software on top of TSymmetricAlgorithm: AES with GCM,
 * DES and triple DES, Blowfish, RC2, RC4 and ChaCha20-Poly1305. ExpandKey checks the key length
 * and derives the working state, which the block methods then apply in place to the caller's
 * buffer. For AES and ChaCha20, TransformBlocks handles runs of blocks and returns how many it
 * did, 0 meaning that Data was left alone. Authenticated messages go through AuthStart, then the
 * data, then AuthFinish, which leaves the tag in FTag; FIV carries the counter through all of it.
 * A key must be set before an IV in GCM, because the IV may have to be hashed under a subkey
 * derived from that key.
 */
#include "Crypto/ScCipher.h"

#include <cstring>

#include "Crypto/ScCpuFeatures.h"
#include "Crypto/ScCryptoTables.h"
#include "Crypto/ScError.h"
#include "Crypto/ScHardwareChaCha.h"
#include "Crypto/ScHardwareCrypto.h"
#include "Crypto/ScSecureZero.h"

namespace lorimand {

// ====================================================================== AES

namespace {

// S-box, inverse S-box and round tables, computed from field arithmetic instead of being stored as
// constants. A Te entry combines SubBytes and MixColumns for one byte, so a full round becomes
// four lookups and XORs per column; Td does the same for the inverse round.
struct TAesTables {
  uint8_t S[256];
  uint8_t InvS[256];
  uint32_t Te[4][256];
  uint32_t Td[4][256];
  TAesTables() {
    // GF(2^8) with the polynomial x^8 + x^4 + x^3 + x + 1; 3 generates the multiplicative group.
    uint8_t exp[256], log[256] = {};
    // Walks through the powers of 3: x ^ (x << 1) multiplies by 3, and 0x1B reduces the result
    // when the top bit was set. The sequence starts 1, 3, 5, 15, and 255 steps visit every nonzero
    // byte once, so log is filled for all of them.
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {
      exp[i] = x;
      log[x] = static_cast<uint8_t>(i);
      x = static_cast<uint8_t>(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
    }
    exp[255] = exp[0];
    for (int i = 0; i < 256; ++i) {
      // The inverse of 3^n is 3^(255 - n). The modulo matters for i = 1, where log is 0 and the
      // index would otherwise be 255. Zero has no inverse and maps to itself.
      const uint8_t inv = i == 0 ? 0 : exp[(255 - log[i]) % 255];
      uint8_t s = inv;
      // Affine step of the S-box: the inverse is XORed with its own rotations by 1 to 4 bits, the
      // cast dropping what leaves the byte. For i = 1 this gives 01 ^ 02 ^ 04 ^ 08 ^ 10 = 1F hex,
      // and the constant below turns it into 7C.
      for (int r = 1; r <= 4; ++r) s ^= static_cast<uint8_t>((inv << r) | (inv >> (8 - r)));
      s ^= 0x63;
      S[i] = s;
      InvS[s] = static_cast<uint8_t>(i);
    }
    // Multiplies by adding logarithms. Zero has no logarithm and needs its own case; the sum can
    // reach 508, hence the modulo.
    auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
      if (a == 0 || b == 0) return 0;
      return exp[(log[a] + log[b]) % 255];
    };
    for (int i = 0; i < 256; ++i) {
      const uint8_t s = S[i];
      // One MixColumns column (2s, s, s, 3s) with the first byte on top. For i = 0, s is 0x63 and
      // the word is 0xC66363A5.
      const uint32_t te = (static_cast<uint32_t>(mul(s, 2)) << 24) | (static_cast<uint32_t>(s) << 16) |
                          (static_cast<uint32_t>(s) << 8) | mul(s, 3);
      const uint8_t is = InvS[i];
      // The index goes through InvS first, so a Td lookup undoes SubBytes and applies
      // InvMixColumns in one step. MakeDecryptionKeys has to cancel that first half.
      const uint32_t td = (static_cast<uint32_t>(mul(is, 14)) << 24) | (static_cast<uint32_t>(mul(is, 9)) << 16) |
                          (static_cast<uint32_t>(mul(is, 13)) << 8) | mul(is, 11);
      for (int k = 0; k < 4; ++k) {
        // Table k serves the byte in row k of a column. It is table 0 rotated by k bytes, because
        // the MixColumns matrix is circulant.
        Te[k][i] = RotateRight32(te, 8 * k);
        Td[k][i] = RotateRight32(td, 8 * k);
      }
    }
  }
};

// The tables are built on the first call, and C++ guarantees that concurrent first calls construct
// them once. The cipher's constructor calls this so that the cost does not fall on the first
// block.
const TAesTables& Aes() {
  static const TAesTables tables;
  return tables;
}

inline uint32_t AesSubWord(const TAesTables& t, uint32_t w) {
  return (static_cast<uint32_t>(t.S[w >> 24]) << 24) | (static_cast<uint32_t>(t.S[(w >> 16) & 0xFF]) << 16) |
         (static_cast<uint32_t>(t.S[(w >> 8) & 0xFF]) << 8) | t.S[w & 0xFF];
}

}  // namespace

namespace {
// 256 entries of two 64-bit halves, 4096 bytes; the wipes need this count because sizeof on the
// owning pointer would not give it.
constexpr size_t GHashTableBytes = 256 * 2 * sizeof(uint64_t);
}  // namespace

// The schedule of 480 bytes is 120 words: 60 for encryption and 60 for decryption, enough for the
// 15 round keys of a 256-bit key in each direction.
TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(16, 480, LegalKeySizes()) { (void)Aes(); }

TCipher_Rijndael::~TCipher_Rijndael() {
  SecureZero(FGHashState, sizeof FGHashState);
  // The flag is raised only after the table has been allocated, so the pointer is not null here.
  if (FGHashTableUsed) SecureZero(FGHashTable.get(), GHashTableBytes);
  SecureZero(FGHashPowers, sizeof FGHashPowers);
  SecureZero(FGHashKey, sizeof FGHashKey);
  SecureZero(FRoundKeys, sizeof FRoundKeys);
  SecureZero(FJ0, sizeof FJ0);
}

// Runs the FIPS 197 key expansion and discards everything derived from the previous key: hash
// subkey, GHASH table, IV length and decryption keys. KeyLength is in bytes.
void TCipher_Rijndael::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  // Makes the next GCM SetIV or AuthStart derive the hash subkey again. Leaving this set would
  // authenticate under the old key.
  FAuthReady = false;
  FGcmIVLength = 0;
  // The table is wiped but stays allocated, so that the next GHASH without carry-less
  // multiplication can refill it.
  if (FGHashTableUsed) SecureZero(FGHashTable.get(), GHashTableBytes);
  FGHashTableUsed = false;
  FGHashTableReady = false;
  const TAesTables& t = Aes();
  FRounds = KeyLength <= 16 ? 10 : (KeyLength > 24 ? 14 : 12);
  const int nk = KeyLength / 4;
  const int total = 4 * (FRounds + 1);
  uint32_t* ek = FKeySchedule.data();
  for (int i = 0; i < nk; ++i) ek[i] = GetUInt32BE(Key + 4 * i);
  uint32_t rcon = 1;
  for (int i = nk; i < total; ++i) {
    uint32_t w = ek[i - 1];
    // Once per key length the previous word is rotated, substituted and mixed with the round
    // constant. The constant doubles in the AES field: 1, 2, 4 up to 0x80, then 0x100 ^ 0x11B =
    // 0x1B.
    if (i % nk == 0) {
      w = AesSubWord(t, RotateLeft32(w, 8)) ^ (rcon << 24);
      rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11B : 0);
    } else if (nk > 6 && i % nk == 4) {
      // Only 256-bit keys (nk = 8) get this extra substitution, halfway through each group of
      // eight words.
      w = AesSubWord(t, w);
    }
    ek[i] = ek[i - nk] ^ w;
  }
  SecureZero(FRoundKeys, sizeof FRoundKeys);
  // Words 60 to 119 may still hold the decryption schedule of the previous key.
  SecureZero(FKeySchedule.data() + 60, 60 * sizeof(uint32_t));
  // The table code reads the schedule as words, the AES instructions read it as bytes. Both forms
  // must describe the same keys, since either path may process a given block.
  for (int i = 0; i < total; ++i) PutUInt32BE(ek[i], FRoundKeys[0] + 4 * i);
  // Decryption keys are made on first need, in DecryptBlock or in CBC decryption, so a key used
  // only for encryption, CTR or GCM in TransformBlocks never pays for them.
  FDecryptionKeysReady = false;
  FinishKeySetup(IV);
}

void TCipher_Rijndael::MakeDecryptionKeys() {
  const TAesTables& t = Aes();
  const uint32_t* ek = FKeySchedule.data();
  uint32_t* dk = FKeySchedule.data() + 60;
  const int total = 4 * (FRounds + 1);
  // Equivalent inverse cipher: round keys in reverse order, InvMixColumns on the middle ones.
  for (int r = 0; r <= FRounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      // Round r of decryption takes round FRounds - r of encryption. With 10 rounds, dk[0..3]
      // comes from ek[40..43] and dk[40..43] from ek[0..3].
      const uint32_t w = ek[4 * (FRounds - r) + c];
      if (r == 0 || r == FRounds) {
        dk[4 * r + c] = w;
      } else {
        // Td applies the inverse S-box to its index, so looking up S[byte] cancels that and leaves
        // InvMixColumns alone. Without the S lookup the key would also be run through InvSubBytes.
        dk[4 * r + c] = t.Td[0][t.S[w >> 24]] ^ t.Td[1][t.S[(w >> 16) & 0xFF]] ^ t.Td[2][t.S[(w >> 8) & 0xFF]] ^
                        t.Td[3][t.S[w & 0xFF]];
      }
    }
  }
  for (int i = 0; i < total; ++i) PutUInt32BE(dk[i], FRoundKeys[1] + 4 * i);
  FDecryptionKeysReady = true;
}

// Encrypts 16 bytes in place, with the AES instructions if available and otherwise with the
// tables. The second argument is ignored because the block is always whole.
void TCipher_Rijndael::EncryptBlock(uint8_t* Block, int32_t) {
  if (UseAesNi()) {
    hw::AesEncryptBlock(FRoundKeys[0], FRounds, Block);
    return;
  }
  const TAesTables& t = Aes();
  const uint32_t* rk = FKeySchedule.data();
  // Big-endian loads put the first byte of each column in the top eight bits, the layout the
  // tables were built for.
  uint32_t s0 = GetUInt32BE(Block) ^ rk[0], s1 = GetUInt32BE(Block + 4) ^ rk[1];
  uint32_t s2 = GetUInt32BE(Block + 8) ^ rk[2], s3 = GetUInt32BE(Block + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // Taking each row from a different column (s0, s1, s2, s3 for t0) is ShiftRows. All four
    // results are computed before any of s0 to s3 changes, since each one reads all four old
    // columns.
    const uint32_t t0 = t.Te[0][s0 >> 24] ^ t.Te[1][(s1 >> 16) & 0xFF] ^ t.Te[2][(s2 >> 8) & 0xFF] ^ t.Te[3][s3 & 0xFF] ^ rk[0];
    const uint32_t t1 = t.Te[0][s1 >> 24] ^ t.Te[1][(s2 >> 16) & 0xFF] ^ t.Te[2][(s3 >> 8) & 0xFF] ^ t.Te[3][s0 & 0xFF] ^ rk[1];
    const uint32_t t2 = t.Te[0][s2 >> 24] ^ t.Te[1][(s3 >> 16) & 0xFF] ^ t.Te[2][(s0 >> 8) & 0xFF] ^ t.Te[3][s1 & 0xFF] ^ rk[2];
    const uint32_t t3 = t.Te[0][s3 >> 24] ^ t.Te[1][(s0 >> 16) & 0xFF] ^ t.Te[2][(s1 >> 8) & 0xFF] ^ t.Te[3][s2 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // The last round has no MixColumns, so it uses the plain S-box while still shifting the rows.
  auto last = [&t](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (static_cast<uint32_t>(t.S[a >> 24]) << 24) | (static_cast<uint32_t>(t.S[(b >> 16) & 0xFF]) << 16) |
           (static_cast<uint32_t>(t.S[(c >> 8) & 0xFF]) << 8) | t.S[d & 0xFF];
  };
  PutUInt32BE(last(s0, s1, s2, s3) ^ rk[0], Block);
  PutUInt32BE(last(s1, s2, s3, s0) ^ rk[1], Block + 4);
  PutUInt32BE(last(s2, s3, s0, s1) ^ rk[2], Block + 8);
  PutUInt32BE(last(s3, s0, s1, s2) ^ rk[3], Block + 12);
}

// Inverse of EncryptBlock. The first call after a key change also builds the decryption keys, so
// it modifies the object beyond the block.
void TCipher_Rijndael::DecryptBlock(uint8_t* Block, int32_t) {
  // Must come before the choice of path, because both the instructions and the tables read the
  // decryption schedule.
  if (!FDecryptionKeysReady) MakeDecryptionKeys();
  if (UseAesNi()) {
    hw::AesDecryptBlock(FRoundKeys[1], FRounds, Block);
    return;
  }
  const TAesTables& t = Aes();
  const uint32_t* rk = FKeySchedule.data() + 60;
  uint32_t s0 = GetUInt32BE(Block) ^ rk[0], s1 = GetUInt32BE(Block + 4) ^ rk[1];
  uint32_t s2 = GetUInt32BE(Block + 8) ^ rk[2], s3 = GetUInt32BE(Block + 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // The rows shift the other way from encryption: t0 draws on s0, s3, s2, s1.
    const uint32_t t0 = t.Td[0][s0 >> 24] ^ t.Td[1][(s3 >> 16) & 0xFF] ^ t.Td[2][(s2 >> 8) & 0xFF] ^ t.Td[3][s1 & 0xFF] ^ rk[0];
    const uint32_t t1 = t.Td[0][s1 >> 24] ^ t.Td[1][(s0 >> 16) & 0xFF] ^ t.Td[2][(s3 >> 8) & 0xFF] ^ t.Td[3][s2 & 0xFF] ^ rk[1];
    const uint32_t t2 = t.Td[0][s2 >> 24] ^ t.Td[1][(s1 >> 16) & 0xFF] ^ t.Td[2][(s0 >> 8) & 0xFF] ^ t.Td[3][s3 & 0xFF] ^ rk[2];
    const uint32_t t3 = t.Td[0][s3 >> 24] ^ t.Td[1][(s2 >> 16) & 0xFF] ^ t.Td[2][(s1 >> 8) & 0xFF] ^ t.Td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  // As in encryption, the last round leaves out the column mixing, so the bare inverse S-box is
  // enough.
  auto last = [&t](uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return (static_cast<uint32_t>(t.InvS[a >> 24]) << 24) | (static_cast<uint32_t>(t.InvS[(b >> 16) & 0xFF]) << 16) |
           (static_cast<uint32_t>(t.InvS[(c >> 8) & 0xFF]) << 8) | t.InvS[d & 0xFF];
  };
  PutUInt32BE(last(s0, s3, s2, s1) ^ rk[0], Block);
  PutUInt32BE(last(s1, s0, s3, s2) ^ rk[1], Block + 4);
  PutUInt32BE(last(s2, s1, s0, s3) ^ rk[2], Block + 8);
  PutUInt32BE(last(s3, s2, s1, s0) ^ rk[3], Block + 12);
}

// ---------------------------------------------------------------- GCM

namespace {
// Reduction terms for eight bits shifted out of the low end (GCM polynomial,
// reflected): bit k of the byte, shifted out after k + 1 one-bit steps, folds in
// 0xE1 << 56 moved right by the 7 - k steps that follow.
struct TGcmRem {
  uint64_t R[256];
  TGcmRem() {
    for (int i = 0; i < 256; ++i) {
      // For i = 0x80 the term is 0xE1 << 56 unshifted; for i = 1 it is moved right by 7, giving
      // 0x01C2000000000000. Other bytes are XORs of such terms.
      uint64_t v = 0;
      for (int k = 0; k < 8; ++k)
        if (i & (1 << k)) v ^= (0xE1ull << 56) >> (7 - k);
      R[i] = v;
    }
  }
};
const TGcmRem& GcmRem() {
  static const TGcmRem rem;
  return rem;
}
}  // namespace

// Derives the GHASH subkey H by encrypting a block of zeros, once per key. It needs a key to be
// set and clears any running hash, so it must not run in the middle of a message.
void TCipher_Rijndael::AuthInit() {
  CheckKey();
  std::memset(FGHashKey, 0, sizeof FGHashKey);
  EncryptBlock(FGHashKey, 0);
  // The carry-less multiplication path works from powers of H. The table path builds its own data
  // later, when GHashBlock first needs it.
  if (CpuFeatures().PCLMUL && CpuFeatures().SSSE3 && hw::Compiled()) hw::GHashPrepare(FGHashKey, FGHashPowers);
  FGHashTableReady = false;
  std::memset(FGHashState, 0, sizeof FGHashState);
  FAuthReady = true;
}

void TCipher_Rijndael::MakeGHashTable() {
  // Shoup's 8-bit table: entry i holds i * H with the bits of i in reversed order
  // (entry 128 is H, entry 64 is H x, ..., entry 1 is H x^7).
  if (!FGHashTable) FGHashTable = std::make_unique<uint64_t[][2]>(256);
  // From here on the table holds key material, and this flag tells ExpandKey and the destructor to
  // wipe it.
  FGHashTableUsed = true;
  uint64_t vh = GetUInt64BE(FGHashKey), vl = GetUInt64BE(FGHashKey + 8);
  FGHashTable[0][0] = FGHashTable[0][1] = 0;
  FGHashTable[128][0] = vh;
  FGHashTable[128][1] = vl;
  for (int i = 64; i > 0; i >>= 1) {
    // Multiplying by x is a right shift in GCM's reflected bit order, and the bit that falls off
    // folds back in as 0xE1 on top. It has to be read before vl is shifted.
    const uint64_t t = (vl & 1) ? (0xE1ull << 56) : 0;
    vl = (vh << 63) | (vl >> 1);
    vh = (vh >> 1) ^ t;
    FGHashTable[i][0] = vh;
    FGHashTable[i][1] = vl;
  }
  // Multiplication is linear, so the remaining entries are XORs of the single-bit ones: entry 3 is
  // entry 2 ^ entry 1, and the round for i = 128 fills up to entry 255.
  for (int i = 2; i <= 128; i <<= 1)
    for (int j = 1; j < i; ++j) {
      FGHashTable[i + j][0] = FGHashTable[i][0] ^ FGHashTable[j][0];
      FGHashTable[i + j][1] = FGHashTable[i][1] ^ FGHashTable[j][1];
    }
  FGHashTableReady = true;
}

// Count must be 1 to 16, and the callers in this class cut their data accordingly. A short block
// counts as zero-padded, so only the last piece of a section may be short.
void TCipher_Rijndael::GHashBlock(const uint8_t* Data, size_t Count) {
  // X := (X xor block) * H, the block zero-padded to 16 bytes.
  if (UseClmul()) {
    uint8_t block[16] = {};
    std::memcpy(block, Data, Count);
    hw::GHashBlocks(FGHashPowers, FGHashState, block, 1);
    return;
  }
  if (!FGHashTableReady) MakeGHashTable();
  // Leaving the other state bytes untouched is the same as XORing in zero padding.
  for (size_t i = 0; i < Count; ++i) FGHashState[i] ^= Data[i];
  // Horner over the bytes from the last: Z := Z x^8 + byte * H.
  const uint64_t* rem = GcmRem().R;
  const uint8_t* x = FGHashState;
  uint64_t zh = FGHashTable[x[15]][0], zl = FGHashTable[x[15]][1];
  for (int i = 14; i >= 0; --i) {
    // The low byte is about to be shifted out and selects the reduction term, so it is saved
    // first. Likewise zl must be updated before zh, as it takes in the old low byte of zh.
    const uint32_t r = static_cast<uint32_t>(zl & 0xFF);
    zl = (zh << 56) | (zl >> 8);
    zh = (zh >> 8) ^ rem[r] ^ FGHashTable[x[i]][0];
    zl ^= FGHashTable[x[i]][1];
  }
  PutUInt64BE(zh, FGHashState);
  PutUInt64BE(zl, FGHashState + 8);
}

// Count is a number of 16-byte blocks here, not of bytes as in GHashBlock.
void TCipher_Rijndael::GHashWholeBlocks(const uint8_t* Data, size_t Count) {
  if (UseClmul()) {
    hw::GHashBlocks(FGHashPowers, FGHashState, Data, Count);
    return;
  }
  for (size_t i = 0; i < Count; ++i) GHashBlock(Data + 16 * i, 16);
}

// The next n counter blocks into out, advancing the counter as IncrementCounter
// would n times: GCM increments before each block (the low 32 bits, wrapping), CTR
// after each (bytes 1 .. 15 as one big-endian number).
void TCipher_Rijndael::FillCounters(uint8_t* out, size_t n, bool gcm) {
  uint8_t* iv = FIV.data();
  if (gcm) {
    const uint32_t c = GetUInt32BE(iv + 12);
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(out + 16 * i, iv, 12);
      // Starts at c + 1: after a 12-byte IV the counter stands at 1, which AuthStart spends on the
      // tag, so three blocks get 2, 3 and 4 and the stored counter ends at 4. Unsigned arithmetic
      // supplies the wrap at 32 bits.
      PutUInt32BE(c + static_cast<uint32_t>(i + 1), out + 16 * i + 12);
    }
    PutUInt32BE(c + static_cast<uint32_t>(n), iv + 12);
    return;
  }
  const uint64_t lo = GetUInt64BE(iv + 8);
  // When lo + n still fits in 64 bits, no carry can reach the upper half and only the last eight
  // bytes need rewriting.
  if (lo <= ~uint64_t{0} - n) {
    for (size_t i = 0; i < n; ++i) {
      std::memcpy(out + 16 * i, iv, 8);
      PutUInt64BE(lo + i, out + 16 * i + 8);
    }
    PutUInt64BE(lo + n, iv + 8);
    return;
  }
  for (size_t i = 0; i < n; ++i) {  // the low half wraps in this batch: carry byte by byte
    std::memcpy(out + 16 * i, iv, 16);
    TSymmetricAlgorithm::IncrementCounter();
  }
}

// CBC, CTR and GCM on the AES instructions, eight blocks of counters at a time; the
// counter and the authentication advance block by block as in the general loop.
size_t TCipher_Rijndael::TransformBlocks(uint8_t* Data, size_t Blocks, bool Decrypting) {
  // Returning 0 tells the caller that nothing was transformed and that no counter, feedback or
  // hash state has moved.
  if (Blocks == 0 || !UseAesNi()) return 0;
  switch (FMode) {
    case cmCBC:
      if (Decrypting) {
        if (!FDecryptionKeysReady) MakeDecryptionKeys();
        hw::AesCbcDecrypt(FRoundKeys[1], FRounds, FFeedback.data(), Data, Blocks);
      } else {
        hw::AesCbcEncrypt(FRoundKeys[0], FRounds, FFeedback.data(), Data, Blocks);
      }
      return Blocks;
    case cmCTR:
    case cmGCM: {
      const bool gcm = FMode == cmGCM;
      size_t done = 0;
      // Full groups of eight are encrypted and hashed together. Of 21 blocks, 16 go this way and
      // the loop below takes the remaining 5.
      if (gcm && Blocks >= 8 && UseClmul()) {
        hw::AesGcmGroups(FRoundKeys[0], FRounds, FIV.data(), FGHashPowers, FGHashState, Data, Blocks / 8, Decrypting);
        done = Blocks / 8 * 8;
      }
      uint8_t counters[8 * 16];
      while (done < Blocks) {
        const size_t n = Blocks - done < 8 ? Blocks - done : 8;
        uint8_t* p = Data + 16 * done;
        // GHASH covers the ciphertext. When decrypting it must therefore run before the XOR
        // overwrites Data, and when encrypting after it.
        if (gcm && Decrypting) GHashWholeBlocks(p, n);
        FillCounters(counters, n, gcm);
        hw::AesCtrXor(FRoundKeys[0], FRounds, counters, p, n);
        if (gcm && !Decrypting) GHashWholeBlocks(p, n);
        done += n;
      }
      return Blocks;
    }
    default:
      return 0;
  }
}

// Derives the initial counter block J0 of GCM. An IV of 12 bytes is used directly, followed by a
// 32-bit counter of 1; any other length is hashed, which requires the subkey from AuthInit.
void TCipher_Rijndael::ComputeJ0(const uint8_t* IV, size_t Count) {
  if (Count == 12) {
    std::memcpy(FJ0, IV, 12);
    FJ0[12] = FJ0[13] = FJ0[14] = 0;
    FJ0[15] = 1;
    return;
  }
  // GHASH over the IV zero-padded to whole blocks, then the block 0^64 || [bit length]64.
  std::memset(FGHashState, 0, sizeof FGHashState);
  // A 20-byte IV gives one full block and one of 4 bytes, which GHashBlock pads with zeros.
  for (size_t done = 0; done < Count; done += 16) GHashBlock(IV + done, Count - done < 16 ? Count - done : 16);
  uint8_t len[16] = {};
  // The length enters in bits, so 20 bytes are recorded as 160.
  PutUInt64BE(static_cast<uint64_t>(Count) * 8, len + 8);
  GHashBlock(len, 16);
  std::memcpy(FJ0, FGHashState, 16);
  // The hash was only borrowed for the IV and must not leak into the message that follows.
  std::memset(FGHashState, 0, sizeof FGHashState);
}

// Outside GCM at most 16 bytes are accepted and the base class stores them. GCM takes any positive
// length and reduces it to J0. Buffer must hold at least Offset + Count bytes.
void TCipher_Rijndael::SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count <= 0 || Offset < 0 || Buffer == nullptr) RaiseInvalidIV();
  if (FMode != cmGCM) {
    if (Count > 16) RaiseInvalidIV();
    TSymmetricAlgorithm::SetIV(Buffer, Offset, Count);
    return;
  }
  CheckKey();
  // ComputeJ0 may hash the IV, so the subkey has to exist by now.
  if (!FAuthReady) AuthInit();
  ComputeJ0(Buffer + Offset, static_cast<size_t>(Count));
  // AuthStart uses this length to decide whether J0 can be rebuilt from the first 12 bytes of FIV
  // or must come from the saved copy.
  FGcmIVLength = Count;
  std::memcpy(FIV.data(), FJ0, 16);
}

void TCipher_Rijndael::IncrementCounter() {
  if (FMode != cmGCM) {
    TSymmetricAlgorithm::IncrementCounter();
    return;
  }
  // In GCM only the last four bytes count: 0xFFFFFFFF goes to 0 without a carry into the nonce
  // part.
  PutUInt32BE(GetUInt32BE(FIV.data() + 12) + 1, FIV.data() + 12);
}

// Begins a message: resets the counter to J0, prepares the tag mask and hashes the associated
// data. FIV stays at J0, so the increment before the first data block moves past the value used
// for the mask.
void TCipher_Rijndael::AuthStart() {
  if (!FAuthReady) AuthInit();
  // A length of 0 means that no GCM IV was processed since the key was set; whatever FIV holds is
  // then treated as a 12-byte nonce.
  if (FGcmIVLength == 0 || FGcmIVLength == 12) {
    // A caller may change the first 12 bytes between messages: J0 follows them.
    FIV[12] = FIV[13] = FIV[14] = 0;
    FIV[15] = 1;
  } else {
    std::memcpy(FIV.data(), FJ0, 16);
  }
  // FTag holds the encrypted J0 for the whole message, until AuthFinish XORs the hash into it.
  std::memcpy(FTag.data(), FIV.data(), 16);
  EncryptBlock(FTag.data(), 0);
  std::memset(FGHashState, 0, sizeof FGHashState);
  const size_t n = FAssociatedData.size();
  // Associated data is padded to a block boundary on its own, so the message data starts in a
  // fresh block.
  for (size_t done = 0; done < n; done += 16) GHashBlock(FAssociatedData.data() + done, n - done < 16 ? n - done : 16);
}

// Hashes at most one block per call. A count below 16 pads the block with zeros, which is right
// only for the last piece of the message.
void TCipher_Rijndael::AuthUpdate(const uint8_t* Data, int32_t Count) {
  GHashBlock(Data, static_cast<size_t>(Count > 16 ? 16 : Count));
}

// Adds the closing block with both lengths in bits, then masks the hash to give the tag.
// FAssociatedData must still be what AuthStart hashed, because its size is read again here.
void TCipher_Rijndael::AuthFinish(int64_t DataLength) {
  uint8_t len[16];
  PutUInt64BE(static_cast<uint64_t>(FAssociatedData.size()) * 8, len);
  PutUInt64BE(static_cast<uint64_t>(DataLength) * 8, len + 8);
  GHashBlock(len, 16);
  XorBuffer(FTag.data(), FGHashState, 16);
}

// ====================================================================== DES

namespace {

// Positions in the DES tables count from 1 at the most significant bit: the leading 58 means that
// output bit 1 is input bit 58.
constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6, 22, 11, 4, 25};
// Selects 56 of the 64 key bits. Positions 8, 16 and so on to 64, the parity bits, do not appear,
// so they have no effect on the schedule and are not checked here.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                              35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                              46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, the width of a half, so both halves are back at their starting position
// after 16 rounds.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Each box is four rows of 16 entries stored one after another; the table constructor computes the
// index as row * 16 + column.
constexpr uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,  13, 1,  10, 6, 12, 11,
     9,  5,  3,  8, 4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9, 7,  3, 10, 5,  0,  15, 12, 8,  2,  4,  9, 1,  7,
     5,  11, 3,  14, 10, 0, 6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5,  0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Bit n (1 = most significant) of a 64-bit value.
inline uint64_t Bit64(uint64_t v, int n) { return (v >> (64 - n)) & 1; }

// Precomputed DES steps: S-box output already run through P, and the two 64-bit permutations split
// by input byte.
struct TDesTables {
  uint32_t SP[8][64];  // S-box i output through P, for every 6-bit input
  uint64_t IPT[8][256];  // initial permutation by byte position
  uint64_t FPT[8][256];  // final permutation by byte position
  TDesTables() {
    for (int box = 0; box < 8; ++box)
      for (int x = 0; x < 64; ++x) {
        // The outer two bits choose the row and the middle four the column. For x = 011011 binary
        // that is row 1, column 13, which holds 5 in the first box.
        const int row = ((x >> 4) & 2) | (x & 1), col = (x >> 1) & 15;
        const uint32_t s = kS[box][row * 16 + col];
        const uint32_t placed = s << (28 - 4 * box);  // bits 4*box+1 .. 4*box+4 from the top
        uint32_t out = 0;
        for (int i = 0; i < 32; ++i)
          if ((placed >> (32 - kP[i])) & 1) out |= 1u << (31 - i);
        SP[box][x] = out;
      }
    uint8_t fp[64];
    // The final permutation is the inverse of the initial one and is derived from it: kIP[0] = 58
    // sets fp[57] = 1.
    for (int i = 0; i < 64; ++i) fp[kIP[i] - 1] = static_cast<uint8_t>(i + 1);
    for (int pos = 0; pos < 8; ++pos)
      for (int b = 0; b < 256; ++b) {
        // With only one input byte set, the entries for different positions occupy separate output
        // bits, which lets Permute combine them with OR.
        const uint64_t in = static_cast<uint64_t>(b) << (56 - 8 * pos);
        uint64_t ip = 0, f = 0;
        for (int i = 0; i < 64; ++i) {
          ip |= Bit64(in, kIP[i]) << (63 - i);
          f |= Bit64(in, fp[i]) << (63 - i);
        }
        IPT[pos][b] = ip;
        FPT[pos][b] = f;
      }
  }
};

const TDesTables& Des() {
  static const TDesTables tables;
  return tables;
}

inline uint64_t Permute(const uint64_t (&T)[8][256], uint64_t v) {
  uint64_t r = 0;
  for (int pos = 0; pos < 8; ++pos) r |= T[pos][(v >> (56 - 8 * pos)) & 0xFF];
  return r;
}

}  // namespace

TCipher_1DES::TCipher_1DES() : TSymmetricAlgorithm(8, 256, {64, 64, 0}) { (void)Des(); }
// Lets triple DES reserve a larger schedule while sharing the tables and Crypt.
TCipher_1DES::TCipher_1DES(int32_t KeyScheduleSize, TKeySizes KeySizes) : TSymmetricAlgorithm(8, KeyScheduleSize, KeySizes) {
  (void)Des();
}

// Writes the 16 round keys as 32 words at Out. The decryption schedule holds the same keys in
// reverse order, which is all that Crypt needs to run DES backwards.
void TCipher_1DES::MakeSchedule(const uint8_t* Key8, bool Decrypt, uint32_t* Out) {
  const uint64_t key = GetUInt64BE(Key8);
  uint64_t cd = 0;  // 56 bits: C in the upper 28, D in the lower 28
  for (int i = 0; i < 56; ++i) cd |= Bit64(key, kPC1[i]) << (55 - i);
  uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xFFFFFFF, d = static_cast<uint32_t>(cd) & 0xFFFFFFF;
  uint8_t sub[16][8];
  for (int round = 0; round < 16; ++round) {
    for (int s = 0; s < kShifts[round]; ++s) {
      // The halves rotate separately as 28-bit values; the mask drops the bit that has already
      // come back in at the bottom.
      c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
    }
    const uint64_t joined = (static_cast<uint64_t>(c) << 28) | d;
    uint64_t k48 = 0;
    for (int i = 0; i < 48; ++i) k48 |= ((joined >> (56 - kPC2[i])) & 1) << (47 - i);
    for (int box = 0; box < 8; ++box) sub[round][box] = static_cast<uint8_t>((k48 >> (42 - 6 * box)) & 63);
  }
  // 16 rounds of 8 six-bit pieces, four pieces per word.
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = sub[Decrypt ? 15 - round : round];
    // A little-endian load puts the piece for box 0 in the low byte, the one for box 3 in the top
    // byte. Crypt relies on this when it shifts by 8 * (box & 3).
    Out[2 * round] = GetUInt32LE(k);
    Out[2 * round + 1] = GetUInt32LE(k + 4);
  }
  SecureZero(sub, sizeof sub);
}

// Runs one 16-round pass for DES or three for triple DES, using 32 schedule words per pass. The
// direction lies entirely in the schedule.
void TCipher_1DES::Crypt(const uint32_t* Schedule, uint8_t* Block, int Passes) {
  const TDesTables& t = Des();
  // The initial and final permutations are applied once around all passes, because between two
  // passes they would cancel each other.
  uint64_t v = Permute(t.IPT, GetUInt64BE(Block));
  uint32_t l = static_cast<uint32_t>(v >> 32), r = static_cast<uint32_t>(v);
  for (int pass = 0; pass < Passes; ++pass) {
    const uint32_t* ks = Schedule + 32 * pass;
    if (pass > 0) std::swap(l, r);  // undo the final swap between the passes of triple DES
    for (int round = 0; round < 16; ++round) {
      const uint32_t k0 = ks[2 * round], k1 = ks[2 * round + 1];
      uint32_t f = 0;
      for (int box = 0; box < 8; ++box) {
        // Stands in for the expansion E, in which neighbouring boxes share two bits. Box 0 rotates
        // by 31 and so sees bits 32, 1, 2, 3, 4, 5; box 1 rotates by 3 and sees bits 4 to 9.
        const uint32_t chunk = (RotateLeft32(r, (4 * box + 31) % 32) >> 26) & 63;
        const uint32_t k = ((box < 4 ? k0 : k1) >> (8 * (box & 3))) & 63;
        f |= t.SP[box][chunk ^ k];
      }
      const uint32_t nr = l ^ f;
      l = r;
      r = nr;
    }
  }
  // The halves are joined in swapped order, since DES does not exchange them after its last round
  // but the loop did.
  v = (static_cast<uint64_t>(r) << 32) | l;
  PutUInt64BE(Permute(t.FPT, v), Block);
}

// Words 0 to 31 hold the encryption schedule and words 32 to 63 the decryption schedule, the
// offsets used by the two block methods.
void TCipher_1DES::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  MakeSchedule(Key, false, FKeySchedule.data());
  MakeSchedule(Key, true, FKeySchedule.data() + 32);
  FinishKeySetup(IV);
}

void TCipher_1DES::EncryptBlock(uint8_t* Block, int32_t) { Crypt(FKeySchedule.data(), Block, 1); }
void TCipher_1DES::DecryptBlock(uint8_t* Block, int32_t) { Crypt(FKeySchedule.data() + 32, Block, 1); }

// 768 bytes hold six schedules of 32 words, three for each direction.
TCipher_3DES::TCipher_3DES() : TCipher_1DES(768, {192, 128, 64}) {}

void TCipher_3DES::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  const uint8_t* k1 = Key;
  const uint8_t* k2 = Key + 8;
  // A 16-byte key gives two-key triple DES, with the first part serving as the third as well.
  const uint8_t* k3 = KeyLength >= 24 ? Key + 16 : Key;
  uint32_t* s = FKeySchedule.data();
  MakeSchedule(k1, false, s);
  MakeSchedule(k2, true, s + 32);
  MakeSchedule(k3, false, s + 64);
  // Decryption undoes encrypt(k1), decrypt(k2), encrypt(k3) from the far end, so both the key
  // order and the directions are reversed. These schedules begin at word 96, where DecryptBlock
  // starts.
  MakeSchedule(k3, true, s + 96);
  MakeSchedule(k2, false, s + 128);
  MakeSchedule(k1, true, s + 160);
  FinishKeySetup(IV);
}

void TCipher_3DES::EncryptBlock(uint8_t* Block, int32_t) { Crypt(FKeySchedule.data(), Block, 3); }
void TCipher_3DES::DecryptBlock(uint8_t* Block, int32_t) { Crypt(FKeySchedule.data() + 96, Block, 3); }

// ====================================================================== Blowfish

TCipher_Blowfish::TCipher_Blowfish() : TCipher_Blowfish(false) {}
// 4168 bytes are 1042 words: 18 subkeys followed directly by four S-boxes of 256 words. Several
// loops depend on the two parts being adjacent.
TCipher_Blowfish::TCipher_Blowfish(bool LittleEndian)
    : TSymmetricAlgorithm(8, 4168, {448, 32, 8}), FLittleEndian(LittleEndian) {}

// Key setup XORs the key into the subkeys, so it has to start from these constants and not from
// what an earlier key left behind.
void TCipher_Blowfish::LoadInitialTables() {
  std::memcpy(FKeySchedule.data(), tables::kBlowfishPi, sizeof tables::kBlowfishPi);
}

// Each iteration does two rounds, changing r and then l, which saves the swap between rounds.
void TCipher_Blowfish::EncryptWords(uint32_t& L, uint32_t& R) const {
  const uint32_t* p = FKeySchedule.data();
  const uint32_t* s = p + 18;
  uint32_t l = L, r = R;
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= ((s[l >> 24] + s[256 + ((l >> 16) & 0xFF)]) ^ s[512 + ((l >> 8) & 0xFF)]) + s[768 + (l & 0xFF)];
    r ^= p[i + 1];
    l ^= ((s[r >> 24] + s[256 + ((r >> 16) & 0xFF)]) ^ s[512 + ((r >> 8) & 0xFF)]) + s[768 + (r & 0xFF)];
  }
  // The crossed assignment undoes the swap of the last round, and the two remaining subkeys are
  // applied at the same time.
  L = r ^ p[17];
  R = l ^ p[16];
}

void TCipher_Blowfish::DecryptWords(uint32_t& L, uint32_t& R) const {
  const uint32_t* p = FKeySchedule.data();
  const uint32_t* s = p + 18;
  uint32_t l = L, r = R;
  // The same rounds with the subkeys in reverse: p[17] down to p[2] in the loop, then p[1] and
  // p[0] at the end.
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= ((s[l >> 24] + s[256 + ((l >> 16) & 0xFF)]) ^ s[512 + ((l >> 8) & 0xFF)]) + s[768 + (l & 0xFF)];
    r ^= p[i - 1];
    l ^= ((s[r >> 24] + s[256 + ((r >> 16) & 0xFF)]) ^ s[512 + ((r >> 8) & 0xFF)]) + s[768 + (r & 0xFF)];
  }
  L = r ^ p[0];
  R = l ^ p[1];
}

void TCipher_Blowfish::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  LoadInitialTables();
  uint32_t* p = FKeySchedule.data();
  for (int i = 0, k = 0; i < 18; ++i) {
    uint32_t w = 0;
    // The key repeats as often as needed. With 5 bytes, the first word takes bytes 0 to 3 and the
    // second bytes 4, 0, 1, 2.
    for (int b = 0; b < 4; ++b, k = (k + 1) % KeyLength) w = (w << 8) | Key[k];
    p[i] ^= w;
  }
  uint32_t l = 0, r = 0;
  // Replaces all 1042 words, two at a time, by encrypting a running block under the partly
  // replaced schedule. The order cannot change, since each result feeds the next encryption, and
  // the index runs past the 18 subkeys into the S-boxes on purpose.
  for (int i = 0; i < 18 + 1024; i += 2) {
    EncryptWords(l, r);
    p[i] = l;
    p[i + 1] = r;
  }
  FinishKeySetup(IV);
}

void TCipher_Blowfish::EncryptBlock(uint8_t* Block, int32_t) {
  // FLittleEndian changes only how data blocks are read and written; the key bytes are packed
  // big-endian in either case.
  uint32_t l = FLittleEndian ? GetUInt32LE(Block) : GetUInt32BE(Block);
  uint32_t r = FLittleEndian ? GetUInt32LE(Block + 4) : GetUInt32BE(Block + 4);
  EncryptWords(l, r);
  if (FLittleEndian) {
    PutUInt32LE(l, Block);
    PutUInt32LE(r, Block + 4);
  } else {
    PutUInt32BE(l, Block);
    PutUInt32BE(r, Block + 4);
  }
}

void TCipher_Blowfish::DecryptBlock(uint8_t* Block, int32_t) {
  uint32_t l = FLittleEndian ? GetUInt32LE(Block) : GetUInt32BE(Block);
  uint32_t r = FLittleEndian ? GetUInt32LE(Block + 4) : GetUInt32BE(Block + 4);
  DecryptWords(l, r);
  if (FLittleEndian) {
    PutUInt32LE(l, Block);
    PutUInt32LE(r, Block + 4);
  } else {
    PutUInt32BE(l, Block);
    PutUInt32BE(r, Block + 4);
  }
}

// Salted key setup of the kind bcrypt uses. The first call starts from the initial tables, later
// calls mix further keys and salts into the existing state, so the order and number of calls
// determine the result.
void TCipher_BlowfishLE::ExpandState(std::span<const uint8_t> Key, std::span<const uint8_t> Salt) {
  // nextSalt reads whole 32-bit words and wraps around by their count, so an empty or uneven salt
  // cannot be used.
  if (Salt.empty() || Salt.size() % 4 != 0) RaiseInvalidIV();
  if (Key.empty()) RaiseCipherError("Invalid input arguments");
  const bool fresh = !FKeyInitialized;
  if (fresh) LoadInitialTables();
  uint32_t* p = FKeySchedule.data();
  for (size_t i = 0, k = 0; i < 18; ++i) {
    uint32_t w = 0;
    for (int b = 0; b < 4; ++b, k = (k + 1) % Key.size()) w = (w << 8) | Key[k];
    p[i] ^= w;
  }
  const size_t saltWords = Salt.size() / 4;
  size_t j = 0;
  auto nextSalt = [&]() {
    const uint32_t w = GetUInt32BE(Salt.data() + 4 * j);
    j = (j + 1) % saltWords;
    return w;
  };
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18 + 1024; i += 2) {
    // The salt is XORed into the running block before each encryption. A 16-byte salt supplies
    // words 0 and 1, then 2 and 3, then starts over; l must draw its word before r.
    l ^= nextSalt();
    r ^= nextSalt();
    EncryptWords(l, r);
    p[i] = l;
    p[i + 1] = r;
  }
  // IV and mode state are set up only once; later calls change nothing but the tables.
  if (fresh) {
    std::memset(FIV.data(), 0, FIV.size());
    FinishKeySetup(nullptr);
  }
}

// ====================================================================== RC2

namespace {
// The permutation of RFC 2268 ("PITABLE").
constexpr uint8_t kRC2Pi[256] = {
    0xd9, 0x78, 0xf9, 0xc4, 0x19, 0xdd, 0xb5, 0xed, 0x28, 0xe9, 0xfd, 0x79, 0x4a, 0xa0, 0xd8, 0x9d, 0xc6, 0x7e, 0x37,
    0x83, 0x2b, 0x76, 0x53, 0x8e, 0x62, 0x4c, 0x64, 0x88, 0x44, 0x8b, 0xfb, 0xa2, 0x17, 0x9a, 0x59, 0xf5, 0x87, 0xb3,
    0x4f, 0x13, 0x61, 0x45, 0x6d, 0x8d, 0x09, 0x81, 0x7d, 0x32, 0xbd, 0x8f, 0x40, 0xeb, 0x86, 0xb7, 0x7b, 0x0b, 0xf0,
    0x95, 0x21, 0x22, 0x5c, 0x6b, 0x4e, 0x82, 0x54, 0xd6, 0x65, 0x93, 0xce, 0x60, 0xb2, 0x1c, 0x73, 0x56, 0xc0, 0x14,
    0xa7, 0x8c, 0xf1, 0xdc, 0x12, 0x75, 0xca, 0x1f, 0x3b, 0xbe, 0xe4, 0xd1, 0x42, 0x3d, 0xd4, 0x30, 0xa3, 0x3c, 0xb6,
    0x26, 0x6f, 0xbf, 0x0e, 0xda, 0x46, 0x69, 0x07, 0x57, 0x27, 0xf2, 0x1d, 0x9b, 0xbc, 0x94, 0x43, 0x03, 0xf8, 0x11,
    0xc7, 0xf6, 0x90, 0xef, 0x3e, 0xe7, 0x06, 0xc3, 0xd5, 0x2f, 0xc8, 0x66, 0x1e, 0xd7, 0x08, 0xe8, 0xea, 0xde, 0x80,
    0x52, 0xee, 0xf7, 0x84, 0xaa, 0x72, 0xac, 0x35, 0x4d, 0x6a, 0x2a, 0x96, 0x1a, 0xd2, 0x71, 0x5a, 0x15, 0x49, 0x74,
    0x4b, 0x9f, 0xd0, 0x5e, 0x04, 0x18, 0xa4, 0xec, 0xc2, 0xe0, 0x41, 0x6e, 0x0f, 0x51, 0xcb, 0xcc, 0x24, 0x91, 0xaf,
    0x50, 0xa1, 0xf4, 0x70, 0x39, 0x99, 0x7c, 0x3a, 0x85, 0x23, 0xb8, 0xb4, 0x7a, 0xfc, 0x02, 0x36, 0x5b, 0x25, 0x55,
    0x97, 0x31, 0x2d, 0x5d, 0xfa, 0x98, 0xe3, 0x8a, 0x92, 0xae, 0x05, 0xdf, 0x29, 0x10, 0x67, 0x6c, 0xba, 0xc9, 0xd3,
    0x00, 0xe6, 0xcf, 0xe1, 0x9e, 0xa8, 0x2c, 0x63, 0x16, 0x01, 0x3f, 0x58, 0xe2, 0x89, 0xa9, 0x0d, 0x38, 0x34, 0x1b,
    0xab, 0x33, 0xff, 0xb0, 0xbb, 0x48, 0x0c, 0x5f, 0xb9, 0xb1, 0xcd, 0x2e, 0xc5, 0xf3, 0xdb, 0x47, 0xe5, 0xa5, 0x9c,
    0x77, 0x0a, 0xa6, 0x20, 0x68, 0xfe, 0x7f, 0xc1, 0xad};
}  // namespace

// The 128-byte schedule is the 64 key words of 16 bits. Key sizes are given in bits, from 8 to
// 1024 in steps of 8.
TCipher_RC2::TCipher_RC2() : TSymmetricAlgorithm(8, 128, {1024, 8, 8}) {}

// Takes effect at the next ExpandKey; a schedule already built does not change.
void TCipher_RC2::SetEffectiveKeyBits(int32_t Bits) {
  if (Bits < 1 || Bits > 1024) RaiseCipherError("Invalid input arguments");
  FEffectiveKeyBits = Bits;
}

void TCipher_RC2::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  // Zero stands for no explicit setting, in which case the length of the key itself counts.
  if (FEffectiveKeyBits == 0) FEffectiveKeyBits = KeyLength * 8;
  uint8_t l[128];
  std::memcpy(l, Key, static_cast<size_t>(KeyLength));
  for (int i = KeyLength; i < 128; ++i) l[i] = kRC2Pi[(l[i - 1] + l[i - KeyLength]) & 0xFF];
  const int t1 = FEffectiveKeyBits;
  const int t8 = (t1 + 7) / 8;
  // Masks the bits beyond the effective length in the leading byte: 63 bits give t8 = 8 and tm =
  // 0x7F, while 40 bits give t8 = 5 and tm = 0xFF.
  const uint8_t tm = static_cast<uint8_t>(0xFF >> (8 * t8 - t1));
  l[128 - t8] = kRC2Pi[l[128 - t8] & tm];
  // Everything below the last t8 bytes is recomputed from them, going downwards. This is what
  // limits the schedule to the effective key bits, however long the key was.
  for (int i = 127 - t8; i >= 0; --i) l[i] = kRC2Pi[l[i + 1] ^ l[i + t8]];
  auto* k = reinterpret_cast<uint8_t*>(FKeySchedule.data());
  std::memcpy(k, l, 128);  // 64 little-endian 16-bit words
  SecureZero(l, sizeof l);
  FinishKeySetup(IV);
}

void TCipher_RC2::EncryptBlock(uint8_t* Block, int32_t) {
  const auto* kb = reinterpret_cast<const uint8_t*>(FKeySchedule.data());
  // Puts each key word together from bytes, so the result does not depend on the byte order of the
  // machine.
  auto K = [kb](int i) { return static_cast<uint16_t>(kb[2 * i] | (kb[2 * i + 1] << 8)); };
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(Block[2 * i] | (Block[2 * i + 1] << 8));
  static constexpr int s[4] = {1, 2, 3, 5};
  int j = 0;
  auto mix = [&]() {
    for (int i = 0; i < 4; ++i) {
      const uint16_t a = r[(i + 3) & 3], b = r[(i + 2) & 3], c = r[(i + 1) & 3];
      // The bits of a choose between b and c. ~a is widened to int with its upper bits set, but
      // the AND with c clears them before the cast to 16 bits.
      uint16_t v = static_cast<uint16_t>(r[i] + K(j++) + (a & b) + (~a & c));
      r[i] = static_cast<uint16_t>((v << s[i]) | (v >> (16 - s[i])));
    }
  };
  auto mash = [&]() {
    // The low six bits of the neighbouring word choose one of the 64 key words, so the key word
    // used here depends on the data.
    for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(r[i] + K(r[(i + 3) & 3] & 63));
  };
  // 5 + 6 + 5 mixing rounds of four words use each of the 64 key words exactly once, in order.
  for (int n = 0; n < 5; ++n) mix();
  mash();
  for (int n = 0; n < 6; ++n) mix();
  mash();
  for (int n = 0; n < 5; ++n) mix();
  for (int i = 0; i < 4; ++i) {
    Block[2 * i] = static_cast<uint8_t>(r[i]);
    Block[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
  }
}

void TCipher_RC2::DecryptBlock(uint8_t* Block, int32_t) {
  const auto* kb = reinterpret_cast<const uint8_t*>(FKeySchedule.data());
  auto K = [kb](int i) { return static_cast<uint16_t>(kb[2 * i] | (kb[2 * i + 1] << 8)); };
  uint16_t r[4];
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint16_t>(Block[2 * i] | (Block[2 * i + 1] << 8));
  static constexpr int s[4] = {1, 2, 3, 5};
  int j = 63;
  auto rmix = [&]() {
    // Words are undone from last to first, so that each step sees its neighbours as they were when
    // the matching forward step ran.
    for (int i = 3; i >= 0; --i) {
      const uint16_t v = r[i];
      // Encryption added first and rotated afterwards, so the rotation has to be taken back before
      // the subtraction.
      r[i] = static_cast<uint16_t>((v >> s[i]) | (v << (16 - s[i])));
      const uint16_t a = r[(i + 3) & 3], b = r[(i + 2) & 3], c = r[(i + 1) & 3];
      r[i] = static_cast<uint16_t>(r[i] - K(j--) - (a & b) - (~a & c));
    }
  };
  auto rmash = [&]() {
    for (int i = 3; i >= 0; --i) r[i] = static_cast<uint16_t>(r[i] - K(r[(i + 3) & 3] & 63));
  };
  for (int n = 0; n < 5; ++n) rmix();
  rmash();
  for (int n = 0; n < 6; ++n) rmix();
  rmash();
  for (int n = 0; n < 5; ++n) rmix();
  for (int i = 0; i < 4; ++i) {
    Block[2 * i] = static_cast<uint8_t>(r[i]);
    Block[2 * i + 1] = static_cast<uint8_t>(r[i] >> 8);
  }
}

// ====================================================================== RC4

TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(32, 512, {2048, 40, 8}) {}

// Shuffles the 256-byte permutation with the key, repeating a short key. j wraps at 256 through
// its type.
void TCipher_RC4::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  auto* s = reinterpret_cast<uint8_t*>(FKeySchedule.data());
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<uint8_t>(j + s[i] + Key[i % KeyLength]);
    std::swap(s[i], s[j]);
  }
  // The upper half keeps the fresh permutation, because encryption keeps swapping entries in the
  // lower half and ResetIV needs the original.
  std::memcpy(s + 256, s, 256);
  FI = FJ = FSavedI = FSavedJ = 0;
  // The stream cipher has no IV: the key setup ends without touching the key stream.
  FFeedback = FIV;
  FKeyInitialized = true;
  (void)IV;
}

// XORs key stream into the block, so running it again from the same state decrypts. A positive
// TailCount processes that many bytes, otherwise a full 32, and the stream advances by exactly
// that amount.
void TCipher_RC4::EncryptBlock(uint8_t* Block, int32_t TailCount) {
  auto* s = reinterpret_cast<uint8_t*>(FKeySchedule.data());
  const int n = TailCount > 0 ? TailCount : 32;
  uint8_t i = FI, j = FJ;
  for (int k = 0; k < n; ++k) {
    i = static_cast<uint8_t>(i + 1);
    j = static_cast<uint8_t>(j + s[i]);
    std::swap(s[i], s[j]);
    // The output index uses the entries after the swap; the sum is cut to a byte to stay inside
    // the permutation.
    Block[k] ^= s[static_cast<uint8_t>(s[i] + s[j])];
  }
  FI = i;
  FJ = j;
}

// Rewinds the key stream by restoring the permutation and both indices together; any one of them
// alone would give a different stream.
void TCipher_RC4::ResetIV() {
  TSymmetricAlgorithm::ResetIV();
  auto* s = reinterpret_cast<uint8_t*>(FKeySchedule.data());
  std::memcpy(s, s + 256, 256);
  FI = FSavedI;
  FJ = FSavedJ;
}

// ====================================================================== ChaCha20-Poly1305

TCipher_Chacha20Poly1305::TCipher_Chacha20Poly1305() : TSymmetricAlgorithm(64, 64, {256, 256, 0}) {}

TCipher_Chacha20Poly1305::~TCipher_Chacha20Poly1305() {
  SecureZero(FStream, sizeof FStream);
  // The saved state contains the key words, so it needs wiping as much as the key stream does.
  SecureZero(FStreamState, sizeof FStreamState);
}

// FIV holds the complete 64-byte ChaCha20 state: constants in bytes 0 to 15, the key in 16 to 47,
// the block counter in 48 to 51 and the nonce in 52 to 63.
void TCipher_Chacha20Poly1305::ExpandKey(const uint8_t* Key, int32_t KeyLength, const uint8_t* IV) {
  CheckKeySize(KeyLength);
  FStreamValid = false;
  SecureZero(FStream, sizeof FStream);
  PutUInt32LE(0x61707865u, FIV.data());
  PutUInt32LE(0x3320646Eu, FIV.data() + 4);
  PutUInt32LE(0x79622D32u, FIV.data() + 8);
  PutUInt32LE(0x6B206574u, FIV.data() + 12);
  std::memcpy(FIV.data() + 16, Key, 32);
  // A supplied IV has the layout of the whole state, and only its counter and nonce are taken.
  // When it is FIV itself, those bytes are already in place.
  if (IV != nullptr && IV != FIV.data()) std::memcpy(FIV.data() + 48, IV + 48, 16);
  FFeedback = FIV;
  FKeyInitialized = true;
}

// Uses exactly the first 12 bytes as the nonce, ignoring any more, and restarts the counter at 0.
// The constants and the key in FIV are left as they are.
void TCipher_Chacha20Poly1305::SetIV(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count < 12 || Offset < 0 || Buffer == nullptr) RaiseInvalidIV();
  PutUInt32LE(0, FIV.data() + 48);
  std::memcpy(FIV.data() + 52, Buffer + Offset, 12);
}

// Wraps at 32 bits without carrying into the nonce.
void TCipher_Chacha20Poly1305::IncrementCounter() { PutUInt32LE(GetUInt32LE(FIV.data() + 48) + 1, FIV.data() + 48); }

namespace {

// Four ChaCha20 blocks side by side (counters c, c + 1, c + 2, c + 3). With GCC and
// Clang the four lanes live in one generic vector each (SSE2, NEON, or scalar code,
// whatever the target has); elsewhere in plain arrays.
#if defined(__GNUC__) || defined(__clang__)
typedef uint32_t TLane4 __attribute__((vector_size(16)));
inline uint32_t LaneOf(const TLane4& v, int l) { return v[l]; }
#else
// Supplies just the operators that the rounds use, lane by lane, so ChachaBlocks4 is written once
// for both forms.
struct TLane4 {
  uint32_t v[4];
  uint32_t& operator[](int l) { return v[l]; }
  TLane4& operator+=(const TLane4& o) { for (int l = 0; l < 4; ++l) v[l] += o.v[l]; return *this; }
  TLane4& operator^=(const TLane4& o) { for (int l = 0; l < 4; ++l) v[l] ^= o.v[l]; return *this; }
  TLane4 operator+(const TLane4& o) const { TLane4 r = *this; return r += o; }
  TLane4 operator^(const TLane4& o) const { TLane4 r; for (int l = 0; l < 4; ++l) r.v[l] = v[l] ^ o.v[l]; return r; }
  TLane4 operator|(const TLane4& o) const { TLane4 r; for (int l = 0; l < 4; ++l) r.v[l] = v[l] | o.v[l]; return r; }
  TLane4 operator<<(int n) const { TLane4 r; for (int l = 0; l < 4; ++l) r.v[l] = v[l] << n; return r; }
  TLane4 operator>>(int n) const { TLane4 r; for (int l = 0; l < 4; ++l) r.v[l] = v[l] >> n; return r; }
};
inline uint32_t LaneOf(const TLane4& v, int l) { return v.v[l]; }
#endif

// The helpers take and give vectors by reference only: a vector passed or returned by
// value has a different calling convention on targets without SSE (32-bit x86).
inline void Splat(TLane4& Out, uint32_t v) {
  for (int l = 0; l < 4; ++l) Out[l] = v;
}

// d = (d ^ s) rotated left by N.
template <int N>
inline void XorRotl4(TLane4& d, const TLane4& s) {
  d ^= s;
  // N must lie between 1 and 31, because shifting a 32-bit lane by 32 is undefined. The rounds use
  // 16, 12, 8 and 7.
  d = (d << N) | (d >> (32 - N));
}

// Writes 256 bytes of key stream to Out and leaves State unchanged, so a caller that wants the
// next four blocks has to add 4 to the counter itself.
void ChachaBlocks4(const uint32_t* State, uint8_t* Out) {
  TLane4 x[16], in[16];
  for (int i = 0; i < 16; ++i) Splat(in[i], State[i]);
  for (int l = 0; l < 4; ++l) in[12][l] += static_cast<uint32_t>(l);
  for (int i = 0; i < 16; ++i) x[i] = in[i];
#define LORIMAND_QR4(a, b, c, d) \
  x[a] += x[b];                  \
  XorRotl4<16>(x[d], x[a]);      \
  x[c] += x[d];                  \
  XorRotl4<12>(x[b], x[c]);      \
  x[a] += x[b];                  \
  XorRotl4<8>(x[d], x[a]);       \
  x[c] += x[d];                  \
  XorRotl4<7>(x[b], x[c]);
  // Ten double rounds make the 20 rounds of ChaCha20.
  for (int r = 0; r < 10; ++r) {
    LORIMAND_CHACHA_DOUBLE_ROUND(LORIMAND_QR4)
  }
#undef LORIMAND_QR4
  // Adding the input back keeps the rounds from being simply run backwards from the key stream to
  // the key.
  for (int i = 0; i < 16; ++i) x[i] += in[i];
  // Turns the lanes back into consecutive blocks: lane l becomes the 64 bytes at offset 64 * l.
  for (int l = 0; l < 4; ++l)
    for (int i = 0; i < 16; ++i) PutUInt32LE(LaneOf(x[i], l), Out + 64 * l + 4 * i);
}

}  // namespace

void TCipher_Chacha20Poly1305::EncryptBlock(uint8_t* Block, int32_t) {
  // Block holds a copy of the state. In the counter modes that copy is the key setup's
  // state with the counter and nonce of the moment: key stream is made four blocks at a
  // time and kept for the following counters of the same nonce. The cache is told apart
  // by those public words alone, never by the key (a new key empties it). In ECB and
  // CBC the block is the caller's data (chained in CBC) and goes through the rounds
  // uncached.
  uint32_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = GetUInt32LE(Block + 4 * i);
  if (FMode != cmCTR && FMode != cmGCM) {
    uint8_t stream[256];
    ChachaBlocks4(state, stream);
    std::memcpy(Block, stream, 64);
    SecureZero(stream, sizeof stream);
    SecureZero(state, sizeof state);
    return;
  }
  const uint32_t counter = state[12];
  // The unsigned difference covers both ends of the range. With a cache starting at 5, counter 7
  // gives 2 and hits, while counter 4 gives 0xFFFFFFFF and misses.
  const bool hit = FStreamValid && counter - FStreamState[12] < 4 && state[13] == FStreamState[13] &&
                   state[14] == FStreamState[14] && state[15] == FStreamState[15];
  if (!hit) {
    // Four blocks of key stream: the vector kernels make them from zeros.
    if (UseAvx2() && hw::ChaChaCompiled()) {
      std::memset(FStream, 0, sizeof FStream);
      hw::ChaCha20XorAvx2(state, FStream, 4);
    } else if (UseSse2() && hw::ChaChaCompiled()) {
      std::memset(FStream, 0, sizeof FStream);
      hw::ChaCha20XorSse2(state, FStream, 4);
    } else {
      ChachaBlocks4(state, FStream);
    }
    std::memcpy(FStreamState, state, sizeof state);
    FStreamValid = true;
  }
  // Picks the block inside the cache: two past its first counter means offset 128.
  std::memcpy(Block, FStream + 64 * (counter - FStreamState[12]), 64);
  SecureZero(state, sizeof state);
}

size_t TCipher_Chacha20Poly1305::TransformBlocks(uint8_t* Data, size_t Blocks, bool Decrypting) {
  if (Blocks == 0 || (FMode != cmCTR && FMode != cmGCM)) return 0;
  // The authenticated mode advances the counter before each block, counter mode after it.
  const bool aead = FMode == cmGCM;
  uint32_t state[16];
  for (int i = 0; i < 16; ++i) state[i] = GetUInt32LE(FIV.data() + 4 * i);
  // Block 0 is spent on the Poly1305 key in AuthStart, so data begins with counter 1. Only the
  // local copy moves here; FIV is advanced at the end.
  if (aead) state[12] += 1;
  // Without AVX-512 the ciphertext is hashed in the same pass as the key stream, where
  // the Poly1305 path allows it.
  const bool hashed = aead && !UseAvx512() && FPoly.XorChaCha20AndUpdate(state, Data, Blocks, Decrypting);
  // Poly1305 covers the ciphertext, which the XOR below is about to replace with plaintext.
  if (aead && Decrypting && !hashed) FPoly.Update(Data, 64 * Blocks);
  if (hashed) {
    // Ciphered and hashed already.
  } else if (UseAvx512() && hw::ChaChaCompiled()) {
    hw::ChaCha20XorAvx512(state, Data, Blocks);
  } else if (UseAvx2() && hw::ChaChaCompiled()) {
    hw::ChaCha20XorAvx2(state, Data, Blocks);
  } else if (UseSse2() && hw::ChaChaCompiled()) {
    hw::ChaCha20XorSse2(state, Data, Blocks);
  } else {
    uint8_t stream[256];
    for (size_t done = 0; done < Blocks; done += 4, state[12] += 4) {
      ChachaBlocks4(state, stream);
      // The last batch may use only part of the four blocks: 6 blocks take one batch of 4 and one
      // of 2.
      const size_t n = Blocks - done < 4 ? Blocks - done : 4;
      XorBuffer(Data + 64 * done, stream, 64 * n);
    }
    SecureZero(stream, sizeof stream);
  }
  if (aead && !Decrypting && !hashed) FPoly.Update(Data, 64 * Blocks);
  // The stored counter moves by Blocks in both modes. From 0, three blocks use 1 to 3 in the
  // authenticated mode and 0 to 2 in counter mode, and both leave 3.
  PutUInt32LE(GetUInt32LE(FIV.data() + 48) + static_cast<uint32_t>(Blocks), FIV.data() + 48);
  SecureZero(state, sizeof state);
  return Blocks;
}

// Begins a message by encrypting counter 0 to obtain the one-time Poly1305 key, then absorbs the
// associated data. The counter stays at 0, so the first data block increments it to 1.
void TCipher_Chacha20Poly1305::AuthStart() {
  PutUInt32LE(0, FIV.data() + 48);
  // EncryptBlock overwrites its argument with key stream, so it gets a copy and FIV keeps the
  // state.
  std::memcpy(FWork.data(), FIV.data(), 64);
  EncryptBlock(FWork.data(), 0);
  FPoly.Init(FWork.data());
  // The one-time key is of no further use in the buffer once FPoly has been initialised.
  SecureZero(FWork.data(), 64);
  if (!FAssociatedData.empty()) FPoly.Update(FAssociatedData.data(), FAssociatedData.size());
}

void TCipher_Chacha20Poly1305::AuthUpdate(const uint8_t* Data, int32_t Count) {
  FPoly.Update(Data, static_cast<size_t>(Count));
}

// Both lengths are passed as byte counts, unlike the bit counts in the GCM length block.
// DataLength must be the total for the whole message.
void TCipher_Chacha20Poly1305::AuthFinish(int64_t DataLength) {
  // The length block is always authenticated, with or without associated data (RFC 8439).
  FPoly.FinishWithLengths(static_cast<uint64_t>(FAssociatedData.size()), static_cast<uint64_t>(DataLength),
                          FTag.data());
}

}  // namespace lorimand

/*
 * Runs AES (single blocks, counter mode, CBC, GCM), GHASH, SHA-1 and SHA-256 on x86 instructions
 * through compiler intrinsics; builds for other targets get bodies that abort, so callers still
 * link. No state is kept here: round keys, counters, chaining values and the table of H powers
 * live in the caller's buffers, and the values a call advances are loaded at its start and written
 * back at its end. GHashPrepare has to fill the power table before GHashBlocks or AesGcmGroups
 * reads it. The bulk loops take four or eight blocks at a time where the mode lets blocks run
 * independently, and finish with single blocks. Data is transformed in place, so the order of
 * loads and stores matters throughout.
 */
#include "Crypto/ScHardwareCrypto.h"

#include <cstdlib>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Clang defines __GNUC__ too, so both compilers take the x86 branch; other compilers and
// processors fall through to the aborting bodies at the end.
#define LORIMAND_HW_X86 1
#include <immintrin.h>
#endif

namespace lorimand::hw {

#if defined(LORIMAND_HW_X86)

// The target attribute allows these instructions inside the marked functions without raising the
// instruction set of the whole translation unit. A helper can be inlined only into a function
// whose target covers its own, so the lists here have to stay consistent between helpers and
// callers.
#define LORIMAND_TARGET_AES __attribute__((target("aes,sse4.1")))
// SSSE3 is listed for the byte shuffle that reverses blocks.
#define LORIMAND_TARGET_CLMUL __attribute__((target("pclmul,ssse3")))
#define LORIMAND_TARGET_SHA __attribute__((target("sha,sse4.1,ssse3")))

bool Compiled() { return true; }

// ---------------------------------------------------------------- AES

namespace {

// Round key i starts at byte 16 i, so the buffer must hold 16 (rounds + 1) bytes: with 10 rounds
// the last key is bytes 160 to 175. The load is unaligned, so the caller's key buffer needs no
// alignment.
LORIMAND_TARGET_AES inline __m128i Key(const uint8_t* keys, int i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + 16 * i));
}

// Key 0 is xored in before the rounds, keys 1 to rounds - 1 go through full rounds, and the last
// key uses the separate instruction that omits MixColumns. With 10 rounds that is nine full rounds
// and one last round.
LORIMAND_TARGET_AES inline __m128i Encrypt1(const uint8_t* keys, int rounds, __m128i b) {
  b = _mm_xor_si128(b, Key(keys, 0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesenc_si128(b, Key(keys, r));
  return _mm_aesenclast_si128(b, Key(keys, rounds));
}

// Has the same shape as Encrypt1 because AESDEC follows the equivalent inverse cipher. That is why
// the keys must already be reversed and transformed; encryption keys passed here would give wrong
// output without an error.
LORIMAND_TARGET_AES inline __m128i Decrypt1(const uint8_t* keys, int rounds, __m128i b) {
  b = _mm_xor_si128(b, Key(keys, 0));
  for (int r = 1; r < rounds; ++r) b = _mm_aesdec_si128(b, Key(keys, r));
  return _mm_aesdeclast_si128(b, Key(keys, rounds));
}

// Four blocks through the rounds side by side (the round instruction's latency hides).
LORIMAND_TARGET_AES inline void Encrypt4(const uint8_t* keys, int rounds, __m128i& b0, __m128i& b1, __m128i& b2,
                                         __m128i& b3) {
  // One load of each round key serves all four blocks. The four states never mix, so the result
  // equals four calls of Encrypt1.
  __m128i k = Key(keys, 0);
  b0 = _mm_xor_si128(b0, k);
  b1 = _mm_xor_si128(b1, k);
  b2 = _mm_xor_si128(b2, k);
  b3 = _mm_xor_si128(b3, k);
  for (int r = 1; r < rounds; ++r) {
    k = Key(keys, r);
    b0 = _mm_aesenc_si128(b0, k);
    b1 = _mm_aesenc_si128(b1, k);
    b2 = _mm_aesenc_si128(b2, k);
    b3 = _mm_aesenc_si128(b3, k);
  }
  k = Key(keys, rounds);
  b0 = _mm_aesenclast_si128(b0, k);
  b1 = _mm_aesenclast_si128(b1, k);
  b2 = _mm_aesenclast_si128(b2, k);
  b3 = _mm_aesenclast_si128(b3, k);
}

// Decrypt4 suits CBC decryption, where all four ciphertext blocks are known before the first one
// is deciphered.
LORIMAND_TARGET_AES inline void Decrypt4(const uint8_t* keys, int rounds, __m128i& b0, __m128i& b1, __m128i& b2,
                                         __m128i& b3) {
  __m128i k = Key(keys, 0);
  b0 = _mm_xor_si128(b0, k);
  b1 = _mm_xor_si128(b1, k);
  b2 = _mm_xor_si128(b2, k);
  b3 = _mm_xor_si128(b3, k);
  for (int r = 1; r < rounds; ++r) {
    k = Key(keys, r);
    b0 = _mm_aesdec_si128(b0, k);
    b1 = _mm_aesdec_si128(b1, k);
    b2 = _mm_aesdec_si128(b2, k);
    b3 = _mm_aesdec_si128(b3, k);
  }
  k = Key(keys, rounds);
  b0 = _mm_aesdeclast_si128(b0, k);
  b1 = _mm_aesdeclast_si128(b1, k);
  b2 = _mm_aesdeclast_si128(b2, k);
  b3 = _mm_aesdeclast_si128(b3, k);
}

LORIMAND_TARGET_AES inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
LORIMAND_TARGET_AES inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

}  // namespace

// The block is loaded in full before the result is stored, so working in place is fine.
LORIMAND_TARGET_AES void AesEncryptBlock(const uint8_t* EncKeys, int Rounds, uint8_t* Block) {
  Store(Block, Encrypt1(EncKeys, Rounds, Load(Block)));
}

LORIMAND_TARGET_AES void AesDecryptBlock(const uint8_t* DecKeys, int Rounds, uint8_t* Block) {
  Store(Block, Decrypt1(DecKeys, Rounds, Load(Block)));
}

// Takes groups of eight, then four, then single blocks; Count 13 runs as 8 + 4 + 1. The caller
// prepares 16 Count bytes of counter blocks, which are read but not advanced here.
LORIMAND_TARGET_AES void AesCtrXor(const uint8_t* EncKeys, int Rounds, const uint8_t* Counters, uint8_t* Data,
                                   size_t Count) {
  size_t i = 0;
  // Written as a sum because Count - 8 would wrap around for an unsigned Count below 8.
  for (; i + 8 <= Count; i += 8) {
    __m128i b[8];
    __m128i k = Key(EncKeys, 0);
    for (int j = 0; j < 8; ++j) b[j] = _mm_xor_si128(Load(Counters + 16 * (i + j)), k);
    for (int r = 1; r < Rounds; ++r) {
      k = Key(EncKeys, r);
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], k);
    }
    k = Key(EncKeys, Rounds);
    // The last round and the xor with the data share a loop, so each keystream block goes straight
    // from its register into Data.
    for (int j = 0; j < 8; ++j) {
      uint8_t* d = Data + 16 * (i + j);
      Store(d, _mm_xor_si128(Load(d), _mm_aesenclast_si128(b[j], k)));
    }
  }
  // Runs at most once, as fewer than eight blocks are left by now.
  for (; i + 4 <= Count; i += 4) {
    __m128i b0 = Load(Counters + 16 * i), b1 = Load(Counters + 16 * i + 16);
    __m128i b2 = Load(Counters + 16 * i + 32), b3 = Load(Counters + 16 * i + 48);
    Encrypt4(EncKeys, Rounds, b0, b1, b2, b3);
    uint8_t* d = Data + 16 * i;
    Store(d, _mm_xor_si128(Load(d), b0));
    Store(d + 16, _mm_xor_si128(Load(d + 16), b1));
    Store(d + 32, _mm_xor_si128(Load(d + 32), b2));
    Store(d + 48, _mm_xor_si128(Load(d + 48), b3));
  }
  for (; i < Count; ++i) {
    uint8_t* d = Data + 16 * i;
    Store(d, _mm_xor_si128(Load(d), Encrypt1(EncKeys, Rounds, Load(Counters + 16 * i))));
  }
}

// Each block's input needs the ciphertext of the block before it, so the blocks cannot run side by
// side as they do in AesCbcDecrypt.
LORIMAND_TARGET_AES void AesCbcEncrypt(const uint8_t* EncKeys, int Rounds, uint8_t* Chain, uint8_t* Data,
                                       size_t Count) {
  __m128i c = Load(Chain);
  for (size_t i = 0; i < Count; ++i) {
    uint8_t* d = Data + 16 * i;
    c = Encrypt1(EncKeys, Rounds, _mm_xor_si128(Load(d), c));
    Store(d, c);
  }
  // The last ciphertext block becomes the chaining value of the next call, so a message may be
  // split at block boundaries. With Count 0 the value is written back unchanged.
  Store(Chain, c);
}

// Plaintext i is the deciphered block i xor ciphertext i - 1. All of these inputs exist
// beforehand, so four blocks can be deciphered in parallel.
LORIMAND_TARGET_AES void AesCbcDecrypt(const uint8_t* DecKeys, int Rounds, uint8_t* Chain, uint8_t* Data,
                                       size_t Count) {
  __m128i c = Load(Chain);
  size_t i = 0;
  for (; i + 4 <= Count; i += 4) {
    uint8_t* d = Data + 16 * i;
    // The stores below overwrite the ciphertext in place, yet c0 to c2 are still needed to unchain
    // the following blocks and c3 to chain the next group, so all four are kept in registers.
    const __m128i c0 = Load(d), c1 = Load(d + 16), c2 = Load(d + 32), c3 = Load(d + 48);
    __m128i b0 = c0, b1 = c1, b2 = c2, b3 = c3;
    Decrypt4(DecKeys, Rounds, b0, b1, b2, b3);
    Store(d, _mm_xor_si128(b0, c));
    Store(d + 16, _mm_xor_si128(b1, c0));
    Store(d + 32, _mm_xor_si128(b2, c1));
    Store(d + 48, _mm_xor_si128(b3, c2));
    c = c3;
  }
  for (; i < Count; ++i) {
    uint8_t* d = Data + 16 * i;
    // Saved before the store for the same reason: it unchains the next block.
    const __m128i ct = Load(d);
    Store(d, _mm_xor_si128(Decrypt1(DecKeys, Rounds, ct), c));
    c = ct;
  }
  Store(Chain, c);
}

// ---------------------------------------------------------------- GHASH
// Blocks are byte-reversed so that GCM's bit order becomes that of a 128-bit integer
// with bits reflected; the 256-bit carry-less product is shifted left by one bit to
// undo the reflection and reduced modulo x^128 + x^7 + x^2 + x + 1.

namespace {

// _mm_set_epi8 lists the highest byte first, so result byte 0 is source byte 15. The reversal is
// its own inverse and therefore serves both loading and storing.
LORIMAND_TARGET_CLMUL inline __m128i ByteReverse(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// The 256-bit carry-less product a * b as (lo, hi), accumulated into (lo, hi).
LORIMAND_TARGET_CLMUL inline void ClmulAcc(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  // In the selector the low digit picks the half of a and the high digit the half of b: 0x00 is
  // low by low, 0x11 high by high, and 0x10 and 0x01 are the two cross products.
  const __m128i p00 = _mm_clmulepi64_si128(a, b, 0x00);
  const __m128i p11 = _mm_clmulepi64_si128(a, b, 0x11);
  const __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x10), _mm_clmulepi64_si128(a, b, 0x01));
  // The cross products belong at bits 64 to 191, so their low half goes into the top of lo and
  // their high half into the bottom of hi. Addition is xor without carries, so products of several
  // blocks can pile up in (lo, hi) before one reduction.
  lo = _mm_xor_si128(lo, _mm_xor_si128(p00, _mm_slli_si128(mid, 8)));
  hi = _mm_xor_si128(hi, _mm_xor_si128(p11, _mm_srli_si128(mid, 8)));
}

// Both the shift and the reduction are linear over xor, so reducing a sum of products equals
// summing the reduced products. The eight-block paths rely on this to call it once per group.
LORIMAND_TARGET_CLMUL inline __m128i ShiftReduce(__m128i lo, __m128i hi) {
  // (hi:lo) <<= 1
  __m128i carryLo = _mm_srli_epi32(lo, 31), carryHi = _mm_srli_epi32(hi, 31);
  // SSE2 has no shift of the whole register by single bits, so each 32-bit lane is shifted alone,
  // and the top bits saved above are put back as the lowest bits of the next lane up.
  lo = _mm_slli_epi32(lo, 1);
  hi = _mm_slli_epi32(hi, 1);
  // Bit 127 of lo has to cross into bit 0 of hi: moving lane 3 down by 12 bytes puts it there.
  const __m128i cross = _mm_srli_si128(carryLo, 12);
  carryHi = _mm_slli_si128(carryHi, 4);
  carryLo = _mm_slli_si128(carryLo, 4);
  lo = _mm_or_si128(lo, carryLo);
  hi = _mm_or_si128(_mm_or_si128(hi, carryHi), cross);
  // Reduction: first phase
  __m128i a = _mm_slli_epi32(lo, 31), b = _mm_slli_epi32(lo, 30), c = _mm_slli_epi32(lo, 25);
  // The shift counts 31, 30 and 25 are 32 minus 1, 2 and 7: they catch the bits that the lane-wise
  // right shifts of the second phase would lose between lanes.
  a = _mm_xor_si128(_mm_xor_si128(a, b), c);
  // Lanes 1 to 3 of the caught bits wait here for the second phase, while lane 0 is folded into
  // the top lane of lo at once. That fold changes only bits 121 to 127 of lo, and the caught bits
  // come from the low seven bits of each lane, so taking them before the fold is correct.
  const __m128i spill = _mm_srli_si128(a, 4);
  a = _mm_slli_si128(a, 12);
  lo = _mm_xor_si128(lo, a);
  // second phase
  __m128i t = _mm_srli_epi32(lo, 1);
  t = _mm_xor_si128(t, _mm_srli_epi32(lo, 2));
  t = _mm_xor_si128(t, _mm_srli_epi32(lo, 7));
  t = _mm_xor_si128(t, spill);
  lo = _mm_xor_si128(lo, t);
  return _mm_xor_si128(hi, lo);
}

LORIMAND_TARGET_CLMUL inline __m128i LoadReversed(const uint8_t* p) {
  return ByteReverse(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

LORIMAND_TARGET_CLMUL inline __m128i GfMul(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  ClmulAcc(a, b, lo, hi);
  return ShiftReduce(lo, hi);
}

}  // namespace

namespace {
// Powers are counted from 1: H^1 sits at offset 0 and H^8 at offset 112. An index of 0 would read
// in front of the table.
LORIMAND_TARGET_CLMUL inline __m128i Power(const uint8_t* powers, int i) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers + 16 * (i - 1)));
}
}  // namespace

// The powers are stored byte-reversed, ready for the multiplier, and not in GCM's own byte order.
// The table therefore fits only code that loads it without reversing, as Power and AesGcmGroups
// do.
LORIMAND_TARGET_CLMUL void GHashPrepare(const uint8_t* H, uint8_t* Powers) {
  const __m128i h = LoadReversed(H);
  __m128i p = h;
  for (int i = 0; i < 8; ++i) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Powers + 16 * i), p);
    p = GfMul(p, h);
  }
}

LORIMAND_TARGET_CLMUL void GHashBlocks(const uint8_t* Powers, uint8_t* X, const uint8_t* Data, size_t Count) {
  // X is kept byte-reversed in a register through both loops and turned back once at the end.
  __m128i x = LoadReversed(X);
  size_t i = 0;
  // Eight blocks per reduction: X' = (X + C1) H^8 + C2 H^7 + ... + C8 H.
  for (; i + 8 <= Count; i += 8) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    // The running value joins the first block because that block gets the highest power. Block j
    // is multiplied by H^(8 - j), down to H^1 for j = 7, which unrolls eight steps of the plain
    // recurrence.
    ClmulAcc(_mm_xor_si128(x, LoadReversed(Data + 16 * i)), Power(Powers, 8), lo, hi);
    for (int j = 1; j < 8; ++j) ClmulAcc(LoadReversed(Data + 16 * (i + j)), Power(Powers, 8 - j), lo, hi);
    x = ShiftReduce(lo, hi);
  }
  // At most seven blocks are left, each with its own reduction; Count 10 is one group of eight and
  // two single steps.
  for (; i < Count; ++i) x = GfMul(_mm_xor_si128(x, LoadReversed(Data + 16 * i)), Power(Powers, 1));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(X), ByteReverse(x));
}

// ---------------------------------------------------------------- AES-GCM
// Counter mode and GHASH in one loop: each group of eight counter blocks goes through
// the AES rounds while the carry-less products of eight ciphertext blocks (this group's
// when decrypting, the previous group's when encrypting) run beside them on the other
// execution units. Same results as AesCtrXor and GHashBlocks block by block.

#define LORIMAND_TARGET_GCM __attribute__((target("aes,pclmul,sse4.1,ssse3")))

namespace {

// X := (X xor C1) H^8 + C2 H^7 + ... + C8 H for the eight blocks at c, by Karatsuba:
// three carry-less products per block, hk[j] holding the xor of h[j]'s halves, and the
// middle terms of the eight blocks combined once.
LORIMAND_TARGET_GCM inline __m128i GHash8(__m128i x, const __m128i* h, const __m128i* hk, const uint8_t* c) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128(), mid = _mm_setzero_si128();
  for (int j = 0; j < 8; ++j) {
    __m128i a = LoadReversed(c + 16 * j);
    if (j == 0) a = _mm_xor_si128(a, x);
    // h[0] is H^1, so block 0 takes h[7], which is H^8.
    const __m128i hj = h[7 - j];
    lo = _mm_xor_si128(lo, _mm_clmulepi64_si128(a, hj, 0x00));
    hi = _mm_xor_si128(hi, _mm_clmulepi64_si128(a, hj, 0x11));
    // 0x4E swaps the two 64-bit halves, so the low half of ak becomes the xor of both halves of a,
    // the Karatsuba factor that matches hk.
    const __m128i ak = _mm_xor_si128(a, _mm_shuffle_epi32(a, 0x4E));
    mid = _mm_xor_si128(mid, _mm_clmulepi64_si128(ak, hk[7 - j], 0x00));
  }
  // mid holds the sums of (low + high)(low + high); taking out the low and the high products
  // leaves the cross terms. Doing it once after the loop is enough because everything is xor.
  mid = _mm_xor_si128(mid, _mm_xor_si128(lo, hi));
  lo = _mm_xor_si128(lo, _mm_slli_si128(mid, 8));
  hi = _mm_xor_si128(hi, _mm_srli_si128(mid, 8));
  return ShiftReduce(lo, hi);
}

}  // namespace

// Covers whole 128-byte groups; a shorter tail and the closing GHASH length block are not handled
// here. Powers must come from GHashPrepare for the same key.
LORIMAND_TARGET_GCM void AesGcmGroups(const uint8_t* EncKeys, int Rounds, uint8_t* Counter, const uint8_t* Powers,
                                      uint8_t* X, uint8_t* Data, size_t Groups, bool Decrypting) {
  __m128i h[8], hk[8];
  for (int j = 0; j < 8; ++j) {
    h[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Powers + 16 * j));
    hk[j] = _mm_xor_si128(h[j], _mm_shuffle_epi32(h[j], 0x4E));
  }
  __m128i x = LoadReversed(X);
  // The first 12 bytes of the counter block stay as loaded; lane 3 is replaced for each block.
  const __m128i base = Load(Counter);
  // The counter is read as a 32-bit number, so it wraps without carrying into the IV bytes: after
  // FF FF FF FF the next block uses 00 00 00 00.
  uint32_t c = (static_cast<uint32_t>(Counter[12]) << 24) | (static_cast<uint32_t>(Counter[13]) << 16) |
               (static_cast<uint32_t>(Counter[14]) << 8) | Counter[15];
  for (size_t g = 0; g < Groups; ++g) {
    uint8_t* d = Data + 128 * g;
    __m128i b[8];
    __m128i k = Key(EncKeys, 0);
    for (int j = 0; j < 8; ++j) {
      const uint32_t v = c + 1u + static_cast<uint32_t>(j);  // inc32 before each block
      // Lanes are little-endian in memory, so the value is byte-swapped first: v = 1 becomes
      // 0x01000000, which lies in memory as 00 00 00 01.
      const uint32_t be = (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
      b[j] = _mm_xor_si128(_mm_insert_epi32(base, static_cast<int>(be), 3), k);
    }
    c += 8;
    // GHASH takes ciphertext in both directions. When decrypting it is in d now and gone after the
    // stores below; when encrypting, this group's does not exist yet, so the previous group's is
    // hashed and group 0 has nothing to hash.
    if (Decrypting)
      x = GHash8(x, h, hk, d);  // the ciphertext, before it is overwritten
    else if (g > 0)
      x = GHash8(x, h, hk, d - 128);
    for (int r = 1; r < Rounds; ++r) {
      k = Key(EncKeys, r);
      for (int j = 0; j < 8; ++j) b[j] = _mm_aesenc_si128(b[j], k);
    }
    k = Key(EncKeys, Rounds);
    for (int j = 0; j < 8; ++j) Store(d + 16 * j, _mm_xor_si128(Load(d + 16 * j), _mm_aesenclast_si128(b[j], k)));
  }
  // The last encrypted group has had no later turn of the loop to hash it. The check on Groups
  // also keeps Groups - 1 from wrapping.
  if (!Decrypting && Groups > 0) x = GHash8(x, h, hk, Data + 128 * (Groups - 1));
  // Stores the last counter used, since the next call raises it before use: starting at 1, two
  // groups use 2 to 17 and leave 17.
  Counter[12] = static_cast<uint8_t>(c >> 24);
  Counter[13] = static_cast<uint8_t>(c >> 16);
  Counter[14] = static_cast<uint8_t>(c >> 8);
  Counter[15] = static_cast<uint8_t>(c);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(X), ByteReverse(x));
}

// ---------------------------------------------------------------- SHA-1

// The chaining values stay in registers from one block to the next: between calls per
// block their store and reload would sit on the rounds' chain.
LORIMAND_TARGET_SHA void Sha1Blocks(uint32_t* State, const uint8_t* Data, size_t Blocks) {
  // Reverses all 16 bytes, which turns the words big-endian and also puts the first word into the
  // highest lane, where the SHA-1 instructions expect it.
  const __m128i mask = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four words so that A is in the highest lane; the same shuffle restores the
  // order before the store.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(State[4]), 0, 0, 0);
  for (; Blocks > 0; --Blocks, Data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = e0;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * i)), mask);
    // Group g of four rounds takes W[4g .. 4g+3] from m[g % 4]; later groups' words are
    // built in the ring: msg1 three groups ahead, xor two ahead, msg2 one ahead.
    __m128i e = _mm_add_epi32(eSave, m[0]);
    // SHA1NEXTE gets the next E by rotating A as it was before the last four rounds, so the old
    // abcd is kept. Group 0 adds E directly, because there it is already E and not an older A.
    __m128i prev = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
// The ranges make each schedule step feed groups 4 to 19 exactly: msg1 runs at groups 1 to 16, the
// xor at 2 to 17, msg2 at 3 to 18. The argument f has to be a constant; it selects round function
// and constant for each twenty rounds, which is five groups.
#define LORIMAND_SHA1_GROUP(g, f)                                                   \
  {                                                                                 \
    e = _mm_sha1nexte_epu32(prev, m[(g) % 4]);                                      \
    prev = abcd;                                                                    \
    if ((g) >= 3 && (g) <= 18) m[((g) + 1) % 4] = _mm_sha1msg2_epu32(m[((g) + 1) % 4], m[(g) % 4]); \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f);                                         \
    if ((g) >= 1 && (g) <= 16) m[((g) + 3) % 4] = _mm_sha1msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]); \
    if ((g) >= 2 && (g) <= 17) m[((g) + 2) % 4] = _mm_xor_si128(m[((g) + 2) % 4], m[(g) % 4]);     \
  }
    // Group 0's schedule steps (none of msg2, msg1 or xor apply at 0).
    LORIMAND_SHA1_GROUP(1, 0)
    LORIMAND_SHA1_GROUP(2, 0)
    LORIMAND_SHA1_GROUP(3, 0)
    LORIMAND_SHA1_GROUP(4, 0)
    LORIMAND_SHA1_GROUP(5, 1)
    LORIMAND_SHA1_GROUP(6, 1)
    LORIMAND_SHA1_GROUP(7, 1)
    LORIMAND_SHA1_GROUP(8, 1)
    LORIMAND_SHA1_GROUP(9, 1)
    LORIMAND_SHA1_GROUP(10, 2)
    LORIMAND_SHA1_GROUP(11, 2)
    LORIMAND_SHA1_GROUP(12, 2)
    LORIMAND_SHA1_GROUP(13, 2)
    LORIMAND_SHA1_GROUP(14, 2)
    LORIMAND_SHA1_GROUP(15, 3)
    LORIMAND_SHA1_GROUP(16, 3)
    LORIMAND_SHA1_GROUP(17, 3)
    LORIMAND_SHA1_GROUP(18, 3)
    LORIMAND_SHA1_GROUP(19, 3)
#undef LORIMAND_SHA1_GROUP
    // E of the next block: sha1nexte adds the saved E to the rotated A of round 76.
    e0 = _mm_sha1nexte_epu32(prev, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), _mm_shuffle_epi32(abcd, 0x1B));
  // E travels in the highest lane, with zeros below it at the start.
  State[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// ---------------------------------------------------------------- SHA-256

namespace {
// The 16-byte alignment is required: the round groups read this table with aligned loads, which
// fault on other addresses.
alignas(16) const uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
}  // namespace

LORIMAND_TARGET_SHA void Sha256Blocks(uint32_t* State, const uint8_t* Data, size_t Blocks) {
  // Swaps bytes within each word but leaves the words in order, unlike the SHA-1 mask above.
  const __m128i mask = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // The round instruction keeps the state as ABEF and CDGH.
  __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State)), 0xB1);      // CDAB
  // The letters in these notes name lanes from the highest down.
  __m128i state1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(State + 4)), 0x1B);  // EFGH
  __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);     // ABEF
  state1 = _mm_blend_epi16(state1, tmp, 0xF0);          // CDGH
  for (; Blocks > 0; --Blocks, Data += 64) {
    // The values before the block are added back after its 64 rounds.
    const __m128i save0 = state0, save1 = state1;
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(Data + 16 * i)), mask);
    // Group g of four rounds takes W[4g .. 4g+3] from m[g % 4]: msg1 three groups
    // ahead, the W[t-7] addition and msg2 one group ahead.
#define LORIMAND_SHA256_GROUP(g)                                                                  \
    {                                                                                             \
      __m128i msg = _mm_add_epi32(m[(g) % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * (g)))); \
      state1 = _mm_sha256rnds2_epu32(state1, state0, msg);                                        \
      if ((g) >= 3 && (g) <= 14) {                                                                \
        const __m128i t7 = _mm_alignr_epi8(m[(g) % 4], m[((g) + 3) % 4], 4);                      \
        m[((g) + 1) % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[((g) + 1) % 4], t7), m[(g) % 4]); \
      }                                                                                           \
      msg = _mm_shuffle_epi32(msg, 0x0E);                                                         \
      state0 = _mm_sha256rnds2_epu32(state0, state1, msg);                                        \
      if ((g) >= 1 && (g) <= 12) m[((g) + 3) % 4] = _mm_sha256msg1_epu32(m[((g) + 3) % 4], m[(g) % 4]); \
    }
    // Each round instruction does two rounds from the low two words of msg, so a group runs it
    // twice, with 0x0E moving the upper two words down in between; state0 and state1 swap roles
    // and are back in place after the group. In the schedule the alignment picks W[t-7]: for words
    // 16 to 19, groups 2 and 3 hold words 8 to 15, and shifting by one word gives 9 to 12.
    LORIMAND_SHA256_GROUP(0)
    LORIMAND_SHA256_GROUP(1)
    LORIMAND_SHA256_GROUP(2)
    LORIMAND_SHA256_GROUP(3)
    LORIMAND_SHA256_GROUP(4)
    LORIMAND_SHA256_GROUP(5)
    LORIMAND_SHA256_GROUP(6)
    LORIMAND_SHA256_GROUP(7)
    LORIMAND_SHA256_GROUP(8)
    LORIMAND_SHA256_GROUP(9)
    LORIMAND_SHA256_GROUP(10)
    LORIMAND_SHA256_GROUP(11)
    LORIMAND_SHA256_GROUP(12)
    LORIMAND_SHA256_GROUP(13)
    LORIMAND_SHA256_GROUP(14)
    LORIMAND_SHA256_GROUP(15)
#undef LORIMAND_SHA256_GROUP
    state0 = _mm_add_epi32(state0, save0);
    state1 = _mm_add_epi32(state1, save1);
  }
  // Undoes the reordering from the top of the function, so State leaves in a to h order.
  tmp = _mm_shuffle_epi32(state0, 0x1B);       // FEBA
  state1 = _mm_shuffle_epi32(state1, 0xB1);    // DCHG
  state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
  state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State), state0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(State + 4), state1);
}

#else  // no x86 instructions in this build

bool Compiled() { return false; }
// These bodies stop the program instead of returning, so a call made without checking Compiled
// cannot pass off untouched data as a result.
void AesEncryptBlock(const uint8_t*, int, uint8_t*) { std::abort(); }
void AesDecryptBlock(const uint8_t*, int, uint8_t*) { std::abort(); }
void AesCtrXor(const uint8_t*, int, const uint8_t*, uint8_t*, size_t) { std::abort(); }
void AesCbcEncrypt(const uint8_t*, int, uint8_t*, uint8_t*, size_t) { std::abort(); }
void AesCbcDecrypt(const uint8_t*, int, uint8_t*, uint8_t*, size_t) { std::abort(); }
void GHashPrepare(const uint8_t*, uint8_t*) { std::abort(); }
void GHashBlocks(const uint8_t*, uint8_t*, const uint8_t*, size_t) { std::abort(); }
void AesGcmGroups(const uint8_t*, int, uint8_t*, const uint8_t*, uint8_t*, uint8_t*, size_t, bool) { std::abort(); }
void Sha1Blocks(uint32_t*, const uint8_t*, size_t) { std::abort(); }
void Sha256Blocks(uint32_t*, const uint8_t*, size_t) { std::abort(); }

#endif

}  // namespace lorimand::hw

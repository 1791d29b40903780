/*
 * Checks the byte helpers against fixed results: comparing, scrambling, integer loads and stores,
 * reversing, XOR and wiping. The expected values are written out as constants, so a wrong byte
 * order shows even where a store and its matching load would agree with each other. The tests
 * share no state and can run in any order.
 */
#include "Crypto/ScByteRoutines.h"

#include <gtest/gtest.h>

#include "Crypto/ScSecureZero.h"
#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

TEST(ScByteRoutines, CompareAndScramble) {
  const uint8_t a[] = {1, 2, 3, 4}, b[] = {1, 2, 9, 4}, c[] = {1, 2, 3, 4};
  EXPECT_EQ(CompareBytes(a, c, 4), 0);
  EXPECT_EQ(CompareBytes(a, b, 4), 6);  // B's byte minus A's
  EXPECT_EQ(CompareBytes(b, a, 4), -6);
  EXPECT_EQ(CompareBytesAt(a, c), 0);
  EXPECT_EQ(CompareBytesConstTime(a, c, 4), 0);
  // Only equal against unequal is checked here, not the sign or size of the result as for
  // CompareBytes.
  EXPECT_NE(CompareBytesConstTime(a, b, 4), 0);
  // Python: s = ((s ^ byte) * 134775813 + 1) & 0xffffffff; byte = s >> 24
  auto data = Hex("61626300ff");
  EXPECT_EQ(ScrambleBytes(0x12345678u, data.data(), data.size()), 0xfd0a88a8u);
  EXPECT_EQ(ToHex(data), "d0952445fd");
}

// Every load and store at an odd address, against the byte order written out by hand,
// and the bytes around a store left alone.
TEST(ScByteRoutines, LoadsAndStoresAtUnalignedAddressesInBothOrders) {
  struct Store {
    void (*Put)(uint8_t*);
    std::string Bytes;
  };
  const Store stores[] = {
      {[](uint8_t* p) { PutUInt32LE(0x11223344u, p); }, "44332211"},
      {[](uint8_t* p) { PutUInt32BE(0x11223344u, p); }, "11223344"},
      {[](uint8_t* p) { PutUInt64LE(0x0102030405060708ull, p); }, "0807060504030201"},
      {[](uint8_t* p) { PutUInt64BE(0x0102030405060708ull, p); }, "0102030405060708"},
  };
  for (const Store& s : stores) {
    std::vector<uint8_t> buf(11, 0xEE);
    s.Put(buf.data() + 1);
    // The 11 bytes give 22 hex digits: two for the guard byte in front and 20 for the rest. A
    // 4-byte store leaves six guard bytes behind it, an 8-byte store two.
    EXPECT_EQ(ToHex(buf), "ee" + s.Bytes + std::string(20 - s.Bytes.size(), 'e'));
  }
  const uint8_t bytes[] = {0xEE, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(GetUInt32LE(bytes + 1), 0x04030201u);
  EXPECT_EQ(GetUInt32BE(bytes + 1), 0x01020304u);
  EXPECT_EQ(GetUInt64LE(bytes + 1), 0x0807060504030201ull);
  EXPECT_EQ(GetUInt64BE(bytes + 1), 0x0102030405060708ull);
}

TEST(ScByteRoutines, LoadsStoresAndSwaps) {
  uint8_t buf[8];
  PutUInt64BE(0x0102030405060708ull, buf);
  EXPECT_EQ(GetUInt64BE(buf), 0x0102030405060708ull);
  EXPECT_EQ(GetUInt64LE(buf), 0x0807060504030201ull);
  EXPECT_EQ(SwapBytes32(0x11223344u), 0x44332211u);
  EXPECT_EQ(SwapBytes64(0x1122334455667788ull), 0x8877665544332211ull);
  EXPECT_EQ(ReverseBits4(0x1), 0x8u);
  EXPECT_EQ(ReverseBits4(0x6), 0x6u);
  std::vector<uint8_t> v = {1, 2, 3, 4, 5};
  ReverseBytes(v.data(), 1, 3);
  EXPECT_EQ(v, (std::vector<uint8_t>{1, 4, 3, 2, 5}));
  std::vector<uint8_t> dst(12, 0xF0);
  const uint8_t src[] = {0x0F, 0xFF, 0x00};
  XorBuffer(dst.data(), 2, src, 3);  // word index 2 = byte 8
  // F0 ^ 0F = FF, F0 ^ FF = 0F and F0 ^ 00 = F0; byte 11 lies past the three source bytes and
  // keeps its value.
  EXPECT_EQ(ToHex(dst), "f0f0f0f0f0f0f0f0ff0ff0f0");
  // 33 is odd, so a wipe that worked in whole words only would leave the last byte behind.
  std::vector<uint8_t> secret(33, 0x5A);
  SecureZero(secret);
  EXPECT_EQ(secret, std::vector<uint8_t>(33, 0));
}

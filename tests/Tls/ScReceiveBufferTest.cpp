/*
 * Exercises a receive buffer that stores bytes in fixed-size blocks, first on one thread and then
 * with a writer and a reader running together. Patterned data goes in through Write and is
 * compared after Read, so lost or reordered bytes show up. The waiting test checks how WaitForData
 * answers by byte count, time limit and closed state.
 */
#include "Tls/ScReceiveBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

namespace lorimand {
namespace {

using namespace std::chrono_literals;

// The i >> 8 term keeps the bytes from repeating every 256 positions: with start 0, index 0 gives
// 0 and index 256 gives 1.
std::vector<uint8_t> Pattern(size_t n, uint8_t start = 0) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(start + i * 7 + (i >> 8));
  return v;
}

TEST(ScReceiveBufferTest, BlocksGrowWithWritesAndShrinkWithReads) {
  TReceiveBuffer b(16384);
  const std::vector<uint8_t> data = Pattern(40000);
  b.Write(data.data(), 0, 40000);
  EXPECT_EQ(b.BlockCount(), 3);
  EXPECT_EQ(b.DataLength(), 40000);
  // Read in uneven pieces, across block boundaries.
  std::vector<uint8_t> out(40000);
  int32_t got = 0;
  // The first two pieces end exactly on a block boundary. After 5000 more, 18616 bytes remain, so
  // the request for 20000 comes back short and the last one adds 0.
  for (int32_t piece : {1, 16383, 5000, 20000, 100000}) got += b.Read(out.data(), got, piece);
  EXPECT_EQ(got, 40000);
  EXPECT_EQ(out, data);
  EXPECT_EQ(b.BlockCount(), 1);
  EXPECT_EQ(b.DataLength(), 0);
  EXPECT_EQ(b.ReadPosition(), 40000 - 2 * 16384);
  // Filling the last block up to its end and reading it empties it in place.
  const std::vector<uint8_t> rest = Pattern(16384 - b.WritePosition(), 3);
  b.Write(rest.data(), 0, static_cast<int32_t>(rest.size()));
  // The last block stood at 7232, so rest holds 9152 bytes, and the far larger request returns
  // just those.
  EXPECT_EQ(b.Read(nullptr, 0, 1 << 20), static_cast<int32_t>(rest.size()));  // null destination skips
  EXPECT_EQ(b.BlockCount(), 1);
  EXPECT_EQ(b.ReadPosition(), 0);
  EXPECT_EQ(b.WritePosition(), 0);
  EXPECT_EQ(b.Read(out.data(), 0, 10), 0);
  b.Write(data.data(), 5, 0);  // nothing
  EXPECT_EQ(b.DataLength(), 0);
  EXPECT_THROW(b.Write(nullptr, 0, 3), EScError);
  EXPECT_THROW(b.Read(out.data(), -1, 3), EScError);
}

TEST(ScReceiveBufferTest, WaitForDataByTimeAndState) {
  TReceiveBuffer b(64);
  TScErrorCode code = seSuccess;
  EXPECT_FALSE(b.WaitForData(1, 0, code));  // 0 ms only looks
  EXPECT_EQ(code, static_cast<TScErrorCode>(29));
  EXPECT_FALSE(b.WaitForData(1, 20, code));
  EXPECT_EQ(code, static_cast<TScErrorCode>(29));

  std::atomic<int> notified{0};
  b.SetOnReceive([&] { ++notified; });
  const std::vector<uint8_t> data = Pattern(100);
  std::thread writer([&] {
    std::this_thread::sleep_for(20ms);
    b.Write(data.data(), 0, 50);
    std::this_thread::sleep_for(20ms);
    b.Write(data.data(), 50, 50);
  });
  EXPECT_TRUE(b.WaitForData(100, 5000, code));  // woken by each write, satisfied by the second
  EXPECT_EQ(code, seSuccess);
  // Joining first guarantees that the second Write has returned before the notifications are
  // counted.
  writer.join();
  EXPECT_EQ(notified, 2);
  EXPECT_TRUE(b.WaitForData(100, 0, code));

  // Closed: enough data still answers yes, too little answers 93 at once.
  b.Close();
  EXPECT_TRUE(b.WaitForData(100, -1, code));
  // 101 is one more than the 100 bytes still unread, and after Close even an unlimited wait must
  // not block.
  EXPECT_FALSE(b.WaitForData(101, -1, code));
  EXPECT_EQ(code, static_cast<TScErrorCode>(93));

  // A waiter without limit is woken by Close.
  TReceiveBuffer c(64);
  std::thread closer([&] {
    std::this_thread::sleep_for(20ms);
    c.Close();
  });
  EXPECT_FALSE(c.WaitForData(1, -1, code));
  EXPECT_EQ(code, static_cast<TScErrorCode>(93));
  closer.join();
}

TEST(ScReceiveBufferTest, OneWriterAndOneReaderKeepTheByteOrder) {
  TReceiveBuffer b(1000);
  const std::vector<uint8_t> data = Pattern(200000, 9);
  std::thread writer([&] {
    // 777 does not divide 200000, so the final write is cut to 311 bytes.
    for (int32_t off = 0; off < 200000; off += 777) b.Write(data.data(), off, std::min(777, 200000 - off));
  });
  std::vector<uint8_t> out(200000);
  int32_t got = 0;
  while (got < 200000) {
    ASSERT_TRUE(b.WaitForData(1, 5000));
    // The cap keeps the last read inside out.
    got += b.Read(out.data(), got, 1234 < 200000 - got ? 1234 : 200000 - got);
  }
  writer.join();
  EXPECT_EQ(out, data);
}

}  // namespace
}  // namespace lorimand

/*
 * Exercises a segmented byte pipe, the buffer pool beneath it and the slice helper for memory
 * references. The writer asks for memory, fills it, advances and then flushes; the reader gets the
 * flushed bytes as a chain of pieces and must end each successful read with an advance before
 * starting another. Expected values follow from the pool's size classes and the pause and resume
 * thresholds, so changing those limits breaks the arithmetic here. Failures are compared as a
 * class name joined to a message, which makes the exact exception wording part of the contract.
 * Most cases drive both ends from one thread, while two use a second thread to cover waiting and
 * concurrent access.
 */
#include "Tls/ScPipe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/ScCLRClasses.h"

using namespace lorimand;

namespace {

// Turns the outcome of a call into a string, so one comparison covers both the exception type and
// its text. Only ELorimandError and its descendants are caught; any other exception escapes to
// GoogleTest and fails the test. A call that throws nothing yields "no exception", which keeps the
// mismatch readable.
template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const ELorimandError& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no exception";
}

// Copies the data into the pipe and advances, but leaves the flush to the caller, because several
// tests depend on the gap between the two. Without a positive hint, the data size is the hint. A
// failed ASSERT_GE returns from this helper only, and the calling test carries on.
void WriteBytes(TScPipe& pipe, const std::vector<uint8_t>& data, int32_t hint = 0) {
  TScMemoryRef m = pipe.Writer().GetMemory(hint > 0 ? hint : static_cast<int32_t>(data.size()));
  ASSERT_GE(m.Length, static_cast<int32_t>(data.size()));
  // An empty vector may return a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (!data.empty()) std::memcpy(m.Data(), data.data(), data.size());
  pipe.Writer().Advance(static_cast<int32_t>(data.size()));
}

// Steps by 7 modulo 256. As 7 is odd, the values repeat only after 256 bytes, so small shifts or
// lost bytes show up in a comparison.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

}  // namespace

TEST(ScMemoryPool, SizeClassesAndReuse) {
  TScMemoryPool pool;
  TScPooledBuffer a = pool.Rent(5000);
  EXPECT_EQ(a.Size, 16384);
  uint8_t* address = a.Address;
  pool.Return(a);
  EXPECT_EQ(pool.PooledCount(1), 1);
  // 10000 falls in the same 16384-byte class as the earlier 5000, so the returned block comes back
  // at the same address and the class count drops to 0.
  TScPooledBuffer b = pool.Rent(10000);
  EXPECT_EQ(b.Address, address);
  EXPECT_EQ(b.Size, 16384);
  EXPECT_EQ(pool.PooledCount(1), 0);
  pool.Return(b);

  // The pairs sit on the class edges: 4096 still fits the smallest class, while 4097 moves up to
  // 16384. Above 65536 the buffer has exactly the requested size, as with 70000.
  struct Case {
    int32_t request, size;
  } cases[] = {{0, 4096}, {1, 4096}, {4096, 4096}, {4097, 16384}, {16385, 32768}, {65536, 65536}, {70000, 70000}};
  for (const Case& c : cases) {
    TScPooledBuffer x = pool.Rent(c.request);
    EXPECT_EQ(x.Size, c.size) << c.request;
    pool.Return(x);
  }
  // The oversized buffer is freed on return, not kept in any class.
  for (int32_t i = 0; i < TScMemoryPool::ClassCount; ++i) EXPECT_LE(pool.PooledCount(i), 1);
  EXPECT_THROW(pool.Rent(-1), ArgumentException);
}

TEST(ScMemoryPool, KeepsAtMost64PerClass) {
  TScMemoryPool pool;
  std::vector<TScPooledBuffer> rented;
  // All 65 buffers are held at once, so they are distinct. Renting and returning in turn would
  // reuse one buffer and never reach the limit of 64.
  for (int i = 0; i < 65; ++i) rented.push_back(pool.Rent(100));
  for (auto& r : rented) pool.Return(r);
  EXPECT_EQ(pool.PooledCount(0), 64);
}

TEST(ScMemoryRef, SliceBounds) {
  uint8_t buf[10] = {};
  // The view covers bytes 2 to 7 of the array. Slice offsets are relative to the view, so slicing
  // at 2 gives an absolute offset of 4.
  TScMemoryRef r{buf, 2, 6};
  TScMemoryRef s = TScMemoryRefHelper::Slice(r, 2, 3);
  EXPECT_EQ(s.Offset, 4);
  EXPECT_EQ(s.Length, 3);
  // Slicing exactly at the end is allowed and gives an empty view; 7 is the first offset refused.
  // With an explicit length the sum counts: 2 + 5 = 7 exceeds 6, and the error still names Offset.
  EXPECT_EQ(TScMemoryRefHelper::Slice(r, 6).Length, 0);
  EXPECT_EQ(MessageOf([&] { TScMemoryRefHelper::Slice(r, 7); }), "ArgumentException: Offset");
  EXPECT_EQ(MessageOf([&] { TScMemoryRefHelper::Slice(r, 2, 5); }), "ArgumentException: Offset");
  EXPECT_EQ(MessageOf([&] { TScMemoryRefHelper::Slice(r, -1, 1); }), "ArgumentException: Offset");
}

TEST(ScPipe, GetMemoryCreatesAndLinksSegments) {
  TScMemoryPool pool;
  TScPipeOptions opt;
  opt.Pool = &pool;
  TScPipe pipe(opt);
  TScMemoryRef m = pipe.Writer().GetMemory(0);
  EXPECT_EQ(m.Length, 4096);
  pipe.Writer().Advance(1096);
  // 3000 bytes free in the head: a hint of 5000 commits it and links a 16384-byte segment.
  TScMemoryRef m2 = pipe.Writer().GetMemory(5000);
  EXPECT_EQ(m2.Length, 16384);
  EXPECT_NE(m2.Buffer, m.Buffer);
  pipe.Writer().Advance(10);
  pipe.Writer().Flush();
  TScReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  ASSERT_TRUE(r.Buffer);
  EXPECT_EQ(r.Buffer->Length(), 1106);
  // TryGet moves this position forward on each call and returns false after the last piece. The
  // pieces show only the bytes advanced over, 1096 and 10, not the segment capacities.
  TScSequencePosition p = r.Buffer->Start();
  TScMemoryRef piece;
  std::vector<int32_t> lengths;
  while (r.Buffer->TryGet(p, piece)) lengths.push_back(piece.Length);
  EXPECT_EQ(lengths, (std::vector<int32_t>{1096, 10}));
  pipe.Reader().AdvanceTo(r.Buffer->End());
}

TEST(ScPipe, AdvanceBeyondFreeBytes) {
  TScPipe pipe;
  TScMemoryRef m = pipe.Writer().GetMemory(10);
  EXPECT_EQ(MessageOf([&] { pipe.Writer().Advance(m.Length + 1); }), "ArgumentException: Count");
  EXPECT_EQ(MessageOf([&] { pipe.Writer().GetMemory(-1); }), "ArgumentException: SizeHint");
}

TEST(ScPipe, ReadWriteRoundTrip) {
  TScPipe pipe;
  TScReadResult r;
  // A TryRead that returns false opens no read, so no AdvanceTo is owed and the next attempt may
  // follow directly.
  EXPECT_FALSE(pipe.Reader().TryRead(r));
  const auto data = Pattern(10, 1);
  WriteBytes(pipe, data);
  // Not visible before the flush.
  EXPECT_FALSE(pipe.Reader().TryRead(r));
  TScFlushResult f = pipe.Writer().Flush();
  EXPECT_FALSE(f.IsCanceled);
  EXPECT_FALSE(f.IsCompleted);
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  ASSERT_TRUE(r.Buffer);
  EXPECT_EQ(r.Buffer->ToBytes(), data);
  // The refused second read leaves the first one open, so its buffer can still be passed to
  // AdvanceTo below.
  EXPECT_EQ(MessageOf([&] {
              TScReadResult r2;
              pipe.Reader().TryRead(r2);
            }),
            "InvalidOperationException: Reading is already in progress");
  pipe.Reader().AdvanceTo(r.Buffer->End());
  EXPECT_FALSE(pipe.Reader().TryRead(r));
  EXPECT_EQ(pipe.GetUnconsumedBytes(), 0);
}

TEST(ScPipe, PartialConsumeKeepsTheRest) {
  TScPipe pipe;
  const auto data = Pattern(9000, 3);
  // Three writes in 4096-byte segments spill over segment ends.
  for (size_t off = 0; off < data.size(); off += 3000) {
    // Each 3000-byte request finds only 1096 bytes left in a 4096-byte segment, so it gets a new
    // segment and the read consists of several pieces.
    std::vector<uint8_t> part(data.begin() + off, data.begin() + std::min(off + 3000, data.size()));
    WriteBytes(pipe, part);
  }
  pipe.Writer().Flush();
  TScReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  ASSERT_EQ(r.Buffer->ToBytes(), data);
  // Consume the first piece only, but say everything was looked at.
  TScSequencePosition p = r.Buffer->Start();
  TScMemoryRef first;
  ASSERT_TRUE(r.Buffer->TryGet(p, first));
  // The index counts within its segment. The first piece starts at index 0 here, so its length
  // marks the position just past it.
  TScSequencePosition consumed{r.Buffer->Start().Segment, first.Length};
  pipe.Reader().AdvanceTo(consumed, r.Buffer->End());
  // Everything examined: the reader waits for new data.
  EXPECT_FALSE(pipe.Reader().TryRead(r));
  WriteBytes(pipe, {0xAA});
  pipe.Writer().Flush();
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  std::vector<uint8_t> rest(data.begin() + first.Length, data.end());
  rest.push_back(0xAA);
  EXPECT_EQ(r.Buffer->ToBytes(), rest);
  pipe.Reader().AdvanceTo(r.Buffer->End());
}

TEST(ScPipe, AdvanceToErrors) {
  TScPipe pipe;
  WriteBytes(pipe, Pattern(100, 0));
  pipe.Writer().Flush();
  TScReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  TScSequencePosition start = r.Buffer->Start();
  TScSequencePosition later{start.Segment, 50};
  // The failed call does not close the read, which is why the valid AdvanceTo after it succeeds.
  EXPECT_EQ(MessageOf([&] { pipe.Reader().AdvanceTo(later, start); }),
            "InvalidOperationException: The examined position must be greater than or equal to the consumed position");
  // Only 50 of the 100 bytes are examined, so the next TryRead succeeds at once without new data.
  // Had the examined position been the end, it would have returned false.
  pipe.Reader().AdvanceTo(later, later);
  EXPECT_EQ(MessageOf([&] { pipe.Reader().AdvanceTo(later, later); }),
            "InvalidOperationException: No reading operation to complete");
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_EQ(MessageOf([&] { pipe.Reader().AdvanceTo(later, start); }),
            "InvalidOperationException: The examined position must be greater than or equal to the consumed position");
  TScSequencePosition end = r.Buffer->End();
  pipe.Reader().AdvanceTo(end);
  ASSERT_FALSE(pipe.Reader().TryRead(r));
}

TEST(ScPipe, AdvancePastAnEmptiedPipe) {
  TScPipe pipe;
  WriteBytes(pipe, {1, 2, 3});
  pipe.Writer().Flush();
  TScReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  TScSequencePosition end = r.Buffer->End();
  pipe.Reader().AdvanceTo(end);
  // Cancelling makes the next TryRead return true on an empty pipe, with IsCanceled set and no
  // buffer. That opens a read in which the old end position can be tried against a pipe holding no
  // data.
  pipe.Reader().CancelPendingRead();
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_TRUE(r.IsCanceled);
  EXPECT_FALSE(r.Buffer);
  EXPECT_EQ(MessageOf([&] { pipe.Reader().AdvanceTo(end); }),
            "InvalidOperationException: The PipeReader has already advanced past the provided position");
}

TEST(ScPipe, ZeroThresholdsNeverPause) {
  TScPipeOptions opt;
  opt.PauseWriterThreshold = 0;
  opt.ResumeWriterThreshold = 0;
  TScPipe pipe(opt);
  // Nothing reads here, so a paused writer would have nobody to resume it. The 100 writes of 4000
  // bytes simply pile up to 400000.
  for (int i = 0; i < 100; ++i) {
    WriteBytes(pipe, Pattern(4000, static_cast<uint8_t>(i)));
    TScFlushResult f = pipe.Writer().Flush(0);
    EXPECT_FALSE(f.IsCanceled);
  }
  EXPECT_FALSE(pipe.IsWriterPaused());
  EXPECT_EQ(pipe.GetUnconsumedBytes(), 400000);
}

TEST(ScPipe, PausedWriterTimesOutAndResumes) {
  TScPipeOptions opt;
  opt.PauseWriterThreshold = 8000;
  opt.ResumeWriterThreshold = 4000;
  TScPipe pipe(opt);
  WriteBytes(pipe, Pattern(9000, 0));
  // 9000 unread bytes exceed the pause threshold of 8000, so the flush waits and times out. The
  // bytes stay in the pipe despite the exception, and the reader thread later receives them.
  EXPECT_EQ(MessageOf([&] { pipe.Writer().Flush(1); }),
            "OperationCanceledException: The writing timed out after 1 milliseconds");
  EXPECT_TRUE(pipe.IsWriterPaused());
  // Atomic because the continuation may run on the reader's thread. It is registered before that
  // thread starts, so the resume cannot come too early to be noticed.
  std::atomic<bool> resumedCalled{false};
  pipe.SetWriterContinuation([&] { resumedCalled = true; });
  std::thread reader([&] {
    TScReadResult r;
    while (!pipe.Reader().TryRead(r)) std::this_thread::yield();
    pipe.Reader().AdvanceTo(r.Buffer->End());
  });
  // Without a timeout argument this waits for the reader. Consuming all 9000 bytes brings the
  // unread count to 0, below the resume threshold of 4000, which releases the writer.
  TScFlushResult f = pipe.Writer().Flush();
  reader.join();
  EXPECT_FALSE(f.IsCanceled);
  EXPECT_FALSE(pipe.IsWriterPaused());
  EXPECT_TRUE(resumedCalled);
}

TEST(ScPipe, CompletionRules) {
  TScPipe pipe;
  WriteBytes(pipe, {5, 6});
  // Completing also publishes the two bytes that were never flushed, and the reader sees them
  // together with IsCompleted.
  pipe.Writer().Complete();
  EXPECT_EQ(MessageOf([&] { pipe.Writer().GetMemory(1); }),
            "InvalidOperationException: Writing is not allowed after writer was completed");
  TScReadResult r;
  ASSERT_TRUE(pipe.Reader().TryRead(r));
  EXPECT_TRUE(r.IsCompleted);
  EXPECT_EQ(r.Buffer->ToBytes(), (std::vector<uint8_t>{5, 6}));
  pipe.Reader().AdvanceTo(r.Buffer->End());
  pipe.Reader().Complete();
  EXPECT_EQ(MessageOf([&] { pipe.Reader().TryRead(r); }),
            "InvalidOperationException: Reading is not allowed after reader was completed");

  TScPipe pipe2;
  // An exception given to the reader's Complete reaches the writer at its next flush; getting
  // memory and advancing still work before that.
  pipe2.Reader().Complete(std::make_exception_ptr(InvalidDataException("peer gone")));
  WriteBytes(pipe2, {1});
  EXPECT_EQ(MessageOf([&] { pipe2.Writer().Flush(); }), "InvalidDataException: peer gone");
}

TEST(ScPipe, ReaderContinuationRunsOnFlush) {
  TScPipe pipe;
  int calls = 0;
  pipe.SetReaderContinuation([&] { ++calls; });
  pipe.Writer().Flush();  // nothing written: nothing to announce
  EXPECT_EQ(calls, 0);
  WriteBytes(pipe, {1});
  pipe.Writer().Flush();
  EXPECT_EQ(calls, 1);
  std::vector<std::function<void()>> queued;
  // With a scheduler set, a flush hands the continuation over instead of running it inline. The
  // count therefore stays at 1 until the queued function is called.
  pipe.SetScheduler([&](std::function<void()> f) { queued.push_back(std::move(f)); });
  WriteBytes(pipe, {2});
  pipe.Writer().Flush();
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(queued.size(), 1u);
  queued[0]();
  EXPECT_EQ(calls, 2);
}

TEST(ScPipe, SegmentsGoBackToThePool) {
  // Declared outside the inner scope so that it outlives the pipe, whose destructor returns the
  // last segment to it.
  TScMemoryPool pool;
  {
    TScPipeOptions opt;
    opt.Pool = &pool;
    TScPipe pipe(opt);
    for (int round = 0; round < 3; ++round) {
      // 20000 bytes need the 32768-byte class, index 2. Consuming everything returns the buffer,
      // and the next round rents the same one again, so the count stays at 1.
      WriteBytes(pipe, Pattern(20000, 1));
      pipe.Writer().Flush();
      TScReadResult r;
      ASSERT_TRUE(pipe.Reader().TryRead(r));
      pipe.Reader().AdvanceTo(r.Buffer->End());
      // Steady traffic reuses one 32768-byte buffer.
      EXPECT_EQ(pool.PooledCount(2), 1);
    }
    WriteBytes(pipe, Pattern(100, 1));  // left in the pipe at destruction
  }
  EXPECT_EQ(pool.PooledCount(0), 1);
}

// A reader on another thread reads the segment the writer is still filling:
// every byte arrives once and in order (and ThreadSanitizer sees no race
// between the writer growing the segment and the reader walking it).
TEST(ScPipe, ReaderOnAnotherThreadReadsTheSegmentBeingWritten) {
  TScPipeOptions opt;
  opt.PauseWriterThreshold = 0;
  TScPipe pipe(opt);
  constexpr int32_t Chunks = 3000;
  constexpr int32_t ChunkSize = 7;
  std::thread writer([&] {
    for (int32_t i = 0; i < Chunks; ++i) {
      std::vector<uint8_t> chunk(ChunkSize);
      // The value is the byte's offset in the whole stream, modulo 256, so the final loop can
      // check order from the index alone.
      for (int32_t k = 0; k < ChunkSize; ++k) chunk[static_cast<size_t>(k)] = static_cast<uint8_t>(i * ChunkSize + k);
      WriteBytes(pipe, chunk, ChunkSize);
      pipe.Writer().Flush();
    }
  });
  std::vector<uint8_t> got;
  // The deadline ends the loop if bytes go missing, so the size check reports a failure instead of
  // the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (got.size() < static_cast<size_t>(Chunks * ChunkSize) && std::chrono::steady_clock::now() < deadline) {
    TScReadResult r;
    if (!pipe.Reader().TryRead(r) || !r.Buffer) {
      std::this_thread::yield();
      continue;
    }
    TScSequencePosition p = r.Buffer->Start();
    TScMemoryRef m;
    while (r.Buffer->TryGet(p, m)) got.insert(got.end(), m.Data(), m.Data() + m.Length);
    pipe.Reader().AdvanceTo(r.Buffer->End());
  }
  // Joined before the assertions, because a failing ASSERT returns early and destroying a joinable
  // std::thread terminates the process.
  writer.join();
  ASSERT_EQ(got.size(), static_cast<size_t>(Chunks * ChunkSize));
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
}

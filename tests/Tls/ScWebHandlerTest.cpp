// TCRWebHandler: write buffering, line writing, buffered reads, line reading and the
// reference count, over raw operations that record what they are asked and serve a
// scripted list of reads.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "Crypto/ScCLRClasses.h"
#include "Tls/ScVio.h"

namespace lorimand {
namespace {

// Made with new and given up through Release: the protected destructor rules out a local variable
// or a plain delete in a test.
class TScriptedHandler : public TCRWebHandler {
 public:
  explicit TScriptedHandler(bool* destroyed = nullptr) : FDestroyed(destroyed) {}

  // Each raw read returns the next piece (at most what was asked); none left: 0.
  std::deque<std::string> Reads;
  // One entry per raw write, so a test sees how the bytes were grouped; Written only shows which
  // bytes came out.
  std::vector<int32_t> WriteSizes;
  std::string Written;
  std::vector<int32_t> ReadRequests;
  bool Closed = false;

 protected:
  ~TScriptedHandler() override {
    // The flag lives outside the object, because a test can no longer ask the handler once it is
    // gone.
    if (FDestroyed != nullptr) *FDestroyed = true;
  }
  void RawWrite(const uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    WriteSizes.push_back(Count);
    Written.append(reinterpret_cast<const char*>(Buffer) + Offset, static_cast<size_t>(Count));
  }
  bool RawConnected() override { return !Closed; }
  void RawClose() override { Closed = true; }
  int32_t RawRead(uint8_t* Buffer, int32_t Offset, int32_t Count) override {
    // Noted before the empty check, so a read that finds nothing is counted too.
    ReadRequests.push_back(Count);
    if (Reads.empty()) return 0;
    std::string& piece = Reads.front();
    // A piece longer than the request is served in parts: the rest stays at the front of the queue
    // for the next read.
    const int32_t n = std::min<int32_t>(Count, static_cast<int32_t>(piece.size()));
    std::copy(piece.begin(), piece.begin() + n, Buffer + Offset);
    piece.erase(0, static_cast<size_t>(n));
    // A used-up piece must go at once; left in place, it would make the next read return 0, which
    // looks like the end of the data.
    if (piece.empty()) Reads.pop_front();
    return n;
  }

 private:
  bool* FDestroyed;
};

// Owns the one reference of a handler for a test.
struct THandlerRef {
  // A new handler counts one reference, and the destructor gives it back even when a failed ASSERT
  // leaves the test early.
  TScriptedHandler* H = new TScriptedHandler();
  ~THandlerRef() { H->Release(); }
};

TEST(WebHandler, WritesGoStraightThroughOrAreGathered) {
  // Longer than the largest single write below (30720), since each write starts again at offset 0.
  const std::vector<uint8_t> data(40000, 'x');
  struct Case {
    const char* Name;
    bool Buffering;
    std::vector<int32_t> Writes;
    std::vector<int32_t> RawSizes;  // after Flush
  } cases[] = {
      {"unbuffered", false, {10, 20}, {10, 20}},
      {"small writes are gathered", true, {10, 20, 30}, {60}},
      {"a large write to an empty buffer goes through", true, {16384}, {16384}},
      {"the buffer fills and the small rest waits", true, {16000, 1000}, {16384, 616}},
      {"the buffer fills and a large rest goes through", true, {10, 30000}, {16384, 13626}},
      {"a rest above 14335 bytes goes through", true, {100, 30720}, {16384, 14436}},
  };
  // The expected sizes follow from a buffer of 16384 bytes. For 16000 then 1000, the second write
  // gives 384 bytes to fill it and leaves 616. For 100 then 30720, 16284 bytes fill it and 14436
  // are left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THandlerRef ref;
    ref.H->WriteBuffering = c.Buffering;
    int32_t total = 0;
    for (int32_t n : c.Writes) {
      ref.H->Write(data.data(), 0, n);
      total += n;
    }
    // Gathered bytes reach RawWrite only now, so the sizes can be compared only after this call.
    ref.H->Flush();
    EXPECT_EQ(ref.H->WriteSizes, c.RawSizes);
    EXPECT_EQ(static_cast<int32_t>(ref.H->Written.size()), total);
  }
}

TEST(WebHandler, WriteLineAddsTheLineEnd) {
  THandlerRef ref;
  // No Flush follows, so with the default setting the lines must arrive by themselves. C3 A9 is
  // one character in UTF-8 and has to come out as the same two bytes.
  ref.H->WriteLine("GET / HTTP/1.1", &Encoding::UTF8());
  ref.H->WriteLine("Host: \xC3\xA9xample.test", &Encoding::UTF8());
  EXPECT_EQ(ref.H->Written, "GET / HTTP/1.1\r\nHost: \xC3\xA9xample.test\r\n");
}

TEST(WebHandler, ReadNoWaitServesTheBufferFirst) {
  THandlerRef ref;
  ref.H->Reads = {"HTTP/1.1 200 OK\r\nbody bytes"};
  std::string line;
  // The single raw read brings the line and the 10 bytes after it, which stay in the handler's
  // buffer.
  ASSERT_TRUE(ref.H->ReadLine(line, &Encoding::UTF8()));
  EXPECT_EQ(line, "HTTP/1.1 200 OK");
  // What the line read buffered comes first; a short request refills the buffer.
  uint8_t buffer[64] = {};
  EXPECT_EQ(ref.H->ReadNoWait(buffer, 0, 4), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "body");
  EXPECT_EQ(ref.H->ReadNoWait(buffer, 0, 64), 6);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 6), " bytes");
  // The buffer and the script are both used up here, so the next request has to cause exactly one
  // raw read.
  const size_t before = ref.H->ReadRequests.size();
  ref.H->Reads = {"0123456789"};
  EXPECT_EQ(ref.H->ReadNoWait(buffer, 0, 3), 3);
  ASSERT_EQ(ref.H->ReadRequests.size(), before + 1);
  EXPECT_GE(ref.H->ReadRequests.back(), 2048) << "a small request fills the read buffer";
  // Takes the 7 bytes left of 10, which also empties the buffer; otherwise the large request below
  // would be served from it.
  EXPECT_EQ(ref.H->ReadNoWait(buffer, 0, 64), 7);
  // A request of 2048 bytes or more reads straight into the caller's buffer.
  std::vector<uint8_t> big(4096);
  ref.H->Reads = {"direct"};
  EXPECT_EQ(ref.H->ReadNoWait(big.data(), 0, 4096), 6);
  EXPECT_EQ(ref.H->ReadRequests.back(), 4096);
  // Nothing more: 0.
  EXPECT_EQ(ref.H->ReadNoWait(buffer, 0, 8), 0);
}

TEST(WebHandler, ReadLine) {
  {
    SCOPED_TRACE("lines over several reads, a line end split between reads");
    THandlerRef ref;
    // The second piece ends in CR and the third starts with LF, so the line end is only found if
    // the CR is remembered across reads. The third piece also holds a full line, an empty line and
    // an unfinished one.
    ref.H->Reads = {"first li", "ne\r", "\nsecond\r\n\r\nlast"};
    std::string line;
    ASSERT_TRUE(ref.H->ReadLine(line, &Encoding::UTF8()));
    EXPECT_EQ(line, "first line");
    ASSERT_TRUE(ref.H->ReadLine(line, &Encoding::UTF8()));
    EXPECT_EQ(line, "second");
    ASSERT_TRUE(ref.H->ReadLine(line, &Encoding::UTF8()));
    EXPECT_EQ(line, "");
    // The other side ends before a line end: no line, and the handler closes.
    EXPECT_FALSE(ref.H->ReadLine(line, &Encoding::UTF8()));
    EXPECT_TRUE(ref.H->Closed);
  }
  {
    SCOPED_TRACE("a line longer than the first buffer grows it");
    THandlerRef ref;
    const std::string longLine(100000, 'a');
    ref.H->Reads = {longLine + "\r\n"};
    std::string line;
    ASSERT_TRUE(ref.H->ReadLine(line, &Encoding::UTF8()));
    EXPECT_EQ(line, longLine);
  }
  {
    SCOPED_TRACE("a line past the limit");
    THandlerRef ref;
    // There is no line end in the piece, so only the limit can stop the read.
    ref.H->Reads = {std::string(TCRWebHandler::MaxLineLength + 2, 'a')};
    std::string line;
    // Caught by hand because the message is checked as well as the type.
    try {
      ref.H->ReadLine(line, &Encoding::UTF8());
      FAIL() << "the line was accepted";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), "Read string is too large to process");
    }
  }
  {
    SCOPED_TRACE("cancelled before a further read");
    THandlerRef ref;
    ref.H->Reads = {"no line end yet"};
    TScCancellationToken cancel;
    cancel.Cancel();
    std::string line;
    EXPECT_THROW(ref.H->ReadLine(line, &Encoding::UTF8(), &cancel), std::exception);
    // The token is looked at before the first raw read, so the queued piece is left untouched.
    EXPECT_TRUE(ref.H->ReadRequests.empty());
  }
}

TEST(WebHandler, TheLastReleaseFreesIt) {
  bool destroyed = false;
  // No THandlerRef here: the test makes both Release calls itself, and a third would touch a freed
  // object.
  auto* handler = new TScriptedHandler(&destroyed);
  EXPECT_EQ(handler->RefCount(), 1);
  handler->Retain();
  EXPECT_EQ(handler->RefCount(), 2);
  handler->Release();
  EXPECT_FALSE(destroyed);
  handler->Release();
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace lorimand

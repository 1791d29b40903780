#include "Tls/ScVioTcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <set>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "HostNameCases.h"
#include "Tls/ScHostNames.h"

#include "Crypto/ScError.h"
#include "TlsTestNet.h"

#ifndef _WIN32
#include <dirent.h>
#endif

namespace lorimand {
namespace {

using namespace std::chrono;
using testnet::TListenMode;
using testnet::TTestListener;

double SecondsSince(steady_clock::time_point start) {
  return duration<double>(steady_clock::now() - start).count();
}

bool Contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

TEST(ScVioTcpTest, FormatsSocketTexts) {
  EXPECT_EQ(FormatSocketText("Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                             {"h", "Connection refused"}, 10061),
            "Cannot connect to server on host 'h':\r\nConnection refused.\r\nSocket Error Code: 10061($274D)");
  EXPECT_EQ(FormatSocketText("WSAStartup failed.\r\nSocket Error Code: %d", {}, 5),
            "WSAStartup failed.\r\nSocket Error Code: 5");
}

// The socket layer reads address literals with the one rule of Tls/ScHostNames.h; a zone
// is taken only here, where the resolver needs it.
TEST(ScVioTcpTest, AddressLiteralsWithZones) {
  for (const auto& c : hostnames::ZoneCases) {
    SCOPED_TRACE(c.text);
    std::vector<uint8_t> bytes;
    std::string zone;
    EXPECT_EQ(ParseIPAddress(c.text, bytes, &zone), c.zone != nullptr);
    if (c.zone != nullptr) {
      EXPECT_EQ(zone, c.zone);
    }
  }
}

TEST(ScVioTcpTest, SocketExceptionKeepsItsClassAcrossThreads) {
  const SocketException original("Cannot connect to server on host 'x': Connection timed out", 10060);
  const auto copy = CloneException(&original);
  ASSERT_NE(dynamic_cast<SocketException*>(copy.get()), nullptr);
  EXPECT_EQ(static_cast<SocketException*>(copy.get())->ErrorCode(), 10060);
  EXPECT_EQ(copy->Message(), original.Message());
}

// Both connect paths: on the caller's thread (time-out 0) and on a connector thread.
class ConnectPaths : public ::testing::TestWithParam<int32_t> {};

TEST_P(ConnectPaths, ConnectsWritesReadsAndCloses) {
  TTestListener listener(TListenMode::Echo);
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
  vio.SetConnectionTimeout(GetParam());
  vio.SetReceiveTimeout(10);
  int closes = 0;
  vio.SetOnClose([&](TCRVio*) { ++closes; });
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_EQ(vio.ConnectedAddress().empty(), false);
  const std::string message = "hello through the socket";
  ASSERT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(message.data()), 0, static_cast<int32_t>(message.size())),
            static_cast<int32_t>(message.size()));
  std::string got(message.size(), '\0');
  ASSERT_EQ(vio.Read(reinterpret_cast<uint8_t*>(got.data()), 0, static_cast<int32_t>(got.size())),
            static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, message);
  ASSERT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(message.data()), 0, 4), 4);
  ASSERT_TRUE(vio.WaitForData(10000));
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_EQ(vio.GetAvailable(), 4);
  vio.Close();
  vio.Close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(vio.GetConnected());
  // Operations on a closed stream fail clearly.
  uint8_t b = 0;
  EXPECT_THROW(vio.ReadNoWait(&b, 0, 1), SocketException);
  EXPECT_EQ(vio.Write(&b, 0, 1), 0);
  EXPECT_EQ(vio.LastError(), "Error on data writing to the connection: Invalid socket");
  // The same object connects again.
  vio.Connect();
  EXPECT_TRUE(vio.GetConnected());
}

// A stream bound to a local address connects from it, on both connect paths:
// the bound socket is the one that connects.
TEST_P(ConnectPaths, ABoundStreamConnectsFromItsAddress) {
  TTestListener listener(TListenMode::Echo);
  const int32_t localPort = testnet::ClosedPort();
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
  vio.SetConnectionTimeout(GetParam());
  vio.SetBindAddress("127.0.0.1");
  vio.SetBindPort(localPort);
  vio.Bind();
  vio.Connect();
  ASSERT_TRUE(vio.GetConnected());
  EXPECT_EQ(testnet::LocalAddressOf(vio.GetSocket()), "127.0.0.1:" + std::to_string(localPort));
  vio.Close();
  // A later connect without a new Bind is not bound any more.
  vio.Connect();
  EXPECT_NE(testnet::LocalAddressOf(vio.GetSocket()), "127.0.0.1:" + std::to_string(localPort));
}

TEST_P(ConnectPaths, RefusedPortFailsFastWithRefusedText) {
  const int32_t port = testnet::ClosedPort();
  TCRVioTcp vio(nullptr, "", "127.0.0.1", port);
  vio.SetConnectionTimeout(GetParam() == 0 ? 0 : 20);
  const auto start = steady_clock::now();
  try {
    vio.Connect();
    FAIL() << "connected to a closed port";
  } catch (const SocketException& e) {
    EXPECT_TRUE(Contains(e.Message(), "Cannot connect to server on host '127.0.0.1'")) << e.Message();
    EXPECT_TRUE(Contains(e.Message(), "refused")) << e.Message();
    EXPECT_NE(e.ErrorCode(), 0);
  }
  // Well under the connect time-out of 20 s: the refusal is not waited out.
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_FALSE(vio.GetConnected());
}

INSTANTIATE_TEST_SUITE_P(Sockets, ConnectPaths, ::testing::Values(0, 5));

#ifndef _WIN32
// The threads of this process by their identifiers.
std::set<std::string> ThreadIds() {
  std::set<std::string> ids;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(d);
  }
  return ids;
}

// Waits until the set of threads has not changed for `quiet` (at most 20 s).
std::set<std::string> SettledThreadIds(milliseconds quiet) {
  std::set<std::string> ids = ThreadIds();
  auto since = steady_clock::now();
  const auto deadline = since + seconds(20);
  while (steady_clock::now() - since < quiet && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
    std::set<std::string> now = ThreadIds();
    if (now != ids) {
      ids = std::move(now);
      since = steady_clock::now();
    }
  }
  return ids;
}

// Connections with a time-out made one after the other run on one connector
// thread, which waits for the next connection instead of ending after each, and
// ends by itself once no connection follows. Each refusal reads as before.
TEST(ScVioTcpTest, ConnectionsInARowShareOneConnectorThread) {
  const int32_t port = testnet::ClosedPort();
  // No connector thread of an earlier test is left waiting.
  const std::set<std::string> before = SettledThreadIds(milliseconds(2500));
  auto refuse = [&] {
    TCRVioTcp vio(nullptr, "", "127.0.0.1", port);
    vio.SetConnectionTimeout(5);
    try {
      vio.Connect();
      ADD_FAILURE() << "connected to a closed port";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
      EXPECT_EQ(e.Message(), FormatSocketText("Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                                              {"127.0.0.1", ScSocketApi::ErrorText(ECONNREFUSED)}, ECONNREFUSED));
    }
    EXPECT_FALSE(vio.GetConnected());
  };
  refuse();
  const std::set<std::string> first = ThreadIds();
  std::vector<std::string> added;
  std::set_difference(first.begin(), first.end(), before.begin(), before.end(), std::back_inserter(added));
  EXPECT_EQ(added.size(), 1u) << "the connector thread does not wait for the next connection";
  for (int round = 0; round < 5; ++round) {
    // Long enough for a thread that ends after delivering to be gone.
    std::this_thread::sleep_for(milliseconds(50));
    refuse();
    EXPECT_EQ(ThreadIds(), first) << "round " << round;
  }
  EXPECT_EQ(SettledThreadIds(milliseconds(1500)), before);
}

// The background readers of connections made one after the other run on one
// thread, which waits for the next reader instead of ending with each
// connection. Each reader still runs off the caller's thread, and a reader that
// sees the peer close fires OnClose on its own thread.
TEST(ScVioTcpTest, ReadersOfConnectionsInARowShareOneThread) {
  testnet::TTestListener echo(testnet::TListenMode::Echo);
  testnet::TTestListener closing(testnet::TListenMode::CloseAtOnce);
  const std::set<std::string> before = SettledThreadIds(milliseconds(2500));
  std::thread::id firstReader;
  std::set<std::string> first;
  for (int round = 0; round < 6; ++round) {
    const bool peerCloses = round % 2 == 1;
    TCRVioTcp vio(nullptr, "", "127.0.0.1", peerCloses ? closing.Port() : echo.Port());
    vio.SetReceiveTimeout(10);
    vio.Connect();
    std::promise<std::thread::id> closedOn;
    vio.SetOnClose([&](TCRVio*) { closedOn.set_value(std::this_thread::get_id()); });
    uint8_t buffer[16];
    std::promise<std::pair<std::thread::id, int32_t>> received;
    vio.BeginRead(buffer, 0, 16, [&](TCRVio* v) {
      const int32_t n = v->EndRead();
      received.set_value({std::this_thread::get_id(), n});
    });
    if (!peerCloses) vio.Write(reinterpret_cast<const uint8_t*>("ping"), 0, 4);
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(seconds(20)), std::future_status::ready) << "round " << round;
    const auto [reader, count] = future.get();
    EXPECT_NE(reader, std::this_thread::get_id());
    EXPECT_EQ(count, peerCloses ? 0 : 4) << "round " << round;
    if (peerCloses) {
      auto closeFuture = closedOn.get_future();
      ASSERT_EQ(closeFuture.wait_for(seconds(20)), std::future_status::ready) << "round " << round;
      EXPECT_EQ(closeFuture.get(), reader) << "round " << round;
      EXPECT_TRUE(vio.WaitForReaderFinished(20000));
    }
    vio.Close();
    if (round == 0) {
      firstReader = reader;
      first = ThreadIds();
      std::vector<std::string> added;
      std::set_difference(first.begin(), first.end(), before.begin(), before.end(), std::back_inserter(added));
      EXPECT_EQ(added.size(), 1u) << "the reader's thread does not wait for the next reader";
    } else {
      EXPECT_EQ(reader, firstReader) << "round " << round;
      EXPECT_EQ(ThreadIds(), first) << "round " << round;
    }
    // Long enough for a thread that ends with its reader to be gone.
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(SettledThreadIds(milliseconds(1500)), before);
}
#endif

TEST(ScVioTcpTest, ConnectTimesOutOnFullBacklog) {
  // A listener that never accepts and has no room in its queue drops new
  // connection requests, so a connect waits until our own time-out.
  TTestListener listener(TListenMode::NoAccept, 0);
  std::vector<std::unique_ptr<TCRVioTcp>> held;
  bool timedOut = false;
  for (int attempt = 0; attempt < 8 && !timedOut; ++attempt) {
    auto vio = std::make_unique<TCRVioTcp>(nullptr, "", "127.0.0.1", listener.Port());
    vio->SetConnectionTimeout(1);
    const auto start = steady_clock::now();
    try {
      vio->Connect();
      held.push_back(std::move(vio));
    } catch (const SocketException& e) {
      timedOut = true;
      const double elapsed = SecondsSince(start);
      EXPECT_EQ(e.Message(), "Cannot connect to server on host '127.0.0.1': Connection timed out");
      EXPECT_GE(elapsed, 0.5);
      EXPECT_LT(elapsed, 10.0);
      EXPECT_FALSE(vio->GetConnected());
      // The abandoned connector is detached; closing the stream does not wait for it.
      vio->Close();
      EXPECT_EQ(vio->LastError().find("timed out") != std::string::npos || vio->LastError() == "Socket was aborted",
                true);
      // The abandoned connector closes only the socket it made: a connection
      // made right after it (which may get the same descriptor number) keeps working.
      TTestListener echo(TListenMode::Echo);
      TCRVioTcp next(nullptr, "", "127.0.0.1", echo.Port());
      next.SetReceiveTimeout(10);
      next.Connect();
      for (int round = 0; round < 6; ++round) {
        std::this_thread::sleep_for(milliseconds(50));
        uint8_t out[3] = {1, 2, static_cast<uint8_t>(round)};
        uint8_t in[3] = {};
        ASSERT_EQ(next.Write(out, 0, 3), 3) << next.LastError();
        ASSERT_EQ(next.Read(in, 0, 3), 3) << next.LastError();
        EXPECT_EQ(in[2], round);
      }
      EXPECT_TRUE(next.GetConnected());
    }
  }
  if (!timedOut) GTEST_SKIP() << "this system accepts beyond a zero backlog";
}

TEST(ScVioTcpTest, ReceiveTimesOutOnSilentServer) {
  TTestListener listener(TListenMode::Silent);
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
  vio.SetReceiveTimeout(1);
  vio.Connect();
  uint8_t buffer[16];
  const auto start = steady_clock::now();
  EXPECT_EQ(vio.ReadNoWait(buffer, 0, 16), 0);
  const double elapsed = SecondsSince(start);
  EXPECT_GE(elapsed, 0.5);
  EXPECT_LT(elapsed, 15.0);
  EXPECT_NE(vio.LastErrorCode(), 0);
  EXPECT_TRUE(Contains(vio.LastError(), "Error on data reading from the connection")) << vio.LastError();
  EXPECT_TRUE(Contains(vio.LastError(), "timed out")) << vio.LastError();
  EXPECT_FALSE(vio.WaitForData(50));
}

TEST(ScVioTcpTest, CloseWakesBlockedReaders) {
  for (const bool useWait : {true, false}) {
    TTestListener listener(TListenMode::Silent);
    TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
    vio.SetReceiveTimeout(0);  // no receive time-out: only Close can end the read
    vio.Connect();
    auto reader = std::async(std::launch::async, [&] {
      if (useWait) return vio.WaitForData(-1) ? 1 : 0;
      uint8_t buffer[16];
      return vio.ReadNoWait(buffer, 0, 16);
    });
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(reader.wait_for(milliseconds(0)), std::future_status::timeout) << "reader did not block";
    vio.Close();
    ASSERT_EQ(reader.wait_for(seconds(20)), std::future_status::ready) << "reader stayed blocked after Close";
    EXPECT_EQ(reader.get(), 0);
  }
}

// A Close while another thread is inside the socket (the background reader
// waiting for data, a read, or a write the peer never takes) returns once that
// thread has left the socket, and the thread ends; a close that hung or a
// reader that stayed inside fails here instead of hanging the run.
TEST(ScVioTcpTest, CloseWaitsForCallsInsideTheSocket) {
  enum class TInside { BackgroundReader, Read, Write };
  for (const TInside inside : {TInside::BackgroundReader, TInside::Read, TInside::Write}) {
    SCOPED_TRACE(static_cast<int>(inside));
    TTestListener listener(TListenMode::Silent);
    TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
    vio.SetReceiveTimeout(0);
    vio.SetSendTimeout(0);
    vio.Connect();
    uint8_t buffer[16];
    std::atomic<bool> called{false};
    std::future<int32_t> call;
    if (inside == TInside::BackgroundReader) {
      vio.BeginRead(buffer, 0, 16, [&](TCRVio* v) {
        called = true;
        v->EndRead();
      });
    } else if (inside == TInside::Read) {
      call = std::async(std::launch::async, [&] { return vio.ReadNoWait(buffer, 0, 16); });
    } else {
      // Fills the socket's buffers and the peer's, then waits to send more.
      call = std::async(std::launch::async, [&] {
        std::vector<uint8_t> block(1 << 16, 0x5A);
        int32_t total = 0;
        try {
          for (int i = 0; i < 4096; ++i) {
            const int32_t n = vio.WriteNoWait(block.data(), 0, static_cast<int32_t>(block.size()));
            if (n <= 0) return total;
            total += n;
          }
        } catch (const SocketException&) {
          return -total;  // the close came between two writes
        }
        return total;
      });
    }
    std::this_thread::sleep_for(milliseconds(300));
    if (call.valid()) {
      EXPECT_EQ(call.wait_for(milliseconds(0)), std::future_status::timeout) << "call did not wait";
    }
    auto closing = std::async(std::launch::async, [&] { vio.Close(); });
    ASSERT_EQ(closing.wait_for(seconds(20)), std::future_status::ready) << "Close did not return";
    closing.get();
    EXPECT_FALSE(vio.GetConnected());
    if (call.valid()) {
      ASSERT_EQ(call.wait_for(seconds(20)), std::future_status::ready) << "call stayed inside after Close";
      const int32_t result = call.get();
      if (inside == TInside::Read) {
        EXPECT_EQ(result, 0);
      } else {
        EXPECT_NE(result, 0);
        if (result > 0) {
          EXPECT_TRUE(Contains(vio.LastError(), "Error on data writing to the connection")) << vio.LastError();
        }
      }
    } else {
      EXPECT_TRUE(vio.WaitForReaderFinished(0));  // Close joined the reader
      EXPECT_FALSE(called.load());                 // nothing arrived, so no callback ran
    }
  }
}

TEST(ScVioTcpTest, OptionsApplyToOpenSocket) {
  TTestListener listener(TListenMode::Echo);
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
  vio.SetSendTimeout(5);
  vio.SetSendBufferSize(65536);
  vio.SetReceiveBufferSize(65536);
  vio.Connect();
  vio.SetReceiveTimeout(0);
  vio.SetReceiveTimeout(3);
  vio.SetSendTimeout(0);
  EXPECT_EQ(vio.GetReceiveTimeout(), 3);
  vio.SetTimeout(7);
  EXPECT_EQ(vio.GetConnectionTimeout(), 7);
  EXPECT_EQ(vio.GetTimeout(), 7);
  EXPECT_THROW(vio.SetHost("elsewhere"), SocketException);
}

TEST(ScVioTcpTest, LargeTransferRoundTrips) {
  TTestListener listener(TListenMode::Echo);
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
  vio.SetReceiveTimeout(10);
  vio.Connect();
  std::vector<uint8_t> data(200000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> got(data.size());
  auto writer = std::async(std::launch::async, [&] {
    return vio.Write(data.data(), 0, static_cast<int32_t>(data.size()));
  });
  EXPECT_EQ(vio.Read(got.data(), 0, static_cast<int32_t>(got.size())), static_cast<int32_t>(got.size()));
  EXPECT_EQ(writer.get(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

TEST(ScVioReaderTest, ReadsInBackgroundAndStopsOnClose) {
  testnet::TTestListener listener(testnet::TListenMode::Echo);
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
  vio.SetReceiveTimeout(10);
  vio.Connect();
  int closes = 0;
  vio.SetOnClose([&](TCRVio*) { ++closes; });
  std::vector<uint8_t> buffer(64);
  std::promise<int32_t> received;
  vio.BeginRead(buffer.data(), 4, 32, [&](TCRVio* v) { received.set_value(v->EndRead()); });
  // One outstanding read at a time.
  EXPECT_THROW(vio.BeginRead(buffer.data(), 0, 1, [](TCRVio*) {}), SocketException);
  const std::string message = "ping";
  vio.Write(reinterpret_cast<const uint8_t*>(message.data()), 0, 4);
  auto future = received.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(future.get(), 4);
  EXPECT_EQ(std::string(buffer.begin() + 4, buffer.begin() + 8), message);
  EXPECT_THROW(vio.EndRead(), SocketException);  // nothing pending any more
  vio.Close();
  EXPECT_TRUE(vio.WaitForReaderFinished(0));  // Close joined the reader
  EXPECT_EQ(closes, 1);
}

TEST(ScVioReaderTest, PeerCloseEndsReaderAndFiresOnClose) {
  testnet::TTestListener listener(testnet::TListenMode::CloseAtOnce);
  TCRVioTcp vio(nullptr, "", "127.0.0.1", listener.Port());
  vio.SetReceiveTimeout(10);
  vio.Connect();
  std::atomic<int> closes{0};
  vio.SetOnClose([&](TCRVio*) { ++closes; });
  uint8_t buffer[16];
  std::atomic<int32_t> got{-1};
  vio.BeginRead(buffer, 0, 16, [&](TCRVio* v) { got = v->EndRead(); });
  ASSERT_TRUE(vio.WaitForReaderFinished(20000));
  EXPECT_EQ(got.load(), 0);
  EXPECT_EQ(closes.load(), 1);
  EXPECT_FALSE(vio.GetConnected());
  vio.Close();
  EXPECT_EQ(closes.load(), 1);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

TEST(ScVioTcpTest, BindsToLocalAddressOnce) {
  TCRVioTcp vio(nullptr, "", "127.0.0.1", 0);
  vio.SetBindAddress("127.0.0.1");
  vio.Bind();
  EXPECT_TRUE(vio.GetConnected());
  try {
    vio.Bind();
    FAIL() << "bound twice";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "Socket error");
  }
  EXPECT_THROW(vio.SetBindAddress("0.0.0.0"), SocketException);
  vio.Close();
  EXPECT_FALSE(vio.GetConnected());
}

}  // namespace
}  // namespace lorimand

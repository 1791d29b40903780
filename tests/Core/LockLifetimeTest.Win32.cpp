// Locks give back everything when they die: std::mutex and std::recursive_mutex, locked
// once or contended (the thread library then makes an event for the waiter), the locks
// inside the program's streams and lists, and whole connections to a local server. The
// process's handles and memory are sampled before and after many of each and must stay
// flat.

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>

#include "Crypto/ScBridge.h"
#include "ProcessFootprint.h"
#include "Tls/ScVioTcp.h"

namespace lorimand {
namespace {

// A lock with no destructor never reaches pthread_mutex_destroy, whatever the target
// (the top-level CMakeLists.txt sets what gives them one). Only libstdc++'s locks are
// made by winpthreads: the ARM64 build's libc++ locks are the system's slim locks.
#if defined(__GLIBCXX__)
static_assert(!std::is_trivially_destructible_v<std::mutex>);
static_assert(!std::is_trivially_destructible_v<std::recursive_mutex>);
#endif

using test::SampleProcessFootprint;
using TFootprint = test::TProcessFootprint;

// The growth over `rounds` calls of `round`, after `warmUp` calls that fill the caches
// and pools a first use fills. `settleMs` is waited before each sample, for what
// ends on its own after a while.
template <typename F>
TFootprint Growth(int warmUp, int rounds, F&& round, DWORD settleMs = 0) {
  for (int i = 0; i < warmUp; ++i) round();
  Sleep(settleMs);
  const TFootprint before = SampleProcessFootprint();
  for (int i = 0; i < rounds; ++i) round();
  Sleep(settleMs);
  return SampleProcessFootprint() - before;
}

void Report(const TFootprint& g, int rounds, const char* what) {
  std::printf("%s: %d rounds, handles %+lld, heap %+lld bytes, private %+lld bytes\n", what, rounds,
              static_cast<long long>(g.Handles), static_cast<long long>(g.HeapBytes),
              static_cast<long long>(g.PrivateBytes));
}

// Flat: a few handles and a few kilobytes of slack for what the system keeps on its own,
// well below one lost allocation (a mutex's is 24 bytes) or event per round.
void ExpectFlat(const TFootprint& g, int rounds, const char* what) {
  SCOPED_TRACE(what);
  Report(g, rounds, what);
  EXPECT_LE(g.Handles, 8) << "handles grew by " << g.Handles << " over " << rounds << " rounds";
  EXPECT_LE(g.HeapBytes, 4096 + 4 * rounds) << "heap grew by " << g.HeapBytes << " bytes over " << rounds
                                            << " rounds";
  EXPECT_LE(g.PrivateBytes, 256 * 1024) << "private memory grew by " << g.PrivateBytes << " bytes over "
                                        << rounds << " rounds";
}

struct TEventHandle {
  HANDLE H = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ~TEventHandle() { CloseHandle(H); }
};

// A thread that waits on a mutex the caller holds, so that the thread library has to
// make the mutex's wait event. Its own events live as long as it does.
template <typename M>
class TContender {
 public:
  TContender() : FThread([this] { Run(); }) {}
  ~TContender() {
    FStop = true;
    SetEvent(FGo.H);
    FThread.join();
  }

  void Contend(M& m) {
    m.lock();
    FMutex = &m;
    SetEvent(FGo.H);
    WaitForSingleObject(FReady.H, INFINITE);
    // Not a wait for a result: a moment for the helper to block inside lock(), so that
    // nearly every round is really contended.
    Sleep(1);
    m.unlock();
    WaitForSingleObject(FDone.H, INFINITE);
  }

 private:
  void Run() {
    for (;;) {
      WaitForSingleObject(FGo.H, INFINITE);
      if (FStop) return;
      SetEvent(FReady.H);
      FMutex->lock();
      FMutex->unlock();
      SetEvent(FDone.H);
    }
  }

  TEventHandle FGo, FReady, FDone;
  M* FMutex = nullptr;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

template <typename M>
void ExpectContendedMutexesReleased(const char* what) {
  TContender<M> contender;
  const int rounds = 400;
  ExpectFlat(Growth(20, rounds,
                    [&] {
                      auto m = std::make_unique<M>();
                      contender.Contend(*m);
                    }),
             rounds, what);
}

template <typename M>
void ExpectLockedOnceMutexesReleased(const char* what) {
  const int rounds = 20000;
  ExpectFlat(Growth(20, rounds,
                    [] {
                      auto m = std::make_unique<M>();
                      std::lock_guard<M> hold(*m);
                    }),
             rounds, what);
}

TEST(LockLifetime, MutexesLockedOnceGiveBackTheirMemory) {
  ExpectLockedOnceMutexesReleased<std::recursive_mutex>("std::recursive_mutex");
  ExpectLockedOnceMutexesReleased<std::mutex>("std::mutex");
}

TEST(LockLifetime, ContendedMutexesGiveBackTheirEventsAndMemory) {
  ExpectContendedMutexesReleased<std::recursive_mutex>("std::recursive_mutex");
  ExpectContendedMutexesReleased<std::mutex>("std::mutex");
}

TEST(LockLifetime, StreamsAndListsGiveBackTheirLocks) {
  const int rounds = 5000;
  ExpectFlat(Growth(20, rounds,
                    [] {
                      TScCRL list;  // a recursive lock
                      list.SetName("list");
                      EXPECT_EQ(list.GetName(), "list");
                    }),
             rounds, "revocation list");
  ExpectFlat(Growth(20, rounds,
                    [] {
                      TCRVioTcp stream(nullptr, "", "127.0.0.1", 443);  // a recursive and a plain lock
                      EXPECT_FALSE(stream.GetConnected());
                      EXPECT_TRUE(stream.IsClosed());
                    }),
             rounds, "stream");
}

// A server on 127.0.0.1 that sends a greeting to each client and hangs up.
class TGreetingServer {
 public:
  TGreetingServer() {
    FListener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (FListener == INVALID_SOCKET || bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(FListener, 16) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    Port = ntohs(address.sin_port);
    FThread = std::thread([this] { Serve(); });
  }
  ~TGreetingServer() {
    FStop = true;
    if (FThread.joinable()) {
      // One last connection wakes the accept.
      SOCKET wake = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<u_short>(Port));
      connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
      closesocket(wake);
      FThread.join();
    }
    if (FListener != INVALID_SOCKET) closesocket(FListener);
  }
  int Port = 0;

 private:
  void Serve() {
    while (!FStop) {
      SOCKET client = accept(FListener, nullptr, nullptr);
      if (client == INVALID_SOCKET) continue;
      send(client, "hello", 5, 0);
      shutdown(client, SD_SEND);
      char drain[16];
      while (recv(client, drain, sizeof drain, 0) > 0) {
      }
      closesocket(client);
    }
  }

  SOCKET FListener = INVALID_SOCKET;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Whole connections, each made on a connector thread (a connection time-out is set)
// and read through the stream.
TEST(LockLifetime, ConnectionsGiveBackWhatTheyTake) {
  ASSERT_EQ(ScSocketApi::Startup(), 0);
  TGreetingServer server;
  ASSERT_NE(server.Port, 0);
  const int rounds = 200;
  const TFootprint g = Growth(20, rounds, [&] {
    // What is measured here is the footprint, not the time. Under a full parallel Wine
    // run a connection attempt has been seen to stall past any time-out (the loopback
    // connect never reported as done); such a round tries once more with a fresh stream,
    // and its detached connector is within the slack below.
    for (int attempt = 1;; ++attempt) {
      TCRVioTcp stream(nullptr, "", "127.0.0.1", server.Port);
      stream.SetConnectionTimeout(20);
      stream.SetReceiveTimeout(60);
      try {
        stream.Connect();
      } catch (const std::exception&) {
        if (attempt < 3) continue;
        throw;
      }
      uint8_t got[5] = {};
      EXPECT_EQ(stream.Read(got, 0, 5), 5);
      stream.Close();
      break;
    }
  }, 2500);
  // Connector threads wait a second for the next attempt before they end, so how many
  // are alive at a given moment depends on timing: both samples are taken once the
  // idle ones have ended. (A connector abandoned after its time-out may still be
  // ending: the slack of a few handles covers it.)
  ExpectFlat(g, rounds, "connections");
}

}  // namespace
}  // namespace lorimand

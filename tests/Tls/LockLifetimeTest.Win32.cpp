// Locks give back everything when they die: std::mutex and std::recursive_mutex, locked
// once or contended (the thread library then makes an event for the waiter), the locks
// inside the program's streams and lists, and whole connections to a local server. The
// process's handles and memory are sampled before and after many of each and must stay
// flat. (Under Wine, GetProcessHandleCount and the private-bytes counter answer 0: the
// handles are then counted by probing the handle table, private memory by summing the
// committed private regions.)

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <malloc.h>
#include <psapi.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Crypto/ScBridge.h"
#include "Tls/ScVioTcp.h"

namespace lorimand {
namespace {

struct TFootprint {
  int64_t Handles = 0;
  int64_t HeapBytes = 0;     // bytes in use in the C run-time heap
  int64_t PrivateBytes = 0;  // committed private memory
};

int64_t HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  // Handle values are multiples of 4, handed out lowest first; a live one answers
  // GetHandleInformation. The table ends where a long run of values answers nothing.
  int64_t live = 0;
  DWORD flags = 0;
  int misses = 0;
  for (uintptr_t value = 4; misses < 4096; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++live;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return live;
}

int64_t HeapBytesInUse() {
  _HEAPINFO entry{};
  entry._pentry = nullptr;
  int64_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) used += static_cast<int64_t>(entry._size);
  return used;
}

int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters) &&
      counters.PrivateUsage != 0)
    return static_cast<int64_t>(counters.PrivateUsage);
  int64_t committed = 0;
  MEMORY_BASIC_INFORMATION region{};
  for (const char* p = nullptr; VirtualQuery(p, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) committed += static_cast<int64_t>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    if (next <= p) break;
    p = next;
  }
  return committed;
}

TFootprint Sample() { return {HandleCount(), HeapBytesInUse(), PrivateBytes()}; }

// The growth over `rounds` calls of `round`, after `warmUp` calls that fill the caches
// and pools a first use fills.
template <typename F>
TFootprint Growth(int warmUp, int rounds, F&& round) {
  for (int i = 0; i < warmUp; ++i) round();
  const TFootprint before = Sample();
  for (int i = 0; i < rounds; ++i) round();
  const TFootprint after = Sample();
  return {after.Handles - before.Handles, after.HeapBytes - before.HeapBytes,
          after.PrivateBytes - before.PrivateBytes};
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
    TCRVioTcp stream(nullptr, "", "127.0.0.1", server.Port);
    stream.SetConnectionTimeout(10);
    stream.SetReceiveTimeout(10);
    stream.Connect();
    uint8_t got[5] = {};
    EXPECT_EQ(stream.Read(got, 0, 5), 5);
    stream.Close();
  });
  // (A detached connector thread may still be ending when the handles are counted:
  // the slack of a few handles covers it.)
  ExpectFlat(g, rounds, "connections");
}

}  // namespace
}  // namespace lorimand

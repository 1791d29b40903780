#pragma once

// A small TCP listener on 127.0.0.1 for the socket tests, with Winsock on
// Windows (so the Windows build under Wine needs no outside server).

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace lorimand::testnet {

using TRawSocket = intptr_t;

// What the listener does with each accepted connection.
// Script: sends the given bytes to each connection, then closes it or keeps it
// open (reading and dropping what arrives) until the peer closes.
enum class TListenMode { Echo, Silent, NoAccept, CloseAtOnce, Script };

class TTestListener {
 public:
  TTestListener(TListenMode mode, int backlog = 16);
  TTestListener(std::vector<uint8_t> script, bool closeAfter);
  ~TTestListener();
  int32_t Port() const { return FPort; }

 private:
  void Run();
  TListenMode FMode;
  TRawSocket FSocket;
  int32_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::vector<TRawSocket> FAccepted;
  std::vector<uint8_t> FScript;
  bool FCloseAfter = false;
};

// A port on 127.0.0.1 that nothing listens on (bound, then closed).
int32_t ClosedPort();

// The local IPv4 address ("a.b.c.d:port") a socket is bound to; empty when it has none.
std::string LocalAddressOf(TRawSocket socket);

// Guards a main-thread wait that could deadlock with a reader waiting for the main
// thread: after five seconds it runs the calls queued for the main thread from its
// own thread, so the test ends, and Finish says whether it had to.
class TMainThreadWatchdog {
 public:
  TMainThreadWatchdog();
  ~TMainThreadWatchdog();
  // Stops the watchdog; true when it ran queued calls because the wait was stuck.
  bool Finish();

 private:
  std::atomic<bool> FDone{false};
  std::atomic<bool> FRescued{false};
  std::thread FThread;
};

}  // namespace lorimand::testnet

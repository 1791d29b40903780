/*
 * Plays the peer for the socket tests over loopback TCP, on ports the system picks. A listener is
 * bound and listening when its constructor returns, so a test can connect at once; except in
 * NoAccept mode, one background thread then accepts clients and closes, scripts, echoes or just
 * holds them. That thread polls with short time-outs to notice the stop flag, and the destructor
 * joins it before closing the sockets they share. The watchdog is separate: its own thread waits,
 * then runs queued main-thread calls until it is told to finish.
 */
#include "TlsTestNet.h"

#include "Crypto/ScFunctions.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "Tls/ScVioSocket.h"

namespace lorimand::testnet {

namespace {
#ifdef MSG_NOSIGNAL
// Sending to a peer that has closed then returns an error instead of raising SIGPIPE, which would
// end the test program.
constexpr int SendFlags = MSG_NOSIGNAL;
#else
constexpr int SendFlags = 0;
#endif
#ifdef _WIN32
void CloseRaw(TRawSocket s) { closesocket(static_cast<SOCKET>(s)); }
void AddToSet(TRawSocket s, fd_set& set) { FD_SET(static_cast<SOCKET>(s), &set); }
#else
void CloseRaw(TRawSocket s) { close(static_cast<int>(s)); }
void AddToSet(TRawSocket s, fd_set& set) { FD_SET(static_cast<int>(s), &set); }
#endif

TRawSocket BoundSocket(int32_t& port) {
  // Winsock refuses socket calls until it has been started, so this comes first.
  ScSocketApi::Startup();
  const auto s = static_cast<TRawSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; getsockname below reads back which it was.
  a.sin_port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
#ifdef _WIN32
  int len = sizeof a;
#else
  socklen_t len = sizeof a;
#endif
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return s;
}
}  // namespace

TTestListener::TTestListener(TListenMode mode, int backlog) : FMode(mode) {
  FSocket = BoundSocket(FPort);
  if (::listen(FSocket, backlog) != 0) throw std::runtime_error("listen failed");
  // Started last, as Run uses the listening socket. Without the thread, clients just wait in the
  // backlog.
  if (mode != TListenMode::NoAccept) FThread = std::thread([this] { Run(); });
}

TTestListener::TTestListener(std::vector<uint8_t> script, bool closeAfter)
    : FMode(TListenMode::Script), FScript(std::move(script)), FCloseAfter(closeAfter) {
  FSocket = BoundSocket(FPort);
  if (::listen(FSocket, 16) != 0) throw std::runtime_error("listen failed");
  FThread = std::thread([this] { Run(); });
}

TTestListener::~TTestListener() {
  FStop = true;
  // FAccepted has no lock, so it may be read here only once the thread has ended.
  if (FThread.joinable()) FThread.join();
  for (auto s : FAccepted) CloseRaw(s);
  CloseRaw(FSocket);
}

void TTestListener::Run() {
  while (!FStop) {
    fd_set set;
    FD_ZERO(&set);
    AddToSet(FSocket, set);
    // 20 ms. Set anew on each pass, along with the set, because select may change both.
    timeval tv{0, 20000};
    if (::select(static_cast<int>(FSocket) + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    const auto c = static_cast<TRawSocket>(::accept(FSocket, nullptr, nullptr));
    if (c == ScSocketApi::InvalidSocket) continue;
    if (FMode == TListenMode::CloseAtOnce) {
      // Let the client start its reader first, then end the connection.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      // Closed here and so not added to FAccepted, or the destructor would close the same number a
      // second time.
      CloseRaw(c);
      continue;
    }
    if (FMode == TListenMode::Script) {
      size_t sent = 0;
      // send may take only part of the bytes, so it goes on from where the last call stopped.
      while (sent < FScript.size()) {
        const int n = static_cast<int>(
            ::send(c, reinterpret_cast<const char*>(FScript.data()) + sent, static_cast<int>(FScript.size() - sent), SendFlags));
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      if (FCloseAfter) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CloseRaw(c);
        continue;
      }
    }
    FAccepted.push_back(c);
    // Silent goes back to accepting; Echo and Script stay with this client while later ones wait
    // in the backlog.
    if (FMode != TListenMode::Echo && FMode != TListenMode::Script) continue;
    // Echo everything until the peer closes (one client at a time is enough here).
    char buf[4096];
    while (!FStop) {
      fd_set rs;
      FD_ZERO(&rs);
      AddToSet(c, rs);
      timeval t2{0, 20000};
      if (::select(static_cast<int>(c) + 1, &rs, nullptr, nullptr, &t2) <= 0) continue;
      const int n = static_cast<int>(::recv(c, buf, sizeof buf, 0));
      // 0 means the peer closed, a negative value an error; the socket itself stays open until the
      // destructor.
      if (n <= 0) break;
      if (FMode == TListenMode::Echo) ::send(c, buf, n, SendFlags);
    }
  }
}

int32_t ClosedPort() {
  int32_t port = 0;
  // The socket was bound but never listened, so connecting to its port is refused unless something
  // else takes it.
  CloseRaw(BoundSocket(port));
  return port;
}

std::string LocalAddressOf(TRawSocket socket) {
  sockaddr_in a{};
#ifdef _WIN32
  int len = sizeof a;
  if (getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string();
#else
  socklen_t len = sizeof a;
  if (getsockname(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::string();
#endif
  if (a.sin_family != AF_INET) return std::string();
  // In host order the first number of the address is in the top eight bits: 0x7F000001 >> 24 gives
  // 127.
  const uint32_t ip = ntohl(a.sin_addr.s_addr);
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." + std::to_string((ip >> 8) & 255) +
         "." + std::to_string(ip & 255) + ":" + std::to_string(ntohs(a.sin_port));
}

// FThread is declared after both flags, so they are initialised before the thread reads them.
TMainThreadWatchdog::TMainThreadWatchdog()
    : FThread([this] {
        // 500 steps of 10 ms make the five seconds, and Finish waits for about one step at most
        // during them.
        for (int i = 0; i < 500 && !FDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!FDone) {
          if (CheckSynchronize()) FRescued = true;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }) {}

TMainThreadWatchdog::~TMainThreadWatchdog() { Finish(); }

bool TMainThreadWatchdog::Finish() {
  FDone = true;
  // Finish may be called by the test and again by the destructor; the second call finds nothing to
  // join.
  if (FThread.joinable()) FThread.join();
  return FRescued;
}

}  // namespace lorimand::testnet

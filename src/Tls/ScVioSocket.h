#pragma once

// A stream over one TCP socket handle and its options, and the small
// operating-system socket interface beneath it (ScVioSocket.Win32.cpp with
// Windows Sockets, ScVioSocket.Posix.cpp with BSD sockets).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Tls/ScVio.h"

namespace lorimand {

enum class TIPVersion { ivIPv4, ivIPv6, ivIPBoth };

namespace ScSocketApi {

using TSocket = intptr_t;
inline constexpr TSocket InvalidSocket = -1;

// A resolved socket address (the bytes of a sockaddr) and its family.
struct TSockAddress {
  std::vector<uint8_t> Bytes;
  int32_t Family = 0;
  bool IsIPv6() const noexcept;
  // The raw address bytes: 4 for IPv4, 16 for IPv6.
  std::vector<uint8_t> RawAddress() const;
};

// Starts the socket library once per process; 0 or the system's code.
int32_t Startup();
// The code of the last failing socket call on this thread.
int32_t LastErrorCode();
// The system's text for a socket error code, never empty.
std::string ErrorText(int32_t code);
// Resolves host (first address only); 0 or the system's code. An IPv6 literal is
// looked up as IPv6 when IPv6 is asked for; otherwise IPv4 or either family.
int32_t Resolve(const std::string& host, TIPVersion version, TSockAddress& address);

// What the platform units provide for the shared code above.
// The system's address family numbers (AF_INET, AF_INET6, AF_UNSPEC).
int32_t FamilyIPv4();
int32_t FamilyIPv6();
int32_t FamilyAny();
// The system's resolver for a TCP stream of `family` (first address only); 0 or
// the system's code.
int32_t LookUpAddress(const std::string& host, int32_t family, TSockAddress& address);

// The socket does not block from the start (connects, reads and writes all wait
// in short slices), so no call is spent switching it.
TSocket CreateTcpSocket(int32_t family, int32_t& errorCode);
void SetKeepAlive(TSocket socket);
// Connects a non-blocking socket (CreateTcpSocket), polling `aborted` in short
// slices; the socket stays non-blocking. 0, or the system's code; -1 when aborted.
int32_t ConnectSocket(TSocket socket, TSockAddress& address, int32_t port, const std::atomic<bool>* aborted);
int32_t BindSocket(TSocket socket, TSockAddress& address, int32_t port);
void ShutdownSocket(TSocket socket, bool sendOnly);
void CloseSocket(TSocket socket);
// Puts a connected socket into non-blocking mode (where the system can tell,
// nothing is written when it is so already); 0 or the system's code.
int32_t SetNonBlocking(TSocket socket);
// One send or receive; -1 with errorCode on failure. On a non-blocking socket
// errorCode then tells with WouldBlock whether it only had to wait.
int32_t Send(TSocket socket, const uint8_t* data, int32_t count, int32_t& errorCode);
int32_t Recv(TSocket socket, uint8_t* data, int32_t count, int32_t& errorCode);
// Looks at the next byte without taking it: 1 a byte waits, 0 the peer has
// closed, -1 with errorCode on failure (WouldBlock: nothing there yet).
int32_t PeekByte(TSocket socket, int32_t& errorCode);
bool WouldBlock(int32_t errorCode);
// The system's codes for a timed-out and for an aborted connection.
int32_t TimedOutCode();
int32_t AbortedCode();
// 1 readable (writable), 0 time-out, -1 failure (errorCode). Negative milliseconds waits forever.
int32_t WaitReadable(TSocket socket, int32_t milliseconds, int32_t& errorCode);
int32_t WaitWritable(TSocket socket, int32_t milliseconds, int32_t& errorCode);
// Options; a failure returns the system's code.
int32_t SetTimeoutOption(TSocket socket, bool send, int64_t milliseconds);
int32_t SetBufferOption(TSocket socket, bool send, int32_t bytes);
int32_t SetNoDelay(TSocket socket);
int32_t Available(TSocket socket, int32_t& bytes);

}  // namespace ScSocketApi

class TCRVioSocket : public TCRVio {
 public:
  TCRVioSocket();
  TCRVioSocket(std::string host, int32_t port, TIPVersion ipVersion);
  ~TCRVioSocket() override;

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t seconds) override { FConnectionTimeout = seconds; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t seconds) override;
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t seconds) override;
  int32_t GetSendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int32_t bytes);
  int32_t GetReceiveBufferSize() const { return FReceiveBufferSize; }
  void SetReceiveBufferSize(int32_t bytes);
  bool GetConnected() override;
  void ShutdownSend() override;
  void CloseSocketHandle() override { CloseSocket(); }
  bool WaitForData(int32_t milliseconds) override;

  const std::string& GetHost() const { return FHost; }
  void SetHost(std::string host);
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t port) { FPort = port; }
  TIPVersion GetIPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion v) { FIPVersion = v; }
  const std::string& GetBindAddress() const { return FBindAddress; }
  void SetBindAddress(std::string address);
  ScSocketApi::TSocket GetSocket();

 protected:
  // Holds the socket open for one call on it (recv, send, poll, ioctl). Every
  // such call waits in short slices and leaves once the socket is closed, and
  // CloseSocket closes the handle only after the last of them has left, so a
  // handle number is never closed (and perhaps reused) under a call still
  // using it. Socket() is InvalidSocket when not connected. The scope of a
  // use must not reach a CloseSocket on the same thread.
  class TSocketUse {
   public:
    explicit TSocketUse(TCRVioSocket& owner);
    ~TSocketUse();
    TSocketUse(const TSocketUse&) = delete;
    TSocketUse& operator=(const TSocketUse&) = delete;
    ScSocketApi::TSocket Socket() const noexcept { return FUsed; }

   private:
    TCRVioSocket& FOwner;
    ScSocketApi::TSocket FUsed;
  };

  enum class TWaitOutcome { Ready, TimedOut, Closed, Failed };
  // Waits until the used socket is readable (or writable) in slices of at
  // most a tenth of a second, checking between them whether it was closed.
  // Negative milliseconds waits without a time-out.
  TWaitOutcome WaitSliced(ScSocketApi::TSocket socket, bool write, int64_t milliseconds, int32_t& errorCode);
  // The socket was closed (or replaced) since the call began to use it.
  bool SocketClosed(ScSocketApi::TSocket used);

  void CloseSocket();
  // Applies the time-out and buffer options to the open socket.
  void ApplyOptions();
  [[noreturn]] void RaiseSocketError(const char* format, int32_t code) const;

  std::string FBindAddress;
  int32_t FBindPort = 0;
  std::string FHost;
  int32_t FPort = 0;
  int32_t FConnectionTimeout = 0;
  // Read by calls on the reader thread while another thread may change them.
  std::atomic<int32_t> FSendTimeout{0};
  std::atomic<int32_t> FReceiveTimeout{30};
  int32_t FSendBufferSize = 8192;
  int32_t FReceiveBufferSize = 8192;
  TIPVersion FIPVersion = TIPVersion::ivIPv4;
  std::mutex FSocketLock;
  ScSocketApi::TSocket FSocket = ScSocketApi::InvalidSocket;
  // Calls inside a TSocketUse (under FSocketLock); FSocketFree tells CloseSocket the last has left.
  int32_t FSocketUsers = 0;
  std::condition_variable FSocketFree;
  std::atomic<bool> FAborted{false};
};

// Fills a socket message format: each %s takes the next text, %d the code in
// decimal and %X the code in upper-case hexadecimal.
std::string FormatSocketText(const char* format, const std::vector<std::string>& texts, int32_t code);

}  // namespace lorimand

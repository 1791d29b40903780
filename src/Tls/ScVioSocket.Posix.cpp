/*
 * Implements the socket interface of ScVioSocket.h with BSD sockets, keeping no state of its own:
 * a TSocket is just a file descriptor. An outgoing connection runs through LookUpAddress, which
 * fills a TSockAddress without a port, then CreateTcpSocket with the family found, then
 * ConnectSocket, which writes the port in and waits for the outcome. Sockets are non-blocking from
 * creation, so Send and Recv return at once, and a caller uses WouldBlock and the Wait functions
 * to decide when to try again. The error code must be read straight after a failing call, since
 * errno is overwritten by later ones.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "Tls/ScVioSocket.h"

namespace lorimand::ScSocketApi {

namespace {
int Fd(TSocket s) { return static_cast<int>(s); }
}  // namespace

int32_t Startup() { return 0; }

int32_t LastErrorCode() { return errno; }

// The GNU strerror_r returns a pointer that need not be buf, while the POSIX one returns a status
// and fills buf. Both paths end in a plain string, and an empty text becomes, say, "Unknown error
// 9999".
std::string ErrorText(int32_t code) {
  char buf[256] = {};
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(code, buf, sizeof buf);
#else
  const char* text = strerror_r(code, buf, sizeof buf) == 0 ? buf : "";
#endif
  std::string out = text != nullptr ? text : "";
  if (out.empty()) out = "Unknown error " + std::to_string(code);
  return out;
}

int32_t FamilyIPv4() { return AF_INET; }
int32_t FamilyIPv6() { return AF_INET6; }
int32_t FamilyAny() { return AF_UNSPEC; }

// The bytes are copied into a local sockaddr first, because the vector's storage promises no
// alignment for that struct. An address too short for either layout, such as one never resolved,
// gives an empty vector.
std::vector<uint8_t> TSockAddress::RawAddress() const {
  if (IsIPv6() && Bytes.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 a{};
    std::memcpy(&a, Bytes.data(), sizeof a);
    return std::vector<uint8_t>(a.sin6_addr.s6_addr, a.sin6_addr.s6_addr + 16);
  }
  if (Bytes.size() >= sizeof(sockaddr_in)) {
    sockaddr_in a{};
    std::memcpy(&a, Bytes.data(), sizeof a);
    const auto* p = reinterpret_cast<const uint8_t*>(&a.sin_addr);
    return std::vector<uint8_t>(p, p + 4);
  }
  return {};
}

// On failure address is left as it was. No service name is passed, so the port in the copied
// sockaddr is zero until SetPort fills it.
int32_t LookUpAddress(const std::string& host, int32_t family, TSockAddress& address) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    if (result != nullptr) freeaddrinfo(result);
    // EAI_SYSTEM only says that the real cause is in errno. A lookup that succeeds with an empty
    // list is turned into EAI_NONAME, so 0 means that address was filled.
    return rc == EAI_SYSTEM ? errno : (rc != 0 ? rc : EAI_NONAME);
  }
  address.Family = result->ai_family;
  const auto* p = reinterpret_cast<const uint8_t*>(result->ai_addr);
  address.Bytes.assign(p, p + result->ai_addrlen);
  freeaddrinfo(result);
  return 0;
}

TSocket CreateTcpSocket(int32_t family, int32_t& errorCode) {
  // Setting both flags at creation leaves no moment in which the descriptor blocks or could leak
  // into a program started by exec.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) {
    errorCode = errno;
    return InvalidSocket;
  }
  return fd;
}

// Results are ignored, so a system that refuses an option still gets a usable connection. Without
// TCP_KEEPIDLE the system's own probe times apply.
void SetKeepAlive(TSocket socket) {
  int on = 1;
  setsockopt(Fd(socket), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#ifdef TCP_KEEPIDLE
  int idle = 15;  // seconds before the first probe
  int interval = 1;
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
#endif
}

namespace {
// Patches the port into the sockaddr bytes in network order: 443 is 0x01BB and is stored as 01 BB.
// Bytes too short for the layout are left untouched.
void SetPort(TSockAddress& address, int32_t port) {
  const uint16_t net = htons(static_cast<uint16_t>(port));
  if (address.Family == AF_INET6 && address.Bytes.size() >= sizeof(sockaddr_in6))
    std::memcpy(address.Bytes.data() + offsetof(sockaddr_in6, sin6_port), &net, 2);
  else if (address.Bytes.size() >= sizeof(sockaddr_in))
    std::memcpy(address.Bytes.data() + offsetof(sockaddr_in, sin_port), &net, 2);
}
}  // namespace

// The connect call normally returns EINPROGRESS here, and the loop then waits for the outcome. An
// aborted attempt returns -1, which no errno value equals; the socket stays open and the caller
// has to close it.
int32_t ConnectSocket(TSocket socket, TSockAddress& address, int32_t port, const std::atomic<bool>* aborted) {
  SetPort(address, port);
  const int fd = Fd(socket);
  int32_t result = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.Bytes.data()),
                static_cast<socklen_t>(address.Bytes.size())) != 0) {
    if (errno != EINPROGRESS) {
      result = errno;
    } else {
      for (;;) {
        if (aborted != nullptr && aborted->load()) {
          result = -1;
          break;
        }
        pollfd p{fd, POLLOUT, 0};
        // Waking every 50 ms bounds how long a set abort flag goes unnoticed. A signal or an empty
        // slice goes back to the flag check. There is no overall time limit in this loop.
        const int rc = ::poll(&p, 1, 50);
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) {
          result = errno;
          break;
        }
        if (rc == 0) continue;
        int err = 0;
        socklen_t len = sizeof err;
        // Writable means only that the attempt has ended. SO_ERROR tells how: 0 when connected,
        // otherwise the errno value of the failure.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        result = err;
        break;
      }
    }
  }
  return result;
}

int32_t BindSocket(TSocket socket, TSockAddress& address, int32_t port) {
  SetPort(address, port);
  int on = 1;
  // Must come before bind to have an effect. It lets a local port be bound again while old
  // connections on it are still in TIME_WAIT.
  setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(Fd(socket), reinterpret_cast<const sockaddr*>(address.Bytes.data()),
             static_cast<socklen_t>(address.Bytes.size())) != 0)
    return errno;
  return 0;
}

void ShutdownSocket(TSocket socket, bool sendOnly) { ::shutdown(Fd(socket), sendOnly ? SHUT_WR : SHUT_RDWR); }

void CloseSocket(TSocket socket) { ::close(Fd(socket)); }

int32_t SetNonBlocking(TSocket socket) {
  // The current flags are read first so that setting O_NONBLOCK keeps the others.
  const int flags = fcntl(Fd(socket), F_GETFL, 0);
  if (flags < 0) return errno;
  if ((flags & O_NONBLOCK) != 0) return 0;
  if (fcntl(Fd(socket), F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

// POSIX lets the two codes differ, so both are tested.
bool WouldBlock(int32_t errorCode) { return errorCode == EAGAIN || errorCode == EWOULDBLOCK; }

int32_t TimedOutCode() { return ETIMEDOUT; }

int32_t AbortedCode() { return ECONNABORTED; }

int32_t Send(TSocket socket, const uint8_t* data, int32_t count, int32_t& errorCode) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
    // default end the process. The result may be less than count, and the caller must send the
    // rest.
    const ssize_t n = ::send(Fd(socket), data, static_cast<size_t>(count), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    errorCode = errno;
    return -1;
  }
}

// A result of 0 for a non-zero count means the peer has ended its sending side. Only a call
// interrupted by a signal is repeated here.
int32_t Recv(TSocket socket, uint8_t* data, int32_t count, int32_t& errorCode) {
  for (;;) {
    const ssize_t n = ::recv(Fd(socket), data, static_cast<size_t>(count), 0);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    errorCode = errno;
    return -1;
  }
}

int32_t PeekByte(TSocket socket, int32_t& errorCode) {
  uint8_t byte = 0;
  for (;;) {
    // MSG_DONTWAIT keeps this from blocking whatever mode the socket is in, and MSG_PEEK leaves
    // the byte for the next Recv.
    const ssize_t n = ::recv(Fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    errorCode = errno;
    return -1;
  }
}

namespace {
int32_t WaitFor(TSocket socket, short events, int32_t milliseconds, int32_t& errorCode) {
  pollfd p{Fd(socket), events, 0};
  const int rc = ::poll(&p, 1, milliseconds < 0 ? -1 : milliseconds);
  if (rc < 0) {
    errorCode = errno;
    // An interrupted wait is reported like a time-out, so a caller that waits in a loop simply
    // goes round again.
    return errno == EINTR ? 0 : -1;
  }
  return rc > 0 ? 1 : 0;
}
}  // namespace

int32_t WaitReadable(TSocket socket, int32_t milliseconds, int32_t& errorCode) {
  return WaitFor(socket, POLLIN, milliseconds, errorCode);
}

int32_t WaitWritable(TSocket socket, int32_t milliseconds, int32_t& errorCode) {
  return WaitFor(socket, POLLOUT, milliseconds, errorCode);
}

// Splits the time into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. Zero means no
// time-out to the system.
int32_t SetTimeoutOption(TSocket socket, bool send, int64_t milliseconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(milliseconds / 1000);
  tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
  if (setsockopt(Fd(socket), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, &tv, sizeof tv) != 0) return errno;
  return 0;
}

int32_t SetBufferOption(TSocket socket, bool send, int32_t bytes) {
  int v = bytes;
  if (setsockopt(Fd(socket), SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, &v, sizeof v) != 0) return errno;
  return 0;
}

int32_t SetNoDelay(TSocket socket) {
  int on = 1;
  if (setsockopt(Fd(socket), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return errno;
  return 0;
}

// Writes bytes only on success, so the caller's value survives a failure.
int32_t Available(TSocket socket, int32_t& bytes) {
  int n = 0;
  if (ioctl(Fd(socket), FIONREAD, &n) != 0) return errno;
  bytes = n;
  return 0;
}

}  // namespace lorimand::ScSocketApi

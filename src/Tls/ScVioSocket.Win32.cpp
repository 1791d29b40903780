/*
 * Implements the socket interface of ScVioSocket.h with Windows Sockets. Startup has to succeed
 * before the other socket calls can work; its flag and lock are the only state kept here. A
 * connection then runs through LookUpAddress, CreateTcpSocket and ConnectSocket, with the port
 * written into the address by the last of these. Sockets are made non-blocking at creation, so
 * transfers return at once, and WouldBlock with WaitReadable or WaitWritable tells the caller when
 * to try again. Error codes come from WSAGetLastError, which belongs to the calling thread and
 * must be read before another Winsock call replaces it.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <cstring>
#include <mutex>

#include "Tls/ScVioSocket.h"

namespace lorimand::ScSocketApi {

namespace {
SOCKET Sock(TSocket s) { return static_cast<SOCKET>(s); }

std::mutex& StartupLock() {
  static auto* lock = new std::mutex();  // never destroyed: threads may use it at exit
  return *lock;
}
// Read and written only under StartupLock.
bool GStarted = false;
}  // namespace

// Holding the lock across WSAStartup makes a second thread wait until the library is really ready.
// A failure leaves GStarted false, so the next call tries again.
int32_t Startup() {
  std::lock_guard<std::mutex> guard(StartupLock());
  if (GStarted) return 0;
  WSADATA data{};
  // WSAStartup returns its error directly; WSAGetLastError cannot be relied on before the library
  // has started.
  const int rc = WSAStartup(MAKEWORD(2, 2), &data);
  if (rc != 0) return rc;
  GStarted = true;
  return 0;
}

int32_t LastErrorCode() { return WSAGetLastError(); }

namespace {
// Fallback texts where the system has none for a code.
const char* KnownText(int32_t code) {
  switch (code) {
    case WSAECONNREFUSED: return "No connection could be made because the target machine actively refused it (connection refused)";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAEHOSTUNREACH: return "Host is unreachable";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAHOST_NOT_FOUND: return "No such host is known";
    case WSANO_DATA: return "The requested name is valid, but no data of the requested type was found";
    default: return nullptr;
  }
}
}  // namespace

// Takes the system's text, converts it to UTF-8 and trims its ending, then lets KnownText step in
// where the text is missing or lacks an expected word. The result is never empty.
std::string ErrorText(int32_t code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its pointer in buffer, hence the
  // cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are passed for
  // placeholders in the message.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string out;
  if (n > 0 && buffer != nullptr) {
    // The first call only measures. Passing n as the length leaves the terminating null out of the
    // count, so out gets exactly the text.
    const int len = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (len > 0) {
      out.resize(static_cast<size_t>(len));
      WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), len, nullptr, nullptr);
    }
  }
  if (buffer != nullptr) LocalFree(buffer);
  // System messages end in a full stop and a line break. The formats used by TCRVioSocket add
  // their own after %s, so both would otherwise appear twice.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  // On a system set to another language, the text for WSAECONNREFUSED would not contain "refused"
  // and is replaced by the English one. Codes without such a word test, like WSAECONNRESET, use
  // KnownText only when the system gave nothing.
  const char* known = KnownText(code);
  // Keep the words callers classify failures on even where the system's own text is missing.
  if (known != nullptr && (out.empty() || (code == WSAECONNREFUSED && out.find("refused") == std::string::npos) ||
                           (code == WSAETIMEDOUT && out.find("timed out") == std::string::npos) ||
                           ((code == WSAENETUNREACH || code == WSAEHOSTUNREACH) &&
                            out.find("unreachable") == std::string::npos)))
    out = known;
  if (out.empty()) out = "Unknown error " + std::to_string(code);
  return out;
}

int32_t FamilyIPv4() { return AF_INET; }
int32_t FamilyIPv6() { return AF_INET6; }
int32_t FamilyAny() { return AF_UNSPEC; }

// Copies into a local sockaddr because the vector's bytes promise no alignment for it. Returns an
// empty vector when Bytes is too short for either layout.
std::vector<uint8_t> TSockAddress::RawAddress() const {
  if (IsIPv6() && Bytes.size() >= sizeof(sockaddr_in6)) {
    sockaddr_in6 a{};
    std::memcpy(&a, Bytes.data(), sizeof a);
    const auto* p = reinterpret_cast<const uint8_t*>(&a.sin6_addr);
    return std::vector<uint8_t>(p, p + 16);
  }
  if (Bytes.size() >= sizeof(sockaddr_in)) {
    sockaddr_in a{};
    std::memcpy(&a, Bytes.data(), sizeof a);
    const auto* p = reinterpret_cast<const uint8_t*>(&a.sin_addr);
    return std::vector<uint8_t>(p, p + 4);
  }
  return {};
}

// Takes the first result only, with its port still zero for SetPort to fill. On failure address is
// not changed.
int32_t LookUpAddress(const std::string& host, int32_t family, TSockAddress& address) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* result = nullptr;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0 || result == nullptr) {
    if (result != nullptr) freeaddrinfo(result);
    const int code = WSAGetLastError();
    return code != 0 ? code : (rc != 0 ? rc : WSAHOST_NOT_FOUND);
  }
  address.Family = result->ai_family;
  const auto* p = reinterpret_cast<const uint8_t*>(result->ai_addr);
  address.Bytes.assign(p, p + result->ai_addrlen);
  freeaddrinfo(result);
  return 0;
}

// Making the socket non-blocking takes a second call here, so there are two points of failure.
// Both return InvalidSocket with errorCode set, and neither leaves a handle open.
TSocket CreateTcpSocket(int32_t family, int32_t& errorCode) {
  const SOCKET s = ::socket(family, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    errorCode = WSAGetLastError();
    return InvalidSocket;
  }
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
    // Read before closesocket, which could replace the thread's last error.
    errorCode = WSAGetLastError();
    ::closesocket(s);
    return InvalidSocket;
  }
  return static_cast<TSocket>(s);
}

// Times are in milliseconds: the first probe after 15 seconds of silence, then one each second.
// The result is ignored, so a refusal does not stop the connection.
void SetKeepAlive(TSocket socket) {
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = 15000;
  values.keepaliveinterval = 1000;
  DWORD returned = 0;
  WSAIoctl(Sock(socket), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr);
}

namespace {
// Stores the port in network byte order at the place its family's sockaddr has it; 443 (0x01BB)
// becomes the bytes 01 BB. Bytes too short for the layout stay unchanged.
void SetPort(TSockAddress& address, int32_t port) {
  const u_short net = htons(static_cast<u_short>(port));
  if (address.Family == AF_INET6 && address.Bytes.size() >= sizeof(sockaddr_in6))
    std::memcpy(address.Bytes.data() + offsetof(sockaddr_in6, sin6_port), &net, 2);
  else if (address.Bytes.size() >= sizeof(sockaddr_in))
    std::memcpy(address.Bytes.data() + offsetof(sockaddr_in, sin_port), &net, 2);
}
}  // namespace

// Starts the connection and, when Winsock answers WSAEWOULDBLOCK, waits for its end in slices.
// Returns 0, a Winsock code, or -1 once aborted is seen set. The socket is not closed on failure;
// that is left to the caller.
int32_t ConnectSocket(TSocket socket, TSockAddress& address, int32_t port, const std::atomic<bool>* aborted) {
  SetPort(address, port);
  const SOCKET s = Sock(socket);
  int32_t result = 0;
  if (::connect(s, reinterpret_cast<const sockaddr*>(address.Bytes.data()), static_cast<int>(address.Bytes.size())) !=
      0) {
    const int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) {
      result = err;
    } else {
      for (;;) {
        if (aborted != nullptr && aborted->load()) {
          result = -1;
          break;
        }
        // select rewrites the sets it is given, so they are built afresh in each round.
        fd_set writeSet;
        fd_set exceptSet;
        FD_ZERO(&writeSet);
        FD_ZERO(&exceptSet);
        FD_SET(s, &writeSet);
        // Winsock reports a failed connection attempt in the except set, not the write set.
        // Without it a refused connection would keep the loop running.
        FD_SET(s, &exceptSet);
        // 50000 microseconds, so an abort is noticed within about 50 ms.
        timeval tv{0, 50000};
        // Winsock ignores the first argument, which is why 0 will do.
        const int rc = ::select(0, nullptr, &writeSet, &exceptSet, &tv);
        if (rc == SOCKET_ERROR) {
          result = WSAGetLastError();
          break;
        }
        if (rc == 0) continue;
        int soError = 0;
        int len = sizeof soError;
        getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len);
        // An entry in the except set means failure even if SO_ERROR holds nothing. Substituting a
        // code keeps it from being returned as 0, which means connected.
        if (FD_ISSET(s, &exceptSet) && soError == 0) soError = WSAECONNREFUSED;
        result = soError;
        break;
      }
    }
  }
  return result;
}

int32_t BindSocket(TSocket socket, TSockAddress& address, int32_t port) {
  SetPort(address, port);
  BOOL on = TRUE;
  setsockopt(Sock(socket), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
  if (::bind(Sock(socket), reinterpret_cast<const sockaddr*>(address.Bytes.data()),
             static_cast<int>(address.Bytes.size())) != 0)
    return WSAGetLastError();
  return 0;
}

void ShutdownSocket(TSocket socket, bool sendOnly) { ::shutdown(Sock(socket), sendOnly ? SD_SEND : SD_BOTH); }

void CloseSocket(TSocket socket) { ::closesocket(Sock(socket)); }

// Winsock has no call to query the mode, so it is simply set, and setting it twice does no harm.
int32_t SetNonBlocking(TSocket socket) {
  u_long nonBlocking = 1;
  if (ioctlsocket(Sock(socket), FIONBIO, &nonBlocking) != 0) return WSAGetLastError();
  return 0;
}

bool WouldBlock(int32_t errorCode) { return errorCode == WSAEWOULDBLOCK; }

int32_t TimedOutCode() { return WSAETIMEDOUT; }

int32_t AbortedCode() { return WSAECONNABORTED; }

// May send fewer bytes than count; the returned number tells the caller where to go on.
int32_t Send(TSocket socket, const uint8_t* data, int32_t count, int32_t& errorCode) {
  const int n = ::send(Sock(socket), reinterpret_cast<const char*>(data), count, 0);
  if (n == SOCKET_ERROR) {
    errorCode = WSAGetLastError();
    return -1;
  }
  return n;
}

// Returns 0 for a non-zero count once the peer has ended its sending side, and -1 with
// WSAEWOULDBLOCK when nothing has arrived yet.
int32_t Recv(TSocket socket, uint8_t* data, int32_t count, int32_t& errorCode) {
  const int n = ::recv(Sock(socket), reinterpret_cast<char*>(data), count, 0);
  if (n == SOCKET_ERROR) {
    errorCode = WSAGetLastError();
    return -1;
  }
  return n;
}

int32_t PeekByte(TSocket socket, int32_t& errorCode) {
  // The socket does not block once connected (SetNonBlocking).
  char byte = 0;
  const int n = ::recv(Sock(socket), &byte, 1, MSG_PEEK);
  if (n == SOCKET_ERROR) {
    errorCode = WSAGetLastError();
    return -1;
  }
  return n;
}

namespace {
// Waits for one direction, with the socket in the except set as well so that a failure also ends
// the wait.
int32_t WaitFor(TSocket socket, bool write, int32_t milliseconds, int32_t& errorCode) {
  fd_set set;
  fd_set exceptSet;
  FD_ZERO(&set);
  FD_ZERO(&exceptSet);
  FD_SET(Sock(socket), &set);
  FD_SET(Sock(socket), &exceptSet);
  // 1500 ms becomes 1 s and 500000 us. A negative time gives a useless value here, but then select
  // gets a null pointer instead and waits without limit.
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  const int rc = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &exceptSet,
                          milliseconds < 0 ? nullptr : &tv);
  if (rc == SOCKET_ERROR) {
    errorCode = WSAGetLastError();
    return -1;
  }
  // A failed socket counts as ready: the next send or receive reports the failure.
  return rc > 0 ? 1 : 0;
}
}  // namespace

int32_t WaitReadable(TSocket socket, int32_t milliseconds, int32_t& errorCode) {
  return WaitFor(socket, false, milliseconds, errorCode);
}

int32_t WaitWritable(TSocket socket, int32_t milliseconds, int32_t& errorCode) {
  return WaitFor(socket, true, milliseconds, errorCode);
}

// Clamps to what is passed on: 30000 stays, -5 becomes 0 (no time-out) and 3000000000 becomes
// 2147483647.
int32_t SetTimeoutOption(TSocket socket, bool send, int64_t milliseconds) {
  // Winsock takes a DWORD of milliseconds.
  const DWORD ms = milliseconds > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds);
  if (setsockopt(Sock(socket), SOL_SOCKET, send ? SO_SNDTIMEO : SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                 sizeof ms) != 0)
    return WSAGetLastError();
  return 0;
}

int32_t SetBufferOption(TSocket socket, bool send, int32_t bytes) {
  if (setsockopt(Sock(socket), SOL_SOCKET, send ? SO_SNDBUF : SO_RCVBUF, reinterpret_cast<const char*>(&bytes),
                 sizeof bytes) != 0)
    return WSAGetLastError();
  return 0;
}

int32_t SetNoDelay(TSocket socket) {
  BOOL on = TRUE;
  if (setsockopt(Sock(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return WSAGetLastError();
  return 0;
}

// FIONREAD fills an unsigned long, so it goes through n; bytes is written only on success.
int32_t Available(TSocket socket, int32_t& bytes) {
  u_long n = 0;
  if (ioctlsocket(Sock(socket), FIONREAD, &n) != 0) return WSAGetLastError();
  bytes = static_cast<int32_t>(n);
  return 0;
}

}  // namespace lorimand::ScSocketApi

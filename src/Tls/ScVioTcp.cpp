/*
 * Opens a TCP stream directly or through a proxy and moves bytes over it with time-outs.
 * TryConnect picks the target and has the socket made either on the calling thread or on a pool
 * thread that reports through a shared state; the finished socket lands in FSocket under
 * FSocketLock and is switched to non-blocking. Connect adds the proxy handshake on top, using the
 * stream's own reads and writes, so it must run before any payload. Close may come from another
 * thread and ends a pending connection attempt as well as waiting reads and writes. The last part
 * picks a host and port out of the system's proxy list.
 */
#include "Tls/ScVioTcp.h"

#include "Tls/ScHostNames.h"
#include "Tls/ScThreadPool.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "Crypto/ScBase64.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

using namespace ScSocketApi;

// One connection attempt made on a connector thread. The socket belongs to
// the connector until it is handed over under Lock; a connector detached by a
// time-out or a Close closes its own socket and nobody else touches it.
struct TConnectorState {
  // Guards the fields below except Aborted, which is atomic because the connector polls it during
  // the connect without holding the lock.
  std::mutex Lock;
  std::condition_variable DoneSignal;
  std::atomic<bool> Aborted{false};
  // True while someone still wants the result. Once it is cleared the connector must not publish
  // anything and closes its socket itself.
  bool Attached = true;
  // Set together with the result fields under Lock, so a waiter that sees it can read them all.
  bool Done = false;
  TSocket Socket = InvalidSocket;
  TSockAddress Address;
  std::string Error;
  int32_t Code = 0;
};

namespace {

// Resolves, creates the socket and connects or binds. On failure or abort
// the socket is closed here and left invalid.
bool ConnectOrBind(const std::string& host, int32_t port, TIPVersion version, bool connectMode,
                   const std::atomic<bool>& aborted, TSocket& socket, TSockAddress& address, std::string& error,
                   int32_t& code) {
  // The caller gets an open socket and its address only when true comes back; error and code
  // describe a failure.
  bool result = false;
  TSockAddress resolved;
  const int32_t rc = Resolve(host, version, resolved);
  // A lookup that reports success but yields no address is an unknown host too, so an error text
  // can go with code 0.
  if (rc != 0 || resolved.Bytes.empty()) {
    code = rc;
    error = FormatSocketText("Unknown host '%s'.\r\nSocket Error Code: %d($%X)", {host}, rc);
  } else if (!aborted) {
    // A socket passed in was bound earlier and is used as it is; only a new one takes the family
    // of the resolved address.
    if (socket == InvalidSocket) socket = CreateTcpSocket(resolved.Family, code);
    if (socket == InvalidSocket) {
      error = FormatSocketText("Cannot create TCP/IP socket:\r\n%s.\r\nSocket Error Code: %d($%X)",
                               {ErrorText(code)}, code);
    } else {
      SetKeepAlive(socket);
      if (connectMode) {
        // The abort flag goes along so that the connect can end early. A negative result sets no
        // text here; after an abort the general text further down fills in.
        const int32_t c = ConnectSocket(socket, resolved, port, &aborted);
        if (c == 0) {
          result = true;
        } else if (c > 0) {
          code = c;
          error = FormatSocketText("Cannot connect to server on host '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                                   {host, ErrorText(c)}, c);
        }
      } else {
        const int32_t c = BindSocket(socket, resolved, port);
        if (c == 0) {
          result = true;
        } else {
          code = c;
          error = FormatSocketText("Cannot bind to address '%s':\r\n%s.\r\nSocket Error Code: %d($%X)",
                                   {host, ErrorText(c)}, c);
        }
      }
    }
  }
  // A more exact error found earlier is kept.
  if (aborted && error.empty()) error = "Socket was aborted";
  // A connection that succeeded although an abort came in is given up as well, since nobody wants
  // it any more.
  if ((!result || aborted) && socket != InvalidSocket) {
    CloseSocket(socket);
    socket = InvalidSocket;
  }
  if (result && !aborted) address = resolved;
  return result && !aborted;
}

// socket: a bound socket to connect, or InvalidSocket for a new one; the
// connector owns it from here on.
void RunConnector(std::shared_ptr<TConnectorState> state, std::string host, int32_t port, TIPVersion version,
                  bool connectMode, TSocket socket) {
  TSockAddress address;
  std::string error;
  int32_t code = 0;
  // The slow work runs without the lock, so the waiter can time out or be closed meanwhile. The
  // return value is not needed: the waiter judges by the error text and the socket.
  ConnectOrBind(host, port, version, connectMode, state->Aborted, socket, address, error, code);
  std::unique_lock<std::mutex> lock(state->Lock);
  if (state->Attached) {
    state->Socket = socket;
    state->Address = std::move(address);
    state->Error = std::move(error);
    state->Code = code;
    state->Done = true;
    // The waiter takes the lock as it wakes: wake it after letting go (the
    // state stays alive through this thread's own reference).
    lock.unlock();
    state->DoneSignal.notify_all();
  } else if (socket != InvalidSocket) {
    // The waiter has gone, so this thread is the last owner of the socket.
    CloseSocket(socket);
  }
}

}  // namespace

TCRVioTcp::TCRVioTcp() = default;

TCRVioTcp::TCRVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int32_t port,
                     TIPVersion ipVersion)
    : TCRVioSocket(std::move(host), port, ipVersion), FUserAgent(std::move(userAgent)) {
  // Without options the defaults stay: an empty proxy host, which means a direct connection.
  if (proxyOptions != nullptr) FProxyOptions.Assign(*proxyOptions);
}

TCRVioTcp::~TCRVioTcp() {
  // The class is named because a destructor cannot reach an override of a derived class, whose
  // part is already destroyed.
  TCRVioTcp::Close();
  AbandonConnector();
}

// Cuts the stream loose from a running attempt without waiting for its thread, which finishes
// alone and cleans up after itself.
void TCRVioTcp::AbandonConnector() {
  std::shared_ptr<TConnectorState> connector;
  {
    // This lock is released before the connector's own lock is taken. TryConnect takes FSocketLock
    // while holding the connector's lock, so holding both here in the opposite order could
    // deadlock.
    std::lock_guard<std::mutex> guard(FSocketLock);
    connector = std::move(FConnector);
    FConnector.reset();
  }
  if (!connector) return;
  std::lock_guard<std::mutex> guard(connector->Lock);
  connector->Aborted = true;
  // Only an attempt still under way is reported as aborted; a finished one has its own result.
  if (connector->Attached && !connector->Done) SetLastError("Socket was aborted", 0);
  connector->Attached = false;
  // A result delivered but never taken still belongs to this stream.
  if (connector->Socket != InvalidSocket) {
    ScSocketApi::CloseSocket(connector->Socket);
    connector->Socket = InvalidSocket;
  }
  // Wakes a TryConnect waiting on another thread: its condition also holds once Attached is false,
  // so it need not sit out the time-out.
  connector->DoneSignal.notify_all();
}

std::vector<uint8_t> TCRVioTcp::ConnectedAddress() {
  // The lock keeps the copy whole while a TryConnect on another thread replaces the address.
  std::lock_guard<std::mutex> guard(FSocketLock);
  return FConnectedAddress;
}

// Returns false with the last error set when no connection comes about, but throws when setting up
// the fresh socket fails. With a proxy in use it only reaches the proxy; the handshake is left to
// Connect.
bool TCRVioTcp::TryConnect() {
  // A socket that Bind made is the one to connect; anything else is closed.
  TSocket bound = InvalidSocket;
  if (FConnectMode && FBound) {
    std::lock_guard<std::mutex> guard(FSocketLock);
    // Taken out of FSocket first, because the CloseSocket call below would otherwise close it.
    bound = FSocket;
    FSocket = InvalidSocket;
  }
  FBound = false;
  // Closes the bound socket on the early returns. It holds a reference, so setting bound to
  // InvalidSocket when the socket is passed on disarms it.
  struct TBoundGuard {
    TSocket& Socket;
    ~TBoundGuard() {
      if (Socket != InvalidSocket) ScSocketApi::CloseSocket(Socket);
    }
  } boundGuard{bound};
  CloseSocket();
  TCRVio::TryConnect();
  // An earlier attempt may still be running; dropping it can set the last error, so this has to
  // precede the reset of the error state below.
  AbandonConnector();
  {
    std::lock_guard<std::mutex> guard(FSocketLock);
    FConnectedAddress.clear();
  }
  FAborted = false;
  SetLastError(std::string(), 0);
  // Stored in the field, not just used here, so the proxy handshake sends the same name.
  if (FHost.empty()) FHost = "localhost";

  const int32_t rc = Startup();
  if (rc != 0) {
    SetLastError(FormatSocketText("WSAStartup failed.\r\nSocket Error Code: %d", {}, rc), rc);
    return false;
  }

  if (FConnectMode && FProxyOptions.SocksOnly && FProxyOptions.SocksVersion == TCRSocksVersion::svNoSocks)
    FProxyOptions.Hostname.clear();
  std::string host;
  int32_t port = 0;
  if (!FConnectMode) {
    host = FBindAddress;
    port = FBindPort;
  } else if (FProxyOptions.UseSystemSettings) {
    // Never a silent direct connection when the system proxy was asked for.
    if (!GetSystemProxy(FProxyOptions, host, port)) {
      SetLastError("No proxy is set in the system settings", 0);
      return false;
    }
    // Written back to the options because ProxyInUse, and with it the handshake in Connect, looks
    // at Hostname.
    FProxyOptions.Hostname = host;
    FProxyOptions.Port = port;
  } else if (ProxyInUse()) {
    host = FProxyOptions.Hostname;
    port = FProxyOptions.Port;
  } else {
    host = FHost;
    port = FPort;
  }

  bool ok = false;
  // Without a time-out of at least one second the work is done on the calling thread, with the
  // stream's own abort flag.
  if (FConnectionTimeout < 1) {
    TSocket socket = bound;
    bound = InvalidSocket;  // ConnectOrBind closes it on failure
    TSockAddress address;
    std::string error;
    int32_t code = 0;
    ok = ConnectOrBind(host, port, FIPVersion, FConnectMode, FAborted, socket, address, error, code);
    if (ok) {
      std::lock_guard<std::mutex> guard(FSocketLock);
      FSocket = socket;
      FConnectedAddress = address.Bytes;
    } else {
      SetLastError(error, code);
    }
  } else {
    auto state = std::make_shared<TConnectorState>();
    {
      std::lock_guard<std::mutex> guard(FSocketLock);
      FConnector = state;
    }
    // The task holds copies of all it needs and never refers to the stream, which may be destroyed
    // before the connector finishes.
    TScThreadPool::Instance().Run(
        [state, host, port, version = FIPVersion, connectMode = FConnectMode, socket = bound] {
          RunConnector(state, host, port, version, connectMode, socket);
        });
    // The connector owns the socket from here. Clearing this only after Run has returned lets the
    // guard close the socket should Run throw.
    bound = InvalidSocket;
    const int64_t wanted = static_cast<int64_t>(FConnectionTimeout) * 1000;
    // The product is made in 64 bits and then capped: 3000000 seconds would be 3000000000 ms, so
    // the wait is 2147483647 ms.
    const int64_t waitMs = wanted > INT32_MAX ? INT32_MAX : wanted;
    std::unique_lock<std::mutex> lock(state->Lock);
    // The condition is tested before sleeping too, so a connector that finished before the lock
    // was taken is not missed.
    state->DoneSignal.wait_for(lock, std::chrono::milliseconds(waitMs),
                               [&] { return state->Done || !state->Attached; });
    if (state->Done && state->Attached) {
      ok = state->Error.empty() && state->Socket != InvalidSocket;
      if (ok) {
        std::lock_guard<std::mutex> guard(FSocketLock);
        FSocket = state->Socket;
        FConnectedAddress = state->Address.Bytes;
      } else {
        SetLastError(state->Error, state->Code);
        if (state->Socket != InvalidSocket) ScSocketApi::CloseSocket(state->Socket);
      }
      // The result is marked as taken; otherwise a later AbandonConnector would close the socket
      // that the stream is now using.
      state->Socket = InvalidSocket;
      state->Attached = false;
    } else {
      // Timed out: the connector goes on alone and closes what it made.
      state->Aborted = true;
      FAborted = true;
      // Still attached means that time ran out. If AbandonConnector detached the state, it has
      // already set its own error, which must stay.
      if (state->Attached) SetLastError("Cannot connect to server on host '" + host + "': Connection timed out", 0);
      state->Attached = false;
    }
    lock.unlock();
    std::lock_guard<std::mutex> guard(FSocketLock);
    // Another thread may have emptied or replaced the field meanwhile; only this attempt's own
    // entry is removed.
    if (FConnector == state) FConnector.reset();
  }

  if (ok) {
    try {
      {
        std::lock_guard<std::mutex> guard(FSocketLock);
        // A Close on another thread may have taken the socket since it was stored.
        if (FSocket != InvalidSocket) {
          if (FConnectMode) SetNoDelay(FSocket);
          // Every read and write waits in short slices instead of blocking in
          // the system, so a Close on another thread is seen at once.
          const int32_t rc = SetNonBlocking(FSocket);
          if (rc != 0)
            RaiseSocketError("Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)", rc);
        }
      }
      ApplyOptions();
    } catch (...) {
      // A socket that is only half set up must not stay behind as a connected stream.
      CloseSocket();
      throw;
    }
  } else {
    CloseSocket();
  }
  return ok;
}

void TCRVioTcp::Connect() {
  // The last error set by TryConnect becomes the exception.
  if (!TryConnect()) RaiseLastError();
  if (!ProxyInUse()) return;
  try {
    switch (FProxyOptions.SocksVersion) {
      // A proxy host without a SOCKS version stands for an HTTP proxy.
      case TCRSocksVersion::svNoSocks: NegotiateHttpConnect(); break;
      case TCRSocksVersion::svSocks4: NegotiateSocks4(); break;
      case TCRSocksVersion::svSocks5: NegotiateSocks5(); break;
    }
  } catch (...) {
    // After a broken handshake the connection leads to the proxy and not to the server, so it is
    // of no use to the caller.
    CloseSocket();
    throw;
  }
}

// Runs TryConnect in bind mode. The mode is put back on success, failure and exception alike, or
// the next connect would bind instead.
void TCRVioTcp::Bind() {
  if (GetConnected()) throw SocketException("Socket error", 0);
  // With no address given it binds to all interfaces; every IP version setting but plain IPv4
  // takes the IPv6 form.
  if (FBindAddress.empty()) FBindAddress = FIPVersion == TIPVersion::ivIPv4 ? "0.0.0.0" : "::";
  FConnectMode = false;
  bool ok = false;
  try {
    ok = TryConnect();
  } catch (...) {
    FConnectMode = true;
    throw;
  }
  FConnectMode = true;
  if (!ok) RaiseLastError();
  // Set last, since TryConnect clears it. The next TryConnect then connects this very socket and
  // keeps its local address and port.
  FBound = true;
}

void TCRVioTcp::Close() {
  // The pending attempt goes first, which releases a thread waiting in TryConnect.
  AbandonConnector();
  TCRVio::Close();
}

// Makes one successful receive at most and may return fewer bytes than asked. 0 stands for the
// peer's end, a local close and a failure; only the failure sets the last error.
int32_t TCRVioTcp::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  const TSocketUse use(*this);
  const TSocket socket = use.Socket();
  if (socket == InvalidSocket) throw SocketException("Socket not connected", 0);
  // The socket does not block: the wait for data happens in WaitSliced, which
  // sees a Close on another thread within one slice.
  const int32_t timeout = FReceiveTimeout;
  // Seconds become milliseconds, 5 giving 5000; zero or less is handed on as -1.
  const int64_t milliseconds = timeout > 0 ? static_cast<int64_t>(timeout) * 1000 : -1;
  int32_t code = 0;
  for (;;) {
    // Closed meanwhile: the read ends as at the peer's close.
    if (SocketClosed(socket)) return 0;
    const int32_t n = Recv(socket, buffer + offset, count, code);
    if (n >= 0) return n;
    if (!WouldBlock(code)) break;
    // Ready leads to another Recv, because readiness does not guarantee that data is still there.
    // Each such round starts with the full time-out again.
    const TWaitOutcome outcome = WaitSliced(socket, false, milliseconds, code);
    if (outcome == TWaitOutcome::Closed) return 0;
    if (outcome == TWaitOutcome::TimedOut) code = TimedOutCode();
    if (outcome != TWaitOutcome::Ready) break;
  }
  SetLastError(FormatSocketText("Error on data reading from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)",
                                {ErrorText(code)}, code),
               code);
  return 0;
}

// Sends once and may take only part of the block; the caller has to look at the count returned.
int32_t TCRVioTcp::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  const TSocketUse use(*this);
  const TSocket socket = use.Socket();
  if (socket == InvalidSocket) throw SocketException("Socket not connected", 0);
  const int32_t timeout = FSendTimeout;
  const int64_t milliseconds = timeout > 0 ? static_cast<int64_t>(timeout) * 1000 : -1;
  int32_t code = 0;
  for (;;) {
    // Unlike in ReadNoWait, a close is an error here: the bytes were not sent, and that must not
    // pass for a normal end.
    if (SocketClosed(socket)) {
      code = AbortedCode();
      break;
    }
    const int32_t n = Send(socket, buffer + offset, count, code);
    if (n >= 0) return n;
    if (!WouldBlock(code)) break;
    const TWaitOutcome outcome = WaitSliced(socket, true, milliseconds, code);
    if (outcome == TWaitOutcome::Closed) code = AbortedCode();
    if (outcome == TWaitOutcome::TimedOut) code = TimedOutCode();
    if (outcome != TWaitOutcome::Ready) break;
  }
  SetLastError(FormatSocketText("Error on data writing to the connection:\r\n%s.\r\nSocket Error Code: %d($%X)",
                                {ErrorText(code)}, code),
               code);
  return 0;
}

int32_t TCRVioTcp::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  // A missing socket is reported through the last error and a count of 0, not by the exception
  // that WriteNoWait would throw.
  if (GetSocket() == InvalidSocket) {
    SetLastError("Error on data writing to the connection: Invalid socket", 0);
    return 0;
  }
  return TCRVio::Write(buffer, offset, count);
}

int32_t TCRVioTcp::GetAvailable() {
  const TSocketUse use(*this);
  const TSocket socket = use.Socket();
  if (socket == InvalidSocket) throw SocketException("Socket not connected", 0);
  int32_t bytes = 0;
  const int32_t rc = Available(socket, bytes);
  if (rc != 0) RaiseSocketError("Error on retrieving socket options:\r\n%s.\r\nSocket Error Code: %d($%X)", rc);
  return bytes;
}

bool TCRVioTcp::PeerEnded() {
  const TSocketUse use(*this);
  const TSocket socket = use.Socket();
  if (socket == InvalidSocket || SocketClosed(socket)) return true;
  int32_t code = 0;
  // Peeking leaves the byte in place for the next read. Waiting data gives a positive count and an
  // idle connection gives would-block, and both mean that the peer is still there.
  const int32_t n = PeekByte(socket, code);
  return n == 0 || (n < 0 && !WouldBlock(code));
}

// --- proxy tunnelling ---------------------------------------------------------

void TCRVioTcp::ReadExact(uint8_t* buffer, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    // Only the remainder is asked for: with 8 bytes wanted and 3 received, the next read wants 5
    // at offset 3.
    const int32_t n = ReadNoWait(buffer, done, count - done);
    if (n <= 0) RaiseLastError();
    done += n;
  }
}

void TCRVioTcp::WriteAll(const std::vector<uint8_t>& data) {
  const auto count = static_cast<int32_t>(data.size());
  // A partly sent handshake message is useless to the proxy, so a short count counts as a failure.
  if (Write(data.data(), 0, count) != count) RaiseLastError();
}

void TCRVioTcp::NegotiateHttpConnect() {
  const std::string agent = FUserAgent.empty() ? std::string() : "\r\nUser-Agent: " + FUserAgent;
  std::string request;
  // The user name decides whether credentials are sent; a password without one is ignored.
  if (!FProxyOptions.Username.empty()) {
    const std::string credentials = FProxyOptions.Username + ":" + FProxyOptions.Password;
    const std::string encoded = TBase64::EncodeToString(TByteSpan(
        reinterpret_cast<const uint8_t*>(credentials.data()), credentials.size()));
    request = "CONNECT " + FHost + ":" + std::to_string(FPort) + " HTTP/1.1" + agent +
              "\r\nProxy-Authorization: Basic " + encoded + "\r\n\r\n";
  } else {
    request = "CONNECT " + FHost + ":" + std::to_string(FPort) + " HTTP/1.0" + agent + "\r\n\r\n";
  }
  WriteAll(std::vector<uint8_t>(request.begin(), request.end()));

  // The header is read without taking a byte past its end, so the tunnel's
  // first bytes stay in the socket for the next reader.
  constexpr int32_t Limit = 1024;
  std::vector<uint8_t> header(Limit);
  int32_t length = 0;
  static const char Terminator[] = "\r\n\r\n";
  auto matched = [&]() {
    // How many terminator bytes the header ends with (0..4).
    for (int32_t k = 4; k > 0; --k) {
      // Longest match first: a header ending in CR LF CR gives 3, so just one more byte is needed.
      if (length >= k && std::memcmp(header.data() + length - k, Terminator, static_cast<size_t>(k)) == 0) return k;
    }
    return 0;
  };
  auto hasTerminator = [&]() {
    // The whole header is searched, since a malformed short reply can have the terminator inside
    // the first read and not at its end.
    for (int32_t i = 0; i + 4 <= length; ++i)
      if (std::memcmp(header.data() + i, Terminator, 4) == 0) return true;
    return false;
  };
  bool first = true;
  while (!hasTerminator()) {
    if (length >= Limit) throw SocketException("HTTP response is too large", 0);
    // The shortest well-formed reply, "HTTP/1.1 200" and the terminator, has 12 + 4 = 16 bytes, so
    // the first read cannot pass its end. Later reads take only as many bytes as the terminator
    // still lacks, at least one.
    const int32_t want = first ? 16 : 4 - matched();
    first = false;
    const int32_t n = ReadNoWait(header.data(), length, std::min(want, Limit - length));
    if (n <= 0) RaiseLastError();
    length += n;
  }
  std::string text(reinterpret_cast<const char*>(header.data()), static_cast<size_t>(length));
  text = text.substr(0, text.find("\r\n\r\n"));
  const std::string version = text.substr(0, 9);
  if (version != "HTTP/1.1 " && version != "HTTP/1.0 ") throw SocketException("Unknown HTTP version: " + version, 0);
  // The three characters after the version must be 200. For "HTTP/1.1 407 Denied" the exception
  // carries the text from 407 on.
  if (text.size() < 12 || text.compare(9, 3, "200") != 0)
    throw SocketException("HTTP error: " + (text.size() > 9 ? text.substr(9) : std::string()), 0);
}

std::vector<uint8_t> TCRVioTcp::ResolveForSocks(TIPVersion version) {
  TSockAddress address;
  const int32_t rc = Resolve(FHost, version, address);
  if (rc != 0 || address.Bytes.empty()) {
    SetLastError(FormatSocketText("Unknown host '%s'.\r\nSocket Error Code: %d($%X)", {FHost}, rc), rc);
    // The text just stored is thrown as well, so the exception and the last error agree.
    throw SocketException(LastError(), rc);
  }
  return address.RawAddress();
}

void TCRVioTcp::NegotiateSocks4() {
  // The port travels in two bytes, high byte first: 443 is sent as 1, 187. A larger value would be
  // cut silently.
  if (FPort < 0 || FPort > 65535) throw SocketException("Invalid port " + std::to_string(FPort), 0);
  std::vector<uint8_t> request = {4, 1, static_cast<uint8_t>(FPort >> 8), static_cast<uint8_t>(FPort & 0xFF)};
  std::vector<uint8_t> ip;
  if (ParseIPAddress(FHost, ip) && ip.size() == 4) {
    request.insert(request.end(), ip.begin(), ip.end());
  } else {
    // This request form carries an IPv4 address and no name, so a host name is resolved here
    // whatever ResolveDNS says.
    const std::vector<uint8_t> raw = ResolveForSocks(TIPVersion::ivIPv4);
    if (raw.size() != 4) throw SocketException("Unknown host '" + FHost + "'", 0);
    request.insert(request.end(), raw.begin(), raw.end());
  }
  request.insert(request.end(), FProxyOptions.Username.begin(), FProxyOptions.Username.end());
  // A zero byte ends the user name and is sent for an empty name too.
  request.push_back(0);
  WriteAll(request);
  uint8_t reply[8];
  ReadExact(reply, 8);
  // The second byte holds the result, and 90 means granted.
  if (reply[1] != 90) throw SocketException("Socks access denided", 0);
}

void TCRVioTcp::NegotiateSocks5() {
  if (FPort < 0 || FPort > 65535) throw SocketException("Invalid port " + std::to_string(FPort), 0);
  const bool withAuth = !FProxyOptions.Username.empty();
  // Each length is sent as a single byte, so 255 is the limit.
  if (FProxyOptions.Username.size() > 255 || FProxyOptions.Password.size() > 255)
    throw SocketException("Socks user name or password is too long", 0);
  // Version, number of methods, then the methods: 0 is no authentication, 2 is user name and
  // password.
  WriteAll(withAuth ? std::vector<uint8_t>{5, 2, 0, 2} : std::vector<uint8_t>{5, 1, 0});
  uint8_t choice[2];
  ReadExact(choice, 2);
  // 255 says that the proxy accepts none of the methods offered.
  if (choice[0] != 5 || choice[1] == 255) throw SocketException("Socks access denided", 0);
  // RFC 1928 3: the proxy selects one of the methods offered; user name and password
  // (RFC 1929) only when it was offered.
  if (choice[1] == 2 && withAuth) {
    // Each text follows its length: user "ab" with password "xyz" is sent as 1, 2, a, b, 3, x, y,
    // z.
    std::vector<uint8_t> auth = {1, static_cast<uint8_t>(FProxyOptions.Username.size())};
    auth.insert(auth.end(), FProxyOptions.Username.begin(), FProxyOptions.Username.end());
    auth.push_back(static_cast<uint8_t>(FProxyOptions.Password.size()));
    auth.insert(auth.end(), FProxyOptions.Password.begin(), FProxyOptions.Password.end());
    WriteAll(auth);
    uint8_t status[2];
    ReadExact(status, 2);
    if (status[1] != 0) throw SocketException("Socks access denided", 0);
  } else if (choice[1] != 0) {
    throw SocketException("Socks access denided", 0);
  }

  // Version 5, CONNECT, reserved; then the address and the port.
  std::vector<uint8_t> request;
  // Head, address type and name length, the longest name, and the port.
  request.reserve(3 + 2 + 255 + 2);
  request.insert(request.end(), {5, 1, 0});
  // RFC 1928 5: an address literal goes as itself, IPv4 (1) or IPv6 (4).
  std::vector<uint8_t> ip;
  if (ParseIPAddress(FHost, ip)) {
    request.push_back(ip.size() == 16 ? 4 : 1);
    request.insert(request.end(), ip.begin(), ip.end());
  } else if (FProxyOptions.ResolveDNS) {
    // The name is looked up on this machine and the proxy sees only an address. In the other
    // branch the name itself is sent and the proxy resolves it.
    const std::vector<uint8_t> raw = ResolveForSocks(FIPVersion);
    request.push_back(raw.size() == 16 ? 4 : 1);
    request.insert(request.end(), raw.begin(), raw.end());
  } else {
    if (FHost.size() > 255) throw SocketException("Unknown host '" + FHost + "'", 0);
    request.push_back(3);
    request.push_back(static_cast<uint8_t>(FHost.size()));
    request.insert(request.end(), FHost.begin(), FHost.end());
  }
  request.push_back(static_cast<uint8_t>(FPort >> 8));
  request.push_back(static_cast<uint8_t>(FPort & 0xFF));
  WriteAll(request);

  // The reply is read in two steps (head, then the rest its address type
  // asks for) so no byte of the tunnel is taken with it.
  uint8_t reply[262];
  // The fifth byte is the name length or the first address byte. Even a reply with an empty name
  // has 7 bytes, so this read stays inside it.
  ReadExact(reply, 5);
  if (reply[1] != 0) throw SocketException("Socks access denided [" + std::to_string(reply[1]) + "]", 0);
  int32_t expected = 0;
  switch (reply[3]) {
    case 1: expected = 10; break;
    // 4 head bytes, the length byte, the name and 2 port bytes: a name of 11 makes 18, of which 13
    // are still to come.
    case 3: expected = 7 + reply[4]; break;
    case 4: expected = 22; break;
    default: throw SocketException("Unknown Socks address type [" + std::to_string(reply[3]) + "]", 0);
  }
  // The address is not used, but it has to be taken off the stream or it would be read as the
  // server's first data.
  ReadExact(reply + 5, expected - 5);
}

}  // namespace lorimand

namespace lorimand {

namespace {

// Indexed by TCRProxyType, so the order must follow that enumeration.
constexpr const char* kProxyTypeNames[] = {"all", "http", "https", "ftp", "socks"};

// host[:port] from a proxy value: scheme, user information and path dropped.
bool SplitProxyValue(std::string_view value, std::string& host, int32_t& port) {
  value = TrimBlanks(value);
  if (const size_t scheme = value.find("://"); scheme != std::string_view::npos) value.remove_prefix(scheme + 3);
  if (const size_t slash = value.find('/'); slash != std::string_view::npos) value = value.substr(0, slash);
  // The last @ counts, as the user information may contain one itself.
  if (const size_t at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);
  std::string_view portText;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') portText = rest.substr(1);
    // The brackets are dropped: "[::1]:3128" gives host "::1" and port 3128.
    value = value.substr(1, close - 1);
  } else if (const size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    portText = value.substr(colon + 1);
    value = value.substr(0, colon);
  }
  // The false returns leave host and port untouched, so the caller can try another value.
  if (value.empty()) return false;
  port = 0;
  // Five digits at most keep the number far from overflow. Text that is no number, or one above
  // 65535, leaves port 0 but the host is still accepted.
  if (!portText.empty() && portText.size() <= 5) {
    int32_t n = 0;
    bool digits = true;
    for (char c : portText) {
      if (c < '0' || c > '9') digits = false;
      n = n * 10 + (c - '0');
    }
    if (digits && n <= 65535) port = n;
  }
  host.assign(value);
  return true;
}

}  // namespace

bool ParseSystemProxy(std::string_view List, TCRProxyType Type, std::string& Host, int32_t& Port) {
  const std::string_view wanted = kProxyTypeNames[static_cast<int>(Type)];
  std::string_view chosen, all;
  // An empty list passes once with an empty entry; after the last entry start lies beyond the size
  // and ends the loop.
  for (size_t start = 0; start <= List.size();) {
    size_t end = List.find(';', start);
    if (end == std::string_view::npos) end = List.size();
    std::string_view entry = TrimBlanks(List.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      // Replaces an "all" value found earlier, while a later "all=" entry does not replace this
      // one.
      all = entry;  // a lone value stands for every type
      continue;
    }
    const std::string name = AsciiLowerCase(TrimBlanks(entry.substr(0, eq)));
    const std::string_view value = entry.substr(eq + 1);
    // The first entry of a type wins: "http=a:1;http=b:2" gives a and 1.
    if (name == wanted && chosen.empty()) chosen = value;
    if (name == "all" && all.empty()) all = value;
  }
  // A typed entry without a host falls back to the general one: "http=:80;all=p:3128" asked for
  // http gives p and 3128.
  if (!chosen.empty() && SplitProxyValue(chosen, Host, Port)) return true;
  return !all.empty() && SplitProxyValue(all, Host, Port);
}

bool GetSystemProxy(TProxyOptions& Options, std::string& Host, int32_t& Port) {
  // The flag is written on failure too, so it does not keep the result of an earlier lookup.
  Options.SystemProxyFound = ParseSystemProxy(ReadSystemProxyList(), Options.SystemProxyType, Host, Port);
  return Options.SystemProxyFound;
}

}  // namespace lorimand

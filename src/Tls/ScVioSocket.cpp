/*
 * Holds the platform-independent part of the socket stream: address family choice, message
 * formatting, and the life of one handle shared between threads. FSocketLock guards FSocket and
 * the count of calls using it. A waiting call registers through TSocketUse and then waits in short
 * slices, while CloseSocket withdraws the handle, shuts it down and waits for the count to reach
 * zero before closing it. Option setters store their value and also write it to a socket that is
 * already open; ApplyOptions writes the stored values to a newly opened one.
 */
#include "Tls/ScVioSocket.h"

#include <cstdio>

#include "Tls/ScHostNames.h"

namespace lorimand {

using namespace ScSocketApi;

namespace ScSocketApi {

bool TSockAddress::IsIPv6() const noexcept { return Family == FamilyIPv6(); }

// Only a literal that parses to 16 bytes is looked up strictly as IPv6. With ivIPv6 and a host
// name the family stays open, so the first result may be an IPv4 address; ivIPBoth always leaves
// it open.
int32_t Resolve(const std::string& host, TIPVersion version, TSockAddress& address) {
  std::vector<uint8_t> literal;
  std::string zone;
  const bool ipv6Literal = ParseIPAddress(host, literal, &zone) && literal.size() == 16;
  const int32_t family = (version == TIPVersion::ivIPv6 && ipv6Literal) ? FamilyIPv6()
                         : version == TIPVersion::ivIPv4                   ? FamilyIPv4()
                                                                           : FamilyAny();
  return LookUpAddress(host, family, address);
}

}  // namespace ScSocketApi

// With code 104, "%d($%X)" gives "104($68)". Inserted texts are not scanned again, so a percent
// sign in a system message stays as it is. A %s without a text left adds nothing, and an unknown
// or trailing % is copied literally.
std::string FormatSocketText(const char* format, const std::vector<std::string>& texts, int32_t code) {
  std::string out;
  size_t next = 0;
  for (const char* p = format; *p != 0; ++p) {
    if (*p == '%' && p[1] != 0) {
      const char c = p[1];
      if (c == 's') {
        out += next < texts.size() ? texts[next] : std::string();
        ++next;
        ++p;
        continue;
      }
      if (c == 'd') {
        out += std::to_string(code);
        ++p;
        continue;
      }
      if (c == 'X') {
        // Code is converted to unsigned, so -1 prints as FFFFFFFF; eight digits and the null fit
        // easily.
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
        out += hex;
        ++p;
        continue;
      }
      if (c == '%') {
        out += '%';
        ++p;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

TCRVioSocket::TCRVioSocket() = default;

// Only stores the settings; no socket is opened here.
TCRVioSocket::TCRVioSocket(std::string host, int32_t port, TIPVersion ipVersion)
    : FHost(std::move(host)), FPort(port), FIPVersion(ipVersion) {}

TCRVioSocket::~TCRVioSocket() { CloseSocket(); }

// The handle may be closed by another thread as soon as this returns. A call that works on it
// should hold a TSocketUse instead.
TSocket TCRVioSocket::GetSocket() {
  std::lock_guard<std::mutex> guard(FSocketLock);
  return FSocket;
}

// Tells whether a handle is held, not whether the peer is still there.
bool TCRVioSocket::GetConnected() { return GetSocket() != InvalidSocket; }

void TCRVioSocket::SetHost(std::string host) {
  // Code 0 marks an error of use, not one reported by the system.
  if (GetConnected()) throw SocketException("Cannot change host for the active connection", 0);
  FHost = std::move(host);
}

void TCRVioSocket::SetBindAddress(std::string address) {
  if (GetConnected()) throw SocketException("Cannot change host for the active connection", 0);
  FBindAddress = std::move(address);
}

// Safe to repeat: a later call finds InvalidSocket and returns at once, without waiting for a
// close still in progress on another thread.
void TCRVioSocket::CloseSocket() {
  std::unique_lock<std::mutex> lock(FSocketLock);
  // Set before the early return, so SocketClosed answers true even after a close that found no
  // socket.
  FAborted = true;
  if (FSocket == InvalidSocket) return;
  const TSocket socket = FSocket;
  // Cleared under the lock that TSocketUse takes, so no new call can register on this handle and
  // the count can only fall.
  FSocket = InvalidSocket;
  // Calls still inside the socket see it closed within one wait slice; the
  // handle is closed only after the last of them has left. Shutting down
  // first lets a peer waiting on us see the end at once.
  ShutdownSocket(socket, false);
  // The wait releases FSocketLock while it sleeps; the leaving calls need that lock for
  // SocketClosed and for their own deregistration.
  FSocketFree.wait(lock, [this] { return FSocketUsers == 0; });
  // Qualified because the plain name would call this member function again.
  ScSocketApi::CloseSocket(socket);
}

// Reading the handle and raising the count under one lock leaves no gap in which CloseSocket could
// see zero users and close it. An invalid handle is not counted, and the destructor skips it
// likewise.
TCRVioSocket::TSocketUse::TSocketUse(TCRVioSocket& owner) : FOwner(owner) {
  std::lock_guard<std::mutex> guard(FOwner.FSocketLock);
  FUsed = FOwner.FSocket;
  if (FUsed != InvalidSocket) ++FOwner.FSocketUsers;
}

TCRVioSocket::TSocketUse::~TSocketUse() {
  if (FUsed == InvalidSocket) return;
  std::lock_guard<std::mutex> guard(FOwner.FSocketLock);
  if (--FOwner.FSocketUsers == 0) FOwner.FSocketFree.notify_all();
}

// The flag is tested first and needs no lock. The comparison also catches a handle that was
// replaced by another.
bool TCRVioSocket::SocketClosed(TSocket used) {
  if (FAborted) return true;
  std::lock_guard<std::mutex> guard(FSocketLock);
  return FSocket != used;
}

// A wait of 250 ms runs as slices of 100, 100 and 50. With 0 the socket is polled once and then
// reported as timed out. The time left falls by the nominal slice, not by a measured time.
TCRVioSocket::TWaitOutcome TCRVioSocket::WaitSliced(TSocket socket, bool write, int64_t milliseconds,
                                                    int32_t& errorCode) {
  constexpr int64_t Slice = 100;
  int64_t left = milliseconds;
  for (;;) {
    if (SocketClosed(socket)) return TWaitOutcome::Closed;
    const auto slice = static_cast<int32_t>(milliseconds < 0 || left > Slice ? Slice : left);
    const int32_t rc = write ? WaitWritable(socket, slice, errorCode) : WaitReadable(socket, slice, errorCode);
    // Checked before rc, because the shutdown in CloseSocket itself makes the socket ready.
    // Otherwise a local close would be reported as Ready or Failed.
    if (SocketClosed(socket)) return TWaitOutcome::Closed;
    if (rc > 0) return TWaitOutcome::Ready;
    if (rc < 0) return TWaitOutcome::Failed;
    if (milliseconds >= 0) {
      left -= slice;
      if (left <= 0) return TWaitOutcome::TimedOut;
    }
  }
}

// Runs under the lock without a TSocketUse: shutdown does not wait, and CloseSocket cannot take
// the handle away meanwhile.
void TCRVioSocket::ShutdownSend() {
  std::lock_guard<std::mutex> guard(FSocketLock);
  if (FSocket != InvalidSocket) ShutdownSocket(FSocket, true);
}

// The code goes both into the text and into the exception, so callers can test it without parsing
// the message.
void TCRVioSocket::RaiseSocketError(const char* format, int32_t code) const {
  throw SocketException(FormatSocketText(format, {ErrorText(code)}, code), code);
}

void TCRVioSocket::SetSendTimeout(int32_t seconds) {
  if (seconds == FSendTimeout) return;
  FSendTimeout = seconds;
  std::lock_guard<std::mutex> guard(FSocketLock);
  if (FSocket != InvalidSocket && seconds > 0) {
    // Widened before multiplying: 3000000 seconds would overflow 32 bits as milliseconds.
    const int32_t rc = SetTimeoutOption(FSocket, true, static_cast<int64_t>(seconds) * 1000);
    if (rc != 0) RaiseSocketError("Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)", rc);
  }
}

void TCRVioSocket::SetReceiveTimeout(int32_t seconds) {
  if (seconds == FReceiveTimeout) return;
  FReceiveTimeout = seconds;
  std::lock_guard<std::mutex> guard(FSocketLock);
  if (FSocket != InvalidSocket) {
    // Unlike the send time-out, zero and negative values are written too, as 0, which means no
    // time-out to the system.
    const int32_t rc = SetTimeoutOption(FSocket, false, static_cast<int64_t>(seconds < 0 ? 0 : seconds) * 1000);
    if (rc != 0) RaiseSocketError("Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)", rc);
  }
}

void TCRVioSocket::SetSendBufferSize(int32_t bytes) {
  if (bytes == FSendBufferSize) return;
  FSendBufferSize = bytes;
  std::lock_guard<std::mutex> guard(FSocketLock);
  if (FSocket != InvalidSocket && bytes > 0) {
    const int32_t rc = SetBufferOption(FSocket, true, bytes);
    if (rc != 0) RaiseSocketError("Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)", rc);
  }
}

void TCRVioSocket::SetReceiveBufferSize(int32_t bytes) {
  if (bytes == FReceiveBufferSize) return;
  FReceiveBufferSize = bytes;
  std::lock_guard<std::mutex> guard(FSocketLock);
  if (FSocket != InvalidSocket && bytes > 0) {
    const int32_t rc = SetBufferOption(FSocket, false, bytes);
    if (rc != 0) RaiseSocketError("Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)", rc);
  }
}

// Holds the lock throughout, so the handle cannot be closed between two options. The first failure
// throws, and the options after it are not written.
void TCRVioSocket::ApplyOptions() {
  std::lock_guard<std::mutex> guard(FSocketLock);
  if (FSocket == InvalidSocket) return;
  const char* fmt = "Error on setting socket options:\r\n%s.\r\nSocket Error Code: %d($%X)";
  int32_t rc = 0;
  // Copied once, so the value tested is the value written even if another thread changes the
  // setting meanwhile.
  const int32_t sendTimeout = FSendTimeout;
  const int32_t receiveTimeout = FReceiveTimeout;
  if (sendTimeout > 0 && (rc = SetTimeoutOption(FSocket, true, static_cast<int64_t>(sendTimeout) * 1000)) != 0)
    RaiseSocketError(fmt, rc);
  if ((rc = SetTimeoutOption(FSocket, false, static_cast<int64_t>(receiveTimeout < 0 ? 0 : receiveTimeout) * 1000)) !=
      0)
    RaiseSocketError(fmt, rc);
  // 8192 is the field's initial value and counts as not configured, which leaves the system's own
  // buffer size in place.
  if (FSendBufferSize != 8192 && FSendBufferSize > 0 && (rc = SetBufferOption(FSocket, true, FSendBufferSize)) != 0)
    RaiseSocketError(fmt, rc);
  if (FReceiveBufferSize != 8192 && FReceiveBufferSize > 0 &&
      (rc = SetBufferOption(FSocket, false, FReceiveBufferSize)) != 0)
    RaiseSocketError(fmt, rc);
}

// Returns true when a read will not block, which includes the peer having closed. A time-out and a
// local close both give false; only a missing socket or a failed wait throws.
bool TCRVioSocket::WaitForData(int32_t milliseconds) {
  // Keeps the handle open until this function is left, also by an exception.
  const TSocketUse use(*this);
  const TSocket s = use.Socket();
  if (s == InvalidSocket) throw SocketException("Socket not connected", 0);
  int32_t code = 0;
  switch (WaitSliced(s, false, milliseconds, code)) {
    case TWaitOutcome::Ready: return true;
    case TWaitOutcome::Failed:
      // Does not return, so control never falls into the cases below.
      RaiseSocketError("Error on data waiting from the connection:\r\n%s.\r\nSocket Error Code: %d($%X)", code);
    case TWaitOutcome::TimedOut:
    case TWaitOutcome::Closed: break;
  }
  return false;
}

}  // namespace lorimand

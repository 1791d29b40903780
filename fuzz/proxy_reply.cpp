// Proxy tunnel set-up over untrusted proxy replies: SOCKS 4, SOCKS 5 (with and without
// user name and password) and HTTP CONNECT. The stream's socket calls are replaced by
// the input: byte 0 chooses the protocol and the options, byte 1 the largest piece one
// read returns, the rest is what the proxy answers. The set-up must either fail with a
// SocketException or succeed on a well-formed reply, and in both cases never take a
// byte past the reply (those belong to the tunnel).
// Links: Tls Crypto

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "Tls/ScVioTcp.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// A TCP stream whose connection always succeeds and whose reads come from the input.
class TScriptedVio : public TCRVioTcp {
 public:
  TScriptedVio(const TProxyOptions& options, const std::string& host, int32_t port, std::span<const uint8_t> reply,
               size_t piece)
      : TCRVioTcp(&options, "FuzzAgent", host, port), FReply(reply), FPiece(piece) {}

  bool TryConnect() override { return true; }

  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    Check(buffer != nullptr && offset >= 0 && count > 0);
    size_t n = std::min({static_cast<size_t>(count), FPiece, FReply.size() - FTaken});
    if (n == 0) return 0;  // the proxy closed the connection
    std::memcpy(buffer + offset, FReply.data() + FTaken, n);
    FTaken += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override {
    Check(buffer != nullptr && offset >= 0 && count >= 0);
    Written.insert(Written.end(), buffer + offset, buffer + offset + count);
    return count;
  }
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override {
    return WriteNoWait(buffer, offset, count);
  }

  size_t Taken() const { return FTaken; }
  std::vector<uint8_t> Written;

 private:
  std::span<const uint8_t> FReply;
  size_t FPiece;
  size_t FTaken = 0;
};

// The length of the well-formed reply at the front of `r`, or 0 when there is none.
size_t Socks4ReplyLength(std::span<const uint8_t> r) { return r.size() >= 8 && r[1] == 90 ? 8 : 0; }

size_t Socks5ReplyLength(std::span<const uint8_t> r, bool withUser) {
  if (r.size() < 2 || r[0] != 5) return 0;
  size_t pos = 2;
  if (r[1] == 2 && withUser) {
    if (r.size() < 4 || r[3] != 0) return 0;
    pos = 4;
  } else if (r[1] != 0) {
    return 0;
  }
  if (r.size() < pos + 5 || r[pos + 1] != 0) return 0;
  size_t total;
  switch (r[pos + 3]) {
    case 1: total = 10; break;
    case 3: total = 7 + size_t(r[pos + 4]); break;
    case 4: total = 22; break;
    default: return 0;
  }
  return r.size() >= pos + total ? pos + total : 0;
}

size_t HttpReplyLength(std::span<const uint8_t> r) {
  const std::string text(r.begin(), r.begin() + std::min<size_t>(r.size(), 1024));
  const size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  if (text.compare(0, 9, "HTTP/1.1 ") != 0 && text.compare(0, 9, "HTTP/1.0 ") != 0) return 0;
  if (end < 12 || text.compare(9, 3, "200") != 0) return 0;
  return end + 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t mode = data[0];
  const size_t piece = data[1] == 0 ? SIZE_MAX : data[1];
  const std::span<const uint8_t> reply(data + 2, size - 2);

  // Bits 0-1: protocol (0 HTTP CONNECT, 1 SOCKS 4, 2 and 3 SOCKS 5); bit 2: a user
  // name and password; bit 3: the server named by a host name (sent as a name, not
  // resolved); bit 4: a user name too long for SOCKS 5; bits 5-7: the server's port.
  TProxyOptions options;
  options.Hostname = "proxy.invalid";
  options.Port = 1080;
  const int protocol = mode & 3;
  options.SocksVersion = protocol == 0   ? TCRSocksVersion::svNoSocks
                         : protocol == 1 ? TCRSocksVersion::svSocks4
                                         : TCRSocksVersion::svSocks5;
  const bool withUser = (mode & 4) != 0;
  if (withUser) {
    options.Username = (mode & 16) ? std::string(300, 'u') : "alice";
    options.Password = "secret";
  }
  // SOCKS 4 carries only addresses: a name would need a look-up.
  const bool byName = (mode & 8) != 0 && protocol != 1;
  options.ResolveDNS = false;
  static const int32_t ports[] = {443, 1, 65535, 8443, 0, 65536, -1, 993};
  const int32_t port = ports[(mode >> 5) & 7];
  const std::string host = byName ? "server.example" : "192.0.2.7";

  TScriptedVio vio(options, host, port, reply, piece);
  bool connected = false;
  try {
    vio.Connect();
    connected = true;
  } catch (const SocketException&) {
  }
  Check(vio.Taken() <= reply.size());

  size_t expected = 0;
  switch (protocol) {
    case 0: expected = HttpReplyLength(reply); break;
    case 1: expected = Socks4ReplyLength(reply); break;
    default: expected = Socks5ReplyLength(reply, withUser); break;
  }
  const bool portValid = port >= 0 && port <= 65535;
  const bool userValid = protocol < 2 || options.Username.size() <= 255;
  if (connected) {
    // Only a well-formed reply opens the tunnel, and exactly its bytes are taken.
    Check(expected != 0 && vio.Taken() == expected);
    Check(protocol == 0 || portValid);
  } else if (expected != 0 && (protocol == 0 || portValid) && userValid) {
    Check(false);  // a well-formed reply was refused
  }

  // What was sent starts as the protocol says.
  if (!vio.Written.empty()) {
    switch (protocol) {
      case 0: Check(vio.Written.size() > 8 && std::memcmp(vio.Written.data(), "CONNECT ", 8) == 0); break;
      case 1: Check(vio.Written[0] == 4 && vio.Written[1] == 1 && vio.Written.back() == 0); break;
      default: Check(vio.Written[0] == 5); break;
    }
  }
  return 0;
}

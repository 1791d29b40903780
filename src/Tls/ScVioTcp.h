#pragma once

// A TCP stream: name resolution, the connection (on the caller's thread, or
// on a connector thread the caller waits for up to the connection time-out),
// single recv/send reads and writes, and SOCKS 4, SOCKS 5 and HTTP CONNECT
// tunnelling through a proxy.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Tls/ScVioSocket.h"

namespace lorimand {

enum class TCRSocksVersion { svNoSocks, svSocks4, svSocks5 };
// The entry wanted from the system's proxy settings.
enum class TCRProxyType { ptAll, ptHttp, ptHttps, ptFtp, ptSocks };

class TProxyOptions {
 public:
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TCRSocksVersion SocksVersion = TCRSocksVersion::svNoSocks;
  bool ResolveDNS = true;
  // Take the proxy from the system settings (GetSystemProxy) instead of Hostname/Port;
  // a connection then fails with a clear error when the settings name none.
  bool UseSystemSettings = false;
  TCRProxyType SystemProxyType = TCRProxyType::ptSocks;
  bool SystemProxyFound = false;  // set by the last lookup
  // Only a SOCKS proxy may carry the connection: with SocksVersion svNoSocks, Hostname is
  // emptied when the stream connects, so that no HTTP CONNECT proxy is used.
  bool SocksOnly = false;

  void Assign(const TProxyOptions& source) { *this = source; }
};

// The system's proxy settings as a list of "type=host:port" entries separated by ";"
// (types "all", "http", "https", "ftp", "socks"), "" when there are none. Windows: the
// current user's Internet settings when ProxyEnable is set, else the machine's manual
// proxies. POSIX: the environment variables socks_proxy, http_proxy, https_proxy,
// ftp_proxy and all_proxy (lower or upper case), each a URL or host:port.
std::string ReadSystemProxyList();
// The entry of Type (else the "all" entry; a single entry without "=" is "all") from
// such a list: a "scheme://" prefix, user information and any path are dropped; the
// port is the number after the host's ":" (an IPv6 host in brackets), 0 without one.
// False when no entry gives a host.
bool ParseSystemProxy(std::string_view List, TCRProxyType Type, std::string& Host, int32_t& Port);
// Both together; sets Options.SystemProxyFound.
bool GetSystemProxy(TProxyOptions& Options, std::string& Host, int32_t& Port);

struct TConnectorState;

class TCRVioTcp : public TCRVioSocket {
 public:
  TCRVioTcp();
  TCRVioTcp(const TProxyOptions* proxyOptions, std::string userAgent, std::string host, int32_t port,
            TIPVersion ipVersion = TIPVersion::ivIPv4);
  ~TCRVioTcp() override;

  bool TryConnect() override;
  // Connects (raising SocketException on failure), then runs the proxy
  // handshake when a proxy is set.
  void Connect() override;
  void Bind();
  void Close() override;
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t GetAvailable() override;
  bool PeerEnded() override;

  TProxyOptions& ProxyOptions() { return FProxyOptions; }
  const std::string& UserAgent() const { return FUserAgent; }
  void SetUserAgent(std::string userAgent) { FUserAgent = std::move(userAgent); }
  void SetBindPort(int32_t port) { FBindPort = port; }
  // The raw bytes of the socket address connected to (or bound).
  std::vector<uint8_t> ConnectedAddress();

 private:
  bool ProxyInUse() const { return !FProxyOptions.Hostname.empty(); }
  void AbandonConnector();
  void NegotiateHttpConnect();
  void NegotiateSocks4();
  void NegotiateSocks5();
  // Reads exactly count bytes without reading past them; raises the stream's error on a short read.
  void ReadExact(uint8_t* buffer, int32_t count);
  void WriteAll(const std::vector<uint8_t>& data);
  // The address bytes of the server for a SOCKS request: 4 (IPv4) or 16 (IPv6).
  std::vector<uint8_t> ResolveForSocks(TIPVersion version);

  std::string FUserAgent;
  TProxyOptions FProxyOptions;
  bool FConnectMode = true;
  // Bind made the current socket: the next connect connects that socket.
  bool FBound = false;
  std::shared_ptr<TConnectorState> FConnector;
  std::vector<uint8_t> FConnectedAddress;
};

}  // namespace lorimand

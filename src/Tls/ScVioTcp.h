#pragma once

// A TCP stream: name resolution, the connection (on the caller's thread, or
// on a connector thread the caller waits for up to the connection time-out),
// single recv/send reads and writes, and SOCKS 4, SOCKS 5 and HTTP CONNECT
// tunnelling through a proxy.

#include <cstdint>
#include <memory>
#include <string>

#include "Tls/ScVioSocket.h"

namespace lorimand {

enum class TCRSocksVersion { svNoSocks, svSocks4, svSocks5 };

class TProxyOptions {
 public:
  std::string Hostname;
  int32_t Port = 0;
  std::string Username;
  std::string Password;
  TCRSocksVersion SocksVersion = TCRSocksVersion::svNoSocks;
  bool ResolveDNS = true;
  bool UseSystemSettings = false;

  void Assign(const TProxyOptions& source) { *this = source; }
};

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
  std::shared_ptr<TConnectorState> FConnector;
  std::vector<uint8_t> FConnectedAddress;
};

}  // namespace lorimand

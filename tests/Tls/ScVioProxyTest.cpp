// Tunnels through SOCKS 4, SOCKS 5 and HTTP CONNECT, against the scripted
// proxy in proxy_server.py (run with the system's Python, on 127.0.0.1).

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

#include "Tls/ScVioTcp.h"

namespace lorimand {
namespace {

class TScriptedProxy {
 public:
  explicit TScriptedProxy(const std::string& mode) {
    const std::string command =
        "python3 " LORIMAND_SOURCE_DIR "/tests/Tls/proxy_server.py " + mode + " 2>/dev/null";
    FPipe = popen(command.c_str(), "r");
    if (FPipe == nullptr) return;
    long pid = 0;
    if (std::fscanf(FPipe, "%d %d %ld", &ProxyPort, &EchoPort, &pid) == 3) FPid = static_cast<pid_t>(pid);
  }
  ~TScriptedProxy() {
    if (FPid > 0) kill(FPid, SIGTERM);
    if (FPipe != nullptr) pclose(FPipe);
  }
  bool Running() const { return FPid > 0; }
  int ProxyPort = 0;
  int EchoPort = 0;

 private:
  FILE* FPipe = nullptr;
  pid_t FPid = 0;
};

struct TProxyCase {
  const char* Mode;
  TCRSocksVersion Version;
  const char* Host;
  bool WithUser;
  bool ResolveDNS;
  const char* Error;  // empty: the tunnel works
};

class ProxyTunnels : public ::testing::TestWithParam<TProxyCase> {};

TEST_P(ProxyTunnels, NegotiatesAndCarriesData) {
  const TProxyCase& c = GetParam();
  TScriptedProxy proxy(c.Mode);
  if (!proxy.Running()) GTEST_SKIP() << "python3 is not available";
  TProxyOptions options;
  options.Hostname = "127.0.0.1";
  options.Port = proxy.ProxyPort;
  options.SocksVersion = c.Version;
  options.ResolveDNS = c.ResolveDNS;
  if (c.WithUser) {
    options.Username = "alice";
    options.Password = "secret";
  }
  TCRVioTcp vio(&options, "LorimandTest", c.Host, proxy.EchoPort);
  vio.SetConnectionTimeout(10);
  vio.SetReceiveTimeout(10);
  if (*c.Error != 0) {
    try {
      vio.Connect();
      FAIL() << "the proxy let the tunnel through";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), c.Error);
    }
    EXPECT_FALSE(vio.GetConnected());
    return;
  }
  vio.Connect();
  const std::string message = "through the tunnel";
  ASSERT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(message.data()), 0, static_cast<int32_t>(message.size())),
            static_cast<int32_t>(message.size()));
  std::string got(message.size(), '\0');
  ASSERT_EQ(vio.Read(reinterpret_cast<uint8_t*>(got.data()), 0, static_cast<int32_t>(got.size())),
            static_cast<int32_t>(got.size()));
  EXPECT_EQ(got, message);
}

INSTANTIATE_TEST_SUITE_P(
    Proxies, ProxyTunnels,
    ::testing::Values(
        TProxyCase{"socks4", TCRSocksVersion::svSocks4, "127.0.0.1", true, true, ""},
        TProxyCase{"socks4", TCRSocksVersion::svSocks4, "localhost", true, true, ""},
        TProxyCase{"socks4deny", TCRSocksVersion::svSocks4, "127.0.0.1", true, true, "Socks access denided"},
        TProxyCase{"socks5", TCRSocksVersion::svSocks5, "127.0.0.1", false, true, ""},
        TProxyCase{"socks5", TCRSocksVersion::svSocks5, "localhost", false, false, ""},
        TProxyCase{"socks5", TCRSocksVersion::svSocks5, "localhost", false, true, ""},
        TProxyCase{"socks5auth", TCRSocksVersion::svSocks5, "127.0.0.1", true, true, ""},
        TProxyCase{"socks5auth", TCRSocksVersion::svSocks5, "127.0.0.1", false, true, "Socks access denided"},
        TProxyCase{"socks5deny", TCRSocksVersion::svSocks5, "127.0.0.1", false, true, "Socks access denided [2]"},
        // A proxy must not pick user name and password when only "no authentication" was offered.
        TProxyCase{"socks5forceauth", TCRSocksVersion::svSocks5, "127.0.0.1", false, true, "Socks access denided"},
        TProxyCase{"http", TCRSocksVersion::svNoSocks, "127.0.0.1", false, true, ""},
        TProxyCase{"httpauth", TCRSocksVersion::svNoSocks, "127.0.0.1", true, true, ""},
        TProxyCase{"httpdeny", TCRSocksVersion::svNoSocks, "127.0.0.1", false, true,
                   "HTTP error: 407 Proxy Authentication Required\r\nContent-Length: 0"}));

}  // namespace
}  // namespace lorimand
#endif

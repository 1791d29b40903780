// Tunnels through SOCKS 4, SOCKS 5 and HTTP CONNECT (configured, or from the POSIX
// proxy variables), against the scripted proxy in proxy_server.py (run with the system's Python, on 127.0.0.1).

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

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

// Writes the message and reads as many bytes back from the echo server behind the tunnel.
std::string EchoBack(TCRVioTcp& vio, const std::string& message) {
  EXPECT_EQ(vio.Write(reinterpret_cast<const uint8_t*>(message.data()), 0, static_cast<int32_t>(message.size())),
            static_cast<int32_t>(message.size()));
  std::string got(message.size(), '\0');
  EXPECT_EQ(vio.Read(reinterpret_cast<uint8_t*>(got.data()), 0, static_cast<int32_t>(got.size())),
            static_cast<int32_t>(got.size()));
  return got;
}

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
  EXPECT_EQ(EchoBack(vio, "through the tunnel"), "through the tunnel");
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

// With SocksOnly, a proxy set for HTTP CONNECT is left out (its host name emptied at
// connect time) and the stream connects straight to the server; a SOCKS proxy still
// carries it.
TEST(ProxyOptions, SocksOnlyLeavesAnHttpConnectProxyOut) {
  TScriptedProxy proxy("socks5");
  if (!proxy.Running()) GTEST_SKIP() << "python3 is not available";
  for (const TCRSocksVersion version : {TCRSocksVersion::svNoSocks, TCRSocksVersion::svSocks5}) {
    TProxyOptions options;
    options.Hostname = "127.0.0.1";
    options.Port = proxy.ProxyPort;
    options.SocksVersion = version;
    options.SocksOnly = true;
    TCRVioTcp vio(&options, "LorimandTest", "127.0.0.1", proxy.EchoPort);
    vio.SetConnectionTimeout(10);
    vio.SetReceiveTimeout(10);
    vio.Connect();
    EXPECT_EQ(vio.ProxyOptions().Hostname, version == TCRSocksVersion::svNoSocks ? "" : "127.0.0.1");
    EXPECT_EQ(EchoBack(vio, "direct or through SOCKS"), "direct or through SOCKS");
  }
}

// Sets or clears the proxy variables for one test and puts them back afterwards.
class TProxyEnvironment {
 public:
  TProxyEnvironment() {
    for (const char* name : kNames) {
      const char* v = std::getenv(name);
      FSaved.emplace_back(v != nullptr, v != nullptr ? v : "");
      unsetenv(name);
    }
  }
  ~TProxyEnvironment() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (FSaved[i].first)
        setenv(kNames[i], FSaved[i].second.c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char* kNames[] = {"socks_proxy", "SOCKS_PROXY", "http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "ftp_proxy",   "FTP_PROXY",  "all_proxy",  "ALL_PROXY"};
  std::vector<std::pair<bool, std::string>> FSaved;
};

TEST(SystemProxy, EnvironmentVariables) {
  TProxyEnvironment env;
  EXPECT_EQ(ReadSystemProxyList(), "");
  setenv("HTTPS_PROXY", "http://upper.example.test:1", 1);
  setenv("https_proxy", "http://lower.example.test:3129/", 1);
  setenv("ALL_PROXY", "socks5://all.example.test:1080", 1);
  const std::string list = ReadSystemProxyList();
  EXPECT_EQ(list, "https=http://lower.example.test:3129/;all=socks5://all.example.test:1080");
  TProxyOptions options;
  options.SystemProxyType = TCRProxyType::ptHttps;
  std::string host;
  int32_t port = 0;
  ASSERT_TRUE(GetSystemProxy(options, host, port));
  EXPECT_TRUE(options.SystemProxyFound);
  EXPECT_EQ(host, "lower.example.test");
  EXPECT_EQ(port, 3129);
}

// Asked for the system proxy when there is none: a clear error, never a silent direct
// connection (the echo target is a closed port on 127.0.0.1, so a direct attempt would
// fail differently).
TEST(SystemProxy, NoneSetRefusesTheConnection) {
  TProxyEnvironment env;
  TProxyOptions options;
  options.UseSystemSettings = true;
  TCRVioTcp vio(&options, "LorimandTest", "127.0.0.1", 9);
  vio.SetConnectionTimeout(5);
  try {
    vio.Connect();
    FAIL() << "connected";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.Message(), "No proxy is set in the system settings");
  }
  EXPECT_FALSE(vio.GetConnected());
}

// The system's proxy carries the tunnel like a configured one.
TEST(SystemProxy, TunnelsThroughTheSystemProxy) {
  TScriptedProxy proxy("http");
  if (!proxy.Running()) GTEST_SKIP() << "python3 is not available";
  TProxyEnvironment env;
  setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(proxy.ProxyPort) + "/").c_str(), 1);
  TProxyOptions options;
  options.UseSystemSettings = true;
  options.SystemProxyType = TCRProxyType::ptHttps;
  TCRVioTcp vio(&options, "LorimandTest", "127.0.0.1", proxy.EchoPort);
  vio.SetConnectionTimeout(10);
  vio.SetReceiveTimeout(10);
  vio.Connect();
  EXPECT_TRUE(vio.ProxyOptions().SystemProxyFound);
  EXPECT_EQ(EchoBack(vio, "through the system proxy"), "through the system proxy");
}

}  // namespace
}  // namespace lorimand
#endif

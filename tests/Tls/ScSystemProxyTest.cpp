// The system proxy settings: the entry list of Windows' Internet settings (and of the
// POSIX proxy variables), and a connection that asks for them.

#include <gtest/gtest.h>

#include <string>

#include "Tls/ScVioSocket.h"
#include "Tls/ScVioTcp.h"

namespace lorimand {
namespace {

TEST(SystemProxy, EntryListTable) {
  struct Case {
    const char* list;
    TCRProxyType type;
    const char* host;  // nullptr: none found
    int32_t port;
  } cases[] = {
      // Windows' forms: one value for every type, or "type=value" entries.
      {"proxy.example.test:8080", TCRProxyType::ptSocks, "proxy.example.test", 8080},
      {"http=h.example.test:3128;https=s.example.test:3129;socks=k.example.test:1080", TCRProxyType::ptHttps,
       "s.example.test", 3129},
      {"http=h.example.test:3128;https=s.example.test:3129;socks=k.example.test:1080", TCRProxyType::ptSocks,
       "k.example.test", 1080},
      {"HTTP=h.example.test:3128; all=a.example.test:1", TCRProxyType::ptHttp, "h.example.test", 3128},
      {"http=h.example.test:3128;all=a.example.test:1", TCRProxyType::ptFtp, "a.example.test", 1},
      {"http=h.example.test:3128", TCRProxyType::ptSocks, nullptr, 0},
      // URLs of the POSIX variables: scheme, user information and path dropped.
      {"https=http://user:pw@s.example.test:3129/", TCRProxyType::ptHttps, "s.example.test", 3129},
      {"socks=socks5h://[2001:db8::1]:1080", TCRProxyType::ptSocks, "2001:db8::1", 1080},
      // No port, or a port that is no number: 0.
      {"all=proxy.example.test", TCRProxyType::ptHttp, "proxy.example.test", 0},
      {"all=proxy.example.test:80x", TCRProxyType::ptHttp, "proxy.example.test", 0},
      {"all=proxy.example.test:99999", TCRProxyType::ptHttp, "proxy.example.test", 0},
      // Nothing usable.
      {"", TCRProxyType::ptAll, nullptr, 0},
      {" ; ;", TCRProxyType::ptAll, nullptr, 0},
      {"all=http://:8080", TCRProxyType::ptAll, nullptr, 0},
      {"all=[::1", TCRProxyType::ptAll, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    std::string host = "unchanged";
    int32_t port = -1;
    const bool found = ParseSystemProxy(c.list, c.type, host, port);
    EXPECT_EQ(found, c.host != nullptr);
    if (c.host != nullptr) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}


}  // namespace
}  // namespace lorimand

#include "Tls/ScVioTcp.h"

#include "Crypto/ScFunctions.h"

namespace lorimand {

std::string ReadSystemProxyList() {
  // The usual proxy variables of POSIX programs; lower case wins over upper case.
  auto read = [](const char* lower, const char* upper) {
    std::string v = ScPlatform::GetEnvironmentVariableUtf8(lower);
    if (v.empty()) v = ScPlatform::GetEnvironmentVariableUtf8(upper);
    // An entry value must not break the list apart.
    for (char& c : v)
      if (c == ';') c = ' ';
    return v;
  };
  const struct {
    const char* Type;
    const char* Lower;
    const char* Upper;
  } vars[] = {{"socks", "socks_proxy", "SOCKS_PROXY"}, {"http", "http_proxy", "HTTP_PROXY"},
              {"https", "https_proxy", "HTTPS_PROXY"}, {"ftp", "ftp_proxy", "FTP_PROXY"},
              {"all", "all_proxy", "ALL_PROXY"}};
  std::string list;
  for (const auto& v : vars) {
    const std::string value = read(v.Lower, v.Upper);
    if (TrimBlanks(value).empty()) continue;
    if (!list.empty()) list += ';';
    list += std::string(v.Type) + "=" + value;
  }
  return list;
}

}  // namespace lorimand

#pragma once
// A small HTTP/1.0 GET over the program's own sockets and TLS client, for fetching
// certificate revocation lists: "http://" over a plain TCP stream, "https://" over TLS;
// both through the proxy options (configured, or the system's). No redirects, no
// cookies, no authentication; the body is read to its Content-Length or to the close.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Tls/ScVioTcp.h"

namespace lorimand {

class TScSSLClient;

struct TScHttpGetOptions {
  TProxyOptions Proxy;
  int32_t Timeout = 30;                            // seconds, for connecting and each read
  size_t MaxBodyBytes = size_t{16} * 1024 * 1024;  // a larger answer is refused
  // Called on the TLS client before it connects (trust settings of an https fetch).
  std::function<void(TScSSLClient&)> Configure;
};

struct TScUrlParts {
  bool Secure = false;
  std::string Host;  // without brackets for IPv6
  int32_t Port = 0;
  std::string Path;  // "/" at least
};

// "http://host[:port]/path" or "https://..." (scheme case-insensitive, IPv6 host in
// brackets); false for anything else, user information included.
bool ParseHttpUrl(std::string_view Url, TScUrlParts& Parts);

// The body of a 200 answer. Raises EScError (seInvalidInputArgs for a URL it cannot
// fetch, seInvalidMessage for a malformed or too large answer, with the status line
// for another status) and the socket and TLS errors of the connection.
std::vector<uint8_t> HttpGet(const std::string& Url, const TScHttpGetOptions& Options);

// Makes HttpGet with these options the fetch behind TScCRL::DownloadCRL (and so behind
// ObtainCRL's "load by HTTP"); a program calls it once at start-up.
void InstallCRLDownloader(const TScHttpGetOptions& Options);

}  // namespace lorimand

/*
 * Fetches one http or https URL with a single GET and returns the body, or raises an error.
 * ParseHttpUrl splits the URL into the parts that drive the connection and the request; HttpGet
 * then connects, turns on TLS if the scheme asks for it, sends the request and reads until no more
 * data comes. Only after that are the status line, the headers and the body length checked, so the
 * caller never receives part of an answer that failed a check. InstallCRLDownloader makes the same
 * routine the source of certificate revocation lists.
 */
#include "Tls/ScHttpGet.h"

#include <algorithm>
#include <cstring>

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"
#include "Tls/ScHostNames.h"
#include "Tls/ScSSLClient.h"

namespace lorimand {

namespace {

// The five-digit limit keeps n at 99999 or less before the range test. The port is written only on
// success, so a failed call leaves the scheme's default in place.
bool ParsePort(std::string_view text, int32_t& port) {
  if (text.empty() || text.size() > 5) return false;
  int32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > 65535) return false;
  port = n;
  return true;
}

// Does not return, so callers may use a search result or an index right after the test that leads
// here.
[[noreturn]] void BadAnswer(const std::string& why) {
  throw EScError::CreateMsg("Invalid HTTP answer: " + why);
}

}  // namespace

// Parts is reset first and filled step by step, so after a false result it may hold some of the
// URL and must not be used.
bool ParseHttpUrl(std::string_view Url, TScUrlParts& Parts) {
  Parts = TScUrlParts();
  const size_t scheme = Url.find("://");
  if (scheme == std::string_view::npos) return false;
  const std::string name = AsciiLowerCase(Url.substr(0, scheme));
  if (name == "https")
    Parts.Secure = true;
  else if (name != "http")
    return false;
  Parts.Port = Parts.Secure ? 443 : 80;
  std::string_view rest = Url.substr(scheme + 3);
  const size_t slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  if (const size_t hash = path.find('#'); hash != std::string_view::npos) path = path.substr(0, hash);
  if (path.empty() || path.front() != '/') Parts.Path.push_back('/');
  Parts.Path.append(path);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // The host is stored without its brackets; HttpGet puts them back for the Host header.
    Parts.Host.assign(authority.substr(1, close - 1));
    std::vector<uint8_t> ip;
    if (!ParseIPAddress(Parts.Host, ip) || ip.size() != 16) return false;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && (after.front() != ':' || !ParsePort(after.substr(1), Parts.Port))) return false;
  } else {
    // The first colon starts the port, so an IPv6 address without brackets is refused: "::1" would
    // leave ":1" as its port.
    const size_t colon = authority.find(':');
    Parts.Host.assign(authority.substr(0, colon));
    if (colon != std::string_view::npos && !ParsePort(authority.substr(colon + 1), Parts.Port)) return false;
  }
  // Only characters that may stand in a request line and a host name.
  for (char c : Parts.Path)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return !Parts.Host.empty() && (LooksLikeDnsName(Parts.Host) || Parts.Host.find(':') != std::string::npos);
}

std::vector<uint8_t> HttpGet(const std::string& Url, const TScHttpGetOptions& Options) {
  TScUrlParts url;
  if (!ParseHttpUrl(Url, url)) throw EScError(seInvalidInputArgs);
  TScSSLClient client;
  client.SetHostName(url.Host);
  client.SetPort(url.Port);
  client.SetTimeout(Options.Timeout);
  client.SetProxyOptions(Options.Proxy);
  // Runs after the standard settings and before the connection is made, so the callback can
  // override any of them.
  if (Options.Configure) Options.Configure(client);
  client.Connect();
  // Declared after client and therefore destroyed before it, on a normal return as well as on an
  // error. Exceptions are swallowed because one leaving a destructor during unwinding would end
  // the program.
  struct TDisconnect {
    TScSSLClient& C;
    ~TDisconnect() {
      try {
        C.Disconnect();
      } catch (...) {
      }
    }
  } disconnect{client};
  // TLS starts on the open connection and has to come before the first byte of the request.
  if (url.Secure) client.SetSecure(true);

  const bool ipv6 = url.Host.find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.Host + "]" : url.Host;
  // The port is named only when it is not the scheme's default: "example.com:8443", but plain
  // "example.com" for https on 443.
  if (url.Port != (url.Secure ? 443 : 80)) host.append(1, ':').append(std::to_string(url.Port));
  const std::string request = "GET " + url.Path + " HTTP/1.0\r\nHost: " + host +
                              "\r\nUser-Agent: Lorimand\r\nAccept: */*\r\nConnection: close\r\n\r\n";
  // A write may take only part of the data, so the loop goes on from the first unsent byte.
  for (size_t sent = 0; sent < request.size();) {
    const int32_t n = client.WriteBuffer(reinterpret_cast<const uint8_t*>(request.data()) + sent,
                                         static_cast<int32_t>(request.size() - sent));
    if (n <= 0) throw EScError::CreateMsg("The HTTP request could not be sent");
    sent += static_cast<size_t>(n);
  }

  // The whole answer until the server closes (HTTP/1.0 with Connection: close).
  constexpr size_t kMaxHeaderBytes = 65536;
  std::vector<uint8_t> answer;
  uint8_t buffer[16384];
  for (;;) {
    const int32_t n = client.ReadBuffer(buffer, static_cast<int32_t>(sizeof buffer));
    if (n <= 0) break;
    answer.insert(answer.end(), buffer, buffer + n);
    // Bounds the memory used while header and body are still one block; each part gets its own
    // limit once they are split.
    if (answer.size() > Options.MaxBodyBytes + kMaxHeaderBytes) BadAnswer("larger than the limit");
  }
  static const char kEnd[] = "\r\n\r\n";
  // The end pointer kEnd + 4 leaves out the terminating zero of the literal, which would otherwise
  // have to appear in the answer.
  const auto end = std::search(answer.begin(), answer.end(), kEnd, kEnd + 4);
  if (end == answer.end()) BadAnswer("no complete header");
  const std::string head(answer.begin(), end);
  if (head.size() > kMaxHeaderBytes) BadAnswer("header too large");
  const size_t lineEnd = head.find("\r\n");
  const std::string status = head.substr(0, lineEnd);
  // RFC 9112 4: HTTP-version SP status-code SP [reason].
  if (status.size() < 12 || status.compare(0, 5, "HTTP/") != 0 || status[8] != ' ') BadAnswer(status);
  // In "HTTP/1.0 200 OK" the code occupies positions 9 to 11. Redirects are not followed; they
  // raise this error like other codes.
  if (status.compare(9, 3, "200") != 0) throw EScError::CreateMsg("HTTP error: " + status);
  std::vector<uint8_t> body(end + 4, answer.end());
  // A Content-Length, when present, must match what arrived.
  std::string lower = AsciiLowerCase(head);
  // Every Content-Length line is checked, so two that disagree cannot both equal the body size and
  // the answer is refused.
  for (size_t at = lower.find("\r\ncontent-length:"); at != std::string::npos;
       at = lower.find("\r\ncontent-length:", at + 1)) {
    // The 17 skips the line break and "content-length:". For the last header line no further break
    // is found, and the huge count that results is cut by substr to the end of the text.
    std::string_view value = TrimBlanks(std::string_view(lower).substr(at + 17, lower.find("\r\n", at + 2) - at - 17));
    size_t length = 0;
    if (value.empty() || value.size() > 12) BadAnswer("bad Content-Length");
    for (char c : value) {
      if (c < '0' || c > '9') BadAnswer("bad Content-Length");
      length = length * 10 + static_cast<size_t>(c - '0');
    }
    if (length != body.size()) BadAnswer("the body is shorter or longer than its Content-Length");
  }
  // The body is returned as received, so chunk framing would end up in the result.
  if (lower.find("\r\ntransfer-encoding:") != std::string::npos) BadAnswer("a transfer coding in an HTTP/1.0 answer");
  if (body.size() > Options.MaxBodyBytes) BadAnswer("larger than the limit");
  return body;
}

void InstallCRLDownloader(const TScHttpGetOptions& Options) {
  // Options is captured by value because the downloader is called after this function has
  // returned.
  TScCRL::SetDownloader([Options](const std::string& url) { return HttpGet(url, Options); });
}

}  // namespace lorimand

// The HTTP fetch of revocation lists over the program's own sockets and TLS client,
// against Python's http.server on 127.0.0.1 (plain, and wrapped in Python's ssl).

#include "Tls/ScHttpGet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "Crypto/ScBridge.h"
#include "Crypto/ScCertificateExts.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScSSLClient.h"
#include "Tls/ScVio.h"

namespace lorimand {
namespace {

// Checks ParseHttpUrl row by row. The accepted rows pin the normalising: the scheme matches in
// either case, a missing port becomes 80 or 443, a missing path becomes "/", the fragment is
// dropped while the query stays, and an IPv6 host loses its brackets. The refused rows pin the
// limits, such as port 0 and port 65536 on either side of the valid range.
TEST(HttpGet, UrlTable) {
  struct Case {
    const char* url;
    bool ok;
    bool secure;
    const char* host;
    int32_t port;
    const char* path;
  } cases[] = {
      {"http://crl.example.test/ca.crl", true, false, "crl.example.test", 80, "/ca.crl"},
      {"HTTPS://crl.example.test", true, true, "crl.example.test", 443, "/"},
      {"http://127.0.0.1:8080/a?b=c#frag", true, false, "127.0.0.1", 8080, "/a?b=c"},
      {"http://[2001:db8::1]:81/x", true, false, "2001:db8::1", 81, "/x"},
      {"ldap://crl.example.test/cn=x", false, false, "", 0, ""},
      {"http://user@crl.example.test/", false, false, "", 0, ""},
      {"http://crl.example.test:0/", false, false, "", 0, ""},
      {"http://crl.example.test:65536/", false, false, "", 0, ""},
      {"http:///path", false, false, "", 0, ""},
      {"http://[2001:db8::1/x", false, false, "", 0, ""},
      {"http://crl.example.test/a b", false, false, "", 0, ""},
      {"http://bad host/", false, false, "", 0, ""},
      {"crl.example.test/ca.crl", false, false, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    TScUrlParts p;
    ASSERT_EQ(ParseHttpUrl(c.url, p), c.ok);
    // In a refused row the remaining columns are fillers, and what the parser leaves in p after
    // returning false is not pinned.
    if (!c.ok) continue;
    EXPECT_EQ(p.Secure, c.secure);
    EXPECT_EQ(p.Host, c.host);
    EXPECT_EQ(p.Port, c.port);
    EXPECT_EQ(p.Path, c.path);
  }
}

#ifndef _WIN32
// A file that can't be opened gives an empty vector, just as an empty file does, so the fetch test
// asserts that its expected list is not empty before comparing with it.
std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

// http_servers.py over the revocation-list fixtures, with the handshake fixture's
// RSA leaf (converted to PEM by openssl) for HTTPS.
class THttpServers {
 public:
  // Each failure returns early with FPid still 0, so Running() is false and the test skips instead
  // of failing on a machine without the tools.
  THttpServers() {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's key and certificate files.
    const std::string dir = testing::TempDir() + "lorimand_http_" + std::to_string(::getpid());
    const std::string data = LORIMAND_SOURCE_DIR "/tests/Tls/data/handshake/";
    const std::string prepare = "mkdir -p " + dir + " && openssl x509 -inform DER -in " + data + "leaf_rsa.der -out " +
                                dir + "/cert.pem 2>/dev/null && openssl pkey -inform DER -in " + data +
                                "leaf_rsa.key -out " + dir + "/key.pem 2>/dev/null";
    if (std::system(prepare.c_str()) != 0) return;
    const std::string command = "python3 " LORIMAND_SOURCE_DIR "/tests/Tls/http_servers.py " LORIMAND_SOURCE_DIR
                                "/tests/Crypto/data/crl " +
                                dir + "/cert.pem " + dir + "/key.pem 2>/dev/null";
    FPipe = popen(command.c_str(), "r");
    if (FPipe == nullptr) return;
    long pid = 0;
    // Blocks until the script has printed its two ports and its process id, or has ended. The id
    // has to come from the script because popen returns just a stream. With fewer than three
    // numbers FPid stays 0, even if a port was already stored.
    if (std::fscanf(FPipe, "%d %d %ld", &HttpPort, &HttpsPort, &pid) == 3) FPid = static_cast<pid_t>(pid);
  }
  // The signal goes first because pclose waits for the child to end, and a server still running
  // would hold it up. The check for a positive id matters too: kill with 0 would signal the test's
  // own process group.
  ~THttpServers() {
    if (FPid > 0) kill(FPid, SIGTERM);
    if (FPipe != nullptr) pclose(FPipe);
  }
  bool Running() const { return FPid > 0; }
  int HttpPort = 0, HttpsPort = 0;

 private:
  FILE* FPipe = nullptr;
  pid_t FPid = 0;
};

TEST(HttpGet, PlainAndSecureFetches) {
  THttpServers servers;
  if (!servers.Running()) GTEST_SKIP() << "python3 or openssl is not available";
  const auto expected = ReadWhole(LORIMAND_SOURCE_DIR "/tests/Crypto/data/crl/base.der");
  ASSERT_FALSE(expected.empty());
  TScHttpGetOptions options;
  options.Timeout = 10;
  EXPECT_EQ(HttpGet("http://127.0.0.1:" + std::to_string(servers.HttpPort) + "/base.der", options), expected);

  // HTTPS: the fixture's leaf is for www.example.test, so the test trusts it outright.
  options.Configure = [](TScSSLClient& c) {
    c.SecurityOptions().TrustServerCertificate = true;
    c.SetProtocols(ProtocolBit(spTls12) | ProtocolBit(spTls13));
  };
  EXPECT_EQ(HttpGet("https://127.0.0.1:" + std::to_string(servers.HttpsPort) + "/base.der", options), expected);

  // Statuses other than 200, and a body over the limit.
  auto error = [&](const std::string& url) {
    try {
      HttpGet(url, options);
    } catch (const ELorimandError& e) {
      return std::string(e.what());
    }
    return std::string("(no error)");
  };
  const std::string base = "https://127.0.0.1:" + std::to_string(servers.HttpsPort);
  // rfind with position 0 can match just at the start, so this is a prefix test that leaves the
  // reason phrase open.
  EXPECT_EQ(error(base + "/missing").rfind("HTTP error: HTTP/1.0 404", 0), 0u) << error(base + "/missing");
  // A redirect is reported as an error and not followed.
  EXPECT_EQ(error(base + "/redirect").rfind("HTTP error: HTTP/1.0 302", 0), 0u);
  options.MaxBodyBytes = 10;
  EXPECT_NE(error(base + "/base.der").find("larger than the limit"), std::string::npos);
  // The revocation-list fetch behind ObtainCRL: the list lands in the process cache
  // under its URL's name.
  options.MaxBodyBytes = 1024 * 1024;
  // The options now carry a limit of 1 MiB, as the 10 bytes of the step before would refuse the
  // list.
  InstallCRLDownloader(options);
  TScGeneralNames names;
  auto uri = std::make_unique<TScGeneralName>();
  uri->SetName("URL");
  const std::string url = base + "/base.der";
  uri->SetValue(url);
  names.Add(std::move(uri));
  TScCertificate sender;
  sender.SetRawData(ReadWhole(LORIMAND_SOURCE_DIR "/tests/Tls/data/handshake/leaf_rsa.der"));
  TScCRL* got = nullptr;
  TScCRLList::ObtainCRL(sender, nullptr, true, TScObtainCRLEvent(), names, true, got);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->GetRawData(), expected);
  // Compares pointers, not contents: the list handed out must be the very object the cache holds.
  EXPECT_EQ(ScCRLCache().GetCRLs().FindCRL(TScCRLList::CRLNameFromURL(url)), got);
  // The downloader is set for the whole process, so it is taken out again before other tests run.
  TScCRL::SetDownloader(nullptr);
  options.MaxBodyBytes = 10;

  // Without trust the handshake fails on the untrusted leaf.
  TScHttpGetOptions strict;
  strict.Timeout = 10;
  try {
    HttpGet(base + "/base.der", strict);
    ADD_FAILURE() << "fetched over an untrusted connection";
  } catch (const ELorimandError&) {
  }
}
#endif

}  // namespace
}  // namespace lorimand

// The TLS client's revocation check over its own HTTP client: certificates whose
// distribution points lie on a local http.server, with lists made by `openssl ca
// -gencrl` (tests/Tls/crl_servers.py), against TLS servers of Python's ssl.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

#include "Crypto/ScBridge.h"
#include "Crypto/ScError.h"
#include "Crypto/ScStorage.h"
#include "Tls/ScSSLClient.h"
#include "TlsTestServers.h"

namespace lorimand {
namespace {

#ifndef _WIN32

using tlstest::TJson;

class TCRLServers {
 public:
  TCRLServers() {
    Dir = testing::TempDir() + "lorimand_crl_" + std::to_string(::getpid());
    const std::string command =
        "python3 " LORIMAND_SOURCE_DIR "/tests/Tls/crl_servers.py " + Dir + " 2>/dev/null";
    FPipe = popen(command.c_str(), "r");
    if (FPipe == nullptr) return;
    char line[1024] = {};
    if (std::fgets(line, sizeof line, FPipe) == nullptr) return;
    Info = TJson::Parse(line);
    FPid = static_cast<pid_t>(Info["pid"].Int());
  }
  ~TCRLServers() {
    if (FPid > 0) kill(FPid, SIGTERM);
    if (FPipe != nullptr) pclose(FPipe);
  }
  bool Running() const { return FPid > 0; }
  int Port(const std::string& name) const { return Info["servers"][name].Int(); }
  std::string Url(const std::string& file) const {
    return "http://127.0.0.1:" + std::to_string(Info["http"].Int()) + "/" + file;
  }
  std::vector<uint8_t> File(const std::string& name) const {
    const std::string text = tlstest::ReadWholeFile(Dir + "/" + name);
    return std::vector<uint8_t>(text.begin(), text.end());
  }

  std::string Dir;
  TJson Info;

 private:
  FILE* FPipe = nullptr;
  pid_t FPid = 0;
};

// One set of fixtures and servers for the tests of this file (making them takes a few
// seconds); stopped when the program ends.
const TCRLServers& Servers() {
  static const TCRLServers servers;
  return servers;
}

constexpr TScCertificateStatusBits Bit(TScCertificateStatus s) {
  return static_cast<TScCertificateStatusBits>(1u << static_cast<unsigned>(s));
}

struct TOutcome {
  int Events = 0;
  TScCertificateStatusBits Flags = 0;
  int32_t Code = 0;  // 0: connected
  std::string Message;
};

TOutcome ConnectTo(int port, TScStorage& trust) {
  TOutcome out;
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(port);
  c.SetTimeout(10);
  c.SetProtocols(ProtocolBit(spTls12) | ProtocolBit(spTls13));
  c.SecurityOptions().DisableCRLValidation = false;
  c.SecurityOptions().AllowLoadCRLByHttp = true;
  c.SecurityOptions().TrustStorageCertificates = true;
  c.SetStorage(&trust);
  c.OnServerCertificateValidation = [&out](TScSSLClient*, TScCertificate*, const std::vector<TScCertificate*>&,
                                           TScCertificateStatusBits& errors) {
    ++out.Events;
    out.Flags = errors;
  };
  try {
    c.Connect();
    c.SetSecure(true);
  } catch (const EScError& e) {
    out.Code = e.ErrorCode();
    out.Message = e.Message();
  }
  c.Disconnect();
  return out;
}

// A revoked server certificate is reported revoked, a good one is not; a list that
// cannot be fetched or read leaves the certificate without a list ("The CRL is not
// found"), and the handshake ends with that error.
TEST(ClientCRLCheck, RevocationOverHttp) {
  const TCRLServers& servers = Servers();
  if (!servers.Running()) GTEST_SKIP() << "python3 or openssl is not available";
  TScCertificate ca;
  ca.SetRawData(servers.File("ca.der"));
  TScMemoryStorage trust;
  trust.AddCertificate("test-ca", ca);

  struct Case {
    const char* Server;
    TScCertificateStatusBits Flags;
    TScErrorCode Code;
  } cases[] = {
      {"good", 0, seSuccess},
      {"revoked", Bit(TScCertificateStatus::csCertificateIsRevoked), seCertificateIsRevoked},
      {"corrupt", Bit(TScCertificateStatus::csCRLNotFound), seCRLNotFound},
      {"missing", Bit(TScCertificateStatus::csCRLNotFound), seCRLNotFound},
      {"unreachable", Bit(TScCertificateStatus::csCRLNotFound), seCRLNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Server);
    const TOutcome out = ConnectTo(servers.Port(c.Server), trust);
    EXPECT_EQ(out.Events, 1);
    EXPECT_EQ(out.Flags, c.Flags);
    EXPECT_EQ(out.Code, c.Code) << out.Message;
  }
  // The list fetched for the good and the revoked server sits in the process cache
  // under its URL's name, as openssl wrote it.
  const std::string name = TScCRLList::CRLNameFromURL(servers.Url("ca.crl"));
  const TScCRL* cached = ScCRLCache().GetCRLs().FindCRL(name);
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->GetRawData(), servers.File("ca.crl"));
  EXPECT_EQ(ScCRLCache().GetCRLs().FindCRL(TScCRLList::CRLNameFromURL(servers.Url("corrupt.crl"))), nullptr);
  ScCRLCache().GetCRLs().Remove(name);
}

// A list kept in the client's storage answers without a download while it is current;
// once out of date it is fetched again and replaced there.
TEST(ClientCRLCheck, StorageListAndItsUpdate) {
  const TCRLServers& servers = Servers();
  if (!servers.Running()) GTEST_SKIP() << "python3 or openssl is not available";
  TScCertificate ca;
  ca.SetRawData(servers.File("ca.der"));
  const std::string name = TScCRLList::CRLNameFromURL(servers.Url("ca.crl"));
  ScCRLCache().GetCRLs().Remove(name);

  // A stale list from before the revocation: the revoked certificate is found only
  // after the fresh list replaced it.
  TScMemoryStorage trust;
  trust.AddCertificate("test-ca", ca);
  auto stale = std::make_unique<TScCRL>();
  stale->SetRawData(servers.File("stale.crl"));
  trust.GetCRLs().Add(name, std::move(stale));
  const TOutcome out = ConnectTo(servers.Port("revoked"), trust);
  EXPECT_EQ(out.Flags, Bit(TScCertificateStatus::csCertificateIsRevoked));
  EXPECT_EQ(out.Code, seCertificateIsRevoked);
  const TScCRL* stored = trust.GetCRLs().FindCRL(name);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->GetRawData(), servers.File("ca.crl"));
  ASSERT_NE(ScCRLCache().GetCRLs().FindCRL(name), nullptr);

  // A current list in the storage is used as it stands: one that does not list the
  // certificate (the good server's list, put under the revoked one's name) lets it pass.
  TScMemoryStorage other;
  other.AddCertificate("test-ca", ca);
  auto current = std::make_unique<TScCRL>();
  current->SetRawData(servers.File("ca.crl"));
  other.GetCRLs().Add(name, std::move(current));
  ScCRLCache().GetCRLs().Remove(name);
  EXPECT_EQ(ConnectTo(servers.Port("good"), other).Code, seSuccess);
  EXPECT_EQ(ScCRLCache().GetCRLs().FindCRL(name), nullptr);  // nothing was downloaded

  // Without downloads the application's event is asked; with no answer, no list.
  TScSSLClient c;
  c.SetHostName("127.0.0.1");
  c.SetPort(servers.Port("revoked"));
  c.SetTimeout(10);
  c.SecurityOptions().AllowLoadCRLByHttp = false;
  c.SecurityOptions().TrustStorageCertificates = true;
  TScMemoryStorage bare;
  bare.AddCertificate("test-ca", ca);
  c.SetStorage(&bare);
  int asked = 0;
  c.OnObtainCRL = [&](TScSSLClient* sender, const TScGeneralNames& names, bool, TScCRL*& crl) {
    EXPECT_EQ(sender, &c);
    EXPECT_GT(names.Count(), 0);
    ++asked;
    crl = nullptr;
  };
  TScCertificateStatusBits flags = 0;
  c.OnServerCertificateValidation = [&](TScSSLClient*, TScCertificate*, const std::vector<TScCertificate*>&,
                                        TScCertificateStatusBits& errors) { flags = errors; };
  try {
    c.Connect();
    c.SetSecure(true);
    ADD_FAILURE() << "secured without a list";
  } catch (const EScError& e) {
    EXPECT_EQ(e.ErrorCode(), seCRLNotFound);
  }
  c.Disconnect();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(flags, Bit(TScCertificateStatus::csCRLNotFound));
  EXPECT_EQ(ScCRLCache().GetCRLs().FindCRL(name), nullptr);
}

#endif

}  // namespace
}  // namespace lorimand

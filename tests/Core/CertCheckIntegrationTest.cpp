// The real check thread against local servers that cert_servers.py starts around
// this program (LORIMAND_CERT_SERVERS names its list of servers); skipped without.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "CoreTestSupport.h"

namespace lorimand {
namespace {

struct TServer {
  int32_t Port = 0;
  std::string Fingerprint;
};

// Each line holds a name, a port and a fingerprint separated by whitespace; "a 4433 -" gives port
// 4433 and an empty fingerprint. A line missing a field or with a non-numeric port is skipped, and
// a repeated name keeps its last entry. A file that cannot be opened gives an empty map, which
// CheckRows turns into a failure.
std::map<std::string, TServer> ReadServers(const char* path) {
  std::map<std::string, TServer> servers;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, fp;
    int32_t port = 0;
    if (s >> name >> port >> fp) servers[name] = TServer{port, fp == "-" ? "" : fp};
  }
  return servers;
}

struct Expect {
  const char* name;
  TCertStatus status;
  TGrade grade;
  const char* tls;  // null: not checked
};

// Runs the real check thread once over one host per row and compares.
void CheckRows(const std::vector<Expect>& rows) {
  const char* list = std::getenv("LORIMAND_CERT_SERVERS");
  // GTEST_SKIP and the ASSERT macros return from this function only, so it must stay void, and a
  // test that adds code after calling it would still run that code.
  if (!list || !*list) GTEST_SKIP() << "run through cert_servers.py";
  std::map<std::string, TServer> servers = ReadServers(list);
  ASSERT_FALSE(servers.empty());

  test::TTempFolder dir;
  TLorimandDB db(dir.File("Lorimand.db"));
  db.Open();
  TSettingsManager settings(db, nullptr);
  settings.Load();
  settings.SetInteger(SettingTimeout, 5000);
  THostManager manager(db, settings);
  std::map<std::string, int32_t> ids;
  for (const auto& row : rows) {
    auto it = servers.find(row.name);
    ASSERT_NE(it, servers.end()) << row.name;
    // All rows share the host localhost and differ by port, so the ID is what ties a snapshot back
    // to its row later.
    ids[row.name] = manager.AddHost("localhost", it->second.Port, row.name)->ID;
  }

  manager.StartChecking();
  // The pass counts as finished only when no host has a LastChecked of 0 and the manager no longer
  // reports checking. The list lock is held while the items are read.
  auto done = [&] {
    THostListLock lock(manager);
    for (int32_t i = 0; i < manager.Count(); ++i)
      if (manager.Items(i)->LastChecked == 0) return false;
    return !manager.Checking();
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Stopping comes before the assertion, because a failed ASSERT returns at once. done() is then
  // evaluated again, so a host left unchecked at the deadline fails here.
  manager.StopChecking();
  ASSERT_TRUE(done()) << "the pass did not finish";

  THostSnapshotList snaps = manager.GetSnapshots();
  for (const auto& row : rows) {
    // Borrowed from snaps, which must outlive it.
    const THostSnapshot* s = nullptr;
    for (const auto& snap : snaps)
      if (snap->ID == ids[row.name]) s = snap.get();
    ASSERT_NE(s, nullptr) << row.name;
    SCOPED_TRACE(std::string(row.name) + ": " + s->ErrorMessage);
    EXPECT_EQ(CertStatusKey(s->Status), CertStatusKey(row.status));
    EXPECT_EQ(s->Grade, row.grade);
    if (row.tls) {
      EXPECT_EQ(s->TLSVersion, row.tls);
    }
    // Expired, mismatched and untrusted certificates still come from a completed handshake, so
    // they need a fingerprint and an empty error message. Only the two statuses in this condition
    // need a message instead.
    if (row.status != csUnreachable && row.status != csTLSError) {
      EXPECT_EQ(s->Fingerprint, servers[row.name].Fingerprint);
      EXPECT_FALSE(s->CipherSuite.empty());
      EXPECT_NE(s->CipherSuite, "NONE");
      EXPECT_TRUE(s->ErrorMessage.empty());
    } else {
      EXPECT_FALSE(s->ErrorMessage.empty());
    }
    TCheckHistoryList history = manager.GetHistory(s->ID);
    // A single entry with a CheckCount of 1 shows that the host was checked once; ASSERT also
    // guards the history[0] reads below.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].Status, row.status);
    EXPECT_EQ(history[0].Grade, row.grade);
    EXPECT_EQ(history[0].CheckCount, 1);
  }
}


TEST(CertCheckIntegration, ThreadAgainstLocalServers) {
  CheckRows({
      // Self-signed certificates for the right name: OK, capped at B.
      {"tls13", csOK, 'B', "TLS 1.3"},
      {"tls12", csOK, 'B', "TLS 1.2"},
      {"expired", csExpired, 'F', "TLS 1.3"},
      {"exp5", csExpiring, 'F', "TLS 1.3"},
      {"exp20", csExpiring, 'C', "TLS 1.3"},
      {"exp30_9", csExpiring, 'B', "TLS 1.3"},
      {"rsa1024", csOK, 'C', "TLS 1.3"},
      {"sha1", csOK, 'C', "TLS 1.2"},
      {"untrusted", csChainError, 'F', "TLS 1.3"},
      {"cn_only", csOK, 'B', "TLS 1.3"},
      {"san_only", csOK, 'B', "TLS 1.3"},
      {"mismatch", csMismatch, 'F', "TLS 1.3"},
      {"refused", csUnreachable, NoGrade, nullptr},
      {"silent", csTLSError, NoGrade, nullptr},
  });
}

// CheckRows builds a new database and manager per call, so these rows start with no history from
// the other test.
TEST(CertCheckIntegration, OldProtocolsAndP224) {
  CheckRows({
      {"tls11", csOK, 'C', "TLS 1.1"},
      {"tls10", csOK, 'D', "TLS 1.0"},
      // The client's group list has no secp224r1, so a server whose only certificate
      // has a P-224 key cannot sign a handshake the client accepts: a TLS error.
      {"p224", csTLSError, NoGrade, nullptr},
  });
}

}  // namespace
}  // namespace lorimand

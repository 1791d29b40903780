#include "Core/Core.HostManager.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "CoreTestSupport.h"
#include "RawSQLite.h"

namespace lorimand {
namespace {

using test::TFixedClock;
using test::TTempFolder;

constexpr TDateTime T0 = 46100.25;  // a fixed local time: 2026-03-19 06:00
constexpr TDateTime Minute = 1.0 / 1440;

// Polls until the condition holds; false after the limit.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct TManagerFixture {
  TManagerFixture() : Db(Dir.File("Lorimand.db")), Clock(T0) {
    Db.Open();
    Settings = std::make_unique<TSettingsManager>(Db, nullptr);
    Settings->Load();
    Manager = std::make_unique<THostManager>(Db, *Settings);
    Manager->SetClock(&Clock);
  }
  void Exec(const std::string& sql) {
    TSQLiteLock lock(Db);
    Db.Exec(sql);
  }
  int64_t Scalar(const std::string& sql) {
    TSQLiteLock lock(Db);
    TSQLiteStatementGuard guard(Db);
    Db.Prepare(sql);
    return Db.Step() ? Db.GetInt64(0) : -1;
  }
  std::vector<int32_t> Order() {
    THostListLock lock(*Manager);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < Manager->Count(); ++i) ids.push_back(Manager->Items(i)->ID);
    return ids;
  }
  TCheckTarget Target(THost* host) { return TCheckTarget{host->ID, host->Address, host->Port}; }
  // A result stored, and its history row written as the check thread writes a batch.
  bool Apply(const TCheckTarget& target, const TCertCheckResult& result) {
    const bool stored = Manager->ApplyCheckResult(target, result);
    Manager->WritePendingHistory();
    return stored;
  }

  TTempFolder Dir;
  TLorimandDB Db;
  TFixedClock Clock;
  std::unique_ptr<TSettingsManager> Settings;
  std::unique_ptr<THostManager> Manager;
};

// A successful check of a TLS 1.2 server whose certificate ends `days` after T0.
TCertCheckResult GoodResult(double days, const char* fingerprint = "aa:bb") {
  TCertCheckResult r;
  r.HasCertificate = true;
  r.Status = days <= 30 ? csExpiring : csOK;
  r.Certificate.SubjectCN = "host.example.test";
  r.Certificate.Issuer = "CN=Issuer";
  r.Certificate.SerialNumber = "01";
  r.Certificate.NotBefore = T0 - 10;
  r.Certificate.NotAfter = T0 + days;
  r.Certificate.Fingerprint = fingerprint;
  r.Certificate.KeyAlgorithm = "RSA";
  r.Certificate.KeySize = 2048;
  r.Certificate.SignatureAlgorithm = "sha256RSA";
  r.Certificate.TLSVersion = "TLS 1.2";
  r.Certificate.CipherSuite = "ECDHE_RSA_AES_128_GCM_SHA256";
  r.Chain = {TCertChainItem{"CN=host.example.test", "CN=Issuer", T0 - 10, T0 + days, false, "01"}};
  return r;
}

TCertCheckResult FailedResult(TCertStatus status, const char* message) {
  TCertCheckResult r;
  r.Status = status;
  r.ErrorMessage = message;
  return r;
}

// ---------------------------------------------------------------------------
// The list

TEST(HostManager, AddUpdateDeleteAndLoad) {
  TManagerFixture f;
  THost* a = f.Manager->AddHost("a.example.test", 443, "");
  THost* b = f.Manager->AddHost("b.example.test", 8443, "Bee");
  THost* c = f.Manager->AddHost("c.example.test", 443, "");
  EXPECT_EQ(c->SortOrder, 2);
  EXPECT_NE(c->ID, 0);
  EXPECT_NE(c->ID, b->ID);
  EXPECT_EQ(a->CreatedAt, T0);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM HOST WHERE DISPLAY_NAME IS NULL"), 2) << "empty name stored as NULL";

  {
    THostListLock lock(*f.Manager);
    b->Address = "bee.example.test";
    b->Enabled = false;
  }
  f.Manager->UpdateHost(b);
  const int32_t bID = b->ID, cID = c->ID;
  f.Manager->DeleteHost(a->ID);
  f.Manager->DeleteHost(12345);  // unknown: nothing

  f.Clock.Set(T0 + 1);
  f.Manager->LoadHosts();
  ASSERT_EQ(f.Order(), (std::vector<int32_t>{bID, cID}));
  THostListLock lock(*f.Manager);
  THost* lb = f.Manager->FindHost(bID);
  EXPECT_EQ(lb->Address, "bee.example.test");
  EXPECT_EQ(lb->DisplayName, "Bee");
  EXPECT_EQ(lb->Port, 8443);
  EXPECT_FALSE(lb->Enabled);
  EXPECT_EQ(lb->CreatedAt, T0);
  EXPECT_EQ(lb->Status, csPending);
  EXPECT_EQ(lb->Grade, NoGrade);
  EXPECT_EQ(f.Manager->FindHost(999), nullptr);
  EXPECT_THROW(f.Manager->Items(5), ELorimandError);
}

TEST(HostManager, LoadingOddRows) {
  TManagerFixture f;
  f.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER, CREATED_AT) VALUES (1, 'zero.test', 0, 2, NULL)");
  f.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (2, 'null.test', NULL, 1)");
  f.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (5000000000, 'huge.test', 443, 0)");
  f.Manager->LoadHosts();
  ASSERT_EQ(f.Order(), (std::vector<int32_t>{2, 1})) << "a row beyond 32-bit identifiers is left alone";
  THostListLock lock(*f.Manager);
  EXPECT_EQ(f.Manager->FindHost(1)->Port, 443);
  EXPECT_EQ(f.Manager->FindHost(2)->Port, 443);
  EXPECT_EQ(f.Manager->FindHost(1)->CreatedAt, T0) << "a NULL creation time keeps the time of loading";
}

TEST(HostManager, RowsOutOfRangeAreSkippedReportedAndDoNotBlockNewHosts) {
  TManagerFixture f;
  f.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (3, 'good.test', 443, 0)");
  struct Case {
    const char* values;  // ID, ADDRESS, DISPLAY_NAME, PORT, ENABLED, SORT_ORDER, CREATED_AT
    const char* report;
  } cases[] = {
      {"1099511627776, 'huge.test', NULL, 443, 1, 1, NULL",
       "HOST row with ID 1099511627776: the identifier is outside 1 to 2147483647"},
      {"-4, 'negative.test', NULL, 443, 1, 1, NULL", "HOST row with ID -4: the identifier is outside"},
      {"10, 'low.test', NULL, -1, 1, 1, NULL", "HOST row with ID 10: port -1 is outside 1 to 65535"},
      {"11, 'high.test', NULL, 99999, 1, 1, NULL", "HOST row with ID 11: port 99999 is outside 1 to 65535"},
      {"12, 'word.test', NULL, 'https', 1, 1, NULL", "HOST row with ID 12: the port is not a number"},
      {"13, '', NULL, 443, 1, 1, NULL", "HOST row with ID 13: the address is empty"},
      {"14, replace(hex(zeroblob(524288)), '0', 'a'), NULL, 443, 1, 1, NULL",
       "HOST row with ID 14: the address is 1048576 bytes long (at most 1024)"},
      {"15, 'a b.test', NULL, 443, 1, 1, NULL", "HOST row with ID 15: the address holds a space"},
      {"16, x'6162ff', NULL, 443, 1, 1, NULL", "HOST row with ID 16: the address is not text"},
      {"17, 'named.test', replace(hex(zeroblob(1000)), '0', 'n'), 443, 1, 1, NULL",
       "HOST row with ID 17: the display name is 2000 bytes long"},
      {"18, 'on.test', NULL, 443, 7, 1, NULL", "HOST row with ID 18: ENABLED is not 0 or 1"},
      {"19, 'order.test', NULL, 443, 1, 4294967296, NULL", "HOST row with ID 19: the sort order is outside 32 bits"},
      {"20, 'made.test', NULL, 443, 1, 1, 'yesterday'", "HOST row with ID 20: CREATED_AT is not a date"},
  };
  for (const auto& c : cases)
    f.Exec(std::string("INSERT INTO HOST (ID, ADDRESS, DISPLAY_NAME, PORT, ENABLED, SORT_ORDER, CREATED_AT) VALUES (") +
           c.values + ")");
  const std::vector<std::string> skipped = f.Manager->LoadHosts();
  EXPECT_EQ(f.Order(), (std::vector<int32_t>{3}));
  ASSERT_EQ(skipped.size(), std::size(cases));
  for (const auto& c : cases)
    EXPECT_TRUE(std::any_of(skipped.begin(), skipped.end(),
                            [&](const std::string& s) { return s.rfind(c.report, 0) == 0; }))
        << c.report;

  // New hosts still get identifiers, next to the largest one a host can have.
  THost* added = f.Manager->AddHost("new.test", 443, "");
  EXPECT_EQ(added->ID, 21);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM HOST"), static_cast<int64_t>(std::size(cases)) + 2)
      << "the skipped rows stay as they were";
  f.Exec("UPDATE HOST SET ID = 2147483647 WHERE ID = 21");
  EXPECT_THROW(f.Manager->AddHost("full.test", 443, ""), ESQLiteException) << "no identifier left above the largest";
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM HOST WHERE ADDRESS = 'full.test'"), 0);
}

TEST(HostManager, FieldsOutOfRangeAreRefusedBeforeTheDatabase) {
  TManagerFixture f;
  const std::string longName(MaxDisplayNameBytes + 1, 'n');
  struct Case {
    std::string address;
    int32_t port;
    std::string name;
  } cases[] = {
      {"", 443, ""},
      {std::string(MaxHostAddressBytes + 1, 'a'), 443, ""},
      {"a.test", 0, ""},
      {"a.test", -1, ""},
      {"a.test", 65536, ""},
      {"a.test", 70000, ""},
      {"a\tb.test", 443, ""},
      {"bad\xff.test", 443, ""},
      {"a.test", 443, longName},
      {"a.test", 443, "line\nbreak"},
      // Numbers the resolver reads as another address than they say.
      {"127.1", 443, ""},
      {"0x7f.0.0.1", 443, ""},
      {"010.0.0.1", 443, ""},
      {"256.1", 443, ""},
  };
  for (const auto& c : cases)
    EXPECT_THROW(f.Manager->AddHost(c.address, c.port, c.name), ELorimandError) << c.address << ":" << c.port;
  EXPECT_EQ(f.Manager->Count(), 0);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM HOST"), 0);
  // The longest address and name that are allowed, and the highest port.
  THost* h = f.Manager->AddHost(std::string(MaxHostAddressBytes, 'a'), 65535,
                                std::string(MaxDisplayNameBytes, 'n'));
  {
    THostListLock lock(*f.Manager);
    h->Port = 70000;
  }
  EXPECT_THROW(f.Manager->UpdateHost(h), ELorimandError);
  EXPECT_EQ(f.Scalar("SELECT PORT FROM HOST"), 65535);
}

TEST(HostManager, AFailedInsertLeavesNoHostBehind) {
  TManagerFixture f;
  f.Manager->AddHost("a.example.test", 443, "");
  f.Exec("CREATE TRIGGER NO_INSERT BEFORE INSERT ON HOST BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(f.Manager->AddHost("b.example.test", 443, ""), ESQLiteException);
  THostListLock lock(*f.Manager);
  ASSERT_EQ(f.Manager->Count(), 1);
  EXPECT_EQ(f.Manager->Items(0)->Address, "a.example.test");
  EXPECT_EQ(f.Manager->FindHost(0), nullptr);
}

TEST(HostManager, Reorder) {
  TManagerFixture f;
  f.Manager->AddHost("h1", 443, "");
  f.Manager->AddHost("h2", 443, "");
  f.Manager->AddHost("h3", 443, "");
  {
    THostListLock lock(*f.Manager);
    f.Manager->Items(1)->SortOrder = 7;  // host 2 keeps whatever it had
  }
  f.Manager->ReorderHosts({3, 1, 99});
  EXPECT_EQ(f.Order(), (std::vector<int32_t>{3, 1, 2}));
  {
    THostListLock lock(*f.Manager);
    EXPECT_EQ(f.Manager->FindHost(3)->SortOrder, 0);
    EXPECT_EQ(f.Manager->FindHost(1)->SortOrder, 1);
    EXPECT_EQ(f.Manager->FindHost(2)->SortOrder, 7);
  }
  EXPECT_EQ(f.Scalar("SELECT SORT_ORDER FROM HOST WHERE ID = 3"), 0);
  EXPECT_EQ(f.Scalar("SELECT SORT_ORDER FROM HOST WHERE ID = 1"), 1);
  f.Manager->LoadHosts();
  EXPECT_EQ(f.Order(), (std::vector<int32_t>{3, 1, 2}));

  // A host named twice takes its first place, in the list and in the table alike.
  f.Manager->ReorderHosts({2, 3, 2});
  EXPECT_EQ(f.Order(), (std::vector<int32_t>{2, 3, 1}));
  {
    THostListLock lock(*f.Manager);
    EXPECT_EQ(f.Manager->FindHost(2)->SortOrder, 0);
  }
  EXPECT_EQ(f.Scalar("SELECT SORT_ORDER FROM HOST WHERE ID = 2"), 0);
  EXPECT_EQ(f.Scalar("SELECT SORT_ORDER FROM HOST WHERE ID = 3"), 1);
}

TEST(HostManager, SnapshotsAndCounts) {
  TManagerFixture f;
  const TCertStatus statuses[] = {csOK,         csOK,         csExpiring,  csExpired, csChainError,
                                  csMismatch,   csUnreachable, csTLSError, csPending, csChecking};
  for (TCertStatus s : statuses) {
    THost* h = f.Manager->AddHost(std::string("h").append(std::to_string(s)), 443, "");
    THostListLock lock(*f.Manager);
    h->Status = s;
  }
  int32_t total = -1, ok = -1, expiring = -1, errors = -1;
  f.Manager->GetStatusCounts(total, ok, expiring, errors);
  EXPECT_EQ(total, 10);
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(expiring, 1);
  EXPECT_EQ(errors, 5);

  THostSnapshotList snaps = f.Manager->GetSnapshots();
  ASSERT_EQ(snaps.size(), 10u);
  EXPECT_EQ(snaps[2]->Status, csExpiring);
  // The snapshots stay as they were when the hosts change or go.
  f.Manager->DeleteHost(snaps[0]->ID);
  EXPECT_EQ(snaps[0]->Address, "h0");
}

// The windows' tick takes shared snapshots: a host that did not change gives the
// same snapshot object again; a check result, a pass starting, UpdateHost, a field
// written by a dialog under the lock, and the list operations make new ones.
TEST(HostManager, SharedSnapshotsAreMadeAgainOnlyForChangedHosts) {
  TManagerFixture f;
  THost* a = f.Manager->AddHost("a.example", 443, "");
  THost* b = f.Manager->AddHost("b.example", 443, "");
  THost* c = f.Manager->AddHost("c.example", 443, "");
  const TSharedSnapshotList first = f.Manager->GetSharedSnapshots();
  ASSERT_EQ(first.size(), 3u);
  auto same = [](const TSharedSnapshotList& x, const TSharedSnapshotList& y) {
    std::vector<bool> out;
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) out.push_back(x[i] == y[i]);
    return out;
  };
  const uint64_t generation = f.Manager->Generation();
  TSharedSnapshotList again = f.Manager->GetSharedSnapshots();
  EXPECT_EQ(same(first, again), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(f.Manager->Generation(), generation);

  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<bool> kept;
  } cases[] = {
      {"check result", [&] { f.Apply(f.Target(b), GoodResult(100)); }, {true, false, true}},
      {"UpdateHost", [&] { f.Manager->UpdateHost(c); }, {true, true, false}},
      {"display name written under the lock",
       [&] {
         THostListLock lock(*f.Manager);
         a->DisplayName = "A";
       },
       {false, true, true}},
      {"enabled flag written under the lock",
       [&] {
         THostListLock lock(*f.Manager);
         c->Enabled = false;
       },
       {true, true, false}},
      {"reorder", [&] { f.Manager->ReorderHosts({b->ID, a->ID}); }, {false, false, true}},
      {"nothing", [] {}, {true, true, true}},
  };
  TSharedSnapshotList before = f.Manager->GetSharedSnapshots();
  for (const auto& k : cases) {
    k.change();
    TSharedSnapshotList after = f.Manager->GetSharedSnapshots();
    // Compared by ID, the order may have changed.
    std::vector<bool> kept;
    for (const auto& s : after)
      for (const auto& t : before)
        if (s->ID == t->ID) kept.push_back(s == t);
    EXPECT_EQ(kept, k.kept) << k.name;
    before = after;
  }
  EXPECT_EQ(before[0]->ID, b->ID);
  EXPECT_EQ(before[0]->Status, csOK);
  EXPECT_EQ(before[1]->DisplayName, "A");
  EXPECT_FALSE(before[2]->Enabled);
  // An old snapshot stays as it was; a deleted host leaves the list.
  EXPECT_EQ(first[0]->DisplayName, "");
  f.Manager->DeleteHost(a->ID);
  EXPECT_EQ(f.Manager->GetSharedSnapshots().size(), 2u);
  EXPECT_NE(f.Manager->Generation(), generation);
}

// Hosts are found by ID through an index kept in step with the list.
TEST(HostManager, FindHostFollowsTheList) {
  TManagerFixture f;
  std::vector<int32_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(f.Manager->AddHost("h" + std::to_string(i) + ".example", 443, "")->ID);
  auto found = [&] {
    THostListLock lock(*f.Manager);
    std::vector<std::string> out;
    for (int32_t id : ids) {
      THost* h = f.Manager->FindHost(id);
      out.push_back(h ? (h->ID == id ? h->Address : "wrong host") : "-");
    }
    return out;
  };
  EXPECT_EQ(found(), (std::vector<std::string>{"h0.example", "h1.example", "h2.example", "h3.example", "h4.example"}));
  f.Manager->DeleteHost(ids[1]);
  f.Manager->ReorderHosts({ids[4], ids[0], ids[4]});
  EXPECT_EQ(f.Order(), (std::vector<int32_t>{ids[4], ids[0], ids[2], ids[3]}));
  EXPECT_EQ(found(), (std::vector<std::string>{"h0.example", "-", "h2.example", "h3.example", "h4.example"}));
  f.Exec("DELETE FROM HOST WHERE ID = " + std::to_string(ids[2]));
  f.Manager->LoadHosts();
  EXPECT_EQ(found(), (std::vector<std::string>{"h0.example", "-", "-", "h3.example", "h4.example"}));
  // A failed insert leaves nothing to find.
  f.Exec("CREATE TRIGGER NO_HOST BEFORE INSERT ON HOST BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_THROW(f.Manager->AddHost("h5.example", 443, ""), ESQLiteException);
  THostListLock lock(*f.Manager);
  EXPECT_EQ(f.Manager->FindHost(0), nullptr);
  EXPECT_EQ(f.Manager->Count(), 3);
}

TEST(HostManager, SettingsAreClampedToSaneRanges) {
  TManagerFixture f;
  struct Case {
    const char* timeout;
    int32_t timeoutMs;
    const char* interval;
    int32_t intervalMs;
  } cases[] = {
      {nullptr, 30000, nullptr, 86400000}, {"0", 5000, "0", 60000},         {"-1", 5000, "-86400000", 60000},
      {"4999", 5000, "59999", 60000},      {"120001", 120000, "60000", 60000}, {"2147483647", 120000, "21600000", 21600000},
      {"junk", 30000, "junk", 86400000},
  };
  for (const auto& c : cases) {
    f.Settings->SetString(SettingTimeout, c.timeout ? c.timeout : "");
    f.Settings->SetString(SettingCheckInterval, c.interval ? c.interval : "");
    EXPECT_EQ(f.Manager->CheckTimeout(), c.timeoutMs) << (c.timeout ? c.timeout : "absent");
    EXPECT_EQ(f.Manager->CheckInterval(), c.intervalMs) << (c.interval ? c.interval : "absent");
  }
}

// ---------------------------------------------------------------------------
// Results and history

TEST(CheckHistory, DeDuplicationAndGrades) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const TCheckTarget target = f.Target(h);

  ASSERT_TRUE(f.Apply(target, GoodResult(100)));
  f.Clock.Set(T0 + Minute);
  ASSERT_TRUE(f.Apply(target, GoodResult(100)));
  {
    THostListLock lock(*f.Manager);
    EXPECT_EQ(h->Grade, 'B');
    EXPECT_EQ(h->Status, csOK);
    EXPECT_EQ(h->LastChecked, T0 + Minute);
    EXPECT_EQ(h->Chain.size(), 1u);
    EXPECT_EQ(h->Certificate.CipherSuite, "ECDHE_RSA_AES_128_GCM_SHA256");
  }
  TCheckHistoryList history = f.Manager->GetHistory(h->ID);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].CheckCount, 2);
  EXPECT_EQ(history[0].FirstSeen, T0);
  EXPECT_EQ(history[0].LastSeen, T0 + Minute);
  EXPECT_EQ(history[0].Grade, 'B');
  EXPECT_EQ(history[0].Fingerprint, "aa:bb");
  EXPECT_EQ(history[0].TLSVersion, "TLS 1.2");
  EXPECT_EQ(history[0].KeySize, 2048);

  // The same certificate, 20 days before its end: grade C, a new row.
  f.Clock.Set(T0 + 80);
  ASSERT_TRUE(f.Apply(target, GoodResult(100)));
  {
    THostListLock lock(*f.Manager);
    EXPECT_EQ(h->Grade, 'C');
  }
  // Unreachable: the old certificate, no grade, the message; then extended.
  f.Clock.Set(T0 + 81);
  ASSERT_TRUE(f.Apply(target, FailedResult(csUnreachable, "Connection refused")));
  f.Clock.Set(T0 + 82);
  ASSERT_TRUE(f.Apply(target, FailedResult(csUnreachable, "Connection refused")));
  {
    THostListLock lock(*f.Manager);
    EXPECT_EQ(h->Grade, NoGrade);
    EXPECT_EQ(h->Status, csUnreachable);
    EXPECT_EQ(h->ErrorMessage, "Connection refused");
    EXPECT_EQ(h->Certificate.Fingerprint, "aa:bb") << "the last certificate stays";
    EXPECT_EQ(h->Chain.size(), 1u);
  }
  // Back: a new row again.
  f.Clock.Set(T0 + 83);
  ASSERT_TRUE(f.Apply(target, GoodResult(100)));

  history = f.Manager->GetHistory(h->ID);
  ASSERT_EQ(history.size(), 4u);
  EXPECT_EQ(history[0].FirstSeen, T0 + 83);
  EXPECT_EQ(history[0].Grade, 'C');
  EXPECT_EQ(history[1].Status, csUnreachable);
  EXPECT_EQ(history[1].Grade, NoGrade);
  EXPECT_EQ(history[1].CheckCount, 2);
  EXPECT_EQ(history[1].Fingerprint, "aa:bb");
  EXPECT_EQ(history[1].SubjectCN, "host.example.test");
  EXPECT_EQ(history[1].ErrorMessage, "Connection refused");
  EXPECT_EQ(history[2].Grade, 'C');
  EXPECT_EQ(history[3].Grade, 'B');
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE ERROR_MESSAGE IS NULL"), 3);
}

TEST(CheckHistory, ResultsForAHostThatChangedAreDropped) {
  TManagerFixture f;
  THost* deleted = f.Manager->AddHost("gone.example.test", 443, "");
  THost* edited = f.Manager->AddHost("edited.example.test", 443, "");
  THost* moved = f.Manager->AddHost("moved.example.test", 443, "");
  const TCheckTarget deletedTarget = f.Target(deleted);
  const TCheckTarget editedTarget = f.Target(edited);
  const TCheckTarget movedTarget = f.Target(moved);

  // Deleted during the check, and its identifier handed to a new host at once.
  f.Manager->DeleteHost(movedTarget.HostID);
  THost* newcomer = f.Manager->AddHost("newcomer.example.test", 443, "");
  ASSERT_EQ(newcomer->ID, movedTarget.HostID) << "SQLite reuses the largest identifier";
  f.Manager->DeleteHost(deletedTarget.HostID);
  {
    THostListLock lock(*f.Manager);
    edited->Port = 8443;
  }
  f.Manager->UpdateHost(edited);

  EXPECT_FALSE(f.Apply(deletedTarget, GoodResult(100)));
  EXPECT_FALSE(f.Apply(editedTarget, GoodResult(100)));
  EXPECT_FALSE(f.Apply(movedTarget, GoodResult(100)));
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 0);
  THostListLock lock(*f.Manager);
  EXPECT_EQ(newcomer->Status, csPending);
  EXPECT_EQ(edited->Status, csPending);
  EXPECT_EQ(edited->LastChecked, 0);
}

// A result stored in its host waits in the pending batch for its history row. A host
// deleted meanwhile takes its pending row with it, also when the same server is added
// again at once and gets the deleted host's identifier (the largest plus one); a host
// whose address and port are edited meanwhile keeps its row, as it would had the row
// been written at once.
TEST(CheckHistory, PendingRowsOfAHostDeletedOrEditedMeanwhile) {
  TManagerFixture f;
  THost* edited = f.Manager->AddHost("edited.example.test", 443, "");
  THost* deleted = f.Manager->AddHost("deleted.example.test", 443, "");
  const int32_t editedID = edited->ID;
  const int32_t deletedID = deleted->ID;
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(edited), GoodResult(100)));
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(deleted), GoodResult(100, "cc:dd")));
  EXPECT_EQ(f.Manager->PendingHistory().Size(), 2u);

  {
    THostListLock lock(*f.Manager);
    edited->Address = "renamed.example.test";
    edited->Port = 8443;
  }
  f.Manager->UpdateHost(edited);
  f.Manager->DeleteHost(deletedID);
  THost* again = f.Manager->AddHost("deleted.example.test", 443, "");
  ASSERT_EQ(again->ID, deletedID) << "the identifier is handed on";
  f.Manager->WritePendingHistory();

  const TCheckHistoryList kept = f.Manager->GetHistory(editedID);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].Fingerprint, "aa:bb");
  EXPECT_EQ(kept[0].Status, csOK);
  EXPECT_TRUE(f.Manager->GetHistory(deletedID).empty()) << "the new host inherited the deleted one's row";
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 1);
  THostListLock lock(*f.Manager);
  EXPECT_EQ(again->Status, csPending);
  EXPECT_EQ(edited->Status, csOK);
}

// A delete the database refuses leaves the host in the list, and with it its pending row.
TEST(CheckHistory, AFailedDeleteKeepsTheHostsPendingRow) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const int32_t id = h->ID;
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(h), GoodResult(100)));
  f.Exec("CREATE TRIGGER NO_DELETE BEFORE DELETE ON HOST BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_ANY_THROW(f.Manager->DeleteHost(id));
  f.Exec("DROP TRIGGER NO_DELETE");
  {
    THostListLock lock(*f.Manager);
    ASSERT_EQ(f.Manager->FindHost(id), h);
  }
  f.Manager->WritePendingHistory();
  const TCheckHistoryList history = f.Manager->GetHistory(id);
  ASSERT_EQ(history.size(), 1u) << "the host stayed but its stored result's row went";
  EXPECT_EQ(history[0].Fingerprint, "aa:bb");
}

// What copies or reports the database first writes the pending rows: a configuration
// export (a backup of the file, made under the database lock) holds them, and so does
// the database once a report took its list of hosts.
TEST(CheckHistory, ACopyOrAReportWritesThePendingRowsFirst) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(h), GoodResult(100)));
  {
    TSQLiteLock lock(f.Db);
    f.Db.BackupTo(f.Dir.File("copy.db"), true);
  }
  {
    TLorimandDB copy(f.Dir.File("copy.db"));
    copy.Open();
    TSQLiteLock lock(copy);
    TSQLiteStatementGuard guard(copy);
    copy.Prepare("SELECT COUNT(*) FROM CHECK_HISTORY WHERE HOST_ID = " + std::to_string(h->ID));
    ASSERT_TRUE(copy.Step());
    EXPECT_EQ(copy.GetInt(0), 1) << "the copy lacks the pending row";
  }
  f.Clock.Set(T0 + 80);
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(h), GoodResult(100)));  // grade C: a new row
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 1);
  const THostSnapshotList report = f.Manager->GetSnapshots();
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 2);
  EXPECT_TRUE(f.Manager->PendingHistory().Empty());
}

// A report taken on the windows' thread while another program holds the file's write
// lock: the pending row is not written then (a report needs no history), it stays pending
// rather than failing, and the report shows the host's real result. The next write
// with the file free stores it.
TEST(CheckHistory, AReportWithTheFileBusyLeavesThePendingRowsForLater) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(h), FailedResult(csUnreachable, "Connection refused")));
  f.Db.SetInteractiveThread(std::this_thread::get_id());
  {
    test::TLockHeldElsewhere other(f.Dir.File("Lorimand.db"), "BEGIN IMMEDIATE");
    const THostSnapshotList report = f.Manager->GetSnapshots();
    ASSERT_EQ(report.size(), 1u);
    EXPECT_EQ(report[0]->Status, csUnreachable) << report[0]->ErrorMessage;
    EXPECT_EQ(report[0]->ErrorMessage, "Connection refused");
    EXPECT_EQ(f.Manager->PendingHistory().Size(), 1u);
  }
  EXPECT_EQ(f.Db.BusyTimeout(), 10000);
  f.Manager->WritePendingHistory();
  const TCheckHistoryList history = f.Manager->GetHistory(h->ID);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Status, csUnreachable);
  EXPECT_EQ(history[0].ErrorMessage, "Connection refused");
}

// "Restart now" ends the process right after starting the new one: the rows still
// pending are in the file by the time the new process is started.
TEST(CheckHistory, ARestartWritesThePendingRowsFirst) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const int32_t id = h->ID;
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(h), GoodResult(100)));
  int64_t rowsAtRestart = -1;
  test::TFakeOSUtil os;
  os.OnRestart = [&] {
    rowsAtRestart = f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE HOST_ID = " + std::to_string(id));
  };
  EXPECT_THROW(f.Manager->RestartApplication(os), test::ERestarted);
  EXPECT_EQ(rowsAtRestart, 1) << "the stored result's row was not written before the restart";
}

// A restart that comes while the writer is in the middle of a batch (here waiting for
// another program's write lock) waits until that batch is in the file: the process ends
// at once after it, which would roll the batch back.
TEST(CheckHistory, ARestartDuringABatchWaitsForItsCommit) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const int32_t id = h->ID;
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(h), GoodResult(100)));
  test::TLockHeldElsewhere other(f.Dir.File("Lorimand.db"), "BEGIN IMMEDIATE");
  struct TBusy {
    test::TLockHeldElsewhere& Other;
    std::atomic<bool> Waiting{false};
    std::atomic<bool> Release{false};
  } busy{other};
  sqlite3_busy_handler(
      f.Db.Handle(),
      [](void* p, int) {
        auto* b = static_cast<TBusy*>(p);
        b->Waiting = true;
        if (b->Release) b->Other.Release();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 1;
      },
      &busy);
  std::thread writer([&] { f.Manager->WritePendingHistory(); });
  ASSERT_TRUE(WaitUntil([&] { return busy.Waiting.load(); }));

  // Counted from a connection of its own: this one is the writer's until it is done.
  test::TRawSQLite reader(f.Dir.File("Lorimand.db"));
  std::atomic<int64_t> rowsAtRestart{-1};
  test::TFakeOSUtil os;
  os.OnRestart = [&] {
    rowsAtRestart = std::stoll(reader.Text("SELECT COUNT(*) FROM CHECK_HISTORY WHERE HOST_ID = " + std::to_string(id)));
  };
  std::thread restart([&] { EXPECT_THROW(f.Manager->RestartApplication(os), test::ERestarted); });
  // A restart that waits for the batch is let through once the other program lets go.
  WaitUntil([&] { return rowsAtRestart.load() != -1; }, std::chrono::seconds(1));
  busy.Release = true;
  restart.join();
  writer.join();
  sqlite3_busy_timeout(f.Db.Handle(), f.Db.BusyTimeout());
  EXPECT_EQ(rowsAtRestart.load(), 1) << "the restart came before the batch was in the file";
}

// An import stops the checks and then loads the hosts of the new file, which drops what is
// still pending: the stop writes it first, also when no check thread runs.
TEST(CheckHistory, AStopWithoutACheckThreadWritesThePendingRowsBeforeAReload) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const int32_t id = h->ID;
  ASSERT_TRUE(f.Manager->ApplyCheckResult(f.Target(h), GoodResult(100)));
  ASSERT_FALSE(f.Manager->Running());
  f.Manager->StopChecking();
  f.Manager->LoadHosts();
  const TCheckHistoryList history = f.Manager->GetHistory(id);
  ASSERT_EQ(history.size(), 1u) << "the reload dropped a stored result's row";
  EXPECT_EQ(history[0].Fingerprint, "aa:bb");
  EXPECT_TRUE(f.Manager->PendingHistory().Empty());
}

TEST(CheckHistory, NewestRowByIdentifier) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const std::string id = std::to_string(h->ID);
  // The later row has the earlier time: daylight saving ended between the two checks.
  f.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, GRADE, FINGERPRINT) VALUES (" + id +
         ", '2026-10-25 02:50:00', '2026-10-25 02:50:00', 0, 'B', 'old')");
  f.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, GRADE, FINGERPRINT) VALUES (" + id +
         ", '2026-10-25 02:10:00', '2026-10-25 02:10:00', 0, 'B', 'new')");
  TCertificateInfo cert;
  cert.Fingerprint = "new";
  f.Manager->SaveCheckHistory(h->ID, T0, csOK, 'B', cert, "");
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 2) << "the newest row was extended";
  EXPECT_EQ(f.Scalar("SELECT CHECK_COUNT FROM CHECK_HISTORY WHERE FINGERPRINT = 'new'"), 2);

  // Equal times: the larger identifier is the newer row.
  f.Exec("DELETE FROM CHECK_HISTORY");
  f.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, GRADE, FINGERPRINT) VALUES (" + id +
         ", '2026-03-19 06:00:00', '2026-03-19 06:00:00', 0, 'B', 'first')");
  f.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, GRADE, FINGERPRINT) VALUES (" + id +
         ", '2026-03-19 06:00:00', '2026-03-19 06:00:00', 0, 'B', 'second')");
  cert.Fingerprint = "second";
  f.Manager->SaveCheckHistory(h->ID, T0, csOK, 'B', cert, "");
  EXPECT_EQ(f.Scalar("SELECT CHECK_COUNT FROM CHECK_HISTORY WHERE FINGERPRINT = 'second'"), 2);
  TCheckHistoryList history = f.Manager->GetHistory(h->ID);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].Fingerprint, "second");
}

// The newest row of a host found by one write is read again by its identifier at
// the next, unless something else may have changed the history in between: each
// case leaves a row other than the one the last write extended as the host's
// newest, and the next write with that row's fingerprint must extend it.
TEST(CheckHistory, NewestRowFoundAgainAfterOtherChanges) {
  struct TCase {
    const char* Name;
    // Returns the fingerprint of the host's newest row afterwards.
    std::function<std::string(TManagerFixture& f, const std::string& hostID)> Change;
  };
  const auto insertRow = [](const std::string& hostID, const char* fingerprint, const char* lastSeen) {
    return "INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, GRADE, FINGERPRINT) VALUES (" +
           hostID + ", '2026-03-19 05:00:00', '" + lastSeen + "', 0, 'B', '" + fingerprint + "')";
  };
  const std::vector<TCase> cases = {
      {"nothing", [](TManagerFixture&, const std::string&) { return std::string("B"); }},
      {"a statement of the same connection",
       [&](TManagerFixture& f, const std::string& id) {
         f.Exec(insertRow(id, "C", "2026-03-19 05:00:00"));
         return std::string("C");
       }},
      {"another connection",
       [&](TManagerFixture& f, const std::string& id) {
         test::TRawSQLite other(f.Dir.File("Lorimand.db"));
         other.Exec(insertRow(id, "C", "2026-03-19 05:00:00"));
         return std::string("C");
       }},
      {"an import",
       [&](TManagerFixture& f, const std::string& id) {
         const std::string copy = f.Dir.File("copy.db");
         {
           TSQLiteLock lock(f.Db);
           f.Db.BackupTo(copy, false);
         }
         {
           test::TRawSQLite file(copy);
           file.Exec(insertRow(id, "C", "2026-03-19 05:00:00"));
         }
         TSQLiteLock lock(f.Db);
         f.Db.RestoreFrom(copy);
         return std::string("C");
       }},
      {"a purge that deleted the row",
       [&](TManagerFixture& f, const std::string&) {
         // B was last seen at T0; A, the older row, long after it.
         f.Clock.Set(T0 + 100);
         f.Manager->PurgeHistory();
         return std::string("A");
       }},
      {"a rolled-back transaction",
       [&](TManagerFixture& f, const std::string& id) {
         TSQLiteLock lock(f.Db);
         f.Db.BeginTransaction();
         TCertificateInfo cert;
         cert.Fingerprint = "C";
         f.Manager->SaveCheckHistory(std::stoi(id), T0, csOK, 'B', cert, "");
         f.Db.Rollback();
         return std::string("B");
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TManagerFixture f;
    f.Settings->SetInteger(SettingDataRetentionDays, 90);
    THost* h = f.Manager->AddHost("host.example.test", 443, "");
    const std::string id = std::to_string(h->ID);
    f.Exec(insertRow(id, "A", "2026-12-31 00:00:00"));
    f.Exec(insertRow(id, "B", "2026-03-19 05:00:00"));
    TCertificateInfo cert;
    cert.Fingerprint = "B";
    f.Manager->SaveCheckHistory(h->ID, T0, csOK, 'B', cert, "");
    ASSERT_EQ(f.Scalar("SELECT CHECK_COUNT FROM CHECK_HISTORY WHERE FINGERPRINT = 'B'"), 2);

    cert.Fingerprint = c.Change(f, id);
    const int64_t rows = f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY");
    const int64_t count =
        f.Scalar("SELECT CHECK_COUNT FROM CHECK_HISTORY WHERE FINGERPRINT = '" + cert.Fingerprint + "'");
    f.Manager->SaveCheckHistory(h->ID, T0 + 100, csOK, 'B', cert, "");
    EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), rows) << "the newest row was extended";
    EXPECT_EQ(f.Scalar("SELECT CHECK_COUNT FROM CHECK_HISTORY WHERE FINGERPRINT = '" + cert.Fingerprint + "'"),
              count + 1);
  }
}

TEST(CheckHistory, NullColumnsReadBack) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  f.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, GRADE) VALUES (" +
         std::to_string(h->ID) + ", '2026-03-19 06:00:00', 'garbage', 42, NULL)");
  TCheckHistoryList history = f.Manager->GetHistory(h->ID);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Grade, NoGrade);
  EXPECT_EQ(history[0].NotAfter, 0);
  EXPECT_EQ(history[0].NotBefore, 0);
  EXPECT_EQ(history[0].LastSeen, 0);
  EXPECT_EQ(history[0].FirstSeen, T0);
  EXPECT_EQ(CertStatusKey(history[0].Status), "Unknown");
}

TEST(CheckHistory, Purge) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const TCheckTarget target = f.Target(h);
  f.Clock.Set(T0 - 8);
  f.Apply(target, GoodResult(500, "eight-days"));
  f.Clock.Set(T0 - 6);
  f.Apply(target, GoodResult(500, "six-days"));
  // A long-lived row that is still being extended stays.
  f.Clock.Set(T0 - 400);
  f.Manager->SaveCheckHistory(h->ID, T0 - 400, csOK, 'B', GoodResult(500, "old-but-seen").Certificate, "");
  f.Manager->SaveCheckHistory(h->ID, T0 - 1, csOK, 'B', GoodResult(500, "old-but-seen").Certificate, "");
  f.Clock.Set(T0);

  f.Settings->SetInteger(SettingDataRetentionDays, 0);
  f.Manager->PurgeHistory();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 3);
  f.Settings->SetInteger(SettingDataRetentionDays, 2147483647);  // reaches before year 1
  f.Manager->PurgeHistory();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 3);
  f.Settings->SetInteger(SettingDataRetentionDays, 7);
  f.Manager->PurgeHistory();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE FINGERPRINT = 'eight-days'"), 0);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 2);

  // Deleting the host takes its history along.
  f.Manager->DeleteHost(h->ID);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 0);
}

// The purge's statements read every row of the history (the survey, then the delete
// when there is something to delete). After a purge the oldest LAST_SEEN left is
// known: a later purge whose cut-off is not past it runs neither, as long as only the
// manager's own history writes changed the database
// (a write dated before it lowers it); any other change (here a row written on the
// connection directly, then a host deleted) makes the next purge run it again.
TEST(CheckHistory, APurgeWithNothingOlderThanItsCutoffRunsNoStatement) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  f.Manager->AddHost("other.example.test", 443, "");
  f.Settings->SetInteger(SettingDataRetentionDays, 7);
  std::atomic<int> purges{0};
  sqlite3_trace_v2(
      f.Db.Handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* counter, void*, void* sql) {
        if (std::string_view(static_cast<const char*>(sql)) == PurgeSurveySql)
          ++*static_cast<std::atomic<int>*>(counter);
        return 0;
      },
      &purges);
  f.Clock.Set(T0 - 3);
  f.Apply(f.Target(h), GoodResult(500));
  f.Clock.Set(T0);
  f.Manager->PurgeHistory();
  EXPECT_EQ(purges.load(), 1);
  f.Clock.Set(T0 + 1);
  f.Apply(f.Target(h), FailedResult(csUnreachable, "Connection refused"));
  f.Manager->PurgeHistory();  // the oldest row was last seen 3 days before T0
  f.Clock.Set(T0 + 3);
  f.Manager->PurgeHistory();
  EXPECT_EQ(purges.load(), 1) << "a purge with nothing to delete read the history";
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 2);

  // Past the oldest row: purged.
  f.Clock.Set(T0 + 5);
  f.Manager->PurgeHistory();
  EXPECT_EQ(purges.load(), 2);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 1);
  // A write of the manager dated back (the clock set back) lowers the floor.
  f.Clock.Set(T0 - 10);
  f.Apply(f.Target(h), GoodResult(500, "cc:dd"));
  f.Clock.Set(T0 + 5);
  f.Manager->PurgeHistory();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE FINGERPRINT = 'cc:dd'"), 0);
  // A row written by other means: the next purge looks again.
  f.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS) VALUES (" + std::to_string(h->ID) +
         ", '2020-01-01 00:00:00', '2020-01-01 00:00:00', 0)");
  f.Manager->PurgeHistory();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE FIRST_SEEN = '2020-01-01 00:00:00'"), 0);
  sqlite3_trace_v2(f.Db.Handle(), 0, nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Lock order: the host-list lock before the database lock

// Ends the test program with a message when a scope is not left within the limit:
// a deadlock then fails the run instead of hanging it.
class TDeadlockWatchdog {
 public:
  explicit TDeadlockWatchdog(const char* what, std::chrono::seconds limit = std::chrono::seconds(180))
      : FThread([this, what, limit] {
          std::unique_lock<std::mutex> lock(FMutex);
          if (!FDone.wait_for(lock, limit, [this] { return FFinished; })) {
            std::fprintf(stderr, "deadlock: %s did not finish\n", what);
            std::abort();
          }
        }) {}
  ~TDeadlockWatchdog() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FFinished = true;
    }
    FDone.notify_one();
    FThread.join();
  }

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FFinished = false;
  std::thread FThread;
};

// Holds the database lock on a thread of its own, as a configuration export does
// around its backup, until told to let go (or a generous limit passes).
class TExportInProgress {
 public:
  TExportInProgress(TSQLiteDBEx& db, std::string copy)
      : FThread([this, &db, copy] {
          TSQLiteLock lock(db);
          db.BackupTo(copy, true);
          Holding = true;
          FRelease.get_future().wait_for(std::chrono::seconds(60));
          Holding = false;
        }) {
    WaitUntil([this] { return Holding.load(); });
  }
  ~TExportInProgress() { Finish(); }
  void Finish() {
    if (!FThread.joinable()) return;
    FRelease.set_value();
    FThread.join();
  }
  std::atomic<bool> Holding{false};

 private:
  std::promise<void> FRelease;
  std::thread FThread;
};

TEST(LockOrder, TheHostListIsRefusedToAThreadHoldingTheDatabaseLock) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("a.example.test", 443, "");
  {
    TSQLiteLock dbLock(f.Db);
    int32_t total = 0, ok = 0, expiring = 0, errors = 0;
    EXPECT_THROW(f.Manager->GetSnapshots(), ELockOrderError);
    EXPECT_THROW(f.Manager->GetStatusCounts(total, ok, expiring, errors), ELockOrderError);
    EXPECT_THROW(f.Manager->AddHost("b.example.test", 443, ""), ELockOrderError);
    EXPECT_THROW(f.Manager->LoadHosts(), ELockOrderError);
    EXPECT_THROW(THostListLock lock(*f.Manager), ELockOrderError);
    EXPECT_FALSE(f.Manager->HeldByCurrentThread());
    EXPECT_EQ(f.Db.LockCount(), 1) << "a refused request leaves the database lock as it was";
  }
  {
    // The permitted order, and the host-list lock taken again inside it.
    THostListLock lock(*f.Manager);
    TSQLiteLock dbLock(f.Db);
    EXPECT_EQ(f.Manager->GetSnapshots().size(), 1u);
    h->DisplayName = "Alpha";
    f.Manager->UpdateHost(h);
  }
  EXPECT_FALSE(f.Manager->HeldByCurrentThread());
  EXPECT_EQ(f.Manager->AddHost("b.example.test", 443, "")->SortOrder, 1);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM HOST WHERE DISPLAY_NAME = 'Alpha'"), 1);
}

// A check that finishes while an export holds the database lock stores its result
// in the host at once and leaves the host list free for the windows; its history
// row follows when the export lets go.
TEST(LockOrder, ACheckFinishingDuringAnExportLeavesTheHostListFree) {
  TDeadlockWatchdog watchdog("a check finishing during an export");
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const TCheckTarget target = f.Target(h);
  {
    TExportInProgress exporting(f.Db, f.Dir.File("export1.db"));
    std::thread check([&] { f.Apply(target, GoodResult(100)); });
    bool seenWhileExporting = false;
    EXPECT_TRUE(WaitUntil([&] {
      const bool holding = exporting.Holding;
      THostSnapshotList snaps = f.Manager->GetSnapshots();
      seenWhileExporting = snaps[0]->Status == csOK && holding;
      return snaps[0]->Status == csOK;
    }));
    EXPECT_TRUE(seenWhileExporting) << "the snapshot waited for the export";
    int32_t total = 0, ok = 0, expiring = 0, errors = 0;
    f.Manager->GetStatusCounts(total, ok, expiring, errors);
    EXPECT_EQ(ok, 1);
    exporting.Finish();
    check.join();
  }
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 1);

  // The host is deleted, and its identifier handed to a host of another server,
  // between the stored result and its history row: whichever thread gets the
  // database first, no row is left for either host and nothing raises.
  {
    TExportInProgress exporting(f.Db, f.Dir.File("export2.db"));
    std::promise<std::string> checkFailure;
    std::thread check([&] {
      try {
        f.Apply(target, FailedResult(csUnreachable, "Connection refused"));
        checkFailure.set_value("");
      } catch (const std::exception& e) {
        checkFailure.set_value(e.what());
      }
    });
    EXPECT_TRUE(WaitUntil([&] { return f.Manager->GetSnapshots()[0]->Status == csUnreachable; }));
    std::thread edit([&] {
      f.Manager->DeleteHost(target.HostID);
      f.Manager->AddHost("other.example.test", 443, "");
    });
    // The editor now waits for the database with the host-list lock held; the
    // check holds neither.
    exporting.Finish();
    check.join();
    edit.join();
    EXPECT_EQ(checkFailure.get_future().get(), "");
  }
  ASSERT_EQ(f.Manager->GetSnapshots().size(), 1u);
  EXPECT_EQ(f.Manager->GetSnapshots()[0]->ID, target.HostID) << "the identifier was handed on";
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 0);
}

// Checks finishing, exports, host edits and the windows' reads all at once, many
// times over (the ThreadSanitizer run of the core's tests watches this one). An
// export that asks for the host list inside its lock scope is refused every time.
TEST(LockOrder, ChecksExportsEditsAndReadsRunTogether) {
  TDeadlockWatchdog watchdog("checks, exports, edits and reads together");
  TManagerFixture f;
  f.Exec("PRAGMA synchronous = OFF");  // many small writes; the file's durability is not the point here
  std::vector<TCheckTarget> targets;
  for (int i = 0; i < 4; ++i)
    targets.push_back(f.Target(f.Manager->AddHost("h" + std::to_string(i) + ".example.test", 443, "")));
  constexpr int kChecks = 300;
  constexpr int kExports = 12;
  std::atomic<int> running{3};
  std::atomic<int> refusedInsideExport{0};
  std::atomic<int> failures{0};

  std::thread checks([&] {
    for (int i = 0; i < kChecks; ++i) {
      try {
        const TCheckTarget& t = targets[static_cast<size_t>(i) % targets.size()];
        // As a pass stores its results: each in its host, the rows in batches.
        if (i % 3 == 2)
          f.Manager->ApplyCheckResult(t, FailedResult(csUnreachable, "Connection refused"));
        else
          f.Manager->ApplyCheckResult(t, GoodResult(100, i % 2 ? "aa:bb" : "cc:dd"));
        if (i % 7 == 6 || f.Manager->PendingHistory().Due()) f.Manager->WritePendingHistory();
      } catch (...) {
        ++failures;
      }
    }
    f.Manager->WritePendingHistory();
    --running;
  });
  std::thread exports([&] {
    for (int i = 0; i < kExports; ++i) {
      try {
        TSQLiteLock lock(f.Db);
        f.Db.BackupTo(f.Dir.File("export" + std::to_string(i) + ".db"), true);
        try {
          f.Manager->GetSnapshots();
        } catch (const ELockOrderError&) {
          ++refusedInsideExport;
        }
      } catch (...) {
        ++failures;
      }
    }
    --running;
  });
  std::thread edits([&] {
    for (int i = 0; running > 1; ++i) {
      try {
        THostListLock lock(*f.Manager);
        THost* host = f.Manager->FindHost(targets[0].HostID);
        host->DisplayName = "Name " + std::to_string(i);
        f.Manager->UpdateHost(host);
      } catch (...) {
        ++failures;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    --running;
  });
  int reads = 0;
  while (running > 0) {
    int32_t total = 0, ok = 0, expiring = 0, errors = 0;
    THostSnapshotList snaps = f.Manager->GetSnapshots();
    f.Manager->GetStatusCounts(total, ok, expiring, errors);
    EXPECT_EQ(snaps.size(), 4u);
    EXPECT_EQ(total, 4);
    TCheckHistoryList history = f.Manager->GetHistory(targets[static_cast<size_t>(reads) % targets.size()].HostID);
    ++reads;
  }
  checks.join();
  exports.join();
  edits.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(refusedInsideExport, kExports);
  EXPECT_EQ(f.Scalar("SELECT SUM(CHECK_COUNT) FROM CHECK_HISTORY"), kChecks);
  // Each export is a whole database.
  TLorimandDB copy(f.Dir.File("export" + std::to_string(kExports - 1) + ".db"));
  copy.Open();
  TSQLiteLock lock(copy);
  TSQLiteStatementGuard guard(copy);
  copy.Prepare("SELECT COUNT(*) FROM HOST");
  ASSERT_TRUE(copy.Step());
  EXPECT_EQ(copy.GetInt(0), 4);
}

// ---------------------------------------------------------------------------
// Reads on the windows' timer path

// How long a call takes, in milliseconds; it tells the short wait of the windows'
// reads from the 10-second busy time-out of every other caller.
template <typename F>
int64_t ElapsedMs(F f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

TEST(TimerPathReads, ALockedFileFailsFastWithOneErrorAndKeepsTheData) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "Host");
  f.Manager->AddHost("second.example.test", 8443, "");
  ASSERT_TRUE(f.Apply(f.Target(h), GoodResult(100)));
  const int32_t id = h->ID;
  f.Settings->SetInteger(SettingTimeout, 12000);
  f.Settings->Save();
  f.Db.SetInteractiveThread(std::this_thread::get_id());
  ASSERT_EQ(f.Db.BusyTimeout(), 10000);

  // Another program holds the database file.
  test::TLockHeldElsewhere other(f.Dir.File("Lorimand.db"), "BEGIN EXCLUSIVE");
  struct Read {
    const char* name;
    std::function<void()> run;
  } reads[] = {
      {"GetHistory", [&] { f.Manager->GetHistory(id); }},
      {"LoadHosts", [&] { f.Manager->LoadHosts(); }},
      {"Settings Load", [&] { f.Settings->Load(); }},
  };
  for (const auto& r : reads) {
    std::string message;
    const int64_t ms = ElapsedMs([&] {
      try {
        r.run();
        ADD_FAILURE() << r.name << " read a locked file";
      } catch (const EDatabaseBusy& e) {
        message = e.what();
      }
    });
    EXPECT_LT(ms, 5000) << r.name << " waited for the long busy time-out";
    EXPECT_EQ(message.rfind("The database file is locked", 0), 0u) << r.name << ": " << message;
    EXPECT_EQ(f.Db.BusyTimeout(), 10000) << r.name << ": the time-out is put back";
    EXPECT_EQ(f.Db.LockCount(), 0) << r.name;
  }
  // What the windows show is still there: the hosts with their last results (the
  // snapshots come from memory and need no database) and the settings.
  THostSnapshotList snaps = f.Manager->GetSnapshots();
  ASSERT_EQ(snaps.size(), 2u);
  EXPECT_EQ(snaps[0]->Status, csOK);
  EXPECT_EQ(snaps[0]->GetCertificate().Fingerprint, "aa:bb");
  EXPECT_EQ(snaps[1]->Port, 8443);
  EXPECT_EQ(f.Settings->Timeout(), 12000);

  // Repeated on every tick, the failure is reported once; a success re-arms it.
  TRepeatedRead history;
  TCheckHistoryList shown;
  std::vector<std::string> reported;
  auto tick = [&] {
    return history.Run([&] { shown = f.Manager->GetHistory(id); },
                       [&](const std::string& m) { reported.push_back(m); });
  };
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(tick());
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_TRUE(history.Failing());
  EXPECT_EQ(history.LastError(), reported[0]);
  other.Release();
  EXPECT_TRUE(tick());
  EXPECT_FALSE(history.Failing());
  EXPECT_EQ(shown.size(), 1u);
  other.Hold();
  EXPECT_FALSE(tick());
  EXPECT_FALSE(tick());
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_EQ(shown.size(), 1u) << "the last good history stays";

  // Another thread (the check thread) keeps the long wait and gets the file once it
  // is let go.
  std::promise<size_t> rows;
  std::thread worker([&] {
    try {
      rows.set_value(f.Manager->GetHistory(id).size());
    } catch (...) {
      rows.set_exception(std::current_exception());
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  other.Release();
  worker.join();
  EXPECT_EQ(rows.get_future().get(), 1u);
}

TEST(TimerPathReads, TheLockHeldByAnotherThreadFailsFastToo) {
  TManagerFixture f;
  THost* h = f.Manager->AddHost("host.example.test", 443, "");
  const int32_t id = h->ID;
  f.Db.SetInteractiveThread(std::this_thread::get_id());
  {
    // A long write of the program (here an export) holds the database lock.
    TExportInProgress exporting(f.Db, f.Dir.File("export.db"));
    std::string message;
    const int64_t ms = ElapsedMs([&] {
      try {
        f.Manager->GetHistory(id);
        ADD_FAILURE() << "read while the lock was held";
      } catch (const EDatabaseBusy& e) {
        message = e.what();
      }
    });
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(message, "The database is busy with other work of the program; nothing was read");
    EXPECT_THROW(f.Manager->LoadHosts(), EDatabaseBusy);
    EXPECT_EQ(f.Manager->GetSnapshots().size(), 1u);
    // With no wait at all the read is a pure try.
    f.Db.SetInteractiveWait(0);
    EXPECT_THROW(f.Manager->GetHistory(id), EDatabaseBusy);
  }
  EXPECT_TRUE(f.Manager->GetHistory(id).empty());
  f.Manager->LoadHosts();
  // A thread that is not the interactive one waits as before.
  f.Db.SetInteractiveThread(std::thread::id());
  {
    TExportInProgress exporting(f.Db, f.Dir.File("export2.db"));
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      exporting.Finish();
    });
    EXPECT_NO_THROW(f.Manager->GetHistory(id));
    release.join();
  }
}

}  // namespace
}  // namespace lorimand

#include "Core/Core.CertWorker.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include "CheckTestSupport.h"
#include "Core/Core.HostListService.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "CoreTestSupport.h"
#include "RawSQLite.h"
#include "Crypto/ScStorage.h"

namespace lorimand {
namespace {

using test::LoadFixtureCert;
using test::TFakeHandshake;
using test::TTempFolder;

// Polls until the condition holds; false after the limit (a hang shows as a failure).
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct TWorkerFixture {
  TWorkerFixture() : Db(Dir.File("Lorimand.db")) {
    Db.Open();
    Settings = std::make_unique<TSettingsManager>(Db, nullptr);
    Settings->Load();
    Manager = std::make_unique<THostManager>(Db, *Settings);
    Script = std::make_shared<TFakeHandshake>();
    Script->Chain = {LoadFixtureCert("leaf")};
    Script->Protocol = spTls13;
    Script->Cipher = caAES_128_GCM_SHA256;
  }
  ~TWorkerFixture() { Manager->StopChecking(); }

  // Runs one pass on a check thread of its own and answers how many transactions
  // it committed.
  int CommitsOfAPass() {
    std::atomic<int> commits{0};
    sqlite3_commit_hook(
        Db.Handle(),
        [](void* counter) {
          ++*static_cast<std::atomic<int>*>(counter);
          return 0;
        },
        &commits);
    TCertCheckThread thread(*Manager, Config());
    thread.CheckAll();
    sqlite3_commit_hook(Db.Handle(), nullptr, nullptr);
    return commits.load();
  }
  // The stand-in connection, counted; the trust store is left out.
  TCertCheckThreadConfig Config() {
    TCertCheckThreadConfig config;
    auto script = Script;
    auto* counter = &Connections;
    config.ConnectionFactory = [script, counter] {
      ++*counter;
      return std::make_unique<test::TFakeConnection>(script);
    };
    auto* stores = &TrustStores;
    config.TrustStoreFactory = [stores]() -> std::unique_ptr<TScStorage> {
      ++*stores;
      return nullptr;
    };
    return config;
  }
  int64_t Scalar(const std::string& sql) {
    TSQLiteLock lock(Db);
    TSQLiteStatementGuard guard(Db);
    Db.Prepare(sql);
    return Db.Step() ? Db.GetInt64(0) : -1;
  }
  THost Host(int32_t id) {
    THostListLock lock(*Manager);
    THost* h = Manager->FindHost(id);
    return h ? *h : THost();
  }

  TTempFolder Dir;
  TLorimandDB Db;
  std::unique_ptr<TSettingsManager> Settings;
  std::unique_ptr<THostManager> Manager;
  std::shared_ptr<TFakeHandshake> Script;
  std::atomic<int> Connections{0};
  std::atomic<int> TrustStores{0};
};

#ifndef _WIN32
// A stack the system cannot map (fifteen sixteenths of the address space, in 32 bits
// as in 64) raises the error and starts nothing; the same object then starts a thread
// with a stack it can have.
TEST(SizedThread, AStackTheSystemCannotMapRaisesAndStartsNothing) {
  TSizedThread thread;
  std::atomic<int> runs{0};
  const size_t unmappable = std::numeric_limits<size_t>::max() / 16 * 15;
  EXPECT_THROW(thread.Start(unmappable, [&] { ++runs; }), ELorimandError);
  EXPECT_FALSE(thread.Started());
  thread.Join();
  thread.Start(size_t{1} << 20, [&] { ++runs; });
  EXPECT_TRUE(thread.Started());
  thread.Join();
  EXPECT_EQ(runs.load(), 1);
}
#endif

TEST(AutoResetEvent, OneWaiterPerSet) {
  TAutoResetEvent event;
  EXPECT_FALSE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(5));
  event.Set();
  event.Set();
  EXPECT_TRUE(event.WaitFor(0));
  EXPECT_FALSE(event.WaitFor(0)) << "reset by the wait that took it";
  std::thread setter([&] { event.Set(); });
  EXPECT_TRUE(event.WaitFor(60000));
  setter.join();
}

TEST(CheckPass, ChecksEnabledHostsAndStoresResults) {
  TWorkerFixture f;
  THost* good = f.Manager->AddHost("leaf.example.test", 443, "");
  THost* off = f.Manager->AddHost("off.example.test", 443, "");
  THost* other = f.Manager->AddHost("other.example.test", 8443, "");
  off->Enabled = false;
  f.Manager->UpdateHost(off);

  TCertCheckThread thread(*f.Manager, f.Config());
  thread.CheckAll();
  EXPECT_FALSE(f.Manager->Checking());
  EXPECT_EQ(f.Connections, 2);
  EXPECT_EQ(f.Script->Seen.Port, 8443);
  EXPECT_EQ(f.Script->Seen.TimeoutSeconds, 30);

  THost g = f.Host(good->ID);
  EXPECT_EQ(g.Status, csOK);
  EXPECT_EQ(g.Grade, 'A');
  EXPECT_EQ(g.Certificate.TLSVersion, "TLS 1.3");
  EXPECT_EQ(g.Certificate.CipherSuite, "AES_128_GCM_SHA256");
  EXPECT_EQ(g.Certificate.Fingerprint, test::FixtureFingerprint("leaf"));
  EXPECT_EQ(f.Host(off->ID).Status, csPending);
  EXPECT_EQ(f.Host(other->ID).Status, csMismatch);
  EXPECT_EQ(f.Host(other->ID).Grade, 'F');
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 2);

  // The time-out setting is clamped: 0 becomes 5 seconds.
  f.Settings->SetInteger(SettingTimeout, 0);
  thread.CheckAll();
  EXPECT_EQ(f.Script->Seen.TimeoutSeconds, 5);
  EXPECT_EQ(f.Scalar("SELECT SUM(CHECK_COUNT) FROM CHECK_HISTORY"), 4);
}

// The file actions drive the manager through the service: hosts added through it
// are saved and checked, reloading reports the rows it leaves out, and the check
// thread follows start, wake and stop.
TEST(HostListService, DrivesTheManager) {
  TWorkerFixture f;
  f.Manager->SetCheckThreadConfig(f.Config());
  THostManagerListService service(*f.Manager);
  service.AddHost("leaf.example.test", 443, "Leaf");
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM HOST WHERE DISPLAY_NAME = 'Leaf'"), 1);
  ASSERT_EQ(f.Manager->GetSnapshots().size(), 1u);
  const int32_t id = f.Manager->GetSnapshots()[0]->ID;
  EXPECT_THROW(service.AddHost("leaf.example.test", 70000, ""), ELorimandError);

  service.StartChecking();
  EXPECT_TRUE(f.Manager->Running());
  EXPECT_TRUE(WaitUntil([&] { return f.Host(id).Status == csOK; }));
  const int before = f.Connections;
  service.CheckNow();
  EXPECT_TRUE(WaitUntil([&] { return f.Connections > before; }));
  service.StopChecking();
  EXPECT_FALSE(f.Manager->Running());

  {
    TSQLiteLock lock(f.Db);
    f.Db.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER) VALUES (50, 'odd.test', 99999, 1, 1)");
  }
  service.LoadHosts();
  EXPECT_EQ(service.SkippedRows(), (std::vector<std::string>{"HOST row with ID 50: port 99999 is outside 1 to 65535"}));
  ASSERT_EQ(f.Manager->GetSnapshots().size(), 1u);
  EXPECT_EQ(f.Manager->GetSnapshots()[0]->ID, id);
  {
    TSQLiteLock lock(f.Db);
    f.Db.Exec("DELETE FROM HOST WHERE ID = 50");
  }
  service.LoadHosts();
  EXPECT_TRUE(service.SkippedRows().empty());
}

TEST(CheckPass, NoEnabledHost) {
  TWorkerFixture f;
  TCertCheckThread thread(*f.Manager, f.Config());
  thread.CheckAll();
  EXPECT_FALSE(f.Manager->Checking());
  EXPECT_EQ(f.Connections, 0);
}

TEST(CheckPass, AHostDeletedDuringItsCheckGetsNothing) {
  TWorkerFixture f;
  THost* first = f.Manager->AddHost("leaf.example.test", 443, "");
  THost* second = f.Manager->AddHost("leaf.example.test", 8443, "");
  const int32_t firstID = first->ID, secondID = second->ID;
  THostManager* manager = f.Manager.get();
  f.Script->OnConnect = [manager, firstID, done = std::make_shared<bool>(false)] {
    if (*done) return;
    *done = true;
    manager->DeleteHost(firstID);
  };
  TCertCheckThread thread(*f.Manager, f.Config());
  thread.CheckAll();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE HOST_ID = " + std::to_string(firstID)), 0);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE HOST_ID = " + std::to_string(secondID)), 1);
  EXPECT_EQ(f.Host(secondID).Status, csOK);
}

// Deleted during its check and added again with the same address and port, the host gets
// the identifier back (the largest plus one); the new host is not the one that was
// checked and gets neither the result nor a history row.
TEST(CheckPass, AHostAddedAgainDuringTheCheckOfTheDeletedOneGetsNothing) {
  TWorkerFixture f;
  const int32_t id = f.Manager->AddHost("leaf.example.test", 443, "")->ID;
  THostManager* manager = f.Manager.get();
  std::atomic<int32_t> againID{0};
  f.Script->OnConnect = [manager, id, &againID] {
    manager->DeleteHost(id);
    againID = manager->AddHost("leaf.example.test", 443, "")->ID;
  };
  TCertCheckThread thread(*f.Manager, f.Config());
  thread.CheckAll();
  ASSERT_EQ(againID.load(), id);
  f.Manager->WritePendingHistory();
  EXPECT_EQ(f.Host(id).Status, csPending);
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 0);
}

TEST(CheckPass, AFailedStoreMarksTheHost) {
  TWorkerFixture f;
  THost* h = f.Manager->AddHost("leaf.example.test", 443, "");
  {
    TSQLiteLock lock(f.Db);
    f.Db.Exec("CREATE TRIGGER NO_HISTORY BEFORE INSERT ON CHECK_HISTORY BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  }
  TCertCheckThread thread(*f.Manager, f.Config());
  thread.CheckAll();
  THost stored = f.Host(h->ID);
  EXPECT_EQ(stored.Status, csTLSError);
  EXPECT_NE(stored.ErrorMessage.find("disk full"), std::string::npos) << stored.ErrorMessage;
  EXPECT_FALSE(f.Manager->Checking());
}

// A pass commits its history rows in batches of TCheckResultBatch::MaxRows (or
// sooner when a batch waits too long), not one transaction per host; a row that
// the database refuses leaves the others of its batch stored.
TEST(CheckPass, ResultsAreCommittedInBatches) {
  TWorkerFixture f;
  constexpr int Hosts = 350;
  {
    TSQLiteLock lock(f.Db);
    f.Db.Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + std::to_string(Hosts) +
              ") INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER, CREATED_AT) SELECT x, "
              "'leaf.example.test', 443, 1, x, '2026-01-01 00:00:00' FROM n");
  }
  f.Manager->LoadHosts();
  const int commits = f.CommitsOfAPass();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), Hosts);
  // Four batches by count; a slow machine may end a few early by their age.
  EXPECT_GE(commits, 4);
  EXPECT_LE(commits, 30) << "one commit per host";

  // The second pass extends every row; the database refuses host 7's.
  {
    TSQLiteLock lock(f.Db);
    f.Db.Exec("CREATE TRIGGER NO_HOST_7 BEFORE UPDATE ON CHECK_HISTORY WHEN NEW.HOST_ID = 7 BEGIN "
              "SELECT RAISE(ABORT, 'disk full'); END");
  }
  f.CommitsOfAPass();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY WHERE CHECK_COUNT = 2"), Hosts - 1);
  EXPECT_EQ(f.Host(7).Status, csTLSError);
  EXPECT_NE(f.Host(7).ErrorMessage.find("disk full"), std::string::npos);
  EXPECT_EQ(f.Host(8).Status, csOK);
  EXPECT_EQ(f.Host(Hosts).Status, csOK);
}

// Counts the lock attempts of a connection that found the file busy (each waits one
// busy time-out; the first call of the handler for an attempt has count 0), in place
// of the busy time-out: each attempt is retried OnBusy-decides times, a few
// milliseconds apart.
struct TBusyCount {
  std::atomic<int> Attempts{0};
  std::function<bool()> OnBusy;  // true: try again
  static int Handler(void* p, int count) {
    auto* self = static_cast<TBusyCount*>(p);
    if (count == 0) ++self->Attempts;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return self->OnBusy && self->OnBusy() ? 1 : (count < 5 ? 1 : 0);
  }
  void Install(TLorimandDB& db) { sqlite3_busy_handler(db.Handle(), &TBusyCount::Handler, this); }
};

// A batch takes the file's write lock when it begins, waiting with the busy time-out:
// another program writing when the pass ends delays the batch instead of failing it
// (which then took one commit per row). Here the other writer lets go while the batch
// waits; every row is written in one commit.
TEST(CheckPass, TheBatchWaitsForAnotherWriter) {
  TWorkerFixture f;
  for (int i = 0; i < 6; ++i) f.Manager->AddHost("leaf.example.test", 1000 + i, "");
  // Another program, or another copy of this one, writing.
  test::TLockHeldElsewhere other(f.Dir.File("Lorimand.db"), "BEGIN IMMEDIATE");
  TBusyCount busy;
  busy.OnBusy = [&other] {
    other.Release();
    return true;
  };
  busy.Install(f.Db);
  const int commits = f.CommitsOfAPass();
  EXPECT_GE(busy.Attempts.load(), 1) << "the batch never met the other writer";
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 6);
  EXPECT_EQ(commits, 1);
}

// A check blocks (a server that answers slowly) until released; the others answer at once.
struct TCheckGate {
  std::atomic<bool> Open{false};
  std::atomic<bool> Waiting{false};
  void Wait() {
    Waiting = true;
    WaitUntil([this] { return Open.load(); }, std::chrono::seconds(120));
    Waiting = false;
  }
};

// Adds `hosts` hosts whose last one's check waits at the gate, and sets the check
// thread up for them; answers their IDs.
std::vector<int32_t> AddHostsWithTheLastCheckAtTheGate(TWorkerFixture& f, int hosts, TCheckGate& gate) {
  std::vector<int32_t> ids;
  for (int i = 0; i < hosts; ++i) ids.push_back(f.Manager->AddHost("leaf.example.test", 1000 + i, "")->ID);
  auto* connections = &f.Connections;
  f.Script->OnConnect = [&gate, connections, hosts] {
    if (connections->load() == hosts) gate.Wait();
  };
  f.Manager->SetCheckThreadConfig(f.Config());
  return ids;
}

// The rows of a pass reach the history within the batch time, also while the next
// check is still running: with the last host's check hanging, the history of the hosts
// checked before it is there, as the windows already show their results.
TEST(CheckThread, RowsAreWrittenWithinTheBatchTimeWhileACheckRuns) {
  TWorkerFixture f;
  constexpr int Hosts = 3;
  TCheckGate gate;
  const std::vector<int32_t> ids = AddHostsWithTheLastCheckAtTheGate(f, Hosts, gate);
  f.Manager->StartChecking();
  ASSERT_TRUE(WaitUntil([&] { return gate.Waiting.load(); }));
  const bool written = WaitUntil(
      [&] { return f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY") == Hosts - 1; }, std::chrono::seconds(30));
  EXPECT_TRUE(written) << "the rows wait for the hanging check";
  EXPECT_TRUE(gate.Waiting.load());
  EXPECT_EQ(f.Manager->GetHistory(ids[0]).size(), 1u);
  EXPECT_EQ(f.Host(ids[Hosts - 1]).Status, csChecking);
  gate.Open = true;
  f.Manager->StopChecking();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), Hosts);
}

// Stopping while another program holds the file's write lock: the pending rows fail as
// one batch, each of their hosts marked with the error, after one wait for the lock, not
// one per row (which made a stop, and the window closing with it, wait minutes).
TEST(CheckThread, AStopWithTheFileBusyWaitsOnceForTheLock) {
  TWorkerFixture f;
  constexpr int Hosts = 30;
  TCheckGate gate;
  const std::vector<int32_t> ids = AddHostsWithTheLastCheckAtTheGate(f, Hosts, gate);
  // Another program, or another copy of this one, writing.
  test::TLockHeldElsewhere other(f.Dir.File("Lorimand.db"), "BEGIN IMMEDIATE");
  TBusyCount busy;
  busy.Install(f.Db);
  f.Manager->StartChecking();
  ASSERT_TRUE(WaitUntil([&] { return gate.Waiting.load(); }));
  // The rows before the hanging check are due meanwhile (and fail as one batch); then
  // the stop releases the check and writes what is left.
  WaitUntil([&] { return f.Host(ids[0]).Status == csTLSError; }, std::chrono::seconds(10));
  const int before = busy.Attempts.load();
  gate.Open = true;
  f.Manager->StopChecking();
  EXPECT_LE(busy.Attempts.load() - before, 1) << "the stop waited once per row";
  other.Release();
  EXPECT_EQ(f.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"), 0);
  for (int32_t id : ids) {
    const THost h = f.Host(id);
    EXPECT_EQ(h.Status, csTLSError) << id;
    EXPECT_NE(h.ErrorMessage.find("locked"), std::string::npos) << h.ErrorMessage;
  }
}

// Two writes fall within one stop with the file busy: the writer's batch, begun once the
// stop has started, and the end of the pass with the result of the check that was
// running. Only the first waits for the lock; the second fails at once with its message.
TEST(CheckThread, AStopWithTheFileBusyWaitsOnceForTwoBatches) {
  TWorkerFixture f;
  constexpr int Hosts = 3;
  TCheckGate gate;
  const std::vector<int32_t> ids = AddHostsWithTheLastCheckAtTheGate(f, Hosts, gate);
  test::TLockHeldElsewhere other(f.Dir.File("Lorimand.db"), "BEGIN IMMEDIATE");
  TBusyCount busy;
  // The writer's batch waits for the lock until the stop has begun.
  THostManager* manager = f.Manager.get();
  busy.OnBusy = [manager] { return manager->Running(); };
  busy.Install(f.Db);
  f.Manager->StartChecking();
  ASSERT_TRUE(WaitUntil([&] { return gate.Waiting.load() && busy.Attempts.load() == 1; }));
  std::thread stop([&] { f.Manager->StopChecking(); });
  // The writer's batch failed during the stop; then the hanging check ends.
  const bool failed = WaitUntil([&] { return f.Host(ids[0]).Status == csTLSError; });
  gate.Open = true;
  stop.join();
  ASSERT_TRUE(failed);
  EXPECT_EQ(busy.Attempts.load(), 1) << "the stop waited for the lock once per batch";
  for (int32_t id : ids) {
    const THost h = f.Host(id);
    EXPECT_EQ(h.Status, csTLSError) << id;
    EXPECT_NE(h.ErrorMessage.find("locked"), std::string::npos) << h.ErrorMessage;
  }
}

// The check thread runs on a stack of 4 MiB, the size it is made with on every system.
TEST(CheckThread, RunsOnAStackOf4MiB) {
  TWorkerFixture f;
  f.Manager->AddHost("leaf.example.test", 443, "");
  std::atomic<size_t> stack{0};
  f.Script->OnConnect = [&stack] {
#ifdef _WIN32
    // The reservation that holds this frame, region by region from its base.
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(&info, &info, sizeof info);
    const auto* base = static_cast<const char*>(info.AllocationBase);
    size_t size = 0;
    MEMORY_BASIC_INFORMATION region{};
    while (VirtualQuery(base + size, &region, sizeof region) == sizeof region &&
           region.AllocationBase == info.AllocationBase)
      size += region.RegionSize;
    stack = size;
#else
    pthread_attr_t attr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    stack = size;
#endif
  };
  f.Manager->SetCheckThreadConfig(f.Config());
  f.Manager->StartChecking();
  ASSERT_TRUE(WaitUntil([&] { return stack.load() != 0; }));
  f.Manager->StopChecking();
  EXPECT_EQ(stack.load(), size_t{4} * 1024 * 1024);
}

TEST(CheckPass, TerminateStopsBeforeTheNextHost) {
  TWorkerFixture f;
  f.Manager->AddHost("leaf.example.test", 443, "");
  THost* second = f.Manager->AddHost("leaf.example.test", 8443, "");
  TCertCheckThread thread(*f.Manager, f.Config());
  TCertCheckThread* t = &thread;
  f.Script->OnConnect = [t] { t->TerminateAndWake(); };
  thread.CheckAll();
  EXPECT_EQ(f.Connections, 1);
  EXPECT_EQ(f.Host(second->ID).Status, csChecking);
  EXPECT_FALSE(f.Manager->Checking());
}

TEST(CheckThread, WaitsInSlicesOfTheInterval) {
  TWorkerFixture f;
  f.Settings->SetInteger(SettingCheckInterval, 62000);
  std::mutex mutex;
  std::vector<int32_t> slices;
  TCertCheckThreadConfig config = f.Config();
  config.Wait = [&](TAutoResetEvent&, int32_t ms) {
    std::lock_guard<std::mutex> lock(mutex);
    if (slices.size() < 40) slices.push_back(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  f.Manager->SetCheckThreadConfig(config);
  f.Manager->StartChecking();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return slices.size() >= 27;
  }));
  f.Manager->StopChecking();
  std::vector<int32_t> expected(12, 5000);
  expected.push_back(2000);
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(slices.size(), 26u);
  EXPECT_EQ(std::vector<int32_t>(slices.begin(), slices.begin() + 13), expected);
  EXPECT_EQ(std::vector<int32_t>(slices.begin() + 13, slices.begin() + 26), expected) << "a new pass after each wait";
}

// An interval of 0 in the table is read as one minute, not a tight loop.
TEST(CheckThread, ShortSlicesAndZeroInterval) {
  TWorkerFixture f;
  f.Settings->SetInteger(SettingCheckInterval, 0);
  std::mutex mutex;
  std::vector<int32_t> slices;
  TCertCheckThreadConfig config = f.Config();
  config.SliceMilliseconds = 7000;
  config.Wait = [&](TAutoResetEvent&, int32_t ms) {
    std::lock_guard<std::mutex> lock(mutex);
    if (slices.size() < 40) slices.push_back(ms);
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return false;
  };
  f.Manager->SetCheckThreadConfig(config);
  f.Manager->StartChecking();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return slices.size() >= 9;
  }));
  f.Manager->StopChecking();
  std::lock_guard<std::mutex> lock(mutex);
  const std::vector<int32_t> expected = {7000, 7000, 7000, 7000, 7000, 7000, 7000, 7000, 4000};
  EXPECT_EQ(std::vector<int32_t>(slices.begin(), slices.begin() + 9), expected);
}

TEST(CheckThread, WakeRunsAPassAndStopEndsTheWaitAtOnce) {
  TWorkerFixture f;
  THost* h = f.Manager->AddHost("leaf.example.test", 443, "");
  f.Manager->SetCheckThreadConfig(f.Config());
  f.Manager->CheckNow();  // not running: nothing
  f.Manager->StopChecking();
  EXPECT_FALSE(f.Manager->Running());
  f.Manager->StartChecking();
  f.Manager->StartChecking();  // one thread only
  EXPECT_TRUE(f.Manager->Running());
  ASSERT_TRUE(WaitUntil([&] { return f.Connections >= 1 && !f.Manager->Checking(); }));
  EXPECT_EQ(f.Host(h->ID).Status, csOK);

  // The interval is a day: only the wake starts the next pass.
  f.Manager->CheckNow();
  ASSERT_TRUE(WaitUntil([&] { return f.Connections >= 2 && !f.Manager->Checking(); }));
  EXPECT_EQ(f.Scalar("SELECT CHECK_COUNT FROM CHECK_HISTORY"), 2);

  // Now in a wait of 5 seconds: stopping ends it at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto start = std::chrono::steady_clock::now();
  f.Manager->StopChecking();
  auto elapsed = std::chrono::steady_clock::now() - start;
  // Well before the wait would have ended by itself (room for a busy machine).
  EXPECT_LT(elapsed, std::chrono::seconds(4));
  EXPECT_FALSE(f.Manager->Running());
  EXPECT_EQ(f.TrustStores, 1);
  EXPECT_EQ(f.Connections, 2);

  // Started again: a new thread with a new trust store.
  f.Manager->StartChecking();
  ASSERT_TRUE(WaitUntil([&] { return f.Connections >= 3; }));
  f.Manager->StopChecking();
  EXPECT_EQ(f.TrustStores, 2);
}

TEST(CheckThread, WakeDuringAPassRunsAnotherRightAfter) {
  TWorkerFixture f;
  f.Manager->AddHost("leaf.example.test", 443, "");
  std::atomic<bool> release{false};
  std::atomic<bool> inCheck{false};
  f.Script->OnConnect = [&] {
    inCheck = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  f.Manager->SetCheckThreadConfig(f.Config());
  f.Manager->StartChecking();
  EXPECT_TRUE(WaitUntil([&] { return inCheck.load(); }));
  EXPECT_TRUE(f.Manager->Checking());
  f.Manager->CheckNow();
  release = true;
  // The interval is a day: a second check means the wake was kept for after the pass.
  EXPECT_TRUE(WaitUntil([&] { return f.Connections >= 2; }));
  f.Manager->StopChecking();
}

}  // namespace
}  // namespace lorimand

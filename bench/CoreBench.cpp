// The monitoring core at the size of a large installation: 1000 hosts with
// certificates and chains, 100 000 history rows, a check pass running over a
// stand-in connection. Measures the GUI tick's work (snapshot list and status
// counts) and reports the process's peak resident memory.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "Core/Core.CertWorker.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Crypto/ScStorage.h"
#include "Reporting/Reporting.FileActions.h"
#include "../tests/Core/RefusedConnection.h"
#include "../tests/Reporting/ConfigImportSupport.h"
#include "PassInstallation.h"
#include "PeakMemory.h"

namespace lorimand {
namespace {

constexpr int HostCount = 1000;
constexpr int HistoryRows = 100000;

using bench::PeakResidentMiB;
using bench::TPassInstallation;
using test::RefusingCheckConfig;

TCertificateInfo SampleCertificate(int i) {
  TCertificateInfo c;
  c.SubjectCN = "host" + std::to_string(i) + ".example.test";
  c.Issuer = "CN=Example Issuing CA 2; O=Example Trust Services; C=US";
  c.SerialNumber = "0A1B2C3D4E5F60718293A4B5C6D7E8F9";
  c.NotBefore = Now() - 30;
  c.NotAfter = Now() + 60 + i % 300;
  c.SANs = c.SubjectCN + ",www." + c.SubjectCN + ",api." + c.SubjectCN;
  c.Fingerprint = std::string(95, 'a');
  c.KeyAlgorithm = "RSA";
  c.KeySize = 2048;
  c.SignatureAlgorithm = "sha256RSA";
  c.TLSVersion = "TLS 1.3";
  c.CipherSuite = "AES_256_GCM_SHA384";
  return c;
}

// A database with the hosts and their history, and a manager that has loaded them
// and stored one result per host.
struct TLargeInstallation : bench::TBenchDatabase {
  TLargeInstallation() : TBenchDatabase("lorimand-bench-") {
    Manager = std::make_unique<THostManager>(*Db, *Settings);
    {
      TSQLiteLock lock(*Db);
      Db->BeginTransaction();
      Db->Prepare("INSERT INTO HOST (ADDRESS, PORT, SORT_ORDER, CREATED_AT) VALUES (:A, 443, :S, '2026-01-01 00:00:00')");
      for (int i = 0; i < HostCount; ++i) {
        Db->BindText("A", "host" + std::to_string(i) + ".example.test");
        Db->BindInt("S", i);
        Db->StepAndReset();
      }
      Db->Finalize();
      Db->Commit();
    }
    Manager->LoadHosts();
    // One result per host, then the history filled up to its size.
    for (int i = 0; i < HostCount; ++i) {
      TCheckTarget target;
      {
        THostListLock lock(*Manager);
        THost* h = Manager->Items(i);
        target = TCheckTarget{h->ID, h->Address, h->Port};
      }
      TCertCheckResult r;
      r.HasCertificate = true;
      r.Status = csOK;
      r.Certificate = SampleCertificate(i);
      for (int k = 0; k < 3; ++k)
        r.Chain.push_back({"CN=Subject " + std::to_string(k), r.Certificate.Issuer, r.Certificate.NotBefore,
                           r.Certificate.NotAfter, k == 2, r.Certificate.SerialNumber});
      Manager->ApplyCheckResult(target, r);
    }
#ifndef LORIMAND_BENCH_BEFORE
    Manager->WritePendingHistory();  // older versions wrote each row at once
#endif
    TSQLiteLock lock(*Db);
    Db->Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(HistoryRows - HostCount) +
        ") INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, ISSUER, "
        "FINGERPRINT, TLS_VERSION) SELECT 1 + x % " + std::to_string(HostCount) +
        ", '2026-01-01 00:00:00', '2026-01-01 00:00:00', 1, 0, 'A', 'host.example.test', 'CN=Issuer', "
        "printf('%095d', x), 'TLS 1.3' FROM n");
  }
};

TLargeInstallation& Installation() {
  static TLargeInstallation* instance = new TLargeInstallation();
  return *instance;
}

// The core's part of the main window's 2-second tick: the snapshots for the alerts
// and the two views, and the status bar's counts (not the window's own refresh).
void BM_CoreTickSnapshots(benchmark::State& state) {
  THostManager& m = *Installation().Manager;
  for (auto _ : state) {
    int32_t total, ok, expiring, errors;
#ifdef LORIMAND_BENCH_BEFORE
    for (int view = 0; view < 3; ++view) {
      THostSnapshotList list = m.GetSnapshots();
      benchmark::DoNotOptimize(list.data());
    }
#else
    // One shared list for the alerts and both views.
    TSharedSnapshotList list = m.GetSharedSnapshots();
    benchmark::DoNotOptimize(list.data());
#endif
    m.GetStatusCounts(total, ok, expiring, errors);
    benchmark::DoNotOptimize(total);
  }
  state.counters["hosts"] = HostCount;
}
BENCHMARK(BM_CoreTickSnapshots)->Unit(benchmark::kMillisecond);

// One snapshot list alone.
void BM_Snapshots(benchmark::State& state) {
  THostManager& m = *Installation().Manager;
  for (auto _ : state) {
    THostSnapshotList list = m.GetSnapshots();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_Snapshots)->Unit(benchmark::kMillisecond);

// A whole pass over the 1000 hosts (each check refused), with the history writes,
// while the database holds 100 000 rows. Reports the peak resident memory.
void BM_PassOverLargeInstallation(benchmark::State& state) {
  TLargeInstallation& inst = Installation();
  TCertCheckThread thread(*inst.Manager, RefusingCheckConfig());
  for (auto _ : state) thread.CheckAll();
  state.counters["peak_MiB"] = PeakResidentMiB();
  state.counters["history_rows"] = HistoryRows;
}
BENCHMARK(BM_PassOverLargeInstallation)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int ImportHostCount = 200000;

// A configuration import of 200 000 hosts (with their settings and one history row
// for every tenth host) through the whole path: copy, header and integrity check,
// schema and value checks, replacement of the live database, settings and hosts
// loaded again.
void BM_ImportConfiguration(benchmark::State& state) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("lorimand-bench-import-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  const std::string exported = (folder / "export.db").string();
  {
    TLorimandDB source((folder / "source.db").string());
    source.Open();
    TSQLiteLock lock(source);
    source.Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(ImportHostCount) +
        ") INSERT INTO HOST (ID, ADDRESS, DISPLAY_NAME, PORT, ENABLED, SORT_ORDER, CREATED_AT) SELECT x, 'host' || x "
        "|| '.example.test', CASE WHEN x % 3 = 0 THEN 'Host ' || x END, 443 + x % 2, 1, x, '2026-01-01 00:00:00' "
        "FROM n");
    source.Exec(
        "INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, ISSUER, "
        "FINGERPRINT, TLS_VERSION) SELECT ID, '2026-01-01 00:00:00', '2026-01-02 00:00:00', 2, 0, 'A', ADDRESS, "
        "'CN=Issuer', printf('%095d', ID), 'TLS 1.3' FROM HOST WHERE ID % 10 = 0");
    source.Exec("INSERT INTO SETTING (NAME, VALUE) VALUES ('TIMEOUT', '30000'), ('CHECK_INTERVAL', '86400000')");
    source.BackupTo(exported, true);
  }
  {
    TLorimandDB live((folder / "Lorimand.db").string());
    live.Open();
    TSettingsManager settings(live, nullptr);
    settings.Load();
    THostManager manager(live, settings);
    test::TManagerService service(manager);
    for (auto _ : state) {
      ImportConfiguration(live, settings, service, exported, nullptr);
      if (manager.Count() != ImportHostCount || !service.Skipped.empty()) state.SkipWithError("hosts were not imported");
    }
    state.counters["hosts"] = ImportHostCount;
    state.counters["file_MiB"] = static_cast<double>(std::filesystem::file_size(exported)) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = PeakResidentMiB();
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_ImportConfiguration)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// Times the TLS part (connect and handshake) of each connection it hands out.
class TTimedConnection : public TCertCheckConnection {
 public:
  TTimedConnection(std::unique_ptr<TCertCheckConnection> inner, std::atomic<int64_t>& tlsNanoseconds)
      : FInner(std::move(inner)), FTls(tlsNanoseconds) {}
  void Connect(const TCertCheckConnectionSettings& settings) override {
    auto start = std::chrono::steady_clock::now();
    try {
      FInner->Connect(settings);
    } catch (...) {
      Add(start);
      throw;
    }
    Add(start);
  }
  void SetSecure() override {
    auto start = std::chrono::steady_clock::now();
    try {
      FInner->SetSecure();
    } catch (...) {
      Add(start);
      throw;
    }
    Add(start);
  }
  const TScSSLSessionInfo* GetSessionInfo() override { return FInner->GetSessionInfo(); }
  void Disconnect() override { FInner->Disconnect(); }

 private:
  void Add(std::chrono::steady_clock::time_point start) {
    FTls += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  }
  std::unique_ptr<TCertCheckConnection> FInner;
  std::atomic<int64_t>& FTls;
};

// One pass over 200 hosts served by local openssl s_server instances (started by
// tests/Core/cert_servers.py, which names them in LORIMAND_CERT_SERVERS):
//   python3 tests/Core/cert_servers.py run -- build/bench/bench/bench_CoreBench --benchmark_filter=Local
void BM_PassOverLocalServers(benchmark::State& state) {
  const char* list = std::getenv("LORIMAND_CERT_SERVERS");
  if (!list || !*list) {
    state.SkipWithError("run through tests/Core/cert_servers.py");
    return;
  }
  std::vector<int32_t> ports;
  {
    std::ifstream in(list);
    std::string name, fp;
    int32_t port;
    while (in >> name >> port >> fp)
      if (name == "tls13" || name == "tls12" || name == "cn_only" || name == "san_only" || name == "rsa1024")
        ports.push_back(port);
  }
  if (ports.empty()) {
    state.SkipWithError("no servers");
    return;
  }
  auto folder = std::filesystem::temp_directory_path() / ("lorimand-bench-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(folder);
  {
    TLorimandDB db((folder / "Lorimand.db").string());
    db.Open();
    TSettingsManager settings(db, nullptr);
    settings.Load();
    THostManager manager(db, settings);
    for (int i = 0; i < 200; ++i) manager.AddHost("localhost", ports[static_cast<size_t>(i) % ports.size()], "");
    std::atomic<int64_t> tlsNanoseconds{0};
    TCertCheckThreadConfig config;
    config.ConnectionFactory = [&tlsNanoseconds] {
      return std::make_unique<TTimedConnection>(CreateTlsConnection(), tlsNanoseconds);
    };
    TCertCheckThread thread(manager, config);
    int64_t total = 0;
    for (auto _ : state) {
      auto start = std::chrono::steady_clock::now();
      thread.CheckAll();
      total += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    }
    const double checks = 200.0 * static_cast<double>(state.iterations());
    state.counters["ms_per_check"] = total / checks / 1e6;
    state.counters["share_outside_tls"] = total > 0 ? 1.0 - static_cast<double>(tlsNanoseconds.load()) / total : 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PassOverLocalServers)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace lorimand

// ---------------------------------------------------------------------------
// Passes over 100, 1 000 and 10 000 hosts with 100 history rows each, checked
// with the real TLS client against a port on 127.0.0.1 that refuses; the windows'
// tick over those hosts; the purge of their old history.
//
// The same file builds against older versions of the core: with
// LORIMAND_BENCH_BEFORE defined, the tick is the one of a main window that took
// a snapshot list for the alerts and one for each view.

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace lorimand {
namespace {

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free
// number, then closed, so that a connection is refused at once.
int32_t RefusingPort() {
  static const int32_t port = [] {
    int32_t p = 1;
#ifndef _WIN32
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      p = ntohs(a.sin_port);
    ::close(fd);
#endif
    return p;
  }();
  return port;
}

// The pass installations of these benchmarks: on the refusing port, and by default
// with all but the last pass's rows older than the retention.
std::unique_ptr<TPassInstallation> NewPassInstallation(int hosts, int oldRows = 99) {
  return std::make_unique<TPassInstallation>(hosts, oldRows, RefusingPort());
}

TPassInstallation& PassInstallation(int hosts) {
  static std::map<int, std::unique_ptr<TPassInstallation>> all;
  auto& p = all[hosts];
  if (!p) p = NewPassInstallation(hosts);
  return *p;
}

TCertCheckThreadConfig PassConfig() {
  TCertCheckThreadConfig config;
  config.TrustStoreFactory = [] { return std::unique_ptr<TScStorage>(); };
  return config;
}

void ReportPass(benchmark::State& state, TPassInstallation& inst) {
  {
    THostListLock lock(*inst.Manager);
    if (inst.Manager->Items(0)->Status != csUnreachable) state.SkipWithError("the check was not refused");
  }
  state.counters["hosts"] = static_cast<double>(inst.Hosts);
  state.counters["history_rows"] = static_cast<double>(inst.Scalar("SELECT COUNT(*) FROM CHECK_HISTORY"));
}

// The first pass (every check refused by the local port) over hosts last seen as
// grade A: each host gets a new history row. Every iteration on a fresh database.
void BM_PassRefusedLocalFirst(benchmark::State& state) {
  std::unique_ptr<TPassInstallation> inst;
  std::unique_ptr<TCertCheckThread> thread;
  for (auto _ : state) {
    state.PauseTiming();
    thread.reset();
    inst = NewPassInstallation(static_cast<int>(state.range(0)));
    thread = std::make_unique<TCertCheckThread>(*inst->Manager, PassConfig());
    state.ResumeTiming();
    thread->CheckAll();
  }
  thread.reset();
  ReportPass(state, *inst);
}
BENCHMARK(BM_PassRefusedLocalFirst)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// A later pass with the same outcome: each host's last history row is updated.
void BM_PassRefusedLocalLater(benchmark::State& state) {
  TPassInstallation& inst = PassInstallation(static_cast<int>(state.range(0)));
  TCertCheckThread thread(*inst.Manager, PassConfig());
  thread.CheckAll();  // the first pass, not timed
  for (auto _ : state) thread.CheckAll();
  ReportPass(state, inst);
}
BENCHMARK(BM_PassRefusedLocalLater)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

// One check of a host on the refusing local port with the real TLS client, as a
// pass runs it (a fresh checker and connection, a time-out of 30 s) but without
// the database: the client's connect path alone, per check.
void BM_CheckRefusedLocal(benchmark::State& state) {
  constexpr int Checks = 1000;
  const int32_t port = RefusingPort();
  for (auto _ : state) {
    for (int i = 0; i < Checks; ++i) {
      TCertChecker checker(nullptr, false, {});
      TCertCheckResult result;
      checker.Check(result, "127.0.0.1", port, 30000);
      if (result.Status != csUnreachable) {
        state.SkipWithError("the check was not refused");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * Checks);
  state.counters["checks"] = Checks;
}
BENCHMARK(BM_CheckRefusedLocal)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The hosts as a pass over servers leaves them: a certificate and a chain of
// three each (set in memory, the same for every version of the core).
void FillChecked(TPassInstallation& inst) {
  THostListLock lock(*inst.Manager);
  for (int32_t i = 0; i < inst.Manager->Count(); ++i) {
    THost* h = inst.Manager->Items(i);
    h->Status = csOK;
    h->Grade = 'A';
    h->Certificate = SampleCertificate(i);
    h->Chain.clear();
    for (int k = 0; k < 3; ++k)
      h->Chain.push_back({"CN=Subject " + std::to_string(k), h->Certificate.Issuer, h->Certificate.NotBefore,
                          h->Certificate.NotAfter, k == 2, h->Certificate.SerialNumber});
#ifndef LORIMAND_BENCH_BEFORE
    inst.Manager->MarkChanged(*h);
#endif
  }
}

// The core's part of the windows' 2-second tick: the snapshots the alerts and both
// views are given, and the status bar's counts.
void CoreTick(THostManager& m) {
  int32_t total, ok, expiring, errors;
#ifdef LORIMAND_BENCH_BEFORE
  for (int view = 0; view < 3; ++view) {
    THostSnapshotList list = m.GetSnapshots();
    benchmark::DoNotOptimize(list.data());
  }
#else
  TSharedSnapshotList list = m.GetSharedSnapshots();
  benchmark::DoNotOptimize(list.data());
#endif
  m.GetStatusCounts(total, ok, expiring, errors);
  benchmark::DoNotOptimize(total);
}

// The core's part of ticks with nothing changed since the last one, after a pass
// ended (the first tick after the pass has already run).
void BM_CoreTickNothingChanged(benchmark::State& state) {
  TPassInstallation& inst = PassInstallation(static_cast<int>(state.range(0)));
  FillChecked(inst);
  CoreTick(*inst.Manager);
  for (auto _ : state) CoreTick(*inst.Manager);
  state.counters["hosts"] = static_cast<double>(inst.Hosts);
}
BENCHMARK(BM_CoreTickNothingChanged)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The core's part of a tick right after every host changed (during a pass).
void BM_CoreTickAllChanged(benchmark::State& state) {
  TPassInstallation& inst = PassInstallation(static_cast<int>(state.range(0)));
  FillChecked(inst);
  for (auto _ : state) {
    state.PauseTiming();
    {
      THostListLock lock(*inst.Manager);
      for (int32_t i = 0; i < inst.Manager->Count(); ++i) {
        THost* h = inst.Manager->Items(i);
        h->Status = h->Status == csOK ? csChecking : csOK;
#ifndef LORIMAND_BENCH_BEFORE
        inst.Manager->MarkChanged(*h);
#endif
      }
    }
    state.ResumeTiming();
    CoreTick(*inst.Manager);
  }
  state.counters["hosts"] = static_cast<double>(inst.Hosts);
}
BENCHMARK(BM_CoreTickAllChanged)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The purge after a pass, over 100 rows per host: the second argument is the
// number of rows per host older than the retention (0: nothing aged out since
// the last purge, the usual daily case; 1: one row per host; 99: nearly every
// row goes). Each run starts from a fresh database.
void BM_PurgeAfterPass(benchmark::State& state) {
  const int hosts = static_cast<int>(state.range(0));
  int64_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto inst = NewPassInstallation(hosts, static_cast<int>(state.range(1)));
    const int64_t before = inst->Scalar("SELECT COUNT(*) FROM CHECK_HISTORY");
    state.ResumeTiming();
    inst->Manager->PurgeHistory();
    state.PauseTiming();
    removed = before - inst->Scalar("SELECT COUNT(*) FROM CHECK_HISTORY");
    inst.reset();
    state.ResumeTiming();
  }
  state.counters["hosts"] = hosts;
  state.counters["rows_removed"] = static_cast<double>(removed);
}
BENCHMARK(BM_PurgeAfterPass)
    ->Args({100, 1})
    ->Args({1000, 1})
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 99})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// A pass with the stand-in connection that refuses at once: the pass's own work
// (storing results and writing history) without the TLS client's.
void BM_PassStandIn(benchmark::State& state) {
  TPassInstallation& inst = PassInstallation(static_cast<int>(state.range(0)));
  TCertCheckThread thread(*inst.Manager, RefusingCheckConfig());
  for (auto _ : state) thread.CheckAll();
  state.counters["hosts"] = static_cast<double>(inst.Hosts);
}
BENCHMARK(BM_PassStandIn)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace lorimand

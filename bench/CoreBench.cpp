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
#include <memory>
#include <random>
#include <string>

#include "Core/Core.CertWorker.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Crypto/ScStorage.h"
#include "Reporting/Reporting.FileActions.h"
#include "../tests/Reporting/ConfigImportSupport.h"
#include "PeakMemory.h"

namespace lorimand {
namespace {

constexpr int HostCount = 1000;
constexpr int HistoryRows = 100000;

using bench::PeakResidentMiB;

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
struct TLargeInstallation {
  TLargeInstallation() {
    Folder = std::filesystem::temp_directory_path() / ("lorimand-bench-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(Folder);
    Db = std::make_unique<TLorimandDB>((Folder / "Lorimand.db").string());
    Db->Open();
    Settings = std::make_unique<TSettingsManager>(*Db, nullptr);
    Settings->Load();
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
    TSQLiteLock lock(*Db);
    Db->Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
        std::to_string(HistoryRows - HostCount) +
        ") INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, ISSUER, "
        "FINGERPRINT, TLS_VERSION) SELECT 1 + x % " + std::to_string(HostCount) +
        ", '2026-01-01 00:00:00', '2026-01-01 00:00:00', 1, 0, 'A', 'host.example.test', 'CN=Issuer', "
        "printf('%095d', x), 'TLS 1.3' FROM n");
  }
  ~TLargeInstallation() {
    Manager.reset();
    Settings.reset();
    Db.reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  std::filesystem::path Folder;
  std::unique_ptr<TLorimandDB> Db;
  std::unique_ptr<TSettingsManager> Settings;
  std::unique_ptr<THostManager> Manager;
};

TLargeInstallation& Installation() {
  static TLargeInstallation* instance = new TLargeInstallation();
  return *instance;
}

// The 2-second tick of the main window: a snapshot list for the notifications and
// one for each of the two views, and the status bar's counts.
void BM_GuiTick(benchmark::State& state) {
  THostManager& m = *Installation().Manager;
  for (auto _ : state) {
    int32_t total, ok, expiring, errors;
    for (int view = 0; view < 3; ++view) {
      THostSnapshotList list = m.GetSnapshots();
      benchmark::DoNotOptimize(list.data());
    }
    m.GetStatusCounts(total, ok, expiring, errors);
    benchmark::DoNotOptimize(total);
  }
  state.counters["hosts"] = HostCount;
}
BENCHMARK(BM_GuiTick)->Unit(benchmark::kMillisecond);

// One snapshot list alone.
void BM_Snapshots(benchmark::State& state) {
  THostManager& m = *Installation().Manager;
  for (auto _ : state) {
    THostSnapshotList list = m.GetSnapshots();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_Snapshots)->Unit(benchmark::kMillisecond);

// A stand-in connection that fails at once: the pass's own work without network.
class TRefusedConnection : public TCertCheckConnection {
 public:
  void Connect(const TCertCheckConnectionSettings&) override { throw ELorimandError("Connection refused"); }
  void SetSecure() override {}
  const TScSSLSessionInfo* GetSessionInfo() override { return nullptr; }
  void Disconnect() override {}
};

// A whole pass over the 1000 hosts (each check refused), with the history writes,
// while the database holds 100 000 rows. Reports the peak resident memory.
void BM_PassOverLargeInstallation(benchmark::State& state) {
  TLargeInstallation& inst = Installation();
  TCertCheckThreadConfig config;
  config.ConnectionFactory = [] { return std::make_unique<TRefusedConnection>(); };
  config.TrustStoreFactory = [] { return std::unique_ptr<TScStorage>(); };
  TCertCheckThread thread(*inst.Manager, config);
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

// A pass over 10 000 hosts (every check refused at once by a stand-in connection: the
// pass's own work of storing results and writing history) and the purge after it,
// over 100 history rows per host. Only interfaces that every version of the core has
// since the check thread took a connection factory are used, so that the same file
// builds against older sources for figures measured side by side:
//
//   g++ -O2 -std=c++20 -I<src> bench/PassPurgeBench.cpp <build>/src/Core/libCore.a
//       <build>/src/Tls/libTls.a <build>/src/Crypto/libCrypto.a -lsqlite3
//       -lbenchmark -lbenchmark_main -lpthread

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "Core/Core.CertWorker.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Crypto/ScStorage.h"

namespace lorimand {
namespace {

constexpr int RowsPerHost = 100;

class TRefused : public TCertCheckConnection {
 public:
  void Connect(const TCertCheckConnectionSettings&) override { throw ELorimandError("Connection refused"); }
  void SetSecure() override {}
  const TScSSLSessionInfo* GetSessionInfo() override { return nullptr; }
  void Disconnect() override {}
};

// `hosts` hosts with 100 rows each, written pass by pass (row x of host 1 + x mod hosts),
// each host's first FIRST_SEEN long ago: the rows of the first `oldRows` passes last
// seen long before the retention of 90 days, the last pass's yesterday, the others
// two days ago.
struct TInstallation {
  TInstallation(int hosts, int oldRows) {
    Folder = std::filesystem::temp_directory_path() / ("lorimand-passpurge-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(Folder);
    Db = std::make_unique<TLorimandDB>((Folder / "Lorimand.db").string());
    Db->Open();
    Settings = std::make_unique<TSettingsManager>(*Db, nullptr);
    Settings->Load();
    Settings->SetInteger(SettingDataRetentionDays, 90);
    const std::string n = std::to_string(hosts);
    {
      TSQLiteLock lock(*Db);
      TSQLiteTransaction transaction(*Db);
      Db->Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + n +
               ") INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER, CREATED_AT) SELECT x, '127.0.0.1', 9, 1, "
               "x, '2026-01-01 00:00:00' FROM n");
      Db->Exec("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
               std::to_string(hosts * RowsPerHost - 1) +
               ") INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, "
               "ISSUER, SERIAL_NUMBER, FINGERPRINT, TLS_VERSION) SELECT 1 + x % " + n +
               ", '2024-01-01 00:00:00', CASE WHEN x / " + n + " = " + std::to_string(RowsPerHost - 1) + " THEN '" +
               DateToText(Now() - 1, true) + "' WHEN x / " + n + " < " + std::to_string(oldRows) +
               " THEN '2024-06-01 00:00:00' ELSE '" + DateToText(Now() - 2, true) +
               "' END, 3, 0, 'A', 'host.example.test', 'CN=Example Issuing CA 2; O=Example Trust Services; C=US', "
               "printf('%032X', x), printf('%095d', x), 'TLS 1.3' FROM n ORDER BY x");
      transaction.Commit();
    }
    Manager = std::make_unique<THostManager>(*Db, *Settings);
    Manager->LoadHosts();
  }
  ~TInstallation() {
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

// One pass over every host, history written.
void BM_Pass(benchmark::State& state) {
  TInstallation inst(static_cast<int>(state.range(0)), 0);
  TCertCheckThreadConfig config;
  config.ConnectionFactory = [] { return std::make_unique<TRefused>(); };
  config.TrustStoreFactory = [] { return std::unique_ptr<TScStorage>(); };
  TCertCheckThread thread(*inst.Manager, config);
  for (auto _ : state) thread.CheckAll();
  state.counters["hosts"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_Pass)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The purge after a pass; the second argument is the number of rows per host older
// than the retention (0: the usual daily case). A fresh database for each run.
void BM_Purge(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto inst = std::make_unique<TInstallation>(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    state.ResumeTiming();
    inst->Manager->PurgeHistory();
    state.PauseTiming();
    inst.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Purge)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({10000, 99})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

// The purge after the next pass: the daily case after the first purge of the run
// (nothing aged out since).
void BM_PurgeAfterAPurgeAndAPass(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto inst = std::make_unique<TInstallation>(static_cast<int>(state.range(0)), 1);
    inst->Manager->PurgeHistory();
    TCertCheckThreadConfig config;
    config.ConnectionFactory = [] { return std::make_unique<TRefused>(); };
    config.TrustStoreFactory = [] { return std::unique_ptr<TScStorage>(); };
    TCertCheckThread(*inst->Manager, config).CheckAll();
    state.ResumeTiming();
    inst->Manager->PurgeHistory();
    state.PauseTiming();
    inst.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_PurgeAfterAPurgeAndAPass)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace
}  // namespace lorimand

#pragma once

// The databases of the core's benchmarks. Only interfaces that every version of the
// core has since the check thread took a connection factory are used, so that the
// benchmarks that include this build against older sources too.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"

namespace lorimand::bench {

// A new database in a folder of its own (named `prefix` and a random number) with its
// settings loaded; the derived installations fill it and make the manager. The folder
// is removed at the end.
struct TBenchDatabase {
  explicit TBenchDatabase(const std::string& prefix) {
    Folder = std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(Folder);
    Db = std::make_unique<TLorimandDB>((Folder / "Lorimand.db").string());
    Db->Open();
    Settings = std::make_unique<TSettingsManager>(*Db, nullptr);
    Settings->Load();
  }
  ~TBenchDatabase() {
    Manager.reset();
    Settings.reset();
    Db.reset();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  int64_t Scalar(const std::string& sql) {
    TSQLiteLock lock(*Db);
    TSQLiteStatementGuard guard(*Db);
    Db->Prepare(sql);
    return Db->Step() ? Db->GetInt64(0) : -1;
  }
  std::filesystem::path Folder;
  std::unique_ptr<TLorimandDB> Db;
  std::unique_ptr<TSettingsManager> Settings;
  std::unique_ptr<THostManager> Manager;
};

constexpr int HistoryRowsPerHost = 100;

// A database of `hosts` hosts on 127.0.0.1:`port`, each with 100 history rows, written
// pass by pass as passes write them (row x belongs to host 1 + x mod hosts), each
// host's first row first seen long ago: the rows of the first `oldRows` passes last
// seen long before the retention of 90 days, those of the last pass yesterday and the
// others two days ago; and a manager that has loaded them.
struct TPassInstallation : TBenchDatabase {
  TPassInstallation(int hosts, int oldRows, int32_t port) : TBenchDatabase("lorimand-bench-pass-"), Hosts(hosts) {
    Settings->SetInteger(SettingDataRetentionDays, 90);
    const std::string n = std::to_string(hosts);
    const std::string yesterday = DateToText(Now() - 1, true);
    const std::string twoDaysAgo = DateToText(Now() - 2, true);
    {
      TSQLiteLock lock(*Db);
      TSQLiteTransaction transaction(*Db);
      Db->Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " + n +
               ") INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER, CREATED_AT) SELECT x, '127.0.0.1', " +
               std::to_string(port) + ", 1, x, '2026-01-01 00:00:00' FROM n");
      Db->Exec("WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < " +
               std::to_string(hosts * HistoryRowsPerHost - 1) +
               ") INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, "
               "ISSUER, SERIAL_NUMBER, FINGERPRINT, TLS_VERSION) SELECT 1 + x % " + n +
               ", '2024-01-01 00:00:00', CASE WHEN x / " + n + " = " + std::to_string(HistoryRowsPerHost - 1) +
               " THEN '" + yesterday + "' WHEN x / " + n + " < " + std::to_string(oldRows) +
               " THEN '2024-06-01 00:00:00' ELSE '" + twoDaysAgo +
               "' END, 3, 0, 'A', 'host.example.test', 'CN=Example Issuing CA 2; O=Example Trust Services; C=US', "
               "printf('%032X', x), printf('%095d', x), 'TLS 1.3' FROM n ORDER BY x");
      transaction.Commit();
    }
    Manager = std::make_unique<THostManager>(*Db, *Settings);
    Manager->LoadHosts();
  }
  int Hosts;
};

}  // namespace lorimand::bench

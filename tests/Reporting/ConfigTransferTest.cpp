#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Reporting/Reporting.FileActions.h"

namespace lorimand {
namespace {

namespace fs = std::filesystem;

std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Records the host manager calls and reads the host addresses of the database on
// LoadHosts, as the host manager does.
class THostsProbe : public THostListService {
 public:
  explicit THostsProbe(TSQLiteDBEx& db) : FDb(db) {}
  std::vector<std::string> Calls;
  std::vector<std::string> Loaded;

  void AddHost(const std::string&, int32_t, const std::string&) override { Calls.push_back("AddHost"); }
  void CheckNow() override { Calls.push_back("CheckNow"); }
  void StopChecking() override { Calls.push_back("StopChecking"); }
  void StartChecking() override { Calls.push_back("StartChecking"); }
  void LoadHosts() override {
    Calls.push_back("LoadHosts");
    Loaded = Query("SELECT ADDRESS || ':' || PORT FROM HOST ORDER BY SORT_ORDER");
  }
  std::vector<std::string> Query(const std::string& sql) {
    TSQLiteLock lock(FDb);
    TSQLiteStatementGuard guard(FDb);
    FDb.Prepare(sql);
    std::vector<std::string> out;
    while (FDb.Step()) out.push_back(FDb.GetText(0));
    return out;
  }

 private:
  TSQLiteDBEx& FDb;
};

class ConfigTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    FDir = fs::temp_directory_path() /
           ("lorimand-config-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    FDb = std::make_unique<TLorimandDB>(Utf8(FDir / "live.db"));
    FDb->Open();
    FSettings = std::make_unique<TSettingsManager>(*FDb, nullptr);
    FSettings->Load();
    FHosts = std::make_unique<THostsProbe>(*FDb);
  }
  void TearDown() override {
    FHosts.reset();
    FSettings.reset();
    FDb.reset();
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  void Exec(const std::string& sql) {
    TSQLiteLock lock(*FDb);
    FDb->Exec(sql);
  }

  // Two hosts, history for the first, two settings.
  void Fill() {
    Exec("INSERT INTO HOST (ID, ADDRESS, DISPLAY_NAME, PORT, SORT_ORDER) VALUES "
         "(1, 'a.example', 'Alpha', 443, 0), (2, 'b.example', NULL, 8443, 1)");
    Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, FINGERPRINT) "
         "VALUES (1, '2026-12-01 10:00:00', '2026-12-16 10:00:00', 16, 0, 'A', 'AB:CD')");
    FSettings->SetInteger(SettingTimeout, 12345);
    FSettings->SetString(SettingColorScheme, "Sunset");
    FSettings->Save();
  }

  std::string Snapshot() {
    std::string s;
    for (const auto& q : {"SELECT ADDRESS || '|' || IFNULL(DISPLAY_NAME,'') || '|' || PORT FROM HOST ORDER BY ID",
                          "SELECT HOST_ID || '|' || FIRST_SEEN || '|' || LAST_SEEN || '|' || CHECK_COUNT || '|' || "
                          "STATUS || '|' || GRADE || '|' || FINGERPRINT FROM CHECK_HISTORY ORDER BY ID",
                          "SELECT NAME || '=' || VALUE FROM SETTING ORDER BY NAME"})
      for (const auto& row : FHosts->Query(q)) s += row + "\n";
    return s;
  }

  fs::path FDir;
  std::unique_ptr<TLorimandDB> FDb;
  std::unique_ptr<TSettingsManager> FSettings;
  std::unique_ptr<THostsProbe> FHosts;
};

TEST_F(ConfigTransfer, ExportThenImportRoundTripsHostsSettingsAndHistory) {
  Fill();
  const std::string before = Snapshot();
  const std::string exported = Utf8(FDir / "export.db");
  ExportConfiguration(*FDb, exported, false);
  ASSERT_TRUE(fs::exists(FDir / "export.db"));

  // Change everything, in the database and in memory.
  Exec("DELETE FROM HOST");
  Exec("INSERT INTO HOST (ID, ADDRESS) VALUES (7, 'other.example')");
  FSettings->SetInteger(SettingTimeout, 99000);
  FSettings->SetString(SettingColorScheme, "");
  FSettings->Save();
  ASSERT_NE(Snapshot(), before);

  int reloaded = 0;
  ImportConfiguration(*FDb, *FSettings, *FHosts, exported, [&] { ++reloaded; });
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(FHosts->Calls, (std::vector<std::string>{"StopChecking", "LoadHosts", "StartChecking"}));
  EXPECT_EQ(FHosts->Loaded, (std::vector<std::string>{"a.example:443", "b.example:8443"}));
  EXPECT_EQ(reloaded, 1);
  // The settings in memory are the imported ones, and saving keeps them.
  EXPECT_EQ(FSettings->Timeout(), 12345);
  EXPECT_EQ(FSettings->ColorScheme(), "Sunset");
  FSettings->Save();
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ConfigTransfer, ExportAsksBeforeReplacingAndNeverOntoTheLiveFile) {
  Fill();
  const fs::path target = FDir / "existing.db";
  { std::ofstream(target, std::ios::binary) << "keep me"; }
  EXPECT_THROW(ExportConfiguration(*FDb, Utf8(target), false), ELorimandError);
  EXPECT_EQ(fs::file_size(target), 7u);
  ExportConfiguration(*FDb, Utf8(target), true);
  EXPECT_GT(fs::file_size(target), 7u);

  // A failed export leaves the existing file as it was.
  EXPECT_THROW(ExportConfiguration(*FDb, Utf8(FDir / "no-such-folder" / "x.db"), true), ELorimandError);
  const std::string before = Snapshot();
  EXPECT_THROW(ExportConfiguration(*FDb, FDb->FileName(), true), ELorimandError);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(ConfigTransfer, BadImportsLeaveTheLiveDatabaseIntact) {
  Fill();
  const std::string exported = Utf8(FDir / "export.db");
  ExportConfiguration(*FDb, exported, false);
  const auto size = fs::file_size(FDir / "export.db");
  {
    std::ifstream in(FDir / "export.db", std::ios::binary);
    std::string half(size / 2, '\0');
    in.read(half.data(), static_cast<std::streamsize>(half.size()));
    std::ofstream(FDir / "truncated.db", std::ios::binary) << half;
  }
  { std::ofstream(FDir / "text.db", std::ios::binary) << "this is not a database\r\n"; }
  { std::ofstream(FDir / "empty.db", std::ios::binary); }
  Exec("INSERT INTO HOST (ID, ADDRESS) VALUES (3, 'c.example')");
  FSettings->SetInteger(SettingTimeout, 42000);
  FSettings->Save();
  const std::string before = Snapshot();

  struct Case {
    const char* name;
    std::string file;
  } cases[] = {
      {"live file", FDb->FileName()},
      {"text file", Utf8(FDir / "text.db")},
      {"truncated", Utf8(FDir / "truncated.db")},
      {"empty file", Utf8(FDir / "empty.db")},
      {"missing file", Utf8(FDir / "missing.db")},
  };
  for (const auto& c : cases) {
    FHosts->Calls.clear();
    int reloaded = 0;
    std::string message;
    try {
      ImportConfiguration(*FDb, *FSettings, *FHosts, c.file, [&] { ++reloaded; });
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_FALSE(message.empty()) << c.name;
    EXPECT_EQ(Snapshot(), before) << c.name << ": " << message;
    EXPECT_EQ(FHosts->Calls, (std::vector<std::string>{"StopChecking", "LoadHosts", "StartChecking"})) << c.name;
    EXPECT_EQ(reloaded, 1) << c.name;
    EXPECT_EQ(FSettings->Timeout(), 42000) << c.name;
  }
}

}  // namespace
}  // namespace lorimand

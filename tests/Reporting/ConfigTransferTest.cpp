/*
 * Exercises configuration export and import against a real SQLite database in a temporary folder.
 * The fixture opens a live database with settings and a recording host service; the tests export
 * it, change or damage the copy or the live data, import a file and compare text snapshots or raw
 * bytes. Import has to replace hosts, settings and history together, or refuse the file with a
 * named check and leave the live database as it was. Damaged files and leftover logs are made
 * through raw SQLite connections and byte edits, so the schema code of the program does not repair
 * them first.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <functional>
#include <span>

#include "Core/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/General.Lang.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "ConfigImportSupport.h"
#include "../Core/RawSQLite.h"
#include "Reporting/Reporting.FileActions.h"

namespace lorimand {
namespace {

namespace fs = std::filesystem;

using test::ReadBytes;
using test::TManagerService;
using test::TRawSQLite;
using test::Utf8;

// Records the host manager calls and reads the host addresses of the database on
// LoadHosts, as the host manager does.
class THostsProbe : public THostListService {
 public:
  explicit THostsProbe(TSQLiteDBEx& db) : FDb(db) {}
  // Grows over the life of the probe and is cleared by nobody but the tests, so a test that
  // imports more than once must clear it before comparing the sequence.
  std::vector<std::string> Calls;
  // Replaced by each LoadHosts, so it holds the hosts as the database had them at the last reload,
  // not as they are now.
  std::vector<std::string> Loaded;

  // Drops its arguments and leaves the database alone, so a host import through the probe cannot
  // disturb a snapshot.
  void AddHost(const std::string&, int32_t, const std::string&) override { Calls.push_back("AddHost"); }
  void CheckNow() override { Calls.push_back("CheckNow"); }
  void StopChecking() override { Calls.push_back("StopChecking"); }
  void StartChecking() override { Calls.push_back("StartChecking"); }
  void LoadHosts() override {
    Calls.push_back("LoadHosts");
    // Read at the moment of the call: if an import reloaded the hosts before the new data was in
    // place, the old addresses would show up here.
    Loaded = Query("SELECT ADDRESS || ':' || PORT FROM HOST ORDER BY SORT_ORDER");
  }
  // Returns the first column of each row, which is why the callers join several columns into one
  // text with ||. No rows give an empty vector.
  std::vector<std::string> Query(const std::string& sql) {
    // The lock is taken before the statement is prepared and held until the last row is read. The
    // guard is declared after it and therefore destroyed before the lock is released.
    TSQLiteLock lock(FDb);
    TSQLiteStatementGuard guard(FDb);
    FDb.Prepare(sql);
    std::vector<std::string> out;
    while (FDb.Step()) out.push_back(FDb.GetText(0));
    return out;
  }

 private:
  // Not owned. The probe must be dropped or replaced when the database object is, and must not be
  // queried in between.
  TSQLiteDBEx& FDb;
};

// Gives each test its own folder, live database, settings and host probe. The database starts
// without the sample rows; a test that wants them calls Fill.
class ConfigTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder name, so tests of this fixture do not share files.
    FDir = fs::temp_directory_path() /
           ("lorimand-config-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A run that was stopped halfway may have left its folder; an old live.db or export.db would
    // change what the test sees.
    fs::remove_all(FDir);
    fs::create_directories(FDir);
    FDb = std::make_unique<TLorimandDB>(Utf8(FDir / "live.db"));
    FDb->Open();
    // No language table is passed, so these settings select no language. The language test builds
    // its own manager with a table.
    FSettings = std::make_unique<TSettingsManager>(*FDb, nullptr);
    FSettings->Load();
    FHosts = std::make_unique<THostsProbe>(*FDb);
  }
  void TearDown() override {
    // The probe and the settings refer to the database and go first. The database is closed before
    // the folder is removed because Windows does not normally delete a file that is open.
    FHosts.reset();
    FSettings.reset();
    FDb.reset();
    // With an error code remove_all reports a failure instead of throwing, so a file that is still
    // held does not fail a test that has passed.
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }

  // Writes past the settings and host objects: what they hold in memory does not follow until they
  // load again.
  void Exec(const std::string& sql) {
    TSQLiteLock lock(*FDb);
    FDb->Exec(sql);
  }

  // Two hosts, history for the first, two settings.
  void Fill() {
    // The second host has no display name, so the round trip also covers a NULL. The sort order
    // matches the ID order, and Loaded lists the hosts by sort order.
    Exec("INSERT INTO HOST (ID, ADDRESS, DISPLAY_NAME, PORT, SORT_ORDER) VALUES "
         "(1, 'a.example', 'Alpha', 443, 0), (2, 'b.example', NULL, 8443, 1)");
    // The ID is left to SQLite, which gives 1 in the empty table. Later tests expect messages
    // about the history row with ID 1, and ID 2 for the next one added.
    Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, FINGERPRINT) "
         "VALUES (1, '2026-12-01 10:00:00', '2026-12-16 10:00:00', 16, 0, 'A', 'AB:CD')");
    // Lies inside the accepted range of 5000 to 120000, so an untouched export passes the value
    // checks. Later tests expect this number after a refused or restored import.
    FSettings->SetInteger(SettingTimeout, 12345);
    FSettings->SetString(SettingColorScheme, "Sunset");
    FSettings->Save();
  }

  // Turns the three tables into one text that tests compare as a whole. After Fill it starts with
  // "a.example||" style rows: "a.example|Alpha|443", "b.example||8443", then "1|2026-12-01
  // 10:00:00|2026-12-16 10:00:00|16|0|A|AB:CD", then the settings as NAME=VALUE.
  std::string Snapshot() {
    std::string s;
    // IFNULL is needed because joining a NULL with || makes the whole row NULL. Each query has a
    // fixed order, so equal contents give equal text.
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

// Proves that import replaces and does not merge: the live data is made different in each respect
// first, then the snapshot must equal the one taken before the export.
TEST_F(ConfigTransfer, ExportThenImportRoundTripsHostsSettingsAndHistory) {
  Fill();
  const std::string before = Snapshot();
  const std::string exported = Utf8(FDir / "export.db");
  ExportConfiguration(*FDb, exported, false);
  ASSERT_TRUE(fs::exists(FDir / "export.db"));

  // Change everything, in the database and in memory.
  Exec("DELETE FROM HOST");
  // A host that the export does not hold. If import only added rows, it would survive and the
  // snapshots would differ.
  Exec("INSERT INTO HOST (ID, ADDRESS) VALUES (7, 'other.example')");
  FSettings->SetInteger(SettingTimeout, 99000);
  FSettings->SetString(SettingColorScheme, "");
  FSettings->Save();
  // Without this check the later comparison could pass although import did nothing.
  ASSERT_NE(Snapshot(), before);

  int reloaded = 0;
  ImportConfiguration(*FDb, *FSettings, *FHosts, exported, [&] { ++reloaded; });
  EXPECT_EQ(Snapshot(), before);
  // The exact sequence matters: checking is stopped before the hosts are reloaded and started
  // again afterwards. An extra AddHost or CheckNow would fail here as well.
  EXPECT_EQ(FHosts->Calls, (std::vector<std::string>{"StopChecking", "LoadHosts", "StartChecking"}));
  EXPECT_EQ(FHosts->Loaded, (std::vector<std::string>{"a.example:443", "b.example:8443"}));
  EXPECT_EQ(reloaded, 1);
  // The settings in memory are the imported ones, and saving keeps them.
  EXPECT_EQ(FSettings->Timeout(), 12345);
  EXPECT_EQ(FSettings->ColorScheme(), "Sunset");
  // If the settings object still held 99000 from before the import, this save would write it back
  // and the next snapshot would differ.
  FSettings->Save();
  EXPECT_EQ(Snapshot(), before);
}

// The imported settings are taken, but the interface language changes only through
// the restart; a restart (a new settings load) then selects the imported language.
TEST_F(ConfigTransfer, ImportLeavesTheLanguageToTheRestart) {
  TLanguage lang;
  // Each language translates Status differently, so the result of Translate shows which language
  // is active.
  lang.Parse("[English]\nStatus=Status\n[German]\nStatus=Zustand\n[French]\nStatus=\xc3\x89tat\n");
  TSettingsManager settings(*FDb, &lang);
  settings.SetString(SettingLanguage, "German");
  settings.SetInteger(SettingTimeout, 15000);
  settings.Save();
  const std::string exported = Utf8(FDir / "german.db");
  ExportConfiguration(*FDb, exported, false);

  settings.SetString(SettingLanguage, "English");
  settings.SetInteger(SettingTimeout, 30000);
  settings.Save();
  // Loading is what selects the language in the table, so English is active from here and the
  // import below has something it could wrongly change.
  settings.Load();
  ASSERT_EQ(lang.CurrentLanguage(), "English");
  EXPECT_FALSE(settings.LanguageChangePending());

  ImportConfiguration(*FDb, settings, *FHosts, exported, nullptr);
  // Two states are kept apart: the table still answers in English while the settings already say
  // German. The pending flag reports that difference.
  EXPECT_EQ(lang.CurrentLanguage(), "English") << "no live language change";
  EXPECT_EQ(lang.Translate("Status"), "Status");
  EXPECT_EQ(settings.Language(), "German");
  EXPECT_EQ(settings.Timeout(), 15000);
  EXPECT_TRUE(settings.LanguageChangePending());

  // The restart loads the settings anew and selects the imported language.
  TSettingsManager restarted(*FDb, &lang);
  // A second manager on the same database stands for the new process. It gets German from the
  // stored settings, not from the memory of the first manager.
  restarted.Load();
  EXPECT_EQ(lang.CurrentLanguage(), "German");
  EXPECT_EQ(lang.Translate("Status"), "Zustand");
  EXPECT_FALSE(restarted.LanguageChangePending());

  // A name the table does not have means English, which is no change from English.
  lang.SetLanguage("English");
  // Only set in memory, which is enough because the pending check compares the setting with the
  // active language. Klingon counts as English: no change while English is active, a change once
  // French is.
  settings.SetString(SettingLanguage, "Klingon");
  EXPECT_FALSE(settings.LanguageChangePending());
  lang.SetLanguage("French");
  EXPECT_TRUE(settings.LanguageChangePending());
}

TEST_F(ConfigTransfer, ExportAsksBeforeReplacingAndNeverOntoTheLiveFile) {
  Fill();
  const fs::path target = FDir / "existing.db";
  { std::ofstream(target, std::ios::binary) << "keep me"; }
  // The last argument is the permission to replace. Without it an existing target is an error, and
  // the 7 bytes of "keep me" must still be there.
  EXPECT_THROW(ExportConfiguration(*FDb, Utf8(target), false), ELorimandError);
  EXPECT_EQ(fs::file_size(target), 7u);
  ExportConfiguration(*FDb, Utf8(target), true);
  // An SQLite header alone takes 100 bytes, so any size above 7 shows that the text was replaced
  // by a database.
  EXPECT_GT(fs::file_size(target), 7u);

  // A failed export leaves the existing file as it was.
  EXPECT_THROW(ExportConfiguration(*FDb, Utf8(FDir / "no-such-folder" / "x.db"), true), ELorimandError);
  const std::string before = Snapshot();
  // Permission to replace does not cover the live file itself: the export would be writing over
  // the database it reads.
  EXPECT_THROW(ExportConfiguration(*FDb, FDb->FileName(), true), ELorimandError);
  EXPECT_EQ(Snapshot(), before);
}

// Covers sources that fail for different reasons, the live file itself among them. Each must raise
// an error with a message, and the program must end up in its normal running state.
TEST_F(ConfigTransfer, BadImportsLeaveTheLiveDatabaseIntact) {
  Fill();
  const std::string exported = Utf8(FDir / "export.db");
  ExportConfiguration(*FDb, exported, false);
  const auto size = fs::file_size(FDir / "export.db");
  {
    // Half of a sound export: the header is intact and names more pages than the file has, so
    // looking at the start of the file is not enough to refuse it.
    std::ifstream in(FDir / "export.db", std::ios::binary);
    std::string half(size / 2, '\0');
    in.read(half.data(), static_cast<std::streamsize>(half.size()));
    std::ofstream(FDir / "truncated.db", std::ios::binary) << half;
  }
  { std::ofstream(FDir / "text.db", std::ios::binary) << "this is not a database\r\n"; }
  { std::ofstream(FDir / "empty.db", std::ios::binary); }
  // Made after the export, so the live data now differs from it. A partial import from the
  // truncated copy would lose this host or the new time-out and show in the snapshot.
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
    // The probe keeps adding to the list, so without this the second case would see six calls
    // instead of three.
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
    // The same sequence as for a successful import: a failure must not leave checking stopped or
    // the host list unloaded. The reload callback also runs once.
    EXPECT_EQ(FHosts->Calls, (std::vector<std::string>{"StopChecking", "LoadHosts", "StartChecking"})) << c.name;
    EXPECT_EQ(reloaded, 1) << c.name;
    EXPECT_EQ(FSettings->Timeout(), 42000) << c.name;
  }
}

// Binary mode keeps Windows from turning line feeds into CR LF, which would corrupt a database.
// The stream closes on return, so the next reader sees the complete file.
void WriteBytes(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs SQL on a file through SQLite directly, as another program would; no schema
// of this program is made or repaired on the way.
void Tamper(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  // An ASSERT here leaves this function but not the calling test; the test goes on with the file
  // as it is. sqlite3_open creates a missing file, which the UTF-16 case relies on.
  ASSERT_EQ(sqlite3_open(Utf8(file).c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  // Copied first because the next call frees the buffer. err is null when the statements succeed,
  // and sqlite3_free accepts null.
  const std::string message = err ? err : "";
  sqlite3_free(err);
  // Closed before the result is checked, so a failing statement does not leave the file open.
  // Closing the last connection also moves a write-ahead log into the file, which the write-ahead
  // test needs.
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

// One fault per case, applied to a fresh copy of a good export. Each case checks which stage
// refused the file and what the message says, and that the live file kept its bytes as well as its
// contents.
TEST_F(ConfigTransfer, TamperedFilesAreRefusedAndLeaveTheLiveFileByteForByte) {
  Fill();
  const fs::path good = FDir / "good.db";
  ExportConfiguration(*FDb, Utf8(good), false);
  const std::string goodBytes = ReadBytes(good);
  const fs::path live = FDir / "live.db";
  const std::string liveBytes = ReadBytes(live);
  const std::string before = Snapshot();
  std::string damaged = goodBytes;
  // The damage below fills bytes 4096 to 8191. The file has to reach beyond them, so that the
  // damage lies inside it and its length and header stay right.
  ASSERT_GE(damaged.size(), 3u * 4096u);
  for (size_t i = 4096; i < 2 * 4096; ++i) damaged[i] = static_cast<char>(0xA5);  // page 2
  // Header fields no SQLite writes: a page size of 768 (offset 16, big-endian) and
  // file format version 3 (offsets 18 and 19).
  std::string oddPageSize = goodBytes;
  // The two bytes read as 0x0300, which is 768. SQLite page sizes are powers of two from 512 to
  // 65536.
  oddPageSize[16] = '\x03';
  oddPageSize[17] = '\x00';
  std::string newerFormat = goodBytes;
  newerFormat[18] = newerFormat[19] = '\x03';
  // The program's tables in a database whose texts are UTF-16.
  const fs::path utf16 = FDir / "utf16.db";
  {
    std::string sql = "PRAGMA encoding = 'UTF-16le';";
    // The statements are joined into a single script, so each gets a semicolon to end it.
    for (const char* statement : LorimandSchemaStatements) sql += std::string(statement) + ";";
    Tamper(utf16, sql);
  }

  // Some expected texts follow from the SQL. The 300 added triggers and the 7 entries of the
  // program give 307. The hex text of 524288 zero bytes has 1048576 characters. Setting both ports
  // to 70000 gives one named row and "1 more". A setting named timeout collides with TIMEOUT, so
  // names are compared without regard to case.
  struct Case {
    const char* name;
    std::string sql;    // run on a copy of the good export, or
    // When both texts are empty the case means a file of zero bytes, because an empty sql selects
    // this field.
    std::string bytes;  // the file's bytes when sql is empty
    TRestoreCheck check;
    const char* detail;  // a part of the message
  } cases[] = {
      {"missing column", "ALTER TABLE HOST DROP COLUMN PORT", "", TRestoreCheck::Schema,
       "table HOST has no column PORT"},
      {"extra column", "ALTER TABLE HOST ADD COLUMN NOTE TEXT", "", TRestoreCheck::Schema,
       "table HOST has a column NOTE that the program does not use"},
      {"column of another type",
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'DISPLAY_NAME TEXT', "
       "'DISPLAY_NAME VARCHAR') WHERE name = 'HOST'",
       "", TRestoreCheck::Schema, "column DISPLAY_NAME of table HOST is declared VARCHAR, not TEXT"},
      {"trigger", "CREATE TRIGGER WIPE AFTER INSERT ON HOST BEGIN DELETE FROM HOST; END", "", TRestoreCheck::Schema,
       "it has a trigger WIPE"},
      {"view in place of a table",
       "DROP TABLE SETTING; CREATE VIEW SETTING AS SELECT 'TIMEOUT' AS NAME, '5000' AS VALUE", "",
       TRestoreCheck::Schema, "SETTING is a view, not a table"},
      {"extra view", "CREATE VIEW HOSTS AS SELECT * FROM HOST", "", TRestoreCheck::Schema, "it has a view HOSTS"},
      {"extra table (statistics)", "ANALYZE", "", TRestoreCheck::Schema, "it has a table sqlite_stat1"},
      {"hundreds of triggers",
       "PRAGMA writable_schema = ON; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
       "INSERT INTO sqlite_master SELECT 'trigger', 'T' || x, 'HOST', 0, "
       "'CREATE TRIGGER T' || x || ' AFTER INSERT ON HOST BEGIN SELECT 1; END' FROM n",
       "", TRestoreCheck::Schema, "it has 307 schema entries, and the program makes 7"},
      {"index over other columns", "DROP INDEX IDX_HOST_ADDRESS; CREATE INDEX IDX_HOST_ADDRESS ON HOST(PORT)", "",
       TRestoreCheck::Schema, "the index IDX_HOST_ADDRESS is not defined as the program defines it"},
      {"constraint that refuses every new host",
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'ADDRESS TEXT NOT NULL', "
       "'ADDRESS TEXT NOT NULL CHECK (ADDRESS = ''a.example'')') WHERE name = 'HOST'",
       "", TRestoreCheck::Schema, "the table HOST is not defined as the program defines it"},
      {"huge ID", "INSERT INTO HOST (ID, ADDRESS, PORT) VALUES (1099511627776, 'big.example', 443)", "",
       TRestoreCheck::Values, "HOST row with ID 1099511627776: the identifier is outside 1 to 2147483647"},
      {"ID 0", "UPDATE HOST SET ID = 0 WHERE ID = 2", "", TRestoreCheck::Values, "HOST row with ID 0"},
      {"port -1", "UPDATE HOST SET PORT = -1 WHERE ID = 2", "", TRestoreCheck::Values,
       "HOST row with ID 2: port -1 is outside 1 to 65535"},
      {"port 99999", "UPDATE HOST SET PORT = 99999 WHERE ID = 1", "", TRestoreCheck::Values,
       "HOST row with ID 1: port 99999 is outside 1 to 65535"},
      {"port as text", "UPDATE HOST SET PORT = 'https' WHERE ID = 1", "", TRestoreCheck::Values,
       "HOST row with ID 1: the port is not a number"},
      {"empty address", "UPDATE HOST SET ADDRESS = '' WHERE ID = 1", "", TRestoreCheck::Values,
       "HOST row with ID 1: the address is empty"},
      {"1 MB address", "UPDATE HOST SET ADDRESS = replace(hex(zeroblob(524288)), '0', 'a') WHERE ID = 1", "",
       TRestoreCheck::Values, "HOST row with ID 1: the address is 1048576 bytes long (at most 1024)"},
      {"two bad rows", "UPDATE HOST SET PORT = 70000", "", TRestoreCheck::Values, "(and 1 more rows out of range)"},
      {"time-out below the clamp", "UPDATE SETTING SET VALUE = '1' WHERE NAME = 'TIMEOUT'", "",
       TRestoreCheck::Values, "setting TIMEOUT is 1, outside 5000 to 120000"},
      {"interval that is no number", "INSERT INTO SETTING VALUES ('CHECK_INTERVAL', 'often')", "",
       TRestoreCheck::Values, "setting CHECK_INTERVAL is not a whole number"},
      {"setting twice", "INSERT INTO SETTING VALUES ('timeout', '6000')", "", TRestoreCheck::Values,
       "setting timeout is there twice"},
      {"history of no host", "INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS) VALUES (77, "
       "'2026-12-01 10:00:00', '2026-12-01 10:00:00', 0)", "", TRestoreCheck::Values,
       "CHECK_HISTORY row with ID 2 belongs to no HOST row"},
      {"history status out of range", "UPDATE CHECK_HISTORY SET STATUS = 200", "", TRestoreCheck::Values,
       "CHECK_HISTORY row with ID 1: STATUS is 200, outside 0 to 8"},
      {"more settings than the program has", "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n "
       "WHERE x < 1000) INSERT INTO SETTING SELECT 'S' || x, 'v' FROM n", "", TRestoreCheck::Values,
       "table SETTING has more than 1000 rows"},
      {"setting name stored as a blob", "INSERT INTO SETTING VALUES (x'4E414D45', 'v')", "", TRestoreCheck::Values,
       "a setting name is not text"},
      {"setting value stored as a blob", "UPDATE SETTING SET VALUE = x'3132333435' WHERE NAME = 'TIMEOUT'", "",
       TRestoreCheck::Values, "setting TIMEOUT is not text"},
      {"history count that is no number", "UPDATE CHECK_HISTORY SET CHECK_COUNT = 'many'", "", TRestoreCheck::Values,
       "CHECK_HISTORY row with ID 1: CHECK_COUNT is not a whole number"},
      {"history name that is no text", "UPDATE CHECK_HISTORY SET SUBJECT_CN = x'41'", "", TRestoreCheck::Values,
       "CHECK_HISTORY row with ID 1: SUBJECT_CN is not text"},
      {"history grade that is no grade", "UPDATE CHECK_HISTORY SET GRADE = 'Z'", "", TRestoreCheck::Values,
       "CHECK_HISTORY row with ID 1: GRADE is not a grade"},
      {"history date that is no date", "UPDATE CHECK_HISTORY SET LAST_SEEN = 'yesterday'", "",
       TRestoreCheck::Values, "CHECK_HISTORY row with ID 1: LAST_SEEN is not a date"},
      {"a file that is not SQLite", "", std::string(8192, 'x'), TRestoreCheck::Format, "it is not an SQLite database"},
      {"a text file", "", "HOST,PORT\r\na.example,443\r\n", TRestoreCheck::Format,
       "it is not an SQLite database (too short)"},
      {"an empty file", "", std::string(), TRestoreCheck::Format, "the file is empty"},
      {"a page size of 768", "", oddPageSize, TRestoreCheck::Format, "its header is damaged (page size 768)"},
      {"a newer file format", "", newerFormat, TRestoreCheck::Format,
       "it uses a file format version this program does not know"},
      {"a damaged page", "", damaged, TRestoreCheck::Integrity, "it is damaged: "},
      {"texts in UTF-16", "", ReadBytes(utf16), TRestoreCheck::Format, "its texts are stored as UTF-16"},
      {"truncated at half", "", goodBytes.substr(0, goodBytes.size() / 2), TRestoreCheck::Format, "it is truncated"},
      {"truncated inside a page", "", goodBytes.substr(0, goodBytes.size() - 100), TRestoreCheck::Format,
       "it is truncated"},
  };
  ASSERT_FALSE(goodBytes.empty());

  // The manager works on the database, which must outlive it (it is opened anew below).
  auto manager = std::make_unique<THostManager>(*FDb, *FSettings);
  // A real manager is used here instead of the probe, so each refused import also goes through the
  // reload that the program would do.
  TManagerService service(*manager);
  service.LoadHosts();
  int index = 0;
  for (const auto& c : cases) {
    // A new name for each case, so a journal or log left by one case cannot be taken for part of
    // the next.
    const fs::path file = FDir / ("case" + std::to_string(index++) + ".db");
    if (!c.sql.empty()) {
      WriteBytes(file, goodBytes);
      Tamper(file, c.sql);
    } else {
      WriteBytes(file, c.bytes);
    }
    std::string message;
    // No case expects Source, so it marks "nothing was thrown" in the comparison below.
    TRestoreCheck check = TRestoreCheck::Source;
    try {
      ImportConfiguration(*FDb, *FSettings, service, Utf8(file), nullptr);
      // Does not end the loop: the checks below still run and show what the wrongly accepted file
      // changed. An exception of any other type is not caught and fails the test.
      ADD_FAILURE() << c.name << ": imported";
    } catch (const ERestoreRejected& e) {
      message = e.what();
      check = e.Check();
    }
    EXPECT_EQ(check, c.check) << c.name << ": " << message;
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // message begins with the phrase.
    EXPECT_EQ(message.rfind("The file was not imported: ", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << c.name << ": " << message;
    // Comparing inside EXPECT_TRUE keeps the raw database bytes out of the test output on a
    // failure. Equal bytes are a stricter demand than the equal snapshot below, which would miss a
    // rewritten page or a changed schema.
    EXPECT_TRUE(ReadBytes(live) == liveBytes) << c.name << ": the live file changed";
    EXPECT_EQ(Snapshot(), before) << c.name;
    // After a refusal the hosts are loaded again from the live database, and none of its rows may
    // be left out.
    EXPECT_TRUE(service.Skipped.empty()) << c.name;
    EXPECT_EQ(FSettings->Timeout(), 12345) << c.name;
    // The file offered is only read.
    EXPECT_TRUE(!c.sql.empty() || ReadBytes(file) == c.bytes) << c.name;
  }

  // Nothing of the refused files reached the live database: a new host is added and
  // stays, also for a new connection (a trigger would have deleted it there).
  service.AddHost("c.example", 443, "");
  // Two hosts from Fill and the new one.
  EXPECT_EQ(manager->Count(), 3);
  // The manager goes before the database it works on. The service still refers to it and must not
  // be used after this line.
  manager.reset();
  FDb.reset();
  FDb = std::make_unique<TLorimandDB>(Utf8(live));
  FDb->Open();
  // The old probe refers to the database object destroyed above, so it has to be replaced before
  // the next query.
  FHosts = std::make_unique<THostsProbe>(*FDb);
  EXPECT_EQ(FHosts->Query("SELECT ADDRESS FROM HOST ORDER BY ID"),
            (std::vector<std::string>{"a.example", "b.example", "c.example"}));
  EXPECT_EQ(FHosts->Query("SELECT COUNT(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"),
            (std::vector<std::string>{"0"}));
}

// The live database is not filled here, and the seeds are imported one after another into the same
// one. Each accepted seed must therefore replace the rows of the one before: 60 hosts after 3, not
// 63.
TEST_F(ConfigTransfer, DatabasesWrittenByAnotherSQLiteFromTheSameStatementsAreTaken) {
  // Made by Python's sqlite3 (fuzz/config_import_seeds.py): the sound ones are
  // imported, the tampered ones refused for their one fault.
  const fs::path seeds = fs::path(LORIMAND_SOURCE_DIR) / "fuzz" / "config_import";
  struct Case {
    const char* file;
    int hosts;  // -1: refused
    const char* detail;
  } cases[] = {
      {"schema-only", 0, ""},
      {"three-hosts", 3, ""},
      {"three-hosts-page-4096", 3, ""},
      {"write-ahead-log", 3, ""},
      {"many-hosts", 60, ""},
      {"trigger", -1, "it has a trigger WIPE"},
      {"port-out-of-range", -1, "HOST row with ID 2: port 99999 is outside 1 to 65535"},
      {"huge-id", -1, "HOST row with ID 1099511627776"},
      {"setting-timeout-below-clamp", -1, "setting TIMEOUT is 1, outside 5000 to 120000"},
  };
  for (const auto& c : cases) {
    std::string message;
    try {
      ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(seeds / c.file), nullptr);
    } catch (const ERestoreRejected& e) {
      message = e.what();
    }
    if (c.hosts < 0) {
      // A seed that was wrongly accepted leaves the message empty; the expected text is then not
      // found and the case fails.
      EXPECT_NE(message.find(c.detail), std::string::npos) << c.file << ": " << message;
      continue;
    }
    EXPECT_EQ(message, "") << c.file;
    EXPECT_EQ(FHosts->Loaded.size(), static_cast<size_t>(c.hosts)) << c.file;
    // The journal mode is stored in a database file, so copying a seed in write-ahead mode as it
    // is would switch the live database too.
    EXPECT_EQ(FHosts->Query("PRAGMA journal_mode"), (std::vector<std::string>{"delete"})) << c.file;
  }
  // The refused seeds come last, so this also shows that they left the settings of the accepted
  // ones alone.
  EXPECT_EQ(FSettings->ColorScheme(), "Sunset");
}

TEST_F(ConfigTransfer, AFileInWriteAheadModeIsImportedAndTheLiveFileKeepsItsJournal) {
  Fill();
  const fs::path file = FDir / "wal.db";
  ExportConfiguration(*FDb, Utf8(file), false);
  // The mode stays in the file's header after closing, while the new host is already in the file
  // itself. This separates the mode from the question of unread log contents. Sort order 2 puts
  // the host last in Loaded.
  Tamper(file,
         "PRAGMA journal_mode = WAL; INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (9, 'w.example', 993, 2)");
  ASSERT_FALSE(fs::exists(FDir / "wal.db-wal"));  // checkpointed when the last connection closed
  ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(file), nullptr);
  EXPECT_EQ(FHosts->Loaded, (std::vector<std::string>{"a.example:443", "b.example:8443", "w.example:993"}));
  EXPECT_EQ(FHosts->Query("PRAGMA journal_mode"), (std::vector<std::string>{"delete"}));
  // No copy, journal or shared-memory file is left beside the database.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(FDir)) names.push_back(e.path().filename().string());
  // A directory iterator gives no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"live.db", "wal.db"}));
}

// The names and bytes of every file in a folder.
std::map<std::string, std::string> FolderContents(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(dir))
    out[Utf8(e.path().filename())] = e.is_regular_file() ? ReadBytes(e.path()) : std::string("(folder)");
  return out;
}

// Appends to the full name as SQLite does: "backup.db" with "-wal" becomes "backup.db-wal". The
// slash operator would make a subfolder entry, and replacing the extension would lose ".db".
fs::path Beside(const fs::path& file, const char* suffix) { return fs::path(file.native() + fs::path(suffix).native()); }

// Runs the statements on the file in write-ahead mode and closes it without a
// checkpoint: their committed transactions stay in the log beside the file.
void CommitIntoWal(const fs::path& file, std::initializer_list<const char*> statements) {
  {
    // The block closes the connection before the shared-memory file is removed. Each statement
    // commits by itself, so two statements give two transactions in the log; the torn-log case
    // depends on that.
    TRawSQLite db(Utf8(file));
    db.Exec("PRAGMA journal_mode = WAL");
    db.KeepWalOnClose();
    for (const char* sql : statements) db.Exec(sql);
  }
  std::error_code ec;
  fs::remove(Beside(file, "-shm"), ec);  // only an index of the log
}

// Copies a database and its rollback journal to `target` in the middle of a large
// transaction (so that SQLite has written some of its pages into the file already)
// and then lets the transaction roll back: the copy is the file of a program that
// stopped before its transaction finished.
void CopyDuringUnfinishedTransaction(const fs::path& source, const fs::path& target) {
  TRawSQLite db(Utf8(source));
  // With room for one page SQLite has to write changed pages to the file before the commit, and it
  // must first save their old contents in the journal. With the usual cache the file would
  // probably still be unchanged when it is copied.
  db.Exec("PRAGMA cache_size = 1; BEGIN");
  db.Exec("UPDATE HOST SET ADDRESS = 'unfinished.example'");
  db.Exec("UPDATE SETTING SET VALUE = '99000' WHERE NAME = 'TIMEOUT'");
  // 300 rows with 1000 hexadecimal characters each make about 300 KB of changes, far more than the
  // cache holds.
  db.Exec("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 300) "
          "INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, ERROR_MESSAGE) "
          "SELECT 1, '2026-12-01 10:00:00', '2026-12-01 10:00:00', 5, hex(randomblob(500)) FROM n");
  WriteBytes(target, ReadBytes(source));
  // Both copies must be taken before the rollback, which restores the source and finishes with its
  // journal.
  WriteBytes(Beside(target, "-journal"), ReadBytes(Beside(source, "-journal")));
  db.Exec("ROLLBACK");
}

// A backup with the logs SQLite keeps beside a database: committed transactions
// still in the write-ahead log are imported, a transaction the rollback journal
// shows unfinished is not, and a log that cannot belong to the file is refused by
// name. The offered files are only read: nothing beside them changes or appears.
TEST_F(ConfigTransfer, LogsBesideTheFileAreAppliedOrRefusedByName) {
  Fill();
  const fs::path good = FDir / "good.db";
  ExportConfiguration(*FDb, Utf8(good), false);
  const std::string goodBytes = ReadBytes(good);
  ASSERT_GE(goodBytes.size(), 100u);
  // The page size is stored big-endian: 0x10 and 0x00 give 16 * 256 + 0 = 4096. The casts to
  // uint8_t keep a byte above 0x7F from turning negative.
  const uint32_t pageSize = (uint32_t{static_cast<uint8_t>(goodBytes[16])} << 8) | static_cast<uint8_t>(goodBytes[17]);
  const std::string before = Snapshot();
  const std::vector<std::string> goodHosts{"a.example:443", "b.example:8443"};
  const fs::path live = FDir / "live.db";

  int folders = 0;
  // A folder for each case, so that comparing the folder covers the offered file and its logs and
  // nothing else.
  auto folder = [&] {
    const fs::path dir = FDir / ("case" + std::to_string(folders++));
    fs::create_directories(dir);
    return dir;
  };
  auto copyOfGood = [&](const fs::path& dir) {
    const fs::path file = dir / "backup.db";
    WriteBytes(file, goodBytes);
    return file;
  };
  // The file alone, as the import used to take it: read from a copy in a folder of its own.
  auto fileAlone = [&](const fs::path& file, const std::string& sql) {
    // Copying under a new name into an empty folder separates the file from its logs, because
    // SQLite looks for them beside the file under its name. The answer is what the main file alone
    // holds.
    const fs::path dir = folder();
    WriteBytes(dir / "alone.db", ReadBytes(file));
    TRawSQLite db(Utf8(dir / "alone.db"));
    return db.Text(sql);
  };

  // Committed changes that sit in the write-ahead log only.
  const fs::path walDir = folder();
  const fs::path walFile = copyOfGood(walDir);
  CommitIntoWal(walFile, {"INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (9, 'w.example', 993, 2)",
                          "UPDATE SETTING SET VALUE = '23456' WHERE NAME = 'TIMEOUT'"});
  const std::string committedWal = ReadBytes(Beside(walFile, "-wal"));
  ASSERT_GT(ReadWalLogSummary(Utf8(Beside(walFile, "-wal"))).CommittedFrames, 0u);
  // Makes sure that the host is in the log and not yet in the file; otherwise the import could
  // pass without reading the log.
  ASSERT_EQ(fileAlone(walFile, "SELECT COUNT(*) FROM HOST WHERE ADDRESS = 'w.example'"), "0");

  // The same with a second transaction whose last frame, its commit, never arrived.
  const fs::path tornDir = folder();
  const fs::path tornFile = copyOfGood(tornDir);
  CommitIntoWal(tornFile, {"INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (9, 'w.example', 993, 2)",
                           "INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (10, 'torn.example', 443, 3)"});
  {
    const fs::path log = Beside(tornFile, "-wal");
    const uint64_t whole = ReadWalLogSummary(Utf8(log)).CommittedFrames;
    // Cuts exactly one frame: a 24-byte frame header and one page, so 4120 bytes with 4096-byte
    // pages.
    fs::resize_file(log, fs::file_size(log) - (24 + pageSize));
    const uint64_t left = ReadWalLogSummary(Utf8(log)).CommittedFrames;
    ASSERT_GT(left, 0u);
    // One frame was cut, but more than one stopped counting as committed. If the second
    // transaction had 3 frames, the count would fall by 3, and the 2 left in the log must be
    // ignored by the import.
    ASSERT_LT(left, whole - 1);  // the torn transaction still has frames in the log
  }

  // A file not in write-ahead mode, beside the log of the first case.
  const fs::path foreignDir = folder();
  WriteBytes(Beside(copyOfGood(foreignDir), "-wal"), committedWal);

  // A file in write-ahead mode beside the log of a database with 1 KiB pages.
  const fs::path smallDir = folder();
  {
    TRawSQLite db(Utf8(smallDir / "small.db"));
    // The page size has to be set before the first table is written, and it cannot be changed once
    // the database is in write-ahead mode.
    db.Exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL");
    db.KeepWalOnClose();
    for (const char* sql : LorimandSchemaStatements) db.Exec(sql);
    db.Exec("INSERT INTO HOST (ID, ADDRESS) VALUES (5, 'small.example')");
  }
  const fs::path otherPageDir = folder();
  WriteBytes(otherPageDir / "backup.db", ReadBytes(walFile));  // in write-ahead mode, its own log elsewhere
  WriteBytes(otherPageDir / "backup.db-wal", ReadBytes(smallDir / "small.db-wal"));

  // A transaction that never finished: some of its pages are in the file already,
  // the rollback journal beside it holds what they were.
  const fs::path hotDir = folder();
  // The source copy gets a folder that no case uses, since it has logs and a rollback of its own.
  CopyDuringUnfinishedTransaction(copyOfGood(folder()), hotDir / "backup.db");
  ASSERT_GT(fs::file_size(hotDir / "backup.db-journal"), 0u);
  // The file alone passes every check SQLite has and shows the unfinished change.
  ASSERT_EQ(fileAlone(hotDir / "backup.db", "PRAGMA integrity_check"), "ok");
  // Shows that an integrity check alone cannot catch this state. The import has to apply the
  // journal to get the old addresses back.
  ASSERT_NE(fileAlone(hotDir / "backup.db", "SELECT COUNT(*) FROM HOST WHERE ADDRESS = 'unfinished.example'"), "0");

  // A journal that a finished transaction left, its header zeroed (journal mode PERSIST).
  const fs::path persistDir = folder();
  {
    TRawSQLite db(Utf8(copyOfGood(persistDir)));
    db.Exec("PRAGMA journal_mode = PERSIST");
    // Committed, so the import must give 31000. Treating the leftover journal as live would bring
    // back 12345.
    db.Exec("UPDATE SETTING SET VALUE = '31000' WHERE NAME = 'TIMEOUT'");
  }
  ASSERT_GT(fs::file_size(persistDir / "backup.db-journal"), 0u);

  const fs::path emptyWalDir = folder();
  // The file itself is not in write-ahead mode, yet an empty log holds no changes that could be
  // lost, so the import goes through. The same holds for the next one, which has no valid log
  // header.
  WriteBytes(Beside(copyOfGood(emptyWalDir), "-wal"), "");
  const fs::path noWalDir = folder();
  WriteBytes(Beside(copyOfGood(noWalDir), "-wal"), std::string(4096, 'w'));
  const fs::path walFolderDir = folder();
  // Something that cannot be read as a log is refused and not skipped, in contrast to the two
  // cases above.
  fs::create_directories(Beside(copyOfGood(walFolderDir), "-wal"));

  struct Case {
    const char* name;
    fs::path dir;
    // An empty list doubles as the mark for a refusal, so a case that is imported must name at
    // least one host. The time-out of a refused case is not looked at.
    std::vector<std::string> hosts;  // empty: refused
    int32_t timeout;
    std::string detail;  // for a refused file, a part of the message
  } cases[] = {
      {"committed changes in the write-ahead log", walDir,
       {"a.example:443", "b.example:8443", "w.example:993"}, 23456, ""},
      {"a torn last transaction in the write-ahead log", tornDir,
       {"a.example:443", "b.example:8443", "w.example:993"}, 12345, ""},
      {"a write-ahead log beside a file not in write-ahead mode", foreignDir, {}, 0,
       "the write-ahead log \"" + Utf8(foreignDir / "backup.db-wal") +
           "\" beside it holds changes, but the file does not keep a write-ahead log"},
      {"a write-ahead log of another page size", otherPageDir, {}, 0,
       "the write-ahead log \"" + Utf8(otherPageDir / "backup.db-wal") +
           "\" beside it belongs to another database: its pages are 1024 bytes long, the file's " +
           std::to_string(pageSize)},
      {"a rollback journal of an unfinished transaction", hotDir, goodHosts, 12345, ""},
      {"a journal of a finished transaction", persistDir, goodHosts, 31000, ""},
      {"an empty write-ahead log", emptyWalDir, goodHosts, 12345, ""},
      {"a write-ahead log that is no log", noWalDir, goodHosts, 12345, ""},
      {"a folder in place of the write-ahead log", walFolderDir, {}, 0,
       "the write-ahead log \"" + Utf8(walFolderDir / "backup.db-wal") + "\" beside it is not a file"},
  };
  for (const auto& c : cases) {
    const auto offered = FolderContents(c.dir);
    // Taken anew in each round, because the successful imports in between may rewrite the live
    // file with the same contents but other bytes.
    const std::string liveBefore = ReadBytes(live);
    std::string message;
    TRestoreCheck check = TRestoreCheck::Source;
    try {
      ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(c.dir / "backup.db"), nullptr);
    } catch (const ERestoreRejected& e) {
      message = e.what();
      check = e.Check();
    }
    EXPECT_EQ(FolderContents(c.dir), offered) << c.name << ": the offered files changed";
    if (c.hosts.empty()) {
      // The faults here lie in the files beside the database, so the check must be Log and not one
      // of those for the database itself.
      EXPECT_EQ(check, TRestoreCheck::Log) << c.name << ": " << message;
      EXPECT_NE(message.find(c.detail), std::string::npos) << c.name << ": " << message;
      EXPECT_TRUE(ReadBytes(live) == liveBefore) << c.name << ": the live file changed";
      EXPECT_EQ(Snapshot(), before) << c.name;
      continue;
    }
    EXPECT_EQ(message, "") << c.name;
    EXPECT_EQ(FHosts->Loaded, c.hosts) << c.name;
    EXPECT_EQ(FSettings->Timeout(), c.timeout) << c.name;
    // Asks the live database directly, so it does not depend on what the reload saw: neither
    // uncommitted host may have come through.
    EXPECT_EQ(FHosts->Query("SELECT COUNT(*) FROM HOST WHERE ADDRESS IN ('unfinished.example', 'torn.example')"),
              (std::vector<std::string>{"0"}))
        << c.name;
    EXPECT_EQ(FHosts->Query("PRAGMA integrity_check"), (std::vector<std::string>{"ok"})) << c.name;
    // Back to the state before.
    ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(good), nullptr);
    // The refused cases compare with the same snapshot, so a failed return to it would make the
    // later results meaningless; the test stops here.
    ASSERT_EQ(Snapshot(), before) << c.name;
  }
  // No copy, journal or log of an import is left beside the live database.
  for (const auto& e : fs::directory_iterator(FDir))
    EXPECT_TRUE(e.is_directory() || e.path().filename() == "live.db" || e.path().filename() == "good.db")
        << e.path();
}

// Exporting over a file replaces its logs too: a rollback journal or write-ahead
// log of the old file would otherwise be applied to the new one when it is read.
TEST_F(ConfigTransfer, ExportOverAFileRemovesTheLogsOfTheFileReplaced) {
  Fill();
  const fs::path first = FDir / "first.db";
  ExportConfiguration(*FDb, Utf8(first), false);
  const fs::path target = FDir / "target.db";
  const fs::path work = FDir / "work";
  fs::create_directories(work);
  WriteBytes(work / "source.db", ReadBytes(first));
  // Puts the old database and a journal with pages to roll back at the export target. With the
  // write-ahead log added below, both kinds of leftover lie beside it.
  CopyDuringUnfinishedTransaction(work / "source.db", target);
  WriteBytes(work / "wal.db", ReadBytes(first));
  CommitIntoWal(work / "wal.db", {"INSERT INTO HOST (ID, ADDRESS) VALUES (9, 'old.example')"});
  WriteBytes(Beside(target, "-wal"), ReadBytes(work / "wal.db-wal"));

  // The live data now differs from the old target and from first.db, so the final comparison can
  // tell which one was read.
  Exec("DELETE FROM HOST WHERE ID = 2");
  Exec("INSERT INTO HOST (ID, ADDRESS, PORT, SORT_ORDER) VALUES (3, 'c.example', 8443, 2)");
  const std::string exported = Snapshot();
  // After this both logs must be gone: SQLite finds them by name alone, and the old journal would
  // write old pages into the new file.
  ExportConfiguration(*FDb, Utf8(target), true);
  EXPECT_FALSE(fs::exists(Beside(target, "-journal")));
  EXPECT_FALSE(fs::exists(Beside(target, "-wal")));

  // Moves the live database away from the exported state, so that the import of the target has
  // something to restore.
  ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(first), nullptr);
  ASSERT_NE(Snapshot(), exported);
  ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(target), nullptr);
  EXPECT_EQ(Snapshot(), exported);
  EXPECT_EQ(FHosts->Loaded, (std::vector<std::string>{"a.example:443", "c.example:8443"}));
}


// Runs of three words of an English message found in `text`: what a translation
// would have left in English.
std::vector<std::string> EnglishLeftIn(const std::string& english, const std::string& text) {
  // Splits at white space and slides a window of three words: "the file is empty" gives "the file
  // is" and "file is empty". Shorter overlaps are allowed, since names and single terms may
  // rightly stay the same.
  std::vector<std::string> words;
  std::istringstream in(english);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<std::string> left;
  // Adding to the index instead of subtracting from the size avoids an unsigned wrap-around: with
  // fewer than three words the loop does not run.
  for (size_t i = 0; i + 3 <= words.size(); ++i) {
    const std::string run = words[i] + " " + words[i + 1] + " " + words[i + 2];
    if (text.find(run) != std::string::npos) left.push_back(run);
  }
  return left;
}

// The messages the file actions show the user, in the user's language: each names
// the file it is about, and nothing of the English text is left.
TEST_F(ConfigTransfer, MessagesAreInTheUserLanguageAndNameTheFile) {
  Fill();
  // The folder name is not ASCII, so a message that handles the path in another encoding than
  // UTF-8 would not contain the expected name.
  const fs::path dir = FDir / std::u8string(u8"B\u00FCro");
  fs::create_directories(dir);
  const fs::path good = dir / "good.db";
  ExportConfiguration(*FDb, Utf8(good), false);
  const std::string goodBytes = ReadBytes(good);

  // 20 bytes, read below with a limit of 8 to provoke the message about size.
  WriteBytes(dir / "big.txt", "a.example\nb.example\n");
  WriteBytes(dir / "empty.db", "");
  // 220 bytes, longer than the 100-byte SQLite header, so it is refused for its contents and not
  // for being too short.
  WriteBytes(dir / "hosts.db", "a.example\nb.example\n" + std::string(200, '#'));
  WriteBytes(dir / "short.db", goodBytes.substr(0, goodBytes.size() - 100));
  // A log with committed changes beside a file that keeps no write-ahead log.
  const fs::path walSource = dir / "wal-source.db";
  WriteBytes(walSource, goodBytes);
  CommitIntoWal(walSource, {"INSERT INTO HOST (ID, ADDRESS) VALUES (9, 'w.example')"});
  WriteBytes(dir / "foreign.db", goodBytes);
  WriteBytes(dir / "foreign.db-wal", ReadBytes(Beside(walSource, "-wal")));
  WriteBytes(dir / "journal.db", goodBytes);
  fs::create_directories(dir / "journal.db-journal");

  struct Case {
    const char* name;
    // When it is empty the test asks for a translated message but not for a path in it.
    fs::path file;  // the file the message names, or empty
    // Run once for each language, so it must fail in the same way every time and leave its files
    // as they are.
    std::function<void()> action;
  } cases[] = {
      {"a host list that is missing", dir / "missing.txt",
       [&] { ImportHostsFromFile(Utf8(dir / "missing.txt"), *FHosts, nullptr); }},
      {"a host list that is too large", dir / "big.txt", [&] { ReadWholeFile(Utf8(dir / "big.txt"), 8); }},
      {"a report into a missing folder", dir / "none" / "report.txt",
       [&] { WriteWholeFile(Utf8(dir / "none" / "report.txt"), "x"); }},
      {"an export onto an existing file", good, [&] { ExportConfiguration(*FDb, Utf8(good), false); }},
      {"an export onto the database in use", {}, [&] { ExportConfiguration(*FDb, Utf8(FDir / "live.db"), true); }},
      {"an import of a missing file", dir / "missing.db",
       [&] { ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(dir / "missing.db"), nullptr); }},
      {"an import of a folder", dir, [&] { ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(dir), nullptr); }},
      {"an import of an empty file", {},
       [&] { ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(dir / "empty.db"), nullptr); }},
      {"an import of a text file", {},
       [&] { ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(dir / "hosts.db"), nullptr); }},
      {"an import of a truncated file", {},
       [&] { ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(dir / "short.db"), nullptr); }},
      {"an import beside a foreign write-ahead log", dir / "foreign.db-wal",
       [&] { ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(dir / "foreign.db"), nullptr); }},
      {"an import beside a folder for its journal", dir / "journal.db-journal",
       [&] { ImportConfiguration(*FDb, *FSettings, *FHosts, Utf8(dir / "journal.db"), nullptr); }},
  };
  // Returns an empty text when the action throws nothing; the check on the English messages below
  // turns that into a failure.
  auto messageOf = [](const Case& c) {
    try {
      c.action();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // The reasons a host list's lines are refused.
  const std::string hostLines = ", 443\n[::1\n[::1]x\nbad.example:0\na b.example\n";
  auto rejectedLines = [&] {
    return ImportHosts(std::span(reinterpret_cast<const uint8_t*>(hostLines.data()), hostLines.size()), *FHosts,
                       nullptr)
        .Rejected;
  };

  // This language table is shared by the whole process, and the messages of the file actions are
  // taken from it.
  Lang().Parse(LanguagesResource());
  Lang().SetLanguage("English");
  std::vector<std::string> english;
  // The English messages are collected first, as the reference against which each translation is
  // compared.
  for (const auto& c : cases) english.push_back(messageOf(c));
  const std::vector<std::string> englishLines = rejectedLines();
  ASSERT_EQ(englishLines.size(), 5u);

  for (const char* language : {"German", "Japanese"}) {
    Lang().SetLanguage(language);
    // An unknown name falls back to English, and the comparisons below would then fail with a
    // misleading reason.
    ASSERT_EQ(Lang().CurrentLanguage(), language);
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      const std::string message = messageOf(c);
      ASSERT_FALSE(english[i].empty()) << c.name;
      EXPECT_NE(message, english[i]) << language << ", " << c.name;
      std::string englishRest = english[i];
      if (!c.file.empty()) {
        const std::string name = Utf8(c.file);
        EXPECT_NE(message.find(name), std::string::npos) << language << ", " << c.name << ": " << message;
        // The path is rightly the same in both languages. If it holds spaces, its words would
        // count as English left over, so each occurrence is removed first.
        for (size_t at; (at = englishRest.find(name)) != std::string::npos;) englishRest.erase(at, name.size());
      }
      EXPECT_EQ(EnglishLeftIn(englishRest, message), std::vector<std::string>{})
          << language << ", " << c.name << ": " << message;
    }
    const std::vector<std::string> lines = rejectedLines();
    ASSERT_EQ(lines.size(), englishLines.size()) << language;
    for (size_t i = 0; i < lines.size(); ++i) {
      // The reasons name the line counted from 1, so the entry at index 0 must contain "1".
      EXPECT_NE(lines[i].find(std::to_string(i + 1)), std::string::npos) << language << ": " << lines[i];
      EXPECT_EQ(EnglishLeftIn(englishLines[i], lines[i]), std::vector<std::string>{})
          << language << ": " << lines[i] << " (" << englishLines[i] << ")";
    }
  }
  // The table outlives this test, and tests that run later in the same process compare English
  // messages.
  Lang().SetLanguage("English");
}

}  // namespace
}  // namespace lorimand

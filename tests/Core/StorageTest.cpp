#include "Core/Core.Storage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "Core/Core.Settings.h"
#include "Core/OSUtil.h"
#include "CoreTestSupport.h"
#include "RawSQLite.h"

namespace lorimand {
namespace {

using test::TTempFolder;

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The schema as the sqlite3 shell's .schema prints it: the stored CREATE texts.
std::string StoredSchema(TLorimandDB& db) {
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
  std::string out;
  while (db.Step()) out += db.GetText(0) + ";\n";
  return out;
}

std::string ExpectedSchema() {
  // SQLite keeps the statements as written, without "IF NOT EXISTS".
  std::string out;
  for (const char* sql : LorimandSchemaStatements) {
    std::string s = sql;
    auto at = s.find(" IF NOT EXISTS");
    if (at != std::string::npos) s.erase(at, 14);
    out += s + ";\n";
  }
  return out;
}

TEST(Storage, SchemaIsExactlyTheProgramsStatements) {
  TTempFolder dir;
  const std::string file = dir.File("Lorimand.db");
  TLorimandDB db(file);
  db.Open();
  EXPECT_EQ(StoredSchema(db), ExpectedSchema());
  EXPECT_NE(ExpectedSchema().find("CREATE TABLE SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT);\n"), std::string::npos);
  EXPECT_TRUE(db.EmptyTextAsNull);
  EXPECT_EQ(db.BusyTimeout(), 10000);
  {
    TSQLiteLock lock(db);
    TSQLiteStatementGuard guard(db);
    struct Pragma {
      const char* sql;
      const char* value;
    } pragmas[] = {{"PRAGMA foreign_keys", "1"}, {"PRAGMA synchronous", "1"}, {"PRAGMA journal_mode", "delete"}};
    for (const auto& p : pragmas) {
      db.Prepare(p.sql);
      ASSERT_TRUE(db.Step());
      EXPECT_EQ(db.GetText(0), p.value) << p.sql;
      db.Finalize();
    }
  }
#ifndef _WIN32
  // The sqlite3 shell agrees, when it is installed.
  if (std::system("command -v sqlite3 >/dev/null 2>&1") == 0) {
    std::string cmd = "sqlite3 '" + file + "' .schema";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    EXPECT_EQ(out, ExpectedSchema());
  }
#endif
}

TEST(Storage, ReopeningChangesNothingAndDeletesCascade) {
  TTempFolder dir;
  const std::string file = dir.File("Lorimand.db");
  {
    TLorimandDB db(file);
    db.Open();
    TSQLiteLock lock(db);
    db.Exec("INSERT INTO HOST (ID, ADDRESS) VALUES (1, 'a.example'), (2, 'b.example')");
    db.Exec(
        "INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS) VALUES "
        "(1, '2026-01-01 00:00:00', '2026-01-01 00:00:00', 0), (1, '2026-01-02 00:00:00', '2026-01-02 00:00:00', 5), "
        "(2, '2026-01-01 00:00:00', '2026-01-01 00:00:00', 0)");
  }
  const std::string before = ReadFile(dir.Path / "Lorimand.db");
  {
    TLorimandDB db(file);
    db.Open();
  }
  EXPECT_EQ(ReadFile(dir.Path / "Lorimand.db"), before);

  TLorimandDB db(file);
  db.Open();
  TSQLiteLock lock(db);
  db.Exec("DELETE FROM HOST WHERE ID = 1");
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT HOST_ID, COUNT(*) FROM CHECK_HISTORY GROUP BY HOST_ID");
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.GetInt(0), 2);
  EXPECT_EQ(db.GetInt(1), 1);
  EXPECT_FALSE(db.Step());
  db.Finalize();
  // A history row needs its host.
  EXPECT_THROW(db.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS) VALUES (9, 'x', 'x', 0)"),
               ESQLiteException);
}

// An import creates the schema parts its file lacks: a backup without one of the
// indexes is taken and the index made again, and so is one with the index on
// LAST_SEEN that a few versions made (dropped again). A changed index and a missing
// table are still refused.
TEST(Storage, ImportCreatesAMissingIndexAndRefusesChangedParts) {
  struct Case {
    const char* sql;  // run on the backup
    bool imported;
    const char* detail;
  } cases[] = {
      {"DROP INDEX IDX_HOST_ADDRESS", true, ""},
      {"DROP INDEX IDX_CHECK_HISTORY_HOST_FIRST", true, ""},
      // As the versions that made it wrote it: taken, and the index dropped.
      {"CREATE INDEX IDX_CHECK_HISTORY_LAST_SEEN ON CHECK_HISTORY(LAST_SEEN)", true, ""},
      {"DROP INDEX IDX_CHECK_HISTORY_SERIAL; "
       "CREATE INDEX IDX_CHECK_HISTORY_LAST_SEEN ON CHECK_HISTORY(LAST_SEEN)",
       true, ""},
      {"DROP INDEX IDX_CHECK_HISTORY_SERIAL", true, ""},
      {"DROP INDEX IDX_CHECK_HISTORY_SERIAL; DROP INDEX IDX_HOST_ADDRESS", true, ""},
      {"DROP INDEX IDX_HOST_ADDRESS; CREATE INDEX IDX_HOST_ADDRESS ON HOST(PORT)", false,
       "the index IDX_HOST_ADDRESS is not defined as the program defines it"},
      {"DROP INDEX IDX_CHECK_HISTORY_SERIAL; CREATE INDEX IDX_CHECK_HISTORY_SERIAL ON CHECK_HISTORY(SERIAL_NUMBER)",
       false, "the index IDX_CHECK_HISTORY_SERIAL is not defined as the program defines it"},
      {"CREATE INDEX IDX_EXTRA ON HOST(PORT)", false, "it has an index IDX_EXTRA that the program does not make"},
      // The retired name with another definition is no index an earlier version made.
      {"CREATE INDEX IDX_CHECK_HISTORY_LAST_SEEN ON CHECK_HISTORY(FIRST_SEEN)", false,
       "it has an index IDX_CHECK_HISTORY_LAST_SEEN that the program does not make"},
      {"CREATE INDEX IDX_CHECK_HISTORY_LAST_SEEN ON HOST(ADDRESS, PORT)", false,
       "it has an index IDX_CHECK_HISTORY_LAST_SEEN that the program does not make"},
      {"DROP TABLE CHECK_HISTORY", false, "it has no table CHECK_HISTORY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    TTempFolder dir;
    const std::string backup = dir.File("backup.db");
    {
      TLorimandDB source(dir.File("source.db"));
      source.Open();
      TSQLiteLock lock(source);
      source.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER, CREATED_AT) VALUES "
                  "(1, 'a.example', 443, 1, 0, '2026-01-01 00:00:00')");
      source.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, GRADE) VALUES "
                  "(1, '2026-01-01 00:00:00', '2026-01-02 00:00:00', 0, 'A')");
      source.Exec(c.sql);
      source.BackupTo(backup, false);
    }
    TLorimandDB live(dir.File("Lorimand.db"));
    live.Open();
    TSQLiteLock lock(live);
    std::string message;
    try {
      live.RestoreFrom(backup);
    } catch (const ERestoreRejected& e) {
      message = e.what();
    }
    if (c.imported) {
      EXPECT_EQ(message, "");
      // Every schema part again, each as the program defines it.
      TSQLiteStatementGuard guard(live);
      for (const char* sql : LorimandSchemaStatements) {
        std::string want = sql;
        want.erase(want.find(" IF NOT EXISTS"), 14);
        live.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE sql = ?1");
        live.BindText(1, want);
        ASSERT_TRUE(live.Step());
        EXPECT_EQ(live.GetInt64(0), 1) << want;
      }
      // And nothing else: no retired index either.
      live.Prepare("SELECT COUNT(*) FROM sqlite_master WHERE sql IS NOT NULL");
      ASSERT_TRUE(live.Step());
      EXPECT_EQ(live.GetInt64(0), static_cast<int64_t>(std::size(LorimandSchemaStatements)));
      live.Prepare("SELECT ADDRESS FROM HOST");
      ASSERT_TRUE(live.Step());
      EXPECT_EQ(live.GetText(0), "a.example");
    } else {
      EXPECT_NE(message.find(c.detail), std::string::npos) << message;
    }
  }
}

// A database written by a version that made the index on LAST_SEEN loses it on its
// next open, and nothing else: its rows stay, and its schema is the program's own.
class TOlderDB : public TSQLiteDBEx {
 public:
  explicit TOlderDB(std::string fileName) : TSQLiteDBEx(std::move(fileName)) {}

 protected:
  // The schema of a version that still made the retired indexes.
  void InitSchema() override {
    TSQLiteLock lock(*this);
    for (const char* sql : LorimandSchemaStatements) Exec(sql);
    for (const TRetiredIndex& index : RetiredIndexes) Exec(index.Statement);
  }
};

TEST(Storage, OpenDropsTheRetiredIndexOfAnOlderDatabase) {
  TTempFolder dir;
  const std::string file = dir.File("Lorimand.db");
  {
    TOlderDB older(file);
    older.Open();
    TSQLiteLock lock(older);
    older.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER, CREATED_AT) VALUES "
               "(1, 'a.example', 443, 1, 0, '2026-01-01 00:00:00')");
    older.Exec("INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, SERIAL_NUMBER) VALUES "
               "(1, '2026-01-01 00:00:00', '2026-01-02 00:00:00', 0, '0A1B')");
  }
  TLorimandDB db(file);
  db.Open();
  EXPECT_EQ(StoredSchema(db), ExpectedSchema());
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT SERIAL_NUMBER FROM CHECK_HISTORY WHERE HOST_ID = 1");
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.GetText(0), "0A1B");
  db.Finalize();
  db.Prepare("PRAGMA integrity_check");
  ASSERT_TRUE(db.Step());
  EXPECT_EQ(db.GetText(0), "ok");
}

// The file's format is the six statements, in their order, as they are written
// here: a file made by them (by another program, or a version that made no other
// index) is opened without a byte of it changing, and its schema is the program's.
TEST(Storage, OpeningAFileOfTheSchemaChangesNothingInIt) {
  const char* const statements[] = {
      "CREATE TABLE SETTING (NAME TEXT PRIMARY KEY, VALUE TEXT)",
      "CREATE TABLE HOST (ID INTEGER PRIMARY KEY, ADDRESS TEXT NOT NULL, DISPLAY_NAME TEXT, PORT INTEGER DEFAULT "
      "443, ENABLED INTEGER DEFAULT 1, SORT_ORDER INTEGER DEFAULT 0, CREATED_AT TEXT DEFAULT (datetime('now')))",
      "CREATE INDEX IDX_HOST_ADDRESS ON HOST(ADDRESS)",
      "CREATE TABLE CHECK_HISTORY (ID INTEGER PRIMARY KEY, HOST_ID INTEGER NOT NULL, FIRST_SEEN TEXT NOT NULL, "
      "LAST_SEEN TEXT NOT NULL, CHECK_COUNT INTEGER DEFAULT 1, STATUS INTEGER NOT NULL, GRADE TEXT, SUBJECT_CN "
      "TEXT, ISSUER TEXT, SERIAL_NUMBER TEXT, NOT_BEFORE TEXT, NOT_AFTER TEXT, SANS TEXT, FINGERPRINT TEXT, "
      "KEY_ALGORITHM TEXT, KEY_SIZE INTEGER, SIGNATURE_ALGORITHM TEXT, IS_SELF_SIGNED INTEGER DEFAULT 0, "
      "TLS_VERSION TEXT, CIPHER_SUITE TEXT, ERROR_MESSAGE TEXT, FOREIGN KEY (HOST_ID) REFERENCES HOST(ID) ON "
      "DELETE CASCADE)",
      "CREATE INDEX IDX_CHECK_HISTORY_HOST_FIRST ON CHECK_HISTORY(HOST_ID, FIRST_SEEN)",
      "CREATE INDEX IDX_CHECK_HISTORY_SERIAL ON CHECK_HISTORY(HOST_ID, SERIAL_NUMBER)",
  };
  TTempFolder dir;
  const std::string file = dir.File("Lorimand.db");
  {
    test::TRawSQLite made(file);
    for (const char* sql : statements) made.Exec(sql);
    made.Exec("INSERT INTO HOST (ID, ADDRESS, PORT, ENABLED, SORT_ORDER, CREATED_AT) VALUES "
              "(1, 'a.example', 443, 1, 0, '2026-01-01 00:00:00');"
              "INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, STATUS, SERIAL_NUMBER) VALUES "
              "(1, '2026-01-01 00:00:00', '2026-01-02 00:00:00', 0, '0A1B');");
  }
  const std::string before = ReadFile(test::Utf8Path(file));
  ASSERT_FALSE(before.empty());
  {
    TLorimandDB db(file);
    db.Open();
    EXPECT_EQ(StoredSchema(db), ExpectedSchema());
    db.Close();
  }
  EXPECT_TRUE(ReadFile(test::Utf8Path(file)) == before) << "the open changed the file";
}

TEST(Storage, ProcessDatabaseLivesInTheRoamingApplicationDataFolder) {
#ifndef _WIN32
  // Keep the user's own configuration folder out of the test.
  static TTempFolder* config = new TTempFolder();  // lives as long as the process database
  setenv("XDG_CONFIG_HOME", config->File("cfg").c_str(), 1);
#endif
  const std::string appData = OSUtilInstance().GetAppDataFolder();
  ASSERT_FALSE(appData.empty());
  const char sep = PathDelimiter();
  const std::string expected =
      appData + sep + "Vantorel" + sep + "Lorimand" + sep + "Lorimand.db";
  EXPECT_EQ(StorageFileName(), expected);
  TLorimandDB& db = Storage();
  EXPECT_EQ(&db, &Storage());
  EXPECT_EQ(db.FileName(), expected);
  EXPECT_TRUE(std::filesystem::exists(test::Utf8Path(expected)));
#ifdef _WIN32
  // Windows (and Wine's prefix) keep it under the user's AppData\Roaming.
  EXPECT_NE(appData.find("AppData\\Roaming"), std::string::npos) << appData;
  const char* env = std::getenv("APPDATA");
  if (env != nullptr) {
    EXPECT_EQ(test::Utf8Path(appData), std::filesystem::path(env));
  }
#else
  EXPECT_EQ(appData, config->File("cfg"));
#endif
  // The process-wide settings sit on it.
  Settings().SetInteger(SettingTileSize, 2);
  Settings().Save();
  EXPECT_EQ(Settings().TileSize(), 2);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

TEST(Storage, OpenFailuresRaiseAndLeaveTheObjectClosed) {
  TTempFolder dir;
  {
    TLorimandDB db(dir.File("missing/Lorimand.db"));
    try {
      db.Open();
      FAIL() << "no exception";
    } catch (const ESQLiteException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Unable to open the database file", 0), 0u) << e.what();
    }
    EXPECT_FALSE(db.IsOpen());
  }
  {
    std::ofstream(dir.Path / "notes.db", std::ios::binary) << std::string(3000, 'n');
    TLorimandDB db(dir.File("notes.db"));
    EXPECT_THROW(db.Open(), ESQLiteException);
    EXPECT_FALSE(db.IsOpen());
    TSQLiteLock lock(db);
    EXPECT_THROW(db.Exec("SELECT 1"), ESQLiteException);  // not open: a clear error
  }
}

// Every operation on a database that was closed (or never opened) raises a clear
// error instead of reaching the library with no connection.
TEST(Storage, OperationsOnAClosedDatabaseRaise) {
  TTempFolder dir;
  TLorimandDB db(dir.File("Lorimand.db"));
  db.Open();
  db.Close();
  TSQLiteLock lock(db);
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"Exec", [&] { db.Exec("SELECT 1"); }},
      {"Prepare", [&] { db.Prepare("SELECT 1"); }},
      {"PrepareKept", [&] { db.PrepareKept("SELECT 1"); }},
      {"Step", [&] { db.Step(); }},
      {"BeginTransaction", [&] { db.BeginTransaction(); }},
      {"SetBusyTimeout", [&] { db.SetBusyTimeout(50); }},
      {"BackupTo", [&] { db.BackupTo(dir.File("copy.db"), true); }},
      {"RestoreFrom", [&] { db.RestoreFrom(dir.File("copy.db")); }},
  };
  for (const auto& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.what << ": no exception";
    } catch (const ESQLiteException& e) {
      EXPECT_FALSE(std::string(e.what()).empty()) << c.what;
    }
    EXPECT_FALSE(db.IsOpen()) << c.what;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.Path / "copy.db"));
}

TEST(Storage, ReadingADamagedFileRaisesInsteadOfShowingNoRows) {
  TTempFolder dir;
  const std::string file = dir.File("Lorimand.db");
  {
    TLorimandDB db(file);
    db.Open();
    TSQLiteLock lock(db);
    db.BeginTransaction();
    for (int i = 0; i < 300; ++i)
      db.Exec("INSERT INTO HOST (ADDRESS, DISPLAY_NAME) VALUES ('host" + std::to_string(i) +
              ".example', 'A display name long enough to fill several pages of the table')");
    db.Commit();
  }
  {
    // Damage every page after the first two (the schema stays readable).
    std::fstream f(dir.Path / "Lorimand.db", std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(0, std::ios::end);
    const auto size = static_cast<size_t>(f.tellg());
    ASSERT_GT(size, 4u * 4096u);
    f.seekp(2 * 4096);
    f << std::string(size - 2 * 4096, '\x5a');
  }
  TLorimandDB db(file);
  db.Open();
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT ADDRESS FROM HOST ORDER BY ID");
  try {
    while (db.Step()) {
    }
    FAIL() << "the damaged table read as complete";
  } catch (const ESQLiteException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("The database disk image is malformed", 0), 0u) << e.what();
  }
}

}  // namespace
}  // namespace lorimand

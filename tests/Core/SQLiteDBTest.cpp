#include "Core/General.SQLiteDB.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "Core/Core.Storage.h"
#include "CoreTestSupport.h"
#include "RawSQLite.h"

namespace lorimand {
namespace {

using test::TPinnedTimeAndLocale;
using test::TRawSQLite;
using test::TTempFolder;

// The program's database on a file of the test's own.
struct TTestDB {
  explicit TTestDB(const std::string& file) : Db(file) { Db.Open(); }
  TLorimandDB Db;
};

std::string Message(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESQLiteException& e) {
    return e.what();
  }
  return "(no exception)";
}

int64_t CountRows(TLorimandDB& db, const std::string& table) {
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(db.Step());
  return db.GetInt64(0);
}

TEST(SQLiteDates, DateToTextAndTextToDate) {
  TPinnedTimeAndLocale pin(46088.5);
  const TDateTime march7 = EncodeDateTime(2026, 3, 7);
  struct Case {
    const char* text;
    double value;
  } reads[] = {
      {"2026-03-07 09:05:00", march7 + (9 * 60 + 5) / 1440.0},
      {"2026-03-07", march7},
      {"2026-03-07T09:05:00", march7 + (9 * 60 + 5) / 1440.0},  // separators not looked at
      {"2026-02-30 10:00:00", 0},                               // no such day
      {"2026-13-01", 0},
      {"2026-03-07 24:00:00", 0},
      {"2026-03-07 09:60:00", 0},
      {"", 0},
      {"2026-3-7", 0},
      {"2026-03-07 09:05", 0},
      {"20x6-03-07", 0},
      {"2026-03-07 0a:05:00", 0},
      {"0000-01-01", 0},
      {"1899-12-30 00:00:00", 0},
      {"1899-12-29 06:00:00", -1.25},
      {"9999-12-31 23:59:59", 2958465 + 86399 / 86400.0},
  };
  for (const auto& c : reads) EXPECT_NEAR(TextToDate(c.text), c.value, 1e-9) << c.text;

  EXPECT_EQ(DateToText(march7 + (9 * 60 + 5) / 1440.0, true), "2026-03-07 09:05:00");
  EXPECT_EQ(DateToText(march7 + (9 * 60 + 5) / 1440.0, false), "2026-03-07");
  EXPECT_EQ(DateToText(march7 + (23 * 3600 + 59 * 60 + 59) / 86400.0), "2026-03-07 23:59:59");
  EXPECT_EQ(DateToText(march7 + 0.9999999999), "2026-03-08 00:00:00");  // rounds to the millisecond
  EXPECT_EQ(DateToText(0), "1899-12-30 00:00:00");
  EXPECT_EQ(DateToText(1e300), "");
  // Every second of a day survives the round trip.
  for (int s = 0; s < 86400; s += 97) {
    TDateTime v = march7 + s / 86400.0;
    EXPECT_NEAR(TextToDate(DateToText(v)), v, 0.5 / 86400.0) << s;
  }
}

TEST(SQLiteErrors, ResultCodeTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "Successful result"},
      {1, "SQL error or missing database"},
      {5, "The database file is locked"},
      {11, "The database disk image is malformed"},
      {19, "Abort due to constraint violation"},
      {23, "Authorization denied"},
      {100, "sqlite_step() has another row ready"},
      {101, "sqlite_step() has finished executing"},
      {25, "Unknown DB error (25)"},
      {26, "Unknown DB error (26)"},
      {-1, "Unknown DB error (-1)"},
      {SQLITE_BUSY_SNAPSHOT, "The database file is locked"},
  };
  for (const auto& c : cases) EXPECT_EQ(SQLiteErrorText(c.code), c.text) << c.code;

  TTempFolder dir;
  TTestDB t(dir.File("a.db"));
  EXPECT_NO_THROW(t.Db.CheckResult(SQLITE_OK));
  EXPECT_NO_THROW(t.Db.CheckResult(SQLITE_ROW));
  EXPECT_NO_THROW(t.Db.CheckResult(SQLITE_DONE));
  try {
    t.Db.CheckResult(25);
    FAIL();
  } catch (const ESQLiteException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unknown DB error (25)", 0), 0u) << e.what();
    EXPECT_EQ(e.ResultCode(), 25);
  }
  // Exec carries the library's own message; a bad parameter name raises (index 0).
  TSQLiteLock lock(t.Db);
  EXPECT_EQ(Message([&] { t.Db.Exec("SELEC 1"); }), "SQL error or missing database: near \"SELEC\": syntax error");
  t.Db.Prepare("SELECT :A");
  EXPECT_EQ(Message([&] { t.Db.BindInt("B", 1); }), "Unknown DB error (25): column index out of range");
  EXPECT_EQ(Message([&] { t.Db.GetText("NOPE"); }).rfind("Unknown DB error (25)", 0), 0u);
  t.Db.Finalize();
  EXPECT_EQ(Message([&] { t.Db.Prepare("SELECT * FROM MISSING"); }),
            "SQL error or missing database: no such table: MISSING");
  EXPECT_EQ(Message([&] { t.Db.Step(); }).rfind("Library used incorrectly", 0), 0u);  // nothing prepared
  // A constraint violation raises out of StepAndReset with its message.
  t.Db.Prepare("INSERT INTO HOST (ADDRESS) VALUES (:A)");
  t.Db.BindNull("A");
  EXPECT_EQ(Message([&] { t.Db.StepAndReset(); }),
            "Abort due to constraint violation: NOT NULL constraint failed: HOST.ADDRESS");
  t.Db.Finalize();
}

TEST(SQLiteLock, StatementsNeedTheLockAndUnlockMustBalance) {
  TTempFolder dir;
  TTestDB t(dir.File("a.db"));
  EXPECT_EQ(Message([&] { t.Db.Exec("SELECT 1"); }), "Database access requires locking");
  EXPECT_EQ(Message([&] { t.Db.Prepare("SELECT 1"); }), "Database access requires locking");
  EXPECT_EQ(Message([&] { t.Db.Unlock(); }), "Database locking is not balanced");
  EXPECT_EQ(Message([&] { t.Db.Exec("SELECT 1"); }), "Database access requires locking");

  // Re-entrant for the holder.
  t.Db.Lock();
  t.Db.Lock();
  EXPECT_EQ(t.Db.LockCount(), 2);
  t.Db.Exec("SELECT 1");
  t.Db.Unlock();
  t.Db.Exec("SELECT 1");
  t.Db.Unlock();
  EXPECT_EQ(t.Db.LockCount(), 0);
  EXPECT_EQ(Message([&] { t.Db.Unlock(); }), "Database locking is not balanced");

  // Another thread can neither use nor release the lock this thread holds.
  t.Db.Lock();
  std::string otherUnlock, otherExec;
  std::thread([&] {
    otherUnlock = Message([&] { t.Db.Unlock(); });
    otherExec = Message([&] { t.Db.Exec("SELECT 1"); });
  }).join();
  EXPECT_EQ(otherUnlock, "Database locking is not balanced");
  EXPECT_EQ(otherExec, "Database access requires locking");
  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    t.Db.Lock();
    acquired = true;
    t.Db.Exec("SELECT 1");
    t.Db.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired.load());  // still held by this thread
  t.Db.Exec("SELECT 1");
  t.Db.Unlock();
  waiter.join();
  EXPECT_TRUE(acquired.load());
}

TEST(SQLiteStatements, BindsColumnsAndTransactions) {
  TTempFolder dir;
  TTestDB t(dir.File("a.db"));
  TSQLiteLock lock(t.Db);
  t.Db.Exec("CREATE TABLE T (A TEXT, B INTEGER, C TEXT)");
  t.Db.Prepare("INSERT INTO T (A, B, C) VALUES (:A, :B, :C)");
  t.Db.EmptyTextAsNull = false;
  t.Db.BindText("A", "");
  t.Db.BindBool("B", true);
  t.Db.BindDateTime("C", EncodeDateTime(2026, 3, 7, 9, 5, 0));
  t.Db.StepAndReset();
  t.Db.EmptyTextAsNull = true;
  t.Db.ZeroDateAsNull = true;
  t.Db.BindText("A", "");
  t.Db.BindInt64("B", 5000000000LL);
  t.Db.BindDateTime("C", 0);
  t.Db.StepAndReset();
  t.Db.ZeroDateAsNull = false;
  t.Db.BindText("A", "\xc3\xa9t\xc3\xa9 \"quoted\" 'x'");
  t.Db.BindInt("B", -7);
  t.Db.BindDateTime("C", 0);
  t.Db.StepAndReset();
  EXPECT_GE(t.Db.LastInsertRowId(), 3);
  t.Db.Finalize();

  t.Db.Prepare("SELECT a, b, c FROM T ORDER BY ROWID");
  ASSERT_EQ(t.Db.ColumnNames().size(), 3u);
  ASSERT_TRUE(t.Db.Step());
  EXPECT_FALSE(t.Db.IsNull("A"));  // empty text kept as text
  EXPECT_EQ(t.Db.GetText("a"), "");
  EXPECT_TRUE(t.Db.GetBool("B"));
  EXPECT_NEAR(t.Db.GetDateTime("C"), EncodeDateTime(2026, 3, 7, 9, 5, 0), 1e-9);
  EXPECT_EQ(t.Db.GetText("C"), "2026-03-07 09:05:00");
  ASSERT_TRUE(t.Db.Step());
  EXPECT_TRUE(t.Db.IsNull("A"));  // empty text as NULL
  EXPECT_EQ(t.Db.GetInt64("B"), 5000000000LL);
  EXPECT_TRUE(t.Db.IsNull("C"));  // zero date as NULL
  EXPECT_EQ(t.Db.GetDateTime("C"), 0);
  ASSERT_TRUE(t.Db.Step());
  EXPECT_EQ(t.Db.GetText(0), "\xc3\xa9t\xc3\xa9 \"quoted\" 'x'");
  EXPECT_EQ(t.Db.GetInt(1), -7);
  EXPECT_EQ(t.Db.GetText("C"), "1899-12-30 00:00:00");
  EXPECT_FALSE(t.Db.Step());
  EXPECT_THROW(t.Db.GetText(5), ESQLiteException);
  EXPECT_THROW(t.Db.GetInt(-1), ESQLiteException);
  t.Db.Finalize();
  EXPECT_TRUE(t.Db.ColumnNames().empty());

  // A rolled-back transaction leaves nothing behind.
  t.Db.BeginTransaction();
  EXPECT_TRUE(t.Db.InTransaction());
  t.Db.Exec("DELETE FROM T");
  t.Db.Rollback();
  EXPECT_FALSE(t.Db.InTransaction());
  t.Db.Prepare("SELECT COUNT(*) FROM T");
  ASSERT_TRUE(t.Db.Step());
  EXPECT_EQ(t.Db.GetInt(0), 3);
  t.Db.Finalize();

  // A scoped transaction rolls back unless committed, also when an error leaves it.
  const auto count = [&] {
    t.Db.Prepare("SELECT COUNT(*) FROM T");
    EXPECT_TRUE(t.Db.Step());
    const int n = t.Db.GetInt(0);
    t.Db.Finalize();
    return n;
  };
  {
    TSQLiteTransaction transaction(t.Db);
    t.Db.Exec("DELETE FROM T WHERE ROWID = 1");
  }
  EXPECT_FALSE(t.Db.InTransaction());
  EXPECT_EQ(count(), 3);
  EXPECT_THROW(
      {
        TSQLiteTransaction transaction(t.Db);
        t.Db.Exec("DELETE FROM T WHERE ROWID = 1");
        t.Db.Exec("NOT SQL");
        transaction.Commit();
      },
      ESQLiteException);
  EXPECT_FALSE(t.Db.InTransaction());
  EXPECT_EQ(count(), 3);
  {
    TSQLiteTransaction transaction(t.Db);
    t.Db.Exec("DELETE FROM T WHERE ROWID = 1");
    transaction.Commit();
  }
  EXPECT_FALSE(t.Db.InTransaction());
  EXPECT_EQ(count(), 2);
}

// An empty text is bound as text unless EmptyTextAsNull is set, however it is
// held (a text view with no characters behind it included), and as NULL when set.
TEST(SQLiteStatements, EmptyTextsBindAsTextOrNullByTheSetting) {
  TTempFolder dir;
  TTestDB t(dir.File("empty.db"));
  TSQLiteLock lock(t.Db);
  const std::string held = "abc";
  struct Case {
    const char* what;
    std::string_view text;
  } cases[] = {
      {"an empty literal", ""},
      {"a view of nothing", std::string_view()},
      {"the end of a text", std::string_view(held).substr(3)},
  };
  for (const bool asNull : {false, true}) {
    t.Db.EmptyTextAsNull = asNull;
    for (const auto& c : cases) {
      TSQLiteStatementGuard guard(t.Db);
      t.Db.Prepare("SELECT typeof(:V), :V = ''");
      t.Db.BindText("V", c.text);
      ASSERT_TRUE(t.Db.Step());
      EXPECT_EQ(t.Db.GetText(0), asNull ? "null" : "text") << c.what << ", as NULL " << asNull;
      EXPECT_EQ(t.Db.IsNull(1), asNull) << c.what;
    }
  }
}

// A statement kept compiled by PrepareKept runs again as a fresh one would: its
// parameters unbound, its reading ended (another connection may write at once),
// each text its own statement; Close frees every kept one (the connection closes
// cleanly and opens again), and a restore does not leave one behind on the old
// schema.
// A connection with no schema of its own and no checks on a restored file.
class TPlainDB : public TSQLiteDBEx {
 public:
  using TSQLiteDBEx::TSQLiteDBEx;

 protected:
  void InitSchema() override {}
};

TEST(SQLiteStatements, KeptStatementsRunAgainAsFreshOnes) {
  TTempFolder dir;
  const std::string file = dir.File("a.db");
  struct TPlain {
    explicit TPlain(const std::string& name) : Db(name) { Db.Open(); }
    TPlainDB Db;
  } t(file);
  TSQLiteLock lock(t.Db);
  t.Db.Exec("CREATE TABLE T (A INTEGER, B TEXT)");
  const std::string insert = "INSERT INTO T (A, B) VALUES (:A, :B)";
  const std::string select = "SELECT B FROM T WHERE A = :A";
  auto insertRow = [&](int a, const char* b) {
    TSQLiteStatementGuard guard(t.Db);
    t.Db.PrepareKept(insert);
    t.Db.BindInt("A", a);
    if (b != nullptr) t.Db.BindText("B", b);
    t.Db.StepAndReset();
    return t.Db.Statement();
  };
  auto read = [&](int a) {
    TSQLiteStatementGuard guard(t.Db);
    t.Db.PrepareKept(select);
    EXPECT_EQ(t.Db.ColumnNames(), std::vector<std::string>{"B"});
    t.Db.BindInt("A", a);
    if (!t.Db.Step()) return std::string("(no row)");
    return t.Db.IsNull("B") ? std::string("(null)") : t.Db.GetText("B");
  };
  sqlite3_stmt* const first = insertRow(1, "one");
  // Taken up again, without the value bound the time before.
  EXPECT_EQ(insertRow(2, nullptr), first);
  EXPECT_EQ(read(1), "one");
  EXPECT_EQ(read(2), "(null)");
  EXPECT_EQ(read(3), "(no row)");
  // The kept reader holds no lock on the file: another program writes at once.
  {
    TRawSQLite other(file);
    other.Exec("PRAGMA busy_timeout = 0");
    other.Exec("INSERT INTO T (A, B) VALUES (3, 'three')");
  }
  EXPECT_EQ(read(3), "three");
  // More texts than are kept: each still runs its own statement.
  for (int round = 0; round < 2; ++round) {
    for (size_t k = 0; k < TSQLiteDB::KeptStatementLimit + 3; ++k) {
      TSQLiteStatementGuard guard(t.Db);
      t.Db.PrepareKept("SELECT " + std::to_string(k) + " + :X");
      t.Db.BindInt("X", round);
      ASSERT_TRUE(t.Db.Step());
      EXPECT_EQ(t.Db.GetInt(0), static_cast<int>(k) + round);
    }
  }
  // A plain statement after a kept one, and the kept one again.
  {
    TSQLiteStatementGuard guard(t.Db);
    t.Db.PrepareKept(select);
    t.Db.Prepare("SELECT COUNT(*) FROM T");
    ASSERT_TRUE(t.Db.Step());
    EXPECT_EQ(t.Db.GetInt(0), 3);
  }
  EXPECT_EQ(read(1), "one");
  t.Db.Close();
  t.Db.Open();
  EXPECT_EQ(read(3), "three");

  // After a restore the kept statement runs on the new content and its schema.
  {
    TPlainDB other(dir.File("other.db"));
    other.Open();
    TSQLiteLock otherLock(other);
    other.Exec("CREATE TABLE T (B TEXT, A INTEGER)");
    other.Exec("INSERT INTO T (B, A) VALUES ('restored', 1)");
  }
  t.Db.RestoreFrom(dir.File("other.db"));
  EXPECT_EQ(read(1), "restored");
  insertRow(4, "four");
  EXPECT_EQ(read(4), "four");
}

// A kept statement taken up again after what can go wrong between two uses: a
// step that failed with its values bound, a reading stopped after its first row,
// the table's schema changed by another connection or by this one, the table gone.
// Each time it runs as a freshly compiled statement of the same text would.
TEST(SQLiteStatements, KeptStatementsAfterFailuresAndSchemaChanges) {
  TTempFolder dir;
  const std::string file = dir.File("a.db");
  TPlainDB db(file);
  db.Open();
  TSQLiteLock lock(db);
  db.Exec("CREATE TABLE T (A INTEGER PRIMARY KEY, B TEXT)");
  const std::string insert = "INSERT INTO T (A, B) VALUES (:A, :B)";
  auto insertRow = [&](int a, const char* b) {
    TSQLiteStatementGuard guard(db);
    db.PrepareKept(insert);
    db.BindInt("A", a);
    if (b != nullptr) db.BindText("B", b);
    db.StepAndReset();
  };
  // Reads column B (by name) of the rows of a kept query, at most `limit` of them.
  auto readB = [&](const std::string& sql, int a, size_t limit = 10) {
    TSQLiteStatementGuard guard(db);
    db.PrepareKept(sql);
    if (a != 0) db.BindInt("A", a);
    std::vector<std::string> rows;
    while (rows.size() < limit && db.Step()) rows.push_back(db.IsNull("B") ? "(null)" : db.GetText("B"));
    return rows;
  };
  using TRows = std::vector<std::string>;
  const std::string byKey = "SELECT B FROM T WHERE A = :A";
  const std::string all = "SELECT * FROM T WHERE A >= :A ORDER BY A";

  insertRow(1, "one");
  // The second insert fails with both values bound; the next use binds only A.
  EXPECT_THROW(insertRow(1, "refused"), ESQLiteException);
  insertRow(2, nullptr);
  EXPECT_EQ(readB(byKey, 2), TRows{"(null)"});
  insertRow(3, "three");
  // A reading stopped after its first row starts from the first row again.
  EXPECT_EQ(readB(all, 1, 1), TRows{"one"});
  EXPECT_EQ(readB(all, 1, 1), TRows{"one"});

  // Another connection adds a column: the kept "SELECT *" has it by name.
  {
    TRawSQLite other(file);
    other.Exec("ALTER TABLE T ADD COLUMN C TEXT DEFAULT 'c'");
  }
  {
    TSQLiteStatementGuard guard(db);
    db.PrepareKept(all);
    db.BindInt("A", 3);
    ASSERT_TRUE(db.Step());
    EXPECT_EQ(db.ColumnNames(), (TRows{"A", "B", "C"}));
    EXPECT_EQ(db.GetText("C"), "c");
    EXPECT_EQ(db.GetText(2), "c");
  }
  // The table goes: the kept statements fail rather than read what was there.
  db.Exec("DROP TABLE T");
  EXPECT_THROW(readB(byKey, 1), ESQLiteException);
  EXPECT_THROW(readB(all, 1), ESQLiteException);
  EXPECT_THROW(insertRow(4, "four"), ESQLiteException);
  // A new table of that name with its columns in another order: each name reads
  // its own column.
  db.Exec("CREATE TABLE T (B TEXT, X TEXT, A INTEGER PRIMARY KEY)");
  db.Exec("INSERT INTO T (B, X, A) VALUES ('new one', 'x', 1)");
  insertRow(2, "new two");
  EXPECT_EQ(readB(all, 1), (TRows{"new one", "new two"}));
  EXPECT_EQ(readB(byKey, 2), TRows{"new two"});
  {
    TSQLiteStatementGuard guard(db);
    db.PrepareKept(all);
    db.BindInt("A", 1);
    ASSERT_TRUE(db.Step());
    EXPECT_EQ(db.ColumnNames(), (TRows{"B", "X", "A"}));
    EXPECT_EQ(db.GetInt("A"), 1);
    EXPECT_EQ(db.GetText("X"), "x");
  }
}

TEST(SQLiteStatements, StepRaisesWhenTheFileIsBusy) {
  TTempFolder dir;
  const std::string file = dir.File("a.db");
  TTestDB t(file);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    TSQLiteLock lock(t.Db);
    t.Db.SetBusyTimeout(0);
    TSQLiteStatementGuard guard(t.Db);
    t.Db.Prepare("SELECT NAME FROM SETTING");
    // A locked file is an error, never "no rows".
    std::string msg = Message([&] { t.Db.Step(); });
    EXPECT_EQ(msg.rfind("The database file is locked", 0), 0u) << msg;
  }
  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  TSQLiteLock lock(t.Db);
  t.Db.Prepare("SELECT NAME FROM SETTING");
  EXPECT_FALSE(t.Db.Step());
  t.Db.Finalize();
}

TEST(SQLiteStatements, CollationsAndCaseFunctions) {
  TPinnedTimeAndLocale pin(46088.5);
  TTempFolder dir;
  TTestDB t(dir.File("a.db"));
  TSQLiteLock lock(t.Db);
  t.Db.Exec("CREATE TABLE N (V TEXT)");
  t.Db.Exec("INSERT INTO N VALUES ('b'), ('A'), ('\xc3\x89'), ('a'), ('B')");
  auto column = [&](const std::string& sql) {
    std::string out;
    TSQLiteStatementGuard guard(t.Db);
    t.Db.Prepare(sql);
    while (t.Db.Step())
      for (size_t i = 0; i < t.Db.ColumnNames().size(); ++i) out += t.Db.GetText(static_cast<int32_t>(i)) + ",";
    return out;
  };
  EXPECT_EQ(column("SELECT V FROM N ORDER BY V COLLATE USER, ROWID"), "A,B,a,b,\xc3\x89,");
  EXPECT_EQ(column("SELECT V FROM N ORDER BY V COLLATE USERNOCASE, ROWID"), "A,a,b,B,\xc3\x89,");
  EXPECT_EQ(column("SELECT uupper('\xc3\xa9t\xc3\xa9 abc'), ulower('\xc3\x89T\xc3\x89'), uupper(NULL) IS NULL"),
            "\xc3\x89T\xc3\x89 ABC,\xc3\xa9t\xc3\xa9,1,");
}

// A database with a few rows to copy and restore.
void FillSample(TLorimandDB& db, const std::string& address, int hosts) {
  TSQLiteLock lock(db);
  db.BeginTransaction();
  TSQLiteStatementGuard guard(db);
  db.Prepare("INSERT INTO HOST (ADDRESS, PORT, CREATED_AT) VALUES (:ADDRESS, :PORT, :CREATED)");
  for (int i = 0; i < hosts; ++i) {
    db.BindText("ADDRESS", address + std::to_string(i));
    db.BindInt("PORT", 443 + i);
    db.BindDateTime("CREATED", EncodeDateTime(2026, 1, 1 + i % 28));
    db.StepAndReset();
  }
  db.Finalize();
  db.Exec("INSERT OR REPLACE INTO SETTING (NAME, VALUE) VALUES ('COLOR_SCHEME', '" + address + "')");
  db.Commit();
}

std::string FirstAddress(TLorimandDB& db) {
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare("SELECT ADDRESS FROM HOST ORDER BY ID LIMIT 1");
  return db.Step() ? db.GetText(0) : std::string();
}

bool QuickCheckOk(TLorimandDB& db) {
  TSQLiteLock lock(db);
  TSQLiteStatementGuard guard(db);
  db.Prepare("PRAGMA quick_check");
  return db.Step() && db.GetText(0) == "ok";
}

TEST(SQLiteBackup, BackupCopiesAndFailuresRaise) {
  TTempFolder dir;
  TTestDB live(dir.File("Lorimand.db"));
  FillSample(live.Db, "live", 50);
  {
    TSQLiteLock lock(live.Db);
    live.Db.BackupTo(dir.File("copy.db"), true);
    // Over an existing copy, and without compacting.
    live.Db.BackupTo(dir.File("copy.db"), false);
    // The target folder does not exist: nothing written, so it must raise.
    std::string msg = Message([&] { live.Db.BackupTo(dir.File("missing/copy.db"), true); });
    EXPECT_EQ(msg.rfind("Unable to open the database file", 0), 0u) << msg;
    // A target that is not a database file.
    {
      std::ofstream f(dir.Path / "text.db", std::ios::binary);
      f << std::string(5000, 'x');
    }
    EXPECT_THROW(live.Db.BackupTo(dir.File("text.db"), true), ESQLiteException);
    // Copying onto the open file itself.
    EXPECT_THROW(live.Db.BackupTo(dir.File("Lorimand.db"), true), ESQLiteException);
  }
  TTestDB copy(dir.File("copy.db"));
  EXPECT_EQ(CountRows(copy.Db, "HOST"), 50);
  EXPECT_EQ(FirstAddress(copy.Db), "live0");
  EXPECT_TRUE(QuickCheckOk(live.Db));
}

TEST(SQLiteRestore, GoodCopyReplacesTheLiveDatabase) {
  TTempFolder dir;
  TTestDB live(dir.File("Lorimand.db"));
  FillSample(live.Db, "live", 3);
  {
    TTestDB other(dir.File("other.db"));
    FillSample(other.Db, "imported", 40);
  }
  {
    TSQLiteLock lock(live.Db);
    live.Db.RestoreFrom(dir.File("other.db"));
  }
  EXPECT_EQ(CountRows(live.Db, "HOST"), 40);
  EXPECT_EQ(FirstAddress(live.Db), "imported0");
  EXPECT_TRUE(QuickCheckOk(live.Db));
  // The connection keeps its settings: foreign keys still on.
  {
    TSQLiteLock lock(live.Db);
    TSQLiteStatementGuard guard(live.Db);
    live.Db.Prepare("PRAGMA foreign_keys");
    ASSERT_TRUE(live.Db.Step());
    EXPECT_EQ(live.Db.GetInt(0), 1);
  }
  // No temporary file is left beside the database.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Lorimand.db", "other.db"}));
  // A new connection sees the restored content too.
  TTestDB again(dir.File("Lorimand.db"));
  EXPECT_EQ(CountRows(again.Db, "HOST"), 40);
}

// Names outside ASCII, for the database, its folder and the copies: the file is
// opened, exported, imported (also with a rollback journal beside the copy) and
// refused by its name.
TEST(SQLiteRestore, NamesOutsideAsciiWorkThroughout) {
  TTempFolder dir;
  namespace fs = std::filesystem;
  const std::string folder = "Z\xc3\xbcrich \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1";  // Zürich Ωμέγα
  fs::create_directories(test::Utf8Path(dir.File(folder)));
  const std::string liveName = dir.File(folder + "/\xd0\x91\xd0\xb0\xd0\xb7\xd0\xb0.db");   // База.db
  const std::string copyName = dir.File(folder + "/\xe5\x89\xaf\xe6\x9c\xac.db");             // 副本.db
  TTestDB live(liveName);
  FillSample(live.Db, "live", 5);
  {
    TTestDB other(copyName);
    FillSample(other.Db, "imported", 12);
  }
  {
    TSQLiteLock lock(live.Db);
    live.Db.RestoreFrom(copyName);
  }
  EXPECT_EQ(CountRows(live.Db, "HOST"), 12);
  EXPECT_EQ(FirstAddress(live.Db), "imported0");
  {
    TSQLiteLock lock(live.Db);
    live.Db.BackupTo(copyName, true);
    // An empty rollback journal beside the copy is read with it (and holds nothing).
    std::ofstream(test::Utf8Path(copyName + "-journal"), std::ios::binary).flush();
    live.Db.RestoreFrom(copyName);
  }
  EXPECT_EQ(CountRows(live.Db, "HOST"), 12);
  EXPECT_TRUE(QuickCheckOk(live.Db));
  {
    std::ofstream(test::Utf8Path(dir.File(folder + "/\xc3\xa9.db")), std::ios::binary) << std::string(4096, 'x');
    TSQLiteLock lock(live.Db);
    try {
      live.Db.RestoreFrom(dir.File(folder + "/missing \xc3\xa9.db"));
      ADD_FAILURE() << "no exception";
    } catch (const ERestoreRejected& e) {
      EXPECT_NE(std::string(e.what()).find("missing \xc3\xa9.db"), std::string::npos) << e.what();
    }
    EXPECT_THROW(live.Db.RestoreFrom(dir.File(folder + "/\xc3\xa9.db")), ERestoreRejected);
  }
  EXPECT_EQ(CountRows(live.Db, "HOST"), 12);
  // Nothing temporary is left in the folder.
  for (const auto& e : fs::directory_iterator(test::Utf8Path(dir.File(folder))))
    EXPECT_EQ(e.path().u8string().find(u8".tmp"), std::u8string::npos);
  TTestDB again(liveName);
  EXPECT_EQ(CountRows(again.Db, "HOST"), 12);
}

TEST(SQLiteRestore, BadSourcesLeaveTheLiveDatabaseIntact) {
  TTempFolder dir;
  TTestDB live(dir.File("Lorimand.db"));
  FillSample(live.Db, "live", 30);
  {
    TTestDB good(dir.File("good.db"));
    FillSample(good.Db, "good", 400);  // several pages
  }
  const auto goodBytes = [&] {
    std::ifstream f(dir.Path / "good.db", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }();
  ASSERT_GT(goodBytes.size(), 3u * 4096u);
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream f(dir.Path / name, std::ios::binary);
    f << bytes;
    return dir.File(name);
  };
  {
    // A database of another program: sound, but without our tables.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(dir.File("foreign.db").c_str(), &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE NOTES (X TEXT); INSERT INTO NOTES VALUES ('x')", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  std::string corrupt = goodBytes;
  for (size_t i = 4096; i < 3 * 4096; ++i) corrupt[i] = static_cast<char>(0xA5);  // pages 2 and 3
  // A sound database grown (sparse) past the size limit: refused before any copy.
  const std::string huge = write("huge.db", goodBytes);
  std::filesystem::resize_file(dir.Path / "huge.db", MaxRestoreFileBytes + 4096);
  struct Case {
    const char* what;
    std::string file;
    TRestoreCheck check;
  } cases[] = {
      {"the live file itself", dir.File("Lorimand.db"), TRestoreCheck::Source},
      {"a file that is not a database", write("notes.txt", "Just some text, not a database.\n"), TRestoreCheck::Format},
      {"a truncated copy (half)", write("half.db", goodBytes.substr(0, goodBytes.size() / 2)), TRestoreCheck::Format},
      {"a truncated copy (first page)", write("page.db", goodBytes.substr(0, 4096)), TRestoreCheck::Format},
      {"a truncated copy (header only)", write("head.db", goodBytes.substr(0, 100)), TRestoreCheck::Format},
      {"an empty file", write("empty.db", ""), TRestoreCheck::Format},
      {"a copy with a damaged page", write("corrupt.db", corrupt), TRestoreCheck::Integrity},
      {"a database without the program's tables", dir.File("foreign.db"), TRestoreCheck::Schema},
      {"a file that does not exist", dir.File("absent.db"), TRestoreCheck::Source},
      {"a folder", dir.File(""), TRestoreCheck::Source},
      {"a file over the size limit", huge, TRestoreCheck::Source},
  };
  for (const auto& c : cases) {
    std::string msg = "(no exception)";
    TRestoreCheck check = TRestoreCheck::Values;
    {
      TSQLiteLock lock(live.Db);
      try {
        live.Db.RestoreFrom(c.file);
      } catch (const ERestoreRejected& e) {
        msg = e.what();
        check = e.Check();
      } catch (const ESQLiteException& e) {
        msg = e.what();
      }
    }
    EXPECT_EQ(check, c.check) << c.what << ": " << msg;
    EXPECT_EQ(msg.rfind("The file was not imported: ", 0), 0u) << c.what << ": " << msg;
    EXPECT_FALSE(msg.empty()) << c.what;
    EXPECT_EQ(CountRows(live.Db, "HOST"), 30) << c.what;
    EXPECT_EQ(FirstAddress(live.Db), "live0") << c.what;
    EXPECT_TRUE(QuickCheckOk(live.Db)) << c.what;
  }
  // No temporary copies are left behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  // The live file is still sound for a new connection.
  TTestDB again(dir.File("Lorimand.db"));
  EXPECT_EQ(CountRows(again.Db, "HOST"), 30);
}

// The reader of write-ahead logs against SQLite's own count: the "log" column of a
// checkpoint, run on a copy of the file and its log, is the number of frames SQLite
// recovered from the log, which are those of committed transactions.
namespace {

std::string FileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::filesystem::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The row count, the sum of the numbers the rows spell and the integrity check.
std::string BulkDigest(TRawSQLite& db) {
  return db.Text("SELECT COUNT(*) || ' ' || SUM(CAST(V AS INTEGER)) FROM BULK") + " " +
         db.Text("PRAGMA integrity_check");
}

// A database at File with a table BULK of 3000 rows of 900 characters, more pages than
// a small page cache holds; returns its BulkDigest.
std::string MakeBulk(const std::filesystem::path& File) {
  {
    TTestDB db(File.string());
    TSQLiteLock lock(db.Db);
    db.Db.Exec("CREATE TABLE BULK (ID INTEGER PRIMARY KEY, V TEXT)");
    db.Db.Exec(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 3000) "
        "INSERT INTO BULK (ID, V) SELECT x, printf('%0900d', x) FROM n");
  }
  TRawSQLite raw(File.string());
  return BulkDigest(raw);
}

}  // namespace

// A transaction that changes more pages than the page cache holds writes some of
// them into the database file before it ends, after their old content is in the
// journal (whose writes the connection gathers): rolled back, or left behind by a
// process that ended in the middle, the file reads as before the transaction.
TEST(SQLiteJournal, SpilledTransactionRollsBackAndSurvivesAnEndInTheMiddle) {
  TTempFolder dir;
  const std::filesystem::path live = dir.Path / "Lorimand.db";
  const std::string before = MakeBulk(live);
  ASSERT_EQ(before, "3000 4501500 ok");
  const std::string fileBefore = FileBytes(live);

  for (const bool endInTheMiddle : {false, true}) {
    SCOPED_TRACE(endInTheMiddle ? "ended in the middle" : "rolled back");
    TTestDB db(live.string());
    TSQLiteLock lock(db.Db);
    db.Db.Exec("PRAGMA cache_size = 20");
    db.Db.BeginTransaction();
    db.Db.Exec("UPDATE BULK SET V = printf('%0900d', ID * 7)");
    db.Db.Exec("INSERT INTO BULK (ID, V) SELECT ID + 3000, V FROM BULK WHERE ID <= 500");
    const std::filesystem::path journal = dir.Path / "Lorimand.db-journal";
    ASSERT_TRUE(std::filesystem::exists(journal));
    ASSERT_NE(FileBytes(live), fileBefore) << "no page reached the file before the end of the transaction";
    if (endInTheMiddle) {
      // What a process that ends now leaves: the file and the journal as they are
      // on disk, without the journal writes still gathered in memory.
      WriteBytes(dir.Path / "ended.db", FileBytes(live));
      WriteBytes(dir.Path / "ended.db-journal", FileBytes(journal));
    }
    db.Db.Rollback();
    TRawSQLite raw((endInTheMiddle ? dir.Path / "ended.db" : live).string());
    EXPECT_EQ(BulkDigest(raw), before);
  }
}

#ifndef _WIN32
// A gathered journal write that the system refuses when it is handed on (the disk
// full; here the process's file size limit just at the journal's size on disk) is
// kept and handed on again by the next call, never dropped: the rollback that
// follows the refusal then restores every page the transaction changed, in the
// connection's own view as in the file.
TEST(SQLiteJournal, AGatheredWriteRefusedLaterLosesNothing) {
  TTempFolder dir;
  const std::filesystem::path live = dir.Path / "Lorimand.db";
  const std::filesystem::path journal = dir.Path / "Lorimand.db-journal";
  const std::string before = MakeBulk(live);
  ASSERT_EQ(before, "3000 4501500 ok");
  const char* const update = "UPDATE BULK SET V = printf('%0900d', ID * 7) WHERE ID <= 1000";
  auto connectionDigest = [](TSQLiteDB& db) {
    db.Prepare("SELECT COUNT(*) || ' ' || SUM(CAST(V AS INTEGER)) AS D FROM BULK");
    EXPECT_TRUE(db.Step());
    const std::string d = db.GetText("D");
    db.Finalize();
    return d;
  };

  // How much of the journal is on disk after the update (the rest is gathered).
  std::uintmax_t onDisk = 0;
  {
    TTestDB db(live.string());
    TSQLiteLock lock(db.Db);
    db.Db.BeginTransaction();
    db.Db.Exec("SAVEPOINT SP");
    db.Db.Exec(update);
    onDisk = std::filesystem::file_size(journal);
    db.Db.Rollback();
  }
  ASSERT_GT(onDisk, 0u);

  TTestDB db(live.string());
  TSQLiteLock lock(db.Db);
  db.Db.BeginTransaction();
  db.Db.Exec("SAVEPOINT SP");
  struct TFileSizeLimit {
    rlimit Saved{};
    void (*SavedSignal)(int) = nullptr;
    explicit TFileSizeLimit(std::uintmax_t bytes) {
      getrlimit(RLIMIT_FSIZE, &Saved);
      SavedSignal = signal(SIGXFSZ, SIG_IGN);
      rlimit limited = Saved;
      limited.rlim_cur = static_cast<rlim_t>(bytes);
      setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~TFileSizeLimit() {
      setrlimit(RLIMIT_FSIZE, &Saved);
      signal(SIGXFSZ, SavedSignal);
    }
  };
  {
    const TFileSizeLimit limit(onDisk);
    db.Db.Exec(update);  // every write it hands on lies below the limit
    EXPECT_EQ(std::filesystem::file_size(journal), onDisk);
    // Reading the journal back hands on the gathered rest, which the limit refuses.
    EXPECT_THROW(db.Db.Exec("ROLLBACK TO SP"), ESQLiteException);
    try {
      db.Db.Rollback();
    } catch (const ESQLiteException&) {
      // already rolled back with the failed statement
    }
  }
  EXPECT_EQ(connectionDigest(db.Db), "3000 4501500");
  TRawSQLite raw(live.string());
  EXPECT_EQ(BulkDigest(raw), before);
}
#endif

TEST(SQLiteWalLog, CommittedFramesAsSQLiteCountsThem) {
  namespace fs = std::filesystem;
  TTempFolder dir;
  const size_t frameBytes = 24 + 1024;
  auto readFile = [](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  };
  auto writeFile = [](const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; };
  auto utf8 = [](const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  // A file in write-ahead mode with 1 KiB pages whose log keeps two transactions.
  const fs::path made = dir.Path / "made.db";
  {
    TRawSQLite db(dir.File("made.db"));
    db.Exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL");
    db.KeepWalOnClose();
    db.Exec("CREATE TABLE T (X TEXT); INSERT INTO T VALUES (hex(randomblob(300)))");
    db.Exec("INSERT INTO T VALUES (hex(randomblob(1500)))");  // several pages
  }
  const std::string file = readFile(made);
  const std::string twoTransactions = readFile(dir.Path / "made.db-wal");
  ASSERT_GT(twoTransactions.size(), 32 + 3 * frameBytes);
  ASSERT_EQ((twoTransactions.size() - 32) % frameBytes, 0u);
  // A log restarted after a checkpoint: a short new transaction over the start of
  // a longer old one, whose frames stay behind it with the old salts.
  {
    TRawSQLite db(dir.File("restart.db"));
    db.Exec("PRAGMA page_size = 1024; PRAGMA journal_mode = WAL; CREATE TABLE T (X TEXT)");
    db.KeepWalOnClose();
    db.Exec("INSERT INTO T SELECT hex(randomblob(400)) FROM (SELECT 1 UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 "
            "UNION SELECT 5 UNION SELECT 6 UNION SELECT 7 UNION SELECT 8)");
    db.Exec("PRAGMA wal_checkpoint(RESTART)");
    db.Exec("INSERT INTO T VALUES ('new')");
  }
  std::string damaged = twoTransactions;
  damaged[32 + 24 + 100] ^= 0x01;  // the page of the first frame
  std::string badHeader = twoTransactions;
  badHeader[31] ^= 0x01;  // the header's checksum
  struct Case {
    const char* what;
    std::string log;
    std::string db;
    bool valid;
  } cases[] = {
      {"two committed transactions", twoTransactions, file, true},
      {"the last frame missing", twoTransactions.substr(0, twoTransactions.size() - frameBytes), file, true},
      {"the last frame cut in half", twoTransactions.substr(0, twoTransactions.size() - frameBytes / 2), file, true},
      {"the first frame damaged", damaged, file, true},
      {"only the header", twoTransactions.substr(0, 32), file, true},
      {"a restarted log", readFile(dir.Path / "restart.db-wal"), readFile(dir.Path / "restart.db"), true},
      {"a header whose checksum fails", badHeader, file, false},
      {"no log at all", std::string(4096, 'w'), file, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path log = dir.Path / ("case" + std::to_string(n) + ".log");
    writeFile(log, c.log);
    const TWalLogSummary summary = ReadWalLogSummary(utf8(log));
    // SQLite's count, on a copy of the file with the log beside it.
    const fs::path copy = dir.Path / ("oracle" + std::to_string(n++) + ".db");
    writeFile(copy, c.db);
    writeFile(fs::path(copy.native() + fs::path("-wal").native()), c.log);
    std::string sqliteCount;
    {
      TRawSQLite db(utf8(copy));
      sqliteCount = db.Text("PRAGMA wal_checkpoint(PASSIVE)", 1);
    }
    EXPECT_EQ(summary.HeaderValid, c.valid) << c.what;
    EXPECT_EQ(std::to_string(summary.CommittedFrames), sqliteCount) << c.what;
    if (c.valid) {
      EXPECT_EQ(summary.PageSize, 1024u) << c.what;
    }
  }
  // The torn and the restarted log hold frames that are not counted.
  for (const char* log : {"case1.log", "case5.log"}) {
    const uint64_t committed = ReadWalLogSummary(dir.File(log)).CommittedFrames;
    EXPECT_GT(committed, 0u) << log;
    EXPECT_LT(committed, (readFile(dir.Path / log).size() - 32) / frameBytes) << log;
  }
  EXPECT_EQ(ReadWalLogSummary(dir.File("missing.log")).HeaderValid, false);
}

}  // namespace
}  // namespace lorimand

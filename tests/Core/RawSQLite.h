#pragma once

// A connection of SQLite's own, as another program would open a database file: no
// schema, settings or checks of this program on the way. Failures raise
// std::runtime_error with SQLite's message.

#include <sqlite3.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <utility>

namespace lorimand::test {

class TRawSQLite {
 public:
  explicit TRawSQLite(const std::string& file) {
    if (sqlite3_open(file.c_str(), &FDb) != SQLITE_OK) Fail("open " + file);
  }
  ~TRawSQLite() {
    if (FDb != nullptr) sqlite3_close(FDb);
  }
  TRawSQLite(const TRawSQLite&) = delete;
  TRawSQLite& operator=(const TRawSQLite&) = delete;

  void Exec(const std::string& sql) {
    char* err = nullptr;
    const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &err);
    const std::string message = err != nullptr ? err : "";
    sqlite3_free(err);
    if (rc != SQLITE_OK) throw std::runtime_error(sql + ": " + message);
  }
  // A column of the first row, empty when there is none.
  std::string Text(const std::string& sql, int column = 0) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) Fail(sql);
    std::string out;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      if (text != nullptr) out = text;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(sql);
    return out;
  }
  // The connection is closed without copying its write-ahead log into the file,
  // so the log and the transactions in it stay beside the file.
  void KeepWalOnClose() { sqlite3_db_config(FDb, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr); }

 private:
  [[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + sqlite3_errmsg(FDb)); }

  sqlite3* FDb = nullptr;
};

// Another program holding the file's lock from a connection of its own until it lets
// go: `begin` is "BEGIN IMMEDIATE" (the write lock, readers go on) or "BEGIN
// EXCLUSIVE" (every lock). Hold takes the lock again; Release may come from any thread
// (a busy handler's) and raises nothing.
class TLockHeldElsewhere {
 public:
  TLockHeldElsewhere(const std::string& file, std::string begin) : FDb(file), FBegin(std::move(begin)) { Hold(); }
  ~TLockHeldElsewhere() { Release(); }
  void Hold() {
    FDb.Exec(FBegin);
    FHeld = true;
  }
  void Release() noexcept {
    if (!FHeld.exchange(false)) return;
    try {
      FDb.Exec("ROLLBACK");
    } catch (const std::exception&) {
      // the connection closes with the transaction anyway
    }
  }

 private:
  TRawSQLite FDb;
  std::string FBegin;
  std::atomic<bool> FHeld{false};
};

}  // namespace lorimand::test

#pragma once

// A thin wrapper over one SQLite connection: one prepared statement at a time,
// parameters bound by name, columns read by name, dates stored as text, backup
// and restore of the whole file. TSQLiteDBEx adds the lock that every statement
// checks.
//
// Opening takes two steps: construct the object, then call Open(), which opens the
// file and runs the derived class's InitSchema (a base constructor cannot call it).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Core/Common.Types.h"
#include "Crypto/ScError.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lorimand {

class ESQLiteException : public ELorimandError {
 public:
  explicit ESQLiteException(std::string message, int32_t resultCode = 1)
      : ELorimandError(std::move(message)), FResultCode(resultCode) {}
  // The SQLite result code behind the failure (1 for failures of the wrapper itself).
  int32_t ResultCode() const noexcept { return FResultCode; }
  const char* ClassName() const noexcept override { return "ESQLiteException"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<ESQLiteException>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  int32_t FResultCode;
};

// English text of a SQLite result code ("Unknown DB error (25)" for codes not in
// the table). Extended codes are reduced to their primary code first.
std::string SQLiteErrorText(int32_t code);

// "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss", always with "-" and ":" whatever the locale.
// A value that is not a date gives an empty text.
std::string DateToText(TDateTime value, bool withTime = true);
// Reads "yyyy-mm-dd hh:nn:ss" (the separators are not looked at) or "yyyy-mm-dd";
// 0 for any other length or a field that is not a number or out of range.
TDateTime TextToDate(std::string_view text);

class TSQLiteDB {
 public:
  explicit TSQLiteDB(std::string fileName);
  virtual ~TSQLiteDB();
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  // Opens (creating when missing) the file, registers the collations and functions
  // and runs InitSchema. Raises ESQLiteException; the object stays closed then.
  void Open();
  void Close();
  bool IsOpen() const { return FHandle != nullptr; }

  const std::string& FileName() const { return FFileName; }
  sqlite3* Handle() const { return FHandle; }
  sqlite3_stmt* Statement() const { return FStatement; }
  const std::vector<std::string>& ColumnNames() const { return FColumnNames; }
  bool InTransaction() const { return FInTransaction; }

  // An empty text parameter is bound as NULL.
  bool EmptyTextAsNull = false;
  // A date parameter of 0 is bound as NULL.
  bool ZeroDateAsNull = false;

  // Statements: each checks access first.
  void Exec(const std::string& sql);
  void BeginTransaction();
  void Commit();
  void Rollback();
  // Prepares one statement (a statement still prepared is finalized first).
  void Prepare(const std::string& sql);
  // True for a row, false when the statement is done; raises for anything else
  // (busy, locked, corrupt, I/O error), so an error never looks like "no rows".
  bool Step();
  // Runs a prepared INSERT, UPDATE or DELETE once and resets it.
  void StepAndReset();
  void Reset();
  void Finalize();
  int64_t LastInsertRowId();
  void SetBusyTimeout(int32_t milliseconds);

  // Parameters by name (without the colon) or by 1-based index.
  void BindInt(std::string_view name, int32_t value);
  void BindInt(int32_t index, int32_t value);
  void BindInt64(std::string_view name, int64_t value);
  void BindInt64(int32_t index, int64_t value);
  void BindBool(std::string_view name, bool value);
  void BindBool(int32_t index, bool value);
  void BindText(std::string_view name, std::string_view value);
  void BindText(int32_t index, std::string_view value);
  void BindDateTime(std::string_view name, TDateTime value);
  void BindDateTime(int32_t index, TDateTime value);
  void BindNull(std::string_view name);
  void BindNull(int32_t index);
  int32_t ParamIndex(std::string_view name);

  // Columns by name (case-insensitive; an unknown name raises) or 0-based index.
  std::string GetText(std::string_view column);
  std::string GetText(int32_t index);
  int32_t GetInt(std::string_view column);
  int32_t GetInt(int32_t index);
  int64_t GetInt64(std::string_view column);
  int64_t GetInt64(int32_t index);
  bool GetBool(std::string_view column);
  bool GetBool(int32_t index);
  bool IsNull(std::string_view column);
  bool IsNull(int32_t index);
  TDateTime GetDateTime(std::string_view column);
  TDateTime GetDateTime(int32_t index);
  int32_t ColumnIndex(std::string_view name) const;

  // Copies the whole database into a new file (replacing it) and optionally
  // compacts the copy. Raises when nothing could be copied.
  void BackupTo(const std::string& targetFileName, bool vacuum);
  // Replaces the database with a copy of another file. The source is copied to a
  // temporary file beside the database and checked (quick_check and the tables of
  // RequiredTables) before its pages are copied into the live connection in one
  // transaction; on any failure the live database stays exactly as it was.
  void RestoreFrom(const std::string& sourceFileName);

  // Raises ESQLiteException for every result but 0, 100 and 101.
  void CheckResult(int32_t code);

 protected:
  // Called before every statement; TSQLiteDBEx checks its lock here.
  virtual void CheckAccess() {}
  // Creates or upgrades the schema; called by Open and after RestoreFrom.
  virtual void InitSchema() = 0;
  // The tables a file must have to be accepted by RestoreFrom.
  virtual std::vector<std::string> RequiredTables() const { return {}; }

 private:
  void RegisterFunctions(sqlite3* db);
  int32_t BindIndexChecked(int32_t index);
  int32_t ColumnChecked(int32_t index);
  [[noreturn]] void RaiseFor(int32_t code, sqlite3* db);

  sqlite3_stmt* FStatement = nullptr;
  std::vector<std::string> FColumnNames;
  sqlite3* FHandle = nullptr;
  bool FInTransaction = false;
  std::string FFileName;
};

// Adds the lock that every statement checks: the thread that runs statements holds
// it; it is re-entrant for that thread.
class TSQLiteDBEx : public TSQLiteDB {
 public:
  explicit TSQLiteDBEx(std::string fileName) : TSQLiteDB(std::move(fileName)) {}

  void Lock();
  // Raises "Database locking is not balanced" when the calling thread does not hold
  // the lock; the lock is then left as it is.
  void Unlock();
  // Number of Lock calls of the holding thread not yet matched by Unlock.
  int32_t LockCount() const;
  bool HeldByCurrentThread() const;

 protected:
  void CheckAccess() override;

 private:
  std::recursive_mutex FMutex;
  std::atomic<std::thread::id> FOwner{};
  int32_t FLockCount = 0;  // written only by the owner
};

// Holds the lock of a database for one scope.
class TSQLiteLock {
 public:
  explicit TSQLiteLock(TSQLiteDBEx& db) : FDb(db) { FDb.Lock(); }
  ~TSQLiteLock() {
    try {
      FDb.Unlock();
    } catch (...) {
    }
  }
  TSQLiteLock(const TSQLiteLock&) = delete;
  TSQLiteLock& operator=(const TSQLiteLock&) = delete;

 private:
  TSQLiteDBEx& FDb;
};

// A transaction for one scope: rolled back when the scope ends without Commit,
// also when Commit itself fails.
class TSQLiteTransaction {
 public:
  explicit TSQLiteTransaction(TSQLiteDB& db) : FDb(db) { FDb.BeginTransaction(); }
  ~TSQLiteTransaction() {
    if (FCommitted) return;
    try {
      FDb.Rollback();
    } catch (...) {
    }
  }
  void Commit() {
    FDb.Commit();
    FCommitted = true;
  }
  TSQLiteTransaction(const TSQLiteTransaction&) = delete;
  TSQLiteTransaction& operator=(const TSQLiteTransaction&) = delete;

 private:
  TSQLiteDB& FDb;
  bool FCommitted = false;
};

// Finalizes the current statement of a database when the scope ends.
class TSQLiteStatementGuard {
 public:
  explicit TSQLiteStatementGuard(TSQLiteDB& db) : FDb(db) {}
  ~TSQLiteStatementGuard() {
    try {
      FDb.Finalize();
    } catch (...) {
    }
  }
  TSQLiteStatementGuard(const TSQLiteStatementGuard&) = delete;
  TSQLiteStatementGuard& operator=(const TSQLiteStatementGuard&) = delete;

 private:
  TSQLiteDB& FDb;
};

}  // namespace lorimand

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
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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

// The database could not be had in time: another connection (another program, or
// another copy of this one) holds the file locked past the busy time-out, or, for a
// read of the interactive thread (TSQLiteReadLock), another thread of the program
// holds the database lock. Nothing was read; trying again later may succeed.
class EDatabaseBusy : public ESQLiteException {
 public:
  using ESQLiteException::ESQLiteException;
  const char* ClassName() const noexcept override { return "EDatabaseBusy"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EDatabaseBusy>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

// Which check refused a file offered to RestoreFrom.
enum class TRestoreCheck : uint8_t {
  Source,     // missing, not a regular file, the live database itself, or too large
  Format,     // not an SQLite database, truncated, or a header the program never writes
  Integrity,  // PRAGMA integrity_check found damage
  Schema,     // tables, columns, indexes, triggers or views other than the program's
  Values,     // a row holds a value outside what the program reads back
  Log,        // a write-ahead log or rollback journal beside it that does not belong
              // to it or cannot be applied
};

// A file refused by RestoreFrom; the live database was not touched. The message is
// "The file was not imported: " followed by the detail, in the user's language.
class ERestoreRejected : public ESQLiteException {
 public:
  ERestoreRejected(TRestoreCheck check, std::string detail, int32_t resultCode = 1);
  TRestoreCheck Check() const noexcept { return FCheck; }
  const std::string& Detail() const noexcept { return FDetail; }
  const char* ClassName() const noexcept override { return "ERestoreRejected"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<ERestoreRejected>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  TRestoreCheck FCheck;
  std::string FDetail;
};

// The storage classes of SQLite values (the numbers of sqlite3_column_type).
enum class TSQLiteType : int32_t { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

// Files larger than this (with the logs beside them) are refused by RestoreFrom
// before anything is copied.
inline constexpr uint64_t MaxRestoreFileBytes = uint64_t{1} << 30;
// The longest text or blob a connection opened with OpenReadOnly reads; a longer
// value fails the statement ("string or blob too big").
inline constexpr int32_t MaxUntrustedValueBytes = 8 * 1024 * 1024;

// What a write-ahead log file holds, read as SQLite's file format describes it: a
// 32-byte header (magic, format version, page size, checkpoint number, two salts, a
// checksum), then frames of a 24-byte header and one page each. A frame counts when
// its page number is not 0 and its salts and cumulative checksum check out; the
// frames of committed transactions are those up to the last commit frame (one that
// gives the database size) before the first frame that does not count.
struct TWalLogSummary {
  bool HeaderValid = false;  // false: no log SQLite would read anything from
  uint32_t PageSize = 0;
  uint64_t CommittedFrames = 0;
};
// An unreadable or missing file gives an invalid header.
TWalLogSummary ReadWalLogSummary(const std::string& fileName);

// English text of a SQLite result code ("Unknown DB error (25)" for codes not in
// the table). Extended codes are reduced to their primary code first.
std::string SQLiteErrorText(int32_t code);

// "yyyy-mm-dd" or "yyyy-mm-dd hh:nn:ss", always with "-" and ":" whatever the locale.
// A value that is not a date gives an empty text.
std::string DateToText(TDateTime value, bool withTime = true);
// Reads "yyyy-mm-dd hh:nn:ss" (the separators are not looked at) or "yyyy-mm-dd";
// 0 for any other length or a field that is not a number or out of range.
TDateTime TextToDate(std::string_view text);
// True for a text exactly as DateToText writes it (with or without the time).
bool IsDateText(std::string_view text);

class TSQLiteDB {
 public:
  explicit TSQLiteDB(std::string fileName);
  virtual ~TSQLiteDB();
  TSQLiteDB(const TSQLiteDB&) = delete;
  TSQLiteDB& operator=(const TSQLiteDB&) = delete;

  // Opens (creating when missing) the file, registers the collations and functions
  // and runs InitSchema. Raises ESQLiteException; the object stays closed then.
  void Open();
  // Opens an existing file read-only to read content not yet trusted: defensive
  // mode, no triggers, no views, no functions called from the schema, cell sizes
  // checked, values limited to MaxUntrustedValueBytes. No collation or function of
  // the program is registered and InitSchema is not run.
  void OpenReadOnly();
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
  // Immediate: BEGIN IMMEDIATE, which takes the file's write lock at once, waiting for
  // another writer with the busy time-out, so that the transaction's first write does
  // not find the file busy; otherwise a deferred BEGIN.
  void BeginTransaction(bool immediate = false);
  void Commit();
  void Rollback();
  // Prepares one statement (a statement still prepared is finalized first).
  void Prepare(const std::string& sql);
  // The same for a statement run again and again (the history writes of a pass):
  // Finalize then keeps it compiled, reset and with every parameter unbound (NULL),
  // and the next PrepareKept of the same text takes it up again instead of
  // compiling it anew. It is the current statement as after Prepare; at most
  // KeptStatementLimit are kept, the longest unused going first. Close and
  // RestoreFrom free them.
  void PrepareKept(const std::string& sql);
  static constexpr size_t KeptStatementLimit = 8;
  // True for a row, false when the statement is done; raises for anything else
  // (busy, locked, corrupt, I/O error), so an error never looks like "no rows".
  bool Step();
  // Runs a prepared INSERT, UPDATE or DELETE once and resets it.
  void StepAndReset();
  void Reset();
  void Finalize();
  int64_t LastInsertRowId();
  // How long a statement waits for a file locked by another connection before it
  // fails with EDatabaseBusy.
  void SetBusyTimeout(int32_t milliseconds);
  int32_t BusyTimeout() const { return FBusyTimeout; }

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
  // The storage class of a column's value in the current row.
  TSQLiteType ColumnType(std::string_view column);
  TSQLiteType ColumnType(int32_t index);

  // Copies the whole database into a new file (replacing it) and optionally
  // compacts the copy. Raises when nothing could be copied.
  void BackupTo(const std::string& targetFileName, bool vacuum);
  // Run by BackupTo before it copies: writes what the program holds for the database
  // and has not written yet (the pending check history). Must not raise.
  std::function<void()> BeforeBackup;
  // Replaces the database with a copy of another file, all or nothing. The source
  // is only read: its bytes are copied to a temporary file beside the database,
  // with its rollback journal ("-journal") and its write-ahead log ("-wal") when
  // they lie beside it, so that the copy holds what SQLite reads from the source:
  // the committed transactions of the log are applied and a transaction the
  // journal shows unfinished is rolled back, on the copy only. A log holding
  // changes that cannot belong to the file (a write-ahead log beside a file not in
  // write-ahead mode, or one of another page size) is refused, naming it. The copy
  // is then checked (header, full integrity check, then CheckRestoreSource on a
  // read-only connection) before its pages are copied into the live connection in
  // one transaction. A refused file raises ERestoreRejected and leaves the live
  // file byte for byte as it was; the temporary copies are always removed.
  void RestoreFrom(const std::string& sourceFileName);

  // Raises ESQLiteException for every result but 0, 100 and 101.
  void CheckResult(int32_t code);

  // What tells a caller that keeps something read from the database whether the
  // content may have changed since. Each changes on its own:
  // - ConnectionGeneration: on every Open, OpenReadOnly, Close and RestoreFrom (a
  //   new connection, or the content replaced by an import);
  // - TotalChanges: with every row that a statement of this connection inserts,
  //   updates or deletes (sqlite3_total_changes64);
  // - DataVersion: when another connection, of this process or another, committed
  //   a change that this connection has seen since (it sees it when it next reads
  //   the file: a statement of its own, or this call itself); "PRAGMA data_version".
  uint64_t ConnectionGeneration() const { return FConnectionGeneration; }
  int64_t TotalChanges();
  int64_t DataVersion();

 protected:
  // Called before every statement; TSQLiteDBEx checks its lock here.
  virtual void CheckAccess() {}
  // Creates or upgrades the schema; called by Open and after RestoreFrom.
  virtual void InitSchema() = 0;
  // Checks a file offered to RestoreFrom, opened read-only (OpenReadOnly) after it
  // passed the integrity check; raises ERestoreRejected to refuse it.
  virtual void CheckRestoreSource(TSQLiteDB& source) { (void)source; }

 private:
  void RegisterFunctions(sqlite3* db);
  int32_t BindIndexChecked(int32_t index);
  int32_t ColumnChecked(int32_t index);
  [[noreturn]] void RaiseFor(int32_t code, sqlite3* db);

  void FreeKeptStatements() noexcept;
  void ReadColumnNames();

  sqlite3_stmt* FStatement = nullptr;
  std::vector<std::string> FColumnNames;
  // The statements kept by PrepareKept and not in use, the most recently used last;
  // the text of the current statement when it is one of them.
  std::vector<std::pair<std::string, sqlite3_stmt*>> FKept;
  std::string FCurrentKeptSql;
  bool FCurrentIsKept = false;
  // The current statement was taken up again: its first row reads the column names
  // anew, as SQLite compiles it again by itself when the schema changed since its
  // last use (a "SELECT *" then has other columns, or the same ones elsewhere).
  bool FColumnNamesToRead = false;
  sqlite3* FHandle = nullptr;
  // "PRAGMA data_version", compiled once per connection; not the current statement.
  sqlite3_stmt* FDataVersionStatement = nullptr;
  uint64_t FConnectionGeneration = 0;
  bool FInTransaction = false;
  int32_t FBusyTimeout = 0;
  std::string FFileName;
};

// A connection for reading a file with OpenReadOnly; it has no schema of its own.
class TSQLiteReadOnlyDB final : public TSQLiteDB {
 public:
  explicit TSQLiteReadOnlyDB(std::string fileName) : TSQLiteDB(std::move(fileName)) {}

 protected:
  void InitSchema() override {}
};

// How long a read of the interactive thread waits for the database (see
// TSQLiteReadLock): well inside the windows' two-second refresh.
inline constexpr int32_t DefaultInteractiveWait = 250;  // ms

// Adds the lock that every statement checks: the thread that runs statements holds
// it; it is re-entrant for that thread.
class TSQLiteDBEx : public TSQLiteDB {
 public:
  explicit TSQLiteDBEx(std::string fileName) : TSQLiteDB(std::move(fileName)) {}

  void Lock();
  // Lock, waiting at most the given time; false (and not locked) when it passed.
  bool TryLockFor(int32_t milliseconds);
  // Raises "Database locking is not balanced" when the calling thread does not hold
  // the lock; the lock is then left as it is.
  void Unlock();
  // Number of Lock calls of the holding thread not yet matched by Unlock.
  int32_t LockCount() const;
  bool HeldByCurrentThread() const;

  // The thread whose reads must not block for long (the windows' thread); none
  // (the default) makes every read wait as a write does.
  void SetInteractiveThread(std::thread::id id) { FInteractiveThread.store(id); }
  bool IsInteractiveThread() const { return FInteractiveThread.load() == std::this_thread::get_id(); }
  // How long its reads wait for the lock and for the file (0: no wait at all).
  void SetInteractiveWait(int32_t milliseconds) { FInteractiveWait.store(milliseconds < 0 ? 0 : milliseconds); }
  int32_t InteractiveWait() const { return FInteractiveWait.load(); }

 protected:
  void CheckAccess() override;

 private:
  std::recursive_mutex FMutex;
  std::atomic<std::thread::id> FInteractiveThread{};
  std::atomic<int32_t> FInteractiveWait{DefaultInteractiveWait};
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

// Lowers a database's busy time-out to at most the given wait for one scope, and puts
// the one before back when the scope ends (a closed database is left alone).
class TSQLiteBusyTimeoutScope {
 public:
  TSQLiteBusyTimeoutScope(TSQLiteDB& db, int32_t milliseconds);
  ~TSQLiteBusyTimeoutScope();
  TSQLiteBusyTimeoutScope(const TSQLiteBusyTimeoutScope&) = delete;
  TSQLiteBusyTimeoutScope& operator=(const TSQLiteBusyTimeoutScope&) = delete;

 private:
  TSQLiteDB& FDb;
  int32_t FSaved = -1;  // the busy time-out to put back, or -1
};

// Holds the lock of a database for a read the windows wait on (the history of a
// host, the host list, the settings). On the interactive thread the read waits at
// most InteractiveWait, for the lock and for the file (the busy time-out is lowered
// for the scope and put back after), and raises EDatabaseBusy when that passes, so
// a database held by a long write or by another program costs a timer tick a short
// wait instead of freezing the window. On any other thread it is TSQLiteLock.
class TSQLiteReadLock {
 public:
  explicit TSQLiteReadLock(TSQLiteDBEx& db);
  ~TSQLiteReadLock();
  TSQLiteReadLock(const TSQLiteReadLock&) = delete;
  TSQLiteReadLock& operator=(const TSQLiteReadLock&) = delete;

 private:
  TSQLiteDBEx& FDb;
  std::optional<TSQLiteBusyTimeoutScope> FShortWait;  // on the interactive thread
};

// For a read the windows repeat on a timer: the first failure after a success is
// reported, the ones after it are not until a read succeeds again, so a database
// that stays busy gives one message rather than one per tick. The caller keeps
// showing what the last good read gave.
class TRepeatedRead {
 public:
  // Runs the read; true when it succeeded. A failure (ELorimandError, which covers
  // every database error) is handed to report when it is the first in a row.
  bool Run(const std::function<void()>& read, const std::function<void(const std::string&)>& report);
  // The last read failed, and why.
  bool Failing() const { return FFailing; }
  const std::string& LastError() const { return FLastError; }

 private:
  bool FFailing = false;
  std::string FLastError;
};

// A transaction for one scope: rolled back when the scope ends without Commit,
// also when Commit itself fails.
class TSQLiteTransaction {
 public:
  explicit TSQLiteTransaction(TSQLiteDB& db, bool immediate = false) : FDb(db) { FDb.BeginTransaction(immediate); }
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

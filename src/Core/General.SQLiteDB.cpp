#include "Core/General.SQLiteDB.h"

#include <algorithm>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Core/General.SQLiteJournalVfs.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace lorimand {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Texts and dates
// ---------------------------------------------------------------------------

std::string SQLiteErrorText(int32_t code) {
  static const char* const texts[] = {
      "Successful result",
      "SQL error or missing database",
      "An internal logic error in SQLite",
      "Access permission denied",
      "Callback routine requested an abort",
      "The database file is locked",
      "A table in the database is locked",
      "A malloc() failed",
      "Attempt to write a readonly database",
      "Operation terminated by sqlite_interrupt()",
      "Disk I/O error occurred",
      "The database disk image is malformed",
      "(Internal Only) Table or record not found",
      "Insertion failed because database is full",
      "Unable to open the database file",
      "Database lock protocol error",
      "(Internal Only) Database table is empty",
      "The database schema changed",
      "Too much data for one row of a table",
      "Abort due to constraint violation",
      "Data type mismatch",
      "Library used incorrectly",
      "Used OS features not supported on host",
      "Authorization denied",
  };
  // Extended result codes carry the primary code in their low byte.
  int32_t primary = code > 255 ? (code & 0xFF) : code;
  if (primary >= 0 && primary <= 23) return texts[primary];
  if (primary == 100) return "sqlite_step() has another row ready";
  if (primary == 101) return "sqlite_step() has finished executing";
  return "Unknown DB error (" + std::to_string(code) + ")";
}

std::string DateToText(TDateTime value, bool withTime) {
  TDateParts p;
  if (!TryDecodeDateTime(value, p)) return {};
  char buf[32];
  if (withTime) {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(p.Year),
                  static_cast<int>(p.Month), static_cast<int>(p.Day), static_cast<int>(p.Hour),
                  static_cast<int>(p.Minute), static_cast<int>(p.Second));
  } else {
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", static_cast<int>(p.Year), static_cast<int>(p.Month),
                  static_cast<int>(p.Day));
  }
  return buf;
}

namespace {

// Reads a fixed-width decimal field; false for anything but ASCII digits.
bool ReadDigits(std::string_view text, size_t pos, size_t count, int32_t& out) {
  int32_t v = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

TDateTime TextToDate(std::string_view text) {
  TDateParts p;
  if (text.size() != 19 && text.size() != 10) return 0;
  // Positions are 0-based here: yyyy-mm-dd hh:nn:ss.
  if (!ReadDigits(text, 0, 4, p.Year) || !ReadDigits(text, 5, 2, p.Month) || !ReadDigits(text, 8, 2, p.Day)) return 0;
  if (text.size() == 19) {
    if (!ReadDigits(text, 11, 2, p.Hour) || !ReadDigits(text, 14, 2, p.Minute) || !ReadDigits(text, 17, 2, p.Second))
      return 0;
  }
  TDateTime out = 0;
  if (!TryEncodeDateTime(p, out)) return 0;
  return out;
}

bool IsDateText(std::string_view text) {
  // The value read back gives the same text; TextToDate reads only these lengths.
  if (text.size() != 19 && text.size() != 10) return false;
  return DateToText(TextToDate(text), text.size() == 19) == text;
}

// ---------------------------------------------------------------------------
// Collations and functions
// ---------------------------------------------------------------------------

namespace {

int CollateUser(void*, int la, const void* a, int lb, const void* b) {
  return Locale().Compare(std::string_view(static_cast<const char*>(a), static_cast<size_t>(la)),
                          std::string_view(static_cast<const char*>(b), static_cast<size_t>(lb)));
}

int CollateUserNoCase(void*, int la, const void* a, int lb, const void* b) {
  return Locale().CompareNoCase(std::string_view(static_cast<const char*>(a), static_cast<size_t>(la)),
                                std::string_view(static_cast<const char*>(b), static_cast<size_t>(lb)));
}

template <bool Upper>
void MapCaseFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (argc != 1 || sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  int len = sqlite3_value_bytes(argv[0]);
  if (text == nullptr) {
    sqlite3_result_null(ctx);
    return;
  }
  try {
    std::string_view in(text, static_cast<size_t>(len));
    std::string out = Upper ? Locale().UpperCase(in) : Locale().LowerCase(in);
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void RegisterCollations(sqlite3* db) {
  sqlite3_create_collation(db, "USER", SQLITE_UTF8, nullptr, CollateUser);
  sqlite3_create_collation(db, "USERNOCASE", SQLITE_UTF8, nullptr, CollateUserNoCase);
}

// A file SQLite keeps beside a database, named after it ("-journal", "-wal", "-shm").
fs::path BesideFile(const fs::path& database, const char* suffix) {
  return fs::path(database.native() + fs::path(suffix).native());
}

// Deletes a file, and what SQLite kept beside it, when the scope ends (temporary
// copies of an import).
struct TTempFile {
  fs::path Path;
  ~TTempFile() {
    std::error_code ec;
    if (!Path.empty()) {
      fs::remove(Path, ec);
      for (const char* extra : {"-journal", "-wal", "-shm"}) fs::remove(BesideFile(Path, extra), ec);
    }
  }
};

// Closes a connection when the scope ends.
struct TConnection {
  sqlite3* Db = nullptr;
  ~TConnection() {
    if (Db != nullptr) sqlite3_close_v2(Db);
  }
};

// What SQLite's documentation advises for database files from an untrusted source.
int ConfigureForUntrustedFile(sqlite3* db) {
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MaxUntrustedValueBytes);
  return sqlite3_exec(db, "PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
}

fs::path PathFromUtf8(const std::string& name) {
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(name.data()), name.size()));
}

bool SameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  bool same = fs::equivalent(a, b, ec);
  if (!ec) return same;
  // One of them does not exist: compare the normalised absolute paths.
  auto na = fs::weakly_canonical(a, ec);
  if (ec) return false;
  auto nb = fs::weakly_canonical(b, ec);
  if (ec) return false;
  return na == nb;
}

std::string ConnectionMessage(sqlite3* db, int32_t code) {
  std::string text = SQLiteErrorText(code);
  const char* msg = db != nullptr ? sqlite3_errmsg(db) : nullptr;
  if (msg != nullptr && *msg != '\0') text += std::string(": ") + msg;
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSQLiteDB
// ---------------------------------------------------------------------------

TSQLiteDB::TSQLiteDB(std::string fileName) : FFileName(std::move(fileName)) {}

TSQLiteDB::~TSQLiteDB() {
  if (FStatement != nullptr) sqlite3_finalize(FStatement);
  FreeKeptStatements();
  if (FDataVersionStatement != nullptr) sqlite3_finalize(FDataVersionStatement);
  if (FHandle != nullptr) sqlite3_close_v2(FHandle);
}

void TSQLiteDB::RegisterFunctions(sqlite3* db) {
  RegisterCollations(db);
  // 2049 = SQLITE_UTF8 | SQLITE_DETERMINISTIC
  sqlite3_create_function(db, "uupper", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, MapCaseFunction<true>,
                          nullptr, nullptr);
  sqlite3_create_function(db, "ulower", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, MapCaseFunction<false>,
                          nullptr, nullptr);
}

void TSQLiteDB::Open() {
  if (FHandle != nullptr) return;
  sqlite3* db = nullptr;
  // The journal's writes gathered (see General.SQLiteJournalVfs.h).
  int rc = sqlite3_open_v2(FFileName.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           JournalGatheringVfsName());
  if (rc != SQLITE_OK) {
    std::string msg = ConnectionMessage(db, rc);
    sqlite3_close_v2(db);
    throw ESQLiteException(msg, rc);
  }
  sqlite3_extended_result_codes(db, 0);
  FHandle = db;
  ++FConnectionGeneration;
  RegisterFunctions(db);
  try {
    InitSchema();
  } catch (...) {
    Close();
    throw;
  }
}

void TSQLiteDB::OpenReadOnly() {
  if (FHandle != nullptr) return;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(FFileName.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = ConnectionMessage(db, rc);
    sqlite3_close_v2(db);
    throw ESQLiteException(msg, rc);
  }
  sqlite3_extended_result_codes(db, 0);
  rc = ConfigureForUntrustedFile(db);
  if (rc != SQLITE_OK) {
    std::string msg = ConnectionMessage(db, rc);
    sqlite3_close_v2(db);
    throw ESQLiteException(msg, rc);
  }
  FHandle = db;
  ++FConnectionGeneration;
}

void TSQLiteDB::FreeKeptStatements() noexcept {
  for (auto& kept : FKept) sqlite3_finalize(kept.second);
  FKept.clear();
}

void TSQLiteDB::Close() {
  if (FStatement != nullptr) {
    sqlite3_finalize(FStatement);
    FStatement = nullptr;
    FColumnNames.clear();
  }
  FCurrentIsKept = false;
  FColumnNamesToRead = false;
  FreeKeptStatements();
  if (FDataVersionStatement != nullptr) {
    sqlite3_finalize(FDataVersionStatement);
    FDataVersionStatement = nullptr;
  }
  if (FHandle != nullptr) {
    ++FConnectionGeneration;
    int rc = sqlite3_close(FHandle);
    if (rc != SQLITE_OK) CheckResult(rc);
    FHandle = nullptr;
    FInTransaction = false;
  }
}

void TSQLiteDB::RaiseFor(int32_t code, sqlite3* db) {
  const int32_t primary = code & 0xFF;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw EDatabaseBusy(ConnectionMessage(db, code), code);
  throw ESQLiteException(ConnectionMessage(db, code), code);
}

void TSQLiteDB::CheckResult(int32_t code) {
  if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
  RaiseFor(code, FHandle);
}

void TSQLiteDB::Exec(const std::string& sql) {
  CheckAccess();
  if (FHandle == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  char* err = nullptr;
  int rc = sqlite3_exec(FHandle, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string text = SQLiteErrorText(rc);
    if (err != nullptr) {
      text += std::string(": ") + err;
      sqlite3_free(err);
    }
    throw ESQLiteException(text, rc);
  }
  if (err != nullptr) sqlite3_free(err);
}

void TSQLiteDB::BeginTransaction(bool immediate) {
  Exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  FInTransaction = true;
}

void TSQLiteDB::Commit() {
  Exec("COMMIT");
  FInTransaction = false;
}

void TSQLiteDB::Rollback() {
  FInTransaction = false;
  Exec("ROLLBACK");
}

void TSQLiteDB::Prepare(const std::string& sql) {
  CheckAccess();
  if (FStatement != nullptr) Finalize();
  if (FHandle == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(FHandle, sql.c_str(), -1, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    RaiseFor(rc, FHandle);
  }
  if (stmt == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": empty statement", SQLITE_MISUSE);
  FStatement = stmt;
  ReadColumnNames();
}

void TSQLiteDB::ReadColumnNames() {
  const int n = sqlite3_column_count(FStatement);
  FColumnNames.clear();
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(FStatement, i);
    FColumnNames.emplace_back(name != nullptr ? name : "");
  }
}

void TSQLiteDB::PrepareKept(const std::string& sql) {
  CheckAccess();
  if (FStatement != nullptr) Finalize();
  if (FHandle == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  std::string text = sql;
  const auto found = std::find_if(FKept.begin(), FKept.end(), [&](const auto& kept) { return kept.first == sql; });
  if (found == FKept.end()) {
    Prepare(sql);
  } else {
    sqlite3_stmt* stmt = found->second;
    FKept.erase(found);
    FStatement = stmt;
    ReadColumnNames();
    FColumnNamesToRead = true;
  }
  FCurrentKeptSql = std::move(text);
  FCurrentIsKept = true;
}

namespace {
void RequireStatement(sqlite3_stmt* stmt) {
  if (stmt == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": no prepared statement", SQLITE_MISUSE);
}
}  // namespace

bool TSQLiteDB::Step() {
  CheckAccess();
  RequireStatement(FStatement);
  int rc = sqlite3_step(FStatement);
  if (rc == SQLITE_ROW) {
    if (FColumnNamesToRead) {
      ReadColumnNames();
      FColumnNamesToRead = false;
    }
    return true;
  }
  if (rc == SQLITE_DONE) return false;
  // With the legacy interface the detailed code arrives from reset.
  int detail = sqlite3_reset(FStatement);
  RaiseFor(detail != SQLITE_OK ? detail : rc, FHandle);
}

void TSQLiteDB::StepAndReset() {
  CheckAccess();
  RequireStatement(FStatement);
  int rc = sqlite3_step(FStatement);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    int detail = sqlite3_reset(FStatement);
    RaiseFor(detail != SQLITE_OK ? detail : rc, FHandle);
  }
  CheckResult(sqlite3_reset(FStatement));
}

void TSQLiteDB::Reset() {
  CheckAccess();
  RequireStatement(FStatement);
  CheckResult(sqlite3_reset(FStatement));
}

void TSQLiteDB::Finalize() {
  CheckAccess();
  sqlite3_stmt* stmt = FStatement;
  FStatement = nullptr;
  FColumnNames.clear();
  const bool keep = FCurrentIsKept;
  FCurrentIsKept = false;
  FColumnNamesToRead = false;
  if (stmt != nullptr && keep) {
    // Reset (which ends its reading) and unbound, as a freshly compiled one.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    try {
      if (FKept.size() >= KeptStatementLimit) {
        sqlite3_finalize(FKept.front().second);
        FKept.erase(FKept.begin());
      }
      FKept.emplace_back(std::move(FCurrentKeptSql), stmt);
      return;
    } catch (...) {
      // No room to keep it: it is simply freed.
    }
  }
  if (stmt != nullptr) {
    // The result repeats the last step's failure, which was reported already.
    sqlite3_finalize(stmt);
  }
}

int64_t TSQLiteDB::LastInsertRowId() {
  CheckAccess();
  return FHandle != nullptr ? sqlite3_last_insert_rowid(FHandle) : 0;
}

void TSQLiteDB::SetBusyTimeout(int32_t milliseconds) {
  if (FHandle == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  CheckResult(sqlite3_busy_timeout(FHandle, milliseconds));
  FBusyTimeout = milliseconds;
}

int64_t TSQLiteDB::TotalChanges() {
  CheckAccess();
  if (FHandle == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  return sqlite3_total_changes64(FHandle);
}

int64_t TSQLiteDB::DataVersion() {
  CheckAccess();
  if (FHandle == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  if (FDataVersionStatement == nullptr) {
    int rc = sqlite3_prepare_v2(FHandle, "PRAGMA data_version", -1, &FDataVersionStatement, nullptr);
    if (rc != SQLITE_OK) {
      if (FDataVersionStatement != nullptr) sqlite3_finalize(FDataVersionStatement);
      FDataVersionStatement = nullptr;
      RaiseFor(rc, FHandle);
    }
  }
  int rc = sqlite3_step(FDataVersionStatement);
  if (rc != SQLITE_ROW) {
    int detail = sqlite3_reset(FDataVersionStatement);
    RaiseFor(detail != SQLITE_OK ? detail : (rc == SQLITE_DONE ? SQLITE_ERROR : rc), FHandle);
  }
  const int64_t version = sqlite3_column_int64(FDataVersionStatement, 0);
  sqlite3_reset(FDataVersionStatement);
  return version;
}

int32_t TSQLiteDB::ParamIndex(std::string_view name) {
  RequireStatement(FStatement);
  const std::string full = std::string(":").append(name);
  return sqlite3_bind_parameter_index(FStatement, full.c_str());
}

int32_t TSQLiteDB::BindIndexChecked(int32_t index) {
  CheckAccess();
  RequireStatement(FStatement);
  return index;
}

void TSQLiteDB::BindInt(int32_t index, int32_t value) {
  CheckResult(sqlite3_bind_int(FStatement, BindIndexChecked(index), value));
}
void TSQLiteDB::BindInt(std::string_view name, int32_t value) { BindInt(ParamIndex(name), value); }
void TSQLiteDB::BindInt64(int32_t index, int64_t value) {
  CheckResult(sqlite3_bind_int64(FStatement, BindIndexChecked(index), value));
}
void TSQLiteDB::BindInt64(std::string_view name, int64_t value) { BindInt64(ParamIndex(name), value); }
void TSQLiteDB::BindBool(int32_t index, bool value) { BindInt(index, value ? 1 : 0); }
void TSQLiteDB::BindBool(std::string_view name, bool value) { BindInt(name, value ? 1 : 0); }

void TSQLiteDB::BindText(int32_t index, std::string_view value) {
  int32_t i = BindIndexChecked(index);
  if (value.empty() && EmptyTextAsNull) {
    CheckResult(sqlite3_bind_null(FStatement, i));
    return;
  }
  // The library binds NULL for a text with no characters behind it at all.
  const char* chars = value.data() != nullptr ? value.data() : "";
  CheckResult(sqlite3_bind_text64(FStatement, i, chars, value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
void TSQLiteDB::BindText(std::string_view name, std::string_view value) { BindText(ParamIndex(name), value); }

void TSQLiteDB::BindDateTime(int32_t index, TDateTime value) {
  if (ZeroDateAsNull && std::fabs(value) < 1e-12) {
    BindNull(index);
    return;
  }
  // A value that is not a date at all is stored as NULL rather than as "".
  std::string text = DateToText(value, true);
  if (text.empty()) {
    BindNull(index);
    return;
  }
  BindText(index, text);
}
void TSQLiteDB::BindDateTime(std::string_view name, TDateTime value) { BindDateTime(ParamIndex(name), value); }

void TSQLiteDB::BindNull(int32_t index) { CheckResult(sqlite3_bind_null(FStatement, BindIndexChecked(index))); }
void TSQLiteDB::BindNull(std::string_view name) { BindNull(ParamIndex(name)); }

int32_t TSQLiteDB::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < FColumnNames.size(); ++i) {
    const std::string& c = FColumnNames[i];
    if (c.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < c.size() && same; ++k) {
      char a = c[k], b = name[k];
      if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
      if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
      same = a == b;
    }
    if (same) return static_cast<int32_t>(i);
  }
  return -1;
}

int32_t TSQLiteDB::ColumnChecked(int32_t index) {
  CheckAccess();
  RequireStatement(FStatement);
  if (index < 0 || index >= sqlite3_column_count(FStatement))
    throw ESQLiteException(SQLiteErrorText(SQLITE_RANGE) + ": column index " + std::to_string(index) +
                               " out of range",
                           SQLITE_RANGE);
  return index;
}

namespace {
int32_t NamedColumn(const TSQLiteDB& db, std::string_view name) {
  int32_t i = db.ColumnIndex(name);
  if (i < 0) throw ESQLiteException(SQLiteErrorText(SQLITE_RANGE) + ": no column named " + std::string(name), SQLITE_RANGE);
  return i;
}
}  // namespace

std::string TSQLiteDB::GetText(int32_t index) {
  int32_t i = ColumnChecked(index);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStatement, i));
  if (text == nullptr) return {};
  return std::string(text, static_cast<size_t>(sqlite3_column_bytes(FStatement, i)));
}
std::string TSQLiteDB::GetText(std::string_view column) { return GetText(NamedColumn(*this, column)); }

int32_t TSQLiteDB::GetInt(int32_t index) { return sqlite3_column_int(FStatement, ColumnChecked(index)); }
int32_t TSQLiteDB::GetInt(std::string_view column) { return GetInt(NamedColumn(*this, column)); }
int64_t TSQLiteDB::GetInt64(int32_t index) { return sqlite3_column_int64(FStatement, ColumnChecked(index)); }
int64_t TSQLiteDB::GetInt64(std::string_view column) { return GetInt64(NamedColumn(*this, column)); }
bool TSQLiteDB::GetBool(int32_t index) { return GetInt64(index) != 0; }
bool TSQLiteDB::GetBool(std::string_view column) { return GetBool(NamedColumn(*this, column)); }
bool TSQLiteDB::IsNull(int32_t index) { return sqlite3_column_type(FStatement, ColumnChecked(index)) == SQLITE_NULL; }
bool TSQLiteDB::IsNull(std::string_view column) { return IsNull(NamedColumn(*this, column)); }

TSQLiteType TSQLiteDB::ColumnType(int32_t index) {
  return static_cast<TSQLiteType>(sqlite3_column_type(FStatement, ColumnChecked(index)));
}
TSQLiteType TSQLiteDB::ColumnType(std::string_view column) { return ColumnType(NamedColumn(*this, column)); }

TDateTime TSQLiteDB::GetDateTime(int32_t index) {
  if (IsNull(index)) return 0;
  return TextToDate(GetText(index));
}
TDateTime TSQLiteDB::GetDateTime(std::string_view column) { return GetDateTime(NamedColumn(*this, column)); }

// ---------------------------------------------------------------------------
// Whole-file operations
// ---------------------------------------------------------------------------

void TSQLiteDB::BackupTo(const std::string& targetFileName, bool vacuum) {
  CheckAccess();
  if (BeforeBackup) BeforeBackup();
  if (FHandle == nullptr) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  if (SameFile(PathFromUtf8(targetFileName), PathFromUtf8(FFileName)))
    throw ESQLiteException(SQLiteErrorText(SQLITE_CANTOPEN) + ": the target is the open database itself",
                           SQLITE_CANTOPEN);
  TConnection target;
  int rc = sqlite3_open_v2(targetFileName.c_str(), &target.Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) RaiseFor(rc, target.Db);
  RegisterCollations(target.Db);
  sqlite3_backup* backup = sqlite3_backup_init(target.Db, "main", FHandle, "main");
  if (backup == nullptr) RaiseFor(sqlite3_errcode(target.Db), target.Db);
  int step = sqlite3_backup_step(backup, -1);
  int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) RaiseFor(step == SQLITE_OK ? SQLITE_ERROR : step, target.Db);
  if (finish != SQLITE_OK) RaiseFor(finish, target.Db);
  if (vacuum) {
    char* err = nullptr;
    rc = sqlite3_exec(target.Db, "VACUUM", nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
      std::string text = SQLiteErrorText(rc);
      if (err != nullptr) text += std::string(": ") + err;
      sqlite3_free(err);
      throw ESQLiteException(text, rc);
    }
  }
  rc = sqlite3_close(target.Db);
  target.Db = nullptr;
  if (rc != SQLITE_OK) throw ESQLiteException(SQLiteErrorText(rc), rc);
}

namespace {

// Reads a big-endian number (database header, write-ahead log).
uint32_t HeaderNumber(const unsigned char* p, size_t bytes) {
  uint32_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The 100-byte header at the start of a database file; false when it cannot be read whole.
bool ReadDatabaseHeader(const fs::path& file, unsigned char (&h)[100]) {
  std::ifstream in(file, std::ios::binary);
  in.read(reinterpret_cast<char*>(h), sizeof h);
  return in.gcount() == static_cast<std::streamsize>(sizeof h);
}

// Offset 16: the page size, a power of two from 512 to 32768, or 1 for 65536.
uint32_t HeaderPageSize(const unsigned char (&h)[100]) {
  const uint32_t pageSize = HeaderNumber(h + 16, 2);
  return pageSize == 1 ? 65536 : pageSize;
}

// The file-format checks SQLite's documented header allows before the file is
// opened at all; the detail for the user, or empty when the header is sound. With
// wholeFile the file's size is checked against the header too, which holds only
// once no journal or log beside it is still to be applied.
std::string HeaderProblem(const fs::path& file, uint64_t size, bool wholeFile) {
  if (size == 0) return Translate("the file is empty");
  unsigned char h[100] = {};
  if (size < sizeof h) return Translate("it is not an SQLite database (too short)");
  if (!ReadDatabaseHeader(file, h)) return Translate("it cannot be read");
  // Offset 0: the 16 bytes "SQLite format 3" and a zero byte.
  static const char magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  if (std::memcmp(h, magic, sizeof magic) != 0) return Translate("it is not an SQLite database");
  const uint32_t pageSize = HeaderPageSize(h);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
    return Format(Translate("its header is damaged (page size %d)"), pageSize);
  // Offsets 18 and 19: file format write and read versions, 1 (rollback journal) or 2 (WAL).
  if (h[18] < 1 || h[18] > 2 || h[19] < 1 || h[19] > 2)
    return Translate("it uses a file format version this program does not know");
  if (wholeFile) {
    if (size % pageSize != 0) return Translate("it is truncated (its size is not a whole number of pages)");
    // Offset 28: the size in pages, valid when the change counter (24) equals the
    // version-valid-for number (92).
    const uint32_t pages = HeaderNumber(h + 28, 4);
    if (pages != 0 && HeaderNumber(h + 24, 4) == HeaderNumber(h + 92, 4) && size / pageSize < pages)
      return Format(Translate("it is truncated (%d of %d pages are present)"), size / pageSize, pages);
  }
  // Offset 56: the text encoding, 1 for UTF-8 (0 in a database without tables).
  const uint32_t encoding = HeaderNumber(h + 56, 4);
  if (encoding != 0 && encoding != 1)
    return Translate("its texts are stored as UTF-16; the program reads UTF-8 databases only");
  return {};
}

std::string Utf8Name(const fs::path& p) {
  const std::u8string u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// The checksum of a write-ahead log: over pairs of 32-bit words x0, x1,
// s0 += x0 + s1 and then s1 += x1 + s0, continued from the sums so far; the words
// are big-endian when the log's magic number ends in 1, else little-endian.
void WalChecksum(const unsigned char* data, size_t bytes, bool bigEndian, uint32_t& s0, uint32_t& s1) {
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    const uint32_t x0 = bigEndian ? HeaderNumber(data + i, 4) : LittleEndian32(data + i);
    const uint32_t x1 = bigEndian ? HeaderNumber(data + i + 4, 4) : LittleEndian32(data + i + 4);
    s0 += x0 + s1;
    s1 += x1 + s0;
  }
}

// Copies a file's bytes; false unless exactly `size` bytes arrived.
bool CopyFileBytes(const fs::path& from, const fs::path& to, uint64_t size) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  if (size > 0) out << in.rdbuf();
  out.close();
  std::error_code ec;
  const uint64_t copied = fs::file_size(to, ec);
  return out && !ec && copied == size;
}

// Opens a copy once read-write, as SQLite opens any database: a rollback journal of
// a transaction that never finished is rolled back, and the committed transactions
// of the write-ahead log are written into the file and the log removed (journal
// mode DELETE). A journal SQLite does not count as unfinished (its header zeroed
// by a finished transaction) stays and is read by no one. Empty on success, else
// SQLite's message. Should a journal still be unfinished afterwards, the read-only
// connection that checks the copy next fails on it rather than read the file.
std::string ApplyLogs(const fs::path& copy) {
  TConnection c;
  int rc = sqlite3_open_v2(Utf8Name(copy).c_str(), &c.Db, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = ConfigureForUntrustedFile(c.Db);
  // Reading the header takes the first shared lock, which rolls a hot journal back.
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(c.Db, "PRAGMA user_version; PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return ConnectionMessage(c.Db, rc);
  rc = sqlite3_close(c.Db);
  c.Db = nullptr;
  if (rc != SQLITE_OK) return SQLiteErrorText(rc);
  return {};
}

// The full integrity check; the first problems it names, or empty for a sound file.
std::string IntegrityProblems(TSQLiteDB& db) {
  TSQLiteStatementGuard guard(db);
  // At most ten problems are listed; the check itself still covers the whole file.
  db.Prepare("PRAGMA integrity_check(10)");
  std::string problems;
  int rows = 0;
  while (db.Step()) {
    ++rows;
    std::string line = db.GetText(0);
    if (line == "ok") continue;
    if (!problems.empty()) problems += "; ";
    problems += line;
  }
  if (rows == 0) return "the integrity check gave no answer";
  return problems;
}

// A log SQLite reads together with a database: its rollback journal or its
// write-ahead log, named after the database.
struct TBesideLog {
  const char* Suffix;
  bool Wal;           // the write-ahead log, else the rollback journal
  fs::path Source;
  std::string Name;   // the source's name, UTF-8
  uint64_t Size = 0;  // 0: absent or empty, nothing SQLite would read
};

// Refuses the file for one of its logs: the text for the log's kind, translated,
// with the log's name for the first %s and `args` for the others.
template <typename... Args>
[[noreturn]] void RejectLog(const TBesideLog& log, std::string_view journalText, std::string_view walText,
                            const Args&... args) {
  throw ERestoreRejected(TRestoreCheck::Log, Format(Translate(log.Wal ? walText : journalText), log.Name, args...));
}

[[noreturn]] void RejectUnreadableLog(const TBesideLog& log) {
  RejectLog(log, "the rollback journal \"%s\" beside it cannot be read",
            "the write-ahead log \"%s\" beside it cannot be read");
}

}  // namespace

ERestoreRejected::ERestoreRejected(TRestoreCheck check, std::string detail, int32_t resultCode)
    : ESQLiteException(Format(Translate("The file was not imported: %s"), detail), resultCode),
      FCheck(check),
      FDetail(std::move(detail)) {}

TWalLogSummary ReadWalLogSummary(const std::string& fileName) {
  TWalLogSummary summary;
  std::ifstream in(PathFromUtf8(fileName), std::ios::binary);
  unsigned char h[32];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return summary;
  // Header: magic 0x377f0682 or 0x377f0683, format version 3007000, page size,
  // checkpoint number, salt-1, salt-2, checksum of the 24 bytes before it.
  const uint32_t magic = HeaderNumber(h, 4);
  if ((magic & 0xFFFFFFFEu) != 0x377F0682u || HeaderNumber(h + 4, 4) != 3007000u) return summary;
  const uint32_t pageSize = HeaderNumber(h + 8, 4);
  if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) return summary;
  const bool bigEndian = (magic & 1u) != 0;
  uint32_t s0 = 0, s1 = 0;
  WalChecksum(h, 24, bigEndian, s0, s1);
  if (s0 != HeaderNumber(h + 24, 4) || s1 != HeaderNumber(h + 28, 4)) return summary;
  summary.HeaderValid = true;
  summary.PageSize = pageSize;
  // Frames: page number, database size after a commit (0 otherwise), the two salts
  // of the header, the checksum so far over the first 8 bytes and the page.
  std::vector<unsigned char> frame(24 + size_t{pageSize});
  uint64_t frames = 0;
  while (in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frame.size()))) {
    if (HeaderNumber(&frame[0], 4) == 0 || HeaderNumber(&frame[8], 4) != HeaderNumber(h + 16, 4) ||
        HeaderNumber(&frame[12], 4) != HeaderNumber(h + 20, 4))
      break;
    WalChecksum(&frame[0], 8, bigEndian, s0, s1);
    WalChecksum(&frame[24], pageSize, bigEndian, s0, s1);
    if (s0 != HeaderNumber(&frame[16], 4) || s1 != HeaderNumber(&frame[20], 4)) break;
    ++frames;
    if (HeaderNumber(&frame[4], 4) != 0) summary.CommittedFrames = frames;
  }
  return summary;
}

void TSQLiteDB::RestoreFrom(const std::string& sourceFileName) {
  CheckAccess();
  if (FHandle == nullptr)
    throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": database is not open", SQLITE_MISUSE);
  if (FInTransaction) throw ESQLiteException(SQLiteErrorText(SQLITE_MISUSE) + ": a transaction is open", SQLITE_MISUSE);
  const fs::path source = PathFromUtf8(sourceFileName);
  const fs::path live = PathFromUtf8(FFileName);
  std::error_code ec;
  if (!fs::is_regular_file(source, ec))
    throw ERestoreRejected(TRestoreCheck::Source, Format(Translate("\"%s\" is not a file"), sourceFileName),
                           SQLITE_CANTOPEN);
  if (SameFile(source, live))
    throw ERestoreRejected(TRestoreCheck::Source, Translate("the chosen file is the database in use"), SQLITE_CANTOPEN);
  const uint64_t size = fs::file_size(source, ec);
  if (ec)
    throw ERestoreRejected(TRestoreCheck::Source,
                           Format(Translate("the size of \"%s\" cannot be read"), sourceFileName), SQLITE_IOERR);

  // The logs SQLite reads with the source, when they lie beside it: the file alone
  // may lack committed transactions (still in the write-ahead log) or hold pages of
  // one that never finished (undone by the rollback journal).
  TBesideLog journal{"-journal", false, BesideFile(source, "-journal"), sourceFileName + "-journal"};
  TBesideLog wal{"-wal", true, BesideFile(source, "-wal"), sourceFileName + "-wal"};
  uint64_t total = size;
  for (TBesideLog* log : {&journal, &wal}) {
    const fs::file_status status = fs::status(log->Source, ec);
    if (status.type() == fs::file_type::not_found) continue;
    if (status.type() != fs::file_type::regular)
      RejectLog(*log, "the rollback journal \"%s\" beside it is not a file",
                "the write-ahead log \"%s\" beside it is not a file");
    log->Size = fs::file_size(log->Source, ec);
    if (ec) RejectUnreadableLog(*log);
    total += log->Size;
  }
  if (total > MaxRestoreFileBytes)
    throw ERestoreRejected(TRestoreCheck::Source,
                           Format(Translate(total > size ? "the file and the logs beside it are larger than %d MiB"
                                                         : "the file is larger than %d MiB"),
                                  MaxRestoreFileBytes >> 20),
                           SQLITE_TOOBIG);

  // 1. Copy the source's bytes to a temporary file beside the database; the source
  //    itself is only read, and SQLite never opens it.
  TTempFile temp;
  {
    std::random_device rd;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".import-%08x.tmp", static_cast<unsigned>(rd()));
    temp.Path = fs::path(live.native() + fs::path(suffix).native());
  }
  if (!CopyFileBytes(source, temp.Path, size))
    throw ERestoreRejected(TRestoreCheck::Source, Format(Translate("\"%s\" cannot be copied"), sourceFileName),
                           SQLITE_IOERR);

  // 2. Check the copy's header; its size only once the logs are applied.
  const bool withLogs = journal.Size > 0 || wal.Size > 0;
  if (std::string problem = HeaderProblem(temp.Path, size, !withLogs); !problem.empty())
    throw ERestoreRejected(TRestoreCheck::Format, problem, SQLITE_NOTADB);

  // 3. Apply the logs to the copy, as SQLite would apply them to the source.
  if (withLogs) {
    unsigned char h[100];
    if (!ReadDatabaseHeader(temp.Path, h))
      throw ERestoreRejected(TRestoreCheck::Format, Translate("it cannot be read"), SQLITE_IOERR);
    const uint32_t pageSize = HeaderPageSize(h);
    const bool walMode = h[18] == 2 && h[19] == 2;
    if (wal.Size > 0) {
      const fs::path copy = BesideFile(temp.Path, wal.Suffix);
      if (!CopyFileBytes(wal.Source, copy, wal.Size)) RejectUnreadableLog(wal);
      const TWalLogSummary summary = ReadWalLogSummary(Utf8Name(copy));
      if (summary.CommittedFrames == 0) {
        // No committed transaction in it: SQLite reads the file alone as well.
        fs::remove(copy, ec);
        wal.Size = 0;
      } else if (!walMode) {
        // SQLite would lay these pages over a file that never kept a write-ahead log.
        RejectLog(wal, {},
                  "the write-ahead log \"%s\" beside it holds changes, but the file does not keep a write-ahead "
                  "log, so the log belongs to another database; move the log away to import the file alone");
      } else if (summary.PageSize != pageSize) {
        RejectLog(wal, {},
                  "the write-ahead log \"%s\" beside it belongs to another database: its pages are %d bytes long, "
                  "the file's %d",
                  summary.PageSize, pageSize);
      }
    }
    if (journal.Size > 0 && !CopyFileBytes(journal.Source, BesideFile(temp.Path, journal.Suffix), journal.Size))
      RejectUnreadableLog(journal);
    if (journal.Size > 0 || wal.Size > 0) {
      if (std::string problem = ApplyLogs(temp.Path); !problem.empty()) {
        if (journal.Size > 0 && wal.Size > 0) {
          throw ERestoreRejected(
              TRestoreCheck::Log,
              Format(Translate("the rollback journal \"%s\" and the write-ahead log \"%s\" beside it cannot be "
                               "applied: %s"),
                     journal.Name, wal.Name, problem));
        }
        RejectLog(journal.Size > 0 ? journal : wal, "the rollback journal \"%s\" beside it cannot be applied: %s",
                  "the write-ahead log \"%s\" beside it cannot be applied: %s", problem);
      }
    }
    const uint64_t applied = fs::file_size(temp.Path, ec);
    if (ec) throw ERestoreRejected(TRestoreCheck::Format, Translate("it cannot be read"), SQLITE_IOERR);
    if (std::string problem = HeaderProblem(temp.Path, applied, true); !problem.empty())
      throw ERestoreRejected(TRestoreCheck::Format, problem, SQLITE_NOTADB);
  }

  // 4. Check the whole copy on a read-only connection.
  TSQLiteReadOnlyDB copy(Utf8Name(temp.Path));
  try {
    copy.OpenReadOnly();
  } catch (const ESQLiteException& e) {
    throw ERestoreRejected(TRestoreCheck::Format, Format(Translate("it cannot be opened: %s"), e.what()),
                           e.ResultCode());
  }
  std::string problems;
  try {
    problems = IntegrityProblems(copy);
  } catch (const ESQLiteException& e) {
    throw ERestoreRejected(TRestoreCheck::Integrity, Format(Translate("it is damaged: %s"), e.what()),
                           e.ResultCode());
  }
  if (!problems.empty())
    throw ERestoreRejected(TRestoreCheck::Integrity, Format(Translate("it is damaged: %s"), problems), SQLITE_CORRUPT);
  CheckRestoreSource(copy);
  copy.Finalize();

  // 5. Copy its pages into the live connection: one write transaction, so the live
  //    database is replaced completely or not at all.
  if (FStatement != nullptr) Finalize();
  // Compiled against the schema that is about to be replaced.
  FreeKeptStatements();
  // From here on the content may be another: what callers kept of it is stale.
  ++FConnectionGeneration;
  sqlite3_backup* backup = sqlite3_backup_init(FHandle, "main", copy.Handle(), "main");
  if (backup == nullptr) RaiseFor(sqlite3_errcode(FHandle), FHandle);
  int step = sqlite3_backup_step(backup, -1);
  int finish = sqlite3_backup_finish(backup);
  if (step != SQLITE_DONE) RaiseFor(step == SQLITE_OK ? SQLITE_ERROR : step, FHandle);
  if (finish != SQLITE_OK) RaiseFor(finish, FHandle);
  copy.Close();

  // 6. The connection's settings again (journal mode among them) on the new content.
  InitSchema();
}

// ---------------------------------------------------------------------------
// TSQLiteDBEx
// ---------------------------------------------------------------------------

void TSQLiteDBEx::Lock() {
  FMutex.lock();
  if (FLockCount == 0) FOwner.store(std::this_thread::get_id(), std::memory_order_release);
  ++FLockCount;
}

bool TSQLiteDBEx::TryLockFor(int32_t milliseconds) {
  // Tried in short steps on a plain recursive mutex rather than with a timed mutex,
  // whose timed wait ThreadSanitizer does not follow (it then reports every unlock).
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds < 0 ? 0 : milliseconds);
  while (!FMutex.try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (FLockCount == 0) FOwner.store(std::this_thread::get_id(), std::memory_order_release);
  ++FLockCount;
  return true;
}

void TSQLiteDBEx::Unlock() {
  if (FOwner.load(std::memory_order_acquire) != std::this_thread::get_id() || FLockCount <= 0)
    throw ESQLiteException("Database locking is not balanced");
  if (--FLockCount == 0) FOwner.store(std::thread::id(), std::memory_order_release);
  FMutex.unlock();
}

int32_t TSQLiteDBEx::LockCount() const {
  return HeldByCurrentThread() ? FLockCount : 0;
}

bool TSQLiteDBEx::HeldByCurrentThread() const {
  return FOwner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

void TSQLiteDBEx::CheckAccess() {
  if (!HeldByCurrentThread()) throw ESQLiteException("Database access requires locking");
  if (FLockCount < 0) throw ESQLiteException("Database locking is not balanced");
}

// ---------------------------------------------------------------------------
// Reads of the interactive thread
// ---------------------------------------------------------------------------

TSQLiteBusyTimeoutScope::TSQLiteBusyTimeoutScope(TSQLiteDB& db, int32_t milliseconds) : FDb(db) {
  if (!db.IsOpen() || db.BusyTimeout() <= milliseconds) return;
  const int32_t saved = db.BusyTimeout();
  db.SetBusyTimeout(milliseconds);
  FSaved = saved;
}

TSQLiteBusyTimeoutScope::~TSQLiteBusyTimeoutScope() {
  try {
    if (FSaved >= 0 && FDb.IsOpen()) FDb.SetBusyTimeout(FSaved);
  } catch (...) {
  }
}

TSQLiteReadLock::TSQLiteReadLock(TSQLiteDBEx& db) : FDb(db) {
  if (!db.IsInteractiveThread()) {
    db.Lock();
    return;
  }
  const int32_t wait = db.InteractiveWait();
  if (!db.TryLockFor(wait))
    throw EDatabaseBusy("The database is busy with other work of the program; nothing was read", SQLITE_BUSY);
  try {
    FShortWait.emplace(db, wait);
  } catch (...) {
    db.Unlock();
    throw;
  }
}

TSQLiteReadLock::~TSQLiteReadLock() {
  FShortWait.reset();  // before the lock goes: no other thread uses the connection meanwhile
  try {
    FDb.Unlock();
  } catch (...) {
  }
}

bool TRepeatedRead::Run(const std::function<void()>& read, const std::function<void(const std::string&)>& report) {
  try {
    read();
  } catch (const ELorimandError& e) {
    const bool first = !FFailing;
    FFailing = true;
    FLastError = e.Message();
    if (first && report) report(FLastError);
    return false;
  }
  FFailing = false;
  FLastError.clear();
  return true;
}

}  // namespace lorimand

#include "Core/Core.HostManager.h"

#include <sqlite3.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <unordered_set>

#include "Core/Common.Lang.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Core/General.ProcessWide.h"
#include "Core/General.SQLiteDB.h"
#include "Core/OSUtil.h"

namespace lorimand {

namespace {

constexpr const char* SelectNewestHistorySql =
    // The identifier is the order of insertion: unlike FIRST_SEEN (local time, which
    // can step back an hour when daylight saving ends) it always finds the newest row.
    // The greatest one is read from an index of the host's rows (each holds the row
    // id), so only that row is read from the table, not every row of the host.
    "SELECT ID, FINGERPRINT, GRADE, STATUS FROM CHECK_HISTORY WHERE ID = "
    "(SELECT MAX(ID) FROM CHECK_HISTORY WHERE HOST_ID = :HOST_ID)";

// The row last known as a host's newest, read by its identifier; HOST_ID shows
// whether it still belongs to the host.
constexpr const char* SelectHistoryRowSql =
    "SELECT ID, FINGERPRINT, GRADE, STATUS, HOST_ID FROM CHECK_HISTORY WHERE ID = :ID";

constexpr const char* InsertHistorySql =
    "INSERT INTO CHECK_HISTORY (HOST_ID, FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, ISSUER, "
    "SERIAL_NUMBER, NOT_BEFORE, NOT_AFTER, SANS, FINGERPRINT, KEY_ALGORITHM, KEY_SIZE, SIGNATURE_ALGORITHM, "
    "IS_SELF_SIGNED, TLS_VERSION, CIPHER_SUITE, ERROR_MESSAGE) VALUES (:HOST_ID, :FIRST_SEEN, :LAST_SEEN, 1, "
    ":STATUS, :GRADE, :SUBJECT_CN, :ISSUER, :SERIAL_NUMBER, :NOT_BEFORE, :NOT_AFTER, :SANS, :FINGERPRINT, "
    ":KEY_ALGORITHM, :KEY_SIZE, :SIGNATURE_ALGORITHM, :IS_SELF_SIGNED, :TLS_VERSION, :CIPHER_SUITE, "
    ":ERROR_MESSAGE)";

constexpr const char* SelectHistorySql =
    "SELECT FIRST_SEEN, LAST_SEEN, CHECK_COUNT, STATUS, GRADE, SUBJECT_CN, FINGERPRINT, ERROR_MESSAGE, ISSUER, "
    "SERIAL_NUMBER, SANS, NOT_BEFORE, NOT_AFTER, KEY_ALGORITHM, KEY_SIZE, SIGNATURE_ALGORITHM, IS_SELF_SIGNED, "
    "TLS_VERSION, CIPHER_SUITE FROM CHECK_HISTORY WHERE HOST_ID = :HOST_ID ORDER BY FIRST_SEEN DESC, ID DESC";

void BindOptionalDate(TSQLiteDB& db, std::string_view name, TDateTime value) {
  if (value != 0)
    db.BindDateTime(name, value);
  else
    db.BindNull(name);
}

// The columns a host row is written from, for its insert and its update alike.
void BindHostColumns(TSQLiteDB& db, const THost& host) {
  db.BindText("ADDRESS", host.Address);
  db.BindText("DISPLAY_NAME", host.DisplayName);
  db.BindInt("PORT", host.Port);
  db.BindBool("ENABLED", host.Enabled);
  db.BindInt("SORT_ORDER", host.SortOrder);
}

bool IsNullOr(TSQLiteDB& db, int32_t column, TSQLiteType type) {
  const TSQLiteType t = db.ColumnType(column);
  return t == TSQLiteType::Null || t == type;
}

}  // namespace

// Column positions of SelectHostsSql.
enum : int32_t { kHostID, kHostAddress, kHostDisplayName, kHostPort, kHostEnabled, kHostSortOrder, kHostCreatedAt };

std::string ReadHostRow(TSQLiteDB& db, THost& host) {
  if (db.ColumnType(kHostID) != TSQLiteType::Integer) return "the identifier is not a number";
  const int64_t id = db.GetInt64(kHostID);
  if (id < MinHostID || id > MaxHostID)
    return "the identifier is outside " + std::to_string(MinHostID) + " to " + std::to_string(MaxHostID);
  host.ID = static_cast<int32_t>(id);

  if (db.ColumnType(kHostAddress) != TSQLiteType::Text) return "the address is not text";
  host.Address = db.GetText(kHostAddress);
  if (!IsNullOr(db, kHostDisplayName, TSQLiteType::Text)) return "the display name is not text";
  host.DisplayName = db.GetText(kHostDisplayName);
  if (!IsNullOr(db, kHostPort, TSQLiteType::Integer)) return "the port is not a number";
  int64_t port = db.GetInt64(kHostPort);
  if (port == 0) port = 443;
  if (std::string problem = HostFieldsProblem(host.Address, port, host.DisplayName); !problem.empty()) return problem;
  host.Port = static_cast<int32_t>(port);

  if (db.ColumnType(kHostEnabled) != TSQLiteType::Integer || (db.GetInt64(kHostEnabled) & ~int64_t{1}) != 0)
    return "ENABLED is not 0 or 1";
  host.Enabled = db.GetInt64(kHostEnabled) != 0;
  if (!IsNullOr(db, kHostSortOrder, TSQLiteType::Integer)) return "the sort order is not a number";
  const int64_t sortOrder = db.GetInt64(kHostSortOrder);
  if (sortOrder < std::numeric_limits<int32_t>::min() || sortOrder > std::numeric_limits<int32_t>::max())
    return "the sort order is outside 32 bits";
  host.SortOrder = static_cast<int32_t>(sortOrder);
  if (db.ColumnType(kHostCreatedAt) != TSQLiteType::Null) {
    const std::string created = db.ColumnType(kHostCreatedAt) == TSQLiteType::Text ? db.GetText(kHostCreatedAt) : "";
    if (!IsDateText(created)) return "CREATED_AT is not a date";
    host.CreatedAt = TextToDate(created);
  }
  return {};
}

std::string HostRowMessage(TSQLiteDB& db, const std::string& problem) {
  std::string id = db.ColumnType(kHostID) == TSQLiteType::Integer ? std::to_string(db.GetInt64(kHostID)) : "?";
  return "HOST row with ID " + id + ": " + problem;
}

THostManager::THostManager(TSQLiteDBEx& db, TSettingsManager& settings) : FDb(db), FSettings(settings) {
  // A copy of the database (an exported configuration) holds every stored result.
  FDb.BeforeBackup = [this] { WritePendingHistory(); };
}

THostManager::~THostManager() {
  try {
    // Without a running thread there is nothing to stop, and the lock (which looks
    // at the database's) is not taken.
    if (FRunning) StopChecking();
  } catch (...) {
  }
  WritePendingHistory();
  FDb.BeforeBackup = nullptr;
}

void THostManager::Lock() {
  // Host-list lock first, database lock second. Taking them the other way round
  // waits here while a thread that holds this lock (adding, saving or loading
  // hosts) waits for the database: refuse it, whether or not that thread exists now.
  if (!HeldByCurrentThread() && FDb.HeldByCurrentThread())
    throw ELockOrderError("The host list was asked for while the database lock was held");
  FLock.lock();
  if (FLockDepth++ == 0) FLockOwner.store(std::this_thread::get_id(), std::memory_order_release);
}

void THostManager::Unlock() {
  if (--FLockDepth == 0) FLockOwner.store(std::thread::id(), std::memory_order_release);
  FLock.unlock();
}

bool THostManager::HeldByCurrentThread() const {
  return FLockOwner.load(std::memory_order_acquire) == std::this_thread::get_id();
}

int32_t THostManager::Count() const { return static_cast<int32_t>(FHosts.size()); }

THost* THostManager::Items(int32_t index) const {
  if (index < 0 || index >= Count()) throw ELorimandError("List index out of bounds (" + std::to_string(index) + ")");
  return FHosts[static_cast<size_t>(index)].get();
}

THost* THostManager::FindHost(int32_t id) const {
  if (id != 0) {
    auto it = FByID.find(id);
    return it == FByID.end() ? nullptr : it->second;
  }
  // Only a host whose insert failed and that is still in the list has no ID.
  for (const auto& host : FHosts)
    if (host->ID == 0) return host.get();
  return nullptr;
}

void THostManager::RebuildIndex() {
  FByID.clear();
  FByID.reserve(FHosts.size());
  for (const auto& host : FHosts)
    if (host->ID != 0) FByID.emplace(host->ID, host.get());
}

void THostManager::MarkChanged(THost& host) { host.Revision = FGeneration.fetch_add(1) + 1; }

TDateTime THostManager::CurrentTime() const { return FClock ? FClock->Now() : Now(); }

void THostManager::SetCheckThreadConfig(TCertCheckThreadConfig config) {
  THostListLock lock(*this);
  FThreadConfig = std::move(config);
}

int32_t THostManager::CheckTimeout() const { return FSettings.Timeout(); }

int32_t THostManager::CheckInterval() const { return FSettings.CheckInterval(); }

// ---------------------------------------------------------------------------
// The list and table HOST

void THostManager::SaveHost(THost& host) {
  if (std::string problem = HostFieldsProblem(host.Address, host.Port, host.DisplayName); !problem.empty())
    throw ELorimandError(Format(Translate("The host cannot be saved: %s."), problem));
  TSQLiteLock dbLock(FDb);
  TSQLiteStatementGuard guard(FDb);
  if (host.ID != 0) {
    FDb.Prepare(
        "UPDATE HOST SET ADDRESS = :ADDRESS, DISPLAY_NAME = :DISPLAY_NAME, PORT = :PORT, ENABLED = :ENABLED, "
        "SORT_ORDER = :SORT_ORDER WHERE ID = :ID");
    BindHostColumns(FDb, host);
    FDb.BindInt("ID", host.ID);
    FDb.StepAndReset();
    return;
  }
  // The ID is chosen here rather than by SQLite, which would go on from the largest
  // row id even when that one is beyond what a host can hold.
  FDb.Prepare(
      "INSERT INTO HOST (ID, ADDRESS, DISPLAY_NAME, PORT, ENABLED, SORT_ORDER, CREATED_AT) VALUES ("
      "IFNULL((SELECT ID FROM HOST WHERE ID BETWEEN :MIN_ID AND :MAX_ID ORDER BY ID DESC LIMIT 1), 0) + 1, "
      ":ADDRESS, :DISPLAY_NAME, :PORT, :ENABLED, :SORT_ORDER, :CREATED_AT)");
  FDb.BindInt64("MIN_ID", MinHostID);
  FDb.BindInt64("MAX_ID", MaxHostID);
  BindHostColumns(FDb, host);
  FDb.BindDateTime("CREATED_AT", host.CreatedAt);
  FDb.StepAndReset();
  int64_t id = FDb.LastInsertRowId();
  if (id < MinHostID || id > MaxHostID) {
    // The row exists but cannot be named by a host identifier: take it out again.
    FDb.Finalize();
    FDb.Prepare("DELETE FROM HOST WHERE ID = :ID");
    FDb.BindInt64("ID", id);
    FDb.StepAndReset();
    throw ESQLiteException("Host identifier out of range: " + std::to_string(id));
  }
  host.ID = static_cast<int32_t>(id);
}

void THostManager::DeleteHostRow(int32_t id) {
  TSQLiteLock dbLock(FDb);
  TSQLiteStatementGuard guard(FDb);
  FDb.Prepare("DELETE FROM HOST WHERE ID = :ID");
  FDb.BindInt("ID", id);
  FDb.StepAndReset();
}

THost* THostManager::AddHost(const std::string& address, int32_t port, const std::string& displayName) {
  if (std::string problem = NewHostProblem(address, port, displayName); !problem.empty())
    throw ELorimandError(Format(Translate("The host cannot be added: %s."), problem));
  THostListLock lock(*this);
  auto host = std::make_unique<THost>();
  host->CreatedAt = CurrentTime();
  host->Address = address;
  host->Port = port;
  host->DisplayName = displayName;
  host->SortOrder = Count();
  MarkChanged(*host);
  THost* raw = host.get();
  FHosts.push_back(std::move(host));
  ListChanged();
  try {
    SaveHost(*raw);
  } catch (...) {
    // A host without its row would be checked and stored under identifier 0.
    auto it = std::find_if(FHosts.begin(), FHosts.end(), [raw](const auto& h) { return h.get() == raw; });
    if (it != FHosts.end()) FHosts.erase(it);
    throw;
  }
  FByID[raw->ID] = raw;
  return raw;
}

void THostManager::UpdateHost(THost* host) {
  if (!host) return;
  THostListLock lock(*this);
  // The caller changed the host already, whether or not its row follows.
  MarkChanged(*host);
  const int32_t before = host->ID;
  SaveHost(*host);
  if (before == 0 && host->ID != 0) FByID[host->ID] = host;
}

void THostManager::DeleteHost(int32_t id) {
  THostListLock lock(*this);
  THost* host = FindHost(id);
  if (!host) return;
  if (host->ID != 0) {
    // Its pending history goes with its row: a host added later gets the same identifier
    // (the largest plus one) and must not inherit it. Both under one hold of the database
    // lock, under which the rows are written; a delete the database refuses keeps both.
    TSQLiteLock dbLock(FDb);
    DeleteHostRow(host->ID);
    FPending.DropHost(host->ID);
  }
  auto it = std::find_if(FHosts.begin(), FHosts.end(), [host](const auto& h) { return h.get() == host; });
  if (host->ID != 0) FByID.erase(host->ID);
  FHosts.erase(it);
  ListChanged();
}

std::vector<std::string> THostManager::LoadHosts() {
  THostListLock lock(*this);
  std::vector<std::unique_ptr<THost>> hosts;
  std::vector<std::string> skipped;
  {
    // The list is replaced only when the whole table was read.
    TSQLiteReadLock dbLock(FDb);
    TSQLiteStatementGuard guard(FDb);
    FDb.Prepare(SelectHostsSql);
    while (FDb.Step()) {
      auto host = std::make_unique<THost>();
      host->CreatedAt = CurrentTime();
      // A row the program cannot hold (edited by hand, or written by another
      // program) is left alone rather than loaded with a wrong value.
      if (std::string problem = ReadHostRow(FDb, *host); !problem.empty()) {
        skipped.push_back(HostRowMessage(FDb, problem));
        continue;
      }
      MarkChanged(*host);
      hosts.push_back(std::move(host));
    }
  }
  // The pending rows belong to the hosts that were in the list (an import stops the
  // checks, which writes them, before it replaces the database).
  FPending.DropAll();
  FHosts = std::move(hosts);
  RebuildIndex();
  ListChanged();
  return skipped;
}

void THostManager::ReorderHosts(const std::vector<int32_t>& ids) {
  {
    THostListLock lock(*this);
    std::unordered_map<const THost*, size_t> position;
    position.reserve(FHosts.size());
    for (size_t i = 0; i < FHosts.size(); ++i) position.emplace(FHosts[i].get(), i);
    std::vector<std::unique_ptr<THost>> ordered;
    ordered.reserve(FHosts.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      THost* host = ids[i] != 0 ? FindHost(ids[i]) : nullptr;
      if (!host) continue;
      std::unique_ptr<THost>& slot = FHosts[position[host]];
      if (!slot) continue;  // named twice: the first place counts
      host->SortOrder = static_cast<int32_t>(i);
      MarkChanged(*host);
      ordered.push_back(std::move(slot));
    }
    for (auto& host : FHosts)
      if (host) ordered.push_back(std::move(host));
    FHosts = std::move(ordered);
    ListChanged();
  }
  TSQLiteLock dbLock(FDb);
  TSQLiteTransaction transaction(FDb);
  {
    TSQLiteStatementGuard guard(FDb);
    FDb.Prepare("UPDATE HOST SET SORT_ORDER = :SORT_ORDER WHERE ID = :ID");
    std::unordered_set<int32_t> written;
    written.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
      // Named twice: the first place counts, as in the list.
      if (!written.insert(ids[i]).second) continue;
      FDb.BindInt("SORT_ORDER", static_cast<int32_t>(i));
      FDb.BindInt("ID", ids[i]);
      FDb.StepAndReset();
      FDb.Reset();
    }
  }
  transaction.Commit();
}

// ---------------------------------------------------------------------------
// Reading for the windows

THostSnapshotList THostManager::GetSnapshots() {
  // The windows' thread waits for the database lock only as long as its reads do; the
  // rows are written within the batch time anyway.
  WritePendingHistory(FDb.IsInteractiveThread() ? FDb.InteractiveWait() : -1);
  THostSnapshotList list;
  THostListLock lock(*this);
  list.reserve(FHosts.size());
  for (const auto& host : FHosts) list.push_back(std::make_unique<THostSnapshot>(*host));
  return list;
}

TSharedSnapshotList THostManager::GetSharedSnapshots() {
  TSharedSnapshotList list;
  THostListLock lock(*this);
  list.reserve(FHosts.size());
  for (const auto& host : FHosts) {
    const THostSnapshot* last = host->LastSnapshot.get();
    // The fields the windows' dialogs write directly, beside the revision.
    const bool same = last && host->LastSnapshotRevision == host->Revision && last->ID == host->ID &&
                      last->Port == host->Port && last->Enabled == host->Enabled &&
                      last->SortOrder == host->SortOrder && last->Address == host->Address &&
                      last->DisplayName == host->DisplayName;
    if (!same) {
      host->LastSnapshot = std::make_shared<const THostSnapshot>(*host);
      host->LastSnapshotRevision = host->Revision;
    }
    list.push_back(host->LastSnapshot);
  }
  return list;
}

void THostManager::GetStatusCounts(int32_t& total, int32_t& ok, int32_t& expiring, int32_t& errors) {
  total = ok = expiring = errors = 0;
  THostListLock lock(*this);
  total = Count();
  for (const auto& host : FHosts) {
    if (host->Status == csOK)
      ++ok;
    else if (host->Status == csExpiring)
      ++expiring;
    else if (host->Status >= csExpired && host->Status <= csTLSError)
      ++errors;
  }
}

// ---------------------------------------------------------------------------
// The check thread

void THostManager::StartChecking() {
  THostListLock lock(*this);
  if (FRunning) return;
  auto thread = std::make_unique<TCertCheckThread>(*this, FThreadConfig);
  FRunning = true;
  FCheckThread = std::move(thread);
  try {
    FCheckThread->Start();
  } catch (...) {
    FRunning = false;
    FCheckThread.reset();
    throw;
  }
}

void THostManager::StopChecking() {
  std::unique_ptr<TCertCheckThread> thread;
  {
    THostListLock lock(*this);
    FRunning = false;
    thread = std::move(FCheckThread);
  }
  // Outside the lock: the thread needs it to finish its pass, and writes what is
  // pending when the pass ends. Without a thread the rows pending are written too: what
  // follows a stop (an import's reload of the hosts) drops them.
  if (thread) {
    FPending.BeginStop();
    thread->TerminateAndWake();
    thread->WaitFor();
    FPending.EndStop();
  }
  WritePendingHistory();
}

void THostManager::CheckNow() {
  THostListLock lock(*this);
  if (FRunning && FCheckThread) FCheckThread->Wake();
}

// ---------------------------------------------------------------------------
// Check results and history

// ---------------------------------------------------------------------------
// The pending batch

bool TCheckResultBatch::Empty() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRows.empty();
}

bool TCheckResultBatch::Idle() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRows.empty() && FInFlight == 0 && FFailures.empty();
}

size_t TCheckResultBatch::Size() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRows.size();
}

bool TCheckResultBatch::DueLocked(bool countWriting) const {
  return FRows.size() + (countWriting ? FInFlight : 0) >= MaxRows || !FFailures.empty() ||
         (!FRows.empty() && std::chrono::steady_clock::now() - FFirst >= MaxDelay);
}

bool TCheckResultBatch::Due() const {
  std::lock_guard<std::mutex> lock(FMutex);
  // The rows being written count too: the check thread then waits for that write, and a
  // killed process loses at most MaxRows rows.
  return DueLocked(true);
}

bool TCheckResultBatch::WaitUntilDue(const std::atomic<bool>& Stop) {
  std::unique_lock<std::mutex> lock(FMutex);
  while (!Stop.load()) {
    if (DueLocked(false)) return true;
    if (FRows.empty())
      FCond.wait(lock);
    else
      FCond.wait_until(lock, FFirst + MaxDelay);
  }
  return false;
}

void TCheckResultBatch::Interrupt() {
  std::lock_guard<std::mutex> lock(FMutex);
  FCond.notify_all();
}

void TCheckResultBatch::Add(TRow row) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FRows.empty()) FFirst = std::chrono::steady_clock::now();
  row.Epoch = FEpoch;
  FRows.push_back(std::move(row));
  FCond.notify_all();
}

std::vector<TCheckResultBatch::TRow> TCheckResultBatch::Take() {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<TRow> rows = std::move(FRows);
  FRows.clear();
  FInFlight = rows.size();
  return rows;
}

void TCheckResultBatch::Written() {
  std::lock_guard<std::mutex> lock(FMutex);
  FInFlight = 0;
}

void TCheckResultBatch::PutBack(std::vector<TRow> rows) {
  if (rows.empty()) return;
  std::lock_guard<std::mutex> lock(FMutex);
  FRows.insert(FRows.begin(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
  FFirst = std::chrono::steady_clock::now() - MaxDelay;
  FCond.notify_all();
}

void TCheckResultBatch::DropHost(int32_t id) {
  std::lock_guard<std::mutex> lock(FMutex);
  std::erase_if(FRows, [id](const TRow& r) { return r.Target.HostID == id; });
  FDroppedAt[id] = ++FEpoch;
}

void TCheckResultBatch::DropAll() {
  std::lock_guard<std::mutex> lock(FMutex);
  FRows.clear();
  FDroppedAt.clear();
  FDroppedAll = ++FEpoch;
}

bool TCheckResultBatch::Dropped(const TRow& row) const {
  std::lock_guard<std::mutex> lock(FMutex);
  if (row.Epoch < FDroppedAll) return true;
  const auto it = FDroppedAt.find(row.Target.HostID);
  return it != FDroppedAt.end() && row.Epoch < it->second;
}

void TCheckResultBatch::BeginStop() {
  std::lock_guard<std::mutex> lock(FMutex);
  FStopping = true;
  FStopFailure.clear();
}

void TCheckResultBatch::EndStop() {
  std::lock_guard<std::mutex> lock(FMutex);
  FStopping = false;
  FStopFailure.clear();
}

std::string TCheckResultBatch::StopFailure() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FStopFailure;
}

void TCheckResultBatch::NoteFailure(const std::string& message) {
  std::lock_guard<std::mutex> lock(FMutex);
  if (FStopping && FStopFailure.empty()) FStopFailure = message.empty() ? std::string("database error") : message;
}

void TCheckResultBatch::AddFailures(std::vector<std::pair<TCheckTarget, std::string>> failures) {
  if (failures.empty()) return;
  std::lock_guard<std::mutex> lock(FMutex);
  for (auto& f : failures) FFailures.push_back(std::move(f));
  FCond.notify_all();
}

std::vector<std::pair<TCheckTarget, std::string>> TCheckResultBatch::TakeFailures() {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<std::pair<TCheckTarget, std::string>> failures = std::move(FFailures);
  FFailures.clear();
  return failures;
}

// ---------------------------------------------------------------------------
// Check results and history

namespace {

// A failure of the database as a whole rather than of one row: the next row would
// fail the same way (after the same busy time-out).
bool IsDatabaseWideFailure(const std::exception& e) {
  const auto* sqlite = dynamic_cast<const ESQLiteException*>(&e);
  if (sqlite == nullptr) return false;
  switch (sqlite->ResultCode() & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_READONLY:
    case SQLITE_IOERR:
    case SQLITE_CORRUPT:
    case SQLITE_FULL:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOTADB:
      return true;
    default:
      return false;
  }
}

// The host is the one the target was copied from, with the address and port checked.
bool IsTargetsHost(const THost* host, const TCheckTarget& target) {
  return host != nullptr && (target.HostInstance == 0 || host->Instance == target.HostInstance) &&
         host->Address == target.Address && host->Port == target.Port;
}

// Another connection holds the file past the busy time-out.
bool IsFileBusy(const std::exception& e) {
  const auto* sqlite = dynamic_cast<const ESQLiteException*>(&e);
  return sqlite != nullptr && (sqlite->ResultCode() & 0xFF) == SQLITE_BUSY;
}

}  // namespace

bool THostManager::StoreResult(const TCheckTarget& target, const TCertCheckResult& result,
                               TCheckResultBatch::TRow& row) {
  const TDateTime now = CurrentTime();
  TGrade grade = NoGrade;
  THostListLock lock(*this);
  THost* host = FindHost(target.HostID);
  // Deleted during the check (its identifier may even belong to a new host by now),
  // or edited to another address or port: the result is not this host's.
  if (!IsTargetsHost(host, target)) return false;
  host->Status = result.Status;
  host->LastChecked = now;
  host->ErrorMessage = result.ErrorMessage;
  if (result.HasCertificate) {
    host->Certificate = result.Certificate;
    host->Chain = result.Chain;
    grade = CalculateGrade(host->Certificate, host->Status, CalcDaysLeft(host->Certificate.NotAfter, now));
  }
  host->Grade = grade;
  MarkChanged(*host);
  row.Target = target;
  row.Time = now;
  row.Status = result.Status;
  row.Grade = grade;
  // The new certificate, or the one kept from the last check that had one.
  row.Certificate = host->Certificate;
  row.ErrorMessage = result.ErrorMessage;
  return true;
}

bool THostManager::ApplyCheckResult(const TCheckTarget& target, const TCertCheckResult& result) {
  TCheckResultBatch::TRow row;
  // The host-list lock is released before the row is written under the database
  // lock, so the check thread never holds both.
  if (!StoreResult(target, result, row)) return false;
  FPending.Add(std::move(row));
  return true;
}

void THostManager::RestartApplication(TOSUtil& Os) {
  WritePendingHistory();
  Os.RestartApplication();
}

void THostManager::WritePendingHistory(int32_t lockWait) noexcept {
  // Rows being written are waited for (their writer holds the database lock): a caller
  // that goes on to end the process (a restart, the end of the session) must not cut
  // their commit short.
  if (FPending.Idle()) return;
  std::vector<std::pair<TCheckTarget, std::string>> failed;
  try {
    // The rows are taken under the database lock, so two writers write them in the
    // order of their checks.
    if (lockWait >= 0 ? FDb.TryLockFor(lockWait) : (FDb.Lock(), true)) {
      struct TUnlock {
        TSQLiteDBEx& Db;
        ~TUnlock() { Db.Unlock(); }
      } unlock{FDb};
      const std::vector<TCheckResultBatch::TRow> rows = FPending.Take();
      struct TWritten {
        TCheckResultBatch& Batch;
        ~TWritten() { Batch.Written(); }
      } written{FPending};
      // A caller that waits only so long (the windows' thread) waits no longer for the
      // file either.
      std::optional<TSQLiteBusyTimeoutScope> shortWait;
      if (lockWait >= 0 && !rows.empty()) shortWait.emplace(FDb, lockWait);
      if (!rows.empty()) WriteRows(rows, failed, lockWait >= 0);
    }
  } catch (...) {
    // The database lock itself: nothing was taken.
  }
  MarkFailed(std::move(failed));
}

void THostManager::MarkFailed(std::vector<std::pair<TCheckTarget, std::string>> failed) {
  // The host-list lock comes before the database lock: a caller that holds the
  // latter (a copy of the database) leaves the marking to the next writer.
  if (FDb.HeldByCurrentThread()) {
    FPending.AddFailures(std::move(failed));
    return;
  }
  std::vector<std::pair<TCheckTarget, std::string>> earlier = FPending.TakeFailures();
  earlier.insert(earlier.end(), std::make_move_iterator(failed.begin()), std::make_move_iterator(failed.end()));
  for (const auto& [target, message] : earlier) {
    try {
      StoreFailed(target, message);
    } catch (...) {
    }
  }
}

void THostManager::WriteRows(const std::vector<TCheckResultBatch::TRow>& rows,
                             std::vector<std::pair<TCheckTarget, std::string>>& failed, bool keepWhenBusy) {
  // The message of a database-wide failure, which ends the batch.
  std::string wide = FPending.StopFailure();
  if (wide.empty()) {
    try {
      // One transaction that holds the file's write lock from its start.
      TSQLiteTransaction transaction(FDb, true);
      for (const auto& r : rows) SaveRowHistory(r);
      transaction.Commit();
      return;
    } catch (const std::exception& e) {
      if (keepWhenBusy && IsFileBusy(e)) {
        // Rolled back: the check thread's writer (or the stop) writes them with its wait.
        FPending.PutBack(rows);
        return;
      }
      if (IsDatabaseWideFailure(e)) wide = e.what();
    } catch (...) {
      wide = "database error";
    }
  }
  // Rolled back. The database refused one row: each on its own, so that it does not
  // take the others with it, until a failure shows the database as a whole failing.
  for (const auto& r : rows) {
    if (wide.empty()) {
      try {
        SaveRowHistory(r);
        continue;
      } catch (const std::exception& e) {
        if (IsDatabaseWideFailure(e)) wide = e.what();
        failed.emplace_back(r.Target, e.what());
        continue;
      } catch (...) {
        wide = "database error";
      }
    }
    failed.emplace_back(r.Target, wide);
  }
  if (!wide.empty()) FPending.NoteFailure(wide);
}

void THostManager::StoreFailed(const TCheckTarget& target, const std::string& message) {
  THostListLock lock(*this);
  THost* host = FindHost(target.HostID);
  if (IsTargetsHost(host, target)) {
    host->Status = csTLSError;
    host->ErrorMessage = message;
    MarkChanged(*host);
  }
}

void THostManager::SaveRowHistory(const TCheckResultBatch::TRow& row) {
  TSQLiteLock dbLock(FDb);
  // A host deleted since its result was stored took its rows with it (and one deleted
  // after this write takes the new row with it when its row goes); one edited since
  // keeps its row, which is the truth here: every change to a host reaches its row
  // under the database lock.
  if (FPending.Dropped(row)) return;
  {
    TSQLiteStatementGuard guard(FDb);
    FDb.PrepareKept("SELECT 1 FROM HOST WHERE ID = :ID");
    FDb.BindInt("ID", row.Target.HostID);
    if (!FDb.Step()) return;
  }
  SaveCheckHistory(row.Target.HostID, row.Time, row.Status, row.Grade, row.Certificate, row.ErrorMessage);
}

void THostManager::CheckNewestHistoryRows() {
  TNewestHistoryRows& n = FNewestHistory;
  const uint64_t connection = FDb.ConnectionGeneration();
  const int64_t changes = FDb.TotalChanges();
  const int64_t version = FDb.DataVersion();
  if (connection == n.Connection && changes == n.Changes && version == n.DataVersion) return;
  n.RowByHost.clear();
  n.PurgeFloor.clear();
  n.Connection = connection;
  n.Changes = changes;
  n.DataVersion = version;
}

void THostManager::NoteOwnHistoryChange() { FNewestHistory.Changes = FDb.TotalChanges(); }

namespace {
// The floor after a row last seen at Time was written.
void LowerPurgeFloor(std::string& floor, const std::string& time) {
  if (!floor.empty() && time < floor) floor = time;
}
}  // namespace

void THostManager::SaveCheckHistory(int32_t hostID, TDateTime time, TCertStatus status, TGrade grade,
                                    const TCertificateInfo& certificate, const std::string& errorMessage) {
  const std::string t = DateToText(time, true);
  const std::string gradeText(1, grade);
  TSQLiteLock dbLock(FDb);
  int64_t sameRow = 0;
  {
    // The newest row is the one with the greatest identifier. Finding it reads
    // every index entry of the host, so the one found or inserted last is kept
    // and read again by its identifier, as long as nothing but these writes and
    // the purge changed the database: another statement of this connection, a
    // commit of another connection or an import empties what was kept. A purge
    // may have deleted the kept row (then it is looked for again), but never
    // leaves a newer one behind it.
    TSQLiteStatementGuard guard(FDb);
    const auto kept = FNewestHistory.RowByHost.find(hostID);
    bool found = false;
    if (kept != FNewestHistory.RowByHost.end()) {
      const int64_t keptRow = kept->second;
      FDb.PrepareKept(SelectHistoryRowSql);
      FDb.BindInt64("ID", keptRow);
      const bool read = FDb.Step();
      // Checked after the read, which shows this connection what other
      // connections committed before it.
      CheckNewestHistoryRows();
      found = read && FNewestHistory.RowByHost.count(hostID) != 0 && FDb.GetInt64("HOST_ID") == hostID;
      if (!found) FDb.Finalize();
    } else {
      CheckNewestHistoryRows();
    }
    if (!found) {
      FNewestHistory.RowByHost.erase(hostID);
      FDb.PrepareKept(SelectNewestHistorySql);
      FDb.BindInt("HOST_ID", hostID);
      found = FDb.Step();
      if (found) FNewestHistory.RowByHost[hostID] = FDb.GetInt64("ID");
    }
    if (found) {
      bool same = FDb.GetText("FINGERPRINT") == certificate.Fingerprint && FDb.GetText("GRADE") == gradeText &&
                  !FDb.IsNull("STATUS") && FDb.GetInt64("STATUS") == static_cast<int64_t>(status);
      if (same) sameRow = FDb.GetInt64("ID");
    }
  }
  TSQLiteStatementGuard guard(FDb);
  if (sameRow != 0) {
    FDb.PrepareKept("UPDATE CHECK_HISTORY SET LAST_SEEN = :LAST_SEEN, CHECK_COUNT = CHECK_COUNT + 1 WHERE ID = :ID");
    FDb.BindText("LAST_SEEN", t);
    FDb.BindInt64("ID", sameRow);
    FDb.StepAndReset();
    LowerPurgeFloor(FNewestHistory.PurgeFloor, t);
    NoteOwnHistoryChange();
    return;
  }
  FDb.PrepareKept(InsertHistorySql);
  FDb.BindInt("HOST_ID", hostID);
  FDb.BindText("FIRST_SEEN", t);
  FDb.BindText("LAST_SEEN", t);
  FDb.BindInt("STATUS", static_cast<int32_t>(status));
  FDb.BindText("GRADE", gradeText);
  FDb.BindText("SUBJECT_CN", certificate.SubjectCN);
  FDb.BindText("ISSUER", certificate.Issuer);
  FDb.BindText("SERIAL_NUMBER", certificate.SerialNumber);
  BindOptionalDate(FDb, "NOT_BEFORE", certificate.NotBefore);
  BindOptionalDate(FDb, "NOT_AFTER", certificate.NotAfter);
  FDb.BindText("SANS", certificate.SANs);
  FDb.BindText("FINGERPRINT", certificate.Fingerprint);
  FDb.BindText("KEY_ALGORITHM", certificate.KeyAlgorithm);
  FDb.BindInt("KEY_SIZE", certificate.KeySize);
  FDb.BindText("SIGNATURE_ALGORITHM", certificate.SignatureAlgorithm);
  FDb.BindBool("IS_SELF_SIGNED", certificate.IsSelfSigned);
  FDb.BindText("TLS_VERSION", certificate.TLSVersion);
  FDb.BindText("CIPHER_SUITE", certificate.CipherSuite);
  FDb.BindText("ERROR_MESSAGE", errorMessage);
  FDb.StepAndReset();
  FNewestHistory.RowByHost[hostID] = FDb.LastInsertRowId();
  LowerPurgeFloor(FNewestHistory.PurgeFloor, t);
  NoteOwnHistoryChange();
}

void THostManager::PurgeHistory() {
  const int32_t days = FSettings.GetInteger(SettingDataRetentionDays, DefaultDataRetentionDays);
  if (days <= 0) return;
  const std::string cutoff = DateToText(CurrentTime() - days, true);
  // A period reaching back before the first representable date purges nothing.
  if (cutoff.empty()) return;
  TSQLiteLock dbLock(FDb);
  TSQLiteStatementGuard guard(FDb);
  CheckNewestHistoryRows();
  // Date texts compare in time order.
  if (!FNewestHistory.PurgeFloor.empty() && cutoff <= FNewestHistory.PurgeFloor) return;
  // One pass over the rows counts those to delete and finds the oldest that stays; the
  // delete runs only when there is something to delete. Both in one transaction that
  // holds the file's write lock: no other connection's commit comes between, and one
  // after it shows as a new data version at the next look (the floor then goes).
  TSQLiteTransaction transaction(FDb, true);
  FDb.Prepare(PurgeSurveySql);
  FDb.BindText("CUTOFF", cutoff);
  int64_t old = 0;
  std::string floor;
  if (FDb.Step()) {
    old = FDb.GetInt64(0);
    if (FDb.IsNull(1))
      floor = cutoff;  // nothing stays: whatever comes is written now
    else if (FDb.ColumnType(1) == TSQLiteType::Text)
      floor = FDb.GetText(1);
  }
  FDb.Finalize();
  if (old > 0) {
    FDb.Prepare(PurgeHistorySql);
    FDb.BindText("CUTOFF", cutoff);
    FDb.StepAndReset();
    NoteOwnHistoryChange();
  }
  CheckNewestHistoryRows();
  transaction.Commit();
  FNewestHistory.PurgeFloor = floor < cutoff ? std::string() : floor;
}

TCheckHistoryList THostManager::GetHistory(int32_t hostID) {
  TCheckHistoryList list;
  TSQLiteReadLock dbLock(FDb);
  TSQLiteStatementGuard guard(FDb);
  FDb.Prepare(SelectHistorySql);
  FDb.BindInt("HOST_ID", hostID);
  while (FDb.Step()) {
    TCheckHistoryRecord r;
    r.FirstSeen = FDb.GetDateTime("FIRST_SEEN");
    r.LastSeen = FDb.GetDateTime("LAST_SEEN");
    r.CheckCount = FDb.GetInt("CHECK_COUNT");
    r.Status = CertStatusFromInt(FDb.GetInt64("STATUS"));
    std::string grade = FDb.GetText("GRADE");
    r.Grade = grade.empty() ? NoGrade : grade[0];
    r.SubjectCN = FDb.GetText("SUBJECT_CN");
    r.Fingerprint = FDb.GetText("FINGERPRINT");
    r.ErrorMessage = FDb.GetText("ERROR_MESSAGE");
    r.Issuer = FDb.GetText("ISSUER");
    r.SerialNumber = FDb.GetText("SERIAL_NUMBER");
    r.SANs = FDb.GetText("SANS");
    r.NotBefore = FDb.GetDateTime("NOT_BEFORE");
    r.NotAfter = FDb.GetDateTime("NOT_AFTER");
    r.KeyAlgorithm = FDb.GetText("KEY_ALGORITHM");
    r.KeySize = FDb.GetInt("KEY_SIZE");
    r.SignatureAlgorithm = FDb.GetText("SIGNATURE_ALGORITHM");
    r.IsSelfSigned = FDb.GetBool("IS_SELF_SIGNED");
    r.TLSVersion = FDb.GetText("TLS_VERSION");
    r.CipherSuite = FDb.GetText("CIPHER_SUITE");
    list.push_back(std::move(r));
  }
  return list;
}

// ---------------------------------------------------------------------------

namespace {
TProcessWide<THostManager> gHostManager;
}  // namespace

THostManager& HostManager() {
  return gHostManager.Get([] { return std::make_unique<THostManager>(Storage(), Settings()); });
}

void FreeMonitoringCore() {
  gHostManager.Take();  // its check thread stopped as it goes
  FreeSettings();
  FreeStorage();
}


}  // namespace lorimand

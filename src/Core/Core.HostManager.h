#pragma once

// The list of monitored hosts, kept in step with table HOST; snapshots and status
// counts for the windows; the check thread; the results of checks and the
// de-duplicated check history in table CHECK_HISTORY.
//
// One lock, the host-list lock, guards the list and every host in it. It is
// always taken before the database lock, never the other way round, and nobody
// waits for the check thread while holding it. The order is enforced: a thread
// that holds the database lock and asks for the host-list lock (which it does not
// hold yet) gets ELockOrderError at once instead of a deadlock that needs another
// thread's timing to show. The check thread never holds both: it stores a result
// under the host-list lock and writes the history row after releasing it.
//
// A pass writes its history rows in batches (TCheckResultBatch), each one
// transaction that takes the file's write lock at its start (waiting for another
// writer as every statement does), begun and committed under one hold of the
// database lock, so no other write (a host, a setting) ever joins a batch's
// transaction: those are committed at once as before. A row waits at most the
// batch time (also while the next check runs), and is written before anything
// copies or reports the database; a crash loses at most the rows of that time.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Core/Common.Types.h"
#include "Core/Core.CertChecker.h"
#include "Core/Core.CertWorker.h"
#include "Core/Core.Host.h"
#include "Core/Core.Snapshot.h"

namespace lorimand {

class TOSUtil;
class TSQLiteDB;
class TSQLiteDBEx;
class TSettingsManager;

// The statement that reads table HOST, in the user's order.
inline constexpr const char* SelectHostsSql =
    "SELECT ID, ADDRESS, DISPLAY_NAME, PORT, ENABLED, SORT_ORDER, CREATED_AT FROM HOST ORDER BY SORT_ORDER";

// The purge: every history row last seen before the cut-off (a date text).
inline constexpr const char* PurgeHistorySql = "DELETE FROM CHECK_HISTORY WHERE LAST_SEEN < :CUTOFF";
// Before it: how many rows it would delete, and the oldest LAST_SEEN of those it leaves
// (compared as the purge compares).
inline constexpr const char* PurgeSurveySql =
    "SELECT COUNT(CASE WHEN LAST_SEEN < :CUTOFF THEN 1 END), "
    "MIN(CASE WHEN LAST_SEEN < :CUTOFF THEN NULL ELSE LAST_SEEN END) FROM CHECK_HISTORY";

// Reads the current row of SelectHostsSql into the host and returns why the row
// cannot be a host, or empty when it can: ID within MinHostID..MaxHostID, the
// fields of HostFieldsProblem, ENABLED 0 or 1, SORT_ORDER a 32-bit number, and
// CREATED_AT a date text; each of the right storage class. PORT 0 or NULL reads
// as 443, DISPLAY_NAME and SORT_ORDER NULL as empty and 0, and a NULL CREATED_AT
// leaves the host's own. A refused row may leave the host half filled.
std::string ReadHostRow(TSQLiteDB& db, THost& host);
// "HOST row with ID n: " and the problem, for messages about a row.
std::string HostRowMessage(TSQLiteDB& db, const std::string& problem);

// The host-list lock was asked for by a thread that holds the database lock.
class ELockOrderError : public ELorimandError {
 public:
  using ELorimandError::ELorimandError;
  const char* ClassName() const noexcept override { return "ELockOrderError"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<ELockOrderError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

// The history rows of check results stored in their hosts but not yet written. The
// check thread adds one per result; they are written in one transaction when the
// oldest has waited MaxDelay or MaxRows are there (by the check thread's writer, also
// while a check runs), at the end of every pass, and before the database is copied or
// reported on (THostManager::WritePendingHistory). The rows of a host deleted before
// they are written go with it, also those already taken for writing.
class TCheckResultBatch {
 public:
  static constexpr size_t MaxRows = 100;
  static constexpr std::chrono::milliseconds MaxDelay{250};

  bool Empty() const;
  size_t Size() const;
  // No row waits or is being written, and no failed store waits to be marked.
  bool Idle() const;
  // MaxRows rows are there or being written, or the oldest has waited MaxDelay.
  bool Due() const;
  // Waits until the batch is due (true) or Interrupt is called with Stop set (false).
  bool WaitUntilDue(const std::atomic<bool>& Stop);
  void Interrupt();

 private:
  friend class THostManager;
  struct TRow {
    TCheckTarget Target;
    TDateTime Time = 0;
    TCertStatus Status = csPending;
    TGrade Grade = NoGrade;
    TCertificateInfo Certificate;
    std::string ErrorMessage;
    uint64_t Epoch = 0;  // drops before this one do not concern the row
  };
  bool DueLocked(bool countWriting) const;
  void Add(TRow row);
  // The rows to write, under the database lock (so one write is in flight at most);
  // Written once they are committed or failed.
  std::vector<TRow> Take();
  void Written();
  // Rows taken but not written (the file was busy for a caller that does not wait)
  // go back in front of the others, due at once.
  void PutBack(std::vector<TRow> rows);
  // The host's rows go, and rows of it taken before now are refused by Dropped.
  void DropHost(int32_t id);
  void DropAll();
  bool Dropped(const TRow& row) const;
  // A stop waits for at most one database-wide failure: once one happened during it,
  // the rows after it are marked failed with its message without another try.
  void BeginStop();
  void EndStop();
  std::string StopFailure() const;
  void NoteFailure(const std::string& message);
  // Failed stores that wait for the host-list lock (see WritePendingHistory).
  void AddFailures(std::vector<std::pair<TCheckTarget, std::string>> failures);
  std::vector<std::pair<TCheckTarget, std::string>> TakeFailures();

  mutable std::mutex FMutex;
  std::condition_variable FCond;
  std::vector<TRow> FRows;
  size_t FInFlight = 0;
  std::chrono::steady_clock::time_point FFirst;
  uint64_t FEpoch = 0;
  uint64_t FDroppedAll = 0;
  std::unordered_map<int32_t, uint64_t> FDroppedAt;
  bool FStopping = false;
  std::string FStopFailure;
  std::vector<std::pair<TCheckTarget, std::string>> FFailures;
};

class THostManager {
 public:
  // Works on the given database and settings, which outlive the manager.
  THostManager(TSQLiteDBEx& db, TSettingsManager& settings);
  // Stops checking, then frees the hosts.
  ~THostManager();
  THostManager(const THostManager&) = delete;
  THostManager& operator=(const THostManager&) = delete;

  // The host-list lock (re-entrant). Callers that read or change a host object
  // hold it, and take no database lock before it: Lock raises ELockOrderError
  // when the calling thread holds the database lock but not this one.
  void Lock();
  void Unlock();
  bool HeldByCurrentThread() const;

  // The caller holds the lock for these three.
  int32_t Count() const;
  THost* Items(int32_t index) const;
  THost* FindHost(int32_t id) const;

  // Appends a new host (SortOrder = number of hosts) and inserts its row; when the
  // insert fails the host is taken out of the list again and the error raised.
  // Fields that HostFieldsProblem refuses raise ELorimandError and add nothing.
  // The new row's ID is one more than the largest ID within MinHostID..MaxHostID,
  // so a stray row outside that range does not stop new hosts from being added.
  THost* AddHost(const std::string& address, int32_t port, const std::string& displayName);
  // Saves a host already changed (under the lock) by the caller; one that was
  // never saved is inserted. Fields that HostFieldsProblem refuses raise
  // ELorimandError and leave the row as it was.
  void UpdateHost(THost* host);
  // Deletes the row (and with it the history) and frees the host; an unknown ID
  // does nothing.
  void DeleteHost(int32_t id);
  // Replaces the list with the table's rows in SORT_ORDER. A row that ReadHostRow
  // refuses is left out and left in the table as it is; the result names each
  // such row ("HOST row with ID n: problem"). A failed read (EDatabaseBusy, see
  // TSQLiteReadLock, or another database error) leaves the list as it was.
  std::vector<std::string> LoadHosts();
  // Puts the named hosts first, in the given order with SortOrder 0, 1, ...; the
  // others follow in their present order. A host named twice takes its first place,
  // in the list and in its row.
  void ReorderHosts(const std::vector<int32_t>& ids);

  // A copy of every host, in list order; the caller owns the list. The pending
  // history is written first (a report shows what the database holds); on the
  // database's interactive thread only when the database lock, and the file, come
  // within its short wait (else the rows stay pending for the check thread).
  THostSnapshotList GetSnapshots();
  // The same as shared snapshots: a host that did not change since the last call
  // gives the same snapshot object again, so a tick of the windows copies only
  // the hosts that changed. Changes are seen through the manager (check results,
  // UpdateHost, the list operations) and by comparing the host's address, display
  // name, port, enabled flag and sort order with its last snapshot.
  TSharedSnapshotList GetSharedSnapshots();
  // Counts every change of a host or of the list; equal numbers mean nothing
  // changed in between.
  uint64_t Generation() const { return FGeneration.load(); }
  // Records a change of the host made by the caller under the lock.
  void MarkChanged(THost& host);
  // OK, expiring, errors (expired to TLS error); pending and checking count only
  // in the total.
  void GetStatusCounts(int32_t& total, int32_t& ok, int32_t& expiring, int32_t& errors);

  // The check thread.
  void StartChecking();
  void StopChecking();
  void CheckNow();
  bool Running() const { return FRunning.load(); }
  // A pass is in progress.
  bool Checking() const { return FChecking.load(); }
  void SetChecking(bool value) { FChecking.store(value); }

  // Stores a check result in its host and grades it under the host-list lock, and
  // adds its history row to the pending batch. The result is dropped (false) when the
  // host is gone or no longer has the address and port it was checked with.
  bool ApplyCheckResult(const TCheckTarget& target, const TCertCheckResult& result);
  // The pending batch (the check thread's writer waits on it).
  TCheckResultBatch& PendingHistory() { return FPending; }
  // Writes the pending rows in one transaction, after the rows another thread is writing,
  // so that a caller that ends the process next cuts no commit short. Never raises. A database-wide failure
  // (busy past the time-out, read-only, full, I/O error, cannot open, corrupt) ends
  // the batch: every host of it gets StoreFailed with that message, with no try per
  // row. When the database refused one row, the rows are written one by one, so that
  // it does not take the others with it. A row is written when its host's row still
  // exists (edited or not); a host deleted meanwhile takes its rows with it. Called
  // on a thread that holds the database lock, the failed hosts are marked by the next
  // call from a thread that does not. LockWait: how long to wait for the database
  // lock, and for the file when another connection holds it, in milliseconds (-1: as
  // long as it takes, the file's busy time-out); when it passes, the rows stay pending.
  void WritePendingHistory(int32_t lockWait = -1) noexcept;
  // Writes the pending rows, then starts the program again through Os, which ends
  // this process at once without the orderly shutdown (so without the stop that
  // would write them otherwise). Raises when the new process cannot be started.
  void RestartApplication(TOSUtil& Os);
  // Storing the target's result failed: the host, when it still is the target's,
  // becomes csTLSError with the message.
  void StoreFailed(const TCheckTarget& target, const std::string& message);
  // Extends the host's newest history row when it shows the same fingerprint,
  // grade and status; otherwise inserts a row.
  void SaveCheckHistory(int32_t hostID, TDateTime time, TCertStatus status, TGrade grade,
                        const TCertificateInfo& certificate, const std::string& errorMessage);
  // Deletes the rows last seen before the retention period (none for 0 or less).
  // A survey of the rows comes first, and the delete runs only when it finds rows to
  // delete; the oldest LAST_SEEN left is kept: as long as only this manager's history
  // writes changed the database since, a cut-off not past it has nothing to delete,
  // and no statement (each reads every row) is run.
  void PurgeHistory();
  // The history of a host, newest first. On the database's interactive thread a
  // busy database raises EDatabaseBusy after a short wait (TSQLiteReadLock).
  TCheckHistoryList GetHistory(int32_t hostID);

  // The settings of a pass, clamped to their sane ranges.
  int32_t CheckTimeout() const;    // ms, 5000..120000
  int32_t CheckInterval() const;   // ms, at least 60000

  // The clock for check times, history and grading (null: the program's clock).
  // Set it before checking starts.
  void SetClock(TClock* clock) { FClock = clock; }
  TDateTime CurrentTime() const;
  // What the next started check thread is given.
  void SetCheckThreadConfig(TCertCheckThreadConfig config);

  TSQLiteDBEx& Database() { return FDb; }
  TSettingsManager& SettingsManager() { return FSettings; }

 private:
  void SaveHost(THost& host);
  // Stores the result in its host (under the host-list lock); false when the host
  // is not the target's any more. Fills the history row to write.
  bool StoreResult(const TCheckTarget& target, const TCertCheckResult& result, TCheckResultBatch::TRow& row);
  // The list itself changed (hosts added, removed, loaded or reordered).
  void ListChanged() { FGeneration.fetch_add(1); }
  void RebuildIndex();
  void DeleteHostRow(int32_t id);
  // Under the database lock: SaveCheckHistory for a pending row whose host was not
  // deleted since and whose row of HOST exists.
  void SaveRowHistory(const TCheckResultBatch::TRow& row);
  // Under the database lock: the rows taken from the batch; the hosts whose row could
  // not be written are added to Failed.
  // KeepWhenBusy: a file busy past the wait leaves the rows pending instead.
  void WriteRows(const std::vector<TCheckResultBatch::TRow>& rows,
                 std::vector<std::pair<TCheckTarget, std::string>>& failed, bool keepWhenBusy);
  void MarkFailed(std::vector<std::pair<TCheckTarget, std::string>> failed);

  // The newest history row of each host, as last read or written (see
  // SaveCheckHistory), with what the database's content was told by then. Used
  // and changed only under the database lock.
  struct TNewestHistoryRows {
    std::unordered_map<int32_t, int64_t> RowByHost;
    // No row was last seen before this date text (empty: not known): the oldest
    // LAST_SEEN the last purge left, lowered by the history writes since.
    std::string PurgeFloor;
    uint64_t Connection = 0;
    int64_t Changes = -1;
    int64_t DataVersion = -1;
  };
  // Empties the rows when the content may have changed other than by the history
  // writes and purges recorded with NoteOwnHistoryChange.
  void CheckNewestHistoryRows();
  // After a history write or purge of this manager, checked with
  // CheckNewestHistoryRows just before: its change is known.
  void NoteOwnHistoryChange();
  TNewestHistoryRows FNewestHistory;

  mutable std::recursive_mutex FLock;
  std::atomic<std::thread::id> FLockOwner{};
  int32_t FLockDepth = 0;  // written only by the owner
  TSQLiteDBEx& FDb;
  TSettingsManager& FSettings;
  std::vector<std::unique_ptr<THost>> FHosts;
  // The saved hosts by ID, in step with FHosts.
  std::unordered_map<int32_t, THost*> FByID;
  std::atomic<uint64_t> FGeneration{1};
  std::unique_ptr<TCertCheckThread> FCheckThread;
  TCertCheckThreadConfig FThreadConfig;
  std::atomic<bool> FRunning{false};
  std::atomic<bool> FChecking{false};
  TClock* FClock = nullptr;
  TCheckResultBatch FPending;
};

// The process-wide manager over Storage() and Settings(), made on first use.
THostManager& HostManager();
// At the program's end: frees the process-wide host manager (its check thread
// stopped), then the settings, then the database (closed), in that order.
void FreeMonitoringCore();

// Holds the host-list lock for one scope.
class THostListLock {
 public:
  explicit THostListLock(THostManager& manager) : FManager(manager) { FManager.Lock(); }
  ~THostListLock() { FManager.Unlock(); }
  THostListLock(const THostListLock&) = delete;
  THostListLock& operator=(const THostListLock&) = delete;

 private:
  THostManager& FManager;
};

}  // namespace lorimand

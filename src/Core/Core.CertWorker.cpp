#include "Core/Core.CertWorker.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "Core/Core.HostManager.h"
#include "Crypto/ScStorage.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// TAutoResetEvent

void TAutoResetEvent::Set() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FSignalled = true;
  }
  FCond.notify_one();
}

bool TAutoResetEvent::WaitFor(int32_t milliseconds) {
  std::unique_lock<std::mutex> lock(FMutex);
  if (milliseconds > 0)
    FCond.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return FSignalled; });
  const bool signalled = FSignalled;
  FSignalled = false;
  return signalled;
}

// ---------------------------------------------------------------------------
// TCertCheckThread

TCertCheckThread::TCertCheckThread(THostManager& manager, TCertCheckThreadConfig config)
    : FManager(manager), FConfig(std::move(config)) {}

TCertCheckThread::~TCertCheckThread() {
  TerminateAndWake();
  WaitFor();
}

void TCertCheckThread::Start() {
  if (FThread.Started()) return;
  FWriterStop = false;
  FWriter = std::thread([this] { WritePending(); });
  try {
    FThread.Start(StackBytes, [this] { Execute(); });
  } catch (...) {
    FWriterStop = true;
    FManager.PendingHistory().Interrupt();
    FWriter.join();
    throw;
  }
}

void TCertCheckThread::WritePending() {
  try {
    while (!FWriterStop.load())
      if (FManager.PendingHistory().WaitUntilDue(FWriterStop)) FManager.WritePendingHistory();
  } catch (...) {
    // Nothing may leave the thread; the pass writes what is left when it ends.
  }
}

void TCertCheckThread::TerminateAndWake() {
  FTerminated.store(true);
  FWakeEvent.Set();
}

void TCertCheckThread::Wake() { FWakeEvent.Set(); }

void TCertCheckThread::WaitFor() {
  if (FThread.IsCurrentThread() || (FWriter.joinable() && FWriter.get_id() == std::this_thread::get_id())) return;
  // The pass writes what is pending when it ends; then the writer has nothing left.
  FThread.Join();
  if (FWriter.joinable()) {
    FWriterStop = true;
    FManager.PendingHistory().Interrupt();
    FWriter.join();
  }
}

void TCertCheckThread::Execute() {
  try {
    try {
      FTrustStore = FConfig.TrustStoreFactory ? FConfig.TrustStoreFactory() : CreateTrustStore();
    } catch (...) {
      // The client consults the store only when told to trust stored certificates,
      // so the checks run as well without it.
      FTrustStore.reset();
    }
    const int32_t sliceLength = std::max(1, FConfig.SliceMilliseconds);
    while (!Terminated()) {
      ++FPassCount;
      try {
        CheckAll();
        // A stop does not wait for the purge (and for the file, should another program
        // hold it): the next run purges.
        if (!Terminated()) FManager.PurgeHistory();
      } catch (...) {
        // The next pass simply runs again.
      }
      if (Terminated()) break;
      // Read anew before every wait, so a changed interval applies at once.
      const int64_t interval = FManager.CheckInterval();
      int64_t waited = 0;
      while (waited < interval && !Terminated()) {
        const int32_t slice = static_cast<int32_t>(std::min<int64_t>(interval - waited, sliceLength));
        const bool woken = FConfig.Wait ? FConfig.Wait(FWakeEvent, slice) : FWakeEvent.WaitFor(slice);
        if (woken) break;
        waited += slice;
      }
    }
  } catch (...) {
    // Nothing may leave the thread.
  }
}

void TCertCheckThread::CheckAll() {
  std::vector<TCheckTarget> targets;
  {
    THostListLock lock(FManager);
    FManager.SetChecking(true);
    for (int32_t i = 0; i < FManager.Count(); ++i) {
      THost* host = FManager.Items(i);
      if (!host->Enabled) continue;
      targets.push_back(TCheckTarget{host->ID, host->Address, host->Port, host->Instance});
      host->Status = csChecking;
      FManager.MarkChanged(*host);
    }
  }
  if (!targets.empty()) {
    const int32_t timeout = FManager.CheckTimeout();
    // The history rows wait in the manager's batch; what is left is written when the
    // pass ends, also when it is cut short or something raises.
    struct TWriteRest {
      THostManager& Manager;
      ~TWriteRest() { Manager.WritePendingHistory(); }
    } writeRest{FManager};
    for (const TCheckTarget& target : targets) {
      if (Terminated()) break;
      try {
        TCertChecker checker(FTrustStore.get(), false, FConfig.ConnectionFactory);
        TCertCheckResult result;
        checker.Check(result, target.Address, target.Port, timeout);
        FManager.ApplyCheckResult(target, result);
      } catch (const std::exception& e) {
        // Storing the result failed (the check itself never raises).
        FManager.StoreFailed(target, e.what());
      }
      // A full batch goes at once (the writer takes it when its time is up).
      if (FManager.PendingHistory().Due()) FManager.WritePendingHistory();
    }
  }
  THostListLock lock(FManager);
  FManager.SetChecking(false);
}

}  // namespace lorimand

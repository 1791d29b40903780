#include "Tls/ScThreadPool.h"

#include <thread>

namespace lorimand {

TScThreadPool& TScThreadPool::Instance() {
  // How long a thread waits for the next job before it ends.
  static TScThreadPool* const pool = new TScThreadPool(std::chrono::milliseconds(1000));
  return *pool;
}

TScThreadPool::TScThreadPool(std::chrono::milliseconds idleTime) : FIdleTime(idleTime) {}

void TScThreadPool::Run(std::function<void()> job) {
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (FWaiting > 0) {
      --FWaiting;
      FJobs.push_back(std::move(job));
      // The woken thread takes the lock at once: wake it after letting go.
      lock.unlock();
      FWork.notify_one();
      return;
    }
  }
  std::thread([this, first = std::move(job)]() mutable { Serve(std::move(first)); }).detach();
}

int32_t TScThreadPool::WaitingCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return FWaiting;
}

void TScThreadPool::Serve(std::function<void()> job) {
  for (;;) {
    job();
    job = nullptr;  // what the job holds goes before the wait
    std::unique_lock<std::mutex> lock(FLock);
    ++FWaiting;
    // A job queued for this thread is taken even when the wait timed out just then.
    if (!FWork.wait_for(lock, FIdleTime, [this] { return !FJobs.empty(); })) {
      --FWaiting;
      return;
    }
    // Run counted this thread out of the waiting ones when it queued the job.
    job = std::move(FJobs.front());
    FJobs.pop_front();
  }
}

}  // namespace lorimand

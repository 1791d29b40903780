#pragma once

// The threads that connection attempts and stream readers run on. Every job
// gets a thread of its own at once, as if a thread were started for it, but a
// thread that has finished a job waits a while for the next before it ends: a
// run of connections (a pass over many hosts) hands each attempt and each
// reader to a waiting thread instead of starting and ending a thread for each,
// which costs far more than the job itself on a loaded system. A thread still
// busy with a job is never given another, so jobs never wait for each other.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

namespace lorimand {

class TScThreadPool {
 public:
  // The process-wide pool. Made once and never freed: a waiting thread may
  // outlive everything else at the end of the process.
  static TScThreadPool& Instance();

  explicit TScThreadPool(std::chrono::milliseconds idleTime);
  TScThreadPool(const TScThreadPool&) = delete;
  TScThreadPool& operator=(const TScThreadPool&) = delete;

  // Runs the job on a waiting thread, or on a new one when none waits.
  void Run(std::function<void()> job);
  // Threads waiting for a job now.
  int32_t WaitingCount();

 private:
  void Serve(std::function<void()> job);

  const std::chrono::milliseconds FIdleTime;
  std::mutex FLock;
  std::condition_variable FWork;
  std::deque<std::function<void()>> FJobs;
  // Threads waiting for a job, less the jobs queued for them.
  int32_t FWaiting = 0;
};

}  // namespace lorimand

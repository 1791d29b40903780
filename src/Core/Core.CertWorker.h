#pragma once

// The one background thread that checks the hosts: a pass marks every enabled
// host as checking, checks them in turn, hands each result to the host manager
// and purges old history; then the thread sleeps for the check interval in
// slices, waking early when told to.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Core/Core.CertChecker.h"

namespace lorimand {

class THostManager;
class TScStorage;

// The copy of one enabled host that a pass works from.
struct TCheckTarget {
  int32_t HostID = 0;
  std::string Address;
  int32_t Port = 0;
  // THost::Instance of the host copied; 0: the host is known by its ID alone.
  uint64_t HostInstance = 0;
};

// An event that lets one waiter through per Set and then turns unsignalled again.
class TAutoResetEvent {
 public:
  void Set();
  // Waits up to the given milliseconds; true when the event was set (and is now
  // reset), false after the time ran out.
  bool WaitFor(int32_t milliseconds);

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FSignalled = false;
};

// A thread with a stack of a chosen size (the run time's threads take the system's
// default, 8 MiB on Linux, 1 MiB on Windows).
class TSizedThread {
 public:
  TSizedThread();
  // Joins a thread still running.
  ~TSizedThread();
  TSizedThread(const TSizedThread&) = delete;
  TSizedThread& operator=(const TSizedThread&) = delete;

  // Runs Body on a new thread with a stack of StackBytes; raises ELorimandError when
  // the system cannot make it. Nothing when one was started already.
  void Start(size_t StackBytes, std::function<void()> Body);
  bool Started() const;
  bool IsCurrentThread() const;
  // Waits until the thread has ended (nothing when none was started or it was joined).
  void Join();

  struct TImpl;  // the system's thread

 private:
  std::unique_ptr<TImpl> FImpl;
};

// What the thread can be given in place of its defaults (tests shorten the waits
// and replace the TLS connection).
struct TCertCheckThreadConfig {
  // The longest single wait between two looks at the terminate flag.
  int32_t SliceMilliseconds = 5000;
  // Waits on the event for up to the given milliseconds; true when woken. Null:
  // the event's own wait.
  std::function<bool(TAutoResetEvent& event, int32_t milliseconds)> Wait;
  // Makes the connection of each check. Null: the TLS client.
  TCertCheckConnectionFactory ConnectionFactory;
  // Makes the trust store at the start of the run. Null: CreateTrustStore.
  std::function<std::unique_ptr<TScStorage>()> TrustStoreFactory;
};

class TCertCheckThread {
 public:
  // The check thread's stack: a handshake's big-number and certificate work stays
  // far below it.
  static constexpr size_t StackBytes = 4u * 1024 * 1024;

  // Created suspended: Start runs it, with its writer of pending history: a thread
  // of its own that writes the pending rows once they are due, also while a check
  // runs (THostManager::WritePendingHistory).
  explicit TCertCheckThread(THostManager& manager, TCertCheckThreadConfig config = {});
  // Stops and waits for a thread still running.
  ~TCertCheckThread();
  TCertCheckThread(const TCertCheckThread&) = delete;
  TCertCheckThread& operator=(const TCertCheckThread&) = delete;

  void Start();
  // Sets the terminate flag, then the event.
  void TerminateAndWake();
  // Sets the event: the next pass starts at once, or right after the running one.
  void Wake();
  // Waits until the thread has ended (nothing when it never started).
  void WaitFor();
  bool Terminated() const { return FTerminated.load(); }
  // Number of passes started so far.
  int64_t PassCount() const { return FPassCount.load(); }

  // One pass over the enabled hosts.
  void CheckAll();

 private:
  void Execute();
  void WritePending();

  THostManager& FManager;
  TCertCheckThreadConfig FConfig;
  TAutoResetEvent FWakeEvent;
  std::unique_ptr<TScStorage> FTrustStore;
  std::atomic<bool> FTerminated{false};
  std::atomic<int64_t> FPassCount{0};
  TSizedThread FThread;
  std::atomic<bool> FWriterStop{false};
  std::thread FWriter;
};

}  // namespace lorimand

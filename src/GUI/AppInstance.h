#pragma once
// One running instance per executable path. The first start owns the instance lock;
// a later start hands its command line to the first one and ends. A start with the
// "restart" switch runs at once and takes the lock on a thread of its own as soon
// as the previous instance has gone. This unit holds the platform-neutral part:
// the instance name, the decision, the wire format and the threads' life cycle.
// The lock itself (a named pipe on Windows) lives in AppInstance.Windows.

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lorimand {

class TAppInstance;

using TAppInstanceMessageEvent = std::function<void(TAppInstance* sender, const std::vector<std::string>& lines)>;

// The retry loop of a "restart" start: TryAcquire every 50 ms until it succeeds
// or the owner stops it.
class TLockAcquireThread {
 public:
  explicit TLockAcquireThread(TAppInstance* owner);
  ~TLockAcquireThread();  // terminates and waits
  void Terminate() { FTerminated = true; }
  void WaitFor();
  bool Finished() const { return FFinished; }

 private:
  void Execute();
  TAppInstance* Owner;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::thread FThread;
};

class TAppInstance {
 public:
  // The longest hand-over accepted (bytes); a longer one is dropped unread.
  // A Windows command line holds at most 32767 UTF-16 units, which is at most
  // three times as many UTF-8 bytes, plus the executable path.
  static constexpr size_t MaxMessageSize = 128 * 1024;

  explicit TAppInstance(std::string name);
  virtual ~TAppInstance();
  TAppInstance(const TAppInstance&) = delete;
  TAppInstance& operator=(const TAppInstance&) = delete;

  const std::string Name;
  // Raised on the GUI thread with every command line received.
  TAppInstanceMessageEvent OnMessage;

  // This process holds the instance lock (or, after "restart", runs as if it did).
  bool Acquired() const { return FAcquired; }

  // The start-up decision for one command line (argument 0 is the executable's
  // path): with "/restart" or "-restart" the lock is taken on the retry thread;
  // otherwise TryAcquire, and when that fails the command line is handed over.
  void Start(const std::vector<std::string>& args);

  // Creates the lock; true when this process now owns it. Safe to call again
  // after a success (answers true).
  virtual bool TryAcquire() = 0;
  // Sends the lines to the instance that holds the lock; true when written.
  virtual bool SendToFirstInstance(const std::vector<std::string>& lines) = 0;

  // Runs on the GUI thread: raises OnMessage, then brings the main window up.
  virtual void DoMessage(const std::vector<std::string>& lines);
  virtual void ActivateMainForm();

  // Stops the retry thread (when there is one) and the listener.
  void Stop();

 protected:
  // Terminates the listener and waits for it; never waits on the GUI thread.
  virtual void StopListener() = 0;
  void StartLockThread();
  std::atomic<bool> FAcquired{false};
  std::unique_ptr<TLockAcquireThread> LockThread;
};

// True when an argument after argument 0 is "/restart" or "-restart" (case-sensitive).
bool HasRestartSwitch(const std::vector<std::string>& args);

// 32 lowercase hexadecimal digits of the MD5 digest of the path text.
std::string AppInstanceName(std::string_view executablePath);

// The wire format of a hand-over: every line followed by CR LF, UTF-8 without a
// byte-order mark.
std::string EncodeHandOver(const std::vector<std::string>& lines);
// Splits a received hand-over at CR LF, LF or CR (a final line break adds no empty
// line). False for a message that is not UTF-8 text, holds a NUL or is too long.
bool DecodeHandOver(std::string_view bytes, std::vector<std::string>& lines);

// The process-wide instance: created by InitializeAppInstance (which also makes
// the start-up decision for this process's command line) and freed by
// FinalizeAppInstance. Null before and after.
TAppInstance* AppInstance();
void InitializeAppInstance();
void FinalizeAppInstance();

}  // namespace lorimand

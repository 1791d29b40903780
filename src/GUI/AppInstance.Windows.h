#pragma once
// The single-instance lock of Windows: a local named pipe that only the current
// user of the current session can open. The first instance serves the pipe on a
// listener thread and hands every received command line to the GUI thread by a
// posted message; a later start writes its command line into the pipe.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GUI/AppInstance.h"

namespace lorimand {

class TWindowsAppInstance;

// Serves the pipe, one connection at a time, until the stop event is set.
class TPipeListenerThread {
 public:
  TPipeListenerThread(TWindowsAppInstance* owner, HANDLE pipe, HANDLE stopEvent);
  ~TPipeListenerThread();  // waits; the owner sets the stop event first
  void Terminate() { FTerminated = true; }
  void WaitFor();

 private:
  enum class TReadResult { rrComplete, rrStopped, rrTooLong, rrTimedOut, rrFailed };
  void Execute();
  TReadResult ReadMessage(std::string& bytes);
  TWindowsAppInstance* Owner;
  HANDLE Pipe;
  HANDLE StopEvent;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

class TWindowsAppInstance : public TAppInstance {
 public:
  // How long a connected client may take to write its message and close (ms).
  static constexpr uint32_t ReadTimeoutMs = 5000;

  // Must be created on the GUI thread: received lines are delivered to it.
  explicit TWindowsAppInstance(std::string name);
  ~TWindowsAppInstance() override;

  // "\\.\pipe\AppInstance-" + Name + "-" + session id + "-" + the user's SID.
  const std::string PipeName;
  // How long a hand-over waits for the first instance to answer (ms).
  uint32_t SendTimeoutMs = 5000;

  bool TryAcquire() override;
  bool SendToFirstInstance(const std::vector<std::string>& lines) override;
  void ActivateMainForm() override;

  // Called by the listener thread: queues the lines for the GUI thread.
  void Deliver(std::vector<std::string> lines);

 protected:
  void StopListener() override;

 private:
  static LRESULT CALLBACK NotifyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void DeliverQueued();

  HANDLE Pipe = INVALID_HANDLE_VALUE;
  HANDLE StopEvent = nullptr;
  std::unique_ptr<TPipeListenerThread> Listener;
  std::mutex FAcquireLock;  // TryAcquire may run on the retry thread
  HWND FNotifyWindow = nullptr;
  std::mutex FQueueLock;
  std::deque<std::vector<std::string>> FQueue;
};

// The pipe name for an instance name in this session for this user.
std::string AppInstancePipeName(const std::string& name);

}  // namespace lorimand

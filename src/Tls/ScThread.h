#pragma once

// Asynchronous events: a process-wide processor that queues callbacks posted
// from any thread (a socket's reader, typically) and runs them one at a time,
// either on the main thread through a 10 ms timer (when it was started on the
// main thread) or through an event-handler thread of its own that hands each
// call to the main thread. Also the self-freeing TScAsyncEvent and TScTimer.
//
// The main thread runs timer calls and synchronised calls only while it pumps
// its messages: a window message loop on Windows, or ProcessMainThreadMessages.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScError.h"

namespace lorimand {

enum TScEventCallMode : uint8_t { ecAsynchronous, ecSynchronous, ecDirectly };

// The run time's out-of-resources failure (a timer that cannot be set).
class EOutOfResources : public ELorimandError {
 public:
  using ELorimandError::ELorimandError;
  const char* ClassName() const noexcept override { return "EOutOfResources"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EOutOfResources>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }
};

// A timer that calls OnTimer every Interval milliseconds on the thread that
// created it. On Windows it is a hidden tool window of the class
// "CRTimerWindowClass" with a window timer; elsewhere the calls are made by
// ProcessMainThreadMessages on the creating thread.
class TScTimer {
 public:
  TScTimer();
  ~TScTimer();
  TScTimer(const TScTimer&) = delete;
  TScTimer& operator=(const TScTimer&) = delete;

  bool GetEnabled() const { return FEnabled; }
  void SetEnabled(bool value);
  uint32_t GetInterval() const { return FInterval; }
  void SetInterval(uint32_t value);
  const std::function<void(TScTimer*)>& GetOnTimer() const { return FOnTimer; }
  void SetOnTimer(std::function<void(TScTimer*)> handler);

  // Whether a system timer is set now (Interval not 0, Enabled, OnTimer assigned).
  bool HasSystemTimer() const;
  // Fires OnTimer when Enabled and assigned.
  void DoTimer();

  struct TImpl;

 private:
  friend void ProcessMainThreadMessages(uint32_t milliseconds);
  // Kills the system timer and sets it again when the settings ask for one.
  void UpdateTimer();

  uint32_t FInterval = 1000;
  std::function<void(TScTimer*)> FOnTimer;
  bool FEnabled = true;
  std::unique_ptr<TImpl> FImpl;
};

// Pumps the calling thread's messages for up to the given milliseconds: window
// messages on Windows (so window timers fire), due TScTimer calls elsewhere,
// and the calls queued for the main thread (CheckSynchronize) everywhere.
void ProcessMainThreadMessages(uint32_t milliseconds);

class TScAsyncEventProcessor {
 public:
  // useTimer: calls run on the creating thread through a 10 ms TScTimer;
  // otherwise an event-handler thread runs each call through the main thread.
  explicit TScAsyncEventProcessor(bool useTimer);
  ~TScAsyncEventProcessor();
  TScAsyncEventProcessor(const TScAsyncEventProcessor&) = delete;
  TScAsyncEventProcessor& operator=(const TScAsyncEventProcessor&) = delete;

  // Queues method unless the same method (code and object) is queued already.
  void AddEvent(const TScMethod& method);
  // Drops the queued call of method; when it is running on another thread,
  // waits for that call to end (not when the caller runs it, nor on the main
  // thread while it runs synchronised there).
  void RemoveEvent(const TScMethod& method);
  // Runs the first queued call (on the main thread when synchronised);
  // false when the queue was empty.
  bool ProcessOne(bool synchronised);
  // Runs queued calls until the queue is empty; nothing while already running.
  void ProcessAll();
  int32_t QueuedCount();
  bool UsesTimer() const { return FTimer != nullptr; }

 private:
  void HandlerThreadRun();

  std::unique_ptr<TScTimer> FTimer;
  std::thread FHandlerThread;
  bool FTerminated = false;
  bool FProcessing = false;
  std::mutex FLock;
  std::unique_ptr<TScEvent> FCallFinished;
  std::unique_ptr<TScEvent> FCallQueued;
  std::vector<TScMethod> FQueue;
  TScMethod FCurrent;
  std::thread::id FRunningThread;
  bool FSynchronising = false;
};

// Creates the process-wide processor unless it exists: with a timer when
// called on the main thread, else with an event-handler thread.
void StartAsyncEventProcessor();
// The process-wide processor, or null before StartAsyncEventProcessor.
TScAsyncEventProcessor* AsyncEventProcessor();
// Raises "Async event processor must be started" without a processor.
void PostAsyncEvent(const TScMethod& method);
// Drops method's calls when the processor exists (see RemoveEvent).
void RemoveAsyncEvents(const TScMethod& method);
// Explicit shutdown: frees the processor (its thread or timer) and drops the
// events still posted. Only for the end of the program or of a test.
void StopAsyncEventProcessor();

// A self-freeing event: Fire runs Execute by the call mode and frees the
// object afterwards. Create it with new; after Fire the object owns itself.
class TScAsyncEvent {
 public:
  TScAsyncEvent() = default;
  // Destroying an event that is still posted removes its pending run.
  virtual ~TScAsyncEvent();
  TScAsyncEvent(const TScAsyncEvent&) = delete;
  TScAsyncEvent& operator=(const TScAsyncEvent&) = delete;

  // ecAsynchronous: posted to the processor; ecSynchronous: run on the main
  // thread, waiting; ecDirectly: run at once. Any other mode does nothing.
  void Fire(TScEventCallMode callMode);
  TScEventCallMode CallMode() const { return FCallMode; }

 protected:
  virtual void Execute() = 0;

 private:
  static void RunPosted(void* data);
  TScEventCallMode FCallMode = ecAsynchronous;
  bool FPosted = false;
};

}  // namespace lorimand

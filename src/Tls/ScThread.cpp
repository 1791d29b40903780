/*
 * Queues method calls and runs them one at a time, either from a 10 ms timer or on a handler
 * thread that passes each call to SynchronizeMethod. An event fired asynchronously goes into the
 * shared Posted list and then into the queue; RunPosted later takes it off the list, executes it
 * and frees it. The process-wide processor has to be started before anything is posted. The list
 * decides who owns a waiting event, while the queue's lock and its two events let a caller remove
 * a call and wait until it is no longer running.
 */
#include "Tls/ScThread.h"

#include <algorithm>
#include <atomic>

#include "Crypto/ScFunctions.h"

namespace lorimand {

// --- TScTimer (portable part) ---------------------------------------------------

void TScTimer::SetEnabled(bool value) {
  // An unchanged value returns early, so the running interval is not restarted.
  if (FEnabled == value) return;
  FEnabled = value;
  UpdateTimer();
}

void TScTimer::SetInterval(uint32_t value) {
  if (FInterval == value) return;
  FInterval = value;
  UpdateTimer();
}

void TScTimer::SetOnTimer(std::function<void(TScTimer*)> handler) {
  FOnTimer = std::move(handler);
  UpdateTimer();
}

// Checked again here because a tick already in the message queue can still arrive after the timer
// was disabled.
void TScTimer::DoTimer() {
  if (FEnabled && FOnTimer) FOnTimer(this);
}

// --- TScAsyncEventProcessor ------------------------------------------------------

namespace {
constexpr size_t InitialQueueSize = 32;
}

TScAsyncEventProcessor::TScAsyncEventProcessor(bool useTimer)
    : FCallFinished(std::make_unique<TScEvent>(true, false)), FCallQueued(std::make_unique<TScEvent>(true, false)) {
  FQueue.reserve(InitialQueueSize);
  if (useTimer) {
    FTimer = std::make_unique<TScTimer>();
    FTimer->SetInterval(10);
    FTimer->SetOnTimer([this](TScTimer*) { ProcessAll(); });
    FTimer->SetEnabled(true);
  } else {
    FHandlerThread = std::thread([this] { HandlerThreadRun(); });
  }
}

TScAsyncEventProcessor::~TScAsyncEventProcessor() {
  // No more ticks may call ProcessAll once teardown starts. For the thread, the flag is set before
  // the event so that it sees FTerminated on waking; calls still queued are dropped unrun.
  FTimer.reset();
  if (FHandlerThread.joinable()) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FTerminated = true;
    }
    FCallQueued->SetEvent();
    FHandlerThread.join();
  }
}

void TScAsyncEventProcessor::HandlerThreadRun() {
  for (;;) {
    FCallQueued->WaitFor(INFINITE_WAIT);
    {
      std::lock_guard<std::mutex> guard(FLock);
      if (FTerminated) return;
    }
    try {
      ProcessOne(true);
    } catch (...) {
      // A failing call ends the handler thread.
      return;
    }
  }
}

// A method already waiting is not queued twice, but one that is running has left the queue and can
// be added again.
void TScAsyncEventProcessor::AddEvent(const TScMethod& method) {
  if (!method) return;
  std::lock_guard<std::mutex> guard(FLock);
  if (std::find(FQueue.begin(), FQueue.end(), method) != FQueue.end()) return;
  if (FQueue.size() == FQueue.capacity()) FQueue.reserve(FQueue.capacity() * 2);
  FQueue.push_back(method);
  FCallQueued->SetEvent();
}

int32_t TScAsyncEventProcessor::QueuedCount() {
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FQueue.size());
}

bool TScAsyncEventProcessor::ProcessOne(bool synchronised) {
  TScMethod method;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (FQueue.empty()) {
      // Reset under the lock that AddEvent holds while setting it, so a call added at this moment
      // cannot lose its wake-up. While calls remain the event is left set and the handler thread
      // goes on.
      FCallQueued->ResetEvent();
      return false;
    }
    method = FQueue.front();
    FQueue.erase(FQueue.begin());
    FCurrent = method;
    FRunningThread = std::thread::id();
    FCallFinished->ResetEvent();
    if (synchronised) FSynchronising = true;
  }
  // Runs on an exception too; otherwise a thread waiting in RemoveEvent would never wake.
  struct TFinish {
    TScAsyncEventProcessor* Self;
    ~TFinish() {
      std::lock_guard<std::mutex> guard(Self->FLock);
      Self->FCurrent = TScMethod();
      Self->FRunningThread = std::thread::id();
      Self->FSynchronising = false;
      Self->FCallFinished->SetEvent();
    }
  } finish{this};
  // The thread is recorded inside the call because SynchronizeMethod may run it on another one.
  // FLock is free during method(), so the method may itself add or remove events.
  auto run = [this, method] {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FRunningThread = std::this_thread::get_id();
    }
    method();
  };
  if (synchronised) {
    SynchronizeMethod(run);
  } else {
    run();
  }
  return true;
}

void TScAsyncEventProcessor::ProcessAll() {
  // A call that pumps messages can let the timer tick again; the nested ProcessAll returns and the
  // outer loop takes the remaining calls.
  if (FProcessing) return;
  FProcessing = true;
  struct TGuard {
    bool& Flag;
    ~TGuard() { Flag = false; }
  } guard{FProcessing};
  while (ProcessOne(false)) {
  }
}

// Drops the queued call, and if the same method is running now, waits for it to end so the caller
// may then free its data.
void TScAsyncEventProcessor::RemoveEvent(const TScMethod& method) {
  {
    std::lock_guard<std::mutex> guard(FLock);
    auto it = std::find(FQueue.begin(), FQueue.end(), method);
    if (it != FQueue.end()) FQueue.erase(it);
    if (!(FCurrent == method) || !FCurrent) return;
    if (FSynchronising && IsMainThread()) {
      FCurrent = TScMethod();
      return;
    }
    // A method removing itself would otherwise wait for its own end.
    if (FRunningThread == std::this_thread::get_id()) return;
  }
  // Waits without FLock, which the finishing call needs before it can set the event.
  if (FCallFinished->WaitFor(INFINITE_WAIT) != TWaitResult::wrSignaled) throw ELorimandError("Timeout expired");
}

// --- the process-wide processor --------------------------------------------------

namespace {

struct TProcessorState {
  std::mutex StartLock;
  std::atomic<TScAsyncEventProcessor*> Processor{nullptr};
  std::mutex PostedLock;
  std::vector<TScAsyncEvent*> Posted;
};

// Created on first use and never destroyed by a static destructor, so a
// running handler thread can never outlive it.
TProcessorState& State() {
  static TProcessorState* state = new TProcessorState;
  return *state;
}

}  // namespace

void StartAsyncEventProcessor() {
  TProcessorState& s = State();
  if (s.Processor.load() != nullptr) return;
  std::lock_guard<std::mutex> guard(s.StartLock);
  // Tested again under the lock, as another thread may have started one meanwhile. The starting
  // thread picks the mode: timer on the main thread, handler thread elsewhere.
  if (s.Processor.load() != nullptr) return;
  s.Processor = new TScAsyncEventProcessor(IsMainThread());
}

TScAsyncEventProcessor* AsyncEventProcessor() { return State().Processor.load(); }

void PostAsyncEvent(const TScMethod& method) {
  TScAsyncEventProcessor* p = AsyncEventProcessor();
  if (p == nullptr) throw ELorimandError("Async event processor must be started");
  p->AddEvent(method);
}

void RemoveAsyncEvents(const TScMethod& method) {
  if (TScAsyncEventProcessor* p = AsyncEventProcessor()) p->RemoveEvent(method);
}

void StopAsyncEventProcessor() {
  TProcessorState& s = State();
  std::vector<TScAsyncEvent*> posted;
  {
    std::lock_guard<std::mutex> guard(s.PostedLock);
    // Emptying the list first makes any RunPosted still to come return at once, leaving these
    // events to the loop below. They are deleted only after the processor is gone, when no call
    // can be using them.
    posted.swap(s.Posted);
  }
  std::unique_ptr<TScAsyncEventProcessor> processor;
  {
    std::lock_guard<std::mutex> guard(s.StartLock);
    processor.reset(s.Processor.exchange(nullptr));
  }
  processor.reset();
  for (TScAsyncEvent* e : posted) delete e;
}

// --- TScAsyncEvent -------------------------------------------------------------------

TScAsyncEvent::~TScAsyncEvent() {
  if (!FPosted) return;
  TProcessorState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.PostedLock);
    auto it = std::find(s.Posted.begin(), s.Posted.end(), this);
    if (it != s.Posted.end()) s.Posted.erase(it);
  }
  RemoveAsyncEvents(TScMethod{&TScAsyncEvent::RunPosted, this});
}

void TScAsyncEvent::RunPosted(void* data) {
  auto* self = static_cast<TScAsyncEvent*>(data);
  {
    TProcessorState& s = State();
    std::lock_guard<std::mutex> guard(s.PostedLock);
    // The pointer is only compared until it is found, since the event may be freed already.
    // Erasing it takes ownership, and clearing FPosted keeps the destructor from removing the call
    // that is running it.
    auto it = std::find(s.Posted.begin(), s.Posted.end(), self);
    if (it == s.Posted.end()) return;  // freed meanwhile
    s.Posted.erase(it);
  }
  self->FPosted = false;
  std::unique_ptr<TScAsyncEvent> owner(self);
  self->Execute();
}

// In the three handled modes the event frees itself, so it must come from new and the caller must
// not touch it afterwards.
void TScAsyncEvent::Fire(TScEventCallMode callMode) {
  FCallMode = callMode;
  switch (callMode) {
    case ecAsynchronous: {
      TProcessorState& s = State();
      {
        std::lock_guard<std::mutex> guard(s.PostedLock);
        // Listed before it is queued: the handler thread may run it at once, and RunPosted takes
        // an unlisted event for a freed one.
        s.Posted.push_back(this);
      }
      FPosted = true;
      try {
        PostAsyncEvent(TScMethod{&TScAsyncEvent::RunPosted, this});
      } catch (...) {
        // Reached for instance when no processor was started; FPosted is already set, so the
        // destructor also takes the event off the list.
        delete this;
        throw;
      }
      break;
    }
    case ecSynchronous: {
      std::unique_ptr<TScAsyncEvent> owner(this);
      SynchronizeMethod([this] { Execute(); });
      break;
    }
    case ecDirectly: {
      std::unique_ptr<TScAsyncEvent> owner(this);
      Execute();
      break;
    }
    default:
      break;
  }
}

}  // namespace lorimand

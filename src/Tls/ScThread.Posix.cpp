// Timers without windows: each timer is due every Interval milliseconds and is
// fired by ProcessMainThreadMessages on the thread that created it.

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Crypto/ScFunctions.h"
#include "Tls/ScThread.h"

namespace lorimand {

struct TScTimer::TImpl {
  std::thread::id Owner = std::this_thread::get_id();
  bool Active = false;
  std::chrono::steady_clock::time_point NextDue;
};

namespace {

struct TTimerRegistry {
  std::mutex Lock;
  std::vector<TScTimer*> Timers;
};

TTimerRegistry& Registry() {
  static TTimerRegistry* registry = new TTimerRegistry;
  return *registry;
}

}  // namespace

TScTimer::TScTimer() : FImpl(std::make_unique<TImpl>()) {
  TTimerRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Timers.push_back(this);
}

TScTimer::~TScTimer() {
  TTimerRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  r.Timers.erase(std::remove(r.Timers.begin(), r.Timers.end(), this), r.Timers.end());
}

void TScTimer::UpdateTimer() {
  TTimerRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Lock);
  FImpl->Active = FInterval != 0 && FEnabled && FOnTimer;
  FImpl->NextDue = std::chrono::steady_clock::now() + std::chrono::milliseconds(FInterval);
}

bool TScTimer::HasSystemTimer() const { return FImpl->Active; }

void ProcessMainThreadMessages(uint32_t milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  const auto self = std::this_thread::get_id();
  TTimerRegistry& r = Registry();
  for (;;) {
    // Fire the due timers of this thread one by one; a timer may free itself
    // or another one meanwhile, so each is looked up again.
    for (;;) {
      TScTimer* due = nullptr;
      {
        std::lock_guard<std::mutex> guard(r.Lock);
        const auto now = Clock::now();
        for (TScTimer* t : r.Timers) {
          if (t->FImpl->Owner == self && t->FImpl->Active && t->FImpl->NextDue <= now) {
            t->FImpl->NextDue = now + std::chrono::milliseconds(t->GetInterval());
            due = t;
            break;
          }
        }
      }
      if (due == nullptr) break;
      due->DoTimer();
    }
    if (IsMainThread()) CheckSynchronize();
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace lorimand

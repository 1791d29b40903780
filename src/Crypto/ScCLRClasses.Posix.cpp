/*
 * Supplies the platform hooks and the event object from standard C++ alone. Conversions go to the
 * shared UTF-8 helpers, and an event is a flag guarded by a mutex, with a condition variable that
 * wakes waiters to test it again.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

// Outside Windows the program's 8-bit code page is UTF-8.
namespace ScPlatform {
uint32_t AnsiCodePage() { return 65001; }
bool AnsiCodePageIsSingleByte() { return false; }
std::u16string AnsiBytesToWide(TByteSpan bytes) {
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
TBytes WideToAnsiBytes(std::u16string_view text) { return BytesOf(WideToAnsi(text)); }
}  // namespace ScPlatform

struct TScEvent::TImpl {
  std::mutex Lock;
  std::condition_variable Signal;
  bool ManualReset;
  bool State;
};

TScEvent::TScEvent(bool manualReset, bool initialState) : FImpl(std::make_unique<TImpl>()) {
  FImpl->ManualReset = manualReset;
  FImpl->State = initialState;
}

TScEvent::~TScEvent() = default;

void TScEvent::SetEvent() {
  {
    std::lock_guard<std::mutex> lock(FImpl->Lock);
    FImpl->State = true;
  }
  // One waiter is enough for an auto-reset event, since the first to pass clears the flag again.
  if (FImpl->ManualReset)
    FImpl->Signal.notify_all();
  else
    FImpl->Signal.notify_one();
}

void TScEvent::ResetEvent() {
  std::lock_guard<std::mutex> lock(FImpl->Lock);
  FImpl->State = false;
}

TWaitResult TScEvent::WaitFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(FImpl->Lock);
  // Testing the flag covers spurious wakeups and a SetEvent made before the wait began.
  const auto ready = [this] { return FImpl->State; };
  if (timeoutMs == INFINITE_WAIT) {
    FImpl->Signal.wait(lock, ready);
  } else if (!FImpl->Signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return TWaitResult::wrTimeout;
  }
  // Still under the lock, so one SetEvent lets a single waiter through.
  if (!FImpl->ManualReset) FImpl->State = false;
  return TWaitResult::wrSignaled;
}

void* TScEvent::Handle() const noexcept { return nullptr; }

}  // namespace lorimand

/*
 * Runs a function on a Windows thread with a chosen stack reservation. Start stores the function
 * in the TImpl and hands the new thread a pointer to it, and Join, also called by the destructor,
 * waits and closes the handle. A non-null handle marks the thread as started, so a second Start
 * does nothing until Join has cleared it.
 */
#include <windows.h>

#include <process.h>

#include "Core/Core.CertWorker.h"
#include "Crypto/ScError.h"

namespace lorimand {

struct TSizedThread::TImpl {
  HANDLE Thread = nullptr;
  unsigned Id = 0;
  std::function<void()> Body;
};

namespace {
unsigned __stdcall RunBody(void* arg) {
  static_cast<TSizedThread::TImpl*>(arg)->Body();
  return 0;
}
}  // namespace

TSizedThread::TSizedThread() : FImpl(std::make_unique<TImpl>()) {}

TSizedThread::~TSizedThread() { Join(); }

void TSizedThread::Start(size_t StackBytes, std::function<void()> Body) {
  if (FImpl->Thread != nullptr) return;
  FImpl->Body = std::move(Body);
  // The size reserved for the stack, as a thread's stack is given everywhere else.
  const uintptr_t h = _beginthreadex(nullptr, static_cast<unsigned>(StackBytes), RunBody, FImpl.get(),
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, &FImpl->Id);
  if (h == 0) throw ELorimandError("The thread cannot be created (error " + std::to_string(GetLastError()) + ")");
  FImpl->Thread = reinterpret_cast<HANDLE>(h);
}

bool TSizedThread::Started() const { return FImpl->Thread != nullptr; }

bool TSizedThread::IsCurrentThread() const { return FImpl->Thread != nullptr && GetCurrentThreadId() == FImpl->Id; }

void TSizedThread::Join() {
  // A thread waiting for itself would never return, so Join does nothing there.
  if (FImpl->Thread == nullptr || IsCurrentThread()) return;
  WaitForSingleObject(FImpl->Thread, INFINITE);
  // _beginthreadex leaves closing the handle to its caller.
  CloseHandle(FImpl->Thread);
  FImpl->Thread = nullptr;
}

}  // namespace lorimand

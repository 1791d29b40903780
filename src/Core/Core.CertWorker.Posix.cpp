#include <pthread.h>

#include <cstring>

#include "Core/Core.CertWorker.h"
#include "Crypto/ScError.h"

namespace lorimand {

struct TSizedThread::TImpl {
  pthread_t Thread{};
  bool Running = false;
  std::function<void()> Body;
};

namespace {
void* RunBody(void* arg) {
  auto* impl = static_cast<TSizedThread::TImpl*>(arg);
  impl->Body();
  return nullptr;
}
}  // namespace

TSizedThread::TSizedThread() : FImpl(std::make_unique<TImpl>()) {}

TSizedThread::~TSizedThread() { Join(); }

void TSizedThread::Start(size_t StackBytes, std::function<void()> Body) {
  if (FImpl->Running) return;
  FImpl->Body = std::move(Body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, StackBytes);
  if (rc == 0) rc = pthread_create(&FImpl->Thread, &attr, RunBody, FImpl.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw ELorimandError(std::string("The thread cannot be created: ") + std::strerror(rc));
  FImpl->Running = true;
}

bool TSizedThread::Started() const { return FImpl->Running; }

bool TSizedThread::IsCurrentThread() const { return FImpl->Running && pthread_equal(FImpl->Thread, pthread_self()); }

void TSizedThread::Join() {
  if (!FImpl->Running || IsCurrentThread()) return;
  pthread_join(FImpl->Thread, nullptr);
  FImpl->Running = false;
}

}  // namespace lorimand

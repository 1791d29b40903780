#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Core/Core.CertWorker.h"
#include "Crypto/ScError.h"

namespace lorimand {

struct TSizedThread::TImpl {
  pthread_t Thread{};
  bool Running = false;
  std::function<void()> Body;
  // The stack, mapped here below a guard page: the system's thread library would hand
  // out a larger stack it keeps from an ended thread for a size it is asked for.
  void* Mapping = nullptr;
  size_t MappingBytes = 0;
  void Unmap() {
    if (Mapping != nullptr) munmap(Mapping, MappingBytes);
    Mapping = nullptr;
  }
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
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t stack = (StackBytes + page - 1) / page * page;
  void* mapping = mmap(nullptr, stack + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) throw ELorimandError(std::string("The thread cannot be created: ") + std::strerror(errno));
  FImpl->Mapping = mapping;
  FImpl->MappingBytes = stack + page;
  // The stack grows down: the page below it stops an overflow.
  int rc = mprotect(mapping, page, PROT_NONE) == 0 ? 0 : errno;
  pthread_attr_t attr;
  if (rc == 0) rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstack(&attr, static_cast<char*>(mapping) + page, stack);
    if (rc == 0) rc = pthread_create(&FImpl->Thread, &attr, RunBody, FImpl.get());
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) {
    FImpl->Unmap();
    throw ELorimandError(std::string("The thread cannot be created: ") + std::strerror(rc));
  }
  FImpl->Running = true;
}

bool TSizedThread::Started() const { return FImpl->Running; }

bool TSizedThread::IsCurrentThread() const { return FImpl->Running && pthread_equal(FImpl->Thread, pthread_self()); }

void TSizedThread::Join() {
  if (!FImpl->Running || IsCurrentThread()) return;
  pthread_join(FImpl->Thread, nullptr);
  FImpl->Running = false;
  FImpl->Unmap();
}

}  // namespace lorimand

#pragma once
// One process-wide object of the monitoring core (the database, the settings, the
// host manager): made on first use, freed only when the program says so at its end,
// never by a static destructor (a thread could still use it while the process ends).
// Asked for again after it was freed, it is made again.

#include <memory>
#include <mutex>

namespace lorimand {

template <typename T>
class TProcessWide {
 public:
  // The object, made by `make` (answering a std::unique_ptr<T>) when there is none;
  // a `make` that raises leaves none, and the next call tries again.
  template <typename TMake>
  T& Get(TMake make) {
    std::lock_guard<std::mutex> guard(FMutex);
    if (!FObject) FObject = make().release();
    return *FObject;
  }
  // Hands the object over to the caller, which frees it; none is left.
  std::unique_ptr<T> Take() {
    std::lock_guard<std::mutex> guard(FMutex);
    std::unique_ptr<T> object(FObject);
    FObject = nullptr;
    return object;
  }

 private:
  std::mutex FMutex;
  T* FObject = nullptr;
};

}  // namespace lorimand

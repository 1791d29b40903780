#include "Crypto/ScSecureZero.h"

#include <cstring>

namespace lorimand {

namespace {
// Called through a volatile pointer, so the compiler cannot prove the store dead.
void* (*volatile gMemset)(void*, int, size_t) = std::memset;
}  // namespace

void SecureZeroOutOfLine(void* Data, size_t Count) noexcept {
  if (Data == nullptr || Count == 0) return;
  gMemset(Data, 0, Count);
  // A compiler barrier: the zeroed memory counts as read.
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(Data) : "memory");
#endif
}

}  // namespace lorimand

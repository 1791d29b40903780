/*
 * Fills a caller's buffer from the system's preferred generator, piece by piece, and throws
 * EScError as soon as one piece fails.
 */
#include <windows.h>
#include <bcrypt.h>

#include "Crypto/ScError.h"
#include "Crypto/ScRNG.h"

namespace lorimand {

void GetOSRandomBytes(void* Buffer, size_t Count) {
  auto* p = static_cast<UCHAR*>(Buffer);
  while (Count > 0) {
    // The length parameter is a 32-bit ULONG, so a larger count goes in pieces of at most 1 GiB.
    const ULONG take = Count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(Count);
    const NTSTATUS status = BCryptGenRandom(nullptr, p, take, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) throw EScError::CreateMsg("The operating system's random source failed");
    p += take;
    Count -= take;
  }
}

}  // namespace lorimand

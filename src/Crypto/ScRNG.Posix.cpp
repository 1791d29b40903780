/*
 * Fills a caller's buffer from the kernel: getrandom first on Linux, then /dev/urandom for
 * whatever is still missing, with EScError when the device cannot deliver either.
 */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#if defined(__linux__)
#include <sys/random.h>
#endif

#include "Crypto/ScError.h"
#include "Crypto/ScRNG.h"

namespace lorimand {

void GetOSRandomBytes(void* Buffer, size_t Count) {
  auto* p = static_cast<uint8_t*>(Buffer);
  size_t done = 0;
#if defined(__linux__)
  while (done < Count) {
    const ssize_t n = getrandom(p + done, Count - done, 0);
    if (n < 0) {
      // An interrupted call delivered nothing, so the same request is repeated.
      if (errno == EINTR) continue;
      break;  // fall back to the device
    }
    done += static_cast<size_t>(n);
  }
  if (done == Count) return;
#endif
  const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw EScError::CreateMsg("The operating system's random source is not available");
  // done carries over from getrandom, so only the missing tail is read here.
  while (done < Count) {
    const ssize_t n = read(fd, p + done, Count - done);
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes would never advance done, so it counts as a failure too.
    if (n <= 0) {
      close(fd);
      throw EScError::CreateMsg("The operating system's random source failed");
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace lorimand

#pragma once

// The process's peak resident memory, for the benchmarks' "peak_MiB" counters.

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace lorimand::bench {

// The largest resident set the process has had so far, in MiB; 0 where the system
// does not report it.
inline double PeakResidentMiB() {
#if defined(__linux__)
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes
#else
  return 0;
#endif
}

}  // namespace lorimand::bench

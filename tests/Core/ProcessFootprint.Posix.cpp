/*
 * Takes a snapshot of the running process from /proc and the allocator's own counters. Three
 * independent helpers each produce one number, and the sampling function at the end puts them into
 * one struct in field order.
 */
#include "ProcessFootprint.h"

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#define LORIMAND_FOOTPRINT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LORIMAND_FOOTPRINT_ASAN 1
#endif
#endif

#ifdef LORIMAND_FOOTPRINT_ASAN
// From the AddressSanitizer run-time, which replaces malloc (mallinfo2 then answers 0).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lorimand::test {

namespace {

int64_t OpenDescriptors() {
  int64_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n - 1;  // the directory's own descriptor
}

int64_t HeapBytesInUse() {
#ifdef LORIMAND_FOOTPRINT_ASAN
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 info = mallinfo2();
  // uordblks covers blocks inside the arenas; large blocks mapped on their own are counted only in
  // hblkhd, so both are needed.
  return static_cast<int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Private_Clean plus Private_Dirty of every mapping, in bytes.
int64_t PrivateBytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string line;
  int64_t kb = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0) {
      // Extraction skips the padding and stops at the unit: "Private_Dirty:    12 kB" adds 12, and
      // a total of 12 becomes 12288 bytes.
      std::istringstream s(line.substr(line.find(':') + 1));
      int64_t v = 0;
      s >> v;
      kb += v;
    }
  }
  return kb * 1024;
}

}  // namespace

TProcessFootprint SampleProcessFootprint() { return {OpenDescriptors(), HeapBytesInUse(), PrivateBytes()}; }

}  // namespace lorimand::test

/*
 * Takes the same snapshot through the Windows API. Handles and private memory each try a system
 * counter first and fall back to a slower walk when it fails or answers 0; heap bytes come from
 * walking the C run-time heap.
 */
#include "ProcessFootprint.h"

#include <windows.h>
#include <malloc.h>
#include <psapi.h>

namespace lorimand::test {

namespace {

int64_t HandleCount() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count != 0) return count;
  // Handle values are multiples of 4, handed out lowest first; a live one answers
  // GetHandleInformation. The table ends where a long run of values answers nothing.
  int64_t live = 0;
  DWORD flags = 0;
  int misses = 0;
  // Each live handle resets the run of misses: if the last one is 256, probing ends after 256 +
  // 4096 * 4 = 16640.
  for (uintptr_t value = 4; misses < 4096; value += 4) {
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++live;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return live;
}

int64_t HeapBytesInUse() {
  _HEAPINFO entry{};
  // A null entry pointer starts the walk at the first heap entry.
  entry._pentry = nullptr;
  int64_t used = 0;
  while (_heapwalk(&entry) == _HEAPOK)
    if (entry._useflag == _USEDENTRY) used += static_cast<int64_t>(entry._size);
  return used;
}

int64_t PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters) &&
      counters.PrivateUsage != 0)
    return static_cast<int64_t>(counters.PrivateUsage);
  int64_t committed = 0;
  MEMORY_BASIC_INFORMATION region{};
  // The walk goes region by region until VirtualQuery fails past the last user address.
  for (const char* p = nullptr; VirtualQuery(p, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) committed += static_cast<int64_t>(region.RegionSize);
    const char* next = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    // Stops if the address wraps or fails to advance, which would otherwise loop forever.
    if (next <= p) break;
    p = next;
  }
  return committed;
}

}  // namespace

TProcessFootprint SampleProcessFootprint() { return {HandleCount(), HeapBytesInUse(), PrivateBytes()}; }

}  // namespace lorimand::test

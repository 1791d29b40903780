#pragma once

// What the process holds, for the checks that run something many times and expect the
// process to stay the same size: open handles (file descriptors natively), bytes in use
// in the C run-time heap, and committed private memory. Under Wine, whose handle-count
// and private-bytes counters answer 0, handles are counted by probing the handle table
// and private memory by summing the committed private regions.

#include <cstdint>

namespace lorimand::test {

struct TProcessFootprint {
  int64_t Handles = 0;
  int64_t HeapBytes = 0;
  int64_t PrivateBytes = 0;
};

TProcessFootprint SampleProcessFootprint();

inline TProcessFootprint operator-(const TProcessFootprint& a, const TProcessFootprint& b) {
  return {a.Handles - b.Handles, a.HeapBytes - b.HeapBytes, a.PrivateBytes - b.PrivateBytes};
}

}  // namespace lorimand::test

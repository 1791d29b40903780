#pragma once

// Layout of a long page reads more memory than the processor's caches hold; a short
// page's stays in them from one repetition to the next. Timed on its own, a short
// page thus looks cheaper per row than a long one for a reason that has nothing to do
// with the work. The benchmarks that compare page lengths also run each layout from
// cold caches: before every repetition (outside the timed part) a buffer several
// times the size of the largest cache is written over, so every length starts alike,
// from main memory, as a layout does after the user has been doing something else.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

namespace lorimand::bench {

inline void EvictCaches() {
  constexpr size_t kBytes = size_t{96} << 20;  // three times a 32 MB last-level cache
  static std::vector<unsigned char> buffer(kBytes, 0);
  for (size_t i = 0; i < buffer.size(); i += 64)
    ++buffer[i];
  benchmark::DoNotOptimize(buffer.data());
  benchmark::ClobberMemory();
}

// One timed layout, in a function of its own so that tools/layout-work.py can count
// the instructions and cache misses of exactly these calls under Valgrind.
template <typename TDocument>
[[gnu::noinline]] void LayOutOnce(TDocument& doc, float width) {
  doc.Render(width);
  benchmark::DoNotOptimize(doc.Height());
}

// Times Render of a document at the given width, once per repetition: with warm
// caches, or from cold ones. From cold ones, two layouts come first: the one that
// builds the render tree and the one that finds it current, so that every timed
// layout is one of a page that has not changed.
template <typename TDocument>
void TimeLayouts(benchmark::State& state, TDocument& doc, float width, bool coldCaches) {
  if (coldCaches) {
    doc.Render(width);
    doc.Render(width);
  }
  for (auto _ : state) {
    if (coldCaches) {
      state.PauseTiming();
      EvictCaches();
      state.ResumeTiming();
    }
    LayOutOnce(doc, width);
  }
  state.SetComplexityN(state.range(0));
}

}  // namespace lorimand::bench

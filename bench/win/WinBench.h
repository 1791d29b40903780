#pragma once
// A small timing harness for the benchmarks that must run as Windows programs
// under Wine (windows, Direct2D, GDI), where Google Benchmark is not available.
// Each measurement runs a warm-up, then `iterations` timed runs, and prints one
// line: name, runs, minimum, median and mean in milliseconds, and the target.
//
//   int main() {
//     lorimand::bench::TWinBench b("TreeRepaint");
//     b.Measure("full repaint 1920x1080", 50, [&] { ... }, 16.0);
//     return b.Finish();
//   }

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace lorimand::bench {

// Handles every message waiting now (shows, sizes and paints the benchmark's windows).
inline void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

class TWinBench {
 public:
  explicit TWinBench(std::string suite) : FSuite(std::move(suite)) {
    QueryPerformanceFrequency(&FFrequency);
    std::printf("%-48s %6s %10s %10s %10s %10s\n", FSuite.c_str(), "runs", "min ms", "median ms",
                "mean ms", "target ms");
  }

  // Times `body`; `targetMs` (0 for none) is printed beside the figures and a
  // median above it is counted, so the exit code says whether every target held.
  double Measure(const std::string& name, int iterations, const std::function<void()>& body,
                 double targetMs = 0, int warmup = 2) {
    for (int i = 0; i < warmup; ++i) body();
    std::vector<double> times;
    times.reserve(static_cast<size_t>(std::max(iterations, 1)));
    for (int i = 0; i < std::max(iterations, 1); ++i) {
      LARGE_INTEGER a, b;
      QueryPerformanceCounter(&a);
      body();
      QueryPerformanceCounter(&b);
      times.push_back(static_cast<double>(b.QuadPart - a.QuadPart) * 1000.0 /
                      static_cast<double>(FFrequency.QuadPart));
    }
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    double mean = 0;
    for (double t : times) mean += t;
    mean /= static_cast<double>(times.size());
    const double median = sorted[sorted.size() / 2];
    std::printf("%-48s %6zu %10.3f %10.3f %10.3f %10s\n", name.c_str(), times.size(), sorted.front(),
                median, mean, targetMs > 0 ? std::to_string(targetMs).substr(0, 6).c_str() : "-");
    std::fflush(stdout);
    if (targetMs > 0 && median > targetMs) ++FMissed;
    return median;
  }

  // Prints a figure measured some other way (a count, a size, a ratio).
  void Note(const std::string& name, const std::string& value) {
    std::printf("%-48s %s\n", name.c_str(), value.c_str());
    std::fflush(stdout);
  }

  // 0 when every median met its target, 1 otherwise.
  int Finish() const {
    if (FMissed) std::printf("%s: %d measurement(s) above target\n", FSuite.c_str(), FMissed);
    return FMissed ? 1 : 0;
  }

 private:
  std::string FSuite;
  LARGE_INTEGER FFrequency{};
  int FMissed = 0;
};

}  // namespace lorimand::bench

// Styling speed of the document on the page the detail panel shows for a host with a
// long history: its History tab with 1 500 rows (HistoryPage.h: the header, the tabs
// and the history table with the row hover highlighting of the program's page).
// Measured: parsing and styling the whole page (CreateFromString, with a test
// container that answers fonts at once), and restyling after the pointer moves from
// one history row to the next (SetHoverElement, which re-matches only the selectors
// that depend on pseudo-classes).
//   cmake --preset bench && cmake --build --preset bench --target bench_DocumentBench
//   build/bench/bench/bench_DocumentBench

#include <benchmark/benchmark.h>

#include <string>

#include "HistoryPage.h"
#include "Velloma/Velloma.Document.h"
#include "Velloma/Velloma.HtmlTag.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

using namespace lorimand;

namespace {

const std::string& HistoryPage() {
  static const std::string page = bench::HistoryPage(1500);
  return page;
}

void BM_ParseAndStyleHistoryPage(benchmark::State& state) {
  TTestContainer container;
  for (auto _ : state) {
    auto doc = TVellomaDocument::CreateFromString(HistoryPage(), &container, "", "");
    benchmark::DoNotOptimize(doc->Root());
    state.PauseTiming();  // freeing the document is not part of loading it
    doc.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ParseAndStyleHistoryPage)->Unit(benchmark::kMillisecond);

void BM_RestyleAfterHover(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(), &container, "", "");
  // Alternate between the cells of two rows, as the pointer moving down the table does.
  TVellomaElement* rows[2] = {doc->GetElementById("hist-700"), doc->GetElementById("hist-701")};
  size_t k = 0;
  for (auto _ : state) {
    TVellomaElement* cell = rows[k++ % 2]->Children()[1];
    benchmark::DoNotOptimize(doc->SetHoverElement(cell));
  }
}
BENCHMARK(BM_RestyleAfterHover)->Unit(benchmark::kMillisecond);

} // namespace

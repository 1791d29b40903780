// Layout speed: the history page of the detail panel with 500, 1 500 and 4 500 rows
// (layout time must grow linearly), laid out again as it is (with warm caches and
// from cold ones) and after an edit, and a page of 1 MB of text. Only Render (and the
// edit) is timed; parsing and styling happen once before.

#include <benchmark/benchmark.h>

#include <string>

#include "ColdCaches.h"
#include "HistoryPage.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

using namespace lorimand;

namespace {

using bench::HistoryPage;

void BM_LayoutHistoryPage(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  bench::TimeLayouts(state, *doc, 800, false);
}
BENCHMARK(BM_LayoutHistoryPage)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

// The same from cold caches: every length reads its page from main memory, so the
// time per row compares the work alone (ColdCaches.h).
void BM_LayoutHistoryPageFromColdCaches(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  bench::TimeLayouts(state, *doc, 800, true);
}
BENCHMARK(BM_LayoutHistoryPageFromColdCaches)
    ->Arg(500)
    ->Arg(1500)
    ->Arg(4500)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same page laid out after an edit of one run of text: the render tree is built
// again before the layout (what a page pays after any change to its elements).
void BM_LayoutHistoryPageAfterEdit(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  // The first row's subject cell holds one run of text.
  TVellomaElement* row = doc->GetElementById("hist-0");
  TVellomaElement* run = row && row->Children().size() > 2 && !row->Children()[2]->Children().empty()
                             ? row->Children()[2]->Children().front()
                             : nullptr;
  if (!run) {
    state.SkipWithError("no text run in the first row");
    return;
  }
  bool flip = false;
  for (auto _ : state) {
    run->SetText((flip = !flip) ? "history.example.org" : "history.example.com");
    doc->Render(800);
    benchmark::DoNotOptimize(doc->Height());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutHistoryPageAfterEdit)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

// The floor under the two above: one walk over the laid-out tree that only reads each
// box's place, the least any pass over every box costs. Its time per row grows with
// the page as the layout's does once the tree no longer fits in the processor's
// caches, which is what the layout's figures are to be read against.
float SumBoxes(const TVellomaRenderItem& box, size_t& count) {
  float sum = box.Pos.X + box.Pos.Bottom();
  ++count;
  for (const auto& c : box.Children)
    sum += SumBoxes(*c, count);
  return sum;
}
void BM_WalkHistoryPageBoxes(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  size_t boxes = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(SumBoxes(*doc->RootRender(), boxes = 0));
  state.counters["boxes"] = static_cast<double>(boxes);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WalkHistoryPageBoxes)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LayoutMegabyteOfText(benchmark::State& state) {
  std::string p = "<!DOCTYPE html><html><body>";
  while (p.size() < 1000000)
    p += "<p>The quick brown fox jumps over the lazy dog and keeps running along the long river bank.</p>\n";
  p += "</body></html>";
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(p, &container, "", "");
  for (auto _ : state) {
    doc->Render(800);
    benchmark::DoNotOptimize(doc->Height());
  }
}
BENCHMARK(BM_LayoutMegabyteOfText)->Unit(benchmark::kMillisecond);

} // namespace

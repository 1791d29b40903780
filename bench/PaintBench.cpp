// Painting and hit-testing speed: the history page of the detail panel with 500,
// 1 500 and 4 500 rows (time must grow linearly with the rows drawn), drawn whole and
// through an 800 x 600 window scrolled to its middle (only the boxes in the window
// reach the container), and the element under a point. The container draws nothing,
// so only the walk of the render tree and the element box drawing are timed.

#include <benchmark/benchmark.h>

#include <string>

#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

using namespace lorimand;

namespace {

class TNullDrawContainer : public TTestContainer {
public:
  size_t Calls = 0;
  void DrawText(TVellomaDC, std::string_view, TVellomaFontHandle, const TVellomaWebColor&, const TVellomaPosition&) override {
    ++Calls;
  }
  void DrawSolidFill(TVellomaDC, const TVellomaBackgroundPaint&, const TVellomaWebColor&) override { ++Calls; }
  void DrawBorders(TVellomaDC, const TVellomaBorders&, const TVellomaPosition&, bool) override { ++Calls; }
  void SetClip(const TVellomaPosition&, const TVellomaBorderRadii&) override {}
  void DelClip() override {}
};

std::string HistoryPage(int rows) {
  std::string p =
      "<!DOCTYPE html><html><head><style>body{font-size:10pt;margin:0}"
      "table.h td{padding:2px 6px;border-bottom:1px solid #eee;white-space:nowrap}"
      ".badge{position:relative;z-index:1;background:#efe}</style></head><body>"
      "<table class=h><tbody>";
  for (int r = 0; r < rows; ++r) {
    const std::string n = std::to_string(r);
    p += "<tr id=row" + n + "><td>2026-01-01 00:" + n + "</td><td>2026-02-01</td><td>" + n +
         "</td><td><span class=badge>OK</span></td><td class=grade>A</td></tr>";
  }
  return p + "</tbody></table></body></html>";
}

void BM_DrawHistoryPageWhole(benchmark::State& state) {
  TNullDrawContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  for (auto _ : state) {
    doc->Draw(nullptr, 0, 0, nullptr);
    benchmark::DoNotOptimize(container.Calls);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DrawHistoryPageWhole)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_DrawHistoryPageWindow(benchmark::State& state) {
  TNullDrawContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  TVellomaPosition clip;
  clip.Init(0, 0, 800, 600);
  const float scroll = doc->Height() / 2;
  for (auto _ : state) {
    doc->Draw(nullptr, 0, -scroll, &clip);
    benchmark::DoNotOptimize(container.Calls);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DrawHistoryPageWindow)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_HitTestHistoryPage(benchmark::State& state) {
  TNullDrawContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  const float y = doc->Height() / 2;
  for (auto _ : state)
    benchmark::DoNotOptimize(doc->RootRender()->ElementAtPointByZIndex(30, y, 30, 300));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HitTestHistoryPage)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

// The tree control's node model at sizes far beyond the host table: a million
// top-level nodes made through RootNodeCount and walked, a sort of 100 000
// nodes, and the node at a vertical position with a built position cache.
// Reports the process's peak resident memory after the first benchmark
// (which runs first, so the peak is its own).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Platform.h"
#include "PeakMemory.h"

namespace lorimand {
namespace {

using bench::PeakResidentMiB;

constexpr uint32_t Million = 1000000;

// RootNodeCount with the default options (auto sort included, as the table
// view has them), an OnInitNode that writes each node's data, then every node
// enumerated in tree order and its data read.
void BM_MillionRootNodesMadeAndEnumerated(benchmark::State& state) {
  uint64_t sum = 0;
  for (auto _ : state) {
    auto tree = std::make_unique<TBaseVirtualTree>();
    tree->SetNodeDataSize(sizeof(uint64_t));
    tree->OnInitNode = [](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
      *sender->GetNodeData<uint64_t>(node) = node->Index;
    };
    tree->SetRootNodeCount(Million);
    for (PVirtualNode n : tree->Nodes()) sum += *tree->GetNodeData<uint64_t>(n);
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sum);
  state.counters["peak_MiB"] = PeakResidentMiB();
  state.counters["nodes"] = Million;
}
BENCHMARK(BM_MillionRootNodesMadeAndEnumerated)->Unit(benchmark::kMillisecond)->Iterations(5);

// SortTree of 100 000 top-level nodes with random keys (rewritten before each
// round, so every round sorts unordered input).
void BM_SortTree100k(benchmark::State& state) {
  constexpr uint32_t count = 100000;
  TBaseVirtualTree tree;
  tree.SetNodeDataSize(sizeof(uint32_t));
  TVTAutoOptions a = tree.TreeOptions().AutoOptions();
  a.Exclude(toAutoSort);
  tree.TreeOptions().SetAutoOptions(a);
  tree.SetRootNodeCount(count);
  tree.OnCompareNodes = [](TBaseVirtualTree* sender, PVirtualNode n1, PVirtualNode n2, TColumnIndex, int32_t& r) {
    const uint32_t k1 = *sender->GetNodeData<uint32_t>(n1), k2 = *sender->GetNodeData<uint32_t>(n2);
    r = (k1 > k2) - (k1 < k2);
  };
  std::mt19937 rng(1);
  for (auto _ : state) {
    state.PauseTiming();
    for (PVirtualNode n = tree.GetFirstNoInit(); n; n = tree.GetNextNoInit(n))
      *tree.GetNodeData<uint32_t>(n) = static_cast<uint32_t>(rng() % count);
    state.ResumeTiming();
    tree.SortTree(NoColumn, sdAscending, true);
  }
  state.counters["nodes"] = count;
}
BENCHMARK(BM_SortTree100k)->Unit(benchmark::kMillisecond);

// The node at a given vertical position in a tree of 1 000 000 rows whose
// position cache the worker has built.
void BM_NodeAtPositionWithCache(benchmark::State& state) {
  TBaseVirtualTree tree;
  tree.SetNodeDataSize(0);
  tree.SetRootNodeCount(Million);
  tree.WaitForValidation();
  if (!tree.PositionCacheUsable()) {
    state.SkipWithError("position cache not built");
    return;
  }
  std::mt19937 rng(2);
  std::vector<uint32_t> ys(4096);
  for (auto& y : ys) y = static_cast<uint32_t>(rng() % tree.TotalVisibleHeight());
  size_t i = 0;
  uint32_t top = 0;
  for (auto _ : state) {
    PVirtualNode n = tree.GetNodeAtPosition(ys[i++ & 4095], top);
    benchmark::DoNotOptimize(n);
  }
  state.counters["rows"] = tree.VisibleCount();
}
BENCHMARK(BM_NodeAtPositionWithCache)->Unit(benchmark::kMicrosecond);

// A window that exists, 800 x 600, measures 7 px per character and ignores
// every drawing and scrolling call.
class TBenchPlatform : public TVTPlatform {
 public:
  bool HandleAllocated() const override { return true; }
  bool Focused() const override { return true; }
  TRect ClientRect() const override { return TRect{0, 0, 800, 600}; }
  void InvalidateRect(const TRect*, bool) override {}
  void UpdateWindow() override {}
  void RepaintRect(const TRect&) override {}
  void ScrollWindow(int32_t, int32_t, const TRect&, const TRect&) override {}
  int32_t SetScrollInfo(TVTScrollBarKind, const TVTScrollInfo& info, bool, bool) override { return info.Pos; }
  TVTScrollInfo GetScrollInfo(TVTScrollBarKind) const override { return {}; }
  void ShowScrollBar(TVTScrollBarKind, bool) override {}
  bool ScrollBarVisible(TVTScrollBarKind) const override { return true; }
  int32_t GetScrollTrackPos(TVTScrollBarKind) const override { return 0; }
  int32_t ScrollBarSize(TVTScrollBarKind) const override { return 17; }
  bool SetTimer(TVTTimerKind, uint32_t) override { return true; }
  bool KillTimer(TVTTimerKind) override { return true; }
  uint32_t TickCount() const override { return 0; }
  void SetCapture(bool) override {}
  bool MouseCaptured() const override { return false; }
  TPoint CursorPos() const override { return {}; }
  bool IsTreeAtPoint(TPoint) const override { return true; }
  void SetCursor(TVTCursor) override {}
  bool KeyPressed(TVTKey) const override { return false; }
  TSize TextExtent(std::string_view s, TVTFontStyle) const override {
    return TSize{static_cast<int32_t>(s.size()) * 7, 13};
  }
  int32_t FontHeight() const override { return 13; }
  TSize DragThreshold() const override { return {4, 4}; }
  int32_t WheelScrollLines() const override { return 3; }
  bool SetClipboard(std::span<const TVTClipboardItem>) override { return true; }
};

// A string tree of Rows top-level nodes, each with one child (expanded every
// tenth node), on the bench platform, with its position cache built.
std::unique_ptr<TBrandeltStringTree> MakeWindowTree(TBenchPlatform& platform, uint32_t Rows) {
  auto tree = std::make_unique<TBrandeltStringTree>();
  tree->SetNodeDataSize(0);
  TVTAutoOptions a = tree->TreeOptions().AutoOptions();
  a.Exclude(toAutoSort);
  tree->TreeOptions().SetAutoOptions(a);
  tree->OnGetText = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, std::string& text) {
    text = n->Index % 2 ? "example.org" : "host";
  };
  tree->SetPlatform(&platform);
  tree->BeginUpdate();
  tree->SetRootNodeCount(Rows);
  tree->EndUpdate();
  tree->WaitForValidation();
  tree->UpdateScrollBars(true);
  return tree;
}

// GetHitTestInfoAt at random points over the whole height of a tree of
// 1 000 000 rows (absolute coordinates, so every row can be hit).
void BM_HitTestMillionRows(benchmark::State& state) {
  TBenchPlatform platform;
  auto tree = MakeWindowTree(platform, Million);
  if (!tree->PositionCacheUsable()) {
    state.SkipWithError("position cache not built");
    return;
  }
  std::mt19937 rng(3);
  std::vector<TPoint> points(4096);
  for (auto& p : points)
    p = TPoint{static_cast<int32_t>(rng() % 800), static_cast<int32_t>(rng() % tree->TotalVisibleHeight())};
  size_t i = 0;
  for (auto _ : state) {
    const TPoint& p = points[i++ & 4095];
    THitInfo hit = tree->GetHitTestInfoAt(p.X, p.Y, false);
    benchmark::DoNotOptimize(hit);
  }
  state.counters["rows"] = tree->VisibleCount();
}
BENCHMARK(BM_HitTestMillionRows)->Unit(benchmark::kMicrosecond);

// One page down (SB_PAGEDOWN) and the new top node, in trees of growing size;
// the top node comes from the position cache, so the cost grows as log n.
void BM_PageScrollTopNode(benchmark::State& state) {
  TBenchPlatform platform;
  auto tree = MakeWindowTree(platform, static_cast<uint32_t>(state.range(0)));
  std::mt19937 rng(4);
  for (auto _ : state) {
    state.PauseTiming();
    tree->SetOffsetY(-static_cast<int32_t>(rng() % static_cast<uint32_t>(tree->RangeY())));
    state.ResumeTiming();
    tree->WMVScroll(3);
    benchmark::DoNotOptimize(tree->GetNodeAt(0, 0));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PageScrollTopNode)->RangeMultiplier(10)->Range(10000, Million)->Complexity(benchmark::oLogN);

}  // namespace
}  // namespace lorimand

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

}  // namespace
}  // namespace lorimand

// Flex and grid layout speed: a wrapping flex container of 500, 1 500 and 4 500 tiles
// (each a small flex row), a two-column grid of as many label/value rows, and flex
// and grid containers nested 4 to 32 deep. Layout time must grow linearly with the
// number of tiles or rows, and without doubling per level of nesting. Only Render is
// timed; parsing and styling happen once before.

#include <benchmark/benchmark.h>

#include <string>

#include "Velloma/Dom/Velloma.Document.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

using namespace lorimand;

namespace {

void RenderLoop(benchmark::State& state, const std::string& page) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(page, &container, "", "");
  for (auto _ : state) {
    doc->Render(800);
    benchmark::DoNotOptimize(doc->Height());
  }
}

void BM_LayoutFlexTiles(benchmark::State& state) {
  std::string p = "<!DOCTYPE html><html><body><div style='display:flex;flex-wrap:wrap;gap:6px'>";
  for (int i = 0; i < state.range(0); ++i)
    p += "<div style='display:flex;align-items:center;gap:4px;width:180px;padding:4px;border:1px solid'>"
         "<span style='width:10px;height:10px'></span><span style='flex:1'>host" +
         std::to_string(i) + ".example</span><b>A</b></div>";
  p += "</div></body></html>";
  RenderLoop(state, p);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutFlexTiles)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LayoutGridRows(benchmark::State& state) {
  std::string p = "<!DOCTYPE html><html><body><div style='display:grid;grid-template-columns:auto 1fr;gap:2px 8px'>";
  for (int i = 0; i < state.range(0); ++i)
    p += "<span>Label " + std::to_string(i) + "</span><span>value of row " + std::to_string(i) + "</span>";
  p += "</div></body></html>";
  RenderLoop(state, p);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutGridRows)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LayoutNestedFlexGrid(benchmark::State& state) {
  std::string p = "<!DOCTYPE html><html><body>";
  for (int i = 0; i < state.range(0); ++i)
    p += std::string("<div style='display:") + (i % 2 ? "grid" : "flex") + ";padding:1px'><span>x</span>";
  for (int i = 0; i < state.range(0); ++i)
    p += "</div>";
  p += "</body></html>";
  RenderLoop(state, p);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutNestedFlexGrid)->Arg(4)->Arg(8)->Arg(16)->Arg(32)->Unit(benchmark::kMillisecond)->Complexity();

} // namespace

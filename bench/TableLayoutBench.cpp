// Table layout speed: a history-like table of 6 columns with a header row, at 500,
// 1 500 and 4 500 rows (time must grow linearly with the rows; 4 500 rows within
// 100 ms), in the separate and in the collapsing border model, with warm caches and
// (separate borders) from cold ones. Only Render is timed; parsing and styling happen
// once before.

#include <benchmark/benchmark.h>

#include <string>

#include "ColdCaches.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

using namespace lorimand;

namespace {

std::string HistoryTable(int rows, bool collapse) {
  std::string p = "<!DOCTYPE html><html><head><style>body{font-size:10pt;margin:0}"
                  "table.h{width:100%;border-collapse:";
  p += collapse ? "collapse" : "separate";
  p += "} .h th{text-align:left;padding:2px 4px;border-bottom:2px solid #888}"
       ".h td{padding:2px 4px;border-bottom:1px solid #eee} .h td.n{text-align:right}</style></head><body>"
       "<table class=h><thead><tr><th>Checked</th><th>Status</th><th>Days left</th><th>Issuer</th>"
       "<th>Serial</th><th>Message</th></tr></thead><tbody>";
  for (int r = 0; r < rows; ++r) {
    const std::string n = std::to_string(r);
    p += "<tr><td>01.12.2026 08:" + n + "</td><td>" + (r % 3 ? "OK" : "Expiring") + "</td><td class=n>" +
         std::to_string(r % 90) + "</td><td>Example CA " + std::to_string(r % 4) + "</td><td>0A:7F:" + n +
         "</td><td>" + (r % 5 ? "" : "Certificate expires soon") + "</td></tr>";
  }
  return p + "</tbody></table></body></html>";
}

void LayOut(benchmark::State& state, bool collapse, bool coldCaches = false) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryTable(static_cast<int>(state.range(0)), collapse), &container,
                                                "", "");
  bench::TimeLayouts(state, *doc, 800, coldCaches);
}

void BM_LayoutTableSeparate(benchmark::State& state) { LayOut(state, false); }
BENCHMARK(BM_LayoutTableSeparate)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_LayoutTableCollapse(benchmark::State& state) { LayOut(state, true); }
BENCHMARK(BM_LayoutTableCollapse)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

// Every length read from main memory: the time per row compares the work alone.
void BM_LayoutTableSeparateFromColdCaches(benchmark::State& state) { LayOut(state, false, true); }
BENCHMARK(BM_LayoutTableSeparateFromColdCaches)
    ->Arg(500)
    ->Arg(1500)
    ->Arg(4500)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

// Styling speed of the document on the page the detail panel shows for a host with a
// long history: a 1 500-row history table (tabs, a field table and the history rows
// with zebra stripes, hover highlighting, status classes and a generated marker).
// Measured: parsing and styling the whole page (CreateFromString, with a test
// container that answers fonts at once), and restyling after the pointer moves from
// one history row to the next (SetHoverElement, which re-matches only the selectors
// that depend on pseudo-classes).
//   cmake --preset bench && cmake --build --preset bench --target bench_DocumentBench
//   build/bench/bench/bench_DocumentBench

#include <benchmark/benchmark.h>

#include <string>

#include "Velloma/Velloma.Document.h"
#include "Velloma/Velloma.HtmlTag.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

using namespace lorimand;

namespace {

const std::string& HistoryPage() {
  static const std::string page = [] {
    std::string p =
        "<!DOCTYPE html><html><head><style>"
        "body { font-family: Segoe UI, sans-serif; font-size: 10pt; margin: 0; color: #222 }"
        ".tabs { display: flex; border-bottom: 1px solid #ccc } .tab { padding: 4px 10px; cursor: pointer }"
        ".tab:hover { background-color: #eef } .tab.sel { font-weight: bold; border-bottom: 2px solid #36c }"
        "table.fields th { text-align: left; color: #666; padding-right: 1em }"
        "table.h { border-collapse: collapse; width: 100% } table.h th { background: #f4f4f4; text-align: left }"
        "table.h td { padding: 2px 6px; border-bottom: 1px solid #eee; white-space: nowrap }"
        "table.h tr:nth-child(even) td { background-color: #fafafa }"
        "table.h tr:hover td { background-color: #ffd } table.h tr.err td { color: #c00 }"
        "td.grade::before { content: '\\25CF '; color: var(--grade, #999) } .A { --grade: #2a2 } .F { --grade: #c22 }"
        "@media (max-width: 400px) { .tabs { display: block } }"
        "</style></head><body>"
        "<div class=tabs><span class='tab sel' id=tab-cert>Certificate</span><span class=tab id=tab-chain>Chain</span>"
        "<span class=tab id=tab-history>History</span></div>"
        "<table class=fields><tr><th>Subject</th><td>CN=host.example.com</td></tr>"
        "<tr><th>Issuer</th><td>CN=R3, O=Let's Encrypt</td></tr></table>"
        "<table class=h id=history><thead><tr><th>First seen</th><th>Last seen</th><th>Checks</th><th>Status</th>"
        "<th>Grade</th></tr></thead><tbody>";
    for (int r = 0; r < 1500; ++r) {
      const std::string n = std::to_string(r);
      const bool err = r % 37 == 0;
      p += "<tr id=row" + n + (err ? " class=err" : "") + "><td>2026-01-01 00:" + n + "</td><td>2026-02-01</td><td>" +
           n + "</td><td>" + (err ? "Unreachable" : "OK") + "</td><td class='grade " + (err ? "F" : "A") + "'>" +
           (err ? "F" : "A") + "</td></tr>";
    }
    p += "</tbody></table></body></html>";
    return p;
  }();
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
  TVellomaElement* rows[2] = {doc->GetElementById("row700"), doc->GetElementById("row701")};
  size_t k = 0;
  for (auto _ : state) {
    TVellomaElement* cell = rows[k++ % 2]->Children()[1];
    benchmark::DoNotOptimize(doc->SetHoverElement(cell));
  }
}
BENCHMARK(BM_RestyleAfterHover)->Unit(benchmark::kMillisecond);

} // namespace

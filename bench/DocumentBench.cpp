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
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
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

// The page of the detail panel's History tab (its style sheet and row markup): a row
// opened in place and closed again as the panel does, each followed by the layout
// the view runs before it paints; the pointer moving between two rows, with layout.
const std::string& DetailPanelPage() {
  static const std::string page = [] {
    std::string p =
        "<html><head><style>body { font-family: system-ui, sans-serif; font-size: 14px; margin: 0 }"
        ".tabs { display: flex; border-bottom: 1px solid #ccc } .tab { padding: 6px 16px; cursor: pointer }"
        ".tab:hover { background: #f5f5f5 } .fields { width: 100%; border-collapse: collapse; font-size: 13px }"
        ".fields td { padding: 3px 8px; vertical-align: top } .fields td.label { font-weight: bold; width: 120px }"
        ".history { width: 100%; border-collapse: collapse; margin-top: 4px; font-size: 13px }"
        ".history th { padding: 4px 8px; text-align: left } .history td { padding: 3px 8px; vertical-align: top }"
        ".history tr:hover { background: #f5f5f5 } .grade-cell { white-space: nowrap } .date-cell { color: #666 }"
        ".dot { width: 10px; height: 10px; border-radius: 50%; display: inline-block; vertical-align: middle }"
        ".detail-card { border: 1px solid #ccc; border-radius: 6px; background: #f5f7fa; padding: 6px 10px;"
        " margin: 4px 8px 4px 28px; position: relative } .detail-card .fields td.label { width: 100px }"
        "</style></head><body><div class=tabs><span class=tab id=tab-cert>Certificate</span>"
        "<span class=tab id=tab-history>History</span></div><table class=history><tr><th>Grade</th><th>Status</th>"
        "<th>Subject</th><th>First seen</th><th>Last seen</th><th>Checks</th></tr>";
    for (int r = 0; r < 1500; ++r) {
      const std::string n = std::to_string(r);
      p += "<tr id=\"hist-" + n + "\" style=\"cursor: pointer;\"><td class=\"grade-cell\"><span class=\"dot\" "
           "style=\"background: #22c55e;\"></span> A</td><td>OK</td><td>history.example.com</td>"
           "<td class=\"date-cell\">2026-01-01 10:" + n + "</td><td class=\"date-cell\"></td>"
           "<td style=\"text-align: right;\">" + n + "</td></tr>";
    }
    return p + "</table></body></html>";
  }();
  return page;
}

void ToggleRow(TVellomaDocument& doc, int n) {
  if (TVellomaElement* open = doc.GetElementById("detail-" + std::to_string(n))) {
    doc.RemoveElement(open);
    return;
  }
  TVellomaElement* row = doc.GetElementById("hist-" + std::to_string(n));
  TVellomaElement* detail = doc.CreateElement("tr", TVellomaAttributeMap{{"id", "detail-" + std::to_string(n)}});
  TVellomaElement* parent = row->Parent();
  const size_t at = row->IndexInParent();
  parent->InsertChildBefore(detail, at + 1 < parent->Children().size() ? parent->Children()[at + 1] : nullptr);
  doc.SetInnerHtml(detail, "<td colspan=\"6\"><div class=\"detail-card\"><table class=\"fields\">"
                           "<tr><td class=\"label\">Issuer</td><td>CN=Example CA 3, O=Example, C=DE</td></tr>"
                           "<tr><td class=\"label\">SANs</td><td>history.example.com, www.history.example.com</td></tr>"
                           "<tr><td class=\"label\">Key</td><td>RSA 2048 bit</td></tr></table></div></td>");
}

void BM_DetailRowToggle(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(DetailPanelPage(), &container, "", "");
  doc->Render(1000);
  for (auto _ : state) {
    ToggleRow(*doc, 3);
    doc->Render(1000);
  }
}
BENCHMARK(BM_DetailRowToggle)->Unit(benchmark::kMillisecond);

// The same toggle without the layout (styles and the render tree brought up to date).
void BM_DetailRowToggleStyleOnly(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(DetailPanelPage(), &container, "", "");
  doc->Render(1000);
  for (auto _ : state) {
    ToggleRow(*doc, 3);
    state.PauseTiming();
    doc->Render(1000);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DetailRowToggleStyleOnly)->Unit(benchmark::kMillisecond);

// A row toggle where zebra stripes (:nth-child) move for every row after it.
void BM_StripedRowToggle(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(), &container, "", "");
  doc->Render(1000);
  for (auto _ : state) {
    TVellomaElement* row = doc->GetElementById("row3");
    if (TVellomaElement* open = doc->GetElementById("open3")) {
      doc->RemoveElement(open);
    } else {
      TVellomaElement* tr = doc->CreateElement("tr", TVellomaAttributeMap{{"id", "open3"}});
      row->Parent()->InsertChildBefore(tr, row->Parent()->Children()[row->IndexInParent() + 1]);
      doc->SetInnerHtml(tr, "<td colspan=5>details</td>");
    }
    doc->Render(1000);
  }
}
BENCHMARK(BM_StripedRowToggle)->Unit(benchmark::kMillisecond);

void BM_DetailHoverMove(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(DetailPanelPage(), &container, "", "");
  doc->Render(1000);
  TVellomaElement* rows[2] = {doc->GetElementById("hist-700"), doc->GetElementById("hist-701")};
  size_t k = 0;
  for (auto _ : state) {
    doc->SetHoverElement(rows[k++ % 2]->Children()[1]);
    doc->Render(1000);
  }
}
BENCHMARK(BM_DetailHoverMove)->Unit(benchmark::kMillisecond);

// The layout alone, nothing changed (what every toggle and hover move above pays).
void BM_DetailPageLayout(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(DetailPanelPage(), &container, "", "");
  doc->Render(1000);
  for (auto _ : state)
    doc->Render(1000);
}
BENCHMARK(BM_DetailPageLayout)->Unit(benchmark::kMillisecond);

} // namespace

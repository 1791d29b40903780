// Selector matching and style-sheet building speed:
//  - 500 rules matched against every element of a 10 000-element page through the
//    style sheet's index (the cascade's way), and by a full scan for comparison;
//  - a 1 MB style sheet parsed into an indexed, sorted sheet.
//   cmake --preset bench && cmake --build --preset bench --target bench_CssSelectorBench
//   build/bench/bench/bench_CssSelectorBench

#include <benchmark/benchmark.h>

#include "Velloma/Css/Velloma.Stylesheet.h"

#include "../tests/Velloma/SelectorTestSupport.h"

#include <string>

using namespace lorimand;

namespace {

// A page of certificate panels: 10 000 elements.
const seltest::TFakeDocument& Page() {
  // Built once, on the first call, and shared by both matching benchmarks. They call Page() before
  // their timed loops, so building it is never measured.
  static const std::unique_ptr<seltest::TFakeDocument> doc = [] {
    std::string html = "<!DOCTYPE html><html><head><title>x</title></head><body class=detail>";
    int host = 0;
    // Counts start tags: a '<' not followed by '/' or '!', so end tags and the doctype are left
    // out. The bound i + 1 keeps html[i + 1] in range.
    auto elements = [&html] {
      size_t n = 0;
      for (size_t i = 0; i + 1 < html.size(); ++i)
        n += html[i] == '<' && html[i + 1] != '/' && html[i + 1] != '!';
      return n;
    };
    // The opening text has 4 start tags and each panel adds 35, so the loop stops after 286 panels
    // (host0 to host285) with 4 + 286 * 35 = 10 014.
    while (elements() < 10000) {
      const std::string h = std::to_string(host++);
      html += "<div class='host panel' id=host" + h + "><h2 class=title>host" + h +
              " <span class='badge grade-A'>A</span></h2><table class=fields><tbody>";
      for (int r = 0; r < 6; ++r)
        html += "<tr class='row " + std::string(r % 2 ? "even" : "odd") + "'><th>k</th><td class=value>v <code>x</code></td></tr>";
      html += "</tbody></table><ul class=chain><li class=cert>a</li><li class='cert root'>b <span class=self>s</span></li></ul>"
              "<p class=note lang=en>n <a href=#x>link</a></p></div>";
    }
    html += "</body></html>";
    return seltest::BuildFakeDocument(*ParseHtmlDocument(html));
  }();
  return *doc;
}

// 500 rules of the shapes real sheets have.
std::string Rules() {
  // The first ten shapes take the rule number, the last ten are plain. Of the numbered ones only
  // "#host%d > h2" finds anything in the page, for example rule 21 gives "#host21 > h2"; the
  // others look for classes the page lacks, so they measure rejection.
  static const char* const shapes[] = {
      ".host%d .title", "#host%d > h2", "tr.row:nth-child(2n+1) td.c%d", ".panel table.fields th.k%d",
      "ul.chain > li.cert + li.r%d", "div.host p.note a[href^='#'].l%d", "span.badge.grade-%d",
      "body .host:first-child .x%d", ":is(.odd, .even) > td:last-child.v%d", "li:not(.root).q%d",
      "td", "th", "code", ".value", ".row", "h2 span", "p a", "div > table", "[lang|=en]", "*",
  };
  std::string css;
  for (int i = 0; i < 500; ++i) {
    char sel[128];
    // The 20 must equal the number of shapes; 500 rules use each shape 25 times. Shapes without %d
    // simply ignore the extra argument.
    std::snprintf(sel, sizeof sel, shapes[i % 20], i);
    css += std::string(sel) + " { color: red; margin: 0 " + std::to_string(i % 9) + "px }\n";
  }
  return css;
}

void BM_MatchRulesIndexed(benchmark::State& state) {
  const auto& doc = Page();
  TVellomaStylesheet sheet;
  sheet.ParseCss(Rules(), "", 0);
  sheet.SortSelectors();
  // Names are interned once here, outside the timing. Both vectors run parallel to doc.Elements,
  // and -1 stands for an element without an id.
  std::vector<std::vector<int32_t>> classIds(doc.Elements.size());
  std::vector<int32_t> ids(doc.Elements.size(), -1);
  for (size_t i = 0; i < doc.Elements.size(); ++i) {
    for (const auto& c : doc.Elements[i]->Classes)
      classIds[i].push_back(InternStringId(c));
    const std::string id = doc.Elements[i]->Attr("id");
    if (!id.empty())
      ids[i] = InternStringId(id);
  }
  // One list serves all elements, which avoids a new one per lookup; the loop itself does not
  // empty it.
  TVellomaSelectorRefs candidates;
  size_t matched = 0;
  for (auto _ : state) {
    // Reset on each pass, so the "matches" counter below reports a single pass and not a sum that
    // grows with the iteration count.
    matched = 0;
    for (size_t i = 0; i < doc.Elements.size(); ++i) {
      const auto& e = *doc.Elements[i];
      // The index only narrows the choice; MatchSelector still decides on each candidate.
      sheet.CollectCandidates(e.Tag, classIds[i], ids[i], candidates);
      for (const auto* s : candidates)
        matched += MatchSelector(*s, e) ? 1 : 0;
    }
    benchmark::DoNotOptimize(matched);
  }
  state.counters["elements"] = static_cast<double>(doc.Elements.size());
  state.counters["rules"] = static_cast<double>(sheet.Selectors().size());
  state.counters["matches"] = static_cast<double>(matched);
}
BENCHMARK(BM_MatchRulesIndexed)->Unit(benchmark::kMillisecond);

// Uses the same sheet and page as BM_MatchRulesIndexed but tries each selector on each element,
// about 5 million calls per pass. Keep the two setups alike, or their times can't be compared.
void BM_MatchRulesFullScan(benchmark::State& state) {
  const auto& doc = Page();
  TVellomaStylesheet sheet;
  sheet.ParseCss(Rules(), "", 0);
  sheet.SortSelectors();
  for (auto _ : state) {
    size_t matched = 0;
    for (const auto& e : doc.Elements)
      for (const auto& s : sheet.Selectors())
        matched += MatchSelector(*s, *e) ? 1 : 0;
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_MatchRulesFullScan)->Unit(benchmark::kMillisecond);

void BM_ParseIndexedStylesheet(benchmark::State& state) {
  std::string css;
  const std::string rules = Rules();
  // Each round adds the rules twice, once inside a media query and once bare. The size is checked
  // between rounds, so the text ends somewhat above 1 000 000 bytes.
  while (css.size() < 1000000)
    css += "@media screen and (min-width: 600px) {\n" + rules + "}\n" + rules;
  for (auto _ : state) {
    // A new sheet per iteration keeps rules from piling up; its construction and destruction are
    // timed too.
    TVellomaStylesheet sheet;
    sheet.ParseCss(css, "", 0);
    sheet.SortSelectors();
    benchmark::DoNotOptimize(sheet.Selectors().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(css.size()));
}
BENCHMARK(BM_ParseIndexedStylesheet)->Unit(benchmark::kMillisecond);

} // namespace

// Input and selection speed on the history page of the detail panel (500, 1 500 and
// 4 500 rows): one pointer move (hover), one mouse move of a drag selection across
// the page, Select All with the copied text, and a Tab step; and typing into a large
// text area. The page is
// parsed, styled and laid out once before.

#include <benchmark/benchmark.h>

#include <string>

#include "HistoryPage.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

using namespace lorimand;

namespace {

// The history page with a text field before and after it, for the Tab step.
std::string HistoryPage(int rows) {
  std::string p = bench::HistoryPage(rows);
  p.insert(p.find("<body>") + 6, "<input id=q>");
  p.insert(p.rfind("</body>"), "<input id=z>");
  return p;
}

void BM_DragSelectionMove(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  doc->BeginSelection(20, 40);
  float y = doc->Height() * 0.9f;
  for (auto _ : state) {
    y = y > doc->Height() * 0.5f ? y - 7 : doc->Height() * 0.9f;
    benchmark::DoNotOptimize(doc->ExtendSelection(30, y));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DragSelectionMove)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

// One pointer move over the page (hit test, hover chain, cursor).
void BM_HoverMove(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  float y = 0;
  for (auto _ : state) {
    y = y < doc->Height() ? y + 7 : 0;
    benchmark::DoNotOptimize(doc->OnMouseOver(30, y, 30, y));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_HoverMove)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_SelectAllAndCopy(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  for (auto _ : state) {
    doc->SelectAll();
    benchmark::DoNotOptimize(doc->GetSelectedText());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SelectAllAndCopy)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

void BM_TabStep(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(HistoryPage(static_cast<int>(state.range(0))), &container, "", "");
  doc->Render(800);
  for (auto _ : state)
    benchmark::DoNotOptimize(doc->FocusNext());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TabStep)->Arg(500)->Arg(1500)->Arg(4500)->Unit(benchmark::kMillisecond)->Complexity();

// 1 000 characters typed one by one at the caret in the middle of 20 000 characters.
void BM_TypeIntoTextArea(benchmark::State& state) {
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString("<body><textarea id=t></textarea></body>", &container, "", "");
  doc->Render(800);
  auto* t = dynamic_cast<TVellomaElTextBase*>(doc->GetElementById("t"));
  doc->SetFocusedElement(t);
  for (auto _ : state) {
    std::string text;
    for (int i = 0; i < 20000; ++i)
      text += i % 61 == 60 ? '\n' : 'a';
    t->Value = text;
    t->CaretPos = 10000;
    for (int i = 0; i < 1000; ++i)
      doc->OnUtf8KeyPress("x");
    benchmark::DoNotOptimize(t->Value.size());
  }
}
BENCHMARK(BM_TypeIntoTextArea)->Unit(benchmark::kMillisecond);

} // namespace

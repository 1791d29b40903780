// CSS tokenizer and parser on a generated style sheet of about 1 MB. The same sheet
// is built by bench/css-parse.mjs, which times the @csstools reference pipeline on it
// in Node (compare the "bytes" and "fnv" counters with what it prints).
#include "Velloma/Css/Velloma.CssParser.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace lorimand;

namespace {

std::string BuildSheet() {
  std::string sheet;
  char buf[1024];
  for (unsigned i = 0; sheet.size() < 1000000; ++i) {
    std::snprintf(buf, sizeof buf,
                  ".item-%u > a:hover, #id%u::before { color: #%06x; margin: %upx auto 1.5em; "
                  "background: url(img%u.png) no-repeat, linear-gradient(to right, rgba(0, 0, 0, 0.5) 0%%, #fff 100%%); "
                  "font: italic bold 12px/1.5 \"Times New Roman\", serif; }\n"
                  "@media (min-width: %upx) { .m%u { width: calc(100%% - %uem); content: \"\\201C q%u\"; } }\n"
                  "/* comment %u */\n",
                  i, i, i & 0xFFFFFFu, i % 50, i, i % 1000, i, i % 7, i, i);
    sheet += buf;
  }
  return sheet;
}

const std::string& Sheet() {
  static const std::string sheet = BuildSheet();
  return sheet;
}

double Fnv1a(const std::string& s) {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

size_t ParseDeclarations(TVellomaCssTokenList& block) {
  TVellomaCssRawDeclarationList decls;
  TVellomaCssRawRuleList nested;
  ParseDeclarationList(std::move(block), decls, nested);
  return decls.size();
}

size_t ParseRuleBlocks(const TVellomaCssRawRuleList& rules) {
  size_t declarations = 0;
  for (const auto& r : rules) {
    if (!r->Block)
      continue;
    if (r->IsAtRule) {
      for (const auto& inner : ParseRuleList(std::move(r->Block->Children), false))
        if (inner->Block)
          declarations += ParseDeclarations(inner->Block->Children);
    } else {
      declarations += ParseDeclarations(r->Block->Children);
    }
  }
  return declarations;
}

// A style sheet as CSS Syntax parses one: the rules, each with its block as
// component values, the text tokenized as the rule parser goes.
void BM_CssParseStyleSheet(benchmark::State& state) {
  const std::string& css = Sheet();
  size_t rules = 0;
  for (auto _ : state) {
    rules = ParseRuleList(std::string_view(css), true).size();
    benchmark::DoNotOptimize(rules);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
  state.counters["bytes"] = static_cast<double>(css.size());
  state.counters["fnv"] = Fnv1a(css);
  state.counters["rules"] = static_cast<double>(rules);
}
BENCHMARK(BM_CssParseStyleSheet)->Unit(benchmark::kMillisecond);

// The same, and then the declarations of every rule (inside @media blocks too).
void BM_CssTokenizeAndParse(benchmark::State& state) {
  const std::string& css = Sheet();
  size_t declarations = 0;
  for (auto _ : state) {
    declarations = ParseRuleBlocks(ParseRuleList(std::string_view(css), true));
    benchmark::DoNotOptimize(declarations);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
  state.counters["declarations"] = static_cast<double>(declarations);
}
BENCHMARK(BM_CssTokenizeAndParse)->Unit(benchmark::kMillisecond);

// The same, rule by rule as a style sheet reads them: each rule is parsed down to its
// declarations and freed before the next is read (TVellomaCssRuleReader), so the heap
// holds one rule at a time and never the whole sheet's component values.
void BM_CssParseRuleByRule(benchmark::State& state) {
  const std::string& css = Sheet();
  size_t declarations = 0;
  for (auto _ : state) {
    declarations = 0;
    TVellomaCssRuleReader reader(css, true);
    TVellomaCssRawRuleList one(1);
    while ((one[0] = reader.Next()))
      declarations += ParseRuleBlocks(one);
    benchmark::DoNotOptimize(declarations);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
  state.counters["declarations"] = static_cast<double>(declarations);
}
BENCHMARK(BM_CssParseRuleByRule)->Unit(benchmark::kMillisecond);

// The same through a complete token list first.
void BM_CssTokenListThenParse(benchmark::State& state) {
  const std::string& css = Sheet();
  for (auto _ : state) {
    const size_t declarations = ParseRuleBlocks(ParseRuleList(Tokenize(css), true));
    benchmark::DoNotOptimize(declarations);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_CssTokenListThenParse)->Unit(benchmark::kMillisecond);

// Tokens and component values only: the same work as the reference pipeline.
void BM_CssTokenizeAndBuildBlocks(benchmark::State& state) {
  const std::string& css = Sheet();
  for (auto _ : state) {
    TVellomaCssTokenList list = ParseTokens(css, cptBuildBlocks);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_CssTokenizeAndBuildBlocks)->Unit(benchmark::kMillisecond);

void BM_CssTokenizeOnly(benchmark::State& state) {
  const std::string& css = Sheet();
  for (auto _ : state) {
    TVellomaCssTokenList list = Tokenize(css);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * css.size()));
}
BENCHMARK(BM_CssTokenizeOnly)->Unit(benchmark::kMillisecond);

// glibc gives the freed heap back to the kernel at the end of every iteration above
// and faults it in again, zero-filled, in the next, so those figures include the
// kernel's page work for the whole result (about 30 MB of tokens). The variants below
// keep the heap, as a program that has been running does: the parser's own cost.
// They run last, because the setting stays for the rest of the process.
void KeepHeap() {
#if defined(__GLIBC__)
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 64 << 20);
#endif
}

void BM_CssParseStyleSheet_WarmHeap(benchmark::State& state) {
  KeepHeap();
  BM_CssParseStyleSheet(state);
}
BENCHMARK(BM_CssParseStyleSheet_WarmHeap)->Unit(benchmark::kMillisecond);

void BM_CssTokenizeAndParse_WarmHeap(benchmark::State& state) {
  KeepHeap();
  BM_CssTokenizeAndParse(state);
}
BENCHMARK(BM_CssTokenizeAndParse_WarmHeap)->Unit(benchmark::kMillisecond);

} // namespace

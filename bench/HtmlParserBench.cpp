// Parsing speed of the HTML parser on a 1 MB page of the shapes the program builds
// (certificate details, history tables, chain lists). The page is also written to
// html-bench-page.html in the working directory so that bench/html-parse-bench.mjs
// can time the reference parser on the very same bytes:
//   build/bench/bench/bench_HtmlParserBench
//   node bench/html-parse-bench.mjs build/bench/bench/html-bench-page.html

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "Velloma/Html/Velloma.HtmlParser.h"

using namespace lorimand;

namespace {

const std::string& Page() {
  // Runs once, on the first call from whichever benchmark comes first, and before its timed loop.
  // Writing the file therefore stays out of the figures, and happens even if only one benchmark is
  // selected.
  static const std::string page = [] {
    std::string p =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Lorimand</title>\n<style>"
        "body{font-family:Segoe UI,sans-serif;margin:0}table.h td{padding:2px 6px}.tab.sel{font-weight:bold}"
        "</style></head>\n<body>\n";
    int host = 0;
    // The size is checked only between whole panels, so the page is never cut inside one and ends
    // slightly above 1 000 000 bytes. The host number keeps the ids distinct.
    while (p.size() < 1000000) {
      const std::string h = std::to_string(host++);
      p += "<div class=\"host\" id=\"host" + h + "\">\n<h2>host" + h +
           ".example.com <span class=\"badge grade-A\">A</span></h2>\n<table class=\"fields\">\n"
           "<tr><th>Subject</th><td>CN=host" + h + ".example.com</td></tr>\n"
           "<tr><th>Issuer</th><td>CN=R3, O=Let&#39;s Encrypt, C=US</td></tr>\n"
           "<tr><th>Valid</th><td>2026-01-01 00:00:00 &ndash; 2026-04-01 00:00:00 (75 days left)</td></tr>\n"
           "<tr><th>Names</th><td>host" + h + ".example.com<br>www.host" + h + ".example.com</td></tr>\n"
           "<tr><th>Fingerprint</th><td><code>AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89</code></td></tr>\n"
           "</table>\n<ol class=\"chain\"><li>CN=host" + h + ".example.com<div class=\"sub\">issued by CN=R3</div></li>"
           "<li>CN=R3 <span class=\"self\">self-signed</span></li></ol>\n"
           "<table id=\"history" + h + "\" class=\"h\"><thead><tr><th>First seen</th><th>Last seen</th><th>Checks</th>"
           "<th>Status</th><th>Grade</th></tr></thead><tbody>\n";
      // Rows run from 2026-01-01 to 2026-01-08 with 0, 7, ... 49 checks. The day is written after
      // a fixed "0", so more than nine rows would give malformed dates.
      for (int r = 0; r < 8; ++r)
        p += "<tr id=\"row" + h + "-" + std::to_string(r) + "\" class=\"row\"><td>2026-01-0" + std::to_string(r + 1) +
             "</td><td>2026-02-01</td><td>" + std::to_string(r * 7) +
             "</td><td><span class=\"dot\" style=\"background:#63BE1E\"></span>OK</td><td>A</td></tr>\n";
      p += "</tbody></table>\n<p class=\"note\">TLS 1.3 &bull; TLS_AES_128_GCM_SHA256<br>Checked 2026-12-16 "
           "21:00:00 &mdash; next check in 24 h</p>\n</div>\n";
    }
    p += "</body></html>\n";
    // Binary mode prevents newline translation, which would make the file differ from the string
    // parsed here. The temporary stream is closed at the end of this statement, so the file is
    // complete before any timing starts.
    std::ofstream("html-bench-page.html", std::ios::binary) << p;
    return p;
  }();
  return page;
}

void BM_ParseHtmlDocument(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    // The document is freed at the end of each iteration, so the time covers building and
    // releasing it.
    auto doc = ParseHtmlDocument(page);
    benchmark::DoNotOptimize(doc.get());
  }
  // Uses the real page size, so the reported bytes per second stay right if the page changes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_ParseHtmlDocument)->Unit(benchmark::kMillisecond);

// Reads the same page as BM_ParseHtmlDocument but builds no document, which shows how much of the
// parsing time goes to splitting the text into tokens.
void BM_TokenizeOnly(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    // A tokenizer is used up by one pass, so each iteration starts a new one; the token object is
    // reused within the pass.
    TVellomaTokenizer t(page);
    TVellomaToken tok;
    size_t n = 0;
    // The end is known only after a token is read, hence the test at the bottom; n includes the
    // end-of-file token.
    do {
      t.NextToken(tok);
      ++n;
    } while (tok.Kind != tkEndOfFile);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}
BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond);

}  // namespace

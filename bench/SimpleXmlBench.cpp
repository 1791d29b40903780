// The SVG renderer's XML reader: reading a 1 MB SVG-like document, and how fast the
// expansion of internal-subset entities refuses hostile documents (a billion-laughs
// document and one large entity referenced many times).
//   build/bench/bench/bench_SimpleXmlBench

#include <benchmark/benchmark.h>

#include <string>

#include "Velloma/Svg/Velloma.SimpleXml.h"

using namespace lorimand;

namespace {

// Times ReadXMLDocument on a large well-formed document and ExpandEntities on two small ones whose
// entities would expand to gigabytes or nearly so. The large text is built on the first call and
// kept, before the timed loop starts; the hostile ones are built once per benchmark and copied in
// each pass.
const std::string& LargeSvg() {
  static const std::string text = [] {
    std::string t = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 1000 1000\">\n";
    int i = 0;
    while (t.size() < 1000000) {
      const std::string n = std::to_string(i++);
      t += "<g id=\"g" + n + "\" transform=\"translate(" + n + ",1)\"><rect x=\"1\" y=\"2\" width=\"10\" height=\"20\" "
           "fill=\"#63BE1E\" stroke=\"#000\"/><path d=\"M0 0L10 10Q5 5 0 10Z\"/><text x=\"1\">T&amp;" + n +
           "</text><use xlink:href=\"#g0\"/></g>\n";
    }
    return t + "</svg>\n";
  }();
  return text;
}

void BM_ReadLargeSvg(benchmark::State& state) {
  const std::string& text = LargeSvg();
  for (auto _ : state) {
    auto document = ReadXMLDocument(text);
    benchmark::DoNotOptimize(document.get());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadLargeSvg)->Unit(benchmark::kMillisecond);

std::string BillionLaughs() {
  std::string t = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each level refers ten times to the one below, and level 1 to the plain "lol". One reference to
  // lol9 thus stands for 10^9 copies of three characters, 3 GB in full.
  for (int i = 1; i <= 9; ++i) {
    t += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      t += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    t += "\">";
  }
  return t + "]><lolz>&lol9;</lolz>";
}

void BM_RefuseBillionLaughs(benchmark::State& state) {
  const std::string bomb = BillionLaughs();
  for (auto _ : state) {
    // ExpandEntities gets a string it may change, so each pass starts from a fresh copy; the
    // copying is timed too.
    std::string text = bomb;
    // The last argument is the index of the ">" that closes the DOCTYPE: the search finds the "]"
    // and 1 is added.
    bool ok = ExpandEntities(text, 0, text.find("]>") + 1);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RefuseBillionLaughs)->Unit(benchmark::kMillisecond);

void BM_RefuseQuadraticBlowUp(benchmark::State& state) {
  // No nesting here: 10 000 references to one entity of 100 000 characters would make 10^9
  // characters out of about 130 kB, so a limit on depth alone would not stop it.
  std::string bomb = "<!DOCTYPE s [<!ENTITY a \"" + std::string(100000, 'a') + "\">]><s>";
  for (int i = 0; i < 10000; ++i)
    bomb += "&a;";
  bomb += "</s>";
  for (auto _ : state) {
    std::string text = bomb;
    bool ok = ExpandEntities(text, 0, text.find("]>") + 1);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_RefuseQuadraticBlowUp)->Unit(benchmark::kMillisecond);

} // namespace

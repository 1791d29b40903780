// The SVG renderer on the raster test canvas (cairo): each status dot of the program
// drawn at 16 px (load once, draw per iteration; and load plus draw), and a 1 MB SVG
// of shapes, paths, gradients, groups and uses (one group in 50 with an opacity
// layer) parsed and drawn at 512 px. Targets: a status dot
// under 0.2 ms, the 1 MB document under 200 ms. Also the hostile documents of the
// tests (billion laughs, use fan-out, self-referencing marker), each under 100 ms.
//   build/bench/bench/bench_SvgRendererBench

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "VellomaCairoCanvas.h"
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"

using namespace lorimand;

namespace {

// Times TVellomaSvgCanvasRenderer on three kinds of document: small status dots, a generated
// document of 1 MB and hostile files. In each case the text is at hand before the loop, so file
// reading and text building are not timed. A pass loads the text into a new renderer and draws it,
// except in BM_StatusDotDraw16, which loads once and only draws. On the cairo canvas each drawing
// stands between BeginDraw and EndDraw.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Picked by the benchmark's argument, so the DenseRange(0, 4) of both dot benchmarks must cover
// just these five entries; a new dot needs a wider range.
const char* const kDots[] = {"DotGreen", "DotYellow", "DotRed", "DotBlue", "DotGrey"};

void BM_StatusDotDraw16(benchmark::State& state) {
  const std::string text = ReadFile(std::string(LORIMAND_SOURCE_DIR) + "/resources/images/" + kDots[state.range(0)] + ".svg");
  TVellomaCairoCanvas canvas(16, 16);
  TVellomaSvgCanvasRenderer renderer(&canvas);
  float w, h;
  // SkipWithError does not leave the function, but the loop below then makes no pass, so nothing
  // is drawn without a document.
  if (!renderer.LoadSvg(text, w, h))
    state.SkipWithError("no document");
  for (auto _ : state) {
    canvas.BeginDraw(0);
    renderer.DrawAt(0, 0, 16, 16);
    canvas.EndDraw();
  }
  state.SetLabel(kDots[state.range(0)]);
}
BENCHMARK(BM_StatusDotDraw16)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

void BM_StatusDotLoadAndDraw16(benchmark::State& state) {
  const std::string text = ReadFile(std::string(LORIMAND_SOURCE_DIR) + "/resources/images/" + kDots[state.range(0)] + ".svg");
  TVellomaCairoCanvas canvas(16, 16);
  for (auto _ : state) {
    // Made anew in each pass, so loading is timed with the drawing; the canvas is shared by all
    // passes and its creation is not timed.
    TVellomaSvgCanvasRenderer renderer(&canvas);
    float w, h;
    renderer.LoadSvg(text, w, h);
    canvas.BeginDraw(0);
    renderer.DrawAt(0, 0, 16, 16);
    canvas.EndDraw();
  }
  state.SetLabel(kDots[state.range(0)]);
}
BENCHMARK(BM_StatusDotLoadAndDraw16)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

// Built on the first call and kept for the whole process, so both benchmarks of the large document
// work on the same text. Both call it before their loop.
const std::string& LargeSvg() {
  static const std::string text = [] {
    // The gradient "lg" and the group "u" are defined once here and referred to by the groups
    // below, so the renderer has to look up ids throughout the drawing.
    std::string t = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                    "viewBox=\"0 0 1000 1000\"><defs><linearGradient id=\"lg\"><stop offset=\"0\" stop-color=\"#63BE1E\"/>"
                    "<stop offset=\"1\" stop-color=\"#1e40af\"/></linearGradient><g id=\"u\"><circle r=\"3\"/></g></defs>\n";
    int i = 0;
    // The size is tested before a whole group is added, so the text ends slightly above 1 000 000
    // bytes and no group is cut.
    while (t.size() < 1000000) {
      // The order matters: x and y use i before n increments it, and the choices of opacity and
      // fill below see the new value. Group 49 lies at 343,637, is turned by 49 degrees and gets
      // opacity 0.8, as i is 50 by then. Positions repeat after 1000 groups, but the angle goes on
      // growing.
      const std::string x = std::to_string(i * 7 % 1000), y = std::to_string(i * 13 % 1000), n = std::to_string(i++);
      t += "<g transform=\"translate(" + x + "," + y + ") rotate(" + n + ")\" opacity=\"" + (i % 50 ? "1" : "0.8") +
           "\"><rect width=\"20\" height=\"10\" rx=\"2\" fill=\"" + (i % 3 ? "url(#lg)" : "#EF4444") +
           "\" stroke=\"#000\"/><path d=\"M0 0 L10 10 Q5 15 0 10 A4 4 0 0 1 -5 5 Z\" fill=\"#FFC61A\"/>"
           "<use xlink:href=\"#u\" x=\"12\" y=\"4\"/></g>\n";
    }
    return t + "</svg>\n";
  }();
  return text;
}

void BM_LargeSvgParseAndDraw(benchmark::State& state) {
  const std::string& text = LargeSvg();
  TVellomaCairoCanvas canvas(512, 512);
  for (auto _ : state) {
    TVellomaSvgCanvasRenderer renderer(&canvas);
    float w, h;
    renderer.LoadSvg(text, w, h);
    canvas.BeginDraw(0);
    renderer.DrawAt(0, 0, 512, 512);
    canvas.EndDraw();
  }
  // The rate is bytes of SVG source per second, though the time covers drawing as well as parsing.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeSvgParseAndDraw)->Unit(benchmark::kMillisecond);

// The same document with a canvas that draws nothing: the renderer's own cost
// (reading, indexing, styles, paths, paint servers) without the rasteriser.
class TNullCanvas : public TVellomaCanvas {
public:
  // Eight units for each byte, a width that needs no font. The large document has no text
  // elements.
  float TextWidth(std::string_view text, TVellomaFontHandle) override { return static_cast<float>(text.size() * 8); }
  void DeleteFont(TVellomaFontHandle) override {}
  void SaveState() override {}
  void RestoreState() override {}
  void ClipRect(const TVellomaPosition&, const TVellomaBorderRadii&) override {}
  void FillRect(const TVellomaPosition&, const TVellomaWebColor&) override {}
  void FillBox(const TVellomaPosition&, const TVellomaBorderRadii&, const TVellomaWebColor&) override {}
  void FillBoxLinearGradient(const TVellomaPosition&, const TVellomaBorderRadii&, const TVellomaLinearGradientLayer&) override {}
  void FillBoxRadialGradient(const TVellomaPosition&, const TVellomaBorderRadii&, const TVellomaRadialGradientLayer&) override {}
  void FillBoxConicGradient(const TVellomaPosition&, const TVellomaBorderRadii&, const TVellomaConicGradientLayer&) override {}
  void FillEllipse(float, float, float, float, const TVellomaWebColor&) override {}
  void FillPolygon(std::span<const float>, const TVellomaWebColor&, float) override {}
  void DrawText(std::string_view, TVellomaFontHandle, const TVellomaWebColor&, float, float, float, float) override {}
  void DrawLine(float, float, float, float, const TVellomaWebColor&, float, uint8_t) override {}
};

void BM_LargeSvgParseAndWalkNullCanvas(benchmark::State& state) {
  const std::string& text = LargeSvg();
  TNullCanvas canvas;
  for (auto _ : state) {
    TVellomaSvgCanvasRenderer renderer(&canvas);
    float w, h;
    renderer.LoadSvg(text, w, h);
    // No BeginDraw or EndDraw around this, unlike on the cairo canvas: TNullCanvas defines
    // neither.
    renderer.DrawAt(0, 0, 512, 512);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LargeSvgParseAndWalkNullCanvas)->Unit(benchmark::kMillisecond);

// Picked by the argument like kDots, so DenseRange(0, 2) must match the three names.
const char* const kHostile[] = {"laughs.svg", "use-fanout.svg", "marker-self.svg"};

void BM_HostileSvg(benchmark::State& state) {
  const std::string text =
      ReadFile(std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/svg-hostile/" + kHostile[state.range(0)]);
  TVellomaCairoCanvas canvas(40, 40);
  for (auto _ : state) {
    TVellomaSvgCanvasRenderer renderer(&canvas);
    float w, h;
    renderer.LoadSvg(text, w, h);
    canvas.BeginDraw(0);
    renderer.DrawAt(0, 0, 40, 40);
    canvas.EndDraw();
  }
  state.SetLabel(kHostile[state.range(0)]);
}
BENCHMARK(BM_HostileSvg)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

} // namespace

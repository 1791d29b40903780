// Links: Velloma
// Fuzz target: layout. The input is an HTML text, optionally followed by a NUL and
// an author style sheet of the fuzzer's own. It is parsed, styled and laid out at a
// few widths (none, one pixel, a window, a huge one) beside a fixed sheet of hostile
// sizes (huge and negative margins, widths, paddings, line heights, text indents,
// floats, positioned and inline-block boxes, every white-space mode), then hit tested
// on a grid of points, wheeled over and painted (outlines and scrolled boxes
// included). Checks that nothing crashes, leaks or runs away, and that every
// box that layout produced has finite coordinates. Seeds are in fuzz/layout/; run
// with scripts/fuzz layout SECONDS.
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

#include "../tests/Velloma/VellomaTestDoubles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace lorimand;

namespace {

const char kSheet[] =
    "<style>.h { margin: 1e30px -1e30px; padding: 1e20px } .n { width: -50px; margin-left: -1e9px }"
    ".f { float: left; width: 1e7px } .g { float: right; width: 33%; clear: both } .t { text-indent: -1e9px }"
    ".a { position: absolute; left: -1e30px; top: 1e30px; width: 100% } .r { position: relative; left: 1e38px }"
    ".x { position: fixed; right: 0; bottom: -1e6px } .i { display: inline-block; width: 1e8px }"
    ".w { white-space: pre-wrap } .p { white-space: pre } .o { white-space: nowrap } .l { white-space: pre-line }"
    ".lh { line-height: 1e30px } .fs { font-size: 1e6px } .j { text-align: justify } .v { vertical-align: -1e9px }"
    ".m { min-width: 1e9px; max-width: 1px } .b { border: 1e9px solid red } .bs { box-sizing: border-box; width: 1px }"
    ".ol { outline: 1e9px dotted red; outline-offset: -1e30px } .oa { outline: auto; outline-offset: 1e30px }"
    ".sc { overflow: auto; height: 10px; padding-bottom: 1e30px } .ss { overflow: scroll; width: 1px }"
    "</style>";

void CheckFinite(const TVellomaRenderItem& item, int depth) {
  if (depth > 100000)
    return;
  for (const TVellomaPosition& p : item.Boxes())
    if (!std::isfinite(p.X) || !std::isfinite(p.Y) || !std::isfinite(p.Width) || !std::isfinite(p.Height))
      std::abort();
  for (const auto& c : item.Children)
    CheckFinite(*c, depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  std::string html = kSheet + input.substr(0, nul);
  if (nul != std::string::npos)
    html += "<style>" + input.substr(nul + 1) + "</style>";
  TTestContainer container;
  auto doc = TVellomaDocument::CreateFromString(html, &container, "", "");
  for (float width : {0.0f, 1.0f, 640.0f, 1e7f}) {
    doc->Render(width);
    TVellomaRenderItem* root = doc->RootRender();
    if (!root)
      continue;
    CheckFinite(*root, 0);
    for (float y = -10; y < 2000; y += 97)
      for (float x = -10; x < 1000; x += 89) {
        (void)VellomaElementAtPoint(*root, x, y);
        (void)doc->OnMouseWheel(x, y, (int32_t(x + y) % 3 - 1) * 1200000);
      }
    TVellomaPosition clip;
    clip.Init(0, 0, 800, 600);
    doc->Draw(nullptr, 0, 0, &clip);
  }
  return 0;
}

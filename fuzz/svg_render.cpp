// Links: Velloma VellomaRaster
// Fuzz target: the SVG renderer on arbitrary bytes, from the XML reader through the
// element walk to the raster test canvas (cairo). Checks that nothing crashes or
// hangs, that every save and layer the renderer opens is closed again, and that the
// canvas never sees an invalid call. Seeds are in fuzz/svg_render/; run with
// scripts/fuzz svg_render SECONDS.
#include "VellomaCairoCanvas.h"
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace lorimand;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024)
    return 0;
  TVellomaCairoCanvas canvas(48, 48);
  TVellomaSvgCanvasRenderer renderer(&canvas);
  float w = 0, h = 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!renderer.LoadSvg(text, w, h))
    return 0;
  if (!(w > 0) || !(h > 0))
    std::abort();
  canvas.BeginDraw(0);
  renderer.DrawAt(0, 0, 48, 48);
  if (canvas.OpenEntries() != 0 || !canvas.StatusOk())
    std::abort();
  canvas.EndDraw();
  return 0;
}

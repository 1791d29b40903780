/*
 * Supplies what a back end inherits: cached text widths, stroke state, and fallbacks for the
 * optional drawing operations. Many fallbacks do nothing or answer 0, while others are built from
 * further virtual calls, so overriding one primitive such as DrawImage or ClipToPath also brings
 * the operations composed from it to life. Stroke settings are merely stored here, for a back end
 * to read when it strokes a path. WebP images pass from file bytes through the decoder into
 * ImageFromBgra.
 */
#include "Velloma/Paint/Velloma.Canvas.h"

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.Canvas.Decoders.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

float TVellomaCanvas::TextWidthCached(std::string_view text, TVellomaFontHandle font) {
  // Font 0 is no font: it measures nothing and is not cached.
  if (font == 0)
    return 0;
  // The lookup creates the font's inner map on first use. The reference survives a rehash of the
  // outer map, but not an erase of this font, so TextWidth must not delete the font it measures.
  auto& widths = TextWidthCache[font];
  const auto it = widths.find(std::string(text));
  if (it != widths.end())
    return it->second;
  const float w = TextWidth(text, font);
  widths.emplace(std::string(text), w);
  return w;
}

void TVellomaCanvas::DeleteFontCached(TVellomaFontHandle font) {
  // Widths go together with the font: if a back end later hands out the same handle value again,
  // stale widths would otherwise answer for the new font.
  TextWidthCache.erase(font);
  DeleteFont(font);
}

TVellomaFontHandle TVellomaCanvas::CreateFont(const TVellomaFontDescription&, TVellomaFontMetrics&) { return 0; }

void TVellomaCanvas::DrawTextLine(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics& metrics,
                                  const TVellomaWebColor& colour, float x, float baseline) {
  // The box top is the baseline less the ascent: baseline 100 with ascent 12 gives 88.
  DrawText(text, font, colour, x, static_cast<float>(double(baseline) - metrics.Ascent), 1000000.0f, metrics.Height);
}

void TVellomaCanvas::DrawTextOutlined(std::string_view, TVellomaFontHandle, const TVellomaFontMetrics&,
                                      const TVellomaWebColor&, float, float, float) {}

float TVellomaCanvas::PtToPx(float points) { return static_cast<float>(double(points) * 96.0 / 72.0); }

void TVellomaCanvas::BeginDraw(TVellomaCanvasDC) {}
void TVellomaCanvas::EndDraw() {}
void TVellomaCanvas::PushOpacity(float) {}
void TVellomaCanvas::PopOpacity() {}
void TVellomaCanvas::PushMask(TVellomaImageHandle, float, float, float, float) {}
void TVellomaCanvas::PopMask() {}
bool TVellomaCanvas::BeginBlendMode(uint8_t) { return false; }
void TVellomaCanvas::EndBlendMode() {}

void TVellomaCanvas::SetLineCapJoin(uint8_t cap, uint8_t join) {
  LineCap = cap;
  LineJoin = join;
}

void TVellomaCanvas::SetDashPattern(std::span<const float> dashes, float offset) {
  // The dashes are copied, so the caller's array need not outlive the call.
  DashPattern.assign(dashes.begin(), dashes.end());
  DashOffset = offset;
}

void TVellomaCanvas::ClearDashPattern() {
  DashPattern.clear();
  DashOffset = 0;
}

void TVellomaCanvas::Transform(float, float, float, float, float, float) {}
// Matches the default Transform, which ignores its matrix. A back end that applies transforms has
// to override this too, or TextFitsDevice would judge text by the display scale alone.
float TVellomaCanvas::TransformScale() { return Scale; }

bool TVellomaCanvas::TextFitsDevice(float fontSize) {
  const double device = double(fontSize) * TransformScale();
  return device <= kVellomaMaxTextDeviceSize;  // false for NaN too
}

double TVellomaCanvas::MatrixStretch(double m11, double m12, double m21, double m22) {
  // The largest singular value: the square root of the larger eigenvalue of M^T M.
  const double sum = m11 * m11 + m12 * m12 + m21 * m21 + m22 * m22;
  const double det = m11 * m22 - m12 * m21;
  // The difference is zero for a rotation or uniform scale, where rounding could push it below
  // zero and make the root NaN; hence the max. For a scale of 2 by 3, sum is 13, det 6 and root 5,
  // so the result is sqrt(18 / 2) = 3.
  const double root = std::sqrt(std::max(0.0, sum * sum - 4 * det * det));
  return std::sqrt((sum + root) / 2);
}
void TVellomaCanvas::SetSize(int32_t, int32_t) {}
void TVellomaCanvas::DrawBorders(const TVellomaBorders&, const TVellomaPosition&, bool) {}
void TVellomaCanvas::StrokeEllipse(float, float, float, float, const TVellomaWebColor&, float) {}
void TVellomaCanvas::StrokeRect(float, float, float, float, const TVellomaWebColor&, float) {}

void TVellomaCanvas::StrokePolyline(std::span<const float> points, const TVellomaWebColor& colour, float width) {
  FillPolygon(points, colour, width);
}

void TVellomaCanvas::BeginPath() {}
void TVellomaCanvas::MoveTo(float, float) {}
void TVellomaCanvas::LineTo(float, float) {}
void TVellomaCanvas::BezierTo(float, float, float, float, float, float) {}
void TVellomaCanvas::ClosePath() {}
void TVellomaCanvas::FillPath(const TVellomaWebColor&, uint8_t) {}
void TVellomaCanvas::StrokePath(const TVellomaWebColor&, float) {}
void TVellomaCanvas::FillStrokePath(const TVellomaWebColor&, const TVellomaWebColor&, float, uint8_t) {}
void TVellomaCanvas::DiscardPath() { BeginPath(); }
void TVellomaCanvas::ClipToPath(uint8_t) {}

namespace {

// The clip-and-fill default of the gradient path fills: the layer's own transform
// maps the unit box onto its geometry; without one a huge box is filled.
template <typename TLayer, typename TFill>
void ClipAndFill(TVellomaCanvas& canvas, const TLayer& gradient, uint8_t fillRule, TFill fill) {
  canvas.SaveState();
  // The clip comes before the gradient's transform, so the path keeps its own coordinates and only
  // the filled box is mapped. RestoreState then removes both.
  canvas.ClipToPath(fillRule);
  TVellomaBorderRadii radii;
  radii.Clear();
  TVellomaPosition box;
  if (gradient.HasTransform) {
    const float* m = gradient.Transform;
    canvas.Transform(m[0], m[1], m[2], m[3], m[4], m[5]);
    // Larger than the unit box on every side, so the gradient also covers parts of the path beyond
    // its geometry.
    box.Init(-1, -1, 3, 3);
  } else {
    box.Init(-1000000, -1000000, 2000000, 2000000);
  }
  fill(box, radii);
  canvas.RestoreState();
}

} // namespace

void TVellomaCanvas::FillPathLinearGradient(const TVellomaLinearGradientLayer& gradient, uint8_t fillRule) {
  ClipAndFill(*this, gradient, fillRule, [&](const TVellomaPosition& box, const TVellomaBorderRadii& radii) {
    FillBoxLinearGradient(box, radii, gradient);
  });
}

void TVellomaCanvas::FillPathRadialGradient(const TVellomaRadialGradientLayer& gradient, uint8_t fillRule) {
  ClipAndFill(*this, gradient, fillRule, [&](const TVellomaPosition& box, const TVellomaBorderRadii& radii) {
    FillBoxRadialGradient(box, radii, gradient);
  });
}

// The path is consumed even though nothing is drawn; left in place, its figures could leak into
// the next paint.
void TVellomaCanvas::StrokePathLinearGradient(const TVellomaLinearGradientLayer&, float) { DiscardPath(); }
void TVellomaCanvas::StrokePathRadialGradient(const TVellomaRadialGradientLayer&, float) { DiscardPath(); }

TVellomaImageHandle TVellomaCanvas::ImageFromFile(const std::string&) { return 0; }
TVellomaImageHandle TVellomaCanvas::ImageFromBgra(int32_t, int32_t, const uint8_t*, int32_t) { return 0; }
TVellomaImageHandle TVellomaCanvas::ImageFromStream(std::span<const uint8_t>) { return 0; }
TVellomaImageHandle TVellomaCanvas::LoadWebPImage(const std::string& fileName) {
  // Asked first, so that no file is read when nothing could decode it.
  if (!WebPAvailable())
    return 0;
  return ImageFromWebP(ReadImageFile(fileName));
}

TVellomaImageHandle TVellomaCanvas::ImageFromWebP(std::span<const uint8_t> bytes) {
  int32_t width = 0, height = 0;
  uint8_t* pixels = nullptr;
  if (bytes.empty() || !WebPDecodeToBGRA(bytes.data(), bytes.size(), width, height, pixels))
    return 0;
  // The pixels are freed right after this call, so an ImageFromBgra override must not keep the
  // pointer. A failed decode returned earlier with no buffer to free.
  const TVellomaImageHandle image = ImageFromBgra(width, height, pixels, 4 * width);
  WebPFreeBuffer(pixels);
  return image;
}
TVellomaImageHandle TVellomaCanvas::ImageFromSvgText(std::string_view) { return 0; }
void TVellomaCanvas::FreeImage(TVellomaImageHandle) {}

void TVellomaCanvas::GetImageSize(TVellomaImageHandle, float& width, float& height) {
  width = 0;
  height = 0;
}

void TVellomaCanvas::DrawImage(TVellomaImageHandle, float, float, float, float) {}

void TVellomaCanvas::DrawImageTiled(TVellomaImageHandle image, float x, float y, float tileWidth, float tileHeight,
                                    float areaX, float areaY, float areaWidth, float areaHeight) {
  // Written as negated comparisons so that NaN tile sizes are refused as well.
  if (image == 0 || !(tileWidth > 0) || !(tileHeight > 0))
    return;
  // Tile indices count from the tile at (x, y) and are negative to its left or above. With x 0,
  // tile width 20 and an area from 25 to 75, c0 is 1 and c1 is 4: columns 1 to 3 start at 20, 40
  // and 60.
  const double c0 = std::floor((double(areaX) - x) / tileWidth);
  const double c1 = std::ceil((double(areaX) + areaWidth - x) / tileWidth);
  const double r0 = std::floor((double(areaY) - y) / tileHeight);
  const double r1 = std::ceil((double(areaY) + areaHeight - y) / tileHeight);
  // Bounded: a tiny tile over a huge area would otherwise loop for ever.
  constexpr double kMaxTiles = 100000;
  // Past the bound nothing is drawn at all, not a partial tiling.
  if (!std::isfinite(c0) || !std::isfinite(c1) || !std::isfinite(r0) || !std::isfinite(r1) ||
      (c1 - c0) * (r1 - r0) > kMaxTiles)
    return;
  for (double r = r0; r < r1; ++r)
    for (double c = c0; c < c1; ++c)
      DrawImage(image, static_cast<float>(x + c * tileWidth), static_cast<float>(y + r * tileHeight), tileWidth,
                tileHeight);
}

} // namespace lorimand

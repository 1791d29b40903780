/*
 * Picks a status's dot from the executable's resources and paints SVG documents onto a bitmap.
 * DrawSvg loads the document and works out one matrix that fits it into the target rectangle;
 * RenderDocument then calls back the path, state and paint methods of TBitmapSvgRenderer. Points
 * pass through the current matrix as they are added, so the collected contours are already in
 * bitmap pixels. They pile up until PaintPath or ClipToPath empties them, which is what separates
 * one shape from the next.
 */
#include "GUI/Common.SVGAssets.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Wic.h"
// The renderer's DrawText is not the Windows macro of that name.
#ifdef DrawText
#undef DrawText
#endif
#include "Velloma/Svg/Velloma.SimpleXml.h"
#include "Velloma/Svg/Velloma.SvgRenderer.h"
#include "Velloma/Svg/Velloma.SvgValues.h"

namespace lorimand {

const char* StatusDotResourceName(TCertStatus status) {
  switch (status) {
    case csOK: return "DOT_GREEN";
    case csExpiring: return "DOT_YELLOW";
    case csExpired:
    case csChainError:
    case csMismatch:
    case csUnreachable:
    case csTLSError: return "DOT_RED";
    case csChecking: return "DOT_BLUE";
    default: return "DOT_GREY";
  }
}

// The view points straight at the resource's bytes and copies nothing, so go by its size and
// expect no closing NUL.
std::string_view StatusDotSvg(TCertStatus status) {
  std::span<const uint8_t> bytes = ResourceBytes(StatusDotResourceName(status));
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

namespace {

// The SVG renderer drawing straight onto a bitmap: paths are flattened into
// polygons in bitmap pixels, filled and stroked with the bitmap's antialiased
// shapes. Enough for the program's own flat images (dots, marks).
class TBitmapSvgRenderer : public TVellomaSvgRendererBase {
 public:
  explicit TBitmapSvgRenderer(TBGRABitmap& bitmap) : FBitmap(bitmap) {}

  void Draw(const TVellomaSvgMatrix& viewport) {
    FMatrix = viewport;
    RenderDocument();
  }

  void MoveTo(float x, float y) override {
    FContours.emplace_back();
    AddPoint(x, y);
    // Kept as given, before the matrix, because CurveTo mixes this point with control points in
    // the same untransformed coordinates.
    FLastX = x;
    FLastY = y;
  }
  void LineTo(float x, float y) override {
    if (FContours.empty()) FContours.emplace_back();
    AddPoint(x, y);
    FLastX = x;
    FLastY = y;
  }
  void CurveTo(float x1, float y1, float x2, float y2, float x, float y) override {
    // The loop below adds no starting point, so a curve that opens a path must first put the last
    // position into a new contour.
    if (FContours.empty()) MoveTo(FLastX, FLastY);
    // The cubic becomes 24 straight pieces. At t = 0.5 the start, the two control points and the
    // end weigh 1/8, 3/8, 3/8 and 1/8; at t = 1 only the end counts, so the curve ends exactly on
    // it.
    constexpr int kSteps = 24;
    for (int i = 1; i <= kSteps; ++i) {
      const float t = static_cast<float>(i) / kSteps, u = 1 - t;
      const float px = u * u * u * FLastX + 3 * u * u * t * x1 + 3 * u * t * t * x2 + t * t * t * x;
      const float py = u * u * u * FLastY + 3 * u * u * t * y1 + 3 * u * t * t * y2 + t * t * t * y;
      AddPoint(px, py);
    }
    FLastX = x;
    FLastY = y;
  }
  void ClosePath() override {
    // Growing the flags first keeps them in step with the contours: if only the third of three is
    // closed, they read false, false, true.
    if (!FContours.empty()) FClosed.resize(FContours.size(), false), FClosed.back() = true;
  }
  void SaveState() override { FStack.push_back(FMatrix); }
  void RestoreState() override {
    if (FStack.empty()) return;
    FMatrix = FStack.back();
    FStack.pop_back();
  }
  void Transform(const TVellomaSvgMatrix& m) override {
    if (m.IsFinite()) FMatrix = MatrixMultiply(FMatrix, m);
  }
  void PaintPath(const TVellomaSvgState& state) override {
    const float opacity = state.Opacity * Opacity();
    if (state.HasFill && state.FillPaintId.empty()) {
      const TAlphaColor fill = Color(state.FillColor, state.FillOpacity * opacity);
      for (const auto& contour : FContours)
        if (contour.size() >= 3 && fill.Alpha > 0) FBitmap.FillPolygon(contour, fill);
    }
    if (state.HasStroke && state.StrokePaintId.empty()) {
      const TAlphaColor stroke = Color(state.StrokeColor, state.StrokeOpacity * opacity);
      // The points are in pixels but the stroke width is not. The root of the determinant gives
      // the matrix's mean scale: at a uniform scale of 2 it is 4, its root 2, and a width of 1.5
      // becomes 3 pixels.
      const float scale = std::sqrt(std::fabs(FMatrix.a * FMatrix.d - FMatrix.b * FMatrix.c));
      const float width = state.StrokeWidth * scale;
      for (size_t i = 0; i < FContours.size() && stroke.Alpha > 0 && width > 0; ++i) {
        const auto& c = FContours[i];
        for (size_t k = 1; k < c.size(); ++k) FBitmap.DrawLine(c[k - 1].X, c[k - 1].Y, c[k].X, c[k].Y, stroke, width);
        // Contours after the last closed one have no flag, hence the size test. With only two
        // points the closing line would retrace the first.
        if (i < FClosed.size() && FClosed[i] && c.size() > 2)
          FBitmap.DrawLine(c.back().X, c.back().Y, c.front().X, c.front().Y, stroke, width);
      }
    }
    FContours.clear();
    FClosed.clear();
  }
  void PushOpacity(float opacity) override { FOpacity.push_back(std::clamp(opacity, 0.0f, 1.0f)); }
  void PopOpacity() override {
    if (!FOpacity.empty()) FOpacity.pop_back();
  }
  void ClipToPath() override {
    // No clipping is done, but the path must still go, or the next PaintPath would paint it as a
    // shape.
    FContours.clear();
    FClosed.clear();
  }
  void PushMask(const std::string&, float, float, float, float) override {}
  void PopMask() override {}
  float TextWidth(const std::string& text, const TVellomaSvgState& state) override {
    return static_cast<float>(text.size()) * state.FontSize * 0.5f;
  }

 private:
  void AddPoint(float x, float y) {
    TPointF p;
    FMatrix.Apply(x, y, p.X, p.Y);
    // A hostile document cannot make the polygons grow without bound.
    if (FContours.back().size() < 100000) FContours.back().push_back(p);
  }
  float Opacity() const {
    float o = 1;
    for (float v : FOpacity) o *= v;
    return o;
  }
  static TAlphaColor Color(const TVellomaWebColor& c, float opacity) {
    // Clamped before the cast, which would otherwise wrap. An alpha of 255 at opacity 0.5 gives
    // 127.5, stored as 128.
    const float a = std::clamp(c.Alpha * opacity, 0.0f, 255.0f);
    return TAlphaColor{c.Red, c.Green, c.Blue, static_cast<uint8_t>(std::lround(a))};
  }

  TBGRABitmap& FBitmap;
  TVellomaSvgMatrix FMatrix;
  std::vector<TVellomaSvgMatrix> FStack;
  std::vector<float> FOpacity;
  std::vector<std::vector<TPointF>> FContours;
  std::vector<bool> FClosed;
  float FLastX = 0, FLastY = 0;
};

}  // namespace

bool DrawSvg(std::string_view svg, TBGRABitmap& bitmap, float x, float y, float width, float height) {
  if (svg.empty() || bitmap.Empty() || !(width > 0) || !(height > 0)) return false;
  TBitmapSvgRenderer renderer(bitmap);
  float w = 0, h = 0;
  if (!renderer.LoadSvg(svg, w, h) || !renderer.Root || renderer.Root->NodeName != "svg") return false;
  float vbX = renderer.ViewBoxX, vbY = renderer.ViewBoxY, vbW = renderer.ViewBoxWidth, vbH = renderer.ViewBoxHeight;
  // Without a usable view box the document's own size counts, and failing that the rectangle's,
  // which gives a scale of 1.
  if (!(vbW > 0.01f) || !(vbH > 0.01f)) {
    vbX = vbY = 0;
    vbW = w > 0 ? w : width;
    vbH = h > 0 ? h : height;
  }
  // Fitted and centred, whatever preserveAspectRatio the document carries.
  const float scale = std::min(width / vbW, height / vbH);
  // A 25 x 25 view box in a 100 x 50 rectangle gets scale 2 and is 50 wide, so 25 pixels stay free
  // on either side. Subtracting the scaled view box origin brings its corner to that place.
  TVellomaSvgMatrix m = MatrixTranslate(x + (width - vbW * scale) / 2 - vbX * scale,
                                        y + (height - vbH * scale) / 2 - vbY * scale);
  // The right-hand matrix acts on a point first, so the translation stays in pixels and is not
  // scaled.
  m = MatrixMultiply(m, MatrixScale(scale, scale));
  if (!m.IsFinite()) return false;
  renderer.Draw(m);
  return true;
}

}  // namespace lorimand

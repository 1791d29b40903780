/*
 * Draws an SVG document onto a TVellomaCanvas. DrawAt sets position, view box and clip and then
 * runs RenderDocument. Path calls go to the canvas and into PathEntries at the same time, with a
 * bounding box kept beside them. PaintPath ends a path: it paints fill and stroke, rebuilds the
 * canvas path from the record when a second paint needs it, scales gradients and pattern tiles by
 * the box, and clears the record. Pattern content runs through the element renderer again, so that
 * record is put aside meanwhile. Images stay cached by their source text until ReleaseImages,
 * while one font is kept until another is selected.
 */
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Css/Velloma.FontDescription.h"
#include "Velloma/Base/Velloma.DataUrl.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Base/Velloma.Url.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace lorimand {

namespace {

bool Finite(float v) { return std::isfinite(v); }

} // namespace

// The canvas is held as a plain pointer and is not deleted here. The destructor still calls it to
// free images and the font, so a canvas that is not null must outlive this object.
TVellomaSvgCanvasRenderer::TVellomaSvgCanvasRenderer(TVellomaCanvas* canvas) : Canvas(canvas) {}

TVellomaSvgCanvasRenderer::~TVellomaSvgCanvasRenderer() {
  ReleaseImages();
  if (Canvas && CurrentFont)
    Canvas->DeleteFontCached(CurrentFont);
}

// --- images --------------------------------------------------------------------------

std::string TVellomaSvgCanvasRenderer::ResolveFileReference(const std::string& folder, const std::string& source) {
  if (folder.empty() || source.empty())
    return {};
  // Decoding comes before the checks so that they see the real characters: "%2e%2e/a.png" becomes
  // "../a.png" and is refused below. Backslashes are turned into slashes for the same reason, so
  // "a\..\b" is split into segments like "a/../b".
  std::string rel = PercentDecode(source);
  for (char& c : rel)
    if (c == '\\')
      c = '/';
  // A document names files only below the allowed folder: no absolute or UNC path,
  // no drive letter or other scheme, no parent segment, no NUL.
  if (rel.empty() || rel[0] == '/' || rel.find(':') != std::string::npos || rel.find('\0') != std::string::npos)
    return {};
  size_t start = 0;
  // Compares whole segments, so "a/../b" is refused while "a..b" passes. The <= also admits the
  // empty segment after a trailing slash; compare accepts a start equal to the size and would
  // throw beyond it.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos)
      end = rel.size();
    if (rel.compare(start, end - start, "..") == 0)
      return {};
    start = end + 1;
  }
  std::string path = folder;
  if (path.back() != '/' && path.back() != '\\')
    path += '/';
  return path + rel;
}

// Answers a handle that ImageCache owns, or 0. Callers must not free it, and it is valid until
// ReleaseImages. A result other than 0 also proves that Canvas is set, which DrawImage and
// PushMask rely on.
TVellomaImageHandle TVellomaSvgCanvasRenderer::LoadImage(const std::string& source) {
  if (!Canvas || source.empty())
    return 0;
  const auto it = ImageCache.find(source);
  if (it != ImageCache.end())
    return it->second;
  TVellomaImageHandle image = 0;
  if (source.size() >= 5 && SameTextAscii(std::string_view(source).substr(0, 5), "data:")) {
    std::vector<uint8_t> bytes;
    if (!DecodeDataUrlBytes(source, bytes))
      return 0;
    image = Canvas->ImageFromStream(bytes);
  } else {
    const std::string path = ResolveFileReference(AllowedFolder, source);
    if (path.empty())
      return 0;
    image = Canvas->ImageFromFile(path);
  }
  // Failures are not cached, so a source that could not be loaded is tried again at its next use.
  if (image)
    ImageCache.emplace(source, image);
  return image;
}

void TVellomaSvgCanvasRenderer::ReleaseImages() {
  if (Canvas)
    for (const auto& [key, image] : ImageCache)
      Canvas->FreeImage(image);
  ImageCache.clear();
}

// The resets after the base call leave ImageCache and CurrentFont alone, so a following document
// can use them again.
void TVellomaSvgCanvasRenderer::Clear() {
  TVellomaSvgRendererBase::Clear();
  ResetPath();
  MaskPushed.clear();
  ActivePatterns.clear();
  PatternDepth = 0;
}

void TVellomaSvgCanvasRenderer::DrawImage(const std::string& source, float x, float y, float width, float height) {
  const TVellomaImageHandle image = LoadImage(source);
  if (image)
    Canvas->DrawImage(image, x, y, width, height);
}

void TVellomaSvgCanvasRenderer::PushMask(const std::string& source, float x, float y, float width, float height) {
  const TVellomaImageHandle image = LoadImage(source);
  // Records failed loads too, so that each PopMask finds the entry of its own PushMask. If an
  // outer mask loads and an inner one fails, the list is {true, false}: the first pop leaves the
  // canvas alone and the second removes the outer mask.
  MaskPushed.push_back(image != 0);
  if (image)
    Canvas->PushMask(image, x, y, width, height);
}

void TVellomaSvgCanvasRenderer::PopMask() {
  if (MaskPushed.empty())
    return;
  const bool pushed = MaskPushed.back();
  MaskPushed.pop_back();
  if (pushed)
    Canvas->PopMask();
}

// --- path record ---------------------------------------------------------------------

void TVellomaSvgCanvasRenderer::Extend(float x, float y) {
  // The first point sets all four edges; merging it with the zeros left by ResetPath would pull
  // the origin into the box. CurveTo passes control points as well, so the box can be larger than
  // the curve: with y values 0, 10, 10, 0 the curve peaks at 7.5 but the box reaches 10.
  if (!HasBounds) {
    BoundsMinX = BoundsMaxX = x;
    BoundsMinY = BoundsMaxY = y;
    HasBounds = true;
    return;
  }
  BoundsMinX = std::min(BoundsMinX, x);
  BoundsMinY = std::min(BoundsMinY, y);
  BoundsMaxX = std::max(BoundsMaxX, x);
  BoundsMaxY = std::max(BoundsMaxY, y);
}

// Clears the record, not the canvas's own path. With PathOpen false, lines, curves and closes are
// dropped until the next accepted MoveTo.
void TVellomaSvgCanvasRenderer::ResetPath() {
  PathEntries.clear();
  HasBounds = false;
  BoundsMinX = BoundsMinY = BoundsMaxX = BoundsMaxY = 0;
  PathOpen = false;
}

void TVellomaSvgCanvasRenderer::MoveTo(float x, float y) {
  // Points that are not finite are dropped; a path beyond the entry limit is cut.
  if (!Finite(x) || !Finite(y) || PathEntries.size() >= kSvgMaxPathEntries)
    return;
  // Canvas and PathEntries must receive the same operations in the same order, or ReplayPath would
  // stroke a different outline from the one filled. That is why the checks come before both calls,
  // here and in the methods below.
  Canvas->MoveTo(x, y);
  Extend(x, y);
  PathEntries.push_back({poMoveTo, x, y});
  PathOpen = true;
}

void TVellomaSvgCanvasRenderer::LineTo(float x, float y) {
  if (!PathOpen || !Finite(x) || !Finite(y) || PathEntries.size() >= kSvgMaxPathEntries)
    return;
  Canvas->LineTo(x, y);
  Extend(x, y);
  PathEntries.push_back({poLineTo, x, y});
}

void TVellomaSvgCanvasRenderer::CurveTo(float x1, float y1, float x2, float y2, float x, float y) {
  if (!PathOpen || !Finite(x1) || !Finite(y1) || !Finite(x2) || !Finite(y2) || !Finite(x) || !Finite(y) ||
      PathEntries.size() >= kSvgMaxPathEntries)
    return;
  Canvas->BezierTo(x1, y1, x2, y2, x, y);
  Extend(x1, y1);
  Extend(x2, y2);
  Extend(x, y);
  PathEntries.push_back({poCurveTo, x1, y1, x2, y2, x, y});
}

void TVellomaSvgCanvasRenderer::ClosePath() {
  if (!PathOpen || PathEntries.size() >= kSvgMaxPathEntries)
    return;
  // PathOpen stays true, so a LineTo straight after a close is still accepted. The bounds need no
  // update, because closing returns to a point already counted.
  Canvas->ClosePath();
  PathEntries.push_back({poClosePath});
}

// Rebuilds the canvas path from the record for a second paint of the same outline. It calls the
// canvas directly, since this class's own MoveTo and LineTo would append to PathEntries while the
// loop walks over it.
void TVellomaSvgCanvasRenderer::ReplayPath() {
  Canvas->BeginPath();
  for (const TPathEntry& e : PathEntries) {
    switch (e.Op) {
    case poMoveTo:
      Canvas->MoveTo(e.X1, e.Y1);
      break;
    case poLineTo:
      Canvas->LineTo(e.X1, e.Y1);
      break;
    case poCurveTo:
      Canvas->BezierTo(e.X1, e.Y1, e.X2, e.Y2, e.X3, e.Y3);
      break;
    case poClosePath:
      Canvas->ClosePath();
      break;
    }
  }
}

// Gives PaintPath an upper estimate for its dash limit. A move adds no length and a close adds the
// way back to the subpath's start: (0,0), (10,0), (10,10) and close give 10 + 10 + 14.14 = 34.14.
double TVellomaSvgCanvasRenderer::EstimatedPathLength() const {
  // The control polygon is never shorter than the curve it controls.
  double len = 0, cx = 0, cy = 0, sx = 0, sy = 0;
  auto add = [&](double x, double y) {
    len += std::hypot(x - cx, y - cy);
    cx = x;
    cy = y;
  };
  for (const TPathEntry& e : PathEntries) {
    switch (e.Op) {
    case poMoveTo:
      cx = sx = e.X1;
      cy = sy = e.Y1;
      break;
    case poLineTo:
      add(e.X1, e.Y1);
      break;
    case poCurveTo:
      add(e.X1, e.Y1);
      add(e.X2, e.Y2);
      add(e.X3, e.Y3);
      break;
    case poClosePath:
      add(sx, sy);
      break;
    }
  }
  return len;
}

// --- state ---------------------------------------------------------------------------

void TVellomaSvgCanvasRenderer::SaveState() { Canvas->SaveState(); }
void TVellomaSvgCanvasRenderer::RestoreState() { Canvas->RestoreState(); }

void TVellomaSvgCanvasRenderer::Transform(const TVellomaSvgMatrix& m) {
  // A matrix with an infinite or NaN entry is skipped, and what follows is drawn under the
  // transform already in force.
  if (!m.IsFinite())
    return;
  Canvas->Transform(m.a, m.b, m.c, m.d, m.e, m.f);
}

// The order of the arguments matters: std::max answers its first one when the comparison with NaN
// fails, so a NaN opacity becomes 0 just as a negative one does. There is no upper clamp here.
void TVellomaSvgCanvasRenderer::PushOpacity(float opacity) { Canvas->PushOpacity(std::max(0.0f, opacity)); }
void TVellomaSvgCanvasRenderer::PopOpacity() { Canvas->PopOpacity(); }

void TVellomaSvgCanvasRenderer::ClipToPath() {
  Canvas->ClipToPath(frNonZero);
  // The outline has served as a clip and is not to be painted, so its entries and bounds must not
  // leak into the next shape.
  ResetPath();
}

void TVellomaSvgCanvasRenderer::DrawAt(float x, float y, float width, float height) {
  if (!Root || !Canvas)
    return;
  Canvas->SaveState();
  Canvas->Transform(1, 0, 0, 1, x, y);
  if (ViewBoxWidth > 0.01f && ViewBoxHeight > 0.01f) {
    const TVellomaSvgMatrix m =
        ViewBoxTransform(ViewBoxX, ViewBoxY, ViewBoxWidth, ViewBoxHeight, width, height, RootAspect);
    if (m.IsFinite())
      Canvas->Transform(m.a, m.b, m.c, m.d, m.e, m.f);
    // The clip is set after the view-box transform, so the box is given in view-box units, not in
    // those of x, y, width and height. Without a usable view box there is neither scaling nor a
    // clip.
    if (!OverflowVisible) {
      TVellomaPosition box;
      box.Init(ViewBoxX, ViewBoxY, ViewBoxWidth, ViewBoxHeight);
      TVellomaBorderRadii radii;
      radii.Clear();
      Canvas->ClipRect(box, radii);
    }
  }
  RenderDocument();
  // Layers a hostile document left open are closed by the enclosing restore.
  MaskPushed.clear();
  ResetPath();
  Canvas->RestoreState();
}

// --- painting ------------------------------------------------------------------------

TVellomaWebColor TVellomaSvgCanvasRenderer::PrepareColor(TVellomaWebColor colour, float opacity,
                                                         const TVellomaSvgState& state) const {
  // The colour matrix works on the colour before opacity is multiplied in. An alpha of 200 with an
  // opacity of 0.5 then ends as 100.
  if (state.HasColorMatrix)
    colour = ApplyColorMatrix(colour, state.ColorMatrix);
  colour.Alpha = ClampByte(colour.Alpha * double(std::clamp(opacity, 0.0f, 1.0f)));
  colour.IsCurrentColor = 0;
  return colour;
}

namespace {

// Stops over [k0, k1) periods for reflect and repeat, mapped back onto 0..1.
std::vector<TVellomaColorPoint> SpreadStops(const std::vector<TVellomaColorPoint>& stops, int32_t k0, int32_t k1,
                                            uint8_t spread) {
  std::vector<TVellomaColorPoint> out;
  const double span = double(k1) - k0;
  for (int32_t k = k0; k < k1; ++k) {
    // Under reflect the odd periods run backwards. The test is != 0 and not == 1 because k can be
    // negative, and -1 % 2 is -1 in C++.
    const bool mirrored = spread == ssReflect && (k % 2 != 0);
    const size_t n = stops.size();
    for (size_t i = 0; i < n; ++i) {
      const TVellomaColorPoint& s = mirrored ? stops[n - 1 - i] : stops[i];
      const double o = mirrored ? 1.0 - s.Offset : s.Offset;
      // With k0 = -1 and k1 = 2 the span is 3, so a stop at 0.5 in period 0 lands at (0 + 1 + 0.5)
      // / 3 = 0.5. The end of one period and the start of the next share an offset, which gives
      // repeat its hard edge.
      out.push_back(TVellomaColorPoint::Init(static_cast<float>((k - k0 + o) / span), s.Color));
    }
  }
  return out;
}

} // namespace

bool TVellomaSvgCanvasRenderer::PaintGradient(const TVellomaSvgState& state, bool stroke) {
  TVellomaSvgGradient* g = FindGradient(stroke ? state.StrokePaintId : state.FillPaintId);
  if (!g || g->Stops.size() < 2 || !HasBounds)
    return false;
  const double bx = BoundsMinX, by = BoundsMinY, bw = double(BoundsMaxX) - BoundsMinX,
               bh = double(BoundsMaxY) - BoundsMinY;
  if (bw < 0.001 || bh < 0.001)
    return false;
  // Gradient space to user space: the bounding box (objectBoundingBox units), then the
  // gradientTransform, applied as a real transform so skews and rotations keep the
  // gradient's shape.
  TVellomaSvgMatrix t;
  // Maps the unit square onto the bounding box. For bounds from (10,20) to (110,70) this is {100,
  // 0, 0, 50, 10, 20}, which takes (0,0) to (10,20) and (1,1) to (110,70).
  if (!g->UserSpaceOnUse)
    t = {static_cast<float>(bw), 0, 0, static_cast<float>(bh), static_cast<float>(bx), static_cast<float>(by)};
  if (g->HasTransform)
    t = MatrixMultiply(t, ParseTransform(g->TransformText));
  // The corners of the painted area have to be carried back into gradient space to count periods,
  // so a matrix without an inverse ends the attempt here.
  TVellomaSvgMatrix inv;
  if (!MatrixInvert(t, inv))
    return false;
  const float opacity = stroke ? state.StrokeOpacity : state.FillOpacity;
  std::vector<TVellomaColorPoint> stops;
  float last = 0;
  for (const TVellomaSvgGradientStop& s : g->Stops) {
    // SVG 2, 14.3: an offset below an earlier one is taken as that one.
    last = std::max(last, s.Offset);
    stops.push_back(TVellomaColorPoint::Init(last, PrepareColor(s.Color, opacity, state)));
  }
  // Where the painted area lies along the gradient (the bounds, widened by the stroke).
  const double pad = stroke ? std::max(0.0f, state.StrokeWidth) : 0.0;
  double tmin = 1e300, tmax = -1e300;
  const double cornersX[4] = {bx - pad, bx + bw + pad, bx - pad, bx + bw + pad};
  const double cornersY[4] = {by - pad, by - pad, by + bh + pad, by + bh + pad};
  for (int i = 0; i < 4; ++i) {
    float gx, gy;
    inv.Apply(static_cast<float>(cornersX[i]), static_cast<float>(cornersY[i]), gx, gy);
    double tt;
    if (!g->Radial) {
      const double vx = double(g->X2) - g->X1, vy = double(g->Y2) - g->Y1, len2 = vx * vx + vy * vy;
      // Projects the corner onto the gradient line: 0 at the start point, 1 at the end point. With
      // X1 = 0, X2 = 0.25 and corners from 0 to 1, the values run from 0 to 4, so four periods are
      // needed. A line of zero length counts as 0.
      tt = len2 > 0 ? ((gx - g->X1) * vx + (gy - g->Y1) * vy) / len2 : 0;
    } else {
      tt = g->R > 0 ? std::hypot(gx - double(g->CX), gy - double(g->CY)) / g->R : 0;
    }
    tmin = std::min(tmin, tt);
    tmax = std::max(tmax, tt);
  }
  int32_t k0 = 0, k1 = 1;
  if (g->Spread != ssPad && std::isfinite(tmin) && std::isfinite(tmax)) {
    // For a radial gradient the corners give the largest distance but can miss the smallest, as
    // the centre may lie inside the area. Its periods therefore start at 0.
    k0 = g->Radial ? 0 : static_cast<int32_t>(std::max(-1e6, std::floor(tmin)));
    k1 = static_cast<int32_t>(std::min(1e6, std::ceil(tmax)));
    // The range is widened to hold period 0 in any case, so k0 <= 0 and k1 >= 1. The cut below
    // uses -k0 as a count and depends on this.
    k0 = std::min(k0, 0);
    k1 = std::max(k1, 1);
    // Bounded: beyond this many periods the outer ones are padded.
    if (k1 - k0 > kSvgMaxSpreadPeriods) {
      const int32_t extra = k1 - k0 - kSvgMaxSpreadPeriods;
      // Takes up to half of the surplus from the low end and the rest from the high end. With k0 =
      // -10 and 30 periods too many, cutLow is min(10, 15) = 10 and the other 20 come off k1. For
      // a radial gradient k0 is 0, so k1 bears it all.
      const int32_t cutLow = std::min(-k0, extra / 2);
      k0 += cutLow;
      k1 -= extra - cutLow;
    }
    stops = SpreadStops(stops, k0, k1, g->Spread);
  }
  const float m[6] = {t.a, t.b, t.c, t.d, t.e, t.f};
  const uint8_t rule = state.EvenOdd ? frEvenOdd : frNonZero;
  if (!g->Radial) {
    TVellomaLinearGradientLayer layer;
    layer.ColorPoints = std::move(stops);
    const double vx = double(g->X2) - g->X1, vy = double(g->Y2) - g->Y1;
    // The stops were squeezed from k1 - k0 periods into 0..1, so the line is stretched by the same
    // periods to keep each stop in place. With pad, k0 = 0 and k1 = 1 leave the end points as they
    // were. The radius below is scaled by k1 likewise.
    layer.Start = TVellomaPointF::Make(static_cast<float>(g->X1 + k0 * vx), static_cast<float>(g->Y1 + k0 * vy));
    layer.End = TVellomaPointF::Make(static_cast<float>(g->X1 + k1 * vx), static_cast<float>(g->Y1 + k1 * vy));
    layer.HasTransform = 1;
    std::copy(m, m + 6, layer.Transform);
    if (stroke)
      Canvas->StrokePathLinearGradient(layer, state.StrokeWidth);
    else
      Canvas->FillPathLinearGradient(layer, rule);
  } else {
    TVellomaRadialGradientLayer layer;
    layer.ColorPoints = std::move(stops);
    layer.Center = TVellomaPointF::Make(g->CX, g->CY);
    layer.RadiusX = layer.RadiusY = static_cast<float>(double(g->R) * k1);
    layer.HasTransform = 1;
    std::copy(m, m + 6, layer.Transform);
    if (stroke)
      Canvas->StrokePathRadialGradient(layer, state.StrokeWidth);
    else
      Canvas->FillPathRadialGradient(layer, rule);
  }
  return true;
}

void TVellomaSvgCanvasRenderer::RenderPatternContent(const TDOMElement& content) {
  for (const TDOMNode* n = content.FirstChild.get(); n; n = n->NextSibling.get()) {
    if (n->NodeType != TDOMNode::ElementNode)
      continue;
    const TDOMElement& child = static_cast<const TDOMElement&>(*n);
    TVellomaSvgState s;
    // Styles start from RootState, so the content does not inherit from the shape being filled.
    ComputeStyle(s, child, RootState);
    RenderElement(child, s);
  }
}

// Clips to the current path and lays tiles over its bounds. Every false return comes before
// SaveState, so there is nothing to undo and the caller discards the pending path. After that
// point the answer is true, even if no tile is drawn.
bool TVellomaSvgCanvasRenderer::FillPathPattern(const TVellomaSvgState& state) {
  TVellomaSvgPatternInfo p;
  if (!ResolvePattern(state.FillPaintId, p) || !HasBounds)
    return false;
  // A pattern whose content is being drawn is not drawn again inside itself.
  const bool active = std::find(ActivePatterns.begin(), ActivePatterns.end(), p.Content) != ActivePatterns.end();
  const bool drawContent = p.Content && p.HasContent && PatternDepth < kSvgMaxPatternDepth && !active;
  TVellomaImageHandle image = 0;
  // When the content cannot be drawn, because it is missing, too deeply nested or already being
  // drawn, the pattern's image stands in if it loads.
  if (!drawContent) {
    if (!p.ImageHref.empty())
      image = LoadImage(p.ImageHref);
    if (!image)
      return false;
  }
  double bx = BoundsMinX, by = BoundsMinY, bw = double(BoundsMaxX) - BoundsMinX, bh = double(BoundsMaxY) - BoundsMinY;
  if (!(bw > 0) || !(bh > 0))
    return false;
  double tx = p.X, ty = p.Y, tw = p.Width, th = p.Height;
  if (!p.UserSpaceOnUse) {
    tx = bw * p.X + bx;
    ty = bh * p.Y + by;
    tw = bw * p.Width;
    th = bh * p.Height;
  }
  // Written as !(tw > 0) so that NaN is refused along with zero and negative sizes; the tile
  // counts below divide by both.
  if (!(tw > 0) || !(th > 0) || !std::isfinite(tw) || !std::isfinite(th))
    return false;
  // Kept before bx to bh are overwritten with the box in pattern space: content in bounding-box
  // units is scaled by the shape's own box.
  const double contentW = bw, contentH = bh;
  Canvas->SaveState();
  // Calls the canvas rather than this class's ClipToPath, which would clear the record and bounds
  // that the tiling and a later stroke still need.
  Canvas->ClipToPath(state.EvenOdd ? frEvenOdd : frNonZero);
  const bool pushed = state.FillOpacity < 1;
  if (pushed)
    Canvas->PushOpacity(std::max(0.0f, state.FillOpacity));
  if (p.HasTransform && p.PatternTransform.IsFinite()) {
    const TVellomaSvgMatrix& m = p.PatternTransform;
    Canvas->Transform(m.a, m.b, m.c, m.d, m.e, m.f);
    TVellomaSvgMatrix inv;
    // The canvas now draws in pattern space, so the area to cover must be expressed there too.
    // Under a scale of 2, bounds of 0 to 100 become 0 to 50, which takes five tiles of width 10
    // instead of ten.
    if (MatrixInvert(m, inv)) {
      double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
      const double xs[4] = {bx, bx + bw, bx, bx + bw}, ys[4] = {by, by, by + bh, by + bh};
      for (int i = 0; i < 4; ++i) {
        float ox, oy;
        inv.Apply(static_cast<float>(xs[i]), static_cast<float>(ys[i]), ox, oy);
        minX = std::min(minX, double(ox));
        minY = std::min(minY, double(oy));
        maxX = std::max(maxX, double(ox));
        maxY = std::max(maxY, double(oy));
      }
      bx = minX, by = minY, bw = maxX - minX, bh = maxY - minY;
    }
  }
  // Tile indices that cover the box, upper end excluded. For bx = 25, bw = 50, tx = 0 and tw = 20,
  // i0 = floor(1.25) = 1 and i1 = ceil(3.75) = 4, so tiles 1 to 3 cover 20 to 80.
  const double i0 = std::floor((bx - tx) / tw), i1 = std::ceil((bx + bw - tx) / tw);
  const double j0 = std::floor((by - ty) / th), j1 = std::ceil((by + bh - ty) / th);
  const bool tilesOk = std::isfinite(i0) && std::isfinite(i1) && std::isfinite(j0) && std::isfinite(j1) &&
                       (i1 - i0) * (j1 - j0) <= kSvgMaxTiles;
  if (tilesOk && drawContent) {
    ++PatternDepth;
    ActivePatterns.push_back(p.Content);
    std::vector<TPathEntry> savedPath;
    // Drawing the content leads back into PaintPath, which ends by clearing the record and bounds.
    // They are set aside here and put back after the loop, so that the caller can still replay the
    // outline for its stroke.
    savedPath.swap(PathEntries);
    const bool savedHas = HasBounds, savedOpen = PathOpen;
    const float sMinX = BoundsMinX, sMinY = BoundsMinY, sMaxX = BoundsMaxX, sMaxY = BoundsMaxY;
    ResetPath();
    for (double j = j0; j < j1; ++j)
      for (double i = i0; i < i1; ++i) {
        // The break leaves one row; each later row then stops at its first tile in the same way.
        if (RenderedElements >= kSvgMaxRenderedElements)
          break;
        Canvas->SaveState();
        Canvas->Transform(1, 0, 0, 1, static_cast<float>(i * tw + tx), static_cast<float>(j * th + ty));
        Canvas->BeginPath();
        // The tile outline goes straight to the canvas, so it stays out of PathEntries. It clips
        // content that reaches beyond the tile.
        Canvas->MoveTo(0, 0);
        Canvas->LineTo(static_cast<float>(tw), 0);
        Canvas->LineTo(static_cast<float>(tw), static_cast<float>(th));
        Canvas->LineTo(0, static_cast<float>(th));
        Canvas->ClosePath();
        Canvas->ClipToPath(frNonZero);
        if (p.HasViewBox) {
          const TVellomaSvgMatrix vm = ViewBoxTransform(p.ViewBoxX, p.ViewBoxY, p.ViewBoxWidth, p.ViewBoxHeight,
                                                        static_cast<float>(tw), static_cast<float>(th),
                                                        TVellomaSvgAspect::Parse(GetAttr(p.Content, "preserveAspectRatio")));
          Canvas->Transform(vm.a, vm.b, vm.c, vm.d, vm.e, vm.f);
        } else if (p.ContentObjectBoundingBox) {
          Canvas->Transform(static_cast<float>(contentW), 0, 0, static_cast<float>(contentH), 0, 0);
        }
        RenderPatternContent(*p.Content);
        ResetPath();
        Canvas->RestoreState();
      }
    PathEntries.swap(savedPath);
    HasBounds = savedHas;
    PathOpen = savedOpen;
    BoundsMinX = sMinX, BoundsMinY = sMinY, BoundsMaxX = sMaxX, BoundsMaxY = sMaxY;
    ActivePatterns.pop_back();
    --PatternDepth;
  } else if (tilesOk && image) {
    double ox = p.ImageX, oy = p.ImageY, iw = p.ImageWidth, ih = p.ImageHeight;
    bool absent = false;
    if (p.HasViewBox) {
      // Scales image coordinates from view-box units to the tile. With tw = 20 and a view box 100
      // wide, sx is 0.2, and an image x of 10 with ViewBoxX 0 lands at 2.
      const double sx = tw / p.ViewBoxWidth, sy = th / p.ViewBoxHeight;
      ox = sx * (p.ImageX - p.ViewBoxX);
      oy = sy * (p.ImageY - p.ViewBoxY);
      iw = sx * p.ImageWidth;
      ih = sy * p.ImageHeight;
    } else if (p.ContentObjectBoundingBox) {
      if (p.ImageWidth <= 1.01f && p.ImageHeight <= 1.01f) {
        ox = tw * p.ImageX;
        oy = th * p.ImageY;
        iw = tw * p.ImageWidth;
        ih = th * p.ImageHeight;
      } else {
        absent = true;
      }
    }
    if (absent || !(iw > 0) || !(ih > 0)) {
      ox = oy = 0;
      iw = tw;
      ih = th;
    }
    // An image that covers its tile to within 0.001 is handed over as one tiled draw for the whole
    // area; otherwise each tile costs a draw of its own.
    if (std::fabs(ox) < 0.001 && std::fabs(oy) < 0.001 && std::fabs(iw - tw) < 0.001 && std::fabs(ih - th) < 0.001) {
      Canvas->DrawImageTiled(image, static_cast<float>(tx), static_cast<float>(ty), static_cast<float>(tw),
                             static_cast<float>(th), static_cast<float>(bx), static_cast<float>(by),
                             static_cast<float>(bw), static_cast<float>(bh));
    } else {
      for (double j = j0; j < j1; ++j)
        for (double i = i0; i < i1; ++i)
          Canvas->DrawImage(image, static_cast<float>(i * tw + tx + ox), static_cast<float>(j * th + ty + oy),
                            static_cast<float>(iw), static_cast<float>(ih));
    }
  }
  if (pushed)
    Canvas->PopOpacity();
  Canvas->RestoreState();
  return true;
}

// Every way out ends with the canvas path painted or discarded and the record cleared, so the next
// shape starts empty.
void TVellomaSvgCanvasRenderer::PaintPath(const TVellomaSvgState& state) {
  if (PathEntries.empty()) {
    Canvas->DiscardPath();
    ResetPath();
    return;
  }
  bool dashed = false;
  if (state.HasStroke) {
    Canvas->SetLineCapJoin(state.LineCap, state.LineJoin);
    if (!state.DashArray.empty() && state.DashArray.size() <= kSvgMaxDashEntries) {
      // Bounded: a pattern that would cut the path into more dashes than the limit
      // (or one of zero total length) is drawn solid.
      double sum = 0;
      for (float d : state.DashArray)
        sum += d;
      // Estimates the number of dashes before setting the pattern: a length of 1000 with dashes
      // {4, 2} gives 1000 / 6 * 2, about 333, which is held against the limit.
      if (sum > 0 && std::isfinite(sum) &&
          EstimatedPathLength() / sum * double(state.DashArray.size()) <= kSvgMaxDashes) {
        Canvas->SetDashPattern(state.DashArray, state.DashOffset);
        dashed = true;
      }
    }
  }
  (void)dashed;
  bool refused = false, blending = false;
  if (state.BlendMode != 0) {
    blending = Canvas->BeginBlendMode(state.BlendMode);
    // If the canvas does not take the blend mode, the fill is left out and a stroke, if there is
    // one, is still drawn through the last stroke branch.
    refused = !blending;
  }
  const TVellomaWebColor stroke = PrepareColor(state.StrokeColor, state.StrokeOpacity, state);
  const bool strokeOn = state.HasStroke && state.StrokeWidth > 0;
  auto strokeByRef = [&]() {
    ReplayPath();
    if (!PaintGradient(state, true))
      Canvas->DiscardPath();
  };
  if (!state.FillPaintId.empty() && state.HasFill && !refused) {
    bool painted;
    if (IsPatternRef(state.FillPaintId))
      painted = FillPathPattern(state);
    else
      painted = PaintGradient(state, false);
    // A reference that cannot be painted leaves the fill empty; FillColor is not used in its
    // place.
    if (!painted)
      Canvas->DiscardPath();
    if (strokeOn) {
      if (!state.StrokePaintId.empty())
        strokeByRef();
      else {
        ReplayPath();
        Canvas->StrokePath(stroke, state.StrokeWidth);
      }
    }
  } else if (state.HasFill && !refused) {
    const TVellomaWebColor fill = PrepareColor(state.FillColor, state.FillOpacity, state);
    const uint8_t rule = state.EvenOdd ? frEvenOdd : frNonZero;
    if (strokeOn && state.StrokePaintId.empty()) {
      if (state.StrokeFirst) {
        Canvas->StrokePath(stroke, state.StrokeWidth);
        ReplayPath();
        Canvas->FillPath(fill, rule);
      } else {
        Canvas->FillStrokePath(fill, stroke, state.StrokeWidth, rule);
      }
    } else {
      Canvas->FillPath(fill, rule);
      if (strokeOn)
        strokeByRef();
    }
  } else if (strokeOn) {
    if (!state.StrokePaintId.empty()) {
      if (!PaintGradient(state, true))
        Canvas->DiscardPath();
    } else {
      Canvas->StrokePath(stroke, state.StrokeWidth);
    }
  } else {
    Canvas->DiscardPath();
  }
  if (blending)
    Canvas->EndBlendMode();
  // Cap, join and dashes are canvas state, so they are put back for the next shape, which may not
  // set them itself.
  Canvas->SetLineCapJoin(0, 0);
  Canvas->ClearDashPattern();
  ResetPath();
}

// --- text ----------------------------------------------------------------------------

bool TVellomaSvgCanvasRenderer::SelectFont(const TVellomaSvgState& state) {
  // The size is compared with the one the font was created with, so small steps do not add up:
  // after 12.000, a size of 12.008 reuses the font, but 12.016 makes a new one.
  if (CurrentFont && state.FontFamily == CachedFontFamily && std::fabs(state.FontSize - CachedFontSize) <= 0.01f &&
      state.FontWeight == CachedFontWeight && state.Italic == CachedFontItalic)
    return true;
  if (CurrentFont)
    Canvas->DeleteFontCached(CurrentFont);
  // Must be cleared before the early return, or the deleted handle would be used again and deleted
  // a second time. A failed CreateFont also leaves 0, so the next call tries again.
  CurrentFont = 0;
  if (!(state.FontSize > 0) || !Finite(state.FontSize))
    return false;
  TVellomaFontDescription d;
  d.Init();
  d.Family = state.FontFamily;
  d.Size = state.FontSize;
  d.Weight = state.FontWeight;
  if (state.Italic)
    d.Style = 1;
  CurrentFontMetrics.Clear();
  CurrentFont = Canvas->CreateFont(d, CurrentFontMetrics);
  CachedFontFamily = state.FontFamily;
  CachedFontSize = state.FontSize;
  CachedFontWeight = state.FontWeight;
  CachedFontItalic = state.Italic;
  return CurrentFont != 0;
}

float TVellomaSvgCanvasRenderer::TextWidth(const std::string& text, const TVellomaSvgState& state) {
  if (!SelectFont(state))
    return 0;
  double w = Canvas->TextWidthCached(text, CurrentFont);
  if (state.LetterSpacing != 0) {
    size_t pos = 0, n = 0;
    while (pos < text.size()) {
      const size_t before = pos;
      Utf8NextCodePoint(text, pos);
      if (pos <= before)
        break;
      ++n;
    }
    // Spacing goes between code points, not after the last: three of them with a spacing of 2 add
    // 4. Code points are counted instead of bytes, so a multi-byte character counts once.
    if (n >= 2)
      w += double(n - 1) * state.LetterSpacing;
  }
  return static_cast<float>(w);
}

TVellomaWebColor TVellomaSvgCanvasRenderer::FirstStopColor(const std::string& id) {
  TVellomaSvgGradient* g = FindGradient(id);
  if (!g || g->Stops.empty())
    return TVellomaWebColor::Transparent();
  return g->Stops[0].Color;
}

void TVellomaSvgCanvasRenderer::DrawText(const std::string& text, float x, float y, const TVellomaSvgState& state) {
  if (!SelectFont(state) || !Finite(x) || !Finite(y))
    return;
  // A glyph larger on the device than a rasteriser draws (a huge size, or a default
  // size under a huge scale) is not drawn; its decorations go with it.
  if (!Canvas->TextFitsDevice(state.FontSize))
    return;
  const bool fillOn = state.HasFill;
  const bool strokeOn = state.HasStroke && state.StrokeWidth > 0;
  if (!fillOn && !strokeOn)
    return;
  TVellomaWebColor fc = state.FillColor;
  if (!state.FillPaintId.empty()) {
    const TVellomaWebColor first = FirstStopColor(state.FillPaintId);
    // Text is filled with one flat colour, the gradient's first stop. An alpha of 0, which is also
    // the answer for an unknown gradient, keeps FillColor.
    if (first.Alpha != 0)
      fc = first;
  }
  const TVellomaWebColor fill = PrepareColor(fc, state.FillOpacity, state);
  const TVellomaWebColor stroke = PrepareColor(state.StrokeColor, state.StrokeOpacity, state);
  auto glyphs = [&](std::string_view t, float gx) {
    auto doFill = [&] {
      if (fillOn)
        Canvas->DrawTextLine(t, CurrentFont, CurrentFontMetrics, fill, gx, y);
    };
    auto doStroke = [&] {
      if (strokeOn)
        Canvas->DrawTextOutlined(t, CurrentFont, CurrentFontMetrics, stroke, state.StrokeWidth, gx, y);
    };
    if (state.StrokeFirst) {
      doStroke();
      doFill();
    } else {
      doFill();
      doStroke();
    }
  };
  double advance = 0;
  if (state.LetterSpacing == 0) {
    glyphs(text, x);
    advance = Canvas->TextWidthCached(text, CurrentFont);
  } else {
    size_t pos = 0;
    while (pos < text.size()) {
      const size_t before = pos;
      Utf8NextCodePoint(text, pos);
      if (pos <= before)
        break;
      const std::string_view cp = std::string_view(text).substr(before, pos - before);
      glyphs(cp, static_cast<float>(x + advance));
      advance += double(Canvas->TextWidthCached(cp, CurrentFont)) + state.LetterSpacing;
    }
    // Removes the spacing added after the last glyph, so decorations end with the text: three
    // glyphs of 10 with a spacing of 2 reach 36 and become 34. A total pushed to zero or below by
    // negative spacing counts as 0.
    advance = advance > 0 ? advance - state.LetterSpacing : 0;
  }
  if (state.TextDecoration) {
    const TVellomaWebColor lc = fillOn ? fill : stroke;
    // Decorations scale with the font: at size 20 the line is 1 thick and the underline sits 3
    // below y. Overline and line-through are measured upwards from y by the font's metrics.
    const float w = state.FontSize * 0.05f, x2 = static_cast<float>(x + advance);
    if (state.TextDecoration & sdUnderline)
      Canvas->DrawLine(x, y + 0.15f * state.FontSize, x2, y + 0.15f * state.FontSize, lc, w, 0);
    if (state.TextDecoration & sdOverline)
      Canvas->DrawLine(x, y - CurrentFontMetrics.Ascent, x2, y - CurrentFontMetrics.Ascent, lc, w, 0);
    if (state.TextDecoration & sdLineThrough)
      Canvas->DrawLine(x, y - CurrentFontMetrics.XHeight * 0.5f, x2, y - CurrentFontMetrics.XHeight * 0.5f, lc, w, 0);
  }
}

} // namespace lorimand

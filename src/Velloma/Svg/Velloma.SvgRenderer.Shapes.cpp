// The SVG renderer's shapes: rectangles, circles, ellipses, lines, polylines,
// polygons, paths and images, path data with arcs, and markers on path ends.

#include "Velloma/Svg/Velloma.SvgRenderer.Internal.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

// Maps a point through m, or leaves it as given when there is no matrix.
void MapPoint(const TVellomaSvgMatrix* m, float& x, float& y) {
  // The same variables serve as input and output, so Apply must have read both before it writes
  // either one.
  if (m)
    m->Apply(x, y, x, y);
}

} // namespace

void TVellomaSvgRendererBase::MoveToMapped(const TVellomaSvgMatrix* m, float x, float y) {
  MapPoint(m, x, y);
  MoveTo(x, y);
}

void TVellomaSvgRendererBase::LineToMapped(const TVellomaSvgMatrix* m, float x, float y) {
  MapPoint(m, x, y);
  LineTo(x, y);
}

// Mapping the end point and both control points is enough: an affine map of a Bezier curve is the
// curve of the mapped points.
void TVellomaSvgRendererBase::CurveToMapped(const TVellomaSvgMatrix* m, float x1, float y1, float x2, float y2,
                                            float x, float y) {
  MapPoint(m, x1, y1);
  MapPoint(m, x2, y2);
  MapPoint(m, x, y);
  CurveTo(x1, y1, x2, y2, x, y);
}

// Runs from the top edge to the right, down and back, so with y pointing down the outline is
// clockwise. A null m leaves the points as they are.
void TVellomaSvgRendererBase::AddRectPath(float x, float y, float w, float h, float rx, float ry,
                                          const TVellomaSvgMatrix* m) {
  if (rx <= 0 && ry <= 0) {
    MoveToMapped(m, x, y);
    LineToMapped(m, x + w, y);
    LineToMapped(m, x + w, y + h);
    LineToMapped(m, x, y + h);
    ClosePath();
    return;
  }
  // Radii are limited to half a side so that opposite corners can't overlap. With w = 100, an rx
  // of 80 becomes 50 and the straight part of the top edge shrinks to nothing.
  rx = std::min(rx, w * 0.5f);
  ry = std::min(ry, h * 0.5f);
  const float k = kKappa;
  MoveToMapped(m, x + rx, y);
  LineToMapped(m, x + w - rx, y);
  // Each control point lies kKappa of the radius from the arc's end towards the corner. For x = 0,
  // w = 100 and rx = 10, the curve leaves at 90 with its first control at about 95.52 and ends at
  // 100.
  CurveToMapped(m, x + w - rx + k * rx, y, x + w, y + ry - k * ry, x + w, y + ry);
  LineToMapped(m, x + w, y + h - ry);
  CurveToMapped(m, x + w, y + h - ry + k * ry, x + w - rx + k * rx, y + h, x + w - rx, y + h);
  LineToMapped(m, x + rx, y + h);
  CurveToMapped(m, x + rx - k * rx, y + h, x, y + h - ry + k * ry, x, y + h - ry);
  LineToMapped(m, x, y + ry);
  CurveToMapped(m, x, y + ry - k * ry, x + rx - k * rx, y, x + rx, y);
  ClosePath();
}

// Four quarter curves, starting at the topmost point and passing the right, bottom and left ones.
// The radii must be positive, which both callers check.
void TVellomaSvgRendererBase::AddEllipsePath(float cx, float cy, float rx, float ry, const TVellomaSvgMatrix* m) {
  const float kx = kKappa * rx, ky = kKappa * ry;
  MoveToMapped(m, cx, cy - ry);
  CurveToMapped(m, cx + kx, cy - ry, cx + rx, cy - ky, cx + rx, cy);
  CurveToMapped(m, cx + rx, cy + ky, cx + kx, cy + ry, cx, cy + ry);
  CurveToMapped(m, cx - kx, cy + ry, cx - rx, cy + ky, cx - rx, cy);
  CurveToMapped(m, cx - rx, cy - ky, cx - kx, cy - ry, cx, cy - ry);
  // SVG 2 10.3, 10.4: the outline of a circle or an ellipse is a closed subpath, so
  // its stroke joins at the start point instead of ending there in two caps.
  ClosePath();
}

void TVellomaSvgRendererBase::RenderRect(const TDOMElement& element, const TVellomaSvgState& state) {
  const float x = ParseLength(GetAttr(&element, "x", "0")), y = ParseLength(GetAttr(&element, "y", "0"));
  const float w = ParseLength(GetAttr(&element, "width", "0")), h = ParseLength(GetAttr(&element, "height", "0"));
  float rx = ParseLength(GetAttr(&element, "rx", "0")), ry = ParseLength(GetAttr(&element, "ry", "0"));
  // Written as a negated test so that NaN is refused too. It has to come before BeginFrame,
  // because a return after it would skip EndFrame.
  if (!(w > 0 && h > 0))
    return;
  // A missing radius follows the other one, while a written 0 is kept: rx="10" alone rounds by 10
  // both ways, but rx="10" with ry="0" doesn't copy the 10.
  if (rx > 0 && ry == 0 && !HasAttr(&element, "ry"))
    ry = rx;
  if (ry > 0 && rx == 0 && !HasAttr(&element, "rx"))
    rx = ry;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  AddRectPath(x, y, w, h, rx, ry);
  PaintPath(state);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderEllipse(const TDOMElement& element, const TVellomaSvgState& state, bool circle) {
  const float cx = ParseLength(GetAttr(&element, "cx", "0")), cy = ParseLength(GetAttr(&element, "cy", "0"));
  float rx, ry;
  if (circle) {
    rx = ry = ParseLength(GetAttr(&element, "r", "0"));
  } else {
    rx = ParseLength(GetAttr(&element, "rx", "0"));
    ry = ParseLength(GetAttr(&element, "ry", "0"));
  }
  if (!(rx > 0 && ry > 0))
    return;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  AddEllipsePath(cx, cy, rx, ry);
  PaintPath(state);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderLine(const TDOMElement& element, const TVellomaSvgState& state) {
  // A line encloses no area, so there is nothing to fill. The return comes before BeginFrame and
  // leaves no frame open.
  if (!state.HasStroke)
    return;
  const float x1 = ParseLength(GetAttr(&element, "x1", "0")), y1 = ParseLength(GetAttr(&element, "y1", "0"));
  const float x2 = ParseLength(GetAttr(&element, "x2", "0")), y2 = ParseLength(GetAttr(&element, "y2", "0"));
  bool opacity = false;
  BeginFrame(element, state, opacity);
  MoveTo(x1, y1);
  LineTo(x2, y2);
  PaintPath(state);
  // A single segment has the same direction at both ends. Angles are in degrees with y pointing
  // down, so a line from 0,0 to 10,10 gives 45, a clockwise turn.
  const float angle = DegreesAtan2(double(y2) - y1, double(x2) - x1);
  DrawMarkers(state, x1, y1, x2, y2, angle, angle);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderPolyline(const TDOMElement& element, const TVellomaSvgState& state, bool closed) {
  const std::vector<float> p = ParseNumberList(GetAttr(&element, "points"));
  // Fewer than four numbers don't make two points. The division below drops an odd number at the
  // end: seven numbers give three points.
  if (p.size() < 4)
    return;
  const size_t pairs = p.size() / 2;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  MoveTo(p[0], p[1]);
  for (size_t i = 1; i < pairs; ++i)
    LineTo(p[2 * i], p[2 * i + 1]);
  if (closed)
    ClosePath();
  PaintPath(state);
  if (!closed) {
    // The end angles come from the first and the last segment. With three points l is 2, so a1 is
    // taken from p[2], p[3] to p[4], p[5]. At least two points are needed for these indexes, which
    // the size test above ensures.
    const size_t l = pairs - 1;
    const float a0 = DegreesAtan2(double(p[3]) - p[1], double(p[2]) - p[0]);
    const float a1 = DegreesAtan2(double(p[2 * l + 1]) - p[2 * l - 1], double(p[2 * l]) - p[2 * l - 2]);
    DrawMarkers(state, p[0], p[1], p[2 * l], p[2 * l + 1], a0, a1);
  }
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderPath(const TDOMElement& element, const TVellomaSvgState& state) {
  if (!HasAttr(&element, "d"))
    return;
  bool opacity = false;
  BeginFrame(element, state, opacity);
  float sx = 0, sy = 0, ex = 0, ey = 0, a0 = 0, a1 = 0;
  {
    // The commands live only in this block, so their memory is released before painting and before
    // markers render their own content. Both calls must get the same list, or the markers would
    // leave the ends of the path.
    const std::vector<TVellomaSvgPathCmd> cmds = ParsePathData(GetAttr(&element, "d"));
    EmitPath(cmds);
    const TVellomaSvgPathEnds ends = MeasurePathEnds(cmds);
    sx = ends.StartX;
    sy = ends.StartY;
    ex = ends.EndX;
    ey = ends.EndY;
    // The start angle points from the start to the first direction point, and the end angle from
    // the last direction point to the end. A path with no segment has no direction and keeps 0 for
    // both.
    if (ends.HasSegment) {
      a0 = DegreesAtan2(double(ends.FirstDirY) - ends.StartY, double(ends.FirstDirX) - ends.StartX);
      a1 = DegreesAtan2(double(ends.EndY) - ends.LastDirY, double(ends.EndX) - ends.LastDirX);
    }
  }
  PaintPath(state);
  DrawMarkers(state, sx, sy, ex, ey, a0, a1);
  EndFrame(opacity);
}

void TVellomaSvgRendererBase::RenderImage(const TDOMElement& element, const TVellomaSvgState& state) {
  const float x = ParseLength(GetAttr(&element, "x", "0")), y = ParseLength(GetAttr(&element, "y", "0"));
  const float w = ParseLength(GetAttr(&element, "width", "0")), h = ParseLength(GetAttr(&element, "height", "0"));
  const std::string href = GetHref(&element);
  if (href.empty() || !(w > 0 && h > 0))
    return;
  // The order matters: the clip outline and the mask box are given after the element's transform
  // is in force. The layers are closed in reverse, opacity before mask, and RestoreState comes
  // last. Each pop runs only if its push reported that it happened.
  SaveState();
  ApplyTransformAttr(element);
  ApplyClipPath(element);
  bool mask = false, opacity = false;
  ApplyMask(element, mask);
  PushGroupOpacity(state, opacity);
  DrawImage(href, x, y, w, h);
  if (opacity)
    PopOpacity();
  if (mask)
    PopMask();
  RestoreState();
}

// --- path data -----------------------------------------------------------------------

namespace {

// Walks path commands with the current point, the subpath start and the reflection
// points; calls back with absolute coordinates.
struct TPathWalker {
  // cx, cy is the current point and sx, sy the subpath start. px, py is the second control point
  // of the last cubic curve, qx, qy the control point of the last quadratic one. prev is the
  // previous command letter and tells whether those two may be reflected.
  float cx = 0, cy = 0, sx = 0, sy = 0, px = 0, py = 0, qx = 0, qy = 0;
  char prev = 0;
};

} // namespace

void TVellomaSvgRendererBase::EmitPath(const std::vector<TVellomaSvgPathCmd>& commands) {
  EmitPathMapped(commands, MatrixIdentity());
}

// Turns commands into MoveTo, LineTo, CurveTo and ClosePath calls. The walker keeps unmapped
// coordinates, and only the copies handed to the lambdas go through m. Mapping the walker's point
// as well would apply m twice to relative commands.
void TVellomaSvgRendererBase::EmitPathMapped(const std::vector<TVellomaSvgPathCmd>& commands,
                                             const TVellomaSvgMatrix& m) {
  const bool map = !m.IsIdentity();
  auto pt = [&](float& x, float& y) {
    if (map)
      m.Apply(x, y, x, y);
  };
  auto moveTo = [&](float x, float y) {
    pt(x, y);
    MoveTo(x, y);
  };
  auto lineTo = [&](float x, float y) {
    pt(x, y);
    LineTo(x, y);
  };
  auto curveTo = [&](float x1, float y1, float x2, float y2, float x, float y) {
    pt(x1, y1);
    pt(x2, y2);
    pt(x, y);
    CurveTo(x1, y1, x2, y2, x, y);
  };
  TPathWalker w;
  constexpr double k23 = 0.6666666666666666;
  for (const TVellomaSvgPathCmd& cmd : commands) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd.Command)));
    const bool rel = cmd.Command != up;
    const std::vector<float>& a = cmd.Args;
    switch (up) {
    case 'M':
      // Arguments are taken in whole groups, here and in the other cases, so an incomplete group
      // at the end is ignored. Only the first pair moves and sets the subpath start: "m10 10 5 0"
      // moves to 10,10 and draws a line to 15,10.
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? w.cx + a[g] : a[g], y = rel ? w.cy + a[g + 1] : a[g + 1];
        if (g == 0) {
          moveTo(x, y);
          w.sx = x;
          w.sy = y;
        } else {
          lineTo(x, y);
        }
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'L':
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? w.cx + a[g] : a[g], y = rel ? w.cy + a[g + 1] : a[g + 1];
        lineTo(x, y);
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'H':
      for (float v : a) {
        const float x = rel ? w.cx + v : v;
        lineTo(x, w.cy);
        w.cx = x;
      }
      break;
    case 'V':
      for (float v : a) {
        const float y = rel ? w.cy + v : v;
        lineTo(w.cx, y);
        w.cy = y;
      }
      break;
    case 'C':
      for (size_t g = 0; g + 6 <= a.size(); g += 6) {
        const float ox = rel ? w.cx : 0, oy = rel ? w.cy : 0;
        const float x1 = ox + a[g], y1 = oy + a[g + 1], x2 = ox + a[g + 2], y2 = oy + a[g + 3], x = ox + a[g + 4],
                    y = oy + a[g + 5];
        curveTo(x1, y1, x2, y2, x, y);
        w.px = x2;
        w.py = y2;
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'S':
      for (size_t g = 0; g + 4 <= a.size(); g += 4) {
        const float ox = rel ? w.cx : 0, oy = rel ? w.cy : 0;
        float x1 = w.cx, y1 = w.cy;
        // After a cubic curve the first control point mirrors the previous second one about the
        // current point: current 10,0 and previous control 8,4 give 12,-4. After another command
        // it is the current point itself.
        if (w.prev == 'C' || w.prev == 'S' || w.prev == 'c' || w.prev == 's') {
          x1 = 2 * w.cx - w.px;
          y1 = 2 * w.cy - w.py;
        }
        const float x2 = ox + a[g], y2 = oy + a[g + 1], x = ox + a[g + 2], y = oy + a[g + 3];
        curveTo(x1, y1, x2, y2, x, y);
        w.px = x2;
        w.py = y2;
        w.cx = x;
        w.cy = y;
        // Set inside the loop so that a second group of the same command already reflects the
        // control point of the first.
        w.prev = cmd.Command;
      }
      break;
    case 'Q':
    case 'T':
      for (size_t g = 0; g + (up == 'Q' ? 4 : 2) <= a.size(); g += (up == 'Q' ? 4 : 2)) {
        const float ox = rel ? w.cx : 0, oy = rel ? w.cy : 0;
        float qx, qy, x, y;
        if (up == 'Q') {
          qx = ox + a[g];
          qy = oy + a[g + 1];
          x = ox + a[g + 2];
          y = oy + a[g + 3];
        } else {
          qx = w.cx;
          qy = w.cy;
          // T mirrors the last quadratic control point. With no quadratic curve before it, the
          // control point is the current point and the result is a straight line.
          if (w.prev == 'Q' || w.prev == 'T' || w.prev == 'q' || w.prev == 't') {
            qx = 2 * w.cx - w.qx;
            qy = 2 * w.cy - w.qy;
          }
          x = ox + a[g];
          y = oy + a[g + 1];
        }
        // A quadratic curve equals the cubic whose controls lie two thirds of the way from each
        // end to its control point. For coordinates 0, 30 and 60 the cubic controls are 20 and 40.
        curveTo(static_cast<float>(w.cx + k23 * (double(qx) - w.cx)), static_cast<float>(w.cy + k23 * (double(qy) - w.cy)),
                static_cast<float>(x + k23 * (double(qx) - x)), static_cast<float>(y + k23 * (double(qy) - y)), x, y);
        // The quadratic control point is kept, not the cubic ones, because a following T reflects
        // this one.
        w.qx = qx;
        w.qy = qy;
        w.cx = x;
        w.cy = y;
        w.prev = cmd.Command;
      }
      break;
    case 'A':
      for (size_t g = 0; g + 7 <= a.size(); g += 7) {
        const float x = rel ? w.cx + a[g + 5] : a[g + 5], y = rel ? w.cy + a[g + 6] : a[g + 6];
        if (!map) {
          AddArc(w.cx, w.cy, a[g], a[g + 1], a[g + 2], a[g + 3] != 0, a[g + 4] != 0, x, y);
        } else {
          // Clip outlines under a transform: the arc is built in local space and its
          // segments mapped, so the curve keeps its shape.
          struct TMapped : TVellomaSvgRendererBase {
            // Reuses AddArc with itself as the receiver and passes mapped points on to the owner.
            // AddArc emits only LineTo and CurveTo, so the other overrides do nothing. Both
            // pointers are borrowed and needed only for the AddArc call below.
            TVellomaSvgRendererBase* Owner;
            const TVellomaSvgMatrix* M;
            void MoveTo(float, float) override {}
            void LineTo(float x, float y) override { M->Apply(x, y, x, y), Owner->LineTo(x, y); }
            void CurveTo(float a1, float b1, float a2, float b2, float a3, float b3) override {
              M->Apply(a1, b1, a1, b1), M->Apply(a2, b2, a2, b2), M->Apply(a3, b3, a3, b3);
              Owner->CurveTo(a1, b1, a2, b2, a3, b3);
            }
            void ClosePath() override {}
            void SaveState() override {}
            void RestoreState() override {}
            void Transform(const TVellomaSvgMatrix&) override {}
            void PaintPath(const TVellomaSvgState&) override {}
            void PushOpacity(float) override {}
            void PopOpacity() override {}
            void ClipToPath() override {}
            void PushMask(const std::string&, float, float, float, float) override {}
            void PopMask() override {}
            float TextWidth(const std::string&, const TVellomaSvgState&) override { return 0; }
          } mapped;
          mapped.Owner = this;
          mapped.M = &m;
          mapped.AddArc(w.cx, w.cy, a[g], a[g + 1], a[g + 2], a[g + 3] != 0, a[g + 4] != 0, x, y);
        }
        w.cx = x;
        w.cy = y;
      }
      break;
    case 'Z':
      ClosePath();
      // Closing returns to the subpath start, so in "M10 10 h5 z l0 5" the last line runs from
      // 10,10 to 10,15.
      w.cx = w.sx;
      w.cy = w.sy;
      break;
    default:
      break;
    }
    w.prev = cmd.Command;
  }
}

// Draws an elliptical arc as cubic curves. It emits no MoveTo, so the path must already stand at
// x0, y0. Ends less than 0.001 apart on both axes draw nothing, and a radius below 0.001 gives a
// straight line.
void TVellomaSvgRendererBase::AddArc(float x0, float y0, float rx, float ry, float angle, bool large, bool sweep,
                                     float x, float y) {
  // SVG 1.1 implementation notes F.6.5: endpoint to centre parameterisation.
  if (std::fabs(double(x) - x0) < 0.001 && std::fabs(double(y) - y0) < 0.001)
    return;
  double rxd = std::fabs(double(rx)), ryd = std::fabs(double(ry));
  if (rxd < 0.001 || ryd < 0.001) {
    LineTo(x, y);
    return;
  }
  const double phi = double(angle) * kPi / 180.0;
  const double cphi = std::cos(phi), sphi = std::sin(phi);
  // Half the chord, turned by -phi into the ellipse's own axes, where the equations below need no
  // rotation.
  const double dx2 = (double(x0) - x) / 2, dy2 = (double(y0) - y) / 2;
  const double x1p = cphi * dx2 + sphi * dy2;
  const double y1p = -sphi * dx2 + cphi * dy2;
  const double lambda = x1p * x1p / (rxd * rxd) + y1p * y1p / (ryd * ryd);
  // Radii too small to span the ends are enlarged until they just fit. From 0,0 to 20,0 with both
  // radii 5, lambda is 100 / 25 = 4, so both are doubled to 10.
  if (lambda > 1) {
    const double s = std::sqrt(lambda);
    rxd *= s;
    ryd *= s;
  }
  const double rx2 = rxd * rxd, ry2 = ryd * ryd;
  const double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  // For enlarged radii the numerator is 0 in theory, and rounding can push it below; the maximum
  // keeps the square root valid. The sign then chooses between the two possible centres.
  double c = den > 0 ? std::sqrt(std::max(0.0, (rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p) / den)) : 0;
  if (large == sweep)
    c = -c;
  const double cxp = c * rxd * y1p / ryd, cyp = -c * ryd * x1p / rxd;
  const double cx = cphi * cxp - sphi * cyp + (double(x0) + x) / 2;
  const double cy = sphi * cxp + cphi * cyp + (double(y0) + y) / 2;
  const double ux = (x1p - cxp) / rxd, uy = (y1p - cyp) / ryd;
  const double vx = (-x1p - cxp) / rxd, vy = (-y1p - cyp) / ryd;
  const double ul = std::max(std::sqrt(ux * ux + uy * uy), 0.0001);
  // The clamp keeps rounding from pushing the cosine outside the range of acos. acos covers only
  // half a turn, so the sign of uy supplies the other half.
  double theta = std::acos(std::clamp(ux / ul, -1.0, 1.0));
  if (uy < 0)
    theta = -theta;
  const double lens = std::max(ul * std::sqrt(vx * vx + vy * vy), 0.0001);
  double delta = std::acos(std::clamp((ux * vx + uy * vy) / lens, -1.0, 1.0));
  if (ux * vy - uy * vx < 0)
    delta = -delta;
  // delta so far is the shorter way round. If its sign disagrees with the sweep flag, a full turn
  // is added or removed: -90 degrees with sweep set becomes 270.
  if (sweep && delta < 0)
    delta += 2 * kPi;
  else if (!sweep && delta > 0)
    delta -= 2 * kPi;
  // Extreme input can overflow to infinity or NaN. A straight line still joins the path to its end
  // point, and the cast to int for the segment count is never reached with such a value.
  if (!std::isfinite(delta) || !std::isfinite(cx) || !std::isfinite(cy)) {
    LineTo(x, y);
    return;
  }
  // A quarter turn per segment; a sweep of exactly a multiple of 90 degrees takes no
  // extra sliver segment.
  const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (kPi / 2) - 1e-6)));
  const double step = delta / n;
  // The tangent length that fits a cubic to an arc of this step. For a quarter turn it is about
  // 0.5523, the same distance as kKappa; a negative step makes it negative and so turns the
  // tangents round.
  const double alpha = 4.0 / 3.0 * std::tan(step / 4);
  // Takes a point of the unit circle to the ellipse: scaled by the radii, turned by phi and moved
  // to the centre.
  auto map = [&](double ux2, double uy2, float& ox, float& oy) {
    ox = static_cast<float>(cx + rxd * cphi * ux2 - ryd * sphi * uy2);
    oy = static_cast<float>(cy + rxd * sphi * ux2 + ryd * cphi * uy2);
  };
  for (int i = 0; i < n; ++i) {
    const double t1 = theta + step;
    const double c0 = std::cos(theta), s0 = std::sin(theta), c1 = std::cos(t1), s1 = std::sin(t1);
    float ax, ay, bx, by, ex, ey;
    map(c0 - alpha * s0, s0 + alpha * c0, ax, ay);
    map(c1 + alpha * s1, s1 - alpha * c1, bx, by);
    map(c1, s1, ex, ey);
    CurveTo(ax, ay, bx, by, ex, ey);
    theta = t1;
  }
}

// Follows the commands like EmitPathMapped but only records the ends and the points that give
// their directions. The rules for the current point must stay the same in both, or markers would
// drift off the drawn path.
TVellomaSvgPathEnds TVellomaSvgRendererBase::MeasurePathEnds(const std::vector<TVellomaSvgPathCmd>& commands) {
  TVellomaSvgPathEnds e;
  float cx = 0, cy = 0, sx = 0, sy = 0;
  // The arguments are copies, so callers can pass cx, cy as the last direction point and get the
  // position before this segment moves it. The first direction is set once, the last one by each
  // segment.
  auto seg = [&](float px, float py, float d1x, float d1y, float d2x, float d2y) {
    if (!e.HasSegment) {
      e.FirstDirX = d1x;
      e.FirstDirY = d1y;
      e.HasSegment = true;
    }
    e.LastDirX = d2x;
    e.LastDirY = d2y;
    cx = px;
    cy = py;
  };
  bool first = true;
  for (const TVellomaSvgPathCmd& cmd : commands) {
    const char up = static_cast<char>(std::toupper(static_cast<unsigned char>(cmd.Command)));
    const bool rel = cmd.Command != up;
    const std::vector<float>& a = cmd.Args;
    switch (up) {
    case 'M':
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? cx + a[g] : a[g], y = rel ? cy + a[g + 1] : a[g + 1];
        if (g == 0) {
          cx = sx = x;
          cy = sy = y;
          // Only a move that is the very first command sets the start, so later subpaths don't
          // shift it.
          if (first) {
            e.StartX = x;
            e.StartY = y;
          }
        } else {
          seg(x, y, x, y, cx, cy);
        }
      }
      break;
    case 'L':
    case 'T':
      for (size_t g = 0; g + 2 <= a.size(); g += 2) {
        const float x = rel ? cx + a[g] : a[g], y = rel ? cy + a[g + 1] : a[g + 1];
        seg(x, y, x, y, cx, cy);
      }
      break;
    case 'H':
      for (float v : a) {
        const float x = rel ? cx + v : v;
        seg(x, cy, x, cy, cx, cy);
      }
      break;
    case 'V':
      for (float v : a) {
        const float y = rel ? cy + v : v;
        seg(cx, y, cx, y, cx, cy);
      }
      break;
    case 'C':
      for (size_t g = 0; g + 6 <= a.size(); g += 6) {
        const float ox = rel ? cx : 0, oy = rel ? cy : 0;
        // A curve leaves towards its first control and arrives from its second. "M0 0 C0 10 20 10
        // 20 0" thus starts at 90 degrees and ends at -90.
        seg(ox + a[g + 4], oy + a[g + 5], ox + a[g], oy + a[g + 1], ox + a[g + 2], oy + a[g + 3]);
      }
      break;
    case 'S':
    case 'Q':
      for (size_t g = 0; g + 4 <= a.size(); g += 4) {
        const float ox = rel ? cx : 0, oy = rel ? cy : 0;
        seg(ox + a[g + 2], oy + a[g + 3], ox + a[g], oy + a[g + 1], ox + a[g], oy + a[g + 1]);
      }
      break;
    case 'A':
      for (size_t g = 0; g + 7 <= a.size(); g += 7) {
        const float x = rel ? cx + a[g + 5] : a[g + 5], y = rel ? cy + a[g + 6] : a[g + 6];
        seg(x, y, x, y, cx, cy);
      }
      break;
    case 'Z':
      // Closing counts as a segment only if the current point isn't already at the subpath start;
      // a segment of no length would replace the last direction with none.
      if (cx != sx || cy != sy)
        seg(sx, sy, sx, sy, cx, cy);
      break;
    default:
      break;
    }
    first = false;
  }
  e.EndX = cx;
  e.EndY = cy;
  return e;
}

void TVellomaSvgRendererBase::DrawMarkers(const TVellomaSvgState& state, float sx, float sy, float ex, float ey,
                                          float startAngle, float endAngle) {
  if (state.MarkerStart.empty() && state.MarkerMid.empty() && state.MarkerEnd.empty())
    return;
  if (!state.MarkerStart.empty()) {
    const std::string id = ExtractUrlId(state.MarkerStart);
    // A value without a url reference yields no id and draws nothing. The last argument marks the
    // start of the path, which DrawMarker needs for auto-start-reverse.
    if (!id.empty())
      DrawMarker(id, sx, sy, startAngle, state.StrokeWidth, state, true);
  }
  if (!state.MarkerEnd.empty()) {
    const std::string id = ExtractUrlId(state.MarkerEnd);
    if (!id.empty())
      DrawMarker(id, ex, ey, endAngle, state.StrokeWidth, state, false);
  }
}

// Places the marker's content so that its reference point falls on x, y, then renders it like a
// small document of its own. An unknown id, or an element that isn't a marker, draws nothing.
void TVellomaSvgRendererBase::DrawMarker(const std::string& id, float x, float y, float angle, float strokeWidth,
                                         const TVellomaSvgState& state, bool start) {
  const auto it = Ids.find(id);
  if (it == Ids.end() || LowerName(*it->second) != "marker")
    return;
  const TDOMElement& marker = *it->second;
  // A marker whose content refers to the marker again (directly or through other
  // markers) is drawn once: the inner reference draws nothing.
  if (ActiveMarkers.count(&marker))
    return;
  const float mw = ParseLength(GetAttr(&marker, "markerWidth", "3"));
  const float mh = ParseLength(GetAttr(&marker, "markerHeight", "3"));
  const float refX = ParseLength(GetAttr(&marker, "refX", "0"));
  const float refY = ParseLength(GetAttr(&marker, "refY", "0"));
  const std::string orient = GetAttr(&marker, "orient", "auto");
  const std::string units = GetAttr(&marker, "markerUnits", "strokeWidth");
  float vx, vy, vw, vh;
  ParseViewBox(GetAttr(&marker, "viewBox"), vx, vy, vw, vh);
  float sx = 1, sy = 1;
  if (!(vw > 0 && vh > 0))
    vx = vy = 0;
  TVellomaSvgMatrix m = MatrixTranslate(x, y);
  // Only the start marker is turned by a further 180 degrees, and only for auto-start-reverse: at
  // an angle of 30 it is drawn at 210, while the end marker keeps its angle.
  if (orient == "auto" || orient == "auto-start-reverse")
    m = MatrixMultiply(m, MatrixRotate(angle + (start && orient == "auto-start-reverse" ? 180.0f : 0.0f)));
  else {
    // SVG 2, 11.6.2: an angle in orient fixes the marker's rotation.
    float a;
    if (TryParseLength(orient, a) && !orient.empty() && orient.back() != '%')
      m = MatrixMultiply(m, MatrixRotate(a));
  }
  if (units == "strokeWidth")
    m = MatrixMultiply(m, MatrixScale(strokeWidth, strokeWidth));
  TVellomaSvgMatrix content;
  if (vw > 0 && vh > 0) {
    // SVG 2, 11.6.2: the view box is fitted into markerWidth x markerHeight under
    // preserveAspectRatio; refX/refY are view box coordinates.
    content = ViewBoxTransform(vx, vy, vw, vh, mw, mh, TVellomaSvgAspect::Parse(GetAttr(&marker, "preserveAspectRatio")));
    sx = content.a;
    sy = content.d;
  }
  float rx, ry;
  // The reference point is taken through the content transform first, because the shift below acts
  // on fitted coordinates. With a viewBox of 0 0 10 10 fitted to 3 x 3, the point 5,5 becomes
  // 1.5,1.5.
  content.Apply(refX, refY, rx, ry);
  m = MatrixMultiply(m, MatrixTranslate(-rx, -ry));
  m = MatrixMultiply(m, content);
  (void)sx;
  (void)sy;
  // Tested before SaveState, so this return has no state to undo.
  if (!m.IsFinite())
    return;
  SaveState();
  Transform(m);
  // Markers can nest, so the outer context colours are held in locals and put back afterwards. The
  // Solid flags are false when the shape has no such paint or uses a paint server.
  const TVellomaWebColor oldFill = ContextFill, oldStroke = ContextStroke;
  const bool oldFillSolid = ContextFillSolid, oldStrokeSolid = ContextStrokeSolid;
  ContextFill = state.FillColor;
  ContextStroke = state.StrokeColor;
  ContextFillSolid = state.HasFill && state.FillPaintId.empty();
  ContextStrokeSolid = state.HasStroke && state.StrokePaintId.empty();
  // Entered before the children are rendered and removed right after, so the marker is blocked
  // only inside itself and can be drawn again at the other end of the path.
  ActiveMarkers.insert(&marker);
  TVellomaSvgState ms;
  // The style starts from RootState rather than from state, so the marker doesn't inherit the
  // referring shape's style; the shape's colours are available only through the Context fields.
  ComputeStyle(ms, marker, RootState);
  RenderChildren(marker, ms);
  ActiveMarkers.erase(&marker);
  ContextFill = oldFill;
  ContextStroke = oldStroke;
  ContextFillSolid = oldFillSolid;
  ContextStrokeSolid = oldStrokeSolid;
  RestoreState();
}

} // namespace lorimand

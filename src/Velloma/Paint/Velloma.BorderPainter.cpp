#include "Velloma/Paint/Velloma.BorderPainter.h"

#include "Velloma/Paint/Velloma.Canvas.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace lorimand {

namespace {

enum : uint8_t { kDotted = 2, kDashed = 3, kDouble = 5, kGroove = 6, kRidge = 7 };

// Control-point distance of a cubic Bezier quarter ellipse.
constexpr float kKappa = 0.5522847498f;

struct TEdges {
  float L = 0, T = 0, R = 0, B = 0;
};

bool IsVisible(const TVellomaBorder& s) {
  return s.Width > 0 && std::isfinite(s.Width) && s.Style != bsNone && s.Style != bsHidden && s.Color.Alpha > 0;
}

TVellomaPosition Inset(const TVellomaPosition& p, const TEdges& e) {
  TVellomaPosition r;
  r.Init(p.X + e.L, p.Y + e.T, std::max(0.0f, p.Width - e.L - e.R), std::max(0.0f, p.Height - e.T - e.B));
  return r;
}

TVellomaBorderRadii Shrunk(TVellomaBorderRadii r, const TEdges& e) {
  TVellomaMargins m;
  m.Left = e.L;
  m.Top = e.T;
  m.Right = e.R;
  m.Bottom = e.B;
  r.Shrink(m);
  return r;
}

// Adds a closed rounded rectangle to the current path, clockwise.
void AddRoundedRect(TVellomaCanvas& c, const TVellomaPosition& p, const TVellomaBorderRadii& r) {
  const float l = p.X, t = p.Y, rt = p.Right(), b = p.Bottom();
  c.MoveTo(l + r.TopLeftX, t);
  c.LineTo(rt - r.TopRightX, t);
  if (r.TopRightX > 0 && r.TopRightY > 0)
    c.BezierTo(rt - r.TopRightX * (1 - kKappa), t, rt, t + r.TopRightY * (1 - kKappa), rt, t + r.TopRightY);
  c.LineTo(rt, b - r.BottomRightY);
  if (r.BottomRightX > 0 && r.BottomRightY > 0)
    c.BezierTo(rt, b - r.BottomRightY * (1 - kKappa), rt - r.BottomRightX * (1 - kKappa), b, rt - r.BottomRightX, b);
  c.LineTo(l + r.BottomLeftX, b);
  if (r.BottomLeftX > 0 && r.BottomLeftY > 0)
    c.BezierTo(l + r.BottomLeftX * (1 - kKappa), b, l, b - r.BottomLeftY * (1 - kKappa), l, b - r.BottomLeftY);
  c.LineTo(l, t + r.TopLeftY);
  if (r.TopLeftX > 0 && r.TopLeftY > 0)
    c.BezierTo(l, t + r.TopLeftY * (1 - kKappa), l + r.TopLeftX * (1 - kKappa), t, l + r.TopLeftX, t);
  c.ClosePath();
}

// Fills the ring between the box inset by 'from' and the box inset by 'to'.
void FillRing(TVellomaCanvas& c, const TVellomaPosition& box, const TVellomaBorderRadii& radii, const TEdges& from,
              const TEdges& to, const TVellomaWebColor& colour) {
  const TVellomaPosition outer = Inset(box, from), inner = Inset(box, to);
  if (outer.Width <= 0 || outer.Height <= 0)
    return;
  c.BeginPath();
  AddRoundedRect(c, outer, Shrunk(radii, from));
  if (inner.Width > 0 && inner.Height > 0)
    AddRoundedRect(c, inner, Shrunk(radii, to));
  c.FillPath(colour, frEvenOdd);
}

TEdges Scaled(const TEdges& e, float f) { return {e.L * f, e.T * f, e.R * f, e.B * f}; }

TVellomaWebColor Shade(const TVellomaBorder& side, int index, bool inset) {
  TVellomaBorders b;
  TVellomaBorder* sides[] = {&b.Left, &b.Top, &b.Right, &b.Bottom};
  *sides[index] = side;
  sides[index]->Style = inset ? bsInset : bsOutset;
  b.ResolveInsetOutset();
  return sides[index]->Color;
}

} // namespace

void VellomaPaintBorders(TVellomaCanvas& canvas, const TVellomaBorders& borders, const TVellomaPosition& rect) {
  if (!(rect.Width > 0 && rect.Height > 0))
    return;
  // left, top, right, bottom
  const std::array<const TVellomaBorder*, 4> sides = {&borders.Left, &borders.Top, &borders.Right, &borders.Bottom};
  const auto width = [&](int i) { return IsVisible(*sides[i]) ? std::min(sides[i]->Width, 1.0e6f) : 0.0f; };
  const TEdges w{width(0), width(1), width(2), width(3)};
  if (w.L == 0 && w.T == 0 && w.R == 0 && w.B == 0)
    return;
  TVellomaBorderRadii radii = borders.Radii;
  radii.ClampNegative();
  radii.ScaleToBox(rect.Width, rect.Height);
  const float l = rect.X, t = rect.Y, r = rect.Right(), b = rect.Bottom();
  const TVellomaPosition inner = Inset(rect, w);
  const float il = inner.X, it = inner.Y, ir = inner.Right(), ib = inner.Bottom();
  // The trapezoid of each side, extended outwards a little so that anti-aliasing at
  // the outer edge is not cut.
  const float o = 1;
  const std::array<std::array<float, 8>, 4> wedges = {{
      {l - o, t - o, il, it, il, ib, l - o, b + o},  // left
      {l - o, t - o, r + o, t - o, ir, it, il, it},  // top
      {r + o, t - o, r + o, b + o, ir, ib, ir, it},  // right
      {l - o, b + o, il, ib, ir, ib, r + o, b + o},  // bottom
  }};
  for (int i = 0; i < 4; ++i) {
    const TVellomaBorder& s = *sides[i];
    if (!IsVisible(s))
      continue;
    canvas.SaveState();
    canvas.BeginPath();
    canvas.MoveTo(wedges[i][0], wedges[i][1]);
    for (int k = 2; k < 8; k += 2)
      canvas.LineTo(wedges[i][k], wedges[i][k + 1]);
    canvas.ClosePath();
    canvas.ClipToPath(frNonZero);
    const TEdges none;
    switch (s.Style) {
    case kDouble: {
      // CSS Backgrounds 3 4.3: two lines and the space between them add up to the
      // width; each is a third.
      FillRing(canvas, rect, radii, none, Scaled(w, 1.0f / 3), s.Color);
      FillRing(canvas, rect, radii, Scaled(w, 2.0f / 3), w, s.Color);
      break;
    }
    case kGroove:
    case kRidge: {
      const bool groove = s.Style == kGroove;
      FillRing(canvas, rect, radii, none, Scaled(w, 0.5f), Shade(s, i, groove));
      FillRing(canvas, rect, radii, Scaled(w, 0.5f), w, Shade(s, i, !groove));
      break;
    }
    case kDotted:
    case kDashed:
      // A side of more than this many dots or dashes is drawn solid: the pattern of a
      // hostile (huge) box would otherwise cost time in proportion to its length.
      if (std::max(rect.Width, rect.Height) / (s.Width * (s.Style == kDotted ? 2 : 5)) > 20000) {
        FillRing(canvas, rect, radii, none, w, s.Color);
        break;
      }
      {
      // A stroke along the middle of the band: round dots one width across and one
      // width apart, or dashes three widths long with two-width gaps.
      const float sw = s.Width;
      const float mx[4] = {l + w.L / 2, 0, r - w.R / 2, 0};
      const float my[4] = {0, t + w.T / 2, 0, b - w.B / 2};
      const bool vertical = i == 0 || i == 2;
      const float dots[2] = {0, 2 * sw};
      const float dashes[2] = {3 * sw, 2 * sw};
      canvas.SetLineCapJoin(s.Style == kDotted ? lcRound : lcButt, ljMiter);
      canvas.SetDashPattern(s.Style == kDotted ? std::span<const float>(dots) : std::span<const float>(dashes),
                            s.Style == kDotted ? -sw / 2 : 0);
      canvas.BeginPath();
      if (vertical) {
        canvas.MoveTo(mx[i], t + (s.Style == kDotted ? sw / 2 : 0));
        canvas.LineTo(mx[i], b);
      } else {
        canvas.MoveTo(l + (s.Style == kDotted ? sw / 2 : 0), my[i]);
        canvas.LineTo(r, my[i]);
      }
      canvas.StrokePath(s.Color, sw);
      canvas.ClearDashPattern();
      canvas.SetLineCapJoin(lcButt, ljMiter);
      break;
    }
    case bsInset:
    case bsOutset:
      FillRing(canvas, rect, radii, none, w, Shade(s, i, s.Style == bsInset));
      break;
    default:
      FillRing(canvas, rect, radii, none, w, s.Color);
      break;
    }
    canvas.RestoreState();
  }
}

} // namespace lorimand

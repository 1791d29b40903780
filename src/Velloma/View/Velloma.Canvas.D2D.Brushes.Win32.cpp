// The Direct2D canvas's brushes and shapes: filled and rounded boxes, gradient brushes
// (linear, radial, conic), borders, ellipses, rectangles, polylines and lines.

#include "Velloma/View/Velloma.Canvas.D2D.Internal.h"

namespace lorimand {

// --- boxes and shapes ----------------------------------------------------------------

ID2D1PathGeometry* TVellomaD2DCanvas::RoundedBoxGeometry(float x, float y, float w, float h,
                                                         const TVellomaBorderRadii& r) {
  // Builds the outline clockwise from the lower end of the top left corner. The caller receives
  // the reference that CreatePathGeometry made and has to release it; null means failure. Radii
  // are used as given, so the two on one side must together fit its length.
  if (!Factory)
    return nullptr;
  ID2D1PathGeometry* geometry = nullptr;
  if (FAILED(Factory->CreatePathGeometry(&geometry)))
    return nullptr;
  TReleaser<ID2D1GeometrySink> sink;
  if (FAILED(geometry->Open(&sink))) {
    geometry->Release();
    return nullptr;
  }
  const float k = kBezierQuarter;
  auto line = [&](float px, float py) { sink->AddLine(D2D1_POINT_2F{px, py}); };
  // A quarter ellipse from the current point (fx, fy) to (tx, ty) with the corner at
  // (cx, cy): the control points lie on the lines towards the corner.
  auto corner = [&](float fx, float fy, float cx, float cy, float tx, float ty) {
    const D2D1_BEZIER_SEGMENT seg{D2D1_POINT_2F{fx + (cx - fx) * k, fy + (cy - fy) * k},
                                  D2D1_POINT_2F{tx + (cx - tx) * k, ty + (cy - ty) * k}, D2D1_POINT_2F{tx, ty}};
    sink->AddBezier(&seg);
  };
  sink->SetFillMode(D2D1_FILL_MODE_WINDING);
  sink->BeginFigure(D2D1_POINT_2F{x, y + r.TopLeftY}, D2D1_FIGURE_BEGIN_FILLED);
  // A corner is curved only if both its radii are positive; otherwise the outline runs through the
  // square corner point. The figure starts at y + TopLeftY, so even then the left edge is
  // complete.
  if (r.TopLeftX > 0 && r.TopLeftY > 0)
    corner(x, y + r.TopLeftY, x, y, x + r.TopLeftX, y);
  else
    line(x, y);
  line(x + w - r.TopRightX, y);
  if (r.TopRightX > 0 && r.TopRightY > 0)
    corner(x + w - r.TopRightX, y, x + w, y, x + w, y + r.TopRightY);
  else
    line(x + w, y);
  line(x + w, y + h - r.BottomRightY);
  if (r.BottomRightX > 0 && r.BottomRightY > 0)
    corner(x + w, y + h - r.BottomRightY, x + w, y + h, x + w - r.BottomRightX, y + h);
  else
    line(x + w, y + h);
  line(x + r.BottomLeftX, y + h);
  if (r.BottomLeftX > 0 && r.BottomLeftY > 0)
    corner(x + r.BottomLeftX, y + h, x, y + h, x, y + h - r.BottomLeftY);
  else
    line(x, y + h);
  sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  // Direct2D can draw a path geometry only after its sink has closed without error, so a failed
  // one is released here and not returned.
  if (FAILED(sink->Close())) {
    geometry->Release();
    return nullptr;
  }
  return geometry;
}

// The text run is flushed before the early return, so this happens even when the colour is fully
// transparent and nothing is drawn.
void TVellomaD2DCanvas::FillRect(const TVellomaPosition& rect, const TVellomaWebColor& colour) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  float r[4];
  // r receives edges, not a size: D2D1_RECT_F takes left, top, right and bottom.
  SnapRect(rect.X, rect.Y, rect.Width, rect.Height, r);
  SetBrushColour(colour);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->FillRectangle(&box, Brush);
}

// The null checks let callers pass on the result of a failed creation; nothing is drawn then.
// Neither reference is taken over.
void TVellomaD2DCanvas::FillGeometryWith(ID2D1Geometry* geometry, ID2D1Brush* brush) {
  if (Target && geometry && brush)
    Target->FillGeometry(geometry, brush, nullptr);
}

void TVellomaD2DCanvas::FillBox(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                const TVellomaWebColor& colour) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  // Square boxes go through FillRect and have their edges snapped, while a rounded outline is
  // built from the coordinates as they are.
  if (!radii.IsAnyPositive()) {
    FillRect(rect, colour);
    return;
  }
  SetBrushColour(colour);
  TReleaser<ID2D1PathGeometry> g;
  g.P = RoundedBoxGeometry(rect.X, rect.Y, rect.Width, rect.Height, radii);
  FillGeometryWith(g.P, Brush);
}

namespace {
// Null for fewer than two stops or on failure, which makes both brush creators return null and the
// gradient fill draw nothing. CLAMP continues the first and last colours beyond the ends of the
// gradient. The caller owns the collection.
ID2D1GradientStopCollection* StopsOf(ID2D1RenderTarget* target, const TVellomaGradientBase& gradient) {
  if (gradient.ColorPoints.size() < 2)
    return nullptr;
  std::vector<D2D1_GRADIENT_STOP> stops;
  stops.reserve(gradient.ColorPoints.size());
  for (const auto& p : gradient.ColorPoints)
    stops.push_back(D2D1_GRADIENT_STOP{p.Offset, ToD2D(p.Color)});
  ID2D1GradientStopCollection* collection = nullptr;
  if (FAILED(target->CreateGradientStopCollection(stops.data(), static_cast<UINT32>(stops.size()), D2D1_GAMMA_2_2,
                                                  D2D1_EXTEND_MODE_CLAMP, &collection)))
    return nullptr;
  return collection;
}
} // namespace

ID2D1Brush* TVellomaD2DCanvas::CreateLinearBrush(const TVellomaLinearGradientLayer& gradient, bool withTransform) {
  if (!Target)
    return nullptr;
  // The brush holds its own reference to the stops, so this one may go at the end of the method.
  TReleaser<ID2D1GradientStopCollection> stops;
  stops.P = StopsOf(Target, gradient);
  if (!stops)
    return nullptr;
  const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES lp{D2D1_POINT_2F{gradient.Start.X, gradient.Start.Y},
                                                 D2D1_POINT_2F{gradient.End.X, gradient.End.Y}};
  const float* t = gradient.Transform;
  const D2D1_BRUSH_PROPERTIES bp{1.0f, Matrix(t[0], t[1], t[2], t[3], t[4], t[5])};
  ID2D1LinearGradientBrush* brush = nullptr;
  // The transform is applied only if the caller asks for it and the gradient has one. Null
  // properties mean opacity 1 and no transform, which is what FillBoxLinearGradient gets by
  // passing false.
  if (FAILED(Target->CreateLinearGradientBrush(&lp, withTransform && gradient.HasTransform ? &bp : nullptr, stops.P,
                                               &brush)))
    return nullptr;
  return brush;
}

ID2D1Brush* TVellomaD2DCanvas::CreateRadialBrush(const TVellomaRadialGradientLayer& gradient, bool withTransform) {
  if (!Target)
    return nullptr;
  TReleaser<ID2D1GradientStopCollection> stops;
  stops.P = StopsOf(Target, gradient);
  if (!stops)
    return nullptr;
  // The zero offset puts the origin of the gradient at the centre of the ellipse, so the first
  // stop lies there.
  const D2D1_RADIAL_GRADIENT_BRUSH_PROPERTIES rp{D2D1_POINT_2F{gradient.Center.X, gradient.Center.Y},
                                                 D2D1_POINT_2F{0, 0}, gradient.RadiusX, gradient.RadiusY};
  const float* t = gradient.Transform;
  const D2D1_BRUSH_PROPERTIES bp{1.0f, Matrix(t[0], t[1], t[2], t[3], t[4], t[5])};
  ID2D1RadialGradientBrush* brush = nullptr;
  if (FAILED(Target->CreateRadialGradientBrush(&rp, withTransform && gradient.HasTransform ? &bp : nullptr, stops.P,
                                               &brush)))
    return nullptr;
  return brush;
}

// Draws nothing for a null brush. The square path uses Target unchecked, because the gradient
// fills obtain their brush from creators that return null without a Target. The brush stays the
// caller's.
void TVellomaD2DCanvas::FillBoxWith(const TVellomaPosition& rect, const TVellomaBorderRadii& radii, ID2D1Brush* brush) {
  if (!brush)
    return;
  if (radii.IsAnyPositive()) {
    TReleaser<ID2D1PathGeometry> g;
    g.P = RoundedBoxGeometry(rect.X, rect.Y, rect.Width, rect.Height, radii);
    FillGeometryWith(g.P, brush);
    return;
  }
  // The whole box: a radial brush clamps to the last stop beyond the ellipse, as CSS wants.
  float r[4];
  SnapRect(rect.X, rect.Y, rect.Width, rect.Height, r);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->FillRectangle(&box, brush);
}

// Start and End are in the same coordinates as rect, not relative to the box, since Direct2D
// places a brush in the space of the render target.
void TVellomaD2DCanvas::FillBoxLinearGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                              const TVellomaLinearGradientLayer& gradient) {
  FlushTextRun();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateLinearBrush(gradient, false);
  FillBoxWith(rect, radii, brush.P);
}

void TVellomaD2DCanvas::FillBoxRadialGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                              const TVellomaRadialGradientLayer& gradient) {
  FlushTextRun();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateRadialBrush(gradient, false);
  FillBoxWith(rect, radii, brush.P);
}

// Approximates the sweep with 360 solid wedges of one degree around the centre, clipped to the
// box. Each wedge takes the colour at its starting angle. The stops must be in ascending order,
// with offsets as fractions of a full turn.
void TVellomaD2DCanvas::FillBoxConicGradient(const TVellomaPosition& rect, const TVellomaBorderRadii&,
                                             const TVellomaConicGradientLayer& gradient) {
  FlushTextRun();
  const auto& pts = gradient.ColorPoints;
  if (!Target || !Brush || !Factory || pts.size() < 2)
    return;
  const double cx = gradient.Center.X, cy = gradient.Center.Y;
  // The wedges must reach the farthest corner, which is at most 1.414 times the largest distance
  // along one axis; 1.5 covers that. For a 200 by 100 box with its centre in the middle, R is 150
  // and the corners are about 112 away. The minimum of 1 keeps wedges from collapsing in an empty
  // box.
  double R = std::max({std::fabs(rect.X - cx), std::fabs(rect.X + rect.Width - cx), std::fabs(rect.Y - cy),
                       std::fabs(rect.Y + rect.Height - cy)}) *
             1.5;
  R = std::max(R, 1.0);
  SaveState();
  ClipRect(rect, TVellomaBorderRadii());
  for (int i = 0; i < 360; ++i) {
    const float t = static_cast<float>(i) / 360.0f;
    TVellomaWebColor c = pts.front().Color;
    // Before the first offset and after the last, the end colours hold. In between, the first pair
    // of stops that encloses t is used.
    if (t > pts.back().Offset)
      c = pts.back().Color;
    else if (t >= pts.front().Offset)
      for (size_t j = 0; j + 1 < pts.size(); ++j) {
        if (pts[j].Offset <= t && t <= pts[j + 1].Offset) {
          const float span = pts[j + 1].Offset - pts[j].Offset;
          // Two stops at nearly the same offset form a hard edge; skipping the blend avoids a
          // division by almost zero.
          if (span > 0.0001f) {
            // With stops at 0.25 and 0.75, wedge 180 has t 0.5 and f 0.5, so a channel going from
            // 0 to 200 becomes 100.
            const float f = (t - pts[j].Offset) / span;
            auto mix = [f](uint8_t a, uint8_t b) { return static_cast<uint8_t>(RoundEven(a + (b - a) * double(f))); };
            c = TVellomaWebColor::Create(mix(pts[j].Color.Red, pts[j + 1].Color.Red),
                                         mix(pts[j].Color.Green, pts[j + 1].Color.Green),
                                         mix(pts[j].Color.Blue, pts[j + 1].Color.Blue),
                                         mix(pts[j].Color.Alpha, pts[j + 1].Color.Alpha));
          } else {
            c = pts[j].Color;
          }
          break;
        }
      }
    // CSS counts from the top and clockwise, whereas cos and sin start at the right. With y
    // pointing down, taking off 90 degrees is enough: wedge 0 with FromAngle 0 starts straight up,
    // wedge 90 to the right.
    const double g = (i + gradient.FromAngle - 90) * kPi / 180;
    const double g2 = g + 2 * kPi / 360;
    TReleaser<ID2D1PathGeometry> wedge;
    // Failures leave the loop and do not return, because RestoreState below must still undo
    // SaveState and the clip.
    if (FAILED(Factory->CreatePathGeometry(&wedge)))
      break;
    TReleaser<ID2D1GeometrySink> sink;
    if (FAILED(wedge->Open(&sink)))
      break;
    sink->BeginFigure(D2D1_POINT_2F{float(cx), float(cy)}, D2D1_FIGURE_BEGIN_FILLED);
    sink->AddLine(D2D1_POINT_2F{float(cx + R * std::cos(g)), float(cy + R * std::sin(g))});
    sink->AddLine(D2D1_POINT_2F{float(cx + R * std::cos(g2)), float(cy + R * std::sin(g2))});
    sink->EndFigure(D2D1_FIGURE_END_CLOSED);
    sink->Close();
    SetBrushColour(c);
    FillGeometryWith(wedge.P, Brush);
  }
  RestoreState();
}

void TVellomaD2DCanvas::DrawBorders(const TVellomaBorders& given, const TVellomaPosition& rect, bool) {
  FlushTextRun();
  if (!Target || !Brush || !Factory)
    return;
  if (given.Left.Width == 0 && given.Top.Width == 0 && given.Right.Width == 0 && given.Bottom.Width == 0)
    return;
  // ResolveInsetOutset changes the borders, so it works on a copy.
  TVellomaBorders b = given;
  b.ResolveInsetOutset();
  const auto visible = [](const TVellomaBorder& s) { return s.Width > 0 && s.Style != bsNone && s.Style != bsHidden; };
  if (b.Radii.IsAnyPositive() && visible(b.Top)) {
    SetBrushColour(b.Top.Color);
    TReleaser<ID2D1PathGeometry> g;
    g.P = RoundedBoxGeometry(rect.X, rect.Y, rect.Width, rect.Height, b.Radii);
    if (g)
      Target->DrawGeometry(g.P, Brush, b.Top.Width, nullptr);
    return;
  }
  const float x = rect.X, y = rect.Y, w = rect.Width, h = rect.Height;
  // Draws one side along its centre line. Brush is shared by all the sides, so each sets its
  // colour before drawing.
  auto side = [&](const TVellomaBorder& s, D2D1_POINT_2F p0, D2D1_POINT_2F p1) {
    if (!visible(s))
      return;
    SetBrushColour(s.Color);
    enum : uint8_t { kDotted = 2, kDashed = 3, kDouble = 5 };
    if (s.Style == kDouble) {
      // Each line takes a third of the width, but at least 1 px, and its outer edge lies on the
      // border's edge. A width of 6 gives t 2 and d 2: lines covering 1 to 3 on either side of the
      // centre, with a gap of 2. At width 1, d is 0 and both lines coincide.
      const float t = std::max(1.0f, s.Width / 3);
      const float L = std::hypot(p1.x - p0.x, p1.y - p0.y);
      // A side without length has no direction, and the normal below would divide by zero.
      if (L < 0.001f)
        return;
      const float nx = -(p1.y - p0.y) / L, ny = (p1.x - p0.x) / L, d = s.Width / 2 - t / 2;
      Target->DrawLine(D2D1_POINT_2F{p0.x - d * nx, p0.y - d * ny}, D2D1_POINT_2F{p1.x - d * nx, p1.y - d * ny},
                       Brush, t, nullptr);
      Target->DrawLine(D2D1_POINT_2F{p0.x + d * nx, p0.y + d * ny}, D2D1_POINT_2F{p1.x + d * nx, p1.y + d * ny},
                       Brush, t, nullptr);
      return;
    }
    TReleaser<ID2D1StrokeStyle> style;
    if (s.Style == kDotted || s.Style == kDashed) {
      // The dots of DOT are dashes of zero length that only their caps make visible, so they need
      // round caps. Flat caps keep dashes at their exact length. Dash lengths scale with the
      // stroke width.
      const D2D1_CAP_STYLE cap = s.Style == kDotted ? D2D1_CAP_STYLE_ROUND : D2D1_CAP_STYLE_FLAT;
      const D2D1_STROKE_STYLE_PROPERTIES sp{cap, cap, cap, D2D1_LINE_JOIN_MITER, 10.0f,
                                            s.Style == kDotted ? D2D1_DASH_STYLE_DOT : D2D1_DASH_STYLE_DASH, 0};
      // Without a stroke style the side is still drawn, as a solid line.
      if (FAILED(Factory->CreateStrokeStyle(&sp, nullptr, 0, &style)))
        style.P = nullptr;
    }
    Target->DrawLine(p0, p1, Brush, s.Width, style.P);
  };
  // Direct2D centres a stroke on its line, so each line is moved inwards by half its width to keep
  // the border inside the box. A top border of 4 at y 10 is drawn at 12 and covers 10 to 14.
  side(b.Top, {x, y + b.Top.Width / 2}, {x + w, y + b.Top.Width / 2});
  side(b.Right, {x + w - b.Right.Width / 2, y}, {x + w - b.Right.Width / 2, y + h});
  side(b.Bottom, {x, y + h - b.Bottom.Width / 2}, {x + w, y + h - b.Bottom.Width / 2});
  side(b.Left, {x + b.Left.Width / 2, y}, {x + b.Left.Width / 2, y + h});
}

void TVellomaD2DCanvas::FillEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  SetBrushColour(colour);
  // x and y are the top left of the bounding box, but Direct2D wants centre and radii: 10, 20 with
  // size 40 by 20 gives centre 30, 30 and radii 20 and 10.
  const D2D1_ELLIPSE e{D2D1_POINT_2F{x + width / 2, y + height / 2}, width / 2, height / 2};
  Target->FillEllipse(&e, Brush);
}

void TVellomaD2DCanvas::StrokeEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour,
                                      float strokeWidth) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  SetBrushColour(colour);
  const D2D1_ELLIPSE e{D2D1_POINT_2F{x + width / 2, y + height / 2}, width / 2, height / 2};
  // The stroke is centred on the outline, so half of strokeWidth falls outside the given box.
  Target->DrawEllipse(&e, Brush, strokeWidth, nullptr);
}

void TVellomaD2DCanvas::StrokeRect(float x, float y, float width, float height, const TVellomaWebColor& colour,
                                   float strokeWidth) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  float r[4];
  SnapRect(x, y, width, height, r);
  SetBrushColour(colour);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->DrawRectangle(&box, Brush, strokeWidth, nullptr);
}

void TVellomaD2DCanvas::FillPolygon(std::span<const float> points, const TVellomaWebColor& colour, float width) {
  FlushTextRun();
  StrokePolyline(points, colour, width);
}

void TVellomaD2DCanvas::StrokePolyline(std::span<const float> points, const TVellomaWebColor& colour, float width) {
  FlushTextRun();
  // The values are x, y pairs, and an odd one at the end is ignored: 7 values make 3 points. Fewer
  // than two points draw nothing.
  const size_t count = points.size() / 2;
  if (!Target || !Brush || !Factory || count < 2 || colour.Alpha == 0)
    return;
  TReleaser<ID2D1PathGeometry> g;
  if (FAILED(Factory->CreatePathGeometry(&g)))
    return;
  TReleaser<ID2D1GeometrySink> sink;
  if (FAILED(g->Open(&sink)))
    return;
  // HOLLOW and OPEN leave the figure without a fill and without a line back to the first point.
  sink->BeginFigure(D2D1_POINT_2F{points[0], points[1]}, D2D1_FIGURE_BEGIN_HOLLOW);
  for (size_t i = 1; i < count; ++i)
    sink->AddLine(D2D1_POINT_2F{points[2 * i], points[2 * i + 1]});
  sink->EndFigure(D2D1_FIGURE_END_OPEN);
  if (FAILED(sink->Close()))
    return;
  // Round caps and joins keep sharp turns from growing mitre spikes. If the style can't be
  // created, the line is drawn with the default one.
  const D2D1_STROKE_STYLE_PROPERTIES sp{D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_FLAT,
                                        D2D1_LINE_JOIN_ROUND, 10.0f, D2D1_DASH_STYLE_SOLID, 0};
  TReleaser<ID2D1StrokeStyle> style;
  if (FAILED(Factory->CreateStrokeStyle(&sp, nullptr, 0, &style)))
    style.P = nullptr;
  SetBrushColour(colour);
  Target->DrawGeometry(g.P, Brush, width, style.P);
}

void TVellomaD2DCanvas::DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& colour, float width,
                                 uint8_t style) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  SetBrushColour(colour);
  // Dotted (2) and dashed (3) get round dashes; solid, double and wavy one plain line.
  TReleaser<ID2D1StrokeStyle> stroke;
  // Factory is needed only for dots and dashes; without it, or if creation fails, the line is
  // drawn solid.
  if ((style == 2 || style == 3) && Factory) {
    const D2D1_STROKE_STYLE_PROPERTIES sp{D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND,
                                          D2D1_LINE_JOIN_ROUND, 1.0f,
                                          style == 2 ? D2D1_DASH_STYLE_DOT : D2D1_DASH_STYLE_DASH, 0};
    if (FAILED(Factory->CreateStrokeStyle(&sp, nullptr, 0, &stroke)))
      stroke.P = nullptr;
  }
  Target->DrawLine(D2D1_POINT_2F{x1, y1}, D2D1_POINT_2F{x2, y2}, Brush, width, stroke.P);
}

} // namespace lorimand

/*
 * Turns the background properties of a style into layers, works out where each one goes and has
 * the container draw it. LoadFromStyle copies the property lists and resolves their lengths;
 * PrepareLayer then fills a paint record for one layer index, and DrawLayer needs that record for
 * the same index. Image layers take the indices from 0, and the colour, when its alpha is not 0,
 * comes after the last image. Gradient layers are created at drawing time, when the image
 * rectangle and the current colour are known, and BuildColorPoints turns their CSS stops into
 * ordered offsets.
 */
#include "Velloma/Css/Velloma.Background.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Style.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace lorimand {

namespace {

// px of a length whose unit is absolute; the metric units, which ResolveLengths
// should have turned into px already, count with a 16 px font and no viewport.
double LengthPx(const TVellomaCssLength& l) {
  // Value() is 0 for a predefined length, so a keyword measures 0 here.
  const double v = l.Value();
  switch (l.Units()) {
  // The absolute units go through 96 px to the inch: 12pt is 12 * 96 / 72 = 16 px.
  case cssUnitsIn:
    return v * 96;
  case cssUnitsCm:
    return v * 96 / 2.54;
  case cssUnitsMm:
    return v * 96 / 25.4;
  case cssUnitsPt:
    return v * 96 / 72;
  case cssUnitsPc:
    return v * 96 / 6;
  case cssUnitsEm:
  case cssUnitsRem:
    return v * 16;
  case cssUnitsEx:
  case cssUnitsCh:
    return v * 8;
  case cssUnitsVw:
  case cssUnitsVh:
  case cssUnitsVmin:
  case cssUnitsVmax:
    return 0;
  default:
    return v;
  }
}

// Where a stop's length lies on a gradient line of the given length.
double StopOffset(const TVellomaCssLength& l, double length) {
  // The answer is a fraction of the line, 0 at its start and 1 at its end. Only the px forms below
  // depend on the length.
  if (l.IsPredefined())
    return 0;
  if (l.Units() == cssUnitsPercentage)
    return double(l.Value()) / 100;
  // The px part becomes a fraction and the percent part is added: 20px + 10% on a line of 200 is
  // 0.1 + 0.1 = 0.2. On a line without length the px part drops out.
  if (l.Units() == cssUnitsCalc)
    return (length > 0 ? double(l.Value()) / length : 0) + double(l.PercentPart()) / 100;
  const double px = LengthPx(l);
  // Without a length no fraction can be formed; the plain px number is used and still keeps the
  // stops in order.
  return length > 0 ? px / length : px;
}

// R, G and B run from 0 to 255 already multiplied by alpha, and A runs from 0 to 1.
struct TPremultiplied {
  double R = 0, G = 0, B = 0, A = 0;
};

// A colour with alpha 0 gets zero channels, so its hidden red, green and blue carry no weight in a
// sum.
TPremultiplied Premultiply(const TVellomaWebColor& c) {
  const double a = c.Alpha / 255.0;
  return {c.Red * a, c.Green * a, c.Blue * a, a};
}

// Rounds halves up, then clamps before the cast, since converting an out-of-range double to
// uint8_t is undefined.
uint8_t Channel(double v) { return static_cast<uint8_t>(std::clamp(std::floor(v + 0.5), 0.0, 255.0)); }

// The average colour of a pattern of points: each segment weighted by its length,
// in premultiplied alpha. Points all at one offset count as equally spaced (CSS
// Images 3 3.6).
TVellomaWebColor AverageColour(const std::vector<TVellomaColorPoint>& pts) {
  if (pts.empty())
    return TVellomaWebColor::Transparent();
  if (pts.size() == 1)
    return pts[0].Color;
  double span = double(pts.back().Offset) - pts.front().Offset;
  // Written as "not greater" so that a NaN span counts as equal spacing too.
  const bool equal = !(span > 0);
  TPremultiplied sum;
  double total = 0;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const double w = equal ? 1.0 : double(pts[i + 1].Offset) - pts[i].Offset;
    const TPremultiplied a = Premultiply(pts[i].Color), b = Premultiply(pts[i + 1].Color);
    // A colour that changes evenly averages to the mean of its two ends. Red at 0, blue at 0.5 and
    // blue at 1 give 63.75 red and 191.25 blue, rounded to 64 and 191.
    sum.R += w * (a.R + b.R) / 2;
    sum.G += w * (a.G + b.G) / 2;
    sum.B += w * (a.B + b.B) / 2;
    sum.A += w * (a.A + b.A) / 2;
    total += w;
  }
  // Both values are divisors below; a wholly transparent pattern ends here.
  if (!(total > 0) || !(sum.A > 0))
    return TVellomaWebColor::Transparent();
  const double a = sum.A / total;
  // Dividing by total gives the premultiplied mean, and dividing by a takes the alpha out of the
  // channels again.
  return TVellomaWebColor::Create(Channel(sum.R / total / a), Channel(sum.G / total / a), Channel(sum.B / total / a),
                                  Channel(a * 255));
}

TVellomaWebColor Mix(const TVellomaWebColor& a, const TVellomaWebColor& b, double t) {
  const TPremultiplied pa = Premultiply(a), pb = Premultiply(b);
  const double alpha = pa.A + (pb.A - pa.A) * t;
  // No division by a zero alpha; the channels of a are kept.
  if (!(alpha > 0))
    return TVellomaWebColor::Create(a.Red, a.Green, a.Blue, 0);
  const auto ch = [&](double x, double y) { return Channel((x + (y - x) * t) / alpha); };
  return TVellomaWebColor::Create(ch(pa.R, pb.R), ch(pa.G, pb.G), ch(pa.B, pb.B), Channel(alpha * 255));
}

// The colour at offset t of points in order (hints not taken into account).
TVellomaWebColor ColourAt(const std::vector<TVellomaColorPoint>& pts, double t) {
  // Needs at least one point and ascending offsets. Before the first point and after the last the
  // end colours hold.
  if (t <= pts.front().Offset)
    return pts.front().Color;
  for (size_t i = 0; i + 1 < pts.size(); ++i) {
    const double a = pts[i].Offset, b = pts[i + 1].Offset;
    if (t <= b)
      return b > a ? Mix(pts[i].Color, pts[i + 1].Color, (t - a) / (b - a)) : pts[i + 1].Color;
  }
  return pts.back().Color;
}

// A non-repeating gradient covers 0..1 exactly: the end colours are extended, or the
// points past an end are cut there.
void ClampToUnit(std::vector<TVellomaColorPoint>& pts) {
  // The colour at 0 is read before the points up to 0 are dropped. Red at -0.5 and blue at 0.5
  // leave 128, 0, 128 at 0 and blue at 0.5.
  if (pts.front().Offset < 0) {
    const TVellomaWebColor c = ColourAt(pts, 0);
    std::vector<TVellomaColorPoint> kept{TVellomaColorPoint::Init(0, c)};
    for (const auto& p : pts)
      if (p.Offset > 0)
        kept.push_back(p);
    pts = std::move(kept);
  }
  if (pts.back().Offset > 1) {
    const TVellomaWebColor c = ColourAt(pts, 1);
    std::vector<TVellomaColorPoint> kept;
    for (const auto& p : pts)
      if (p.Offset < 1)
        kept.push_back(p);
    kept.push_back(TVellomaColorPoint::Init(1, c));
    pts = std::move(kept);
  }
  // Points that all lay below 0 or all above 1 have shrunk to a single one by now; these two steps
  // stretch it into a solid colour over 0..1, so the list ends with at least two points.
  if (pts.front().Offset > 0)
    pts.insert(pts.begin(), TVellomaColorPoint::Init(0, pts.front().Color));
  if (pts.back().Offset < 1)
    pts.push_back(TVellomaColorPoint::Init(1, pts.back().Color));
}

// Repeats the pattern both ways until it covers 0..1, within the point cap; where
// the cap stops it, the pattern's average colour fills the rest.
void RepeatColorPoints(std::vector<TVellomaColorPoint>& pts) {
  // A copy, because pts is replaced while the pattern is still needed.
  const std::vector<TVellomaColorPoint> pattern = pts;
  const double first = pattern.front().Offset;
  const double period = double(pattern.back().Offset) - first;
  const TVellomaWebColor average = AverageColour(pattern);
  if (!(period > 1e-6) || !std::isfinite(period)) {
    // CSS Images 3 3.6: a period of (about) zero is drawn as the average colour.
    pts = {TVellomaColorPoint::Init(0, average), TVellomaColorPoint::Init(1, average)};
    return;
  }
  // Offsets are single precision: a pattern that reaches 1 within rounding is done.
  constexpr double kOffsetEpsilon = 1e-6;
  const size_t n = pattern.size();
  // Hints are on the same scale as offsets, so they have to move with them.
  const auto shifted = [&](double shift) {
    std::vector<TVellomaColorPoint> copy = pattern;
    for (auto& p : copy) {
      p.Offset = static_cast<float>(p.Offset + shift);
      p.Hint = static_cast<float>(p.Hint + shift);
    }
    return copy;
  };
  size_t count = n;
  std::vector<TVellomaColorPoint> forward;
  // Before copy k is added, the points reach the last offset plus k - 1 periods. A pattern over
  // 0..0.4 reaches 0.4, then 0.8, and after two copies 1.2, where the loop ends.
  for (size_t k = 1; double(pattern.back().Offset) + (k - 1) * period < 1 - kOffsetEpsilon; ++k) {
    // The first filler point shares the offset of the last real one, which makes a hard edge; the
    // second carries the average on to 1. Fillers are added even when they take the total past the
    // cap.
    if (count + n > VellomaMaxRepeatedColorPoints) {
      const float from = forward.empty() ? pattern.back().Offset : forward.back().Offset;
      forward.push_back(TVellomaColorPoint::Init(from, average));
      forward.push_back(TVellomaColorPoint::Init(std::max(from, 1.0f), average));
      count += 2;
      break;
    }
    const auto copy = shifted(double(k) * period);
    forward.insert(forward.end(), copy.begin(), copy.end());
    count += n;
  }
  std::vector<TVellomaColorPoint> backward;  // built nearest first, reversed below
  // count goes on from the forward copies, so both directions share one cap and the forward side
  // is served first.
  for (size_t k = 1; first - (k - 1) * period > kOffsetEpsilon; ++k) {
    if (count + n > VellomaMaxRepeatedColorPoints) {
      const float to = backward.empty() ? pattern.front().Offset : backward.back().Offset;
      backward.push_back(TVellomaColorPoint::Init(to, average));
      backward.push_back(TVellomaColorPoint::Init(std::min(to, 0.0f), average));
      break;
    }
    auto copy = shifted(-double(k) * period);
    // Inserted back to front, so offsets in backward descend and back() is the lowest one so far.
    backward.insert(backward.end(), copy.rbegin(), copy.rend());
    count += n;
  }
  std::vector<TVellomaColorPoint> out(backward.rbegin(), backward.rend());
  out.insert(out.end(), pattern.begin(), pattern.end());
  out.insert(out.end(), forward.begin(), forward.end());
  // Whole copies are added, so the result may start below 0 and end above 1; it is not cut there.
  pts = std::move(out);
}

// Starts from the middle of the rectangle and replaces one axis at a time. A side keyword wins
// over a length on its axis; a length is measured from the left or top edge.
TVellomaPointF Center(const TVellomaGradient& g, const TVellomaPosition& r) {
  float x = r.X + r.Width / 2, y = r.Y + r.Height / 2;
  if (g.Flags & gfLeft)
    x = r.X;
  else if (g.Flags & gfRight)
    x = r.Right();
  else if (g.Flags & gfLengthX)
    x = r.X + g.PositionX.CalcPercent(r.Width);
  if (g.Flags & gfTop)
    y = r.Y;
  else if (g.Flags & gfBottom)
    y = r.Bottom();
  else if (g.Flags & gfLengthY)
    y = r.Y + g.PositionY.CalcPercent(r.Height);
  return {x, y};
}

// CSS repeats a list that is shorter than the list of images: with two entries, image 2 takes
// entry 0 again. The answer is a reference, so a fallback that is kept by reference has to outlive
// the call.
template <class T>
const T& Cyclic(const std::vector<T>& list, size_t i, const T& fallback) {
  return list.empty() ? fallback : list[i % list.size()];
}

} // namespace

// Gives points of alpha 0 the channels of their neighbours, so that blending plain channels does
// not pull a fade towards black. A transparent point in the middle has two neighbours and becomes
// two points at one offset: red, transparent, blue turns into red, clear red, clear blue, blue.
void TVellomaGradientBase::FixTransparentPoints() {
  auto& p = ColorPoints;
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i].Color.Alpha != 0 || p.size() < 2)
      continue;
    const auto take = [](TVellomaColorPoint& dst, const TVellomaColorPoint& src) {
      dst.Color.Red = src.Color.Red;
      dst.Color.Green = src.Color.Green;
      dst.Color.Blue = src.Color.Blue;
      dst.Color.IsCurrentColor = src.Color.IsCurrentColor;
      dst.Color.Alpha = 0;
    };
    if (i == 0) {
      take(p[0], p[1]);
    } else if (i + 1 == p.size()) {
      take(p[i], p[i - 1]);
    } else {
      // Both colours are taken before the insert, which moves the elements. The original stays
      // second in the pair and so keeps its hint for the stretch after it.
      TVellomaColorPoint before = TVellomaColorPoint::Init(p[i].Offset, p[i].Color);
      take(before, p[i - 1]);
      take(p[i], p[i + 1]);
      p.insert(p.begin() + static_cast<std::ptrdiff_t>(i), before);
      // Without this step the loop would meet the original again, still at alpha 0, and split it
      // without end.
      ++i;  // past the pair
    }
  }
}

// Places the stops in double precision, then stores them as points in layer. length is the
// gradient line in px and matters only for stops given in px or calc. False means a kind that is
// no gradient function or a list without a colour stop; the layer is then left as it was.
bool BuildColorPoints(TVellomaGradientBase& layer, float length, const TVellomaGradient& gradient,
                      const TVellomaWebColor& currentColor) {
  if (!IsGradientFunctionId(gradient.Kind))
    return false;
  struct TEntry {
    bool Hint;
    // Set once Pos is known, whether given or worked out below.
    bool Has;
    double Pos;
    TVellomaWebColor Color;
  };
  std::vector<TEntry> e;
  for (const auto& s : gradient.Stops) {
    TEntry t{s.IsHint != 0, false, 0, s.Color};
    if (s.HasLength) {
      t.Has = true;
      t.Pos = StopOffset(s.Length, length);
    } else if (s.HasAngle) {
      t.Has = true;
      // Angles become fractions of a turn: 90 degrees is 0.25.
      t.Pos = double(s.Angle) / 360;
    }
    // An infinite position would give NaN in the differences below, so a large finite one stands
    // in; NaN itself goes to the low side.
    if (t.Has && !std::isfinite(t.Pos))
      t.Pos = t.Pos > 0 ? 1e6 : -1e6;
    if (!t.Hint && t.Color.IsCurrentColor)
      t.Color = currentColor;
    e.push_back(t);
  }
  // Indices of the colour stops alone, so that hints keep their place in e but take no share when
  // stops are spread.
  std::vector<size_t> stops;
  for (size_t i = 0; i < e.size(); ++i)
    if (!e[i].Hint)
      stops.push_back(i);
  if (stops.empty())
    return false;
  // CSS Images 3 3.5.3, colour stop fix-up:
  // 1. an unpositioned first stop is at 0%, an unpositioned last stop at 100%;
  if (!e[stops.front()].Has)
    e[stops.front()] = {false, true, 0, e[stops.front()].Color};
  // A lone stop already got 0 from the step before and stays there.
  if (!e[stops.back()].Has)
    e[stops.back()] = {false, true, 1, e[stops.back()].Color};
  // 2. a position below the largest one before it becomes that largest one;
  double largest = -std::numeric_limits<double>::infinity();
  // Positioned hints take part as well. Stops at 0.6 and then 0.3 both end up at 0.6.
  for (auto& t : e)
    if (t.Has) {
      t.Pos = std::max(t.Pos, largest);
      largest = t.Pos;
    }
  // 3. runs of unpositioned stops are spread evenly between their neighbours.
  for (size_t k = 0; k < stops.size();) {
    if (e[stops[k]].Has) {
      ++k;
      continue;
    }
    size_t end = k;
    // The first and last stops have positions by now, so this search ends inside the list and k -
    // 1 below is a valid index.
    while (!e[stops[end]].Has)
      ++end;
    const double p = e[stops[k - 1]].Pos, q = e[stops[end]].Pos;
    const size_t m = end - k;
    for (size_t j = 0; j < m; ++j) {
      e[stops[k + j]].Has = true;
      // Two open stops between 0 and 0.9 have m = 2 and land on 0.3 and 0.6.
      e[stops[k + j]].Pos = p + (q - p) * double(j + 1) / double(m + 1);
    }
    k = end;
  }
  std::vector<TVellomaColorPoint>& pts = layer.ColorPoints;
  pts.clear();
  for (size_t i = 0; i < e.size(); ++i) {
    if (!e[i].Hint) {
      pts.push_back(TVellomaColorPoint::Init(static_cast<float>(e[i].Pos), e[i].Color));
    } else if (!pts.empty() && e[i].Has) {
      // A hint lies between the stops around it.
      double h = std::max(e[i].Pos, double(pts.back().Offset));
      for (size_t j = i + 1; j < e.size(); ++j)
        if (!e[j].Hint) {
          h = std::min(h, e[j].Pos);
          break;
        }
      // The hint is stored on the point before it. A hint ahead of the first colour stop, or one
      // without a position, is dropped.
      pts.back().HasHint = 1;
      pts.back().Hint = static_cast<float>(h);
    }
  }
  bool transparent = false;
  for (const auto& p : pts)
    transparent |= p.Color.Alpha == 0;
  // Clamping blends in premultiplied alpha, so it can run before the transparent points get their
  // new channels.
  if (!gradient.IsRepeating())
    ClampToUnit(pts);
  if (transparent)
    layer.FixTransparentPoints();
  // Repeating comes last, so the copies already contain the split transparent points.
  if (gradient.IsRepeating())
    RepeatColorPoints(pts);
  return true;
}

// Coordinates are relative to the box with y downwards; angle 0 points up and grows clockwise.
void LinearGradientLine(float angle, float w, float h, TVellomaPointF& start, TVellomaPointF& end) {
  double a = std::fmod(double(angle), 360.0);
  // fmod of an infinity is NaN, so a non-finite angle falls back to 180, top to bottom.
  if (!std::isfinite(a))
    a = 180;
  if (a < 0)
    a += 360;
  // The four straight directions are answered apart: the tangent below has no finite value at 0
  // and 180. The line may run along an edge, since the colour does not change across it.
  if (a == 0) {
    start = {0, h};
    end = {0, 0};
    return;
  }
  if (a == 90) {
    start = {0, 0};
    end = {w, 0};
    return;
  }
  if (a == 180) {
    start = {0, 0};
    end = {0, h};
    return;
  }
  if (a == 270) {
    start = {w, 0};
    end = {0, 0};
    return;
  }
  // CSS Images 3 3.1.1: the line through the centre at the angle, its ends where the
  // perpendiculars through the corners it points into meet it. Centre coordinates
  // with y upwards.
  const double hw = double(w) / 2, hh = double(h) / 2;
  double cx = hw, cy = hh;
  if (a < 90) {
    cx = hw;
    cy = hh;
  } else if (a < 180) {
    cx = hw;
    cy = -hh;
  } else if (a < 270) {
    cx = -hw;
    cy = -hh;
  } else {
    cx = -hw;
    cy = hh;
  }
  // s is the slope of the line, and ex, ey is the corner projected onto it. For a box of 100 by
  // 100 at 45 degrees, s is 1 and ex = (50 + 50) / 2 = 50, so the line runs from 0, 100 to 100, 0.
  const double s = std::tan((90 - a) * std::numbers::pi / 180);
  const double ex = (s * cy + cx) / (s * s + 1);
  const double ey = s * ex;
  // Back to y downwards; the start is the end mirrored through the centre.
  end = {static_cast<float>(hw + ex), static_cast<float>(hh - ey)};
  start = {static_cast<float>(hw - ex), static_cast<float>(hh + ey)};
}

// Starts from a fresh record and takes a property only when its value has the expected kind;
// otherwise the default stays.
void TVellomaBackground::LoadFromStyle(const TVellomaStyle& style, const TVellomaLengthToPixels& toPixels) {
  *this = TVellomaBackground();
  const TVellomaPropertyValue& colour = style.GetProperty(vsid_background_color);
  if (colour.Kind == pvkColor)
    Color = colour.Color;
  const TVellomaPropertyValue& images = style.GetProperty(vsid_background_image);
  // Tokens that still wait for variables or metrics give no images. Otherwise each token gets one
  // slot, so image k lines up with entry k of the other lists; later code copes with an empty
  // slot.
  if (images.Kind == pvkTokens && !images.NeedsVariables && !images.NeedsMetrics)
    for (const auto& t : images.Tokens)
      Images.push_back(TVellomaImage::Parse(t));
  const TVellomaPropertyValue& base = style.GetProperty(vsid_background_image_baseurl);
  if (base.Kind == pvkString)
    BaseUrl = base.Text;
  const auto ints = [&](int32_t id, std::vector<int32_t>& out) {
    const TVellomaPropertyValue& v = style.GetProperty(id);
    if (v.Kind == pvkIntegerList)
      out = v.IntegerList;
  };
  ints(vsid_background_attachment, Attachments);
  ints(vsid_background_repeat, Repeats);
  ints(vsid_background_clip, Clips);
  ints(vsid_background_origin, Origins);
  const auto lengths = [&](int32_t id, std::vector<TVellomaCssLength>& out) {
    const TVellomaPropertyValue& v = style.GetProperty(id);
    if (v.Kind == pvkLengthList)
      out = v.LengthList;
  };
  lengths(vsid_background_position_x, PositionsX);
  lengths(vsid_background_position_y, PositionsY);
  const TVellomaPropertyValue& sizes = style.GetProperty(vsid_background_size);
  if (sizes.Kind == pvkSizeList)
    Sizes = sizes.SizeList;
  // Last, because it rewrites the lists copied above.
  ResolveLengths(toPixels);
}

void TVellomaBackground::ResolveLengths(const TVellomaLengthToPixels& toPixels) {
  const auto resolve = [&](TVellomaCssLength& l) {
    // Other lengths stay as they are, and PrepareLayer works them out against the box.
    if (LengthNeedsPixels(l))
      l = TVellomaCssLength::Make(toPixels(l), cssUnitsPx);
  };
  for (auto& l : PositionsX)
    resolve(l);
  for (auto& l : PositionsY)
    resolve(l);
  for (auto& s : Sizes) {
    resolve(s.Width);
    resolve(s.Height);
  }
  for (auto& image : Images)
    if (image && image->Gradient)
      image->Gradient->ResolveLengths(toPixels);
}

bool TVellomaBackground::IsEmpty() const {
  if (Color.Alpha != 0)
    return false;
  return std::all_of(Images.begin(), Images.end(), [](const auto& i) { return !i || i->IsEmpty(); });
}

int32_t TVellomaBackground::LayerCount() const {
  // Two images and a visible colour make 3 layers, with the colour at index 2.
  return static_cast<int32_t>(Images.size()) + (Color.Alpha != 0 ? 1 : 0);
}

// Answers 1 for the colour, 2 for an image URL, 3, 4 and 5 for linear, radial and conic gradients,
// and 0 when there is nothing to draw. DrawLayer switches on these numbers.
int32_t TVellomaBackground::LayerKind(int32_t i) const {
  const auto n = static_cast<int32_t>(Images.size());
  if (i == n && Color.Alpha != 0)
    return 1;
  if (i < 0 || i >= n || !Images[size_t(i)])
    return 0;
  const TVellomaImage& image = *Images[size_t(i)];
  if (image.Kind == ikUrl)
    return 2;
  if (image.Kind != ikGradient || !image.Gradient)
    return 0;
  if (image.Gradient->IsLinear())
    return 3;
  if (image.Gradient->IsRadial())
    return 4;
  return image.Gradient->IsConic() ? 5 : 0;
}

// The caller owns the layer. The kind test also covers the index, so Images can be read without
// another check.
std::unique_ptr<TVellomaBackgroundImage> TVellomaBackground::GetImageLayer(int32_t i) const {
  if (LayerKind(i) != 2)
    return nullptr;
  auto layer = std::make_unique<TVellomaBackgroundImage>();
  layer->Url = Images[size_t(i)]->Url;
  layer->BaseUrl = BaseUrl;
  return layer;
}

std::unique_ptr<TVellomaBackgroundColor> TVellomaBackground::GetColorLayer(int32_t i) const {
  if (LayerKind(i) != 1)
    return nullptr;
  auto layer = std::make_unique<TVellomaBackgroundColor>();
  // A current-colour flag is passed on unresolved; DrawLayer replaces it.
  layer->Color = Color;
  return layer;
}

// The pointer is borrowed from Images and lasts only as long as that entry does.
const TVellomaGradient* TVellomaBackground::GradientOf(int32_t i) const {
  if (i < 0 || size_t(i) >= Images.size() || !Images[size_t(i)] || !Images[size_t(i)]->Gradient)
    return nullptr;
  return Images[size_t(i)]->Gradient.get();
}

bool TVellomaBackground::PrepareLayer(int32_t i, const TVellomaPosition& contentBox, const TVellomaMargins& padding,
                                      const TVellomaMargins& border, const TVellomaCssBorderRadius& radii,
                                      bool isRoot, TVellomaContainer* container, TVellomaBackgroundPaint& paint) const {
  // Tested before Clear, so a bad index leaves paint untouched.
  if (i < 0 || i >= LayerCount())
    return false;
  paint.Clear();
  // The boxes grow outwards from the content box, padding first and then border.
  TVellomaPosition paddingBox = contentBox;
  paddingBox.AddMargins(padding);
  TVellomaPosition borderBox = paddingBox;
  borderBox.AddMargins(border);
  paint.BorderBox = borderBox;
  paint.Radii.Calc(radii, borderBox.Width, borderBox.Height);
  paint.IsRoot = isRoot ? 1 : 0;
  const auto boxOf = [&](int32_t which) {
    return which == 0 ? borderBox : which == 2 ? contentBox : paddingBox;
  };
  const auto n = static_cast<int32_t>(Images.size());
  if (i == n) {
    // The colour layer is clipped like the last image layer.
    const int32_t clip = Clips.empty() ? 0 : Clips[size_t(std::max(n - 1, 0)) % Clips.size()];
    paint.ClipBox = clip == 1 ? paddingBox : clip == 2 ? contentBox : borderBox;
    return true;
  }
  const size_t k = size_t(i);
  paint.Attachment = static_cast<uint8_t>(Cyclic(Attachments, k, 0));
  paint.Repeat = static_cast<uint8_t>(Cyclic(Repeats, k, 0));
  const int32_t clip = Cyclic(Clips, k, 0);
  const int32_t origin = Cyclic(Origins, k, 1);
  // Static, because the references taken through Cyclic below may point at these fallbacks.
  static const TVellomaCssSize autoSize =
      TVellomaCssSize::Make(TVellomaCssLength::MakePredefined(0), TVellomaCssLength::MakePredefined(0));
  static const TVellomaCssLength zero = TVellomaCssLength::Make(0, cssUnitsPercentage);
  const TVellomaCssSize& size = Cyclic(Sizes, k, autoSize);
  const TVellomaCssLength& px = Cyclic(PositionsX, k, zero);
  const TVellomaCssLength& py = Cyclic(PositionsY, k, zero);
  const TVellomaPosition originBox = boxOf(origin);
  paint.ClipBox = clip == 1 ? paddingBox : clip == 2 ? contentBox : borderBox;

  // The origin box is the size that stays when nothing below sets another.
  double w = originBox.Width, h = originBox.Height;
  // Predefined ids for the size: 0 is auto, 1 cover, 2 contain; the last two are read from the
  // width alone.
  const bool widthAuto = size.Width.IsPredefined() && size.Width.Predefined() == 0;
  const bool heightAuto = size.Height.IsPredefined() && size.Height.Predefined() == 0;
  const bool cover = size.Width.IsPredefined() && size.Width.Predefined() == 1;
  const bool contain = size.Width.IsPredefined() && size.Width.Predefined() == 2;
  if (LayerKind(i) == 2) {
    float nw = 0, nh = 0;
    if (container)
      container->GetImageSize(Images[k]->Url, BaseUrl, nw, nh);
    // The ratios need a positive natural size; without one the origin box stays.
    if (nw > 0 && nh > 0) {
      const double wh = double(nw) / nh, hw = double(nh) / nw;
      const double bw = originBox.Width, bh = originBox.Height;
      // CSS Backgrounds 3 3.9.
      if (cover) {
        // For an image of 100 by 50 in a box of 100 by 100, cover compares 100 with 50 and gives
        // 200 by 100, while contain gives 100 by 50.
        if (bh > bw * hw) {
          h = bh;
          w = h * wh;
        } else {
          w = bw;
          h = w * hw;
        }
      } else if (contain) {
        if (bh >= bw * hw) {
          w = bw;
          h = w * hw;
        } else {
          h = bh;
          w = h * wh;
        }
      } else if (widthAuto) {
        // An auto side follows the other one by the image's ratio; with both auto the natural size
        // is used.
        if (!heightAuto) {
          h = size.Height.CalcPercent(float(bh));
          w = h * wh;
        } else {
          w = nw;
          h = nh;
        }
      } else {
        w = size.Width.CalcPercent(float(bw));
        h = heightAuto ? w * hw : size.Height.CalcPercent(float(bh));
      }
    }
  } else {
    // Gradients have no natural size, so auto, cover and contain all keep the origin box.
    if (!size.Width.IsPredefined())
      w = size.Width.CalcPercent(originBox.Width);
    if (!size.Height.IsPredefined())
      h = size.Height.CalcPercent(originBox.Height);
  }
  // Percentages refer to the space left over: a 40 px image in a 100 px box at 50% starts at 30.
  // For an image larger than the box the space is negative and the image moves out past the edge.
  const float x = originBox.X + px.CalcPercent(static_cast<float>(originBox.Width - w));
  const float y = originBox.Y + py.CalcPercent(static_cast<float>(originBox.Height - h));
  paint.ImageRect.Init(x, y, static_cast<float>(w), static_cast<float>(h));
  return true;
}

void TVellomaBackground::DrawLayer(TVellomaDC dc, int32_t i, const TVellomaBackgroundPaint& paint,
                                   TVellomaContainer& container, const TVellomaWebColor& currentColor) const {
  // Images and gradients without area are skipped. The colour fill does not ask, as PrepareLayer
  // sets no ImageRect for it.
  const bool hasArea = paint.ImageRect.Width != 0 && paint.ImageRect.Height != 0;
  switch (LayerKind(i)) {
  case 1: {
    const auto layer = GetColorLayer(i);
    TVellomaWebColor c = layer->Color;
    if (c.IsCurrentColor)
      c = currentColor;
    container.DrawSolidFill(dc, paint, c);
    break;
  }
  case 2:
    if (hasArea)
      container.DrawBackgroundImage(dc, paint, Images[size_t(i)]->Url, BaseUrl);
    break;
  case 3:
    if (hasArea)
      if (const auto layer = CreateLinearLayer(i, paint, currentColor))
        container.DrawLinearGradient(dc, paint, *layer);
    break;
  case 4:
    if (hasArea)
      if (const auto layer = CreateRadialLayer(i, paint, currentColor))
        container.DrawRadialGradient(dc, paint, *layer);
    break;
  case 5:
    if (hasArea)
      if (const auto layer = CreateConicLayer(i, paint, currentColor))
        container.DrawConicGradient(dc, paint, *layer);
    break;
  default:
    break;
  }
}

std::unique_ptr<TVellomaLinearGradientLayer> TVellomaBackground::CreateLinearLayer(
    int32_t i, const TVellomaBackgroundPaint& paint, const TVellomaWebColor& currentColor) const {
  const TVellomaGradient* g = GradientOf(i);
  if (!g || !g->IsLinear())
    return nullptr;
  const TVellomaPosition& r = paint.ImageRect;
  const float w = r.Width, h = r.Height;
  double angle = g->Angle;
  // In a box of 200 by 100, top right gives 90 - atan2(200, 100) = 26.57 degrees, not 45. The
  // signs turn this to the other corners, and LinearGradientLine brings the result into one turn.
  if (g->Flags & (gfLeft | gfRight | gfTop | gfBottom)) {
    // "to <corner>": CSS Images 3 3.1.1, the angle that puts the corner at 100%
    // with the other two corners on the 50% line.
    const double a = (g->Flags & gfBottom) ? -double(w) : double(w);
    const double b = (g->Flags & gfLeft) ? -double(h) : double(h);
    angle = 90 - std::atan2(a, b) * 180 / std::numbers::pi;
  }
  auto layer = std::make_unique<TVellomaLinearGradientLayer>();
  LinearGradientLine(static_cast<float>(angle), w, h, layer->Start, layer->End);
  // The line was relative to the box and is moved to where the image rectangle lies.
  layer->Start = {layer->Start.X + r.X, layer->Start.Y + r.Y};
  layer->End = {layer->End.X + r.X, layer->End.Y + r.Y};
  layer->ColorSpace = g->ColorSpace;
  layer->HueMethod = g->HueMethod;
  // Measured on the final line, as px stops become fractions of it: 50 px on a line of 200 is
  // 0.25.
  const double length = std::hypot(double(layer->End.X) - layer->Start.X, double(layer->End.Y) - layer->Start.Y);
  if (!BuildColorPoints(*layer, static_cast<float>(length), *g, currentColor))
    return nullptr;
  return layer;
}

std::unique_ptr<TVellomaRadialGradientLayer> TVellomaBackground::CreateRadialLayer(
    int32_t i, const TVellomaBackgroundPaint& paint, const TVellomaWebColor& currentColor) const {
  const TVellomaGradient* g = GradientOf(i);
  if (!g || !g->IsRadial())
    return nullptr;
  const TVellomaPosition& r = paint.ImageRect;
  auto layer = std::make_unique<TVellomaRadialGradientLayer>();
  layer->Center = Center(*g, r);
  const double cx = layer->Center.X, cy = layer->Center.Y;
  // Absolute distances, so a centre outside the rectangle works as well.
  const double left = std::fabs(cx - r.X), right = std::fabs(r.Right() - cx);
  const double top = std::fabs(cy - r.Y), bottom = std::fabs(r.Bottom() - cy);
  const bool circle = g->Shape == grShapeCircle;
  double rx = 0, ry = 0;
  // CSS Images 3 3.2.2: the ending shape's size.
  const auto throughPoint = [&](double ratio, double dx, double dy) {
    if (!(ratio > 0) || !std::isfinite(ratio)) {
      rx = ry = 0;
      return;
    }
    rx = std::sqrt(dx * dx + (dy * ratio) * (dy * ratio));
    ry = rx / ratio;
  };
  switch (g->Size) {
  case grsClosestSide:
  case grsFarthestSide: {
    const bool closest = g->Size == grsClosestSide;
    const double hx = closest ? std::min(left, right) : std::max(left, right);
    const double hy = closest ? std::min(top, bottom) : std::max(top, bottom);
    // A circle has one radius, so it takes the nearer or farther of the two axes; an ellipse keeps
    // both.
    if (circle)
      rx = ry = closest ? std::min(hx, hy) : std::max(hx, hy);
    else {
      rx = hx;
      ry = hy;
    }
    break;
  }
  case grsClosestCorner:
  case grsFarthestCorner: {
    const bool closest = g->Size == grsClosestCorner;
    const double dx = closest ? std::min(left, right) : std::max(left, right);
    const double dy = closest ? std::min(top, bottom) : std::max(top, bottom);
    // A circle reaches the corner directly: 40 and 30 give 50.
    if (circle)
      rx = ry = std::hypot(dx, dy);
    else
      throughPoint(dy > 0 ? dx / dy : 0, dx, dy);
    break;
  }
  default:
    rx = g->RadiusX.CalcPercent(r.Width);
    // A circle reads only RadiusX, measured against the width.
    ry = circle ? rx : g->RadiusY.CalcPercent(r.Height);
    break;
  }
  layer->RadiusX = static_cast<float>(rx);
  layer->RadiusY = static_cast<float>(ry);
  layer->ColorSpace = g->ColorSpace;
  layer->HueMethod = g->HueMethod;
  // Stops given in px are measured along the horizontal radius.
  if (!BuildColorPoints(*layer, layer->RadiusX, *g, currentColor))
    return nullptr;
  return layer;
}

std::unique_ptr<TVellomaConicGradientLayer> TVellomaBackground::CreateConicLayer(
    int32_t i, const TVellomaBackgroundPaint& paint, const TVellomaWebColor& currentColor) const {
  const TVellomaGradient* g = GradientOf(i);
  if (!g || !g->IsConic())
    return nullptr;
  const TVellomaPosition& r = paint.ImageRect;
  auto layer = std::make_unique<TVellomaConicGradientLayer>();
  layer->Center = Center(*g, r);
  layer->FromAngle = g->FromAngle;
  double radius = 0;
  // The distance to the farthest corner, so that a circle of this radius covers the whole
  // rectangle.
  for (double x : {double(r.X), double(r.Right())})
    for (double y : {double(r.Y), double(r.Bottom())})
      radius = std::max(radius, std::hypot(x - layer->Center.X, y - layer->Center.Y));
  layer->Radius = static_cast<float>(radius);
  layer->ColorSpace = g->ColorSpace;
  layer->HueMethod = g->HueMethod;
  // Conic stops are angles or percentages of a turn, so there is no line length to pass. The
  // starting angle goes to the container in FromAngle and is not added to the offsets.
  if (!BuildColorPoints(*layer, 0, *g, currentColor))
    return nullptr;
  return layer;
}

} // namespace lorimand

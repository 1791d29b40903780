/*
 * Geometry of boxes and their borders: rounding and resizing rectangles, resolving CSS lengths
 * against a base, and preparing corner radii and border colours. Calc turns CSS radii into numbers
 * with CalcPercent, removes what is not positive and ends in ScaleToBox; Shrink can then reduce
 * them by the widths along the edges. FitToBox is a separate, per-corner limit. Sums and products
 * run in double and are narrowed to float when stored.
 */
#include "Velloma/Base/Velloma.Types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace lorimand {

void TVellomaPosition::RoundToPixels() {
  // The far edges have to be taken before X and Y are overwritten.
  const double right = std::nearbyint(double(X) + Width);
  const double bottom = std::nearbyint(double(Y) + Height);
  const double x = std::nearbyint(double(X));
  const double y = std::nearbyint(double(Y));
  X = static_cast<float>(x);
  Y = static_cast<float>(y);
  Width = static_cast<float>(right - x);
  Height = static_cast<float>(bottom - y);
}

// The near corner moves out and the size grows by both sides: X 10 and Width 100 with margins 5
// and 3 become 5 and 108.
void TVellomaPosition::AddMargins(const TVellomaMargins& m) {
  X = static_cast<float>(double(X) - m.Left);
  Y = static_cast<float>(double(Y) - m.Top);
  Width = static_cast<float>(double(Width) + m.Left + m.Right);
  Height = static_cast<float>(double(Height) + m.Top + m.Bottom);
}

// The size is not held at 0: a width of 50 less margins of 30 and 30 gives -10.
void TVellomaPosition::RemoveMargins(const TVellomaMargins& m) {
  X = static_cast<float>(double(X) + m.Left);
  Y = static_cast<float>(double(Y) + m.Top);
  Width = static_cast<float>(double(Width) - m.Left - m.Right);
  Height = static_cast<float>(double(Height) - m.Top - m.Bottom);
}

// Stores the simplest unit that can hold the sum, and calc only when both parts count. The
// predefined mark is cleared first because CalcPercent answers 0 while it is set.
void TVellomaCssLength::SetCalc(float px, float percent) {
  FIsPredefined = 0;
  FPredefinedId = 0;
  if (percent == 0) {
    FValue = px;
    FPercentPart = 0;
    FUnits = cssUnitsPx;
  } else if (!(px == 0)) {  // NaN counts as not 0
    FValue = px;
    FPercentPart = percent;
    FUnits = cssUnitsCalc;
  } else {
    FValue = percent;
    FPercentPart = 0;
    FUnits = cssUnitsPercentage;
  }
}

float TVellomaCssLength::CalcPercent(float base) const {
  if (FIsPredefined)
    return 0;
  // With 10 px and 50 percent, a base of 200 gives 10 + 100 = 110.
  if (FUnits == cssUnitsCalc)
    return static_cast<float>(double(FValue) + double(FPercentPart) * base / 100.0);
  if (FUnits == cssUnitsPercentage)
    return static_cast<float>(double(FValue) * base / 100.0);
  // For all other units the stored number comes back unconverted and base plays no part.
  return FValue;
}

bool TVellomaCssBorders::IsVisible() const {
  // NaN != 0 is true, so a NaN width counts as visible.
  return Left.Width.Value() != 0 || Top.Width.Value() != 0 || Right.Width.Value() != 0 ||
         Bottom.Width.Value() != 0;
}

bool TVellomaBorders::IsVisible() const {
  return Left.Width != 0 || Top.Width != 0 || Right.Width != 0 || Bottom.Width != 0;
}

// One positive component is enough, even if its partner on the same corner is 0; NaN does not
// count.
bool TVellomaBorderRadii::IsAnyPositive() const {
  return TopLeftX > 0 || TopLeftY > 0 || TopRightX > 0 || TopRightY > 0 || BottomRightX > 0 || BottomRightY > 0 ||
         BottomLeftX > 0 || BottomLeftY > 0;
}

namespace {
// The eight radii, for the steps that treat them all alike.
std::array<float*, 8> AllRadii(TVellomaBorderRadii& b) {
  // The pointers lead into b itself, so writing through them changes the radii, and they are valid
  // only as long as b is.
  return {&b.TopLeftX, &b.TopLeftY, &b.TopRightX, &b.TopRightY, &b.BottomRightX, &b.BottomRightY, &b.BottomLeftX,
          &b.BottomLeftY};
}
} // namespace

void TVellomaBorderRadii::ClampNegative() {
  for (float* r : AllRadii(*this))
    if (*r < 0)
      *r = 0;
}

namespace {
void FitCorner(float& x, float& y, double halfW, double halfH) {
  if (x > halfW || y > halfH) {
    // x or y exceeds a half, so it is positive: the divisions below are by a positive
    // number except for the other component, which may be 0 (then its ratio is
    // unbounded and the other ratio decides).
    const double fx = x > 0 ? halfW / x : INFINITY;
    const double fy = y > 0 ? halfH / y : INFINITY;
    // One factor for both components keeps the shape of the corner: 40 by 10 with halves of 20 has
    // ratios 0.5 and 2 and becomes 20 by 5.
    const double f = std::min(fx, fy);
    x = static_cast<float>(x * f);
    y = static_cast<float>(y * f);
  }
}
} // namespace

// Limits each corner on its own to half the box, so an oversized corner does not shrink the
// others, unlike in ScaleToBox.
void TVellomaBorderRadii::FitToBox(float width, float height) {
  ClampNegative();
  const double halfW = double(width) / 2;
  const double halfH = double(height) / 2;
  FitCorner(TopLeftX, TopLeftY, halfW, halfH);
  FitCorner(TopRightX, TopRightY, halfW, halfH);
  FitCorner(BottomRightX, BottomRightY, halfW, halfH);
  FitCorner(BottomLeftX, BottomLeftY, halfW, halfH);
  // A negative box size would give negative factors; radii never go below 0.
  ClampNegative();
}

// Scales all eight radii by the one factor that the tightest side needs. Top radii of 80 and 120
// on a width of 100 give 0.5, so they become 40 and 60 and the others are halved too.
void TVellomaBorderRadii::ScaleToBox(float width, float height) {
  ClampNegative();
  // An infinite radius would make the factor 0, and infinity times 0 is NaN.
  for (float* r : AllRadii(*this))
    if (std::isinf(*r))
      *r = std::numeric_limits<float>::max();
  double f = 1;
  // The parameters are double so that two radii of the largest float can be added without
  // overflow. A negative side counts as 0, which brings the radii to 0.
  const auto limit = [&f](double side, double a, double b) {
    const double sum = a + b;
    if (sum > 0 && sum > side)
      f = std::min(f, std::max(side, 0.0) / sum);
  };
  limit(width, TopLeftX, TopRightX);
  limit(width, BottomLeftX, BottomRightX);
  limit(height, TopLeftY, BottomLeftY);
  limit(height, TopRightY, BottomRightY);
  if (f < 1)
    for (float* r : AllRadii(*this))
      *r = static_cast<float>(*r * f);
}

// Each component loses the width of the side it is measured from: a corner of 10 by 10 with Left 4
// and Top 12 becomes 6 by 0, a square corner.
void TVellomaBorderRadii::Shrink(const TVellomaMargins& b) {
  TopLeftX = static_cast<float>(double(TopLeftX) - b.Left);
  TopLeftY = static_cast<float>(double(TopLeftY) - b.Top);
  TopRightX = static_cast<float>(double(TopRightX) - b.Right);
  TopRightY = static_cast<float>(double(TopRightY) - b.Top);
  BottomRightX = static_cast<float>(double(BottomRightX) - b.Right);
  BottomRightY = static_cast<float>(double(BottomRightY) - b.Bottom);
  BottomLeftX = static_cast<float>(double(BottomLeftX) - b.Left);
  BottomLeftY = static_cast<float>(double(BottomLeftY) - b.Bottom);
  ClampNegative();
}

// Horizontal radii take percentages of the width and vertical ones of the height, so 50% in a box
// of 200 by 100 gives 100 by 50.
void TVellomaBorderRadii::Calc(const TVellomaCssBorderRadius& css, float width, float height) {
  TopLeftX = css.TopLeftX.CalcPercent(width);
  TopLeftY = css.TopLeftY.CalcPercent(height);
  TopRightX = css.TopRightX.CalcPercent(width);
  TopRightY = css.TopRightY.CalcPercent(height);
  BottomRightX = css.BottomRightX.CalcPercent(width);
  BottomRightY = css.BottomRightY.CalcPercent(height);
  BottomLeftX = css.BottomLeftX.CalcPercent(width);
  BottomLeftY = css.BottomLeftY.CalcPercent(height);
  // NaN from a NaN length counts as 0.
  for (float* r : AllRadii(*this))
    if (!(*r > 0))
      *r = 0;
  ScaleToBox(width, height);
}

// Replaces inset and outset by solid sides in two shades. The shades come from the channels as
// they stand, so a current colour must already be filled in there.
void TVellomaBorders::ResolveInsetOutset() {
  TVellomaBorder* sides[] = {&Left, &Top, &Right, &Bottom};
  if (std::none_of(std::begin(sides), std::end(sides),
                   [](const TVellomaBorder* s) { return s->Style == bsInset || s->Style == bsOutset; }))
    return;
  const auto darker = [](TVellomaWebColor c) {
    c.Red = static_cast<uint8_t>(c.Red / 2);
    c.Green = static_cast<uint8_t>(c.Green / 2);
    c.Blue = static_cast<uint8_t>(c.Blue / 2);
    c.IsCurrentColor = 0;
    return c;
  };
  const auto lighter = [](TVellomaWebColor c) {
    // Goes half the way to 255, rounded down: 0 becomes 127 and 200 becomes 227.
    c.Red = static_cast<uint8_t>(c.Red + (255 - c.Red) / 2);
    c.Green = static_cast<uint8_t>(c.Green + (255 - c.Green) / 2);
    c.Blue = static_cast<uint8_t>(c.Blue + (255 - c.Blue) / 2);
    c.IsCurrentColor = 0;
    return c;
  };
  for (int i = 0; i < 4; ++i) {
    TVellomaBorder& s = *sides[i];
    if (s.Style != bsInset && s.Style != bsOutset)
      continue;
    // Depends on the order of sides, where Left and Top come first.
    const bool leftTop = i < 2;
    const bool inset = s.Style == bsInset;
    // Inset darkens left and top and lightens right and bottom; outset does the reverse.
    s.Color = (leftTop == inset) ? darker(s.Color) : lighter(s.Color);
    // As the side is solid now, a second call leaves its colour alone.
    s.Style = bsSolid;
  }
}

} // namespace lorimand

/*
 * Pins the arithmetic of the layout value types: boxes, margins, CSS lengths, corner radii and
 * borders. CSS values come first and are resolved against a box size into plain floats, which are
 * then fitted, shrunk or rounded. NaN, infinite and negative input is included, because each type
 * has its own rule for it.
 */
#include "Velloma/Base/Velloma.Types.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lorimand {
namespace {

// Touching edges count as an intersection, yet a point on the right or bottom edge is outside, so
// two adjacent boxes never both claim a point. NaN intersects nothing.
TEST(VellomaTypes, PositionIntersectionAndPoints) {
  TVellomaPosition a, b;
  a.Init(0, 0, 10, 10);
  b.Init(10, 0, 5, 5);  // shares the right edge
  EXPECT_TRUE(a.DoesIntersect(b));
  EXPECT_TRUE(b.DoesIntersect(a));
  b.Init(10.5f, 0, 5, 5);
  EXPECT_FALSE(a.DoesIntersect(b));
  b.Init(NAN, 0, 5, 5);
  EXPECT_FALSE(a.DoesIntersect(b));
  EXPECT_TRUE(a.IsPointInside(0, 0));
  EXPECT_FALSE(a.IsPointInside(10, 5));
  EXPECT_FALSE(a.IsPointInside(5, 10));
  EXPECT_TRUE(a.IsPointInside(9.99f, 9.99f));
  EXPECT_EQ(a.Right(), 10);
  EXPECT_EQ(a.Bottom(), 10);
}

// The edges are rounded and the size is their difference, so boxes that share an edge still share
// it afterwards: 0.5 to 1.5 becomes 0 to 2, and 1.5 to 2.5 becomes 2 to 2, with width 0.
TEST(VellomaTypes, RoundToPixels) {
  struct Case { float X, Y, W, H, Xr, Yr, Wr, Hr; };
  const Case cases[] = {
    {0.5f, 0, 1.0f, 1, 0, 0, 2, 1},   // right edge 1.5 rounds to 2
    {1.5f, 0, 1.0f, 1, 2, 0, 0, 1},   // right edge 2.5 rounds to 2
    {2.5f, 3.5f, 1, 1, 2, 4, 2, 0},   // halves to even
    {-0.5f, -1.5f, 2, 2, 0, -2, 2, 2},
  };
  for (const Case& c : cases) {
    TVellomaPosition p;
    p.Init(c.X, c.Y, c.W, c.H);
    p.RoundToPixels();
    EXPECT_EQ(p.X, c.Xr) << c.X;
    EXPECT_EQ(p.Y, c.Yr) << c.Y;
    EXPECT_EQ(p.Width, c.Wr) << c.X;
    EXPECT_EQ(p.Height, c.Hr) << c.Y;
  }
}

TEST(VellomaTypes, MarginsAndFontMetrics) {
  // The order is left, right, top, bottom, which the sums show: 1 + 2 is the width and 3 + 4 the
  // height.
  TVellomaMargins m{1, 2, 3, 4};
  EXPECT_EQ(m.Width(), 3);
  EXPECT_EQ(m.Height(), 7);
  TVellomaPosition p;
  p.Init(10, 10, 100, 50);
  p.AddMargins(m);
  EXPECT_EQ(p.X, 9);
  EXPECT_EQ(p.Y, 7);
  EXPECT_EQ(p.Width, 103);
  EXPECT_EQ(p.Height, 57);
  p.RemoveMargins(m);
  EXPECT_EQ(p.X, 10);
  EXPECT_EQ(p.Width, 100);

  TVellomaFontMetrics fm;
  fm.Ascent = 20;
  // Has to run after Ascent is set, since it fills in both shifts: 20 gives 5 and 7.
  fm.CalcShifts();
  EXPECT_FLOAT_EQ(fm.SubShift, 5);
  EXPECT_FLOAT_EQ(fm.SuperShift, 7);
}

// SetCalc takes pixels and a percentage and falls back to the simpler unit when one of them is 0.
// With both, 10 and 50 against 200 give 10 + 100 = 110. NaN is not 0, so it stays a calc value.
TEST(VellomaTypes, CssLengths) {
  TVellomaCssLength l;
  l.SetCalc(10, 0);
  EXPECT_EQ(l.Units(), cssUnitsPx);
  EXPECT_EQ(l.Value(), 10);
  l.SetCalc(0, 50);
  EXPECT_EQ(l.Units(), cssUnitsPercentage);
  EXPECT_EQ(l.CalcPercent(200), 100);
  l.SetCalc(10, 50);
  EXPECT_EQ(l.Units(), cssUnitsCalc);
  EXPECT_EQ(l.CalcPercent(200), 110);
  l.SetCalc(NAN, 50);
  EXPECT_EQ(l.Units(), cssUnitsCalc);

  // Only percentages use the base; an em value comes back as its bare number, not converted.
  EXPECT_EQ(TVellomaCssLength::Make(2, cssUnitsEm).CalcPercent(500), 2);
  const TVellomaCssLength p = TVellomaCssLength::MakePredefined(7);
  EXPECT_TRUE(p.IsPredefined());
  EXPECT_EQ(p.Predefined(), 7);
  EXPECT_EQ(p.CalcPercent(100), 0);
  l = TVellomaCssLength::Make(3, cssUnitsPx);
  EXPECT_EQ(l.Predefined(), 0);
  l.SetPredefined(5);
  EXPECT_EQ(l.Value(), 0);
  // The stored id outlives the switch to a length, so IsPredefined has to be asked and not the
  // field.
  l.SetValue(4, cssUnitsPt);
  EXPECT_FALSE(l.IsPredefined());
  EXPECT_EQ(l.FPredefinedId, 5);  // kept
}

TEST(VellomaTypes, RadiiFitShrinkClamp) {
  TVellomaBorderRadii r;
  r.TopLeftX = r.TopLeftY = r.TopRightX = r.TopRightY = 30;
  r.BottomRightX = r.BottomRightY = r.BottomLeftX = r.BottomLeftY = 30;
  // Half the height is 20, so the factor is 20 / 30. It applies to both axes, which is why x drops
  // to 20 although 30 would fit into the width.
  r.FitToBox(100, 40);
  EXPECT_FLOAT_EQ(r.TopLeftX, 20);
  EXPECT_FLOAT_EQ(r.TopLeftY, 20);
  EXPECT_FLOAT_EQ(r.BottomLeftY, 20);

  TVellomaBorderRadii n;
  n.TopLeftX = -5;
  n.TopLeftY = 30;
  n.FitToBox(100, 40);
  EXPECT_EQ(n.TopLeftX, 0);
  EXPECT_FLOAT_EQ(n.TopLeftY, 20);  // x is 0: the y ratio decides, no division by 0
  EXPECT_TRUE(n.IsAnyPositive());

  TVellomaBorderRadii s;
  s.TopLeftX = 5;
  s.TopLeftY = 8;
  // The margins are left 10, right 1, top 2, bottom 3: x is 5 - 10, held at 0, and y is 8 - 2 = 6.
  s.Shrink(TVellomaMargins{10, 1, 2, 3});
  EXPECT_EQ(s.TopLeftX, 0);
  EXPECT_EQ(s.TopLeftY, 6);
  s.Clear();
  EXPECT_FALSE(s.IsAnyPositive());

  TVellomaCssBorderRadius css;
  css.TopLeftX = TVellomaCssLength::Make(50, cssUnitsPercentage);
  css.TopLeftY = TVellomaCssLength::Make(10, cssUnitsPx);
  TVellomaBorderRadii c;
  // The x radius takes its percentage from the width: 50% of 40 is 20.
  c.Calc(css, 40, 100);
  EXPECT_FLOAT_EQ(c.TopLeftX, 20);
  EXPECT_FLOAT_EQ(c.TopLeftY, 10);
}

TEST(VellomaTypes, RadiiCalcWithNaNInfinityAndNegativeBoxes) {
  TVellomaCssBorderRadius css;
  css.TopLeftX = TVellomaCssLength::Make(INFINITY, cssUnitsPx);
  css.TopLeftY = TVellomaCssLength::Make(10, cssUnitsPx);
  css.TopRightX = TVellomaCssLength::Make(NAN, cssUnitsPx);
  css.BottomLeftY = TVellomaCssLength::Make(-5, cssUnitsPx);
  TVellomaBorderRadii r;
  r.Calc(css, 100, 50);
  // The infinite radius takes the whole side; the factor that allows it shrinks the rest.
  EXPECT_NEAR(r.TopLeftX, 100, 1e-3);
  EXPECT_NEAR(r.TopLeftY, 0, 1e-6);
  EXPECT_EQ(r.TopRightX, 0);  // NaN counts as 0
  EXPECT_EQ(r.BottomLeftY, 0);
  // Scaling infinity by a factor of 0 would give NaN, so every corner is checked, not just those
  // set above.
  for (float v : {r.TopLeftX, r.TopLeftY, r.TopRightX, r.TopRightY, r.BottomRightX, r.BottomRightY, r.BottomLeftX,
                  r.BottomLeftY})
    EXPECT_TRUE(std::isfinite(v) && v >= 0);

  // A box of negative size leaves no room for any corner.
  TVellomaCssBorderRadius round;
  round.TopLeftX = round.TopLeftY = round.BottomRightY = TVellomaCssLength::Make(8, cssUnitsPx);
  // The height of 40 would have room, but one negative side is enough to clear all corners. It
  // also replaces the values left in r by the first call.
  r.Calc(round, -10, 40);
  EXPECT_FALSE(r.IsAnyPositive());
}

TEST(VellomaTypes, BordersAssignAndInsetOutset) {
  TVellomaCssBorders css;
  css.Left.Width = TVellomaCssLength::Make(2, cssUnitsPx);
  css.Left.Style = bsSolid;
  EXPECT_TRUE(css.IsVisible());
  TVellomaBorders b;
  b.Radii.TopLeftX = 4;
  // Assign leaves the radii alone, as they need a box size to be resolved.
  b.Assign(css);
  EXPECT_EQ(b.Left.Width, 2);
  EXPECT_EQ(b.Radii.TopLeftX, 4);
  EXPECT_TRUE(b.IsVisible());
  TVellomaCssBorders nan;
  nan.Top.Width = TVellomaCssLength::Make(NAN, cssUnitsPx);
  // Visibility goes by the width and not the style, and a NaN width counts as visible, which a
  // plain "greater than 0" would not give.
  EXPECT_TRUE(nan.IsVisible());
  EXPECT_FALSE(TVellomaCssBorders().IsVisible());

  TVellomaBorders plain;
  plain.Left.Style = bsSolid;
  plain.Left.Color = TVellomaWebColor::CurrentColor();
  const TVellomaBorders before = plain;
  plain.ResolveInsetOutset();
  EXPECT_EQ(plain.Left.Color.IsCurrentColor, before.Left.Color.IsCurrentColor);
  EXPECT_EQ(plain.Left.Style, bsSolid);

  TVellomaBorders inset;
  for (TVellomaBorder* s : {&inset.Left, &inset.Top, &inset.Right, &inset.Bottom}) {
    s->Style = bsInset;
    s->Color = TVellomaWebColor::Black();
  }
  inset.Right.Color = TVellomaWebColor::Create(200, 100, 255, 9);
  inset.Right.Color.IsCurrentColor = 1;
  // Inset darkens left and top to c / 2 and lightens right and bottom to (c + 255) / 2, so 200
  // becomes 227 and 0 becomes 127. Alpha stays 9, and the current-color flag is cleared because
  // the result is now a color of its own.
  inset.ResolveInsetOutset();
  EXPECT_EQ(inset.Left.Style, bsSolid);
  EXPECT_TRUE(TVellomaWebColor::Equals(inset.Left.Color, TVellomaWebColor::Black()));
  EXPECT_TRUE(TVellomaWebColor::Equals(inset.Bottom.Color, TVellomaWebColor::Create(127, 127, 127)));
  EXPECT_TRUE(TVellomaWebColor::Equals(inset.Right.Color, TVellomaWebColor::Create(227, 177, 255, 9)));
  EXPECT_EQ(inset.Right.Color.IsCurrentColor, 0);

  TVellomaBorders outset;
  outset.Top.Style = bsOutset;
  outset.Top.Color = TVellomaWebColor::Create(100, 0, 255);
  outset.Right.Style = bsOutset;
  outset.Right.Color = TVellomaWebColor::Create(200, 255, 1);
  // Outset swaps the sides: top is lightened, 100 to 177, and right is darkened, 255 to 127 and 1
  // to 0.
  outset.ResolveInsetOutset();
  EXPECT_TRUE(TVellomaWebColor::Equals(outset.Top.Color, TVellomaWebColor::Create(177, 127, 255)));
  EXPECT_TRUE(TVellomaWebColor::Equals(outset.Right.Color, TVellomaWebColor::Create(100, 127, 0)));
}

} // namespace
} // namespace lorimand

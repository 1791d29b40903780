/*
 * Checks gradients from CSS text to the colour points that are drawn. Gradient tokenises one
 * function and hands it to ParseGradient, which yields direction, shape, flags and stops;
 * BuildColorPoints then places those stops on a line of a given length and fills a
 * TVellomaGradientBase. Positions in relative units such as em must pass through ResolveLengths
 * between the two steps. The image parser, the function name checks and the geometry of the
 * gradient line are covered as well.
 */
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Css/Velloma.Gradient.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace lorimand {
namespace {

// Null stands both for text that is not exactly one token and for a function that ParseGradient
// refuses. With blocks built, a function and its arguments count as a single token.
std::unique_ptr<TVellomaGradient> Gradient(const std::string& css) {
  const TVellomaCssTokenList tokens = ParseTokens(css, cptBuildBlocks | cptRemoveWhitespace);
  if (tokens.size() != 1)
    return nullptr;
  return ParseGradient(tokens[0]);
}

TEST(VellomaGradient, Preludes) {
  auto g = Gradient("linear-gradient(red, blue)");
  ASSERT_TRUE(g);
  // Without a direction the line runs from top to bottom, which is 180 degrees.
  EXPECT_EQ(g->Angle, 180);
  EXPECT_EQ(g->Flags, 0u);
  ASSERT_EQ(g->Stops.size(), 2u);
  EXPECT_FALSE(g->Stops[0].HasLength);

  // A corner is kept as flags, the same for either word order, and the angle stays at 180: the
  // true angle depends on the shape of the box, unknown at parse time. The other rows are
  // converted to degrees, so 0.25turn and 100grad both give 90.
  struct Case {
    const char* Css;
    float Angle;
    uint32_t Flags;
  } linear[] = {
      {"linear-gradient(to right, red, blue)", 90, 0},
      {"linear-gradient(to top left, red, blue)", 180, 5},
      {"linear-gradient(to left top, red, blue)", 180, 5},
      {"linear-gradient(45deg, red 0%, blue 100%)", 45, 0},
      {"linear-gradient(0.25turn, red, blue)", 90, 0},
      {"linear-gradient(100grad, red, blue)", 90, 0},
  };
  for (const auto& c : linear) {
    g = Gradient(c.Css);
    ASSERT_TRUE(g) << c.Css;
    EXPECT_FLOAT_EQ(g->Angle, c.Angle) << c.Css;
    EXPECT_EQ(g->Flags, c.Flags) << c.Css;
  }
  g = Gradient("linear-gradient(in oklch longer hue, red, blue)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ColorSpace, 15);
  EXPECT_EQ(g->HueMethod, 2);
  // The colour space may share the prelude with a direction, and both must be picked up.
  g = Gradient("linear-gradient(in srgb to right, red, blue)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->ColorSpace, 1);
  EXPECT_EQ(g->Angle, 90);

  g = Gradient("radial-gradient(red, blue)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Shape, grShapeEllipse);
  EXPECT_EQ(g->Size, grsFarthestCorner);
  // With neither shape, size nor position given, the defaults are an ellipse to the farthest
  // corner, and the flags differ from those of an explicit position.
  EXPECT_EQ(g->Flags, 48u);
  g = Gradient("radial-gradient(circle at top left, red, blue)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Shape, grShapeCircle);
  EXPECT_EQ(g->Flags, 5u);
  // With no shape word the number of radii decides: one length makes a circle, two make an
  // ellipse.
  g = Gradient("radial-gradient(10px, red, blue)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Shape, grShapeCircle);
  EXPECT_EQ(g->RadiusX.Value(), 10);
  g = Gradient("radial-gradient(10px 20px, red, blue)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Shape, grShapeEllipse);
  g = Gradient("radial-gradient(at 30% 40%, red, blue)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->Flags, 192u);
  EXPECT_EQ(g->PositionX.Value(), 30);
  EXPECT_EQ(g->PositionY.Value(), 40);
  g = Gradient("conic-gradient(from 90deg at 25% 25%, red, blue 50%)");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->FromAngle, 90);
  EXPECT_EQ(g->Flags, 192u);
  ASSERT_EQ(g->Stops.size(), 2u);
  // Conic stops are stored in degrees, so 50% of a full turn becomes 180.
  EXPECT_EQ(g->Stops[1].Angle, 180);

  g = Gradient("linear-gradient(red 10%, 30%, blue)");
  ASSERT_TRUE(g);
  ASSERT_EQ(g->Stops.size(), 3u);
  // A position without a colour is a hint and takes up an entry of its own in Stops.
  EXPECT_TRUE(g->Stops[1].IsHint);
  g = Gradient("linear-gradient(red 10% 20%, blue)");
  ASSERT_TRUE(g);
  // Two positions after one colour make two stops of that colour, so red counts twice.
  EXPECT_EQ(g->Stops.size(), 3u);

  // Rules behind these rows: a gradient needs two colours; a hint must stand between two colours,
  // never first, last or next to another hint; a circle takes one radius and an ellipse two; a
  // non-zero angle needs a unit; a prelude may be left out but not left empty.
  for (const char* bad : {"linear-gradient(to left right, red, blue)", "linear-gradient(red)",
                          "linear-gradient(red, 50%)", "linear-gradient(red, 10%, 20%, blue)",
                          "radial-gradient(circle 10px 20px, red, blue)", "radial-gradient(ellipse 10px, red, blue)",
                          "linear-gradient(90, red, blue)", "nonsense-gradient(red, blue)",
                          "linear-gradient(, red, blue)", "radial-gradient(, red, blue)",
                          "conic-gradient(, red, blue)", "radial-gradient(circle red, blue)"})
    EXPECT_FALSE(Gradient(bad)) << bad;
}

TEST(VellomaGradient, Images) {
  const TVellomaCssTokenList tokens = ParseTokens("url(a.png) NONE red", cptBuildBlocks | cptRemoveWhitespace);
  auto url = TVellomaImage::Parse(tokens[0]);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->Kind, ikUrl);
  EXPECT_EQ(url->Url, "a.png");
  // The keyword matches in any case and yields an image that is empty, which differs from the null
  // returned for red, a token that is no image at all.
  auto none = TVellomaImage::Parse(tokens[1]);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Kind, ikNone);
  EXPECT_TRUE(none->IsEmpty());
  EXPECT_FALSE(TVellomaImage::Parse(tokens[2]));
}

// Rounds to three decimals so that float noise does not show and lists can be compared as text.
std::string Offsets(const TVellomaGradientBase& layer) {
  std::ostringstream s;
  for (const auto& p : layer.ColorPoints) {
    if (s.tellp() > 0)
      s << ' ';
    s << std::round(p.Offset * 1000) / 1000;
  }
  return s.str();
}

// The default length of 100 makes px and percent positions read alike: 50px becomes 0.5.
// "unparsed" and "none" tell a refused gradient from one that gives no points.
std::string Points(const std::string& css, float length = 100) {
  auto g = Gradient(css);
  if (!g)
    return "unparsed";
  TVellomaGradientBase layer;
  if (!BuildColorPoints(layer, length, *g, TVellomaWebColor::Black()))
    return "none";
  return Offsets(layer);
}

// Expected offsets worked out by hand with the colour stop fix-up of CSS Images 3
// (3.5.3: unpositioned ends at 0% and 100%; each position at least the largest
// before it; unpositioned runs spread evenly), then the ends of a non-repeating
// gradient extended to 0 and 1.
TEST(VellomaGradient, FunctionNamesMatchTheirIds) {
  int names = 0;
  for (int32_t id = 0; id < VellomaPredefinedStringIds; ++id) {
    const std::string& name = StringIdToName(id);
    EXPECT_EQ(IsGradientFunctionName(name), IsGradientFunctionId(id)) << name;
    names += IsGradientFunctionId(id) ? 1 : 0;
  }
  // The plain and repeating forms of linear, radial and conic.
  EXPECT_EQ(names, 6);
  EXPECT_TRUE(IsGradientFunctionName("Repeating-Conic-GRADIENT"));
  EXPECT_FALSE(IsGradientFunctionName("linear-gradient2"));
  EXPECT_FALSE(IsGradientFunctionName(""));
  // Other functions are refused without adding their names to the table.
  const int32_t count = StringIdCount();
  for (const char* css : {"zq-made-up-gradient(red, blue)", "-webkit-zq-gradient(red, blue)", "zq-image(x)"}) {
    const TVellomaCssTokenList tokens = ParseTokens(css, cptBuildBlocks | cptRemoveWhitespace);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_FALSE(TVellomaImage::Parse(tokens[0])) << css;
  }
  // The count was taken before the loop, so neither the tokeniser nor the image parser may intern
  // these names.
  EXPECT_EQ(StringIdCount(), count);
}

// In "red 40%, blue, green 10%, yellow" green is raised to 0.4, blue is spread between 0.4 and
// 0.4, and yellow ends at 1. Repeating rows copy the whole pattern instead of extending its ends:
// "red 10%, blue 30%" has a period of 0.2, so the copies run from -0.1 to 1.1.
TEST(VellomaGradient, ColourStopFixUp) {
  struct Case {
    const char* Css;
    const char* Offsets;
  } cases[] = {
      {"linear-gradient(red, blue, green)", "0 0.5 1"},
      {"linear-gradient(red 20%, blue, green 80%)", "0 0.2 0.5 0.8 1"},
      {"linear-gradient(red 30%, blue)", "0 0.3 1"},
      {"linear-gradient(red 50%, blue 20%)", "0 0.5 0.5 1"},
      {"linear-gradient(red 40%, blue, green 10%, yellow)", "0 0.4 0.4 0.4 1"},
      {"linear-gradient(red 50px, blue 25%)", "0 0.5 0.5 1"},
      {"linear-gradient(red, 80%, blue 50%)", "0 0.8 1"},
      {"linear-gradient(red 10% 30%, blue)", "0 0.1 0.3 1"},
      {"linear-gradient(red, blue 80%, green 30%, yellow 100%)", "0 0.8 0.8 1"},
      {"linear-gradient(red -20%, blue 120%)", "0 1"},
      {"linear-gradient(red 0%, blue 40%, green, yellow, white 10%)", "0 0.4 0.4 0.4 0.4 1"},
      {"conic-gradient(red, blue 90deg, green)", "0 0.25 1"},
      {"conic-gradient(red 50%, blue 25%)", "0 0.5 0.5 1"},
      {"repeating-linear-gradient(red 0px, blue 20px)", "0 0.2 0.2 0.4 0.4 0.6 0.6 0.8 0.8 1"},
      {"repeating-linear-gradient(red 10%, blue 30%)", "-0.1 0.1 0.1 0.3 0.3 0.5 0.5 0.7 0.7 0.9 0.9 1.1"},
      {"repeating-linear-gradient(red 40%, blue 20%)", "0 1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Points(c.Css), c.Offsets) << c.Css;

  // The hint of "red, 80%, blue 50%" is clamped with the stops: blue moves to it.
  auto g = Gradient("linear-gradient(red, 30%, blue)");
  TVellomaGradientBase layer;
  ASSERT_TRUE(BuildColorPoints(layer, 100, *g, TVellomaWebColor::Black()));
  // The hint makes no point of its own; it is stored on the point before it.
  ASSERT_EQ(layer.ColorPoints.size(), 2u);
  EXPECT_TRUE(layer.ColorPoints[0].HasHint);
  EXPECT_FLOAT_EQ(layer.ColorPoints[0].Hint, 0.3f);
}

TEST(VellomaGradient, TransparentPointsKeepTheirNeighboursHue) {
  auto g = Gradient("linear-gradient(red, transparent, blue)");
  TVellomaGradientBase layer;
  ASSERT_TRUE(BuildColorPoints(layer, 100, *g, TVellomaWebColor::Black()));
  // The transparent stop becomes two points at the same offset, one with red's channels and one
  // with blue's, both with zero alpha. Interpolating towards transparent black instead would
  // darken the ramp on either side.
  ASSERT_EQ(layer.ColorPoints.size(), 4u);
  EXPECT_EQ(layer.ColorPoints[1].Offset, 0.5f);
  EXPECT_EQ(layer.ColorPoints[1].Color, TVellomaWebColor::Create(255, 0, 0, 0));
  EXPECT_EQ(layer.ColorPoints[2].Offset, 0.5f);
  EXPECT_EQ(layer.ColorPoints[2].Color, TVellomaWebColor::Create(0, 0, 255, 0));
}

TEST(VellomaGradient, RepeatingCapAndAverage) {
  // A 0.01 px period over 1000 px would need 100 000 copies.
  auto g = Gradient("repeating-linear-gradient(red 0px, blue 0.01px)");
  TVellomaGradientBase layer;
  ASSERT_TRUE(BuildColorPoints(layer, 1000, *g, TVellomaWebColor::Black()));
  const auto& p = layer.ColorPoints;
  // The cap limits the copies; two more points are allowed for the flat stretch that fills the
  // rest of the line.
  ASSERT_LE(p.size(), VellomaMaxRepeatedColorPoints + 2);
  ASSERT_GE(p.size(), 4u);
  // The mean of 255 and 0 is 127.5, rounded up to 128 in red and blue.
  const TVellomaWebColor average = TVellomaWebColor::Create(128, 0, 128);
  EXPECT_EQ(p.back().Color, average);
  EXPECT_EQ(p[p.size() - 2].Color, average);
  EXPECT_FLOAT_EQ(p.back().Offset, 1.0f);
  // Offsets must not decrease; the small tolerance only absorbs float error from adding up
  // periods.
  for (size_t i = 1; i < p.size(); ++i)
    ASSERT_LE(p[i - 1].Offset, p[i].Offset + 1e-6f) << i;

  // A zero period: CSS Images 3 3.6, the average of the stops as if spread out.
  g = Gradient("repeating-linear-gradient(red 10px, blue 10px)");
  ASSERT_TRUE(BuildColorPoints(layer, 100, *g, TVellomaWebColor::Black()));
  // The layer still held the points of the capped gradient, so this also shows that a build
  // replaces what was there.
  ASSERT_EQ(layer.ColorPoints.size(), 2u);
  EXPECT_EQ(layer.ColorPoints[0].Color, average);
  EXPECT_EQ(Offsets(layer), "0 1");

  // Enough room under the cap: the pattern repeats exactly.
  g = Gradient("repeating-linear-gradient(red 0px, blue 2px)");
  ASSERT_TRUE(BuildColorPoints(layer, 800, *g, TVellomaWebColor::Black()));
  // 800px divided by a period of 2px gives 400 copies with two points each.
  EXPECT_EQ(layer.ColorPoints.size(), 800u);
  EXPECT_FLOAT_EQ(layer.ColorPoints.back().Offset, 1.0f);
  EXPECT_EQ(layer.ColorPoints.back().Color, TVellomaWebColor::Create(0, 0, 255));
}

TEST(VellomaGradient, LinearLineAndRelativeLengths) {
  TVellomaPointF s, e;
  // y grows downwards, so 180 degrees ends at the box height, and 45 degrees on a square runs from
  // the bottom left to the top right corner.
  LinearGradientLine(180, 100, 50, s, e);
  EXPECT_EQ(s.X, 0);
  EXPECT_EQ(s.Y, 0);
  EXPECT_EQ(e.Y, 50);
  LinearGradientLine(45, 100, 100, s, e);
  EXPECT_NEAR(s.X, 0, 1e-4);
  EXPECT_NEAR(s.Y, 100, 1e-4);
  EXPECT_NEAR(e.X, 100, 1e-4);
  EXPECT_NEAR(e.Y, 0, 1e-4);

  // em stop positions are px only after the element's metrics are known.
  auto g = Gradient("linear-gradient(red 1em, blue 50%)");
  ASSERT_TRUE(g);
  // The callback returns px: 1em becomes 20px, which is 0.1 of the 200px line. The percentage
  // keeps its unit, since blue still lands at 0.5.
  g->ResolveLengths([](const TVellomaCssLength& l) { return l.Units() == cssUnitsEm ? l.Value() * 20 : l.Value(); });
  EXPECT_EQ(g->Stops[0].Length.Units(), cssUnitsPx);
  TVellomaGradientBase layer;
  ASSERT_TRUE(BuildColorPoints(layer, 200, *g, TVellomaWebColor::Black()));
  EXPECT_EQ(Offsets(layer), "0 0.1 0.5 1");
}

} // namespace
} // namespace lorimand

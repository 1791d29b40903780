/*
 * Checks how colours are read from hexadecimal text, names and keywords, how they are compared and
 * written back, and how HSL is converted to RGB. The text cases run through tables of input and
 * expected channels, with failed parses included. The named table is read row by row, and each row
 * must give the same colour through its hexadecimal text and through its name. The HSL conversion
 * is compared with a second routine over a grid, then with hand-written values and with extreme
 * input.
 */
#include "Velloma/Base/Velloma.WebColor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace lorimand {
namespace {

struct Rgba { int R, G, B, A; };

void ExpectColor(const TVellomaWebColor& c, Rgba e, const std::string& what) {
  EXPECT_EQ(c.Red, e.R) << what;
  EXPECT_EQ(c.Green, e.G) << what;
  EXPECT_EQ(c.Blue, e.B) << what;
  EXPECT_EQ(c.Alpha, e.A) << what;
}

TEST(VellomaWebColor, FromHex) {
  // Short forms double each digit: in "#f0a8" the a becomes 0xAA = 170 and the 8 becomes 0x88 =
  // 136. Without alpha digits the colour is opaque, the "#" is optional, and lengths other than 3,
  // 4, 6 and 8 are refused.
  struct Case { const char* Text; bool Ok; Rgba Color; };
  const Case cases[] = {
    {"#F0A", true, {255, 0, 170, 255}},
    {"f0a", true, {255, 0, 170, 255}},
    {"#f0a8", true, {255, 0, 170, 136}},
    {"#12aBcD", true, {0x12, 0xAB, 0xCD, 255}},
    {"12abcd80", true, {0x12, 0xAB, 0xCD, 0x80}},
    {"#12345", false, {}},
    {"#12g", false, {}},
    {"#", false, {}},
    {"", false, {}},
    {"#1234567", false, {}},
    {"##123", false, {}},
  };
  for (const Case& c : cases) {
    // The colour starts with odd channel values and the flag set, so a failed parse that writes
    // anything is noticed, and a successful one must clear the flag.
    TVellomaWebColor colour = TVellomaWebColor::Create(1, 2, 3, 4);
    colour.IsCurrentColor = 1;
    EXPECT_EQ(TVellomaWebColor::FromHex(c.Text, colour), c.Ok) << c.Text;
    if (c.Ok) {
      ExpectColor(colour, c.Color, c.Text);
      EXPECT_EQ(colour.IsCurrentColor, 0);
    } else {
      ExpectColor(colour, {1, 2, 3, 4}, c.Text);  // untouched
    }
  }
}

TEST(VellomaWebColor, FromString) {
  struct Case { const char* Text; bool Ok; Rgba Color; bool Current; };
  const Case cases[] = {
    {"  Red\n", true, {255, 0, 0, 255}, false},
    {"CurrentColor", true, {0, 0, 0, 255}, true},
    {"\tcURRENTCOLOR ", true, {0, 0, 0, 255}, true},
    {"transparent", true, {0, 0, 0, 0}, false},
    {"rebeccapurple", true, {102, 51, 153, 255}, false},
    {"bad", true, {0xBB, 0xAA, 0xDD, 255}, false},       // hexadecimal wins over names
    {"beef", true, {0xBB, 0xEE, 0xEE, 0xFF}, false},
    {"facade", true, {0xFA, 0xCA, 0xDE, 255}, false},
    {"nosuchcolour", false, {}, false},
    {" \r\n\t\f", false, {}, false},
    {"", false, {}, false},
  };
  for (const Case& c : cases) {
    TVellomaWebColor colour;
    EXPECT_EQ(TVellomaWebColor::FromString(c.Text, colour), c.Ok) << c.Text;
    if (c.Ok) {
      ExpectColor(colour, c.Color, c.Text);
      EXPECT_EQ(colour.IsCurrentColor != 0, c.Current) << c.Text;
    }
  }
  TVellomaWebColor grey, gray;
  ASSERT_TRUE(TVellomaWebColor::FromName("GREY", grey));
  ASSERT_TRUE(TVellomaWebColor::FromName("gray", gray));
  EXPECT_TRUE(TVellomaWebColor::Equals(grey, gray));
}

TEST(VellomaWebColor, ConstantsEqualityAndHex) {
  // Zero alpha is written without its two digits, while the other values here, 0x80 and 0xFF, add
  // them.
  EXPECT_EQ(TVellomaWebColor::Transparent().ToHex(), "000000");
  EXPECT_EQ(TVellomaWebColor::Create(255, 255, 255, 255).ToHex(), "FFFFFFFF");
  EXPECT_EQ(TVellomaWebColor::Create(1, 0xAB, 0x0C, 0x80).ToHex(), "01AB0C80");
  EXPECT_EQ(TVellomaWebColor::CurrentColor().ToHex(), "000000FF");
  // Equality looks at the channels and not at IsCurrentColor. Code that has to tell currentColor
  // from plain black must test the flag itself.
  EXPECT_TRUE(TVellomaWebColor::Equals(TVellomaWebColor::CurrentColor(), TVellomaWebColor::Black()));
  EXPECT_EQ(TVellomaWebColor::CurrentColor().IsCurrentColor, 1);
  EXPECT_EQ(TVellomaWebColor::Black().IsCurrentColor, 0);
  EXPECT_TRUE(TVellomaWebColor::NotEquals(TVellomaWebColor::Black(), TVellomaWebColor::Transparent()));
  EXPECT_TRUE(TVellomaWebColor::NotEquals(TVellomaWebColor::Create(0, 0, 0, 254), TVellomaWebColor::Black()));
}

TEST(VellomaWebColor, NamedTableRows) {
  size_t count = 0;
  const TVellomaNamedColorRow* rows = NamedColorRows(count);
  // These are the 148 named colours of CSS Color 4 plus "transparent", which has to stay in the
  // first row.
  ASSERT_EQ(count, 149u);
  EXPECT_STREQ(rows[0].Name, "transparent");
  for (size_t i = 0; i < count; ++i) {
    TVellomaWebColor a, b;
    ASSERT_TRUE(TVellomaWebColor::FromHex(rows[i].Hex, a)) << rows[i].Name;
    ASSERT_TRUE(TVellomaWebColor::FromName(rows[i].Name, b)) << rows[i].Name;
    EXPECT_TRUE(TVellomaWebColor::Equals(a, b)) << rows[i].Name;
    EXPECT_EQ(b.IsCurrentColor, 0);
  }
}

// The sample routine of CSS Color 4, written out as that standard gives it.
void SampleHslToRgb(double hue, double sat, double light, double out[3]) {
  // fmod keeps the sign of its first operand, so a negative hue needs the extra turn: -240 stays
  // -240 and then becomes 120.
  hue = std::fmod(hue, 360.0);
  if (hue < 0)
    hue += 360;
  sat /= 100;
  light /= 100;
  // For hue 120, full saturation and half lightness, a is 0.5. Red has k = 4 and gives 0.5 - 0.5 =
  // 0; green has k = 0, is limited to -1 and gives 1; blue has k = 8 and gives 0.
  auto f = [&](double n) {
    const double k = std::fmod(n + hue / 30, 12);
    const double a = sat * std::min(light, 1 - light);
    return light - a * std::max(-1.0, std::min(std::min(k - 3, 9 - k), 1.0));
  };
  out[0] = f(0);
  out[1] = f(8);
  out[2] = f(4);
}

TEST(VellomaWebColor, HslAgreesWithSampleRoutineOnAGrid) {
  // The grid spans two full turns in each direction, so wrapping of negative and large hues is
  // covered. Its 15-degree steps land on the corners at multiples of 60 and on the slopes between
  // them.
  for (int h = -720; h <= 720; h += 15)
    for (int s = 0; s <= 100; s += 10)
      for (int l = 0; l <= 100; l += 5) {
        double r, g, b, e[3];
        TVellomaWebColor::HslToRgb(h, s, l, r, g, b);
        SampleHslToRgb(h, s, l, e);
        // The assertions are fatal: a wrong formula would otherwise report thousands of grid
        // points.
        ASSERT_NEAR(r, e[0], 1e-12) << h << " " << s << " " << l;
        ASSERT_NEAR(g, e[1], 1e-12);
        ASSERT_NEAR(b, e[2], 1e-12);
        ASSERT_GE(r, -1e-12);
        ASSERT_LE(r, 1 + 1e-12);
      }
}

TEST(VellomaWebColor, HslEdgeCases) {
  struct Case { double H, S, L, R, G, B; };
  const Case cases[] = {
    {120, 100, 50, 0, 1, 0},
    {-240, 100, 50, 0, 1, 0},
    {360, 100, 50, 1, 0, 0},
    {0, 100, 50, 1, 0, 0},
    {240, 100, 25, 0, 0, 0.5},
    {0, 0, 50, 0.5, 0.5, 0.5},
    {270, 50, 40, 0.4, 0.2, 0.6},  // rebeccapurple
  };
  for (const Case& c : cases) {
    double r, g, b;
    TVellomaWebColor::HslToRgb(c.H, c.S, c.L, r, g, b);
    EXPECT_NEAR(r, c.R, 1e-12) << c.H;
    EXPECT_NEAR(g, c.G, 1e-12) << c.H;
    EXPECT_NEAR(b, c.B, 1e-12) << c.H;
  }
  double r, g, b;
  TVellomaWebColor::HslToRgb(NAN, INFINITY, 50, r, g, b);
  EXPECT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b));
  // Finite but huge saturation and lightness: an overflowing product met a zero factor
  // (hue 90 gives one for red) and came out NaN.
  for (double hue : {0.0, 90.0, 270.0}) {
    // Here saturation times lightness is far beyond the largest double, so the product is
    // infinite, and infinity times zero is NaN.
    TVellomaWebColor::HslToRgb(hue, 1e300, 1e300, r, g, b);
    EXPECT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b)) << hue;
    TVellomaWebColor::HslToRgb(hue, 1e200, -1e200, r, g, b);
    EXPECT_TRUE(std::isfinite(r) && std::isfinite(g) && std::isfinite(b)) << hue;
  }
  // Out of range but moderate values are still not clamped.
  TVellomaWebColor::HslToRgb(0, 200, 50, r, g, b);
  // Saturation 200 at lightness 50 gives an amplitude of 2 * 0.5 = 1 around 0.5, hence 1.5 for red
  // and -0.5 for green. Callers that need channels from 0 to 1 have to clamp them.
  EXPECT_NEAR(r, 1.5, 1e-12);
  EXPECT_NEAR(g, -0.5, 1e-12);
}

} // namespace
} // namespace lorimand

// Scroll views keep their offsets within the overflow of the content.

#include "Velloma/Layout/Velloma.ScrollView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace lorimand {
namespace {

// Both tests drive a scroll view through offset and size changes and read back offsets held
// between 0 and content size minus box size. The box sits away from the origin, so a position
// leaking into the offsets would show.
TVellomaPosition Box(float w, float h) {
  TVellomaPosition p;
  p.Init(10, 20, w, h);
  return p;
}

TEST(VellomaScrollView, OffsetsStayWithinTheOverflow) {
  TVellomaScrollView v(Box(100, 50), 300, 80);
  EXPECT_FLOAT_EQ(v.MaxScrollX(), 200);
  EXPECT_FLOAT_EQ(v.MaxScrollY(), 30);
  EXPECT_TRUE(v.SetScroll(150, 10));
  // The result tells whether an offset changed, so repeating the same call gives false.
  EXPECT_FALSE(v.SetScroll(150, 10));
  EXPECT_TRUE(v.ScrollBy(500, -50));
  EXPECT_FLOAT_EQ(v.ScrollX(), 200);  // above the maximum: the maximum
  EXPECT_FLOAT_EQ(v.ScrollY(), 0);    // negative: 0
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Infinity gives 0 here, not the maximum of 30.
  v.SetScroll(nan, std::numeric_limits<float>::infinity());
  EXPECT_FLOAT_EQ(v.ScrollX(), 0);
  EXPECT_FLOAT_EQ(v.ScrollY(), 0);
}

TEST(VellomaScrollView, ContentThatShrinksScrollsBack) {
  TVellomaScrollView v(Box(100, 50), 300, 200);
  v.SetScroll(180, 120);
  // The maxima drop to 220 - 100 = 120 and 100 - 50 = 50, pulling back 180 and 120.
  v.Update(Box(100, 50), 220, 100);
  EXPECT_FLOAT_EQ(v.ScrollX(), 120);
  EXPECT_FLOAT_EQ(v.ScrollY(), 50);
  // Below the box: both offsets 0.
  v.Update(Box(100, 50), 80, 40);
  EXPECT_FLOAT_EQ(v.ScrollX(), 0);
  EXPECT_FLOAT_EQ(v.ScrollY(), 0);
  EXPECT_FLOAT_EQ(v.MaxScrollX(), 0);
  // Negative and NaN content sizes both count as 0.
  v.Update(Box(100, 50), -5, std::nanf(""));
  EXPECT_FLOAT_EQ(v.ContentWidth(), 0);
  EXPECT_FLOAT_EQ(v.ContentHeight(), 0);
}

} // namespace
} // namespace lorimand

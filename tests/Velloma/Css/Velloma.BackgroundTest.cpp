/*
 * Checks the path from CSS background text to something that can be drawn. A style is parsed and
 * loaded into a background, PrepareLayer works out the boxes and the image rectangle of one layer,
 * and the gradient functions or DrawLayer then use that paint record. A layer therefore has to be
 * prepared before its geometry is read. The last test stands apart and covers how corner radii
 * shrink to fit their box.
 */
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Style.h"

#include "VellomaTestDoubles.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

// Every URL image is 100 x 100.
class TImageContainer : public TTestContainer {
public:
  // Both strings are ignored, so the size does not depend on how an image URL or its base is
  // passed.
  void GetImageSize(std::string_view, std::string_view, float& w, float& h) override { w = h = 100; }
};

// The callback returns the bare number of a length, which is right only for pixels. Text with em
// or rem needs a callback of its own, as in RelativeLengthsBecomePixels.
TVellomaBackground FromCss(const std::string& css) {
  TVellomaStyle s;
  s.AddStyleText(css, "http://x/");
  TVellomaBackground b;
  b.LoadFromStyle(s, [](const TVellomaCssLength& l) { return l.Value(); });
  return b;
}

TEST(VellomaBackground, LayersAndClips) {
  TVellomaBackground b = FromCss("background-color: transparent");
  EXPECT_EQ(b.LayerCount(), 0);
  EXPECT_TRUE(b.IsEmpty());
  b = FromCss("background: url(a.png), linear-gradient(red, blue) red");
  // Two images and a colour make three layers. Images keep their order in the list and the colour
  // comes last, because it lies beneath them. The kinds seen here are 2 for a URL image, 3 for a
  // linear gradient and 1 for the colour.
  EXPECT_EQ(b.LayerCount(), 3);
  EXPECT_EQ(b.LayerKind(0), 2);
  EXPECT_EQ(b.LayerKind(1), 3);
  EXPECT_EQ(b.LayerKind(2), 1);
  EXPECT_EQ(b.BaseUrl, "http://x/");
  ASSERT_TRUE(b.GetImageLayer(0));
  EXPECT_EQ(b.GetImageLayer(0)->Url, "a.png");
  EXPECT_TRUE(b.GetColorLayer(2));

  b = FromCss("background: url(a.png), url(b.png) content-box red");
  TVellomaBackgroundPaint paint;
  TVellomaPosition content;
  content.Init(10, 10, 100, 50);
  const TVellomaMargins pad{5, 5, 5, 5}, border{1, 1, 1, 1};
  ASSERT_TRUE(b.PrepareLayer(2, content, pad, border, {}, false, nullptr, paint));
  EXPECT_EQ(paint.ClipBox.X, 10);  // the colour clips like the last image layer
  EXPECT_EQ(paint.ClipBox.Width, 100);
  // The border box grows from the content box by padding and border: 10 - 5 - 1 = 4 on the left,
  // and 100 + 2 * (5 + 1) = 112 in width.
  EXPECT_EQ(paint.BorderBox.X, 4);
  EXPECT_EQ(paint.BorderBox.Width, 112);
  // Valid indexes end at LayerCount() - 1, so 3 is refused by the return value.
  EXPECT_FALSE(b.PrepareLayer(3, content, pad, border, {}, false, nullptr, paint));
}

TEST(VellomaBackground, ImageSizes) {
  TImageContainer container;
  TVellomaPosition content;
  content.Init(0, 0, 200, 100);
  // The area is 200 x 100 and the image 100 x 100. Cover takes the larger scale, 2, and contain
  // the smaller, 1. With "50% auto" the width is 100 and the height follows the image's ratio.
  // Positions share out the free space: center with 50px gives (200 - 50) / 2 = 75 and (100 - 50)
  // / 2 = 25.
  struct Case {
    const char* Css;
    float W, H, X, Y;
  } cases[] = {
      {"background: url(a.png) 0 0 / cover", 200, 200, 0, 0},
      {"background: url(a.png) 0 0 / contain", 100, 100, 0, 0},
      {"background: url(a.png) 0 0 / 50% auto", 100, 100, 0, 0},
      {"background: url(a.png) center / 50px", 50, 50, 75, 25},
      {"background: url(a.png) right bottom", 100, 100, 100, 0},
      {"background: linear-gradient(red, blue) 0 0 / 50% 20px", 100, 20, 0, 0},
  };
  for (const auto& c : cases) {
    TVellomaBackground b = FromCss(c.Css);
    TVellomaBackgroundPaint paint;
    ASSERT_TRUE(b.PrepareLayer(0, content, {}, {}, {}, false, &container, paint)) << c.Css;
    EXPECT_FLOAT_EQ(paint.ImageRect.Width, c.W) << c.Css;
    EXPECT_FLOAT_EQ(paint.ImageRect.Height, c.H) << c.Css;
    EXPECT_FLOAT_EQ(paint.ImageRect.X, c.X) << c.Css;
    EXPECT_FLOAT_EQ(paint.ImageRect.Y, c.Y) << c.Css;
  }
}

TEST(VellomaBackground, RelativeLengthsBecomePixels) {
  TVellomaStyle s;
  s.AddStyleText("background: radial-gradient(circle 2em at 1em 50%, red, blue) 1em 2rem / 10em auto", "");
  TVellomaBackground b;
  // One rem counts as 16 pixels and one em as 10. Different factors show that the unit reaches the
  // callback: 2rem gives 32 and 10em gives 100.
  b.LoadFromStyle(s, [](const TVellomaCssLength& l) { return l.Value() * (l.Units() == cssUnitsRem ? 16 : 10); });
  EXPECT_EQ(b.PositionsX[0].Units(), cssUnitsPx);
  EXPECT_EQ(b.PositionsX[0].Value(), 10);
  EXPECT_EQ(b.PositionsY[0].Value(), 32);
  EXPECT_EQ(b.Sizes[0].Width.Value(), 100);
  TVellomaPosition content;
  content.Init(0, 0, 300, 100);
  TVellomaBackgroundPaint paint;
  ASSERT_TRUE(b.PrepareLayer(0, content, {}, {}, {}, false, nullptr, paint));
  const auto radial = b.CreateRadialLayer(0, paint, TVellomaWebColor::Black());
  ASSERT_TRUE(radial);
  EXPECT_FLOAT_EQ(radial->RadiusX, 20);
  EXPECT_FLOAT_EQ(radial->Center.X, paint.ImageRect.X + 10);
}

TEST(VellomaBackground, GradientGeometry) {
  TVellomaPosition content;
  content.Init(0, 0, 200, 100);
  TVellomaBackgroundPaint paint;
  TVellomaBackground b = FromCss("background-image: radial-gradient(closest-side, red, blue)");
  ASSERT_TRUE(b.PrepareLayer(0, content, {}, {}, {}, false, nullptr, paint));
  auto radial = b.CreateRadialLayer(0, paint, TVellomaWebColor::Black());
  ASSERT_TRUE(radial);
  // The centre defaults to the middle of the 200 x 100 box, so the nearest sides are 100 away
  // horizontally and 50 vertically.
  EXPECT_FLOAT_EQ(radial->RadiusX, 100);
  EXPECT_FLOAT_EQ(radial->RadiusY, 50);
  b = FromCss("background-image: radial-gradient(circle 10px, red, blue)");
  ASSERT_TRUE(b.PrepareLayer(0, content, {}, {}, {}, false, nullptr, paint));
  radial = b.CreateRadialLayer(0, paint, TVellomaWebColor::Black());
  ASSERT_TRUE(radial);
  EXPECT_FLOAT_EQ(radial->RadiusX, 10);
  EXPECT_FLOAT_EQ(radial->RadiusY, 10);

  // "to top right" in a 200 x 100 box: the 50% line joins the other two corners.
  b = FromCss("background-image: linear-gradient(to top right, red, blue)");
  ASSERT_TRUE(b.PrepareLayer(0, content, {}, {}, {}, false, nullptr, paint));
  const auto linear = b.CreateLinearLayer(0, paint, TVellomaWebColor::Black());
  ASSERT_TRUE(linear);
  // The line that joins the other two corners runs along (200, 100) with y pointing down. The
  // gradient line must be at right angles to it, so the dot product is zero; in a box that is not
  // square this differs from pointing at the corner.
  const double dx = linear->End.X - linear->Start.X, dy = linear->End.Y - linear->Start.Y;
  EXPECT_NEAR(dx * 200 + dy * 100, 0, 1e-3);  // perpendicular to the diagonal (200, 100)
  EXPECT_NEAR((linear->Start.X + linear->End.X) / 2, 100, 1e-3);

  TImageContainer container;
  b = FromCss("background: conic-gradient(red, blue) red");
  // The paint record is still the one prepared for the linear gradient above. The second argument
  // picks the layer: 0 is the conic gradient and 1 the colour beneath it.
  b.DrawLayer(0, 0, paint, container, TVellomaWebColor::Black());
  b.DrawLayer(0, 1, paint, container, TVellomaWebColor::Black());
  ASSERT_EQ(container.Canvas.Calls.size(), 2u);
  EXPECT_EQ(container.Canvas.Calls[0], "DrawConicGradient");
  EXPECT_EQ(container.Canvas.Calls[1], "DrawSolidFill #FF0000FF");
}

TEST(VellomaBackground, RadiiScaleByOneFactor) {
  // CSS Backgrounds 3 5.5: top radii 150 + 50 on a 100 px side: f = 0.5 for all eight.
  TVellomaCssBorderRadius css;
  css.TopLeftX = css.TopLeftY = TVellomaCssLength::Make(150, cssUnitsPx);
  css.TopRightX = css.TopRightY = TVellomaCssLength::Make(50, cssUnitsPx);
  css.BottomRightX = css.BottomRightY = TVellomaCssLength::Make(20, cssUnitsPx);
  TVellomaBorderRadii r;
  // The top side has 100 pixels for 150 + 50, which gives 100 / 200 = 0.5. The right side needs
  // only 50 + 20 of its 400, yet its radii shrink by the same factor.
  r.Calc(css, 100, 400);
  EXPECT_FLOAT_EQ(r.TopLeftX, 75);
  EXPECT_FLOAT_EQ(r.TopLeftY, 75);
  EXPECT_FLOAT_EQ(r.TopRightX, 25);
  EXPECT_FLOAT_EQ(r.BottomRightX, 10);  // scaled too, though its sides fit
  EXPECT_FLOAT_EQ(r.BottomRightY, 10);

  // Percentages resolve per axis first: 50% everywhere is an ellipse, no scaling.
  TVellomaCssBorderRadius half;
  for (TVellomaCssLength* l : {&half.TopLeftX, &half.TopLeftY, &half.TopRightX, &half.TopRightY, &half.BottomRightX,
                               &half.BottomRightY, &half.BottomLeftX, &half.BottomLeftY})
    *l = TVellomaCssLength::Make(50, cssUnitsPercentage);
  // Half of 200 is 100 and half of 100 is 50. Each pair of radii then adds up to exactly its side,
  // which still fits, so the factor stays 1.
  r.Calc(half, 200, 100);
  EXPECT_FLOAT_EQ(r.TopLeftX, 100);
  EXPECT_FLOAT_EQ(r.TopLeftY, 50);
}

} // namespace
} // namespace lorimand

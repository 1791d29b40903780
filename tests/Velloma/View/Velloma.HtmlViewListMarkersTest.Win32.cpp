// List markers as the program draws them: a page of list items of every marker kind,
// outside and inside, loaded into the HTML view in a real window, and the pixels
// sampled where each marker must stand (a 30 px font gives 10 x 10 bullets, a font
// size left of the content outside, at the content's left edge inside, centred on the
// first 40 px line; an inside image marker at the start of its room). Image markers
// and an img element come from SVG files beside the page; a marker whose image is
// missing is an ordinary one. The screenshot is HtmlViewListMarkers.png in the screenshots folder.
#include "Velloma/View/Velloma.HtmlView.h"

#include "HtmlViewTestSupport.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace lorimand {
namespace {

bool Near(COLORREF c, int r, int g, int b, int tolerance = 24) {
  return std::abs(int(GetRValue(c)) - r) <= tolerance && std::abs(int(GetGValue(c)) - g) <= tolerance &&
         std::abs(int(GetBValue(c)) - b) <= tolerance;
}

// The marker colour (#c00000), anti-aliased edges included.
bool Marker(COLORREF c) { return GetRValue(c) > 150 && GetGValue(c) < 110 && GetBValue(c) < 110; }

bool White(COLORREF c) { return Near(c, 255, 255, 255, 4); }

// How many pixels of the rectangle are in the marker colour.
int MarkerPixels(const test::TPixels& px, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      n += Marker(px.At(x, y));
  return n;
}

// A page in red text of the 30 px square font on 40 px lines, on white, with the
// style and body given.
std::string MarkerPage(const std::string& style, const std::string& body) {
  return "<html><head><style>"
         "body { margin: 0; background: #ffffff; color: #c00000; font: 30px/40px LayoutSquare }" +
         style + "</style></head><body>" + body + "</body></html>";
}

// The page in the view (its images the SVG files beside it), painted and saved as the
// screenshot of that name: its pixels.
test::TPixels ShowPage(test::TViewForm& f, const std::string& html, const std::string& screenshot) {
  f.View->LoadHtml(html, test::kImageDir);
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), screenshot);
  return test::CapturePixels(f.H());
}

TEST(HtmlViewListMarkers, EveryKindIsDrawnWhereItsListItemPutsIt) {
  ASSERT_TRUE(test::SquareFontInstalled());
  const std::string items = "<li style='list-style-type:disc'></li>"
                            "<li style='list-style-type:circle'></li>"
                            "<li style='list-style-type:square'></li>"
                            "<li style=\"list-style-image:url('marker.svg')\"></li>"
                            "<li style='list-style-type:none'></li>";
  const std::string html = MarkerPage("ul { margin: 0; padding: 0 0 0 60px } li { height: 40px }",
                                      "<ul>" + items + "<li style='list-style-type:armenian'></li></ul>"
                                      "<ul style='list-style-position:inside'>" + items + "</ul>"
                                      "<img src='picture.svg' width='48' height='48'>");
  test::TViewForm f(420, 560);
  test::TExceptionRecorder errors;
  const test::TPixels px = ShowPage(f, html, "HtmlViewListMarkers");

  // Outside (content at x 60): bullets at x 30..40, y 15..25 of each 40 px row.
  // A disc: filled, its box's corners left out.
  EXPECT_TRUE(Marker(px.At(35, 20)));
  EXPECT_TRUE(White(px.At(30, 15)));
  EXPECT_TRUE(White(px.At(24, 20)));
  EXPECT_TRUE(White(px.At(45, 20)));
  // A circle: a 1 px ring, empty inside.
  EXPECT_TRUE(White(px.At(35, 60)));
  EXPECT_GT(MarkerPixels(px, 29, 59, 32, 62), 0);
  EXPECT_GT(MarkerPixels(px, 28, 53, 43, 67), 10);
  EXPECT_LT(MarkerPixels(px, 28, 53, 43, 67), 60);
  // A square: the whole box, corners included.
  EXPECT_TRUE(Marker(px.At(30, 95)));
  EXPECT_TRUE(Marker(px.At(39, 104)));
  EXPECT_TRUE(White(px.At(41, 100)));
  EXPECT_TRUE(White(px.At(35, 106)));
  // The image (16 x 16, blue left, green right) ends where the bullet would.
  EXPECT_TRUE(Near(px.At(27, 143), 0, 0, 255));
  EXPECT_TRUE(Near(px.At(36, 143), 0, 255, 0));
  EXPECT_TRUE(White(px.At(22, 143)));
  EXPECT_TRUE(White(px.At(42, 143)));
  EXPECT_TRUE(White(px.At(30, 133)));
  // none: nothing.
  EXPECT_EQ(MarkerPixels(px, 0, 160, 60, 200), 0);
  // A numbered type without a text of its own: the item's number and a dot in the font.
  EXPECT_GT(MarkerPixels(px, 0, 200, 60, 240), 200);

  // Inside (from y 240): the bullets at the content's left edge, x 60..70.
  EXPECT_TRUE(Marker(px.At(65, 260)));
  EXPECT_TRUE(White(px.At(60, 255)));
  EXPECT_TRUE(White(px.At(65, 300)));
  EXPECT_GT(MarkerPixels(px, 58, 293, 73, 307), 10);
  EXPECT_TRUE(Marker(px.At(60, 335)));
  EXPECT_TRUE(Marker(px.At(69, 344)));
  // The image starts the room layout keeps for it, at the content's left edge.
  EXPECT_TRUE(Near(px.At(63, 383), 0, 0, 255));
  EXPECT_TRUE(Near(px.At(72, 383), 0, 255, 0));
  EXPECT_TRUE(White(px.At(57, 383)));
  EXPECT_EQ(MarkerPixels(px, 40, 400, 100, 440), 0);
  // Nothing strays left of the inside markers.
  EXPECT_EQ(MarkerPixels(px, 0, 240, 50, 440), 0);

  // The SVG image file as an img element at twice its size: the red square and the
  // blue circle of picture.svg.
  EXPECT_TRUE(Near(px.At(13, 453), 0xd0, 0x20, 0x20));
  EXPECT_TRUE(Near(px.At(35, 453), 0x20, 0x60, 0xd0));
  EXPECT_TRUE(Near(px.At(2, 442), 0xf4, 0xf4, 0xf4));
  EXPECT_TRUE(errors.Messages.empty());
}

// A marker whose image does not load is drawn as if there were none: the number in
// the font, right-aligned a space before the content outside (so that it ends well
// before the item's text), at the start of the first line inside; the bullet where
// a bullet goes. The items' text is blue, the markers red (30 px square glyphs: "1."
// is 60 px wide, a space 30 px). The screenshot is HtmlViewMissingMarkerImage.png.
TEST(HtmlViewListMarkers, AMissingImageLeavesTheOrdinaryMarker) {
  ASSERT_TRUE(test::SquareFontInstalled());
  const std::string html =
      MarkerPage("ol, ul { margin: 0; padding: 0 0 0 120px; list-style-image: url('missing.svg') } li { height: 40px }"
                 "span { color: #0000ff }",
                 "<ol><li><span>X</span></li></ol>"
                 "<ul><li><span>X</span></li></ul>"
                 "<ol style='list-style-position:inside'><li><span>X</span></li></ol>"
                 "<ul style='list-style-position:inside'><li><span>X</span></li></ul>");
  test::TViewForm f(420, 200);
  test::TExceptionRecorder errors;
  const test::TPixels px = ShowPage(f, html, "HtmlViewMissingMarkerImage");
  const auto blue = [&](int x, int y) { return Near(px.At(x, y), 0, 0, 255, 40); };

  // Outside decimal: "1." from x 30 to 90, nothing red between it and the text at 120.
  EXPECT_GT(MarkerPixels(px, 30, 0, 90, 40), 300);
  EXPECT_EQ(MarkerPixels(px, 92, 0, 120, 40), 0);
  EXPECT_TRUE(blue(135, 20));
  // Outside disc: a 10 px disc a font size left of the content, centred on the line.
  EXPECT_TRUE(Marker(px.At(95, 60)));
  EXPECT_EQ(MarkerPixels(px, 0, 40, 88, 80), 0);
  EXPECT_EQ(MarkerPixels(px, 102, 40, 420, 80), 0);
  // Inside decimal: "1." and a space, then the text at 210.
  EXPECT_GT(MarkerPixels(px, 120, 80, 180, 120), 300);
  EXPECT_EQ(MarkerPixels(px, 0, 80, 118, 120), 0);
  EXPECT_EQ(MarkerPixels(px, 182, 80, 420, 120), 0);
  EXPECT_TRUE(blue(225, 100));
  // Inside disc: at the content's left edge, the text after its room.
  EXPECT_TRUE(Marker(px.At(125, 140)));
  EXPECT_EQ(MarkerPixels(px, 0, 120, 118, 160), 0);
  EXPECT_EQ(MarkerPixels(px, 132, 120, 420, 160), 0);
  EXPECT_FALSE(blue(125, 140));
  EXPECT_TRUE(errors.Messages.empty());
}

} // namespace
} // namespace lorimand

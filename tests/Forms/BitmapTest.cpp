// The premultiplied bitmap: shapes, alpha, text, stretched and transparent draws,
// PNG, checked on chosen pixels (never on a whole-picture hash: fonts and
// rasterisers differ between machines).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <filesystem>
#include <string>

#include "Forms/Forms.Bitmap.h"
#include "FormsTestSupport.h"
#include "GraphicsTestUtil.h"

namespace lorimand {
namespace {

// Straight colours list red first, stored pixels blue first: opaque red appears in the checks
// below as TBGRAPixel{0, 0, 255, 255}.
constexpr TAlphaColor kRed{255, 0, 0, 255};
constexpr TAlphaColor kBlack{0, 0, 0, 255};
constexpr TAlphaColor kWhite{255, 255, 255, 255};

// Premultiplying scales each colour byte by alpha / 255, and the way back divides by it. Small
// losses are expected: a red of 200 at alpha 128 is stored as 100, and 100*255/128 = 199.2 comes
// back as 199.
TEST(BitmapPixels, PremultiplyRoundsToNearestAndBack) {
  struct Case {
    TAlphaColor Straight;
    TBGRAPixel Stored;
  };
  const Case cases[] = {
      {{200, 100, 50, 128}, {25, 50, 100, 128}},   // 50*128/255 = 25.1, 100*128/255 = 50.2, 200*128/255 = 100.4
      {{255, 255, 255, 255}, {255, 255, 255, 255}},
      {{255, 0, 0, 1}, {0, 0, 1, 1}},               // 255*1/255 = 1
      {{10, 20, 30, 0}, {0, 0, 0, 0}},              // transparent keeps no colour
      {{1, 127, 254, 51}, {51, 25, 0, 51}},         // 254*51/255 = 50.8 -> 51; 127*51/255 = 25.4; 1*51/255 = 0.2
  };
  for (const auto& c : cases) {
    // The casts make the trace print numbers; a byte-sized channel would be streamed as a
    // character.
    SCOPED_TRACE(testing::Message() << int(c.Straight.Red) << "," << int(c.Straight.Green) << ","
                                    << int(c.Straight.Blue) << "," << int(c.Straight.Alpha));
    EXPECT_EQ(Premultiply(c.Straight), c.Stored);
  }
  // Back to straight alpha: exact for opaque, within rounding for translucent.
  EXPECT_EQ(Unpremultiply(TBGRAPixel{25, 50, 100, 128}), (TAlphaColor{199, 100, 50, 128}));
  // At alpha 0 there is no colour to recover and nothing to divide by, so the result is a fixed
  // constant.
  EXPECT_EQ(Unpremultiply(TBGRAPixel{0, 0, 0, 0}), clTransparentColor);
  // A malformed pixel (colour above alpha) saturates instead of wrapping.
  EXPECT_EQ(Unpremultiply(TBGRAPixel{200, 200, 200, 100}), (TAlphaColor{255, 255, 255, 100}));
}

TEST(BitmapPixels, SizeFillAndAccessOutsideTheBitmap) {
  TBGRABitmap bitmap(7, 5, TAlphaColor{10, 20, 30, 255});
  EXPECT_EQ(bitmap.Width(), 7);
  EXPECT_EQ(bitmap.Height(), 5);
  EXPECT_EQ(bitmap.GetPixel(6, 4), (TBGRAPixel{30, 20, 10, 255}));
  // Reading outside the bitmap gives a transparent pixel instead of an error. Column 7 is the
  // first one outside a width of 7.
  EXPECT_EQ(bitmap.GetPixel(7, 0), TBGRAPixel{});
  EXPECT_EQ(bitmap.GetPixel(-1, 0), TBGRAPixel{});
  bitmap.SetPixel(100, 100, TBGRAPixel{1, 2, 3, 4});  // ignored
  bitmap.SetPixel(3, 2, TBGRAPixel{1, 2, 3, 4});
  EXPECT_EQ(bitmap.GetPixel(3, 2), (TBGRAPixel{1, 2, 3, 4}));
  EXPECT_EQ(bitmap.ReadPixels().size(), 35u);

  // A zero width is a valid, empty bitmap on which drawing and reading still work, whereas the
  // width of 40000 below makes the constructor throw.
  TBGRABitmap empty(0, 10);
  EXPECT_TRUE(empty.Empty());
  empty.FillRect({0, 0, 5, 5}, kRed);  // draws nothing, does not fail
  EXPECT_EQ(empty.GetPixel(0, 0), TBGRAPixel{});
  EXPECT_THROW(TBGRABitmap(40000, 10), EGraphicsError);
}

TEST(BitmapShapes, RoundRectFillIsAntialiasedInsideAndUntouchedOutside) {
  TBGRABitmap bitmap(60, 40);
  // Left edge at 10.5: column 10 is half covered.
  bitmap.FillRoundRect({10.5f, 10, 50, 30}, 6, 6, kRed);
  EXPECT_EQ(bitmap.GetPixel(30, 20), (TBGRAPixel{0, 0, 255, 255})) << "inside";
  EXPECT_EQ(bitmap.GetPixel(30, 10), (TBGRAPixel{0, 0, 255, 255})) << "top row, edge on a pixel boundary";
  EXPECT_EQ(bitmap.GetPixel(30, 9), TBGRAPixel{}) << "above";
  EXPECT_EQ(bitmap.GetPixel(5, 20), TBGRAPixel{}) << "left";
  // Right and bottom edges are exclusive: a rectangle that ends at 50 has column 49 as its last
  // one.
  EXPECT_EQ(bitmap.GetPixel(50, 20), TBGRAPixel{}) << "right of the right edge";
  EXPECT_EQ(bitmap.GetPixel(10, 10), TBGRAPixel{}) << "cut-off corner";
  // The half-covered column: red scaled by the coverage, premultiplied.
  TBGRAPixel edge = bitmap.GetPixel(10, 20);
  // Half coverage is 127.5 of 255. The wide tolerance leaves room for rasterisers that sample the
  // edge differently.
  EXPECT_NEAR(edge.Alpha, 128, 24);
  // Full red times the coverage is the coverage itself, so both bytes must be the same whatever
  // value the rasteriser chose.
  EXPECT_EQ(edge.Red, edge.Alpha) << "premultiplied red equals alpha";
  EXPECT_EQ(edge.Green, 0);
  // The rounded corner: its pixel on the diagonal is partly covered.
  TBGRAPixel corner = bitmap.GetPixel(48, 12);  // the arc (centre 44, 16; radius 6) crosses it
  // Seen from the centre (44, 16), the pixel reaches from its near corner (48, 13), at distance 5,
  // to its far corner (49, 12), at about 6.4. The radius of 6 lies between, so the pixel can be
  // neither empty nor full.
  EXPECT_GT(corner.Alpha, 20);
  EXPECT_LT(corner.Alpha, 235);
}

TEST(BitmapShapes, RoundedCornersAreSymmetric) {
  // The corners are built from Bezier segments: all four must cover the same.
  TBGRABitmap bitmap(40, 40);
  bitmap.FillRoundRect({4, 4, 36, 36}, 10, 10, kBlack);
  // The rectangle spans 4 to 36, so column 4 + d mirrors to 35 - d: both lie d pixels inside their
  // edge. Rows move at half the pace, which takes the probes through corner pixels with different
  // coverage.
  for (int d = 0; d < 6; ++d) {
    const int a = bitmap.GetPixel(4 + d, 4 + d / 2).Alpha;
    SCOPED_TRACE(d);
    EXPECT_NEAR(bitmap.GetPixel(35 - d, 4 + d / 2).Alpha, a, 3);
    EXPECT_NEAR(bitmap.GetPixel(4 + d, 35 - d / 2).Alpha, a, 3);
    EXPECT_NEAR(bitmap.GetPixel(35 - d, 35 - d / 2).Alpha, a, 3);
  }
  // A circle of radius 10 misses the square corner's pixel and covers the arc's middle.
  EXPECT_EQ(bitmap.GetPixel(4, 4).Alpha, 0);
  // The corner's centre is (14, 14). The far corner of pixel (8, 8) is about 8.5 away, inside the
  // radius of 10, while the nearest point of pixel (4, 4) is about 12.7 away.
  EXPECT_EQ(bitmap.GetPixel(8, 8).Alpha, 255);
}

TEST(BitmapShapes, FractionalPenIsCentredOnTheOutline) {
  TBGRABitmap bitmap(40, 40);
  // A 1.5-pixel pen on the edge x = 10 covers 9.25 .. 10.75: three quarters of
  // columns 9 and 10 each, nothing of 8 and 11.
  bitmap.StrokeRoundRect({10, 10, 30, 30}, 4, 4, kBlack, 1.5f);
  // Three quarters of 255 is about 191. Row 20 is halfway down, far from the rounded corners, so
  // only the straight left edge counts here.
  EXPECT_NEAR(bitmap.GetPixel(9, 20).Alpha, 191, 30);
  EXPECT_NEAR(bitmap.GetPixel(10, 20).Alpha, 191, 30);
  EXPECT_EQ(bitmap.GetPixel(8, 20).Alpha, 0);
  EXPECT_EQ(bitmap.GetPixel(11, 20).Alpha, 0);
  EXPECT_EQ(bitmap.GetPixel(20, 20).Alpha, 0) << "an outline leaves the inside untouched";
  // A wide pen: 4 pixels on x = 10 cover columns 8 to 11 fully.
  TBGRABitmap wide(40, 40);
  wide.StrokeRect({10, 10, 30, 30}, kBlack, 4);
  for (int x = 8; x <= 11; ++x) EXPECT_EQ(wide.GetPixel(x, 20).Alpha, 255) << x;
  EXPECT_EQ(wide.GetPixel(12, 20).Alpha, 0);
}

TEST(BitmapShapes, EllipseLineAndPolygon) {
  TBGRABitmap bitmap(50, 50);
  bitmap.FillEllipse(25, 25, 10, 5, kRed);
  EXPECT_EQ(bitmap.GetPixel(25, 25).Alpha, 255);
  // The far corner (34, 26) is still inside: (9/10)^2 + (1/5)^2 = 0.85, below 1.
  EXPECT_EQ(bitmap.GetPixel(33, 25).Alpha, 255) << "inside the long axis";
  EXPECT_EQ(bitmap.GetPixel(25, 32).Alpha, 0) << "beyond the short axis";
  // The pixel's nearest corner is (17, 22), and (8/10)^2 + (3/5)^2 is exactly 1: the ellipse
  // touches it at a point and covers no area.
  EXPECT_EQ(bitmap.GetPixel(16, 21).Alpha, 0) << "outside, near the bounding box corner";

  TBGRABitmap lines(20, 20);
  lines.DrawLine(0, 10, 20, 10, kBlack, 2);  // covers rows 9 and 10
  EXPECT_EQ(lines.GetPixel(5, 9).Alpha, 255);
  EXPECT_EQ(lines.GetPixel(5, 10).Alpha, 255);
  EXPECT_EQ(lines.GetPixel(5, 11).Alpha, 0);

  TBGRABitmap triangle(20, 20);
  // The long side runs along x + y = 20. Pixel (2, 2) ends at a sum of 6, well inside, and pixel
  // (17, 17) starts at 34, well outside.
  const TPointF points[] = {{0, 0}, {20, 0}, {0, 20}};
  triangle.FillPolygon(points, kBlack);
  EXPECT_EQ(triangle.GetPixel(2, 2).Alpha, 255);
  EXPECT_EQ(triangle.GetPixel(17, 17).Alpha, 0);
}

TEST(BitmapAlpha, TranslucentColoursAreStoredPremultipliedAndBlendOver) {
  const TAlphaColor translucent{200, 100, 50, 128};
  TBGRABitmap onTransparent(10, 10);
  onTransparent.FillRect({0, 0, 10, 10}, translucent);
  ExpectPixelNear(onTransparent.GetPixel(5, 5), TBGRAPixel{25, 50, 100, 128}, 1);

  // Source-over onto opaque white: c x a + 255 x (1 - a).
  TBGRABitmap onWhite(10, 10, kWhite);
  // With a = 128/255, white contributes about 127 to each channel. Red is 100.4 + 127 = 227, green
  // 50.2 + 127 = 177 and blue 25.1 + 127 = 152, while the alpha stays opaque.
  onWhite.FillRect({0, 0, 10, 10}, translucent);
  ExpectPixelNear(onWhite.GetPixel(5, 5), TBGRAPixel{152, 177, 227, 255}, 2);

  // Two translucent layers: alpha 1 - (1 - 0.5)^2 = 0.75.
  TBGRABitmap twice(10, 10);
  twice.FillRect({0, 0, 10, 10}, TAlphaColor{0, 0, 255, 128});
  twice.FillRect({0, 0, 10, 10}, TAlphaColor{0, 0, 255, 128});
  EXPECT_NEAR(twice.GetPixel(5, 5).Alpha, 192, 2);

  // Clear replaces instead of blending.
  twice.Clear(TAlphaColor{0, 255, 0, 64});
  // Blending over the two layers could only have raised the alpha above 192, so 64 proves the
  // replacement. Green is 255*64/255 = 64, premultiplied like a fill.
  ExpectPixelNear(twice.GetPixel(5, 5), TBGRAPixel{0, 64, 0, 64}, 1);
}

TEST(BitmapAlpha, GroupOpacityDoesNotDarkenOverlaps) {
  TBGRABitmap bitmap(30, 10);
  // The callback draws opaque shapes into a group, and the opacity is applied once to the finished
  // group. Applied to each rectangle instead, it would give the overlap in columns 10 to 19 an
  // alpha of about 192.
  bitmap.DrawWithOpacity(0.5f, [](TBGRABitmap& group) {
    group.FillRect({0, 0, 20, 10}, kBlack);
    group.FillRect({10, 0, 30, 10}, kBlack);
  });
  EXPECT_NEAR(bitmap.GetPixel(5, 5).Alpha, 128, 2);
  EXPECT_NEAR(bitmap.GetPixel(15, 5).Alpha, 128, 2) << "the overlap is not drawn twice";
}

TEST(BitmapDraw, StretchedAndTranslucentDrawsOntoABitmap) {
  TBGRABitmap source(2, 2);
  // SetPixel stores the bytes as they are, so straight colours have to be premultiplied first.
  source.SetPixel(0, 0, Premultiply(TAlphaColor{255, 0, 0, 255}));
  source.SetPixel(1, 0, Premultiply(TAlphaColor{0, 255, 0, 255}));
  source.SetPixel(0, 1, Premultiply(TAlphaColor{0, 0, 255, 255}));
  source.SetPixel(1, 1, Premultiply(TAlphaColor{255, 255, 255, 128}));

  TBGRABitmap target(30, 30);
  // Two source pixels stretch over 20 target pixels, so each becomes a 10 by 10 block: columns 5
  // to 14 come from source column 0, and 15 to 24 from column 1. Nearest neighbour keeps the
  // blocks free of mixed colours, which allows exact checks.
  target.StretchDraw(source, {5, 5, 25, 25}, 1.0f, TResampleFilter::NearestNeighbor);
  EXPECT_EQ(target.GetPixel(7, 7), (TBGRAPixel{0, 0, 255, 255}));
  EXPECT_EQ(target.GetPixel(22, 7), (TBGRAPixel{0, 255, 0, 255}));
  EXPECT_EQ(target.GetPixel(7, 22), (TBGRAPixel{255, 0, 0, 255}));
  ExpectPixelNear(target.GetPixel(22, 22), TBGRAPixel{128, 128, 128, 128}, 1);
  EXPECT_EQ(target.GetPixel(4, 4), TBGRAPixel{});
  EXPECT_EQ(target.GetPixel(25, 25), TBGRAPixel{});

  // Unscaled with half opacity onto opaque black.
  TBGRABitmap dark(4, 4, kBlack);
  // The opacity multiplies the source's own alpha: opaque red at 0.5 adds 128 of red, and the
  // black below keeps the result opaque.
  dark.Draw(source, 1, 1, 0.5f);
  ExpectPixelNear(dark.GetPixel(1, 1), TBGRAPixel{0, 0, 128, 255}, 2);
  EXPECT_EQ(dark.GetPixel(0, 0), (TBGRAPixel{0, 0, 0, 255}));

  // High-quality stretch: a smooth downscale of a checkerboard is mid grey.
  TBGRABitmap checker(8, 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      checker.SetPixel(x, y, ((x + y) % 2) ? TBGRAPixel{255, 255, 255, 255} : TBGRAPixel{0, 0, 0, 255});
  // Each target pixel stands for a 4 by 4 block with as many white as black pixels, so its average
  // is 127.5. Picking single source pixels would give 0 or 255 instead.
  TBGRABitmap small(2, 2);
  small.StretchDraw(checker, {0, 0, 2, 2}, 1.0f, TResampleFilter::HighQuality);
  EXPECT_NEAR(small.GetPixel(0, 0).Green, 128, 12);
  EXPECT_EQ(small.GetPixel(0, 0).Alpha, 255);

  // Onto itself: reads a copy.
  target.Draw(target, 10, 0);
  // Pixel (17, 7) was green before and now shows the red that stood 10 columns to the left at (7,
  // 7).
  EXPECT_EQ(target.GetPixel(17, 7), (TBGRAPixel{0, 0, 255, 255}));
}

TEST(BitmapDraw, OntoADeviceContextKeepsTheAlpha) {
  TBGRABitmap source(4, 4);
  source.FillRect({0, 0, 4, 4}, TAlphaColor{255, 0, 0, 128});
  source.FillRect({2, 0, 4, 4}, TAlphaColor{0, 0, 0, 0});  // no-op: transparent draws nothing
  // A transparent fill cannot erase, so the pixel is set directly to get a hole in the red.
  source.SetPixel(3, 3, TBGRAPixel{});

  TTestDib dib(8, 8, RGB(0, 0, 255));
  source.DrawTo(dib.DC(), 2, 2);
  // Half red over blue: red 128, blue 255 x (1 - 0.5) = 127.
  const auto p = dib.Pixel(3, 3);
  EXPECT_NEAR(p.Red, 128, 2);
  EXPECT_NEAR(p.Blue, 127, 2);
  EXPECT_EQ(p.Green, 0);
  // Drawing started at (2, 2), so target (5, 5) takes source (3, 3), and the (3, 3) read above
  // took source (1, 1).
  const auto untouched = dib.Pixel(5, 5);  // source (3, 3) is transparent
  EXPECT_EQ(untouched.Blue, 255);
  EXPECT_EQ(untouched.Red, 0);
  EXPECT_EQ(dib.Pixel(0, 0).Blue, 255);

  // Stretched with half opacity: a quarter red.
  TTestDib stretched(20, 20, RGB(0, 0, 0));
  TBGRABitmap opaque(2, 2, kRed);
  // Here the opacity is a byte from 0 to 255, not a fraction as in Draw: 255*128/255 leaves a red
  // of 128 over black.
  opaque.StretchDrawTo(stretched.DC(), RECT{0, 0, 20, 20}, 128);
  EXPECT_NEAR(stretched.Pixel(10, 10).Red, 128, 2);
  EXPECT_EQ(stretched.Pixel(10, 10).Blue, 0);
}

TEST(BitmapDraw, LayeredWindowTakesThePremultipliedDib) {
  TBGRABitmap bitmap(40, 30);
  bitmap.FillRoundRect({0, 0, 40, 30}, 8, 8, TAlphaColor{30, 60, 90, 200});
  TUniqueHBitmap dib = bitmap.CreateDibSection();
  ASSERT_NE(dib, nullptr);
  BITMAP info{};
  // GetObjectW returns the number of bytes it wrote, so the full size means that info is filled
  // and its fields can be read.
  ASSERT_EQ(GetObjectW(dib.get(), sizeof info, &info), static_cast<int>(sizeof info));
  EXPECT_EQ(info.bmBitsPixel, 32);
  EXPECT_EQ(info.bmWidth, 40);
  EXPECT_EQ(info.bmHeight, 30);
  const auto* bits = static_cast<const TBGRAPixel*>(info.bmBits);
  ASSERT_NE(bits, nullptr);
  // Row 15, column 20 is element 15*40 + 20 = 620. This works without a stride because rows of
  // 32-bit pixels need no padding.
  EXPECT_EQ(bits[15 * 40 + 20], bitmap.GetPixel(20, 15)) << "top-down rows, premultiplied as stored";

  // UpdateLayeredWindow needs a window with WS_EX_LAYERED. The system class STATIC saves
  // registering one, and without WS_VISIBLE nothing appears on the screen.
  HWND window = CreateWindowExW(WS_EX_LAYERED | WS_EX_TOOLWINDOW, L"STATIC", L"", WS_POPUP, 0, 0, 40, 30, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, dib.get());
  POINT origin{0, 0};
  SIZE size{40, 30};
  // AC_SRC_ALPHA makes the call use the alpha of each pixel and expects premultiplied colours. The
  // constant 255 adds no further fading.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  EXPECT_TRUE(UpdateLayeredWindow(window, nullptr, &origin, &size, memory, &origin, 0, &blend, ULW_ALPHA));
  // The old object goes back first, so the DIB is no longer selected in a device context when its
  // owner frees it at the end of the test.
  SelectObject(memory, old);
  DeleteDC(memory);
  DestroyWindow(window);
}

// The shared DIB helper: a copy of the pixels in top-down rows, drawn where they
// belong; an empty size gives no bitmap.
TEST(BitmapDib, TopDownCopyOfThePixelsAndNothingForAnEmptySize) {
  const BITMAPINFO info = TopDownDibInfo(3, 2);
  EXPECT_EQ(info.bmiHeader.biWidth, 3);
  EXPECT_EQ(info.bmiHeader.biHeight, -2) << "negative height: rows from the top";
  EXPECT_EQ(info.bmiHeader.biBitCount, 32);
  EXPECT_EQ(info.bmiHeader.biCompression, static_cast<DWORD>(BI_RGB));

  // Opaque red, green, blue on the first row; white, black and half-transparent
  // (premultiplied) grey on the second.
  const uint32_t pixels[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0x80404040};
  // Each word reads as alpha, red, green, blue from the top byte down. In little-endian memory
  // that is blue, green, red, alpha, the byte order of a 32-bit DIB, so the words can be copied
  // unchanged.
  TUniqueHBitmap dib = CreateTopDownDib(pixels, 3, 2);
  ASSERT_NE(dib, nullptr);
  DIBSECTION section{};
  // Only a DIB section fills the whole DIBSECTION structure; for another bitmap GetObjectW would
  // write just the BITMAP part and return a smaller size.
  ASSERT_EQ(GetObjectW(dib.get(), sizeof section, &section), static_cast<int>(sizeof section));
  EXPECT_EQ(section.dsBm.bmWidth, 3);
  EXPECT_EQ(section.dsBm.bmHeight, 2);
  ASSERT_NE(section.dsBm.bmBits, nullptr);
  // Three pixels take 12 bytes, already a multiple of 4, so the rows follow each other without
  // gaps and one comparison covers all 24 bytes.
  EXPECT_EQ(std::memcmp(section.dsBm.bmBits, pixels, sizeof pixels), 0);

  // Blended onto a blue background: each pixel lands at its own place.
  TTestDib target(5, 4, RGB(0, 0, 255));
  HDC memory = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(memory, dib.get());
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  ASSERT_TRUE(AlphaBlend(target.DC(), 1, 1, 3, 2, memory, 0, 0, 3, 2, blend));
  SelectObject(memory, old);
  DeleteDC(memory);
  // Packs the three channels into one value so that a single comparison checks them all and
  // ignores the target's alpha.
  const auto at = [&](int x, int y) {
    const auto p = target.Pixel(x, y);
    return RGB(p.Red, p.Green, p.Blue);
  };
  EXPECT_EQ(at(1, 1), RGB(255, 0, 0));
  EXPECT_EQ(at(2, 1), RGB(0, 255, 0));
  EXPECT_EQ(at(3, 1), RGB(0, 0, 255));
  EXPECT_EQ(at(1, 2), RGB(255, 255, 255));
  EXPECT_EQ(at(2, 2), RGB(0, 0, 0));
  const auto half = target.Pixel(3, 2);  // 0x40 + 255 x (1 - 128/255)
  // The background has no red, so only the premultiplied 0x40 = 64 arrives. Blue gets the same 64
  // plus the 127 that shows through, 191 in all.
  EXPECT_EQ(half.Red, 0x40);
  EXPECT_NEAR(half.Blue, 0x40 + 127, 1);
  EXPECT_EQ(at(0, 0), RGB(0, 0, 255)) << "nothing outside";
  EXPECT_EQ(at(4, 3), RGB(0, 0, 255));

  // Without pixels: zero pixels, writable through bits.
  void* bits = reinterpret_cast<void*>(1);
  TUniqueHBitmap blank = CreateTopDownDib(nullptr, 4, 4, bits);
  ASSERT_NE(blank, nullptr);
  ASSERT_NE(bits, nullptr);
  const auto* words = static_cast<const uint32_t*>(bits);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(words[i], 0u);

  for (auto [w, h] : {std::pair{0, 4}, std::pair{4, 0}, std::pair{-3, 2}}) {
    // The pointer starts out non-null, so finding null afterwards proves that the failed call
    // cleared it and left no stale address behind.
    bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateTopDownDib(nullptr, w, h, bits), nullptr) << w << "x" << h;
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(CreateTopDownDib(pixels, w, h), nullptr) << w << "x" << h;
  }
}

TEST(BitmapDraw, IconKeepsItsAlpha) {
  TBGRABitmap bitmap(16, 16);
  // The circle spans 2 to 14 in both directions, which leaves the corners of the icon transparent
  // for the check at (0, 0).
  bitmap.FillEllipse(8, 8, 6, 6, kRed);
  TUniqueIcon icon = bitmap.CreateIcon();
  ASSERT_NE(icon, nullptr);
  TTestDib dib(16, 16, RGB(0, 0, 255));
  DrawIconEx(dib.DC(), 0, 0, icon.get(), 16, 16, 0, nullptr, DI_NORMAL);
  EXPECT_EQ(dib.Pixel(8, 8).Red, 255);
  EXPECT_EQ(dib.Pixel(0, 0).Blue, 255) << "transparent corner shows the background";
  EXPECT_EQ(dib.Pixel(0, 0).Red, 0);
}

TEST(BitmapText, TextLandsInsideItsRectangleWithItsAlignment) {
  TBGRABitmap bitmap(200, 60);
  TBitmapFont font;
  font.Height = 16;
  const TRectF box{20, 10, 180, 50};
  TTextStyle style;
  style.VAlign = TTextVAlign::Center;

  for (TTextHAlign align : {TTextHAlign::Left, TTextHAlign::Center, TTextHAlign::Right}) {
    SCOPED_TRACE(static_cast<int>(align));
    // Ink left from the previous alignment would widen the box that FindInk reports, so each pass
    // starts from an empty bitmap.
    bitmap.Clear();
    style.HAlign = align;
    bitmap.TextRect(box, "Mwm", font, kBlack, style);
    InkBox ink = FindInk(bitmap);
    ASSERT_TRUE(ink.Found) << "the text drew no pixel";
    EXPECT_GE(ink.Left, 20);
    EXPECT_LT(ink.Right, 180);
    EXPECT_GE(ink.Top, 10);
    EXPECT_LT(ink.Bottom, 50);
    // The rectangle runs from 10 to 50, so its middle is 30. The tolerance allows for letters that
    // do not fill the line height evenly.
    const float middleY = (ink.Top + ink.Bottom) / 2.0f;
    EXPECT_NEAR(middleY, 30, 5) << "vertically centred";
    if (align == TTextHAlign::Left) {
      // The few pixels of slack here and in the right-aligned case leave room for the blank margin
      // that a font puts beside its letters.
      EXPECT_LE(ink.Left, 24);
    } else if (align == TTextHAlign::Right) {
      EXPECT_GE(ink.Right, 175);
    } else {
      EXPECT_NEAR((ink.Left + ink.Right) / 2.0f, 100, 3);
    }
  }
  // Text pixels are in the text colour (premultiplied black: colour bytes 0).
  bitmap.Clear();
  bitmap.TextRect(box, "Hello", font, TAlphaColor{0, 0, 255, 255}, style);
  int blue = 0;
  // Only nearly opaque pixels are examined, which skips the antialiased edges. The count
  // afterwards makes sure that the loop has looked at real ink and did not pass on an empty
  // bitmap.
  for (const auto& p : bitmap.ReadPixels())
    if (p.Alpha > 200) {
      EXPECT_EQ(p.Red, 0);
      blue++;
    }
  EXPECT_GT(blue, 10);
}

TEST(BitmapText, EllipsisKeepsALongLineInsideItsWidth) {
  TBitmapFont font;
  font.Height = 14;
  const std::string longText = "certificate-for-a-very-long-host-name.example.org";
  TTextStyle style;
  style.Clip = false;  // show that the text itself is cut, not just clipped

  TBGRABitmap cut(300, 30);
  style.EndEllipsis = true;
  cut.TextRect({10, 5, 110, 25}, longText, font, kBlack, style);
  InkBox inkCut = FindInk(cut);
  ASSERT_TRUE(inkCut.Found);
  // The two limits work together: the text must end by the right edge at 110, yet reach past 80,
  // so that cutting off far too much fails as well.
  EXPECT_LT(inkCut.Right, 111);
  EXPECT_GT(inkCut.Right, 80) << "the cut text fills the width";

  TBGRABitmap uncut(300, 30);
  style.EndEllipsis = false;
  uncut.TextRect({10, 5, 110, 25}, longText, font, kBlack, style);
  EXPECT_GT(FindInk(uncut).Right, 150) << "without the ellipsis the line runs on";

  // A text that fits is left as it is.
  TBGRABitmap fits(300, 30), plain(300, 30);
  style.EndEllipsis = true;
  fits.TextRect({10, 5, 290, 25}, "short", font, kBlack, style);
  style.EndEllipsis = false;
  plain.TextRect({10, 5, 290, 25}, "short", font, kBlack, style);
  // Comparing whole pictures is possible here because both are drawn with the same font on the
  // same machine; only the ellipsis setting differs.
  EXPECT_EQ(fits.ReadPixels(), plain.ReadPixels());

  // Wrapped text that runs below its box is clipped there.
  TTextStyle wrapped;
  wrapped.WordWrap = true;
  TBGRABitmap wrappedBox(120, 200);
  wrappedBox.TextRect({0, 0, 110, 40}, "one two three four five six seven eight nine ten eleven twelve", font, kBlack,
                      wrapped);
  EXPECT_LT(FindInk(wrappedBox).Bottom, 40);
  // Together with the limit of 40 this shows that wrapping took place: at a height of 14, a single
  // line would end above 25.
  EXPECT_GT(FindInk(wrappedBox).Bottom, 25) << "two lines show";

  // Clipping (the default) keeps even an unbroken line inside the rectangle.
  TBGRABitmap clipped(300, 30);
  // The default style sets neither wrapping nor an ellipsis, so clipping alone has to stop the
  // line at 110.
  clipped.TextRect({10, 5, 110, 25}, longText, font, kBlack, TTextStyle{});
  EXPECT_LT(FindInk(clipped).Right, 110);
}

TEST(BitmapText, MissingFamilyFallsBackToAnInstalledOne) {
  const std::string resolved = ResolveFontFamily("No Such Family Lorimand");
  EXPECT_FALSE(resolved.empty());
  // The substitute must be a stable answer: resolving it again may not lead on to yet another
  // family.
  EXPECT_EQ(ResolveFontFamily(resolved), resolved) << "an installed family resolves to itself";

  TBGRABitmap bitmap(100, 30);
  TBitmapFont font;
  font.Family = "No Such Family Lorimand";
  font.Height = 14;
  font.Bold = true;
  bitmap.TextOut(2, 2, "Text", font, kBlack);
  EXPECT_TRUE(FindInk(bitmap).Found);

  // Heights no text has draw nothing rather than fail.
  TBGRABitmap blank(40, 20);
  // The list has zero, a negative, an absurdly large value and NaN. NaN needs its own case because
  // it makes every ordered comparison false, so a check such as height <= 0 does not catch it.
  for (float height : {0.0f, -5.0f, 1e9f, std::nanf("")}) {
    TBitmapFont odd = font;
    odd.Height = height;
    blank.TextOut(0, 0, "Text", odd, kBlack);
    EXPECT_EQ(blank.TextSize("Text", odd).X, 0) << height;
  }
  EXPECT_FALSE(FindInk(blank).Found);

  TPointF size = bitmap.TextSize("Text", font);
  EXPECT_GT(size.X, 10);
  EXPECT_GT(size.Y, 10);
  // The last argument limits the width to 40 pixels. The height then has to exceed 1.5 single
  // lines, which takes at least two.
  TPointF wrapped = bitmap.TextSize("several words that wrap", font, 40);
  EXPECT_GT(wrapped.Y, size.Y * 1.5f) << "a narrow width wraps to more lines";
}

TEST(BitmapPng, RoundTripAndBadData) {
  TBGRABitmap bitmap(8, 6);
  bitmap.FillRect({0, 0, 4, 6}, TAlphaColor{10, 200, 30, 255});
  bitmap.FillRect({4, 0, 8, 6}, TAlphaColor{255, 128, 0, 128});
  std::vector<uint8_t> png = bitmap.SaveToPngBytes();
  // A PNG file opens with an 8-byte signature whose second to fourth bytes spell the format's
  // name, so more than 8 bytes must be there before they are read.
  ASSERT_GT(png.size(), 8u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ(png[2], 'N');
  EXPECT_EQ(png[3], 'G');
  auto loaded = TBGRABitmap::FromPng(png);
  ASSERT_EQ(loaded->Width(), 8);
  ASSERT_EQ(loaded->Height(), 6);
  EXPECT_EQ(loaded->GetPixel(1, 1), bitmap.GetPixel(1, 1));
  // PNG stores straight alpha, so a translucent pixel is divided by its alpha on saving and
  // multiplied again on loading. That can move a channel by one; the opaque pixel above must
  // survive exactly.
  ExpectPixelNear(loaded->GetPixel(6, 3), bitmap.GetPixel(6, 3), 1);

  std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_THROW(TBGRABitmap::FromPng(garbage), EGraphicsError);
  EXPECT_THROW(TBGRABitmap::FromPng({}), EGraphicsError);
  // The first half still begins with a valid signature, so the loader has to notice the missing
  // picture data and not just an unknown format.
  std::vector<uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
  EXPECT_THROW(TBGRABitmap::FromPng(truncated), EGraphicsError);
  EXPECT_THROW(TBGRABitmap::FromResource("NO_SUCH_RESOURCE"), EGraphicsError);
  // An empty bitmap can exist in memory, but a PNG needs at least one pixel in each direction, so
  // saving throws.
  EXPECT_THROW(TBGRABitmap(0, 0).SaveToPngBytes(), EGraphicsError);
  // A file that cannot be written is an error, not a silent loss.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW returns a path that ends in a backslash, so the folder name can be appended
  // directly. The test relies on that folder not existing.
  EXPECT_THROW(bitmap.SaveToPngFile(WideToUtf8(temp) + "lorimand-no-such-folder\\picture.png"), EGraphicsError);
}

// A picture of the drawing primitives for people to look at (not compared).
TEST(BitmapScreenshot, SavesASampleOfEveryPrimitive) {
  const float s = 1.0f;
  TBGRABitmap bitmap(420, 170, ColorFromRGB(0x808080));
  // A tile like the hosts view draws: fill, outline, dot, name, badge, footer.
  const TRectF tile{6, 6, 172, 102};
  bitmap.FillRoundRect(tile, 6 * s, 6 * s, ColorFromRGB(0xA06A5C));
  // The pen is centred on the outline, so 4 pixels reach 2 beyond the tile: from 4 to 174 across,
  // still inside the picture.
  bitmap.StrokeRoundRect(tile, 6 * s, 6 * s, ColorFromRGB(0xEF4444), 4 * s);
  bitmap.FillEllipse(19, 19, 5, 5, ColorFromRGB(0xE75329));
  TBitmapFont bold;
  bold.Height = 13;
  bold.Bold = true;
  TTextStyle nameStyle;
  nameStyle.VAlign = TTextVAlign::Center;
  nameStyle.EndEllipsis = true;
  bitmap.TextRect({30, 14, 164, 24}, "a-rather-long-host-name.example.org", bold, kWhite, nameStyle);
  bitmap.FillRoundRect({68, 36, 110, 68}, 4, 4, ColorFromRGB(0x22AA44));
  TBitmapFont badge = bold;
  badge.Height = 22;
  TTextStyle centred;
  centred.HAlign = TTextHAlign::Center;
  centred.VAlign = TTextVAlign::Center;
  bitmap.TextRect({68, 36, 110, 68}, "A", badge, kWhite, centred);
  TBitmapFont plain;
  plain.Height = 14;
  bitmap.TextRect({6, 76, 172, 98}, "Expired 3 days ago", plain, kWhite, centred);
  // Translucent, fractional pens and group opacity.
  bitmap.FillRoundRect({190, 10, 300, 80}, 12, 12, TAlphaColor{66, 133, 244, 160});
  bitmap.StrokeRoundRect({200, 20, 290, 70}, 8, 8, ColorFromRGB(0xFFC61A), 1.5f);
  bitmap.StrokeEllipse(350, 45, 40, 25, ColorFromRGB(0x63BE1E), 2.5f);
  // The circles have radius 30 and centres 30 apart, so they overlap widely; drawn as a group, the
  // shared area should look no brighter than the rest.
  bitmap.DrawWithOpacity(0.5f, [](TBGRABitmap& g) {
    g.FillEllipse(230, 120, 30, 30, kWhite);
    g.FillEllipse(260, 120, 30, 30, kWhite);
  });
  TBGRABitmap source(2, 2);
  // Only the diagonal is set. The other two pixels stay transparent, so the grey background shows
  // through in two quarters of the stretched picture.
  source.SetPixel(0, 0, Premultiply(TAlphaColor{255, 0, 0, 255}));
  source.SetPixel(1, 1, Premultiply(TAlphaColor{0, 0, 255, 255}));
  bitmap.StretchDraw(source, {320, 90, 400, 160}, 1.0f, TResampleFilter::NearestNeighbor);
  bitmap.DrawLine(10, 150, 170, 110, kBlack, 1.25f);
  TTextStyle wrap;
  wrap.WordWrap = true;
  bitmap.TextRect({10, 112, 180, 168}, "Word-wrapped text in a missing family, drawn with an installed one.",
                  TBitmapFont{"No Such Family", 12, false, true, false}, kWhite, wrap);
  std::string path = test::SaveScreenshot(bitmap, "BitmapCanvas");
  // The path is UTF-8. Passing it as a u8string makes the conversion explicit, while a plain
  // narrow string would be read in the system's code page on Windows.
  EXPECT_TRUE(std::filesystem::exists(std::u8string(path.begin(), path.end())));
}

}  // namespace
}  // namespace lorimand

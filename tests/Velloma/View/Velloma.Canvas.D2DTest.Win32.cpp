// The Direct2D canvas drawing into a memory device context under the real Direct2D,
// DirectWrite and imaging component (Wine in CI): pixels are sampled after each frame.
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.Canvas.Decoders.h"
#include "Velloma/View/Velloma.Canvas.D2D.h"
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"

#include "Forms/Forms.Wic.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#undef CreateFont
#undef DrawText

namespace lorimand {
namespace {

const std::string kSvgDir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/svg/";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TRgba {
  int R, G, B, A;
};

// A top-down 32-bit DIB selected into a memory DC, the canvas drawing into it.
class D2DCanvasTest : public ::testing::Test {
protected:
  static constexpr int W = 120, H = 90;

  // One canvas for the suite: making the Direct2D factory and target is slow under Wine.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Shared = new TVellomaD2DCanvas();
  }
  static void TearDownTestSuite() {
    delete Shared;
    Shared = nullptr;
    CoUninitialize();
  }
  void SetUp() override {
    Dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(Dc, nullptr);
    Dib = MakeDib(W, H, &Bits);
    ASSERT_NE(Dib, nullptr);
    Old = SelectObject(Dc, Dib);
    Canvas = Shared;
    ASSERT_TRUE(Canvas->HasTarget());
    Canvas->SetSize(W, H);
    Canvas->SetScale(1);
  }
  void TearDown() override {
    Shared->OnRepaintNeeded = nullptr;
    SelectObject(Dc, Old);
    DeleteObject(Dib);
    DeleteDC(Dc);
  }
  static inline TVellomaD2DCanvas* Shared = nullptr;
  static HBITMAP MakeDib(int w, int h, void** bits) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, bits, nullptr, 0);
  }
  // One frame on a white background.
  void Frame(const std::function<void(TVellomaD2DCanvas&)>& draw) {
    Canvas->BeginDraw(reinterpret_cast<TVellomaCanvasDC>(Dc));
    Canvas->FillRect(TVellomaPosition{0, 0, float(W), float(H)}, TVellomaWebColor::Create(255, 255, 255));
    Canvas->SaveState();
    draw(*Canvas);
    Canvas->RestoreState();
    Canvas->EndDraw();
    GdiFlush();
  }
  TRgba At(int x, int y) const {
    const auto* p = static_cast<const uint8_t*>(Bits) + (size_t(y) * W + x) * 4;
    return TRgba{p[2], p[1], p[0], p[3]};
  }
  static bool Near(TRgba c, int r, int g, int b, int tol = 8) {
    return std::abs(c.R - r) <= tol && std::abs(c.G - g) <= tol && std::abs(c.B - b) <= tol;
  }
  bool IsWhite(int x, int y) const { return Near(At(x, y), 255, 255, 255); }
  // Compares the frame with a reference of size x size pixels (over white) on a grid of
  // every fourth pixel, skipping pixels where the reference changes within two pixels
  // (edges, which Wine's Direct2D does not anti-alias).
  void CompareFlatPixels(const std::vector<COLORREF>& ref, int size, const char* name, int& compared,
                         int& agreed) const {
    const auto at = [&](int x, int y) {
      const COLORREF c = ref[size_t(y) * size + x];
      return TRgba{GetRValue(c), GetGValue(c), GetBValue(c), 255};
    };
    for (int y = 4; y < size - 4; y += 4)
      for (int x = 4; x < size - 4; x += 4) {
        const TRgba r = at(x, y);
        bool flat = true;
        for (int dy = -2; dy <= 2 && flat; ++dy)
          for (int dx = -2; dx <= 2 && flat; ++dx) {
            const TRgba n = at(x + dx, y + dy);
            flat = std::abs(n.R - r.R) + std::abs(n.G - r.G) + std::abs(n.B - r.B) < 24;
          }
        if (!flat)
          continue;
        ++compared;
        const bool ok = Near(At(x, y), r.R, r.G, r.B, 24);
        agreed += ok;
        if (!ok)
          std::printf("[ differs  ] %s at (%d, %d): got %d %d %d, rsvg %d %d %d\n", name, x, y, At(x, y).R,
                      At(x, y).G, At(x, y).B, r.R, r.G, r.B);
      }
  }
  // Bounding box of pixels darker than 128 in the area.
  RECT DarkBox(int x0, int y0, int x1, int y1) const {
    RECT r{x1, y1, x0 - 1, y0 - 1};
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        const TRgba c = At(x, y);
        if ((c.R + c.G + c.B) / 3 < 128) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x);
          r.bottom = std::max<LONG>(r.bottom, y);
        }
      }
    return r;
  }

  HDC Dc = nullptr;
  HBITMAP Dib = nullptr;
  HGDIOBJ Old = nullptr;
  void* Bits = nullptr;
  TVellomaD2DCanvas* Canvas = nullptr;
};

const TVellomaWebColor kRed = TVellomaWebColor::Create(255, 0, 0);
const TVellomaWebColor kBlue = TVellomaWebColor::Create(0, 0, 255);
const TVellomaWebColor kGreen = TVellomaWebColor::Create(0, 128, 0);

TEST_F(D2DCanvasTest, RectanglesSnapToPixelsAndTransparentColoursDrawNothing) {
  Frame([](TVellomaD2DCanvas& c) {
    c.FillRect({10, 10, 20, 20}, kRed);
    c.FillRect({40, 10, 20, 20}, TVellomaWebColor::Create(0, 0, 255, 0));
    c.FillRect({70, 10.4f, 20, 20}, kBlue);  // the top snaps to 10
  });
  EXPECT_TRUE(Near(At(10, 10), 255, 0, 0));
  EXPECT_TRUE(Near(At(29, 29), 255, 0, 0));
  EXPECT_TRUE(IsWhite(30, 30));
  EXPECT_TRUE(IsWhite(9, 9));
  EXPECT_TRUE(IsWhite(50, 20));
  EXPECT_TRUE(Near(At(70, 10), 0, 0, 255));
  EXPECT_TRUE(IsWhite(70, 30));
}

TEST_F(D2DCanvasTest, RoundedBoxesLeaveTheirCornersOut) {
  TVellomaBorderRadii r;
  r.TopLeftX = r.TopLeftY = r.TopRightX = r.TopRightY = 20;
  r.BottomRightX = r.BottomRightY = r.BottomLeftX = r.BottomLeftY = 20;
  Frame([&](TVellomaD2DCanvas& c) { c.FillBox({10, 10, 80, 60}, r, kBlue); });
  EXPECT_TRUE(IsWhite(12, 12));
  EXPECT_TRUE(IsWhite(87, 67));
  EXPECT_TRUE(Near(At(50, 40), 0, 0, 255));
  EXPECT_TRUE(Near(At(50, 11), 0, 0, 255));  // the straight top edge
  EXPECT_TRUE(Near(At(20, 20), 0, 0, 255));  // inside the corner's curve
}

TEST_F(D2DCanvasTest, ClipsTransformsAndTheSaveStack) {
  Frame([](TVellomaD2DCanvas& c) {
    c.SaveState();
    c.ClipRect({0, 0, 30, 30}, {});
    c.Transform(1, 0, 0, 1, 5, 5);
    c.FillRect({0, 0, 100, 100}, kRed);  // clipped to 0..30
    c.RestoreState();
    c.FillRect({40, 40, 10, 10}, kBlue);  // no clip, no translation any more
    c.SaveState();
    c.Transform(2, 0, 0, 2, 60, 0);  // scale applied first, then the move
    c.FillRect({0, 0, 10, 10}, kGreen);
    c.RestoreState();
  });
  EXPECT_TRUE(IsWhite(2, 2));
  EXPECT_TRUE(Near(At(6, 6), 255, 0, 0));
  EXPECT_TRUE(Near(At(29, 29), 255, 0, 0));
  EXPECT_TRUE(IsWhite(31, 31));
  EXPECT_TRUE(Near(At(45, 45), 0, 0, 255));
  EXPECT_TRUE(Near(At(79, 19), 0, 128, 0));
  EXPECT_TRUE(IsWhite(81, 21));
}

TEST_F(D2DCanvasTest, SixtyFiveSavesKeepSixtyFour) {
  Frame([](TVellomaD2DCanvas& c) {
    for (int i = 0; i < 65; ++i) {
      c.SaveState();
      c.Transform(1, 0, 0, 1, 1, 0);
    }
    // The frame holds one save, so 63 of these are kept: the first restore undoes the
    // last kept one, made after 62 moves; the moves after it are gone.
    c.RestoreState();
    c.FillRect({0, 0, 1, 10}, kRed);
    for (int i = 0; i < 64; ++i)
      c.RestoreState();
    c.FillRect({0, 20, 1, 10}, kBlue);
  });
  EXPECT_TRUE(Near(At(62, 5), 255, 0, 0));
  EXPECT_TRUE(IsWhite(63, 5));
  EXPECT_TRUE(IsWhite(61, 5));
  EXPECT_TRUE(Near(At(0, 25), 0, 0, 255));
}

TEST_F(D2DCanvasTest, PathsFillWithBothRulesAndLineToWithoutMoveToIsIgnored) {
  Frame([](TVellomaD2DCanvas& c) {
    // Two nested squares in the same direction: non-zero fills the hole, even-odd not.
    for (int i = 0; i < 2; ++i) {
      const float x = i * 60.0f;
      c.BeginPath();
      c.MoveTo(x + 5, 5);
      c.LineTo(x + 55, 5);
      c.LineTo(x + 55, 55);
      c.LineTo(x + 5, 55);
      c.ClosePath();
      c.MoveTo(x + 20, 20);
      c.LineTo(x + 40, 20);
      c.LineTo(x + 40, 40);
      c.LineTo(x + 20, 40);
      c.ClosePath();
      c.FillPath(kRed, i == 0 ? frNonZero : frEvenOdd);
    }
    c.BeginPath();
    c.LineTo(100, 80);
    c.LineTo(0, 80);
    c.FillPath(kBlue, frNonZero);
  });
  EXPECT_TRUE(Near(At(30, 30), 255, 0, 0));
  EXPECT_TRUE(IsWhite(90, 30));
  EXPECT_TRUE(Near(At(70, 10), 255, 0, 0));
  EXPECT_TRUE(IsWhite(50, 70));
}

TEST_F(D2DCanvasTest, ClipToPathLimitsDrawingAndEndsWithItsState) {
  Frame([](TVellomaD2DCanvas& c) {
    c.SaveState();
    c.BeginPath();
    c.MoveTo(10, 10);
    c.LineTo(50, 10);
    c.LineTo(50, 50);
    c.LineTo(10, 50);
    c.ClosePath();
    c.ClipToPath(frNonZero);
    c.FillRect({0, 0, 120, 90}, kRed);
    c.RestoreState();
    c.FillRect({70, 70, 10, 10}, kBlue);
  });
  EXPECT_TRUE(Near(At(30, 30), 255, 0, 0));
  EXPECT_TRUE(IsWhite(5, 5));
  EXPECT_TRUE(IsWhite(60, 60));
  EXPECT_TRUE(Near(At(75, 75), 0, 0, 255));
}

TEST_F(D2DCanvasTest, BordersDrawEachSideAndDoubleLines) {
  TVellomaBorders b;
  b.Top = {4, bsSolid, kRed};
  b.Right = {4, bsSolid, kBlue};
  b.Bottom = {6, 5 /*double*/, kGreen};
  b.Left = {0, bsSolid, kRed};
  Frame([&](TVellomaD2DCanvas& c) { c.DrawBorders(b, {10, 10, 80, 60}, false); });
  EXPECT_TRUE(Near(At(50, 11), 255, 0, 0));
  EXPECT_TRUE(Near(At(88, 40), 0, 0, 255));
  // Double of width 6: two lines of width 2 at the outer and inner thirds.
  EXPECT_TRUE(Near(At(50, 68), 0, 128, 0));
  EXPECT_TRUE(IsWhite(50, 66));
  EXPECT_TRUE(Near(At(50, 64), 0, 128, 0));
  EXPECT_TRUE(IsWhite(12, 40));
  EXPECT_TRUE(IsWhite(50, 40));
}

TEST_F(D2DCanvasTest, RoundedBordersAreOneOutlineInTheTopColour) {
  TVellomaBorders b;
  b.Top = {2, 2 /*dotted*/, kRed};
  b.Right = {2, bsSolid, kBlue};
  b.Bottom = b.Right;
  b.Left = b.Right;
  b.Radii.TopLeftX = b.Radii.TopLeftY = 4;
  Frame([&](TVellomaD2DCanvas& c) { c.DrawBorders(b, {10, 10, 80, 60}, false); });
  EXPECT_TRUE(Near(At(89, 40), 255, 0, 0, 60));
  EXPECT_TRUE(Near(At(50, 69), 255, 0, 0, 60));
}

TEST_F(D2DCanvasTest, GradientsRunBetweenTheirStops) {
  TVellomaLinearGradientLayer linear;
  linear.Start = {10, 0};
  linear.End = {110, 0};
  linear.ColorPoints = {TVellomaColorPoint::Init(0, kRed), TVellomaColorPoint::Init(1, kBlue)};
  TVellomaConicGradientLayer conic;
  conic.Center = {60, 70};
  conic.ColorPoints = {TVellomaColorPoint::Init(0, kRed), TVellomaColorPoint::Init(0.5f, kBlue)};
  TVellomaRadialGradientLayer radial;
  radial.Center = {5, 85};
  radial.RadiusX = radial.RadiusY = 3;
  radial.ColorPoints = {TVellomaColorPoint::Init(0, kRed), TVellomaColorPoint::Init(1, kGreen)};
  Frame([&](TVellomaD2DCanvas& c) {
    c.FillBoxLinearGradient({10, 0, 100, 40}, {}, linear);
    c.FillBoxConicGradient({20, 50, 80, 40}, {}, conic);
    c.FillBoxRadialGradient({0, 70, 18, 20}, {}, radial);
  });
  // Beyond its ending shape a radial gradient keeps its last colour over the whole box
  // (CSS Images 3), not only inside the ellipse's bounding rectangle.
  EXPECT_TRUE(Near(At(15, 72), 0, 128, 0, 12));
  EXPECT_GT(At(5, 85).R, 2 * At(5, 85).G);  // near the centre: mostly red
  const TRgba left = At(12, 20), right = At(108, 20), mid = At(60, 20);
  EXPECT_GT(left.R, 220);
  EXPECT_LT(left.B, 40);
  EXPECT_GT(right.B, 220);
  EXPECT_LT(right.R, 40);
  EXPECT_GT(mid.R, 40);
  EXPECT_GT(mid.B, 40);
  // Angles from 180 degrees (down, then round to the left) onward are blue.
  EXPECT_TRUE(Near(At(40, 60), 0, 0, 255, 12));  // upper left: about 300 degrees
  const TRgba upperRight = At(80, 55);           // about 50 degrees: mostly red
  EXPECT_GT(upperRight.R, upperRight.B);
}

TEST_F(D2DCanvasTest, TextIsMeasuredAndDrawnOnItsBaseline) {
  TVellomaFontDescription d;
  d.Family = "NoSuchFamily, sans-serif";
  d.Size = 20;
  TVellomaFontMetrics m;
  const TVellomaFontHandle font = Canvas->CreateFont(d, m);
  ASSERT_NE(font, 0u);
  EXPECT_EQ(m.FontSize, 20);
  EXPECT_GT(m.Ascent, 10);
  EXPECT_GT(m.Height, m.Ascent);
  const float narrow = Canvas->TextWidth("iiii", font), wide = Canvas->TextWidth("WWWW", font);
  EXPECT_GT(narrow, 0);
  EXPECT_GT(wide, narrow * 1.5f);
  EXPECT_GT(Canvas->TextWidth("ab  ", font), Canvas->TextWidth("ab", font));  // trailing spaces count
  EXPECT_EQ(Canvas->TextWidth("x", 0), 0);
  Frame([&](TVellomaD2DCanvas& c) {
    c.DrawTextLine("HHHH", font, m, TVellomaWebColor::Black(), 10, 40);
    c.DrawText("HHHH", 0, TVellomaWebColor::Black(), 10, 60, 100, 30);  // no font: nothing
  });
  const RECT box = DarkBox(0, 0, W, H);
  ASSERT_LE(box.left, box.right);
  EXPECT_NEAR(box.bottom, 39, 2);  // capital letters sit on the baseline
  EXPECT_NEAR(box.left, 11, 3);
  EXPECT_NEAR(box.right - box.left + 1, Canvas->TextWidth("HHHH", font), 6);
  EXPECT_LT(box.bottom, 50);
  EXPECT_EQ(Canvas->PtToPx(12), 16);
  EXPECT_EQ(Canvas->PtToPx(10), 13);
  Canvas->DeleteFont(font);
}

// Texts are drawn once into an image of the canvas and copied from there afterwards:
// the copy is the first drawing pixel for pixel, sits where drawing the text directly
// puts it, and a text in another font, colour or scale is an image of its own.
TEST_F(D2DCanvasTest, CachedTextImagesMatchTheirFirstDrawingAndFollowFontColourAndScale) {
  TVellomaFontDescription d;
  d.Family = "sans-serif";
  d.Size = 20;
  TVellomaFontMetrics m20, m30;
  const TVellomaFontHandle small = Canvas->CreateFont(d, m20);
  d.Size = 30;
  const TVellomaFontHandle large = Canvas->CreateFont(d, m30);
  ASSERT_NE(small, 0u);
  ASSERT_NE(large, 0u);
  ASSERT_NE(small, large);
  auto pixels = [&] { return std::vector<uint8_t>(static_cast<uint8_t*>(Bits), static_cast<uint8_t*>(Bits) + W * H * 4); };
  auto draw = [&](TVellomaFontHandle font, TVellomaWebColor colour) {
    Frame([&](TVellomaD2DCanvas& c) { c.DrawText("Hg 42", font, colour, 10.3f, 20.6f, 100, 40); });
  };
  const TVellomaD2DCanvas::TTextCounters before = Canvas->TextCounters();
  draw(small, TVellomaWebColor::Black());
  const std::vector<uint8_t> first = pixels();
  const RECT firstBox = DarkBox(0, 0, W, H);
  draw(small, TVellomaWebColor::Black());
  EXPECT_EQ(pixels(), first);
  EXPECT_EQ(Canvas->TextCounters().ImagesMade, before.ImagesMade + 1);
  EXPECT_EQ(Canvas->TextCounters().ImagesDrawn, before.ImagesDrawn + 2);
  // Drawn without the cache: the same place within a pixel.
  Canvas->SetTextImageCache(false);
  draw(small, TVellomaWebColor::Black());
  Canvas->SetTextImageCache(true);
  const RECT direct = DarkBox(0, 0, W, H);
  ASSERT_LE(direct.left, direct.right);
  EXPECT_NEAR(firstBox.left, direct.left, 1);
  EXPECT_NEAR(firstBox.right, direct.right, 1);
  EXPECT_NEAR(firstBox.top, direct.top, 1);
  EXPECT_NEAR(firstBox.bottom, direct.bottom, 1);
  // The same text in the larger font is larger, not the small one's image.
  draw(large, TVellomaWebColor::Black());
  const RECT largeBox = DarkBox(0, 0, W, H);
  EXPECT_NEAR(double(largeBox.right - largeBox.left) / (firstBox.right - firstBox.left), 1.5, 0.15);
  // In red it is red.
  draw(small, kRed);
  int reddest = 0, blackish = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const TRgba c = At(x, y);
      if (c.G < 64 && c.B < 64)
        reddest = std::max(reddest, c.R);
      blackish += c.R < 100 && c.G < 100 && c.B < 100;
    }
  EXPECT_GT(reddest, 200);
  EXPECT_EQ(blackish, 0);
  // At twice the scale (a zoom) it is twice the size, not the first image again.
  Canvas->SetScale(2);
  Frame([&](TVellomaD2DCanvas& c) { c.DrawText("Hg 42", small, TVellomaWebColor::Black(), 5.15f, 10.3f, 100, 40); });
  Canvas->SetScale(1);
  const RECT zoomed = DarkBox(0, 0, W, H);
  EXPECT_NEAR(double(zoomed.right - zoomed.left) / (firstBox.right - firstBox.left), 2.0, 0.15);
  EXPECT_NEAR(double(zoomed.bottom - zoomed.top) / (firstBox.bottom - firstBox.top), 2.0, 0.15);
  Canvas->DeleteFont(small);
  Canvas->DeleteFont(large);
}

// The words of a line come one by one; drawn where the one before ends (after a space)
// in the same font and colour they become one text, which looks as the line drawn at
// once. Words elsewhere, in another colour or in a right-to-left script stay apart.
TEST_F(D2DCanvasTest, WordsOfALineAreDrawnAsOneText) {
  TVellomaFontDescription d;
  d.Family = "sans-serif";
  d.Size = 16;
  TVellomaFontMetrics m;
  const TVellomaFontHandle font = Canvas->CreateFont(d, m);
  ASSERT_NE(font, 0u);
  auto pixels = [&] { return std::vector<uint8_t>(static_cast<uint8_t*>(Bits), static_cast<uint8_t*>(Bits) + W * H * 4); };
  const TVellomaWebColor black = TVellomaWebColor::Black();
  const float day = Canvas->TextWidth("17", font), space = Canvas->TextWidth(" ", font);
  Frame([&](TVellomaD2DCanvas& c) { c.DrawText("17 Dec", font, black, 5, 10, 200, 30); });
  const std::vector<uint8_t> whole = pixels();
  int64_t runs = Canvas->TextCounters().Runs;
  Frame([&](TVellomaD2DCanvas& c) {
    c.DrawText("17", font, black, 5, 10, 200, 30);
    c.DrawText("Dec", font, black, 5 + day + space, 10, 200, 30);
  });
  EXPECT_EQ(pixels(), whole);
  EXPECT_EQ(Canvas->TextCounters().Runs, runs + 1);
  runs = Canvas->TextCounters().Runs;
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
  const float hw = Canvas->TextWidth(hebrew, font);
  Frame([&](TVellomaD2DCanvas& c) {
    c.DrawText("17", font, black, 5, 10, 200, 30);
    c.DrawText("Dec", font, black, 60, 10, 200, 30);                  // further on
    c.DrawText("Dec", font, kRed, 60 + c.TextWidth("Dec", font) + space, 10, 200, 30);  // in red
    c.DrawText(hebrew, font, black, 5, 40, 200, 30);
    c.DrawText(hebrew, font, black, 5 + hw + space, 40, 200, 30);     // right to left
  });
  EXPECT_EQ(Canvas->TextCounters().Runs, runs + 3);
  Canvas->DeleteFont(font);
}

// A new document asks for its fonts again: it gets the ones made before, with the
// widths they measured; another size is another font measured on its own.
TEST_F(D2DCanvasTest, FontsAndTheirWidthsOutliveTheDocumentThatMadeThem) {
  TVellomaFontDescription d;
  d.Family = "serif";
  d.Size = 17;
  TVellomaFontMetrics m;
  const TVellomaD2DCanvas::TTextCounters before = Canvas->TextCounters();
  const TVellomaFontHandle a = Canvas->CreateFont(d, m);
  const TVellomaFontHandle b = Canvas->CreateFont(d, m);
  ASSERT_NE(a, 0u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(Canvas->TextCounters().FontsMade, before.FontsMade + 1);
  const float width = Canvas->TextWidth("Lorimand", a);
  EXPECT_EQ(Canvas->TextCounters().WidthsMeasured, before.WidthsMeasured + 1);
  Canvas->DeleteFontCached(a);
  Canvas->DeleteFontCached(b);
  TVellomaFontMetrics again;
  const TVellomaFontHandle c = Canvas->CreateFont(d, again);
  EXPECT_EQ(c, a);
  EXPECT_EQ(again.Ascent, m.Ascent);
  EXPECT_EQ(Canvas->TextWidthCached("Lorimand", c), width);
  EXPECT_EQ(Canvas->TextCounters().WidthsMeasured, before.WidthsMeasured + 1);
  d.Size = 34;
  const TVellomaFontHandle big = Canvas->CreateFont(d, m);
  EXPECT_NE(big, c);
  EXPECT_NEAR(Canvas->TextWidth("Lorimand", big), 2 * width, 2);
  EXPECT_EQ(Canvas->TextCounters().WidthsMeasured, before.WidthsMeasured + 2);
  Canvas->DeleteFont(big);
  Canvas->DeleteFont(c);
}

TEST_F(D2DCanvasTest, OutlinedTextStrokesTheGlyphEdges) {
  TVellomaFontDescription d;
  d.Family = "sans-serif";
  d.Size = 60;
  TVellomaFontMetrics m;
  const TVellomaFontHandle font = Canvas->CreateFont(d, m);
  ASSERT_NE(font, 0u);
  Frame([&](TVellomaD2DCanvas& c) { c.DrawTextOutlined("O", font, m, kRed, 2, 20, 70); });
  int red = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      red += Near(At(x, y), 255, 0, 0, 60);
  EXPECT_GT(red, 40);
  EXPECT_LT(red, 2000);  // an outline, not a filled letter
  Canvas->DeleteFont(font);
}

// No font is made, and no text drawn, larger on the device than 8192 px, whatever makes
// it large (Wine's Direct2D draws a glyph under a scale as one bitmap of its device size:
// nothing from about 11 000 px on, and from about 60 000 px the process dies); a glyph
// at the bound covers the target with its stem, and the canvas draws on after each case.
TEST_F(D2DCanvasTest, TextLargerThanTheDeviceBoundIsNotDrawn) {
  const struct {
    const char* Name;
    float Size, Scale;
    bool Outlined, Made, Drawn;
  } cases[] = {
      {"8192 px", 8192, 1, false, true, true},
      {"8193 px", 8193, 1, false, false, false},
      {"65535 px", 65535, 1, false, false, false},
      {"65536 px", 65536, 1, false, false, false},
      {"100000 px", 100000, 1, false, false, false},
      {"16 px x512", 16, 512, false, true, true},
      {"16 px x4000", 16, 4000, false, true, false},
      {"16 px x5000", 16, 5000, false, true, false},
      {"outlined 16 px x512", 16, 512, true, true, true},
      {"outlined 16 px x5000", 16, 5000, true, true, false},
      {"outlined 65536 px", 65536, 1, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TVellomaFontDescription d;
    d.Family = "sans-serif";
    d.Size = c.Size;
    TVellomaFontMetrics m;
    const TVellomaFontHandle font = Canvas->CreateFont(d, m);
    EXPECT_EQ(font != 0, c.Made);
    Frame([&](TVellomaD2DCanvas& canvas) {
      canvas.SaveState();
      canvas.Transform(c.Scale, 0, 0, c.Scale, 0, 0);
      // The left stem of the H (0.08 to 0.18 em from the origin) over the whole target.
      const float x = -0.12f * c.Size, baseline = 0.3f * c.Size;
      if (c.Outlined)
        canvas.DrawTextOutlined("H", font, m, TVellomaWebColor::Black(), 8000 / c.Scale, x, baseline);
      else
        canvas.DrawTextLine("H", font, m, TVellomaWebColor::Black(), x, baseline);
      canvas.RestoreState();
      canvas.FillRect(TVellomaPosition{0, 0, 4, 4}, kRed);
    });
    EXPECT_EQ(!IsWhite(W / 2, H / 2), c.Drawn) << At(W / 2, H / 2).R;
    EXPECT_TRUE(Near(At(1, 1), 255, 0, 0)) << "drawing goes on after the text";
    Canvas->DeleteFont(font);
  }
}

TEST_F(D2DCanvasTest, ImagesFromPixelsAndEncodedBytesAndCorruptOnes) {
  const uint8_t pixels[] = {0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255};  // red blue / blue red
  const TVellomaImageHandle bgra = Canvas->ImageFromBgra(2, 2, pixels, 8);
  ASSERT_NE(bgra, 0u);
  const std::string png = ReadFile(kSvgDir + "ref/res-DotRed-16.png");
  const TVellomaImageHandle decoded =
      Canvas->ImageFromStream({reinterpret_cast<const uint8_t*>(png.data()), png.size()});
  ASSERT_NE(decoded, 0u);
  float w = 0, h = 0;
  Canvas->GetImageSize(decoded, w, h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
  std::string corrupt = png.substr(0, png.size() / 2);
  EXPECT_EQ(Canvas->ImageFromStream({reinterpret_cast<const uint8_t*>(corrupt.data()), corrupt.size()}), 0u);
  const std::string junk = "\x89PNG\r\n\x1a\nthis is not a picture";
  EXPECT_EQ(Canvas->ImageFromStream({reinterpret_cast<const uint8_t*>(junk.data()), junk.size()}), 0u);
  EXPECT_EQ(Canvas->ImageFromFile(kSvgDir + "no-such.png"), 0u);
  Frame([&](TVellomaD2DCanvas& c) {
    c.DrawImage(bgra, 0, 0, 40, 40);
    c.DrawImage(decoded, 50, 0, 32, 32);
    c.DrawImage(12345, 0, 50, 40, 40);  // unknown handle: nothing
  });
  EXPECT_TRUE(Near(At(5, 5), 255, 0, 0, 20));
  EXPECT_TRUE(Near(At(35, 5), 0, 0, 255, 20));
  EXPECT_TRUE(Near(At(5, 35), 0, 0, 255, 20));
  const TRgba dot = At(66, 16);
  EXPECT_GT(dot.R, 150);
  EXPECT_LT(dot.G, 120);
  EXPECT_TRUE(IsWhite(20, 70));
  Canvas->FreeImage(bgra);
  Canvas->FreeImage(decoded);
}

// A folder of its own in the temporary folder, removed with the files written to it.
struct TTempFolder {
  std::string Path;
  std::vector<std::string> Files;
  TTempFolder() {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    Path = std::string(temp) + "lorimand-canvas-images\\";
    CreateDirectoryA(Path.c_str(), nullptr);
  }
  ~TTempFolder() {
    for (const std::string& f : Files)
      DeleteFileA(f.c_str());
    RemoveDirectoryA(Path.c_str());
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Path + name;
    std::ofstream(path, std::ios::binary) << bytes;
    Files.push_back(path);
    return path;
  }
};

TEST_F(D2DCanvasTest, ImageFilesDecodeByTheirNameAndContent) {
  TTempFolder folder;
  const std::string png = ReadFile(kSvgDir + "ref/res-DotRed-16.png");
  const std::string pictureSvg = test::kImageDir + "picture.svg";
  const std::string sniffableSvg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='6'><rect width='8' height='6' fill='red'/></svg>";
  const struct {
    const char* Name;
    std::string Path;
    float Width, Height;  // 0 x 0: no image
  } cases[] = {
      // An SVG document that starts with a declaration, a comment and a document type:
      // known by its name alone.
      {"picture.svg", pictureSvg, 24, 24},
      // The document's size in whole pixels, ties to even.
      {"odd-size.svg", test::kImageDir + "odd-size.svg", 10, 20},
      {"PNG named .webp", folder.Write("png.webp", png), 16, 16},
      {"PNG named .SVG", folder.Write("png.SVG", png), 0, 0},
      {"WebP", test::kImageDir + "pixels-lossless.webp", 16, 16},
      {"SVG under another name", folder.Write("vector.png", sniffableSvg), 8, 6},
      {"empty .svg", folder.Write("empty.svg", ""), 0, 0},
      {"corrupt .webp", folder.Write("corrupt.webp", "RIFF\x10\0\0\0WEBPVP8 garbage"), 0, 0},
      {"missing .webp", folder.Path + "missing.webp", 0, 0},
  };
  for (const auto& c : cases) {
    const TVellomaImageHandle image = Canvas->ImageFromFile(c.Path);
    float w = -1, h = -1;
    Canvas->GetImageSize(image, w, h);
    EXPECT_EQ(w, c.Width) << c.Name;
    EXPECT_EQ(h, c.Height) << c.Name;
    EXPECT_EQ(image != 0, c.Width > 0) << c.Name;
    Canvas->FreeImage(image);
  }

  EXPECT_EQ(Canvas->ImageFromSvgText(""), 0u);
  EXPECT_EQ(Canvas->ImageFromSvgText("no element here"), 0u);

  // The SVG file drawn twice its size agrees with librsvg's drawing of it at that size.
  UINT rw = 0, rh = 0;
  const std::vector<COLORREF> ref = test::ReadImageOverWhite(WicFactory(), test::kImageDir + "picture-48.png", rw, rh);
  ASSERT_TRUE(rw == 48 && rh == 48 && ref.size() == 48 * 48);
  const TVellomaImageHandle picture = Canvas->ImageFromFile(pictureSvg);
  Frame([&](TVellomaD2DCanvas& c) { c.DrawImage(picture, 0, 0, 48, 48); });
  int compared = 0, agreed = 0;
  CompareFlatPixels(ref, 48, "picture.svg", compared, agreed);
  EXPECT_GT(compared, 25);
  EXPECT_GE(agreed, compared * 97 / 100);
  Canvas->FreeImage(picture);

  // Vectors stay sharp when drawn larger: the 16 px marker (blue left, green right) at
  // 80 px changes colour from one pixel to the next, where a scaled bitmap would blur.
  const TVellomaImageHandle marker = Canvas->ImageFromFile(test::kImageDir + "marker.svg");
  Frame([&](TVellomaD2DCanvas& c) { c.DrawImage(marker, 0, 0, 80, 80); });
  EXPECT_TRUE(Near(At(39, 40), 0, 0, 255)) << At(39, 40).R << " " << At(39, 40).G << " " << At(39, 40).B;
  EXPECT_TRUE(Near(At(40, 40), 0, 255, 0)) << At(40, 40).R << " " << At(40, 40).G << " " << At(40, 40).B;
  Canvas->FreeImage(marker);
}

// The decoded WebP pixels agree with what libwebp's own dwebp decoded from the same
// files (made by cwebp, tools/image-fixtures.sh): straight RGBA, composed over white
// here as the canvas draws the premultiplied image over white.
TEST_F(D2DCanvasTest, WebPFilesDecodeToTheLibrarysPixels) {
  const auto readPam = [](const std::string& path, std::vector<uint8_t>& rgba) {
    std::istringstream in(ReadFile(path));
    int w = 0, h = 0;
    for (std::string line; std::getline(in, line) && line != "ENDHDR";) {
      std::sscanf(line.c_str(), "WIDTH %d", &w);
      std::sscanf(line.c_str(), "HEIGHT %d", &h);
    }
    rgba.resize(size_t(w) * h * 4);
    in.read(reinterpret_cast<char*>(rgba.data()), std::streamsize(rgba.size()));
    return w == 16 && h == 16 && in;
  };
  const auto agrees = [&](const std::vector<uint8_t>& rgba, int tolerance, const std::string& what) {
    int differ = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const uint8_t* p = &rgba[(size_t(y) * 16 + x) * 4];
        const int a = p[3];
        const auto over = [a](int c) { return (c * a + 127) / 255 + 255 - a; };
        if (!Near(At(x, y), over(p[0]), over(p[1]), over(p[2]), tolerance) && differ++ < 5)
          std::printf("[ differs  ] %s at (%d, %d): got %d %d %d, dwebp %d %d %d alpha %d\n", what.c_str(), x, y,
                      At(x, y).R, At(x, y).G, At(x, y).B, p[0], p[1], p[2], a);
      }
    return differ == 0;
  };
  for (const char* kind : {"lossless", "lossy"}) {
    SCOPED_TRACE(kind);
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(readPam(test::kImageDir + "pixels-" + kind + ".pam", rgba));
    const std::string file = test::kImageDir + "pixels-" + kind + ".webp";
    // Through the image file decoders (a .webp file goes to the WebP library).
    const TVellomaImageHandle decoded = Canvas->ImageFromFile(file);
    ASSERT_NE(decoded, 0u);
    Frame([&](TVellomaD2DCanvas& c) { c.DrawImage(decoded, 0, 0, 16, 16); });
    EXPECT_TRUE(agrees(rgba, 3, std::string("ImageFromFile ") + kind));
    Canvas->FreeImage(decoded);
    // Through the WebP library alone.
    if (!WebPAvailable())
      continue;
    const TVellomaImageHandle image = Canvas->LoadWebPImage(file);
    ASSERT_NE(image, 0u);
    float w = 0, h = 0;
    Canvas->GetImageSize(image, w, h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 16);
    Frame([&](TVellomaD2DCanvas& c) { c.DrawImage(image, 0, 0, 16, 16); });
    EXPECT_TRUE(agrees(rgba, 2, std::string("LoadWebPImage ") + kind));
    Canvas->FreeImage(image);
  }
  if (!WebPAvailable())
    GTEST_SKIP() << "no libwebp.dll beside the test executable: LoadWebPImage not tried";
  TTempFolder folder;
  EXPECT_EQ(Canvas->LoadWebPImage(folder.Write("empty.webp", "")), 0u);
  EXPECT_EQ(Canvas->LoadWebPImage(folder.Path + "missing.webp"), 0u);
  EXPECT_EQ(Canvas->LoadWebPImage(kSvgDir + "ref/res-DotRed-16.png"), 0u);  // no WebP
  const std::string webp = ReadFile(test::kImageDir + "pixels-lossy.webp");
  EXPECT_EQ(Canvas->LoadWebPImage(folder.Write("cut.webp", webp.substr(0, webp.size() / 2))), 0u);
}

TEST_F(D2DCanvasTest, TiledImagesCoverTheAreaAndNoMore) {
  const uint8_t pixels[] = {0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255};  // red blue / blue red
  const TVellomaImageHandle bgra = Canvas->ImageFromBgra(2, 2, pixels, 8);
  const TVellomaImageHandle svg = Canvas->ImageFromFile(test::kImageDir + "marker.svg");
  ASSERT_NE(bgra, 0u);
  ASSERT_NE(svg, 0u);
  Frame([&](TVellomaD2DCanvas& c) {
    // Tiles of 20 x 20 with one at (45, 5): the area from x 5 starts two tiles left of it.
    c.DrawImageTiled(bgra, 45, 5, 20, 20, 5, 5, 80, 40);
    // An SVG image, one drawing per tile.
    c.DrawImageTiled(svg, 0, 60, 16, 16, 0, 60, 48, 16);
    c.DrawImageTiled(bgra, 0, 0, 0, 10, 90, 0, 30, 30);  // no tile width: nothing
  });
  // Sampled in the middle of each pixel of the tile (10 x 10 screen pixels each).
  for (int tile = 0; tile < 4; ++tile) {
    const int x = 5 + tile * 20;
    EXPECT_TRUE(Near(At(x + 5, 10), 255, 0, 0, 40)) << tile;
    EXPECT_TRUE(Near(At(x + 15, 10), 0, 0, 255, 40)) << tile;
    EXPECT_TRUE(Near(At(x + 5, 40), 0, 0, 255, 40)) << tile;
  }
  EXPECT_TRUE(IsWhite(3, 10));   // left of the area
  EXPECT_TRUE(IsWhite(87, 10));  // right of it
  EXPECT_TRUE(IsWhite(10, 47));  // below it
  EXPECT_TRUE(IsWhite(100, 10));
  for (int tile = 0; tile < 3; ++tile) {
    EXPECT_TRUE(Near(At(tile * 16 + 4, 68), 0, 0, 255)) << tile;
    EXPECT_TRUE(Near(At(tile * 16 + 12, 68), 0, 255, 0)) << tile;
  }
  EXPECT_TRUE(IsWhite(52, 68));
  Canvas->FreeImage(bgra);
  Canvas->FreeImage(svg);
}

TEST_F(D2DCanvasTest, LinesPolylinesAndBlendModes) {
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  // Dotted (2) and dashed (3) lines leave gaps; solid (0), double (1) and wavy (4) are
  // one plain line.
  Frame([&](TVellomaD2DCanvas& c) {
    for (uint8_t style = 0; style <= 4; ++style)
      c.DrawLine(10, 10 + 15.0f * style, 110, 10 + 15.0f * style, kBlue, 2, style);
  });
  // Wine's Direct2D strokes every line solid, whatever its dash style.
  for (int style = 0; style <= 4; ++style) {
    int covered = 0;
    for (int x = 12; x < 108; ++x)
      covered += !IsWhite(x, 10 + 15 * style);
    if (style != 2 && style != 3) {
      EXPECT_EQ(covered, 96) << style;
      continue;
    }
    EXPECT_GT(covered, 10) << style;
    if (!wine) {
      EXPECT_LT(covered, 80) << style;
    }
  }
  // Polylines: round ends past the end points; nothing for one point or a transparent
  // colour.
  Frame([&](TVellomaD2DCanvas& c) {
    const float line[] = {20, 40, 100, 40};
    const float point[] = {20, 60};
    const float low[] = {20, 80, 100, 80};
    c.FillPolygon(line, kRed, 6);
    c.FillPolygon(point, kRed, 6);
    c.FillPolygon(low, TVellomaWebColor::Create(255, 0, 0, 0), 6);
  });
  EXPECT_TRUE(Near(At(60, 40), 255, 0, 0));
  if (!wine) {
    EXPECT_TRUE(Near(At(18, 40), 255, 0, 0));  // Wine ends strokes flat
  }
  EXPECT_TRUE(IsWhite(60, 45));
  EXPECT_TRUE(IsWhite(20, 60));
  EXPECT_TRUE(IsWhite(60, 80));
  for (uint8_t mode = 1; mode <= 15; ++mode)
    EXPECT_FALSE(Canvas->BeginBlendMode(mode)) << int(mode);
}

TEST_F(D2DCanvasTest, ALostDeviceRecreatesTheTargetAndAsksForARepaint) {
  const uint8_t pixels[] = {0, 0, 255, 255};
  const TVellomaImageHandle image = Canvas->ImageFromBgra(1, 1, pixels, 4);
  int repaints = 0;
  const int recreations = Canvas->TargetRecreations();
  Canvas->OnRepaintNeeded = [&] { ++repaints; };
  Canvas->SimulateDeviceLossOnNextEndDraw();
  Frame([&](TVellomaD2DCanvas& c) { c.DrawImage(image, 0, 0, 10, 10); });
  EXPECT_EQ(repaints, 1);
  EXPECT_EQ(Canvas->TargetRecreations(), recreations + 1);
  ASSERT_TRUE(Canvas->HasTarget());
  // The repaint draws with the new target, the brush and the image's bitmap remade.
  Frame([&](TVellomaD2DCanvas& c) {
    c.DrawImage(image, 0, 0, 10, 10);
    c.FillRect({20, 0, 10, 10}, kBlue);
  });
  EXPECT_TRUE(Near(At(5, 5), 255, 0, 0));
  EXPECT_TRUE(Near(At(25, 5), 0, 0, 255));
  EXPECT_EQ(repaints, 1);
  Canvas->FreeImage(image);
}

// A real window: the canvas is bound to the paint DC of every WM_PAINT, and a lost
// device makes the window paint again with a new target.
struct TPaintWindow {
  TVellomaD2DCanvas* Canvas = nullptr;
  int Paints = 0;
  bool LoseDeviceOnce = false;
  TVellomaWebColor Colour = TVellomaWebColor::Create(0, 128, 255);

  static LRESULT CALLBACK Proc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TPaintWindow*>(GetWindowLongPtrW(wnd, GWLP_USERDATA));
    if (msg == WM_ERASEBKGND)
      return 1;
    if (msg == WM_PAINT && self) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(wnd, &ps);
      RECT r;
      GetClientRect(wnd, &r);
      self->Canvas->SetSize(r.right, r.bottom);
      self->Canvas->BeginDraw(reinterpret_cast<TVellomaCanvasDC>(dc));
      self->Canvas->FillRect({0, 0, float(r.right), float(r.bottom)}, self->Colour);
      if (self->LoseDeviceOnce) {
        self->LoseDeviceOnce = false;
        self->Canvas->SimulateDeviceLossOnNextEndDraw();
      }
      ++self->Paints;
      self->Canvas->EndDraw();
      EndPaint(wnd, &ps);
      return 0;
    }
    return DefWindowProcW(wnd, msg, wp, lp);
  }
};

// Handles messages until `done` holds, then a little longer (so that a paint too many
// would show); gives up after 30 s, which only a hang takes.
void PumpMessagesUntil(const std::function<bool()>& done) {
  const ULONGLONG end = GetTickCount64() + 30000;
  int after = 0;
  while (after < 10 && GetTickCount64() < end) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) ++after;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

TEST_F(D2DCanvasTest, PaintsAWindowAndRepaintsItAfterALostDevice) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = TPaintWindow::Proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"LorimandD2DCanvasTest";
  RegisterClassW(&wc);
  HWND wnd = CreateWindowExW(0, wc.lpszClassName, L"canvas", WS_POPUP, 10, 10, 100, 80, nullptr, nullptr,
                             wc.hInstance, nullptr);
  ASSERT_NE(wnd, nullptr);
  TPaintWindow state;
  state.Canvas = Canvas;
  state.LoseDeviceOnce = true;
  Canvas->OnRepaintNeeded = [wnd] { InvalidateRect(wnd, nullptr, FALSE); };
  SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  ShowWindow(wnd, SW_SHOWNOACTIVATE);
  UpdateWindow(wnd);
  PumpMessagesUntil([&] { return state.Paints >= 2; });
  EXPECT_GE(state.Paints, 2);  // the lost frame, then the repaint
  // What the window shows, read back from its DC.
  HDC windowDc = GetDC(wnd);
  BitBlt(Dc, 0, 0, 100, 80, windowDc, 0, 0, SRCCOPY);
  ReleaseDC(wnd, windowDc);
  GdiFlush();
  EXPECT_TRUE(Near(At(50, 40), 0, 128, 255));
  Canvas->OnRepaintNeeded = nullptr;
  DestroyWindow(wnd);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

// The program's icons drawn by the SVG renderer on this canvas agree with librsvg's
// renderings at a few sampled points (the inside of each shape, away from edges).
TEST_F(D2DCanvasTest, ProgramIconsMatchRsvgAtSampledPixels) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IWICImagingFactory* wic = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER,
                                         __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&wic))));
  int compared = 0, agreed = 0;
  for (const char* name : {"DotGreen", "DotRed", "DotBlue", "CheckOn", "CheckOff", "RadioOn", "RadioOff", "TrayIcon"}) {
    UINT rw = 0, rh = 0;
    const std::vector<COLORREF> ref = test::ReadImageOverWhite(wic, kSvgDir + "ref/res-" + name + "-48.png", rw, rh);
    ASSERT_TRUE(rw == 48 && rh == 48 && ref.size() == 48 * 48) << name;
    const std::string svg = ReadFile(std::string(LORIMAND_SOURCE_DIR) + "/resources/images/" + name + ".svg");
    Frame([&](TVellomaD2DCanvas& c) {
      TVellomaSvgCanvasRenderer renderer(&c);
      float w = 0, h = 0;
      ASSERT_TRUE(renderer.LoadSvg(svg, w, h));
      renderer.DrawAt(0, 0, 48, 48);
    });
    CompareFlatPixels(ref, 48, name, compared, agreed);
  }
  wic->Release();
  CoUninitialize();
  std::printf("[ figures  ] icons: %d of %d sampled pixels agree with rsvg\n", agreed, compared);
  EXPECT_GT(compared, 200);
  EXPECT_GE(agreed, compared * 97 / 100);
}

} // namespace
} // namespace lorimand

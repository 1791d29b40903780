// The canvas base class: the text-width cache, the default bodies of the optional
// operations (tiled images, gradient path fills and strokes, blend modes, stroke
// style) as a back end that overrides only the required operations sees them.
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.Canvas.Decoders.h"
#include "Velloma/Paint/Velloma.Canvas.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace lorimand;

namespace {

// A back end that records what reaches it: the overrides that matter to these tests append a line
// to Calls, and those with empty bodies leave no trace. The tests compare the whole list, order
// included, so logging a further operation or changing the wording of a line changes what they
// must expect.
class TMinimalCanvas : public TVellomaCanvas {
public:
  std::vector<std::string> Calls;
  int Measured = 0;
  // Cuts toward zero, so 1.5 is logged as "1" and a fraction never shows in a log line. The value
  // has to fit an int; the largest here is 2000000.
  static std::string N(float v) { return std::to_string(static_cast<int>(v)); }
  float TextWidth(std::string_view text, TVellomaFontHandle font) override {
    ++Measured;
    // Bytes times font handle, so a width tells both inputs apart: "abc" is 6 in font 2 and 9 in
    // font 3.
    return static_cast<float>(text.size() * font);
  }
  void DeleteFont(TVellomaFontHandle font) override { Calls.push_back("DeleteFont " + std::to_string(font)); }
  void SaveState() override { Calls.push_back("Save"); }
  void RestoreState() override { Calls.push_back("Restore"); }
  void ClipRect(const TVellomaPosition&, const TVellomaBorderRadii&) override {}
  void FillRect(const TVellomaPosition&, const TVellomaWebColor&) override {}
  void FillBox(const TVellomaPosition&, const TVellomaBorderRadii&, const TVellomaWebColor&) override {}
  void FillBoxLinearGradient(const TVellomaPosition& r, const TVellomaBorderRadii&,
                             const TVellomaLinearGradientLayer&) override {
    Calls.push_back("FillBoxLinear " + N(r.X) + " " + N(r.Y) + " " + N(r.Width) + " " + N(r.Height));
  }
  void FillBoxRadialGradient(const TVellomaPosition& r, const TVellomaBorderRadii&,
                             const TVellomaRadialGradientLayer&) override {
    Calls.push_back("FillBoxRadial " + N(r.X) + " " + N(r.Width));
  }
  void FillBoxConicGradient(const TVellomaPosition&, const TVellomaBorderRadii&, const TVellomaConicGradientLayer&) override {}
  void FillEllipse(float, float, float, float, const TVellomaWebColor&) override {}
  void FillPolygon(std::span<const float>, const TVellomaWebColor&, float) override {}
  void DrawText(std::string_view, TVellomaFontHandle, const TVellomaWebColor&, float, float, float, float) override {}
  void DrawLine(float, float, float, float, const TVellomaWebColor&, float, uint8_t) override {}
  void BeginPath() override { Calls.push_back("BeginPath"); }
  void ClipToPath(uint8_t rule) override { Calls.push_back("ClipToPath " + std::to_string(rule)); }
  // The two unnamed middle parameters are left out of the log, so a skew or rotation passed here
  // would go unnoticed.
  void Transform(float a, float, float, float d, float e, float f) override {
    Calls.push_back("Transform " + N(a) + " " + N(d) + " " + N(e) + " " + N(f));
  }
  void DrawImage(TVellomaImageHandle, float x, float y, float, float) override {
    Calls.push_back("Image " + N(x) + "," + N(y));
  }
  // The handle is not 0, which lets callers tell an image that was made from the 0 of a failed
  // load.
  TVellomaImageHandle ImageFromBgra(int32_t width, int32_t height, const uint8_t*, int32_t stride) override {
    Calls.push_back("ImageFromBgra " + N(width) + " " + N(height) + " " + N(stride));
    return 1;
  }
};

} // namespace

TEST(Canvas, TextWidthCacheIsPerFontAndExactText) {
  TMinimalCanvas c;
  EXPECT_EQ(c.TextWidthCached("abc", 2), 6);
  EXPECT_EQ(c.TextWidthCached("abc", 2), 6);
  EXPECT_EQ(c.Measured, 1);
  // Case, a trailing space and another font each make a new entry: three more measurements after
  // the first give 4.
  c.TextWidthCached("ABC", 2);
  c.TextWidthCached("abc ", 2);
  c.TextWidthCached("abc", 3);
  EXPECT_EQ(c.Measured, 4);
  // Deleting a font reaches the back end and forgets that font's widths alone: "abc" is measured
  // again for font 2 (5 in all), while font 3 still answers from the cache.
  c.DeleteFontCached(2);
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"DeleteFont 2"}));
  c.TextWidthCached("abc", 2);
  c.TextWidthCached("abc", 3);
  EXPECT_EQ(c.Measured, 5);
  // Font 0 is no font: nothing is measured.
  EXPECT_EQ(c.TextWidthCached("abc", 0), 0);
  // The count is the real check, since the width formula above would give 0 for font 0 too.
  EXPECT_EQ(c.Measured, 5);
}

TEST(Canvas, DefaultBodies) {
  TMinimalCanvas c;
  EXPECT_FALSE(c.BeginBlendMode(1));
  EXPECT_FALSE(c.BeginBlendMode(15));
  TVellomaFontMetrics metrics;
  EXPECT_EQ(c.CreateFont(TVellomaFontDescription(), metrics), 0u);
  // 72 points are one inch, which is 96 CSS pixels.
  EXPECT_FLOAT_EQ(c.PtToPx(72), 96);

  const float dashes[] = {4, 2};
  c.SetLineCapJoin(lcRound, ljBevel);
  // The offset of 1.5 is there so that the check for 0 after ClearDashPattern shows the offset
  // being reset along with the dashes.
  c.SetDashPattern(dashes, 1.5f);
  EXPECT_EQ(c.LineCap, lcRound);
  EXPECT_EQ(c.LineJoin, ljBevel);
  EXPECT_EQ(c.DashPattern, (std::vector<float>{4, 2}));
  c.ClearDashPattern();
  EXPECT_TRUE(c.DashPattern.empty());
  EXPECT_EQ(c.DashOffset, 0);

  // Tiles cover the area even when the tile origin lies right of it.
  c.DrawImageTiled(1, 30, 0, 10, 10, 5, 0, 20, 10);
  // The area runs from x 5 to 25. Stepping back from the origin at 30 in tiles of 10, the tile at
  // 0 covers the left edge and the one at 20 the right edge; the tile at 30 would start outside.
  EXPECT_EQ(c.Calls, (std::vector<std::string>{"Image 0,0", "Image 10,0", "Image 20,0"}));
  c.Calls.clear();
  // Image handle 0 and a tile without width must each draw nothing; a zero width would never
  // advance across the area.
  c.DrawImageTiled(0, 0, 0, 10, 10, 0, 0, 20, 10);
  c.DrawImageTiled(1, 0, 0, 0, 10, 0, 0, 20, 10);
  c.DrawImageTiled(1, 0, 0, 1e-6f, 1e-6f, 0, 0, 1e6f, 1e6f);  // bounded: too many tiles
  EXPECT_TRUE(c.Calls.empty());

  // Gradient path fills clip and fill a box; strokes drop the path.
  TVellomaLinearGradientLayer linear;
  // Without a transform the filled box is simply huge, and the clip to the path gives the fill its
  // shape.
  c.FillPathLinearGradient(linear, frEvenOdd);
  // With a transform the box shrinks to -1..2 on both axes and the matrix places it: x from 2 * -1
  // + 4 = 2 to 2 * 2 + 4 = 8. The clip is set before the matrix, which therefore does not act on
  // it.
  linear.HasTransform = 1;
  const float m[6] = {2, 0, 0, 3, 4, 5};
  std::copy(m, m + 6, linear.Transform);
  c.FillPathLinearGradient(linear, frNonZero);
  TVellomaRadialGradientLayer radial;
  c.FillPathRadialGradient(radial, frNonZero);
  // The stroke logs BeginPath alone: nothing is painted, but the path is emptied so that it cannot
  // run into the next one.
  c.StrokePathLinearGradient(linear, 2);
  // Each fill stands between its own Save and Restore, so neither its clip nor its matrix lasts
  // into the next call.
  EXPECT_EQ(c.Calls, (std::vector<std::string>{
                         "Save", "ClipToPath 1", "FillBoxLinear -1000000 -1000000 2000000 2000000", "Restore",
                         "Save", "ClipToPath 0", "Transform 2 3 4 5", "FillBoxLinear -1 -1 3 3", "Restore",
                         "Save", "ClipToPath 0", "FillBoxRadial -1000000 2000000", "Restore", "BeginPath"}));
}

// LoadWebPImage reads the file and hands the decoded pixels to ImageFromBgra (premultiplied
// BGRA, 4 bytes a pixel); without the WebP library (outside Windows, or without the DLL
// beside the executable) a WebP file gives no image and nothing reaches the back end.
TEST(Canvas, WebPImagesGoThroughTheWebPLibrary) {
  const std::string dir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/images/";
  const std::vector<uint8_t> webp = ReadImageFile(dir + "pixels-lossless.webp");
  ASSERT_FALSE(webp.empty());
  TMinimalCanvas c;
  const bool library = WebPAvailable();
  EXPECT_EQ(c.LoadWebPImage(dir + "pixels-lossless.webp"), library ? 1u : 0u);
  EXPECT_EQ(c.ImageFromWebP(webp), library ? 1u : 0u);
  // One line for the load from the file and one for the load from memory, or an empty list without
  // the library. The stride is 16 pixels * 4 bytes = 64.
  const std::vector<std::string> made(library ? 2 : 0, "ImageFromBgra 16 16 64");
  EXPECT_EQ(c.Calls, made);
  c.Calls.clear();
  // These three inputs fail whether or not the library is there, and must fail before any pixels
  // reach the back end.
  EXPECT_EQ(c.LoadWebPImage(dir + "no-such.webp"), 0u);
  EXPECT_EQ(c.LoadWebPImage(dir + "quadrants.svg"), 0u);  // no WebP
  EXPECT_EQ(c.ImageFromWebP({}), 0u);
  EXPECT_TRUE(c.Calls.empty());
  if (!library) {
    // The outputs start as non-zero and non-null, so the checks below prove that a failed decode
    // resets them. The address of w only serves as some non-null pointer and is not meant to be
    // written through.
    int32_t w = 1, h = 1;
    uint8_t* pixels = reinterpret_cast<uint8_t*>(&w);
    EXPECT_FALSE(WebPDecodeToBGRA(webp.data(), webp.size(), w, h, pixels));
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
  }
}

TEST(Canvas, ImageFilesAreReadWhole) {
  const std::string dir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/images/";
  const std::vector<uint8_t> bytes = ReadImageFile(dir + "quadrants.webp");
  // This has to stop the test on failure, because the next line reads the first four bytes without
  // a check of its own.
  ASSERT_EQ(bytes.size(), 62u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  EXPECT_TRUE(ReadImageFile(dir + "no-such.webp").empty());
  // Opening a folder succeeds on some systems and only reading it fails, so this covers another
  // path than the missing file.
  EXPECT_TRUE(ReadImageFile(dir).empty());  // a folder
  EXPECT_TRUE(ReadImageFile("").empty());
}

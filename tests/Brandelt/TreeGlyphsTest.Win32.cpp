// The tree's glyphs: every resource name of every kind decodes at every size in
// both looks and has that size; the cache decodes each triple once; the renderer
// picks sizes by its rules; the check-image lists hold 25 entries at 5 sizes.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Rendering.h"
#include "Brandelt/Brandelt.Themes.h"
#include "Forms/Forms.ImageList.h"
#include "Forms/Forms.Wic.h"

namespace lorimand {
namespace {

void ExpectDecodes(const std::string& name, int32_t size) {
  SCOPED_TRACE(name);
  ASSERT_FALSE(ResourceBytes(name).empty()) << "missing resource";
  auto image = TBGRABitmap::FromResource(name);
  EXPECT_EQ(image->Width(), size);
  EXPECT_EQ(image->Height(), size);
  // Something is drawn: at least one pixel is not transparent.
  bool drawn = false;
  for (const TBGRAPixel& p : image->ReadPixels()) drawn = drawn || p.Alpha != 0;
  EXPECT_TRUE(drawn);
}

TEST(TreeGlyphs, EveryListedGlyphDecodesAtEverySizeLightAndDark) {
  for (TThemeMode theme : {tmLight, tmDark}) {
    for (int32_t kind = 0; kind < kIconTypeCount; ++kind) {
      const auto type = static_cast<TIconType>(kind);
      if (IsButtonIcon(type)) {
        for (int32_t size = kMinButtonGlyphSize; size <= kMaxButtonGlyphSize; size += 2)
          ExpectDecodes(IconResourceName(type, theme, size), size);
      } else {
        for (int32_t size : kMarkGlyphSizes) ExpectDecodes(IconResourceName(type, theme, size), size);
      }
    }
    for (int32_t number = 1; number < kCheckImageCount; ++number)
      for (int32_t size : kCheckImageSizes) ExpectDecodes(CheckImageResourceName(number, theme, size), size);
  }
}

TEST(TreeGlyphs, NamesAndSizeRules) {
  EXPECT_EQ(IconResourceName(itWindowsPlusNormal, tmLight, 9), "BR_WINPLUS_NORMAL_LIGHT_9");
  EXPECT_EQ(IconResourceName(itDropMarkRight, tmDark, 48), "BR_DROP_RIGHT_DARK_48");
  EXPECT_EQ(CheckImageResourceName(7, tmDark, 24), "BR_CHECK_07_DARK_24");
  struct Case {
    TIconType Kind;
    int32_t Asked, Stored;
  } cases[] = {{itWindowsPlusNormal, 10, 9},  {itWindowsPlusNormal, 16, 15}, {itWindowsPlusNormal, 50, 49},
               {itWindowsPlusNormal, 3, 9},   {itTriangleExpandedHot, 15, 15}, {itSortAscending, 11, 16},
               {itSortAscending, 22, 24},     {itSortDescending, 33, 32},    {itDropMarkLeft, 44, 48}};
  for (const Case& c : cases) EXPECT_EQ(NormalizeIconSize(c.Kind, c.Asked), c.Stored) << c.Asked;
  EXPECT_EQ(SizeBucket(11, 1.0), 16);
  EXPECT_EQ(SizeBucket(11, 2.0), 24);
  EXPECT_EQ(SizeBucket(11, 3.0), 32);
  EXPECT_EQ(SizeBucket(11, 4.0), 48);
  EXPECT_EQ(SizeBucket(24, 1.25), 32);
}

TEST(TreeGlyphs, CacheDecodesEachGlyphOnce) {
  TIconCache cache;
  const TGlyph* a = cache.GetIcon(itWindowsPlusNormal, tmLight, 10);  // 10 -> 9
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Width, 9);
  EXPECT_EQ(cache.GetIcon(itWindowsPlusNormal, tmLight, 9), a);
  EXPECT_EQ(cache.LoadCount(), 1);
  const TGlyph* dark = cache.GetIcon(itWindowsPlusNormal, tmDark, 9);
  ASSERT_NE(dark, nullptr);
  EXPECT_NE(dark, a);
  EXPECT_EQ(cache.GetIcon(itSortAscending, tmLight, 22)->Width, 24);
  EXPECT_EQ(cache.LoadCount(), 3);
}

// Pixel of a 32-bit DIB drawn by the renderer.
struct TDib {
  HDC DC;
  HBITMAP Bitmap;
  uint32_t* Bits = nullptr;
  int32_t W, H;
  TDib(int32_t w, int32_t h) : W(w), H(h) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    DC = CreateCompatibleDC(nullptr);
    Bitmap = CreateDIBSection(DC, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&Bits), nullptr, 0);
    SelectObject(DC, Bitmap);
    for (int32_t i = 0; i < w * h; ++i) Bits[i] = 0x00FFFFFF;
  }
  ~TDib() {
    DeleteDC(DC);
    DeleteObject(Bitmap);
  }
  uint32_t At(int32_t x, int32_t y) const { return Bits[y * W + x] & 0xFFFFFF; }
  int32_t Changed(const RECT& r) const {
    int32_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) n += At(x, y) != 0xFFFFFF;
    return n;
  }
};

TEST(TreeRenderer, DrawsButtonsSortGlyphsAndTheDropMarkLine) {
  TTreeRenderer renderer(bsRectangle, 9, 1.0);
  TDib dib(100, 60);
  renderer.DrawButton(dib.DC, RECT{2, 2, 11, 11}, false, false);
  EXPECT_GT(dib.Changed(RECT{2, 2, 11, 11}), 8);
  EXPECT_EQ(dib.Changed(RECT{12, 0, 100, 60}), 0);
  renderer.DrawSortGlyph(dib.DC, RECT{40, 0, 60, 20}, true);
  EXPECT_GT(dib.Changed(RECT{40, 0, 60, 20}), 4);
  // The insert line below a row 20..40: a bar at the bottom with raised ends, in the colour.
  renderer.DrawDropMarkLine(dib.DC, RECT{0, 20, 30, 40}, false, RGB(255, 0, 0));
  EXPECT_EQ(dib.At(10, 38), 0xFF0000u);  // DIB bytes BGR: red is 0xFF0000 as a 32-bit value
  EXPECT_EQ(dib.At(10, 30), 0xFFFFFFu);
  EXPECT_EQ(dib.At(0, 38), 0xFFFFFFu);
}

TEST(TreeRenderer, ThemeFollowsTheWindowColour) {
  EXPECT_FALSE(IsDarkBackground(RGB(255, 255, 255)));
  EXPECT_TRUE(IsDarkBackground(RGB(32, 32, 32)));
  EXPECT_FALSE(IsDarkMode());  // Wine's default palette is light
}

TEST(CheckImageLists, LightAndDarkHoldTheNumberedImagesAtFiveSizes) {
  TImageList* light = CheckImageListFor(ckLightCheck);
  TImageList* dark = CheckImageListFor(ckDarkCheck);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(dark, nullptr);
  EXPECT_NE(light, dark);
  EXPECT_EQ(CheckImageListFor(ckLightCheck), light);
  EXPECT_EQ(CheckImageListFor(ckSystem), nullptr);
  EXPECT_EQ(light->Count(), kCheckImageCount);
  EXPECT_EQ(light->Resolutions(), (std::vector<int32_t>{16, 24, 32, 40, 48}));
  // Image 0 is empty, image 13 (check box checked) is drawn; both at 24 px.
  auto opaque = [](const TBGRABitmap* image) {
    int32_t n = 0;
    for (const TBGRAPixel& p : image->ReadPixels()) n += p.Alpha != 0;
    return n;
  };
  ASSERT_NE(light->Image(0, 24), nullptr);
  EXPECT_EQ(opaque(light->Image(0, 24)), 0);
  ASSERT_NE(light->Image(13, 24), nullptr);
  EXPECT_EQ(light->Image(13, 24)->Width(), 24);
  EXPECT_GT(opaque(light->Image(13, 24)), 100);
  FreeCheckImageLists();
}

}  // namespace
}  // namespace lorimand

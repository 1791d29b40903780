// Where the tree's renderer puts its glyphs, read from the pixels of a 32-bit
// DIB: the expand button of a size picked by the rectangle and the scale and
// stretched into it, the sort glyph and the header drop marks unscaled at their
// places, the insert line's shape, and the light and the dark look.

#include <gtest/gtest.h>

#include <algorithm>

#include "Brandelt/Brandelt.Rendering.h"

namespace lorimand {
namespace {

struct TWhiteDib {
  HDC DC = nullptr;
  HBITMAP Bitmap = nullptr;
  uint32_t* Bits = nullptr;
  int32_t W, H;
  TWhiteDib(int32_t w, int32_t h) : W(w), H(h) {
    BITMAPINFO info{};
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    DC = CreateCompatibleDC(nullptr);
    Bitmap = CreateDIBSection(DC, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&Bits), nullptr, 0);
    SelectObject(DC, Bitmap);
    Clear();
  }
  ~TWhiteDib() {
    DeleteDC(DC);
    DeleteObject(Bitmap);
  }
  void Clear() { std::fill(Bits, Bits + W * H, 0x00FFFFFFu); }
  uint32_t At(int32_t x, int32_t y) const { return Bits[y * W + x] & 0xFFFFFF; }
  // The bounding box of the pixels that are no longer white (empty when none).
  RECT Drawn() const {
    RECT r{W, H, 0, 0};
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        if (At(x, y) != 0xFFFFFF) {
          r.left = std::min<LONG>(r.left, x);
          r.top = std::min<LONG>(r.top, y);
          r.right = std::max<LONG>(r.right, x + 1);
          r.bottom = std::max<LONG>(r.bottom, y + 1);
        }
    return r.right > r.left ? r : RECT{};
  }
};

bool Within(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

TEST(TreeRendererPlacement, ButtonsTakeTheGlyphOfTheirScaledWidthStretchedIntoTheRectangle) {
  TWhiteDib dib(60, 60);
  TTreeRenderer renderer(bsTriangle, 9, 1.5);
  renderer.DrawButton(dib.DC, RECT{10, 10, 20, 20}, true, false);  // 10 x 1.5 = 15
  EXPECT_EQ(renderer.Cache().LoadCount(), 1);
  const TGlyph* fifteen = renderer.Cache().GetIcon(itTriangleExpandedNormal, tmLight, 15);
  ASSERT_NE(fifteen, nullptr);
  EXPECT_EQ(fifteen->Width, 15);
  EXPECT_EQ(renderer.Cache().LoadCount(), 1);  // the one the button took
  EXPECT_TRUE(Within(dib.Drawn(), RECT{10, 10, 20, 20}));
  EXPECT_GT(dib.Drawn().right - dib.Drawn().left, 4);
  renderer.SetScale(1.0);
  dib.Clear();
  renderer.DrawButton(dib.DC, RECT{10, 10, 20, 20}, false, true);  // 10 -> 9
  EXPECT_NE(renderer.Cache().GetIcon(itTriangleCollapsedHot, tmLight, 9), nullptr);
  EXPECT_EQ(renderer.Cache().LoadCount(), 2);
}

TEST(TreeRendererPlacement, SortGlyphAndDropMarksSitUnscaledAtTheirPlaces) {
  TWhiteDib dib(120, 60);
  TTreeRenderer renderer(bsRectangle, 9, 1.0);
  // The 16 px glyph (bucket of 11) centred on an 11 x 9 box at (40, 20).
  renderer.DrawSortGlyph(dib.DC, RECT{40, 20, 51, 29}, false);
  EXPECT_TRUE(Within(dib.Drawn(), RECT{40 - 2, 20 - 3, 40 - 2 + 16, 20 - 3 + 16}));
  EXPECT_FALSE(dib.Drawn().right == 0);
  // At scale 2 the 24 px glyph, still unscaled and centred.
  dib.Clear();
  renderer.SetScale(2.0);
  renderer.DrawSortGlyph(dib.DC, RECT{40, 20, 51, 29}, true);
  EXPECT_TRUE(Within(dib.Drawn(), RECT{40 - 6, 20 - 7, 40 - 6 + 24, 20 - 7 + 24}));
  const int32_t loaded = renderer.Cache().LoadCount();
  EXPECT_EQ(renderer.Cache().GetIcon(itSortDescending, tmLight, 24)->Width, 24);
  EXPECT_EQ(renderer.Cache().LoadCount(), loaded);  // the one it drew
  // Drop marks (24 px at scale 1): 2 px from the left edge, or 2 px before the right one.
  renderer.SetScale(1.0);
  dib.Clear();
  renderer.DrawHeaderDropMark(dib.DC, RECT{10, 10, 110, 50}, true);
  EXPECT_TRUE(Within(dib.Drawn(), RECT{12, 18, 36, 42}));
  dib.Clear();
  renderer.DrawHeaderDropMark(dib.DC, RECT{10, 10, 110, 50}, false);
  EXPECT_TRUE(Within(dib.Drawn(), RECT{84, 18, 108, 42}));
  EXPECT_FALSE(dib.Drawn().right == 0);
}

TEST(TreeRendererPlacement, TheDarkLookIsAnotherPicture) {
  TWhiteDib light(40, 40), dark(40, 40);
  TTreeRenderer renderer(bsRectangle, 9, 1.0);
  renderer.DrawSortGlyph(light.DC, RECT{10, 10, 21, 19}, false);
  renderer.Theme = tmDark;
  renderer.DrawSortGlyph(dark.DC, RECT{10, 10, 21, 19}, false);
  int32_t differ = 0;
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) differ += light.At(x, y) != dark.At(x, y);
  EXPECT_GT(differ, 0);
}

TEST(TreeRendererPlacement, TheInsertLineAboveIsABarWithEndsRaisedDownwards) {
  TWhiteDib dib(60, 40);
  TTreeRenderer::DrawDropMarkLine(dib.DC, RECT{0, 10, 60, 30}, true, RGB(255, 0, 0));
  constexpr uint32_t red = 0xFF0000u;  // DIB bytes BGR
  EXPECT_EQ(dib.At(30, 10), red);  // the bar: two rows at the top
  EXPECT_EQ(dib.At(30, 11), red);
  EXPECT_EQ(dib.At(30, 12), 0xFFFFFFu);
  EXPECT_EQ(dib.At(3, 14), red);  // the ends reach down towards the row
  EXPECT_EQ(dib.At(56, 14), red);
  EXPECT_EQ(dib.At(1, 10), 0xFFFFFFu);  // 2 px in from the row's ends
  EXPECT_EQ(dib.At(58, 10), 0xFFFFFFu);
  EXPECT_EQ(dib.At(30, 9), 0xFFFFFFu);
}

}  // namespace
}  // namespace lorimand

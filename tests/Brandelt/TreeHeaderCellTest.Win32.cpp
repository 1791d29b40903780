// The header under Wine, by real messages and pixels: where a cell's image sits
// without a caption, and what a mouse move into the header leaves of the row it
// came from (its hot look) and of a border's split cursor. Screenshots go to
// build/win64/tests/Brandelt/screenshots.

#include <gtest/gtest.h>

#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::CountColor;
using test::TTreeForm;

constexpr COLORREF kRed = RGB(0xD0, 0, 0), kGreen = RGB(0x20, 0xB0, 0x20);

std::unique_ptr<TImageList> RedSquare() {
  auto images = std::make_unique<TImageList>(16, 16);
  images->Add(TBGRABitmap(16, 16, ColorFromRGB(0xD00000)));
  return images;
}

// A right-aligned cell with an image left of an empty caption: the image ends
// at the cell's margin (4 px inside the 2 px edge, then 2 px left as every
// image moves), not a caption's gap further left.
TEST(TreeHeaderCell, AnImageWithoutCaptionEndsAtTheMargin) {
  TTreeForm f(10);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  auto images = RedSquare();
  test::SetHeaderImages(t, images.get());
  test::SetHeaderHeight(t, 30);
  test::SetColumnImage(t, 1, 0);
  test::SetColumnCaption(t, 1, "");
  test::SetColumnCaptionAlignment(t, 1, 1);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-image-right-no-caption");
  const int32_t w = test::ColumnWidth(t, 0);
  const RECT glyph = test::HeaderGlyphRect(t, 1);
  EXPECT_EQ(glyph.right, 2 * w - 2 - 4 - 2);
  EXPECT_EQ(CountColor(pixels, glyph, kRed), 16 * 16);
  // Nothing red anywhere else in the cell.
  EXPECT_EQ(CountColor(pixels, RECT{w, 0, 2 * w, 30}, kRed), 16 * 16);
}

// The mouse moves from a hot row into the header: the row loses its hot look;
// from a column border (split cursor) into the middle of a cell: the arrow.
TEST(TreeHeaderCell, AMoveIntoTheHeaderEndsTheRowsHotLookAndTheSplitCursor) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetTextColors(t, kRed, kGreen, RGB(0, 0, 0xD0));
  test::SetOption(t, test::TDemoOption::FullRowSelect, true);
  test::SetHotTrack(t, true);
  const int32_t w = test::ColumnWidth(t, 0), h = test::RowHeight(t), header = f.Header();
  const RECT row{2 * w, f.RowTop(1), 3 * w, f.RowTop(1) + h};
  f.HoverAt(2 * w + 20, f.RowTop(1) + h / 2);
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-move-hot-row");
  ASSERT_GT(CountColor(pixels, row, kGreen), 10);
  f.HoverAt(2 * w + 20, header / 2);
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-move-into-header");
  EXPECT_EQ(CountColor(pixels, row, kGreen), 0);

  auto cursorAfterSetCursor = [&] {
    SendMessageW(f.H(), WM_SETCURSOR, reinterpret_cast<WPARAM>(f.H()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    return GetCursor();
  };
  const HCURSOR arrow = LoadCursorW(nullptr, IDC_ARROW);
  f.HoverAt(w - 1, header / 2);  // on the first column's right border
  EXPECT_NE(cursorAfterSetCursor(), arrow);
  f.HoverAt(w + w / 2, header / 2);
  EXPECT_EQ(cursorAfterSetCursor(), arrow);
  f.HoverAt(300, f.RowTop(8));
}

// A rubber band dragged up over the header and let go there ends there: the
// next move without a button leaves the selection and draws no band.
TEST(TreeHeaderCell, ARubberBandLetGoOverTheHeaderEnds) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::MultiSelect, true);
  test::SetOption(t, test::TDemoOption::FullRowSelect, false);
  test::SetBlendedRubberBand(t, true);
  const int32_t y0 = f.RowTop(6) + 5, header = f.Header();
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(450, y0));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(450, y0));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, y0 - 20));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, f.RowTop(2) + 5));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(60, header / 2));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(60, header / 2));
  test::PumpPending();
  const std::vector<int32_t> selected = test::SelectedRows(t);
  EXPECT_EQ(selected, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6}));
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(450, f.RowTop(9) + 5));
  test::PumpPending();
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-rubber-band-let-go-over-header");
  EXPECT_EQ(test::SelectedRows(t), selected);
  EXPECT_EQ(pixels.At(430, f.RowTop(8) + 2), ColorToRGB(clWindow));
  EXPECT_EQ(GetCapture(), nullptr);
}

}  // namespace
}  // namespace lorimand

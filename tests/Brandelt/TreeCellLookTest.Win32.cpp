// What a row's cells show under Wine, read back from pixels: vertical grid
// lines running on below the rows, the highlight of a grid-like tree, the
// drop target's colour and the focus rectangle.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Window.h"
#include "FormsTestSupport.h"
#include "TreeOptionsFixture.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::CountColor;
using test::TTreeForm;

constexpr COLORREF kGrid = RGB(0xC0, 0x10, 0x10), kSel = RGB(0x10, 0x80, 0x20), kDrop = RGB(0x20, 0x30, 0xC0);

TEST(TreeCellLook, VerticalGridLinesRunOnBelowTheRows) {
  TTreeForm f(3u);
  TBaseVirtualTree* t = f.T();
  test::SetGridLineColor(t, kGrid);
  test::SetFullVertGridLines(t, true);
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-full-vertical-grid-lines");
  const int32_t below = f.RowTop(5);
  for (int32_t c = 0; c < 3; ++c) {
    const int32_t x = test::ColumnClientLeft(t, c) + test::ColumnWidth(t, c) - 1;
    EXPECT_EQ(pixels.At(x, below), kGrid) << "column " << c;
    EXPECT_NE(pixels.At(x - 3, below), kGrid) << "column " << c;
  }
  // Without toFullVertGridLines the area below the rows has none.
  test::SetFullVertGridLines(t, false);
  test::SetGridLines(t, false, true);
  pixels = f.Paint();
  EXPECT_EQ(CountColor(pixels, RECT{0, below, 540, below + 40}, kGrid), 0);
  // The last column of an auto-resized header has none below the rows.
  test::SetFullVertGridLines(t, true);
  test::SetHeaderAutoResize(t, true);
  pixels = f.Paint();
  const int32_t last = test::ColumnClientLeft(t, 2) + test::ColumnWidth(t, 2) - 1;
  EXPECT_NE(pixels.At(last, below), kGrid);
  const int32_t first = test::ColumnClientLeft(t, 0) + test::ColumnWidth(t, 0) - 1;
  EXPECT_EQ(pixels.At(first, below), kGrid);
}

// A drag standing on a row shows it in the drop target's colour, over the whole
// row with full-row selection, or over its text in the focused column without.
TEST(TreeCellLook, TheDropTargetShowsInItsColour) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::FullRowSelect, true);
  test::SetDropTargetOnRow(t, 3, kDrop);
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-drop-target-colour");
  EXPECT_EQ(pixels.At(170, f.RowTop(3) + 3), kDrop);
  EXPECT_EQ(pixels.At(500, f.RowTop(3) + 3), kDrop);
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(2), 540, f.RowTop(3)}, kDrop), 0);
  test::SetOption(t, test::TDemoOption::FullRowSelect, false);
  test::SetFocusedColumn(t, 0);
  pixels = f.Paint();
  EXPECT_GT(CountColor(pixels, RECT{0, f.RowTop(3), 170, f.RowTop(4)}, kDrop), 0);
  EXPECT_NE(pixels.At(170, f.RowTop(3) + 3), kDrop);
  EXPECT_EQ(CountColor(pixels, RECT{180, f.RowTop(3), 540, f.RowTop(4)}, kDrop), 0);
}

// A grid-like tree highlights the focused cell's whole content, not only its text.
TEST(TreeCellLook, AGridHighlightsTheWholeCell) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::FullRowSelect, false);
  test::SetSelectionColors(t, kSel, kSel);
  test::Select(t, 2, true);
  test::SetFocusedColumn(t, 0);
  const int32_t y = f.RowTop(2) + 3, x = test::ColumnWidth(t, 0) - 6;
  test::TPixels pixels = f.Paint();
  EXPECT_GT(CountColor(pixels, RECT{0, f.RowTop(2), 170, f.RowTop(3)}, kSel), 0);
  EXPECT_NE(pixels.At(x, y), kSel);
  test::SetGridExtensions(t, true);
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-grid-extensions-highlight");
  EXPECT_EQ(pixels.At(x, y), kSel);
  EXPECT_NE(pixels.At(test::ColumnWidth(t, 0) + 40, y), kSel);
}

// A disabled tree shows every text in the disabled colour, enabled again its own.
TEST(TreeCellLook, ADisabledTreeShowsItsTextsInTheDisabledColour) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::SetTextColors(t, kSel, kSel, kDrop);
  f.Window->SetEnabled(false);
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-disabled-texts");
  for (int32_t r : {0, 3, 5}) EXPECT_GT(CountColor(pixels, RECT{0, f.RowTop(r), 540, f.RowTop(r + 1)}, kDrop), 10) << r;
  f.Window->SetEnabled(true);
  pixels = f.Paint();
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(0), 540, f.RowTop(6)}, kDrop), 0);
}

}  // namespace
}  // namespace lorimand

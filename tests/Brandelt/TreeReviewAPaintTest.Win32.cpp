// Painting rules read back from the pixels of a real window under Wine: the
// empty-list message, the row bands of top-level subtrees, and when the
// selection shows. Screenshots go to build/win64/tests/Brandelt/screenshots.

#include <gtest/gtest.h>

#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand::test {
void HideTopLevelRows(TBaseVirtualTree* Tree);
void ExpandFirstRowWithChildren(TBaseVirtualTree* Tree, uint32_t Count);
void SetSelectionLook(TBaseVirtualTree* Tree, bool AlwaysHide, bool PopupMode);

namespace {

// The message is for a tree without rows; one whose rows are all hidden has
// rows, and shows only its background.
TEST(TreeReviewAPaint, RowsThatAreAllHiddenShowNoEmptyListMessage) {
  TTreeForm f(3u);
  SetEmptyListMessage(f.T(), "Nothing to show");
  HideTopLevelRows(f.T());
  const TPixels pixels = f.Paint();
  SaveScreenshot(f.Form->Handle(), "tree-all-rows-hidden");
  const int32_t top = HeaderHeight(f.T());
  const RECT rows{0, top, pixels.Width, pixels.Height};
  EXPECT_EQ(CountColor(pixels, rows, ColorToRGB(clGrayText)), 0);
  EXPECT_EQ(CountColor(pixels, RECT{0, top, 400, pixels.Height}, ColorToRGB(clWindow)), 400 * (pixels.Height - top));
}

// A top-level row and its children share one band; the bands alternate by
// top-level row; a colour OnBeforeItemErase gives wins; clNone leaves the
// background.
TEST(TreeReviewAPaint, RowBandsFollowTheTopLevelRows) {
  TTreeForm f(4u);
  ExpandFirstRowWithChildren(f.T(), 2);  // rows: 0, its children, 1, 2, 3
  const COLORREF odd = RGB(250, 240, 230), even = RGB(230, 240, 250), erased = RGB(200, 20, 120);
  SetRowBands(f.T(), odd, even);
  TPixels pixels = f.Paint();
  SaveScreenshot(f.Form->Handle(), "tree-row-bands");
  auto band = [&](int32_t shown) { return pixels.At(500, f.RowTop(shown) + 3); };
  EXPECT_EQ(band(0), odd);
  EXPECT_EQ(band(1), odd);
  EXPECT_EQ(band(2), odd);
  EXPECT_EQ(band(3), even);
  EXPECT_EQ(band(4), odd);
  EXPECT_EQ(band(5), even);
  EraseRowWith(f.T(), 2, erased);  // the top-level row numbered 2
  SetRowBands(f.T(), odd, clNone);
  pixels = f.Paint();
  EXPECT_EQ(band(0), odd);
  EXPECT_EQ(band(3), ColorToRGB(clWindow));
  EXPECT_EQ(band(4), erased);
  EXPECT_EQ(band(5), ColorToRGB(clWindow));
}

// toAlwaysHideSelection hides the selection while the tree has the focus;
// toPopupMode shows the focused selection colour without it.
TEST(TreeReviewAPaint, SelectionShowsByFocusAlwaysHideAndPopupMode) {
  TTreeForm f(6u);
  SetOption(f.T(), TDemoOption::FullRowSelect, true);
  Select(f.T(), 2, false);
  TPixels pixels = f.Paint();
  auto at = [&] { return pixels.At(500, f.RowTop(2) + 3); };
  const COLORREF focused = at();
  EXPECT_EQ(focused, ColorToRGB(clHighlight));
  SetSelectionLook(f.T(), true, false);
  pixels = f.Paint();
  EXPECT_EQ(at(), ColorToRGB(clWindow));
  SetSelectionLook(f.T(), false, false);
  SetFocus(f.Form->Handle());
  pixels = f.Paint();
  const COLORREF unfocused = at();
  EXPECT_NE(unfocused, focused);
  EXPECT_NE(unfocused, ColorToRGB(clWindow));
  SetSelectionLook(f.T(), false, true);
  pixels = f.Paint();
  SaveScreenshot(f.Form->Handle(), "tree-popup-mode-selection");
  EXPECT_EQ(at(), focused);
}

}  // namespace
}  // namespace lorimand::test

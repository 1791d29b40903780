// Under Wine, by pixels: a header cell pressed on its caption shows the sunken
// edge; pressed on its check box it keeps its raised edge (the press toggles
// the box, not the column).

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Window.h"
#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::TTreeForm;

TEST(TreeHeaderPress, ACheckBoxPressLeavesTheCellRaised) {
  TTreeForm f(5);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  f.Window->SetCheckImageKind(test::LightCheckImages());
  test::SetHeaderImages(t, nullptr);  // hoShowImages: the check box shows
  test::SetColumnCheckBox(t, 0, false);
  f.Paint();
  const RECT check = test::HeaderGlyphRect(t, 0);
  ASSERT_GT(check.right, check.left);
  const int32_t w = test::ColumnWidth(t, 0), header = f.Header();
  const COLORREF raised = ColorToRGB(clBtnHighlight), sunken = ColorToRGB(clBtnShadow);
  // The top edge of the first cell, clear of the check box.
  auto topEdge = [&] { return test::CapturePixels(f.H()).At(w - 20, 0); };
  EXPECT_EQ(topEdge(), raised);

  // Pressed on the check box: still raised while the button is down.
  const int32_t cx = (check.left + check.right) / 2, cy = (check.top + check.bottom) / 2;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(cx, cy));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx, cy));
  test::PumpPending();
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-check-pressed");
  EXPECT_EQ(topEdge(), raised);
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(cx, cy));
  test::PumpPending();

  // Pressed on the caption: sunken.
  const int32_t x = w - 30, y = header / 2;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  test::PumpPending();
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-caption-pressed");
  EXPECT_EQ(topEdge(), sunken);
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
  test::PumpPending();
  f.HoverAt(300, f.RowTop(3));
}

}  // namespace
}  // namespace lorimand

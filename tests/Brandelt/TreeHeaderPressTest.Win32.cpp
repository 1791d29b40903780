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

// A press in the header tells its handler the modifier keys held at the
// time, the left Windows key among them.
TEST(TreeHeaderPress, ThePressReportsTheKeysHeldDown) {
  TTreeForm f(5);
  std::string& flags = test::RecordHeaderPressShift(f.T(), true);
  BYTE saved[256]{};
  ASSERT_TRUE(GetKeyboardState(saved));
  struct Case {
    int Key;
    const char* Flags;  // shift ctrl alt meta
  } cases[] = {{0, "0000"}, {VK_SHIFT, "1000"}, {VK_CONTROL, "0100"}, {VK_MENU, "0010"}, {VK_LWIN, "0001"}};
  const int32_t x = test::ColumnWidth(f.T(), 0) / 2, y = f.Header() / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Flags);
    BYTE keys[256];
    std::copy(std::begin(saved), std::end(saved), std::begin(keys));
    for (int k : {VK_SHIFT, VK_LSHIFT, VK_CONTROL, VK_LCONTROL, VK_MENU, VK_LMENU, VK_LWIN}) keys[k] = 0;
    if (c.Key) keys[c.Key] = 0x80;
    ASSERT_TRUE(SetKeyboardState(keys));
    flags.clear();
    SendMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(x, y));
    EXPECT_EQ(flags, c.Flags);
  }
  SetKeyboardState(saved);
  test::RecordHeaderPressShift(f.T(), false);
  test::PumpPending();
}

}  // namespace
}  // namespace lorimand

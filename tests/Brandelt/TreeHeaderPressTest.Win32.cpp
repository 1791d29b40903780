// Under Wine, by pixels: a header cell pressed on its caption shows the sunken
// edge; pressed on its check box it keeps its raised edge (the press toggles
// the box, not the column); a dragged column shows its drop mark on the side
// of the column it would land beside.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Window.h"
#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::CountColor;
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

// Pixels of a rectangle that differ between two pictures.
int32_t Differing(const test::TPixels& a, const test::TPixels& b, const RECT& r) {
  int32_t n = 0;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) n += a.At(x, y) != b.At(x, y);
  return n;
}

// A column dragged by its caption over another one marks that column's left
// side while the pointer is over its left half (it would land before it) and
// its right side over its right half; no column looks hot meanwhile, and the
// release puts the dragged column where the mark showed.
TEST(TreeHeaderPress, ADraggedColumnMarksTheSideItWouldLandOn) {
  TTreeForm f(5);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetHeaderHeight(t, 30);
  constexpr COLORREF kHot = RGB(255, 0, 0);
  test::SetHeaderHotTrack(t, kHot);
  const int32_t y = f.Header() / 2, w = test::ColumnWidth(t, 0), l2 = test::ColumnLeft(t, 2),
                w2 = test::ColumnWidth(t, 2);
  const RECT target{l2, 0, l2 + w2, f.Header()};
  // Hovering the target's caption shows it hot: the colour is there to be missed.
  f.HoverAt(l2 + w2 / 2, y);
  ASSERT_GT(CountColor(f.Paint(), target, kHot), 0);
  f.HoverAt(300, f.RowTop(3));
  const test::TPixels plain = f.Paint();
  // The 24 px boxes of the two marks, 4 px inside the cell's sides, centred.
  const int32_t top = (f.Header() - 24) / 2;
  const RECT left{l2 + 4, top, l2 + 28, top + 24}, right{l2 + w2 - 28, top, l2 + w2 - 4, top + 24};

  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(w / 2, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(w / 2, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(w / 2 + 20, y));  // past the drag threshold
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(l2 + 10, y));
  test::PumpPending();
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-drop-mark-left");
  EXPECT_GT(Differing(plain, pixels, left), 50);
  EXPECT_EQ(Differing(plain, pixels, right), 0);
  EXPECT_EQ(CountColor(pixels, target, kHot), 0);

  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(l2 + w2 - 10, y));
  test::PumpPending();
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-drop-mark-right");
  EXPECT_EQ(Differing(plain, pixels, left), 0);
  EXPECT_GT(Differing(plain, pixels, right), 50);
  EXPECT_EQ(CountColor(pixels, target, kHot), 0);

  // Dropped after the last column: the first one moves behind it, the mark goes.
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(l2 + w2 - 10, y));
  test::PumpPending();
  EXPECT_EQ(test::ColumnLeft(t, 1), 0);
  EXPECT_EQ(test::ColumnLeft(t, 0), l2);
  EXPECT_EQ(CountColor(f.Paint(), right, ColorToRGB(clBtnFace)), 24 * 24);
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

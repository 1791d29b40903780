// The horizontal scroll messages, the key release of Tab, the numeric-pad keys
// with Ctrl, Home and End in a grid, Shift+Left to a parent, and the widths a
// column's content and the rows on screen ask for.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

const TShiftState None{};

TEST(TreeMessages, HorizontalScrollMessages) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 100};
  TTextTree t{p};
  t.Build("A");
  t.AddColumns({80, 100, 120, 300});  // 600 wide, 80 of them fixed
  t.Header().Columns()[0]->SetFixed(true);
  t.ScrollBarOptions().SetHorizontalIncrement(20);
  t.UpdateScrollBars(true);
  ASSERT_EQ(t.RangeX(), 600);
  // Line and page steps (a page is the client width less the fixed columns), the ends.
  struct Case {
    int32_t Code;
    int32_t Want;
  } cases[] = {{1, -20}, {1, -40}, {0, -20}, {3, -140}, {2, -20}, {7, -400}, {6, 0}};
  for (const Case& c : cases) {
    t.WMHScroll(c.Code);
    EXPECT_EQ(t.OffsetX(), c.Want) << "code " << c.Code;
  }
  // The thumb: its track position, while tracking until the scroll ends.
  p.TrackPos[sbHorizontal] = 77;
  t.WMHScroll(5);
  EXPECT_EQ(t.OffsetX(), -77);
  EXPECT_TRUE(t.TreeStates().Contains(tsThumbTracking));
  t.WMHScroll(8);
  EXPECT_FALSE(t.TreeStates().Contains(tsThumbTracking));
  // Right to left the steps turn round and the track position counts from the other end.
  t.SetBiDiMode(bdRightToLeft);
  t.UpdateScrollBars(true);
  t.SetOffsetX(-100);
  t.WMHScroll(1);
  EXPECT_EQ(t.OffsetX(), -80);
  t.WMHScroll(3);
  EXPECT_EQ(t.OffsetX(), 0);
  p.TrackPos[sbHorizontal] = 50;
  t.WMHScroll(4);
  EXPECT_EQ(t.OffsetX(), 50 + 200 - 600);
}

TEST(TreeMessages, ReleasingTabFocusesTheFirstRowWhenNoneHasTheFocus) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B");
  t.WMKeyUp(vkTab, None);
  EXPECT_EQ(t.Focus(), "A");
  t.SetFocusedNode(t["B"]);
  t.WMKeyUp(vkTab, None);
  EXPECT_EQ(t.Focus(), "B");
}

// Ctrl with the pad's + fits the columns to their content and Ctrl with - gives
// them back their widths; with Shift as well they expand and collapse the whole
// tree, unless toReverseFullExpandHotKey is set.
TEST(TreeKeys, CtrlWithThePadsPlusAndMinus) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 400, 200};
  TTextTree t{p};
  t.Build("Apple(A1,A2),B(B1)");
  t.AddColumns({30, 30});
  t.SetFocusedNode(t["Apple"]);
  TVirtualTreeColumn* first = t.Header().Columns()[0];
  t.WMKeyDown(vkAdd, TShiftState{ssCtrl});
  EXPECT_GT(first->Width(), 30);
  EXPECT_FALSE(t.Expanded(t["Apple"]));
  t.WMKeyDown(vkSubtract, TShiftState{ssCtrl});
  EXPECT_EQ(first->Width(), 30);
  t.WMKeyDown(vkAdd, TShiftState{ssCtrl, ssShift});
  EXPECT_TRUE(t.Expanded(t["Apple"]));
  EXPECT_TRUE(t.Expanded(t["B"]));
  EXPECT_EQ(first->Width(), 30);
  t.WMKeyDown(vkSubtract, TShiftState{ssCtrl, ssShift});
  EXPECT_FALSE(t.Expanded(t["Apple"]));
  EXPECT_FALSE(t.Expanded(t["B"]));
  t.Set(toReverseFullExpandHotKey, true);
  t.WMKeyDown(vkAdd, TShiftState{ssCtrl, ssShift});
  EXPECT_FALSE(t.Expanded(t["Apple"]));
  EXPECT_GT(first->Width(), 30);
}

// In a grid Home and End move the focus over the columns and keep the row;
// with Ctrl they move the row too.
TEST(TreeKeys, HomeAndEndInAGrid) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B,C");
  t.AddColumns({30, 30, 30});
  t.Set(toGridExtensions, true);
  t.Set(toExtendedFocus, true);
  t.Set(toFullRowSelect, false);
  t.SetFocusedNode(t["B"]);
  t.SetFocusedColumn(1);
  t.WMKeyDown(vkEnd, None);
  EXPECT_EQ(t.Focus(), "B");
  EXPECT_EQ(t.FocusedColumn(), 2);
  t.WMKeyDown(vkHome, TShiftState{ssCtrl});
  EXPECT_EQ(t.Focus(), "A");
  EXPECT_EQ(t.FocusedColumn(), 0);
}

// Shift+Left from a first child to its parent above the range's anchor adds the parent.
TEST(TreeKeys, ShiftLeftFromAFirstChildAddsTheParent) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A(A1,A2),B");
  t.ExpandAll();
  t.Set(toMultiSelect, true);
  t.SetFocusedNode(t["A1"]);
  t.SetSelected(t["A1"], true);
  t.WMKeyDown(vkLeft, TShiftState{ssShift});
  EXPECT_EQ(t.Focus(), "A");
  EXPECT_EQ(t.Selection(), "A,A1");
}

TEST(TreeWidths, AColumnsContentAndTheWidestRowOnScreen) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 100};
  TTextTree t{p};
  t.Build("A(LongChild),B");
  t.ExpandAll();
  const int32_t textMargin = static_cast<int32_t>(t.TextMargin()), margin = static_cast<int32_t>(t.Margin());
  const int32_t indent = static_cast<int32_t>(t.Indent());
  // The rows: two steps of indentation (level 1, and the root's) and "LongChild" (9 x 7 px).
  EXPECT_EQ(t.GetWidestVisibleRow(), 2 * indent + 63 + 2 * textMargin + margin);
  t.AddColumns({50, 50});
  // Column 1 shows "LongChild.1" (11 x 7 px) without indentation.
  EXPECT_EQ(t.GetMaxColumnWidth(1, false), 77 + 2 * textMargin + margin);
  t.Set(toShowVertGridLines, true);
  EXPECT_EQ(t.GetMaxColumnWidth(1, false), 77 + 2 * textMargin + margin + 1);
}

}  // namespace
}  // namespace lorimand::test

// Presses of the mouse buttons on the tree's window under Wine, by real
// messages: with an automatic drag mode a left press and a move start a drag
// only where the tree allows one (not from an expand button); a press of a
// button that selects brings the focus to the tree.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Window.h"
#include "Forms/Forms.Drag.h"
#include "Forms/Forms.Menus.h"
#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreeOptionsFixture.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::PumpUntil;
using test::TTreeForm;

// Presses the left button at a client point and moves 40 pixels on with it
// held; answers whether a drag runs then. The button goes up afterwards.
bool PressAndMoveDrags(TTreeForm& f, int32_t x, int32_t y) {
  const POINT press = f.Window->ClientToScreen(POINT{x, y});
  SetCursorPos(press.x, press.y);
  EXPECT_TRUE(PumpUntil([&] {
    POINT p{};
    GetCursorPos(&p);
    return p.x == press.x && p.y == press.y;
  }));
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 40, y + 40));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x + 42, y + 42));
  test::PumpPending();
  const bool dragging = DragManager().Dragging();
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(x + 42, y + 42));
  EXPECT_TRUE(PumpUntil([&] { return !DragManager().Dragging(); }));
  test::PumpPending();
  return dragging;
}

TEST(TreeWindowPress, AnAutomaticDragStartsOnlyWhereTheTreeAllowsIt) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::AddChildren(t, 1, 2);
  test::AcceptDrops(t);
  f.Window->SetDragMode(TDragMode::dmAutomatic);
  f.Repaint();
  const int32_t y = f.RowTop(1) + f.RowHeight() / 2;
  // The expand button toggles its node and starts no drag.
  EXPECT_FALSE(PressAndMoveDrags(f, test::Margin(t) + test::Indent(t) / 2, y));
  EXPECT_EQ(test::ShownOrder(t, 3), (std::vector<int32_t>{0, 1, 0}));
  // A full-row press drags only with toFullRowDrag.
  const int32_t row = f.RowTop(4) + f.RowHeight() / 2;
  EXPECT_FALSE(PressAndMoveDrags(f, 300, row));
  test::SetFullRowDrag(t, true);
  EXPECT_TRUE(PressAndMoveDrags(f, 300, row));
  // A manual drag mode leaves the start to OnDragAllowed, which allows none here.
  f.Window->SetDragMode(TDragMode::dmManual);
  EXPECT_FALSE(PressAndMoveDrags(f, 300, row));
  // The tree's own automatic mode starts it as the window's does.
  test::SetTreeDragAutomatic(t, true);
  EXPECT_TRUE(PressAndMoveDrags(f, 300, row));
}

// The right button (toRightClickSelect) and the middle one (toMiddleClickSelect)
// select as the left does, and bring the focus to the tree as it does.
TEST(TreeWindowPress, APressThatSelectsBringsTheFocus) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::SetMiddleClickSelect(t, true);
  struct Case {
    UINT Down, Up;
    WPARAM Keys;
    int32_t Row;
  } cases[] = {{WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, 2},
               {WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, 3},
               {WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 4}};
  for (const Case& c : cases) {
    SetFocus(f.Form->Handle());
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == f.Form->Handle(); }));
    const int32_t y = f.RowTop(c.Row) + f.RowHeight() / 2;
    PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(300, y));
    PostMessageW(f.H(), c.Down, c.Keys, MAKELPARAM(300, y));
    PostMessageW(f.H(), c.Up, 0, MAKELPARAM(300, y));
    test::PumpPending();
    EXPECT_EQ(GetFocus(), f.H()) << "row " << c.Row;
    EXPECT_EQ(test::FocusedRow(t), c.Row);
    EXPECT_EQ(test::SelectedRows(t), std::vector<int32_t>{c.Row});
  }
}

// A rubber band held at the bottom edge (within a row's height of it) scrolls
// the rows down, by the timer, and takes in the rows that come into view.
TEST(TreeWindowPress, ARubberBandAtTheBottomEdgeScrollsTheRows) {
  TTreeForm f(200u);
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::MultiSelect, true);
  test::SetAutoScroll(t, true, 30);
  RECT client{};
  GetClientRect(f.H(), &client);
  const int32_t x = 100, y = f.RowTop(1) + 3, edge = client.bottom - f.RowHeight() / 2;
  const POINT at = f.Window->ClientToScreen(POINT{x, edge});
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  test::PumpPending();
  SetCursorPos(at.x, at.y);
  ASSERT_TRUE(PumpUntil([&] {
    POINT p{};
    GetCursorPos(&p);
    return p.x == at.x && p.y == at.y;
  }));
  // The mouse moves on in the zone (which counts once its delay has passed) until the rows scroll.
  int32_t moves = 0;
  EXPECT_TRUE(PumpUntil([&] {
    PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, edge + (++moves % 2)));
    return test::OffsetY(t) < -3 * f.RowHeight();
  }, 5000));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(x, edge));
  test::PumpPending();
  const int32_t scrolled = test::OffsetY(t);
  // The band ran from row 1 to the bottom of the rows now on screen.
  const std::vector<int32_t> selected = test::SelectedRows(t);
  ASSERT_FALSE(selected.empty());
  EXPECT_EQ(selected.front(), 1);
  EXPECT_GT(selected.back(), f.RowsPerPage());
  // Once the button is up the rows stay.
  EXPECT_FALSE(PumpUntil([&] { return test::OffsetY(t) != scrolled; }, 200));
}

// A row's lower border dragged down makes the row higher by as much, by real
// messages; the rows below move down with it.
TEST(TreeWindowPress, ARowsBorderDragsItsHeight) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::SetNodeHeightResize(t, true);
  const int32_t x = 100, top = f.RowTop(2), y = f.RowTop(3) - 2;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 10));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y + 30));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(x, y + 30));
  test::PumpPending();
  EXPECT_EQ(test::NodeHeightOf(t, 2), y + 30 - top);
  EXPECT_EQ(test::NodeHeightOf(t, 3), f.RowHeight());
  EXPECT_TRUE(test::SelectedRows(t).empty());
  // Further moves without the button leave it.
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y + 60));
  test::PumpPending();
  EXPECT_EQ(test::NodeHeightOf(t, 2), y + 30 - top);
}

// The right and the middle button's release: the class library's OnMouseUp
// (and for the right button its context menu) first, then the tree's click;
// the left button's: the tree's click first.
TEST(TreeWindowPress, TheClassLibrarysReleaseComesFirstForTheRightAndMiddleButtons) {
  TTreeForm f(6u);
  TBaseVirtualTree* t = f.T();
  test::SetMiddleClickSelect(t, true);
  std::vector<std::string> log;
  f.Window->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { log.push_back("mouse up"); };
  test::LogNodeClicks(t, &log);
  const int32_t y = f.RowTop(2) + f.RowHeight() / 2;
  struct Case {
    UINT Down;
    WPARAM Keys;
    std::vector<std::string> Want;
  } cases[] = {{WM_LBUTTONDOWN, MK_LBUTTON, {"node click 2", "mouse up"}},
               {WM_RBUTTONDOWN, MK_RBUTTON, {"mouse up", "node click 2"}},
               {WM_MBUTTONDOWN, MK_MBUTTON, {"mouse up", "node click 2"}}};
  for (const Case& c : cases) {
    log.clear();
    PostMessageW(f.H(), c.Down, c.Keys, MAKELPARAM(300, y));
    PostMessageW(f.H(), c.Down + 1, 0, MAKELPARAM(300, y));
    test::PumpPending();
    EXPECT_EQ(log, c.Want) << "message " << c.Down;
  }
}

// A right click on one of several selected rows of a tree that drags its rows
// keeps them selected for the control's context menu, and after it.
TEST(TreeWindowPress, ARightClickKeepsTheSelectionForTheContextMenu) {
  TTreeForm f(8u);
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::MultiSelect, true);
  test::SetTreeDragAutomatic(t, true);
  test::SetFullRowDrag(t, true);
  f.Window->SetPopupMenu(MakeOwned<TPopupMenu>(f.Form.Form));
  // The context menu's request: the rows selected then (the menu itself stays shut).
  std::vector<int32_t> atMenu;
  f.Window->OnContextPopup = [&](TObject*, POINT, bool& handled) {
    atMenu = test::SelectedRows(t);
    handled = true;
  };
  for (uint32_t r : {2u, 3u, 4u}) test::Select(t, r, r == 4);
  const int32_t y = f.RowTop(3) + f.RowHeight() / 2;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(300, y));
  PostMessageW(f.H(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(300, y));
  PostMessageW(f.H(), WM_RBUTTONUP, 0, MAKELPARAM(300, y));
  test::PumpPending();
  EXPECT_EQ(atMenu, (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{2, 3, 4}));
  EXPECT_EQ(test::FocusedRow(t), 3);
}

}  // namespace
}  // namespace lorimand

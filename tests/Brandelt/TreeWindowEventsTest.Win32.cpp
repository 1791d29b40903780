// Under Wine: a content-margin query leaves the window's pending repaint as it
// was (it neither paints nor invalidates the whole client); the tree-line
// event reaches the painting of every row's lines; the text-measuring event
// sees the canvas being painted on; the mouse entering and leaving; the focus
// coming to the tree: what repaints, and a node selected after OnEnter.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::TTreeForm;

TEST(TreeWindowEvents, OnlyThePendingRectangleWaitsForARepaintAfterwards) {
  TTreeForm f(30);
  f.Repaint();
  RECT pending{};
  ASSERT_FALSE(GetUpdateRect(f.H(), &pending, FALSE));
  test::SetContentMargin(f.T(), 3);
  // Nothing pending: nothing to repaint after the query.
  test::QueryContentMargin(f.T(), 2);
  EXPECT_FALSE(GetUpdateRect(f.H(), &pending, FALSE));
  // A small rectangle pending: just that one afterwards.
  const RECT small{10, 40, 50, 60};
  InvalidateRect(f.H(), &small, FALSE);
  test::QueryContentMargin(f.T(), 2);
  ASSERT_TRUE(GetUpdateRect(f.H(), &pending, FALSE));
  EXPECT_EQ(pending.left, small.left);
  EXPECT_EQ(pending.top, small.top);
  EXPECT_EQ(pending.right, small.right);
  EXPECT_EQ(pending.bottom, small.bottom);
  test::SetContentMargin(f.T(), 0);
  f.Repaint();
}

// The leftmost x of the dotted tree lines in the indentation of rows 2 to 4
// (children of row 1), -1 when there are none.
int32_t LineLeft(const test::TPixels& pixels, const TTreeForm& f, int32_t indent) {
  const COLORREF line = ColorToRGB(clGrayText);
  for (int32_t x = 0; x < 2 * indent; ++x)
    for (int32_t y = f.RowTop(2); y < f.RowTop(5); ++y)
      if (pixels.At(x, y) == line) return x;
  return -1;
}

TEST(TreeWindowEvents, TheTreeLineEventReachesEveryPaintedRowAndMovesItsLines) {
  TTreeForm f(6);
  TBaseVirtualTree* t = f.T();
  test::AddChildren(t, 1, 3);
  test::ExpandRow(t, 1, true);
  test::SetOption(t, test::TDemoOption::TreeLines, true);
  const int32_t indent = test::Indent(t);
  const int32_t plain = LineLeft(f.Paint(), f, indent);
  ASSERT_GE(plain, 0);
  test::ShiftTreeLines(t, 5);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-lines-moved");
  const int32_t calls = test::ShiftTreeLines(t, -1);
  // At least one line piece for every row shown (6 rows and 3 children).
  EXPECT_GE(calls, 9);
  // The handler's x is where the line goes.
  EXPECT_EQ(LineLeft(pixels, f, indent), plain + 5);
}

// The painting measures a cell's text on the canvas it paints on, and the
// measuring event sees that canvas.
TEST(TreeWindowEvents, PaintedCellsAreMeasuredOnThePaintingCanvas) {
  TTreeForm f(30);
  const test::TMeasureCanvases& counts = test::CountMeasureCanvases(f.T(), true);
  f.Repaint();
  EXPECT_GE(counts.Other, 2 * f.RowsPerPage());  // two more columns a row
  EXPECT_EQ(counts.Own, 0);
}

// A paint raises OnMeasureTextWidth for every painted cell; a handler that
// calls a text wider than its cell makes the paint shorten it through
// OnShortenString, whose result is what the cell shows.
TEST(TreeWindowEvents, APaintMeasuresAndShortensThroughTheTextEvents) {
  TTreeForm f(30);
  const int32_t w = test::ColumnWidth(f.T(), 1), top = f.RowTop(2), h = f.RowHeight();
  const RECT cell{w, top, 2 * w, top + h};
  auto dark = [](const test::TPixels& pixels, const RECT& r) {
    int32_t n = 0;
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x) {
        const COLORREF c = pixels.At(x, y);
        n += GetRValue(c) < 110 && GetGValue(c) < 110 && GetBValue(c) < 110;
      }
    return n;
  };
  // The width left as measured: "Expires 2" fits, nothing is shortened.
  test::TTextEvents& counts = test::WidenAndShortenTexts(f.T(), 1, 0, "");
  test::TPixels pixels = f.Paint();
  EXPECT_GE(counts.Measured, f.RowsPerPage());
  EXPECT_EQ(counts.Shortened, 0);
  const int32_t full = dark(pixels, cell);
  ASSERT_GT(full, 20);
  // Said to be 500 px wide: every painted cell of the column is shortened, to what the handler gives.
  test::WidenAndShortenTexts(f.T(), 1, 500, ".");
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-text-events-shortened");
  EXPECT_GE(counts.Measured, f.RowsPerPage());
  EXPECT_GE(counts.Shortened, f.RowsPerPage());
  const int32_t shortened = dark(pixels, cell);
  EXPECT_GT(shortened, 0);
  EXPECT_LT(shortened, full / 4);
  // Without a result of the handler the tree shortens it itself: more shows than the dot.
  test::WidenAndShortenTexts(f.T(), 1, 500, "");
  pixels = f.Paint();
  const int32_t own = dark(pixels, cell);
  EXPECT_GT(counts.Shortened, 0);
  EXPECT_GT(own, shortened);
  test::WidenAndShortenTexts(f.T(), 1, 0, "");
}

// The mouse moving in raises OnMouseEnter once, moving out OnMouseLeave once.
TEST(TreeWindowEvents, TheMouseEntersAndLeavesOnce) {
  TTreeForm f(30);
  const test::TEnterLeave& counts = test::CountEnterLeave(f.T(), true);
  f.HoverAt(100, f.RowTop(2));
  f.HoverAt(120, f.RowTop(3));
  EXPECT_EQ(counts.Entered, 1);
  EXPECT_EQ(counts.Left, 0);
  // The pointer leaves the window: the system tells it.
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  EXPECT_TRUE(test::PumpUntil([&] { return counts.Left > 0; }));
  EXPECT_EQ(counts.Left, 1);
  f.HoverAt(100, f.RowTop(2));
  EXPECT_EQ(counts.Entered, 2);
  test::CountEnterLeave(f.T(), false);
}

// The focus comes to the tree by the system's messages. The tree repaints
// unless nothing is selected and its images ghost while unfocused; with
// toAlwaysSelectNode the first row is selected once the class library's
// OnEnter has run.
TEST(TreeWindowEvents, TheFocusComingToTheTreeRepaintsItAndSelectsARowAfterOnEnter) {
  struct TCase {
    bool Ghosted, Selected, AlwaysSelect;
    bool Repaints;
    std::vector<int32_t> SelectedAfter;
  };
  const TCase cases[] = {
      {false, false, false, true, {}},
      {true, false, false, false, {}},
      {true, true, false, true, {3}},
      {false, false, true, true, {0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ghosted " << c.Ghosted << ", selected " << c.Selected << ", always select "
                                    << c.AlwaysSelect);
    TTreeForm f(30);
    TBaseVirtualTree* t = f.T();
    SetFocus(f.Form->Handle());
    test::PumpPending();
    ASSERT_NE(GetFocus(), f.H());
    test::SetOption(t, test::TDemoOption::GhostedIfUnfocused, c.Ghosted);
    test::SetOption(t, test::TDemoOption::AlwaysSelectNode, c.AlwaysSelect);
    if (c.Selected) test::Select(t, 3, false);
    ASSERT_EQ(test::SelectedRows(t).size(), c.Selected ? 1u : 0u);
    std::vector<int32_t> selectedAtEnter{-1};
    f.Window->OnEnter = [&](TObject*) { selectedAtEnter = test::SelectedRows(t); };
    f.Repaint();
    RECT pending{};
    ASSERT_FALSE(GetUpdateRect(f.H(), &pending, FALSE));
    SetFocus(f.H());
    ASSERT_EQ(GetFocus(), f.H());
    EXPECT_EQ(selectedAtEnter, std::vector<int32_t>(c.Selected ? 1 : 0, 3));
    EXPECT_EQ(test::SelectedRows(t), c.SelectedAfter);
    EXPECT_EQ(GetUpdateRect(f.H(), &pending, FALSE) != FALSE, c.Repaints);
    f.Window->OnEnter = nullptr;
  }
}

// Losing the focus repaints the whole tree, except that a ghosted tree with nothing
// selected repaints only its focused row: nothing else shows the focus.
TEST(TreeWindowEvents, TheFocusLeavingTheTreeRepaintsOnlyWhatShowsIt) {
  struct TCase {
    bool Ghosted, Selected;
    bool WholeTree;
  };
  const TCase cases[] = {{false, false, true}, {true, true, true}, {true, false, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ghosted " << c.Ghosted << ", selected " << c.Selected);
    TTreeForm f(30);
    TBaseVirtualTree* t = f.T();
    test::SetOption(t, test::TDemoOption::GhostedIfUnfocused, c.Ghosted);
    SetFocus(f.H());
    ASSERT_EQ(GetFocus(), f.H());
    test::FocusRow(t, 3);
    if (c.Selected)
      test::Select(t, 3, false);
    else
      test::ClearSelection(t);
    ASSERT_EQ(test::SelectedRows(t).size(), c.Selected ? 1u : 0u);
    f.Repaint();
    RECT pending{};
    ASSERT_FALSE(GetUpdateRect(f.H(), &pending, FALSE));
    SetFocus(f.Form->Handle());
    ASSERT_NE(GetFocus(), f.H());
    ASSERT_TRUE(GetUpdateRect(f.H(), &pending, FALSE));
    RECT client{};
    GetClientRect(f.H(), &client);
    if (c.WholeTree) {
      EXPECT_EQ(pending.bottom - pending.top, client.bottom - client.top);
    } else {
      EXPECT_LE(pending.bottom - pending.top, test::RowHeight(t)) << "only the focused row waits for a repaint";
    }
  }
}


// The class library's events of the tree's window, each raised by the real
// message: a click and a double click on a row, the mouse going down, moving
// and up, a key going down and up and typed, the wheel, the window resized,
// the context menu asked for, and the focus leaving for another control.
TEST(TreeWindowEvents, TheWindowRaisesTheClassLibrarysEventsOfRealMessages) {
  TTreeForm f(30);
  std::vector<std::string> seen;
  auto note = [&seen](const char* name) { seen.push_back(name); };
  TVirtualTreeWindow* w = f.Window;
  w->OnClick = [&](TObject*) { note("OnClick"); };
  w->OnDblClick = [&](TObject*) { note("OnDblClick"); };
  w->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { note("OnMouseDown"); };
  w->OnMouseUp = [&](TObject*, TMouseButton, TShiftState, int, int) { note("OnMouseUp"); };
  w->OnMouseMove = [&](TObject*, TShiftState, int, int) { note("OnMouseMove"); };
  w->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { note("OnKeyDown"); };
  w->OnKeyUp = [&](TObject*, uint16_t&, TShiftState) { note("OnKeyUp"); };
  w->OnKeyPress = [&](TObject*, std::string&) { note("OnKeyPress"); };
  w->OnMouseWheel = [&](TObject*, TShiftState, int, POINT, bool&) { note("OnMouseWheel"); };
  w->OnResize = [&](TObject*) { note("OnResize"); };
  w->OnContextPopup = [&](TObject*, POINT, bool& handled) {
    note("OnContextPopup");
    handled = true;
  };
  w->OnExit = [&](TObject*) { note("OnExit"); };
  const int32_t y = f.RowTop(3) + f.RowHeight() / 2;
  struct Step {
    const char* Expect;
    std::function<void()> Do;
  };
  const Step steps[] = {
      {"OnMouseMove", [&] { PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(60, y)); }},
      {"OnMouseDown", [&] { PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, y)); }},
      {"OnClick", [&] { PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(60, y)); }},
      {"OnMouseUp", [&] { PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(60, y)); }},
      {"OnDblClick", [&] { PostMessageW(f.H(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(60, y)); }},
      {"OnKeyDown", [&] { PostMessageW(f.H(), WM_KEYDOWN, VK_SHIFT, 1); }},
      {"OnKeyUp", [&] { PostMessageW(f.H(), WM_KEYUP, VK_SHIFT, 0xC0000001); }},
      {"OnKeyPress", [&] { PostMessageW(f.H(), WM_CHAR, L'x', 1); }},
      {"OnMouseWheel",
       [&] {
         const POINT p = w->ClientToScreen(POINT{60, y});
         PostMessageW(f.H(), WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA), MAKELPARAM(p.x, p.y));
       }},
      {"OnResize", [&] { f.Form->SetClientSize(620, 420); }},
      {"OnContextPopup",
       [&] {
         const POINT p = w->ClientToScreen(POINT{60, y});
         PostMessageW(f.H(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(f.H()), MAKELPARAM(p.x, p.y));
       }},
      {"OnExit", [&] { SetFocus(f.Form->Handle()); }},
  };
  for (const Step& step : steps) {
    seen.clear();
    step.Do();
    test::PumpPending();
    EXPECT_NE(std::find(seen.begin(), seen.end(), step.Expect), seen.end()) << step.Expect;
  }
}

}  // namespace
}  // namespace lorimand

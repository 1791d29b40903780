// Under Wine: a content-margin query leaves the window's pending repaint as it
// was (it neither paints nor invalidates the whole client); the tree-line
// event reaches the painting of every row's lines; the text-measuring event
// sees the canvas being painted on.

#include <gtest/gtest.h>

#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::TTreeForm;

TEST(TreeMarginQuery, OnlyThePendingRectangleWaitsForARepaintAfterwards) {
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

TEST(TreeMarginQuery, TheTreeLineEventReachesEveryPaintedRowAndMovesItsLines) {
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
TEST(TreeMarginQuery, PaintedCellsAreMeasuredOnThePaintingCanvas) {
  TTreeForm f(30);
  const test::TMeasureCanvases& counts = test::CountMeasureCanvases(f.T(), true);
  f.Repaint();
  EXPECT_GE(counts.Other, 2 * f.RowsPerPage());  // two more columns a row
  EXPECT_EQ(counts.Own, 0);
}

}  // namespace
}  // namespace lorimand

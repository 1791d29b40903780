// Under Wine: a content-margin query leaves the window's pending repaint as it
// was (it neither paints nor invalidates the whole client); the tree-line
// event reaches the painting of every row's lines; the text-measuring event
// sees the canvas being painted on.

#include <gtest/gtest.h>

#include "FormsTestSupport.h"
#include "TreeForm.Win32.h"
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

TEST(TreeMarginQuery, TheTreeLineEventReachesEveryPaintedRow) {
  TTreeForm f(30);
  test::ShiftTreeLines(f.T(), 2);
  f.Paint();
  const int32_t calls = test::ShiftTreeLines(f.T(), -1);
  // At least one line piece for every row on the page.
  EXPECT_GE(calls, f.RowsPerPage());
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

// What some of the tree's event dispatchers do besides raising their event:
// the delayed change stops its timer, the menu asked for no node names no
// column, and a column's new width repaints what moved and measures rows of
// several lines again.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// The delayed change, once told, stops its timer: nothing ticks on.
TEST(TreeDispatchers, TheDelayedChangeStopsItsTimer) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B");
  t.SetChangeDelay(200);
  int changes = 0;
  t.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++changes; };
  t.SetSelected(t["A"], true);
  ASSERT_TRUE(p.TimerRunning(tkChange));
  p.Fire(t, tkChange);
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(p.TimerRunning(tkChange));
}

// A right click on no row asks for the menu once, for no node and no column.
TEST(TreeDispatchers, TheMenuForNoNodeIsAskedForNoColumn) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({100, 100});
  t.Build("A,B");
  std::vector<std::pair<PVirtualNode, TColumnIndex>> asked;
  t.OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, const TPoint&, bool&, TPopupMenu*&) {
    asked.emplace_back(n, c);
  };
  const TPoint below{150, 90};  // column 1, under the last row
  ASSERT_EQ(t.GetHitTestInfoAt(below.X, below.Y, true).HitNode, nullptr);
  t.WMButtonDown(mbRight, {}, below);
  t.WMButtonUp(mbRight, {}, below);
  ASSERT_FALSE(asked.empty());
  for (const auto& [node, column] : asked) {
    EXPECT_EQ(node, nullptr);
    EXPECT_EQ(column, NoColumn);
  }
  t.OnGetPopupMenu = nullptr;
}

// A column's new width repaints the rows from its left edge on (all of them
// when texts may run into neighbouring columns), and rows of several lines are
// measured again for the new width.
TEST(TreeDispatchers, AColumnsNewWidthRepaintsWhatMovedAndMeasuresRowsAgain) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 100};
  TTextTree t{p};
  t.AddColumns({100, 100, 100});
  t.Build("A,B");
  t.Set(toVariableNodeHeight, true);
  t["A"]->States.Include(vsMultiline);
  int measured = 0;
  t.OnMeasureItem = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode n, int32_t&) {
    if (n == t["A"]) ++measured;
  };
  t.MeasureItemHeight(nullptr, t["A"]);
  t.MeasureItemHeight(nullptr, t["B"]);
  ASSERT_EQ(measured, 1);
  for (const bool span : {false, true}) {
    SCOPED_TRACE(span ? "spanning" : "not spanning");
    t.Set(toAutoSpanColumns, span);
    p.Log.clear();
    TVirtualTreeColumn* column = t.Header().Columns()[1];
    column->SetWidth(column->Width() + 20);
    const std::string repaint = span ? "invalidate (0,0,300,100)" : "invalidate (100,0,300,100)";
    EXPECT_EQ(p.Logged(repaint).size(), 1u);
    t.MeasureItemHeight(nullptr, t["A"]);
    t.MeasureItemHeight(nullptr, t["B"]);  // measured once for all: its height does not depend on widths
  }
  EXPECT_EQ(measured, 3);
  t.OnMeasureItem = nullptr;
}

}  // namespace
}  // namespace lorimand::test

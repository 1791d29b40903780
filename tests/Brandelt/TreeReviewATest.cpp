// Cases found while reading the tree's model against what it must do: each
// shows a behaviour that once went wrong.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// A sort stopped by a handler ends its operation; a column measured later is
// measured again instead of being answered with its old width.
TEST(TreeReviewA, CancelledSortDoesNotStopLaterColumnMeasuring) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({20});
  t.Build("B,Aaaaaaaaaaaaaaaaaaaaaaaa");
  const int32_t measured = t.GetMaxColumnWidth(0);
  ASSERT_NE(measured, 20);
  t.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int32_t& r) {
    t.CancelOperation();
    r = 0;
  };
  t.SortTree(0, sdAscending);
  t.OnCompareNodes = nullptr;
  EXPECT_FALSE(t.OperationCanceled());  // no operation runs any more
  EXPECT_EQ(t.GetMaxColumnWidth(0), measured);
}


// Moving the focus to another column (Right arrow in a grid) repaints the
// column that loses the focus rectangle and the one that gets it.
TEST(TreeReviewA, FocusedColumnChangeRepaintsBothColumns) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({50, 60, 70});
  t.Build("A,B");
  t.SetFocusedNode(t["A"]);
  t.SetFocusedColumn(0);
  p.Log.clear();
  t.SetFocusedColumn(2);
  ASSERT_EQ(t.FocusedColumn(), 2);
  auto logged = [&](const TRect& r) {
    return std::find(p.Log.begin(), p.Log.end(), "invalidate " + TRecordingPlatform::R(r)) != p.Log.end();
  };
  EXPECT_TRUE(logged(TRect{0, 0, 50, 100})) << ::testing::PrintToString(p.Log);
  EXPECT_TRUE(logged(TRect{110, 0, 180, 100})) << ::testing::PrintToString(p.Log);
}

// With a fixed indent a node below a collapsed parent still has a place: its
// row would follow the visible rows before it.
TEST(TreeReviewA, FixedIndentPlacesANodeBelowACollapsedParent) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A(A1,A2),B");
  EXPECT_TRUE(t.GetDisplayRect(t["A2"], NoColumn, false).IsEmpty());
  t.Set(toFixedIndent, true);
  const TRect r = t.GetDisplayRect(t["A2"], NoColumn, false);
  EXPECT_EQ(r.Top, 20);
  EXPECT_EQ(r.Bottom, 40);
  t.SetVisible(t["A"], false);  // now no visible row comes before it
  EXPECT_EQ(t.GetDisplayRect(t["A2"], NoColumn, false).Top, 0);
}

// A derived tree answers the size of its node data itself, in place of the
// event; the answer holds for every node made.
TEST(TreeReviewA, ADerivedTreeStatesItsNodeDataSize) {
  struct TSizedTree : TBaseVirtualTree {
    void DoGetNodeDataSize(int32_t& Size) override {
      EXPECT_EQ(Size, 8);
      Size = 24;
    }
  } t;
  bool raised = false;
  t.OnGetNodeDataSize = [&](TBaseVirtualTree*, int32_t&) { raised = true; };
  t.SetRootNodeCount(2);
  EXPECT_EQ(t.NodeDataSize(), 24);
  EXPECT_FALSE(raised);
  auto* first = static_cast<char*>(t.GetNodeData(t.GetFirstNoInit()));
  std::fill(first, first + 24, '\x7f');  // all 24 bytes are the node's
  EXPECT_EQ(*static_cast<char*>(t.GetNodeData(t.GetFirstNoInit()->NextSibling)), 0);
  t.OnGetNodeDataSize = nullptr;
}

// The top and bottom rows are those at the edges of the row area, which a
// visible header makes lower.
TEST(TreeReviewA, TopAndBottomNodesAreAtTheEdgesOfTheRows) {
  TRecordingPlatform p;
  TTextTree t{p};
  for (int i = 0; i < 20; ++i) t.Add(nullptr, std::string("N").append(std::to_string(i)));
  t.SetOffsetY(-50);
  EXPECT_EQ(t.Name(t.GetTopNode()), "N2");
  EXPECT_EQ(t.Name(t.GetBottomNode()), "N7");
  t.AddColumns({100});
  t.ShowHeader();
  t.Header().SetHeight(20);
  t.SetOffsetY(-50);
  EXPECT_EQ(t.Name(t.GetTopNode()), "N2");
  EXPECT_EQ(t.Name(t.GetBottomNode()), "N6");
  TTextTree empty{p};
  EXPECT_EQ(empty.GetTopNode(), nullptr);
  EXPECT_EQ(empty.GetBottomNode(), nullptr);
}

// While a rubber band is about to start, scrolling the rows does not take the
// horizontal range from the rows that come into view; it does once the band
// is gone.
TEST(TreeReviewA, APendingRubberBandKeepsTheHorizontalBarWhileRowsScroll) {
  TRecordingPlatform p;
  TTextTree t{p};
  for (int i = 0; i < 50; ++i) t.Add(nullptr, i == 37 ? std::string(60, 'W') : std::string("N").append(std::to_string(i)));
  ASSERT_FALSE(p.BarShown[sbHorizontal]);
  t.DoStateChange({tsDrawSelPending});
  t.SetOffsetY(-700);  // rows 35 to 39 on screen
  EXPECT_FALSE(p.BarShown[sbHorizontal]);
  t.DoStateChange({}, {tsDrawSelPending});
  t.SetOffsetY(-720);
  EXPECT_TRUE(p.BarShown[sbHorizontal]);
}

// A double click of the right or middle button reaches the node only when
// that button selects.
TEST(TreeReviewA, DoubleClicksOfTheOtherButtonsNeedTheirSelectOption) {
  const struct {
    TMouseButton Button;
    TVTSelectionOption Option;
  } cases[] = {{mbRight, toRightClickSelect}, {mbMiddle, toMiddleClickSelect}};
  for (const auto& c : cases) {
    TRecordingPlatform p;
    TTextTree t{p};
    t.Build("A,B");
    t.Set(c.Option, false);  // the right button selects by default
    int clicks = 0;
    t.OnNodeDblClick = [&](TBaseVirtualTree*, const THitInfo& hit) { clicks += hit.HitNode == t["B"]; };
    t.WMButtonDblClk(c.Button, {}, TPoint{10, 30});
    EXPECT_EQ(clicks, 0) << c.Button;
    t.Set(c.Option, true);
    t.WMButtonDblClk(c.Button, {}, TPoint{10, 30});
    EXPECT_EQ(clicks, 1) << c.Button;
    EXPECT_FALSE(t.TreeStates().ContainsAny({tsRightDblClick, tsMiddleDblClick}));
  }
}

// A window resized to no height leaves the columns alone; the next real size
// lays them out again.
TEST(TreeReviewA, ResizingToNoHeightLeavesTheHeaderAlone) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({50, 60});
  t.Set(hoAutoResize, true);
  t.Build("A");
  p.Client = TRect{0, 0, 300, 100};
  t.WMSize();
  const int32_t laidOut = t.Header().Columns()[0]->Width();  // the auto-size column
  ASSERT_EQ(laidOut, 240);
  p.Client = TRect{0, 0, 400, 0};
  t.WMSize();
  EXPECT_EQ(t.Header().Columns()[0]->Width(), laidOut);
  p.Client = TRect{0, 0, 400, 100};
  t.WMSize();
  EXPECT_EQ(t.Header().Columns()[0]->Width(), 340);
}

// Taking and losing the focus repaint the whole tree, except a tree whose
// look does not change: ghosted while unfocused with nothing selected, where
// losing the focus repaints only the focused row.
TEST(TreeReviewA, FocusChangesRepaintWhatShowsTheFocus) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B,C");
  t.SetFocusedNode(t["B"]);
  auto all = [&] { return !p.Logged("invalidate all").empty(); };
  p.Log.clear();
  t.WMSetFocus();
  EXPECT_TRUE(all());
  p.Log.clear();
  t.WMKillFocus();
  EXPECT_TRUE(all());
  t.Set(toGhostedIfUnfocused, true);
  p.Log.clear();
  t.WMSetFocus();
  EXPECT_FALSE(all());
  p.Log.clear();
  t.WMKillFocus();
  EXPECT_FALSE(all());
  EXPECT_EQ(p.Logged("invalidate"), std::vector<std::string>{"invalidate (0,20,200,40)"});
  t.SetSelected(t["A"], true);
  p.Log.clear();
  t.WMSetFocus();
  EXPECT_TRUE(all());
}

// A row is measured only on the thread that made the tree: measuring asked
// for on another thread raises no event and leaves the row to be measured
// later.
TEST(TreeReviewA, RowsAreMeasuredOnTheTreesOwnThreadOnly) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Set(toVariableNodeHeight, true);
  t.Build("A");
  PVirtualNode a = t["A"];
  t.ReinitNode(a, false);  // to be measured again
  ASSERT_FALSE(a->States.Contains(vsHeightMeasured));
  int measured = 0;
  t.OnMeasureItem = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, int32_t& h) {
    ++measured;
    h = 33;
  };
  std::thread other([&] { t.MeasureItemHeight(nullptr, a); });
  other.join();
  EXPECT_EQ(measured, 0);
  EXPECT_FALSE(a->States.Contains(vsHeightMeasured));
  EXPECT_EQ(t.GetNodeHeight(a), 33u);
  EXPECT_EQ(measured, 1);
  t.OnMeasureItem = nullptr;
}

// Tab moves the focus cell by cell: each cell is asked for once, and every
// move, within a row or on to the next row, is told with OnFocusChanged.
TEST(TreeReviewA, TabAsksOnceForEachCellAndTellsEveryMove) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 400, 100};
  TTextTree t{p};
  t.AddColumns({100, 100, 100});
  t.Build("A,B");
  t.Set(toExtendedFocus, true);
  t.SetFocusedNode(t["A"]);
  t.SetFocusedColumn(1);
  std::vector<std::string> asked, told;
  t.OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode n, TColumnIndex, TColumnIndex c, bool&) {
    asked.push_back(t.Name(n) + std::to_string(c));
  };
  t.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c) { told.push_back(t.Name(n) + std::to_string(c)); };
  t.WMKeyDown(vkTab, {});
  t.WMKeyDown(vkTab, {});
  EXPECT_EQ(asked, (std::vector<std::string>{"A2", "B0"}));
  EXPECT_EQ(told, (std::vector<std::string>{"A2", "B0"}));
  EXPECT_EQ(t.Focus() + std::to_string(t.FocusedColumn()), "B0");
  t.OnFocusChanging = nullptr;
}

// An enumeration of the visible rows that includes filtered rows yields every
// one of them, in visible order and in both orders of parents and children;
// one that leaves them out skips them all.
TEST(TreeReviewA, VisibleNodesIncludeEveryFilteredRowWhenAsked) {
  for (const bool above : {false, true}) {
    TRecordingPlatform p;
    TTextTree t{p};
    t.Set(toChildrenAbove, above);
    t.Build("A,B(B1,B2),C,D");
    t.ExpandAll();
    t.SetFiltered(t["A"], true);
    t.SetFiltered(t["B1"], true);
    t.SetFiltered(t["C"], true);
    auto names = [&](bool IncludeFiltered) {
      std::string s;
      for (PVirtualNode n : t.VisibleNodes(nullptr, true, IncludeFiltered)) s += t.Name(n) + " ";
      return s;
    };
    EXPECT_EQ(names(true), above ? "A B1 B2 B C D " : "A B B1 B2 C D ");
    EXPECT_EQ(names(false), above ? "B2 B D " : "B B2 D ");
  }
}

}  // namespace
}  // namespace lorimand::test

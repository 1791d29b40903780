// Dragging nodes inside the tree: the deferred start past the drag threshold
// (tsDragPending entered and left), drop modes by position, the drop itself,
// auto-expand after its delay, and auto-scroll that fires only after
// AutoScrollDelay. Timers are recorded and fired by hand; the clock is the
// recorder's.

#include <gtest/gtest.h>

#include <cstdio>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct DragFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  std::vector<std::string> Drops;
  void SetUp() override {
    P.Client = TRect{0, 0, 200, 100};  // five rows of 20 px
    T.Build("A,B(B1,B2),C,D,E,F,G,H");
    T.SetDragMode(dmAutomatic);
    T.Set(toFullRowSelect, false);
    T.Set(toSimpleDrawSelection, false);
    T.UpdateScrollBars(true);
    T.OnDragOver = [](TBaseVirtualTree*, void*, TShiftState, TDragState, TPoint, TDropMode, bool& accept) {
      accept = true;
    };
    T.OnDragDrop = [this](TBaseVirtualTree*, void* source, TShiftState, TPoint, TDropMode mode) {
      static const char* modes[] = {"nowhere", "above", "on", "below"};
      Drops.push_back(std::string(source == &T ? "self" : "other") + " " + T.Name(T.DropTargetNode()) + " " +
                      modes[mode]);
    };
  }
  TPoint Label(const std::string& Name, int32_t DY = 0) {
    TRect text = T.GetDisplayRect(T[Name], NoColumn, true);
    return TPoint{text.Left + 3, (text.Top + text.Bottom) / 2 + DY};
  }
  bool States(std::initializer_list<TVirtualTreeState> s) { return T.TreeStates().ContainsAny(s); }
};

TEST_F(DragFixture, DeferredStartPastThresholdThenDropBelowANode) {
  const TPoint start = Label("A");
  T.WMButtonDown(mbLeft, {}, start);
  EXPECT_TRUE(States({tsDragPending}));
  T.WMMouseMove({}, TPoint{start.X + 4, start.Y + 4});  // at the threshold: nothing yet
  EXPECT_TRUE(States({tsDragPending}));
  EXPECT_FALSE(States({tsDragging}));
  T.WMMouseMove({}, TPoint{start.X + 5, start.Y});  // past it
  EXPECT_FALSE(States({tsDragPending}));
  EXPECT_TRUE(States({tsDragging}));
  ASSERT_EQ(T.DragSelection().size(), 1u);
  EXPECT_EQ(T.Name(T.DragSelection()[0]), "A");
  // Over C's lower half, right of its text: below C.
  const TPoint over{150, 55};
  P.Cursor = over;
  T.WMMouseMove({}, over);
  EXPECT_EQ(T.Name(T.DropTargetNode()), "C");
  EXPECT_EQ(T.LastDropMode(), dmBelow);
  T.WMButtonUp(mbLeft, {}, over);
  EXPECT_EQ(Drops, (std::vector<std::string>{"self C below"}));
  EXPECT_FALSE(States({tsDragPending, tsDragging, tsDragFinished, tsLeftButtonDown}));
  EXPECT_EQ(T.DropTargetNode(), nullptr);
}

TEST_F(DragFixture, DropModesWhileDragging) {
  T.WMButtonDown(mbLeft, {}, Label("A"));
  T.WMMouseMove({}, TPoint{100, 10});
  struct Case {
    TPoint P;
    const char* Target;
    TDropMode Mode;
  } cases[] = {
      {{150, 41}, "C", dmAbove}, {{150, 49}, "C", dmAbove}, {{150, 50}, "C", dmBelow},
      {Label("D"), "D", dmOnNode}, {{150, 95}, "E", dmBelow},
  };
  for (const Case& c : cases) {
    T.WMMouseMove({}, c.P);
    EXPECT_EQ(T.Name(T.DropTargetNode()), c.Target);
    EXPECT_EQ(T.LastDropMode(), c.Mode) << c.P.X << "," << c.P.Y;
  }
  T.WMCancelMode();
  EXPECT_FALSE(States({tsDragPending}));
}

TEST_F(DragFixture, ReleaseOrCancelLeavesThePendingState) {
  T.WMButtonDown(mbLeft, {}, Label("A"));
  ASSERT_TRUE(States({tsDragPending}));
  T.WMButtonUp(mbLeft, {}, Label("A"));
  EXPECT_FALSE(States({tsDragPending, tsDragging}));
  EXPECT_EQ(T.Selection(), "A");  // a plain click after all
  T.WMButtonDown(mbLeft, {}, Label("C"));
  ASSERT_TRUE(States({tsDragPending}));
  T.WMKillFocus();
  EXPECT_FALSE(States({tsDragPending}));
}

TEST_F(DragFixture, AutoExpandAfterItsDelayOnlyOverTheSameNode) {
  T.Set(toAutoDropExpand, true);
  T.WMButtonDown(mbLeft, {}, Label("A"));
  T.WMMouseMove({}, TPoint{100, 10});
  P.Log.clear();
  T.WMMouseMove({}, Label("B"));
  EXPECT_TRUE(P.TimerRunning(tkExpand));
  EXPECT_EQ(P.Timers[tkExpand], 1000u);
  T.WMMouseMove({}, Label("C"));  // another node before the delay: cancelled
  EXPECT_FALSE(P.TimerRunning(tkExpand));
  EXPECT_FALSE(T.Expanded(T["B"]));
  T.WMMouseMove({}, Label("B"));
  P.Fire(T, tkExpand);
  EXPECT_TRUE(T.Expanded(T["B"]));
  EXPECT_FALSE(P.TimerRunning(tkExpand));
  T.WMCancelMode();
}

TEST_F(DragFixture, AutoScrollFiresOnlyAfterTheDelay) {
  T.Set(toAutoScroll, true);
  T.WMButtonDown(mbLeft, {}, Label("A"));
  T.WMMouseMove({}, TPoint{100, 10});
  const TPoint edge{100, 95};  // in the bottom zone (DefaultNodeHeight wide)
  P.Cursor = edge;
  T.WMMouseMove({}, edge);
  EXPECT_TRUE(T.ScrollDirections().Empty());
  EXPECT_FALSE(P.TimerRunning(tkScroll));
  P.Now += 999;
  T.WMMouseMove({}, edge);
  EXPECT_TRUE(T.ScrollDirections().Empty());
  P.Now += 1;
  T.WMMouseMove({}, edge);
  EXPECT_TRUE(T.ScrollDirections().Contains(sdDown));
  EXPECT_TRUE(States({tsScrollPending}));
  EXPECT_EQ(P.Timers[tkScroll], 1000u);
  // A drag move in the zone scrolls one increment by itself.
  EXPECT_EQ(T.OffsetY(), -20);
  // The first tick switches to the interval and scrolls one increment.
  P.Fire(T, tkScroll);
  EXPECT_EQ(P.Timers[tkScroll], 1u);
  EXPECT_TRUE(States({tsScrolling}));
  EXPECT_FALSE(States({tsScrollPending}));
  EXPECT_EQ(T.OffsetY(), -40);
  P.Fire(T, tkScroll);
  EXPECT_EQ(T.OffsetY(), -60);
  // Leaving the zone stops it.
  P.Cursor = TPoint{100, 50};
  T.WMMouseMove({}, P.Cursor);
  EXPECT_FALSE(P.TimerRunning(tkScroll));
  EXPECT_FALSE(States({tsScrolling, tsScrollPending}));
  T.WMButtonUp(mbLeft, {}, P.Cursor);
}

TEST_F(DragFixture, AutoScrollWaitsForADragOrARubberBand) {
  T.Set(toAutoScroll, true);
  T.SetAutoScrollDelay(0);
  // A press on a node in the bottom zone: the drag is only pending.
  const TPoint e = Label("E");
  T.WMButtonDown(mbLeft, {}, e);
  P.Cursor = TPoint{e.X + 1, e.Y};
  T.WMMouseMove({}, P.Cursor);
  ASSERT_TRUE(States({tsDragPending}));
  EXPECT_TRUE(T.ScrollDirections().Empty());
  EXPECT_EQ(T.OffsetY(), 0);
  T.WMButtonUp(mbLeft, {}, P.Cursor);
  // A rubber band started there scrolls.
  T.Set(toMultiSelect, true);
  P.Cursor = TPoint{150, 85};  // right of E's text
  T.WMButtonDown(mbLeft, {}, P.Cursor);
  ASSERT_TRUE(States({tsDrawSelPending}));
  P.Cursor = TPoint{160, 95};
  T.WMMouseMove({}, P.Cursor);
  ASSERT_TRUE(States({tsDrawSelecting}));
  T.WMMouseMove({}, P.Cursor);
  EXPECT_TRUE(T.ScrollDirections().Contains(sdDown));
  T.WMButtonUp(mbLeft, {}, P.Cursor);
}

TEST_F(DragFixture, TimerScrollOfARubberBandRepaintsTheBandItMoved) {
  // A band right of every label selects nothing while the tree scrolls under
  // it: the band drawn before the scroll moved with the rows, so the old and
  // the new band must both be painted again.
  T.Set(toAutoScroll, true);
  T.Set(toMultiSelect, true);
  T.SetAutoScrollDelay(0);
  P.Cursor = TPoint{150, 45};
  T.WMButtonDown(mbLeft, {}, P.Cursor);
  P.Cursor = TPoint{160, 95};
  T.WMMouseMove({}, P.Cursor);
  ASSERT_TRUE(States({tsDrawSelecting}));
  T.WMMouseMove({}, P.Cursor);  // in the bottom zone: auto-scrolling arms
  ASSERT_TRUE(P.TimerRunning(tkScroll));
  for (int tick = 1; tick <= 2; ++tick) {
    P.Log.clear();
    P.Fire(T, tkScroll);
    ASSERT_EQ(T.OffsetY(), -20 * tick);
    EXPECT_EQ(T.Selection(), "");
    // The band now runs from row content 45 to 95 + 20 * tick; on screen the
    // offset takes 20 * tick off.
    const int32_t top = 45 - 20 * tick, bottom = 95;
    bool covered = false;
    for (const std::string& line : P.Logged("invalidate ")) {
      TRect r{};
      if (line == "invalidate all" ||
          (std::sscanf(line.c_str(), "invalidate (%d,%d,%d,%d)", &r.Left, &r.Top, &r.Right, &r.Bottom) == 4 &&
           r.Left <= 150 && r.Right > 160 && r.Top <= top && r.Bottom > bottom))
        covered = true;
    }
    EXPECT_TRUE(covered) << "tick " << tick;
  }
  T.WMButtonUp(mbLeft, {}, P.Cursor);
}

TEST_F(DragFixture, AutoScrollStopsAtTheEnd) {
  T.Set(toAutoScroll, true);
  T.SetAutoScrollDelay(0);
  T.WMButtonDown(mbLeft, {}, Label("A"));
  T.WMMouseMove({}, TPoint{100, 10});
  P.Cursor = TPoint{100, 95};
  T.WMMouseMove({}, P.Cursor);
  for (int i = 0; i < 10 && P.TimerRunning(tkScroll); ++i) P.Fire(T, tkScroll);
  EXPECT_EQ(T.OffsetY(), -(T.RangeY() - 100));
  EXPECT_FALSE(P.TimerRunning(tkScroll));
  T.WMButtonUp(mbLeft, {}, P.Cursor);
}

// A rubber band dragged out of the client area scrolls faster the farther
// the mouse is beyond the edge: one increment per pixel past it.
TEST_F(DragFixture, TimerScrollGrowsWithTheDistanceBeyondTheEdge) {
  T.Set(toAutoScroll, true);
  T.Set(toMultiSelect, true);
  T.SetAutoScrollDelay(0);
  P.Cursor = TPoint{150, 45};
  T.WMButtonDown(mbLeft, {}, P.Cursor);
  P.Cursor = TPoint{160, 90};
  T.WMMouseMove({}, P.Cursor);
  ASSERT_TRUE(States({tsDrawSelecting}));
  P.Cursor = TPoint{160, 101};  // two pixels below the last row of pixels
  T.WMMouseMove({}, P.Cursor);
  ASSERT_TRUE(P.TimerRunning(tkScroll));
  P.Fire(T, tkScroll);
  EXPECT_EQ(T.OffsetY(), -40);
  T.WMButtonUp(mbLeft, {}, P.Cursor);
}

// The left edge scrolls only content that has been scrolled away to the
// left; the other edges only towards content that lies beyond them.
TEST_F(DragFixture, AutoScrollZonesLeadOnlyWhereThereIsMoreContent) {
  T.Set(toAutoScroll, true);
  T.Set(toMultiSelect, true);
  T.SetAutoScrollDelay(0);
  T.AddColumns({150, 150});  // 300 wide in a client area of 200
  T.UpdateScrollBars(true);
  P.Cursor = TPoint{140, 45};  // right of C's text in the first column
  T.WMButtonDown(mbLeft, {}, P.Cursor);
  P.Cursor = TPoint{100, 60};
  T.WMMouseMove({}, P.Cursor);
  ASSERT_TRUE(States({tsDrawSelecting}));
  struct Case {
    int32_t OffsetX, OffsetY;
    TPoint P;
    TScrollDirections Want;
  } cases[] = {
      {0, 0, {5, 50}, {}},                  // at the left end already
      {-50, 0, {5, 50}, {sdLeft}},          // scrolled: back to the left
      {0, 0, {195, 50}, {sdRight}},         // more columns to the right
      {-100, 0, {195, 50}, {}},             // at the right end
      {0, 0, {100, 5}, {}},                 // at the top
      {0, -20, {100, 5}, {sdUp}},
      {0, 0, {100, 95}, {sdDown}},
      {0, -60, {100, 95}, {}},              // at the bottom
  };
  for (const Case& c : cases) {
    T.SetOffsetX(c.OffsetX);
    T.SetOffsetY(c.OffsetY);
    ASSERT_EQ(T.OffsetX(), c.OffsetX);
    ASSERT_EQ(T.OffsetY(), c.OffsetY);
    T.WMMouseMove({}, c.P);
    EXPECT_EQ(T.ScrollDirections(), c.Want) << c.OffsetX << "," << c.OffsetY << " at " << c.P.X << "," << c.P.Y;
  }
  T.WMButtonUp(mbLeft, {}, P.Cursor);
}

// A drag that meets a new target while no column has the focus focuses the
// main column, so the target row shows its focus there.
TEST_F(DragFixture, ANewDropTargetGivesTheFocusToTheMainColumn) {
  T.Set(toExtendedFocus, true);  // the main column does not take the focus with it
  T.AddColumns({100, 100});
  T.Header().SetMainColumn(1);
  ASSERT_EQ(T.FocusedColumn(), -1);
  T.DragOver(&T, {}, dsDragEnter, TPoint{150, 45});
  T.DragOver(&T, {}, dsDragMove, TPoint{150, 45});
  EXPECT_EQ(T.Name(T.DropTargetNode()), "C");
  EXPECT_EQ(T.FocusedColumn(), 1);
  T.DragOver(&T, {}, dsDragLeave, TPoint{150, 45});
}

TEST_F(DragFixture, DropFromAnotherSourceUsesTheLastTarget) {
  int token = 0;
  EXPECT_TRUE(T.DragOver(&token, {}, dsDragEnter, TPoint{150, 45}));
  T.DragOver(&token, {}, dsDragMove, TPoint{150, 45});
  EXPECT_EQ(T.Name(T.DropTargetNode()), "C");
  T.DragOver(&token, {}, dsDragLeave, TPoint{});
  EXPECT_EQ(T.DropTargetNode(), nullptr);
  T.DragDrop(&token, {}, TPoint{150, 45});
  EXPECT_EQ(Drops, (std::vector<std::string>{"other C above"}));
}

// The handler hears of the drag leaving with the same source and the point
// where it left, as for every other step.
TEST_F(DragFixture, LeavingTellsTheSourceAndThePoint) {
  int token = 0;
  std::vector<std::string> heard;
  T.OnDragOver = [&](TBaseVirtualTree*, void* source, TShiftState, TDragState state, TPoint pt, TDropMode,
                     bool& accept) {
    heard.push_back(std::string(source == &token ? "token" : "other") + " " + std::to_string(state) + " " +
                    std::to_string(pt.X) + "," + std::to_string(pt.Y));
    accept = true;
  };
  T.DragOver(&token, {}, dsDragEnter, TPoint{150, 45});
  T.DragOver(&token, {}, dsDragLeave, TPoint{150, 130});
  EXPECT_EQ(heard, (std::vector<std::string>{"token 0 150,45", "token 1 150,130"}));
  EXPECT_EQ(T.DropTargetNode(), nullptr);
}

}  // namespace
}  // namespace lorimand::test

// The header's mouse handling as the tree sees it: which moves the header
// keeps for itself, the cursor over borders, the fixed area's limits, and the
// placement of the parts of a header cell.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Paint.h"
#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct HeaderMouseFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override {
    P.Client = TRect{0, 0, 400, 200};
    T.AddColumns({100, 100, 100});
    T.ShowHeader();
    T.Header().SetHeight(20);
    T.Build("a,b,c");
    T.UpdateScrollBars(true);
  }
};

// A move inside the header that sets no cursor of the header's own is the
// tree's too: the hot row goes dark and the cursor is the tree's again.
TEST_F(HeaderMouseFixture, AMoveIntoTheHeaderIsTheTreesUnlessTheHeaderSetsACursor) {
  T.Set(toHotTrack, true);
  T.Set(toFullRowSelect, true);
  T.WMMouseMove({}, TPoint{50, 30});  // over the first row
  ASSERT_EQ(T.Name(T.HotNode()), "a");
  T.WMMouseMove({}, TPoint{50, 10});  // into the middle of the first header cell
  EXPECT_EQ(T.HotNode(), nullptr);

  // Over a border the header shows the split cursor and keeps the move.
  T.WMMouseMove({}, TPoint{99, 10});
  EXPECT_EQ(P.CurrentCursor, crHSplit);
  // Back in the middle of the cell the cursor is the default one again.
  T.WMMouseMove({}, TPoint{150, 10});
  EXPECT_EQ(P.CurrentCursor, crDefault);
}

// The fixed area's width limits hold as soon as they are set, whatever the
// height limits: the fixed columns shrink or grow to their share of the
// client width.
TEST_F(HeaderMouseFixture, TheFixedAreaFollowsItsWidthLimitsAlone) {
  TVirtualTreeColumns& columns = T.Header().Columns();
  columns[0]->SetFixed(true);
  ASSERT_EQ(columns.GetVisibleFixedWidth(), 100);
  T.Header().FixedAreaConstraints().SetMaxWidthPercent(20);  // 80 of 400
  EXPECT_EQ(columns[0]->Width(), 80);
  EXPECT_EQ(columns[1]->Left(), 80);
  T.Header().FixedAreaConstraints().SetMaxWidthPercent(0);
  T.Header().FixedAreaConstraints().SetMinWidthPercent(30);  // 120 of 400
  EXPECT_EQ(columns[0]->Width(), 120);
  EXPECT_EQ(T.Header().Height(), 20);
}

// Below the header the fixed area's border can be dragged as in the header:
// the split cursor shows where a press starts tracking, 2 px inside or 4 px
// outside; other borders there belong to the rows.
TEST_F(HeaderMouseFixture, TheFixedAreasBorderBelowTheHeaderShowsAndTracks) {
  T.Header().Columns()[0]->SetFixed(true);
  for (const int32_t x : {98, 102, 104}) {
    T.WMMouseMove({}, TPoint{x, 50});
    EXPECT_EQ(P.CurrentCursor, crHSplit) << x;
  }
  T.WMMouseMove({}, TPoint{105, 50});
  EXPECT_EQ(P.CurrentCursor, crDefault);
  T.WMMouseMove({}, TPoint{199, 50});  // a border of the scrolled columns
  EXPECT_EQ(P.CurrentCursor, crDefault);

  T.WMButtonDown(mbLeft, {}, TPoint{102, 50});
  EXPECT_EQ(T.Header().State(), TVTHeader::hsColumnWidthTrackPending);
  T.WMMouseMove({ssLeft}, TPoint{120, 50});
  T.WMMouseMove({ssLeft}, TPoint{130, 50});
  T.WMButtonUp(mbLeft, {}, TPoint{130, 50});
  EXPECT_EQ(T.Header().Columns()[0]->Width(), 130);
  EXPECT_EQ(T.SelectedCount(), 0);

  // A press on a scrolled column's border below the header is a press on the row.
  T.WMButtonDown(mbLeft, {}, TPoint{229, 50});
  EXPECT_EQ(T.Header().State(), TVTHeader::hsIdle);
  T.WMButtonUp(mbLeft, {}, TPoint{229, 50});

  // Without a header shown there is nothing to drag.
  T.ShowHeader(false);
  T.WMMouseMove({}, TPoint{131, 50});
  EXPECT_EQ(P.CurrentCursor, crDefault);
  T.WMButtonDown(mbLeft, {}, TPoint{131, 50});
  EXPECT_EQ(T.Header().State(), TVTHeader::hsIdle);
  T.WMButtonUp(mbLeft, {}, TPoint{131, 50});
}

// Dragging the header's bottom edge: the handler sees how far the edge would
// move and may change it; the height follows what it leaves.
TEST_F(HeaderMouseFixture, HeightTrackingTakesTheHandlersPoint) {
  T.Set(hoHeightResize, true);
  std::vector<int32_t> seen;
  T.OnHeaderHeightTracking = [&](TVTHeader*, TPoint& At, TShiftState, bool&) {
    seen.push_back(At.Y);
    At.Y = At.Y / 4 * 4;  // in steps of 4 px
  };
  T.WMButtonDown(mbLeft, {}, TPoint{50, 19});  // 1 px above the bottom edge
  T.WMMouseMove({ssLeft}, TPoint{50, 29});
  EXPECT_EQ(T.Header().Height(), 28);
  T.WMMouseMove({ssLeft}, TPoint{50, 30});  // one more pixel: still within the step
  EXPECT_EQ(T.Header().Height(), 28);
  T.WMButtonUp(mbLeft, {}, TPoint{50, 30});
  EXPECT_EQ(seen, (std::vector<int32_t>{10, 3}));
  T.OnHeaderHeightTracking = nullptr;
}

// The group view doubles the header's height: the rows below it have less room,
// and the vertical scroll bar's page says so at once.
TEST_F(HeaderMouseFixture, TheGroupViewsHeightReachesTheScrollBar) {
  for (int i = 0; i < 20; ++i) T.Add(nullptr, std::string("n").append(std::to_string(i)));
  T.UpdateScrollBars(true);
  ASSERT_EQ(P.Bars[sbVertical].Page, 180);
  T.Set(hoGroupView, true);
  EXPECT_EQ(T.Header().Height(), 40);
  EXPECT_EQ(P.Bars[sbVertical].Page, 160);
  T.Set(hoGroupView, false);
  EXPECT_EQ(P.Bars[sbVertical].Page, 180);
}

// A column moved next to the fixed area takes on its fixedness, and the fixed
// area then keeps to its width limits with the new column in it.
TEST_F(HeaderMouseFixture, AColumnMovedIntoTheFixedAreaKeepsItsLimits) {
  TVirtualTreeColumns& columns = T.Header().Columns();
  columns[0]->SetFixed(true);
  T.Header().FixedAreaConstraints().SetMaxWidthPercent(40);  // 160 of 400
  ASSERT_EQ(columns.GetVisibleFixedWidth(), 100);
  columns[2]->SetPosition(0);  // its right neighbour is fixed
  EXPECT_TRUE(columns[2]->Fixed());
  EXPECT_EQ(columns.GetVisibleFixedWidth(), 160);
  EXPECT_EQ(columns[1]->Left(), 160);
}

}  // namespace
}  // namespace lorimand::test

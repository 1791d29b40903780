// Scroll ranges, clamped offsets, the scroll bars as the platform sees them,
// ScrollIntoView for nodes and columns, the scroll messages and the wheel.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct ScrollFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override {
    P.Client = TRect{0, 0, 200, 400};
    T.SetDefaultNodeHeight(20);
    T.SetRootNodeCount(0);
    for (int i = 0; i < 50; ++i) T.Add(nullptr, std::string("N").append(std::to_string(i)));  // 1000 px of rows
    T.UpdateScrollBars(true);
  }
};

TEST_F(ScrollFixture, OffsetsAreClampedIntoTheRange) {
  EXPECT_EQ(T.RangeY(), 1000);
  T.SetOffsetY(-900);
  EXPECT_EQ(T.OffsetY(), -600);
  T.SetOffsetY(50);
  EXPECT_EQ(T.OffsetY(), 0);
  T.SetOffsetX(-50);  // nothing to scroll horizontally
  EXPECT_EQ(T.OffsetX(), 0);
}

TEST_F(ScrollFixture, VerticalBarFollowsRangeAndOffset) {
  EXPECT_TRUE(P.BarShown[sbVertical]);
  T.SetOffsetY(-120);
  EXPECT_EQ(P.Bars[sbVertical], (TVTScrollInfo{0, 1000, 400, 120}));
  // Fewer rows than the client height: the bar goes and the offset returns to 0.
  T.SetRootNodeCount(5);
  T.UpdateScrollBars(true);
  EXPECT_FALSE(P.BarShown[sbVertical]);
  EXPECT_EQ(T.OffsetY(), 0);
  // The window is created anew for the new setting, and shows the bar as it sets its bars up.
  P.Log.clear();
  T.ScrollBarOptions().SetAlwaysVisible(true);
  EXPECT_EQ(P.Logged("recreate").size(), 1u);
  T.UpdateScrollBars(true);
  EXPECT_TRUE(P.BarShown[sbVertical]);
}

TEST_F(ScrollFixture, ScrollBarSettingsCreateTheWindowAnewOnceAndOnlyStoreWhileLoading) {
  P.Log.clear();
  T.ScrollBarOptions().SetScrollBars(ssVertical);
  T.ScrollBarOptions().SetScrollBars(ssVertical);  // unchanged: nothing
  EXPECT_EQ(P.Logged("recreate").size(), 1u);
  T.BeginLoading();
  T.ScrollBarOptions().SetScrollBars(ssHorizontal);
  T.ScrollBarOptions().SetAlwaysVisible(true);
  EXPECT_EQ(T.ScrollBarOptions().ScrollBars(), ssHorizontal);
  EXPECT_EQ(P.Logged("recreate").size(), 1u);
  T.Loaded();
}

TEST_F(ScrollFixture, BottomSpaceAddsToTheRange) {
  T.SetBottomSpace(50);
  T.UpdateVerticalRange();
  EXPECT_EQ(T.RangeY(), 1050);
}

TEST_F(ScrollFixture, OffsetChangeScrollsTheWindowAndReportsTheDelta) {
  int32_t dy = 0;
  T.OnScroll = [&](TBaseVirtualTree*, int32_t, int32_t d) { dy = d; };
  P.Log.clear();
  T.SetOffsetY(-60);
  EXPECT_EQ(dy, -60);
  ASSERT_FALSE(P.Log.empty());
  EXPECT_EQ(P.Log.front(), "scroll 0,-60 (0,0,200,400)");
  T.OnScroll = nullptr;
}

TEST_F(ScrollFixture, ScrollIntoViewMovesOnlyWhenNeeded) {
  EXPECT_FALSE(T.ScrollIntoView(T["N3"], false, false));
  EXPECT_EQ(T.OffsetY(), 0);
  EXPECT_TRUE(T.ScrollIntoView(T["N30"], false, false));  // bottom edge at the client bottom
  EXPECT_EQ(T.OffsetY(), -(31 * 20 - 400));
  EXPECT_TRUE(T.ScrollIntoView(T["N2"], false, false));  // top edge at the client top
  EXPECT_EQ(T.OffsetY(), -40);
  EXPECT_TRUE(T.ScrollIntoView(T["N25"], true, false));  // centred: bottom at half the height
  EXPECT_EQ(T.OffsetY(), -(26 * 20 - 200));
}

// Without columns the horizontal range is the widest row on screen: rows that
// scroll in wider than the window bring the horizontal bar, which must not
// cover the row brought into view (nor move it when the bar is already there).
TEST(TreeScrollIntoView, ARowIsNotCoveredByTheHorizontalBarItsNeighboursBring) {
  struct TCase {
    const char* Name;
    bool WideRowsBelow;
    int32_t Bottom;
  };
  for (const TCase& c : {TCase{"narrow rows only", false, 400}, TCase{"wide rows scroll in", true, 400 - 17}}) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform P;
    P.BarSize = 17;
    TTextTree T{P};
    P.Client = TRect{0, 0, 200, 400};
    for (int i = 0; i < 50; ++i) T.Add(nullptr, (c.WideRowsBelow && i >= 40 ? std::string(40, 'W') : "N") + std::to_string(i));
    T.UpdateScrollBars(true);
    ASSERT_FALSE(P.BarShown[sbHorizontal]);
    PVirtualNode row = T.GetFirst();
    for (int i = 0; i < 44; ++i) row = T.GetNext(row);
    EXPECT_TRUE(T.ScrollIntoView(row, false, false));
    EXPECT_EQ(P.BarShown[sbHorizontal], c.WideRowsBelow);
    EXPECT_EQ(T.GetDisplayRect(row, NoColumn, false).Bottom, c.Bottom);
    // Once the bar is there, bringing a row into view counts with it as it is.
    if (c.WideRowsBelow) {
      PVirtualNode next = T.GetNext(T.GetNext(row));
      EXPECT_TRUE(T.ScrollIntoView(next, false, false));
      EXPECT_EQ(T.GetDisplayRect(next, NoColumn, false).Bottom, 400);
    }
  }
}

TEST_F(ScrollFixture, ScrollIntoViewExpandsCollapsedAncestors) {
  PVirtualNode parent = T["N40"];
  PVirtualNode child = T.Add(parent, "Deep");
  T.Add(child, "Deeper");
  ASSERT_FALSE(T.Expanded(parent));
  EXPECT_TRUE(T.ScrollIntoView(T["Deeper"], false, false));
  EXPECT_TRUE(T.Expanded(parent));
  EXPECT_TRUE(T.Expanded(child));
  TRect r = T.GetDisplayRect(T["Deeper"], NoColumn, false);
  EXPECT_EQ(r.Bottom, 400);
}

TEST_F(ScrollFixture, TheNodeThatScrollsUnderTheMouseBecomesHot) {
  T.Set(toFullRowSelect, true);
  P.Cursor = TPoint{50, 30};  // over the second row
  T.WMMouseMove({}, P.Cursor);
  EXPECT_EQ(T.Name(T.HotNode()), "N1");
  T.SetOffsetY(-40);
  EXPECT_EQ(T.Name(T.HotNode()), "N3");
  // The wheel leaves it to the next mouse move.
  T.WMMouseWheel(-120, {});
  EXPECT_EQ(T.Name(T.HotNode()), "N3");
  // A mouse outside the client area changes nothing.
  P.Cursor = TPoint{50, 500};
  T.SetOffsetY(0);
  EXPECT_EQ(T.Name(T.HotNode()), "N3");
}

// With toCenterScrollIntoView a newly focused node is centred, but not while a
// mouse button is held down: the rows then stay under the mouse.
TEST_F(ScrollFixture, CentringWaitsWhileAMouseButtonIsDown) {
  TVTSelectionOptions sel = T.TreeOptions().SelectionOptions();
  sel.Include(toCenterScrollIntoView);
  T.TreeOptions().SetSelectionOptions(sel);
  T.WMButtonDown(mbLeft, {}, TPoint{10, 5});  // on the first row, held
  for (int i = 0; i < 10; ++i) T.WMKeyDown(vkDown, {});
  EXPECT_EQ(T.Name(T.FocusedNode()), "N10");
  EXPECT_EQ(T.OffsetY(), 0);  // N10 (200..220) is in view: nothing moves
  T.WMButtonUp(mbLeft, {}, TPoint{10, 5});
  T.WMKeyDown(vkDown, {});
  EXPECT_EQ(T.Name(T.FocusedNode()), "N11");
  EXPECT_EQ(T.OffsetY(), -(240 - 200));  // the row's bottom in the middle
}

TEST_F(ScrollFixture, ScrollMessagesAndWheel) {
  struct Case {
    int32_t Code;
    int32_t Want;
  } cases[] = {{1, -20}, {1, -40}, {0, -20}, {3, -420}, {2, -20}, {7, -600}, {6, 0}};
  for (const Case& c : cases) {
    T.WMVScroll(c.Code);
    EXPECT_EQ(T.OffsetY(), c.Want) << "code " << c.Code;
  }
  P.TrackPos[sbVertical] = 333;
  EXPECT_EQ(T.GetVerticalTrackPos(), 333);
  T.WMVScroll(5);
  EXPECT_EQ(T.OffsetY(), -333);
  EXPECT_TRUE(T.TreeStates().Contains(tsThumbTracking));
  // The end of the scroll redraws frame and client once, without erasing.
  P.Log.clear();
  T.WMVScroll(8);
  EXPECT_FALSE(T.TreeStates().Contains(tsThumbTracking));
  EXPECT_EQ(P.Logged("invalidate all"), std::vector<std::string>{"invalidate all"});
  T.SetOffsetY(0);
  // One notch down: 3 lines of DefaultNodeHeight; with Ctrl a page; one page per notch setting.
  T.WMMouseWheel(-120, {});
  EXPECT_EQ(T.OffsetY(), -60);
  T.WMMouseWheel(-120, {ssCtrl});
  EXPECT_EQ(T.OffsetY(), -460);
  P.WheelLines = -1;
  T.WMMouseWheel(120, {});
  EXPECT_EQ(T.OffsetY(), -60);
}

TEST(TreeScrollColumns, ScrollIntoViewOfColumnsAndRightToLeftOffsets) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 100};
  TTextTree t{p};
  t.Build("A");
  t.AddColumns({80, 100, 120, 60});  // 360 wide
  t.Header().Columns()[0]->SetFixed(true);
  t.UpdateScrollBars(true);
  EXPECT_EQ(t.RangeX(), 360);
  EXPECT_TRUE(p.BarShown[sbHorizontal]);
  EXPECT_TRUE(t.ScrollIntoView(TColumnIndex{2}, false));  // right edge 300 aligned with 200
  EXPECT_EQ(t.OffsetX(), -100);
  EXPECT_TRUE(t.ScrollIntoView(TColumnIndex{1}, false));  // left edge 80 - 100 left of the fixed 80
  EXPECT_EQ(t.OffsetX(), 0);
  EXPECT_TRUE(t.ScrollIntoView(TColumnIndex{0}, false));  // fixed columns never scroll
  EXPECT_EQ(t.OffsetX(), 0);
  EXPECT_FALSE(t.ScrollIntoView(TColumnIndex{9}, false));
  // Right-to-left, an offset of 0 is the scroll bar at its far end.
  t.SetBiDiMode(bdRightToLeft);
  t.UpdateScrollBars(true);
  EXPECT_EQ(t.EffectiveOffsetX(), 160);
  EXPECT_EQ(p.Bars[sbHorizontal].Pos, 160);
}

}  // namespace
}  // namespace lorimand::test

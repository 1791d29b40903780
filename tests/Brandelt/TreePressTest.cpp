// What a button press on a node does beside selecting it: a docking drag
// kind stops the automatic scrolling that was about to start.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

TEST(TreePress, APressOnANodeOfADockingTreeStopsThePendingAutoScroll) {
  TRecordingPlatform P;
  TTextTree T{P};
  P.Client = TRect{0, 0, 200, 200};
  for (int i = 0; i < 20; ++i) T.Add(nullptr, "n" + std::to_string(i));
  T.Set(toMultiSelect, true);
  T.Set(toFullRowSelect, false);
  T.Set(toSimpleDrawSelection, false);
  T.Set(toAutoScroll, true);
  T.Set(toRightClickSelect, true);
  T.SetDragKind(dkDock);
  T.UpdateScrollBars(true);
  // A rubber band from the empty right end of a row, dragged to the bottom edge.
  T.WMButtonDown(mbLeft, {}, TPoint{190, 30});
  T.WMMouseMove({ssLeft}, TPoint{150, 195});
  T.WMMouseMove({ssLeft}, TPoint{150, 196});
  P.Now += 1000;  // past the auto-scroll delay in the zone
  T.WMMouseMove({ssLeft}, TPoint{150, 197});
  ASSERT_TRUE(T.TreeStates().ContainsAny({tsScrollPending, tsScrolling}));
  ASSERT_TRUE(P.Timers.count(tkScroll));
  // The right button on a row's text focuses it; the scrolling does not start.
  const TRect text = T.GetDisplayRect(T["n2"], NoColumn, true);
  T.WMButtonDown(mbRight, {ssLeft}, TPoint{text.Left + 2, (text.Top + text.Bottom) / 2});
  EXPECT_EQ(T.Focus(), "n2");
  EXPECT_FALSE(T.TreeStates().ContainsAny({tsScrollPending, tsScrolling}));
  EXPECT_FALSE(P.Timers.count(tkScroll));
}

}  // namespace
}  // namespace lorimand::test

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

}  // namespace
}  // namespace lorimand::test

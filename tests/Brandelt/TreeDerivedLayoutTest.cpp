// A derived tree that changes the layout the painting and the mouse read:
// the widest row on screen (the horizontal range without columns) and the
// header's strip.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

class TLayoutTree : public TTextTree {
 public:
  using TTextTree::TTextTree;
  int32_t Widest = -1;       // -1: the base's
  int32_t HeaderExtra = 0;   // pixels added below the header's strip
  int32_t GetWidestVisibleRow() override { return Widest >= 0 ? Widest : TTextTree::GetWidestVisibleRow(); }
  void UpdateHeaderRect() override {
    TTextTree::UpdateHeaderRect();
    FHeaderRect.Bottom += HeaderExtra;
  }
};

TEST(TreeDerivedLayout, TheWidestRowADerivedTreeAnswersIsTheHorizontalRangeWithoutColumns) {
  TRecordingPlatform P;
  P.Client = TRect{0, 0, 200, 400};
  TLayoutTree T{P};
  T.Build("Alpha,Beta(Gamma)");
  T.UpdateScrollBars(true);
  // The base: the widest row's indentation, text and margin.
  const int32_t base = T.GetWidestVisibleRow();
  EXPECT_GT(base, static_cast<int32_t>(T.Margin()));
  EXPECT_EQ(T.RangeX(), base);
  EXPECT_FALSE(P.BarShown[sbHorizontal]);
  // A wider answer widens the range: the bar shows and the tree scrolls that far.
  T.Widest = 900;
  T.UpdateScrollBars(true);
  EXPECT_EQ(T.RangeX(), 900);
  EXPECT_TRUE(P.BarShown[sbHorizontal]);
  T.SetOffsetX(-2000);
  EXPECT_EQ(T.OffsetX(), 200 - 900);
}

TEST(TreeDerivedLayout, ADerivedHeaderStripIsWhereTheMouseMeetsTheHeader) {
  TRecordingPlatform P;
  P.Client = TRect{0, 0, 400, 200};
  TLayoutTree T{P};
  T.AddColumns({100, 100, 100});
  T.ShowHeader();
  T.Header().SetHeight(20);
  T.Build("a,b,c");
  T.UpdateScrollBars(true);
  EXPECT_EQ(T.Header().HeaderRect(), (TRect{0, 0, 400, 20}));
  // Below the strip a column's border is no border of the header's.
  T.WMMouseMove({}, TPoint{99, 30});
  EXPECT_NE(P.CurrentCursor, crHSplit);
  // The strip reaches 15 px lower: the same point lies on a border of the header.
  T.HeaderExtra = 15;
  EXPECT_EQ(T.Header().HeaderRect(), (TRect{0, 0, 400, 35}));
  EXPECT_TRUE(T.Header().InHeader(TPoint{50, 30}));
  T.WMMouseMove({}, TPoint{99, 30});
  EXPECT_EQ(P.CurrentCursor, crHSplit);
  // A hidden header has no strip.
  T.HeaderExtra = 0;
  TVTHeaderOptions o = T.Header().Options();
  o.Exclude(hoVisible);
  T.Header().SetOptions(o);
  EXPECT_FALSE(T.Header().InHeader(TPoint{50, 5}));
  T.UpdateHeaderRect();
  EXPECT_EQ(T.HeaderRect(), (TRect{0, 0, 400, 0}));
}

}  // namespace
}  // namespace lorimand::test

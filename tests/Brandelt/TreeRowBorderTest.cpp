// Dragging a row's border to change its height: by default only in a real
// column that is fixed, and only with toNodeHeightResize; the cursor over
// the border and what a press there starts agree.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

enum class Columns { None, Plain, Fixed };

struct BorderCase {
  const char* Name;
  Columns Kind;
  bool HeightResize;
  bool Splits;  // splitter cursor, and a press starts height tracking
};

class RowBorder : public ::testing::TestWithParam<BorderCase> {};

TEST_P(RowBorder, CursorAndPressFollowTheColumnAndTheOption) {
  const BorderCase& c = GetParam();
  TRecordingPlatform p;
  TTextTree t{p};
  if (c.Kind != Columns::None) {
    t.AddColumns({200});
    if (c.Kind == Columns::Fixed) t.Header().Columns()[0]->SetFixed(true);
  }
  t.Build("A,B,C");
  t.Set(toNodeHeightResize, c.HeightResize);
  const TRect b = t.GetDisplayRect(t["B"], NoColumn, false);
  for (const int32_t y : {b.Bottom - 2, b.Top}) {  // B's lower border, and A's seen from B
    SCOPED_TRACE(y);
    t.WMMouseMove({}, TPoint{50, y});
    EXPECT_EQ(p.CurrentCursor, c.Splits ? crVSplit : crDefault);
    t.WMButtonDown(mbLeft, {}, TPoint{50, y});
    EXPECT_EQ(t.TreeStates().Contains(tsNodeHeightTrackPending), c.Splits);
    t.WMMouseMove({}, TPoint{50, y + 9});
    EXPECT_EQ(t.TreeStates().Contains(tsNodeHeightTracking), c.Splits);
    t.WMButtonUp(mbLeft, {}, TPoint{50, y + 9});
    EXPECT_FALSE(t.TreeStates().ContainsAny({tsNodeHeightTracking, tsNodeHeightTrackPending}));
  }
  // The rows changed height only where the border moved.
  EXPECT_EQ(t["B"]->NodeHeight != 20, c.Splits);
  EXPECT_EQ(t["A"]->NodeHeight != 20, c.Splits);
}

INSTANTIATE_TEST_SUITE_P(Splitter, RowBorder,
                         ::testing::Values(BorderCase{"NoColumnsOff", Columns::None, false, false},
                                           BorderCase{"NoColumnsOn", Columns::None, true, false},
                                           BorderCase{"PlainColumnOff", Columns::Plain, false, false},
                                           BorderCase{"PlainColumnOn", Columns::Plain, true, false},
                                           BorderCase{"FixedColumnOff", Columns::Fixed, false, false},
                                           BorderCase{"FixedColumnOn", Columns::Fixed, true, true}),
                         [](const ::testing::TestParamInfo<BorderCase>& i) { return std::string(i.param.Name); });

// The first move of a press on a border starts the tracking: a hint showing
// goes, as does a search under way.
TEST(RowBorderTracking, StartsWithoutAHintOrASearch) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({200});
  t.Header().Columns()[0]->SetFixed(true);
  t.Build("A,B,C");
  t.Set(toNodeHeightResize, true);
  const TRect b = t.GetDisplayRect(t["B"], NoColumn, false);
  t.WMButtonDown(mbLeft, {}, TPoint{50, b.Bottom - 2});
  ASSERT_TRUE(t.TreeStates().Contains(tsNodeHeightTrackPending));
  const int cancelled = p.HintsCancelled;
  t.WMMouseMove({}, TPoint{50, b.Bottom + 7});
  ASSERT_TRUE(t.TreeStates().Contains(tsNodeHeightTracking));
  EXPECT_EQ(p.HintsCancelled, cancelled + 1);
  EXPECT_TRUE(t.SearchBuffer().empty());
  t.WMButtonUp(mbLeft, {}, TPoint{50, b.Bottom + 7});
}

// The handler has the last word, also against the default.
TEST(RowBorderHandler, OnCanSplitterResizeNodeMayAllowAndRefuse) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B,C");
  t.Set(toNodeHeightResize, true);
  const TRect b = t.GetDisplayRect(t["B"], NoColumn, false);
  int asked = 0;
  bool seenDefault = true;
  t.OnCanSplitterResizeNode = [&](TBaseVirtualTree*, TPoint, PVirtualNode, TColumnIndex, bool& allowed) {
    ++asked;
    seenDefault = allowed;
    allowed = true;
  };
  t.WMButtonDown(mbLeft, {}, TPoint{50, b.Bottom - 2});
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(seenDefault);  // no column: refused by default
  EXPECT_TRUE(t.TreeStates().Contains(tsNodeHeightTrackPending));
  t.WMButtonUp(mbLeft, {}, TPoint{50, b.Bottom - 2});
  t.OnCanSplitterResizeNode = nullptr;
}

}  // namespace
}  // namespace lorimand::test

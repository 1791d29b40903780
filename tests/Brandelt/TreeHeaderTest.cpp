// Columns and the header: positions and left edges, sorting by header click
// and hoHeaderClickAutoSort, ResizeColumns within MinWidth and MaxWidth,
// width tracking on a border, double-click auto-fit, and column dragging.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct HeaderFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  std::vector<std::string> Events;
  void SetUp() override {
    P.Client = TRect{0, 0, 400, 200};
    T.AddColumns({100, 100, 100});
    T.ShowHeader();
    T.Header().SetHeight(20);
    T.Build("b,c,a");
    T.OnCompareNodes = [this](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex c, int32_t& r) {
      r = T.Text(a, c).compare(T.Text(b, c));
    };
    T.OnHeaderDragged = [this](TVTHeader*, TColumnIndex c, uint32_t old) {
      Events.push_back("dragged " + std::to_string(c) + " from " + std::to_string(old));
    };
    T.OnHeaderDraggedOut = [this](TVTHeader*, TColumnIndex c, TPoint) {
      Events.push_back("out " + std::to_string(c));
    };
    T.UpdateScrollBars(true);
  }
  void TearDown() override {
    T.OnCompareNodes = nullptr;
    T.OnHeaderDragged = nullptr;
    T.OnHeaderDraggedOut = nullptr;
  }
  void ClickHeader(int32_t X) {
    T.WMButtonDown(mbLeft, {}, TPoint{X, 10});
    T.WMButtonUp(mbLeft, {}, TPoint{X, 10});
  }
  std::string Order() {
    std::string s;
    for (uint32_t p = 0; p < 3; ++p) s += std::to_string(T.Header().Columns().ColumnAtPosition(p)->Index());
    return s;
  }
  std::string Lefts() {
    std::string s;
    for (TColumnIndex i = 0; i < 3; ++i) s.append(i ? "," : "").append(std::to_string(T.Header().Columns()[i]->Left()));
    return s;
  }
};

TEST_F(HeaderFixture, ClickSortsAndTogglesTheDirection) {
  T.Set(hoHeaderClickAutoSort, true);
  T.Header().Columns()[1]->SetDefaultSortDirection(sdDescending);
  ClickHeader(50);
  EXPECT_EQ(T.Header().SortColumn(), 0);
  EXPECT_EQ(T.Header().SortDirection(), sdAscending);
  EXPECT_EQ(T.Rows(), "a,b,c");
  ClickHeader(50);
  EXPECT_EQ(T.Header().SortDirection(), sdDescending);
  EXPECT_EQ(T.Rows(), "c,b,a");
  ClickHeader(50);
  EXPECT_EQ(T.Header().SortDirection(), sdAscending);
  // Another column takes its own default direction.
  ClickHeader(150);
  EXPECT_EQ(T.Header().SortColumn(), 1);
  EXPECT_EQ(T.Header().SortDirection(), sdDescending);
  EXPECT_EQ(T.Rows(), "c,b,a");
}

TEST_F(HeaderFixture, ClickWithoutAutoSortOnlyReports) {
  std::vector<TColumnIndex> clicks;
  T.OnHeaderClick = [&](TVTHeader*, const TVTHeaderHitInfo& h) { clicks.push_back(h.Column); };
  ClickHeader(250);
  EXPECT_EQ(clicks, (std::vector<TColumnIndex>{2}));
  EXPECT_EQ(T.Header().SortColumn(), NoColumn);
  EXPECT_EQ(T.Rows(), "b,c,a");
  T.OnHeaderClick = nullptr;
}

TEST(TreeHeaderResize, ResizeColumnsRespectsLimitsAndSpreadsLeftovers) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({50, 50, 50});
  auto widths = [&] {
    std::string s;
    for (TColumnIndex i = 0; i < 3; ++i) s.append(i ? "," : "").append(std::to_string(t.Header().Columns()[i]->Width()));
    return s;
  };
  EXPECT_EQ(t.Header().ResizeColumns(7, 0, 2), 7);
  EXPECT_EQ(widths(), "53,52,52");
  EXPECT_EQ(t.Header().ResizeColumns(7, 0, 2), 7);
  EXPECT_EQ(widths(), "55,55,54");  // the odd pixel went elsewhere
  for (TColumnIndex i = 0; i < 3; ++i) {
    t.Header().Columns()[i]->SetMinWidth(40);
    t.Header().Columns()[i]->SetMaxWidth(60);
  }
  EXPECT_EQ(t.Header().ResizeColumns(100, 0, 2), 16);  // only the room there is
  EXPECT_EQ(widths(), "60,60,60");
  EXPECT_EQ(t.Header().ResizeColumns(-100, 0, 2), -60);
  EXPECT_EQ(widths(), "40,40,40");
  // Only columns with the required options move.
  t.Header().Columns()[1]->SetVisible(false);
  EXPECT_EQ(t.Header().ResizeColumns(10, 0, 2), 10);
  EXPECT_EQ(widths(), "45,40,45");
}

TEST_F(HeaderFixture, AnExpandedColumnRepaintReachesTheEndInTheReadingDirection) {
  // Column 1 spans 100 to 200 of a 400 px header, 20 px high (200 to 300
  // right-to-left, where the columns hang from the right end).
  struct TCase {
    bool RightToLeft, FullRepaint, Expand;
    const char* Rect;
  };
  for (const TCase& c : {TCase{false, false, false, "(100,0,200,20)"}, TCase{false, true, false, "(100,0,200,20)"},
                         TCase{false, false, true, "(100,0,400,20)"}, TCase{false, true, true, "(0,0,400,20)"},
                         TCase{true, false, true, "(0,0,300,20)"}, TCase{true, true, true, "(0,0,400,20)"}}) {
    T.SetBiDiMode(c.RightToLeft ? bdRightToLeft : bdLeftToRight);
    TVTHeaderOptions o = T.Header().Options();
    o.Set(hoFullRepaintOnResize, c.FullRepaint);
    T.Header().SetOptions(o);
    P.Log.clear();
    T.Header().Invalidate(1, c.Expand);
    EXPECT_EQ(P.Logged("invalidate"), std::vector<std::string>{std::string("invalidate ") + c.Rect})
        << c.RightToLeft << c.FullRepaint << c.Expand;
  }
}

TEST_F(HeaderFixture, RightToLeftColumnsHangFromTheRightEndAndResizeAtTheirLeftBorder) {
  T.SetBiDiMode(bdRightToLeft);
  auto bounds = [this](TColumnIndex c) {
    int32_t left = 0, right = 0;
    T.Header().Columns().GetColumnBounds(c, left, right);
    return std::to_string(left) + ".." + std::to_string(right);
  };
  EXPECT_EQ(bounds(0), "100..200");
  EXPECT_EQ(bounds(2), "300..400");
  EXPECT_EQ(T.Header().Columns().ColumnFromPosition(150, true), 0);
  EXPECT_EQ(T.GetHitTestInfoAt(150, 30, true).HitColumn, 0);
  // The border is the column's left edge: 3 px inside and 5 px outside count.
  for (auto [x, tracks] : {std::pair{202, true}, std::pair{203, false}, std::pair{196, true}, std::pair{195, false}}) {
    T.WMButtonDown(mbLeft, {}, TPoint{x, 10});
    EXPECT_EQ(T.Header().State() == TVTHeader::hsColumnWidthTrackPending, tracks) << x;
    T.WMButtonUp(mbLeft, {}, TPoint{x, 10});
  }
  // Dragging the left border leftwards widens the column; its right edge stays.
  T.WMButtonDown(mbLeft, {}, TPoint{201, 10});
  T.WMMouseMove({}, TPoint{181, 10});
  T.WMButtonUp(mbLeft, {}, TPoint{181, 10});
  EXPECT_EQ(T.Header().Columns()[1]->Width(), 119);
  EXPECT_EQ(bounds(1), "181..300");
  EXPECT_EQ(bounds(0), "81..181");
  EXPECT_EQ(bounds(2), "300..400");
}

TEST_F(HeaderFixture, HidingAColumnMovesLaterLeftEdges) {
  EXPECT_EQ(Lefts(), "0,100,200");
  T.Header().Columns()[0]->SetVisible(false);
  EXPECT_EQ(Lefts(), "0,0,100");
  EXPECT_EQ(T.Header().Columns()[0]->Position(), 0u);
}

TEST_F(HeaderFixture, BorderDragTracksTheWidth) {
  T.WMButtonDown(mbLeft, {}, TPoint{98, 10});  // 2 px inside column 0's right border
  EXPECT_EQ(T.Header().State(), TVTHeader::hsColumnWidthTrackPending);
  T.WMMouseMove({}, TPoint{130, 10});
  EXPECT_EQ(T.Header().Columns()[0]->Width(), 130);
  EXPECT_EQ(Lefts(), "0,130,230");
  T.WMButtonUp(mbLeft, {}, TPoint{130, 10});
  EXPECT_EQ(T.Header().State(), TVTHeader::hsIdle);
  // 6 px outside a border is no border.
  EXPECT_EQ(T.Header().DetermineSplitterIndex(TPoint{136, 10}), NoColumn);
  EXPECT_EQ(T.Header().DetermineSplitterIndex(TPoint{134, 10}), 0);
  EXPECT_EQ(T.Header().DetermineSplitterIndex(TPoint{135, 10}), NoColumn);
  EXPECT_EQ(T.Header().DetermineSplitterIndex(TPoint{128, 10}), 0);  // less than 3 px inside
  EXPECT_EQ(T.Header().DetermineSplitterIndex(TPoint{127, 10}), NoColumn);
}

TEST_F(HeaderFixture, DoubleClickOnABorderFitsTheContent) {
  T.Set(hoDblClickResize, true);
  T.WMButtonDblClk(mbLeft, {}, TPoint{99, 10});
  // Margin 4 + indent 18 + text "a" (2 x 4 margin + 7).
  EXPECT_EQ(T.Header().Columns()[0]->Width(), 37);
  T.WMButtonDblClk(mbLeft, {}, TPoint{37 + 99, 10});
  // Column 1: margin 4 + "b.1" (8 + 21).
  EXPECT_EQ(T.Header().Columns()[1]->Width(), 33);
}

TEST_F(HeaderFixture, DraggingAColumnReordersIt) {
  T.WMButtonDown(mbLeft, {}, TPoint{50, 10});
  EXPECT_EQ(T.Header().State(), TVTHeader::hsDragPending);
  T.WMMouseMove({}, TPoint{260, 10});
  EXPECT_EQ(T.Header().State(), TVTHeader::hsDragging);
  EXPECT_EQ(T.Header().DropTarget(), 2);
  EXPECT_FALSE(T.Header().DropBefore());
  T.WMButtonUp(mbLeft, {}, TPoint{260, 10});
  EXPECT_EQ(Order(), "120");
  EXPECT_EQ(Lefts(), "200,0,100");
  // Dropped before the column on its left.
  T.WMButtonDown(mbLeft, {}, TPoint{250, 10});  // column 0, now at position 2
  T.WMMouseMove({}, TPoint{10, 10});
  T.WMButtonUp(mbLeft, {}, TPoint{10, 10});
  EXPECT_EQ(Order(), "012");
  // Dropped outside the header: reported, nothing moves.
  T.WMButtonDown(mbLeft, {}, TPoint{150, 10});
  T.WMMouseMove({}, TPoint{150, 100});
  T.WMButtonUp(mbLeft, {}, TPoint{150, 100});
  EXPECT_EQ(Order(), "012");
  EXPECT_EQ(Events, (std::vector<std::string>{"dragged 0 from 0", "dragged 0 from 2", "out 1"}));
}

// A drag that ends in the header but not on another column moves nothing and
// is reported as dragged out, as a drop outside the header is.
TEST_F(HeaderFixture, ADropOnNoOtherColumnIsReportedAsDraggedOut) {
  struct Case {
    const char* Name;
    TPoint Drop;
  };
  for (const Case& c : {Case{"back on itself", TPoint{30, 10}}, Case{"right of the last column", TPoint{350, 10}},
                        Case{"below the header", TPoint{150, 100}}}) {
    SCOPED_TRACE(c.Name);
    Events.clear();
    T.WMButtonDown(mbLeft, {}, TPoint{50, 10});
    T.WMMouseMove({}, TPoint{60, 10});  // past the drag threshold
    ASSERT_EQ(T.Header().State(), TVTHeader::hsDragging);
    T.WMMouseMove({}, c.Drop);
    T.WMButtonUp(mbLeft, {}, c.Drop);
    EXPECT_EQ(Order(), "012");
    EXPECT_EQ(Events, (std::vector<std::string>{"out 0"}));
    EXPECT_EQ(T.Header().State(), TVTHeader::hsIdle);
  }
}

TEST_F(HeaderFixture, FixednessFollowsTheNeighbourAndScrollWidthRounds) {
  T.Header().Columns()[0]->SetFixed(true);
  T.Header().Columns()[2]->SetPosition(0);  // next to a fixed column on its right
  EXPECT_TRUE(T.Header().Columns()[2]->Fixed());
  // Scroll width: average of the visible non-fixed columns, halves to even.
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({100, 151});
  EXPECT_EQ(t.Header().Columns().GetScrollWidth(), 126);
  t.Header().Columns()[1]->SetWidth(150);
  EXPECT_EQ(t.Header().Columns().GetScrollWidth(), 125);
}

TEST_F(HeaderFixture, AutoResizeFillsTheClientWidth) {
  T.Header().SetAutoSizeIndex(NoColumn);  // the last column
  T.Set(hoAutoResize, true);
  EXPECT_EQ(T.Header().Columns()[2]->Width(), 200);
  // A neighbour growing takes the room from the auto-size column.
  T.Header().Columns()[0]->SetWidth(150);
  EXPECT_EQ(T.Header().Columns()[2]->Width(), 150);
  // Its own width cannot be set while auto-sizing.
  T.Header().Columns()[2]->SetWidth(60);
  EXPECT_EQ(T.Header().Columns()[2]->Width(), 150);
  T.Header().Columns()[2]->SetMaxWidth(120);
  T.Header().Columns().AdjustAutoSize();
  EXPECT_EQ(T.Header().Columns()[2]->Width(), 120);
  T.Header().Columns()[0]->SetWidth(390);  // never below MinWidth
  EXPECT_EQ(T.Header().Columns()[2]->Width(), 10);
}

// Switching auto-sizing off fits the auto-size column to the room there is
// now, as switching it on does, and tells the column's resize handler.
TEST_F(HeaderFixture, SwitchingAutoResizeEitherWayFitsTheAutoSizeColumn) {
  std::vector<TColumnIndex> resized;
  T.OnColumnResize = [&](TVTHeader*, TColumnIndex c) { resized.push_back(c); };
  T.Header().SetAutoSizeIndex(1);
  T.Set(hoAutoResize, true);
  EXPECT_EQ(T.Header().Columns()[1]->Width(), 200);
  // The window grew; its size message has not come yet.
  P.Client = TRect{0, 0, 460, 200};
  resized.clear();
  T.Set(hoAutoResize, false);
  EXPECT_EQ(T.Header().Columns()[1]->Width(), 260);
  EXPECT_EQ(resized, std::vector<TColumnIndex>{1});
  // Off, the column keeps a width of its own.
  T.Header().Columns()[1]->SetWidth(70);
  EXPECT_EQ(T.Header().Columns()[1]->Width(), 70);
  T.OnColumnResize = nullptr;
}

}  // namespace
}  // namespace lorimand::test

namespace lorimand::test {
namespace {

TEST(TreeHeaderHeight, DraggingTheBottomEdgeChangesTheHeight) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 200};
  TTextTree t{p};
  t.AddColumns({100});
  t.ShowHeader();
  t.Header().SetHeight(20);
  t.Set(hoHeightResize, true);
  t.WMButtonDown(mbLeft, {}, TPoint{50, 21});  // within 2 px of the bottom edge
  EXPECT_EQ(t.Header().State(), TVTHeader::hsHeightTrackPending);
  t.WMMouseMove({}, TPoint{50, 31});
  EXPECT_EQ(t.Header().Height(), 30);
  t.WMButtonUp(mbLeft, {}, TPoint{50, 31});
  EXPECT_EQ(t.Header().State(), TVTHeader::hsIdle);
  EXPECT_EQ(t.ClientHeight(), 170);
}

TEST(TreeHeaderHeight, EscapeEndsAColumnDrag) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 200};
  TTextTree t{p};
  t.AddColumns({100, 100});
  t.ShowHeader();
  t.WMButtonDown(mbLeft, {}, TPoint{50, 10});
  t.WMMouseMove({}, TPoint{150, 10});
  ASSERT_EQ(t.Header().State(), TVTHeader::hsDragging);
  EXPECT_TRUE(p.Captured);
  t.WMKeyDown(vkEscape, {});
  EXPECT_EQ(t.Header().State(), TVTHeader::hsIdle);
  EXPECT_FALSE(p.Captured);
  EXPECT_EQ(t.Header().Columns()[0]->Position(), 0u);
}

TEST_F(HeaderFixture, GroupBandsJoinAdjacentColumnsOfOneTextAcrossHiddenOnes) {
  T.Header().Columns().Add()->SetWidth(100);  // a fourth column
  auto& columns = T.Header().Columns();
  EXPECT_FALSE(columns.HasGroupBand());
  EXPECT_TRUE(columns.GroupBands().empty());
  // "Dates" over columns 0 and 2 with column 1 hidden between them, "Grade" over 3.
  columns[0]->SetGroupText("Dates");
  columns[1]->SetGroupText("Other");
  columns[1]->SetVisible(false);
  columns[2]->SetGroupText("Dates");
  columns[3]->SetGroupText("Grade");
  ASSERT_TRUE(columns.HasGroupBand());
  auto bands = columns.GroupBands();
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].Text, "Dates");
  EXPECT_EQ(bands[0].Left, 0);
  EXPECT_EQ(bands[0].Right, 200);
  EXPECT_EQ(bands[1].Text, "Grade");
  EXPECT_EQ(bands[1].Left, 200);
  EXPECT_EQ(bands[1].Right, 300);
  // A column without a text between two with one splits the band; it gets none itself.
  columns[3]->SetGroupText("");
  columns[1]->SetVisible(true);
  columns[1]->SetGroupText("");
  bands = columns.GroupBands();
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].Left, 0);
  EXPECT_EQ(bands[0].Right, 100);
  EXPECT_EQ(bands[1].Left, 200);
  EXPECT_EQ(bands[1].Right, 300);
}

TEST_F(HeaderFixture, TheGroupBandBelongsToNoColumn) {
  T.Set(hoHeaderClickAutoSort, true);
  T.Header().Columns()[0]->SetGroupText("Dates");
  // The band is the upper half (y 0..9 of 20): a click there sorts nothing.
  T.WMButtonDown(mbLeft, {}, TPoint{50, 4});
  T.WMButtonUp(mbLeft, {}, TPoint{50, 4});
  EXPECT_EQ(T.Header().SortColumn(), NoColumn);
  EXPECT_TRUE(T.Header().InGroupBand(TPoint{250, 9}));  // the band row spans every column
  EXPECT_FALSE(T.Header().InGroupBand(TPoint{50, 10}));
  ClickHeader(50);  // y 10: the cell below the band
  EXPECT_EQ(T.Header().SortColumn(), 0);
}

TEST(HeaderLook, PlainEdgesByStyleAndState) {
  using namespace edge;
  const uint32_t sides = Left | Top | Bottom;
  struct Case {
    TVTHeaderStyle Style;
    bool Pressed, Hot, Right;
    THeaderEdge Want;
  };
  const Case cases[] = {
      {hsThickButtons, false, false, true, {Raised, Soft | Adjust | Middle | sides | Right}},
      {hsThickButtons, false, true, false, {Raised, Soft | Adjust | Middle | sides}},
      {hsThickButtons, true, false, false, {Raised, Flat | Soft | Adjust | Middle | AllSides}},
      {hsFlatButtons, false, false, true, {RaisedInner, Adjust | Middle | sides | Right}},
      {hsFlatButtons, false, true, false, {RaisedInner, Adjust | Middle | sides}},
      {hsFlatButtons, true, true, false, {SunkenOuter, Adjust | Middle | AllSides}},
      {hsPlates, false, false, false, {RaisedInner, Soft | Adjust | Middle | AllSides}},
      {hsPlates, false, true, true, {RaisedInner, Adjust | Middle | sides | Right}},
      {hsPlates, false, true, false, {RaisedInner, Adjust | Middle | sides}},
      {hsPlates, true, false, true, {SunkenOuter, Adjust | Middle | AllSides}},
  };
  for (const Case& c : cases) {
    const THeaderEdge got = HeaderCellEdge(c.Style, c.Pressed, c.Hot, c.Right);
    EXPECT_EQ(got.Edge, c.Want.Edge) << int(c.Style) << c.Pressed << c.Hot << c.Right;
    EXPECT_EQ(got.Flags, c.Want.Flags) << int(c.Style) << c.Pressed << c.Hot << c.Right;
  }
  // The values DrawEdge documents.
  EXPECT_EQ(Raised, 0x5u);
  EXPECT_EQ(AllSides | Middle | Soft | Adjust | Flat, 0x780Fu);
}

TEST(HeaderLook, ThemedItemStates) {
  // HEADER / HP_HEADERITEM: HIS_NORMAL 1, HIS_HOT 2, HIS_PRESSED 3, HIS_SORTEDNORMAL 4, HIS_SORTEDHOT 5, HIS_SORTEDPRESSED 6.
  struct Case {
    bool Hot, Pressed, Sorted;
    int32_t State;
  };
  const Case cases[] = {{false, false, false, 1}, {true, false, false, 2}, {false, true, false, 3},
                        {true, true, false, 3},   {false, false, true, 4}, {true, false, true, 5},
                        {false, true, true, 6},   {true, true, true, 6}};
  for (const Case& c : cases) EXPECT_EQ(HeaderItemThemeState(c.Hot, c.Pressed, c.Sorted), c.State);
}

}  // namespace
}  // namespace lorimand::test

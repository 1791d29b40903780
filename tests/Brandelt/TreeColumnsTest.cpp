// Column and header settings beyond widths and positions: the stored column
// properties, the parent colour and bidi mode, Assign and equality, the
// fixed area's constraints, the header's height limits, spring columns,
// the tracking and auto-fit events, the header's popup menu, the header
// check box, and OnColumnResize around ResizeColumns.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// Drives a tree with a header 20 px high and three columns of 100 px in a client area 400 px wide,
// so the column borders lie at x = 100, 200 and 300. The tests use the setters or send mouse
// messages in client coordinates, then read back widths, options, the platform's log or Events,
// the list their handlers write to. TearDown resets three events while the tree still exists. A
// test that sets others resets them itself, because the handlers refer to its locals or to the
// fixture.
struct ColumnsFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  std::vector<std::string> Events;
  void SetUp() override {
    P.Client = TRect{0, 0, 400, 200};
    T.AddColumns({100, 100, 100});
    T.ShowHeader();
    T.Header().SetHeight(20);
    T.Build("a,b,c");
    T.UpdateScrollBars(true);
  }
  void TearDown() override {
    T.OnColumnResize = nullptr;
    T.OnHeaderClick = nullptr;
    T.OnGetPopupMenu = nullptr;
  }
  TVirtualTreeColumn* C(TColumnIndex i) { return T.Header().Columns()[i]; }
  void Log(const std::string& s) { Events.push_back(s); }
};

TEST_F(ColumnsFixture, StoredColumnProperties) {
  TVirtualTreeColumn* c = C(1);
  // The caption follows the cells' alignment until it has its own.
  c->SetAlignment(taRightJustify);
  EXPECT_EQ(c->CaptionAlignment(), taRightJustify);
  // Setting a caption alignment switches on coUseCaptionAlignment, which parts it from the
  // alignment of the cells; theirs stays as it was.
  c->SetCaptionAlignment(taCenter);
  EXPECT_TRUE(c->Options().Contains(coUseCaptionAlignment));
  EXPECT_EQ(c->CaptionAlignment(), taCenter);
  EXPECT_EQ(c->Alignment(), taRightJustify);
  // A new text forgets the laid-out caption.
  c->SetCaptionText("C1 wrapped");
  c->SetText("New");
  EXPECT_EQ(c->CaptionText(), "");
  EXPECT_EQ(c->DisplayName(), "New");
  // Without a text the display name is made from the column's index.
  c->SetText("");
  EXPECT_EQ(c->DisplayName(), "Column 1");
  // A negative margin is not taken over; the margin reads 4 afterwards.
  c->SetMargin(-3);
  EXPECT_EQ(c->Margin(), 4);
  c->SetSpacing(7);
  c->SetImageIndex(5);
  c->SetLayout(blGlyphTop);
  c->SetStyle(vsOwnerDraw);
  c->SetTag(42);
  c->SetHint("hint");
  EXPECT_EQ(c->Spacing(), 7);
  EXPECT_EQ(c->ImageIndex(), 5);
  EXPECT_EQ(c->Layout(), blGlyphTop);
  EXPECT_EQ(c->Style(), vsOwnerDraw);
  EXPECT_EQ(c->Tag(), 42);
  EXPECT_EQ(c->Hint(), "hint");
}

TEST_F(ColumnsFixture, ColumnsFollowTheTreesColourAndDirectionUntilTheyHaveTheirOwn) {
  T.SetColor(0x112233);
  EXPECT_EQ(C(0)->Color(), 0x112233u);
  // Setting a colour removes coParentColor, so the tree's next colour reaches column 1 but passes
  // column 0 by.
  C(0)->SetColor(0x445566);
  EXPECT_FALSE(C(0)->Options().Contains(coParentColor));
  T.SetColor(0x778899);
  EXPECT_EQ(C(0)->Color(), 0x445566u);
  EXPECT_EQ(C(1)->Color(), 0x778899u);
  // Adding coParentColor again takes the tree's colour at once.
  C(0)->SetOptions(C(0)->Options() + TVTColumnOptions{coParentColor});
  EXPECT_EQ(C(0)->Color(), 0x778899u);

  // Column 2 gets its own direction before the tree's changes, and giving it one is what stops it
  // from following.
  C(2)->SetBiDiMode(bdLeftToRight);
  T.SetBiDiMode(bdRightToLeft);
  EXPECT_EQ(C(0)->BiDiMode(), bdRightToLeft);
  EXPECT_EQ(C(2)->BiDiMode(), bdLeftToRight);
}

TEST_F(ColumnsFixture, RightToLeftReordersTheColumnsWithAutoBidiOrdering) {
  T.Set(toAutoBidiColumnOrdering, true);
  T.SetBiDiMode(bdRightToLeft);
  // The positions are reversed as a whole: column 2 comes first and column 0 last, behind two
  // columns of 100 px, hence its left edge at 200. Going back to left-to-right restores the old
  // order.
  EXPECT_EQ(T.Header().Columns().ColumnAtPosition(0)->Index(), 2);
  EXPECT_EQ(C(0)->Left(), 200);
  T.SetBiDiMode(bdLeftToRight);
  EXPECT_EQ(T.Header().Columns().ColumnAtPosition(0)->Index(), 0);
}

TEST_F(ColumnsFixture, AssignAndEquality) {
  TRecordingPlatform otherPlatform;
  TTextTree other{otherPlatform};
  other.AddColumns({100});
  TVirtualTreeColumn* a = C(0);
  TVirtualTreeColumn* b = other.Header().Columns()[0];
  a->SetText("Name");
  a->SetHint("the name");
  a->SetColor(0x010203);
  a->SetCheckBox(true);
  a->SetCaptionAlignment(taRightJustify);
  a->SetMinWidth(20);
  EXPECT_FALSE(*a == *b);
  // The two columns belong to different trees, so Assign has to carry over the settings without
  // tying b to the header of a.
  b->Assign(*a);
  EXPECT_TRUE(*a == *b);
  EXPECT_EQ(b->Text(), "Name");
  EXPECT_EQ(b->Color(), 0x010203u);
  EXPECT_TRUE(b->CheckBox());
  EXPECT_EQ(b->CaptionAlignment(), taRightJustify);
  // The tag counts for equality too: changing it alone makes the columns differ.
  b->SetTag(1);
  EXPECT_FALSE(*a == *b);
}

// Adding or clearing columns changes the whole collection: the horizontal
// range follows the columns' width and the header and the tree repaint.
TEST_F(ColumnsFixture, AddingAndClearingColumnsUpdateTheRangeAndRepaint) {
  struct Case {
    const char* Name;
    void (*Change)(TTextTree&);
    int32_t Range;  // 0: the widest row, no columns left
  };
  const Case cases[] = {
      {"add", [](TTextTree& t) { t.Header().Columns().Add(); }, 350},
      {"clear", [](TTextTree& t) { t.Header().Columns().Clear(); }, 0},
  };
  // Each case gets a fresh platform and tree, since the changes would otherwise add up. The two
  // columns are 300 px wide together; the added one brings 50 more, which gives 350.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform p;
    p.Client = TRect{0, 0, 200, 200};
    TTextTree t{p};
    t.AddColumns({150, 150});
    t.ShowHeader();
    t.Build("a,b");
    t.UpdateScrollBars(true);
    ASSERT_EQ(t.RangeX(), 300);
    p.Log.clear();
    c.Change(t);
    if (c.Range > 0)
      EXPECT_EQ(t.RangeX(), c.Range);
    else
      EXPECT_LT(t.RangeX(), 200);
    // One repaint of the header and one of the tree are expected for the whole change, also when
    // Clear removes two columns.
    EXPECT_EQ(p.Logged("invalidate " + TRecordingPlatform::R(t.Header().HeaderRect())).size(), 1u);
    EXPECT_EQ(p.Logged("invalidate all").size(), 1u);
  }
}

TEST_F(ColumnsFixture, AFixedColumnStaysWithinTheFixedAreasShare) {
  C(0)->SetFixed(true);
  T.Header().FixedAreaConstraints().SetMaxWidthPercent(20);  // 80 of 400 px
  // 150 is cut down to the 80 px allowed.
  C(0)->SetWidth(150);
  EXPECT_EQ(C(0)->Width(), 80);
  // Zero lifts the maximum. It has to go first, because the minimum of 30 set next would lie above
  // a maximum of 20.
  T.Header().FixedAreaConstraints().SetMaxWidthPercent(0);
  T.Header().FixedAreaConstraints().SetMinWidthPercent(30);  // at least 120 px
  C(0)->SetWidth(50);
  EXPECT_EQ(C(0)->Width(), 120);
  // A maximum below the minimum lowers the minimum.
  T.Header().FixedAreaConstraints().SetMaxWidthPercent(25);
  EXPECT_EQ(T.Header().FixedAreaConstraints().MinWidthPercent(), 25);
}

TEST_F(ColumnsFixture, HeaderHeightLimits) {
  TVTHeader& h = T.Header();
  EXPECT_EQ(h.MinHeight(), 10);
  // A height below the minimum is raised to it, and one above the maximum is cut: 3 becomes 10,
  // and 60 becomes 40 further down.
  h.SetHeight(3);
  EXPECT_EQ(h.Height(), 10);
  h.SetMaxHeight(40);
  h.SetHeight(60);
  EXPECT_EQ(h.Height(), 40);
  // The limit acts on the present height at once: 40 drops to 20 without another call to
  // SetHeight.
  h.FixedAreaConstraints().SetMaxHeightPercent(10);  // 10 % of 200 px
  EXPECT_EQ(h.Height(), 20);
  h.FixedAreaConstraints().SetMaxHeightPercent(0);
  // A new default height moves a height that was the old default.
  h.SetHeight(25);
  h.SetDefaultHeight(30);
  EXPECT_EQ(h.Height(), 30);
  // 35 differs from the default of 30, so the header counts as having a height of its own and the
  // next default leaves it alone.
  h.SetHeight(35);
  h.SetDefaultHeight(28);
  EXPECT_EQ(h.Height(), 35);
}

TEST_F(ColumnsFixture, HeightTrackingStopsAtMinHeightAndAsksItsEvents) {
  TVTHeader& h = T.Header();
  // Height tracking needs this option; the press below then lands on the header's bottom edge at y
  // = 20.
  T.Set(hoHeightResize, true);
  bool refuse = false;
  T.OnBeforeHeaderHeightTracking = [&](TVTHeader*, TShiftState) { Log("before"); };
  T.OnHeaderHeightTracking = [&](TVTHeader*, TPoint&, TShiftState, bool& allowed) { allowed = !refuse; };
  T.OnAfterHeaderHeightTracking = [&](TVTHeader*) { Log("after"); };
  T.WMButtonDown(mbLeft, {}, TPoint{50, 20});
  // The pointer goes up to y = 3, but the height stops at the minimum of 10.
  T.WMMouseMove({}, TPoint{50, 3});
  EXPECT_EQ(h.Height(), 10);
  refuse = true;
  // Without the refusal this move would make the header higher. A refused step keeps the height
  // reached so far.
  T.WMMouseMove({}, TPoint{50, 60});
  EXPECT_EQ(h.Height(), 10);
  T.WMButtonUp(mbLeft, {}, TPoint{50, 60});
  // The two outer events come once per drag, however many moves lie between them.
  EXPECT_EQ(Events, (std::vector<std::string>{"before", "after"}));
  // A double click on the bottom edge gives the minimum height.
  h.SetHeight(30);
  T.Set(hoHeightDblClickResize, true);
  // The header is 30 px high by now, so y = 30 is its bottom edge.
  T.WMButtonDblClk(mbLeft, {}, TPoint{50, 30});
  EXPECT_EQ(h.Height(), 10);
  T.OnBeforeHeaderHeightTracking = nullptr;
  T.OnHeaderHeightTracking = nullptr;
  T.OnAfterHeaderHeightTracking = nullptr;
}

TEST_F(ColumnsFixture, SpringColumnsShareAWidthChange) {
  T.Set(hoAutoSpring, true);
  C(0)->SetOptions(C(0)->Options() + TVTColumnOptions{coAutoSpring});
  C(2)->SetOptions(C(2)->Options() + TVTColumnOptions{coAutoSpring});
  T.WMSize();  // remembers the width
  // The client area grows by 60 px, which the two spring columns share: 100 + 30 = 130 each.
  // Column 1 lacks the option and keeps its 100.
  P.Client = TRect{0, 0, 460, 200};
  T.WMSize();
  EXPECT_EQ(C(0)->Width(), 130);
  EXPECT_EQ(C(1)->Width(), 100);
  EXPECT_EQ(C(2)->Width(), 130);
  // An odd change: the half pixel is carried to the next change.
  P.Client = TRect{0, 0, 461, 200};
  T.WMSize();
  EXPECT_EQ(C(0)->Width() + C(2)->Width(), 260);
  // One more pixel gives each column the half still missing, so both grow to 131, together 262.
  P.Client = TRect{0, 0, 462, 200};
  T.WMSize();
  EXPECT_EQ(C(0)->Width() + C(2)->Width(), 262);
  // Without hoAutoSpring nothing follows.
  T.Set(hoAutoSpring, false);
  P.Client = TRect{0, 0, 500, 200};
  T.WMSize();
  EXPECT_EQ(C(0)->Width() + C(2)->Width(), 262);
}

TEST_F(ColumnsFixture, SetAutoSizeIndexTakesTheRoomAtOnce) {
  T.Set(hoAutoResize, true);  // column 0 takes the room
  EXPECT_EQ(C(0)->Width(), 200);
  // The client area changes without WMSize, so nothing has been resized yet. SetAutoSizeIndex has
  // to work out the room itself: 500 less 200 for column 0 and 100 for column 2 leaves 200.
  P.Client = TRect{0, 0, 500, 200};
  T.Header().SetAutoSizeIndex(1);
  EXPECT_EQ(C(1)->Width(), 500 - 200 - 100);
}

TEST_F(ColumnsFixture, OnColumnResizeForEachWidthButNotWhileResizeColumnsWorks) {
  T.OnColumnResize = [&](TVTHeader*, TColumnIndex c) { Log("resize " + std::to_string(c)); };
  C(1)->SetWidth(120);
  EXPECT_EQ(Events, std::vector<std::string>{"resize 1"});
  Events.clear();
  // Spreads 30 px over columns 0 to 2 and returns how much was placed. The widths change here, yet
  // the event stays silent.
  EXPECT_EQ(T.Header().ResizeColumns(30, 0, 2), 30);
  EXPECT_TRUE(Events.empty());
  // Without a window nothing is repainted and nothing raised.
  P.HasWindow = false;
  C(1)->SetWidth(90);
  EXPECT_TRUE(Events.empty());
}

TEST_F(ColumnsFixture, WidthTrackingAndAutoFitEvents) {
  T.OnCanSplitterResizeColumn = [&](TVTHeader*, TPoint, TColumnIndex c, bool& allowed) { allowed = c != 1; };
  T.OnBeforeColumnWidthTracking = [&](TVTHeader*, TColumnIndex c, TShiftState) { Log("before " + std::to_string(c)); };
  T.OnColumnWidthTracking = [&](TVTHeader*, TColumnIndex, TShiftState, TPoint&, TPoint p, bool& allowed) {
    allowed = p.X < 180;
  };
  T.OnAfterColumnWidthTracking = [&](TVTHeader*, TColumnIndex c) { Log("after " + std::to_string(c)); };
  // x = 199 is close enough to the border of column 1 at 200 to grab it, so NoColumn can only come
  // from the handler's refusal.
  EXPECT_EQ(T.Header().DetermineSplitterIndex(TPoint{199, 10}), NoColumn);  // refused
  T.WMButtonDown(mbLeft, {}, TPoint{99, 10});
  // The width follows the pointer's distance from the column's left edge, not the distance
  // dragged: pressed at 99 and moved to 150, the column becomes 150 wide, not 151.
  T.WMMouseMove({}, TPoint{150, 10});
  EXPECT_EQ(C(0)->Width(), 150);
  // The refused move does not undo the accepted one, so the width stays at 150, and the release
  // below still raises the closing event.
  T.WMMouseMove({}, TPoint{190, 10});  // refused by the tracking event
  EXPECT_EQ(C(0)->Width(), 150);
  T.WMButtonUp(mbLeft, {}, TPoint{190, 10});
  EXPECT_EQ(Events, (std::vector<std::string>{"before 0", "after 0"}));

  Events.clear();
  T.OnBeforeAutoFitColumns = [&](TVTHeader*, TSmartAutoFitType&) { Log("before all"); };
  // A refused column is left out entirely: it keeps its 100 px, and there is no "fit 2" among the
  // events.
  T.OnBeforeAutoFitColumn = [&](TVTHeader*, TColumnIndex c, TSmartAutoFitType&, bool& allowed) {
    allowed = c != 2;
  };
  T.OnAfterAutoFitColumn = [&](TVTHeader*, TColumnIndex c) { Log("fit " + std::to_string(c)); };
  T.OnAfterAutoFitColumns = [&](TVTHeader*) { Log("after all"); };
  T.Header().AutoFitColumns(smaNoColumn);
  EXPECT_EQ(Events, (std::vector<std::string>{"before all", "fit 0", "fit 1", "after all"}));
  EXPECT_EQ(C(2)->Width(), 100);
  EXPECT_EQ(C(0)->Width(), T.GetMaxColumnWidth(0));
  T.OnCanSplitterResizeColumn = nullptr;
  T.OnBeforeColumnWidthTracking = nullptr;
  T.OnColumnWidthTracking = nullptr;
  T.OnAfterColumnWidthTracking = nullptr;
  T.OnBeforeAutoFitColumns = nullptr;
  T.OnBeforeAutoFitColumn = nullptr;
  T.OnAfterAutoFitColumn = nullptr;
  T.OnAfterAutoFitColumns = nullptr;
}

TEST_F(ColumnsFixture, TheHeadersRightClickMenu) {
  // These pointers are mere numbers and must not be dereferenced. The platform logs them in
  // decimal, 0x1000 as 4096 and 0x2000 as 8192, which tells the two menus apart.
  auto* own = reinterpret_cast<TPopupMenu*>(uintptr_t{0x1000});
  auto* forColumn = reinterpret_cast<TPopupMenu*>(uintptr_t{0x2000});
  T.OnGetPopupMenu = [&](TBaseVirtualTree*, PVirtualNode node, TColumnIndex c, const TPoint&, bool&,
                         TPopupMenu*& menu) {
    Log("asked " + std::to_string(c) + (node ? " node" : " no node"));
    menu = forColumn;
  };
  // x = 150 lies in column 1, and a hit on the header comes with no node.
  T.WMButtonDown(mbRight, {}, TPoint{150, 10});
  T.WMButtonUp(mbRight, {}, TPoint{150, 10});
  EXPECT_EQ(Events, std::vector<std::string>{"asked 1 no node"});
  EXPECT_EQ(P.Logged("popup"), std::vector<std::string>{"popup 8192 at 150,10"});
  Events.clear();
  P.Log.clear();
  // A menu set on the header itself goes first: the event is not asked, and this menu is shown in
  // place of the one from the handler.
  T.Header().SetPopupMenu(own);
  T.WMButtonDown(mbRight, {}, TPoint{150, 10});
  T.WMButtonUp(mbRight, {}, TPoint{150, 10});
  EXPECT_TRUE(Events.empty());
  EXPECT_EQ(P.Logged("popup"), std::vector<std::string>{"popup 4096 at 150,10"});
}

TEST_F(ColumnsFixture, AClickOnTheHeaderCheckBoxTogglesItAndDoesNotSort) {
  // Sorting by click is switched on so that the missing sort after the first click can be put down
  // to the check box.
  T.Set(hoHeaderClickAutoSort, true);
  C(1)->SetCheckBox(true);
  // The rectangle counts from the column's left edge. Column 1 begins at 100, so the glyph covers
  // x = 104 to 120 of the client area: the click at 110 hits it and the one at 150 does not.
  C(1)->SetGlyphRect(TRect{4, 2, 20, 18});  // as the header paint placed it
  TVTHeaderHitInfo last;
  T.OnHeaderClick = [&](TVTHeader*, const TVTHeaderHitInfo& hit) { last = hit; };
  T.WMButtonDown(mbLeft, {}, TPoint{110, 10});
  T.WMButtonUp(mbLeft, {}, TPoint{110, 10});
  EXPECT_TRUE(last.HitPosition.Contains(hhiOnCheckbox));
  // The check box stands in the place of the icon, so a hit on it reports both members.
  EXPECT_TRUE(last.HitPosition.Contains(hhiOnIcon));
  EXPECT_EQ(C(1)->CheckState(), csCheckedNormal);
  EXPECT_EQ(T.Header().SortColumn(), NoColumn);
  // Beside the glyph the click sorts and leaves the box alone.
  T.WMButtonDown(mbLeft, {}, TPoint{150, 10});
  T.WMButtonUp(mbLeft, {}, TPoint{150, 10});
  EXPECT_FALSE(last.HitPosition.Contains(hhiOnCheckbox));
  EXPECT_EQ(C(1)->CheckState(), csCheckedNormal);
  EXPECT_EQ(T.Header().SortColumn(), 1);
}

TEST_F(ColumnsFixture, HeaderMouseEventsAndDragging) {
  T.OnHeaderMouseDown = [&](TVTHeader*, TMouseButton, TShiftState, int32_t x, int32_t) {
    Log("down " + std::to_string(x));
  };
  T.OnHeaderMouseMove = [&](TVTHeader*, TShiftState, int32_t x, int32_t) { Log("move " + std::to_string(x)); };
  T.OnHeaderMouseUp = [&](TVTHeader*, TMouseButton, TShiftState, int32_t x, int32_t) {
    Log("up " + std::to_string(x));
  };
  // The handler refuses the drag, so the long move below must leave the header's state and the
  // order of the columns alone.
  T.OnHeaderDragging = [&](TVTHeader*, TColumnIndex, bool& allowed) { allowed = false; };
  T.WMMouseMove({}, TPoint{40, 10});
  T.WMButtonDown(mbLeft, {}, TPoint{50, 10});
  T.WMMouseMove({}, TPoint{250, 10});  // past the threshold: dragging is refused
  EXPECT_NE(T.Header().State(), TVTHeader::hsDragging);
  T.WMButtonUp(mbLeft, {}, TPoint{250, 10});
  // The move to 250 with the button held down is not reported as a mouse move, while the release
  // still is.
  EXPECT_EQ(Events, (std::vector<std::string>{"move 40", "down 50", "up 250"}));
  EXPECT_EQ(C(0)->Position(), 0u);
  T.OnHeaderMouseDown = nullptr;
  T.OnHeaderMouseMove = nullptr;
  T.OnHeaderMouseUp = nullptr;
  T.OnHeaderDragging = nullptr;
}

TEST_F(ColumnsFixture, HeaderCursors) {
  // x = 99 is next to the border of column 0 at 100.
  T.WMMouseMove({}, TPoint{99, 10});  // on the first border
  EXPECT_EQ(P.CurrentCursor, crHSplit);
  T.Set(hoHeightResize, true);
  T.WMMouseMove({}, TPoint{150, 20});  // on the bottom edge
  EXPECT_EQ(P.CurrentCursor, crVSplit);
  // The handler receives the cursor already chosen and may replace it. It exchanges just the one
  // for column borders, which the pointer meets again at x = 199.
  T.OnGetHeaderCursor = [](TVTHeader*, TVTCursor& cursor) {
    if (cursor == crHSplit) cursor = crSizeWE;
  };
  T.WMMouseMove({}, TPoint{199, 10});
  EXPECT_EQ(P.CurrentCursor, crSizeWE);
  T.OnGetHeaderCursor = nullptr;
}

}  // namespace
}  // namespace lorimand::test

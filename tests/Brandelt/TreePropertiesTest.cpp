// The tree's own settings: Assign of everything a tree copies, the standard
// edit actions, the search ending when IncrementalSearch becomes isNone,
// sizes following a new resolution (the "differs from the scaled default"
// rule, ChangeScale with toAutoChangeScale, the row height following the
// font, the density table scaled), loading, redraw suspension around update
// blocks, the scroll-bar event and window creation.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

struct PropertiesFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override {
    P.Client = TRect{0, 0, 300, 200};
    T.Build("A(A1,A2),B,C");
    T.UpdateScrollBars(true);
  }
};

TEST_F(PropertiesFixture, AssignCopiesTheSettingsAndOnlyTheCountOfTopLevelNodes) {
  TRecordingPlatform sourcePlatform;
  TTextTree source{sourcePlatform};
  source.Build("X,Y,Z,W");
  source.AddColumns({120, 80});
  source.Header().Columns()[1]->SetHint("second");
  source.Header().Columns()[1]->SetCheckBox(true);
  source.ShowHeader();
  source.Header().SetSortColumn(1);
  source.Header().SetBackground(0x123456);
  source.Header().FixedAreaConstraints().SetMaxWidthPercent(40);
  source.SetHintMode(hmHint);
  source.SetHotCursor(crHandPoint);
  source.SetImagesWidth(24);
  source.SetStateImagesWidth(20);
  source.SetImageSize(iiNormal, TSize{16, 16});
  source.SetImageSize(iiState, TSize{16, 16});
  source.SetSelectionBlendFactor(77);
  source.SetSelectionCurveRadius(3);
  source.SetCheckImageKind(ckDarkTick);
  source.SetButtonStyle(bsTriangle);
  source.SetLineMode(lmBands);
  source.SetBiDiMode(bdRightToLeft);
  source.SetDragWidth(123);
  source.Colors().Set(TVTColors::HotColor, 0x00FF00);
  source.ScrollBarOptions().SetVerticalIncrement(33);
  source.SetEmptyListMessage("empty");

  T.Assign(source);
  EXPECT_EQ(T.HintMode(), hmHint);
  EXPECT_EQ(T.HotCursor(), crHandPoint);
  EXPECT_EQ(T.SelectionBlendFactor(), 77);
  EXPECT_EQ(T.SelectionCurveRadius(), 3);
  EXPECT_EQ(T.CheckImageKind(), ckDarkTick);
  EXPECT_EQ(T.ButtonStyle(), bsTriangle);
  EXPECT_EQ(T.LineMode(), lmBands);
  EXPECT_EQ(T.BiDiMode(), bdRightToLeft);
  EXPECT_EQ(T.DragWidth(), 123);
  EXPECT_EQ(T.Colors().Get(TVTColors::HotColor), 0x00FF00u);
  EXPECT_EQ(T.ScrollBarOptions().VerticalIncrement(), 33);
  EXPECT_EQ(T.EmptyListMessage(), "empty");
  // The whole header: its columns with their settings, options and sort column.
  ASSERT_EQ(T.Header().Columns().Count(), 2);
  EXPECT_TRUE(T.Header().Columns().Equals(source.Header().Columns()));
  EXPECT_EQ(T.Header().Columns()[1]->Hint(), "second");
  EXPECT_TRUE(T.Header().Options().Contains(hoVisible));
  EXPECT_EQ(T.Header().SortColumn(), 1);
  EXPECT_EQ(T.Header().Background(), 0x123456u);
  EXPECT_EQ(T.Header().FixedAreaConstraints().MaxWidthPercent(), 40);
  // Not the nodes: only the count of top-level nodes.
  EXPECT_EQ(T.RootNodeCount(), 4u);
  EXPECT_EQ(T.Name(T.RootNode()->FirstChild), "A");
  EXPECT_EQ(T["A"]->ChildCount, 2u);
  // The image widths take effect: 16-pixel images take 20 (state) and 24
  // (normal) pixels before the text, in display rectangles and hit tests.
  T.OnGetImageIndex = [](TBaseVirtualTree*, PVirtualNode, TVTImageKind, TColumnIndex, bool&, int32_t& index) {
    index = 0;
  };
  T.SetBiDiMode(bdLeftToRight);
  const int32_t images = static_cast<int32_t>(T.Margin() + T.Indent());
  const TRect text = T.GetDisplayRect(T["A"], 0, true);
  EXPECT_EQ(text.Left, images + (20 + 2) + (24 + 2));
  struct {
    int32_t X;
    THitPosition Part;
  } hits[] = {{images + 19, hiOnStateIcon}, {images + 22, hiOnNormalIcon}, {images + 22 + 23, hiOnNormalIcon}};
  for (const auto& h : hits)
    EXPECT_TRUE(T.GetHitTestInfoAt(h.X, text.Top + 5, true).HitPositions.Contains(h.Part)) << h.X;
  T.OnGetImageIndex = nullptr;
}

TEST_F(PropertiesFixture, AReadOnlyTreeIgnoresAssign) {
  TRecordingPlatform sourcePlatform;
  TTextTree source{sourcePlatform};
  source.SetHintMode(hmHint);
  T.Set(toReadOnly, true);
  T.Assign(source);
  EXPECT_EQ(T.HintMode(), hmTooltip);
  EXPECT_EQ(T.TotalCount(), 5u);
}

TEST_F(PropertiesFixture, ExecuteActionSelectsAllOrDeletesTheSelection) {
  T.Set(toMultiSelect, true);
  EXPECT_TRUE(T.ExecuteAction(eaEditSelectAll));
  EXPECT_EQ(T.Selection(), "A,A1,A2,B,C");
  T.ClearSelection();
  T.SetSelected(T["A"], true);
  T.SetSelected(T["C"], true);
  EXPECT_TRUE(T.ExecuteAction(eaEditDelete));
  EXPECT_EQ(T.Rows(), "B");
}

TEST_F(PropertiesFixture, IncrementalSearchNoneEndsARunningSearch) {
  T.SetIncrementalSearch(isAll);
  T.SetFocusedNode(T["A"]);
  T.WMKeyDown('B', {});
  T.WMChar(u"B");
  ASSERT_EQ(T.SearchBuffer(), "B");
  ASSERT_TRUE(P.TimerRunning(tkSearch));
  ASSERT_EQ(T.LastSearchNode(), T["B"]);
  T.SetIncrementalSearch(isNone);
  EXPECT_EQ(T.SearchBuffer(), "");
  EXPECT_FALSE(P.TimerRunning(tkSearch));
  EXPECT_EQ(T.LastSearchNode(), nullptr);
}

TEST_F(PropertiesFixture, AnotherResolutionScalesWhatDiffersFromItsScaledDefault) {
  T.AddColumns({100});
  T.SetMargin(10);       // set by hand: scales
  T.SetDragWidth(300);   // already the default for 144 DPI: stays
  T.SetDefaultNodeHeight(25);  // the rows keep their 20 px
  T.SetNodeHeight(T["B"], 40);
  T.ScaleForPixelsPerInch(96, 144);
  EXPECT_EQ(T.FontPixelsPerInch(), 144);
  EXPECT_EQ(T.Indent(), 27u);     // the 96 DPI default differs from 27
  EXPECT_EQ(T.Margin(), 15u);
  EXPECT_EQ(T.TextMargin(), 6u);
  EXPECT_EQ(T.DragWidth(), 300);
  EXPECT_EQ(T.DragHeight(), 525);
  EXPECT_EQ(T.DefaultNodeHeight(), 38u);  // 37.5, halves to even
  EXPECT_EQ(T["B"]->NodeHeight, 60);
  EXPECT_EQ(T["C"]->NodeHeight, 30);
  EXPECT_EQ(T.Header().Height(), 38);
  EXPECT_EQ(T.Header().Columns()[0]->Width(), 150);
  EXPECT_EQ(T.Header().Columns()[0]->Margin(), 6);
  // The heights add up as any height change does.
  EXPECT_EQ(T.TotalVisibleHeight(), 30u + 60u + 30u);
  // Back to 96: the sizes are the 96 DPI defaults again.
  T.ScaleForPixelsPerInch(144, 96);
  EXPECT_EQ(T.Indent(), 18u);
  EXPECT_EQ(T.DefaultNodeHeight(), 25u);
}

// A read-only tree refuses row heights from the user, not from its layout:
// its rows follow a new resolution as the default height does.
TEST_F(PropertiesFixture, AReadOnlyTreesRowsFollowANewResolution) {
  T.Set(toReadOnly, true);
  T.ScaleForPixelsPerInch(96, 144);
  EXPECT_EQ(T.DefaultNodeHeight(), 30u);
  for (PVirtualNode n : T.Nodes()) EXPECT_EQ(n->NodeHeight, 30) << T.Name(n);
  EXPECT_EQ(T.TotalVisibleHeight(), 3u * 30);
  EXPECT_EQ(T.RangeY(), 3 * 30);
}

// The expand button is 13 px at 96 DPI, scaled and made odd, from the start:
// a hit test before any window finds the button's exact area by that size.
TEST_F(PropertiesFixture, TheExpandButtonHasItsScaledSizeBeforeAnyWindow) {
  struct Case {
    int32_t Ppi;
    int32_t Size;
  } cases[] = {{96, 13}, {120, 15}, {144, 19}, {192, 25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ppi);
    TRecordingPlatform p;
    p.HasWindow = false;
    TTextTree t{p};
    t.Build("A(A1)");
    if (c.Ppi != 96) t.ScaleForPixelsPerInch(96, c.Ppi);
    EXPECT_EQ(t.ButtonSize(), c.Size);
    // The first pixel of the row that is on the button exactly.
    const int32_t y = static_cast<int32_t>(t["A"]->NodeHeight) / 2;
    int32_t first = -1;
    for (int32_t x = 0; x < 100 && first < 0; ++x)
      if (t.GetHitTestInfoAt(x, y, true).HitPositions.Contains(hiOnItemButtonExact)) first = x;
    EXPECT_EQ(first, static_cast<int32_t>(t.Margin() + t.Indent()) - c.Size);
  }
}

TEST_F(PropertiesFixture, ChangeScaleFollowsToAutoChangeScale) {
  T.AddColumns({100});
  T.Header().SetHeight(20);
  T.ChangeScale(2, 1);
  EXPECT_EQ(T.DefaultNodeHeight(), 40u);
  EXPECT_EQ(T.Header().Height(), 40);
  EXPECT_EQ(T.Header().Columns()[0]->Width(), 200);
  T.Set(toAutoChangeScale, false);
  T.ChangeScale(1, 2);
  EXPECT_EQ(T.DefaultNodeHeight(), 40u);
}

TEST_F(PropertiesFixture, TheRowHeightFollowsALargerFont) {
  P.LineHeight = 31;
  T.CMFontChanged();
  EXPECT_EQ(T.DefaultNodeHeight(), 31u);
  P.LineHeight = 12;  // a smaller font keeps the height
  T.CMFontChanged();
  EXPECT_EQ(T.DefaultNodeHeight(), 31u);
  T.Set(toAutoChangeScale, false);
  P.LineHeight = 50;
  T.CMFontChanged();
  EXPECT_EQ(T.DefaultNodeHeight(), 31u);
}

TEST_F(PropertiesFixture, DensityHeightsAreScaled) {
  T.ShowHeader();
  T.ScaleForPixelsPerInch(96, 144);
  T.SetDensity(vdCompact);
  EXPECT_EQ(T.DefaultNodeHeight(), 27u);
  EXPECT_EQ(T["A1"]->NodeHeight, 27);
  EXPECT_EQ(T.Header().Height(), 27);
}

TEST(TreeLoading, ColumnPositionsAreOrderedWhenLoadingEnds) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({100, 100, 100});
  t.BeginLoading();
  // Read from a description in index order: positions meanwhile only stored.
  t.Header().Columns()[0]->SetPosition(2);
  t.Header().Columns()[1]->SetPosition(0);
  t.Header().Columns()[2]->SetPosition(1);
  t.Header().SetSortColumn(7);  // stored as it is while loading
  EXPECT_EQ(t.Header().SortColumn(), 7);
  t.Loaded();
  EXPECT_EQ(t.Header().Columns().ColumnAtPosition(0)->Index(), 1);
  EXPECT_EQ(t.Header().Columns().ColumnAtPosition(1)->Index(), 2);
  EXPECT_EQ(t.Header().Columns().ColumnAtPosition(2)->Index(), 0);
  EXPECT_EQ(t.Header().Columns()[0]->Left(), 200);
}

// Other column changes while loading leave the stored positions alone: the
// display order still comes from them when loading ends.
TEST(TreeLoading, ColumnChangesWhileLoadingKeepTheStoredPositions) {
  struct Case {
    const char* Name;
    void (*Change)(TTextTree&);
  } cases[] = {
      {"text", [](TTextTree& t) { t.Header().Columns()[0]->SetText("Zero"); }},
      {"width", [](TTextTree& t) { t.Header().Columns()[0]->SetWidth(120); }},
      {"visibility", [](TTextTree& t) { t.Header().Columns()[2]->SetVisible(false); }},
      {"a new column", [](TTextTree& t) { t.Header().Columns().Add()->SetPosition(3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform p;
    TTextTree t{p};
    t.AddColumns({100, 100, 100});
    t.BeginLoading();
    t.Header().Columns()[0]->SetPosition(2);
    t.Header().Columns()[1]->SetPosition(0);
    t.Header().Columns()[2]->SetPosition(1);
    c.Change(t);
    EXPECT_EQ(t.Header().Columns()[0]->Position(), 2u);
    // The walks stay within the columns meanwhile, also from a position beyond them.
    EXPECT_NE(t.Header().Columns().GetPreviousVisibleColumn(0), 0);
    t.Header().Columns()[0]->SetPosition(7);
    EXPECT_NE(t.Header().Columns().GetPreviousVisibleColumn(0), 0);
    t.Header().Columns()[0]->SetPosition(2);
    t.Loaded();
    EXPECT_EQ(t.Header().Columns().ColumnAtPosition(0)->Index(), 1);
    EXPECT_EQ(t.Header().Columns().ColumnAtPosition(1)->Index(), 2);
    EXPECT_EQ(t.Header().Columns().ColumnAtPosition(2)->Index(), 0);
  }
}

// Main and sort column read while loading name existing columns once loading
// ends: the tree structure is drawn in a real column and sorting asks for one.
TEST(TreeLoading, MainAndSortColumnNameExistingColumnsAfterLoading) {
  struct Case {
    TColumnIndex Main, Sort;
    TColumnIndex MainAfter, SortAfter;
  } cases[] = {{9, 7, 2, 2}, {-4, -3, 0, NoColumn}, {1, 0, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Main);
    TRecordingPlatform p;
    TTextTree t{p};
    t.AddColumns({100, 100, 100});
    t.BeginLoading();
    t.Header().SetMainColumn(c.Main);
    t.Header().SetSortColumn(c.Sort);
    t.Loaded();
    EXPECT_EQ(t.Header().MainColumn(), c.MainAfter);
    EXPECT_EQ(t.Header().SortColumn(), c.SortAfter);
  }
}

TEST(TreeLoading, RootNodeCountWaitsForTheEndOfLoading) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.BeginLoading();
  t.SetRootNodeCount(4);
  EXPECT_EQ(t.TotalCount(), 0u);
  EXPECT_TRUE(t.TreeStates().Contains(tsNeedRootCountUpdate));
  t.SetNodeDataSize(16);  // only stored while loading
  EXPECT_EQ(t.NodeDataSize(), 16);
  t.Loaded();
  EXPECT_FALSE(t.TreeStates().Contains(tsNeedRootCountUpdate));
  EXPECT_EQ(t.TotalCount(), 4u);
  EXPECT_EQ(t.VisibleCount(), 4u);
}

// While the tree is read from a description its look settings are only
// stored; once loaded, each change repaints.
TEST(TreeLoading, LookSettingsRepaintOnlyOutsideLoading) {
  struct Case {
    const char* Name;
    void (*Change)(TTextTree&, bool);
  } cases[] = {
      {"NodeAlignment", [](TTextTree& t, bool b) { t.SetNodeAlignment(b ? naFromTop : naFromBottom); }},
      {"Alignment", [](TTextTree& t, bool b) { t.SetAlignment(b ? taCenter : taRightJustify); }},
      {"Margin", [](TTextTree& t, bool b) { t.SetMargin(b ? 7 : 9); }},
      {"TextMargin", [](TTextTree& t, bool b) { t.SetTextMargin(b ? 7 : 9); }},
      {"LineMode", [](TTextTree& t, bool b) { t.SetLineMode(b ? lmBands : lmNormal); }},
      {"ButtonStyle", [](TTextTree& t, bool b) { t.SetButtonStyle(b ? bsTriangle : bsRectangle); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform p;
    TTextTree t{p};
    t.BeginLoading();
    p.Log.clear();
    c.Change(t, true);
    EXPECT_TRUE(p.Logged("invalidate").empty());
    t.Loaded();
    p.Log.clear();
    c.Change(t, false);
    EXPECT_EQ(p.Logged("invalidate").size(), 1u);
  }
}

TEST_F(PropertiesFixture, RedrawIsSuspendedAroundTheOutermostUpdateBlock) {
  P.Log.clear();
  T.BeginUpdate();
  T.BeginUpdate();
  T.EndUpdate();
  EXPECT_EQ(P.Logged("redraw"), std::vector<std::string>{"redraw off"});
  T.EndUpdate();
  EXPECT_EQ(P.Logged("redraw"), (std::vector<std::string>{"redraw off", "redraw on"}));
  // A hidden window is not touched.
  P.IsVisible = false;
  P.Log.clear();
  T.BeginUpdate();
  T.EndUpdate();
  EXPECT_TRUE(P.Logged("redraw").empty());
}

TEST_F(PropertiesFixture, FullRepaintOnResizeRecreatesTheWindow) {
  P.Log.clear();
  T.Set(toFullRepaintOnResize, false);  // on by default
  T.Set(toFullRepaintOnResize, false);
  T.Set(toFullRepaintOnResize, true);
  EXPECT_EQ(P.Logged("recreate").size(), 2u);
}

TEST_F(PropertiesFixture, ShowingAndHidingABarRaisesOnShowScrollBar) {
  std::vector<std::string> events;
  T.OnShowScrollBar = [&](TBaseVirtualTree*, int32_t bar, bool show) {
    events.push_back(std::to_string(bar) + (show ? " shown" : " hidden"));
  };
  for (int i = 0; i < 20; ++i) T.Add(nullptr, std::string("N").append(std::to_string(i)));
  EXPECT_EQ(events, std::vector<std::string>{"1 shown"});
  EXPECT_TRUE(P.BarShown[sbVertical]);
  T.Clear();
  EXPECT_EQ(events, (std::vector<std::string>{"1 shown", "1 hidden"}));
  T.OnShowScrollBar = nullptr;
}

TEST_F(PropertiesFixture, SizingWaitsWhileTheWindowIsCreated) {
  T.AddColumns({100, 50});
  T.Header().SetAutoSizeIndex(1);
  T.Set(hoAutoResize, true);
  T.CreateWindowBegin();
  EXPECT_TRUE(T.TreeStates().Contains(tsWindowCreating));
  P.Client = TRect{0, 0, 400, 200};
  T.WMSize();  // the window is not there yet: nothing follows the size
  EXPECT_EQ(T.Header().Columns()[1]->Width(), 200);
  T.CreateWindowEnd();
  EXPECT_FALSE(T.TreeStates().Contains(tsWindowCreating));
  EXPECT_EQ(T.Header().Columns()[1]->Width(), 300);
}

}  // namespace
}  // namespace lorimand::test

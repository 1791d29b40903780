// Rules of the node model that a subclass or the window relies on: the
// initialisation, rubber-band and cache-building hooks a subclass overrides
// and the tree's own operations call (hit positions, drop modes, scrolling
// directions, drag expansion, check steps, the hidden-children flag and the
// temporary node buffer among them); what structure changes and a cleared
// selection repaint; the answer of scrolling a column into view; the default
// answer for a focus moving to another column; and the worker's state
// requests travelling as posted window messages.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// ---------------------------------------------------------------------------
// Hooks a subclass overrides

// A tree whose top-level nodes have two children each, announced through the
// events; the overrides log before the base class raises those events.
struct THookedTree : TBaseVirtualTree {
  std::vector<std::string> Log;
  THookedTree() {
    SetNodeDataSize(0);
    TVTAutoOptions a = TreeOptions().AutoOptions();
    a.Exclude(toAutoSort);  // sorting would initialise every node at once
    TreeOptions().SetAutoOptions(a);
    OnInitNode = [this](TBaseVirtualTree*, PVirtualNode Parent, PVirtualNode Node, TVirtualNodeInitStates& S) {
      Log.push_back("OnInitNode " + Path(Node));
      if (!Parent) S.Include(ivsHasChildren);
    };
    OnInitChildren = [this](TBaseVirtualTree*, PVirtualNode Node, uint32_t& Count) {
      Log.push_back("OnInitChildren " + Path(Node));
      Count = 2;
    };
  }
  ~THookedTree() override {
    OnInitNode = nullptr;
    OnInitChildren = nullptr;
  }
  std::string Path(PVirtualNode n) {
    return n->Parent == RootNode() ? std::to_string(n->Index) : Path(n->Parent) + "." + std::to_string(n->Index);
  }
  void InitNode(PVirtualNode Node) override {
    Log.push_back("InitNode " + Path(Node));
    TBaseVirtualTree::InitNode(Node);
  }
  void InitChildren(PVirtualNode Node) override {
    Log.push_back("InitChildren " + Path(Node));
    TBaseVirtualTree::InitChildren(Node);
  }
};

TEST(TreeHooks, InitialisationGoesThroughTheOverridesThatRaiseTheEvents) {
  THookedTree t;
  t.SetRootNodeCount(2);
  EXPECT_TRUE(t.Log.empty());  // nodes are made uninitialised
  PVirtualNode first = t.GetFirst();
  EXPECT_EQ(t.Log, (std::vector<std::string>{"InitNode 0", "OnInitNode 0"}));
  t.Log.clear();
  t.GetNext(first);  // descends into the first node: its children are asked for
  EXPECT_EQ(t.Log, (std::vector<std::string>{"InitChildren 0", "OnInitChildren 0", "InitNode 0.0", "OnInitNode 0.0"}));
  t.Log.clear();
  t.ToggleNode(t.RootNode()->LastChild);  // expansion initialises the same way
  EXPECT_EQ(t.Log, (std::vector<std::string>{"InitNode 1", "OnInitNode 1", "InitChildren 1", "OnInitChildren 1"}));
  EXPECT_EQ(t.VisibleCount(), 4u);
}

TEST(TreeHooks, ReinitialisingAnExpandedNodeCountsItsChildrenAgain) {
  THookedTree t;
  uint32_t kids = 2;
  t.OnInitChildren = [&](TBaseVirtualTree*, PVirtualNode, uint32_t& Count) { Count = kids; };
  t.SetRootNodeCount(1);
  PVirtualNode n = t.GetFirst();
  t.ToggleNode(n);
  ASSERT_EQ(n->ChildCount, 2u);
  kids = 3;
  t.ReinitNode(n, false);
  EXPECT_TRUE(t.Expanded(n));
  EXPECT_EQ(n->ChildCount, 3u);
  EXPECT_EQ(t.VisibleCount(), 4u);
  kids = 0;  // none any more: the node has no children to show
  t.ReinitNode(n, false);
  EXPECT_EQ(n->ChildCount, 0u);
  EXPECT_FALSE(t.HasChildren(n));
  EXPECT_EQ(t.VisibleCount(), 1u);
}

struct TBandTree : TTextTree {
  using TTextTree::TTextTree;
  std::vector<TPoint> Corners;
  bool UpdateSelectionRect(TPoint P) override {
    Corners.push_back(P);
    return TTextTree::UpdateSelectionRect(P);
  }
};

TEST(TreeHooks, TheRubberBandMovesThroughTheOverride) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 100};
  TBandTree t{p};
  t.Build("A,B,C,D");
  t.Set(toMultiSelect, true);
  t.Set(toFullRowSelect, false);
  t.UpdateScrollBars(true);
  t.WMButtonDown(mbLeft, {}, TPoint{150, 5});  // right of A's label
  t.WMMouseMove({}, TPoint{10, 45});
  t.WMButtonUp(mbLeft, {}, TPoint{10, 45});
  ASSERT_FALSE(t.Corners.empty());
  EXPECT_EQ(t.Corners.back().Y, 45);
  EXPECT_EQ(t.Selection(), "A,B,C");
}

TEST(TreeHooks, TheRubberBandsCornerStaysWithinTheContent) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 70};
  TTextTree t{p};
  t.Build("A,B,C,D,E,F");  // 120 px of rows
  t.Set(toMultiSelect, true);
  t.Set(toFullRowSelect, false);
  t.UpdateScrollBars(true);
  t.WMButtonDown(mbLeft, {}, TPoint{150, 45});  // right of C's label
  struct Step {
    TPoint Mouse;
    const char* Band;
  };
  const Step steps[] = {
      {{10, -30}, "(10,0,150,45)"},     // above the first row
      {{-40, 20}, "(0,20,150,45)"},     // left of the window
      {{500, 300}, "(150,45,200,120)"}, // right of and below everything
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.Band);
    t.WMMouseMove({}, s.Mouse);
    EXPECT_EQ(RectText(t.SelectRect()), s.Band);
  }
  t.WMButtonUp(mbLeft, {}, TPoint{500, 300});
}

// A subclass with its own hit positions, drop mode, scrolling directions,
// drag expansion, check steps, hidden-children flags and temporary node buffer.
struct TStepsTree : TTextTree {
  using TTextTree::TTextTree;
  std::vector<std::string> Calls;
  void DetermineHitPositionLTR(THitInfo& Hit, int32_t X, int32_t Right, TAlignment Alignment) override {
    TTextTree::DetermineHitPositionLTR(Hit, X, Right, Alignment);
    Hit.HitPositions.Include(hiOnStateIcon);
  }
  void DetermineHitPositionRTL(THitInfo& Hit, int32_t X, int32_t Right, TAlignment Alignment) override {
    TTextTree::DetermineHitPositionRTL(Hit, X, Right, Alignment);
    Hit.HitPositions.Include(hiOnNormalIcon);
  }
  TDropMode DetermineDropMode(TPoint, const THitInfo& Hit, const TRect&) const override {
    return Hit.HitNode ? dmBelow : dmNowhere;
  }
  TScrollDirections DetermineScrollDirections(int32_t, int32_t) override { return TScrollDirections{sdDown}; }
  void CheckAutoScroll(int32_t, int32_t) override { Calls.push_back("auto-scroll check"); }
  void DoDragExpand() override { Calls.push_back("drag expand " + Name(DropTargetNode())); }
  // Every click makes a check box mixed, the next one unchecked.
  TCheckState DetermineNextCheckState(TCheckType, TCheckState State) const override {
    return State == csMixedNormal ? csUncheckedNormal : csMixedNormal;
  }
  void DetermineHiddenChildrenFlag(PVirtualNode Node) override {
    Calls.push_back("hidden children of " + Name(Node));
    TTextTree::DetermineHiddenChildrenFlag(Node);
  }
  void DetermineHiddenChildrenFlagAllNodes() override { Calls.push_back("every hidden-children flag"); }
  void ClearTempCache() override {
    Calls.push_back("temporary buffer");
    TTextTree::ClearTempCache();
  }
};

TEST(TreeHooks, HitsDropsScrollingCheckStepsAndHiddenChildrenGoThroughTheOverrides) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 60};
  TStepsTree t{p};
  t.Build("A,B,C,D,E(E1),F,G");  // seven rows of 20 px, three on screen
  t.Set(toCheckSupport, true);
  t.Set(toAutoScroll, true);
  t.Set(toAutoDropExpand, true);
  t.SetCheckType(t["B"], ctCheckBox);
  t.UpdateScrollBars(true);
  // The hit test reads the row's positions through the overrides, either way.
  EXPECT_TRUE(t.GetHitTestInfoAt(150, 10, true).HitPositions.Contains(hiOnStateIcon));
  EXPECT_FALSE(t.GetHitTestInfoAt(150, 10, true).HitPositions.Contains(hiOnNormalIcon));
  t.SetBiDiMode(bdRightToLeft);
  EXPECT_TRUE(t.GetHitTestInfoAt(50, 10, true).HitPositions.Contains(hiOnNormalIcon));
  t.SetBiDiMode(bdLeftToRight);
  // A drag scrolls down one step for each move by the subclass's direction and
  // drops below the row under the pointer: D, then E, whose children it expands.
  const TPoint over{150, 50};
  t.DragOver(&t, {}, dsDragEnter, over);
  EXPECT_EQ(t.Name(t.DropTargetNode()), "D");
  t.DragOver(&t, {}, dsDragMove, over);
  EXPECT_EQ(t.OffsetY(), -40);
  EXPECT_EQ(t.Name(t.DropTargetNode()), "E");
  EXPECT_EQ(t.LastDropMode(), dmBelow);
  p.Fire(t, tkExpand);
  t.DragOver(&t, {}, dsDragLeave, over);
  EXPECT_EQ(t.Calls, (std::vector<std::string>{"auto-scroll check", "drag expand E"}));
  // Clicks on B's check box step by the subclass's rule.
  t.SetOffsetY(0);
  const TRect text = t.GetDisplayRect(t["B"], NoColumn, true);
  const TPoint box{text.Left - 5, (text.Top + text.Bottom) / 2};
  t.WMButtonDown(mbLeft, {}, box);
  t.WMButtonUp(mbLeft, {}, box);
  EXPECT_EQ(t["B"]->CheckState, csMixedNormal);
  t.WMButtonDown(mbLeft, {}, box);
  t.WMButtonUp(mbLeft, {}, box);
  EXPECT_EQ(t["B"]->CheckState, csUncheckedNormal);
  // Hiding a child asks the override about its parent; selecting all fills the buffer.
  t.Calls.clear();
  t.SetVisible(t["E1"], false);
  EXPECT_EQ(t.Calls, std::vector<std::string>{"hidden children of E"});
  t.Set(toShowFilteredNodes, true);  // which children count as shown changes everywhere
  EXPECT_EQ(t.Calls.back(), "every hidden-children flag");
  t.Set(toMultiSelect, true);
  t.SelectAll(false);
  EXPECT_EQ(t.Calls.back(), "temporary buffer");
}

// Records the animations asked for and runs none (their steps would wait on the clock).
struct TAnimatedTree : TTextTree {
  using TTextTree::TTextTree;
  std::vector<std::pair<uint32_t, uint32_t>> Animations;  // steps, duration
  bool Animate(uint32_t Steps, uint32_t Duration, const std::function<bool(uint32_t, uint32_t, void*)>&,
               void*) override {
    Animations.emplace_back(Steps, Duration);
    return false;
  }
};

TEST(TreeHooks, ATogglesAnimationRunsThroughTheOverride) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 200};
  TAnimatedTree t{p};
  t.Set(toAutoSort, false);
  t.Build("A(A1,A2,A3),B");
  TVTAnimationOptions a = t.TreeOptions().AnimationOptions();
  a.Include(toAnimatedToggle);
  t.TreeOptions().SetAnimationOptions(a);
  t.SetAnimationDuration(120);
  t.UpdateScrollBars(true);
  t.ToggleNode(t["A"]);  // three rows of 20 px appear
  t.ToggleNode(t["A"]);  // and go
  EXPECT_EQ(t.Animations, (std::vector<std::pair<uint32_t, uint32_t>>{{60, 120}, {60, 120}}));
  EXPECT_FALSE(t.Expanded(t["A"]));
}

struct TCountingCacheTree : TBaseVirtualTree {
  std::atomic<int> Builds{0};
  bool ValidateCache() override {
    ++Builds;  // worker thread
    return TBaseVirtualTree::ValidateCache();
  }
};

TEST(TreeHooks, TheWorkerBuildsTheCacheThroughTheOverride) {
  TCountingCacheTree t;
  t.SetRootNodeCount(2001);
  t.WaitForValidation();
  // A build that a change interrupts is started again, so the worker may have
  // gone through the override more than once by the time the cache is usable.
  const int builds = t.Builds.load();
  EXPECT_GE(builds, 1);
  EXPECT_TRUE(t.PositionCacheUsable());
  EXPECT_TRUE(t.ValidateCacheNow());
  EXPECT_EQ(t.Builds.load(), builds + 1);
}

// ---------------------------------------------------------------------------
// Repainting after structure changes and a cleared selection

// Rows of 20 px in a 100 px high window: A0..A4, then P with C1..C3, expanded.
struct RepaintFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override {
    P.Client = TRect{0, 0, 200, 100};
    T.Set(toAutoSort, false);
    T.Build("A0,A1,A2,A3,A4,P(C1,C2,C3)");
    T.ExpandAll();
    T.UpdateScrollBars(true);
  }
};

TEST_F(RepaintFixture, DeletionsRepaintEverythingOnlyWhenTheViewHadToMove) {
  struct Case {
    const char* What;
    int32_t OffsetY;  // before
    bool Children;    // DeleteChildren (P) instead of DeleteNode (C3)
    int32_t After;    // OffsetY after
    std::vector<std::string> Repaints;
  };
  const Case cases[] = {
      {"node at the bottom of the range", -80, false, -60, {"invalidate (0,20,200,100)", "invalidate all"}},
      {"children at the bottom of the range", -80, true, -20, {"invalidate all"}},
      {"node with room below", -20, false, -20, {"invalidate (0,80,200,100)"}},
      {"children with room below", -20, true, -20, {"invalidate (0,80,200,100)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    T.Clear();
    T.Build("A0,A1,A2,A3,A4,P(C1,C2,C3)");
    T.ExpandAll();
    T.UpdateScrollBars(true);
    T.SetOffsetY(c.OffsetY);
    ASSERT_EQ(T.OffsetY(), c.OffsetY);
    P.Log.clear();
    if (c.Children)
      T.DeleteChildren(T["P"]);
    else
      T.DeleteNode(T["C3"]);
    EXPECT_EQ(T.OffsetY(), c.After);
    EXPECT_EQ(P.Logged("invalidate"), c.Repaints);
  }
}

TEST_F(RepaintFixture, ClearingTheSelectionRepaintsOnlyTheSelectedRowsOnScreen) {
  T.Set(toMultiSelect, true);
  T.SetOffsetY(-20);  // A1 at the top, A1..A4 and P on screen
  for (const char* n : {"A0", "A2", "A4", "C2"}) T.SetSelected(T[n], true);
  P.Log.clear();
  T.ClearSelection();
  EXPECT_EQ(T.Selection(), "");
  EXPECT_EQ(P.Logged("invalidate"), (std::vector<std::string>{"invalidate (0,20,200,40)", "invalidate (0,60,200,80)"}));
  // Nothing selected on screen: nothing to repaint.
  T.SetSelected(T["C3"], true);
  P.Log.clear();
  T.ClearSelection();
  EXPECT_TRUE(P.Logged("invalidate").empty());
  EXPECT_FALSE(T.Selected(T["C3"]));
}

// ---------------------------------------------------------------------------
// Columns: scrolling into view and the focus moving between them

TEST(TreeColumnView, ScrollingAColumnIntoViewAnswersTrueAlsoWhenNothingMoves) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 100};
  TTextTree t{p};
  t.Build("A");
  t.AddColumns({50, 100, 120, 60});  // column 1 spans 50..150, centred in the client area
  t.UpdateScrollBars(true);
  struct Case {
    TColumnIndex Column;
    bool Center;
    bool Answer;
    int32_t OffsetX;
  };
  const Case cases[] = {
      {1, false, true, 0},   // in view: nothing moves
      {1, true, true, 0},    // centred already: nothing moves
      {0, false, true, 0},
      {2, false, true, -70}, // right edge 270 aligned with 200
      {9, false, false, -70},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Column);
    EXPECT_EQ(t.ScrollIntoView(c.Column, c.Center), c.Answer);
    EXPECT_EQ(t.OffsetX(), c.OffsetX);
  }
}

TEST(TreeColumnView, TheFocusMayMoveToAnyValidColumnUnlessAHandlerRefuses) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A");
  t.AddColumns({50, 50, 50});
  TVirtualTreeColumn* c1 = t.Header().Columns()[1];
  c1->SetOptions(c1->Options() - TVTColumnOptions{coAllowFocus});
  t.SetFocusedNode(t["A"]);
  t.SetFocusedColumn(0);
  t.SetFocusedColumn(1);  // the column's own option is for the mouse and keys to heed
  EXPECT_EQ(t.FocusedColumn(), 1);
  t.SetFocusedColumn(7);  // no such column
  EXPECT_EQ(t.FocusedColumn(), 1);
  t.OnFocusChanging = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, TColumnIndex, bool& Allowed) {
    Allowed = false;
  };
  t.SetFocusedColumn(2);
  EXPECT_EQ(t.FocusedColumn(), 1);
  t.OnFocusChanging = nullptr;
}

TEST(TreeColumnView, ClearingTheTreeScrollsBackToTheOrigin) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 100};
  TTextTree t{p};
  t.Build("A,B,C,D,E,F,G,H");
  t.AddColumns({80, 100, 120, 60});  // wider than the client area: the columns stay scrollable
  t.UpdateScrollBars(true);
  t.SetOffsetX(-100);
  t.SetOffsetY(-60);
  ASSERT_EQ(t.OffsetX(), -100);
  ASSERT_EQ(t.OffsetY(), -60);
  t.Clear();
  EXPECT_EQ(t.OffsetX(), 0);
  EXPECT_EQ(t.OffsetY(), 0);
  EXPECT_EQ(p.Bars[sbHorizontal].Pos, 0);
}

TEST(TreeColumnView, SelectingKeepsAVisibleFocusedColumn) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B");
  t.AddColumns({50, 50, 50});
  TVirtualTreeColumn* c1 = t.Header().Columns()[1];
  c1->SetOptions(c1->Options() - TVTColumnOptions{coAllowFocus});
  t.SetFocusedColumn(1);
  ASSERT_EQ(t.FocusedColumn(), 1);
  t.SetSelected(t["B"], true);  // the focused column is visible: it stays
  EXPECT_EQ(t.FocusedColumn(), 1);
  c1->SetOptions(c1->Options() - TVTColumnOptions{coVisible});
  t.SetSelected(t["A"], true);  // hidden now: the main column takes the focus
  EXPECT_EQ(t.FocusedColumn(), 0);
}

// ---------------------------------------------------------------------------
// The worker's state requests as window messages

// Waits for the worker to have posted the end of a build of the tree's present shape. A
// build that a change interrupts posts its start and end too and is started again, so a
// busy machine may see more than one build.
bool WaitForFinishedBuild(TRecordingPlatform& P, const TBaseVirtualTree& T) {
  for (int i = 0; i < 20000; ++i) {
    const auto posted = P.PostedMessages();
    if (!posted.empty() && (posted.back().first & 0xF) == TBaseVirtualTree::CodeUseCache &&
        (posted.back().first >> 8) == T.CacheGeneration())
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(TreeStateMessages, AWindowedTreeGetsTheWorkersRequestsAsPostedMessages) {
  TRecordingPlatform p;
  TBaseVirtualTree t;
  t.SetPlatform(&p);
  t.SetRootNodeCount(2001);
  ASSERT_TRUE(WaitForFinishedBuild(p, t));
  const auto posted = p.PostedMessages();
  ASSERT_GE(posted.size(), 2u);
  ASSERT_EQ(posted.size() % 2, 0u);
  // Each build: at its start enter validating, leave use cache and validation needed; at
  // its end enter use cache (only a build that was not interrupted), leave stop and
  // validating.
  for (size_t i = 0; i < posted.size(); i += 2) {
    EXPECT_EQ(posted[i].first & 0xF, TBaseVirtualTree::CodeValidating);
    EXPECT_EQ(posted[i].second, TBaseVirtualTree::CodeUseCache | TBaseVirtualTree::CodeValidationNeeded);
    if (i + 2 == posted.size()) {
      EXPECT_EQ(posted[i + 1].first & 0xF, TBaseVirtualTree::CodeUseCache);
    }
    EXPECT_EQ(posted[i + 1].second, TBaseVirtualTree::CodeStopValidation | TBaseVirtualTree::CodeValidating);
  }
  // Until the window hands them over the cache stays out of use, lookups included.
  uint32_t top = 0;
  EXPECT_EQ(t.GetNodeAtPosition(2000 * 25, top), t.RootNode()->LastChild);
  EXPECT_FALSE(t.PositionCacheUsable());
  EXPECT_TRUE(t.TreeStates().Contains(tsValidationNeeded));
  p.DeliverPosted(t);
  EXPECT_TRUE(t.PositionCacheUsable());
  EXPECT_FALSE(t.TreeStates().ContainsAny({tsValidating, tsValidationNeeded, tsStopValidation}));
  ASSERT_EQ(t.PositionCache().size(), 2u);
  t.SetPlatform(nullptr);
}

TEST(TreeStateMessages, WaitingForTheWorkerTakesThePostedMessagesAndStaleOnesAreIgnored) {
  TRecordingPlatform p;
  TBaseVirtualTree t;
  t.SetPlatform(&p);
  t.SetRootNodeCount(2001);
  t.WaitForValidation();  // handles what the worker posted meanwhile
  EXPECT_EQ(p.PostedCount(), 0u);
  EXPECT_TRUE(t.PositionCacheUsable());
  // A request about an older shape of the tree arrives late: it neither marks
  // the cache usable nor clears the need to rebuild it.
  const uint64_t old = t.CacheGeneration();
  t.InvalidateCache();
  t.WMChangeState(TBaseVirtualTree::CodeUseCache | (old << 8), TBaseVirtualTree::CodeValidationNeeded);
  EXPECT_FALSE(t.PositionCacheUsable());
  EXPECT_TRUE(t.TreeStates().Contains(tsValidationNeeded));
  t.SetPlatform(nullptr);
}

TEST(TreeStateMessages, ATreeWithoutAWindowKeepsTheRequestsItself) {
  TRecordingPlatform p;
  p.HasWindow = false;
  TBaseVirtualTree t;
  t.SetPlatform(&p);
  t.SetRootNodeCount(2001);
  t.WaitForValidation();
  EXPECT_EQ(p.PostedCount(), 0u);
  EXPECT_TRUE(t.PositionCacheUsable());
  t.SetPlatform(nullptr);
}

}  // namespace
}  // namespace lorimand::test

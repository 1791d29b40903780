// What the tree does on its own for the mouse and the keyboard beyond
// navigation and selection: its popup menu on the right button and the menu
// key, F1 with OnGetHelpContext, the main keyboard's "*+-/", the cursor over
// node borders and hot nodes, node-height tracking events, the hint logic
// by HintMode, the view after a toggle, the toggle animation, a drag carried
// by the window's drag manager, docking and the UTF-8 key event.

#include <gtest/gtest.h>

#include <algorithm>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

TPopupMenu* Menu(uintptr_t Id) { return reinterpret_cast<TPopupMenu*>(Id); }

struct InteractionFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  std::vector<std::string> Events;
  void SetUp() override {
    P.Client = TRect{0, 0, 200, 100};  // five rows of 20 px
    T.Build("A(A1,A2),B(B1),C,D,E,F");
    T.UpdateScrollBars(true);
  }
  void TearDown() override {
    T.OnGetPopupMenu = nullptr;
    T.OnGetHelpContext = nullptr;
    T.OnGetCursor = nullptr;
    T.OnCanSplitterResizeNode = nullptr;
    T.OnNodeHeightTracking = nullptr;
    T.OnNodeHeightDblClickResize = nullptr;
    T.OnGetHint = nullptr;
    T.OnGetHintKind = nullptr;
    T.OnGetHintSize = nullptr;
    T.OnStartDrag = nullptr;
    T.OnEndDrag = nullptr;
    T.OnDragOver = nullptr;
    T.OnDragDrop = nullptr;
    T.OnStartDock = nullptr;
    T.OnEndDock = nullptr;
    T.OnUTF8KeyPress = nullptr;
  }
  TPoint Label(const std::string& Name) {
    TRect text = T.GetDisplayRect(T[Name], NoColumn, true);
    return TPoint{text.Left + 3, (text.Top + text.Bottom) / 2};
  }
  // A menu for every node that asks, by node name ("" for none).
  void MenusByName() {
    T.OnGetPopupMenu = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, const TPoint&, bool& askParent,
                              TPopupMenu*& menu) {
      Events.push_back("asked " + (node ? T.Name(node) : std::string("none")));
      if (node && T.Name(node) == "A") menu = Menu(0xA);
      if (!node) menu = Menu(0xF);
      (void)askParent;
    };
  }
};

TEST_F(InteractionFixture, TheRightButtonOpensTheTreesMenuForTheNodeOrAnAncestor) {
  T.SetExpanded(T["A"], true);
  MenusByName();
  const TPoint at = Label("A2");
  T.WMButtonDown(mbRight, {}, at);
  T.WMButtonUp(mbRight, {}, at);
  // Asked at the press (a menu keeps a drag from starting) and at the release.
  EXPECT_EQ(Events, (std::vector<std::string>{"asked A2", "asked A", "asked A2", "asked A"}));
  EXPECT_EQ(P.Logged("popup"), std::vector<std::string>{"popup 10 at " + std::to_string(at.X) + "," +
                                                         std::to_string(at.Y)});
  EXPECT_TRUE(T.TreeStates().Contains(tsPopupMenuShown));
  EXPECT_TRUE(T.HasPopupMenu(T["A2"], NoColumn, at));
  EXPECT_FALSE(T.HasPopupMenu(T["B"], NoColumn, at));
  // The control's own menu takes over: the class library shows that one.
  P.ControlMenu = Menu(0xC);
  P.Log.clear();
  Events.clear();
  T.WMButtonUp(mbRight, {}, at);
  EXPECT_TRUE(Events.empty());
  EXPECT_TRUE(P.Logged("popup").empty());
  EXPECT_FALSE(T.TreeStates().Contains(tsPopupMenuShown));
  EXPECT_TRUE(T.HasPopupMenu(T["B"], NoColumn, at));
}

TEST_F(InteractionFixture, TheMenuKeyOpensTheMenuAtTheFocusedNodesText) {
  MenusByName();
  T.SetFocusedNode(T["A"]);
  T.WMKeyDown(vkApps, {});
  const TRect text = T.GetDisplayRect(T["A"], NoColumn, true);
  EXPECT_EQ(P.Logged("popup"), std::vector<std::string>{"popup 10 at " + std::to_string(text.Left + text.Width() / 2) +
                                                         "," + std::to_string((text.Top + text.Bottom) / 2)});
  P.Log.clear();
  T.SetFocusedNode(nullptr);
  T.WMKeyDown(vkApps, {});
  EXPECT_EQ(P.Logged("popup"), std::vector<std::string>{"popup 15 at -1,-1"});
}

TEST_F(InteractionFixture, F1ShowsTheHelpContextOfTheNodeOrItsAncestors) {
  T.SetExpanded(T["A"], true);
  T.SetFocusedNode(T["A1"]);
  T.WMKeyDown(vkF1, {});
  EXPECT_TRUE(P.Logged("help").empty());  // nothing without a handler
  T.OnGetHelpContext = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, int32_t& context) {
    Events.push_back(T.Name(node) + " " + std::to_string(column));
    if (T.Name(node) == "A") context = 77;
  };
  T.WMKeyDown(vkF1, {});
  EXPECT_EQ(Events, (std::vector<std::string>{"A1 0", "A 0"}));
  EXPECT_EQ(P.Logged("help"), std::vector<std::string>{"help 77"});
  // No node has one: the tree's own.
  T.SetHelpContext(5);
  T.SetFocusedNode(T["C"]);
  P.Log.clear();
  T.WMKeyDown(vkF1, {});
  EXPECT_EQ(P.Logged("help"), std::vector<std::string>{"help 5"});
}

TEST_F(InteractionFixture, TheMainKeyboardsPlusMinusAndStarActAsTheNumericPads) {
  // A layout where "+" is Shift and the "=" key, "-" its own key, "*" Shift+8.
  P.KeyScans = {{u'+', 0x1BB}, {u'-', 0xBD}, {u'*', 0x138}, {u'/', 0xBF}};
  T.SetFocusedNode(T["B"]);
  T.WMKeyDown(0xBB, {ssShift});
  EXPECT_TRUE(T.Expanded(T["B"]));
  T.WMKeyDown(0xBD, {});
  EXPECT_FALSE(T.Expanded(T["B"]));
  T.WMKeyDown(0xBB, {});  // "=" is no plus
  EXPECT_FALSE(T.Expanded(T["B"]));
  T.SetFocusedNode(T["A"]);
  T.WMKeyDown('8', {ssShift});
  EXPECT_TRUE(T.Expanded(T["A"]));
  T.WMKeyDown(0xBF, {});
  EXPECT_FALSE(T.Expanded(T["A"]));
}

TEST_F(InteractionFixture, TheCursorOverNodeBordersAndHotNodes) {
  T.Set(toNodeHeightResize, true);
  T.AddColumns({200});
  T.Header().Columns()[0]->SetFixed(true);
  const TRect b = T.GetDisplayRect(T["B"], NoColumn, false);
  T.WMMouseMove({}, TPoint{50, b.Bottom - 2});  // lower splitter of B
  EXPECT_EQ(P.CurrentCursor, crVSplit);
  T.WMMouseMove({}, TPoint{50, b.Top});  // upper splitter: the border of A
  EXPECT_EQ(P.CurrentCursor, crVSplit);
  T.OnCanSplitterResizeNode = [this](TBaseVirtualTree*, TPoint, PVirtualNode node, TColumnIndex, bool& allowed) {
    allowed = T.Name(node) != "A";
  };
  T.WMMouseMove({}, TPoint{50, b.Top});
  EXPECT_EQ(P.CurrentCursor, crDefault);
  T.WMMouseMove({}, TPoint{50, (b.Top + b.Bottom) / 2});
  EXPECT_EQ(P.CurrentCursor, crDefault);
  // The hot node shows HotCursor with toHotTrack; OnGetCursor has the last word.
  T.Set(toHotTrack, true);
  T.SetHotCursor(crHandPoint);
  T.WMMouseMove({}, Label("C"));
  EXPECT_EQ(P.CurrentCursor, crHandPoint);
  T.OnGetCursor = [](TBaseVirtualTree*, TVTCursor& cursor) { cursor = crIBeam; };
  T.WMMouseMove({}, Label("D"));
  EXPECT_EQ(P.CurrentCursor, crIBeam);
}

// The cursor is chosen on every move the tree handles, also while a rubber
// band is pending or running and while a row border is dragged: OnGetCursor
// is asked each time and the splitter cursor stays on the moving border.
TEST_F(InteractionFixture, TheCursorFollowsEveryMoveWhileTracking) {
  T.Set(toMultiSelect, true);
  T.Set(toFullRowSelect, false);
  T.WMButtonDown(mbLeft, {}, TPoint{150, 5});  // right of A's label
  ASSERT_TRUE(T.TreeStates().Contains(tsDrawSelPending));
  T.OnGetCursor = [](TBaseVirtualTree*, TVTCursor& cursor) { cursor = crCross; };
  T.WMMouseMove({}, TPoint{149, 6});  // inside the drag threshold
  EXPECT_EQ(P.CurrentCursor, crCross);
  T.OnGetCursor = [](TBaseVirtualTree*, TVTCursor& cursor) { cursor = crSizeAll; };
  T.WMMouseMove({}, TPoint{10, 65});
  ASSERT_TRUE(T.TreeStates().Contains(tsDrawSelecting));
  EXPECT_EQ(P.CurrentCursor, crSizeAll);
  T.WMButtonUp(mbLeft, {}, TPoint{10, 65});
  T.OnGetCursor = nullptr;

  T.Set(toNodeHeightResize, true);
  T.AddColumns({200});
  T.Header().Columns()[0]->SetFixed(true);
  const TRect b = T.GetDisplayRect(T["B"], NoColumn, false);
  T.WMMouseMove({}, TPoint{50, b.Bottom - 2});
  T.WMButtonDown(mbLeft, {}, TPoint{50, b.Bottom - 2});
  P.CurrentCursor = crDefault;  // the window showed its own cursor meanwhile
  for (const int32_t y : {b.Bottom + 6, b.Bottom + 12}) {
    SCOPED_TRACE(y);
    T.WMMouseMove({}, TPoint{50, y});
    ASSERT_TRUE(T.TreeStates().Contains(tsNodeHeightTracking));
    EXPECT_EQ(P.CurrentCursor, crVSplit);
  }
  T.WMButtonUp(mbLeft, {}, TPoint{50, b.Bottom + 12});
}

TEST_F(InteractionFixture, NodeHeightTrackingAsksItsEvents) {
  T.Set(toNodeHeightResize, true);
  T.Set(toNodeHeightDblClickResize, true);
  // Row borders move in a fixed column.
  T.AddColumns({200});
  T.Header().Columns()[0]->SetFixed(true);
  const TRect b = T.GetDisplayRect(T["B"], NoColumn, false);
  bool allow = false;
  T.OnNodeHeightTracking = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TShiftState, TPoint&, TPoint,
                               bool& allowed) { allowed = allow; };
  T.WMButtonDown(mbLeft, {}, TPoint{50, b.Bottom - 2});
  T.WMMouseMove({}, TPoint{50, b.Bottom + 10});
  T.WMMouseMove({}, TPoint{50, b.Bottom + 11});
  EXPECT_EQ(T["B"]->NodeHeight, 20);
  allow = true;
  T.WMMouseMove({}, TPoint{50, b.Top + 33});
  EXPECT_EQ(T["B"]->NodeHeight, 33);
  T.WMButtonUp(mbLeft, {}, TPoint{50, b.Top + 33});
  // A double click on the border gives the default height back, in a fixed column only.
  T.Header().Columns()[0]->SetFixed(false);
  T.WMButtonDblClk(mbLeft, {}, TPoint{50, b.Top + 32});
  EXPECT_EQ(T["B"]->NodeHeight, 33);
  T.Header().Columns()[0]->SetFixed(true);
  T.OnNodeHeightDblClickResize = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TShiftState, TPoint,
                                     bool& allowed) { allowed = false; };
  T.WMButtonDblClk(mbLeft, {}, TPoint{50, b.Top + 32});
  EXPECT_EQ(T["B"]->NodeHeight, 33);
  T.OnNodeHeightDblClickResize = nullptr;
  T.WMButtonDblClk(mbLeft, {}, TPoint{50, b.Top + 32});
  EXPECT_EQ(T["B"]->NodeHeight, 20);
}

TEST_F(InteractionFixture, AColumnHeaderCheckBoxStepsThroughItsStates) {
  T.AddColumns({100});
  TVirtualTreeColumn* c = T.Header().Columns()[0];
  c->SetCheckType(ctTriStateCheckBox);
  T.UpdateColumnCheckState(c);
  EXPECT_EQ(c->CheckState(), csCheckedNormal);
  T.UpdateColumnCheckState(c);
  EXPECT_EQ(c->CheckState(), csMixedNormal);
  T.UpdateColumnCheckState(c);
  EXPECT_EQ(c->CheckState(), csUncheckedNormal);
}

struct HintCase {
  const char* Name;
  TVTHintMode Mode;
  const char* Node;      // under the cursor
  int32_t Width;         // of the client area
  bool WithHintEvent;
  const char* Text;      // "" = no hint
};

TEST(TreeHints, ByHintMode) {
  const HintCase cases[] = {
      {"tooltip of a cut-off text", hmTooltip, "LongerName", 60, false, "LongerName"},
      {"no tooltip when the text fits", hmTooltip, "LongerName", 200, false, ""},
      {"tooltip from OnGetHint", hmTooltip, "LongerName", 60, true, "hint of LongerName"},
      {"node hint", hmHint, "LongerName", 200, true, "hint of LongerName"},
      {"node hint without an event: the control's", hmHint, "Short", 200, false, "control|the long part"},
      {"the control's hint, short part", hmDefault, "Short", 200, true, "control"},
      {"below the last node: the control's with hmHintAndDefault", hmHintAndDefault, "", 200, true, "control"},
      {"below the last node: none with hmHint", hmHint, "", 200, true, ""},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform p;
    p.Client = TRect{0, 0, c.Width, 100};
    TTextTree t{p};
    t.Build("Short,LongerName");
    t.UpdateScrollBars(true);
    t.SetHintMode(c.Mode);
    t.SetHint("control|the long part");
    if (c.WithHintEvent)
      t.OnGetHint = [&t](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVTTooltipLineBreakStyle&,
                         std::string& text) { text = "hint of " + t.Name(n); };
    TBaseVirtualTree::THintRequest request;
    if (*c.Node) {
      const TRect text = t.GetDisplayRect(t[c.Node], NoColumn, true);
      request.CursorPos = TPoint{text.Left + 5, (text.Top + text.Bottom) / 2};
    } else {
      request.CursorPos = TPoint{20, 90};
    }
    const bool shown = t.GetHint(request);
    EXPECT_EQ(shown, *c.Text != 0);
    EXPECT_EQ(shown ? request.HintText : "", c.Text);
    EXPECT_EQ(t.TreeStates().Contains(tsHint), shown);
    t.OnGetHint = nullptr;
  }
}

TEST(TreeHints, WhereAHintShowsAndWhenItComesBack) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 60, 100};
  TTextTree t{p};
  t.Build("Short,LongerName");
  t.UpdateScrollBars(true);
  const TRect text = t.GetDisplayRect(t["LongerName"], NoColumn, true, true);
  TBaseVirtualTree::THintRequest r;
  r.CursorPos = TPoint{text.Left + 5, text.Top + 5};
  ASSERT_TRUE(t.GetHint(r));
  // A tooltip lies over the text itself and stays while the cursor is on it.
  EXPECT_EQ(RectText(r.CursorRect), RectText(text));
  EXPECT_EQ(r.HintPos, (TPoint{text.Left, text.Top}));
  EXPECT_EQ(r.Node, t["LongerName"]);
  // Asked again in the same rectangle: nothing until the cursor was elsewhere.
  TBaseVirtualTree::THintRequest again;
  again.CursorPos = r.CursorPos;
  EXPECT_FALSE(t.GetHint(again));
  EXPECT_TRUE(t.GetHint(again));
  // A node hint shows below the cell.
  t.SetHintMode(hmHint);
  t.SetHint("h");
  t.MouseLeave();
  TBaseVirtualTree::THintRequest below;
  below.CursorPos = r.CursorPos;
  ASSERT_TRUE(t.GetHint(below));
  EXPECT_EQ(below.HintPos.Y, t.GetDisplayRect(t["LongerName"], NoColumn, false).Bottom + 2);
  // No hints while a button holds the mouse or without ShowHint.
  t.MouseLeave();
  EXPECT_FALSE(t.GetHint(below, true));
  t.SetShowHint(false);
  EXPECT_FALSE(t.GetHint(below));
  // An owner-drawn hint without a size shows nothing.
  t.SetShowHint(true);
  t.OnGetHintKind = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TVTHintKind& kind) { kind = vhkOwnerDraw; };
  EXPECT_FALSE(t.GetHint(below));
  t.OnGetHintSize = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TRect& size) { size = TRect{0, 0, 40, 20}; };
  EXPECT_TRUE(t.GetHint(below));
  EXPECT_EQ(below.Kind, vhkOwnerDraw);
  t.OnGetHintKind = nullptr;
  t.OnGetHintSize = nullptr;
}

TEST(TreeHints, AColumnsHintOverTheHeader) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 100};
  TTextTree t{p};
  t.AddColumns({100, 100});
  t.ShowHeader();
  t.Header().SetHeight(20);
  t.Header().Columns()[1]->SetHint("second column");
  TBaseVirtualTree::THintRequest r;
  r.CursorPos = TPoint{150, 10};
  EXPECT_FALSE(t.GetHint(r));  // not without hoShowHint
  t.Set(hoShowHint, true);
  ASSERT_TRUE(t.GetHint(r));
  EXPECT_EQ(r.HintText, "second column");
  EXPECT_TRUE(r.Header);
  EXPECT_EQ(RectText(r.CursorRect), "(100,0,200,20)");
  EXPECT_GE(r.HintPos.Y, 20);
}

TEST_F(InteractionFixture, ExpandingScrollsTheNewChildrenIntoView) {
  // Default options: toAutoScrollOnExpand. B's child would show below the
  // client area once D, E and F are above... scroll so that E is at the top.
  T.Build("G(G1,G2,G3)");
  T.SetOffsetY(-40);  // C at the top, G the last row shown
  ASSERT_EQ(T.OffsetY(), -40);
  T.ToggleNode(T["G"]);
  // The subtree fits: its last child comes into view at the bottom.
  EXPECT_EQ(T.GetDisplayRect(T["G3"], NoColumn, false).Bottom, 100);
  // A subtree taller than the client area: the node goes to the top.
  T.Build("H(H1,H2,H3,H4,H5,H6)");
  T.ToggleNode(T["H"]);
  EXPECT_EQ(T.GetDisplayRect(T["H"], NoColumn, false).Top, 0);
  // Without the option nothing moves.
  T.Set(toAutoScrollOnExpand, false);
  T.ToggleNode(T["H"]);
  const int32_t offset = T.OffsetY();
  T.ToggleNode(T["A"]);
  EXPECT_EQ(T.OffsetY(), offset);
}

TEST_F(InteractionFixture, WithChildrenAboveTheExpandedNodeStaysPut) {
  T.Set(toChildrenAbove, true);
  T.Set(toAutoScrollOnExpand, false);
  T.SetOffsetY(-20);
  const int32_t before = T.GetDisplayRect(T["B"], NoColumn, false).Top;
  T.ToggleNode(T["B"]);
  EXPECT_EQ(T.GetDisplayRect(T["B"], NoColumn, false).Top, before);
  EXPECT_EQ(T.GetDisplayRect(T["B1"], NoColumn, false).Bottom, before);
}

TEST_F(InteractionFixture, TheToggleAnimationScrollsTheRowsBelow) {
  T.SetAnimationDuration(20);
  ASSERT_TRUE(T.TreeOptions().AnimationOptions().Contains(toAnimatedToggle));
  P.Log.clear();
  T.ToggleNode(T["A"]);
  // The rows below A move down in steps, by at most the two children's
  // height (a slow machine cuts the animation short), on the window's device
  // context, which is taken once and given back.
  auto moved = [&] {
    int32_t sum = 0;
    for (const std::string& line : P.Logged("pixels ")) sum += std::stoi(line.substr(7));
    return sum;
  };
  EXPECT_GT(moved(), 0);
  EXPECT_LE(moved(), 40);
  const std::string first = P.Logged("pixels ").at(0);
  EXPECT_EQ(first.substr(first.find(' ', 7) + 1), "(0,20,200,100)");
  EXPECT_EQ(P.Logged("begin drawing").size(), 1u);
  EXPECT_EQ(P.Logged("end drawing").size(), 1u);
  EXPECT_TRUE(P.Logged("scroll ").empty());  // the pixels move, nothing is painted meanwhile
  P.Log.clear();
  T.ToggleNode(T["A"]);
  EXPECT_LT(moved(), 0);
  EXPECT_GE(moved(), -40);
  // Inside an update block no animation runs.
  P.Log.clear();
  T.BeginUpdate();
  T.ToggleNode(T["A"]);
  T.EndUpdate();
  EXPECT_TRUE(P.Logged("pixels ").empty());
}

// A tree whose animation runs every step at once, one pixel each (Animate is
// virtual), so that the steps of the toggle can be read off the log.
class TInstantAnimationTree : public TTextTree {
 public:
  using TTextTree::TTextTree;
  bool Animate(uint32_t Steps, uint32_t Duration, const std::function<bool(uint32_t, uint32_t, void*)>& Callback,
               void* Data) override {
    AskedSteps = Steps;
    AskedDuration = Duration;
    for (uint32_t i = 0; i < Steps; ++i)
      if (!Callback(i, 1, Data)) break;
    Callback(0, 0, Data);
    return true;
  }
  uint32_t AskedSteps = 0;
  uint32_t AskedDuration = 0;
};

TEST(ToggleAnimation, StepsScrollTheBandsAndTheFirstFillsTheStripeColumnByColumn) {
  struct Case {
    const char* Name;
    int32_t ClientHeight;
    bool Advanced;
    uint32_t Steps;
    std::vector<std::string> Pixels;  // distinct lines, in order of first appearance, with their counts below
    std::vector<size_t> Counts;
    std::vector<std::string> Fills;
  };
  // D's row is 60..80 and its three children are 60 px high.
  const uint32_t window = clWindow;
  const Case cases[] = {
      {"below only", 100, false, 20, {"pixels 1 (0,80,200,100)"}, {20}, {"fill (0,80,200,81) " + std::to_string(window)}},
      {"the rows above move up twice as fast", 100, true, 20,
       {"pixels 1 (0,80,200,100)", "pixels -2 (0,0,200,80)"}, {20, 20},
       {"fill (0,80,200,81) " + std::to_string(window), "fill (0,78,200,80) " + std::to_string(window)}},
      {"no rows below: the rows above alone at the first band's pace", 80, true, 60,
       {"pixels -1 (0,0,200,80)"}, {60}, {"fill (0,79,200,80) " + std::to_string(window)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingPlatform p;
    p.Client = TRect{0, 0, 200, c.ClientHeight};
    TInstantAnimationTree t{p};
    t.Build("A,B,C,D(D1,D2,D3)");
    t.SetAnimationDuration(150);
    if (c.Advanced) {
      TVTAnimationOptions a = t.TreeOptions().AnimationOptions();
      a.Include(toAdvancedAnimatedToggle);
      t.TreeOptions().SetAnimationOptions(a);
      TVTAutoOptions o = t.TreeOptions().AutoOptions();
      o.Include(toAutoScrollOnExpand);
      t.TreeOptions().SetAutoOptions(o);
    }
    t.UpdateScrollBars(true);
    p.Log.clear();
    t.ToggleNode(t["D"]);
    EXPECT_EQ(t.AskedSteps, c.Steps);
    EXPECT_EQ(t.AskedDuration, 150u);
    std::vector<std::string> distinct;
    std::vector<size_t> counts;
    for (const std::string& line : p.Logged("pixels ")) {
      auto it = std::find(distinct.begin(), distinct.end(), line);
      if (it == distinct.end()) {
        distinct.push_back(line);
        counts.push_back(1);
      } else {
        ++counts[static_cast<size_t>(it - distinct.begin())];
      }
    }
    EXPECT_EQ(distinct, c.Pixels);
    EXPECT_EQ(counts, c.Counts);
    EXPECT_EQ(p.Logged("fill "), c.Fills);
  }
}

TEST(ToggleAnimation, TheSecondBandCarriesItsRoundingFromStepToStep) {
  // Client 105 high: D's children overflow by 35 px, so the rows above move up
  // 35 px while those below move down 25 px: 1.4 px for every pixel.
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 105};
  TInstantAnimationTree t{p};
  t.Build("A,B,C,D(D1,D2,D3)");
  t.SetAnimationDuration(150);
  TVTAnimationOptions a = t.TreeOptions().AnimationOptions();
  a.Include(toAdvancedAnimatedToggle);
  t.TreeOptions().SetAnimationOptions(a);
  TVTAutoOptions o = t.TreeOptions().AutoOptions();
  o.Include(toAutoScrollOnExpand);
  t.TreeOptions().SetAutoOptions(o);
  t.UpdateScrollBars(true);
  p.Log.clear();
  t.ToggleNode(t["D"]);
  EXPECT_EQ(t.AskedSteps, 25u);
  std::vector<int32_t> above;
  int32_t below = 0;
  for (const std::string& line : p.Logged("pixels ")) {
    const int32_t dy = std::stoi(line.substr(7));
    if (dy < 0) above.push_back(-dy);
    else below += dy;
  }
  EXPECT_EQ(below, 25);
  // round((1 + carried) x 1.4), carried := 1.4 + carried - that: 1, 2, 1, 2, 1, ...
  ASSERT_EQ(above.size(), 25u);
  for (size_t i = 0; i < above.size(); ++i) EXPECT_EQ(above[i], (i % 5 == 1 || i % 5 == 3) ? 2 : 1) << i;
  int32_t sum = 0;
  for (int32_t v : above) sum += v;
  EXPECT_EQ(sum, 35);
  // After the animation the view has moved as far: D's children end at the bottom.
  EXPECT_EQ(t.GetDisplayRect(t["D3"], NoColumn, false).Bottom, 105);
}

TEST(ToggleAnimation, UnderAVisibleHeaderTheStripeTakesEachColumnsColour) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 120};
  TInstantAnimationTree t{p};
  t.AddColumns({80, 60});
  t.ShowHeader();
  t.Header().SetHeight(20);
  t.Header().Columns()[0]->SetColor(0x0000FF);
  t.Header().Columns()[1]->SetColor(0x00FF00);
  t.Build("A(A1),B,C");
  t.SetAnimationDuration(150);
  t.UpdateScrollBars(true);
  p.Log.clear();
  t.ToggleNode(t["A"]);
  // Rows start below the 20 px header: A is 20..40, the band below it 40..120.
  EXPECT_EQ(p.Logged("fill "), (std::vector<std::string>{"fill (0,40,80,41) " + std::to_string(0x0000FF),
                                                          "fill (80,40,140,41) " + std::to_string(0x00FF00),
                                                          "fill (140,40,200,41) " + std::to_string(clWindow)}));
  // A column that takes its parent's colour shows the tree's.
  TVTColumnOptions options = t.Header().Columns()[1]->Options();
  options.Include(coParentColor);
  t.Header().Columns()[1]->SetOptions(options);
  t.ToggleNode(t["A"]);
  p.Log.clear();
  t.ToggleNode(t["A"]);
  EXPECT_EQ(p.Logged("fill "), (std::vector<std::string>{"fill (0,40,80,41) " + std::to_string(0x0000FF),
                                                          "fill (80,40,140,41) " + std::to_string(clWindow),
                                                          "fill (140,40,200,41) " + std::to_string(clWindow)}));
}

TEST_F(InteractionFixture, ADragCarriedByTheWindowsDragManager) {
  P.DragManager = true;
  T.SetDragMode(dmAutomatic);
  T.Set(toFullRowDrag, true);
  T.OnStartDrag = [this](TBaseVirtualTree*, void*&) { Events.push_back("start"); };
  T.OnEndDrag = [this](TBaseVirtualTree*, void* target, int32_t, int32_t) {
    Events.push_back(target ? "end on something" : "end on nothing");
  };
  T.OnDragDrop = [this](TBaseVirtualTree*, void* source, TShiftState, TPoint, TDropMode) {
    Events.push_back(std::string("drop from ") + static_cast<const char*>(source) + " on " +
                     T.Name(T.DropTargetNode()));
  };
  const TPoint start = Label("C");
  T.WMButtonDown(mbLeft, {}, start);
  T.WMMouseMove({}, TPoint{start.X + 10, start.Y});
  EXPECT_EQ(P.Logged("drag manager").size(), 1u);
  EXPECT_TRUE(T.TreeStates().Contains(tsDragging));
  EXPECT_EQ(T.DragSelection().size(), 1u);
  // The manager raises the start and carries the moves; the tree's own moves
  // do nothing meanwhile.
  void* dragObject = nullptr;
  T.DoStartDrag(dragObject);
  T.WMMouseMove({}, Label("D"));
  EXPECT_EQ(T.DropTargetNode(), nullptr);
  // The drag ended elsewhere: the end event, then the button is released.
  T.DoEndDrag(nullptr, Label("D"));
  EXPECT_EQ(Events, (std::vector<std::string>{"start", "end on nothing"}));
  EXPECT_FALSE(T.TreeStates().ContainsAny({tsDragging, tsLeftButtonDown, tsDragPending}));

  // Another control's drag over this tree and its drop.
  Events.clear();
  static const char listBox[] = "list box";
  void* source = const_cast<char*>(listBox);
  T.OnDragOver = [](TBaseVirtualTree*, void*, TShiftState, TDragState, TPoint, TDropMode, bool& accept) {
    accept = true;
  };
  EXPECT_TRUE(T.DragOver(source, {}, dsDragEnter, Label("B")));
  EXPECT_TRUE(T.DragOver(source, {}, dsDragMove, Label("E")));
  T.DragDrop(source, {}, Label("E"));
  EXPECT_EQ(Events, std::vector<std::string>{"drop from list box on E"});
  EXPECT_FALSE(T.TreeStates().ContainsAny({tsDragging, tsDragFinished}));
  EXPECT_EQ(T.DropTargetNode(), nullptr);
}

TEST_F(InteractionFixture, ADockingDragOnlyAnnouncesItself) {
  T.SetDragMode(dmAutomatic);
  T.Set(toFullRowDrag, true);
  T.SetDragKind(dkDock);
  bool docked = false;
  std::string ended;
  T.OnStartDock = [&](TBaseVirtualTree*, void*&) { docked = true; };
  T.OnEndDock = [&](TBaseVirtualTree*, void* target, int32_t x, int32_t y) {
    ended += (target ? "site " : "no site ") + std::to_string(x) + "," + std::to_string(y) + ";";
  };
  const TPoint start = Label("C");
  T.WMButtonDown(mbLeft, {}, start);
  T.WMMouseMove({}, TPoint{start.X + 10, start.Y});
  EXPECT_TRUE(docked);
  EXPECT_FALSE(T.TreeStates().ContainsAny({tsDragging, tsDragPending}));
  EXPECT_EQ(ended, "");
  // The release ends the docking drag over no dock site; it is no click.
  T.WMButtonUp(mbLeft, {}, TPoint{start.X + 10, start.Y});
  EXPECT_EQ(ended, "no site " + std::to_string(start.X + 10) + "," + std::to_string(start.Y) + ";");
  T.WMButtonUp(mbLeft, {}, start);
  EXPECT_EQ(ended, "no site " + std::to_string(start.X + 10) + "," + std::to_string(start.Y) + ";");
}

TEST_F(InteractionFixture, TypedCharactersReachOnUTF8KeyPress) {
  std::string typed;
  T.OnUTF8KeyPress = [&](TBaseVirtualTree*, std::string& key) { typed += key; };
  T.WMChar(u"a");
  T.WMChar(u"\u00e9");
  T.WMChar(std::u16string_view(u"\U0001F600"));
  EXPECT_EQ(typed, "a\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace lorimand::test

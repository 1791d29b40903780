// Check states with their propagation, selection and focus, and sorting.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TreeTestSupport.h"

namespace lorimand {
namespace {

using test::TNamedTree;

// The enumerator's value is the index, so the table holds only while TCheckState runs unchecked,
// checked, mixed, with each normal state directly before its pressed one. A star marks the pressed
// form: csCheckedPressed has the value 3 and gives "c*".
std::string StateName(TCheckState s) {
  static const char* names[] = {"u", "u*", "c", "c*", "m", "m*"};
  return names[s];
}

// A tri-state parent P over children whose types come from a short code:
// 'c' check box, 't' tri-state box, 'r' radio button, 'n' none.
struct TCheckTree : TNamedTree {
  // Builds the nodes first and hooks the events last, so Log starts empty and holds only what a
  // test causes. Auto sorting goes off before the first node is added, which keeps K0, K1 and so
  // on in the order of the code letters. Expected strings count on that order.
  explicit TCheckTree(const std::string& kids) {
    Set(toAutoSort, false);
    PVirtualNode p = Add(nullptr, "P");
    SetCheckType(p, ctTriStateCheckBox);
    for (size_t i = 0; i < kids.size(); ++i) {
      PVirtualNode k = Add(p, "K" + std::to_string(i));
      SetCheckType(k, kids[i] == 'c'   ? ctCheckBox
                      : kids[i] == 't' ? ctTriStateCheckBox
                      : kids[i] == 'r' ? ctRadioButton
                                       : ctNone);
    }
    // The walk itself uses the NoInit calls and each node is then initialised on purpose, so no
    // test meets a node that is still waiting for its initialisation.
    for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) InitNode(n);
    OnChecking = [this](TBaseVirtualTree*, PVirtualNode n, TCheckState& s, bool& allowed) {
      // The request is logged before the refusal is decided, so a refused node still leaves a
      // "checking" entry and only its "checked" entry is absent.
      Log.push_back("checking " + Name(n) + " " + StateName(s));
      if (Refuse == Name(n)) allowed = false;
    };
    OnChecked = [this](TBaseVirtualTree*, PVirtualNode n) { Log.push_back("checked " + Name(n)); };
  }
  // Gives the states in tree order, P first and then its children, with a space after each one.
  // The trailing space is part of every expected string: P mixed over a checked and an unchecked
  // child reads "m c u ".
  std::string States() {
    std::string s;
    for (PVirtualNode n = GetFirstNoInit(); n; n = GetNextNoInit(n)) s += StateName(n->CheckState) + " ";
    return s;
  }
  std::vector<std::string> Log;
  // Holds the name of the single node that says no. The empty default matches no node, since every
  // node here has a name.
  std::string Refuse;
};

struct TCheckCase {
  const char* Kids;
  const char* Start;   // the children's states before, one letter each (u, c, m)
  const char* Node;    // the node clicked
  TCheckState State;   // the state it is given
  const char* Refuse;  // a node whose OnChecking refuses
  const char* Expect;  // states of P and the children after
};

TEST(TreeCheckStates, TriStatePropagationTable) {
  const TCheckCase cases[] = {
      {"ccc", "uuu", "P", csCheckedNormal, "", "c c c c "},
      {"ccc", "uuu", "P", csCheckedNormal, "K1", "m c u c "},  // a refusing child keeps its state
      {"ccc", "ucu", "K1", csUncheckedNormal, "", "u u u u "},
      {"ccc", "ucu", "K0", csCheckedNormal, "", "m c c u "},
      {"ccc", "ccu", "K2", csCheckedNormal, "", "c c c c "},
      {"cr", "uu", "K0", csCheckedNormal, "", "c c u "},  // radio buttons do not count
      {"cct", "uuu", "K2", csMixedNormal, "", "m u u m "},
      {"ccn", "ccu", "P", csCheckedNormal, "", "c c c u "},
      {"ccc", "ccc", "K0", csCheckedNormal, "", "u c c c "},  // same state: nothing (P stays as set up)
  };
  for (const TCheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kids) + " " + c.Start + " " + c.Node);
    TCheckTree tree(c.Kids);
    PVirtualNode p = tree.Find("P");
    int i = 0;
    // Writes the starting states straight into the nodes, which raises no events and moves nothing
    // up to P. P therefore starts unchecked even where its children are all checked, and the last
    // row of the table depends on that. In the fourth row K0 joins the checked K1 while K2 stays
    // unchecked, so P becomes mixed: "m c c u ".
    for (PVirtualNode k = p->FirstChild; k; k = k->NextSibling, ++i)
      k->CheckState = c.Start[i] == 'c' ? csCheckedNormal : c.Start[i] == 'm' ? csMixedNormal : csUncheckedNormal;
    tree.Refuse = c.Refuse;
    tree.SetCheckState(tree.Find(c.Node), c.State);
    EXPECT_EQ(tree.States(), c.Expect);
  }
}

// P is asked once, before any child, and reports "checked" only after the last child is through.
// The children's changes do not travel back up in between, or the log would hold further "checking
// P" entries.
TEST(TreeCheckStates, EventsOfAParentCheckReachEveryChildThenTheParent) {
  TCheckTree tree("ccc");
  tree.SetCheckState(tree.Find("P"), csCheckedNormal);
  EXPECT_EQ(tree.Log, (std::vector<std::string>{"checking P c", "checking K0 c", "checked K0", "checking K1 c",
                                                "checked K1", "checking K2 c", "checked K2", "checked P"}));
}

// A child's change is made before its parent is asked, so a refusal above does not take it back.
// With K0 checked and K1 not, P is asked for mixed. Once K1 is checked too, P is asked for
// checked, and ApplyCheckState answers false although K1 has changed.
TEST(TreeCheckStates, ARefusingParentFailsTheChangeWithoutOnChecked) {
  TCheckTree tree("cc");
  tree.Refuse = "P";
  tree.SetCheckState(tree.Find("K0"), csCheckedNormal);
  EXPECT_EQ(tree.States(), "u c u ");  // the parent refused to follow; the child's state moved all the same
  EXPECT_EQ(tree.Log, (std::vector<std::string>{"checking K0 c", "checking P m"}));
  EXPECT_FALSE(tree.ApplyCheckState(tree.Find("K1"), csCheckedNormal));  // P refuses again
  EXPECT_EQ(tree.Log.back(), "checking P c");
  EXPECT_EQ(tree.States(), "u c c ");
}

// The log is cleared after the first click so that it shows the second one alone. K0 loses its
// check without a "checking" or "checked" entry of its own. P stays unchecked because radio
// buttons have no say in the parent's state.
TEST(TreeCheckStates, RadioButtonsClearTheirSiblingsSilently) {
  TCheckTree tree("rrr");
  tree.SetCheckState(tree.Find("K0"), csCheckedNormal);
  tree.Log.clear();
  tree.SetCheckState(tree.Find("K1"), csCheckedNormal);
  EXPECT_EQ(tree.States(), "u u c u ");
  EXPECT_EQ(tree.Log, (std::vector<std::string>{"checking K1 c", "checked K1"}));
}

TEST(TreeCheckStates, ReadOnlyAndDisabledNodesRefuse) {
  TCheckTree tree("cc");
  tree.Set(toReadOnly, true);
  tree.SetCheckState(tree.Find("K0"), csCheckedNormal);
  EXPECT_EQ(tree.States(), "u u u ");
  // A read-only tree turns the change down before OnChecking is raised, so not even a "checking"
  // entry appears.
  EXPECT_TRUE(tree.Log.empty());
  TCheckTree other("cc");
  other.SetDisabled(other.Find("K1"), true);
  other.SetCheckState(other.Find("P"), csCheckedNormal);
  // The disabled K1 keeps its state, so P cannot end as checked although that was asked for: one
  // child checked and one not makes it mixed.
  EXPECT_EQ(other.States(), "m c u ");
  // A child that refuses must not leave the propagation mark behind, as later changes would then
  // be taken for part of a running propagation.
  EXPECT_FALSE(other.CheckPropagationActive());
  EXPECT_FALSE(other.TreeStates().Contains(tsCheckPropagation));
}

TEST(TreeCheckStates, ClickAndPressTables) {
  // Type and From go into DetermineNextCheckState and Next is the answer wanted. A tri-state box
  // goes round unchecked, checked, mixed. A pressed state counts like its normal one, a radio
  // button stays checked, and a plain check box leaves mixed for checked.
  struct Case {
    TCheckType Type;
    TCheckState From, Next;
  } clicks[] = {
      {ctTriStateCheckBox, csUncheckedNormal, csCheckedNormal}, {ctTriStateCheckBox, csCheckedNormal, csMixedNormal},
      {ctTriStateCheckBox, csMixedNormal, csUncheckedNormal},   {ctTriStateCheckBox, csUncheckedPressed, csCheckedNormal},
      {ctCheckBox, csCheckedNormal, csUncheckedNormal},         {ctCheckBox, csMixedNormal, csCheckedNormal},
      {ctRadioButton, csCheckedNormal, csCheckedNormal},        {ctNone, csUncheckedNormal, csMixedNormal},
  };
  for (const Case& c : clicks) EXPECT_EQ(DetermineNextCheckState(c.Type, c.From), c.Next) << int(c.Type) << int(c.From);
  // Both tables are indexed by the state's value. Pressing a pressed state, or releasing a
  // released one, gives the same state back: entries 0 and 1 of the first table are both
  // csUncheckedPressed.
  const TCheckState pressed[] = {csUncheckedPressed, csUncheckedPressed, csCheckedPressed,
                                 csCheckedPressed,   csMixedPressed,     csMixedPressed};
  const TCheckState released[] = {csUncheckedNormal, csUncheckedNormal, csCheckedNormal,
                                  csCheckedNormal,   csMixedNormal,     csMixedNormal};
  for (int s = 0; s < 6; ++s) {
    EXPECT_EQ(PressedCheckState(static_cast<TCheckState>(s)), pressed[s]);
    EXPECT_EQ(UnpressedCheckState(static_cast<TCheckState>(s)), released[s]);
  }
  TCheckTree tree("c");
  PVirtualNode k = tree.Find("K0");
  std::vector<TCheckState> seen;
  // P loses its check type so that the three clicks on K0 do not change P's state as well. The
  // search at the end relies on this.
  tree.SetCheckType(tree.Find("P"), ctNone);
  tree.SetCheckType(k, ctTriStateCheckBox);
  for (int i = 0; i < 3; ++i) {
    tree.SetCheckState(k, DetermineNextCheckState(k->CheckType, k->CheckState));
    seen.push_back(k->CheckState);
  }
  EXPECT_EQ(seen, (std::vector<TCheckState>{csCheckedNormal, csMixedNormal, csUncheckedNormal}));
  // The search goes by the state alone. P has no check type but is still unchecked, and it comes
  // before K0, which is unchecked again after three clicks.
  EXPECT_EQ(tree.Name(tree.GetFirstChecked(csUncheckedNormal)), "P");
}

// Without toMultiSelect, selecting B drops A and raises OnRemoveFromSelection for it once.
// Selecting the root node is ignored: it neither joins the selection nor clears it.
TEST(TreeSelection, SingleSelectionReplacesTheSelectedNode) {
  TNamedTree tree;
  tree.Build("A,B,C");
  std::vector<std::string> removed;
  tree.OnRemoveFromSelection = [&](TBaseVirtualTree*, PVirtualNode n) { removed.push_back(tree.Name(n)); };
  tree.SetSelected(tree.Find("A"), true);
  tree.SetSelected(tree.Find("B"), true);
  EXPECT_EQ(tree.Selection(), "B");
  EXPECT_EQ(removed, (std::vector<std::string>{"A"}));
  tree.SetSelected(tree.RootNode(), true);
  EXPECT_EQ(tree.SelectedCount(), 1);
  EXPECT_EQ(tree.Name(tree.GetFirstSelected()), "B");
}

// B and D are already selected, so only A, C and E raise OnAddToSelection. The whole step raises a
// single OnChange with nil, since no one node stands for the change.
TEST(TreeSelection, SelectAllAddsTheRestInOneStep) {
  TNamedTree tree;
  tree.Build("A,B,C,D,E");
  tree.Set(toMultiSelect, true);
  tree.SetSelected(tree.Find("B"), true);
  tree.SetSelected(tree.Find("D"), true);
  int added = 0;
  std::vector<PVirtualNode> changes;
  tree.OnAddToSelection = [&](TBaseVirtualTree*, PVirtualNode) { ++added; };
  tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode n) { changes.push_back(n); };
  tree.SelectAll(false);
  EXPECT_EQ(added, 3);
  EXPECT_EQ(changes, (std::vector<PVirtualNode>{nullptr}));
  EXPECT_EQ(tree.SelectedCount(), 5);
}

// The nodes are selected as B, A1, A, yet come back in tree order. With the parents resolved, A1
// is left out because A already covers it. DeleteSelectedNodes has to cope with the same overlap,
// as A1 disappears together with A.
TEST(TreeSelection, SortedSelectionResolvesSelectedParents) {
  TNamedTree tree;
  tree.Build("A(A1,A2),B");
  tree.Set(toMultiSelect, true);
  for (const char* n : {"B", "A1", "A"}) tree.SetSelected(tree.Find(n), true);
  auto names = [&](const std::vector<PVirtualNode>& v) {
    std::string s;
    for (PVirtualNode n : v) s += tree.Name(n);
    return s;
  };
  EXPECT_EQ(names(tree.GetSortedSelection(false)), "AA1B");
  EXPECT_EQ(names(tree.GetSortedSelection(true)), "AB");
  tree.DeleteSelectedNodes();
  EXPECT_EQ(tree.Outline(), "");
}

// Click and Shift+click over A(A1,A2),B(B1),C with B collapsed and A expanded.
struct TRangeCase {
  const char* Anchor;
  const char* Clicked;
  bool Ctrl;
  const char* Expect;
};

TEST(TreeSelection, RangeSelectionWalksRowsOnScreenOnly) {
  const TRangeCase cases[] = {
      {"A", "C", false, "A,A1,A2,B,C"},   // B1 is under a collapsed parent
      {"C", "A1", false, "A1,A2,B,C"},    // backwards
      {"B1", "C", false, "B,C"},           // an anchor off screen starts at the row before it
      {"A2", "A2", false, "A2"},
      {"A", "B", true, "A,A1,A2,B,X"},     // Ctrl+Shift adds to what is there
  };
  for (const TRangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.Anchor) + ".." + c.Clicked);
    TNamedTree tree;
    tree.Build("A(A1,A2),B(B1),C,X");
    tree.Set(toMultiSelect, true);
    // Only A is opened. B stays collapsed as Build left it, which is what keeps B1 off the screen
    // in these cases.
    tree.ToggleNode(tree.Find("A"));
    if (c.Ctrl) tree.SetSelected(tree.Find("X"), true);
    // The plain click sets the anchor from which the Shift+click then measures its range. It
    // leaves X selected, and the last case needs that, since X has to last through both clicks.
    tree.HandleClickSelection(nullptr, tree.Find(c.Anchor), {}, false);
    TShiftState shift{ssShift};
    if (c.Ctrl) shift.Include(ssCtrl);
    tree.HandleClickSelection(nullptr, tree.Find(c.Clicked), shift, false);
    EXPECT_EQ(tree.Selection(), c.Expect);
  }
}

TEST(TreeSelection, CtrlClickTogglesAndDisabledNodesStayOut) {
  TNamedTree tree;
  tree.Build("A,B,C");
  tree.Set(toMultiSelect, true);
  tree.SetDisabled(tree.Find("B"), true);
  tree.HandleClickSelection(nullptr, tree.Find("A"), {}, false);
  tree.HandleClickSelection(nullptr, tree.Find("C"), TShiftState{ssCtrl}, false);
  EXPECT_EQ(tree.Selection(), "A,C");
  tree.HandleClickSelection(nullptr, tree.Find("A"), TShiftState{ssCtrl}, false);
  EXPECT_EQ(tree.Selection(), "C");
  // The range from A to C runs across B, which is disabled and so is passed over.
  tree.SelectNodes(tree.Find("A"), tree.Find("C"), false);
  EXPECT_EQ(tree.Selection(), "A,C");
}

TEST(TreeSelection, DeletingInsideAnUpdateBlockPacksAtTheEnd) {
  TNamedTree tree;
  tree.Build("A,B,C");
  tree.Set(toMultiSelect, true);
  tree.SelectAll(false);
  std::vector<PVirtualNode> changes;
  tree.OnChange = [&](TBaseVirtualTree*, PVirtualNode n) { changes.push_back(n); };
  // Inside the block B's place in the selection is only given up, and the list is put in order by
  // EndUpdate. D may get B's old address, so a stale entry must not be mistaken for D, nor D for a
  // node already selected.
  tree.BeginUpdate();
  tree.DeleteNode(tree.Find("B"));
  EXPECT_EQ(tree.SelectedCount(), 2);  // the removed entry does not count
  PVirtualNode d = tree.Add(nullptr, "D");  // may reuse B's block
  tree.SetSelected(d, true);
  tree.EndUpdate();
  EXPECT_EQ(tree.Selection(), "A,C,D");
  EXPECT_EQ(changes.size(), 1u);
}

TEST(TreeSelection, AlwaysSelectNodeKeepsOneSelected) {
  TNamedTree tree;
  tree.Build("A(A1,A2),B");
  tree.Set(toAlwaysSelectNode, true);
  // A has to be open first, so that A1 is a row on screen when it is selected and the second
  // toggle really folds it away.
  tree.ToggleNode(tree.Find("A"));
  tree.SetSelected(tree.Find("A1"), true);
  tree.ToggleNode(tree.Find("A"));  // the selected row is folded away: its parent takes over
  EXPECT_EQ(tree.Selection(), "A");
  tree.DeleteNode(tree.Find("A"));  // a neighbour takes over
  EXPECT_EQ(tree.Selection(), "B");
}

TEST(TreeFocus, FocusEventsAndColumnRules) {
  TNamedTree tree;
  tree.Build("A,B");
  std::vector<std::string> log;
  bool allow = true;
  tree.OnFocusChanging = [&](TBaseVirtualTree*, PVirtualNode o, PVirtualNode n, TColumnIndex oc, TColumnIndex nc,
                             bool& a) {
    log.push_back("changing " + tree.Name(o) + ">" + tree.Name(n) + " " + std::to_string(oc) + ">" + std::to_string(nc));
    // The flag arrives with the tree's own verdict and is only ever narrowed. Column 3 does not
    // exist and comes in as refused, and assigning allow directly would override that.
    a = a && allow;
  };
  tree.OnFocusChanged = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c) {
    log.push_back("changed " + tree.Name(n) + " " + std::to_string(c));
  };
  tree.SetFocusedNode(tree.Find("A"));
  allow = false;
  tree.SetFocusedNode(tree.Find("B"));
  EXPECT_EQ(tree.Name(tree.FocusedNode()), "A");
  allow = true;
  tree.SetFocusedColumn(3);  // no such column: refused by default
  EXPECT_EQ(tree.FocusedColumn(), NoColumn);
  EXPECT_EQ(log, (std::vector<std::string>{"changing nil>A -1>-1", "changed A -1", "changing A>B -1>-1",
                                           "changing A>A -1>3"}));
  // Losing the focused node clears the focus and reports nil, so a handler of OnFocusChanged must
  // be ready for a nil node.
  tree.DeleteNode(tree.Find("A"));
  EXPECT_EQ(tree.FocusedNode(), nullptr);
  EXPECT_EQ(log.back(), "changed nil -1");
}

// Sorting: keys come from the names' last character.
TNamedTree& KeyedTree(TNamedTree& tree, const std::string& outline) {
  // Auto sorting goes off before Build, so the outline starts in the order written and only an
  // explicit sort changes it.
  tree.Set(toAutoSort, false);
  tree.Build(outline);
  // The handler keeps a reference to the tree, which is the very object that owns the handler. It
  // subtracts the last characters: a2 against b1 gives '2' - '1' = 1, so a2 goes after b1.
  tree.OnCompareNodes = [&tree](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int32_t& r) {
    r = tree.Name(a).back() - tree.Name(b).back();
  };
  return tree;
}

// Nodes with equal keys keep their order in both directions, so descending is not ascending read
// backwards. From a2,b1,c2 the result is a2,c2,b1, with a2 still before c2.
TEST(TreeSorting, StableInBothDirections) {
  struct Case {
    const char* Outline;
    TSortDirection Direction;
    const char* Expect;
  } cases[] = {
      {"a2,b1,c2", sdAscending, "b1,a2,c2"},
      {"a2,b1,c2", sdDescending, "a2,c2,b1"},
      {"a2,b1,c2", sdNone, "a2,c2,b1"},  // anything but ascending sorts descending
      {"a1,b1,c1,d1", sdAscending, "a1,b1,c1,d1"},
      {"e5,d4,c3,b2,a1", sdAscending, "a1,b2,c3,d4,e5"},
      {"x1(c3,a1,b2),y0", sdAscending, "y0,x1(a1,b2,c3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Outline);
    TNamedTree tree;
    KeyedTree(tree, c.Outline);
    tree.SortTree(NoColumn, c.Direction, true);
    EXPECT_EQ(tree.Outline(), c.Expect);
    // Sorting relinks the siblings, so their Index values have to be counted out again from 0.
    uint32_t i = 0;
    for (PVirtualNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) EXPECT_EQ(n->Index, i++);
  }
}

TEST(TreeSorting, MatchesAStableSortOnRandomKeys) {
  // The seed is constant, so each run sees the same sequence. Ten keys over up to 300 nodes make
  // many ties, which is where an unstable sort would show.
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    TNamedTree tree;
    tree.Set(toAutoSort, false);
    std::vector<std::pair<int, int>> keys;  // (key, original position)
    const int n = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      int key = static_cast<int>(rng() % 10);
      keys.push_back({key, i});
      // Each name is key and position, such as "3:17". std::stoi stops at the colon, so only the
      // key is compared, while the position shows in the outline whether ties were swapped.
      tree.Add(nullptr, std::to_string(key).append(":").append(std::to_string(i)));
    }
    tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int32_t& r) {
      r = std::stoi(tree.Name(a)) - std::stoi(tree.Name(b));
    };
    const bool up = round % 2 == 0;
    tree.Sort(nullptr, NoColumn, up ? sdAscending : sdDescending, true);
    // Descending uses a comparison of its own instead of reversing the result, as reversing would
    // turn the ties round too.
    std::stable_sort(keys.begin(), keys.end(), [&](auto x, auto y) { return up ? x.first < y.first : x.first > y.first; });
    std::string expect;
    for (auto [k, i] : keys)
      expect.append(expect.empty() ? "" : ",").append(std::to_string(k)).append(":").append(std::to_string(i));
    EXPECT_EQ(tree.Outline(), expect);
  }
}

TEST(TreeSorting, ColumnsOperationsAndAutoSort) {
  TNamedTree tree;
  KeyedTree(tree, "b2(z9,y8),a1(q9,p8)");
  std::vector<TColumnIndex> columns;
  std::vector<std::string> ops;
  // This is a copy of the handler taken before it is replaced, so the wrapper calls the old one
  // and not itself.
  auto compare = tree.OnCompareNodes;
  tree.OnCompareNodes = [&](TBaseVirtualTree* s, PVirtualNode a, PVirtualNode b, TColumnIndex c, int32_t& r) {
    columns.push_back(c);
    compare(s, a, b, c, r);
  };
  tree.OnStartOperation = [&](TBaseVirtualTree*, TVTOperationKind k) { ops.push_back("start " + std::to_string(k)); };
  tree.SortTree(InvalidColumn, sdAscending, true);
  EXPECT_EQ(tree.Outline(), "b2(z9,y8),a1(q9,p8)");
  EXPECT_TRUE(columns.empty());
  tree.SortTree(NoColumn, sdAscending, true);
  EXPECT_EQ(columns.front(), NoColumn);
  EXPECT_EQ(tree.Outline(), "a1(p8,q9),b2(y8,z9)");
  // With auto sorting only expanded nodes have their children sorted.
  tree.Set(toAutoSort, true);
  tree.ToggleNode(tree.Find("b2"));  // expanding sorts its children
  // At the top level b2 now comes before a1. The open b2 has its children turned to z9,y8, while
  // the collapsed a1 keeps p8,q9 from the sort before.
  tree.SortTree(NoColumn, sdDescending, true);
  EXPECT_EQ(tree.Outline(), "b2(z9,y8),a1(p8,q9)");
  // A single node leaves nothing to sort, so not even OnStartOperation is raised.
  TNamedTree one;
  one.Build("only");
  one.OnStartOperation = [&](TBaseVirtualTree*, TVTOperationKind) { ops.push_back("one"); };
  one.SortTree(NoColumn, sdAscending, true);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "one"), 0);
}

TEST(TreeSorting, AComparisonThatRaisesLeavesTheChildrenLinked) {
  TNamedTree tree;
  KeyedTree(tree, "d4,c3,b2,a1,e5");
  int calls = 0;
  tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode, TColumnIndex, int32_t& r) {
    // The exception comes in the middle of the sort, after five comparisons that each claimed the
    // pair was out of order. The children must still form the old list, checked forwards, through
    // Order and by the back link of the last node. No update block may stay open.
    if (++calls == 6) throw std::runtime_error("comparison failed");
    r = 1;
  };
  EXPECT_THROW(tree.Sort(nullptr, NoColumn, sdAscending, true), std::runtime_error);
  EXPECT_EQ(tree.Outline(), "d4,c3,b2,a1,e5");
  EXPECT_EQ(tree.Order(), "d4,c3,b2,a1,e5");
  EXPECT_EQ(tree.RootNode()->LastChild->PrevSibling->NextSibling, tree.RootNode()->LastChild);
  EXPECT_EQ(tree.UpdateCount(), 0);
}

TEST(TreeSorting, AutoSortFollowsUpdateBlocksAndTheHeader) {
  TNamedTree tree;
  // Build runs before there is a comparison, so the nodes stay as written. Inside the block d0 is
  // merely appended. EndUpdate then sorts all of them, and a new direction in the header sorts
  // again at once.
  tree.Build("c3,a1,b2");
  tree.OnCompareNodes = [&](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int32_t& r) {
    r = tree.Name(a).back() - tree.Name(b).back();
  };
  tree.BeginUpdate();
  tree.Add(nullptr, "d0");
  EXPECT_EQ(tree.Outline(), "c3,a1,b2,d0");
  tree.EndUpdate();
  EXPECT_EQ(tree.Outline(), "d0,a1,b2,c3");
  tree.Header().SetSortDirection(sdDescending);
  EXPECT_EQ(tree.Outline(), "c3,b2,a1,d0");
}

}  // namespace
}  // namespace lorimand

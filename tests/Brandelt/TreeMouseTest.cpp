// Mouse: click, Ctrl-click, Shift-click and double click on the button, the
// text and the check box; the deferred clear of a multiple selection; the
// rubber band across scrolled content; hot tracking.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

enum TPart { pLabel, pButton, pCheck, pRowRight };

struct MouseFixture : ::testing::Test {
  TRecordingPlatform P;
  TTextTree T{P};
  void SetUp() override {
    P.Client = TRect{0, 0, 200, 200};
    T.Build("A(A1,A2),B,C");
    T.ExpandAll();
    T.Set(toCheckSupport, true);
    T.SetCheckType(T["B"], ctCheckBox);
    // Clicks on the text select, clicks beside it do not (the defaults select by row).
    T.Set(toFullRowSelect, false);
    T.Set(toSimpleDrawSelection, false);
    T.UpdateScrollBars(true);
  }
  TPoint At(const std::string& Name, TPart Part) {
    PVirtualNode n = T[Name];
    TRect row = T.GetDisplayRect(n, NoColumn, false);
    TRect text = T.GetDisplayRect(n, NoColumn, true);
    const int32_t y = (row.Top + row.Bottom) / 2;
    switch (Part) {
      case pLabel: return TPoint{text.Left + 3, y};
      case pButton: return TPoint{static_cast<int32_t>(T.Margin()) + T.NodeIndent(n) - 4, y};
      case pCheck: return TPoint{text.Left - 5, y};
      default: return TPoint{190, y};
    }
  }
  void Click(const std::string& Name, TPart Part, TShiftState Shift = {}) {
    TPoint p = At(Name, Part);
    T.WMButtonDown(mbLeft, Shift, p);
    T.WMButtonUp(mbLeft, Shift, p);
  }
  void DblClick(const std::string& Name, TPart Part) {
    TPoint p = At(Name, Part);
    T.WMButtonDown(mbLeft, {}, p);
    T.WMButtonUp(mbLeft, {}, p);
    T.WMButtonDblClk(mbLeft, {}, p);
    T.WMButtonUp(mbLeft, {}, p);
  }
};

TEST_F(MouseFixture, ClickTable) {
  struct Step {
    const char* Node;
    TPart Part;
    TShiftState Shift;
  };
  struct Case {
    const char* Name;
    bool Multi;
    std::vector<Step> Steps;
    const char* Focus;
    const char* Selection;
    const char* Rows;
  } cases[] = {
      {"label click", false, {{"A2", pLabel, {}}}, "A2", "A2", "A,A1,A2,B,C"},
      {"second click moves", false, {{"A2", pLabel, {}}, {"C", pLabel, {}}}, "C", "C", "A,A1,A2,B,C"},
      {"ctrl in single select", false, {{"A", pLabel, {}}, {"C", pLabel, {ssCtrl}}}, "C", "C", "A,A1,A2,B,C"},
      {"ctrl adds", true, {{"A", pLabel, {}}, {"C", pLabel, {ssCtrl}}}, "C", "A,C", "A,A1,A2,B,C"},
      {"ctrl toggles off", true, {{"A", pLabel, {}}, {"C", pLabel, {ssCtrl}}, {"A", pLabel, {ssCtrl}}}, "A", "C",
       "A,A1,A2,B,C"},
      {"shift range", true, {{"A1", pLabel, {}}, {"B", pLabel, {ssShift}}}, "B", "A1,A2,B", "A,A1,A2,B,C"},
      {"shift range backwards", true, {{"C", pLabel, {}}, {"A2", pLabel, {ssShift}}}, "A2", "A2,B,C", "A,A1,A2,B,C"},
      {"button collapses", false, {{"A1", pLabel, {}}, {"A", pButton, {}}}, "A1", "A1", "A,B,C"},
      {"empty row part clears (multi)", true, {{"A1", pLabel, {}}, {"A2", pRowRight, {}}}, "A1", "", "A,A1,A2,B,C"},
      {"empty row part keeps (single)", false, {{"A1", pLabel, {}}, {"A2", pRowRight, {}}}, "A1", "A1",
       "A,A1,A2,B,C"},
  };
  for (const Case& c : cases) {
    TRecordingPlatform p;
    p.Client = TRect{0, 0, 200, 200};
    TTextTree t{p};
    t.Build("A(A1,A2),B,C");
    t.ExpandAll();
    t.Set(toMultiSelect, c.Multi);
    t.Set(toFullRowSelect, false);
    t.Set(toSimpleDrawSelection, false);
    t.UpdateScrollBars(true);
    for (const Step& s : c.Steps) {
      PVirtualNode n = t[s.Node];
      TRect row = t.GetDisplayRect(n, NoColumn, false);
      TRect text = t.GetDisplayRect(n, NoColumn, true);
      const int32_t y = (row.Top + row.Bottom) / 2;
      TPoint pt = s.Part == pLabel    ? TPoint{text.Left + 3, y}
                  : s.Part == pButton ? TPoint{static_cast<int32_t>(t.Margin()) + t.NodeIndent(n) - 4, y}
                                      : TPoint{190, y};
      t.WMButtonDown(mbLeft, s.Shift, pt);
      t.WMButtonUp(mbLeft, s.Shift, pt);
    }
    EXPECT_EQ(t.Focus(), c.Focus) << c.Name;
    EXPECT_EQ(t.Selection(), c.Selection) << c.Name;
    EXPECT_EQ(t.Rows(), c.Rows) << c.Name;
  }
}

TEST_F(MouseFixture, CheckBoxAppliesOnlyWhenReleasedOnIt) {
  TPoint box = At("B", pCheck);
  T.WMButtonDown(mbLeft, {}, box);
  EXPECT_EQ(T["B"]->CheckState, csUncheckedPressed);
  EXPECT_TRUE(T.TreeStates().Contains(tsMouseCheckPending));
  T.WMButtonUp(mbLeft, {}, At("C", pLabel));  // released elsewhere
  EXPECT_EQ(T["B"]->CheckState, csUncheckedNormal);
  Click("B", pCheck);
  EXPECT_EQ(T["B"]->CheckState, csCheckedNormal);
  EXPECT_EQ(T.Selection(), "");  // a check click does not select
}

TEST_F(MouseFixture, DoubleClickOnLabelTogglesAndOnCheckBoxRaisesNoNodeDoubleClick) {
  int dblClicks = 0;
  T.OnNodeDblClick = [&](TBaseVirtualTree*, const THitInfo&) { ++dblClicks; };
  DblClick("A", pLabel);  // toToggleOnDblClick is a default option
  EXPECT_EQ(T.Rows(), "A,B,C");
  EXPECT_EQ(dblClicks, 1);
  DblClick("B", pCheck);
  EXPECT_EQ(dblClicks, 1);
  // On the button the press toggles and the double click toggles back.
  DblClick("A", pButton);
  EXPECT_EQ(T.Rows(), "A,B,C");
}

// A double click whose handler rebuilds the tree (the table's double click opens the
// host's dialog, and a refresh while it is open may rebuild the rows): the node hit is
// freed, and the rest of the double click (toggling the node) does not touch it nor
// the new node that may sit at its address.
TEST_F(MouseFixture, ADoubleClickHandlerThatRebuildsTheTreeEndsTheDoubleClick) {
  for (const char* hit : {"A", "B"}) {
    SCOPED_TRACE(hit);
    T.Clear();
    T.Build("A(A1,A2),B,C");
    T.ExpandAll();
    int dblClicks = 0, clicks = 0;
    T.OnNodeDblClick = [&](TBaseVirtualTree*, const THitInfo&) {
      ++dblClicks;
      T.Clear();
      T.Build("X(X1,X2),Y(Y1),Z(Z1)");
      T.ExpandAll();
    };
    T.OnNodeClick = [&](TBaseVirtualTree*, const THitInfo&) { ++clicks; };
    DblClick(hit, pLabel);
    EXPECT_EQ(dblClicks, 1);
    EXPECT_EQ(T.Rows(), "X,X1,X2,Y,Y1,Z,Z1");
    T.OnNodeDblClick = nullptr;
    T.OnNodeClick = nullptr;
  }
  // A column click handler that rebuilds the tree: no node click for the freed node.
  T.Clear();
  T.Build("A,B,C");
  int nodeClicks = 0;
  T.OnColumnClick = [&](TBaseVirtualTree*, TColumnIndex, TShiftState) {
    T.Clear();
    T.Build("X,Y,Z");
  };
  T.OnNodeClick = [&](TBaseVirtualTree*, const THitInfo&) { ++nodeClicks; };
  Click("B", pLabel);
  EXPECT_EQ(nodeClicks, 0);
  EXPECT_EQ(T.Rows(), "X,Y,Z");
  T.OnColumnClick = nullptr;
  T.OnNodeClick = nullptr;
}

TEST_F(MouseFixture, ClickOnSelectedNodeOfMultiSelectionClearsOthersAtRelease) {
  T.Set(toMultiSelect, true);
  T.SetDragMode(dmAutomatic);
  Click("A", pLabel);
  Click("C", pLabel, {ssCtrl});
  ASSERT_EQ(T.Selection(), "A,C");
  TPoint p = At("A", pLabel);
  T.WMButtonDown(mbLeft, {}, p);
  EXPECT_EQ(T.Selection(), "A,C");  // a drag may still start
  EXPECT_TRUE(T.TreeStates().Contains(tsClearPending));
  EXPECT_TRUE(T.TreeStates().Contains(tsDragPending));
  T.WMButtonUp(mbLeft, {}, p);
  EXPECT_EQ(T.Selection(), "A");
  EXPECT_FALSE(T.TreeStates().ContainsAny({tsClearPending, tsDragPending}));
}

TEST_F(MouseFixture, EmptyAreaClickKeepsSelectionWithAlwaysSelectNode) {
  T.Set(toMultiSelect, true);
  Click("A1", pLabel);
  T.Set(toAlwaysSelectNode, true);
  T.WMButtonDown(mbLeft, {}, TPoint{50, 190});
  T.WMButtonUp(mbLeft, {}, TPoint{50, 190});
  EXPECT_EQ(T.Selection(), "A1");
  T.Set(toAlwaysSelectNode, false);
  T.WMButtonDown(mbLeft, {}, TPoint{50, 190});
  T.WMButtonUp(mbLeft, {}, TPoint{50, 190});
  EXPECT_EQ(T.Selection(), "");
}

TEST(TreeMouse, RubberBandAcrossScrolledContent) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 200, 70};
  TTextTree t{p};
  t.Build("A,B,C,D,E,F,G,H,I,J");
  t.Set(toMultiSelect, true);
  t.Set(toFullRowSelect, false);  // whole rows count for the band (toSimpleDrawSelection)
  t.UpdateScrollBars(true);
  t.SetOffsetY(-40);  // C at the top
  t.WMButtonDown(mbLeft, {}, TPoint{150, 5});  // right of C's label
  EXPECT_TRUE(t.TreeStates().Contains(tsDrawSelPending));
  t.WMMouseMove({}, TPoint{148, 6});  // inside the drag threshold
  EXPECT_FALSE(t.TreeStates().Contains(tsDrawSelecting));
  t.WMMouseMove({}, TPoint{10, 65});  // absolute rows 45..105: C, D, E, F
  EXPECT_TRUE(t.TreeStates().Contains(tsDrawSelecting));
  EXPECT_EQ(t.Selection(), "C,D,E,F");
  EXPECT_EQ(RectText(t.SelectRect()), "(10,45,150,105)");
  t.WMMouseMove({}, TPoint{10, 30});  // back up: E and F leave
  EXPECT_EQ(t.Selection(), "C,D");
  t.WMButtonUp(mbLeft, {}, TPoint{10, 30});
  EXPECT_FALSE(t.TreeStates().ContainsAny({tsDrawSelPending, tsDrawSelecting}));
  EXPECT_EQ(t.Selection(), "C,D");
  // With Ctrl the band toggles what it covers.
  t.WMButtonDown(mbLeft, {ssCtrl}, TPoint{150, 5});
  t.WMMouseMove({ssCtrl}, TPoint{10, 45});
  EXPECT_EQ(t.Selection(), "E");
  t.WMButtonUp(mbLeft, {ssCtrl}, TPoint{10, 45});
}

TEST(TreeMouse, AFocusChangeWhileAButtonIsDownIsNotCentred) {
  // Centring would move rows away under a pressed mouse: the node is only
  // brought into view then.
  TRecordingPlatform p;  // five rows of 20 px
  TTextTree t{p};
  t.Build("A,B,C,D,E,F,G,H,I,J,K,L");
  t.Set(toCenterScrollIntoView, true);
  t.UpdateScrollBars(true);
  t.SetFocusedNode(t["F"]);  // rows 100..120: centred (its bottom at the middle)
  EXPECT_EQ(t.OffsetY(), -70);
  for (TMouseButton button : {mbLeft, mbRight, mbMiddle}) {
    t.SetFocusedNode(t["A"]);
    ASSERT_EQ(t.OffsetY(), 0);
    t.WMButtonDown(button, {}, TPoint{190, 10});
    t.SetFocusedNode(t["F"]);
    EXPECT_EQ(t.OffsetY(), -20) << button;  // F's bottom at the client's bottom
    t.WMButtonUp(button, {}, TPoint{190, 10});
  }
}

TEST(TreeMouse, FullRowSelectByDefault) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B,C");
  t.WMButtonDown(mbLeft, {}, TPoint{190, 30});
  t.WMButtonUp(mbLeft, {}, TPoint{190, 30});
  EXPECT_EQ(t.Selection(), "B");
  EXPECT_EQ(t.Focus(), "B");
}

TEST_F(MouseFixture, HotTrackFollowsTheLabelAndTheCheckBox) {
  std::vector<std::string> changes;
  T.OnHotChange = [&](TBaseVirtualTree*, PVirtualNode, PVirtualNode n) { changes.push_back(T.Name(n)); };
  T.WMMouseMove({}, At("A1", pLabel));
  T.WMMouseMove({}, At("A1", pLabel));
  T.WMMouseMove({}, At("A1", pRowRight));
  T.WMMouseMove({}, At("C", pLabel));
  T.WMMouseMove({}, At("B", pCheck));
  T.MouseLeave();
  EXPECT_EQ(changes, (std::vector<std::string>{"A1", "nil", "C", "B", "nil"}));
  T.OnHotChange = nullptr;
}

}  // namespace
}  // namespace lorimand::test

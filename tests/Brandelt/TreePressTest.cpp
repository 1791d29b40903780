// What a button press on a node does beside selecting it: a docking drag
// kind stops the automatic scrolling that was about to start.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

TEST(TreePress, APressOnANodeOfADockingTreeStopsThePendingAutoScroll) {
  TRecordingPlatform P;
  TTextTree T{P};
  P.Client = TRect{0, 0, 200, 200};
  for (int i = 0; i < 20; ++i) T.Add(nullptr, std::string("n").append(std::to_string(i)));
  T.Set(toMultiSelect, true);
  T.Set(toFullRowSelect, false);
  T.Set(toSimpleDrawSelection, false);
  T.Set(toAutoScroll, true);
  T.Set(toRightClickSelect, true);
  T.SetDragKind(dkDock);
  T.UpdateScrollBars(true);
  // A rubber band from the empty right end of a row, dragged to the bottom edge.
  T.WMButtonDown(mbLeft, {}, TPoint{190, 30});
  T.WMMouseMove({ssLeft}, TPoint{150, 195});
  T.WMMouseMove({ssLeft}, TPoint{150, 196});
  P.Now += 1000;  // past the auto-scroll delay in the zone
  T.WMMouseMove({ssLeft}, TPoint{150, 197});
  ASSERT_TRUE(T.TreeStates().ContainsAny({tsScrollPending, tsScrolling}));
  ASSERT_TRUE(P.Timers.count(tkScroll));
  // The right button on a row's text focuses it; the scrolling does not start.
  const TRect text = T.GetDisplayRect(T["n2"], NoColumn, true);
  T.WMButtonDown(mbRight, {ssLeft}, TPoint{text.Left + 2, (text.Top + text.Bottom) / 2});
  EXPECT_EQ(T.Focus(), "n2");
  EXPECT_FALSE(T.TreeStates().ContainsAny({tsScrollPending, tsScrolling}));
  EXPECT_FALSE(P.Timers.count(tkScroll));
}

// A press that moves the focus is a focus change like any other: the row
// losing the focus repaints, and a row that expands on taking it (toAutoExpand)
// brings the scroll bar its children need.
TEST(TreePress, AFocusMovedByAPressRepaintsAndExpandsAsAnyFocusChange) {
  TRecordingPlatform P;
  TTextTree T{P};
  P.Client = TRect{0, 0, 200, 200};
  T.Build("A(a0,a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11),B,C");
  T.Set(toFullRowSelect, true);
  T.UpdateScrollBars(true);
  T.SetFocusedNode(T["C"]);  // focused, not selected
  ASSERT_EQ(T.SelectedCount(), 0);
  const TRect c = T.GetDisplayRect(T["C"], NoColumn, false);
  P.Log.clear();
  T.WMButtonDown(mbLeft, {}, TPoint{50, 30});  // on B
  T.WMButtonUp(mbLeft, {}, TPoint{50, 30});
  ASSERT_EQ(T.Focus(), "B");
  const auto repaints = [&](const TRect& r) {
    for (const std::string& line : P.Log)
      if (line == "invalidate all" || line.rfind("invalidate " + RectText(r), 0) == 0) return true;
    return false;
  };
  EXPECT_TRUE(repaints(c));

  T.Set(toAutoExpand, true);
  ASSERT_FALSE(P.BarShown[sbVertical]);
  T.WMButtonDown(mbLeft, {}, TPoint{50, 10});  // on A
  T.WMButtonUp(mbLeft, {}, TPoint{50, 10});
  ASSERT_EQ(T.Focus(), "A");
  ASSERT_TRUE(T.Expanded(T["A"]));
  EXPECT_TRUE(P.BarShown[sbVertical]);
  EXPECT_EQ(P.Bars[sbVertical].Max, 15 * 20);
}

// Alt and a press on a node of a multiple-selection tree select that node
// alone: whatever was selected before, the change is told and the rows repaint.
TEST(TreePress, AltPressSelectingANodeAloneTellsTheChange) {
  struct Case {
    const char* Before;  // selected before the press on B
    bool Changes;
  };
  for (const Case& c : {Case{"", true}, Case{"A", true}, Case{"A,C", true}, Case{"B", false}}) {
    TRecordingPlatform P;
    TTextTree T{P};
    P.Client = TRect{0, 0, 200, 200};
    T.Build("A,B,C");
    T.Set(toMultiSelect, true);
    T.Set(toFullRowSelect, false);
    T.UpdateScrollBars(true);
    for (const char* n : {"A", "B", "C"})
      if (std::string(c.Before).find(n) != std::string::npos) T.SetSelected(T[n], true);
    int changes = 0;
    T.OnChange = [&](TBaseVirtualTree*, PVirtualNode) { ++changes; };
    P.Log.clear();
    const TRect text = T.GetDisplayRect(T["B"], NoColumn, true);
    const TPoint at{text.Left + 2, 30};
    T.WMButtonDown(mbLeft, {ssAlt}, at);
    EXPECT_EQ(T.Selection(), "B") << c.Before;
    EXPECT_EQ(changes > 0, c.Changes) << c.Before;
    if (c.Changes) {
      const TRect row = T.GetDisplayRect(T["B"], NoColumn, false);
      bool repainted = false;
      for (const std::string& line : P.Log)
        repainted |= line == "invalidate all" || line.rfind("invalidate " + RectText(row), 0) == 0;
      EXPECT_TRUE(repainted) << c.Before;
    }
    T.WMButtonUp(mbLeft, {ssAlt}, at);
    T.OnChange = nullptr;
  }
}

// A press in the rows released over the header is the rows' release: the
// pressed check box comes up unchanged (and can be clicked again), a rubber
// band ends and the mouse is let go.
TEST(TreePress, APressInTheRowsReleasedOverTheHeaderEndsThere) {
  TRecordingPlatform P;
  TTextTree T{P};
  P.Client = TRect{0, 0, 300, 200};
  T.AddColumns({100, 100, 100});
  T.ShowHeader();
  T.Header().SetHeight(20);
  T.Build("A,B,C");
  T.Set(toCheckSupport, true);
  T.Set(toMultiSelect, true);
  T.Set(toFullRowSelect, false);
  T.SetCheckType(T["B"], ctCheckBox);
  T.UpdateScrollBars(true);
  const TRect text = T.GetDisplayRect(T["B"], 0, true);
  const TPoint check{text.Left - 5, (text.Top + text.Bottom) / 2};
  ASSERT_TRUE(T.GetHitTestInfoAt(check.X, check.Y, true).HitPositions.Contains(hiOnItemCheckbox));
  T.WMButtonDown(mbLeft, {}, check);
  ASSERT_EQ(T["B"]->CheckState, csUncheckedPressed);
  T.WMMouseMove({ssLeft}, TPoint{check.X, 10});
  T.WMButtonUp(mbLeft, {}, TPoint{check.X, 10});
  EXPECT_EQ(T["B"]->CheckState, csUncheckedNormal);
  EXPECT_FALSE(T.TreeStates().Contains(tsMouseCheckPending));
  T.WMButtonDown(mbLeft, {}, check);
  T.WMButtonUp(mbLeft, {}, check);
  EXPECT_EQ(T["B"]->CheckState, csCheckedNormal);

  // A rubber band from the empty end of a row, let go over the header.
  T.WMButtonDown(mbLeft, {}, TPoint{250, 70});
  ASSERT_TRUE(P.Captured);
  T.WMMouseMove({ssLeft}, TPoint{200, 30});
  ASSERT_TRUE(T.TreeStates().Contains(tsDrawSelecting));
  T.WMMouseMove({ssLeft}, TPoint{200, 10});
  T.WMButtonUp(mbLeft, {}, TPoint{200, 10});
  EXPECT_FALSE(T.TreeStates().ContainsAny({tsDrawSelPending, tsDrawSelecting}));
  EXPECT_FALSE(P.Captured);
  // The header's own clicks stay the header's.
  std::vector<TColumnIndex> clicks;
  T.OnHeaderClick = [&](TVTHeader*, const TVTHeaderHitInfo& h) { clicks.push_back(h.Column); };
  int columnClicks = 0;
  T.OnColumnClick = [&](TBaseVirtualTree*, TColumnIndex, TShiftState) { ++columnClicks; };
  T.WMButtonDown(mbLeft, {}, TPoint{150, 10});
  T.WMButtonUp(mbLeft, {}, TPoint{150, 10});
  EXPECT_EQ(clicks, (std::vector<TColumnIndex>{1}));
  EXPECT_EQ(columnClicks, 0);
  T.OnHeaderClick = nullptr;
  T.OnColumnClick = nullptr;
}

}  // namespace
}  // namespace lorimand::test

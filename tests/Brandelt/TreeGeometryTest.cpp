// Cell layout, display rectangles and hit positions of a tree with three
// columns, three levels, a check box and an image, dumped as text with the
// recorder's fixed metrics (7 px per character) and compared with goldens,
// left-to-right and right-to-left.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// Builds small text trees on a recording platform and checks where their cells, texts and hit
// zones fall. In the fixture's tests, Layout prints rectangles and HitGrid samples hit tests for
// the visible nodes, so a test sets direction or alignment before calling either. The later tests
// make their own trees and probe single points, or read repaints from the platform's log. The
// expected numbers share one set of metrics: rows 20 px high unless a test changes that, 18 px per
// level, and text 7 px per character plus 8. Changing one of these moves many of them at once.
struct GeometryFixture : ::testing::Test {
  TRecordingPlatform P;
  // T is built on P, so P must stay declared first: members are constructed in this order and
  // destroyed in reverse, which lets P outlive the tree.
  TTextTree T{P};
  void SetUp() override {
    // The columns added below take 260 of the 300 px, which leaves a 40 px strip that belongs to
    // no column. Header and five rows take 120 of the 140 px in height.
    P.Client = TRect{0, 0, 300, 140};
    T.AddColumns({120, 80, 60});
    T.ShowHeader();
    T.Header().SetHeight(20);
    T.Build("A(A1(A11),A2),B");
    T.ExpandAll();
    T.Set(toCheckSupport, true);
    T.SetCheckType(T["A1"], ctCheckBox);
    T.SetImageSize(iiNormal, TSize{16, 16});
    // Only B's first cell gets an image; for other cells the index stays as the tree passed it.
    // The 16 px image moves B's text by 18 px, from 22 to 40.
    T.OnGetImageIndex = [this](TBaseVirtualTree*, PVirtualNode n, TVTImageKind kind, TColumnIndex c, bool&,
                               int32_t& index) {
      if (kind == ikNormal && c == 0 && T.Name(n) == "B") index = 0;
    };
    T.UpdateScrollBars(true);
  }
  // The handler captures the fixture and calls back into T, so it is detached before T is
  // destroyed.
  void TearDown() override { T.OnGetImageIndex = nullptr; }

  std::string Layout() {
    std::string s;
    for (PVirtualNode n = T.GetFirstVisible(); n; n = T.GetNextVisible(n)) {
      // NoColumn asks for the whole row, which spans the client width (0 to 300) and not just the
      // 260 px of columns.
      s += T.Name(n) + " row " + RectText(T.GetDisplayRect(n, NoColumn, false));
      // The last argument chooses between the cell (false) and the text inside it (true). The
      // bound of 3 matches the columns added in SetUp.
      for (TColumnIndex c = 0; c < 3; ++c)
        s += " | " + RectText(T.GetDisplayRect(n, c, false)) + " text " + RectText(T.GetDisplayRect(n, c, true));
      s += "\n";
    }
    return s;
  }

  // One character per 5 px along the middle of every row.
  std::string HitGrid() {
    std::string s;
    for (PVirtualNode n = T.GetFirstVisible(); n; n = T.GetNextVisible(n)) {
      TRect row = T.GetDisplayRect(n, NoColumn, false);
      const int32_t y = (row.Top + row.Bottom) / 2;
      // Pads names to four characters so that the grid columns line up. The subtraction is
      // unsigned, so a name may have at most four characters.
      s += T.Name(n) + std::string(4 - T.Name(n).size(), ' ');
      for (int32_t x = 0; x < 300; x += 5) {
        THitInfo h = T.GetHitTestInfoAt(x, y, true);
        const THitPositions& p = h.HitPositions;
        char ch = '?';
        // The order matters because positions come as sets: a hit on the button's core holds Item,
        // Button and ButtonExact together. The narrower position is therefore tested before the
        // wider one, and plain hiOnItem comes last. A '?' in the output means none of these
        // matched.
        if (p.Contains(hiNowhere)) ch = '.';
        else if (p.Contains(hiOnItemButtonExact)) ch = 'X';
        else if (p.Contains(hiOnItemButton)) ch = 'B';
        else if (p.Contains(hiOnItemIndent)) ch = 'i';
        else if (p.Contains(hiOnItemCheckbox)) ch = 'C';
        else if (p.Contains(hiOnNormalIcon)) ch = 'N';
        else if (p.Contains(hiOnItemLabel)) ch = static_cast<char>('0' + h.HitColumn);
        else if (p.Contains(hiOnItemLeft)) ch = '<';
        else if (p.Contains(hiOnItemRight)) ch = '>';
        else if (p.Contains(hiOnItem)) ch = '-';
        s += ch;
      }
      s += "\n";
    }
    return s;
  }
};

TEST_F(GeometryFixture, CellAndTextRectanglesLeftToRight) {
  // A cell's right edge is one less than the next cell's left: 119, then 120. A1 sits one level
  // down with a check box, so its text starts at 22 + 18 + 18 = 58 and ends at 58 + 2 * 7 + 8 =
  // 80.
  EXPECT_EQ(Layout(),
            "A row (0,20,300,40) | (0,20,119,40) text (22,20,37,40) | (120,20,199,40) text (124,20,153,40) | (200,20,259,40) text (204,20,233,40)\n"
            "A1 row (0,40,300,60) | (0,40,119,60) text (58,40,80,60) | (120,40,199,60) text (124,40,160,60) | (200,40,259,60) text (204,40,240,60)\n"
            "A11 row (0,60,300,80) | (0,60,119,80) text (58,60,87,80) | (120,60,199,80) text (124,60,167,80) | (200,60,259,80) text (204,60,247,80)\n"
            "A2 row (0,80,300,100) | (0,80,119,100) text (40,80,62,100) | (120,80,199,100) text (124,80,160,100) | (200,80,259,100) text (204,80,240,100)\n"
            "B row (0,100,300,120) | (0,100,119,120) text (40,100,55,120) | (120,100,199,120) text (124,100,153,120) | (200,100,259,120) text (204,100,233,120)\n");
}

TEST_F(GeometryFixture, HitPositionsLeftToRight) {
  // To read a row, multiply the character's position by 5. B's image covers x = 25 to 35 and its
  // label 40 to 50; the text rectangle ends at 55, and the sample there already counts as right of
  // the text.
  EXPECT_EQ(HitGrid(), "A   iBXXX000>>>>>>>>>>>>>>>>1111111>>>>>>>>>2222222>>>>>........\n"
            "A1  iiiiiBXXCCCC0000>>>>>>>>11111111>>>>>>>>22222222>>>>........\n"
            "A11 iiiiiiiiiiii000000>>>>>>1111111111>>>>>>2222222222>>........\n"
            "A2  iiiiiiii00000>>>>>>>>>>>11111111>>>>>>>>22222222>>>>........\n"
            "B   iiiiiNNN000>>>>>>>>>>>>>1111111>>>>>>>>>2222222>>>>>........\n");
}

TEST_F(GeometryFixture, HitPositionsRightToLeft) {
  T.SetBiDiMode(bdRightToLeft);
  // The columns keep their left-to-right order but are pushed to the right end, so the 40 spare
  // pixels lead each row as eight dots. Inside column 0 the indentation, button, check box and
  // image run from the right edge inwards, and the rest of the cell lies left of the text.
  EXPECT_EQ(HitGrid(), "A   ........<<<<<<<<<<<<<<<<<000XXXB<<<<<<<<<<111111<<<<<<222222\n"
            "A1  ........<<<<<<<<00000CCCXXXBiiii<<<<<<<<11111111<<<<22222222\n"
            "A11 ........<<<<<<<000000iiiiiiiiiii<<<<<<<111111111<<<222222222\n"
            "A2  ........<<<<<<<<<<<<0000iiiiiiii<<<<<<<<11111111<<<<22222222\n"
            "B   ........<<<<<<<<<<<<<000NNNNiiii<<<<<<<<<<111111<<<<<<222222\n");
}

TEST_F(GeometryFixture, CellAndTextRectanglesRightToLeft) {
  T.SetBiDiMode(bdRightToLeft);
  // Text is measured from the cell's right edge by the same distance as from the left edge in the
  // other direction. A1 ends at 159 - 58 = 101, and column 1 keeps its 4 px margin at 239 - 4 =
  // 235.
  EXPECT_EQ(Layout(), "A row (0,20,300,40) | (40,20,159,40) text (122,20,137,40) | (160,20,239,40) text (206,20,235,40) | (240,20,299,40) text (266,20,295,40)\n"
            "A1 row (0,40,300,60) | (40,40,159,60) text (79,40,101,60) | (160,40,239,60) text (199,40,235,60) | (240,40,299,60) text (259,40,295,60)\n"
            "A11 row (0,60,300,80) | (40,60,159,80) text (72,60,101,80) | (160,60,239,80) text (192,60,235,80) | (240,60,299,80) text (252,60,295,80)\n"
            "A2 row (0,80,300,100) | (40,80,159,100) text (97,80,119,100) | (160,80,239,100) text (199,80,235,100) | (240,80,299,100) text (259,80,295,100)\n"
            "B row (0,100,300,120) | (40,100,159,120) text (104,100,119,120) | (160,100,239,120) text (206,100,235,120) | (240,100,299,120) text (266,100,295,120)\n");
}

TEST_F(GeometryFixture, TextRectanglesFollowAlignment) {
  T.Header().Columns()[1]->SetAlignment(taRightJustify);
  T.Header().Columns()[2]->SetAlignment(taCenter);
  // Right-aligned text ends on the cell's edge without a margin: 199 - 29 = 170. Centred text is
  // centred in what remains after the 4 px left margin: 204 + (55 - 29) / 2 = 217, and for A1 204
  // + (55 - 36) / 2 = 213, with the half pixel dropped.
  EXPECT_EQ(Layout(), "A row (0,20,300,40) | (0,20,119,40) text (22,20,37,40) | (120,20,199,40) text (170,20,199,40) | (200,20,259,40) text (217,20,246,40)\n"
            "A1 row (0,40,300,60) | (0,40,119,60) text (58,40,80,60) | (120,40,199,60) text (163,40,199,60) | (200,40,259,60) text (213,40,249,60)\n"
            "A11 row (0,60,300,80) | (0,60,119,80) text (58,60,87,80) | (120,60,199,80) text (156,60,199,80) | (200,60,259,80) text (210,60,253,80)\n"
            "A2 row (0,80,300,100) | (0,80,119,100) text (40,80,62,100) | (120,80,199,100) text (163,80,199,100) | (200,80,259,100) text (213,80,249,100)\n"
            "B row (0,100,300,120) | (0,100,119,120) text (40,100,55,120) | (120,100,199,120) text (170,100,199,120) | (200,100,259,120) text (217,100,246,120)\n");
}

}  // namespace
}  // namespace lorimand::test

namespace lorimand::test {
namespace {

TEST(TreeGeometry, RowAnchorByNodeAlignment) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A");
  PVirtualNode a = t["A"];
  t.SetNodeHeight(a, 24);
  a->Align = 50;
  // naProportional, Align 50: a 16 px image in a 24 px row is centred, its top at +4.
  EXPECT_EQ(t.RowAnchor(a, 16) - 16 / 2, 4);
  t.SetNodeAlignment(naFromTop);
  a->Align = 3;
  EXPECT_EQ(t.RowAnchor(a, 16), 3);
  t.SetNodeHeight(a, 60);
  // Counted from the top, the anchor is Align itself, so the taller row leaves it at 3.
  EXPECT_EQ(t.RowAnchor(a, 16), 3);
  t.SetNodeAlignment(naFromBottom);
  // Counted from the bottom, the same Align gives 60 - 3 = 57.
  EXPECT_EQ(t.RowAnchor(a, 16), 57);
}

TEST(TreeGeometry, DisplayRectOfHiddenNodesAndScrolledRows) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A(A1,A2),B,C,D,E,F,G,H");
  // Below a collapsed ancestor: no rectangle.
  EXPECT_TRUE(t.GetDisplayRect(t["A1"], NoColumn, false).IsEmpty());
  t.UpdateScrollBars(true);
  // A is collapsed, so B is the second row shown, at 20 to 40; scrolled by -30 it lies at -10 to
  // 10 and C at 10 to 30. That is why y = 0 still hits B and y = 15 hits C.
  t.SetOffsetY(-30);
  EXPECT_EQ(RectText(t.GetDisplayRect(t["B"], NoColumn, false)), "(0,-10,200,10)");
  EXPECT_EQ(t.Name(t.GetNodeAt(5, 0)), "B");
  EXPECT_EQ(t.Name(t.GetHitTestInfoAt(30, 15).HitNode), "C");
}

TEST(TreeGeometry, HitPositionEdgeCases) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 200};
  TTextTree t{p};
  t.Build("R(L1(L2(L3(L4(L5)))))");
  t.ExpandAll();
  t.UpdateScrollBars(true);
  auto hitAt = [&](const std::string& name, int32_t x) {
    TRect r = t.GetDisplayRect(t[name], NoColumn, false);
    return HitText(t.GetHitTestInfoAt(x, r.Top + 5).HitPositions);
  };
  // A leaf's indentation is indentation, never a button.
  EXPECT_EQ(hitAt("L5", 100), "Item+Indent");
  // L4 is four levels down, so its zone starts at 4 * 18 = 72. x = 88 is 16 px into it, on the
  // button itself, while x = 80 is only 8 px in and counts as the area around it.
  EXPECT_EQ(hitAt("L4", 88), "Item+Button+ButtonExact");
  EXPECT_EQ(hitAt("L4", 80), "Item+Button");
  // toFixedIndent: every level has the root's zone.
  t.Set(toFixedIndent, true);
  EXPECT_EQ(hitAt("L5", 30), hitAt("R", 30));
  EXPECT_EQ(hitAt("L5", 10), "Item+Indent");
  EXPECT_EQ(hitAt("R", 6), "Item+Button");

  // Right of the last column: nowhere, column -2.
  t.AddColumns({100, 100});
  // The two columns end at 200, so x = 250 is inside the 300 px client area but past both of them.
  THitInfo h = t.GetHitTestInfoAt(250, 5);
  EXPECT_EQ(HitText(h.HitPositions), "Nowhere");
  EXPECT_EQ(h.HitColumn, InvalidColumn);
  // Left of the client area and below everything.
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(-1, 5).HitPositions), "ToLeft");
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(5, 500).HitPositions), "Below");
}

TEST(TreeGeometry, SplitterZonesWithNodeHeightResize) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B");
  t.Set(toNodeHeightResize, true);
  // y = 20 is the top of row B. The upper splitter zone is 2 px high (20 and 21), and the lower
  // one starts at 37, 3 px before the row ends at 40.
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(150, 20).HitPositions), "Item+Right+Upper");
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(150, 21).HitPositions), "Item+Right+Upper");
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(150, 22).HitPositions), "Item+Right");
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(150, 36).HitPositions), "Item+Right");
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(150, 37).HitPositions), "Item+Right+Lower");
}

TEST(TreeGeometry, AutoSpanColumnsHitsTheTextThatSpillsIntoEmptyCells) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 100};
  TTextTree t{p};
  t.AddColumns({40, 60, 60});
  t.Build("Averylongname");
  // Column 0 and negative columns, meaning no column at all, give the name; the cells to the right
  // stay empty so that the text can spill over them.
  t.OnGetText = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex c, TVSTTextType, std::string& text) {
    text = c <= 0 ? t.Name(n) : "";
  };
  // Text from 22 to 22 + 8 + 13 * 7 = 121.
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(70, 10).HitPositions), "Item+Right");
  t.Set(toAutoSpanColumns, true);
  // The string tree asks the event only for cells whose text is empty.
  t.OnGetCellIsEmpty = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& empty) { empty = true; };
  THitInfo h = t.GetHitTestInfoAt(70, 10);
  EXPECT_EQ(HitText(h.HitPositions), "Item+Label");
  EXPECT_EQ(h.HitColumn, 0);
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(130, 10).HitPositions), "Item+Right");
  // A hit in an empty cell reaches from the text's column to the last empty
  // one, each column once: right-aligned text ends at the last column's edge.
  TVirtualTreeColumn* first = t.Header().Columns()[0];
  first->SetAlignment(taRightJustify);
  // The cells end at 160 and the text is 99 px wide, so it starts near 61 and covers 70, 130 and
  // 157. Leaving out the last column would make 130 miss, and counting one twice would push the
  // text past 70.
  for (const int32_t x : {70, 130}) {
    SCOPED_TRACE(x);
    h = t.GetHitTestInfoAt(x, 10);
    EXPECT_EQ(h.HitColumn, 0);
    EXPECT_EQ(HitText(h.HitPositions), "Item+Label");
  }
  EXPECT_EQ(HitText(t.GetHitTestInfoAt(157, 10).HitPositions), "Item+Label");
  t.OnGetText = nullptr;
  t.OnGetCellIsEmpty = nullptr;
}

TEST(TreeColors, DefaultsAndRepaintOnlyOnChange) {
  TRecordingPlatform p;
  TTextTree t{p};
  EXPECT_EQ(t.Colors().Get(TVTColors::OddRowColor), clNone);
  EXPECT_EQ(t.Colors().Get(TVTColors::EvenRowColor), clNone);
  EXPECT_EQ(t.Colors().Get(TVTColors::SelectionTextColor), clHighlightText);
  EXPECT_EQ(t.ScrollBarOptions().VerticalIncrement(), 20);
  EXPECT_EQ(t.ScrollBarOptions().ScrollBars(), ssBoth);
  p.Log.clear();
  t.Colors().Set(TVTColors::HotColor, clWindowText);  // unchanged
  EXPECT_TRUE(p.Log.empty());
  t.Colors().Set(TVTColors::HotColor, 0x0000FF);
  EXPECT_EQ(p.Log, (std::vector<std::string>{"invalidate all"}));
  // Copying another table takes all its colours at once and repaints, but not inside an update block.
  TTextTree other{p};
  other.Colors().Set(TVTColors::GridLineColor, 0x00FF00);
  // The log is cleared after BeginUpdate and read before EndUpdate, so only Assign is measured. On
  // the second pass the tables are already equal, yet one repaint is still expected: unlike Set,
  // Assign does not skip unchanged colours.
  for (const bool inUpdate : {true, false}) {
    if (inUpdate) t.BeginUpdate();
    p.Log.clear();
    t.Colors().Assign(other.Colors());
    EXPECT_EQ(p.Logged("invalidate").size(), inUpdate ? 0u : 1u) << inUpdate;
    if (inUpdate) t.EndUpdate();
  }
  EXPECT_EQ(t.Colors().Get(TVTColors::GridLineColor), 0x00FF00u);
  // Assign replaces the whole table, so the HotColor set earlier goes back to the other tree's
  // default.
  EXPECT_EQ(t.Colors().Get(TVTColors::HotColor), clWindowText);
  // The mark is a 24 px square, centred in height at (30 - 24) / 2 = 3 and kept 4 px from the
  // cell's edge: from the left edge when the flag is true, otherwise from the right, 200 - 4 =
  // 196.
  EXPECT_EQ(RectText(HeaderDropMarkRect(TRect{100, 0, 200, 30}, true)), "(104,3,128,27)");
  EXPECT_EQ(RectText(HeaderDropMarkRect(TRect{100, 0, 200, 30}, false)), "(172,3,196,27)");
}

TEST(TreeGeometry, DropModeByPositionInsideTheRow) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A,B");
  TRect row = t.GetDisplayRect(t["B"], NoColumn, false);  // (0,20,200,40)
  struct Case {
    int32_t X, Y;
    bool DropMark;
    TDropMode Want;
  } cases[] = {
      {150, 21, true, dmAbove},  {150, 29, true, dmAbove},  {150, 30, true, dmBelow},  // middle counts below
      {150, 39, true, dmBelow},  {25, 21, true, dmOnNode},                              // on the label
      {150, 21, false, dmOnNode}, {150, 39, false, dmOnNode},                           // no drop mark
  };
  for (const Case& c : cases) {
    t.Set(toShowDropmark, c.DropMark);
    // The hit is taken again for each case because DetermineDropMode gets it as an argument. At x
    // = 150 the point is right of the label, so the row's middle, y = 30, decides; x = 25 is on
    // the label, which spans 22 to 37.
    THitInfo h = t.GetHitTestInfoAt(c.X, c.Y);
    EXPECT_EQ(t.DetermineDropMode(TPoint{c.X, c.Y}, h, row), c.Want) << c.X << "," << c.Y << " " << c.DropMark;
  }
  THitInfo none = t.GetHitTestInfoAt(150, 90);
  // y = 90 is below both rows, which end at 40. B's rectangle is passed all the same, so the
  // result must come from the empty hit.
  EXPECT_EQ(t.DetermineDropMode(TPoint{150, 90}, none, row), dmNowhere);
}

}  // namespace
}  // namespace lorimand::test

// The string tree's own rules around its texts: what a new font, a new text
// and an invalidated row measure again, which cells count as empty, when the
// static text adds to a row's width, the width of a row of several lines, and
// how the texts of the selected rows are remembered and forgotten.

#include <gtest/gtest.h>

#include <map>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// A new font measures every row anew: the widths cached in the old font go.
TEST(StringTreeMeasuring, ANewFontForgetsEveryCachedWidth) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("Alpha,Be(Gamma)");
  const int32_t margins = 2 * static_cast<int32_t>(t.TextMargin());
  EXPECT_EQ(t.DoGetNodeWidth(t["Alpha"], NoColumn), margins + 5 * 7);
  EXPECT_EQ(t.DoGetNodeWidth(t["Gamma"], NoColumn), margins + 5 * 7);
  p.CharWidth = 9;  // what the next font measures
  EXPECT_EQ(t.DoGetNodeWidth(t["Alpha"], NoColumn), margins + 5 * 7);  // still the cached width
  TVTFont font = t.Font();
  font.Height = 20;
  t.SetFont(font);
  EXPECT_EQ(t.DoGetNodeWidth(t["Alpha"], NoColumn), margins + 5 * 9);
  EXPECT_EQ(t.DoGetNodeWidth(t["Gamma"], NoColumn), margins + 5 * 9);
}

// A text given to a cell reaches the horizontal range at once.
TEST(StringTreeMeasuring, ANewTextWidensTheHorizontalRange) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 100, 100};
  TTextTree t{p};
  t.Build("A");
  std::map<PVirtualNode, std::string> texts;
  t.OnGetText = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType type, std::string& s) {
    if (type == ttNormal) s = texts.count(n) ? texts[n] : t.Name(n);
  };
  t.OnNewText = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, const std::string& s) { texts[n] = s; };
  t.UpdateHorizontalRange();
  EXPECT_EQ(t.RangeX(), t.GetDisplayRect(t["A"], NoColumn, true).Right);
  t.SetText(t["A"], NoColumn, std::string(40, 'x'));
  EXPECT_GT(t.RangeX(), 40 * 7);
  EXPECT_EQ(t.RangeX(), t.GetDisplayRect(t["A"], NoColumn, true).Right);
  t.OnNewText = nullptr;
}

// An invalidated row of variable height is measured again when next asked.
TEST(StringTreeMeasuring, AnInvalidatedRowIsMeasuredAgain) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Set(toVariableNodeHeight, true);
  t.Build("A");
  int measured = 0;
  t.OnMeasureItem = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, int32_t& height) {
    ++measured;
    height = 30;
  };
  PVirtualNode a = t["A"];
  t.MeasureItemHeight(nullptr, a);
  t.MeasureItemHeight(nullptr, a);
  EXPECT_EQ(measured, 1);
  t.InvalidateNode(a);
  t.MeasureItemHeight(nullptr, a);
  EXPECT_EQ(measured, 2);
  EXPECT_EQ(a->NodeHeight, 30u);
  t.OnMeasureItem = nullptr;
}

// A cell with a text is never empty, whatever OnGetCellIsEmpty says: text
// spilling over from the left stops at it.
TEST(StringTreeCells, ACellWithATextIsNeverEmpty) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 400, 100};
  TTextTree t{p};
  t.AddColumns({100, 100, 100});
  t.Build("A");
  t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, TVSTTextType, std::string& s) {
    s = c == 1 ? "x" : "";
  };
  int asked = 0;
  t.OnGetCellIsEmpty = [&](TBaseVirtualTree*, PVirtualNode, TColumnIndex, bool& empty) {
    ++asked;
    empty = true;
  };
  t.Set(toAutoSpanColumns, true);
  const TRect row = t.GetDisplayRect(t["A"], NoColumn, false);
  // Over column 2 (empty): its cell belongs to column 1's text, not further left.
  EXPECT_EQ(t.GetHitTestInfoAt(250, (row.Top + row.Bottom) / 2, true).HitColumn, 1);
  // Over column 1: its own cell.
  EXPECT_EQ(t.GetHitTestInfoAt(150, (row.Top + row.Bottom) / 2, true).HitColumn, 1);
  EXPECT_GT(asked, 0);  // the handler decides for the cells without text
  t.OnGetCellIsEmpty = nullptr;
}

// The static text widens a row only when it is drawn: not beside a centred text.
TEST(StringTreeCells, NoStaticTextBesideACentredText) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 100, 100};
  TTextTree t{p};
  t.Build("Ab");
  t.OnGetText = [&t](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType type, std::string& text) {
    text = type == ttNormal ? t.Name(n) : std::string(30, 'x');
  };
  dynamic_cast<TCustomStringTreeOptions&>(t.TreeOptions()).SetStringOptions(TVTStringOptions{toShowStaticText});
  const int32_t label = t.GetDisplayRect(t["Ab"], NoColumn, true).Right;
  t.UpdateHorizontalRange();
  EXPECT_EQ(t.RangeX(), label + static_cast<int32_t>(t.TextMargin()) + 30 * 7);
  t.SetAlignment(taCenter);
  t.UpdateHorizontalRange();
  EXPECT_EQ(t.RangeX(), label);
}

// A row of several lines fills its column: a click right of its short text
// is still on its label.
TEST(StringTreeCells, ARowOfSeveralLinesIsAsWideAsItsColumn) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 400, 100};
  TTextTree t{p};
  t.Set(toFullRowSelect, false);
  t.AddColumns({200, 100});
  t.Build("A,B");
  t["A"]->States.Include(vsMultiline);
  const TRect a = t.GetDisplayRect(t["A"], NoColumn, false);
  const TRect b = t.GetDisplayRect(t["B"], NoColumn, false);
  EXPECT_TRUE(t.GetHitTestInfoAt(150, (a.Top + a.Bottom) / 2, true).HitPositions.Contains(hiOnItemLabel));
  EXPECT_TRUE(t.GetHitTestInfoAt(150, (b.Top + b.Bottom) / 2, true).HitPositions.Contains(hiOnItemRight));
}

// With a fixed indentation a row of several lines wraps after one
// indentation step at any level.
TEST(StringTreeCells, AFixedIndentWrapsEveryLevelAfterOneStep) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.AddColumns({100});
  t.Build("A(A1)");
  PVirtualNode a1 = t["A1"];
  a1->States.Include(vsMultiline);
  const std::string shorter = "aaaa bbbb", longer = "aaaaa bbbbb";  // 63 and 77 px
  // Two steps at the second level: 100 - 4 - 4 - 2 x 18 - 4 = 52 px.
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a1, 0, shorter), 26);
  t.Set(toFixedIndent, true);  // one step: 70 px
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a1, 0, shorter), 13);
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a1, 0, longer), 26);
}

struct RestoreFixture : ::testing::Test {
  TRecordingPlatform P;
  TBrandeltStringTree T;
  std::vector<std::string> Texts = {"alpha", "Beta", "gamma", "delta"};
  void SetUp() override {
    P.Client = TRect{0, 0, 200, 100};  // five rows of the default height
    T.SetPlatform(&P);
    T.OnGetText = [this](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, std::string& s) {
      s = Texts[n->Index % Texts.size()];
    };
    TVTSelectionOptions o = T.TreeOptions().SelectionOptions();
    o.Include(toRestoreSelection);
    o.Include(toMultiSelect);
    T.TreeOptions().SetSelectionOptions(o);
  }
  void TearDown() override {
    T.OnGetText = nullptr;
    T.SetPlatform(nullptr);
  }
  PVirtualNode Node(uint32_t Index) {
    PVirtualNode n = T.GetFirst();
    while (n && n->Index != Index) n = n->NextSibling;
    return n;
  }
  std::string Rebuilt(uint32_t Count) {
    T.Clear();
    for (uint32_t i = 0; i < Count; ++i) T.AddChild(nullptr);
    std::string selected;
    for (PVirtualNode n : T.SelectedNodes()) selected += T.Text(n, 0) + " ";
    return selected;
  }
};

// A node selected alone starts the remembered texts afresh.
TEST_F(RestoreFixture, ANodeSelectedAloneIsTheOnlyOneRemembered) {
  for (int i = 0; i < 4; ++i) T.AddChild(nullptr);
  T.SetSelected(Node(1), true);
  T.ClearSelection();
  T.SetSelected(Node(3), true);
  EXPECT_EQ(T.PreviouslySelected(), (std::vector<std::string>{"delta"}));
  EXPECT_EQ(Rebuilt(4), "delta ");
}

// Taking the last selected node out of the selection forgets every text,
// also one the node no longer has.
TEST_F(RestoreFixture, DeselectingTheLastSelectedNodeForgetsTheTexts) {
  for (int i = 0; i < 4; ++i) T.AddChild(nullptr);
  T.SetSelected(Node(1), true);
  Texts[1] = "zeta";
  T.SetSelected(Node(1), false);
  EXPECT_TRUE(T.PreviouslySelected().empty());
  EXPECT_EQ(Rebuilt(4), "");
}

// A node selected again as it is added is scrolled into view, centred.
TEST_F(RestoreFixture, ANodeSelectedAgainIsScrolledIntoView) {
  T.OnGetText = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, std::string& s) {
    s = "row " + std::to_string(n->Index);
  };
  for (int i = 0; i < 12; ++i) T.AddChild(nullptr);
  T.SetSelected(Node(9), true);
  T.Clear();
  T.SetOffsetY(0);
  for (int i = 0; i < 12; ++i) T.AddChild(nullptr);
  ASSERT_TRUE(T.Selected(Node(9)));
  EXPECT_LT(T.OffsetY(), 0);
  const TRect r = T.GetDisplayRect(Node(9), NoColumn, false);
  EXPECT_GE(r.Top, 0);
  EXPECT_LE(r.Bottom, 100);
}

}  // namespace
}  // namespace lorimand::test

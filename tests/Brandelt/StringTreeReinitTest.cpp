// The string tree after a node's text changed: ReinitNode, called through the
// base tree, forgets the cached width, so the label, the horizontal range and
// auto-fit follow the new text;
// the measuring and shortening events see the canvas the text is measured
// on; a node added through the base class is selected again by its text.

#include <gtest/gtest.h>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// A platform whose window has a canvas of its own.
struct TCanvasPlatform : TRecordingPlatform {
  TCanvas* Own = reinterpret_cast<TCanvas*>(uintptr_t{0x5150});
  TCanvas* Canvas() override { return Own; }
};

TEST(StringTreeReinit, LabelRangeAndAutoFitFollowTheNewText) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 300, 100};
  TTextTree t{p};
  t.Build("Ab,Cd");
  PVirtualNode a = t["Ab"];
  const int32_t margin = static_cast<int32_t>(t.TextMargin());
  const TRect before = t.GetDisplayRect(a, NoColumn, true);
  EXPECT_EQ(before.Width(), 2 * margin + 2 * 7);
  // The text changes behind the tree's back; ReinitNode tells it.
  t.Names[0] = "Abcdefghijklmnopqrst";  // 20 characters
  TBaseVirtualTree& base = t;  // as code that knows only the base tree calls it
  base.ReinitNode(a, false);
  const TRect label = t.GetDisplayRect(a, NoColumn, true);
  EXPECT_EQ(label.Width(), 2 * margin + 20 * 7);
  // The hit test finds the label where only the new text reaches.
  const THitInfo far = t.GetHitTestInfoAt(label.Right - 3, (label.Top + label.Bottom) / 2);
  EXPECT_TRUE(far.HitPositions.Contains(hiOnItemLabel)) << HitText(far.HitPositions);
  // The horizontal range without columns: the widest row.
  t.UpdateHorizontalRange();
  EXPECT_EQ(t.RangeX(), label.Right);
}

TEST(StringTreeReinit, AutoFitMeasuresTheNewText) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 400, 100};
  TTextTree t{p};
  t.AddColumns({50});
  t.Build("Ab,Cd");
  t.Header().AutoFitColumns(smaAllColumns);
  const int32_t before = t.Header().Columns()[0]->Width();
  t.Names[1] = "Cdefghijklmnop";  // 12 characters more
  TBaseVirtualTree& base = t;
  base.ReinitNode(t["Cdefghijklmnop"], false);
  t.Header().AutoFitColumns(smaAllColumns);
  EXPECT_EQ(t.Header().Columns()[0]->Width(), before + 12 * 7);
}

TEST(StringTreeReinit, RecursiveReinitForgetsTheChildrensWidths) {
  TRecordingPlatform p;
  TTextTree t{p};
  t.Build("A(B,C)");
  t.ExpandAll();
  EXPECT_EQ(t.DoGetNodeWidth(t["C"], NoColumn), 2 * 4 + 7);
  t.Names[2] = "Cccc";
  TBaseVirtualTree& base = t;
  base.ReinitNode(t["A"], true);
  EXPECT_EQ(t.DoGetNodeWidth(t["Cccc"], NoColumn), 2 * 4 + 4 * 7);
}

TEST(StringTreeCanvas, MeasuringAndShorteningEventsSeeTheTargetCanvas) {
  TCanvasPlatform p;
  TTextTree t{p};
  t.Build("Abcdef");
  PVirtualNode a = t["Abcdef"];
  TCanvas* target = reinterpret_cast<TCanvas*>(uintptr_t{0x7A70});
  std::vector<std::string> seen;
  auto name = [&](TCanvas* c) { return c == target ? "target" : c == p.Own ? "own" : "none"; };
  t.OnMeasureTextWidth = [&](TBaseVirtualTree*, TCanvas* c, PVirtualNode, TColumnIndex, const std::string&,
                             int32_t& extent) {
    seen.push_back(std::string("width ") + name(c));
    extent += 100;
  };
  t.OnMeasureTextHeight = [&](TBaseVirtualTree*, TCanvas* c, PVirtualNode, TColumnIndex, const std::string&,
                              int32_t& extent) {
    seen.push_back(std::string("height ") + name(c));
    extent = 40;
  };
  t.OnShortenString = [&](TBaseVirtualTree*, TCanvas* c, PVirtualNode, TColumnIndex, const std::string& s,
                          int32_t space, std::string& result, bool& done) {
    seen.push_back(std::string("shorten ") + name(c));
    done = space < 30;
    result = s.substr(0, 1);
  };
  const TSize size = t.DoTextMeasuring(a, 0, "Abcdef", target);
  EXPECT_EQ(size.cx, 6 * 7 + 100);
  EXPECT_EQ(size.cy, 40);
  t.DoTextMeasuring(a, 0, "Abcdef");
  EXPECT_EQ(t.DoShortenString(a, 0, "Abcdef", 20, target), "A");        // the handler answered
  EXPECT_EQ(t.DoShortenString(a, 0, "Abcdef", 3 * 7 + 21), "Abc...");    // it left it to the tree
  EXPECT_EQ(seen, (std::vector<std::string>{"width target", "height target", "width own", "height own",
                                            "shorten target", "shorten own"}));
  t.OnMeasureTextWidth = nullptr;
  t.OnMeasureTextHeight = nullptr;
  t.OnShortenString = nullptr;
}

// The height a node of several lines needs: its text wrapped between Margin +
// TextMargin (and the indentation in the main column) and the column's right
// edge less TextMargin; 13 px a line, 7 px a character.
TEST(StringTreeNodeHeight, WrapsInTheColumnLessMarginsAndIndentation) {
  TRecordingPlatform p;
  p.Client = TRect{0, 0, 400, 100};
  TTextTree t{p};
  t.AddColumns({100, 100, 100});
  t.Build("A");
  PVirtualNode a = t["A"];
  a->States.Include(vsMultiline);
  const std::string text = "aaaaa bbbbb";  // 77 px
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a, 1, text), 13);  // 88 px wide: one line
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a, 0, text), 26);  // less the indentation: 70 px, two lines
  t.Set(toShowHorzGridLines, true);
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a, 0, text), 27);
  t.Set(toShowHorzGridLines, false);
  // An empty neighbour lends its width with toAutoSpanColumns.
  const std::string longer = "aaaaa bbbbb ccccc ddddd";  // 161 px
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a, 1, longer), 26);
  t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, TVSTTextType, std::string& s) {
    s = c == 2 ? "" : "x";
  };
  t.Set(toAutoSpanColumns, true);
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a, 1, longer), 13);  // 188 px
  // Without a text of its own the cell's text is laid out.
  EXPECT_EQ(t.CalculateNodeHeight(nullptr, a, 1), 13);
}

// A node added through the base class still gets the string tree's selection
// restored by text.
TEST(StringTreeAddChild, AddedThroughTheBaseClassIsSelectedAgain) {
  TRecordingPlatform p;
  TBrandeltStringTree t;
  t.SetPlatform(&p);
  t.OnGetText = [](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVSTTextType, std::string& s) {
    s = n->Index == 1 ? "Beta" : "other";
  };
  TVTSelectionOptions o = t.TreeOptions().SelectionOptions();
  o.Include(toRestoreSelection);
  t.TreeOptions().SetSelectionOptions(o);
  TBaseVirtualTree& base = t;
  base.AddChild(nullptr);
  base.AddChild(nullptr);
  t.SetSelected(t.GetFirst()->NextSibling, true);
  t.Clear();
  base.AddChild(nullptr);
  PVirtualNode beta = base.AddChild(nullptr);
  EXPECT_TRUE(t.Selected(beta));
  EXPECT_EQ(t.SelectedCount(), 1);
  t.OnGetText = nullptr;
  t.SetPlatform(nullptr);
}

}  // namespace
}  // namespace lorimand::test

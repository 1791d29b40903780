// The tree's side of painting, without a window: the paint, image, hint and
// header-draw dispatchers, a cell's content margin and where it counts (the
// display rectangle, the widest content of a column), the string tree's
// spanning into empty cells and its text information, the owner-draw tree,
// the look of columns, and the two pure computations of a header cell
// (wrapping a caption, placing glyph, sort glyph and caption).

#include <gtest/gtest.h>

#include <algorithm>

#include "TextTreeSupport.h"

namespace lorimand::test {
namespace {

// A recorder that also has a pending repaint to report and a font to copy.
class TPaintPlatform : public TRecordingPlatform {
 public:
  TRect Pending;
  int FontCopies = 0;
  TRect UpdateRect() const override { return Pending; }
  void CopyFont(TFont*, TCanvas* Source) override {
    ++FontCopies;
    Log.push_back(Source ? "copy canvas font" : "copy tree font");
  }
};

// A string tree that records when its redrawing is held back and let go.
class TPaintTree : public TTextTree {
 public:
  using TTextTree::TTextTree;
  ~TPaintTree() override {
    OnBeforeCellPaint = nullptr;
    OnGetImageIndex = nullptr;
    OnGetImageIndexEx = nullptr;
    OnGetCellIsEmpty = nullptr;
    OnPaintText = nullptr;
  }
  std::vector<std::string> Redraw;

 protected:
  void SuspendRedraw(bool Suspend) override { Redraw.push_back(Suspend ? "suspend" : "resume"); }
};

TImageList* const kOtherList = reinterpret_cast<TImageList*>(0x1000);
TImageList* const kDefaultList = reinterpret_cast<TImageList*>(0x2000);

TEST(TreePainting, ImageIndexExAloneIsAskedWhenSetAndNamesItsList) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.Build("A,B");
  int plain = 0;
  t.OnGetImageIndex = [&](TBaseVirtualTree*, PVirtualNode, TVTImageKind, TColumnIndex, bool&, int32_t& index) {
    ++plain;
    index = 1;
  };
  TVTCellPaintContext info;
  info.Node = t["A"];
  t.GetImageIndex(info, ikNormal, cisNormal, kDefaultList);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(info.Images[cisNormal].Index, 1);
  EXPECT_EQ(info.Images[cisNormal].Images, kDefaultList);

  t.OnGetImageIndexEx = [&](TBaseVirtualTree*, PVirtualNode n, TVTImageKind kind, TColumnIndex, bool& ghosted,
                            int32_t& index, TImageList*& list) {
    if (n != t["B"] || kind != ikState) return;
    index = 4;
    ghosted = true;
    list = kOtherList;
  };
  info.Node = t["B"];
  t.GetImageIndex(info, ikState, cisState, kDefaultList);
  EXPECT_EQ(plain, 1);  // not asked any more
  EXPECT_EQ(info.Images[cisState].Index, 4);
  EXPECT_TRUE(info.Images[cisState].Ghosted);
  EXPECT_EQ(info.Images[cisState].Images, kOtherList);
  // A slot the handler leaves alone: no image, the tree's own list.
  t.GetImageIndex(info, ikNormal, cisNormal, kDefaultList);
  EXPECT_EQ(info.Images[cisNormal].Index, -1);
  EXPECT_FALSE(info.Images[cisNormal].Ghosted);
  EXPECT_EQ(info.Images[cisNormal].Images, kDefaultList);
  // Geometry counts the images the handler names: the state image shifts B's text.
  t.SetImageSize(iiState, TSize{16, 16});
  EXPECT_EQ(t.GetDisplayRect(t["B"], NoColumn, true).Left - t.GetDisplayRect(t["A"], NoColumn, true).Left, 18);
}

TEST(TreePainting, ContentMarginIsWhatOnBeforeCellPaintTakesOffAndNeverPaints) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.Build("A");
  PVirtualNode a = t["A"];
  // Without a handler: nothing taken off, nothing asked of the window.
  p.Log.clear();
  EXPECT_EQ(t.DoGetCellContentMargin(a, NoColumn), (TPoint{0, 0}));
  EXPECT_TRUE(p.Log.empty());
  EXPECT_TRUE(t.Redraw.empty());

  std::vector<TVTCellPaintMode> modes;
  t.OnBeforeCellPaint = [&](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, TVTCellPaintMode mode,
                            const TRect&, TRect& content) {
    modes.push_back(mode);
    content.Left += 3;
    content.Top += 2;
    content.Right -= 5;
    content.Bottom -= 1;
  };
  p.Pending = TRect{10, 20, 30, 40};
  EXPECT_EQ(t.DoGetCellContentMargin(a, NoColumn), (TPoint{8, 3}));
  EXPECT_EQ(t.DoGetCellContentMargin(a, NoColumn, ccmtTopLeftOnly), (TPoint{3, 2}));
  EXPECT_EQ(t.DoGetCellContentMargin(a, NoColumn, ccmtBottomRightOnly), (TPoint{5, 1}));
  EXPECT_EQ(modes, std::vector<TVTCellPaintMode>(3, cpmGetContentMargin));
  // Redrawing was held back around each query and the pending repaint asked for again.
  EXPECT_EQ(t.Redraw, (std::vector<std::string>{"suspend", "resume", "suspend", "resume", "suspend", "resume"}));
  EXPECT_EQ(std::count(p.Log.begin(), p.Log.end(), "invalidate (10,20,30,40)"), 3);
  // With nothing pending nothing is invalidated.
  p.Pending = TRect{};
  p.Log.clear();
  t.DoGetCellContentMargin(a, NoColumn);
  EXPECT_TRUE(p.Log.empty());
  // In paint mode the window is not touched.
  TRect cell{0, 0, 50, 20}, content = cell;
  t.Redraw.clear();
  t.DoBeforeCellPaint(nullptr, a, NoColumn, cpmPaint, cell, content);
  EXPECT_TRUE(t.Redraw.empty());
  EXPECT_EQ(content, (TRect{3, 2, 45, 19}));
}

TEST(TreePainting, ContentMarginNarrowsTheTextRectangleAndWidensTheWidestContent) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.AddColumns({200, 100});
  t.Build("Abc,Abcdef");
  PVirtualNode a = t["Abc"];
  const TRect plain = t.GetDisplayRect(a, 1, true);
  t.OnBeforeCellPaint = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, TVTCellPaintMode, const TRect&,
                           TRect& content) {
    content.Left += 6;
    content.Right -= 4;
  };
  // The text starts after the margin, Margin and the content's left margin.
  EXPECT_EQ(t.GetDisplayRect(a, 1, true, false, true).Left, plain.Left + 6);
  EXPECT_EQ(t.GetDisplayRect(a, 1, true, false, false), plain);
  // The widest content of column 1 ("Abcdef.1": 8 characters) gains the 10 pixels.
  const int32_t widest = t.Margin() + 2 * t.TextMargin() + 8 * p.CharWidth + 10;
  EXPECT_EQ(t.GetMaxColumnWidth(1), static_cast<int32_t>(widest));
}

TEST(TreePainting, MaxColumnWidthEventsMayChangeTheWalkAndTheAnswer) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.AddColumns({100});
  t.Build("A,Bbbbbbbb");
  std::vector<bool> smart;
  t.OnBeforeGetMaxColumnWidth = [&](TVTHeader* sender, TColumnIndex column, bool& useSmart) {
    EXPECT_EQ(sender, &t.Header());
    EXPECT_EQ(column, 0);
    smart.push_back(useSmart);
  };
  int32_t reported = -1;
  t.OnAfterGetMaxColumnWidth = [&](TVTHeader*, TColumnIndex, int32_t& width) {
    reported = width;
    width += 100;
  };
  const int32_t width = t.GetMaxColumnWidth(0, true);
  EXPECT_EQ(smart, std::vector<bool>{true});
  EXPECT_EQ(width, reported + 100);
  EXPECT_GT(reported, 0);
  t.OnBeforeGetMaxColumnWidth = nullptr;
  t.OnAfterGetMaxColumnWidth = nullptr;
}

TEST(TreePainting, TextSpillsIntoFollowingEmptyLeftToRightCells) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.AddColumns({50, 60, 70, 80});
  t.Build("A");
  // Columns 1 and 2 are empty for A; column 3 is not.
  t.OnGetCellIsEmpty = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, bool& empty) { empty = c == 1 || c == 2; };
  t.OnGetText = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex c, TVSTTextType, std::string& text) {
    text = c == 1 || c == 2 ? "" : "text";
  };
  TVTCellPaintContext info;
  info.Node = t["A"];
  info.Column = 0;
  info.CellRect = TRect{0, 0, 50, 20};
  TColumnIndex next = -5;
  // Without toAutoSpanColumns every cell keeps its own width.
  t.AdjustPaintCellRect(info, next);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(info.CellRect.Right, 50);
  t.Set(toAutoSpanColumns, true);
  t.AdjustPaintCellRect(info, next);
  EXPECT_EQ(next, 3);
  EXPECT_EQ(info.CellRect.Right, 50 + 60 + 70);
  // A right-to-left column stops the spill; a right-to-left cell does not spill.
  info.CellRect.Right = 50;
  t.Header().Columns()[2]->SetBiDiMode(bdRightToLeft);
  t.AdjustPaintCellRect(info, next);
  EXPECT_EQ(next, 2);
  EXPECT_EQ(info.CellRect.Right, 110);
  info.CellRect.Right = 50;
  info.BidiMode = bdRightToLeft;
  t.AdjustPaintCellRect(info, next);
  EXPECT_EQ(next, 1);
  EXPECT_EQ(info.CellRect.Right, 50);
  // The last column has no next one.
  info.Column = 3;
  info.BidiMode = bdLeftToRight;
  t.AdjustPaintCellRect(info, next);
  EXPECT_EQ(next, InvalidColumn);
}

TEST(TreePainting, TextInfoGivesTheTextItsOneLineRectangleAndTheFont) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.Build("Alpha");
  PVirtualNode a = t["Alpha"];
  TRect r{1, 2, 3, 4};
  std::string text = "old";
  // The base tree: the tree's font, nothing else.
  t.TBaseVirtualTree::GetTextInfo(a, NoColumn, nullptr, r, text);
  EXPECT_EQ(r, TRect{});
  EXPECT_EQ(text, "");
  // The string tree: the text, its own rectangle, one line high in the middle of the 20-pixel row.
  t.GetTextInfo(a, NoColumn, nullptr, r, text);
  EXPECT_EQ(text, "Alpha");
  const TRect textRect = t.GetDisplayRect(a, NoColumn, true, true);
  EXPECT_EQ(r.Left, textRect.Left);
  EXPECT_EQ(r.Right, textRect.Right);
  EXPECT_EQ(r.Top, (20 - 13) / 2);
  EXPECT_EQ(r.Height(), 13);
}

TEST(TreePainting, DispatchersAnswerWhatTheirHandlersSay) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.Build("A");
  PVirtualNode a = t["A"];
  const TRect item{0, 0, 100, 20};
  EXPECT_FALSE(t.DoBeforeItemPaint(nullptr, a, item));
  EXPECT_FALSE(t.DoPaintBackground(nullptr, item));
  t.OnBeforeItemPaint = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, const TRect&, bool& custom) { custom = true; };
  t.OnPaintBackground = [](TBaseVirtualTree*, TCanvas*, const TRect&, bool& handled) { handled = true; };
  EXPECT_TRUE(t.DoBeforeItemPaint(nullptr, a, item));
  EXPECT_TRUE(t.DoPaintBackground(nullptr, item));
  // Erasing: colour and action go through the handler both ways.
  TColor color = 0x123456;
  TItemEraseAction action = eaDefault;
  t.DoBeforeItemErase(nullptr, a, item, color, action);
  EXPECT_EQ(color, 0x123456u);
  t.OnBeforeItemErase = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, const TRect&, TColor& c, TItemEraseAction& e) {
    EXPECT_EQ(e, eaDefault);
    c = 0xABCDEF;
    e = eaNone;
  };
  t.DoBeforeItemErase(nullptr, a, item, color, action);
  EXPECT_EQ(color, 0xABCDEFu);
  EXPECT_EQ(action, eaNone);
  // Header draws are raised with the header as sender.
  TVTHeader* sender = nullptr;
  t.OnHeaderDrawQueryElements = [&](TVTHeader* h, THeaderPaintInfo&, THeaderPaintElements& elements) {
    sender = h;
    elements.Include(hpeText);
  };
  THeaderPaintInfo info;
  THeaderPaintElements elements;
  t.DoHeaderDrawQueryElements(info, elements);
  EXPECT_EQ(sender, &t.Header());
  EXPECT_TRUE(elements.Contains(hpeText));
  t.OnBeforeItemPaint = nullptr;
  t.OnPaintBackground = nullptr;
  t.OnBeforeItemErase = nullptr;
  t.OnHeaderDrawQueryElements = nullptr;
}

TEST(TreePainting, HintsAreTextInTheBaseTreeAndOwnerDrawnInTheDrawTree) {
  TPaintPlatform p;
  TPaintTree strings{p};
  strings.Build("A");
  TVTHintKind kind = vhkOwnerDraw;
  strings.DoGetHintKind(strings["A"], 0, kind);
  EXPECT_EQ(kind, vhkText);

  TCustomVirtualDrawTree draw;
  draw.SetPlatform(&p);
  draw.SetRootNodeCount(2);
  PVirtualNode first = draw.GetFirst();
  draw.DoGetHintKind(first, 0, kind);
  EXPECT_EQ(kind, vhkOwnerDraw);
  draw.OnGetHintKind = [&](TBaseVirtualTree*, PVirtualNode n, TColumnIndex, TVTHintKind& k) {
    EXPECT_EQ(k, vhkOwnerDraw);
    if (n != first) k = vhkText;
  };
  draw.DoGetHintKind(draw.GetNext(first), 0, kind);
  EXPECT_EQ(kind, vhkText);
  // The size is the handler's; without one the rectangle stays as given.
  TRect r{0, 0, 5, 5};
  draw.DoGetHintSize(first, 0, r);
  EXPECT_EQ(r, (TRect{0, 0, 5, 5}));
  draw.OnGetHintSize = [](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TRect& size) { size = TRect{0, 0, 120, 40}; };
  draw.DoGetHintSize(first, 0, r);
  EXPECT_EQ(r, (TRect{0, 0, 120, 40}));
  // The owner-draw tree's content: its handler's width and drawing.
  EXPECT_EQ(draw.DoGetNodeWidth(first, NoColumn), 2 * static_cast<int32_t>(draw.TextMargin()));
  draw.OnGetNodeWidth = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, int32_t& w) { w += 30; };
  EXPECT_EQ(draw.DoGetNodeWidth(first, NoColumn), 2 * static_cast<int32_t>(draw.TextMargin()) + 30);
  PVirtualNode drawn = nullptr;
  draw.OnDrawNode = [&](TBaseVirtualTree*, const TVTPaintInfo& info) { drawn = info.Node; };
  TVTCellPaintContext info;
  info.Node = first;
  draw.DoPaintNode(info);
  EXPECT_EQ(drawn, first);
  // Its content margin starts from OnBeforeCellPaint's and the handler may change it.
  draw.OnGetCellContentMargin = [](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex,
                                   TVTCellContentMarginType type, TPoint& margin) {
    EXPECT_EQ(type, ccmtTopLeftOnly);
    margin.X += 7;
  };
  EXPECT_EQ(draw.DoGetCellContentMargin(first, NoColumn, ccmtTopLeftOnly), (TPoint{7, 0}));
  draw.SetPlatform(nullptr);
}

TEST(ColumnLook, SettersKeepTheirRules) {
  TPaintPlatform p;
  TPaintTree t{p};
  t.AddColumns({100});
  TVirtualTreeColumn* c = t.Header().Columns()[0];
  // Colour: the default window colour from the parent until set.
  EXPECT_EQ(c->Color(), clWindow);
  EXPECT_TRUE(c->Options().Contains(coParentColor));
  c->SetColor(0x00FF00);
  EXPECT_EQ(c->Color(), 0x00FF00u);
  EXPECT_FALSE(c->Options().Contains(coParentColor));
  // The caption follows the cells' alignment until it is given its own.
  c->SetAlignment(taRightJustify);
  EXPECT_EQ(c->CaptionAlignment(), taRightJustify);
  c->SetCaptionAlignment(taCenter);
  EXPECT_EQ(c->CaptionAlignment(), taCenter);
  EXPECT_TRUE(c->Options().Contains(coUseCaptionAlignment));
  c->SetOptions(c->Options() - TVTColumnOptions{coUseCaptionAlignment});
  EXPECT_EQ(c->CaptionAlignment(), taRightJustify);
  // Defaults and the negative margin.
  EXPECT_EQ(c->Margin(), 4);
  EXPECT_EQ(c->Spacing(), 3);
  EXPECT_EQ(c->ImageIndex(), -1);
  EXPECT_EQ(c->CheckType(), ctCheckBox);
  EXPECT_EQ(c->Layout(), blGlyphLeft);
  EXPECT_EQ(c->Style(), vsText);
  c->SetMargin(9);
  c->SetMargin(-3);
  EXPECT_EQ(c->Margin(), 4);
  // Width limits: a minimum above the maximum is cut to it, a maximum below
  // the minimum raised to it, a negative minimum is 0; the width follows.
  c->SetMaxWidth(150);
  c->SetMinWidth(200);
  EXPECT_EQ(c->MinWidth(), 150);
  EXPECT_EQ(c->Width(), 150);
  c->SetMaxWidth(120);
  EXPECT_EQ(c->MaxWidth(), 150);
  c->SetMinWidth(-5);
  EXPECT_EQ(c->MinWidth(), 0);
  c->SetMaxWidth(120);
  EXPECT_EQ(c->MaxWidth(), 120);
  EXPECT_EQ(c->Width(), 120);
  // A new text forgets the laid-out caption.
  c->SetCaptionText("wrapped\r\ncaption");
  c->SetText("New");
  EXPECT_EQ(c->CaptionText(), "");
  EXPECT_EQ(t.Header().Background(), clBtnFace);
}

// Fixed metrics: 7 px per character, 13 px per line.
TSize Measure7(std::string_view s) { return TSize{TRecordingPlatform::Utf8Chars(s) * 7, 13}; }

TEST(HeaderCaption, WrapsAtSpacesAndCutsWordsWiderThanALine) {
  struct TCase {
    const char* Caption;
    int32_t Width;
    bool RightToLeft;
    const char* Lines;
  } cases[] = {
      {"Expires on", 100, false, "Expires on"},                   // fits on one line
      {"Expires on date", 70, false, "Expires on\r\ndate"},       // 10 characters fit
      {"Certificate expiry", 56, false, "Certific\r\nate\r\nexpiry"},  // 8 characters fit
      {"Wide", 6, false, "W\r\ni\r\nd\r\ne"},                      // at least one character per line
      {"a  b", 7, false, "a\r\nb"},                                // runs of spaces are one break
      {"one two three", 50, true, "three\r\ntwo one"},             // right to left: words from the last
      {"", 50, false, ""},
      {"Größe Öl", 35, false, "Größe\r\nÖl"},                      // characters, not bytes
      {"ab", -1, false, "a\r\nb"},                                // a cell narrower than its margins
      {"\x80\x80 b", -1, false, "\x80\x80\r\nb"},                // stray continuation bytes are a character
  };
  for (const TCase& c : cases)
    EXPECT_EQ(WrapHeaderCaption(c.Caption, c.Width, c.RightToLeft, Measure7), c.Lines) << c.Caption;
}

// A long word in a narrow cell is cut line by line with a few measurements
// per line, not one per length tried.
TEST(HeaderCaption, ALongWordIsCutWithFewMeasurementsPerLine) {
  int32_t measured = 0;
  const TMeasureText counting = [&](std::string_view s) {
    ++measured;
    return Measure7(s);
  };
  const std::string word(3000, 'W');
  const std::string lines = WrapHeaderCaption(word, 50, false, counting);  // 7 characters a line
  const size_t lineCount = static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) + 1;
  EXPECT_EQ(lineCount, (3000u + 6u) / 7u);
  EXPECT_EQ(lines.substr(0, 9), "WWWWWWW\r\n");
  EXPECT_LT(measured, static_cast<int32_t>(lineCount) * 16);
}

// Where layout places glyph (16 x 16), sort glyph and caption (50 x 13) in a cell
// of 200 x 21 with margin 4 and spacing 3, as "glyph x,y sort x caption l-r,t".
std::string Place(TAlignment a, TVTHeaderColumnLayout layout, bool glyph, bool sort, bool rtl = false,
                  bool caption = true) {
  THeaderLayoutInput in;
  in.Width = 200;
  in.Height = 21;
  in.Alignment = a;
  in.Layout = layout;
  in.RightToLeft = rtl;
  in.Glyph = glyph ? TSize{16, 16} : TSize{};
  in.SortGlyph = sort;
  in.HasCaption = caption;
  in.Caption = caption ? TSize{50, 13} : TSize{};
  const THeaderLayout out = LayoutHeaderCell(in);
  return "glyph " + std::to_string(out.GlyphPos.X) + "," + std::to_string(out.GlyphPos.Y) + " sort " +
         std::to_string(out.SortGlyphPos.X) + " caption " + std::to_string(out.TextRect.Left) + "-" +
         std::to_string(out.TextRect.Right) + "," + std::to_string(out.TextRect.Top);
}

TEST(HeaderCaption, LayoutPlacesGlyphSortGlyphAndCaption) {
  // Left: glyph at the margin (2 px left at the end), the caption after it and the spacing.
  EXPECT_EQ(Place(taLeftJustify, blGlyphLeft, true, false), "glyph 2,2 sort 0 caption 23-73,4");
  // Glyph right of the caption; the caption keeps the margin.
  EXPECT_EQ(Place(taLeftJustify, blGlyphRight, true, false), "glyph 55,2 sort 0 caption 4-54,4");
  // The sort glyph keeps 29 px at the right end (left to right), and cuts nothing here.
  EXPECT_EQ(Place(taLeftJustify, blGlyphLeft, true, true), "glyph 2,2 sort 167 caption 23-73,4");
  // Right: the caption ends at the margin, before the sort glyph's place and the spacing.
  EXPECT_EQ(Place(taRightJustify, blGlyphLeft, false, true), "glyph 0,0 sort 167 caption 114-164,4");
  EXPECT_EQ(Place(taRightJustify, blGlyphRight, true, false), "glyph 178,2 sort 0 caption 127-177,4");
  // Without a caption there is no gap beside it: a glyph left of it ends at the margin.
  EXPECT_EQ(Place(taRightJustify, blGlyphLeft, true, false, false, false), "glyph 178,2 sort 0 caption 199-199,10");
  // Centred: the group of glyph, spacing and caption in the middle.
  EXPECT_EQ(Place(taCenter, blGlyphLeft, true, false), "glyph 63,2 sort 0 caption 84-134,4");
  EXPECT_EQ(Place(taCenter, blGlyphLeft, false, false), "glyph 0,0 sort 0 caption 76-126,4");
  // Glyph above or below the caption, the pair centred (a cell 21 px high is too low for it).
  EXPECT_EQ(Place(taLeftJustify, blGlyphTop, true, false), "glyph 90,-5 sort 0 caption 4-54,14");
  EXPECT_EQ(Place(taLeftJustify, blGlyphBottom, true, false), "glyph 90,11 sort 0 caption 4-54,-5");
  // Right to left reading: left alignment reads right, the sort glyph goes first from the left.
  EXPECT_EQ(Place(taLeftJustify, blGlyphLeft, false, true, true), "glyph 0,0 sort 114 caption 146-196,4");
  EXPECT_EQ(Place(taRightJustify, blGlyphLeft, false, true, true), "glyph 0,0 sort 4 caption 36-86,4");
  // Only a sort glyph: centred (then kept at the right end, left to right).
  EXPECT_EQ(Place(taLeftJustify, blGlyphLeft, false, true, false, false), "glyph 0,0 sort 167 caption 4-4,0");
  // Nothing at all: nothing placed.
  EXPECT_EQ(Place(taLeftJustify, blGlyphLeft, false, false, false, false), "glyph 0,0 sort 0 caption 0-0,0");
}

TEST(HeaderCaption, LayoutCutsTheCaptionAtTheSortGlyphAndKeepsTheMainColumnsGlyph) {
  THeaderLayoutInput in;
  in.Width = 100;
  in.Height = 21;
  in.HasCaption = true;
  in.Caption = TSize{90, 13};
  in.SortGlyph = true;
  THeaderLayout out = LayoutHeaderCell(in);
  EXPECT_EQ(out.TextRect.Left, 4);
  EXPECT_EQ(out.TextRect.Right, 100 - 4 - 29 - 3);
  in.Glyph = TSize{16, 16};
  in.KeepGlyphInPlace = true;
  out = LayoutHeaderCell(in);
  EXPECT_EQ(out.GlyphPos.X, 4);
  EXPECT_EQ(out.TextRect.Left, 4 + 16 + 3);
}

}  // namespace
}  // namespace lorimand::test

/*
 * Prepares trees for painting tests by changing header, column and node properties, installing
 * paint handlers, or building trees of derived classes that override single paint methods.
 * Handlers get their canvas and rectangle from the tree while it paints and draw through the
 * shared Fill helper. An event holds one handler, so of two functions that use the same event the
 * later call wins, unless it wraps the earlier handler as the two text functions do. Functions
 * that cast the tree to a string tree or to one of the local classes do so unchecked, so the tree
 * must really be of that class. Pointers to logs are kept inside handlers and must outlive them.
 */
#include "TreePaintFixture.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

#include "Brandelt/Brandelt.Canvas.h"
#include "Brandelt/Brandelt.Core.h"
#include "TreeWindowFixture.h"

namespace lorimand::test {

namespace {

TVirtualTreeColumn* ColumnOf(TBaseVirtualTree* Tree, int32_t Column) { return Tree->Header().Columns()[Column]; }

// Converts the tree's rectangle to a GDI one and fills it; FillRect leaves out the right and
// bottom edges, so 0..20 covers pixels 0 to 19. The brush is made and deleted within the call,
// because paint handlers run many times and would otherwise use up GDI objects.
void Fill(TCanvas* Canvas, const TRect& R, COLORREF Color) {
  HDC dc = CanvasHandle(Canvas);
  HBRUSH brush = CreateSolidBrush(Color);
  const RECT r{R.Left, R.Top, R.Right, R.Bottom};
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

std::string Name(TBaseVirtualTree* Tree, PVirtualNode Node) { return std::to_string(NumberOf(Tree, Node)); }

// Only 1 and 2 are told apart; every other number, negative ones included, means left.
TAlignment AlignmentOf(int32_t A) { return A == 1 ? taRightJustify : A == 2 ? taCenter : taLeftJustify; }

// Cell texts that replace the demo's: held by the tree's text handler, found
// through the tree while that handler lives.
using TCellTexts = std::map<std::pair<uint32_t, int32_t>, std::string>;
// The map holds weak pointers, so it does not keep the texts alive; the strong reference sits in
// the OnGetText handler. When that handler is gone the entry stays but has expired, so a new tree
// at the same address gets fresh texts instead of the old ones.
std::map<TBaseVirtualTree*, std::weak_ptr<TCellTexts>>& CellTexts() {
  static std::map<TBaseVirtualTree*, std::weak_ptr<TCellTexts>> texts;
  return texts;
}

}  // namespace

// The option is added to those already set, and it is added for a null list too.
void SetHeaderImages(TBaseVirtualTree* Tree, TImageList* Images) {
  TVTHeader& header = Tree->Header();
  header.SetImages(Images);
  header.SetOptions(header.Options() + TVTHeaderOptions{hoShowImages});
}

void SetHeaderBackground(TBaseVirtualTree* Tree, COLORREF Color) { Tree->Header().SetBackground(Color); }

// Starts from the tree's font, so the face and the colour come from there as well. A colour given
// by SetHeaderFontColor is therefore lost if this runs afterwards; set the font first, then its
// colour.
void SetHeaderFont(TBaseVirtualTree* Tree, int32_t Height, bool Bold) {
  TVTFont font = Tree->Font();
  font.Height = Height;
  font.Bold = Bold;
  Tree->Header().SetFont(font);
}

void SetHeaderParentFont(TBaseVirtualTree* Tree, bool On) { Tree->Header().SetParentFont(On); }

// Starts from the header's present font, unlike SetHeaderFont, so height and weight chosen before
// are kept.
void SetHeaderFontColor(TBaseVirtualTree* Tree, uint32_t Color) {
  TVTFont font = Tree->Header().Font();
  font.Color = static_cast<TColor>(Color);
  Tree->Header().SetFont(font);
}

int32_t TreeFontHeight(TBaseVirtualTree* Tree) { return Tree->Font().Height; }

void SetColumnCheckBox(TBaseVirtualTree* Tree, int32_t Column, bool Checked) {
  TVirtualTreeColumn* c = ColumnOf(Tree, Column);
  c->SetCheckBox(true);
  c->SetCheckState(Checked ? csCheckedNormal : csUncheckedNormal);
}

// Layout is cast to the enumeration without a range check, so only the values listed in the header
// file may be passed.
void SetColumnImage(TBaseVirtualTree* Tree, int32_t Column, int32_t Index, int32_t Layout) {
  TVirtualTreeColumn* c = ColumnOf(Tree, Column);
  c->SetImageIndex(Index);
  c->SetLayout(static_cast<TVTHeaderColumnLayout>(Layout));
}

void SetColumnCaptionAlignment(TBaseVirtualTree* Tree, int32_t Column, int32_t Alignment) {
  ColumnOf(Tree, Column)->SetCaptionAlignment(AlignmentOf(Alignment));
}

void SetColumnCaption(TBaseVirtualTree* Tree, int32_t Column, const std::string& Caption) {
  ColumnOf(Tree, Column)->SetText(Caption);
}

// Adds or removes this one option and leaves the column's others as they are.
void SetColumnWrapCaption(TBaseVirtualTree* Tree, int32_t Column, bool On) {
  TVirtualTreeColumn* c = ColumnOf(Tree, Column);
  c->SetOptions(On ? c->Options() + TVTColumnOptions{coWrapCaption} : c->Options() - TVTColumnOptions{coWrapCaption});
}

std::string CaptionText(TBaseVirtualTree* Tree, int32_t Column) { return ColumnOf(Tree, Column)->CaptionText(); }

// Offsets run negative to the right: X = 40 becomes a horizontal offset of -40. X is a position
// from the left edge and not a step, so repeating the call with the same value moves nothing
// further. The present vertical offset is passed back in to keep the rows where they are.
void ScrollRight(TBaseVirtualTree* Tree, int32_t X) {
  Tree->DoSetOffsetXY(TPoint{-X, Tree->OffsetY()}, DefaultScrollUpdateFlags);
}

void SetColumnEnabled(TBaseVirtualTree* Tree, int32_t Column, bool On) {
  TVirtualTreeColumn* c = ColumnOf(Tree, Column);
  c->SetOptions(On ? c->Options() + TVTColumnOptions{coEnabled} : c->Options() - TVTColumnOptions{coEnabled});
}

// The colour belongs to the tree's colour table and the switch to the header's options, so both
// objects are changed.
void SetHeaderHotTrack(TBaseVirtualTree* Tree, COLORREF HotColor) {
  TVTHeader& header = Tree->Header();
  header.SetOptions(header.Options() + TVTHeaderOptions{hoHotTrack});
  Tree->Colors().Set(TVTColors::HeaderHotColor, HotColor);
}

RECT HeaderGlyphRect(TBaseVirtualTree* Tree, int32_t Column) {
  const TVirtualTreeColumn* c = ColumnOf(Tree, Column);
  // A column without a recorded glyph gives an all-zero rectangle, which a caller can tell from a
  // painted one.
  if (!c->HasGlyphRect()) return RECT{};
  // Kept relative to the cell and the header: moved to where the cell is now.
  int32_t left = 0, right = 0;
  // Only the left bound is used. With a cell starting at 180 and a header top of 0, a kept glyph
  // of 4..20 by 3..19 is returned as 184..200 by 3..19.
  Tree->Header().Columns().GetColumnBounds(Column, left, right);
  TRect r = c->GlyphRect();
  r.Offset(left, Tree->Header().HeaderRect().Top);
  return RECT{r.Left, r.Top, r.Right, r.Bottom};
}

// The counter is shared between the handler and the caller, who gets a plain pointer to it. Every
// call of the handler counts, whichever column it is for. Calling this again on the same tree
// installs a new handler with a new counter, and the older counter stops rising.
int32_t* OwnerDrawColumn(TBaseVirtualTree* Tree, int32_t Column, COLORREF Fill_) {
  auto calls = std::make_shared<int32_t>(0);
  TVTHeader& header = Tree->Header();
  header.SetOptions(header.Options() + TVTHeaderOptions{hoOwnerDraw});
  ColumnOf(Tree, Column)->SetStyle(vsOwnerDraw);
  Tree->OnHeaderDraw = [calls, Fill_](TVTHeader*, TCanvas* canvas, TVirtualTreeColumn*, const TRect& r, bool hover,
                                      bool, TVTDropMarkMode) {
    ++*calls;
    Fill(canvas, r, Fill_);
    if (hover) {
      HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
      // Two pixels in from each side, so a cell of 0..180 gets its frame at 2..178 and the fill
      // stays visible around it.
      const RECT frame{r.Left + 2, r.Top + 2, r.Right - 2, r.Bottom - 2};
      FrameRect(CanvasHandle(canvas), &frame, white);
      DeleteObject(white);
    }
  };
  static std::vector<std::shared_ptr<int32_t>> keep;  // the counters live as long as the process
  keep.push_back(calls);
  return calls.get();
}

// Works in two phases: the query handler names the elements the owner wants to paint, and the draw
// handler later paints those it is handed. Where no column is given, the log shows "-" in place of
// an index. Log may be null, which turns logging off.
void AdvancedHeaderDraw(TBaseVirtualTree* Tree, COLORREF Background, int32_t TextColumn, COLORREF TextMark,
                        std::vector<std::string>* Log) {
  TVTHeader& header = Tree->Header();
  header.SetOptions(header.Options() + TVTHeaderOptions{hoOwnerDraw});
  Tree->OnHeaderDrawQueryElements = [=](TVTHeader*, THeaderPaintInfo& info, THeaderPaintElements& elements) {
    elements.Include(hpeBackground);
    // The column is tested before its index is read, because it can be null.
    if (info.Column && info.Column->Index() == TextColumn) elements.Include(hpeText);
    if (Log) Log->push_back("query " + (info.Column ? std::to_string(info.Column->Index()) : std::string("-")));
  };
  Tree->OnAdvancedHeaderDraw = [=](TVTHeader*, THeaderPaintInfo& info, THeaderPaintElements elements) {
    const std::string who = info.Column ? std::to_string(info.Column->Index()) : std::string("-");
    // The background comes before the text bar, so that a call carrying both elements does not
    // cover the bar.
    if (elements.Contains(hpeBackground)) {
      Fill(info.TargetCanvas, info.PaintRectangle, Background);
      if (Log) Log->push_back("background " + who);
    }
    if (elements.Contains(hpeText)) {
      Fill(info.TargetCanvas, info.TextRectangle, TextMark);
      if (Log) Log->push_back("text " + who);
    }
  };
}

void SetColumnColor(TBaseVirtualTree* Tree, int32_t Column, COLORREF Color) { ColumnOf(Tree, Column)->SetColor(Color); }

void SetColumnAlignment(TBaseVirtualTree* Tree, int32_t Column, int32_t Alignment) {
  ColumnOf(Tree, Column)->SetAlignment(AlignmentOf(Alignment));
}

void SetColumnRightToLeft(TBaseVirtualTree* Tree, int32_t Column, bool On) {
  ColumnOf(Tree, Column)->SetBiDiMode(On ? bdRightToLeft : bdLeftToRight);
}

// The first call for a tree wraps its OnGetText handler; later calls find the same texts through
// CellTexts and only add or overwrite an entry. The wrapped handler is called without a check, so
// the tree must already have one.
void SetCellText(TBaseVirtualTree* Tree, uint32_t Number, int32_t Column, const std::string& Text) {
  auto* strings = static_cast<TCustomVirtualStringTree*>(Tree);
  std::shared_ptr<TCellTexts> texts = CellTexts()[Tree].lock();
  if (!texts) {
    // The demo's texts, unless a cell has one of its own.
    texts = std::make_shared<TCellTexts>();
    CellTexts()[Tree] = texts;
    // The old handler is copied into the capture before the assignment replaces it, and capturing
    // the texts by value is what keeps them alive.
    strings->OnGetText = [texts, demo = strings->OnGetText](TBaseVirtualTree* sender, PVirtualNode node,
                                                            TColumnIndex column, TVSTTextType type, std::string& text) {
      auto it = texts->find({static_cast<uint32_t>(NumberOf(sender, node)), column});
      if (it != texts->end()) {
        // A replaced cell has no static text. If SetStaticText is called after SetCellText, its
        // handler is asked first and supplies static text for these cells too.
        text = type == ttNormal ? it->second : std::string();
        return;
      }
      demo(sender, node, column, type, text);
    };
  }
  (*texts)[{Number, Column}] = Text;
  strings->InvalidateNode(Row(Tree, Number));  // measured again with its new text
}

// The state flag and the height are set separately; the height is the caller's choice and is not
// worked out from the text.
void MakeMultiline(TBaseVirtualTree* Tree, uint32_t Number, int32_t Height) {
  PVirtualNode node = Row(Tree, Number);
  node->States.Include(vsMultiline);
  Tree->SetNodeHeight(node, static_cast<uint32_t>(Height));
}

void SetAutoSpanColumns(TBaseVirtualTree* Tree, bool On) {
  auto o = Tree->TreeOptions().AutoOptions();
  o.Set(toAutoSpanColumns, On);
  Tree->TreeOptions().SetAutoOptions(o);
}

void SetHotTrack(TBaseVirtualTree* Tree, bool On) {
  auto p = Tree->TreeOptions().PaintOptions();
  p.Set(toHotTrack, On);
  Tree->TreeOptions().SetPaintOptions(p);
}

void SetTextColors(TBaseVirtualTree* Tree, COLORREF SelectionText, COLORREF Hot, COLORREF Disabled) {
  Tree->Colors().Set(TVTColors::SelectionTextColor, SelectionText);
  Tree->Colors().Set(TVTColors::HotColor, Hot);
  Tree->Colors().Set(TVTColors::DisabledColor, Disabled);
}

void SetStaticText(TBaseVirtualTree* Tree, const std::string& Text) {
  auto* strings = static_cast<TBrandeltStringTree*>(Tree);
  // This sets the whole group of string options, so any other string option that was on is
  // switched off.
  strings->TreeOptions().SetStringOptions(TVTStringOptions{toShowStaticText});
  // Static text is the same for every node and column; the other text types go on to the handler
  // that was there before.
  strings->OnGetText = [demo = strings->OnGetText, Text](TBaseVirtualTree* sender, PVirtualNode node,
                                                         TColumnIndex column, TVSTTextType type, std::string& text) {
    if (type == ttStatic) text = Text;
    else demo(sender, node, column, type, text);
  };
}

void DisableRow(TBaseVirtualTree* Tree, uint32_t Number) { Tree->SetDisabled(Row(Tree, Number), true); }

// Count is handed over as the row's total number of children, not as a number to add to those it
// has.
void AddChildren(TBaseVirtualTree* Tree, uint32_t Number, uint32_t Count) {
  Tree->SetChildCount(Row(Tree, Number), Count);
}

// Goes through the nodes one by one, since each has its own height. Height is cast to unsigned, so
// it must not be negative.
void SetRowHeights(TBaseVirtualTree* Tree, int32_t Height) {
  for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNext(n)) Tree->SetNodeHeight(n, static_cast<uint32_t>(Height));
}

void SetIndent(TBaseVirtualTree* Tree, int32_t Indent) { Tree->SetIndent(static_cast<uint32_t>(Indent)); }

void SetFixedIndent(TBaseVirtualTree* Tree, bool On) {
  auto o = Tree->TreeOptions().PaintOptions();
  o.Set(toFixedIndent, On);
  Tree->TreeOptions().SetPaintOptions(o);
}

void ExpandRow(TBaseVirtualTree* Tree, uint32_t Number, bool Expanded) { Tree->SetExpanded(Row(Tree, Number), Expanded); }

// The old handler is cleared first, so an empty Handler leaves none behind. Wrapping an empty
// function would instead throw at the next paint.
void OnBeforePaintDo(TBaseVirtualTree* Tree, std::function<void()> Handler) {
  Tree->OnBeforePaint = nullptr;
  if (Handler) Tree->OnBeforePaint = [Handler](TBaseVirtualTree*, TCanvas*) { Handler(); };
}

// Takes over all the events assigned below, so call it before functions such as EraseRowWith or
// ShrinkContent if both are wanted; the event they share then goes unlogged. The handlers leave
// their reference arguments untouched, so logging does not alter what is painted.
void LogPaintEvents(TBaseVirtualTree* Tree, std::vector<std::string>* Log) {
  Tree->OnBeforePaint = [Log](TBaseVirtualTree*, TCanvas*) { Log->push_back("before paint"); };
  Tree->OnAfterPaint = [Log](TBaseVirtualTree*, TCanvas*) { Log->push_back("after paint"); };
  Tree->OnBeforeItemPaint = [Log](TBaseVirtualTree* t, TCanvas*, PVirtualNode n, const TRect&, bool&) {
    Log->push_back("before item " + Name(t, n));
  };
  Tree->OnAfterItemPaint = [Log](TBaseVirtualTree* t, TCanvas*, PVirtualNode n, const TRect&) {
    Log->push_back("after item " + Name(t, n));
  };
  Tree->OnBeforeItemErase = [Log](TBaseVirtualTree* t, TCanvas*, PVirtualNode n, const TRect&, TColor&,
                                  TItemEraseAction&) { Log->push_back("erase " + Name(t, n)); };
  Tree->OnAfterItemErase = [Log](TBaseVirtualTree* t, TCanvas*, PVirtualNode n, const TRect&) {
    Log->push_back("after erase " + Name(t, n));
  };
  Tree->OnBeforeCellPaint = [Log](TBaseVirtualTree* t, TCanvas*, PVirtualNode n, TColumnIndex c, TVTCellPaintMode mode,
                                  const TRect&, TRect&) {
    // Any mode other than cpmPaint is logged as a margin, so one cell can appear as "margin 3/1"
    // as well as "cell 3/1".
    Log->push_back((mode == cpmPaint ? "cell " : "margin ") + Name(t, n) + "/" + std::to_string(c));
  };
  Tree->OnAfterCellPaint = [Log](TBaseVirtualTree* t, TCanvas*, PVirtualNode n, TColumnIndex c, const TRect&) {
    Log->push_back("after cell " + Name(t, n) + "/" + std::to_string(c));
  };
  Tree->OnPaintBackground = [Log](TBaseVirtualTree*, TCanvas*, const TRect&, bool&) { Log->push_back("background"); };
}

// Rows other than Number leave the colour and the action as the tree passed them. For the chosen
// row both are set: the colour says what to use, the action says to use it.
void EraseRowWith(TBaseVirtualTree* Tree, uint32_t Number, COLORREF Color) {
  Tree->OnBeforeItemErase = [Number, Color](TBaseVirtualTree* t, TCanvas*, PVirtualNode n, const TRect&, TColor& c,
                                            TItemEraseAction& action) {
    if (NumberOf(t, n) != static_cast<int32_t>(Number)) return;
    c = Color;
    action = eaColor;
  };
}

void CustomDrawRow(TBaseVirtualTree* Tree, uint32_t Number, COLORREF Color) {
  Tree->OnBeforeItemPaint = [Number, Color](TBaseVirtualTree* t, TCanvas* canvas, PVirtualNode n, const TRect& r,
                                            bool& custom) {
    if (NumberOf(t, n) != static_cast<int32_t>(Number)) return;
    Fill(canvas, r, Color);
    // Tells the tree that the row has been painted here.
    custom = true;
  };
}

// The mode is not looked at, so the shift applies in every mode the event is raised for. With Left
// = 10, a content rectangle starting at 20 starts at 30; its right edge stays, so it gets
// narrower.
void ShrinkContent(TBaseVirtualTree* Tree, int32_t Column, int32_t Left) {
  Tree->OnBeforeCellPaint = [Column, Left](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex c, TVTCellPaintMode,
                                           const TRect&, TRect& content) {
    if (c == Column) content.Left += Left;
  };
}

void DrawTextOfColumn(TBaseVirtualTree* Tree, int32_t Column, COLORREF Color) {
  static_cast<TCustomVirtualStringTree*>(Tree)->OnDrawText =
      [Column, Color](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, TColumnIndex c, const std::string&,
                      const TRect& r, bool& defaultDraw) {
        if (c != Column) return;
        Fill(canvas, r, Color);
        // Without this the tree would go on to draw the text over the filled rectangle.
        defaultDraw = false;
      };
}

void PaintBackgroundWith(TBaseVirtualTree* Tree, COLORREF Color) {
  Tree->OnPaintBackground = [Color](TBaseVirtualTree*, TCanvas* canvas, const TRect& r, bool& handled) {
    Fill(canvas, r, Color);
    handled = true;
  };
}

// The text type is ignored, so static texts of the column change too. OnPaintTextDo uses the same
// event but acts on normal text only.
void BoldTextOf(TBaseVirtualTree* Tree, int32_t Column, COLORREF Color) {
  static_cast<TCustomVirtualStringTree*>(Tree)->OnPaintText =
      [Column, Color](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, TColumnIndex c, TVSTTextType) {
        if (c != Column) return;
        SetCanvasFontBold(canvas, true);
        SetCanvasFontColor(canvas, Color);
      };
}

// Handler is called without a check and must not be empty.
void OnPaintTextDo(TBaseVirtualTree* Tree, int32_t Column, std::function<void(TCanvas* Canvas)> Handler) {
  static_cast<TCustomVirtualStringTree*>(Tree)->OnPaintText =
      [Column, Handler](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, TColumnIndex c, TVSTTextType type) {
        if (c == Column && type == ttNormal) Handler(canvas);
      };
}

void UseOtherImages(TBaseVirtualTree* Tree, TImageList* Other) {
  Tree->OnGetImageIndexEx = [Other](TBaseVirtualTree*, PVirtualNode, TVTImageKind kind, TColumnIndex column, bool&,
                                    int32_t& index, TImageList*& list) {
    // Column 0 and negative column numbers pass this test. Image kinds other than normal and
    // selected keep the tree's own index and list.
    if (column > 0 || (kind != ikNormal && kind != ikSelected)) return;
    index = 0;
    list = Other;
  };
}

// Builds on the default options, so the result with both arguments false is the defaults' bits and
// not necessarily zero.
uint8_t PaintOptions(bool MainColumnOnly, bool SelectedOnly) {
  TVTCellPaintOptions o = DefaultPaintOptions;
  if (MainColumnOnly) o.Include(cpoMainColumnOnly);
  if (SelectedOnly) o.Include(cpoSelectedOnly);
  return o.ToBits();
}

void SetFocusedColumn(TBaseVirtualTree* Tree, int32_t Column) { Tree->SetFocusedColumn(Column); }

namespace {
// A string tree that paints its check boxes its own way: a square of one colour.
class TOwnCheckTree : public TBrandeltStringTree {
 public:
  explicit TOwnCheckTree(COLORREF Color) : FColor(Color) {}
  void PaintCheckImage(TCanvas* Canvas, const TVTCellImage& ImageInfo, bool) override {
    // A negative index means there is no image to draw, so no square is painted either.
    if (ImageInfo.Index < 0) return;
    // The check image's width serves as both sides of the square.
    const int32_t size = ImageSize(iiCheck).cx;
    Fill(Canvas, TRect{ImageInfo.XPos, ImageInfo.YPos, ImageInfo.XPos + size, ImageInfo.YPos + size}, FColor);
  }

 private:
  COLORREF FColor;
};
}  // namespace

namespace {
// Answers the push-button images for checked check boxes: 21 normal, 22 hot,
// 23 pressed, 24 disabled in place of 13 .. 16.
class TPushButtonCheckTree : public TBrandeltStringTree {
 public:
  int32_t GetCheckImage(PVirtualNode Node, TCheckType Type, TCheckState State, bool Enabled) override {
    // The base class decides the image first, and only its answers 13 to 16 are moved by 8, so 14
    // becomes 22. Any other index is passed through unchanged.
    const int32_t index = TBrandeltStringTree::GetCheckImage(Node, Type, State, Enabled);
    return index >= 13 && index <= 16 ? index + 8 : index;
  }
};
}  // namespace

TBaseVirtualTree* NewPushButtonCheckTree(uint32_t Rows) { return SetUpDemoTree(new TPushButtonCheckTree, Rows); }

TBaseVirtualTree* NewOwnCheckTree(uint32_t Rows, COLORREF CheckColor) {
  return SetUpDemoTree(new TOwnCheckTree(CheckColor), Rows);
}

namespace {
// Overrides the drop mark and line methods so that their results are plain strips of one known
// colour. The constructor gives the tree lines that colour as well.
class TOwnDropFeedbackTree : public TBrandeltStringTree {
 public:
  explicit TOwnDropFeedbackTree(COLORREF Color) : FColor(Color) {
    Colors().Set(TVTColors::TreeLineColor, static_cast<TColor>(Color));
  }
  // Read each time line images are determined, so it can be switched on a live tree through
  // SetOwnLineImages.
  bool OwnLineImages = false;
  void PaintDropMark(TCanvas* Canvas, const TRect& R) override {
    // For a row of 40..60 the strip is 40..43 when dropping above and 57..60 when dropping below.
    // Other drop modes, dmOnNode among them, paint nothing here.
    if (LastDropMode() == dmAbove) Fill(Canvas, TRect{R.Left, R.Top, R.Right, R.Top + 3}, FColor);
    if (LastDropMode() == dmBelow) Fill(Canvas, TRect{R.Left, R.Bottom - 3, R.Right, R.Bottom}, FColor);
  }
  void PaintHeaderDropMark(TCanvas* Canvas, const TRect& R, TVTDropMarkMode Mode) override {
    // With a header cell of 0..180 the strips are 0..6 and 174..180; a mode that is neither left
    // nor right leaves the cell unmarked.
    if (Mode == dmmLeft) Fill(Canvas, TRect{R.Left, R.Top, R.Left + 6, R.Bottom}, FColor);
    if (Mode == dmmRight) Fill(Canvas, TRect{R.Right - 6, R.Top, R.Right, R.Bottom}, FColor);
  }
  int32_t DetermineLineImages(PVirtualNode Node, std::vector<TVTLineType>& LineImage) override {
    // The base class must run first, as it fills the list and finds the level to return.
    // Overwriting the entries afterwards keeps their number, so only the kind of line changes.
    const int32_t selectLevel = TBrandeltStringTree::DetermineLineImages(Node, LineImage);
    if (OwnLineImages) std::fill(LineImage.begin(), LineImage.end(), ltNone);
    return selectLevel;
  }

 private:
  COLORREF FColor;
};
}  // namespace

TBaseVirtualTree* NewOwnDropFeedbackTree(uint32_t Rows, COLORREF Color) {
  return SetUpDemoTree(new TOwnDropFeedbackTree(Color), Rows);
}

// Tree must come from NewOwnDropFeedbackTree. Nothing is repainted here; the flag takes effect
// when the lines are next determined.
void SetOwnLineImages(TBaseVirtualTree* Tree, bool On) {
  static_cast<TOwnDropFeedbackTree*>(Tree)->OwnLineImages = On;
}

// Builds its tree directly and not through SetUpDemoTree, so it has no demo texts. Three columns
// of 180 pixels make it 540 wide. The row height and the handlers are set before the rows are
// created at the end, so they are in place from the first row on.
TBaseVirtualTree* NewDrawTree(uint32_t Rows, COLORREF CellColor, COLORREF HintColor, int32_t Width, int32_t Height) {
  auto* tree = new TCustomVirtualDrawTree();
  TVTHeader& header = tree->Header();
  for (const char* caption : {"Drawn", "Cells", "Here"}) {
    TVirtualTreeColumn* column = header.Columns().Add();
    column->SetText(caption);
    column->SetWidth(180);
  }
  header.SetOptions(header.Options() + TVTHeaderOptions{hoVisible});
  tree->SetDefaultNodeHeight(20);
  // Node hints (a tooltip shows only for a cut-off text, and these cells have none).
  tree->SetHintMode(hmHint);
  tree->OnDrawNode = [CellColor](TBaseVirtualTree*, const TVTPaintInfo& info) {
    Fill(info.Canvas, info.ContentRect, CellColor);
    HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
    const RECT r{info.ContentRect.Left, info.ContentRect.Top, info.ContentRect.Right, info.ContentRect.Bottom};
    // The frame is drawn after the fill, which would otherwise cover it.
    FrameRect(CanvasHandle(info.Canvas), &r, black);
    DeleteObject(black);
  };
  tree->OnGetHintSize = [Width, Height](TBaseVirtualTree*, PVirtualNode, TColumnIndex, TRect& r) {
    // The hint's size is given as a rectangle from the origin, so its right and bottom are the
    // width and the height.
    r = TRect{0, 0, Width, Height};
  };
  tree->OnDrawHint = [HintColor](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, const TRect& r, TColumnIndex) {
    Fill(canvas, r, HintColor);
  };
  tree->SetRootNodeCount(Rows);
  return tree;
}

// Mode is cast without a range check, so it must be one of the numbers listed in the header file.
void SetHintMode(TBaseVirtualTree* Tree, int32_t Mode) { Tree->SetHintMode(static_cast<TVTHintMode>(Mode)); }

void SetControlHint(TBaseVirtualTree* Tree, const std::string& Hint) { Tree->SetHint(Hint); }

}  // namespace lorimand::test

#pragma once

// The string tree, model side: cell texts from OnGetText (or an override of
// DoGetText), the cached width of the main column's text, the text exports
// (plain text, CSV, HTML and the clipboard) and the selection restored by text.
//
// This unit never draws, edits or shows hints: measuring goes through the
// platform, and everything on screen belongs to the window.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Brandelt/Brandelt.Tree.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// String tree, model side: cell texts come from OnGetText (or an override of
// DoGetText). Measuring, drawing, hints and editing belong to the window.

using TVSTGetTextEvent = std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column,
                                            TVSTTextType TextType, std::string& CellText)>;
using TVSTNewTextEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, const std::string& NewText)>;
using TVTPaintText = std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node,
                                        TColumnIndex Column, TVSTTextType TextType)>;
// The measured width or height of a cell's text on the canvas it is measured
// on; the handler may change Extent.
using TVTMeasureTextEvent = std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node,
                                               TColumnIndex Column, const std::string& CellText, int32_t& Extent)>;
// A text to be shortened to TextSpace pixels on the canvas: a handler that
// sets Done answers Result instead of the tree.
using TVSTShortenStringEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node, TColumnIndex Column,
                       const std::string& S, int32_t TextSpace, std::string& Result, bool& Done)>;

// Which nodes go into a text export.
enum TVSTTextSourceType : uint8_t { tstAll, tstInitialized, tstSelected, tstCutCopySet, tstVisible, tstChecked };

class TCustomVirtualStringTree : public TBaseVirtualTree {
 public:
  TCustomVirtualStringTree();

  const std::string& DefaultText() const { return FDefaultText; }
  void SetDefaultText(const std::string& Value);
  // The cell's text: DefaultText, then whatever DoGetText makes of it (the
  // node is initialised first). Nil or the root give an empty text.
  std::string Text(PVirtualNode Node, TColumnIndex Column);
  std::string StaticText(PVirtualNode Node, TColumnIndex Column);
  // An edit of a cell's text: raises OnNewText and updates the width range.
  void SetText(PVirtualNode Node, TColumnIndex Column, const std::string& Value);
  // Offset of the per-node cache of the main column's text width (0 = not measured).
  uint32_t TextWidthOffset() const { return FTextWidthOffset; }
  int32_t& CachedTextWidth(PVirtualNode Node) {
    return *reinterpret_cast<int32_t*>(reinterpret_cast<char*>(Node) + FTextWidthOffset);
  }
  // Initialises the node again and forgets its cached text width, so the
  // label, the horizontal range and auto-fit follow a changed text.
  void ReinitNode(PVirtualNode Node, bool Recursive) override;
  // Forgets every node's cached width (after a font change).
  void ResetTextWidths();

  // Measuring through the platform (0 without one).
  int32_t TextHeight() const;
  int32_t EllipsisWidth() const;
  // 2 x TextMargin plus the width of Text measured on Canvas (the tree's own
  // measuring without one); OnMeasureTextWidth may change the measured width.
  int32_t CalculateTextWidth(PVirtualNode Node, TColumnIndex Column, const std::string& Text,
                             TCanvas* Canvas = nullptr);
  // The same for a text already measured (Extent: its width in pixels).
  // Canvas: the one it was measured on (the tree's own without one).
  int32_t TextWidthOf(PVirtualNode Node, TColumnIndex Column, const std::string& Text, int32_t Extent,
                      TCanvas* Canvas = nullptr);
  int32_t DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column, TCanvas* Canvas = nullptr) override;
  int32_t DoGetNodeExtraWidth(PVirtualNode Node, TColumnIndex Column, TCanvas* Canvas = nullptr) override;
  // Text shortened to Width with "..." (OnShortenString may answer instead),
  // measured on Canvas (the tree's own measuring without one).
  std::string DoShortenString(PVirtualNode Node, TColumnIndex Column, const std::string& S, int32_t Width,
                              TCanvas* Canvas = nullptr);
  // Incremental search default: the text in FocusedColumn starts with the
  // typed text, in the same letter case (a text differing only in case does
  // not match).
  int32_t DoSearchCompare(PVirtualNode Node, const std::string& Text) override;
  void InvalidateNode(PVirtualNode Node) override;
  bool DoGetCellIsEmpty(PVirtualNode Node, TColumnIndex Column) override;

  // With toRestoreSelection the column-0 texts of the selected nodes are
  // remembered; a node added later with one of those texts is selected again.
  using TBaseVirtualTree::AddToSelection;
  void AddToSelection(PVirtualNode Node) override;
  PVirtualNode AddChild(PVirtualNode Parent, const void* UserData = nullptr) override;
  // The remembered texts, sorted without regard to letter case.
  const std::vector<std::string>& PreviouslySelected() const { return FPreviouslySelected; }

  // Content as text: one line per node (CR LF), the visible columns in
  // display order joined by Separator.
  std::string ContentToText(TVSTTextSourceType Source, const std::string& Separator);
  // RFC 4180 comma-separated values with a header line of column captions.
  std::string ContentToCSV(TVSTTextSourceType Source);
  // An HTML table (UTF-8, text escaped).
  std::string ContentToHTML(TVSTTextSourceType Source, const std::string& Caption = {});
  // The clipboard renderings of the selected nodes: plain text, Unicode
  // text, CSV and HTML Format; false without a platform or selection.
  bool CopyToClipboard();

  // The font changed: the cached text widths are measured again.
  void CMFontChanged() override;
  // The cached widths are those of the old main column's texts: measured again.
  void MainColumnChanged() override;
  // A node's hint and tooltip: OnGetHint may give them; the tooltip is the
  // cell's own text without one.
  std::string DoGetNodeHint(PVirtualNode Node, TColumnIndex Column,
                            TVTTooltipLineBreakStyle& LineBreakStyle) override;
  std::string DoGetNodeToolTip(PVirtualNode Node, TColumnIndex Column,
                               TVTTooltipLineBreakStyle& LineBreakStyle) override;
  // Width and height of a cell's text measured on Canvas (the tree's own
  // measuring without one); OnMeasureTextWidth and OnMeasureTextHeight may
  // change them; a node of several lines measures its width wrapped to its
  // single-line width.
  TSize DoTextMeasuring(PVirtualNode Node, TColumnIndex Column, const std::string& Text, TCanvas* Canvas = nullptr);
  // The height a node of several lines needs for its text (the cell's text
  // when Text is empty) in the column's width less margins and indentation,
  // in Canvas's font (the tree's font without a canvas). Painting a node of
  // several lines centres its text by this height, measured on the canvas it
  // paints on.
  virtual int32_t CalculateNodeHeight(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                      const std::string& Text = {});

  TVSTGetTextEvent OnGetText;
  TVSTNewTextEvent OnNewText;
  std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column,
                     TVTTooltipLineBreakStyle& LineBreakStyle, std::string& HintText)>
      OnGetHint;
  TVTMeasureTextEvent OnMeasureTextHeight;
  // Raised before a cell's text (ttNormal) or static text (ttStatic) is
  // painted, with the canvas in the text's font and colour: the handler may
  // change both (also for the font of a tooltip in hmTooltip mode).
  TVTPaintText OnPaintText;
  // Raised with the cell's text and the rectangle it goes in: a handler that
  // draws the text itself clears DefaultDraw.
  TVTDrawTextEvent OnDrawText;
  TVSTShortenStringEvent OnShortenString;
  TVTMeasureTextEvent OnMeasureTextWidth;

  // Derived trees override this to supply texts (the table view compares and
  // copies through it); the base raises OnGetText.
  virtual void DoGetText(PVirtualNode Node, TColumnIndex Column, TVSTTextType TextType, std::string& Text);
  virtual void DoNewText(PVirtualNode Node, TColumnIndex Column, const std::string& Text);

  // --- Painting (Brandelt.StringTree.Painting.cpp) ---------------------------
  virtual void DoPaintText(PVirtualNode Node, TCanvas* Canvas, TColumnIndex Column, TVSTTextType TextType);
  // OnDrawText; true when the text is still to be drawn the default way.
  virtual bool DoTextDrawing(TVTCellPaintContext& PaintInfo, const std::string& Text, const TRect& CellRect);
  // With toAutoSpanColumns a left-to-right cell reaches over the following
  // empty left-to-right cells.
  void AdjustPaintCellRect(TVTCellPaintContext& PaintInfo, TColumnIndex& NextNonEmpty) override;
  // The cell's text, its text rectangle (client coordinates, vertically
  // centred on one line of text) and the font OnPaintText leaves.
  void GetTextInfo(PVirtualNode Node, TColumnIndex Column, TFont* Font, TRect& R, std::string& Text) override;

 private:
  void InternalRemoveFromSelection(PVirtualNode Node) override;
  bool RestoreSelectionActive() const;
  std::vector<std::string> FPreviouslySelected;
  std::vector<PVirtualNode> ExportNodes(TVSTTextSourceType Source);
  std::vector<TColumnIndex> ExportColumns() const;
  std::string FDefaultText = "Node";
  uint32_t FTextWidthOffset = 0;
};

class TBrandeltStringTree : public TCustomVirtualStringTree {
 public:
  TStringTreeOptions& TreeOptions() { return static_cast<TStringTreeOptions&>(TBaseVirtualTree::TreeOptions()); }
  // Called when the control was resized (the window layer calls it).
  virtual void DoOnResize() {}
  // A double click counts for a node only on the item, not on its check box.
  void DoNodeDblClick(const THitInfo& HitInfo) override;
};

}  // namespace lorimand

// The string tree's text in a cell (its colours and font, OnPaintText, a
// shortened or word-wrapped text in the cell's alignment and reading order,
// OnDrawText, the static text after it) and the tree's side of its hints
// (owner-drawn hints, the font of a tooltip).
//
// Part of the tree's painter (Brandelt.Painter.h); it reads the tree and
// raises its events, and never changes the tree.

#include "Brandelt/Brandelt.Painter.h"

#include "Brandelt/Brandelt.Canvas.h"
#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Painter.Internal.h"

namespace lorimand {

namespace {

UINT AlignmentFlag(TAlignment A) {
  switch (A) {
    case taRightJustify: return DT_RIGHT;
    case taCenter: return DT_CENTER;
    default: return DT_LEFT;
  }
}

}  // namespace

void TTreePainter::PaintNormalText(TRowPaint& Row, TCellPaint& Cell, const std::string& Text) {
  TVTCellPaintContext& info = Cell.Info;
  PVirtualNode node = info.Node;
  const TTreePaintEnvironment& env = Row.Env;
  TVTColors& colors = FTree.Colors();
  HDC dc = Row.Bitmap.DC;
  const int32_t textMargin = static_cast<int32_t>(FTree.TextMargin());
  TRect r = info.ContentRect;
  r.Left += textMargin;
  r.Right -= textMargin;

  // The text's colour and font: the tree's, grey in a disabled tree, the hot colour
  // underlined for the hot node, the selection's text colour on the selection.
  COLORREF color = env.Enabled ? env.TextColor : env.ResolveColor(colors.Get(TVTColors::DisabledColor));
  bool underline = false;
  if (node == FTree.HotNode() && Row.Paint.Contains(toHotTrack)) {
    underline = true;
    color = env.ResolveColor(colors.Get(TVTColors::HotColor));
  }
  const bool focusedLook = env.Focused || Row.Paint.Contains(toPopupMode);
  const bool selected = FTree.Selected(node);
  if (info.PaintOptions.Contains(cpoSelection) &&
      (info.Column == FTree.FocusedColumn() || Row.Selection.Contains(toFullRowSelect))) {
    const bool dropTarget = node == FTree.DropTargetNode() && (FTree.LastDropMode() == dmOnNode || selected);
    if (dropTarget || (selected && focusedLook)) color = env.ResolveColor(colors.Get(TVTColors::SelectionTextColor));
  }
  TTreeCanvas& canvas = Row.Canvas;
  canvas.PrepareFont(env.TreeFont, color, underline);
  canvas.ApplyFont();
  const bool disabled = node->States.Contains(vsDisabled) || !env.Enabled;
  const COLORREF disabledColor = env.ResolveColor(colors.Get(TVTColors::DisabledColor));
  const UINT reading = info.BidiMode != bdLeftToRight ? DT_RTLREADING : 0;
  std::wstring wide = &Text == &Cell.Text ? Cell.WideText : Wide(Text);
  int32_t extent = &Text == &Cell.Text ? Cell.TextExtent : -1;  // the text's width, when known
  UINT format = DT_NOPREFIX | reading;
  FTree.FontChanged = false;

  if (node->States.Contains(vsMultiline)) {
    if (Row.Strings) Row.Strings->DoPaintText(node, info.Canvas, info.Column, ttNormal);
    if (canvas.FontChanged()) canvas.ApplyFont();
    if (disabled) SetTextColor(dc, disabledColor);
    format |= DT_WORDBREAK | DT_END_ELLIPSIS | DT_EDITCONTROL | AlignmentFlag(info.Alignment);
    // The text's own height, centred in the cell when it is lower.
    RECT measured{r.Left, 0, r.Right, 0};
    const int32_t needed =
        Row.Strings ? Row.Strings->CalculateNodeHeight(info.Canvas, node, info.Column, Text)
                    : DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &measured, format | DT_CALCRECT);
    if (needed < r.Height()) {
      r.Top += (r.Height() - needed) / 2;
      r.Bottom = r.Top + needed;
    }
  } else {
    if (Row.Strings) Row.Strings->DoPaintText(node, info.Canvas, info.Column, ttNormal);
    if (canvas.FontChanged()) canvas.ApplyFont();
    if (FTree.FontChanged) {
      // Another font (the tree heard of it while the handler ran): the text is measured again.
      extent = -1;
      if (Row.Strings) {
        info.NodeWidth = Row.Strings->CalculateTextWidth(node, info.Column, Text, info.Canvas);
      } else {
        info.NodeWidth = 2 * textMargin + TextWidth(dc, wide);
      }
    }
    if (disabled) SetTextColor(dc, disabledColor);
    format |= DT_VCENTER | DT_SINGLELINE;
    if (info.Column < 0 || r.Width() >= info.NodeWidth - 2 * textMargin) {
      format |= AlignmentFlag(info.Alignment);
    } else {
      // Too wide: shortened with an ellipsis, then drawn from the left (or the right).
      const COLORREF chosen = GetTextColor(dc);
      const std::string shortened =
          Row.Strings ? Row.Strings->DoShortenString(node, info.Column, Text, r.Width(), info.Canvas)
                      : ShortenString(Text, r.Width(), 0, [dc](std::string_view t) { return TextWidth(dc, Wide(t)); });
      SetTextColor(dc, chosen);
      wide = Wide(shortened);
      extent = -1;
      if (info.Alignment == taRightJustify) format |= DT_RIGHT;
    }
  }
  SetBkMode(dc, TRANSPARENT);
  if (Row.Strings && !Row.Strings->DoTextDrawing(info, Text, r)) return;
  if (!(format & DT_SINGLELINE) || reading) {
    RECT box = ToRECT(r);
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &box, format);
    return;
  }
  // One line left to right: where the system's formatted drawing would put it (centred
  // vertically, placed by the alignment, clipped to R), without its layout work.
  int32_t x = r.Left;
  if (format & (DT_RIGHT | DT_CENTER)) {
    if (extent < 0) extent = TextWidth(dc, wide);
    x = format & DT_RIGHT ? r.Right - extent : r.Left + (r.Width() - extent) / 2;
  }
  const RECT clip = ToRECT(r);
  ExtTextOutW(dc, x, r.Top + (r.Height() - canvas.LineHeight()) / 2, ETO_CLIPPED, &clip, wide.c_str(),
              static_cast<UINT>(wide.size()), nullptr);
}

void TTreePainter::PaintStaticText(TRowPaint& Row, TCellPaint& Cell, const std::string& Text) {
  TVTCellPaintContext& info = Cell.Info;
  PVirtualNode node = info.Node;
  const TTreePaintEnvironment& env = Row.Env;
  TVTColors& colors = FTree.Colors();
  HDC dc = Row.Bitmap.DC;
  COLORREF color = env.TextColor;
  const bool selected = FTree.Selected(node);
  if (Row.Selection.Contains(toFullRowSelect)) {
    const bool dropTarget = node == FTree.DropTargetNode() && (FTree.LastDropMode() == dmOnNode || selected);
    if (dropTarget || (selected && (env.Focused || Row.Paint.Contains(toPopupMode))))
      color = env.ResolveColor(colors.Get(TVTColors::SelectionTextColor));
  }
  Row.Canvas.PrepareFont(env.TreeFont, color);
  Row.Canvas.ApplyFont();
  Row.Strings->DoPaintText(node, info.Canvas, info.Column, ttStatic);
  if (Row.Canvas.FontChanged()) Row.Canvas.ApplyFont();
  if (node->States.Contains(vsDisabled) || !env.Enabled)
    SetTextColor(dc, env.ResolveColor(colors.Get(TVTColors::DisabledColor)));
  // After the text: its width and one more text margin from the content's leading edge.
  TRect r = info.ContentRect;
  const int32_t offset = static_cast<int32_t>(FTree.TextMargin()) + info.NodeWidth;
  if (info.Alignment == taRightJustify) r.Right -= offset;
  else r.Left += offset;
  SetBkMode(dc, TRANSPARENT);
  DrawTextUtf8(dc, Text, ToRECT(r),
               DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | (info.Alignment == taRightJustify ? DT_RIGHT : DT_LEFT));
}

// ---------------------------------------------------------------------------
// Hints

bool TTreePainter::DrawsOwnerDrawnHints() const { return dynamic_cast<TCustomVirtualDrawTree*>(&FTree) != nullptr; }

void TTreePainter::DrawHint(TCanvas* Canvas, PVirtualNode Node, const RECT& R, int32_t Column) {
  FTree.DoDrawHint(Canvas, Node, ToTRect(R), Column);
}

bool TTreePainter::TooltipMode() const { return FTree.HintMode() == hmTooltip; }

bool TTreePainter::PrepareTooltipFont(TCanvas* Canvas, PVirtualNode Node, int32_t Column) {
  if (!TooltipMode() || !Node) return false;
  FPlatform.PrepareCanvas(Canvas);
  if (auto* strings = dynamic_cast<TCustomVirtualStringTree*>(&FTree))
    strings->DoPaintText(Node, Canvas, FTree.Header().Columns().IsValidColumn(Column) ? Column : NoColumn, ttNormal);
  return true;
}

bool TTreePainter::HintRightToLeft(int32_t Column) const {
  const TVirtualTreeColumn* column = FTree.Header().Columns().GetItem(Column);
  return (column ? column->BiDiMode() : FTree.BiDiMode()) != bdLeftToRight;
}

uint8_t TTreePainter::HintAlignment(int32_t Column) const {
  const TVirtualTreeColumn* column = FTree.Header().Columns().GetItem(Column);
  return static_cast<uint8_t>(column ? column->Alignment() : FTree.Alignment());
}

}  // namespace lorimand

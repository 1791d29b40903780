// The hint logic of the tree: whether a hint shows at the cursor and which,
// by HintMode (a cut-off text shown whole, a node's hint below its cell, the
// control's own hint) and, with hoShowHint, a column's hint over the header.
//
// Never draws a hint and never opens a window: the window hands the request
// in, shows what comes back and paints the hint window.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

namespace {

// The short part of a control hint ("short|long").
std::string ShortHint(const std::string& Hint) { return Hint.substr(0, Hint.find('|')); }

}  // namespace

bool TBaseVirtualTree::GetHint(THintRequest& Request, bool MouseCaptured, bool Active) {
  bool shown = false;
  TFinally state([&] { DoStateChange(shown ? TVirtualTreeStates{tsHint} : TVirtualTreeStates{},
                                     shown ? TVirtualTreeStates{} : TVirtualTreeStates{tsHint}); });
  const TPoint at = Request.CursorPos;
  // The hint of this rectangle was shown already: not again until the cursor
  // has been elsewhere.
  if (!FLastHintRect.IsEmpty() && FLastHintRect.Contains(at)) {
    FLastHintRect = TRect{};
    return false;
  }
  const THitInfo hit = GetHitTestInfoAt(at.X, at.Y, true);
  if (MouseCaptured || !FShowHint || !Active || FHeader->Tracking() ||
      FStates.ContainsAny({tsDragging, tsDragPending, tsDrawSelPending, tsDrawSelecting, tsPainting, tsScrolling}))
    return false;
  auto show = [&](const std::string& Text) {
    // An owner-drawn hint needs no text.
    if (Text.empty() && Request.Kind != vhkOwnerDraw) return false;
    Request.HintText = Text;
    FLastHintRect = Request.CursorRect;
    shown = true;
    return true;
  };

  // Over the header: the column's hint.
  TVirtualTreeColumns& columns = FHeader->Columns();
  if (FHeader->Options().Contains(hoVisible) && columns.Count() > 0 && FHeader->InHeader(at)) {
    if (!FHeader->Options().Contains(hoShowHint)) return false;
    int32_t left = 0, right = 0;
    const TColumnIndex column =
        FHeader->InGroupBand(at) ? InvalidColumn : columns.ColumnFromPosition(at.X, true, &left, &right);
    TVirtualTreeColumn* c = columns.GetItem(column);
    if (!c || FStates.Contains(tsLeftButtonDown)) return false;
    TRect r = FHeader->HeaderRect();
    r.Left = left;
    r.Right = right;
    Request.CursorRect = r;
    Request.HintPos.Y = std::max(Request.HintPos.Y, r.Bottom);
    Request.Column = column;
    Request.Header = true;
    return show(c->Hint());
  }

  if (FHintMode == hmDefault) {
    Request.CursorRect = ClientRect();
    return show(ShortHint(FHint));
  }
  if (!hit.HitNode || hit.HitColumn < NoColumn) {
    if (FHintMode != hmHintAndDefault) return false;
    Request.CursorRect = ClientRect();
    return show(ShortHint(FHint));
  }
  PVirtualNode node = hit.HitNode;
  const TColumnIndex column = hit.HitColumn;
  Request.Node = node;
  Request.Column = column;
  DoGetHintKind(node, column, Request.Kind);
  if (Request.Kind == vhkOwnerDraw) {
    DoGetHintSize(node, column, Request.HintRect);
    if (Request.HintRect.IsEmpty()) return false;
  }
  // The column's bounds, spanning empty neighbour cells with toAutoSpanColumns.
  int32_t colLeft = 0, colRight = ClientWidth();
  if (columns.IsValidColumn(column)) {
    columns.GetColumnBounds(column, colLeft, colRight);
    if (FOptions->AutoOptions().Contains(toAutoSpanColumns)) {
      for (TColumnIndex next = columns.GetNextVisibleColumn(column); next != InvalidColumn;
           next = columns.GetNextVisibleColumn(next)) {
        if (!DoGetCellIsEmpty(node, next)) break;
        colRight += columns[next]->Width();
      }
    }
  }
  const bool multiline = node->States.Contains(vsMultiline);
  std::string text;
  TVTTooltipLineBreakStyle style = hlbDefault;
  if (FHintMode == hmTooltip) {
    TRect r;
    if (!multiline) {
      // The text as painted: inside the cell's content margin, which counts
      // as part of it on the right and at the bottom.
      r = GetDisplayRect(node, column, true, true, true);
      const TPoint margin = DoGetCellContentMargin(node, column, ccmtBottomRightOnly);
      const bool cut = r.Right + margin.X > std::min(ClientWidth(), colRight - 1) || r.Left < std::max(0, colLeft) ||
                       r.Bottom + margin.Y > ClientRect().Bottom || r.Top < HeaderHeightShown();
      const bool overText = at.X >= std::max(r.Left, colLeft) && at.X < std::min(r.Right, colRight);
      if (!cut || !overText) return false;
    } else {
      if (!hit.HitPositions.Contains(hiOnItemLabel)) return false;
      r = GetDisplayRect(node, column, true, false);
    }
    Request.CursorRect = r;
    Request.HintPos = TPoint{r.Left, r.Top};
    text = DoGetNodeToolTip(node, column, style);
  } else {
    TRect r = GetDisplayRect(node, column, false);
    r.Left = colLeft;
    r.Right = colRight;
    Request.CursorRect = r;
    Request.HintPos.Y = std::max(Request.HintPos.Y, r.Bottom + 2);
    text = DoGetNodeHint(node, column, style);
  }
  if (multiline && style == hlbDefault) style = hlbForceMultiLine;
  if (style == hlbForceMultiLine && FHintMode != hmTooltip)
    Request.HintMaxWidth = GetDisplayRect(node, column, true, false).Width();
  Request.LineBreakStyle = style;
  return show(text);
}

}  // namespace lorimand

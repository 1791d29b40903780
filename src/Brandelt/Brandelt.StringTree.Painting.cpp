// The string tree's side of painting: the text-paint and text-drawing events,
// the spanning of a text into the empty cells beside it, and the text
// information of a cell.
//
// Never draws: the window's painter draws the text where and as these say.

#include "Brandelt/Brandelt.StringTree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

void TCustomVirtualStringTree::DoPaintText(PVirtualNode Node, TCanvas* Canvas, TColumnIndex Column,
                                           TVSTTextType TextType) {
  if (OnPaintText) OnPaintText(this, Canvas, Node, Column, TextType);
}

bool TCustomVirtualStringTree::DoTextDrawing(TVTCellPaintContext& PaintInfo, const std::string& Text,
                                             const TRect& CellRect) {
  bool defaultDraw = true;
  if (OnDrawText) OnDrawText(this, PaintInfo.Canvas, PaintInfo.Node, PaintInfo.Column, Text, CellRect, defaultDraw);
  return defaultDraw;
}

void TCustomVirtualStringTree::AdjustPaintCellRect(TVTCellPaintContext& PaintInfo, TColumnIndex& NextNonEmpty) {
  const TVirtualTreeColumns& columns = Header().Columns();
  if (!TreeOptions().AutoOptions().Contains(toAutoSpanColumns) || !columns.IsValidColumn(PaintInfo.Column) ||
      PaintInfo.BidiMode != bdLeftToRight) {
    TBaseVirtualTree::AdjustPaintCellRect(PaintInfo, NextNonEmpty);
    return;
  }
  // The text spills over the following visible cells that show nothing and
  // read left to right; the first other one is painted next.
  NextNonEmpty = columns.GetNextVisibleColumn(PaintInfo.Column);
  while (NextNonEmpty != InvalidColumn && columns[NextNonEmpty]->BiDiMode() == bdLeftToRight &&
         DoGetCellIsEmpty(PaintInfo.Node, NextNonEmpty)) {
    PaintInfo.CellRect.Right += columns[NextNonEmpty]->Width();
    NextNonEmpty = columns.GetNextVisibleColumn(NextNonEmpty);
  }
}

void TCustomVirtualStringTree::GetTextInfo(PVirtualNode Node, TColumnIndex Column, TFont* Font, TRect& R,
                                           std::string& Text) {
  TBaseVirtualTree::GetTextInfo(Node, Column, Font, R, Text);
  if (!Node || Node == RootNode()) return;
  if (!Header().Columns().IsValidColumn(Column)) Column = NoColumn;
  Text = this->Text(Node, Column);
  R = GetDisplayRect(Node, Column, true, !Node->States.Contains(vsMultiline));
  if (TreeOptions().PaintOptions().Contains(toShowHorzGridLines)) --R.Bottom;
  // One line of text, centred in the row.
  const int32_t lineHeight = TextHeight();
  if (lineHeight > 0 && lineHeight < R.Height()) {
    R.Top += (R.Height() - lineHeight) / 2;
    R.Bottom = R.Top + lineHeight;
  }
  // The font OnPaintText leaves on a canvas in the tree's font.
  TCanvas* canvas = MeasureCanvas();
  if (!canvas || !Platform()) return;
  Platform()->PrepareCanvas(canvas);
  DoPaintText(Node, canvas, Column, ttNormal);
  if (Font) Platform()->CopyFont(Font, canvas);
  Platform()->PrepareCanvas(canvas);
}

}  // namespace lorimand

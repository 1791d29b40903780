// The owner-draw tree: its content, width, margin and hint-kind dispatchers.

#include "Brandelt/Brandelt.DrawTree.h"

namespace lorimand {

// Without a handler nothing happens here: the class has no content of its own to fall back on.
void TCustomVirtualDrawTree::DoPaintNode(TVTCellPaintContext& PaintInfo) {
  if (OnDrawNode) OnDrawNode(this, PaintInfo);
}

int32_t TCustomVirtualDrawTree::DoGetNodeWidth(PVirtualNode Node, TColumnIndex Column, TCanvas* Canvas) {
  // One text margin for either side; a handler that leaves the value alone reports the width of an
  // empty cell.
  int32_t width = 2 * static_cast<int32_t>(TextMargin());
  if (OnGetNodeWidth) OnGetNodeWidth(this, Canvas ? Canvas : MeasureCanvas(), Node, Column, width);
  return width;
}

TPoint TCustomVirtualDrawTree::DoGetCellContentMargin(PVirtualNode Node, TColumnIndex Column,
                                                      TVTCellContentMarginType MarginType, TCanvas* Canvas) {
  // The base class's margin is worked out first, so the handler adjusts that value in place.
  TPoint margin = TBaseVirtualTree::DoGetCellContentMargin(Node, Column, MarginType, Canvas);
  if (OnGetCellContentMargin)
    OnGetCellContentMargin(this, Canvas ? Canvas : MeasureCanvas(), Node, Column, MarginType, margin);
  return margin;
}

void TCustomVirtualDrawTree::DoGetHintKind(PVirtualNode Node, TColumnIndex Column, TVTHintKind& Kind) {
  // Set before the event, so it stands unless a handler overwrites it.
  Kind = vhkOwnerDraw;
  if (OnGetHintKind) OnGetHintKind(this, Node, Column, Kind);
}

}  // namespace lorimand

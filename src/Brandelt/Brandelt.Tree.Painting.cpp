// The tree's side of painting: the dispatchers of the paint, image, hint and
// header-drawing events, the image slots of a cell, a cell's content margin,
// the base rule for the next column a cell's paint goes on with, and the base
// text information of a cell.
//
// Never draws: the window's painter fills the records and calls these, and
// draws what they answer.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

void TBaseVirtualTree::DoBeforePaint(TCanvas* Canvas) {
  if (OnBeforePaint) OnBeforePaint(this, Canvas);
}

void TBaseVirtualTree::DoAfterPaint(TCanvas* Canvas) {
  if (OnAfterPaint) OnAfterPaint(this, Canvas);
}

// The answer is whatever the handler leaves in customDraw. It starts out false, so a tree without
// a handler answers false as well.
bool TBaseVirtualTree::DoBeforeItemPaint(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect) {
  bool customDraw = false;
  if (OnBeforeItemPaint) OnBeforeItemPaint(this, Canvas, Node, ItemRect, customDraw);
  return customDraw;
}

void TBaseVirtualTree::DoAfterItemPaint(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect) {
  if (OnAfterItemPaint) OnAfterItemPaint(this, Canvas, Node, ItemRect);
}

// Color and EraseAction are references: what the handler writes goes back to the caller, and
// without a handler both keep the values the caller passed in.
void TBaseVirtualTree::DoBeforeItemErase(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect, TColor& Color,
                                         TItemEraseAction& EraseAction) {
  if (OnBeforeItemErase) OnBeforeItemErase(this, Canvas, Node, ItemRect, Color, EraseAction);
}

void TBaseVirtualTree::DoAfterItemErase(TCanvas* Canvas, PVirtualNode Node, const TRect& ItemRect) {
  if (OnAfterItemErase) OnAfterItemErase(this, Canvas, Node, ItemRect);
}

// Canvas is prepared just before the handler sees it, and not at all when there is no handler. A
// real paint, or a query made before the window exists, calls the handler directly; only a margin
// query on a live window is wrapped in the redraw hold.
void TBaseVirtualTree::DoBeforeCellPaint(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                         TVTCellPaintMode Mode, const TRect& CellRect, TRect& ContentRect) {
  if (!OnBeforeCellPaint) return;
  if (FPlatform) FPlatform->PrepareCanvas(Canvas);
  if (Mode != cpmGetContentMargin || !HandleAllocated()) {
    OnBeforeCellPaint(this, Canvas, Node, Column, Mode, CellRect, ContentRect);
    return;
  }
  // A margin query never paints: what waits for a repaint is held back while
  // the handler runs and asked for again afterwards.
  BeginContentMarginQueries();
  // Set up before the handler runs, so that the end of the query is bound to leaving this scope
  // and the depth count stays balanced.
  TFinally resume([&] { EndContentMarginQueries(); });
  OnBeforeCellPaint(this, Canvas, Node, Column, Mode, CellRect, ContentRect);
}

// Every call needs a matching EndContentMarginQueries, because the depth is counted even when
// nothing gets suspended. With an outer pair round three rows the depth goes 1, then 2 and back to
// 1 for each row, then 0: redrawing is switched off once and on once.
void TBaseVirtualTree::BeginContentMarginQueries() {
  // Nested queries (all rows of a column being measured) switch redrawing once.
  if (FMarginQueryDepth++ > 0 || !OnBeforeCellPaint || !HandleAllocated()) return;
  // The waiting rectangle is read before redrawing is switched off; EndContentMarginQueries hands
  // the same rectangle back to the platform.
  FMarginPendingRect = FPlatform->UpdateRect();
  FMarginRedrawSuspended = true;
  SuspendRedraw(true);
}

void TBaseVirtualTree::EndContentMarginQueries() {
  // The order of the tests matters. A depth of 0 stops first, so a stray call cannot push the
  // count below zero; then the count drops, and only the outermost call goes on. The last test
  // covers a query that began without a handler or window and so suspended nothing.
  if (FMarginQueryDepth == 0 || --FMarginQueryDepth > 0 || !FMarginRedrawSuspended) return;
  FMarginRedrawSuspended = false;
  SuspendRedraw(false);
  // The field is emptied before the rectangle is used, so the next query starts with nothing
  // pending. The window is tested again because a handler has run since the query began.
  const TRect pending = FMarginPendingRect;
  FMarginPendingRect = TRect{};
  if (!pending.IsEmpty() && HandleAllocated()) FPlatform->InvalidateRect(&pending, false);
}

void TBaseVirtualTree::DoAfterCellPaint(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column,
                                        const TRect& CellRect) {
  if (OnAfterCellPaint) OnAfterCellPaint(this, Canvas, Node, Column, CellRect);
}

bool TBaseVirtualTree::DoPaintBackground(TCanvas* Canvas, const TRect& R) {
  bool handled = false;
  if (OnPaintBackground) OnPaintBackground(this, Canvas, R, handled);
  return handled;
}

// The extended handler wins: the plain one is asked only when no extended one is set. Only the
// extended handler can name an image list, so null means the caller's default list. With no
// handler at all, Ghosted and Index stay as the caller set them.
TImageList* TBaseVirtualTree::DoGetImageIndex(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                                              bool& Ghosted, int32_t& Index) {
  TImageList* list = nullptr;
  if (OnGetImageIndexEx) OnGetImageIndexEx(this, Node, Kind, Column, Ghosted, Index, list);
  else if (OnGetImageIndex) OnGetImageIndex(this, Node, Kind, Column, Ghosted, Index);
  return list;
}

void TBaseVirtualTree::GetImageIndex(TVTCellPaintContext& Info, TVTImageKind Kind, TVTCellImageSlot Slot,
                                     TImageList* DefaultImages) {
  TVTCellImage& image = Info.Images[Slot];
  // The slot is reset first because the handlers may leave Index and Ghosted alone. An index still
  // at -1 afterwards means that nobody supplied an image.
  image.Index = -1;
  image.Ghosted = false;
  TImageList* list = DoGetImageIndex(Info.Node, Kind, Info.Column, image.Ghosted, image.Index);
  image.Images = list ? list : DefaultImages;
}

// The margin is measured, not stored: the handler gets a copy of the cell rectangle as its content
// rectangle, and the margin is how far it moved the edges. For a cell (0, 0, 100, 20) narrowed to
// (4, 2, 90, 18), the top left margin is (4, 2), the bottom right one (10, 2), and both together
// are (14, 4).
TPoint TBaseVirtualTree::DoGetCellContentMargin(PVirtualNode Node, TColumnIndex Column,
                                                TVTCellContentMarginType MarginType, TCanvas* Canvas) {
  // Without a handler the content would equal the cell and every difference would be zero, so the
  // display rectangle need not be computed.
  if (!OnBeforeCellPaint || !Node || Node == FRoot) return TPoint{};
  const TRect cell = GetDisplayRect(Node, Column, false);
  TRect content = cell;
  DoBeforeCellPaint(Canvas ? Canvas : MeasureCanvas(), Node, Column, cpmGetContentMargin, cell, content);
  switch (MarginType) {
    case ccmtTopLeftOnly:
      return TPoint{content.Left - cell.Left, content.Top - cell.Top};
    case ccmtBottomRightOnly:
      return TPoint{cell.Right - content.Right, cell.Bottom - content.Bottom};
    default:
      return TPoint{content.Left - cell.Left + cell.Right - content.Right,
                    content.Top - cell.Top + cell.Bottom - content.Bottom};
  }
}

// The base rule takes the next visible column without asking whether it is empty. A cell that
// belongs to no valid column, as in a tree without columns, has no successor and gets
// InvalidColumn.
void TBaseVirtualTree::AdjustPaintCellRect(TVTCellPaintContext& PaintInfo, TColumnIndex& NextNonEmpty) {
  const TVirtualTreeColumns& columns = FHeader->Columns();
  NextNonEmpty = columns.IsValidColumn(PaintInfo.Column) ? columns.GetNextVisibleColumn(PaintInfo.Column)
                                                         : InvalidColumn;
}

void TBaseVirtualTree::DoPaintNode(TVTCellPaintContext& PaintInfo) {
  if (PaintNodeContent) PaintNodeContent(PaintInfo);
}

// Picks the index of a check image, or -1 for none. A given node's own type and state replace the
// arguments, and a disabled node overrides ImgEnabled, though an enabled node cannot undo a false
// ImgEnabled. Without a node the arguments count alone, and the hot look is impossible.
int32_t TBaseVirtualTree::GetCheckImage(PVirtualNode Node, TCheckType ImgCheckType, TCheckState ImgCheckState,
                                        bool ImgEnabled) {
  bool enabled = ImgEnabled;
  if (Node) {
    ImgCheckType = Node->CheckType;
    ImgCheckState = Node->CheckState;
    enabled = enabled && !Node->States.Contains(vsDisabled);
  }
  if (ImgCheckType == ctNone) return -1;
  const bool radio = ImgCheckType == ctRadioButton;
  int32_t base;  // the normal look; +1 hot, +2 pressed, +3 disabled
  switch (ImgCheckState) {
    case csUncheckedNormal:
    case csUncheckedPressed: base = radio ? 1 : 9; break;
    case csCheckedNormal:
    case csCheckedPressed: base = radio ? 5 : 13; break;
    default: base = 17; break;  // mixed: the check box's mixed images, for radio buttons too
  }
  // Disabled is tested before pressed, and pressed before hot, so the stronger look wins. An
  // enabled, checked and pressed radio button gives 5 + 2 = 7, a hot unchecked check box 9 + 1 =
  // 10, and a disabled mixed one 17 + 3 = 20, pressed or not.
  if (!enabled) return base + 3;  // hot or not
  if (ImgCheckState == csUncheckedPressed || ImgCheckState == csCheckedPressed || ImgCheckState == csMixedPressed)
    return base + 2;
  return Node && Node == FHotNode ? base + 1 : base;
}

// This and the painting methods below hand their work to PaintPrimitives and do nothing while none
// is set.
void TBaseVirtualTree::PaintItemBackground(TVTCellPaintContext& PaintInfo, bool Offset, const TRect& R) {
  if (PaintPrimitives) PaintPrimitives->PaintItemBackground(PaintInfo, Offset, R);
}

void TBaseVirtualTree::PaintCellBackground(TVTCellPaintContext& PaintInfo, int32_t WindowOrgX, int32_t MaxWidth) {
  if (PaintPrimitives) PaintPrimitives->PaintCellBackground(PaintInfo, WindowOrgX, MaxWidth);
}

void TBaseVirtualTree::PaintCheckImage(TCanvas* Canvas, const TVTCellImage& ImageInfo, bool Selected) {
  if (PaintPrimitives) PaintPrimitives->PaintCheckImage(Canvas, ImageInfo, Selected);
}

void TBaseVirtualTree::PaintImage(TVTCellPaintContext& PaintInfo, TVTCellImageSlot ImageInfoIndex, bool DoOverlay) {
  if (PaintPrimitives) PaintPrimitives->PaintImage(PaintInfo, ImageInfoIndex, DoOverlay);
}

void TBaseVirtualTree::PaintNodeButton(TCanvas* Canvas, PVirtualNode Node, TColumnIndex Column, const TRect& R,
                                       int32_t ButtonX, int32_t ButtonY, TBiDiMode BidiMode) {
  if (PaintPrimitives) PaintPrimitives->PaintNodeButton(Canvas, Node, Column, R, ButtonX, ButtonY, BidiMode);
}

void TBaseVirtualTree::PaintTreeLines(const TVTCellPaintContext& PaintInfo, int32_t VAlignment, int32_t IndentSize,
                                      const std::vector<TVTLineType>& LineImage) {
  if (PaintPrimitives) PaintPrimitives->PaintTreeLines(PaintInfo, VAlignment, IndentSize, LineImage);
}

void TBaseVirtualTree::PaintSelectionRectangle(TCanvas* Target, int32_t WindowOrgX, const TRect& SelectionRect,
                                               const TRect& TargetRect) {
  if (PaintPrimitives) PaintPrimitives->PaintSelectionRectangle(Target, WindowOrgX, SelectionRect, TargetRect);
}

// Only a drop above or below a node gets a line; the other drop modes draw nothing here. The last
// argument tells the painter which of the two edges is meant.
void TBaseVirtualTree::PaintDropMark(TCanvas* Canvas, const TRect& R) {
  if (PaintPrimitives && (FLastDropMode == dmAbove || FLastDropMode == dmBelow))
    PaintPrimitives->PaintDropMarkLine(Canvas, R, FLastDropMode == dmAbove);
}

void TBaseVirtualTree::PaintHeaderDropMark(TCanvas* Canvas, const TRect& R, TVTDropMarkMode Mode) {
  if (PaintPrimitives && Mode != dmmNone)
    PaintPrimitives->PaintHeaderDropMarkGlyph(Canvas, HeaderDropMarkRect(R, Mode == dmmLeft), Mode == dmmLeft);
}

// The line is a rectangle one pixel high whose right end is exclusive: Left 10, Right 30 and
// Position 5 give (10, 5, 30, 6). An empty or reversed span draws nothing.
void TBaseVirtualTree::DrawHorizontalLine(const TVTCellPaintContext& PaintInfo, int32_t Left, int32_t Right,
                                          int32_t Position) {
  if (PaintPrimitives && Right > Left)
    PaintPrimitives->DrawLine(PaintInfo.Canvas, TRect{Left, Position, Right, Position + 1});
}

void TBaseVirtualTree::DrawVerticalLine(const TVTCellPaintContext& PaintInfo, int32_t Top, int32_t Bottom,
                                        int32_t Position) {
  if (PaintPrimitives && Bottom > Top)
    PaintPrimitives->DrawLine(PaintInfo.Canvas, TRect{Position, Top, Position + 1, Bottom});
}

void TBaseVirtualTree::Paint(TCanvas* Canvas, const TRect& UpdateRect) {
  if (PaintPrimitives) PaintPrimitives->Paint(Canvas, UpdateRect);
}

void TBaseVirtualTree::PaintTree(TCanvas* TargetCanvas, const TRect& Window, TPoint Target,
                                 TVTCellPaintOptions PaintOptions) {
  if (PaintPrimitives) PaintPrimitives->PaintTree(TargetCanvas, Window, Target, PaintOptions);
}

void TBaseVirtualTree::CanvasFontChanged() { FontChanged = true; }

// Puts the tree's own notification on the canvas and keeps the earlier one, which is still called
// after the flag is set. There is a single place to keep it, so RestoreCanvasFontChange must run
// before the next redirection; otherwise the saved notification would be lost.
void TBaseVirtualTree::RedirectCanvasFontChange(TCanvas* Canvas) {
  if (!PaintPrimitives || !Canvas) return;
  FPreviousFontNotification = PaintPrimitives->SwapFontNotification(Canvas, [this] {
    CanvasFontChanged();
    if (FPreviousFontNotification) FPreviousFontNotification();
  });
}

void TBaseVirtualTree::RestoreCanvasFontChange(TCanvas* Canvas) {
  if (!PaintPrimitives || !Canvas) return;
  // A moved-from std::function has no defined content, so the field is cleared explicitly before
  // the earlier notification goes back to the canvas.
  std::function<void()> previous = std::move(FPreviousFontNotification);
  FPreviousFontNotification = nullptr;
  PaintPrimitives->SwapFontNotification(Canvas, std::move(previous));
}

// The base tree has no text of its own: whatever the cell, the rectangle and the text come back
// empty.
void TBaseVirtualTree::GetTextInfo(PVirtualNode /*Node*/, TColumnIndex /*Column*/, TFont* Font, TRect& R,
                                   std::string& Text) {
  if (FPlatform && Font) FPlatform->CopyFont(Font, nullptr);
  R = TRect{};
  Text.clear();
}

void TBaseVirtualTree::DoGetHintKind(PVirtualNode Node, TColumnIndex Column, TVTHintKind& Kind) {
  // The value passed in is ignored: the kind is text unless the handler changes it.
  Kind = vhkText;
  if (OnGetHintKind) OnGetHintKind(this, Node, Column, Kind);
}

void TBaseVirtualTree::DoGetHintSize(PVirtualNode Node, TColumnIndex Column, TRect& R) {
  if (OnGetHintSize) OnGetHintSize(this, Node, Column, R);
}

void TBaseVirtualTree::DoDrawHint(TCanvas* Canvas, PVirtualNode Node, const TRect& R, TColumnIndex Column) {
  if (OnDrawHint) OnDrawHint(this, Canvas, Node, R, Column);
}

// The header events name the header as their sender, not the tree.
void TBaseVirtualTree::DoHeaderDraw(TCanvas* Canvas, TVirtualTreeColumn* Column, const TRect& R, bool Hover,
                                    bool Pressed, TVTDropMarkMode DropMark) {
  if (OnHeaderDraw) OnHeaderDraw(FHeader.get(), Canvas, Column, R, Hover, Pressed, DropMark);
}

// Elements comes by reference here, so the handler's choice returns to the caller.
// DoAdvancedHeaderDraw takes it by value and only passes it on.
void TBaseVirtualTree::DoHeaderDrawQueryElements(THeaderPaintInfo& PaintInfo, THeaderPaintElements& Elements) {
  if (OnHeaderDrawQueryElements) OnHeaderDrawQueryElements(FHeader.get(), PaintInfo, Elements);
}

void TBaseVirtualTree::DoAdvancedHeaderDraw(THeaderPaintInfo& PaintInfo, THeaderPaintElements Elements) {
  if (OnAdvancedHeaderDraw) OnAdvancedHeaderDraw(FHeader.get(), PaintInfo, Elements);
}

}  // namespace lorimand

// Scroll ranges and offsets: the client area below the header, the horizontal
// and vertical ranges, scroll-bar updates through the platform, offsets, and
// scrolling a node or column into view.
//
// Never paints; scrolling the window's pixels is the platform's.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Scroll ranges and offsets

TRect TBaseVirtualTree::ClientRect() const { return FPlatform ? FPlatform->ClientRect() : TRect{}; }

// A hidden header counts as 0, so callers can add or subtract this height without testing for
// visibility.
int32_t TBaseVirtualTree::HeaderHeightShown() const {
  return FHeader->Options().Contains(hoVisible) ? FHeader->Height() : 0;
}

// A client area lower than the header gives 0, not a negative height.
int32_t TBaseVirtualTree::ClientHeight() const { return std::max(0, ClientRect().Height() - HeaderHeightShown()); }

void TBaseVirtualTree::SetBiDiMode(TBiDiMode Value) {
  if (Value == FBiDiMode) return;
  // The new direction has to be stored first: the effective offset and the column order below are
  // both worked out from it.
  FBiDiMode = Value;
  UpdateEffectiveOffsetX();
  // Columns that follow the tree take the new direction; the display order
  // turns round with toAutoBidiColumnOrdering.
  FHeader->ParentBiDiModeChanged();
  if (FOptions->AutoOptions().Contains(toAutoBidiColumnOrdering))
    FHeader->Columns().ReorderColumns(FBiDiMode == bdRightToLeft);
  FHeader->Invalidate(NoColumn);
  Invalidate();
}

void TBaseVirtualTree::UpdateEffectiveOffsetX() {
  // The scroll bar's view of the horizontal offset is mirrored right-to-left:
  // there the columns hang from the client area's right end, so columns
  // narrower than the client area have a negative effective offset (rows
  // without columns span the client area at least).
  if (FBiDiMode != bdRightToLeft) {
    FEffectiveOffsetX = -FOffsetX;
    return;
  }
  const int32_t width = ClientWidth();
  // With a client width of 300 and columns 500 wide, offset 0 gives an effective 200 and offset
  // -200 gives 0. Columns only 200 wide give -100, while rows without columns are widened to 300
  // and give 0.
  const int32_t strip = FHeader->Columns().Count() > 0 ? FRangeX : std::max(FRangeX, width);
  FEffectiveOffsetX = strip + FOffsetX - width;
}

void TBaseVirtualTree::UpdateVerticalRange() {
  // Keeps the root's total at one default row or more, so an empty tree still has a sensible
  // height to start from.
  if (FRoot->TotalHeight < FDefaultNodeHeight) FRoot->TotalHeight = FDefaultNodeHeight;
  // The root's own height is taken off its total, as it is no row to scroll to: a total of 1020
  // with a root height of 20 and a bottom space of 8 gives 1008. The sum is made in 64 bits and
  // then clamped, so a huge tree stops at INT32_MAX and does not wrap round.
  const int64_t range = static_cast<int64_t>(FRoot->TotalHeight) + FBottomSpace - FRoot->NodeHeight;
  FRangeY = static_cast<int32_t>(std::clamp<int64_t>(range, 0, INT32_MAX));
}

void TBaseVirtualTree::UpdateHorizontalRange() {
  if (!HandleAllocated()) return;
  if (FHeader->Columns().Count() > 0) {
    FRangeX = FHeader->Columns().TotalWidth();
    UpdateEffectiveOffsetX();
    return;
  }
  // Without columns: the widest row among the rows on screen.
  FRangeX = std::max(0, GetWidestVisibleRow());
  UpdateEffectiveOffsetX();
}

// Walks from the row just below the header to the bottom of the client area. The answer therefore
// depends on the vertical offset and can change as rows scroll in.
int32_t TBaseVirtualTree::GetWidestVisibleRow() {
  int32_t widest = 0;
  int32_t top = 0;
  PVirtualNode n = GetNodeAt(0, HeaderHeightShown(), true, top);
  const int32_t bottom = ClientRect().Bottom;
  while (n && top < bottom) {
    // An indent of 36, a check image of 13 plus its gap of 2 and a text of 80 make 131; the margin
    // is added once at the end, for the widest row only.
    int32_t w = NodeIndent(n);
    if (ShowsCheckBox(n)) w += FImageSizes[iiCheck].cx + 2;
    if (HasImage(n, ikState, NoColumn)) w += ImageSize(iiState).cx + 2;
    if (HasImage(n, ikNormal, NoColumn)) w += ImageSize(iiNormal).cx + 2;
    w += DoGetNodeWidth(n, NoColumn) + DoGetNodeExtraWidth(n, NoColumn);
    widest = std::max(widest, w);
    top += static_cast<int32_t>(n->NodeHeight);
    n = GetNextVisibleNoInit(n, true);
  }
  return widest + static_cast<int32_t>(FMargin);
}

void TBaseVirtualTree::UpdateHeaderRect() {
  // The header lies in the client area, inside the window's border.
  const TRect client = ClientRect();
  // Starts as an empty strip along the top edge and stays so when the header is hidden or the
  // client area has no width.
  FHeaderRect = TRect{client.Left, client.Top, client.Right, client.Top};
  if (FHeader->Options().Contains(hoVisible) && client.Right > client.Left)
    FHeaderRect.Bottom = client.Top + FHeader->Height();
}

void TBaseVirtualTree::UpdateRanges() {
  UpdateVerticalRange();
  UpdateHorizontalRange();
}

void TBaseVirtualTree::UpdateScrollBars(bool DoRepaint) {
  if (!HandleAllocated()) return;
  // The vertical bar goes first, because showing or hiding it changes the width the horizontal bar
  // is measured against.
  UpdateVerticalScrollBar(DoRepaint);
  UpdateHorizontalScrollBar(DoRepaint);
}

void TBaseVirtualTree::UpdateVerticalScrollBar(bool DoRepaint) {
  if (!HandleAllocated()) return;
  // The range is brought up to date even during an update; only the bar and the offset wait until
  // the update is over.
  UpdateVerticalRange();
  if (FStates.Contains(tsUpdating) || FUpdateCount > 0) return;
  if (!FScrollBarOptions->AllowsVertical()) {
    if (FPlatform->ScrollBarVisible(sbVertical)) DoShowScrollBar(sbVertical, false);
    return;
  }
  const int32_t height = ClientHeight();
  int32_t pos = 0;
  if (height < FRangeY || FScrollBarOptions->AlwaysVisible()) {
    if (!FPlatform->ScrollBarVisible(sbVertical)) DoShowScrollBar(sbVertical, true);
    // A scroll bar counts upwards from 0 while offsets run downwards, so an offset of -120 is
    // position 120. The position that the platform answers is turned back into an offset below.
    TVTScrollInfo info{0, FRangeY, std::max(0, height), -FOffsetY};
    pos = FPlatform->SetScrollInfo(sbVertical, info, DoRepaint, FScrollBarOptions->AlwaysVisible());
  } else {
    FPlatform->SetScrollInfo(sbVertical, TVTScrollInfo{}, false, false);
    if (FPlatform->ScrollBarVisible(sbVertical)) DoShowScrollBar(sbVertical, false);
  }
  // When everything fits, pos is still 0 and the view returns to the top. DoSetOffsetXY may call
  // this method again, but it returns at once when the offset does not change, which ends the
  // circle.
  DoSetOffsetXY(TPoint{FOffsetX, -pos}, DefaultScrollUpdateFlags);
}

void TBaseVirtualTree::UpdateHorizontalScrollBar(bool DoRepaint) {
  if (!HandleAllocated()) return;
  UpdateHorizontalRange();
  if (FStates.Contains(tsUpdating) || FUpdateCount > 0) return;
  const int32_t width = ClientWidth();
  const bool rtl = FBiDiMode == bdRightToLeft;
  UpdateEffectiveOffsetX();
  if (!FScrollBarOptions->AllowsHorizontal()) {
    if (FPlatform->ScrollBarVisible(sbHorizontal)) DoShowScrollBar(sbHorizontal, false);
    return;
  }
  int32_t pos = 0;
  if (width < FRangeX || FScrollBarOptions->AlwaysVisible()) {
    if (!FPlatform->ScrollBarVisible(sbHorizontal)) DoShowScrollBar(sbHorizontal, true);
    // The bar gets the effective offset, which already accounts for the reading direction, not the
    // negated FOffsetX.
    TVTScrollInfo info{0, FRangeX, std::max(0, width), FEffectiveOffsetX};
    pos = FPlatform->SetScrollInfo(sbHorizontal, info, DoRepaint, FScrollBarOptions->AlwaysVisible());
  } else {
    FPlatform->SetScrollInfo(sbHorizontal, TVTScrollInfo{}, false, false);
    if (FPlatform->ScrollBarVisible(sbHorizontal)) DoShowScrollBar(sbHorizontal, false);
    pos = rtl ? std::max(0, FRangeX - width) : 0;
  }
  // The right-to-left case reverses the formula of UpdateEffectiveOffsetX: with a width of 300 and
  // a range of 500, position 200 gives offset 0 and position 0 gives -200.
  const int32_t x = rtl ? width + pos - FRangeX : -pos;
  DoSetOffsetXY(TPoint{x, FOffsetY}, DefaultScrollUpdateFlags);
}

void TBaseVirtualTree::SetOffsetX(int32_t Value) { DoSetOffsetXY(TPoint{Value, FOffsetY}, DefaultScrollUpdateFlags); }

void TBaseVirtualTree::SetOffsetY(int32_t Value) { DoSetOffsetXY(TPoint{FOffsetX, Value}, DefaultScrollUpdateFlags); }

// The offset setters, scroll bar updates and scroll-into-view methods here all end in this method.
// It clamps the offsets, stores them, moves the pixels, brings the bars in line and then reports
// the scroll. False means that the clamped offsets equal the present ones and nothing was done.
bool TBaseVirtualTree::DoSetOffsetXY(TPoint Value, TScrollUpdateOptions Options, const TRect* ClipRect) {
  // Offsets stay within [client size - range, 0].
  const int32_t x = std::min(0, std::max(Value.X, ClientWidth() - FRangeX));
  // The outer limit of 0 must win. For a height of 200 and a range of 500, a value of -400 becomes
  // -300; with a range of 150 the inner result would be 50, and the view stays at 0.
  const int32_t y = std::min(0, std::max(Value.Y, ClientHeight() - FRangeY));
  int32_t dx = x - FOffsetX;
  // Right-to-left columns hang from the right end, so a change of the offset moves the pixels the
  // opposite way.
  if (FBiDiMode == bdRightToLeft) dx = -dx;
  const int32_t dy = y - FOffsetY;
  if (dx == 0 && dy == 0) return false;
  FOffsetX = x;
  FOffsetY = y;
  UpdateEffectiveOffsetX();
  CancelHint();
  // While updates are locked the new offsets are stored, but no pixels move and no bar is touched.
  if (FUpdateCount == 0 && HandleAllocated()) {
    const int32_t headerHeight = HeaderHeightShown();
    TRect client = ClientRect();
    client.Top += headerHeight;
    if (Options.Contains(suoScrollClientArea) && !FStates.Contains(tsToggling)) {
      const int32_t fixed = FHeader->Columns().GetVisibleFixedWidth();
      if (dx != 0 && fixed > 0) {
        // Fixed columns must stay put, so the sideways move leaves out their width. The vertical
        // move is then a second step over the whole client area, since fixed columns do scroll
        // with the rows.
        TRect r = client;
        r.Left += fixed;
        FPlatform->ScrollWindow(dx, 0, r, r);
        if (dy != 0) FPlatform->ScrollWindow(0, dy, client, client);
      } else {
        TRect r = ClipRect ? *ClipRect : client;
        // The caller's clip rectangle is measured from below the header and has to be moved down
        // into window coordinates.
        if (ClipRect) r.Offset(0, headerHeight);
        FPlatform->ScrollWindow(dx, dy, r, r);
      }
    }
    if (Options.Contains(suoUpdateNCArea)) {
      if (dx != 0) {
        if (Options.Contains(suoRepaintHeader)) FHeader->InvalidateHeader();
        if (!FStates.Contains(tsSizing) && FScrollBarOptions->AllowsHorizontal())
          UpdateHorizontalScrollBar(Options.Contains(suoRepaintScrollBars));
      }
      // The vertical bar is left alone while its thumb is being dragged or the window is being
      // sized.
      if (dy != 0 && !FStates.Contains(tsSizing) && !FStates.Contains(tsThumbTracking)) {
        UpdateVerticalScrollBar(Options.Contains(suoRepaintScrollBars));
        // Without columns the horizontal range comes from the rows on screen, and a vertical move
        // has just changed those.
        if (FHeader->Columns().Count() == 0 && !DrawSelectionActive())
          UpdateHorizontalScrollBar(Options.Contains(suoRepaintScrollBars));
      }
    }
  }
  // Another node now lies under the mouse (the wheel re-tracks on its own
  // next mouse move).
  if (FUpdateCount == 0 && HandleAllocated() && !FStates.Contains(tsWheelScrolling)) {
    const TPoint mouse = FPlatform->CursorPos();
    if (ClientRect().Contains(mouse)) HandleHotTrack(mouse.X, mouse.Y);
  }
  // The scroll is reported even during an update lock, with dx already reversed for right-to-left.
  DoScroll(dx, dy);
  return true;
}

bool TBaseVirtualTree::ScrollIntoView(PVirtualNode Node, bool Center, bool Horizontally) {
  if (!HandleAllocated() || !Node || Node == FRoot) return false;
  // Every collapsed ancestor opens; that moves the view in any case.
  bool expanded = false;
  // The climb stops only at FRoot, so the node must belong to this tree.
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded)) {
      ToggleNode(p);
      expanded = true;
    }
  TColumnIndex column = NoColumn;
  if (FHeader->Columns().IsValidColumn(FFocusedColumn)) column = FFocusedColumn;
  TRect r = GetDisplayRect(Node, column, !FOptions->MiscOptions().Contains(toGridExtensions));
  if (r.IsEmpty() && r.Bottom == 0) return false;
  const int32_t headerHeight = HeaderHeightShown();
  // From here on 0 is the lower edge of the header, the same origin ClientHeight is measured from.
  r.Offset(0, -headerHeight);
  const int32_t height = ClientHeight();
  bool result = expanded;
  // The row starts above the view. With an offset of -200 and a top of -30 the new offset is -170,
  // which puts the row right below the header; centering adds half the height.
  if (r.Top < 0) {
    if (Center)
      SetOffsetY(FOffsetY - r.Top + height / 2);
    else
      SetOffsetY(FOffsetY - r.Top);
    result = true;
  } else if (Center || r.Bottom > height) {
    // Here the row's bottom edge is brought to the target: with a height of 200, a bottom of 230
    // and an offset of -100, the offset becomes -130.
    const int32_t target = Center ? height / 2 : height;
    // Must be read before scrolling, because the scroll itself can make the bar appear.
    const bool hadHorizontalBar = FPlatform->ScrollBarVisible(sbHorizontal);
    DoSetOffsetXY(TPoint{FOffsetX, FOffsetY + (target - r.Bottom)}, DefaultScrollUpdateFlags);
    // Without columns the range is the widest row on screen: a horizontal bar
    // that the rows scrolled in bring would cover the row.
    if (FHeader->Columns().Count() == 0 && !hadHorizontalBar && FRangeX > ClientWidth())
      DoSetOffsetXY(TPoint{FOffsetX, FOffsetY - FPlatform->ScrollBarSize(sbHorizontal)}, DefaultScrollUpdateFlags);
    result = true;
  }
  // The call stands on the left of the || so that the column is scrolled even when result is
  // already true.
  if (Horizontally) result = ScrollIntoView(FFocusedColumn, Center) || result;
  return result;
}

bool TBaseVirtualTree::ScrollIntoView(TColumnIndex Column, bool Center) {
  TVirtualTreeColumns& columns = FHeader->Columns();
  if (columns.Count() == 0 || !columns.IsValidColumn(Column) || !HandleAllocated()) return false;
  TVirtualTreeColumn* c = columns.GetItem(Column);
  const int32_t fixed = columns.GetVisibleFixedWidth();
  const int32_t width = ClientWidth();
  int32_t left = 0, right = 0;
  columns.GetColumnBounds(Column, left, right);
  int32_t effective = FEffectiveOffsetX;
  if (Center) {
    // The middle is that of the area beside the fixed columns: 50 fixed in a width of 300 gives
    // 175, so a column from 200 to 300 moves the view by 75.
    const int32_t middle = fixed + (width - fixed) / 2;
    effective += (left + right) / 2 - middle;
  } else {
    if (c->Fixed()) return true;  // fixed columns never scroll
    // An overhang on the right is dealt with first: a right edge of 340 in a width of 300 adds 40.
    // Otherwise a left edge of 30 hidden behind 50 of fixed columns takes off 20.
    if (right > width)
      effective += right - width;
    else if (left < fixed)
      effective -= fixed - left;
  }
  // The answer is true for every valid column, also when it was in view
  // already: callers repaint the focused cell on it.
  effective = std::max(0, effective);
  // Turns the effective offset back into a real one; too large a value is cut off by the clamp in
  // DoSetOffsetXY.
  const int32_t x = FBiDiMode == bdRightToLeft ? width + effective - FRangeX : -effective;
  SetOffsetX(x);
  return true;
}

void TBaseVirtualTree::ScrollNodeToTop(PVirtualNode Node) {
  if (!Node || Node == FRoot || !HandleAllocated()) return;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded)) ToggleNode(p);
  // Has to be asked after the ancestors are open, as expanding them moves the rows.
  TRect r = GetDisplayRect(Node, FHeader->MainColumn(), true);
  // With an offset of -100, a header of 20 and a top of 80, the offset becomes -160. Rows near the
  // end may stop short of the top, because the offset is clamped to the range.
  SetOffsetY(FOffsetY - (r.Top - HeaderHeightShown()));
}

int32_t TBaseVirtualTree::GetVerticalTrackPos() const {
  return FPlatform ? FPlatform->GetScrollTrackPos(sbVertical) : 0;
}

void TBaseVirtualTree::ScrollNodeToBottom(PVirtualNode Node) {
  if (!Node || Node == FRoot || !HandleAllocated()) return;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded)) ToggleNode(p);
  TRect r = GetDisplayRect(Node, FHeader->MainColumn(), true);
  const int32_t bottom = r.Bottom - HeaderHeightShown();
  // A height of 200 and a row bottom of 150 move the offset from -100 to -50. suoScrollClientArea
  // is left out, so this call does not shift the window's pixels itself.
  DoSetOffsetXY(TPoint{FOffsetX, FOffsetY + (ClientHeight() - bottom)}, {suoRepaintScrollBars, suoUpdateNCArea});
}

// Besides the option, a selection rectangle or a drag must be in progress, and the header must not
// be tracking.
bool TBaseVirtualTree::CanAutoScroll() const {
  return FOptions->AutoOptions().Contains(toAutoScroll) && !FHeader->Tracking() &&
         (DrawSelectionActive() || FStates.Contains(tsDragging));
}

}  // namespace lorimand

// Drag and drop on the model side: starting a drag, the drop target and drop
// mode while something moves over the tree, dropping, auto-scrolling near the
// edges and expanding a node held under the mouse.
//
// Never talks to the drag source or the clipboard itself; the window does.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Drag and drop, auto-scroll

TScrollDirections TBaseVirtualTree::DetermineScrollDirections(int32_t X, int32_t Y) {
  TScrollDirections result;
  if (!CanAutoScroll()) {
    FAutoScrollTiming = false;
    return result;
  }
  const int32_t zone = static_cast<int32_t>(FDefaultNodeHeight);
  const int32_t width = ClientWidth();
  const TRect client = ClientRect();
  if (X < zone && FOffsetX != 0) result.Include(sdLeft);
  if (FRangeX > width - FOffsetX && X > width - zone) result.Include(sdRight);
  if (FRangeY > ClientHeight() - FOffsetY && Y > client.Bottom - zone) result.Include(sdDown);
  const int32_t y = Y - HeaderHeightShown();
  if (y > 0 && y < zone && FOffsetY != 0) result.Include(sdUp);
  if (result.Empty()) {
    FAutoScrollTiming = false;
    return result;
  }
  if (FPlatform && !FPlatform->IsTreeAtPoint(TPoint{X, Y})) return result;
  // Directions count only after AutoScrollDelay in the zone.
  const uint32_t now = FPlatform ? FPlatform->TickCount() : 0;
  if (!FAutoScrollTiming) {
    FAutoScrollTiming = true;
    FAutoScrollStart = now;
  }
  if (now - FAutoScrollStart < FAutoScrollDelay) return TScrollDirections{};
  return result;
}

void TBaseVirtualTree::CheckAutoScroll(int32_t X, int32_t Y) {
  FScrollDirections = DetermineScrollDirections(X, Y);
  const bool running = FStates.ContainsAny({tsScrollPending, tsScrolling});
  if (!FScrollDirections.Empty()) {
    if (!running) {
      DoStateChange({tsScrollPending});
      StartTimer(tkScroll, FAutoScrollDelay);
    }
  } else if (running) {
    StopTimer(tkScroll);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

void TBaseVirtualTree::DoTimerScroll() {
  if (!HandleAllocated()) return;
  const TPoint p = FPlatform->CursorPos();
  TRect client = ClientRect();
  client.Top += HeaderHeightShown();
  const bool inside = client.Contains(p);
  if (!inside && !FStates.Contains(tsDrawSelecting)) return;
  const int32_t vInc = std::min<int32_t>(ClientHeight(), FScrollBarOptions->VerticalIncrement());
  const int32_t hInc = FScrollBarOptions->HorizontalIncrement();
  int32_t dx = 0, dy = 0;
  TScrollDirections dirs = FScrollDirections;
  auto factor = [&](int32_t beyond) { return inside ? 1 : std::max(1, beyond); };
  if (dirs.Contains(sdUp)) dy = vInc * factor(client.Top - p.Y);
  if (dirs.Contains(sdDown)) dy = -vInc * factor(p.Y - client.Bottom + 1);
  if (dirs.Contains(sdLeft)) dx = hInc * factor(client.Left - p.X);
  if (dirs.Contains(sdRight)) dx = -hInc * factor(p.X - client.Right + 1);
  // Directions already at their end are dropped.
  if (FOffsetY == 0) dirs.Exclude(sdUp);
  if (ClientHeight() - FOffsetY >= FRangeY) dirs.Exclude(sdDown);
  if (FEffectiveOffsetX <= 0) dirs.Exclude(sdLeft);
  if (ClientWidth() + FEffectiveOffsetX >= FRangeX) dirs.Exclude(sdRight);
  if (!dirs.ContainsAny({sdUp, sdDown})) dy = 0;
  if (!dirs.ContainsAny({sdLeft, sdRight})) dx = 0;
  if (FBiDiMode == bdRightToLeft) dx = -dx;
  if (dx != 0 || dy != 0) {
    DoSetOffsetXY(TPoint{FOffsetX + dx, FOffsetY + dy}, DefaultScrollUpdateFlags);
    if (FStates.Contains(tsDrawSelecting)) {
      UpdateSelectionRect(p);
      if (HandleDrawSelection()) {
        Invalidate();
      } else {
        // The scroll moved the band drawn before with the rows (the uncovered
        // strip repaints by itself): the old and the new band paint again.
        const TRect r = RubberBandsRect(FNewSelRect, FOldSelRect, FEffectiveOffsetX, FOffsetY, HeaderHeightShown());
        FPlatform->InvalidateRect(&r, false);
      }
    }
  }
  FPlatform->UpdateWindow();
  if (dirs.Empty()) {
    StopTimer(tkScroll);
    DoStateChange({}, {tsScrolling, tsScrollPending});
  }
}

void TBaseVirtualTree::BeginDrag() {
  if (PVirtualNode hot = HotNode()) {
    InvalidateNode(hot);
    SetHotNode(nullptr);
  }
  if (FFocusedNode && !FFocusedNode->States.Contains(vsSelected)) {
    AddToSelection(FFocusedNode);
    InvalidateNode(FFocusedNode);
  }
  if (HandleAllocated()) FPlatform->UpdateWindow();
  if (FDragKind == dkDock) {
    // Docking is the class library's; the tree only announces its start and,
    // at the button release, its end over no dock site.
    DoStateChange({}, {tsClearPending, tsDragPending});
    void* dockObject = nullptr;
    FDockDragging = true;
    if (OnStartDock) OnStartDock(this, dockObject);
    return;
  }
  FDragSelection = GetSortedSelection(false);
  FOwnDrag = true;
  FInternalDrag = false;
  SetLastDropMode(dmOnNode);
  // The window's drag manager carries the drag to this tree or any other
  // control; it raises the start and, at the end, DoEndDrag.
  if (FPlatform && FPlatform->BeginDrag()) {
    DoStateChange({tsDragging}, {tsClearPending, tsDragPending});
    return;
  }
  // Without one the drag stays within this tree.
  FInternalDrag = true;
  FInternalAccept = false;
  DoStateChange({tsDragging}, {tsClearPending, tsDragPending});
  void* dragObject = nullptr;
  DoStartDrag(dragObject);
  if (FPlatform) FPlatform->SetCursor(crDrag);
  DragOver(OwnDragSource(), {}, dsDragEnter, FDragStartPos);
}

void TBaseVirtualTree::DoStartDrag(void*& DragObject) {
  void* const given = DragObject;
  if (OnStartDrag) OnStartDrag(this, DragObject);
  if (DragObject && DragObject != given) {
    FUserDragObject = DragObject;
    DoStateChange({tsUserDragObject});
  }
}

bool TBaseVirtualTree::DoDragAllowed(PVirtualNode Node, TColumnIndex Column) {
  bool allowed = false;
  if (OnDragAllowed) OnDragAllowed(this, Node, Column, allowed);
  return allowed;
}

bool TBaseVirtualTree::DoDragOver(void* Source, TShiftState Shift, TDragState State, TPoint Pt, TDropMode Mode) {
  bool accept = false;
  if (OnDragOver) OnDragOver(this, Source, Shift, State, Pt, Mode, accept);
  return accept;
}

void TBaseVirtualTree::DoDragDrop(void* Source, TShiftState Shift, TPoint Pt, TDropMode Mode) {
  if (OnDragDrop) OnDragDrop(this, Source, Shift, Pt, Mode);
}

void TBaseVirtualTree::DoEndDrag(void* Target, TPoint P) {
  if (OnEndDrag) OnEndDrag(this, Target, P.X, P.Y);
  DragFinished();
}

TShiftState TBaseVirtualTree::DragShift(TShiftState Shift) const {
  TShiftState s = Shift * TShiftState{ssShift, ssCtrl, ssAlt};
  if (FStates.Contains(tsLeftButtonDown)) s.Include(ssLeft);
  if (FStates.Contains(tsMiddleButtonDown)) s.Include(ssMiddle);
  if (FStates.Contains(tsRightButtonDown)) s.Include(ssRight);
  return s;
}

void TBaseVirtualTree::DragOverStep(void* Source, TShiftState Shift, TDragState State, TPoint P) {
  (void)Source;
  (void)State;
  FScrollDirections = DetermineScrollDirections(P.X, P.Y);
  if (!FScrollDirections.Empty()) {
    // Near an edge the tree scrolls by one increment per move, not past its ends.
    TScrollDirections dirs = FScrollDirections;
    if (FOffsetY == 0) dirs.Exclude(sdUp);
    if (ClientHeight() - FOffsetY == FRangeY) dirs.Exclude(sdDown);
    if (FEffectiveOffsetX <= 0) dirs.Exclude(sdLeft);
    if (ClientWidth() + FEffectiveOffsetX >= FRangeX) dirs.Exclude(sdRight);
    const int32_t vInc = std::min<int32_t>(ClientHeight(), FScrollBarOptions->VerticalIncrement());
    const int32_t hInc = FScrollBarOptions->HorizontalIncrement();
    int32_t dx = 0, dy = 0;
    if (dirs.Contains(sdUp)) dy = vInc;
    if (dirs.Contains(sdDown)) dy = -vInc;
    if (dirs.Contains(sdLeft)) dx = hInc;
    if (dirs.Contains(sdRight)) dx = -hInc;
    if (dx != 0 || dy != 0) DoSetOffsetXY(TPoint{FOffsetX + dx, FOffsetY + dy}, DefaultScrollUpdateFlags);
  }
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  TRect rect = hit.HitNode ? GetDisplayRect(hit.HitNode, NoColumn, false) : TRect{};
  const TDropMode mode = DetermineDropMode(P, hit, rect);
  if (hit.HitNode != FDropTargetNode || mode != FLastDropMode) {
    SetLastDropMode(mode);
    if (hit.HitNode == FDropTargetNode) {
      InvalidateNode(hit.HitNode);
    } else {
      StopTimer(tkExpand);
      PVirtualNode old = FDropTargetNode;
      SetDropTargetNode(hit.HitNode);
      if (FFocusedColumn < 0) FFocusedColumn = FHeader->MainColumn();
      InvalidateNode(old);
      InvalidateNode(hit.HitNode);
      if (FOptions->AutoOptions().Contains(toAutoDropExpand) && hit.HitNode &&
          hit.HitNode->States.Contains(vsHasChildren))
        StartTimer(tkExpand, FAutoExpandDelay);
    }
  }
  (void)Shift;
}

bool TBaseVirtualTree::DragOver(void* Source, TShiftState Shift, TDragState State, TPoint P) {
  if (State == dsDragEnter) DoStateChange({tsDragging});
  if (State == dsDragLeave) DoStateChange({tsDragFinished}, {tsDragging});
  if (State == dsDragMove && CanAutoScroll()) CheckAutoScroll(P.X, P.Y);
  if (State == dsDragLeave) {
    StopTimer(tkExpand);
    InvalidateNode(FDropTargetNode);
    SetDropTargetNode(nullptr);
    if (HandleAllocated()) FPlatform->UpdateWindow();
    return DoDragOver(Source, DragShift(Shift), dsDragLeave, P, FLastDropMode);
  }
  DragOverStep(Source, Shift, State, P);
  FLastDropTarget = FDropTargetNode;
  if (HandleAllocated()) FPlatform->UpdateWindow();
  const bool accept = DoDragOver(Source, DragShift(Shift), State, P, FLastDropMode);
  if (FPlatform && FStates.Contains(tsDragging)) FPlatform->SetCursor(accept ? crDrag : crNoDrop);
  if (FInternalDrag) FInternalAccept = accept;
  return accept;
}

void TBaseVirtualTree::DragDrop(void* Source, TShiftState Shift, TPoint P) {
  if (FDropTargetNode) InvalidateNode(FDropTargetNode);
  // The drop goes to the target of the last move even when a leave forgot it.
  SetDropTargetNode(FLastDropTarget);
  DoDragDrop(Source, DragShift(Shift), P, FLastDropMode);
  InvalidateNode(FDropTargetNode);
  SetDropTargetNode(nullptr);
  FLastDropTarget = nullptr;
  StopTimer(tkExpand);
  // A drag of another control ends here for this tree; the source ends its own.
  if (!FOwnDrag) {
    StopTimer(tkScroll);
    DoStateChange({}, {tsDragging, tsDragFinished, tsScrolling, tsScrollPending});
  }
}

void TBaseVirtualTree::DragFinished() {
  FOwnDrag = false;
  FInternalDrag = false;
  if (!FStates.ContainsAny({tsDragging, tsDragPending, tsDragFinished})) return;
  DoStateChange({}, {tsUserDragObject, tsDragging, tsDragPending, tsDragFinished});
  FUserDragObject = nullptr;
  StopTimer(tkExpand);
  StopTimer(tkScroll);
  DoStateChange({}, {tsScrolling, tsScrollPending});
  FDragSelection.clear();
  if (FPlatform) FPlatform->SetCursor(crDefault);
  // The release of the button that started the drag reaches the button-up handling.
  const TPoint p = FPlatform ? FPlatform->CursorPos() : TPoint{};
  THitInfo hit = GetHitTestInfoAt(p.X, p.Y, true);
  const TMouseButton button = FStates.Contains(tsRightButtonDown)    ? mbRight
                              : FStates.Contains(tsMiddleButtonDown) ? mbMiddle
                                                                     : mbLeft;
  DoStateChange({}, {tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown});
  HandleMouseUp(button, {}, p, hit);
}

void TBaseVirtualTree::DoDragExpand() {
  StopTimer(tkExpand);
  PVirtualNode target = FDropTargetNode;
  if (target && target->States.Contains(vsHasChildren) && !target->States.Contains(vsExpanded)) {
    ToggleNode(target);
    if (HandleAllocated()) FPlatform->UpdateWindow();
  }
}

}  // namespace lorimand

// Mouse handling: the window's mouse messages, clicks, double clicks, check-box
// presses, hot tracking, node height tracking, the rubber band and wheel and
// scroll-bar messages.
//
// Never paints; it changes state and asks the window seam to repaint.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Mouse

void TBaseVirtualTree::WMButtonDown(TMouseButton Button, TShiftState Shift, TPoint P) {
  // Records the button, offers the press to the header first, and only then looks for the node hit
  // and hands over to HandleMouseDown.
  const TVirtualTreeState state = Button == mbLeft ? tsLeftButtonDown : Button == mbRight ? tsRightButtonDown : tsMiddleButtonDown;
  DoStateChange({state});
  const auto bit = static_cast<uint8_t>(1u << Button);
  if (FHeader->HandleMouseDown(Button, Shift, P)) {
    // One bit per button remembers that the header took this press, so that WMButtonUpBegin can
    // give the matching release to the header as well.
    FHeaderPresses |= bit;
    return;
  }
  // A press the header did not take clears the bit, in case the release of an earlier one never
  // came.
  FHeaderPresses &= static_cast<uint8_t>(~bit);
  // Without their options the right and middle buttons do not select, so these presses end before
  // the hit test.
  if (Button == mbRight && !FOptions->SelectionOptions().Contains(toRightClickSelect)) return;
  if (Button == mbMiddle && !FOptions->SelectionOptions().Contains(toMiddleClickSelect)) return;
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  HandleMouseDown(Button, Shift, P, hit);
}

void TBaseVirtualTree::WMButtonUp(TMouseButton Button, TShiftState Shift, TPoint P) {
  // The first half deals with releases that belong to the header, to docking or to a drag. Its
  // false result means the release is used up and no click may follow.
  if (WMButtonUpBegin(Button, Shift, P)) WMButtonUpEnd(Button, Shift, P);
}

bool TBaseVirtualTree::WMButtonUpBegin(TMouseButton Button, TShiftState Shift, TPoint P) {
  // The button states go first, so they are cleared whichever of the exits below is taken.
  if (Button == mbLeft) DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsLeftButtonDown});
  if (Button == mbRight) DoStateChange({}, {tsRightButtonDown, tsPopupMenuShown});
  if (Button == mbMiddle) DoStateChange({}, {tsMiddleButtonDown});
  // While the header is tracking, only the left button's release may reach it; the others are
  // ignored.
  if (Button != mbLeft && FHeader->Tracking()) return false;
  // A press in the rows is released there even over the header.
  const auto bit = static_cast<uint8_t>(1u << Button);
  const bool headerPress = (FHeaderPresses & bit) != 0 || FHeader->Tracking();
  FHeaderPresses &= static_cast<uint8_t>(~bit);
  if (headerPress && FHeader->HandleMouseUp(Button, Shift, P)) return false;
  // The left button's release ends docking and is not a click.
  if (FDockDragging && Button == mbLeft) {
    FDockDragging = false;
    if (OnEndDock) OnEndDock(this, nullptr, P.X, P.Y);
    return false;
  }
  // Only the button that started the drag can drop it; another one released meanwhile falls
  // through.
  if (FStates.Contains(tsDragging) && FInternalDrag && Button == FDragButton) {
    // The drop of a drag this tree carries within itself, as a drag manager
    // drops: only where the last OnDragOver accepted it; then its end.
    if (FInternalAccept) {
      DragDrop(OwnDragSource(), Shift, P);
      DoEndDrag(this, P);
    } else {
      DragOver(OwnDragSource(), Shift, dsDragLeave, P);
      DoEndDrag(nullptr, P);
    }
    return false;
  }
  if (Button == mbRight) {
    CancelHint();
    // A menu of the control is about to take over the mouse, so an open selection rectangle is
    // removed now.
    if (DrawSelectionActive() && FPlatform && FPlatform->PopupMenu()) {
      DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
      Invalidate();
    }
  }
  return true;
}

void TBaseVirtualTree::WMButtonUpEnd(TMouseButton Button, TShiftState Shift, TPoint P) {
  // The right button goes on even without its select option, because the tree's own menu below
  // still has to open.
  if (Button == mbMiddle && !FOptions->SelectionOptions().Contains(toMiddleClickSelect)) return;
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  if (Button != mbRight || FOptions->SelectionOptions().Contains(toRightClickSelect)) {
    // The hit keeps a plain node pointer. A changed count of freed nodes tells that it may dangle,
    // and the position is then hit anew before the menu uses it.
    const uint64_t freedBefore = FFreedNodeCount;
    HandleMouseUp(Button, Shift, P, hit);
    // A click handler that rebuilt the tree has freed the node hit.
    if (FFreedNodeCount != freedBefore) hit = GetHitTestInfoAt(P.X, P.Y, true);
  }
  // The tree's own menu, when the control has none of its own.
  if (Button == mbRight && !(FPlatform && FPlatform->PopupMenu())) DoPopupMenu(hit.HitNode, hit.HitColumn, P);
}

void TBaseVirtualTree::WMButtonDblClk(TMouseButton Button, TShiftState Shift, TPoint P) {
  const TVirtualTreeState state = Button == mbLeft ? tsLeftDblClick : Button == mbRight ? tsRightDblClick : tsMiddleDblClick;
  DoStateChange({state});
  // The double-click state lasts only as long as this call; the guard removes it on each of the
  // returns below.
  TFinally leave([&] { DoStateChange({}, {state}); });
  const auto bit = static_cast<uint8_t>(1u << Button);
  if (FHeader->HandleMouseDblClick(Button, Shift, P)) {
    FHeaderPresses |= bit;
    return;
  }
  FHeaderPresses &= static_cast<uint8_t>(~bit);
  if (Button == mbRight && !FOptions->SelectionOptions().Contains(toRightClickSelect)) return;
  if (Button == mbMiddle && !FOptions->SelectionOptions().Contains(toMiddleClickSelect)) return;
  THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
  HandleMouseDblClick(Button, Shift, P, hit);
}

bool TBaseVirtualTree::ColumnAllowed(TColumnIndex Column) {
  // Negative indexes stand for "no column" and pass without asking the columns.
  return Column < 0 || FHeader->Columns().CanFocus(Column);
}

// First half of a check-box click, shared by keyboard and mouse; Pending tells which of them must
// finish it. WMKeyUp or HandleMouseUp applies FPendingCheckState on release. A true result asks
// the caller to repaint the node.
bool TBaseVirtualTree::PressCheckBox(PVirtualNode Node, TVirtualTreeState Pending) {
  // One press at a time: there is a single check node and a single pending state, which a second
  // press would overwrite.
  if (FStates.ContainsAny({tsKeyCheckPending, tsMouseCheckPending}) || Node->States.Contains(vsDisabled)) return false;
  // The next state has to be worked out before CheckState is replaced by its pressed form below.
  TCheckState next = DetermineNextCheckState(Node->CheckType, Node->CheckState);
  if (!DoChecking(Node, next)) return false;
  DoStateChange({Pending});
  SetCheckNode(Node);
  FPendingCheckState = next;
  Node->CheckState = PressedCheckState(Node->CheckState);
  return true;
}

// Sorts out what was hit, deals with splitter, expand button and check box, which end the press,
// and then prepares the rubber band, clears the selection, moves the focus and readies a drag.
// Whatever depends on how the mouse goes on is left as a pending state for TrackMouseMove or
// HandleMouseUp.
void TBaseVirtualTree::HandleMouseDown(TMouseButton Button, TShiftState Shift, TPoint P, THitInfo& HitInfo) {
  const TVTSelectionOptions sel = FOptions->SelectionOptions();
  const TVTMiscOptions misc = FOptions->MiscOptions();
  // A press that selects brings the focus (the class library gives it only
  // for the left button); what taking it changed (OnEnter) is hit anew.
  if (HandleAllocated() && !FPlatform->Focused() && FPlatform->TakeFocus()) HitInfo = GetHitTestInfoAt(P.X, P.Y, true);
  // Remembered for the release: HandleMouseUp reports a column click only if the button comes up
  // over the same column.
  FHeader->Columns().ClickIndex = HitInfo.HitColumn;
  FDragButton = Button;
  const THitPositions& hp = HitInfo.HitPositions;
  const bool onLabel = hp.Contains(hiOnItemLabel);
  TColumnIndex newColumn = FFocusedColumn;
  bool columnChanged = false;
  // The focused column changes only for hits that can move the focus; elsewhere, or if the new
  // column may not take it, the present column stays.
  if (onLabel || sel.Contains(toFullRowSelect) || misc.Contains(toGridExtensions)) {
    newColumn = sel.Contains(toExtendedFocus) ? HitInfo.HitColumn : FHeader->MainColumn();
    if (!ColumnAllowed(newColumn)) newColumn = FFocusedColumn;
    columnChanged = newColumn != FFocusedColumn;
  }
  const bool nodeChanged = HitInfo.HitNode != FFocusedNode;
  TShiftState shift = Shift * TShiftState{ssShift, ssAlt, ssCtrl};
  const bool altPressed = shift.Contains(ssAlt);
  // Alt is kept apart in altPressed, so a press with Alt alone still counts as one without
  // modifiers.
  shift.Exclude(ssAlt);
  const bool labelHit =
      !altPressed && !sel.Contains(toSimpleDrawSelection) && (onLabel || hp.Contains(hiOnNormalIcon));
  // A hit on the row counts as a whole only if the label did not already claim it and neither
  // expand button nor check box lies under the mouse.
  const bool fullRowHit = !altPressed && !labelHit && HitInfo.HitNode &&
                          !hp.ContainsAny({hiOnItemButton, hiOnItemCheckbox}) &&
                          (sel.Contains(toFullRowSelect) || (misc.Contains(toGridExtensions) && HitInfo.HitColumn >= 0));
  const bool anyHit = labelHit || fullRowHit;
  const bool multiSelect = sel.Contains(toMultiSelect);
  const bool noModifier = shift.Empty();
  const bool nodeSelected = anyHit && HitInfo.HitNode->States.Contains(vsSelected);
  bool fullRowDrag;
  // If no rubber band is possible, the option alone decides. Otherwise a press on the row could
  // mean either, so it drags only on a selected row, a label or a normal icon.
  if (!multiSelect || sel.Contains(toDisableDrawSelection))
    fullRowDrag = misc.Contains(toFullRowDrag);
  else
    fullRowDrag = fullRowHit && misc.Contains(toFullRowDrag) && !hp.Contains(hiNowhere) &&
                  (nodeSelected || onLabel || hp.Contains(hiOnNormalIcon));
  bool dragAllowed = false;
  // In automatic mode a drag is allowed unless the row was hit as a whole without full-row
  // dragging. In the other modes DoDragAllowed is asked, and the press must be on something that
  // can be dragged.
  if (FDragMode == dmAutomatic) {
    dragAllowed = !fullRowHit || fullRowDrag;
  } else if (HitInfo.HitNode) {
    dragAllowed = DoDragAllowed(HitInfo.HitNode, newColumn) && (fullRowDrag || labelHit);
  }

  // Row height dragging on a splitter.
  if (Button == mbLeft && hp.Contains(hiOnItem) && hp.ContainsAny({hiUpperSplitter, hiLowerSplitter})) {
    // The upper edge of a row resizes the row above it, and the lower edge the row itself. On the
    // first row's upper edge there is no such row, and the press goes on as an ordinary one.
    PVirtualNode node = hp.Contains(hiUpperSplitter) ? GetPreviousVisible(HitInfo.HitNode, true) : HitInfo.HitNode;
    if (node && misc.Contains(toNodeHeightResize) && DoCanSplitterResizeNode(P, node, HitInfo.HitColumn)) {
      SetHeightTrackNode(node);
      FHeightTrackColumn = HitInfo.HitColumn;
      TRect r = GetDisplayRect(node, NoColumn, false);
      // TrackMouseMove measures the new height from the top of the row, not from the point
      // pressed.
      FHeightTrackPoint = TPoint{r.Left, r.Top};
      DoStateChange({tsNodeHeightTrackPending});
      return;
    }
  }
  // Expand button.
  if (hp.Contains(hiOnItemButton) && HitInfo.HitNode->States.Contains(vsHasChildren)) {
    // The press ends here, so using the expand button changes neither focus nor selection.
    ToggleNode(HitInfo.HitNode);
    return;
  }
  // Check box: pressed now, applied at button up.
  if (hp.Contains(hiOnItemCheckbox)) {
    if (Button == mbLeft && PressCheckBox(HitInfo.HitNode, tsMouseCheckPending)) InvalidateNode(HitInfo.HitNode);
    return;
  }
  // Takes the level from the node hit, or from the last visible node for a press in the empty
  // area; -1 means there is no visible node.
  if (FRoot->FirstChild && (noModifier || SelectedCount() == 0)) {
    PVirtualNode levelNode = HitInfo.HitNode ? HitInfo.HitNode : GetLastVisible(nullptr, true);
    FLastSelectionLevel = levelNode ? static_cast<int32_t>(GetNodeLevel(levelNode)) : -1;
  }
  // A press on a selected node may be the start of dragging the whole selection, so clearing it
  // waits. HandleMouseUp clears if the press stayed a click.
  if (multiSelect && noModifier && anyHit && dragAllowed && nodeSelected && !FSelectionLocked)
    DoStateChange({tsClearPending});
  // A right button that opens a menu starts no drag.
  const bool rightMenu = Button == mbRight && HasPopupMenu(HitInfo.HitNode, newColumn, P);
  // When neither a drag nor a menu can follow, nothing needs the old selection, and a selected
  // node can be dealt with at once.
  const bool noDragStart = !dragAllowed && !rightMenu;
  bool drawSelStarted = false;
  // The mouse is captured so that the band can follow it out of the window. The band stays pending
  // until TrackMouseMove sees it pass the threshold.
  if (!fullRowDrag && !labelHit && !sel.Contains(toDisableDrawSelection) && multiSelect) {
    if (HandleAllocated()) FPlatform->SetCapture(true);
    DoStateChange({tsDrawSelPending});
    FDrawSelShiftState = shift;
    // The rectangle is kept in content coordinates, so it stays right while the tree scrolls. With
    // a header of 20, FOffsetY at -100 and the press at 50, the vertical value is 50 - 20 + 100 =
    // 130.
    const TPoint abs{P.X + FEffectiveOffsetX, P.Y - HeaderHeightShown() - FOffsetY};
    FNewSelRect = TRect{abs.X, abs.Y, abs.X, abs.Y};
    FOldSelRect = TRect{};
    drawSelStarted = true;
  }
  // The selection is replaced by a plain press on empty space with multi-selection, or by a press
  // on a node that is not selected or cannot start a drag. With multi-selection a modifier
  // prevents this, as HandleClickSelection then decides below.
  if (!FSelectionLocked &&
      ((!fullRowDrag && !anyHit && multiSelect && noModifier) ||
       (anyHit && (!nodeSelected || noDragStart) && (!multiSelect || noModifier))) &&
      DoFocusChanging(FFocusedNode, HitInfo.HitNode, FFocusedColumn, newColumn)) {
    if (nodeSelected || (altPressed && HitInfo.HitNode && IsMainColumn(HitInfo.HitColumn) &&
                         !hp.Contains(hiNowhere))) {
      // Both values are read before the selection is cleared; afterwards they could not tell
      // whether anything changed.
      const int32_t before = SelectedCount();
      const bool wasSelected = HitInfo.HitNode->States.Contains(vsSelected);
      // The internal calls leave one repaint and one Change for both steps, and none at all if
      // this node was already the only one selected.
      InternalClearSelection();
      InternalAddToSelection(HitInfo.HitNode, true);
      // Changed unless the node was the only one selected already.
      if (before > 1 || !wasSelected) {
        Invalidate();
        Change(nullptr);
      }
    } else if (!(hp.Contains(hiNowhere) && sel.Contains(toAlwaysSelectNode))) {
      ClearSelection();
    }
  }
  // A band started outside a full row hit is all this press does. On a row the focus still moves
  // below.
  if (drawSelStarted && !(fullRowHit && !hp.Contains(hiNowhere))) return;
  FLastClickPos = P;
  // Asked here as well, because the question above is only reached when the selection is to be
  // replaced.
  if (anyHit && DoFocusChanging(FFocusedNode, HitInfo.HitNode, FFocusedColumn, newColumn)) {
    if (columnChanged) {
      // The column losing the focus is invalidated while FFocusedColumn still names it.
      InvalidateColumn(FFocusedColumn);
      InvalidateColumn(newColumn);
      FFocusedColumn = newColumn;
    }
    // A docking tree moves itself from here: its rows do not scroll meanwhile.
    if (FDragKind == dkDock) {
      StopTimer(tkScroll);
      DoStateChange({}, {tsScrolling, tsScrollPending});
    }
    // HandleClickSelection needs the node focused before this press, which DoFocusNode is about to
    // replace.
    PVirtualNode oldFocus = FFocusedNode;
    // A focus change like any other (the rows it touches repaint, a row that
    // expands on taking it brings its scroll range); the scroll into view below
    // then has nothing left to do.
    if (nodeChanged) DoFocusNode(HitInfo.HitNode, false);
    if (!noModifier && multiSelect) {
      HandleClickSelection(oldFocus, HitInfo.HitNode, shift, dragAllowed);
    } else {
      // A press without modifiers sets the anchor for later ranges; one with modifiers leaves it
      // alone.
      if (noModifier) FRangeAnchor = HitInfo.HitNode;
      if (!HitInfo.HitNode->States.Contains(vsSelected)) AddToSelection(HitInfo.HitNode);
    }
    // Told last, so that a handler of the focus change finds the selection already up to date.
    if (nodeChanged || columnChanged) {
      ScrollIntoView(FFocusedNode, sel.Contains(toCenterScrollIntoView), !sel.Contains(toFullRowSelect));
      DoFocusChange(FFocusedNode, FFocusedColumn);
    }
  }
  // The drag is deferred: it starts when the mouse moves past the threshold.
  if (dragAllowed && anyHit && !rightMenu) {
    FDragStartPos = P;
    DoStateChange({tsDragPending});
  }
}

void TBaseVirtualTree::HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint /*P*/, const THitInfo& HitInfo) {
  // Ends what HandleMouseDown left pending, in order: capture and rubber band, delayed clearing,
  // delayed toggling, check box, and last the click events, whose handlers may change the tree.
  if (HandleAllocated()) FPlatform->SetCapture(false);
  if (DrawSelectionActive()) {
    DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
    Invalidate();
  }
  // Still pending means that no band took it over, so the press was a click on a selected node:
  // the rest is deselected and the focused node stays.
  if (FStates.Contains(tsClearPending)) {
    // Read before ClearSelection, which would make the answer false.
    const bool wasSelected = FFocusedNode && FFocusedNode->States.Contains(vsSelected);
    ClearSelection();
    if (wasSelected) AddToSelection(FFocusedNode);
  }
  // The toggle counts only if the button comes up on the focused node. The last selected node is
  // not removed while toAlwaysSelectNode is set.
  if (FStates.Contains(tsToggleFocusedSelection) && HitInfo.HitNode && HitInfo.HitNode == FFocusedNode) {
    PVirtualNode node = FFocusedNode;
    if (!node->States.Contains(vsSelected))
      AddToSelection(node);
    else if (!(FOptions->SelectionOptions().Contains(toAlwaysSelectNode) && SelectedCount() == 1))
      InternalRemoveFromSelection(node);  // at once, and told
    InvalidateNode(node);
  }
  DoStateChange({}, {tsToggleFocusedSelection, tsClearPending, tsDrawSelPending, tsScrolling, tsScrollPending,
                     tsDragPending});
  StopTimer(tkScroll);
  if (FStates.Contains(tsMouseCheckPending)) {
    DoStateChange({}, {tsMouseCheckPending});
    PVirtualNode node = CheckNode();
    if (node) {
      // Only a release on the same check box applies the new state. Moving off it before letting
      // go cancels the click and restores the old look.
      if (node == HitInfo.HitNode && HitInfo.HitPositions.Contains(hiOnItemCheckbox)) {
        node->CheckState = UnpressedCheckState(node->CheckState);
        ApplyCheckState(node, FPendingCheckState);
      } else {
        node->CheckState = UnpressedCheckState(node->CheckState);
      }
      InvalidateNode(node);
    }
    SetCheckNode(nullptr);
  }
  // Freed nodes are counted rather than looked up, because the pointer in HitInfo must not be
  // touched once its node is gone.
  const uint64_t freedBefore = FFreedNodeCount;
  // Press and release over different columns make no column click.
  if (FHeader->Columns().ClickIndex == HitInfo.HitColumn) DoColumnClick(HitInfo.HitColumn, Shift);
  (void)Button;
  // A column click handler that rebuilt the tree has freed the node hit.
  if (HitInfo.HitNode && FFreedNodeCount == freedBefore) DoNodeClick(HitInfo);
}

void TBaseVirtualTree::HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint P,
                                           const THitInfo& HitInfo) {
  const uint64_t freedBefore = FFreedNodeCount;
  if (FHeader->Columns().ClickIndex == HitInfo.HitColumn) DoColumnDblClick(HitInfo.HitColumn, Shift);
  if (HitInfo.HitNode && FFreedNodeCount == freedBefore) DoNodeDblClick(HitInfo);
  // The handlers may have rebuilt the tree (a double click that edits the row, with
  // a refresh while its dialog is open): the node hit is gone, and so is the rest.
  if (FFreedNodeCount != freedBefore) return;
  const THitPositions& hp = HitInfo.HitPositions;
  TVirtualTreeColumn* column = FHeader->Columns().GetItem(HitInfo.HitColumn);
  // A double click on a splitter in a fixed column sets the row back to the default height. As
  // with the press, the upper edge belongs to the row above.
  if (hp.Contains(hiOnItem) && column && column->Fixed() && hp.ContainsAny({hiUpperSplitter, hiLowerSplitter}) &&
      FOptions->MiscOptions().Contains(toNodeHeightDblClickResize)) {
    PVirtualNode node = hp.Contains(hiUpperSplitter) ? GetPreviousVisible(HitInfo.HitNode, true) : HitInfo.HitNode;
    if (node && DoNodeHeightDblClickResize(node, HitInfo.HitColumn, Shift, P)) {
      SetNodeHeight(node, FDefaultNodeHeight);
      if (HandleAllocated()) FPlatform->UpdateWindow();
    }
    return;
  }
  if (hp.Contains(hiOnItemCheckbox)) {
    // Of two quick clicks the second arrives as a double click, so the box has to be pressed here
    // too; otherwise it would miss every other click.
    if (Button == mbLeft && PressCheckBox(HitInfo.HitNode, tsMouseCheckPending)) InvalidateNode(HitInfo.HitNode);
    return;
  }
  if (!HitInfo.HitNode) return;
  // The expand button toggles in any case. With toToggleOnDblClick label and icons do so too, and
  // with toFullRowSelect the place within the row does not matter.
  const bool toggle =
      hp.Contains(hiOnItemButton) ||
      (FOptions->MiscOptions().Contains(toToggleOnDblClick) &&
       (hp.ContainsAny({hiOnItemButton, hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon}) ||
        FOptions->SelectionOptions().Contains(toFullRowSelect)));
  if (toggle && HitInfo.HitNode->States.Contains(vsHasChildren)) ToggleNode(HitInfo.HitNode);
}

bool TBaseVirtualTree::DoGetCellIsEmpty(PVirtualNode Node, TColumnIndex Column) {
  // Empty unless the handler says otherwise (the string tree asks only for cells without text).
  bool empty = true;
  if (OnGetCellIsEmpty) OnGetCellIsEmpty(this, Node, Column, empty);
  return empty;
}

void TBaseVirtualTree::DoNodeDblClick(const THitInfo& HitInfo) {
  if (OnNodeDblClick) OnNodeDblClick(this, HitInfo);
}

void TBaseVirtualTree::HandleHotTrack(int32_t X, int32_t Y) {
  // Follows the mouse while no button action runs and keeps hint cell, hot node, hot column and
  // hot button current.
  THitInfo hit = GetHitTestInfoAt(X, Y, true);
  // Another cell may have another hint: the one showing goes.
  if (FShowHint && (hit.HitNode != FLastHintNode || hit.HitColumn != FLastHintColumn)) {
    if (FStates.Contains(tsHint)) CancelHint();
    FLastHintNode = hit.HitNode;
    FLastHintColumn = hit.HitColumn;
  }
  // The hot node is the one under the mouse only if its label or check box is hit; with full-row
  // selection any place on the row will do.
  PVirtualNode candidate = nullptr;
  if (hit.HitPositions.ContainsAny({hiOnItemLabel, hiOnItemCheckbox}) ||
      (FOptions->SelectionOptions().Contains(toFullRowSelect) && !hit.HitPositions.Contains(hiNowhere)))
    candidate = hit.HitNode;
  // Decides about repainting only: the hot node is kept up to date and reported even if nothing
  // shows it.
  const bool tracking = FOptions->PaintOptions().Contains(toHotTrack) || FOptions->MiscOptions().Contains(toCheckSupport);
  bool changed = false;
  if (candidate != HotNode() || hit.HitColumn != FHotColumn) {
    // Reported and repainted while HotNode() still gives the old node.
    DoHotChange(HotNode(), candidate);
    if (tracking && HotNode()) InvalidateNode(HotNode());
    SetHotNode(candidate);
    FHotColumn = hit.HitColumn;
    changed = true;
  }
  const bool buttonHot = hit.HitPositions.Contains(hiOnItemButtonExact) && FOptions->PaintOptions().Contains(toHotTrack);
  if (HotNode()) {
    // One repaint serves both cases, a new hot node and a button that becomes or stops being hot.
    if (buttonHot != FHotOnButton || (changed && tracking)) {
      FHotOnButton = buttonHot;
      InvalidateNode(HotNode());
    }
  } else {
    FHotOnButton = false;
  }
}

bool TBaseVirtualTree::UpdateSelectionRect(TPoint ClientPoint) {
  // The moving corner stays within the content: from 0 to the larger of the
  // client size and the range, wherever the captured mouse goes.
  const TPoint abs{std::clamp(ClientPoint.X + FEffectiveOffsetX, 0, std::max(ClientWidth(), FRangeX)),
                   std::clamp(ClientPoint.Y - HeaderHeightShown() - FOffsetY, 0, std::max(ClientHeight(), FRangeY))};
  // The corner has not moved within the content, so callers have nothing to select or repaint.
  if (abs.X == FNewSelRect.Right && abs.Y == FNewSelRect.Bottom) return false;
  // Before drawing starts there is no earlier band, so the old rectangle is left as it is.
  if (FStates.Contains(tsDrawSelecting)) FOldSelRect = FNewSelRect;
  // Only this corner moves, the other stays at the press. Dragging up or left therefore turns the
  // rectangle round, and its users order it first.
  FNewSelRect.Right = abs.X;
  FNewSelRect.Bottom = abs.Y;
  return true;
}

// Works out how far a node's text reaches sideways in the main column. Top and bottom stay 0;
// HandleDrawSelection fills them in from the row's position.
TRect TBaseVirtualTree::LabelBox(PVirtualNode Node, int32_t ColumnLeft, int32_t ColumnRight) {
  const TVTSelectionOptions sel = FOptions->SelectionOptions();
  const TColumnIndex main = FHeader->MainColumn();
  TBiDiMode bidi = FBiDiMode;
  TAlignment alignment = FAlignment;
  if (TVirtualTreeColumn* c = FHeader->Columns().GetItem(main)) {
    bidi = c->BiDiMode();
    alignment = c->Alignment();
  }
  TRect box{ColumnLeft, 0, ColumnRight, 0};
  // With these options the whole column counts as the node, so neither images nor text need
  // measuring.
  if ((bidi == bdLeftToRight && sel.ContainsAny({toFullRowSelect, toSimpleDrawSelection})) ||
      (bidi == bdRightToLeft && sel.Contains(toSimpleDrawSelection)))
    return box;
  // A margin of 4, an indent of 36 and a check box 16 wide with its gap of 2 put the text at 58.
  int32_t offset = static_cast<int32_t>(FMargin) + NodeIndent(Node);
  if (ShowsCheckBox(Node)) offset += FImageSizes[iiCheck].cx + 2;
  if (HasImage(Node, ikState, main)) offset += ImageSize(iiState).cx + 2;
  if (HasImage(Node, ikNormal, main)) offset += ImageSize(iiNormal).cx + 2;
  // A column narrower than the offset leaves no room rather than a negative width.
  const int32_t room = std::max(0, ColumnRight - ColumnLeft - offset);
  const int32_t width = std::min(room, DoGetNodeWidth(Node, main));
  // Right to left swaps the two side alignments, and the indent is then taken off the right edge
  // instead of the left one.
  if (bidi == bdRightToLeft) {
    if (alignment == taLeftJustify)
      alignment = taRightJustify;
    else if (alignment == taRightJustify)
      alignment = taLeftJustify;
  }
  int32_t start = bidi == bdRightToLeft ? ColumnLeft : ColumnLeft + offset;
  int32_t end = bidi == bdRightToLeft ? ColumnRight - offset : ColumnRight;
  switch (alignment) {
    case taLeftJustify:
      box.Left = start;
      break;
    case taRightJustify:
      box.Left = end - width;
      break;
    case taCenter:
      // With start 58, end 200 and width 60 the box begins at (58 + 200 - 60) / 2 = 99 and ends at
      // 159.
      box.Left = (start + end - width) / 2;
      break;
  }
  box.Right = box.Left + width;
  return box;
}

// Compares the band now with the band before and changes only rows that entered or left it, so
// rows it did not cross keep their state. Nodes to select are gathered in the temporary cache and
// added together at the end. Returns whether any node changed.
bool TBaseVirtualTree::HandleDrawSelection() {
  if (!FStates.Contains(tsDrawSelecting) || !FRoot->FirstChild) return false;
  const TRect newRect = OrderRect(FNewSelRect);
  const TRect oldRect = OrderRect(FOldSelRect);
  ClearTempCache();
  // Without a valid main column the whole width of the content is tested.
  int32_t colLeft = 0, colRight = std::max(ClientWidth(), FRangeX);
  if (FHeader->Columns().IsValidColumn(FHeader->MainColumn())) {
    TVirtualTreeColumn* c = FHeader->Columns().GetItem(FHeader->MainColumn());
    colLeft = c->Left();
    colRight = c->Left() + c->Width();
  }
  // Starts at the upper of the two tops, because rows the band has left need visiting too. An old
  // rectangle that is still empty at 0 is left out; it would make the walk begin at the top of the
  // tree.
  const int32_t fromY = std::max(0, std::min(newRect.Top, oldRect.IsEmpty() && oldRect.Top == 0 ? newRect.Top : oldRect.Top));
  const int32_t toY = std::max(newRect.Bottom, oldRect.Bottom);
  uint32_t top = 0;
  PVirtualNode n = GetNodeAtPosition(static_cast<uint32_t>(fromY), top);
  bool changed = false;
  const bool toggle = FDrawSelShiftState.Contains(ssCtrl);
  // Touching edges count as meeting. The all-zero rectangle, which stands for "no band yet", meets
  // nothing.
  auto meets = [](const TRect& box, const TRect& r) {
    return box.Left <= r.Right && box.Right >= r.Left && box.Top <= r.Bottom && box.Bottom >= r.Top &&
           !(r.Left == r.Right && r.Top == r.Bottom && r.Left == 0 && r.Top == 0);
  };
  while (n && static_cast<int32_t>(top) <= toY) {
    TRect box = LabelBox(n, colLeft, colRight);
    box.Top = static_cast<int32_t>(top);
    // The last pixel line of the row: top 40 and height 18 give 57, so the next row's 58 does not
    // overlap.
    box.Bottom = static_cast<int32_t>(top + n->NodeHeight) - 1;
    const bool inNew = box.Right > box.Left && meets(box, newRect);
    const bool inOld = box.Right > box.Left && meets(box, oldRect);
    if (inNew != inOld) {
      // With Ctrl each crossing flips the node: a selected one loses its state when the band
      // reaches it and gets it back when the band leaves. Without Ctrl the band selects on
      // entering and deselects on leaving.
      if (toggle) {
        if (n->States.Contains(vsSelected))
          RemoveFromSelection(n);
        else
          InternalCacheNode(n);
      } else if (inNew) {
        if (!n->States.Contains(vsSelected)) InternalCacheNode(n);
      } else {
        RemoveFromSelection(n);
      }
      changed = true;
    }
    top += n->NodeHeight;
    n = GetNextVisibleNoInit(n, true);
  }
  if (changed) {
    // The removals were made during the walk and are packed before the gathered nodes come in, and
    // a single Change stands for the whole step.
    PackSelection();
    if (!FTempNodeCache.empty())
      AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
    ClearTempCache();
    Change(nullptr);
  }
  return changed;
}

void TBaseVirtualTree::UpdateCursor(TPoint P) {
  // A cursor set for the whole screen goes before the tree's own.
  if (!FPlatform || FPlatform->ScreenCursorSet()) return;
  TVTCursor cursor = crDefault;
  bool splitter = false;
  if (FOptions->MiscOptions().Contains(toNodeHeightResize)) {
    const THitInfo hit = GetHitTestInfoAt(P.X, P.Y, true);
    if (hit.HitNode && hit.HitPositions.Contains(hiOnItem) &&
        hit.HitPositions.ContainsAny({hiUpperSplitter, hiLowerSplitter})) {
      // Picks the same row that a press here would resize, so the cursor promises only what
      // HandleMouseDown will do.
      PVirtualNode node =
          hit.HitPositions.Contains(hiUpperSplitter) ? GetPreviousVisibleNoInit(hit.HitNode, true) : hit.HitNode;
      splitter = node && DoCanSplitterResizeNode(P, node, hit.HitColumn);
    }
  }
  // The splitter goes before the hot cursor, and DoGetCursor is asked before the result is set.
  if (splitter)
    cursor = crVSplit;
  else if (FOptions->PaintOptions().Contains(toHotTrack) && HotNode())
    cursor = FHotCursor;
  DoGetCursor(cursor);
  FPlatform->SetCursor(cursor);
}

void TBaseVirtualTree::WMMouseMove(TShiftState Shift, TPoint P) {
  // The first move after the mouse left (or ever) is its entry.
  if (!FMouseInside) {
    FMouseInside = true;
    DoMouseEnter();
  }
  if (FHeader->HandleMouseMove(Shift, P)) return;
  TrackMouseMove(Shift, P);
  // Every move the tree handles chooses the cursor, whatever tracking runs,
  // once the move has done its work (so that it sees the hot node and the row
  // height this move produced); a running drag shows its own cursor.
  if (!FStates.Contains(tsDragging)) UpdateCursor(P);
}

// The order of the tests matters: pending states are turned into running ones first, then a
// running drag, a pending band or height tracking uses up the move, and only what is left reaches
// scrolling, hot tracking and the open band.
void TBaseVirtualTree::TrackMouseMove(TShiftState Shift, TPoint P) {
  if (FStates.Contains(tsNodeHeightTrackPending)) {
    CancelHint();
    StopTimer(tkExpand);
    StopTimer(tkScroll);
    StopTimer(tkSearch);
    FSearchBuffer.clear();
    // The first move after pressing a splitter starts the tracking and ends search, scrolling and
    // drag, which would compete for the mouse.
    DoStateChange({tsNodeHeightTracking}, {tsNodeHeightTrackPending, tsIncrementalSearching, tsScrolling,
                                           tsScrollPending, tsDragPending});
  }
  if (FStates.Contains(tsDragPending)) {
    // Deferred drag: it starts once the mouse left the threshold around the press.
    const TSize threshold = FPlatform ? FPlatform->DragThreshold() : TSize{4, 4};
    // Either direction is enough. With a threshold of 4, a move of 4 still counts as a click and 5
    // begins the drag.
    if (std::abs(P.X - FDragStartPos.X) > threshold.cx || std::abs(P.Y - FDragStartPos.Y) > threshold.cy) {
      BeginDrag();
    }
  }
  if (FStates.Contains(tsDragging) && FOwnDrag) {
    // The window's drag manager carries its drags; the tree carries its own.
    if (FInternalDrag) DragOver(OwnDragSource(), Shift, dsDragMove, P);
    return;
  }
  if (FStates.Contains(tsDrawSelPending)) {
    if (UpdateSelectionRect(P)) {
      const TRect r = OrderRect(FNewSelRect);
      const TSize threshold = FPlatform ? FPlatform->DragThreshold() : TSize{4, 4};
      if (r.Width() > threshold.cx || r.Height() > threshold.cy) {
        // The band replaces the old selection, so the clearing put off at the press is due now,
        // and HandleMouseUp must not do it again on top of the new one.
        if (FStates.Contains(tsClearPending)) {
          DoStateChange({}, {tsClearPending});
          ClearSelection();
        }
        DoStateChange({tsDrawSelecting}, {tsDrawSelPending});
        FFocusedColumn = FHeader->MainColumn();
        // Emptied so that the first comparison takes each row under the band as newly entered.
        FOldSelRect = TRect{};
        if (HandleDrawSelection()) Invalidate();
      }
    }
    return;
  }
  if (FStates.Contains(tsNodeHeightTracking)) {
    if (PVirtualNode node = HeightTrackNode()) {
      if (DoNodeHeightTracking(node, FHeightTrackColumn, Shift, FHeightTrackPoint, P)) {
        // Measured from the top of the row: a top at 100 and the mouse at 130 give a height of 30.
        // Above the top the height stays at 1.
        const int32_t height = std::max(1, P.Y - FHeightTrackPoint.Y);
        SetNodeHeight(node, static_cast<uint32_t>(height));
        if (HandleAllocated()) FPlatform->UpdateWindow();
      }
    }
    return;
  }
  if (CanAutoScroll()) CheckAutoScroll(P.X, P.Y);
  // Nodes become hot only while no band is open.
  if (!FStates.Contains(tsDrawSelecting)) {
    HandleHotTrack(P.X, P.Y);
    return;
  }
  if (FStates.Contains(tsScrolling)) return;
  // Changed rows need a full repaint. If only the band moved, the area of its old and new outline
  // is enough.
  if (UpdateSelectionRect(P)) {
    if (HandleDrawSelection())
      Invalidate();
    else if (HandleAllocated()) {
      const TRect r = RubberBandsRect(FNewSelRect, FOldSelRect, FEffectiveOffsetX, FOffsetY, HeaderHeightShown());
      FPlatform->InvalidateRect(&r, false);
    }
    if (HandleAllocated()) FPlatform->UpdateWindow();
  }
}

void TBaseVirtualTree::WMMouseWheel(int32_t WheelDelta, TShiftState Shift) {
  DoStateChange({tsWheelScrolling});
  TFinally leave([this] { DoStateChange({}, {tsWheelScrolling}); });
  // One notch of the wheel is 120, so finer wheels give fractions of a notch.
  const double f = WheelDelta / 120.0;
  const int32_t lines = FPlatform ? FPlatform->WheelScrollLines() : 3;
  // The wheel scrolls up and down only if the content is taller than the client and Shift is not
  // held; otherwise it scrolls sideways.
  if (ClientHeight() < FRangeY && !Shift.Contains(ssShift)) {
    int32_t distance;
    if (Shift.Contains(ssCtrl) || lines == -1)
      distance = static_cast<int32_t>(ClientHeight() * f);
    else
      distance = static_cast<int32_t>(static_cast<double>(FDefaultNodeHeight) * lines * f);
    if (distance != 0 && FShowHint) FLastHintRect = TRect{};
    SetOffsetY(FOffsetY + distance);
  } else {
    const int32_t d = FBiDiMode == bdRightToLeft ? -1 : 1;
    int32_t distance;
    // A page with Ctrl, or when the system scrolls a page per notch (lines -1).
    if (Shift.Contains(ssCtrl) || lines == -1)
      distance = static_cast<int32_t>((ClientWidth() - FHeader->Columns().GetVisibleFixedWidth()) * f);
    else
      distance = static_cast<int32_t>(lines * f * FHeader->Columns().GetScrollWidth());
    if (distance != 0 && FShowHint) FLastHintRect = TRect{};
    SetOffsetX(FOffsetX + d * distance);
  }
}

void TBaseVirtualTree::WMVScroll(int32_t Code) {
  const int32_t increment = FScrollBarOptions->VerticalIncrement();
  // The codes are those of the Windows scroll messages: 0 and 1 a line, 2 and 3 a page, 4 and 5
  // the thumb, 6 and 7 the two ends, 8 the end of scrolling. Adding to the offset goes towards the
  // top, where it is 0.
  switch (Code) {
    case 0: SetOffsetY(FOffsetY + increment); break;
    case 1: SetOffsetY(FOffsetY - increment); break;
    case 2: SetOffsetY(FOffsetY + ClientHeight()); break;
    case 3: SetOffsetY(FOffsetY - ClientHeight()); break;
    case 4:
    case 5:
      DoStateChange({tsThumbTracking});
      SetOffsetY(-GetVerticalTrackPos());
      break;
    case 6: SetOffsetY(0); break;
    case 7: SetOffsetY(-FRangeY); break;
    case 8:
      // The thumb let go: the bar takes its final place and the window is
      // drawn once more, frame and client, without erasing.
      DoStateChange({}, {tsThumbTracking});
      UpdateVerticalScrollBar(true);
      if (HandleAllocated()) FPlatform->RedrawFrame();
      break;
    default: break;
  }
}

void TBaseVirtualTree::WMHScroll(int32_t Code) {
  const int32_t d = FBiDiMode == bdRightToLeft ? -1 : 1;
  const int32_t increment = FScrollBarOptions->HorizontalIncrement();
  // The fixed columns do not scroll, so a page is only what is left of the client width beside
  // them.
  const int32_t page = ClientWidth() - FHeader->Columns().GetVisibleFixedWidth();
  switch (Code) {
    case 0: SetOffsetX(FOffsetX + d * increment); break;
    case 1: SetOffsetX(FOffsetX - d * increment); break;
    case 2: SetOffsetX(FOffsetX + d * page); break;
    case 3: SetOffsetX(FOffsetX - d * page); break;
    case 4:
    case 5: {
      DoStateChange({tsThumbTracking});
      const int32_t track = FPlatform ? FPlatform->GetScrollTrackPos(sbHorizontal) : 0;
      // Right to left the bar runs the other way. With a range of 1000 and a client width of 300,
      // a track position of 700 gives offset 0 and one of 0 gives -700.
      SetOffsetX(FBiDiMode == bdRightToLeft ? track + ClientWidth() - FRangeX : -track);
      break;
    }
    case 6: SetOffsetX(0); break;
    case 7: SetOffsetX(-FRangeX); break;
    case 8:
      DoStateChange({}, {tsThumbTracking});
      UpdateHorizontalScrollBar(true);
      break;
    default: break;
  }
}

void TBaseVirtualTree::WMSize() {
  // The header and the scroll bars set below may change the client size and send this message
  // again; tsSizing keeps such a nested call out.
  if (!HandleAllocated() || FStates.ContainsAny({tsSizing, tsWindowCreating}) || ClientRect().Height() < 1) return;
  DoStateChange({tsSizing});
  TFinally leave([this] { DoStateChange({}, {tsSizing}); });
  // The header takes the new size first, then the springs share out the width, and only then do
  // the scroll bars know the width they must cover.
  FHeader->HandleSize();
  FHeader->AdjustSprings();
  UpdateScrollBars(true);
}

void TBaseVirtualTree::WMSetFocus() {
  // Repainted when the look depends on the focus: with selected nodes, or when the tree does not
  // ghost them without it.
  if (SelectedCount() > 0 || !FOptions->PaintOptions().Contains(toGhostedIfUnfocused)) Invalidate();
  DoEnter();
}

void TBaseVirtualTree::DoEnter() { EnsureNodeSelected(); }

void TBaseVirtualTree::WMKillFocus() {
  // The release of a button or the next key may now go to another window, so header tracking,
  // timers, search, button states and pending drags end here instead of waiting for them.
  FDockDragging = false;
  FHeader->CancelTracking();
  if (FStates.Contains(tsHint)) CancelHint();
  StopTimer(tkExpand);
  StopTimer(tkScroll);
  StopTimer(tkSearch);
  FSearchBuffer.clear();
  SetLastSearchNode(nullptr);
  DoStateChange({}, {tsNodeHeightTracking, tsNodeHeightTrackPending, tsIncrementalSearching, tsLeftButtonDown,
                     tsMiddleButtonDown, tsRightButtonDown, tsScrolling, tsScrollPending, tsDragPending});
  // Without a selection to redraw, the focused node's row is enough.
  if (SelectedCount() > 0 || !FOptions->PaintOptions().Contains(toGhostedIfUnfocused))
    Invalidate();
  else if (FFocusedNode)
    InvalidateNode(FFocusedNode);
}

void TBaseVirtualTree::WMCancelMode() {
  FDockDragging = false;
  FHeader->CancelTracking();
  StopTimer(tkExpand);
  StopTimer(tkScroll);
  StopTimer(tkSearch);
  FSearchBuffer.clear();
  SetLastSearchNode(nullptr);
  // Unlike the loss of focus this also ends the rubber band and the clearing put off at a press,
  // since the mouse action they wait for has been called off.
  DoStateChange({}, {tsClearPending, tsDrawSelPending, tsDrawSelecting, tsIncrementalSearching, tsDragPending});
}

void TBaseVirtualTree::MouseLeave() {
  FLastHintRect = TRect{};
  StopTimer(tkScroll);
  DoStateChange({}, {tsHint, tsScrolling, tsScrollPending});
  if (HotNode()) {
    // Told and repainted before the hot node is reset, while HotNode() still gives the node left.
    DoHotChange(HotNode(), nullptr);
    if (FOptions->PaintOptions().Contains(toHotTrack) || FOptions->MiscOptions().Contains(toCheckSupport))
      InvalidateNode(HotNode());
    SetHotNode(nullptr);
  }
  FHeader->MouseLeave();
  // Paired with WMMouseMove, which sets the flag on entry: a leave is reported only after an
  // enter, and once.
  if (FMouseInside) {
    FMouseInside = false;
    DoMouseLeave();
  }
}

}  // namespace lorimand

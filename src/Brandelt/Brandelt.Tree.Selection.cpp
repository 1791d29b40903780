// Selection and focus: the selection store (sorted by address, with removed
// entries packed out lazily), selecting ranges, click selection, select all,
// the focused node and column.
//
// Never handles mouse or keys itself; those files call in here.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Selection store

bool TBaseVirtualTree::FindNodeInSelection(PVirtualNode Node, int32_t& Index, int32_t LowBound,
                                           int32_t HighBound) const {
  // A binary search for the first entry whose address is not below Node's. Negative bounds mean
  // the whole array, and a given HighBound is inclusive, so 4 becomes the exclusive end 5. With
  // addresses 10, 20, 30 and key 25, lo moves to 2 at the first probe, hi drops to 2 at the
  // second, and Index ends as 2.
  const int32_t count = static_cast<int32_t>(FSelection.size());
  int32_t lo = LowBound < 0 ? 0 : LowBound;
  int32_t hi = HighBound < 0 ? count : HighBound + 1;
  const uintptr_t key = Address(Node);
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (Address(FSelection[static_cast<size_t>(mid)]) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  // On a miss Index is where Node would have to go to keep the order. The last test compares the
  // stored pointer itself, so an entry marked by RemoveFromSelection does not count as found.
  Index = lo;
  return lo < count && FSelection[static_cast<size_t>(lo)] == Node;
}

// Works in two stages: flag and announce the accepted items, then merge them into the sorted store
// in one pass. An item listed twice is taken once, because its vsSelected flag is already set the
// second time. ForceInsert bypasses the disabled, level and sibling checks, but not those for
// null, root and already selected. False means nothing was added, and callers then skip Change.
bool TBaseVirtualTree::InternalAddToSelection(const PVirtualNode* NewItems, int32_t NewLength, bool ForceInsert) {
  if (!NewItems || NewLength <= 0) return false;
  const TVTSelectionOptions options = FOptions->SelectionOptions();
  if (!ForceInsert) {
    // While no level is set (-1), the first item of the batch fixes it. If that item is at level
    // 2, nodes of levels 1 and 3 are passed over below, until ResetRangeAnchor unsets the level.
    if (options.Contains(toLevelSelectConstraint) && FLastSelectionLevel < 0 && NewItems[0])
      FLastSelectionLevel = static_cast<int32_t>(GetNodeLevel(NewItems[0]));
    if (options.Contains(toSiblingSelectConstraint) && !FRangeAnchor) FRangeAnchor = NewItems[0];
  }
  std::vector<PVirtualNode> added;
  added.reserve(static_cast<size_t>(NewLength));
  for (int32_t i = 0; i < NewLength; ++i) {
    PVirtualNode n = NewItems[i];
    if (!n || n == FRoot || n->States.Contains(vsSelected)) continue;
    if (!ForceInsert) {
      if (n->States.Contains(vsDisabled)) continue;
      if (options.Contains(toLevelSelectConstraint) && static_cast<int32_t>(GetNodeLevel(n)) != FLastSelectionLevel)
        continue;
      if (options.Contains(toSiblingSelectConstraint) && FRangeAnchor && n->Parent != FRangeAnchor->Parent) continue;
    }
    // DoAddToSelection runs with the flag set but before FSelection holds the node; the array
    // takes the whole batch at the swap below.
    n->States.Include(vsSelected);
    added.push_back(n);
    DoAddToSelection(n);
  }
  if (added.empty()) return false;
  // The store is ordered by block address, not by tree position. The batch needs the same order
  // for the merge, and FindNodeInSelection depends on the result.
  std::sort(added.begin(), added.end(), [](PVirtualNode a, PVirtualNode b) { return Address(a) < Address(b); });
  std::vector<PVirtualNode> merged;
  merged.reserve(FSelection.size() + added.size());
  size_t i = 0, j = 0;
  while (i < FSelection.size() || j < added.size()) {
    if (j == added.size() || (i < FSelection.size() && Address(FSelection[i]) < Address(added[j]))) {
      merged.push_back(FSelection[i++]);
    } else if (i < FSelection.size() && Address(FSelection[i]) == Address(added[j])) {
      // A removed entry of a freed block whose address came back: the new node takes its place.
      if (IsMarked(FSelection[i])) --FRemovedSelectionCount;
      merged.push_back(added[j++]);
      // The old entry is stepped over, so one address never stands in the array twice.
      ++i;
    } else {
      merged.push_back(added[j++]);
    }
  }
  FSelection.swap(merged);
  return true;
}

bool TBaseVirtualTree::InternalAddToSelection(PVirtualNode Node, bool ForceInsert) {
  return InternalAddToSelection(&Node, 1, ForceInsert);
}

// Takes the entry out and reports the change at once, where RemoveFromSelection leaves a mark and
// defers both. The flag goes first, so handlers already see the node as unselected.
void TBaseVirtualTree::InternalRemoveFromSelection(PVirtualNode Node) {
  if (FSelectionLocked || !Node || !Node->States.Contains(vsSelected)) return;
  Node->States.Exclude(vsSelected);
  int32_t index = 0;
  if (FindNodeInSelection(Node, index)) FSelection.erase(FSelection.begin() + index);
  if (SelectedCount() == 0) ResetRangeAnchor();
  // Node is still linked here, so a neighbour can be noted for EnsureNodeSelected before the
  // selection runs empty.
  if (SelectedCount() <= 1) UpdateNextNodeToSelect(Node);
  DoRemoveFromSelection(Node);
  Change(Node);
}

void TBaseVirtualTree::RemoveFromSelection(PVirtualNode Node) {
  if (!Node || !Node->States.Contains(vsSelected)) return;
  int32_t index = 0;
  Node->States.Exclude(vsSelected);
  if (FindNodeInSelection(Node, index)) {
    // Marking in place keeps length and order, so removing many nodes does not shift the array
    // once per node. FRemovedSelectionCount has to match the number of marks, since PackSelection
    // does nothing when it is zero.
    FSelection[static_cast<size_t>(index)] = Marked(Node);
    ++FRemovedSelectionCount;
  }
  DoRemoveFromSelection(Node);
  // The change is owed: the end of the update block (or the caller) packs
  // the array and delivers it.
  AdviseChangeEvent(false, Node, crIgnore);
}

void TBaseVirtualTree::PackSelection() {
  if (FRemovedSelectionCount == 0) return;
  FSelection.erase(std::remove_if(FSelection.begin(), FSelection.end(), IsMarked), FSelection.end());
  FRemovedSelectionCount = 0;
}

// Sends no Change: ClearSelection and SelectNodes do that themselves, SelectNodes after it has
// added the new range.
void TBaseVirtualTree::InternalClearSelection() {
  PackSelection();  // removed entries may name freed nodes
  for (size_t i = FSelection.size(); i-- > 0;) {
    PVirtualNode n = FSelection[i];
    n->States.Exclude(vsSelected);
    DoRemoveFromSelection(n);
  }
  FSelection.clear();
  ResetRangeAnchor();
  DoStateChange({}, {tsClearPending});
}

void TBaseVirtualTree::InternalCacheNode(PVirtualNode Node) { FTempNodeCache.push_back(Node); }

void TBaseVirtualTree::ClearTempCache() {
  FTempNodeCache.clear();
  FTempNodeCache.shrink_to_fit();
}

// The anchor falls back to the focused node, which may be null. Level -1 lets the next constrained
// add choose a new level.
void TBaseVirtualTree::ResetRangeAnchor() {
  FRangeAnchor = FFocusedNode;
  FLastSelectionLevel = -1;
}

// Prefers the next sibling, then the previous one, then the parent. The first child, which may be
// null, is left for a top-level node without siblings.
void TBaseVirtualTree::UpdateNextNodeToSelect(PVirtualNode Node) {
  if (!FOptions->SelectionOptions().Contains(toAlwaysSelectNode) || !Node || Node == FRoot) return;
  if (Node->NextSibling)
    FNextNodeToSelect = Node->NextSibling;
  else if (Node->PrevSibling)
    FNextNodeToSelect = Node->PrevSibling;
  else if (Node->Parent != FRoot)
    FNextNodeToSelect = Node->Parent;
  else
    FNextNodeToSelect = Node->FirstChild;
}

void TBaseVirtualTree::EnsureNodeSelected() {
  if (!FOptions->SelectionOptions().Contains(toAlwaysSelectNode) || SelectedCount() > 0 || FSelectionLocked) return;
  PVirtualNode node = FNextNodeToSelect;
  // Without a noted neighbour the first visible row is taken, but only while the tree has the
  // focus.
  if (!node && Focused()) node = GetFirstVisible();
  if (node) SetSelected(node, true);
}

// ---------------------------------------------------------------------------
// Selection

void TBaseVirtualTree::SetSelected(PVirtualNode Node, bool Value) {
  if (FSelectionLocked || !Node || Node == FRoot || Node->States.Contains(vsSelected) == Value) return;
  if (Value) {
    // The first selected node becomes the range anchor. Without toMultiSelect the old selection
    // has to go before the new node is added, or both would stay selected.
    if (SelectedCount() == 0)
      FRangeAnchor = Node;
    else if (!FOptions->SelectionOptions().Contains(toMultiSelect))
      ClearSelection();
    AddToSelection(Node);
    const TVirtualTreeColumns& columns = FHeader->Columns();
    const TColumnIndex main = FHeader->MainColumn();
    auto canFocus = [&](TColumnIndex c) {
      const TVirtualTreeColumn* col = columns.GetItem(c);
      return col && col->Options().Contains(coVisible) && col->Options().Contains(coAllowFocus);
    };
    // A focused column that is still shown keeps the focus.
    const TVirtualTreeColumn* focused = columns.GetItem(FFocusedColumn);
    // The column is set directly, without OnFocusChanging or OnFocusChanged. The main column comes
    // first; if it cannot take the focus, the first column by display position that is visible and
    // allows focus does.
    if ((!focused || !focused->Options().Contains(coVisible)) && main >= 0) {
      if (canFocus(main)) {
        FFocusedColumn = main;
      } else {
        for (uint32_t p = 0; p < static_cast<uint32_t>(columns.Count()); ++p) {
          const TVirtualTreeColumn* col = columns.ColumnAtPosition(p);
          if (col && canFocus(col->Index())) {
            FFocusedColumn = col->Index();
            break;
          }
        }
      }
    }
    // ClearSelection above may have reset the anchor to a null focused node.
    if (!FRangeAnchor) FRangeAnchor = Node;
  } else {
    InternalRemoveFromSelection(Node);
    if (SelectedCount() == 0) ResetRangeAnchor();
  }
  if (FullyVisible(Node) && !IsEffectivelyFiltered(Node)) InvalidateNode(Node);
}

void TBaseVirtualTree::AddToSelection(PVirtualNode Node) {
  if (FSelectionLocked) return;
  if (InternalAddToSelection(Node, false)) {
    InvalidateNode(Node);
    Change(Node);
  }
}

// A batch of several items gives one full repaint and one Change(nullptr), however many of them
// were accepted. A batch of one names its node.
bool TBaseVirtualTree::AddToSelection(const PVirtualNode* NewItems, int32_t NewLength, bool ForceInsert) {
  if (FSelectionLocked) return false;
  if (!InternalAddToSelection(NewItems, NewLength, ForceInsert)) return false;
  if (NewLength == 1) {
    InvalidateNode(NewItems[0]);
    Change(NewItems[0]);
  } else {
    Invalidate();
    Change(nullptr);
  }
  return true;
}

void TBaseVirtualTree::ClearSelection() {
  if (FSelectionLocked || FDestroying) return;
  // Nothing is selected, but marked entries may remain; they are packed out without a Change.
  if (SelectedCount() == 0) {
    PackSelection();
    return;
  }
  // This has to run before InternalClearSelection, because the rows to repaint are found by their
  // vsSelected flags.
  if (FUpdateCount == 0 && HandleAllocated() && FVisibleCount > 0) {
    // Only the selected rows on screen change: from the top row down, until
    // the last selected one has been met or the client area ends.
    const TRect client = ClientRect();
    uint32_t top = 0;
    // FOffsetY is negative once scrolled. At -50 with rows 20 high, position 50 falls in the row
    // with top 40, so rowTop is -10 plus the header height. Negating in 64 bits keeps the lowest
    // 32-bit value from overflowing.
    PVirtualNode n = GetNodeAtPosition(static_cast<uint32_t>(-static_cast<int64_t>(FOffsetY)), top);
    int64_t rowTop = static_cast<int64_t>(top) + FOffsetY + HeaderHeightShown();
    for (int32_t remaining = SelectedCount(); n && remaining > 0 && rowTop < client.Bottom;
         n = GetNextVisibleNoInit(n, true)) {
      const int64_t rowBottom = rowTop + n->NodeHeight;
      if (n->States.Contains(vsSelected)) {
        const TRect row{client.Left, static_cast<int32_t>(rowTop), client.Right, static_cast<int32_t>(rowBottom)};
        if (!row.IsEmpty()) FPlatform->InvalidateRect(&row, false);
        --remaining;
      }
      rowTop = rowBottom;
    }
  }
  InternalClearSelection();
  Change(nullptr);
}

// Nodes are collected first and selected as one batch, so the selection does not change during the
// walk and one Change covers them all. ForceInsert is false, so disabled nodes and those outside
// the level or sibling constraint stay out.
void TBaseVirtualTree::SelectAll(bool VisibleOnly) {
  if (FSelectionLocked || !FOptions->SelectionOptions().Contains(toMultiSelect)) return;
  ClearTempCache();
  if (VisibleOnly) {
    for (PVirtualNode n = GetFirstVisible(nullptr, true); n; n = GetNextVisible(n, true))
      if (!n->States.Contains(vsSelected)) InternalCacheNode(n);
  } else {
    for (PVirtualNode n = GetFirst(); n; n = GetNext(n))
      if (!n->States.Contains(vsSelected)) InternalCacheNode(n);
  }
  if (!FTempNodeCache.empty())
    AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
  ClearTempCache();
  Invalidate();
}

// Walks the tree, because FSelection is in address order. With Resolve, a selected node stands for
// its whole subtree: if A, its child A1 and the next sibling B are selected, the result is A, B.
std::vector<PVirtualNode> TBaseVirtualTree::GetSortedSelection(bool Resolve) {
  std::vector<PVirtualNode> result;
  result.reserve(static_cast<size_t>(SelectedCount()));
  PVirtualNode n = FRoot->FirstChild;
  while (n) {
    if (n->States.Contains(vsSelected)) {
      result.push_back(n);
      if (Resolve) {
        // Nothing below a selected node is taken.
        while (n != FRoot && !n->NextSibling) n = n->Parent;
        // The climb ended at a node with a next sibling, or at the root when no rows follow.
        n = n == FRoot ? nullptr : n->NextSibling;
        continue;
      }
    }
    n = GetNextNoInit(n, false);
  }
  return result;
}

// Ctrl toggles one node, Shift replaces the selection with the range from the anchor, and both
// together add that range. A plain click adds NewNode and leaves other selected nodes alone, so
// clearing them is up to the caller.
void TBaseVirtualTree::HandleClickSelection(PVirtualNode LastFocused, PVirtualNode NewNode, TShiftState Shift,
                                            bool DragPending) {
  (void)LastFocused;
  if (!NewNode || NewNode == FRoot) return;
  const bool ctrl = Shift.Contains(ssCtrl);
  const bool shift = Shift.Contains(ssShift);
  if (ctrl && shift) {
    SelectNodes(FRangeAnchor, NewNode, true);
    Invalidate();
  } else if (ctrl) {
    // Under the sibling constraint the anchor stays, since its Parent decides which nodes may
    // join.
    if (!FOptions->SelectionOptions().Contains(toSiblingSelectConstraint)) FRangeAnchor = NewNode;
    if (DragPending) {
      // The press may still become a drag of the selected nodes, so the toggle is only noted here.
      DoStateChange({tsToggleFocusedSelection});
    } else {
      // A click deselects at once, and tells of it.
      if (NewNode->States.Contains(vsSelected))
        InternalRemoveFromSelection(NewNode);
      else
        AddToSelection(NewNode);
    }
    Invalidate();
  } else if (shift) {
    if (!FRangeAnchor) FRangeAnchor = FRoot->FirstChild;
    if (!FRangeAnchor) return;
    SelectNodes(FRangeAnchor, NewNode, false);
    Invalidate();
  } else {
    if (!NewNode->States.Contains(vsSelected)) {
      AddToSelection(NewNode);
      InvalidateNode(NewNode);
    }
    FRangeAnchor = NewNode;
  }
}

// Null and the root give the first visible row. The result is null when the tree has no visible
// row.
PVirtualNode TBaseVirtualTree::ShownOrBefore(PVirtualNode Node) {
  // A range end that is not on screen moves to the row before it, or the first row.
  if (Node && Node != FRoot && FullyVisible(Node) && !IsEffectivelyFiltered(Node)) return Node;
  PVirtualNode result = (Node && Node != FRoot) ? GetPreviousVisible(Node, true) : nullptr;
  return result ? result : GetFirstVisible(nullptr, true);
}

void TBaseVirtualTree::SelectNodes(PVirtualNode StartNode, PVirtualNode EndNode, bool AddOnly) {
  if (FSelectionLocked) return;
  ClearTempCache();
  // Saved because InternalClearSelection resets the anchor. With the anchor at row 5, a Shift
  // click on row 2 selects 2 to 5, and a later one on row 8 selects 5 to 8.
  PVirtualNode anchor = FRangeAnchor;
  StartNode = ShownOrBefore(StartNode);
  EndNode = ShownOrBefore(EndNode);
  if (!AddOnly) InternalClearSelection();
  if (StartNode && EndNode) {
    if (CompareNodePositions(StartNode, EndNode, true) > 0) std::swap(StartNode, EndNode);
    for (PVirtualNode n = StartNode; n; n = GetNextVisible(n, true)) {
      InternalCacheNode(n);
      if (n == EndNode) break;
    }
  }
  if (!FTempNodeCache.empty()) {
    AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
  } else if (!AddOnly) {
    // No row could be taken, but the old selection was cleared and that still has to be reported.
    Change(nullptr);
  }
  ClearTempCache();
  // An anchor that did not end up selected, such as a hidden one, is not restored.
  if (anchor && anchor->States.Contains(vsSelected)) FRangeAnchor = anchor;
}

// Extends a selection step by step from an anchor. Rows between the ends are taken; an end is
// taken only if it lies on the outer side of the anchor. With the anchor at row 3, going from 5 to
// 8 adds 6, 7 and 8.
void TBaseVirtualTree::AddRangeToSelection(PVirtualNode FromNode, PVirtualNode ToNode) {
  if (FSelectionLocked) return;
  if (!FromNode) FromNode = FRoot->FirstChild;
  FromNode = ShownOrBefore(FromNode);
  ToNode = ShownOrBefore(ToNode);
  if (!FromNode || !ToNode || FromNode == ToNode) return;
  PVirtualNode a = FromNode, b = ToNode;
  if (CompareNodePositions(a, b, true) > 0) std::swap(a, b);
  ClearTempCache();
  PVirtualNode anchor = FRangeAnchor;
  for (PVirtualNode n = a; n; n = GetNextVisible(n, true)) {
    bool take = n != a && n != b;
    if (n == a) take = !anchor || CompareNodePositions(a, anchor, true) < 0;
    if (n == b) take = !anchor || CompareNodePositions(b, anchor, true) > 0;
    if (take) InternalCacheNode(n);
    if (n == b) break;
  }
  PackSelection();
  // The anchor may already be in the cache as an inner row; InternalAddToSelection skips the
  // second copy.
  if (anchor && !anchor->States.Contains(vsSelected)) InternalCacheNode(anchor);
  if (!FTempNodeCache.empty()) AddToSelection(FTempNodeCache.data(), static_cast<int32_t>(FTempNodeCache.size()), false);
  ClearTempCache();
}

void TBaseVirtualTree::RemoveRangeFromSelection(PVirtualNode FromNode, PVirtualNode ToNode) {
  FromNode = ShownOrBefore(FromNode);
  ToNode = ShownOrBefore(ToNode);
  if (!FromNode || !ToNode) return;
  if (CompareNodePositions(FromNode, ToNode, true) > 0) std::swap(FromNode, ToNode);
  // Keeps the loop inside an update block, so the changes owed by RemoveFromSelection go out once,
  // after packing, or at the end of an outer block.
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    for (PVirtualNode n = FromNode; n; n = GetNextVisible(n, true)) {
      RemoveFromSelection(n);
      if (n == ToNode) break;
    }
  }
  PackSelection();
  if (SelectedCount() == 0) ResetRangeAnchor();
  if (FUpdateCount == 0 && FStates.Contains(tsChangePending)) Change(FLastChangedNode);
}

// ---------------------------------------------------------------------------
// Focus

bool TBaseVirtualTree::DoFocusChanging(PVirtualNode OldNode, PVirtualNode NewNode, TColumnIndex OldColumn,
                                       TColumnIndex NewColumn) {
  // Allowed unless the column changes to one that does not exist.
  bool allowed = OldColumn == NewColumn || FHeader->Columns().IsValidColumn(NewColumn);
  // The handler receives the default answer and may overturn it either way.
  if (OnFocusChanging) OnFocusChanging(this, OldNode, NewNode, OldColumn, NewColumn, allowed);
  return allowed;
}

void TBaseVirtualTree::DoFocusChange(PVirtualNode Node, TColumnIndex Column) {
  if (OnFocusChanged) OnFocusChanged(this, Node, Column);
}

// Moves the focus without sending OnFocusChanged, which is left to the caller. With Ask false no
// handler can refuse.
void TBaseVirtualTree::DoFocusNode(PVirtualNode Node, bool Ask) {
  if (Node == FRoot) Node = nullptr;
  const TVTAutoOptions autoOptions = FOptions->AutoOptions();
  if (Node != FFocusedNode) {
    if (!Ask || DoFocusChanging(FFocusedNode, Node, FFocusedColumn, FFocusedColumn)) {
      PVirtualNode old = FFocusedNode;
      // With toAutoExpand, moving to a sibling collapses the node left behind; the new one is
      // expanded further down.
      if (old && Node && autoOptions.Contains(toAutoExpand) && Node->Parent == old->Parent &&
          old->States.Contains(vsExpanded))
        ToggleNode(old);
      else if (old)
        InvalidateNode(old);
      FFocusedNode = Node;
    }
  }
  // Also reached when the node is unchanged or the change was refused, so focusing the current
  // node again scrolls it into view.
  if (FFocusedNode) {
    if (FHeader->Columns().Count() > 0 && !FHeader->Columns().IsValidColumn(FFocusedColumn))
      FFocusedColumn = FHeader->MainColumn();
    if (autoOptions.Contains(toAutoExpand) && !FFocusedNode->States.Contains(vsExpanded)) ToggleNode(FFocusedNode);
    InvalidateNode(FFocusedNode);
    // A node focused with a mouse button down is not centred: the row stays
    // under the mouse that met it.
    const bool buttonDown = FStates.ContainsAny({tsLeftButtonDown, tsMiddleButtonDown, tsRightButtonDown});
    if (FUpdateCount == 0)
      ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().Contains(toCenterScrollIntoView) && !buttonDown,
                     !FOptions->SelectionOptions().Contains(toFullRowSelect));
  }
  if (SelectedCount() == 0) ResetRangeAnchor();
}

void TBaseVirtualTree::SetFocusedNode(PVirtualNode Value) {
  if (Value == FRoot) Value = nullptr;
  PVirtualNode was = FFocusedNode;
  DoFocusNode(Value, true);
  // Reports only a move that took place and ended at Value; a refusal stays silent.
  if (FFocusedNode == Value && was != FFocusedNode) DoFocusChange(FFocusedNode, FFocusedColumn);
}

void TBaseVirtualTree::SetFocusedColumn(TColumnIndex Value) {
  if (Value == FFocusedColumn) return;
  if (!DoFocusChanging(FFocusedNode, FFocusedNode, FFocusedColumn, Value)) return;
  MoveFocusedColumn(Value);
}

// Does not ask OnFocusChanging: SetFocusedColumn does so before calling here, and other callers
// must ask themselves if a handler is to have a say.
void TBaseVirtualTree::MoveFocusedColumn(TColumnIndex Value) {
  // The focus rectangle leaves one column and appears in the other.
  InvalidateColumn(FFocusedColumn);
  InvalidateColumn(Value);
  FFocusedColumn = Value;
  if (FFocusedNode && ScrollIntoView(FFocusedNode, FOptions->SelectionOptions().Contains(toCenterScrollIntoView), true))
    InvalidateNode(FFocusedNode);
  if (FDropTargetNode) InvalidateNode(FDropTargetNode);
  DoFocusChange(FFocusedNode, FFocusedColumn);
}

}  // namespace lorimand

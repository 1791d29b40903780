// Structure operations: child counts, adding, inserting, deleting, clearing,
// moving and copying nodes, and the connecting and disconnecting of node
// blocks that they share.
//
// Never decides what is visible or expanded beyond keeping the counters and
// heights right (Brandelt.Tree.Visibility.cpp), and never paints.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Structure

void TBaseVirtualTree::Finish() {
  // The shared end of inserting and copying. The cache is dropped in all cases, because positions
  // have changed; scroll bars and painting are left out inside an update block.
  InvalidateCache();
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
}

// NoColumn counts as a sort order of its own, so a tree without columns can sort automatically
// too. A column index that is no longer valid turns auto sorting off.
bool TBaseVirtualTree::AutoSortActive() const {
  if (!FOptions->AutoOptions().Contains(toAutoSort)) return false;
  const TColumnIndex column = FHeader->SortColumn();
  return column == NoColumn || FHeader->Columns().IsValidColumn(column);
}

void TBaseVirtualTree::AutoSortIfWanted(PVirtualNode Node, bool DoInit) {
  if (AutoSortActive()) Sort(Node, FHeader->SortColumn(), FHeader->SortDirection(), DoInit);
}

// The rows a linked node adds to FVisibleCount: 4 if it is visible itself and CountVisibleChildren
// gives 3. Connecting and disconnecting both use it, so what one adds the other takes away.
uint32_t TBaseVirtualTree::VisibleRowsOf(PVirtualNode Node) const {
  return CountVisibleChildren(Node) + (IsEffectivelyVisible(Node) ? 1u : 0u);
}

// Zero goes to DeleteChildren, a smaller number deletes from the end, a larger one appends new
// nodes. Going from 3 to 5 appends nodes with Index 3 and 4.
void TBaseVirtualTree::SetChildCount(PVirtualNode Node, uint32_t NewChildCount) {
  if (IsReadOnly()) return;
  if (!Node) Node = FRoot;
  if (NewChildCount == 0) {
    DeleteChildren(Node, false);
    return;
  }
  if (NewChildCount == Node->ChildCount) return;
  InterruptValidation();
  if (NewChildCount < Node->ChildCount) {
    // Held up so that DeleteNode does not update scroll bars and cache for each node. Taking the
    // last child leaves no later siblings to renumber.
    ++FUpdateCount;
    {
      TFinally restore([this] { --FUpdateCount; });
      while (Node->ChildCount > NewChildCount) DeleteNode(Node->LastChild, true);
    }
  } else {
    const uint32_t count = NewChildCount - Node->ChildCount;
    uint32_t index = 0;
    if (Node->ChildCount == 0)
      Node->States.Include(vsHasChildren);
    else
      index = Node->LastChild->Index + 1;
    // The new children may be visible, so the mark that all are hidden no longer holds, and the
    // parent's measured height is given up as well.
    Node->States.Exclude(TVirtualNodeStates{vsAllChildrenHidden, vsHeightMeasured});
    const bool measure = FOptions->MiscOptions().Contains(toVariableNodeHeight);
    uint64_t heights = 0;
    for (uint32_t i = 0; i < count; ++i) {
      PVirtualNode child = MakeNewNode();
      child->Index = index++;
      child->Parent = Node;
      child->PrevSibling = Node->LastChild;
      if (Node->LastChild)
        Node->LastChild->NextSibling = child;
      else
        Node->FirstChild = child;
      Node->LastChild = child;
      ++Node->ChildCount;  // links and count stay in step even if a handler raises below
      // Measuring calls a handler with a canvas, so it is done on the GUI thread only. A new node
      // has no children, hence its total height equals its own.
      if (measure && IsGUIThread()) {
        int32_t h = child->NodeHeight;
        child->States.Include(vsHeightMeasured);
        DoMeasureItem(MeasureCanvas(), child, h);
        child->NodeHeight = ClampHeight(h);
        child->TotalHeight = child->NodeHeight;
      }
      heights += child->TotalHeight;
    }
    // Children add height and rows only under an expanded parent, and rows only if that parent is
    // itself shown. The total count below changes either way.
    if (Node->States.Contains(vsExpanded)) {
      AdjustTotalHeight(Node, static_cast<int64_t>(heights), true);
      if (FullyVisible(Node)) FVisibleCount += count;
    }
    AdjustTotalCount(Node, count, true);
    // AddChild raises FUpdateCount to keep this sort from running before its user data is stored.
    if (FUpdateCount == 0) AutoSortIfWanted(Node, true);
    InvalidateCache();
  }
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
  StructureChange(Node == FRoot ? nullptr : Node, crChildAdded);
}

void TBaseVirtualTree::SetRootNodeCount(uint32_t Value) {
  if (IsLoading()) {
    // Only the number is kept; Loaded makes the nodes.
    FRoot->ChildCount = Value;
    DoStateChange({tsNeedRootCountUpdate});
    return;
  }
  if (Value == FRoot->ChildCount) return;
  // The block wraps the whole change, and EndUpdate runs even if a handler raises.
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  InterruptValidation();
  SetChildCount(FRoot, Value);
}

// Appends through SetChildCount, stores the user data, then sorts. That order matters: a
// comparison must find the data in place.
PVirtualNode TBaseVirtualTree::AddChild(PVirtualNode Parent, const void* UserData) {
  if (IsReadOnly()) return nullptr;
  if (UserData) CheckRoomForUserData();
  if (!Parent) Parent = FRoot;
  // Initialising the parent may give it children, so its ChildCount is read only afterwards.
  if (Parent != FRoot && !Parent->States.Contains(vsInitialized)) InitNode(Parent);
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    SetChildCount(Parent, Parent->ChildCount + 1);
    Parent->States.Exclude(vsAllChildrenHidden);
  }
  // Fetched before the sort below, after which LastChild may be a different node.
  PVirtualNode result = Parent->LastChild;
  if (UserData) {
    // The pointer value itself is stored in the node, not what it points to. The flag makes the
    // node's freeing be announced.
    std::memcpy(GetNodeData(result), &UserData, sizeof(UserData));
    result->States.Include(vsOnFreeNodeCallRequired);
  }
  InvalidateCache();
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    // The change noted inside the raised count above is delivered now, when the node is complete.
    if (FStates.Contains(tsStructureChangePending)) StructureChange(Parent == FRoot ? nullptr : Parent, crChildAdded);
    AutoSortIfWanted(Parent, true);
    InvalidateToBottom(Parent);
    UpdateScrollBars(true);
  }
  return result;
}

PVirtualNode TBaseVirtualTree::InsertNode(PVirtualNode Node, TVTNodeAttachMode Mode, const void* UserData) {
  if (Mode == amNoWhere || IsReadOnly()) return nullptr;
  if (!Node) Node = FRoot;
  // The root has no siblings, so inserting before or after it means adding its first or last
  // child.
  if (Node == FRoot) {
    if (Mode == amInsertBefore) Mode = amAddChildFirst;
    if (Mode == amInsertAfter) Mode = amAddChildLast;
  }
  if (UserData) CheckRoomForUserData();
  if ((Mode == amAddChildFirst || Mode == amAddChildLast) && Node != FRoot) {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    // Existing children have to be made first: the new node raises ChildCount, and the test for 0
    // that triggers InitChildren would no longer hold.
    if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
  }
  InterruptValidation();
  PVirtualNode result = MakeNewNode();
  // Stored before the node is linked, so whoever meets it in the tree finds its data.
  if (UserData) std::memcpy(GetNodeData(result), &UserData, sizeof(UserData));
  InternalConnectNode(result, Node, Mode);
  Finish();
  StructureChange(result, crNodeAdded);
  return result;
}

// Empties Node as a whole: links are cut here, and vsClearing and vsDeleting tell DeleteNode and
// InternalDisconnectNode to leave out their work for single nodes. Totals are set once at the end.
void TBaseVirtualTree::DeleteChildren(PVirtualNode Node, bool ResetHasChildren) {
  if (!Node) Node = FRoot;
  if (Node->ChildCount == 0 || (IsReadOnly() && !FDestroying)) {
    if (ResetHasChildren && Node != FRoot) Node->States.Exclude(vsHasChildren);
    return;
  }
  // Deleting rows may pull the view back into a shorter range: the rows then
  // move on screen, not only those below the node.
  const TPoint offsets{FOffsetX, FOffsetY};
  ++FUpdateCount;
  {
    TFinally restore([this] { --FUpdateCount; });
    InterruptValidation();
    // Worked out before vsExpanded is cleared; it tells whether the children are part of
    // FVisibleCount.
    const bool childrenVisible =
        Node == FRoot || (FullyVisible(Node) && Node->States.Contains(vsExpanded));
    Node->States.Include(vsClearing);
    // Deepest last child first; the list stays well linked at every step so a
    // handler looking at the tree never meets a freed node.
    while (PVirtualNode child = Node->LastChild) {
      if (childrenVisible && IsEffectivelyVisible(child)) --FVisibleCount;
      // Makes InternalDisconnectNode return before unlinking, since the lines below do that here.
      child->States.Include(vsDeleting);
      Node->LastChild = child->PrevSibling;
      if (child->PrevSibling)
        child->PrevSibling->NextSibling = nullptr;
      else
        Node->FirstChild = nullptr;
      --Node->ChildCount;
      DeleteNode(child, true);
    }
    Node->States.Exclude(vsClearing);
    if (ResetHasChildren && Node != FRoot) Node->States.Exclude(vsHasChildren);
    if (Node != FRoot) Node->States.Exclude(vsExpanded);
    Node->ChildCount = 0;
    Node->FirstChild = nullptr;
    Node->LastChild = nullptr;
    // A node that is itself being deleted in a clearing parent needs no correction further up,
    // because that parent resets its own totals.
    if (Node == FRoot || Node->States.Contains(vsDeleting)) {
      Node->TotalHeight = OwnHeight(Node);
      Node->TotalCount = 1;
      if (Node == FRoot) UpdateVerticalRange();
    } else {
      // False passes absolute values instead of differences. If TotalCount was 5, it becomes 1 and
      // the nodes above lose 4.
      AdjustTotalHeight(Node, OwnHeight(Node), false);
      AdjustTotalCount(Node, 1, false);
    }
    InvalidateCache();
  }
  if (FUpdateCount == 0) {
    // Nodes freed inside the block left marked entries in the selection; they go before anything
    // reads the array again.
    PackSelection();
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    if (FOffsetX != offsets.X || FOffsetY != offsets.Y)
      Invalidate();
    else
      InvalidateToBottom(Node);
  }
  StructureChange(Node == FRoot ? nullptr : Node, crChildDeleted);
}

// Order matters: leave the selection, delete the children, unlink, free. With Reindex false the
// later siblings keep their old Index, and the caller has to see that they are renumbered.
void TBaseVirtualTree::DeleteNode(PVirtualNode Node, bool Reindex) {
  if (!Node || Node == FRoot || (IsReadOnly() && !FDestroying)) return;
  PVirtualNode parent = Node->Parent;
  const bool clearing = parent->States.Contains(vsClearing);
  const TPoint offsets{FOffsetX, FOffsetY};
  // Announced while the node still exists. When the parent is being cleared, DeleteChildren sends
  // one notice for all.
  if (!clearing) StructureChange(parent == FRoot ? nullptr : parent, crChildDeleted);
  if (!Node->States.Contains(vsSelected)) {
    InvalidateToBottom(parent);
  } else if (FUpdateCount > 0) {
    RemoveFromSelection(Node);
  } else {
    // OnChange goes out now, never later for a freed node.
    const bool hadImmediate = FStates.Contains(tsImmediateChange);
    DoStateChange({tsImmediateChange});
    {
      // The flag is put back even if a handler raises, but a flag that was set before is left
      // alone.
      TFinally leave([&] {
        if (!hadImmediate) DoStateChange({}, {tsImmediateChange});
      });
      InternalRemoveFromSelection(Node);
    }
    InvalidateToBottom(parent);
  }
  if (FStates.Contains(tsHint)) {
    CancelHint();
    DoStateChange({}, {tsHint});
  }
  if (!clearing) InterruptValidation();
  // Brings Node's totals down to its own, so the disconnect below subtracts just this one node.
  DeleteChildren(Node, false);
  InternalDisconnectNode(Node, false, Reindex);
  DoFreeNode(Node);
  if (!clearing) {
    if (parent != FRoot) DetermineHiddenChildrenFlag(parent);
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      UpdateScrollBars(true);
      if (FOffsetX != offsets.X || FOffsetY != offsets.Y) Invalidate();
    }
  }
}

void TBaseVirtualTree::DeleteSelectedNodes() {
  if (SelectedCount() == 0 || IsReadOnly()) return;
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  // Resolving leaves out selected nodes below other selected ones; they are freed with their
  // ancestor and must not be visited again.
  std::vector<PVirtualNode> nodes = GetSortedSelection(true);
  for (size_t i = nodes.size(); i-- > 0;) {
    // Siblings go last to first, and only the first of them renumbers. With 2, 4 and 5 selected,
    // deleting 2 last turns the old 3 into 2 and the old 6 into 3.
    const bool reindex = i == 0 || nodes[i - 1]->Parent != nodes[i]->Parent;
    DeleteNode(nodes[i], reindex);
  }
}

void TBaseVirtualTree::Clear() {
  if (IsReadOnly() && !FDestroying) return;
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  InterruptValidation();
  ClearSelection();
  // Dropped before the nodes are freed, so none of these fields names a dead block. With the focus
  // already null, the disconnect steps send no focus events.
  FFocusedNode = nullptr;
  FHotNode = nullptr;
  FDropTargetNode = nullptr;
  FLastChangedNode = nullptr;
  FRangeAnchor = nullptr;
  FCheckNode = nullptr;
  FLastSearchNode = nullptr;
  DeleteChildren(FRoot, true);
  // Columns may still be wider than the window: the view goes back to the origin all the same.
  DoSetOffsetXY(TPoint{0, 0}, DefaultScrollUpdateFlags);
}

// Takes a node out of its parent's counters and links; its own subtree and Parent field stay.
// KeepFocus is for moves, where the node lives on.
void TBaseVirtualTree::InternalDisconnectNode(PVirtualNode Node, bool KeepFocus, bool Reindex) {
  // Links change below: the worker must not be walking them (steps before
  // this one may have queued the tree again).
  InterruptValidation();
  PVirtualNode parent = Node->Parent;
  if (Node == FFocusedNode && !KeepFocus) {
    // The focus leaves a node that goes away whatever a handler answers.
    DoFocusChanging(FFocusedNode, nullptr, FFocusedColumn, FFocusedColumn);
    DoFocusNode(nullptr, false);
    DoFocusChange(nullptr, FFocusedColumn);
  }
  // Comes after the focus has left, since the anchor falls back to the focused node and would
  // otherwise name the departing one.
  if (Node == FRangeAnchor) ResetRangeAnchor();
  if (Node->States.Contains(vsDeleting)) return;  // the parent is emptied as a whole

  Node->States.Exclude(vsChecking);
  // Both values are read first: below, an emptied parent loses vsExpanded, and FullyVisible needs
  // the state as it was.
  const bool parentExpanded = parent->States.Contains(vsExpanded);
  const uint32_t rows = FullyVisible(Node) ? VisibleRowsOf(Node) : 0;
  --parent->ChildCount;
  if (parent->ChildCount == 0) {
    parent->States.Exclude(vsAllChildrenHidden);
    if (parent != FRoot) parent->States.Exclude(TVirtualNodeStates{vsHasChildren, vsExpanded});
  }
  AdjustTotalCount(parent, -static_cast<int64_t>(Node->TotalCount), true);
  if (parentExpanded && Node->States.Contains(vsVisible))
    AdjustTotalHeight(parent, -static_cast<int64_t>(Node->TotalHeight), true);
  FVisibleCount -= rows;

  if (Node->PrevSibling)
    Node->PrevSibling->NextSibling = Node->NextSibling;
  else
    parent->FirstChild = Node->NextSibling;
  if (Node->NextSibling)
    Node->NextSibling->PrevSibling = Node->PrevSibling;
  else
    parent->LastChild = Node->PrevSibling;
  // The next sibling takes over Node's Index and the rest follow on.
  if (Reindex) {
    uint32_t index = Node->Index;
    for (PVirtualNode n = Node->NextSibling; n; n = n->NextSibling) n->Index = index++;
  }
  Node->PrevSibling = nullptr;
  Node->NextSibling = nullptr;

  if (parent != FRoot && !parent->States.Contains(vsClearing)) {
    // Inside an update block the check is only noted, so many removals do not each scan the
    // remaining children.
    if (FUpdateCount > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else
      DetermineHiddenChildrenFlag(parent);
  }
}

// The counterpart of InternalDisconnectNode. Node has to be unlinked, with totals that match its
// subtree, since these are added to the ancestors as they stand.
void TBaseVirtualTree::InternalConnectNode(PVirtualNode Node, PVirtualNode Destination, TVTNodeAttachMode Mode) {
  InterruptValidation();
  PVirtualNode parent = nullptr;
  switch (Mode) {
    case amInsertBefore: {
      parent = Destination->Parent;
      Node->PrevSibling = Destination->PrevSibling;
      Node->NextSibling = Destination;
      Destination->PrevSibling = Node;
      if (Node->PrevSibling)
        Node->PrevSibling->NextSibling = Node;
      else
        parent->FirstChild = Node;
      Node->Index = Destination->Index;
      // Destination and all after it move up by one. Inserting before Index 1 of 0, 1, 2 gives the
      // new node 1 and the others 2 and 3.
      for (PVirtualNode n = Destination; n; n = n->NextSibling) ++n->Index;
      break;
    }
    case amInsertAfter: {
      parent = Destination->Parent;
      Node->PrevSibling = Destination;
      Node->NextSibling = Destination->NextSibling;
      Destination->NextSibling = Node;
      if (Node->NextSibling)
        Node->NextSibling->PrevSibling = Node;
      else
        parent->LastChild = Node;
      Node->Index = Destination->Index + 1;
      for (PVirtualNode n = Node->NextSibling; n; n = n->NextSibling) ++n->Index;
      break;
    }
    case amAddChildFirst: {
      parent = Destination;
      Node->PrevSibling = nullptr;
      Node->NextSibling = parent->FirstChild;
      if (parent->FirstChild)
        parent->FirstChild->PrevSibling = Node;
      else
        parent->LastChild = Node;
      parent->FirstChild = Node;
      Node->Index = 0;
      for (PVirtualNode n = Node->NextSibling; n; n = n->NextSibling) ++n->Index;
      break;
    }
    case amAddChildLast: {
      parent = Destination;
      Node->NextSibling = nullptr;
      Node->PrevSibling = parent->LastChild;
      Node->Index = parent->LastChild ? parent->LastChild->Index + 1 : 0;
      if (parent->LastChild)
        parent->LastChild->NextSibling = Node;
      else
        parent->FirstChild = Node;
      parent->LastChild = Node;
      break;
    }
    default: return;
  }
  Node->Parent = parent;
  ++parent->ChildCount;
  parent->States.Include(vsHasChildren);
  AdjustTotalCount(parent, Node->TotalCount, true);
  if (parent->States.Contains(vsExpanded) && Node->States.Contains(vsVisible))
    AdjustTotalHeight(parent, Node->TotalHeight, true);
  // Needs Parent and the links in place, as visibility depends on the ancestors.
  if (FullyVisible(Node)) FVisibleCount += VisibleRowsOf(Node);
  Node->States.Exclude(TVirtualNodeStates{vsChecking, vsDeleting, vsClearing});
  if (parent != FRoot) {
    // One shown child is enough to clear the flag. A hidden child sets it only when it is the sole
    // one; otherwise the flag already tells about the others.
    const bool shown = IsEffectivelyVisible(Node);
    if (shown)
      parent->States.Exclude(vsAllChildrenHidden);
    else if (parent->ChildCount == 1)
      parent->States.Include(vsAllChildrenHidden);
  }
}

// Turns a null target into the root and finds the tree that owns the target. Missing children of
// the target are made now, so that the node joins the full list.
void TBaseVirtualTree::PrepareMoveTarget(PVirtualNode& Target, TVTNodeAttachMode& Mode,
                                         TBaseVirtualTree*& TargetTree) {
  TargetTree = this;
  if (!Target) {
    Target = FRoot;
    Mode = amAddChildFirst;
  } else {
    TargetTree = TreeFromNode(Target);
  }
  if (Target == TargetTree->FRoot) {
    if (Mode == amInsertBefore) Mode = amAddChildFirst;
    if (Mode == amInsertAfter) Mode = amAddChildLast;
  } else {
    if (!Target->States.Contains(vsInitialized)) TargetTree->InitNode(Target);
    if (Target->States.Contains(vsHasChildren) && Target->ChildCount == 0) TargetTree->InitChildren(Target);
  }
}

void TBaseVirtualTree::MoveTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode, bool ChildrenOnly) {
  if (Mode == amNoWhere || !Source || Source == FRoot || IsReadOnly()) return;
  // A node cannot be placed relative to itself, but its children can: they become its siblings.
  if (Target == Source && !(ChildrenOnly && (Mode == amInsertBefore || Mode == amInsertAfter))) return;
  if (TreeFromNode(Source) != this) throw EVirtualTreeError(SCrossTreeMove);
  TBaseVirtualTree* targetTree = nullptr;
  PrepareMoveTarget(Target, Mode, targetTree);
  if (targetTree != this) throw EVirtualTreeError(SCrossTreeMove);
  const bool allowed = DoNodeMoving(Source, Target == FRoot ? nullptr : Target);
  if (allowed) {
    // Linking a node below itself would cut the subtree off from the root in a loop of parents.
    if (Target != Source && HasAsParent(Target, Source)) throw EVirtualTreeError(STargetIsChild);
    InterruptValidation();
    if (!ChildrenOnly) {
      InternalDisconnectNode(Source, true, true);
      InternalConnectNode(Source, Target, Mode);
      DoNodeMoved(Source);
    } else {
      // Children keep their order: modes that put each moved node in front of
      // the previous one take them last to first.
      const bool backwards = Mode == amAddChildFirst || Mode == amInsertAfter;
      // With children A, B, C and amInsertAfter, C is placed behind the target, then B before C,
      // then A before B. The loop ends because each disconnect shortens Source's list.
      while (PVirtualNode child = backwards ? Source->LastChild : Source->FirstChild) {
        // No renumbering: all children leave Source, and the connect step gives each its new
        // Index.
        InternalDisconnectNode(child, true, false);
        InternalConnectNode(child, Target, Mode);
        DoNodeMoved(child);
      }
    }
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      UpdateScrollBars(true);
      Invalidate();
    }
  } else {
    InvalidateCache();
  }
  StructureChange(ChildrenOnly ? nullptr : Source, crNodeMoved);
}

// Copies a node and its subtree without linking it to the tree. TotalCount and TotalHeight carry
// over, because all levels are copied. A pointer among the copied bytes still names the same
// object as in Source.
PVirtualNode TBaseVirtualTree::CopyNodeBlock(PVirtualNode Source) {
  auto copy = static_cast<PVirtualNode>(std::malloc(NodeBlockSize()));
  if (!copy) throw std::bad_alloc();
  std::memcpy(static_cast<void*>(copy), static_cast<const void*>(Source), NodeBlockSize());
  // The copy is not in the selection store, and no operation is under way on it.
  copy->States.Exclude(TVirtualNodeStates{vsSelected, vsChecking, vsDeleting, vsClearing, vsToggling});
  // Cleared before any child is copied, so a failure finds only links to blocks of this copy.
  copy->Parent = copy->PrevSibling = copy->NextSibling = copy->FirstChild = copy->LastChild = nullptr;
  copy->ChildCount = 0;
  try {
    for (PVirtualNode child = Source->FirstChild; child; child = child->NextSibling) {
      PVirtualNode c = CopyNodeBlock(child);
      c->Parent = copy;
      c->Index = copy->ChildCount++;
      c->PrevSibling = copy->LastChild;
      if (copy->LastChild)
        copy->LastChild->NextSibling = c;
      else
        copy->FirstChild = c;
      copy->LastChild = c;
    }
  } catch (...) {
    // A child copy that failed has freed itself already; this frees the siblings finished before
    // it.
    FreeUnannouncedCopy(copy);
    throw;
  }
  return copy;
}

void TBaseVirtualTree::FreeUnannouncedCopy(PVirtualNode Copy) {
  // Blocks of a copy that failed half-way: never linked into the tree nor
  // announced, so they go without events, every level of them. Children go
  // before their parent and nothing is allocated (a bad_alloc may be on its
  // way out); the copy's own parent link is nil, which ends the walk.
  PVirtualNode n = Copy;
  while (n) {
    if (PVirtualNode child = n->FirstChild) {
      // Detaching the child first lets the walk find the next one on its return. For P with A and
      // B it frees A, B, then P.
      n->FirstChild = child->NextSibling;
      n = child;
    } else {
      PVirtualNode parent = n->Parent;
      FreeNodeBlock(n);
      n = parent;
    }
  }
}

PVirtualNode TBaseVirtualTree::CopyTo(PVirtualNode Source, PVirtualNode Target, TVTNodeAttachMode Mode,
                                      bool ChildrenOnly) {
  if (Mode == amNoWhere || !Source || Source == FRoot || IsReadOnly()) return nullptr;
  if (TreeFromNode(Source) != this) throw EVirtualTreeError(SCrossTreeCopy);
  TBaseVirtualTree* targetTree = nullptr;
  PrepareMoveTarget(Target, Mode, targetTree);
  if (targetTree != this) throw EVirtualTreeError(SCrossTreeCopy);
  if (!DoNodeCopying(Source, Target == FRoot ? nullptr : Target)) return nullptr;
  InterruptValidation();
  std::vector<PVirtualNode> sources;
  if (ChildrenOnly) {
    for (PVirtualNode c = Source->FirstChild; c; c = c->NextSibling) sources.push_back(c);
    // These modes put each copy in front of the previous one, so the last child has to go first to
    // keep the order.
    if (Mode == amAddChildFirst || Mode == amInsertAfter) std::reverse(sources.begin(), sources.end());
  } else {
    sources.push_back(Source);
  }
  // Copy everything first: a target inside Source's subtree must not be copied into itself.
  std::vector<PVirtualNode> copies;
  try {
    for (PVirtualNode s : sources) copies.push_back(CopyNodeBlock(s));
  } catch (...) {
    for (PVirtualNode c : copies) FreeUnannouncedCopy(c);
    throw;
  }
  // From here on the copies belong to the tree. Handlers hear of them only after all are linked
  // and the cache is dropped.
  for (PVirtualNode c : copies) InternalConnectNode(c, Target, Mode);
  Finish();
  for (PVirtualNode c : copies) {
    // Parents first, in tree order within each copy.
    for (PVirtualNode n = c; n;) {
      DoNodeCopied(n);
      if (n->FirstChild) {
        n = n->FirstChild;
        continue;
      }
      while (n != c && !n->NextSibling) n = n->Parent;
      n = n == c ? nullptr : n->NextSibling;
    }
  }
  // The copy that stands first in the tree; with reversed sources that is the last one made. It is
  // null when Source had no children to copy.
  PVirtualNode first = copies.empty() ? nullptr : (ChildrenOnly && (Mode == amAddChildFirst || Mode == amInsertAfter)
                                                       ? copies.back()
                                                       : copies.front());
  StructureChange(first, crNodeCopied);
  return first;
}

}  // namespace lorimand

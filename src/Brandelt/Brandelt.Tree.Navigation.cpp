// Navigation: first, last, next and previous nodes in every flavour (all,
// initialised, leaves, levels, selected, checked, visible, siblings), with and
// without initialising what they pass, children above or below, and the
// range-for enumerations.
//
// Never changes links, states or counters, except that the initialising walks
// initialise the nodes they step on.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Navigation

// The pairs below (first/last, next/previous) walk the same links in opposite
// directions. Each pair shares one body: Last picks LastChild over FirstChild,
// Forward picks NextSibling over PrevSibling. The walking helpers take the
// direction as a template argument, so the loops the enumerations run carry
// no extra branch.

PVirtualNode TBaseVirtualTree::ChildAtEndNoInit(PVirtualNode Node, bool Last) const {
  // A null Node and the root both mean the top level of the tree; the root's own states are not
  // consulted.
  if (!Node || Node == FRoot) return Last ? FRoot->LastChild : FRoot->FirstChild;
  // A node can carry this flag while its children are still uncreated. The link returned below is
  // then null, because this variant creates nothing.
  if (!Node->States.Contains(vsHasChildren)) return nullptr;
  return Last ? Node->LastChild : Node->FirstChild;
}

// Initialising counterpart of ChildAtEndNoInit. It creates Node's children on demand and
// initialises only the child it returns, so the siblings in between stay as they were.
PVirtualNode TBaseVirtualTree::ChildAtEnd(PVirtualNode Node, bool Last) {
  PVirtualNode result;
  if (!Node || Node == FRoot) {
    result = Last ? FRoot->LastChild : FRoot->FirstChild;
  } else {
    // Must come before the flag test, so that a vsHasChildren set by Node's own initialisation is
    // seen.
    InitIfNeeded(this, Node);
    if (!Node->States.Contains(vsHasChildren)) return nullptr;
    // A flagged node with a zero count has not had its children created yet. The links are read
    // only afterwards, so new children are found.
    if (Node->ChildCount == 0) InitChildren(Node);
    result = Last ? Node->LastChild : Node->FirstChild;
  }
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstChildNoInit(PVirtualNode Node) const { return ChildAtEndNoInit(Node, false); }
PVirtualNode TBaseVirtualTree::GetFirstChild(PVirtualNode Node) { return ChildAtEnd(Node, false); }
PVirtualNode TBaseVirtualTree::GetLastChildNoInit(PVirtualNode Node) const { return ChildAtEndNoInit(Node, true); }
PVirtualNode TBaseVirtualTree::GetLastChild(PVirtualNode Node) { return ChildAtEnd(Node, true); }

// Children-above order needs both the caller's consent and the paint option. If either is missing,
// the walks use plain tree order, parent first.
bool TBaseVirtualTree::ChildrenAbove(bool ConsiderChildrenAbove) const {
  return ConsiderChildrenAbove && FOptions->PaintOptions().Contains(toChildrenAbove);
}

// Returns Node itself when it has no child to follow, and null for null. The loop guard matters:
// ChildAtEnd would take a null Node for the root and start again at the top.
template <bool Forward>
PVirtualNode TBaseVirtualTree::DeepestAtEnd(PVirtualNode Node, bool DoInit) {
  // Follows first (Forward) or last children down as far as they go: where
  // children-above order starts, and where tree order ends.
  while (Node) {
    PVirtualNode child = DoInit ? ChildAtEnd(Node, !Forward) : ChildAtEndNoInit(Node, !Forward);
    if (!child) break;
    Node = child;
  }
  return Node;
}

// The walk goes down in two cases: first with children above, and last in tree order. With a
// top-level node A holding A1 and A2, the first node is A in tree order but A1 with children
// above; the last is A2 in tree order but A with children above.
template <bool Forward>
PVirtualNode TBaseVirtualTree::EndImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit) {
  // The first (Forward) or last node of Node's subtree; the parent's place
  // relative to its children decides whether the walk goes down.
  PVirtualNode result = DoInit ? ChildAtEnd(Node, !Forward) : ChildAtEndNoInit(Node, !Forward);
  if (result && Forward == ChildrenAbove(ConsiderChildrenAbove)) result = DeepestAtEnd<Forward>(result, DoInit);
  return result;
}

// A null start node makes EndImpl work on the whole tree.
PVirtualNode TBaseVirtualTree::GetFirst(bool ConsiderChildrenAbove) {
  return EndImpl<true>(nullptr, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetFirstNoInit(bool ConsiderChildrenAbove) {
  return EndImpl<true>(nullptr, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetFirstInitialized(bool ConsiderChildrenAbove) {
  PVirtualNode result = GetFirstNoInit(ConsiderChildrenAbove);
  // GetNextInitialized steps before it tests, so the first node has to be tested here or it would
  // be skipped over.
  if (result && !result->States.Contains(vsInitialized)) result = GetNextInitialized(result, ConsiderChildrenAbove);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstLeaf() { return GetNextLeaf(nullptr); }

// Walks without initialising, so only nodes that already exist can be found, and just the node
// returned gets initialised. Start and steps both pass true, which keeps them in the same order;
// starting in one order and stepping in the other could miss nodes.
PVirtualNode TBaseVirtualTree::GetFirstLevel(uint32_t Level) {
  PVirtualNode result = GetFirstNoInit(true);
  while (result && GetNodeLevel(result) != Level) result = GetNextNoInit(result, true);
  InitIfNeeded(this, result);
  return result;
}

// A null node tells GetNextSelected to begin at the first node and to test that node too.
PVirtualNode TBaseVirtualTree::GetFirstSelected(bool ConsiderChildrenAbove) {
  return GetNextSelected(nullptr, ConsiderChildrenAbove);
}

PVirtualNode TBaseVirtualTree::GetFirstChecked(TCheckState State, bool ConsiderChildrenAbove) {
  return GetNextChecked(nullptr, State, ConsiderChildrenAbove);
}

// One step in either direction. The parent-first branch serves next in tree order and previous
// with children above; the other branch serves the two remaining combinations. With top-level
// nodes A (children A1, A2) and B, next in tree order gives A, A1, A2, B and then null, while
// previous from B gives A2, A1, A.
template <bool Forward>
PVirtualNode TBaseVirtualTree::StepImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result;
  if (Forward != ChildrenAbove(ConsiderChildrenAbove)) {
    // The parent comes before its children in the walking direction: go into
    // Node's children, else to the sibling of the nearest ancestor that has one.
    if (DoInit && Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
    // Read after InitChildren, so that children created a moment ago are entered instead of passed
    // by.
    result = Forward ? Node->FirstChild : Node->LastChild;
    if (!result) {
      // The climb starts at Node itself, so its own sibling is tried before those of its
      // ancestors. Reaching the root means the walk is over.
      result = Node;
      while (result != FRoot && !(Forward ? result->NextSibling : result->PrevSibling)) result = result->Parent;
      result = result == FRoot ? nullptr : (Forward ? result->NextSibling : result->PrevSibling);
    }
  } else {
    // The parent comes after its children: the sibling's deepest end, else the parent.
    result = Forward ? Node->NextSibling : Node->PrevSibling;
    if (result) {
      // Without this, the sibling's children flag could be read before initialisation has had a
      // chance to set it.
      if (DoInit) InitIfNeeded(this, result);
      result = DeepestAtEnd<Forward>(result, DoInit);
    } else {
      // The root is internal and is not handed out as a node, so a top-level node without a
      // further sibling ends the walk.
      result = Node->Parent == FRoot ? nullptr : Node->Parent;
    }
  }
  if (DoInit) InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetNext(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<true>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetNextNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<true>(Node, ConsiderChildrenAbove, false);
}

// Passes over uninitialised nodes without touching them. The step comes before the test, so Node
// itself is not returned, and a null Node gives null.
PVirtualNode TBaseVirtualTree::GetNextInitialized(PVirtualNode Node, bool ConsiderChildrenAbove) {
  PVirtualNode result = Node;
  do {
    result = GetNextNoInit(result, ConsiderChildrenAbove);
  } while (result && !result->States.Contains(vsInitialized));
  return result;
}

// A leaf here is a node without vsHasChildren. GetNext initialises each node it lands on, so the
// flag is tested on an initialised node, and the children of the nodes passed are created along
// the way.
PVirtualNode TBaseVirtualTree::GetNextLeaf(PVirtualNode Node) {
  PVirtualNode result;
  if (!Node || Node == FRoot) {
    result = FRoot->FirstChild;
    InitIfNeeded(this, result);
  } else {
    result = GetNext(Node);
  }
  while (result && result->States.Contains(vsHasChildren)) result = GetNext(result);
  InitIfNeeded(this, result);
  return result;
}

// Finds the next node at Level after Node, in three cases. Above Level, it walks forward until a
// node at Level turns up. At Level, it takes the next sibling. Below Level, it climbs to the
// ancestor at Level first and goes on from there.
PVirtualNode TBaseVirtualTree::GetNextLevel(PVirtualNode Node, uint32_t Level) {
  if (!Node || Node == FRoot) return nullptr;
  uint32_t level = GetNodeLevel(Node);
  if (level < Level) {
    PVirtualNode r = GetNext(Node);
    while (r && GetNodeLevel(r) != Level) r = GetNext(r);
    return r;
  }
  PVirtualNode r = Node;
  // The level is counted down along with the climb, so GetNodeLevel need not be asked again. From
  // level 4 to Level 2 this takes two steps.
  while (level > Level) {
    r = r->Parent;
    --level;
  }
  // r is at Level and Node lies in its subtree: the answer follows that subtree.
  while (r != FRoot && !r->NextSibling) r = r->Parent;
  if (r == FRoot) return nullptr;
  r = r->NextSibling;
  InitIfNeeded(this, r);
  // The sibling is at Level only if no further climbing was needed to find one.
  if (GetNodeLevel(r) == Level) return r;
  // Here r lies above Level, so the call takes the walking branch and recurses no further. For
  // Level 2, a last child at level 2 leads to its parent's next sibling at level 1, and the search
  // goes on inside that sibling's subtree.
  return GetNextLevel(r, Level);
}

PVirtualNode TBaseVirtualTree::GetNextSelected(PVirtualNode Node, bool ConsiderChildrenAbove) {
  // Spares a walk over the whole tree when nothing is selected.
  if (SelectedCount() == 0) return nullptr;
  // A null or root Node starts at the first node, which may itself be the answer; otherwise the
  // search begins one step past Node. The nodes passed over are not initialised, only the one
  // returned.
  PVirtualNode result =
      (!Node || Node == FRoot) ? GetFirstNoInit(ConsiderChildrenAbove) : GetNextNoInit(Node, ConsiderChildrenAbove);
  while (result && !result->States.Contains(vsSelected)) result = GetNextNoInit(result, ConsiderChildrenAbove);
  InitIfNeeded(this, result);
  return result;
}

// Works like GetNextSelected but has no count to end it early, so a state that no node holds costs
// a walk to the end. The comparison uses the stored CheckState, before the node is initialised.
PVirtualNode TBaseVirtualTree::GetNextChecked(PVirtualNode Node, TCheckState State, bool ConsiderChildrenAbove) {
  PVirtualNode result =
      (!Node || Node == FRoot) ? GetFirstNoInit(ConsiderChildrenAbove) : GetNextNoInit(Node, ConsiderChildrenAbove);
  while (result && result->CheckState != State) result = GetNextNoInit(result, ConsiderChildrenAbove);
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextSibling(PVirtualNode Node) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result = Node->NextSibling;
  InitIfNeeded(this, result);
  return result;
}

PVirtualNode TBaseVirtualTree::GetPreviousSibling(PVirtualNode Node) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result = Node->PrevSibling;
  InitIfNeeded(this, result);
  return result;
}

// Looks at the node's own vsVisible flag, not at its ancestors. A node can therefore count as
// shown among its siblings while a collapsed parent keeps it off the screen.
bool TBaseVirtualTree::SiblingShown(PVirtualNode Node, bool IncludeFiltered) const {
  return Node->States.Contains(vsVisible) && (IncludeFiltered || !IsEffectivelyFiltered(Node));
}

// Steps along the siblings until one is shown, and returns null at the end of the list. Node
// itself is not considered.
PVirtualNode TBaseVirtualTree::SiblingImpl(PVirtualNode Node, bool Forward, bool IncludeFiltered, bool DoInit) {
  if (!Node || Node == FRoot) return nullptr;
  PVirtualNode result = Node;
  do {
    result = Forward ? result->NextSibling : result->PrevSibling;
    // Comes before the test, since initialising a node may change the states that SiblingShown
    // reads. The siblings skipped are therefore initialised as well.
    if (DoInit) InitIfNeeded(this, result);
  } while (result && !SiblingShown(result, IncludeFiltered));
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextVisibleSibling(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, true, IncludeFiltered, true);
}
PVirtualNode TBaseVirtualTree::GetNextVisibleSiblingNoInit(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, true, IncludeFiltered, false);
}
PVirtualNode TBaseVirtualTree::GetPreviousVisibleSibling(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, false, IncludeFiltered, true);
}
PVirtualNode TBaseVirtualTree::GetPreviousVisibleSiblingNoInit(PVirtualNode Node, bool IncludeFiltered) {
  return SiblingImpl(Node, false, IncludeFiltered, false);
}

PVirtualNode TBaseVirtualTree::VisibleChildAtEnd(PVirtualNode Node, bool Last, bool IncludeFiltered, bool DoInit) {
  PVirtualNode result = DoInit ? ChildAtEnd(Node, Last) : ChildAtEndNoInit(Node, Last);
  // The search runs inwards from the chosen end: forwards from the first child, backwards from the
  // last. Hence the negated Last as direction.
  if (result && !SiblingShown(result, IncludeFiltered)) result = SiblingImpl(result, !Last, IncludeFiltered, DoInit);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleChild(PVirtualNode Node, bool IncludeFiltered) {
  return VisibleChildAtEnd(Node, false, IncludeFiltered, true);
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleChildNoInit(PVirtualNode Node, bool IncludeFiltered) {
  return VisibleChildAtEnd(Node, false, IncludeFiltered, false);
}

// Node must not be null. Filtered children are followed too (the true argument), leaving the
// filter to the callers; skipping them here would also skip everything below them. An expanded
// node without a visible child is its own deepest end.
template <bool Forward>
PVirtualNode TBaseVirtualTree::DeepestVisibleAtEnd(PVirtualNode Node, bool DoInit) {
  // Follows the first (Forward) or last visible child of expanded nodes down.
  while (Node->States.Contains(vsExpanded)) {
    PVirtualNode child = VisibleChildAtEnd(Node, !Forward, true, DoInit);
    if (!child) break;
    Node = child;
  }
  return Node;
}

PVirtualNode TBaseVirtualTree::FirstVisibleImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered,
                                                bool DoInit) {
  if (!Node) Node = FRoot;
  // Below a node that is collapsed or not fully visible there are no rows, so there is no first
  // one. The root is exempt from this test.
  if (Node != FRoot && !(FullyVisible(Node) && Node->States.Contains(vsExpanded))) return nullptr;
  PVirtualNode result = VisibleChildAtEnd(Node, false, true, DoInit);
  if (result && ChildrenAbove(ConsiderChildrenAbove)) result = DeepestVisibleAtEnd<true>(result, DoInit);
  if (result && !IncludeFiltered && IsEffectivelyFiltered(result))
    result = VisibleStepImpl<true>(result, true, DoInit);
  return result;
}

PVirtualNode TBaseVirtualTree::GetFirstVisible(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered) {
  return FirstVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, true);
}

PVirtualNode TBaseVirtualTree::GetFirstVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove,
                                                     bool IncludeFiltered) {
  return FirstVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, false);
}

// Node must not be the root, whose parent would be followed. Say A is shown and expanded, its
// child B is collapsed, B's child C is collapsed and D lies in C. From D the climb passes C and
// stops at B, because B's parent A shows its children.
PVirtualNode TBaseVirtualTree::HiddenTop(PVirtualNode Node) const {
  // The ancestor-or-self of a node that is not on screen whose parent shows
  // its children: Node's row lies hidden in that node's subtree.
  PVirtualNode x = Node;
  while (x->Parent != FRoot && !(x->Parent->States.Contains(vsExpanded) && FullyVisible(x->Parent))) x = x->Parent;
  return x;
}

// Moves one row at a time along visible siblings, expanded children and parents. Filtered nodes
// are stepped onto and then left again, not jumped over, so their subtrees are still searched.
// With A (A1, A2) and B (B1) expanded and children above, the forward order is A1, A2, A, B1, B.
template <bool Forward>
PVirtualNode TBaseVirtualTree::VisibleStepImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool DoInit,
                                               bool IncludeFiltered) {
  if (!Node || Node == FRoot) return nullptr;
  // Whether a parent's row comes before its children's rows in the walking
  // direction (tree order forwards, children-above order backwards).
  const bool parentFirst = Forward != ChildrenAbove(ConsiderChildrenAbove);
  bool descend = true;
  if (!FullyVisible(Node)) {
    // Continue past the hidden part. Where the parent's row comes after its
    // children, a shown node whose subtree holds Node is the neighbouring row.
    Node = HiddenTop(Node);
    // The rows below the hidden top must not be entered, even if that node is marked expanded,
    // because Node lies somewhere among them.
    descend = false;
    if (!parentFirst && FullyVisible(Node) && (IncludeFiltered || !IsEffectivelyFiltered(Node))) return Node;
  }
  PVirtualNode result = Node;
  do {
    PVirtualNode n = result;
    result = nullptr;
    if (parentFirst) {
      if (descend && n->States.Contains(vsExpanded)) result = VisibleChildAtEnd(n, !Forward, true, DoInit);
      // Tries the next shown sibling of n, then of its parent, and so on upwards. At the root the
      // loop ends with result still null, which also ends the walk.
      while (!result) {
        result = SiblingImpl(n, Forward, true, DoInit);
        if (result) break;
        n = n->Parent;
        if (n == FRoot) break;
      }
    } else {
      // The next row is the deepest end of the following sibling, or the parent once the siblings
      // are used up. For a top-level node result stays null.
      result = SiblingImpl(n, Forward, true, DoInit);
      if (result)
        result = DeepestVisibleAtEnd<Forward>(result, DoInit);
      else if (n->Parent != FRoot)
        result = n->Parent;
    }
    // Only the first step can start from a hidden subtree. Later rounds leave a filtered row that
    // was reached normally, and its children have to be visited.
    descend = true;
  } while (result && !IncludeFiltered && IsEffectivelyFiltered(result));
  return result;
}

PVirtualNode TBaseVirtualTree::GetNextVisible(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<true>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetNextVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<true>(Node, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetPreviousVisible(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<false>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetPreviousVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return VisibleStepImpl<false>(Node, ConsiderChildrenAbove, false);
}

PVirtualNode TBaseVirtualTree::GetLast(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return EndImpl<false>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetLastNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return EndImpl<false>(Node, ConsiderChildrenAbove, false);
}

// Mirror of FirstVisibleImpl. The last row is the deepest one in tree order, but with children
// above it is the last visible child itself, since that child's row follows those of its subtree.
PVirtualNode TBaseVirtualTree::LastVisibleImpl(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered,
                                               bool DoInit) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !(FullyVisible(Node) && Node->States.Contains(vsExpanded))) return nullptr;
  // The test above lets the root through, so this one matters for the root alone: a collapsed root
  // has no last row.
  if (!Node->States.Contains(vsExpanded)) return nullptr;
  PVirtualNode result = VisibleChildAtEnd(Node, true, true, DoInit);
  if (result && !ChildrenAbove(ConsiderChildrenAbove)) result = DeepestVisibleAtEnd<false>(result, DoInit);
  while (result && !IncludeFiltered && IsEffectivelyFiltered(result)) {
    result = VisibleStepImpl<false>(result, ConsiderChildrenAbove, DoInit);
    // Stepping back can leave the subtree when all its rows are filtered. Arriving at Node or at a
    // node outside it means there is no last row under Node, so the loop ends with null. For the
    // root, only running out of rows ends it.
    if (result == Node || (Node != FRoot && result && !HasAsParent(result, Node))) result = nullptr;
  }
  return result;
}

PVirtualNode TBaseVirtualTree::GetLastVisible(PVirtualNode Node, bool ConsiderChildrenAbove, bool IncludeFiltered) {
  return LastVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, true);
}

PVirtualNode TBaseVirtualTree::GetLastVisibleNoInit(PVirtualNode Node, bool ConsiderChildrenAbove,
                                                    bool IncludeFiltered) {
  return LastVisibleImpl(Node, ConsiderChildrenAbove, IncludeFiltered, false);
}

PVirtualNode TBaseVirtualTree::GetPrevious(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<false>(Node, ConsiderChildrenAbove, true);
}

PVirtualNode TBaseVirtualTree::GetPreviousNoInit(PVirtualNode Node, bool ConsiderChildrenAbove) {
  return StepImpl<false>(Node, ConsiderChildrenAbove, false);
}

// Hides the root: a top-level node reports null as its parent. GetVisibleParent differs in this
// and returns the root.
PVirtualNode TBaseVirtualTree::GetNodeParent(PVirtualNode Node) const {
  if (!Node || Node == FRoot || Node->Parent == FRoot) return nullptr;
  return Node->Parent;
}

// Returns the nearest ancestor that is fully visible and, unless filtered nodes are included, not
// filtered. The climb ends at the root at the latest.
PVirtualNode TBaseVirtualTree::GetVisibleParent(PVirtualNode Node, bool IncludeFiltered) const {
  if (!Node || Node == FRoot) return FRoot;
  PVirtualNode result = Node->Parent;
  while (result != FRoot && !(FullyVisible(result) && (IncludeFiltered || !IsEffectivelyFiltered(result))))
    result = result->Parent;
  return result;
}

// Negative if Node1 comes first, positive if Node2 does, zero for the same node. Both must be
// nodes of this tree, since the climb relies on their meeting under a common parent.
int32_t TBaseVirtualTree::CompareNodePositions(PVirtualNode Node1, PVirtualNode Node2,
                                               bool ConsiderChildrenAbove) const {
  if (Node1 == Node2) return 0;
  const bool above = ChildrenAbove(ConsiderChildrenAbove);
  // Ancestors are settled first. Otherwise the levelling below would climb from the inner node up
  // to the outer one, and the index difference would come out as 0. With children above, the inner
  // node comes first, hence the swapped signs.
  if (HasAsParent(Node1, Node2)) return above ? -1 : 1;
  if (HasAsParent(Node2, Node1)) return above ? 1 : -1;
  uint32_t l1 = GetNodeLevel(Node1);
  uint32_t l2 = GetNodeLevel(Node2);
  // Brings both nodes to the same level. From levels 3 and 1, Node1 climbs two steps and Node2
  // stays.
  while (l1 > l2) {
    Node1 = Node1->Parent;
    --l1;
  }
  while (l2 > l1) {
    Node2 = Node2->Parent;
    --l2;
  }
  // Climbs in step until both are siblings; their order then decides that of the original nodes.
  while (Node1->Parent != Node2->Parent) {
    Node1 = Node1->Parent;
    Node2 = Node2->Parent;
  }
  // Subtracted in 64 bits so that a smaller first index gives a negative number instead of
  // wrapping around: indexes 2 and 5 give -3.
  return static_cast<int32_t>(static_cast<int64_t>(Node1->Index) - static_cast<int64_t>(Node2->Index));
}

// ---------------------------------------------------------------------------
// Enumerations

TVTNodeEnumeration::Iterator& TVTNodeEnumeration::Iterator::operator++() {
  // The current node is the only position kept, so a loop body must leave it alive and linked
  // until this step has run.
  FCurrent = FEnum->GetNext(FCurrent);
  return *this;
}

TVTNodeEnumeration::Iterator TVTNodeEnumeration::begin() const {
  Iterator it;
  // The iterator keeps a pointer to the enumeration, which must therefore outlive it.
  it.FEnum = this;
  it.FCurrent = GetNext(nullptr);
  return it;
}

// A null Current asks for the first node. Advancing an iterator that has already reached null
// would thus start the enumeration over.
PVirtualNode TVTNodeEnumeration::GetNext(PVirtualNode Current) const {
  switch (FMode) {
    case emAll: return Current ? FTree->GetNext(Current, FConsiderChildrenAbove) : FTree->GetFirst(FConsiderChildrenAbove);
    case emSelected:
      return Current ? FTree->GetNextSelected(Current, FConsiderChildrenAbove)
                     : FTree->GetFirstSelected(FConsiderChildrenAbove);
    case emVisible: {
      // Filtered rows come too when the enumeration includes them.
      return Current ? FTree->VisibleStepImpl<true>(Current, true, true, FIncludeFiltered)
                     : FTree->GetFirstVisible(FStartNode, FConsiderChildrenAbove, FIncludeFiltered);
    }
  }
  return nullptr;
}


}  // namespace lorimand

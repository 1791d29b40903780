// Visibility, filtering, disabling and expansion: which nodes are shown, the
// hidden-children flag, toggling, full expansion and collapse, and the
// animation helper.
//
// Never adds or removes nodes, and never scrolls or paints other than through
// the window seam.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Visibility and expansion

bool TBaseVirtualTree::FullyVisible(PVirtualNode Node) const {
  if (!Node) return false;
  if (!Node->States.Contains(vsVisible)) return false;
  if (Node == FRoot) return true;
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (!p->States.Contains(vsExpanded) || !p->States.Contains(vsVisible)) return false;
  return FRoot->States.Contains(vsExpanded);
}

void TBaseVirtualTree::SetExpanded(PVirtualNode Node, bool Value) {
  if (Node && Node != FRoot && Node->States.Contains(vsExpanded) != Value) ToggleNode(Node);
}

bool TBaseVirtualTree::IsVisible(PVirtualNode Node) {
  if (!Node) Node = FRoot;
  if (Node != FRoot && !Node->States.Contains(vsInitialized)) InitNode(Node);
  return Node->States.Contains(vsVisible);
}

void TBaseVirtualTree::SetVisible(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsVisible) == Value) return;
  InterruptValidation();
  PVirtualNode parent = Node->Parent;
  const bool parentExpanded = parent->States.Contains(vsExpanded);
  const bool shownIfVisible = parentExpanded && (parent == FRoot || FullyVisible(parent));
  const uint32_t before = FVisibleCount;
  if (Value) {
    Node->States.Include(vsVisible);
    if (parentExpanded) AdjustTotalHeight(parent, Node->TotalHeight, true);
    if (shownIfVisible) FVisibleCount += VisibleRowsOf(Node);
    if (!IsEffectivelyFiltered(Node)) parent->States.Exclude(vsAllChildrenHidden);
  } else {
    if (parentExpanded) AdjustTotalHeight(parent, -static_cast<int64_t>(Node->TotalHeight), true);
    if (shownIfVisible) FVisibleCount -= VisibleRowsOf(Node);
    Node->States.Exclude(vsVisible);
    if (FUpdateCount > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else if (parent != FRoot)
      DetermineHiddenChildrenFlag(parent);
  }
  InvalidateCache();
  if (before != FVisibleCount && FUpdateCount == 0) {
    ScheduleCacheValidation();
    UpdateScrollBars(true);
    Invalidate();
  }
}

void TBaseVirtualTree::SetFilteredCore(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsFiltered) == Value) return;
  InterruptValidation();
  if (FOptions->PaintOptions().Contains(toShowFilteredNodes)) {
    Node->States.Set(vsFiltered, Value);
    return;
  }
  const bool fully = FullyVisible(Node);
  Node->States.Set(vsFiltered, Value);
  // A filtered node keeps its children's rows but loses its own.
  AdjustTotalHeight(Node, Value ? -static_cast<int64_t>(Node->NodeHeight) : Node->NodeHeight, true);
  if (fully) {
    if (Value)
      --FVisibleCount;
    else
      ++FVisibleCount;
  }
  PVirtualNode parent = Node->Parent;
  if (parent != FRoot) {
    if (!Value && Node->States.Contains(vsVisible))
      parent->States.Exclude(vsAllChildrenHidden);
    else if (Value && FUpdateCount > 0)
      DoStateChange({tsUpdateHiddenChildrenNeeded});
    else if (Value)
      DetermineHiddenChildrenFlag(parent);
  }
  InvalidateCache();
  if (FUpdateCount == 0) UpdateScrollBars(true);
}

void TBaseVirtualTree::SetFiltered(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsFiltered) == Value) return;
  SetFilteredCore(Node, Value);
  if (FUpdateCount == 0) {
    ScheduleCacheValidation();
    Invalidate();
  }
}

void TBaseVirtualTree::SetDisabled(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot || Node->States.Contains(vsDisabled) == Value) return;
  Node->States.Set(vsDisabled, Value);
  InvalidateNode(Node);
}

bool TBaseVirtualTree::HasChildren(PVirtualNode Node) const {
  if (!Node) return FRoot->ChildCount > 0;
  return Node->States.Contains(vsHasChildren);
}

void TBaseVirtualTree::SetHasChildren(PVirtualNode Node, bool Value) {
  if (!Node || Node == FRoot) return;
  if (Value) {
    Node->States.Include(vsHasChildren);
  } else {
    Node->States.Exclude(vsHasChildren);
    if (Node->ChildCount > 0) DeleteChildren(Node, false);
  }
  InvalidateNode(Node);
}

PVirtualNode TBaseVirtualTree::ShownSiblingFrom(PVirtualNode Node, bool Forward) const {
  // Node or the nearest sibling after (Forward) or before it that is effectively visible.
  while (Node && !IsEffectivelyVisible(Node)) Node = Forward ? Node->NextSibling : Node->PrevSibling;
  return Node;
}

bool TBaseVirtualTree::IsFirstVisibleChild(PVirtualNode Parent, PVirtualNode Node) {
  PVirtualNode first = ShownSiblingFrom((Parent ? Parent : FRoot)->FirstChild, true);
  return first && first == Node;
}

bool TBaseVirtualTree::IsLastVisibleChild(PVirtualNode Parent, PVirtualNode Node) {
  PVirtualNode last = ShownSiblingFrom((Parent ? Parent : FRoot)->LastChild, false);
  return last && last == Node;
}

bool TBaseVirtualTree::HasVisibleNextSibling(PVirtualNode Node) const {
  return Node && Node != FRoot && ShownSiblingFrom(Node->NextSibling, true);
}

bool TBaseVirtualTree::HasVisiblePreviousSibling(PVirtualNode Node) const {
  return Node && Node != FRoot && ShownSiblingFrom(Node->PrevSibling, false);
}

uint32_t TBaseVirtualTree::CountVisibleChildren(PVirtualNode Node) const {
  if (!Node || !Node->States.Contains(vsExpanded)) return 0;
  uint32_t count = 0;
  for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
    if (!child->States.Contains(vsVisible)) continue;
    count += CountVisibleChildren(child);
    if (!IsEffectivelyFiltered(child)) ++count;
  }
  return count;
}

void TBaseVirtualTree::DetermineHiddenChildrenFlag(PVirtualNode Node) {
  if (!Node) return;
  if (Node->ChildCount > 0) {
    Node->States.Set(vsAllChildrenHidden, !ShownSiblingFrom(Node->FirstChild, true));
  } else {
    Node->States.Set(vsAllChildrenHidden, !Node->States.Contains(vsHasChildren));
  }
}

void TBaseVirtualTree::DetermineHiddenChildrenFlagAllNodes() {
  for (PVirtualNode n = GetFirstNoInit(false); n; n = GetNextNoInit(n, false)) DetermineHiddenChildrenFlag(n);
}

void TBaseVirtualTree::ToggleNode(PVirtualNode Node) {
  if (!Node || Node == FRoot) return;
  if (Node->States.Contains(vsToggling) || Node->States.Contains(vsDeleting)) return;
  const bool hadToggling = FStates.Contains(tsToggling);
  DoStateChange({tsToggling});
  Node->States.Include(vsToggling);
  TFinally leave([&] {
    Node->States.Exclude(vsToggling);
    if (!hadToggling) DoStateChange({}, {tsToggling});
  });
  bool toggled = false;
  if (!Node->States.Contains(vsExpanded)) {
    if (DoExpanding(Node)) {
      toggled = true;
      InterruptValidation();
      if (!Node->States.Contains(vsInitialized)) InitNode(Node);
      if (Node->States.Contains(vsHasChildren) && Node->ChildCount == 0) InitChildren(Node);
      // Making the children queued the tree for a new build: the worker must
      // not walk it while its heights and expansion change below.
      InterruptValidation();
      uint64_t heightDelta = 0;
      if (Node->ChildCount > 0) {
        for (PVirtualNode child = Node->FirstChild; child; child = child->NextSibling) {
          if (!child->States.Contains(vsVisible)) continue;
          MeasureItemHeight(MeasureCanvas(), child);
          heightDelta += child->TotalHeight;
        }
        ToggleAnimated(Node, true, static_cast<uint32_t>(std::min<uint64_t>(heightDelta, UINT32_MAX)));
        AutoSortIfWanted(Node, false);
      }
      if (!Node->States.Contains(vsExpanded)) {  // a handler may have expanded it already
        Node->States.Include(vsExpanded);
        AdjustTotalHeight(Node, static_cast<int64_t>(heightDelta), true);
        if (FullyVisible(Node)) FVisibleCount += CountVisibleChildren(Node);
      }
      DoExpanded(Node);
    }
  } else {
    if (DoCollapsing(Node)) {
      toggled = true;
      InterruptValidation();
      if (Node->States.Contains(vsExpanded)) {
        ToggleAnimated(Node, false, Node->TotalHeight - OwnHeight(Node));
        const uint32_t rows = FullyVisible(Node) ? CountVisibleChildren(Node) : 0;
        AdjustTotalHeight(Node, OwnHeight(Node), false);
        FVisibleCount -= rows;
        Node->States.Exclude(vsExpanded);
      }
      DoCollapsed(Node);
      if (FOptions->AutoOptions().Contains(toAutoFreeOnCollapse) && Node->ChildCount > 0) {
        DeleteChildren(Node, false);
        Node->States.Include(vsHasChildren);
      }
    }
  }
  if (toggled) {
    InvalidateCache();
    if (FUpdateCount == 0) {
      ScheduleCacheValidation();
      if (Node->ChildCount == 0) {
        InvalidateNode(Node);
      } else {
        UpdateRanges();
        UpdateScrollBars(true);
        AdjustViewAfterToggle(Node, Node->States.Contains(vsExpanded));
      }
    } else {
      UpdateRanges();
    }
  }
}

bool TBaseVirtualTree::ToggleAnimated(PVirtualNode Node, bool Expanding, uint32_t HeightDelta) {
  if (!FOptions->AnimationOptions().Contains(toAnimatedToggle) || FUpdateCount > 0 || !HandleAllocated() ||
      HeightDelta == 0)
    return false;
  if (Expanding && FStates.ContainsAny({tsExpanding, tsPainting})) return false;
  if (!Expanding && FStates.Contains(tsCollapsing)) return false;
  const TRect row = GetDisplayRect(Node, NoColumn, false);
  const TRect client = ClientRect();
  if (Expanding && (row.IsEmpty() || row.Top >= client.Bottom)) return false;
  CancelHint();
  FPlatform->UpdateWindow();
  // The rows below the node (above it with toChildrenAbove) move by the
  // height of the children, down when they appear, up when they go.
  const bool above = FOptions->PaintOptions().Contains(toChildrenAbove);
  TRect band = client;
  if (above) {
    band.Top = HeaderHeightShown();
    band.Bottom = std::max(band.Top, row.Top);
  } else {
    band.Top = std::max(HeaderHeightShown(), row.Bottom);
  }
  if (band.IsEmpty()) return false;
  const int32_t direction = (Expanding != above) ? 1 : -1;
  return Animate(HeightDelta, FAnimationDuration,
                 [&](uint32_t Step, uint32_t StepSize, void*) {
                   (void)Step;
                   if (StepSize == 0) return true;  // the closing call
                   FPlatform->ScrollWindow(0, direction * static_cast<int32_t>(StepSize), band, band);
                   FPlatform->UpdateWindow();
                   return true;
                 },
                 nullptr);
}

void TBaseVirtualTree::AdjustViewAfterToggle(PVirtualNode Node, bool Expanded) {
  // During a full expansion or a paint nothing moves and only the rows from
  // the node down repaint.
  if (FStates.ContainsAny({tsExpanding, tsPainting})) {
    InvalidateToBottom(Node);
    return;
  }
  if (Expanded) {
    const TVTAutoOptions autoOptions = FOptions->AutoOptions();
    const bool above = FOptions->PaintOptions().Contains(toChildrenAbove);
    const bool autoScroll = autoOptions.Contains(toAutoScrollOnExpand);
    const int32_t subtree = static_cast<int32_t>(Node->TotalHeight);
    const bool fits = subtree <= ClientHeight();
    if (above) {
      uint32_t top = 0;
      if (autoScroll && !fits) {
        // As much of the children as there is room for, from the first.
        if (PVirtualNode first = GetFirstVisibleChild(Node)) ScrollNodeToTop(first);
      } else if (autoScroll) {
        ScrollNodeToBottom(Node);
      } else if (GetNodeTop(Node, top)) {
        // The children appeared above the node: it stays where it was.
        SetOffsetY(FOffsetY - static_cast<int32_t>(subtree - Node->NodeHeight));
      }
    } else if (autoScroll) {
      if (!fits)
        ScrollNodeToTop(Node);
      else if (PVirtualNode last = GetLastVisible(Node, true))
        ScrollIntoView(last, false, false);
    }
  }
  Invalidate();
}

void TBaseVirtualTree::FullExpand(PVirtualNode Node) {
  if (FRoot->TotalCount <= 1) return;
  PVirtualNode stop = nullptr;
  if (!Node || Node == FRoot) {
    Node = GetFirst();
  } else {
    if (!Node->States.Contains(vsInitialized)) InitNode(Node);
    PVirtualNode s = Node;
    while (s != FRoot && !s->NextSibling) s = s->Parent;
    stop = s == FRoot ? nullptr : s->NextSibling;
  }
  const bool had = FStates.Contains(tsExpanding);
  DoStateChange({tsExpanding});
  BeginUpdate();
  TFinally end([&] {
    EndUpdate();
    if (!had) DoStateChange({}, {tsExpanding});
  });
  while (Node && Node != stop) {
    if (!Node->States.Contains(vsExpanded)) ToggleNode(Node);
    Node = GetNext(Node);
  }
}

void TBaseVirtualTree::FullCollapse(PVirtualNode Node) {
  if (FRoot->TotalCount <= 1) return;
  if (Node == FRoot) Node = nullptr;
  const bool had = FStates.Contains(tsCollapsing);
  DoStateChange({tsCollapsing});
  BeginUpdate();
  TFinally end([&] {
    EndUpdate();
    if (!had) DoStateChange({}, {tsCollapsing});
  });
  PVirtualNode run = GetLastVisibleNoInit(Node, true, false);
  // The walk stays inside Node's subtree (with children above, Node follows
  // its descendants and would never be met walking back).
  while (run && run != Node && (!Node || HasAsParent(run, Node))) {
    if (run->States.Contains(vsExpanded) && run->States.Contains(vsHasChildren)) ToggleNode(run);
    run = GetPreviousNoInit(run, true);
  }
  if (Node && Node->States.Contains(vsExpanded) && Node->States.Contains(vsHasChildren)) ToggleNode(Node);
}

bool TBaseVirtualTree::Animate(uint32_t Steps, uint32_t Duration,
                               const std::function<bool(uint32_t, uint32_t, void*)>& Callback, void* Data) {
  if (Duration == 0) return false;
  if (FStates.Contains(tsInAnimation)) return true;
  DoStateChange({tsInAnimation});
  TFinally leave([this] { DoStateChange({}, {tsInAnimation}); });
  using clock = std::chrono::steady_clock;
  int64_t remainingTime = Duration;
  uint32_t stepSize = std::max<uint32_t>(1, static_cast<uint32_t>((Steps + Duration / 2) / Duration));
  int64_t remainingSteps = Steps / stepSize;
  uint32_t step = 0;
  while (remainingSteps > 0 && remainingTime > 0) {
    const auto start = clock::now();
    const auto target = start + std::chrono::milliseconds(remainingTime / remainingSteps);
    if (!Callback(step, stepSize, Data)) break;
    while (clock::now() < target) std::this_thread::yield();
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - start).count();
    if (elapsed > remainingTime) {
      remainingTime = 0;
      remainingSteps = 0;
    } else {
      remainingTime -= elapsed;
      --remainingSteps;
      while (remainingSteps > 0 && remainingTime / remainingSteps == 0) {
        ++stepSize;
        remainingSteps = remainingTime / stepSize;
      }
    }
    step = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(Steps) - remainingSteps));
  }
  Callback(0, 0, Data);
  return true;
}

}  // namespace lorimand

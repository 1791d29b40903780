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
  const int32_t top = std::max(client.Top, HeaderHeightShown());
  if (Expanding && (row.IsEmpty() || row.Top >= client.Bottom)) return false;
  CancelHint();
  FPlatform->UpdateWindow();  // fully painted before its pixels move
  // The rows below the node (above it with toChildrenAbove) move by the
  // height of the children: down when they appear, up when they go (with
  // children above: up when they appear, down when they go).
  const bool above = FOptions->PaintOptions().Contains(toChildrenAbove);
  TToggleAnimationData data;
  data.Window = FPlatform;
  data.Brush = FColor;
  data.R1 = client;
  if (above) {
    data.R1.Top = top;
    data.R1.Bottom = std::max(top, std::min(row.Top, client.Bottom));
  } else {
    data.R1.Top = std::max(top, row.Bottom);
  }
  data.Mode1 = Expanding != above ? tamScrollDown : tamScrollUp;
  int32_t steps1 = std::min<int32_t>(static_cast<int32_t>(std::min<uint32_t>(HeightDelta, INT32_MAX)),
                                     std::max(0, data.R1.Height()));
  if (data.R1.IsEmpty()) {
    data.Mode1 = tamNoScroll;
    steps1 = 0;
  }
  // Advanced: an expansion that will not fit below the node (and is scrolled
  // into view afterwards) moves the rows above the node up, the node with
  // them, by as much as the view will move; the rows below move down by the
  // rest. The second band takes its steps in proportion to the first's.
  int32_t steps2 = 0;
  if (Expanding && !above && FOptions->AnimationOptions().Contains(toAdvancedAnimatedToggle) &&
      FOptions->AutoOptions().Contains(toAutoScrollOnExpand)) {
    const int64_t over = static_cast<int64_t>(row.Bottom) + HeightDelta - client.Bottom;
    steps2 = static_cast<int32_t>(std::clamp<int64_t>(std::min<int64_t>(over, row.Top - top), 0, INT32_MAX));
    if (steps2 > 0) {
      data.R2 = client;
      data.R2.Top = top;
      data.R2.Bottom = std::min(row.Bottom, client.Bottom);
      data.Mode2 = tamScrollUp;
      steps1 = std::min<int32_t>(steps1, static_cast<int32_t>(std::min<int64_t>(HeightDelta - steps2, INT32_MAX)));
      if (steps1 <= 0) data.Mode1 = tamNoScroll;
    }
  }
  uint32_t steps = 0;
  if (data.Mode1 != tamNoScroll) {
    steps = static_cast<uint32_t>(steps1);
    data.ScaleFactor = data.Mode2 != tamNoScroll ? static_cast<double>(steps2) / steps1 : 0.0;
  } else {
    steps = static_cast<uint32_t>(steps2);  // the second band alone, at the first band's pace
  }
  if (steps == 0 || !FPlatform->BeginDirectDrawing()) return false;
  TFinally release([&] { FPlatform->EndDirectDrawing(); });
  return Animate(steps, FAnimationDuration,
                 [this, &data](uint32_t Step, uint32_t StepSize, void*) { return ToggleCallback(Step, StepSize, data); },
                 nullptr);
}

namespace {
// Scrolls one band by Step pixels in its direction; the stripe it uncovers
// shows the background from the first step on: it is filled when the band
// starts to scroll (and when a step is larger than what has scrolled so far),
// and every later step copies the background along from the band's edge.
void ScrollBand(TBaseVirtualTree::TToggleAnimationMode Mode, const TRect& Band, int32_t Step, int32_t& Scrolled,
                const std::function<void(const TRect&)>& Erase, TVTPlatform& Window) {
  if (Mode == TBaseVirtualTree::tamNoScroll || Step <= 0 || Band.IsEmpty()) return;
  const bool down = Mode == TBaseVirtualTree::tamScrollDown;
  Window.ScrollPixels(Band, down ? Step : -Step);
  if (Step > Scrolled) {
    const int32_t h = std::min(Step, Band.Height());
    Erase(down ? TRect{Band.Left, Band.Top, Band.Right, Band.Top + h}
               : TRect{Band.Left, Band.Bottom - h, Band.Right, Band.Bottom});
  }
  Scrolled += Step;
}
}  // namespace

bool TBaseVirtualTree::ToggleCallback(uint32_t /*Step*/, uint32_t StepSize, TToggleAnimationData& Data) {
  if (StepSize == 0 || !Data.Window) return true;  // the closing call: the repaint that follows finishes
  TVTPlatform& window = *Data.Window;
  // The uncovered stripe: with a visible header column by column in each
  // column's colour (the tree's for coParentColor), otherwise the tree's colour.
  auto erase = [&](const TRect& R) {
    if (!FHeader->Options().Contains(hoVisible) || FHeader->Columns().Count() == 0) {
      window.FillPixels(R, Data.Brush);
      return;
    }
    TVirtualTreeColumns& columns = FHeader->Columns();
    int32_t right = R.Left;
    for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c);
         c = columns.GetNextVisibleColumn(c)) {
      int32_t left = 0;
      columns.GetColumnBounds(c, left, right);
      const TRect part = IntersectRect(R, TRect{left, R.Top, right, R.Bottom});
      if (part.IsEmpty()) continue;
      const TVirtualTreeColumn* column = columns[c];
      window.FillPixels(part, column->Options().Contains(coParentColor) ? Data.Brush : column->Color());
    }
    // Right of the last column: the tree's colour.
    const int32_t last = std::max(R.Left, right);
    if (last < R.Right) window.FillPixels(TRect{last, R.Top, R.Right, R.Bottom}, Data.Brush);
  };
  const int32_t step = static_cast<int32_t>(std::min<uint32_t>(StepSize, INT32_MAX));
  int32_t step2 = step;
  if (Data.Mode1 != tamNoScroll) {
    ScrollBand(Data.Mode1, Data.R1, step, Data.Scrolled1, erase, window);
    if (Data.ScaleFactor > 0) {
      const double scaled = (step + Data.MissedSteps) * Data.ScaleFactor;
      step2 = static_cast<int32_t>(std::nearbyint(scaled));  // halves to even
      Data.MissedSteps = step * Data.ScaleFactor + Data.MissedSteps - step2;
    } else {
      step2 = 0;
    }
  }
  ScrollBand(Data.Mode2, Data.R2, step2, Data.Scrolled2, erase, window);
  return true;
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

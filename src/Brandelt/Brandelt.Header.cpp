// Columns and the header, model side: widths within their limits, display
// positions, visible-column walks, bounds and the column under a position, the
// auto-size column, spreading a width change over columns, auto-fitting, and
// the header's own mouse handling (width and height tracking, dragging a
// column, clicks that sort).
//
// Never paints and never calls the window; it asks the tree to repaint or to
// update its scroll bars.

#include "Brandelt/Brandelt.Header.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Columns and header

TVirtualTreeColumn::TVirtualTreeColumn(TVirtualTreeColumns* Owner, TColumnIndex Index)
    : FOwner(Owner), FIndex(Index), FPosition(static_cast<uint32_t>(Index)) {}

void TVirtualTreeColumn::SetWidth(int32_t Value) {
  Value = std::min(FMaxWidth, std::max(FMinWidth, Value));
  if (Value == FWidth) return;
  TVTHeader* header = FOwner->Header();
  TBaseVirtualTree* tree = header->Tree();
  TColumnIndex autoSize = header->AutoSizeIndex();
  if (autoSize < 0 || autoSize >= FOwner->Count()) autoSize = FOwner->Count() - 1;
  const bool autoResize = header->Options().Contains(hoAutoResize);
  // The auto-size column's width is decided by the room the others leave.
  if (autoResize && FIndex == autoSize) {
    FOwner->AdjustAutoSize();
    return;
  }
  FPreviousWidth = FWidth;
  FWidth = Value;
  FOwner->UpdatePositions();
  if (autoResize) FOwner->AdjustAutoSize(FIndex);
  if (tree && tree->OnColumnResize) tree->OnColumnResize(header, FIndex);
}

void TVirtualTreeColumn::SetMinWidth(int32_t Value) {
  if (Value < 0) Value = 0;
  FMinWidth = std::min(Value, FMaxWidth);
  SetWidth(FWidth);
}

void TVirtualTreeColumn::SetMaxWidth(int32_t Value) {
  FMaxWidth = std::max(Value, FMinWidth);
  SetWidth(FWidth);
}

TVirtualTreeColumn* TVirtualTreeColumns::Add() {
  auto column = std::make_unique<TVirtualTreeColumn>(this, Count());
  TVirtualTreeColumn* result = column.get();
  FItems.push_back(std::move(column));
  UpdatePositions();
  // A tree with columns always has a main column to draw its structure in.
  if (FHeader->FMainColumn == NoColumn) FHeader->FMainColumn = 0;
  return result;
}

void TVirtualTreeColumns::Clear() {
  FHeader->FAutoSizeIndex = NoColumn;
  FHeader->FMainColumn = NoColumn;
  FHeader->FSortColumn = NoColumn;
  if (FHeader->FOwner) FHeader->FOwner->FFocusedColumn = NoColumn;
  HoverIndex = DownIndex = TrackIndex = ClickIndex = NoColumn;
  FItems.clear();
  FPositionToIndex.clear();
}

TVirtualTreeColumn* TVirtualTreeColumns::GetItem(TColumnIndex Index) const {
  return IsValidColumn(Index) ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

TVirtualTreeColumn* TVirtualTreeColumns::ColumnAtPosition(uint32_t Position) const {
  return Position < FPositionToIndex.size() ? GetItem(FPositionToIndex[Position]) : nullptr;
}

TVTHeader::TVTHeader(TBaseVirtualTree* Owner) : FOwner(Owner), FColumns(this) {}

void TVTHeader::SetHeight(int32_t Value) {
  if (Value == FHeight) return;
  FHeight = Value;
  if (FOwner && FOwner->HandleAllocated() && FOptions.Contains(hoVisible)) {
    FOwner->UpdateScrollBars(true);
    FOwner->Invalidate();
  }
}

void TVTHeader::SetStyle(TVTHeaderStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  InvalidateHeader();
}

bool TVTHeader::InGroupBand(TPoint P) const {
  return FColumns.HasGroupBand() && InHeader(P) && P.Y - HeaderRect().Top < FHeight / 2;
}

void TVTHeader::SetOptions(TVTHeaderOptions Value) {
  if (Value == FOptions) return;
  TVTHeaderOptions old = FOptions;
  FOptions = Value;
  if (Value.Contains(hoGroupView) && !old.Contains(hoGroupView)) FHeight *= 2;
  if (!Value.Contains(hoGroupView) && old.Contains(hoGroupView)) FHeight /= 2;
  if (Value.Contains(hoAutoResize) != old.Contains(hoAutoResize) && FColumns.Count() > 0) {
    if (Value.Contains(hoAutoResize)) FColumns.AdjustAutoSize();
    if (FOwner) FOwner->UpdateHorizontalRange();
  }
  if (FOwner) FOwner->Invalidate();
}

void TVTHeader::SetMainColumn(TColumnIndex Value) {
  TColumnIndex v = NoColumn;
  if (FColumns.Count() > 0) v = Value < 1 ? 0 : std::min(Value, FColumns.Count() - 1);
  if (v == FMainColumn) return;
  FMainColumn = v;
  if (FOwner) {
    if (!FOwner->TreeOptions().SelectionOptions().Contains(toExtendedFocus)) FOwner->FFocusedColumn = v;
    FOwner->Invalidate();
  }
}

void TVTHeader::SortTreeIfAuto() {
  if (!FOwner) return;
  if ((FOwner->TreeOptions().AutoOptions().Contains(toAutoSort) || FOptions.Contains(hoHeaderClickAutoSort)) &&
      FOwner->UpdateCount() == 0)
    FOwner->SortTree(FSortColumn, FSortDirection, true);
}

void TVTHeader::SetSortColumn(TColumnIndex Value) {
  if (Value < 0) Value = NoColumn;
  if (Value > FColumns.Count() - 1) Value = FColumns.Count() - 1;
  if (Value == FSortColumn) return;
  FSortColumn = Value;
  SortTreeIfAuto();
}

void TVTHeader::SetSortDirection(TSortDirection Value) {
  if (Value == FSortDirection) return;
  FSortDirection = Value;
  SortTreeIfAuto();
}

int32_t TVTHeader::ResizeColumns(int32_t Change, TColumnIndex First, TColumnIndex Last, TVTColumnOptions Required) {
  if (Change == 0 || FColumns.Count() == 0) return 0;
  First = std::max(First, 0);
  Last = std::min(Last < 0 ? FColumns.Count() - 1 : Last, FColumns.Count() - 1);
  if (Last < First) return 0;
  const bool grow = Change > 0;
  std::vector<TVirtualTreeColumn*> cols;
  std::vector<int64_t> w, limit;
  for (TColumnIndex p = First; p <= Last; ++p) {
    TVirtualTreeColumn* c = FColumns.ColumnAtPosition(static_cast<uint32_t>(p));
    if (!c) continue;
    cols.push_back(c);
    w.push_back(c->Width());
    limit.push_back(grow ? c->MaxWidth() : c->MinWidth());
  }
  auto hasOptions = [&](size_t i) { return (cols[i]->Options() * Required) == Required; };
  auto canMove = [&](size_t i) { return hasOptions(i) && (grow ? w[i] < limit[i] : w[i] > limit[i]); };
  int64_t toGo = grow ? Change : -static_cast<int64_t>(Change);
  while (toGo > 0) {
    int64_t room = 0;
    int64_t n = 0;
    for (size_t i = 0; i < cols.size(); ++i)
      if (canMove(i)) {
        room += grow ? limit[i] - w[i] : w[i] - limit[i];
        ++n;
      }
    if (n == 0) break;
    toGo = std::min(toGo, room);
    const int64_t share = toGo / n;
    int64_t rest = toGo % n;
    for (size_t i = 0; i < cols.size(); ++i) {
      if (!canMove(i)) continue;
      int64_t move = std::min(share, grow ? limit[i] - w[i] : w[i] - limit[i]);
      w[i] += grow ? move : -move;
      toGo -= move;
    }
    // Leftover pixels go one at a time to columns whose flag says they did not
    // take the last one in this direction, so successive calls spread them.
    for (int pass = 0; rest > 0 && pass < 3; ++pass) {
      bool gave = false;
      for (size_t k = 0; k < cols.size() && rest > 0; ++k) {
        size_t i = grow ? k : cols.size() - 1 - k;
        if (!canMove(i) || cols[i]->LastResizeGrew == grow) continue;
        cols[i]->LastResizeGrew = grow;
        w[i] += grow ? 1 : -1;
        --toGo;
        --rest;
        gave = true;
      }
      if (rest > 0)
        for (size_t i = 0; i < cols.size(); ++i)
          if (hasOptions(i)) cols[i]->LastResizeGrew = !cols[i]->LastResizeGrew;
      if (gave) pass = -1;
    }
    if (share == 0 && rest > 0) break;  // nothing could move
  }
  int32_t applied = 0;
  for (size_t i = 0; i < cols.size(); ++i) {
    if (!hasOptions(i)) continue;
    int32_t old = cols[i]->Width();
    cols[i]->SetWidth(static_cast<int32_t>(w[i]));
    applied += cols[i]->Width() - old;
  }
  return applied;
}

// ---------------------------------------------------------------------------
// Column layout, header mouse handling, colours and scroll-bar options

void TVirtualTreeColumn::SetOptions(TVTColumnOptions Value) {
  if (Value == FOptions) return;
  const bool visibilityChanged = Value.Contains(coVisible) != FOptions.Contains(coVisible);
  FOptions = Value;
  FOwner->UpdatePositions();
  TBaseVirtualTree* tree = FOwner->Header()->Tree();
  if (visibilityChanged && tree && tree->UpdateCount() == 0 && tree->HandleAllocated()) {
    tree->UpdateHorizontalRange();
    tree->Invalidate();
  }
}

void TVirtualTreeColumn::SetVisible(bool Value) {
  TVTColumnOptions o = FOptions;
  o.Set(coVisible, Value);
  SetOptions(o);
}

void TVirtualTreeColumn::SetFixed(bool Value) {
  TVTColumnOptions o = FOptions;
  o.Set(coFixed, Value);
  SetOptions(o);
}

TBiDiMode TVirtualTreeColumn::BiDiMode() const {
  if (FOptions.Contains(coParentBidiMode) && FOwner->Header()->Tree()) return FOwner->Header()->Tree()->BiDiMode();
  return FBiDiMode;
}

void TVirtualTreeColumn::SetGroupText(const std::string& Value) {
  if (Value == FGroupText) return;
  FGroupText = Value;
  if (FOwner->Header()) FOwner->Header()->InvalidateHeader();
}

void TVirtualTreeColumn::SetBiDiMode(TBiDiMode Value) {
  FBiDiMode = Value;
  FOptions.Exclude(coParentBidiMode);
}

void TVirtualTreeColumn::SetPosition(uint32_t Value) {
  auto& order = FOwner->FPositionToIndex;
  if (order.empty()) return;
  Value = std::min<uint32_t>(Value, static_cast<uint32_t>(order.size() - 1));
  if (Value == FPosition) return;
  order.erase(order.begin() + FPosition);
  order.insert(order.begin() + Value, FIndex);
  FOwner->UpdatePositions();
  // The column takes on the fixedness of its neighbour (the left one for a
  // fixed column not at the far left, else the right one).
  TVirtualTreeColumn* neighbour = nullptr;
  if (Fixed() && FPosition > 0)
    neighbour = FOwner->ColumnAtPosition(FPosition - 1);
  else
    neighbour = FOwner->ColumnAtPosition(FPosition + 1);
  if (neighbour) {
    FOptions.Set(coFixed, neighbour->Fixed());
    FOwner->UpdatePositions();
  }
  if (TBaseVirtualTree* tree = FOwner->Header()->Tree(); tree && tree->UpdateCount() == 0) tree->Invalidate();
}

void TVirtualTreeColumns::UpdatePositions() {
  // Complete the order: new columns show at their own index's end.
  FPositionToIndex.erase(std::remove_if(FPositionToIndex.begin(), FPositionToIndex.end(),
                                        [&](TColumnIndex i) { return i < 0 || i >= Count(); }),
                         FPositionToIndex.end());
  for (TColumnIndex i = static_cast<TColumnIndex>(FPositionToIndex.size()); i < Count(); ++i)
    FPositionToIndex.push_back(i);
  int32_t left = 0;
  for (size_t p = 0; p < FPositionToIndex.size(); ++p) {
    TVirtualTreeColumn* c = FItems[static_cast<size_t>(FPositionToIndex[p])].get();
    c->FPosition = static_cast<uint32_t>(p);
    c->FLeft = left;
    if (c->Visible()) left += c->FWidth;
  }
}

TColumnIndex TVirtualTreeColumns::GetFirstVisibleColumn(bool ConsiderAllowFocus) const {
  for (TColumnIndex i : FPositionToIndex) {
    const TVirtualTreeColumn* c = GetItem(i);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return i;
  }
  return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetLastVisibleColumn(bool ConsiderAllowFocus) const {
  for (auto it = FPositionToIndex.rbegin(); it != FPositionToIndex.rend(); ++it) {
    const TVirtualTreeColumn* c = GetItem(*it);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return *it;
  }
  return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetNextVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus) const {
  if (!IsValidColumn(Column)) return InvalidColumn;
  for (size_t p = GetItem(Column)->Position() + 1; p < FPositionToIndex.size(); ++p) {
    const TVirtualTreeColumn* c = GetItem(FPositionToIndex[p]);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return FPositionToIndex[p];
  }
  return InvalidColumn;
}

TColumnIndex TVirtualTreeColumns::GetPreviousVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus) const {
  if (!IsValidColumn(Column)) return InvalidColumn;
  for (size_t p = GetItem(Column)->Position(); p-- > 0;) {
    const TVirtualTreeColumn* c = GetItem(FPositionToIndex[p]);
    if (c->Visible() && (!ConsiderAllowFocus || c->Options().Contains(coAllowFocus))) return FPositionToIndex[p];
  }
  return InvalidColumn;
}

int32_t TVirtualTreeColumns::GetVisibleFixedWidth() const {
  int32_t w = 0;
  for (const auto& c : FItems)
    if (c->Visible() && c->Fixed()) w += c->Width();
  return w;
}

int32_t TVirtualTreeColumns::TotalWidth() const {
  TColumnIndex last = GetLastVisibleColumn();
  if (last == InvalidColumn) return 0;
  return GetItem(last)->Left() + GetItem(last)->Width();
}

bool TVirtualTreeColumns::HasGroupBand() const {
  for (const auto& c : FItems)
    if (c->Visible() && !c->GroupText().empty()) return true;
  return false;
}

std::vector<TVirtualTreeColumns::TGroupBand> TVirtualTreeColumns::GroupBands() const {
  std::vector<TGroupBand> runs;
  for (TColumnIndex c = GetFirstVisibleColumn(); c != InvalidColumn; c = GetNextVisibleColumn(c)) {
    const TVirtualTreeColumn* column = GetItem(c);
    if (!runs.empty() && runs.back().Text == column->GroupText()) continue;
    // A new run ends the one before at its left edge.
    if (!runs.empty()) runs.back().Right = column->Left();
    runs.push_back(TGroupBand{column->Left(), column->Left(), column->GroupText()});
  }
  if (!runs.empty()) runs.back().Right = TotalWidth();
  std::erase_if(runs, [](const TGroupBand& r) { return r.Text.empty(); });
  return runs;
}

int32_t TVirtualTreeColumns::GetScrollWidth() const {
  int64_t sum = 0;
  int64_t n = 0;
  for (const auto& c : FItems)
    if (c->Visible() && !c->Fixed()) {
      sum += c->Width();
      ++n;
    }
  if (n == 0) return FHeader->Tree() ? static_cast<int32_t>(FHeader->Tree()->Indent()) : 18;
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / static_cast<double>(n)));
}

void TVirtualTreeColumns::GetColumnBounds(TColumnIndex Column, int32_t& Left, int32_t& Right) const {
  TBaseVirtualTree* tree = FHeader->Tree();
  if (!IsValidColumn(Column)) {
    Left = 0;
    Right = tree ? tree->ClientWidth() : 0;
    return;
  }
  const TVirtualTreeColumn* c = GetItem(Column);
  Left = c->Left();
  if (!(c->Fixed() && c->Visible()) && tree) Left -= tree->EffectiveOffsetX();
  Right = Left + c->Width();
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(int32_t X, bool Relative, int32_t* Left, int32_t* Right) const {
  if (X < 0) return InvalidColumn;
  TBaseVirtualTree* tree = FHeader->Tree();
  for (TColumnIndex i : FPositionToIndex) {
    const TVirtualTreeColumn* c = GetItem(i);
    if (!c->Visible()) continue;
    // Relative positions are client positions: everything but the fixed columns scrolls.
    int32_t start = c->Left();
    if (Relative && tree && !c->Fixed()) start -= tree->EffectiveOffsetX();
    int32_t end = start + c->Width();
    if (X >= start && X < end) {
      if (Left) *Left = start;
      if (Right) *Right = end;
      return i;
    }
  }
  return InvalidColumn;
}

void TVirtualTreeColumns::AdjustAutoSize(TColumnIndex ExceptColumn, bool Force) {
  (void)ExceptColumn;
  if (Count() == 0) return;
  TColumnIndex index = FHeader->AutoSizeIndex();
  if (index < 0 || index >= Count()) index = Count() - 1;
  TVirtualTreeColumn* column = GetItem(index);
  TBaseVirtualTree* tree = FHeader->Tree();
  int32_t available = tree ? tree->ClientWidth() : 0;
  for (const auto& c : FItems)
    if (c.get() != column && c->Visible()) available -= c->Width();
  int32_t w = std::max(column->MinWidth(), std::min(available, column->MaxWidth()));
  if (!Force && w == column->Width()) return;
  column->FPreviousWidth = column->FWidth;
  column->FWidth = w;
  UpdatePositions();
  if (tree && tree->OnColumnResize) tree->OnColumnResize(FHeader, index);
}

void TVirtualTreeColumns::RestorePreviousWidths() {
  // Walks the display positions from last to first and gives each resizable,
  // visible column its own previous width.
  for (size_t p = FPositionToIndex.size(); p-- > 0;) {
    TVirtualTreeColumn* c = GetItem(FPositionToIndex[p]);
    if (c->Visible() && c->Options().Contains(coResizable)) c->SetWidth(c->PreviousWidth());
  }
}

TRect TVTHeader::HeaderRect() const {
  if (!FOptions.Contains(hoVisible) || !FOwner) return TRect{};
  TRect client = FOwner->ClientRect();
  return TRect{client.Left, client.Top, client.Right, client.Top + FHeight};
}

bool TVTHeader::InHeaderSplitterArea(TPoint P) const {
  if (!FOptions.Contains(hoVisible)) return false;
  TRect r = HeaderRect();
  return P.Y >= r.Bottom - 2 && P.Y <= r.Bottom + 2;
}

void TVTHeader::InvalidateHeader() {
  if (!FOwner || !FOwner->HandleAllocated() || !FOptions.Contains(hoVisible)) return;
  TRect r = HeaderRect();
  FOwner->Platform()->InvalidateRect(&r, false);
}

TColumnIndex TVTHeader::DetermineSplitterIndex(TPoint P) const {
  if (!FOwner) return NoColumn;
  const bool rtl = FOwner->BiDiMode() == bdRightToLeft;
  const int32_t fixedWidth = FColumns.GetVisibleFixedWidth();
  for (uint32_t p = 0; p < static_cast<uint32_t>(FColumns.Count()); ++p) {
    TVirtualTreeColumn* c = FColumns.ColumnAtPosition(p);
    if (!c || !c->Visible()) continue;
    int32_t left = 0, right = 0;
    FColumns.GetColumnBounds(c->Index(), left, right);
    // Right-to-left, the columns are laid out from the right end of the client area.
    int32_t border = right;
    if (rtl) border = FOwner->ClientWidth() - right;
    if (!c->Fixed() && border <= fixedWidth) continue;
    const int32_t inside = rtl ? P.X - border : border - P.X;  // > 0 inside the column
    if ((inside >= 0 && inside < 3) || (inside < 0 && -inside < 5)) {
      if (c->Options().Contains(coResizable)) return c->Index();
    }
  }
  return NoColumn;
}

bool TVTHeader::HandleMouseDown(TMouseButton Button, TShiftState, TPoint P) {
  if (Button != mbLeft || !FOwner) return InHeader(P);
  if (FOptions.Contains(hoHeightResize) && InHeaderSplitterArea(P)) {
    FState = hsHeightTrackPending;
    FHeightTrackStart = P.Y - FHeight;  // where in the splitter zone it was grabbed
    if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
    return true;
  }
  if (!InHeader(P)) return false;
  if (FOptions.Contains(hoColumnResize)) {
    TColumnIndex c = DetermineSplitterIndex(P);
    if (c != NoColumn) {
      FColumns.TrackIndex = c;
      int32_t left = 0, right = 0;
      FColumns.GetColumnBounds(c, left, right);
      FTrackAnchor = FOwner->BiDiMode() == bdRightToLeft ? FOwner->ClientWidth() - left : left;
      FColumns.HoverIndex = NoColumn;
      FState = hsColumnWidthTrackPending;
      if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
      return true;
    }
  }
  TColumnIndex pressed = InGroupBand(P) ? InvalidColumn : FColumns.ColumnFromPosition(P.X, true);
  if (pressed >= 0) {
    TVirtualTreeColumn* c = FColumns.GetItem(pressed);
    if (c->Options().Contains(coEnabled) && c->Options().Contains(coAllowClick)) FColumns.DownIndex = pressed;
    if (FOptions.Contains(hoDrag) && c->Options().Contains(coDraggable)) {
      FDragStart = P;
      FDragIndex = pressed;
      FState = hsDragPending;
      if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
    }
  }
  return true;
}

bool TVTHeader::HandleMouseMove(TShiftState, TPoint P) {
  if (!FOwner) return false;
  if (FState == hsColumnWidthTrackPending) FState = hsColumnWidthTracking;
  if (FState == hsHeightTrackPending) FState = hsHeightTracking;
  switch (FState) {
    case hsColumnWidthTracking: {
      TVirtualTreeColumn* c = FColumns.GetItem(FColumns.TrackIndex);
      if (!c) return true;
      const int32_t width = FOwner->BiDiMode() == bdRightToLeft ? FTrackAnchor - P.X : P.X - FTrackAnchor;
      c->SetWidth(width);
      FOwner->UpdateHorizontalRange();
      InvalidateHeader();
      FOwner->Invalidate();
      return true;
    }
    case hsHeightTracking:
      SetHeight(std::max(10, P.Y - FHeightTrackStart));
      FOwner->Invalidate();
      return true;
    case hsDragPending:
    case hsDragging: {
      if (FState == hsDragPending) {
        TSize threshold = FOwner->Platform() ? FOwner->Platform()->DragThreshold() : TSize{4, 4};
        if (std::abs(P.X - FDragStart.X) <= threshold.cx && std::abs(P.Y - FDragStart.Y) <= threshold.cy) return true;
        FColumns.DownIndex = NoColumn;
        FColumns.HoverIndex = NoColumn;
        FDropTarget = NoColumn;
        FState = hsDragging;
        if (FOwner->Platform()) FOwner->Platform()->SetCursor(crDrag);
      }
      int32_t left = 0, right = 0;
      TColumnIndex target = FColumns.ColumnFromPosition(P.X, true, &left, &right);
      bool before = P.X < (left + right) / 2;
      if (target != FDropTarget || before != FDropBefore) {
        FDropTarget = target;
        FDropBefore = before;
        InvalidateHeader();
      }
      return true;
    }
    default:
      break;
  }
  if (InHeader(P)) {
    TColumnIndex hover = InGroupBand(P) ? NoColumn : FColumns.ColumnFromPosition(P.X, true);
    if (hover != FColumns.HoverIndex) {
      FColumns.HoverIndex = hover;
      InvalidateHeader();
    }
    if (FOwner->Platform() && FOptions.Contains(hoColumnResize) && DetermineSplitterIndex(P) != NoColumn)
      FOwner->Platform()->SetCursor(crHSplit);
    return true;
  }
  if (FColumns.HoverIndex != NoColumn) {
    FColumns.HoverIndex = NoColumn;
    InvalidateHeader();
  }
  return false;
}

bool TVTHeader::HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (!FOwner) return false;
  const THeaderState state = FState;
  if (Button == mbLeft && state != hsIdle) {
    if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(false);
    if (state == hsDragging) {
      if (FOwner->Platform()) FOwner->Platform()->SetCursor(crDefault);
      TVirtualTreeColumn* dragged = FColumns.GetItem(FDragIndex);
      TVirtualTreeColumn* target = FColumns.GetItem(FDropTarget);
      if (dragged && target && target != dragged && InHeader(P)) {
        const uint32_t old = dragged->Position();
        const uint32_t t = target->Position();
        uint32_t to;
        if (FDropBefore)
          to = t > old ? (t > 0 ? t - 1 : 0) : t;
        else
          to = t > old ? t : t + 1;
        dragged->SetPosition(to);
        if (FOwner->OnHeaderDragged) FOwner->OnHeaderDragged(this, FDragIndex, old);
      } else if (dragged && !InHeader(P)) {
        if (FOwner->OnHeaderDraggedOut) FOwner->OnHeaderDraggedOut(this, FDragIndex, P);
      }
      FDropTarget = NoColumn;
      InvalidateHeader();
    } else if (state == hsDragPending) {
      FState = hsIdle;
      if (FColumns.DownIndex != NoColumn) HandleHeaderClick(P, Button, false, false, Shift);
    }
    FState = hsIdle;
    FColumns.DownIndex = NoColumn;
    FColumns.TrackIndex = NoColumn;
    FDragIndex = NoColumn;
    return true;
  }
  if (!InHeader(P)) return false;
  if (FColumns.DownIndex != NoColumn) HandleHeaderClick(P, Button, false, false, Shift);
  FColumns.DownIndex = NoColumn;
  return true;
}

bool TVTHeader::HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (!FOwner || !InHeader(P)) return false;
  if (Button == mbLeft && FOptions.Contains(hoDblClickResize)) {
    TColumnIndex c = DetermineSplitterIndex(P);
    if (c != NoColumn) {
      uint32_t pos = FColumns.GetItem(c)->Position();
      AutoFitColumns(smaUseColumnOption, static_cast<TColumnIndex>(pos), static_cast<TColumnIndex>(pos));
      return true;
    }
  }
  if (Button != mbLeft) HandleHeaderClick(P, Button, true, true, Shift);
  return true;
}

void TVTHeader::CancelTracking() {
  if (FState == hsIdle) return;
  if (FOwner && FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(false);
  if (FState == hsDragging && FOwner && FOwner->Platform()) FOwner->Platform()->SetCursor(crDefault);
  FState = hsIdle;
  FDropTarget = NoColumn;
  FDragIndex = NoColumn;
  FColumns.TrackIndex = NoColumn;
  FColumns.DownIndex = NoColumn;
  InvalidateHeader();
}

void TVTHeader::HandleHeaderClick(TPoint P, TMouseButton Button, bool Force, bool IsDoubleClick, TShiftState Shift) {
  if (!FOwner) return;
  TVTHeaderHitInfo info;
  info.X = P.X;
  info.Y = P.Y;
  info.Button = Button;
  info.Shift = Shift;
  if (IsDoubleClick) info.Shift.Include(ssDouble);
  TColumnIndex column = InGroupBand(P) ? InvalidColumn : FColumns.ColumnFromPosition(P.X, true);
  TVirtualTreeColumn* c = FColumns.IsValidColumn(column) ? FColumns.GetItem(column) : nullptr;
  if (c && c->Options().Contains(coAllowClick) && (Force || column == FColumns.DownIndex)) {
    FColumns.ClickIndex = column;
    info.Column = column;
    info.HitPosition = THeaderHitPositions{hhiOnColumn};
  } else {
    FColumns.ClickIndex = NoColumn;
    info.Column = NoColumn;
    info.HitPosition = THeaderHitPositions{hhiNoWhere};
  }
  if (FOptions.Contains(hoHeaderClickAutoSort) && Button == mbLeft && !IsDoubleClick && info.Column >= 0 &&
      !info.HitPosition.Contains(hhiOnCheckbox)) {
    if (info.Column == FSortColumn) {
      SetSortDirection(FSortDirection == sdDescending ? sdAscending : sdDescending);
    } else {
      // Both change before the single re-sort.
      FSortDirection = c->DefaultSortDirection();
      SetSortColumn(info.Column);
    }
  }
  if (IsDoubleClick) {
    if (FOwner->OnHeaderDblClick) FOwner->OnHeaderDblClick(this, info);
  } else if (FOwner->OnHeaderClick) {
    FOwner->OnHeaderClick(this, info);
  }
  InvalidateHeader();
}

void TVTHeader::AutoFitColumns(TSmartAutoFitType SmartAutoFitType, TColumnIndex First, TColumnIndex Last) {
  if (!FOwner) return;
  First = std::max<TColumnIndex>(First, 0);
  if (Last < 0) Last = FColumns.Count() - 1;
  Last = std::min(Last, FColumns.Count() - 1);
  if (Last < First) return;
  FOwner->StartOperation(okAutoFitColumns);
  TFinally end([this] { FOwner->EndOperation(okAutoFitColumns); });
  for (TColumnIndex p = First; p <= Last; ++p) {
    TVirtualTreeColumn* c = FColumns.ColumnAtPosition(static_cast<uint32_t>(p));
    if (!c || !c->Visible() || !c->Options().Contains(coResizable) || FOwner->OperationCanceled()) continue;
    const bool smart = SmartAutoFitType == smaAllColumns ||
                       (SmartAutoFitType == smaUseColumnOption && c->Options().Contains(coSmartResize));
    c->SetWidth(FOwner->GetMaxColumnWidth(c->Index(), smart));
  }
  FColumns.UpdatePositions();
  FOwner->UpdateHorizontalRange();
}

}  // namespace lorimand

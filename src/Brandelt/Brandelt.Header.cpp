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
    : FOwner(Owner), FIndex(Index), FPosition(static_cast<uint32_t>(Index)) {
  // Both widths start equal, so restoring the previous width of a column that was not resized yet
  // asks for the width it has. Without a tree the margin, spacing, colour and reading direction
  // keep their fields' initial values.
  FWidth = FPreviousWidth = Owner->DefaultWidth();
  if (TBaseVirtualTree* tree = Owner->Header()->Tree()) {
    FMargin = tree->Scaled(4);
    FSpacing = tree->Scaled(3);
    FColor = tree->Color();
    FBiDiMode = tree->BiDiMode();
  }
}

// Limits the request, remembers the width it replaces, moves the columns behind it and reports the
// resize. While the header recalculates its fixed area the limits are skipped, because
// ResizeColumns may then have to go below a column's minimum.
void TVirtualTreeColumn::SetWidth(int32_t Value) {
  TVTHeader* header = FOwner->Header();
  TBaseVirtualTree* tree = header->Tree();
  if (!header->Recalculating()) {
    // A column that scrolls, or one without a tree to measure against, answers only to its own two
    // limits. SetMinWidth and SetMaxWidth keep the minimum at or below the maximum, so the nesting
    // order does not matter after them.
    if (!(Fixed() && Visible()) || !tree) {
      Value = std::min(FMaxWidth, std::max(FMinWidth, Value));
    } else {
      // A fixed column also stays within the fixed area's share of the client width.
      const TVTFixedAreaConstraints& c = header->FixedAreaConstraints();
      // Kept in 64 bits: the width times a percentage, or a sum of large maximum widths, could
      // overflow 32 bits.
      const int64_t cw = tree->ClientWidth();
      int64_t sumMin = 0, sumMax = 0;
      for (TColumnIndex i = 0; i < FOwner->Count(); ++i) {
        const TVirtualTreeColumn* col = FOwner->GetItem(i);
        if (col->Fixed() && col->Visible()) {
          sumMin += col->MinWidth();
          sumMax += col->MaxWidth();
        }
      }
      // What the other visible fixed columns occupy. The limits below are for the whole fixed
      // area, so this is taken off to get the part left for this column.
      const int64_t others = FOwner->GetVisibleFixedWidth() - FWidth;
      // The area's summed minimums give way to the percentage maximum, and its summed maximums to
      // the percentage minimum; 0 percent means no such limit. With a client width of 400, a
      // maximum of 50 percent and minimums adding up to 250, minTotal is 200.
      const int64_t minTotal = c.MaxWidthPercent() ? std::min(sumMin, cw * c.MaxWidthPercent() / 100) : sumMin;
      const int64_t maxTotal = c.MinWidthPercent() ? std::max(sumMax, cw * c.MinWidthPercent() / 100) : sumMax;
      const int64_t upper = std::min<int64_t>(FMaxWidth, maxTotal - others);
      const int64_t lower = std::max<int64_t>(FMinWidth, minTotal - others);
      int64_t w = std::min(upper, std::max<int64_t>(Value, lower));
      // The percentages come last and so override the column's own limits, the maximum having the
      // final word. Client width 400, maximum 50 percent, others at 120 and a request of 150: the
      // area may take 200, so the column gets 80.
      if (c.MinWidthPercent()) w = std::max(w, cw * c.MinWidthPercent() / 100 - others);
      if (c.MaxWidthPercent()) w = std::min(w, cw * c.MaxWidthPercent() / 100 - others);
      Value = static_cast<int32_t>(std::clamp<int64_t>(w, INT32_MIN, INT32_MAX));
    }
  }
  // Compared after limiting, so a request that ends at the present width causes no resize event
  // and leaves the previous width alone.
  if (Value == FWidth) return;
  FPreviousWidth = FWidth;
  // Any other resize makes the carried fraction of a pixel meaningless. AdjustSprings has just
  // stored a new fraction when it calls here, so its flag protects it.
  if (!header->FSpringResizing) SpringRest = 0.0;
  // An index that names no column falls back to the last column by index, not by display position.
  // AdjustAutoSize and HandleMouseMove use the same rule and must stay in step with it.
  TColumnIndex autoSize = header->AutoSizeIndex();
  if (autoSize < 0 || autoSize >= FOwner->Count()) autoSize = FOwner->Count() - 1;
  const bool autoResize = header->Options().Contains(hoAutoResize);
  // The auto-size column's width is decided by the room the others leave.
  if (!(autoResize && FIndex == autoSize)) {
    FWidth = Value;
    FOwner->UpdatePositions();
  }
  // While loading or inside a BeginUpdate batch the call ends here, before the auto-size fit and
  // the resize event.
  if (tree && (tree->IsLoading() || FOwner->UpdateCount() > 0)) return;
  // For the auto-size column itself the requested value is dropped and this call sets the width.
  // With a client width of 300 and the others at 200 it gets 100, within its limits, whatever was
  // asked.
  if (autoResize) FOwner->AdjustAutoSize(FIndex);
  if (tree) tree->DoColumnResize(FIndex);
}

// Negative input counts as 0 and a minimum above the maximum is cut down to it, so the two limits
// cannot cross. Passing the present width through SetWidth then applies the new limit.
void TVirtualTreeColumn::SetMinWidth(int32_t Value) {
  if (Value < 0) Value = 0;
  FMinWidth = std::min(Value, FMaxWidth);
  SetWidth(FWidth);
}

// The mirror of SetMinWidth: with a minimum of 50, a requested maximum of 30 is stored as 50.
void TVirtualTreeColumn::SetMaxWidth(int32_t Value) {
  FMaxWidth = std::max(Value, FMinWidth);
  SetWidth(FWidth);
}

TVirtualTreeColumns::TVirtualTreeColumns(TVTHeader* Header) : FHeader(Header) {
  if (TBaseVirtualTree* tree = Header->Tree()) FDefaultWidth = tree->Scaled(50);
}

// The collection owns the column; the returned pointer stays good while other columns are added,
// since the vector holds pointers, but dies with Clear or Assign. The index handed over is the
// count before insertion, which keeps a column's index equal to its slot in FItems.
TVirtualTreeColumn* TVirtualTreeColumns::Add() {
  auto column = std::make_unique<TVirtualTreeColumn>(this, Count());
  TVirtualTreeColumn* result = column.get();
  FItems.push_back(std::move(column));
  // The whole collection changed: positions, the main column (a tree with
  // columns always has one to draw its structure in), the horizontal range
  // and the repaint.
  Update(nullptr);
  return result;
}

// Forgets the indices held by the header, the tree and the mouse handling before the columns are
// destroyed, so that none of them names a column that is gone. While loading, the tree's focused
// column is left as it is.
void TVirtualTreeColumns::Clear() {
  FHeader->FAutoSizeIndex = NoColumn;
  FHeader->FMainColumn = NoColumn;
  FHeader->FSortColumn = NoColumn;
  if (FHeader->FOwner && !FHeader->FOwner->IsLoading()) FHeader->FOwner->FFocusedColumn = NoColumn;
  HoverIndex = DownIndex = TrackIndex = ClickIndex = NoColumn;
  CheckBoxHit = false;
  FItems.clear();
  FPositionToIndex.clear();
  // The columns' width no longer counts: the range and the painting follow.
  Update(nullptr);
}

// Batches nest; only the outermost end acts, and only if Update was called or a change was flagged
// meanwhile. However many changes there were, one Update for the whole collection follows. A
// surplus call at zero does not drive the count negative.
void TVirtualTreeColumns::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
  if (FUpdateCount == 0 && FChangedWhileUpdating) {
    FChangedWhileUpdating = false;
    Update(nullptr);
  }
}

// The common path after a change to one column (Item) or to the collection (null). Positions are
// brought up to date first, because the auto-size fit, the horizontal range and the repaint read
// the left edges computed there.
void TVirtualTreeColumns::Update(TVirtualTreeColumn* Item) {
  TBaseVirtualTree* tree = FHeader->Tree();
  if (tree && tree->IsDestroying()) return;
  if (FUpdateCount > 0) {
    FChangedWhileUpdating = true;
    return;
  }
  UpdatePositions();
  if (Count() > 0 && FHeader->FMainColumn < 0) FHeader->FMainColumn = 0;
  if (!tree) return;
  if (!tree->IsLoading()) {
    if (FHeader->Options().Contains(hoAutoResize)) AdjustAutoSize(InvalidColumn);
    tree->UpdateHorizontalRange();
    // A single column repaints just its header cell, so setters that also change the rows
    // invalidate the tree themselves. NoColumn names no cell and therefore stands for the whole
    // header.
    if (Item) {
      FHeader->Invalidate(Item->Index());
    } else if (tree->HandleAllocated()) {
      FHeader->Invalidate(NoColumn);
      tree->Invalidate();
    }
  }
}

// Turns the positions read while loading into the display order. Three columns with stored
// positions 2, 0, 1 give the order {1, 2, 0}: column 1 first, then 2, then 0.
void TVirtualTreeColumns::FixPositions() {
  if (FNeedsPositionsFix) {
    FNeedsPositionsFix = false;
    // Entry[Position] = index, when the stored positions name every slot once.
    std::vector<TColumnIndex> order(FItems.size(), NoColumn);
    bool complete = true;
    for (const auto& c : FItems) {
      // A position beyond the end or one already taken spoils the set, and the order held so far
      // stays. As there are as many slots as columns, a run without such a clash fills each slot
      // once.
      if (c->FPosition >= order.size() || order[c->FPosition] != NoColumn) {
        complete = false;
        break;
      }
      order[c->FPosition] = c->FIndex;
    }
    if (complete) FPositionToIndex = order;
  }
  UpdatePositions();
}

// Discards the user's arrangement for index order, or for its mirror image: three columns
// right-to-left become {2, 1, 0}.
void TVirtualTreeColumns::ReorderColumns(bool RTL) {
  for (size_t p = 0; p < FPositionToIndex.size(); ++p)
    FPositionToIndex[p] = RTL ? Count() - 1 - static_cast<TColumnIndex>(p) : static_cast<TColumnIndex>(p);
  UpdatePositions();
}

// Rebuilds the columns as copies of the source's, within one batch. Existing column pointers
// become invalid; a self-assignment is refused at the top because it would destroy its own source.
void TVirtualTreeColumns::Assign(const TVirtualTreeColumns& Source) {
  if (&Source == this) return;
  BeginUpdate();
  TFinally end([this] { EndUpdate(); });
  FItems.clear();
  FPositionToIndex.clear();
  FDefaultWidth = Source.FDefaultWidth;
  for (TColumnIndex i = 0; i < Source.Count(); ++i) Add();
  // A separate pass, after the columns exist: copying a position moves the column within the full
  // display order, which must have its final length by then.
  for (TColumnIndex i = 0; i < Source.Count(); ++i) FItems[static_cast<size_t>(i)]->Assign(*Source.GetItem(i));
  // Copying the columns one at a time shuffled the order as each took its position, so the
  // source's order is written over the result.
  FPositionToIndex = Source.FPositionToIndex;
  UpdatePositions();
  // With an empty source no column was added and nothing would have flagged the change; the old
  // columns' width would then still count in the tree's range.
  FChangedWhileUpdating = true;
}

bool TVirtualTreeColumns::Equals(const TVirtualTreeColumns& Other) const {
  if (Count() != Other.Count() || FPositionToIndex != Other.FPositionToIndex) return false;
  for (TColumnIndex i = 0; i < Count(); ++i)
    if (!GetItem(i)->Equals(*Other.GetItem(i))) return false;
  return true;
}

// An index that IsValidColumn rejects gives null, and callers lean on that to test NoColumn and
// InvalidColumn without a check of their own.
TVirtualTreeColumn* TVirtualTreeColumns::GetItem(TColumnIndex Index) const {
  return IsValidColumn(Index) ? FItems[static_cast<size_t>(Index)].get() : nullptr;
}

// Takes a display position, not an index. A position past the end gives null, which SetPosition
// relies on when it looks for a right-hand neighbour.
TVirtualTreeColumn* TVirtualTreeColumns::ColumnAtPosition(uint32_t Position) const {
  return Position < FPositionToIndex.size() ? GetItem(FPositionToIndex[Position]) : nullptr;
}

TVTHeader::TVTHeader(TBaseVirtualTree* Owner) : FOwner(Owner), FColumns(this) {
  if (Owner) {
    FHeight = FDefaultHeight = Owner->Scaled(25);
    FMinHeight = Owner->Scaled(10);
  }
}

// Keeps the header's height within its own limits and its share of the client height, then makes
// the tree follow. Calling it with the present height is the way to apply changed limits.
void TVTHeader::SetHeight(int32_t Value) {
  if (!FOwner || !FOwner->HandleAllocated()) {
    // Without a window the constraints cannot be measured: later.
    FHeight = Value;
    // The value is stored unlimited; RecalculateFixedArea passes it through here again once there
    // is a window.
    FNeedsRecalculation = true;
    return;
  }
  const int64_t total = static_cast<int64_t>(FOwner->ClientRect().Height());
  const TVTFixedAreaConstraints& c = FFixedAreaConstraints;
  // Percentages override the pixel limits, and the maximum comes last. Client height 200, maximum
  // 10 percent, FMinHeight 30 and a request of 50: the minimum drops to 20, 50 passes the pixel
  // limits, and the percentage cuts it to 20.
  int64_t maxAllowed = FMaxHeight;
  if (c.MinHeightPercent()) maxAllowed = std::max(maxAllowed, total * c.MinHeightPercent() / 100);
  int64_t minAllowed = FMinHeight;
  if (c.MaxHeightPercent()) minAllowed = std::min(minAllowed, total * c.MaxHeightPercent() / 100);
  int64_t h = std::min(maxAllowed, std::max<int64_t>(minAllowed, Value));
  if (c.MinHeightPercent()) h = std::max(h, total * c.MinHeightPercent() / 100);
  if (c.MaxHeightPercent()) h = std::min(h, total * c.MaxHeightPercent() / 100);
  if (h == FHeight) return;
  FHeight = static_cast<int32_t>(h);
  // RecalculateFixedArea updates the scroll bars itself after calling here, and a hidden header
  // takes no room from the rows, so both cases skip it.
  if (!FOwner->IsLoading() && !FRecalculating && FOptions.Contains(hoVisible)) FOwner->UpdateScrollBars(true);
  FOwner->Invalidate();
  FOwner->Platform()->UpdateWindow();
}

void TVTHeader::SetDefaultHeight(int32_t Value) {
  // std::clamp requires a lower bound that is not above the upper one, hence the inner std::min.
  Value = std::clamp(Value, std::min(FMinHeight, FMaxHeight), FMaxHeight);
  if (Value == FDefaultHeight) return;
  // A header still at its default height follows the new default. The test needs the old default,
  // so the field is written only afterwards.
  if (FHeight == FDefaultHeight) SetHeight(Value);
  FDefaultHeight = Value;
}

void TVTHeader::SetMinHeight(int32_t Value) {
  if (Value < 0) Value = 0;
  FMinHeight = std::min(Value, FMaxHeight);
  SetHeight(FHeight);
}

void TVTHeader::SetMaxHeight(int32_t Value) {
  FMaxHeight = std::max(Value, FMinHeight);
  SetHeight(FHeight);
}

// The index is only stored while hoAutoResize is off; with it on, the newly named column is fitted
// at once to the room the others leave.
void TVTHeader::SetAutoSizeIndex(TColumnIndex Value) {
  if (Value == FAutoSizeIndex) return;
  FAutoSizeIndex = Value;
  if (FOptions.Contains(hoAutoResize)) FColumns.AdjustAutoSize(InvalidColumn);
}

void TVTHeader::SetBackground(TColor Value) {
  if (Value == FBackground) return;
  FBackground = Value;
  InvalidateHeader();
}

void TVTHeader::SetFont(const TVTFont& Value) {
  // Setting a font cuts the tie to the tree's font even if both read alike, so later changes of
  // the tree's font no longer arrive here.
  FParentFont = false;
  if (Value == FFont) return;
  FFont = Value;
  InvalidateHeader();
}

void TVTHeader::SetParentFont(bool Value) {
  if (Value == FParentFont) return;
  FParentFont = Value;
  if (Value) ParentFontChanged();
  InvalidateHeader();  // the captions change font even when the two fonts read alike
}

void TVTHeader::ParentFontChanged() {
  if (!FParentFont || !FOwner || FFont == FOwner->Font()) return;
  FFont = FOwner->Font();
  InvalidateHeader();
}

void TVTHeader::SetImages(TImageList* Value) {
  if (Value == FImages) return;
  FImages = Value;
  if (!FOwner || !FOwner->IsLoading()) InvalidateHeader();
}

void TVTHeader::SetImagesWidth(int32_t Value) {
  if (Value == FImagesWidth) return;
  FImagesWidth = Value;
  InvalidateHeader();
}

// Capped at 100, with 0 for no limit. A new maximum below the minimum pulls the minimum down with
// it: with a minimum of 40, setting 30 leaves both at 30. The width pair follows the same rule.
void TVTFixedAreaConstraints::SetMaxHeightPercent(uint8_t Value) {
  Value = std::min<uint8_t>(Value, 100);
  if (Value == FMaxHeightPercent) return;
  FMaxHeightPercent = Value;
  if (Value > 0 && Value < FMinHeightPercent) FMinHeightPercent = Value;
  Change();
}

void TVTFixedAreaConstraints::SetMaxWidthPercent(uint8_t Value) {
  Value = std::min<uint8_t>(Value, 100);
  if (Value == FMaxWidthPercent) return;
  FMaxWidthPercent = Value;
  if (Value > 0 && Value < FMinWidthPercent) FMinWidthPercent = Value;
  Change();
}

// Here the newer value wins the other way: with a maximum of 30, setting a minimum of 50 raises
// the maximum to 50. A maximum of 0 stays 0, since it limits nothing.
void TVTFixedAreaConstraints::SetMinHeightPercent(uint8_t Value) {
  Value = std::min<uint8_t>(Value, 100);
  if (Value == FMinHeightPercent) return;
  FMinHeightPercent = Value;
  if (FMaxHeightPercent > 0 && Value > FMaxHeightPercent) FMaxHeightPercent = Value;
  Change();
}

void TVTFixedAreaConstraints::SetMinWidthPercent(uint8_t Value) {
  Value = std::min<uint8_t>(Value, 100);
  if (Value == FMinWidthPercent) return;
  FMinWidthPercent = Value;
  if (FMaxWidthPercent > 0 && Value > FMaxWidthPercent) FMaxWidthPercent = Value;
  Change();
}

void TVTFixedAreaConstraints::Assign(const TVTFixedAreaConstraints& Source) {
  FMaxHeightPercent = Source.FMaxHeightPercent;
  FMaxWidthPercent = Source.FMaxWidthPercent;
  FMinHeightPercent = Source.FMinHeightPercent;
  FMinWidthPercent = Source.FMinWidthPercent;
  Change();
}

// The percentages can only be measured against a client area, so without a window the work is
// noted on the header for later.
void TVTFixedAreaConstraints::Change() {
  if (!FOwner) return;
  if (FOwner->Tree() && FOwner->Tree()->HandleAllocated())
    FOwner->RecalculateFixedArea();
  else
    FOwner->FNeedsRecalculation = true;
}

// Brings the header's height and the fixed columns back within their limits for the present client
// area. Needs a window, and does nothing while the tree loads or is being destroyed.
void TVTHeader::RecalculateFixedArea() {
  if (!FOwner || FOwner->IsLoading() || FOwner->IsDestroying() || !FOwner->HandleAllocated()) return;
  // The flag lets SetWidth skip its limits and ResizeColumns go below the minimum widths, and
  // keeps HandleSize from starting a second round inside this one. It is taken back on leaving,
  // whichever way the method ends.
  FRecalculating = true;
  TFinally done([this] {
    FRecalculating = false;
    FNeedsRecalculation = false;
  });
  SetHeight(FHeight);
  if (FOptions.Contains(hoVisible)) FOwner->UpdateScrollBars(true);
  const TVTFixedAreaConstraints& c = FFixedAreaConstraints;
  // The fixed columns' share of the client width: its own limits decide.
  if (c.MinWidthPercent() || c.MaxWidthPercent()) {
    for (TColumnIndex i = 0; i < FColumns.Count(); ++i) {
      TVirtualTreeColumn* col = FColumns[i];
      // An earlier round may have squeezed a fixed column below its minimum; it gets that back
      // first, and the share is then worked out anew. The field is written directly, so no resize
      // event is raised.
      if (col->Fixed() && col->Width() < col->MinWidth()) col->FWidth = col->MinWidth();
    }
    // Read after the scroll bars were updated, because a vertical bar that comes or goes changes
    // the client width.
    const int64_t cw = FOwner->ClientWidth();
    const int64_t fixed = FColumns.GetVisibleFixedWidth();
    // Negative to shrink, positive to grow. With a client width of 500, a maximum of 40 percent
    // and fixed columns of 260, the limit is 200 and the change is -60, spread over the visible
    // fixed columns only.
    int64_t change = 0;
    if (c.MaxWidthPercent() && fixed > cw * c.MaxWidthPercent() / 100)
      change = cw * c.MaxWidthPercent() / 100 - fixed;
    else if (c.MinWidthPercent() && fixed < cw * c.MinWidthPercent() / 100)
      change = cw * c.MinWidthPercent() / 100 - fixed;
    if (change != 0)
      ResizeColumns(static_cast<int32_t>(change), 0, FColumns.Count() - 1, TVTColumnOptions{coVisible, coFixed});
  }
  FColumns.UpdatePositions();
}

// Reacts to a new client size. With hoAutoResize on, the auto-size column alone takes up the
// difference; otherwise the fixed area's share is checked again, unless the size change came out
// of that very check.
void TVTHeader::HandleSize() {
  if (!FOwner || FOwner->TreeStates().Contains(tsWindowCreating)) return;
  if (FOptions.Contains(hoAutoResize))
    FColumns.AdjustAutoSize(InvalidColumn);
  else if (!FRecalculating)
    RecalculateFixedArea();
  InvalidateHeader();
}

// Spreads a change of the client width evenly over the visible coAutoSpring columns. A negative
// FLastWidth means no width is known yet, so such a call only records one.
void TVTHeader::AdjustSprings() {
  if (!FOwner) return;
  const int32_t width = FOwner->ClientWidth();
  if (FOptions.Contains(hoAutoSpring) && FLastWidth >= 0 && FLastWidth != width) {
    const int32_t sign = width > FLastWidth ? 1 : -1;
    double remaining = std::abs(static_cast<double>(width - FLastWidth));
    int32_t springs = 0;
    for (TColumnIndex i = 0; i < FColumns.Count(); ++i)
      if (FColumns[i]->Options().Contains(coAutoSpring) && FColumns[i]->Visible()) ++springs;
    if (springs > 0) {
      // Shares are fractional and columns are whole pixels. Growing by 10 with four springs gives
      // 2.5 each: a column takes 2 and keeps 0.5 in SpringRest; the next growth of 10 makes 3.0,
      // so it takes 3 and keeps nothing.
      const double share = remaining / springs;
      // Tells SetWidth to leave SpringRest alone, which would otherwise be reset by the very
      // resize that produced it.
      FSpringResizing = true;
      TFinally done([this] { FSpringResizing = false; });
      for (uint32_t p = 0; p < static_cast<uint32_t>(FColumns.Count()) && remaining >= 0; ++p) {
        TVirtualTreeColumn* c = FColumns.ColumnAtPosition(p);
        if (!c || !c->Options().Contains(coAutoSpring) || !c->Visible()) continue;
        // Each column takes its share and carries the fraction it could not.
        const double due = share + c->SpringRest;
        const int32_t whole = static_cast<int32_t>(due);
        c->SpringRest = due - whole;
        if (whole >= 1) c->SetWidth(c->Width() + sign * whole);
        remaining -= share;
      }
    }
  }
  // Recorded even while hoAutoSpring is off, so that switching it on later does not hand the
  // columns an old difference.
  FLastWidth = width;
}

// Scales by M/D; a zero divisor or a ratio of one changes nothing. Products are formed as doubles,
// so they cannot overflow an int, and rounded to the nearest with halves away from zero: 25 at 3/2
// is 37.5 and becomes 38.
void TVTHeader::ChangeScale(int32_t M, int32_t D) {
  if (D == 0 || M == D) return;
  auto s = [&](int32_t v) { return static_cast<int32_t>(std::lround(static_cast<double>(v) * M / D)); };
  // A font taken from the tree is not scaled here, since it is the tree's value.
  if (!FParentFont && FFont.Height != 0) FFont.Height = s(FFont.Height);
  SetHeight(s(FHeight));
  // Inside the batch SetWidth stops before the auto-size fit and the resize event, which would
  // otherwise run for the columns one by one.
  FColumns.BeginUpdate();
  TFinally end([this] { FColumns.EndUpdate(); });
  for (TColumnIndex i = 0; i < FColumns.Count(); ++i) FColumns[i]->SetWidth(s(FColumns[i]->Width()));
}

// Scales sizes by X across and Y down, except those equal to the tree's own scaled default, which
// are taken to be at the right scale already. std::nearbyint rounds halves to even in the usual
// rounding mode: 10 at 1.25 is 12.5 and becomes 12.
void TVTHeader::AutoAdjustLayout(double X, double Y) {
  if (!FOwner) return;
  auto scale = [](int32_t v, double f) { return static_cast<int32_t>(std::nearbyint(v * f)); };
  const TBaseVirtualTree& t = *FOwner;
  if (FDefaultHeight != t.Scaled(25)) FDefaultHeight = scale(FDefaultHeight, Y);
  if (FMinHeight != t.Scaled(10)) FMinHeight = std::min(scale(FMinHeight, Y), FMaxHeight);
  if (FHeight != t.Scaled(25)) SetHeight(scale(FHeight, Y));
  // Has to precede the loop, which compares the columns' widths with this new default to decide
  // which to leave alone.
  if (FColumns.FDefaultWidth != t.Scaled(50)) FColumns.FDefaultWidth = scale(FColumns.FDefaultWidth, X);
  FColumns.BeginUpdate();
  TFinally end([this] { FColumns.EndUpdate(); });
  for (TColumnIndex i = 0; i < FColumns.Count(); ++i) {
    TVirtualTreeColumn* c = FColumns[i];
    // The width limits keep their values: a scaled width stays within them.
    if (c->Width() != FColumns.FDefaultWidth) c->SetWidth(scale(c->Width(), X));
    if (c->Spacing() != t.Scaled(3)) c->FSpacing = scale(c->Spacing(), X);
    if (c->Margin() != t.Scaled(4)) c->FMargin = scale(c->Margin(), X);
  }
}

// Copies another header's settings. The order matters: columns before the indices that point at
// them, options before the final height, and the height limits before the closing recalculation
// that applies them.
void TVTHeader::Assign(const TVTHeader& Source) {
  if (&Source == this) return;
  FAutoSizeIndex = Source.FAutoSizeIndex;
  FBackground = Source.FBackground;
  FColumns.Assign(Source.FColumns);
  FFont = Source.FFont;
  FFixedAreaConstraints.Assign(Source.FFixedAreaConstraints);
  FHeight = Source.FHeight;
  FImages = Source.FImages;
  // Limited to the columns just copied. The empty case is set apart because std::clamp must not be
  // given an upper bound of -1 under a lower bound of 0.
  FMainColumn = FColumns.Count() == 0 ? NoColumn : std::clamp(Source.FMainColumn, 0, FColumns.Count() - 1);
  SetOptions(Source.FOptions);
  FHeight = Source.FHeight;  // the options may have doubled or halved it
  FParentFont = Source.FParentFont;
  FPopupMenu = Source.FPopupMenu;
  FSortColumn = std::min(Source.FSortColumn, FColumns.Count() - 1);
  FSortDirection = Source.FSortDirection;
  FStyle = Source.FStyle;
  FImagesWidth = Source.FImagesWidth;
  FDefaultHeight = Source.FDefaultHeight;
  FMinHeight = Source.FMinHeight;
  FMaxHeight = Source.FMaxHeight;
  RecalculateFixedArea();
}

void TVTHeader::Invalidate(TColumnIndex Column, bool ExpandToBorder) {
  if (!FOwner || !FOwner->HandleAllocated() || !FOptions.Contains(hoVisible)) return;
  // The whole header is the starting point and stays so if Column names no column.
  TRect r = HeaderRect();
  if (TVirtualTreeColumn* c = FColumns.GetItem(Column)) {
    int32_t left = 0, right = 0;
    FColumns.GetColumnBounds(Column, left, right);
    // Expanded: to the header's end in the reading direction (a resized column
    // moves everything after it), or over its whole width.
    const TRect whole = HeaderRect();
    const bool rtl = FOwner->BiDiMode() == bdRightToLeft;
    // Example with a header from 0 to 500 and a column from 100 to 180: expanded, the repaint
    // covers 100 to 500 left-to-right and 0 to 180 right-to-left; with hoFullRepaintOnResize it
    // covers 0 to 500.
    r.Left = ExpandToBorder && (rtl || FOptions.Contains(hoFullRepaintOnResize)) ? whole.Left : left;
    r.Right = ExpandToBorder && (!rtl || FOptions.Contains(hoFullRepaintOnResize)) ? whole.Right : right;
    (void)c;
  }
  FOwner->Platform()->InvalidateRect(&r, false);
}

void TVTHeader::InvalidateColumnWithGroup(TColumnIndex Column) {
  TVirtualTreeColumn* c = FColumns.GetItem(Column);
  // A column in a group repaints from the first visible column with the same group text onwards,
  // since the group's caption may start left of the changed column. Ungrouped columns repaint just
  // their own cell.
  if (c && !c->GroupText().empty()) {
    for (TColumnIndex i = FColumns.GetFirstVisibleColumn(); i != InvalidColumn; i = FColumns.GetNextVisibleColumn(i))
      if (FColumns[i]->GroupText() == c->GroupText()) {
        Invalidate(i, true);
        return;
      }
  }
  Invalidate(Column);
}

void TVTHeader::ParentBiDiModeChanged() {
  for (TColumnIndex i = 0; i < FColumns.Count(); ++i) FColumns[i]->ParentBiDiModeChanged();
}

void TVTHeader::SetStyle(TVTHeaderStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  InvalidateHeader();
}

bool TVTHeader::InGroupBand(TPoint P) const {
  // The band is the upper half of the header, present as soon as one visible column has a group
  // text. In a header 50 high, offsets 0 to 24 belong to the band and 25 to 49 to the column
  // captions.
  return FColumns.HasGroupBand() && InHeader(P) && P.Y - HeaderRect().Top < FHeight / 2;
}

void TVTHeader::SetOptions(TVTHeaderOptions Value) {
  if (Value == FOptions) return;
  TVTHeaderOptions old = FOptions;
  // Stored before the side effects below, since SetHeight and the repaint calls read the options
  // and must see the new ones.
  FOptions = Value;
  const bool loading = FOwner && FOwner->IsLoading();
  // Turning the group band on doubles the height (25 becomes 50) and turning it off halves it
  // again. While loading, the height is left as it stands.
  if (!loading) {
    // Through the height's setter: the rows below get the room that is left.
    if (Value.Contains(hoGroupView) && !old.Contains(hoGroupView)) SetHeight(FHeight * 2);
    if (!Value.Contains(hoGroupView) && old.Contains(hoGroupView)) SetHeight(FHeight / 2);
  }
  if (Value.Contains(hoAutoResize) != old.Contains(hoAutoResize) && FColumns.Count() > 0) {
    // Either way the auto-size column is fitted to the room there is now.
    FColumns.AdjustAutoSize();
    if (FOwner && FOwner->HandleAllocated()) FOwner->UpdateHorizontalRange();
  }
  if (FOwner && !loading) {
    // Showing or hiding the header changes the room for the rows, so the scroll bars need new
    // limits.
    if (Value.Contains(hoVisible) != old.Contains(hoVisible) && FOwner->HandleAllocated())
      FOwner->UpdateScrollBars(true);
    FOwner->Invalidate();
  }
}

void TVTHeader::SetMainColumn(TColumnIndex Value) {
  // The columns may not have been read yet, so the value is kept unchecked while loading.
  if (FOwner && FOwner->IsLoading()) {
    FMainColumn = Value;
    return;
  }
  TColumnIndex v = NoColumn;
  // A tree with columns must have a main column, so a negative value, NoColumn included, becomes 0
  // and one too large becomes the last column. NoColumn remains only if there are no columns.
  if (FColumns.Count() > 0) v = Value < 1 ? 0 : std::min(Value, FColumns.Count() - 1);
  if (v == FMainColumn) return;
  FMainColumn = v;
  if (FOwner) {
    // Also without a window: widths measured before it are of the old main column.
    FOwner->MainColumnChanged();
    // Without extended focus the focused column is the main column, so the two have to change
    // together.
    if (!FOwner->TreeOptions().SelectionOptions().Contains(toExtendedFocus)) FOwner->FFocusedColumn = v;
    FOwner->Invalidate();
  }
}

void TVTHeader::SortTreeIfAuto() {
  if (!FOwner) return;
  // Either the tree's own toAutoSort or the header's click sorting asks for it. During an update
  // of the tree no sort is started from here.
  if ((FOwner->TreeOptions().AutoOptions().Contains(toAutoSort) || FOptions.Contains(hoHeaderClickAutoSort)) &&
      FOwner->UpdateCount() == 0)
    FOwner->SortTree(FSortColumn, FSortDirection, true);
}

// Any negative value becomes NoColumn and one too large the last column. A real change repaints
// the two cells involved and may re-sort the tree; while loading, the value is only stored.
void TVTHeader::SetSortColumn(TColumnIndex Value) {
  if (FOwner && FOwner->IsLoading()) {
    FSortColumn = Value;
    return;
  }
  if (Value < 0) Value = NoColumn;
  if (Value > FColumns.Count() - 1) Value = FColumns.Count() - 1;
  if (Value == FSortColumn) return;
  // The old and the new sort column's cells show the sort glyph's change.
  const TColumnIndex old = FSortColumn;
  FSortColumn = Value;
  if (old >= 0) Invalidate(old);
  if (Value >= 0) Invalidate(Value);
  SortTreeIfAuto();
}

// Pulls both indices back into the range of existing columns by writing the fields directly, so
// neither a sort nor a repaint follows. With three columns left, a sort column of 5 becomes 2,
// while NoColumn stays.
void TVTHeader::RepairColumnReferences() {
  const TColumnIndex last = FColumns.Count() - 1;
  if (last >= 0) FMainColumn = std::clamp(FMainColumn, 0, last);
  FSortColumn = FSortColumn < 0 ? NoColumn : std::min(FSortColumn, last);
}

void TVTHeader::SetSortDirection(TSortDirection Value) {
  if (Value == FSortDirection) return;
  FSortDirection = Value;
  InvalidateHeader();
  SortTreeIfAuto();
}

// Spreads Change pixels over the display positions First to Last, using the columns that have all
// the Required options. The sums are done on copies and applied at the end; the return value is
// what the widths really changed by, which can be less than asked when limits stop it.
int32_t TVTHeader::ResizeColumns(int32_t Change, TColumnIndex First, TColumnIndex Last, TVTColumnOptions Required) {
  if (Change == 0 || FColumns.Count() == 0) return 0;
  First = std::max(First, 0);
  // A negative Last means up to the final position; larger values are cut to it.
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
    // Only the limit in the direction of travel matters: the maximum when growing, the minimum
    // when shrinking.
    limit.push_back(grow ? c->MaxWidth() : c->MinWidth());
  }
  auto hasOptions = [&](size_t i) { return (cols[i]->Options() * Required) == Required; };
  auto canMove = [&](size_t i) { return hasOptions(i) && (grow ? w[i] < limit[i] : w[i] > limit[i]); };
  int64_t toGo = grow ? Change : -static_cast<int64_t>(Change);
  // Each round splits the remainder evenly among the columns that can still move; those at their
  // limit drop out of the next. Growing two columns of 50 by 100, the first limited to 60: round
  // one gives it 10 and the other 50, round two gives the other the last 40, for 60 and 140.
  while (toGo > 0) {
    int64_t room = 0;
    int64_t n = 0;
    for (size_t i = 0; i < cols.size(); ++i)
      if (canMove(i)) {
        room += grow ? limit[i] - w[i] : w[i] - limit[i];
        ++n;
      }
    if (FRecalculating && !grow && room < toGo) {
      // The fixed area must shrink further than the minimums allow: the
      // widest column (the first of equals) gives up a tenth of its minimum.
      size_t pick = cols.size();
      int64_t widest = 0;
      for (size_t i = 0; i < cols.size(); ++i)
        if (w[i] > widest) {
          widest = w[i];
          pick = i;
        }
      // Above 10, a tenth is at least one pixel after integer division, so the loop gets further
      // on each turn. Only the local copy of the limit drops, 50 to 45 for instance; the column's
      // own minimum is unchanged.
      if (pick < cols.size() && limit[pick] > 10) {
        limit[pick] -= limit[pick] / 10;
        continue;
      }
    }
    if (n == 0) break;
    // Never more than the movable columns can take, so the loop ends once they have reached their
    // limits.
    toGo = std::min(toGo, room);
    // Ten pixels over three columns make a share of 3 and a rest of 1.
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
        // Odd pixels go to the leftmost columns first when growing and to the rightmost first when
        // shrinking.
        size_t i = grow ? k : cols.size() - 1 - k;
        // Two columns with both flags false, grown by one pixel three times: the first takes one,
        // then the second, as the first is flagged. The third time both are flagged, so a pass
        // gives nothing, the flags flip, and the first column is served again.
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
      // The loop's increment turns this into pass 0: passes without success are counted only from
      // the last pixel handed out, and three in a row end the search.
      if (gave) pass = -1;
    }
    if (share == 0 && rest > 0) break;  // nothing could move
  }
  int32_t applied = 0;
  FResizing = true;
  TFinally done([this] { FResizing = false; });
  for (size_t i = 0; i < cols.size(); ++i) {
    if (!hasOptions(i)) continue;
    // Measured around SetWidth, because it may limit the value again, and the auto-size column's
    // width follows the free room instead of the value passed.
    int32_t old = cols[i]->Width();
    cols[i]->SetWidth(static_cast<int32_t>(w[i]));
    applied += cols[i]->Width() - old;
  }
  return applied;
}

// ---------------------------------------------------------------------------
// Column layout, header mouse handling, colours and scroll-bar options

void TVirtualTreeColumn::SetOptions(TVTColumnOptions Value) {
  // SetVisible, SetFixed and Assign all come through here, so the side effects of an option belong
  // in this method. An unchanged set has none.
  if (Value == FOptions) return;
  const TVTColumnOptions old = FOptions;
  const bool visibilityChanged = Value.Contains(coVisible) != old.Contains(coVisible);
  const bool parentColorAdded = Value.Contains(coParentColor) && !old.Contains(coParentColor);
  // Stored first: the recalculation and Changed below ask the column whether it is fixed or
  // visible and must get the new answer.
  FOptions = Value;
  TVTHeader* header = FOwner->Header();
  TBaseVirtualTree* tree = header->Tree();
  if (tree) {
    // Takes over the tree's present value at once, so the stored one is right should the option be
    // removed again.
    if (Value.Contains(coParentBidiMode) && !old.Contains(coParentBidiMode)) FBiDiMode = tree->BiDiMode();
    if (parentColorAdded) FColor = tree->Color();
  }
  if (Value.Contains(coAutoSpring) && !old.Contains(coAutoSpring)) SpringRest = 0.0;
  // The fixed area counts only visible columns, so the fixedness of a hidden one does not alter
  // it.
  if (Value.Contains(coFixed) != old.Contains(coFixed) && Visible()) header->RecalculateFixedArea();
  Changed();
  // Changed repaints the column's header cell only, while a column that comes, goes or changes
  // colour also affects the rows.
  if (tree && !tree->IsLoading() && tree->UpdateCount() == 0 && tree->HandleAllocated() &&
      (visibilityChanged || parentColorAdded)) {
    if (visibilityChanged) tree->UpdateHorizontalRange();
    tree->Invalidate();
  }
}

void TVirtualTreeColumn::Changed() { FOwner->Update(this); }

void TVirtualTreeColumn::SetText(const std::string& Value) {
  if (Value == FText) return;
  FText = Value;
  // FCaptionText belongs to the old text and is emptied with it; Assign does the same.
  FCaptionText.clear();
  Changed();
}

std::string TVirtualTreeColumn::DisplayName() const {
  return FText.empty() ? "Column " + std::to_string(FIndex) : FText;
}

void TVirtualTreeColumn::SetAlignment(TAlignment Value) {
  if (Value == FAlignment) return;
  FAlignment = Value;
  Changed();
  if (TBaseVirtualTree* tree = FOwner->Header()->Tree()) tree->Invalidate();
}

void TVirtualTreeColumn::SetCaptionAlignment(TAlignment Value) {
  // The same value still counts as a change while coUseCaptionAlignment is off, because setting
  // the alignment is also what switches it on.
  if (Value == FCaptionAlignment && FOptions.Contains(coUseCaptionAlignment)) return;
  FCaptionAlignment = Value;
  FOptions.Include(coUseCaptionAlignment);
  FOwner->Header()->Invalidate(FIndex);
}

TColor TVirtualTreeColumn::Color() const {
  if (FOptions.Contains(coParentColor) && FOwner->Header()->Tree()) return FOwner->Header()->Tree()->Color();
  return FColor;
}

void TVirtualTreeColumn::SetColor(TColor Value) {
  // Setting a colour of its own detaches the column from the tree's, so even an equal value has to
  // pass while coParentColor is on.
  if (Value == FColor && !FOptions.Contains(coParentColor)) return;
  FColor = Value;
  FOptions.Exclude(coParentColor);
  Changed();
  if (TBaseVirtualTree* tree = FOwner->Header()->Tree()) tree->Invalidate();
}

void TVirtualTreeColumn::SetCheckBox(bool Value) {
  if (Value == FCheckBox) return;
  FCheckBox = Value;
  Changed();
}

void TVirtualTreeColumn::SetCheckType(TCheckType Value) {
  if (Value == FCheckType) return;
  FCheckType = Value;
  Changed();
}

void TVirtualTreeColumn::SetCheckState(TCheckState Value) {
  if (Value == FCheckState) return;
  FCheckState = Value;
  Changed();
}

void TVirtualTreeColumn::SetImageIndex(int32_t Value) {
  if (Value == FImageIndex) return;
  FImageIndex = Value;
  Changed();
}

void TVirtualTreeColumn::SetLayout(TVTHeaderColumnLayout Value) {
  if (Value == FLayout) return;
  FLayout = Value;
  Changed();
}

void TVirtualTreeColumn::SetMargin(int32_t Value) {
  if (Value < 0) Value = 4;
  if (Value == FMargin) return;
  FMargin = Value;
  Changed();
}

void TVirtualTreeColumn::SetSpacing(int32_t Value) {
  if (Value == FSpacing) return;
  FSpacing = Value;
  Changed();
}

void TVirtualTreeColumn::SetStyle(TVirtualTreeColumnStyle Value) {
  if (Value == FStyle) return;
  FStyle = Value;
  Changed();
}

TRect TVirtualTreeColumn::GetRect() const {
  // Starts from the unscrolled left edge; the horizontal offset that GetColumnBounds subtracts is
  // not applied here.
  TRect r = FOwner->Header()->HeaderRect();
  r.Left += FLeft;
  r.Right = r.Left + FWidth;
  return r;
}

void TVirtualTreeColumn::Assign(const TVirtualTreeColumn& Source) {
  if (&Source == this) return;
  FOwner->BeginUpdate();
  TFinally end([this] { FOwner->EndUpdate(); });
  FBiDiMode = Source.FBiDiMode;
  FImageIndex = Source.FImageIndex;
  FLayout = Source.FLayout;
  FMargin = Source.FMargin;
  // Limits, and the width further down, are written to the fields directly, so the copy is neither
  // limited again nor reported as a resize.
  FMaxWidth = Source.FMaxWidth;
  FMinWidth = Source.FMinWidth;
  // The move may make the column take on its new neighbour's fixedness. The source's options are
  // set near the end and overrule that.
  SetPosition(Source.FPosition);
  FSpacing = Source.FSpacing;
  FStyle = Source.FStyle;
  FText = Source.FText;
  FCaptionText.clear();
  FGroupText = Source.FGroupText;
  FHint = Source.FHint;
  FWidth = Source.FWidth;
  FAlignment = Source.FAlignment;
  FCaptionAlignment = Source.FCaptionAlignment;
  FColor = Source.FColor;
  FTag = Source.FTag;
  FCheckBox = Source.FCheckBox;
  FCheckType = Source.FCheckType;
  FCheckState = Source.FCheckState;
  FDefaultSortDirection = Source.FDefaultSortDirection;
  SetOptions(Source.FOptions);
  Changed();
}

bool TVirtualTreeColumn::Equals(const TVirtualTreeColumn& Other) const {
  // Covers the same settings that Assign copies, so a new setting has to be added in both places.
  // Working state such as the left edge, the previous width and the spring fraction is left out.
  return FBiDiMode == Other.FBiDiMode && FImageIndex == Other.FImageIndex && FLayout == Other.FLayout &&
         FMargin == Other.FMargin && FMaxWidth == Other.FMaxWidth && FMinWidth == Other.FMinWidth &&
         FPosition == Other.FPosition && FSpacing == Other.FSpacing && FStyle == Other.FStyle &&
         FText == Other.FText && FGroupText == Other.FGroupText && FHint == Other.FHint &&
         FWidth == Other.FWidth && FAlignment == Other.FAlignment && FCaptionAlignment == Other.FCaptionAlignment &&
         FColor == Other.FColor && FTag == Other.FTag && FOptions == Other.FOptions &&
         FCheckBox == Other.FCheckBox && FCheckType == Other.FCheckType && FCheckState == Other.FCheckState &&
         FDefaultSortDirection == Other.FDefaultSortDirection;
}

void TVirtualTreeColumn::ParentColorChanged() {
  TBaseVirtualTree* tree = FOwner->Header()->Tree();
  // Only a column that follows the tree reacts, and only if its stored copy is out of date.
  if (!tree || !FOptions.Contains(coParentColor) || FColor == tree->Color()) return;
  FColor = tree->Color();
  Changed();
}

void TVirtualTreeColumn::ParentBiDiModeChanged() {
  TBaseVirtualTree* tree = FOwner->Header()->Tree();
  if (!tree || !FOptions.Contains(coParentBidiMode) || FBiDiMode == tree->BiDiMode()) return;
  FBiDiMode = tree->BiDiMode();
  Changed();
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
  if (Value == FBiDiMode && !FOptions.Contains(coParentBidiMode)) return;
  FBiDiMode = Value;
  FOptions.Exclude(coParentBidiMode);
  Changed();
  if (TBaseVirtualTree* tree = FOwner->Header()->Tree()) tree->Invalidate();
}

void TVirtualTreeColumn::SetPosition(uint32_t Value) {
  if (TBaseVirtualTree* tree = FOwner->Header()->Tree(); tree && tree->IsLoading()) {
    // Positions are put in order when loading ends.
    FPosition = Value;
    FOwner->FNeedsPositionsFix = true;
    return;
  }
  auto& order = FOwner->FPositionToIndex;
  if (order.empty()) return;
  // Value is the final slot, and anything beyond the end means the last one.
  Value = std::min<uint32_t>(Value, static_cast<uint32_t>(order.size() - 1));
  if (Value == FPosition) return;
  // Removing first and inserting afterwards makes Value count in the shortened list: moving column
  // 0 of {0, 1, 2, 3} to 2 gives {1, 2, 3}, then {1, 2, 0, 3}. This needs FPosition to match the
  // column's real slot, which UpdatePositions sees to outside loading.
  order.erase(order.begin() + FPosition);
  order.insert(order.begin() + Value, FIndex);
  FOwner->UpdatePositions();
  Changed();
  if (TBaseVirtualTree* tree = FOwner->Header()->Tree(); tree && tree->UpdateCount() == 0) tree->Invalidate();
  // The column takes on the fixedness of its neighbour (the left one for a
  // fixed column not at the far left, else the right one), through the
  // options: the fixed area keeps to its limits with it.
  TVirtualTreeColumn* neighbour = nullptr;
  if (Fixed() && FPosition > 0)
    neighbour = FOwner->ColumnAtPosition(FPosition - 1);
  else
    neighbour = FOwner->ColumnAtPosition(FPosition + 1);
  if (neighbour && neighbour->Fixed() != Fixed()) SetFixed(neighbour->Fixed());
}

// Repairs the display order and derives the position and left edge of the columns from it. It must
// run after a change to the order, the visibility or a width, since painting, hit tests and bounds
// rely on those values.
void TVirtualTreeColumns::UpdatePositions() {
  // Complete the order: new columns show at their own index's end.
  FPositionToIndex.erase(std::remove_if(FPositionToIndex.begin(), FPositionToIndex.end(),
                                        [&](TColumnIndex i) { return i < 0 || i >= Count(); }),
                         FPositionToIndex.end());
  // New columns are appended to FItems, so the indices missing from the order are those from its
  // size upwards.
  for (TColumnIndex i = static_cast<TColumnIndex>(FPositionToIndex.size()); i < Count(); ++i)
    FPositionToIndex.push_back(i);
  // While loading, the Position values read so far are kept: the display
  // order is built from them when loading ends.
  const bool loading = FHeader->Tree() && FHeader->Tree()->IsLoading();
  if (loading) FNeedsPositionsFix = true;
  int32_t left = 0;
  for (size_t p = 0; p < FPositionToIndex.size(); ++p) {
    TVirtualTreeColumn* c = FItems[static_cast<size_t>(FPositionToIndex[p])].get();
    if (!loading) c->FPosition = static_cast<uint32_t>(p);
    c->FLeft = left;
    // A hidden column takes no room and shares its left edge with the next one: widths 50, 30
    // (hidden) and 40 give left edges 0, 50 and 50.
    if (c->Visible()) left += c->FWidth;
  }
}

// The four walks go by display order, not by index, and return InvalidColumn when nothing is left,
// which is what ends a caller's loop. ConsiderAllowFocus also passes over columns without
// coAllowFocus.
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
  // A position read while loading may lie beyond the display order until it is fixed.
  for (size_t p = std::min<size_t>(GetItem(Column)->Position(), FPositionToIndex.size()); p-- > 0;) {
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
  // The right edge of the last visible column is the total, because left edges already add up the
  // visible widths before it.
  TColumnIndex last = GetLastVisibleColumn();
  if (last == InvalidColumn) return 0;
  return GetItem(last)->Left() + GetItem(last)->Width();
}

bool TVirtualTreeColumns::HasGroupBand() const {
  for (const auto& c : FItems)
    if (c->Visible() && !c->GroupText().empty()) return true;
  return false;
}

// Merges neighbouring visible columns with the same group text into one run. Four columns 50 wide
// with texts A, A, none and B give A from 0 to 100 and B from 150 to 200. Equal texts with another
// column between them stay two bands.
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
  // Runs without text are dropped only now, since they were needed to end the band before them.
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
  // With no scrolling column there is no average to take; the tree's indent serves as the step, or
  // 18 without a tree.
  if (n == 0) return FHeader->Tree() ? static_cast<int32_t>(FHeader->Tree()->Indent()) : 18;
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(sum) / static_cast<double>(n)));
}

// Gives client coordinates, so a scrolling column may lie partly or wholly at negative positions.
// An invalid column yields the full client width.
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

// The left edge belongs to a column and the right edge to the next one. The first match in display
// order wins, so a fixed column placed before the scrolling ones hides those that slid under it.
// Left and Right are written only on a hit.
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
  // Without a tree there is no room to share out, and the column ends at its minimum width.
  int32_t available = tree ? tree->ClientWidth() : 0;
  for (const auto& c : FItems)
    if (c.get() != column && c->Visible()) available -= c->Width();
  // A client width of 500 with the others at 420 leaves 80. With the others at 600 the room is
  // -100, and the column stops at its minimum.
  int32_t w = std::max(column->MinWidth(), std::min(available, column->MaxWidth()));
  // Force runs the update and the resize event even if the width stays the same.
  if (!Force && w == column->Width()) return;
  // The fields are written directly because SetWidth would call back into this method.
  column->FPreviousWidth = column->FWidth;
  column->FWidth = w;
  UpdatePositions();
  if (tree) tree->DoColumnResize(index);
}

void TVirtualTreeColumns::RestorePreviousWidths() {
  // Walks the display positions from last to first and gives each resizable,
  // visible column its own previous width.
  for (size_t p = FPositionToIndex.size(); p-- > 0;) {
    TVirtualTreeColumn* c = GetItem(FPositionToIndex[p]);
    // SetWidth saves the width it replaces, so a second call undoes the first: 80 with a previous
    // 50 becomes 50 with a previous 80.
    if (c->Visible() && c->Options().Contains(coResizable)) c->SetWidth(c->PreviousWidth());
  }
}

TRect TVTHeader::HeaderRect() const {
  if (!FOptions.Contains(hoVisible) || !FOwner) return TRect{};
  // The tree's rectangle is refreshed on each request, so callers do not depend on an earlier
  // layout pass. A hidden header returned an empty one above.
  FOwner->UpdateHeaderRect();
  return FOwner->HeaderRect();
}

bool TVTHeader::InHeaderSplitterArea(TPoint P) const {
  if (!FOptions.Contains(hoVisible)) return false;
  TRect r = HeaderRect();
  // Reaches two pixels to either side of the bottom edge, so it extends into the first rows: with
  // the edge at 25, Y from 23 to 27 counts.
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
    // A column is resized at its trailing edge: the left one right-to-left,
    // where the columns hang from the client area's right end.
    const int32_t border = rtl ? left : right;
    // The border of a scrolling column that has moved under the fixed area cannot be seen and must
    // not be grabbed.
    if (!c->Fixed() && border <= fixedWidth) continue;
    const int32_t inside = rtl ? P.X - border : border - P.X;  // > 0 inside the column
    // Three pixels count inside the column and four beyond it. Left-to-right with a border at 100,
    // X from 98 to 104 hits.
    if ((inside >= 0 && inside < 3) || (inside < 0 && -inside < 5)) {
      // The search goes on, as a narrow neighbour may have a border within reach too.
      if (!c->Options().Contains(coResizable)) continue;
      bool allowed = true;
      if (FOwner->OnCanSplitterResizeColumn)
        FOwner->OnCanSplitterResizeColumn(const_cast<TVTHeader*>(this), P, c->Index(), allowed);
      if (allowed) return c->Index();
    }
  }
  return NoColumn;
}

TColumnIndex TVTHeader::ColumnResizeIndex(TPoint P) const {
  // A hidden header has no borders to drag.
  if (!FOptions.Contains(hoColumnResize) || !FOptions.Contains(hoVisible)) return NoColumn;
  // Below the header a drag is possible only if there is a fixed area to resize.
  if (!InHeader(P) && FColumns.GetVisibleFixedWidth() == 0) return NoColumn;
  const TColumnIndex c = DetermineSplitterIndex(P);
  if (c == NoColumn || InHeader(P)) return c;
  // Below the header only the border of the fixed area counts.
  const TColumnIndex next = FColumns.GetNextVisibleColumn(c);
  // That border belongs to a fixed column whose next visible column is not fixed or does not
  // exist.
  return FColumns[c]->Fixed() && (next == InvalidColumn || !FColumns[next]->Fixed()) ? c : NoColumn;
}

bool TVTHeader::HeightSplitterAllowed(TPoint P) const {
  if (!FOptions.Contains(hoHeightResize) || !InHeaderSplitterArea(P)) return false;
  bool allowed = true;
  if (FOwner && FOwner->OnCanSplitterResizeHeader)
    FOwner->OnCanSplitterResizeHeader(const_cast<TVTHeader*>(this), P, allowed);
  return allowed;
}

// Returns true if the header took the press, so the tree leaves it alone. A left press is tried as
// a height drag, then as a column border, and last as a press on a column; the pending states
// decide on the first move whether it becomes a drag.
bool TVTHeader::HandleMouseDown(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (!FOwner) return false;
  if (Button != mbLeft) {
    if (!InHeader(P)) return false;
    FOwner->DoHeaderMouseDown(Button, Shift, P.X, P.Y);
    return true;
  }
  FOwner->CancelHint();
  FOwner->StopTimer(tkScroll);
  FOwner->DoStateChange({}, {tsScrolling, tsScrollPending});
  // Comes before the column borders, so the height wins where the two zones overlap.
  if (HeightSplitterAllowed(P)) {
    FState = hsHeightTrackPending;
    // Keeps the grab point steady under the mouse. With the header's top at 0 and a height of 25,
    // a grab at 27 stores 2; moving to 37 then gives 37 - 2 - 25 = 10 more pixels.
    FHeightTrackStart = P.Y - FHeight;  // where in the splitter zone it was grabbed
    FColumns.HoverIndex = NoColumn;
    if (FOwner->OnBeforeHeaderHeightTracking) FOwner->OnBeforeHeaderHeightTracking(this, Shift);
    if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
    return true;
  }
  {
    const TColumnIndex c = ColumnResizeIndex(P);
    if (c != NoColumn) {
      FColumns.TrackIndex = c;
      int32_t left = 0, right = 0;
      FColumns.GetColumnBounds(c, left, right);
      // The edge that stays put during the drag; the new width is the mouse's distance from it.
      FTrackAnchor = FOwner->BiDiMode() == bdRightToLeft ? right : left;
      FColumns.HoverIndex = NoColumn;
      if (FOwner->OnBeforeColumnWidthTracking) FOwner->OnBeforeColumnWidthTracking(this, c, Shift);
      FState = hsColumnWidthTrackPending;
      if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
      return true;
    }
  }
  if (!InHeader(P)) return false;
  TColumnIndex pressed = InGroupBand(P) ? InvalidColumn : FColumns.ColumnFromPosition(P.X, true);
  if (pressed >= 0) {
    TVirtualTreeColumn* c = FColumns.GetItem(pressed);
    if (c->Options().Contains(coEnabled) && c->Options().Contains(coAllowClick)) {
      FColumns.DownIndex = pressed;
      int32_t left = 0, right = 0;
      FColumns.GetColumnBounds(pressed, left, right);
      const TPoint local{P.X - left, P.Y - HeaderRect().Top};
      // The glyph's rectangle is relative to the column, so the mouse position is brought into the
      // same terms first.
      FColumns.CheckBoxHit = c->CheckBox() && c->HasGlyphRect() && c->GlyphRect().Contains(local);
      Invalidate(pressed);
    }
    // A draggable column may also have been marked as pressed above: the same press can still end
    // as a click or a drag.
    if (FOptions.Contains(hoDrag) && c->Options().Contains(coDraggable)) {
      FDragStart = P;
      FDragIndex = pressed;
      FState = hsDragPending;
      if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(true);
    }
  }
  FOwner->DoHeaderMouseDown(Button, Shift, P.X, P.Y);
  return true;
}

// The event may replace the chosen cursor or supply one where there is no splitter. If the default
// remains, false leaves the cursor to the tree.
bool TVTHeader::ChooseCursor(TPoint P) {
  TVTCursor cursor = crDefault;
  if (HeightSplitterAllowed(P))
    cursor = crVSplit;
  else if (ColumnResizeIndex(P) != NoColumn)
    cursor = crHSplit;
  FOwner->DoGetHeaderCursor(cursor);
  if (cursor == crDefault) return false;
  if (FOwner->Platform()) FOwner->Platform()->SetCursor(cursor);
  return true;
}

bool TVTHeader::HandleMouseMove(TShiftState Shift, TPoint P) {
  if (!FOwner) return false;
  // The first move after the press turns a pending resize into a real one; unlike a column drag,
  // it needs no minimum distance.
  if (FState == hsColumnWidthTrackPending) FState = hsColumnWidthTracking;
  if (FState == hsHeightTrackPending) FState = hsHeightTracking;
  switch (FState) {
    case hsColumnWidthTracking: {
      TVirtualTreeColumn* c = FColumns.GetItem(FColumns.TrackIndex);
      if (!c) return true;
      TPoint anchor{FTrackAnchor, P.Y};
      bool allowed = true;
      if (FOwner->OnColumnWidthTracking) FOwner->OnColumnWidthTracking(this, c->Index(), Shift, anchor, P, allowed);
      if (!allowed) return true;
      const bool rtl = FOwner->BiDiMode() == bdRightToLeft;
      // With the anchor at 100 and the mouse at 180 the column becomes 80 wide. The handler
      // received the anchor by reference and may have shifted it.
      const int32_t width = rtl ? anchor.X - P.X : P.X - anchor.X;
      TColumnIndex autoSize = FAutoSizeIndex;
      if (autoSize < 0 || autoSize >= FColumns.Count()) autoSize = FColumns.Count() - 1;
      const TColumnIndex neighbour =
          rtl ? FColumns.GetPreviousVisibleColumn(c->Index()) : FColumns.GetNextVisibleColumn(c->Index());
      TVirtualTreeColumn* n = FColumns.GetItem(neighbour);
      if (FOptions.Contains(hoAutoResize) && c->Index() == autoSize && n && n->Options().Contains(coResizable) &&
          width > c->MinWidth() && width < c->MaxWidth()) {
        // The auto-size column follows the room; its neighbour gives or takes it.
        n->SetWidth(n->Width() - (width - c->Width()));
      } else {
        c->SetWidth(width);
      }
      FOwner->UpdateHorizontalRange();
      InvalidateHeader();
      FOwner->Invalidate();
      return true;
    }
    case hsHeightTracking: {
      // How far the bottom edge would move (from where it was grabbed); the
      // handler may change it, to snap the height for instance.
      TPoint at{P.X, P.Y - HeaderRect().Top - FHeightTrackStart - FHeight};
      bool allowed = true;
      if (FOwner->OnHeaderHeightTracking) FOwner->OnHeaderHeightTracking(this, at, Shift, allowed);
      if (allowed) SetHeight(std::max(0, FHeight + at.Y));
      FOwner->Invalidate();
      return true;
    }
    case hsDragPending:
    case hsDragging: {
      if (FState == hsDragPending) {
        TSize threshold = FOwner->Platform() ? FOwner->Platform()->DragThreshold() : TSize{4, 4};
        if (!FOptions.Contains(hoDrag)) return true;
        // Up to the threshold in both directions the press remains a possible click; with a
        // threshold of 4, a move of 5 starts the drag.
        if (std::abs(P.X - FDragStart.X) <= threshold.cx && std::abs(P.Y - FDragStart.Y) <= threshold.cy) return true;
        // A refusal leaves the state pending, so the question is put again on the next move, and a
        // release still counts as a click.
        if (!FOwner->DoHeaderDragging(FDragIndex)) return true;
        Invalidate(FColumns.DownIndex);
        // With the pressed column forgotten, the release at the end of the drag cannot become a
        // click.
        FColumns.DownIndex = NoColumn;
        FColumns.HoverIndex = NoColumn;
        FDropTarget = NoColumn;
        FState = hsDragging;
        if (FOwner->Platform()) FOwner->Platform()->SetCursor(crDrag);
      }
      int32_t left = 0, right = 0;
      TColumnIndex target = FColumns.ColumnFromPosition(P.X, true, &left, &right);
      // The left half of the target means dropping before it: over a column from 100 to 200, X =
      // 149 is before and 150 is after.
      bool before = P.X < (left + right) / 2;
      // Repaints only when the drop mark would move, not on each mouse move.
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
    FOwner->DoHeaderMouseMove(Shift, P.X, P.Y);
    TColumnIndex hover = InGroupBand(P) ? NoColumn : FColumns.ColumnFromPosition(P.X, true);
    if (hover != FColumns.HoverIndex || (FColumns.DownIndex != NoColumn && FColumns.DownIndex != hover)) {
      FColumns.HoverIndex = hover;
      InvalidateHeader();
      // A new column under the mouse has its own hint: the one showing goes.
      if (FOptions.Contains(hoShowHint) && FOwner->TreeStates().Contains(tsHint)) FOwner->CancelHint();
    }
  } else if (FColumns.HoverIndex != NoColumn || FColumns.DownIndex != NoColumn) {
    Invalidate(FColumns.HoverIndex);
    // Leaving the header gives up the press, so letting go of the button elsewhere does not click
    // the column.
    FColumns.HoverIndex = NoColumn;
    FColumns.ClickIndex = NoColumn;
    FColumns.DownIndex = NoColumn;
  }
  // A cursor of the header's own takes the move; any other move is the tree's
  // too (its hot row and its cursor follow the mouse into the header).
  return ChooseCursor(P);
}

bool TVTHeader::HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (!FOwner) return false;
  // Kept because FState may return to idle before the last checks below.
  const THeaderState state = FState;
  if (Button == mbRight) {
    if (!InHeader(P)) return false;
    FOwner->CancelHint();
    // Forced, because HandleMouseDown records no pressed column for the right and middle buttons
    // and there is nothing to compare with.
    HandleHeaderClick(P, Button, true, false, Shift);
    FColumns.TrackIndex = NoColumn;
    FOwner->DoHeaderMouseUp(Button, Shift, P.X, P.Y);
    // The header's own menu, else the one OnGetPopupMenu names for the column.
    TPopupMenu* menu = FPopupMenu;
    if (!menu) {
      const TColumnIndex column = InGroupBand(P) ? NoColumn : FColumns.ColumnFromPosition(P.X, true);
      if (FOwner->OnGetPopupMenu) {
        bool askParent = true;
        FOwner->OnGetPopupMenu(FOwner, nullptr, column, P, askParent, menu);
      }
    }
    if (menu && FOwner->Platform()) {
      FOwner->StopTimer(tkScroll);
      FColumns.HoverIndex = NoColumn;
      // Capture goes before the menu opens, so the menu can receive the mouse.
      FOwner->Platform()->SetCapture(false);
      FOwner->Platform()->ShowPopupMenu(menu, P);
    }
    return true;
  }
  if (Button == mbMiddle) {
    if (!InHeader(P)) return false;
    HandleHeaderClick(P, Button, true, false, Shift);
    FOwner->DoHeaderMouseUp(Button, Shift, P.X, P.Y);
    return true;
  }
  FOwner->CancelHint();
  if (state != hsIdle) {
    if (FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(false);
    if (state == hsColumnWidthTracking && !InHeader(P) && FOwner->Platform()) FOwner->Platform()->SetCursor(crDefault);
    if (state == hsDragging) {
      if (FOwner->Platform()) FOwner->Platform()->SetCursor(crDefault);
      TVirtualTreeColumn* dragged = FColumns.GetItem(FDragIndex);
      TVirtualTreeColumn* target = FColumns.GetItem(FDropTarget);
      if (dragged && target && target != dragged && InHeader(P)) {
        const uint32_t old = dragged->Position();
        const uint32_t t = target->Position();
        // SetPosition counts with the dragged column already taken out, so a move to the right
        // needs one slot less. In A B C D, dropping A before C gives slot 1 (B A C D) and after C
        // slot 2 (B C A D); dropping D before B gives slot 1 (A D B C).
        uint32_t to;
        if (FDropBefore)
          to = t > old ? (t > 0 ? t - 1 : 0) : t;
        else
          to = t > old ? t : t + 1;
        dragged->SetPosition(to);
        FOwner->DoHeaderDragged(FDragIndex, old);
      } else if (dragged) {
        // Outside the header, or on no other column: nothing moves.
        FOwner->DoHeaderDraggedOut(FDragIndex, P);
      }
      FDropTarget = NoColumn;
      InvalidateHeader();
    } else if (state == hsDragPending) {
      // The press never passed the drag threshold and so is a click. The state is idle before the
      // click handlers run, so they find no drag in progress.
      FState = hsIdle;
      if (FColumns.DownIndex != NoColumn) HandleHeaderClick(P, Button, false, false, Shift);
    }
    FOwner->DoHeaderMouseUp(Button, Shift, P.X, P.Y);
    if (state == hsColumnWidthTracking || state == hsColumnWidthTrackPending) {
      if (FOwner->OnAfterColumnWidthTracking) FOwner->OnAfterColumnWidthTracking(this, FColumns.TrackIndex);
      Invalidate(FColumns.TrackIndex);
    }
    if ((state == hsHeightTracking || state == hsHeightTrackPending) && FOwner->OnAfterHeaderHeightTracking)
      FOwner->OnAfterHeaderHeightTracking(this);
    // The indices are cleared only here, since the events above still pass them on.
    Invalidate(FColumns.DownIndex);
    FState = hsIdle;
    FColumns.DownIndex = NoColumn;
    FColumns.TrackIndex = NoColumn;
    FDragIndex = NoColumn;
    return true;
  }
  if (!InHeader(P)) return false;
  // Reached when the pressed column cannot be dragged and so no state was entered.
  if (FColumns.DownIndex != NoColumn) HandleHeaderClick(P, Button, false, false, Shift);
  Invalidate(FColumns.DownIndex);
  FColumns.DownIndex = NoColumn;
  return true;
}

bool TVTHeader::HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint P) {
  if (!FOwner) return false;
  if (FOptions.Contains(hoHeightDblClickResize) && InHeaderSplitterArea(P) && FDefaultHeight > 0) {
    TPoint at = P;
    bool allowed = true;
    if (FOwner->OnHeaderHeightDblClickResize) FOwner->OnHeaderHeightDblClickResize(this, at, Shift, allowed);
    if (allowed) SetHeight(FMinHeight);
    return true;
  }
  if (!InHeader(P)) return false;
  if (Button == mbLeft && FOptions.Contains(hoDblClickResize)) {
    TColumnIndex c = DetermineSplitterIndex(P);
    if (c != NoColumn) {
      bool allowed = true;
      if (FOwner->OnColumnWidthDblClickResize) FOwner->OnColumnWidthDblClickResize(this, c, Shift, P, allowed);
      if (allowed) {
        // AutoFitColumns takes display positions, so one column is given as a range of its own
        // position.
        uint32_t pos = FColumns.GetItem(c)->Position();
        AutoFitColumns(smaUseColumnOption, static_cast<TColumnIndex>(pos), static_cast<TColumnIndex>(pos));
      }
      return true;
    }
  }
  if (Button != mbLeft) HandleHeaderClick(P, Button, true, true, Shift);
  return true;
}

// Gives up a running drag or resize without a drop. The closing events of width and height
// tracking still fire, so a handler that saw one begin also sees it end. Widths and heights
// already applied stay.
void TVTHeader::CancelTracking() {
  if (FState == hsIdle) return;
  if (FOwner && FOwner->HandleAllocated()) FOwner->Platform()->SetCapture(false);
  if (FState == hsDragging && FOwner && FOwner->Platform()) FOwner->Platform()->SetCursor(crDefault);
  if (FOwner && (FState == hsColumnWidthTracking || FState == hsColumnWidthTrackPending) &&
      FOwner->OnAfterColumnWidthTracking)
    FOwner->OnAfterColumnWidthTracking(this, FColumns.TrackIndex);
  if (FOwner && (FState == hsHeightTracking || FState == hsHeightTrackPending) && FOwner->OnAfterHeaderHeightTracking)
    FOwner->OnAfterHeaderHeightTracking(this);
  FState = hsIdle;
  FDropTarget = NoColumn;
  FDragIndex = NoColumn;
  FColumns.TrackIndex = NoColumn;
  FColumns.DownIndex = NoColumn;
  InvalidateHeader();
}

void TVTHeader::MouseLeave() {
  Invalidate(FColumns.HoverIndex);
  FColumns.HoverIndex = NoColumn;
  FColumns.ClickIndex = NoColumn;
  FColumns.DownIndex = NoColumn;
  FColumns.CheckBoxHit = false;
}

// Works out what was hit, updates a check box, sorts if asked to and raises the click event, in
// that order, so handlers find the new check state and sort order in place.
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
  // Unless forced, the release has to be over the column that was pressed; moving to another
  // column before letting go reports a click on none.
  if (c && c->Options().Contains(coAllowClick) && (Force || column == FColumns.DownIndex)) {
    FColumns.ClickIndex = column;
    info.Column = column;
    info.HitPosition = THeaderHitPositions{hhiOnColumn};
    // The glyph (image or check box) as the last header paint placed it.
    int32_t left = 0, right = 0;
    FColumns.GetColumnBounds(column, left, right);
    const TPoint local{P.X - left, P.Y - HeaderRect().Top};
    if (c->HasGlyphRect() && c->GlyphRect().Contains(local)) {
      info.HitPosition.Include(hhiOnIcon);
      if (c->CheckBox()) {
        info.HitPosition.Include(hhiOnCheckbox);
        if (Button == mbLeft) FOwner->UpdateColumnCheckState(c);
      }
    }
  } else {
    FColumns.ClickIndex = NoColumn;
    info.Column = NoColumn;
    info.HitPosition = THeaderHitPositions{hhiNoWhere};
  }
  // A click that toggles a check box does not sort as well, nor does one in the group band, which
  // has no column.
  if (FOptions.Contains(hoHeaderClickAutoSort) && Button == mbLeft && !IsDoubleClick && info.Column >= 0 &&
      !info.HitPosition.Contains(hhiOnCheckbox)) {
    // Clicking the sort column again reverses it; a direction other than descending becomes
    // descending.
    if (info.Column == FSortColumn) {
      SetSortDirection(FSortDirection == sdDescending ? sdAscending : sdDescending);
    } else {
      // Both change before the single re-sort.
      FSortDirection = c->DefaultSortDirection();
      SetSortColumn(info.Column);
    }
  }
  if (IsDoubleClick)
    FOwner->DoHeaderDblClick(info);
  else
    FOwner->DoHeaderClick(info);
  InvalidateHeader();
}

// First and Last are display positions; a negative Last means up to the end. Hidden columns and
// those without coResizable are passed over.
void TVTHeader::AutoFitColumns(TSmartAutoFitType SmartAutoFitType, TColumnIndex First, TColumnIndex Last) {
  if (!FOwner) return;
  First = std::max<TColumnIndex>(First, 0);
  if (Last < 0) Last = FColumns.Count() - 1;
  Last = std::min(Last, FColumns.Count() - 1);
  if (Last < First) return;
  FOwner->StartOperation(okAutoFitColumns);
  TFinally end([this] { FOwner->EndOperation(okAutoFitColumns); });
  // The mode is passed by reference, so a handler can change it for the whole run.
  if (FOwner->OnBeforeAutoFitColumns) FOwner->OnBeforeAutoFitColumns(this, SmartAutoFitType);
  for (TColumnIndex p = First; p <= Last; ++p) {
    TVirtualTreeColumn* c = FColumns.ColumnAtPosition(static_cast<uint32_t>(p));
    if (!c || !c->Visible() || !c->Options().Contains(coResizable)) continue;
    // A fresh copy for each column: what the per-column handler changes does not carry over to the
    // next one.
    TSmartAutoFitType type = SmartAutoFitType;
    bool allowed = true;
    if (FOwner->OnBeforeAutoFitColumn) FOwner->OnBeforeAutoFitColumn(this, c->Index(), type, allowed);
    // After a cancel the remaining columns are skipped in turn, but the operation is still closed
    // and the final event still raised.
    if (!allowed || FOwner->OperationCanceled()) continue;
    const bool smart = type == smaAllColumns || (type == smaUseColumnOption && c->Options().Contains(coSmartResize));
    // SetWidth applies the column's limits, so content wider than the maximum is not fully shown.
    c->SetWidth(FOwner->GetMaxColumnWidth(c->Index(), smart));
    if (FOwner->OnAfterAutoFitColumn) FOwner->OnAfterAutoFitColumn(this, c->Index());
  }
  if (FOwner->OnAfterAutoFitColumns) FOwner->OnAfterAutoFitColumns(this);
  FColumns.UpdatePositions();
  FOwner->UpdateHorizontalRange();
}

}  // namespace lorimand

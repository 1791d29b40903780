// Node geometry and hit testing: the line pieces of a row's indentation, display
// rectangles, indentation, content widths, images and check boxes of a row, and
// what a client point hits.
//
// Never changes nodes or selection; it answers questions about where things
// are.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Line images

int32_t TBaseVirtualTree::GetLevelDifference(PVirtualNode Node1, PVirtualNode Node2) const {
  // Node2's level minus Node1's. Both are made signed before the subtraction so the result can go
  // negative: levels 3 and 1 give -2.
  return static_cast<int32_t>(GetNodeLevel(Node2)) - static_cast<int32_t>(GetNodeLevel(Node1));
}

// Fills LineImage with one entry per indentation step, outermost first and the node's own step
// last, and returns how many of its ancestors are selected. A null node or the root gives an empty
// list and 0.
int32_t TBaseVirtualTree::DetermineLineImages(PVirtualNode Node, std::vector<TVTLineType>& LineImage) {
  LineImage.clear();
  if (!Node || Node == FRoot) return 0;
  int32_t selectLevel = 0;
  // The walk starts at the parent, so the node's own selection does not count.
  for (PVirtualNode p = Node->Parent; p != FRoot; p = p->Parent)
    if (p->States.Contains(vsSelected)) ++selectLevel;
  const TVTPaintOptions paint = FOptions->PaintOptions();
  const bool showRoot = paint.Contains(toShowRoot);
  // A node at level 2 gets three steps when the root level is shown and two when it is not. A
  // top-level node without the root level has none, and the return below keeps steps - 1 from
  // wrapping around.
  const size_t steps = (showRoot ? 1u : 0u) + GetNodeLevel(Node);
  LineImage.assign(steps, ltNone);
  // Without tree lines the ltNone entries stay in the list, so its length still tells the depth.
  if (!paint.Contains(toShowTreeLines) || steps == 0) return selectLevel;
  const bool topLevel = Node->Parent == FRoot;
  size_t pos = steps - 1;
  if (paint.Contains(toChildrenAbove)) {
    const bool prev = HasVisiblePreviousSibling(Node);
    const bool next = HasVisibleNextSibling(Node);
    // The parent's row lies below its children in this mode, so the line of a nested node goes on
    // downwards even after its last sibling. Only a top-level node needs a next sibling for that.
    if (prev)
      LineImage[pos] = (!topLevel || next) ? ltTopDownRight : ltTopRight;
    else
      LineImage[pos] = (!topLevel || next) ? ltBottomRight : ltRight;
    for (PVirtualNode p = Node->Parent; p != FRoot && pos > 0; p = p->Parent)
      LineImage[--pos] = HasVisiblePreviousSibling(p) ? ltTopDown : ltNone;
    return selectLevel;
  }
  if (!topLevel) {
    LineImage[pos] = HasVisibleNextSibling(Node) ? ltTopDownRight : ltTopRight;
    // Fills the steps from right to left, with a vertical line wherever an ancestor still has a
    // visible sibling to come. It stops before the top-level ancestor, whose line depends on
    // toShowRootTreeLines and is set below.
    for (PVirtualNode p = Node->Parent; p->Parent != FRoot && pos > 0; p = p->Parent)
      LineImage[--pos] = HasVisibleNextSibling(p) ? ltTopDown : ltNone;
  }
  if (showRoot && paint.Contains(toShowRootTreeLines)) {
    if (topLevel) {
      const bool first = !HasVisiblePreviousSibling(Node);
      const bool last = !HasVisibleNextSibling(Node);
      // An only top-level node gets just the branch to the right; the first of several starts the
      // line downwards, the last one ends it, and those between carry it through.
      LineImage[0] = first && last ? ltRight : last ? ltTopRight : first ? ltBottomRight : ltTopDownRight;
    } else {
      // For a nested node, step 0 belongs to its top-level ancestor: the line passes by only if
      // that ancestor has a visible sibling after it.
      PVirtualNode top = Node;
      while (top->Parent != FRoot) top = top->Parent;
      LineImage[0] = HasVisibleNextSibling(top) ? ltTopDown : ltNone;
    }
  }
  return selectLevel;
}

// ---------------------------------------------------------------------------
// Node geometry

int32_t TBaseVirtualTree::NodeIndent(PVirtualNode Node) const {
  const TVTPaintOptions paint = FOptions->PaintOptions();
  // With a fixed indent each node is indented by one step, whatever its level.
  if (paint.Contains(toFixedIndent)) return static_cast<int32_t>(FIndent);
  // With FIndent 18 and the root level shown, a node at level 2 is indented by 3 * 18 = 54.
  const int32_t levels = static_cast<int32_t>(GetNodeLevel(Node)) + (paint.Contains(toShowRoot) ? 1 : 0);
  return levels * static_cast<int32_t>(FIndent);
}

// Display rectangles, column measuring and hit testing all ask this before they add the check box
// width, so their offsets agree. Without a check image no room is reserved.
bool TBaseVirtualTree::ShowsCheckBox(PVirtualNode Node) const {
  return FOptions->MiscOptions().Contains(toCheckSupport) && Node && Node->CheckType != ctNone &&
         FImageSizes[iiCheck].cx > 0;
}

TSize TBaseVirtualTree::ImageSize(TVTImageInfoIndex Which) const {
  const TSize natural = FImageSizes[Which];
  // Only normal and state images can have a width of their own; 0 stands for the natural size.
  const int32_t width = Which == iiNormal ? FImagesWidth : Which == iiState ? FStateImagesWidth : 0;
  if (width <= 0 || natural.cx <= 0) return natural;
  const int32_t w = Scaled(width);
  // The height follows the width in proportion: a natural 16 x 12 at a scaled width of 32 becomes
  // 32 x 24. The product is taken in 64 bits so it cannot overflow, and the return above rules out
  // a division by zero.
  return TSize{w, static_cast<int32_t>(static_cast<int64_t>(w) * natural.cy / natural.cx)};
}

// May initialize the node and run the image index handlers, so it is not a plain lookup.
bool TBaseVirtualTree::HasImage(PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column) {
  const TVTImageInfoIndex which = Kind == ikState ? iiState : iiNormal;
  if (FImageSizes[which].cx <= 0 || (!OnGetImageIndex && !OnGetImageIndexEx) || !Node || Node == FRoot) return false;
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  bool ghosted = false;
  // Starts at -1 so that an index left unset counts as no image.
  int32_t index = -1;
  DoGetImageIndex(Node, Kind, Column, ghosted, index);
  return index >= 0;
}

// Measures nothing. With a width of 0, hit testing in a left-aligned cell with room to spare
// reports the space right of the text, not the label.
int32_t TBaseVirtualTree::DoGetNodeWidth(PVirtualNode, TColumnIndex, TCanvas*) { return 0; }

int32_t TBaseVirtualTree::RowAnchor(PVirtualNode Node, int32_t ElementHeight) const {
  const int32_t height = Node->NodeHeight;
  // Align is a distance in pixels from the bottom or top edge in the first two cases and a
  // percentage of the height in the default one.
  switch (FNodeAlignment) {
    case naFromBottom:
      return height - Node->Align;
    case naFromTop:
      return Node->Align;
    default:
      // Yields the element's centre and keeps the element inside the row for 0 to 100 percent. In
      // a row of 20 with an element of 16, Align 0 gives 8, 50 gives 10 and 100 gives 12.
      if (ElementHeight > 0) return ((height - ElementHeight) * Node->Align / 100) + ElementHeight / 2;
      return height * Node->Align / 100;
  }
}

// Works out the row in absolute coordinates, narrows it to the column and, with TextOnly, to the
// text, then moves it to client coordinates. An empty rectangle at the origin means the node has
// no row to show, which callers test for.
TRect TBaseVirtualTree::GetDisplayRect(PVirtualNode Node, TColumnIndex Column, bool TextOnly, bool Unclipped,
                                       bool ApplyCellContentMargin) {
  if (!Node || Node == FRoot) return TRect{};
  if (!Node->States.Contains(vsInitialized)) InitNode(Node);
  if (!IsEffectivelyVisible(Node) || IsEffectivelyFiltered(Node)) return TRect{};
  if (!FOptions->PaintOptions().Contains(toFixedIndent) && !FullyVisible(Node)) return TRect{};
  uint32_t top = 0;
  if (!GetNodeTop(Node, top)) {
    if (!FOptions->PaintOptions().Contains(toFixedIndent)) return TRect{};
    // Below a collapsed or hidden ancestor: the row would start after the
    // visible rows that come before the node.
    for (PVirtualNode n = GetFirstVisibleNoInit(nullptr, true, false); n && CompareNodePositions(n, Node, true) < 0;
         n = GetNextVisibleNoInit(n, true))
      top += n->NodeHeight;
  }
  TVirtualTreeColumns& columns = FHeader->Columns();
  const bool main = IsMainColumn(Column);
  TRect r{0, static_cast<int32_t>(top), std::max(ClientWidth(), FRangeX),
          static_cast<int32_t>(top) + static_cast<int32_t>(Node->NodeHeight)};
  TBiDiMode bidi = FBiDiMode;
  TAlignment alignment = FAlignment;
  if (columns.IsValidColumn(Column)) {
    int32_t left = 0, right = 0;
    columns.GetColumnBounds(Column, left, right);
    r.Left = left;
    // Leaves out the column's last pixel: bounds of 100 and 200 give a right edge of 199. GetHint
    // compares with the same edge when it looks for cut-off text.
    r.Right = right - 1;
    bidi = columns.GetItem(Column)->BiDiMode();
    alignment = columns.GetItem(Column)->Alignment();
  } else {
    // The whole row: the columns, or at least the client area.
    r.Left = std::min(0, -FEffectiveOffsetX);
    // With a client width of 300, a range of 500 and an offset of 120, the row reaches from -120
    // to 380.
    r.Right = std::max(ClientWidth(), FRangeX - FEffectiveOffsetX);
  }
  // FOffsetY is added here and taken off again in GetNodeAt, so it is negative once scrolled down:
  // an absolute top of 100 with an offset of -40 lands at 60.
  r.Offset(0, FOffsetY);
  if (TextOnly) {
    // The parts and their gaps of 2 pixels must match DetermineHitPositionLTR, or clicks would
    // miss what the rectangle shows.
    int32_t offset = static_cast<int32_t>(FMargin);
    if (main) {
      offset += NodeIndent(Node);
      if (ShowsCheckBox(Node)) offset += FImageSizes[iiCheck].cx + 2;
    }
    if (HasImage(Node, ikState, Column)) offset += ImageSize(iiState).cx + 2;
    if (HasImage(Node, ikNormal, Column)) offset += ImageSize(iiNormal).cx + 2;
    // Right-to-left cells start at the right edge, so the offset comes off there and left and
    // right alignment trade places.
    if (bidi == bdRightToLeft) {
      r.Right -= offset;
      if (alignment == taLeftJustify)
        alignment = taRightJustify;
      else if (alignment == taRightJustify)
        alignment = taLeftJustify;
    } else {
      r.Left += offset;
    }
    const int32_t textWidth = DoGetNodeWidth(Node, Column);
    // Taken before the content margin shrinks the rectangle, so the text height below is limited
    // by the full row.
    const int32_t rowHeight = r.Height();
    if (ApplyCellContentMargin && OnBeforeCellPaint) {
      TRect content = r;
      DoBeforeCellPaint(MeasureCanvas(), Node, Column, cpmGetContentMargin, r, content);
      r = content;
    }
    if (Unclipped) {
      // Text too wide for the cell is anchored where reading starts, so that it spills over at its
      // end.
      if (r.Width() < textWidth) alignment = bidi == bdRightToLeft ? taRightJustify : taLeftJustify;
      const int32_t textHeight = FPlatform ? std::min<int32_t>(FPlatform->FontHeight(), rowHeight) : 0;
      if (r.Height() < textHeight) {
        // Rounded up so the result is never lower than the text: a height of 13 for a text of 16
        // grows by 2 on both sides, to 17.
        const int32_t grow = (textHeight - r.Height() + 1) / 2;
        r.Top -= grow;
        r.Bottom += grow;
      }
    }
    // Clipped text that does not fit keeps the whole remaining cell as its rectangle.
    if (Unclipped || textWidth < r.Width()) {
      switch (alignment) {
        case taLeftJustify:
          r.Right = r.Left + textWidth - (Unclipped ? 1 : 0);
          break;
        case taRightJustify:
          r.Left = r.Right - textWidth;
          break;
        case taCenter:
          r.Left = (r.Left + r.Right - textWidth) / 2;
          r.Right = r.Left + textWidth;
          break;
      }
    }
  }
  r.Offset(0, HeaderHeightShown());
  return r;
}

// Returns the widest content among the visible nodes, or with UseSmartColumnWidth among the rows
// now in the window. It does not set the column's width.
int32_t TBaseVirtualTree::GetMaxColumnWidth(TColumnIndex Column, bool UseSmartColumnWidth) {
  TVirtualTreeColumn* c = FHeader->Columns().GetItem(Column);
  // Only an operation still running can be cancelled: a flag left by one
  // that ended must not stop later measuring.
  if (OperationCanceled()) return c ? c->Width() : 0;
  StartOperation(okGetMaxColumnWidth);
  // Ends the operation on every way out, also when an event handler raises.
  TFinally end([this] { EndOperation(okGetMaxColumnWidth); });
  if (OnBeforeGetMaxColumnWidth) OnBeforeGetMaxColumnWidth(FHeader.get(), Column, UseSmartColumnWidth);
  PVirtualNode first = nullptr;
  PVirtualNode stop = nullptr;
  if (UseSmartColumnWidth && HandleAllocated()) {
    first = GetTopNode();
    PVirtualNode last = GetBottomNode();
    // The first node after the window's last row, where the loop ends. Without a bottom node it is
    // null and the loop runs to the last visible node.
    stop = last ? GetNextVisible(last, true) : nullptr;
  } else {
    first = GetFirstVisible(nullptr, true);
  }
  const bool main = IsMainColumn(Column);
  int32_t result = 0;
  bool withImage = false;
  // Cancelling is checked before each row; the widest row so far is then the result.
  for (PVirtualNode n = first; n && n != stop && !FOperationCanceled; n = GetNextVisible(n, true)) {
    int32_t w = static_cast<int32_t>(FMargin) + (main ? NodeIndent(n) : 0);
    if (main && ShowsCheckBox(n)) w += FImageSizes[iiCheck].cx + 2;
    // Once a row has a normal image, the rows after it reserve the image width too, and HasImage
    // is not asked again.
    if (!withImage) withImage = HasImage(n, ikNormal, Column);
    if (withImage) w += ImageSize(iiNormal).cx + 2;
    if (HasImage(n, ikState, Column)) w += ImageSize(iiState).cx + 2;
    w += DoGetNodeWidth(n, Column) + DoGetNodeExtraWidth(n, Column) + DoGetCellContentMargin(n, Column).X;
    result = std::max(result, w);
  }
  if (FOptions->PaintOptions().Contains(toShowVertGridLines)) ++result;
  if (OnAfterGetMaxColumnWidth) OnAfterGetMaxColumnWidth(FHeader.get(), Column, result);
  return result;
}

void TBaseVirtualTree::InvalidateNode(PVirtualNode Node) {
  if (FUpdateCount > 0 || !HandleAllocated() || !Node || Node == FRoot) return;
  TRect r = GetDisplayRect(Node, NoColumn, false);
  if (!r.IsEmpty()) FPlatform->InvalidateRect(&r, false);
}

void TBaseVirtualTree::InvalidateToBottom(PVirtualNode Node) {
  if (FUpdateCount > 0 || !HandleAllocated()) return;
  // No node, or the root, stands for the whole window.
  if (!Node || Node == FRoot) {
    Invalidate();
    return;
  }
  if (!Node->States.Contains(vsInitialized) || !IsEffectivelyVisible(Node)) return;
  TRect r = GetDisplayRect(Node, NoColumn, false);
  // The zeroed rectangle of a node without a row; there is nothing to start from.
  if (r.Bottom == 0 && r.Top == 0) return;
  TRect client = ClientRect();
  if (r.Top >= client.Bottom) return;
  // An expanded node's children lie above its row in this mode, so the area has to start higher
  // up.
  if (FOptions->PaintOptions().Contains(toChildrenAbove) && Node->States.Contains(vsExpanded))
    r.Top -= static_cast<int32_t>(Node->NodeHeight + Node->TotalHeight);
  r.Bottom = client.Bottom;
  r.Left = client.Left;
  r.Right = client.Right;
  FPlatform->InvalidateRect(&r, false);
}

void TBaseVirtualTree::InvalidateColumn(TColumnIndex Column) {
  if (FUpdateCount > 0 || !HandleAllocated() || !FHeader->Columns().IsValidColumn(Column)) return;
  if (!FHeader->Columns().GetItem(Column)->Visible()) return;
  TRect r = ClientRect();
  r.Top += HeaderHeightShown();
  FHeader->Columns().GetColumnBounds(Column, r.Left, r.Right);
  FPlatform->InvalidateRect(&r, false);
}

void TBaseVirtualTree::RepaintNode(PVirtualNode Node) {
  if (!HandleAllocated() || !Node || Node == FRoot) return;
  TRect r = GetDisplayRect(Node, NoColumn, false);
  if (!r.IsEmpty()) FPlatform->RepaintRect(r);
}

// ---------------------------------------------------------------------------
// Hit testing

PVirtualNode TBaseVirtualTree::GetNodeAt(int32_t /*X*/, int32_t Y, bool Relative, int32_t& NodeTop) {
  // Relative points are client points: the header and the vertical offset come off.
  int64_t y = Y;
  if (Relative) y -= static_cast<int64_t>(HeaderHeightShown()) + FOffsetY;
  y = std::max<int64_t>(0, y);
  uint32_t top = 0;
  PVirtualNode node = y > UINT32_MAX ? nullptr : GetNodeAtPosition(static_cast<uint32_t>(y), top);
  NodeTop = static_cast<int32_t>(top);
  if (Relative) NodeTop += HeaderHeightShown() + FOffsetY;
  return node;
}

PVirtualNode TBaseVirtualTree::GetTopNode() { return GetNodeAt(0, HeaderHeightShown()); }

// The last pixel line of the window. GetMaxColumnWidth copes with a null result.
PVirtualNode TBaseVirtualTree::GetBottomNode() { return GetNodeAt(0, HeaderHeightShown() + ClientHeight() - 1); }

// Marks points outside the content first and returns those without a node. For the others it finds
// the node, then the column and its bounds, and leaves the part of the cell to the two
// DetermineHitPosition methods.
THitInfo TBaseVirtualTree::GetHitTestInfoAt(int32_t X, int32_t Y, bool Relative) {
  THitInfo hit;
  const TRect client = ClientRect();
  if (X < 0) hit.HitPositions.Include(hiToLeft);
  if (X > std::max(client.Width(), FRangeX)) hit.HitPositions.Include(hiToRight);
  const int32_t headerHeight = HeaderHeightShown();
  if (Y < headerHeight && Relative) hit.HitPositions.Include(hiAbove);
  if (Y > std::max<int64_t>(client.Bottom, static_cast<int64_t>(FRangeY) + headerHeight))
    hit.HitPositions.Include(hiBelow);
  if (Relative) {
    // Fixed columns do not scroll. With 80 pixels of them and an offset of 200, X 50 stays as it
    // is while X 100 becomes 300.
    if (X >= FHeader->Columns().GetVisibleFixedWidth()) X += FEffectiveOffsetX;
    Y -= headerHeight + FOffsetY;
  }
  hit.HitPoint = TPoint{X, Y};
  if (!hit.HitPositions.Empty()) return hit;
  int32_t top = 0;
  hit.HitNode = GetNodeAt(X, Y, false, top);
  if (!hit.HitNode) {
    hit.HitPositions.Include(hiNowhere);
    return hit;
  }
  if (!hit.HitNode->States.Contains(vsInitialized)) InitNode(hit.HitNode);

  TVirtualTreeColumns& columns = FHeader->Columns();
  int32_t left = 0;
  int32_t right = std::max(client.Width(), FRangeX);
  TBiDiMode bidi = FBiDiMode;
  TAlignment alignment = FAlignment;
  if (columns.Count() > 0) {
    hit.HitColumn = columns.ColumnFromPosition(X, false, &left, &right);
    if (hit.HitColumn >= 0 && FOptions->AutoOptions().Contains(toAutoSpanColumns)) {
      // An empty cell belongs to the text spilling over from its left
      // neighbour, and the cell reaches over the empty ones after it (the
      // columns walked back over lie inside it already).
      const TColumnIndex hitColumn = hit.HitColumn;
      // With columns A, B and C of 100 each and text only in A, a point at 250 walks back from C
      // to A and left goes from 200 to 0. The search to the right starts at C, so right stays 300.
      for (;;) {
        TColumnIndex previous = columns.GetPreviousVisibleColumn(hit.HitColumn);
        if (previous == InvalidColumn || !DoGetCellIsEmpty(hit.HitNode, hit.HitColumn)) break;
        hit.HitColumn = previous;
        left -= columns.GetItem(previous)->Width();
      }
      for (TColumnIndex next = columns.GetNextVisibleColumn(hitColumn);
           next != InvalidColumn && DoGetCellIsEmpty(hit.HitNode, next); next = columns.GetNextVisibleColumn(next))
        right += columns.GetItem(next)->Width();
    }
    if (hit.HitColumn == InvalidColumn) {
      hit.HitPositions.Include(hiNowhere);
      return hit;
    }
    bidi = columns.GetItem(hit.HitColumn)->BiDiMode();
    alignment = columns.GetItem(hit.HitColumn)->Alignment();
  }
  hit.HitPositions.Include(hiOnItem);
  // A row border counts where it can be dragged or double-clicked back to the
  // default height; the press and the cursor look at their own option.
  if (FOptions->MiscOptions().ContainsAny({toNodeHeightResize, toNodeHeightDblClickResize})) {
    const int32_t rowTop = top;  // absolute
    if (Y <= rowTop + 1)
      hit.HitPositions.Include(hiUpperSplitter);
    else if (Y >= rowTop + static_cast<int32_t>(hit.HitNode->NodeHeight) - 3)
      hit.HitPositions.Include(hiLowerSplitter);
  }
  // From here on the position counts from the cell's left edge, and cellRight is the cell's width.
  const int32_t cellX = X - left;
  const int32_t cellRight = right - left;
  if (bidi == bdRightToLeft)
    DetermineHitPositionRTL(hit, cellX, cellRight, alignment);
  else
    DetermineHitPositionLTR(hit, cellX, cellRight, alignment);
  return hit;
}

// Walks the cell from its left edge, adding up the width of each part; the first part that ends
// beyond X is the one hit. X and Right are relative to the cell.
void TBaseVirtualTree::DetermineHitPositionLTR(THitInfo& HitInfo, int32_t X, int32_t Right, TAlignment Alignment) {
  PVirtualNode node = HitInfo.HitNode;
  const bool main = IsMainColumn(HitInfo.HitColumn);
  int32_t offset = 0;
  if (main) {
    const int32_t indent = NodeIndent(node);
    const int32_t margin = static_cast<int32_t>(FMargin);
    if (X < margin + indent) {
      if (FOptions->PaintOptions().Contains(toShowButtons) && node->States.Contains(vsHasChildren)) {
        // The whole last indentation step counts as the button, the exact hit only its right end.
        // With a margin of 4, an indent of 36, FIndent 18 and a button of 9, X 22 to 39 hits the
        // button and 31 to 39 hits it exactly.
        if (X >= margin + indent - static_cast<int32_t>(FIndent)) HitInfo.HitPositions.Include(hiOnItemButton);
        if (X >= margin + indent - FButtonSize) HitInfo.HitPositions.Include(hiOnItemButtonExact);
      }
      if (!HitInfo.HitPositions.Contains(hiOnItemButton)) HitInfo.HitPositions.Include(hiOnItemIndent);
      return;
    }
    offset = indent + margin;
    if (ShowsCheckBox(node)) offset += FImageSizes[iiCheck].cx + 2;
    // X is past the indentation here, so this holds only if a check box has widened the offset.
    if (X < offset) {
      if (node->CheckType != ctNone) HitInfo.HitPositions.Include(hiOnItemCheckbox);
      return;
    }
  } else {
    offset = static_cast<int32_t>(FMargin);
  }
  if (HasImage(node, ikState, HitInfo.HitColumn)) {
    offset += ImageSize(iiState).cx + 2;
    if (X < offset) {
      HitInfo.HitPositions.Include(hiOnStateIcon);
      return;
    }
  }
  if (HasImage(node, ikNormal, HitInfo.HitColumn)) {
    offset += ImageSize(iiNormal).cx + 2;
    if (X < offset) {
      HitInfo.HitPositions.Include(hiOnNormalIcon);
      return;
    }
  }
  const int32_t width = DoGetNodeWidth(node, HitInfo.HitColumn);
  // Text that fills or overflows the remaining room leaves no space beside it, so all of it is the
  // label.
  if (Right - offset < width) {
    HitInfo.HitPositions.Include(hiOnItemLabel);
    return;
  }
  switch (Alignment) {
    case taRightJustify:
      HitInfo.HitPositions.Include(X < Right - width ? hiOnItemLeft : hiOnItemLabel);
      break;
    case taCenter: {
      // The same centring as in GetDisplayRect: a right edge of 200, an offset of 40 and a width
      // of 60 put the label at 90 to 149.
      const int32_t c = (Right + offset - width) / 2;
      HitInfo.HitPositions.Include(X < c ? hiOnItemLeft : X < c + width ? hiOnItemLabel : hiOnItemRight);
      break;
    }
    default:
      HitInfo.HitPositions.Include(X < offset + width ? hiOnItemLabel : hiOnItemRight);
      break;
  }
}

void TBaseVirtualTree::DetermineHitPositionRTL(THitInfo& HitInfo, int32_t X, int32_t Right, TAlignment Alignment) {
  // The mirror image of the left-to-right rule: distances are measured from
  // the cell's right edge (so an alignment reads mirrored in real
  // coordinates) and the left and right results trade places.
  THitInfo local = HitInfo;
  // Starts empty so that only the part found by the call below is mirrored; the item and splitter
  // marks already in HitInfo stay as they are.
  local.HitPositions = {};
  // In a cell 200 wide, X 0 becomes 199 and X 199 becomes 0.
  DetermineHitPositionLTR(local, Right - 1 - X, Right, Alignment);
  if (local.HitPositions.Contains(hiOnItemLeft)) {
    local.HitPositions.Exclude(hiOnItemLeft);
    local.HitPositions.Include(hiOnItemRight);
  } else if (local.HitPositions.Contains(hiOnItemRight)) {
    local.HitPositions.Exclude(hiOnItemRight);
    local.HitPositions.Include(hiOnItemLeft);
  }
  HitInfo.HitPositions.Include(local.HitPositions);
}

// Text and images take the drop on the node itself. Elsewhere in the row the drop mark decides by
// halves, and without one the drop goes on the node as well.
TDropMode TBaseVirtualTree::DetermineDropMode(TPoint P, const THitInfo& HitInfo, const TRect& NodeRect) const {
  if (!HitInfo.HitNode) return dmNowhere;
  if (HitInfo.HitPositions.ContainsAny({hiOnItemLabel, hiOnNormalIcon, hiOnStateIcon}) ||
      !FOptions->PaintOptions().Contains(toShowDropmark))
    return dmOnNode;
  return (NodeRect.Top + NodeRect.Bottom) / 2 > P.Y ? dmAbove : dmBelow;
}

}  // namespace lorimand

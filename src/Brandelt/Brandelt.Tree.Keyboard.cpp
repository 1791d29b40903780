// Keyboard handling: the window's key messages, navigation and expansion keys,
// check-box keys, clipboard keys and the incremental search.
//
// Never paints; it changes state and asks the window seam to repaint.

#include "Brandelt/Brandelt.Tree.h"

#include "Brandelt/Brandelt.Tree.Internal.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Keyboard

bool TBaseVirtualTree::DoKeyAction(uint16_t& CharCode, TShiftState& Shift) {
  // Without a handler the default stays true, so WMKeyDown goes on with its own handling; a false
  // result makes it return at once.
  bool doDefault = true;
  if (OnKeyAction) OnKeyAction(this, CharCode, Shift, doDefault);
  return doDefault;
}

// Gives up a check-box press begun with the space bar: the node gets its unpressed state back and
// FPendingCheckState is not applied. WMKeyDown calls this when another key comes before the space
// bar is released.
void TBaseVirtualTree::ClearPendingKeyCheck() {
  DoStateChange({}, {tsKeyCheckPending});
  if (PVirtualNode node = CheckNode()) {
    node->CheckState = UnpressedCheckState(node->CheckState);
    RepaintNode(node);
  }
  SetCheckNode(nullptr);
}

// Works in two stages. Navigation keys on a tree with nodes first scroll or move the focus in the
// switch, then one common block lets the selection follow. The other keys go through a second
// switch; typed characters are only announced there with tsIncrementalSearchPending, and WMChar
// does the searching.
void TBaseVirtualTree::WMKeyDown(uint16_t Key, TShiftState Shift) {
  // Only these three modifiers stay in the set, so that Shift.Empty() below means "no modifier
  // held" whatever else came with the message.
  Shift = Shift * TShiftState{ssShift, ssAlt, ssCtrl};
  if (!DoKeyAction(Key, Shift)) return;
  // The space bar repeats while it is held, so its own key-down must not cancel the press it
  // started.
  if (FStates.Contains(tsKeyCheckPending) && Key != vkSpace) ClearPendingKeyCheck();
  const TVTSelectionOptions sel = FOptions->SelectionOptions();
  const TVTMiscOptions misc = FOptions->MiscOptions();
  TVirtualTreeColumns& columns = FHeader->Columns();
  const bool ctrl = Shift.Contains(ssCtrl);
  const bool shift = Shift.Contains(ssShift);
  const bool alt = Shift.Contains(ssAlt);
  // The range test relies on the key codes of the page, End, Home and arrow keys lying side by
  // side from vkPrior to vkDown.
  const bool isNavigation = Key == vkBack || Key == vkTab || (Key >= vkPrior && Key <= vkDown);
  if (isNavigation && FRoot->FirstChild) {
    const bool extend = shift && sel.Contains(toMultiSelect);
    // The page, Home and End keys jump over rows, so with Shift the rows between have to be added
    // as a range. The arrow keys add or remove single nodes, except for Left going to a parent,
    // which may set this later.
    bool addRange = extend && (Key == vkPrior || Key == vkNext || Key == vkEnd || Key == vkHome);
    // Taken before the key acts, because the selection count may be different once the switch and
    // the clearing are done.
    const bool invalidateAll = addRange || SelectedCount() > 1;
    // The old selection goes for a key without modifiers, under grid extensions without Shift,
    // without multi-selection, and for Backspace and Tab. Shift with multi-selection keeps it and
    // builds on it.
    const bool clearFirst = Shift.Empty() || (misc.Contains(toGridExtensions) && !shift) ||
                            !sel.Contains(toMultiSelect) || Key == vkBack || Key == vkTab;
    PVirtualNode oldFocus = FFocusedNode;
    // With a modifier held, a range needs a starting node even when nothing has the focus yet.
    if (!oldFocus && !Shift.Empty()) oldFocus = GetFirstVisible(nullptr, true);
    if (!FRangeAnchor) FRangeAnchor = SelectedCount() > 0 ? GetFirstSelected() : GetFirst();
    const int32_t d = FBiDiMode == bdRightToLeft ? -1 : 1;
    const int32_t pageHeight = ClientHeight();
    // Both tests are strict: the anchor itself is neither before nor after, so shrinking a range
    // back to the anchor does not drop the anchor. Without an anchor both are false.
    auto afterAnchor = [&](PVirtualNode n) { return FRangeAnchor && CompareNodePositions(n, FRangeAnchor, true) > 0; };
    auto beforeAnchor = [&](PVirtualNode n) { return FRangeAnchor && CompareNodePositions(n, FRangeAnchor, true) < 0; };
    switch (Key) {
      case vkBack:
        if (FStates.Contains(tsIncrementalSearching)) {
          // Backspace belongs to a running search: WMChar receives it as character 8 and
          // DoIncrementalSearch shortens the text. Outside a search it goes to the parent, and a
          // top-level node stays where it is.
          DoStateChange({tsIncrementalSearchPending});
        } else if (FFocusedNode && FFocusedNode->Parent != FRoot) {
          SetFocusedNode(FFocusedNode->Parent);
        }
        break;
      case vkTab:
        if (sel.Contains(toExtendedFocus) && columns.Count() > 0 && FFocusedNode) {
          PVirtualNode node = FFocusedNode;
          TColumnIndex column = FFocusedColumn;
          // Walks cell by cell until DoFocusChanging accepts one or the rows run out. With columns
          // 0 to 2 visible, Tab in column 2 goes on at column 0 of the next visible row, and
          // Shift+Tab in column 0 at column 2 of the row above.
          for (;;) {
            column = shift ? columns.GetPreviousVisibleColumn(column, true) : columns.GetNextVisibleColumn(column, true);
            if (column == InvalidColumn) {
              node = shift ? GetPreviousVisible(node, true) : GetNextVisible(node, true);
              if (!node) break;
              column = shift ? columns.GetLastVisibleColumn(true) : columns.GetFirstVisibleColumn(true);
            }
            // Asked once for the cell; the focus then moves as the setters
            // move it, and OnFocusChanged follows.
            if (DoFocusChanging(FFocusedNode, node, FFocusedColumn, column)) {
              if (node == FFocusedNode) {
                MoveFocusedColumn(column);
              } else {
                // The column is set before the node so that DoFocusChange reports the new cell as
                // a whole.
                FFocusedColumn = column;
                DoFocusNode(node, false);
                DoFocusChange(FFocusedNode, FFocusedColumn);
              }
              break;
            }
          }
        }
        break;
      case vkPrior:
      case vkNext: {
        const bool up = Key == vkPrior;
        if (ctrl && shift) {
          // Offsets are zero at the start of the content and negative further on, so going up or
          // back adds and going down or on subtracts.
          SetOffsetX(FOffsetX + (up ? 1 : -1) * ClientWidth());
        } else if (shift && alt) {
          TColumnIndex c = FFocusedColumn;
          if (!columns.IsValidColumn(c)) {
            c = columns.GetFirstVisibleColumn();
          } else {
            // As the page walk over rows: on while the columns passed and the
            // current one, after the fixed ones, stay within the client width.
            int32_t sum = columns.GetVisibleFixedWidth();
            // With a client width of 300, fixed columns taking 50 and the others 100 wide, the sum
            // passes 150 and 250 and the walk stops before 350: the focus moves two columns.
            for (;;) {
              TColumnIndex next = up ? columns.GetPreviousVisibleColumn(c) : columns.GetNextVisibleColumn(c);
              if (next == InvalidColumn || columns.GetItem(next)->Fixed()) break;
              if (sum + columns.GetItem(c)->Width() >= ClientWidth()) break;
              sum += columns.GetItem(c)->Width();
              c = next;
            }
          }
          if (c != InvalidColumn) SetFocusedColumn(c);
        } else if (ctrl) {
          SetOffsetY(FOffsetY + (up ? 1 : -1) * pageHeight);
        } else {
          // With no focused node, Page Up starts at the first row and Page Down at the last. The
          // walk then finds no further row, and that end row takes the focus.
          PVirtualNode node = FFocusedNode ? FFocusedNode
                                           : (up ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true));
          int32_t passed = 0;
          PVirtualNode next = node ? (up ? GetPreviousVisible(node, true) : GetNextVisible(node, true)) : nullptr;
          // With a page of 100 and rows of 18, five rows are passed (90) and a sixth would make
          // 108, so the focus moves five rows. The top or bottom row ends the walk earlier.
          while (next && passed + static_cast<int32_t>(node->NodeHeight) < pageHeight) {
            passed += static_cast<int32_t>(node->NodeHeight);
            node = next;
            next = up ? GetPreviousVisible(node, true) : GetNextVisible(node, true);
          }
          SetFocusedNode(node);
        }
        break;
      }
      case vkHome:
      case vkEnd:
        // Ctrl without grid extensions only scrolls: the focus stays on its node while the view
        // goes to the end asked for.
        if (ctrl && !misc.Contains(toGridExtensions)) {
          PVirtualNode target = Key == vkHome ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
          ScrollIntoView(target, sel.Contains(toCenterScrollIntoView), false);
          if (Key == vkHome)
            SetOffsetX(FBiDiMode == bdRightToLeft ? -2147483647 : 0);
          else
            SetOffsetX(FBiDiMode == bdRightToLeft ? 0 : -2147483647);
        } else {
          // The unequal sign works as an exclusive or: Home means the first row left to right and
          // the last one right to left, and End the reverse.
          const bool first = (Key == vkHome) != (FBiDiMode == bdRightToLeft);
          PVirtualNode target = first ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
          TColumnIndex column = NoColumn;
          bool allowed = true;
          if (columns.Count() > 0) {
            // The first (last) visible column the focus may move to.
            column = Key == vkHome ? columns.GetFirstVisibleColumn(true) : columns.GetLastVisibleColumn(true);
            // The node stays the same in these questions, so only the column is put to the test.
            // If each visible column is refused, nothing moves; without columns there is nothing
            // to ask and the move is allowed.
            while (column != InvalidColumn && !DoFocusChanging(FFocusedNode, FFocusedNode, FFocusedColumn, column))
              column = Key == vkHome ? columns.GetNextVisibleColumn(column, true)
                                     : columns.GetPreviousVisibleColumn(column, true);
            allowed = column != InvalidColumn;
          }
          if (allowed) {
            // Under grid extensions Home and End move along the row, and Ctrl is needed to change
            // the row as well. Without them only the row changes.
            if (!misc.Contains(toGridExtensions) || ctrl) SetFocusedNode(target);
            if (misc.Contains(toGridExtensions) && !sel.Contains(toFullRowSelect)) SetFocusedColumn(column);
          }
        }
        break;
      case vkLeft:
      case vkRight: {
        const bool left = Key == vkLeft;
        if (ctrl) {
          // The sign d turns the scrolling round for right-to-left reading, so the arrow keeps its
          // direction on screen.
          SetOffsetX(FOffsetX + (left ? 1 : -1) * d * columns.GetScrollWidth());
        } else if (sel.Contains(toExtendedFocus) && misc.Contains(toGridExtensions)) {
          TColumnIndex c = left ? columns.GetPreviousVisibleColumn(FFocusedColumn, true)
                                : columns.GetNextVisibleColumn(FFocusedColumn, true);
          if (c != InvalidColumn) SetFocusedColumn(c);
        } else if (left && Shift.Empty() && FFocusedNode && FFocusedNode->States.Contains(vsExpanded) &&
                   FFocusedNode->States.Contains(vsHasChildren)) {
          // A plain Left first collapses an expanded node; the next press then finds it collapsed
          // and goes to the parent. Right mirrors this: it expands first and enters the children
          // on the next press. With a modifier both skip this step.
          ToggleNode(FFocusedNode);
        } else if (!left && Shift.Empty() && FFocusedNode && !FFocusedNode->States.Contains(vsExpanded) &&
                   FFocusedNode->States.Contains(vsHasChildren)) {
          ToggleNode(FFocusedNode);
        } else if (!FFocusedNode) {
          SetFocusedNode(GetFirstVisible(nullptr, true));
        } else if (left) {
          PVirtualNode parent = FFocusedNode->Parent;
          if (parent != FRoot) {
            if (extend) {
              // Going from a first child to a parent that still lies after the anchor shrinks the
              // selection, so the node left is dropped. In the other cases the rows between may
              // include siblings, so the whole range up to the parent is added after the switch.
              if (FFocusedNode->Index == 0 && afterAnchor(parent))
                InternalRemoveFromSelection(FFocusedNode);
              else
                addRange = true;
            }
            SetFocusedNode(parent);
          }
        } else {
          PVirtualNode child = GetFirstVisibleChild(FFocusedNode);
          if (child) {
            // A child still before the anchor means the selection shrinks towards the anchor, so
            // the node left behind is dropped.
            if (extend && beforeAnchor(child)) InternalRemoveFromSelection(FFocusedNode);
            SetFocusedNode(child);
          }
        }
        break;
      }
      case vkUp:
      case vkDown: {
        const bool up = Key == vkUp;
        if (ctrl) {
          SetOffsetY(FOffsetY + (up ? 1 : -1) * static_cast<int32_t>(FDefaultNodeHeight));
          break;
        }
        PVirtualNode node;
        if (FFocusedNode)
          node = up ? GetPreviousVisible(FFocusedNode, true) : GetNextVisible(FFocusedNode, true);
        else
          node = up ? GetLastVisible(nullptr, true) : GetFirstVisible(nullptr, true);
        // There is no further row in this direction: the focus stays and its row is only
        // repainted.
        if (!node) {
          if (FFocusedNode) InvalidateNode(FFocusedNode);
          break;
        }
        // Moving back towards the anchor takes the node being left out of the selection. With the
        // anchor at row 3 and rows 3 to 6 selected, Shift+Up from row 6 removes row 6 and focuses
        // row 5, which leaves 3 to 5.
        if (extend && oldFocus && (up ? afterAnchor(oldFocus) : beforeAnchor(oldFocus)))
          InternalRemoveFromSelection(oldFocus);
        // Before any column had the focus the index is negative; the main column takes it before
        // the node is focused.
        if (FFocusedColumn < 0) FFocusedColumn = FHeader->MainColumn();
        SetFocusedNode(node);
        break;
      }
      default:
        break;
    }
    // After the key: the selection follows the focus.
    bool cleared = false;
    // Nothing is cleared when the focus stayed put and exactly one node is selected. The flag
    // cleared lets the focused node be selected again below even if the focus did not move.
    if (clearFirst && (oldFocus != FFocusedNode || SelectedCount() != 1)) {
      ClearSelection();
      cleared = true;
    }
    // Only keys without modifiers move the anchor, so a series of Shift moves keeps growing or
    // shrinking from the same node.
    if (Shift.Empty() && FFocusedNode) {
      FRangeAnchor = FFocusedNode;
      FLastSelectionLevel = static_cast<int32_t>(GetNodeLevel(FFocusedNode));
    }
    if (FFocusedNode) {
      if (addRange) AddRangeToSelection(oldFocus, FFocusedNode);
      if ((oldFocus != FFocusedNode || cleared) && !FFocusedNode->States.Contains(vsSelected))
        AddToSelection(FFocusedNode);
    }
    if (invalidateAll) Invalidate();
    return;
  }
  // On an empty tree navigation keys end here; otherwise the page and arrow keys would reach the
  // default case below and count as typing.
  if (isNavigation) return;
  // "*", "+", "-" and "/" on the main keyboard act as on the numeric pad.
  if (FPlatform) {
    // KeyScan gives the key in the low byte and Shift in bit 8, with 0xFFFF for "no such key". If
    // '*' gives 0x138, key 0x38 matches only with Shift held. Ctrl is not compared, so the Ctrl
    // combinations below work from the main keyboard too.
    static constexpr struct {
      char16_t Ch;
      uint16_t Key;
    } padKeys[] = {{u'*', vkMultiply}, {u'+', vkAdd}, {u'-', vkSubtract}, {u'/', vkDivide}};
    for (const auto& pad : padKeys) {
      const uint16_t scan = FPlatform->KeyScan(pad.Ch);
      if (scan != 0xFFFF && (scan & 0xFF) == Key && ((scan >> 8) & 1) == (shift ? 1 : 0)) {
        Key = pad.Key;
        break;
      }
    }
  }
  // While a search runs, the four pad characters are text to look for and must not expand or
  // collapse anything.
  const bool searching = FStates.Contains(tsIncrementalSearching);
  switch (Key) {
    case vkEscape:
      if (DrawSelectionActive()) {
        DoStateChange({}, {tsDrawSelPending, tsDrawSelecting});
        Invalidate();
      }
      FHeader->CancelTracking();
      break;
    case vkSpace:
      // Without check support, a focused node or a check box on it, the space bar is an ordinary
      // character for the search.
      if (!misc.Contains(toCheckSupport) || !FFocusedNode || FFocusedNode->CheckType == ctNone) {
        DoStateChange({tsIncrementalSearchPending});
      } else if (PressCheckBox(FFocusedNode, tsKeyCheckPending)) {
        RepaintNode(FFocusedNode);
      }
      break;
    case vkA:
      if (ctrl)
        SelectAll(true);
      else
        DoStateChange({tsIncrementalSearchPending});
      break;
    case vkMultiply:
      if (searching)
        DoStateChange({tsIncrementalSearchPending});
      else if (FFocusedNode)
        FullExpand(FFocusedNode);
      break;
    case vkAdd:
      if (searching) {
        DoStateChange({tsIncrementalSearchPending});
      } else if (ctrl) {
        // Ctrl alone works on the column widths. With Shift as well it expands the whole tree,
        // unless toReverseFullExpandHotKey is set. Minus below follows the same pattern.
        if (shift && !misc.Contains(toReverseFullExpandHotKey))
          FullExpand();
        else
          FHeader->AutoFitColumns(smaUseColumnOption);
      } else if (FFocusedNode && !FFocusedNode->States.Contains(vsExpanded)) {
        ToggleNode(FFocusedNode);
      }
      break;
    case vkSubtract:
      if (searching) {
        DoStateChange({tsIncrementalSearchPending});
      } else if (ctrl) {
        if (shift && !misc.Contains(toReverseFullExpandHotKey))
          FullCollapse();
        else
          columns.RestorePreviousWidths();
      } else if (FFocusedNode && FFocusedNode->States.Contains(vsExpanded)) {
        ToggleNode(FFocusedNode);
      }
      break;
    case vkDivide:
      if (searching)
        DoStateChange({tsIncrementalSearchPending});
      else if (FFocusedNode)
        FullCollapse(FFocusedNode);
      break;
    case vkApps:
      PopupMenuAtFocusedNode();
      break;
    case vkF1:
      if (OnGetHelpContext && FPlatform) FPlatform->ShowHelp(DoGetHelpContext());
      break;
    default:
      // AltGr (Ctrl+Alt) characters count as typing.
      if (ctrl == alt && Key > 31) DoStateChange({tsIncrementalSearchPending});
      break;
  }
}

bool TBaseVirtualTree::PopupMenuAtFocusedNode() {
  if (FFocusedNode) {
    // At the middle of the focused node's text.
    const TRect text = GetDisplayRect(FFocusedNode, FFocusedColumn, true);
    // The width is cut to the column, or to the client without one, so that a long text does not
    // push the point away. Text starting at 40 and 500 wide in a column of 100 puts the menu at 40
    // + 50 = 90.
    int32_t width = text.Width();
    if (TVirtualTreeColumn* c = FHeader->Columns().GetItem(FFocusedColumn))
      width = std::min(width, c->Width());
    else
      width = std::min(width, ClientWidth());
    DoPopupMenu(FFocusedNode, FFocusedColumn, TPoint{text.Left + width / 2, (text.Top + text.Bottom) / 2});
  } else {
    DoPopupMenu(nullptr, NoColumn, TPoint{-1, -1});
  }
  return FStates.Contains(tsPopupMenuShown);
}

void TBaseVirtualTree::WMKeyUp(uint16_t Key, TShiftState) {
  // A Tab released while nothing is focused, as after tabbing into the tree, gives the focus to
  // the first visible node.
  if (Key == vkTab && !FFocusedNode) SetFocusedNode(GetFirstVisible(nullptr, true));
  if (Key == vkSpace && FStates.Contains(tsKeyCheckPending)) {
    DoStateChange({}, {tsKeyCheckPending});
    PVirtualNode node = CheckNode();
    if (node) {
      node->CheckState = UnpressedCheckState(node->CheckState);
      // The state chosen at the press is applied only if the focus is still on that node; if it
      // moved meanwhile, the box just goes back to its unpressed state.
      if (node == FFocusedNode) ApplyCheckState(node, FPendingCheckState);
      InvalidateNode(node);
    }
    SetCheckNode(nullptr);
  }
}

void TBaseVirtualTree::WMChar(std::u16string_view Text) {
  // The character comes as UTF-16 from the window (a supplementary character
  // as two messages), never through an 8-bit code page.
  for (char16_t unit : Text) {
    char32_t ch;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // Kept in a member, not a local, because the low half may come with the next message.
      FPendingHighSurrogate = unit;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      // A low half without a high half before it makes no character and is dropped.
      if (!FPendingHighSurrogate) continue;
      // For the units D83D and DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      ch = 0x10000 + ((static_cast<char32_t>(FPendingHighSurrogate) - 0xD800) << 10) + (unit - 0xDC00);
      FPendingHighSurrogate = 0;
    } else {
      FPendingHighSurrogate = 0;
      ch = unit;
    }
    // OnUTF8KeyPress sees the character first: a handler that empties it keeps
    // it from the search, one that changes it searches for the new one.
    if (OnUTF8KeyPress) {
      std::string key;
      AppendUtf8(key, ch);
      OnUTF8KeyPress(this, key);
      size_t pos = 0;
      ch = key.empty() ? 0 : NextCodePoint(key, pos);
    }
    // Only a key that WMKeyDown announced as typing is searched for. The flag is dropped even if
    // the handler emptied the character, so it cannot carry over to the next key.
    if (FStates.Contains(tsIncrementalSearchPending)) {
      if (ch != 0) DoIncrementalSearch(ch);
      DoStateChange({}, {tsIncrementalSearchPending});
    }
  }
}

int32_t TBaseVirtualTree::DoSearchCompare(PVirtualNode Node, const std::string& Text) {
  // Zero means a match, so without a handler the first node tried is the hit.
  int32_t result = 0;
  if (OnIncrementalSearch) OnIncrementalSearch(this, Node, Text, result);
  return result;
}

// Starts at the first or last node when Node is null. As it wraps, it returns null only if the
// mode has no node to offer, and a caller must find its own end, as DoIncrementalSearch does by
// comparing with its start.
PVirtualNode TBaseVirtualTree::SearchStep(PVirtualNode Node, bool Forward) {
  // One step in the search order, wrapping at the ends.
  PVirtualNode next = nullptr;
  switch (FIncrementalSearch) {
    case isVisibleOnly:
      next = Node ? (Forward ? GetNextVisible(Node, true) : GetPreviousVisible(Node, true)) : nullptr;
      if (!next) next = Forward ? GetFirstVisible(nullptr, true) : GetLastVisible(nullptr, true);
      break;
    case isInitializedOnly:
      next = Node ? (Forward ? GetNextNoInit(Node) : GetPreviousNoInit(Node)) : nullptr;
      if (!next) next = Forward ? GetFirstNoInit() : GetLastNoInit();
      break;
    default:
      next = Node ? (Forward ? GetNext(Node) : GetPrevious(Node)) : nullptr;
      if (!next) next = Forward ? GetFirst() : GetLast();
      break;
  }
  return next;
}

// Puts back everything a search keeps between keys, so that the next character starts with an
// empty text and no last hit.
void TBaseVirtualTree::EndIncrementalSearch() {
  DoStateChange({}, {tsIncrementalSearching});
  StopTimer(tkSearch);
  FSearchBuffer.clear();
  SetLastSearchNode(nullptr);
}

void TBaseVirtualTree::DoIncrementalSearch(char32_t Ch) {
  // The timer rests while the character is handled and is started anew at the end, so each search
  // gets the full timeout after its last key.
  StopTimer(tkSearch);
  if (FIncrementalSearch == isNone) return;
  if (Ch != 0) {
    DoStateChange({tsIncrementalSearching});
    const bool isBackspace = Ch == 8;
    if (isBackspace && FSearchBuffer.empty()) return;
    PVirtualNode start = nullptr;
    if (FSearchStart == ssFocusedNode) start = FFocusedNode;
    if (FSearchStart == ssLastHit) start = LastSearchNode();
    if (start) {
      // The start must be a node SearchStep can come back to. One outside the walked set would
      // keep the loop below from seeing the end of its round, so it is replaced by none and the
      // walk starts at an end.
      if (FIncrementalSearch == isInitializedOnly && !start->States.Contains(vsInitialized)) start = nullptr;
      if (start && FIncrementalSearch == isVisibleOnly && (!FullyVisible(start) || IsEffectivelyFiltered(start)))
        start = nullptr;
    }
    bool forward = FSearchDirection == sdForward;
    // Backspace looks the other way, back towards the nodes that matched the shorter text.
    if (isBackspace) forward = !forward;
    std::string typed;
    if (!isBackspace) AppendUtf8(typed, Ch);
    // A repeated single first letter cycles through the nodes starting with it.
    bool sameChar = false;
    if (!isBackspace) {
      size_t pos = 0;
      if (!FSearchBuffer.empty()) {
        char32_t first = NextCodePoint(FSearchBuffer, pos);
        sameChar = pos == FSearchBuffer.size() && first == Ch;
      }
      // With "a" in the buffer and "a" typed again, the current node is first tried with "aa". If
      // it matches, the text grows; if not, the search for "a" goes on to the next node.
      if (sameChar && start && DoSearchCompare(start, FSearchBuffer + typed) == 0) sameChar = false;
    }
    // A new, repeated or shortened search leaves the current node. When the text grows, the
    // current node is tried first, since it may still match.
    if (FSearchBuffer.empty() || !start || sameChar || isBackspace) start = SearchStep(start, forward);
    std::string text;
    if (isBackspace) {
      // Drop the last character (not the last byte).
      size_t cut = FSearchBuffer.size();
      while (cut > 0 && (static_cast<unsigned char>(FSearchBuffer[cut - 1]) & 0xC0) == 0x80) --cut;
      // After the continuation bytes this removes the lead byte. For the bytes 61 C3 A9 the cut
      // goes from 3 to 2 and then to 1, which leaves the single letter.
      if (cut > 0) --cut;
      FSearchBuffer.resize(cut);
      text = FSearchBuffer;
    } else {
      text = sameChar ? FSearchBuffer : FSearchBuffer + typed;
    }
    PVirtualNode hit = nullptr;
    PVirtualNode node = start;
    bool lastMatched = false;
    // At most one round: the walk ends at a match or on coming back to the start.
    while (node) {
      lastMatched = DoSearchCompare(node, text) == 0;
      if (lastMatched) {
        hit = node;
        break;
      }
      node = SearchStep(node, forward);
      if (node == start) break;
    }
    // After a miss the typed character is not taken into the buffer, so the next key goes on from
    // the last text that was found.
    if (!hit && !lastMatched && FPlatform) FPlatform->Beep();
    if (hit) {
      ClearSelection();
      FSearchBuffer = text;
      SetLastSearchNode(hit);
      SetFocusedNode(hit);
      SetSelected(hit, true);
    }
  }
  StartTimer(tkSearch, FSearchTimeout);
}

}  // namespace lorimand

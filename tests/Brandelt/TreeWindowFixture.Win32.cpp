/*
 * Builds a demo string tree and drives it for window tests, which refer to rows by number instead
 * of by node pointer. The number is written into a node's data when the node is initialised, and
 * the text, compare, image and hint handlers all work from it, so expected results can be computed
 * from the number alone. Row turns a number into a node and NumberIn turns a node back into a
 * number. Helpers that record events install handlers on the tree but keep their results in static
 * storage, so those results are shared between trees and a later set-up call can reset them.
 */
#include "TreeWindowFixture.h"

#include <cstdio>
#include <memory>

#include "Brandelt/Brandelt.Core.h"

namespace lorimand::test {

namespace {
// Gives -1 for a null node, so lookups that find nothing (no focus, no drop target, an empty tree)
// come out as -1 and need no test of their own.
int32_t NumberIn(TBaseVirtualTree* tree, PVirtualNode node) { return node ? *tree->GetNodeData<int32_t>(node) : -1; }
}  // namespace

// The tree is allocated with new and handed over as a raw pointer; unless something else takes
// ownership, it ends with FreeDemoTree.
TBaseVirtualTree* NewDemoTree(uint32_t Rows) { return SetUpDemoTree(new TBrandeltStringTree(), Rows); }

// Configures a tree the caller has already made and returns the same pointer. The data size and
// the handlers are set before the row count at the end, so every node created by that count has
// room for its number and finds OnInitNode in place.
TBaseVirtualTree* SetUpDemoTree(TBrandeltStringTree* Tree, uint32_t Rows) {
  Tree->SetNodeDataSize(sizeof(int32_t));
  TVTHeader& header = Tree->Header();
  for (const char* caption : {"Host", "Expires", "Grade"}) {
    TVirtualTreeColumn* column = header.Columns().Add();
    column->SetText(caption);
    column->SetWidth(180);
  }
  header.SetMainColumn(0);
  // The header's present options are kept and these are added to them.
  header.SetOptions(header.Options() + TVTHeaderOptions{hoVisible, hoShowSortGlyphs, hoHeaderClickAutoSort,
                                                        hoColumnResize, hoDrag});
  Tree->SetDefaultNodeHeight(20);
  // The number is the node's Index among its siblings at the moment of initialisation. It is
  // stored, not recomputed, so it stays with the node when a sort or a move later changes its
  // position. Children are counted within their parent, so a child can carry the same number as a
  // top-level row.
  Tree->OnInitNode = [](TBaseVirtualTree* sender, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
    *sender->GetNodeData<int32_t>(node) = static_cast<int32_t>(node->Index);
  };
  // Row 100 reads "Host 00100", "Expires 3" (100 % 97) and "Grade A" (100 % 5 is 0). A negative
  // column gets the host text too, which covers a tree without columns.
  Tree->OnGetText = [](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column, TVSTTextType,
                       std::string& text) {
    const int32_t n = *sender->GetNodeData<int32_t>(node);
    char buffer[32];
    if (column <= 0) std::snprintf(buffer, sizeof(buffer), "Host %05d", n);
    else if (column == 1) std::snprintf(buffer, sizeof(buffer), "Expires %d", n % 97);
    else std::snprintf(buffer, sizeof(buffer), "Grade %c", 'A' + n % 5);
    text = buffer;
  };
  // Compares by the same remainders that the texts show, and breaks ties by number so that the
  // order is fully determined. In column 1 rows 3 and 100 both have key 3, so the tie-break puts 3
  // first; in column 2 rows 4 and 5 have keys 4 and 0, so 5 comes first.
  Tree->OnCompareNodes = [](TBaseVirtualTree* sender, PVirtualNode a, PVirtualNode b, TColumnIndex column,
                            int32_t& result) {
    const int32_t x = *sender->GetNodeData<int32_t>(a), y = *sender->GetNodeData<int32_t>(b);
    const int32_t kx = column == 1 ? x % 97 : column == 2 ? x % 5 : x, ky = column == 1 ? y % 97 : column == 2 ? y % 5 : y;
    result = kx != ky ? (kx < ky ? -1 : 1) : (x < y ? -1 : x > y ? 1 : 0);
  };
  Tree->SetRootNodeCount(Rows);
  return Tree;
}

void FreeDemoTree(TBaseVirtualTree* Tree) { delete Tree; }

// The horizontal range is brought up to date only after the width is set, as the new column's
// width counts towards it.
void AddColumn(TBaseVirtualTree* Tree, const std::string& Caption, int32_t Width) {
  TVirtualTreeColumn* column = Tree->Header().Columns().Add();
  column->SetText(Caption);
  column->SetWidth(Width);
  Tree->UpdateHorizontalRange();
}

// Each branch copies the option set, changes the one member and writes the whole set back through
// its setter, so the other options in the set keep their values and the tree learns of the change.
void SetOption(TBaseVirtualTree* Tree, TDemoOption Option, bool On) {
  auto& o = Tree->TreeOptions();
  switch (Option) {
    case TDemoOption::FullRowSelect: {
      auto s = o.SelectionOptions();
      s.Set(toFullRowSelect, On);
      o.SetSelectionOptions(s);
      break;
    }
    case TDemoOption::MultiSelect:
    case TDemoOption::AlwaysSelectNode: {
      auto s = o.SelectionOptions();
      s.Set(Option == TDemoOption::MultiSelect ? toMultiSelect : toAlwaysSelectNode, On);
      o.SetSelectionOptions(s);
      break;
    }
    case TDemoOption::HideFocusRect:
    case TDemoOption::TreeLines:
    case TDemoOption::BlendedSelection:
    case TDemoOption::ShowDropMark:
    case TDemoOption::GhostedIfUnfocused: {
      auto p = o.PaintOptions();
      if (Option == TDemoOption::GhostedIfUnfocused) p.Set(toGhostedIfUnfocused, On);
      if (Option == TDemoOption::HideFocusRect) p.Set(toHideFocusRect, On);
      if (Option == TDemoOption::BlendedSelection) p.Set(toUseBlendedSelection, On);
      if (Option == TDemoOption::ShowDropMark) p.Set(toShowDropmark, On);
      // Switching the lines on also brings in the root options, so that top-level rows take part.
      // Switching them off removes toShowTreeLines alone; the two root options stay set.
      if (Option == TDemoOption::TreeLines) {
        p.Set(toShowTreeLines, On);
        if (On) p.Include(TVTPaintOptions{toShowRoot, toShowRootTreeLines});
      }
      o.SetPaintOptions(p);
      break;
    }
    case TDemoOption::CheckSupport: {
      auto m = o.MiscOptions();
      m.Set(toCheckSupport, On);
      o.SetMiscOptions(m);
      break;
    }
  }
}

void SetRowCount(TBaseVirtualTree* Tree, uint32_t Rows) { Tree->SetRootNodeCount(Rows); }
void SetEmptyListMessage(TBaseVirtualTree* Tree, const std::string& Message) { Tree->SetEmptyListMessage(Message); }

double DrawingScale(TBaseVirtualTree* Tree) { return Tree->Scale(); }

void SetSort(TBaseVirtualTree* Tree, int32_t Column, bool Descending) {
  Tree->Header().SetSortColumn(Column);
  Tree->Header().SetSortDirection(Descending ? sdDescending : sdAscending);
}
int32_t SortColumn(TBaseVirtualTree* Tree) { return Tree->Header().SortColumn(); }
bool SortDescending(TBaseVirtualTree* Tree) { return Tree->Header().SortDirection() == sdDescending; }

// Number must belong to an existing top-level row, because the node is read without a null test.
int32_t CheckStateOf(TBaseVirtualTree* Tree, uint32_t Number) { return Row(Tree, Number)->CheckState; }

// Uses rows 10 to 16, so the tree needs at least 17 rows in its initial numbering. Rows 10 to 14
// take the five states in array order; row 12 gets the mixed state and is therefore the one made
// tri-state. Row 15 is a checked radio button, and row 16 a disabled check box whose state is not
// set here.
void AddCheckBoxes(TBaseVirtualTree* Tree) {
  const TCheckState states[] = {csUncheckedNormal, csCheckedNormal, csMixedNormal, csUncheckedPressed,
                                csCheckedPressed};
  for (uint32_t i = 0; i < 5; ++i) {
    Tree->SetCheckType(Row(Tree, 10 + i), i == 2 ? ctTriStateCheckBox : ctCheckBox);
    Tree->SetCheckState(Row(Tree, 10 + i), states[i]);
  }
  Tree->SetCheckType(Row(Tree, 15), ctRadioButton);
  Tree->SetCheckState(Row(Tree, 15), csCheckedNormal);
  Tree->SetCheckType(Row(Tree, 16), ctCheckBox);
  Tree->SetDisabled(Row(Tree, 16), true);
}

uint8_t LightCheckImages() { return ckLightCheck; }
uint8_t SystemCheckImages() { return ckSystem; }

void SetChangeDelay(TBaseVirtualTree* Tree, uint32_t Milliseconds) { Tree->SetChangeDelay(Milliseconds); }

// The counter is static, so the returned pointer stays valid after the tree is gone. Another call,
// even for a different tree, sets the same counter back to zero.
int32_t* CountStructureChanges(TBaseVirtualTree* Tree) {
  static int32_t count;
  count = 0;
  Tree->OnStructureChange = [](TBaseVirtualTree*, PVirtualNode, TChangeReason) { ++count; };
  return &count;
}

// Walks the top-level siblings and compares stored numbers, not positions, so a row is still found
// after sorting or moving. Nodes below the top level are not searched. The result is null when no
// row has the number, and the first match wins if two rows share one. The walk is linear, which
// matters when calling it in a loop over a large tree.
TVirtualNode* Row(TBaseVirtualTree* Tree, uint32_t Number) {
  for (PVirtualNode n = Tree->GetFirst(); n; n = Tree->GetNextSibling(n))
    if (NumberIn(Tree, n) == static_cast<int32_t>(Number)) return n;
  return nullptr;
}

int32_t NumberOf(TBaseVirtualTree* Tree, TVirtualNode* Node) { return NumberIn(Tree, Node); }

// Focusing is optional so that a test can have a selected row without moving the focus; when asked
// for, it also puts the focus in column 0.
void Select(TBaseVirtualTree* Tree, uint32_t Number, bool Focus) {
  Tree->SetSelected(Row(Tree, Number), true);
  if (Focus) {
    Tree->SetFocusedNode(Row(Tree, Number));
    Tree->SetFocusedColumn(0);
  }
}

void FocusRow(TBaseVirtualTree* Tree, uint32_t Number) {
  Tree->SetFocusedNode(Row(Tree, Number));
  Tree->SetFocusedColumn(0);
}
void ClearSelection(TBaseVirtualTree* Tree) { Tree->ClearSelection(); }

void DeleteRow(TBaseVirtualTree* Tree, uint32_t Number) { Tree->DeleteNode(Row(Tree, Number)); }
void AddRow(TBaseVirtualTree* Tree) { Tree->AddChild(nullptr); }

// This is the default for new nodes; NodeHeightOf reads the height of one particular row.
int32_t RowHeight(TBaseVirtualTree* Tree) { return static_cast<int32_t>(Tree->DefaultNodeHeight()); }
void RemoveColumns(TBaseVirtualTree* Tree) { Tree->Header().Columns().Clear(); }

// Measures the rectangle of the text and not of the whole cell, which the last argument selects.
int32_t TextWidthOf(TBaseVirtualTree* Tree, uint32_t Number, int32_t Column) {
  return Tree->GetDisplayRect(Row(Tree, Number), Column, true).Width();
}
int32_t HeaderHeight(TBaseVirtualTree* Tree) { return Tree->HeaderHeightShown(); }
void SetHeaderHeight(TBaseVirtualTree* Tree, int32_t Height) { Tree->Header().SetHeight(Height); }
void SetThemeAware(TBaseVirtualTree* Tree, bool On) {
  auto p = Tree->TreeOptions().PaintOptions();
  p.Set(toThemeAware, On);
  Tree->TreeOptions().SetPaintOptions(p);
}
void SetGroupText(TBaseVirtualTree* Tree, int32_t Column, const std::string& Text) {
  Tree->Header().Columns()[Column]->SetGroupText(Text);
}
int32_t ClientWidth(TBaseVirtualTree* Tree) { return Tree->ClientWidth(); }
int32_t Indent(TBaseVirtualTree* Tree) { return static_cast<int32_t>(Tree->Indent()); }
int32_t Margin(TBaseVirtualTree* Tree) { return static_cast<int32_t>(Tree->Margin()); }
int32_t ColumnLeft(TBaseVirtualTree* Tree, int32_t Column) { return Tree->Header().Columns()[Column]->Left(); }
int32_t ColumnWidth(TBaseVirtualTree* Tree, int32_t Column) { return Tree->Header().Columns()[Column]->Width(); }
// Takes the left edge from GetColumnBounds, whereas ColumnLeft asks the column itself. The right
// edge is fetched only because the call fills in both.
int32_t ColumnClientLeft(TBaseVirtualTree* Tree, int32_t Column) {
  int32_t left = 0, right = 0;
  Tree->Header().Columns().GetColumnBounds(Column, left, right);
  return left;
}
int32_t OffsetY(TBaseVirtualTree* Tree) { return Tree->OffsetY(); }
void SetColumnFixed(TBaseVirtualTree* Tree, int32_t Column, bool Fixed) {
  TVirtualTreeColumn* column = Tree->Header().Columns()[Column];
  auto options = column->Options();
  options.Set(coFixed, Fixed);
  column->SetOptions(options);
}

int32_t OffsetX(TBaseVirtualTree* Tree) { return Tree->OffsetX(); }

void SetColumnWidth(TBaseVirtualTree* Tree, int32_t Column, int32_t Width) {
  Tree->Header().Columns()[Column]->SetWidth(Width);
  // (Setting a width does not update the horizontal range by itself.)
  Tree->UpdateHorizontalRange();
  // The scroll bar is updated last because it depends on the range just recomputed.
  Tree->UpdateHorizontalScrollBar(true);
}

// OffsetY is zero at the top and negative once scrolled down, so it is negated to give a position
// in the tree. With 20 px rows and an offset of -60, position 60 is looked up, which is where the
// fourth row starts. The top variable only receives the found node's own position. Without a node
// there the result is -1.
int32_t TopRow(TBaseVirtualTree* Tree) {
  uint32_t top = 0;
  return NumberIn(Tree, Tree->GetNodeAtPosition(static_cast<uint32_t>(-Tree->OffsetY()), top));
}

int32_t FocusedRow(TBaseVirtualTree* Tree) { return NumberIn(Tree, Tree->FocusedNode()); }

std::vector<int32_t> SelectedRows(TBaseVirtualTree* Tree) {
  std::vector<int32_t> rows;
  for (PVirtualNode n = Tree->GetFirstSelected(); n; n = Tree->GetNextSelected(n)) rows.push_back(NumberIn(Tree, n));
  return rows;
}

// Follows the visible order, so the children of expanded rows are included, under their own
// numbers within the parent. It stops after Count entries, or earlier when the tree runs out.
std::vector<int32_t> ShownOrder(TBaseVirtualTree* Tree, size_t Count) {
  std::vector<int32_t> rows;
  for (PVirtualNode n = Tree->GetFirstVisible(); n && rows.size() < Count; n = Tree->GetNextVisible(n))
    rows.push_back(NumberIn(Tree, n));
  return rows;
}

int32_t DropModeOf(TBaseVirtualTree* Tree) { return Tree->LastDropMode(); }

namespace {
// Set by the drop handler of EnableRowDrag and shared by all trees; -1 stands for no drop since
// the last EnableRowDrag call.
int32_t lastDrop = -1;
}  // namespace

// Lets rows be dragged within the tree and really moves them on a drop. The handlers replace
// earlier OnDragOver and OnDragDrop handlers, so a later AcceptDrops call on the same tree ends
// the moving.
void EnableRowDrag(TBaseVirtualTree* Tree) {
  lastDrop = -1;
  Tree->SetDragMode(dmAutomatic);
  // The default selection is full-row: rows drag from anywhere in the row.
  auto misc = Tree->TreeOptions().MiscOptions();
  misc.Include(toFullRowDrag);
  Tree->TreeOptions().SetMiscOptions(misc);
  SetOption(Tree, TDemoOption::ShowDropMark, true);
  Tree->OnDragOver = [](TBaseVirtualTree*, void*, TShiftState, TDragState, TPoint, TDropMode, bool& accept) {
    accept = true;
  };
  Tree->OnDragDrop = [](TBaseVirtualTree* sender, void*, TShiftState, TPoint, TDropMode mode) {
    // The mode is recorded before the target is tested, so a drop beside all nodes is still seen
    // by LastDrop although it moves nothing.
    lastDrop = mode;
    PVirtualNode target = sender->DropTargetNode();
    if (!target) return;
    // Above and below make the dragged rows siblings of the target; any other mode hangs them
    // under it as its last children.
    const TVTNodeAttachMode attach = mode == dmAbove ? amInsertBefore : mode == dmBelow ? amInsertAfter : amAddChildLast;
    // The loop runs over its own copy of the dragged nodes, so it does not depend on what MoveTo
    // does to the tree's list. The target is skipped, as a node cannot be moved relative to
    // itself.
    for (PVirtualNode node : std::vector<PVirtualNode>(sender->DragSelection()))
      if (node != target) sender->MoveTo(node, target, attach, false);
  };
}

// Returns what the drop handler recorded, whichever tree it was; DropModeOf asks the given tree
// instead.
int32_t LastDrop(TBaseVirtualTree*) { return lastDrop; }

// Images appear only in the first column, and an index not assigned here keeps the value the tree
// passed in. Row 4 gets image 0, overlay 2 and state image 1; row 5 gets image 1 and neither of
// the others.
void UseImages(TBaseVirtualTree* Tree) {
  Tree->OnGetImageIndex = [](TBaseVirtualTree* sender, PVirtualNode node, TVTImageKind kind, TColumnIndex column,
                             bool&, int32_t& index) {
    if (column > 0) return;
    const int32_t n = *sender->GetNodeData<int32_t>(node);
    if (kind == ikNormal || kind == ikSelected) index = n % 2;
    if (kind == ikOverlay && n == 4) index = 2;
    if (kind == ikState && n % 2 == 0) index = 1;
  };
}

void SetGridLines(TBaseVirtualTree* Tree, bool Horizontal, bool Vertical) {
  auto p = Tree->TreeOptions().PaintOptions();
  p.Set(toShowHorzGridLines, Horizontal);
  p.Set(toShowVertGridLines, Vertical);
  Tree->TreeOptions().SetPaintOptions(p);
}

void SetHideSelection(TBaseVirtualTree* Tree, bool On) {
  auto p = Tree->TreeOptions().PaintOptions();
  p.Set(toHideSelection, On);
  Tree->TreeOptions().SetPaintOptions(p);
}

void SetRowBands(TBaseVirtualTree* Tree, uint32_t Odd, uint32_t Even) {
  Tree->Colors().Set(TVTColors::OddRowColor, Odd);
  Tree->Colors().Set(TVTColors::EvenRowColor, Even);
}

// The cache is invalidated first so that the scheduled validation has work to do, and the call
// returns only after waiting for it.
void ValidateInBackgroundAndWait(TBaseVirtualTree* Tree) {
  Tree->InvalidateCache();
  Tree->ScheduleCacheValidation();
  Tree->WaitForValidation();
}

// The same start without the wait: the validation may still be running when this returns.
void StartBackgroundValidation(TBaseVirtualTree* Tree) {
  Tree->InvalidateCache();
  Tree->ScheduleCacheValidation();
}

bool PositionCacheInUse(TBaseVirtualTree* Tree) { return Tree->PositionCacheUsable(); }

bool Dragging(TBaseVirtualTree* Tree) { return Tree->TreeStates().Contains(tsDragging); }

// ---------------------------------------------------------------------------
// Hints, menus, springs, drops

namespace {
// Filled by the handlers of AcceptDrops and EnableRowDragOut. Row starts at -2 to tell "no drop
// yet" from -1, a drop that hit no node. The pointers are only noted here, not owned.
struct TDropRecord {
  void* Source = nullptr;
  int32_t Row = -2;
  void* EndTarget = nullptr;
  int32_t Ends = 0;
};
TDropRecord& DropRecord() {
  static TDropRecord record;
  return record;
}
}  // namespace

// Gives -1 when there is no such row.
int32_t NodeHeightOf(TBaseVirtualTree* Tree, uint32_t Number) {
  PVirtualNode node = Row(Tree, Number);
  return node ? node->NodeHeight : -1;
}

// Tree must be a string tree, since OnGetHint is set through the cast pointer. The hint has two
// lines: row 3 in column 1 gives "Hint for row 3" and below it "in column 1".
void UseNodeHints(TBaseVirtualTree* Tree) {
  auto* strings = dynamic_cast<TCustomVirtualStringTree*>(Tree);
  Tree->SetHintMode(hmHint);
  strings->OnGetHint = [](TBaseVirtualTree* sender, PVirtualNode node, TColumnIndex column,
                          TVTTooltipLineBreakStyle&, std::string& text) {
    text = "Hint for row " + std::to_string(NumberIn(sender, node)) + "\nin column " + std::to_string(column);
  };
}

void SetBlendedRubberBand(TBaseVirtualTree* Tree, bool On) {
  Tree->SetDrawSelectionMode(On ? smBlendedRectangle : smDottedRectangle);
}

void SetBandLines(TBaseVirtualTree* Tree, bool On) { Tree->SetLineMode(On ? lmBands : lmNormal); }

bool TreeRightToLeft(TBaseVirtualTree* Tree) { return Tree->BiDiMode() == bdRightToLeft; }

// The handler holds just the pointer, so the menu must outlive the handler's use. The same menu is
// offered for every node and column.
void SetNodeMenu(TBaseVirtualTree* Tree, TPopupMenu* Menu) {
  Tree->OnGetPopupMenu = [Menu](TBaseVirtualTree*, PVirtualNode, TColumnIndex, const TPoint&, bool&,
                                TPopupMenu*& menu) { menu = Menu; };
}

void SetHeaderMenu(TBaseVirtualTree* Tree, TPopupMenu* Menu) { Tree->Header().SetPopupMenu(Menu); }

// Each press on the header appends four digits, for Shift, Ctrl, Alt and Meta in that order: Ctrl
// with Alt adds "0110", and two presses leave eight digits. The string is static and is emptied by
// every call, also the one that switches recording off, so read it before that.
std::string& RecordHeaderPressShift(TBaseVirtualTree* Tree, bool On) {
  static std::string flags;
  flags.clear();
  if (!On) {
    Tree->OnHeaderMouseDown = nullptr;
    return flags;
  }
  Tree->OnHeaderMouseDown = [](TVTHeader*, TMouseButton, TShiftState Shift, int32_t, int32_t) {
    for (TShiftStateMember m : {ssShift, ssCtrl, ssAlt, ssMeta}) flags += Shift.Contains(m) ? '1' : '0';
  };
  return flags;
}

void SetColumnHint(TBaseVirtualTree* Tree, int32_t Column, const std::string& Hint) {
  Tree->Header().Columns()[Column]->SetHint(Hint);
  Tree->Header().SetOptions(Tree->Header().Options() + TVTHeaderOptions{hoShowHint});
}

// Springing is switched on at both levels: the option on the column and the one on the header.
void SetSpringColumn(TBaseVirtualTree* Tree, int32_t Column) {
  TVirtualTreeColumn* c = Tree->Header().Columns()[Column];
  c->SetOptions(c->Options() + TVTColumnOptions{coAutoSpring});
  Tree->Header().SetOptions(Tree->Header().Options() + TVTHeaderOptions{hoAutoSpring});
}

void SetNodeHeightResize(TBaseVirtualTree* Tree, bool On) {
  auto m = Tree->TreeOptions().MiscOptions();
  m.Set(toNodeHeightResize, On);
  Tree->TreeOptions().SetMiscOptions(m);
  // The demo's columns are not fixed: the handler lets every border move.
  if (On)
    Tree->OnCanSplitterResizeNode = [](TBaseVirtualTree*, TPoint, PVirtualNode, TColumnIndex, bool& allowed) {
      allowed = true;
    };
  else
    Tree->OnCanSplitterResizeNode = nullptr;
}

// Accepts everything and only notes the source and the row hit; no node is moved. The whole shared
// record is cleared, including what EnableRowDragOut collects, so in a drag between two trees both
// set-up calls belong before the drag.
void AcceptDrops(TBaseVirtualTree* Tree) {
  DropRecord() = {};
  Tree->OnDragOver = [](TBaseVirtualTree*, void*, TShiftState, TDragState, TPoint, TDropMode, bool& accept) {
    accept = true;
  };
  Tree->OnDragDrop = [](TBaseVirtualTree* sender, void* source, TShiftState, TPoint, TDropMode) {
    DropRecord().Source = source;
    DropRecord().Row = NumberIn(sender, sender->DropTargetNode());
  };
}

void* LastDropSource(TBaseVirtualTree*) { return DropRecord().Source; }

int32_t LastDropRow(TBaseVirtualTree*) { return DropRecord().Row; }

void EnableRowDragOut(TBaseVirtualTree* Tree) {
  DropRecord() = {};
  Tree->SetDragMode(dmAutomatic);
  auto m = Tree->TreeOptions().MiscOptions();
  m.Include(toFullRowDrag);
  Tree->TreeOptions().SetMiscOptions(m);
  // OnEndDrag is raised on the tree the drag began in, so this notes the outcome from the source's
  // side; the count shows whether it came exactly once.
  Tree->OnEndDrag = [](TBaseVirtualTree*, void* target, int32_t, int32_t) {
    DropRecord().EndTarget = target;
    ++DropRecord().Ends;
  };
}

void* LastEndDragTarget(TBaseVirtualTree*) { return DropRecord().EndTarget; }

int32_t EndDragCount(TBaseVirtualTree*) { return DropRecord().Ends; }

// The paint mode is ignored, so the margin applies to a margin query as well as to painting. A 180
// by 20 px content rectangle with a margin of 3 shrinks to 174 by 14. A margin of 0 removes the
// handler altogether.
void SetContentMargin(TBaseVirtualTree* Tree, int32_t Margin) {
  if (Margin == 0) {
    Tree->OnBeforeCellPaint = nullptr;
    return;
  }
  Tree->OnBeforeCellPaint = [Margin](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex, TVTCellPaintMode,
                                     const TRect&, TRect& content) {
    content.Left += Margin;
    content.Top += Margin;
    content.Right -= Margin;
    content.Bottom -= Margin;
  };
}

// The rectangle is thrown away: the call is made for what the query does on the way, which is to
// ask for the cell's content margin.
void QueryContentMargin(TBaseVirtualTree* Tree, uint32_t Number) {
  Tree->GetDisplayRect(Row(Tree, Number), 0, true, false, true);
}

// Works as a pair of calls. A shift of zero or more clears the count, installs the handler and
// returns 0; a negative one removes the handler and returns the calls counted since. A shift of 0
// counts without moving the lines.
int32_t ShiftTreeLines(TBaseVirtualTree* Tree, int32_t Shift) {
  static int32_t calls = 0;
  if (Shift < 0) {
    Tree->OnBeforeDrawTreeLine = nullptr;
    return calls;
  }
  calls = 0;
  Tree->OnBeforeDrawTreeLine = [Shift](TBaseVirtualTree*, PVirtualNode, int32_t, int32_t& x) {
    ++calls;
    x += Shift;
  };
  return 0;
}

// Runs in two steps: a temporary handler learns the window's own canvas from one direct
// measurement, then the counting handler takes its place and compares each canvas with it. Row 0
// must exist for that measurement. With Reset false the earlier counts go on.
TMeasureCanvases& CountMeasureCanvases(TBaseVirtualTree* Tree, bool Reset) {
  static TMeasureCanvases counts;
  static TCanvas* own = nullptr;
  auto* strings = static_cast<TCustomVirtualStringTree*>(Tree);
  // A measurement outside painting names the window's own canvas.
  strings->OnMeasureTextWidth = [](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, TColumnIndex,
                                   const std::string&, int32_t&) { own = canvas; };
  strings->DoTextMeasuring(Row(Tree, 0), 1, "x");
  if (Reset) counts = {};
  strings->OnMeasureTextWidth = [](TBaseVirtualTree*, TCanvas* canvas, PVirtualNode, TColumnIndex column,
                                   const std::string&, int32_t&) {
    // Leaves out the first column, so a painted row of the demo tree counts for its two further
    // columns only.
    if (column <= 0) return;
    if (canvas == own)
      ++counts.Own;
    else
      ++counts.Other;
  };
  return counts;
}

// Every call clears the counts and replaces both handlers, and the reference returned stays good
// across calls. Events of other columns are ignored. Column, Width and Result are captured by
// value, so the caller's string need not live on.
TTextEvents& WidenAndShortenTexts(TBaseVirtualTree* Tree, int32_t Column, int32_t Width, const std::string& Result) {
  static TTextEvents counts;
  counts = {};
  auto* strings = static_cast<TCustomVirtualStringTree*>(Tree);
  strings->OnMeasureTextWidth = [Column, Width](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex column,
                                                const std::string&, int32_t& extent) {
    if (column != Column) return;
    ++counts.Measured;
    // With a width of 0 the measured extent stands and the event is merely counted.
    if (Width > 0) extent = Width;
  };
  strings->OnShortenString = [Column, Result](TBaseVirtualTree*, TCanvas*, PVirtualNode, TColumnIndex column,
                                              const std::string&, int32_t, std::string& shortened, bool& done) {
    if (column != Column) return;
    ++counts.Shortened;
    // An empty result leaves done untouched, so the call is counted but the shortening is left to
    // the tree.
    if (Result.empty()) return;
    shortened = Result;
    done = true;
  };
  return counts;
}

// Switching off clears the counts as well, so they have to be read before that call.
TEnterLeave& CountEnterLeave(TBaseVirtualTree* Tree, bool On) {
  static TEnterLeave counts;
  counts = {};
  if (On) {
    Tree->OnMouseEnter = [](TBaseVirtualTree*) { ++counts.Entered; };
    Tree->OnMouseLeave = [](TBaseVirtualTree*) { ++counts.Left; };
  } else {
    Tree->OnMouseEnter = nullptr;
    Tree->OnMouseLeave = nullptr;
  }
  return counts;
}

}  // namespace lorimand::test

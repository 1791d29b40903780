#pragma once
// The tree side of the window tests: builds and reads the tree behind a
// TVirtualTreeWindow without the class library in sight (the two name a few
// things alike), so that the GUI tests see only the window and these calls.
// Rows are the root nodes; row r holds the number r and shows "Host 0000r",
// "Expires r", "Grade r" in its three columns.

#include <cstdint>
#include <string>
#include <vector>

namespace lorimand {
class TBaseVirtualTree;
class TBrandeltStringTree;
struct TVirtualNode;
class TPopupMenu;
}  // namespace lorimand

namespace lorimand::test {

TBaseVirtualTree* NewDemoTree(uint32_t Rows);
// Makes a string tree (of TBrandeltStringTree or a class derived from it) the demo tree.
TBaseVirtualTree* SetUpDemoTree(TBrandeltStringTree* Tree, uint32_t Rows);
void FreeDemoTree(TBaseVirtualTree* Tree);
// No columns: the tree shows its rows' texts alone.
void RemoveColumns(TBaseVirtualTree* Tree);
// One more column (its cells show the "Grade" texts).
void AddColumn(TBaseVirtualTree* Tree, const std::string& Caption, int32_t Width);

enum class TDemoOption {
  FullRowSelect, HideFocusRect, TreeLines, BlendedSelection, CheckSupport, MultiSelect, ShowDropMark,
  AlwaysSelectNode, GhostedIfUnfocused
};
void SetOption(TBaseVirtualTree* Tree, TDemoOption Option, bool On);
void SetRowCount(TBaseVirtualTree* Tree, uint32_t Rows);
void SetEmptyListMessage(TBaseVirtualTree* Tree, const std::string& Message);
// The tree's drawing scale, as its last paint set it.
double DrawingScale(TBaseVirtualTree* Tree);
void SetSort(TBaseVirtualTree* Tree, int32_t Column, bool Descending);
int32_t SortColumn(TBaseVirtualTree* Tree);
bool SortDescending(TBaseVirtualTree* Tree);
// Rows 10 .. 16: check box unchecked, checked, tri-state mixed, unchecked
// pressed, checked pressed, radio button checked, disabled check box.
void AddCheckBoxes(TBaseVirtualTree* Tree);
// TCheckImageKind values: the light image list and the system's check boxes.
uint8_t LightCheckImages();
uint8_t SystemCheckImages();
// The TCheckState value of a row.
int32_t CheckStateOf(TBaseVirtualTree* Tree, uint32_t Number);
void SetChangeDelay(TBaseVirtualTree* Tree, uint32_t Milliseconds);
// Counts deferred structure-change notifications.
int32_t* CountStructureChanges(TBaseVirtualTree* Tree);

TVirtualNode* Row(TBaseVirtualTree* Tree, uint32_t Number);  // by the number it holds
int32_t NumberOf(TBaseVirtualTree* Tree, TVirtualNode* Node);  // -1 for none
void Select(TBaseVirtualTree* Tree, uint32_t Number, bool Focus);
// The focused row, its selection left as it is; and no row selected.
void FocusRow(TBaseVirtualTree* Tree, uint32_t Number);
void ClearSelection(TBaseVirtualTree* Tree);
void DeleteRow(TBaseVirtualTree* Tree, uint32_t Number);
void AddRow(TBaseVirtualTree* Tree);

int32_t RowHeight(TBaseVirtualTree* Tree);
// Width of the text of the row holding Number in Column, measured in the font it is painted in.
int32_t TextWidthOf(TBaseVirtualTree* Tree, uint32_t Number, int32_t Column);
int32_t NodeHeightOf(TBaseVirtualTree* Tree, uint32_t Number);  // of the row holding Number
int32_t HeaderHeight(TBaseVirtualTree* Tree);
void SetHeaderHeight(TBaseVirtualTree* Tree, int32_t Height);
// Visual styles for the tree's parts when the system has them (toThemeAware).
void SetThemeAware(TBaseVirtualTree* Tree, bool On);
void SetGroupText(TBaseVirtualTree* Tree, int32_t Column, const std::string& Text);
int32_t ClientWidth(TBaseVirtualTree* Tree);  // as the tree sees it: without its scroll bars
int32_t Indent(TBaseVirtualTree* Tree);
int32_t Margin(TBaseVirtualTree* Tree);
int32_t ColumnLeft(TBaseVirtualTree* Tree, int32_t Column);
int32_t ColumnWidth(TBaseVirtualTree* Tree, int32_t Column);
int32_t ColumnClientLeft(TBaseVirtualTree* Tree, int32_t Column);  // scrolled, in the tree's client coordinates
int32_t OffsetY(TBaseVirtualTree* Tree);
void SetColumnWidth(TBaseVirtualTree* Tree, int32_t Column, int32_t Width);
void SetColumnFixed(TBaseVirtualTree* Tree, int32_t Column, bool Fixed);
int32_t OffsetX(TBaseVirtualTree* Tree);
// The number of the row at the top of the client area.
int32_t TopRow(TBaseVirtualTree* Tree);
int32_t FocusedRow(TBaseVirtualTree* Tree);
// Numbers of the selected rows in tree order.
std::vector<int32_t> SelectedRows(TBaseVirtualTree* Tree);
// Row numbers in the order shown, from the first.
std::vector<int32_t> ShownOrder(TBaseVirtualTree* Tree, size_t Count);
int32_t DropModeOf(TBaseVirtualTree* Tree);  // TDropMode of the last drag
// Rows drag with the mouse; a drop moves the dragged rows above, below or into
// the target as the drop mode says and records the mode (0 nowhere, 1 above,
// 2 on, 3 below; -1 before any drop).
void EnableRowDrag(TBaseVirtualTree* Tree);
int32_t LastDrop(TBaseVirtualTree* Tree);
// Normal image of row r: r % 2 (row 4 also gets overlay 2); state image 1 on even rows.
void UseImages(TBaseVirtualTree* Tree);
// Paint options for the look tests.
void SetGridLines(TBaseVirtualTree* Tree, bool Horizontal, bool Vertical);
void SetHideSelection(TBaseVirtualTree* Tree, bool On);
void SetRowBands(TBaseVirtualTree* Tree, uint32_t Odd, uint32_t Even);  // GDI colours
// Starts the background validation of the position cache and waits for it.
void ValidateInBackgroundAndWait(TBaseVirtualTree* Tree);
// Starts it without waiting; and whether the tree uses the finished cache.
void StartBackgroundValidation(TBaseVirtualTree* Tree);
bool PositionCacheInUse(TBaseVirtualTree* Tree);
// Whether the tree is dragging now.
bool Dragging(TBaseVirtualTree* Tree);

// Hints by the tree's HintMode: node hints ("Hint for row r\nin column c")
// below their cells, or tooltips of cut-off texts (the default).
void UseNodeHints(TBaseVirtualTree* Tree);
// The rubber band blended (smBlendedRectangle) or dotted.
void SetBlendedRubberBand(TBaseVirtualTree* Tree, bool On);
// LineMode lmBands (On) or lmNormal.
void SetBandLines(TBaseVirtualTree* Tree, bool On);
bool TreeRightToLeft(TBaseVirtualTree* Tree);
// The tree's own popup menu for every node (OnGetPopupMenu; not owned).
void SetNodeMenu(TBaseVirtualTree* Tree, TPopupMenu* Menu);
// The header's popup menu (not owned).
void SetHeaderMenu(TBaseVirtualTree* Tree, TPopupMenu* Menu);
// OnHeaderMouseDown records the shift state of each press in the header as
// "shift ctrl alt meta" flags, e.g. "0001" (Off: the handler goes).
std::string& RecordHeaderPressShift(TBaseVirtualTree* Tree, bool On);
// A column's hint over the header, with hoShowHint.
void SetColumnHint(TBaseVirtualTree* Tree, int32_t Column, const std::string& Hint);
// Spring columns: hoAutoSpring and coAutoSpring on Column.
void SetSpringColumn(TBaseVirtualTree* Tree, int32_t Column);
// toNodeHeightResize, with a handler that lets the borders of the demo's
// (unfixed) columns move.
void SetNodeHeightResize(TBaseVirtualTree* Tree, bool On);
// Drops from any source are accepted; the drop records the source and the
// number of the row dropped on (-1: none).
void AcceptDrops(TBaseVirtualTree* Tree);
void* LastDropSource(TBaseVirtualTree* Tree);
int32_t LastDropRow(TBaseVirtualTree* Tree);
// Rows drag with the mouse (toFullRowDrag); OnEndDrag records the target.
void EnableRowDragOut(TBaseVirtualTree* Tree);
void* LastEndDragTarget(TBaseVirtualTree* Tree);
int32_t EndDragCount(TBaseVirtualTree* Tree);
// OnBeforeCellPaint takes Margin px off every side of a cell; Margin 0 removes
// the handler. The query asks for row Number's text inside that margin.
void SetContentMargin(TBaseVirtualTree* Tree, int32_t Margin);
void QueryContentMargin(TBaseVirtualTree* Tree, uint32_t Number);
// OnBeforeDrawTreeLine moves every line piece by Shift px and counts its calls
// (-1 removes the handler and answers the count so far).
int32_t ShiftTreeLines(TBaseVirtualTree* Tree, int32_t Shift);
// OnMeasureTextWidth counts, for the columns after the first, the texts
// measured on the window's measuring canvas and on any other canvas
// (Reset: counting starts again; the handler stays).
struct TMeasureCanvases {
  int32_t Own = 0;
  int32_t Other = 0;
};
TMeasureCanvases& CountMeasureCanvases(TBaseVirtualTree* Tree, bool Reset);
// OnMeasureTextWidth for Column: counts its calls into the answer and, with
// Width above 0, says the text is Width px wide. OnShortenString for Column:
// counts too and, with a Result, hands that back as the shortened text.
struct TTextEvents {
  int32_t Measured = 0;
  int32_t Shortened = 0;
};
TTextEvents& WidenAndShortenTexts(TBaseVirtualTree* Tree, int32_t Column, int32_t Width, const std::string& Result);
// OnMouseEnter and OnMouseLeave count into the answer (Off: the handlers go).
struct TEnterLeave {
  int32_t Entered = 0;
  int32_t Left = 0;
};
TEnterLeave& CountEnterLeave(TBaseVirtualTree* Tree, bool On);

}  // namespace lorimand::test

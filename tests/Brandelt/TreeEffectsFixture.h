#pragma once
// The tree side of the window tests of settings and events that must change
// what the window shows or raises (TreeEffectsTest.Win32.cpp): image widths,
// the tree's key, search and drag events, a subclass painting its cells, the
// tree's font and colour for Assign. Without the class library in sight (see
// TreeWindowFixture.h).

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace lorimand {
class TBaseVirtualTree;
}  // namespace lorimand

namespace lorimand::test {

// ImagesWidth and StateImagesWidth of the tree; ImagesWidth of the header.
void SetImagesWidths(TBaseVirtualTree* Tree, int32_t Normal, int32_t State);
void SetHeaderImagesWidth(TBaseVirtualTree* Tree, int32_t Width);
// What a hit test finds at a client point of the tree: "state icon",
// "normal icon", "label", "indent", "other" or "none".
std::string HitPart(TBaseVirtualTree* Tree, int32_t X, int32_t Y);
// The rectangle of a row's text in the main column (client coordinates).
RECT TextRect(TBaseVirtualTree* Tree, uint32_t Number);

// Counts of the tree's OnStartDrag and OnEndDrag.
struct TDragCounts {
  int32_t Starts = 0;
  int32_t Ends = 0;
};
TDragCounts* CountTreeDrags(TBaseVirtualTree* Tree);
// The tree's OnStartDrag hands out Object as its drag object; whether the tree
// was in tsUserDragObject is written to InUserState by every OnDragOver.
void SupplyDragObject(TBaseVirtualTree* Tree, void* Object, bool* InUserState);

// Incremental search over all nodes; the tree's OnUTF8KeyPress records what it
// saw and, when Swallow is set, empties the key.
void SearchAndRecordKeys(TBaseVirtualTree* Tree, std::string* Seen, bool* Swallow);

// A demo tree (see NewDemoTree) whose cells are painted by an override of
// DoPaintNode: the content rectangle filled in Color, no text.
TBaseVirtualTree* NewCellPaintingTree(uint32_t Rows, COLORREF Color);

// A demo tree whose painting primitives are overridden: expand buttons are
// squares filled in Button, check images squares in Check, normal and state
// images squares (16 px) in Image, tree lines one 2 px bar in Lines at each
// level's left edge; the horizontal grid lines are the base's, drawn in Grid;
// row 5 is erased in Row, the cell of row 6 in column 1 filled in Cell (the
// other rows and cells are the base's); row 3 gets state image 0 as well; the
// rubber band is a solid fill in Band.
struct TPrimitiveColors {
  COLORREF Button, Check, Image, Lines, Grid, Row, Cell, Band;
};
TBaseVirtualTree* NewPrimitivePaintingTree(uint32_t Rows, const TPrimitiveColors& Colors);
int32_t ButtonSize(TBaseVirtualTree* Tree);

// A demo tree whose expand and collapse animation calls AfterStep after every
// step that moved (Animate is virtual); AnimationDuration in ms.
TBaseVirtualTree* NewAnimationWatchingTree(uint32_t Rows,
                                           std::function<void(uint32_t Step, uint32_t StepSize)> AfterStep);
void SetAnimationDuration(TBaseVirtualTree* Tree, uint32_t Milliseconds);

// The tree's own font (face, pixel height, bold) and colour.
void SetTreeFont(TBaseVirtualTree* Tree, const std::string& Name, int32_t Height, bool Bold, uint32_t Color);
void SetTreeColor(TBaseVirtualTree* Tree, uint32_t Color);
void AssignTree(TBaseVirtualTree* Target, TBaseVirtualTree* Source);

// The tree's BorderColor (a GDI colour).
void SetBorderColor(TBaseVirtualTree* Tree, COLORREF Color);
// ScrollBars of the tree's scroll-bar options: 0 none, 1 horizontal, 2 vertical, 3 both.
void SetScrollBars(TBaseVirtualTree* Tree, int32_t Bars);

}  // namespace lorimand::test

#pragma once
// More options and colours of the demo tree (see TreeWindowFixture.h) for the
// tests under Wine: grid lines below the rows, the selection's colours,
// grid-like highlights, the drop target and dragging rows. Colours are GDI
// colours.

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lorimand {
class TBaseVirtualTree;
}  // namespace lorimand

namespace lorimand::test {

// toShowVertGridLines with toFullVertGridLines (the lines run on below the rows).
void SetFullVertGridLines(TBaseVirtualTree* Tree, bool On);
void SetGridLineColor(TBaseVirtualTree* Tree, COLORREF Color);
// hoAutoResize: the last column takes the rest of the width.
void SetHeaderAutoResize(TBaseVirtualTree* Tree, bool On);
// The selection's fill colours, focused and unfocused (borders the same).
void SetSelectionColors(TBaseVirtualTree* Tree, COLORREF Focused, COLORREF Unfocused);
// toGridExtensions.
void SetGridExtensions(TBaseVirtualTree* Tree, bool On);
// The row holding Number is the drop target of a drag that stands on it (dmOnNode).
void SetDropTargetOnRow(TBaseVirtualTree* Tree, uint32_t Number, COLORREF Color);
// toFullRowDrag: a drag may start anywhere in a row (the tree's drag mode stays as it is).
void SetFullRowDrag(TBaseVirtualTree* Tree, bool On);
// toMiddleClickSelect: the middle button selects.
void SetMiddleClickSelect(TBaseVirtualTree* Tree, bool On);
// WantTabs: the tree takes the Tab key (and the focus does not move on with it).
void SetWantTabs(TBaseVirtualTree* Tree, bool On);
// toExtendedFocus: any column can take the focus.
void SetExtendedFocus(TBaseVirtualTree* Tree, bool On);
int32_t FocusedColumnOf(TBaseVirtualTree* Tree);
// toAutoScroll, with the delay before it starts (AutoScrollDelay) in milliseconds.
void SetAutoScroll(TBaseVirtualTree* Tree, bool On, uint32_t Delay);
// OnNodeClick logs "node click r" for the row holding r.
void LogNodeClicks(TBaseVirtualTree* Tree, std::vector<std::string>* Log);
// The tree's own drag mode is automatic (On) or manual.
void SetTreeDragAutomatic(TBaseVirtualTree* Tree, bool On);

}  // namespace lorimand::test

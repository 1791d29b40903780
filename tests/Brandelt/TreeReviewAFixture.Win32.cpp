// Steps the painting cases of TreeReviewAPaintTest take on the tree itself
// (the test file sees the tree only through these).

#include "Brandelt/Brandelt.Core.h"

namespace lorimand::test {

void HideTopLevelRows(TBaseVirtualTree* Tree) {
  for (PVirtualNode n = Tree->GetFirstChild(nullptr); n; n = Tree->GetNextSibling(n)) Tree->SetVisible(n, false);
}

void ExpandFirstRowWithChildren(TBaseVirtualTree* Tree, uint32_t Count) {
  PVirtualNode first = Tree->GetFirstChild(nullptr);
  Tree->SetChildCount(first, Count);
  Tree->SetExpanded(first, true);
}

void SetSelectionLook(TBaseVirtualTree* Tree, bool AlwaysHide, bool PopupMode) {
  auto o = Tree->TreeOptions().PaintOptions();
  o.Set(toAlwaysHideSelection, AlwaysHide);
  o.Set(toPopupMode, PopupMode);
  Tree->TreeOptions().SetPaintOptions(o);
}

}  // namespace lorimand::test

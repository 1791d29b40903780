// The legend's list on the tree control's string tree.

#include "GUI/GUI.Legend.Tree.h"

#include "Brandelt/Brandelt.Core.h"
#include "Core/Common.Lang.h"

namespace lorimand {

// Supplies the legend's seven rows from the node index alone: the same number picks the translated
// text and the status image, and the nodes store nothing themselves. NewLegendTree sets up the
// tree with callbacks that answer from that index, and the functions after it ask the tree for a
// row's text or image through the same paths.
std::string LegendRowText(int index) {
  if (index < 0 || index >= 7) return {};
  return Translate(LegendRowTexts[index]);
}

// Defined here because the header only declares TBaseVirtualTree, and delete needs the complete
// type.
void TLegendTreeDeleter::operator()(TBaseVirtualTree* tree) const { delete tree; }

TLegendTreePtr NewLegendTree() {
  auto* tree = new TBrandeltStringTree();
  // Takes ownership at once, so an exception during the setup below still deletes the tree.
  TLegendTreePtr holder(tree);
  tree->SetDefaultText("");
  TStringTreeOptions& o = tree->TreeOptions();
  o.SetPaintOptions(o.PaintOptions() - TVTPaintOptions{toShowButtons, toShowRoot, toShowTreeLines});
  o.SetSelectionOptions(o.SelectionOptions() - TVTSelectionOptions{toFullRowSelect});
  tree->Header().Columns().Clear();
  tree->Header().SetOptions(tree->Header().Options() - TVTHeaderOptions{hoVisible});
  tree->OnGetText = [](TBaseVirtualTree*, PVirtualNode node, TColumnIndex, TVSTTextType, std::string& text) {
    text = LegendRowText(static_cast<int>(node->Index));
  };
  tree->OnGetImageIndex = [](TBaseVirtualTree*, PVirtualNode node, TVTImageKind kind, TColumnIndex, bool&,
                             int32_t& index) {
    // Image kinds other than normal and selected get -1, which stands for no image.
    index = kind == ikNormal || kind == ikSelected ? static_cast<int32_t>(node->Index) : -1;
  };
  tree->SetRootNodeCount(7);
  return holder;
}

namespace {
// Walks from the first node and counts; a negative row or one past the end gives null.
PVirtualNode RowNode(TBaseVirtualTree* tree, int row) {
  int i = 0;
  for (PVirtualNode node = tree->GetFirst(); node; node = tree->GetNext(node), ++i)
    if (i == row) return node;
  return nullptr;
}
}  // namespace

std::string LegendTreeText(TBaseVirtualTree* tree, int row) {
  auto* strings = dynamic_cast<TCustomVirtualStringTree*>(tree);
  PVirtualNode node = RowNode(tree, row);
  return strings && node ? strings->Text(node, NoColumn) : std::string();
}

int LegendTreeImage(TBaseVirtualTree* tree, int row, bool selected) {
  PVirtualNode node = RowNode(tree, row);
  int32_t index = -1;
  bool ghosted = false;
  if (node && tree->OnGetImageIndex)
    tree->OnGetImageIndex(tree, node, selected ? ikSelected : ikNormal, NoColumn, ghosted, index);
  return index;
}

int LegendTreeRowCount(TBaseVirtualTree* tree) { return tree ? static_cast<int>(tree->RootNodeCount()) : 0; }

}  // namespace lorimand

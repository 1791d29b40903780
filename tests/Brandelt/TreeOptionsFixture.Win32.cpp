/*
 * Each setter puts one option, colour or mode on a demo tree, so a test names only what it
 * changes. The option functions share one path: copy the current option set out of the tree,
 * switch single members in that copy, then hand it back through the setter. Without that last step
 * the tree would keep its old options. Colours work differently, because Colors() gives a
 * reference and Set writes straight into the tree.
 */
#include "TreeOptionsFixture.h"

#include <string>
#include <vector>

#include "Brandelt/Brandelt.Core.h"
#include "TreeWindowFixture.h"

namespace lorimand::test {

void SetFullVertGridLines(TBaseVirtualTree* Tree, bool On) {
  auto p = Tree->TreeOptions().PaintOptions();
  p.Set(toShowVertGridLines, On);
  p.Set(toFullVertGridLines, On);
  Tree->TreeOptions().SetPaintOptions(p);
}

void SetGridLineColor(TBaseVirtualTree* Tree, COLORREF Color) { Tree->Colors().Set(TVTColors::GridLineColor, Color); }

void SetHeaderAutoResize(TBaseVirtualTree* Tree, bool On) {
  TVTHeader& header = Tree->Header();
  TVTHeaderOptions o = header.Options();
  o.Set(hoAutoResize, On);
  header.SetOptions(o);
}

// Fill and border of each state get one colour, so a selected row shows no separate edge in that
// state.
void SetSelectionColors(TBaseVirtualTree* Tree, COLORREF Focused, COLORREF Unfocused) {
  TVTColors& c = Tree->Colors();
  c.Set(TVTColors::FocusedSelectionColor, Focused);
  c.Set(TVTColors::FocusedSelectionBorderColor, Focused);
  c.Set(TVTColors::UnfocusedSelectionColor, Unfocused);
  c.Set(TVTColors::UnfocusedSelectionBorderColor, Unfocused);
}

void SetGridExtensions(TBaseVirtualTree* Tree, bool On) {
  auto m = Tree->TreeOptions().MiscOptions();
  m.Set(toGridExtensions, On);
  Tree->TreeOptions().SetMiscOptions(m);
}

// The drop mode is set along with the node because the pair together describes a drag standing on
// the row; no real drag runs.
void SetDropTargetOnRow(TBaseVirtualTree* Tree, uint32_t Number, COLORREF Color) {
  Tree->Colors().Set(TVTColors::DropTargetColor, Color);
  Tree->Colors().Set(TVTColors::DropTargetBorderColor, Color);
  Tree->SetDropTargetNode(Row(Tree, Number));
  Tree->SetLastDropMode(dmOnNode);
}

void SetFullRowDrag(TBaseVirtualTree* Tree, bool On) {
  auto m = Tree->TreeOptions().MiscOptions();
  m.Set(toFullRowDrag, On);
  Tree->TreeOptions().SetMiscOptions(m);
}

void SetMiddleClickSelect(TBaseVirtualTree* Tree, bool On) {
  auto s = Tree->TreeOptions().SelectionOptions();
  s.Set(toMiddleClickSelect, On);
  Tree->TreeOptions().SetSelectionOptions(s);
}

void SetWantTabs(TBaseVirtualTree* Tree, bool On) { Tree->SetWantTabs(On); }

void SetExtendedFocus(TBaseVirtualTree* Tree, bool On) {
  auto s = Tree->TreeOptions().SelectionOptions();
  s.Set(toExtendedFocus, On);
  Tree->TreeOptions().SetSelectionOptions(s);
}

int32_t FocusedColumnOf(TBaseVirtualTree* Tree) { return Tree->FocusedColumn(); }

void SetAutoScroll(TBaseVirtualTree* Tree, bool On, uint32_t Delay) {
  auto a = Tree->TreeOptions().AutoOptions();
  a.Set(toAutoScroll, On);
  Tree->TreeOptions().SetAutoOptions(a);
  Tree->SetAutoScrollDelay(Delay);
}

// Log is captured as a bare pointer, so it must outlive the handler. A handler set earlier for
// OnNodeClick is replaced.
void LogNodeClicks(TBaseVirtualTree* Tree, std::vector<std::string>* Log) {
  Tree->OnNodeClick = [Log](TBaseVirtualTree* Sender, const THitInfo& Hit) {
    Log->push_back("node click " + std::to_string(NumberOf(Sender, Hit.HitNode)));
  };
}

void SetTreeDragAutomatic(TBaseVirtualTree* Tree, bool On) { Tree->SetDragMode(On ? dmAutomatic : dmManual); }

}  // namespace lorimand::test

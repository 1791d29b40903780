#pragma once
// The program's own text tree: the tree control's string tree with one
// host-snapshot reference per row, the program's option bits, a popup for
// copying cells, rows or the whole visible table or saving it to a text file,
// columns that grow to fill the width, and rows that compare by their text when
// no comparison handler is set. The hosts table is built on it.
//
// This is the tree's model side; its window is GUI.CommonTree.Window, and the two
// meet through TCommonTreeShell. The tree never owns the snapshots it points to.

#include <cstdint>
#include <string>
#include <vector>

#include "Brandelt/Brandelt.Core.h"
#include "Crypto/ScTypes.h"
#include "GUI/GUI.CommonTree.Shell.h"

namespace lorimand {

class THostSnapshot;

// Bit values as stored in CommonOptions.
enum TCommonTreeOption : uint8_t {
  ctoDragReorder = 1,
  ctoHeaderSort = 2,
  ctoCopyMenu = 4,
  ctoShowRoot = 8,
  ctoCheckBoxes = 16,
  ctoMultiSelect = 32,
  ctoHeader = 64,
};
using TCommonTreeOptions = uint8_t;

class TCommonStringTree : public TBrandeltStringTree {
 public:
  TCommonStringTree();

  bool MenuBuilt = false;
  TPopupMenu* CopyPopup = nullptr;  // owned by the tree's window
  TCommonTreeOptions CommonOptions = 0;
  // Shared with the tree's window.
  TCommonTreeShell Shell;

  void AfterConstruction() override;
  void DoOnResize() override;
  TPopupMenu* DoGetPopupMenu(PVirtualNode Node, TColumnIndex Column, const TPoint& Position) override;

  // Adds the options' effects to the library's settings (nothing is reset).
  void SetCommonOptions(TCommonTreeOptions Options);
  const THostSnapshot** GetNodeSnapshotRef(PVirtualNode Node);
  const THostSnapshot* GetNodeSnapshot(PVirtualNode Node);
  void SetNodeSnapshot(PVirtualNode Node, const THostSnapshot* Snapshot);
  // Appends one line per selected (or visible) row in tree order: the cells of
  // every column joined by TAB (Column -1) or the one column's text, trailing
  // characters up to code 32 removed.
  void CopyToStrings(bool SelectedOnly, std::vector<std::string>& Lines, TColumnIndex Column);
  // Fills the menu with the copy items, once per tree.
  void BuildCopyMenu(TPopupMenu* Menu);
  // Repaints the whole window.
  void Repaint() { Invalidate(); }
  // Widens the visible columns to the client width (never narrows them).
  void FitColumns();

  // The copy actions.
  void CopySelectionClick(int32_t Tag);
  void CopyAllClick();
  void SaveToFileClick();
  bool CopySelectionUpdate() { return SelectedCount() > 0; }
  bool CopyAllUpdate() { return RootNodeCount() != 0; }
  // The bytes "Save to File" writes: every visible row's line followed by CR LF.
  std::string SaveText();

 protected:
  int32_t DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column) override;
};

// Lines joined by CR LF with characters up to code 32 removed from both ends (the
// clipboard text of the copy actions).
std::string ClipboardTextOf(const std::vector<std::string>& Lines);

}  // namespace lorimand

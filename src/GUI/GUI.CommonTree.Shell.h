#pragma once
// What the program's string tree and its window ask of each other. The tree's
// model and the class library name a few things alike, so no unit sees both:
// the tree (GUI.CommonTree) and its window (GUI.CommonTree.Window) meet only
// through this record of plain functions, which both fill in.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lorimand {

class TPopupMenu;

// The items of the copy popup and what they do.
struct TCopyMenuCommands {
  // The header's column captions, in column-index order (an item each when there
  // are two or more).
  std::vector<std::string> ColumnCaptions;
  // Tag -1: whole rows; else one column.
  std::function<void(int32_t Tag)> CopySelection;
  std::function<void()> CopyAll;
  std::function<void()> SaveToFile;
  std::function<bool()> CanCopySelection;
  std::function<bool()> CanCopyAll;
};

struct TCommonTreeShell {
  // --- Filled by the window ---------------------------------------------------
  // A new empty popup menu owned by the tree's window.
  std::function<TPopupMenu*()> NewPopupMenu;
  // Fills a popup menu with the copy items (and their actions, owned by the
  // tree's window); a separator first when the menu has items already.
  std::function<void(TPopupMenu* Menu, const TCopyMenuCommands& Commands)> FillCopyMenu;
  // The save dialog: true with the chosen file name, false when cancelled.
  std::function<bool(std::string& FileName)> AskSaveFileName;
  // Puts UTF-8 text on the clipboard.
  std::function<void(const std::string& Text)> SetClipboardText;

  // --- Filled by the tree -------------------------------------------------------
  // The window was resized.
  std::function<void()> Resized;
};

}  // namespace lorimand

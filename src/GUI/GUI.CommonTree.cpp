// The program's string tree, model side.

#include "GUI/GUI.CommonTree.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "Core/Common.Lang.h"

namespace lorimand {

namespace {

// Characters with codes up to 32 (spaces, TABs, control characters).
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// TABs count as blank, so empty columns at the end of a row leave no trace: "a", TAB, TAB becomes
// "a".
std::string TrimRight(std::string s) {
  while (!s.empty() && IsBlank(s.back())) s.pop_back();
  return s;
}


}  // namespace

// Joins the lines with CR LF, then trims both ends, which drops the last line break: "a" and "b"
// give "a", CR LF, "b". When all is blank, the first loop runs to the end and the result is empty.
std::string ClipboardTextOf(const std::vector<std::string>& Lines) {
  std::string text;
  for (const std::string& line : Lines) text += line + "\r\n";
  size_t first = 0;
  while (first < text.size() && IsBlank(text[first])) ++first;
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

TCommonStringTree::TCommonStringTree() {
  SetDefaultText("");
  // Called from a constructor, this reaches the version of this class and not an override in a
  // derived one.
  AfterConstruction();
  Shell.Resized = [this] { DoOnResize(); };
}

void TCommonStringTree::AfterConstruction() {
  TBrandeltStringTree::AfterConstruction();
  // Each node's data holds one pointer to a snapshot. The tree does not own what it points to.
  SetNodeDataSize(static_cast<int32_t>(sizeof(const THostSnapshot*)));
  Header().SetOptions(Header().Options() + TVTHeaderOptions{hoDblClickResize});
}

// The flags mostly add to the options already in force, and a later call without a flag does not
// take its options back, so pass the whole set in one call. ctoShowRoot works the other way: its
// absence removes the root display.
void TCommonStringTree::SetCommonOptions(TCommonTreeOptions Options) {
  CommonOptions = Options;
  TStringTreeOptions& o = TreeOptions();
  if (Options & ctoDragReorder) {
    SetDragMode(dmAutomatic);
    o.SetAutoOptions(o.AutoOptions() - TVTAutoOptions{toAutoDeleteMovedNodes});
    o.SetMiscOptions(o.MiscOptions() + TVTMiscOptions{toFullRowDrag});
  }
  if (Options & ctoCheckBoxes) o.SetMiscOptions(o.MiscOptions() + TVTMiscOptions{toCheckSupport});
  if (!(Options & ctoShowRoot)) o.SetPaintOptions(o.PaintOptions() - TVTPaintOptions{toShowRoot});
  // Sorting by header click needs a header, so this flag shows it even without ctoHeader.
  if (Options & ctoHeaderSort)
    Header().SetOptions(Header().Options() + TVTHeaderOptions{hoVisible, hoHeaderClickAutoSort});
  if (Options & ctoHeader) Header().SetOptions(Header().Options() + TVTHeaderOptions{hoVisible});
  if (Options & ctoMultiSelect) o.SetSelectionOptions(o.SelectionOptions() + TVTSelectionOptions{toMultiSelect});
}

const THostSnapshot** TCommonStringTree::GetNodeSnapshotRef(PVirtualNode Node) {
  return static_cast<const THostSnapshot**>(GetNodeData(Node));
}

// Null means either that the node has no data or that no snapshot was set.
const THostSnapshot* TCommonStringTree::GetNodeSnapshot(PVirtualNode Node) {
  const THostSnapshot** slot = GetNodeSnapshotRef(Node);
  return slot ? *slot : nullptr;
}

// Stores the bare pointer, so the snapshot must live as long as the node may be asked for it. A
// node without data is passed over silently.
void TCommonStringTree::SetNodeSnapshot(PVirtualNode Node, const THostSnapshot* Snapshot) {
  if (const THostSnapshot** slot = GetNodeSnapshotRef(Node)) *slot = Snapshot;
}

// Column -1 joins the texts of all columns, hidden ones included, with TABs; any other value takes
// that column alone. Lines are appended to what the vector already holds. A tree without columns
// still gives the text of column 0.
void TCommonStringTree::CopyToStrings(bool SelectedOnly, std::vector<std::string>& Lines, TColumnIndex Column) {
  const int32_t lastColumn = std::max(0, Header().Columns().Count() - 1);
  auto line = [&](PVirtualNode node) {
    std::string text;
    if (Column == -1) {
      for (TColumnIndex c = 0; c <= lastColumn; ++c) {
        if (c > 0) text += '\t';
        text += Text(node, c);
      }
    } else {
      text = Text(node, Column);
    }
    Lines.push_back(TrimRight(std::move(text)));
  };
  if (SelectedOnly) {
    for (PVirtualNode node : SelectedNodes()) line(node);
  } else {
    for (PVirtualNode node : VisibleNodes()) line(node);
  }
}

void TCommonStringTree::BuildCopyMenu(TPopupMenu* Menu) {
  // The menu is filled once, with the captions of that moment; later column changes do not reach
  // it. MenuBuilt is set only after the filling, so a call made before the window has supplied
  // FillCopyMenu can be repeated.
  if (MenuBuilt || !Menu || !Shell.FillCopyMenu) return;
  TCopyMenuCommands commands;
  if (Header().Columns().Count() >= 2)
    for (TColumnIndex c = 0; c < Header().Columns().Count(); ++c)
      commands.ColumnCaptions.push_back(Header().Columns()[c]->Text());
  commands.CopySelection = [this](int32_t tag) { CopySelectionClick(tag); };
  commands.CopyAll = [this] { CopyAllClick(); };
  commands.SaveToFile = [this] { SaveToFileClick(); };
  commands.CanCopySelection = [this] { return CopySelectionUpdate(); };
  commands.CanCopyAll = [this] { return CopyAllUpdate(); };
  Shell.FillCopyMenu(Menu, commands);
  MenuBuilt = true;
}

TPopupMenu* TCommonStringTree::DoGetPopupMenu(PVirtualNode Node, TColumnIndex Column, const TPoint& Position) {
  TPopupMenu* menu = TBrandeltStringTree::DoGetPopupMenu(Node, Column, Position);
  // A menu found by the base class takes precedence over the copy popup.
  if (menu || !(CommonOptions & ctoCopyMenu)) return menu;
  // Made on first request. Without a window there is no NewPopupMenu, CopyPopup stays null,
  // BuildCopyMenu does nothing and no menu is returned.
  if (!CopyPopup && Shell.NewPopupMenu) CopyPopup = Shell.NewPopupMenu();
  BuildCopyMenu(CopyPopup);
  return CopyPopup;
}

void TCommonStringTree::CopySelectionClick(int32_t Tag) {
  std::vector<std::string> lines;
  CopyToStrings(true, lines, Tag);
  if (Shell.SetClipboardText) Shell.SetClipboardText(ClipboardTextOf(lines));
}

void TCommonStringTree::CopyAllClick() {
  std::vector<std::string> lines;
  CopyToStrings(false, lines, -1);
  if (Shell.SetClipboardText) Shell.SetClipboardText(ClipboardTextOf(lines));
}

// Unlike ClipboardTextOf this trims nothing at the ends, so the file's last line also closes with
// CR LF.
std::string TCommonStringTree::SaveText() {
  std::vector<std::string> lines;
  CopyToStrings(false, lines, -1);
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void TCommonStringTree::SaveToFileClick() {
  std::string fileName;
  if (!Shell.AskSaveFileName || !Shell.AskSaveFileName(fileName)) return;
  // Built before the file is opened, because opening it discards the old contents.
  const std::string text = SaveText();
  // The name goes in as UTF-8 explicitly; a plain string would be read in the system's code page
  // on Windows. Binary mode keeps CR LF from becoming CR CR LF.
  std::ofstream out(std::filesystem::path(std::u8string(fileName.begin(), fileName.end())),
                    std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // A failed open leaves the stream in a failed state and the write does nothing, so this one test
  // catches both.
  if (!out) throw std::runtime_error(Translate("Cannot write the file") + " " + fileName);
}

void TCommonStringTree::DoOnResize() {
  TBrandeltStringTree::DoOnResize();
  FitColumns();
}

void TCommonStringTree::FitColumns() {
  TVirtualTreeColumns& columns = Header().Columns();
  if (columns.Count() == 0) return;
  int32_t used = 0;
  for (TColumnIndex c = 0; c < columns.Count(); ++c)
    if (columns[c]->Options().Contains(coVisible)) used += columns[c]->Width();
  // The scroll bar's width is set aside whether or not the bar is showing.
  const int32_t scrollBar = Platform() ? Platform()->ScrollBarSize(sbVertical) : 0;
  const int32_t available = ClientWidth() - scrollBar;
  // Columns are only widened here, never narrowed. With a client width of 517, a bar of 17 and
  // columns of 380 in all, the 120 left over go to ResizeColumns for the whole range.
  if (used < available) Header().ResizeColumns(available - used, 0, columns.Count() - 1);
}

int32_t TCommonStringTree::DoCompare(PVirtualNode Node1, PVirtualNode Node2, TColumnIndex Column) {
  // A handler replaces the text comparison altogether; if it leaves the result alone, the nodes
  // count as equal.
  if (OnCompareNodes) {
    int32_t result = 0;
    OnCompareNodes(this, Node1, Node2, Column, result);
    return result;
  }
  // ASCII case-insensitive: a to z fold to A to Z, other bytes compare by value.
  return CompareTextAscii(Text(Node1, Column), Text(Node2, Column));
}

}  // namespace lorimand

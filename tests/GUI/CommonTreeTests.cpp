// The program's string tree without a window: its option bits, the snapshot slot
// of a row, the copy text, the copy popup's items and the default comparison.

#include <gtest/gtest.h>

#include <map>

#include "Core/Core.Snapshot.h"
#include "GUI/GUI.CommonTree.h"

namespace lorimand {
namespace {

// A tree of rows whose cells come from a table; each row's slot refers to a
// snapshot whose ID is the row's number in the table (rows move when sorted).
struct TCellTree {
  TCommonStringTree Tree;
  std::vector<std::vector<std::string>> Cells;
  std::vector<THostSnapshot> Rows;
  explicit TCellTree(std::vector<std::vector<std::string>> cells, int columns)
      : Cells(std::move(cells)), Rows(Cells.size()) {
    for (size_t i = 0; i < Rows.size(); ++i) Rows[i].ID = static_cast<int32_t>(i);
    // The rows stay in the order made until a test sorts them.
    TStringTreeOptions& o = Tree.TreeOptions();
    o.SetAutoOptions(o.AutoOptions() - TVTAutoOptions{toAutoSort});
    for (int c = 0; c < columns; ++c) {
      TVirtualTreeColumn* column = Tree.Header().Columns().Add();
      column->SetText("Column " + std::to_string(c));
    }
    Tree.OnInitNode = [this](TBaseVirtualTree*, PVirtualNode, PVirtualNode node, TVirtualNodeInitStates&) {
      Tree.SetNodeSnapshot(node, &Rows.at(node->Index));
    };
    Tree.OnGetText = [this](TBaseVirtualTree*, PVirtualNode node, TColumnIndex column, TVSTTextType,
                            std::string& text) {
      const auto& row = Cells.at(static_cast<size_t>(Tree.GetNodeSnapshot(node)->ID));
      const size_t c = column < 0 ? 0 : static_cast<size_t>(column);
      text = c < row.size() ? row[c] : "";
    };
    Tree.SetRootNodeCount(static_cast<uint32_t>(Cells.size()));
  }
  PVirtualNode Row(int32_t number) {
    for (PVirtualNode node : Tree.Nodes())
      if (Tree.GetNodeSnapshot(node)->ID == number) return node;
    return nullptr;
  }
};

TEST(CommonTree, OptionBitsAddToTheLibrarySettingsAndNeverReset) {
  TCommonStringTree tree;
  EXPECT_TRUE(tree.Header().Options().Contains(hoDblClickResize));
  EXPECT_EQ(tree.NodeDataSize(), static_cast<int32_t>(sizeof(void*)));
  ASSERT_TRUE(tree.TreeOptions().AutoOptions().Contains(toAutoDeleteMovedNodes));
  ASSERT_TRUE(tree.TreeOptions().PaintOptions().Contains(toShowRoot));
  // The table's set: drag, header sort, copy menu, multi-select, header (103).
  tree.SetCommonOptions(ctoDragReorder | ctoHeaderSort | ctoCopyMenu | ctoMultiSelect | ctoHeader);
  EXPECT_EQ(tree.CommonOptions, 103);
  EXPECT_EQ(tree.DragMode(), dmAutomatic);
  EXPECT_FALSE(tree.TreeOptions().AutoOptions().Contains(toAutoDeleteMovedNodes));
  EXPECT_TRUE(tree.TreeOptions().MiscOptions().Contains(toFullRowDrag));
  EXPECT_TRUE(tree.Header().Options().Contains(hoVisible));
  EXPECT_TRUE(tree.Header().Options().Contains(hoHeaderClickAutoSort));
  EXPECT_TRUE(tree.TreeOptions().SelectionOptions().Contains(toMultiSelect));
  EXPECT_FALSE(tree.TreeOptions().PaintOptions().Contains(toShowRoot));
  EXPECT_FALSE(tree.TreeOptions().MiscOptions().Contains(toCheckSupport));
  // A second call adds; what the first one set stays.
  tree.SetCommonOptions(ctoCheckBoxes | ctoShowRoot);
  EXPECT_TRUE(tree.TreeOptions().MiscOptions().Contains(toCheckSupport));
  EXPECT_TRUE(tree.TreeOptions().SelectionOptions().Contains(toMultiSelect));
  EXPECT_EQ(tree.DragMode(), dmAutomatic);
}

TEST(CommonTree, ARowHoldsASnapshotItDoesNotOwn) {
  TCommonStringTree tree;
  tree.SetRootNodeCount(2);
  THostSnapshot snapshot;
  snapshot.ID = 42;
  PVirtualNode first = tree.GetFirst();
  EXPECT_EQ(tree.GetNodeSnapshot(first), nullptr);
  tree.SetNodeSnapshot(first, &snapshot);
  EXPECT_EQ(tree.GetNodeSnapshot(first), &snapshot);
  EXPECT_EQ(tree.GetNodeSnapshot(tree.GetNext(first)), nullptr);
  // The hidden root and no node have no slot; setting there does nothing.
  EXPECT_EQ(tree.GetNodeSnapshotRef(nullptr), nullptr);
  EXPECT_EQ(tree.GetNodeSnapshotRef(tree.RootNode()), nullptr);
  tree.SetNodeSnapshot(nullptr, &snapshot);
  tree.Clear();  // the snapshot is not freed by the tree
  EXPECT_EQ(snapshot.ID, 42);
}

TEST(CommonTree, CopyTextKeepsInnerTabsAndDropsTrailingBlanks) {
  TCellTree t({{"a", "", "c"}, {"b", "x", ""}, {"", "", ""}, {"d", "y", "z  "}}, 3);
  struct TCase {
    const char* Name;
    bool SelectedOnly;
    TColumnIndex Column;
    std::vector<std::string> Lines;
  };
  t.Tree.SetCommonOptions(ctoMultiSelect);
  t.Tree.SetSelected(t.Row(1), true);
  t.Tree.SetSelected(t.Row(3), true);
  t.Tree.SetVisible(t.Row(3), false);  // hidden: left out of "all", kept in the selection
  const TCase cases[] = {
      {"all rows", false, -1, {"a\t\tc", "b\tx", ""}},
      {"selection", true, -1, {"b\tx", "d\ty\tz"}},
      {"one column", true, 1, {"x", "y"}},
      {"column of all", false, 2, {"c", "", ""}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> lines{"kept"};
    t.Tree.CopyToStrings(c.SelectedOnly, lines, c.Column);
    std::vector<std::string> expected{"kept"};
    expected.insert(expected.end(), c.Lines.begin(), c.Lines.end());
    EXPECT_EQ(lines, expected) << c.Name;
  }
  // Clipboard text: CR LF between lines, blanks gone at both ends; the file: CR LF after each.
  EXPECT_EQ(ClipboardTextOf({"", " a\tb", "c", ""}), "a\tb\r\nc");
  EXPECT_EQ(t.Tree.SaveText(), "a\t\tc\r\nb\tx\r\n\r\n");
  // Without columns, the cells of column 0.
  TCellTree none({{"only", "not"}}, 0);
  std::vector<std::string> lines;
  none.Tree.CopyToStrings(false, lines, -1);
  EXPECT_EQ(lines, std::vector<std::string>{"only"});
}

TEST(CommonTree, CopyPopupIsFilledOnceWithColumnItemsFromTwoColumns) {
  for (int columns : {1, 3}) {
    TCellTree t({{"a"}}, columns);
    int fills = 0;
    TCopyMenuCommands seen;
    int menuToken = 0;
    auto* menu = reinterpret_cast<TPopupMenu*>(&menuToken);
    t.Tree.Shell.NewPopupMenu = [&] { return menu; };
    t.Tree.Shell.FillCopyMenu = [&](TPopupMenu* m, const TCopyMenuCommands& commands) {
      EXPECT_EQ(m, menu);
      ++fills;
      seen = commands;
    };
    // Without the copy-menu bit the tree has no popup of its own.
    EXPECT_EQ(t.Tree.DoGetPopupMenu(nullptr, NoColumn, TPoint{}), nullptr);
    t.Tree.SetCommonOptions(ctoCopyMenu);
    EXPECT_EQ(t.Tree.DoGetPopupMenu(nullptr, NoColumn, TPoint{}), menu);
    EXPECT_EQ(t.Tree.DoGetPopupMenu(t.Row(0), 0, TPoint{}), menu);
    EXPECT_EQ(fills, 1);
    EXPECT_TRUE(t.Tree.MenuBuilt);
    EXPECT_EQ(seen.ColumnCaptions.size(), columns >= 2 ? 3u : 0u);
    // Copy needs a selection, Copy All and Save a row.
    EXPECT_FALSE(seen.CanCopySelection());
    EXPECT_TRUE(seen.CanCopyAll());
    t.Tree.SetSelected(t.Row(0), true);
    EXPECT_TRUE(seen.CanCopySelection());
    std::string clipboard;
    t.Tree.Shell.SetClipboardText = [&](const std::string& text) { clipboard = text; };
    seen.CopySelection(-1);
    EXPECT_EQ(clipboard, "a");
    t.Tree.Clear();
    EXPECT_FALSE(seen.CanCopyAll());
  }
}

TEST(CommonTree, RowsCompareByTextIgnoringAsciiCaseWithoutAHandler) {
  TCellTree t({{"beta"}, {"Alpha"}, {"\xC3\x84rger"}, {"alpha2"}, {"ALP"}}, 1);
  t.Tree.SortTree(0, sdAscending, true);
  std::vector<std::string> order;
  for (PVirtualNode node : t.Tree.Nodes()) order.push_back(t.Tree.Text(node, 0));
  EXPECT_EQ(order, (std::vector<std::string>{"ALP", "Alpha", "alpha2", "beta", "\xC3\x84rger"}));
  // A handler decides when one is set.
  t.Tree.OnCompareNodes = [&t](TBaseVirtualTree*, PVirtualNode a, PVirtualNode b, TColumnIndex, int32_t& result) {
    result = t.Tree.GetNodeSnapshot(b)->ID - t.Tree.GetNodeSnapshot(a)->ID;
  };
  t.Tree.SortTree(0, sdAscending, true);
  order.clear();
  for (PVirtualNode node : t.Tree.Nodes()) order.push_back(t.Tree.Text(node, 0));
  EXPECT_EQ(order.front(), "ALP");  // the highest number first
}

}  // namespace
}  // namespace lorimand

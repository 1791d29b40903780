#pragma once
// The hosts table: five columns (name with the status image, host, a drawn grade
// badge, expiry and status in their colours) over the program's string tree,
// sorting by a click on a column header (ascending, descending, back to the
// hosts' own order), reordering hosts by dragging rows while unsorted, a text
// filter, and a refresh that keeps the user's selection.
//
// The view shows the snapshot list it was last given and holds it with shared
// ownership, so a snapshot handed out stays valid for whoever holds it.
// Rows hidden by the filter keep their selection but are never acted on: the
// selected hosts the view reports are the selected rows that are shown.
//
// This header sees neither the tree's model nor the class library (the two name
// a few things alike): the main window holds the tree through these functions.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/Core.Snapshot.h"

namespace lorimand {

class TBaseVirtualTree;
class TCommonStringTree;
class TImageList;
class TTreePainter;
struct TCommonTreeShell;
struct TVirtualNode;

struct TCommonStringTreeDeleter {
  void operator()(TCommonStringTree* tree) const;
};
using TCommonStringTreePtr = std::unique_ptr<TCommonStringTree, TCommonStringTreeDeleter>;
TCommonStringTreePtr NewCommonStringTree();
TBaseVirtualTree* BaseTree(TCommonStringTree* tree);
TCommonTreeShell* TreeShell(TCommonStringTree* tree);

class TTableViewHelper {
 public:
  // Sets the tree up as the hosts table; Images are the seven status images.
  TTableViewHelper(TCommonStringTree* tree, TImageList* images);
  ~TTableViewHelper();
  TTableViewHelper(const TTableViewHelper&) = delete;
  TTableViewHelper& operator=(const TTableViewHelper&) = delete;

  // The column titles and the empty table's message in the active language.
  void TranslateTexts();
  // Colours and badges come from the tree's window painter.
  void AttachPainter(TTreePainter* painter);
  // Takes the new list (ownership) and shows it.
  void Update(THostSnapshotList snapshots);
  // Shows the shared snapshots (kept until the next Update).
  void Update(const TSharedSnapshotList& snapshots);
  // Shows only the rows whose display name, address, subject or status text
  // holds the text (ASCII letters compared without case).
  void ApplyFilter(const std::string& text);
  // The first selected row that is shown, or null; valid until the next Update.
  const THostSnapshot* GetSelected() const;
  std::shared_ptr<const THostSnapshot> GetSelectedShared() const;
  // Host ids of the selected rows that are shown, in the order shown.
  std::vector<int32_t> GetSelectedHostIds() const;

  // Selects exactly the rows of these ids (as a user's clicks would) and raises
  // the selection event.
  void SelectIds(const std::vector<int32_t>& ids);
  // Host ids of the rows shown, in the order shown.
  std::vector<int32_t> ShownIds() const;
  size_t VisibleCount() const;
  // The text of a row's cell (the tree's text query).
  std::string CellText(int32_t hostId, int32_t column) const;
  std::string ColumnTitle(int32_t column) const;
  // A left click on a column header.
  void HeaderClick(int32_t column);
  // Drops the selected rows above (Above) or below the row of TargetId, as a drag does.
  void DropSelectionOn(int32_t targetId, bool above);
  // Client coordinates of a column's edges and of the header's bottom, and of the
  // row of a host (top, bottom; false when it is not on screen).
  void ColumnBounds(int32_t column, int32_t& left, int32_t& right) const;
  // The columns' widths in index order; given back, they are widened again to
  // fill the table when it is wider than they are.
  std::vector<int32_t> ColumnWidths() const;
  void SetColumnWidths(const std::vector<int32_t>& widths);
  int32_t HeaderHeight() const;
  // The height of one row, in pixels of the window.
  int32_t RowHeight() const;
  bool RowBounds(int32_t hostId, int32_t& top, int32_t& bottom) const;
  int32_t SortColumn() const { return FSortColumn; }
  bool SortDescending() const { return FSortDescending; }
  bool DragEnabled() const;
  const std::string& FilterText() const { return FFilterText; }
  TCommonStringTree* Tree() const { return FTree; }

  std::function<void()> OnSelectionChange;
  std::function<void()> OnRowDblClick;
  // The hosts' new order after a drag (the host manager's ReorderHosts).
  std::function<void(const std::vector<int32_t>& ids)> OnReorder;

 private:
  struct TImpl;
  void InstallHandlers();
  void Refilter();
  void SortRows();
  TVirtualNode* NodeOf(int32_t hostId) const;

  TCommonStringTree* FTree;
  TImageList* FImages;
  std::vector<std::shared_ptr<const THostSnapshot>> FSnapshots;
  bool FHaveList = false;
  int32_t FSortColumn = -1;
  bool FSortDescending = false;
  std::string FFilterText;
  std::unique_ptr<TImpl> FImpl;
};

// Status image index of the table and the legend.
int32_t StatusImageIndex(TCertStatus status);
// The expiry text colour (GDI order) for days left, or -1 for the default colour.
int32_t ExpiryTextColor(int32_t daysLeft);

}  // namespace lorimand

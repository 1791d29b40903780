#pragma once
// The grid behind a table box: which cell sits in which slots, and the column and row
// records that table layout fills. The grid knows nothing of elements or styles; the
// table box hands it the cells row by row with their spans, and later the measured
// widths and heights, and the grid answers column widths and row heights.
//
// Spans are clamped to HTML's limits (colspan 1..1000, rowspan 0..65534, 0 meaning
// "to the end of the row group") and a table never gets more than kMaxColumns
// columns; slots are never allocated per span, so a huge span costs nothing.

#include <cstdint>
#include <string_view>
#include <vector>

namespace lorimand {

class TVellomaRenderItem;

struct TVellomaTableCell {
  TVellomaRenderItem* Box = nullptr;
  int32_t Row = 0, Col = 0;
  int32_t RowSpan = 1, ColSpan = 1;  // at least 1 once the grid is finished
  // Border-box widths: as narrow as the content goes, and without any line break.
  float MinWidth = 0, MaxWidth = 0;
  float Percent = -1;     // a percentage width, else -1
  float FixedWidth = -1;  // a length width as a border-box width, else -1
  float Height = 0;       // border-box height the cell needs
  float Ascent = 0;       // top of the border box to the cell's baseline
  bool BaselineAligned = false;
  float MaxContent = 0;   // border-box width of the widest layout
  bool Reusable = false;  // the widest layout may be moved instead of redone
  float PendingDx = 0;    // how far the reused layout still moves right
  float AlignDx = 0;      // and how far its content moves further, by its text-align
  // Its last layout met an absolute or fixed box: its content is moved at once (such
  // a box is laid out later from where its holder then is).
  bool OutOfFlowInside = false;
  size_t OutOfFlowFrom = 0;  // the first of them in the layout's list
  float Width = 0;          // the border-box width the cell gets
  float LaidOutHeight = 0;  // border-box height of its last layout
  // Collapsing borders: the edges the cell takes (set on its box before it is laid out).
  // Left, top, right, bottom.
  float CollapsedBorders[4] = {};
  bool HasCollapsedBorders = false;
  // What table layout asks of the cell's style, read once (the cells' styles lie all
  // over memory; a table reads them in one pass).
  bool Styled = false;          // the cell has an element (anonymous cells have no style)
  bool BorderBoxSizing = false;
  bool PercentWidth = false;    // width is a percentage (StyleWidth), else
  bool FixedWidthStyle = false;  // a length (StyleWidth in px)
  bool FixedHeightStyle = false;  // height is a length (StyleHeight in px)
  int32_t VerticalAlign = 0;
  float StyleWidth = 0, StyleHeight = 0;
  // The style's borders (left, top, right, bottom) for collapsing: style and width.
  uint8_t BorderStyle[4] = {};
  float BorderWidth[4] = {};
};

struct TVellomaTableColumn {
  float MinWidth = 0, MaxWidth = 0;
  float Percent = -1;     // the largest percentage asked for, else -1
  float PercentExtra = 0;  // fixed layout: borders and paddings added to the percentage
  float FixedWidth = -1;  // a length width, else -1
  float Width = 0;        // the resolved width
  float Left = 0;         // x of the left edge from the table's border box
  bool HasCells = false;  // some cell starts in this column
  // Neither a cell starts here nor a column element covers it: the column is only
  // spanned, takes no width and no spacing.
  bool Collapsed = false;
};

struct TVellomaTableRow {
  TVellomaRenderItem* Box = nullptr;    // null for a row made up by the grid
  TVellomaRenderItem* Group = nullptr;  // the row group box, or null
  float FixedHeight = -1;               // a length height (border box), else -1
  float PercentHeight = -1;
  float Height = 0;
  float Top = 0;  // y of the top edge from the table's border box
  float Baseline = 0, Descent = 0;
  // The row's borders in its style (left, top, right, bottom) for collapsing, read
  // with the row (Styled: the row has an element).
  bool Styled = false;
  uint8_t BorderStyle[4] = {};
  float BorderWidth[4] = {};
};

class TVellomaTableGrid {
public:
  static constexpr int32_t kMaxColSpan = 1000;
  static constexpr int32_t kMaxRowSpan = 65534;
  static constexpr int32_t kMaxColumns = 10000;

  // HTML's clamping of the span attributes (text that is no number gives 1).
  static int32_t ParseColSpan(const std::string_view text);
  static int32_t ParseRowSpan(const std::string_view text);

  void StartGroup();
  void EndGroup();
  void StartRow(TVellomaRenderItem* rowBox, TVellomaRenderItem* groupBox);
  // Places a cell in the first free slot of the last row. A cell that would start past
  // the column limit is left out (answers false); its box takes no part in layout.
  bool AppendCell(TVellomaRenderItem* box, int32_t colSpan, int32_t rowSpan);
  // Counts the columns (at least minColumns, from column elements) and clips the spans.
  void Finish(int32_t minColumns);

  int32_t RowCount() const { return static_cast<int32_t>(Rows.size()); }
  int32_t ColumnCount() const { return static_cast<int32_t>(Columns.size()); }

  std::vector<TVellomaTableCell> Cells;  // in row order, left to right in each row
  std::vector<TVellomaTableRow> Rows;
  std::vector<TVellomaTableColumn> Columns;

  // Auto layout: the widths of columns first..first+count-1 for a total of target
  // (spacing excluded), from their min, max, percentage and fixed widths; percentages
  // resolve against percentBase.
  void DistributeAuto(int32_t first, int32_t count, float target, float percentBase);
  // The widths DistributeAuto would give, without storing them.
  std::vector<float> AutoWidths(int32_t first, int32_t count, float target, float percentBase) const;
  // A cell spanning columns first..first+count-1 that needs minWidth and maxWidth (its
  // inner spacing excluded) widens the columns' minimum and maximum widths as the
  // columns would share a table of that width.
  void SpreadSpanningCell(int32_t first, int32_t count, float minWidth, float maxWidth);
  // Fixed layout: widths from the first row's widths only; the rest shares what is left.
  void DistributeFixed(float target);
  // Gives extra height to rows first..first+count-1: rows without a height of their own
  // in proportion to their heights (equally when all are 0), else all rows.
  void GrowRows(int32_t first, int32_t count, float extra);

  // The widths a table of auto width asks for (spacing excluded): the sum of the
  // minimum widths, and the sum of the maximum widths raised so that every percentage
  // column can have its share.
  void IntrinsicWidths(float& minTotal, float& maxTotal) const;

private:
  std::vector<int32_t> FCoveredUntil;  // per column: first row no longer covered by a span
  size_t FGroupFirstCell = 0;
  int32_t FGroupFirstRow = 0;
  int32_t FRowCursor = 0;
};

} // namespace lorimand

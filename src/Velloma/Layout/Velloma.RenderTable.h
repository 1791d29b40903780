#pragma once
// Tables in the render tree: the anonymous table parts that make any box tree a
// well-formed table (CSS 2.2 17.2.1), and table layout: the grid of cells with their
// spans, column widths in the auto and the fixed layout algorithms, both border
// models (separate with border-spacing; collapse with the widest border of each edge
// shared half and half by the boxes beside it), row heights with baseline alignment,
// row spans and a given table height, vertical alignment in cells, and captions above
// and below. Cells and captions are laid out by block layout through the host.
//
// Table layout never raises; every loop is bounded by the number of boxes, rows and
// columns, and the column count by the grid's limit.

#include <cstdint>
#include <memory>
#include <vector>

namespace lorimand {

class TVellomaRenderItem;

// What table layout needs of block layout.
class TVellomaTableLayoutHost {
public:
  virtual ~TVellomaTableLayoutHost() = default;
  // Sets a box's margins, borders and paddings from its style against a containing
  // block of the given width.
  virtual void ResolveEdges(TVellomaRenderItem& box, float cbWidth) = 0;
  // Lays out the content of a box whose edges are already set, with its border box at
  // (x, y) and the given border-box width, in a formatting context of its own; the box
  // is as high as its content. Answers the width its widest content asks for.
  virtual float LayoutContents(TVellomaRenderItem& box, float x, float y, float width) = 0;
  // The same for a layout that is to be moved into place later: the lines of the box's
  // own inline content keep to its left edge, whatever their alignment, and lines
  // receives how many there are (0 when the box holds blocks).
  virtual float MeasureContents(TVellomaRenderItem& box, float x, float y, float width, size_t& lines) = 0;
  // Lays out a block box (a caption) whose margin box starts at (x, y) in a containing
  // block of the given width; answers its preferred content width.
  virtual float LayoutBlock(TVellomaRenderItem& box, float x, float y, float cbWidth) = 0;
  // How many absolute and fixed boxes the layout met so far (they are laid out after
  // the in-flow boxes, from where their holders were then).
  virtual size_t OutOfFlowCount() const = 0;
  // Moves the static positions of the absolute and fixed boxes met from the
  // from-th on whose static position is kept relative to holder (its content moved
  // without it).
  virtual void MoveOutOfFlow(const TVellomaRenderItem& holder, size_t from, float dx, float dy) = 0;
};

// The display of a box: its element's, or the one an anonymous table part was made
// with (0, none, for other anonymous boxes).
int32_t VellomaBoxDisplay(const TVellomaRenderItem& box);
// A table or inline-table box, anonymous or not.
bool VellomaIsTableBox(const TVellomaRenderItem& box);
// Row groups, rows, column groups and columns: they only describe areas of the grid
// and a point over them answers the cell or the table, never the part itself.
bool VellomaIsTableGroupOrRow(const TVellomaRenderItem& box);
// Whether a box of this display keeps its children as they are (table, row group,
// row), rather than wrapping inline runs in anonymous blocks.
bool VellomaIsTableContainerDisplay(int32_t display);

// Sets ColSpan and RowSpan of the box of a td or th element from its attributes, as
// the table grid takes them (1 and 1 for any other box).
void VellomaReadCellSpans(TVellomaRenderItem& box);

// Fixes the children of a box of the given display before they are added to it:
// irrelevant white space inside tables, rows and row groups is dropped, misplaced
// content is wrapped in anonymous cells, rows and tables.
void VellomaFixTableChildren(int32_t parentDisplay, std::vector<std::unique_ptr<TVellomaRenderItem>>& kids);

// Lays out a table box whose margin box starts at x and whose border box starts at y,
// in a containing block cbWidth wide (and cbHeight high, -1 when not definite).
// forcedWidth, when not negative, is the content width a shrink-to-fit parent offers.
// Answers the table's preferred content width (its border-box width less borders and
// paddings), as block layout answers for a block.
float VellomaLayoutTable(TVellomaTableLayoutHost& host, TVellomaRenderItem& table, float x, float y, float cbWidth,
                         float forcedWidth, float cbHeight);

} // namespace lorimand

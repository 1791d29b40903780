#pragma once
// The records grid layout works on, apart from any box: an item's grid area, the
// occupancy of the cells during auto-placement, the placement of items (CSS Grid
// Layout 1, 8.5, sparse packing, row-major) and the sizing of the tracks of one axis
// (12, in a reduced form: fixed, percentage, fr, auto, min-content and max-content
// sizes and minmax pairs of them).
//
// Line numbers and spans are clamped to kVellomaGridMaxTracks, and so is the number
// of columns: a line number of a million lands on line 1001, never on an allocation
// of that size. Only auto-placed items add rows beyond it (kVellomaGridMaxAutoRows).

#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Base/Velloma.Types.h"

#include <cstdint>
#include <vector>

namespace lorimand {

// A 0-based line index (CSS line n is index n - 1) for values of 0 or more; -1 auto;
// -n (n >= 2) a span of n tracks.
struct TVellomaGridArea {
  int32_t RowStart = -1, RowEnd = -1, ColumnStart = -1, ColumnEnd = -1;
};

// The placement value of a computed grid-row-start (and its kin) as an area field:
// a positive line number becomes its index, a span -n stays -n (span 1 is auto). A
// negative line number (px units) counts back from the last line of the explicit grid
// of explicitTracks tracks; one before the first line is taken as the first line.
int32_t VellomaGridLineValue(const TVellomaCssLength& l, int32_t explicitTracks = 0);

// The cells taken so far, kept as the list of the areas that take them (so a grid
// with a line far out costs nothing for the empty cells before it).
class TVellomaGridOccupancy {
public:
  void Reset();
  void MarkArea(int32_t r0, int32_t c0, int32_t r1, int32_t c1);
  bool IsAreaOccupied(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const {
    return Collision(r0, c0, r1, c1) != nullptr;
  }
  // An area that overlaps the given one, or null.
  const TVellomaGridArea* Collision(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const;
  // Forgets the areas that end at or above the row.
  void Prune(int32_t row);
  int32_t RowCount() const { return FRows; }
  int32_t ColumnCount() const { return FColumns; }

private:
  std::vector<TVellomaGridArea> FAreas;
  int32_t FRows = 0, FColumns = 0;
};

// Places every area: definite areas where they say, row-locked ones in their row,
// then the others with the auto-placement cursor. explicitRows and explicitColumns
// are the template's track counts. On return every area has 0 <= start < end, with
// column ends up to kVellomaGridMaxTracks and row ends up to kVellomaGridMaxAutoRows;
// rows and columns receive the size of the grid.
void VellomaPlaceGridItems(std::vector<TVellomaGridArea>& areas, int32_t explicitRows, int32_t explicitColumns,
                           int32_t& rows, int32_t& columns);

// One track's sizing functions and its sizes.
struct TVellomaGridTrack {
  enum TKind : uint8_t { gtFixed, gtAuto, gtMinContent, gtMaxContent, gtFlex };
  TKind Min = gtAuto, Max = gtAuto;
  float MinValue = 0, MaxValue = 0;  // px for gtFixed, the factor for gtFlex
  float Base = 0, Limit = 0;         // base size and growth limit (negative: infinite)
  float Offset = 0;                  // from the content box start
};

// The tracks of a template list (a minmax pair is the marker 32766 and its two
// entries); percentages resolve against base when it is not negative, else count as
// auto.
std::vector<TVellomaGridTrack> VellomaGridTracks(const std::vector<TVellomaCssLength>* list, float base);

// What one item asks of the tracks it spans: outer min-content and max-content
// contributions.
struct TVellomaGridContribution {
  int32_t Start = 0, End = 1;
  float MinContent = 0, MaxContent = 0;
};

// Sizes the tracks of one axis for an available size (negative: indefinite) and a
// gap, and sets their offsets. stretch: auto tracks share the space left at the end.
void VellomaSizeGridTracks(std::vector<TVellomaGridTrack>& tracks, const std::vector<TVellomaGridContribution>& items,
                           float available, float gap, bool stretch);

} // namespace lorimand

#pragma once
// The arithmetic of one flex line, apart from any box: the items' sizes along the
// main axis, the resolution of flexible lengths (CSS Flexible Box 1, 9.7) and the
// placement of the items along the line with auto margins and justify-content. All
// sizes are outer sizes (margin boxes) in px; MinSize and MaxSize include the same
// extras (margins, borders, paddings) as Base.

#include <cstdint>
#include <limits>
#include <vector>

namespace lorimand {

class TVellomaRenderItem;

struct TVellomaFlexItem {
  TVellomaRenderItem* Box = nullptr;  // not owned
  float Base = 0;                     // flex base size (outer)
  float MinSize = 0;                  // (outer)
  float MaxSize = std::numeric_limits<float>::infinity();  // (outer)
  float Extras = 0;                   // margins, borders and paddings on the main axis
  float MainSize = 0;                 // hypothetical, then target main size (outer)
  float Grow = 0, Shrink = 1;
  bool Frozen = false;
  int32_t Order = 0;
  int32_t SourceIndex = 0;
  bool AutoStart = false, AutoEnd = false;  // main-axis margins (physical left/top, right/bottom)
  float MarginStart = 0, MarginEnd = 0;     // used values of auto main-axis margins
  float Offset = 0;                         // margin-box start from the line's main start
  // Cross axis.
  bool CrossAutoStart = false, CrossAutoEnd = false;
  int32_t Align = 2;       // align-self keyword with auto and normal resolved
  float CrossSize = 0;     // outer cross size
  float Ascent = 0;        // baseline from the cross-start margin edge (baseline items)
  float CrossOffset = 0;   // margin-box start from the line's cross start
};

struct TVellomaFlexLine {
  std::vector<TVellomaFlexItem*> Items;  // in main order
  float MainTotal = 0;                   // outer main sizes and gaps
  float CrossSize = 0;
  float CrossStart = 0;                  // from the container's cross start
  float Baseline = -1;                   // from the line's cross start; negative: none
  float BaselineDescent = 0;             // the largest depth below it
};

// Clamps the hypothetical main size of the item (Base within MinSize and MaxSize,
// the minimum winning).
void VellomaFlexHypothetical(TVellomaFlexItem& item);

// CSS Flexible Box 1, 9.7: the target main sizes of the items of one line for an
// available main size (the gaps already taken off). Every round of the loop freezes
// at least one item, so it ends after at most items + 1 rounds.
void VellomaResolveFlexibleLengths(std::vector<TVellomaFlexItem*>& items, float available);

// Places the items of a line along its main axis: positive free space goes to the
// auto margins first, all of it, each taking an equal share; what no auto margin
// took is distributed by justify-content (the keyword index of the computed
// value). Sets each item's Offset from the line's main start, counted in main order.
// reverse: the main axis runs backwards (row-reverse, column-reverse); isRow: a row
// container (left and right count as start in a column container).
void VellomaJustifyLine(std::vector<TVellomaFlexItem*>& items, float mainSize, float gap, int32_t justify,
                        bool reverse, bool isRow);

} // namespace lorimand

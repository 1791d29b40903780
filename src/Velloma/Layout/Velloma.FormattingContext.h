#pragma once
// The floats of one block formatting context, in document coordinates (margin boxes),
// and the questions layout asks of them: the free band beside the floats at a given
// height, the top below the floats a clear value names, and the next height at which
// a box of a given width fits. Every search steps over float bottoms only, so it ends
// after at most as many steps as there are floats.
//
// The context keeps only what these questions need, because layout never has to take
// a float back or move one: every box that lays out twice (a shrink-to-fit box, a
// float, an inline-block, a flex or grid item, an absolute box) makes a formatting
// context of its own, so a second pass never meets the floats of its first one in a
// shared context; a block's top margin is collapsed with its first children's before
// the block is laid out (VellomaCollapsedTop), so no block moves up after its floats
// were placed. So no float records the nesting level of its container or its
// shrink-to-fit width. What a float asks of its line (the room the floats beside it
// take, counted into the container's widest content) is answered where it is placed
// (TLayout::PlaceFloat).

#include "Velloma/Base/Velloma.Types.h"

#include <vector>

namespace lorimand {

class TVellomaFormattingContext {
public:
  struct TFloat {
    TVellomaPosition Box;  // margin box
    int Side = 1;          // 1 left, 2 right
  };
  void AddFloat(const TVellomaPosition& box, int side);
  // The free band [left, right] for the rows [y, y + height) within [left, right].
  void Band(float y, float height, float& left, float& right) const;
  // The lowest top a box with this clear value (1 left, 2 right, 3 both) may take.
  float ClearedTop(int clear, float y) const;
  // The first top at or below y at which a box of width w and height h fits between
  // left and right (or below every float when nothing fits beside them).
  float FindFit(float y, float w, float h, float left, float right) const;
  // The lowest bottom edge of every float (the top of a later float is never above
  // the top of an earlier one: LastTop).
  float FloatsBottom() const;
  float LastTop() const { return FLastTop; }
  bool Empty() const { return FFloats.empty(); }

private:
  std::vector<TFloat> FFloats;
  float FLastTop = -1e30f;
};

} // namespace lorimand

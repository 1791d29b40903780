#pragma once
// Painting order, hit testing and content extent of the render tree
// (TVellomaRenderItem::DrawStackingContext and ElementAtPointByZIndex are defined in
// this unit).
//
// The order is that of CSS 2.2 Appendix E. Within a stacking context:
//   1. the context's own background and borders (painted by its caller),
//   2. child stacking contexts with negative z-index, lowest first,
//   3. in-flow, non-positioned block-level boxes (backgrounds and borders),
//   4. non-positioned floats, each painted as if it made a stacking context,
//   5. inline-level content: text, inline boxes, and inline-blocks and inline
//      replaced boxes painted as if they made a stacking context,
//   6. positioned boxes with z-index auto (painted as if they made a stacking
//      context) or 0, and non-positioned boxes with opacity below 1, in tree order,
//   7. child stacking contexts with positive z-index, lowest first.
// Boxes painted "as if they made a stacking context" leave their positioned
// descendants and real stacking contexts to the enclosing stacking context. Equal
// z-indexes keep tree order. Hit testing visits the same boxes in the reverse order.
// Flex and grid items paint as inline-blocks do, in order-modified document order
// (CSS Flexbox 1 5.4), and one with a z-index makes a stacking context even when it
// is static. Outlines come last in their stacking context (step 10 of Appendix E),
// each under the clips its box was painted under.
//
// Subtrees whose paint bounds (all they paint, positioned descendants included) miss
// the repainted area or the hit point are passed over, layered boxes included.
//
// Clipping: a box whose overflow is not visible clips its descendants to its padding
// box (rounded by its inner radii); a positioned descendant is clipped only when its
// containing block lies inside the clipping box. Fixed boxes are painted at their
// viewport place (offset 0, 0) and hit with the client point.
//
// A box with visibility hidden or collapse does not paint or hit itself, but its
// descendants still do unless they are hidden too.

#include "Velloma/Layout/Velloma.RenderItem.h"

#include <vector>

namespace lorimand {

// The box's element paints itself (when visible) and then its content in stacking
// order, as a positioned stacking context does: the whole drawing of a subtree.
void VellomaPaintBoxWhole(TVellomaRenderItem& box, uintptr_t dc, float x, float y, const TVellomaPosition* clip);

// Scrolling boxes (overflow scroll or auto, when the box clips): each has a scroll
// view over its padding box whose content size is the scrollable overflow (CSS
// Overflow 3 2.2): the border boxes of what it contains, and its in-flow children with
// their right and bottom margins followed by its own end padding (relatively moved
// children count by their border box only); descendants whose containing
// block lies outside it (absolute boxes without a positioned ancestor inside it, fixed
// boxes) do not count, and nested scrolling boxes count with their own box only. Its
// content is painted moved up and left by the offsets and hit and selected
// accordingly; no scroll bars are drawn.
struct TVellomaScrollOffset {
  const TVellomaElement* Element;
  float X, Y;
};
// The offsets of the scrolled boxes of a tree, so that a new layout keeps them.
std::vector<TVellomaScrollOffset> VellomaScrollOffsets(const TVellomaRenderItem& root);
// What a layout ends with, in one walk of the tree: grows extent to the right and
// bottom margin edges of the shown, non-fixed boxes (boxes that clip their overflow
// keep their content in), sets every box's paint bounds and makes the scroll views,
// the offsets taken from the list by element (clamped to the new content).
void VellomaFinishLayout(TVellomaRenderItem& root, TVellomaSizeF& extent,
                         const std::vector<TVellomaScrollOffset>& offsets);
// How far the scrolling boxes around a box move it where it is painted: the sum of
// the offsets of the scrolling boxes on its containing-block chain.
void VellomaScrollShift(const TVellomaRenderItem& box, float& dx, float& dy);
// The box whose scrolling moves this one (its parent, for an absolute box the nearest
// positioned ancestor; null for a fixed box or the root).
TVellomaRenderItem* VellomaScrollingParent(const TVellomaRenderItem& box);
// Scrolls the innermost scrolling box of the box's containing-block chain (the box
// itself first) that can still move by (dx, dy) in that direction on an axis the user
// may scroll (overflow scroll or auto); answers whether one moved.
bool VellomaScrollBy(TVellomaRenderItem& box, float dx, float dy);

} // namespace lorimand

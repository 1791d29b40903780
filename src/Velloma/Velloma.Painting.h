#pragma once
// Painting order, hit testing and content extent of the render tree
// (TVellomaRenderItem::DrawStackingContext, ElementAtPointByZIndex and
// CalcContentExtent are defined in this unit).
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
//
// Clipping: a box whose overflow is not visible clips its descendants to its padding
// box (rounded by its inner radii); a positioned descendant is clipped only when its
// containing block lies inside the clipping box. Fixed boxes are painted at their
// viewport place (offset 0, 0) and hit with the client point.
//
// A box with visibility hidden or collapse does not paint or hit itself, but its
// descendants still do unless they are hidden too.

#include "Velloma/Velloma.RenderItem.h"

namespace lorimand {

// The box's element paints itself (when visible) and then its content in stacking
// order, as a positioned stacking context does: the whole drawing of a subtree.
void VellomaPaintBoxWhole(TVellomaRenderItem& box, uintptr_t dc, float x, float y, const TVellomaPosition* clip);

} // namespace lorimand

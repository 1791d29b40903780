#pragma once
// What the block layout offers to the layout of flex and grid containers: laying one
// child box out at a given place with sizes the container has decided, its edges,
// its intrinsic widths, and the bookkeeping of out-of-flow boxes. The containers own
// no layout state of their own between calls; everything lives in the render tree.

#include "Velloma/Layout/Velloma.RenderItem.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

class TVellomaContainer;

// The sizes a container's own box gives to its content, all of the content box:
// Width always definite; Height, MinHeight and MaxHeight negative when auto / none.
struct TVellomaContentSizes {
  float Width = 0;
  float Height = -1;
  float MinHeight = -1;
  float MaxHeight = -1;
};

// A height for TVellomaBoxLayout::LayoutChild: the height of the box's content,
// whatever its own height and its limits say.
inline constexpr float kVellomaContentHeight = -2;

class TVellomaBoxLayout {
public:
  virtual ~TVellomaBoxLayout() = default;
  // Lays a child box out in its own formatting context with the top-left corner of
  // its margin box at (x, y). cbWidth and cbHeight (negative: indefinite) are the
  // sizes percentages resolve against. width and height, when not negative, are the
  // content-box sizes the container gives the box, overriding its own width and
  // height and their limits; a negative one leaves the box to size itself (an auto
  // width fills cbWidth less the margins, as in block layout; see also
  // kVellomaContentHeight). A given height is definite unless definiteHeight is false:
  // then percentage heights inside the box do not resolve against it (the box's own
  // height, when definite, still counts). Answers the preferred width of the box's
  // content.
  virtual float LayoutChild(TVellomaRenderItem& box, float x, float y, float cbWidth, float cbHeight, float width,
                            float height, bool definiteHeight = true) = 0;
  // Margins (auto ones as 0), borders and paddings of the box against a width.
  virtual void ResolveBoxEdges(TVellomaRenderItem& box, float cbWidth) = 0;
  // The box's content-box width when every line is broken where it may be, and when
  // no line is broken (the min-content and max-content widths).
  virtual float MinContentWidth(TVellomaRenderItem& box, float cbWidth) = 0;
  virtual float MaxContentWidth(TVellomaRenderItem& box, float cbWidth) = 0;
  // Remembers an absolutely positioned child with its static position relative to
  // the border box of the box that met it.
  virtual void AddOutOfFlow(TVellomaRenderItem& box, TVellomaRenderItem& holder, float dx, float dy) = 0;
  // How deep the current chain of nested flex and grid measurements is; containers
  // below a few levels measure cheaply so that the work stays polynomial.
  virtual int& MeasureDepth() = 0;
};

// Layout of the content of a flex container: places the child boxes inside the
// content box whose top-left corner is (cx, cy); sets contentHeight and answers the
// preferred (max-content) width of the content. Sets the box's baseline.
float VellomaLayoutFlex(TVellomaBoxLayout& layout, TVellomaRenderItem& box, float cx, float cy,
                        const TVellomaContentSizes& sizes, float& contentHeight);
// The same for a grid container.
float VellomaLayoutGrid(TVellomaBoxLayout& layout, TVellomaRenderItem& box, float cx, float cy,
                        const TVellomaContentSizes& sizes, float& contentHeight);

// Adds the child boxes of a flex or grid container as its items: every run of text
// and inline boxes goes into an anonymous block of its own (a run of collapsible
// white space alone is dropped), every other box becomes an item by itself.
void VellomaAddItemBoxes(TVellomaRenderItem& box, std::vector<std::unique_ptr<TVellomaRenderItem>> kids);

// The first baseline of a laid-out box (document y), or false when it has none.
bool VellomaFirstBaseline(const TVellomaRenderItem& box, float& baseline);

// Small facts flex and grid layout share.
// A length brought into a finite range (non-finite values become 0). Inline: layout
// calls it for every edge and size of every box.
inline float VellomaFiniteLength(double v) {
  if (!std::isfinite(v))
    return 0;
  return static_cast<float>(std::clamp(v, -1.0e7, 1.0e7));
}
// A percentage (or a calc() that may hold one).
bool VellomaIsPercentLength(const TVellomaCssLength& l);
// A length in px against a base; auto, or a percentage of an indefinite (negative)
// base, is indefinite: answers 0 with ok = false.
float VellomaResolveLength(const TVellomaCssLength& l, float base, bool& ok);
// An absolutely or fixed positioned box, out of its container's flow.
bool VellomaIsOutOfFlow(const TVellomaRenderItem& b);
// A block box that is a flex or grid container itself.
bool VellomaIsFlexOrGrid(const TVellomaRenderItem& b);

} // namespace lorimand

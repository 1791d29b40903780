#pragma once
// Element box drawing: the backgrounds, borders, inline text decorations and list
// markers of one tag element, drawn through the document's container. A block-level
// box paints once; an inline box paints once per line fragment (the left border and
// its corners on the first, the right ones on the last). The body's background moves
// to the root when the root has none. Children paint themselves; the order in which
// boxes paint is the stacking order of Velloma.Painting.
//
// Positions: a render item's Pos is its border box in document coordinates; every
// operation here moves it by the (x, y) offset it is given.

#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <string>

namespace lorimand {

class TVellomaBackground;
class TVellomaContainer;
class TVellomaCssProperties;
class TVellomaElement;
class TVellomaHtmlTag;
class TVellomaRenderItem;

// One list marker as the container's DrawListMarker receives it.
struct TVellomaListMarker {
  std::string ImageUrl;
  std::string ImageBaseUrl;
  uint8_t ListStyleType = 0;  // none;circle;disc;square;... (the keyword's position)
  TVellomaWebColor Color;
  float X = 0, Y = 0, Width = 0, Height = 0;
  int32_t Index = -1;  // -1 for bullets
  uint64_t Font = 0;   // font handle
};

// list-style-type positions used by the drawing.
enum : uint8_t { lstNone = 0, lstCircle = 1, lstDisc = 2, lstSquare = 3 };

// The background an element paints: with ownOnly its own (null when empty);
// otherwise the root paints its body's background when it has none of its own, and
// such a body paints nothing.
const TVellomaBackground* VellomaElementBackground(const TVellomaElement& element, bool ownOnly);

// The whole drawing of a tag element's box: backgrounds, borders, decorations of
// inline boxes, then the list-item marker.
void VellomaDrawElementBox(TVellomaHtmlTag& element, uintptr_t dc, float x, float y, const TVellomaPosition* clip,
                           TVellomaRenderItem& box);

// The outline of a box (CSS UI 4 3): the border box (each line fragment of an inline
// box) grown by outline-offset + outline-width, drawn as a border of outline-width in
// the outline's style and colour, its corners following the box's border radii grown
// by the same amount. outline-style auto is drawn solid. Outlines take no space; the
// stacking order draws them last in their stacking context.
void VellomaDrawOutline(TVellomaContainer& container, uintptr_t dc, const TVellomaRenderItem& box, float x, float y);

// The text decoration lines of a computed style along one horizontal segment of a
// content box whose top is at top: underline ascent + 2 below it, overline on it,
// line-through half the x-height above the baseline; 1 px in the decoration colour.
void VellomaDrawDecorationLines(TVellomaContainer& container, uintptr_t dc, const TVellomaCssProperties& css, float from,
                                float to, float top);

// A colour with the current-colour flag replaced by the element's colour.
TVellomaWebColor VellomaResolveColor(const TVellomaWebColor& colour, const TVellomaWebColor& current);

} // namespace lorimand

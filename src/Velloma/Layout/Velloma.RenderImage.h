#pragma once
// The used size of a replaced box (an image): its intrinsic size and ratio from the
// element (GetContentSize), then the CSS width and height with their min and max
// constraints as CSS 2.2 10.3.2, 10.4, 10.6.2 and 10.7 give them for replaced
// elements. A percentage height against a containing block of auto height counts as
// auto; a box without an intrinsic ratio (an image not loaded) keeps each side on its
// own.

#include "Velloma/Base/Velloma.Types.h"

namespace lorimand {

class TVellomaElement;

// The content box size. cbWidth, cbHeight: the containing block (cbHeight below 0:
// auto); horizontalBP, verticalBP: padding plus border, taken off a border-box
// width or height.
TVellomaSizeF VellomaReplacedContentSize(TVellomaElement& element, float cbWidth, float cbHeight, float horizontalBP,
                                         float verticalBP);

} // namespace lorimand

#pragma once
// The program's small SVG images (the five status dots, from the executable's
// resources) and DrawSvg, which paints an SVG document onto a bitmap through the
// program's SVG renderer. Windows only.

#include <string_view>

#include "Core/Common.Types.h"

namespace lorimand {

class TBGRABitmap;

// The status dot's SVG text for a status (resource DOT_GREEN, DOT_YELLOW, DOT_RED,
// DOT_BLUE or DOT_GREY); shared, empty when the resource is missing.
std::string_view StatusDotSvg(TCertStatus status);
// The resource name of a status's dot.
const char* StatusDotResourceName(TCertStatus status);

// Draws the SVG document fitted into the rectangle (x, y, width, height), centred
// both ways, whatever the document's own aspect-ratio rule says; false when the
// document could not be read or the rectangle is empty.
bool DrawSvg(std::string_view svg, TBGRABitmap& bitmap, float x, float y, float width, float height);

}  // namespace lorimand

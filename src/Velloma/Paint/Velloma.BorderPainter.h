#pragma once
// Border painting on any canvas that has paths: every border style of CSS
// Backgrounds 3 (solid, double, dotted, dashed, groove, ridge, inset, outset), each
// side in its own colour, with rounded corners. Each side owns the trapezoid between
// the outer and inner edges cut by the diagonals through the corners, so adjacent
// sides of different colours meet on the diagonal.
//
// The shades of the three-dimensional styles are those TVellomaBorders gives inset
// and outset sides: the darker or lighter variant of the side's colour. groove is an
// inset outer half and an outset inner half, ridge the other way round.

#include "Velloma/Base/Velloma.Types.h"

namespace lorimand {

class TVellomaCanvas;

// rect: the border box; borders.Radii: the outer corner radii for that box.
void VellomaPaintBorders(TVellomaCanvas& canvas, const TVellomaBorders& borders, const TVellomaPosition& rect);

} // namespace lorimand

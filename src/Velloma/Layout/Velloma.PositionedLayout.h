#pragma once
// Positioned layout in the layout pass: absolutely and fixed positioned boxes, laid
// out after the normal flow against their containing block (the padding box of the
// nearest positioned ancestor, the viewport for fixed boxes and for none), with auto
// offsets keeping the static position the flow gave them. TLayout::LayoutPositioned
// (declared with the pass in Velloma.BlockLayout.h) is defined in this unit's .cpp.

#include "Velloma/Layout/Velloma.BlockLayout.h"


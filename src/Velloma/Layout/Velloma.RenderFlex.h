#pragma once
// Layout of flex containers (CSS Flexible Box 1): the children become flex items,
// which are sized along the main axis from their flex base sizes with the freezing
// loop of flexible lengths, broken into lines, stretched or aligned in the cross
// axis, and placed by justify-content, align-items/align-self and align-content.
// The entry points are declared in Velloma.BoxLayout.h (VellomaLayoutFlex,
// VellomaAddItemBoxes, VellomaFirstBaseline); the line arithmetic is in
// Velloma.FlexItem.h.

#include "Velloma/Layout/Velloma.BoxLayout.h"
#include "Velloma/Layout/Velloma.FlexItem.h"

namespace lorimand {

// Whether percentage heights inside the box resolve against its height: some box
// whose containing block it is (an in-flow child, a float, an inline block on its
// lines, seen through anonymous and inline boxes) has a percentage height, min-height
// or max-height. Flex and grid containers lay such an item out again when they give
// it a definite height.
bool VellomaPercentHeightInside(const TVellomaRenderItem& box);

} // namespace lorimand

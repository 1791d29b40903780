// Flex and grid layout against headless Chromium: for every page of
// data/flexgrid/pages, laid out in an 800 px window with the square test font, the
// border box of every element must equal Chromium's getBoundingClientRect within
// 0.5 px, and the element at every point of a grid must equal Chromium's
// elementFromPoint (data/flexgrid/chromium-*.txt, written by
// `node tools/layout-chromium.mjs flexgrid`), apart from the cases listed with their
// reasons in data/flexgrid/differences.txt; see LayoutReferenceSupport.h.

#include "LayoutReferenceSupport.h"

namespace lorimand {
namespace {

TEST(VellomaFlexGridReference, BorderBoxesEqualChromium) { ExpectBoxesEqualChromium("flexgrid", 100); }

TEST(VellomaFlexGridReference, ElementAtPointEqualsChromium) { ExpectHitsEqualChromium("flexgrid"); }

} // namespace
} // namespace lorimand

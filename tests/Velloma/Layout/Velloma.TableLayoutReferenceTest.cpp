// Table layout against headless Chromium: the pages of data/layout-table (spans, both
// border models, fixed layout, percentage widths, captions, vertical alignment, nested
// and anonymous tables, and tables like the detail panel's); see
// LayoutReferenceSupport.h and data/layout-table/differences.txt.

#include "LayoutReferenceSupport.h"

namespace lorimand {
namespace {

TEST(VellomaTableLayoutReference, BorderBoxesEqualChromium) { ExpectBoxesEqualChromium("layout-table", 100); }

TEST(VellomaTableLayoutReference, ElementAtPointEqualsChromium) { ExpectHitsEqualChromium("layout-table"); }

} // namespace
} // namespace lorimand

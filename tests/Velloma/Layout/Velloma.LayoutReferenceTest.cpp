// Layout against headless Chromium: the pages of data/layout (blocks, inline content,
// floats, positioning); see LayoutReferenceSupport.h.

#include "LayoutReferenceSupport.h"

namespace lorimand {
namespace {

TEST(VellomaLayoutReference, BorderBoxesEqualChromium) { ExpectBoxesEqualChromium("layout", 100); }

TEST(VellomaLayoutReference, ElementAtPointEqualsChromium) { ExpectHitsEqualChromium("layout"); }

} // namespace
} // namespace lorimand

#pragma once
// Building the render tree from the element tree, and bringing an earlier build up to
// date after edits: one box per displayed element, anonymous blocks around runs of
// inline content beside blocks, and the boxes of unchanged subtrees kept.
// TVellomaRenderItem::Build, Update and IsCurrent (declared with the render item) are
// defined in this unit's .cpp.

#include "Velloma/Velloma.RenderItem.h"

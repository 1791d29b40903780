#pragma once
// Building the render tree from the element tree, and bringing an earlier build up to
// date after edits: one box per displayed element, anonymous blocks around runs of
// inline content beside blocks, and the boxes of unchanged subtrees kept.
// TVellomaRenderItem::Build, Update and IsCurrent (declared with the render item) and
// the document's DetachRenderBoxes, which drops the boxes of an element leaving the
// document from its tree, are defined in this unit's .cpp.

#include "Velloma/Layout/Velloma.RenderItem.h"

#include <cstdint>

namespace lorimand {

// The number of a list item: its parent's start attribute (1 when it is missing or
// not a whole number) plus the list items before it among its siblings.
int32_t VellomaListItemIndex(const TVellomaElement& element);

// The number of a list item as its marker shows it: the list_index the render tree
// stored, else VellomaListItemIndex.
int32_t VellomaListItemNumber(const TVellomaElement& element);

// Stores the number of every list item among the element's children whose marker
// is numbered (any list-style-type after square) as its attribute "list_index",
// where the list-item marker's painting reads it.
void VellomaNumberListItems(TVellomaElement& parent);

} // namespace lorimand

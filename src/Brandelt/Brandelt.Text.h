#pragma once

// Letter case for the string tree's ordering: simple case folding of one
// code point.
//
// This unit never allocates and knows nothing about trees.

#include <string_view>

namespace lorimand {

// Simple case folding of one code point (Latin, Greek, Cyrillic); other
// code points answer themselves.
char32_t FoldCase(char32_t C);

}  // namespace lorimand

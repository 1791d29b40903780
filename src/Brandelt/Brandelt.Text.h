#pragma once

// Letter case of UTF-8 texts for the incremental search and the string tree's
// ordering: simple case folding of one code point and a prefix test that
// ignores letter case.
//
// This unit never allocates and knows nothing about trees.

#include <string_view>

namespace lorimand {

// Simple case folding of one code point (Latin, Greek, Cyrillic); other
// code points answer themselves.
char32_t FoldCase(char32_t C);
// Whether UTF-8 Text starts with Prefix when letter case is ignored.
bool StartsWithIgnoringCase(std::string_view Text, std::string_view Prefix);

}  // namespace lorimand

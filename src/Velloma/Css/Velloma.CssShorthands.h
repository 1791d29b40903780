#pragma once
// Shorthand expansion: a shorthand declaration is stored as its longhands, each with
// the declaration's important flag. Two tables: the longhands "inherit" sets for a
// shorthand, and every id a declaration of a property may store (used to leave
// pending markers while a var() waits).

#include "Velloma/Css/Velloma.CssValueParsers.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace lorimand {

class TVellomaStyle;

// The longhands "inherit" sets for a shorthand; null for other ids.
const std::vector<int32_t>* ShorthandLonghands(int32_t id);
// Every id a declaration of this property may store when that is not (only) the
// property's own id; null for properties stored under their own id.
const std::vector<int32_t>* ExpansionLonghands(int32_t id);

// Expands a shorthand handled here (margin, padding, border and its parts,
// border-radius, font, list-style, text-decoration, text-emphasis, flex, flex-flow,
// gap, grid-row, grid-column, place-content, place-items, place-self) and outline with
// its longhands (outline-color, outline-style, outline-width, outline-offset). False
// when id is none of them. A value that does not parse stores nothing.
bool ExpandShorthand(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, std::string_view baseUrl,
                     bool important);

} // namespace lorimand

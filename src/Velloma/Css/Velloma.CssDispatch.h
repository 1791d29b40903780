#pragma once
// Property dispatch: turns one declaration (property id, value tokens without
// whitespace, base URL, important flag) into the values a declared style stores. A
// declaration that does not parse stores nothing; there are no error reports.

#include "Velloma/Css/Velloma.CssTokenizer.h"

#include <cstdint>
#include <string_view>

namespace lorimand {

class TVellomaStyle;

void DispatchProperty(TVellomaStyle& style, int32_t id, const TVellomaCssTokenList& tokens, std::string_view baseUrl,
                      bool important);

// Ids that only the engine sets (per-axis and per-layer parts of other properties);
// a declaration naming one directly stores nothing.
bool IsInternalPropertyId(int32_t id);

} // namespace lorimand

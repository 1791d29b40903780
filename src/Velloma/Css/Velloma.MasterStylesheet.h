#pragma once
// The engine's built-in default style sheet: display types, margins, fonts, table and
// list defaults and form-control looks of HTML elements, applied before any author
// or user style. A document made without a master text uses it, and the view passes
// the same text.

#include <string_view>

namespace lorimand {

// The master style sheet's CSS text.
std::string_view VellomaMasterStylesheet();

} // namespace lorimand

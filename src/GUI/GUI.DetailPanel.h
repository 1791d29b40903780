#pragma once
// The detail panel's page text. So far: text from certificates and peers made safe
// for the page (the panel itself is still the main window's text area).

#include <string>
#include <string_view>

namespace lorimand {

// Text as HTML character data or attribute value: & < > " ' escaped, C0 controls
// (but TAB, LF and CR) and bytes that are not UTF-8 as U+FFFD, one for each
// maximal ill-formed sequence. The engine's page-text rule, under the panel's name.
std::string EscapeDetailText(std::string_view text);

}  // namespace lorimand

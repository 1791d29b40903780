#pragma once
// Text the application puts into a page it shows (a certificate's subject, an error
// message from a server, a host name) may hold any byte. PageText makes such text
// safe to place in HTML element content or a quoted attribute value: the markup
// characters become references, C0 control characters other than tab, line feed and
// carriage return become U+FFFD (an HTML parser treats them as parse errors, and NUL
// would cut the text), and bytes that are not well-formed UTF-8 become U+FFFD, one
// per maximal ill-formed subsequence as the Unicode Standard recommends.

#include <string>
#include <string_view>

namespace lorimand {

std::string PageText(std::string_view text);

} // namespace lorimand

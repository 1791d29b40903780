// The detail page's escaping of text from certificates and peers, checked against
// Python's html.escape semantics for the five characters and RFC 3629 for UTF-8.

#include <gtest/gtest.h>

#include "GUI/GUI.DetailPanel.h"

namespace lorimand {
namespace {

TEST(DetailText, EscapesMarkupControlsAndBadUtf8) {
  const std::string R = "\xEF\xBF\xBD";
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"CN=<script>alert('x')</script> & \"co\"", "CN=&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;co&quot;"},
      {std::string("a\0b", 3), "a" + R + "b"},
      {"bell\x07 esc\x1B del\x7F", "bell" + R + " esc" + R + " del\x7F"},
      {"tab\there\r\nline", "tab\there\r\nline"},
      {"M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x94\x92", "M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x94\x92"},
      {"\xC0\xAF", R + R},                // overlong
      {"\xED\xA0\x80", R + R + R},        // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"end\xE2\x82", "end" + R},         // cut short: one maximal ill-formed sequence
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(EscapeDetailText(c.In), c.Out) << c.In;
}

}  // namespace
}  // namespace lorimand

/*
 * Checks through one table of inputs and exact outputs that PageText escapes HTML markup
 * characters and puts U+FFFD in place of control characters and broken UTF-8.
 */
#include "Velloma/Html/Velloma.PageText.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

TEST(PageTextTest, MarkupIsEscapedAndControlsAndBadBytesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Tab, LF, CR and 0x7F pass unchanged. The NUL case gives its length, since a plain literal
  // would end at the NUL. F1 80 80 is a valid start and gives one U+FFFD; C0 AF gives two.
  const struct {
    std::string In, Out;
  } cases[] = {
      {"CN=<b>\"x\" & 'y'", "CN=&lt;b&gt;&quot;x&quot; &amp; &#39;y&#39;"},
      {std::string("a\0b", 3), "a" + fffd + "b"},
      {"tab\tlf\ncr\r", "tab\tlf\ncr\r"},
      {"\x01\x1b[31m\x1f\x7f", fffd + fffd + "[31m" + fffd + "\x7f"},
      {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\x92", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x94\x92"},
      // The Unicode Standard's example of maximal subparts (3.9, Table 3-8).
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + fffd + fffd + fffd + "b" + fffd + "c" + fffd + fffd + "d"},
      {"\xC0\xAF", fffd + fffd},                // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},     // a surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"end\xE2\x82", "end" + fffd},            // cut at the end
  };
  for (const auto& c : cases)
    EXPECT_EQ(PageText(c.In), c.Out) << c.In;
}

} // namespace
} // namespace lorimand

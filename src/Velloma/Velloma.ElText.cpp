/*
 * Answers two questions about a piece of text from its white-space value; under pre-line both can
 * be true, since spaces collapse there while a newline still breaks.
 */
#include "Velloma/Velloma.ElText.h"

#include "Velloma/Velloma.CssProperties.h"

namespace lorimand {

namespace {
// white-space: normal;nowrap;pre;pre-line;pre-wrap
constexpr int32_t kNormal = 0, kNowrap = 1, kPreLine = 3;
} // namespace

bool TVellomaElSpace::CollapsesWhiteSpace() const {
  const int32_t w = Css().WhiteSpace;
  return w == kNormal || w == kNowrap || w == kPreLine;
}

bool TVellomaElSpace::IsBreak() const {
  const int32_t w = Css().WhiteSpace;
  return (w != kNormal && w != kNowrap) && FText.find('\n') != std::string::npos;
}

} // namespace lorimand

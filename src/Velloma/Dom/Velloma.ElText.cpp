/*
 * Answers the questions line layout puts to a run: its width, whether it collapses or breaks, and
 * whether it is an ideograph that allows a break.
 */
#include "Velloma/Dom/Velloma.ElText.h"

#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"

namespace lorimand {

namespace {
// white-space: normal;nowrap;pre;pre-line;pre-wrap
constexpr int32_t kNormal = 0, kNowrap = 1, kPreLine = 3;
} // namespace

float TVellomaElText::MeasureText(TVellomaContainer& container, uint64_t font) const {
  // Font 0 marks an empty cache, so a width measured with it must not be stored.
  if (font == 0)
    return container.TextWidth(FText, font);
  if (FMeasuredFont != font) {
    FMeasuredWidth = container.TextWidth(FText, font);
    FMeasuredFont = font;
  }
  return FMeasuredWidth;
}

bool TVellomaElSpace::CollapsesWhiteSpace() const {
  const int32_t w = Css().WhiteSpace;
  return w == kNormal || w == kNowrap || w == kPreLine;
}

bool TVellomaElSpace::IsBreak() const {
  const int32_t w = Css().WhiteSpace;
  // Under pre-line a run with a line feed both collapses and breaks.
  return (w != kNormal && w != kNowrap) && FText.find('\n') != std::string::npos;
}

bool TVellomaElText::IsLineBreakIdeograph() const {
  // Such an ideograph takes three bytes in UTF-8: no run of another length is one.
  if (FText.size() != 3) return false;
  // The offset check rejects "abc", which also has three bytes but decodes to one code point
  // ending at 1.
  size_t at = 0;
  return VellomaIsLineBreakIdeograph(Utf8NextCodePoint(FText, at)) && at == FText.size();
}

} // namespace lorimand

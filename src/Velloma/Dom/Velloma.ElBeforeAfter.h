#pragma once
// Generated content: ::before and ::after are real child elements (first and last
// child of the element the rule matched) whose content property becomes text runs,
// white-space runs and images under them; and the texts of list markers for the
// numbered list styles.
//
// Marker texts follow CSS Counter Styles 3's predefined styles as browsers draw them:
// a value outside a style's range (armenian 1..9999, georgian 1..19999, hebrew
// 1..10999, the alphabetic styles from 1) is written in decimal. Roman numerals go on
// past 3999 (4000 is MMMM) up to 999,999; from a million on they are decimal too.

#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace lorimand {

class TVellomaElBeforeAfterBase : public TVellomaHtmlTag {
public:
  TVellomaElBeforeAfterBase(TVellomaDocument* document, bool before);
  void MergeStyle(const TVellomaStyle& style) override;
  // A restyle starts from no content: the rules that still apply generate it again.
  void ReapplyStyles() override;
  void AddGeneratedText(std::string_view text);
  void AddGeneratedFunction(std::string_view name, std::string_view argument);
  std::string DebugName() const override { return FTag == vsid__tag_before ? "::before" : "::after"; }
};

class TVellomaElBefore : public TVellomaElBeforeAfterBase {
public:
  explicit TVellomaElBefore(TVellomaDocument* document) : TVellomaElBeforeAfterBase(document, true) {}
};

class TVellomaElAfter : public TVellomaElBeforeAfterBase {
public:
  explicit TVellomaElAfter(TVellomaDocument* document) : TVellomaElBeforeAfterBase(document, false) {}
};

// Registers the generated-element factory with the element base class (done once
// by the document; calling it again does nothing).
void RegisterGeneratedContent();

std::string ListMarkerLowerAlpha(int64_t n);
std::string ListMarkerUpperAlpha(int64_t n);
std::string ListMarkerLowerGreek(int64_t n);
std::string ListMarkerLowerRoman(int64_t n);
std::string ListMarkerUpperRoman(int64_t n);
// The number n (without suffix) in the numbering system of a list-style-type given as
// its keyword index: Armenian, Georgian and Hebrew numerals, CJK ideographs, kana,
// letters, roman numerals, decimal; decimal where the system has no form for n; empty
// for none, disc, circle and square. What a marker shows, whoever draws it.
std::string ListMarkerNumber(int32_t listStyleType, int64_t n);
// The marker text (without suffix) that the element's painter draws itself: the
// number of the decimal, alphabetic, Greek and roman types; empty for the bullets and
// for the types whose numerals the container draws (armenian, cjk-ideographic,
// georgian, hebrew, hiragana, hiragana-iroha, katakana, katakana-iroha).
std::string ListMarkerText(int32_t listStyleType, int64_t n);
// What follows the number of a marker of a list-style-type given as its keyword index
// (CSS Counter Styles 3, 6 and 7): the ideographic comma after CJK ideographs and kana,
// a full stop after every other number.
std::string_view ListMarkerSuffix(int32_t listStyleType);
// A counter's value n as counter() and counters() show it in the list style they name
// (CSS 2.2 12.2): ListMarkerNumber by the keyword's name (ASCII case-insensitive;
// decimal for a name that is no list style), the bullets' symbols for disc, circle
// and square (CSS Counter Styles 3 6.1), nothing for none.
std::string ListMarkerTextByName(std::string_view listStyleType, int64_t n);

} // namespace lorimand

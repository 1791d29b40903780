#pragma once
// Text runs and white-space runs: the leaves a document's text is cut into. Their
// computed style is their parent's, with display inline-text; line layout places
// each run as one item.

#include "Velloma/Dom/Velloma.Element.h"

#include <string>
#include <string_view>

namespace lorimand {

class TVellomaElText : public TVellomaElement {
public:
  TVellomaElText(TVellomaDocument* document, std::string text)
      : TVellomaElement(document, TSharedStyle{}), FText(std::move(text)) {}
  bool IsText() const override { return true; }
  std::string GetText() const override { return FText; }
  bool IsLineBreakIdeograph() const override;
  void SetText(std::string_view text) override {
    FText = std::string(text);
    ++FContentVersion;
    RenderInputChanged();
    FMeasuredFont = 0;
  }
  // Measured once per font: every layout of a page measures its runs again, and a
  // run's width changes only with its text or font.
  float MeasureText(TVellomaContainer& container, uint64_t font) const override;
  void AppendInnerText(std::string& text) const override { text += FText; }
  std::string DebugName() const override { return "text: " + FText; }
  // The run's text in its parent's font and colour (white space draws nothing), and
  // the text decorations of a block's own text.
  void Draw(uintptr_t dc, float x, float y, const TVellomaPosition* clip, TVellomaRenderItem* box) override;

protected:
  std::string FText;
  mutable uint64_t FMeasuredFont = 0;  // 0: not measured
  mutable float FMeasuredWidth = 0;
};

class TVellomaElSpace : public TVellomaElText {
public:
  using TVellomaElText::TVellomaElText;
  bool IsText() const override { return false; }
  bool IsWhiteSpace() const override { return true; }
  // normal, nowrap and pre-line collapse white space.
  bool CollapsesWhiteSpace() const override;
  // A line feed kept by pre, pre-wrap or pre-line.
  bool IsBreak() const override;
  std::string DebugName() const override { return "space"; }
};

} // namespace lorimand

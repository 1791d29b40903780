#include "Velloma/Dom/Velloma.ElText.h"

#include "Velloma/Paint/Velloma.BoxPainter.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

namespace lorimand {

namespace {
// white-space: normal;nowrap;pre;pre-line;pre-wrap
constexpr int32_t kNormal = 0, kNowrap = 1, kPreLine = 3;
} // namespace

void TVellomaElText::Draw(uintptr_t dc, float x, float y, const TVellomaPosition* clip, TVellomaRenderItem* box) {
  TVellomaContainer* container = FDocument ? FDocument->Container() : nullptr;
  if (!box || !container || box->Kind != TVellomaBoxKind::Text)
    return;
  TVellomaPosition at = box->Pos;
  at.X += x;
  at.Y += y;
  at.RoundToPixels();
  if (clip && !at.DoesIntersect(*clip))
    return;
  const TVellomaCssProperties& css = Css();
  if (css.Font == 0)
    return;
  if (!IsWhiteSpace())
    container->DrawText(dc, GetText(), css.Font, css.Color, at);
  // Inline boxes draw the decorations of their own text along their fragments; the
  // text of a block draws its own.
  const bool inInlineBox = box->Parent && box->Parent->Kind == TVellomaBoxKind::Inline;
  if (css.TextDecorationLines == 0 || inInlineBox || at.Width <= 0)
    return;
  VellomaDrawDecorationLines(*container, dc, css, at.X, at.Right(), at.Y);
}

float TVellomaElText::MeasureText(TVellomaContainer& container, uint64_t font) const {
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
  return (w != kNormal && w != kNowrap) && FText.find('\n') != std::string::npos;
}

} // namespace lorimand

/*
 * Stateless tests on CSS lengths and render items; the length resolver uses the percentage test to
 * tell whether a base is needed.
 */
#include "Velloma/Layout/Velloma.BoxLayout.h"

#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Element.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

bool VellomaIsPercentLength(const TVellomaCssLength& l) {
  return !l.IsPredefined() && (l.Units() == cssUnitsPercentage || l.Units() == cssUnitsCalc);
}

float VellomaResolveLength(const TVellomaCssLength& l, float base, bool& ok) {
  // Every calc() counts as a percentage here, so even one without a percentage gives 0 with ok =
  // false against base -1.
  ok = !l.IsPredefined() && !(VellomaIsPercentLength(l) && base < 0);
  return ok ? VellomaFiniteLength(l.CalcPercent(std::max(0.0f, base))) : 0;
}

bool VellomaIsOutOfFlow(const TVellomaRenderItem& b) {
  // A text item stays in flow whatever position its Element has.
  return b.Element && b.Kind != TVellomaBoxKind::Text &&
         (b.Element->Css().Position == cpAbsolute || b.Element->Css().Position == cpFixed);
}

bool VellomaIsFlexOrGrid(const TVellomaRenderItem& b) {
  if (!b.Element || b.Kind != TVellomaBoxKind::Block)
    return false;
  const int32_t d = b.Element->Css().Display;
  return d == cdFlex || d == cdInlineFlex || d == cdGrid || d == cdInlineGrid;
}


} // namespace lorimand

/*
 * Computes the used content size of a replaced element in double precision. The CSS lengths become
 * content-box numbers with a flag for whether they are set, and the flags choose the case: both
 * sides given, one given and the other derived by ratio, or both automatic. In the last case a
 * ratio-keeping table settles conflicts with the limits.
 */
#include "Velloma/Layout/Velloma.RenderImage.h"

#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Element.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lorimand {

namespace {

constexpr double kMaxLength = 1.0e7;
constexpr double kNone = std::numeric_limits<double>::infinity();

// NaN and infinities become 0, as do negative values. The infinite kNone must therefore not pass
// through here, or "no maximum" would turn into zero.
double Clean(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, kMaxLength) : 0.0; }

// A calc length counts as depending on its base even if it contains no percentage.
bool IsPercentLike(const TVellomaCssLength& l) {
  return l.Units() == cssUnitsPercentage || l.Units() == cssUnitsCalc;
}

} // namespace

TVellomaSizeF VellomaReplacedContentSize(TVellomaElement& element, float cbWidth, float cbHeight, float horizontalBP,
                                         float verticalBP) {
  const TVellomaCssProperties& c = element.Css();
  TVellomaSizeF natural;
  element.GetContentSize(natural, cbWidth);
  const double w0 = Clean(natural.Width), h0 = Clean(natural.Height);
  const bool ratio = w0 > 0 && h0 > 0;
  const bool borderBox = c.BoxSizing == 1;
  const double hbp = borderBox ? horizontalBP : 0, vbp = borderBox ? verticalBP : 0;

  // A length is "set" when it is not auto (and, for heights, when a percentage has a
  // definite base).
  const auto widthOf = [&](const TVellomaCssLength& l, bool& set) {
    set = !l.IsPredefined();
    return set ? Clean(l.CalcPercent(cbWidth) - hbp) : 0.0;
  };
  const auto heightOf = [&](const TVellomaCssLength& l, bool& set) {
    set = !l.IsPredefined() && !(IsPercentLike(l) && cbHeight < 0);
    // A negative base gets here only with lengths that do not depend on it, so zero can stand in.
    return set ? Clean(l.CalcPercent(std::max(cbHeight, 0.0f)) - vbp) : 0.0;
  };
  bool widthSet, heightSet, set;
  const double width = widthOf(c.Width, widthSet), height = heightOf(c.Height, heightSet);
  double minW = widthOf(c.MinWidth, set);
  double maxW = widthOf(c.MaxWidth, set);
  if (!set || c.MaxWidth.Units() == cssUnitsNone)
    maxW = kNone;
  double minH = heightOf(c.MinHeight, set);
  double maxH = heightOf(c.MaxHeight, set);
  if (!set || c.MaxHeight.Units() == cssUnitsNone)
    maxH = kNone;
  // CSS 2.2 10.4: max below min gives way to min.
  maxW = std::max(maxW, minW);
  // Besides the CSS rule, this keeps the bounds ordered, which std::clamp requires.
  maxH = std::max(maxH, minH);
  const auto clampW = [&](double v) { return std::clamp(v, minW, maxW); };
  const auto clampH = [&](double v) { return std::clamp(v, minH, maxH); };

  double w, h;
  if (widthSet && heightSet) {
    w = clampW(width);
    h = clampH(height);
  } else if (widthSet) {
    // CSS 2.2 10.6.2: an auto height follows the ratio of the used width.
    w = clampW(width);
    // A natural size of 400 by 200 with a width of 100 gives a height of 50.
    h = clampH(ratio ? w * h0 / w0 : h0);
  } else if (heightSet) {
    // CSS 2.2 10.3.2: an auto width follows the ratio of the used height.
    h = clampH(height);
    w = clampW(ratio ? h * w0 / h0 : w0);
  } else if (!ratio) {
    w = clampW(w0);
    h = clampH(h0);
  } else {
    // CSS 2.2 10.4, the table for replaced elements with an intrinsic ratio and both
    // width and height auto.
    w = w0;
    h = h0;
    const bool wideMax = w > maxW, wideMin = w < minW, highMax = h > maxH, highMin = h < minH;
    if (wideMax && highMax) {
      // The side needing the stronger reduction leads. For 400 by 300 with maxima 200 and 100, the
      // scales are 0.5 and 0.33, so the height becomes 100 and the width 133.3.
      if (maxW / w <= maxH / h) {
        h = std::max(minH, maxW * h / w);
        w = maxW;
      } else {
        w = std::max(minW, maxH * w / h);
        h = maxH;
      }
    } else if (wideMin && highMin) {
      // Here the larger enlargement leads: 100 by 50 with both minima 200 scales by 4 to 400 by
      // 200, if the maximum width allows it.
      if (minW / w <= minH / h) {
        w = std::min(maxW, minH * w / h);
        h = minH;
      } else {
        h = std::min(maxH, minW * h / w);
        w = minW;
      }
    } else if (wideMin && highMax) {
      // The limits pull in opposite directions, so the ratio is given up.
      w = minW;
      h = maxH;
    } else if (wideMax && highMin) {
      w = maxW;
      h = minH;
    } else if (wideMax) {
      // The height is computed first because the formula needs the width before it is replaced.
      h = std::max(maxW * h / w, minH);
      w = maxW;
    } else if (wideMin) {
      h = std::min(minW * h / w, maxH);
      w = minW;
    } else if (highMax) {
      w = std::max(maxH * w / h, minW);
      h = maxH;
    } else if (highMin) {
      w = std::min(minH * w / h, maxW);
      h = minH;
    }
  }
  return TVellomaSizeF::Make(static_cast<float>(Clean(w)), static_cast<float>(Clean(h)));
}

} // namespace lorimand

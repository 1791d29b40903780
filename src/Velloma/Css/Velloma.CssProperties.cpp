/*
 * Turns stored style values into numbers layout and painting can use: lengths become pixels, the
 * z-index an integer, the two overflow axes one box value, and an outline the distance it reaches
 * outward. These helpers work only from their arguments or the object's own values. The one shared
 * state is a process-wide atomic counter that hands out generation numbers.
 */
#include "Velloma/Css/Velloma.CssProperties.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Style.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lorimand {

TVellomaCssProperties::TVellomaCssProperties() {
  Width = Height = MinWidth = MinHeight = MaxWidth = MaxHeight = TVellomaCssLength();
}

TVellomaCssProperties::~TVellomaCssProperties() = default;

// The cast assigns just the TVellomaCssValues base part; members declared in the derived class
// keep what they had.
void TVellomaCssProperties::CopyValuesFrom(const TVellomaCssProperties& other) {
  static_cast<TVellomaCssValues&>(*this) = other;
}

int32_t TVellomaCssProperties::ZIndex() const {
  if (ZIndexLength.IsPredefined())
    return 0;
  const double v = std::nearbyint(static_cast<double>(ZIndexLength.Value()));
  // Clamping comes before the cast because converting an out-of-range double to int32_t is
  // undefined.
  return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

float TVellomaCssProperties::LengthToPixels(const TVellomaCssLength& l, const TVellomaFontMetrics& m,
                                            const TVellomaMetricsContext& c) {
  if (l.IsPredefined())
    return 0;
  const double v = l.Value();
  // Absolute units go through points, so a container's own scale applies to them all; without one,
  // 1in is 72pt and gives 96px.
  const auto pt = [&](double points) {
    return c.Container ? static_cast<double>(c.Container->PtToPx(static_cast<float>(points))) : points * 96.0 / 72.0;
  };
  double r = v;
  switch (l.Units()) {
  case cssUnitsIn: r = pt(v * 72); break;
  case cssUnitsCm: r = pt(v * 72 / 2.54); break;
  case cssUnitsMm: r = pt(v * 72 / 25.4); break;
  case cssUnitsPt: r = pt(v); break;
  case cssUnitsPc: r = pt(v * 12); break;
  case cssUnitsEm: r = v * m.FontSize; break;
  case cssUnitsEx: r = v * m.XHeight; break;
  case cssUnitsCh: r = v * m.ChWidth; break;
  case cssUnitsVw: r = v * c.Media.Width / 100; break;
  case cssUnitsVh: r = v * c.Media.Height / 100; break;
  case cssUnitsVmin: r = v * std::min(c.Media.Width, c.Media.Height) / 100; break;
  case cssUnitsVmax: r = v * std::max(c.Media.Width, c.Media.Height) / 100; break;
  case cssUnitsRem: r = v * c.RootFontSize; break;
  // A unit not listed above leaves the number unchanged.
  default: break;
  }
  return static_cast<float>(r);
}

// One axis that is neither visible nor clip turns a visible partner into auto: visible/auto
// becomes auto/auto, while visible/clip stays.
void VellomaComputeOverflowAxes(int32_t& x, int32_t& y) {
  const auto plain = [](int32_t v) { return v == covVisible || v == covClip; };
  if (plain(x) && plain(y))
    return;
  // Chromium keeps clip beside a scrolling axis (the axis clips and never scrolls).
  if (x == covVisible)
    x = covAuto;
  if (y == covVisible)
    y = covAuto;
}

// A scrolling axis wins, x before y when both scroll.
int32_t VellomaBoxOverflow(int32_t x, int32_t y) {
  if (x == y)
    return x;
  if (VellomaUserScrolls(y) && !VellomaUserScrolls(x))
    return y;
  if (VellomaUserScrolls(x))
    return x;
  // Neither scrolls: clip beside visible clips, else the axis that is not clip.
  if (x == covVisible || y == covVisible)
    return covClip;
  return x == covClip ? y : x;
}

namespace {
std::atomic<uint64_t> gGenerations{0};
} // namespace

// Pre-increment makes the first number 1, so LastGeneration answers 0 until one is handed out.
uint64_t TVellomaCssProperties::NextGeneration() { return ++gGenerations; }

uint64_t TVellomaCssProperties::LastGeneration() { return gGenerations.load(); }

float VellomaOutlineReach(const TVellomaCssProperties& css) {
  const float w = css.Outline.Width.Value();
  if (!(w > 0) || css.Outline.Style == bsNone || css.Outline.Style == bsHidden)
    return 0;
  // A negative offset can cancel the width: 3 with -5 gives 0, not -2.
  return std::max(0.0f, w + css.OutlineOffset);
}

} // namespace lorimand

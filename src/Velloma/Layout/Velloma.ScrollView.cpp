/*
 * Keeps two scroll offsets in range by passing every change of size or offset through the clamp in
 * SetScroll.
 */
#include "Velloma/Layout/Velloma.ScrollView.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {
float FiniteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }
} // namespace

TVellomaScrollView::TVellomaScrollView(const TVellomaPosition& box, float contentWidth, float contentHeight) {
  Update(box, contentWidth, contentHeight);
}

float TVellomaScrollView::MaxScrollX() const {
  // FBox is stored unchecked, so its width is made finite here; content 500 in a box of 200 gives
  // 300.
  return std::max(0.0f, static_cast<float>(double(FContentWidth) - FiniteOrZero(FBox.Width)));
}

float TVellomaScrollView::MaxScrollY() const {
  return std::max(0.0f, static_cast<float>(double(FContentHeight) - FiniteOrZero(FBox.Height)));
}

void TVellomaScrollView::Update(const TVellomaPosition& box, float contentWidth, float contentHeight) {
  FBox = box;
  FContentWidth = std::max(0.0f, FiniteOrZero(contentWidth));
  FContentHeight = std::max(0.0f, FiniteOrZero(contentHeight));
  // Needs the new sizes stored first: with content now 400 in a box of 200, an offset of 300 drops
  // to 200.
  SetScroll(FScrollX, FScrollY);
}

bool TVellomaScrollView::SetScroll(float x, float y) {
  const float nx = std::clamp(FiniteOrZero(x), 0.0f, MaxScrollX());
  const float ny = std::clamp(FiniteOrZero(y), 0.0f, MaxScrollY());
  // Compared after clamping, so pushing past the end answers false.
  const bool changed = nx != FScrollX || ny != FScrollY;
  FScrollX = nx;
  FScrollY = ny;
  return changed;
}

} // namespace lorimand

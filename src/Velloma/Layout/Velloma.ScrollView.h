#pragma once
// The scroll offsets of a box whose content overflows it: the visible box, the size of
// the content and the two offsets, which always stay within 0 and the amount by which
// the content exceeds the box (so a shrinking content scrolls back). Non-finite sizes
// and offsets count as 0.

#include "Velloma/Base/Velloma.Types.h"

namespace lorimand {

class TVellomaScrollView {
public:
  TVellomaScrollView(const TVellomaPosition& box, float contentWidth, float contentHeight);

  float ScrollX() const { return FScrollX; }
  float ScrollY() const { return FScrollY; }
  // Content size minus box size, at least 0.
  float MaxScrollX() const;
  float MaxScrollY() const;
  // New box and content size; the offsets are clamped to the new maxima.
  void Update(const TVellomaPosition& box, float contentWidth, float contentHeight);
  // Sets the offsets, clamped; answers whether either changed.
  bool SetScroll(float x, float y);
  bool ScrollBy(float dx, float dy) { return SetScroll(FScrollX + dx, FScrollY + dy); }

  const TVellomaPosition& Box() const { return FBox; }
  float ContentWidth() const { return FContentWidth; }
  float ContentHeight() const { return FContentHeight; }

private:
  TVellomaPosition FBox;
  float FContentWidth = 0, FContentHeight = 0;
  float FScrollX = 0, FScrollY = 0;
};

} // namespace lorimand

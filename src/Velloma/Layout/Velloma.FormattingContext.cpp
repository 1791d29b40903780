/*
 * Answers where boxes fit beside floats by scanning a list that only grows; the fit search tries
 * float bottoms as tops and measures each through the band query.
 */
#include "Velloma/Layout/Velloma.FormattingContext.h"

#include <algorithm>

namespace lorimand {

void TVellomaFormattingContext::AddFloat(const TVellomaPosition& box, int side) {
  FFloats.push_back({box, side});
  FLastTop = std::max(FLastTop, box.Y);
}

void TVellomaFormattingContext::Band(float y, float height, float& left, float& right) const {
  const double bottom = double(y) + std::max(height, 0.0f);
  for (const TFloat& f : FFloats) {
    // Edges that only touch do not overlap: a float from 0 to 20 leaves row 20 free. A zero height
    // asks about the single row at y.
    const bool overlaps = height > 0 ? (f.Box.Y < bottom && double(f.Box.Bottom()) > y)
                                     : (f.Box.Y <= y && double(f.Box.Bottom()) > y);
    if (!overlaps || f.Box.Height <= 0)
      continue;
    if (f.Side == 1)
      left = std::max(left, f.Box.Right());
    else
      right = std::min(right, f.Box.X);
  }
}

float TVellomaFormattingContext::ClearedTop(int clear, float y) const {
  if (clear <= 0)
    return y;
  for (const TFloat& f : FFloats)
    if ((clear == 3 || clear == f.Side))
      y = std::max(y, f.Box.Bottom());
  return y;
}

float TVellomaFormattingContext::FindFit(float y, float w, float h, float left, float right) const {
  // Candidate tops: y, then every float bottom below it, in increasing order.
  std::vector<float> tops{y};
  for (const TFloat& f : FFloats)
    if (f.Box.Bottom() > y)
      tops.push_back(f.Box.Bottom());
  std::sort(tops.begin(), tops.end());
  for (float t : tops) {
    float l = left, r = right;
    Band(t, h, l, r);
    // The last candidate is at or below every float's bottom, so this ends the search even when w
    // exceeds the full width.
    if (l == left && r == right)
      return t;  // no float beside: the box goes here whatever its width
    // With a left float 100 wide and 50 high in 0 to 300, w = 250 fails at 0 and lands at 50.
    if (double(r) - l >= w)
      return t;
  }
  return tops.back();
}

float TVellomaFormattingContext::FloatsBottom() const {
  float b = -1e30f;
  for (const TFloat& f : FFloats)
    b = std::max(b, f.Box.Bottom());
  return b;
}

} // namespace lorimand

#include "Velloma/Layout/Velloma.FlexItem.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

float Clamp(const TVellomaFlexItem& it, float size) {
  // CSS Flexible Box 1, 9.7: the minimum wins over the maximum.
  return std::max(it.MinSize, std::min(size, it.MaxSize));
}

} // namespace

void VellomaFlexHypothetical(TVellomaFlexItem& item) { item.MainSize = Clamp(item, item.Base); }

void VellomaResolveFlexibleLengths(std::vector<TVellomaFlexItem*>& items, float available) {
  if (items.empty())
    return;
  // 1. Grow when the hypothetical sizes leave room, else shrink.
  double hypothetical = 0;
  for (const TVellomaFlexItem* it : items)
    hypothetical += it->MainSize;
  const bool growing = hypothetical < available;
  // 2. Size inflexible items: no factor, or a base size on the wrong side of the
  // hypothetical size.
  for (TVellomaFlexItem* it : items) {
    const float factor = growing ? it->Grow : it->Shrink;
    it->Frozen = factor <= 0 || (growing && it->Base > it->MainSize) || (!growing && it->Base < it->MainSize);
  }
  // 3. The initial free space.
  const auto freeSpace = [&] {
    double used = 0;
    for (const TVellomaFlexItem* it : items)
      used += it->Frozen ? it->MainSize : it->Base;
    return double(available) - used;
  };
  const double initialFree = freeSpace();
  // 4. Loop; each round that does not end it freezes at least one item.
  for (size_t round = 0; round <= items.size(); ++round) {
    bool anyOpen = false;
    for (const TVellomaFlexItem* it : items)
      anyOpen = anyOpen || !it->Frozen;
    if (!anyOpen)
      break;
    double remaining = freeSpace();
    double factors = 0;
    for (const TVellomaFlexItem* it : items)
      if (!it->Frozen)
        factors += growing ? it->Grow : it->Shrink;
    if (factors < 1) {
      const double scaled = initialFree * factors;
      if (std::fabs(scaled) < std::fabs(remaining))
        remaining = scaled;
    }
    if (remaining != 0) {
      if (growing) {
        for (TVellomaFlexItem* it : items)
          if (!it->Frozen)
            it->MainSize = static_cast<float>(it->Base + remaining * it->Grow / factors);
      } else {
        double scaledSum = 0;
        for (const TVellomaFlexItem* it : items)
          if (!it->Frozen)
            scaledSum += double(it->Shrink) * std::max(0.0f, it->Base - it->Extras);
        for (TVellomaFlexItem* it : items)
          if (!it->Frozen) {
            const double scaled = double(it->Shrink) * std::max(0.0f, it->Base - it->Extras);
            it->MainSize = scaledSum > 0 ? static_cast<float>(it->Base + remaining * scaled / scaledSum) : it->Base;
          }
      }
    } else {
      for (TVellomaFlexItem* it : items)
        if (!it->Frozen)
          it->MainSize = it->Base;
    }
    // 4d. Fix min/max violations.
    double total = 0;
    std::vector<int8_t> violation(items.size(), 0);
    for (size_t i = 0; i < items.size(); ++i) {
      TVellomaFlexItem* it = items[i];
      if (it->Frozen)
        continue;
      const float clamped = Clamp(*it, it->MainSize);
      if (clamped > it->MainSize)
        violation[i] = 1;
      else if (clamped < it->MainSize)
        violation[i] = -1;
      total += double(clamped) - it->MainSize;
      it->MainSize = clamped;
    }
    // 4e. Freeze over-flexed items.
    for (size_t i = 0; i < items.size(); ++i) {
      TVellomaFlexItem* it = items[i];
      if (it->Frozen)
        continue;
      if (total == 0 || (total > 0 && violation[i] > 0) || (total < 0 && violation[i] < 0))
        it->Frozen = true;
    }
  }
  for (TVellomaFlexItem* it : items)
    it->Frozen = true;
}

void VellomaJustifyLine(std::vector<TVellomaFlexItem*>& items, float mainSize, float gap, int32_t justify,
                        bool reverse, bool isRow) {
  const size_t n = items.size();
  if (n == 0)
    return;
  double used = gap * double(n - 1);
  int autoMargins = 0;
  for (TVellomaFlexItem* it : items) {
    it->MarginStart = it->MarginEnd = 0;
    used += it->MainSize;
    autoMargins += (it->AutoStart ? 1 : 0) + (it->AutoEnd ? 1 : 0);
  }
  double free = double(mainSize) - used;
  // CSS Flexible Box 1, 9.5 step 12: positive free space goes to the auto margins,
  // in equal shares that together use all of it.
  if (free > 0 && autoMargins > 0) {
    const double share = free / autoMargins;
    for (TVellomaFlexItem* it : items) {
      if (it->AutoStart)
        it->MarginStart = static_cast<float>(share);
      if (it->AutoEnd)
        it->MarginEnd = static_cast<float>(share);
    }
    free = 0;
  }
  // justify-content keywords: normal, flex-start, flex-end, center, space-between,
  // space-around, start, end, left, right, space-evenly, stretch.
  int32_t j = justify & 0xFF;
  if (j == 8 || j == 9)
    j = !isRow ? 6 : (j == 8 ? 6 : 7);  // left and right are physical in a row, start in a column
  if (j == 6)
    j = reverse ? 2 : 1;  // start and end follow the writing mode, not the flex direction
  else if (j == 7)
    j = reverse ? 1 : 2;
  double start = 0, edge = 0, between = 0;
  switch (j) {
  case 2:
    start = free;
    break;
  case 3:
    start = free / 2;
    break;
  case 4:
    if (n > 1 && free > 0)
      between = free / double(n - 1);
    break;
  case 5:  // space-around and space-evenly fall back to safe centring: the start on overflow
    if (free > 0) {
      between = free / double(n);
      edge = between / 2;
    } else if (reverse) {
      start = free;
    }
    break;
  case 10:
    if (free > 0)
      edge = between = free / double(n + 1);
    else if (reverse)
      start = free;
    break;
  default:  // normal, flex-start, stretch
    break;
  }
  double pos = start + edge;
  for (size_t i = 0; i < n; ++i) {
    TVellomaFlexItem* it = items[i];
    if (i > 0)
      pos += gap + between;
    it->Offset = static_cast<float>(pos);
    pos += it->MainSize + it->MarginStart + it->MarginEnd;
  }
}

} // namespace lorimand

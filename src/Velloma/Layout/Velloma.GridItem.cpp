#include "Velloma/Layout/Velloma.GridItem.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace lorimand {

namespace {

constexpr int32_t kMax = kVellomaGridMaxTracks;
constexpr int32_t kMaxRows = kVellomaGridMaxAutoRows;

int32_t SpanOf(int32_t v) { return v <= -2 ? std::min(-v, kMax) : 1; }

// One axis of an area made definite where it can be: both lines known (start before
// end), or -1 in start with the span in end (as -span) when the position is auto.
void Normalize(int32_t& s, int32_t& e) {
  s = std::max(-kMax, std::min(s, kMax));
  e = std::max(-kMax, std::min(e, kMax));
  if (s >= 0 && e >= 0) {
    if (s > e)
      std::swap(s, e);  // CSS Grid 1, 8.3.1: the lines are swapped
    if (s == e)
      e = s + 1;
  } else if (s >= 0) {
    e = s + SpanOf(e);
  } else if (e >= 0) {
    // An auto or span start with a definite end counts back from the end.
    s = std::max(0, e - SpanOf(s));
    if (s == e)
      e = s + 1;
  } else {
    const int32_t span = s <= -2 ? SpanOf(s) : SpanOf(e);
    s = -1;
    e = -span;
    return;
  }
  if (e > kMax) {
    const int32_t span = e - s;
    e = kMax;
    s = std::max(0, kMax - span);
  }
}

} // namespace

int32_t VellomaGridLineValue(const TVellomaCssLength& l, int32_t explicitTracks) {
  if (l.IsPredefined() || !std::isfinite(l.Value()))
    return -1;
  const double v = std::nearbyint(double(l.Value()));
  if (l.Units() == cssUnitsPx) {
    if (v > -1)
      return -1;
    // Line -1 is the last line (index explicitTracks), -2 the one before it.
    const double index = double(std::clamp(explicitTracks, 0, kMax)) + 1 + v;
    return static_cast<int32_t>(std::clamp(index, 0.0, double(kMax)));
  }
  if (v >= 1)
    return static_cast<int32_t>(std::min(v, double(kMax + 1)) - 1);
  if (v <= -2)
    return static_cast<int32_t>(std::max(v, double(-kMax)));
  return -1;
}

void TVellomaGridOccupancy::Reset() {
  FAreas.clear();
  FRows = FColumns = 0;
}

void TVellomaGridOccupancy::MarkArea(int32_t r0, int32_t c0, int32_t r1, int32_t c1) {
  if (r0 >= r1 || c0 >= c1)
    return;
  TVellomaGridArea a;
  a.RowStart = r0;
  a.RowEnd = r1;
  a.ColumnStart = c0;
  a.ColumnEnd = c1;
  FAreas.push_back(a);
  FRows = std::max(FRows, r1);
  FColumns = std::max(FColumns, c1);
}

void TVellomaGridOccupancy::Prune(int32_t row) {
  std::erase_if(FAreas, [row](const TVellomaGridArea& a) { return a.RowEnd <= row; });
}

const TVellomaGridArea* TVellomaGridOccupancy::Collision(int32_t r0, int32_t c0, int32_t r1, int32_t c1) const {
  for (const TVellomaGridArea& a : FAreas)
    if (a.RowStart < r1 && r0 < a.RowEnd && a.ColumnStart < c1 && c0 < a.ColumnEnd)
      return &a;
  return nullptr;
}

void VellomaPlaceGridItems(std::vector<TVellomaGridArea>& areas, int32_t explicitRows, int32_t explicitColumns,
                           int32_t& rows, int32_t& columns) {
  TVellomaGridOccupancy grid;
  for (TVellomaGridArea& a : areas) {
    Normalize(a.RowStart, a.RowEnd);
    Normalize(a.ColumnStart, a.ColumnEnd);
  }
  rows = std::clamp(explicitRows, 0, kMax);
  columns = std::clamp(explicitColumns, 0, kMax);
  const auto place = [&](TVellomaGridArea& a) {
    grid.MarkArea(a.RowStart, a.ColumnStart, a.RowEnd, a.ColumnEnd);
    rows = std::max(rows, a.RowEnd);
    columns = std::max(columns, a.ColumnEnd);
  };
  // 8.5 step 1: items with a definite position in both axes.
  for (TVellomaGridArea& a : areas)
    if (a.RowStart >= 0 && a.ColumnStart >= 0)
      place(a);
  // Step 2: items locked to a row, each row with its own cursor.
  std::vector<int32_t> rowCursor(size_t(kMax) + 1, 0);
  for (TVellomaGridArea& a : areas) {
    if (a.RowStart < 0 || a.ColumnStart >= 0)
      continue;
    const int32_t span = -a.ColumnEnd;
    int32_t c = rowCursor[size_t(a.RowStart)];
    while (c + span < kMax)
      if (const TVellomaGridArea* hit = grid.Collision(a.RowStart, c, a.RowEnd, c + span))
        c = std::max(c + 1, hit->ColumnEnd);
      else
        break;
    c = std::min(c, kMax - span);
    a.ColumnStart = c;
    a.ColumnEnd = c + span;
    rowCursor[size_t(a.RowStart)] = a.ColumnEnd;
    place(a);
  }
  // Step 3: the columns of the implicit grid.
  for (const TVellomaGridArea& a : areas) {
    if (a.ColumnStart >= 0)
      columns = std::max(columns, a.ColumnEnd);
    else
      columns = std::max(columns, -a.ColumnEnd);
  }
  columns = std::max(columns, 1);
  // Step 4: the rest, with one cursor moving through the grid row by row.
  int32_t cr = 0, cc = 0, pruned = 0;
  for (TVellomaGridArea& a : areas) {
    if (a.RowStart >= 0)
      continue;
    // The cursor never moves up: areas that end above it cannot be met again.
    if (cr > pruned) {
      grid.Prune(cr);
      pruned = cr;
    }
    const int32_t rspan = -a.RowEnd;
    if (a.ColumnStart >= 0) {
      // A definite column: the next row from the cursor where the area is free.
      if (a.ColumnStart < cc)
        ++cr;
      while (cr + rspan < kMaxRows)
        if (const TVellomaGridArea* hit = grid.Collision(cr, a.ColumnStart, cr + rspan, a.ColumnEnd))
          cr = std::max(cr + 1, hit->RowEnd);
        else
          break;
      cr = std::min(cr, kMaxRows - rspan);
      cc = a.ColumnStart;
    } else {
      const int32_t cspan = -a.ColumnEnd;
      for (;;) {
        bool found = false;
        while (cc + cspan <= std::max(columns, cspan)) {
          const TVellomaGridArea* hit = grid.Collision(cr, cc, cr + rspan, cc + cspan);
          if (!hit) {
            found = true;
            break;
          }
          cc = std::max(cc + 1, hit->ColumnEnd);
        }
        if (found)
          break;
        if (cr + rspan >= kMaxRows) {  // no room left below the limit: overlap the last rows
          cc = 0;
          break;
        }
        ++cr;
        cc = 0;
      }
      cr = std::min(cr, kMaxRows - rspan);
      a.ColumnStart = cc;
      a.ColumnEnd = cc + cspan;
    }
    a.RowStart = cr;
    a.RowEnd = cr + rspan;
    place(a);
  }
}

std::vector<TVellomaGridTrack> VellomaGridTracks(const std::vector<TVellomaCssLength>* list, float base) {
  std::vector<TVellomaGridTrack> out;
  if (!list)
    return out;
  const auto fn = [&](const TVellomaCssLength& l, TVellomaGridTrack::TKind& kind, float& value) {
    value = 0;
    if (l.IsPredefined()) {
      // auto, min-content, max-content
      kind = l.Predefined() == 1 ? TVellomaGridTrack::gtMinContent
                                 : (l.Predefined() == 2 ? TVellomaGridTrack::gtMaxContent : TVellomaGridTrack::gtAuto);
    } else if (l.Units() == cssUnitsFr) {
      kind = TVellomaGridTrack::gtFlex;
      value = std::max(0.0f, std::isfinite(l.Value()) ? l.Value() : 0.0f);
    } else if ((l.Units() == cssUnitsPercentage || l.Units() == cssUnitsCalc) && base < 0) {
      kind = TVellomaGridTrack::gtAuto;
    } else {
      kind = TVellomaGridTrack::gtFixed;
      const float v = l.CalcPercent(std::max(0.0f, base));
      value = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0e7f) : 0.0f;
    }
  };
  for (size_t k = 0; k < list->size() && out.size() < size_t(kMax); ++k) {
    const TVellomaCssLength& l = (*list)[k];
    TVellomaGridTrack t;
    if (l.IsPredefined() && l.Predefined() == 32766 && k + 2 < list->size()) {
      fn((*list)[k + 1], t.Min, t.MinValue);
      fn((*list)[k + 2], t.Max, t.MaxValue);
      if (t.Min == TVellomaGridTrack::gtFlex)  // a flexible minimum is not allowed: auto
        t.Min = TVellomaGridTrack::gtAuto;
      k += 2;
    } else {
      fn(l, t.Max, t.MaxValue);
      t.Min = t.Max == TVellomaGridTrack::gtFlex ? TVellomaGridTrack::gtAuto : t.Max;
      t.MinValue = t.Max == TVellomaGridTrack::gtFlex ? 0 : t.MaxValue;
    }
    out.push_back(t);
  }
  return out;
}

void VellomaSizeGridTracks(std::vector<TVellomaGridTrack>& tracks, const std::vector<TVellomaGridContribution>& items,
                           float available, float gap, bool stretch) {
  using T = TVellomaGridTrack;
  const size_t n = tracks.size();
  if (n == 0)
    return;
  // 12.4: initial base sizes and growth limits (-1: infinite).
  for (T& t : tracks) {
    t.Base = t.Min == T::gtFixed ? t.MinValue : 0;
    t.Limit = t.Max == T::gtFixed ? t.MaxValue : (t.Max == T::gtFlex ? t.Base : -1);
    if (t.Limit >= 0 && t.Limit < t.Base)
      t.Limit = t.Base;
  }
  const auto spansFlex = [&](const TVellomaGridContribution& c) {
    for (int32_t i = c.Start; i < c.End && i < int32_t(n); ++i)
      if (tracks[size_t(i)].Max == T::gtFlex)
        return true;
    return false;
  };
  // 12.5: intrinsic sizes, first the items of one track, then the wider ones in
  // order of their span (their extra space shared equally by the intrinsic tracks).
  std::vector<const TVellomaGridContribution*> spanning;
  for (const TVellomaGridContribution& c : items) {
    if (c.Start < 0 || c.Start >= int32_t(n) || c.End <= c.Start)
      continue;
    if (c.End - c.Start > 1) {
      spanning.push_back(&c);
      continue;
    }
    T& t = tracks[size_t(c.Start)];
    if (t.Min == T::gtAuto || t.Min == T::gtMinContent)
      t.Base = std::max(t.Base, c.MinContent);
    else if (t.Min == T::gtMaxContent)
      t.Base = std::max(t.Base, c.MaxContent);
    if (t.Max == T::gtMinContent)
      t.Limit = std::max(t.Limit, c.MinContent);
    else if (t.Max == T::gtAuto || t.Max == T::gtMaxContent)
      t.Limit = std::max(t.Limit, c.MaxContent);
  }
  std::stable_sort(spanning.begin(), spanning.end(),
                   [](const TVellomaGridContribution* a, const TVellomaGridContribution* b) {
                     return a->End - a->Start < b->End - b->Start;
                   });
  for (const TVellomaGridContribution* c : spanning) {
    if (spansFlex(*c))
      continue;
    const int32_t end = std::min(c->End, int32_t(n));
    // 12.5.1: the base sizes of the intrinsic tracks grow by equal shares, each up
    // to its growth limit while one is left below its limit.
    double extra = double(c->MinContent) - gap * double(end - c->Start - 1);
    for (int32_t i = c->Start; i < end; ++i)
      extra -= tracks[size_t(i)].Base;
    for (int32_t round = c->Start; extra > 1e-6 && round <= end; ++round) {
      int32_t open = 0, intrinsic = 0;
      for (int32_t i = c->Start; i < end; ++i) {
        const T& t = tracks[size_t(i)];
        intrinsic += t.Min != T::gtFixed ? 1 : 0;
        open += t.Min != T::gtFixed && (t.Limit < 0 || t.Base < t.Limit) ? 1 : 0;
      }
      if (intrinsic == 0)
        break;
      const bool beyond = open == 0;  // every track at its limit: they all grow past it
      double share = extra / (beyond ? intrinsic : open);
      if (!beyond)
        for (int32_t i = c->Start; i < end; ++i) {
          const T& t = tracks[size_t(i)];
          if (t.Min != T::gtFixed && t.Limit >= 0 && t.Base < t.Limit)
            share = std::min(share, double(t.Limit) - t.Base);
        }
      for (int32_t i = c->Start; i < end; ++i) {
        T& t = tracks[size_t(i)];
        if (t.Min != T::gtFixed && (beyond || t.Limit < 0 || t.Base < t.Limit)) {
          t.Base = static_cast<float>(t.Base + share);
          extra -= share;
        }
      }
    }
    // Then the growth limits, an infinite one counting as its base size.
    double limits = gap * double(end - c->Start - 1);
    int32_t intrinsicMax = 0;
    for (int32_t i = c->Start; i < end; ++i) {
      const T& t = tracks[size_t(i)];
      limits += t.Limit >= 0 ? t.Limit : t.Base;
      intrinsicMax += t.Max != T::gtFixed ? 1 : 0;
    }
    const double extraLimit = double(c->MaxContent) - limits;
    if (extraLimit > 0 && intrinsicMax > 0)
      for (int32_t i = c->Start; i < end; ++i) {
        T& t = tracks[size_t(i)];
        if (t.Max != T::gtFixed)
          t.Limit = static_cast<float>((t.Limit >= 0 ? t.Limit : t.Base) + extraLimit / intrinsicMax);
      }
  }
  // Items that cross flexible tracks give their minimum to those tracks' base sizes.
  for (const TVellomaGridContribution* c : spanning) {
    if (!spansFlex(*c))
      continue;
    const int32_t end = std::min(c->End, int32_t(n));
    double bases = gap * double(end - c->Start - 1);
    int32_t flex = 0;
    for (int32_t i = c->Start; i < end; ++i) {
      bases += tracks[size_t(i)].Base;
      flex += tracks[size_t(i)].Max == T::gtFlex && tracks[size_t(i)].Min != T::gtFixed ? 1 : 0;
    }
    const double extra = double(c->MinContent) - bases;
    if (extra > 0 && flex > 0)
      for (int32_t i = c->Start; i < end; ++i) {
        T& t = tracks[size_t(i)];
        if (t.Max == T::gtFlex && t.Min != T::gtFixed)
          t.Base = static_cast<float>(t.Base + extra / flex);
      }
  }
  for (T& t : tracks) {
    if (t.Limit < 0)
      t.Limit = t.Base;
    if (t.Max == T::gtFlex)
      t.Limit = t.Base;
    t.Limit = std::max(t.Limit, t.Base);
  }
  const double gaps = gap * double(n - 1);
  const auto freeSpace = [&] {
    double used = gaps;
    for (const T& t : tracks)
      used += t.Base;
    return double(available) - used;
  };
  // 12.6: grow the tracks towards their limits.
  if (available < 0) {
    for (T& t : tracks)
      t.Base = t.Limit;
  } else {
    // Equal shares, each track stopping at its limit: the tracks with the least room
    // fill up first (in order of their room, so the work is n log n).
    double free = freeSpace();
    if (free > 1e-6) {
      std::vector<size_t> open;
      for (size_t i = 0; i < n; ++i)
        if (tracks[i].Base < tracks[i].Limit)
          open.push_back(i);
      std::sort(open.begin(), open.end(), [&](size_t a, size_t b) {
        return double(tracks[a].Limit) - tracks[a].Base < double(tracks[b].Limit) - tracks[b].Base;
      });
      for (size_t k = 0; k < open.size(); ++k) {
        const double share = free / double(open.size() - k);
        T& t = tracks[open[k]];
        const double room = double(t.Limit) - t.Base;
        if (room <= share) {
          t.Base = t.Limit;
          free -= room;
          continue;
        }
        for (size_t j = k; j < open.size(); ++j)
          tracks[open[j]].Base = static_cast<float>(tracks[open[j]].Base + share);
        break;
      }
    }
  }
  // 12.7: flexible tracks.
  bool anyFlex = false;
  for (const T& t : tracks)
    anyFlex = anyFlex || t.Max == T::gtFlex;
  if (anyFlex) {
    double fr = 0;
    if (available >= 0) {
      // 12.7.1: find the size of an fr, treating flexible tracks whose base size is
      // above their share as inflexible.
      // The tracks with the largest base size per fr go first; each one marked lowers
      // the fr, so one pass in that order finds them all.
      double leftover = double(available) - gaps, factors = 0;
      std::vector<size_t> flexible;
      for (size_t i = 0; i < n; ++i) {
        if (tracks[i].Max == T::gtFlex) {
          factors += tracks[i].MaxValue;
          flexible.push_back(i);
        } else {
          leftover -= tracks[i].Base;
        }
      }
      const auto ratio = [&](size_t i) {
        const T& t = tracks[i];
        return t.MaxValue > 0 ? double(t.Base) / t.MaxValue : (t.Base > 0 ? 1e30 : 0.0);
      };
      std::sort(flexible.begin(), flexible.end(), [&](size_t a, size_t b) { return ratio(a) > ratio(b); });
      fr = std::max(0.0, leftover) / std::max(1.0, factors);
      for (size_t i : flexible) {
        const T& t = tracks[i];
        if (fr * t.MaxValue >= t.Base)
          break;
        leftover -= t.Base;
        factors -= t.MaxValue;
        fr = std::max(0.0, leftover) / std::max(1.0, factors);
      }
    } else {
      for (const T& t : tracks)
        if (t.Max == T::gtFlex)
          fr = std::max(fr, t.MaxValue > 1 ? t.Base / double(t.MaxValue) : double(t.Base));
      for (const TVellomaGridContribution& c : items) {
        if (c.Start < 0 || c.Start >= int32_t(n) || !spansFlex(c))
          continue;
        const int32_t end = std::min(c.End, int32_t(n));
        double fixed = gap * double(end - c.Start - 1), factors = 0;
        for (int32_t i = c.Start; i < end; ++i) {
          const T& t = tracks[size_t(i)];
          if (t.Max == T::gtFlex)
            factors += t.MaxValue;
          else
            fixed += t.Base;
        }
        fr = std::max(fr, (double(c.MaxContent) - fixed) / std::max(1.0, factors));
      }
    }
    for (T& t : tracks)
      if (t.Max == T::gtFlex)
        t.Base = static_cast<float>(std::min(1.0e7, std::max(double(t.Base), fr * t.MaxValue)));
  }
  // 12.8: auto tracks share what is left.
  if (stretch && available >= 0) {
    const double free = freeSpace();
    size_t autos = 0;
    for (const T& t : tracks)
      autos += t.Max == T::gtAuto ? 1 : 0;
    if (free > 0 && autos > 0)
      for (T& t : tracks)
        if (t.Max == T::gtAuto)
          t.Base = static_cast<float>(t.Base + free / double(autos));
  }
  double pos = 0;
  for (size_t i = 0; i < n; ++i) {
    tracks[i].Offset = static_cast<float>(pos);
    pos += tracks[i].Base + (i + 1 < n ? gap : 0);
  }
}

} // namespace lorimand

/*
 * Lays out a grid container in passes, each needing the result of the one before. In-flow children
 * get their grid areas, their width contributions size the columns, each item is laid out at its
 * column width to find its height, and those heights size the rows. A last loop settles percentage
 * and stretched heights and moves the items to their places. The lists of items, areas, widths,
 * heights and item widths share one index, and all positions are measured from the content corner
 * passed in as cx, cy.
 */
#include "Velloma/Layout/Velloma.RenderGrid.h"

#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Layout/Velloma.RenderFlex.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

// Beyond this nesting the items are not measured for intrinsic widths nor laid out a second time.
// Each level can lay out its items more than once, so the work would otherwise multiply with every
// level.
constexpr int kMaxMeasureDepth = 6;  // as for flex containers

// Keyword indexes of justify-self, align-self and their -items.
enum : int32_t { alAuto, alNormal, alStretch, alBaseline, alCenter, alStart, alEnd, alSelfStart, alSelfEnd,
                 alFlexStart, alFlexEnd };

// What the passes hand on about one item. Width, Height and the limits are content-box sizes while
// Box->Pos is a border box, so Hbp, Vbp or the extras must be added or removed whenever the two
// meet.
struct TGridItem {
  TVellomaRenderItem* Box = nullptr;
  TVellomaGridArea Area;
  float HExtras = 0, VExtras = 0;  // margins, borders and paddings
  float Hbp = 0, Vbp = 0;          // borders and paddings
  bool WidthAuto = true, HeightAuto = true;
  // The height or its limits are percentages: of the grid area's height, known once
  // the rows are sized (until then the height counts as auto).
  bool PercentHeight = false;
  float Width = 0, Height = 0;     // content-box sizes when set
  bool AutoLeft = false, AutoRight = false, AutoTop = false, AutoBottom = false;
  // A box without an element keeps these defaults: stretched in both axes, automatic sizes and no
  // limits.
  int32_t Justify = alStretch, Align = alStretch;
  float MinWidth = 0, MaxWidth = 1e7f, MinHeight = 0, MaxHeight = 1e7f;  // content-box limits
  // Negative means that the item takes no part in baseline alignment.
  float Ascent = -1;  // baseline items: from the top of the margin box
  // The minimum is applied last and so wins a conflict: with limits 200 and 100, a width of 150
  // becomes 200.
  float ClampWidth(float w) const { return std::max(MinWidth, std::min(w, MaxWidth)); }
  float ClampHeight(float h) const { return std::max(MinHeight, std::min(h, MaxHeight)); }
};

// Offsets of the content distribution (justify-content / align-content) of tracks
// that do not fill the container: the shift of the first track and the extra space
// between tracks.
void Distribute(std::vector<TVellomaGridTrack>& tracks, float available, float gap, int32_t keyword, bool justify) {
  // A negative size is an indefinite one, which leaves nothing to share out. The empty check also
  // keeps size() - 1 below from wrapping around.
  if (tracks.empty() || available < 0)
    return;
  double used = gap * double(tracks.size() - 1);
  for (const TVellomaGridTrack& t : tracks)
    used += t.Base;
  const double free = double(available) - used;
  // Tracks that fill or overflow the container stay at the start, whatever the keyword.
  if (free <= 0)
    return;
  double start = 0, between = 0;
  const size_t n = tracks.size();
  // The two properties number their keywords differently, so one switch cannot serve both.
  if (justify) {
    // normal, flex-start, flex-end, center, space-between, space-around, start, end,
    // left, right, space-evenly, stretch
    switch (keyword & 0xFF) {
    case 2: case 7: case 9: start = free; break;
    case 3: start = free / 2; break;
    case 4: between = n > 1 ? free / double(n - 1) : 0; break;
    // With 60 free and three tracks, between is 20 and start 10, so the tracks move by 10, 30 and
    // 50.
    case 5: between = free / double(n); start = between / 2; break;
    // With 60 free and three tracks, every space is 15, and the tracks move by 15, 30 and 45.
    case 10: between = start = free / double(n + 1); break;
    default: break;
    }
  } else {
    // flex-start, start, flex-end, end, center, space-between, space-around, stretch
    switch (keyword & 0xFF) {
    case 2: case 3: start = free; break;
    case 4: start = free / 2; break;
    case 5: between = n > 1 ? free / double(n - 1) : 0; break;
    case 6: between = free / double(n); start = between / 2; break;
    default: break;
    }
  }
  // The shifts are added to the offsets already there, so this must run once per sizing; a second
  // call would move the tracks twice.
  for (size_t i = 0; i < n; ++i)
    tracks[i].Offset = static_cast<float>(tracks[i].Offset + start + between * double(i));
}

float SpanSize(const std::vector<TVellomaGridTrack>& tracks, int32_t s, int32_t e) {
  if (tracks.empty())
    return 0;
  // Lines outside the grid are pulled to existing tracks. As s is at most the last index, s + 1
  // stays within the upper bound, and the span covers at least one track.
  s = std::clamp(s, 0, int32_t(tracks.size()) - 1);
  e = std::clamp(e, s + 1, int32_t(tracks.size()));
  const TVellomaGridTrack& last = tracks[size_t(e - 1)];
  return last.Offset + last.Base - tracks[size_t(s)].Offset;
}

float TrackStart(const std::vector<TVellomaGridTrack>& tracks, int32_t s) {
  if (tracks.empty())
    return 0;
  return tracks[size_t(std::clamp(s, 0, int32_t(tracks.size()) - 1))].Offset;
}

} // namespace

float VellomaLayoutGrid(TVellomaBoxLayout& layout, TVellomaRenderItem& box, float cx, float cy,
                        const TVellomaContentSizes& sizes, float& contentHeight) {
  // The guard holds the counter by reference and lowers it on leaving the function, so the depth
  // stays balanced on any return path.
  struct TDepth {
    int& D;
    explicit TDepth(int& d) : D(d) { ++D; }
    ~TDepth() { --D; }
  } depth(layout.MeasureDepth());
  const bool cheap = layout.MeasureDepth() > kMaxMeasureDepth;
  const TVellomaCssProperties& C = box.Element->Css();
  const float W = sizes.Width, H = sizes.Height;
  bool ok;
  const float columnGap = C.ColumnGap.IsPredefined() ? 0 : std::max(0.0f, VellomaResolveLength(C.ColumnGap, W, ok));
  // An indefinite height is negative; it is raised to zero here so that it cannot turn a
  // percentage gap negative.
  const float rowGap =
      C.RowGap.IsPredefined() ? 0 : std::max(0.0f, VellomaResolveLength(C.RowGap, std::max(0.0f, H), ok));

  // The items and their areas.
  std::vector<TGridItem> items;
  std::vector<TVellomaGridArea> areas;
  std::vector<TVellomaGridTrack> columns = VellomaGridTracks(C.GridTemplateColumns.get(), W);
  std::vector<TVellomaGridTrack> rows = VellomaGridTracks(C.GridTemplateRows.get(), H);
  // Counted before implicit tracks are appended, because negative line numbers count from the end
  // of the explicit grid.
  const int32_t explicitRows = int32_t(rows.size()), explicitColumns = int32_t(columns.size());
  for (auto& cp : box.Children) {
    TVellomaRenderItem& b = *cp;
    // An out-of-flow child takes no cell and gets no index. It is queued with the content corner,
    // relative to the box, as its offset.
    if (VellomaIsOutOfFlow(b)) {
      layout.AddOutOfFlow(b, box, cx - box.Pos.X, cy - box.Pos.Y);
      continue;
    }
    TGridItem it;
    it.Box = &b;
    TVellomaGridArea a;
    if (b.Element) {
      const TVellomaCssProperties& c = b.Element->Css();
      a.RowStart = VellomaGridLineValue(c.GridRowStart, explicitRows);
      a.RowEnd = VellomaGridLineValue(c.GridRowEnd, explicitRows);
      a.ColumnStart = VellomaGridLineValue(c.GridColumnStart, explicitColumns);
      a.ColumnEnd = VellomaGridLineValue(c.GridColumnEnd, explicitColumns);
    }
    items.push_back(it);
    areas.push_back(a);
  }
  int32_t rowCount = 0, columnCount = 0;
  // Settles the areas that were left automatic and reports how many rows and columns they need.
  VellomaPlaceGridItems(areas, int32_t(rows.size()), int32_t(columns.size()), rowCount, columnCount);
  if (items.empty())
    columnCount = int32_t(columns.size());
  // Only ever grows the lists: explicit tracks remain even when no item uses them, and the added
  // ones are default tracks.
  columns.resize(size_t(std::max(columnCount, int32_t(columns.size()))));
  rows.resize(size_t(std::max(rowCount, int32_t(rows.size()))));

  // Columns from the items' min-content and max-content widths.
  std::vector<TVellomaGridContribution> widths;
  for (size_t i = 0; i < items.size(); ++i) {
    TGridItem& it = items[i];
    it.Area = areas[i];
    TVellomaRenderItem& b = *it.Box;
    // The edges have to be resolved before the border, padding and margin sums below are read.
    layout.ResolveBoxEdges(b, W);
    it.Hbp = b.Borders.Horizontal() + b.Paddings.Horizontal();
    it.Vbp = b.Borders.Vertical() + b.Paddings.Vertical();
    it.HExtras = it.Hbp + b.Margins.Horizontal();
    it.VExtras = it.Vbp + b.Margins.Vertical();
    if (b.Element) {
      const TVellomaCssProperties& c = b.Element->Css();
      const bool borderBox = c.BoxSizing == 1;
      // With border-box sizing, a width of 200 and 20 of padding and border leave 180 for the
      // content. The shared ok flag must be read before the next resolve overwrites it.
      it.Width = std::max(0.0f, VellomaResolveLength(c.Width, W, ok) - (borderBox ? it.Hbp : 0));
      it.WidthAuto = !ok;
      // The base of -1 makes the height indefinite, so a percentage stays unresolved until the
      // rows are known.
      it.Height = std::max(0.0f, VellomaResolveLength(c.Height, -1, ok) - (borderBox ? it.Vbp : 0));
      it.HeightAuto = !ok;
      it.PercentHeight = (!c.Height.IsPredefined() && VellomaIsPercentLength(c.Height)) ||
                         (!c.MinHeight.IsPredefined() && VellomaIsPercentLength(c.MinHeight)) ||
                         (!c.MaxHeight.IsPredefined() && VellomaIsPercentLength(c.MaxHeight));
      // A limit that does not resolve leaves the default in place, so there is no minimum or
      // practically no maximum.
      const auto limit = [&](const TVellomaCssLength& l, float base, float bp, float& out) {
        const float v = VellomaResolveLength(l, base, ok);
        if (ok)
          out = std::max(0.0f, v - (borderBox ? bp : 0));
      };
      limit(c.MinWidth, W, it.Hbp, it.MinWidth);
      limit(c.MaxWidth, W, it.Hbp, it.MaxWidth);
      limit(c.MinHeight, -1, it.Vbp, it.MinHeight);
      limit(c.MaxHeight, -1, it.Vbp, it.MaxHeight);
      it.AutoLeft = c.Margins.Left.IsPredefined();
      it.AutoRight = c.Margins.Right.IsPredefined();
      it.AutoTop = c.Margins.Top.IsPredefined();
      it.AutoBottom = c.Margins.Bottom.IsPredefined();
      // Only the low byte holds the keyword. An item's auto takes the container's value, which may
      // itself still be normal or auto.
      int32_t j = c.JustifySelf & 0xFF;
      if (j == alAuto)
        j = C.JustifyItems & 0xFF;
      int32_t a = c.AlignSelf & 0xFF;
      if (a == alAuto)
        a = C.AlignItems & 0xFF;
      const bool replaced = b.Kind == TVellomaBoxKind::Replaced;
      // normal stretches, except replaced boxes, which keep their size at the start.
      if (j == alNormal || j == alAuto)
        j = replaced ? alStart : alStretch;
      if (a == alNormal || a == alAuto)
        a = replaced ? alStart : alStretch;
      it.Justify = j;
      it.Align = a;
    }
    TVellomaGridContribution w;
    w.Start = it.Area.ColumnStart;
    w.End = it.Area.ColumnEnd;
    // A set width contributes the same minimum and maximum, so its content is not measured.
    if (!it.WidthAuto) {
      w.MinContent = w.MaxContent = it.Width + it.HExtras;
    } else if (cheap) {
      // Too deep to measure: the item claims only its edges as minimum and the whole container as
      // maximum.
      w.MinContent = it.HExtras;
      w.MaxContent = std::max(0.0f, W);
    } else {
      w.MinContent = layout.MinContentWidth(b, W) + it.HExtras;
      // The maximum is held at or above the minimum, so the sizing gets an ordered pair.
      w.MaxContent = std::max(w.MinContent, layout.MaxContentWidth(b, W) + it.HExtras);
    }
    widths.push_back(w);
  }
  const int32_t jc = C.JustifyContent & 0xFF;
  const int32_t ac = C.AlignContent & 0xFF;
  // The preferred width: the tracks sized without a limit.
  std::vector<TVellomaGridTrack> free = columns;
  // Works on a copy, so that the real columns are still unsized for the call with the limit below.
  VellomaSizeGridTracks(free, widths, -1, columnGap, false);
  const float preferred = free.empty() ? 0 : free.back().Offset + free.back().Base;
  // Normal and stretch are passed to the sizing as a flag; Distribute then has no case for them
  // and leaves the tracks where they are.
  VellomaSizeGridTracks(columns, widths, W, columnGap, jc == 0 || jc == 11);
  Distribute(columns, W, columnGap, jc, true);

  // The width of every item in its area, and its height there.
  std::vector<TVellomaGridContribution> heights;
  std::vector<float> itemWidths(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    TGridItem& it = items[i];
    TVellomaRenderItem& b = *it.Box;
    const float area = SpanSize(columns, it.Area.ColumnStart, it.Area.ColumnEnd);
    // An automatic width that does not stretch takes its maximum content, limited by the area but
    // not below its minimum. With a minimum of 80 and a maximum of 300, an area of 200 gives 200
    // and an area of 50 gives 80.
    float w;
    if (!it.WidthAuto)
      w = it.Width;
    else if (it.Justify == alStretch && !it.AutoLeft && !it.AutoRight)
      w = it.ClampWidth(std::max(0.0f, area - it.HExtras));
    else
      w = std::min(std::max(0.0f, widths[i].MaxContent - it.HExtras),
                   std::max(widths[i].MinContent - it.HExtras, area - it.HExtras));
    // Kept so that a later layout at a definite height uses the same width.
    itemWidths[i] = w;
    // Laid out at the origin with an automatic height; the last loop moves the box to its real
    // place.
    layout.LayoutChild(b, 0, 0, area, -1, w, -1);
    TVellomaGridContribution h;
    h.Start = it.Area.RowStart;
    h.End = it.Area.RowEnd;
    h.MinContent = h.MaxContent = b.Pos.Height + b.Margins.Vertical();
    heights.push_back(h);
  }
  VellomaSizeGridTracks(rows, heights, H, rowGap, ac == 7);
  Distribute(rows, H, rowGap, ac, false);

  // Items aligned by their baselines share the largest ascent of their first row.
  std::vector<float> rowAscent(rows.size(), -1);
  for (TGridItem& it : items) {
    float bl;
    const TVellomaRenderItem& b = *it.Box;
    if (it.Align != alBaseline || it.Area.RowStart < 0 || it.Area.RowStart >= int32_t(rows.size()))
      continue;
    // An item without a baseline uses the bottom of its margin box. The distance is relative to
    // the item, so its temporary position does not matter.
    it.Ascent = VellomaFirstBaseline(b, bl) ? bl - (b.Pos.Y - b.Margins.Top) : b.Pos.Height + b.Margins.Vertical();
    float& m = rowAscent[size_t(it.Area.RowStart)];
    m = std::max(m, it.Ascent);
  }
  // Final sizes and positions.
  bool haveBaseline = false;
  float baseline = 0;
  // Larger than any real row, so the first baseline found is accepted.
  int32_t baselineRow = 1 << 30;
  for (size_t i = 0; i < items.size(); ++i) {
    TGridItem& it = items[i];
    TVellomaRenderItem& b = *it.Box;
    const float areaW = SpanSize(columns, it.Area.ColumnStart, it.Area.ColumnEnd);
    const float areaH = SpanSize(rows, it.Area.RowStart, it.Area.RowEnd);
    const float x0 = TrackStart(columns, it.Area.ColumnStart), y0 = TrackStart(rows, it.Area.RowStart);
    if (it.PercentHeight && b.Element) {
      // CSS Grid 1 6.2: percentages of the height resolve against the grid area.
      const TVellomaCssProperties& c = b.Element->Css();
      const bool borderBox = c.BoxSizing == 1;
      const auto resolve = [&](const TVellomaCssLength& l, float& out) {
        const float v = VellomaResolveLength(l, areaH, ok);
        if (ok)
          out = std::max(0.0f, v - (borderBox ? it.Vbp : 0));
        return ok;
      };
      // The result is ignored on purpose: a limit that does not resolve keeps its earlier value.
      resolve(c.MinHeight, it.MinHeight);
      resolve(c.MaxHeight, it.MaxHeight);
      float h = 0;
      if (resolve(c.Height, h)) {
        it.HeightAuto = false;
        h = it.ClampHeight(h);
      } else {
        // Only a limit was a percentage here, so the height found in the first layout is clamped
        // again.
        h = it.ClampHeight(b.Pos.Height - it.Vbp);
      }
      // Once resolved the height is definite: percentages inside the item resolve
      // against it.
      const bool percentInside = !it.HeightAuto && !cheap && VellomaPercentHeightInside(b);
      // The tolerance avoids reacting to rounding. Percentages inside the item need a new layout
      // even at an unchanged height, since the first one had no definite base for them.
      if (std::fabs(b.Pos.Height - it.Vbp - h) > 1e-4f || percentInside) {
        if ((VellomaIsFlexOrGrid(b) || percentInside) && !cheap)
          layout.LayoutChild(b, 0, 0, areaW, areaH, itemWidths[i], h);
        else
          b.Pos.Height = h + it.Vbp;
      }
    }
    // A percentage height resolved above has cleared HeightAuto, so it is not stretched over.
    if (it.HeightAuto && it.Align == alStretch && !it.AutoTop && !it.AutoBottom) {
      // A stretched item's height is definite (CSS Grid 1 6.2 with CSS Box Alignment 3):
      // an item with percentage heights inside is laid out again at it.
      const float h = it.ClampHeight(std::max(0.0f, areaH - it.VExtras));
      if ((VellomaIsFlexOrGrid(b) || VellomaPercentHeightInside(b)) && !cheap)
        layout.LayoutChild(b, 0, 0, areaW, areaH, itemWidths[i], h);
      else
        b.Pos.Height = h + it.Vbp;
    }
    // Auto margins take the free space of their axis; otherwise the alignment does.
    const auto place = [](float room, bool autoStart, bool autoEnd, int32_t align, float& mStart, float& mEnd) {
      float shift = 0;
      if ((autoStart || autoEnd) && room > 0) {
        if (autoStart && autoEnd)
          mStart = mEnd = room / 2;
        else if (autoStart)
          mStart = room;
        else
          mEnd = room;
        return shift;
      }
      // Also reached with negative room, as auto margins take only positive space: a centred item
      // of 140 in an area of 100 shifts by -20 and overflows both sides equally.
      switch (align) {
      case alCenter: shift = room / 2; break;
      case alEnd: case alSelfEnd: case alFlexEnd: shift = room; break;
      default: break;
      }
      return shift;
    };
    // Read after the height is final, since the room left for alignment depends on it.
    const float ow = b.Pos.Width + b.Margins.Horizontal(), oh = b.Pos.Height + b.Margins.Vertical();
    float ml = b.Margins.Left, mr = b.Margins.Right, mt = b.Margins.Top, mb = b.Margins.Bottom;
    float extraL = 0, extraR = 0, extraT = 0, extraB = 0;
    const float dx = place(areaW - ow, it.AutoLeft, it.AutoRight, it.Justify, extraL, extraR);
    float dy = place(areaH - oh, it.AutoTop, it.AutoBottom, it.Align, extraT, extraB);
    // Of two items in a row with ascents 30 and 20, the second moves down by 10. Auto margins in
    // this axis take precedence.
    if (it.Ascent >= 0 && !it.AutoTop && !it.AutoBottom)
      dy = rowAscent[size_t(it.Area.RowStart)] - it.Ascent;
    b.Margins.Left = ml + extraL;
    b.Margins.Right = mr + extraR;
    b.Margins.Top = mt + extraT;
    b.Margins.Bottom = mb + extraB;
    const float x = cx + x0 + dx + b.Margins.Left, y = cy + y0 + dy + b.Margins.Top;
    // The whole subtree moves by the difference between the wanted and the present corner.
    b.Shift(VellomaFiniteLength(double(x) - b.Pos.X), VellomaFiniteLength(double(y) - b.Pos.Y));
    // Comes last, so the relative offset moves the item without affecting its alignment.
    VellomaShiftRelative(b, areaW, areaH);
    float bl;
    // The strict comparison keeps the first item in child order within the topmost row that has a
    // baseline.
    if (it.Area.RowStart < baselineRow && VellomaFirstBaseline(b, bl)) {
      baseline = bl;
      haveBaseline = true;
      baselineRow = it.Area.RowStart;
    }
  }
  box.HasBaseline = haveBaseline;
  box.Baseline = baseline;
  contentHeight = rows.empty() ? 0 : rows.back().Offset + rows.back().Base;
  return VellomaFiniteLength(preferred);
}

} // namespace lorimand

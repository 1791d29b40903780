// Flex line arithmetic, grid placement and track sizing by themselves, and flex and
// grid pages whose answers the reference corpus does not pin down: limits that keep
// hostile values bounded, and the numbers of the worked cases of the CSS specs.

#include "LayoutTestSupport.h"
#include "Velloma/Layout/Velloma.FlexItem.h"
#include "Velloma/Layout/Velloma.GridItem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace lorimand {
namespace {

std::vector<TVellomaFlexItem> Items(std::initializer_list<std::array<float, 5>> rows) {
  // base, grow, shrink, min, max (max 0: none)
  std::vector<TVellomaFlexItem> out;
  for (const auto& r : rows) {
    TVellomaFlexItem it;
    it.Base = r[0];
    it.Grow = r[1];
    it.Shrink = r[2];
    it.MinSize = r[3];
    if (r[4] > 0)
      it.MaxSize = r[4];
    VellomaFlexHypothetical(it);
    out.push_back(it);
  }
  return out;
}

std::vector<TVellomaFlexItem*> Ptrs(std::vector<TVellomaFlexItem>& items) {
  std::vector<TVellomaFlexItem*> p;
  for (auto& it : items)
    p.push_back(&it);
  return p;
}

TEST(VellomaFlexLine, FlexibleLengthsFollowTheFreezingLoop) {
  struct TCase {
    const char* Name;
    std::vector<TVellomaFlexItem> Items;
    float Available;
    std::vector<float> Want;
  };
  std::vector<TCase> cases = {
      {"grow 1 1 2", Items({{{100, 1, 1, 0, 0}}, {{100, 1, 1, 0, 0}}, {{100, 2, 1, 0, 0}}}), 500, {150, 150, 200}},
      // Factors summing below 1 take only that fraction of the free space.
      {"grow 0.2 0.2", Items({{{100, .2f, 1, 0, 0}}, {{100, .2f, 1, 0, 0}}}), 300, {120, 120}},
      {"max freezes first", Items({{{100, 1, 1, 0, 120}}, {{100, 1, 1, 0, 0}}}), 400, {120, 280}},
      // Shrinking is weighted by the base sizes.
      {"shrink by base", Items({{{200, 0, 1, 0, 0}}, {{100, 0, 1, 0, 0}}}), 240, {160, 80}},
      {"min freezes first", Items({{{200, 0, 1, 150, 0}}, {{200, 0, 1, 0, 0}}}), 200, {150, 50}},
      {"no shrink", Items({{{200, 0, 0, 0, 0}}, {{100, 0, 1, 0, 0}}}), 240, {200, 40}},
      {"min above max", Items({{{50, 1, 1, 90, 60}}, {{50, 1, 1, 0, 0}}}), 300, {90, 210}},
  };
  for (TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto p = Ptrs(c.Items);
    VellomaResolveFlexibleLengths(p, c.Available);
    ASSERT_EQ(c.Items.size(), c.Want.size());
    for (size_t i = 0; i < c.Want.size(); ++i)
      EXPECT_NEAR(c.Items[i].MainSize, c.Want[i], 0.01) << i;
  }
}

// Items whose limits clash in turn (each round freezes some and frees the others)
// still end after at most one round per item, with the line filled.
TEST(VellomaFlexLine, ViolationsEndAndFillTheLine) {
  std::vector<TVellomaFlexItem> items;
  for (int i = 0; i < 200; ++i) {
    TVellomaFlexItem it;
    it.Base = float(10 + i % 13);
    it.Grow = float(1 + i % 5);
    it.Shrink = float(i % 3);
    it.MinSize = float(i % 7 == 0 ? 40 : 0);
    if (i % 4 == 1)
      it.MaxSize = float(12 + i % 9);
    VellomaFlexHypothetical(it);
    items.push_back(it);
  }
  for (float available : {0.0f, 1000.0f, 3000.0f, 9000.0f}) {
    auto p = Ptrs(items);
    VellomaResolveFlexibleLengths(p, available);
    double sum = 0, lowest = 0, highest = 0;
    for (const auto& it : items) {
      sum += it.MainSize;
      EXPECT_GE(it.MainSize, it.MinSize);
      if (it.MainSize > it.MaxSize) {
        EXPECT_EQ(it.MainSize, it.MinSize);  // only a minimum above the maximum wins
      }
      lowest += it.MinSize;
      highest += std::isfinite(it.MaxSize) ? std::max(it.MaxSize, it.MinSize) : 1e9;
    }
    if (available >= lowest && available <= highest && available > 0) {
      EXPECT_NEAR(sum, available, 0.05) << available;
    }
  }
}

TEST(VellomaFlexLine, AutoMarginsTakeAllTheFreeSpaceOnce) {
  struct TCase {
    const char* Name;
    std::vector<std::array<int, 2>> Auto;  // start, end per item
    float Free;
  };
  const TCase cases[] = {
      {"one start margin", {{1, 0}}, 100},
      {"two items, both sides", {{1, 1}, {1, 1}}, 100},
      {"three margins of a third", {{1, 0}, {0, 1}, {1, 0}}, 100},
      {"seven margins", {{1, 1}, {0, 1}, {1, 1}, {1, 1}}, 333},
      {"a fraction of a pixel", {{1, 1}, {1, 0}}, 0.7f},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<TVellomaFlexItem> items(c.Auto.size());
    int margins = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      items[i].MainSize = 20;
      items[i].AutoStart = c.Auto[i][0] != 0;
      items[i].AutoEnd = c.Auto[i][1] != 0;
      margins += c.Auto[i][0] + c.Auto[i][1];
    }
    const float mainSize = 20 * float(items.size()) + c.Free;
    auto p = Ptrs(items);
    VellomaJustifyLine(p, mainSize, 0, /*center*/ 3, false, true);
    double given = 0;
    for (const auto& it : items) {
      given += it.MarginStart + it.MarginEnd;
      if (it.AutoStart) {
        EXPECT_NEAR(it.MarginStart, c.Free / margins, 1e-3);
      }
    }
    EXPECT_NEAR(given, c.Free, 1e-3);
    // justify-content has nothing left: the last margin box ends at the line's end.
    const auto& last = items.back();
    EXPECT_NEAR(last.Offset + last.MainSize + last.MarginStart + last.MarginEnd, mainSize, 1e-3);
    EXPECT_NEAR(items.front().Offset, 0, 1e-6);
  }
}

TEST(VellomaFlexLine, JustifyContentFallsBackWithOneItemOrNoRoom) {
  struct TCase {
    int32_t Justify;
    size_t Count;
    float Free;
    float FirstOffset;
  };
  // space-between with one item starts it; space-around and space-evenly fall back
  // to the start when the items overflow; center overflows both ends.
  const TCase cases[] = {{4, 1, 100, 0}, {5, 1, 100, 50}, {10, 2, 0, 0}, {5, 2, -40, 0}, {10, 2, -40, 0},
                         {3, 2, -40, -20}, {2, 2, 30, 30}, {7, 2, 30, 30}, {9, 2, 30, 30}, {8, 2, 30, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Justify);
    std::vector<TVellomaFlexItem> items(c.Count);
    for (auto& it : items)
      it.MainSize = 50;
    auto p = Ptrs(items);
    VellomaJustifyLine(p, 50 * float(c.Count) + c.Free, 0, c.Justify, false, true);
    EXPECT_NEAR(items[0].Offset, c.FirstOffset, 1e-4);
  }
}

TEST(VellomaGrid, LineNumbersAndSpansAreClamped) {
  EXPECT_EQ(VellomaGridLineValue(TVellomaCssLength::Make(1000000, cssUnitsNone)), kVellomaGridMaxTracks);
  EXPECT_EQ(VellomaGridLineValue(TVellomaCssLength::Make(-1000000, cssUnitsNone)), -kVellomaGridMaxTracks);
  EXPECT_EQ(VellomaGridLineValue(TVellomaCssLength::Make(3, cssUnitsNone)), 2);
  EXPECT_EQ(VellomaGridLineValue(TVellomaCssLength::MakePredefined(0)), -1);
  // Negative line numbers count back from the end of the explicit grid; those before
  // its start are taken as its first line, none beyond the limit.
  const auto fromEnd = [](float v, int32_t tracks) {
    return VellomaGridLineValue(TVellomaCssLength::Make(v, cssUnitsPx), tracks);
  };
  EXPECT_EQ(fromEnd(-1, 3), 3);
  EXPECT_EQ(fromEnd(-3, 3), 1);
  EXPECT_EQ(fromEnd(-4, 3), 0);
  EXPECT_EQ(fromEnd(-9, 3), 0);
  EXPECT_EQ(fromEnd(-1, 0), 0);
  EXPECT_EQ(fromEnd(-1, 1 << 30), kVellomaGridMaxTracks);
  EXPECT_EQ(fromEnd(-1000000, 1 << 30), 0);
  const auto line = [](float v) { return VellomaGridLineValue(TVellomaCssLength::Make(v, cssUnitsNone)); };
  std::vector<TVellomaGridArea> areas(4);
  areas[0].ColumnStart = line(1000000);
  areas[0].RowStart = line(1);
  areas[1].RowStart = line(1000000);
  areas[1].RowEnd = line(-1000000);
  areas[2].ColumnStart = line(-1000000);
  areas[3].ColumnStart = line(1000000);
  areas[3].ColumnEnd = line(2);  // the lines swap: 2 to the last
  int32_t rows = 0, columns = 0;
  VellomaPlaceGridItems(areas, 0, 2, rows, columns);
  // Only auto-placed items go below the last line a number can name.
  // A line and a span that together pass the last line keep the span and end there.
  EXPECT_EQ(areas[1].RowEnd, kVellomaGridMaxTracks);
  EXPECT_EQ(areas[1].RowStart, 0);
  EXPECT_LE(rows, kVellomaGridMaxTracks + 2);
  EXPECT_LE(columns, kVellomaGridMaxTracks);
  for (const auto& a : areas) {
    EXPECT_TRUE(0 <= a.RowStart && a.RowStart < a.RowEnd && a.RowEnd <= kVellomaGridMaxAutoRows);
    EXPECT_TRUE(0 <= a.ColumnStart && a.ColumnStart < a.ColumnEnd && a.ColumnEnd <= kVellomaGridMaxTracks);
  }
  EXPECT_EQ(areas[0].ColumnStart, kVellomaGridMaxTracks - 1);
  EXPECT_EQ(areas[3].ColumnStart, 1);
  EXPECT_EQ(areas[3].ColumnEnd, kVellomaGridMaxTracks);
}

TEST(VellomaGrid, AutoPlacementIsSparseAndRowMajor) {
  // A definite item at row 1, column 1 of three columns; the auto items fill row 1
  // from column 2, then the next rows; a span of 3 in a 2-column grid widens it.
  std::vector<TVellomaGridArea> areas(5);
  areas[0].RowStart = 0;
  areas[0].ColumnStart = 0;
  areas[3].ColumnStart = -3;  // span 3
  int32_t rows = 0, columns = 0;
  VellomaPlaceGridItems(areas, 0, 3, rows, columns);
  const int want[5][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(areas[size_t(i)].RowStart, want[i][0]) << i;
    EXPECT_EQ(areas[size_t(i)].ColumnStart, want[i][1]) << i;
  }
  EXPECT_EQ(areas[3].ColumnEnd, 3);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(columns, 3);
}

TEST(VellomaGrid, TracksShareTheRoom) {
  const auto tracks = [](std::initializer_list<TVellomaCssLength> list, float width, float gap) {
    std::vector<TVellomaCssLength> l(list);
    auto t = VellomaGridTracks(&l, width);
    VellomaSizeGridTracks(t, {}, width, gap, true);
    std::vector<float> out;
    for (const auto& x : t)
      out.push_back(x.Base);
    if (!t.empty())
      out.push_back(t.back().Offset);
    return out;
  };
  const auto px = [](float v) { return TVellomaCssLength::Make(v, cssUnitsPx); };
  const auto fr = [](float v) { return TVellomaCssLength::Make(v, cssUnitsFr); };
  const auto minmax = TVellomaCssLength::MakePredefined(32766);
  EXPECT_EQ(tracks({px(100), fr(1)}, 500, 10), (std::vector<float>{100, 390, 110}));
  const auto a = tracks({minmax, px(100), fr(1), fr(2)}, 400, 0);
  EXPECT_NEAR(a[0], 133.333, 0.01);
  EXPECT_NEAR(a[1], 266.667, 0.01);
  // A minimum above the flexible share makes the track inflexible; the rest shares.
  EXPECT_EQ(tracks({minmax, px(300), fr(1), fr(1)}, 400, 0), (std::vector<float>{300, 100, 300}));
  EXPECT_EQ(tracks({TVellomaCssLength::Make(25, cssUnitsPercentage)}, 400, 0), (std::vector<float>{100, 0}));
}

// A column flex container of auto height shrinks its items into its max-height and
// grows them to its min-height.
TEST(VellomaFlexLayout, ColumnContainerHonoursItsHeightLimits) {
  TSquareFontContainer c;
  auto d = MakeDoc("<div id=m style='display:flex;flex-direction:column;max-height:100px'>"
                   "<div id=a style='flex:0 1 80px'></div><div id=b style='flex:0 1 80px'></div></div>"
                   "<div id=n style='display:flex;flex-direction:column;min-height:200px'>"
                   "<div id=c style='flex:1 0 40px'></div><div id=e style='flex:3 0 40px'></div></div>",
                   &c);
  d->Render(400);
  EXPECT_EQ(BoundingBox(d->GetElementById("m")).Height, 100);
  EXPECT_EQ(BoundingBox(d->GetElementById("a")).Height, 50);
  EXPECT_EQ(BoundingBox(d->GetElementById("b")).Height, 50);
  EXPECT_EQ(BoundingBox(d->GetElementById("b")).Y, 58);
  EXPECT_EQ(BoundingBox(d->GetElementById("n")).Height, 200);
  EXPECT_EQ(BoundingBox(d->GetElementById("c")).Height, 70);
  EXPECT_EQ(BoundingBox(d->GetElementById("e")).Height, 130);
}

TEST(VellomaFlexLayout, HostilePagesLayOutFinitely) {
  std::string nest;
  for (int i = 0; i < 60; ++i)
    nest += std::string("<div style='display:") + (i % 2 ? "flex" : "grid") + ";flex-direction:" +
            (i % 3 ? "row" : "column") + ";align-items:baseline'>x";
  for (int i = 0; i < 60; ++i)
    nest += "</div>";
  std::string wide = "<div style='display:grid'>";
  for (int i = 0; i < 300; ++i)
    wide += "<div style='grid-column:span " + std::to_string(1 + i % 1000) + ";grid-row:" + std::to_string(i * 7) +
            "'>x</div>";
  wide += "</div>";
  const std::string pages[] = {
      nest,
      wide,
      "<div style='display:grid;grid-template-columns:1fr 1fr'><div style='grid-column:1000000 / span "
      "1000000;grid-row:1000000'>x</div></div>",
      "<div style='display:flex;flex-wrap:wrap;gap:1e30px'><div style='flex:1e30 1e30 1e30px'>a</div>"
      "<div style='margin:auto;min-width:1e38px;max-width:-1px'>b</div></div>",
      "<div style='display:flex;flex-direction:column;height:-5px;max-height:0'><div style='flex:1'>a</div></div>",
      "<div style='display:inline-grid;grid-template-columns:minmax(1e30px,1fr) 0fr 0.0001fr;gap:1e30px'>a b</div>",
      "<div style='display:grid;grid-template-columns:repeat(2000000000,minmax(1px,1fr));"
      "grid-template-rows:repeat(99999,auto)'><div style='grid-area:-1 / -1 / -1000000 / 1'>a</div>b</div>",
  };
  for (const std::string& html : pages) {
    SCOPED_TRACE(html.substr(0, 120));
    for (float width : {0.0f, 300.0f}) {
      TSquareFontContainer c;
      auto d = MakeDoc(html, &c);
      d->Render(width);
      ASSERT_NE(d->RootRender(), nullptr);
      std::vector<const TVellomaRenderItem*> stack{d->RootRender()};
      while (!stack.empty()) {
        const TVellomaRenderItem* b = stack.back();
        stack.pop_back();
        ASSERT_TRUE(std::isfinite(b->Pos.X) && std::isfinite(b->Pos.Y) && std::isfinite(b->Pos.Width) &&
                    std::isfinite(b->Pos.Height));
        for (const auto& ch : b->Children)
          stack.push_back(ch.get());
      }
    }
  }
}

} // namespace
} // namespace lorimand

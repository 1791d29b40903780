// The table grid: HTML's span limits, slot placement around row and column spans,
// and the sharing of widths and heights (with figures taken from headless Chromium's
// layout of the same cases).

#include "Velloma/Layout/Velloma.TableGrid.h"

#include <gtest/gtest.h>

#include <array>

namespace lorimand {
namespace {

TEST(VellomaTableGrid, SpansAreParsedAndClampedAsHtmlSays) {
  struct {
    const char* Text;
    int32_t ColSpan, RowSpan;
  } cases[] = {
      {"1", 1, 1},        {"3", 3, 3},         {" \t+4", 4, 4},         {"5px", 5, 5},
      {"0", 1, 0},        {"", 1, 1},          {"abc", 1, 1},           {"-2", 1, 1},
      {"1000", 1000, 1000}, {"1001", 1000, 1001}, {"10000", 1000, 10000}, {"65534", 1000, 65534},
      {"65535", 1000, 65534}, {"99999999999999999999999", 1000, 65534}, {"2.9", 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(TVellomaTableGrid::ParseColSpan(c.Text), c.ColSpan);
    EXPECT_EQ(TVellomaTableGrid::ParseRowSpan(c.Text), c.RowSpan);
  }
}

// Cells as (column, row, colspan, rowspan) after the grid is finished.
std::vector<std::array<int32_t, 4>> Slots(const TVellomaTableGrid& g) {
  std::vector<std::array<int32_t, 4>> out;
  for (const TVellomaTableCell& c : g.Cells)
    out.push_back({c.Col, c.Row, c.ColSpan, c.RowSpan});
  return out;
}

TEST(VellomaTableGrid, CellsSkipSlotsCoveredFromAbove) {
  TVellomaTableGrid g;
  g.StartGroup();
  g.StartRow(nullptr, nullptr);
  g.AppendCell(nullptr, 1, 1);
  g.AppendCell(nullptr, 1, 2);  // column 1, rows 0 and 1
  g.AppendCell(nullptr, 3, 1);
  g.StartRow(nullptr, nullptr);
  g.AppendCell(nullptr, 1, 1);  // column 0
  g.AppendCell(nullptr, 1, 1);  // column 2: column 1 is covered
  g.StartRow(nullptr, nullptr);
  g.AppendCell(nullptr, 1, 1);
  g.AppendCell(nullptr, 1, 1);  // column 1 again: the span ended
  g.Finish(0);
  EXPECT_EQ(g.ColumnCount(), 5);
  EXPECT_EQ(g.RowCount(), 3);
  const std::vector<std::array<int32_t, 4>> want = {{0, 0, 1, 1}, {1, 0, 1, 2}, {2, 0, 3, 1}, {0, 1, 1, 1},
                                                    {2, 1, 1, 1}, {0, 2, 1, 1}, {1, 2, 1, 1}};
  EXPECT_EQ(Slots(g), want);
}

TEST(VellomaTableGrid, RowSpansEndWithTheirRowGroup) {
  TVellomaTableGrid g;
  g.StartGroup();
  g.StartRow(nullptr, nullptr);
  g.AppendCell(nullptr, 1, 0);  // rowspan 0: to the end of the group
  g.AppendCell(nullptr, 1, TVellomaTableGrid::ParseRowSpan("65534"));
  g.StartRow(nullptr, nullptr);
  g.AppendCell(nullptr, 1, 1);  // column 2
  g.StartGroup();
  g.StartRow(nullptr, nullptr);
  g.AppendCell(nullptr, 1, 1);  // a new group starts at column 0 again
  g.Finish(0);
  const std::vector<std::array<int32_t, 4>> want = {{0, 0, 1, 2}, {1, 0, 1, 2}, {2, 1, 1, 1}, {0, 2, 1, 1}};
  EXPECT_EQ(Slots(g), want);
  EXPECT_EQ(g.RowCount(), 3);
}

// Huge spans never allocate per span: the grid holds as many rows as there are rows
// and never more than kMaxColumns columns; cells past the limit are left out.
TEST(VellomaTableGrid, HugeSpansStayWithinTheLimits) {
  TVellomaTableGrid g;
  g.StartGroup();
  g.StartRow(nullptr, nullptr);
  int32_t placed = 0;
  for (int i = 0; i < 50; ++i)
    placed += g.AppendCell(nullptr, TVellomaTableGrid::ParseColSpan("10000"), TVellomaTableGrid::ParseRowSpan("70000"))
                  ? 1
                  : 0;
  g.StartRow(nullptr, nullptr);
  EXPECT_FALSE(g.AppendCell(nullptr, 1, 1));  // every column is covered from above
  g.Finish(0);
  EXPECT_EQ(placed, TVellomaTableGrid::kMaxColumns / TVellomaTableGrid::kMaxColSpan);
  EXPECT_EQ(g.ColumnCount(), TVellomaTableGrid::kMaxColumns);
  EXPECT_EQ(g.RowCount(), 2);
  for (const TVellomaTableCell& c : g.Cells)
    EXPECT_EQ(c.RowSpan, 2);
}

TVellomaTableGrid Columns(std::initializer_list<std::array<float, 4>> cols) {  // min, max, percent, fixed
  TVellomaTableGrid g;
  for (const auto& c : cols) {
    TVellomaTableColumn col;
    col.MinWidth = c[0];
    col.MaxWidth = c[1];
    col.Percent = c[2];
    col.FixedWidth = c[3];
    col.HasCells = true;
    g.Columns.push_back(col);
  }
  return g;
}

std::vector<float> Widths(const TVellomaTableGrid& g) {
  std::vector<float> w;
  for (const TVellomaTableColumn& c : g.Columns)
    w.push_back(c.Width);
  return w;
}

void ExpectWidths(const TVellomaTableGrid& g, std::vector<float> want) {
  const std::vector<float> got = Widths(g);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 0.02) << "column " << i;
}

// Widths Chromium gives the same columns (the tables of the layout-table pages).
TEST(VellomaTableGrid, AutoLayoutSharesWidthAsChromiumDoes) {
  {  // Room beyond every maximum goes in proportion to the maxima.
    auto g = Columns({{20, 20, -1, -1}, {40, 40, -1, -1}});
    g.DistributeAuto(0, 2, 278, 278);
    ExpectWidths(g, {92.667f, 185.333f});
  }
  {  // Between the minima and the maxima each column gets the same part of its range.
    auto g = Columns({{20, 170, -1, -1}, {40, 340, -1, -1}});
    g.DistributeAuto(0, 2, 300, 300);
    ExpectWidths(g, {100, 200});
  }
  {  // A percentage column first, then a fixed one, the auto ones share the rest.
    auto g = Columns({{20, 20, -1, 100}, {20, 20, 30, -1}, {60, 60, -1, -1}, {40, 40, -1, -1}});
    g.DistributeAuto(0, 4, 390, 390);
    ExpectWidths(g, {100, 117, 103.793f, 69.207f});
  }
  {  // A fixed width above the room: the fixed column shrinks towards its minimum.
    auto g = Columns({{14, 14, -1, 200}, {14, 14, -1, -1}});
    g.DistributeAuto(0, 2, 94, 94);
    ExpectWidths(g, {80, 14});
  }
  {  // Less room than the minima: every column at its minimum.
    auto g = Columns({{80, 80, -1, -1}, {40, 280, -1, -1}});
    g.DistributeAuto(0, 2, 114, 114);
    ExpectWidths(g, {80, 40});
  }
  {  // Collapsed (only spanned) columns take nothing.
    auto g = Columns({{10, 10, -1, -1}, {0, 0, -1, -1}, {10, 10, -1, -1}});
    g.Columns[1].Collapsed = true;
    g.DistributeAuto(0, 3, 100, 100);
    ExpectWidths(g, {50, 0, 50});
  }
}

TEST(VellomaTableGrid, SpanningCellsWidenTheirColumnsAsATableWould) {
  // "ijklmnopqrstu" over two columns whose maxima an earlier span raised to 26 and 14.
  auto g = Columns({{14, 26, -1, -1}, {14, 14, -1, -1}});
  g.SpreadSpanningCell(0, 2, 132, 132);
  EXPECT_NEAR(g.Columns[0].MinWidth, 85.8f, 0.01);
  EXPECT_NEAR(g.Columns[1].MinWidth, 46.2f, 0.01);
  EXPECT_GE(g.Columns[0].MaxWidth, g.Columns[0].MinWidth);
}

TEST(VellomaTableGrid, FixedLayoutSharesWhatIsLeftEqually) {
  auto g = Columns({{0, 0, -1, 100}, {0, 0, -1, -1}, {0, 0, -1, -1}});
  g.DistributeFixed(492);
  ExpectWidths(g, {100, 196, 196});
  auto all = Columns({{0, 0, -1, 50}, {0, 0, -1, 100}});
  all.DistributeFixed(300);  // no auto column: the excess in proportion to the widths
  ExpectWidths(all, {100, 200});
}

TEST(VellomaTableGrid, IntrinsicWidthsMakeRoomForPercentages) {
  float mn = 0, mx = 0;
  // 50 % beside 100 px of other content: the table must be 200 px wide.
  Columns({{20, 20, 50, -1}, {100, 100, -1, -1}}).IntrinsicWidths(mn, mx);
  EXPECT_FLOAT_EQ(mn, 120);
  EXPECT_FLOAT_EQ(mx, 200);
}

TEST(VellomaTableGrid, ExtraHeightGoesToRowsWithoutAHeight) {
  TVellomaTableGrid g;
  for (float h : {20.0f, 50.0f, 20.0f}) {
    g.StartRow(nullptr, nullptr);
    g.Rows.back().Height = h;
  }
  g.Rows[1].FixedHeight = 50;
  g.GrowRows(0, 3, 206);
  EXPECT_FLOAT_EQ(g.Rows[0].Height, 123);
  EXPECT_FLOAT_EQ(g.Rows[1].Height, 50);
  EXPECT_FLOAT_EQ(g.Rows[2].Height, 123);
  g.GrowRows(0, 3, -5);  // nothing to take away
  g.GrowRows(2, 5, 10);  // a range past the rows is ignored
  EXPECT_FLOAT_EQ(g.Rows[2].Height, 123);
}

} // namespace
} // namespace lorimand

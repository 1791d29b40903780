#include "Velloma/Layout/Velloma.TableGrid.h"

#include <algorithm>
#include <climits>

namespace lorimand {

namespace {

// HTML's rules for parsing non-negative integers: leading white space, an optional
// "+", then digits up to the first other character. Answers -1 for no number; the
// value saturates at limit + 1 so that a long digit string cannot overflow.
int64_t ParseNonNegative(std::string_view s, int64_t limit) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\f' || s[i] == '\r'))
    ++i;
  if (i < s.size() && s[i] == '+')
    ++i;
  if (i >= s.size() || s[i] < '0' || s[i] > '9')
    return -1;
  int64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
    v = std::min(limit + 1, v * 10 + (s[i] - '0'));
  return v;
}

} // namespace

// HTML 4.9.11: colspan is clamped to 1..1000, a failure or 0 giving 1.
int32_t TVellomaTableGrid::ParseColSpan(std::string_view text) {
  const int64_t v = ParseNonNegative(text, kMaxColSpan);
  return v <= 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(v, kMaxColSpan));
}

// HTML 4.9.11: rowspan is clamped to 0..65534, a failure giving 1; 0 spans the rest of
// the row group.
int32_t TVellomaTableGrid::ParseRowSpan(std::string_view text) {
  const int64_t v = ParseNonNegative(text, kMaxRowSpan);
  return v < 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(v, kMaxRowSpan));
}

void TVellomaTableGrid::StartGroup() {
  EndGroup();
  FGroupFirstCell = Cells.size();
  FGroupFirstRow = RowCount();
}

// HTML's "ending a row group": cells stop growing downwards at the group's last row.
void TVellomaTableGrid::EndGroup() {
  const int32_t end = RowCount();
  for (size_t i = FGroupFirstCell; i < Cells.size(); ++i) {
    TVellomaTableCell& c = Cells[i];
    const int32_t limit = std::max(1, end - c.Row);
    c.RowSpan = c.RowSpan <= 0 ? limit : std::min(c.RowSpan, limit);
  }
  FGroupFirstCell = Cells.size();
  FGroupFirstRow = end;
  std::fill(FCoveredUntil.begin(), FCoveredUntil.end(), 0);
}

void TVellomaTableGrid::StartRow(TVellomaRenderItem* rowBox, TVellomaRenderItem* groupBox) {
  TVellomaTableRow r;
  r.Box = rowBox;
  r.Group = groupBox;
  Rows.push_back(r);
  FRowCursor = 0;
}

bool TVellomaTableGrid::AppendCell(TVellomaRenderItem* box, int32_t colSpan, int32_t rowSpan) {
  if (Rows.empty())
    StartRow(nullptr, nullptr);
  const int32_t row = RowCount() - 1;
  colSpan = std::clamp(colSpan, 1, kMaxColSpan);
  rowSpan = std::clamp(rowSpan, 0, kMaxRowSpan);
  int32_t col = FRowCursor;
  // The cursor only moves right within a row, so this loop runs at most kMaxColumns
  // times per row in total.
  while (col < kMaxColumns && col < static_cast<int32_t>(FCoveredUntil.size()) && FCoveredUntil[col] > row)
    ++col;
  if (col >= kMaxColumns) {
    FRowCursor = kMaxColumns;
    return false;
  }
  colSpan = std::min(colSpan, kMaxColumns - col);
  if (static_cast<int32_t>(FCoveredUntil.size()) < col + colSpan)
    FCoveredUntil.resize(col + colSpan, 0);
  const int32_t until = rowSpan == 0 ? INT32_MAX : row + rowSpan;
  for (int32_t c = col; c < col + colSpan; ++c)
    FCoveredUntil[c] = std::max(FCoveredUntil[c], until);
  TVellomaTableCell cell;
  cell.Box = box;
  cell.Row = row;
  cell.Col = col;
  cell.ColSpan = colSpan;
  cell.RowSpan = rowSpan;
  Cells.push_back(cell);
  FRowCursor = col + colSpan;
  return true;
}

void TVellomaTableGrid::Finish(int32_t minColumns) {
  EndGroup();
  int32_t n = std::clamp(minColumns, 0, kMaxColumns);
  for (const TVellomaTableCell& c : Cells)
    n = std::max(n, c.Col + c.ColSpan);
  Columns.assign(n, {});
  const int32_t rows = RowCount();
  for (TVellomaTableCell& c : Cells) {
    c.RowSpan = std::clamp(c.RowSpan, 1, std::max(1, rows - c.Row));
    c.ColSpan = std::clamp(c.ColSpan, 1, std::max(1, n - c.Col));
    Columns[c.Col].HasCells = true;
  }
}

namespace {
// Shares amount over the weights (equally when they add up to 0).
void Share(std::vector<float>& widths, const std::vector<double>& weights, const std::vector<bool>& chosen,
           double amount) {
  double total = 0;
  size_t count = 0;
  for (size_t i = 0; i < widths.size(); ++i)
    if (chosen[i]) {
      total += weights[i];
      ++count;
    }
  if (count == 0)
    return;
  for (size_t i = 0; i < widths.size(); ++i)
    if (chosen[i])
      widths[i] = static_cast<float>(widths[i] + (total > 0 ? amount * weights[i] / total : amount / count));
}
} // namespace

// CSS Tables 3, distributing width to the columns: four guesses (every column at its
// minimum; percentage columns at their share; then fixed columns at their width; then
// auto columns at their maximum) and the target interpolated between the two guesses
// around it; beyond the last guess the excess goes to the auto columns in proportion to
// their maxima, else to the fixed ones, else to the percentage ones.
void TVellomaTableGrid::DistributeAuto(int32_t first, int32_t count, float target, float percentBase) {
  const std::vector<float> w = AutoWidths(first, count, target, percentBase);
  for (size_t i = 0; i < w.size(); ++i)
    Columns[first + i].Width = w[i];
}

void TVellomaTableGrid::SpreadSpanningCell(int32_t first, int32_t count, float minWidth, float maxWidth) {
  const std::vector<float> mn = AutoWidths(first, count, minWidth, 0);
  const std::vector<float> mx = AutoWidths(first, count, maxWidth, 0);
  for (size_t i = 0; i < mn.size() && i < mx.size(); ++i) {
    TVellomaTableColumn& c = Columns[first + i];
    c.MinWidth = std::max(c.MinWidth, mn[i]);
    c.MaxWidth = std::max({c.MaxWidth, mx[i], c.MinWidth});
  }
}

std::vector<float> TVellomaTableGrid::AutoWidths(int32_t first, int32_t count, float target, float percentBase) const {
  if (first < 0 || count <= 0 || first + count > ColumnCount())
    return {};
  const size_t n = static_cast<size_t>(count);
  std::vector<float> g[4];
  for (auto& v : g)
    v.resize(n);
  std::vector<bool> isPct(n), isFixed(n), isAuto(n);
  double sums[4] = {0, 0, 0, 0};
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    const TVellomaTableColumn& c = Columns[first + i];
    if (c.Collapsed)
      continue;
    any = true;
    isPct[i] = c.Percent >= 0;
    isFixed[i] = !isPct[i] && c.FixedWidth >= 0;
    isAuto[i] = !isPct[i] && !isFixed[i];
    const float mn = c.MinWidth;
    const float pct = std::max(mn, static_cast<float>(double(c.Percent) * percentBase / 100));
    const float fix = std::max(mn, c.FixedWidth);
    const float mx = std::max(mn, c.MaxWidth);
    g[0][i] = mn;
    g[1][i] = isPct[i] ? pct : mn;
    g[2][i] = isPct[i] ? pct : (isFixed[i] ? fix : mn);
    g[3][i] = isPct[i] ? pct : (isFixed[i] ? fix : mx);
    for (int k = 0; k < 4; ++k)
      sums[k] += g[k][i];
  }
  std::vector<float> w;
  if (!any) {
    w.assign(n, 0);
  } else if (target <= sums[0]) {
    w = g[0];
  } else if (target > sums[3]) {
    w = g[3];
    std::vector<double> weights(n);
    std::vector<bool> chosen(n);
    const auto pick = [&](const std::vector<bool>& kind, auto weight) {
      bool any = false;
      for (size_t i = 0; i < n; ++i)
        if (kind[i]) {
          any = true;
          chosen[i] = true;
          weights[i] = weight(i);
        }
      return any;
    };
    if (!pick(isAuto, [&](size_t i) { return double(g[3][i]); }) &&
        !pick(isFixed, [&](size_t i) { return double(g[3][i]); }) &&
        !pick(isPct, [&](size_t i) { return double(Columns[first + i].Percent); }))
      for (size_t i = 0; i < n; ++i)
        chosen[i] = !Columns[first + i].Collapsed;
    Share(w, weights, chosen, double(target) - sums[3]);
  } else {
    int k = 1;
    while (k < 3 && target > sums[k])
      ++k;
    const double span = sums[k] - sums[k - 1];
    const double t = span > 0 ? (double(target) - sums[k - 1]) / span : 1;
    w.resize(n);
    for (size_t i = 0; i < n; ++i)
      w[i] = static_cast<float>(g[k - 1][i] + (double(g[k][i]) - g[k - 1][i]) * t);
  }
  return w;
}

// CSS 2.2 17.5.2.1: columns with a width keep it, the others share what is left
// equally; with no such columns the excess goes to all in proportion to their widths.
void TVellomaTableGrid::DistributeFixed(float target) {
  const size_t n = Columns.size();
  double used = 0;
  std::vector<bool> autos(n), all(n, true);
  std::vector<float> w(n, 0);
  std::vector<double> weights(n, 0);
  bool anyAuto = false;
  for (size_t i = 0; i < n; ++i) {
    const TVellomaTableColumn& c = Columns[i];
    all[i] = !c.Collapsed;
    if (c.Collapsed)
      continue;
    if (c.Percent >= 0)
      w[i] = std::max(0.0f, static_cast<float>(double(c.Percent) * target / 100) + c.PercentExtra);
    else if (c.FixedWidth >= 0)
      w[i] = c.FixedWidth;
    else
      autos[i] = anyAuto = true;
    used += w[i];
    weights[i] = w[i];
  }
  const double rest = double(target) - used;
  if (rest > 0)
    Share(w, weights, anyAuto ? autos : all, rest);
  for (size_t i = 0; i < n; ++i)
    Columns[i].Width = w[i];
}

void TVellomaTableGrid::GrowRows(int32_t first, int32_t count, float extra) {
  if (first < 0 || count <= 0 || first + count > RowCount() || !(extra > 0))
    return;
  std::vector<float> h(count);
  std::vector<double> weights(count);
  std::vector<bool> free(count), all(count, true);
  bool anyFree = false;
  for (int32_t i = 0; i < count; ++i) {
    const TVellomaTableRow& r = Rows[first + i];
    h[i] = r.Height;
    weights[i] = r.Height;
    free[i] = r.FixedHeight < 0 && r.PercentHeight < 0;
    anyFree = anyFree || free[i];
  }
  Share(h, weights, anyFree ? free : all, extra);
  for (int32_t i = 0; i < count; ++i)
    Rows[first + i].Height = h[i];
}

void TVellomaTableGrid::IntrinsicWidths(float& minTotal, float& maxTotal) const {
  double mn = 0, mx = 0, pctSum = 0, nonPctMax = 0, pctNeed = 0;
  for (const TVellomaTableColumn& c : Columns) {
    const double colMax = std::max({c.MinWidth, c.MaxWidth, c.FixedWidth});
    mn += c.MinWidth;
    mx += colMax;
    if (c.Percent >= 0) {
      pctSum += c.Percent;
      if (c.Percent > 0)
        pctNeed = std::max(pctNeed, colMax * 100 / c.Percent);
    } else {
      nonPctMax += colMax;
    }
  }
  if (pctSum > 0) {
    mx = std::max(mx, pctNeed);
    if (pctSum < 100)
      mx = std::max(mx, nonPctMax * 100 / (100 - pctSum));
    else if (nonPctMax > 0)
      mx = std::max(mx, 1.0e6);
  }
  minTotal = static_cast<float>(mn);
  maxTotal = static_cast<float>(std::max(mn, mx));
}

} // namespace lorimand

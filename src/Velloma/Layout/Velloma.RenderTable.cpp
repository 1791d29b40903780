#include "Velloma/Layout/Velloma.RenderTable.h"

#include "Velloma/Layout/Velloma.BoxLayout.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"
#include "Velloma/Layout/Velloma.TableGrid.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace lorimand {

namespace {

// The width offered to a cell to find its widest line.
constexpr float kUnbounded = 1.0e6f;
// Above this many grid slots collapsed borders are resolved per cell only.
constexpr int64_t kMaxEdgeSlots = 4'000'000;

thread_local int gTableDepth = 0;
// The widest and narrowest border-box widths of the cells of nested tables (-1 while
// not measured), kept while the outermost table is laid out: a nested table is laid
// out again at every layout of the cell around it, and measuring its cells again each
// time would multiply the work by every level of nesting.
struct TMeasured {
  float Max = -1, Min = -1;
};
thread_local std::unordered_map<const TVellomaRenderItem*, TMeasured> gMeasured;
// Set while cells are measured for their minimum and maximum widths: a table of
// percentage width inside then asks for the room its content needs, as one of auto
// width does.
thread_local int gMeasuring = 0;

struct TMeasuring {
  TMeasuring() { ++gMeasuring; }
  ~TMeasuring() { --gMeasuring; }
};

bool IsAuto(const TVellomaCssLength& l) { return l.IsPredefined(); }
bool IsPercent(const TVellomaCssLength& l) { return l.Units() == cssUnitsPercentage; }
bool IsFixedLength(const TVellomaCssLength& l) { return !IsAuto(l) && !IsPercent(l) && l.Units() != cssUnitsCalc; }
float Len(const TVellomaCssLength& l, float base) { return IsAuto(l) ? 0 : VellomaFiniteLength(l.CalcPercent(base)); }

// A percentage or calc() length of an element box's style.
bool IsRelative(const TVellomaRenderItem& b, TVellomaBoxLengthId id) {
  if (!b.Style.Lengths)
    return false;
  const TVellomaBoxLengthKind k = b.Style.Lengths->Kind[id];
  return k == TVellomaBoxLengthKind::Percent || k == TVellomaBoxLengthKind::Calc;
}

bool IsRowGroup(int32_t d) { return d == cdTableRowGroup || d == cdTableHeaderGroup || d == cdTableFooterGroup; }
bool IsColumnPart(int32_t d) { return d == cdTableColumn || d == cdTableColumnGroup; }
bool IsProperTableChild(int32_t d) { return IsRowGroup(d) || d == cdTableRow || d == cdTableCaption || IsColumnPart(d); }
bool IsTableInternal(int32_t d) { return IsProperTableChild(d) || d == cdTableCell; }

bool IsCollapsibleSpace(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Text && b.Element && b.Element->IsWhiteSpace() && b.Element->CollapsesWhiteSpace();
}

bool IsInlineLevel(const TVellomaRenderItem& b) {
  if (b.Atomic)
    return true;
  switch (b.Kind) {
  case TVellomaBoxKind::Text: case TVellomaBoxKind::Inline: case TVellomaBoxKind::Break:
    return true;
  default:
    break;
  }
  if (b.Element && b.Kind != TVellomaBoxKind::Text) {
    const auto& c = b.Element->Css();
    if (c.Float != 0 || c.Position == cpAbsolute || c.Position == cpFixed)
      return true;
  }
  return false;
}

std::unique_ptr<TVellomaRenderItem> MakeAnonymous(int32_t display) {
  auto box = std::make_unique<TVellomaRenderItem>(nullptr, TVellomaBoxKind::Block);
  box->TableDisplay = static_cast<uint8_t>(display);
  return box;
}

// Puts boxes into an anonymous cell: inline runs beside blocks go into anonymous
// blocks, as everywhere in block layout.
void FillCell(TVellomaRenderItem& cell, std::vector<std::unique_ptr<TVellomaRenderItem>>& kids) {
  bool hasBlock = false;
  for (auto& k : kids)
    if (!IsInlineLevel(*k))
      hasBlock = true;
  if (!hasBlock) {
    cell.Kind = TVellomaBoxKind::InlineContext;
    for (auto& k : kids)
      cell.AddChild(std::move(k));
    return;
  }
  std::vector<std::unique_ptr<TVellomaRenderItem>> run;
  const auto flush = [&] {
    bool content = false;
    for (auto& r : run)
      if (!IsCollapsibleSpace(*r))
        content = true;
    if (content) {
      auto anon = std::make_unique<TVellomaRenderItem>(nullptr, TVellomaBoxKind::InlineContext);
      for (auto& r : run)
        anon->AddChild(std::move(r));
      cell.AddChild(std::move(anon));
    } else {
      for (auto& r : run)
        if (r->Element)
          r->Element->ClearRenderItems();
    }
    run.clear();
  };
  for (auto& k : kids) {
    if (IsInlineLevel(*k)) {
      run.push_back(std::move(k));
    } else {
      flush();
      cell.AddChild(std::move(k));
    }
  }
  flush();
}

// Frees a box; no element of its subtree may still reach it.
void Drop(std::unique_ptr<TVellomaRenderItem>& box) {
  std::vector<TVellomaRenderItem*> stack{box.get()};
  while (!stack.empty()) {
    TVellomaRenderItem* b = stack.back();
    stack.pop_back();
    if (!b)
      continue;
    if (b->Element)
      b->Element->ClearRenderItems();
    for (auto& c : b->Children)
      stack.push_back(c.get());
  }
  box.reset();
}

// Wraps each run of kids that fails `fits` in an anonymous box of the given display;
// collapsible white space at the ends of a run, or between fitting kids, is dropped.
void WrapRuns(std::vector<std::unique_ptr<TVellomaRenderItem>>& kids, int32_t wrapDisplay,
              bool (*fits)(int32_t display)) {
  if (std::all_of(kids.begin(), kids.end(), [&](const auto& k) { return fits(VellomaBoxDisplay(*k)); }))
    return;  // nothing to wrap, nothing to drop
  std::vector<std::unique_ptr<TVellomaRenderItem>> out, run;
  const auto flush = [&] {
    while (!run.empty() && IsCollapsibleSpace(*run.back())) {
      Drop(run.back());
      run.pop_back();
    }
    if (run.empty())
      return;
    auto anon = MakeAnonymous(wrapDisplay);
    VellomaFixTableChildren(wrapDisplay, run);
    if (wrapDisplay == cdTableCell) {
      FillCell(*anon, run);
    } else {
      for (auto& r : run)
        anon->AddChild(std::move(r));
    }
    run.clear();
    out.push_back(std::move(anon));
  };
  for (auto& k : kids) {
    if (fits(VellomaBoxDisplay(*k))) {
      flush();
      out.push_back(std::move(k));
    } else if (run.empty() && IsCollapsibleSpace(*k)) {
      Drop(k);
    } else {
      run.push_back(std::move(k));
    }
  }
  flush();
  kids = std::move(out);
}

} // namespace

int32_t VellomaBoxDisplay(const TVellomaRenderItem& box) {
  if (!box.Element)
    return box.TableDisplay;
  if (box.Kind == TVellomaBoxKind::Text || box.Kind == TVellomaBoxKind::Break)
    return cdInline;
  return box.Style.Display;
}

void VellomaReadCellSpans(TVellomaRenderItem& box) {
  box.ColSpan = box.RowSpan = 1;
  const TVellomaElement* e = box.Element;
  if (!e || (e->TagId() != vsid_td && e->TagId() != vsid_th))
    return;
  const TVellomaHtmlTag* tag = e->AsHtmlTag();
  if (!tag || tag->Attributes().empty())
    return;
  // Attribute names are kept in lower case.
  const auto& attributes = tag->Attributes();
  const auto cs = attributes.find(std::string_view("colspan"));
  const auto rs = attributes.find(std::string_view("rowspan"));
  // The grid's limits (1000 columns, 65534 rows) fit the box's fields.
  box.ColSpan = static_cast<uint16_t>(TVellomaTableGrid::ParseColSpan(cs == attributes.end() ? "1" : cs->second));
  box.RowSpan = static_cast<uint16_t>(TVellomaTableGrid::ParseRowSpan(rs == attributes.end() ? "1" : rs->second));
}

bool VellomaIsTableBox(const TVellomaRenderItem& box) {
  const int32_t d = VellomaBoxDisplay(box);
  return (d == cdTable || d == cdInlineTable) && box.Kind != TVellomaBoxKind::Replaced;
}

bool VellomaIsTableGroupOrRow(const TVellomaRenderItem& box) {
  const int32_t d = VellomaBoxDisplay(box);
  return IsRowGroup(d) || d == cdTableRow || IsColumnPart(d);
}

bool VellomaIsTableContainerDisplay(int32_t d) {
  return d == cdTable || d == cdInlineTable || IsRowGroup(d) || d == cdTableRow || IsColumnPart(d);
}

// CSS 2.2 17.2.1: anonymous table objects.
void VellomaFixTableChildren(int32_t parentDisplay, std::vector<std::unique_ptr<TVellomaRenderItem>>& kids) {
  if (parentDisplay == cdTable || parentDisplay == cdInlineTable) {
    WrapRuns(kids, cdTableRow, [](int32_t d) { return IsProperTableChild(d); });
  } else if (IsRowGroup(parentDisplay)) {
    WrapRuns(kids, cdTableRow, [](int32_t d) { return d == cdTableRow; });
  } else if (parentDisplay == cdTableRow) {
    WrapRuns(kids, cdTableCell, [](int32_t d) { return d == cdTableCell; });
  } else if (IsColumnPart(parentDisplay)) {
    // Columns hold nothing but columns.
    std::vector<std::unique_ptr<TVellomaRenderItem>> out;
    for (auto& k : kids) {
      if (parentDisplay == cdTableColumnGroup && VellomaBoxDisplay(*k) == cdTableColumn)
        out.push_back(std::move(k));
      else
        Drop(k);
    }
    kids = std::move(out);
  } else {
    if (std::none_of(kids.begin(), kids.end(), [](const auto& k) { return IsTableInternal(VellomaBoxDisplay(*k)); }))
      return;
    // Runs of table parts outside a table get an anonymous table; white space between
    // two such parts belongs to the run.
    std::vector<std::unique_ptr<TVellomaRenderItem>> out, run;
    const auto flush = [&] {
      if (run.empty())
        return;
      auto table = MakeAnonymous(cdTable);
      VellomaFixTableChildren(cdTable, run);
      for (auto& r : run)
        table->AddChild(std::move(r));
      run.clear();
      out.push_back(std::move(table));
    };
    std::vector<std::unique_ptr<TVellomaRenderItem>> spaces;
    for (auto& k : kids) {
      const int32_t d = VellomaBoxDisplay(*k);
      if (IsTableInternal(d) && k->Kind != TVellomaBoxKind::Replaced) {
        for (auto& s : spaces)
          Drop(s);
        spaces.clear();
        run.push_back(std::move(k));
      } else if (!run.empty() && IsCollapsibleSpace(*k)) {
        spaces.push_back(std::move(k));
      } else {
        flush();
        for (auto& s : spaces)
          out.push_back(std::move(s));
        spaces.clear();
        out.push_back(std::move(k));
      }
    }
    flush();
    for (auto& s : spaces)
      out.push_back(std::move(s));
    kids = std::move(out);
  }
}

namespace {

struct TEdge {
  float Width = 0;
  bool Hidden = false;
  void Take(const TVellomaCssBorder& b) { Take(b.Style, VellomaFiniteLength(b.Width.Value())); }
  void Take(uint8_t style, float width) {
    if (style == bsHidden)
      Hidden = true;
    else if (style != bsNone)
      Width = std::max(Width, width);
  }
  float Value() const { return Hidden ? 0 : Width; }
};

const TVellomaCssProperties* CssOf(const TVellomaRenderItem* b) {
  return b && b->Element ? &b->Element->Css() : nullptr;
}

// CSS 2.2 17.5.3: the baseline of a cell is that of its first line box. Searches the
// first in-flow text or atomic inline box in document order; false when there is none.
bool FirstBaseline(const TVellomaRenderItem& box, float& baseline, int depth = 0) {
  if (depth > 200)
    return false;
  for (const auto& cp : box.Children) {
    const TVellomaRenderItem& c = *cp;
    if (c.Floated || c.OutOfFlow)
      continue;
    switch (c.Kind) {
    case TVellomaBoxKind::Text:
      if (c.Style.WhiteSpaceRun)
        continue;
      baseline = c.Pos.Y + c.Style.Ascent;
      return true;
    case TVellomaBoxKind::Break:
      continue;
    default:
      break;
    }
    if (c.Atomic) {
      baseline = c.HasBaseline ? c.Baseline : c.MarginBox().Bottom();
      return true;
    }
    if (VellomaIsTableBox(c)) {
      if (c.HasBaseline) {
        baseline = c.Baseline;
        return true;
      }
      continue;
    }
    if (FirstBaseline(c, baseline, depth + 1))
      return true;
  }
  return false;
}

// The top of a laid-out cell's border box to its baseline: its first line's, else
// the bottom of its content box.
float CellAscent(const TVellomaRenderItem& cell) {
  float baseline = 0;
  return FirstBaseline(cell, baseline) ? baseline - cell.Pos.Y
                                       : cell.Pos.Height - cell.Borders.Bottom - cell.Paddings.Bottom;
}

// An empty inline-block of a width in px (a coloured dot, a swatch) in its static
// place: it lays out the same in any width of its line.
bool IsFixedEmptyInlineBlock(const TVellomaRenderItem& b) {
  if ((b.Kind != TVellomaBoxKind::Block && b.Kind != TVellomaBoxKind::InlineContext) || !b.Element ||
      !b.Style.Lengths || !b.Children.empty() || b.Style.Display != cdInlineBlock || b.Style.Position != cpStatic)
    return false;
  if (b.Style.Lengths->Kind[blWidth] != TVellomaBoxLengthKind::Fixed)
    return false;
  for (const TVellomaBoxLengthId l : {blMarginLeft, blMarginTop, blMarginRight, blMarginBottom, blPaddingLeft,
                                      blPaddingTop, blPaddingRight, blPaddingBottom, blMinWidth, blMaxWidth})
    if (IsRelative(b, l))
      return false;
  return true;
}

// How far a line of an inline context moves for its text-align, as a share of the room
// the line leaves: 0 left (and justify, which leaves a single line as it is), 1
// right, 0.5 centred.
float AlignShare(const TVellomaRenderItem& box) {
  switch (VellomaLineAlign(box.Style.TextAlign)) {
  case 1: return 1;
  case 2: return 0.5f;
  default: return 0;
  }
}

// Content whose layout depends on the width only through line breaks and, for a
// right-aligned or centred single line, by a move: text, inline boxes and empty
// inline-blocks of fixed width, with no indent relative to the width.
bool IsPlainInline(const TVellomaRenderItem& box, int depth = 0) {
  if (depth > 50)
    return false;
  if (depth == 0) {
    if (box.Kind != TVellomaBoxKind::InlineContext || !box.Element || IsRelative(box, blTextIndent))
      return false;
  }
  for (const auto& cp : box.Children) {
    const TVellomaRenderItem& c = *cp;
    if (c.Atomic) {
      if (!IsFixedEmptyInlineBlock(c))
        return false;
      continue;
    }
    switch (c.Kind) {
    case TVellomaBoxKind::Text: case TVellomaBoxKind::Break:
      break;
    case TVellomaBoxKind::Inline: {
      const auto& s = c.Style;
      if (s.Float != 0 || s.Position != cpStatic || !IsPlainInline(c, depth + 1))
        return false;
      for (const TVellomaBoxLengthId l : {blMarginLeft, blMarginRight, blPaddingLeft, blPaddingRight})
        if (IsRelative(c, l))
          return false;
      break;
    }
    default:
      return false;
    }
  }
  return true;
}

// A column element and the columns it covers.
struct TColumnPart {
  TVellomaRenderItem* Box = nullptr;
  int32_t First = 0, Count = 0;
};

struct TTableLayout {
  TVellomaTableLayoutHost& Host;
  TVellomaRenderItem& Table;
  const TVellomaCssProperties* Css;
  TVellomaTableGrid Grid;
  std::vector<TVellomaRenderItem*> Captions;
  std::vector<TVellomaRenderItem*> Groups;  // row groups with their rows
  std::vector<TColumnPart> ColumnParts;      // col and colgroup boxes
  bool Collapse = false;
  bool FixedLayout = false;
  float SpacingX = 0, SpacingY = 0;
  float CbWidth = 0;

  TTableLayout(TVellomaTableLayoutHost& host, TVellomaRenderItem& table)
      : Host(host), Table(table), Css(CssOf(&table)) {}

  void AddRow(TVellomaRenderItem* row, TVellomaRenderItem* group) {
    Grid.StartRow(row, group);
    ReadRowStyle(Grid.Rows.back());
    for (auto& c : row->Children) {
      if (VellomaBoxDisplay(*c) != cdTableCell)
        continue;
      if (!Grid.AppendCell(c.get(), c->ColSpan, c->RowSpan))
        c->Pos.Clear();
      else
        ReadCellStyle(Grid.Cells.back());  // while the box is at hand
    }
  }

  // Lays out a cell's content (Host.LayoutContents) and notes what the layout met and
  // how high the cell came out.
  // lines: when given, the layout is one to be moved into place (its lines keep to
  // the left) and receives how many lines the cell's own inline content made.
  float LayOutCell(TVellomaTableCell& cell, float x, float y, float width, size_t* lines = nullptr) {
    const size_t outOfFlow = Host.OutOfFlowCount();
    const float widest =
        lines ? Host.MeasureContents(*cell.Box, x, y, width, *lines) : Host.LayoutContents(*cell.Box, x, y, width);
    cell.OutOfFlowInside = Host.OutOfFlowCount() != outOfFlow;
    cell.OutOfFlowFrom = outOfFlow;
    cell.LaidOutHeight = cell.Box->Pos.Height;
    return widest;
  }

  // A walk over the cells asks ahead for the cells it comes to next.
  void PrefetchCells(size_t i) const {
    VellomaPrefetchAhead(i, Grid.Cells.size(), [this](size_t k) { return Grid.Cells[k].Box; });
  }
  // The same for a walk that reads the cells' own boxes only.
  void PrefetchCellBoxes(size_t i) const {
    VellomaPrefetchBoxAhead(i, Grid.Cells.size(), [this](size_t k) { return Grid.Cells[k].Box; });
  }

  // What table layout asks of a row's style, while the box is at hand. Rows have no
  // margins, paddings or (in either model) borders of their own.
  void ReadRowStyle(TVellomaTableRow& r) {
    TVellomaRenderItem& b = *r.Box;
    b.Margins = b.Paddings = b.Borders = {};
    if (!b.Element || !b.Style.Lengths)  // every element box has its lengths
      return;
    const TVellomaBoxLengths& l = *b.Style.Lengths;
    if (l.Kind[blHeight] == TVellomaBoxLengthKind::Fixed)
      r.FixedHeight = std::max(0.0f, VellomaBoxLength(b, blHeight, 0));
    else if (l.Kind[blHeight] == TVellomaBoxLengthKind::Percent)
      r.PercentHeight = std::max(0.0f, VellomaFiniteLength(l.Value[blHeight]));
    r.Height = std::max(0.0f, r.FixedHeight);
    r.Styled = true;
    CopyBorders(l, r.BorderStyle, r.BorderWidth);
  }

  // The style's borders of a row or cell, for collapsing.
  static void CopyBorders(const TVellomaBoxLengths& l, uint8_t (&style)[4], float (&width)[4]) {
    for (int i = 0; i < 4; ++i) {
      style[i] = l.BorderStyle[i];
      width[i] = VellomaFiniteLength(l.BorderWidth[i]);
    }
  }

  // A cell's edges, and what table layout asks of its style.
  void ReadCellStyle(TVellomaTableCell& cell) {
    Host.ResolveEdges(*cell.Box, CbWidth);
    cell.Box->Margins = {};
    const TVellomaRenderItem& b = *cell.Box;
    if (b.Element && b.Style.Lengths) {
      const TVellomaBoxLengths& l = *b.Style.Lengths;
      cell.Styled = true;
      cell.BorderBoxSizing = b.Style.BoxSizing == 1;
      cell.PercentWidth = l.Kind[blWidth] == TVellomaBoxLengthKind::Percent;
      cell.FixedWidthStyle = l.Kind[blWidth] == TVellomaBoxLengthKind::Fixed;
      cell.StyleWidth = cell.PercentWidth ? VellomaFiniteLength(l.Value[blWidth])
                                          : (cell.FixedWidthStyle ? VellomaBoxLength(b, blWidth, 0) : 0);
      cell.FixedHeightStyle = l.Kind[blHeight] == TVellomaBoxLengthKind::Fixed;
      cell.StyleHeight = cell.FixedHeightStyle ? VellomaBoxLength(b, blHeight, 0) : 0;
      cell.VerticalAlign = b.Style.VerticalAlign;
      CopyBorders(l, cell.BorderStyle, cell.BorderWidth);
    }
  }

  void AddGroup(TVellomaRenderItem* group) {
    Groups.push_back(group);
    group->Margins = group->Paddings = group->Borders = {};
    Grid.StartGroup();
    for (size_t i = 0; i < group->Children.size(); ++i) {
      VellomaPrefetchAhead(group->Children, i);
      TVellomaRenderItem* r = group->Children[i].get();
      if (VellomaBoxDisplay(*r) == cdTableRow)
        AddRow(r, group);
    }
    Grid.EndGroup();
  }

  int32_t SpanOf(const TVellomaRenderItem& b) {
    if (!b.Element)
      return 1;
    return TVellomaTableGrid::ParseColSpan(b.Element->GetAttribute("span", "1"));
  }

  // The grid, in CSS 2.2 17.2 order: the first header group first, the first footer
  // group last, everything else as it comes.
  void Build() {
    TVellomaRenderItem* header = nullptr;
    TVellomaRenderItem* footer = nullptr;
    // The grid's lists are sized once (a long table would grow them many times).
    size_t rows = 0, cells = 0;
    for (auto& c : Table.Children) {
      const int32_t d = VellomaBoxDisplay(*c);
      if (d == cdTableHeaderGroup && !header)
        header = c.get();
      else if (d == cdTableFooterGroup && !footer)
        footer = c.get();
      if (d == cdTableRow) {
        ++rows;
        cells += c->Children.size();
      } else if (IsRowGroup(d)) {
        rows += c->Children.size();
        for (size_t i = 0; i < c->Children.size(); ++i) {
          if (i + 8 < c->Children.size())
            VellomaPrefetch(c->Children[i + 8].get());
          cells += c->Children[i]->Children.size();
        }
      }
    }
    Grid.Rows.reserve(rows);
    Grid.Cells.reserve(cells);
    if (header)
      AddGroup(header);
    bool inLooseRows = false;
    int32_t columns = 0;
    for (auto& c : Table.Children) {
      const int32_t d = VellomaBoxDisplay(*c);
      if (d == cdTableRow) {
        if (!inLooseRows)
          Grid.StartGroup();
        inLooseRows = true;
        AddRow(c.get(), nullptr);
        continue;
      }
      if (inLooseRows)
        Grid.EndGroup();
      inLooseRows = false;
      if (d == cdTableCaption) {
        Captions.push_back(c.get());
      } else if (IsRowGroup(d) && c.get() != header && c.get() != footer) {
        AddGroup(c.get());
      } else if (d == cdTableColumnGroup) {
        const int32_t first = columns;
        bool hasCols = false;
        for (auto& col : c->Children)
          if (VellomaBoxDisplay(*col) == cdTableColumn) {
            hasCols = true;
            const int32_t span = std::min(SpanOf(*col), TVellomaTableGrid::kMaxColumns - columns);
            ColumnParts.push_back({col.get(), columns, span});
            columns += span;
          }
        if (!hasCols)
          columns += std::min(SpanOf(*c), TVellomaTableGrid::kMaxColumns - columns);
        ColumnParts.push_back({c.get(), first, columns - first});
      } else if (d == cdTableColumn) {
        const int32_t span = std::min(SpanOf(*c), TVellomaTableGrid::kMaxColumns - columns);
        ColumnParts.push_back({c.get(), columns, span});
        columns += span;
      }
    }
    if (inLooseRows)
      Grid.EndGroup();
    if (footer)
      AddGroup(footer);
    Grid.Finish(columns);
  }

  // Width a column element asks for: its style's width, else its width attribute.
  void ColumnPartWidth(const TColumnPart& part, float tableWidth, float& fixed, float& percent) {
    fixed = percent = -1;
    const TVellomaRenderItem* b = part.Box;
    if (!b->Element)
      return;
    const TVellomaCssLength& w = b->Element->Css().Width;
    if (!IsAuto(w)) {
      if (IsPercent(w))
        percent = std::max(0.0f, VellomaFiniteLength(w.Value()));
      else if (IsFixedLength(w))
        fixed = std::max(0.0f, Len(w, tableWidth));
      return;
    }
    std::string attr = b->Element->GetAttribute("width", "");
    attr = TrimChars(attr, " \n\r\t\f");
    if (attr.empty())
      return;
    const bool pct = attr.back() == '%';
    if (pct)
      attr.pop_back();
    char* end = nullptr;
    const double v = std::strtod(attr.c_str(), &end);
    if (end == attr.c_str() || *end != 0 || !std::isfinite(v) || v < 0)
      return;
    (pct ? percent : fixed) = VellomaFiniteLength(v);
  }

  void ApplyColumnParts(float tableWidth) {
    // col elements first, then their groups for columns still without a width.
    for (int pass = 0; pass < 2; ++pass)
      for (const TColumnPart& p : ColumnParts) {
        const bool group = VellomaBoxDisplay(*p.Box) == cdTableColumnGroup;
        if (group != (pass == 1))
          continue;
        float fixed, percent;
        ColumnPartWidth(p, tableWidth, fixed, percent);
        for (int32_t i = p.First; i < p.First + p.Count && i < Grid.ColumnCount(); ++i) {
          TVellomaTableColumn& c = Grid.Columns[i];
          if (c.Percent >= 0 || c.FixedWidth >= 0)
            continue;
          if (percent >= 0)
            c.Percent = percent;
          else if (fixed >= 0)
            c.FixedWidth = fixed;
        }
      }
  }

  // CSS 2.2 17.6.2: each edge of the grid takes the widest border of the boxes that
  // meet there (hidden wins over all, none loses); every box beside an edge gets half.
  void CollapseBorders() {
    const int32_t R = Grid.RowCount(), C = Grid.ColumnCount();
    TEdge tableTop, tableBottom, tableLeft, tableRight;
    if (Css) {
      tableTop.Take(Css->Borders.Top);
      tableBottom.Take(Css->Borders.Bottom);
      tableLeft.Take(Css->Borders.Left);
      tableRight.Take(Css->Borders.Right);
    }
    TVellomaEdges tb;
    if (R == 0 || C == 0) {
      Table.Borders = {};  // an empty grid has no edges to draw
      return;
    }
    if (int64_t(R + 1) * C + int64_t(R) * (C + 1) > kMaxEdgeSlots) {
      // No grid to share edges over: each box keeps half of its own borders.
      tb = {tableLeft.Value() / 2, tableTop.Value() / 2, tableRight.Value() / 2, tableBottom.Value() / 2};
      for (TVellomaTableCell& cell : Grid.Cells) {
        TVellomaEdges& e = cell.Box->Borders;
        e = {e.Left / 2, e.Top / 2, e.Right / 2, e.Bottom / 2};
      }
      Table.Borders = tb;
      return;
    }
    std::vector<TEdge> h(size_t(R + 1) * C), v(size_t(R) * (C + 1));
    const auto H = [&](int32_t r, int32_t c) -> TEdge& { return h[size_t(r) * C + c]; };
    const auto V = [&](int32_t r, int32_t c) -> TEdge& { return v[size_t(r) * (C + 1) + c]; };
    // Rows and row groups: their top and bottom edges, and their ends at the sides.
    const auto rowsBorders = [&](const TVellomaCssProperties& s, int32_t first, int32_t last) {
      for (int32_t c = 0; c < C; ++c) {
        H(first, c).Take(s.Borders.Top);
        H(last + 1, c).Take(s.Borders.Bottom);
      }
      for (int32_t r = first; r <= last; ++r) {
        V(r, 0).Take(s.Borders.Left);
        V(r, C).Take(s.Borders.Right);
      }
    };
    for (int32_t r = 0; r < R; ++r) {
      const TVellomaTableRow& row = Grid.Rows[r];
      if (!row.Styled)
        continue;
      const auto side = [&](int i, TEdge& e) { e.Take(row.BorderStyle[i], row.BorderWidth[i]); };
      for (int32_t c = 0; c < C; ++c) {
        side(1, H(r, c));
        side(3, H(r + 1, c));
      }
      side(0, V(r, 0));
      side(2, V(r, C));
    }
    for (int32_t r = 0; r < R;) {
      TVellomaRenderItem* g = Grid.Rows[r].Group;
      int32_t last = r;
      while (last + 1 < R && Grid.Rows[last + 1].Group == g)
        ++last;
      if (const TVellomaCssProperties* s = CssOf(g))
        rowsBorders(*s, r, last);
      r = last + 1;
    }
    for (const TColumnPart& p : ColumnParts) {
      const TVellomaCssProperties* s = CssOf(p.Box);
      const int32_t last = std::min(p.First + p.Count, C) - 1;
      if (!s || p.First > last)
        continue;
      for (int32_t r = 0; r < R; ++r) {
        V(r, p.First).Take(s->Borders.Left);
        V(r, last + 1).Take(s->Borders.Right);
      }
      for (int32_t c = p.First; c <= last; ++c) {
        H(0, c).Take(s->Borders.Top);
        H(R, c).Take(s->Borders.Bottom);
      }
    }
    for (const TVellomaTableCell& cell : Grid.Cells) {
      if (!cell.Styled)
        continue;
      const auto side = [&](int i, TEdge& e) { e.Take(cell.BorderStyle[i], cell.BorderWidth[i]); };
      for (int32_t c = cell.Col; c < cell.Col + cell.ColSpan; ++c) {
        side(1, H(cell.Row, c));
        side(3, H(cell.Row + cell.RowSpan, c));
      }
      for (int32_t r = cell.Row; r < cell.Row + cell.RowSpan; ++r) {
        side(0, V(r, cell.Col));
        side(2, V(r, cell.Col + cell.ColSpan));
      }
    }
    for (int32_t c = 0; c < C; ++c) {
      H(0, c).Take(Css ? Css->Borders.Top : TVellomaCssBorder{});
      H(R, c).Take(Css ? Css->Borders.Bottom : TVellomaCssBorder{});
      tb.Top = std::max(tb.Top, H(0, c).Value() / 2);
      tb.Bottom = std::max(tb.Bottom, H(R, c).Value() / 2);
    }
    for (int32_t r = 0; r < R; ++r) {
      V(r, 0).Take(Css ? Css->Borders.Left : TVellomaCssBorder{});
      V(r, C).Take(Css ? Css->Borders.Right : TVellomaCssBorder{});
      tb.Left = std::max(tb.Left, V(r, 0).Value() / 2);
      tb.Right = std::max(tb.Right, V(r, C).Value() / 2);
    }
    Table.Borders = tb;
    for (TVellomaTableCell& cell : Grid.Cells) {
      TVellomaEdges e;
      for (int32_t c = cell.Col; c < cell.Col + cell.ColSpan; ++c) {
        e.Top = std::max(e.Top, H(cell.Row, c).Value() / 2);
        e.Bottom = std::max(e.Bottom, H(cell.Row + cell.RowSpan, c).Value() / 2);
      }
      for (int32_t r = cell.Row; r < cell.Row + cell.RowSpan; ++r) {
        e.Left = std::max(e.Left, V(r, cell.Col).Value() / 2);
        e.Right = std::max(e.Right, V(r, cell.Col + cell.ColSpan).Value() / 2);
      }
      cell.CollapsedBorders[0] = e.Left;  // the box takes them when it is next walked
      cell.CollapsedBorders[1] = e.Top;
      cell.CollapsedBorders[2] = e.Right;
      cell.CollapsedBorders[3] = e.Bottom;
      cell.HasCollapsedBorders = true;
    }
  }

  float Run(float x, float y, float cbWidth, float forcedWidth, float cbHeight);
};

float TTableLayout::Run(float x, float y, float cbWidth, float forcedWidth, float cbHeight) {
  Host.ResolveEdges(Table, cbWidth);
  CbWidth = cbWidth;
  Build();
  const int32_t R = Grid.RowCount(), C = Grid.ColumnCount();
  Collapse = Css && Css->BorderCollapse == 0;
  if (Css && !Collapse) {
    SpacingX = std::max(0.0f, Len(Css->BorderSpacingX, 0));
    SpacingY = std::max(0.0f, Len(Css->BorderSpacingY, 0));
  }
  if (const TVellomaHtmlTag* tag = Table.Element ? Table.Element->AsHtmlTag() : nullptr) {
    static const int32_t tableLayoutId = InternStringId("table-layout");
    const TVellomaPropertyValue& v = tag->Style().GetProperty(tableLayoutId);
    FixedLayout = v.Kind == pvkKeyword && v.Keyword == 1;
  }
  if (Collapse) {
    Table.Paddings = {};
    CollapseBorders();
  }
  const float bpX = Table.Borders.Horizontal() + Table.Paddings.Horizontal();
  const float bpY = Table.Borders.Vertical() + Table.Paddings.Vertical();
  int32_t visibleColumns = 0;
  {
    std::vector<bool> covered(C, false);
    for (const TColumnPart& p : ColumnParts)
      for (int32_t i = p.First; i < p.First + p.Count && i < C; ++i)
        covered[i] = true;
    for (int32_t i = 0; i < C; ++i) {
      Grid.Columns[i].Collapsed = !Grid.Columns[i].HasCells && !covered[i];
      visibleColumns += Grid.Columns[i].Collapsed ? 0 : 1;
    }
  }
  const float spaceX = visibleColumns > 0 ? SpacingX * (visibleColumns + 1) : 0;
  const float spaceY = R > 0 ? SpacingY * (R + 1) : 0;

  // The table's specified width (the border box) and what it may take.
  const bool autoWidth = !Css || IsAuto(Css->Width) || (IsPercent(Css->Width) && gMeasuring > 0);
  const float specified = autoWidth ? 0 : std::max(0.0f, Len(Css->Width, cbWidth));
  FixedLayout = FixedLayout && !autoWidth;

  // Cells: their widths in the style, then their minimum and maximum widths.
  const bool cache = gTableDepth > 1;
  std::vector<TMeasured> local(cache ? 0 : Grid.Cells.size());
  const auto measured = [&](size_t i) -> TMeasured& {
    return cache ? gMeasured[Grid.Cells[i].Box] : local[i];
  };
  for (size_t i = 0; i < Grid.Cells.size(); ++i) {
    PrefetchCells(i);
    TVellomaTableCell& cell = Grid.Cells[i];
    TVellomaRenderItem& b = *cell.Box;
    if (cell.HasCollapsedBorders)
      b.Borders = {cell.CollapsedBorders[0], cell.CollapsedBorders[1], cell.CollapsedBorders[2],
                   cell.CollapsedBorders[3]};
    const float bp = b.Borders.Horizontal() + b.Paddings.Horizontal();
    if (cell.Styled) {
      if (cell.PercentWidth)
        cell.Percent = std::max(0.0f, cell.StyleWidth);
      else if (cell.FixedWidthStyle)
        cell.FixedWidth = std::max(0.0f, cell.StyleWidth + (cell.BorderBoxSizing ? 0 : bp));
      if (cell.FixedWidth >= 0)
        cell.FixedWidth = std::max(cell.FixedWidth, bp);
    }
    if (FixedLayout)
      continue;
    TMeasured& m = measured(i);
    if (m.Max < 0) {
      TMeasuring measuring;
      size_t lines = 0;
      m.Max = VellomaFiniteLength(double(LayOutCell(cell, 0, 0, kUnbounded, &lines)) + bp);
      // Lines aligned right or centred each move by the room they leave: one line
      // moves as a whole.
      cell.Reusable = IsPlainInline(b) && (lines <= 1 || AlignShare(b) == 0);
      // A layout that is only moved later keeps its baseline: taken now, while the
      // cell is at hand, instead of in another walk of every cell.
      if (cell.Reusable)
        cell.Ascent = CellAscent(b);
    }
    cell.MinWidth = cell.MaxWidth = cell.MaxContent = m.Max;
  }
  // The narrowest layouts only matter when the columns cannot all have their widest:
  // widths asked for, spanning cells, or less room than the widest content needs.
  if (!FixedLayout) {
    bool needMin = Css && (!IsAuto(Css->MaxWidth) || !IsAuto(Css->MinWidth));
    std::vector<float> widest(C, 0);
    for (const TVellomaTableCell& cell : Grid.Cells) {
      needMin = needMin || cell.Percent >= 0 || cell.FixedWidth >= 0 || cell.ColSpan > 1;
      widest[cell.Col] = std::max(widest[cell.Col], cell.MaxWidth);
    }
    for (const TColumnPart& p : ColumnParts) {
      float fixed, percent;
      ColumnPartWidth(p, 0, fixed, percent);
      needMin = needMin || fixed >= 0 || percent >= 0;
    }
    double total = double(spaceX) + bpX;
    for (float w : widest)
      total += w;
    const double room = autoWidth ? (forcedWidth >= 0 ? double(forcedWidth) + bpX : double(cbWidth) - Table.Margins.Horizontal())
                                  : specified;
    needMin = needMin || room < total;
    if (needMin)
      for (size_t i = 0; i < Grid.Cells.size(); ++i) {
        TVellomaTableCell& cell = Grid.Cells[i];
        TVellomaRenderItem& b = *cell.Box;
        TMeasured& m = measured(i);
        if (m.Min < 0) {
          const float bp = b.Borders.Horizontal() + b.Paddings.Horizontal();
          TMeasuring measuring;
          m.Min = VellomaFiniteLength(double(LayOutCell(cell, 0, 0, bp)) + bp);
          cell.Reusable = false;
        }
        cell.MinWidth = std::min(cell.MaxWidth, m.Min);
      }
  }
  // A cell with a width of its own keeps it, and its content, as its narrowest: a
  // column of fixed width is never squeezed below it (CSS 2.2 17.5.2.2).
  for (TVellomaTableCell& cell : Grid.Cells)
    if (cell.FixedWidth >= 0) {
      if (!FixedLayout)
        cell.MinWidth = std::max(cell.MinWidth, cell.FixedWidth);
      cell.MaxWidth = std::max(cell.MinWidth, cell.FixedWidth);
    }

  // Columns: column elements first, then the cells that span one column.
  ApplyColumnParts(specified);
  for (const TVellomaTableCell& cell : Grid.Cells) {
    if (cell.ColSpan != 1)
      continue;
    if (FixedLayout && cell.Row != 0)
      continue;
    TVellomaTableColumn& c = Grid.Columns[cell.Col];
    if (FixedLayout && cell.Percent >= 0)
      c.PercentExtra = cell.Box->Borders.Horizontal() + cell.Box->Paddings.Horizontal();
    c.MinWidth = std::max(c.MinWidth, cell.MinWidth);
    c.MaxWidth = std::max(c.MaxWidth, cell.MaxWidth);
    if (cell.Percent >= 0)
      c.Percent = std::max(c.Percent, cell.Percent);
    else if (cell.FixedWidth >= 0 && c.Percent < 0)
      c.FixedWidth = std::max(c.FixedWidth, cell.FixedWidth);
  }
  // A spanning cell's percentage goes to the columns it spans that have none, in
  // proportion to their widest content.
  if (!FixedLayout)
    for (const TVellomaTableCell& cell : Grid.Cells) {
      if (cell.ColSpan <= 1 || cell.Percent < 0)
        continue;
      double have = 0, weight = 0;
      int32_t free = 0;
      for (int32_t i = cell.Col; i < cell.Col + cell.ColSpan; ++i) {
        const TVellomaTableColumn& c = Grid.Columns[i];
        if (c.Percent >= 0) {
          have += c.Percent;
        } else if (!c.Collapsed) {
          weight += c.MaxWidth;
          ++free;
        }
      }
      const double excess = double(cell.Percent) - have;
      if (excess <= 0 || free == 0)
        continue;
      for (int32_t i = cell.Col; i < cell.Col + cell.ColSpan; ++i) {
        TVellomaTableColumn& c = Grid.Columns[i];
        if (c.Percent >= 0 || c.Collapsed)
          continue;
        c.Percent = VellomaFiniteLength(weight > 0 ? excess * c.MaxWidth / weight : excess / free);
        c.FixedWidth = -1;
      }
    }
  // Percentages beyond a total of 100 are cut, from the left.
  float percentLeft = 100;
  for (TVellomaTableColumn& c : Grid.Columns) {
    if (c.Percent < 0)
      continue;
    c.Percent = std::min(c.Percent, percentLeft);
    percentLeft -= c.Percent;
    c.FixedWidth = -1;
  }
  for (TVellomaTableColumn& c : Grid.Columns)
    if (c.FixedWidth >= 0)
      c.MaxWidth = std::max(c.MinWidth, c.FixedWidth);
  if (!FixedLayout) {
    // Cells spanning several columns, narrowest spans first, widen the columns they
    // span in proportion to the columns' maximum widths.
    std::vector<const TVellomaTableCell*> spanning;
    for (const TVellomaTableCell& cell : Grid.Cells)
      if (cell.ColSpan > 1)
        spanning.push_back(&cell);
    std::stable_sort(spanning.begin(), spanning.end(),
                     [](const TVellomaTableCell* a, const TVellomaTableCell* b) { return a->ColSpan < b->ColSpan; });
    for (const TVellomaTableCell* cell : spanning) {
      int32_t visible = 0;
      for (int32_t i = cell->Col; i < cell->Col + cell->ColSpan; ++i)
        visible += Grid.Columns[i].Collapsed ? 0 : 1;
      const float inner = SpacingX * std::max(0, visible - 1);
      Grid.SpreadSpanningCell(cell->Col, cell->ColSpan, cell->MinWidth - inner, cell->MaxWidth - inner);
    }
  }

  // The table's width.
  float minGrid = 0, maxGrid = 0;
  if (FixedLayout) {
    for (const TVellomaTableColumn& c : Grid.Columns)
      if (c.Percent < 0 && c.FixedWidth >= 0)
        minGrid += c.FixedWidth;
    maxGrid = minGrid;
  } else {
    Grid.IntrinsicWidths(minGrid, maxGrid);
  }
  const float minTable = VellomaFiniteLength(double(minGrid) + spaceX + bpX);
  const float maxTable = VellomaFiniteLength(double(maxGrid) + spaceX + bpX);
  float width;
  if (autoWidth) {
    const float avail = forcedWidth >= 0 ? forcedWidth + bpX : cbWidth - Table.Margins.Horizontal();
    width = std::min(avail, maxTable);
  } else {
    width = specified;
  }
  if (Css) {
    if (!IsAuto(Css->MaxWidth) && Css->MaxWidth.Units() != cssUnitsNone)
      width = std::min(width, Len(Css->MaxWidth, cbWidth));
    if (!IsAuto(Css->MinWidth))
      width = std::max(width, Len(Css->MinWidth, cbWidth));
  }
  // The table is at least as wide as its widest caption's narrowest layout.
  for (TVellomaRenderItem* cap : Captions) {
    const float pref = Host.LayoutBlock(*cap, 0, 0, 0);
    width = std::max(width, VellomaFiniteLength(double(pref) + cap->Margins.Horizontal() + cap->Borders.Horizontal() +
                                   cap->Paddings.Horizontal()));
  }
  width = VellomaFiniteLength(std::max({width, minTable, bpX}));
  const float gridWidth = std::max(0.0f, width - bpX - spaceX);
  if (FixedLayout)
    Grid.DistributeFixed(gridWidth);
  else
    Grid.DistributeAuto(0, C, gridWidth, gridWidth);
  // Auto margins of a block-level table share what is left.
  if (Css && !Table.Atomic && Table.Parent && Css->Float == 0) {
    VellomaApplyAutoMargins(Table, cbWidth, width);
    if (IsAuto(Css->Margins.Left) && !IsAuto(Css->Margins.Right))
      Table.Margins.Left = std::max(0.0f, Table.Margins.Left);
  }
  const float tableX = VellomaFiniteLength(double(x) + Table.Margins.Left);

  // Column edges, from the table's border box.
  {
    double cx = Table.Borders.Left + Table.Paddings.Left + SpacingX;
    for (TVellomaTableColumn& c : Grid.Columns) {
      if (c.Collapsed) {
        c.Left = VellomaFiniteLength(cx - SpacingX);
        c.Width = 0;
        continue;
      }
      c.Left = VellomaFiniteLength(cx);
      cx += double(c.Width) + SpacingX;
    }
  }
  const auto colRight = [&](int32_t last) { return Grid.Columns[last].Left + Grid.Columns[last].Width; };

  // Cells at their final widths (at y 0 for now): their heights and baselines.
  for (size_t i = 0; i < Grid.Cells.size(); ++i) {
    PrefetchCells(i);
    TVellomaTableCell& cell = Grid.Cells[i];
    TVellomaRenderItem& b = *cell.Box;
    const float left = Grid.Columns[cell.Col].Left;
    const float w = std::max(0.0f, colRight(cell.Col + cell.ColSpan - 1) - left);
    const float cellX = VellomaFiniteLength(double(tableX) + left);
    // Plain text laid out in all the room it wants lays out the same in any width at
    // least that wide: the measuring layout is only moved.
    // Such a cell is not walked here: what it needs was taken while it was measured,
    // and it takes its width when it is placed.
    const bool reused = cell.Reusable && w >= cell.MaxContent;
    cell.Width = w;
    if (reused) {
      cell.PendingDx = cellX;  // moved with the row's y below: one walk of the cell instead of two
      cell.AlignDx = VellomaFiniteLength((double(w) - cell.MaxContent) * AlignShare(b));
    } else {
      LayOutCell(cell, cellX, 0, w);
    }
    float need = cell.LaidOutHeight;
    if (cell.FixedHeightStyle)
      need = std::max(need, cell.StyleHeight + (cell.BorderBoxSizing ? 0 : b.Borders.Vertical() + b.Paddings.Vertical()));
    cell.Height = VellomaFiniteLength(need);
    if (!reused)
      cell.Ascent = CellAscent(b);
    const int32_t va = cell.VerticalAlign;
    cell.BaselineAligned = va != 3 && va != 5 && va != 6;
  }

  // Row heights: the row's own height, its one-row cells, baselines; then the cells
  // that span rows, narrowest spans first.
  for (const TVellomaTableCell& cell : Grid.Cells) {
    TVellomaTableRow& r = Grid.Rows[cell.Row];
    // A cell with a height of its own makes its row one whose height is given.
    if (cell.RowSpan == 1 && r.FixedHeight < 0)
      if (cell.FixedHeightStyle)
        r.FixedHeight = 0;
    if (cell.BaselineAligned) {
      r.Baseline = std::max(r.Baseline, cell.Ascent);
      // What the cell's content needs below its baseline: a height of its own raises
      // the row to it, it adds nothing below the baseline.
      if (cell.RowSpan == 1)
        r.Descent = std::max(r.Descent, cell.LaidOutHeight - cell.Ascent);
    }
    if (cell.RowSpan == 1)
      r.Height = std::max(r.Height, cell.Height);
  }
  // A row without baseline-aligned cells takes its baseline from its cells' first lines.
  {
    std::vector<bool> aligned(R, false);
    for (const TVellomaTableCell& cell : Grid.Cells)
      if (cell.BaselineAligned)
        aligned[cell.Row] = true;
    for (const TVellomaTableCell& cell : Grid.Cells)
      if (!aligned[cell.Row] && cell.RowSpan == 1)
        Grid.Rows[cell.Row].Baseline = std::max(Grid.Rows[cell.Row].Baseline, cell.Ascent);
    for (int32_t i = 0; i < R; ++i)
      if (aligned[i])
        Grid.Rows[i].Height = VellomaFiniteLength(std::max(double(Grid.Rows[i].Height), double(Grid.Rows[i].Baseline) + Grid.Rows[i].Descent));
  }
  {
    std::vector<const TVellomaTableCell*> spanning;
    for (const TVellomaTableCell& cell : Grid.Cells)
      if (cell.RowSpan > 1)
        spanning.push_back(&cell);
    std::stable_sort(spanning.begin(), spanning.end(),
                     [](const TVellomaTableCell* a, const TVellomaTableCell* b) { return a->RowSpan < b->RowSpan; });
    for (const TVellomaTableCell* cell : spanning) {
      double have = double(SpacingY) * (cell->RowSpan - 1);
      for (int32_t i = cell->Row; i < cell->Row + cell->RowSpan; ++i)
        have += Grid.Rows[i].Height;
      if (cell->Height > have)
        Grid.GrowRows(cell->Row, cell->RowSpan, VellomaFiniteLength(cell->Height - have));
    }
  }
  // A height of the table (its border box) gives the rows what they do not need.
  double rowsTotal = 0;
  for (const TVellomaTableRow& r : Grid.Rows)
    rowsTotal += r.Height;
  float specifiedHeight = -1;
  if (Css && !IsAuto(Css->Height) && (!IsPercent(Css->Height) || cbHeight >= 0) && Css->Height.Units() != cssUnitsCalc)
    specifiedHeight = std::max(0.0f, Len(Css->Height, cbHeight));
  if (Css && !IsAuto(Css->MinHeight) && (!IsPercent(Css->MinHeight) || cbHeight >= 0))
    specifiedHeight = std::max(specifiedHeight, Len(Css->MinHeight, cbHeight));
  if (specifiedHeight >= 0 && R > 0) {
    const double extra = double(specifiedHeight) - bpY - spaceY - rowsTotal;
    if (extra > 0)
      Grid.GrowRows(0, R, VellomaFiniteLength(extra));
  }
  {
    double cy = Table.Borders.Top + Table.Paddings.Top + SpacingY;
    rowsTotal = 0;
    for (TVellomaTableRow& r : Grid.Rows) {
      r.Top = VellomaFiniteLength(cy);
      cy += double(r.Height) + SpacingY;
      rowsTotal += r.Height;
    }
  }
  const float gridHeight = VellomaFiniteLength(std::max(double(specifiedHeight), rowsTotal + spaceY + bpY));

  // Captions above and below the grid, as wide as the table.
  float captionTop = 0, captionBottom = 0;
  for (TVellomaRenderItem* cap : Captions) {
    if (!cap->Element || cap->Element->Css().CaptionSide != 0)
      continue;
    Host.LayoutBlock(*cap, tableX, VellomaFiniteLength(double(y) + captionTop), width);
    cap->Shift(0, VellomaFiniteLength(double(y) + captionTop + cap->Margins.Top - cap->Pos.Y));
    captionTop = VellomaFiniteLength(double(captionTop) + cap->MarginBox().Height);
  }
  const float gridY = VellomaFiniteLength(double(y) + captionTop);
  for (TVellomaRenderItem* cap : Captions) {
    if (cap->Element && cap->Element->Css().CaptionSide == 0)
      continue;
    const float top = VellomaFiniteLength(double(gridY) + gridHeight + captionBottom);
    Host.LayoutBlock(*cap, tableX, top, width);
    cap->Shift(0, VellomaFiniteLength(double(top) + cap->Margins.Top - cap->Pos.Y));
    captionBottom = VellomaFiniteLength(double(captionBottom) + cap->MarginBox().Height);
  }

  // Cells into their rows, their content aligned.
  for (size_t i = 0; i < Grid.Cells.size(); ++i) {
    PrefetchCellBoxes(i);
    TVellomaTableCell& cell = Grid.Cells[i];
    TVellomaRenderItem& b = *cell.Box;
    const TVellomaTableRow& first = Grid.Rows[cell.Row];
    const TVellomaTableRow& last = Grid.Rows[cell.Row + cell.RowSpan - 1];
    const float top = VellomaFiniteLength(double(gridY) + first.Top);
    const float height = VellomaFiniteLength(double(last.Top) + last.Height - first.Top);
    const float content = cell.LaidOutHeight;
    b.Pos.Width = cell.Width;
    // The content moves with the cell at the end of the layout, in the walk that ends
    // it, unless an absolute box inside is still to be laid out from it.
    const bool deferred = !cell.OutOfFlowInside;
    if (deferred)
      b.ShiftDeferred(cell.PendingDx, top - b.Pos.Y);
    else
      b.Shift(cell.PendingDx, top - b.Pos.Y);
    const float free = height - content;
    float offset = 0;
    switch (cell.VerticalAlign) {
    case 3: break;
    case 5: offset = free / 2; break;
    case 6: offset = free; break;
    default: offset = first.Baseline - cell.Ascent; break;
    }
    offset = VellomaFiniteLength(std::max(0.0f, std::min(offset, std::max(0.0f, free))));
    if (offset != 0 || cell.AlignDx != 0) {
      if (deferred) {
        b.ContentDx += cell.AlignDx;
        b.ContentDy += offset;
      } else {
        for (auto& c : b.Children)
          c->Shift(cell.AlignDx, offset);
        Host.MoveOutOfFlow(b, cell.OutOfFlowFrom, cell.AlignDx, offset);
      }
      b.Baseline += offset;
    }
    b.Pos.Height = height;
    // A relatively positioned cell moves by its offsets, its row keeping its place.
    if (b.Element && b.Style.Position == cpRelative)
      VellomaShiftRelative(b, width, -1);
  }

  // Rows, row groups and columns cover their cells' area.
  const float gridLeft = C > 0 ? Grid.Columns[0].Left : 0;
  const float gridRight = C > 0 ? colRight(C - 1) : 0;
  for (size_t i = 0; i < Grid.Rows.size(); ++i) {
    VellomaPrefetchBoxAhead(i, Grid.Rows.size(), [this](size_t k) { return Grid.Rows[k].Box; });
    const TVellomaTableRow& r = Grid.Rows[i];
    if (r.Box)
      r.Box->Pos.Init(VellomaFiniteLength(double(tableX) + gridLeft), VellomaFiniteLength(double(gridY) + r.Top), std::max(0.0f, gridRight - gridLeft),
                      r.Height);
  }
  // The first and last row of each group, in one pass over the rows.
  std::unordered_map<const TVellomaRenderItem*, std::pair<int32_t, int32_t>> groupRows;
  groupRows.reserve(Groups.size());
  for (int32_t i = 0; i < R; ++i)
    if (const TVellomaRenderItem* g = Grid.Rows[i].Group) {
      const auto [it, added] = groupRows.try_emplace(g, i, i);
      if (!added)
        it->second.second = i;
    }
  for (TVellomaRenderItem* g : Groups) {
    const auto span = groupRows.find(g);
    const int32_t first = span == groupRows.end() ? -1 : span->second.first;
    const int32_t last = span == groupRows.end() ? -1 : span->second.second;
    if (first < 0) {
      g->Pos.Init(VellomaFiniteLength(double(tableX) + Table.Borders.Left + Table.Paddings.Left),
                  VellomaFiniteLength(double(gridY) + Table.Borders.Top + Table.Paddings.Top), 0, 0);
      continue;
    }
    const float top = Grid.Rows[first].Top;
    g->Pos.Init(VellomaFiniteLength(double(tableX) + gridLeft), VellomaFiniteLength(double(gridY) + top), std::max(0.0f, gridRight - gridLeft),
                VellomaFiniteLength(double(Grid.Rows[last].Top) + Grid.Rows[last].Height - top));
  }
  for (const TColumnPart& p : ColumnParts) {
    const int32_t last = std::min(p.First + p.Count, C) - 1;
    if (p.First > last || R == 0) {
      p.Box->Pos.Clear();
      continue;
    }
    const float top = Grid.Rows[0].Top;
    const float bottom = Grid.Rows[R - 1].Top + Grid.Rows[R - 1].Height;
    p.Box->Pos.Init(VellomaFiniteLength(double(tableX) + Grid.Columns[p.First].Left), VellomaFiniteLength(double(gridY) + top),
                    std::max(0.0f, colRight(last) - Grid.Columns[p.First].Left), std::max(0.0f, bottom - top));
  }

  Table.Pos.Init(tableX, VellomaFiniteLength(y), width, VellomaFiniteLength(double(captionTop) + gridHeight + captionBottom));
  Table.HasBaseline = R > 0;
  Table.Baseline = R > 0 ? VellomaFiniteLength(double(gridY) + Grid.Rows[0].Top + Grid.Rows[0].Baseline) : 0;
  // A table of auto width prefers its maximum width; the width it got otherwise.
  const float preferred = autoWidth ? std::max(minTable, std::min(maxTable, width)) : width;
  return std::max(0.0f, preferred - bpX);
}

} // namespace

float VellomaLayoutTable(TVellomaTableLayoutHost& host, TVellomaRenderItem& table, float x, float y, float cbWidth,
                         float forcedWidth, float cbHeight) {
  struct TDepth {
    TDepth() {
      if (gTableDepth++ == 0)
        gMeasured.clear();
    }
    ~TDepth() {
      if (--gTableDepth == 0)
        gMeasured.clear();
    }
  } depth;
  TTableLayout layout(host, table);
  return layout.Run(x, y, cbWidth, forcedWidth, cbHeight);
}

} // namespace lorimand

// Table layout on hostile and edge-case pages: every box stays finite, huge spans and
// deep nesting stay cheap, boxes dropped while anonymous table parts are made are not
// reachable any more, and a second layout gives the same boxes.

#include "LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace lorimand {
namespace {

// Every element's box, and the element at points over the page.
std::string Boxes(TVellomaDocument& d) {
  std::vector<TVellomaElement*> all;
  TagElements(d.Root(), all);
  std::string out;
  for (TVellomaElement* e : all) {
    const TVellomaPosition p = BoundingBox(e);
    out += e->TagName() + " " + std::to_string(p.X) + "," + std::to_string(p.Y) + " " + std::to_string(p.Width) + "x" +
           std::to_string(p.Height) + "\n";
  }
  for (float y = 1; y < 200; y += 9)
    for (float x = 1; x < 300; x += 13)
      if (TVellomaElement* e = VellomaElementAtPoint(*d.RootRender(), x, y))
        out += e->TagName();
  return out;
}

TEST(VellomaTableLayout, HostileTablesLayOutFinitely) {
  const char* pages[] = {
      "<table><tr><td colspan=10000 rowspan=10000>a</td><td colspan=0 rowspan=0>b</td></tr><tr><td>c</td></tr></table>",
      "<table style='border-spacing:1e30px'><tr><td>a</td><td>b</td></tr></table>",
      "<table style='width:1e38px;height:1e38px'><tr><td style='padding:1e30px'>a</td></tr></table>",
      "<table style='width:-5px;border:-3px solid'><tr><td style='width:-1e30px;height:-1e30px'>a</td></tr></table>",
      "<table style='table-layout:fixed;width:100px'><col width=1e30><col width='1e30%'><tr><td>a</td><td>b</td></tr>"
      "</table>",
      "<table><tr><td style='width:300%'>a</td><td style='width:300%'>b</td></tr></table>",
      "<table style='border-collapse:collapse;border:1e30px solid'><tr><td style='border:1e30px solid'>a</td></tr>"
      "</table>",
      "<table style='height:50%'><caption style='margin:-1e30px'>c</caption><tr style='height:1e30px'><td>a</td></tr>"
      "</table>",
      "<div style='display:table-cell;width:1e30px'>a</div><div style='display:table-row'>b</div>",
      "<table><colgroup span=100000><col span=100000 style='width:1e30px'></colgroup><tr><td>x</td></tr></table>",
  };
  for (const char* html : pages) {
    SCOPED_TRACE(html);
    TSquareFontContainer c;
    auto d = MakeDoc(html, &c);
    d->Render(300);
    ASSERT_NE(d->RootRender(), nullptr);
    ExpectFinite(*d->RootRender());
    EXPECT_TRUE(std::isfinite(d->Height()));
  }
}

// A row of cells each spanning the most columns HTML allows reaches the column limit;
// later cells are left out without a box of their own in the layout.
TEST(VellomaTableLayout, CellsPastTheColumnLimitAreLeftOut) {
  std::string html = "<table style='border-spacing:0'><tr>";
  for (int i = 0; i < 12; ++i)
    html += "<td colspan=1000 style='padding:0'>" + std::to_string(i) + "</td>";
  html += "</tr></table>";
  TSquareFontContainer c;
  auto d = MakeDoc(html, &c);
  d->Render(800);
  std::vector<TVellomaElement*> all;
  TagElements(d->Root(), all);
  int placed = 0, empty = 0;
  for (TVellomaElement* e : all)
    if (e->TagName() == "td")
      (BoundingBox(e).Width > 0 ? placed : empty)++;
  EXPECT_EQ(placed, 10);
  EXPECT_EQ(empty, 2);
}

// Each level of nesting measures its cells before laying them out; below a few levels
// cells are laid out once, so deep nesting ends quickly (a test run that hangs here
// means the work multiplies per level again).
TEST(VellomaTableLayout, DeeplyNestedTablesEnd) {
  std::string html;
  for (int i = 0; i < 60; ++i)
    html += "<table><tr><td>a b<td>";
  html += "deep";
  TSquareFontContainer c;
  auto d = MakeDoc(html, &c);
  d->Render(800);
  ExpectFinite(*d->RootRender());
}

// White space and other boxes that anonymous table parts drop are no longer reachable
// from their elements (AddressSanitizer reports a use after free otherwise).
TEST(VellomaTableLayout, DroppedBoxesAreUnreachable) {
  const char* pages[] = {
      "<div style='display:table'>  <span>x</span>  <div style='display:table-cell'>c</div>  </div>",
      "<div style='display:table-row'>  <b>x</b>  </div> <p>after</p>",
      "<table><colgroup><col><span>not a column</span></colgroup><tr><td>x</td></tr></table>",
      "<div style='display:table-column-group'><div style='display:table-column'><i>in a column</i></div></div>",
  };
  for (const char* html : pages) {
    SCOPED_TRACE(html);
    TSquareFontContainer c;
    auto d = MakeDoc(html, &c);
    d->Render(300);
    EXPECT_FALSE(Boxes(*d).empty());
  }
}

TEST(VellomaTableLayout, SecondLayoutGivesTheSameBoxes) {
  const char* html =
      "<table style='border-collapse:collapse;width:60%'><caption>c</caption><tr><td rowspan=2 style='border:3px solid'>"
      "a b c</td><td style='vertical-align:bottom'>d</td></tr><tr><td style='width:40%'>e</td></tr></table>"
      "<div style='display:table'><span>anonymous</span></div>";
  TSquareFontContainer c;
  auto d = MakeDoc(html, &c);
  d->Render(500);
  const std::string first = Boxes(*d);
  d->Render(500);
  EXPECT_EQ(Boxes(*d), first);
}

// A cell whose widest layout fits its column is moved there instead of laid out
// again; a text-indent of 0% (the same layout) makes table layout lay it out again,
// so both ways must give the same boxes, dots and swatches in the lines included.
TEST(VellomaTableLayout, CellsMovedOrLaidOutAgainGiveTheSameBoxes) {
  const char* const cells[] = {
      "<span class=dot></span> A",
      "<span class=dot style='vertical-align:top'></span> B <b>bold</b>",
      "<span class=dot style='vertical-align:baseline;height:auto;margin:1px 3px'></span>C",
      "x <span class=dot style='vertical-align:bottom;height:25px'></span> y<br>two lines",
      "<span class=dot style='margin-left:10%'></span> percentage margin",
      "<span class=dot style='margin-left:calc(30px - 1%)'></span> m",
      "<span class=dot style='width:50%'></span> percentage width",
      "<span class=dot style='display:inline-block'><i>not empty</i></span>",
      "<span style='text-align:justify'>justified <span class=dot></span> words</span>",
  };
  const std::string style =
      "<style>body{font-size:10px} table{border-collapse:collapse} td{padding:2px 4px;border:1px solid}"
      ".dot{width:10px;height:10px;display:inline-block;vertical-align:middle;background:red}";
  // A table each: a cell that asks for more than the room makes table layout measure
  // every cell of its table again.
  std::string tables;
  for (const char* cell : cells)
    tables += std::string("<table><tr><td>") + cell + "</td><td>" + cell + " and more</td></tr></table>";
  for (float width : {600.0f, 200.0f}) {
    SCOPED_TRACE(width);
    TSquareFontContainer c1, c2;
    auto moved = MakeDoc(style + "</style>" + tables, &c1);
    auto again = MakeDoc(style + " td{text-indent:0%}</style>" + tables, &c2);
    moved->Render(width);
    again->Render(width);
    EXPECT_EQ(Boxes(*moved), Boxes(*again));
  }
}

// table-layout: fixed takes the widths of the first row and never looks at content.
TEST(VellomaTableLayout, FixedLayoutIgnoresContent) {
  const char* html =
      "<table style='table-layout:fixed;width:200px;border-spacing:0'><tr><td style='width:50px;padding:0'>a</td>"
      "<td style='padding:0'>averyveryverylongword</td></tr></table>"
      "<table style='table-layout:auto;width:200px;border-spacing:0'><tr><td style='width:50px;padding:0'>a</td>"
      "<td style='padding:0'>averyveryverylongword</td></tr></table>";
  TSquareFontContainer c;
  auto d = MakeDoc(html, &c);
  d->Render(800);
  std::vector<TVellomaElement*> all, cells;
  TagElements(d->Root(), all);
  for (TVellomaElement* e : all)
    if (e->TagName() == "td")
      cells.push_back(e);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_FLOAT_EQ(BoundingBox(cells[0]).Width, 50);
  EXPECT_FLOAT_EQ(BoundingBox(cells[1]).Width, 150);
  // Auto layout gives the long word its width (21 letters of 16 px).
  EXPECT_FLOAT_EQ(BoundingBox(cells[3]).Width, 21 * 16);
}

// Cells outside any row, with white space between them, share one anonymous row of
// one anonymous table; the white space shows nothing between them.
TEST(VellomaTableLayout, StrayCellsShareOneRow) {
  TSquareFontContainer c;
  auto d = MakeDoc("<body style='margin:0;font-size:10px'><div><div id=a style='display:table-cell'>a</div> <div id=b style='display:table-cell'>bb</div></div>", &c);
  d->Render(800);
  const TVellomaRenderItem* a = d->GetElementById("a")->FirstRenderItem();
  const TVellomaRenderItem* b = d->GetElementById("b")->FirstRenderItem();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Parent, b->Parent);
  ASSERT_NE(a->Parent, nullptr);
  EXPECT_EQ(a->Parent->Children.size(), 2u);
  EXPECT_EQ(a->Pos.Y, b->Pos.Y);
  EXPECT_GT(b->Pos.X, a->Pos.X);
}

// The detail panel's fields table at 600 px with a fingerprint that cannot break:
// the label column keeps its 120 px (and its paddings), the table grows past the
// panel instead. The page is the panel's own (tests/GUI/data/detail-page), laid out
// with a font half an em wide per character, so every label fits in 120 px.
TEST(VellomaTableLayout, DetailPanelLabelColumnKeepsItsWidth) {
  class THalfEmContainer : public TSquareFontContainer {
  public:
    float TextWidth(std::string_view text, TVellomaFontHandle font) override {
      return TSquareFontContainer::TextWidth(text, font) / 2;
    }
  };
  std::ifstream in(std::filesystem::path(LORIMAND_SOURCE_DIR) /
                   "tests/GUI/data/detail-page/pages/certificate-expired-light.html", std::ios::binary);
  const std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(html.empty());
  THalfEmContainer c;
  c.Width = 600;
  auto d = MakeDoc(html, &c);
  d->Render(600);
  std::vector<TVellomaElement*> all;
  TagElements(d->Root(), all);
  size_t labels = 0;
  float tableWidth = 0;
  for (TVellomaElement* e : all) {
    if (e->TagName() == "table")
      tableWidth = BoundingBox(e).Width;
    if (e->TagName() == "td" && e->GetAttribute("class", "") == "label") {
      ++labels;
      EXPECT_EQ(BoundingBox(e).Width, 136);  // 120 and 8 px paddings
    }
  }
  EXPECT_EQ(labels, 10u);
  EXPECT_GT(tableWidth, 600);
}

} // namespace
} // namespace lorimand

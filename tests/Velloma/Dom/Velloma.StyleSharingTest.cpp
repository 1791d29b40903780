// Elements with equal declared styles and equal parent styles answer one computed
// style. These tests change one of many equal-looking siblings (pointer states, an
// inline style, a class, structural and attribute selectors, a closed details) and
// check that the change shows on that element alone, and that the unchanged ones
// still share.
#include "Velloma/Dom/Velloma.Document.h"

#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorimand {
namespace {

// RowsPage and Expected name their special rows by index, so this number decides which rows are
// plain. Below 7 the data-x row r6 would not be built; at 7 it would also be the last child.
constexpr int kRows = 8;

// Rows r0..r7 with a cell cN each; r5 is empty (no cell), r6 has data-x=y.
std::string RowsPage(std::string_view extraCss = {}) {
  // Apart from .row:hover, which overrides the base colour, each state or position selector on
  // .row sets a property that no other one sets, so a wrong value tells which rule leaked into a
  // row. These selectors are more specific than plain .row, so they win over its margin: 0.
  std::string p =
      "<!DOCTYPE html><html><head><style>"
      ".row { color: rgb(0, 0, 1); margin: 0 }"
      ".row:hover { color: rgb(255, 0, 0) } .row:hover .c { font-weight: bold }"
      ".row:active { background-color: rgb(0, 255, 0) }"
      ".row:focus { padding-top: 7px }"
      ".row:first-child { margin-top: 1px } .row:last-child { margin-bottom: 2px }"
      ".row:nth-child(3) { margin-left: 3px } .row + .row { padding-left: 4px }"
      ".row:empty { padding-right: 9px } .row[data-x=y] { font-size: 20px }"
      ".wide { width: 50px } .c { text-decoration: underline }";
  // Extra rules come last, so at equal specificity they win over the ones above.
  p += extraCss;
  p += "</style></head><body><div id=list>";
  for (int i = 0; i < kRows; ++i) {
    const std::string n = std::to_string(i);
    p += "<div class=row id=r" + n + (i == 6 ? " data-x=y" : "") + ">";
    // Row 5 gets no content, not even white space, so that :empty matches it.
    if (i != 5)
      p += "<span class=c id=c" + n + ">cell " + n + "</span>";
    p += "</div>";
  }
  p += "</div></body></html>";
  return p;
}

// The document owns the element. Callers dereference the result without a test, so i must be 0 to
// kRows - 1.
TVellomaElement* Row(const TVellomaDocument& doc, int i) { return doc.GetElementById("r" + std::to_string(i)); }
// Row 5 has no cell, so callers leave out 5.
TVellomaElement* Cell(const TVellomaDocument& doc, int i) { return doc.GetElementById("c" + std::to_string(i)); }

// The computed values that the row rules can change, flattened to plain numbers. Red is the text
// colour's red (hover), Green the background's green (active). Comparing values instead of style
// objects lets a row be checked whether or not its style is shared.
struct TRowLook {
  uint8_t Red, Green;
  float MarginTop, MarginBottom, MarginLeft, PaddingTop, PaddingLeft, PaddingRight, FontSize, Width;
};

// A style may have no background, which counts as green 0, the same as a background without green.
// A predefined width has no number to read, so it becomes -1, which no width in these tests uses.
TRowLook LookOf(const TVellomaCssProperties& css) {
  return {css.Color.Red,
          css.Background ? css.Background->Color.Green : uint8_t(0),
          css.Margins.Top.Value(),
          css.Margins.Bottom.Value(),
          css.Margins.Left.Value(),
          css.Paddings.Top.Value(),
          css.Paddings.Left.Value(),
          css.Paddings.Right.Value(),
          css.FontSize(),
          css.Width.IsPredefined() ? -1.0f : css.Width.Value()};
}

// What the rows' style rules give row i with the given states (no state: all false).
TRowLook Expected(int i, bool hover = false, bool active = false, bool focus = false) {
  TRowLook l{};
  l.Red = hover ? 255 : 0;
  l.Green = active ? 255 : 0;
  l.MarginTop = i == 0 ? 1 : 0;
  l.MarginBottom = i == kRows - 1 ? 2 : 0;
  // nth-child counts from 1, so nth-child(3) is index 2.
  l.MarginLeft = i == 2 ? 3 : 0;
  l.PaddingTop = focus ? 7 : 0;
  // .row + .row needs a row just before it, so it matches each row but the first.
  l.PaddingLeft = i > 0 ? 4 : 0;
  l.PaddingRight = i == 5 ? 9 : 0;
  // Rows without data-x declare no font size and show the 16 they inherit.
  l.FontSize = i == 6 ? 20 : 16;
  l.Width = -1;
  return l;
}

// EXPECT rather than ASSERT, so one failing row reports all its wrong fields at once; the trace
// adds the step and the row to each message. Exact float comparison works because the expected
// values are small whole numbers.
void ExpectLook(const TVellomaDocument& doc, int i, const TRowLook& want, const std::string& what) {
  SCOPED_TRACE(what + ", row " + std::to_string(i));
  const TRowLook got = LookOf(Row(doc, i)->Css());
  EXPECT_EQ(got.Red, want.Red);
  EXPECT_EQ(got.Green, want.Green);
  EXPECT_EQ(got.MarginTop, want.MarginTop);
  EXPECT_EQ(got.MarginBottom, want.MarginBottom);
  EXPECT_EQ(got.MarginLeft, want.MarginLeft);
  EXPECT_EQ(got.PaddingTop, want.PaddingTop);
  EXPECT_EQ(got.PaddingLeft, want.PaddingLeft);
  EXPECT_EQ(got.PaddingRight, want.PaddingRight);
  EXPECT_EQ(got.FontSize, want.FontSize);
  EXPECT_EQ(got.Width, want.Width);
}

// Rows 1, 3, 4 look alike (row 2 is the third child, 5 empty, 6 has data-x, 7 last).
void ExpectPlainRowsShare(const TVellomaDocument& doc, std::initializer_list<int> rows) {
  // Sharing means the same object, so addresses are compared, not values. The first row listed is
  // the yardstick: the list must not be empty, and must not name row 5, whose cell does not exist.
  const TVellomaCssProperties* first = &Row(doc, *rows.begin())->Css();
  for (int i : rows) {
    EXPECT_EQ(&Row(doc, i)->Css(), first) << "row " << i;
    EXPECT_EQ(&Cell(doc, i)->Css(), &Cell(doc, *rows.begin())->Css()) << "cell " << i;
  }
}

TEST(StyleSharing, StructuralAndAttributeSelectorsKeepSiblingsApart) {
  TDocContainer c;
  auto doc = MakeDoc(RowsPage(), &c);
  for (int i = 0; i < kRows; ++i)
    ExpectLook(*doc, i, Expected(i), "loaded");
  ExpectPlainRowsShare(*doc, {1, 3, 4});
  // The structurally different rows have styles of their own.
  for (int i : {0, 2, 5, 6, 7})
    EXPECT_NE(&Row(*doc, i)->Css(), &Row(*doc, 1)->Css()) << "row " << i;
}

// One document serves the four cases in turn, so each has to take its state back before the next
// begins. The second loop over the rows checks that nothing of it stayed behind.
TEST(StyleSharing, PointerStatesShowOnOneRowOnly) {
  TDocContainer c;
  auto doc = MakeDoc(RowsPage(), &c);
  struct TCase {
    const char* Name;
    int RowIndex;
  };
  for (const TCase& t : {TCase{"hover", 3}, TCase{"hover", 1}, TCase{"active", 4}, TCase{"focus", 3}}) {
    const std::string name = t.Name;
    TVellomaElement* row = Row(*doc, t.RowIndex);
    if (name == "hover") {
      // The pointer goes to the cell, not the row: .row:hover has to match through the hovered
      // descendant.
      EXPECT_TRUE(doc->SetHoverElement(Cell(*doc, t.RowIndex)));
    } else if (name == "active") {
      // The press is followed by a style update from the root; the hover and focus branches make
      // no such call here.
      EXPECT_TRUE(row->OnLButtonDown());
      EXPECT_TRUE(doc->Root()->UpdateDynamicStyles());
    } else {
      doc->SetFocusedElement(row);
    }
    for (int i = 0; i < kRows; ++i) {
      const bool on = i == t.RowIndex;
      ExpectLook(*doc, i, Expected(i, on && name == "hover", on && name == "active", on && name == "focus"),
                 name + " on row " + std::to_string(t.RowIndex));
      if (i != 5) {
        // Bold is 700 and normal 400. The rule is .row:hover .c, so a state of the row has to part
        // its cell's style from those of the other cells.
        EXPECT_EQ(Cell(*doc, i)->Css().FontWeight.Value(), on && name == "hover" ? 700 : 400) << "cell " << i;
      }
    }
    // Back to the plain state: every row as loaded, and the plain rows share again
    // where they were styled together.
    if (name == "hover") {
      EXPECT_TRUE(doc->SetHoverElement(nullptr));
    } else if (name == "active") {
      EXPECT_TRUE(row->OnLButtonUp(false));
      EXPECT_TRUE(doc->Root()->UpdateDynamicStyles());
    } else {
      doc->SetFocusedElement(nullptr);
    }
    for (int i = 0; i < kRows; ++i)
      ExpectLook(*doc, i, Expected(i), name + " left row " + std::to_string(t.RowIndex));
  }
}

TEST(StyleSharing, InlineStyleAndClassChangeOnOneRow) {
  TDocContainer c;
  auto doc = MakeDoc(RowsPage(), &c);
  Row(*doc, 3)->SetAttribute("style", "margin-bottom: 5px");
  // The attribute is replaced as a whole, so "row" is repeated to keep the row rules matching.
  Row(*doc, 4)->SetAttribute("class", "row wide");
  // Both edits are made before one rebuild. The checks after it look their elements up again by
  // id, so none relies on a pointer taken earlier.
  doc->Rebuild();
  for (int i = 0; i < kRows; ++i) {
    TRowLook want = Expected(i);
    if (i == 3)
      want.MarginBottom = 5;
    if (i == 4)
      want.Width = 50;
    ExpectLook(*doc, i, want, "after the edits");
  }
  EXPECT_NE(&Row(*doc, 3)->Css(), &Row(*doc, 1)->Css());
  EXPECT_NE(&Row(*doc, 4)->Css(), &Row(*doc, 1)->Css());
  // The cells under the changed rows inherit nothing that differs, but their parents'
  // styles are other objects: each still shows the rows' colour.
  for (int i : {1, 3, 4})
    EXPECT_EQ(Cell(*doc, i)->Css().Color.Blue, 1) << "cell " << i;
}

TEST(StyleSharing, AnUnsharedCopyChangesOneElementOnly) {
  TDocContainer c;
  auto doc = MakeDoc(RowsPage(), &c);
  // The two rows must share before the write, or the checks below would pass without proving
  // anything.
  ASSERT_EQ(&Row(*doc, 3)->Css(), &Row(*doc, 4)->Css());
  Row(*doc, 3)->UnsharedCss().MinHeight = TVellomaCssLength::Make(33, cssUnitsPx);
  EXPECT_EQ(Row(*doc, 3)->Css().MinHeight.Value(), 33);
  EXPECT_TRUE(Row(*doc, 4)->Css().MinHeight.IsPredefined());
  EXPECT_TRUE(Row(*doc, 1)->Css().MinHeight.IsPredefined());
  // The copy has everything the shared style had.
  const TRowLook a = LookOf(Row(*doc, 3)->Css()), b = LookOf(Row(*doc, 4)->Css());
  EXPECT_EQ(a.Red, b.Red);
  EXPECT_EQ(a.PaddingLeft, b.PaddingLeft);
  // Asserted first because the next line dereferences it.
  ASSERT_TRUE(Row(*doc, 3)->Css().Background);
  EXPECT_EQ(Row(*doc, 3)->Css().Background->Color, Row(*doc, 4)->Css().Background->Color);
}

TEST(StyleSharing, ClosedDetailsHidesItsOwnContentOnly) {
  TDocContainer c;
  auto doc = MakeDoc("<!DOCTYPE html><body>"
                     "<details id=d1><summary>a</summary><p id=p1>x</p>text one</details>"
                     "<details id=d2 open><summary>b</summary><p id=p2>y</p>text two</details>"
                     "<details id=d3><summary>c</summary><p id=p3>z</p>text three</details>"
                     "</body>",
                     &c);
  EXPECT_EQ(CssOf(*doc, "p1").Display, cdNone);
  EXPECT_EQ(CssOf(*doc, "p2").Display, cdBlock);
  EXPECT_EQ(CssOf(*doc, "p3").Display, cdNone);
  // The text after the paragraph has no id, but it ends the details, so the last child comes from
  // it. d2, the open one, stands between two closed ones, so a display value carried over in
  // either direction would show.
  const auto runDisplay = [&](std::string_view details) {
    const TVellomaElement* d = doc->GetElementById(details);
    return d->Children().back()->Css().Display;
  };
  EXPECT_EQ(runDisplay("d1"), cdNone);
  EXPECT_EQ(runDisplay("d2"), cdInlineText);
  EXPECT_EQ(runDisplay("d3"), cdNone);
}

TEST(StyleSharing, VariablesAndCalcAreComputedPerElement) {
  TDocContainer c;
  // a and b declare the same width: var(--w) and differ only in the variable, giving 10 and 20.
  // For .k, 2em follows the element's own font size: c has 10px, so 2 * 10 + 1 = 21, and d
  // inherits 16px, so 2 * 16 + 1 = 33.
  auto doc = MakeDoc("<!DOCTYPE html><style>.v { width: var(--w) } .k { height: calc(2em + 1px) }</style>"
                     "<div id=a class=v style='--w: 10px'></div><div id=b class=v style='--w: 20px'></div>"
                     "<div id=c class=k style='font-size: 10px'></div><div id=d class=k></div>",
                     &c);
  EXPECT_EQ(CssOf(*doc, "a").Width.Value(), 10);
  EXPECT_EQ(CssOf(*doc, "b").Width.Value(), 20);
  EXPECT_EQ(CssOf(*doc, "c").Height.Value(), 21);
  EXPECT_EQ(CssOf(*doc, "d").Height.Value(), 33);
}

} // namespace
} // namespace lorimand

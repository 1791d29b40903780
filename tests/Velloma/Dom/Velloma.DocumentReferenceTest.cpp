// Computed styles against headless Chromium: for every element of the pages under
// data/document/pages, the computed values of the properties layout and painting
// read must equal what Chromium's CSS Typed OM reports (data/document/
// chromium-computed.txt, written by tools/document-chromium.mjs), apart from the
// value pairs listed with their reasons in data/document/computed-differences.txt.
#include "Velloma/Dom/Velloma.Document.h"

#include "Velloma/Dom/Velloma.ElMisc.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lorimand {
namespace {

// Setting REPORT_ALL to anything, even an empty string, raises the limit from 80 to 100000 lines.
// The limit shortens only the printed report; the number of differences in the failure message
// stays complete.
const size_t kReportLimit = std::getenv("REPORT_ALL") ? 100000 : 80;
// The path starts at the source directory given by the build, so the tests find their data
// whatever the working directory is.
const std::filesystem::path kData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/document";

// Turns a stored number into its keyword by position: Item("none;left;right", 2) gives "right".
// The order of the words in each list must therefore follow the numeric values of the property. A
// number outside the list gives a text such as "?9", which shows up as a difference instead of
// reading past the end.
std::string Item(std::string_view list, int32_t index) {
  std::vector<std::string> items;
  SplitString(list, items, ";");
  return index >= 0 && static_cast<size_t>(index) < items.size() ? items[index] : "?" + std::to_string(index);
}

// Six significant digits with no trailing zeros: 13.333333 gives "13.3333" and 20.0 gives "20".
// Negative zero prints as "-0" and is turned into "0", because the comparison later on is by text.
std::string Number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return std::string(buf) == "-0" ? "0" : buf;
}

// A keyword length is looked up in the list the caller passes, so the same index can mean "auto"
// for a width and "none" for a max-width. Units without a case of their own are written as px with
// no conversion, which relies on computed lengths being in pixels already.
std::string Length(const TVellomaCssLength& l, std::string_view keywords = "auto") {
  if (l.IsPredefined())
    return Item(keywords, l.Predefined());
  switch (l.Units()) {
  case cssUnitsPercentage: return Number(l.Value()) + "%";
  case cssUnitsNone: return Number(l.Value());
  // Both parts are written out even when one is zero or negative: 50 percent and -10 pixels give
  // "calc(50% + -10px)".
  case cssUnitsCalc:
    return "calc(" + Number(l.PercentPart()) + "% + " + Number(l.Value()) + "px)";
  default: return Number(l.Value()) + "px";
  }
}

// Opaque colours are written as rgb() and all others as rgba(), so an alpha of 255 never shows as
// a fourth number.
std::string Colour(const TVellomaWebColor& c) {
  if (c.Alpha == 255)
    return "rgb(" + std::to_string(c.Red) + ", " + std::to_string(c.Green) + ", " + std::to_string(c.Blue) + ")";
  // Two decimals when they give the same byte back, else three (as browsers write it).
  double a = std::round(c.Alpha / 255.0 * 100) / 100;
  // Alpha 128 rounds to 0.5, and 0.5 * 255 rounds back to 128, so two decimals are enough. Alpha
  // 127 also rounds to 0.5, which gives back 128, so it is written with three decimals as 0.498.
  if (std::lround(a * 255) != c.Alpha)
    a = std::round(c.Alpha / 255.0 * 1000) / 1000;
  return "rgba(" + std::to_string(c.Red) + ", " + std::to_string(c.Green) + ", " + std::to_string(c.Blue) + ", " +
         Number(a) + ")";
}

// The position of each word is the value of Display it stands for. A display value added in the
// middle of the enumeration needs its word at the same place here, or every later value gets the
// wrong name.
const char* kDisplay =
    "none;block;inline;inline-block;inline-table;list-item;table;table-caption;table-cell;table-column;"
    "table-column-group;table-footer-group;table-header-group;table-row;table-row-group;inline-text;flex;"
    "inline-flex;grid;inline-grid;flow-root";
const char* kBorderStyles = "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
const char* kAlign = "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end";
// Indexed by ListStyleType: 6 is decimal, 17 lower-roman and 20 upper-roman.
const char* kListTypes =
    "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
    "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;"
    "upper-latin;upper-roman";

// Our computed value of one property, written the way CSS Typed OM writes it.
std::string Computed(const TVellomaCssProperties& c, const std::string& p) {
  // Serves the four sides alike. The letter picks the part: 'w' the width, 's' the style and
  // anything else the colour.
  const auto border = [&](const TVellomaCssBorder& b, char what) {
    if (what == 'w')
      return Length(b.Width, "thin;medium;thick");
    if (what == 's')
      return Item(kBorderStyles, b.Style);
    return Colour(b.Color);
  };
  // Built on the first call and kept for the later ones, since the test asks for thousands of
  // values. The functions capture nothing and get the style as their argument, so keeping them
  // across calls leaves no reference to an old element.
  static const std::map<std::string, std::function<std::string(const TVellomaCssProperties&)>> table = {
      {"display", [](auto& c) { return Item(kDisplay, c.Display); }},
      {"position", [](auto& c) { return Item("static;relative;absolute;fixed", c.Position); }},
      {"float", [](auto& c) { return Item("none;left;right", c.Float); }},
      {"clear", [](auto& c) { return Item("none;left;right;both", c.Clear); }},
      {"visibility", [](auto& c) { return Item("visible;hidden;collapse", c.Visibility); }},
      {"overflow-x", [](auto& c) { return Item("visible;hidden;scroll;auto", c.Overflow); }},
      {"overflow-y", [](auto& c) { return Item("visible;hidden;scroll;auto", c.Overflow); }},
      {"opacity", [](auto& c) { return Number(c.Opacity); }},
      {"z-index", [](auto& c) { return c.ZIndexLength.IsPredefined() ? std::string("auto") : std::to_string(c.ZIndex()); }},
      {"text-align",
       [](auto& c) { return Item("left;right;center;justify;-webkit-center;-webkit-left;-webkit-right", c.TextAlign); }},
      {"white-space", [](auto& c) { return Item("normal;nowrap;pre;pre-line;pre-wrap", c.WhiteSpace); }},
      {"vertical-align",
       [](auto& c) { return Item("baseline;sub;super;top;text-top;middle;bottom;text-bottom", c.VerticalAlign); }},
      {"text-indent", [](auto& c) { return Length(c.TextIndent); }},
      {"line-height", [](auto& c) { return Length(c.LineHeight, "normal"); }},
      {"font-size", [](auto& c) { return Number(c.FontSize()) + "px"; }},
      {"font-weight", [](auto& c) { return Number(c.FontWeight.Value()); }},
      {"font-style", [](auto& c) { return Item("normal;italic", c.FontStyle); }},
      {"color", [](auto& c) { return Colour(c.Color); }},
      {"box-sizing", [](auto& c) { return Item("content-box;border-box", c.BoxSizing); }},
      {"width", [](auto& c) { return Length(c.Width); }},
      {"height", [](auto& c) { return Length(c.Height); }},
      {"min-width", [](auto& c) { return Length(c.MinWidth); }},
      {"min-height", [](auto& c) { return Length(c.MinHeight); }},
      {"max-width", [](auto& c) { return Length(c.MaxWidth, "none"); }},
      {"max-height", [](auto& c) { return Length(c.MaxHeight, "none"); }},
      {"margin-left", [](auto& c) { return Length(c.Margins.Left); }},
      {"margin-right", [](auto& c) { return Length(c.Margins.Right); }},
      {"margin-top", [](auto& c) { return Length(c.Margins.Top); }},
      {"margin-bottom", [](auto& c) { return Length(c.Margins.Bottom); }},
      {"padding-left", [](auto& c) { return Length(c.Paddings.Left); }},
      {"padding-right", [](auto& c) { return Length(c.Paddings.Right); }},
      {"padding-top", [](auto& c) { return Length(c.Paddings.Top); }},
      {"padding-bottom", [](auto& c) { return Length(c.Paddings.Bottom); }},
      {"left", [](auto& c) { return Length(c.Offsets.Left); }},
      {"top", [](auto& c) { return Length(c.Offsets.Top); }},
      {"right", [](auto& c) { return Length(c.Offsets.Right); }},
      {"bottom", [](auto& c) { return Length(c.Offsets.Bottom); }},
      {"list-style-type", [](auto& c) { return Item(kListTypes, c.ListStyleType); }},
      {"list-style-position", [](auto& c) { return Item("inside;outside", c.ListStylePosition); }},
      {"border-collapse", [](auto& c) { return Item("collapse;separate", c.BorderCollapse); }},
      {"caption-side", [](auto& c) { return Item("top;bottom", c.CaptionSide); }},
      {"border-spacing",
       [](auto& c) {
         // Equal distances collapse to one value, as in "2px"; different ones give "2px 4px",
         // horizontal first.
         const std::string x = Length(c.BorderSpacingX), y = Length(c.BorderSpacingY);
         return x == y ? x : x + " " + y;
       }},
      {"flex-direction", [](auto& c) { return Item("row;row-reverse;column;column-reverse", c.FlexDirection); }},
      {"flex-wrap", [](auto& c) { return Item("nowrap;wrap;wrap-reverse", c.FlexWrap); }},
      {"flex-basis", [](auto& c) { return Length(c.FlexBasis, "auto;content;fit-content;min-content;max-content"); }},
      {"flex-grow", [](auto& c) { return Number(c.FlexGrow); }},
      {"flex-shrink", [](auto& c) { return Number(c.FlexShrink); }},
      {"order", [](auto& c) { return std::to_string(c.Order); }},
      {"justify-content",
       [](auto& c) {
         return Item("normal;flex-start;flex-end;center;space-between;space-around;start;end;left;right;"
                     "space-evenly;stretch", c.JustifyContent);
       }},
      {"align-content",
       [](auto& c) {
         return Item("flex-start;start;flex-end;end;center;space-between;space-around;stretch", c.AlignContent);
       }},
      {"align-items", [](auto& c) { return Item(kAlign, c.AlignItems); }},
      {"align-self", [](auto& c) { return Item(kAlign, c.AlignSelf); }},
      {"row-gap", [](auto& c) { return Length(c.RowGap, "normal"); }},
      {"column-gap", [](auto& c) { return Length(c.ColumnGap, "normal"); }},
      {"background-color", [](auto& c) { return Colour(c.Background->Color); }},
      {"cursor", [](auto& c) { return c.Cursor; }},
      {"text-transform", [](auto& c) { return Item("none;capitalize;uppercase;lowercase", c.TextTransform); }},
  };
  // The twelve border longhands are taken apart by name instead of being listed in the table.
  // border-collapse and border-spacing have the same prefix but are no side of a border, so they
  // must go on to the table.
  if (p.rfind("border-", 0) == 0 && p != "border-collapse" && p != "border-spacing") {
    // In "border-left-width" the second hyphen is at position 11, so the four characters from
    // position 7 give "left".
    const std::string side = p.substr(7, p.find('-', 7) - 7);
    // The last letter tells the longhands apart: width ends in h, style in e, and what is left is
    // taken as color.
    const char what = p.back() == 'h' ? 'w' : p.back() == 'e' ? 's' : 'c';
    const TVellomaCssBorder& b = side == "left" ? c.Borders.Left : side == "top" ? c.Borders.Top
                                 : side == "right" ? c.Borders.Right : c.Borders.Bottom;
    return border(b, what);
  }
  // A property missing from the table gives "?", so a new property in the reference data fails the
  // test until it gets an entry here or a listed difference.
  const auto it = table.find(p);
  return it == table.end() ? "?" : it->second(c);
}

// Collects elements in document order, a parent before its children. The place in the result is
// the index the reference data uses, so order and filter must agree with the tool that wrote it.
// Generated elements and those with a negative tag id are left out of the list, but their children
// are still visited.
void Walk(TVellomaElement* e, std::vector<TVellomaElement*>& out) {
  if (e->TagId() >= 0 && !e->IsGenerated())
    out.push_back(e);
  for (TVellomaElement* c : e->Children())
    if (!c->IsText() && !c->IsWhiteSpace() && !c->IsComment())
      Walk(c, out);
}

// property, Chromium's value, ours, and where: "*", a tag, or page:index.
struct TDifference {
  std::string Property, Chromium, Ours, Where;
};

// Each reference line has five fields separated by tabs: page, element index, tag, property and
// value. The page is built when it first appears, the element is found by its index, and the value
// is compared as text. Mismatches are collected and reported together at the end, so one run shows
// them all.
TEST(DocumentReference, ComputedStylesEqualChromium) {
  std::ifstream ref(kData / "chromium-computed.txt");
  ASSERT_TRUE(ref) << "run node tools/document-chromium.mjs";
  std::vector<TDifference> allowed;
  {
    // If this file cannot be opened, the loop does not run and the list stays empty, so every
    // difference then counts as a failure.
    std::ifstream in(kData / "computed-differences.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#')
        continue;
      std::vector<std::string> f;
      std::stringstream ss(line);
      std::string part;
      while (std::getline(ss, part, '\t'))
        f.push_back(part);
      // Fields after the fourth, such as a reason, are ignored, and a line with fewer than four is
      // dropped without a message.
      if (f.size() >= 4)
        allowed.push_back({f[0], f[1], f[2], f[3]});
    }
  }
  const auto isAllowed = [&](const std::string& p, const std::string& chromium, const std::string& ours,
                             const std::string& tag, const std::string& place) {
    // A "*" matches anything in each of the four fields, and the first entry that fits decides.
    // The last field can be as narrow as one element, written as the page, a colon and the index.
    for (const TDifference& d : allowed)
      if ((d.Property == "*" || d.Property == p) && (d.Chromium == "*" || d.Chromium == chromium) &&
          (d.Ours == "*" || d.Ours == ours) && (d.Where == "*" || d.Where == tag || d.Where == place))
        return true;
    return false;
  };
  TDocContainer container;  // outlives the documents, which give their fonts back to it
  std::map<std::string, std::unique_ptr<TVellomaDocument>> docs;
  // These pointers lead into the documents held by docs. They stay good because no page is edited
  // or released while the lines are read.
  std::map<std::string, std::vector<TVellomaElement*>> elements;
  std::vector<std::string> failures;
  size_t compared = 0;
  std::string line;
  while (std::getline(ref, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '\t'))
      f.push_back(part);
    // std::getline yields no field after a trailing tab, so a line whose last value is empty has
    // four fields and is skipped as well.
    if (f.size() != 5)
      continue;
    const std::string& page = f[0];
    // Pages are parsed once and kept, since many lines refer to the same page.
    if (!docs.count(page)) {
      std::ifstream in(kData / "pages" / page);
      std::stringstream text;
      text << in.rdbuf();
      docs[page] = MakeDoc(text.str(), &container);
      Walk(docs[page]->Root(), elements[page]);
    }
    const size_t index = std::stoul(f[1]);
    const auto& list = elements[page];
    // The tag is checked along with the index. If the two trees differ, the index points at
    // another element, and comparing its values would bury the real cause under false differences.
    if (index >= list.size() || list[index]->TagName() != f[2]) {
      failures.push_back(page + " " + f[1] + ": element " + f[2] + " not at this position");
      continue;
    }
    const std::string ours = Computed(list[index]->Css(), f[3]);
    ++compared;
    if (ours != f[4] && !isAllowed(f[3], f[4], ours, f[2], page + ":" + f[1]))
      failures.push_back(page + " " + f[1] + " " + f[2] + " " + f[3] + ": chromium " + f[4] + ", ours " + ours);
  }
  // Without this floor, an empty or cut-off reference file would pass with nothing compared. Lines
  // whose element was not found do not count.
  EXPECT_GT(compared, 5000u);
  std::string report;
  for (size_t i = 0; i < failures.size() && i < kReportLimit; ++i)
    report += failures[i] + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " differences:\n" << report;
}

} // namespace
} // namespace lorimand

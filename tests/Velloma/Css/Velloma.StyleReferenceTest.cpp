// The declared values the engine stores for a corpus of declarations, compared with
// the longhands headless Chromium's CSSOM reports for them (fixture written by
// tools/css-longhands.mjs). Both sides are brought to one text form: the engine's
// values are written as CSS, Chromium's keywords that the engine stores as numbers
// (thin, center, initial ...) are turned into those numbers' text. Declarations the
// engine treats differently on purpose are listed, with the reason, in
// css-longhands-differences.txt.

#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace lorimand {
namespace {

// The fixture and the list of differences are both read from this directory under the source root.
const std::filesystem::path DataDir = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data";

// Six significant digits with trailing zeros dropped, so 10.0 becomes "10" and 37.795276 becomes
// "37.7953". Float noise beyond the sixth digit therefore does not count as a difference between
// the two sides.
std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// The current-colour flag is tested first, so the channels of such a colour are not looked at. An
// opaque colour takes the rgb() form. Other colours take rgba() with the alpha as a fraction, so
// alpha 128 ends as "0.5".
std::string ColourText(const TVellomaWebColor& c) {
  if (c.IsCurrentColor)
    return "currentcolor";
  std::string rgb = std::to_string(c.Red) + ", " + std::to_string(c.Green) + ", " + std::to_string(c.Blue);
  if (c.Alpha == 255)
    return "rgb(" + rgb + ")";
  char a[16];
  // Two decimals hide a rounding difference of one step: alpha 76 and alpha 77 both print as 0.30.
  std::snprintf(a, sizeof a, "%.2f", c.Alpha / 255.0);
  std::string alpha = a;
  // The trimming stops at the decimal point at the latest. Alpha 0 goes from "0.00" to "0." here,
  // and the next test removes the point.
  while (alpha.back() == '0')
    alpha.pop_back();
  if (alpha.back() == '.')
    alpha.pop_back();
  return "rgba(" + rgb + ", " + alpha + ")";
}

// Chromium's text of a colour ("red", "rgb(1, 2, 3)", "rgba(0, 0, 0, 0.5)",
// "currentcolor") in ColourText's form.
std::string NormalColour(const std::string& text) {
  if (text == "currentcolor")
    return text;
  // Both successful paths below go through a TVellomaWebColor and ColourText, so a named colour
  // and its rgb() spelling end as the same text.
  TVellomaWebColor c;
  if (TVellomaWebColor::FromName(text, c))
    return ColourText(c);
  // The alpha of 1 stays in place for the rgb() form, whose scan fills three numbers. With 0.5 the
  // product is 127.5, which the default rounding takes to the even 128, and ColourText prints that
  // as 0.5 again.
  double r = 0, g = 0, b = 0, a = 1;
  if (std::sscanf(text.c_str(), "rgba(%lf, %lf, %lf, %lf)", &r, &g, &b, &a) == 4 ||
      std::sscanf(text.c_str(), "rgb(%lf, %lf, %lf)", &r, &g, &b) == 3)
    return ColourText(TVellomaWebColor::Create(uint8_t(r), uint8_t(g), uint8_t(b),
                                               uint8_t(std::nearbyint(a * 255))));
  // A question mark marks text that could not be read. ColourText does not produce one, so the
  // case fails visibly and shows the original text.
  return "?" + text;
}

// Writes one length by its form: a keyword index, a percentage with pixels, a bare number, or a
// number with a unit. The keyword and calc forms must be dealt with before the unit lookup at the
// end, which expects a unit from the name list.
std::string LengthText(int32_t id, const TVellomaCssLength& l) {
  if (l.IsPredefined()) {
    // A predefined length holds just an index, and its word depends on the property: index 0 is
    // "none" for max-width, "normal" for line-height and "auto" by default. The order of each list
    // must follow the indexes the engine stores.
    std::string_view list;
    switch (id) {
    case vsid_max_width:
    case vsid_max_height:
      list = "none";
      break;
    case vsid_font_size:
      list = VellomaFontSizeKeywords;
      break;
    case vsid_line_height:
    case vsid_row_gap:
    case vsid_column_gap:
      list = "normal";
      break;
    case vsid_font_weight:
      list = "normal;bold;bolder;lighter";
      break;
    case vsid_flex_basis:
      list = "auto;content;fit-content;min-content;max-content";
      break;
    case vsid_text_decoration_thickness:
      list = "auto;from-font";
      break;
    case vsid_grid_template_columns:
    case vsid_grid_template_rows:
      list = "none";
      break;
    default:
      list = "auto";
      break;
    }
    std::vector<std::string> names;
    SplitString(list, names, ";");
    const auto i = size_t(l.Predefined());
    // An index past the list gives a marked text such as "?kw7" instead of a read out of range. A
    // negative index becomes a huge size_t and ends here too.
    return i < names.size() ? names[i] : "?kw" + std::to_string(i);
  }
  // The sign of the pixel part becomes the operator, so 100 percent with -20 pixels reads
  // "calc(100% - 20px)". NormalItem builds the same form for offsets from the far edge.
  if (l.Units() == cssUnitsCalc)
    return "calc(" + Num(l.PercentPart()) + "% " + (l.Value() < 0 ? "- " : "+ ") + Num(std::fabs(l.Value())) + "px)";
  if (l.Units() == cssUnitsNone) {
    // A span is stored as a negative number without a unit, so -3 reads "span 3". A negative line
    // number does not meet this test, because the engine stores it with the px unit.
    const bool gridLine = id == vsid_grid_column_start || id == vsid_grid_column_end || id == vsid_grid_row_start ||
                          id == vsid_grid_row_end;
    if (gridLine && l.Value() < 0)
      return "span " + Num(-l.Value());
    return Num(l.Value());
  }
  std::vector<std::string> units;
  SplitString(VellomaCssUnitNames, units, ";");
  // Unit values start one ahead of the name list: unit 1 has the name at index 0. The names must
  // stay in the order of the unit constants.
  return Num(l.Value()) + units[l.Units() - 1];
}

// The sign is checked before the cast to size_t. An index outside the list gives text such as
// "?9", which shows the stored number when the comparison fails.
std::string KeywordName(std::string_view list, int32_t index) {
  std::vector<std::string> names;
  SplitString(list, names, ";");
  return index >= 0 && size_t(index) < names.size() ? names[size_t(index)] : std::string("?").append(std::to_string(index));
}

// Names are held without quotes, separated by commas. Those with a space get quotes back, so My
// Font,serif becomes "My Font", serif.
std::string FamilyText(const std::string& stored) {
  std::vector<std::string> families;
  SplitString(stored, families, ",");
  std::string out;
  for (const auto& f : families) {
    if (!out.empty())
      out += ", ";
    out += f.find(' ') != std::string::npos ? "\"" + f + "\"" : f;
  }
  return out;
}

// A url is tried first, then a function such as a gradient is written out token by token, and
// anything else uses the token's own text.
std::string ImageText(const TVellomaCssToken& t) {
  std::string url;
  if (ParseUrl(&t, url))
    return "url(\"" + url + "\")";
  if (t.Kind == ctkFunctionBlock) {
    // Tokens apart by one space, commas followed by one; a bare 0 is 0px.
    std::string s = t.Value + "(";
    // Starting as if after a comma keeps a space from being written right behind the opening
    // parenthesis.
    bool afterComma = true;
    for (const auto& c : t.Children) {
      if (c.Kind == ',') {
        s += ", ";
        afterComma = true;
        continue;
      }
      if (!afterComma)
        s += ' ';
      // The change from 0 to 0px reaches the direct children of the function. A nested function is
      // written whole by its own ToText.
      s += c.Kind == ctkNumber && c.Number == 0 ? "0px" : c.ToText(true);
      afterComma = false;
    }
    return s + ")";
  }
  return t.ToText(true);
}

// The separator depends on the text so far and not on the position, so an empty text at the start
// of the list leaves no comma behind.
template <class T, class F>
std::string Joined(const std::vector<T>& list, F f) {
  std::string s;
  for (const auto& item : list) {
    if (!s.empty())
      s += ", ";
    s += f(item);
  }
  return s;
}

// The engine's value of one property as CSS text, in Chromium's form.
std::string EngineText(int32_t id, const TVellomaPropertyValue& v) {
  static const int32_t whiteSpace = vsid_white_space;
  // Each stored kind has its own text form. Kinds and indexes without one give text starting with
  // "?", so a gap in this function shows up as a failed comparison.
  switch (v.Kind) {
  case pvkInherit:
    return "inherit";
  case pvkLength:
    return LengthText(id, v.Length);
  case pvkNumber:
    return Num(v.Number);
  case pvkColor:
    return ColourText(v.Color);
  case pvkKeyword:
    // For order the keyword field carries the integer itself, so there is no list to look it up
    // in.
    if (id == vsid_order)
      return std::to_string(v.Keyword);
    // The lines are a bit set: underline is 1, overline 2 and line-through 4. A value of 5 reads
    // "underline line-through", in bit order whatever the order in the declaration.
    if (id == vsid_text_decoration_line) {
      if (v.Keyword == 0)
        return "none";
      std::string s;
      for (int bit = 0; bit < 3; ++bit)
        if (v.Keyword & (1 << bit))
          s += std::string(s.empty() ? "" : " ") + KeywordName("underline;overline;line-through", bit);
      return s;
    }
    if (id == whiteSpace) {
      // One engine index stands for a pair of Chromium longhands. The pairs have the form in which
      // ReadFixture joins white-space-collapse and text-wrap-mode, so index 1 reads "collapse
      // nowrap".
      static const char* pairs[] = {"collapse wrap", "collapse nowrap", "preserve nowrap", "preserve-breaks wrap",
                                    "preserve wrap"};
      return v.Keyword >= 0 && v.Keyword < 5 ? pairs[v.Keyword] : "?";
    }
    // Outline styles continue the border style list with one more word, so "auto" has the index
    // just after the last border style.
    if (id == InternStringId("outline-style"))
      return KeywordName(std::string(VellomaBorderStyleNames) + ";auto", v.Keyword);
    if (id == InternStringId("overflow-x") || id == InternStringId("overflow-y"))
      return KeywordName(KeywordListOf(vsid_overflow), v.Keyword);
    if (id == vsid_align_items || id == vsid_align_self || id == vsid_justify_items || id == vsid_justify_self) {
      // The low byte is the index of the name and the higher bits are modifiers. The value 2052 is
      // 0x804, which reads as "safe" and name 4. The bit 0x200, set for "first baseline", has no
      // test here, so that value prints as the plain name.
      const int32_t base = v.Keyword & 0xFF;
      const std::string name = KeywordName(VellomaAlignmentKeywords, base);
      if (v.Keyword & 0x800)
        return "safe " + name;
      if (v.Keyword & 0x400)
        return "unsafe " + name;
      if (v.Keyword & 0x100)
        return "last " + name;
      return name;
    }
    return KeywordName(KeywordListOf(id), v.Keyword);
  case pvkString:
    if (id == vsid_font_family)
      return FamilyText(v.Text);
    if (id == vsid_list_style_image)
      return v.Text.empty() ? "none" : "url(\"" + v.Text + "\")";
    return v.Text;
  case pvkStringList: {
    std::string s;
    for (const auto& item : v.StringList)
      s += (s.empty() ? "" : " ") + item;
    return s;
  }
  case pvkIntegerList:
    return Joined(v.IntegerList, [&](int32_t i) { return KeywordName(KeywordListOf(id), i); });
  case pvkLengthList:
    if (id == vsid_grid_template_columns || id == vsid_grid_template_rows) {
      std::string s;
      // minmax() is three entries: a marker, the minimum and the maximum.
      for (size_t i = 0; i < v.LengthList.size(); ++i) {
        const auto& l = v.LengthList[i];
        // The id 0 keeps the property's own list out of it: under a grid template id, a predefined
        // 0 would read "none".
        std::string item = LengthText(0, l);
        // The bound makes sure both sizes are there before they are read. Stepping over them keeps
        // them from being written again as tracks: 1fr minmax(10px, 2fr) is stored as four entries
        // and gives two items.
        if (l.IsPredefined() && l.Predefined() == 32766 && i + 2 < v.LengthList.size()) {
          item = "minmax(" + LengthText(0, v.LengthList[i + 1]) + ", " + LengthText(0, v.LengthList[i + 2]) + ")";
          i += 2;
        }
        s += (s.empty() ? "" : " ") + item;
      }
      return s;
    }
    return Joined(v.LengthList, [&](const TVellomaCssLength& l) { return LengthText(id, l); });
  case pvkSizeList:
    return Joined(v.SizeList, [&](const TVellomaCssSize& s) -> std::string {
      const auto part = [](const TVellomaCssLength& l) {
        return l.IsPredefined() ? KeywordName("auto;cover;contain", l.Predefined()) : LengthText(0, l);
      };
      // A predefined width above 0 is cover or contain, which describes the whole size, so the
      // height is left out.
      if (s.Width.IsPredefined() && s.Width.Predefined() > 0)
        return part(s.Width);
      // With an auto height, an auto width shortens to the single word, while a width of 50px
      // reads "50px auto". An auto width beside a set height falls through to the last return and
      // gives both parts.
      if (s.Height.IsPredefined() && s.Height.Predefined() == 0)
        return s.Width.IsPredefined() ? "auto" : part(s.Width) + " auto";
      return part(s.Width) + " " + part(s.Height);
    });
  case pvkTokens:
    if (id == vsid_background_image)
      return Joined(v.Tokens, [](const TVellomaCssToken& t) { return ImageText(t); });
    return "?tokens";
  default:
    return "?kind" + std::to_string(int(v.Kind));
  }
}

// Chromium's longhands that the engine models, by the engine's name.
const std::set<std::string>& ModelledNames() {
  // The loop relies on the property ids being consecutive from vsid_background to
  // vsid_counter_increment. ReadFixture drops names that are not in this set, while the test still
  // reports the engine's values for them, so a new longhand outside the range has to be added by
  // hand below.
  static const std::set<std::string> names = [] {
    std::set<std::string> s;
    for (int32_t id = vsid_background; id <= vsid_counter_increment; ++id)
      s.insert(StringIdToName(id));
    s.insert("overflow-x");
    s.insert("overflow-y");
    for (const char* name : {"outline-color", "outline-style", "outline-width", "outline-offset"})
      s.insert(name);
    return s;
  }();
  return names;
}

// The initial value of a longhand in the engine's text form (for Chromium's
// "initial" inside shorthands).
std::string InitialText(const std::string& name) {
  // NormalItem returns these texts without further conversion, so they must already be in final
  // form: 0% and not left, 3px and not medium.
  static const std::map<std::string, std::string> values = {
      {"background-image", "none"},
      {"background-position-x", "0%"},
      {"background-position-y", "0%"},
      {"background-size", "auto"},
      {"background-repeat", "repeat"},
      {"background-attachment", "scroll"},
      {"background-origin", "padding-box"},
      {"background-clip", "border-box"},
      {"background-color", "rgba(0, 0, 0, 0)"},
      {"text-decoration-thickness", "auto"},
      {"text-decoration-style", "solid"},
      {"text-decoration-color", "currentcolor"},
      {"text-decoration-line", "none"},
      {"list-style-position", "outside"},
      {"list-style-image", "none"},
      {"list-style-type", "disc"},
      {"font-style", "normal"},
      {"font-variant", "normal"},
      {"font-weight", "normal"},
      {"font-size", "medium"},
      {"line-height", "normal"},
      {"outline-color", "currentcolor"},
      {"outline-style", "none"},
      {"outline-width", "3px"},
  };
  const auto it = values.find(name);
  return it == values.end() ? "?initial " + name : it->second;
}

bool IsColourProperty(const std::string& name) {
  return name == "color" || name == "background-color" || name.ends_with("-color");
}

// One comma-separated item of Chromium's value for a longhand, in the engine's form.
std::string NormalItem(const std::string& name, const std::string& item) {
  // This has to come before the colour test, since NormalColour would not recognise the word and
  // would mark it as unreadable.
  if (item == "initial")
    return InitialText(name);
  if (IsColourProperty(name))
    return NormalColour(item);
  if ((name.starts_with("border-") && name.ends_with("-width")) || name == "outline-width") {
    if (item == "thin")
      return "1px";
    if (item == "medium")
      return "3px";
    if (item == "thick")
      return "5px";
  }
  if (name == "background-position-x" || name == "background-position-y") {
    static const std::map<std::string, std::string> kw = {{"left", "0%"},    {"top", "0%"},    {"center", "50%"},
                                                          {"right", "100%"}, {"bottom", "100%"}};
    const auto it = kw.find(item);
    if (it != kw.end())
      return it->second;
    // An edge and an offset: the engine keeps the distance from the left or top.
    const size_t space = item.find(' ');
    // From the left or top the offset is already the distance wanted. From the far edge it is
    // turned round: "right 10%" becomes 90%, and "right 10px" becomes "calc(100% - 10px)".
    if (space != std::string::npos) {
      const std::string edge = item.substr(0, space), offset = item.substr(space + 1);
      const bool far = edge == "right" || edge == "bottom";
      if (!far)
        return offset;
      const double v = std::stod(offset);
      if (offset.ends_with("%"))
        return Num(100 - v) + "%";
      return "calc(100% - " + Num(v) + "px)";
    }
  }
  // A math function that Chromium folded to one value.
  if (item.starts_with("calc(") && item.ends_with(")") && item.find(' ') == std::string::npos)
    return item.substr(5, item.size() - 6);
  // A sum such as calc(100% - 20px) arrives here unchanged, because the space in it rules out the
  // unwrapping above. LengthText writes the same form.
  return item;
}

std::string NormalValue(const std::string& name, const std::string& value) {
  // The engine holds opacity as a number, so 50% has to read 0.5. The test on the last character
  // works because ReadFixture appends the priority after this call.
  if (name == "opacity" && value.ends_with("%"))
    return Num(std::stod(value) / 100);
  // Only background longhands other than the colour are taken as layers. Commas in other values,
  // such as a font-family list, stay untouched.
  const bool layered = name.starts_with("background-") && name != "background-color";
  if (!layered)
    return NormalItem(name, value);
  // Split at top-level commas.
  std::string out, item;
  // Commas inside parentheses belong to a function, so linear-gradient(red, blue), none is two
  // items and not three.
  int depth = 0;
  const auto flush = [&] {
    out += (out.empty() ? "" : ", ") + NormalItem(name, TrimChars(item, " "));
    item.clear();
  };
  for (char c : value) {
    if (c == '(')
      ++depth;
    if (c == ')')
      --depth;
    if (c == ',' && depth == 0)
      flush();
    else
      item += c;
  }
  // The last item has no comma after it and would be lost without this call.
  flush();
  return out;
}

// Both sides of the test are maps by name, so the order of longhands does not matter, while a
// missing or an extra one fails the comparison.
struct TCase {
  std::string Declaration;
  std::map<std::string, std::string> Longhands;  // engine name -> normalised value
};

// A line starting with "> " opens a case, and the lines after it hold name, value and an optional
// "important", separated by tabs. A file that cannot be opened gives an empty list, which the test
// reports.
std::vector<TCase> ReadFixture() {
  std::ifstream in(DataDir / "css-longhands.txt");
  std::vector<TCase> cases;
  std::string line;
  std::string collapse, wrap;
  // The two halves of white-space may come in either order, so they are joined when the case ends.
  // The priority is kept with the wrap half alone, which puts it once, at the end of the joined
  // text.
  const auto finish = [&] {
    if (!cases.empty() && !collapse.empty())
      cases.back().Longhands["white-space"] = collapse + " " + wrap;
    collapse.clear();
    wrap.clear();
  };
  while (std::getline(in, line)) {
    if (line.starts_with("#") || line.empty())
      continue;
    if (line.starts_with("> ")) {
      // Must run before the new case is added, because it writes to the last case in the list.
      finish();
      cases.push_back({line.substr(2), {}});
      continue;
    }
    std::vector<std::string> f;
    std::string cell;
    std::istringstream cells(line);
    while (std::getline(cells, cell, '\t'))
      f.push_back(cell);
    // Skips a name without a value and lines that come before the first declaration, for which
    // there would be no case to write to.
    if (f.size() < 2 || cases.empty())
      continue;
    const std::string name = f[0];
    // The priority goes with the value, as the engine's values carry their flag.
    const std::string priority = f.size() > 2 && f[2] == "important" ? " !important" : "";
    const std::string& value = f[1];
    auto& out = cases.back().Longhands;
    if (name == "white-space-collapse") {
      collapse = value;
    } else if (name == "text-wrap-mode") {
      wrap = value + priority;
    } else if (name == "-webkit-border-horizontal-spacing") {
      out["-velloma-border-spacing-x"] = value + priority;
    } else if (name == "-webkit-border-vertical-spacing") {
      out["-velloma-border-spacing-y"] = value + priority;
    } else if (name.ends_with("-radius") && name.starts_with("border-")) {
      // Two radii are split into the engine's x and y entries: "10px 20px" gives 10px and 20px. A
      // single value has no space and serves both.
      const size_t space = value.find(' ');
      out[name + "-x"] = NormalValue(name, value.substr(0, space)) + priority;
      out[name + "-y"] = NormalValue(name, space == std::string::npos ? value : value.substr(space + 1)) + priority;
    } else if (name == "font-variant-caps") {
      out["font-variant"] = NormalValue("font-variant", value) + priority;
    } else if (ModelledNames().count(name)) {
      out[name] = NormalValue(name, value) + priority;
    }
  }
  // No further declaration line follows the last case, so its white-space is joined here.
  finish();
  return cases;
}

// Each line holds a declaration, a tab and the reason. Without a tab the whole line is the
// declaration and the reason is empty. With no file the map is empty and no case is excused.
std::map<std::string, std::string> ReadDifferences() {
  std::ifstream in(DataDir / "css-longhands-differences.txt");
  std::map<std::string, std::string> d;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#") || line.empty())
      continue;
    const size_t tab = line.find('\t');
    d[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
  }
  return d;
}

TEST(VellomaStyleReference, LonghandsEqualChromiumCssom) {
  const std::vector<TCase> cases = ReadFixture();
  ASSERT_FALSE(cases.empty()) << "missing fixture css-longhands.txt";
  const auto differences = ReadDifferences();
  std::set<std::string> seen;
  // Ids the engine keeps beside the longhands (base URLs, the one-axis overflow).
  const std::set<std::string> engineOnly = {"background-image-baseurl", "list-style-image-baseurl", "overflow"};
  for (const TCase& c : cases) {
    // Recorded before the skip, since the check after the loop looks for the listed differences
    // among these declarations.
    seen.insert(c.Declaration);
    if (differences.count(c.Declaration))
      continue;
    // A new style for each case keeps values and importance from one declaration out of the next.
    TVellomaStyle style;
    style.AddStyleText(c.Declaration, "");
    std::map<std::string, std::string> ours;
    for (const auto& [id, value] : style.Properties()) {
      const std::string& name = StringIdToName(id);
      if (!engineOnly.count(name))
        ours[name] = EngineText(id, value) + (value.Important ? " !important" : "");
    }
    EXPECT_EQ(ours, c.Longhands) << c.Declaration;
  }
  // Finds entries left in the list after the corpus has changed. The text must match the fixture's
  // declaration exactly, or the entry would excuse nothing.
  for (const auto& [declaration, reason] : differences)
    EXPECT_TRUE(seen.count(declaration)) << "listed difference not in the corpus: " << declaration;
}

} // namespace
} // namespace lorimand

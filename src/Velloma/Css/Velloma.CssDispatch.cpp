/*
 * Turns one declaration (a property id and its tokens) into entries of a TVellomaStyle. Control
 * enters at DispatchProperty, which first settles what does not depend on the property's own
 * grammar: storage-only ids, custom properties, values that must wait for var() or metrics, and
 * CSS-wide keywords. What is left is offered to the background code, then to the shorthand code,
 * and last to DispatchLonghand, which picks a parser by id and stores the typed result. A parser
 * that rejects its tokens leaves the style as it was, so an earlier value of the property stays in
 * force. The only state shared between calls, apart from interned names, is the counter that
 * numbers waiting shorthands.
 */
#include "Velloma/Css/Velloma.CssDispatch.h"

#include "Velloma/Css/Velloma.BackgroundDeclarations.h"
#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Css/Velloma.CssShorthands.h"
#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Css/Velloma.CssVariables.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lorimand {

namespace {

// The masks tell ParseLength and its relatives which token kinds to accept. Without plNonNegative
// a minus sign passes, as margins, offsets and text-indent need.
constexpr int kLengths = plDimension | plPercentage;                                  // 3
// No percentages here: border-spacing takes plain lengths only.
constexpr int kNonNegativeLength = plDimension | plNonNegative;                        // 17
constexpr int kNonNegative = plDimension | plPercentage | plNonNegative;              // 19
constexpr int kNonNegativeOrNumber = plDimension | plPercentage | plNumber | plNonNegative;  // 23

// Shared by all styles and atomic, so two shorthands never draw the same number. It is incremented
// before use, so the first number handed out is 1.
std::atomic<uint64_t> GDeclarationOrder{0};

// A value that waits for var() or metrics: under the id itself, or as one marker on
// every id the property stores when it stores under other ids.
void StoreWaiting(TVellomaStyle& style, int32_t id, const TVellomaCssTokenList& tokens, std::string_view baseUrl,
                  bool important, bool needsVariables, bool needsMetrics) {
  // Null means that the property stores under its own id, so the raw tokens can wait there as an
  // ordinary token value.
  const std::vector<int32_t>* longhands = ExpansionLonghands(id);
  if (!longhands) {
    TVellomaCssTokenList copy;
    // The caller keeps its tokens, so the style gets a copy of its own that can outlive this call.
    CloneTokens(tokens, copy);
    TVellomaPropertyValue v = TVellomaPropertyValue::MakeTokens(std::move(copy), important, needsVariables);
    v.NeedsMetrics = needsMetrics ? 1 : 0;
    style.SetProperty(id, std::move(v));
    return;
  }
  // The tokens are cloned once into a record that the markers of all the longhands point to, so
  // the shorthand can later be parsed as a whole from any one of them.
  auto pending = std::make_shared<TVellomaPendingShorthand>();
  pending->ShorthandId = id;
  CloneTokens(tokens, pending->Tokens);
  pending->BaseUrl = std::string(baseUrl);
  pending->Important = important ? 1 : 0;
  pending->NeedsVariables = needsVariables ? 1 : 0;
  pending->NeedsMetrics = needsMetrics ? 1 : 0;
  // Drawn once per declaration and not once per longhand: the markers of one shorthand agree on
  // their order, and a shorthand dispatched later has a higher number.
  pending->Order = ++GDeclarationOrder;
  for (int32_t l : *longhands) {
    // The marker's own token list stays empty; the text to parse is in Pending. Each marker
    // repeats the importance and the two flags, so they can be read without following the pointer.
    TVellomaPropertyValue v = TVellomaPropertyValue::MakeTokens({}, important, needsVariables);
    v.NeedsMetrics = needsMetrics ? 1 : 0;
    v.Pending = pending;
    style.SetProperty(l, std::move(v));
  }
}

// align-items, align-self, justify-items, justify-self.
bool ParseAlignment(int32_t id, TVellomaTokenView tokens, int32_t& value) {
  // The result packs a keyword index in the low bits and an optional modifier above it: 0x100
  // last, 0x200 first, 0x400 unsafe, 0x800 safe. Code that compares the keyword must mask the
  // modifier off first.
  if (tokens.empty() || tokens.size() > 2)
    return false;
  for (const TVellomaCssToken* t : tokens)
    if (t->Kind != ctkIdent)
      return false;
  std::string first = TokenIdentText(tokens[0]);
  if (tokens.size() == 1) {
    if (id == vsid_align_items && first == "auto")
      return false;
    // An unknown keyword leaves a negative number in value, so callers may use value only after a
    // true result.
    value = ValueIndex(first, VellomaAlignmentKeywords);
    return value >= 0;
  }
  std::string second = TokenIdentText(tokens[1]);
  // Lets "baseline last" read like "last baseline". "first baseline" gives 3 + 0x200 = 0x203 and
  // "last baseline" gives 0x103.
  if (first == "baseline")
    std::swap(first, second);
  if (second == "baseline" && (first == "first" || first == "last")) {
    value = 3 + (first == "first" ? 0x200 : 0x100);
    return true;
  }
  // The modifier must come first and only a position may follow it: "safe center" passes, while
  // "center safe" and "safe stretch" are rejected.
  if (ValueIndex(second, "center;start;end;self-start;self-end;flex-start;flex-end") < 0 ||
      (first != "safe" && first != "unsafe"))
    return false;
  value = ValueIndex(second, VellomaAlignmentKeywords) + (first == "safe" ? 0x800 : 0x400);
  return true;
}

// One track size of a template: a size or minmax() (a minmax pair is the marker
// 32766 and its two sizes).
bool ParseGridTrack(const TVellomaCssToken* t, std::vector<TVellomaCssLength>& list) {
  TVellomaCssLength l;
  // A minmax() adds three entries for one track, so the length of the list is not the number of
  // tracks. For minmax(10px, 1fr) they are the marker, 10px and 1fr.
  if (IsFunctionNamed(t, "minmax")) {
    const TVellomaTokenPtrs args = TokenPtrs(t->Children);
    // Starts past the end to mean "no comma". A lone argument would then give 1, which the test of
    // args.size() below still rejects.
    size_t comma = args.size();
    for (size_t i = 0; i < args.size(); ++i)
      if (args[i]->Kind == ',') {
        comma = i;
        break;
      }
    // minmax(min, max): exactly one token on each side of the comma; CSS Grid 1
    // 7.2.3: only the maximum may be a flexible size.
    if (comma != 1 || args.size() != 3)
      return false;
    TVellomaCssLength lo, hi;
    // Both sizes are parsed before anything is pushed, so a bad maximum never leaves a marker
    // without its pair in the list.
    if (!ParseLength(args[0], lo, kNonNegative, "auto;min-content;max-content") ||
        !ParseLength(args[2], hi, kNonNegative | plFlex, "auto;min-content;max-content"))
      return false;
    list.push_back(TVellomaCssLength::MakePredefined(32766));
    list.push_back(lo);
    list.push_back(hi);
    return true;
  }
  if (!ParseLength(t, l, kNonNegative | plFlex, "auto;min-content;max-content"))
    return false;
  list.push_back(l);
  return true;
}

// grid-template-columns, grid-template-rows: "none" or a list of sizes, minmax() and
// repeat() with a count (CSS Grid 1 7.2.3; auto-fill and auto-fit are not supported).
// The list keeps at most kVellomaGridMaxTracks tracks, as placement does.
bool ParseGridTrackList(TVellomaTokenView tokens, TVellomaPropertyValue& out, bool important) {
  // "none" is stored as a single predefined length and not as an empty list, so readers must
  // expect either kind of value here.
  if (tokens.size() == 1 && TokenIdentText(tokens[0]) == "none") {
    out = TVellomaPropertyValue::MakeLength(TVellomaCssLength::MakePredefined(0), important);
    return true;
  }
  std::vector<TVellomaCssLength> list;
  // Counted apart from list.size(), because a minmax() track takes three entries.
  size_t tracks = 0;
  for (const TVellomaCssToken* t : tokens) {
    if (IsFunctionNamed(t, "repeat")) {
      const TVellomaTokenPtrs args = TokenPtrs(t->Children);
      // The shortest valid form has three tokens: an integer count of at least 1, the comma and
      // one track.
      if (args.size() < 3 || args[0]->Kind != ctkNumber || args[0]->NumberType != 0 || args[0]->Number < 1 ||
          args[1]->Kind != ',')
        return false;
      // The repeated tracks are parsed once and then copied. For repeat(2, minmax(10px, 1fr)) once
      // has 3 entries and count is 1, so list grows by 6 entries and tracks by 2.
      std::vector<TVellomaCssLength> once;
      size_t count = 0;
      for (size_t i = 2; i < args.size(); ++i, ++count)
        if (!ParseGridTrack(args[i], once))
          return false;
      // The count comes straight from the style sheet and can be huge; clamping it bounds the work
      // and the memory before the loop starts.
      const double times = std::min(double(args[0]->Number), double(kVellomaGridMaxTracks));
      for (double k = 0; k < times && tracks < size_t(kVellomaGridMaxTracks); ++k, tracks += count)
        list.insert(list.end(), once.begin(), once.end());
      continue;
    }
    if (!ParseGridTrack(t, list))
      return false;
    ++tracks;
  }
  if (list.empty())
    return false;
  out = TVellomaPropertyValue::MakeLengthList(std::move(list), important);
  return true;
}

// grid-row-start and its kin: auto, a positive line number, or span and a positive
// count (stored negated); a negative line number, counted from the end of the
// explicit grid, is kept in px units to tell it from a span.
bool ParseGridLine(TVellomaTokenView tokens, TVellomaCssLength& line) {
  // NumberType 0 marks an integer, so 1.5 is no line number. Zero passes neither this test nor the
  // negative one below, so "0" is rejected.
  const auto positiveInteger = [](const TVellomaCssToken* t) {
    return t && t->Kind == ctkNumber && t->NumberType == 0 && t->Number > 0;
  };
  if (tokens.size() == 1 && tokens[0]->Kind == ctkNumber && tokens[0]->NumberType == 0 && tokens[0]->Number < 0) {
    // The unit tells the two negative forms apart: "-2" becomes -2 with px, while "span 2" becomes
    // -2 with no unit. Code that reads the line must look at the unit before the sign.
    line = TVellomaCssLength::Make(tokens[0]->Number, cssUnitsPx);
    return true;
  }
  if (tokens.size() == 1 && TokenIdentText(tokens[0]) == "auto") {
    line = TVellomaCssLength::MakePredefined(0);
    return true;
  }
  if (tokens.size() == 1 && positiveInteger(tokens[0])) {
    line = TVellomaCssLength::Make(tokens[0]->Number, cssUnitsNone);
    return true;
  }
  if (tokens.size() == 2 && TokenIdentText(tokens[0]) == "span" && positiveInteger(tokens[1])) {
    line = TVellomaCssLength::Make(-tokens[1]->Number, cssUnitsNone);
    return true;
  }
  return false;
}

// text-emphasis-position: over is the top bit, under 1, left 2, right 4.
int32_t ParseEmphasisPosition(TVellomaTokenView tokens) {
  // Unsigned, because the first keyword lands in bit 31. The rotation (i + 31) % 32 sends index 0
  // to bit 31, 1 to bit 0, 2 to bit 1 and 3 to bit 2, so "over right" gives 0x80000004, a negative
  // number once cast. Tokens outside the list add no bit.
  uint32_t bits = 0;
  for (const TVellomaCssToken* t : tokens) {
    int32_t i = 0;
    if (ParseKeyword(t, KeywordListOf(vsid_text_emphasis_position), 0, i))
      bits |= 1u << ((i + 31) % 32);
  }
  return static_cast<int32_t>(bits);
}

// The stored value is the keyword's position in the property's list, counted from 0. Reordering a
// list therefore changes the meaning of the stored numbers wherever they are read.
bool StoreKeyword(TVellomaStyle& style, int32_t id, const TVellomaCssToken* single, bool important) {
  int32_t index = 0;
  if (!ParseKeyword(single, KeywordListOf(id), 0, index))
    return false;
  style.SetProperty(id, TVellomaPropertyValue::MakeKeyword(index, important));
  return true;
}

// single is the only token, or null when the value has several; properties that take more than one
// token read tokens instead. Ids with a grammar of their own are cases of the switch, the others
// fall through to the keyword lists below, and an id found in neither stores nothing.
void DispatchLonghand(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, const TVellomaCssToken* single,
                      std::string_view baseUrl, bool important) {
  TVellomaCssLength length;
  TVellomaWebColor colour;
  switch (id) {
  case vsid_color:
  case vsid_background_color:
  case vsid_border_top_color:
  case vsid_border_right_color:
  case vsid_border_bottom_color:
  case vsid_border_left_color:
    if (ParseColor(single, colour))
      style.SetProperty(id, TVellomaPropertyValue::MakeColor(colour, important));
    return;
  case vsid_border_top_width:
  case vsid_border_right_width:
  case vsid_border_bottom_width:
  case vsid_border_left_width:
    if (ParseBorderWidth(single, length))
      style.SetProperty(id, TVellomaPropertyValue::MakeLength(length, important));
    return;
  case vsid_border_spacing: {
    TVellomaCssLength a, b;
    if (ParseLengthPair(tokens, a, b, kNonNegativeLength)) {
      // Nothing is stored under border-spacing itself; readers must ask for the two axis ids,
      // which a style sheet cannot set directly.
      style.SetProperty(vsid__velloma_border_spacing_x, TVellomaPropertyValue::MakeLength(a, important));
      style.SetProperty(vsid__velloma_border_spacing_y, TVellomaPropertyValue::MakeLength(b, important));
    }
    return;
  }
  case vsid_border_top_left_radius:
  case vsid_border_top_right_radius:
  case vsid_border_bottom_right_radius:
  case vsid_border_bottom_left_radius: {
    TVellomaCssLength a, b;
    if (ParseLengthPair(tokens, a, b, kNonNegative)) {
      // The target ids are found by name: for border-top-left-radius they are those of
      // border-top-left-radius-x and border-top-left-radius-y. Both radii are stored together or
      // not at all.
      const std::string& name = StringIdToName(id);
      style.SetProperty(InternStringId(name + "-x"), TVellomaPropertyValue::MakeLength(a, important));
      style.SetProperty(InternStringId(name + "-y"), TVellomaPropertyValue::MakeLength(b, important));
    }
    return;
  }
  case vsid_border_radius_x:
  case vsid_border_radius_y: {
    TVellomaCssLength values[4];
    // n is the number of values read, and 0 stores nothing. The horizontal and vertical radii go
    // to separate sets of ids, each starting at its top-left corner.
    if (const int n = ParseLengthSides(tokens, values, kNonNegative))
      StoreLengthSides(style,
                       id == vsid_border_radius_x ? vsid_border_top_left_radius_x : vsid_border_top_left_radius_y,
                       values, n, important);
    return;
  }
  case vsid_list_style_image: {
    std::string url;
    if (ParseImageUrlOrNone(single, url)) {
      // The URL may be relative to the text it was written in, so its base is stored beside it
      // with the same importance. Storing one without the other could pair a URL with the base of
      // another declaration.
      style.SetProperty(vsid_list_style_image, TVellomaPropertyValue::MakeString(url, important));
      style.SetProperty(vsid_list_style_image_baseurl,
                        TVellomaPropertyValue::MakeString(std::string(baseUrl), important));
    }
    return;
  }
  case vsid_margin_top:
  case vsid_margin_right:
  case vsid_margin_bottom:
  case vsid_margin_left:
  case vsid_top:
  case vsid_right:
  case vsid_bottom:
  case vsid_left:
    StoreLength(style, id, single, "auto", kLengths, important);
    return;
  case vsid_padding_top:
  case vsid_padding_right:
  case vsid_padding_bottom:
  case vsid_padding_left:
    StoreLength(style, id, single, {}, kNonNegative, important);
    return;
  case vsid_width:
  case vsid_height:
  case vsid_min_width:
  case vsid_min_height:
    StoreLength(style, id, single, "auto", kNonNegative, important);
    return;
  case vsid_max_width:
  case vsid_max_height:
    StoreLength(style, id, single, "none", kNonNegative, important);
    return;
  case vsid_text_indent:
    StoreLength(style, id, single, {}, kLengths, important);
    return;
  case vsid_z_index:
    // Integers only, but a negative one is allowed.
    StoreLength(style, id, single, "auto", plInteger, important);
    return;
  case vsid_line_height:
    // A bare number is accepted here besides lengths and percentages, as CSS gives "line-height:
    // 1.5" a meaning of its own.
    StoreLength(style, id, single, "normal", kNonNegativeOrNumber, important);
    return;
  case vsid_font_size:
    StoreLength(style, id, single, VellomaFontSizeKeywords, kNonNegative, important);
    return;
  case vsid_font_family: {
    std::string families;
    if (ParseFontFamilyList(tokens, 0, families))
      style.SetProperty(id, TVellomaPropertyValue::MakeString(families, important));
    return;
  }
  case vsid_font_weight:
    if (ParseFontWeight(single, length))
      style.SetProperty(id, TVellomaPropertyValue::MakeLength(length, important));
    return;
  case vsid_text_decoration_line: {
    int32_t bits = 0;
    if (ParseTextDecorationLine(tokens, bits))
      style.SetProperty(id, TVellomaPropertyValue::MakeKeyword(bits, important));
    return;
  }
  case vsid_text_decoration_color:
  case vsid_text_emphasis_color:
    if (ParseColorOrAuto(single, colour))
      style.SetProperty(id, TVellomaPropertyValue::MakeColor(colour, important));
    return;
  case vsid_text_decoration_thickness:
    StoreLength(style, id, single, "auto;from-font", kNonNegative, important);
    return;
  case vsid_text_emphasis_style:
  case vsid_cursor:
  case vsid_content: {
    std::string text;
    // These values are kept as text, the tokens joined by single spaces, without any check of the
    // grammar; whoever reads the property has to interpret them.
    for (const TVellomaCssToken* t : tokens) {
      if (!text.empty())
        text += ' ';
      t->AppendText(text, true);
    }
    style.SetProperty(id, TVellomaPropertyValue::MakeString(text, important));
    return;
  }
  case vsid_text_emphasis_position:
    style.SetProperty(id, TVellomaPropertyValue::MakeKeyword(ParseEmphasisPosition(tokens), important));
    return;
  case vsid_align_items:
  case vsid_align_self:
  case vsid_justify_items:
  case vsid_justify_self: {
    int32_t value = 0;
    if (ParseAlignment(id, tokens, value))
      style.SetProperty(id, TVellomaPropertyValue::MakeKeyword(value, important));
    return;
  }
  case vsid_flex_grow:
  case vsid_flex_shrink:
    // A negative factor is dropped and not clamped, so the previous value remains. Opacity below
    // does clamp.
    if (single && single->Kind == ctkNumber && single->Number >= 0)
      style.SetProperty(id, TVellomaPropertyValue::MakeNumber(single->Number, important));
    return;
  case vsid_flex_basis:
    StoreLength(style, id, single, "auto;content;fit-content;min-content;max-content", kNonNegative, important);
    return;
  case vsid_opacity:
    // CSS Color 4 4.1: a number or a percentage, clamped to 0..1.
    if (single && (single->Kind == ctkNumber || single->Kind == ctkPercentage)) {
      // "40%" gives 0.4, "150%" gives 1.5 and is stored as 1, and -0.2 is stored as 0.
      double v = single->Number;
      if (single->Kind == ctkPercentage)
        v /= 100;
      style.SetProperty(id, TVellomaPropertyValue::MakeNumber(static_cast<float>(std::clamp(v, 0.0, 1.0)), important));
    }
    return;
  case vsid_order:
    // The bound lies just under the int32_t maximum of 2147483647, so the cast below cannot
    // overflow. A larger order is dropped.
    if (single && single->Kind == ctkNumber && single->NumberType == 0 && std::fabs(single->Number) < 2.1e9f)
      style.SetProperty(
          id, TVellomaPropertyValue::MakeKeyword(static_cast<int32_t>(std::nearbyint(single->Number)), important));
    return;
  case vsid_row_gap:
  case vsid_column_gap:
    StoreLength(style, id, single, "normal", kNonNegative, important);
    return;
  case vsid_grid_template_columns:
  case vsid_grid_template_rows: {
    TVellomaPropertyValue v;
    if (ParseGridTrackList(tokens, v, important))
      style.SetProperty(id, std::move(v));
    return;
  }
  case vsid_grid_column_start:
  case vsid_grid_column_end:
  case vsid_grid_row_start:
  case vsid_grid_row_end:
    if (ParseGridLine(tokens, length))
      style.SetProperty(id, TVellomaPropertyValue::MakeLength(length, important));
    return;
  case vsid_counter_reset:
  case vsid_counter_increment: {
    // One string per token, names and numbers alike: "a 2 b" becomes "a", "2", "b". Matching a
    // number to the name before it is left to the reader of the list.
    std::vector<std::string> list;
    for (const TVellomaCssToken* t : tokens)
      list.push_back(t->ToText(true));
    style.SetProperty(id, TVellomaPropertyValue::MakeStringList(std::move(list), important));
    return;
  }
  case vsid_overflow: {
    // CSS Overflow 3 3.1: one or two keywords (x, then y).
    const std::string_view keywords = KeywordListOf(vsid_overflow);
    int32_t x = 0, y = 0;
    if (tokens.empty() || tokens.size() > 2 || !ParseKeyword(tokens[0], keywords, 0, x))
      return;
    // A single keyword serves both axes: "hidden" sets x and y, while "hidden scroll" gives x
    // hidden and y scroll. Both are parsed before the first store, so a bad second keyword changes
    // nothing.
    y = x;
    if (tokens.size() == 2 && !ParseKeyword(tokens[1], keywords, 0, y))
      return;
    // The plain overflow entry holds the x keyword only; code that needs the vertical one must
    // read overflow-y.
    style.SetProperty(vsid_overflow, TVellomaPropertyValue::MakeKeyword(x, important));
    style.SetProperty(InternStringId("overflow-x"), TVellomaPropertyValue::MakeKeyword(x, important));
    style.SetProperty(InternStringId("overflow-y"), TVellomaPropertyValue::MakeKeyword(y, important));
    return;
  }
  default:
    break;
  }
  // Covers the properties whose whole grammar is one keyword from a list, so such a property needs
  // no case above.
  if (!KeywordListOf(id).empty()) {
    StoreKeyword(style, id, single, important);
    return;
  }
  // These ids are interned at run time and so cannot be case labels; being static, they are looked
  // up by name only once.
  static const int32_t overflowX = InternStringId("overflow-x");
  static const int32_t overflowY = InternStringId("overflow-y");
  if (id == overflowX || id == overflowY) {
    int32_t index = 0;
    // overflow-x and overflow-y have no keyword list of their own, so they borrow that of overflow
    // and their indexes mean the same as those the shorthand stores.
    if (ParseKeyword(single, KeywordListOf(vsid_overflow), 0, index))
      style.SetProperty(id, TVellomaPropertyValue::MakeKeyword(index, important));
  }
  // table-layout is read by table layout from the declared style (not inherited).
  static const int32_t tableLayout = InternStringId("table-layout");
  if (id == tableLayout) {
    int32_t index = 0;
    // Stored as 0 for auto and 1 for fixed.
    if (ParseKeyword(single, "auto;fixed", 0, index))
      style.SetProperty(id, TVellomaPropertyValue::MakeKeyword(index, important));
  }
}

} // namespace

// Ids under which the parsers store the parts of a value. DispatchProperty refuses them as
// declared names, so a style sheet cannot change one part, such as a base URL, without the value
// it belongs to. A new storage-only id has to be added here too.
bool IsInternalPropertyId(int32_t id) {
  switch (id) {
  case vsid_background_image_baseurl:
  case vsid_background_position_x:
  case vsid_background_position_y:
  case vsid_background_gradient:
  case vsid__velloma_border_spacing_x:
  case vsid__velloma_border_spacing_y:
  case vsid_border_top_left_radius_x:
  case vsid_border_top_right_radius_x:
  case vsid_border_bottom_right_radius_x:
  case vsid_border_bottom_left_radius_x:
  case vsid_border_top_left_radius_y:
  case vsid_border_top_right_radius_y:
  case vsid_border_bottom_right_radius_y:
  case vsid_border_bottom_left_radius_y:
  case vsid_list_style_image_baseurl:
    return true;
  default:
    return false;
  }
}

// The order of the steps matters, since each one that recognises the declaration ends the
// dispatch. The parsers near the end may thus assume tokens that are not empty, hold no var() and
// are not a lone CSS-wide keyword.
void DispatchProperty(TVellomaStyle& style, int32_t id, const TVellomaCssTokenList& tokens, std::string_view baseUrl,
                      bool important) {
  const std::string& name = StringIdToName(id);
  if (IsInternalPropertyId(id))
    return;
  // Must come before the test for empty tokens: a custom property may be empty, and that is stored
  // as a value. It also keeps var() inside a custom property as plain tokens under its own id,
  // with a flag that it needs substitution.
  if (IsCustomPropertyName(name)) {
    // CSS Variables 1 2: any valid value, stored as tokens; "inherit" is the
    // CSS-wide keyword.
    if (tokens.size() == 1 && TokenIdentText(&tokens[0]) == "inherit") {
      style.SetInherit(id, important);
      return;
    }
    if (!tokens.empty() && !IsValidDeclarationValue(tokens))
      return;
    TVellomaCssTokenList copy;
    CloneTokens(tokens, copy);
    style.SetProperty(id, TVellomaPropertyValue::MakeTokens(std::move(copy), important, ContainsVar(tokens)));
    return;
  }
  if (tokens.empty())
    return;
  // Checked before any keyword or grammar, because the real tokens are unknown until the variables
  // are substituted.
  if (ContainsVar(tokens)) {
    StoreWaiting(style, id, tokens, baseUrl, important, true, false);
    return;
  }
  // Only when no metrics are current does such a calc() wait; with metrics set, the same tokens go
  // on to the parsers at once.
  if (!CurrentCalcMetrics() && ContainsMetricCalc(tokens)) {
    StoreWaiting(style, id, tokens, baseUrl, important, false, true);
    return;
  }
  // view and single point into tokens and are valid only as long as the caller's list is.
  const TVellomaTokenPtrs view = TokenPtrs(tokens);
  const TVellomaCssToken* single = tokens.size() == 1 ? &tokens[0] : nullptr;
  if (TokenIdentText(single) == "inherit") {
    style.SetInherit(id, important);
    return;
  }
  // CSS Cascade 4 7.3.1, 7.3.3: "initial" is the property's initial value; "unset"
  // inherits where the property inherits and is "initial" elsewhere.
  if (TokenIdentText(single) == "initial" || TokenIdentText(single) == "unset") {
    // The id may still be a shorthand at this point, as shorthands are expanded further down.
    style.SetCssWideKeyword(id, TokenIdentText(single) == "initial" ? pvkInitial : pvkUnset, important);
    return;
  }
  // For color itself, currentcolor would refer to the very value being set, so CSS defines it as
  // inherit. For other properties it goes on to their parsers.
  if (id == vsid_color && TokenIdentText(single) == "currentcolor") {
    style.SetInherit(id, important);
    return;
  }
  // word-wrap is the older name of overflow-wrap; from here on both store under one id, so the
  // later of two declarations replaces the earlier whichever name it used.
  if (id == vsid_word_wrap)
    id = vsid_overflow_wrap;
  if (AddBackgroundDeclaration(style, id, view, baseUrl, important))
    return;
  if (ExpandShorthand(style, id, view, baseUrl, important))
    return;
  DispatchLonghand(style, id, view, single, baseUrl, important);
}

} // namespace lorimand

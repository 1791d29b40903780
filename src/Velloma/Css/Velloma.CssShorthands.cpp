/*
 * Expands a CSS shorthand declaration into the longhands it stands for and writes them to a style.
 * ExpandShorthand offers the id to the side-based expander, then to the outline one, and then
 * dispatches to one function per shorthand. Each expander parses the tokens into locals or a
 * scratch style and touches the caller's style only after the whole value has proved valid, so an
 * invalid declaration leaves earlier values standing. Two lazily built tables list the longhands
 * of each shorthand; the second starts as a copy of the first and adds to it.
 */
#include "Velloma/Css/Velloma.CssShorthands.h"

#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"

#include <unordered_map>

namespace lorimand {

namespace {

using TIds = std::vector<int32_t>;

// Margins take this signed mask; padding, gaps, radii, font sizes and flex bases take the
// non-negative one below.
constexpr int kLengths = plDimension | plPercentage;                       // 3
constexpr int kNonNegative = plDimension | plPercentage | plNonNegative;  // 19

// Gives names that have no vsid_ constant an id at run time. Such an id cannot be a case label,
// which is why the code compares these with if.
int32_t Id(std::string_view name) { return InternStringId(name); }

// The longhands "inherit" sets.
const std::unordered_map<int32_t, TIds>& InheritTable() {
  // Built once, on the first call, and constant afterwards, so pointers to its lists stay valid
  // while the program runs.
  static const std::unordered_map<int32_t, TIds> table = [] {
    std::unordered_map<int32_t, TIds> t;
    t[vsid_font] = {vsid_font_style, vsid_font_variant, vsid_font_weight, vsid_font_size, vsid_line_height,
                    vsid_font_family};
    t[vsid_background] = {vsid_background_color,      vsid_background_position_x, vsid_background_position_y,
                          vsid_background_repeat,     vsid_background_attachment, vsid_background_image,
                          vsid_background_size,       vsid_background_origin,     vsid_background_clip};
    t[vsid_list_style] = {vsid_list_style_image, vsid_list_style_image_baseurl, vsid_list_style_position,
                          vsid_list_style_type};
    t[vsid_margin] = {vsid_margin_top, vsid_margin_right, vsid_margin_bottom, vsid_margin_left};
    t[vsid_padding] = {vsid_padding_top, vsid_padding_right, vsid_padding_bottom, vsid_padding_left};
    t[vsid_border_width] = {vsid_border_top_width, vsid_border_right_width, vsid_border_bottom_width,
                            vsid_border_left_width};
    t[vsid_border_style] = {vsid_border_top_style, vsid_border_right_style, vsid_border_bottom_style,
                            vsid_border_left_style};
    t[vsid_border_color] = {vsid_border_top_color, vsid_border_right_color, vsid_border_bottom_color,
                            vsid_border_left_color};
    t[vsid_border_top] = {vsid_border_top_width, vsid_border_top_style, vsid_border_top_color};
    t[vsid_border_right] = {vsid_border_right_width, vsid_border_right_style, vsid_border_right_color};
    t[vsid_border_bottom] = {vsid_border_bottom_width, vsid_border_bottom_style, vsid_border_bottom_color};
    t[vsid_border_left] = {vsid_border_left_width, vsid_border_left_style, vsid_border_left_color};
    // A copy, so that appending the styles and colours does not lengthen the border-width entry.
    // The result holds twelve ids: four widths, four styles, four colours.
    TIds border = t[vsid_border_width];
    border.insert(border.end(), t[vsid_border_style].begin(), t[vsid_border_style].end());
    border.insert(border.end(), t[vsid_border_color].begin(), t[vsid_border_color].end());
    t[vsid_border] = border;
    t[vsid_flex] = {vsid_flex_grow, vsid_flex_shrink, vsid_flex_basis};
    t[vsid_flex_flow] = {vsid_flex_direction, vsid_flex_wrap};
    t[vsid_gap] = {vsid_row_gap, vsid_column_gap};
    t[vsid_grid_column] = {vsid_grid_column_start, vsid_grid_column_end};
    t[vsid_grid_row] = {vsid_grid_row_start, vsid_grid_row_end};
    // The order matters here: ExpandShorthand hands this very list to ExpandGridLines, which
    // assigns the slash-separated values to it by position.
    t[Id("grid-area")] = {vsid_grid_row_start, vsid_grid_column_start, vsid_grid_row_end, vsid_grid_column_end};
    t[vsid_text_decoration] = {vsid_text_decoration_color, vsid_text_decoration_line, vsid_text_decoration_style,
                               vsid_text_decoration_thickness};
    t[vsid_text_emphasis] = {vsid_text_emphasis_style, vsid_text_emphasis_color};
    t[Id("place-content")] = {vsid_align_content, vsid_justify_content};
    t[Id("place-items")] = {vsid_align_items, vsid_justify_items};
    t[Id("place-self")] = {vsid_align_self, vsid_justify_self};
    t[Id("outline")] = {Id("outline-color"), Id("outline-style"), Id("outline-width")};
    return t;
  }();
  return table;
}

// The inherit lists plus the entries needed only for expansion. Assigning to an id that is already
// present replaces its list, as happens for background, which gains the base URL of its image.
const std::unordered_map<int32_t, TIds>& ExpansionTable() {
  static const std::unordered_map<int32_t, TIds> table = [] {
    std::unordered_map<int32_t, TIds> t = InheritTable();
    t[vsid_background] = {vsid_background_color,      vsid_background_image,      vsid_background_image_baseurl,
                          vsid_background_position_x, vsid_background_position_y, vsid_background_size,
                          vsid_background_repeat,     vsid_background_attachment, vsid_background_origin,
                          vsid_background_clip};
    // This list contains its own key, as do those of list-style-image and overflow: the id is a
    // stored property as well as a group. Code that followed the lists recursively would not
    // terminate on them.
    t[vsid_background_image] = {vsid_background_image, vsid_background_image_baseurl};
    t[vsid_background_position] = {vsid_background_position_x, vsid_background_position_y};
    t[vsid_list_style_image] = {vsid_list_style_image, vsid_list_style_image_baseurl};
    // All four horizontal radii come first, then the four vertical ones, each group running
    // clockwise from the top left.
    t[vsid_border_radius] = {vsid_border_top_left_radius_x,     vsid_border_top_right_radius_x,
                             vsid_border_bottom_right_radius_x, vsid_border_bottom_left_radius_x,
                             vsid_border_top_left_radius_y,     vsid_border_top_right_radius_y,
                             vsid_border_bottom_right_radius_y, vsid_border_bottom_left_radius_y};
    t[vsid_border_radius_x] = {vsid_border_top_left_radius_x, vsid_border_top_right_radius_x,
                               vsid_border_bottom_right_radius_x, vsid_border_bottom_left_radius_x};
    t[vsid_border_radius_y] = {vsid_border_top_left_radius_y, vsid_border_top_right_radius_y,
                               vsid_border_bottom_right_radius_y, vsid_border_bottom_left_radius_y};
    t[vsid_border_top_left_radius] = {vsid_border_top_left_radius_x, vsid_border_top_left_radius_y};
    t[vsid_border_top_right_radius] = {vsid_border_top_right_radius_x, vsid_border_top_right_radius_y};
    t[vsid_border_bottom_right_radius] = {vsid_border_bottom_right_radius_x, vsid_border_bottom_right_radius_y};
    t[vsid_border_bottom_left_radius] = {vsid_border_bottom_left_radius_x, vsid_border_bottom_left_radius_y};
    t[vsid_border_spacing] = {vsid__velloma_border_spacing_x, vsid__velloma_border_spacing_y};
    t[vsid_word_wrap] = {vsid_overflow_wrap};
    t[vsid_overflow] = {vsid_overflow, Id("overflow-x"), Id("overflow-y")};
    return t;
  }();
  return table;
}

// Makes an owning copy of the viewed tokens, in the form AddProperty is given by the grid and
// place expanders. Every pointer in the view is dereferenced, so none may be null.
TVellomaCssTokenList CloneView(TVellomaTokenView view) {
  TVellomaCssTokenList list;
  list.reserve(view.size());
  for (const TVellomaCssToken* t : view)
    list.push_back(CloneToken(*t));
  return list;
}

// Null answers false, so a token looked up by position can be passed without a check.
bool IsNonNegativeNumber(const TVellomaCssToken* t) { return t && t->Kind == ctkNumber && t->Number >= 0; }

// Handles the shorthands made of up to four like values, and gap. The answer says only whether the
// id belongs here: a value that fails to parse gives a count of 0, stores nothing and still
// answers true. False sends ExpandShorthand on to the next expander.
bool ExpandSides(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, bool important) {
  TVellomaCssLength lengths[4];
  int count = 0;
  switch (id) {
  case vsid_margin:
    // Margins may be negative or auto; the padding case below allows neither.
    count = ParseLengthSides(tokens, lengths, kLengths, "auto");
    if (count)
      StoreLengthSides(style, vsid_margin_top, lengths, count, important);
    return true;
  case vsid_padding:
    count = ParseLengthSides(tokens, lengths, kNonNegative);
    if (count)
      StoreLengthSides(style, vsid_padding_top, lengths, count, important);
    return true;
  case vsid_border_width:
    count = ParseBorderWidthSides(tokens, lengths);
    if (count)
      StoreLengthSides(style, vsid_border_top_width, lengths, count, important);
    return true;
  case vsid_border_style: {
    int32_t keywords[4] = {};
    count = ParseKeywordSides(tokens, keywords, KeywordListOf(vsid_border_top_style));
    if (count)
      StoreKeywordSides(style, vsid_border_top_style, keywords, count, important);
    return true;
  }
  case vsid_border_color: {
    TVellomaWebColor colours[4];
    count = ParseColorSides(tokens, colours);
    if (count)
      StoreColorSides(style, vsid_border_top_color, colours, count, important);
    return true;
  }
  case vsid_gap:
    // CSS Box Alignment 3 8.3: one or two values (row, column).
    if (tokens.size() > 2)
      return true;
    count = ParseLengthSides(tokens, lengths, kNonNegative, "normal");
    if (count) {
      style.SetProperty(vsid_row_gap, TVellomaPropertyValue::MakeLength(lengths[0], important));
      // A single value serves both gaps: "10px" sets row and column to 10px, while "10px 20px"
      // sets the row gap to 10px and the column gap to 20px.
      style.SetProperty(vsid_column_gap, TVellomaPropertyValue::MakeLength(lengths[count > 1 ? 1 : 0], important));
    }
    return true;
  default:
    return false;
  }
}

// Writes all three longhands of a side, so a component the shorthand left out still overwrites
// whatever an earlier declaration had set.
void StoreBorderSide(TVellomaStyle& style, int32_t widthId, int32_t styleId, int32_t colourId,
                     const TVellomaCssLength& width, int32_t borderStyle, const TVellomaWebColor& colour,
                     bool important) {
  style.SetProperty(widthId, TVellomaPropertyValue::MakeLength(width, important));
  style.SetProperty(styleId, TVellomaPropertyValue::MakeKeyword(borderStyle, important));
  style.SetProperty(colourId, TVellomaPropertyValue::MakeColor(colour, important));
}

// Serves border and the four single-side shorthands, which share one grammar; the id decides only
// where the parsed width, style and colour go.
void ExpandBorder(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, bool important) {
  TVellomaCssLength width;
  int32_t borderStyle = 0;
  TVellomaWebColor colour;
  if (!ParseBorderSide(tokens, width, borderStyle, colour))
    return;
  if (id == vsid_border) {
    // Relies on the ids of each group being consecutive in the order top, right, bottom, left:
    // vsid_border_top_width + 3 has to be the left width. Reordering those ids would send values
    // to the wrong properties.
    for (int side = 0; side < 4; ++side)
      StoreBorderSide(style, vsid_border_top_width + side, vsid_border_top_style + side, vsid_border_top_color + side,
                      width, borderStyle, colour, important);
    return;
  }
  // For one side the longhand ids are found by name: "border-top" gives "border-top-width",
  // "border-top-style" and "border-top-color".
  const std::string& name = StringIdToName(id);
  StoreBorderSide(style, Id(name + "-width"), Id(name + "-style"), Id(name + "-color"), width, borderStyle, colour,
                  important);
}

// CSS UI 4 3: outline-style takes the border styles except hidden, and auto (stored
// after them, VellomaOutlineStyleAuto).
bool ParseOutlineStyle(const TVellomaCssToken* token, int32_t& value) {
  if (TokenIdentText(token) == "auto") {
    value = VellomaOutlineStyleAuto;
    return true;
  }
  // For hidden the value has already been written when the answer turns false, so callers may use
  // it only after true.
  return ParseKeyword(token, VellomaBorderStyleNames, 0, value) && value != bsHidden;
}

// outline-color: a colour, or invert (which CSS UI 4 lets an agent that cannot invert
// treat as currentcolor).
bool ParseOutlineColor(const TVellomaCssToken* token, TVellomaWebColor& colour) {
  if (TokenIdentText(token) == "invert") {
    colour = TVellomaWebColor::CurrentColor();
    return true;
  }
  return ParseColor(token, colour);
}

// The outline names have no constants here, so their ids are interned once, when OutlineIds is
// first called, and reused for every later declaration.
struct TOutlineIds {
  int32_t Outline = Id("outline"), Color = Id("outline-color"), Style = Id("outline-style"),
          Width = Id("outline-width"), Offset = Id("outline-offset");
};

const TOutlineIds& OutlineIds() {
  static const TOutlineIds ids;
  return ids;
}

// outline and its longhands; false for any other id. The shorthand sets all three
// longhands, the omitted ones to their initial values (medium, none, currentcolor).
bool ExpandOutline(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, bool important) {
  const TOutlineIds& ids = OutlineIds();
  // Null unless the value is exactly one token. The longhand branches pass it on unchecked, so the
  // parsers they call have to refuse null; that is how "outline-width: 1px 2px" gets dropped.
  const TVellomaCssToken* single = tokens.size() == 1 ? tokens[0] : nullptr;
  TVellomaCssLength width;
  TVellomaWebColor colour;
  int32_t outlineStyle = 0;
  if (id == ids.Color) {
    if (ParseOutlineColor(single, colour))
      style.SetProperty(id, TVellomaPropertyValue::MakeColor(colour, important));
  } else if (id == ids.Style) {
    if (ParseOutlineStyle(single, outlineStyle))
      style.SetProperty(id, TVellomaPropertyValue::MakeKeyword(outlineStyle, important));
  } else if (id == ids.Width) {
    if (ParseBorderWidth(single, width))
      style.SetProperty(id, TVellomaPropertyValue::MakeLength(width, important));
  } else if (id == ids.Offset) {
    // The mask has neither the percentage nor the non-negative bit: an offset may be negative,
    // which draws the outline inside the edge, but not a percentage.
    if (ParseLength(single, width, plDimension))
      style.SetProperty(id, TVellomaPropertyValue::MakeLength(width, important));
  } else if (id == ids.Outline) {
    // The initial values are set before the loop, with 3px for medium, and stay when a component
    // is missing. This needs the parsers to leave their output alone when they fail, since each
    // token may be tried against several of them.
    width = TVellomaCssLength::Make(3, cssUnitsPx);
    colour = TVellomaWebColor::CurrentColor();
    bool hasWidth = false, hasStyle = false, hasColour = false;
    if (tokens.empty() || tokens.size() > 3)
      return true;
    // Components may come in any order but each only once. In "1px 2px" the second token is no
    // longer tried as a width, fails as a style and as a colour, and the whole declaration is
    // dropped.
    for (const TVellomaCssToken* t : tokens) {
      if (!hasWidth && ParseBorderWidth(t, width))
        hasWidth = true;
      else if (!hasStyle && ParseOutlineStyle(t, outlineStyle))
        hasStyle = true;
      else if (!hasColour && ParseOutlineColor(t, colour))
        hasColour = true;
      else
        return true;
    }
    style.SetProperty(ids.Width, TVellomaPropertyValue::MakeLength(width, important));
    style.SetProperty(ids.Style, TVellomaPropertyValue::MakeKeyword(outlineStyle, important));
    style.SetProperty(ids.Color, TVellomaPropertyValue::MakeColor(colour, important));
  } else {
    // The id is not an outline one, so ExpandShorthand goes on to its switch.
    return false;
  }
  return true;
}

// Values before the slash are horizontal radii, those after it vertical ones. For "10px 20px /
// 5px", h receives two lengths and v one; without a slash the same lengths are stored for both
// directions.
void ExpandBorderRadius(TVellomaStyle& style, TVellomaTokenView tokens, bool important) {
  size_t slash = tokens.size();
  for (size_t i = 0; i < tokens.size(); ++i)
    if (TokenDelimiter(tokens[i]) == '/') {
      // Only the first slash splits the value. Any further one stays among the vertical tokens,
      // where the length parser has to deal with it.
      slash = i;
      break;
    }
  TVellomaCssLength h[4], v[4];
  if (slash == tokens.size()) {
    const int n = ParseLengthSides(tokens, h, kNonNegative);
    if (!n)
      return;
    StoreLengthSides(style, vsid_border_top_left_radius_x, h, n, important);
    StoreLengthSides(style, vsid_border_top_left_radius_y, h, n, important);
    return;
  }
  // Both halves are parsed before either is stored, so a fault after the slash also discards the
  // horizontal radii.
  const int nh = ParseLengthSides(tokens.first(slash), h, kNonNegative);
  const int nv = ParseLengthSides(tokens.subspan(slash + 1), v, kNonNegative);
  if (!nh || !nv)
    return;
  StoreLengthSides(style, vsid_border_top_left_radius_x, h, nh, important);
  StoreLengthSides(style, vsid_border_top_left_radius_y, v, nv, important);
}

void ExpandListStyle(TVellomaStyle& style, TVellomaTokenView tokens, std::string_view baseUrl, bool important) {
  // These are the keyword values stored when the declaration leaves out the type or the position.
  int32_t type = 2, position = 1;
  std::string image;
  bool hasType = false, hasPosition = false, hasImage = false;
  int nones = 0;
  const std::string_view types = KeywordListOf(vsid_list_style_type);
  for (const TVellomaCssToken* t : tokens) {
    // Tested before the keyword lists because "none" can mean the type or the image. It is only
    // counted here; which one it stands for is known once all tokens have been seen.
    if (TokenIdentText(t) == "none") {
      ++nones;
    } else if (!hasType && ParseKeyword(t, types, 0, type)) {
      hasType = true;
    } else if (!hasPosition && ParseKeyword(t, KeywordListOf(vsid_list_style_position), 0, position)) {
      hasPosition = true;
    } else if (!hasImage && ParseUrl(t, image)) {
      hasImage = true;
    } else {
      return;
    }
  }
  // CSS Lists 3: "none" sets whichever of type and image the value leaves out.
  if (nones == 1) {
    // With type and image both given, a "none" has nothing left to set and the declaration is
    // invalid. Otherwise "none url(a.png)" turns off the marker type and keeps the image, "none
    // square" keeps the type with an empty image, and "none" alone turns off both.
    if (hasType && hasImage)
      return;
    if (!hasType)
      type = 0;
  } else if (nones == 2) {
    // Two of them account for both type and image, so neither may also be given explicitly.
    if (hasType || hasImage)
      return;
    type = 0;
  } else if (nones > 2) {
    return;
  }
  style.SetProperty(vsid_list_style_type, TVellomaPropertyValue::MakeKeyword(type, important));
  style.SetProperty(vsid_list_style_position, TVellomaPropertyValue::MakeKeyword(position, important));
  style.SetProperty(vsid_list_style_image, TVellomaPropertyValue::MakeString(image, important));
  // Stored even when there is no image, so that the image and its base URL come from the same
  // declaration.
  style.SetProperty(vsid_list_style_image_baseurl, TVellomaPropertyValue::MakeString(std::string(baseUrl), important));
}

void ExpandFont(TVellomaStyle& style, TVellomaTokenView tokens, bool important) {
  // Start values for everything the shorthand resets. MakePredefined takes the position in the
  // keyword list of the property, so the line height 0 below is "normal", the only entry of the
  // list passed for it.
  int32_t fontStyle = 0, variant = 0;
  TVellomaCssLength weight = TVellomaCssLength::MakePredefined(0);
  TVellomaCssLength size = TVellomaCssLength::MakePredefined(3);
  TVellomaCssLength lineHeight = TVellomaCssLength::MakePredefined(0);
  std::string family;
  if (tokens.size() == 1 && (tokens[0]->Kind == ctkString || tokens[0]->Kind == ctkIdent) &&
      ValueInList(tokens[0]->Value, VellomaSystemFonts)) {
    // A lone system font name is kept as the family, and the other longhands take their start
    // values. Any other single token goes through the normal grammar, which also requires a size.
    family = tokens[0]->Value;
  } else {
    size_t i = 0;
    // Moves i past the optional leading parts. In "italic 12px/1.5 serif" it stops at index 1, the
    // size; the slash is at 2, the line height at 3, and the family list starts at 4.
    ParseFontStyleVariantWeight(tokens, i, fontStyle, variant, weight);
    if (!ParseLength(TokenAt(tokens, i), size, kNonNegative, VellomaFontSizeKeywords))
      return;
    ++i;
    if (TokenDelimiter(TokenAt(tokens, i)) == '/') {
      ++i;
      // Unlike the font size, the line height also accepts a plain number such as 1.5.
      if (!ParseLength(TokenAt(tokens, i), lineHeight, plDimension | plPercentage | plNumber | plNonNegative,
                       "normal"))
        return;
      ++i;
    }
    if (!ParseFontFamilyList(tokens, i, family))
      return;
  }
  style.SetProperty(vsid_font_style, TVellomaPropertyValue::MakeKeyword(fontStyle, important));
  style.SetProperty(vsid_font_variant, TVellomaPropertyValue::MakeKeyword(variant, important));
  style.SetProperty(vsid_font_weight, TVellomaPropertyValue::MakeLength(weight, important));
  style.SetProperty(vsid_font_size, TVellomaPropertyValue::MakeLength(size, important));
  style.SetProperty(vsid_line_height, TVellomaPropertyValue::MakeLength(lineHeight, important));
  style.SetProperty(vsid_font_family, TVellomaPropertyValue::MakeString(family, important));
}

// CSS Text Decoration 3 2.4: every longhand the value leaves out is reset.
void ExpandTextDecoration(TVellomaStyle& style, TVellomaTokenView tokens, bool important) {
  TVellomaWebColor colour = TVellomaWebColor::CurrentColor();
  TVellomaCssLength thickness = TVellomaCssLength::MakePredefined(0);
  int32_t decorationStyle = 0;
  bool hasColour = false, hasThickness = false, hasStyle = false;
  // Collects the tokens that are not colour, thickness or style, so the line keywords may be
  // spread among the others: "underline red overline" leaves underline and overline here.
  TVellomaTokenPtrs line;
  // Each kind is taken once. A second colour therefore lands in the line list and makes the
  // declaration fail when that list is parsed.
  for (const TVellomaCssToken* t : tokens) {
    if (!hasColour && ParseColor(t, colour))
      hasColour = true;
    else if (!hasThickness && ParseLength(t, thickness, kNonNegative, "auto;from-font"))
      hasThickness = true;
    else if (!hasStyle && ParseKeyword(t, KeywordListOf(vsid_text_decoration_style), 0, decorationStyle))
      hasStyle = true;
    else
      line.push_back(t);
  }
  int32_t bits = 0;
  // With no line keyword the mask stays 0 and is stored all the same, so "text-decoration: red"
  // also clears a line set earlier.
  if (!line.empty() && !ParseTextDecorationLine(line, bits))
    return;
  style.SetProperty(vsid_text_decoration_color, TVellomaPropertyValue::MakeColor(colour, important));
  style.SetProperty(vsid_text_decoration_line, TVellomaPropertyValue::MakeKeyword(bits, important));
  style.SetProperty(vsid_text_decoration_style, TVellomaPropertyValue::MakeKeyword(decorationStyle, important));
  style.SetProperty(vsid_text_decoration_thickness, TVellomaPropertyValue::MakeLength(thickness, important));
}

// Takes one colour from any position and joins the other identifiers and strings with single
// spaces: "filled red dot" stores the style "filled dot" and the colour red. Any other kind of
// token drops the declaration.
void ExpandTextEmphasis(TVellomaStyle& style, TVellomaTokenView tokens, bool important) {
  TVellomaWebColor colour = TVellomaWebColor::CurrentColor();
  bool hasColour = false;
  std::string text;
  for (const TVellomaCssToken* t : tokens) {
    // Parsed into a temporary, so that a failed attempt cannot disturb the currentcolor default.
    TVellomaWebColor c;
    if (!hasColour && ParseColor(t, c)) {
      colour = c;
      hasColour = true;
    } else if (t->Kind == ctkIdent || t->Kind == ctkString) {
      if (!text.empty())
        text += ' ';
      text += t->Value;
    } else {
      return;
    }
  }
  // Reached for a colour alone or for no tokens: the style is reset rather than left as it was.
  if (text.empty())
    text = "none";
  style.SetProperty(vsid_text_emphasis_style, TVellomaPropertyValue::MakeString(text, important));
  style.SetProperty(vsid_text_emphasis_color, TVellomaPropertyValue::MakeColor(colour, important));
}

void ExpandFlex(TVellomaStyle& style, TVellomaTokenView tokens, bool important) {
  static constexpr std::string_view basisKeywords = "auto;content;fit-content;min-content;max-content";
  const auto basisOf = [](const TVellomaCssToken* t, TVellomaCssLength& b) {
    return ParseLength(t, b, kNonNegative, basisKeywords);
  };
  // Position 0 in basisKeywords is "auto".
  const TVellomaCssLength autoBasis = TVellomaCssLength::MakePredefined(0);
  // What the shorthand gives to omitted parts: "flex: 2" becomes 2 1 0px and "flex: 30px" becomes
  // 1 1 30px. The keywords below differ: initial is 0 1 auto, auto is 1 1 auto, none is 0 0 auto.
  float grow = 1, shrink = 1;
  TVellomaCssLength basis = TVellomaCssLength::Make(0, cssUnitsPx);
  const TVellomaCssToken* a = TokenAt(tokens, 0);
  const TVellomaCssToken* b = TokenAt(tokens, 1);
  const TVellomaCssToken* c = TokenAt(tokens, 2);
  switch (tokens.size()) {
  case 1: {
    const std::string text = TokenIdentText(a);
    if (text == "initial") {
      grow = 0;
      basis = autoBasis;
    } else if (text == "auto") {
      basis = autoBasis;
    } else if (text == "none") {
      grow = shrink = 0;
      basis = autoBasis;
    } else if (IsNonNegativeNumber(a)) {
      // The number test comes before the basis test, so a lone "0" is a grow factor and not a zero
      // basis.
      grow = a->Number;
    } else if (!basisOf(a, basis)) {
      return;
    }
    break;
  }
  case 2:
    // After a number the second token is a shrink factor or a basis: "2 3" gives 2 3 0px and "2
    // 30px" gives 2 1 30px. With the basis first, "30px 2" gives 2 1 30px.
    if (IsNonNegativeNumber(a)) {
      grow = a->Number;
      if (IsNonNegativeNumber(b))
        shrink = b->Number;
      else if (!basisOf(b, basis))
        return;
    } else {
      if (!basisOf(a, basis) || !IsNonNegativeNumber(b))
        return;
      grow = b->Number;
    }
    break;
  case 3:
    if (IsNonNegativeNumber(a)) {
      if (!IsNonNegativeNumber(b))
        return;
      grow = a->Number;
      shrink = b->Number;
      // A zero without a unit is accepted as the basis here, since two numbers already precede it;
      // basis then keeps its preset 0px, as in "1 1 0".
      if (!(c->Kind == ctkNumber && c->Number == 0) && !basisOf(c, basis))
        return;
    } else {
      // The basis may stand first or last but not between the factors: "1 10px 1" is refused by
      // the branch above.
      if (!basisOf(a, basis) || !IsNonNegativeNumber(b) || !IsNonNegativeNumber(c))
        return;
      grow = b->Number;
      shrink = c->Number;
    }
    break;
  default:
    return;
  }
  style.SetProperty(vsid_flex_grow, TVellomaPropertyValue::MakeNumber(grow, important));
  style.SetProperty(vsid_flex_shrink, TVellomaPropertyValue::MakeNumber(shrink, important));
  style.SetProperty(vsid_flex_basis, TVellomaPropertyValue::MakeLength(basis, important));
}

void ExpandFlexFlow(TVellomaStyle& style, TVellomaTokenView tokens, bool important) {
  // A part that is left out is stored as 0, so "wrap" alone also resets the direction.
  int32_t direction = 0, wrap = 0;
  bool hasDirection = false, hasWrap = false;
  if (tokens.empty() || tokens.size() > 2)
    return;
  // Either order is accepted; repeating a kind drops the declaration.
  for (const TVellomaCssToken* t : tokens) {
    if (!hasDirection && ParseKeyword(t, KeywordListOf(vsid_flex_direction), 0, direction))
      hasDirection = true;
    else if (!hasWrap && ParseKeyword(t, KeywordListOf(vsid_flex_wrap), 0, wrap))
      hasWrap = true;
    else
      return;
  }
  style.SetProperty(vsid_flex_direction, TVellomaPropertyValue::MakeKeyword(direction, important));
  style.SetProperty(vsid_flex_wrap, TVellomaPropertyValue::MakeKeyword(wrap, important));
}

// grid-row, grid-column and grid-area (CSS Grid 1 8.4): up to as many slash-separated
// line values as longhands; a missing value is auto (named lines are not supported,
// so no value is a custom identifier to copy). One invalid value drops the whole
// declaration.
void ExpandGridLines(TVellomaStyle& style, const TIds& ids, TVellomaTokenView tokens, bool important) {
  std::vector<TVellomaTokenView> parts;
  size_t from = 0;
  // Runs one step past the last token to close the final part; the end test has to come first, as
  // there is no token at that index. "1 / span 2" yields the parts "1" and "span 2".
  for (size_t i = 0; i <= tokens.size(); ++i)
    if (i == tokens.size() || TokenDelimiter(tokens[i]) == '/') {
      parts.push_back(tokens.subspan(from, i - from));
      from = i + 1;
    }
  if (parts.size() > ids.size())
    return;
  // The longhands are validated by adding them to a throwaway style and checking that they
  // arrived. This reuses their own parsing and keeps the caller's style unchanged until every part
  // has passed.
  TVellomaStyle scratch;
  for (size_t i = 0; i < parts.size(); ++i) {
    // Catches a leading, trailing or doubled slash, and also an empty value, which the loop above
    // turns into a single empty part.
    if (parts[i].empty())
      return;
    scratch.AddProperty(ids[i], CloneView(parts[i]), {}, important);
    if (!scratch.HasProperty(ids[i]))
      return;
  }
  // Walks all longhands, not just the given parts: "grid-area: 1 / 2" sets the row start to 1 and
  // the column start to 2, and resets both ends to auto.
  for (size_t i = 0; i < ids.size(); ++i)
    style.SetProperty(ids[i], i < parts.size() ? scratch.GetProperty(ids[i]).Clone()
                                               : TVellomaPropertyValue::MakeLength(TVellomaCssLength::MakePredefined(0), important));
}

// place-content, place-items, place-self: CSS Box Alignment 3 5.x: the first value
// is the align-* value, the second (or the first again) the justify-* value.
void ExpandPlace(TVellomaStyle& style, int32_t alignId, int32_t justifyId, TVellomaTokenView tokens, bool important) {
  if (tokens.empty() || tokens.size() > 2)
    return;
  TVellomaStyle scratch;
  const TVellomaCssTokenList first = CloneView(tokens.first(1));
  // The last token is the second of two, or the first again when there is only one, so "center"
  // applies to both axes.
  const TVellomaCssTokenList second = CloneView(tokens.subspan(tokens.size() - 1));
  scratch.AddProperty(alignId, first, {}, important);
  scratch.AddProperty(justifyId, second, {}, important);
  // Both halves must have been accepted; otherwise neither is copied to the caller's style.
  if (!scratch.HasProperty(alignId) || !scratch.HasProperty(justifyId))
    return;
  style.SetProperty(alignId, scratch.GetProperty(alignId).Clone());
  style.SetProperty(justifyId, scratch.GetProperty(justifyId).Clone());
}

} // namespace

// Looks up the list used for "inherit"; null when the id has none. The pointer leads into the
// static table and must not be freed.
const std::vector<int32_t>* ShorthandLonghands(int32_t id) {
  const auto& t = InheritTable();
  const auto it = t.find(id);
  return it == t.end() ? nullptr : &it->second;
}

// The same lookup in the larger table, which also knows ids such as border-radius and overflow
// that ShorthandLonghands answers with null.
const std::vector<int32_t>* ExpansionLonghands(int32_t id) {
  const auto& t = ExpansionTable();
  const auto it = t.find(id);
  return it == t.end() ? nullptr : &it->second;
}

// True means the id was dealt with here, even when the value was invalid and nothing was stored.
// False means the style is untouched and the caller has to handle the property itself; this
// includes some ids that have an expansion list, such as background and overflow. The outline
// longhands are handled here too, although they are not shorthands.
bool ExpandShorthand(TVellomaStyle& style, int32_t id, TVellomaTokenView tokens, std::string_view baseUrl,
                     bool important) {
  if (ExpandSides(style, id, tokens, important))
    return true;
  if (ExpandOutline(style, id, tokens, important))
    return true;
  switch (id) {
  case vsid_border:
  case vsid_border_top:
  case vsid_border_right:
  case vsid_border_bottom:
  case vsid_border_left:
    ExpandBorder(style, id, tokens, important);
    return true;
  case vsid_border_radius:
    ExpandBorderRadius(style, tokens, important);
    return true;
  case vsid_list_style:
    ExpandListStyle(style, tokens, baseUrl, important);
    return true;
  case vsid_font:
    ExpandFont(style, tokens, important);
    return true;
  case vsid_text_decoration:
    ExpandTextDecoration(style, tokens, important);
    return true;
  case vsid_text_emphasis:
    ExpandTextEmphasis(style, tokens, important);
    return true;
  case vsid_flex:
    ExpandFlex(style, tokens, important);
    return true;
  case vsid_flex_flow:
    ExpandFlexFlow(style, tokens, important);
    return true;
  case vsid_grid_column:
    // The order of the list decides the meaning: the first value is the start line, the second the
    // end line.
    ExpandGridLines(style, {vsid_grid_column_start, vsid_grid_column_end}, tokens, important);
    return true;
  case vsid_grid_row:
    ExpandGridLines(style, {vsid_grid_row_start, vsid_grid_row_end}, tokens, important);
    return true;
  default:
    break;
  }
  // Interned once, when a call first gets past the switch.
  static const int32_t placeContent = Id("place-content");
  static const int32_t placeItems = Id("place-items");
  static const int32_t placeSelf = Id("place-self");
  static const int32_t gridArea = Id("grid-area");
  // The lookup cannot give null, because InheritTable sets an entry for this same name.
  if (id == gridArea)
    ExpandGridLines(style, *ShorthandLonghands(gridArea), tokens, important);
  else if (id == placeContent)
    ExpandPlace(style, vsid_align_content, vsid_justify_content, tokens, important);
  else if (id == placeItems)
    ExpandPlace(style, vsid_align_items, vsid_justify_items, tokens, important);
  else if (id == placeSelf)
    ExpandPlace(style, vsid_align_self, vsid_justify_self, tokens, important);
  else
    return false;
  return true;
}

} // namespace lorimand

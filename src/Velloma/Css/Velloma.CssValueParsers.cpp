/*
 * Turns CSS component values, the tokens and function blocks built by the parser, into typed
 * lengths, colours, angles, URLs, keyword positions and font families. Single-token parsers such
 * as ParseLength, ParseColor and ParseKeyword accept a null token and refuse it, so the list
 * parsers can look ahead through TokenAt without bounds checks. Functions that take an index move
 * it past the tokens they used on success and leave it alone on failure, which lets a caller try
 * another form from the same place. The Parse...Sides functions return a count that the
 * Store...Sides functions expand to four style properties. Whitespace tokens are not skipped in
 * the views passed in, only among function arguments.
 */
#include "Velloma/Css/Velloma.CssValueParsers.h"

#include "Velloma/Css/Velloma.CssVariables.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Css/Velloma.Style.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

namespace lorimand {

namespace {

// One property and its keywords, separated by semicolons. Reordering a list or inserting into its
// middle changes the stored value of each keyword after that point.
struct TKeywordRow {
  TVellomaStringId Id;
  std::string_view List;
};

// The stored value of a keyword is its position in its list: these orders are data.
constexpr TKeywordRow KeywordRows[] = {
    {vsid_display,
     "none;block;inline;inline-block;inline-table;list-item;table;table-caption;table-cell;table-column;"
     "table-column-group;table-footer-group;table-header-group;table-row;table-row-group;inline-text;flex;"
     "inline-flex;grid;inline-grid;flow-root"},
    {vsid_visibility, "visible;hidden;collapse"},
    {vsid_position, "static;relative;absolute;fixed"},
    {vsid_float, "none;left;right"},
    {vsid_clear, "none;left;right;both"},
    {vsid_overflow, "visible;hidden;scroll;auto;no-display;no-content;clip"},
    {vsid_appearance,
     "none;auto;menulist-button;textfield;button;checkbox;listbox;menulist;meter;progress-bar;push-button;radio;"
     "searchfield;slider-horizontal;square-button;textarea"},
    {vsid_box_sizing, "content-box;border-box"},
    {vsid_text_align, "left;right;center;justify;-webkit-center;-webkit-left;-webkit-right"},
    {vsid_vertical_align, "baseline;sub;super;top;text-top;middle;bottom;text-bottom"},
    {vsid_text_transform, "none;capitalize;uppercase;lowercase"},
    {vsid_white_space, "normal;nowrap;pre;pre-line;pre-wrap"},
    {vsid_font_style, "normal;italic"},
    {vsid_font_variant, "normal;small-caps"},
    {vsid_font_weight, "normal;bold;bolder;lighter"},
    {vsid_list_style_type,
     "none;circle;disc;square;armenian;cjk-ideographic;decimal;decimal-leading-zero;georgian;hebrew;hiragana;"
     "hiragana-iroha;katakana;katakana-iroha;lower-alpha;lower-greek;lower-latin;lower-roman;upper-alpha;"
     "upper-latin;upper-roman"},
    {vsid_list_style_position, "inside;outside"},
    {vsid_border_top_style, VellomaBorderStyleNames},
    {vsid_border_right_style, VellomaBorderStyleNames},
    {vsid_border_bottom_style, VellomaBorderStyleNames},
    {vsid_border_left_style, VellomaBorderStyleNames},
    {vsid_border_collapse, "collapse;separate"},
    {vsid_background_attachment, VellomaAttachmentKeywords},
    {vsid_background_repeat, VellomaRepeatKeywords},
    {vsid_background_clip, VellomaBoxKeywords},
    {vsid_background_origin, VellomaBoxKeywords},
    {vsid_flex_direction, "row;row-reverse;column;column-reverse"},
    {vsid_flex_wrap, "nowrap;wrap;wrap-reverse"},
    {vsid_justify_content,
     "normal;flex-start;flex-end;center;space-between;space-around;start;end;left;right;space-evenly;stretch"},
    {vsid_align_content, "flex-start;start;flex-end;end;center;space-between;space-around;stretch"},
    {vsid_align_items, VellomaAlignmentKeywords},
    {vsid_align_self, VellomaAlignmentKeywords},
    {vsid_justify_items, VellomaAlignmentKeywords},
    {vsid_justify_self, VellomaAlignmentKeywords},
    {vsid_caption_side, "top;bottom"},
    {vsid_overflow_wrap, "normal;break-word;anywhere"},
    {vsid_text_decoration_style, "solid;double;dotted;dashed;wavy"},
    {vsid_text_emphasis_position, "over;under;left;right"},
};

// ParseLength's refusal of negative values.
bool Negative(float v) { return v < 0; }

// Channel value in 0..255. CSS Color 4 5.1: rounded to the nearest integer, halves
// upwards (rgb(30%, 0, 0) is 77, as browsers have it).
uint8_t ToChannel(double v) {
  if (!(v > 0))  // NaN too
    return 0;
  if (v >= 255)
    return 255;
  // The checks above leave v between 0 and 255 exclusive, so the floor is at most 255 and the cast
  // stays in range: 254.9 gives 255.
  return static_cast<uint8_t>(std::floor(v + 0.5));
}

bool IsComma(const TVellomaCssToken& t) { return t.Kind == ','; }

// rgb(), rgba(), hsl(), hsla(): the comma form (commas between all components) and
// the space form ("/" before alpha).
bool ParseColorFunction(const std::string& name, const TVellomaCssTokenList& args, TVellomaWebColor& colour) {
  // The name must already be lower-cased, which ParseColor does. The "a" suffix makes no
  // difference here: alpha is optional under all four names.
  const bool isHsl = name == "hsl" || name == "hsla";
  // One comma among the arguments selects the comma form for the whole function, so a mixture such
  // as "1, 2 3" is then refused by the position check.
  const bool commas = std::any_of(args.begin(), args.end(), [](const TVellomaCssToken& t) { return IsComma(t); });
  // The components, separators checked and dropped.
  std::vector<const TVellomaCssToken*> parts;
  std::vector<const TVellomaCssToken*> items;
  for (const auto& t : args)
    if (t.Kind != ctkWhitespace)
      items.push_back(&t);
  if (commas) {
    // a, b, c[, d]
    for (size_t i = 0; i < items.size(); ++i) {
      // Commas must sit at exactly the odd positions. In "1, 2 3" the item at position 3 is a
      // number where a comma is due, so the colour is refused.
      if ((i % 2 == 1) != IsComma(*items[i]))
        return false;
      if (i % 2 == 0)
        parts.push_back(items[i]);
    }
    // An even count here means a trailing comma: "1, 2, 3," has six items. Without this check it
    // would pass as three good components.
    if (items.empty() || items.size() % 2 == 0)
      return false;
  } else {
    // a b c[ / d]
    for (size_t i = 0; i < items.size(); ++i) {
      // Position 3 can only be the slash, and then exactly one alpha value must follow. "1 2 3 /
      // 0.5" has five items and yields the parts 1, 2, 3 and 0.5; "1 2 3 0.5" is refused.
      if (i == 3) {
        if (items[i]->Kind != '/' || items.size() != 5)
          return false;
        continue;
      }
      parts.push_back(items[i]);
    }
  }
  // The separator checks don't bound the number of components, so too few in either form, or five
  // in the comma form, are caught here. Past this point parts[0] to parts[2] exist.
  if (parts.size() < 3 || parts.size() > 4)
    return false;
  // CSS Color 4 5.1, 7.1: the comma form does not mix numbers and percentages in the
  // three rgb() channels, and takes saturation and lightness as percentages only.
  if (commas && !isHsl && (parts[1]->Kind != parts[0]->Kind || parts[2]->Kind != parts[0]->Kind))
    return false;
  if (commas && isHsl && (parts[1]->Kind != ctkPercentage || parts[2]->Kind != ctkPercentage))
    return false;
  // Slots 0 to 2 hold the channels, or hue, saturation and lightness until the conversion below.
  // Slot 3 is alpha on the 0..255 scale and stays opaque when no fourth part is given.
  double c[4] = {0, 0, 0, 255};
  for (size_t count = 0; count < parts.size(); ++count) {
    const TVellomaCssToken& v = *parts[count];
    // Alpha comes as a fraction or a percentage, and both are scaled to 255: 0.5 and 50% give
    // 127.5, which ToChannel rounds to 128.
    if (count == 3) {
      if (v.Kind == ctkPercentage)
        c[3] = double(v.Number) / 100 * 255;
      else if (v.Kind == ctkNumber)
        c[3] = double(v.Number) * 255;
      else
        return false;
      c[3] = std::clamp(c[3], 0.0, 255.0);
    } else if (!isHsl) {
      if (v.Kind == ctkPercentage)
        c[count] = double(v.Number) / 100 * 255;
      else if (v.Kind == ctkNumber)
        c[count] = v.Number;
      else
        return false;
      c[count] = std::clamp(c[count], 0.0, 255.0);
    } else if (count == 0) {
      float degrees = 0;
      // Any unitless number is a hue in degrees. It has to be taken here because ParseAngle
      // accepts a unitless number only when it is zero.
      if (v.Kind == ctkNumber)
        c[0] = v.Number;
      else if (v.Kind == ctkDimension && ParseAngle(&v, degrees, false))
        c[0] = degrees;  // CSS Color 4: the hue is an angle
      else
        return false;
    } else {
      if (v.Kind != ctkPercentage && v.Kind != ctkNumber)
        return false;
      // In the space form a bare number counts the same as a percentage, so 50 and 50% both store
      // 50. The comma form has already refused bare numbers above.
      c[count] = v.Number;
    }
  }
  if (isHsl) {
    double r = 0, g = 0, b = 0;
    const double s = std::clamp(c[1], 0.0, 100.0);
    const double l = std::clamp(c[2], 0.0, 100.0);
    // fmod keeps the sign of its first operand, so a negative hue needs the extra turn below: -390
    // becomes -30 and then 330. An infinite hue makes fmod return NaN, which the finite check
    // replaces with 0.
    double hue = std::fmod(c[0], 360.0);
    if (!std::isfinite(hue))
      hue = 0;
    if (hue < 0)
      hue += 360;
    TVellomaWebColor::HslToRgb(hue, s, l, r, g, b);
    // The conversion results are read as fractions of full intensity and scaled to the 0..255
    // range the rgb() branch uses, so both kinds of colour share the rounding below.
    c[0] = std::clamp(r * 255, 0.0, 255.0);
    c[1] = std::clamp(g * 255, 0.0, 255.0);
    c[2] = std::clamp(b * 255, 0.0, 255.0);
  }
  // The output is written only here, so a refused function leaves the caller's colour unchanged.
  colour = TVellomaWebColor::Create(ToChannel(c[0]), ToChannel(c[1]), ToChannel(c[2]), ToChannel(c[3]));
  return true;
}

} // namespace

// The pointers refer into the given list. They dangle once that list is destroyed or reallocated,
// so it must outlive the result and must not grow meanwhile.
TVellomaTokenPtrs TokenPtrs(const TVellomaCssTokenList& list) {
  TVellomaTokenPtrs r;
  r.reserve(list.size());
  for (const auto& t : list)
    r.push_back(&t);
  return r;
}

// Gives one group more than there are commas, and none for empty input. "a,,b" gives three groups
// with an empty one in the middle; the caller has to refuse empty groups. Commas inside a function
// are among its children and don't split.
std::vector<TVellomaTokenPtrs> SplitByComma(TVellomaTokenView tokens) {
  std::vector<TVellomaTokenPtrs> groups;
  if (tokens.empty())
    return groups;
  groups.emplace_back();
  for (const TVellomaCssToken* t : tokens) {
    if (t->Kind == ',')
      groups.emplace_back();
    else
      groups.back().push_back(t);
  }
  return groups;
}

std::string_view KeywordListOf(int32_t propertyId) {
  // Built once, on the first call, and only read afterwards. The stored views point at constant
  // strings, so the returned view stays valid.
  static const std::unordered_map<int32_t, std::string_view> table = [] {
    std::unordered_map<int32_t, std::string_view> m;
    for (const auto& row : KeywordRows)
      m.emplace(row.Id, row.List);
    return m;
  }();
  const auto it = table.find(propertyId);
  // A property without a keyword list gives an empty view, for which ParseKeyword refuses every
  // token.
  return it == table.end() ? std::string_view() : it->second;
}

const TVellomaCssToken* TokenAt(TVellomaTokenView list, size_t index) {
  return index < list.size() ? list[index] : nullptr;
}

// Anything but an ident gives an empty string, so callers can compare the result with a keyword
// directly, without checking for null or the token kind first.
std::string TokenIdentText(const TVellomaCssToken* token) {
  if (!token || token->Kind != ctkIdent)
    return {};
  return token->IdentValue();
}

// Returns the character of an ASCII delimiter. Whitespace, the negative kinds and code points
// above 127 give 0, which therefore means "no delimiter".
int32_t TokenDelimiter(const TVellomaCssToken* token) {
  if (!token || token->Kind < 1 || token->Kind > 127 || token->Kind == ctkWhitespace)
    return 0;
  return token->Kind;
}

// Matches the function block built by the parser, with its arguments as children, and not the bare
// ctkFunction token of the tokenizer. Case is ignored for ASCII letters.
bool IsFunctionNamed(const TVellomaCssToken* token, std::string_view name) {
  return token && token->Kind == ctkFunctionBlock && SameTextAscii(token->Value, name);
}

// Writes the position of the ident in the list plus offset: "hidden" in "visible;hidden;collapse"
// gives 1 with offset 0. On failure index keeps its value, which callers rely on to preserve their
// defaults.
bool ParseKeyword(const TVellomaCssToken* token, std::string_view list, int32_t offset, int32_t& index) {
  if (!token || token->Kind != ctkIdent || list.empty())
    return false;
  const int32_t i = ValueIndex(token->IdentValue(), list);
  if (i < 0)
    return false;
  index = i + offset;
  return true;
}

// The flags name the kinds of value accepted besides keywords, and an ident is accepted only if it
// is in keywords. The length is written on success only, so callers may pass one that already
// holds a default.
bool ParseLength(const TVellomaCssToken* token, TVellomaCssLength& length, int flags, std::string_view keywords) {
  if (!token)
    return false;
  const bool nonNegative = (flags & plNonNegative) != 0;
  switch (token->Kind) {
  case ctkIdent: {
    int32_t index = 0;
    if (!ParseKeyword(token, keywords, 0, index))
      return false;
    // Only the position in the caller's list is stored, so the result has a meaning only together
    // with that same list.
    length = TVellomaCssLength::MakePredefined(index);
    return true;
  }
  case ctkNumber:
    if (nonNegative && Negative(token->Number))
      return false;
    // Tested before the zero case, so with plInteger "0.0" is refused although its value is 0.
    if ((flags & plInteger) && token->NumberType != 0)
      return false;
    // Zero needs no unit and passes whatever the flags are. It is stored as 0px even where
    // plNumber is set, so a caller reading unitless numbers must expect pixel units for 0.
    if (token->Number == 0) {
      length = TVellomaCssLength::Make(0, cssUnitsPx);
      return true;
    }
    if (!(flags & (plNumber | plInteger)))
      return false;
    length = TVellomaCssLength::Make(token->Number, cssUnitsNone);
    return true;
  case ctkPercentage:
    if (!(flags & plPercentage) || (nonNegative && Negative(token->Number)))
      return false;
    length = TVellomaCssLength::Make(token->Number, cssUnitsPercentage);
    return true;
  case ctkDimension: {
    if (!(flags & plDimension) || (nonNegative && Negative(token->Number)))
      return false;
    // The enum values run one ahead of the positions in the name list, hence the + 1. An unknown
    // unit gives -1 and so enum value 0, which is why the test below looks at unit itself.
    const int32_t unit = ValueIndex(LowerCaseAscii(token->Value), VellomaCssUnitNames);
    const auto units = static_cast<TVellomaCssUnits>(unit + 1);
    // An escaped "%" makes a dimension, never a percentage; <flex> is a grid type only.
    if (unit < 0 || units == cssUnitsPercentage || (units == cssUnitsFr && !(flags & plFlex)))
      return false;
    length = TVellomaCssLength::Make(token->Number, units);
    return true;
  }
  case ctkFunctionBlock: {
    if (!(flags & (plDimension | plPercentage)) || !IsMathFunction(*token))
      return false;
    // Evaluated into a local, because the result can still be refused for its percentage part and
    // the caller's length must then stay as it was.
    TVellomaCssLength l;
    if (!EvaluateMathFunction(*token, l))
      return false;
    // A percentage part only where percentages are allowed.
    if (!(flags & plPercentage) && (l.Units() == cssUnitsPercentage || l.Units() == cssUnitsCalc))
      return false;
    length = l;
    return true;
  }
  default:
    return false;
  }
}

// Converts to degrees: 0.25turn, 100grad and, where percentages are allowed, 25% each give 90. A
// unitless number is refused unless it is 0. The output is unchanged on failure.
bool ParseAngle(const TVellomaCssToken* token, float& degrees, bool percentages) {
  if (!token)
    return false;
  if (token->Kind == ctkPercentage && percentages) {
    degrees = static_cast<float>(double(token->Number) / 100 * 360);
    return true;
  }
  if (token->Kind == ctkNumber && token->Number == 0) {
    degrees = 0;
    return true;
  }
  if (token->Kind != ctkDimension)
    return false;
  const std::string unit = LowerCaseAscii(token->Value);
  const double v = token->Number;
  if (unit == "deg")
    degrees = static_cast<float>(v);
  else if (unit == "grad")
    degrees = static_cast<float>(v * 0.9);
  else if (unit == "rad")
    degrees = static_cast<float>(v * 180 / std::numbers::pi);
  else if (unit == "turn")
    degrees = static_cast<float>(v * 360);
  else
    return false;
  return true;
}

// A URL arrives in two shapes: an unquoted one as a single ctkUrl token, a quoted one as a url or
// src function whose only child besides whitespace is a string. Both are trimmed alike.
bool ParseUrl(const TVellomaCssToken* token, std::string& url) {
  static constexpr std::string_view trim = " \n\r\t\f";
  if (!token)
    return false;
  if (token->Kind == ctkUrl) {
    url = TrimChars(token->Value, trim);
    return true;
  }
  if ((IsFunctionNamed(token, "url") || IsFunctionNamed(token, "src"))) {
    const TVellomaCssToken* only = nullptr;
    for (const auto& c : token->Children) {
      if (c.Kind == ctkWhitespace)
        continue;
      // A second argument refuses the whole value, even when the first is a usable string.
      if (only)
        return false;
      only = &c;
    }
    if (!only || only->Kind != ctkString)
      return false;
    url = TrimChars(only->Value, trim);
    return true;
  }
  return false;
}

// "none" succeeds with an empty URL, so the caller must take an empty string after success as no
// image.
bool ParseImageUrlOrNone(const TVellomaCssToken* token, std::string& url) {
  if (TokenIdentText(token) == "none") {
    url.clear();
    return true;
  }
  return ParseUrl(token, url);
}

bool ParseColor(const TVellomaCssToken* token, TVellomaWebColor& colour) {
  if (!token)
    return false;
  switch (token->Kind) {
  case ctkHash:
    return TVellomaWebColor::FromHex(token->Value, colour);
  case ctkIdent: {
    const std::string name = token->IdentValue();
    if (name == "currentcolor") {
      colour = TVellomaWebColor::CurrentColor();
      return true;
    }
    return TVellomaWebColor::FromName(name, colour);
  }
  case ctkFunctionBlock: {
    // Lower-cased once here, because both this test and ParseColorFunction compare the name
    // exactly.
    const std::string name = LowerCaseAscii(token->Value);
    if (name != "rgb" && name != "rgba" && name != "hsl" && name != "hsla")
      return false;
    return ParseColorFunction(name, token->Children, colour);
  }
  default:
    return false;
  }
}

// "auto" is stored as the current colour, so after the call it can't be told apart from a written
// currentcolor.
bool ParseColorOrAuto(const TVellomaCssToken* token, TVellomaWebColor& colour) {
  if (ParseColor(token, colour))
    return true;
  const std::string text = TokenIdentText(token);
  if (text == "auto" || text == "currentcolor") {
    colour = TVellomaWebColor::CurrentColor();
    return true;
  }
  return false;
}

// The kind is tested first, so a numeric length is never compared with keyword positions.
bool LengthIsKeyword(const TVellomaCssLength& length, int32_t a, int32_t b) {
  return length.IsPredefined() && (length.Predefined() == a || length.Predefined() == b);
}

namespace {

// An edge offset as a length from the left or top: "right 10px" is 100% - 10px.
// An offset from the right or bottom in units that need the element's metrics
// cannot be combined with the percentage here and is refused.
bool EdgeOffset(int32_t keyword, const TVellomaCssLength* offset, TVellomaCssLength& out) {
  if (!offset) {
    out = TVellomaCssLength::Make(VellomaPositionPercent[keyword], cssUnitsPercentage);
    return true;
  }
  // A center keyword never gets here with an offset, since ParsePositionEdges refuses that
  // combination. Only right and bottom go on to the subtraction.
  if (keyword == 0 || keyword == 2) {  // left, top: the offset itself
    out = *offset;
    return true;
  }
  double px = 0, pct = 0;
  switch (offset->Units()) {
  case cssUnitsPercentage:
    pct = offset->Value();
    break;
  case cssUnitsPx:
    px = offset->Value();
    break;
  case cssUnitsCalc:
    px = offset->Value();
    pct = offset->PercentPart();
    break;
  default:
    return false;
  }
  // Both parts of the offset are subtracted from 100%: "right calc(10px + 20%)" becomes 80% -
  // 10px. A plain "right 10%" also ends up as a calc value, 90% with 0px.
  px = -px;  // right, bottom: 100% minus the offset
  pct = 100 - pct;
  out.SetCalc(static_cast<float>(px), static_cast<float>(pct));
  return true;
}

// CSS Backgrounds 3 3.6: the three- and four-value forms, two keywords each
// optionally followed by an offset from that edge ("right 10px top", "left 5% bottom
// 2px"); center takes no offset. True only when three or four tokens were used.
bool ParsePositionEdges(TVellomaTokenView list, size_t& index, TVellomaCssLength& x, TVellomaCssLength& y) {
  // Works on a copy of the index, so that on failure ParsePositionPair can read the same tokens
  // again as a plain pair.
  size_t i = index;
  int32_t keywords[2] = {};
  TVellomaCssLength offsets[2];
  bool hasOffset[2] = {};
  for (int g = 0; g < 2; ++g) {
    if (!ParseKeyword(TokenAt(list, i), VellomaPositionKeywords, 0, keywords[g]))
      return false;
    ++i;
    const TVellomaCssToken* next = TokenAt(list, i);
    // An ident at this place is the second keyword and not an offset. Any other token that isn't a
    // length or percentage is left unread.
    if (next && next->Kind != ctkIdent && ParseLength(next, offsets[g], plDimension | plPercentage)) {
      if (keywords[g] == 4)
        return false;
      hasOffset[g] = true;
      ++i;
    }
  }
  // Two keywords without offsets, as in "left top", belong to the plain pair form, which
  // ParsePositionPair tries next.
  if (i - index < 3)
    return false;
  // One keyword per axis; center fits either.
  const auto horizontal = [](int32_t k) { return k == 0 || k == 1; };
  const auto vertical = [](int32_t k) { return k == 2 || k == 3; };
  // gx and gy tell which group holds which axis. "top 5% right 10px" starts with a vertical
  // keyword, so they swap and x comes from group 1. In "center right 10px" it is the second
  // keyword that forces the swap.
  int gx = 0, gy = 1;
  if (vertical(keywords[0]) || horizontal(keywords[1]))
    std::swap(gx, gy);
  // After the swap a keyword on the wrong axis means both name the same one, such as "top 1px
  // bottom 2px" or "left 1px right 2px".
  if (vertical(keywords[gx]) || horizontal(keywords[gy]))
    return false;
  if (!EdgeOffset(keywords[gx], hasOffset[gx] ? &offsets[gx] : nullptr, x) ||
      !EdgeOffset(keywords[gy], hasOffset[gy] ? &offsets[gy] : nullptr, y))
    return false;
  index = i;
  return true;
}

} // namespace

bool ParsePositionPair(TVellomaTokenView list, size_t& index, TVellomaCssLength& x, TVellomaCssLength& y,
                       bool convert) {
  // These are positions in VellomaPositionKeywords, where 4 is center. They must be kept in step
  // with that list and with VellomaPositionPercent.
  enum { kLeft = 0, kRight = 1, kTop = 2, kBottom = 3 };
  // Edge offsets are tried only when converting, and before the pair form: that form would read
  // "left 10px top" as the pair "left 10px" and leave "top" behind.
  if (convert && ParsePositionEdges(list, index, x, y))
    return true;
  TVellomaCssLength a, b;
  if (!ParseLength(TokenAt(list, index), a, plDimension | plPercentage, VellomaPositionKeywords))
    return false;
  if (ParseLength(TokenAt(list, index + 1), b, plDimension | plPercentage, VellomaPositionKeywords)) {
    // Swaps only when both values are keywords, so "top left" and "center left" are put in x, y
    // order. A length fixes the order, so "10px left" stays as it is and is refused below.
    if ((LengthIsKeyword(a, kTop, kBottom) && b.IsPredefined()) ||
        (a.IsPredefined() && LengthIsKeyword(b, kLeft, kRight)))
      std::swap(a, b);
    // Also catches two keywords of one axis: "left right" is swapped above, yet still has a
    // horizontal keyword in second place.
    if (LengthIsKeyword(a, kTop, kBottom) || LengthIsKeyword(b, kLeft, kRight))
      return false;
    index += 2;
  } else {
    // A single value leaves the other axis at center. "top" alone is vertical, so the swap turns
    // it into center, top.
    b = TVellomaCssLength::MakePredefined(4);
    if (LengthIsKeyword(a, kTop, kBottom))
      std::swap(a, b);
    index += 1;
  }
  if (convert) {
    if (a.IsPredefined())
      a = TVellomaCssLength::Make(VellomaPositionPercent[a.Predefined()], cssUnitsPercentage);
    if (b.IsPredefined())
      b = TVellomaCssLength::Make(VellomaPositionPercent[b.Predefined()], cssUnitsPercentage);
  }
  x = a;
  y = b;
  return true;
}

// Width keywords become pixels right here, so the result never holds a predefined length.
// Percentages and negative numbers are refused, and width is written only on success.
bool ParseBorderWidth(const TVellomaCssToken* token, TVellomaCssLength& width) {
  TVellomaCssLength l;
  if (!ParseLength(token, l, plDimension | plNonNegative, VellomaBorderWidthKeywords))
    return false;
  if (l.IsPredefined())
    l = TVellomaCssLength::Make(VellomaBorderWidthPx[l.Predefined()], cssUnitsPx);
  width = l;
  return true;
}

// Width, style and colour may come in any order, each at most once. The outputs are first set to
// defaults, so an empty list succeeds with those, and after a failure they may hold a mixture of
// defaults and parsed values.
bool ParseBorderSide(TVellomaTokenView list, TVellomaCssLength& width, int32_t& style, TVellomaWebColor& colour) {
  width = TVellomaCssLength::Make(3, cssUnitsPx);
  style = 0;
  colour = TVellomaWebColor::CurrentColor();
  bool hasWidth = false, hasStyle = false, hasColour = false;
  for (const TVellomaCssToken* t : list) {
    // A failed attempt leaves its output alone, so trying a token as a width or style doesn't
    // disturb the defaults. A second width, as in "1px 2px", fits no remaining slot and fails.
    if (!hasWidth && ParseBorderWidth(t, width))
      hasWidth = true;
    else if (!hasStyle && ParseKeyword(t, VellomaBorderStyleNames, 0, style))
      hasStyle = true;
    else if (!hasColour && ParseColor(t, colour))
      hasColour = true;
    else
      return false;
  }
  return true;
}

// A single value is copied to both outputs. If the second of two values is refused, a has already
// been written.
bool ParseLengthPair(TVellomaTokenView list, TVellomaCssLength& a, TVellomaCssLength& b, int flags) {
  if (list.empty() || list.size() > 2)
    return false;
  if (!ParseLength(list[0], a, flags))
    return false;
  if (list.size() == 1) {
    b = a;
    return true;
  }
  return ParseLength(list[1], b, flags);
}

namespace {
// One to four values, each read by parse; the count, 0 when any of them fails.
template <class T, class Parse>
int ParseSides(TVellomaTokenView list, T (&values)[4], const Parse& parse) {
  // Only the first count entries of values are written. SideSource never picks an entry beyond
  // them, so the rest may stay at their defaults.
  if (list.empty() || list.size() > 4)
    return 0;
  for (size_t i = 0; i < list.size(); ++i)
    if (!parse(list[i], values[i]))
      return 0;
  return static_cast<int>(list.size());
}
} // namespace

// The result is the count to pass on to StoreLengthSides. A return of 0 means failure and must not
// be stored, as some entries may already be overwritten.
int ParseLengthSides(TVellomaTokenView list, TVellomaCssLength (&values)[4], int flags, std::string_view keywords) {
  return ParseSides(list, values, [&](const TVellomaCssToken* t, TVellomaCssLength& v) {
    return ParseLength(t, v, flags, keywords);
  });
}

int ParseKeywordSides(TVellomaTokenView list, int32_t (&values)[4], std::string_view keywords) {
  return ParseSides(list, values,
                    [&](const TVellomaCssToken* t, int32_t& v) { return ParseKeyword(t, keywords, 0, v); });
}

int ParseColorSides(TVellomaTokenView list, TVellomaWebColor (&values)[4]) {
  return ParseSides(list, values, [](const TVellomaCssToken* t, TVellomaWebColor& v) { return ParseColor(t, v); });
}

int ParseBorderWidthSides(TVellomaTokenView list, TVellomaCssLength (&values)[4]) {
  return ParseSides(list, values,
                    [](const TVellomaCssToken* t, TVellomaCssLength& v) { return ParseBorderWidth(t, v); });
}

namespace {
// CSS 2.2 8.3: one value for all four sides; two: vertical, horizontal; three: top,
// horizontal, bottom; four: top, right, bottom, left.
int SideSource(int side, int count) {
  // Sides are numbered 0 top, 1 right, 2 bottom, 3 left, and count must be 1 to 4. With three
  // values "1px 2px 3px" the left side falls back to entry 1, giving 1px, 2px, 3px, 2px.
  switch (side) {
  case 0:
    return 0;
  case 1:
    return count > 1 ? 1 : 0;
  case 2:
    return count >= 3 ? 2 : 0;
  default:
    return count == 4 ? 3 : (count >= 2 ? 1 : 0);
  }
}
} // namespace

// Relies on the four property ids being consecutive from firstId in the order top, right, bottom,
// left. The same holds for the keyword and colour versions below.
void StoreLengthSides(TVellomaStyle& style, int32_t firstId, const TVellomaCssLength (&values)[4], int count,
                      bool important) {
  for (int side = 0; side < 4; ++side)
    style.SetProperty(firstId + side, TVellomaPropertyValue::MakeLength(values[SideSource(side, count)], important));
}

void StoreKeywordSides(TVellomaStyle& style, int32_t firstId, const int32_t (&values)[4], int count, bool important) {
  for (int side = 0; side < 4; ++side)
    style.SetProperty(firstId + side, TVellomaPropertyValue::MakeKeyword(values[SideSource(side, count)], important));
}

void StoreColorSides(TVellomaStyle& style, int32_t firstId, const TVellomaWebColor (&values)[4], int count,
                     bool important) {
  for (int side = 0; side < 4; ++side)
    style.SetProperty(firstId + side, TVellomaPropertyValue::MakeColor(values[SideSource(side, count)], important));
}

// The property is set only after the token has parsed, so an invalid declaration leaves an earlier
// value in the style.
bool StoreLength(TVellomaStyle& style, int32_t id, const TVellomaCssToken* token, std::string_view keywords, int flags,
                 bool important) {
  TVellomaCssLength l;
  if (!ParseLength(token, l, flags, keywords))
    return false;
  style.SetProperty(id, TVellomaPropertyValue::MakeLength(l, important));
  return true;
}

// Keywords are kept as positions, so "bolder" and "lighter" remain to be resolved later. Numbers
// from 1 to 1000 are stored without a unit, fractions included; 0 is refused.
bool ParseFontWeight(const TVellomaCssToken* token, TVellomaCssLength& weight) {
  int32_t index = 0;
  if (ParseKeyword(token, KeywordListOf(vsid_font_weight), 0, index)) {
    weight = TVellomaCssLength::MakePredefined(index);
    return true;
  }
  if (token && token->Kind == ctkNumber && token->Number >= 1 && token->Number <= 1000) {
    weight = TVellomaCssLength::Make(token->Number, cssUnitsNone);
    return true;
  }
  return false;
}

// Reads up to three leading tokens in any order and stops at the first that doesn't fit, leaving
// index there. False means that none was used; the outputs are then at their defaults.
bool ParseFontStyleVariantWeight(TVellomaTokenView list, size_t& index, int32_t& style, int32_t& variant,
                                 TVellomaCssLength& weight) {
  style = 0;
  variant = 0;
  weight = TVellomaCssLength::MakePredefined(0);
  bool hasStyle = false, hasVariant = false, hasWeight = false;
  const size_t start = index;
  while (index < list.size() && index - start < 3) {
    const TVellomaCssToken* t = list[index];
    // This test has to come first, because each of the three lists contains "normal". Otherwise in
    // "normal normal italic" the first token would use up the style slot and "italic" would be
    // refused.
    if (TokenIdentText(t) == "normal") {
      // "normal" may stand for any of the three; it sets nothing.
    } else if (!hasStyle && ParseKeyword(t, KeywordListOf(vsid_font_style), 0, style)) {
      hasStyle = true;
    } else if (!hasVariant && ParseKeyword(t, KeywordListOf(vsid_font_variant), 0, variant)) {
      hasVariant = true;
    } else if (!hasWeight && ParseFontWeight(t, weight)) {
      hasWeight = true;
    } else {
      break;
    }
    ++index;
  }
  return index > start;
}

// The reserved words are refused in any letter case, also as one word of a longer unquoted name. A
// quoted name is a string token and doesn't pass through here.
bool IsFamilyIdent(const TVellomaCssToken* token) {
  if (!token || token->Kind != ctkIdent)
    return false;
  const std::string v = token->IdentValue();
  return v != "default" && v != "initial" && v != "inherit" && v != "unset";
}

// Builds one comma-separated string without quotes, from start to the end of the list: Open Sans,
// "Arial" becomes Open Sans,Arial. One bad group refuses the whole list and leaves families
// unchanged.
bool ParseFontFamilyList(TVellomaTokenView list, size_t start, std::string& families) {
  if (start >= list.size())
    return false;
  const auto groups = SplitByComma(list.subspan(start));
  if (groups.empty())
    return false;
  std::string result;
  for (const auto& g : groups) {
    std::string name;
    if (g.size() == 1 && g[0]->Kind == ctkString) {
      name = g[0]->Value;
    } else {
      // A leading, trailing or doubled comma produces an empty group.
      if (g.empty())
        return false;
      for (const TVellomaCssToken* t : g) {
        if (!IsFamilyIdent(t))
          return false;
        if (!name.empty())
          name += ' ';
        // Uses the raw value, as IdentValue would lower-case the family name. Words are joined by
        // one space however they were spaced in the source.
        name += t->Value;
      }
    }
    if (!result.empty())
      result += ',';
    result += name;
  }
  if (result.empty())
    return false;
  families = std::move(result);
  return true;
}

bool ParseBackgroundSize(TVellomaTokenView list, size_t& index, TVellomaCssSize& size) {
  TVellomaCssLength w;
  if (!ParseLength(TokenAt(list, index), w, plDimension | plPercentage | plNonNegative, "auto;cover;contain"))
    return false;
  // "cover" and "contain" stand alone and are stored in both dimensions. "auto" is position 0 and
  // goes on, since a height may follow it.
  if (w.IsPredefined() && w.Predefined() > 0) {
    size = TVellomaCssSize::Make(w, w);
    index += 1;
    return true;
  }
  TVellomaCssLength h;
  if (ParseLength(TokenAt(list, index + 1), h, plDimension | plPercentage | plNonNegative, "auto")) {
    size = TVellomaCssSize::Make(w, h);
    index += 2;
  } else {
    // A missing height is auto, so "50%" means 50% auto. The token that failed as a height stays
    // unread for the caller.
    size = TVellomaCssSize::Make(w, TVellomaCssLength::MakePredefined(0));
    index += 1;
  }
  return true;
}

// Advances index only when the position and any size after it both parse. If the size is refused,
// x and y have already been written.
bool ParsePositionAndSize(TVellomaTokenView list, size_t& index, TVellomaCssLength& x, TVellomaCssLength& y,
                          TVellomaCssSize& size) {
  size_t i = index;
  if (!ParsePositionPair(list, i, x, y, true))
    return false;
  if (TokenDelimiter(TokenAt(list, i)) == '/') {
    // Once the slash is there a size must follow. Without a slash both dimensions default to auto.
    ++i;
    if (!ParseBackgroundSize(list, i, size))
      return false;
  } else {
    size = TVellomaCssSize::Make(TVellomaCssLength::MakePredefined(0), TVellomaCssLength::MakePredefined(0));
  }
  index = i;
  return true;
}

// Combines the lines as bits: underline 1, overline 2, line-through 4, so "underline line-through"
// gives 5. "none" is valid only by itself and gives 0. After a failure bits may hold a partial
// result.
bool ParseTextDecorationLine(TVellomaTokenView tokens, int32_t& bits) {
  bits = 0;
  if (tokens.size() == 1 && TokenIdentText(tokens[0]) == "none")
    return true;
  if (tokens.empty())
    return false;
  for (const TVellomaCssToken* t : tokens) {
    int32_t index = 0;
    if (!ParseKeyword(t, "none;underline;overline;line-through", 0, index) || index == 0)
      return false;
    const int32_t bit = 1 << (index - 1);
    // A repeated keyword makes the whole value invalid.
    if (bits & bit)
      return false;
    bits |= bit;
  }
  return true;
}

} // namespace lorimand

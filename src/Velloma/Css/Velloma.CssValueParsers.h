#pragma once
// The engine's CSS vocabulary: the keyword list of every keyword-valued property
// (a keyword's stored value is its 0-based position in the list) and the small
// parsers that read one token, or a short run of tokens, of a declaration value into
// a length, colour, angle, keyword, position, size or font piece. The tokens are
// component values (functions and blocks with children) without whitespace tokens.
// Every parser answers true when it accepted and writes its result through an out
// parameter; nothing raises.

#include "Velloma/Css/Velloma.CssTokenizer.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Grid line numbers, spans and explicit tracks are clamped to this many (grid layout
// and the track lists of grid-template both keep to it).
inline constexpr int32_t kVellomaGridMaxTracks = 1000;
// Auto-placement may add implicit rows below the last numbered line, up to this many.
inline constexpr int32_t kVellomaGridMaxAutoRows = 10000;

class TVellomaStyle;

// A run of tokens the parsers read (pointers into lists owned elsewhere).
using TVellomaTokenPtrs = std::vector<const TVellomaCssToken*>;
using TVellomaTokenView = std::span<const TVellomaCssToken* const>;

TVellomaTokenPtrs TokenPtrs(const TVellomaCssTokenList& list);
// The tokens between top-level commas; a list without commas is one group, an empty
// list gives no group.
std::vector<TVellomaTokenPtrs> SplitByComma(TVellomaTokenView tokens);

// Flags of ParseLength.
enum : int {
  plDimension = 1,       // a dimension with a known unit
  plPercentage = 2,
  plNumber = 4,          // a non-zero plain number (units none)
  plInteger = 8,         // a non-zero plain integer (units none)
  plNonNegative = 16,    // negative numbers, percentages and dimensions are refused
  plFlex = 32,           // fr is a unit too (grid track sizes); elsewhere it is refused
};

// Keyword lists.
inline constexpr std::string_view VellomaPositionKeywords = "left;right;top;bottom;center";
inline constexpr std::string_view VellomaBorderWidthKeywords = "thin;medium;thick";
inline constexpr std::string_view VellomaFontSizeKeywords =
    "xx-small;x-small;small;medium;large;x-large;xx-large;smaller;larger";
inline constexpr std::string_view VellomaSystemFonts = "caption;icon;menu;message-box;small-caption;status-bar";
inline constexpr std::string_view VellomaBoxKeywords = "border-box;padding-box;content-box";
inline constexpr std::string_view VellomaRepeatKeywords = "repeat;repeat-x;repeat-y;no-repeat";
inline constexpr std::string_view VellomaAttachmentKeywords = "scroll;fixed";
inline constexpr std::string_view VellomaAlignmentKeywords =
    "auto;normal;stretch;baseline;center;start;end;self-start;self-end;flex-start;flex-end";
// Percentages of the position keywords, by keyword index.
inline constexpr float VellomaPositionPercent[5] = {0, 100, 0, 100, 50};
// Pixels of thin, medium, thick.
inline constexpr float VellomaBorderWidthPx[3] = {1, 3, 5};

// The property's keyword list; empty when it has none.
std::string_view KeywordListOf(int32_t propertyId);

// Token helpers. A null token is "no token".
const TVellomaCssToken* TokenAt(TVellomaTokenView list, size_t index);
// The ident's value (lower case unless it starts with "--"); empty for other kinds.
std::string TokenIdentText(const TVellomaCssToken* token);
// The character of a delimiter token, else 0.
int32_t TokenDelimiter(const TVellomaCssToken* token);
// A function component whose name is name (ASCII case ignored).
bool IsFunctionNamed(const TVellomaCssToken* token, std::string_view name);

bool ParseKeyword(const TVellomaCssToken* token, std::string_view list, int32_t offset, int32_t& index);
bool ParseLength(const TVellomaCssToken* token, TVellomaCssLength& length, int flags,
                 std::string_view keywords = {});
bool ParseAngle(const TVellomaCssToken* token, float& degrees, bool percentages);
bool ParseUrl(const TVellomaCssToken* token, std::string& url);
bool ParseImageUrlOrNone(const TVellomaCssToken* token, std::string& url);
bool ParseColor(const TVellomaCssToken* token, TVellomaWebColor& colour);
bool ParseColorOrAuto(const TVellomaCssToken* token, TVellomaWebColor& colour);
bool LengthIsKeyword(const TVellomaCssLength& length, int32_t a, int32_t b);
// One- or two-value position from index (advanced past what was used). With convert,
// keywords become their percentages, and the three- and four-value forms with edge
// offsets are read too ("right 10px" becomes calc(100% - 10px)); without, keywords
// stay keyword lengths (left 0 ... center 4).
bool ParsePositionPair(TVellomaTokenView list, size_t& index, TVellomaCssLength& x, TVellomaCssLength& y,
                       bool convert);
bool ParseBorderWidth(const TVellomaCssToken* token, TVellomaCssLength& width);
bool ParseBorderSide(TVellomaTokenView list, TVellomaCssLength& width, int32_t& style, TVellomaWebColor& colour);
bool ParseLengthPair(TVellomaTokenView list, TVellomaCssLength& a, TVellomaCssLength& b, int flags);
// One to four values; the count, 0 on failure.
int ParseLengthSides(TVellomaTokenView list, TVellomaCssLength (&values)[4], int flags,
                     std::string_view keywords = {});
int ParseKeywordSides(TVellomaTokenView list, int32_t (&values)[4], std::string_view keywords);
int ParseColorSides(TVellomaTokenView list, TVellomaWebColor (&values)[4]);
int ParseBorderWidthSides(TVellomaTokenView list, TVellomaCssLength (&values)[4]);
// Four consecutive ids from firstId (top, right, bottom, left; or the four corners)
// by the usual one-to-four-values rule.
void StoreLengthSides(TVellomaStyle& style, int32_t firstId, const TVellomaCssLength (&values)[4], int count,
                      bool important);
void StoreKeywordSides(TVellomaStyle& style, int32_t firstId, const int32_t (&values)[4], int count, bool important);
void StoreColorSides(TVellomaStyle& style, int32_t firstId, const TVellomaWebColor (&values)[4], int count,
                     bool important);
bool StoreLength(TVellomaStyle& style, int32_t id, const TVellomaCssToken* token, std::string_view keywords,
                 int flags, bool important);
bool ParseFontWeight(const TVellomaCssToken* token, TVellomaCssLength& weight);
bool ParseFontStyleVariantWeight(TVellomaTokenView list, size_t& index, int32_t& style, int32_t& variant,
                                 TVellomaCssLength& weight);
bool IsFamilyIdent(const TVellomaCssToken* token);
// Families joined by "," (quoted names that need it keep their quotes off; see the
// unit's notes).
bool ParseFontFamilyList(TVellomaTokenView list, size_t start, std::string& families);
bool ParseBackgroundSize(TVellomaTokenView list, size_t& index, TVellomaCssSize& size);
// "none" (0), or underline 1, overline 2, line-through 4, each at most once.
bool ParseTextDecorationLine(TVellomaTokenView tokens, int32_t& bits);
bool ParsePositionAndSize(TVellomaTokenView list, size_t& index, TVellomaCssLength& x, TVellomaCssLength& y,
                          TVellomaCssSize& size);

} // namespace lorimand

#pragma once
// Small routines on UTF-8 text shared by the whole engine.
//
// Positions are 0-based byte indices into the text (the engine's algorithms were
// written with 1-based positions; every routine here converts at its edge).

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Content checks.
// True when any of the first 4096 bytes is below 9 or in 14..31.
bool IsBinaryContent(std::string_view text);
// True when, after optional XML declarations, comments and DOCTYPEs, the text starts
// an svg element (any case).
bool IsSvgDocument(std::string_view text);

// ASCII case and comparison (only 'A'..'Z' change; other bytes stay).
std::string LowerCaseAscii(std::string_view s);
inline constexpr uint32_t LowerAsciiChar(uint32_t code) {
  return (code >= 65 && code <= 90) ? code + 32 : code;
}
bool SameTextAscii(std::string_view a, std::string_view b);
// s lower-cased in ASCII equals name (which is lower case already).
bool EqualsLowerCase(std::string_view s, std::string_view name);
// text without the leading and trailing bytes that occur in set.
std::string TrimChars(std::string_view text, std::string_view set);
// Whether sub occurs in s at pos. A negative pos counts from the end (-1 is the last
// byte); pos == s.size() is just past the end. Exact comparison.
bool MatchAt(std::string_view s, std::ptrdiff_t pos, std::string_view sub);
// count == other.size() and the count bytes of s from start equal other.
bool SliceEquals(std::string_view s, size_t start, size_t count, std::string_view other);

// Keyword lists: "none;hidden;dotted" and so on.
// 0-based position of the first item equal to value (case-sensitive), else def.
int32_t ValueIndex(std::string_view value, std::string_view list, int32_t def = -1,
                   char delimiter = ';');
bool ValueInList(std::string_view value, std::string_view list, char delimiter = ';');

// Scans from start: open adds 1 to a depth, close subtracts 1; answers the index of
// the close that brings the depth back to 0, or std::string_view::npos.
size_t FindMatchingBracket(std::string_view text, size_t start, char open, char close);

// Appends the pieces of text to list: separators split and disappear, kept
// delimiters split and appear as one-character pieces, a quote character among
// quotes protects its content (brackets up to the matching bracket, other quotes up
// to the next same character). Empty pieces are never appended.
void SplitString(std::string_view text, std::vector<std::string>& list,
                 std::string_view separators, std::string_view keptDelimiters = {},
                 std::string_view quotes = {});

// UTF-8.
// Decodes the code point at pos and moves pos past it. Past the end: 0, pos stays.
// A truncated sequence gives its partial value; a stray continuation byte or a lead
// byte 0xF8..0xFF gives U+FFFD and moves pos by 1. No overlong or surrogate checks.
uint32_t Utf8NextCodePoint(std::string_view s, size_t& pos);
// Moves pos back to the first byte of the previous code point (never below 0).
void Utf8StepBack(std::string_view s, size_t& pos);
// Appends the UTF-8 form; surrogates and values above 0x10FFFF append nothing.
void Utf8AppendCodePoint(std::string& s, uint32_t codePoint);

// Decimal numbers as std::from_chars reads them for a double (chars_format::general):
// an optional '-', digits with an optional '.', an optional exponent, or "inf",
// "infinity", "nan" in any case. ParseDouble is std::from_chars where the C++ library
// has it for floating point, else ParseDoubleScanned: that finds the number's extent
// itself and converts it with strtod (whose decimal point is the C locale's: the
// program changes only LC_CTYPE).
std::from_chars_result ParseDouble(const char* first, const char* last, double& value);
std::from_chars_result ParseDoubleScanned(const char* first, const char* last, double& value);

} // namespace lorimand

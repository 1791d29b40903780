/*
 * Pins the text helpers at their edges: content sniffing, ASCII case folding, matching by
 * position, keyword lists, splitting, UTF-8 stepping and number scanning. Most tests run a table
 * of inputs through one function and compare the exact result, including empty, truncated and
 * out-of-range input. Case folding leaves bytes outside A to Z alone, which keeps UTF-8 text
 * intact.
 */
#include "Velloma/Base/Velloma.StringUtils.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lorimand {
namespace {

// The position of a word in this list is the result expected from ValueIndex, from 0 for "none" to
// 9 for "outset".
constexpr std::string_view BorderStyles = "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
constexpr std::string_view Whitespace = " \n\r\t\f";

// Tab, LF, VT, FF, CR and DEL pass as text, while other control characters mark the content as
// binary. Only the start is scanned: a NUL at index 4095 is found, one at 4999 is not.
TEST(VellomaStringUtils, BinaryContent) {
  std::string bom = "\xEF\xBB\xBF<html>";
  EXPECT_FALSE(IsBinaryContent(bom));
  EXPECT_FALSE(IsBinaryContent("tab\tlf\nvt\vff\fcr\r del\x7F"));
  // The explicit length keeps the NUL in the string; a plain literal would end at "a".
  EXPECT_TRUE(IsBinaryContent(std::string("a\0b", 3)));
  EXPECT_TRUE(IsBinaryContent("\x1F"));
  EXPECT_TRUE(IsBinaryContent("\x08"));
  EXPECT_FALSE(IsBinaryContent(""));
  std::string late(6000, 'x');
  late[4999] = '\0';
  EXPECT_FALSE(IsBinaryContent(late));
  late[4095] = '\0';
  EXPECT_TRUE(IsBinaryContent(late));
}

// White space, XML declarations, comments and a DOCTYPE are skipped in any order, then the first
// element decides. An unterminated construct gives false even if "<svg" follows inside it.
TEST(VellomaStringUtils, SvgSniffing) {
  struct Case { std::string_view Text; bool Svg; };
  const Case cases[] = {
    {"<svg xmlns='x'/>", true},
    {"  \n<SVG>", true},
    {"<?xml version='1.0'?><!-- c --><!DOCTYPE svg><!-- d -->\n<SvG width=1>", true},
    {"<!DOCTYPE svg><?xml ?><svg", true},
    {"<html><svg>", false},
    {"svg <svg>", false},
    {"<!-- unterminated <svg>", false},
    {"<?xml unterminated <svg>", false},
    {"<sv", false},
    {"<", false},
    {"", false},
    {"    ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSvgDocument(c.Text), c.Svg) << c.Text;
}

// '[' comes right after 'Z' and 0xC9 is a capital letter in Latin-1, so both would expose a fold
// that reaches too far. EqualsLowerCase folds only its first argument; the second must already be
// in lower case.
TEST(VellomaStringUtils, AsciiCase) {
  EXPECT_EQ(LowerCaseAscii("AbC-\xC3\x89Z"), "abc-\xC3\x89z");
  EXPECT_EQ(LowerAsciiChar('A'), static_cast<uint32_t>('a'));
  EXPECT_EQ(LowerAsciiChar('['), static_cast<uint32_t>('['));
  EXPECT_EQ(LowerAsciiChar(0xC9), 0xC9u);
  EXPECT_TRUE(SameTextAscii("Solid", "sOLID"));
  EXPECT_FALSE(SameTextAscii("solid", "solids"));
  EXPECT_FALSE(SameTextAscii("\xC3\x89", "\xC3\xA9"));
  EXPECT_TRUE(EqualsLowerCase("IMPORTANT", "important"));
  EXPECT_FALSE(EqualsLowerCase("important", "IMPORTANT"));
  EXPECT_EQ(TrimChars("  red\n", Whitespace), "red");
  EXPECT_EQ(TrimChars(" \t ", Whitespace), "");
  EXPECT_EQ(TrimChars("a b", Whitespace), "a b");
}

// A negative position counts from the end, so -1 in "abc" is index 2 and -3 is index 0. An empty
// needle matches up to and including position 3, but not at 4 or -4, which lie outside the text.
TEST(VellomaStringUtils, MatchAtAndSlices) {
  struct Case { std::string_view S; std::ptrdiff_t Pos; std::string_view Sub; bool Result; };
  const Case cases[] = {
    {"abc", -1, "c", true},
    {"abc", 3, "", true},   // just past the end
    {"abc", 2, "cd", false},
    {"abc", 0, "ab", true},
    {"abc", -3, "abc", true},
    {"abc", -4, "", false},
    {"abc", 4, "", false},
    {"abc", 1, "B", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchAt(c.S, c.Pos, c.Sub), c.Result) << c.S << " " << c.Pos << " " << c.Sub;
  EXPECT_TRUE(SliceEquals("hello", 1, 3, "ell"));
  EXPECT_FALSE(SliceEquals("hello", 1, 2, "ell"));
  EXPECT_FALSE(SliceEquals("hello", 4, 3, "ell"));
  EXPECT_FALSE(SliceEquals("hello", 9, 0, ""));
}

// Empty entries count, so "b" in "a;;b" has index 2. An unknown or empty value returns the third
// argument, which is -1 by default.
TEST(VellomaStringUtils, KeywordLists) {
  EXPECT_EQ(ValueIndex("solid", BorderStyles), 4);
  EXPECT_EQ(ValueIndex("Solid", BorderStyles), -1);
  EXPECT_EQ(ValueIndex("outset", BorderStyles, -1, ';'), 9);
  EXPECT_EQ(ValueIndex("none", BorderStyles, 7), 0);
  EXPECT_EQ(ValueIndex("", BorderStyles, 7), 7);
  EXPECT_EQ(ValueIndex("a", "", 7), 7);
  EXPECT_EQ(ValueIndex("b", "a;;b"), 2);
  EXPECT_EQ(ValueIndex("sol", BorderStyles), -1);
  EXPECT_TRUE(ValueInList("ridge", BorderStyles));
  EXPECT_FALSE(ValueInList("ridg", BorderStyles));
  EXPECT_EQ(ValueIndex("b", "a,b", -1, ','), 1);
}

TEST(VellomaStringUtils, FindMatchingBracket) {
  EXPECT_EQ(FindMatchingBracket("(a(b)c)d", 0, '(', ')'), 6u);
  EXPECT_EQ(FindMatchingBracket("(a(b)c)d", 2, '(', ')'), 4u);
  EXPECT_EQ(FindMatchingBracket("(a(b c", 0, '(', ')'), std::string_view::npos);
  EXPECT_EQ(FindMatchingBracket("abc", 9, '(', ')'), std::string_view::npos);
  // A close at depth 0 goes to -1 and the scan carries on.
  EXPECT_EQ(FindMatchingBracket(")(())", 0, '(', ')'), 3u);
  // The depth runs -1, 0, 1 over the first three brackets, and the close at index 4 brings it back
  // to 0, which ends the scan.
  EXPECT_EQ(FindMatchingBracket(")((x))", 0, '(', ')'), 4u);
}

// Separators are dropped and runs of them give no empty pieces, while the characters in Kept
// become pieces of their own. Quotes lists openers: separators up to the matching close don't
// split, the quote marks stay in the piece, and an unclosed one takes the rest.
TEST(VellomaStringUtils, SplitString) {
  struct Case {
    std::string_view Text, Separators, Kept, Quotes;
    std::vector<std::string> Pieces;
  };
  const Case cases[] = {
    {"a  b\tc", Whitespace, "", "\"", {"a", "b", "c"}},
    {"a,(b,c),d", ",", "", "(", {"a", "(b,c)", "d"}},
    {"a,(b,c),d", ",", "", "", {"a", "(b", "c)", "d"}},
    {"1/2", " ", "/", "", {"1", "/", "2"}},
    {" x  \"y z\" w ", Whitespace, "", "\"", {"x", "\"y z\"", "w"}},
    {"a,\"b,c", ",", "", "\"", {"a", "\"b,c"}},
    {",,a,,", ",", "", "", {"a"}},
    {"f(a,[b,c]),g", ",", "", "([", {"f(a,[b,c])", "g"}},
    {"", ",", "", "", {}},
    {"abc", "", "", "", {}},
    {"a/", "", "/", "", {"a", "/"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> out;
    SplitString(c.Text, out, c.Separators, c.Kept, c.Quotes);
    EXPECT_EQ(out, c.Pieces) << c.Text;
  }
}

TEST(VellomaStringUtils, Utf8Stepping) {
  struct Case { std::string Bytes; uint32_t Code; size_t Advance; };
  const Case cases[] = {
    {"A", 'A', 1},
    {"\xC3\xA9", 0xE9, 2},
    {"\xE2\x82\xAC", 0x20AC, 3},
    {"\xE2\x82", 0x2080, 2},          // truncated: missing bytes count as 0
    {"\xF0\x9F\x98\x80", 0x1F600, 4},
    {"\x80", 0xFFFD, 1},
    {"\xFF\x41", 0xFFFD, 1},
    {"\xC3\x41", (3u << 6) | 1u, 2},  // continuation bits taken whatever they are
  };
  for (const Case& c : cases) {
    size_t pos = 0;
    EXPECT_EQ(Utf8NextCodePoint(c.Bytes, pos), c.Code);
    EXPECT_EQ(pos, c.Advance);
  }
  size_t pos = 3;
  // At the end the result is 0 and pos stays put, so a loop must compare pos with the size to
  // stop.
  EXPECT_EQ(Utf8NextCodePoint("abc", pos), 0u);
  EXPECT_EQ(pos, 3u);

  // The literal is split because "b" is a hex digit and would be read as part of the escape. The
  // bytes sit at 0, 1 to 3 and 4, so stepping back from 4 lands on 1.
  const std::string s = "a\xE2\x82\xAC" "b";
  pos = 4;
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 1u);
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 0u);
  Utf8StepBack(s, pos);
  EXPECT_EQ(pos, 0u);
  // With no lead byte to find, stepping back stops at the start of the text.
  const std::string cont = "\x80\x80";
  pos = 2;
  Utf8StepBack(cont, pos);
  EXPECT_EQ(pos, 0u);
}

// The values sit on both sides of each change in length, such as 0x7FF with two bytes and 0x800
// with three. Surrogates and values above 0x10FFFF append nothing.
TEST(VellomaStringUtils, Utf8Append) {
  struct Case { uint32_t Code; std::string Bytes; };
  const Case cases[] = {
    {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"}, {0xFFFD, "\xEF\xBF\xBD"}, {0x1F600, "\xF0\x9F\x98\x80"},
    {0x10FFFF, "\xF4\x8F\xBF\xBF"}, {0xD800, ""}, {0xDFFF, ""}, {0x110000, ""},
  };
  for (const Case& c : cases) {
    std::string s = "x";
    Utf8AppendCodePoint(s, c.Code);
    EXPECT_EQ(s, "x" + c.Bytes) << std::hex << c.Code;
    // Reads the code point back from behind the "x"; where nothing was appended there is nothing
    // to decode.
    if (!c.Bytes.empty()) {
      size_t pos = 1;
      EXPECT_EQ(Utf8NextCodePoint(s, pos), c.Code);
    }
  }
}

// The scanned reading (the form for C++ libraries without a floating-point
// std::from_chars) ends where std::from_chars ends, fails where it fails and gives the
// same double, bit for bit (where the library has std::from_chars to compare with).
#if defined(__cpp_lib_to_chars)
TEST(VellomaStringUtils, ScannedDoubleReadsWhatFromCharsReads) {
  const char* const cases[] = {
      "0", "-0", "1.5", "-12.25", ".5", "5.", "-.5", ".", "-", "", "+1", "1e5", "1E-3x", "1e", "1e+",
      "2.5e-3px", "12px", "0x10", " 1", "inf", "-Infinity", "INFINITE", "nan", "-nan", "nan(12ab)",
      "nan(", "abc", "1e400", "-1e400", "0.1", "3.141592653589793238462643", "123456789012345678901234567890",
      "2.2250738585072014e-308", "1.7976931348623157e308", "9007199254740993", "1..2", "1e5.5",
      // subnormal results, and the edges of the range: below half the least one reads as zero
      "1e-310", "-1.5e-320", "4.9e-324", "2.2250738585072011e-308", "2.2250738585072012e-308",
      "2.4703282292062327e-324", "2.4703282292062328e-324", "1e-324", "1.7976931348623159e308",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    const char* end = c + std::strlen(c);
    double expected = -7, scanned = -7;
    const auto want = std::from_chars(c, end, expected);
    const auto got = ParseDoubleScanned(c, end, scanned);
    // The end matters as much as the value: for "1e+" both must stop after the "1", as an exponent
    // without digits is not part of the number.
    EXPECT_EQ(got.ptr - c, want.ptr - c);
    EXPECT_EQ(got.ec, want.ec);
    if (want.ec == std::errc()) {
      // Comparing the bits tells -0 from 0, which == would treat as equal.
      uint64_t a, b;
      std::memcpy(&a, &expected, 8);
      std::memcpy(&b, &scanned, 8);
      if (expected != expected)
        EXPECT_NE(scanned, scanned);  // NaN payloads may differ
      else
        EXPECT_EQ(a, b);
    }
  }
}
#endif

} // namespace
} // namespace lorimand

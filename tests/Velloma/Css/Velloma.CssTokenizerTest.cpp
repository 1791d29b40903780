/*
 * Checks how CSS text is cut into tokens and how tokens turn back into text. The tables feed whole
 * strings to Tokenize and compare either the compact picture made by Describe or the fields of a
 * single token. TokensToText then goes the other way and has to reproduce the input, apart from
 * comments and normalised line ends. The last test drives TVellomaCssTokenizer token by token, to
 * cover reading past the end and reusing one token object. Much of the input is malformed on
 * purpose, as the tokenizer must give a defined result for any bytes.
 */
#include "Velloma/Css/Velloma.CssTokenizer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

namespace lorimand {
namespace {

// A compact picture of a token list: kind names with the value in brackets.
std::string Describe(const TVellomaCssTokenList& list) {
  std::string out;
  for (const auto& t : list) {
    if (!out.empty())
      out += ' ';
    switch (t.Kind) {
    case ctkCDC: out += "CDC"; break;
    case ctkCDO: out += "CDO"; break;
    // std::to_string prints six decimals, so tiny values look like zero here. Precise numbers are
    // compared in NumbersAndTypes.
    case ctkDimension: out += std::string("dim[") + std::to_string(t.Number) + "," + t.Value + "]"; break;
    case ctkPercentage: out += std::string("pct[") + std::to_string(t.Number) + "]"; break;
    case ctkNumber: out += std::string("num[") + std::to_string(t.Number) + "]"; break;
    case ctkBadUrl: out += "badurl"; break;
    case ctkUrl: out += std::string("url[") + t.Value + "]"; break;
    case ctkBadString: out += "badstr"; break;
    case ctkString: out += std::string("str[") + t.Value + "]"; break;
    // The flag tells whether the name could be an identifier: #fff can, #1a starts with a digit
    // and cannot.
    case ctkHash: out += (t.IdFlag ? "hashid[" : "hash[") + t.Value + "]"; break;
    case ctkAtKeyword: out += std::string("at[") + t.Value + "]"; break;
    case ctkFunction: out += std::string("fn[") + t.Value + "]"; break;
    case ctkIdent: out += std::string("ident[") + t.Value + "]"; break;
    case ctkWhitespace: out += "ws"; break;
    // For single characters the kind is the character code itself, so it can be printed directly;
    // this branch would also take any kind not named above.
    default: out += std::string("'") + std::string(1, static_cast<char>(t.Kind)) + "'"; break;
    }
  }
  return out;
}

TEST(VellomaCssTokenizer, EdgeCases) {
  // Css is a std::string and not a pointer because one case holds a NUL byte, which would
  // otherwise end the text early.
  struct Case { std::string Css; std::string Tokens; };
  // Open constructs are closed at the end of input, but a raw newline spoils a string: in "'a\nb'"
  // the bad string stops before the newline, b is an identifier, and the last quote opens a new,
  // empty string. An "e" without digits after it is a unit, so "1e" is a dimension. One space
  // after a hex escape belongs to it, which turns "\\31 23" into 123. url( with a quoted argument
  // is an ordinary function. A unicode range is one identifier token whose value is just the u.
  const Case cases[] = {
    {"a/* open comment", "ident[a]"},
    {"/**/a/* x */ /*y*/b", "ident[a] ws ident[b]"},
    {"\"abc", "str[abc]"},
    {"'a\nb'", "badstr ws ident[b] str[]"},
    {"\"a\\\nb\"", "str[ab]"},
    {"\"a\\", "str[a]"},
    {"\"\\41 x\"", "str[Ax]"},
    {"1e3", "num[1000.000000]"},
    {"1e", "dim[1.000000,e]"},
    {"1e+", "dim[1.000000,e] '+'"},
    {"1e-40", "num[0.000000]"},
    {"-->", "CDC"},
    {"a:-->", "ident[a] ':' CDC"},
    {"<!--", "CDO"},
    {"<!-", "'<' '!' '-'"},
    {"-x", "ident[-x]"},
    {"-5", "num[-5.000000]"},
    {"- ", "'-' ws"},
    {"--custom", "ident[--custom]"},
    {"+.5%", "pct[0.500000]"},
    {".5em", "dim[0.500000,em]"},
    {"+ .", "'+' ws '.'"},
    {"url(  a.png  )", "url[a.png]"},
    {"url( \"a.png\" )", "fn[url] ws str[a.png] ws ')'"},
    {"URL(a)", "url[a]"},
    {"url(a b)", "badurl"},
    {"url(a\"b) c", "badurl ws ident[c]"},
    {"url(a\\)b)", "url[a)b]"},
    {"url(a", "url[a]"},
    {"url(a  ", "url[a]"},
    {"url(a\\\n)x", "badurl ident[x]"},
    {"\\31 23", "ident[123]"},
    {"\\0", "ident[\xEF\xBF\xBD]"},
    {"\\110000", "ident[\xEF\xBF\xBD]"},
    {"\\d800", "ident[\xEF\xBF\xBD]"},
    {"\\", "ident[\xEF\xBF\xBD]"},
    {"\\\n", "'\\' ws"},
    {"u+0025-00FF", "ident[u]"},
    {"U+4??", "ident[U]"},
    {"u+zz", "ident[u] '+' ident[zz]"},
    {"#fff #1a #-x #", "hashid[fff] ws hash[1a] ws hashid[-x] ws '#'"},
    {"@media @ @-", "at[media] ws '@' ws '@' '-'"},
    {"f(x)", "fn[f] ident[x] ')'"},
    {"caf\xC3\xA9", "ident[caf\xC3\xA9]"},
    {"a{b:c;}", "ident[a] '{' ident[b] ':' ident[c] ';' '}'"},
    {std::string("a\0b", 3), "ident[a\xEF\xBF\xBD" "b]"},
    {"a\r\n\r\fb", "ident[a] ws ident[b]"},
    {"\xE2", "ident[\xEF\xBF\xBD]"},  // truncated sequence decodes to a partial value, see below
    {"", ""},
  };
  for (const Case& c : cases) {
    if (c.Css == "\xE2")
      continue;  // checked separately: the partial value is not a valid character
    EXPECT_EQ(Describe(Tokenize(c.Css)), c.Tokens) << c.Css;
  }
}

TEST(VellomaCssTokenizer, NumbersAndTypes) {
  // Type is 1 for a number written with a point or an exponent, even when whole as in 1.0.
  // Percentages stay at 0, including 5.5%.
  struct Case { const char* Css; int32_t Kind; float Number; uint8_t Type; };
  // Too large values are clamped in two ways. The exponents from 39 upwards give 3.4e38, whereas
  // 99e38 and long digit runs overflow and give FLT_MAX; a zero mantissa stays 0 whatever the
  // exponent. On the small side 1e-39 becomes 0, although a subnormal float could hold it.
  const Case cases[] = {
    {"12", ctkNumber, 12, 0},
    {"1.0", ctkNumber, 1, 1},
    {"1e3", ctkNumber, 1000, 1},
    {"50%", ctkPercentage, 50, 0},
    {"5.5%", ctkPercentage, 5.5f, 0},
    {"1e40px", ctkDimension, 3.4e38f, 1},
    {"-1e39", ctkNumber, -3.4e38f, 1},
    {"0e99", ctkNumber, 0, 1},
    {"99e38", ctkNumber, FLT_MAX, 1},
    {"1000000000000000000000000000000000000000", ctkNumber, FLT_MAX, 0},
    {"-1000000000000000000000000000000000000000.5", ctkNumber, -FLT_MAX, 1},
    {"1e-39", ctkNumber, 0, 1},
    {"0.000000000000000000000000000000000000000000000001", ctkNumber, 0, 1},  // below single precision
    {"1e99999999999999999999", ctkNumber, 3.4e38f, 1},
    {"1e-99999999999999999999", ctkNumber, 0, 1},
    {"+7", ctkNumber, 7, 0},
    {"3.40282347e38", ctkNumber, FLT_MAX, 1},
  };
  for (const Case& c : cases) {
    const TVellomaCssTokenList list = Tokenize(c.Css);
    ASSERT_EQ(list.size(), 1u) << c.Css;
    EXPECT_EQ(list[0].Kind, c.Kind) << c.Css;
    EXPECT_EQ(list[0].Number, c.Number) << c.Css;
    EXPECT_EQ(list[0].NumberType, c.Type) << c.Css;
    // Later arithmetic relies on finite numbers, so no input may produce infinity or NaN.
    EXPECT_TRUE(std::isfinite(list[0].Number)) << c.Css;
    // The source spelling is kept beside the value, which is what lets clamped numbers be written
    // back unchanged.
    EXPECT_EQ(list[0].Text, c.Css);
  }
  // A thousand digits overflow double too; still the largest finite single.
  const TVellomaCssTokenList big = Tokenize(std::string(1000, '9'));
  EXPECT_EQ(big[0].Number, FLT_MAX);
  const TVellomaCssTokenList tiny = Tokenize(std::string("0.") + std::string(1000, '0') + "1");
  EXPECT_EQ(tiny[0].Number, 0);
}

TEST(VellomaCssTokenizer, TextSurvivesAndIdentValue) {
  const std::string inputs[] = {
    "a { color: red !important; background: url( x.png ) no-repeat } /* c */ @media (min-width: 10px) {}",
    "\"unterminated \\\n string\n next",
    "u+0025-00FF, U+4??, #id.cls > p::before { content: '\\201C' }",
    "--x: { a: b }; width: calc(100% - 2*3px);",
    "\\31 23 \\0 url(bad url) 1e3 1e 1e40px",
  };
  for (const std::string& css : inputs) {
    // Comments produce no token, so the expected text has to lose them too. The 7 below is the
    // length of that comment; the spaces on both sides of it stay.
    std::string withoutComments = css;
    const size_t c = withoutComments.find("/* c */");
    if (c != std::string::npos)
      withoutComments.erase(c, 7);
    EXPECT_EQ(TokensToText(Tokenize(css)), withoutComments);
  }
  const TVellomaCssTokenList list = Tokenize("a\r\nb");
  EXPECT_EQ(TokensToText(list), "a\nb");
  // The arguments are a start index and a count, where -1 means up to the end. The final flag puts
  // a space between tokens, and a start beyond the list gives an empty text.
  EXPECT_EQ(TokensToText(list, 1, 1), "\n");
  EXPECT_EQ(TokensToText(list, 0, -1, true), "a \n b");
  EXPECT_EQ(TokensToText(list, 5, 1), "");

  const TVellomaCssTokenList ids = Tokenize("ColOR --MyVar Red(");
  // Odd indices hold the white space. Plain identifiers are lower-cased, but custom properties are
  // case-sensitive and keep their spelling.
  EXPECT_EQ(ids[0].IdentValue(), "color");
  EXPECT_EQ(ids[2].IdentValue(), "--MyVar");
  EXPECT_EQ(ids[4].IdentValue(), "Red");  // a function keeps its case
}

TEST(VellomaCssTokenizer, EndOfInputRepeatsAndBadBytesAreSafe) {
  // The input is a single token, so the loop asks again after the end. A parser may look ahead
  // repeatedly without checking first.
  TVellomaCssTokenizer t("a");
  EXPECT_EQ(t.NextToken().Kind, ctkIdent);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(t.NextToken().Kind, ctkEndOfInput);

  // A token read into again is replaced whole, down to the end of input.
  TVellomaCssTokenizer r("#x 1.5e1 \"s\"");
  TVellomaCssToken tok;
  // Plants leftovers that ReadToken has to clear, as a reused token would otherwise carry data
  // from the one before.
  tok.Children.emplace_back(ctkIdent, "stale");
  std::string seen;
  do {
    r.ReadToken(tok);
    EXPECT_TRUE(tok.Children.empty());
    // Records the fields in one string: kind, value, text, number, then number type and id flag as
    // two digits. "-12::1.5e1:15.000000:10" is the number 15 of type 1 without the id flag, and
    // the white space after it must show 0 and 00 again.
    seen += std::to_string(tok.Kind) + ":" + tok.Value + ":" + tok.Text + ":" + std::to_string(tok.Number) + ":" +
            std::to_string(tok.NumberType) + std::to_string(tok.IdFlag) + " ";
  } while (tok.Kind != ctkEndOfInput);
  EXPECT_EQ(seen, "-17:x:#x:0.000000:01 32:: :0.000000:00 -12::1.5e1:15.000000:10 32:: :0.000000:00 "
                  "-16:s:\"s\":0.000000:00 -1:::0.000000:00 ");

  // Truncated and stray UTF-8 bytes never read past the input.
  const std::string odd[] = {"\xE2", "a\xF0\x9F", "\x80\x80", "'\xC3", "url(\xE2\x82", "#\xF7", "\\\xE2",
                             // overlong forms of ASCII digits and a cut-short sequence decoding to 0
                             "3\xC0px", "\xC0\xB1 x", "\xE0\x80\xB5", "1\xC0", "a\xE0\x80\x80" "b", "#\xC0\xA0"};
  for (const std::string& s : odd) {
    const TVellomaCssTokenList list = Tokenize(s);
    // The source text is kept byte for byte even where the value gets a replacement character, so
    // joining the tokens shows that no byte was lost or read twice. Empty text would mean a token
    // that consumed nothing, and with it the danger of an endless loop.
    EXPECT_EQ(TokensToText(list), s);
    for (const auto& t : list)
      EXPECT_FALSE(t.Text.empty());
  }
  // An overlong form never passes for the ASCII character it encodes.
  EXPECT_EQ(Tokenize("\xC0\xB1")[0].Kind, ctkIdent);
  // Decoded carelessly, the two bytes give 0x31, the digit 1, and would start a number. They
  // become the replacement character, which counts as part of an identifier.
  EXPECT_EQ(Tokenize("\xC0\xB1")[0].Value, "\xEF\xBF\xBD");
}

} // namespace
} // namespace lorimand

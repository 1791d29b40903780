/*
 * Feeds short CSS texts to the parser and checks the tokens, blocks, rules and declarations that
 * come back, mostly by turning them into text again with TokensToText. Text goes through
 * ParseTokens, and the resulting list goes on to ParseRuleList or ParseDeclarationList, which take
 * flat lists as well as lists whose blocks are built already. The children of a rule's block are
 * themselves a token list and can be parsed again as rules or declarations. Later tests nest far
 * past VellomaCssMaxNesting and require the copying, moving and streaming forms of the parsers to
 * agree. The tests share no state, only helpers that render results as comparable text.
 */
#include "Velloma/Css/Velloma.CssParser.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

// The last argument makes whitespace that was removed between two neighbours show up as a space
// again; 0 and -1 select the whole list.
std::string Spaced(const TVellomaCssTokenList& list) { return TokensToText(list, 0, -1, true); }

TEST(VellomaCssParser, BuildBlocksAndParseTokens) {
  // Three top-level tokens result: the function block, the whitespace and the paren block. The
  // five children of a( are b, whitespace, [c], whitespace and {d}.
  TVellomaCssTokenList list = ParseTokens("a(b [c] {d}) (e", cptBuildBlocks);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Kind, ctkFunctionBlock);
  EXPECT_EQ(list[0].Value, "a");
  ASSERT_EQ(list[0].Children.size(), 5u);
  EXPECT_EQ(list[0].Children[2].Kind, ctkSquareBlock);
  EXPECT_EQ(list[0].Children[4].Kind, ctkCurlyBlock);
  EXPECT_EQ(list[2].Kind, ctkParenBlock);  // unclosed: ends at the end of input
  // The text of a block is put together from its kind, name and children, so the unclosed (e gains
  // a closing parenthesis it never had in the input.
  EXPECT_EQ(TokensToText(list), "a(b [c] {d}) (e)");
  EXPECT_TRUE(list[0].Text.empty());

  // Removed whitespace leaves a trace on the tokens: plain output joins them as f(1,2)x, while the
  // spaced form restores the gaps between siblings. Gaps at the edges of the list or of a block
  // are not restored, hence no space after "f(" or before ")".
  list = ParseTokens("  f( 1 , 2 )  x ", cptBuildBlocks | cptRemoveWhitespace);
  EXPECT_EQ(TokensToText(list), "f(1,2)x");
  EXPECT_EQ(Spaced(list), "f(1 , 2) x");

  list = ParseTokens("(]) x", cptBuildBlocks);
  EXPECT_EQ(list[0].Children.size(), 1u);  // a stray ] stays inside as a token
  EXPECT_EQ(list[0].Children[0].Kind, ']');
}

TEST(VellomaCssParser, RuleList) {
  // Flags of 0 leave the list flat, so ParseRuleList has to build the curly block itself. The
  // whitespace before the brace stays in the prelude, which makes two tokens out of "a ".
  TVellomaCssTokenList tokens = ParseTokens("a { color: red }", 0);
  TVellomaCssRawRuleList rules = ParseRuleList(tokens, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->IsAtRule, 0);
  ASSERT_EQ(rules[0]->Prelude.size(), 2u);
  EXPECT_EQ(rules[0]->Prelude[0].Value, "a");
  EXPECT_EQ(rules[0]->Prelude[1].Kind, ctkWhitespace);
  ASSERT_TRUE(rules[0]->Block);
  EXPECT_EQ(rules[0]->Block->Kind, ctkCurlyBlock);
  EXPECT_EQ(rules[0]->Block->ToText(), "{ color: red }");

  // At top level the <!-- and --> tokens are skipped. The @import rule ends at its semicolon and
  // so has no block, and its prelude keeps the whitespace after the name.
  tokens = ParseTokens("<!-- @import url(x.css); a {} --> b c", 0);
  rules = ParseRuleList(tokens, true);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]->IsAtRule, 1);
  EXPECT_EQ(rules[0]->Name, "import");
  EXPECT_FALSE(rules[0]->Block);
  EXPECT_EQ(TokensToText(rules[0]->Prelude), " url(x.css)");
  EXPECT_EQ(TokensToText(rules[1]->Prelude), "a ");  // b c has no block: dropped

  // Not at top level, CDO starts a qualified rule.
  tokens = ParseTokens("<!-- a {}", 0);
  rules = ParseRuleList(tokens, false);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->Prelude[0].Kind, ctkCDO);

  // Input that already went through BuildBlocks.
  tokens = ParseTokens("@media screen { a { b: c } } d{}", cptBuildBlocks);
  rules = ParseRuleList(tokens, true);
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0]->Name, "media");
  ASSERT_TRUE(rules[0]->Block);
  EXPECT_EQ(rules[0]->Block->ToText(), "{ a { b: c } }");
  // A block's children are an ordinary token list, so the rules inside @media come from a second
  // call, made with false because they are no longer at top level.
  const TVellomaCssRawRuleList inner = ParseRuleList(rules[0]->Block->Children, false);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0]->Block->ToText(), "{ b: c }");
  // Results never share tokens with the input.
  EXPECT_NE(&*rules[1]->Block, &tokens.back());

  // An at-rule cut off by the end of the input is kept, unlike the qualified rule "b c" above,
  // which needs a block to count.
  tokens = ParseTokens("@font-face", 0);
  rules = ParseRuleList(tokens, true);
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]->Name, "font-face");
}

// A parsed declaration with its value already turned into text, so that expected results can be
// written as plain literals.
struct Decl { std::string Name, Value; int Important; };

// Parses the text as a flat list and returns its declarations. If nested is given, each nested
// rule is appended as prelude, a bar and block text, with "@name" in front for an at-rule and "-"
// in place of a missing block.
std::vector<Decl> Declarations(const std::string& css, std::vector<std::string>* nested = nullptr) {
  const TVellomaCssTokenList tokens = ParseTokens(css, 0);
  TVellomaCssRawDeclarationList decls;
  TVellomaCssRawRuleList rules;
  ParseDeclarationList(tokens, decls, rules);
  std::vector<Decl> out;
  for (const auto& d : decls)
    out.push_back({d.Name, TokensToText(d.Value), d.Important});
  if (nested)
    for (const auto& r : rules)
      nested->push_back((r->IsAtRule ? std::string("@") + r->Name : std::string()) + TokensToText(r->Prelude) + "|" +
                        (r->Block ? r->Block->ToText() : std::string("-")));
  return out;
}

TEST(VellomaCssParser, DeclarationList) {
  struct Case { std::string Css; std::vector<Decl> Result; };
  // Values are trimmed at both ends, and semicolons inside a block or function do not end them. An
  // entry without a name and colon, such as "width red" or "12px", is dropped up to its semicolon.
  // Only a final "!important" with no space after the "!" is taken off the value: "x !important
  // !important" loses one marker and keeps "x !important" as its text.
  const Case cases[] = {
    {"color: red !important", {{"color", "red", 1}}},
    {"color: red ! important", {{"color", "red ! important", 0}}},
    {"color: red !IMPORTANT ;", {{"color", "red", 1}}},
    {"COLOR: Red", {{"color", "Red", 0}}},
    {"--My-Var:  { a; b }  ", {{"--my-var", "{ a; b }", 0}}},
    {"width:", {{"width", "", 0}}},
    {"width red; height: 1px", {{"height", "1px", 0}}},
    {";;a:1;;b : 2", {{"a", "1", 0}, {"b", "2", 0}}},
    {"a: f(x; y); b: 2", {{"a", "f(x; y)", 0}, {"b", "2", 0}}},
    {"12px; a: 1", {{"a", "1", 0}}},
    {"a: !important", {{"a", "", 1}}},
    {"a: x !important !important", {{"a", "x !important", 1}}},
  };
  for (const Case& c : cases) {
    const std::vector<Decl> got = Declarations(c.Css);
    // The counts must match before the loop, because it indexes both vectors by the size of got.
    ASSERT_EQ(got.size(), c.Result.size()) << c.Css;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Name, c.Result[i].Name) << c.Css;
      EXPECT_EQ(got[i].Value, c.Result[i].Value) << c.Css;
      EXPECT_EQ(got[i].Important, c.Result[i].Important) << c.Css;
    }
  }
}

TEST(VellomaCssParser, NestedRulesInDeclarations) {
  std::vector<std::string> nested;
  // A nested rule is recognised by a leading & or by an at-keyword. ".y" starts neither a rule nor
  // a declaration, so skipping runs over its block and over "z: 9" to the next semicolon, which
  // leaves a, b and d.
  std::vector<Decl> d =
      Declarations("a: 1; & .x { color: blue } b: 2; .y { c: 3 } z: 9; d: 4; @media print { e: 5 }", &nested);
  ASSERT_EQ(nested.size(), 2u);
  EXPECT_EQ(nested[0], "& .x |{ color: blue }");
  EXPECT_EQ(nested[1], "@media print |{ e: 5 }");
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].Name, "a");
  // "b: 2" follows the nested rule's block directly and is read as a declaration;
  // ".y { c: 3 } z: 9" is skipped up to its ';'.
  EXPECT_EQ(d[1].Name, "b");
  EXPECT_EQ(d[2].Name, "d");
  nested.clear();
  // A nested rule that meets the end of the input before any block is dropped, and its tokens do
  // not turn into a declaration either.
  d = Declarations("& .x", &nested);
  EXPECT_TRUE(nested.empty());
  EXPECT_TRUE(d.empty());
}

TEST(VellomaCssParser, SplitByComma) {
  // With blocks built, the comma in b(c, d) sits among that token's children, so only the two
  // outer commas split. The function block is token 3, after a, the comma and a whitespace token.
  const TVellomaCssTokenList tokens = ParseTokens("a, b(c, d), e", cptBuildBlocks);
  const auto segments = SplitTokensByComma(tokens);
  ASSERT_EQ(segments.size(), 3u);
  EXPECT_EQ(TokensToText(segments[0]), "a");
  EXPECT_EQ(TokensToText(segments[1]), " b(c, d)");
  ASSERT_EQ(segments[1].size(), 2u);
  EXPECT_EQ(segments[1][1]->Children.size(), 4u);
  EXPECT_EQ(segments[1][1], &tokens[3]);  // refers to the input's tokens

  struct Case { const char* Css; size_t Segments; size_t LastSize; };
  // The number of segments is the number of commas plus one, even for empty input, so back() can
  // be called on the result. "a,,b" gives a, an empty segment and b.
  const Case cases[] = {{"", 1, 0}, {"a", 1, 1}, {"a,", 2, 0}, {",", 2, 0}, {"a,,b", 3, 1}};
  for (const Case& c : cases) {
    // The segments hold pointers into a temporary list that is gone after this statement, so only
    // their sizes may be looked at.
    const auto s = SplitTokensByComma(ParseTokens(c.Css, cptBuildBlocks));
    ASSERT_EQ(s.size(), c.Segments) << c.Css;
    EXPECT_EQ(s.back().size(), c.LastSize) << c.Css;
  }
}

TEST(VellomaCssParser, ListUtilities) {
  // Seven tokens: whitespace, a, whitespace, b, whitespace, c, whitespace. Negative positions
  // count from the end, so -7 to 6 are in range, and 7 and -8 give null.
  TVellomaCssTokenList list = ParseTokens(" a b c ", 0);
  EXPECT_EQ(TokenAt(list, -1)->Kind, ctkWhitespace);
  EXPECT_EQ(TokenAt(list, -2)->Value, "c");
  EXPECT_EQ(TokenAt(list, 1)->Value, "a");
  EXPECT_EQ(TokenAt(list, 7), nullptr);
  EXPECT_EQ(TokenAt(list, -8), nullptr);
  size_t i = 0;
  // The return value tells whether the index moved: the first call goes from 0 to 1, and the
  // second finds a there and stays put.
  EXPECT_TRUE(SkipWhitespaceTokens(list, i));
  EXPECT_EQ(i, 1u);
  EXPECT_FALSE(SkipWhitespaceTokens(list, i));
  TrimWhitespaceTokens(list);
  EXPECT_EQ(TokensToText(list), "a b c");
  // After trimming, five tokens are left, so -2 means index 3. The count of 10 is cut to the two
  // tokens that remain there, the whitespace and c.
  DeleteTokens(list, -2, 10);
  EXPECT_EQ(TokensToText(list), "a b");
  DeleteTokens(list, 0, 1);
  EXPECT_EQ(TokensToText(list), " b");
  // A start outside the list, counted from either end, deletes nothing.
  DeleteTokens(list, 5, 1);
  DeleteTokens(list, -5, 1);
  EXPECT_EQ(TokensToText(list), " b");

  const TVellomaCssTokenList src = ParseTokens("f(a [b {c}]) 1.5e1 #x", cptBuildBlocks);
  TVellomaCssTokenList copy;
  CloneTokens(src, copy);
  ASSERT_EQ(copy.size(), src.size());
  EXPECT_EQ(TokensToText(copy), TokensToText(src));
  // Cloning is deep: nested children get addresses of their own, while the number, its type and
  // the hash's id flag are carried over.
  EXPECT_NE(&copy[0].Children[2], &src[0].Children[2]);
  EXPECT_EQ(copy[2].Number, 15);
  EXPECT_EQ(copy[2].NumberType, 1);
  EXPECT_EQ(copy[4].IdFlag, 1);
}

TEST(VellomaCssParser, Validity) {
  struct Case { const char* Css; bool Component; bool Declaration; };
  // Both checks refuse an empty list, an empty block, a stray closing bracket, a bad string and a
  // bad url, also inside a function. A declaration value must in addition have no top-level "!" or
  // ";", which is why "a;b" and "red !important" pass only as components.
  const Case cases[] = {
    {"", false, false},
    {"()", false, false},
    {"a ]", false, false},
    {"red", true, true},
    {"red !important", true, false},
    {"f(a, (b))", true, true},
    {"f()", false, false},
    {"a;b", true, false},
    {"'x\n", false, false},
    {"url(a b)", false, false},
    {"[a] {b}", true, true},
    {"f(a ])", false, false},
  };
  for (const Case& c : cases) {
    const TVellomaCssTokenList list = ParseTokens(c.Css, cptBuildBlocks);
    EXPECT_EQ(IsValidComponentList(list), c.Component) << c.Css;
    EXPECT_EQ(IsValidDeclarationValue(list), c.Declaration) << c.Css;
  }
  // The second argument is the index to start from. From 0 the "!" is seen, from 1 only " a b" is
  // left, and 5 is the end of the list, which counts as empty and so invalid.
  const TVellomaCssTokenList list = ParseTokens("! a b", cptBuildBlocks);
  EXPECT_FALSE(IsValidDeclarationValue(list, 0));
  EXPECT_TRUE(IsValidDeclarationValue(list, 1));
  EXPECT_FALSE(IsValidDeclarationValue(list, 5));
}

TEST(VellomaCssParser, RemoveWhitespaceWithTest) {
  // Answering true keeps the whitespace between the two neighbours. Either pointer is null at an
  // end of the list, so both are tested before use.
  const TVellomaKeepWhitespace keepAroundLessEquals = [](const TVellomaCssToken* before, const TVellomaCssToken* after) {
    return before && after && before->Kind == '<' && after->Kind == '=';
  };
  TVellomaCssTokenList a = ParseTokens("x < = y", cptBuildBlocks | cptRemoveWhitespace, keepAroundLessEquals);
  EXPECT_EQ(TokensToText(a), "x< =y");
  // The test can only keep whitespace that is there: "<=" was written without a gap, so none
  // appears.
  TVellomaCssTokenList b = ParseTokens("(<= x)", cptBuildBlocks | cptRemoveWhitespace, keepAroundLessEquals);
  EXPECT_EQ(TokensToText(b), "(<=x)");

  std::vector<std::pair<const TVellomaCssToken*, const TVellomaCssToken*>> seen;
  TVellomaCssTokenList c = ParseTokens(" a ", cptBuildBlocks);
  // The address is taken before the removal. The second call must report this same address, so the
  // a token may not have been shifted yet when the whitespace after it is tested.
  const TVellomaCssToken* first = &c[1];
  RemoveWhitespace(c, [&](const TVellomaCssToken* before, const TVellomaCssToken* after) {
    seen.emplace_back(before, after);
    return false;
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, nullptr);
  EXPECT_EQ(seen[0].second, first);
  EXPECT_EQ(seen[1].first, first);
  EXPECT_EQ(seen[1].second, nullptr);
  EXPECT_EQ(TokensToText(c), "a");

  // Long lists (rebuilt in one pass) give the same result as short ones.
  std::string longCss;
  // The space between the name and the parenthesis keeps "x0 (" from being read as a function, so
  // each round leaves an ident and a paren block: 200 rounds make 400 tokens.
  for (int i = 0; i < 200; ++i)
    longCss += std::string(" x") + std::to_string(i) + " ( y )";
  TVellomaCssTokenList l = ParseTokens(longCss, cptBuildBlocks | cptRemoveWhitespace);
  EXPECT_EQ(l.size(), 400u);
  EXPECT_EQ(TokensToText(l, 0, 2), "x0(y)");
}

TEST(VellomaCssParser, DeepNestingIsCappedAndSafe) {
  // Each opener is repeated 100000 times and never closed, so recursion that followed the input's
  // depth would risk running out of stack.
  for (const char* open : {"(", "[", "{", "f("}) {
    std::string css;
    for (int i = 0; i < 100000; ++i)
      css += open;
    css += "x";
    TVellomaCssTokenList list = ParseTokens(css, cptBuildBlocks | cptRemoveWhitespace);
    ASSERT_EQ(list.size(), 1u);
    // Only blocks that were really built get a closer when turned into text, so the expected text
    // ends in VellomaCssMaxNesting + 1 closers, not 100000. Reading open[1] is fine for the
    // one-character openers, as it is their terminating zero.
    EXPECT_EQ(TokensToText(list), css + std::string(css.size() / std::string(open).size(),
                                                    open[0] == '(' || open[1] == '(' ? ')' : open[0] == '[' ? ']' : '}')
                                          .substr(0, VellomaCssMaxNesting + 1));
    EXPECT_FALSE(IsValidComponentList(list));
    // Nothing is expected of the rules themselves; the call only has to come back on such input.
    const TVellomaCssRawRuleList rules = ParseRuleList(ParseTokens(std::string("a") + css, 0), true);
    (void)rules;
    TVellomaCssRawDeclarationList decls;
    TVellomaCssRawRuleList nested;
    ParseDeclarationList(ParseTokens(std::string("a:") + css, 0), decls, nested);
    // The unclosed openers take in everything after the colon, so exactly one declaration results,
    // and its value is refused as invalid.
    ASSERT_EQ(decls.size(), 1u);
    EXPECT_FALSE(IsValidDeclarationValue(decls[0].Value));
  }
  // Balanced deep input keeps its text and the structure below the cap.
  std::string balanced = std::string(50000, '(') + "x" + std::string(50000, ')') + " y";
  TVellomaCssTokenList list = ParseTokens(balanced, cptBuildBlocks);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(TokensToText(list), balanced);
  TVellomaCssTokenList copy;
  CloneTokens(list, copy);
  EXPECT_EQ(TokensToText(copy), balanced);
  // Shallow nesting is left as real blocks.
  list = ParseTokens(std::string(VellomaCssMaxNesting, '(') + std::string(VellomaCssMaxNesting, ')'), cptBuildBlocks);
  const TVellomaCssToken* t = &list[0];
  int depth = 1;
  while (!t->Children.empty()) {
    t = &t->Children[0];
    ++depth;
  }
  EXPECT_EQ(depth, VellomaCssMaxNesting);
  EXPECT_TRUE(t->IsBlock());
}

} // namespace
} // namespace lorimand

namespace lorimand {
namespace {

// Renders each rule on a line of its own, with "Q" standing for a qualified rule, so that whole
// results can be compared as strings: "a{b:c}" becomes "Q[a] b=c {b:c}". On the way it parses each
// block's declarations by copying and by moving and expects the same outcome.
std::string DescribeRules(const TVellomaCssRawRuleList& rules) {
  std::string out;
  for (const auto& r : rules) {
    out += (r->IsAtRule ? std::string("@") + r->Name : std::string("Q")) + "[" + TokensToText(r->Prelude, 0, -1, true) + "]";
    if (r->Block) {
      TVellomaCssRawDeclarationList copied, moved;
      TVellomaCssRawRuleList nestedCopied, nestedMoved;
      ParseDeclarationList(r->Block->Children, copied, nestedCopied);
      TVellomaCssTokenList children;
      // The moving overload empties the list it is given, so it works on a clone; the block itself
      // is still needed for its text below.
      CloneTokens(r->Block->Children, children);
      ParseDeclarationList(std::move(children), moved, nestedMoved);
      EXPECT_TRUE(children.empty());
      EXPECT_EQ(copied.size(), moved.size());
      // Bounded by both sizes, because a mismatch in the counts above is reported without stopping
      // the function.
      for (size_t i = 0; i < copied.size() && i < moved.size(); ++i) {
        EXPECT_EQ(copied[i].Name, moved[i].Name);
        EXPECT_EQ(TokensToText(copied[i].Value), TokensToText(moved[i].Value));
        EXPECT_EQ(copied[i].Important, moved[i].Important);
        out += std::string(" ") + copied[i].Name + "=" + TokensToText(copied[i].Value, 0, -1, true);
      }
      out += std::string(" ") + r->Block->ToText(true);
    }
    out += "\n";
  }
  return out;
}

// Important declarations are written with "!=" in place of "=", so "f:g!IMPORTANT" reads "f!=g".
// The nested rules follow, rendered by DescribeRules.
std::string DescribeDeclarations(const TVellomaCssRawDeclarationList& decls, const TVellomaCssRawRuleList& rules) {
  std::string out;
  for (const auto& d : decls)
    out += d.Name + (d.Important ? "!=" : "=") + TokensToText(d.Value, 0, -1, true) + "\n";
  return out + DescribeRules(rules);
}

// The parser reads copies of a list, tokens moved out of a list, or the text itself
// as it tokenizes; all three must build the same rules and declarations, from raw
// tokens and from a list whose blocks are built already.
TEST(VellomaCssParser, CopyingMovingAndStreamingParsersAgree) {
  // Opens 20 levels more than the cap and closes 15 fewer than it opens, so both the cap and
  // unclosed blocks are met wherever this is inserted.
  const std::string deep = std::string(VellomaCssMaxNesting + 20, '(') + "x" + std::string(VellomaCssMaxNesting + 5, ')');
  const std::string sheets[] = {
    "@media screen { a { b: c } } d, e > f { g: h !important; & .i { j: k } } @import 'x'; l",
    "a{b:f(c [d] {e})}}} <!-- x {} --> ((( {",
    "html {  display: block;  color: black;}q::before {  content: \"\\201C\";}",
    "a: b; c : d e ! important ; f:g!IMPORTANT; h; 1px: x; @page { margin: 0 } & x { y: z } ) ] } k: url( a.png ) v",
    "@font-face{src:url(x.woff)format('woff')}@charset \"u\";/* c */ p{}/* unclosed",
    "x { a: " + deep + "; b: c } y " + deep + " { d: e }",
    "",
    " \t\n",
    "@media (min-width: 1px) { .m { width: calc(100% - 2em); } } @media print",
  };
  for (const std::string& css : sheets) {
    for (const bool top : {true, false}) {
      // A const list selects the overload that copies. The second list is tokenized separately so
      // that it can be moved from, and the string_view form reads the text directly.
      const TVellomaCssTokenList tokens = Tokenize(css);
      TVellomaCssTokenList owned = Tokenize(css);
      const std::string copied = DescribeRules(ParseRuleList(tokens, top));
      const std::string moved = DescribeRules(ParseRuleList(std::move(owned), top));
      const std::string streamed = DescribeRules(ParseRuleList(std::string_view(css), top));
      EXPECT_EQ(copied, moved) << css;
      EXPECT_EQ(copied, streamed) << css;
      EXPECT_TRUE(owned.empty());
      EXPECT_EQ(TokensToText(tokens), TokensToText(Tokenize(css)));  // the copied-from list is intact
      const TVellomaCssTokenList built = ParseTokens(css, cptBuildBlocks);
      EXPECT_EQ(DescribeRules(ParseRuleList(built, top)), copied) << css;
    }

    // Blocks built as the text is read, and built from a complete token list.
    TVellomaCssTokenList flat = Tokenize(css);
    BuildBlocks(flat);
    const TVellomaCssTokenList built = ParseTokens(css, cptBuildBlocks);
    EXPECT_EQ(TokensToText(built, 0, -1, true), TokensToText(flat, 0, -1, true)) << css;

    TVellomaCssRawDeclarationList d1, d2, d3, d4;
    TVellomaCssRawRuleList r1, r2, r3, r4;
    const TVellomaCssTokenList tokens = Tokenize(css);
    // Four routes to the same result: a copied flat list, a temporary flat list, the text itself,
    // and a moved list with blocks built. The first serves as the expected value for the other
    // three.
    ParseDeclarationList(tokens, d1, r1);
    ParseDeclarationList(Tokenize(css), d2, r2);
    ParseDeclarationList(std::string_view(css), d3, r3);
    TVellomaCssTokenList blocks = ParseTokens(css, cptBuildBlocks);
    ParseDeclarationList(std::move(blocks), d4, r4);
    const std::string expected = DescribeDeclarations(d1, r1);
    EXPECT_EQ(DescribeDeclarations(d2, r2), expected) << css;
    EXPECT_EQ(DescribeDeclarations(d3, r3), expected) << css;
    EXPECT_EQ(DescribeDeclarations(d4, r4), expected) << css;
  }
}

// A tree far deeper than the parser ever builds (made by hand) is still freed
// without running out of stack.
TEST(VellomaCssParser, HandBuiltDeepTreeIsFreed) {
  TVellomaCssTokenList root;
  root.emplace_back(ctkParenBlock);
  TVellomaCssToken* t = &root.back();
  for (int i = 0; i < 200000; ++i) {
    t->Children.emplace_back(ctkParenBlock);
    t->Children.emplace_back(ctkWhitespace);
    // The pointer moves down only after both children are in place, so the list growing for the
    // second child cannot leave it pointing at an old element.
    t = &t->Children.front();
  }
  // The copy lives until the end of the test, so two trees are freed: the original by clear() and
  // the copy by its destructor.
  const TVellomaCssToken copy = CloneToken(root.front());
  EXPECT_EQ(copy.Children.size(), 2u);
  root.clear();
}

} // namespace
} // namespace lorimand

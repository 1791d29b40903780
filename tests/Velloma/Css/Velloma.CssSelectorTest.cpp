// Selector parsing, specificity and matching on small trees built from HTML.
#include "SelectorTestSupport.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

using seltest::BuildFakeDocument;
using seltest::QueryAll;
using seltest::TFakeDocument;
using seltest::TFakeElement;

// The normalised text of a parsed list, "" when it is empty.
std::string Parsed(std::string_view text, int flags = 0, int quirks = 0) {
  std::string out;
  for (const auto& s : ParseSelectorText(text, flags, quirks)) {
    if (!out.empty())
      out += ", ";
    out += s->ToText();
  }
  return out;
}

// The id attributes of the elements a selector list selects, in document order.
std::string MatchingIds(const TFakeDocument& doc, std::string_view selector) {
  // Ids are joined without a separator, so "ae" stands for a followed by e. Tests should pick ids
  // that stay unambiguous when run together.
  std::string out;
  for (int i : QueryAll(doc, ParseSelectorText(selector)))
    out += doc.Elements[static_cast<size_t>(i)]->Attr("id");
  return out;
}

// Each text is parsed and written back, which shows both validity and what the parser stores. One
// bad entry voids a plain list or :not(), while :is() drops just that entry: "a, b::" gives
// nothing, but ":is(a, b::)" gives ":is(a)". The value of type compares without case by default,
// so "[type=TEXT]" is stored in lower case with the i flag, and the s flag undoes that. An+B is
// written in full: "odd" becomes 2n+1 and a plain 2 becomes 0n+2.
TEST(CssSelector, ParsesIntoTheNormalisedForm) {
  const struct {
    const char* Text;
    const char* Form; // "" when the list is empty (invalid)
  } cases[] = {
      {"div > p.note", "div > p.note"},
      {"a  b", "a b"},
      {"a>b+c~d", "a > b + c ~ d"},
      {"DIV#Main.Note", "div#Main.Note"},
      {"*", "*"},
      {"*|*", "*|*"},
      {"|p", "|p"},
      {"svg|circle", ""},         // undeclared namespace prefix
      {"[foo|=bar]", "[foo|=\"bar\"]"},
      {"[*|foo]", "[*|foo]"},
      {"[svg|foo]", ""},
      {"[type=TEXT]", "[type=\"text\" i]"},
      {"[type=TEXT s]", "[type=\"TEXT\"]"},
      {"[data-x=Y]", "[data-x=\"Y\"]"},
      {"[data-x=Y i]", "[data-x=\"y\" i]"},
      {"[ data-x = 'Y' I ]", "[data-x=\"y\" i]"},
      {"[a=b c]", ""},
      {"[a=1px]", ""},
      {"[a]", "[a]"},
      {"[a x]", ""},
      {"[]", ""},
      {"a, b::", ""},
      {"a,", ""},
      {":is(a, b::)", ":is(a)"},
      {":is()", ":is()"},
      {":not()", ""},
      {":not(a, b::)", ""},
      {":not(::before)", ""},
      {":nth-child(2n+1)", ":nth-child(2n+1)"},
      {":nth-child(odd)", ":nth-child(2n+1)"},
      {":nth-child( -n + 3 )", ":nth-child(-1n+3)"},
      {":nth-child(2n+1 of .x)", ":nth-child(2n+1 of .x)"},
      {":nth-of-type(2n+1 of .x)", ""},
      {":nth-child(1 of )", ""},
      {":nth-child(1 of :nth-child(2))", ":nth-child(0n+1 of :nth-child(0n+2))"},
      {":nth-child(1 of :is(:nth-last-child(2 of a)))", ":nth-child(0n+1 of :is())"},  // forgiving :is() drops it
      {":before", "::before"},
      {"::BEFORE", "::before"},
      {":hover::before", ":hover::before"},
      {"::before:hover", "::before:hover"},
      {"::before.x", ""},
      {"::before::after", ""},
      {"p::before span", ""},
      {"::first-line", ""},
      {":checked", ":checked"},
      {":disabled", ":disabled"},
      {"input:CHECKED:Disabled", "input:checked:disabled"},
      {":unknown", ""},
      {":lang(en)", ":lang(en)"},
      {":lang(en, \"fr\")", ":lang(en,fr)"},
      {":lang()", ""},
      {":where(#a, .b)", ":where(#a, .b)"},
      {"a >", ""},
      {"> a", ""},
      {"a b >", ""},
      {"#1a", ""},
      {".", ""},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Parsed(c.Text), c.Form) << c.Text;
}

// The parsed selector is its rightmost compound, and Left leads towards the start of the text. For
// "div > p.note" the head is p.note, its Combinator is the child relation to Left, and Left is
// div, which ends the chain with a null Left.
TEST(CssSelector, StoresRightToLeft) {
  const auto list = ParseSelectorText("div > p.note");
  ASSERT_EQ(list.size(), 1u);
  const TVellomaCssSelector& s = *list[0];
  EXPECT_EQ(s.Combinator, ccChild);
  EXPECT_EQ(s.Compound->TagId, vsid_p);
  // The type selector lives in TagId and not among the simple selectors, so p.note has just one
  // entry here.
  ASSERT_EQ(s.Compound->Selectors.size(), 1u);
  EXPECT_EQ(s.Compound->Selectors[0].Kind, cskClass);
  EXPECT_EQ(s.Compound->Selectors[0].Value, "note");
  ASSERT_TRUE(s.Left);
  EXPECT_EQ(s.Left->Compound->TagId, vsid_div);
  EXPECT_FALSE(s.Left->Left);
  // The value is compared without case, as "NOTE" finds the stored "note". Without a value, the
  // question is about the kind alone.
  EXPECT_TRUE(s.HasSimpleSelector(cskClass, "NOTE"));
  EXPECT_FALSE(s.HasSimpleSelector(cskId));

  // A compound without a type selector has the universal tag.
  EXPECT_EQ(ParseSelectorText(".x")[0]->Compound->TagId, StarStringId);
  // Attribute names are lower-cased; :nth-child keeps A and B.
  const auto nth = ParseSelectorText("[DATA-X]:nth-child(-n+3)");
  // Simple selectors keep their order in the text, so index 0 is the attribute and index 1 the
  // :nth-child.
  EXPECT_EQ(StringIdToName(nth[0]->Compound->Selectors[0].NameId), "data-x");
  EXPECT_EQ(nth[0]->Compound->Selectors[1].A, -1);
  EXPECT_EQ(nth[0]->Compound->Selectors[1].B, 3);
}

// The third argument is the quirks mode. It has to reach nested lists too, or :is(.Foo) would keep
// its capital and behave differently from .Foo in the same document.
TEST(CssSelector, QuirksModeLowerCasesClassesAndIds) {
  EXPECT_EQ(Parsed(".Foo#Bar", 0, 1), ".foo#bar");
  EXPECT_EQ(Parsed(".Foo#Bar", 0, 0), ".Foo#Bar");
  EXPECT_EQ(Parsed(":is(.Foo)", 0, 1), ":is(.foo)");
}

// White space is allowed around the text and around the sign between the two parts, but not
// between a leading sign and what it belongs to: "2n + 1" is valid, "+ n" and "+ 5" are not. Two
// signs in a row fail as well. A coefficient too large for 32 bits is clamped to 2147483647 and
// does not make the text invalid.
TEST(CssSelector, ParsesAnPlusB) {
  const struct {
    const char* Text;
    bool Valid;
    int32_t A, B;
  } cases[] = {
      {"even", true, 2, 0},      {" ODD ", true, 2, 1},   {"2n+1", true, 2, 1},    {"2n + 1", true, 2, 1},
      {"2n- 1", true, 2, -1},    {"-n+3", true, -1, 3},   {"+n", true, 1, 0},      {"n", true, 1, 0},
      {"-n", true, -1, 0},       {"5", true, 0, 5},       {"+5", true, 0, 5},      {"-5", true, 0, -5},
      {"0n+0", true, 0, 0},      {"2N", true, 2, 0},      {"2 n", false, 0, 0},    {"+ n", false, 0, 0},
      {"2n+-1", false, 0, 0},    {"2n 1", false, 0, 0},   {"1.5n", false, 0, 0},   {"", false, 0, 0},
      {"n-", false, 0, 0},       {"+ 5", false, 0, 0},    {"x", false, 0, 0},
      {"99999999999n", true, 2147483647, 0},
  };
  for (const auto& c : cases) {
    int32_t a = 0, b = 0;
    EXPECT_EQ(ParseAnPlusB(c.Text, a, b), c.Valid) << c.Text;
    // The outputs are checked for valid text only; callers should not rely on A and B after a
    // failure.
    if (c.Valid) {
      EXPECT_EQ(a, c.A) << c.Text;
      EXPECT_EQ(b, c.B) << c.Text;
    }
  }
}

// The fields after the leading 0 count ids, then classes, attributes and pseudo-classes, then
// types and pseudo-elements. :is() and :not() count as their strongest argument, so ":is(#a, .b)
// span" is one id plus one type, and :where() counts nothing. :nth-child counts itself plus its
// argument: in "li:nth-child(2n of #x.y)" the pseudo-class and .y make 2, with #x as the id and li
// as the type.
TEST(CssSelector, SpecificityFollowsSelectorsLevel4) {
  const struct {
    const char* Text;
    TVellomaSpecificity Expected;
  } cases[] = {
      {"div > p.note", {0, 0, 1, 2}},
      {"*", {0, 0, 0, 0}},
      {"#a #b .c [d] :hover p::before", {0, 2, 3, 2}},
      {":is(#a, .b) span", {0, 1, 0, 1}},
      {":not(.a, #b)", {0, 1, 0, 0}},
      {":where(#a) p", {0, 0, 0, 1}},
      {"li:nth-child(2n of #x.y)", {0, 1, 2, 1}},
      {"li:nth-of-type(2)", {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    auto list = ParseSelectorText(c.Text);
    ASSERT_EQ(list.size(), 1u) << c.Text;
    EXPECT_EQ(list[0]->CalcSpecificity(), c.Expected) << c.Text;
  }
  // Fields are compared from the left and do not carry over: five classes and nine types still
  // lose to a single id.
  EXPECT_LT(CompareSpecificity({0, 0, 5, 9}, {0, 1, 0, 0}), 0);
  EXPECT_GT(CompareSpecificity({0, 0, 1, 0}, {0, 0, 0, 9}), 0);
  EXPECT_EQ(CompareSpecificity({0, 1, 2, 3}, {0, 1, 2, 3}), 0);
}

// A tree with one element per line of text: "tag.class#id" at an indentation of
// two spaces per level. Tags -tag-before and -tag-after stand for generated content.
class TTree {
public:
  // Keeps the chain of open ancestors in a stack while reading the lines. Each line must hold a
  // tag and may go at most one level deeper than the line before it, because the stack is cut to
  // the line's depth and its top is taken as the parent.
  explicit TTree(std::initializer_list<const char*> lines) {
    std::vector<TFakeElement*> open;
    for (const char* line : lines) {
      std::string s(line);
      const size_t depth = s.find_first_not_of(' ') / 2;
      s = s.substr(depth * 2);
      // Closes whatever is at this depth or deeper. With ul and li open, a further "  li" has
      // depth 1, so the stack shrinks to ul and the new li becomes a sibling of the first.
      open.resize(depth);
      std::string tag = s, cls, id;
      // The id is cut off first, then the class from what remains. The order tag.class#id is
      // therefore required; in "p#x.y" the id would become "x.y".
      if (const size_t hash = tag.find('#'); hash != std::string::npos) {
        id = tag.substr(hash + 1);
        tag.resize(hash);
      }
      if (const size_t dot = tag.find('.'); dot != std::string::npos) {
        cls = tag.substr(dot + 1);
        tag.resize(dot);
      }
      TFakeElement* e = Doc.Add(open.empty() ? nullptr : open.back(), InternStringId(tag));
      // The class is recorded both in Classes and as an attribute, so the fake element is
      // consistent whichever of the two is consulted. One class per line is supported.
      if (!cls.empty()) {
        e->Classes.push_back(cls);
        e->Attributes.emplace_back(InternStringId("class"), cls);
      }
      if (!id.empty())
        e->Attributes.emplace_back(InternStringId("id"), id);
      open.push_back(e);
    }
  }
  // Each line adds one element, so the index is the position of the line in the list, the same
  // numbering that Query returns.
  TFakeElement& operator[](size_t i) { return *Doc.Elements[i]; }
  std::vector<int> Query(std::string_view selector) { return QueryAll(Doc, ParseSelectorText(selector)); }
  TFakeDocument Doc;
};

// The elements 1 and 7 stand for generated content and take no part in counting. The li elements 2
// to 6 therefore have the positions 1 to 5, although the ul has seven children.
TEST(CssSelector, MatchesStructureAndSkipsGeneratedContent) {
  TTree t{
      "ul",               // 0
      "  -tag-before",    // 1
      "  li.a",           // 2
      "  li",             // 3
      "  li.a",           // 4
      "  li",             // 5
      "  li.a",           // 6
      "  -tag-after",     // 7
  };
  EXPECT_EQ(t.Query("li:first-child"), (std::vector<int>{2}));
  EXPECT_EQ(t.Query("li:last-child"), (std::vector<int>{6}));
  // 2n+1 gives the positions 1, 3 and 5, which are the elements 2, 4 and 6. In the next line -n+3
  // gives 3, 2 and 1 for n from 0 to 2, and then nothing positive.
  EXPECT_EQ(t.Query("li:nth-child(2n+1)"), (std::vector<int>{2, 4, 6}));
  EXPECT_EQ(t.Query("li:nth-child(-n+3)"), (std::vector<int>{2, 3, 4}));
  // Positions start at 1, so position 0 is valid to ask for and selects nothing.
  EXPECT_EQ(t.Query("li:nth-child(0n+0)"), (std::vector<int>{}));
  // With "of", just the elements matching the inner list are counted: .a holds for 2, 4 and 6, and
  // the second of them is 4.
  EXPECT_EQ(t.Query("li:nth-child(2 of .a)"), (std::vector<int>{4}));
  EXPECT_EQ(t.Query("li:nth-last-child(1 of .a)"), (std::vector<int>{6}));
  EXPECT_EQ(t.Query("li + li"), (std::vector<int>{3, 4, 5, 6}));
  EXPECT_EQ(t.Query(".a ~ .a"), (std::vector<int>{4, 6}));
  EXPECT_EQ(t.Query("*"), (std::vector<int>{0, 2, 3, 4, 5, 6})); // generated elements never match
  EXPECT_EQ(t.Query(":first-child"), (std::vector<int>{0, 2}));  // the root too (Selectors 4)
  EXPECT_EQ(t.Query(":root"), (std::vector<int>{0}));
  EXPECT_EQ(t.Query(":not(.a)"), (std::vector<int>{0, 3, 5}));
}

// MatchSelector answers with a set of bits. A pseudo-element is tested on its host element, here
// the p, and the bit says which generated box the rule is meant for.
TEST(CssSelector, ReportsPseudoElementsAndAssumedPseudoClasses) {
  TTree t{"div", "  p.x"};
  auto sel = ParseSelectorText("div > p::before");
  EXPECT_EQ(MatchSelector(*sel[0], t[1]), csmMatched | csmBefore);
  sel = ParseSelectorText("p.x::after");
  EXPECT_EQ(MatchSelector(*sel[0], t[1]), csmMatched | csmAfter);

  // With evaluate off, pseudo-classes are assumed, and the answer says so.
  sel = ParseSelectorText("div:hover p");
  // The div has no hover state yet, so the match rests on the assumption alone, and csmDynamic
  // tells the caller to evaluate again later. The evaluated call below gives a plain 0.
  EXPECT_EQ(MatchSelector(*sel[0], t[1], false), csmMatched | csmDynamic);
  EXPECT_EQ(MatchSelector(*sel[0], t[1], true), 0u);
  // The state is set on the ancestor and not on the tested p, so this also shows that evaluation
  // follows the combinator. An evaluated match carries no csmDynamic.
  t[0].States.insert(vsid_hover);
  EXPECT_EQ(MatchSelector(*sel[0], t[1], true), csmMatched);
  // A structural pseudo-class is assumed too with evaluate off.
  sel = ParseSelectorText("p:nth-child(2)");
  EXPECT_EQ(MatchSelector(*sel[0], t[1], false), csmMatched | csmDynamic);
  EXPECT_EQ(MatchSelector(*sel[0], t[1], true), 0u);
}

TEST(CssSelector, CheckedAndDisabledAreParsedAndMatched) {
  const auto html = ParseHtmlDocument(
      "<!DOCTYPE html><form><input id=a type=checkbox checked><input id=b type=checkbox>"
      "<fieldset disabled><legend><button id=c></button></legend><button id=d></button></fieldset>"
      "<select><option id=e>1<option id=f disabled>2</select></form>");
  const auto doc = BuildFakeDocument(*html);
  auto ids = [&](std::string_view selector) { return MatchingIds(*doc, selector); };
  // Option e counts as checked without a selected attribute, since a drop-down select falls back
  // to its first option that is not disabled.
  EXPECT_EQ(ids(":checked"), "ae");
  EXPECT_EQ(ids("input:checked + input"), "b");
  // The button c escapes the disabled fieldset because it sits in its first legend, while d
  // inherits the state and f has its own attribute.
  EXPECT_EQ(ids("button:disabled, option:disabled"), "df");
  // The [id] part keeps out elements without an id, such as html, form and legend, which the two
  // negations would let through.
  EXPECT_EQ(ids(":not(:disabled):not(:checked)[id]"), "bc");
}

TEST(CssSelector, MatchesAttributeOperators) {
  const auto html = ParseHtmlDocument(
      "<!DOCTYPE html><p id=p1 lang=en title='alpha beta-gamma' data-x=''>"
      "<p id=p2 lang=en-US title='Alpha' data-x='a b'><p id=p3 lang=english>");
  const auto doc = BuildFakeDocument(*html);
  auto ids = [&](std::string_view selector) { return MatchingIds(*doc, selector); };
  // The |= operator wants the exact value or the value followed by a hyphen, so en-US matches and
  // english does not.
  EXPECT_EQ(ids("[lang|=en]"), "p1p2");
  EXPECT_EQ(ids("[lang|=EN]"), "p1p2"); // lang compares without case
  EXPECT_EQ(ids("[title~=beta-gamma]"), "p1");
  // The ~= operator compares whole words split at white space; beta is just a part of the word
  // beta-gamma.
  EXPECT_EQ(ids("[title~=beta]"), "");
  // An empty string starts, ends and is contained in any text, yet these three operators must
  // select nothing when given one.
  EXPECT_EQ(ids("[title^=\"\"]"), "");
  EXPECT_EQ(ids("[title$=\"\"]"), "");
  EXPECT_EQ(ids("[title*=\"\"]"), "");
  EXPECT_EQ(ids("[title^=alpha]"), "p1");
  EXPECT_EQ(ids("[title^=alpha i]"), "p1p2");
  EXPECT_EQ(ids("[title$=gamma]"), "p1");
  EXPECT_EQ(ids("[title*=a-g]"), "p1");
  EXPECT_EQ(ids("[data-x]"), "p1p2");
  EXPECT_EQ(ids("[data-x=\"\"]"), "p1");
  EXPECT_EQ(ids("[data-x~=b]"), "p2");
  // A value containing a space cannot equal a single word, even though the attribute is exactly "a
  // b".
  EXPECT_EQ(ids("[data-x~=\"a b\"]"), "");
  EXPECT_EQ(ids("[id]:lang(en)"), "p1p2");
  // A range matches the same language or a narrower one, without regard to case: en-us takes en-US
  // but not the broader en.
  EXPECT_EQ(ids("[id]:lang(en-us)"), "p2");
}

// No time is measured; a matcher that tries too much shows up as a test that does not end.
TEST(CssSelector, LongChainsOnDeepTreesFinishQuickly) {
  // Without giving up early, "a b c ... " on a deep chain of a's backtracks through
  // every choice of ancestors; with it, the match is linear in the depth.
  TFakeDocument doc;
  TFakeElement* parent = nullptr;
  for (int i = 0; i < 3000; ++i)
    parent = doc.Add(parent, vsid_a);
  TFakeElement* leaf = doc.Add(parent, vsid_b);
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "a ";  // 30 compounds, within the bound
  // The tree has no p, and p is the last compound reached when matching from the right. Each
  // placement of the thirty a's thus fails at the very end, the worst case for backtracking.
  const auto miss = ParseSelectorText("p " + text + "b");
  EXPECT_EQ(MatchSelector(*miss[0], *leaf), 0u);
  // The same with a sibling combinator at the far left. No element here has a sibling, so giving
  // up early must also work across mixed combinators.
  const auto missSiblings = ParseSelectorText("p ~ " + text + "b");
  EXPECT_EQ(MatchSelector(*missSiblings[0], *leaf), 0u);
  // Without the impossible p the same chain has to match, which guards against giving up too soon.
  const auto hit = ParseSelectorText(text + "b");
  EXPECT_EQ(MatchSelector(*hit[0], *leaf), csmMatched);
}

TEST(CssSelector, NestedListsOnDeepTreesStayBounded) {
  // Each :is() on the left of a descendant combinator is tested at every ancestor,
  // so the work grows as the depth to the power of the nesting; the match budget
  // ends it.
  TFakeDocument doc;
  TFakeElement* parent = nullptr;
  for (int i = 0; i < 400; ++i)
    parent = doc.Add(parent, vsid_a);
  std::string text = "p";
  // Each round wraps the text once more: "p" becomes ":is(p a) a", then ":is(:is(p a) a) a". The
  // result sits exactly at the nesting limit, so the parser accepts it and the matcher has to
  // cope.
  for (int i = 0; i < VellomaMaxSelectorNesting; ++i)
    text = ":is(" + text + " a) a";
  const auto sel = ParseSelectorText(text);
  ASSERT_EQ(sel.size(), 1u);
  // The tree holds no p, so 0 is also the true answer and not merely what an exhausted budget
  // returns.
  EXPECT_EQ(MatchSelector(*sel[0], *parent), 0u);
  // A fresh budget for the next match.
  const auto simple = ParseSelectorText("a a");
  EXPECT_EQ(MatchSelector(*simple[0], *parent), csmMatched);
}

TEST(CssSelector, HostileInputIsBounded) {
  // Both limits are tested exactly at the bound, one above it and far beyond it. The far cases
  // must come back as an empty list too, however deep or long the text is.
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i)
      s += ":not(";  // not forgiving: a level too deep voids the whole entry
    return s + "a" + std::string(static_cast<size_t>(levels), ')');
  };
  EXPECT_EQ(ParseSelectorText(nested(VellomaMaxSelectorNesting)).size(), 1u);
  EXPECT_TRUE(ParseSelectorText(nested(VellomaMaxSelectorNesting + 1)).empty());
  EXPECT_TRUE(ParseSelectorText(nested(1000)).empty());
  // The loop starts at 1 because b is already one compound: chain(3) is "a > a > b".
  auto chain = [](int compounds) {
    std::string s = "b";
    for (int i = 1; i < compounds; ++i)
      s = "a > " + s;
    return s;
  };
  const auto longest = ParseSelectorText(chain(VellomaMaxCompounds));
  ASSERT_EQ(longest.size(), 1u);
  // Each compound is one type selector, so the last field equals the number of compounds and shows
  // that none was lost.
  EXPECT_EQ(longest[0]->CalcSpecificity(), (TVellomaSpecificity{0, 0, 0, VellomaMaxCompounds}));
  EXPECT_TRUE(ParseSelectorText(chain(VellomaMaxCompounds + 1)).empty());
  EXPECT_TRUE(ParseSelectorText(chain(5000)).empty());
}

} // namespace
} // namespace lorimand

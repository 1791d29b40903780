// Style sheets: rules, @media nesting, cascade order and the selector index.
#include "Velloma/Css/Velloma.Stylesheet.h"

#include "Velloma/Css/Velloma.Style.h"
#include "SelectorTestSupport.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

// A null pointer, which is how the index answers for a key without a bucket, becomes "none", so it
// can't be confused with an empty list, which gives "".
std::string Texts(const TVellomaSelectorRefs* refs) {
  std::string out;
  if (!refs)
    return "none";
  for (const auto* s : *refs)
    out += (out.empty() ? "" : " | ") + s->ToText();
  return out;
}

std::string Texts(const TVellomaCssSelectorList& list) {
  std::string out;
  for (const auto& s : list)
    out += (out.empty() ? "" : " | ") + s->ToText();
  return out;
}

// MediaType is not set here, so the tests that expect "@media screen" to be active rest on the
// default value in TVellomaMediaFeatures.
TVellomaMediaFeatures Screen(float width, float height) {
  TVellomaMediaFeatures f;
  f.Width = f.DeviceWidth = width;
  f.Height = f.DeviceHeight = height;
  return f;
}

TEST(Stylesheet, StyleRulesShareOneStyleAndCountOrder) {
  TVellomaStylesheet sheet;
  sheet.ParseCss("a, b::x { color: red } a, b { color: red; margin: 0 } c {}", "", 0);
  ASSERT_EQ(sheet.Selectors().size(), 3u);  // the first rule is void as a whole
  EXPECT_EQ(Texts(sheet.Selectors()), "a | b | c");
  // Three selectors but two styles: a and b share one, and the empty rule c {} still gets its own.
  EXPECT_EQ(sheet.Styles().size(), 2u);
  EXPECT_EQ(sheet.Selectors()[0]->Style, sheet.Selectors()[1]->Style);
  // Numbering starts at 0 with the second rule's a, so the void first rule used up no numbers.
  EXPECT_EQ(sheet.Selectors()[0]->Order, 0);
  EXPECT_EQ(sheet.Selectors()[1]->Order, 1);
  EXPECT_TRUE(sheet.Selectors()[0]->Style->HasProperty(vsid_color));
  // The margin shorthand is stored as its longhands.
  EXPECT_TRUE(sheet.Selectors()[0]->Style->HasProperty(vsid_margin_top));
  EXPECT_TRUE(sheet.Selectors()[2]->Style->IsEmpty());
  EXPECT_EQ(sheet.Selectors()[0]->Media, nullptr);
  // Order keeps counting across texts.
  sheet.ParseCss("d { color: blue }", "", 0);
  EXPECT_EQ(sheet.Selectors()[3]->Order, 3);
  EXPECT_EQ(sheet.NextOrder(), 4);
}

TEST(Stylesheet, MediaRulesNestTheirLists) {
  TVellomaStylesheet sheet;
  sheet.ParseCss("@media print { a { color: red } }"
                 "@media screen { @media (min-width: 100px) { b { color: red } } c { color: red } }"
                 "@media screen;"
                 "@import url(x.css); @charset \"utf-8\"; @font-face { font-family: x }"
                 "@layer base { d { color: red } } @keyframes k { from { color: red } }"
                 "@supports (display: grid) { e { color: red } }"
                 "f { color: red }",
                 "", 0);
  // "@media screen;" has no block and ends at its semicolon without swallowing what follows. The
  // @layer, @keyframes and @supports blocks are dropped with their content, so neither d nor e
  // turns up.
  EXPECT_EQ(Texts(sheet.Selectors()), "a | b | c | f");
  const auto& sel = sheet.Selectors();
  ASSERT_NE(sel[0]->Media, nullptr);
  ASSERT_EQ(sel[0]->Media->Lists.size(), 1u);
  EXPECT_EQ(MediaQueryListToText(*sel[0]->Media->Lists[0]), "print");
  ASSERT_NE(sel[1]->Media, nullptr);
  ASSERT_EQ(sel[1]->Media->Lists.size(), 2u);
  EXPECT_EQ(MediaQueryListToText(*sel[1]->Media->Lists[0]), "screen");
  // A query without a type is written with "all", and min-width: 100px comes out as the range
  // width >= 100.
  EXPECT_EQ(MediaQueryListToText(*sel[1]->Media->Lists[1]), "all and (width >= 100)");
  ASSERT_NE(sel[2]->Media, nullptr);
  EXPECT_EQ(sel[2]->Media->Lists.size(), 1u);
  // A selector outside any media rule has a null Media, so callers must test the pointer before
  // asking IsActive.
  EXPECT_EQ(sel[3]->Media, nullptr);

  // Every list around a selector must match. At width 50, c needs only screen and is active, while
  // b also fails its inner width >= 100; at 150 both of b's lists hold.
  sheet.UpdateMediaQueries(Screen(50, 50));
  EXPECT_FALSE(sel[0]->Media->IsActive());
  EXPECT_FALSE(sel[1]->Media->IsActive());
  EXPECT_TRUE(sel[2]->Media->IsActive());
  sheet.UpdateMediaQueries(Screen(150, 50));
  EXPECT_TRUE(sel[1]->Media->IsActive());
}

TEST(Stylesheet, AtRuleNamesIgnoreCaseAndAddNoNames) {
  TVellomaStylesheet sheet;
  sheet.ParseCss("@MeDiA screen { a { color: red } }", "", 0);
  ASSERT_EQ(sheet.Selectors().size(), 1u);
  EXPECT_NE(sheet.Selectors()[0]->Media, nullptr);
  // Unknown at-rules are dropped without growing the table of names.
  std::string css;
  for (int i = 0; i < 50; ++i)
    css += "@made-up-rule-" + std::to_string(i) + "-zq { b { color: red } } @other-" + std::to_string(i) + "-zq;";
  // Taken just before parsing: the text holds 100 distinct unknown names, so interning them would
  // raise the count by 100.
  const int32_t names = StringIdCount();
  sheet.ParseCss(css, "", 0);
  EXPECT_EQ(sheet.Selectors().size(), 1u);
  EXPECT_EQ(StringIdCount(), names);
}

TEST(Stylesheet, TakesOverTheMediaAttributeSet) {
  TVellomaStylesheet sheet;
  auto set = std::make_unique<TVellomaMediaQueryListList>();
  set->Add(ParseMediaQueryText("print"));
  sheet.ParseCss("a { color: red } @media (color) { b { color: red } }", "", 0, std::move(set));
  ASSERT_EQ(sheet.Selectors().size(), 2u);
  const TVellomaMediaQueryListList* outer = sheet.Selectors()[0]->Media;
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(MediaQueryListToText(*outer->Lists[0]), "print");
  ASSERT_EQ(sheet.Selectors()[1]->Media->Lists.size(), 2u);
  // Compares pointers: the nested set refers to the same parsed print list, not to a second copy.
  EXPECT_EQ(sheet.Selectors()[1]->Media->Lists[0], outer->Lists[0]);
  EXPECT_EQ(sheet.MediaListCount(), 2u);
  // The same set again is not taken twice.
  sheet.ParseCss("c { color: red }", "", 0, const_cast<TVellomaMediaQueryListList*>(outer));
  // The sheet already owns this set, so c just points at it and the count stays at 2.
  EXPECT_EQ(sheet.Selectors()[2]->Media, outer);
  EXPECT_EQ(sheet.MediaListCount(), 2u);
}

TEST(Stylesheet, SortsIntoCascadeOrderStably) {
  TVellomaStylesheet sheet;
  sheet.ParseCss("#x { color: red } .a { color: red } div { color: red } p { color: red } .b { color: red }", "", 0);
  sheet.ParseCss("span { color: red } #y { color: red }", "", 0);
  sheet.SortSelectors();
  // Specificity decides first, then Order, which runs on across both texts: span (order 5) follows
  // p (order 3) but still precedes .a (order 1).
  EXPECT_EQ(Texts(sheet.Selectors()), "div | p | span | .a | .b | #x | #y");

  // Many selectors of equal specificity keep their source order.
  TVellomaStylesheet big;
  std::string css;
  // i % 3 picks class, type or id, giving 1000 selectors of each specificity and therefore plenty
  // of ties.
  for (int i = 0; i < 3000; ++i)
    css += (i % 3 == 0 ? ".c" : i % 3 == 1 ? "e" : "#i") + std::to_string(i % 7) + " { color: red }\n";
  big.ParseCss(css, "", 0);
  big.SortSelectors();
  const auto& s = big.Selectors();
  // Checking neighbours is enough for the whole list: each step must raise the specificity, or
  // keep it and raise Order.
  for (size_t i = 1; i < s.size(); ++i) {
    const int32_t c = CompareSpecificity(s[i - 1]->Specificity, s[i]->Specificity);
    ASSERT_TRUE(c < 0 || (c == 0 && s[i - 1]->Order < s[i]->Order)) << i;
  }
}

TEST(Stylesheet, IndexesByTheRightmostCompound) {
  TVellomaStylesheet sheet;
  EXPECT_EQ(sheet.UniversalSelectors(), nullptr);
  sheet.ParseCss("div#main.note { } p.note { } *.x { } * { } [href] { } *|rect { } a b span { }"
                 ".note#Main { } p::before { }",
                 "", 0);
  EXPECT_EQ(sheet.SelectorsForTag(vsid_div), nullptr);  // no index yet
  sheet.SortSelectors();
  // Both spellings, #Main and #main, are found under one key. The type selector div gives
  // div#main.note the higher specificity, so it comes last although it was written first.
  EXPECT_EQ(Texts(sheet.SelectorsForId(InternStringId("main"))), ".note#Main | div#main.note");  // cascade order
  // Each selector is filed once, by id before class before tag, so the two .note selectors that
  // also have an id are missing here.
  EXPECT_EQ(Texts(sheet.SelectorsForClass(InternStringId("note"))), "p.note");
  EXPECT_EQ(Texts(sheet.SelectorsForClass(InternStringId("x"))), ".x");
  // An attribute selector has no id, class or tag to be filed under, so it joins the universal
  // ones.
  EXPECT_EQ(Texts(sheet.UniversalSelectors()), "* | [href]");
  EXPECT_EQ(Texts(sheet.SelectorsForTag(InternStringId("rect"))), "*|rect");
  EXPECT_EQ(Texts(sheet.SelectorsForTag(vsid_span)), "a b span");
  EXPECT_EQ(Texts(sheet.SelectorsForTag(vsid_p)), "p::before");
  // The only div selector went to the id bucket, so the tag has no bucket at all.
  EXPECT_EQ(Texts(sheet.SelectorsForTag(vsid_div)), "none");

  TVellomaSelectorRefs candidates;
  // note is given twice on purpose: p.note must still come out once.
  const int32_t classes[] = {InternStringId("note"), InternStringId("x"), InternStringId("note")};
  sheet.CollectCandidates(vsid_p, classes, InternStringId("main"), candidates);
  // The buckets are merged back into cascade order. Candidates are not matched yet, so [href] is
  // listed whatever the element's attributes are.
  EXPECT_EQ(Texts(&candidates), "* | p::before | .x | [href] | p.note | .note#Main | div#main.note");
}

TEST(Stylesheet, IndexedMatchingFindsWhatAFullScanFinds) {
  TVellomaStylesheet sheet;
  sheet.ParseCss("li { } .tab { } #main > ul li.tab { } ul > :first-child { } [lang] { } * { } "
                 "li.tab.sel { } :is(.x, li) { } #main { } .TAB { } body :not(p) { }",
                 "", 0);
  sheet.SortSelectors();
  const auto html = ParseHtmlDocument(
      "<!DOCTYPE html><div id=main lang=en><ul><li class='tab sel'>a<li class=x>b<li>c</ul><p class=tab>d</div>");
  const auto doc = seltest::BuildFakeDocument(*html);
  // Reused for all elements, so the comparison below holds only if CollectCandidates replaces the
  // old content.
  TVellomaSelectorRefs candidates;
  for (const auto& e : doc->Elements) {
    std::vector<int32_t> classIds;
    for (const auto& c : e->Classes)
      classIds.push_back(InternStringId(c));
    const std::string id = e->Attr("id");
    // -1 stands for an element without an id.
    sheet.CollectCandidates(e->Tag, classIds, id.empty() ? -1 : InternStringId(id), candidates);
    std::string indexed, scanned;
    for (const auto* s : candidates)
      if (MatchSelector(*s, *e))
        indexed += s->ToText() + " | ";
    for (const auto& s : sheet.Selectors())
      if (MatchSelector(*s, *e))
        scanned += s->ToText() + " | ";
    // Both strings follow the sorted sheet, so equality also proves the order and the absence of
    // duplicates.
    EXPECT_EQ(indexed, scanned) << StringIdToName(e->Tag);
  }
}

TEST(Stylesheet, MediaChangedComparesTwoFeatureRecords) {
  TVellomaStylesheet sheet;
  sheet.ParseCss("@media (min-width: 600px) { a { color: red } } b { color: red }", "", 0);
  EXPECT_FALSE(sheet.MediaChanged(Screen(800, 600), Screen(800, 600)));
  // Both widths satisfy min-width: 600px, so different sizes alone are no change; 599 below flips
  // the answer.
  EXPECT_FALSE(sheet.MediaChanged(Screen(800, 600), Screen(700, 300)));
  EXPECT_TRUE(sheet.MediaChanged(Screen(800, 600), Screen(599, 600)));
  // The cached answers stay as they were.
  sheet.UpdateMediaQueries(Screen(800, 600));
  EXPECT_TRUE(sheet.MediaChanged(Screen(800, 600), Screen(500, 600)));
  // Still the answer for width 800, though the comparison just evaluated width 500.
  EXPECT_TRUE(sheet.Selectors()[0]->Media->IsActive());
}

} // namespace
} // namespace lorimand

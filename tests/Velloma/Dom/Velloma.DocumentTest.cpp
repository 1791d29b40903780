// The document: building elements from HTML, the registry, lookups, editing, the
// cascade and computed styles, dynamic restyling, generated content, the element
// classes' presentational attributes and click dispatch.
#include "Velloma/Dom/Velloma.Document.h"

#include "Velloma/Css/Velloma.CssParser.h"
#include "Velloma/Dom/Velloma.ElBeforeAfter.h"
#include "Velloma/Dom/Velloma.ElMisc.h"
#include "Velloma/Dom/Velloma.ElTable.h"
#include "Velloma/Dom/Velloma.ElText.h"
#include "Velloma/Css/Velloma.MasterStylesheet.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Stylesheet.h"
#include "DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lorimand {
namespace {

// Writes the direct children as one line, for comparing a tree at a glance: `"one" _ ! b` is a
// text, white space, a comment and a b element. An element with no tag name appears under its
// debug name.
std::string Tags(const TVellomaElement* e) {
  std::string out;
  for (const TVellomaElement* c : e->Children()) {
    if (!out.empty())
      out += ' ';
    // Asked before IsText, so that a white space run shows as an underscore even if it counts as
    // text too.
    if (c->IsWhiteSpace())
      out += '_';
    else if (c->IsText())
      out += '"' + c->GetText() + '"';
    else if (c->IsComment())
      out += "!";
    else
      out += c->TagName().empty() ? c->DebugName() : c->TagName();
  }
  return out;
}

// Drops white space everywhere, also within quoted strings, so that two style sheets can be
// compared without regard to their layout.
std::string WithoutSpaces(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
      out += c;
  return out;
}

// The built-in sheet and the fixture hold the same rules, so a change to one must be made in the
// other, and the expected number of styles adjusted when rules come or go.
TEST(MasterStylesheet, IsTheFixtureTextAndParsesIntoItsRules) {
  std::ifstream in(std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/css/master.css");
  std::stringstream fixture;
  fixture << in.rdbuf();
  EXPECT_EQ(WithoutSpaces(VellomaMasterStylesheet()), WithoutSpaces(fixture.str()));
  TVellomaStylesheet sheet;
  sheet.ParseCss(VellomaMasterStylesheet(), "", 0);
  EXPECT_EQ(sheet.Styles().size(), 87u);
}

// HTML: an input with no type attribute, or an empty one, is a text field (the
// document makes it one) and takes the text fields' look; other types do not. Every
// input has the initial colour, not its parent's.
TEST(MasterStylesheet, InputWithoutTypeLooksLikeATextField) {
  TDocContainer c;
  auto doc = MakeDoc("<div style='color: red'><input id=none><input id=empty type=''><input id=text type=text>"
                     "<input id=upper type=TEXT><input id=password type=password><input id=check type=checkbox>"
                     "<input id=submit type=submit></div>",
                     &c);
  doc->Render(800);
  struct TCase {
    const char* Id;
    bool TextLook;
  } cases[] = {{"none", true},  {"empty", true},  {"text", true},   {"upper", true},
               {"password", true}, {"check", false}, {"submit", false}};
  // The text field look is recognised by its cursor and by its paddings of 4 and 2. Both
  // comparisons are made against the flag, so the checkbox and the submit button must lack the
  // look, not merely go unchecked.
  for (const TCase& k : cases) {
    const TVellomaCssProperties& css = CssOf(*doc, k.Id);
    EXPECT_EQ(css.Cursor == "text", k.TextLook) << k.Id;
    EXPECT_EQ(css.Paddings.Left.Value() == 4 && css.Paddings.Top.Value() == 2, k.TextLook) << k.Id;
    // The surrounding div is red, so black here shows that the colour was not inherited.
    EXPECT_EQ(css.Color, TVellomaWebColor::Black()) << k.Id;
  }
}

// The parser supplies the three basic elements even for no input, so callers can rely on a root
// with a head and a body.
TEST(Document, EmptyTextStillGivesHtmlHeadAndBody) {
  auto doc = MakeDoc("");
  ASSERT_NE(doc->Root(), nullptr);
  EXPECT_EQ(doc->Root()->TagName(), "html");
  EXPECT_EQ(Tags(doc->Root()), "head body");
  EXPECT_EQ(doc->ElementCount(), 3u);
  EXPECT_EQ(doc->Root()->Css().Display, cdBlock);
  EXPECT_EQ(doc->Root()->Children()[0]->Css().Display, cdNone);
}

TEST(Document, TextIsSplitByTheContainerAndScriptsStayWhole) {
  TDocContainer c;
  auto doc = MakeDoc("<p id=p>one two <!--c--> <b>x</b></p><script id=s>a b</script>", &c);
  // White space and comments stay in the tree as children of their own, which is why the two words
  // and the b element give seven entries.
  EXPECT_EQ(Tags(doc->GetElementById("p")), "\"one\" _ \"two\" _ ! _ b");
  // The second child of the root is the body, and the script is its last child. The cast gives
  // null if another class was chosen for the tag.
  auto* script = dynamic_cast<TVellomaElScript*>(doc->Root()->Children()[1]->Children().back());
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->ScriptText, "a b");
  // Without a container a text stays one run.
  auto plain = MakeDoc("<p id=p>one two</p>");
  EXPECT_EQ(Tags(plain->GetElementById("p")), "\"one two\"");
}

// Anchors are searched by id first and by the name attribute after that. Ids are compared with
// case, so "case" does not find "Case".
TEST(Document, LookupsByIdAndAnchorName) {
  auto doc = MakeDoc("<a name=x id=first></a><p id=x></p><a name=only></a><div id=Case></div>");
  EXPECT_EQ(doc->FindAnchor("x")->TagName(), "p");  // the id wins over an earlier name
  EXPECT_EQ(doc->FindAnchor("only")->TagName(), "a");
  EXPECT_EQ(doc->FindAnchor("none"), nullptr);
  EXPECT_EQ(doc->GetElementById("Case")->TagName(), "div");
  EXPECT_EQ(doc->GetElementById("case"), nullptr);
}

// Tag names are matched without regard to case, and th shares its class with td. A new element has
// no parent until it is appended.
TEST(Document, CreateElementUsesTheElementClassesAndTheContainerFirst) {
  auto doc = MakeDoc("");
  EXPECT_NE(dynamic_cast<TVellomaElTable*>(doc->CreateElement("TABLE", {})), nullptr);
  EXPECT_NE(dynamic_cast<TVellomaElTd*>(doc->CreateElement("th", {})), nullptr);
  EXPECT_NE(dynamic_cast<TVellomaElFont*>(doc->CreateElement("font", {})), nullptr);
  // The attribute is given as ID and read back as id, so names are matched without regard to case.
  TVellomaElement* e = doc->CreateElement("span", {{"ID", "n"}, {"class", "a b"}});
  EXPECT_EQ(e->TagName(), "span");
  EXPECT_EQ(e->GetAttribute("id", ""), "n");
  EXPECT_EQ(e->Parent(), nullptr);
  class TMaker : public TDocContainer {
  public:
    // Returning null hands the tag back to the built-in classes, so a host only has to deal with
    // the tags it knows. This one takes no notice of the attributes passed to it.
    TVellomaElement* CreateElement(std::string_view tag, const TVellomaAttributeMap&, TVellomaDocument* d) override {
      if (tag != "x-host")
        return nullptr;
      auto* e = new TVellomaHtmlTag(d);
      e->SetTagName("x-host");
      return e;
    }
  } maker;
  auto hosted = MakeDoc("<x-host id=h></x-host>", &maker);
  EXPECT_EQ(hosted->GetElementById("h"), nullptr);  // the host's element has no id set
  EXPECT_EQ(Tags(hosted->Root()->Children()[1]), "x-host");
}

TEST(Document, ClassesAndTreeEditing) {
  auto doc = MakeDoc("<div id=a></div><div id=b></div>");
  auto* span = doc->CreateElement("span", {{"class", "  b a  b "}})->AsHtmlTag();
  // The names keep their source order and their duplicates, and runs of spaces yield no empty
  // names. The ids checked next are sorted instead, so the two lists do not match index by index.
  EXPECT_EQ(span->ClassNames(), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_TRUE(std::is_sorted(span->ClassIds().begin(), span->ClassIds().end()));
  TVellomaElement* a = doc->GetElementById("a");
  TVellomaElement* b = doc->GetElementById("b");
  ASSERT_TRUE(a->AppendChild(span));
  // Appending to another parent moves it: never in two child lists.
  ASSERT_TRUE(b->AppendChild(span));
  EXPECT_TRUE(a->Children().empty());
  EXPECT_EQ(span->Parent(), b);
  // Inserting before a child of another parent is refused and changes nothing.
  TVellomaElement* other = doc->CreateElement("i", {});
  // At this point span is a child of b, so it is no valid position within a. The new element must
  // come out of the refused call without a parent.
  EXPECT_FALSE(a->InsertChildBefore(other, span));
  EXPECT_EQ(other->Parent(), nullptr);
  EXPECT_TRUE(b->InsertChildBefore(other, span));
  EXPECT_EQ(Tags(b), "i span");
  // The element belongs to b, and asking the wrong parent to remove it reports failure instead of
  // detaching it.
  EXPECT_FALSE(a->RemoveChild(span));
  // An element never becomes its own ancestor.
  EXPECT_FALSE(span->AppendChild(b));
  EXPECT_TRUE(span->IsDescendantOf(b));
  // The relation is strict: an element is not a descendant of itself.
  EXPECT_FALSE(span->IsDescendantOf(span));
}

TEST(Document, TableRefusesStrayChildrenAndLeavesNoDanglingParent) {
  TDocContainer c;
  auto doc = MakeDoc("<table id=t> <tbody><tr><td>x</td></tr></tbody> </table>", &c);
  TVellomaElement* table = doc->GetElementById("t");
  // The spaces around tbody are refused by the table, so tbody is its one child.
  EXPECT_EQ(Tags(table), "tbody");
  // Checks the tree from the registry's side: an element with a parent must be in that parent's
  // child list, and one without must be the root. A refused white space run that stayed registered
  // would fail one of the two checks.
  for (TVellomaElement* e : doc->RegisteredElements())
    if (e->Parent())
      EXPECT_NE(std::find(e->Parent()->Children().begin(), e->Parent()->Children().end(), e),
                e->Parent()->Children().end());
    else
      EXPECT_EQ(e, doc->Root()) << e->DebugName();
  // A row needs a section around it, so the table refuses it directly, and the refused row is left
  // without a parent.
  TVellomaElement* tr = doc->CreateElement("tr", {});
  EXPECT_FALSE(table->AppendChild(tr));
  EXPECT_EQ(tr->Parent(), nullptr);
}

TEST(Document, RemoveElementAndSetInnerHtmlRebuild) {
  auto doc = MakeDoc("<style>.x{color:red}</style><div id=d><p id=p>a</p></div>");
  int rebuilt = 0;
  doc->OnRebuilt = [&](TVellomaDocument*) { ++rebuilt; };
  // The edit rebuilds by itself, once, and the page's existing style sheet applies to the new
  // content: the span with class x turns red with no further call.
  doc->SetInnerHtml(doc->GetElementById("d"), "<span class=x id=s>new</span><b>b</b>");
  EXPECT_EQ(rebuilt, 1);
  EXPECT_EQ(doc->GetElementById("p"), nullptr);
  EXPECT_EQ(CssOf(*doc, "s").Color, TVellomaWebColor::Create(255, 0, 0));
  doc->RemoveElement(doc->GetElementById("s"));
  EXPECT_EQ(rebuilt, 2);
  EXPECT_EQ(Tags(doc->GetElementById("d")), "b");
  // An empty text is a valid replacement and just removes the children.
  doc->SetInnerHtml(doc->GetElementById("d"), "");
  EXPECT_TRUE(doc->GetElementById("d")->Children().empty());
  // Removing the root leaves an empty document that ignores further edits.
  doc->RemoveElement(doc->Root());
  EXPECT_EQ(doc->Root(), nullptr);
  EXPECT_EQ(doc->ElementCount(), 0u);
  // With no root there is nothing to style, and the call has to return quietly.
  doc->Rebuild();
}

TEST(Document, InvalidUtf8BecomesReplacementCharacters) {
  // The broken parts in order: a lead byte followed by a bracket, a four-byte sequence cut off
  // after three bytes, an encoded surrogate, a lone 0xFF, and an unfinished sequence in the
  // generated content of the style sheet.
  const std::string html = std::string("<p id=p>a\xC3(b\xF0\x9F\x98\xED\xA0\x80z\xFF</p><style>p::after{content:'\xE2\x82'}</style>");
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  const std::string text = doc->GetElementById("p")->GetInnerText();
  // The bracket after the bad lead byte survives. The cut-off sequence gives one replacement
  // character and the surrogate three, one per byte, which makes four before the z. Of the two
  // after the z, the first is from 0xFF and the second from the ::after content.
  EXPECT_EQ(text, "a\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(SanitizeUtf8("ok \xC2\xA9"), "ok \xC2\xA9");
  EXPECT_EQ(SanitizeUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
}

// Nesting beyond VellomaMaxElementDepth does not make the tree deeper, which bounds the recursion
// of whatever walks it, while the text at the bottom must still be present.
TEST(Document, DeepNestingIsFlattenedWithoutLosingText) {
  std::string html;
  for (int i = 0; i < 5000; ++i)
    html += "<div>";
  html += "deep";
  auto doc = MakeDoc(html);
  int depth = 0;
  const TVellomaElement* e = doc->Root();
  // Follows the last child at every level, as the text came last in the source. The final step
  // leads to the text run itself and is counted in the depth too.
  while (!e->Children().empty()) {
    e = e->Children().back();
    ++depth;
  }
  EXPECT_LE(depth, VellomaMaxElementDepth + 1);
  EXPECT_EQ(e->GetText(), "deep");
}

TEST(Document, FontsComeFromTheContainerOncePerKey) {
  TDocContainer c;
  auto doc = MakeDoc("<p>a</p><p>b</p><h1>c</h1>", &c);
  // The two paragraphs ask for the same font, so the container is asked for it once.
  EXPECT_EQ(c.Canvas.Fonts.Sizes.size(), 2u);  // 16 px and the heading's 32 px
  TVellomaFontDescription none;
  TVellomaFontMetrics m;
  // Set beforehand so that the reset can be seen: a description without a font gives handle 0 and
  // clears the metrics instead of leaving old values in them.
  m.Height = 5;
  EXPECT_EQ(doc->GetFont(none, m), 0u);
  EXPECT_EQ(m.Height, 0);
}

TEST(Document, ToPixelsAndMatchLang) {
  // The document has no container here, so there is no root font or viewport to ask, and rem falls
  // back to 16 pixels. The font size of 10 in the metrics affects em but not rem.
  auto bare = std::make_unique<TVellomaDocument>(nullptr);
  TVellomaFontMetrics m;
  m.FontSize = 10;
  m.XHeight = 4;
  EXPECT_FLOAT_EQ(bare->ToPixels(TVellomaCssLength::Make(1, cssUnitsRem), m, 0), 16);
  EXPECT_FLOAT_EQ(bare->ToPixels(TVellomaCssLength::Make(1, cssUnitsIn), m, 0), 96);
  EXPECT_FLOAT_EQ(bare->ToPixels(TVellomaCssLength::Make(2, cssUnitsEm), m, 0), 20);
  // The last argument is the base for percentages: half of 30 is 15.
  EXPECT_FLOAT_EQ(bare->ToPixels(TVellomaCssLength::Make(50, cssUnitsPercentage), m, 30), 15);
  TDocContainer c;
  auto doc = MakeDoc("<html style='font-size:20px'>", &c);
  // Now rem follows the font size of the root element, and 10vw gives 80 from a viewport 800 wide.
  EXPECT_FLOAT_EQ(doc->ToPixels(TVellomaCssLength::Make(1, cssUnitsRem), m, 0), 20);
  EXPECT_FLOAT_EQ(doc->ToPixels(TVellomaCssLength::Make(10, cssUnitsVw), m, 0), 80);
  doc->Language = "EN-us";
  // A language matches without regard to case, either whole or up to a hyphen, so "en" fits
  // "EN-us" while "english" does not.
  EXPECT_TRUE(doc->MatchLang("en"));
  EXPECT_FALSE(doc->MatchLang("english"));
}

TEST(Document, MediaChangesAreDetected) {
  TDocContainer c;
  auto doc = MakeDoc("<style>@media (max-width: 500px) { p { color: red } }</style><p id=p>x</p>", &c);
  EXPECT_EQ(CssOf(*doc, "p").Color, TVellomaWebColor::Black());
  EXPECT_FALSE(doc->MediaQueriesChanged());
  // A new width alone restyles nothing. The host asks whether any media query now answers
  // differently and then rebuilds; after that the same question gives false again.
  c.Width = 400;
  EXPECT_TRUE(doc->MediaQueriesChanged());
  doc->Rebuild();
  EXPECT_EQ(CssOf(*doc, "p").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_FALSE(doc->MediaQueriesChanged());
}

TEST(Cascade, OriginImportanceSpecificityOrderAndInlineStyles) {
  // The important blue on plain p is what most of these cases are measured against: it beats
  // normal declarations from ids, classes, style attributes and the user sheet alike.
  const char* html = R"(<style>
    #a { color: red } p { color: blue !important } .c.c { color: green } .c { color: olive }
    div p { margin-left: 3px } p { margin-left: 4px }
    #i { color: red !important } #j { color: red }
  </style>
  <p id=a>x</p><p id=b class=c style="color: teal">x</p><div><p id=m>x</p></div>
  <p id=i style="color: teal">x</p><p id=j style="color: teal">x</p><p id=u>x</p>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c, "#u { color: maroon } p { margin-top: 9px }");
  EXPECT_EQ(CssOf(*doc, "a").Color, TVellomaWebColor::Create(0, 0, 255));  // important beats the id
  EXPECT_EQ(CssOf(*doc, "b").Color, TVellomaWebColor::Create(0, 0, 255));  // and the inline style
  EXPECT_EQ(CssOf(*doc, "m").Margins.Left.Value(), 3);                    // specificity over order
  // Both red and blue are important here, so specificity decides, and the id wins over the element
  // name.
  EXPECT_EQ(CssOf(*doc, "i").Color, TVellomaWebColor::Create(255, 0, 0));
  // Neither the id rule nor the style attribute is important, so both lose to the paragraph rule.
  EXPECT_EQ(CssOf(*doc, "j").Color, TVellomaWebColor::Create(0, 0, 255));
  // The user sheet has the more specific selector, but its declaration is a normal one and loses
  // to the author's important one.
  EXPECT_EQ(CssOf(*doc, "u").Color, TVellomaWebColor::Create(0, 0, 255));
  EXPECT_EQ(CssOf(*doc, "u").Margins.Top.Value(), 9);  // the user sheet over the master's 1em
  // With no important declaration around, the style attribute wins over the id rule.
  auto plain = MakeDoc("<style>p { color: red } #x { color: blue }</style><p id=x style='color: lime'>x</p>");
  EXPECT_EQ(CssOf(*plain, "x").Color, TVellomaWebColor::Create(0, 255, 0));
}

TEST(Cascade, ClassAndIdCaseFollowsTheQuirksMode) {
  const char* css = "<style>.Foo { color: red } #Bar { color: blue }</style>";
  // With a doctype, .Foo does not match class foo and #Bar does not match id bar. The same sheet
  // without a doctype puts the page in quirks mode, where both match.
  auto standards = MakeDoc(std::string("<!doctype html>") + css + "<p id=x class=foo>x</p><p id=bar>y</p>");
  EXPECT_EQ(CssOf(*standards, "x").Color, TVellomaWebColor::Black());
  EXPECT_EQ(CssOf(*standards, "bar").Color, TVellomaWebColor::Black());
  auto quirks = MakeDoc(std::string(css) + "<p id=x class=foo>x</p><p id=bar>y</p>");
  EXPECT_EQ(quirks->QuirksMode(), 1);
  EXPECT_EQ(CssOf(*quirks, "x").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*quirks, "bar").Color, TVellomaWebColor::Create(0, 0, 255));
}

TEST(Cascade, StructuralSelectorsSkipTextAndGeneratedContent) {
  // The loose text before the first li takes no position, so the items are numbers 1, 2 and 3 and
  // the odd ones turn red. Text between i and b does not stop them from being adjacent siblings
  // either.
  const char* html = R"(<!doctype html><style>
    li:nth-child(2n+1) { color: red } li:first-child { margin-left: 1px }
    span::before { content: 'g' } span:first-child { color: blue } i + b { color: lime }
  </style><ul>text <li id=l1>a</li> <li id=l2>b</li><li id=l3>c</li></ul>
  <p><span id=s><em id=e>x</em></span></p><p><i></i> text <b id=b>y</b></p>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  EXPECT_EQ(CssOf(*doc, "l1").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*doc, "l2").Color, TVellomaWebColor::Black());
  EXPECT_EQ(CssOf(*doc, "l3").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*doc, "l1").Margins.Left.Value(), 1);
  EXPECT_EQ(CssOf(*doc, "l2").Margins.Left.Value(), 0);
  EXPECT_EQ(CssOf(*doc, "s").Color, TVellomaWebColor::Create(0, 0, 255));
  EXPECT_EQ(CssOf(*doc, "b").Color, TVellomaWebColor::Create(0, 255, 0));
}

// The positions structural selectors use are kept per child list; they must follow
// edits of the list. Each element's colour encodes which of the four selectors match
// (red channel: nth-child(2n), green: nth-last-child(3), blue: nth-of-type(2n+1),
// margin-left: nth-last-of-type(1)), and is compared with positions counted by hand.
TEST(Cascade, StructuralPositionsFollowEditsOfTheChildList) {
  const char* html = R"(<!doctype html><style>
    #d > * { color: rgb(0, 0, 0) }
    #d > :nth-child(2n) { color: rgb(255, 0, 0) }
    #d > :nth-last-child(3) { color: rgb(0, 255, 0) }
    #d > p:nth-of-type(2n+1), #d > b:nth-of-type(2n+1) { color: rgb(0, 0, 255) }
    #d > :nth-last-of-type(1) { margin-left: 4px }
  </style><div id=d>t<p id=a></p><b id=b></b><p id=c></p>text<b id=e></b><p id=f></p></div>)";
  auto doc = MakeDoc(html);
  // Expected by hand from the child list: ids with tags in order.
  auto check = [&](const std::vector<std::pair<std::string, char>>& order) {
    const int n = static_cast<int>(order.size());
    for (int i = 0; i < n; ++i) {
      const auto& [id, tag] = order[static_cast<size_t>(i)];
      int typeIndex = 0, typeCount = 0;
      // Counts the elements with the same tag: typeIndex up to and including this one, typeCount
      // in the whole list. The two are equal for the last of its type.
      for (int k = 0; k < n; ++k)
        if (order[static_cast<size_t>(k)].second == tag) {
          ++typeCount;
          if (k <= i)
            ++typeIndex;
        }
      // Later rules win: of-type odd (blue) over last-child(3) (green) over 2n (red).
      TVellomaWebColor expected = TVellomaWebColor::Create(0, 0, 0);
      if ((i + 1) % 2 == 0)
        expected = TVellomaWebColor::Create(255, 0, 0);
      // With i counted from zero, n - i is the position from the end, counted from one.
      if (n - i == 3)
        expected = TVellomaWebColor::Create(0, 255, 0);
      if (typeIndex % 2 == 1)
        expected = TVellomaWebColor::Create(0, 0, 255);
      EXPECT_EQ(CssOf(*doc, id).Color, expected) << id << " of " << n;
      EXPECT_EQ(CssOf(*doc, id).Margins.Left.Value(), typeIndex == typeCount ? 4 : 0) << id;
    }
  };
  check({{"a", 'p'}, {"b", 'b'}, {"c", 'p'}, {"e", 'b'}, {"f", 'p'}});
  // Removing b shifts the later positions: e was the second b element and red, and is now the
  // first of its type and blue. Positions remembered from before would leave it red.
  doc->RemoveElement(doc->GetElementById("b"));
  check({{"a", 'p'}, {"c", 'p'}, {"e", 'b'}, {"f", 'p'}});
  // Replaces the whole list at once. The text x between the elements must again not be counted.
  doc->SetInnerHtml(doc->GetElementById("d"), "<b id=x></b><b id=y></b>x<p id=z></p><b id=w></b>");
  check({{"x", 'b'}, {"y", 'b'}, {"z", 'p'}, {"w", 'b'}});
}

// Text runs take their parent's computed style; the runs of one parent share it, so
// it must follow the parent when the parent is styled again, and never leak from one
// parent to another.
TEST(Cascade, TextRunsFollowTheirOwnParentsStyle) {
  auto doc = MakeDoc(R"(<style>p:hover { color: red } b { color: blue }</style>
    <p id=p>one two <b id=b>three four</b> five</p><p id=q>six</p>
    <details id=d><summary id=s>S</summary>hidden words here</details>)");
  // Takes the colours of the direct text runs only; the b element inside the paragraph has a style
  // of its own and is passed over. The list is read anew at each call, so it reflects the latest
  // styling.
  const auto runColours = [](TVellomaElement* parent) {
    std::vector<TVellomaWebColor> colours;
    for (TVellomaElement* c : parent->Children())
      if (c->SharesParentStyle())
        colours.push_back(c->Css().Color);
    return colours;
  };
  const TVellomaWebColor black = TVellomaWebColor::Black(), red = TVellomaWebColor::Create(255, 0, 0),
                         blue = TVellomaWebColor::Create(0, 0, 255);
  TVellomaElement* p = doc->GetElementById("p");
  TVellomaElement* b = doc->GetElementById("b");
  ASSERT_GE(runColours(p).size(), 2u);  // the runs before and after the b element
  for (const auto& c : runColours(p)) EXPECT_EQ(c, black);
  for (const auto& c : runColours(b)) EXPECT_EQ(c, blue);
  // Hovering p recolours its own runs. Those in b keep the blue of their own rule, and those in q
  // stay black although the same selector would fit q if it were hovered.
  EXPECT_TRUE(doc->SetHoverElement(p));
  for (const auto& c : runColours(p)) EXPECT_EQ(c, red);
  for (const auto& c : runColours(b)) EXPECT_EQ(c, blue);
  for (const auto& c : runColours(doc->GetElementById("q"))) EXPECT_EQ(c, black);
  EXPECT_TRUE(doc->SetHoverElement(nullptr));
  for (const auto& c : runColours(p)) EXPECT_EQ(c, black);
  // The runs of a closed details element are hidden; opened, they show.
  TVellomaElement* d = doc->GetElementById("d");
  const auto runDisplays = [&] {
    std::vector<int> displays;
    for (TVellomaElement* c : d->Children())
      if (c->SharesParentStyle())
        displays.push_back(c->Css().Display);
    return displays;
  };
  // Without this the loop below would pass on an empty list.
  ASSERT_FALSE(runDisplays().empty());
  for (int v : runDisplays()) EXPECT_EQ(v, cdNone);
  // The click on the summary bubbles up to the details element, which toggles its open state.
  doc->DispatchClick(doc->GetElementById("s"));
  // The runs do not copy the display of their block parent; once shown they have the display of
  // inline text.
  for (int v : runDisplays()) EXPECT_EQ(v, cdInlineText);
}

TEST(Cascade, HoverRestylesAndHoverPseudoElementsApply) {
  const char* html = R"(<style>
    a:hover { color: red } tr:hover td { background-color: yellow }
    a:hover::before { content: '>' } a::after { content: '<' }
  </style><a id=a href=x>link</a><table><tr id=r><td id=c>x</td></tr></table>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  TVellomaElement* a = doc->GetElementById("a");
  EXPECT_EQ(a->Css().Color, TVellomaWebColor::Create(0, 0, 255));  // a:link of the master sheet
  EXPECT_EQ(a->GetInnerText(), "link<");
  // The return value says whether anything was styled again, which is how a caller learns that a
  // new layout is needed.
  EXPECT_TRUE(doc->SetHoverElement(a));
  EXPECT_EQ(a->Css().Color, TVellomaWebColor::Create(255, 0, 0));
  // The ::before content exists only while the link is hovered, so a hover change can add and
  // remove elements as well as recolour them.
  EXPECT_EQ(a->GetInnerText(), ">link<");
  // An element counts as hovered when the pointer is over a descendant, so hovering the cell also
  // makes tr:hover match. The same call takes the hover style away from the link.
  EXPECT_TRUE(doc->SetHoverElement(doc->GetElementById("c")));
  EXPECT_EQ(a->Css().Color, TVellomaWebColor::Create(0, 0, 255));
  EXPECT_EQ(a->GetInnerText(), "link<");
  EXPECT_EQ(CssOf(*doc, "c").Background->Color, TVellomaWebColor::Create(255, 255, 0));
  EXPECT_TRUE(doc->SetHoverElement(nullptr));
  EXPECT_EQ(CssOf(*doc, "c").Background->Color, TVellomaWebColor::Transparent());
  // Nothing was hovered any more, so the second call has nothing to change.
  EXPECT_FALSE(doc->SetHoverElement(nullptr));
}

TEST(Cascade, CustomPropertiesInheritThroughAncestorsOnly) {
  // The variable --w is set two levels above the first paragraph and reaches it. --c is set on a
  // sibling branch, so both paragraphs use the fallback, blue.
  auto doc = MakeDoc(R"(<style>#o { --w: 7px } #s { --c: red } p { margin-left: var(--w, 1px); color: var(--c, blue) }</style>
    <div id=o><div><p id=in>x</p></div></div><div id=s></div><p id=out>y</p>)");
  EXPECT_EQ(CssOf(*doc, "in").Margins.Left.Value(), 7);
  EXPECT_EQ(CssOf(*doc, "in").Color, TVellomaWebColor::Create(0, 0, 255));
  EXPECT_EQ(CssOf(*doc, "out").Margins.Left.Value(), 1);
}

TEST(ComputedStyle, FontSizesAndLineHeights) {
  const char* html = R"(<style>
    #small { font-size: small } #xl { font-size: x-large } #smaller { font-size: smaller } #larger { font-size: larger }
    #p10 { font-size: 10px } #em { font-size: 2em } #pc { font-size: 50% }
    #lh { font-size: 10px; line-height: 1.5 } #lhc { font-size: 20px }
    #lp { font-size: 10px; line-height: 150% } #lpc { font-size: 20px }
    #b5 { font-weight: 500 } #bolder { font-weight: bolder } #b7 { font-weight: 700 } #lighter { font-weight: lighter }
  </style><p id=small></p><p id=xl></p><p id=smaller></p><p id=larger></p>
  <div id=p10><p id=em></p><p id=pc></p></div>
  <div id=lh><p id=lhc></p></div><div id=lp><p id=lpc></p></div>
  <div id=b5><b id=bolder></b></div><div id=b7><b id=lighter></b></div><h4 id=h4></h4>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  EXPECT_FLOAT_EQ(CssOf(*doc, "small").FontSize(), 13);
  EXPECT_FLOAT_EQ(CssOf(*doc, "xl").FontSize(), 24);
  // One step smaller or larger divides or multiplies by 1.2: 16 / 1.2 is 13.3333 and 16 * 1.2 is
  // 19.2.
  EXPECT_NEAR(CssOf(*doc, "smaller").FontSize(), 13.3333, 1e-3);
  EXPECT_FLOAT_EQ(CssOf(*doc, "larger").FontSize(), 19.2f);
  EXPECT_FLOAT_EQ(CssOf(*doc, "em").FontSize(), 20);
  EXPECT_FLOAT_EQ(CssOf(*doc, "pc").FontSize(), 5);
  EXPECT_FLOAT_EQ(CssOf(*doc, "em").Margins.Top.Value(), 20);  // 1em of the master's p margin
  EXPECT_FLOAT_EQ(CssOf(*doc, "lh").UsedLineHeight, 15);
  // A line height without a unit is inherited as a factor, so the child with 20 px text gets 1.5 *
  // 20 = 30. A percentage is inherited as the computed length, so the last child keeps 15 in spite
  // of its larger text.
  EXPECT_FLOAT_EQ(CssOf(*doc, "lhc").UsedLineHeight, 30);
  EXPECT_FLOAT_EQ(CssOf(*doc, "lp").UsedLineHeight, 15);
  EXPECT_FLOAT_EQ(CssOf(*doc, "lpc").UsedLineHeight, 15);
  // Relative weights start from the parent's weight: bolder than 500 is 700, and lighter than 700
  // is 400.
  EXPECT_FLOAT_EQ(CssOf(*doc, "bolder").FontWeight.Value(), 700);
  EXPECT_FLOAT_EQ(CssOf(*doc, "lighter").FontWeight.Value(), 400);
  EXPECT_FLOAT_EQ(CssOf(*doc, "h4").FontSize(), 16);
  // A default size outside the keyword table scales the keywords.
  class TBig : public TDocContainer {
  public:
    float GetDefaultFontSize() override { return 20; }
  } big;
  auto large = MakeDoc("<p id=s style='font-size:small'></p><p id=m></p><p id=x style='font-size:xx-large'></p>", &big);
  // Small is 8/9 of the default size, about 17.78 for a default of 20, and xx-large is twice the
  // default.
  EXPECT_NEAR(CssOf(*large, "s").FontSize(), 20.0 * 8 / 9, 1e-4);
  EXPECT_FLOAT_EQ(CssOf(*large, "m").FontSize(), 20);
  EXPECT_FLOAT_EQ(CssOf(*large, "x").FontSize(), 40);
}

TEST(ComputedStyle, DisplayFixupBordersZIndexAndDecorations) {
  const char* html = R"(<style>
    #abs { position: absolute; float: left } #fit { float: left; display: inline-table }
    #b1 { border: 0.4px solid } #b2 { border: 2.7px solid } #b3 { border-width: 5px }
    #z1 { z-index: 2; position: relative } #u { text-decoration: underline } #ib { display: inline-block }
    #flex { display: inline-flex } #g { display: grid } #gi { display: inline-grid } #fi { display: inline-grid }
  </style><span id=abs></span><span id=fit></span><p id=b1></p><p id=b2></p><p id=b3></p><p id=z1></p>
  <div id=u><span id=us></span><span id=ib></span></div>
  <div id=flex><span id=fi></span></div><div id=g><span id=gi></span></div><li id=li></li>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  // An absolutely positioned span becomes a block and loses its float. A floated inline-table
  // becomes a table for the same reason: both are out of the inline flow.
  EXPECT_EQ(CssOf(*doc, "abs").Display, cdBlock);
  EXPECT_EQ(CssOf(*doc, "abs").Float, 0);
  EXPECT_EQ(CssOf(*doc, "fit").Display, cdTable);
  // Visible borders are cut to whole pixels, but not to nothing: 0.4 becomes 1, while 2.7 becomes
  // 2.
  EXPECT_EQ(CssOf(*doc, "b1").Borders.Left.Width.Value(), 1);
  EXPECT_EQ(CssOf(*doc, "b2").Borders.Top.Width.Value(), 2);
  EXPECT_EQ(CssOf(*doc, "b3").Borders.Top.Width.Value(), 0);  // style none
  EXPECT_EQ(CssOf(*doc, "z1").ZIndex(), 2);
  // The underline of the div reaches the plain span but not the inline-block, which is formatted
  // on its own.
  EXPECT_EQ(CssOf(*doc, "us").TextDecorationLines, 1);
  EXPECT_EQ(CssOf(*doc, "ib").TextDecorationLines, 0);
  EXPECT_EQ(CssOf(*doc, "fi").Display, cdInlineGrid);  // a flex item keeps inline-grid
  EXPECT_EQ(CssOf(*doc, "gi").Display, cdGrid);
  TVellomaElement* li = doc->GetElementById("li");
  EXPECT_TRUE(li->IsBlockLevel());
  EXPECT_TRUE(doc->Root()->EstablishesBlockFormattingContext());
  EXPECT_TRUE(doc->GetElementById("gi")->EstablishesBlockFormattingContext());
}

TEST(ElementClasses, PresentationalAttributes) {
  // The attributes act as weak style hints; many are set on the table but take effect on its
  // cells. A border attribute without a value means 1 pixel.
  const char* html = R"(<table id=t border width=120 cellpadding=3 frame=above rules=rows bgcolor=red align=center>
    <tbody><tr id=tr align=right><td id=td>x</td><th id=th align=left>y</th></tr>
    <tr><th id=th2>z</th><td id=td2 width=" 50% ">w</td></tr></tbody></table>
    <table id=t0 border=0><tbody><tr><td id=c0>x</td></tr></tbody></table>
    <font id=f1 size=+2>a</font><font id=f2 size=-5>a</font><font id=f3 size=7>a</font><font id=f4 size=abc color=red face=Courier>a</font>
    <hr id=hr1 size=1 noshade><hr id=hr5 size=5><ol id=ol type=A></ol><ol id=olx type=x></ol><ul id=ul type=SQUARE></ul>
    <div id=dv align=Center></div><p id=pj align=justify></p>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  const TVellomaCssProperties& t = CssOf(*doc, "t");
  EXPECT_EQ(t.Width.Value(), 120);
  EXPECT_EQ(t.Borders.Top.Style, bsOutset);
  EXPECT_EQ(t.Borders.Top.Width.Value(), 1);
  EXPECT_EQ(t.Borders.Left.Style, bsNone);  // frame=above
  EXPECT_EQ(t.BorderCollapse, 0);           // rules=rows
  // Centring a table is done with automatic side margins, not with text-align. Index 0 of the
  // predefined values is auto here.
  EXPECT_EQ(t.Margins.Left.Predefined(), 0);
  EXPECT_TRUE(t.Margins.Left.IsPredefined());
  EXPECT_EQ(t.Background->Color, TVellomaWebColor::Create(255, 0, 0));
  const TVellomaCssProperties& td = CssOf(*doc, "td");
  // cellpadding is written on the table and has to reach each cell.
  EXPECT_EQ(td.Paddings.Left.Value(), 3);
  EXPECT_EQ(td.Borders.Top.Style, bsSolid);  // rules=rows
  EXPECT_EQ(td.Borders.Left.Style, bsInset);
  EXPECT_EQ(td.TextAlign, 6);  // -webkit-right from the row
  EXPECT_EQ(CssOf(*doc, "th").TextAlign, 5);
  EXPECT_EQ(CssOf(*doc, "th2").TextAlign, 2);  // a th is centred
  // The spaces around the value are ignored and the percentage is kept as such, to be resolved in
  // layout.
  EXPECT_EQ(CssOf(*doc, "td2").Width.Units(), cssUnitsPercentage);
  EXPECT_EQ(CssOf(*doc, "c0").Borders.Top.Style, bsNone);
  // A signed size counts from 3: +2 gives 5, which is x-large or 24 pixels. -5 would give -2 and
  // is held at 1, 10 pixels.
  EXPECT_FLOAT_EQ(CssOf(*doc, "f1").FontSize(), 24);
  EXPECT_FLOAT_EQ(CssOf(*doc, "f2").FontSize(), 10);
  EXPECT_FLOAT_EQ(CssOf(*doc, "f3").FontSize(), 32);
  // A size that is no number is ignored, but the colour and the face on the same element still
  // apply.
  EXPECT_FLOAT_EQ(CssOf(*doc, "f4").FontSize(), 16);
  EXPECT_EQ(CssOf(*doc, "f4").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*doc, "f4").FontFamily, "Courier");
  // With size 1 the top border alone forms the line. With size 5 the height is 3, since the top
  // and bottom borders take one pixel each.
  EXPECT_EQ(CssOf(*doc, "hr1").Height.Value(), 0);
  EXPECT_EQ(CssOf(*doc, "hr1").Borders.Bottom.Width.Value(), 0);
  EXPECT_EQ(CssOf(*doc, "hr1").Borders.Top.Style, bsSolid);
  EXPECT_EQ(CssOf(*doc, "hr5").Height.Value(), 3);
  EXPECT_EQ(CssOf(*doc, "ol").ListStyleType, 18);   // upper-alpha
  // An unknown type leaves the style of the master sheet in place. The type of the ul is matched
  // without regard to case.
  EXPECT_EQ(CssOf(*doc, "olx").ListStyleType, 6);   // decimal of the master sheet
  EXPECT_EQ(CssOf(*doc, "ul").ListStyleType, 3);    // square
  EXPECT_EQ(CssOf(*doc, "dv").TextAlign, 4);        // -webkit-center
  EXPECT_EQ(CssOf(*doc, "pj").TextAlign, 3);
  EXPECT_EQ(TVellomaElFont::SizeKeyword("+2"), "x-large");
}

TEST(ElementClasses, TitleBaseLinkStyleAndDetails) {
  class TLinks : public TDocContainer {
  public:
    int Links = 0;
    void OnLink(TVellomaDocument*, TVellomaElement*) override { ++Links; }
    // Stands in for the host's loading of style sheets: a.css has one rule and every other address
    // yields an empty text. The paragraph can turn red only if rel=StyleSheet was recognised in
    // spite of its capitals.
    void ImportCss(std::string& text, std::string_view url, std::string& base) override {
      text = url == "a.css" ? "p { color: red }" : "";
      base = "http://x/";
    }
  } c;
  auto doc = MakeDoc(R"(<title>Hello</title><base href="http://b/"><link rel=StyleSheet href=a.css>
    <link rel=stylesheet href=empty.css><link rel=icon href=i.png><p id=p>x</p>
    <details id=d><summary id=s>S</summary><p id=inner>x</p></details>)", &c);
  EXPECT_EQ(c.Caption, "Hello");
  EXPECT_EQ(c.BaseUrl, "http://b/");
  EXPECT_EQ(c.Links, 2);
  EXPECT_EQ(CssOf(*doc, "p").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*doc, "inner").Display, cdNone);
  // The sign before the summary text depends on the open state, so the generated content has to be
  // remade with each toggle as well as the hidden paragraph.
  EXPECT_EQ(doc->GetElementById("s")->GetInnerText(), "\xE2\x96\xB8 S");
  doc->DispatchClick(doc->GetElementById("s"));
  EXPECT_TRUE(doc->GetElementById("d")->AsHtmlTag()->HasAttribute("open"));
  EXPECT_EQ(CssOf(*doc, "inner").Display, cdBlock);
  EXPECT_EQ(doc->GetElementById("s")->GetInnerText(), "\xE2\x96\xBE S");
  doc->DispatchClick(doc->GetElementById("s"));
  EXPECT_EQ(CssOf(*doc, "inner").Display, cdNone);
}

// Sibling cells that differ only in one attribute (or in the rules that match it):
// attribute texts parsed once for many cells must give each cell its own cascade.
TEST(ElementClasses, PresentationalAttributesOfSiblings) {
  // The sibling rule looks at the bgcolor attribute, not at the colour shown. So c turns yellow
  // after b, whose attribute says red although b itself is shown yellow, while d, after a blue
  // cell, stays transparent.
  const char* html = R"(<style>td.x { text-align: right } td[bgcolor=red] { color: blue }
    td[bgcolor=red] + td { background-color: yellow !important }</style>
    <table><tr><td id=a bgcolor=red>a</td><td id=b bgcolor=red style="color: lime">b</td>
    <td id=c bgcolor=blue>c</td><td id=d class=x>d</td><td id=e>e</td><td id=f align=center>f</td></tr>
    <tr><td id=g bgcolor=red>g</td><td id=h bgcolor=red>h</td></tr></table>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  const auto bg = [&](const char* id) { return CssOf(*doc, id).Background->Color; };
  EXPECT_EQ(bg("a"), TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*doc, "a").Color, TVellomaWebColor::Create(0, 0, 255));
  EXPECT_EQ(bg("b"), TVellomaWebColor::Create(255, 255, 0));  // the rule's !important wins
  // The style attribute of b beats the blue text that the attribute selector gives to the other
  // red cells.
  EXPECT_EQ(CssOf(*doc, "b").Color, TVellomaWebColor::Create(0, 255, 0));
  EXPECT_EQ(bg("c"), TVellomaWebColor::Create(255, 255, 0));
  EXPECT_EQ(CssOf(*doc, "c").Color, TVellomaWebColor::Black());
  EXPECT_EQ(bg("d"), TVellomaWebColor::Transparent());
  EXPECT_EQ(bg("g"), TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(bg("h"), TVellomaWebColor::Create(255, 255, 0));
  EXPECT_EQ(CssOf(*doc, "h").Color, TVellomaWebColor::Create(0, 0, 255));
  // Author rule over the cell's default, the default for the plain cells alike.
  EXPECT_EQ(CssOf(*doc, "d").TextAlign, 1);
  EXPECT_EQ(CssOf(*doc, "e").TextAlign, CssOf(*doc, "a").TextAlign);
  EXPECT_NE(CssOf(*doc, "e").TextAlign, CssOf(*doc, "d").TextAlign);
  EXPECT_NE(CssOf(*doc, "f").TextAlign, CssOf(*doc, "e").TextAlign);
}

TEST(GeneratedContent, StringsAttributesCountersAndUrls) {
  const char* html = R"(<style>
    #q1::before { content: "a b" } #at::after { content: attr( TITLE ) }
    #c0::before { content: counter(item) } .r { counter-reset: item 1 } .r2 { counter-reset: item 2 }
    #cs::before { content: counters(item, ".") } #img::before { content: url('pic.png') }
    #on::before { content: open-quote } #keep::before { content: 'k' } #keep::before { color: red }
    #none::before { content: 'x' } #none::before { content: none }
  </style><q id=q>quoted</q><p id=q1></p><p id=at title="x y"></p><p id=c0></p>
  <div class=r><p class=r2 id=cs></p></div><p id=img></p><p id=on></p><p id=keep></p><p id=none></p>)";
  TDocContainer c;
  auto doc = MakeDoc(html, &c);
  EXPECT_EQ(doc->GetElementById("q")->GetInnerText(), "\xE2\x80\x9Cquoted\xE2\x80\x9D");
  // Generated content becomes a child element before the real content, and its text is split into
  // runs like that of the page.
  EXPECT_EQ(Tags(doc->GetElementById("q1")->Children()[0]), "\"a\" _ \"b\"");
  // Spaces inside the brackets and the capitals of the attribute name make no difference.
  EXPECT_EQ(Tags(doc->GetElementById("at")->Children()[0]), "\"x\" _ \"y\"");
  // No element sets this counter for c0, so it counts as zero instead of giving no text.
  EXPECT_EQ(doc->GetElementById("c0")->GetInnerText(), "0");
  // The outer div sets the counter to 1 and the paragraph within sets its own to 2; counters()
  // joins them from the outside in.
  EXPECT_EQ(doc->GetElementById("cs")->GetInnerText(), "1.2");
  TVellomaElement* img = doc->GetElementById("img")->Children()[0]->Children()[0];
  EXPECT_EQ(img->TagName(), "img");
  EXPECT_EQ(img->GetAttribute("src", ""), "pic.png");
  // Either result is accepted for open-quote: no generated element at all, or one without
  // children.
  EXPECT_TRUE(doc->GetElementById("on")->Children().empty() ||
              doc->GetElementById("on")->Children()[0]->Children().empty());
  TVellomaElement* keep = doc->GetElementById("keep")->Children()[0];
  // The two ::before rules act together: the text comes from the first and the colour from the
  // second.
  EXPECT_EQ(keep->GetInnerText(), "k");
  EXPECT_EQ(keep->Css().Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_TRUE(doc->GetElementById("none")->Children().empty());
  // Generated content is remade by a rebuild, with one owner: nothing leaks or doubles.
  const size_t before = doc->ElementCount();
  doc->Rebuild();
  doc->Rebuild();
  EXPECT_EQ(doc->ElementCount(), before);
  EXPECT_EQ(doc->GetElementById("q")->GetInnerText(), "\xE2\x80\x9Cquoted\xE2\x80\x9D");
}

// The content text, scanned a character at a time: an escape is a backslash and at
// most six hexadecimal digits (a code point out of range, or none at all, gives
// U+FFFD), the character after it is kept, white space cuts the text into runs, and
// words outside quotes and functions of no known name give nothing. An attribute's
// value goes the same way.
TEST(GeneratedContent, EscapesRunsAndUnknownWords) {
  const struct {
    const char* Content;
    const char* Attributes;
    const char* Tags;
  } cases[] = {
      {"\"\\1F600x\"", "", "\"\xF0\x9F\x98\x80x\""},
      {"\"\\1F6000\"", "", "\"\xEF\xBF\xBD\""},
      {"\"\\41\\42 c\"", "", "\"AB\" _ \"c\""},
      {"\"x\\ y\"", "", "\"x\xEF\xBF\xBD\" _ \"y\""},
      {"\"a\tb\"", "", "\"a\" _ \"b\""},
      {"foo(bar) \"z\"", "", "\"z\""},
      {"word 'z' word", "", "\"z\""},
      {"'a'\"b\"", "", "\"a\" \"b\""},
      {"attr(data-x)", "data-x='a\\41 b'", "\"aA\" _ \"b\""},
      {"attr(missing) 'k'", "", "\"k\""},
      {"normal", "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Content);
    TDocContainer c;
    auto doc = MakeDoc(std::string("<style>#p::before { content: ") + k.Content + " }</style><p id=p " + k.Attributes +
                           "></p>",
                       &c);
    const TVellomaElement* p = doc->GetElementById("p");
    // Content that produces nothing makes no generated element, so a missing child is treated as
    // the empty text of the last case.
    EXPECT_EQ(p->Children().empty() ? "" : Tags(p->Children()[0]), k.Tags);
  }
}

// counter() and counters() show the values in the list style their last argument
// names (decimal when it names none or an unknown one; nothing for none).
TEST(GeneratedContent, CountersInAListStyle) {
  // Each page sets the counter to 2 on the div and to 4 on the paragraph. counter() shows the
  // innermost value, 4, and counters() both, as in 2.4 or II-IV. The counter named other is set
  // nowhere and shows 0 even in a roman style.
  const struct {
    const char* Content;
    const char* Text;
  } cases[] = {
      {"counter(item)", "4"},
      {"counter(item, upper-roman)", "IV"},
      {"counter( item ,  lower-alpha )", "d"},
      {"counter(item, Upper-Roman)", "IV"},
      {"counter(item, none)", ""},
      {"counter(item, disc)", "\xE2\x80\xA2"},
      {"counter(item, square)", "\xE2\x96\xAA"},
      {"counter(item, no-such-style)", "4"},
      {"counter(other, lower-roman)", "0"},
      {"counters(item, '.')", "2.4"},
      {"counters(item, '.', lower-alpha)", "b.d"},
      {"counters(item, '-', upper-roman)", "II-IV"},
  };
  for (const auto& k : cases) {
    const std::string html = std::string("<style>div { counter-reset: item 2 } p { counter-reset: item 4 } p::before { content: ") +
                             k.Content + " }</style><div><p id=p></p></div>";
    TDocContainer c;
    auto doc = MakeDoc(html, &c);
    EXPECT_EQ(doc->GetElementById("p")->GetInnerText(), k.Text) << k.Content;
  }
}

TEST(GeneratedContent, HoveredGeneratedRunIsForgottenWhenReplaced) {
  TDocContainer c;
  auto doc = MakeDoc("<style>a::before { content: 'x' } a:hover::before { content: 'y' }</style><a id=a>t</a>", &c);
  // The run is inside the ::before element of the link, so hovering it also hovers the link. That
  // changes the content to 'y' and replaces the very run that is hovered.
  TVellomaElement* run = doc->GetElementById("a")->Children()[0]->Children()[0];
  doc->SetHoverElement(run);
  EXPECT_EQ(doc->GetElementById("a")->GetInnerText(), "yt");
  // The hovered run was replaced: the document no longer points at it.
  EXPECT_NE(doc->HoverElement(), run);
  doc->SetHoverElement(nullptr);
  EXPECT_EQ(doc->GetElementById("a")->GetInnerText(), "xt");
}

TEST(Elements, AnonymousBoxesPredicatesAndCounters) {
  TDocContainer c;
  auto doc = MakeDoc("<div id=d style='position:absolute'> <!--x--><p id=p style='counter-reset: a b 3; counter-increment: a'></p></div>", &c);
  TVellomaElement* d = doc->GetElementById("d");
  // The box knows d as its parent, but d does not list it as a child. The test therefore holds it
  // in a unique_ptr, as removing it from the tree would not be possible.
  std::unique_ptr<TVellomaHtmlTag> anon(TVellomaHtmlTag::CreateAnonymous(d, "display: table-row"));
  EXPECT_EQ(anon->Css().Display, cdTableRow);
  EXPECT_EQ(anon->Parent(), d);
  EXPECT_EQ(std::find(d->Children().begin(), d->Children().end(), anon.get()), d->Children().end());
  EXPECT_EQ(anon->DebugName(), "anon [html_tag]");
  EXPECT_FALSE(d->IsInFlow());
  EXPECT_TRUE(d->IsPositioned());
  EXPECT_TRUE(d->EstablishesBlockFormattingContext());
  EXPECT_TRUE(d->Children()[0]->IsHidden());  // white space
  EXPECT_TRUE(d->Children()[1]->IsHidden());  // comment
  TVellomaElement* p = doc->GetElementById("p");
  // Starts at a value no counter here has, so a call that leaves it untouched is noticed. In the
  // reset list, a has no number and starts at 0, while b starts at 3.
  int32_t value = -1;
  EXPECT_TRUE(p->OwnCounter(InternStringId("a"), value));
  EXPECT_EQ(value, 0);  // the increment on an element that resets is ignored
  EXPECT_TRUE(p->OwnCounter(InternStringId("b"), value));
  EXPECT_EQ(value, 3);
  // The arguments are the counter name and a quoted separator. A single element sets b, so no
  // separator appears in the result; with the separator left out, the result is empty.
  EXPECT_EQ(p->CountersValue({"b", "'. '"}), "3");
  EXPECT_EQ(p->CountersValue({"b"}), "");
  EXPECT_EQ(p->CounterValue("zz"), "0");
}

TEST(Cascade, RestyleTouchesOnlyWhatDependsOnState) {
  TDocContainer c;
  auto doc = MakeDoc("<style>li:nth-child(odd) { color: red } li:hover { margin-left: 5px }</style>"
                     "<ul><li id=a>a</li><li id=b>b</li><li id=c>c</li></ul>", &c);
  // The hover restyle has to keep what the structural rule gave: c gains the margin and stays red.
  // When the hover moves on to b, c loses the margin alone.
  EXPECT_TRUE(doc->SetHoverElement(doc->GetElementById("c")));
  EXPECT_EQ(CssOf(*doc, "c").Margins.Left.Value(), 5);
  EXPECT_EQ(CssOf(*doc, "c").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*doc, "b").Color, TVellomaWebColor::Black());
  EXPECT_TRUE(doc->SetHoverElement(doc->GetElementById("b")));
  EXPECT_EQ(CssOf(*doc, "c").Margins.Left.Value(), 0);
  EXPECT_EQ(CssOf(*doc, "c").Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(CssOf(*doc, "b").Margins.Left.Value(), 5);
}

TEST(ListMarkers, TheAlgorithmsOfTheNumberedStyles) {
  // The letter styles have no zero digit: 27 is aa, and 703 = 26 * 26 + 26 + 1 is aaa. The Greek
  // style has 24 letters, so it doubles at 25. Roman thousands repeat the M, which makes twelve of
  // them for 12004. Negative numbers get no leading zero.
  const struct {
    const char* Type;
    int64_t N;
    const char* Text;
  } cases[] = {
      {"lower-alpha", 0, "0"}, {"lower-alpha", 1, "a"}, {"lower-alpha", 26, "z"}, {"lower-alpha", 27, "aa"},
      {"lower-alpha", 52, "az"}, {"lower-alpha", 53, "ba"}, {"lower-alpha", 703, "aaa"},
      {"upper-roman", 1994, "MCMXCIV"}, {"lower-roman", 3999, "mmmcmxcix"}, {"upper-roman", 4000, "MMMM"},
      {"lower-roman", 4999, "mmmmcmxcix"}, {"upper-roman", 12004, "MMMMMMMMMMMMIV"}, {"lower-roman", 0, "0"},
      {"lower-greek", 25, "\xCE\xB1\xCE\xB1"}, {"decimal-leading-zero", 7, "07"}, {"decimal-leading-zero", 12, "12"},
      {"decimal-leading-zero", 0, "00"}, {"decimal-leading-zero", -5, "-5"}, {"decimal-leading-zero", -12, "-12"},
      {"armenian", 1, "\xD4\xB1"}, {"georgian", 1, "\xE1\x83\x90"}, {"cjk-ideographic", 11, "\xE5\x8D\x81\xE4\xB8\x80"},
      {"hebrew", 15, "\xD7\x98\xD7\x95"}, {"decimal", -3, "-3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ListMarkerTextByName(c.Type, c.N), c.Text) << c.Type << " " << c.N;
  // The function for one style gives an empty text for zero; the decimal "0" expected above comes
  // from the lookup by name.
  EXPECT_EQ(ListMarkerLowerAlpha(0), "");
  EXPECT_EQ(ListMarkerUpperRoman(4000), "MMMM");
}

// Roman numerals have no limit of 3999, but a number that would take a thousand
// letters and more (a start near two thousand million gives two million) is decimal.
TEST(ListMarkers, RomanNumeralsBelowAMillionAndDecimalAbove) {
  // 999 thousands give 999 letters M, and the remaining 999 is CMXCIX. From one million on, the
  // number is written in decimal.
  EXPECT_EQ(ListMarkerTextByName("upper-roman", 999999), std::string(999, 'M') + "CMXCIX");
  EXPECT_EQ(ListMarkerTextByName("lower-roman", 100000), std::string(100, 'm'));
  for (const char* type : {"lower-roman", "upper-roman"}) {
    EXPECT_EQ(ListMarkerTextByName(type, 1000000), "1000000") << type;
    EXPECT_EQ(ListMarkerTextByName(type, 2147483647), "2147483647") << type;
    // The numbers 17 and 20 are lower-roman and upper-roman as list style values, so the lookup by
    // number is held to the same limit as the lookup by name.
    EXPECT_EQ(ListMarkerText(type[0] == 'l' ? 17 : 20, 2147483000), "2147483000") << type;
  }
  // So does a counter shown in a roman style.
  TDocContainer c;
  auto doc = MakeDoc("<style>p { counter-reset: item 2000000000 } p::before { content: counter(item, upper-roman) }"
                     "</style><p id=p></p>", &c);
  EXPECT_EQ(doc->GetElementById("p")->GetInnerText(), "2000000000");
}

TEST(ListMarkers, EqualChromiumFrom1To4000) {
  std::ifstream in(std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/document/chromium-markers.txt");
  ASSERT_TRUE(in) << "run tools/document-chromium.mjs";
  std::string line, type;
  int checked = 0;
  std::vector<std::string> wrong;
  while (std::getline(in, line)) {
    // A line starting with "> " names the style for the lines after it, each of which holds a
    // number, a tab and the expected marker.
    if (line.rfind("> ", 0) == 0) {
      type = line.substr(2);
      continue;
    }
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      continue;
    const int64_t n = std::stoll(line.substr(0, tab));
    const std::string want = line.substr(tab + 1);
    // Chromium stops the roman styles at 3999 (decimal after it); this engine has
    // no upper limit there (4000 is MMMM, in the table above).
    if ((type == "lower-roman" || type == "upper-roman") && n > 3999)
      continue;
    const std::string got = ListMarkerTextByName(type, n);
    ++checked;
    // Keeps the first 20 mismatches, so a style that is wrong throughout does not flood the
    // output.
    if (got != want && wrong.size() < 20)
      wrong.push_back(type + " " + std::to_string(n) + ": " + got + " want " + want);
  }
  // Guards against a shortened data file, which would otherwise pass with few or no markers
  // compared.
  EXPECT_GT(checked, 4000);
  // The text is put together only if the check fails, because googletest evaluates the streamed
  // message in that case alone.
  EXPECT_TRUE(wrong.empty()) << [&] {
    std::string s;
    for (const auto& w : wrong)
      s += w + "\n";
    return s;
  }();
}

TEST(Clicks, BubbleToTheHostAndStopAtTheRoot) {
  TDocContainer c;
  auto doc = MakeDoc("<div id=o><p id=p><b id=b>x</b></p></div><a id=a href=u><i id=i>l</i></a>", &c);
  EXPECT_TRUE(doc->DispatchClick(doc->GetElementById("b")));
  // Each click is recorded as the tag, a hash sign and the id. The path goes from the clicked
  // element outwards and ends with the body; the root element is not reported.
  EXPECT_EQ(c.Clicks, (std::vector<std::string>{"b#b", "p#p", "div#o", "body#"}));
  c.Clicks.clear();
  // A hook that returns true has handled the click, so the div and the body no longer hear of it.
  c.OnClickHook = [](TVellomaElement* e) { return e->GetAttribute("id", "") == "p"; };
  doc->DispatchClick(doc->GetElementById("b"));
  EXPECT_EQ(c.Clicks, (std::vector<std::string>{"b#b", "p#p"}));
  c.Clicks.clear();
  c.Canvas.Calls.clear();
  doc->DispatchClick(doc->GetElementById("i"));
  // The link takes the click itself and reports its address to the host, so neither the link nor
  // the body shows up among the ordinary clicks.
  EXPECT_EQ(c.Clicks, (std::vector<std::string>{"i#i"}));
  EXPECT_EQ(c.Canvas.Calls, (std::vector<std::string>{"OnAnchorClick u"}));
}

TEST(Clicks, AHandlerThatRebuildsThePageIsSafe) {
  TDocContainer c;
  auto doc = MakeDoc("<style>b::before{content:'g'}</style><div id=o><p id=p><b id=b>x</b></p></div>", &c);
  TVellomaDocument* d = doc.get();
  int handled = 0;
  // Runs in the middle of the dispatch and replaces the clicked element together with its parent.
  // By returning false it asks for the click to go on, yet the ancestors it would go to no longer
  // belong to the page.
  c.OnClickHook = [&](TVellomaElement* e) {
    if (e->GetAttribute("id", "") != "b")
      return false;
    ++handled;
    d->SetInnerHtml(d->GetElementById("o"), "<p id=new>n</p>");
    d->Rebuild();
    return false;
  };
  doc->DispatchClick(doc->GetElementById("b"));
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(c.Clicks, (std::vector<std::string>{"b#b"}));  // bubbling stopped after the edit
  EXPECT_EQ(doc->GetElementById("b"), nullptr);
  EXPECT_NE(doc->GetElementById("new"), nullptr);
}

TEST(Clicks, AHandlerThatRemovesTheClickedElementIsSafe) {
  TDocContainer c;
  auto doc = MakeDoc("<div id=o><p id=p><b id=b>x</b></p></div><span id=s>x</span>", &c);
  TVellomaDocument* d = doc.get();
  c.OnClickHook = [&](TVellomaElement* e) {
    if (e->GetAttribute("id", "") == "b") {
      // After this call the handler does not use the element again. It then removes the outer div
      // as well, so the whole path the click would have bubbled along is gone.
      d->RemoveElement(e);
      d->RemoveElement(d->GetElementById("o"));
    }
    return false;
  };
  // Hovering the element first makes the document hold a pointer to it, which must be cleared when
  // the element is removed.
  doc->SetHoverElement(doc->GetElementById("b"));
  doc->DispatchClick(doc->GetElementById("b"));
  EXPECT_EQ(doc->GetElementById("o"), nullptr);
  EXPECT_EQ(doc->HoverElement(), nullptr);
  // The span lies outside the removed div and must still be found, so the edit took away no more
  // than it was asked to.
  EXPECT_NE(doc->GetElementById("s"), nullptr);
}

} // namespace
} // namespace lorimand

// The document's pointer, focus, key and wheel entry points: hover and active chains
// with restyling, clicks that count only when released on the pressed element or its
// relatives, focus by click, the Tab order against headless Chromium's for the same
// page (data/input/chromium-focus.txt, tools/input-chromium.mjs), keys to the focused
// element.

#include "InputTestSupport.h"
#include "ReferenceFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lorimand {
namespace {

const std::filesystem::path kData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/input";

bool Has(TVellomaElement* e, int32_t pseudo) { return e->AsHtmlTag()->HasPseudoClass(pseudo); }

TEST(VellomaDocumentInput, HoverMovesAlongTheChainAndRestyles) {
  TInputPage page("<body style='margin:0;font:20px serif'><div id=outer style='padding:20px'>"
                  "<span id=inner>text</span></div><p id=other>x</p>"
                  "<style>#inner:hover{color:red} #outer:hover{color:blue}</style></body>");
  TVellomaElement* inner = page.ById("inner");
  TVellomaElement* outer = page.ById("outer");
  const TVellomaPointF in = page.Centre("inner");
  EXPECT_TRUE(page.Doc->OnMouseOver(in.X, in.Y, in.X, in.Y));
  EXPECT_TRUE(Has(inner, vsid_hover));
  EXPECT_TRUE(Has(outer, vsid_hover));
  EXPECT_EQ(inner->Css().Color.Red, 255);
  EXPECT_EQ(page.Container.Cursor, "auto");
  // Pressing marks the chain active; moving to the parent drops hover and active from
  // the child only.
  page.Doc->OnLButtonDown(in.X, in.Y, in.X, in.Y);
  EXPECT_TRUE(Has(inner, vsid_active));
  EXPECT_TRUE(page.Doc->OnMouseOver(5, 5, 5, 5));
  EXPECT_FALSE(Has(inner, vsid_hover));
  EXPECT_FALSE(Has(inner, vsid_active));
  EXPECT_TRUE(Has(outer, vsid_hover));
  EXPECT_TRUE(Has(outer, vsid_active));
  EXPECT_EQ(inner->Css().Color.Blue, 255);  // inherits the hovered outer colour again
  // Leaving the view while the button is held releases without a click.
  EXPECT_TRUE(page.Doc->OnMouseLeave());
  EXPECT_FALSE(Has(outer, vsid_hover));
  EXPECT_FALSE(Has(outer, vsid_active));
  EXPECT_EQ(page.Doc->ActiveElement(), nullptr);
  EXPECT_TRUE(page.Container.Clicks.empty());
  const std::vector<std::string> hovers = {"enter inner", "leave inner", "enter outer", "leave outer"};
  EXPECT_EQ(page.Container.Hovers, hovers);
}

TEST(VellomaDocumentInput, ClickCountsOnlyOnThePressedChain) {
  TInputPage page("<body style='margin:0;font:20px serif'><div id=link style='padding:10px'>"
                  "<span id=t>press</span></div><p id=far>elsewhere</p></body>");
  const TVellomaPointF t = page.Centre("t"), link = {3, 3}, far = page.Centre("far");
  // Pressed on the text's element, released on its ancestor: a click on the
  // ancestor (where a browser's click lands too), bubbling up.
  page.Doc->OnLButtonDown(t.X, t.Y, 0, 0);
  page.Doc->OnLButtonUp(link.X, link.Y, 0, 0);
  const std::vector<std::string> bubbled = {"div#link", "body#"};
  EXPECT_EQ(page.Container.Clicks, bubbled);
  // Released on an unrelated element: no click, and the pressed one is released.
  page.Container.Clicks.clear();
  page.Doc->OnLButtonDown(t.X, t.Y, 0, 0);
  EXPECT_TRUE(Has(page.ById("t"), vsid_active));
  page.Doc->OnLButtonUp(far.X, far.Y, 0, 0);
  EXPECT_TRUE(page.Container.Clicks.empty());
  EXPECT_FALSE(Has(page.ById("t"), vsid_active));
}

TEST(VellomaDocumentInput, FocusFollowsClicks) {
  TInputPage page("<body style='margin:0;font:20px serif'><input id=a><input id=b><p id=text>plain</p></body>");
  auto* a = page.As<TVellomaElTextInput>("a");
  page.Click("a");
  EXPECT_EQ(page.Doc->FocusedElement(), a);
  EXPECT_TRUE(Has(a, vsid_focus));
  a->SelAnchorPos = 0;
  a->SelEndPos = 0;
  page.Click("b");
  EXPECT_EQ(page.Doc->FocusedElement(), page.ById("b"));
  EXPECT_FALSE(Has(a, vsid_focus));
  EXPECT_EQ(a->SelAnchorPos, -1);  // blur clears the selection
  page.Click("text");
  EXPECT_EQ(page.Doc->FocusedElement(), nullptr);
  // Keys and text without focus are left to the view.
  EXPECT_FALSE(page.Doc->OnKeyDown(vkLeft, 0));
  EXPECT_FALSE(page.Doc->OnUtf8KeyPress("x"));
  float x, y, h;
  EXPECT_FALSE(page.Doc->GetCaretPosition(x, y, h));
}

TEST(VellomaDocumentInput, TabOrderEqualsChromium) {
  TInputPage page(ReadAll(kData / "pages/focus.html"));
  std::ifstream in(kData / "chromium-focus.txt");
  std::string line;
  size_t compared = 0;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string direction, id;
    std::getline(s, direction, '\t');
    std::vector<std::string> want, got;
    while (std::getline(s, id, '\t'))
      want.push_back(id);
    page.Doc->SetFocusedElement(nullptr);
    for (size_t i = 0; i < want.size() + 1; ++i) {
      ASSERT_TRUE(direction == "next" ? page.Doc->FocusNext() : page.Doc->FocusPrevious());
      got.push_back(page.Doc->FocusedElement()->GetAttribute("id", ""));
    }
    // Chromium leaves the page after the last one; the view wraps round to the first.
    want.push_back(want.front());
    EXPECT_EQ(got, want) << direction;
    ++compared;
  }
  EXPECT_EQ(compared, 2u);
}

TEST(VellomaDocumentInput, TabWithOneOrNoFocusableElement) {
  TInputPage one("<body><p>text</p><input id=only></body>");
  EXPECT_TRUE(one.Doc->FocusNext());
  EXPECT_EQ(one.Doc->FocusedElement(), one.ById("only"));
  EXPECT_TRUE(one.Doc->FocusNext());
  EXPECT_EQ(one.Doc->FocusedElement(), one.ById("only"));
  TInputPage none("<body><p>text</p><input disabled></body>");
  EXPECT_FALSE(none.Doc->FocusNext());
  EXPECT_FALSE(none.Doc->FocusPrevious());
}

// HTML's rules for parsing integers: white space, one sign (- or +), then digits; an
// error ignores the attribute (a div is then not focusable at all).
TEST(VellomaDocumentInput, TabIndexValues) {
  TInputPage page("<body><div id=a tabindex=' 7'></div><div id=b tabindex='-0'></div><div id=c tabindex='+3x'></div>"
                  "<div id=d tabindex='x'></div><div id=e tabindex=''></div><div id=f tabindex='99999999999'></div>"
                  "<div id=g tabindex='+-5'></div><div id=h tabindex='-+5'></div><div id=i tabindex='--5'></div>"
                  "<div id=j tabindex='++5'></div><div id=k tabindex='-5'></div><div id=l tabindex='\t+12'></div>"
                  "<div id=m tabindex='+'></div></body>");
  struct {
    const char* Id;
    bool Valid;
    int32_t Value;
  } const cases[] = {{"a", true, 7},   {"b", true, 0},   {"c", true, 3},    {"d", false, 0}, {"e", false, 0},
                     {"f", true, INT32_MAX},           {"g", false, 0},   {"h", false, 0}, {"i", false, 0},
                     {"j", false, 0},  {"k", true, -5},  {"l", true, 12},   {"m", false, 0}};
  for (const auto& c : cases) {
    int32_t v = -99;
    EXPECT_EQ(VellomaTabIndex(page.ById(c.Id), v), c.Valid) << c.Id;
    EXPECT_EQ(VellomaIsFocusable(page.ById(c.Id)), c.Valid) << c.Id;
    if (c.Valid) {
      EXPECT_EQ(v, c.Value) << c.Id;
    }
  }
}

TEST(VellomaDocumentInput, KeysReachTheFocusedElement) {
  TInputPage page("<body style='font:20px serif'><input id=a value=ab><input type=checkbox id=c>"
                  "<button id=b>Go</button><style>#c:checked{color:red}</style></body>");
  page.Doc->SetFocusedElement(page.ById("a"));
  EXPECT_TRUE(page.Doc->OnUtf8KeyPress("c"));
  EXPECT_EQ(page.As<TVellomaElTextInput>("a")->Value, "abc");
  EXPECT_TRUE(page.Doc->OnKeyDown(vkBack, 0));
  EXPECT_EQ(page.As<TVellomaElTextInput>("a")->Value, "ab");
  // Space toggles a focused check box and restyles :checked; Enter clicks a button.
  page.Doc->SetFocusedElement(page.ById("c"));
  EXPECT_TRUE(page.Doc->OnKeyDown(vkSpace, 0));
  EXPECT_TRUE(page.As<TVellomaElCheckbox>("c")->Checked);
  EXPECT_EQ(page.ById("c")->Css().Color.Red, 255);
  EXPECT_FALSE(page.Doc->OnUtf8KeyPress("x"));
  page.Doc->SetFocusedElement(page.ById("b"));
  page.Container.Clicks.clear();
  EXPECT_TRUE(page.Doc->OnKeyDown(vkReturn, 0));
  ASSERT_FALSE(page.Container.Clicks.empty());
  EXPECT_EQ(page.Container.Clicks.front(), "button#b");
  EXPECT_FALSE(page.Doc->OnKeyDown(vkLeft, 0));
}

TEST(VellomaDocumentInput, CursorAndRebuildDropState) {
  TInputPage page("<body style='margin:0;font:20px serif'><input id=a type=text></body>");
  const TVellomaPointF a = page.Centre("a");
  page.Doc->OnMouseOver(a.X, a.Y, 0, 0);
  EXPECT_EQ(page.Container.Cursor, "text");
  page.Click("a");
  ASSERT_EQ(page.Doc->FocusedElement(), page.ById("a"));
  page.Doc->Rebuild();
  EXPECT_EQ(page.Doc->FocusedElement(), nullptr);
  EXPECT_EQ(page.Doc->HoverElement(), nullptr);
  // Without a render tree every pointer call is a harmless no.
  TInputPage unrendered("<body><input></body>");
  unrendered.Doc->Rebuild();
  auto doc = MakeDoc("");
  EXPECT_FALSE(doc->OnMouseOver(1, 1, 1, 1));
  EXPECT_FALSE(doc->OnLButtonDown(1, 1, 1, 1));
  EXPECT_FALSE(doc->OnLButtonUp(1, 1, 1, 1));
  EXPECT_FALSE(doc->OnMouseWheel(1, 1, 120));
  EXPECT_FALSE(doc->OnMouseLeave());
  EXPECT_FALSE(doc->FocusNext());
}

} // namespace
} // namespace lorimand

// Lookup by id as the page is edited (ids set, changed and removed, elements
// inserted, removed and replaced, duplicates), style attributes whose declarations
// are shared between elements, and what the cascade keeps for style sharing once
// its document is gone.
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "DocumentTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace lorimand {
namespace {

TEST(DocumentLookup, GetElementByIdFollowsEveryChangeOfIds) {
  auto doc = MakeDoc("<div id=a><p id=b>x</p><p id=dup>1</p><span id=dup>2</span></div><i id=Mixed></i>");
  TVellomaElement* a = doc->GetElementById("a");
  ASSERT_NE(a, nullptr);
  TVellomaElement* b = doc->GetElementById("b");
  ASSERT_NE(b, nullptr);
  // Duplicates: the first in document order; ids compare exactly.
  EXPECT_EQ(doc->GetElementById("dup")->TagName(), "p");
  EXPECT_EQ(doc->GetElementById("mixed"), nullptr);
  EXPECT_NE(doc->GetElementById("Mixed"), nullptr);
  EXPECT_EQ(doc->GetElementById(""), nullptr);

  struct TStep {
    const char* What;
    std::function<void()> Edit;
    std::vector<std::pair<std::string, std::string>> Expect;  // id, tag ("" for none)
  };
  const std::vector<TStep> steps = {
      {"id changed", [&] { b->SetAttribute("id", "c"); }, {{"b", ""}, {"c", "p"}}},
      {"id attribute removed", [&] { b->AsHtmlTag()->RemoveAttribute("ID"); }, {{"c", ""}}},
      {"id given again", [&] { b->SetAttribute("Id", "b"); }, {{"b", "p"}}},
      {"first duplicate removed", [&] { doc->RemoveElement(doc->GetElementById("dup")); }, {{"dup", "span"}}},
      {"element made and inserted",
       [&] {
         TVellomaElement* e = doc->CreateElement("em", {{"id", "new"}});
         a->AppendChild(e);
         doc->RequestRebuild();
       },
       {{"new", "em"}}},
      {"content replaced", [&] { doc->SetInnerHtml(a, "<b id=b>y</b><u id=dup></u>"); },
       {{"b", "b"}, {"new", ""}, {"dup", "u"}, {"a", "div"}}},
      {"subtree removed", [&] { doc->RemoveElement(a); }, {{"a", ""}, {"b", ""}, {"dup", ""}, {"Mixed", "i"}}},
  };
  for (const TStep& step : steps) {
    step.Edit();
    for (const auto& [id, tag] : step.Expect) {
      TVellomaElement* e = doc->GetElementById(id);
      EXPECT_EQ(e ? e->TagName() : std::string(), tag) << step.What << ": " << id;
    }
  }
}

TEST(DocumentLookup, ElementsWithTheSameStyleAttributeShareTheirDeclarationsAndComputedStyle) {
  auto doc = MakeDoc(
      "<style>.x { color: red }</style>"
      "<p id=p1 style='color: blue; margin-left: 3px !important'>a</p>"
      "<p id=p2 style='color: blue; margin-left: 3px !important'>b</p>"
      "<p id=p3 class=x style='margin-left: 4px'>c</p>"
      "<p id=p4 class=x style='margin-left: 4px; color: green'>d</p>");
  const TVellomaElement* p1 = doc->GetElementById("p1");
  const TVellomaElement* p2 = doc->GetElementById("p2");
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(&p1->Css(), &p2->Css());
  EXPECT_EQ(p1->Css().Color, TVellomaWebColor::Create(0, 0, 255));
  // The style attribute wins over the author sheet, with or without the cache.
  EXPECT_EQ(doc->GetElementById("p3")->Css().Color, TVellomaWebColor::Create(255, 0, 0));
  EXPECT_EQ(doc->GetElementById("p4")->Css().Color, TVellomaWebColor::Create(0, 128, 0));
  // A change of one element's style attribute leaves the other as it was.
  doc->GetElementById("p2")->SetAttribute("style", "color: lime");
  doc->RequestRebuild();
  EXPECT_EQ(doc->GetElementById("p2")->Css().Color, TVellomaWebColor::Create(0, 255, 0));
  EXPECT_EQ(doc->GetElementById("p1")->Css().Color, TVellomaWebColor::Create(0, 0, 255));
}

TEST(DocumentLookup, StylesKeptForSharingGoWithTheirDocument) {
  std::string rows;
  for (int i = 0; i < 20; ++i)
    rows += "<tr><td style='padding: 2px'>" + std::to_string(i) + "</td></tr>";
  auto doc = MakeDoc("<table>" + rows + "</table>");
  EXPECT_GT(TVellomaHtmlTag::SharedStylesKept(), 0u);
  doc.reset();
  EXPECT_EQ(TVellomaHtmlTag::SharedStylesKept(), 0u);
}

}  // namespace
}  // namespace lorimand

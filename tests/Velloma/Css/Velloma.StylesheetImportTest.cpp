// Style sheets: @import through the container (URL against the importing sheet's base,
// media lists, the head-of-sheet rule, cycles, bounds and fetch failures).
#include "Velloma/Css/Velloma.Stylesheet.h"

#include "Velloma/Css/Velloma.MediaQuery.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Css/Velloma.Style.h"
#include "HtmlTestSupport.h"
#include "VellomaTestDoubles.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace lorimand {
namespace {

// Serves sheets from a table by absolute URL. A relative URL is put after the base
// the sheet passes (taken for a folder); the base answered for a sheet is its folder.
// Every request is logged as "url @ base".
class TImportContainer : public TTestContainer {
public:
  std::map<std::string, std::string> Sheets;
  std::vector<std::string> Requests;

  void ImportCss(std::string& text, std::string_view url, std::string& baseUrl) override {
    Requests.push_back(std::string(url) + " @ " + baseUrl);
    const std::string resolved =
        std::string(url).find("://") != std::string::npos ? std::string(url) : baseUrl + std::string(url);
    const auto it = Sheets.find(resolved);
    text = it == Sheets.end() ? "" : it->second;
    baseUrl = resolved.substr(0, resolved.rfind('/') + 1);
  }
};

std::string Texts(const TVellomaStylesheet& sheet) {
  std::string out;
  for (const auto& s : sheet.Selectors())
    out += (out.empty() ? "" : " ") + s->ToText();
  return out;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    out += (out.empty() ? "" : " | ") + l;
  return out;
}

TVellomaMediaFeatures Features(int32_t type, float width) {
  TVellomaMediaFeatures f;
  f.MediaType = type;
  f.Width = f.DeviceWidth = width;
  f.Height = f.DeviceHeight = 600;
  return f;
}

TEST(StylesheetImport, FetchesRelativeToTheImportingSheetAndKeepsRuleOrder) {
  TImportContainer c;
  c.Sheets["http://h/css/a.css"] = "@import 'sub/b.css'; a { list-style-image: url(i.png) }";
  c.Sheets["http://h/css/sub/b.css"] = "@import url(c.css); b { color: red }";
  c.Sheets["http://h/css/sub/c.css"] = "c { color: red }";
  TVellomaStylesheet sheet;
  sheet.SetContainer(&c);
  sheet.ParseCss("@import url(\"a.css\"); main { color: red }", "http://h/css/", 0);
  EXPECT_EQ(Joined(c.Requests), "a.css @ http://h/css/ | sub/b.css @ http://h/css/ | c.css @ http://h/css/sub/");
  // The imported rules stand in place of the @import: before the importing rules.
  EXPECT_EQ(Texts(sheet), "c b a main");
  for (size_t i = 0; i < sheet.Selectors().size(); ++i)
    EXPECT_EQ(sheet.Selectors()[i]->Order, static_cast<int32_t>(i));
  // url() values of an imported sheet resolve against that sheet's own base.
  const TVellomaStyle& a = *sheet.Selectors()[2]->Style;
  EXPECT_EQ(a.GetProperty(vsid_list_style_image).Text, "i.png");
  EXPECT_EQ(a.GetProperty(vsid_list_style_image_baseurl).Text, "http://h/css/");
}

TEST(StylesheetImport, UrlForms) {
  struct Case {
    const char* css;
    const char* requests;
  };
  const Case cases[] = {
      {"@import url(x.css);", "x.css @ b/"},
      {"@import url( \"x.css\" );", "x.css @ b/"},
      {"@import 'x.css';", "x.css @ b/"},
      {"@IMPORT \"x.css\"", "x.css @ b/"},  // the end of input ends the rule too
      {"@import x.css;", ""},               // no URL
      {"@import url(\"x.css\" y);", ""},
      {"@import;", ""},
      {"@import '';", ""},
      {"@import url();", ""},
      {"@import url(x.css) { a { color: red } }", ""},  // a block makes it no @import
      // Layers and @supports are left out by this engine; so are imports into them.
      {"@import url(x.css) layer;", ""},
      {"@import url(x.css) layer(base);", ""},
      {"@import url(x.css) supports(display: grid);", ""},
  };
  for (const Case& k : cases) {
    TImportContainer c;
    c.Sheets["b/x.css"] = "x { color: red }";
    TVellomaStylesheet sheet;
    sheet.SetContainer(&c);
    sheet.ParseCss(k.css, "b/", 0);
    EXPECT_EQ(Joined(c.Requests), k.requests) << k.css;
    EXPECT_EQ(Texts(sheet), *k.requests ? "x" : "") << k.css;
  }
}

TEST(StylesheetImport, OnlyTheHeadOfASheetImports) {
  struct Case {
    const char* css;
    const char* selectors;
  };
  const Case cases[] = {
      {"@charset \"utf-8\"; @layer a, b; @import 'x.css'; a {}", "x a"},
      {"a {} @import 'x.css';", "a"},
      // A rule that is dropped as invalid does not count.
      {"a::nonsense {} @import 'x.css';", "x"},
      {"@media print { a {} } @import 'x.css';", "a"},
      {"@font-face { font-family: f } @import 'x.css';", ""},
      {"@layer a { b {} } @import 'x.css';", ""},
      {"@media all { @import 'x.css'; a {} }", "a"},
      // The head of each imported sheet counts on its own: y.css brings x through its
      // head, and its trailing @import is left out.
      {"@import 'y.css'; @import 'x.css';", "x y x"},
  };
  for (const Case& k : cases) {
    TImportContainer c;
    c.Sheets["x.css"] = "x { color: red }";
    c.Sheets["y.css"] = "@import 'x.css'; y {} @import 'x.css';";
    TVellomaStylesheet sheet;
    sheet.SetContainer(&c);
    sheet.ParseCss(k.css, "", 0);
    EXPECT_EQ(Texts(sheet), k.selectors) << k.css;
  }
}

TEST(StylesheetImport, WithoutAContainerImportsAreLeftOut) {
  TVellomaStylesheet sheet;
  sheet.ParseCss("@import 'x.css'; a { color: red }", "", 0);
  EXPECT_EQ(Texts(sheet), "a");
}

TEST(StylesheetImport, MediaListsOfTheImportAndAroundIt) {
  TImportContainer c;
  c.Sheets["p.css"] = "p { color: red }";
  c.Sheets["w.css"] = "@import 'n.css' (min-width: 500px); w { color: red }";
  c.Sheets["n.css"] = "n { color: red }";
  c.Sheets["bad.css"] = "bad { color: red }";
  TVellomaStylesheet sheet;
  sheet.SetContainer(&c);
  // The style element's own media attribute holds for everything it brings.
  auto attribute = std::make_unique<TVellomaMediaQueryListList>();
  attribute->Add(ParseMediaQueryText("screen, print"));
  sheet.ParseCss("@import url(p.css) print; @import 'w.css' screen and (min-width: 100px);"
                 "@import 'bad.css' screen and (color) or (monochrome);",
                 "", 0, std::move(attribute));
  ASSERT_EQ(Texts(sheet), "p n w bad");
  const auto active = [&sheet](const TVellomaMediaFeatures& f) {
    sheet.UpdateMediaQueries(f);
    std::string out;
    for (const auto& s : sheet.Selectors())
      if (!s->Media || s->Media->IsActive())
        out += (out.empty() ? "" : " ") + s->ToText();
    return out;
  };
  EXPECT_EQ(active(Features(cmtPrint, 800)), "p");
  EXPECT_EQ(active(Features(cmtScreen, 50)), "");
  EXPECT_EQ(active(Features(cmtScreen, 200)), "w");
  EXPECT_EQ(active(Features(cmtScreen, 600)), "n w");
  // An import's media list that does not parse is "not all", as in a media attribute.
  EXPECT_EQ(sheet.Selectors()[3]->Media->Lists.size(), 2u);
  // n carries the attribute's list, w.css's import list and its own.
  EXPECT_EQ(sheet.Selectors()[1]->Media->Lists.size(), 3u);
}

TEST(StylesheetImport, CyclesEndAndFailuresAreSkipped) {
  TImportContainer c;
  c.Sheets["a.css"] = "@import 'b.css'; a {}";
  c.Sheets["b.css"] = "@import 'a.css'; @import 'self.css'; b {}";
  c.Sheets["self.css"] = "@import 'self.css'; s {}";
  TVellomaStylesheet sheet;
  sheet.SetContainer(&c);
  sheet.ParseCss("@import 'missing.css'; @import 'a.css'; top {}", "", 0);
  // a -> b -> a is not followed again; self.css does not import itself.
  EXPECT_EQ(Texts(sheet), "s b a top");
  EXPECT_EQ(Joined(c.Requests), "missing.css @  | a.css @  | b.css @  | self.css @ ");

  // A sheet may come in twice when it is not its own ancestor (as browsers do).
  TVellomaStylesheet twice;
  twice.SetContainer(&c);
  twice.ParseCss("@import 'self.css'; @import 'self.css';", "", 0);
  EXPECT_EQ(Texts(twice), "s s");
}

TEST(StylesheetImport, ChainsAndFanOutAreBounded) {
  // A chain of distinct sheets, each importing the next: followed to the depth cap.
  TImportContainer chain;
  for (int i = 0; i < 40; ++i)
    chain.Sheets["s" + std::to_string(i) + ".css"] =
        "@import 's" + std::to_string(i + 1) + ".css'; .l" + std::to_string(i) + " {}";
  TVellomaStylesheet deep;
  deep.SetContainer(&chain);
  deep.ParseCss("@import 's0.css';", "", 0);
  EXPECT_EQ(chain.Requests.size(), VellomaMaxImportDepth);
  EXPECT_EQ(deep.Selectors().size(), VellomaMaxImportDepth);
  EXPECT_EQ(deep.Selectors().front()->ToText(), ".l" + std::to_string(VellomaMaxImportDepth - 1));

  // Each sheet importing the next one twice would fetch 2^16 sheets: the number of
  // fetches for one text is capped.
  TImportContainer fan;
  for (int i = 0; i < 20; ++i) {
    const std::string next = "'f" + std::to_string(i + 1) + ".css'";
    fan.Sheets["f" + std::to_string(i) + ".css"] = "@import " + next + "; @import " + next + "; x {}";
  }
  TVellomaStylesheet wide;
  wide.SetContainer(&fan);
  wide.ParseCss("@import 'f0.css';", "", 0);
  EXPECT_EQ(fan.Requests.size(), static_cast<size_t>(VellomaMaxImports));
  // The cap counts per text given to ParseCss.
  fan.Requests.clear();
  wide.ParseCss("@import 'f19.css';", "", 0);
  EXPECT_EQ(fan.Requests.size(), 3u);
}

// Headless Chromium's answer for a corpus of imports (tools/css-import-chromium.py):
// the style rules that end up in the sheet, in order, and whether the media lists
// around each one match Chromium's window.
TEST(StylesheetImport, AgreesWithChromium) {
  using htmltest::TJson;
  using htmltest::TJsonReader;
  const std::string dir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/css/";
  const TJson corpus = TJsonReader(htmltest::ReadFile(dir + "imports.json")).Parse();
  const TJson answers = TJsonReader(htmltest::ReadFile(dir + "chromium-imports.json")).Parse();
  const TJson* cases = corpus.Get("cases");
  ASSERT_NE(cases, nullptr);
  ASSERT_EQ(cases->Items.size(), answers.Members.size());
  for (const TJson& k : cases->Items) {
    const std::string name = k.Get("name")->String;
    SCOPED_TRACE(name);
    const TJson* want = answers.Get(name);
    ASSERT_NE(want, nullptr);
    TImportContainer c;
    for (const auto& [path, text] : k.Get("files")->Members)
      c.Sheets[path] = text.String;
    TVellomaStylesheet sheet;
    sheet.SetContainer(&c);
    sheet.ParseCss(k.Get("main")->String, "", 0);
    TVellomaMediaFeatures f = Features(cmtScreen, static_cast<float>(want->Get("width")->Number));
    f.Height = static_cast<float>(want->Get("height")->Number);
    f.Color = 8;
    sheet.UpdateMediaQueries(f);
    std::string theirs, ours;
    for (const TJson& r : want->Get("rules")->Items)
      theirs += r.Get("selector")->String + (r.Get("active")->Bool ? " " : "(off) ");
    for (const auto& s : sheet.Selectors())
      ours += s->ToText() + (!s->Media || s->Media->IsActive() ? " " : "(off) ");
    EXPECT_EQ(ours, theirs);
  }
}

} // namespace
} // namespace lorimand

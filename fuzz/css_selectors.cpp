// Links: Velloma
// Fuzz target: selectors, media queries and style sheets on arbitrary bytes. The text
// is read as a selector list (matched against a small fixed document, with and
// without evaluating pseudo-classes), as a media query list (evaluated against two
// feature records) and as a style sheet (sorted, indexed, its candidates matched).
// Checks that nothing crashes or runs away and that the index agrees with a full
// scan. Small inputs are also read with @import served by a container that answers
// every URL with the input itself (under a new base each time, so that only the
// depth and fetch bounds end the chain), and with one that answers nothing, which
// must give the sheet read without a container. Seeds are in fuzz/css_selectors/; run with scripts/fuzz css_selectors SECONDS.
#include "Velloma/Css/Velloma.CssSelector.h"
#include "Velloma/Css/Velloma.MediaQuery.h"
#include "Velloma/Css/Velloma.Stylesheet.h"

#include "../tests/Velloma/SelectorTestSupport.h"
#include "../tests/Velloma/VellomaTestDoubles.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace lorimand;

namespace {

const seltest::TFakeDocument& Document(int quirks) {
  static const std::unique_ptr<seltest::TFakeDocument> docs[2] = {
      seltest::BuildFakeDocument(*ParseHtmlDocument(
          "<!DOCTYPE html><html lang=en><body class='a B'><div id=main class='x y'><p title='alpha beta' "
          "data-x=''>t</p><p></p><ul><li class=x>1<li>2<li class='x z' lang=fr-CA>3<li><a href=#q>4</a></ul>"
          "<form><fieldset disabled><legend><input type=checkbox checked></legend><input id=i></fieldset>"
          "<select><option>1<option selected>2</select></form></div><span></span><!-- c --></body></html>")),
      seltest::BuildFakeDocument(*ParseHtmlDocument("<p class=Note id=X><span class=NOTE>q</span></p>")),
  };
  return *docs[quirks];
}

// Serves the text for every URL (or nothing), under a base one folder deeper.
class TEchoContainer : public TTestContainer {
public:
  std::string_view Text;
  size_t Fetches = 0;
  void ImportCss(std::string& text, std::string_view url, std::string& baseUrl) override {
    ++Fetches;
    text = std::string(Text);
    baseUrl += std::string(url) + "/";
  }
};

std::string SelectorTexts(const TVellomaStylesheet& sheet) {
  std::string out;
  for (const auto& s : sheet.Selectors())
    out += s->ToText() + "\n";
  return out;
}

void CheckImports(std::string_view text, int quirks) {
  TVellomaStylesheet plain;
  plain.ParseCss(text, "", quirks);
  TEchoContainer none;
  TVellomaStylesheet empty;
  empty.SetContainer(&none);
  empty.ParseCss(text, "", quirks);
  if (SelectorTexts(empty) != SelectorTexts(plain))
    std::abort();
  TEchoContainer echo;
  echo.Text = text;
  TVellomaStylesheet sheet;
  sheet.SetContainer(&echo);
  sheet.ParseCss(text, "", quirks);
  if (echo.Fetches > static_cast<size_t>(VellomaMaxImports))
    std::abort();
  sheet.SortSelectors();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int quirks = size > 0 && (data[0] & 1) ? 1 : 0;
  const seltest::TFakeDocument& doc = Document(quirks);

  for (int flags = 0; flags < 4; ++flags) {
    TVellomaCssSelectorList list = ParseSelectorText(text, flags, quirks);
    for (auto& sel : list) {
      (void)sel->CalcSpecificity();
      (void)sel->ToText();
      (void)sel->HasSimpleSelector(cskPseudoElement);
      if (flags & cslNoPseudoElements && sel->HasSimpleSelector(cskPseudoElement))
        std::abort();
      for (const auto& e : doc.Elements) {
        const uint32_t on = MatchSelector(*sel, *e, true);
        const uint32_t off = MatchSelector(*sel, *e, false);
        // Assuming pseudo-classes never loses a match.
        if (on && !off)
          std::abort();
      }
    }
  }

  auto media = ParseMediaQueryText(text);
  TVellomaMediaFeatures wide, narrow;
  wide.Width = 1280;
  wide.Height = 720;
  narrow.Width = 320;
  narrow.Height = 640;
  narrow.Resolution = 288;
  narrow.MediaType = cmtPrint;
  (void)media->Matches(wide);
  (void)media->Matches(narrow);
  (void)MediaQueryListToText(*media);

  TVellomaStylesheet sheet;
  sheet.ParseCss(text, "", quirks);
  sheet.SortSelectors();
  sheet.UpdateMediaQueries(wide);
  (void)sheet.MediaChanged(wide, narrow);
  TVellomaSelectorRefs candidates;
  for (const auto& e : doc.Elements) {
    std::vector<int32_t> classIds;
    for (const auto& c : e->Classes)
      classIds.push_back(InternStringId(c));
    const std::string id = e->Attr("id");
    sheet.CollectCandidates(e->Tag, classIds, id.empty() ? -1 : InternStringId(id), candidates);
    size_t indexed = 0, scanned = 0;
    for (const auto* s : candidates)
      indexed += MatchSelector(*s, *e) ? 1 : 0;
    for (const auto& s : sheet.Selectors())
      scanned += MatchSelector(*s, *e) ? 1 : 0;
    if (indexed != scanned)
      std::abort();
  }
  if (size <= 2048)
    CheckImports(text, quirks);
  return 0;
}

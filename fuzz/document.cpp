// Links: Velloma
// Fuzz target: the document. The input is an HTML text, optionally followed by a NUL
// and a user style sheet. It is parsed and styled with a small author sheet of
// hover, structural, generated-content and counter rules, then restyled by moving
// the hover over elements, clicked with a host handler that edits the page during
// the click, edited, rebuilt and cut down element by element. Checks that nothing
// crashes, leaks or runs away. Seeds are in fuzz/document/; run with
// scripts/fuzz document SECONDS.
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"

#include "../tests/Velloma/VellomaTestDoubles.h"

#include <cstdint>
#include <string>

using namespace lorimand;

namespace {

const char kSheet[] =
    "<style>a:hover { color: red } tr:hover td { background: #ff0 } li:nth-child(odd) { margin: 1em 2% }"
    ":is(p, div):hover::before { content: 'h' attr(id) } p::after { content: counter(c) '.' counters(c, '.') }"
    "ol, ul { counter-reset: c } li { counter-increment: c } .x:not(:hover) + * { font-size: larger }"
    "q::before { content: url(x.png) '\\201C' } * { --v: 3px } div { padding: var(--v) calc(1em + 2px) }"
    "@media (max-width: 500px) { body { display: flex } }</style>";

class TFuzzContainer : public TTestContainer {
public:
  TVellomaDocument* Doc = nullptr;
  int Step = 0;
  bool OnElementClick(TVellomaElement* e) override {
    if (!Doc)
      return false;
    switch (Step++ % 4) {
    case 0: Doc->RemoveElement(e); return false;
    case 1: Doc->SetInnerHtml(e->Parent(), "<b id=n>new</b>"); return false;
    case 2: Doc->Rebuild(); return false;
    default: return false;
    }
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 32768)
    return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  const std::string html = kSheet + input.substr(0, nul);
  const std::string user = nul == std::string::npos ? std::string() : input.substr(nul + 1);
  TFuzzContainer container;
  auto doc = TVellomaDocument::CreateFromString(html, size % 2 ? &container : nullptr, "", user);
  container.Doc = doc.get();
  std::vector<TVellomaElement*> all = doc->RegisteredElements();
  // Hover over a handful of elements spread over the document.
  const size_t stride = all.size() / 7 + 1;
  for (size_t i = 0; i < all.size(); i += stride) {
    doc->SetHoverElement(doc->RegisteredElements().size() > i ? doc->RegisteredElements()[i] : nullptr);
  }
  doc->SetHoverElement(nullptr);
  // Clicks whose handler edits the page while the click bubbles.
  for (int k = 0; k < 3; ++k) {
    all = doc->RegisteredElements();
    if (all.empty())
      break;
    doc->DispatchClick(all[(size * 31 + static_cast<size_t>(k) * 17) % all.size()]);
  }
  doc->Rebuild();
  // Remove elements one by one from the end of the registry.
  for (int k = 0; k < 4; ++k) {
    all = doc->RegisteredElements();
    if (all.empty())
      break;
    doc->RemoveElement(all[all.size() / 2]);
  }
  return 0;
}

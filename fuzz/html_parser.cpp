// The HTML parser on untrusted text: any bytes give a tree whose parent links agree
// with the child lists and whose names and texts are valid UTF-8 without NULs.
// The first byte picks a whole document or a fragment in one of a few contexts.
// Links: Velloma

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Velloma/Html/Velloma.HtmlParser.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) need = 1;
    else if (b >= 0xE0 && b <= 0xEF) { need = 2; if (b == 0xE0) lo = 0xA0; if (b == 0xED) hi = 0x9F; }
    else if (b >= 0xF0 && b <= 0xF4) { need = 3; if (b == 0xF0) lo = 0x90; if (b == 0xF4) hi = 0x8F; }
    else return false;
    for (size_t k = 1; k <= need; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if (c < lo || c > hi) return false;
      lo = 0x80;
      hi = 0xBF;
    }
    i += need + 1;
  }
  return true;
}

void CheckTree(const TVellomaHtmlNode& root) {
  std::vector<const TVellomaHtmlNode*> work{&root};
  while (!work.empty()) {
    const TVellomaHtmlNode* n = work.back();
    work.pop_back();
    Check(ValidUtf8(n->Name) && ValidUtf8(n->Data));
    Check(n->Data.find('\0') == std::string::npos);
    for (const auto& a : n->Attributes) Check(!a.Name.empty() && ValidUtf8(a.Name) && ValidUtf8(a.Value));
    if (n->Kind == nkText || n->Kind == nkWhitespace || n->Kind == nkCdata) Check(!n->Data.empty());
    for (const auto& c : n->Children) {
      Check(c && c->Parent == n);
      work.push_back(c.get());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kContexts[] = {"div", "tr", "table", "select", "template", "title", "textarea", "svg"};
  const uint8_t mode = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::unique_ptr<TVellomaHtmlNode> doc =
      mode < 160 ? ParseHtmlDocument(text) : ParseHtmlFragment(text, kContexts[mode % 8]);
  Check(doc != nullptr && doc->Kind == nkDocument);
  CheckTree(*doc);
  return 0;
}

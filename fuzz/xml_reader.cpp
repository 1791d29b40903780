// Links: Velloma Crypto
// Fuzz target: the SVG renderer's XML reader with the expansion of internal-subset
// entities, and the URL parser and resolver, on arbitrary bytes. Checks that nothing
// crashes and that the tree keeps its invariants (valid UTF-8 everywhere, links
// consistent, nesting within the limit, a refused expansion leaves the text as it
// was). Seeds are in fuzz/xml_reader/; run with scripts/fuzz xml_reader SECONDS.
#include "Crypto/ScFunctions.h"
#include "Velloma/Svg/Velloma.SimpleXml.h"
#include "Velloma/Base/Velloma.Url.h"

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition)
    std::abort();
}

void Walk(const TDOMElement& root) {
  // (element, depth) pairs; an explicit stack, as deep trees are the point.
  std::vector<std::pair<const TDOMNode*, size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    Check(depth <= kXmlMaxDepth + 1);
    if (node->NodeType == TDOMNode::TextNode) {
      Check(IsValidUtf8(node->NodeValue));
      Check(!node->FirstChild);
      continue;
    }
    Check(node->NodeType == TDOMNode::ElementNode);
    const auto& element = static_cast<const TDOMElement&>(*node);
    Check(IsValidUtf8(element.NodeName)); // "a:" leaves an empty local name
    Check(element.AttrNames.size() == element.AttrValues.size());
    for (size_t i = 0; i < element.AttrNames.size(); ++i) {
      Check(IsValidUtf8(element.AttrNames[i]) && IsValidUtf8(element.AttrValues[i]));
      Check(element.GetAttribute(element.AttrNames[i]) ==
            element.AttrValues[static_cast<size_t>(element.FindAttribute(element.AttrNames[i]))]);
      const TDOMNode* item = element.Attributes->GetNamedItem(element.AttrNames[i]);
      Check(item && item == element.AttrNode.get());
    }
    const TDOMNode* last = nullptr;
    for (const TDOMNode* child = node->FirstChild.get(); child; child = child->NextSibling.get()) {
      stack.emplace_back(child, depth + 1);
      last = child;
    }
    Check(last == node->LastChild);
  }
}

void ReadAndWalk(std::string_view text) {
  std::string error;
  auto document = ReadXMLDocument(text, &error);
  if (document) {
    Check(error.empty() && document->DocumentElement);
    Walk(*document->DocumentElement);
  } else {
    Check(!error.empty());
  }
}

void Urls(std::string_view text) {
  // The first line is the base, the rest the reference.
  const size_t newline = text.find('\n');
  const std::string_view base = text.substr(0, newline == std::string_view::npos ? text.size() : newline);
  const std::string_view ref = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
  const TVellomaUrl b = TVellomaUrl::FromText(base);
  const TVellomaUrl r = TVellomaUrl::FromText(ref);
  Check(b.Href == base && r.Href == ref);
  const TVellomaUrl resolved = ResolveUrl(b, r);
  Check(resolved.Href.size() <= base.size() + ref.size() + 8);
  Check(PercentDecode(ref).size() <= ref.size());
  Check(ResolveContainerUrl(ref, base).size() <= base.size() + ref.size() + 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadAndWalk(text);

  // What the SVG loader does: expand the internal subset, then read.
  const size_t from = text.find("<!DOCTYPE");
  std::string expanded(text);
  std::string error;
  if (ExpandEntities(expanded, from == std::string_view::npos ? 0 : from, expanded.size(), &error)) {
    Check(error.empty() && expanded.size() <= std::max(text.size(), kXmlMaxExpandedBytes));
    ReadAndWalk(expanded);
  } else {
    Check(!error.empty() && expanded == text);
  }

  Urls(text);
  return 0;
}

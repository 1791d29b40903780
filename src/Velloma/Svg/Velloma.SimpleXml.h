#pragma once
// The SVG renderer's own small XML tree and its lenient reader: elements with
// attributes and text, nothing else. Prologs, comments, processing instructions and
// declarations are skipped, namespace prefixes are dropped from every name (the
// renderer sees "href" for xlink:href), and malformed markup is read on as far as it
// goes. This tree is separate from the HTML document.
//
// What the reader never does: fetch anything (external entities and DTDs are skipped
// unread), expand an entity of a document type (that is ExpandEntities, a separate
// text step), recurse (nesting is handled with an explicit stack), or throw. Outside
// input is bounded: the nesting depth, the number of nodes and the input size have
// limits, and a document beyond one of them is refused with a message. Text that is
// not valid UTF-8 is read with U+FFFD for each bad byte, so every name and value in
// the tree is valid UTF-8.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Text is UTF-8 throughout (names and values included).
class TDOMNode {
public:
  TDOMNode() = default;
  explicit TDOMNode(int32_t nodeType) : NodeType(nodeType) {}
  TDOMNode(const TDOMNode&) = delete;
  TDOMNode& operator=(const TDOMNode&) = delete;
  // Frees the children in order, one after the other (no recursion along siblings).
  virtual ~TDOMNode();

  static constexpr int32_t DocumentNode = 0;
  static constexpr int32_t ElementNode = 1;
  static constexpr int32_t TextNode = 3;

  int32_t NodeType = DocumentNode;
  std::string NodeValue; // the character data of a text node
  // A node owns its children; there are no parent or previous-sibling links.
  std::unique_ptr<TDOMNode> FirstChild;
  TDOMNode* LastChild = nullptr;
  std::unique_ptr<TDOMNode> NextSibling;

  // Links node after LastChild and answers it.
  TDOMNode* AppendChild(std::unique_ptr<TDOMNode> node);
};

class TDOMElement;

class TDOMNamedNodeMap {
public:
  explicit TDOMNamedNodeMap(TDOMElement& owner) : Owner(owner) {}
  // The owner's AttrNode with NodeValue set to the value of the attribute name (ASCII
  // case ignored, the first of duplicates), or nullptr. Every call answers the same
  // node, whose value holds until the next lookup on that element.
  TDOMNode* GetNamedItem(std::string_view name) const;

private:
  TDOMElement& Owner;
};

class TDOMElement : public TDOMNode {
public:
  explicit TDOMElement(std::string name);

  std::string NodeName;                // without namespace prefix, case kept
  std::vector<std::string> AttrNames;  // without prefix, document order, duplicates kept
  std::vector<std::string> AttrValues; // parallel to AttrNames
  std::unique_ptr<TDOMNode> AttrNode;  // reused as the answer of every map lookup
  std::unique_ptr<TDOMNamedNodeMap> Attributes;

  // The value of the attribute name (ASCII case ignored, the first of duplicates), or
  // the empty text.
  std::string GetAttribute(std::string_view name) const;
  // Index into AttrNames, or -1.
  int32_t FindAttribute(std::string_view name) const;
};

class TXMLDocument : public TDOMNode {
public:
  TXMLDocument() : TDOMNode(DocumentNode) {}
  std::unique_ptr<TDOMElement> DocumentElement;
};

// Limits on outside input.
inline constexpr size_t kXmlMaxInputBytes = 64u * 1024 * 1024;
inline constexpr size_t kXmlMaxDepth = 256;
inline constexpr size_t kXmlMaxNodes = 1000000;
struct TXmlLimits {
  size_t MaxInputBytes = kXmlMaxInputBytes;
  size_t MaxDepth = kXmlMaxDepth; // open elements at once
  size_t MaxNodes = kXmlMaxNodes; // elements and texts
};
// Limits of ExpandEntities: the size the text may grow to, and the bytes all
// replacements together may scan.
inline constexpr size_t kXmlMaxExpandedBytes = 8u * 1024 * 1024;
inline constexpr size_t kXmlMaxExpansionWork = 64u * 1024 * 1024;

// Reads bytes (an optional UTF-8 byte-order mark first) into a document. nullptr
// when no root element can be read (empty input, text before the root) or when a
// limit is passed; error (when given) then says why in plain words, and is cleared
// on success.
std::unique_ptr<TXMLDocument> ReadXMLDocument(std::string_view bytes, std::string* error = nullptr,
                                              const TXmlLimits& limits = {});
// Reads the rest of stream from its current position.
std::unique_ptr<TXMLDocument> ReadXMLDocument(std::istream& stream, std::string* error = nullptr,
                                              const TXmlLimits& limits = {});

// Replaces the references to the general entities that the internal subset of a
// document type declares. from is the 0-based position of "<!DOCTYPE", limit that of
// the ">" ending it; the subset is the text between the first "[" at or after from
// and the next "]", both at or before limit (otherwise nothing happens). Each
// declared entity, in order, replaces every "&name;" of the whole text by its value;
// a value is not searched again, so an entity that names itself is replaced once.
// Parameter entities and external entities (no quoted value) are skipped.
// Answers false, with text unchanged and error (when given) set, when the text would
// grow beyond kXmlMaxExpandedBytes or the replacements would scan more than
// kXmlMaxExpansionWork bytes: a billion-laughs document is refused, not expanded.
bool ExpandEntities(std::string& text, size_t from, size_t limit, std::string* error = nullptr);

} // namespace lorimand

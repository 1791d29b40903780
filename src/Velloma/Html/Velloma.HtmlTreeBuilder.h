#pragma once
// The HTML tree builder: turns the tokenizer's tokens into a tree of plain nodes
// (elements, text, comments) with the recovery rules of the HTML language. The
// document turns the finished tree into its elements and frees it.

#include "Velloma/Html/Velloma.HtmlTokenizer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Insertion modes of the tree builder, in the language's order.
enum TVellomaInsertionMode : uint8_t {
  imInitial, imBeforeHtml, imBeforeHead, imInHead, imInHeadNoscript, imAfterHead, imInBody, imText,
  imInTable, imInTableText, imInCaption, imInColumnGroup, imInTableBody, imInRow, imInCell, imInSelect,
  imInSelectInTable, imInTemplate, imAfterBody, imInFrameset, imAfterFrameset, imAfterAfterBody,
  imAfterAfterFrameset,
};

// Node kinds of the parse tree.
enum TVellomaHtmlNodeKind : uint8_t {
  nkDocument = 0,
  nkElement = 1,
  nkText = 2,
  nkWhitespace = 3, // text that holds only space, tab, LF, FF, CR
  nkComment = 4,
  nkCdata = 5,
};

enum TVellomaNamespace : uint8_t { nsHtml = 0, nsSvg = 1, nsMathMl = 2 };

// One node of the parse tree. Freeing a node frees its subtree (without recursion,
// however deep the tree).
class TVellomaHtmlNode {
public:
  TVellomaHtmlNode() = default;
  TVellomaHtmlNode(uint8_t kind, std::string name, uint8_t ns = nsHtml);
  ~TVellomaHtmlNode();
  TVellomaHtmlNode(const TVellomaHtmlNode&) = delete;
  TVellomaHtmlNode& operator=(const TVellomaHtmlNode&) = delete;

  uint8_t Kind = nkElement;
  std::string Name; // lower-case for elements made from tags
  std::string Data; // text, comment or CDATA content
  uint8_t Namespace = nsHtml;
  std::vector<TVellomaHtmlAttribute> Attributes;
  std::vector<std::unique_ptr<TVellomaHtmlNode>> Children;
  TVellomaHtmlNode* Parent = nullptr;
  uint8_t Quirks = 0; // document node: 0 no quirks, 1 quirks, 2 limited quirks
  int32_t TagId = -1; // interned name of an element (InternStringId), -1 for other kinds
  bool OpenInParser = false; // on the tree builder's stack of open elements (while parsing)

  // Appends the child (taken out of its old parent first) and answers it.
  TVellomaHtmlNode* AppendChild(std::unique_ptr<TVellomaHtmlNode> child);
  // Inserts before ref; appends when ref is not a child. Answers the child.
  TVellomaHtmlNode* InsertBefore(std::unique_ptr<TVellomaHtmlNode> child, TVellomaHtmlNode* ref);
  // Takes the child out of this node and hands over its ownership (null when not a child).
  std::unique_ptr<TVellomaHtmlNode> RemoveChild(TVellomaHtmlNode* child);
  // Value of an attribute (empty when absent) and its presence.
  const std::string& AttributeValue(std::string_view name) const;
  bool HasAttribute(std::string_view name) const;
  // Kind, name, data, namespace, tag id and attributes; no children, no parent.
  std::unique_ptr<TVellomaHtmlNode> ShallowClone() const;
  // Position of a child in Children, -1 when it is not one.
  ptrdiff_t IndexOfChild(const TVellomaHtmlNode* child) const;
};

// Parses a whole page. The caller owns the document node; its Quirks field says how
// the DOCTYPE (or its absence) set the quirks mode.
std::unique_ptr<TVellomaHtmlNode> ParseHtmlDocument(std::string_view text,
                                                    const TVellomaHtmlParseOptions& options = {});

// Parses a piece of HTML as the content of an element named contextTag (HTML
// namespace, no attributes). The answer is a document node whose single child is an
// html element holding the fragment's nodes.
std::unique_ptr<TVellomaHtmlNode> ParseHtmlFragment(std::string_view text, std::string_view contextTag,
                                                    const TVellomaHtmlParseOptions& options = {});

} // namespace lorimand

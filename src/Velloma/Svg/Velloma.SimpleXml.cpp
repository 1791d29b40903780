/*
 * Turns the bytes of an XML document into a tree of elements and text nodes, and can also expand
 * the entities declared in a document's internal subset. The stream reader collects bytes and
 * hands them to the string reader, which checks the size, drops a byte order mark and runs a
 * parser over the text in one forward pass. The parser shares one read position among its methods,
 * keeps a stack of open elements and tolerates missing or mismatched end tags. Entity expansion
 * rewrites raw text and is not called by the reader, so a caller that needs declared entities runs
 * it before parsing.
 */
#include "Velloma/Svg/Velloma.SimpleXml.h"

#include "Velloma/Base/Velloma.StringUtils.h"

#include <iterator>

namespace lorimand {

// ---------------------------------------------------------------------------
// Tree

TDOMNode::~TDOMNode() {
  // Unlink one child at a time: a long sibling chain must not unwind recursively.
  while (FirstChild) {
    // The child is cut from its following siblings before it dies at the end of this pass, so its
    // destructor only descends into its own children. Recursion then follows the depth of the
    // tree, not the number of siblings.
    std::unique_ptr<TDOMNode> child = std::move(FirstChild);
    FirstChild = std::move(child->NextSibling);
  }
  // A node that still has a following sibling (only when it was never appended)
  // frees that chain the same way.
  while (NextSibling) {
    std::unique_ptr<TDOMNode> next = std::move(NextSibling);
    NextSibling = std::move(next->NextSibling);
  }
}

// Takes ownership and appends in constant time through LastChild, which does not own. The node
// must come without following siblings: the next append assigns its NextSibling and would free
// them. A null node changes nothing and gives null.
TDOMNode* TDOMNode::AppendChild(std::unique_ptr<TDOMNode> node) {
  TDOMNode* raw = node.get();
  if (!raw)
    return nullptr;
  if (LastChild)
    LastChild->NextSibling = std::move(node);
  else
    FirstChild = std::move(node);
  LastChild = raw;
  return raw;
}

// AttrNode is the single node through which the attribute map hands out values; the map reads the
// name and value lists of this element.
TDOMElement::TDOMElement(std::string name)
    : TDOMNode(ElementNode), NodeName(std::move(name)), AttrNode(std::make_unique<TDOMNode>(TextNode)),
      Attributes(std::make_unique<TDOMNamedNodeMap>(*this)) {}

// The index found here is valid in both AttrNames and AttrValues. A repeated attribute is stored
// twice by the parser, and the first one wins.
int32_t TDOMElement::FindAttribute(std::string_view name) const {
  for (size_t i = 0; i < AttrNames.size(); ++i)
    if (SameTextAscii(AttrNames[i], name))
      return static_cast<int32_t>(i);
  return -1;
}

// An absent attribute and one with an empty value both give an empty string; FindAttribute tells
// them apart.
std::string TDOMElement::GetAttribute(std::string_view name) const {
  const int32_t i = FindAttribute(name);
  return i < 0 ? std::string() : AttrValues[static_cast<size_t>(i)];
}

// Each successful call overwrites and returns the same node, so a caller must use or copy one
// value before asking for the next. The element owns the node, and a change to it does not reach
// AttrValues.
TDOMNode* TDOMNamedNodeMap::GetNamedItem(std::string_view name) const {
  const int32_t i = Owner.FindAttribute(name);
  if (i < 0)
    return nullptr;
  Owner.AttrNode->NodeValue = Owner.AttrValues[static_cast<size_t>(i)];
  return Owner.AttrNode.get();
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// A "<" or a quote does not end a name: in "<a<b>" the name is "a<b".
bool IsNameEnd(char ch) {
  return ch == '\t' || ch == '\n' || ch == '\r' || ch == ' ' || ch == '/' || ch == '=' || ch == '>';
}

// Without the cast, the bytes of non-ASCII characters would be negative where char is signed and
// would count as blank.
bool IsBlank(char ch) { return static_cast<unsigned char>(ch) < 33; }

// Appends bytes as valid UTF-8: each byte that does not start a well-formed sequence
// (overlong forms, surrogates and values above U+10FFFF included) becomes U+FFFD.
void AppendValidUtf8(std::string& out, std::string_view bytes) {
  static constexpr std::string_view replacement = "\xEF\xBF\xBD";
  size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      // Copy the whole ASCII run at once.
      size_t j = i + 1;
      while (j < bytes.size() && static_cast<unsigned char>(bytes[j]) < 0x80)
        ++j;
      out.append(bytes.substr(i, j - i));
      i = j;
      continue;
    }
    size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    // C0, C1 and F5 to FF match no branch, nor do lone continuation bytes. They leave need at 0
    // and are replaced.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      // The narrower second-byte ranges keep out what the lead byte alone cannot: E0 80 to E0 9F
      // would be overlong, and ED A0 onwards would be surrogates. F0 and F4 are limited likewise
      // for overlong forms and values above U+10FFFF.
      if (b0 == 0xE0)
        lo = 0xA0;
      else if (b0 == 0xED)
        hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0)
        lo = 0x90;
      else if (b0 == 0xF4)
        hi = 0x8F;
    }
    // The last byte needed is at i + need, so it must lie inside the input. A final E2 82 wants a
    // third byte and fails; each of its two bytes then becomes its own U+FFFD.
    bool ok = need > 0 && i + need < bytes.size();
    if (ok) {
      const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
      ok = b1 >= lo && b1 <= hi;
      for (size_t k = 2; ok && k <= need; ++k) {
        const auto bk = static_cast<unsigned char>(bytes[i + k]);
        ok = bk >= 0x80 && bk <= 0xBF;
      }
    }
    if (ok) {
      out.append(bytes.substr(i, need + 1));
      i += need + 1;
    } else {
      out.append(replacement);
      ++i;
    }
  }
}

// Good for one Read, since the position and node count are never reset. It keeps a view of the
// text and a reference to the limits, so both must outlive it; the tree gets its own copies.
class TXmlParser {
public:
  TXmlParser(std::string_view text, const TXmlLimits& limits) : Text(text), Limits(limits) {}

  std::unique_ptr<TXMLDocument> Read(std::string* error);

private:
  bool AtEnd() const { return Pos >= Text.size(); }
  // At the very end this compares with an empty rest and answers false. Past the end compare would
  // throw, so every step must leave Pos at or below Text.size().
  bool StartsWith(std::string_view s) const { return Text.compare(Pos, s.size(), s) == 0; }
  void SkipBlanks() {
    while (Pos < Text.size() && IsBlank(Text[Pos]))
      ++Pos;
  }
  // Moves just past the next occurrence of terminator, or to the end.
  void SkipPast(std::string_view terminator) {
    const size_t at = Text.find(terminator, Pos);
    Pos = at == std::string_view::npos ? Text.size() : at + terminator.size();
  }
  // "<!..." up to the ">" that balances the "<", counting nested brackets.
  void SkipDeclaration() {
    // The opening "<" is counted too: in "<!DOCTYPE a [<!ENTITY b "c">]>" the depth goes 1, 2, 1,
    // 0, and only the last ">" ends the skip.
    int64_t depth = 0;
    while (Pos < Text.size()) {
      const char ch = Text[Pos++];
      if (ch == '<')
        ++depth;
      else if (ch == '>' && --depth == 0)
        return;
    }
  }
  // May return an empty name without moving, so a caller that loops has to advance Pos itself.
  std::string_view ReadName() {
    const size_t start = Pos;
    while (Pos < Text.size() && !IsNameEnd(Text[Pos]))
      ++Pos;
    return Text.substr(start, Pos - start);
  }
  // Drops everything through the first colon, so "xlink:href" and "href" become the same name.
  static std::string LocalName(std::string_view name) {
    const size_t colon = name.find(':');
    if (colon != std::string_view::npos)
      name.remove_prefix(colon + 1);
    std::string out;
    AppendValidUtf8(out, name);
    return out;
  }
  std::string ReadDecodedText(char terminator);
  void AppendReference(std::string& out, std::string_view name);
  // Pos on "<": the start tag with its attributes. nullptr for an empty name (the "<"
  // is consumed). empty is set for "/>".
  std::unique_ptr<TDOMElement> ReadStartTag(bool& empty);
  bool CountNode(std::string* error);

  std::string_view Text;
  const TXmlLimits& Limits;
  size_t Pos = 0;
  // Counts elements and non-empty text nodes, not attributes.
  size_t Nodes = 0;
};

// Takes the name without its "&" and ";". What is neither predefined nor a valid character number
// goes back into the text with both restored.
void TXmlParser::AppendReference(std::string& out, std::string_view name) {
  // The five entities every XML document has.
  static constexpr struct {
    std::string_view Name;
    char Character;
  } predefined[] = {{"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
  for (const auto& entity : predefined)
    if (name == entity.Name) {
      out += entity.Character;
      return;
    }
  if (name.size() >= 2 && name[0] == '#') {
    // The size test above guarantees a first digit here, but "#x" leaves none after the prefix,
    // hence the empty test below. "#x41" gives 4 * 16 + 1 = 65, the letter A.
    std::string_view digits = name.substr(1);
    int base = 10;
    if (digits[0] == 'x' || digits[0] == 'X') {
      base = 16;
      digits.remove_prefix(1);
    }
    uint32_t code = 0;
    bool ok = !digits.empty();
    for (char ch : digits) {
      int v = -1;
      if (ch >= '0' && ch <= '9')
        v = ch - '0';
      else if (base == 16 && ch >= 'a' && ch <= 'f')
        v = ch - 'a' + 10;
      else if (base == 16 && ch >= 'A' && ch <= 'F')
        v = ch - 'A' + 10;
      if (v < 0) {
        ok = false;
        break;
      }
      code = code * static_cast<uint32_t>(base) + static_cast<uint32_t>(v);
      if (code > 0x10FFFF) { // also stops the sum from overflowing
        ok = false;
        break;
      }
    }
    // The value 0, surrogates and values beyond U+10FFFF name no character: the
    // reference stays as written.
    if (ok && code > 0 && !(code >= 0xD800 && code <= 0xDFFF)) {
      Utf8AppendCodePoint(out, code);
      return;
    }
  }
  out += '&';
  AppendValidUtf8(out, name);
  out += ';';
}

// Stops on the terminator without consuming it. Decoded characters are not scanned again:
// "&amp;lt;" gives the text "&lt;", and a decoded quote or "<" does not end the value.
std::string TXmlParser::ReadDecodedText(char terminator) {
  std::string out;
  while (Pos < Text.size() && Text[Pos] != terminator) {
    if (Text[Pos] == '&') {
      // The name runs to the next ";" anywhere in the rest of the input.
      const size_t start = Pos + 1;
      const size_t semicolon = Text.find(';', start);
      const size_t end = semicolon == std::string_view::npos ? Text.size() : semicolon;
      AppendReference(out, Text.substr(start, end - start));
      Pos = semicolon == std::string_view::npos ? Text.size() : semicolon + 1;
      continue;
    }
    size_t end = Pos;
    while (end < Text.size() && Text[end] != terminator && Text[end] != '&')
      ++end;
    AppendValidUtf8(out, Text.substr(Pos, end - Pos));
    Pos = end;
  }
  return out;
}

std::unique_ptr<TDOMElement> TXmlParser::ReadStartTag(bool& empty) {
  empty = false;
  if (AtEnd() || Text[Pos] != '<')
    return nullptr;
  // Consumed before the name is checked, so that the loop in Read moves on even when this returns
  // nullptr.
  ++Pos;
  const std::string_view name = ReadName();
  if (name.empty())
    return nullptr;
  auto element = std::make_unique<TDOMElement>(LocalName(name));
  for (;;) {
    SkipBlanks();
    if (AtEnd() || Text[Pos] == '/' || Text[Pos] == '>')
      break;
    const std::string_view rawName = ReadName();
    // Blanks, "/" and ">" are dealt with above, so only a stray "=" gives an empty name. Stepping
    // over it keeps the loop from standing still.
    if (rawName.empty()) {
      ++Pos;
      continue;
    }
    std::string attrName = LocalName(rawName);
    SkipBlanks();
    std::string value;
    if (!AtEnd() && Text[Pos] == '=') {
      ++Pos;
      SkipBlanks();
      // An unquoted value is not taken: "a=b" yields a with an empty value, then b as an attribute
      // of its own.
      if (!AtEnd() && (Text[Pos] == '"' || Text[Pos] == '\'')) {
        const char quote = Text[Pos++];
        value = ReadDecodedText(quote);
        if (!AtEnd())
          ++Pos;
      }
    } else {
      // An attribute without "=" has its own name as value, so "checked" reads as
      // checked="checked".
      value = attrName;
    }
    element->AttrNames.push_back(std::move(attrName));
    element->AttrValues.push_back(std::move(value));
  }
  if (!AtEnd() && Text[Pos] == '/') {
    empty = true;
    ++Pos;
  }
  if (!AtEnd() && Text[Pos] == '>')
    ++Pos;
  return element;
}

// Called before a node joins the tree. Exactly MaxNodes nodes are allowed; the next one fails the
// whole read.
bool TXmlParser::CountNode(std::string* error) {
  if (++Nodes <= Limits.MaxNodes)
    return true;
  if (error)
    *error = "the XML document has more than " + std::to_string(Limits.MaxNodes) + " nodes";
  return false;
}

std::unique_ptr<TXMLDocument> TXmlParser::Read(std::string* error) {
  // Prolog: blanks, processing instructions, comments and declarations.
  for (;;) {
    SkipBlanks();
    // Comments are tested before "<!", which they also match: SkipDeclaration counts brackets, and
    // those in a comment need not balance.
    if (StartsWith("<?"))
      SkipPast("?>");
    else if (StartsWith("<!--"))
      SkipPast("-->");
    else if (StartsWith("<!"))
      SkipDeclaration();
    else
      break;
  }
  if (AtEnd() || Text[Pos] != '<') {
    if (error)
      *error = AtEnd() ? "the XML document has no root element" : "text comes before the XML root element";
    return nullptr;
  }
  bool empty = false;
  std::unique_ptr<TDOMElement> root = ReadStartTag(empty);
  if (!root) {
    if (error)
      *error = "the XML root element has no name";
    return nullptr;
  }
  if (!CountNode(error))
    return nullptr;

  // Open elements, innermost last; the depth of the tree is bounded by its size.
  std::vector<TDOMElement*> open;
  // These pointers stay valid while the tree grows because each node has its own allocation, owned
  // through root. An early return frees the whole partial tree.
  if (!empty)
    open.push_back(root.get());
  // Ends when the root closes or the input runs out. Elements still open are accepted as they are,
  // and whatever follows the root is not read.
  while (!open.empty() && !AtEnd()) {
    TDOMElement* current = open.back();
    if (StartsWith("</")) {
      // An end tag closes the innermost element whatever its name.
      Pos += 2;
      ReadName();
      SkipPast(">");
      open.pop_back();
    } else if (StartsWith("<!--")) {
      SkipPast("-->");
    } else if (StartsWith("<![CDATA[")) {
      Pos += 9;
      const size_t end = Text.find("]]>", Pos);
      const size_t stop = end == std::string_view::npos ? Text.size() : end;
      // An empty section makes no node. Unlike plain text, a section of blanks is kept, and
      // references in it are not decoded.
      if (stop > Pos) {
        if (!CountNode(error))
          return nullptr;
        auto node = std::make_unique<TDOMNode>(TDOMNode::TextNode);
        AppendValidUtf8(node->NodeValue, Text.substr(Pos, stop - Pos));
        current->AppendChild(std::move(node));
      }
      Pos = end == std::string_view::npos ? Text.size() : end + 3;
    } else if (StartsWith("<?")) {
      SkipPast("?>");
    } else if (StartsWith("<!")) {
      SkipDeclaration();
    } else if (Text[Pos] == '<') {
      std::unique_ptr<TDOMElement> child = ReadStartTag(empty);
      // The "<" is already consumed, so what follows is read as ordinary content: "a < 5" gives
      // the texts "a " and " 5".
      if (!child)
        continue;
      if (!CountNode(error))
        return nullptr;
      TDOMElement* raw = child.get();
      current->AppendChild(std::move(child));
      if (!empty) {
        // The root counts as one level. An element closed by "/>" is never pushed, so it may sit
        // one level below the limit. The bound also limits how deep the destructors recurse.
        if (open.size() >= Limits.MaxDepth) {
          if (error)
            *error = "the XML elements nest deeper than " + std::to_string(Limits.MaxDepth) + " levels";
          return nullptr;
        }
        open.push_back(raw);
      }
    } else {
      std::string text = ReadDecodedText('<');
      // Judged after decoding, so a text of only "&#32;" is dropped too. Text that is kept retains
      // its leading and trailing blanks.
      bool blank = true;
      for (char ch : text)
        if (!IsBlank(ch)) {
          blank = false;
          break;
        }
      if (!blank) {
        if (!CountNode(error))
          return nullptr;
        auto node = std::make_unique<TDOMNode>(TDOMNode::TextNode);
        node->NodeValue = std::move(text);
        current->AppendChild(std::move(node));
      }
    }
  }
  auto document = std::make_unique<TXMLDocument>();
  document->DocumentElement = std::move(root);
  if (error)
    error->clear();
  return document;
}

} // namespace

// The size limit includes a byte order mark, as it is checked before the mark is removed. Null
// means failure, with the reason in error if one was given; success clears error.
std::unique_ptr<TXMLDocument> ReadXMLDocument(std::string_view bytes, std::string* error,
                                              const TXmlLimits& limits) {
  if (bytes.size() > limits.MaxInputBytes) {
    if (error)
      *error = "the XML document is larger than " + std::to_string(limits.MaxInputBytes) + " bytes";
    return nullptr;
  }
  if (bytes.starts_with("\xEF\xBB\xBF"))
    bytes.remove_prefix(3);
  if (bytes.empty()) {
    if (error)
      *error = "the XML document is empty";
    return nullptr;
  }
  TXmlParser parser(bytes, limits);
  return parser.Read(error);
}

std::unique_ptr<TXMLDocument> ReadXMLDocument(std::istream& stream, std::string* error,
                                              const TXmlLimits& limits) {
  std::string bytes;
  char buffer[65536];
  // The last, short block makes read fail but still leaves its bytes in gcount: 70000 bytes arrive
  // as 65536 and then 4464.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(stream.gcount()));
    if (bytes.size() > limits.MaxInputBytes)
      break; // refused below without reading further
  }
  return ReadXMLDocument(bytes, error, limits);
}

// ---------------------------------------------------------------------------
// Entities of the internal subset

namespace {

bool BelowBang(char ch) { return static_cast<unsigned char>(ch) < '!'; }

} // namespace

// Rewrites text in place. The "[" is sought from the given position, and both brackets must lie at
// or before limit; otherwise the text stays as it is and the answer is true. False means a bound
// was passed, and the text is then restored.
bool ExpandEntities(std::string& text, size_t from, size_t limit, std::string* error) {
  if (error)
    error->clear();
  const size_t open = text.find('[', from);
  if (open == std::string::npos || open > limit)
    return true;
  const size_t close = text.find(']', open + 1);
  if (close == std::string::npos || close > limit)
    return true;

  const std::string original = text;
  // Adds up the text size once per named declaration, which bounds many declarations over a long
  // text even if none is referenced.
  size_t work = 0;
  auto fail = [&](const std::string& why) {
    text = original;
    if (error)
      *error = why;
    return false;
  };

  size_t pos = open + 1; // scan position inside the subset
  size_t end = close;    // the subset's "]"; both move as replacements change the text
  static constexpr std::string_view keyword = "<!ENTITY";
  // Declarations are handled in order, each over the whole text, later declarations included. With
  // a as "x" and b as "&a;&a;", the first pass turns the value of b into "xx", which the second
  // inserts.
  for (;;) {
    const size_t decl = text.find(keyword, pos);
    if (decl == std::string::npos || decl + keyword.size() > end)
      break;
    size_t p = decl + keyword.size();
    while (p < end && BelowBang(text[p]))
      ++p;
    const size_t nameStart = p;
    while (p < end && !BelowBang(text[p]) && text[p] != '"' && text[p] != '\'')
      ++p;
    const std::string name = text.substr(nameStart, p - nameStart);
    while (p < end && BelowBang(text[p]))
      ++p;
    if (p >= end)
      break;
    if (text[p] != '"' && text[p] != '\'') {
      // A parameter entity ("%") or an external one: not expanded.
      pos = p + 1;
      continue;
    }
    const char quote = text[p];
    const size_t valueStart = p + 1;
    size_t valueEnd = text.find(quote, valueStart);
    // A value without its closing quote runs to the end of the subset.
    if (valueEnd == std::string::npos || valueEnd > end)
      valueEnd = end;
    const std::string value = text.substr(valueStart, valueEnd - valueStart);
    pos = valueEnd < end ? valueEnd + 1 : end;
    if (name.empty())
      continue;

    // Replace every "&name;" of the whole text; the search resumes after each value.
    const std::string pattern = "&" + name + ";";
    work += text.size();
    if (work > kXmlMaxExpansionWork)
      return fail("entity expansion takes more than " + std::to_string(kXmlMaxExpansionWork) +
                  " bytes of work; the document is refused");
    // The size the text grows to is known before anything is copied, so a document
    // that would pass the limit is refused without building the oversized text.
    size_t count = 0;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + pattern.size()))
      ++count;
    if (count == 0)
      continue; // no reference
    // Dividing the room left by the growth per reference avoids overflow in a product. With 70
    // bytes left and a 10-byte value for "&a;", growth is 7, so 10 references fit and 11 are
    // refused. The min keeps the subtraction from wrapping when the text is already over the
    // limit.
    if (value.size() > pattern.size() &&
        count > (kXmlMaxExpandedBytes - std::min(text.size(), kXmlMaxExpandedBytes)) / (value.size() - pattern.size()))
      return fail("entity expansion makes the document larger than " + std::to_string(kXmlMaxExpandedBytes) +
                  " bytes; the document is refused");
    std::string out;
    out.reserve(text.size() + (value.size() > pattern.size() ? count * (value.size() - pattern.size()) : 0));
    size_t last = 0;
    // The tests in the loop compare positions in the old text, so the moved ones are gathered
    // apart and take effect only after the swap.
    size_t newPos = pos, newEnd = end;
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + pattern.size())) {
      out.append(text, last, at - last);
      out.append(value);
      last = at + pattern.size();
      // Matters for values no longer than their reference, which skip the test above: the text may
      // have come in over the limit.
      if (out.size() + (text.size() - last) > kXmlMaxExpandedBytes)
        return fail("entity expansion makes the document larger than " + std::to_string(kXmlMaxExpandedBytes) +
                    " bytes; the document is refused");
      // Positions after the reference move with it; one inside it moves after the value.
      if (at < pos)
        newPos = last <= pos ? newPos + value.size() - pattern.size() : out.size();
      if (at < end)
        newEnd = last <= end ? newEnd + value.size() - pattern.size() : out.size();
    }
    if (last == 0)
      continue; // no reference
    out.append(text, last, std::string::npos);
    text = std::move(out);
    pos = newPos;
    end = newEnd;
  }
  if (error)
    error->clear();
  return true;
}

} // namespace lorimand

// The SVG renderer's XML reader: trees of well-formed documents compared with Python's
// xml.dom.minidom (tools/xml-trees.py wrote data/xml/*.tree), the lenient reading of
// malformed markup, entities of the internal subset, and the limits on hostile input.
#include "Velloma/Svg/Velloma.SimpleXml.h"

#include "HtmlTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>

namespace lorimand {
namespace {

// Puts text on one line of the dump. Quotes and backslashes are escaped as well, so that different
// texts cannot give the same line.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    switch (ch) {
    case '\\': out += "\\\\"; break;
    case '"': out += "\\\""; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      // The cast matters where char is signed: the bytes of a UTF-8 sequence would be negative and
      // be taken for control characters. They are copied unchanged instead.
      if (static_cast<unsigned char>(ch) < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        out += buf;
      } else {
        out += ch;
      }
    }
  }
  return out + "\"";
}

// Blank means that every byte is 32 or below, which is wider than XML's white space and includes
// NUL. Empty text counts as blank, so flush writes nothing when no text is pending.
bool IsBlank(const std::string& text) {
  for (char ch : text)
    if (static_cast<unsigned char>(ch) >= 33)
      return false;
  return true;
}

// One line per element, attribute and text; adjacent texts merged (a CDATA section
// is a node of its own here but merges with its neighbours in minidom).
void Dump(const TDOMElement& element, int depth, std::string& out) {
  // Two spaces per level. Attributes and texts are set one level deeper than their element, in
  // line with its child elements.
  const std::string pad(static_cast<size_t>(depth) * 2, ' ');
  out += pad + "<" + element.NodeName + ">\n";
  for (size_t i = 0; i < element.AttrNames.size(); ++i)
    out += pad + "  @" + element.AttrNames[i] + "=" + Quote(element.AttrValues[i]) + "\n";
  std::string pending;
  // A blank run is dropped as a whole, but blanks around other text are kept. The test is made on
  // the merged text: a blank CDATA section next to "x" survives as " x".
  auto flush = [&] {
    if (!IsBlank(pending))
      out += pad + "  " + Quote(pending) + "\n";
    pending.clear();
  };
  // Only an element ends a run of text. Nodes of other kinds are passed over without a flush, so
  // the texts on both sides of them are joined.
  for (const TDOMNode* child = element.FirstChild.get(); child; child = child->NextSibling.get()) {
    if (child->NodeType == TDOMNode::TextNode) {
      pending += child->NodeValue;
    } else if (child->NodeType == TDOMNode::ElementNode) {
      flush();
      Dump(static_cast<const TDOMElement&>(*child), depth + 1, out);
    }
  }
  // Text after the last child element is still pending here.
  flush();
}

// A missing document gets a text of its own, so a refused input can be an expected value in the
// tables like a tree.
std::string DumpDocument(const TXMLDocument* document) {
  if (!document)
    return "(none)\n";
  std::string out;
  Dump(*document->DocumentElement, 0, out);
  return out;
}

// The error message is dropped; a caller sees a failed read only as "(none)".
std::string ReadDump(std::string_view xml) {
  std::string error;
  auto document = ReadXMLDocument(xml, &error);
  return DumpDocument(document.get());
}

// What the SVG loader does before reading: expand the internal subset's entities.
void ExpandDoctype(std::string& text) {
  const size_t from = text.find("<!DOCTYPE");
  if (from == std::string::npos)
    return;
  const size_t close = text.find("]>", from);
  // Both branches give the index of the closing '>': find returns the ']' of "]>", and one is
  // added. A declaration without an internal subset ends at its first '>'.
  const size_t limit = close == std::string::npos ? text.find('>', from) : close + 1;
  if (limit != std::string::npos) {
    // ASSERT_TRUE returns from the enclosing function and so needs one that returns void. It
    // leaves only this helper; the calling test goes on and compares the text as it stands.
    ASSERT_TRUE(ExpandEntities(text, from, limit));
  }
}

TEST(VellomaSimpleXmlReference, TreesEqualMinidom) {
  const std::filesystem::path folder = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Velloma/data/xml";
  size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".xml")
      continue;
    std::string text = htmltest::ReadFile(entry.path().string());
    ExpandDoctype(text);
    std::filesystem::path treePath = entry.path();
    treePath.replace_extension(".tree");
    // The file name is added to the message because one test covers the whole folder.
    EXPECT_EQ(ReadDump(text), htmltest::ReadFile(treePath.string())) << entry.path().filename();
    ++compared;
  }
  // Without this, an empty folder would let the test pass with nothing compared.
  EXPECT_GT(compared, 0u) << "no documents in " << folder;
}

// Each case is read, dumped and compared as text. Two rules explain several rows: an end tag
// closes the innermost open element without looking at its name, and an attribute without a value
// gets its own name as value. So in "width=10" the unquoted 10 is not a value: width stays empty
// and 10 becomes an attribute with value "10".
TEST(VellomaSimpleXml, LenientReadingOfMalformedMarkup) {
  const struct {
    const char* Name;
    // A view, so that the NUL case can state its length: 3 bytes of start tag, 3 of text and 4 of
    // end tag make 10. Built from the literal alone, it would stop at the NUL.
    std::string_view Xml;
    const char* Dump;
  } cases[] = {
      {"end tags close the innermost element whatever their name", "<a><b></a></b>", "<a>\n  <b>\n"},
      {"unclosed elements close at the end", "<svg><rect width='1'>", "<svg>\n  <rect>\n    @width=\"1\"\n"},
      {"text before the root", "hello <svg/>", "(none)\n"},
      {"empty input", "", "(none)\n"},
      {"only a byte-order mark", "\xEF\xBB\xBF", "(none)\n"},
      {"only a prolog", "<?xml version='1.0'?><!-- c -->", "(none)\n"},
      {"root without a name", "< svg/>", "(none)\n"},
      {"text after the root is ignored", "<a/>trailing<b/>", "<a>\n"},
      {"attribute without a value", "<input hidden disabled/>",
       "<input>\n  @hidden=\"hidden\"\n  @disabled=\"disabled\"\n"},
      {"unquoted value", "<r width=10/>", "<r>\n  @width=\"\"\n  @10=\"10\"\n"},
      {"duplicates stay", "<r a='1' A='2' a='3'/>", "<r>\n  @a=\"1\"\n  @A=\"2\"\n  @a=\"3\"\n"},
      {"unterminated attribute value", "<r a='1 />", "<r>\n  @a=\"1 />\"\n"},
      {"unterminated comment", "<a>x<!-- never ends <b/>", "<a>\n  \"x\"\n"},
      {"unterminated CDATA", "<a><![CDATA[<b>", "<a>\n  \"<b>\"\n"},
      {"empty CDATA", "<a><![CDATA[]]></a>", "<a>\n"},
      {"blank CDATA is kept", "<a><![CDATA[ ]]>x</a>", "<a>\n  \" x\"\n"},
      {"unterminated end tag", "<a><b></b", "<a>\n  <b>\n"},
      {"stray less-than in content (two texts, merged by the dump)", "<a>1 < 2</a>", "<a>\n  \"1  2\"\n"},
      {"nested declaration in the prolog", "<!DOCTYPE x [<!ELEMENT a (b)>]><a/>", "<a>\n"},
      {"name ends at equals", "<a=b/>", "<a>\n  @b=\"b\"\n"},
      {"a prefix alone leaves an empty name", "<a:><b:/></a:>", "<>\n  <>\n"},
      {"prefix up to the first colon", "<a:b:c x:y:z='1'/>", "<b:c>\n  @y:z=\"1\"\n"},
      {"whitespace-only text gives no node, surrounding blanks stay", "<a> <b/>  x  <c/>\n\t</a>",
       "<a>\n  <b>\n  \"  x  \"\n  <c>\n"},
      {"stray ampersand takes the text up to the next semicolon", "<a>AT&T <b>x;</b> y</a>",
       "<a>\n  \"AT&T <b>x;\"\n"}, // then </b> closes a, and " y" follows the root
      {"ampersand without a semicolon runs to the end", "<a>1 & 2</a>", "<a>\n  \"1 & 2</a>;\"\n"},
      {"references that name no character stay", "<a>&#0;&nosuch;&#xD800;&#1114112;&#x;&#12a;&#99999999999;</a>",
       "<a>\n  \"&#0;&nosuch;&#xD800;&#1114112;&#x;&#12a;&#99999999999;\"\n"},
      {"upper-case X in a hexadecimal reference", "<a>&#X41;</a>", "<a>\n  \"A\"\n"},
      {"NUL bytes are text", std::string_view("<a>x\0y</a>", 10), "<a>\n  \"x\\u0000y\"\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadDump(c.Xml), c.Dump) << c.Name;
}

// Each byte that is not part of a valid sequence becomes its own U+FFFD (EF BF BD), so the
// overlong C0 AF gives two and the out-of-range F4 90 80 80 gives four. Valid sequences stay,
// U+FFFF (EF BF BF) among them.
TEST(VellomaSimpleXml, InvalidUtf8BecomesReplacementCharacters) {
  const struct {
    std::string_view Bytes;
    const char* Text;
  } cases[] = {
      {"\xC3", "\xEF\xBF\xBD"},                             // truncated
      {"\xC3(", "\xEF\xBF\xBD("},                           // bad continuation
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},             // overlong
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // overlong three-byte
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // above U+10FFFF
      {"\xFF", "\xEF\xBF\xBD"},
      {"\x80x", "\xEF\xBF\xBDx"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, // valid four-byte stays
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},
  };
  for (const auto& c : cases) {
    // In text, in an attribute value and in a name.
    const std::string text(c.Bytes);
    // The bytes are followed directly by a quote, a slash and a less-than sign. A decoder that
    // swallowed the byte after a truncated C3 would lose one of these and change the tree.
    auto document = ReadXMLDocument("<a v='" + text + "'><" + text + "/>" + text + "</a>");
    ASSERT_TRUE(document);
    const TDOMElement& root = *document->DocumentElement;
    EXPECT_EQ(root.GetAttribute("v"), c.Text);
    ASSERT_TRUE(root.FirstChild);
    // The cast relies on the order of the markup above: the element comes first and the text last.
    EXPECT_EQ(static_cast<const TDOMElement&>(*root.FirstChild).NodeName, c.Text);
    ASSERT_TRUE(root.LastChild);
    EXPECT_EQ(root.LastChild->NodeValue, c.Text);
  }
}

// The prolog must leave no trace, so the dump of the bare body is the expected value. The second
// input has no byte-order mark but leading white space, a comment, a processing instruction and a
// DOCTYPE.
TEST(VellomaSimpleXml, ByteOrderMarkAndPrologAreSkipped) {
  const std::string body = "<svg a='1'><g/></svg>";
  const std::string want = ReadDump(body);
  EXPECT_EQ(ReadDump("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n" + body), want);
  EXPECT_EQ(ReadDump(" \r\n\t<!-- x --><?pi?><!DOCTYPE svg>" + body), want);
}

TEST(VellomaSimpleXml, AttributeLookup) {
  auto document = ReadXMLDocument(
      "<svg xmlns:xlink='http://www.w3.org/1999/xlink'><use xlink:href='#a' HREF='#b' x='1'/></svg>");
  ASSERT_TRUE(document);
  const auto& use = static_cast<TDOMElement&>(*document->DocumentElement->FirstChild);
  EXPECT_EQ(use.NodeName, "use");
  // The prefix was dropped on reading, so xlink:href and HREF are both candidates. Lookup ignores
  // case and takes the first in document order.
  EXPECT_EQ(use.GetAttribute("href"), "#a"); // the first of duplicates wins
  EXPECT_EQ(use.GetAttribute("HREF"), "#a");
  EXPECT_EQ(use.GetAttribute("missing"), "");
  TDOMNode* item = use.Attributes->GetNamedItem("X");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->NodeValue, "1");
  // The map hands out one node and refills it at each lookup: item read "1" for x and reads "#a"
  // after this call. A caller that needs a value beyond the next lookup has to copy it.
  TDOMNode* again = use.Attributes->GetNamedItem("href");
  EXPECT_EQ(again, item); // one node, reused
  EXPECT_EQ(item->NodeValue, "#a");
  EXPECT_EQ(use.Attributes->GetNamedItem("nothing"), nullptr);
  // The namespace declaration is an ordinary attribute here: xmlns:xlink loses its prefix and is
  // found as "xlink".
  EXPECT_EQ(document->DocumentElement->GetAttribute("xlink"), "http://www.w3.org/1999/xlink");
}

TEST(VellomaSimpleXml, AppendChildKeepsOrder) {
  TDOMElement parent("p");
  // Appending null is allowed and returns null, and the later checks show that it adds nothing to
  // the list.
  EXPECT_EQ(parent.AppendChild(nullptr), nullptr);
  for (const char* name : {"a", "b", "c"})
    parent.AppendChild(std::make_unique<TDOMElement>(name));
  std::string names;
  // Children form a chain in which each node owns the next one; LastChild is a plain pointer to
  // the end of it.
  for (const TDOMNode* n = parent.FirstChild.get(); n; n = n->NextSibling.get())
    names += static_cast<const TDOMElement*>(n)->NodeName;
  EXPECT_EQ(names, "abc");
  EXPECT_EQ(static_cast<TDOMElement*>(parent.LastChild)->NodeName, "c");
}

TEST(VellomaSimpleXml, ReadsTheRestOfAStream) {
  std::istringstream stream("skipped<a><b/></a>");
  // Seven characters, the length of "skipped": reading starts at the stream's current position and
  // not at its beginning.
  stream.seekg(7);
  auto document = ReadXMLDocument(stream);
  EXPECT_EQ(DumpDocument(document.get()), "<a>\n  <b>\n");
  std::istringstream empty("");
  std::string error;
  EXPECT_EQ(ReadXMLDocument(empty, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(VellomaSimpleXml, NestingDepthIsBounded) {
  // The elements are never closed, which the reader accepts, so the greatest depth equals the
  // number of tags.
  auto nested = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i)
      text += "<g>";
    return text;
  };
  std::string error;
  auto document = ReadXMLDocument(nested(kXmlMaxDepth), &error);
  ASSERT_TRUE(document) << error;
  EXPECT_TRUE(error.empty());
  // The boundary is exact: kXmlMaxDepth open elements are read and one more is refused.
  document = ReadXMLDocument(nested(kXmlMaxDepth + 1), &error);
  EXPECT_EQ(document, nullptr);
  EXPECT_NE(error.find("nest deeper"), std::string::npos) << error;
  // Far deeper than any stack would allow: refused, not crashed.
  document = ReadXMLDocument(nested(2000000), &error);
  EXPECT_EQ(document, nullptr);
  // Closed elements do not count: depth is about open elements only.
  std::string closed;
  // Ten thousand elements in a row, but never more than two open at once, counting the root.
  for (int i = 0; i < 10000; ++i)
    closed += "<g></g>";
  EXPECT_TRUE(ReadXMLDocument("<svg>" + closed + "</svg>"));
}

TEST(VellomaSimpleXml, WideDocumentsAndNodeCount) {
  // Many siblings are freed one after the other, not by recursion.
  std::string wide = "<svg>";
  // Each round adds an element and a text, so the root has 400,000 children, which must also fit
  // within the default limits.
  for (size_t i = 0; i < 200000; ++i)
    wide += "<r/>t";
  wide += "</svg>";
  std::string error;
  auto document = ReadXMLDocument(wide, &error);
  ASSERT_TRUE(document) << error;
  // Frees the document here, inside the test: a destructor that recursed along the sibling chain
  // would go 400,000 calls deep.
  document.reset();
  // Elements and texts count alike; one node beyond the limit is refused.
  TXmlLimits limits;
  limits.MaxNodes = 5;
  // svg, a, x, b and y make exactly 5; the next line adds c as the sixth.
  EXPECT_TRUE(ReadXMLDocument("<svg><a/>x<b/>y</svg>", &error, limits)) << error;
  EXPECT_EQ(ReadXMLDocument("<svg><a/>x<b/>y<c/></svg>", &error, limits), nullptr);
  EXPECT_NE(error.find("more than 5 nodes"), std::string::npos) << error;
  // Pieces of text count separately: svg, x, y, z, w and a make 6 even without the comment.
  // Counted as one merged text they would make 3 and pass.
  EXPECT_EQ(ReadXMLDocument("<svg>x<!---->y<![CDATA[z]]>w<a/></svg>", &error, limits), nullptr);
  // Puts the node limit back to its default, so that only the byte limit can refuse what follows.
  limits = TXmlLimits{};
  limits.MaxInputBytes = 10;
  // The input is 11 bytes long, one over the limit. The stream below holds the same text, and
  // "<svg/>" with 6 bytes fits.
  EXPECT_EQ(ReadXMLDocument("<svg></svg>", &error, limits), nullptr);
  EXPECT_NE(error.find("larger than 10 bytes"), std::string::npos) << error;
  std::istringstream stream("<svg></svg>");
  EXPECT_EQ(ReadXMLDocument(stream, &error, limits), nullptr);
  EXPECT_TRUE(ReadXMLDocument("<svg/>", &error, limits));
}

// Replacement works on the whole text, the subset included, which is why the expected DOCTYPE
// changes too. Inserted text is not scanned again for the same entity: with e defined as a&e;b,
// the reference inside its own definition turns that into aa&e;bb, while the one in the content
// becomes a&e;b.
TEST(VellomaSimpleXml, ExpandEntitiesOfTheInternalSubset) {
  const struct {
    const char* Name;
    const char* Text;
    const char* Want;
  } cases[] = {
      {"simple", "<!DOCTYPE svg [<!ENTITY w \"100\">]><svg width=\"&w;\"/>",
       "<!DOCTYPE svg [<!ENTITY w \"100\">]><svg width=\"100\"/>"},
      {"an entity that names itself is replaced once", "<!DOCTYPE s [<!ENTITY e \"a&e;b\">]><s>&e;</s>",
       "<!DOCTYPE s [<!ENTITY e \"aa&e;bb\">]><s>a&e;b</s>"},
      {"a later entity sees an earlier one expanded", "<!DOCTYPE s [<!ENTITY a \"x\"><!ENTITY b \"&a;&a;\">]><s>&b;</s>",
       "<!DOCTYPE s [<!ENTITY a \"x\"><!ENTITY b \"xx\">]><s>xx</s>"},
      {"parameter and external entities are skipped",
       "<!DOCTYPE s [<!ENTITY % p \"no\"><!ENTITY ext SYSTEM \"file:///etc/passwd\"><!ENTITY q 'yes'>]><s>&p;&ext;&q;</s>",
       "<!DOCTYPE s [<!ENTITY % p \"no\"><!ENTITY ext SYSTEM \"file:///etc/passwd\"><!ENTITY q 'yes'>]><s>&p;&ext;yes</s>"},
      {"no subset", "<!DOCTYPE s><s>&a;</s>", "<!DOCTYPE s><s>&a;</s>"},
      {"an unterminated value ends at the subset", "<!DOCTYPE s [<!ENTITY a \"xy]><s>&a;</s>",
       "<!DOCTYPE s [<!ENTITY a \"xy]><s>xy</s>"},
      {"a value may shrink the text", "<!DOCTYPE s [<!ENTITY long ''><!ENTITY b 'B'>]><s>&long;&b;</s>",
       "<!DOCTYPE s [<!ENTITY long ''><!ENTITY b 'B'>]><s>B</s>"},
  };
  for (const auto& c : cases) {
    // A copy, because the expansion changes the text in place.
    std::string text = c.Text;
    const size_t from = text.find("<!DOCTYPE");
    const size_t close = text.find("]>");
    const size_t limit = close == std::string::npos ? text.find('>') : close + 1;
    // Starts non-empty to show that a successful call clears an earlier message.
    std::string error = "stale";
    EXPECT_TRUE(ExpandEntities(text, from, limit, &error)) << c.Name;
    EXPECT_TRUE(error.empty()) << c.Name;
    EXPECT_EQ(text, c.Want) << c.Name;
  }
  // The subset must lie inside [from, limit].
  std::string text = "<!DOCTYPE s><s>[<!ENTITY a 'x'>]&a;</s>";
  // The limit is the '>' at index 11, so the bracket in the content is not taken for a subset and
  // &a; stays.
  EXPECT_TRUE(ExpandEntities(text, 0, text.find('>')));
  EXPECT_EQ(text, "<!DOCTYPE s><s>[<!ENTITY a 'x'>]&a;</s>");
}

TEST(VellomaSimpleXml, EntityExpansionBombsAreRefused) {
  // Billion laughs: ten entities, each ten references to the one before.
  std::string laughs = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Every level multiplies by ten: lol9 stands for 10^9 copies of the 3-byte "lol", about 3 GB.
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k)
      laughs += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    laughs += "\">";
  }
  laughs += "]><lolz>&lol9;</lolz>";
  // One large value used many times (quadratic blow-up).
  std::string quadratic = "<!DOCTYPE s [<!ENTITY a \"" + std::string(100000, 'a') + "\">]><s>";
  // No nesting here: 1000 references to 100,000 bytes would give 100 million.
  for (int i = 0; i < 1000; ++i)
    quadratic += "&a;";
  quadratic += "</s>";
  // Many entities, each scanning the whole text.
  std::string busy = "<!DOCTYPE s [";
  // These entities are never referenced, so the text would not grow. The cost is the search:
  // 20,000 passes over more than 200,000 characters are over 4 billion steps, which a limit on
  // size alone would not catch.
  for (int i = 0; i < 20000; ++i)
    busy += "<!ENTITY e" + std::to_string(i) + " 'v'>";
  busy += "]><s>" + std::string(200000, 'x') + "</s>";
  for (const std::string* bomb : {&laughs, &quadratic, &busy}) {
    std::string text = *bomb;
    std::string error;
    EXPECT_FALSE(ExpandEntities(text, 0, text.find("]>") + 1, &error));
    // A refusal must leave no partly expanded text behind, even when some entities could have been
    // replaced before the limit was met.
    EXPECT_EQ(text, *bomb) << "the text stays as it was";
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
  }
}

TEST(VellomaSimpleXml, HostileInputNeverCrashes) {
  const std::string_view pieces[] = {"<", ">", "/", "=", "'", "\"", "&", ";", "#", "x", "<!--", "-->", "<![CDATA[",
                                     "]]>", "<?", "?>", "<!", ":", " ", "\xC3", "\xFF", "&#x1F600;", "&#0;"};
  // A fixed seed makes every run try the same 2000 texts, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Lengths go from 1 to 64 pieces and start over every 64 rounds.
    const int length = 1 + round % 64;
    for (int i = 0; i < length; ++i) {
      // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on every
      // platform.
      seed = seed * 1103515245u + 12345u;
      // Uses the upper bits, because the low bits of such a generator repeat after very short
      // periods.
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    std::string error;
    auto document = ReadXMLDocument(text, &error);
    // Reading has two allowed outcomes: a document with a root element, or none and a message that
    // says why.
    if (document)
      EXPECT_NE(document->DocumentElement, nullptr);
    else
      EXPECT_FALSE(error.empty()) << text;
    // The random text stands both inside the subset and after it, so broken declarations and
    // references meet. The result is not checked, as either answer is allowed; the call only has
    // to return.
    std::string expanded = "<!DOCTYPE a [" + text + "]>" + text;
    ExpandEntities(expanded, 0, expanded.size());
  }
}

} // namespace
} // namespace lorimand

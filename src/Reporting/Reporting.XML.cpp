/*
 * Writes a report as XML elements, with column titles turned into element names and texts reduced
 * to characters XML can carry. Creating the writer puts out the declaration and opens the root
 * element; each table then holds its records and, after them, an optional summary. WriteHeader has
 * to run before the first value, because values take their element names from it by position, and
 * Finish closes the root.
 */
#include "Reporting/Reporting.XML.h"

namespace lorimand {

namespace {

// The gaps in the ranges are deliberate: 0xD7 and 0xF7 are the multiplication and division signs.
// The colon is left out too, since XML reserves it for namespace prefixes.
bool IsNameStartChar(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Other control characters, surrogates, U+FFFE and U+FFFF are barred from XML 1.0 even as
// character references, so escaping could not save them.
bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

}  // namespace

std::string MakeXmlName(std::string_view key) {
  std::string name;
  name.reserve(key.size() + 1);
  bool first = true;
  ForEachCodePoint(key, [&](char32_t cp) {
    // A first character that may only appear later in a name is kept behind an underscore: "2 x"
    // becomes "_2-x".
    if (first && !IsNameStartChar(cp)) name += '_';
    first = false;
    // U+FFFD marks an ill-formed byte here, not a character of the title.
    if (IsNameChar(cp) && cp != 0xFFFD)
      AppendUtf8(name, cp);
    else
      name += '-';
  });
  // An element cannot go without a name, so an empty key still yields one.
  if (name.empty()) name.push_back('_');
  return name;
}

// Text of printable ASCII, tabs and line ends is returned as it is; any other byte sends the whole
// text through decoding, where each code point XML forbids becomes U+FFFD. Markup characters such
// as "<" pass through unescaped.
std::string XmlSafeText(std::string_view text) {
  bool clean = true;
  for (unsigned char c : text) {
    if (c < 0x20 ? (c != 0x9 && c != 0xA && c != 0xD) : c >= 0x80) {
      clean = false;
      break;
    }
  }
  if (clean) return std::string(text);
  std::string out;
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp) { AppendUtf8(out, IsXmlChar(cp) ? cp : U'\uFFFD'); });
  return out;
}

TXMLWriter::TXMLWriter(std::ostream& stream, TTextEncoding encoding) : TTagStreamWriter(stream, encoding) {
  WriteLine("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  OpenTag("root");
}

TXMLReportWriter::TXMLReportWriter(std::ostream& stream)
    : FWriter(std::make_unique<TXMLWriter>(stream, TTextEncoding::UTF8)) {}

TXMLReportWriter::~TXMLReportWriter() = default;

void TXMLReportWriter::BeginTable(const std::string& identifier, const std::string& caption) {
  // EndTable closes tags down to this depth, whether "records" or just the table itself is still
  // open.
  FTableDepth = FWriter->Depth();
  FWriter->OpenTag("table", identifier.empty() ? std::string() : MarkupAttribute("id", XmlSafeText(identifier)));
  if (!caption.empty()) FWriter->WriteElement("caption", XmlSafeText(caption));
  FWriter->OpenTag("records");
}

void TXMLReportWriter::EndTable() {
  while (FWriter->Depth() > FTableDepth) FWriter->CloseTag();
}

void TXMLReportWriter::WriteHeader(const std::vector<std::string>& titles) {
  FNames.clear();
  for (const auto& title : titles) FNames.push_back(MakeXmlName(TitleToKey(title)));
}

void TXMLReportWriter::BeginRecord() { FWriter->OpenTag("record"); }

void TXMLReportWriter::WriteValue(const std::string& text) {
  if (FColumn >= FNames.size()) throw ELorimandError("A report row has more values than the table has columns.");
  FWriter->WriteElement(FNames[FColumn], XmlSafeText(text));
  ++FColumn;
}

void TXMLReportWriter::EndRecord() {
  FWriter->CloseTag();
  FColumn = 0;
}

void TXMLReportWriter::BeginSummary() {
  // Closes "records", which makes the summary its sibling; records therefore have to come first.
  FWriter->CloseTag();
  FWriter->OpenTag("summary");
}

void TXMLReportWriter::EndSummary() {
  FWriter->CloseTag();
  FColumn = 0;
}

void TXMLReportWriter::Finish() {
  FWriter->CloseAll();
  FWriter->Stream().flush();
}

}  // namespace lorimand

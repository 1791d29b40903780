/*
 * Builds a report as one HTML page, written to the stream while the report calls arrive. Creating
 * the report writer already puts out the head and opens the body; tables, rows and cells then
 * become nested tags, each Begin call opening a tag that the matching End call closes. Finish has
 * to come last, because the body and html tags stay open until then.
 */
#include "Reporting/Reporting.HTML.h"

namespace lorimand {

// The .sum rule takes effect through the class that BeginSummary puts on its row, so the two names
// have to change together.
const char* const kHTMLReportStyle =
    "th { background-color: gold; }\r\n"
    "td { background-color: lightyellow; padding: 10px; }\r\n"
    ".sum {font-weight: bold; }\r\n"
    "table { border-spacing: 2px; }";

THTMLWriter::THTMLWriter(std::ostream& stream, TTextEncoding encoding, const std::string& title)
    : TTagStreamWriter(stream, encoding) {
  WriteLine("<!DOCTYPE html>");
  OpenTag("html");
  OpenTag("head");
  WriteTag("meta", "charset=\"UTF-8\"");
  WriteElement("title", title);
  WriteElement("style", kHTMLReportStyle);
  // Closes head, so that body becomes its sibling inside html.
  CloseTag();
  OpenTag("body");
}

THTMLReportWriter::THTMLReportWriter(std::ostream& stream, const std::string& title)
    : FWriter(std::make_unique<THTMLWriter>(stream, TTextEncoding::UTF8, title)) {}

THTMLReportWriter::~THTMLReportWriter() = default;

void THTMLReportWriter::BeginTable(const std::string& identifier, const std::string& caption) {
  FWriter->OpenTag("table", identifier.empty() ? std::string() : MarkupAttribute("id", identifier));
  // HTML wants the caption as the table's first child, so it is written before any row.
  if (!caption.empty()) FWriter->WriteElement("caption", caption);
}

void THTMLReportWriter::EndTable() { FWriter->CloseTag(); }

void THTMLReportWriter::WriteHeader(const std::vector<std::string>& titles) {
  FWriter->OpenTag("tr");
  for (const auto& title : titles) FWriter->WriteElement("th", title);
  FWriter->CloseTag();
}

void THTMLReportWriter::BeginRecord() { FWriter->OpenTag("tr"); }
void THTMLReportWriter::EndRecord() { FWriter->CloseTag(); }
void THTMLReportWriter::BeginSummary() { FWriter->OpenTag("tr", "class=\"sum\""); }
void THTMLReportWriter::EndSummary() { FWriter->CloseTag(); }

void THTMLReportWriter::WriteValue(const std::string& text) { FWriter->WriteElement("td", text); }

void THTMLReportWriter::Finish() {
  FWriter->CloseAll();
  FWriter->Stream().flush();
}

}  // namespace lorimand

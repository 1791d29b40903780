/*
 * Writes tables as separated lines through a stream writer that puts the byte-order mark first.
 * The separator is checked once at construction and then used both between values and to decide
 * which values need quotes. WriteHeader sets the column count that WriteValue relies on, so it
 * comes before the records.
 */
#include "Reporting/Reporting.CSV.h"

namespace lorimand {

std::string UsableListSeparator(const std::string& systemValue) {
  // An empty separator would be found in every text, so NeedsQuotes would always be true and the
  // values would run together.
  if (systemValue.empty() || systemValue.find_first_of("\"\r\n") != std::string::npos) return ",";
  return SanitizeReportUtf8(systemValue);
}

const std::string& ListSeparator() {
  static const std::string separator = UsableListSeparator(SystemListSeparator());
  return separator;
}

TCSVReportWriter::TCSVReportWriter(std::ostream& stream) : TCSVReportWriter(stream, ListSeparator()) {}

TCSVReportWriter::TCSVReportWriter(std::ostream& stream, std::string separator)
    : FSeparator(UsableListSeparator(separator)),
      FWriter(std::make_unique<TBOMStreamWriter>(stream, TTextEncoding::UTF8)) {}

TCSVReportWriter::~TCSVReportWriter() = default;

std::string TCSVReportWriter::Quote(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    // A quote inside the text is doubled: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

bool TCSVReportWriter::NeedsQuotes(const std::string& text) const {
  return text.find_first_of(" \"\r\n") != std::string::npos || text.find(FSeparator) != std::string::npos;
}

void TCSVReportWriter::BeginTable(const std::string& /*identifier*/, const std::string& caption) {
  if (FWriter->Stream().tellp() != 0 || !caption.empty()) {
    // The caption is a line of its own; quoted only where it would otherwise split.
    FWriter->WriteLine(NeedsQuotes(caption) ? Quote(caption) : caption);
  }
}

void TCSVReportWriter::EndTable() { FWriter->WriteNewLine(); }

void TCSVReportWriter::BeginRecord() { FColumn = 0; }

void TCSVReportWriter::EndRecord() { FWriter->WriteNewLine(); }

void TCSVReportWriter::BeginSummary() { BeginRecord(); }

void TCSVReportWriter::EndSummary() { EndRecord(); }

void TCSVReportWriter::WriteHeader(const std::vector<std::string>& titles) {
  FColumnCount = static_cast<int32_t>(titles.size());
  FColumn = 0;
  std::string line;
  for (size_t i = 0; i < titles.size(); ++i) {
    if (i > 0) line += FSeparator;
    line += Quote(titles[i]);
  }
  FWriter->WriteLine(line);
}

void TCSVReportWriter::WriteValue(const std::string& text) {
  FWriter->Write(NeedsQuotes(text) ? Quote(text) : text);
  if (FColumn < INT32_MAX) ++FColumn;
  // The separator follows a value only while columns remain: with three titles it comes after the
  // first and second value, not after the third.
  if (FColumn < FColumnCount) FWriter->Write(FSeparator);
}

void TCSVReportWriter::Finish() { FWriter->Stream().flush(); }

}  // namespace lorimand

/*
 * Collects a whole table in memory and lays it out at its end, because a column's width is known
 * only once its last value is in. WriteHeader sets up one list per column, WriteValue appends to
 * the lists from left to right, and EndTable measures, prints and empties them. The caption is
 * written at once, ahead of the table.
 */
#include "Reporting/Reporting.TXT.h"

#include <algorithm>

namespace lorimand {

TTextReportWriter::TTextReportWriter(std::ostream& stream)
    : FWriter(std::make_unique<TBOMStreamWriter>(stream, TTextEncoding::UTF8)) {}

TTextReportWriter::~TTextReportWriter() = default;

void TTextReportWriter::BeginTable(const std::string& /*identifier*/, const std::string& caption) {
  // With an empty caption, the line is written only when the stream has moved past its start,
  // which sets a later table apart from the one before.
  if (FWriter->Stream().tellp() != 0 || !caption.empty()) FWriter->WriteLine(caption);
}

void TTextReportWriter::WriteHeader(const std::vector<std::string>& titles) {
  FColumnCount = static_cast<int32_t>(titles.size());
  FColumn = 0;
  FColumns.clear();
  for (const auto& title : titles) FColumns.push_back({title});
}

void TTextReportWriter::BeginRecord() { FColumn = 0; }
void TTextReportWriter::EndRecord() {}
void TTextReportWriter::BeginSummary() { FColumn = 0; }
void TTextReportWriter::EndSummary() {}

void TTextReportWriter::WriteValue(const std::string& text) {
  if (FColumn < 0 || FColumn >= FColumnCount)
    throw ELorimandError("A report row has more values than the table has columns.");
  // The lists hold no row numbers, so a record has to supply a value for every column, even an
  // empty one, to keep later records aligned.
  FColumns[static_cast<size_t>(FColumn)].push_back(text);
  ++FColumn;
}

void TTextReportWriter::EndTable() {
  const size_t count = FColumns.size();
  std::vector<size_t> widths(count, 0);
  size_t rows = 0;
  for (size_t c = 0; c < count; ++c) {
    for (const auto& entry : FColumns[c]) widths[c] = std::max(widths[c], Utf8Length(entry));
    rows = std::max(rows, FColumns[c].size());
  }
  std::string line;
  for (size_t r = 0; r < rows; ++r) {
    line.clear();
    for (size_t c = 0; c < count; ++c) {
      static const std::string kEmpty;
      const std::string& entry = r < FColumns[c].size() ? FColumns[c][r] : kEmpty;
      // Cannot drop below zero, as the width is the column's longest entry. In a second column of
      // width 5, "ab" gets 3 spaces plus 1 as the gap.
      const size_t pad = widths[c] - Utf8Length(entry) + (c > 0 ? 1 : 0);
      line.append(pad, ' ');
      line += entry;
    }
    line += "\r\n";
    // Row 0 holds the titles and is underlined across each column's full width.
    if (r == 0) {
      for (size_t c = 0; c < count; ++c) {
        if (c > 0) line += ' ';
        line.append(widths[c], '=');
      }
      line += "\r\n";
    }
    FWriter->Write(line);
  }
  FColumns.clear();
  FColumnCount = 0;
  FColumn = 0;
}

void TTextReportWriter::Finish() { FWriter->Stream().flush(); }

}  // namespace lorimand

#pragma once

// Comma-separated values for spreadsheets: UTF-8 with a byte-order mark, lines
// ended by CR LF, values separated by the list separator of the user's regional
// settings.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Reporting/Reporting.Base.h"

namespace lorimand {

// The list separator of the user's regional settings, read once on first use: ","
// with English settings, ";" in many other regions. "," where the system has none
// that can separate values (empty, or holding a quote or a line break).
const std::string& ListSeparator();
// The separator as the system reports it now (empty when it reports none).
std::string SystemListSeparator();
// The separator that ListSeparator gives for a system value.
std::string UsableListSeparator(const std::string& systemValue);

class TCSVReportWriter : public TReportWriter {
 public:
  // Uses ListSeparator().
  explicit TCSVReportWriter(std::ostream& stream);
  TCSVReportWriter(std::ostream& stream, std::string separator);
  ~TCSVReportWriter() override;

  void BeginTable(const std::string& identifier, const std::string& caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& titles) override;
  void WriteValue(const std::string& text) override;
  void Finish() override;
  bool IsPresentationFormat() const override { return false; }

  // The text between double quotes with its double quotes doubled.
  static std::string Quote(const std::string& text);
  // True when the text must be quoted: it holds a space, a double quote, the
  // separator, a CR or an LF.
  bool NeedsQuotes(const std::string& text) const;

 private:
  int32_t FColumnCount = 0;
  int32_t FColumn = 0;
  std::string FSeparator;
  std::unique_ptr<TBOMStreamWriter> FWriter;
};

}  // namespace lorimand

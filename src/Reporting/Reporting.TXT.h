#pragma once

// A column-aligned plain-text table for reading: UTF-8 with a byte-order mark,
// lines ended by CR LF, every entry right-aligned in its column.

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Reporting/Reporting.Base.h"

namespace lorimand {

class TTextReportWriter : public TReportWriter {
 public:
  explicit TTextReportWriter(std::ostream& stream);
  ~TTextReportWriter() override;

  void BeginTable(const std::string& identifier, const std::string& caption) override;
  // Lays the collected table out.
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& titles) override;
  // Raises ELorimandError for a value past the last column.
  void WriteValue(const std::string& text) override;
  void Finish() override;
  bool IsPresentationFormat() const override { return true; }

 private:
  int32_t FColumnCount = 0;
  int32_t FColumn = 0;
  // One list per column: its title, then its values in record order.
  std::vector<std::vector<std::string>> FColumns;
  std::unique_ptr<TBOMStreamWriter> FWriter;
};

}  // namespace lorimand

#pragma once

// A small styled HTML page holding the report's tables: UTF-8 without a byte-order
// mark, one space of indentation per open element, lines ended by CR LF.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Reporting/Reporting.Base.h"

namespace lorimand {

// The style sheet of the page, its lines joined by CR LF.
extern const char* const kHTMLReportStyle;

// A tag writer that writes the page head (doctype, title, style) when it is created
// and leaves the body element open.
class THTMLWriter : public TTagStreamWriter {
 public:
  THTMLWriter(std::ostream& stream, TTextEncoding encoding, const std::string& title);
};

class THTMLReportWriter : public TReportWriter {
 public:
  // The title is the page's title element ("Lorimand" for the host list).
  THTMLReportWriter(std::ostream& stream, const std::string& title);
  ~THTMLReportWriter() override;

  void BeginTable(const std::string& identifier, const std::string& caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  void WriteHeader(const std::vector<std::string>& titles) override;
  void WriteValue(const std::string& text) override;
  // Closes the body and html elements.
  void Finish() override;
  bool IsPresentationFormat() const override { return true; }

 private:
  std::unique_ptr<THTMLWriter> FWriter;
};

}  // namespace lorimand

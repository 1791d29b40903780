#pragma once

// An XML document of the report's tables, its element names taken from the column
// titles: UTF-8 without a byte-order mark, one space of indentation per open
// element, lines ended by CR LF.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Reporting/Reporting.Base.h"

namespace lorimand {

// A valid XML element name (without namespace colon) made from a key: every
// character that cannot stand in a name becomes "-", and "_" goes in front when the
// first character cannot begin one (a digit, "-", "."); "_" for an empty key.
std::string MakeXmlName(std::string_view key);
// The text with every character that XML 1.0 does not allow (C0 controls but tab,
// LF and CR; U+FFFE, U+FFFF; ill-formed UTF-8) replaced by U+FFFD.
std::string XmlSafeText(std::string_view text);

// A tag writer that writes the XML declaration when it is created and leaves the
// root element open.
class TXMLWriter : public TTagStreamWriter {
 public:
  TXMLWriter(std::ostream& stream, TTextEncoding encoding);
};

class TXMLReportWriter : public TReportWriter {
 public:
  explicit TXMLReportWriter(std::ostream& stream);
  ~TXMLReportWriter() override;

  void BeginTable(const std::string& identifier, const std::string& caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  // Derives the element names of the columns; writes nothing.
  void WriteHeader(const std::vector<std::string>& titles) override;
  // Raises ELorimandError for a value past the last column.
  void WriteValue(const std::string& text) override;
  // Closes the root element.
  void Finish() override;
  bool IsPresentationFormat() const override { return false; }

  const std::vector<std::string>& Names() const { return FNames; }

 private:
  size_t FColumn = 0;
  size_t FTableDepth = 0;
  std::vector<std::string> FNames;
  std::unique_ptr<TXMLWriter> FWriter;
};

}  // namespace lorimand

#pragma once

// The report as JSON: a root object with an array "tables" of table objects, each
// with its identifier, caption and an array "records" of objects keyed by the
// column titles. UTF-8 without a byte-order mark, one item per line, one space of
// indentation per open container, lines ended by CR LF. Every value is a string.

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "Reporting/Reporting.Base.h"

namespace lorimand {

enum TContainerType : uint8_t { ctObject, ctArray };

struct TContainer {
  bool First = true;  // nothing written into the container yet
  TContainerType ContainerType = ctObject;
};

// The text as a JSON string (RFC 8259): quotes, backslash escapes for the quote,
// the backslash and the control characters U+0000..U+001F.
std::string JsonString(std::string_view text);

// A streaming JSON writer that keeps the stack of open containers. Misuse (a value
// outside an object, an array inside an array, closing with nothing open) raises
// ELorimandError. The destructor closes what is still open, silently.
class TJsonWriter : public TStreamWriter {
 public:
  TJsonWriter(std::ostream& stream, TTextEncoding encoding);
  ~TJsonWriter() override;

  // Named when the name is not empty.
  void BeginObject(std::string_view name = {});
  void BeginArray(std::string_view name = {});
  void EndContainer();
  void EndAll();
  // One string member of the innermost object.
  void WriteValue(std::string_view name, std::string_view text);
  size_t Depth() const { return FStack.size(); }

 private:
  void Separate();
  void Indent(std::string& line) const { line.append(FStack.size(), ' '); }
  std::vector<TContainer> FStack;
};

class TJSONReportWriter : public TReportWriter {
 public:
  explicit TJSONReportWriter(std::ostream& stream);
  ~TJSONReportWriter() override;

  void BeginTable(const std::string& identifier, const std::string& caption) override;
  void EndTable() override;
  void BeginRecord() override;
  void EndRecord() override;
  void BeginSummary() override;
  void EndSummary() override;
  // Derives the keys of the columns; writes nothing.
  void WriteHeader(const std::vector<std::string>& titles) override;
  // Raises ELorimandError for a value past the last column.
  void WriteValue(const std::string& text) override;
  // Closes "tables" and the root object.
  void Finish() override;
  bool IsPresentationFormat() const override { return false; }

 private:
  size_t FColumn = 0;
  size_t FTableDepth = 0;
  std::vector<std::string> FNames;
  std::unique_ptr<TJsonWriter> FWriter;
};

}  // namespace lorimand

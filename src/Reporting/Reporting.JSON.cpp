/*
 * Turns the calls of a report into nested JSON objects and arrays that go to the stream as they
 * are made. The lower writer keeps a stack of open containers and derives commas, indentation and
 * closing brackets from it; the report writer maps tables, records and values onto those
 * containers. WriteHeader has to run before the first value, since its keys name the values, and
 * Finish closes what is still open.
 */
#include "Reporting/Reporting.JSON.h"

namespace lorimand {

std::string JsonString(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char ch : text) {
    // As a signed char, a byte from 0x80 up would be negative and pass for a control character
    // below; unsigned, it reaches the output unchanged and UTF-8 sequences stay whole.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
        break;
    }
  }
  out += '"';
  return out;
}

TJsonWriter::TJsonWriter(std::ostream& stream, TTextEncoding encoding) : TStreamWriter(stream, encoding) {}

TJsonWriter::~TJsonWriter() {
  try {
    EndAll();
  } catch (...) {
    // A destructor reports nothing; callers that care call EndAll first.
  }
}

// Runs before each item is written. Items carry no line end of their own, so the comma can still
// follow the previous one; the first item of a container only clears the flag, and the root has no
// container to separate in.
void TJsonWriter::Separate() {
  if (FStack.empty()) return;
  TContainer& top = FStack.back();
  if (top.First) {
    top.First = false;
  } else {
    Write(",\r\n");
  }
}

void TJsonWriter::BeginObject(std::string_view name) {
  Separate();
  std::string line;
  Indent(line);
  if (!name.empty()) {
    line += JsonString(name);
    line += ": {\r\n";
  } else {
    line += "{\r\n";
  }
  Write(line);
  FStack.push_back({true, ctObject});
}

void TJsonWriter::BeginArray(std::string_view name) {
  if (!FStack.empty() && FStack.back().ContainerType == ctArray)
    throw ELorimandError("Arrays can only contain objects");
  Separate();
  std::string line;
  Indent(line);
  if (!name.empty()) {
    line += JsonString(name);
    line += ": [\r\n";
  } else {
    line += "[\r\n";
  }
  Write(line);
  FStack.push_back({true, ctArray});
}

void TJsonWriter::EndContainer() {
  if (FStack.empty()) throw ELorimandError("No open array or object to close");
  const TContainerType type = FStack.back().ContainerType;
  // Popped before indenting, so that the closing bracket lines up with the line that opened the
  // container.
  FStack.pop_back();
  std::string line = "\r\n";
  Indent(line);
  line += type == ctObject ? '}' : ']';
  Write(line);
}

void TJsonWriter::EndAll() {
  while (!FStack.empty()) EndContainer();
}

void TJsonWriter::WriteValue(std::string_view name, std::string_view text) {
  if (FStack.empty()) throw ELorimandError("No open container to write a value.");
  if (FStack.back().ContainerType == ctArray) throw ELorimandError("Values can only be written within an object.");
  Separate();
  std::string line;
  Indent(line);
  line += JsonString(name);
  line += ": ";
  line += JsonString(text);
  Write(line);
}

TJSONReportWriter::TJSONReportWriter(std::ostream& stream)
    : FWriter(std::make_unique<TJsonWriter>(stream, TTextEncoding::UTF8)) {
  FWriter->BeginObject();
  FWriter->BeginArray("tables");
}

TJSONReportWriter::~TJSONReportWriter() = default;

void TJSONReportWriter::BeginTable(const std::string& identifier, const std::string& caption) {
  // The depth outside the table, which is 2 while just the root object and "tables" are open.
  FTableDepth = FWriter->Depth();
  FWriter->BeginObject();
  if (!identifier.empty()) FWriter->WriteValue("id", identifier);
  if (!caption.empty()) FWriter->WriteValue("caption", caption);
  FWriter->BeginArray("records");
}

// Closes down to the depth BeginTable noted, because the number of open containers varies: from 4
// to 2 when "records" is still open, from 3 to 2 after a summary has closed it.
void TJSONReportWriter::EndTable() {
  while (FWriter->Depth() > FTableDepth) FWriter->EndContainer();
}

void TJSONReportWriter::WriteHeader(const std::vector<std::string>& titles) {
  FNames.clear();
  for (const auto& title : titles) FNames.push_back(TitleToKey(title));
}

void TJSONReportWriter::BeginRecord() { FWriter->BeginObject(); }

void TJSONReportWriter::WriteValue(const std::string& text) {
  if (FColumn >= FNames.size()) throw ELorimandError("A report row has more values than the table has columns.");
  FWriter->WriteValue(FNames[FColumn], text);
  ++FColumn;
}

void TJSONReportWriter::EndRecord() {
  FWriter->EndContainer();
  // The next record starts again at the first key; WriteHeader does not reset the column.
  FColumn = 0;
}

// Ends the "records" array and puts "summary" beside it in the table object, so the summary has to
// follow the last record.
void TJSONReportWriter::BeginSummary() {
  FWriter->EndContainer();
  FWriter->BeginObject("summary");
}

void TJSONReportWriter::EndSummary() {
  FWriter->EndContainer();
  FColumn = 0;
}

void TJSONReportWriter::Finish() {
  FWriter->EndAll();
  FWriter->Stream().flush();
}

}  // namespace lorimand

#pragma once

// The report writer interface every file format implements, and the small writers
// underneath: text to bytes of an encoding (optionally after a byte-order mark), and
// an indenting, escaping writer of nested elements for the markup formats.

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScError.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Text helpers
// ---------------------------------------------------------------------------

// The encodings the stream writers can produce. Reports always use UTF-8.
enum class TTextEncoding : uint8_t { UTF8, UTF16LE, UTF16BE };

// The byte-order mark of an encoding: EF BB BF, FF FE or FE FF.
std::string_view EncodingPreamble(TTextEncoding encoding);

// Calls fn(codePoint) for every character of a UTF-8 text; every byte that does not
// start or continue a well-formed sequence yields U+FFFD (one per maximal ill-formed
// subpart, as the WHATWG decoder does).
template <typename Fn>
void ForEachCodePoint(std::string_view text, Fn&& fn);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string SanitizeReportUtf8(std::string_view text);
// Number of characters (code points) of a UTF-8 text, ill-formed bytes counted as
// their replacement characters.
size_t Utf8Length(std::string_view text);
// Appends the UTF-8 form of a code point (U+FFFD for a surrogate or a value past U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);
// The UTF-8 text in another encoding, ill-formed sequences as U+FFFD.
std::string EncodeText(std::string_view utf8, TTextEncoding encoding);

// The key a column title gives in the data formats: the title in lower case (in the
// program's locale) with every space replaced by "-".
std::string TitleToKey(std::string_view title);

// ---------------------------------------------------------------------------
// Report writer interface
// ---------------------------------------------------------------------------

// One report file format. A report is a sequence of tables; for each table the
// caller calls BeginTable, WriteHeader, then for every record BeginRecord, one
// WriteValue per column and EndRecord, then at most one summary row (BeginSummary,
// values, EndSummary), then EndTable. Finish writes the closing parts of the
// document and may raise on a write failure; the destructor finishes a document
// that was not finished, silently. The output stream belongs to the caller and
// must outlive the writer.
class TReportWriter {
 public:
  virtual ~TReportWriter() = default;
  TReportWriter(const TReportWriter&) = delete;
  TReportWriter& operator=(const TReportWriter&) = delete;

  // Empty texts mean "none".
  virtual void BeginTable(const std::string& identifier, const std::string& caption) = 0;
  virtual void EndTable() = 0;
  virtual void BeginRecord() = 0;
  virtual void EndRecord() = 0;
  virtual void BeginSummary() = 0;
  virtual void EndSummary() = 0;
  virtual void WriteHeader(const std::vector<std::string>& titles) = 0;
  virtual void WriteValue(const std::string& text) = 0;
  virtual void Finish() = 0;
  // True for the formats meant for reading (HTML, text), false for data formats.
  virtual bool IsPresentationFormat() const = 0;

 protected:
  TReportWriter() = default;
};

// ---------------------------------------------------------------------------
// Stream writers
// ---------------------------------------------------------------------------

// Writes text to a byte stream in one encoding. A failed write raises
// ELorimandError; the stream is not owned.
class TStreamWriter {
 public:
  TStreamWriter(std::ostream& stream, TTextEncoding encoding);
  virtual ~TStreamWriter() = default;
  TStreamWriter(const TStreamWriter&) = delete;
  TStreamWriter& operator=(const TStreamWriter&) = delete;

  // The UTF-8 text encoded; nothing for an empty text.
  void Write(std::string_view text);
  // The text followed by CR LF.
  void WriteLine(std::string_view text);
  void WriteNewLine();
  // Bytes as they are; nothing for none.
  void WriteBytes(std::span<const uint8_t> bytes);

  std::ostream& Stream() const { return FStream; }
  TTextEncoding Encoding() const { return FEncoding; }

 protected:
  void WriteRaw(std::string_view bytes);

 private:
  std::ostream& FStream;
  TTextEncoding FEncoding;
};

// A stream writer that starts the stream with the encoding's byte-order mark when
// the stream is empty (position 0) at construction.
class TBOMStreamWriter : public TStreamWriter {
 public:
  TBOMStreamWriter(std::ostream& stream, TTextEncoding encoding);
};

// Writes nested elements one per line, indented by one space per open element,
// with texts escaped. The destructor closes what is still open, silently; call
// CloseAll to do it with errors reported.
class TTagStreamWriter : public TStreamWriter {
 public:
  TTagStreamWriter(std::ostream& stream, TTextEncoding encoding);
  ~TTagStreamWriter() override;

  // A line "<name attributes>"; the element stays open.
  void OpenTag(std::string_view name, std::string_view attributes = {});
  // A line "<name attributes>" for an element without content or end tag.
  void WriteTag(std::string_view name, std::string_view attributes = {});
  // A line "<name attributes>text</name>" with the text escaped.
  void WriteElement(std::string_view name, std::string_view text, std::string_view attributes = {});
  // Ends the innermost open element on a line of its own. Nothing when none is open.
  void CloseTag();
  void CloseAll();
  size_t Depth() const { return FTags.size(); }

  // & < > " ' as character references; every other byte unchanged.
  static std::string Escape(std::string_view text);

 private:
  void WriteStartLine(std::string_view name, std::string_view attributes, bool lineEnd);
  std::vector<std::string> FTags;
};

// An attribute text name="value" with the value escaped for markup.
std::string MarkupAttribute(std::string_view name, std::string_view value);

// ---------------------------------------------------------------------------
// Template definitions
// ---------------------------------------------------------------------------

template <typename Fn>
void ForEachCodePoint(std::string_view text, Fn&& fn) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80) {
      fn(static_cast<char32_t>(b));
      ++i;
      continue;
    }
    size_t need = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      fn(U'\uFFFD');
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (size_t k = 0; k < need; ++k, ++j) {
      if (j >= n || p[j] < lo || p[j] > hi) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (p[j] & 0x3F);
      lo = 0x80;
      hi = 0xBF;
    }
    if (!ok) {
      // The lead byte and the continuation bytes seen so far are one ill-formed part;
      // the byte that broke the sequence is read again.
      fn(U'\uFFFD');
      i = j;
      continue;
    }
    fn(cp);
    i = j;
  }
}

}  // namespace lorimand

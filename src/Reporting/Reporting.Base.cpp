/*
 * Turns UTF-8 report text into the bytes of one encoding and writes them to a stream the caller
 * owns. Text goes through Write, which encodes it or passes pure ASCII straight on, to WriteRaw,
 * where a failed stream raises ELorimandError. The markup writer builds its lines on top of this
 * and keeps a stack of open element names, whose size also gives the indentation. Errors while
 * closing elements reach the caller only if CloseAll runs before the destructor.
 */
#include "Reporting/Reporting.Base.h"

#include "Core/Common.Types.h"

namespace lorimand {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// ForEachCodePoint reports ill-formed bytes as U+FFFD, so a text that yields none is well formed
// and can be copied unchanged.
bool IsPlainUtf8(std::string_view text) {
  bool plain = true;
  ForEachCodePoint(text, [&](char32_t cp) {
    if (cp == U'\uFFFD') plain = false;
  });
  return plain;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

void AppendUtf16(std::string& out, char16_t unit, bool bigEndian) {
  const char hi = static_cast<char>(unit >> 8);
  const char lo = static_cast<char>(unit & 0xFF);
  if (bigEndian) {
    out += hi;
    out += lo;
  } else {
    out += lo;
    out += hi;
  }
}

}  // namespace

std::string_view EncodingPreamble(TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::UTF8:
      return "\xEF\xBB\xBF";
    case TTextEncoding::UTF16LE:
      return "\xFF\xFE";
    case TTextEncoding::UTF16BE:
      return "\xFE\xFF";
  }
  return {};
}

void AppendUtf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC takes this branch and gives E2 82 AC: its top four bits, then six, then six.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string SanitizeReportUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  // The result can outgrow this: a single stray byte becomes the three bytes of U+FFFD.
  out.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t cp) { AppendUtf8(out, cp); });
  return out;
}

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  ForEachCodePoint(text, [&](char32_t) { ++count; });
  return count;
}

std::string EncodeText(std::string_view utf8, TTextEncoding encoding) {
  if (encoding == TTextEncoding::UTF8) {
    // A U+FFFD already in the text is kept as it is either way.
    if (IsAscii(utf8) || IsPlainUtf8(utf8)) return std::string(utf8);
    return SanitizeReportUtf8(utf8);
  }
  const bool bigEndian = encoding == TTextEncoding::UTF16BE;
  std::string out;
  out.reserve(utf8.size() * 2);
  ForEachCodePoint(utf8, [&](char32_t cp) {
    if (cp >= 0x10000) {
      // Characters past U+FFFF need a surrogate pair. For U+1F600, v is F600, which gives D83D and
      // DE00, or the bytes 3D D8 00 DE in little-endian order.
      const char32_t v = cp - 0x10000;
      AppendUtf16(out, static_cast<char16_t>(0xD800 + (v >> 10)), bigEndian);
      AppendUtf16(out, static_cast<char16_t>(0xDC00 + (v & 0x3FF)), bigEndian);
    } else {
      AppendUtf16(out, static_cast<char16_t>(cp), bigEndian);
    }
  });
  return out;
}

std::string TitleToKey(std::string_view title) {
  std::string key = Locale().LowerCase(title);
  for (char& c : key)
    if (c == ' ') c = '-';
  return key;
}

// ---------------------------------------------------------------------------

TStreamWriter::TStreamWriter(std::ostream& stream, TTextEncoding encoding) : FStream(stream), FEncoding(encoding) {}

void TStreamWriter::WriteRaw(std::string_view bytes) {
  if (bytes.empty()) return;
  FStream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!FStream) throw ELorimandError("The report could not be written to its file.");
}

// Each call is decoded by itself, so a text must not be split inside a character: both halves
// would be ill-formed and come out as U+FFFD.
void TStreamWriter::Write(std::string_view text) {
  if (text.empty()) return;
  if (FEncoding == TTextEncoding::UTF8 && IsAscii(text)) {
    WriteRaw(text);
  } else {
    WriteRaw(EncodeText(text, FEncoding));
  }
}

void TStreamWriter::WriteLine(std::string_view text) {
  Write(text);
  WriteNewLine();
}

// Goes through Write rather than WriteRaw so that CR and LF become two-byte units in UTF-16.
void TStreamWriter::WriteNewLine() { Write(kCrLf); }

void TStreamWriter::WriteBytes(std::span<const uint8_t> bytes) {
  WriteRaw(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TBOMStreamWriter::TBOMStreamWriter(std::ostream& stream, TTextEncoding encoding) : TStreamWriter(stream, encoding) {
  // A stream that cannot tell its position (-1) is taken as a new one.
  if (stream.tellp() <= 0) WriteRaw(EncodingPreamble(encoding));
}

// ---------------------------------------------------------------------------

TTagStreamWriter::TTagStreamWriter(std::ostream& stream, TTextEncoding encoding) : TStreamWriter(stream, encoding) {}

TTagStreamWriter::~TTagStreamWriter() {
  // An exception leaving a destructor would end the process, so a failed write stops the closing
  // here.
  try {
    CloseAll();
  } catch (...) {
    // A destructor reports nothing; callers that care call CloseAll first.
  }
}

std::string TTagStreamWriter::Escape(std::string_view text) {
  size_t extra = 0;
  for (char c : text) {
    switch (c) {
      case '&':
      case '<':
      case '>':
      case '"':
      case '\'':
        // Five is the most a character can add: "&quot;" puts six bytes in place of one. The count
        // serves as an upper bound for the reservation and as the test for copying the text
        // unchanged.
        extra += 5;
        break;
      default:
        break;
    }
  }
  if (extra == 0) return std::string(text);
  std::string out;
  out.reserve(text.size() + extra);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Only element text is escaped by this class. Name and attributes go out as given, so attribute
// values have to be escaped beforehand, as MarkupAttribute does.
void TTagStreamWriter::WriteStartLine(std::string_view name, std::string_view attributes, bool lineEnd) {
  std::string line(FTags.size(), ' ');
  line += '<';
  line += name;
  if (!attributes.empty()) {
    line += ' ';
    line += attributes;
  }
  line += '>';
  if (lineEnd) line += kCrLf;
  Write(line);
}

void TTagStreamWriter::OpenTag(std::string_view name, std::string_view attributes) {
  // The line is written before the name is pushed: it is indented by the elements around it, and a
  // failed write leaves no element open that never got its start tag.
  WriteStartLine(name, attributes, true);
  FTags.emplace_back(name);
}

void TTagStreamWriter::WriteTag(std::string_view name, std::string_view attributes) {
  WriteStartLine(name, attributes, true);
}

void TTagStreamWriter::WriteElement(std::string_view name, std::string_view text, std::string_view attributes) {
  WriteStartLine(name, attributes, false);
  std::string end = "</";
  end += name;
  end += '>';
  end += kCrLf;
  try {
    Write(Escape(text));
  } catch (...) {
    // Keep the document balanced as far as the stream still takes bytes.
    try {
      Write(end);
    } catch (...) {
    }
    // The caller gets the first error, not the one the attempt at the end tag may have raised.
    throw;
  }
  Write(end);
}

void TTagStreamWriter::CloseTag() {
  if (FTags.empty()) return;
  std::string name = std::move(FTags.back());
  // Popping first gives the end tag the indentation of its start tag: with two elements open, the
  // inner one closes after one space. It also means a failed write does not leave the name on the
  // stack.
  FTags.pop_back();
  std::string line(FTags.size(), ' ');
  line += "</";
  line += name;
  line += '>';
  line += kCrLf;
  Write(line);
}

void TTagStreamWriter::CloseAll() {
  while (!FTags.empty()) CloseTag();
}

std::string MarkupAttribute(std::string_view name, std::string_view value) {
  std::string out(name);
  out += "=\"";
  out += TTagStreamWriter::Escape(value);
  out += '"';
  return out;
}

}  // namespace lorimand

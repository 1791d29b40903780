/*
 * Checks, byte for byte, what the plain, BOM and tag writers put into an in-memory string stream.
 * The plain writer's output is read while the writer is still alive, so it must not hold bytes
 * back. The BOM and tag writers sit in inner blocks, so what their destructors do is part of the
 * result. Escaping, length counting and key building are checked by direct calls.
 */
#include "Reporting/Reporting.Base.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lorimand {
namespace {

std::string Bytes(const std::ostringstream& s) { return s.str(); }

TEST(StreamWriter, WritesUtf8WithCrLfAndNothingForEmptyText) {
  std::ostringstream out;
  TStreamWriter w(out, TTextEncoding::UTF8);
  w.Write("");
  w.Write("a\xC3\xA9");
  w.WriteLine("b");
  w.WriteNewLine();
  const uint8_t raw[] = {0x00, 0xFF};
  w.WriteBytes(raw);
  w.WriteBytes({});
  // The explicit length 10 keeps the zero byte in the expected string: 4 bytes of text, two CR LF
  // pairs, 2 raw bytes. The literal is split before "b" because b is a hex digit and would extend
  // the \xA9 escape.
  EXPECT_EQ(Bytes(out), std::string("a\xC3\xA9" "b\r\n\r\n\x00\xFF", 10));
}

TEST(StreamWriter, ReplacesIllFormedUtf8AndEncodesUtf16) {
  struct Case {
    const char* name;
    std::string in;
    TTextEncoding enc;
    // A std::string with a given length, since the UTF-16 results contain zero bytes that would
    // end a C string.
    std::string out;
  } cases[] = {
      {"lone continuation", "a\x80z", TTextEncoding::UTF8, "a\xEF\xBF\xBDz"},
      {"truncated 3-byte", "\xE2\x82", TTextEncoding::UTF8, "\xEF\xBF\xBD"},
      {"overlong", "\xC0\xAF", TTextEncoding::UTF8, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", TTextEncoding::UTF8, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", TTextEncoding::UTF8,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"valid kept", "\xF0\x9F\x98\x80\xE6\x9D\xB1", TTextEncoding::UTF8, "\xF0\x9F\x98\x80\xE6\x9D\xB1"},
      {"utf16le", "A\xC3\xA9\xF0\x9F\x98\x80", TTextEncoding::UTF16LE,
       std::string("A\x00\xE9\x00\x3D\xD8\x00\xDE", 8)},
      {"utf16be", "A\xC3\xA9\xF0\x9F\x98\x80", TTextEncoding::UTF16BE,
       std::string("\x00" "A\x00\xE9\xD8\x3D\xDE\x00", 8)},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    TStreamWriter w(out, c.enc);
    w.Write(c.in);
    EXPECT_EQ(Bytes(out), c.out) << c.name;
  }
  // Counts code points, not bytes: a, the 4-byte emoji, the 2-byte letter and the stray 0x80,
  // which counts as one, give 4.
  EXPECT_EQ(Utf8Length("a\xF0\x9F\x98\x80\xC3\xA9\x80"), 4u);
}

TEST(StreamWriter, FailedStreamRaises) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  // Construction stands outside EXPECT_THROW, so only the write may raise on the failed stream.
  TStreamWriter w(out, TTextEncoding::UTF8);
  EXPECT_THROW(w.Write("x"), ELorimandError);
}

TEST(BOMStreamWriter, MarkOnlyOnEmptyStream) {
  struct Case {
    TTextEncoding enc;
    std::string mark;
  } cases[] = {{TTextEncoding::UTF8, "\xEF\xBB\xBF"},
               {TTextEncoding::UTF16LE, "\xFF\xFE"},
               {TTextEncoding::UTF16BE, "\xFE\xFF"}};
  for (const auto& c : cases) {
    std::ostringstream empty;
    { TBOMStreamWriter w(empty, c.enc); }
    EXPECT_EQ(Bytes(empty), c.mark);

    std::ostringstream used;
    used << "data";
    { TBOMStreamWriter w(used, c.enc); }
    EXPECT_EQ(Bytes(used), "data");
  }
}

TEST(TagStreamWriter, NestedLayoutAndEscaping) {
  std::ostringstream out;
  {
    TTagStreamWriter w(out, TTextEncoding::UTF8);
    w.OpenTag("a");
    w.OpenTag("b", "x=\"1\"");
    w.WriteElement("c", "1 < 2");
    // A lone tag leaves the depth alone, so the next element keeps the two-space indent.
    w.WriteTag("br");
    w.WriteElement("e", "");
    w.CloseTag();
    w.CloseTag();
    w.CloseTag();  // nothing open: nothing written
  }
  EXPECT_EQ(Bytes(out),
            "<a>\r\n"
            " <b x=\"1\">\r\n"
            "  <c>1 &lt; 2</c>\r\n"
            "  <br>\r\n"
            "  <e></e>\r\n"
            " </b>\r\n"
            "</a>\r\n");
  EXPECT_EQ(TTagStreamWriter::Escape("&<>\"'\xC3\xA9x"), "&amp;&lt;&gt;&quot;&apos;\xC3\xA9x");
  EXPECT_EQ(MarkupAttribute("id", "a\"b&c"), "id=\"a&quot;b&amp;c\"");
}

TEST(TagStreamWriter, DestructionClosesOpenElementsInnermostFirst) {
  std::ostringstream out;
  {
    TTagStreamWriter w(out, TTextEncoding::UTF8);
    w.OpenTag("x");
    w.OpenTag("y");
    w.OpenTag("z");
  }
  EXPECT_EQ(Bytes(out), "<x>\r\n <y>\r\n  <z>\r\n  </z>\r\n </y>\r\n</x>\r\n");
}

TEST(TagStreamWriter, DestructionOnFailedStreamDoesNotThrow) {
  std::ostringstream out;
  {
    TTagStreamWriter w(out, TTextEncoding::UTF8);
    w.OpenTag("x");
    out.setstate(std::ios::badbit);
    // Element x is still open here, so the destructor runs with the stream already failed. An
    // exception leaving it would end the test program before SUCCEED.
    EXPECT_THROW(w.WriteElement("y", "text"), ELorimandError);
  }
  SUCCEED();
}

TEST(TitleToKey, LowerCaseAndDashes) {
  EXPECT_EQ(TitleToKey("Expires Soon"), "expires-soon");
  EXPECT_EQ(TitleToKey("Name"), "name");
}

}  // namespace
}  // namespace lorimand

/*
 * Tests the report writers, the text helpers behind them, and the choice and saving of a format.
 * WriteSample drives a writer through the TReportWriter interface, so the CSV, text, XML and JSON
 * tests start from the same calls and differ in the expected bytes. Whole outputs are compared,
 * which fixes line ends, indentation and the presence of a byte order mark. Smaller tests cover
 * quoting, escaping, element names, column widths and calls that must raise.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "Reporting/Reporting.CSV.h"
#include "Reporting/Reporting.FileActions.h"
#include "Reporting/Reporting.HTML.h"
#include "Reporting/Reporting.JSON.h"
#include "Reporting/Reporting.TXT.h"
#include "Reporting/Reporting.XML.h"

namespace lorimand {
namespace {

// The CSV and text outputs must start with this mark, while the HTML, XML and JSON outputs below
// are expected without it.
const std::string kBom = "\xEF\xBB\xBF";

// A small table with a summary row, written through any writer.
void WriteSample(TReportWriter& w) {
  w.BeginTable("t1", "Cap");
  // The header comes before the records because values find their column by position: "x" goes
  // under "Col A", and so does the "1" of the summary.
  w.WriteHeader({"Col A", "B"});
  w.BeginRecord();
  w.WriteValue("x");
  w.WriteValue("y z");
  w.EndRecord();
  w.BeginSummary();
  w.WriteValue("1");
  w.WriteValue("2");
  w.EndSummary();
  w.EndTable();
  w.Finish();
}

// Header titles are quoted even when they need not be, as "B" shows. A value is quoted only if it
// holds the separator, a quote, a line break or a space, and inner quotes are doubled. The caption
// is written bare, and a blank line closes the table.
TEST(CSVReport, QuotingSeparatorAndLayout) {
  std::ostringstream out;
  TCSVReportWriter w(out, ",");
  WriteSample(w);
  EXPECT_EQ(out.str(), kBom + "Cap\r\n\"Col A\",\"B\"\r\nx,\"y z\"\r\n1,2\r\n\r\n");

  // The separator is a string because it may take several bytes in UTF-8, as in the last case.
  // Whether a value is quoted depends on it: "a;b" stays bare with "," but not with ";".
  struct Case {
    std::string value, separator, written;
  } cases[] = {
      {"plain", ",", "plain"},
      {"a,b", ",", "\"a,b\""},
      {"a;b", ",", "a;b"},
      {"a;b", ";", "\"a;b\""},
      {"a,b", ";", "a,b"},
      {"say \"hi\"", ",", "\"say \"\"hi\"\"\""},
      {"x\"y", ",", "\"x\"\"y\""},
      {"line\nbreak", ",", "\"line\nbreak\""},
      {"cr\rhere", ",", "\"cr\rhere\""},
      {"two words", ",", "\"two words\""},
      {"", ",", ""},
      {"a\xD8\x9B" "b", "\xD8\x9B", "\"a\xD8\x9B" "b\""},
  };
  for (const auto& c : cases) {
    std::ostringstream s;
    TCSVReportWriter cw(s, c.separator);
    cw.BeginTable("", "");
    cw.WriteHeader({"H"});
    cw.BeginRecord();
    cw.WriteValue(c.value);
    cw.EndRecord();
    // The table is not closed here, so the blank line at its end is missing. An empty caption
    // still takes up a line.
    EXPECT_EQ(s.str(), kBom + "\r\n\"H\"\r\n" + c.written + "\r\n") << c.value;
  }
}

TEST(CSVReport, SemicolonSeparatorAndUnusableSeparators) {
  std::ostringstream out;
  TCSVReportWriter w(out, ";");
  WriteSample(w);
  EXPECT_EQ(out.str(), kBom + "Cap\r\n\"Col A\";\"B\"\r\nx;\"y z\"\r\n1;2\r\n\r\n");
  // An empty separator, a quote or a line break would make the columns impossible to tell apart,
  // so "," takes their place.
  EXPECT_EQ(UsableListSeparator(""), ",");
  EXPECT_EQ(UsableListSeparator("\""), ",");
  EXPECT_EQ(UsableListSeparator("\n"), ",");
  EXPECT_EQ(UsableListSeparator(";"), ";");
  // The real separator belongs to the machine, so the test can ask only that there is one.
  EXPECT_FALSE(ListSeparator().empty());
}

// A column is as wide as its longest cell: "y z" makes the second one 3 wide although its title
// has one letter. A later row can widen the title line, so the widths depend on the whole table.
TEST(TextReport, RightAlignedColumns) {
  std::ostringstream out;
  TTextReportWriter w(out);
  WriteSample(w);
  EXPECT_EQ(out.str(), kBom +
                           "Cap\r\n"
                           "Col A   B\r\n"
                           "===== ===\r\n"
                           "    x y z\r\n"
                           "    1   2\r\n");
}

TEST(TextReport, WidthCountsCodePointsAndLongValuesWiden) {
  std::ostringstream out;
  TTextReportWriter w(out);
  w.BeginTable("", "");
  w.WriteHeader({"N", "Status"});
  w.BeginRecord();
  // Six bytes but two code points, so the column is 2 wide and "N" gets one space in front.
  // Counting bytes would pad it to 6.
  w.WriteValue("\xF0\x9F\x98\x80\xC3\xA9");  // two characters outside ASCII, one past the BMP
  w.WriteValue("a much longer value");
  w.EndRecord();
  w.EndTable();
  w.Finish();
  EXPECT_EQ(out.str(), kBom +
                           "\r\n"
                           " N              Status\r\n"
                           "== ===================\r\n"
                           "\xF0\x9F\x98\x80\xC3\xA9 a much longer value\r\n");
}

TEST(TextReport, TooManyValuesRaise) {
  std::ostringstream out;
  TTextReportWriter w(out);
  w.BeginTable("", "");
  w.WriteHeader({"A"});
  w.BeginRecord();
  w.WriteValue("1");
  // The surplus value raises at once, without waiting for the end of the record.
  EXPECT_THROW(w.WriteValue("2"), ELorimandError);
}

TEST(HTMLReport, PageLayoutWithSummaryAndEscapedId) {
  std::ostringstream out;
  {
    // Finish is not called here. The inner scope ends the writer before the stream is read;
    // outside it the closing tags would still be missing from the comparison. The title, id and
    // header each hold a character that needs escaping, and the empty caption must produce no
    // element.
    THTMLReportWriter w(out, "T&T");
    w.BeginTable("a\"b", "");
    w.WriteHeader({"<H>"});
    w.BeginSummary();
    w.WriteValue("1");
    w.EndSummary();
    w.EndTable();
  }  // the destructor finishes the page
  EXPECT_EQ(out.str(),
            "<!DOCTYPE html>\r\n"
            "<html>\r\n"
            " <head>\r\n"
            "  <meta charset=\"UTF-8\">\r\n"
            "  <title>T&amp;T</title>\r\n"
            "  <style>th { background-color: gold; }\r\n"
            "td { background-color: lightyellow; padding: 10px; }\r\n"
            ".sum {font-weight: bold; }\r\n"
            "table { border-spacing: 2px; }</style>\r\n"
            " </head>\r\n"
            " <body>\r\n"
            "  <table id=\"a&quot;b\">\r\n"
            "   <tr>\r\n"
            "    <th>&lt;H&gt;</th>\r\n"
            "   </tr>\r\n"
            "   <tr class=\"sum\">\r\n"
            "    <td>1</td>\r\n"
            "   </tr>\r\n"
            "  </table>\r\n"
            " </body>\r\n"
            "</html>\r\n");
}

TEST(XMLReport, SummaryReplacesRecordsAndNamesAreValid) {
  std::ostringstream out;
  TXMLReportWriter w(out);
  WriteSample(w);
  // The summary stands beside the records block, not inside it, and its elements reuse the names
  // made from the header.
  EXPECT_EQ(out.str(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<root>\r\n"
            " <table id=\"t1\">\r\n"
            "  <caption>Cap</caption>\r\n"
            "  <records>\r\n"
            "   <record>\r\n"
            "    <col-a>x</col-a>\r\n"
            "    <b>y z</b>\r\n"
            "   </record>\r\n"
            "  </records>\r\n"
            "  <summary>\r\n"
            "   <col-a>1</col-a>\r\n"
            "   <b>2</b>\r\n"
            "  </summary>\r\n"
            " </table>\r\n"
            "</root>\r\n");
}

// Characters not allowed in a name become "-", one for one, so "expires-(utc)" gives
// "expires--utc-". A first character that may appear in a name but not start it gets "_" in front,
// and an empty key becomes "_". The colon is replaced as well, since it would read as a namespace
// prefix.
TEST(XMLReport, ElementNamesAndTextAreMadeValid) {
  struct Case {
    const char* key;
    const char* name;
  } cases[] = {
      {"name", "name"},
      {"nom-d'hôte", "nom-d-hôte"},
      {"expires-(utc)", "expires--utc-"},
      {"1st", "_1st"},
      {"-x", "_-x"},
      {".x", "_.x"},
      {"ns:grade", "ns-grade"},
      {"", "_"},
      {"名前", "名前"},
      {"a\x80" "b", "a-b"},
      {"x\xC2\xB7y", "x\xC2\xB7y"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeXmlName(c.key), c.name) << c.key;
  // XML 1.0 has no way to hold most control characters or U+FFFE, even escaped, so each becomes
  // U+FFFD. Tab, CR and LF are legal and stay.
  EXPECT_EQ(XmlSafeText("a\x01\tb\x1F\xEF\xBF\xBEz\r\n"), "a\xEF\xBF\xBD\tb\xEF\xBF\xBD\xEF\xBF\xBDz\r\n");
  // Markup passes through unchanged, so this function does not replace escaping.
  EXPECT_EQ(XmlSafeText("plain <text>"), "plain <text>");

  std::ostringstream out;
  TXMLReportWriter w(out);
  w.BeginTable("", "");
  w.WriteHeader({"A"});
  w.BeginRecord();
  w.WriteValue("bell\x07");
  // After the refused value the writer can go on: the record is closed normally and keeps its
  // first value.
  EXPECT_THROW(w.WriteValue("extra"), ELorimandError);
  w.EndRecord();
  w.EndTable();
  w.Finish();
  EXPECT_NE(out.str().find("<a>bell\xEF\xBF\xBD</a>"), std::string::npos);
}

TEST(JSONReport, SummaryAndStringValues) {
  std::ostringstream out;
  TJSONReportWriter w(out);
  WriteSample(w);
  // Titles turn into keys in lower case with hyphens, and the summary values stay strings. The
  // text ends at the brace with no line end after it.
  EXPECT_EQ(out.str(),
            "{\r\n"
            " \"tables\": [\r\n"
            "  {\r\n"
            "   \"id\": \"t1\",\r\n"
            "   \"caption\": \"Cap\",\r\n"
            "   \"records\": [\r\n"
            "    {\r\n"
            "     \"col-a\": \"x\",\r\n"
            "     \"b\": \"y z\"\r\n"
            "    }\r\n"
            "   ],\r\n"
            "   \"summary\": {\r\n"
            "    \"col-a\": \"1\",\r\n"
            "    \"b\": \"2\"\r\n"
            "   }\r\n"
            "  }\r\n"
            " ]\r\n"
            "}");
}

TEST(JSONReport, StringEscapes) {
  EXPECT_EQ(JsonString("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(JsonString(std::string("\b\f\n\r\t\x01\x1F\x00", 8)), "\"\\b\\f\\n\\r\\t\\u0001\\u001f\\u0000\"");
  EXPECT_EQ(JsonString("\xC3\xA9/\x7F"), "\"\xC3\xA9/\x7F\"");
  // Numbers stay strings.
  for (const char* v : {"007", "$FF", "-1", "12345678901234567890123"}) EXPECT_EQ(JsonString(v), std::string("\"") + v + "\"");
}

TEST(JSONWriter, MisuseRaises) {
  std::ostringstream out;
  TJsonWriter w(out, TTextEncoding::UTF8);
  // With no container open there is nothing to hold a named value or to close, so both calls
  // raise.
  EXPECT_THROW(w.WriteValue("a", "b"), ELorimandError);
  EXPECT_THROW(w.EndContainer(), ELorimandError);
  w.BeginArray();
  // Array elements have no names, so a named array or value is refused inside one. The refused
  // calls must leave no trace in the output checked below.
  EXPECT_THROW(w.BeginArray("x"), ELorimandError);
  EXPECT_THROW(w.WriteValue("a", "b"), ELorimandError);
  w.BeginObject();
  w.WriteValue("k", "v");
  // Closes the object and then the array around it, so the caller need not count open levels.
  w.EndAll();
  EXPECT_EQ(out.str(), "[\r\n {\r\n  \"k\": \"v\"\r\n }\r\n]");
}

// The index counts from 1, as file dialogs do. Values outside 1 to 5, zero and negatives included,
// fall back to HTML.
TEST(ReportFormat, FilterIndexChoosesFormat) {
  EXPECT_EQ(ReportFormatFromFilterIndex(1), TReportFormat::HTML);
  EXPECT_EQ(ReportFormatFromFilterIndex(2), TReportFormat::CSV);
  EXPECT_EQ(ReportFormatFromFilterIndex(3), TReportFormat::Text);
  EXPECT_EQ(ReportFormatFromFilterIndex(4), TReportFormat::XML);
  EXPECT_EQ(ReportFormatFromFilterIndex(5), TReportFormat::JSON);
  EXPECT_EQ(ReportFormatFromFilterIndex(0), TReportFormat::HTML);
  EXPECT_EQ(ReportFormatFromFilterIndex(6), TReportFormat::HTML);
  EXPECT_EQ(ReportFormatFromFilterIndex(-1), TReportFormat::HTML);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

TEST(SaveHostReport, FormatFollowsFilterNotExtensionAndReplacesFile) {
  const auto dir = std::filesystem::temp_directory_path() / "lorimand-save-test";
  std::filesystem::create_directories(dir);
  const std::u8string u8 = (dir / "report.htm").u8string();
  const std::string name(u8.begin(), u8.end());
  // The old text is longer than the new report, so a save that overwrote without truncating would
  // leave a tail behind and fail the comparison.
  WriteWholeFile(name, "old contents that are longer than the new report will be, surely");
  const std::vector<std::string> titles = {"Name", "Host", "Grade", "Expires", "Status"};
  SaveHostReport(name, ReportFormatFromFilterIndex(2), titles, {});
  const auto bytes = ReadWholeFile(name, 1 << 20);
  const std::string text(bytes.begin(), bytes.end());
  // Neither call names a separator, so the comparison does not assume which one the machine uses.
  EXPECT_EQ(text, HostReportBytes(TReportFormat::CSV, titles, {}));
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFLorimand\r\n", 0), 0u);

  // A missing folder is reported as an error and not created.
  EXPECT_THROW(SaveHostReport((dir / "no-such-folder" / "r.csv").string(), TReportFormat::CSV, titles, {}),
               ELorimandError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lorimand

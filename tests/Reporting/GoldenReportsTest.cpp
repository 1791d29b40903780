// Every report format, byte for byte, against the files in golden/. The same files
// are read by outside parsers (golden_oracles.py). Setting LORIMAND_UPDATE_GOLDEN=1
// writes the files instead of comparing.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Core/Common.Types.h"
#include "Reporting/Reporting.FileActions.h"

namespace lorimand {
namespace {

// The golden files must not depend on the case mapping of the machine's locale.
class TFixedLocale : public TLocale {
 public:
  uint16_t UILanguage() override { return 0x0409; }
  int32_t Compare(std::string_view a, std::string_view b) override { return SimpleCompare(a, b); }
  int32_t CompareNoCase(std::string_view a, std::string_view b) override { return SimpleCompareNoCase(a, b); }
  std::string UpperCase(std::string_view text) override { return SimpleUpperCase(text); }
  std::string LowerCase(std::string_view text) override { return SimpleLowerCase(text); }
  std::string ShortMonthName(int32_t month) override {
    static const char* const names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Months count from 1, so 3 reads names[2], "Mar". A month outside 1 to 12, such as 0 or 13,
    // gives an empty string instead of reading past the array.
    return month >= 1 && month <= 12 ? names[month - 1] : "";
  }
};

// Name becomes the stem of the golden file, so two cases must not share one: "one-host" with
// extension "csv" is compared with one-host.csv.
struct TGoldenCase {
  const char* Name;
  std::vector<std::string> Titles;
  std::vector<THostReportRow> Rows;
};

// Titles and row values pair up by position, so this order has to match the order in which the
// rows below are filled in.
const std::vector<std::string> kEnglishTitles = {"Name", "Host", "Grade", "Expires", "Status"};

// The tricky rows hold what a format could mangle: quotes, separators, markup, a character past
// the BMP, and texts such as "007" or "$FF" that must not turn into numbers. Changing a case means
// rewriting its golden files.
std::vector<TGoldenCase> GoldenCases() {
  return {
      {"empty", kEnglishTitles, {}},
      {"one-host", kEnglishTitles, {{"example.com", "example.com", "A", "89 days  15 Mar 2027", "OK"}}},
      {"tricky",
       kEnglishTitles,
       {
           {"Say \"hi\"", "quotes.example:8443", "B", "12 days  28 Dec 2026", "Expiring Soon"},
           {"Smith, Jones & Co", "commas.example", "A", "89 days  15 Mar 2027", "OK"},
           {"<&>", "angle.example", "F", "Expired 3 days ago", "Expired"},
           {"Gr\xC3\xBC\xC3\x9F" "e \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80", "xn--gre-6ka8i.example", "C",
            "1 day  18 Dec 2026", "OK"},
           {"007", "10.0.0.7", "-", "-", "Unreachable"},
           {"$FF", "2001:db8::1:993", "A", "365 days  17 Dec 2027", "OK"},
           {"-12.5e3", "numbers.example", "D", "Today", "Chain Error"},
           {"it's a back\\slash\tand tab", "semi;colon.example", "-", "-", "TLS Error"},
           {"18446744073709551616", "big.example", "A", "2 days  19 Dec 2026", "OK"},
       }},
      {"odd-titles",
       {"Nom d'h\xC3\xB4te", "Expires (UTC)", "1st Status", "ns:Grade", "\xC3\x89tat \xE7\x8A\xB6\xE6\x85\x8B"},
       {{"a", "b", "c", "d", "e"}}},
  };
}

struct TFormatFile {
  TReportFormat Format;
  const char* Extension;
};

// The test walks this table, so a format without an entry here is not compared with a golden file.
const TFormatFile kFormats[] = {{TReportFormat::HTML, "htm"},
                                {TReportFormat::CSV, "csv"},
                                {TReportFormat::Text, "txt"},
                                {TReportFormat::XML, "xml"},
                                {TReportFormat::JSON, "json"}};

std::filesystem::path GoldenDir() { return std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/Reporting/golden"; }

// Binary mode keeps CR LF pairs as they are on Windows. A file that cannot be opened reads as an
// empty string, which is why the caller checks that it exists first.
std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(GoldenReports, EveryFormatByteForByte) {
  const char* update = std::getenv("LORIMAND_UPDATE_GOLDEN");
  // The null test must come first, because building a std::string from a null pointer is
  // undefined. Values other than exactly "1", such as "true", still compare.
  const bool write = update != nullptr && std::string(update) == "1";
  TFixedLocale locale;
  SetLocale(&locale);
  // Declared after locale, so it is destroyed first and the global pointer is cleared while the
  // object is still alive. It also runs when an ASSERT leaves the test early.
  struct TRestore {
    ~TRestore() { SetLocale(nullptr); }
  } restore;
  for (const auto& c : GoldenCases()) {
    for (const auto& f : kFormats) {
      // The separator is passed explicitly, so the CSV bytes do not depend on the list separator
      // of the machine.
      const std::string bytes = HostReportBytes(f.Format, c.Titles, c.Rows, ",");
      const auto path = GoldenDir() / (std::string(c.Name) + "." + f.Extension);
      if (write) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
        continue;
      }
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      // EXPECT lets the loop go on, so one run names each file that differs.
      EXPECT_EQ(bytes, ReadFile(path)) << path;
    }
  }
}

}  // namespace
}  // namespace lorimand

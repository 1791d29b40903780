/*
 * Tests the import of host lists from the smallest piece outward: a number, a line, the splitting
 * of raw bytes into lines, then a whole import. The parsing tests are tables of input and expected
 * result, backed by a run of pseudo-random lines. The import tests hand ImportHosts a TFakeHosts,
 * which records the added hosts and the order of the service calls. The refresh callback writes
 * into the same call list, so its place among those calls can be checked too.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "Reporting/Reporting.FileActions.h"

namespace lorimand {
namespace {

// The cases fix the grammar: leading blanks, at most one sign, then a base prefix and digits. "$",
// "x" and "0x" mean hexadecimal, "%" binary and "&" octal, so "$1F" is 1*16+15 = 31 and "-$10" is
// -16. Leading blanks are accepted but trailing ones are not, and a value outside 32 bits gives no
// result instead of wrapping.
TEST(WholeNumber, BasesSignsAndLimits) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  } cases[] = {
      {"8443", 8443},      {"  \t993", 993},   {"+443", 443},     {"-5", -5},
      {"$1F", 31},         {"x1f", 31},        {"X10", 16},       {"0x20FB", 8443},
      {"0X10", 16},        {"%101", 5},        {"&17", 15},       {"-$10", -16},
      {"0", 0},            {"007", 7},         {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},            {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},  {" ", std::nullopt}, {"+", std::nullopt}, {"$", std::nullopt},
      {"0x", std::nullopt}, {"%102", std::nullopt}, {"&8", std::nullopt}, {"12a", std::nullopt},
      {"12 ", std::nullopt}, {"1 2", std::nullopt}, {"--1", std::nullopt}, {"1.5", std::nullopt},
      {"abc", std::nullopt},
  };
  // Comparing optionals keeps a parsed 0 apart from a failure: "0" must give 0, while "" must give
  // nullopt.
  for (const auto& c : cases) EXPECT_EQ(ParseWholeNumber32(c.text), c.value) << '"' << c.text << '"';
}

// A port that is a number outside 1 to 65535 makes the line invalid, but text that is no number is
// treated by form. After a comma it is ignored and 443 is used, after a single colon it stays in
// the address, and after a closing bracket it is an error. So "a.example, 8443 # note" gets port
// 443, because "#" starts a comment only at the beginning of a line. Without brackets, several
// colons mean a bare IPv6 address, so "fe80::1:8443" has no port of its own.
TEST(HostImportLine, TableOfLines) {
  const auto S = THostLineKind::Skip;
  const auto H = THostLineKind::Host;
  const auto I = THostLineKind::Invalid;
  // The address and port columns count only for Host rows; the other rows carry "" and 0 as
  // fillers that are not compared.
  struct Case {
    const char* line;
    THostLineKind kind;
    const char* address;
    int32_t port;
  } cases[] = {
      // blank lines and comments
      {"", S, "", 0},
      {"   \t ", S, "", 0},
      {"# a comment", S, "", 0},
      {"  # indented comment", S, "", 0},
      // plain hosts and trimming
      {"example.com", H, "example.com", 443},
      {"  example.com \t", H, "example.com", 443},
      {"example.com\x01", H, "example.com", 443},
      {"host#1", H, "host#1", 443},
      // comma form
      {"example.com,8443", H, "example.com", 8443},
      {"example.com, 993", H, "example.com", 993},
      {" example.com ,  $20FB ", H, "example.com", 8443},
      {"example.com, https", H, "example.com", 443},
      {"example.com,", H, "example.com", 443},
      {"example.com,993,extra", H, "example.com", 443},
      {"a.example, 8443 # note", H, "a.example", 443},
      {",8443", I, "", 0},
      {"example.com, 0", I, "", 0},
      {"example.com, 70000", I, "", 0},
      {"example.com, -1", I, "", 0},
      {"::1, 8443", H, "::1", 8443},
      {"[2001:db8::1], 993", H, "2001:db8::1", 993},
      // colon form
      {"example.com:8443", H, "example.com", 8443},
      {"example.com: 8443", H, "example.com", 8443},
      {"example.com:x20FB", H, "example.com", 8443},
      {"example.com:https", H, "example.com:https", 443},
      {"example.com:", H, "example.com:", 443},
      {":8443", I, "", 0},
      {"example.com:0", I, "", 0},
      {"example.com:65536", I, "", 0},
      {"example.com:65535", H, "example.com", 65535},
      // IPv6
      {"::1", H, "::1", 443},
      {"2001:db8::1", H, "2001:db8::1", 443},
      {"fe80::1:8443", H, "fe80::1:8443", 443},
      {"[::1]", H, "::1", 443},
      {"[::1]:8443", H, "::1", 8443},
      {"[2001:db8::1]:993", H, "2001:db8::1", 993},
      {"[ ::1 ]:8443", H, "::1", 8443},
      {"[::1]:https", I, "", 0},
      {"[::1]8443", I, "", 0},
      {"[::1", I, "", 0},
      {"[]:443", I, "", 0},
      {"[example.com]:8443", H, "example.com", 8443},
      // non-ASCII names pass unchanged
      {"b\xC3\xBC" "cher.example:444", H, "b\xC3\xBC" "cher.example", 444},
  };
  for (const auto& c : cases) {
    const THostImportLine r = ParseHostImportLine(c.line);
    EXPECT_EQ(r.Kind, c.kind) << '"' << c.line << '"';
    if (c.kind == H) {
      EXPECT_EQ(r.Address, c.address) << '"' << c.line << '"';
      EXPECT_EQ(r.Port, c.port) << '"' << c.line << '"';
    }
    // An invalid line has to explain itself, but the wording is left open so that it can change
    // without breaking the table.
    if (c.kind == I) {
      EXPECT_FALSE(r.Reason.empty()) << '"' << c.line << '"';
    }
  }
}

// Copies by the string's length, so zero bytes inside UTF-16 input survive.
std::vector<uint8_t> B(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(HostImportText, EncodingsAndLineEnds) {
  // Blank and comment lines stay in the result. The splitter does not filter, which lets a later
  // message count lines as they stand in the file.
  const std::vector<std::string> expected = {"a.example", "", "# c", "b.example:8443", "c\xC3\xA9"};
  const std::string lf = "a.example\n\n# c\nb.example:8443\nc\xC3\xA9";
  std::string crlf, cr, le, be;
  // Both variants are derived from lf, so a change to the text reaches them without further edits.
  for (char c : lf) {
    if (c == '\n') {
      crlf += "\r\n";
      cr += '\r';
    } else {
      crlf += c;
      cr += c;
    }
  }
  // The same text as UTF-16 (all of it is in the BMP).
  auto utf16 = [&](bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    // This is a second copy of the text with CR LF ends. It has to be edited together with lf, or
    // the two UTF-16 cases fail.
    std::u16string u = u"a.example\r\n\r\n# c\r\nb.example:8443\r\nc\u00E9";
    for (char16_t ch : u) {
      const char hi = static_cast<char>(ch >> 8), lo = static_cast<char>(ch & 0xFF);
      // Each code unit gives two bytes in the chosen order: U+00E9 becomes 00 E9 in big endian and
      // E9 00 in little endian.
      out += big ? hi : lo;
      out += big ? lo : hi;
    }
    return out;
  };
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"LF", lf},
      {"CR LF", crlf},
      {"CR", cr},
      {"BOM CR LF", "\xEF\xBB\xBF" + crlf},
      {"BOM LF final newline", "\xEF\xBB\xBF" + lf + "\n"},
      {"UTF-16LE", utf16(false)},
      {"UTF-16BE", utf16(true)},
  };
  // The case with a final newline expects the same five lines as the others, so a line end closes
  // a line and does not open an empty one after it.
  for (const auto& c : cases) EXPECT_EQ(SplitImportText(B(c.bytes)), expected) << c.name;

  EXPECT_TRUE(SplitImportText({}).empty());
  // The first CR LF ends "x" and the second ends an empty line; nothing follows, so there are two
  // lines and not three.
  EXPECT_EQ(SplitImportText(B("x\r\n\r\n")), (std::vector<std::string>{"x", ""}));
  // Ill-formed UTF-8, a lone surrogate and an odd last byte become U+FFFD.
  EXPECT_EQ(SplitImportText(B("a\xFF" "b")), (std::vector<std::string>{"a\xEF\xBF\xBD" "b"}));
  // The explicit length keeps the zero bytes in the string. After the byte order mark come D800
  // with no partner, "x", and a single left-over byte, which gives U+FFFD, "x", U+FFFD.
  EXPECT_EQ(SplitImportText(B(std::string("\xFF\xFE\x00\xD8x\x00y", 7))),
            (std::vector<std::string>{"\xEF\xBF\xBDx\xEF\xBF\xBD"}));
  // A proper surrogate pair must be joined: D83D DE00 is 10000 + (3D << 10) + 200 = 1F600 in
  // hexadecimal, four bytes in UTF-8.
  EXPECT_EQ(SplitImportText(B(std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6))),
            (std::vector<std::string>{"\xF0\x9F\x98\x80"}));
}

// Stands in for the host list and logs each successful call by name. Hosts and Calls are public so
// that a test can compare them directly and add its own entries.
class TFakeHosts : public THostListService {
 public:
  struct Added {
    std::string Address;
    int32_t Port;
    std::string DisplayName;
    bool operator==(const Added&) const = default;
  };
  std::vector<Added> Hosts;
  std::vector<std::string> Calls;
  // Compared with the number of hosts stored so far, so 1 lets one host in and fails the second.
  // The default of -1 can't match a size.
  int FailAt = -1;  // AddHost call (0-based) that raises

  void AddHost(const std::string& address, int32_t port, const std::string& displayName) override {
    // Raises before anything is recorded, so the failed host shows up in neither Hosts nor Calls.
    if (static_cast<int>(Hosts.size()) == FailAt) throw std::runtime_error("disk full");
    Hosts.push_back({address, port, displayName});
    Calls.push_back("AddHost");
  }
  void CheckNow() override { Calls.push_back("CheckNow"); }
  void StopChecking() override { Calls.push_back("StopChecking"); }
  void StartChecking() override { Calls.push_back("StartChecking"); }
  void LoadHosts() override { Calls.push_back("LoadHosts"); }
};

TEST(HostImport, AddsHostsThenRefreshesAndChecks) {
  TFakeHosts fake;
  const std::string file =
      "\xEF\xBB\xBF# my hosts\r\none.example\r\n\r\ntwo.example:8443\r\n[::1]:993\r\n::1\r\nbad.example:0\r\n"
      "three.example, 995";
  // Eight lines hold one comment, one blank and one bad port, which leaves five hosts. "::1"
  // appears with ports 993 and 443 and must be kept as two hosts.
  const auto result = ImportHosts(B(file), fake, [&] { fake.Calls.push_back("RefreshViews"); });
  EXPECT_EQ(result.Added, 5);
  ASSERT_EQ(result.Rejected.size(), 1u);
  // rfind with position 0 tests for a prefix. The number 7 counts the comment and the blank line,
  // so it matches what an editor shows.
  EXPECT_EQ(result.Rejected[0].rfind("line 7: ", 0), 0u) << result.Rejected[0];
  EXPECT_EQ(fake.Hosts, (std::vector<TFakeHosts::Added>{{"one.example", 443, ""},
                                                         {"two.example", 8443, ""},
                                                         {"::1", 993, ""},
                                                         {"::1", 443, ""},
                                                         {"three.example", 995, ""}}));
  // Guards the index size() - 2 below. Only the last two calls are pinned: the views are refreshed
  // before checking starts.
  ASSERT_GE(fake.Calls.size(), 2u);
  EXPECT_EQ(fake.Calls[fake.Calls.size() - 2], "RefreshViews");
  EXPECT_EQ(fake.Calls.back(), "CheckNow");
}

TEST(HostImport, FailureKeepsEarlierHostsAndSkipsRefresh) {
  TFakeHosts fake;
  fake.FailAt = 1;
  bool refreshed = false;
  // The second host fails, so the third is never tried and the exception reaches the caller. There
  // is no rollback: "a.example" stays.
  EXPECT_THROW(ImportHosts(B("a.example\nb.example\nc.example\n"), fake, [&] { refreshed = true; }),
               std::runtime_error);
  EXPECT_EQ(fake.Hosts.size(), 1u);
  EXPECT_FALSE(refreshed);
  // The exact list also shows that neither CheckNow nor LoadHosts ran around the failure.
  EXPECT_EQ(fake.Calls, (std::vector<std::string>{"AddHost"}));
}

TEST(HostImport, FromFileAndUnreadableFile) {
  const auto dir = std::filesystem::temp_directory_path() / "lorimand-import-test";
  std::filesystem::create_directories(dir);
  // In C++20 u8string() returns a string of char8_t, which does not convert to std::string, so the
  // bytes are copied one by one.
  auto utf8 = [](const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  // The name holds a non-ASCII letter to check that file names are taken as UTF-8.
  const std::string name = utf8(dir / std::u8string(u8"h\u00F6sts.txt"));
  WriteWholeFile(name, "x.example\nb.example:8443\n");
  TFakeHosts fake;
  // A null refresh callback is allowed, and checking still starts after the import.
  EXPECT_EQ(ImportHostsFromFile(name, fake, nullptr).Added, 2);
  EXPECT_EQ(fake.Calls.back(), "CheckNow");

  TFakeHosts none;
  // An unreadable file must raise before the service is touched, so the call list stays empty.
  EXPECT_THROW(ImportHostsFromFile(utf8(dir / "missing.txt"), none, nullptr), ELorimandError);
  EXPECT_TRUE(none.Calls.empty());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// Random lines over the characters that matter to the parser never raise, and a
// host always comes with a port a connection can use.
TEST(HostImportLine, RandomLinesKeepTheInvariants) {
  // Bytes are picked singly, so the two halves of a UTF-8 letter often come apart and ill-formed
  // input is covered as well.
  const std::string alphabet = "ab1:[],# \t\r$x%&+-09\xC3\xA9\x80\xFF";
  // A fixed seed produces the same lines on each run, so a failing line can be reproduced.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // The low bits of a generator that wraps at 2^32 repeat after short periods, so they are
    // dropped.
    return seed >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string line;
    // Lengths run from 0 to 23, the empty line included.
    const uint32_t length = next() % 24;
    for (uint32_t k = 0; k < length; ++k) line += alphabet[next() % alphabet.size()];
    THostImportLine r;
    ASSERT_NO_THROW(r = ParseHostImportLine(line)) << line;
    if (r.Kind == THostLineKind::Host) {
      EXPECT_FALSE(r.Address.empty()) << line;
      EXPECT_GE(r.Port, 1) << line;
      EXPECT_LE(r.Port, 65535) << line;
    }
  }
}

}  // namespace
}  // namespace lorimand

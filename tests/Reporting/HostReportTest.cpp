/*
 * Tests the way from host snapshots to a saved report: first the texts that HostReportRows makes
 * of each snapshot, then files written by SaveHostReport and read back. The results depend on the
 * current time and language, which are global, so the fixture sets both before a test and resets
 * them afterwards. The second test loads its own language texts to show that titles, status texts
 * and the keys made from titles follow the chosen language.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Core/Core.Snapshot.h"
#include "Reporting/Reporting.FileActions.h"

namespace lorimand {
namespace {

class TPinnedClock : public TClock {
 public:
  explicit TPinnedClock(TDateTime now) : FNow(now) {}
  TDateTime Now() override { return FNow; }
  // Returns its argument, so the dates in the rows do not shift with the time zone of the machine.
  TDateTime UtcToLocal(TDateTime utc) override { return utc; }

 private:
  TDateTime FNow;
};

// Pins the clock and the English texts for one test, and puts them back after it.
class HostReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The global clock now points into the fixture, so TearDown has to clear it before the fixture
    // is destroyed.
    SetClock(&FClock);
    Lang().SetLanguage("English");
  }
  void TearDown() override {
    SetClock(nullptr);
    // A test may have replaced the texts with Parse, so the built-in ones are loaded again before
    // English is chosen from them.
    Lang().Parse(LanguagesResource());
    Lang().SetLanguage("English");
  }

  static std::unique_ptr<THostSnapshot> Host(std::string address, std::string name, int32_t port, TGrade grade,
                                             TCertStatus status, TDateTime notAfter) {
    auto s = std::make_unique<THostSnapshot>();
    s->Address = std::move(address);
    s->DisplayName = std::move(name);
    s->Port = port;
    s->Grade = grade;
    s->Status = status;
    s->NotAfter = notAfter;
    return s;
  }

  // Noon makes the rounding visible: midnight on 15 March 2027 is 88.5 days away and must read "88
  // days", and 13 December lies 3.5 days back and reads "3 days ago".
  TPinnedClock FClock{EncodeDateTime(2026, 12, 16, 12, 0, 0)};
};

// The rows cover the fallbacks: an empty display name shows the address, port 443 is left out
// while 8443 is appended, and a missing grade or a date of 0 gives "-".
TEST_F(HostReport, RowsFromSnapshots) {
  THostSnapshotList list;
  list.push_back(Host("a.example", "", 443, 'A', csOK, EncodeDateTime(2027, 3, 15)));
  list.push_back(Host("b.example", "007", 8443, NoGrade, csUnreachable, 0));
  list.push_back(Host("c.example", "Old", 443, 'F', csExpired, EncodeDateTime(2026, 12, 13)));
  const auto rows = HostReportRows(list);
  // Must be an ASSERT, since the loop below indexes want by the row count.
  ASSERT_EQ(rows.size(), 3u);
  const struct {
    const char *name, *host, *grade, *expires, *status;
  } want[] = {
      {"a.example", "a.example", "A", "88 days  15 Mar 2027", "OK"},
      {"007", "b.example:8443", "-", "-", "Unreachable"},
      {"Old", "c.example", "F", "Expired 3 days ago", "Expired"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Name, want[i].name);
    EXPECT_EQ(rows[i].Host, want[i].host);
    EXPECT_EQ(rows[i].Grade, want[i].grade);
    EXPECT_EQ(rows[i].Expires, want[i].expires);
    EXPECT_EQ(rows[i].Status, want[i].status);
  }
  EXPECT_EQ(HostReportTitles(), (std::vector<std::string>{"Name", "Host", "Grade", "Expires", "Status"}));
}

TEST_F(HostReport, SavedFileUsesFilterFormatAndCurrentLanguage) {
  Lang().Parse(
      "[English]\n"
      "[Deutsch]\n"
      "Name=Name\nHost=Rechner\nGrade=Note\nExpires=L\xC3\xA4uft ab\nStatus=Zustand\nOK=In Ordnung\n");
  Lang().SetLanguage("Deutsch");
  THostSnapshotList list;
  list.push_back(Host("a.example", "", 443, 'A', csOK, 0));

  const auto dir = std::filesystem::temp_directory_path() / "lorimand-host-report";
  std::filesystem::create_directories(dir);
  const std::u8string u8 = (dir / "hosts.htm").u8string();
  const std::string name(u8.begin(), u8.end());

  SaveHostReport(name, 5, list);  // JSON, whatever the extension says
  auto bytes = ReadWholeFile(name, 1 << 20);
  std::string text(bytes.begin(), bytes.end());
  // The key comes from the translated title, in lower case and with the space turned into a
  // hyphen.
  EXPECT_NE(text.find("\"l\xC3\xA4uft-ab\": \"-\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"zustand\": \"In Ordnung\""), std::string::npos) << text;

  SaveHostReport(name, 4, list);  // XML
  bytes = ReadWholeFile(name, 1 << 20);
  text.assign(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("<rechner>a.example</rechner>"), std::string::npos) << text;
  EXPECT_NE(text.find("<l\xC3\xA4uft-ab>-</l\xC3\xA4uft-ab>"), std::string::npos) << text;

  SaveHostReport(name, 1, {});  // HTML of an empty list: the header row only
  bytes = ReadWholeFile(name, 1 << 20);
  text.assign(bytes.begin(), bytes.end());
  EXPECT_NE(text.find("<th>Rechner</th>"), std::string::npos);
  EXPECT_EQ(text.find("<td>"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lorimand

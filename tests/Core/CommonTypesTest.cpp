/*
 * Checks the small value functions under the certificate list: dates kept as day numbers, days
 * left, status and grade texts with their colours, the host record with its snapshot copy, and the
 * control-character and letter-case helpers. Many groups run a table of inputs and expected
 * results through one function, then test the edges one by one. Display texts depend on the
 * current time and on the language chosen through Lang(), so tests that compare them pin the time
 * and select English first. Tests that switch to another language select English again at their
 * end.
 */
#include "Core/Common.Types.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Core/Common.Lang.h"
#include "Core/Core.CertChecker.h"
#include "Core/Core.Host.h"
#include "Core/Core.Snapshot.h"
#include "CoreTestSupport.h"

namespace lorimand {
namespace {

using test::TPinnedTimeAndLocale;

// Date values count days, so an hour is 1/24 of one.
constexpr double Hour = 1.0 / 24.0;

TEST(DateValues, EncodeAndDecodeAgainstKnownDayNumbers) {
  // Day numbers of the 1899-12-30 epoch, as every spreadsheet and the database agree.
  struct Case {
    int y, m, d;
    double serial;
  } cases[] = {
      {1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2},   {1970, 1, 1, 25569},
      {2000, 2, 29, 36585}, {2026, 3, 7, 46088}, {9999, 12, 31, 2958465}, {1899, 12, 29, -1},
      {1, 1, 1, -693593},
  };
  for (const auto& c : cases) {
    // No row expects -99, so an encoder that returned true without writing its result would fail
    // the comparison.
    TDateTime v = -99;
    ASSERT_TRUE(TryEncodeDate(c.y, c.m, c.d, v)) << c.y << "-" << c.m << "-" << c.d;
    // Whole day numbers are exact in a double, so no tolerance is needed.
    EXPECT_EQ(v, c.serial);
    TDateParts p;
    ASSERT_TRUE(TryDecodeDateTime(v, p));
    EXPECT_EQ(p.Year, c.y);
    EXPECT_EQ(p.Month, c.m);
    EXPECT_EQ(p.Day, c.d);
  }
  TDateTime v = 0;
  // 2026 is not a leap year, while 2024 below is; month 13, hour 24 and minute 60 are each one
  // past the end of their range.
  EXPECT_FALSE(TryEncodeDate(2026, 2, 29, v));
  EXPECT_FALSE(TryEncodeDate(2026, 13, 1, v));
  EXPECT_FALSE(TryEncodeDate(0, 1, 1, v));
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, v));
  EXPECT_FALSE(TryEncodeTime(23, 60, 0, 0, v));
  EXPECT_TRUE(TryEncodeDate(2024, 2, 29, v));
  // The same kind of bad date that makes the Try form return false raises an exception here.
  EXPECT_THROW(EncodeDateTime(2026, 2, 30), ELorimandError);
}

TEST(DateValues, TimeOfDayRoundTripsAndBeforeTheEpoch) {
  TDateTime v = EncodeDateTime(2026, 3, 7, 9, 5, 0);
  // 09:05 is 545 minutes, or 545/1440 of a day, which a double cannot hold exactly, hence the
  // tolerance.
  EXPECT_NEAR(v, 46088 + (9 * 60 + 5) / 1440.0, 1e-9);
  // Before the epoch the fraction still counts from midnight: -1.25 is 29 Dec 06:00.
  TDateTime before = EncodeDateTime(1899, 12, 29, 6, 0, 0);
  // Rounding -1.25 down to -2 and adding 0.75 would read as 28 Dec 18:00, so whole part and
  // fraction have to be split by truncation.
  EXPECT_DOUBLE_EQ(before, -1.25);
  TDateParts p;
  ASSERT_TRUE(TryDecodeDateTime(before, p));
  EXPECT_EQ(p.Day, 29);
  EXPECT_EQ(p.Hour, 6);
  // 23:59:59.9996 rounds into the next day instead of showing second 60.
  ASSERT_TRUE(TryDecodeDateTime(46088 + (86399.9996 / 86400.0), p));
  // The time is 0.4 ms short of midnight on 7 March, so the carry must reach the day and not just
  // the clock fields.
  EXPECT_EQ(p.Day, 8);
  EXPECT_EQ(p.Hour, 0);
  EXPECT_EQ(p.Second, 0);
  // NaN and numbers far outside the calendar must be refused before any conversion to an integer.
  EXPECT_FALSE(TryDecodeDateTime(NAN, p));
  EXPECT_FALSE(TryDecodeDateTime(1e300, p));
  EXPECT_FALSE(TryDecodeDateTime(-1e300, p));
  EXPECT_EQ(UnixToDateTime(0), 25569);
  // Day 25569 is 1 Jan 1970, so half a day later is 43200 seconds.
  EXPECT_EQ(DateTimeToUnix(25569.5), 43200);
  EXPECT_EQ(DateTimeToUnix(NAN), 0);
}

TEST(DateValues, DaysLeftRule) {
  const TDateTime now = EncodeDateTime(2026, 3, 7, 12, 0, 0);
  struct Case {
    double notAfter;
    int32_t days;
  } cases[] = {
      {0, -1},                     // no date
      {now + 30.9, 30},            // truncated
      {now + 30, 30},              // exact day count survives the rounding error
      {now + 1, 1},
      {now + 0.5, 0},
      {now - 3 * Hour, 0},         // ended three hours ago: still "0 days"
      {now - 1, -1},               // ended one day ago: -1 like "no date"
      {now - 2.5, -2},
      {1e300, INT32_MAX},          // saturates instead of overflowing
      {-1e300, -INT32_MAX},
  };
  // The count is the difference truncated toward zero: 3 hours past the end is -0.125 and gives 0,
  // and -2.5 gives -2.
  for (const auto& c : cases) EXPECT_EQ(CalcDaysLeft(c.notAfter, now), c.days) << c.notAfter;
  EXPECT_EQ(CalcDaysLeft(NAN, now), INT32_MAX);  // no trap on a value that is not a number
}

TEST(StatusAndGrade, TextsAndColours) {
  TPinnedTimeAndLocale pin(46088.5);
  Lang().SetLanguage("English");
  // Colours hold red in the lowest byte: 0x1EBE63 is red 0x63, green 0xBE, blue 0x1E.
  struct Case {
    int ordinal;
    const char* text;
    TColor color;
  } cases[] = {
      {0, "OK", 0x1EBE63},          {1, "Expiring Soon", 0x1AC6FF}, {2, "Expired", 0x2953E7},
      {3, "Chain Error", 0x4444EF}, {4, "Mismatch", 0x4444EF},      {5, "Unreachable", 0x4444EF},
      {6, "TLS Error", 0x4444EF},   {7, "Pending", 0x8C8C8C},       {8, "Checking...", 0xC4BE19},
      {9, "Unknown", 0x8C8C8C},     {255, "Unknown", 0x8C8C8C},
  };
  for (const auto& c : cases) {
    // The cast lets the table include numbers such as 255, which must fall back to "Unknown" and
    // grey.
    auto s = static_cast<TCertStatus>(c.ordinal);
    EXPECT_EQ(CertStatusToText(s), c.text) << c.ordinal;
    EXPECT_EQ(CertStatusToColor(s), c.color) << c.ordinal;
  }
  EXPECT_EQ(RGBColor(0x63, 0xBE, 0x1E), 0x1EBE63u);
  // Only the capitals A, B, C, D and F have a colour of their own; the unused E and a lower-case a
  // get the same grey as '-'.
  struct GradeCase {
    char grade;
    TColor color;
  } grades[] = {{'A', 0x1EBE63}, {'B', 0x16CC84}, {'C', 0x08B3EA}, {'D', 0x1673F9},
                {'F', 0x4444EF}, {'-', 0x8C8C8C}, {'E', 0x8C8C8C}, {'a', 0x8C8C8C}};
  for (const auto& g : grades) EXPECT_EQ(GradeToColor(g.grade), g.color) << g.grade;
  EXPECT_LT('A', 'F');  // the worse grade has the larger code
  EXPECT_EQ(CertStatusFromInt(3), csChainError);
  // Cutting these down to a byte would give 251 and 232; both must become 255 instead.
  EXPECT_EQ(CertStatusFromInt(-5), 255);
  EXPECT_EQ(CertStatusFromInt(1000), 255);
  // Translated: the status text follows the language; "Checking..." keeps its dots.
  Lang().SetLanguage("German");
  EXPECT_EQ(CertStatusToText(csChecking), Translate("Checking") + "...");
  // The comparison above would also hold if Translate returned its key unchanged; this one shows
  // that the language really changed.
  EXPECT_NE(CertStatusToText(csExpired), "Expired");
  Lang().SetLanguage("English");
}

TEST(StatusAndGrade, DaysAndExpiryTexts) {
  const TDateTime now = EncodeDateTime(2026, 3, 7, 12, 0, 0);
  TPinnedTimeAndLocale pin(now);
  Lang().SetLanguage("English");
  EXPECT_EQ(DaysLeftToText(-1), "Expired");
  EXPECT_EQ(DaysLeftToText(0), "Today");
  EXPECT_EQ(DaysLeftToText(1), "1 day");
  EXPECT_EQ(DaysLeftToText(45), "45 days");
  // A date of 0 means no date and gives a dash, although its day count of -1 alone would read
  // "Expired".
  EXPECT_EQ(ExpiryText(0, now), "-");
  // The end is 30 days and one hour away, which truncates to 30.
  EXPECT_EQ(ExpiryText(EncodeDateTime(2026, 4, 6, 13, 0, 0), now), "30 days  6 Apr 2026");
  EXPECT_EQ(ExpiryText(now - 3 * Hour, now), "Today  7 Mar 2026");
  EXPECT_EQ(ExpiryText(now - 1, now), "Expired 1 day ago");
  EXPECT_EQ(ExpiryText(now - 10.2, now), "Expired 10 days ago");
  // The count saturates at -2147483647, not at the lowest int32 value, so its sign can be turned
  // without overflow.
  EXPECT_EQ(ExpiryText(-1e300, now), "Expired 2147483647 days ago");
  EXPECT_EQ(FormatDayMonthYear(EncodeDateTime(2026, 12, 1)), "1 Dec 2026");
  EXPECT_EQ(FormatDayMonthYear(1e300), "");
  Lang().SetLanguage("French");
  // The expected text is built from the translation itself, so the test does not depend on the
  // French wording; the next check makes sure the number was filled in.
  EXPECT_EQ(DaysLeftToText(45), Format(Translate("%d days"), 45));
  EXPECT_NE(DaysLeftToText(45).find("45"), std::string::npos);
  Lang().SetLanguage("English");
}

TEST(HostModel, NewHostDefaultsAndSnapshotCopy) {
  const TDateTime now = EncodeDateTime(2026, 3, 7, 12, 0, 0);
  TPinnedTimeAndLocale pin(now);
  Lang().SetLanguage("English");
  // Created after the time is pinned, because CreatedAt is compared with it, and on the heap so
  // that it can be destroyed while the snapshot lives on.
  auto host = std::make_unique<THost>();
  EXPECT_EQ(host->ID, 0);
  EXPECT_EQ(host->Port, 443);
  EXPECT_TRUE(host->Enabled);
  EXPECT_EQ(host->Status, csPending);
  EXPECT_EQ(host->Grade, '-');
  EXPECT_EQ(host->LastChecked, 0);
  EXPECT_EQ(host->CreatedAt, now);
  EXPECT_TRUE(host->Chain.empty());
  EXPECT_EQ(host->DaysLeft(), -1);

  host->ID = 7;
  host->Address = "example.org";
  host->Certificate.SubjectCN = "example.org";
  host->Certificate.NotAfter = now + 40.2;
  host->Certificate.KeySize = 2048;
  host->Certificate.IsSelfSigned = true;
  host->Certificate.CipherSuite = "AES_128_GCM_SHA256";
  host->Chain.push_back({"CN=example.org", "CN=CA", now - 10, now + 40, false, "01"});
  host->Chain.push_back({"CN=CA", "CN=CA", now - 100, now + 400, true, "02"});
  auto snap = std::make_unique<THostSnapshot>(*host);
  EXPECT_EQ(host->DaysLeft(), 40);
  host.reset();  // the snapshot owns its own chain
  ASSERT_EQ(snap->Chain.size(), 2u);
  EXPECT_EQ(snap->Chain[1].Subject, "CN=CA");
  EXPECT_TRUE(snap->Chain[1].IsSelfSigned);
  EXPECT_EQ(snap->ID, 7);
  EXPECT_EQ(snap->KeySize, 2048);
  EXPECT_TRUE(snap->IsSelfSigned);
  EXPECT_EQ(snap->CipherSuite, "AES_128_GCM_SHA256");
  // Without a display name the address is shown, and the default port 443 is left out; the second
  // host below covers the opposite cases.
  EXPECT_EQ(snap->GetDisplayName(), "example.org");
  EXPECT_EQ(snap->GetHostAndPort(), "example.org");
  EXPECT_EQ(snap->DaysLeft(), 40);
  EXPECT_EQ(snap->GetExpiryText(), "40 days  16 Apr 2026");

  THost other;
  other.Address = "10.0.0.1";
  other.DisplayName = "Router";
  other.Port = 8443;
  THostSnapshot s2(other);
  EXPECT_EQ(s2.GetDisplayName(), "Router");
  EXPECT_EQ(s2.GetHostAndPort(), "10.0.0.1:8443");
  EXPECT_EQ(s2.GetExpiryText(), "-");
  EXPECT_EQ(s2.DaysLeft(), -1);

  // One field of each kind (text, date, number, flag) gets a value other than its default, so a
  // reset that missed a kind would show.
  TCertificateInfo info;
  info.SubjectCN = "x";
  info.NotBefore = 5;
  info.KeySize = 1;
  info.IsSelfSigned = true;
  ResetCertificateInfo(info);
  EXPECT_TRUE(info.SubjectCN.empty());
  EXPECT_EQ(info.NotBefore, 0);
  EXPECT_EQ(info.KeySize, 0);
  EXPECT_FALSE(info.IsSelfSigned);
}

// The record a snapshot builds is the host's certificate, every field in its place
// (each set to a value no other field has).
TEST(HostModel, SnapshotGivesTheCertificateRecord) {
  TPinnedTimeAndLocale pin(EncodeDateTime(2026, 3, 7, 12, 0, 0));
  Lang().SetLanguage("English");
  THost host;
  TCertificateInfo& c = host.Certificate;
  c.SubjectCN = "cn.example.test";
  c.Issuer = "CN=Issuer";
  c.SerialNumber = "0A:0B";
  c.NotBefore = 46000.25;
  c.NotAfter = 46100.75;
  c.SANs = "a.example.test,b.example.test";
  c.Fingerprint = "aa:bb:cc";
  c.KeyAlgorithm = "EC";
  c.KeySize = 224;
  c.SignatureAlgorithm = "sha1ECDSA";
  c.IsSelfSigned = true;
  c.TLSVersion = "TLS 1.2";
  c.CipherSuite = "ECDHE_ECDSA_AES_128_GCM_SHA256";
  host.Status = csOK;
  host.Grade = 'C';
  const THostSnapshot snap(host);
  EXPECT_EQ(snap.GetCertificate(), host.Certificate);
  // The explanation must be the same from either source; with the pinned time both have 12 days
  // left (46100.75 - 46088.5 = 12.25).
  EXPECT_EQ(GetGradeExplanation(snap.Grade, snap.GetCertificate(), snap.Status, snap.DaysLeft()),
            GetGradeExplanation(host.Grade, host.Certificate, host.Status, host.DaysLeft()));
  TCertificateInfo empty;
  EXPECT_EQ(THostSnapshot(THost()).GetCertificate(), empty);
}

// C0 controls and DEL are control characters; a blank, printable ASCII and UTF-8
// sequences (also of the C1 controls, U+0080..U+009F) are not.
TEST(StoredText, ControlCharacters) {
  // A std::string carries its length, so the case with a zero byte arrives whole. The bytes from
  // 0x80 up guard against a signed char comparison, where they would be negative and count as
  // below a blank.
  struct Case {
    std::string text;
    bool control;
  } cases[] = {
      {"", false},
      {"a.example.test", false},
      {"with blank ~", false},
      {"caf\xc3\xa9 \xc2\x85", false},
      {"\xff\x80", false},
      {std::string("nul\0", 4), true},
      {"tab\t", true},
      {"line\nbreak", true},
      {"\x1f", true},
      {"del\x7f", true},
  };
  for (const auto& c : cases) EXPECT_EQ(HasControlCharacter(c.text), c.control) << c.text;
}

TEST(SimpleCaseMapping, LettersOfTheProgramsLanguages) {
  // Some literals are split before a "d" or "D" because a hex escape takes in every hex digit that
  // follows it.
  struct Case {
    const char* lower;
    const char* upper;
  } cases[] = {
      {"hello world 123", "HELLO WORLD 123"},
      {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},                     // été
      {"\xc5\x82\xc3\xb3" "d\xc5\xba", "\xc5\x81\xc3\x93" "D\xc5\xb9"},   // łódź
      {"\xce\xb1\xce\xb2\xce\xb3", "\xce\x91\xce\x92\xce\x93"},       // αβγ
      {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82",
       "\xd0\x9f\xd0\xa0\xd0\x98\xd0\x92\xd0\x95\xd0\xa2"},           // привет
      {"\xd1\x97\xd1\x94", "\xd0\x87\xd0\x84"},                       // її є
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},       // CJK unchanged
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SimpleUpperCase(c.lower), c.upper) << c.lower;
    EXPECT_EQ(SimpleLowerCase(c.upper), c.lower) << c.upper;
  }
  // Bytes that are not UTF-8 pass through unchanged and never read past the end.
  std::string bad = "a\xff\xc3";
  // 0xFF can never start a UTF-8 sequence, and the final 0xC3 announces a second byte that is not
  // there.
  EXPECT_EQ(SimpleUpperCase(bad), "A\xff\xc3");
  EXPECT_EQ(SimpleCompareNoCase("\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"), 0);
  EXPECT_EQ(SimpleCompare("a", "b"), -1);
  EXPECT_EQ(SimpleCompare("b", "a"), 1);
  // 'B' (0x42) sorts before 'a' (0x61) by code, but after it once case is ignored.
  EXPECT_EQ(SimpleCompare("B", "a"), -1);
  EXPECT_EQ(SimpleCompareNoCase("B", "a"), 1);
}

}  // namespace
}  // namespace lorimand

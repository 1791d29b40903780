#pragma once

// Types and small pure helpers shared by the monitoring core, the windows and
// the report writers: date values, the check status and the grade with their
// texts and colours, one row of the check history.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScError.h"
#include "Crypto/ScFunctions.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Date values
// ---------------------------------------------------------------------------

// A point in time as days since 30 December 1899 00:00 in local time; the
// fraction is the time of day. 0 stands for "no date" wherever a date is optional.
// Before the epoch the whole part counts days backwards and the fraction is still
// the (positive) time of day: -1.25 is 29 December 1899 06:00.
using TDateTime = double;

// One millisecond and half of it, in days.
inline constexpr double OneMillisecond = 1.0 / 86400000.0;
inline constexpr double HalfMillisecond = 5.787037037037037e-9;

struct TDateParts {
  int32_t Year = 0;
  int32_t Month = 0;   // 1..12
  int32_t Day = 0;     // 1..31
  int32_t Hour = 0;    // 0..23
  int32_t Minute = 0;  // 0..59
  int32_t Second = 0;  // 0..59
  int32_t Millisecond = 0;
};

// Encodes a calendar date (years 1..9999) and a time of day; false for a field
// out of range (month 13, 30 February, hour 24, ...).
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& out);
bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t millisecond, TDateTime& out);
bool TryEncodeDateTime(const TDateParts& parts, TDateTime& out);
// EncodeDateTime, raising on a field out of range, comes from Crypto/ScFunctions.h.
// Splits a date value into its fields (rounded to the millisecond); false when the
// value lies outside the years 1..9999 or is not a finite number.
bool TryDecodeDateTime(TDateTime value, TDateParts& out);
bool IsLeapYear(int32_t year);
int32_t DaysInMonth(int32_t year, int32_t month);

// Seconds since 1 January 1970 UTC <-> date value in UTC (no zone applied).
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime value);

// The clock of the program. Everything that asks for "now" or converts a UTC time
// to local time goes through it, so tests can pin both the time and the zone.
class TClock {
 public:
  virtual ~TClock() = default;
  // The current local time.
  virtual TDateTime Now() = 0;
  // A UTC date value converted to local time.
  virtual TDateTime UtcToLocal(TDateTime utc) = 0;
};

// The clock in use: the system clock unless a test has set another one.
TClock& Clock();
// The operating system's clock (defined by the platform unit).
TClock& SystemClock();
// Replaces the clock in use (nullptr restores the system clock). The caller keeps
// ownership and must keep the object alive while it is set.
void SetClock(TClock* clock);
// Shorthand for Clock().Now().
TDateTime Now();

// The locale of the program: the user-interface language and the locale-aware
// comparisons, case mapping and month names. Tests pin it like the clock.
class TLocale {
 public:
  virtual ~TLocale() = default;
  // The user-interface language as a Windows language identifier: primary language
  // in the low 10 bits, sublanguage in the high 6 bits (0x0416 = Portuguese, Brazil).
  virtual uint16_t UILanguage() = 0;
  // -1, 0 or 1 by the order of the two UTF-8 texts, with or without case.
  virtual int32_t Compare(std::string_view a, std::string_view b) = 0;
  virtual int32_t CompareNoCase(std::string_view a, std::string_view b) = 0;
  virtual std::string UpperCase(std::string_view text) = 0;
  virtual std::string LowerCase(std::string_view text) = 0;
  // Abbreviated name of the month 1..12 ("Jan" in English).
  virtual std::string ShortMonthName(int32_t month) = 0;
};

TLocale& Locale();
TLocale& SystemLocale();
void SetLocale(TLocale* locale);

// Portable fallbacks the POSIX locale uses and tests compare with: case mapping of
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic letters over UTF-8 text
// (bytes that are not valid UTF-8 are kept), and comparison by code point.
std::string SimpleUpperCase(std::string_view text);
std::string SimpleLowerCase(std::string_view text);
int32_t SimpleCompare(std::string_view a, std::string_view b);
int32_t SimpleCompareNoCase(std::string_view a, std::string_view b);

// True when the text holds a C0 control byte (below 0x20) or DEL: what a host's
// fields and a stored setting may never hold.
bool HasControlCharacter(std::string_view text);

// "d mmm yyyy": day without leading zero, the locale's short month name, the year
// in four digits ("7 Mar 2026"); empty for a value that is not a date.
std::string FormatDayMonthYear(TDateTime value);

// Formats a translated text: each %s or %d takes the next argument in order.
template <typename... Args>
std::string Format(std::string_view format, const Args&... args) {
  return ScFormat(format, {detail::ScFormatArg(args)...});
}

// ---------------------------------------------------------------------------
// Status and grade
// ---------------------------------------------------------------------------

// Colour as the platform stores it: red in the lowest byte (#63BE1E is 0x1EBE63).
using TColor = uint32_t;
constexpr TColor RGBColor(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<TColor>(r) | (static_cast<TColor>(g) << 8) | (static_cast<TColor>(b) << 16);
}
constexpr uint8_t ColorRed(TColor c) { return static_cast<uint8_t>(c & 0xFF); }
constexpr uint8_t ColorGreen(TColor c) { return static_cast<uint8_t>((c >> 8) & 0xFF); }
constexpr uint8_t ColorBlue(TColor c) { return static_cast<uint8_t>((c >> 16) & 0xFF); }

// State of a host after its last check. The ordinal is stored in the history
// table and ranges of it are compared, so the order never changes.
enum TCertStatus : uint8_t {
  csOK = 0,
  csExpiring = 1,
  csExpired = 2,
  csChainError = 3,
  csMismatch = 4,
  csUnreachable = 5,
  csTLSError = 6,
  csPending = 7,
  csChecking = 8,
};

// The grade letters from best to worst; NoGrade when there is none. Of two
// grades the one with the larger character code is the worse.
using TGrade = char;
inline constexpr TGrade NoGrade = '-';

// English display text of a status (the translation key), "Unknown" for an
// ordinal outside the enumeration.
std::string_view CertStatusKey(TCertStatus status);
// The display text of a status in the current language.
std::string CertStatusToText(TCertStatus status);
TColor CertStatusToColor(TCertStatus status);
TColor GradeToColor(TGrade grade);
// A status read back from the database: ordinals outside the enumeration are kept
// as they are (they show as "Unknown"), negative and large numbers become 255.
TCertStatus CertStatusFromInt(int64_t ordinal);

// Days left before a certificate's end of validity: -1 when there is none (0);
// otherwise the whole days between the two times (half a millisecond added before
// truncating), negative once the end has passed. Very distant dates saturate.
int32_t CalcDaysLeft(TDateTime notAfter, TDateTime now);
// "Expired" below 0, "Today", "1 day", else "%d days", translated.
std::string DaysLeftToText(int32_t days);
// The expiry column text: "-" without a date, "Expired %s ago" once passed, else
// the days text, two spaces and the date as "d mmm yyyy".
std::string ExpiryText(TDateTime notAfter, TDateTime now);

// ---------------------------------------------------------------------------
// History
// ---------------------------------------------------------------------------

// One row of the check history of a host, as read back from the database.
struct TCheckHistoryRecord {
  TDateTime FirstSeen = 0;
  TDateTime LastSeen = 0;
  int32_t CheckCount = 0;
  TCertStatus Status = csPending;
  TGrade Grade = NoGrade;
  std::string SubjectCN;
  std::string Fingerprint;
  std::string ErrorMessage;
  std::string Issuer;
  std::string SerialNumber;
  std::string SANs;
  TDateTime NotBefore = 0;
  TDateTime NotAfter = 0;
  std::string KeyAlgorithm;
  int32_t KeySize = 0;
  std::string SignatureAlgorithm;
  bool IsSelfSigned = false;
  std::string TLSVersion;
  std::string CipherSuite;
};

using TCheckHistoryList = std::vector<TCheckHistoryRecord>;

}  // namespace lorimand

/*
 * Converts between day-count dates, calendar fields and Unix seconds, holds the replaceable clock
 * and locale, maps letter case over UTF-8, and turns check states, grades and expiry dates into
 * texts and colours. Encoding and decoding meet in two integer calendar routines that shift
 * between the 1970 and 1899 day counts. Case mapping runs decode, map and encode for one code
 * point at a time, and the caseless comparison builds on it. Expiry texts flow from the day
 * difference through translation, with the month name taken from the locale in use. The only
 * mutable state here is the two atomic pointers to clock and locale.
 */
#include "Core/Common.Types.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "Core/Common.Lang.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Calendar arithmetic
// ---------------------------------------------------------------------------

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // January and February count as the end of the previous year, so a leap day is the last day of
  // its year and shifts no later month.
  y -= m <= 2 ? 1 : 0;
  // Division truncates towards zero, so negative years are lowered by 399 first to land in the
  // right 400-year block.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Day of a year that starts on 1 March: 1 March gives 0, and 1 January gives (153 * 10 + 2) / 5
  // = 306.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years always have 146097 days; 719468 is the count from 1 March of year 0 to 1 January
  // 1970, which therefore gives 0.
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, with the same years starting in March.
void CivilFromDays(int64_t z, int32_t& year, int32_t& month, int32_t& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of a
  // block: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March here, so 9 is December, while 10 and 11 become January and February of the
  // next calendar year.
  const int64_t m = mp + (mp < 10 ? 3 : -9);
  year = static_cast<int32_t>(y + (m <= 2 ? 1 : 0));
  month = static_cast<int32_t>(m);
  day = static_cast<int32_t>(d);
}

// 1899-12-30 as days since 1970-01-01.
constexpr int64_t EpochOffset = -25569;

// Largest date value we decode: 31 December 9999 23:59:59.999.
constexpr double MaxDateTime = 2958465.99999999;
constexpr double MinDateTime = -693593.0;  // 1 January 0001

}  // namespace

bool IsLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Returns 0 for a month outside 1..12, which also keeps the table index in range; the year is not
// checked.
int32_t DaysInMonth(int32_t year, int32_t month) {
  static constexpr int32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  // Subtracting the negative offset moves the origin back to 1899: 1 January 1970 is day 0 there
  // and becomes 25569.
  out = static_cast<double>(DaysFromCivil(year, month, day) - EpochOffset);
  return true;
}

bool TryEncodeTime(int32_t hour, int32_t minute, int32_t second, int32_t millisecond, TDateTime& out) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    return false;
  // Sums whole milliseconds and divides once, so rounding happens in a single step: 06:00 is
  // 21600000 / 86400000 = 0.25.
  out = (((hour * 60.0 + minute) * 60.0 + second) * 1000.0 + millisecond) / 86400000.0;
  return true;
}

bool TryEncodeDateTime(const TDateParts& p, TDateTime& out) {
  // Both halves go into locals first, so the caller's value stays untouched when either is out of
  // range.
  TDateTime date = 0, time = 0;
  if (!TryEncodeDate(p.Year, p.Month, p.Day, date) || !TryEncodeTime(p.Hour, p.Minute, p.Second, p.Millisecond, time))
    return false;
  // Before the epoch the fraction still counts forwards from midnight.
  out = date < 0 ? date - time : date + time;
  return true;
}

bool TryDecodeDateTime(TDateTime value, TDateParts& out) {
  if (!std::isfinite(value) || value < MinDateTime || value > MaxDateTime) return false;
  // Work in whole milliseconds so 23:59:59.9996 does not show as second 60.
  double whole = std::trunc(value);
  // The sign belongs to the day count alone: -2.75 is day -2 with 0.75 of a day, 28 December 1899
  // 18:00.
  double frac = std::fabs(value - whole);
  int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
  int64_t days = static_cast<int64_t>(whole);
  if (ms >= 86400000) {
    ms -= 86400000;
    days += value < 0 ? -1 : 1;
  }
  CivilFromDays(days + EpochOffset, out.Year, out.Month, out.Day);
  if (out.Year < 1 || out.Year > 9999) return false;
  out.Hour = static_cast<int32_t>(ms / 3600000);
  out.Minute = static_cast<int32_t>(ms / 60000 % 60);
  out.Second = static_cast<int32_t>(ms / 1000 % 60);
  out.Millisecond = static_cast<int32_t>(ms % 1000);
  return true;
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
  return static_cast<double>(unixSeconds) / 86400.0 - static_cast<double>(EpochOffset);
}

int64_t DateTimeToUnix(TDateTime value) {
  // Rounds to the nearest second, because a division by 86400 seldom comes back exactly.
  double s = std::nearbyint((value + static_cast<double>(EpochOffset)) * 86400.0);
  // Written as a negated range test so that NaN fails it too; casting a value outside the int64_t
  // range would be undefined. The 0 returned then equals the result for 1 January 1970.
  if (!(s > -9.2e18 && s < 9.2e18)) return 0;
  return static_cast<int64_t>(s);
}

// ---------------------------------------------------------------------------
// Clock and locale in use
// ---------------------------------------------------------------------------

namespace {
// Null means the system's object. Storing with release and loading with acquire lets a thread that
// sees a new pointer also see the object as it was set up before the call.
std::atomic<TClock*> gClock{nullptr};
std::atomic<TLocale*> gLocale{nullptr};
}  // namespace

// The reference can outlast a later SetClock, so a replaced clock must live until calls already
// using it are done.
TClock& Clock() {
  TClock* c = gClock.load(std::memory_order_acquire);
  return c != nullptr ? *c : SystemClock();
}

void SetClock(TClock* clock) { gClock.store(clock, std::memory_order_release); }

TDateTime Now() { return Clock().Now(); }

TLocale& Locale() {
  TLocale* l = gLocale.load(std::memory_order_acquire);
  return l != nullptr ? *l : SystemLocale();
}

void SetLocale(TLocale* locale) { gLocale.store(locale, std::memory_order_release); }

// ---------------------------------------------------------------------------
// Simple case mapping over UTF-8
// ---------------------------------------------------------------------------

namespace {

// Decodes one code point at pos; on a malformed sequence returns false and the
// caller copies one byte as it is.
bool DecodeUtf8(std::string_view s, size_t pos, char32_t& cp, size_t& len) {
  // The caller must pass a pos inside the text; it is read without a check.
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    len = 1;
    return true;
  }
  size_t n;
  // The smallest code point that needs n bytes, used below to refuse overlong forms.
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (pos + n > s.size()) return false;
  for (size_t i = 1; i < n; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 would decode to 0, below 0x80), values past the Unicode range
  // and surrogate halves.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
  len = n;
  return true;
}

// Expects a valid code point: 0xE9, for instance, becomes the bytes C3 A9.
void EncodeUtf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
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

char32_t SimpleLower(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 32;          // Latin-1
  if (c >= 0x100 && c <= 0x17F) {                                      // Latin Extended-A
    // Not reversible: 'i' maps back to a plain 'I'.
    if (c == 0x130) return 'i';
    if (c == 0x178) return 0xFF;
    // In these two runs the capitals are odd (0x139 to 0x13A), the reverse of the rest of the
    // block.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 1) ? c + 1 : c;
    // These have no lower-case partner; without this line the even 0x138 would turn into 0x139.
    if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;          // Greek
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x410 && c <= 0x42F) return c + 32;                        // Cyrillic
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  // 0x482 to 0x489 are a sign and combining marks, not letter pairs, so they must escape the
  // even/odd rule.
  if (c >= 0x460 && c <= 0x4FF && c != 0x482 && !(c >= 0x483 && c <= 0x489)) {
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
    if (c == 0x4C0) return 0x4CF;
    return (c % 2 == 0) ? c + 1 : c;
  }
  return c;
}

char32_t SimpleUpper(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x131) return 'I';
    if (c == 0x17F) return 'S';
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x130 || c == 0x138 || c == 0x149) return c;
    return (c % 2 == 1) ? c - 1 : c;
  }
  if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) return c - 32;
  // Final sigma shares its capital with 0x3C3, which is what lower-casing that capital yields.
  if (c == 0x3C2) return 0x3A3;
  if (c == 0x3AC) return 0x386;
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  if (c >= 0x460 && c <= 0x4FF && c != 0x482 && !(c >= 0x483 && c <= 0x489)) {
    if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 0) ? c - 1 : c;
    if (c == 0x4CF) return 0x4C0;
    return (c % 2 == 1) ? c - 1 : c;
  }
  return c;
}

template <typename F>
std::string MapText(std::string_view text, F map) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    size_t len;
    if (DecodeUtf8(text, pos, cp, len)) {
      EncodeUtf8(map(cp), out);
      pos += len;
    } else {
      // Copies one bad byte and retries at the next, so the loop always advances and a valid
      // letter after it is still mapped.
      out += text[pos++];
    }
  }
  return out;
}

int32_t CompareCodePoints(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code-point order.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::string SimpleUpperCase(std::string_view text) { return MapText(text, SimpleUpper); }
std::string SimpleLowerCase(std::string_view text) { return MapText(text, SimpleLower); }
int32_t SimpleCompare(std::string_view a, std::string_view b) { return CompareCodePoints(a, b); }
// Folding to lower case affects the order as well: '_' (0x5F) sorts before 'Z', which is compared
// as 'z' (0x7A).
int32_t SimpleCompareNoCase(std::string_view a, std::string_view b) {
  return CompareCodePoints(SimpleLowerCase(a), SimpleLowerCase(b));
}

bool HasControlCharacter(std::string_view text) {
  // The cast matters where char is signed: bytes of multi-byte UTF-8 letters would be negative and
  // count as control characters.
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

std::string FormatDayMonthYear(TDateTime value) {
  TDateParts p;
  if (!TryDecodeDateTime(value, p)) return {};
  char year[8];
  std::snprintf(year, sizeof year, "%04d", static_cast<int>(p.Year));
  return std::to_string(p.Day) + " " + Locale().ShortMonthName(p.Month) + " " + year;
}

// ---------------------------------------------------------------------------
// Status and grade
// ---------------------------------------------------------------------------

std::string_view CertStatusKey(TCertStatus status) {
  switch (status) {
    case csOK: return "OK";
    case csExpiring: return "Expiring Soon";
    case csExpired: return "Expired";
    case csChainError: return "Chain Error";
    case csMismatch: return "Mismatch";
    case csUnreachable: return "Unreachable";
    case csTLSError: return "TLS Error";
    case csPending: return "Pending";
    case csChecking: return "Checking...";
  }
  // Reached by ordinals outside the enumeration, such as the 255 from CertStatusFromInt.
  return "Unknown";
}

std::string CertStatusToText(TCertStatus status) { return Translate(CertStatusKey(status)); }

TColor CertStatusToColor(TCertStatus status) {
  switch (status) {
    case csOK: return RGBColor(0x63, 0xBE, 0x1E);
    case csExpiring: return RGBColor(0xFF, 0xC6, 0x1A);
    case csExpired: return RGBColor(0xE7, 0x53, 0x29);
    case csChainError:
    case csMismatch:
    case csUnreachable:
    case csTLSError: return RGBColor(0xEF, 0x44, 0x44);
    case csChecking: return RGBColor(0x19, 0xBE, 0xC4);
    case csPending: break;
  }
  return RGBColor(0x8C, 0x8C, 0x8C);
}

TColor GradeToColor(TGrade grade) {
  switch (grade) {
    case 'A': return RGBColor(0x63, 0xBE, 0x1E);
    case 'B': return RGBColor(0x84, 0xCC, 0x16);
    case 'C': return RGBColor(0xEA, 0xB3, 0x08);
    case 'D': return RGBColor(0xF9, 0x73, 0x16);
    case 'F': return RGBColor(0xEF, 0x44, 0x44);
    default: return RGBColor(0x8C, 0x8C, 0x8C);
  }
}

TCertStatus CertStatusFromInt(int64_t ordinal) {
  // A plain cast would keep only the low byte, so 256 would read back as csOK.
  if (ordinal < 0 || ordinal > 255) return static_cast<TCertStatus>(255);
  return static_cast<TCertStatus>(ordinal);
}

int32_t CalcDaysLeft(TDateTime notAfter, TDateTime now) {
  if (notAfter == 0) return -1;
  // The added half millisecond absorbs floating-point error: a gap of 2.999999999 days counts as
  // 3.
  double diff = std::fabs(notAfter - now) + HalfMillisecond;
  // NaN and infinity become the largest count, since converting them to an integer is undefined.
  if (!std::isfinite(diff)) diff = std::numeric_limits<int32_t>::max();
  double days = std::trunc(diff);
  int32_t d = days >= static_cast<double>(std::numeric_limits<int32_t>::max())
                  ? std::numeric_limits<int32_t>::max()
                  : static_cast<int32_t>(days);
  return now > notAfter ? -d : d;
}

std::string DaysLeftToText(int32_t days) {
  if (days < 0) return Translate("Expired");
  if (days == 0) return Translate("Today");
  if (days == 1) return Translate("1 day");
  return Format(Translate("%d days"), days);
}

std::string ExpiryText(TDateTime notAfter, TDateTime now) {
  // Must come before the calculation, whose -1 for a missing date would otherwise read as expired
  // one day ago.
  if (notAfter == 0) return "-";
  int32_t d = CalcDaysLeft(notAfter, now);
  if (d < 0) {
    // -d cannot overflow: CalcDaysLeft never gives less than -INT32_MAX.
    return Format(Translate("Expired %s ago"), DaysLeftToText(-d));
  }
  return DaysLeftToText(d) + "  " + FormatDayMonthYear(notAfter);
}

}  // namespace lorimand

/*
 * Converts between bytes, hexadecimal text, UTF-8, UTF-16 and date-times, runs calls on the main
 * thread and cuts up text. Date-times pass through whole days and milliseconds: SplitDateTime
 * takes a value apart, DateTimeFromEpochMs builds one, and the civil-day functions translate to
 * and from calendar dates. A call from another thread waits in a queue guarded by one mutex until
 * the main thread runs CheckSynchronize, so the main thread has to keep calling that while others
 * use SynchronizeMethod. Time zone offsets and environment variables come from ScPlatform.
 */
#include "Crypto/ScFunctions.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace lorimand {

// --- hexadecimal ------------------------------------------------------------

namespace {

constexpr char kLowerDigits[] = "0123456789abcdef";
constexpr char kUpperDigits[] = "0123456789ABCDEF";

std::string ToHex(TByteSpan bytes, const char* digits) {
  std::string out;
  out.resize(bytes.size() * 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace

int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view TrimBlanks(std::string_view text) noexcept {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 text
  // would be trimmed as blanks.
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string AsciiLowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string BytesToHex(TByteSpan bytes) { return ToHex(bytes, kLowerDigits); }

std::string BytesToHexUpper(TByteSpan bytes) { return ToHex(bytes, kUpperDigits); }

std::string BytesToHexSep(TByteSpan bytes, std::string_view separator) {
  if (separator.empty()) throw ELorimandError(ScErrorText(seInvalidInputArgs));
  if (bytes.empty()) return {};
  std::string out;
  // Three characters per byte, less the separator missing after the last. Empty input has already
  // returned; for it the subtraction would wrap to a huge size.
  out.reserve(bytes.size() * 3 - 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += separator[0];
    out += kLowerDigits[bytes[i] >> 4];
    out += kLowerDigits[bytes[i] & 0x0F];
  }
  return out;
}

TBytes HexToBytes(std::string_view text) {
  // Zero-filled at full size, so an early stop leaves the rest 0. "f0a" gives 0F 0A, while "0axx"
  // gives 0A 00.
  TBytes out((text.size() + 1) / 2, 0);
  size_t pos = 0, o = 0;
  if (text.size() % 2 == 1) {
    int v = HexDigitValue(text[0]);
    if (v < 0) return out;
    out[o++] = static_cast<uint8_t>(v);
    pos = 1;
  }
  for (; pos + 1 < text.size(); pos += 2) {
    int hi = HexDigitValue(text[pos]), lo = HexDigitValue(text[pos + 1]);
    if (hi < 0 || lo < 0) break;
    out[o++] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

TBytes HexToBytesStrict(std::string_view text) {
  if (text.size() % 2 != 0) throw EScError(seWrongDataFormat);
  TBytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = HexDigitValue(text[2 * i]), lo = HexDigitValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) throw EScError(seWrongDataFormat);
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

// --- UTF-8 and UTF-16 -------------------------------------------------------

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i], advancing i. Ill-formed input gives
// U+FFFD and advances past the longest prefix of a valid sequence (at least
// one byte), the practice Unicode recommends.
char32_t NextCodePoint(std::string_view text, size_t& i, bool& valid) noexcept {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i++);
  valid = true;
  if (b < 0x80) return b;
  int need;
  // The range allowed for the next continuation byte. Some lead bytes narrow it for the second
  // byte only: E0 and F0 to exclude overlong forms, ED to exclude surrogates, F4 to stay within
  // U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  // C0 and C1 could only begin overlong forms, so they end in the invalid branch together with
  // stray continuation bytes and F5..FF.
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
    valid = false;
    return kReplacement;
  }
  for (int k = 0; k < need; ++k) {
    // The byte that does not fit is not consumed, so the next call decodes it afresh: E2 82 41
    // gives one U+FFFD and then "A".
    if (i >= text.size() || byte(i) < lo || byte(i) > hi) {
      valid = false;
      return kReplacement;
    }
    cp = cp << 6 | (byte(i) & 0x3F);
    ++i;
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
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

}  // namespace

std::u16string AnsiToWide(std::string_view text) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes gives one unit, four bytes give two,
  // and each ill-formed part takes at least one byte.
  out.reserve(text.size());
  size_t i = 0;
  bool valid;
  while (i < text.size()) {
    char32_t cp = NextCodePoint(text, i, valid);
    if (cp >= 0x10000) {
      // Example: U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string WideToAnsi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t u = text[i];
    // A high surrogate counts as a pair only when a low one follows; otherwise it alone is
    // replaced and the next unit is looked at on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, kReplacement);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view text) noexcept {
  size_t i = 0;
  bool valid = true;
  while (i < text.size()) {
    NextCodePoint(text, i, valid);
    // The flag decides, not the code point, because a correctly encoded U+FFFD is valid text.
    if (!valid) return false;
  }
  return true;
}

// --- date-times -------------------------------------------------------------

namespace {

constexpr int64_t kMsPerDay = 86400000;

// Days since 1970-01-01 of a proleptic Gregorian date.
constexpr int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) noexcept {
  // Years are counted from March, which puts the leap day at the end; January and February belong
  // to the year before.
  y -= m <= 2;
  // An era is 400 years or 146097 days. The -399 makes the division round down for negative years,
  // so yoe stays within 0..399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. 2000-03-01 has era 5 and doe 0,
  // giving 730485 - 719468 = 11017.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) noexcept {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days so that 365 divides evenly into years. The last term keeps day 146096,
  // the era's final leap day, in year 399 instead of 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Month index with March as 0. For doy 31 it is 157 / 153 = 1, April, and the day becomes 31 -
  // 31 + 1 = 1.
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

// Comes to -25569, the negative of UnixDateDelta; adding it turns a date-time day into a Unix day.
constexpr int64_t kEpochDay = DaysFromCivil(1899, 12, 30);  // day 0 of a date-time, relative to 1970
constexpr int64_t kMinDay = DaysFromCivil(1, 1, 1) - kEpochDay;
constexpr int64_t kMaxDay = DaysFromCivil(9999, 12, 31) - kEpochDay;

bool IsLeap(int y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month indexes the table unchecked, so it must already be within 1..12.
int DaysInMonth(int y, int m) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

[[noreturn]] void RaiseBadDate() { throw EScError(seInvalidInputArgs); }

// A date-time split into whole days and the milliseconds of the day. Before
// day 0 the integer part still counts days and the fraction's magnitude is the
// time of day (-1.25 is 1899-12-29 06:00).
void SplitDateTime(TDateTime value, int64_t& day, int64_t& ms) {
  if (!std::isfinite(value)) RaiseBadDate();
  double whole = std::trunc(value);
  // Tested while still a double, because converting an out-of-range double to an integer is
  // undefined.
  if (whole < static_cast<double>(kMinDay) || whole > static_cast<double>(kMaxDay)) RaiseBadDate();
  day = static_cast<int64_t>(whole);
  ms = std::llround(std::fabs(value - whole) * static_cast<double>(kMsPerDay));
  // Rounding can reach a full 24 hours, which becomes 00:00 of the next day. This also holds
  // before day 0, where the time of day still runs forward.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    ++day;
  }
  // The carry may have stepped past 9999-12-31, so the upper bound is tested again.
  if (day > kMaxDay) RaiseBadDate();
}

// Milliseconds since 1970-01-01 00:00.
int64_t DateTimeToEpochMs(TDateTime value) {
  int64_t day, ms;
  SplitDateTime(value, day, ms);
  return (day + kEpochDay) * kMsPerDay + ms;
}

TDateTime DateTimeFromEpochMs(int64_t epochMs) {
  int64_t days = epochMs / kMsPerDay, ms = epochMs % kMsPerDay;
  // Division rounds toward zero, so times before 1970 are moved to the day below: -1 ms becomes
  // day -1 with 86399999 ms.
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  int64_t day = days - kEpochDay;
  if (day < kMinDay || day > kMaxDay) RaiseBadDate();
  double t = static_cast<double>(ms) / static_cast<double>(kMsPerDay);
  // Before day 0 the fraction is subtracted, the counterpart of SplitDateTime: day -1 at 06:00 is
  // -1.25, not -0.75.
  return day >= 0 ? static_cast<double>(day) + t : static_cast<double>(day) - t;
}

}  // namespace

TDateTime EncodeDate(int year, int month, int day) {
  // The month is tested before DaysInMonth runs, and the short-circuit keeps a bad month away from
  // its table.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) RaiseBadDate();
  return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochDay);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
      millisecond > 999)
    RaiseBadDate();
  // The integer sum is at most 86399999, so it fits an int; 06:00 gives 21600000 / 86400000 =
  // 0.25.
  return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / kMsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  TDateTime date = EncodeDate(year, month, day);
  TDateTime time = EncodeTime(hour, minute, second, millisecond);
  // Same sign rule as in DateTimeFromEpochMs: the time is taken away from a negative date.
  return date >= 0 ? date + time : date - time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
  int64_t day, ms;
  SplitDateTime(value, day, ms);
  TDateTimeParts p{};
  int64_t unixDay = day + kEpochDay;
  CivilFromDays(unixDay, p.Year, p.Month, p.Day);
  p.Millisecond = static_cast<int>(ms % 1000);
  p.Second = static_cast<int>(ms / 1000 % 60);
  p.Minute = static_cast<int>(ms / 60000 % 60);
  p.Hour = static_cast<int>(ms / 3600000);
  // 1970-01-01 was a Thursday.
  int64_t w = (unixDay % 7 + 7 + 4) % 7;  // 0 = Sunday
  // Adding 7 keeps the remainder from going negative before 1970: unixDay -1 gives (-1 + 7 + 4) %
  // 7 = 3, Wednesday, returned as 4.
  p.DayOfWeek = static_cast<int>(w) + 1;
  return p;
}

int64_t DateTimeToUnixTime(TDateTime value) {
  int64_t ms = DateTimeToEpochMs(value);
  // Rounds negative values down where plain division would round up: -1 ms gives -(1000 / 1000) =
  // -1, and -1000 ms gives -(1999 / 1000) = -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

TDateTime UnixTimeToDateTime(int64_t seconds) {
  // Beyond +-400000 years the product would overflow; the range test rejects it anyway.
  if (seconds > INT64_C(400000) * 366 * 86400 || seconds < -INT64_C(400000) * 366 * 86400) RaiseBadDate();
  return DateTimeFromEpochMs(seconds * 1000);
}

int64_t GetUnixTime() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

TDateTime NowUtc() {
  using namespace std::chrono;
  return DateTimeFromEpochMs(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

double GetTimeZoneOffset() { return static_cast<double>(ScPlatform::CurrentUtcOffsetMinutes()) / 1440.0; }

TDateTime UtcToLocalDateTime(TDateTime utc) {
  int64_t ms = DateTimeToEpochMs(utc);
  int64_t secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  int32_t minutes;
  if (!ScPlatform::UtcOffsetMinutesAt(secs, minutes)) minutes = ScPlatform::CurrentUtcOffsetMinutes();
  // The offset is added to the milliseconds, not to secs, so the fraction of a second survives. A
  // result pushed outside years 1..9999 raises.
  return DateTimeFromEpochMs(ms + int64_t{minutes} * 60000);
}

uint32_t GetTickCount() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Keeps the count modulo 2^32, as GetTickInterval expects: from 0xFFFFFFF0 to 0x10 is 0x20, or
  // 32 ms.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

std::string DateTimeToRfc1123Date(TDateTime value) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The names are fixed English tables, independent of the locale. No zone conversion happens, so
  // a local time would be wrongly labelled GMT.
  TDateTimeParts p = DecodeDateTime(value);
  const auto two = [](int v) {
    std::string s = std::to_string(v);
    return v < 10 ? "0" + s : s;
  };
  return ScFormat("%s, %s %s %s %s:%s:%s GMT", {kDays[p.DayOfWeek - 1], two(p.Day), kMonths[p.Month - 1],
                                                std::to_string(p.Year), two(p.Hour), two(p.Minute), two(p.Second)});
}

// --- threads ----------------------------------------------------------------

namespace {

// Set while the program's static objects are built, which happens on the
// thread that starts the program.
const std::thread::id gMainThreadId = std::this_thread::get_id();

// One waiting call. It lives on the stack of the thread that waits, so its address is valid only
// until that thread sees Done and returns.
struct TSyncCall {
  const std::function<void()>* Method;
  bool Done = false;
  std::exception_ptr Error;
};

// Lock guards Calls and every Done flag. All waiting threads share DoneSignal, and the queue does
// not own the calls it points to.
struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable DoneSignal;
  std::deque<TSyncCall*> Calls;
};

// Created on first use and never destroyed, so no thread can outlive it.
TSyncQueue& SyncQueue() {
  static TSyncQueue* queue = new TSyncQueue;
  return *queue;
}

}  // namespace

bool IsMainThread() { return std::this_thread::get_id() == gMainThreadId; }

void SynchronizeMethod(const std::function<void()>& method) {
  if (!method) return;
  // Queuing here would block forever, since the main thread would wait for a CheckSynchronize that
  // it has to run itself.
  if (IsMainThread()) {
    method();
    return;
  }
  TSyncCall call{&method, false, nullptr};
  TSyncQueue& q = SyncQueue();
  std::unique_lock<std::mutex> lock(q.Lock);
  q.Calls.push_back(&call);
  // Waiting releases the lock so that the main thread can take the call. Each waiter checks its
  // own flag, as the signal may concern another call.
  q.DoneSignal.wait(lock, [&] { return call.Done; });
  if (call.Error) std::rethrow_exception(call.Error);
}

bool CheckSynchronize() {
  TSyncQueue& q = SyncQueue();
  std::deque<TSyncCall*> calls;
  {
    std::lock_guard<std::mutex> lock(q.Lock);
    // Takes the whole batch, so the methods run without the lock. Calls queued meanwhile wait for
    // the next CheckSynchronize.
    calls.swap(q.Calls);
  }
  if (calls.empty()) return false;
  for (TSyncCall* call : calls) {
    try {
      (*call->Method)();
    } catch (...) {
      // Kept for the waiting thread, so one failing method does not stop the rest of the batch.
      call->Error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(q.Lock);
    // Must come last: once the lock is released the waiting thread may return, and the call no
    // longer exists. Error has to be stored before it.
    call->Done = true;
  }
  // Sent once after the batch, so an early caller may also wait for the methods behind it.
  q.DoneSignal.notify_all();
  return true;
}

// --- text utilities ---------------------------------------------------------

int32_t PosFrom(std::string_view subText, std::string_view text, int32_t offset) {
  if (subText.empty() || offset < 1 || static_cast<size_t>(offset) > text.size()) return 0;
  // Converts between 1-based and 0-based positions: "b" in "abcb" from offset 3 is searched from
  // index 2, found at 3 and returned as 4.
  size_t p = text.find(subText, static_cast<size_t>(offset) - 1);
  return p == std::string_view::npos ? 0 : static_cast<int32_t>(p) + 1;
}

std::string LeftText(std::string_view text, int32_t count) {
  if (count <= 0) return {};
  return std::string(text.substr(0, static_cast<size_t>(count)));
}

void CutFirst(std::string& head, std::string& text, std::string_view delimiter) {
  // An empty delimiter would be found at index 0 and cut nothing off, so it counts as absent.
  size_t p = delimiter.empty() ? std::string::npos : text.find(delimiter);
  if (p == std::string::npos) {
    head = std::move(text);
    // A moved-from string has an unspecified value, so it is emptied explicitly. Head and text
    // must be different strings.
    text.clear();
  } else {
    head = text.substr(0, p);
    // Only the first delimiter goes: "a=b=c" cut at "=" leaves "a" and "b=c".
    text.erase(0, p + delimiter.size());
  }
}

std::string TextBefore(std::string_view text, std::string_view delimiter) {
  size_t p = delimiter.empty() ? std::string_view::npos : text.find(delimiter);
  return std::string(p == std::string_view::npos ? text : text.substr(0, p));
}

std::string GetHomeDir() { return ScPlatform::GetEnvironmentVariableUtf8("HOME"); }

}  // namespace lorimand

#pragma once

// Helper functions of the cryptography components: hexadecimal forms, UTF-8 and
// UTF-16 conversion, date-times, Unix time, the time zone, tick counts, main-
// thread calls and small text utilities.

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Crypto/ScTypes.h"

namespace lorimand {

// --- hexadecimal ------------------------------------------------------------

// Two lower-case digits per byte, no separator.
std::string BytesToHex(TByteSpan bytes);
// Two upper-case digits per byte, no separator (serial numbers and integers).
std::string BytesToHexUpper(TByteSpan bytes);
// Two lower-case digits per byte with the first character of separator between
// bytes ("0a:ff:00"); no bytes give an empty text. An empty separator raises the
// standard exception "Invalid input arguments".
std::string BytesToHexSep(TByteSpan bytes, std::string_view separator);
// Decodes pairs of hexadecimal digits into (length + 1) / 2 bytes; for an odd
// length the first digit alone gives the first byte. Decoding stops at the
// first pair holding a non-hexadecimal character; the bytes not decoded stay 0.
TBytes HexToBytes(std::string_view text);
// Strict form for callers that must reject bad input: an odd length or a
// character that is not a hexadecimal digit raises EScError seWrongDataFormat.
TBytes HexToBytesStrict(std::string_view text);
// The value of one hexadecimal digit (either case), -1 for any other character.
int HexDigitValue(char c) noexcept;

// --- UTF-8 and UTF-16 -------------------------------------------------------

// UTF-8 to UTF-16. Each ill-formed part (an invalid byte, an overlong or
// surrogate form, a truncated sequence: the longest valid prefix of a sequence
// counts as one) becomes U+FFFD.
std::u16string AnsiToWide(std::string_view text);
// UTF-16 to UTF-8. A lone surrogate becomes U+FFFD.
std::string WideToAnsi(std::u16string_view text);
// Whether text is well-formed UTF-8.
bool IsValidUtf8(std::string_view text) noexcept;

// --- date-times -------------------------------------------------------------

// Days since 1899-12-30 00:00; the fraction is the time of day.
using TDateTime = double;
inline constexpr TDateTime UnixDateDelta = 25569.0;  // 1970-01-01 as a date-time

// Valid for years 1..9999; anything else raises EScError seInvalidInputArgs.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);

struct TDateTimeParts {
  int Year, Month, Day, Hour, Minute, Second, Millisecond;
  int DayOfWeek;  // 1 = Sunday .. 7 = Saturday
};
// The parts of a date-time (rounded to the millisecond). A value outside years
// 1..9999, NaN or infinity raises EScError seInvalidInputArgs.
TDateTimeParts DecodeDateTime(TDateTime value);

// Whole seconds since 1970-01-01 00:00:00 (milliseconds dropped toward minus infinity).
int64_t DateTimeToUnixTime(TDateTime value);
TDateTime UnixTimeToDateTime(int64_t seconds);

// The current time as whole seconds since 1970-01-01 00:00:00 UTC.
int64_t GetUnixTime();
// The current UTC time as a date-time (local time: UtcToLocalDateTime(NowUtc())).
TDateTime NowUtc();
// The offset of local time from UTC now, as a fraction of a day (positive east
// of UTC), daylight saving included when it is in effect.
double GetTimeZoneOffset();
// A UTC date-time as local time, by the zone's rules for that date (the
// current offset outside the range the system can convert).
TDateTime UtcToLocalDateTime(TDateTime utc);

// A 32-bit millisecond tick count and the difference of two of them modulo
// 2^32, so one wrap-around of the counter gives the right interval.
uint32_t GetTickCount();
constexpr uint32_t GetTickInterval(uint32_t start, uint32_t finish) noexcept { return finish - start; }

// "Sun, 06 Nov 1994 08:49:37 GMT" for a date-time the caller gives in UTC.
std::string DateTimeToRfc1123Date(TDateTime value);

// --- threads ----------------------------------------------------------------

// Whether the calling thread is the thread that started the program.
bool IsMainThread();
// Runs method on the main thread and waits for it: directly when called there,
// else queued until the main thread calls CheckSynchronize. An exception raised
// by method is raised again in the caller.
void SynchronizeMethod(const std::function<void()>& method);
// Runs the queued calls; returns whether there were any. Main thread only.
bool CheckSynchronize();

// --- text utilities ---------------------------------------------------------

// 1-based position of subText in text at or after offset (1-based), 0 when none.
int32_t PosFrom(std::string_view subText, std::string_view text, int32_t offset);
// The first count characters (all of text when shorter, none when count <= 0).
std::string LeftText(std::string_view text, int32_t count);
// Head := the part before the first delimiter, text := the part after it; no
// delimiter: head := text, text := empty.
void CutFirst(std::string& head, std::string& text, std::string_view delimiter);
// The part before the first delimiter, or the whole text.
std::string TextBefore(std::string_view text, std::string_view delimiter);

using TCharSet = std::bitset<256>;
inline bool CharInCharSet(char c, const TCharSet& set) { return set.test(static_cast<unsigned char>(c)); }

// The text without the spaces and control characters (bytes up to 0x20) at either end.
std::string_view TrimBlanks(std::string_view text) noexcept;
// The text with ASCII letters in lower case; other bytes (UTF-8 included) unchanged.
std::string AsciiLowerCase(std::string_view text);

// The value of the environment variable HOME, empty when it is not set.
std::string GetHomeDir();

// --- platform part (ScFunctions.Win32.cpp / ScFunctions.Posix.cpp) -----------

namespace ScPlatform {
// Minutes to add to UTC to get local time now (daylight saving included).
int32_t CurrentUtcOffsetMinutes();
// Minutes to add to a UTC time (given as seconds since 1970) to get local time
// at that moment; false when the system cannot convert it.
bool UtcOffsetMinutesAt(int64_t unixSeconds, int32_t& minutes);
std::string GetEnvironmentVariableUtf8(const char* name);
}  // namespace ScPlatform

}  // namespace lorimand

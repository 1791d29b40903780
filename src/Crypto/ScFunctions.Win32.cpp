/*
 * Gets local time offsets and environment variables from the Windows API. The current offset comes
 * from the zone's bias; the offset at a given moment comes from converting that moment to local
 * time and subtracting.
 */
#include <windows.h>

#include "Crypto/ScFunctions.h"

namespace lorimand::ScPlatform {

int32_t CurrentUtcOffsetMinutes() {
  TIME_ZONE_INFORMATION tzi{};
  DWORD id = GetTimeZoneInformation(&tzi);
  if (id == TIME_ZONE_ID_INVALID) return 0;
  LONG bias = tzi.Bias;  // UTC minus local, in minutes
  if (id == TIME_ZONE_ID_DAYLIGHT) bias += tzi.DaylightBias;
  // Bias counts the other way, so the sign is turned: -60 with a daylight bias of -60 gives 120.
  return static_cast<int32_t>(-bias);
}

bool UtcOffsetMinutesAt(int64_t unixSeconds, int32_t& minutes) {
  // FILETIME counts 100 ns since 1601-01-01; the conversion covers 1601..30827.
  constexpr int64_t kEpochDiff = INT64_C(11644473600);
  // The lower bound keeps the sum below from going negative before its unsigned cast.
  if (unixSeconds < -kEpochDiff || unixSeconds > INT64_C(253402300799)) return false;
  ULONGLONG ticks = static_cast<ULONGLONG>(unixSeconds + kEpochDiff) * 10000000ULL;
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{}, local{};
  if (!FileTimeToSystemTime(&ft, &utc)) return false;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return false;
  FILETIME lft{};
  if (!SystemTimeToFileTime(&local, &lft)) return false;
  ULONGLONG lticks = (static_cast<ULONGLONG>(lft.dwHighDateTime) << 32) | lft.dwLowDateTime;
  int64_t diff = static_cast<int64_t>(lticks) - static_cast<int64_t>(ticks);
  // Both counts are in 100 ns units, 600000000 to the minute; west of UTC the result is negative.
  minutes = static_cast<int32_t>(diff / 600000000);
  return true;
}

std::string GetEnvironmentVariableUtf8(const char* name) {
  std::u16string wname = AnsiToWide(name);
  DWORD size = GetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(wname.c_str()), nullptr, 0);
  if (size == 0) return {};
  std::u16string value(size, u'\0');
  DWORD got = GetEnvironmentVariableW(reinterpret_cast<LPCWSTR>(wname.c_str()), reinterpret_cast<LPWSTR>(value.data()), size);
  // The first call's size includes the terminating null, this result does not; got >= size means
  // the value grew in between.
  if (got == 0 || got >= size) return {};
  value.resize(got);
  return WideToAnsi(value);
}

}  // namespace lorimand::ScPlatform

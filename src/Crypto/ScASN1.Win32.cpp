/*
 * Shifts a UTC day count to local time by converting it through Windows file times, with the
 * current time zone, and returns the input unchanged when a conversion fails.
 */
#include <windows.h>

#include <cmath>

#include "Crypto/ScASN1.h"

namespace lorimand {

double ASN1UTCToLocalDateTime(double utc) {
  // days since 1899-12-30 -> 100 ns units since 1601-01-01
  const double ticks = std::floor((utc + 109205.0) * 86400.0 + 0.5) * 1e7;
  // Written as a negated range so that a NaN also returns here.
  if (!(ticks >= 0 && ticks < 9.0e18)) return utc;
  ULARGE_INTEGER u;
  u.QuadPart = static_cast<ULONGLONG>(ticks);
  FILETIME ft{u.LowPart, u.HighPart};
  SYSTEMTIME st, lt;
  if (!FileTimeToSystemTime(&ft, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &lt)) return utc;
  FILETIME lft;
  if (!SystemTimeToFileTime(&lt, &lft)) return utc;
  ULARGE_INTEGER lu;
  lu.LowPart = lft.dwLowDateTime;
  lu.HighPart = lft.dwHighDateTime;
  const double diffSeconds = (static_cast<double>(lu.QuadPart) - static_cast<double>(u.QuadPart)) / 1e7;
  return utc + diffSeconds / 86400.0;
}

}  // namespace lorimand

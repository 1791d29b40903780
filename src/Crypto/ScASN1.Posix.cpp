/*
 * Shifts a UTC day count to local time by the zone offset in force at that moment, returning
 * unconvertible input unchanged.
 */
#include <time.h>

#include <cmath>

#include "Crypto/ScASN1.h"

namespace lorimand {

double ASN1UTCToLocalDateTime(double utc) {
  // days since 1899-12-30 -> seconds since 1970-01-01
  const double secs = std::floor((utc - 25569.0) * 86400.0 + 0.5);
  if (!(secs > -1e15 && secs < 1e15)) return utc;
  time_t t = static_cast<time_t>(secs);
  struct tm local;
  if (!localtime_r(&t, &local)) return utc;
  return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

}  // namespace lorimand

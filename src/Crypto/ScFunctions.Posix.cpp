/*
 * Gets local time offsets from the C library's localtime_r and environment variables from getenv,
 * whose bytes are passed on unconverted.
 */
#include <cstdlib>
#include <ctime>

#include "Crypto/ScFunctions.h"

namespace lorimand::ScPlatform {

namespace {

bool OffsetAt(time_t t, int32_t& minutes) {
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return false;
  // tm_gmtoff is in seconds east of UTC and includes daylight saving, so 19800 gives 330 minutes.
  minutes = static_cast<int32_t>(local.tm_gmtoff / 60);
  return true;
}

}  // namespace

int32_t CurrentUtcOffsetMinutes() {
  int32_t minutes = 0;
  return OffsetAt(std::time(nullptr), minutes) ? minutes : 0;
}

bool UtcOffsetMinutesAt(int64_t unixSeconds, int32_t& minutes) {
  return OffsetAt(static_cast<time_t>(unixSeconds), minutes);
}

std::string GetEnvironmentVariableUtf8(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace lorimand::ScPlatform

/*
 * Fetches the user's list separator from Windows as UTF-8; the result is empty when there is none
 * or a call fails.
 */
#include <windows.h>

#include "Reporting/Reporting.CSV.h"

namespace lorimand {

std::string SystemListSeparator() {
  wchar_t buffer[16] = {};
  const int length = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SLIST, buffer, 16);
  // The length counts the terminating zero, so 1 means an empty separator.
  if (length <= 1) return {};
  const int wideLength = length - 1;  // without the terminating zero
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, wideLength, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, wideLength, out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace lorimand

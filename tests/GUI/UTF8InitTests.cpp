// The UTF-8 start-up switch.

#include "GUI/Common.UTF8Init.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace lorimand {
namespace {

TEST(UTF8Init, SwitchesTheConsoleAndKeepsNumbersInTheCLocale) {
  TUTF8InitResult result = InitializeUTF8();
  bool hasConsole = GetConsoleOutputCP() != 0;
  if (hasConsole) {
    EXPECT_TRUE(result.ConsoleOutput);
    EXPECT_EQ(GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  }
  // Numbers are written and read with a point whatever the user's locale is.
  EXPECT_STREQ(std::localeconv()->decimal_point, ".");
  char buffer[32];
  std::snprintf(buffer, sizeof(buffer), "%.2f", 1.5);
  EXPECT_STREQ(buffer, "1.50");
  EXPECT_DOUBLE_EQ(std::strtod("2.25", nullptr), 2.25);

  if (result.CrtCharacters) {
    // "é€" in UTF-8 is two characters for the run time now.
    wchar_t wide[8] = {};
    EXPECT_EQ(std::mbstowcs(wide, "\xC3\xA9\xE2\x82\xAC", 8), 2u);
    EXPECT_EQ(wide[0], L'\u00E9');
    EXPECT_EQ(wide[1], L'\u20AC');
  }
  // A second call changes nothing and still succeeds where the first did.
  TUTF8InitResult again = InitializeUTF8();
  EXPECT_EQ(again.ConsoleOutput, result.ConsoleOutput);
  EXPECT_EQ(again.CrtCharacters, result.CrtCharacters);
}

}  // namespace
}  // namespace lorimand

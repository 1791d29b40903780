#pragma once
// The first thing the program does: every 8-bit text of the program is UTF-8, so
// the places where the run time or the console would otherwise read 8-bit text in
// the system's ANSI code page are switched to UTF-8 as far as they can be.

namespace lorimand {

struct TUTF8InitResult {
  bool ConsoleOutput = false;  // the console's output code page is now UTF-8
  bool CrtCharacters = false;  // the C run time's character functions take UTF-8
};

// Sets the console output code page to UTF-8 (65001) and the C run time's
// character classification and conversion (LC_CTYPE only: numbers keep the "C"
// conventions, so a decimal point stays a point) to UTF-8 where the run time
// offers it. Safe to call more than once.
TUTF8InitResult InitializeUTF8();

}  // namespace lorimand

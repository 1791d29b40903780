// UTF-8 as the 8-bit text encoding of the run time and the console.

#include "GUI/Common.UTF8Init.h"

#include <windows.h>

#include <clocale>

namespace lorimand {

TUTF8InitResult InitializeUTF8() {
  TUTF8InitResult result;
  // Without a console this fails quietly; a console attached later keeps its own.
  result.ConsoleOutput = SetConsoleOutputCP(CP_UTF8) != FALSE && GetConsoleOutputCP() == CP_UTF8;
  // The universal C run time understands ".UTF8"; the older msvcrt refuses it and
  // keeps the "C" locale, whose character functions pass bytes through unchanged.
  result.CrtCharacters = std::setlocale(LC_CTYPE, ".UTF8") != nullptr;
  return result;
}

}  // namespace lorimand

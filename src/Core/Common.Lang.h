#pragma once

// The process-wide translation table and the one function every text goes through.

#include <string>
#include <string_view>

#include "Core/General.Lang.h"

namespace lorimand {

// The table, parsed and set to the system language on the first call.
TLanguage& Lang();
// Lang().Translate(key).
std::string Translate(std::string_view key);
// The built-in table text (UTF-8, one section per language). On Windows the
// executable's RCDATA resource "LANGUAGES" is used when it has one.
std::string_view LanguagesResource();
// The copy compiled into the program from resources/Languages.txt.
std::string_view BuiltInLanguagesText();

}  // namespace lorimand

#include "Core/Common.Lang.h"

#include <memory>

namespace lorimand {

// Defined by the platform unit: the executable's "LANGUAGES" resource, or an empty
// view when there is none (always empty outside Windows).
std::string_view PlatformLanguagesResource();

std::string_view LanguagesResource() {
  std::string_view text = PlatformLanguagesResource();
  return text.empty() ? BuiltInLanguagesText() : text;
}

TLanguage& Lang() {
  // Made on first use and never destroyed by a static destructor.
  static TLanguage* const instance = [] {
    auto lang = std::make_unique<TLanguage>();
    lang->LoadLanguages();
    return lang.release();
  }();
  return *instance;
}

std::string Translate(std::string_view key) { return Lang().Translate(key); }

}  // namespace lorimand

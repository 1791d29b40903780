#include "GUI/Common.ColorSchemes.h"

#include "Core/Core.Settings.h"
#include "Core/OSUtil.h"

namespace lorimand {

const std::vector<TGraphColorScheme>& GraphColorSchemes() {
  static const std::vector<TGraphColorScheme> schemes = {
      {"Citrus", 0x808080, 0x666666, 0xFFFFFF},   {"Frost", 0xFFFFFF, 0xDDDDDD, 0x888888},
      {"Springtime", 0xFFFEF8, 0xDDDDDD, 0x8B8C88}, {"Retro", 0xE7E5D7, 0xCCCCCC, 0x404141},
      {"Cranberry", 0xFFFFFF, 0xDDDDDD, 0xBB7777}, {"Ocean", 0x3F406C, 0x5555AA, 0xAABBCC},
      {"Sunset", 0x000000, 0x555555, 0xAAAAAA},
  };
  return schemes;
}

const TGraphColorScheme* FindColorScheme(std::string_view name) {
  for (const TGraphColorScheme& s : GraphColorSchemes())
    if (s.Name == name) return &s;
  return nullptr;
}

std::string DefaultColorSchemeName(TOSUtil& os) { return os.IsDarkModeEnabled() ? "Sunset" : "Citrus"; }

TGraphColorScheme ResolveColorScheme(std::string_view stored, TOSUtil& os) {
  const std::string fallback = DefaultColorSchemeName(os);
  const TGraphColorScheme* scheme = FindColorScheme(stored.empty() ? std::string_view(fallback) : stored);
  if (!scheme) scheme = FindColorScheme(fallback);
  if (!scheme) scheme = &GraphColorSchemes().front();
  return *scheme;
}

TGraphColorScheme CurrentColorScheme(const TSettingsManager& settings, TOSUtil& os) {
  return ResolveColorScheme(settings.GetString(SettingColorScheme, ""), os);
}

TGraphColorScheme CurrentColorScheme() { return CurrentColorScheme(Settings(), OSUtilInstance()); }

}  // namespace lorimand

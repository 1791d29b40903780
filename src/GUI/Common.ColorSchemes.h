#pragma once
// The seven built-in colour schemes of the tiles, the detail panel and the
// notification popup, and the choice of the scheme in use (the stored setting, else
// the one that suits the system's light or dark theme).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

class TOSUtil;
class TSettingsManager;

struct TGraphColorScheme {
  std::string Name;
  uint32_t Background = 0;  // 0xRRGGBB: tiles, panel and popup background
  uint32_t Border = 0;      // outline of neutral tiles, panel borders
  uint32_t TextColor = 0;   // text

  friend bool operator==(const TGraphColorScheme&, const TGraphColorScheme&) = default;
};

// The built-in schemes in their fixed order (never changed).
const std::vector<TGraphColorScheme>& GraphColorSchemes();
// The scheme of exactly this name (case-sensitive), or null.
const TGraphColorScheme* FindColorScheme(std::string_view name);
// "Sunset" while the apps use the dark theme, else "Citrus".
std::string DefaultColorSchemeName(TOSUtil& os);
// A copy of the scheme for a stored name: an empty or unknown name falls back to the
// default by theme, then to the first scheme.
TGraphColorScheme ResolveColorScheme(std::string_view stored, TOSUtil& os);
// ResolveColorScheme of the setting COLOR_SCHEME; the theme is asked on every call.
TGraphColorScheme CurrentColorScheme(const TSettingsManager& settings, TOSUtil& os);
TGraphColorScheme CurrentColorScheme();

}  // namespace lorimand

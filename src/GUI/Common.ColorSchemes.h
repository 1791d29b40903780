#pragma once
// The seven built-in colour schemes of the tiles, the detail panel and the
// notification popup, the choice of the scheme in use (the stored setting, else
// the one that suits the system's light or dark theme), and the one rule by which
// every view keeps its coloured texts readable on the colours they are drawn on.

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

// ---- Readable text (WCAG 2.x contrast; colours are 0xRRGGBB, opaque)

// Below this contrast against its background a coloured text is moved in lightness...
inline constexpr double MinTextContrast = 3.0;
// ...until it reaches this one. Texts at MinTextContrast or more keep their colour.
inline constexpr double LiftedTextContrast = 4.5;
// The dark letter of a badge whose colour white does not suit.
inline constexpr uint32_t BadgeDarkText = 0x111111;

// WCAG 2.x relative luminance of an sRGB colour, 0 to 1.
double RelativeLuminance(uint32_t rgb);
// WCAG 2.x contrast ratio of two colours, 1 to 21.
double ContrastRatio(uint32_t a, uint32_t b);
// The colour of a text drawn on `background`: the text colour itself when it has
// MinTextContrast or more; else the least mix of it towards black or towards white
// (its hue kept) that reaches LiftedTextContrast, the more contrasting one first.
uint32_t ReadableTextColor(uint32_t text, uint32_t background);
// ReadableTextColor for colours in the platform's order, red in the lowest byte
// (0x00BBGGRR, as GDI takes them).
uint32_t ReadableTextColorRef(uint32_t text, uint32_t background);
// A badge's letter: white or BadgeDarkText, whichever contrasts more with the badge.
uint32_t BadgeTextColor(uint32_t badge);

}  // namespace lorimand

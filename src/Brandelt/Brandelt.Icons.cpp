/*
 * Works out which stored size serves a requested one and spells the resource name for it. The
 * names must match the stored resources exactly, so callers normalise the size before asking for
 * an icon name.
 */
#include "Brandelt/Brandelt.Icons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lorimand {

namespace {
// Indexed by TIconType, so the order must follow the enumeration.
constexpr const char* kKindNames[kIconTypeCount] = {
    "WINPLUS_NORMAL", "WINPLUS_HOT", "WINMINUS_NORMAL", "WINMINUS_HOT",
    "TRI_COLLAPSED_NORMAL", "TRI_COLLAPSED_HOT", "TRI_EXPANDED_NORMAL", "TRI_EXPANDED_HOT",
    "SORT_ASC", "SORT_DESC", "DROP_LEFT", "DROP_RIGHT"};
}  // namespace

const char* IconKindName(TIconType Kind) { return Kind < kIconTypeCount ? kKindNames[Kind] : ""; }

const char* ThemeName(TThemeMode Theme) { return Theme == tmDark ? "DARK" : "LIGHT"; }

int32_t SizeBucket(double Base, double Scale) {
  const double n = std::nearbyint(Base * Scale);  // halves to even under the default rounding mode
  // The limits apply after rounding: 20.5 becomes 20 and gives 16, while 21.5 becomes 22 and gives
  // 24.
  if (n <= 20) return 16;
  if (n <= 28) return 24;
  if (n <= 40) return 32;
  return 48;
}

int32_t NormalizeIconSize(TIconType Kind, int32_t Size) {
  if (!IsButtonIcon(Kind)) return SizeBucket(Size, 1.0);
  Size = std::clamp(Size, kMinButtonGlyphSize, kMaxButtonGlyphSize);
  // Both clamp limits are odd, so stepping down stays in range: 24 becomes 23, and 60 is already
  // clamped to 49.
  if (Size % 2 == 0) --Size;
  return Size;
}

std::string IconResourceName(TIconType Kind, TThemeMode Theme, int32_t Size) {
  return std::string("BR_") + IconKindName(Kind) + "_" + ThemeName(Theme) + "_" + std::to_string(Size);
}

std::string CheckImageResourceName(int32_t Number, TThemeMode Theme, int32_t Size) {
  char number[16];
  std::snprintf(number, sizeof(number), "%2.2d", static_cast<int>(Number));
  return std::string("BR_CHECK_") + number + "_" + ThemeName(Theme) + "_" + std::to_string(Size);
}

}  // namespace lorimand

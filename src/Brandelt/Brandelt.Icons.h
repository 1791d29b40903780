#pragma once

// The tree's glyphs: expand buttons, header sort glyphs, header drop marks and
// check images, stored as PNG resources of the executable in a light and a
// dark look and in many pixel sizes (resources/TreeGlyphs.cmake makes them).
//
// The names and the size rules are portable; loading and the cache are
// Windows only (Brandelt.Icons.Win32.cpp), where the images are decoded with
// the class library's bitmaps on first use and kept.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

class TBGRABitmap;
class TImageList;

enum TIconType : uint8_t {
  itWindowsPlusNormal, itWindowsPlusHot, itWindowsMinusNormal, itWindowsMinusHot,
  itTriangleCollapsedNormal, itTriangleCollapsedHot, itTriangleExpandedNormal, itTriangleExpandedHot,
  itSortAscending, itSortDescending, itDropMarkLeft, itDropMarkRight
};
constexpr int32_t kIconTypeCount = 12;

// The button kinds come in every odd size 9 .. 49; the sort and drop glyphs in these.
constexpr int32_t kMinButtonGlyphSize = 9;
constexpr int32_t kMaxButtonGlyphSize = 49;
constexpr std::array<int32_t, 4> kMarkGlyphSizes = {16, 24, 32, 48};
constexpr std::array<int32_t, 5> kCheckImageSizes = {16, 24, 32, 40, 48};
constexpr int32_t kCheckImageCount = 25;  // 0 is the empty image; 1 .. 24 are resources

const char* IconKindName(TIconType Kind);
const char* ThemeName(TThemeMode Theme);
inline bool IsButtonIcon(TIconType Kind) { return Kind <= itTriangleExpandedHot; }

// base x scale rounded to nearest (halves to even), then <= 20: 16, <= 28: 24,
// <= 40: 32, else 48.
int32_t SizeBucket(double Base, double Scale);
// The size a kind is stored in for a requested size: buttons 9 .. 49, odd
// (an even size goes one down); sort and drop glyphs by the bucket at scale 1.
int32_t NormalizeIconSize(TIconType Kind, int32_t Size);
// "BR_<kind>_<theme>_<size>".
std::string IconResourceName(TIconType Kind, TThemeMode Theme, int32_t Size);
// "BR_CHECK_<nn>_<theme>_<size>", the number with two digits.
std::string CheckImageResourceName(int32_t Number, TThemeMode Theme, int32_t Size);

// One decoded glyph and what draws it quickly onto a device context.
struct TGlyph;

// The glyphs of one renderer, loaded on first use and kept until it goes: one
// slot per kind, theme and normalised size (9 .. 49).
class TIconCache {
 public:
  TIconCache();
  ~TIconCache();
  TIconCache(const TIconCache&) = delete;
  TIconCache& operator=(const TIconCache&) = delete;
  // The glyph of the kind, theme and (normalised) size; null when the resource is missing.
  const TGlyph* GetIcon(TIconType Kind, TThemeMode Theme, int32_t Size);
  // How many glyphs were decoded so far (each triple at most once).
  int32_t LoadCount() const { return FLoadCount; }

 private:
  static constexpr int32_t kSlots = kMaxButtonGlyphSize - kMinButtonGlyphSize + 1;
  std::array<std::unique_ptr<TGlyph>, kIconTypeCount * 2 * kSlots> FIcons;
  std::array<bool, kIconTypeCount * 2 * kSlots> FMissing{};
  int32_t FLoadCount = 0;
};

// One check image decoded from the resources (null for number 0 or a missing one).
std::unique_ptr<TBGRABitmap> LoadCheckImage(int32_t Number, bool Dark, int32_t Size);

// The check-image list shared by every tree for a kind, made on first call and
// freed by FreeCheckImageLists: the dark kinds (ckDarkCheck, ckDarkTick) take the
// dark images, ckLightCheck, ckLightTick, ckFlat and ckXP the light ones; the
// system kinds and ckCustom have none (the system draws its own check boxes; a
// custom list belongs to the application). Index = check image number (0 .. 24),
// base size 16 with 24, 32, 40 and 48 registered.
TImageList* CheckImageListFor(TCheckImageKind Kind);
void FreeCheckImageLists();

}  // namespace lorimand

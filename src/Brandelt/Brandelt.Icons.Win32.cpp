/*
 * Turns PNG resources into ready glyphs and check-image lists. A glyph request has its size
 * normalised, is mapped to a slot in the cache and is loaded only if that slot is untried. Check
 * images go into two lists, light and dark, held in one function-local static and built on demand.
 * A resource that is missing or fails to decode gives null for a glyph and a blank bitmap in a
 * list.
 */
#include "Brandelt/Brandelt.Icons.h"
#include "Brandelt/Brandelt.Rendering.h"
#include "Forms/Forms.ImageList.h"
#include "Forms/Forms.Wic.h"

namespace lorimand {

namespace {

// A glyph from a resource; null when the resource is missing or does not decode.
std::unique_ptr<TGlyph> LoadGlyph(const std::string& name) {
  if (ResourceBytes(name).empty()) return nullptr;
  auto glyph = std::make_unique<TGlyph>();
  try {
    glyph->Image = TBGRABitmap::FromResource(name);
  } catch (const EGraphicsError&) {
    return nullptr;
  }
  glyph->Width = glyph->Image->Width();
  glyph->Height = glyph->Image->Height();
  glyph->Dib = glyph->Image->CreateDibSection();
  return glyph;
}

// The shared check-image lists: light and dark (the system kinds have none).
struct TCheckLists {
  std::unique_ptr<TImageList> Light, Dark;
};
TCheckLists& CheckLists() {
  static TCheckLists lists;
  return lists;
}

std::unique_ptr<TImageList> MakeCheckImageList(bool dark) {
  auto list = std::make_unique<TImageList>(16, 16);
  list->RegisterResolutions({24, 32, 40, 48});
  list->ScaledDrawing = true;
  for (int32_t number = 0; number < kCheckImageCount; ++number) {
    std::vector<std::unique_ptr<TBGRABitmap>> images;
    // Raw views in the order of kCheckImageSizes, base size first; the bitmaps in images must
    // outlive the call that takes these pointers.
    std::vector<const TBGRABitmap*> pointers;
    for (int32_t size : kCheckImageSizes) {
      auto image = LoadCheckImage(number, dark, size);
      // Number 0 is the empty image; a missing resource leaves an empty one too, so
      // the list's index stays the image number.
      if (!image) image = std::make_unique<TBGRABitmap>(size, size);
      pointers.push_back(image.get());
      images.push_back(std::move(image));
    }
    list->AddMultipleResolutions(pointers);
  }
  return list;
}

}  // namespace

TIconCache::TIconCache() = default;
TIconCache::~TIconCache() = default;

const TGlyph* TIconCache::GetIcon(TIconType Kind, TThemeMode Theme, int32_t Size) {
  if (Kind >= kIconTypeCount) return nullptr;
  Size = NormalizeIconSize(Kind, Size);
  // Normalised sizes lie within 9 .. 49, so slots never overlap: itSortAscending (8), dark, size
  // 24 gives (8 * 2 + 1) * 41 + 15 = 712.
  const size_t slot = (static_cast<size_t>(Kind) * 2 + (Theme == tmDark ? 1 : 0)) * kSlots +
                      static_cast<size_t>(Size - kMinButtonGlyphSize);
  if (!FIcons[slot] && !FMissing[slot]) {
    FIcons[slot] = LoadGlyph(IconResourceName(Kind, Theme, Size));
    // Remembers a failure, so later requests return null without searching the resources again.
    // The counter below includes failed attempts.
    FMissing[slot] = !FIcons[slot];
    ++FLoadCount;
  }
  return FIcons[slot].get();
}

std::unique_ptr<TBGRABitmap> LoadCheckImage(int32_t Number, bool Dark, int32_t Size) {
  if (Number <= 0 || Number >= kCheckImageCount) return nullptr;
  const std::string name = CheckImageResourceName(Number, Dark ? tmDark : tmLight, Size);
  if (ResourceBytes(name).empty()) return nullptr;
  try {
    return TBGRABitmap::FromResource(name);
  } catch (const EGraphicsError&) {
    return nullptr;
  }
}

TImageList* CheckImageListFor(TCheckImageKind Kind) {
  TCheckLists& lists = CheckLists();
  switch (Kind) {
    case ckDarkCheck:
    case ckDarkTick:
      if (!lists.Dark) lists.Dark = MakeCheckImageList(true);
      return lists.Dark.get();
    case ckLightCheck:
    case ckLightTick:
    case ckFlat:
    case ckXP:
      if (!lists.Light) lists.Light = MakeCheckImageList(false);
      return lists.Light.get();
    default:
      return nullptr;
  }
}

// Pointers handed out by CheckImageListFor dangle after this; the next call there builds a fresh
// list.
void FreeCheckImageLists() {
  CheckLists().Light.reset();
  CheckLists().Dark.reset();
}

}  // namespace lorimand

/*
 * Stores each image as bitmaps keyed by width and serves them as scaled bitmaps, as comctl32 image
 * lists or by direct drawing. Resampled bitmaps are cached per entry and native lists per width,
 * both on first request. Adding and clearing update the native lists in place, so handles already
 * given out keep working; this needs the entries and the native lists to hold the same images in
 * the same order. Registered change links are told of changes, and a list and its links unhook
 * from each other on destruction.
 */
#include "Forms/Forms.ImageList.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

void TImageListHandleDeleter::operator()(HIMAGELIST handle) const noexcept {
  if (handle) ImageList_Destroy(handle);
}

std::unique_ptr<TBGRABitmap> MakeDisabledImage(const TBGRABitmap& image) {
  auto result = std::make_unique<TBGRABitmap>(image.Width(), image.Height());
  if (image.Empty()) return result;
  std::vector<TBGRAPixel> pixels = image.ReadPixels();
  for (auto& p : pixels) {
    // Luma (ITU-R BT.601 weights) of the premultiplied colour is the premultiplied
    // luma; then half the opacity.
    const int luma = (299 * p.Red + 587 * p.Green + 114 * p.Blue + 500) / 1000;
    // Opaque red (255, 0, 0) has luma 76 and becomes grey 38 with alpha 128. Halving both keeps
    // the colour within the alpha, as premultiplied pixels require.
    const uint8_t grey = static_cast<uint8_t>((luma + 1) / 2);
    p = TBGRAPixel{grey, grey, grey, static_cast<uint8_t>((p.Alpha + 1) / 2)};
  }
  result->WritePixels(pixels);
  return result;
}

// FResolutions starts with the clamped base width, so FWidth must be declared before it. The list
// is thus never empty, which WidthForPpi relies on.
TImageList::TImageList(int32_t width, int32_t height)
    : FWidth(std::clamp(width, 1, 1024)), FHeight(std::clamp(height, 1, 1024)), FResolutions{FWidth} {}

TImageList::~TImageList() {
  // The controls that show this list forget it.
  std::vector<TChangeLink*> links;
  links.swap(FLinks);
  for (TChangeLink* link : links) {
    // Cleared before OnFree, so the handler sees its link unhooked and a later ~TChangeLink does
    // not call into a destroyed list.
    link->FSender = nullptr;
    if (link->OnFree) link->OnFree();
  }
}

TChangeLink::~TChangeLink() {
  if (FSender) FSender->UnRegisterChanges(this);
}

// A link belongs to one list at a time: registering it here takes it off its former list, and
// repeating the call changes nothing.
void TImageList::RegisterChanges(TChangeLink* Link) {
  if (!Link || Link->FSender == this) return;
  if (Link->FSender) Link->FSender->UnRegisterChanges(Link);
  Link->FSender = this;
  FLinks.push_back(Link);
}

void TImageList::UnRegisterChanges(TChangeLink* Link) {
  if (!Link || Link->FSender != this) return;
  FLinks.erase(std::remove(FLinks.begin(), FLinks.end(), Link), FLinks.end());
  Link->FSender = nullptr;
}

void TImageList::RegisterResolutions(std::span<const int32_t> widths) {
  for (int32_t w : widths)
    if (w > 0 && w <= 1024) FResolutions.push_back(w);
  // WidthForPpi scans for the last width that fits, so the order must be ascending.
  std::sort(FResolutions.begin(), FResolutions.end());
  FResolutions.erase(std::unique(FResolutions.begin(), FResolutions.end()), FResolutions.end());
  Changed();
}

std::vector<int32_t> TImageList::Resolutions() const { return FResolutions; }

int32_t TImageList::HeightForWidth(int32_t width) const {
  if (width == FWidth) return FHeight;
  // Keeps the base proportions: a 16 by 12 list gives height 18 at width 24.
  return std::max<int32_t>(1, static_cast<int32_t>(std::nearbyint(static_cast<double>(width) * FHeight / FWidth)));
}

void TImageList::Changed() {
  // Counted before the handlers run, so they already see the new value. The loop uses a copy
  // because a handler may change FLinks.
  ++FChangeCount;
  // A handler may unhook links (its own or others'): each link still hooked is told once.
  const std::vector<TChangeLink*> links = FLinks;
  for (TChangeLink* link : links)
    if (std::find(FLinks.begin(), FLinks.end(), link) != FLinks.end() && link->OnChange) link->OnChange();
}

bool TImageList::AppendToHandle(HIMAGELIST list, int32_t index, int32_t width, bool disabled) {
  const TBGRABitmap* image = Image(index, width);
  if (!image) return false;
  std::unique_ptr<TBGRABitmap> grey;
  if (disabled) {
    grey = MakeDisabledImage(*image);
    image = grey.get();
  }
  // comctl32 takes 32-bit images with straight alpha and premultiplies them
  // itself when it draws.
  TUniqueHBitmap dib = image->CreateStraightAlphaDibSection();
  // ImageList_Add copies the pixels, so the DIB can go on return. The image lands at the end of
  // the list, so callers must append in index order.
  return dib && ImageList_Add(list, dib.get(), nullptr) >= 0;
}

int32_t TImageList::Add(const TBGRABitmap& image) {
  const TBGRABitmap* one[] = {&image};
  return AddMultipleResolutions(one);
}

int32_t TImageList::AddPng(std::span<const uint8_t> png) {
  auto image = TBGRABitmap::FromPng(png);
  return Add(*image);
}

int32_t TImageList::AddResource(std::string_view name) {
  auto image = TBGRABitmap::FromResource(name);
  return Add(*image);
}

int32_t TImageList::AddMultipleResolutions(std::span<const TBGRABitmap* const> images) {
  TEntry entry;
  for (const TBGRABitmap* image : images)
    if (image && !image->Empty()) entry.Sizes[image->Width()] = image->Clone();
  // A blank image keeps the index usable and guarantees at least one size, which ScaledImage
  // needs.
  if (entry.Sizes.empty()) entry.Sizes[FWidth] = std::make_unique<TBGRABitmap>(FWidth, FHeight);
  FEntries.push_back(std::move(entry));
  // Handles already given out grow with the list.
  const int32_t index = Count() - 1;
  // Runs after the push because AppendToHandle reads the entry by index. Lists not built yet are
  // skipped; BuildHandle will include the entry.
  for (auto& [width, cache] : FHandles) {
    if (cache.Normal) AppendToHandle(cache.Normal.get(), index, width, false);
    if (cache.Disabled) AppendToHandle(cache.Disabled.get(), index, width, true);
  }
  Changed();
  return index;
}

int32_t TImageList::AddResourceSizes(std::string_view prefix) {
  std::vector<std::unique_ptr<TBGRABitmap>> images;
  for (int32_t width : FResolutions) {
    // Looks for the prefix followed by each registered width, such as "open16" and "open24".
    // Missing sizes are skipped and only a complete miss throws, so resolutions must be registered
    // first.
    auto bytes = ResourceBytes(std::string(prefix) + std::to_string(width));
    if (!bytes.empty()) images.push_back(TBGRABitmap::FromPng(bytes));
  }
  if (images.empty()) throw EGraphicsError("Missing image resources " + std::string(prefix) + "*", E_INVALIDARG);
  std::vector<const TBGRABitmap*> views;
  for (const auto& image : images) views.push_back(image.get());
  return AddMultipleResolutions(views);
}

int32_t TImageList::AddEmpty() { return AddMultipleResolutions({}); }

void TImageList::Clear() {
  FEntries.clear();
  // The native lists are emptied rather than destroyed, so their handles stay valid.
  for (auto& [width, cache] : FHandles) {
    if (cache.Normal) ImageList_RemoveAll(cache.Normal.get());
    if (cache.Disabled) ImageList_RemoveAll(cache.Disabled.get());
  }
  Changed();
}

int32_t TImageList::WidthForPpi(int32_t ppi) const {
  if (ppi <= 0) ppi = 96;
  const int32_t wanted =
      std::clamp(static_cast<int32_t>(std::nearbyint(static_cast<double>(FWidth) * ppi / 96.0)), 1, 1024);
  if (ScaledDrawing) return wanted;
  // With widths 16, 24 and 32 on a base of 16, 120 ppi wants 20 and gets 16, while 144 ppi gets
  // 24. If nothing fits, the smallest width is used; ScaledDrawing would have returned 20 exactly.
  int32_t best = FResolutions.front();
  for (int32_t w : FResolutions)
    if (w <= wanted) best = w;
  return best;
}

// The returned bitmap belongs to the entry and dies with it. With sizes 16 and 32, width 24 is
// shrunk from 32 and width 48 is enlarged from 32.
const TBGRABitmap* TImageList::ScaledImage(TEntry& entry, int32_t width) {
  const int32_t height = HeightForWidth(width);
  auto exact = entry.Sizes.find(width);
  if (exact != entry.Sizes.end() && exact->second->Height() == height) return exact->second.get();
  auto& scaled = entry.Scaled[width];
  if (!scaled) {
    // Shrinking keeps detail best: the smallest larger image, else the largest.
    auto from = entry.Sizes.upper_bound(width);
    const TBGRABitmap* source = from != entry.Sizes.end() ? from->second.get() : entry.Sizes.rbegin()->second.get();
    if (exact != entry.Sizes.end()) source = exact->second.get();  // same width, other height
    scaled = source->Resample(width, height, TResampleFilter::HighQuality);
  }
  return scaled.get();
}

const TBGRABitmap* TImageList::Image(int32_t index, int32_t width) {
  if (index < 0 || index >= Count() || width <= 0 || width > 1024) return nullptr;
  return ScaledImage(FEntries[static_cast<size_t>(index)], width);
}

TUniqueImageList TImageList::BuildHandle(int32_t width, bool disabled) {
  const int32_t height = HeightForWidth(width);
  TUniqueImageList list(ImageList_Create(width, height, ILC_COLOR32, std::max(1, Count()), 4));
  if (!list) return nullptr;
  for (int32_t i = 0; i < Count(); ++i)
    if (!AppendToHandle(list.get(), i, width, disabled)) return nullptr;
  return list;
}

HIMAGELIST TImageList::Handle(int32_t width) {
  if (width <= 0 || width > 1024) return nullptr;
  auto& cache = FHandles[width];
  if (!cache.Normal) cache.Normal = BuildHandle(width, false);
  return cache.Normal.get();
}

HIMAGELIST TImageList::DisabledHandle(int32_t width) {
  if (width <= 0 || width > 1024) return nullptr;
  auto& cache = FHandles[width];
  if (!cache.Disabled) cache.Disabled = BuildHandle(width, true);
  return cache.Disabled.get();
}

// Draws at the width chosen for the resolution; a bad index or a list that cannot be built draws
// nothing.
void TImageList::Draw(HDC dc, int32_t x, int32_t y, int32_t index, bool enabled, int32_t ppi) {
  if (!dc || index < 0 || index >= Count()) return;
  const int32_t width = WidthForPpi(ppi);
  HIMAGELIST list = enabled ? Handle(width) : DisabledHandle(width);
  if (list) ImageList_Draw(list, index, dc, x, y, ILD_NORMAL);
}

void TImageList::StretchDraw(HDC dc, const RECT& rect, int32_t index, bool enabled) {
  if (!dc || index < 0 || index >= Count() || rect.right <= rect.left || rect.bottom <= rect.top) return;
  // The destination width picks the bitmap, and the final stretch fits it to the rectangle, whose
  // proportions may differ. The grey version is made anew on each disabled draw.
  const TBGRABitmap* image = Image(index, std::min<int32_t>(rect.right - rect.left, 1024));
  if (!image) return;
  if (enabled) {
    image->StretchDrawTo(dc, rect);
  } else {
    MakeDisabledImage(*image)->StretchDrawTo(dc, rect);
  }
}

}  // namespace lorimand

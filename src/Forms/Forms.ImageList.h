#pragma once

// Image lists with alpha and several resolutions, filled from PNG images (bytes or
// RT_RCDATA resources of the executable, decoded with WIC).
//
// An entry holds one image per resolution it was given; a list has a base size
// (the size at 96 DPI) and the widths it was designed for. Asking for any other
// size scales the nearest larger image down (or the largest one up), once, and
// keeps the result. Each size becomes, on first request, a comctl32 image list
// (ILC_COLOR32, alpha kept) for controls such as the tool bar, with a second one
// holding the disabled look (grey, half transparent); the handles live as long
// as the list and follow its changes.
//
// Windows only (part of the class library).

#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Forms/Forms.Bitmap.h"

namespace lorimand {

// Owns one HIMAGELIST.
struct TImageListHandleDeleter {
  void operator()(HIMAGELIST handle) const noexcept;
};
using TUniqueImageList = std::unique_ptr<std::remove_pointer_t<HIMAGELIST>, TImageListHandleDeleter>;

class TImageList;

// A control's hook on an image list it shows: OnChange runs after every change
// of the list's entries, OnFree when the list goes away (the link then hangs
// from no list). A link unhooks itself when it goes first.
class TChangeLink {
 public:
  TChangeLink() = default;
  ~TChangeLink();
  TChangeLink(const TChangeLink&) = delete;
  TChangeLink& operator=(const TChangeLink&) = delete;

  TImageList* Sender() const noexcept { return FSender; }
  std::function<void()> OnChange;
  std::function<void()> OnFree;

 private:
  friend class TImageList;
  TImageList* FSender = nullptr;
};

class TImageList {
 public:
  // Base size: the size of an image at 96 DPI.
  explicit TImageList(int32_t width = 16, int32_t height = 16);
  ~TImageList();
  TImageList(const TImageList&) = delete;
  TImageList& operator=(const TImageList&) = delete;

  int32_t Width() const noexcept { return FWidth; }
  int32_t Height() const noexcept { return FHeight; }
  int32_t Count() const noexcept { return static_cast<int32_t>(FEntries.size()); }

  // Widths the list's images are drawn for besides the base width (the list keeps
  // the aspect ratio of the base size). Call before adding images.
  void RegisterResolutions(std::span<const int32_t> widths);
  void RegisterResolutions(std::initializer_list<int32_t> widths) {
    RegisterResolutions(std::span<const int32_t>(widths.begin(), widths.size()));
  }
  // The base width and the registered ones, ascending.
  std::vector<int32_t> Resolutions() const;

  // Adds one entry; returns its index. An image whose size is not a registered
  // one is filed under its own width and scaled for the others when asked.
  // PNG input that does not decode raises EGraphicsError and adds nothing.
  int32_t Add(const TBGRABitmap& image);
  int32_t AddPng(std::span<const uint8_t> png);
  int32_t AddResource(std::string_view name);
  // One entry from several images of the same picture at different sizes.
  int32_t AddMultipleResolutions(std::span<const TBGRABitmap* const> images);
  // One entry from the resources prefix + width ("CHECK_ON_" + "16", ...), one for
  // each resolution of the list; missing sizes are scaled from the others, and
  // when none exists the call raises EGraphicsError.
  int32_t AddResourceSizes(std::string_view prefix);
  // An empty (fully transparent) entry.
  int32_t AddEmpty();
  void Clear();

  // The width drawn at a screen of the given pixels per inch: base width x ppi / 96
  // rounded to nearest; with scaledDrawing off the nearest registered width at or
  // below it instead (the base width at least).
  int32_t WidthForPpi(int32_t ppi) const;
  // The image of an entry at a width (scaled when the entry has no such size);
  // nullptr for an index out of range.
  const TBGRABitmap* Image(int32_t index, int32_t width);

  // The comctl32 list of every entry at one width, created on first request; the
  // disabled look in a second list. A handle lives as long as this list: adding
  // and clearing entries update it in place, so a control keeps the handle it got.
  HIMAGELIST Handle(int32_t width);
  HIMAGELIST DisabledHandle(int32_t width);
  HIMAGELIST HandleForPpi(int32_t ppi) { return Handle(WidthForPpi(ppi)); }

  // Draws one entry with its alpha onto a device context, at the size for the
  // given PPI; disabled entries are drawn grey and half transparent. An index out
  // of range draws nothing.
  void Draw(HDC dc, int32_t x, int32_t y, int32_t index, bool enabled = true, int32_t ppi = 96);
  // Stretches an entry into a rectangle (the best image for the rectangle's width).
  void StretchDraw(HDC dc, const RECT& rect, int32_t index, bool enabled = true);

  // When on (the default), any width may be asked for; when off, only registered ones.
  bool ScaledDrawing = true;

  // Bumped on every change of the entries; controls compare it to know when to repaint.
  uint32_t ChangeCount() const noexcept { return FChangeCount; }

  // Hooks a link on this list (off any list it hung from), or takes it off.
  void RegisterChanges(TChangeLink* Link);
  void UnRegisterChanges(TChangeLink* Link);

 private:
  struct TEntry {
    std::map<int32_t, std::unique_ptr<TBGRABitmap>> Sizes;   // width -> image as given
    std::map<int32_t, std::unique_ptr<TBGRABitmap>> Scaled;  // width -> image made from those
  };
  struct TSizeCache {
    TUniqueImageList Normal;
    TUniqueImageList Disabled;
  };

  int32_t HeightForWidth(int32_t width) const;
  void Changed();
  TUniqueImageList BuildHandle(int32_t width, bool disabled);
  bool AppendToHandle(HIMAGELIST list, int32_t index, int32_t width, bool disabled);
  const TBGRABitmap* ScaledImage(TEntry& entry, int32_t width);

  int32_t FWidth;
  int32_t FHeight;
  std::vector<int32_t> FResolutions;  // registered widths, ascending, base included
  std::vector<TEntry> FEntries;
  std::map<int32_t, TSizeCache> FHandles;
  uint32_t FChangeCount = 0;
  std::vector<TChangeLink*> FLinks;
};

// The grey, half-transparent look of a disabled image (premultiplied in, premultiplied out).
std::unique_ptr<TBGRABitmap> MakeDisabledImage(const TBGRABitmap& image);

}  // namespace lorimand

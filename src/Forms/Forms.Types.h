#pragma once
// Basic types of the Windows class library: text conversion at the Windows
// boundary, colours, rectangles, keyboard shortcuts and the event signatures.
// Windows-only by nature; the header includes <windows.h>.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "Crypto/ScError.h"

namespace lorimand {

class TObject {
 public:
  virtual ~TObject() = default;
};

// Text crosses into Windows as UTF-16 and comes back as UTF-8 at once; invalid
// sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// A window's text (caption, or an edit's contents) as UTF-8.
std::string WindowTextUtf8(HWND hwnd);

// A failed Win32 call: the call's name and the system error code.
class EFormsError : public ELorimandError {
 public:
  explicit EFormsError(std::string message, uint32_t code = 0) : ELorimandError(std::move(message)), FCode(code) {}
  uint32_t Code() const noexcept { return FCode; }
  const char* ClassName() const noexcept override { return "EFormsError"; }
  // Raises for the last Win32 error of a call that failed.
  [[noreturn]] static void RaiseLastError(const char* call);

 private:
  uint32_t FCode;
};

// Colours: 0x00BBGGRR like COLORREF; system colours are 0x80000000 | index, and
// clDefault / clNone are sentinels resolved by the control that uses them.
using TColor = uint32_t;
constexpr TColor clSystemColor = 0x80000000u;
constexpr TColor clNone = 0x1FFFFFFFu;
constexpr TColor clDefault = 0x20000000u;
constexpr TColor clBlack = 0x000000, clWhite = 0xFFFFFF, clRed = 0x0000FF, clLime = 0x00FF00,
                 clBlue = 0xFF0000, clGray = 0x808080, clSilver = 0xC0C0C0, clYellow = 0x00FFFF,
                 clNavy = 0x800000, clMaroon = 0x000080, clGreen = 0x008000;
constexpr TColor clBtnFace = clSystemColor | COLOR_BTNFACE;
constexpr TColor clBtnText = clSystemColor | COLOR_BTNTEXT;
constexpr TColor clBtnShadow = clSystemColor | COLOR_BTNSHADOW;
constexpr TColor clBtnHighlight = clSystemColor | COLOR_BTNHIGHLIGHT;
constexpr TColor clWindow = clSystemColor | COLOR_WINDOW;
constexpr TColor clWindowText = clSystemColor | COLOR_WINDOWTEXT;
constexpr TColor clHighlight = clSystemColor | COLOR_HIGHLIGHT;
constexpr TColor clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT;
constexpr TColor clGrayText = clSystemColor | COLOR_GRAYTEXT;
constexpr TColor clInfoBk = clSystemColor | COLOR_INFOBK;
constexpr TColor clInfoText = clSystemColor | COLOR_INFOTEXT;
constexpr TColor clMenu = clSystemColor | COLOR_MENU;
constexpr TColor clMenuText = clSystemColor | COLOR_MENUTEXT;
constexpr TColor clHotLight = clSystemColor | COLOR_HOTLIGHT;

// The system palette is asked through one replaceable function (a dark palette
// replaces it); SysColorBrush hands out brushes that must not be deleted.
using TSysColorFunc = COLORREF (*)(int index);
using TSysColorBrushFunc = HBRUSH (*)(int index);
extern TSysColorFunc SysColorFunc;
extern TSysColorBrushFunc SysColorBrushFunc;
// Resolves system colours through the palette; clDefault and clNone give `fallback`.
COLORREF ColorToRGB(TColor color, COLORREF fallback = 0);
inline TColor RGBToColor(uint8_t r, uint8_t g, uint8_t b) { return RGB(r, g, b); }

// Keyboard shortcut: virtual key in the low byte plus modifier bits.
using TShortCut = uint16_t;
constexpr TShortCut scShift = 0x2000, scCtrl = 0x4000, scAlt = 0x8000, scNone = 0;
enum TShiftStateBit : uint8_t { ssShift = 1, ssCtrl = 2, ssAlt = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
using TShiftState = uint8_t;
inline TShortCut ShortCut(uint16_t key, TShiftState shift) {
  return static_cast<TShortCut>((key & 0xFF) | ((shift & ssShift) ? scShift : 0) | ((shift & ssCtrl) ? scCtrl : 0) |
                                ((shift & ssAlt) ? scAlt : 0));
}
// "Ctrl+Shift+N", "Del", "F5": the text a menu shows beside the item, its key and
// modifier words passed through ShortCutKeyWord.
std::string ShortCutToText(TShortCut shortCut);
// The word shown for a key or modifier from its English word ("Ctrl+", "Shift+",
// "Alt+", "Del", "Enter", "PgUp", ...): the word itself unless the program sets
// its own (translated) words.
extern std::function<std::string(std::string_view word)> ShortCutKeyWord;
// The texts the class library itself shows (its error messages, the caption of its
// error box when the application has no title), from their English text: the text
// itself unless the program sets its own (translated) texts.
extern std::function<std::string(std::string_view text)> LibraryText;
// LibraryText of a text (the text itself while LibraryText is empty).
std::string LibraryWords(std::string_view text);
// The modifier keys held now (GetKeyState).
TShiftState KeyboardShiftState();

inline int RectWidth(const RECT& r) { return r.right - r.left; }
inline int RectHeight(const RECT& r) { return r.bottom - r.top; }
inline RECT MakeRect(int left, int top, int right, int bottom) { return RECT{left, top, right, bottom}; }
inline RECT Bounds(int left, int top, int width, int height) { return RECT{left, top, left + width, top + height}; }

// Sizes designed at 96 dots per inch become pixels at `ppi` through this one function.
int ScaleDesigned(int value, int ppi, int fromPpi = 96);

class TComponent;
using TNotifyEvent = std::function<void(TObject* sender)>;

// Unique owner of a GDI object (font, brush, pen, bitmap, region).
template <typename H>
class TGdiHandle {
 public:
  TGdiHandle() = default;
  explicit TGdiHandle(H handle) : FHandle(handle) {}
  TGdiHandle(const TGdiHandle&) = delete;
  TGdiHandle& operator=(const TGdiHandle&) = delete;
  TGdiHandle(TGdiHandle&& other) noexcept : FHandle(other.Release()) {}
  TGdiHandle& operator=(TGdiHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~TGdiHandle() { Reset(); }
  H Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }
  H Release() {
    H h = FHandle;
    FHandle = nullptr;
    return h;
  }
  void Reset(H handle = nullptr) {
    if (FHandle) DeleteObject(FHandle);
    FHandle = handle;
  }

 private:
  H FHandle = nullptr;
};

// Raises an event: the handler runs from a copy of itself, since it may free the
// object that holds it (a form freed by a click on its own button) or replace itself,
// and must keep what it captured until it returns.
template <typename Handler, typename... Args>
void FireEvent(const Handler& handler, Args&&... args) {
  if (!handler) return;
  const Handler running = handler;
  running(std::forward<Args>(args)...);
}

}  // namespace lorimand

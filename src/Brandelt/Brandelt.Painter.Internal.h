#pragma once

// Drawing helpers the units of the tree's painter share (Brandelt.Painter*.Win32.cpp):
// rectangles between the model and GDI, UTF-16 text, solid and rounded fills,
// designed pixel sizes.
// Windows only; only those units include it.

#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "Brandelt/Brandelt.Blend.h"
#include "Brandelt/Brandelt.Canvas.h"
#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Painter.h"
#include "Brandelt/Brandelt.Platform.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.ImageList.h"

namespace lorimand {

inline RECT ToRECT(const TRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }
inline TRect ToTRect(const RECT& r) { return TRect{r.left, r.top, r.right, r.bottom}; }

inline std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

inline void DrawTextUtf8(HDC dc, std::string_view text, RECT r, UINT format) {
  const std::wstring wide = Wide(text);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format);
}

inline void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  const COLORREF old = SetDCBrushColor(dc, color);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetDCBrushColor(dc, old);
}

// A rectangle with rounded corners (radius 0: square) in a brush and a pen colour.
inline void FillRounded(HDC dc, const RECT& r, int radius, COLORREF brushColor, COLORREF penColor) {
  if (radius <= 0 && brushColor == penColor) {
    FillSolid(dc, r, brushColor);
    return;
  }
  const int saved = SaveDC(dc);
  HBRUSH brush = CreateSolidBrush(brushColor);
  HPEN pen = CreatePen(PS_SOLID, 1, penColor);
  SelectObject(dc, brush);
  SelectObject(dc, pen);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
  RestoreDC(dc, saved);
  DeleteObject(brush);
  DeleteObject(pen);
}

inline int32_t Scaled(int32_t value, int32_t ppi) { return static_cast<int32_t>(std::lround(value * ppi / 96.0)); }

// The size an image list's images are drawn at on a screen of a resolution:
// Width pixels at 96 DPI (0: the list's own width), scaled, the list's aspect
// kept (0 x 0 for no list).
inline TSize ListImageSize(TImageList* List, int32_t PixelsPerInch, int32_t Width = 0) {
  if (!List) return TSize{};
  const int32_t w = Width > 0 ? Scaled(Width, PixelsPerInch) : List->WidthForPpi(PixelsPerInch);
  return TSize{w, List->Width() > 0 ? w * List->Height() / List->Width() : w};
}

// Draws one image of a list Width pixels wide (the size's image, scaled when
// the list has none of that width): normal, disabled (grey and half
// transparent) or shadowed (half transparent). An index out of range draws nothing.
enum class TImageEffect { Normal, Disabled, Shadowed };
inline void DrawListImage(HDC DC, TImageList& List, int32_t X, int32_t Y, int32_t Index, int32_t Width,
                          TImageEffect Effect) {
  if (Index < 0 || Index >= List.Count() || Width <= 0) return;
  if (Effect == TImageEffect::Shadowed) {
    if (const TBGRABitmap* picture = List.Image(Index, Width)) picture->DrawTo(DC, X, Y, 128);
    return;
  }
  if (HIMAGELIST list = Effect == TImageEffect::Disabled ? List.DisabledHandle(Width) : List.Handle(Width))
    ImageList_Draw(list, Index, DC, X, Y, ILD_NORMAL);
}

// The width of a text in a device context's current font.
inline int32_t TextWidth(HDC DC, const std::wstring& Text) {
  SIZE size{};
  GetTextExtentPoint32W(DC, Text.c_str(), static_cast<int>(Text.size()), &size);
  return size.cx;
}

// A themed header item's face is drawn once per state and height, 48 pixels wide,
// and then copied: its left and right 16 columns as they are, the middle ones
// stretched (header items vary only from top to bottom between their ends).
// Drawing a visual-styles part over a wide rectangle is slow under some systems.
struct TTreePainter::THeaderFaces {
  static constexpr int32_t Width = 48, End = 16;
  uint64_t Identity = 0;
  int32_t Height = 0;
  HDC DC = CreateCompatibleDC(nullptr);
  std::array<HBITMAP, 8> Faces{};
  ~THeaderFaces() {
    Clear();
    if (DC) DeleteDC(DC);
  }
  void Clear() {
    for (HBITMAP& b : Faces)
      if (b) {
        DeleteObject(b);
        b = nullptr;
      }
  }
};

// The row bitmap of one PaintTree call: a top-down 32-bit DIB section as wide as
// the painted window and as high as the tallest row so far; its window origin is
// the window's left edge, so cells paint in absolute x.
struct TTreePainter::TRowBitmap {
  HDC DC = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ OldBitmap = nullptr;
  TDibRows Rows;
  int32_t Origin = 0;

  TRowBitmap(HDC reference, int32_t origin) : DC(CreateCompatibleDC(reference)), Origin(origin) {}
  ~TRowBitmap() {
    if (OldBitmap) SelectObject(DC, OldBitmap);
    if (Bitmap) DeleteObject(Bitmap);
    if (DC) DeleteDC(DC);
  }
  TRowBitmap(const TRowBitmap&) = delete;
  TRowBitmap& operator=(const TRowBitmap&) = delete;

  // Never shrinks during a call; resized only when a taller row comes.
  bool Ensure(int32_t width, int32_t height) {
    if (!DC) return false;
    if (Bitmap && width == Rows.Width && height <= Rows.Height) return true;
    const int32_t rows = std::max(height, Rows.Height);
    void* bits = nullptr;
    HBITMAP bitmap = CreateTopDownDib(DC, width, rows, bits).release();
    if (!bitmap) return false;
    HGDIOBJ old = SelectObject(DC, bitmap);
    if (!OldBitmap) OldBitmap = old;
    if (Bitmap) DeleteObject(Bitmap);
    Bitmap = bitmap;
    Rows = TDibRows{static_cast<uint8_t*>(bits), width, rows};
    SetWindowOrgEx(DC, Origin, 0, nullptr);
    SetBkMode(DC, TRANSPARENT);
    return true;
  }

  // Writes one pixel at a logical position straight into the bitmap (after GdiFlush).
  void Pixel(int32_t x, int32_t y, COLORREF c) {
    x -= Origin;
    if (x < 0 || y < 0 || x >= Rows.Width || y >= Rows.Height) return;
    auto* p = reinterpret_cast<uint32_t*>(Rows.Row(y)) + x;
    *p = (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  }
};

// One row of one PaintTree call: the bitmap and canvas it is painted on and
// what its cells share.
struct TTreePainter::TRowPaint {
  TRowPaint(TRowBitmap& B, TTreeCanvas& C, const TTreePaintEnvironment& E) : Bitmap(B), Canvas(C), Env(E) {}
  TRowBitmap& Bitmap;
  TTreeCanvas& Canvas;
  const TTreePaintEnvironment& Env;
  TVTCellPaintOptions Options;
  TRect Window;  // the painted part of the tree's virtual area
  int32_t PaintWidth = 0;
  TVTPaintOptions Paint;
  TVTSelectionOptions Selection;
  TVTMiscOptions Misc;
  bool CheckImages = false;  // check images are shown
  int32_t CheckSize = 0;
  TCustomVirtualStringTree* Strings = nullptr;
  bool StaticText = false;  // toShowStaticText
  // The row.
  PVirtualNode Node = nullptr;
  int32_t Height = 0;
  int32_t Top = 0;  // the row's absolute top
  bool LastInWindow = false;  // the row reaches the painted window's bottom
  std::vector<TVTLineType> Lines;
  int32_t ButtonX = 0;
};

// One cell: the tree's paint record and what the painter adds to it.
struct TTreePainter::TCellPaint {
  TVTCellPaintContext Info;
  bool Main = false;
  bool LastColumn = false;
  TRect Highlight;  // where the selection shows
  // The cell's text, and its width in the tree's font when measured (-1: not).
  std::string Text;
  std::wstring WideText;
  int32_t TextExtent = -1;
};

}  // namespace lorimand

#pragma once
// What the files of the Direct2D canvas share (Velloma.Canvas.D2D*.Win32.cpp): COM
// release helpers, colour and layer conversions, and the records behind font and image
// handles and the text atlas. Only those files include it.

#include "Velloma/View/Velloma.Canvas.D2D.h"

#include "Forms/Forms.Types.h"

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.Canvas.Decoders.h"
#include "Velloma/View/Velloma.ImageLoader.h"
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"

#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The engine's names, not the Windows macros.
#undef CreateFont
#undef DrawText

namespace lorimand {

// Looks a string key up by a view of it, without making a string.
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

namespace {

// Distance of a cubic Bezier control point from the corner's end, as a fraction of
// the radius, for the closest match to a quarter ellipse.
inline constexpr double kPi = 3.14159265358979323846;
inline constexpr float kBezierQuarter = 0.5522847498f;

template <class T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Releases on scope exit.
template <class T>
struct TReleaser {
  T* P = nullptr;
  ~TReleaser() { SafeRelease(P); }
  T** operator&() { return &P; }
  T* operator->() const { return P; }
  explicit operator bool() const { return P != nullptr; }
};

inline D2D1_COLOR_F ToD2D(const TVellomaWebColor& c) {
  return D2D1_COLOR_F{c.Red / 255.0f, c.Green / 255.0f, c.Blue / 255.0f, c.Alpha / 255.0f};
}

// A transform by its six numbers, set by name (the headers wrap them in a union).
inline D2D1_MATRIX_3X2_F Matrix(float m11, float m12, float m21, float m22, float dx, float dy) {
  D2D1_MATRIX_3X2_F m;
  m.m11 = m11;
  m.m12 = m12;
  m.m21 = m21;
  m.m22 = m22;
  m.dx = dx;
  m.dy = dy;
  return m;
}

inline D2D1_MATRIX_3X2_F Identity() { return Matrix(1, 0, 0, 1, 0, 0); }

inline D2D1_LAYER_PARAMETERS LayerParameters(float bound, ID2D1Geometry* mask, float opacity, ID2D1Brush* opacityBrush,
                                      D2D1_LAYER_OPTIONS options) {
  D2D1_LAYER_PARAMETERS p{};
  p.contentBounds = D2D1_RECT_F{-bound, -bound, bound, bound};
  p.geometricMask = mask;
  p.maskAntialiasMode = D2D1_ANTIALIAS_MODE_PER_PRIMITIVE;
  p.maskTransform = Identity();
  p.opacity = opacity;
  p.opacityBrush = opacityBrush;
  p.layerOptions = options;
  return p;
}

// A monotonic clock in seconds (the frame counters).
inline double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

// Round half to even, as the pixel snapping wants.
inline float RoundEven(double v) { return static_cast<float>(std::nearbyint(v)); }

} // namespace


// A drawn text in the atlas: the source rectangle on its page and where the rectangle's
// top-left corner goes relative to the whole device pixel the text's origin falls in.
struct TTextImage {
  size_t Page = 0;
  uint64_t PageId = 0;
  D2D1_RECT_F Source{};
  int32_t Left = 0;
  int32_t Top = 0;
};

struct TVellomaD2DCanvas::TFont {
  IDWriteTextFormat* TextFormat = nullptr;
  TVellomaFontMetrics Metrics;
  int32_t Decoration = 0;
  bool SmallCaps = false;
  int32_t Uses = 0;  // documents' handles on this font
  std::unordered_map<std::string, float, TTextHash, std::equal_to<>> Widths;
  std::unordered_map<std::string, TTextImage> TextImages;
  ~TFont() { SafeRelease(TextFormat); }
};

// One page of the atlas: a bitmap target kAtlasSize pixels square, filled shelf by shelf
// from the top.
struct TVellomaD2DCanvas::TAtlasPage {
  ID2D1BitmapRenderTarget* Target = nullptr;
  ID2D1Bitmap* Bitmap = nullptr;
  // The page as a brush, moved under each text drawn from it: a filled rectangle with
  // one brush made once costs Wine less than DrawBitmap, which makes a brush per call.
  ID2D1BitmapBrush* Brush = nullptr;
  uint64_t Id = 0;       // changes whenever the page is emptied
  uint64_t LastUse = 0;  // AtlasClock of the last draw from it
  int32_t ShelfX = 0, ShelfY = 0, ShelfHeight = 0;
  ~TAtlasPage() {
    SafeRelease(Brush);
    SafeRelease(Bitmap);
    SafeRelease(Target);
  }
};

struct TVellomaD2DCanvas::TImage {
  IWICBitmapSource* Source = nullptr;  // 32bppPBGRA
  ID2D1Bitmap* Bitmap = nullptr;       // made on the current target, dropped with it
  // An SVG image: the loaded document, drawn as vectors at every paint.
  std::unique_ptr<TVellomaSvgCanvasRenderer> SvgRenderer;
  uint32_t Width = 0;  // pixels (an SVG image: its document's size, rounded)
  uint32_t Height = 0;
  ~TImage() {
    SafeRelease(Bitmap);
    SafeRelease(Source);
  }
};

} // namespace lorimand

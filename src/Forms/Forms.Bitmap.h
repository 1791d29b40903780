#pragma once

// A 32-bit bitmap with premultiplied alpha (bytes blue, green, red, alpha per pixel,
// rows top-down) that draws anti-aliased shapes and text through Direct2D and
// DirectWrite on a WIC bitmap render target, draws itself onto other bitmaps and
// device contexts keeping its transparency, and reads and writes PNG.
//
// Colours are given with straight alpha (TAlphaColor); pixels are stored
// premultiplied (TBGRAPixel). Coordinates are floating-point pixels of the bitmap,
// y downwards; a shape's edge at a whole coordinate lies on the line between two
// pixels, so a fill from (0, 0) to (10, 10) covers exactly 10 x 10 pixels.
//
// Drawing never raises: a failed platform call draws nothing. Creating a bitmap
// without the platform (no COM, no WIC) and decoding bad PNG data raise
// EGraphicsError. Every call is made on the thread that created the bitmap.
//
// Rounded shapes and ellipses are built from cubic Bezier segments and never
// use arcs or layers, so they draw the same under Wine, which stubs both. Where
// Direct2D rasterises without anti-aliasing (Wine 8), the bitmap draws on a
// surface four times its size in each direction and averages it down when
// drawing finishes; Windows anti-aliases itself and draws directly.
//
// Windows only (part of the class library).

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Forms/Forms.Wic.h"

struct ID2D1RenderTarget;
struct IWICBitmap;

namespace lorimand {

// A colour with straight (not premultiplied) alpha.
struct TAlphaColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Alpha = 255;

  friend bool operator==(const TAlphaColor&, const TAlphaColor&) = default;
};

// From 0xRRGGBB as colours are written in HTML ("#63BE1E" is 0x63BE1E).
constexpr TAlphaColor ColorFromRGB(uint32_t rgb, uint8_t alpha = 255) {
  return TAlphaColor{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb),
                     alpha};
}
// From a Windows COLORREF (0x00BBGGRR, as GetSysColor answers).
constexpr TAlphaColor ColorFromColorRef(uint32_t colorRef, uint8_t alpha = 255) {
  return TAlphaColor{static_cast<uint8_t>(colorRef), static_cast<uint8_t>(colorRef >> 8),
                     static_cast<uint8_t>(colorRef >> 16), alpha};
}
constexpr TAlphaColor clTransparentColor{0, 0, 0, 0};

// One stored pixel: premultiplied, in memory order.
struct TBGRAPixel {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  uint8_t Alpha = 0;

  friend bool operator==(const TBGRAPixel&, const TBGRAPixel&) = default;
};
static_assert(sizeof(TBGRAPixel) == 4);

// Premultiplies with rounding to nearest (c x a / 255).
TBGRAPixel Premultiply(const TAlphaColor& color) noexcept;
// Back to straight alpha, rounded to nearest; a transparent pixel gives transparent black.
TAlphaColor Unpremultiply(const TBGRAPixel& pixel) noexcept;

struct TRectF {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;

  float Width() const noexcept { return Right - Left; }
  float Height() const noexcept { return Bottom - Top; }
};

struct TPointF {
  float X = 0;
  float Y = 0;
};

enum class TTextHAlign : uint8_t { Left, Center, Right };
enum class TTextVAlign : uint8_t { Top, Center, Bottom };

// How TextRect lays a text out in its rectangle.
struct TTextStyle {
  TTextHAlign HAlign = TTextHAlign::Left;
  TTextVAlign VAlign = TTextVAlign::Top;
  bool WordWrap = false;     // break lines at the rectangle's width; else one line
  bool EndEllipsis = false;  // a single line too long for the rectangle is cut and ends in
                             // an ellipsis (wrapped text is only clipped)
  bool Clip = true;          // nothing is drawn outside the rectangle
};

// A font for the bitmap's text. Height is the em height in pixels of the bitmap.
// A family that is not installed is drawn with an installed one (ResolveFontFamily).
struct TBitmapFont {
  std::string Family = "Segoe UI";
  float Height = 12;
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
};

// The installed family that draws text asked for in the given family: the family
// itself when installed (compared without regard to case), else the first installed
// of a list of common user-interface families, else the first family installed.
// Empty only when DirectWrite finds no font at all.
std::string ResolveFontFamily(std::string_view family);

enum class TResampleFilter : uint8_t { NearestNeighbor, Linear, HighQuality };

class TBGRABitmap;

// Owns one GDI bitmap.
struct TGdiBitmapDeleter {
  void operator()(HBITMAP bitmap) const noexcept;
};
using TUniqueHBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, TGdiBitmapDeleter>;
// The header of a 32-bit top-down DIB of width x height pixels (BI_RGB: bytes blue,
// green, red, alpha per pixel, rows from the top, no padding).
BITMAPINFO TopDownDibInfo(int32_t width, int32_t height);
// A 32-bit top-down DIB section of width x height pixels, its pixels zero; bits
// receives where they are (null on failure). Null for a size below 1 or a failed
// platform call. The device context only matters for palettes: null is fine.
TUniqueHBitmap CreateTopDownDib(HDC dc, int32_t width, int32_t height, void*& bits);
// The same, holding a copy of width x height pixels of 4 bytes each (in the DIB's
// own byte order, premultiplied where it is blended with AC_SRC_ALPHA). The copy is
// flushed, so the bitmap can be drawn at once.
TUniqueHBitmap CreateTopDownDib(const void* pixels, int32_t width, int32_t height);

// Owns one icon.
struct TIconDeleter {
  void operator()(HICON icon) const noexcept;
};
using TUniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, TIconDeleter>;

class TBGRABitmap {
 public:
  // A transparent bitmap; a size below 1 gives an empty bitmap (0 x 0) that draws nothing.
  TBGRABitmap(int32_t width, int32_t height);
  // A bitmap of one colour.
  TBGRABitmap(int32_t width, int32_t height, const TAlphaColor& fill);
  ~TBGRABitmap();
  TBGRABitmap(const TBGRABitmap&) = delete;
  TBGRABitmap& operator=(const TBGRABitmap&) = delete;

  // Decoded PNG (or any image WIC reads); raises EGraphicsError on bad data.
  static std::unique_ptr<TBGRABitmap> FromPng(std::span<const uint8_t> bytes);
  // From an RT_RCDATA resource of the executable; raises EGraphicsError when it is
  // missing or does not decode.
  static std::unique_ptr<TBGRABitmap> FromResource(std::string_view name);
  // A copy of the pixels, resampled to another size.
  std::unique_ptr<TBGRABitmap> Resample(int32_t width, int32_t height,
                                        TResampleFilter filter = TResampleFilter::HighQuality) const;
  std::unique_ptr<TBGRABitmap> Clone() const;

  int32_t Width() const noexcept { return FWidth; }
  int32_t Height() const noexcept { return FHeight; }
  bool Empty() const noexcept { return FWidth == 0 || FHeight == 0; }

  // ---- Pixels (every access first finishes pending drawing)
  // Outside the bitmap GetPixel answers a transparent pixel and SetPixel does nothing.
  TBGRAPixel GetPixel(int32_t x, int32_t y) const;
  void SetPixel(int32_t x, int32_t y, const TBGRAPixel& pixel);
  TAlphaColor GetColor(int32_t x, int32_t y) const { return Unpremultiply(GetPixel(x, y)); }
  // All rows, top-down, Width() pixels each without padding.
  std::vector<TBGRAPixel> ReadPixels() const;
  // Replaces every pixel; the span holds Width() x Height() pixels, else nothing happens.
  void WritePixels(std::span<const TBGRAPixel> pixels);

  // ---- Drawing (anti-aliased; pens are centred on the outline; widths may be fractional)
  void Clear(const TAlphaColor& color = clTransparentColor);
  void FillRect(const TRectF& rect, const TAlphaColor& color);
  void StrokeRect(const TRectF& rect, const TAlphaColor& color, float penWidth);
  void FillRoundRect(const TRectF& rect, float radiusX, float radiusY, const TAlphaColor& color);
  void StrokeRoundRect(const TRectF& rect, float radiusX, float radiusY, const TAlphaColor& color,
                       float penWidth);
  void FillEllipse(float centerX, float centerY, float radiusX, float radiusY, const TAlphaColor& color);
  void StrokeEllipse(float centerX, float centerY, float radiusX, float radiusY, const TAlphaColor& color,
                     float penWidth);
  void DrawLine(float x1, float y1, float x2, float y2, const TAlphaColor& color, float penWidth);
  void FillPolygon(std::span<const TPointF> points, const TAlphaColor& color);

  // Text (DirectWrite, grey-scale anti-aliasing so it blends onto any background).
  void TextOut(float x, float y, std::string_view text, const TBitmapFont& font, const TAlphaColor& color);
  void TextRect(const TRectF& rect, std::string_view text, const TBitmapFont& font, const TAlphaColor& color,
                const TTextStyle& style = {});
  // Width and height of one line (or of the wrapped text when maxWidth > 0).
  TPointF TextSize(std::string_view text, const TBitmapFont& font, float maxWidth = 0) const;

  // Another bitmap blended over this one (source-over, keeping both alphas).
  void Draw(const TBGRABitmap& source, float x, float y, float opacity = 1.0f);
  void StretchDraw(const TBGRABitmap& source, const TRectF& dest, float opacity = 1.0f,
                   TResampleFilter filter = TResampleFilter::Linear);

  // Draws a group of shapes with one opacity as a whole (overlaps are not
  // darkened twice): the group is drawn onto a transparent bitmap of this size
  // and that bitmap blended over this one. Direct2D layers would do the same on
  // Windows, but Wine does not implement them.
  void DrawWithOpacity(float opacity, const std::function<void(TBGRABitmap&)>& drawGroup);

  // ---- Onto device contexts (AlphaBlend, per-pixel alpha kept)
  void DrawTo(HDC dc, int32_t x, int32_t y, uint8_t opacity = 255) const;
  void StretchDrawTo(HDC dc, const RECT& dest, uint8_t opacity = 255) const;
  // A top-down 32-bit DIB section with these premultiplied pixels, as AlphaBlend
  // and UpdateLayeredWindow expect; null for an empty bitmap.
  TUniqueHBitmap CreateDibSection() const;
  // Same, with straight alpha, as comctl32 image lists and icons expect.
  TUniqueHBitmap CreateStraightAlphaDibSection() const;
  // An icon of this picture (for windows and the notification area); null on failure.
  TUniqueIcon CreateIcon() const;

  // ---- PNG
  std::vector<uint8_t> SaveToPngBytes() const;
  // Raises EGraphicsError when the file cannot be written.
  void SaveToPngFile(const std::string& path) const;

  // The Direct2D target drawing onto this bitmap, with drawing begun (for
  // renderers that draw vectors themselves, such as the SVG renderer); null for an
  // empty bitmap or when Direct2D is missing. Valid until the next pixel access.
  // Its transform maps bitmap pixels to the target (a scale where the bitmap is
  // supersampled): a renderer multiplies its own transform onto the one it finds
  // and puts that one back when done.
  ID2D1RenderTarget* RenderTarget();
  // Finishes pending drawing so the pixels are up to date.
  void Flush() const;
  // The WIC bitmap that holds the pixels (drawing finished first).
  IWICBitmap* WicBitmap() const;

 private:
  struct TState;
  bool BeginDrawing();
  std::unique_ptr<TState> FState;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
};

}  // namespace lorimand

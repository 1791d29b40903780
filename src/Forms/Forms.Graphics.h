#pragma once
// GDI drawing for controls: fonts, brushes, pens and a canvas over a device
// context. Every GDI object is owned by an RAII handle; a canvas selects the
// original objects back into its device context when it goes.

#include <functional>
#include <string>
#include <vector>

#include "Forms/Forms.Types.h"

namespace lorimand {

enum TFontStyle : uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = uint8_t;

// A font description and its lazily created GDI font. The height is in pixels at
// PixelsPerInch; Size is in points.
class TFont {
 public:
  TFont();
  TFont(const TFont& other);
  TFont& operator=(const TFont& other);  // copies the description, not the handle

  const std::string& Name() const { return FName; }  // empty: the system's message font face
  void SetName(const std::string& name);
  int Height() const { return FHeight; }  // negative: character height (GDI convention)
  void SetHeight(int height);
  int Size() const;  // points, rounded
  void SetSize(int points);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles style);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  int PixelsPerInch() const { return FPixelsPerInch; }
  // Keeps the point size and recomputes the pixel height for a new resolution.
  void SetPixelsPerInch(int ppi);
  bool IsDefault() const { return FIsDefault; }  // never changed since construction

  HFONT Handle() const;
  std::function<void()> OnChange;

 private:
  void Changed();

  std::string FName;
  int FHeight;
  TFontStyles FStyle = 0;
  TColor FColor = clWindowText;
  int FPixelsPerInch = 96;
  bool FIsDefault = true;
  mutable TGdiHandle<HFONT> FHandle;
};

// The face name of the system's message font (used for every default font).
std::string DefaultFontName();

enum class TBrushStyle { bsSolid, bsClear };
enum class TPenStyle { psSolid, psDash, psDot, psClear };

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = TPenStyle::psSolid;
};

enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };

struct TCanvasTextStyle {
  TAlignment Alignment = TAlignment::taLeftJustify;
  TTextLayout Layout = TTextLayout::tlTop;
  bool SingleLine = true;
  bool WordBreak = false;
  bool Clipping = true;
  bool EndEllipsis = false;
  bool ShowPrefix = false;
  bool Opaque = false;
};

// Canvas over a device context it does not own. Font, Brush and Pen are applied
// to the device context when a drawing call needs them.
class TCanvas {
 public:
  explicit TCanvas(HDC dc = nullptr);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  HDC Handle() const { return FDC; }
  void SetHandle(HDC dc);  // restores the old context first

  TFont Font;
  TBrush Brush;
  TPen Pen;

  void FillRect(const RECT& rect);
  void Rectangle(const RECT& rect);
  void RoundRect(const RECT& rect, int cornerWidth, int cornerHeight);
  void Ellipse(const RECT& rect);
  void FrameRect(const RECT& rect);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  void Line(int x1, int y1, int x2, int y2);
  void Polygon(const std::vector<POINT>& points);
  void TextOut(int x, int y, const std::string& text);
  // Draws text inside `rect` with the style's alignment, layout, wrapping and ellipsis.
  void TextRect(const RECT& rect, const std::string& text, const TCanvasTextStyle& style = {});
  SIZE TextExtent(const std::string& text);
  int TextWidth(const std::string& text) { return TextExtent(text).cx; }
  int TextHeight(const std::string& text) { return TextExtent(text).cy; }
  // Fills `rect` with a linear gradient from `start` to `stop` (vertical: top to bottom).
  void GradientFill(const RECT& rect, TColor start, TColor stop, bool vertical);
  COLORREF Pixel(int x, int y) const { return GetPixel(FDC, x, y); }

 private:
  void ApplyFont();
  void ApplyBrush();
  void ApplyPen();
  void Restore();

  HDC FDC = nullptr;
  int FSavedDC = 0;
  TGdiHandle<HBRUSH> FBrushHandle;
  TGdiHandle<HPEN> FPenHandle;
};

// Size of `text` drawn in `font`; with wrapWidth > 0 the text wraps at that width.
SIZE MeasureText(const TFont& font, const std::string& text, int wrapWidth = 0);

}  // namespace lorimand

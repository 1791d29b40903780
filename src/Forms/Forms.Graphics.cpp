/*
 * Turns font, brush and pen descriptions into GDI objects and draws with them. A font builds its
 * HFONT on the first Handle call, and a change that affects the glyphs drops it again. A canvas
 * saves the state of the device context it is given, and its drawing calls realise the font, brush
 * or pen they need just before the GDI call. Switching contexts or destroying the canvas puts the
 * saved state back. MeasureText needs no canvas and works on the screen's context.
 */
#include "Forms/Forms.Graphics.h"

#include <cmath>

namespace lorimand {

namespace {
constexpr int kDefaultPointSize = 9;
}

std::string DefaultFontName() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) && metrics.lfMessageFont.lfFaceName[0])
    return WideToUtf8(metrics.lfMessageFont.lfFaceName);
  return "Segoe UI";
}

// 9 points at 96 pixels per inch give MulDiv(9, 96, 72) = 12, stored as -12.
TFont::TFont() : FHeight(-MulDiv(kDefaultPointSize, 96, 72)) {}

// OnChange and the handle stay behind: the copy builds its own HFONT and does not notify the
// source's listener.
TFont::TFont(const TFont& other)
    : FName(other.FName),
      FHeight(other.FHeight),
      FStyle(other.FStyle),
      FColor(other.FColor),
      FPixelsPerInch(other.FPixelsPerInch),
      FIsDefault(other.FIsDefault) {}

// The target keeps its own OnChange, which fires even when both descriptions were equal.
TFont& TFont::operator=(const TFont& other) {
  if (this == &other) return *this;
  FName = other.FName;
  FHeight = other.FHeight;
  FStyle = other.FStyle;
  FColor = other.FColor;
  FPixelsPerInch = other.FPixelsPerInch;
  FIsDefault = other.FIsDefault;
  Changed();
  return *this;
}

void TFont::Changed() {
  // The handle goes before the listener runs, so a listener that calls Handle gets the new font.
  // An HFONT fetched earlier must not be used after a change.
  FHandle.Reset();
  if (OnChange) OnChange();
}

void TFont::SetName(const std::string& name) {
  if (name == FName) return;
  FName = name;
  FIsDefault = false;
  Changed();
}

void TFont::SetHeight(int height) {
  if (height == FHeight) return;
  FHeight = height;
  FIsDefault = false;
  Changed();
}

int TFont::Size() const {
  // The sign is dropped because heights are normally negative: -13 at 96 ppi is 9.75 points,
  // reported as 10.
  return static_cast<int>(std::lround(std::abs(FHeight) * 72.0 / FPixelsPerInch));
}

void TFont::SetSize(int points) {
  SetHeight(-MulDiv(points, FPixelsPerInch, 72));
}

void TFont::SetStyle(TFontStyles style) {
  if (style == FStyle) return;
  FStyle = style;
  FIsDefault = false;
  Changed();
}

void TFont::SetColor(TColor color) {
  if (color == FColor) return;
  FColor = color;
  FIsDefault = false;
  if (OnChange) OnChange();  // the handle does not depend on the colour
}

void TFont::SetPixelsPerInch(int ppi) {
  if (ppi <= 0 || ppi == FPixelsPerInch) return;
  // Needs the old FPixelsPerInch, so it must precede the assignment below. FIsDefault is left
  // alone: a rescaled default font still counts as default.
  FHeight = ScaleDesigned(FHeight, ppi, FPixelsPerInch);
  FPixelsPerInch = ppi;
  Changed();
}

HFONT TFont::Handle() const {
  if (!FHandle) {
    LOGFONTW lf{};
    lf.lfHeight = FHeight;
    lf.lfWeight = (FStyle & fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (FStyle & fsItalic) ? 1 : 0;
    lf.lfUnderline = (FStyle & fsUnderline) ? 1 : 0;
    lf.lfStrikeOut = (FStyle & fsStrikeOut) ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = CLEARTYPE_QUALITY;
    std::wstring face = Utf8ToWide(FName.empty() ? DefaultFontName() : FName);
    // Copies at most LF_FACESIZE - 1 characters; lf was zeroed, so the last element stays as the
    // terminator even for an overlong name.
    wcsncpy(lf.lfFaceName, face.c_str(), LF_FACESIZE - 1);
    FHandle.Reset(CreateFontIndirectW(&lf));
  }
  return FHandle.Get();
}

TCanvas::TCanvas(HDC dc) { SetHandle(dc); }

// The body runs before the members are destroyed, so the font, brush and pen are deselected by the
// time their handles delete them.
TCanvas::~TCanvas() { Restore(); }

void TCanvas::Restore() {
  if (FDC && FSavedDC) RestoreDC(FDC, FSavedDC);  // selects the original objects back before ours are deleted
  FSavedDC = 0;
}

void TCanvas::SetHandle(HDC dc) {
  // Must run while FDC still names the old context. A null dc then leaves the canvas detached with
  // nothing to restore.
  Restore();
  FDC = dc;
  if (FDC) FSavedDC = SaveDC(FDC);
}

void TCanvas::ApplyFont() {
  SelectObject(FDC, Font.Handle());
  SetTextColor(FDC, ColorToRGB(Font.Color(), ColorToRGB(clWindowText)));
}

void TCanvas::ApplyBrush() {
  if (Brush.Style == TBrushStyle::bsClear) {
    // The stock brush leaves interiors unpainted and needs no deleting.
    SelectObject(FDC, GetStockObject(NULL_BRUSH));
    return;
  }
  TGdiHandle<HBRUSH> brush(CreateSolidBrush(ColorToRGB(Brush.Color)));
  SelectObject(FDC, brush.Get());
  FBrushHandle = std::move(brush);  // the previous brush is no longer selected
}

void TCanvas::ApplyPen() {
  if (Pen.Style == TPenStyle::psClear) {
    SelectObject(FDC, GetStockObject(NULL_PEN));
    return;
  }
  int style = Pen.Style == TPenStyle::psDash ? PS_DASH : Pen.Style == TPenStyle::psDot ? PS_DOT : PS_SOLID;
  TGdiHandle<HPEN> pen(CreatePen(style, Pen.Width, ColorToRGB(Pen.Color)));
  // Selected before the move below, because GDI must not delete a pen that is still selected. GDI
  // draws dashed and dotted pens solid when they are wider than 1.
  SelectObject(FDC, pen.Get());
  FPenHandle = std::move(pen);
}

void TCanvas::FillRect(const RECT& rect) {
  // A clear brush paints nothing, which also applies to the Opaque background in TextRect.
  if (Brush.Style == TBrushStyle::bsClear) return;
  TGdiHandle<HBRUSH> brush(CreateSolidBrush(ColorToRGB(Brush.Color)));
  ::FillRect(FDC, &rect, brush.Get());
}

// The border is one unit thick and takes the brush colour; Pen and the brush style play no part.
void TCanvas::FrameRect(const RECT& rect) {
  TGdiHandle<HBRUSH> brush(CreateSolidBrush(ColorToRGB(Brush.Color)));
  ::FrameRect(FDC, &rect, brush.Get());
}

void TCanvas::Rectangle(const RECT& rect) {
  ApplyPen();
  ApplyBrush();
  ::Rectangle(FDC, rect.left, rect.top, rect.right, rect.bottom);
}

void TCanvas::RoundRect(const RECT& rect, int cornerWidth, int cornerHeight) {
  ApplyPen();
  ApplyBrush();
  ::RoundRect(FDC, rect.left, rect.top, rect.right, rect.bottom, cornerWidth, cornerHeight);
}

void TCanvas::Ellipse(const RECT& rect) {
  ApplyPen();
  ApplyBrush();
  ::Ellipse(FDC, rect.left, rect.top, rect.right, rect.bottom);
}

void TCanvas::MoveTo(int x, int y) { MoveToEx(FDC, x, y, nullptr); }

// GDI leaves out the end point: a one-pixel line from (0,0) to (5,0) covers x = 0 to 4. The
// position moves to the end, so calls can be chained.
void TCanvas::LineTo(int x, int y) {
  ApplyPen();
  ::LineTo(FDC, x, y);
}

void TCanvas::Line(int x1, int y1, int x2, int y2) {
  MoveTo(x1, y1);
  LineTo(x2, y2);
}

void TCanvas::Polygon(const std::vector<POINT>& points) {
  if (points.empty()) return;
  ApplyPen();
  ApplyBrush();
  ::Polygon(FDC, points.data(), static_cast<int>(points.size()));
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  ApplyFont();
  SetBkMode(FDC, TRANSPARENT);
  std::wstring w = Utf8ToWide(text);
  ExtTextOutW(FDC, x, y, 0, nullptr, w.c_str(), static_cast<UINT>(w.size()), nullptr);
}

void TCanvas::TextRect(const RECT& rect, const std::string& text, const TCanvasTextStyle& style) {
  ApplyFont();
  if (style.Opaque) {
    FillRect(rect);
    SetBkMode(FDC, TRANSPARENT);
  } else {
    SetBkMode(FDC, TRANSPARENT);
  }
  UINT flags = 0;
  switch (style.Alignment) {
    case TAlignment::taLeftJustify: flags |= DT_LEFT; break;
    case TAlignment::taCenter: flags |= DT_CENTER; break;
    case TAlignment::taRightJustify: flags |= DT_RIGHT; break;
  }
  if (style.SingleLine) flags |= DT_SINGLELINE;
  // SingleLine wins over WordBreak when both are set.
  if (style.WordBreak && !style.SingleLine) flags |= DT_WORDBREAK;
  if (!style.Clipping) flags |= DT_NOCLIP;
  if (style.EndEllipsis) flags |= DT_END_ELLIPSIS;
  if (!style.ShowPrefix) flags |= DT_NOPREFIX;
  std::wstring w = Utf8ToWide(text);
  RECT r = rect;
  if (style.SingleLine) {
    if (style.Layout == TTextLayout::tlCenter) flags |= DT_VCENTER;
    if (style.Layout == TTextLayout::tlBottom) flags |= DT_BOTTOM;
  } else if (style.Layout != TTextLayout::tlTop) {
    // DrawText centres vertically only single lines: measure the block first.
    RECT measure = rect;
    // Measures on a copy, because DT_CALCRECT rewrites the rectangle while r must keep its full
    // width for the horizontal alignment. In a rectangle 100 high, a block of 40 moves down by 30
    // when centred and by 60 at the bottom.
    DrawTextW(FDC, w.c_str(), static_cast<int>(w.size()), &measure, flags | DT_CALCRECT);
    int h = RectHeight(measure), avail = RectHeight(rect);
    if (style.Layout == TTextLayout::tlCenter) r.top += (avail - h) / 2;
    else r.top += avail - h;
  }
  DrawTextW(FDC, w.c_str(), static_cast<int>(w.size()), &r, flags);
}

SIZE TCanvas::TextExtent(const std::string& text) {
  ApplyFont();
  std::wstring w = Utf8ToWide(text);
  SIZE size{0, 0};
  // Empty text has no width but still reports the font's line height, so a caller can reserve a
  // line for it.
  if (w.empty()) {
    TEXTMETRICW tm{};
    GetTextMetricsW(FDC, &tm);
    size.cy = tm.tmHeight;
    return size;
  }
  GetTextExtentPoint32W(FDC, w.c_str(), static_cast<int>(w.size()), &size);
  return size;
}

void TCanvas::GradientFill(const RECT& rect, TColor start, TColor stop, bool vertical) {
  COLORREF a = ColorToRGB(start), b = ColorToRGB(stop);
  TRIVERTEX v[2] = {};
  v[0].x = rect.left;
  v[0].y = rect.top;
  // TRIVERTEX channels have 16 bits, so the 8-bit value goes into the high byte: 255 becomes
  // 0xFF00.
  v[0].Red = static_cast<COLOR16>(GetRValue(a) << 8);
  v[0].Green = static_cast<COLOR16>(GetGValue(a) << 8);
  v[0].Blue = static_cast<COLOR16>(GetBValue(a) << 8);
  v[1].x = rect.right;
  v[1].y = rect.bottom;
  v[1].Red = static_cast<COLOR16>(GetRValue(b) << 8);
  v[1].Green = static_cast<COLOR16>(GetGValue(b) << 8);
  v[1].Blue = static_cast<COLOR16>(GetBValue(b) << 8);
  GRADIENT_RECT g{0, 1};
  ::GradientFill(FDC, v, 2, &g, 1, vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

SIZE MeasureText(const TFont& font, const std::string& text, int wrapWidth) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font.Handle());
  // Empty text is measured as one space to get a line height, and its width is returned as 0.
  std::wstring w = Utf8ToWide(text.empty() ? std::string(" ") : text);
  RECT r{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
  UINT flags = DT_CALCRECT | DT_NOPREFIX | (wrapWidth > 0 ? DT_WORDBREAK : 0);
  DrawTextW(dc, w.c_str(), static_cast<int>(w.size()), &r, flags);
  // The font belongs to the TFont, so it is deselected before the shared screen context is given
  // back.
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return SIZE{text.empty() ? 0 : RectWidth(r), RectHeight(r)};
}

}  // namespace lorimand

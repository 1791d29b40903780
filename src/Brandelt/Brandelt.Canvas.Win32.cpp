#include "Brandelt/Brandelt.Canvas.h"

#include "Forms/Forms.Graphics.h"

namespace lorimand {

namespace {
bool SameFace(const TFont& a, const TFont& b) {
  return a.Name() == b.Name() && a.Height() == b.Height() && a.Style() == b.Style() &&
         a.PixelsPerInch() == b.PixelsPerInch();
}
}  // namespace

struct TTreeCanvas::TImpl {
  explicit TImpl(HDC dc) : Canvas(dc) {}
  TCanvas Canvas;
  bool Changed = false;
  int32_t LineHeight = -1;  // of the canvas's font; -1: not measured
  const TFont* Base = nullptr;  // the font last prepared from, while the canvas's font may stand for it
  // The GDI font for the canvas's font: the base's own while the two describe the same
  // face, so that switching between the base and the canvas does not change the
  // device context's font (every real change of font is costly to the display driver).
  HFONT FontHandle() const {
    return Base && SameFace(Canvas.Font, *Base) ? Base->Handle() : Canvas.Font.Handle();
  }
};

TTreeCanvas::TTreeCanvas(HDC DC) : F(std::make_unique<TImpl>(DC)) {
  F->Canvas.Font.OnChange = [impl = F.get()] {
    impl->Changed = true;
    impl->LineHeight = -1;
  };
}

TTreeCanvas::~TTreeCanvas() = default;

TCanvas* TTreeCanvas::Get() const { return &F->Canvas; }

HDC TTreeCanvas::Handle() const { return F->Canvas.Handle(); }

void TTreeCanvas::PrepareFont(const TFont* Base, COLORREF Color, bool Underline) {
  TFont& font = F->Canvas.Font;
  F->Base = Base;
  if (Base) {
    TFont wanted = *Base;
    wanted.SetStyle(static_cast<TFontStyles>(Underline ? wanted.Style() | fsUnderline : wanted.Style() & ~fsUnderline));
    if (!SameFace(font, wanted)) font = wanted;
  } else {
    font.SetStyle(static_cast<TFontStyles>(Underline ? font.Style() | fsUnderline : font.Style() & ~fsUnderline));
  }
  font.SetColor(Color);
  F->Changed = false;
}

bool TTreeCanvas::FontChanged() const { return F->Changed; }

void TTreeCanvas::ApplyFont() {
  HDC dc = F->Canvas.Handle();
  SelectFontOnce(dc, F->FontHandle());
  SetTextColor(dc, FontColor());
}

int32_t TTreeCanvas::LineHeight() const {
  HDC dc = F->Canvas.Handle();
  const bool own = GetCurrentObject(dc, OBJ_FONT) == F->FontHandle();
  if (own && F->LineHeight >= 0) return F->LineHeight;
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (own) F->LineHeight = metrics.tmHeight;
  return metrics.tmHeight;
}

COLORREF TTreeCanvas::FontColor() const { return ColorToRGB(F->Canvas.Font.Color(), ColorToRGB(clWindowText)); }

void SelectFontOnce(HDC DC, HFONT Font) {
  if (GetCurrentObject(DC, OBJ_FONT) != Font) SelectObject(DC, Font);
}

HDC CanvasHandle(TCanvas* Canvas) { return Canvas ? Canvas->Handle() : nullptr; }

void SetCanvasFontColor(TCanvas* Canvas, COLORREF Color) {
  if (Canvas) Canvas->Font.SetColor(Color);
}

void SetCanvasFontBold(TCanvas* Canvas, bool Bold) {
  if (!Canvas) return;
  const TFontStyles style = Canvas->Font.Style();
  Canvas->Font.SetStyle(static_cast<TFontStyles>(Bold ? style | fsBold : style & ~fsBold));
}

void PrepareCanvasFont(TCanvas* Canvas, const TFont* Base, COLORREF Color) {
  if (!Canvas) return;
  if (Base && !SameFace(Canvas->Font, *Base)) Canvas->Font = *Base;
  Canvas->Font.SetColor(Color);
}

std::function<void()> SwapCanvasFontNotification(TCanvas* Canvas, std::function<void()> Notification) {
  if (!Canvas) return Notification;
  std::swap(Canvas->Font.OnChange, Notification);
  return Notification;
}

}  // namespace lorimand

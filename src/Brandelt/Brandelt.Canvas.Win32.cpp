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
  SelectObject(dc, F->Canvas.Font.Handle());
  SetTextColor(dc, FontColor());
}

int32_t TTreeCanvas::LineHeight() const {
  HDC dc = F->Canvas.Handle();
  const bool own = GetCurrentObject(dc, OBJ_FONT) == F->Canvas.Font.Handle();
  if (own && F->LineHeight >= 0) return F->LineHeight;
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (own) F->LineHeight = metrics.tmHeight;
  return metrics.tmHeight;
}

COLORREF TTreeCanvas::FontColor() const { return ColorToRGB(F->Canvas.Font.Color(), ColorToRGB(clWindowText)); }

HDC CanvasHandle(TCanvas* Canvas) { return Canvas ? Canvas->Handle() : nullptr; }

void SetCanvasFontColor(TCanvas* Canvas, COLORREF Color) {
  if (Canvas) Canvas->Font.SetColor(Color);
}

void SetCanvasFontBold(TCanvas* Canvas, bool Bold) {
  if (!Canvas) return;
  const TFontStyles style = Canvas->Font.Style();
  Canvas->Font.SetStyle(static_cast<TFontStyles>(Bold ? style | fsBold : style & ~fsBold));
}

}  // namespace lorimand

/*
 * Gives a control its own drawing canvas and routes window painting to it. The constructor makes
 * the canvas once and keeps it for the control's life. Paint then lends its device context to
 * PaintCanvas, or fills the client area with the control's colour when there is no canvas.
 */
#include "Velloma/View/Velloma.ControlBase.h"

#include "Velloma/View/Velloma.Canvas.D2D.h"

#include <windows.h>

namespace lorimand {

TVellomaControlBase::TVellomaControlBase(TComponent* owner) : TCustomControl(owner) {
  FControlStyle |= csOpaque;
  FVellomaCanvas = CreateCanvas();
}

TVellomaControlBase::~TVellomaControlBase() = default;

std::unique_ptr<TVellomaCanvas> TVellomaControlBase::CreateCanvas() {
  auto canvas = std::make_unique<TVellomaD2DCanvas>();
  if (!canvas->HasTarget())
    return nullptr;
  TVellomaD2DCanvas* raw = canvas.get();
  // A lost device was recreated: the frame drawn on it never reached the window.
  raw->OnRepaintNeeded = [this] { Invalidate(); };
  return canvas;
}

float TVellomaControlBase::GetScale() const { return static_cast<float>(GetPPI() / 96.0); }

TVellomaWebColor TVellomaControlBase::GetBackgroundColor() const {
  const COLORREF c = EffectiveColor();
  return TVellomaWebColor::Create(GetRValue(c), GetGValue(c), GetBValue(c), 255);
}

TVellomaCanvasDC TVellomaControlBase::GetPaintHandle() const { return FPaintDC; }

void TVellomaControlBase::Paint(TCanvas& canvas) {
  if (!FVellomaCanvas) {
    RECT r = ClientRect();
    HBRUSH brush = CreateSolidBrush(EffectiveColor());
    ::FillRect(canvas.Handle(), &r, brush);
    DeleteObject(brush);
    return;
  }
  // PaintCanvas takes no argument, so GetPaintHandle hands it this value; both ways out reset it,
  // because the handle is good only during this paint.
  FPaintDC = reinterpret_cast<TVellomaCanvasDC>(canvas.Handle());
  try {
    PaintCanvas();
  } catch (...) {
    FPaintDC = 0;
    throw;
  }
  FPaintDC = 0;
}

}  // namespace lorimand

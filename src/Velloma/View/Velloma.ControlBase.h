#pragma once
// An opaque class-library control that owns a TVellomaCanvas and paints through it:
// the window never erases its background, and every paint goes to PaintCanvas with
// the window's device context. Windows only.

#include "Forms/Forms.Control.h"
#include "Velloma/Paint/Velloma.Canvas.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <memory>

namespace lorimand {

class TVellomaControlBase : public TCustomControl {
 public:
  explicit TVellomaControlBase(TComponent* owner);
  ~TVellomaControlBase() override;

  // The canvas the control draws with (owned; null when it could not be made).
  TVellomaCanvas* VellomaCanvas() const { return FVellomaCanvas.get(); }
  // Device pixels per CSS pixel at zoom 1: the form's pixels per inch / 96.
  virtual float GetScale() const;
  // The control's colour as an opaque web colour.
  virtual TVellomaWebColor GetBackgroundColor() const;
  // The device context of the paint in progress (0 outside painting).
  virtual TVellomaCanvasDC GetPaintHandle() const;

 protected:
  // Called once by this class's constructor, where C++ runs this class's version: the
  // Direct2D canvas (null when Direct2D is missing; the control then fills its colour).
  std::unique_ptr<TVellomaCanvas> CreateCanvas();
  void Paint(TCanvas& canvas) override;
  virtual void PaintCanvas() = 0;
  TColor DefaultColor() const override { return clWhite; }

 private:
  std::unique_ptr<TVellomaCanvas> FVellomaCanvas;
  TVellomaCanvasDC FPaintDC = 0;
};

}  // namespace lorimand

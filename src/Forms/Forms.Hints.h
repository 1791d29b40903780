#pragma once
// The hint window: a small top-level window without activation that shows a
// control's hint text near the mouse. Controls may hand the hint manager their
// own window class (THintInfo::HintWindowClass) to size and paint it themselves.

#include <string>

#include "Forms/Forms.Control.h"

namespace lorimand {

class THintWindow : public TCustomControl {
 public:
  explicit THintWindow(TComponent* owner);
  // The size the hint needs for the text (a rectangle at 0,0).
  virtual RECT CalcHintRect(int maxWidth, const std::string& text, void* data);
  // Shows the hint in `rect` (screen coordinates) without taking the focus.
  virtual void ActivateHint(const RECT& rect, const std::string& text, void* data);
  // Hides the window and forgets its data.
  virtual void ReleaseHandle();
  TControl* HintControl = nullptr;
  bool Showing() const { return FHandle && IsWindowVisible(FHandle); }

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint(TCanvas& canvas) override;
  TColor DefaultColor() const override { return clInfoBk; }
};

}  // namespace lorimand

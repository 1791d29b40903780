#pragma once
// A focusable Velloma control: takes the tab stop, hears when the mouse leaves it and
// shows the engine's cursor kinds. Windows only.

#include "Velloma/View/Velloma.ControlBase.h"

namespace lorimand {

class TVellomaCustomControl : public TVellomaControlBase {
 public:
  explicit TVellomaCustomControl(TComponent* owner);
  void MouseLeave() override;
  // 0 default, 1 hand, 2 I-beam, 3 cross, 4 move; anything else the default.
  void SetCursorKind(int32_t kind);

 protected:
  virtual void DoMouseLeave() {}
};

}  // namespace lorimand

#pragma once
// The drag manager: a drag started on a control (at once, or once the mouse has
// moved past a threshold) follows the mouse with capture on the source window,
// tells the control under the mouse that the drag entered, moved over or left
// it, shows the drag or no-drop cursor by its answer, drops on release and is
// cancelled by Escape or a lost capture.

#include "Forms/Forms.Control.h"

namespace lorimand {

// What is dragged; a source may hand out its own derived object in OnStartDrag.
class TDragObject : public TObject {
 public:
  TControl* Control = nullptr;  // the source
  POINT DragPos{};              // screen position
  TControl* DragTarget = nullptr;
  bool Dropped = false;
  bool Cancelled = false;
  virtual TCursor GetDragCursor(bool accepted) { return accepted ? TCursor::crDrag : TCursor::crNoDrop; }
};

class TDragManager {
 public:
  bool Dragging() const { return FActive; }
  TDragObject* DragObject() const { return FObject.get(); }
  // Starts a drag on `control`: at once, or after the mouse moves `threshold` pixels (-1: the system's).
  void BeginDrag(TControl* control, bool immediate, int threshold);
  void CancelDrag();
  // Called by controls with their mouse messages while a drag runs; true when consumed.
  bool HandleMouseMessage(TWinControl* control, UINT msg, POINT clientPos);
  void CheckThreshold(TWinControl* control, POINT clientPos);
  void CancelPending(TControl* control);
  void ControlDestroyed(TControl* control);
  // Escape ends the drag without a drop (the message loop asks).
  bool HandleKey(UINT msg, WPARAM key);

 private:
  void Start();
  void MoveTo(POINT screen);
  void Finish(bool drop);
  TControl* TargetAt(POINT screen) const;

  bool FActive = false;
  bool FPending = false;
  TControl* FSource = nullptr;
  POINT FStartPos{};
  int FThreshold = 4;
  TControl* FTarget = nullptr;
  bool FAccepted = false;
  std::unique_ptr<TDragObject> FObject;
  TDragObject* FUserObject = nullptr;  // owned by the source, when it gave one
};

TDragManager& DragManager();

}  // namespace lorimand

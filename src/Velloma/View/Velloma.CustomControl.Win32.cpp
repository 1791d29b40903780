/*
 * Makes the control a tab stop, passes mouse leave on to a hook and turns small cursor numbers
 * into window cursors.
 */
#include "Velloma/View/Velloma.CustomControl.h"

#include <windows.h>

namespace lorimand {

TVellomaCustomControl::TVellomaCustomControl(TComponent* owner) : TVellomaControlBase(owner) { SetTabStop(true); }

void TVellomaCustomControl::MouseLeave() {
  TVellomaControlBase::MouseLeave();
  DoMouseLeave();
}

void TVellomaCustomControl::SetCursorKind(int32_t kind) {
  static constexpr TCursor kCursors[] = {TCursor::crDefault, TCursor::crHandPoint, TCursor::crIBeam,
                                         TCursor::crCross, TCursor::crSizeAll};
  const TCursor cursor = kind >= 0 && kind < 5 ? kCursors[kind] : TCursor::crDefault;
  if (cursor == Cursor())
    return;
  SetCursor(cursor);
  // The window shows the new cursor at once when the pointer is over it.
  if (HWND h = WindowHandle()) {
    // Windows asks for a cursor when the mouse moves, so a resting pointer would keep its old
    // shape; the hit test spares pointers over other windows.
    POINT p{};
    GetCursorPos(&p);
    if (WindowFromPoint(p) == h)
      ::SetCursor(CursorHandle(cursor == TCursor::crDefault ? TCursor::crArrow : cursor));
  }
}

}  // namespace lorimand

#include "Forms/Forms.Drag.h"

#include <cstdlib>

#include "Forms/Forms.Application.h"

namespace lorimand {

TDragManager& DragManager() {
  static TDragManager manager;
  return manager;
}

void TDragManager::BeginDrag(TControl* control, bool immediate, int threshold) {
  if (FActive || !control || !control->WindowHandle()) return;
  FSource = control;
  GetCursorPos(&FStartPos);
  FThreshold = threshold >= 0 ? threshold : GetSystemMetrics(SM_CXDRAG);
  FPending = true;
  if (immediate) Start();
}

void TDragManager::CheckThreshold(TWinControl* control, POINT clientPos) {
  if (!FPending || FActive || control != FSource) return;
  POINT screen = control->ClientToScreen(clientPos);
  if (std::abs(screen.x - FStartPos.x) > FThreshold || std::abs(screen.y - FStartPos.y) > FThreshold) {
    FStartPos = screen;
    Start();
    MoveTo(screen);
  }
}

void TDragManager::CancelPending(TControl* control) {
  if (FPending && !FActive && control == FSource) {
    FPending = false;
    FSource = nullptr;
  }
}

void TDragManager::Start() {
  FPending = false;
  FActive = true;
  FTarget = nullptr;
  FAccepted = false;
  TDragObject* given = nullptr;
  FSource->DoStartDrag(given);
  FUserObject = given;
  if (!given) {
    FObject = std::make_unique<TDragObject>();
    given = FObject.get();
  }
  given->Control = FSource;
  given->DragPos = FStartPos;
  SetCapture(FSource->WindowHandle());
  Application().SetScreenCursor(TCursor::crNoDrop);
}

TControl* TDragManager::TargetAt(POINT screen) const {
  HWND h = WindowFromPoint(screen);
  // The nearest library control at or above the window under the mouse.
  for (; h; h = GetParent(h))
    if (TWinControl* c = TWinControl::FromHandle(h)) return c;
  return nullptr;
}

void TDragManager::MoveTo(POINT screen) {
  TDragObject* object = FUserObject ? FUserObject : FObject.get();
  object->DragPos = screen;
  TControl* target = TargetAt(screen);
  if (target != FTarget) {
    if (FTarget) {
      POINT p = FTarget->ScreenToClient(screen);
      bool ignored = false;
      FTarget->DragOver(object, p.x, p.y, TDragState::dsDragLeave, ignored);
    }
    FTarget = target;
    FAccepted = false;
    if (target) {
      POINT p = target->ScreenToClient(screen);
      target->DragOver(object, p.x, p.y, TDragState::dsDragEnter, FAccepted);
    }
  } else if (target) {
    POINT p = target->ScreenToClient(screen);
    FAccepted = false;
    target->DragOver(object, p.x, p.y, TDragState::dsDragMove, FAccepted);
  }
  object->DragTarget = FAccepted ? FTarget : nullptr;
  TCursor cursor = object->GetDragCursor(FAccepted);
  if (FAccepted && FSource && FSource->DragCursor != TCursor::crDrag) cursor = FSource->DragCursor;
  Application().SetScreenCursor(cursor);
}

void TDragManager::Finish(bool drop) {
  if (!FActive) return;
  FActive = false;
  TDragObject* object = FUserObject ? FUserObject : FObject.get();
  TControl* source = FSource;
  TControl* target = (drop && FAccepted) ? FTarget : nullptr;
  POINT screen = object->DragPos;
  if (GetCapture() && source && GetCapture() == source->WindowHandle()) ReleaseCapture();
  Application().SetScreenCursor(TCursor::crDefault);
  if (FTarget && !target) {
    POINT p = FTarget->ScreenToClient(screen);
    bool ignored = false;
    FTarget->DragOver(object, p.x, p.y, TDragState::dsDragLeave, ignored);
  }
  object->Dropped = target != nullptr;
  object->Cancelled = !drop;
  POINT p = target ? target->ScreenToClient(screen) : POINT{0, 0};
  FTarget = nullptr;
  FSource = nullptr;
  // The drop handler may free the source (or the target): each is told only while it is there.
  TComponentGuard sourceAlive(source), targetAlive(target);
  if (target) target->DragDrop(object, p.x, p.y);
  if (source && sourceAlive.Alive()) source->DoEndDrag(targetAlive.Alive() ? target : nullptr, p.x, p.y);
  FObject.reset();
  FUserObject = nullptr;
}

void TDragManager::CancelDrag() {
  FPending = false;
  Finish(false);
}

bool TDragManager::HandleMouseMessage(TWinControl* control, UINT msg, POINT clientPos) {
  if (!FActive) return false;
  POINT screen = control->ClientToScreen(clientPos);
  switch (msg) {
    case WM_MOUSEMOVE: MoveTo(screen); return true;
    case WM_LBUTTONUP:
      MoveTo(screen);
      Finish(true);
      return true;
    case WM_RBUTTONDOWN: CancelDrag(); return true;
    default: return true;
  }
}

bool TDragManager::HandleKey(UINT msg, WPARAM key) {
  if (!FActive || msg != WM_KEYDOWN || key != VK_ESCAPE) return false;
  CancelDrag();
  return true;
}

void TDragManager::ControlDestroyed(TControl* control) {
  if (control == FTarget) FTarget = nullptr;
  if (control == FSource) {
    FPending = false;
    if (FActive) {
      FSource = nullptr;
      Finish(false);
    }
    FSource = nullptr;
  }
}

}  // namespace lorimand

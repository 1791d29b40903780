/*
 * Keeps a top-level window and the form object that stands for it in step, from creation through
 * showing, modal running and closing to destruction. The client size is the value held on to: the
 * outer size is worked out from it plus the frame, and is recalculated when the border, menu or
 * resolution changes. While a window exists, size and move messages flow back through WndProc into
 * the same fields, and two flags, FSettingBounds and FCreatingWnd, mark the messages that the form
 * caused itself. Closing goes through CloseQuery and OnClose, run either by Close or by the loop
 * in ShowModal.
 */
#include "Forms/Forms.Form.h"

#include <algorithm>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Menus.h"
#include "Forms/Forms.StdCtrls.h"

namespace lorimand {

namespace {

// Resolution of a window: GetDpiForWindow where the system has it, else the screen's.
int WindowDpi(HWND hwnd) {
  using Fn = UINT(WINAPI*)(HWND);
  // Looked up once at run time and kept in a static, since a direct import would stop the program
  // from loading on a system whose user32.dll lacks the function.
  static Fn getDpiForWindow =
      reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && hwnd) {
    UINT dpi = getDpiForWindow(hwnd);
    if (dpi > 0) return static_cast<int>(dpi);
  }
  // Reached without a window, without the function or when it returns 0. The screen's device
  // context has to be given back after reading, and 96 stands in when no usable value comes out.
  HDC dc = GetDC(nullptr);
  int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// Grows a client rectangle to the window rectangle around it. On systems without the
// per-resolution function `dpi` goes unused and the frame comes out for the system's resolution,
// one reason why ApplyClientSize measures the real window afterwards.
BOOL AdjustRectForDpi(RECT* rect, DWORD style, BOOL menu, DWORD exStyle, int dpi) {
  using Fn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static Fn adjust = reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "AdjustWindowRectExForDpi")));
  if (adjust) return adjust(rect, style, menu, exStyle, static_cast<UINT>(dpi));
  return AdjustWindowRectEx(rect, style, menu, exStyle);
}

}  // namespace

// The fields are written directly because there is no window yet. The two sizes belong together:
// 320 - 304 leaves 16 for the frame's width and 240 - 201 leaves 39 for its height.
TCustomForm::TCustomForm(TComponent* owner) : TCustomControl(owner) {
  FVisible = false;
  FControlStyle |= csAcceptsControls;
  FWidth = 320;
  FHeight = 240;
  FClientWidth = 304;
  FClientHeight = 201;
  Application().FormCreated(this);
}

TCustomForm::~TCustomForm() {
  BeginDestroy();
  // OnDestroy runs while every control still exists.
  if (OnDestroy) {
    // An exception leaving a destructor would end the program, so one thrown by the handler is
    // passed to the application and destruction carries on.
    try {
      OnDestroy(this);
    } catch (...) {
      Application().HandleException(this);
    }
  }
  if (FModal) FModal = false;
  Application().FormDestroyed(this);
  // Owned components (controls among them) go before the window, while it still exists.
  while (!FControls.empty()) FControls.back()->Free();
  DestroyComponents();
}

void TCustomForm::DoCreate() {
  FireEvent(OnCreate, this);
}

// Measures the frame by growing a 100 by 100 client area and taking the 100 off again: a result of
// {-8, -31, 108, 108} is 116 by 139, so the frame is 16 by 39. The styles come from CreateParams,
// so this works before a window exists; the cast is needed because that method is not const. A
// menu counts as one row, even if the bar wraps.
SIZE TCustomForm::FrameSize(int ppi) const {
  TCreateParams params;
  const_cast<TCustomForm*>(this)->CreateParams(params);
  RECT r{0, 0, 100, 100};
  AdjustRectForDpi(&r, params.Style, FMenu != nullptr, params.ExStyle, ppi);
  return SIZE{RectWidth(r) - 100, RectHeight(r) - 100};
}

void TCustomForm::SetClientSize(int width, int height) {
  if (FHandle) {
    ApplyClientSize(width, height);
    return;
  }
  // Without a window the outer size is stored through SetBounds, which derives a client size of
  // its own; the requested one is then written over it so that it is kept exactly.
  SIZE frame = FrameSize(FPixelsPerInch);
  SetBounds(FLeft, FTop, width + frame.cx, height + frame.cy);
  FClientWidth = width;
  FClientHeight = height;
}

// Sets the outer size in two passes. The first uses the calculated frame; the second corrects it
// by what the window really shows: if 300 was asked for and the client area is 296 wide, dx is 4
// and FWidth grows by 4. Minimised and maximised windows skip the correction, as their client area
// says nothing about the normal size. The client fields are written last because the WM_SIZE
// messages sent on the way overwrite them.
void TCustomForm::ApplyClientSize(int width, int height) {
  SIZE frame = FrameSize(FPixelsPerInch);
  FWidth = width + frame.cx;
  FHeight = height + frame.cy;
  BoundsChanged();
  if (FHandle && !IsIconic(FHandle) && !IsZoomed(FHandle)) {
    // The computed frame may differ from the one drawn (a resolution the frame does not follow).
    RECT client{};
    GetClientRect(FHandle, &client);
    int dx = width - client.right, dy = height - client.bottom;
    if (dx || dy) {
      FWidth += dx;
      FHeight += dy;
      BoundsChanged();
    }
  }
  FClientWidth = width;
  FClientHeight = height;
  Realign();
}

void TCustomForm::SetClientWidth(int value) { SetClientSize(value, FClientHeight); }
void TCustomForm::SetClientHeight(int value) { SetClientSize(FClientWidth, value); }

void TCustomForm::SetBounds(int left, int top, int width, int height) {
  TCustomControl::SetBounds(left, top, width, height);
  // With a window, WM_SIZE delivers the client size; without one it has to be derived here, and a
  // form smaller than its frame gets 0 instead of a negative size.
  if (!FHandle) {
    SIZE frame = FrameSize(FPixelsPerInch);
    FClientWidth = std::max<int>(0, FWidth - frame.cx);
    FClientHeight = std::max<int>(0, FHeight - frame.cy);
  }
}

RECT TCustomForm::ClientRect() const {
  if (FHandle) return TWinControl::ClientRect();
  SIZE frame = FrameSize(FPixelsPerInch);
  return RECT{0, 0, std::max<int>(0, FWidth - frame.cx), std::max<int>(0, FHeight - frame.cy)};
}

void TCustomForm::BoundsChanged() {
  if (!FHandle) return;
  // SetWindowPos sends WM_MOVE and WM_SIZE before it returns. The flag keeps WndProc from copying
  // the window's rectangle back over the bounds being applied; the client size is still taken from
  // the message.
  FSettingBounds = true;
  SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  FSettingBounds = false;
}

HWND TCustomForm::OwnerWindow() const {
  // Owned windows stay above their owner and have no task-bar button of their own.
  if (FShowInTaskBar == TShowInTaskbar::stAlways) return nullptr;
  if (FShowInTaskBar == TShowInTaskbar::stNever) return Application().UtilityWindow();
  // In the default setting the main form has no owner window. Another form goes under the form
  // that owns it, if that one has a window, and otherwise under the main form's window.
  TCustomForm* main = Application().MainForm();
  if (main == this) return nullptr;
  if (auto* ownerForm = dynamic_cast<TCustomForm*>(Owner()); ownerForm && ownerForm->FHandle) return ownerForm->FHandle;
  if (main && main->FHandle) return main->FHandle;
  return nullptr;
}

// Translates the form's properties into window styles. FrameSize calls it too, just to measure, so
// it must work without a window and must not change the form.
void TCustomForm::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // A form is a top-level window, and it must not appear at creation: SetVisible shows it after
  // the position is set and OnShow has run.
  params.Style &= ~static_cast<DWORD>(WS_CHILD | WS_VISIBLE);
  params.ExStyle &= ~static_cast<DWORD>(WS_EX_CONTROLPARENT);
  params.ExStyle |= WS_EX_CONTROLPARENT;
  switch (FBorderStyle) {
    case TFormBorderStyle::bsNone: params.Style |= WS_POPUP; break;
    case TFormBorderStyle::bsSingle: params.Style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX; break;
    case TFormBorderStyle::bsSizeable: params.Style |= WS_OVERLAPPEDWINDOW; break;
    case TFormBorderStyle::bsDialog:
      params.Style |= WS_CAPTION | WS_SYSMENU;
      params.ExStyle |= WS_EX_DLGMODALFRAME;
      break;
    case TFormBorderStyle::bsToolWindow:
      params.Style |= WS_CAPTION | WS_SYSMENU;
      params.ExStyle |= WS_EX_TOOLWINDOW;
      break;
    case TFormBorderStyle::bsSizeToolWin:
      params.Style |= WS_CAPTION | WS_SYSMENU | WS_THICKFRAME;
      params.ExStyle |= WS_EX_TOOLWINDOW;
      break;
  }
  if (FFormStyle != TFormStyle::fsNormal) params.ExStyle |= WS_EX_TOPMOST;
  if (FShowInTaskBar == TShowInTaskbar::stAlways) params.ExStyle |= WS_EX_APPWINDOW;
  if (FAlphaBlend) params.ExStyle |= WS_EX_LAYERED;
  params.WndParent = OwnerWindow();
}

void TCustomForm::CreateWnd() {
  // Sizes reported while the window is being created are not the designed ones.
  FCreatingWnd = true;
  // The flag has to be cleared on failure as well, or WndProc would go on ignoring the sizes of a
  // window created later.
  try {
    TCustomControl::CreateWnd();
  } catch (...) {
    FCreatingWnd = false;
    throw;
  }
  FCreatingWnd = false;
}

// Runs once the handle exists, and the order matters: scaling to the window's real resolution
// changes the client size, and the menu bar takes height from the window, so the client size is
// applied after both.
void TCustomForm::InitializeWnd() {
  TWinControl::InitializeWnd();
  int dpi = WindowDpi(FHandle);
  if (dpi != FPixelsPerInch) ScaleForPPI(FPixelsPerInch, dpi);
  if (FMenu) {
    SetMenu(FMenu);
  }
  ApplyLayered();
  // The client size is what the form was designed with; the frame follows the styles.
  ApplyClientSize(FClientWidth, FClientHeight);
}

// The layered style has to be on the window before the alpha value is set, because
// SetLayeredWindowAttributes fails on a window without it. Switching blending off removes the
// style again.
void TCustomForm::ApplyLayered() {
  if (!FHandle) return;
  LONG_PTR ex = GetWindowLongPtrW(FHandle, GWL_EXSTYLE);
  if (FAlphaBlend) {
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    SetLayeredWindowAttributes(FHandle, 0, FAlphaBlendValue, LWA_ALPHA);
  } else if (ex & WS_EX_LAYERED) {
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE, ex & ~static_cast<LONG_PTR>(WS_EX_LAYERED));
  }
}

void TCustomForm::SetBorderStyle(TFormBorderStyle style) {
  if (style == FBorderStyle) return;
  FBorderStyle = style;
  // The border is made of styles chosen in CreateParams, so an existing window is created anew.
  // The client size stays the same afterwards and the outer size follows the new frame.
  if (FHandle) RecreateWnd();
  SetClientSize(FClientWidth, FClientHeight);
}

void TCustomForm::SetFormStyle(TFormStyle style) {
  FFormStyle = style;
  if (FHandle)
    SetWindowPos(FHandle, style == TFormStyle::fsNormal ? HWND_NOTOPMOST : HWND_TOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void TCustomForm::SetAlphaBlend(bool value) {
  FAlphaBlend = value;
  ApplyLayered();
}

void TCustomForm::SetAlphaBlendValue(uint8_t value) {
  FAlphaBlendValue = value;
  ApplyLayered();
}

void TCustomForm::SetShowInTaskBar(TShowInTaskbar value) {
  if (value == FShowInTaskBar) return;
  FShowInTaskBar = value;
  // Both the owner window and the task-bar style are decided in CreateParams, so the change needs
  // a new window.
  if (FHandle) RecreateWnd();
}

// Asks the window first and falls back on the stored state when there is no window or it is
// hidden, so a state set before showing can be read back.
TWindowState TCustomForm::WindowState() const {
  if (FHandle) {
    if (IsIconic(FHandle)) return TWindowState::wsMinimized;
    if (IsZoomed(FHandle)) return TWindowState::wsMaximized;
    if (IsWindowVisible(FHandle)) return TWindowState::wsNormal;
  }
  return FWindowState;
}

// On a hidden form the state is just remembered; SetVisible picks the matching show command from
// it later.
void TCustomForm::SetWindowState(TWindowState state) {
  FWindowState = state;
  if (FHandle && FVisible)
    ShowWindow(FHandle, state == TWindowState::wsMinimized   ? SW_MINIMIZE
                        : state == TWindowState::wsMaximized ? SW_MAXIMIZE
                                                             : SW_RESTORE);
}

void TCustomForm::SetMenu(TMainMenu* menu) {
  // Setting the same menu again keeps its notification; a menu being replaced no longer has to
  // report its destruction to this form.
  if (FMenu && FMenu != menu) RemoveFreeNotification(FMenu);
  FMenu = menu;
  if (menu) {
    FreeNotification(menu);
    menu->SetWindow(this);
  }
  if (FHandle) {
    ::SetMenu(FHandle, menu ? menu->Handle() : nullptr);
    // Adding or removing the bar changes the room left inside the window, so the outer height is
    // adjusted to keep the client size.
    SetClientSize(FClientWidth, FClientHeight);
  }
}

// Before the form is shown the control is just remembered, and SetVisible gives it the focus.
void TCustomForm::SetActiveControl(TWinControl* control) {
  FActiveControl = control;
  if (control && FHandle && FVisible && control->CanFocus()) control->SetFocus();
}

void TCustomForm::ApplyPosition() {
  RECT area{};
  HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  TCustomForm* centreOn = nullptr;
  switch (Position) {
    case TPosition::poDesigned:
    case TPosition::poDefault: return;
    case TPosition::poScreenCenter: break;
    case TPosition::poMainFormCenter: centreOn = Application().MainForm(); break;
    case TPosition::poOwnerFormCenter:
      centreOn = dynamic_cast<TCustomForm*>(Owner());
      if (!centreOn) centreOn = Application().MainForm();
      break;
  }
  // A form cannot be centred on itself, so the main form asking for its own centre lands in the
  // middle of the primary monitor's work area.
  if (centreOn == this) centreOn = nullptr;
  if (centreOn && centreOn->FHandle && IsWindowVisible(centreOn->FHandle)) {
    GetWindowRect(centreOn->FHandle, &area);
    monitor = MonitorFromWindow(centreOn->FHandle, MONITOR_DEFAULTTONEAREST);
  } else {
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    GetMonitorInfoW(monitor, &info);
    area = info.rcWork;
  }
  // Centres by half the spare room: a 320 by 240 form in a 1920 by 1040 area at the origin gets
  // left 800 and top 400.
  int left = area.left + (RectWidth(area) - FWidth) / 2;
  int top = area.top + (RectHeight(area) - FHeight) / 2;
  // Never place the caption off the work area.
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    // The left and top edges win when the form is larger than the work area. With a width of 2000
    // in an area from 0 to 1920, centring gives -40, the inner limit -80 and the outer one 0, so
    // the caption's start stays reachable.
    left = std::max<int>(info.rcWork.left, std::min<int>(left, info.rcWork.right - FWidth));
    top = std::max<int>(info.rcWork.top, std::min<int>(top, info.rcWork.bottom - FHeight));
  }
  FLeft = left;
  FTop = top;
  BoundsChanged();
}

void TCustomForm::SetVisible(bool value) {
  // Hiding a hidden form does nothing. Showing is skipped only if the window is really on screen,
  // so a form marked visible without a shown window still goes through.
  if (value == FVisible && (!value || (FHandle && IsWindowVisible(FHandle)))) return;
  Application().FormVisibleChanging(this);
  FVisible = value;
  if (value) {
    // The window must exist before ApplyPosition, since creating it may rescale the form and
    // centring uses the final size. The position is applied on the first showing only, so a form
    // moved by the user reappears where it was left.
    HandleNeeded();
    if (!FShownOnce) {
      FShownOnce = true;
      ApplyPosition();
    }
    FireEvent(OnShow, this);
    int cmd = FWindowState == TWindowState::wsMaximized   ? SW_SHOWMAXIMIZED
              : FWindowState == TWindowState::wsMinimized ? SW_SHOWMINIMIZED
                                                          : SW_SHOW;
    // A window shown already, or one that must never take the focus, is not activated.
    bool noActivate = (GetWindowLongPtrW(FHandle, GWL_EXSTYLE) & WS_EX_NOACTIVATE) != 0;
    if (noActivate && cmd == SW_SHOW) cmd = SW_SHOWNOACTIVATE;
    if (!IsWindowVisible(FHandle) || cmd != SW_SHOWNOACTIVATE) ShowWindow(FHandle, cmd);
    if (FActiveControl && !noActivate) {
      if (auto* w = dynamic_cast<TWinControl*>(FActiveControl); w && w->CanFocus()) w->SetFocus();
    }
  } else {
    if (FHandle) ShowWindow(FHandle, SW_HIDE);
    FireEvent(OnHide, this);
  }
}

void TCustomForm::BringToFront() {
  if (!FHandle) return;
  if (IsIconic(FHandle)) ShowWindow(FHandle, SW_RESTORE);
  SetWindowPos(FHandle, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(FHandle);
}

// Shows the form and runs its own message loop until FModalResult is set, the form is hidden or
// the application terminates; the last two give mrCancel. The form is not freed here, whatever
// action OnClose picks, so the caller can still read its controls.
TModalResult TCustomForm::ShowModal() {
  if (FModal) throw EFormsError("The form is shown modally already");
  if (FVisible) SetVisible(false);
  HWND previous = GetActiveWindow();
  // Every other visible form of the application is disabled while this one is shown.
  std::vector<HWND> disabled;
  for (size_t i = 0; i < Application().FormCount(); ++i) {
    TCustomForm* form = Application().Forms(i);
    if (form == this || !form->FHandle) continue;
    // Just the windows found enabled are recorded. With nested modal forms, the inner one thus
    // leaves alone what the outer one disabled, and ending it does not wake those windows too
    // early.
    if (IsWindowVisible(form->FHandle) && IsWindowEnabled(form->FHandle)) {
      EnableWindow(form->FHandle, FALSE);
      disabled.push_back(form->FHandle);
    }
  }
  FModal = true;
  FModalResult = mrNone;
  TModalResult result = mrCancel;
  try {
    SetVisible(true);
    SetForegroundWindow(FHandle);
    while (true) {
      Application().HandleMessage();
      if (Application().Terminated()) {
        FModalResult = mrCancel;
        break;
      }
      if (FModalResult != mrNone) {
        // A modal result closes the form unless OnCloseQuery or OnClose refuses.
        TCloseAction action = TCloseAction::caHide;
        if (CloseQuery()) {
          FireEvent(OnClose, this, action);
        } else {
          action = TCloseAction::caNone;
        }
        // A refusal clears the result and the loop goes on; without the reset the same close would
        // be tried again after the next message.
        if (action == TCloseAction::caNone) {
          FModalResult = mrNone;
          continue;
        }
        break;
      }
      if (!FVisible || !FHandle) {
        FModalResult = mrCancel;
        break;
      }
    }
    result = FModalResult;
  } catch (...) {
    for (HWND h : disabled)
      if (IsWindow(h)) EnableWindow(h, TRUE);
    FModal = false;
    throw;
  }
  // The other windows are enabled and the earlier one activated before this form is hidden. The
  // other way round, Windows would find no enabled window here to activate and could bring another
  // program to the front. IsWindow skips those destroyed in the meantime.
  for (HWND h : disabled)
    if (IsWindow(h)) EnableWindow(h, TRUE);
  if (previous && IsWindow(previous)) SetActiveWindow(previous);
  SetVisible(false);
  FModal = false;
  return result;
}

bool TCustomForm::CloseQuery() {
  bool canClose = true;
  FireEvent(OnCloseQuery, this, canClose);
  return canClose;
}

TCloseAction TCustomForm::DefaultCloseAction() const {
  return Application().MainForm() == this ? TCloseAction::caFree : TCloseAction::caHide;
}

// For a modal form this just sets the result; the loop in ShowModal then asks CloseQuery and fires
// OnClose, so neither runs twice. Otherwise OnClose may replace the default action before it is
// carried out.
void TCustomForm::Close() {
  if (FModal) {
    FModalResult = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  TCloseAction action = DefaultCloseAction();
  FireEvent(OnClose, this, action);
  switch (action) {
    case TCloseAction::caNone: return;
    case TCloseAction::caHide: SetVisible(false); return;
    case TCloseAction::caMinimize: SetWindowState(TWindowState::wsMinimized); return;
    case TCloseAction::caFree:
      // Closing the main form ends the application instead of releasing the form.
      if (Application().MainForm() == this) {
        SetVisible(false);
        Application().Terminate();
      } else {
        SetVisible(false);
        Release();
      }
      return;
  }
}

// Can be called repeatedly: FReleased lets the form be handed to the application once.
void TCustomForm::Release() {
  if (FReleased) return;
  FReleased = true;
  Application().ReleaseForm(this);
}

bool TCustomForm::IsShortCut(TShortCut shortCut, TWinControl* focused) {
  if (shortCut == scNone) return false;
  // The popup menus of the focused control and its parents, then the main menu, then the action lists.
  for (TControl* c = focused; c; c = c->Parent())
    if (c->PopupMenu() && c->PopupMenu()->IsShortCut(shortCut)) return true;
  if (FMenu && FMenu->IsShortCut(shortCut)) return true;
  // Walks the tree of owned components, not of parent controls, so action lists that belong to
  // nested components are found too. The search stops at the first list that takes the shortcut.
  std::vector<TComponent*> pending{this};
  while (!pending.empty()) {
    TComponent* c = pending.back();
    pending.pop_back();
    if (auto* list = dynamic_cast<TActionList*>(c); list && list->IsShortCut(shortCut)) return true;
    for (size_t i = 0; i < c->ComponentCount(); ++i) pending.push_back(c->Components(i));
  }
  return false;
}

// A focused button wins even if it is not marked Default. Otherwise the form is searched container
// by container: a container's direct children are checked before going deeper, and the container
// added last is opened first, which decides between several default buttons.
TButton* TCustomForm::FindDefaultButton(TWinControl* focused) const {
  if (auto* b = dynamic_cast<TButton*>(focused); b && b->CanFocus()) return b;
  std::vector<const TWinControl*> pending{this};
  while (!pending.empty()) {
    const TWinControl* w = pending.back();
    pending.pop_back();
    for (size_t i = 0; i < w->ControlCount(); ++i) {
      if (auto* b = dynamic_cast<TButton*>(w->Controls(i)); b && b->Default && b->IsVisible() && b->Enabled())
        return b;
      if (auto* child = dynamic_cast<TWinControl*>(w->Controls(i))) pending.push_back(child);
    }
  }
  return nullptr;
}

TButton* TCustomForm::FindCancelButton() const {
  std::vector<const TWinControl*> pending{this};
  while (!pending.empty()) {
    const TWinControl* w = pending.back();
    pending.pop_back();
    for (size_t i = 0; i < w->ControlCount(); ++i) {
      if (auto* b = dynamic_cast<TButton*>(w->Controls(i)); b && b->Cancel && b->IsVisible() && b->Enabled()) return b;
      if (auto* child = dynamic_cast<TWinControl*>(w->Controls(i))) pending.push_back(child);
    }
  }
  return nullptr;
}

// The scaled client size is worked out before the base class runs, as size messages arriving
// meanwhile may change the fields. This updates fields only as far as the form's own bounds go;
// callers follow with ApplyClientSize to bring the window to them.
void TCustomForm::ScaleForPPI(int fromPpi, int toPpi) {
  if (fromPpi == toPpi) return;
  int left = FLeft, top = FTop;
  int clientWidth = ScaleDesigned(FClientWidth, toPpi, fromPpi);
  int clientHeight = ScaleDesigned(FClientHeight, toPpi, fromPpi);
  TWinControl::ScaleForPPI(fromPpi, toPpi);  // the window's size reports on the way do not count
  FClientWidth = clientWidth;
  FClientHeight = clientHeight;
  // A form keeps its place on the screen; its client area is what scales.
  SIZE frame = FrameSize(toPpi);
  FLeft = left;
  FTop = top;
  FWidth = FClientWidth + frame.cx;
  FHeight = FClientHeight + frame.cy;
}

void TCustomForm::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_CLOSE:
      // Returning without the default handling matters, because that would destroy the window even
      // when closing was refused.
      Close();
      return;
    case WM_SIZE:
      if (m.WParam == SIZE_MINIMIZED) FWindowState = TWindowState::wsMinimized;
      else if (m.WParam == SIZE_MAXIMIZED) FWindowState = TWindowState::wsMaximized;
      else FWindowState = TWindowState::wsNormal;
      // A minimised window reports a size of no use for layout, so the fields keep the last normal
      // or maximised one.
      if (m.WParam != SIZE_MINIMIZED && !FCreatingWnd) {
        RECT r{};
        GetWindowRect(FHandle, &r);
        if (!FSettingBounds) {
          FLeft = r.left;
          FTop = r.top;
          FWidth = RectWidth(r);
          FHeight = RectHeight(r);
        }
        FClientWidth = LOWORD(m.LParam);
        FClientHeight = HIWORD(m.LParam);
        Realign();
        Resize();
      }
      DefaultHandler(m);
      return;
    case WM_MOVE:
      // Windows parks minimised windows far off the screen, and that position must not replace the
      // real one.
      if (!FSettingBounds && !IsIconic(FHandle)) {
        RECT r{};
        GetWindowRect(FHandle, &r);
        FLeft = r.left;
        FTop = r.top;
      }
      break;
    case WM_ACTIVATE:
      if (LOWORD(m.WParam) != WA_INACTIVE) {
        // The handler may free the form, so the guard is checked before any member is touched
        // again.
        TComponentGuard guard(this);
        FireEvent(OnActivate, this);
        if (!guard.Alive()) return;
        if (auto* w = dynamic_cast<TWinControl*>(FActiveControl); w && w->CanFocus()) {
          // Default handling would move the focus to the form's own window, so the message ends
          // here once a control has it.
          w->SetFocus();
          m.Result = 0;
          return;
        }
      } else if (OnDeactivate) {
        OnDeactivate(this);
      }
      break;
    case WM_DPICHANGED: {
      // The window moved to a monitor of another resolution: designed sizes scale once more.
      int dpi = LOWORD(m.WParam);
      const RECT* suggested = reinterpret_cast<const RECT*>(m.LParam);
      DisableAlign();
      ScaleForPPI(FPixelsPerInch, dpi);
      FLeft = suggested ? suggested->left : FLeft;
      FTop = suggested ? suggested->top : FTop;
      // The scaled size is copied before alignment is switched on again, so ApplyClientSize gets
      // these values whatever happens to the fields in between. From the suggested rectangle just
      // the position is used; the outer size follows from the client size and the new frame.
      int width = FClientWidth, height = FClientHeight;
      EnableAlign();
      ApplyClientSize(width, height);
      Realign();
      Invalidate();
      m.Result = 0;
      return;
    }
    case WM_GETMINMAXINFO: {
      // Constraints of a form limit its outer size.
      auto* info = reinterpret_cast<MINMAXINFO*>(m.LParam);
      // A constraint of 0 means no limit, and the value Windows filled in stays.
      if (FConstraints.MinWidth > 0) info->ptMinTrackSize.x = FConstraints.MinWidth;
      if (FConstraints.MinHeight > 0) info->ptMinTrackSize.y = FConstraints.MinHeight;
      if (FConstraints.MaxWidth > 0) info->ptMaxTrackSize.x = FConstraints.MaxWidth;
      if (FConstraints.MaxHeight > 0) info->ptMaxTrackSize.y = FConstraints.MaxHeight;
      m.Result = 0;
      return;
    }
    case WM_INITMENUPOPUP:
      // Items are refreshed just before the popup opens, so it shows their current state.
      if (FMenu) FMenu->UpdateItems();
      break;
    default:
      break;
  }
  TCustomControl::WndProc(m);
}

}  // namespace lorimand

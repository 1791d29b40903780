/*
 * Pumps the GUI thread's messages and keeps the state that forms and controls share. A message
 * taken from the queue goes through DispatchOne, which offers keys to IsKeyMsg before the window
 * sees them; an empty queue starts the idle pass. FormCreated, FormDestroyed, ControlMouseMove and
 * ControlDestroyed report changes here, and the two destruction calls clear the raw pointers held
 * for forms, the mouse and hints. Freeing a released form waits for a message posted to one hidden
 * window, which also receives the timer ticks.
 */
#include "Forms/Forms.Application.h"

#include <commctrl.h>

#include <algorithm>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.Drag.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Form.h"
#include "Forms/Forms.Hints.h"
#include "Forms/Forms.StdCtrls.h"

namespace lorimand {

namespace {
constexpr UINT kReleaseFormMessage = WM_APP + 1;
TApplication* GApplication = nullptr;

// Rethrows the stored exception to learn its type. The pointer must not be null; HandleException
// checks that first.
std::string MessageOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return LibraryWords("Unknown error");
  }
}
}  // namespace

TApplication& Application() {
  if (!GApplication) {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_BAR_CLASSES |
                                              ICC_TAB_CLASSES | ICC_UPDOWN_CLASS | ICC_USEREX_CLASSES};
    InitCommonControlsEx(&icc);
    GApplication = new TApplication();  // freed by ShutdownApplication
  }
  return *GApplication;
}

void ShutdownApplication() {
  // The pointer is cleared only after the delete, so code that calls Application() while forms are
  // being destroyed still reaches this object and does not create a second one.
  delete GApplication;
  GApplication = nullptr;
}

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() {
  BeginDestroy();
  FHintWindow.reset();
  DestroyComponents();  // forms and timers go while this object is still whole
  FUtilityWindow.reset();
}

HWND TApplication::UtilityWindow() {
  if (!FUtilityWindow) {
    // A hidden top-level window: timers' messages arrive here, and forms that must
    // have no task-bar button are owned by it.
    FUtilityWindow = std::make_unique<TUtilityWindow>([this](TMessage& m) { return UtilityMessage(m); });
    SetWindowTextW(FUtilityWindow->Handle(), Utf8ToWide(Title).c_str());
  }
  return FUtilityWindow->Handle();
}

// Only queues the form, so that it is not deleted while one of its own handlers is still on the
// call stack. Null or an already queued form is ignored.
void TApplication::ReleaseForm(TCustomForm* form) {
  if (!form || std::find(FReleasedForms.begin(), FReleasedForms.end(), form) != FReleasedForms.end()) return;
  FReleasedForms.push_back(form);
  PostMessageW(UtilityWindow(), kReleaseFormMessage, 0, 0);
}

bool TApplication::UtilityMessage(TMessage& m) {
  switch (m.Msg) {
    case WM_TIMER:
      TTimer::TimerFired(static_cast<UINT_PTR>(m.WParam));
      return true;
    case kReleaseFormMessage:
      // Every form released so far; one freed meanwhile has left the list.
      while (!FReleasedForms.empty()) {
        TCustomForm* form = FReleasedForms.front();
        // The form leaves the list before Free, because Free can change the list through
        // FormDestroyed or a further ReleaseForm. The loop reads the front afresh on each turn.
        FReleasedForms.erase(FReleasedForms.begin());
        form->Free();
      }
      return true;
    default:
      return false;
  }
}

// The loop also ends when the main form is destroyed, since FormDestroyed clears FMainForm;
// without a main form it does not start.
void TApplication::Run() {
  UtilityWindow();
  FTerminated = false;
  if (FMainForm && FMainForm->Visible()) FMainForm->SetVisible(true);
  while (!FTerminated && FMainForm) HandleMessage();
  // A later loop (a test's) starts afresh: the quit message of this one is taken out.
  MSG msg;
  while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  FTerminated = false;
}

void TApplication::Terminate() {
  FTerminated = true;
  PostQuitMessage(0);
}

// True means the key is used up and must not be dispatched. The order matters: a drag comes first,
// then the target's own editing keys, then shortcuts, and Tab, Enter and Escape last.
bool TApplication::IsKeyMsg(MSG& msg) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) return false;
  if (DragManager().HandleKey(msg.message, msg.wParam)) return true;
  // The control that gets the key: the window itself or its nearest library parent.
  TWinControl* target = nullptr;
  for (HWND h = msg.hwnd; h && !target; h = GetParent(h)) target = TWinControl::FromHandle(h);
  if (!target) return false;
  TCustomForm* form = target->ParentForm();
  if (!form) return false;
  uint16_t key = static_cast<uint16_t>(msg.wParam);
  TShiftState shift = KeyboardShiftState();
  if (msg.message == WM_SYSKEYDOWN) shift |= ssAlt;
  // The focused control keeps the keys it edits with (Del in an edit never reaches a shortcut).
  if (target->WantsKey(key, shift)) return false;
  if (key != VK_SHIFT && key != VK_CONTROL && key != VK_MENU && form->IsShortCut(ShortCut(key, shift), target))
    return true;
  // With Ctrl or Alt held these are not dialog keys, so Alt+Enter goes on to the window. Shift
  // passes, because Shift+Tab moves backwards.
  if (shift & (ssCtrl | ssAlt)) return false;
  switch (key) {
    case VK_TAB: {
      HWND next = GetNextDlgTabItem(form->Handle(), msg.hwnd, (shift & ssShift) != 0);
      if (next) ::SetFocus(next);
      return true;
    }
    case VK_RETURN:
      if (TButton* button = form->FindDefaultButton(target)) {
        button->Click();
        return true;
      }
      return false;
    case VK_ESCAPE:
      if (TButton* button = form->FindCancelButton()) {
        button->Click();
        return true;
      }
      return false;
    default:
      return false;
  }
}

void TApplication::HandleMessage() {
  MSG msg;
  if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    Idle();
    if (FTerminated) return;
    // Returns after the wait without taking the message; the next call takes it, so callers loop.
    WaitMessage();
    return;
  }
  if (msg.message == WM_QUIT) {
    FTerminated = true;
    return;
  }
  DispatchOne(msg);
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The quit message is already off the queue, so the flag is what tells the outer loop to
      // end.
      FTerminated = true;
      break;
    }
    DispatchOne(msg);
  }
}

void TApplication::DispatchOne(MSG& msg) {
  try {
    if (IsKeyMsg(msg)) return;
  } catch (...) {
    HandleException(nullptr);
    return;
  }
  // Makes the character message from a key press; a key consumed above therefore produces no
  // character either.
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

void TApplication::Idle() {
  try {
    // Actions of visible forms learn their state from their OnUpdate handlers.
    std::vector<TCustomForm*> forms = FForms;
    for (TCustomForm* form : forms) {
      if (!form->Visible()) continue;
      std::vector<TComponent*> pending{form};
      // Walks the ownership tree with an explicit stack, so action lists owned by nested
      // components are found too.
      while (!pending.empty()) {
        TComponent* c = pending.back();
        pending.pop_back();
        if (auto* list = dynamic_cast<TActionList*>(c)) list->UpdateActions();
        for (size_t i = 0; i < c->ComponentCount(); ++i) pending.push_back(c->Components(i));
      }
    }
    FireEvent(OnIdle, this);
  } catch (...) {
    HandleException(this);
  }
}

void TApplication::HandleException(TObject* sender) {
  std::exception_ptr error = std::current_exception();
  if (!error) return;
  std::string message = MessageOf(error);
  // A handler that raises itself must not recurse without end.
  if (FExceptionDepth > 0) return;
  // An open error box still pumps messages. An exception raised by a handler during that time
  // arrives with the depth at 1 and is dropped without a report.
  ++FExceptionDepth;
  try {
    if (OnException) OnException(sender, error, message);
    else ShowException(message);
  } catch (...) {
  }
  --FExceptionDepth;
}

void TApplication::ShowException(const std::string& message) {
  MessageBox(message, Title.empty() ? LibraryWords("Error") : Title, MB_OK | MB_ICONERROR);
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, UINT flags) {
  TCustomForm* active = ActiveForm();
  return ShowMessageBox(active ? active->WindowHandle() : nullptr, text, caption, flags);
}

// GetActiveWindow answers null while another program is in front; then the first modal form in
// creation order is taken, else the main form, which can be null.
TCustomForm* TApplication::ActiveForm() const {
  HWND active = GetActiveWindow();
  for (TCustomForm* form : FForms)
    if (form->WindowHandle() && form->WindowHandle() == active) return form;
  for (TCustomForm* form : FForms)
    if (form->Modal()) return form;
  return FMainForm;
}

void TApplication::BringToFront() {
  if (TCustomForm* form = ActiveForm()) form->BringToFront();
}

void TApplication::Restore() {
  // The test for a minimised window matters: SW_RESTORE would also shrink a maximised one.
  if (FMainForm && FMainForm->WindowHandle() && IsIconic(FMainForm->WindowHandle()))
    ShowWindow(FMainForm->WindowHandle(), SW_RESTORE);
}

int TApplication::AddFormAddedHandler(TFormEvent handler) {
  // Both handler lists draw on one counter, so a token is unique across them and RemoveFormHandler
  // can search both.
  FFormAddedHandlers.emplace_back(++FNextHandlerToken, std::move(handler));
  return FNextHandlerToken;
}

int TApplication::AddFormVisibleChangedHandler(TFormEvent handler, bool asFirst) {
  auto entry = std::make_pair(++FNextHandlerToken, std::move(handler));
  if (asFirst) FFormVisibleHandlers.insert(FFormVisibleHandlers.begin(), std::move(entry));
  else FFormVisibleHandlers.push_back(std::move(entry));
  return FNextHandlerToken;
}

void TApplication::RemoveFormHandler(int token) {
  auto drop = [token](auto& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [token](const auto& e) { return e.first == token; }),
               list.end());
  };
  drop(FFormAddedHandlers);
  drop(FFormVisibleHandlers);
}

void TApplication::FormCreated(TCustomForm* form) {
  FForms.push_back(form);
  // Iterates over a copy, so a handler may add or remove handlers; one removed meanwhile still
  // runs in this round.
  auto handlers = FFormAddedHandlers;
  for (auto& entry : handlers) entry.second(this, form);
}

void TApplication::FormDestroyed(TCustomForm* form) {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), form), FForms.end());
  FReleasedForms.erase(std::remove(FReleasedForms.begin(), FReleasedForms.end(), form), FReleasedForms.end());
  if (FMainForm == form) FMainForm = nullptr;
}

void TApplication::FormVisibleChanging(TCustomForm* form) {
  auto handlers = FFormVisibleHandlers;
  for (auto& entry : handlers) entry.second(this, form);
}

void TApplication::SetScreenCursor(TCursor cursor) {
  FScreenCursor = cursor;
  ::SetCursor(CursorHandle(cursor == TCursor::crDefault ? TCursor::crArrow : cursor));
}

void TApplication::ControlMouseMove(TControl* control, POINT clientPos) {
  if (control != FMouseControl) {
    TControl* old = FMouseControl;
    // Recorded before either call, so a handler that asks for MouseControl sees the new control.
    FMouseControl = control;
    if (old) old->MouseLeave();
    if (control) {
      if (HWND h = control->WindowHandle()) {
        // Windows drops the request once it has sent the leave message, so tracking is asked for
        // again on each change of control.
        TRACKMOUSEEVENT tme{sizeof(tme), TME_LEAVE, h, 0};
        TrackMouseEvent(&tme);
      }
      control->MouseEnter();
    }
  }
  // Hints: a new control, or leaving the rectangle the current hint belongs to, starts over.
  if (!ShowHint) return;
  if (control != FHintControl || !PtInRect(&FHintCursorRect, clientPos)) {
    CancelHint();
    FHintControl = control;
    if (control && control->EffectiveShowHint()) {
      if (!FHintTimer) FHintTimer = MakeOwned<TTimer>(this);
      FHintTimer->SetEnabled(false);
      FHintTimer->SetInterval(static_cast<uint32_t>(HintPause));
      FHintTimer->OnTimer = [this](TObject*) { HintTimerFired(); };
      FHintTimer->SetEnabled(true);
      RECT r = control->ClientRect();
      FHintCursorRect = r;
    }
  }
}

// Compares with the tracked control first, so a late leave message from a previous control does
// not disturb the current one.
void TApplication::ControlMouseLeave(TControl* control) {
  if (control == FMouseControl) {
    FMouseControl = nullptr;
    control->MouseLeave();
  }
  if (control == FHintControl) {
    CancelHint();
    FHintControl = nullptr;
  }
}

void TApplication::ControlDestroyed(TControl* control) {
  // No MouseLeave is sent here, since the control is already being destroyed.
  if (FMouseControl == control) FMouseControl = nullptr;
  if (FHintControl == control) {
    CancelHint();
    FHintControl = nullptr;
  }
  if (FMainForm == control) FMainForm = nullptr;
  DragManager().ControlDestroyed(control);
  for (TCustomForm* form : FForms)
    if (form->FActiveControl == control) form->FActiveControl = nullptr;
}

void TApplication::CancelHint() {
  if (FHintTimer) FHintTimer->SetEnabled(false);
  if (FHintWindow && FHintShown) FHintWindow->ReleaseHandle();
  FHintShown = false;
}

// One timer serves both pauses and FHintShown tells which has ended: by default 500 ms before the
// hint appears, then 5000 ms until it goes.
void TApplication::HintTimerFired() {
  if (FHintShown) {  // the hide pause is over
    CancelHint();
    return;
  }
  FHintTimer->SetEnabled(false);
  if (FHintControl) ShowHintFor(FHintControl);
}

void TApplication::ShowHintFor(TControl* control) {
  HWND h = control->WindowHandle();
  if (!h) return;
  POINT cursor;
  GetCursorPos(&cursor);
  THintInfo info;
  info.HintControl = control;
  info.CursorPos = control->ScreenToClient(cursor);
  info.CursorRect = control->ClientRect();
  // Places the hint below the pointer: a cursor height of 32 gives 32 / 2 + 4 = 20 pixels.
  info.HintPos = POINT{cursor.x, cursor.y + GetSystemMetrics(SM_CYCURSOR) / 2 + 4};
  info.HintMaxWidth = control->Scale96ToForm(300);
  if (!control->DoGetHint(info) || info.HintStr.empty()) return;
  // DoGetHint may have narrowed the rectangle; leaving it restarts the hint even within the same
  // control.
  FHintCursorRect = info.CursorRect;
  auto factory = info.HintWindowClass ? info.HintWindowClass : HintWindowClass;
  FHintWindow = factory ? factory() : std::make_unique<THintWindow>(nullptr);
  FHintWindow->HintControl = control;
  RECT r = FHintWindow->CalcHintRect(info.HintMaxWidth, info.HintStr, info.HintData);
  OffsetRect(&r, info.HintPos.x, info.HintPos.y);
  FHintWindow->ActivateHint(r, info.HintStr, info.HintData);
  FHintShown = true;
  FHintTimer->SetInterval(static_cast<uint32_t>(HintHidePause));
  FHintTimer->SetEnabled(true);
}

}  // namespace lorimand

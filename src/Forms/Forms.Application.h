#pragma once
// The application object: title, main form, message loop with the idle pass
// that updates actions, the default exception handler that every window
// procedure, timer and event reports to, the list of forms with its events,
// mouse enter/leave tracking, hints and message boxes.

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Forms/Forms.Control.h"

namespace lorimand {

class TCustomForm;
class THintWindow;
class TTimer;

enum class TMsgDlgButtons { mbOK, mbOKCancel, mbYesNo, mbYesNoCancel };
// The kind of a message: which icon its dialog shows (mtCustom none, mtShield the
// system's shield).
enum class TMsgDlgType { mtInformation, mtWarning, mtError, mtConfirmation, mtCustom, mtShield };

using TExceptionEvent = std::function<void(TObject* sender, const std::exception_ptr& error, const std::string& message)>;
using TFormEvent = std::function<void(TObject* sender, TCustomForm* form)>;

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  std::string Title;
  TCustomForm* MainForm() const { return FMainForm; }
  // Creates a form owned by the application; the first one becomes the main form.
  template <typename T, typename... Args>
  T* CreateForm(Args&&... args) {
    T* form = MakeOwned<T>(this, std::forward<Args>(args)...);
    if (!FMainForm) FMainForm = form;
    return form;
  }
  void SetMainForm(TCustomForm* form) { FMainForm = form; }

  // Shows the main form (when it is visible) and runs the loop until Terminate (closing
  // the main form with the close action "free" terminates).
  void Run();
  // Handles every message waiting now, then returns.
  void ProcessMessages();
  // Waits for and handles one message; runs the idle pass when the queue is empty.
  void HandleMessage();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  // The idle pass: updates the actions of every form, then raises OnIdle.
  void Idle();
  // Keyboard handling before a message is dispatched: shortcuts, Tab, Enter and Escape.
  bool IsKeyMsg(MSG& msg);
  // Hands one message on, as every message loop here does: the keyboard handling
  // first (an exception in it goes to the default handler), else to its window.
  void DispatchOne(MSG& msg);

  // The default exception handler. Call from inside a catch block; it reports the
  // exception being handled through OnException, or shows its message.
  void HandleException(TObject* sender);
  void ShowException(const std::string& message);
  TExceptionEvent OnException;
  TNotifyEvent OnIdle;

  // A message box owned by the active form; result is IDOK, IDCANCEL, IDYES or IDNO.
  // Shown through the task-dialog entry point when one is set (TaskDialogIndirectEntry).
  int MessageBox(const std::string& text, const std::string& caption, UINT flags);
  // Brings the application's active (or main) form to the front.
  void BringToFront();
  // Restores the main form from minimised.
  void Restore();

  // Forms, in creation order.
  size_t FormCount() const { return FForms.size(); }
  TCustomForm* Forms(size_t index) const { return FForms.at(index); }
  TCustomForm* ActiveForm() const;
  // Handlers for every form created from now on, and for forms about to change visibility.
  // Each call answers a token that removes the handler again.
  int AddFormAddedHandler(TFormEvent handler);
  int AddFormVisibleChangedHandler(TFormEvent handler, bool asFirst = false);
  void RemoveFormHandler(int token);

  // Hints.
  bool ShowHint = true;
  int HintPause = 500;      // ms before a hint appears
  int HintHidePause = 5000; // ms a hint stays
  void CancelHint();
  THintWindow* HintWindow() const { return FHintWindow.get(); }
  std::function<std::unique_ptr<THintWindow>()> HintWindowClass;

  // A cursor shown over every control while set (crDefault: none).
  TCursor ScreenCursor() const { return FScreenCursor; }
  void SetScreenCursor(TCursor cursor);
  // The control under the mouse, as tracked from mouse messages.
  TControl* MouseControl() const { return FMouseControl; }

  // Hidden window that receives the timers' messages.
  HWND UtilityWindow();
  // Frees the form once the messages queued now are handled (the form's Release).
  void ReleaseForm(TCustomForm* form);

  // Called by the library.
  void FormCreated(TCustomForm* form);
  void FormDestroyed(TCustomForm* form);
  void FormVisibleChanging(TCustomForm* form);
  void ControlMouseMove(TControl* control, POINT clientPos);
  void ControlMouseLeave(TControl* control);
  void ControlDestroyed(TControl* control);

 private:
  void HintTimerFired();
  void ShowHintFor(TControl* control);
  bool UtilityMessage(TMessage& m);

  TCustomForm* FMainForm = nullptr;
  bool FTerminated = false;
  std::vector<TCustomForm*> FForms;
  // Forms released and not yet freed. The queued message carries no pointer: a form
  // freed otherwise in between leaves this list, and a new form made at its address
  // is never taken for it.
  std::vector<TCustomForm*> FReleasedForms;
  std::vector<std::pair<int, TFormEvent>> FFormAddedHandlers;
  std::vector<std::pair<int, TFormEvent>> FFormVisibleHandlers;
  int FNextHandlerToken = 0;
  TControl* FMouseControl = nullptr;
  TControl* FHintControl = nullptr;
  RECT FHintCursorRect{};
  std::unique_ptr<THintWindow> FHintWindow;
  TTimer* FHintTimer = nullptr;
  bool FHintShown = false;
  TCursor FScreenCursor = TCursor::crDefault;
  std::unique_ptr<TUtilityWindow> FUtilityWindow;
  int FExceptionDepth = 0;
};

// The process-wide application object, created on first use.
TApplication& Application();
// Frees the application object and every form it owns (explicit shutdown).
void ShutdownApplication();

}  // namespace lorimand

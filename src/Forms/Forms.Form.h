#pragma once
// Forms: top-level windows with caption, client size, border styles, position,
// stay-on-top, alpha blend, task-bar presence, window state, modal showing with
// a modal result, close actions and the form events.

#include <string>
#include <vector>

#include "Forms/Forms.Control.h"

namespace lorimand {

class TMainMenu;
class TButton;

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsStayOnTop, fsSystemStayOnTop };
enum class TPosition { poDesigned, poDefault, poScreenCenter, poMainFormCenter, poOwnerFormCenter };
enum class TShowInTaskbar { stDefault, stAlways, stNever };
enum class TWindowState { wsNormal, wsMinimized, wsMaximized };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = IDOK, mrCancel = IDCANCEL, mrAbort = IDABORT, mrRetry = IDRETRY,
                       mrIgnore = IDIGNORE, mrYes = IDYES, mrNo = IDNO, mrClose = 8;

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& canClose)>;

class TCustomForm : public TCustomControl {
 public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;

  // Client area size (the window grows by its frame, caption and menu).
  void SetClientWidth(int value);
  void SetClientHeight(int value);
  void SetClientSize(int width, int height);
  RECT ClientRect() const override;
  // Outer bounds; the client size follows from the frame.
  void SetBounds(int left, int top, int width, int height) override;

  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle style);
  TFormStyle FormStyle() const { return FFormStyle; }
  void SetFormStyle(TFormStyle style);
  TPosition Position = TPosition::poDesigned;
  bool AlphaBlend() const { return FAlphaBlend; }
  void SetAlphaBlend(bool value);
  uint8_t AlphaBlendValue() const { return FAlphaBlendValue; }
  void SetAlphaBlendValue(uint8_t value);
  TShowInTaskbar ShowInTaskBar() const { return FShowInTaskBar; }
  void SetShowInTaskBar(TShowInTaskbar value);
  TWindowState WindowState() const;
  void SetWindowState(TWindowState state);
  bool KeyPreview = false;
  TMainMenu* Menu() const { return FMenu; }
  void SetMenu(TMainMenu* menu);
  TControl* ActiveControl() const { return FActiveControl; }
  void SetActiveControl(TWinControl* control);
  int PixelsPerInch() const { return FPixelsPerInch; }

  void SetVisible(bool value) override;
  // Shows the form modally; returns its modal result once it is set or the form is hidden.
  TModalResult ShowModal();
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult value) { FModalResult = value; }
  bool Modal() const { return FModal; }
  // Released: to be freed once the queued messages are handled (it is no longer for use).
  bool Released() const { return FReleased; }
  // Asks OnCloseQuery and OnClose, then hides, frees or minimises as the close action says.
  void Close();
  // Frees the form once the messages being handled now are done.
  void Release();
  bool CloseQuery();
  void BringToFront();
  // Resolves a keyboard shortcut through the form's menu, popup menus and action lists.
  bool IsShortCut(TShortCut shortCut, TWinControl* focused);
  // The default (Enter) and cancel (Escape) buttons, when there are.
  TButton* FindDefaultButton(TWinControl* focused) const;
  TButton* FindCancelButton() const;
  // Runs OnCreate; CreateForm and MakeForm call it once the form is built.
  virtual void DoCreate();

  TNotifyEvent OnCreate, OnShow, OnHide, OnDestroy, OnActivate, OnDeactivate;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

 protected:
  friend class TControl;
  friend class TWinControl;
  friend class TApplication;
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void InitializeWnd() override;
  void WndProc(TMessage& message) override;
  void ScaleForPPI(int fromPpi, int toPpi) override;
  TColor DefaultColor() const override { return clBtnFace; }
  void BoundsChanged() override;
  virtual TCloseAction DefaultCloseAction() const;
  SIZE FrameSize(int ppi) const;  // window size minus client size for the current styles
  void ApplyPosition();
  // Sizes the window so that its client area has this size (the frame as Windows draws it).
  void ApplyClientSize(int width, int height);
  void ApplyLayered();
  HWND OwnerWindow() const;

  TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
  TFormStyle FFormStyle = TFormStyle::fsNormal;
  bool FAlphaBlend = false;
  uint8_t FAlphaBlendValue = 255;
  TShowInTaskbar FShowInTaskBar = TShowInTaskbar::stDefault;
  TWindowState FWindowState = TWindowState::wsNormal;
  TMainMenu* FMenu = nullptr;
  TControl* FActiveControl = nullptr;
  TModalResult FModalResult = mrNone;
  bool FModal = false;
  bool FShownOnce = false;
  bool FReleased = false;
  bool FCreatingWnd = false;
  int FClientWidth = 0, FClientHeight = 0;
};

class TForm : public TCustomForm {
 public:
  using TCustomForm::TCustomForm;
};

// Builds a form owned by `owner` and runs its OnCreate.
template <typename T, typename... Args>
T* MakeForm(TComponent* owner, Args&&... args) {
  T* form = MakeOwned<T>(owner, std::forward<Args>(args)...);
  form->DoCreate();
  return form;
}

}  // namespace lorimand

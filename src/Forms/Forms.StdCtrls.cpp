/*
 * Wraps the standard Windows controls and adds a label and a group box that paint themselves. Each
 * class keeps its state in fields, so it can be set before a window exists; CreateParams turns
 * part of that state into window styles, InitializeWnd sends the rest to the new window, and
 * setters update both field and window. Traffic the other way arrives in CommandNotify, which
 * copies what the user did into the fields before raising events. Event handlers may free the
 * control, so code that goes on afterwards checks a TComponentGuard first.
 */
#include "Forms/Forms.StdCtrls.h"

#include <commctrl.h>
#include <vssym32.h>

#include <algorithm>

#include "Forms/Forms.Form.h"
#include "Forms/Forms.Themes.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FAutoSize = true;
  // Pressing the mouse on a label starts no capture.
  FControlStyle &= static_cast<TControlStyle>(~csCaptureMouse);
  FWidth = 65;
  FHeight = 17;
}

void TLabel::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // Dialog keyboard navigation looks for tab stops inside windows with this style, and a label has
  // none to offer.
  params.ExStyle &= ~static_cast<DWORD>(WS_EX_CONTROLPARENT);
}

void TLabel::WndProc(TMessage& m) {
  // A label never takes the focus from the control being edited.
  if (m.Msg == WM_MOUSEACTIVATE) {
    m.Result = MA_NOACTIVATE;
    return;
  }
  TCustomControl::WndProc(m);
}

void TLabel::SetAlignment(TAlignment v) {
  FAlignment = v;
  Invalidate();
}

void TLabel::SetLayout(TTextLayout v) {
  FLayout = v;
  Invalidate();
}

void TLabel::SetWordWrap(bool v) {
  FWordWrap = v;
  // The preferred size depends on wrapping, so the label is measured again before it is repainted.
  AdjustSize();
  Invalidate();
}

bool TLabel::CalculatePreferredSize(int& width, int& height) {
  // A limit of 0 is what the unwrapped case passes, so a wrapped label of zero width is measured
  // with 1 instead. When wrapping, the width is an input and only the height is the result.
  SIZE size = MeasureText(FFont, FCaption, FWordWrap ? std::max(1, FWidth) : 0);
  // An empty caption still gets the height of one line, so an auto-sized label does not collapse.
  if (FCaption.empty()) size.cy = MeasureText(FFont, "X").cy;
  if (!FWordWrap) width = size.cx;
  height = size.cy;
  return true;
}

void TLabel::Paint(TCanvas& canvas) {
  TCanvasTextStyle style;
  style.Alignment = FAlignment;
  style.Layout = FLayout;
  // A caption with a line break must not be drawn as a single line, or its lines would run
  // together.
  style.SingleLine = !FWordWrap && FCaption.find('\n') == std::string::npos;
  style.WordBreak = FWordWrap;
  style.Clipping = true;
  canvas.Font = FFont;
  if (!FEnabled) canvas.Font.SetColor(clGrayText);
  canvas.TextRect(ClientRect(), FCaption, style);
  TCustomControl::Paint(canvas);
}

// ---------------------------------------------------------------------------
// TCustomEdit

TCustomEdit::TCustomEdit(TComponent* owner) : TWinControl(owner) {
  FTabStop = true;
  FWidth = 120;
  FHeight = 23;
}

void TCustomEdit::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = L"EDIT";
  params.Style |= ES_AUTOHSCROLL;
  params.Style &= ~static_cast<DWORD>(WS_CLIPCHILDREN);
  if (FReadOnly) params.Style |= ES_READONLY;
  if (NumbersOnly) params.Style |= ES_NUMBER;
  // Assigned rather than combined, so the extended styles set by the base class are dropped and
  // the sunken edge alone remains.
  params.ExStyle = WS_EX_CLIENTEDGE;
}

void TCustomEdit::InitializeWnd() {
  TWinControl::InitializeWnd();
  // Without a positive limit the message is not sent and the edit keeps its built-in limit.
  if (FMaxLength > 0) SendMessageW(FHandle, EM_LIMITTEXT, static_cast<WPARAM>(FMaxLength), 0);
  if (!FTextHint.empty())
    SendMessageW(FHandle, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(Utf8ToWide(FTextHint).c_str()));
}

std::string TCustomEdit::Text() const {
  // Before the window exists FCaption is the text; afterwards the window is asked, as it holds
  // what the user typed.
  if (!FHandle) return FCaption;
  return WindowTextUtf8(FHandle);
}

void TCustomEdit::SetText(const std::string& text) {
  // Setting the text already shown raises no OnChange, which also ends a loop of two edits that
  // copy each other.
  if (text == Text()) return;
  FCaption = text;
  if (FHandle) {
    FSettingText = true;
    SetWindowTextW(FHandle, Utf8ToWide(text).c_str());  // EN_CHANGE follows and raises OnChange
    FSettingText = false;
  } else {
    // No window means no EN_CHANGE, so the event is raised directly.
    Change();
  }
}

void TCustomEdit::SetTextHint(const std::string& hint) {
  FTextHint = hint;
  if (FHandle) SendMessageW(FHandle, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(Utf8ToWide(hint).c_str()));
}

void TCustomEdit::SetReadOnly(bool v) {
  FReadOnly = v;
  if (FHandle) SendMessageW(FHandle, EM_SETREADONLY, v, 0);
}

void TCustomEdit::SetMaxLength(int v) {
  FMaxLength = v;
  // Negative values become 0, which EM_LIMITTEXT takes as the largest limit the control supports,
  // not as a ban on typing.
  if (FHandle) SendMessageW(FHandle, EM_LIMITTEXT, static_cast<WPARAM>(std::max(0, v)), 0);
}

void TCustomEdit::SelectAll() {
  if (FHandle) SendMessageW(FHandle, EM_SETSEL, 0, -1);
}

bool TCustomEdit::CommandNotify(WORD code, WORD) {
  if (code == EN_CHANGE) {
    // Typing and SetText both arrive here. FCaption is brought up to date before the event, so it
    // matches the window when handlers run.
    FCaption = Text();
    Change();
    return true;
  }
  return false;
}

void TCustomEdit::Change() {
  FireEvent(OnChange, this);
}

bool TCustomEdit::WantsKey(uint16_t key, TShiftState shift) { return EditWantsKey(key, shift); }

bool EditWantsKey(uint16_t key, TShiftState shift) {
  // An edit keeps the keys it edits and moves the caret with; shortcuts never steal them.
  bool ctrl = (shift & ssCtrl) != 0, alt = (shift & ssAlt) != 0;
  // Alt combinations are left to menus and shortcuts, even with an editing key such as Backspace.
  if (alt) return false;
  switch (key) {
    case VK_DELETE:
    case VK_BACK:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_HOME:
    case VK_END:
    case VK_INSERT:
      return true;
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE:
      return false;
    default:
      break;
  }
  if (key >= VK_F1 && key <= VK_F24) return false;
  // This comes after the switch, so Ctrl+Left has already been claimed as a caret key. Of the
  // letters, Ctrl+C stays with the edit while Ctrl+S is given up and can act as a shortcut.
  if (ctrl) return key == 'A' || key == 'C' || key == 'V' || key == 'X' || key == 'Z' || key == 'Y';
  // Keys that type characters: space, digits and letters, the numeric pad, and the punctuation
  // codes from VK_OEM_1 up. VK_UP and VK_DOWN match none of these and yield false.
  return key == VK_SPACE || (key >= '0' && key <= 'Z') || (key >= VK_NUMPAD0 && key <= VK_DIVIDE) || key >= VK_OEM_1;
}

bool TCustomEdit::CalculatePreferredSize(int& width, int& height) {
  // The sample has a tall letter and one with a descender, so the height fits both; the width is
  // left as the caller passed it.
  height = MeasureText(FFont, "Xg").cy + 8;
  (void)width;
  return true;
}

// ---------------------------------------------------------------------------
// TButtonControl

TButtonControl::TButtonControl(TComponent* owner) : TWinControl(owner) { FTabStop = true; }

TButtonControl::~TButtonControl() {
  BeginDestroy();
  // The action holds a pointer to this button as a client and must drop it before the button is
  // gone.
  if (FAction) FAction->RemoveClient(this);
}

void TButtonControl::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = L"BUTTON";
  params.Style &= ~static_cast<DWORD>(WS_CLIPCHILDREN);
  params.ExStyle &= ~static_cast<DWORD>(WS_EX_CONTROLPARENT);
}

void TButtonControl::SetAction(TAction* action) {
  if (FAction) FAction->RemoveClient(this);
  FAction = action;
  if (action) {
    action->AddClient(this);
    // Unlike a menu item, which reads its action when asked, a button copies the action's values,
    // so the first copy is made as soon as the action is bound.
    ActionChanged(action);
  }
}

void TButtonControl::ActionChanged(TAction* action) {
  if (!action) {
    // The button keeps the caption, hint and state it copied last.
    FAction = nullptr;
    return;
  }
  SetText(action->Caption());
  SetHint(action->Hint());
  SetEnabled(action->Enabled());
  SetVisible(action->Visible());
}

void TButtonControl::Click() {
  // A handler of the button's own takes the place of the action's execution.
  if (FAction && !OnClick) {
    FAction->Execute();
    return;
  }
  TWinControl::Click();
}

bool TButtonControl::CommandNotify(WORD code, WORD) {
  if (code == BN_CLICKED) {
    Click();
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* owner) : TButtonControl(owner) {
  FWidth = 75;
  FHeight = 25;
}

void TButton::CreateParams(TCreateParams& params) {
  TButtonControl::CreateParams(params);
  params.Style |= Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

void TButton::SetDefault(bool v) {
  Default = v;
  // The style given at creation is fixed by then, so a live button is switched by message; TRUE
  // makes it redraw.
  if (FHandle) SendMessageW(FHandle, BM_SETSTYLE, v ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON, TRUE);
}

void TButton::Click() {
  TComponentGuard guard(this);
  TButtonControl::Click();
  // The modal result closes a modal form; it is set after the click handler ran (which
  // may have freed the button with its form).
  if (guard.Alive() && ModalResult != 0)
    if (TCustomForm* form = ParentForm()) form->SetModalResult(ModalResult);
}

bool TButton::CalculatePreferredSize(int& width, int& height) {
  SIZE text = MeasureText(FFont, FCaption);
  width = text.cx + Scale96ToForm(24);
  height = text.cy + Scale96ToForm(10);
  return true;
}

// Shared by check boxes and radio buttons. Mark, gap and caption stand side by side, so their
// widths add up, while the height follows the taller of mark and caption.
void TButtonControl::MarkAndCaptionSize(int& width, int& height) const {
  SIZE text = MeasureText(FFont, FCaption);
  int box = Scale96ToForm(GetSystemMetrics(SM_CXMENUCHECK));
  width = box + Scale96ToForm(6) + text.cx;
  height = std::max<int>(box, text.cy) + Scale96ToForm(2);
}

// ---------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(TComponent* owner) : TButtonControl(owner) {
  FParentColor = true;
  FAutoSize = true;
  FWidth = 90;
  FHeight = 19;
}

void TCheckBox::CreateParams(TCreateParams& params) {
  TButtonControl::CreateParams(params);
  // With the automatic style Windows changes the mark itself before it reports the click, which is
  // why CommandNotify reads the state back instead of toggling it.
  params.Style |= BS_AUTOCHECKBOX;
}

void TCheckBox::InitializeWnd() {
  TButtonControl::InitializeWnd();
  SendMessageW(FHandle, BM_SETCHECK,
               FState == TCheckBoxState::cbChecked ? BST_CHECKED
               : FState == TCheckBoxState::cbGrayed ? BST_INDETERMINATE
                                                    : BST_UNCHECKED,
               0);
}

void TCheckBox::SetState(TCheckBoxState state) {
  if (state == FState) return;
  FState = state;
  // InitializeWnd sends FState to the window, so FState has to be set first. BM_SETCHECK causes no
  // BN_CLICKED, so this does not come back through CommandNotify.
  if (FHandle) InitializeWnd();
  FireEvent(OnChange, this);
}

bool TCheckBox::CommandNotify(WORD code, WORD) {
  if (code != BN_CLICKED) return false;
  LRESULT check = SendMessageW(FHandle, BM_GETCHECK, 0, 0);
  TCheckBoxState state = check == BST_CHECKED         ? TCheckBoxState::cbChecked
                         : check == BST_INDETERMINATE ? TCheckBoxState::cbGrayed
                                                      : TCheckBoxState::cbUnchecked;
  // The OnChange handler may free the check box. FState is already updated when it runs, and Click
  // follows only if the control survived.
  TComponentGuard guard(this);
  if (state != FState) {
    FState = state;
    FireEvent(OnChange, this);
  }
  if (guard.Alive()) Click();
  return true;
}

bool TCheckBox::CalculatePreferredSize(int& width, int& height) {
  MarkAndCaptionSize(width, height);
  return true;
}

// ---------------------------------------------------------------------------
// TRadioButton

TRadioButton::TRadioButton(TComponent* owner) : TButtonControl(owner) {
  FParentColor = true;
  FAutoSize = true;
  FWidth = 90;
  FHeight = 19;
}

void TRadioButton::CreateParams(TCreateParams& params) {
  TButtonControl::CreateParams(params);
  // The manual style: Windows reports the click but leaves the mark alone, and SetChecked moves it
  // within the group.
  params.Style |= BS_RADIOBUTTON;
}

void TRadioButton::InitializeWnd() {
  TButtonControl::InitializeWnd();
  SendMessageW(FHandle, BM_SETCHECK, FChecked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TRadioButton::SetChecked(bool v) {
  if (v == FChecked) return;
  FChecked = v;
  if (FHandle) SendMessageW(FHandle, BM_SETCHECK, v ? BST_CHECKED : BST_UNCHECKED, 0);
  // Radio buttons with the same parent form one group. FChecked is set before the others are
  // cleared, and each of those calls passes false, so the calls do not recurse further. If A is
  // checked and B gets checked, A raises OnChange first, then B.
  if (v && FParent)
    for (size_t i = 0; i < FParent->ControlCount(); ++i)
      if (auto* other = dynamic_cast<TRadioButton*>(FParent->Controls(i)); other && other != this)
        other->SetChecked(false);
  FireEvent(OnChange, this);
}

bool TRadioButton::CommandNotify(WORD code, WORD) {
  if (code != BN_CLICKED) return false;
  TComponentGuard guard(this);
  // On a button that is already checked this returns at once without OnChange, but Click still
  // runs.
  SetChecked(true);
  if (guard.Alive()) Click();
  return true;
}

bool TRadioButton::CalculatePreferredSize(int& width, int& height) {
  MarkAndCaptionSize(width, height);
  return true;
}

// ---------------------------------------------------------------------------
// TComboBox

namespace {
constexpr int kDropDownHeight = 200;
}

TComboBox::TComboBox(TComponent* owner) : TWinControl(owner) {
  FTabStop = true;
  FWidth = 120;
  FHeight = 23;
}

void TComboBox::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = L"COMBOBOX";
  params.Style |= WS_VSCROLL | CBS_AUTOHSCROLL |
                  (FStyle == TComboBoxStyle::csDropDownList ? CBS_DROPDOWNLIST : CBS_DROPDOWN);
  // The height given to a combo box window includes its drop-down list, so room for the list is
  // added to the closed height.
  params.Height = FHeight + ScaleDesigned(kDropDownHeight, GetPPI());
}

void TComboBox::InitializeWnd() {
  TWinControl::InitializeWnd();
  // Clearing first lets the method run again on a live window: SetItems and SetItem use it to
  // refill the list.
  SendMessageW(FHandle, CB_RESETCONTENT, 0, 0);
  for (const std::string& item : FItems)
    SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
  // An index of -1 clears the selection. With no item selected, an editable box then gets its free
  // text back from FCaption.
  SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(FItemIndex), 0);
  if (FItemIndex < 0 && FStyle == TComboBoxStyle::csDropDown) SetWindowTextW(FHandle, Utf8ToWide(FCaption).c_str());
  RECT r{};
  GetWindowRect(FHandle, &r);
  FHeight = RectHeight(r);  // the closed combo box is as high as its font makes it
}

void TComboBox::BoundsChanged() {
  if (!FHandle) return;
  // The flag is up just for the SetWindowPos call, whose size messages arrive before it returns.
  FSettingBounds = true;
  SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight + ScaleDesigned(kDropDownHeight, GetPPI()),
               SWP_NOZORDER | SWP_NOACTIVATE);
  FSettingBounds = false;
}

void TComboBox::SetStyle(TComboBoxStyle style) {
  if (style == FStyle) return;
  FStyle = style;
  // The kind of combo box is fixed when its window is created, so a new window is needed;
  // InitializeWnd fills it from the fields.
  RecreateWnd();
}

void TComboBox::SetItems(const std::vector<std::string>& items) {
  FItems = items;
  // The index survives by position, not by text. With index 4 and three new items it becomes -1;
  // with index 1 it stays and now names the new second item.
  if (FItemIndex >= static_cast<int>(FItems.size())) FItemIndex = -1;
  if (FHandle) InitializeWnd();
}

void TComboBox::AddItem(const std::string& item) {
  FItems.push_back(item);
  // The list is unsorted, so appending on both sides keeps window positions equal to FItems
  // indexes, and no refill is needed.
  if (FHandle) SendMessageW(FHandle, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(Utf8ToWide(item).c_str()));
}

void TComboBox::SetItem(size_t index, const std::string& text) {
  if (index >= FItems.size()) return;
  FItems[index] = text;
  if (FHandle) InitializeWnd();
}

void TComboBox::ClearItems() {
  FItems.clear();
  FItemIndex = -1;
  if (FHandle) SendMessageW(FHandle, CB_RESETCONTENT, 0, 0);
}

void TComboBox::SetItemIndex(int index) {
  // Anything out of range means no selection. Text() indexes FItems with this value unchecked, so
  // it must stay below the item count.
  if (index < -1 || index >= static_cast<int>(FItems.size())) index = -1;
  FItemIndex = index;
  if (FHandle) SendMessageW(FHandle, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

std::string TComboBox::Text() const {
  if (FStyle == TComboBoxStyle::csDropDownList || !FHandle)
    return FItemIndex >= 0 ? FItems[static_cast<size_t>(FItemIndex)] : FCaption;
  return WindowTextUtf8(FHandle);
}

void TComboBox::SetText(const std::string& text) {
  auto it = std::find(FItems.begin(), FItems.end(), text);
  // Text equal to an item selects that item, the first one if there are duplicates; the comparison
  // is exact, including case.
  if (it != FItems.end()) {
    SetItemIndex(static_cast<int>(it - FItems.begin()));
    return;
  }
  FCaption = text;
  if (FStyle == TComboBoxStyle::csDropDown && FHandle) SetWindowTextW(FHandle, Utf8ToWide(text).c_str());
}

bool TComboBox::DroppedDown() const { return FHandle && SendMessageW(FHandle, CB_GETDROPPEDSTATE, 0, 0); }

bool TComboBox::WantsKey(uint16_t key, TShiftState shift) {
  // Enter and Escape belong to the combo box only while its list is open, where they accept or
  // dismiss it.
  if (DroppedDown() && (key == VK_RETURN || key == VK_ESCAPE)) return true;
  if (key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT) return true;
  return FStyle == TComboBoxStyle::csDropDown && EditWantsKey(key, shift);
}

bool TComboBox::CommandNotify(WORD code, WORD) {
  switch (code) {
    case CBN_SELCHANGE:
      // The index is stored before the events, so handlers see the new selection. OnSelect may
      // free the control, hence the guard before OnChange.
      FItemIndex = static_cast<int>(SendMessageW(FHandle, CB_GETCURSEL, 0, 0));
      {
        TComponentGuard guard(this);
        FireEvent(OnSelect, this);
        if (guard.Alive()) FireEvent(OnChange, this);
      }
      return true;
    case CBN_EDITCHANGE:
      // Typed text no longer stands for a list item, so the selection is dropped before the text
      // is read.
      FItemIndex = -1;
      FCaption = Text();
      FireEvent(OnChange, this);
      return true;
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// TGroupBox

TGroupBox::TGroupBox(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FWidth = 185;
  FHeight = 105;
}

int TGroupBox::CaptionHeight() { return MeasureText(FFont, "Xg").cy; }

// Keeps child controls clear of the frame and caption: the top gives way by the caption's height,
// the other sides by the padding.
void TGroupBox::AdjustClientRect(RECT& rect) {
  TCustomControl::AdjustClientRect(rect);
  int pad = Scale96ToForm(6);
  rect.left += pad;
  rect.right -= pad;
  rect.top += CaptionHeight() + Scale96ToForm(2);
  rect.bottom -= pad;
}

void TGroupBox::Paint(TCanvas& canvas) {
  RECT r = ClientRect();
  int h = CaptionHeight();
  // The frame starts half a caption height down, so its top line runs through the middle of the
  // text. With a caption height of 16 it begins 8 below the top.
  RECT frame{r.left, r.top + h / 2, r.right, r.bottom};
  if (!ThemeServices().DrawElement(canvas.Handle(), TThemedElement::teButton, BP_GROUPBOX,
                                   FEnabled ? GBS_NORMAL : GBS_DISABLED, frame))
    DrawEdge(canvas.Handle(), &frame, EDGE_ETCHED, BF_RECT);
  if (!FCaption.empty()) {
    canvas.Font = FFont;
    int pad = Scale96ToForm(8);
    SIZE text = canvas.TextExtent(FCaption);
    // Filled with the background colour, this interrupts the frame line behind the caption, with 2
    // pixels to spare at each end. With a pad of 8 and text 40 wide it spans 6 to 50, and the text
    // starts at 8. It must be drawn after the frame and before the text.
    RECT back{r.left + pad - 2, r.top, r.left + pad + text.cx + 2, r.top + h};
    canvas.Brush.Color = static_cast<TColor>(EffectiveColor());
    canvas.Brush.Style = TBrushStyle::bsSolid;
    canvas.FillRect(back);
    if (!FEnabled) canvas.Font.SetColor(clGrayText);
    canvas.TextOut(r.left + pad, r.top, FCaption);
  }
  TCustomControl::Paint(canvas);
}

}  // namespace lorimand

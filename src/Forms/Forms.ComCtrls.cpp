/*
 * Wraps the Windows status bar, tool bar, tab control and up-down window as controls whose fields
 * hold the state, so panels, buttons, sheets and values can be set before a window exists.
 * InitializeWnd or CreateWnd pushes the stored state into a new window; later setters store first
 * and then push again, often by rebuilding the whole content through UpdateParts, RebuildButtons
 * or InitializeWnd. User input travels the other way, through CommandNotify, NotifyMessage and
 * KeyDown into the fields. Tool buttons have no window of their own: they are matched by command
 * id and may take their caption, hint, image and enabled state from a linked action. The spin edit
 * is two sibling windows, an edit and its arrows, which its overrides keep together.
 */
#include "Forms/Forms.ComCtrls.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "Forms/Forms.Form.h"
#include "Forms/Forms.ImageList.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// TStatusBar

TStatusBar::TStatusBar(TComponent* owner) : TWinControl(owner) {
  FAlign = TAlign::alBottom;
  FWidth = 200;
  FHeight = 23;
}

void TStatusBar::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = STATUSCLASSNAMEW;
  // The CCS_ flags stop the window from docking and sizing itself in its parent, which would fight
  // the bounds this control sets.
  params.Style |= SBARS_SIZEGRIP | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
  params.ExStyle &= ~static_cast<DWORD>(WS_EX_CONTROLPARENT);
}

void TStatusBar::InitializeWnd() {
  TWinControl::InitializeWnd();
  // Panels and texts set before the window existed are only in the fields until this call sends
  // them.
  UpdateParts();
}

size_t TStatusBar::AddPanel(int width, const std::string& text) {
  // The stored width is already scaled to the current resolution, which is why ScaleForPPI later
  // converts from the old resolution and not from the designed width.
  FPanels.push_back(TStatusPanel{ScaleDesigned(width, GetPPI()), text});
  UpdateParts();
  return FPanels.size() - 1;
}

void TStatusBar::SetPanelText(size_t index, const std::string& text) {
  if (index >= FPanels.size()) return;
  FPanels[index].Text = text;
  // In simple mode the text is only stored; UpdateParts sends it when the panels come back.
  if (FHandle && !FSimplePanel)
    SendMessageW(FHandle, SB_SETTEXTW, index, reinterpret_cast<LPARAM>(Utf8ToWide(text).c_str()));
}

void TStatusBar::SetPanelWidth(size_t index, int width) {
  if (index >= FPanels.size()) return;
  // The width is stored as given, without the scaling that AddPanel applies.
  FPanels[index].Width = width;
  UpdateParts();
}

void TStatusBar::SetSimplePanel(bool value) {
  FSimplePanel = value;
  UpdateParts();
}

void TStatusBar::SetSimpleText(const std::string& text) {
  FSimpleText = text;
  UpdateParts();
}

// Pushes the whole state to the window, so callers need only change a field first. Without a
// window it does nothing, and InitializeWnd calls it again later.
void TStatusBar::UpdateParts() {
  if (!FHandle) return;
  SendMessageW(FHandle, SB_SIMPLE, FSimplePanel, 0);
  if (FSimplePanel) {
    // The simple text has its own slot, SB_SIMPLEID, so the texts of the panels are not
    // overwritten by it.
    SendMessageW(FHandle, SB_SETTEXTW, SB_SIMPLEID, reinterpret_cast<LPARAM>(Utf8ToWide(FSimpleText).c_str()));
    return;
  }
  // Each part ends where the widths of the panels up to it end.
  std::vector<int> edges;
  int x = 0;
  // Widths 50, 80 and 30 give the edges 50, 130 and 160.
  for (const TStatusPanel& p : FPanels) edges.push_back(x += p.Width);
  // An edge of -1 runs to the right border, so a bar without panels is one part over its full
  // width, and SB_SETPARTS gets at least one edge.
  if (edges.empty()) edges.push_back(-1);
  SendMessageW(FHandle, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));
  for (size_t i = 0; i < FPanels.size(); ++i)
    SendMessageW(FHandle, SB_SETTEXTW, i, reinterpret_cast<LPARAM>(Utf8ToWide(FPanels[i].Text).c_str()));
}

std::string TStatusBar::WindowPanelText(size_t index) const {
  if (!FHandle) return {};
  LRESULT info = SendMessageW(FHandle, SB_GETTEXTLENGTHW, index, 0);
  // The low word of the answer is the length without the terminating null. SB_GETTEXTW writes that
  // null too, so the buffer has one extra place, which the resize below drops.
  std::wstring w(static_cast<size_t>(LOWORD(info)) + 1, L'\0');
  SendMessageW(FHandle, SB_GETTEXTW, index, reinterpret_cast<LPARAM>(w.data()));
  w.resize(LOWORD(info));
  return WideToUtf8(w);
}

void TStatusBar::BoundsChanged() {
  TWinControl::BoundsChanged();
  if (FHandle) SendMessageW(FHandle, WM_SIZE, 0, 0);
}

void TStatusBar::ScaleForPPI(int fromPpi, int toPpi) {
  TWinControl::ScaleForPPI(fromPpi, toPpi);
  // The target resolution comes first, then the one the width is in now.
  for (TStatusPanel& p : FPanels) p.Width = ScaleDesigned(p.Width, toPpi, fromPpi);
  UpdateParts();
}

// ---------------------------------------------------------------------------
// TToolButton

namespace {
// Hands out ids counting up from 0x7001. The counter is shared by all tool bars, so two buttons do
// not get the same id even on different bars, and the id of a destroyed button is not handed out
// again.
UINT NextToolCommand() {
  static UINT next = 0x7000;
  return ++next;
}
}  // namespace

TToolButton::TToolButton(TComponent* owner) : TComponent(owner), FCommand(NextToolCommand()) {}

TToolButton::~TToolButton() {
  // Marks the button as going away first, so that Changed no longer asks for a rebuild while the
  // links are undone.
  BeginDestroy();
  if (FAction) FAction->RemoveClient(this);
  if (FToolBar) {
    auto& v = FToolBar->FButtons;
    // The button must leave the list before the rebuild, which reads every button in it.
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (!FToolBar->Destroying()) FToolBar->RebuildButtons();
  }
}

// While an action is linked it decides these four values. The button's own fields can still be set
// but show only once the action is gone; Down and Visible are read from the button itself in
// either case.
std::string TToolButton::Caption() const { return FAction ? FAction->Caption() : FCaption; }
std::string TToolButton::Hint() const { return FAction ? FAction->Hint() : FHint; }
int TToolButton::ImageIndex() const { return FAction ? FAction->ImageIndex() : FImageIndex; }
bool TToolButton::Enabled() const { return FAction ? FAction->Enabled() : FEnabled; }

void TToolButton::SetCaption(const std::string& v) {
  FCaption = v;
  Changed();
}

void TToolButton::SetImageIndex(int v) {
  FImageIndex = v;
  Changed();
}

void TToolButton::SetStyle(TToolButtonStyle v) {
  FStyle = v;
  Changed();
}

void TToolButton::SetGrouped(bool v) {
  FGrouped = v;
  Changed();
}

void TToolButton::SetDown(bool v) {
  // An unchanged state ends here, which saves a rebuild of the whole bar.
  if (v == FDown) return;
  FDown = v;
  // A grouped check button going down releases the others of its group.
  if (v && FGrouped && FToolBar) {
    // A group is the unbroken run of grouped check buttons around this one. With A, B, a
    // separator, then C and D, pressing B releases A but leaves C and D alone, because both walks
    // stop at the separator.
    auto& buttons = FToolBar->FButtons;
    auto self = std::find(buttons.begin(), buttons.end(), this);
    // The iterator steps back before it is read, so the walk starts at the left neighbour and ends
    // after the first button. The neighbours' FDown is written directly, not through SetDown, so
    // the bar is rebuilt once, by Changed below.
    for (auto it = self; it != buttons.begin();) {
      --it;
      if (!(*it)->FGrouped || (*it)->FStyle != TToolButtonStyle::tbsCheck) break;
      (*it)->FDown = false;
    }
    for (auto it = self + 1; it != buttons.end() && (*it)->FGrouped && (*it)->FStyle == TToolButtonStyle::tbsCheck;
         ++it)
      (*it)->FDown = false;
  }
  Changed();
}

void TToolButton::SetEnabled(bool v) {
  FEnabled = v;
  Changed();
}

void TToolButton::SetVisible(bool v) {
  FVisible = v;
  Changed();
}

// Unlinks the old action before the new one is linked. A check button takes over the action's
// checked state at once; null returns the button to its own fields.
void TToolButton::SetAction(TAction* action) {
  if (FAction) FAction->RemoveClient(this);
  FAction = action;
  if (action) {
    action->AddClient(this);
    if (FStyle == TToolButtonStyle::tbsCheck) FDown = action->Checked();
  }
  Changed();
}

void TToolButton::ActionChanged(TAction* action) {
  // A null action means the linked one is gone, so the pointer is dropped without calling
  // RemoveClient on it.
  if (!action) FAction = nullptr;
  else if (FStyle == TToolButtonStyle::tbsCheck && action->Checked() != FDown) {
    // SetDown also releases the rest of the group and rebuilds the bar, so returning here avoids a
    // second rebuild.
    SetDown(action->Checked());
    return;
  }
  Changed();
}

void TToolButton::Click() {
  if (!Enabled()) return;
  // A handler on the button replaces the action: with OnClick set, Execute is not called.
  if (OnClick) FireEvent(OnClick, this);
  else if (FAction) FAction->Execute();
}

void TToolButton::Changed() {
  if (FToolBar && !Destroying()) FToolBar->RebuildButtons();
}

// The rectangle stays all zero when there is no tool bar or no window yet.
RECT TToolButton::BoundsInToolBar() const {
  RECT r{};
  if (FToolBar && FToolBar->WindowHandle())
    SendMessageW(FToolBar->WindowHandle(), TB_GETRECT, FCommand, reinterpret_cast<LPARAM>(&r));
  return r;
}

// ---------------------------------------------------------------------------
// TToolBar

TToolBar::TToolBar(TComponent* owner) : TWinControl(owner) {
  FAlign = TAlign::alTop;
  FWidth = 150;
  FHeight = 26;
}

void TToolBar::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = TOOLBARCLASSNAMEW;
  params.Style |= TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NODIVIDER;
  if (!ShowCaptions) params.Style |= TBSTYLE_LIST;
  params.Style &= ~static_cast<DWORD>(WS_TABSTOP);
  params.ExStyle &= ~static_cast<DWORD>(WS_EX_CONTROLPARENT);
}

void TToolBar::InitializeWnd() {
  TWinControl::InitializeWnd();
  // The window needs the structure size before any button is added, so this comes ahead of
  // RebuildButtons.
  SendMessageW(FHandle, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageW(FHandle, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
  RebuildButtons();
}

TToolButton* TToolBar::AddButton(const std::string& name, TToolButtonStyle style) {
  TToolButton* button = MakeOwned<TToolButton>(this);
  button->Name = name;
  // The fields are set directly because SetStyle would rebuild the bar; one rebuild follows once
  // the button is in the list.
  button->FStyle = style;
  button->FToolBar = this;
  FButtons.push_back(button);
  RebuildButtons();
  return button;
}

void TToolBar::SetButtonSize(int width, int height) {
  FButtonWidth = width;
  FButtonHeight = height;
  RebuildButtons();
  if (FAutoSize) AdjustSize();
}

void TToolBar::SetImages(TImageList* images, int imageWidth) {
  FImageList = images;
  FImageWidth = imageWidth;
  RebuildButtons();
}

void TToolBar::SetImageListHandle(HIMAGELIST images, HIMAGELIST disabled) {
  // The list must be cleared, or RebuildButtons would replace these raw handles with the list's
  // own.
  FImageList = nullptr;
  FImages = images;
  FDisabledImages = disabled;
  RebuildButtons();
}

void TToolBar::ScaleForPPI(int fromPpi, int toPpi) {
  FButtonWidth = ScaleDesigned(FButtonWidth, toPpi, fromPpi);
  FButtonHeight = ScaleDesigned(FButtonHeight, toPpi, fromPpi);
  TWinControl::ScaleForPPI(fromPpi, toPpi);
  // The rebuild follows the base call because it asks GetPPI for the image width and the separator
  // width.
  RebuildButtons();
}

// Deletes all buttons of the window and adds them again from FButtons, so order, style, state,
// pictures and captions match the fields. Without a window it returns, and InitializeWnd calls it
// later.
void TToolBar::RebuildButtons() {
  if (!FHandle) return;
  if (FImageList) {
    // The images are drawn at the size for the tool bar's resolution.
    int width = ScaleDesigned(FImageWidth, GetPPI());
    FImages = FImageList->Handle(width);
    FDisabledImages = FImageList->DisabledHandle(width);
  }
  // Drawing is off while the buttons are replaced, to avoid flicker. It must be switched on again
  // below, followed by a repaint of the whole bar.
  SendMessageW(FHandle, WM_SETREDRAW, FALSE, 0);
  while (SendMessageW(FHandle, TB_BUTTONCOUNT, 0, 0) > 0) SendMessageW(FHandle, TB_DELETEBUTTON, 0, 0);
  SendMessageW(FHandle, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(FImages));
  SendMessageW(FHandle, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(FDisabledImages));
  std::vector<std::wstring> texts;
  // Reserving a place for every button keeps push_back from moving the strings, so the pointers
  // put into iString stay valid through the loop.
  texts.reserve(FButtons.size());
  for (TToolButton* b : FButtons) {
    TBBUTTON tb{};
    tb.idCommand = static_cast<int>(b->FCommand);
    // An invisible button is added as hidden, not left out, so each entry of FButtons has its
    // counterpart in the window.
    tb.fsState = static_cast<BYTE>((b->Enabled() ? TBSTATE_ENABLED : 0) | (b->FDown ? TBSTATE_CHECKED : 0) |
                                   (b->FVisible ? 0 : TBSTATE_HIDDEN));
    switch (b->FStyle) {
      case TToolButtonStyle::tbsSeparator:
      case TToolButtonStyle::tbsDivider:
        tb.fsStyle = BTNS_SEP;
        // For a separator the window reads iBitmap as its width in pixels, not as an image index.
        tb.iBitmap = ScaleDesigned(8, GetPPI());
        break;
      case TToolButtonStyle::tbsCheck:
        tb.fsStyle = static_cast<BYTE>(BTNS_CHECK | (b->FGrouped ? BTNS_GROUP : 0));
        break;
      case TToolButtonStyle::tbsButton:
        tb.fsStyle = BTNS_BUTTON;
        break;
    }
    if (b->FStyle == TToolButtonStyle::tbsButton || b->FStyle == TToolButtonStyle::tbsCheck) {
      tb.iBitmap = FImages && b->ImageIndex() >= 0 ? b->ImageIndex() : I_IMAGENONE;
      if (ShowCaptions) {
        texts.push_back(Utf8ToWide(b->Caption()));
        tb.iString = reinterpret_cast<INT_PTR>(texts.back().c_str());
      } else {
        tb.iString = -1;
      }
    }
    SendMessageW(FHandle, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&tb));
  }
  // The set width is where a button starts from: a button whose caption needs more (a
  // longer translation) widens to show it whole. The window does not do this itself
  // once it has images (their buttons keep the set size), so each caption is
  // measured here, in the tool bar's font, and the button given its own width.
  SendMessageW(FHandle, TB_SETBUTTONSIZE, 0, MAKELPARAM(FButtonWidth, FButtonHeight));
  if (ShowCaptions) {
    for (TToolButton* b : FButtons) {
      // Separators keep the width they were added with.
      if (b->FStyle != TToolButtonStyle::tbsButton && b->FStyle != TToolButtonStyle::tbsCheck) continue;
      TBBUTTONINFOW info{};
      info.cbSize = sizeof info;
      info.dwMask = TBIF_SIZE;
      // With a set width of 23, a caption needing 47 gets 47, while one needing 15 keeps 23.
      info.cx = static_cast<WORD>(std::max(FButtonWidth, CaptionWidth(Utf8ToWide(b->Caption()))));
      SendMessageW(FHandle, TB_SETBUTTONINFOW, b->FCommand, reinterpret_cast<LPARAM>(&info));
    }
  }
  SendMessageW(FHandle, TB_AUTOSIZE, 0, 0);
  SendMessageW(FHandle, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(FHandle, nullptr, TRUE);
}

// Answers 0 for an empty caption or when no device context is available, and the caller's max then
// keeps the set button width.
int TToolBar::CaptionWidth(const std::wstring& caption) const {
  if (caption.empty()) return 0;
  HDC dc = GetDC(FHandle);
  if (!dc) return 0;
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(FHandle, WM_GETFONT, 0, 0));
  // WM_GETFONT answers null for a window that was given no font, so a stock font stands in. The
  // previous object is selected back before the context is released.
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  RECT r{0, 0, 0, 0};
  // The caption as the button draws it: one line, with & marking a mnemonic.
  DrawTextW(dc, caption.c_str(), static_cast<int>(caption.size()), &r, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(FHandle, dc);
  // A button is as wide as its content and the padding around it (TB_GETPADDING's
  // horizontal part, both sides together).
  const int padding = LOWORD(SendMessageW(FHandle, TB_GETPADDING, 0, 0));
  return static_cast<int>(r.right - r.left) + padding;
}

bool TToolBar::CalculatePreferredSize(int& width, int& height) {
  (void)width;
  // Only the height is decided here: the button height plus 4 designed pixels. The width stays as
  // the caller passed it.
  height = FButtonHeight + Scale96ToForm(4);
  return true;
}

bool TToolBar::CommandNotify(WORD, WORD id) {
  for (TToolButton* b : FButtons) {
    if (b->FCommand != id) continue;
    if (b->FStyle == TToolButtonStyle::tbsCheck) {
      // The window has already toggled the button, so its state is copied into FDown directly;
      // SetDown would rebuild the bar for nothing.
      bool down = SendMessageW(FHandle, TB_ISBUTTONCHECKED, id, 0) != 0;
      b->FDown = down;
      // The window releases the other buttons of a group itself; the fields follow.
      for (TToolButton* other : FButtons)
        if (other != b && other->FStyle == TToolButtonStyle::tbsCheck)
          other->FDown = SendMessageW(FHandle, TB_ISBUTTONCHECKED, other->FCommand, 0) != 0;
    }
    // The click comes after the fields are in step, so a handler reads the new Down state. The
    // method then returns at once, since the handler may have changed the list being walked.
    b->Click();
    return true;
  }
  return false;
}

bool TToolBar::NotifyMessage(NMHDR* header, LRESULT& result) {
  if (header->code == TBN_GETINFOTIPW) {
    auto* tip = reinterpret_cast<NMTBGETINFOTIPW*>(header);
    for (TToolButton* b : FButtons)
      if (static_cast<int>(b->FCommand) == tip->iItem) {
        FTipText = Utf8ToWide(b->Hint().empty() ? b->Caption() : b->Hint());
        // wcsncpy adds no null when it cuts a text short. With cchTextMax 80 it copies at most 79
        // characters, and the next line ends the buffer at index 79.
        wcsncpy(tip->pszText, FTipText.c_str(), static_cast<size_t>(tip->cchTextMax) - 1);
        tip->pszText[tip->cchTextMax - 1] = 0;
      }
    result = 0;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TPageControl

TTabSheet::TTabSheet(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FAlign = TAlign::alClient;
}

void TTabSheet::SetText(const std::string& text) {
  TCustomControl::SetText(text);
  // The cast gives null while the sheet has no parent or another kind of parent, and then there is
  // no tab to update.
  if (auto* pages = dynamic_cast<TPageControl*>(FParent)) pages->SheetCaptionChanged(this);
}

TPageControl::TPageControl(TComponent* owner) : TWinControl(owner) {
  FTabStop = true;
  FWidth = 200;
  FHeight = 200;
}

void TPageControl::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  params.WinClassName = WC_TABCONTROLW;
}

void TPageControl::InitializeWnd() {
  TWinControl::InitializeWnd();
  // This method also runs on a live window, whenever a sheet is added, renamed or removed, so the
  // old tabs are cleared before all are inserted again.
  SendMessageW(FHandle, TCM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < FSheets.size(); ++i) {
    std::wstring text = Utf8ToWide(FSheets[i]->Caption());
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text.data();
    SendMessageW(FHandle, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item));
  }
  SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(FActive), 0);
}

TTabSheet* TPageControl::AddSheet(const std::string& caption, const std::string& name) {
  TTabSheet* sheet = MakeOwned<TTabSheet>(this);
  sheet->Name = name;
  // Has Notification called when the sheet is destroyed, so that FSheets does not keep a dangling
  // pointer.
  FreeNotification(sheet);
  // Read before the sheet is added, so only the first sheet starts visible; it is also the one
  // FActive is set to below.
  sheet->SetVisible(FSheets.empty());
  FSheets.push_back(sheet);
  sheet->SetParent(this);
  sheet->SetCaption(caption);  // adds the tab through SheetCaptionChanged
  if (FActive < 0) FActive = 0;
  if (FHandle) InitializeWnd();
  return sheet;
}

void TPageControl::SheetCaptionChanged(TTabSheet*) {
  if (FHandle) InitializeWnd();
}

void TPageControl::SetActivePageIndex(int index) {
  if (index < 0 || index >= static_cast<int>(FSheets.size())) return;
  bool changed = index != FActive;
  FActive = index;
  // TCM_SETCURSEL sends no TCN_SELCHANGE, so this does not call back into NotifyMessage.
  if (FHandle) SendMessageW(FHandle, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  // The new sheet is shown before the others are hidden, so there is no moment without a page.
  FSheets[static_cast<size_t>(index)]->SetVisible(true);
  for (size_t i = 0; i < FSheets.size(); ++i)
    if (static_cast<int>(i) != index) FSheets[i]->SetVisible(false);
  // OnChange comes last, when the index and the sheets agree, and only if the index really
  // changed. It fires for changes made in code as well as by the user.
  if (changed && OnChange) OnChange(this);
}

void TPageControl::AdjustClientRect(RECT& rect) {
  if (FHandle) {
    SendMessageW(FHandle, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&rect));
  } else {
    // Without a window the tab strip is estimated from the font. At 96 pixels per inch and a text
    // height of 13, the top moves by 13 + 8 and then 4 more, to 25, and the other sides move in by
    // 4.
    rect.top += MeasureText(FFont, "Xg").cy + Scale96ToForm(8);
    InflateRect(&rect, -Scale96ToForm(4), -Scale96ToForm(4));
  }
  TWinControl::AdjustClientRect(rect);
}

bool TPageControl::NotifyMessage(NMHDR* header, LRESULT& result) {
  if (header->code == TCN_SELCHANGE) {
    // The window has already switched its tab; this shows the matching sheet. An answer of -1, for
    // no selection, is turned away by the range check.
    SetActivePageIndex(static_cast<int>(SendMessageW(FHandle, TCM_GETCURSEL, 0, 0)));
    result = 0;
    return true;
  }
  return false;
}

void TPageControl::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  auto it = std::find(FSheets.begin(), FSheets.end(), component);
  if (it == FSheets.end()) return;
  FSheets.erase(it);
  // Keeps the index inside the list: with three sheets and index 2, removing one gives 1. When the
  // last sheet goes it becomes -1, and ActivePage answers null.
  if (FActive >= static_cast<int>(FSheets.size())) FActive = static_cast<int>(FSheets.size()) - 1;
  if (FHandle && !Destroying()) InitializeWnd();
}

// ---------------------------------------------------------------------------
// TSpinEdit

TSpinEdit::TSpinEdit(TComponent* owner) : TCustomEdit(owner) {
  NumbersOnly = false;  // negative values need the minus sign
  // Matches the starting FValue of 0.
  FCaption.assign(1, '0');
}

TSpinEdit::~TSpinEdit() {
  BeginDestroy();
  DestroyUpDown();
}

int TSpinEdit::UpDownWidth() const { return Scale96ToForm(GetSystemMetrics(SM_CXVSCROLL)); }

void TSpinEdit::SetRange(int minValue, int maxValue) {
  FMin = minValue;
  // A maximum below the minimum is raised to it, since std::clamp needs ordered bounds:
  // SetRange(10, 5) allows only 10.
  FMax = std::max(minValue, maxValue);
  if (FUpDown) SendMessageW(FUpDown, UDM_SETRANGE32, static_cast<WPARAM>(FMin), static_cast<LPARAM>(FMax));
  SetValue(FValue);
}

// Reads the number from the text without changing the text or FValue. With the range 0 to 100,
// "250" answers 100 and "12abc" answers 12.
int TSpinEdit::Value() const {
  std::string text = Text();
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  // No digits were read, as with an empty text or a lone minus sign, so the last set value counts.
  if (end == text.c_str()) v = FValue;
  return static_cast<int>(std::clamp<long>(v, FMin, FMax));
}

// Keeps the stored value, the arrows' position and the text in step, and clamps whatever it is
// given, so callers may step past the ends of the range.
void TSpinEdit::SetValue(int value) {
  FValue = std::clamp(value, FMin, FMax);
  if (FUpDown) SendMessageW(FUpDown, UDM_SETPOS32, 0, FValue);
  SetText(std::to_string(FValue));
}

void TSpinEdit::CreateWnd() {
  TCustomEdit::CreateWnd();
  if (!FHandle || !FParent) return;
  // The arrows are a child of the parent's window, beside the edit and not inside it, so this
  // class must move, show, enable and destroy them itself.
  FUpDown = CreateWindowExW(0, UPDOWN_CLASSW, L"",
                            WS_CHILD | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS | (FVisible ? WS_VISIBLE : 0),
                            0, 0, 0, 0, FParent->Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!FUpDown) return;
  // The arrows' notifications reach this control through its parent.
  Associate(FUpDown, this);
  SendMessageW(FUpDown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(FHandle), 0);
  // The range goes before the position, because the window forces a position into the range it has
  // at that time.
  SendMessageW(FUpDown, UDM_SETRANGE32, static_cast<WPARAM>(FMin), static_cast<LPARAM>(FMax));
  SendMessageW(FUpDown, UDM_SETPOS32, 0, FValue);
  EnableWindow(FUpDown, FEnabled);
  // Narrows the edit now that the arrows exist and need their place.
  BoundsChanged();
}

void TSpinEdit::DestroyUpDown() {
  // The parent's window may already have taken the arrows down with it, hence the IsWindow check.
  if (FUpDown && IsWindow(FUpDown)) {
    Associate(FUpDown, nullptr);
    DestroyWindow(FUpDown);
  }
  FUpDown = nullptr;
}

void TSpinEdit::DestroyWnd() {
  DestroyUpDown();
  TCustomEdit::DestroyWnd();
}

// The control's bounds cover both windows. With left 10, width 100 and arrows 17 wide, the edit
// gets 83 from 10 and the arrows start at 93. Without arrows the edit takes the full width.
void TSpinEdit::BoundsChanged() {
  if (!FHandle) return;
  int arrows = FUpDown ? UpDownWidth() : 0;
  FSettingBounds = true;
  SetWindowPos(FHandle, nullptr, FLeft, FTop, std::max(0, FWidth - arrows), FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  if (FUpDown) SetWindowPos(FUpDown, nullptr, FLeft + FWidth - arrows, FTop, arrows, FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  FSettingBounds = false;
}

void TSpinEdit::VisibleChanged() {
  if (FUpDown) ShowWindow(FUpDown, FVisible ? SW_SHOWNA : SW_HIDE);
}

void TSpinEdit::EnabledChanged() {
  if (FUpDown) EnableWindow(FUpDown, FEnabled);
}

bool TSpinEdit::WantsKey(uint16_t key, TShiftState shift) {
  return key == VK_UP || key == VK_DOWN || TCustomEdit::WantsKey(key, shift);
}

void TSpinEdit::KeyDown(uint16_t& key, TShiftState shift) {
  TCustomEdit::KeyDown(key, shift);
  // The key is checked after the base call, which gets it by reference and may have changed it.
  if (key == VK_UP || key == VK_DOWN) {
    // Steps from the text as typed, not from FValue: a typed 41 with an Increment of 5 goes up to
    // 46.
    SetValue(Value() + (key == VK_UP ? Increment : -Increment));
    key = 0;
  }
}

void TSpinEdit::WndProc(TMessage& m) {
  // Leaving the edit puts a typed value back into the range.
  if (m.Msg == WM_KILLFOCUS) {
    int v = Value();
    // Rewrites the text only if it differs from the plain form of its value: "007" becomes "7",
    // while "12" is left alone.
    if (std::to_string(v) != Text()) SetValue(v);
  }
  TCustomEdit::WndProc(m);
}

bool TSpinEdit::NotifyMessage(NMHDR* header, LRESULT& result) {
  if (header->code == UDN_DELTAPOS) {
    auto* delta = reinterpret_cast<NMUPDOWN*>(header);
    // Only the sign of iDelta counts; the size of the step is Increment.
    SetValue(Value() + (delta->iDelta > 0 ? Increment : -Increment));
    result = 1;  // the value is set here, not by the arrows
    return true;
  }
  return false;
}

}  // namespace lorimand

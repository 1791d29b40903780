#include "Forms/Forms.Dialogs.h"

#include <commdlg.h>

#include <algorithm>
#include <cwchar>
#include <utility>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Form.h"
#include "Forms/Forms.Graphics.h"
#include "Forms/Forms.StdCtrls.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// Message dialogs

TTaskDialogIndirectFunc TaskDialogIndirectEntry = nullptr;

std::string MessageBoxButtonWord(int id) {
  switch (id) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDYES: return "Yes";
    case IDNO: return "No";
    case IDABORT: return "Abort";
    case IDRETRY: return "Retry";
    case IDIGNORE: return "Ignore";
    default: return {};
  }
}

std::function<std::string(int id)> MessageButtonCaption = MessageBoxButtonWord;

namespace {

// The question dialog: an icon, the message and a row of buttons.
class TQuestionForm : public TForm {
 public:
  TQuestionForm(TComponent* owner, const std::string& caption, const std::string& message, TMsgDlgType kind,
                const std::vector<TQuestionButton>& buttons)
      : TForm(owner) {
    Name = "fmQuestion";
    SetBorderStyle(TFormBorderStyle::bsDialog);
    SetCaption(caption);
    Position = TPosition::poOwnerFormCenter;
    // Designed pixels: margins 16, a 32-pixel icon, 12 between icon and text,
    // buttons at least 75 x 25 with 8 between them.
    constexpr int margin = 16, icon = 32, gap = 12, buttonHeight = 25, buttonGap = 8, maxText = 420;
    FIcon = IconOf(kind);
    int textLeft = margin;
    if (FIcon) {
      auto* box = MakeOwned<TPaintBox>(this);
      box->Name = "pbIcon";
      box->SetParent(this);
      box->SetBounds(margin, margin, icon, icon);
      box->OnPaint = [this, box](TObject*) {
        TCanvas& canvas = box->Canvas();
        canvas.Brush.Color = box->EffectiveColor();
        canvas.FillRect(box->ClientRect());
        DrawIconEx(canvas.Handle(), 0, 0, FIcon, box->Width(), box->Height(), 0, nullptr, DI_NORMAL);
      };
      textLeft = margin + icon + gap;
    }
    lbMessage = MakeOwned<TLabel>(this);
    lbMessage->Name = "lbMessage";
    lbMessage->SetParent(this);
    lbMessage->SetWordWrap(true);
    lbMessage->SetCaption(message);
    const SIZE text = MeasureText(lbMessage->Font(), message, maxText);
    const int textHeight = std::max<int>(text.cy, 1);
    // A short message stands level with the middle of the icon.
    const int textTop = FIcon && textHeight < icon ? margin + (icon - textHeight) / 2 : margin;
    lbMessage->SetBounds(textLeft, textTop, std::max<int>(text.cx, 1), textHeight);

    int row = 0;
    std::vector<int> widths;
    for (const TQuestionButton& b : buttons) {
      const int w = std::max<int>(75, MeasureText(Font(), b.Caption).cx + 24);
      widths.push_back(w);
      row += w + (widths.size() > 1 ? buttonGap : 0);
    }
    const int clientWidth = std::max({textLeft + static_cast<int>(text.cx) + margin, row + 2 * margin, 240});
    const int buttonTop = std::max(textTop + textHeight, FIcon ? margin + icon : 0) + margin;
    int x = clientWidth - margin - row;
    for (size_t i = 0; i < buttons.size(); ++i) {
      auto* button = MakeOwned<TButton>(this);
      button->Name = "btAnswer" + std::to_string(i + 1);
      button->SetCaption(buttons[i].Caption);
      button->SetParent(this);
      button->SetBounds(x, buttonTop, widths[i], buttonHeight);
      button->ModalResult = buttons[i].Result;
      button->SetDefault(buttons[i].Default);
      button->Cancel = buttons[i].Cancel;
      button->SetTabStop(true);
      if (buttons[i].Default) SetActiveControl(button);
      Buttons.push_back(button);
      x += widths[i] + buttonGap;
    }
    SetClientSize(clientWidth, buttonTop + buttonHeight + 12);
  }

  TLabel* lbMessage = nullptr;
  std::vector<TButton*> Buttons;

 private:
  static HICON IconOf(TMsgDlgType kind) {
    switch (kind) {
      case TMsgDlgType::mtInformation: return LoadIconW(nullptr, IDI_INFORMATION);
      case TMsgDlgType::mtWarning: return LoadIconW(nullptr, IDI_WARNING);
      case TMsgDlgType::mtError: return LoadIconW(nullptr, IDI_ERROR);
      case TMsgDlgType::mtConfirmation: return LoadIconW(nullptr, IDI_QUESTION);
      case TMsgDlgType::mtShield: return LoadIconW(nullptr, IDI_SHIELD);
      default: return nullptr;
    }
  }
  HICON FIcon = nullptr;  // shared system icon: never destroyed
};

// The buttons of MessageBox's button flags, in the order the system shows them.
std::vector<int> ButtonIds(UINT flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OK: return {IDOK};
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {};
  }
}

// The system's message box with the library's words on its buttons: while it is
// shown, a CBT hook of this thread puts them on the buttons when the box is first
// activated, and at its first paint the buttons are widened when a word needs more
// room than the system gave them.
struct TBoxWords {
  std::vector<std::pair<int, std::wstring>> Captions;
  HHOOK Hook = nullptr;
  bool Done = false;
};
thread_local TBoxWords* gBoxWords = nullptr;

// The width a button needs for its text in its own font, with the system's margins.
int ButtonTextWidth(HWND button, const std::wstring& text) {
  HDC dc = GetDC(button);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
  RECT r{0, 0, 0, 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
  SelectObject(dc, old);
  ReleaseDC(button, dc);
  return r.right + 2 * GetSystemMetrics(SM_CXEDGE) + 16;
}

void PutWordsOnBox(HWND box, const TBoxWords& words, bool layout) {
  std::vector<std::pair<HWND, RECT>> buttons;
  int need = 0;
  for (const auto& [id, text] : words.Captions) {
    HWND button = GetDlgItem(box, id);
    if (!button) continue;
    SetWindowTextW(button, text.c_str());
    RECT r;
    GetWindowRect(button, &r);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
    buttons.push_back({button, r});
    need = std::max(need, ButtonTextWidth(button, text));
  }
  if (!layout || buttons.empty() || need <= RectWidth(buttons.front().second)) return;
  // All buttons as wide as the widest word needs, in their row with the gaps they
  // had, the row centred in the box, which grows when the row needs it.
  std::sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) { return a.second.left < b.second.left; });
  const int n = static_cast<int>(buttons.size());
  const int gap = n > 1 ? buttons[1].second.left - buttons[0].second.right : 0;
  const int row = n * need + (n - 1) * gap;
  RECT client;
  GetClientRect(box, &client);
  const int margin = std::max<int>(buttons.front().second.left, 8);
  if (row + 2 * margin > client.right) {
    RECT window;
    GetWindowRect(box, &window);
    const int grow = row + 2 * margin - client.right;
    SetWindowPos(box, nullptr, window.left - grow / 2, window.top, RectWidth(window) + grow, RectHeight(window),
                 SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(box, &client);
  }
  int x = std::max(0, (static_cast<int>(client.right) - row) / 2);
  for (const auto& [button, r] : buttons) {
    SetWindowPos(button, nullptr, x, r.top, need, RectHeight(r), SWP_NOZORDER | SWP_NOACTIVATE);
    x += need + gap;
  }
}

// The system lays the box's buttons out for its own words while it shows the box,
// after the box was activated: the words' room is made at its first paint.
LRESULT CALLBACK BoxWordsSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR id, DWORD_PTR data) {
  if (msg == WM_PAINT) {
    PutWordsOnBox(hwnd, *reinterpret_cast<const TBoxWords*>(data), true);
    RemoveWindowSubclass(hwnd, BoxWordsSubclassProc, id);
  } else if (msg == WM_NCDESTROY) {
    RemoveWindowSubclass(hwnd, BoxWordsSubclassProc, id);
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT CALLBACK BoxWordsHook(int code, WPARAM wp, LPARAM lp) {
  TBoxWords* words = gBoxWords;
  if (code == HCBT_ACTIVATE && words && !words->Done) {
    const HWND box = reinterpret_cast<HWND>(wp);
    wchar_t cls[16] = L"";
    GetClassNameW(box, cls, 16);
    if (wcscmp(cls, L"#32770") == 0) {
      words->Done = true;
      PutWordsOnBox(box, *words, false);
      SetWindowSubclass(box, BoxWordsSubclassProc, 1, reinterpret_cast<DWORD_PTR>(words));
    }
  }
  return CallNextHookEx(words ? words->Hook : nullptr, code, wp, lp);
}

int SystemMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags,
                     const std::vector<int>& ids) {
  TBoxWords words;
  for (int id : ids)
    if (std::string word = MessageButtonCaption ? MessageButtonCaption(id) : std::string(); !word.empty())
      words.Captions.push_back({id, Utf8ToWide(word)});
  TBoxWords* outer = gBoxWords;
  if (!words.Captions.empty()) {
    words.Hook = SetWindowsHookExW(WH_CBT, BoxWordsHook, nullptr, GetCurrentThreadId());
    gBoxWords = &words;
  }
  const int answer = ::MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
  if (words.Hook) UnhookWindowsHookEx(words.Hook);
  gBoxWords = outer;
  return answer;
}

}  // namespace

int QuestionDlg(const std::string& caption, const std::string& message, TMsgDlgType kind,
                const std::vector<TQuestionButton>& buttons, int helpContext) {
  (void)helpContext;
  // Owned by the active form, so that it stays above the window it answers for.
  TComponent* owner = Application().ActiveForm();
  if (!owner) owner = &Application();
  auto* form = MakeForm<TQuestionForm>(owner, caption, message, kind, buttons);
  struct TFree {
    TQuestionForm* F;
    ~TFree() { F->Free(); }
  } holder{form};
  return form->ShowModal();
}

int ShowMessageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags) {
  const std::vector<int> ids = ButtonIds(flags);
  if (!TaskDialogIndirectEntry || ids.empty())
    return SystemMessageBox(owner, Utf8ToWide(text), Utf8ToWide(caption), flags, ids);
  std::vector<std::wstring> captions;
  captions.reserve(ids.size());
  for (int id : ids) captions.push_back(Utf8ToWide(MessageButtonCaption ? MessageButtonCaption(id) : std::string()));
  std::vector<TASKDIALOG_BUTTON> buttons;
  for (size_t i = 0; i < ids.size(); ++i) buttons.push_back(TASKDIALOG_BUTTON{ids[i], captions[i].c_str()});
  const std::wstring title = Utf8ToWide(caption), content = Utf8ToWide(text);
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.hwndParent = owner;
  config.pszWindowTitle = title.c_str();
  config.pszContent = content.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  const size_t defaultIndex = (flags & MB_DEFMASK) / MB_DEFBUTTON2;
  config.nDefaultButton = ids[std::min(defaultIndex, ids.size() - 1)];
  // The task dialog has no question icon of its own: the system's icon by handle.
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: config.pszMainIcon = TD_ERROR_ICON; break;
    case MB_ICONWARNING: config.pszMainIcon = TD_WARNING_ICON; break;
    case MB_ICONINFORMATION: config.pszMainIcon = TD_INFORMATION_ICON; break;
    case MB_ICONQUESTION:
      config.dwFlags |= TDF_USE_HICON_MAIN;
      config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
      break;
    default: break;
  }
  int pressed = 0;
  if (FAILED(TaskDialogIndirectEntry(&config, &pressed, nullptr, nullptr)))
    return SystemMessageBox(owner, content, title, flags, ids);
  return pressed;
}

TOpenDialog::TOpenDialog(TComponent* owner) : TComponent(owner) {}

TSaveDialog::TSaveDialog(TComponent* owner) : TOpenDialog(owner) { Options |= ofOverwritePrompt; }

std::wstring TOpenDialog::SystemFilter(const std::string& filter) {
  std::wstring result;
  if (filter.empty()) return result;
  std::wstring wide = Utf8ToWide(filter);
  size_t parts = 0;
  for (wchar_t c : wide) {
    if (c == L'|') {
      result.push_back(L'\0');
      ++parts;
    } else {
      result.push_back(c);
    }
  }
  result.push_back(L'\0');
  ++parts;
  // A description without its pattern gets an empty pattern, so pairs stay aligned.
  if (parts % 2) result.push_back(L'\0');
  result.push_back(L'\0');
  return result;
}

bool TOpenDialog::Execute() {
  std::wstring filter = SystemFilter(Filter);
  std::wstring title = Utf8ToWide(Title);
  std::wstring initial = Utf8ToWide(InitialDir);
  std::string ext = DefaultExt;
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  std::wstring defExt = Utf8ToWide(ext);
  std::vector<wchar_t> buffer(32768, L'\0');
  std::wstring name = Utf8ToWide(FileName);
  if (name.size() < buffer.size()) std::copy(name.begin(), name.end(), buffer.begin());
  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof(ofn);
  TCustomForm* active = Application().ActiveForm();
  ofn.hwndOwner = active ? active->WindowHandle() : nullptr;
  ofn.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = buffer.data();
  ofn.nMaxFile = static_cast<DWORD>(buffer.size());
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.lpstrInitialDir = initial.empty() ? nullptr : initial.c_str();
  ofn.lpstrDefExt = defExt.empty() ? nullptr : defExt.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_ENABLESIZING;
  if (Options & ofOverwritePrompt) ofn.Flags |= OFN_OVERWRITEPROMPT;
  if (Options & ofFileMustExist) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (Options & ofPathMustExist) ofn.Flags |= OFN_PATHMUSTEXIST;
  if (Options & ofNoChangeDir) ofn.Flags |= OFN_NOCHANGEDIR;
  if (Options & ofHideReadOnly) ofn.Flags |= OFN_HIDEREADONLY;
  BOOL ok = IsSaveDialog() ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  if (!ok) return false;
  FileName = WideToUtf8(buffer.data());
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

TClipboard& Clipboard() {
  static TClipboard clipboard;
  return clipboard;
}

namespace {
// Opening can fail while another program holds the clipboard; it is tried a few times.
bool OpenClipboardRetry() {
  for (int i = 0; i < 10; ++i) {
    if (OpenClipboard(Application().UtilityWindow())) return true;
    Sleep(10);
  }
  return false;
}
}  // namespace

bool TClipboard::HasText() const { return IsClipboardFormatAvailable(CF_UNICODETEXT); }

std::string TClipboard::AsText() const {
  if (!OpenClipboardRetry()) return {};
  std::string result;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (auto* text = static_cast<const wchar_t*>(GlobalLock(data))) {
      size_t limit = GlobalSize(data) / sizeof(wchar_t);
      result = WideToUtf8(std::wstring_view(text, wcsnlen(text, limit)));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return result;
}

void TClipboard::SetAsText(const std::string& text) {
  std::wstring wide = Utf8ToWide(text);
  if (!OpenClipboardRetry()) throw EFormsError(LibraryWords("The clipboard cannot be opened"), GetLastError());
  EmptyClipboard();
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(wchar_t));
  if (memory) {
    auto* target = static_cast<wchar_t*>(GlobalLock(memory));
    memcpy(target, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(memory);
    // The clipboard owns the memory once it accepted it.
    if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
  }
  CloseClipboard();
}

}  // namespace lorimand

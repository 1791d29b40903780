// The notification-area icon over Shell_NotifyIconW.

#include "GUI/TrayIcon.Windows.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "Crypto/ScHash.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Menus.h"

namespace lorimand {

// Keeps one notification-area icon in step with a single NOTIFYICONDATAW record: the setters
// change the record and Notify hands it to the shell. A hidden utility window receives the icon's
// messages, and WndProc turns them into the menu, click and popup events. While the icon is
// hidden, hint and picture changes stay in the record until AddIcon sends them. AddIcon runs again
// when the taskbar is created anew.
std::function<BOOL(DWORD, NOTIFYICONDATAW*)> TTrayIcon::ShellNotify = [](DWORD message, NOTIFYICONDATAW* data) {
  return Shell_NotifyIconW(message, data);
};

UINT TaskbarCreatedMessage() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  return message;
}

GUID TrayIconGuid(const std::string& executablePath) {
  THash_MD5 md5;
  std::vector<uint8_t> digest = md5.ComputeHash(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(executablePath.data()), executablePath.size()));
  GUID guid{};
  std::memcpy(&guid, digest.data(), std::min(sizeof(guid), digest.size()));
  return guid;
}

namespace {

std::string ExecutablePath() {
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // n excludes the terminating NUL; a failed call gives 0 and so an empty path.
  path.resize(n);
  return WideToUtf8(path);
}

// Copies at most the field's size minus one UTF-16 units, NUL-terminated.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::string& text) {
  std::wstring w = Utf8ToWide(text);
  size_t n = std::min(w.size(), N - 1);
  // A surrogate pair is not split at the end.
  if (n > 0 && n < w.size() && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
  // Clearing the whole field removes the rest of a longer earlier text and supplies the NUL.
  std::fill(std::begin(field), std::end(field), L'\0');
  std::copy_n(w.data(), n, field);
}

}  // namespace

TTrayIcon::TTrayIcon(TComponent* owner) : TCustomTrayIcon(owner) {
  FWindow = std::make_unique<TUtilityWindow>([this](TMessage& m) { return WndProc(m); });
  FData.cbSize = sizeof(FData);
  FData.hWnd = FWindow->Handle();
  FData.uID = 0;
  // Under version 4 the shell shows the standard tooltip only with NIF_SHOWTIP.
  FData.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_GUID | NIF_SHOWTIP;
  FData.uCallbackMessage = CallbackMessage;
  CopyField(FData.szTip, Application().Title.empty() ? std::string("Lorimand") : Application().Title);
  FData.uVersion = NOTIFYICON_VERSION_4;
  FData.guidItem = TrayIconGuid(ExecutablePath());
  (void)TaskbarCreatedMessage();
}

TTrayIcon::~TTrayIcon() {
  BeginDestroy();
  // The window member still exists here, so the record's hWnd is valid for the delete.
  if (FVisible) Notify(NIM_DELETE);
}

bool TTrayIcon::Notify(DWORD message) { return ShellNotify && ShellNotify(message, &FData) != FALSE; }

void TTrayIcon::AddIcon() {
  if (!Notify(NIM_ADD) && (FData.uFlags & NIF_GUID)) {
    // Windows ties a GUID to the path that registered it first; another copy of
    // the program (or a moved one) is refused. The window and number identify it then.
    FData.uFlags &= ~static_cast<UINT>(NIF_GUID);
    FData.guidItem = GUID{};
    Notify(NIM_ADD);
  }
  // The version must be set after each add, because WndProc decodes the version 4 message layout.
  Notify(NIM_SETVERSION);
}

void TTrayIcon::SetVisible(bool value) {
  // Prevents a second add or delete of the same icon.
  if (value == FVisible) return;
  FVisible = value;
  if (value)
    AddIcon();
  else
    Notify(NIM_DELETE);
}

void TTrayIcon::SetHint(const std::string& text) {
  if (text == FHint) return;
  FHint = text;
  CopyField(FData.szTip, text.empty() ? (Application().Title.empty() ? std::string("Lorimand") : Application().Title)
                                      : text);
  UpdateIcon();
}

void TTrayIcon::SetIcon(TUniqueIcon icon) {
  FIcon = std::move(icon);
  UpdateIcon();
}

void TTrayIcon::UpdateIcon() {
  FData.hIcon = FIcon.get();
  if (FVisible) Notify(NIM_MODIFY);
}

bool TTrayIcon::WndProc(TMessage& m) {
  switch (m.Msg) {
    case WM_QUERYENDSESSION:
      // Windows may log off or shut down.
      m.Result = 1;
      return true;
    case WM_ENDSESSION:
      if (m.WParam != 0 && FVisible) {
        Notify(NIM_DELETE);
        // Keeps the destructor from deleting the icon again. A zero WParam means the session goes
        // on, so the icon stays.
        FVisible = false;
      }
      return true;
    case CallbackMessage: {
      // Version 4: the event in the low word of lParam, the point in wParam.
      switch (LOWORD(m.LParam)) {
        case WM_CONTEXTMENU:
          if (FPopUpMenu) {
            // Without the foreground window and the WM_NULL posted afterwards, the menu may not
            // close when the user clicks elsewhere.
            SetForegroundWindow(FWindow->Handle());
            FPopUpMenu->AutoPopup = false;
            FPopUpMenu->PopupComponent = Owner();
            // The coordinates are signed, since monitors left of or above the primary one have
            // negative positions: 0xFF38 is -200, not 65336.
            int x = static_cast<int16_t>(LOWORD(m.WParam));
            int y = static_cast<int16_t>(HIWORD(m.WParam));
            FPopUpMenu->Popup(x, y);
            PostMessageW(FWindow->Handle(), WM_NULL, 0, 0);
          }
          break;
        case WM_LBUTTONDOWN: FLeftButtonDown = true; break;
        case WM_LBUTTONUP:
          // A release counts as a click only after a press on the icon.
          if (FLeftButtonDown && OnClick) {
            OnClick(this);
            FLeftButtonDown = false;
          }
          break;
        case NIN_POPUPOPEN:
          if (OnPopupOpen) OnPopupOpen(this);
          break;
        case NIN_POPUPCLOSE:
          if (OnPopupClose) OnPopupClose(this);
          break;
        default: break;
      }
      return true;
    }
    default:
      // The number is registered at run time, so it cannot be a case label.
      if (m.Msg == TaskbarCreatedMessage()) {
        // The taskbar was created anew: the shell forgot every icon.
        if (FVisible) AddIcon();
        return true;
      }
      return false;
  }
}

}  // namespace lorimand

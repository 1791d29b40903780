#pragma once
// The notification-area icon of Windows: Shell_NotifyIconW, version 4, with a
// hidden window that receives the icon's messages, the context menu at the
// pointer, and the icon added again when the taskbar is created anew (Explorer
// restarted). The icon is identified by a GUID made from the executable's path,
// so two copies of the program at different paths keep two icons; when Windows
// refuses the GUID (an icon of another path registered it first) the icon falls
// back to the window-and-number identity.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Control.h"
#include "GUI/TrayIcon.h"

namespace lorimand {

// The registered message number of "TaskbarCreated".
UINT TaskbarCreatedMessage();

// The icon's GUID: the 16 bytes of the MD5 digest of the path text (UTF-8).
GUID TrayIconGuid(const std::string& executablePath);

class TTrayIcon : public TCustomTrayIcon {
 public:
  // The callback message of the icon.
  static constexpr UINT CallbackMessage = WM_APP;

  explicit TTrayIcon(TComponent* owner);
  ~TTrayIcon() override;

  void SetVisible(bool value) override;
  const std::string& Hint() const { return FHint; }
  // The tooltip: the first 127 UTF-16 units of the text (of the application's
  // title when the text is empty).
  void SetHint(const std::string& text);
  // The icon's picture (owned); drawn at IconWidth x IconHeight.
  void SetIcon(TUniqueIcon icon);
  HICON IconHandle() const { return FIcon.get(); }

  // The record passed on every call, and whether the GUID identifies the icon.
  const NOTIFYICONDATAW& NotifyData() const { return FData; }
  bool UsesGuid() const { return (FData.uFlags & NIF_GUID) != 0; }
  HWND WindowHandle() const { return FWindow ? FWindow->Handle() : nullptr; }

  TNotifyEvent OnPopupOpen, OnPopupClose;

  // The call into the shell; tests replace it to see what is asked for.
  static std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> ShellNotify;

 protected:
  virtual bool WndProc(TMessage& message);
  void UpdateIcon();

 private:
  // NIM_ADD and NIM_SETVERSION; without the GUID when Windows refuses it.
  void AddIcon();
  bool Notify(DWORD message);
  std::string FHint;
  bool FLeftButtonDown = false;
  NOTIFYICONDATAW FData{};
  TUniqueIcon FIcon;
  std::unique_ptr<TUtilityWindow> FWindow;
};

}  // namespace lorimand

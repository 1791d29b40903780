#pragma once
// Dark mode for the program's standard controls on Windows 10 build 17763 and
// later: the class library's system colours answered from the dark palette, the
// program's own and comctl32's import entries for window creation, edges, system
// colours, brushes, menus and theme drawing replaced (each hook calls the system
// through the entry point kept when it went in), the library's theme and task-dialog
// entry points replaced, standard child controls switched to the dark Explorer theme
// and every captioned top-level window given a dark title bar. The class library's
// edits and combo boxes take the palette's colours; where the system has no dark
// visual style to draw them with (Wine), scroll bars, combo boxes, check boxes, radio
// buttons, push buttons and tab controls are painted dark here, and tool bars (whose
// comctl32 drawing keeps the system's colours) are drawn through the custom drawing
// their parent answers. Menu bars and popup menus are drawn dark as owner-drawn
// items; message boxes become the library's question dialog, a dark form. Switched on
// at most once per process and never off. GUI thread only.

#include <windows.h>
#include <commctrl.h>
#include <uxtheme.h>

#include <string>
#include <vector>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Component.h"

namespace lorimand {

class TDarkMode : public TComponent {
 public:
  // Runs the support test: the Windows build (at least 17763) and the four uxtheme
  // ordinals 133, 104, 135 and 136 of the already loaded uxtheme.dll.
  explicit TDarkMode(TComponent* owner);

  bool DarkModeSupported() const;
  // Installs everything once; false (with DeclineReason set, nothing changed) when
  // the system does not support dark mode, or when it was enabled before.
  bool Enable();
  bool Enabled() const;
  // Why the last Enable did nothing ("" after a successful one).
  const std::string& DeclineReason() const { return FDeclineReason; }
  uint32_t BuildNumber() const { return FBuild; }

 private:
  uint32_t FBuild = 0;
  std::string FDeclineReason;
};

// Whether the DARK_MODE setting asks for dark mode: 1 always, 2 when the system uses
// its dark theme (`systemDark`), anything else never.
bool DarkModeWanted(int32_t darkMode, bool systemDark);

// The menu (and its submenus) on the dark menu background #2D2D2D.
void SetMenuBackground(HMENU menu);
// Ordinal 133 with TRUE for the window (when supported).
void AllowDarkMode(HWND hwnd);
void AllowDarkAndExplorerTheme(HWND hwnd);
// DWM attribute 19 (builds before 18985) or 20 with TRUE, only for captioned windows;
// answers whether a call was made.
bool SetDarkTitleBar(HWND hwnd, uint32_t build);
// The DWM attribute a build uses for the dark title bar (0 before 17763).
int DarkTitleBarAttribute(uint32_t build);

// What dark mode shows for a task dialog (the class library's question dialog): the
// kind from the main icon (the standard icon resources, the system's question icon
// by handle, anything else information), the window title as caption, the content
// as message, and one button per custom button whose result is its identifier plus
// 0x1000, the default one where the identifier is the default button's. Escape
// presses the button with IDCANCEL, or the only button.
struct TDarkDialogButton {
  int Result = 0;
  std::string Caption;
  bool Default = false, Cancel = false;
};
struct TDarkDialogRequest {
  TMsgDlgType Kind = TMsgDlgType::mtInformation;
  std::string Caption, Message;
  std::vector<TDarkDialogButton> Buttons;
};
TDarkDialogRequest DarkTaskDialogRequest(const TASKDIALOGCONFIG& config);
// The button a task dialog reports for the question dialog's answer: a button's
// result less 0x1000; the dialog's own answers (closed: mrCancel) unchanged.
int DarkTaskDialogAnswer(int result);

// The dark palette answered for the class library and for GetSysColor/GetSysColorBrush.
COLORREF WINAPI DarkGetSysColor(int index);
HBRUSH WINAPI DarkGetSysColorBrush(int index);

// What the support test reads: the Windows build number and the four uxtheme
// entry points by ordinal (null when missing).
struct TDarkModeSupport {
  uint32_t Build = 0;
  BOOL(WINAPI* AllowDarkModeForWindow)(HWND, BOOL) = nullptr;  // 133
  FARPROC RefreshImmersiveColorPolicyState = nullptr;          // 104
  FARPROC SetPreferredAppMode = nullptr;                        // 135
  FARPROC FlushMenuThemes = nullptr;                            // 136
};
// The running system's answer: its build, and the ordinals of the loaded
// uxtheme.dll from build 17763 on.
TDarkModeSupport SystemDarkModeSupport();
// The running system's answer made to pass: a build before 17763 (or none) reported
// as 19045, and each missing ordinal replaced by one that does nothing. Dark mode
// then runs on a system without it (Wine), drawn by this unit's own painting.
TDarkModeSupport ForcedDarkModeSupport();
// Where TDarkMode reads the support test from: SystemDarkModeSupport, unless the
// environment variable LORIMAND_FORCE_DARK_MODE is "1" when the program starts
// (ForcedDarkModeSupport then; see UseForcedDarkModeWhenAsked). A test that runs dark
// mode on a system without it puts a probe of its own here before making the first
// TDarkMode.
extern TDarkModeSupport (*DarkModeSupportProbe)();
// Puts ForcedDarkModeSupport into DarkModeSupportProbe when LORIMAND_FORCE_DARK_MODE
// is "1" (the program's main block asks once, before its main window exists).
void UseForcedDarkModeWhenAsked();

// Shared by the dark-mode units (this one, Windows.DarkMode.Controls and
// Windows.DarkMode.Menus).
namespace darkmode {
// The system's functions that the hooks call on with, kept when each hook is
// installed (InstallImportHook). A hook never calls the function it replaces by its
// name: in this module that name goes through the patched import entry, back into
// the hook.
struct TSystemEntries {
  decltype(&::CreateWindowExW) CreateWindowExW = nullptr;
  decltype(&::TrackPopupMenuEx) TrackPopupMenuEx = nullptr;
  decltype(&::TrackPopupMenu) TrackPopupMenu = nullptr;
  decltype(&::SetMenu) SetMenu = nullptr;
  decltype(&::SetScrollInfo) SetScrollInfo = nullptr;
  decltype(&::GetSysColor) GetSysColor = nullptr;
  decltype(&::GetSysColorBrush) GetSysColorBrush = nullptr;
  decltype(&::DrawEdge) DrawEdge = nullptr;
  decltype(&::DeleteObject) DeleteObject = nullptr;
  decltype(&::OpenThemeData) OpenThemeData = nullptr;
  decltype(&::DrawThemeText) DrawThemeText = nullptr;
  decltype(&::DrawThemeBackground) DrawThemeBackground = nullptr;
  decltype(&::DrawThemeEdge) DrawThemeEdge = nullptr;
};
extern TSystemEntries gSystem;
// The build dark mode was switched on for.
extern uint32_t gBuild;
}  // namespace darkmode

}  // namespace lorimand

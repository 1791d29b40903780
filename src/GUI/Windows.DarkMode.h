#pragma once
// Dark mode for the program's standard controls on Windows 10 build 17763 and
// later: the class library's system colours answered from the dark palette, the
// program's own and comctl32's import entries for window creation, edges, system
// colours, brushes and theme drawing replaced, the library's theme entry points
// replaced, standard child controls switched to the dark Explorer theme and every
// captioned top-level window given a dark title bar. The class library's edits and
// combo boxes take the palette's colours; where the system has no dark visual style
// to draw them with (Wine), scroll bars, combo boxes, check boxes, radio buttons,
// push buttons and tab controls are painted dark here, and tool bars (whose
// comctl32 drawing keeps the system's colours) are drawn through the custom drawing
// their parent answers. Switched on at most once per process and never off. GUI
// thread only.

#include <windows.h>

#include <string>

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

// Creates the main window's dark-mode object (owned by `owner`) and enables it when
// the DARK_MODE setting asks for it: 1 always, 2 when the system uses its dark
// theme (`systemDark`). Enable a second time does nothing.
TDarkMode* ApplyDarkModeSetting(TComponent* owner, int32_t darkMode, bool systemDark);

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
// Where TDarkMode reads the support test from: SystemDarkModeSupport. A test that
// runs dark mode on a system without it (Wine) puts a probe of its own here
// before making the first TDarkMode; the program never changes it.
extern TDarkModeSupport (*DarkModeSupportProbe)();

}  // namespace lorimand

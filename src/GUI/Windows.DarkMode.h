#pragma once
// Dark mode for the program's standard controls on Windows 10 build 17763 and
// later: the class library's system colours answered from the dark palette, the
// program's own and comctl32's import entries for window creation, edges, system
// colours, brushes and theme drawing replaced, the library's theme entry points
// replaced, standard child controls switched to the dark Explorer theme and every
// captioned top-level window given a dark title bar. Switched on at most once per
// process and never off. GUI thread only.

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

// Test builds only: makes the support test pass with stand-in ordinals (that do
// nothing but count calls) and the given build number. The program never calls it.
void ForceDarkModeSupportForTesting(uint32_t build);
int DarkModeAllowCallsForTesting();

}  // namespace lorimand

#pragma once
// Theme-part drawing of the class library. Every visual-styles call goes through
// one table of function pointers that a replacement (dark mode) may overwrite;
// themes are opened per element kind on first use.

#include <array>
#include <string>

#include "Forms/Forms.Types.h"
// After <windows.h>, which Forms.Types.h brings.
#include <uxtheme.h>

namespace lorimand {

// Element kinds, in a fixed order (replacements identify themes by this index).
enum class TThemedElement {
  teButton, teClock, teComboBox, teEdit, teExplorerBar, teHeader, teListView, teMenu, tePage, teProgress, teRebar,
  teScrollBar, teSpin, teStartPanel, teStatus, teTab, teTaskBand, teTaskBar, teToolBar, teToolTip, teTrackBar,
  teTrayNotify, teTreeview, teWindow
};
constexpr int kThemedElementCount = 24;

struct TThemeApi {
  HTHEME(WINAPI* OpenThemeData)(HWND, LPCWSTR);
  HRESULT(WINAPI* CloseThemeData)(HTHEME);
  HRESULT(WINAPI* DrawThemeBackground)(HTHEME, HDC, int, int, const RECT*, const RECT*);
  HRESULT(WINAPI* DrawThemeText)(HTHEME, HDC, int, int, LPCWSTR, int, DWORD, DWORD, const RECT*);
  BOOL(WINAPI* IsThemeActive)();
};
// The table every theme call of the library goes through.
extern TThemeApi ThemeApi;

class TThemeServices {
 public:
  ~TThemeServices();
  bool ThemesEnabled() const;
  // The theme of an element kind, opened through ThemeApi on first use; null without themes.
  HTHEME Theme(TThemedElement element);
  // Closes every theme so the next use opens it again (after the table changed).
  void UpdateThemes();
  // Draws a part; false when no theme could draw it (the caller draws a classic look).
  bool DrawElement(HDC dc, TThemedElement element, int part, int state, const RECT& rect, const RECT* clip = nullptr);
  bool DrawText(HDC dc, TThemedElement element, int part, int state, const std::string& text, DWORD flags,
                const RECT& rect);
  static const wchar_t* ClassName(TThemedElement element);

 private:
  std::array<HTHEME, kThemedElementCount> FThemes{};
  std::array<bool, kThemedElementCount> FOpened{};
};

TThemeServices& ThemeServices();

}  // namespace lorimand

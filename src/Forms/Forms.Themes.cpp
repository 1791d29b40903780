/*
 * Opens visual-style themes on demand, one per element kind, and draws parts and text with them
 * through the ThemeApi table. Both drawing methods get their handle from Theme and return false
 * without one, leaving the drawing to the caller. Results are cached until UpdateThemes, which has
 * to run after the table or the active style changes.
 */
#include "Forms/Forms.Themes.h"

namespace lorimand {

TThemeApi ThemeApi = {::OpenThemeData, ::CloseThemeData, ::DrawThemeBackground, ::DrawThemeText, ::IsThemeActive};

TThemeServices& ThemeServices() {
  static TThemeServices services;
  return services;
}

// The instance is a function-local static, so this runs at program exit and a replaced
// CloseThemeData must still be callable then.
TThemeServices::~TThemeServices() { UpdateThemes(); }

const wchar_t* TThemeServices::ClassName(TThemedElement element) {
  // The order must match TThemedElement, whose value is the index: teEdit is 3 and gives L"EDIT".
  static const wchar_t* const names[kThemedElementCount] = {
      L"BUTTON",    L"CLOCK",  L"COMBOBOX", L"EDIT",       L"EXPLORERBAR", L"HEADER",  L"LISTVIEW", L"MENU",
      L"PAGE",      L"PROGRESS", L"REBAR",  L"SCROLLBAR",  L"SPIN",        L"STARTPANEL", L"STATUS", L"TAB",
      L"TASKBAND",  L"TASKBAR", L"TOOLBAR", L"TOOLTIP",    L"TRACKBAR",    L"TRAYNOTIFY", L"TREEVIEW", L"WINDOW"};
  return names[static_cast<int>(element)];
}

bool TThemeServices::ThemesEnabled() const { return ThemeApi.IsThemeActive && ThemeApi.IsThemeActive(); }

HTHEME TThemeServices::Theme(TThemedElement element) {
  int i = static_cast<int>(element);
  // A separate flag, because null is also a valid result: without it, a kind with no theme would
  // be tried again at every paint.
  if (!FOpened[i]) {
    FOpened[i] = true;
    FThemes[i] = ThemesEnabled() ? ThemeApi.OpenThemeData(nullptr, ClassName(element)) : nullptr;
  }
  return FThemes[i];
}

void TThemeServices::UpdateThemes() {
  for (int i = 0; i < kThemedElementCount; ++i) {
    if (FThemes[i] && ThemeApi.CloseThemeData) ThemeApi.CloseThemeData(FThemes[i]);
    FThemes[i] = nullptr;
    FOpened[i] = false;
  }
}

bool TThemeServices::DrawElement(HDC dc, TThemedElement element, int part, int state, const RECT& rect,
                                 const RECT* clip) {
  HTHEME theme = Theme(element);
  if (!theme) return false;
  return SUCCEEDED(ThemeApi.DrawThemeBackground(theme, dc, part, state, &rect, clip));
}

bool TThemeServices::DrawText(HDC dc, TThemedElement element, int part, int state, const std::string& text,
                              DWORD flags, const RECT& rect) {
  HTHEME theme = Theme(element);
  if (!theme) return false;
  std::wstring w = Utf8ToWide(text);
  return SUCCEEDED(ThemeApi.DrawThemeText(theme, dc, part, state, w.c_str(), static_cast<int>(w.size()), flags, 0, &rect));
}

}  // namespace lorimand

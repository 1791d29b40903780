#pragma once
// Dark mode's menus: the hooks of TrackPopupMenuEx, TrackPopupMenu and SetMenu,
// which make the program's menus owner-drawn and draw them dark. Windows only; GUI
// thread only.

#include <windows.h>

namespace lorimand::darkmode {

BOOL WINAPI DarkTrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS params);
BOOL WINAPI DarkTrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, const RECT* rect);
BOOL WINAPI DarkSetMenu(HWND hwnd, HMENU menu);

}  // namespace lorimand::darkmode

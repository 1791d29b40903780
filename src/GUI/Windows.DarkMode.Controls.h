#pragma once
// Dark mode, window by window: the hook of CreateWindowExW that gives each new
// window its dark handling by class, the dark painting of the standard controls
// where the system has no dark visual style for them, the hook of SetScrollInfo and
// the dark class procedure of spin controls. Switched on by TDarkMode::Enable.
// Windows only; GUI thread only.

#include <windows.h>
#include <commctrl.h>

namespace lorimand::darkmode {

// The program's CreateWindowExW once dark mode is on.
HWND WINAPI DarkCreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h,
                                HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// The program's SetScrollInfo once dark mode is on.
int WINAPI DarkSetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw);
// The subclass procedure of a scroll box with a single border (its dark sunken edge).
LRESULT CALLBACK ScrollBoxSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR);
// Replaces the class procedure of "msctls_updown32" by the dark one.
void HookUpDownClass();

}  // namespace lorimand::darkmode

// Dark mode, window by window: what happens to each window the program creates once
// dark mode is on (the window-creation hook), and the dark painting of the standard
// controls where the system has no dark visual style to draw them with: status
// bars, forms' menu-bar rows, list boxes, scroll boxes, combo boxes, scroll bars,
// check boxes, radio buttons, push buttons, tab controls, track bars, tool bars and
// spin controls.
#include "GUI/Windows.DarkMode.Controls.h"

#include <commctrl.h>
#include <uxtheme.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Forms/Forms.Control.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.StdCtrls.h"
#include "Forms/Forms.Themes.h"
#include "Forms/Forms.Types.h"
#include "GUI/Windows.DarkMode.h"
#include "GUI/Windows.DarkTheme.h"

namespace lorimand {
namespace darkmode {
namespace {

// The standard control classes that take the dark Explorer theme when created.
bool IsThemedControlClass(const wchar_t* cls) {
  static const wchar_t* const classes[] = {L"Button",           L"Edit",           L"ComboBox",
                                          L"ListBox",          L"ScrollBar",      L"SysListView32",
                                          L"SysTreeView32",    L"SysHeader32",    L"SysTabControl32",
                                          L"msctls_statusbar32", L"msctls_trackbar32", L"ComboLBox"};
  for (auto* c : classes)
    if (_wcsicmp(c, cls) == 0) return true;
  return false;
}

// The status bar paints its face, panel texts and size grip itself: the system's
// own drawing of it ignores the dark palette.
LRESULT CALLBACK StatusBarSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg != WM_PAINT) return DefSubclassProc(hwnd, msg, wp, lp);
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client;
  GetClientRect(hwnd, &client);
  FillRect(dc, &ps.rcPaint, DarkGetSysColorBrush(COLOR_BTNFACE));
  HGDIOBJ oldFont = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0)));
  SetTextColor(dc, RGB(255, 255, 255));
  SetBkMode(dc, TRANSPARENT);
  int edges[256];
  int parts = static_cast<int>(SendMessageW(hwnd, SB_GETPARTS, 256, reinterpret_cast<LPARAM>(edges)));
  int x = 1, previous = 0;
  for (int i = 0; i < std::clamp(parts, 0, 256); ++i) {
    int right = edges[i] < 0 ? client.right : edges[i];
    int width = std::max(right - previous, 0);
    previous = right;
    int length = LOWORD(SendMessageW(hwnd, SB_GETTEXTLENGTHW, i, 0));
    std::wstring text(length, L'\0');
    if (length) SendMessageW(hwnd, SB_GETTEXTW, i, reinterpret_cast<LPARAM>(text.data()));
    RECT r{x + 4, 0, x + 4 + width, client.bottom};
    DrawTextW(dc, text.c_str(), length, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_END_ELLIPSIS);
    x += width;
  }
  RECT grip{x, ps.rcPaint.top, client.right, ps.rcPaint.bottom};
  // A maximised window is not resized by its corner: no grip then, as the system's bar.
  const bool maximised = IsZoomed(GetAncestor(hwnd, GA_ROOT)) != FALSE;
  for (int i = 1; i <= 3 && !maximised; ++i)
    for (int j = 1; j <= i; ++j) {
      RECT sq{grip.right - 24 + 6 * i, grip.bottom - 6 * j, grip.right - 24 + 6 * i + 4, grip.bottom - 6 * j + 4};
      FillRect(dc, &sq, DarkGetSysColorBrush(COLOR_GRAYTEXT));
    }
  SelectObject(dc, oldFont);
  EndPaint(hwnd, &ps);
  return 0;
}

// ---- Per-window handling by control class -------------------------------------

// The part of a menu bar right of its last item in the bar's own background (a
// system that paints bars without their background brush leaves it light).
void PaintMenuBarRest(HWND hwnd, HDC dc, const RECT& window) {
  HMENU menu = GetMenu(hwnd);
  const int count = menu ? GetMenuItemCount(menu) : 0;
  if (count <= 0) return;
  MENUINFO info{};
  info.cbSize = sizeof info;
  info.fMask = MIM_BACKGROUND;
  MENUBARINFO bar{};
  bar.cbSize = sizeof bar;
  RECT last{};
  if (!GetMenuInfo(menu, &info) || !info.hbrBack || !GetMenuBarInfo(hwnd, OBJID_MENU, 0, &bar) ||
      !GetMenuItemRect(hwnd, menu, static_cast<UINT>(count - 1), &last))
    return;
  RECT rest{last.right, bar.rcBar.top, bar.rcBar.right, bar.rcBar.bottom};
  OffsetRect(&rest, -window.left, -window.top);
  if (rest.right > rest.left) FillRect(dc, &rest, info.hbrBack);
}

// Forms: a dark title bar when shown, the main menu's dark background, and the row
// just above the client area (the menu bar's bottom line) in the window colour.
LRESULT CALLBACK FormSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_SHOWWINDOW) {
    AllowDarkMode(hwnd);
    SetDarkTitleBar(hwnd, gBuild);
    if (HMENU menu = GetMenu(hwnd)) SetMenuBackground(menu);
    return DefSubclassProc(hwnd, msg, wp, lp);
  }
  if (msg != WM_NCPAINT && msg != WM_NCACTIVATE) return DefSubclassProc(hwnd, msg, wp, lp);
  const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
  RECT client{}, window{};
  GetClientRect(hwnd, &client);
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  GetWindowRect(hwnd, &window);
  OffsetRect(&client, -window.left, -window.top);
  const RECT line{client.left, client.top - 1, client.right, client.top};
  if (HDC dc = GetWindowDC(hwnd)) {
    FillRect(dc, &line, DarkGetSysColorBrush(COLOR_WINDOW));
    PaintMenuBarRest(hwnd, dc, window);
    ReleaseDC(hwnd, dc);
  }
  return result;
}

// List boxes: an empty list paints nothing of its own (its light empty face).
LRESULT CALLBACK ListBoxSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_PAINT && SendMessageW(hwnd, LB_GETCOUNT, 0, 0) == 0) {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

}  // namespace

// Scroll boxes with a single border: their sunken edge (the frame between the
// window's and the client's rectangles, scroll bars excepted) is repainted after the
// system's, a line in the button shadow around a face of the button highlight.
LRESULT CALLBACK ScrollBoxSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
  if (msg != WM_NCPAINT) return result;
  RECT window{}, client{};
  GetWindowRect(hwnd, &window);
  GetClientRect(hwnd, &client);
  MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const int b = std::abs(static_cast<int>(window.top - client.top));
  const int width = window.right - window.left, height = window.bottom - window.top;
  if (HDC dc = GetWindowDC(hwnd)) {
    ExcludeClipRect(dc, b, b, width - b, height - b);
    HGDIOBJ pen = SelectObject(dc, GetStockObject(DC_PEN));
    HGDIOBJ brush = SelectObject(dc, GetStockObject(DC_BRUSH));
    SetDCPenColor(dc, DarkGetSysColor(COLOR_BTNSHADOW));
    SetDCBrushColor(dc, DarkGetSysColor(COLOR_BTNHIGHLIGHT));
    Rectangle(dc, 0, 0, width, height);
    SelectObject(dc, brush);
    SelectObject(dc, pen);
    ReleaseDC(hwnd, dc);
  }
  return result;
}

namespace {

// A child window's rectangle in its parent's client coordinates.
RECT InParent(HWND child, HWND parent) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Whether the system has a visual style to draw a dark part of this class list with
// (on Windows the dark Explorer parts; Wine without a theme has none, and the parts
// are then drawn here).
bool SystemThemeDraws(const wchar_t* classList) {
  if (!gSystem.OpenThemeData || !IsThemeActive()) return false;
  HTHEME theme = gSystem.OpenThemeData(nullptr, classList);
  if (!theme) return false;
  CloseThemeData(theme);
  return true;
}
bool SystemDrawsDarkComboBoxes() {
  static const bool drawn = SystemThemeDraws(L"DarkMode_CFD::Combobox");
  return drawn;
}
bool SystemDrawsDarkScrollBars() {
  static const bool drawn = SystemThemeDraws(L"DarkMode_Explorer::ScrollBar");
  return drawn;
}

// A solid brush per colour, kept for the process (a colour answer must outlive the
// message).
HBRUSH ColourBrush(COLORREF colour) {
  static std::map<COLORREF, HBRUSH> brushes;
  HBRUSH& brush = brushes[colour];
  if (!brush) brush = CreateSolidBrush(colour);
  return brush;
}

// The combo box control's face and text colours set on the device context; the
// brush of the face is the answer (the palette's own brush for a system colour). A
// window the class library does not know takes the palette's button face and text.
LRESULT ApplyControlColours(HWND hwnd, HDC dc) {
  COLORREF face = DarkGetSysColor(COLOR_BTNFACE), text = DarkGetSysColor(COLOR_BTNTEXT);
  HBRUSH brush = DarkGetSysColorBrush(COLOR_BTNFACE);
  if (TWinControl* control = TWinControl::FromHandle(hwnd)) {
    const TColor colour = control->EffectiveTColor();
    face = control->EffectiveColor();
    text = ColorToRGB(control->Font().Color(), text);
    brush = (colour & clSystemColor) ? DarkGetSysColorBrush(static_cast<int>(colour & 0xFF)) : ColourBrush(face);
  }
  SetBkColor(dc, face);
  SetTextColor(dc, text);
  return reinterpret_cast<LRESULT>(brush);
}

// Combo boxes: the drop-down list (and the edit of an editable combo box, which asks
// its combo box) take the combo box's own colours. Without a dark visual style the
// frame around the text and the drop-down button are drawn here over the system's
// light ones.
LRESULT CALLBACK ComboBoxSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_CTLCOLORLISTBOX || msg == WM_CTLCOLOREDIT) return ApplyControlColours(hwnd, reinterpret_cast<HDC>(wp));
  if (msg != WM_PAINT || SystemDrawsDarkComboBoxes()) return DefSubclassProc(hwnd, msg, wp, lp);
  const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  if (GetComboBoxInfo(hwnd, &info) && !IsRectEmpty(&info.rcButton) && !(info.stateButton & STATE_SYSTEM_INVISIBLE))
    if (HDC dc = GetDC(hwnd)) {
      RECT client{};
      GetClientRect(hwnd, &client);
      TWinControl* control = TWinControl::FromHandle(hwnd);
      const COLORREF face = control ? control->EffectiveColor() : DarkGetSysColor(COLOR_BTNFACE);
      const int saved = SaveDC(dc);
      // An editable combo box: what its edit does not cover of the text's place too.
      if (info.hwndItem && info.hwndItem != hwnd && IsWindowVisible(info.hwndItem)) {
        RECT edit = InParent(info.hwndItem, hwnd);
        ExcludeClipRect(dc, edit.left, edit.top, edit.right, edit.bottom);
        FillRect(dc, &info.rcItem, ColourBrush(face));
      }
      PaintDarkPrimitives(dc, DarkComboFramePrimitives(client, info.rcItem, info.rcButton, face));
      RestoreDC(dc, saved);
      PaintDarkPrimitives(dc, DarkComboButtonPrimitives(info.rcButton, (info.stateButton & STATE_SYSTEM_PRESSED) != 0,
                                                        IsWindowEnabled(hwnd) != FALSE));
      ReleaseDC(hwnd, dc);
    }
  return result;
}

// Marks a window whose scroll bars are drawn here (for as long as it lives).
constexpr const wchar_t* kDarkScrollBarsProp = L"LorimandDarkScrollBars";
void DrawScrollBarsDark(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id) {
  SetPropW(hwnd, kDarkScrollBarsProp, reinterpret_cast<HANDLE>(1));
  SetWindowSubclass(hwnd, proc, id, 0);
}

// Scroll bar controls without a dark visual style: painted here entirely, the thumb
// where the system places it. Changes that the system would draw at once are drawn
// here instead, at the next paint.
void PaintDarkScrollBar(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const bool vertical = (GetWindowLongPtrW(hwnd, GWL_STYLE) & SBS_VERT) != 0;
  // The arrow buttons as the system sizes them: the bar's breadth, at most half its length.
  const int length = vertical ? client.bottom : client.right;
  const int arrow = std::min<int>(vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL), length / 2);
  int top = 0, bottom = 0;
  bool enabled = IsWindowEnabled(hwnd) != FALSE;
  SCROLLBARINFO bar{};
  bar.cbSize = sizeof bar;
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_ALL;
  if (GetScrollBarInfo(hwnd, OBJID_CLIENT, &bar)) {
    top = bar.xyThumbTop;
    bottom = bar.xyThumbBottom;
    if (bar.rgstate[0] & STATE_SYSTEM_UNAVAILABLE) enabled = false;
  } else if (GetScrollInfo(hwnd, SB_CTL, &si)) {
    const int minThumb = vertical ? GetSystemMetrics(SM_CYVTHUMB) : GetSystemMetrics(SM_CXHTHUMB);
    if (!DarkScrollThumb(length, arrow, minThumb, si.nMin, si.nMax, si.nPage, si.nPos, top, bottom)) top = bottom = 0;
  }
  PaintDarkPrimitives(dc, DarkScrollBarPrimitives(client, vertical, arrow, top, bottom, enabled));
}

// The scroll bars in a window's frame (WS_VSCROLL, WS_HSCROLL) without a dark
// visual style: painted over the system's after it has drawn the frame, with the
// thumb where the system places it, and the square between two bars in the face.
void PaintDarkFrameScrollBars(HWND hwnd) {
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  if (!(style & (WS_VSCROLL | WS_HSCROLL)) || !IsWindowVisible(hwnd)) return;
  RECT window{};
  GetWindowRect(hwnd, &window);
  HDC dc = GetWindowDC(hwnd);
  if (!dc) return;
  RECT bars[2]{};
  bool shown[2]{};
  const LONG objects[2] = {OBJID_VSCROLL, OBJID_HSCROLL};
  for (int i = 0; i < 2; ++i) {
    if (!(style & (i == 0 ? WS_VSCROLL : WS_HSCROLL))) continue;
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    if (!GetScrollBarInfo(hwnd, objects[i], &info) ||
        (info.rgstate[0] & (STATE_SYSTEM_INVISIBLE | STATE_SYSTEM_OFFSCREEN)))
      continue;
    RECT r = info.rcScrollBar;
    OffsetRect(&r, -window.left, -window.top);
    if (IsRectEmpty(&r)) continue;
    const bool vertical = i == 0;
    const int length = vertical ? r.bottom - r.top : r.right - r.left;
    const int arrow =
        std::min<int>(vertical ? GetSystemMetrics(SM_CYVSCROLL) : GetSystemMetrics(SM_CXHSCROLL), length / 2);
    const bool enabled = IsWindowEnabled(hwnd) && !(info.rgstate[0] & STATE_SYSTEM_UNAVAILABLE);
    PaintDarkPrimitives(dc, DarkScrollBarPrimitives(r, vertical, arrow, info.xyThumbTop, info.xyThumbBottom, enabled));
    bars[i] = r;
    shown[i] = true;
  }
  if (shown[0] && shown[1]) {
    const RECT corner{bars[0].left, bars[1].top, bars[0].right, bars[1].bottom};
    FillRect(dc, &corner, DarkGetSysColorBrush(COLOR_BTNFACE));
  }
  ReleaseDC(hwnd, dc);
}

LRESULT CALLBACK FrameScrollBarSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  switch (msg) {
    case WM_NCDESTROY:
      RemovePropW(hwnd, kDarkScrollBarsProp);
      return DefSubclassProc(hwnd, msg, wp, lp);
    case WM_NCPAINT:
    case WM_NCACTIVATE:
    case WM_ENABLE: {
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
      PaintDarkFrameScrollBars(hwnd);
      return result;
    }
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK: {
      // The system draws pressed arrows and a dragged thumb itself while the button is held.
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
      if (wp == HTVSCROLL || wp == HTHSCROLL) PaintDarkFrameScrollBars(hwnd);
      return result;
    }
    default: return DefSubclassProc(hwnd, msg, wp, lp);
  }
}

LRESULT CALLBACK ScrollBarSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_NCDESTROY) RemovePropW(hwnd, kDarkScrollBarsProp);
  if (GetWindowLongPtrW(hwnd, GWL_STYLE) & (SBS_SIZEBOX | SBS_SIZEGRIP)) return DefSubclassProc(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintDarkScrollBar(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintDarkScrollBar(hwnd, reinterpret_cast<HDC>(wp));
      return 0;
    case SBM_SETSCROLLINFO: {
      const LRESULT result = DefSubclassProc(hwnd, msg, FALSE, lp);
      if (wp) InvalidateRect(hwnd, nullptr, FALSE);
      return result;
    }
    case SBM_SETPOS: {
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, FALSE);
      if (lp) InvalidateRect(hwnd, nullptr, FALSE);
      return result;
    }
    case SBM_SETRANGEREDRAW: {
      const LRESULT result = DefSubclassProc(hwnd, SBM_SETRANGE, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      return result;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_ENABLE:
    case WM_SIZE:
    case SBM_ENABLE_ARROWS: {
      // The system draws pressed arrows and a dragged thumb itself while the button
      // is held; the dark face comes back once it has finished.
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      return result;
    }
    default: return DefSubclassProc(hwnd, msg, wp, lp);
  }
}

}  // namespace

// The program's SetScrollInfo: without a dark visual style the system would draw the
// changed bar light at once; it is changed without drawing and drawn dark here.
int WINAPI DarkSetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
  const auto system = gSystem.SetScrollInfo;
  if (!system) return 0;
  // Only bars drawn dark here (windows made after dark mode came on): the others the
  // system draws as before.
  if (!GetPropW(hwnd, kDarkScrollBarsProp)) return system(hwnd, bar, info, redraw);
  const int result = system(hwnd, bar, info, FALSE);
  if (redraw) {
    if (bar == SB_CTL) InvalidateRect(hwnd, nullptr, FALSE);
    else PaintDarkFrameScrollBars(hwnd);
  }
  return result;
}

namespace {

bool SystemDrawsDarkButtons() {
  static const bool drawn = SystemThemeDraws(L"DarkMode_Explorer::Button");
  return drawn;
}

// Check boxes and radio buttons (by their button type).
bool IsCheckOrRadio(LONG_PTR style) {
  switch (style & BS_TYPEMASK) {
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_3STATE:
    case BS_AUTO3STATE:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON: return true;
    default: return false;
  }
}

// A check box or radio button without a dark visual style, painted whole: the face
// and text colours its parent answers (the class library's control colours), the
// dark check or radio image of its state beside the text, the text (grey when
// disabled) and the focus rectangle.
void PaintDarkCheckButton(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const LONG_PTR type = style & BS_TYPEMASK;
  const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const LRESULT check = SendMessageW(hwnd, BM_GETCHECK, 0, 0);
  const bool pushed = (SendMessageW(hwnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
  HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0));
  const int saved = SaveDC(dc);
  if (font) SelectObject(dc, font);
  SetTextColor(dc, DarkGetSysColor(COLOR_BTNTEXT));
  SetBkColor(dc, DarkGetSysColor(COLOR_BTNFACE));
  HBRUSH face = reinterpret_cast<HBRUSH>(SendMessageW(GetParent(hwnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                                      reinterpret_cast<LPARAM>(hwnd)));
  FillRect(dc, &client, face ? face : DarkGetSysColorBrush(COLOR_BTNFACE));
  if (!enabled) SetTextColor(dc, DarkGetSysColor(COLOR_GRAYTEXT));
  // The visual-styles state: 1..4 unchecked (normal, hot, pressed, disabled), 5..8 checked.
  const int state = (check == BST_CHECKED ? 4 : 0) + (!enabled ? 4 : pushed ? 3 : 1);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const int side = std::max<int>(16, GetSystemMetrics(SM_CXMENUCHECK));
  const bool boxRight = (style & BS_LEFTTEXT) != 0;
  const int boxTop = client.top + (client.bottom - client.top - side) / 2;
  const RECT box = boxRight ? RECT{client.right - side, boxTop, client.right, boxTop + side}
                            : RECT{client.left, boxTop, client.left + side, boxTop + side};
  PaintDarkPrimitives(dc, DarkCheckPrimitives(radio ? 2 : 3, state, box));
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<size_t>(length));
  RECT textRect = boxRight ? RECT{client.left, client.top, box.left - 4, client.bottom}
                           : RECT{box.right + 4, client.top, client.right, client.bottom};
  const LRESULT ui = SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0);
  UINT format = DT_SINGLELINE | DT_VCENTER | (boxRight ? DT_RIGHT : DT_LEFT) | ((ui & UISF_HIDEACCEL) ? DT_HIDEPREFIX : 0);
  if (style & BS_MULTILINE) format = DT_WORDBREAK | (boxRight ? DT_RIGHT : DT_LEFT);
  SetBkMode(dc, TRANSPARENT);
  if (!text.empty()) {
    RECT measured = textRect;
    DrawTextW(dc, text.c_str(), length, &measured, format | DT_CALCRECT);
    const int height = measured.bottom - measured.top;
    measured.top = textRect.top + (textRect.bottom - textRect.top - height) / 2;
    measured.bottom = measured.top + height;
    DrawTextW(dc, text.c_str(), length, &textRect, format);
    if (GetFocus() == hwnd && !(ui & UISF_HIDEFOCUS)) {
      InflateRect(&measured, 1, 1);
      IntersectRect(&measured, &measured, &client);
      DrawFocusRect(dc, &measured);
    }
  }
  RestoreDC(dc, saved);
}

// Push buttons with a text caption (no image, not owner-drawn).
bool IsTextPushButton(HWND hwnd, LONG_PTR style) {
  const LONG_PTR type = style & BS_TYPEMASK;
  if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON) return false;
  if (style & (BS_BITMAP | BS_ICON)) return false;
  return !SendMessageW(hwnd, BM_GETIMAGE, IMAGE_BITMAP, 0) && !SendMessageW(hwnd, BM_GETIMAGE, IMAGE_ICON, 0);
}

// A push button without a dark visual style, painted whole: the dark face of its
// state, the caption in button text (grey when disabled) and the focus rectangle.
void PaintDarkPushButton(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const bool enabled = IsWindowEnabled(hwnd) != FALSE;
  const bool pushed = (SendMessageW(hwnd, BM_GETSTATE, 0, 0) & BST_PUSHED) != 0;
  const bool isDefault = (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON;
  PaintDarkPrimitives(dc, DarkPushButtonPrimitives(client, pushed, enabled, isDefault));
  const int saved = SaveDC(dc);
  if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0))) SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, DarkGetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  const int length = GetWindowTextLengthW(hwnd);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  GetWindowTextW(hwnd, text.data(), length + 1);
  const LRESULT ui = SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0);
  RECT textRect = client;
  if (pushed) OffsetRect(&textRect, 1, 1);
  DrawTextW(dc, text.c_str(), length, &textRect,
            DT_SINGLELINE | DT_VCENTER | DT_CENTER | ((ui & UISF_HIDEACCEL) ? DT_HIDEPREFIX : 0));
  if (GetFocus() == hwnd && !(ui & UISF_HIDEFOCUS)) {
    RECT focus = client;
    InflateRect(&focus, -4, -4);
    DrawFocusRect(dc, &focus);
  }
  RestoreDC(dc, saved);
}

// Check boxes, radio buttons and text push buttons: painted here; other buttons
// (group boxes, images, owner-drawn) are the system's.
// Button messages the system answers by drawing the change at once in its light look;
// the dark look is painted over it straight after.
bool ButtonRedrawsAfter(UINT msg) {
  switch (msg) {
    case BM_SETCHECK:
    case BM_SETSTATE:
    case BM_SETSTYLE:
    case BM_CLICK:
    case WM_SETTEXT:
    case WM_ENABLE:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CAPTURECHANGED:
    case WM_UPDATEUISTATE: return true;
    default: return false;
  }
}

// Check boxes, radio buttons and text push buttons: painted here; other buttons
// (group boxes, images, owner-drawn) are the system's.
LRESULT CALLBACK ButtonSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  // Queries made while painting among the messages passed on untouched.
  if (msg != WM_ERASEBKGND && msg != WM_PAINT && msg != WM_PRINTCLIENT && !ButtonRedrawsAfter(msg))
    return DefSubclassProc(hwnd, msg, wp, lp);
  const LONG_PTR style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  const bool check = IsCheckOrRadio(style);
  if (!check && !IsTextPushButton(hwnd, style)) return DefSubclassProc(hwnd, msg, wp, lp);
  auto paint = [&](HDC dc) {
    if (check) PaintDarkCheckButton(hwnd, dc);
    else PaintDarkPushButton(hwnd, dc);
  };
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      paint(reinterpret_cast<HDC>(wp));
      return 0;
    default: {
      const LRESULT result = DefSubclassProc(hwnd, msg, wp, lp);
      InvalidateRect(hwnd, nullptr, FALSE);
      UpdateWindow(hwnd);
      return result;
    }
  }
}

bool SystemDrawsDarkTabs() {
  static const bool drawn = SystemThemeDraws(L"BrowserTab::Tab");
  return drawn;
}

// Whether a window is of the given class.
bool HasClass(HWND hwnd, const wchar_t* className) {
  wchar_t cls[32] = L"";
  return hwnd && GetClassNameW(hwnd, cls, 32) && _wcsicmp(cls, className) == 0;
}

// The window's client area in the dark button face.
void FillClientWithFace(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  FillRect(dc, &client, DarkGetSysColorBrush(COLOR_BTNFACE));
}

// A tab control with its tabs on top, without a dark visual style: painted whole with
// the dark tab parts (the selected tab raised two pixels around and one into the
// pane, as the themed drawing is asked for it), the captions in button text.
void PaintDarkTabs(HWND hwnd, HDC dc) {
  RECT client{};
  GetClientRect(hwnd, &client);
  FillClientWithFace(hwnd, dc);
  const int count = static_cast<int>(SendMessageW(hwnd, TCM_GETITEMCOUNT, 0, 0));
  const int selected = static_cast<int>(SendMessageW(hwnd, TCM_GETCURSEL, 0, 0));
  LONG rowBottom = client.top;
  for (int i = 0; i < count; ++i) {
    RECT r{};
    if (SendMessageW(hwnd, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r))) rowBottom = std::max(rowBottom, r.bottom);
  }
  const RECT pane{client.left, rowBottom, client.right, client.bottom};
  if (pane.bottom > pane.top) PaintDarkPrimitives(dc, DarkTabPrimitives(9, 1, pane));
  const int saved = SaveDC(dc);
  if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(hwnd, WM_GETFONT, 0, 0))) SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, DarkGetSysColor(IsWindowEnabled(hwnd) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  auto paintItem = [&](int i) {
    RECT r{};
    if (!SendMessageW(hwnd, TCM_GETITEMRECT, i, reinterpret_cast<LPARAM>(&r))) return;
    const bool isSelected = i == selected;
    if (isSelected) r = RECT{r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
    PaintDarkPrimitives(dc, DarkTabPrimitives(1, isSelected ? 3 : 1, r));
    wchar_t text[256] = L"";
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = 256;
    if (!SendMessageW(hwnd, TCM_GETITEMW, i, reinterpret_cast<LPARAM>(&item))) return;
    RECT textRect = r;
    DrawTextW(dc, text, -1, &textRect, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    if (isSelected && GetFocus() == hwnd && !(SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
      InflateRect(&textRect, -3, -3);
      DrawFocusRect(dc, &textRect);
    }
  };
  for (int i = 0; i < count; ++i)
    if (i != selected) paintItem(i);
  if (selected >= 0) paintItem(selected);
  RestoreDC(dc, saved);
}

LRESULT CALLBACK TabSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (GetWindowLongPtrW(hwnd, GWL_STYLE) & (TCS_BUTTONS | TCS_BOTTOM | TCS_VERTICAL | TCS_OWNERDRAWFIXED))
    return DefSubclassProc(hwnd, msg, wp, lp);
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      PaintDarkTabs(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      PaintDarkTabs(hwnd, reinterpret_cast<HDC>(wp));
      return 0;
    default: return DefSubclassProc(hwnd, msg, wp, lp);
  }
}

// The parent's answer to a track bar's custom-draw stages: item drawing asked for,
// the channel drawn here as a dark rounded bar, thumb and tics left to the system.
bool DarkTrackBarCustomDraw(HDC dc, DWORD stage, DWORD_PTR item, const RECT& rect, LRESULT& answer) {
  if (stage == CDDS_PREPAINT) {
    answer = CDRF_NOTIFYITEMDRAW;
    return true;
  }
  if (stage != CDDS_ITEMPREPAINT) return false;
  if (item == TBCD_CHANNEL) {
    PaintDarkPrimitives(dc, DarkTrackBarChannelPrimitives(rect));
    answer = CDRF_SKIPDEFAULT;
  } else {
    answer = CDRF_DODEFAULT;
  }
  return true;
}

// Track bars: no erasing (the parent's dark face shows), and the channel drawn dark
// through the custom drawing its parent is asked for.
LRESULT CALLBACK TrackBarSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_ERASEBKGND) return 1;
  return DefSubclassProc(hwnd, msg, wp, lp);
}

LRESULT CALLBACK TrackBarParentSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  // The track bar's face (around its channel, thumb and tics) is the button face.
  if (msg == WM_CTLCOLORSTATIC && lp) {
    if (HasClass(reinterpret_cast<HWND>(lp), TRACKBAR_CLASSW)) {
      HDC dc = reinterpret_cast<HDC>(wp);
      SetBkColor(dc, DarkGetSysColor(COLOR_BTNFACE));
      SetTextColor(dc, DarkGetSysColor(COLOR_BTNTEXT));
      return reinterpret_cast<LRESULT>(DarkGetSysColorBrush(COLOR_BTNFACE));
    }
  }
  if (msg == WM_NOTIFY && lp) {
    const auto* header = reinterpret_cast<const NMHDR*>(lp);
    if (header->code == static_cast<UINT>(NM_CUSTOMDRAW) && HasClass(header->hwndFrom, TRACKBAR_CLASSW)) {
      auto* draw = reinterpret_cast<NMCUSTOMDRAW*>(lp);
      LRESULT answer = 0;
      if (DarkTrackBarCustomDraw(draw->hdc, draw->dwDrawStage, draw->dwItemSpec, draw->rc, answer)) return answer;
    }
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// ---- Tool bars ------------------------------------------------------------------

// A comctl32 tool bar draws its buttons, captions and separators in the system's
// own colours (its colour scheme is not the program's patched imports), and Wine
// has no dark visual style for it: a pressed or checked button came out light, its
// captions mid-grey. In dark mode the tool bar's parent answers its custom drawing
// (NM_CUSTOMDRAW, which the tool bar sends to its parent) and every button is drawn
// here whole; the separators are drawn over once the tool bar has painted, and the
// background is the button face.
// One button: its dark face by state, its image (from the disabled list when
// disabled, the hot list when hot, where the tool bar has them) and its caption in
// button text, grey text when disabled.
void PaintDarkToolButton(HWND bar, const NMCUSTOMDRAW& draw) {
  const int id = static_cast<int>(draw.dwItemSpec);
  const LRESULT tbState = SendMessageW(bar, TB_GETSTATE, static_cast<WPARAM>(id), 0);
  if (tbState == -1) return;
  const LRESULT index = SendMessageW(bar, TB_COMMANDTOINDEX, static_cast<WPARAM>(id), 0);
  const bool enabled = IsWindowEnabled(bar) && (tbState & TBSTATE_ENABLED) && !(draw.uItemState & CDIS_DISABLED);
  const bool pressed = (tbState & TBSTATE_PRESSED) != 0;
  const bool checked = (tbState & TBSTATE_CHECKED) != 0;
  const bool hot = (draw.uItemState & CDIS_HOT) || (index >= 0 && SendMessageW(bar, TB_GETHOTITEM, 0, 0) == index);
  const int state = DarkToolButtonState(enabled, pressed, checked, hot);
  HDC dc = draw.hdc;
  PaintDarkPrimitives(dc, DarkToolButtonPrimitives(1, state, draw.rc));

  TBBUTTONINFOW info{};
  info.cbSize = sizeof info;
  info.dwMask = TBIF_IMAGE;
  const bool hasInfo = SendMessageW(bar, TB_GETBUTTONINFOW, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info)) >= 0;
  auto imageList = [&](UINT msg) { return reinterpret_cast<HIMAGELIST>(SendMessageW(bar, msg, 0, 0)); };
  HIMAGELIST normal = imageList(TB_GETIMAGELIST), list = normal;
  if (HIMAGELIST other = !enabled ? imageList(TB_GETDISABLEDIMAGELIST) : hot ? imageList(TB_GETHOTIMAGELIST) : nullptr)
    list = other;
  const bool hasImage = hasInfo && list && info.iImage >= 0 && info.iImage < ImageList_GetImageCount(list);
  SIZE image{0, 0};
  if (hasImage) {
    int cx = 0, cy = 0;
    ImageList_GetIconSize(list, &cx, &cy);
    image = SIZE{cx, cy};
  }
  const LRESULT pad = SendMessageW(bar, TB_GETPADDING, 0, 0);
  const bool listStyle = (GetWindowLongPtrW(bar, GWL_STYLE) & TBSTYLE_LIST) != 0;
  const TToolButtonLayout layout =
      DarkToolButtonLayout(draw.rc, image, hasImage, listStyle, SIZE{LOWORD(pad), HIWORD(pad)}, pressed);
  if (hasImage) {
    if (enabled || list != normal) {
      ImageList_Draw(list, info.iImage, dc, layout.Image.left, layout.Image.top, ILD_TRANSPARENT);
    } else {
      // No disabled images: the normal one without its colour.
      IMAGELISTDRAWPARAMS params{};
      params.cbSize = sizeof params;
      params.himl = list;
      params.i = info.iImage;
      params.hdcDst = dc;
      params.x = layout.Image.left;
      params.y = layout.Image.top;
      params.rgbBk = CLR_NONE;
      params.rgbFg = CLR_DEFAULT;
      params.fStyle = ILD_TRANSPARENT;
      params.fState = ILS_SATURATE;
      if (!ImageList_DrawIndirect(&params))
        ImageList_Draw(list, info.iImage, dc, layout.Image.left, layout.Image.top, ILD_TRANSPARENT);
    }
  }

  const LRESULT length = SendMessageW(bar, TB_GETBUTTONTEXTW, static_cast<WPARAM>(id), 0);
  if (length <= 0) return;
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  SendMessageW(bar, TB_GETBUTTONTEXTW, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  const int saved = SaveDC(dc);
  if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(bar, WM_GETFONT, 0, 0))) SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, DarkGetSysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  const LRESULT ui = SendMessageW(bar, WM_QUERYUISTATE, 0, 0);
  UINT format = DT_SINGLELINE | DT_END_ELLIPSIS | ((ui & UISF_HIDEACCEL) ? DT_HIDEPREFIX : 0);
  format |= listStyle ? DT_LEFT | DT_VCENTER : hasImage ? DT_CENTER | DT_TOP : DT_CENTER | DT_VCENTER;
  RECT textRect = layout.Text;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect, format);
  RestoreDC(dc, saved);
}

// The separators, over what the tool bar drew for them.
void PaintDarkToolBarSeparators(HWND bar, HDC dc) {
  const int count = static_cast<int>(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    TBBUTTON button{};
    RECT r{};
    if (!SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button)) ||
        !(button.fsStyle & BTNS_SEP) || (button.fsState & TBSTATE_HIDDEN) ||
        !SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)))
      continue;
    PaintDarkPrimitives(dc, DarkToolBarSeparatorPrimitives(r));
  }
}

// The parent's answer to a tool bar's custom-draw stages (NMTBCUSTOMDRAW): item and
// post-paint notifications asked for; a background erase filled with the face;
// each button drawn here and the system's drawing of it skipped; the separators
// after the paint.
bool DarkToolBarCustomDraw(HWND bar, const NMCUSTOMDRAW& draw, LRESULT& answer) {
  switch (draw.dwDrawStage) {
    case CDDS_PREPAINT: answer = CDRF_NOTIFYITEMDRAW | CDRF_NOTIFYPOSTPAINT; return true;
    case CDDS_PREERASE:
      FillClientWithFace(bar, draw.hdc);
      answer = CDRF_SKIPDEFAULT;
      return true;
    case CDDS_ITEMPREPAINT:
      PaintDarkToolButton(bar, draw);
      answer = CDRF_SKIPDEFAULT;
      return true;
    case CDDS_POSTPAINT:
      PaintDarkToolBarSeparators(bar, draw.hdc);
      answer = CDRF_DODEFAULT;
      return true;
    default: return false;
  }
}

LRESULT CALLBACK ToolBarParentSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_NOTIFY && lp) {
    const auto* header = reinterpret_cast<const NMHDR*>(lp);
    if (header->code == static_cast<UINT>(NM_CUSTOMDRAW) && HasClass(header->hwndFrom, TOOLBARCLASSNAMEW)) {
      LRESULT answer = 0;
      if (DarkToolBarCustomDraw(header->hwndFrom, *reinterpret_cast<const NMCUSTOMDRAW*>(lp), answer)) return answer;
    }
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// Tool bars: the background in the face. A tool bar notifies the window it was
// made in, or the one TB_SETPARENT names later (not the parent SetParent gives it):
// that window is made to answer the custom drawing too.
LRESULT CALLBACK ToolBarSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  switch (msg) {
    case WM_ERASEBKGND:
      FillClientWithFace(hwnd, reinterpret_cast<HDC>(wp));
      return 1;
    case TB_SETPARENT:
      if (HWND notify = reinterpret_cast<HWND>(wp)) SetWindowSubclass(notify, ToolBarParentSubclassProc, 14, 0);
      break;
    default: break;
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

WNDPROC gTrueUpDownWndProc = nullptr;

// The class procedure of every spin control created after Enable.
LRESULT CALLBACK UpDownWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    const bool horizontal = GetWindowLongPtrW(hwnd, GWL_STYLE) & UDS_HORZ;
    PaintDarkPrimitives(dc, DarkUpDownPrimitives(client, horizontal, IsWindowEnabled(hwnd), ps.rcPaint));
    EndPaint(hwnd, &ps);
    return 0;
  }
  return gTrueUpDownWndProc ? CallWindowProcW(gTrueUpDownWndProc, hwnd, msg, wp, lp) : DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

void HookUpDownClass() {
  if (!gSystem.CreateWindowExW) return;
  HWND temporary = gSystem.CreateWindowExW(0, UPDOWN_CLASSW, L"", 0, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  if (!temporary) return;
  gTrueUpDownWndProc = reinterpret_cast<WNDPROC>(GetClassLongPtrW(temporary, GCLP_WNDPROC));
  if (gTrueUpDownWndProc) SetClassLongPtrW(temporary, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UpDownWindowProc));
  DestroyWindow(temporary);
}

namespace {

}  // namespace

HWND WINAPI DarkCreateWindowExW(DWORD exStyle, LPCWSTR cls, LPCWSTR name, DWORD style, int x, int y, int w, int h,
                                HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  // Child windows are the program's non-form windows: marked for DarkOpenThemeData;
  // their sunken client edge (light on a dark face) goes.
  if (style & WS_CHILD) exStyle = (exStyle | WS_EX_CONTEXTHELP) & ~static_cast<DWORD>(WS_EX_CLIENTEDGE);
  if (!gSystem.CreateWindowExW) return nullptr;
  HWND hwnd = gSystem.CreateWindowExW(exStyle, cls, name, style, x, y, w, h, parent, menu, instance, param);
  if (!hwnd) return hwnd;
  if ((style & (WS_VSCROLL | WS_HSCROLL)) && !SystemDrawsDarkScrollBars())
    DrawScrollBarsDark(hwnd, FrameScrollBarSubclassProc, 10);
  if (style & WS_CHILD) {
    wchar_t buf[64] = L"";
    GetClassNameW(hwnd, buf, 64);
    if (IsThemedControlClass(buf)) AllowDarkAndExplorerTheme(hwnd);
    if (_wcsicmp(buf, WC_BUTTONW) == 0 && !SystemDrawsDarkButtons()) {
      SetWindowSubclass(hwnd, ButtonSubclassProc, 11, 0);
    } else if (_wcsicmp(buf, WC_TABCONTROLW) == 0 && !SystemDrawsDarkTabs()) {
      SetWindowSubclass(hwnd, TabSubclassProc, 12, 0);
    } else if (_wcsicmp(buf, STATUSCLASSNAMEW) == 0) {
      SetWindowSubclass(hwnd, StatusBarSubclassProc, 4, 0);
    } else if (_wcsicmp(buf, WC_LISTBOXW) == 0) {
      SetWindowSubclass(hwnd, ListBoxSubclassProc, 2, 0);
    } else if (_wcsicmp(buf, WC_COMBOBOXW) == 0) {
      COMBOBOXINFO info{};
      info.cbSize = sizeof info;
      if (GetComboBoxInfo(hwnd, &info) && info.hwndList) {
        AllowDarkAndExplorerTheme(info.hwndList);
        // The drop-down list's own scroll bar, when it has more items than it shows.
        if (!SystemDrawsDarkScrollBars()) DrawScrollBarsDark(info.hwndList, FrameScrollBarSubclassProc, 10);
      }
      SetWindowSubclass(hwnd, ComboBoxSubclassProc, 3, 0);
    } else if (_wcsicmp(buf, TRACKBAR_CLASSW) == 0) {
      SetWindowSubclass(hwnd, TrackBarSubclassProc, 5, 0);
      // The custom-draw notification goes to the parent: its channel answer is given there.
      if (parent) SetWindowSubclass(parent, TrackBarParentSubclassProc, 6, 0);
    } else if (_wcsicmp(buf, TOOLBARCLASSNAMEW) == 0) {
      SetWindowSubclass(hwnd, ToolBarSubclassProc, 13, 0);
      if (parent) SetWindowSubclass(parent, ToolBarParentSubclassProc, 14, 0);
    } else if (_wcsicmp(buf, WC_SCROLLBARW) == 0 && !SystemDrawsDarkScrollBars()) {
      DrawScrollBarsDark(hwnd, ScrollBarSubclassProc, 7);
      InvalidateRect(hwnd, nullptr, TRUE);
    }
  } else {
    AllowDarkMode(hwnd);
    SetDarkTitleBar(hwnd, gBuild);
    if (style & WS_CAPTION) SetWindowSubclass(hwnd, FormSubclassProc, 0, 0);
  }
  return hwnd;
}

}  // namespace darkmode
}  // namespace lorimand

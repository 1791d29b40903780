// Dark mode's menus: the program's menu bars and popup menus made owner-drawn and
// drawn in the dark menu parts, through the hooks of TrackPopupMenu(Ex) and SetMenu.
#include "GUI/Windows.DarkMode.Menus.h"

#include <commctrl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Forms/Forms.Types.h"
#include "GUI/Windows.DarkMode.h"
#include "GUI/Windows.DarkTheme.h"

namespace lorimand {
namespace darkmode {
namespace {

// ---- Menus ----------------------------------------------------------------------

// The system draws menu items in its own colours whatever the palette says (black
// text on the dark background). In dark mode the program's menus (the menu bars it
// sets and the popup menus it opens) are made owner-drawn: their owner window is
// asked to measure and draw every item, which is done here in the dark menu parts.
// Each item keeps its text; its item data points to the record below.
struct TDarkMenuItem {
  HMENU Menu = nullptr;
  UINT Position = 0;
  bool Bar = false;
};
// Records by menu, for the menus made owner-drawn; those of destroyed menus are let
// go when the next menu is made owner-drawn.
std::map<HMENU, std::vector<std::unique_ptr<TDarkMenuItem>>>& DarkMenus() {
  static auto* menus = new std::map<HMENU, std::vector<std::unique_ptr<TDarkMenuItem>>>();
  return *menus;
}

// The record an item's data names, when it is one of these menus' items.
const TDarkMenuItem* DarkMenuItemOf(ULONG_PTR data) {
  const auto* item = reinterpret_cast<const TDarkMenuItem*>(data);
  if (!item) return nullptr;
  auto it = DarkMenus().find(item->Menu);
  if (it == DarkMenus().end()) return nullptr;
  for (const auto& record : it->second)
    if (record.get() == item) return item;
  return nullptr;
}

void MakeMenuOwnerDrawn(HMENU menu, bool bar) {
  if (!menu || !IsMenu(menu)) return;
  auto& menus = DarkMenus();
  for (auto it = menus.begin(); it != menus.end();) it = IsMenu(it->first) ? std::next(it) : menus.erase(it);
  auto& records = menus[menu];
  records.clear();
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_SUBMENU;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) continue;
    records.push_back(std::make_unique<TDarkMenuItem>(TDarkMenuItem{menu, static_cast<UINT>(i), bar}));
    MENUITEMINFOW change{};
    change.cbSize = sizeof change;
    change.fMask = MIIM_FTYPE | MIIM_DATA;
    change.fType = info.fType | MFT_OWNERDRAW;
    change.dwItemData = reinterpret_cast<ULONG_PTR>(records.back().get());
    SetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &change);
    if (info.hSubMenu) MakeMenuOwnerDrawn(info.hSubMenu, false);
  }
}

// What an owner-drawn item shows: its text (the part after a TAB is the shortcut),
// whether it is a separator, and whether it opens a submenu.
struct TMenuItemText {
  std::wstring Text, ShortCut;
  bool Separator = false, Submenu = false, Radio = false;
};
TMenuItemText MenuItemText(const TDarkMenuItem& item) {
  TMenuItemText out;
  wchar_t buffer[512] = L"";
  MENUITEMINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_FTYPE | MIIM_SUBMENU | MIIM_STRING;
  info.dwTypeData = buffer;
  info.cch = 512;
  if (!GetMenuItemInfoW(item.Menu, item.Position, TRUE, &info)) return out;
  out.Separator = (info.fType & MFT_SEPARATOR) != 0;
  out.Submenu = info.hSubMenu != nullptr;
  out.Radio = (info.fType & MFT_RADIOCHECK) != 0;
  std::wstring text(buffer);
  const size_t tab = text.find(L'\t');
  out.Text = text.substr(0, tab);
  if (tab != std::wstring::npos) out.ShortCut = text.substr(tab + 1);
  return out;
}

// The font menus are drawn in (the system's menu font, kept for the process).
HFONT DarkMenuFont() {
  static HFONT font = [] {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
      return CreateFontIndirectW(&metrics.lfMenuFont);
    return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return font;
}

SIZE MenuTextSize(HDC dc, const std::wstring& text) {
  RECT r{0, 0, 0, 0};
  if (!text.empty()) DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_SINGLELINE);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Popup items: a square gutter as high as the item for the check mark, the text 4
// pixels after it, the shortcut 24 pixels after the text, room for the arrow at the
// right; separators 9 pixels high. Bar items: the text with 8 pixels either side.
void MeasureDarkMenuItem(const TDarkMenuItem& item, MEASUREITEMSTRUCT& measure) {
  const TMenuItemText text = MenuItemText(item);
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, DarkMenuFont());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  const SIZE caption = MenuTextSize(dc, text.Text), shortCut = MenuTextSize(dc, text.ShortCut);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  if (item.Bar) {
    measure.itemWidth = static_cast<UINT>(caption.cx + 16);
    measure.itemHeight = static_cast<UINT>(std::max<LONG>(tm.tmHeight + 4, GetSystemMetrics(SM_CYMENU) - 1));
    return;
  }
  if (text.Separator) {
    measure.itemWidth = 1;
    measure.itemHeight = 9;
    return;
  }
  const int height = tm.tmHeight + 8;
  measure.itemHeight = static_cast<UINT>(height);
  measure.itemWidth =
      static_cast<UINT>(height + 4 + caption.cx + (shortCut.cx ? 24 + shortCut.cx : 0) + height);
}

void DrawDarkMenuItem(const TDarkMenuItem& item, const DRAWITEMSTRUCT& draw) {
  const TMenuItemText text = MenuItemText(item);
  HDC dc = draw.hDC;
  const RECT rc = draw.rcItem;
  const bool disabled = (draw.itemState & (ODS_DISABLED | ODS_GRAYED)) != 0;
  const bool selected = (draw.itemState & (ODS_SELECTED | ODS_HOTLIGHT)) != 0 && !disabled;
  const int saved = SaveDC(dc);
  if (item.Bar) {
    PaintDarkPrimitives(dc, DarkMenuPrimitives(7, selected ? 2 : 1, rc));
  } else if (text.Separator) {
    PaintDarkPrimitives(dc, DarkMenuPrimitives(15, 1, rc));
    RestoreDC(dc, saved);
    return;
  } else {
    PaintDarkPrimitives(dc, DarkMenuPrimitives(14, selected ? 2 : 1, rc));
  }
  SelectObject(dc, DarkMenuFont());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, DarkGetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
  const UINT prefix = (draw.itemState & ODS_NOACCEL) ? DT_HIDEPREFIX : 0;
  if (item.Bar) {
    RECT r = rc;
    DrawTextW(dc, text.Text.c_str(), static_cast<int>(text.Text.size()), &r,
              DT_SINGLELINE | DT_VCENTER | DT_CENTER | prefix);
  } else {
    const int gutter = rc.bottom - rc.top;
    if (draw.itemState & ODS_CHECKED) {
      const RECT box{rc.left, rc.top, rc.left + gutter, rc.bottom};
      PaintDarkPrimitives(dc, DarkMenuPrimitives(12, 1, box));
      PaintDarkPrimitives(dc, DarkMenuCheckPrimitives(box, text.Radio));
    }
    RECT r{rc.left + gutter + 4, rc.top, rc.right - gutter, rc.bottom};
    DrawTextW(dc, text.Text.c_str(), static_cast<int>(text.Text.size()), &r, DT_SINGLELINE | DT_VCENTER | prefix);
    if (!text.ShortCut.empty())
      DrawTextW(dc, text.ShortCut.c_str(), static_cast<int>(text.ShortCut.size()), &r,
                DT_SINGLELINE | DT_VCENTER | DT_RIGHT | DT_NOPREFIX);
    if (text.Submenu) {
      const RECT area{rc.right - gutter, rc.top, rc.right, rc.bottom};
      PaintDarkPrimitives(dc, DarkMenuArrowPrimitives(area));
      RestoreDC(dc, saved);
      // The system draws its own (black) arrow after this unless its place is clipped away.
      ExcludeClipRect(dc, area.left, area.top, area.right, area.bottom);
      return;
    }
  }
  RestoreDC(dc, saved);
}

// The owner of a dark menu measures and draws its items.
LRESULT CALLBACK MenuOwnerSubclassProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT_PTR, DWORD_PTR) {
  if (msg == WM_MEASUREITEM && wp == 0 && lp) {
    auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
    if (measure->CtlType == ODT_MENU)
      if (const TDarkMenuItem* item = DarkMenuItemOf(measure->itemData)) {
        MeasureDarkMenuItem(*item, *measure);
        return TRUE;
      }
  } else if (msg == WM_DRAWITEM && wp == 0 && lp) {
    const auto* draw = reinterpret_cast<const DRAWITEMSTRUCT*>(lp);
    if (draw->CtlType == ODT_MENU)
      if (const TDarkMenuItem* item = DarkMenuItemOf(draw->itemData)) {
        DrawDarkMenuItem(*item, *draw);
        return TRUE;
      }
  }
  return DefSubclassProc(hwnd, msg, wp, lp);
}

// A menu about to be shown by its owner: dark background, owner-drawn items.
void PrepareDarkMenu(HMENU menu, HWND owner, bool bar) {
  if (!menu) return;
  SetMenuBackground(menu);
  MakeMenuOwnerDrawn(menu, bar);
  if (owner) SetWindowSubclass(owner, MenuOwnerSubclassProc, 15, 0);
}

}  // namespace

BOOL WINAPI DarkTrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND hwnd, LPTPMPARAMS params) {
  PrepareDarkMenu(menu, hwnd, false);
  return gSystem.TrackPopupMenuEx ? gSystem.TrackPopupMenuEx(menu, flags, x, y, hwnd, params) : FALSE;
}
BOOL WINAPI DarkTrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND hwnd, const RECT* rect) {
  PrepareDarkMenu(menu, hwnd, false);
  return gSystem.TrackPopupMenu ? gSystem.TrackPopupMenu(menu, flags, x, y, reserved, hwnd, rect) : FALSE;
}
BOOL WINAPI DarkSetMenu(HWND hwnd, HMENU menu) {
  PrepareDarkMenu(menu, hwnd, true);
  return gSystem.SetMenu ? gSystem.SetMenu(hwnd, menu) : FALSE;
}

}  // namespace darkmode
}  // namespace lorimand

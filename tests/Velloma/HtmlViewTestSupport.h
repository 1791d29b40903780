#pragma once
// What the HTML view's window tests share: the square test font made visible to
// DirectWrite, and a form holding one view that fills its client area.

#include "FormsTestSupport.h"
#include "Velloma/View/Velloma.HtmlView.h"

#include <windows.h>

#include <string>

namespace lorimand::test {

// Registers tests/Velloma/data/layout/square.ttf as the installed family "LayoutSquare"
// (every glyph, the space included, a filled square of the em). DirectWrite reads the
// machine's font list once per process, so the first call happens before any test.
inline bool InstallSquareFont() {
  const std::wstring unixPath = Utf8ToWide(std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/layout/square.ttf");
  wchar_t full[MAX_PATH] = {};
  if (!GetFullPathNameW(unixPath.c_str(), MAX_PATH, full, nullptr))
    return false;
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Fonts", 0, nullptr, 0,
                      KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExW(key, L"LayoutSquare (TrueType)", 0, REG_SZ, reinterpret_cast<const BYTE*>(full),
                                static_cast<DWORD>((wcslen(full) + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}
inline const bool kSquareFontInstalled = InstallSquareFont();
inline bool SquareFontInstalled() { return kSquareFontInstalled; }

// A form with one view filling a client area of the given size, shown and painted.
struct TViewForm {
  TTestForm<> Form;
  TVellomaHtmlView* View = nullptr;
  int Paints = 0;
  explicit TViewForm(int w = 420, int h = 320) {
    Form->SetClientSize(w, h);
    View = MakeOwned<TVellomaHtmlView>(Form.Form);
    View->SetBorderStyle(TBorderStyle::bsNone);
    View->SetAlign(TAlign::alClient);
    View->SetParent(Form.Form);
    View->SetOnAfterPaint([this](TObject*) { ++Paints; });
    Form->Show();
    View->SetFocus();
    PumpUntil([&] { return IsWindowVisible(Form->Handle()) && Paints > 0; });
  }
  HWND H() const { return View->WindowHandle(); }
  // Repaints the whole view now.
  void Repaint() {
    const int before = Paints;
    RedrawWindow(H(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    PumpUntil([&] { return Paints > before; });
    PumpPending();
  }
  // Loads a page and waits until it has been painted.
  void Load(const std::string& html) {
    View->LoadHtml(html, "");
    Repaint();
  }
};

}  // namespace lorimand::test

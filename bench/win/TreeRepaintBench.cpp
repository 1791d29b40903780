// The tree's window: a full repaint of a 1920 x 1080 tree of 10 000 rows and five
// columns (through the window, and the paint alone into a memory bitmap), and one
// line of scrolling, with the area that scrolling one line leaves to repaint.
// The virtual screen must hold the window: LORIMAND_SCREEN=2560x1440x24 for
// scripts/wine-run's own display.
#include <windows.h>
#include <objbase.h>

#include <string>

#include "Brandelt/Brandelt.Window.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Form.h"
#include "TreeWindowFixture.h"
#include "WinBench.h"

using namespace lorimand;

using bench::Pump;

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bench::TWinBench b("TreeRepaintBench");
  constexpr int kWidth = 1920, kHeight = 1080;
  TBaseVirtualTree* tree = test::NewDemoTree(10000);
  test::AddColumn(tree, "Issuer", 400);
  test::AddColumn(tree, "Serial", 400);
  test::SetOption(tree, test::TDemoOption::FullRowSelect, true);
  TForm* form = MakeForm<TForm>(&Application());
  form->SetBorderStyle(TFormBorderStyle::bsNone);
  form->SetBounds(0, 0, kWidth, kHeight);
  auto* window = MakeOwned<TVirtualTreeWindow>(form, tree);
  window->SetAlign(TAlign::alClient);
  window->SetParent(form);
  form->Show();
  window->SetFocus();
  Pump();
  test::Select(tree, 5, true);
  HWND h = window->Handle();
  RECT client{};
  GetClientRect(h, &client);
  b.Note("tree client area", std::to_string(client.right) + " x " + std::to_string(client.bottom));
  if (GetSystemMetrics(SM_CXSCREEN) < kWidth || GetSystemMetrics(SM_CYSCREEN) < kHeight)
    b.Note("screen smaller than the tree", std::to_string(GetSystemMetrics(SM_CXSCREEN)) + " x " +
                                              std::to_string(GetSystemMetrics(SM_CYSCREEN)));

  b.Measure("full repaint 1920x1080, 10000 rows, 5 columns", 60, [&] {
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOERASE);
  }, 16.0);
  b.Note("rows painted per full repaint", std::to_string(window->Painter().LastPaintedRows()));

  // The paint alone, into a memory bitmap of the client's size (no window surface).
  HDC screen = GetDC(h);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  HGDIOBJ old = SelectObject(memory, bitmap);
  b.Measure("paint into a memory bitmap (WM_PRINTCLIENT)", 60, [&] {
    SendMessageW(h, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  }, 16.0);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(h, screen);

  // One line down: the window's pixels move, only the uncovered band is invalid.
  HRGN region = CreateRectRgn(0, 0, 0, 0);
  long long area = 0;
  int bands = 0, rows = 0;
  b.Measure("scroll one line (and repaint what it uncovers)", 60, [&] {
    SendMessageW(h, WM_VSCROLL, SB_LINEDOWN, 0);
    RECT box{};
    if (GetUpdateRgn(h, region, FALSE) != NULLREGION && GetRgnBox(region, &box) != NULLREGION) {
      area += static_cast<long long>(box.right - box.left) * (box.bottom - box.top);
      ++bands;
    }
    UpdateWindow(h);
    rows += window->Painter().LastPaintedRows();
  });
  SendMessageW(h, WM_VSCROLL, SB_ENDSCROLL, 0);
  DeleteObject(region);
  const long long full = static_cast<long long>(client.right) * client.bottom;
  if (bands > 0)
    b.Note("area repainted per line scrolled",
           std::to_string(area / bands) + " px of " + std::to_string(full) + " (" +
               std::to_string(100.0 * static_cast<double>(area) / bands / static_cast<double>(full)).substr(0, 4) +
               " %), rows painted " + std::to_string(static_cast<double>(rows) / bands).substr(0, 4));
  // The same without visual styles (plain header and check boxes).
  test::SetThemeAware(tree, false);
  b.Measure("full repaint, plain header", 60, [&] {
    RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOERASE);
  }, 16.0);
  form->Free();
  test::FreeDemoTree(tree);
  return b.Finish();
}

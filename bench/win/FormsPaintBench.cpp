// Baseline for the Windows benchmarks: how long Wine takes to repaint a plain
// form of the size the program's main window opens at, so that the figures of
// the trees, views and canvases can be read against it.
#include <windows.h>
#include <objbase.h>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Form.h"
#include "WinBench.h"

using namespace lorimand;

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bench::TWinBench b("FormsPaintBench");
  TForm* form = MakeForm<TForm>(&Application());
  form->SetClientSize(1280, 800);
  form->Show();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  b.Measure("plain form repaint 1280x800", 50, [&] {
    RedrawWindow(form->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  });
  form->Free();
  return b.Finish();
}

// The HTML view in a window: loading and first paint of a history page of 1 500 rows
// (the detail panel's history table), and one repaint after a scroll step, which
// only moves the drawing offset (target 16 ms, one frame at 60 Hz).
#include <windows.h>
#include <objbase.h>

#include <string>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Form.h"
#include "Velloma/Velloma.Canvas.D2D.h"
#include "Velloma/Velloma.HtmlView.h"
#include "../HistoryPage.h"
#include "WinBench.h"

using namespace lorimand;

using bench::Pump;

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bench::TWinBench b("HtmlViewBench");
  TForm* form = MakeForm<TForm>(&Application());
  form->SetClientSize(800, 600);
  // The first view of the process makes the Direct2D device (under Wine a Direct3D
  // device as well); every later one shares it.
  TVellomaHtmlView* view = nullptr;
  b.Measure("first view created", 1, [&] { view = MakeOwned<TVellomaHtmlView>(form); }, 0, 0);
  b.Measure("another view created and freed", 10, [&] { MakeOwned<TVellomaHtmlView>(form)->Free(); });
  view->SetAlign(TAlign::alClient);
  view->SetParent(form);
  form->Show();
  Pump();
  const std::string page = bench::HistoryPage(1500);
  int paints = 0;
  view->SetOnAfterPaint([&](TObject*) { ++paints; });
  // What one Direct2D frame costs without a page: the floor of every repaint.
  b.Measure("empty view repaint 800x600", 30, [&] {
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  });
  b.Measure("load and first paint, 1 500 history rows", 10, [&] {
    view->LoadHtml(page, "");
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }, 300.0, 1);
  b.Note("content height (CSS px)", std::to_string(view->Core().ContentHeight()));
  // The parts of the first paint: parsing and styling, then layout and drawing.
  b.Measure("  of which LoadHtml (parse, style)", 5, [&] { view->LoadHtml(page, ""); }, 0, 1);
  b.Measure("  of which layout and full paint", 5, [&] {
    view->Core().Resize();  // lays out again at the next paint, without parsing
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }, 0, 1);
  b.Measure("full repaint, laid out", 10, [&] {
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  });
  // A scroll step as the Down key makes it: the pixels on screen move and only the
  // uncovered band and the scroll-bar column are drawn.
  b.Measure("Down key: scroll by 40 px and repaint", 60, [&] {
    view->Core().KeyDown(VK_DOWN, false, false);
    UpdateWindow(view->Handle());
  }, 16.0);
  {
    // The band alone, drawn into a memory bitmap: the page's share of a scroll step.
    HDC mem = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = 800;
    bi.bmiHeader.biHeight = -600;  // holds the band and the column
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, dib);
    b.Measure("  of which the 800x40 band", 30, [&] {
      view->VellomaCanvas()->SetSize(800, 40);
      view->Core().PaintRect(reinterpret_cast<TVellomaCanvasDC>(mem), 0, 560, 800, 40);
    });
    int32_t left = 0, width = 0;
    view->Core().ScrollbarColumn(left, width);
    b.Measure("  of which the scroll-bar column", 30, [&] {
      view->VellomaCanvas()->SetSize(width, 600);
      view->Core().PaintRect(reinterpret_cast<TVellomaCanvasDC>(mem), left, 0, width, 600);
    });
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
  }
  b.Measure("wheel notch at zoom 1.1 (full repaint)", 10, [&] {
    view->Core().SetZoom(1.1);
    view->Core().MouseWheel(-120, false, 10, 10);
    UpdateWindow(view->Handle());
  });
  b.Note("paints", std::to_string(paints));
  if (auto* d2d = dynamic_cast<TVellomaD2DCanvas*>(view->VellomaCanvas())) {
    const TVellomaD2DCanvas::TTextCounters& c = d2d->TextCounters();
    b.Note("fonts made", std::to_string(c.FontsMade));
    b.Note("text widths measured", std::to_string(c.WidthsMeasured));
    b.Note("text images made / drawn", std::to_string(c.ImagesMade) + " / " + std::to_string(c.ImagesDrawn));
    b.Note("texts drawn directly", std::to_string(c.DrawnDirectly));
    b.Note("texts drawn for gathered words", std::to_string(c.Runs));
  }
  form->Free();
  return b.Finish();
}

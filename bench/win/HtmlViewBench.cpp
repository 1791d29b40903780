// The HTML view in a window: loading and first paint of a history page of 1 500 rows
// (the detail panel's history table), and one repaint after a scroll step, which
// only moves the drawing offset (target 16 ms, one frame at 60 Hz). The paints say
// where their Direct2D frames' time goes, and the floor of an empty frame is measured
// for a whole view and for a scroll step's band.
#include <windows.h>
#include <objbase.h>
#include <d2d1.h>

#include <cstdio>
#include <functional>
#include <string>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Form.h"
#include "Velloma/View/Velloma.Canvas.D2D.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "../HistoryPage.h"
#include "WinBench.h"

using namespace lorimand;

namespace {

// A 32-bit top-down DIB selected into a memory device context.
struct TMemoryBitmap {
  HDC Dc = nullptr;
  TUniqueHBitmap Bitmap;
  HGDIOBJ Old = nullptr;
  TMemoryBitmap(int w, int h) {
    Dc = CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    Bitmap = CreateTopDownDib(nullptr, w, h, bits);
    Old = SelectObject(Dc, Bitmap.get());
  }
  ~TMemoryBitmap() {
    SelectObject(Dc, Old);
    DeleteDC(Dc);
  }
};

}  // namespace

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
  auto* d2d = dynamic_cast<TVellomaD2DCanvas*>(view->VellomaCanvas());
  // Times a paint and says where its Direct2D frames' time went: binding and beginning,
  // EndDraw (Direct2D's own drawing and the copy to the device context) and the rest,
  // our drawing calls and the window's work.
  auto measureSplit = [&](const std::string& name, int iterations, const std::function<void()>& body,
                          double target = 0, int warmup = 2) {
    for (int i = 0; i < warmup; ++i) body();
    if (d2d) d2d->ResetFrameCounters();
    LARGE_INTEGER f{}, a{}, z{};
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&a);
    b.Measure(name, iterations, body, target, 0);
    QueryPerformanceCounter(&z);
    if (!d2d) return;
    const TVellomaD2DCanvas::TFrameCounters& c = d2d->FrameCounters();
    const double n = iterations;
    const double total = double(z.QuadPart - a.QuadPart) * 1000.0 / double(f.QuadPart) / n;
    char line[200];
    std::snprintf(line, sizeof line,
                  "%.2f frames of %.0f px; begin %.3f, EndDraw %.3f, %.2f text frames %.3f, rest %.3f ms",
                  double(c.Frames) / n, c.Frames ? double(c.Pixels) / double(c.Frames) : 0.0,
                  c.BeginSeconds * 1000 / n, c.EndDrawSeconds * 1000 / n, double(c.TextFrames) / n,
                  c.TextSeconds * 1000 / n, total - (c.BeginSeconds + c.EndDrawSeconds + c.TextSeconds) * 1000 / n);
    b.Note("  per run (mean)", line);
  };
  {
    // The floor of a Direct2D frame under Wine for a whole view and for a scroll step's
    // band: an empty frame into a memory bitmap through the view's canvas (bound at
    // every frame), and with a target of its own bound once.
    TMemoryBitmap mem(800, 600);
    for (const auto& [w, h] : {std::pair{800, 600}, std::pair{800, 40}, std::pair{14, 600}}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      measureSplit("empty frame " + size + " (bound each frame)", 30, [&] {
        d2d->SetSize(w, h);
        d2d->BeginDraw(reinterpret_cast<TVellomaCanvasDC>(mem.Dc));
        d2d->EndDraw();
      });
    }
    ID2D1Factory* factory = nullptr;
    ID2D1DCRenderTarget* target = nullptr;
    D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), nullptr,
                      reinterpret_cast<void**>(&factory));
    D2D1_RENDER_TARGET_PROPERTIES props{};
    props.pixelFormat = D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
    if (factory && SUCCEEDED(factory->CreateDCRenderTarget(&props, &target))) {
      for (const auto& [w, h] : {std::pair{800, 600}, std::pair{800, 40}}) {
        RECT r{0, 0, w, h};
        target->BindDC(mem.Dc, &r);
        b.Measure("empty frame " + std::to_string(w) + "x" + std::to_string(h) + " (bound once)", 30, [&] {
          target->BeginDraw();
          target->EndDraw();
        });
      }
      target->Release();
    }
    if (factory) factory->Release();
    // Copying pixels to the window: the whole view, and moving them on screen.
    HDC window = GetDC(view->Handle());
    b.Measure("BitBlt 800x600 memory bitmap to the window", 30, [&] {
      BitBlt(window, 0, 0, 800, 600, mem.Dc, 0, 0, SRCCOPY);
      GdiFlush();
    });
    b.Measure("BitBlt 800x40 memory bitmap to the window", 30, [&] {
      BitBlt(window, 0, 560, 800, 40, mem.Dc, 0, 0, SRCCOPY);
      GdiFlush();
    });
    ReleaseDC(view->Handle(), window);
    b.Measure("ScrollWindowEx by 40 px (no paint)", 30, [&] {
      ScrollWindowEx(view->Handle(), 0, -40, nullptr, nullptr, nullptr, nullptr, 0);
      GdiFlush();
    });
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }
  const std::string page = bench::HistoryPage(1500);
  int paints = 0;
  view->SetOnAfterPaint([&](TObject*) { ++paints; });
  // What one Direct2D frame costs without a page: the floor of every repaint.
  b.Measure("empty view repaint 800x600", 30, [&] {
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  });
  measureSplit("load and first paint, 1 500 history rows", 10, [&] {
    view->LoadHtml(page, "");
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }, 300.0, 1);
  b.Note("content height (CSS px)", std::to_string(view->Core().ContentHeight()));
  // The parts of the first paint: parsing and styling, then layout and drawing.
  b.Measure("  of which LoadHtml (parse, style)", 5, [&] { view->LoadHtml(page, ""); }, 0, 1);
  measureSplit("  of which layout and full paint", 5, [&] {
    view->Core().Resize();  // lays out again at the next paint, without parsing
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }, 0, 1);
  measureSplit("full repaint, laid out", 10, [&] {
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  });
  // A scroll step as the Down key makes it: the view keeps the drawn rows in its back
  // buffer and draws only rows it lacks (with more rows ahead, so most steps draw none).
  measureSplit("Down key: scroll by 40 px and repaint", 60, [&] {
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
    measureSplit("  of which the 800x40 band", 30, [&] {
      view->VellomaCanvas()->SetSize(800, 40);
      view->Core().PaintRect(reinterpret_cast<TVellomaCanvasDC>(mem), 0, 560, 800, 40);
    });
    int32_t left = 0, width = 0;
    view->Core().ScrollbarColumn(left, width);
    measureSplit("  scroll-bar column via Direct2D (view: software)", 30, [&] {
      view->VellomaCanvas()->SetSize(width, 600);
      view->Core().PaintRect(reinterpret_cast<TVellomaCanvasDC>(mem), left, 0, width, 600);
    });
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
  }
  // At zoom 1.1 a notch moves 44 whole device pixels (the back buffer is kept); at
  // 1.01, 40.4 pixels, which no move of pixels can show: every notch repaints whole.
  for (const double zoom : {1.1, 1.01}) {
    view->Core().SetZoom(zoom);
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    measureSplit("wheel notch at zoom " + std::to_string(zoom).substr(0, 4), 10, [&] {
      view->Core().MouseWheel(-120, false, 10, 10);
      UpdateWindow(view->Handle());
    });
  }
  b.Note("paints", std::to_string(paints));
  if (d2d) {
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

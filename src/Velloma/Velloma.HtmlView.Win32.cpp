/*
 * Carries traffic both ways between a window and its page core. Mouse, key, size and paint events
 * call into FCore, and the core answers through the lambdas set in the constructor, which capture
 * this and work on the window. A scroll by whole device pixels shifts what is already on screen;
 * the band it uncovers comes back as part of the window's update region, which PaintCanvas draws
 * piece by piece. FCore is null until late in the constructor, so the event handlers test it
 * before use.
 */
#include "Velloma/Velloma.HtmlView.h"

#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Velloma/Velloma.Document.h"

#include <windows.h>
#include <imm.h>

#include <cmath>
#include <vector>

namespace lorimand {

namespace {
constexpr uint32_t kCaretBlinkMs = 530;
}

TVellomaHtmlView::TVellomaHtmlView(TComponent* owner) : TVellomaCustomControl(owner) {
  // FCore stays null until the end: size changes made here reach no core.
  SetBorderStyle(TBorderStyle::bsSingle);
  SetColor(clWhite);
  SetBounds(Left(), Top(), 400, 300);
  FCore = std::make_unique<TVellomaHtmlViewCore>(VellomaCanvas());
  TVellomaHtmlViewCore& core = *FCore;
  core.Owner = this;
  core.OnInvalidate = [this] { Invalidate(); };
  core.OnSetCursor = [this](int32_t kind) { SetCursorKind(kind); };
  core.OnSetFocus = [this] {
    if (HandleAllocated() && CanFocus() && !Focused())
      SetFocus();
  };
  core.OnGetClientWidth = [this] { return static_cast<float>(ClientWidth()); };
  core.OnGetClientHeight = [this] { return static_cast<float>(ClientHeight()); };
  core.OnGetScale = [this] { return GetScale(); };
  core.OnGetBackgroundColor = [this] { return GetBackgroundColor(); };
  core.OnSetClipboardText = [](const std::string& text) { Clipboard().SetAsText(text); };
  core.OnGetClipboardText = [] { return Clipboard().AsText(); };
  core.OnScrollContent = [this](float oldY, float newY) { ScrollContent(oldY, newY); };
  // Invalidates the column over the full client height, so the thumb's old and new places are both
  // repainted. FALSE leaves the background unerased, which avoids a flash before the paint.
  core.OnInvalidateScrollbar = [this] {
    if (!HandleAllocated())
      return;
    int32_t left = 0, width = 0;
    FCore->ScrollbarColumn(left, width);
    RECT r{left, 0, left + width, ClientHeight()};
    InvalidateRect(WindowHandle(), &r, FALSE);
  };
  core.OnGetTickCount = [] { return static_cast<uint64_t>(GetTickCount64()); };
  // Switching the timer off and on starts a full interval anew, so a caret that has just moved is
  // not blinked away by a tick already under way.
  core.OnRestartCaretTimer = [this] {
    FCaretTimer->SetEnabled(false);
    FCaretTimer->SetEnabled(true);
  };
  core.OnUpdateImeWindow = [this] { UpdateImeWindow(); };
  FCaretTimer = std::make_unique<TTimer>(nullptr);
  FCaretTimer->SetInterval(kCaretBlinkMs);
  FCaretTimer->SetOnTimer([this](TObject*) { FCore->CaretTimerTick(); });
  FCaretTimer->SetEnabled(true);
}

TVellomaHtmlView::~TVellomaHtmlView() {
  // The timer goes first: its callback uses FCore without a test, so it must not tick once the
  // core is gone.
  FCaretTimer.reset();
  FCore.reset();
}

void TVellomaHtmlView::LoadHtml(const std::string& html, const std::string& baseUrl) { FCore->LoadHtml(html, baseUrl); }

void TVellomaHtmlView::Loaded() {
  if (FCore)
    FCore->ReloadIfText();
}

void TVellomaHtmlView::Resize() {
  TVellomaCustomControl::Resize();
  if (FCore)
    FCore->Resize();
}

void TVellomaHtmlView::ScrollContent(float oldY, float newY) {
  if (!HandleAllocated())
    return;
  // Only whole device pixels can be moved: any fraction would place the moved
  // content differently from a fresh paint.
  const double zs = FCore->ZoomScale();
  const double a = oldY * zs, b = newY * zs;
  // Positive dy moves the content down. At a zoom scale of 1.5, scrolling from 100 to 120 gives a
  // = 150, b = 180 and dy = -30: the picture moves up 30 pixels and 30 rows at the bottom need
  // paint.
  const double dy = a - b;
  // The 1e-3 tolerance absorbs rounding noise in the products. A step of a whole client height or
  // more leaves no pixels worth moving, so it takes the full repaint too.
  if (std::fabs(a - std::nearbyint(a)) > 1e-3 || std::fabs(b - std::nearbyint(b)) > 1e-3 ||
      std::fabs(dy) >= ClientHeight() || !IsWindowVisible(WindowHandle())) {
    Invalidate();
    return;
  }
  ScrollWindowEx(WindowHandle(), 0, static_cast<int>(std::nearbyint(dy)), nullptr, nullptr, nullptr, nullptr,
                 SW_INVALIDATE);
}

void TVellomaHtmlView::PaintCanvas() {
  if (!FCore || !VellomaCanvas())
    return;
  HDC dc = reinterpret_cast<HDC>(GetPaintHandle());
  const RECT client = ClientRect();
  // The parts of the window that need paint (after a scroll: the uncovered band and the
  // scroll-bar column); each is drawn as a frame of its own size.
  std::vector<RECT> parts;
  if (HRGN region = CreateRectRgn(0, 0, 0, 0)) {
    // The region comes in screen coordinates, hence the shift by the client origin below. A result
    // other than 1 means there is none to use; parts then stays empty and the whole client area is
    // drawn.
    if (GetRandomRgn(dc, region, SYSRGN) == 1) {
      const POINT origin = ClientToScreen(POINT{0, 0});
      OffsetRgn(region, -origin.x, -origin.y);
      // The first call only asks for the size in bytes, the second fills the buffer. A failed
      // query gives 0, which the size test below turns away before the header is read.
      const DWORD size = GetRegionData(region, 0, nullptr);
      std::vector<uint8_t> buffer(size);
      auto* data = reinterpret_cast<RGNDATA*>(buffer.data());
      if (size >= sizeof(RGNDATAHEADER) && GetRegionData(region, size, data) == size) {
        const RECT* rects = reinterpret_cast<const RECT*>(data->Buffer);
        for (DWORD i = 0; i < data->rdh.nCount; ++i) {
          RECT r{};
          if (IntersectRect(&r, &rects[i], &client))
            parts.push_back(r);
        }
      }
    }
    DeleteObject(region);
  }
  // Many small pieces cost more as frames of their own than one frame over all.
  if (parts.size() > 4) {
    RECT all = parts.front();
    for (const RECT& r : parts)
      UnionRect(&all, &all, &r);
    parts.assign(1, all);
  }
  if (parts.empty() || (parts.size() == 1 && EqualRect(&parts.front(), &client))) {
    // The size is set for each full frame because the loop below leaves the canvas at the size of
    // the last part it drew.
    VellomaCanvas()->SetSize(ClientWidth(), ClientHeight());
    FCore->Paint(GetPaintHandle());
    return;
  }
  for (const RECT& r : parts) {
    const int saved = SaveDC(dc);
    // Moves the origin so that the frame's own (0, 0) lands on the part's corner; PaintRect gets
    // the same corner to pick the matching piece of the page. RestoreDC undoes the shift before
    // the next part, also when painting throws, or the offsets would add up.
    OffsetViewportOrgEx(dc, r.left, r.top, nullptr);
    VellomaCanvas()->SetSize(r.right - r.left, r.bottom - r.top);
    try {
      FCore->PaintRect(GetPaintHandle(), r.left, r.top, r.right - r.left, r.bottom - r.top);
    } catch (...) {
      RestoreDC(dc, saved);
      throw;
    }
    RestoreDC(dc, saved);
  }
}

void TVellomaHtmlView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TVellomaCustomControl::MouseDown(button, shift, x, y);
  if (FCore)
    FCore->MouseDown(button == TMouseButton::mbLeft, (shift & ssDouble) != 0, x, y);
}

void TVellomaHtmlView::MouseMove(TShiftState shift, int x, int y) {
  TVellomaCustomControl::MouseMove(shift, x, y);
  if (FCore)
    FCore->MouseMove(x, y);
}

void TVellomaHtmlView::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TVellomaCustomControl::MouseUp(button, shift, x, y);
  if (FCore)
    FCore->MouseUp(button == TMouseButton::mbLeft, x, y);
}

bool TVellomaHtmlView::DoMouseWheel(TShiftState shift, int delta, POINT pos) {
  if (TVellomaCustomControl::DoMouseWheel(shift, delta, pos))
    return true;
  if (!FCore)
    return false;
  // The message carries a screen position; the document wants CSS pixels.
  const POINT client = ScreenToClient(pos);
  // At a scale of 1.5 a client position of (300, 150) becomes (200, 100).
  const double scale = FCore->ZoomScale();
  return FCore->MouseWheel(delta, (shift & ssCtrl) != 0, static_cast<int32_t>(std::nearbyint(client.x / scale)),
                           static_cast<int32_t>(std::nearbyint(client.y / scale)));
}

bool TVellomaHtmlView::WantsKey(uint16_t key, TShiftState shift) {
  // Scrolling keys, Ctrl+A/C/0 and editing keys belong to the page; Tab moves the
  // focus inside the page only while an element of it has the focus.
  switch (key) {
    case VK_PRIOR: case VK_NEXT: case VK_HOME: case VK_END: case VK_UP: case VK_DOWN: case VK_LEFT: case VK_RIGHT:
      return true;
    case VK_TAB:
      return Document() && Document()->FocusedElement();
    default:
      return (shift & ssCtrl) && (key == 'A' || key == 'C' || key == '0' || key == 'V' || key == 'X');
  }
}

void TVellomaHtmlView::KeyDown(uint16_t& key, TShiftState shift) {
  TVellomaCustomControl::KeyDown(key, shift);
  // A key the inherited handler has set to 0 is already used up and is not offered to the page;
  // the page marks its own keys the same way.
  if (key != 0 && FCore && FCore->KeyDown(key, (shift & ssShift) != 0, (shift & ssCtrl) != 0))
    key = 0;
}

void TVellomaHtmlView::KeyPress(std::string& utf8Key) {
  TVellomaCustomControl::KeyPress(utf8Key);
  if (!utf8Key.empty() && FCore && FCore->Utf8KeyPress(utf8Key))
    utf8Key.clear();
}

void TVellomaHtmlView::DoMouseLeave() {
  if (FCore)
    FCore->MouseLeave();
}

void TVellomaHtmlView::WndProc(TMessage& message) {
  if (message.Msg == WM_IME_STARTCOMPOSITION) {
    // The default handling comes first and the composition window is placed at the caret
    // afterwards. The inherited WndProc does not see this message.
    DefaultHandler(message);
    UpdateImeWindow();
    return;
  }
  TVellomaCustomControl::WndProc(message);
}

void TVellomaHtmlView::UpdateImeWindow() {
  if (!FCore || !FCore->Document() || !HandleAllocated())
    return;
  float cx = 0, cy = 0, ch = 0;
  if (!FCore->CaretPosition(cx, cy, ch))
    return;
  const double scale = FCore->Zoom() * GetScale();
  HWND hwnd = WindowHandle();
  HIMC imc = ImmGetContext(hwnd);
  if (!imc)
    return;
  COMPOSITIONFORM form{};
  form.dwStyle = CFS_POINT;
  form.ptCurrentPos.x = static_cast<LONG>(std::nearbyint(cx * scale));
  // The caret is in document coordinates, so the scroll offset comes off before scaling: cy = 500
  // with ScrollY = 400 at a scale of 2 puts the window at y = 200.
  form.ptCurrentPos.y = static_cast<LONG>(std::nearbyint((double(cy) - FCore->ScrollY()) * scale));
  ImmSetCompositionWindow(imc, &form);
  ImmReleaseContext(hwnd, imc);
}

}  // namespace lorimand

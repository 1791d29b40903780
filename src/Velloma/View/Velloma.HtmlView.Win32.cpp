#include "Velloma/View/Velloma.HtmlView.h"

#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Velloma/Dom/Velloma.Document.h"

#include <windows.h>
#include <imm.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lorimand {

namespace {
constexpr uint32_t kCaretBlinkMs = 530;
}

// --- the back buffer ------------------------------------------------------------------

// A top-down 32-bit DIB section selected into a memory device context.
struct TDibSection {
  HDC Dc = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ Old = nullptr;
  uint32_t* Bits = nullptr;
  int32_t Width = 0, Height = 0;
  TDibSection() = default;
  TDibSection(const TDibSection&) = delete;
  TDibSection& operator=(const TDibSection&) = delete;
  ~TDibSection() { Reset(); }
  void Reset() {
    if (Dc) {
      SelectObject(Dc, Old);
      DeleteDC(Dc);
    }
    if (Bitmap)
      DeleteObject(Bitmap);
    Dc = nullptr;
    Bitmap = nullptr;
    Old = nullptr;
    Bits = nullptr;
    Width = Height = 0;
  }
  // A bitmap of at least w x h pixels (kept when it is large enough); false when none
  // could be made.
  bool Ensure(int32_t w, int32_t h, bool exact) {
    if (Dc && (exact ? Width == w && Height == h : Width >= w && Height >= h))
      return true;
    Reset();
    if (w <= 0 || h <= 0 || int64_t(w) * h > (int64_t(1) << 26))
      return false;
    void* bits = nullptr;
    Bitmap = CreateTopDownDib(nullptr, w, h, bits).release();
    Dc = CreateCompatibleDC(nullptr);
    if (!Bitmap || !Dc || !bits) {
      Reset();
      return false;
    }
    Old = SelectObject(Dc, Bitmap);
    Bits = static_cast<uint32_t*>(bits);
    Width = w;
    Height = h;
    return true;
  }
};

// The page drawn for document rows [ValidTop, ValidBottom) (device pixels from the top
// of the document at the zoom Scale); bitmap row 0 is document row Top.
struct TVellomaHtmlView::TBackBuffer {
  TDibSection Rows;
  TDibSection Column;  // the scroll-bar column composed for the window
  int32_t Top = 0;
  int32_t ValidTop = 0, ValidBottom = 0;
  float Scale = 0;
  bool Empty() const { return ValidTop >= ValidBottom; }
};

namespace {

// Blends a colour with the given coverage (0..1) over a BGR pixel.
void BlendPixel(uint32_t& pixel, const TVellomaWebColor& colour, double coverage) {
  const double a = colour.Alpha / 255.0 * coverage;
  if (a <= 0)
    return;
  auto mix = [a](uint32_t under, uint8_t over) {
    return static_cast<uint32_t>(std::clamp(std::nearbyint(over * a + under * (1 - a)), 0.0, 255.0));
  };
  const uint32_t b = mix(pixel & 0xFF, colour.Blue);
  const uint32_t g = mix((pixel >> 8) & 0xFF, colour.Green);
  const uint32_t r = mix((pixel >> 16) & 0xFF, colour.Red);
  pixel = (pixel & 0xFF000000u) | (r << 16) | (g << 8) | b;
}

// How much of the pixel (px, py) the box with corners of the given radius covers:
// exact away from the corners, 8 x 8 samples near them.
double Coverage(const TVellomaPosition& box, double radius, int32_t px, int32_t py) {
  const double l = box.X, t = box.Y, r = double(box.X) + box.Width, b = double(box.Y) + box.Height;
  auto overlap = [](double a0, double a1, double b0, double b1) {
    return std::max(0.0, std::min(a1, b1) - std::max(a0, b0));
  };
  const double cover = overlap(px, px + 1.0, l, r) * overlap(py, py + 1.0, t, b);
  if (cover <= 0)
    return 0;
  radius = std::min({radius, (r - l) / 2, (b - t) / 2});
  if (radius <= 0 || (py >= t + radius && py + 1 <= b - radius) || (px >= l + radius && px + 1 <= r - radius))
    return cover;
  int inside = 0;
  for (int j = 0; j < 8; ++j)
    for (int i = 0; i < 8; ++i) {
      const double sx = px + (i + 0.5) / 8, sy = py + (j + 0.5) / 8;
      if (sx < l || sx >= r || sy < t || sy >= b)
        continue;
      const double dx = sx - std::clamp(sx, l + radius, r - radius);
      const double dy = sy - std::clamp(sy, t + radius, b - radius);
      if (dx * dx + dy * dy <= radius * radius)
        ++inside;
    }
  return inside / 64.0;
}

// The whole device pixels a drawn rectangle covers (its edges snapped as the canvas
// snaps a filled rectangle).
TVellomaPosition SnappedRect(const TVellomaPosition& p) {
  const float l = std::nearbyint(p.X), t = std::nearbyint(p.Y);
  return TVellomaPosition{l, t, std::nearbyint(p.X + p.Width) - l, std::nearbyint(p.Y + p.Height) - t};
}

} // namespace


TVellomaHtmlView::TVellomaHtmlView(TComponent* owner) : TVellomaCustomControl(owner) {
  // FCore stays null until the end: size changes made here reach no core.
  SetBorderStyle(TBorderStyle::bsSingle);
  SetColor(clWhite);
  SetBounds(Left(), Top(), 400, 300);
  FCore = std::make_unique<TVellomaHtmlViewCore>(VellomaCanvas());
  TVellomaHtmlViewCore& core = *FCore;
  core.Owner = this;
  core.OnInvalidate = [this] {
    InvalidateBackBuffer();
    Invalidate();
  };
  core.HostDrawsScrollbar = true;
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
  core.OnInvalidateScrollbar = [this] { InvalidateScrollbarColumn(); };
  core.OnGetTickCount = [] { return static_cast<uint64_t>(GetTickCount64()); };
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
  FCaretTimer.reset();
  FCore.reset();
  FBack.reset();
}

void TVellomaHtmlView::LoadHtml(const std::string& html, const std::string& baseUrl) { FCore->LoadHtml(html, baseUrl); }

void TVellomaHtmlView::Loaded() {
  if (FCore)
    FCore->ReloadIfText();
}

void TVellomaHtmlView::Resize() {
  TVellomaCustomControl::Resize();
  InvalidateBackBuffer();
  if (FCore)
    FCore->Resize();
}

int32_t TVellomaHtmlView::ScrollRow() const {
  return static_cast<int32_t>(std::nearbyint(double(FCore->ScrollY()) * FCore->ZoomScale()));
}

void TVellomaHtmlView::InvalidateBackBuffer() {
  if (FBack)
    FBack->ValidTop = FBack->ValidBottom = 0;
}

bool TVellomaHtmlView::BackBufferShowsView() const {
  if (!FBack || FBack->Empty() || FBack->Scale != FCore->ZoomScale() || FBack->Rows.Width != ClientWidth() ||
      FBack->Rows.Height < 2 * ClientHeight())
    return false;
  const int32_t s = ScrollRow();
  return s >= FBack->ValidTop && s + ClientHeight() <= FBack->ValidBottom;
}

void TVellomaHtmlView::DrawRows(int32_t top, int32_t bottom) {
  TDibSection& rows = FBack->Rows;
  HDC dc = rows.Dc;
  const int saved = SaveDC(dc);
  SetViewportOrgEx(dc, 0, top - FBack->Top, nullptr);
  VellomaCanvas()->SetSize(rows.Width, bottom - top);
  try {
    FCore->PaintRect(reinterpret_cast<TVellomaCanvasDC>(dc), 0, top - ScrollRow(), rows.Width, bottom - top);
  } catch (...) {
    RestoreDC(dc, saved);
    InvalidateBackBuffer();
    throw;
  }
  RestoreDC(dc, saved);
  GdiFlush();
}

void TVellomaHtmlView::DrawViewRows() {
  const int32_t w = ClientWidth(), h = ClientHeight();
  if (!FBack)
    FBack = std::make_unique<TBackBuffer>();
  InvalidateBackBuffer();
  // Room for the rows on screen and as many again for rows scrolled into view.
  if (!FBack->Rows.Ensure(w, 2 * h, true))
    return;
  const int32_t s = ScrollRow();
  FBack->Top = std::max(0, s - h / 2);
  FBack->Scale = FCore->ZoomScale();
  DrawRows(s, s + h);
  FBack->ValidTop = s;
  FBack->ValidBottom = s + h;
}

void TVellomaHtmlView::Present(HDC dc, const RECT& area) {
  RECT r{};
  const RECT client = ClientRect();
  if (!IntersectRect(&r, &area, &client) || !BackBufferShowsView())
    return;
  TDibSection& rows = FBack->Rows;
  const int32_t offset = ScrollRow() - FBack->Top;  // bitmap row of client row 0
  TVellomaScrollbarPicture bar;
  const bool withBar = FCore->ScrollbarPicture(bar);
  // The columns the bar touches: composed apart, so the window never shows the page
  // there without the bar.
  int32_t barLeft = r.right, barRight = r.right;
  if (withBar) {
    barLeft = static_cast<int32_t>(std::floor(std::min(bar.Track.X, bar.Thumb.X)));
    barRight = static_cast<int32_t>(std::ceil(std::max(bar.Track.Right(), bar.Thumb.Right())));
    barLeft = std::clamp(barLeft, int32_t(r.left), int32_t(r.right));
    barRight = std::clamp(barRight, barLeft, int32_t(r.right));
  }
  const int32_t height = r.bottom - r.top;
  if (barLeft > r.left)
    BitBlt(dc, r.left, r.top, barLeft - r.left, height, rows.Dc, r.left, r.top + offset, SRCCOPY);
  if (r.right > barRight)
    BitBlt(dc, barRight, r.top, r.right - barRight, height, rows.Dc, barRight, r.top + offset, SRCCOPY);
  const int32_t width = barRight - barLeft;
  if (width <= 0 || !FBack->Column.Ensure(width, height, false))
    return;
  TDibSection& column = FBack->Column;
  for (int32_t y = 0; y < height; ++y)
    std::copy_n(rows.Bits + size_t(y + r.top + offset) * size_t(rows.Width) + size_t(barLeft), size_t(width),
                column.Bits + size_t(y) * size_t(column.Width));
  const TVellomaPosition track = SnappedRect(bar.Track);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint32_t& pixel = column.Bits[size_t(y) * size_t(column.Width) + size_t(x)];
      const int32_t px = barLeft + x, py = r.top + y;
      if (bar.TrackColor.Alpha > 0 && px >= track.X && px < track.Right() && py >= track.Y && py < track.Bottom())
        BlendPixel(pixel, bar.TrackColor, 1);
      if (bar.ThumbColor.Alpha > 0)
        BlendPixel(pixel, bar.ThumbColor, Coverage(bar.Thumb, bar.Radius, px, py));
    }
  BitBlt(dc, barLeft, r.top, width, height, column.Dc, 0, 0, SRCCOPY);
}

void TVellomaHtmlView::ScrollContent(float oldY, float newY) {
  if (!HandleAllocated())
    return;
  // Only whole device pixels can be moved: any fraction would place the kept rows
  // differently from a fresh paint.
  const double zs = FCore->ZoomScale();
  const double a = oldY * zs, b = newY * zs;
  const int32_t h = ClientHeight();
  if (std::fabs(a - std::nearbyint(a)) > 1e-3 || std::fabs(b - std::nearbyint(b)) > 1e-3 ||
      !IsWindowVisible(WindowHandle()) || !FBack || FBack->Empty() || FBack->Scale != FCore->ZoomScale() ||
      FBack->Rows.Width != ClientWidth() || FBack->Rows.Height != 2 * h || h <= 0) {
    Invalidate();
    return;
  }
  TBackBuffer& back = *FBack;
  TDibSection& rows = back.Rows;
  const int32_t s = ScrollRow();
  const int32_t ahead = h / 2;  // rows drawn beyond the screen in the direction of the step
  const size_t stride = size_t(rows.Width);
  const int32_t contentEnd = static_cast<int32_t>(std::ceil(double(FCore->ContentHeight()) * zs));
  if (s >= back.ValidTop && s + h <= back.ValidBottom) {
    // Every row on screen is in the buffer.
  } else if (s >= back.ValidTop && s <= back.ValidBottom && s + h > back.ValidBottom) {
    // Down: the rows below the buffer's, and more ahead.
    const int32_t end = std::max(s + h, std::min(s + h + ahead, contentEnd));
    if (end - back.Top > rows.Height) {
      const int32_t shift = end - rows.Height - back.Top;
      GdiFlush();
      std::memmove(rows.Bits, rows.Bits + size_t(shift) * stride, size_t(rows.Height - shift) * stride * 4);
      back.Top += shift;
      back.ValidTop = std::max(back.ValidTop, back.Top);
    }
    DrawRows(back.ValidBottom, end);
    back.ValidBottom = end;
  } else if (s < back.ValidTop && s + h >= back.ValidTop && s + h <= back.ValidBottom) {
    // Up: the rows above the buffer's, and more ahead.
    const int32_t start = std::max(0, std::min(s, s - ahead));
    if (start < back.Top) {
      const int32_t shift = back.Top - start;
      GdiFlush();
      std::memmove(rows.Bits + size_t(shift) * stride, rows.Bits, size_t(rows.Height - shift) * stride * 4);
      back.Top = start;
      back.ValidBottom = std::min(back.ValidBottom, back.Top + rows.Height);
    }
    DrawRows(start, back.ValidTop);
    back.ValidTop = start;
  } else {
    // A jump past the rows in the buffer.
    DrawViewRows();
  }
  HWND hwnd = WindowHandle();
  if (HDC dc = GetDC(hwnd)) {
    Present(dc, ClientRect());
    ReleaseDC(hwnd, dc);
  }
}

void TVellomaHtmlView::InvalidateScrollbarColumn() {
  if (!HandleAllocated())
    return;
  int32_t left = 0, width = 0;
  FCore->ScrollbarColumn(left, width);
  const RECT r{left, 0, left + width, ClientHeight()};
  HWND hwnd = WindowHandle();
  if (IsWindowVisible(hwnd) && BackBufferShowsView()) {
    if (HDC dc = GetDC(hwnd)) {
      Present(dc, r);
      ReleaseDC(hwnd, dc);
      return;
    }
  }
  InvalidateRect(hwnd, &r, FALSE);
}

void TVellomaHtmlView::PaintCanvas() {
  if (!FCore || !VellomaCanvas())
    return;
  HDC dc = reinterpret_cast<HDC>(GetPaintHandle());
  const RECT client = ClientRect();
  // The part of the window that needs paint (unknown for a paint into a memory
  // context: the whole client).
  RECT dirty = client;
  if (HRGN region = CreateRectRgn(0, 0, 0, 0)) {
    if (GetRandomRgn(dc, region, SYSRGN) == 1) {
      const POINT origin = ClientToScreen(POINT{0, 0});
      OffsetRgn(region, -origin.x, -origin.y);
      RECT box{};
      if (GetRgnBox(region, &box) != NULLREGION)
        IntersectRect(&dirty, &box, &client);
      else
        SetRectEmpty(&dirty);
    }
    DeleteObject(region);
  }
  if (IsRectEmpty(&dirty))
    return;
  // A paint of the whole client draws the page afresh; a part (uncovered by another
  // window, or the scroll-bar column) comes from the back buffer when it holds the view.
  if (EqualRect(&dirty, &client) || !BackBufferShowsView())
    DrawViewRows();
  if (BackBufferShowsView()) {
    Present(dc, dirty);
    return;
  }
  // No back buffer (no memory for it): the page straight into the window.
  FCore->HostDrawsScrollbar = false;
  VellomaCanvas()->SetSize(ClientWidth(), ClientHeight());
  try {
    FCore->Paint(GetPaintHandle());
  } catch (...) {
    FCore->HostDrawsScrollbar = true;
    throw;
  }
  FCore->HostDrawsScrollbar = true;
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
  // WM_VSCROLL: the request code in the low word; for SB_THUMBPOSITION and
  // SB_THUMBTRACK the position (here CSS pixels) in the high word.
  if (message.Msg == WM_VSCROLL && FCore) {
    const float y = FCore->ScrollY(), page = FCore->ViewportHeight();
    switch (LOWORD(message.WParam)) {
      case SB_LINEUP: FCore->ScrollTo(y - TVellomaHtmlViewCore::LineStep); break;
      case SB_LINEDOWN: FCore->ScrollTo(y + TVellomaHtmlViewCore::LineStep); break;
      case SB_PAGEUP: FCore->ScrollTo(y - page); break;
      case SB_PAGEDOWN: FCore->ScrollTo(y + page); break;
      case SB_THUMBPOSITION:
      case SB_THUMBTRACK: FCore->ScrollTo(static_cast<float>(HIWORD(message.WParam))); break;
      case SB_TOP: FCore->ScrollTo(0); break;
      case SB_BOTTOM: FCore->ScrollTo(FCore->MaxScroll()); break;
      default: break;
    }
    message.Result = 0;
    return;
  }
  if (message.Msg == WM_IME_STARTCOMPOSITION) {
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
  form.ptCurrentPos.y = static_cast<LONG>(std::nearbyint((double(cy) - FCore->ScrollY()) * scale));
  ImmSetCompositionWindow(imc, &form);
  ImmReleaseContext(hwnd, imc);
}

}  // namespace lorimand

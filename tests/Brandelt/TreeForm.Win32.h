#pragma once
// A form under Wine holding one tree's window (alClient, 600 x 400 by default,
// focused and painted once), with the real messages the window tests send it:
// repaints, a hover at a client point, a click on a row.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "Brandelt/Brandelt.Window.h"
#include "FormsTestSupport.h"
#include "TreeWindowFixture.h"

namespace lorimand::test {

// The pixels of one colour in a rectangle of a picture (cut to the picture).
inline int32_t CountColor(const TPixels& pixels, const RECT& r, COLORREF color) {
  int32_t n = 0;
  for (int32_t y = std::max<LONG>(0, r.top); y < std::min<LONG>(pixels.Height, r.bottom); ++y)
    for (int32_t x = std::max<LONG>(0, r.left); x < std::min<LONG>(pixels.Width, r.right); ++x)
      n += pixels.At(x, y) == color;
  return n;
}

struct TTreeForm {
  std::unique_ptr<TBaseVirtualTree, void (*)(TBaseVirtualTree*)> Tree;
  TTestForm<> Form;
  TVirtualTreeWindow* Window = nullptr;
  TBaseVirtualTree* T() const { return Tree.get(); }

  explicit TTreeForm(TBaseVirtualTree* tree, int32_t width = 600, int32_t height = 400) : Tree(tree, FreeDemoTree) {
    Form->SetClientSize(width, height);
    Window = MakeOwned<TVirtualTreeWindow>(Form.Form, T());
    Window->SetAlign(TAlign::alClient);
    Window->SetParent(Form.Form);
    // The mouse away from where the form appears: a cursor an earlier test left
    // there would hover a header cell or a row.
    SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
    Form->Show();
    Window->SetFocus();
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(Form->Handle()) && Window->Painter().PaintCount() > 0; }));
  }
  explicit TTreeForm(uint32_t rows = 10000) : TTreeForm(NewDemoTree(rows)) {}
  HWND H() const { return Window->Handle(); }
  void Repaint() {
    RedrawWindow(H(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    PumpPending();
  }
  // Repainted, and read back.
  TPixels Paint() {
    Repaint();
    return CapturePixels(H());
  }
  int32_t Header() const { return HeaderHeight(T()); }
  int32_t RowHeight() const { return test::RowHeight(T()); }
  int32_t RowTop(int32_t shownIndex) const {
    return Header() + shownIndex * RowHeight() + OffsetY(T()) % RowHeight();
  }
  int32_t RowsPerPage() const {
    RECT r{};
    GetClientRect(H(), &r);
    return (r.bottom - Header()) / RowHeight();
  }
  // Puts the mouse pointer on a client point (the hint manager reads the real
  // cursor) and tells the window it moved there.
  void HoverAt(int32_t x, int32_t y) {
    const POINT screen = Window->ClientToScreen(POINT{x, y});
    SetCursorPos(screen.x, screen.y);
    EXPECT_TRUE(PumpUntil([&] {
      POINT p{};
      GetCursorPos(&p);
      return p.x == screen.x && p.y == screen.y;
    }));
    PostMessageW(H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    PumpPending();
  }
  // Presses the left button at (x0, y0), moves past the drag threshold in both
  // directions and holds the button at (x1, y1): a rubber band between the two
  // points, still being dragged.
  void HoldRubberBand(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    PostMessageW(H(), WM_MOUSEMOVE, 0, MAKELPARAM(x0, y0));
    PostMessageW(H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x0, y0));
    PostMessageW(H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x0 + 90, y0 + 20));
    PostMessageW(H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x1, y1));
    PumpPending();
  }
  void ClickRow(int32_t shownIndex, WPARAM keys = 0, int32_t x = 250) {
    const int32_t y = RowTop(shownIndex) + RowHeight() / 2;
    PostMessageW(H(), WM_MOUSEMOVE, keys, MAKELPARAM(x, y));
    PostMessageW(H(), WM_LBUTTONDOWN, MK_LBUTTON | keys, MAKELPARAM(x, y));
    PostMessageW(H(), WM_LBUTTONUP, keys, MAKELPARAM(x, y));
    PumpPending();
  }
};

}  // namespace lorimand::test

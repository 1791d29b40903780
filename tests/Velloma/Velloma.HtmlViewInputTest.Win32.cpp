// The HTML view in a real window driven by real mouse and keyboard messages: a scrolled
// picture (pixels moved on screen, the uncovered band painted) equals a fresh paint;
// text selected by dragging goes to the clipboard with Ctrl+C; text inputs and text
// areas take typing, Shift+arrows, copy and paste, and a text area scrolls under the
// wheel. Pages use the square test font: each character is a 20 px square.
#include "Forms/Forms.Dialogs.h"
#include "Velloma/Velloma.Document.h"
#include "Velloma/Velloma.ElTextInput.h"
#include "Velloma/Velloma.Element.h"
#include "Velloma/Velloma.HtmlView.h"
#include "Velloma/Velloma.RenderItem.h"

#include "FormsTestSupport.h"
#include "HtmlViewTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace lorimand {
namespace {

using test::PumpPending;
using test::PumpUntil;
using test::TViewForm;

const std::string kHead = "<html><head><style>body{margin:8px;font:20px LayoutSquare;color:#333}</style></head>";

void Drag(HWND h, POINT from, POINT to) {
  PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(from.x, from.y));
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(from.x, from.y));
  for (int k = 1; k <= 4; ++k) {
    const int x = from.x + (to.x - from.x) * k / 4, y = from.y + (to.y - from.y) * k / 4;
    PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y));
  }
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(to.x, to.y));
  PumpPending();
}

void Type(HWND h, const std::string& text) {
  for (char c : text)
    PostMessageW(h, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), 1);
  PumpPending();
}

// The client area's pixels as they are on screen now (CapturePixels repaints first).
test::TPixels PixelsOnScreen(HWND hwnd) {
  test::TPixels result;
  RECT r{};
  GetClientRect(hwnd, &r);
  result.Width = r.right;
  result.Height = r.bottom;
  HDC source = GetDC(hwnd);
  HDC mem = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = result.Width;
  info.bmiHeader.biHeight = -result.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, result.Width, result.Height, source, 0, 0, SRCCOPY);
  GdiFlush();
  const auto* p = static_cast<const uint32_t*>(bits);
  result.Data.assign(p, p + static_cast<size_t>(result.Width) * result.Height);
  for (uint32_t& v : result.Data)
    v &= 0xFFFFFF;
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(hwnd, source);
  return result;
}

TVellomaPosition BoxOf(TVellomaHtmlView* view, const char* id) {
  TVellomaElement* e = view->Document() ? view->Document()->GetElementById(id) : nullptr;
  TVellomaRenderItem* box = e ? e->FirstRenderItem() : nullptr;
  return box ? box->Pos : TVellomaPosition{};
}

TEST(HtmlViewInput, AScrolledPictureEqualsAFreshPaint) {
  ASSERT_TRUE(test::SquareFontInstalled());
  TViewForm f(400, 300);
  std::string html = kHead + "<body>";
  static const char* kColours[] = {"#F0C0C0", "#C0F0C0", "#C0C0F0", "#F0F0A0"};
  for (int i = 0; i < 40; ++i)
    html += "<div style='background:" + std::string(kColours[i % 4]) + ";padding:3px 0'>line " +
            std::to_string(i) + " <span style='border:2px solid #A03030'>box</span></div>";
  f.Load(html + "</body></html>");
  ASSERT_GT(f.View->Core().ContentHeight(), 1000);
  // Down, Down, Page Down, Up: every step moves the pixels already there.
  for (uint16_t key : {VK_DOWN, VK_DOWN, VK_NEXT, VK_UP})
    test::PressKey(f.H(), key);
  UpdateWindow(f.H());
  PumpPending();
  ASSERT_FLOAT_EQ(f.View->Core().ScrollY(), 340);
  const test::TPixels scrolled = PixelsOnScreen(f.H());
  f.Repaint();
  const test::TPixels fresh = PixelsOnScreen(f.H());
  test::SaveScreenshot(f.Form->Handle(), "HtmlViewScrolledByKeys");
  ASSERT_EQ(scrolled.Width, fresh.Width);
  int32_t column = 0, width = 0;
  f.View->Core().ScrollbarColumn(column, width);
  int differing = 0;
  for (int y = 0; y < fresh.Height; ++y)
    for (int x = 0; x < column; ++x)  // the fading bar may have changed in between
      if (scrolled.At(x, y) != fresh.At(x, y) && ++differing <= 5)
        ADD_FAILURE() << "pixel (" << x << "," << y << ") differs";
  EXPECT_EQ(differing, 0);
}

TEST(HtmlViewInput, DraggedSelectionIsCopiedAndIsNoClick) {
  ASSERT_TRUE(test::SquareFontInstalled());
  TViewForm f(500, 200);
  int clicks = 0;
  f.View->SetOnElementClick([&](TObject*, TVellomaElement*) {
    ++clicks;
    return true;
  });
  f.Load(kHead + "<body><p id='p' style='margin:0'>alpha beta gamma</p><p>second</p></body></html>");
  const TVellomaPosition p = BoxOf(f.View, "p");
  ASSERT_GT(p.Width, 0);
  const int y = static_cast<int>(p.Y + 10);
  // From the left edge of "alpha" to the boundary after "beta" (10 squares).
  Drag(f.H(), POINT{9, y}, POINT{8 + 10 * 20, y});
  EXPECT_TRUE(f.View->Core().HasSelection());
  Clipboard().SetAsText("old");
  test::PressKey(f.H(), 'C', ssCtrl);
  EXPECT_EQ(Clipboard().AsText(), "alpha beta");
  EXPECT_EQ(clicks, 0);
  test::SaveScreenshot(f.Form->Handle(), "HtmlViewSelection");
  // Ctrl+A selects every text, one line per block.
  test::PressKey(f.H(), 'A', ssCtrl);
  test::PressKey(f.H(), 'C', ssCtrl);
  const std::string all = Clipboard().AsText();
  EXPECT_NE(all.find("alpha beta gamma"), std::string::npos) << all;
  EXPECT_NE(all.find("second"), std::string::npos) << all;
  // A plain click clears the selection and is a click.
  test::PostClick(f.H(), 20, y);
  PumpPending();
  EXPECT_FALSE(f.View->Core().HasSelection());
  EXPECT_EQ(clicks, 1);
}

TEST(HtmlViewInput, TextControlsTakeTypingShiftArrowsCopyPasteAndTheWheel) {
  ASSERT_TRUE(test::SquareFontInstalled());
  TViewForm f(500, 300);
  f.Load(kHead + "<body><input id='i' style='font:20px LayoutSquare'><br>"
                 "<textarea id='t' rows='2' style='font:20px LayoutSquare'>l1\nl2\nl3\nl4\nl5</textarea>"
                 "<div style='height:1000px'></div></body></html>");
  auto* input = dynamic_cast<TVellomaElTextBase*>(f.View->Document()->GetElementById("i"));
  auto* area = dynamic_cast<TVellomaElTextBase*>(f.View->Document()->GetElementById("t"));
  ASSERT_NE(input, nullptr);
  ASSERT_NE(area, nullptr);
  const TVellomaPosition ib = BoxOf(f.View, "i");
  test::PostClick(f.H(), static_cast<int>(ib.X + 5), static_cast<int>(ib.Y + ib.Height / 2));
  PumpPending();
  ASSERT_EQ(f.View->Document()->FocusedElement(), input);
  Type(f.H(), "abc");
  EXPECT_EQ(input->Value, "abc");
  test::PressKey(f.H(), VK_LEFT, ssShift);
  test::PressKey(f.H(), VK_LEFT, ssShift);
  EXPECT_EQ(input->SelectedText(), "bc");
  test::PressKey(f.H(), 'C', ssCtrl);
  EXPECT_EQ(Clipboard().AsText(), "bc");
  Clipboard().SetAsText("XY");
  test::PressKey(f.H(), 'V', ssCtrl);
  EXPECT_EQ(input->Value, "aXY");
  // The caret blinks on the view's timer and the input-method window follows it.
  float cx = 0, cy = 0, ch = 0;
  EXPECT_TRUE(f.View->Core().CaretPosition(cx, cy, ch));
  test::SaveScreenshot(f.Form->Handle(), "HtmlViewTextInput");
  // The wheel over the text area scrolls the text area, not the page.
  const TVellomaPosition tb = BoxOf(f.View, "t");
  const POINT over = f.View->ClientToScreen(POINT{static_cast<int>(tb.X + 10), static_cast<int>(tb.Y + 10)});
  test::PostWheel(f.H(), -1, over);
  PumpPending();
  EXPECT_GT(area->ScrollY, 0);
  EXPECT_EQ(f.View->Core().ScrollY(), 0);
  // Elsewhere the page scrolls.
  const POINT below = f.View->ClientToScreen(POINT{300, 250});
  test::PostWheel(f.H(), -1, below);
  PumpPending();
  EXPECT_EQ(f.View->Core().ScrollY(), 40);
}

} // namespace
} // namespace lorimand

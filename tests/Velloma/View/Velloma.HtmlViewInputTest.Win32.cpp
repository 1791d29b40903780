// The HTML view in a real window driven by real mouse and keyboard messages: a scrolled
// picture (pixels moved on screen, the uncovered band painted) equals a fresh paint;
// text selected by dragging goes to the clipboard with Ctrl+C; text inputs and text
// areas take typing, Shift+arrows, copy and paste, and a text area scrolls under the
// wheel. Pages use the square test font: each character is a 20 px square.
#include "Forms/Forms.Dialogs.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

#include "FormsTestSupport.h"
#include "HtmlViewTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <imm.h>

#include <cmath>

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

using test::PixelsOnScreen;

TVellomaPosition BoxOf(TVellomaHtmlView* view, const char* id) {
  TVellomaElement* e = view->Document() ? view->Document()->GetElementById(id) : nullptr;
  TVellomaRenderItem* box = e ? e->FirstRenderItem() : nullptr;
  return box ? box->Pos : TVellomaPosition{};
}

// A page of coloured, bordered lines; `extra` goes at the end of the body.
std::string StripedPage(const std::string& extra) {
  std::string html = kHead + "<body>";
  static const char* kColours[] = {"#F0C0C0", "#C0F0C0", "#C0C0F0", "#F0F0A0"};
  for (int i = 0; i < 40; ++i)
    html += "<div style='background:" + std::string(kColours[i % 4]) + ";padding:3px 0'>line " +
            std::to_string(i) + " <span style='border:2px solid #A03030'>box</span></div>";
  return html + extra + "</body></html>";
}

TEST(HtmlViewInput, AScrolledPictureEqualsAFreshPaint) {
  ASSERT_TRUE(test::SquareFontInstalled());
  // Plain: the pixels on screen move; a fixed box or a fixed background stays put, so
  // those pages are painted whole.
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"plain", ""},
      {"fixed box", "<div style='position:fixed;top:100px;left:50px;width:80px;height:30px;background:#203080'></div>"},
      {"fixed background",
       "<style>body{background:linear-gradient(#FFFFFF,#000000) fixed}</style>"},
  };
  for (const auto& [name, extra] : pages) {
    SCOPED_TRACE(name);
    TViewForm f(400, 300);
    f.Load(StripedPage(extra));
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
    test::SaveScreenshot(f.Form->Handle(), "HtmlViewScrolledByKeys-" + name);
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

TEST(HtmlViewInput, CaretBlinksAndTheImeWindowFollowsIt) {
  ASSERT_TRUE(test::SquareFontInstalled());
  TViewForm f(400, 200);
  f.Load(kHead + "<body><div style='height:60px'></div><input id='i' style='font:20px LayoutSquare'></body>"
                 "</html>");
  const TVellomaPosition ib = BoxOf(f.View, "i");
  test::PostClick(f.H(), static_cast<int>(ib.X + 5), static_cast<int>(ib.Y + ib.Height / 2));
  PumpPending();
  Type(f.H(), "abc");
  // The caret goes and comes back every 530 ms.
  ASSERT_TRUE(PumpUntil([&] { return !f.View->Core().CaretVisible(); }, 30000));
  const ULONGLONG hidden = GetTickCount64();
  ASSERT_TRUE(PumpUntil([&] { return f.View->Core().CaretVisible(); }, 30000));
  ASSERT_TRUE(PumpUntil([&] { return !f.View->Core().CaretVisible(); }, 30000));
  // Two half periods (1060 ms) from one hiding to the next. A busy machine may see the
  // first change late, which shortens what is measured: the bound leaves room for that
  // (a caret blinking at twice its speed or faster still fails).
  EXPECT_GE(GetTickCount64() - hidden, 530u);
  // A key restarts the period with the caret shown.
  test::PressKey(f.H(), VK_END);
  EXPECT_TRUE(f.View->Core().CaretVisible());
  // The composition window starts at the caret, in client pixels.
  float cx = 0, cy = 0, ch = 0;
  ASSERT_TRUE(f.View->Core().CaretPosition(cx, cy, ch));
  SendMessageW(f.H(), WM_IME_STARTCOMPOSITION, 0, 0);
  HIMC imc = ImmGetContext(f.H());
  if (!imc)
    GTEST_SKIP() << "no input context on this system";
  COMPOSITIONFORM form{};
  ASSERT_TRUE(ImmGetCompositionWindow(imc, &form));
  ImmReleaseContext(f.H(), imc);
  EXPECT_EQ(form.dwStyle, static_cast<DWORD>(CFS_POINT));
  EXPECT_EQ(form.ptCurrentPos.x, static_cast<LONG>(std::nearbyint(cx)));
  EXPECT_EQ(form.ptCurrentPos.y, static_cast<LONG>(std::nearbyint(cy)));
  EXPECT_GT(cx, ib.X + 3 * 20 - 1);  // after the three squares typed
}

TEST(HtmlViewInput, DraggingPastTheBottomScrollsUntilTheButtonIsReleased) {
  ASSERT_TRUE(test::SquareFontInstalled());
  TViewForm f(400, 200);
  std::string html = kHead + "<body>";
  for (int i = 0; i < 30; ++i)
    html += "<p style='margin:0'>line " + std::to_string(i) + "</p>";
  f.Load(html + "</body></html>");
  const HWND h = f.H();
  PostMessageW(h, WM_MOUSEMOVE, 0, MAKELPARAM(20, 50));
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 50));
  PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(20, 197));
  PumpPending();
  ASSERT_TRUE(f.View->Core().AutoScrolling());
  ASSERT_TRUE(PumpUntil([&] { return f.View->Core().ScrollY() >= 60; }, 30000));
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(20, 197));
  PumpPending();
  EXPECT_FALSE(f.View->Core().AutoScrolling());
  const float stopped = f.View->Core().ScrollY();
  // The selection followed the pointer down the page.
  EXPECT_TRUE(f.View->Core().HasSelection());
  EXPECT_NE(f.View->Core().SelectedText().find("line 9"), std::string::npos);
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(f.View->Core().ScrollY(), stopped);
}

TEST(HtmlViewInput, ZoomScalesThePictureAndTheScrollBarFadesAway) {
  TViewForm f(400, 300);
  f.Load("<html><body style='margin:0'><div style='width:50px;height:50px;background:#0000FF'></div>"
         "<div style='height:2000px'></div></body></html>");
  EXPECT_EQ(test::CapturePixels(f.H()).At(70, 10), RGB(255, 255, 255));
  f.View->SetZoom(2);
  f.Repaint();
  test::TPixels px = test::CapturePixels(f.H());
  EXPECT_EQ(px.At(95, 95), RGB(0, 0, 255));
  EXPECT_EQ(px.At(105, 50), RGB(255, 255, 255));
  test::SaveScreenshot(f.Form->Handle(), "HtmlViewZoom2");
  // A wheel turn shows the bar (fully opaque when the page moves); about half a second
  // later it has faded out and nothing of it is left on screen.
  float opacityAtScroll = -1;
  f.View->SetOnScrollChanged([&](TObject*) { opacityAtScroll = f.View->Core().ScrollbarOpacity(); });
  const POINT screen = f.View->ClientToScreen(POINT{100, 100});
  test::PostWheel(f.H(), -1, screen);
  ASSERT_TRUE(PumpUntil([&] { return f.View->Core().ScrollY() == 40; }));
  EXPECT_EQ(opacityAtScroll, 1);
  int32_t column = 0, width = 0;
  f.View->Core().ScrollbarColumn(column, width);
  ASSERT_TRUE(PumpUntil([&] { return f.View->Core().ScrollbarOpacity() == 0; }, 30000));
  px = test::CapturePixels(f.H());
  for (int x = column; x < px.Width; ++x)
    EXPECT_EQ(px.At(x, 20), RGB(255, 255, 255)) << x;
}

} // namespace
} // namespace lorimand

// Scrolling the HTML view by real WM_VSCROLL and WM_MOUSEWHEEL messages: whatever
// way a step takes (rows kept from the back buffer, rows drawn ahead, a jump, a whole
// repaint for a page with a fixed box), the window shows after every few steps what a
// fresh paint at the same position shows: no stale, missing or shifted strips.
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/View/Velloma.HtmlView.h"

#include "FormsTestSupport.h"
#include "HtmlViewTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace lorimand {
namespace {

using test::PumpPending;
using test::TViewForm;

using test::PixelsOnScreen;

// A long page of rows with text, borders, rounded dots, a hover colour and a gradient
// band every few rows; `extra` goes at the end of the body.
std::string RowsPage(const std::string& extra) {
  std::string html =
      "<html><head><style>body{margin:8px;font:16px LayoutSquare;color:#333}"
      ".r{padding:4px 6px;border-bottom:1px solid #999}"
      ".d{display:inline-block;width:10px;height:10px;border-radius:5px;background:#2A9D8F}"
      ".g{height:23px;background:linear-gradient(90deg,#F4A261,#264653)}"
      ".c0{background:#F0C0C0}.c1{background:#C0F0C0}.c2{background:#C0C0F0}.c3{background:#F0F0A0}"
      ".r:hover{background:#FFD400}</style></head><body>";
  for (int i = 0; i < 120; ++i) {
    html += "<div class='r c" + std::to_string(i % 5) + "'><span class='d'></span> row " + std::to_string(i) +
            " <a href='#r'>link</a></div>";
    if (i % 9 == 4)
      html += "<div class='g'></div>";
  }
  return html + extra + "</body></html>";
}

enum class TStep { LineDown, LineUp, PageDown, PageUp, Thumb, WheelDown, WheelUp, WheelDown3, Check };

void Send(TViewForm& f, TStep step, int thumb = 0) {
  const POINT screen = f.View->ClientToScreen(POINT{100, 100});
  switch (step) {
    case TStep::LineDown: SendMessageW(f.H(), WM_VSCROLL, SB_LINEDOWN, 0); break;
    case TStep::LineUp: SendMessageW(f.H(), WM_VSCROLL, SB_LINEUP, 0); break;
    case TStep::PageDown: SendMessageW(f.H(), WM_VSCROLL, SB_PAGEDOWN, 0); break;
    case TStep::PageUp: SendMessageW(f.H(), WM_VSCROLL, SB_PAGEUP, 0); break;
    case TStep::Thumb: SendMessageW(f.H(), WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, thumb), 0); break;
    case TStep::WheelDown: test::PostWheel(f.H(), -1, screen); break;
    case TStep::WheelUp: test::PostWheel(f.H(), 1, screen); break;
    case TStep::WheelDown3: test::PostWheel(f.H(), -3, screen); break;
    case TStep::Check: break;
  }
  PumpPending();
}

// Whether two colours are the same but for a channel rounded the other way (a
// gradient's steps depend on where the frame that draws it begins).
bool SameColour(COLORREF a, COLORREF b) {
  auto close = [](int x, int y) { return std::abs(x - y) <= 1; };
  return close(GetRValue(a), GetRValue(b)) && close(GetGValue(a), GetGValue(b)) && close(GetBValue(a), GetBValue(b));
}

// The pixels left of the scroll-bar column (the fading bar may change in between)
// that differ between the window as it is and a fresh paint at the same position.
int CompareWithFreshPaint(TViewForm& f, const std::string& where) {
  UpdateWindow(f.H());
  PumpPending();
  const test::TPixels scrolled = PixelsOnScreen(f.H());
  f.Repaint();
  const test::TPixels fresh = PixelsOnScreen(f.H());
  int32_t column = 0, width = 0;
  f.View->Core().ScrollbarColumn(column, width);
  int differing = 0;
  for (int y = 0; y < fresh.Height; ++y)
    for (int x = 0; x < column; ++x)
      if (!SameColour(scrolled.At(x, y), fresh.At(x, y)) && ++differing <= 3)
        ADD_FAILURE() << where << ": pixel (" << x << "," << y << ") is " << std::hex << scrolled.At(x, y)
                      << ", fresh " << fresh.At(x, y);
  if (differing > 0)
    test::SaveScreenshot(f.Form->Handle(), "HtmlViewScrollStale-" + where);
  return differing;
}

TEST(HtmlViewScroll, StepsByScrollAndWheelMessagesShowWhatAFreshPaintShows) {
  ASSERT_TRUE(test::SquareFontInstalled());
  using S = TStep;
  // Small steps down past the rows drawn ahead and back up past the top of the buffer;
  // large steps (a page, three notches), a jump by the thumb far away and back.
  const std::vector<TStep> steps = {S::LineDown, S::LineDown, S::WheelDown, S::Check,   S::LineDown, S::LineDown,
                                    S::LineDown, S::LineDown, S::Check,     S::PageDown, S::WheelDown3, S::Check,
                                    S::LineUp,   S::WheelUp,  S::LineUp,    S::LineUp,  S::LineUp,  S::Check,
                                    S::PageUp,   S::PageUp,   S::Check,     S::Thumb,   S::Check,   S::LineUp,
                                    S::PageUp,   S::Check,    S::LineDown,  S::Check};
  struct TCase {
    const char* Name;
    std::string Extra;
    double Zoom;
    bool Select;
  };
  const std::vector<TCase> cases = {
      {"plain", "", 1, false},
      {"zoom 2", "", 2, false},
      {"zoom 1.25", "", 1.25, false},
      {"fixed box", "<div style='position:fixed;top:90px;left:60px;width:120px;height:40px;background:#203080'></div>",
       1, false},
      {"selection", "", 1, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TViewForm f(420, 300);
    f.Load(RowsPage(c.Extra));
    f.View->SetZoom(c.Zoom);
    f.Repaint();
    ASSERT_GT(f.View->Core().ContentHeight(), 3000);
    if (c.Select) {
      test::PressKey(f.H(), 'A', ssCtrl);
      PumpPending();
      ASSERT_TRUE(f.View->Core().HasSelection());
    }
    float last = f.View->Core().ScrollY();
    for (size_t i = 0; i < steps.size(); ++i) {
      Send(f, steps[i], 2000);
      if (steps[i] != TStep::Check)
        continue;
      const float now = f.View->Core().ScrollY();
      EXPECT_NE(now, last) << "step " << i << " did not scroll";
      last = now;
      const std::string where = std::string(c.Name) + "-step" + std::to_string(i);
      EXPECT_EQ(CompareWithFreshPaint(f, where), 0) << where << " at " << now;
    }
    test::SaveScreenshot(f.Form->Handle(), std::string("HtmlViewScrolled-") + c.Name);
  }
}

TEST(HtmlViewScroll, AHoverChangeBetweenStepsIsShownAndKeptByLaterSteps) {
  ASSERT_TRUE(test::SquareFontInstalled());
  TViewForm f(420, 300);
  f.Load(RowsPage(""));
  Send(f, TStep::LineDown);
  Send(f, TStep::LineDown);
  // The pointer over a row on screen: its hover colour is drawn; then the page moves
  // on by steps that keep the rows already drawn.
  const int x = 300, y = 150;
  UpdateWindow(f.H());
  const test::TPixels before = PixelsOnScreen(f.H());
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
  PumpPending();
  UpdateWindow(f.H());
  const test::TPixels after = PixelsOnScreen(f.H());
  auto hovered = [&](const test::TPixels& p) {
    for (int dy = -12; dy <= 12; ++dy)
      if (p.At(x, y + dy) == RGB(0xFF, 0xD4, 0x00))
        return true;
    return false;
  };
  EXPECT_FALSE(hovered(before));
  EXPECT_TRUE(hovered(after));
  for (TStep step : {TStep::LineDown, TStep::LineDown, TStep::LineUp, TStep::WheelDown})
    Send(f, step);
  EXPECT_EQ(CompareWithFreshPaint(f, "hover"), 0);
}

} // namespace
} // namespace lorimand

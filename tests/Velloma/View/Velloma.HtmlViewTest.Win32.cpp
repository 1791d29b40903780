// The HTML view: its core driven directly (loading, zoom, keys, wheel, the overlay
// scroll bar, automatic scrolling, clicks) with a memory device context, and the
// control in a real window under Wine driven by real messages (wheel, keys, clicks)
// and read back from its pixels. Screenshots go to the screenshots folder beside the
// test executable.
#include "Velloma/View/Velloma.Canvas.D2D.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElDetails.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "Velloma/View/Velloma.HtmlView.Base.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"

#include "FormsTestSupport.h"
#include "HtmlViewTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cmath>
#include <string>
#include <vector>

namespace lorimand {
namespace {

using test::PumpPending;
using test::PumpUntil;

// A page of one block 1000 px high in a 400 x 400 viewport: the maximum scroll is 600.
const char* kTallPage = "<html><body style='margin:0'><div style='height:1000px'></div></body></html>";

// The core over a Direct2D canvas and a memory device context of the client size.
class HtmlViewCoreTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Canvas = new TVellomaD2DCanvas(); }
  static void TearDownTestSuite() {
    delete Canvas;
    Canvas = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(Canvas->HasTarget());
    Core = std::make_unique<TVellomaHtmlViewCore>(Canvas);
    Core->OnGetClientWidth = [this] { return ClientW; };
    Core->OnGetClientHeight = [this] { return ClientH; };
    Core->OnGetScale = [this] { return Scale; };
    Core->OnInvalidate = [this] { ++Invalidations; };
    Core->OnGetTickCount = [this] { return Now; };
    Core->OnScrollChanged = [this](TObject*) { ++ScrollChanges; };
  }
  void TearDown() override {
    Core.reset();
    if (Dc) {
      SelectObject(Dc, Old);
      DeleteObject(Dib);
      DeleteDC(Dc);
    }
  }
  // Paints once into a DIB of the client size (lays out when needed).
  void Paint() {
    const int w = static_cast<int>(ClientW), h = static_cast<int>(ClientH);
    if (!Dc || w != DibW || h != DibH) {
      if (Dc) {
        SelectObject(Dc, Old);
        DeleteObject(Dib);
        DeleteDC(Dc);
      }
      Dc = CreateCompatibleDC(nullptr);
      BITMAPINFO bi{};
      bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
      bi.bmiHeader.biWidth = w;
      bi.bmiHeader.biHeight = -h;
      bi.bmiHeader.biPlanes = 1;
      bi.bmiHeader.biBitCount = 32;
      Dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &Bits, nullptr, 0);
      Old = SelectObject(Dc, Dib);
      DibW = w;
      DibH = h;
    }
    Canvas->SetSize(w, h);
    Core->Paint(reinterpret_cast<TVellomaCanvasDC>(Dc));
    GdiFlush();
  }
  COLORREF At(int x, int y) const {
    const auto* p = static_cast<const uint8_t*>(Bits) + (size_t(y) * DibW + x) * 4;
    return RGB(p[2], p[1], p[0]);
  }
  void LoadTall() {
    Core->LoadHtml(kTallPage, "");
    Paint();
    ASSERT_FLOAT_EQ(Core->ContentHeight(), 1000);
  }

  static inline TVellomaD2DCanvas* Canvas = nullptr;
  std::unique_ptr<TVellomaHtmlViewCore> Core;
  float ClientW = 400, ClientH = 400, Scale = 1;
  uint64_t Now = 1000;
  int Invalidations = 0, ScrollChanges = 0;
  HDC Dc = nullptr;
  HBITMAP Dib = nullptr;
  HGDIOBJ Old = nullptr;
  void* Bits = nullptr;
  int DibW = 0, DibH = 0;
};

TEST_F(HtmlViewCoreTest, ZoomIsClampedAndAnUnchangedZoomDoesNotRelayout) {
  LoadTall();
  Core->SetZoom(10);
  EXPECT_EQ(Core->Zoom(), 4.0);
  Core->SetZoom(0.1);
  EXPECT_EQ(Core->Zoom(), 0.25);
  Paint();
  EXPECT_FALSE(Core->NeedsLayout());
  const int before = Invalidations;
  Core->SetZoom(0.25);
  EXPECT_FALSE(Core->NeedsLayout());
  EXPECT_EQ(Invalidations, before);
  Core->SetZoom(1);
  EXPECT_TRUE(Core->NeedsLayout());
}

TEST_F(HtmlViewCoreTest, BinaryTextIsRefusedOnlyWithinTheFirst4096Bytes) {
  std::string early = "<p>abc\x01</p>";
  try {
    Core->LoadHtml(early, "");
    FAIL() << "no exception";
  } catch (const EVellomaBinaryContent& e) {
    EXPECT_STREQ(e.what(), "Binary content");
  }
  EXPECT_EQ(Core->Document(), nullptr);
  std::string late = "<p>" + std::string(4100, 'a') + "\x01</p>";
  EXPECT_NO_THROW(Core->LoadHtml(late, ""));
  EXPECT_NE(Core->Document(), nullptr);
  // Tab, LF, FF and CR are text.
  EXPECT_NO_THROW(Core->LoadHtml("<p>a\tb\r\nc\fd</p>", ""));
  EXPECT_NE(Core->Document(), nullptr);
}

TEST_F(HtmlViewCoreTest, SvgTextIsDrawnAsAnImageScaledIntoTheViewportWithoutParseEvents) {
  int parses = 0;
  Core->OnBeforeParse = [&](TObject*) { ++parses; };
  Core->OnAfterParse = [&](TObject*) { ++parses; };
  Core->LoadHtml("  \n<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 10 10'>"
                 "<rect width='10' height='10' fill='#0000ff'/></svg>",
                 "");
  EXPECT_EQ(Core->Document(), nullptr);
  ASSERT_NE(Core->SvgRenderer(), nullptr);
  EXPECT_EQ(parses, 0);
  ClientW = 200;
  ClientH = 100;
  Paint();
  // xMidYMid meet: a 100 x 100 square in the middle of the 200 x 100 view, white beside it.
  EXPECT_EQ(At(100, 50), RGB(0, 0, 255));
  EXPECT_EQ(At(20, 50), RGB(255, 255, 255));
  EXPECT_EQ(At(180, 50), RGB(255, 255, 255));
  // A truncated SVG raises nothing and makes no HTML document.
  EXPECT_NO_THROW(Core->LoadHtml("<svg", ""));
  EXPECT_EQ(Core->Document(), nullptr);
  EXPECT_NO_THROW(Paint());
}

TEST_F(HtmlViewCoreTest, ScrollBarGeometryFollowsTheContentAndTheScrollPosition) {
  Core->Scrollbar().Mode = 0;  // always visible
  LoadTall();
  // T = 396, L = 400 / 1000 * 396 = 158.4; at the top the thumb spans 2 .. 160.4.
  const int barX = 400 - 2 - 2;  // the middle of the 4 px bar at x 394 .. 398
  EXPECT_NE(At(barX, 10), RGB(255, 255, 255));
  EXPECT_NE(At(barX, 159), RGB(255, 255, 255));
  EXPECT_EQ(At(barX, 163), RGB(255, 255, 255));
  EXPECT_EQ(At(390, 50), RGB(255, 255, 255));
  // At ScrollY = 600 the thumb top is 239.6.
  Core->SetScrollY(600);
  Paint();
  EXPECT_EQ(At(barX, 236), RGB(255, 255, 255));
  EXPECT_NE(At(barX, 242), RGB(255, 255, 255));
  EXPECT_NE(At(barX, 395), RGB(255, 255, 255));
  // A document shorter than the viewport has no bar in any mode.
  Core->LoadHtml("<body style='margin:0'><div style='height:100px'></div>", "");
  Paint();
  for (int y = 0; y < 400; y += 4)
    ASSERT_EQ(At(barX, y), RGB(255, 255, 255)) << y;
}

TEST_F(HtmlViewCoreTest, KeysScrollByLinePageAndToTheEnds) {
  LoadTall();
  struct TCase {
    float From;
    uint16_t Key;
    float To;
  } cases[] = {
      {0, VK_END, 600}, {500, VK_NEXT, 600}, {10, VK_UP, 0}, {100, VK_DOWN, 140},
      {450, VK_PRIOR, 50}, {300, VK_HOME, 0}, {590, VK_DOWN, 600},
  };
  for (const TCase& c : cases) {
    Core->SetScrollY(c.From);
    EXPECT_TRUE(Core->KeyDown(c.Key, false, false));
    EXPECT_FLOAT_EQ(Core->ScrollY(), c.To) << c.Key << " from " << c.From;
  }
  // Left and Right are not the view's; Ctrl+C without a selection is still handled.
  EXPECT_FALSE(Core->KeyDown(VK_LEFT, false, false));
  EXPECT_FALSE(Core->KeyDown(VK_RIGHT, false, false));
  int copies = 0;
  Core->OnSetClipboardText = [&](const std::string&) { ++copies; };
  EXPECT_TRUE(Core->KeyDown('C', false, true));
  EXPECT_EQ(copies, 0);
  // Ctrl+0 resets the zoom.
  Core->SetZoom(2);
  EXPECT_TRUE(Core->KeyDown('0', false, true));
  EXPECT_EQ(Core->Zoom(), 1.0);
}

TEST_F(HtmlViewCoreTest, WheelScrollsFortyPixelsPerNotchAndZoomsWithCtrl) {
  LoadTall();
  Core->SetScrollY(100);
  EXPECT_TRUE(Core->MouseWheel(120, false, 10, 10));
  EXPECT_FLOAT_EQ(Core->ScrollY(), 60);
  EXPECT_TRUE(Core->MouseWheel(-240, false, 10, 10));
  EXPECT_FLOAT_EQ(Core->ScrollY(), 140);
  EXPECT_TRUE(Core->MouseWheel(120, true, 10, 10));
  EXPECT_NEAR(Core->Zoom(), 1.1, 1e-12);
  Core->SetZoom(3.5);
  for (int i = 0; i < 12; ++i)
    Core->MouseWheel(120, true, 10, 10);
  EXPECT_EQ(Core->Zoom(), 4.0);
  Core->MouseWheel(-120, true, 10, 10);
  EXPECT_NEAR(Core->Zoom(), 4.0 / 1.1, 1e-12);
}

TEST_F(HtmlViewCoreTest, WheelRightAfterAnInPageJumpIsSwallowedUntilItPauses) {
  Core->LoadHtml("<body style='margin:0'><div style='height:300px'></div><div id='t' style='height:50px'></div>"
                 "<div style='height:1000px'></div><div id='deep' style='height:10px'></div>",
                 "");
  Paint();
  ASSERT_FLOAT_EQ(Core->ContentHeight(), 1360);
  Core->HandleAnchorClick("#t");
  EXPECT_FLOAT_EQ(Core->ScrollY(), 300);
  Now += 150;
  EXPECT_TRUE(Core->MouseWheel(-120, false, 0, 0));
  EXPECT_FLOAT_EQ(Core->ScrollY(), 300);
  Now += 150;
  EXPECT_TRUE(Core->MouseWheel(-120, false, 0, 0));
  EXPECT_FLOAT_EQ(Core->ScrollY(), 300);
  Now += 250;
  Core->MouseWheel(-120, false, 0, 0);
  EXPECT_FLOAT_EQ(Core->ScrollY(), 340);
  // Below the maximum scroll position: the maximum; unknown names and "#" alone do not
  // scroll, and "#" goes to the host as a link.
  Core->HandleAnchorClick("#deep");
  EXPECT_FLOAT_EQ(Core->ScrollY(), 960);
  Core->SetScrollY(5);
  std::vector<std::string> links;
  Core->OnAnchorClick = [&](TObject*, const std::string& url) { links.push_back(url); };
  Core->HandleAnchorClick("#nothing");
  Core->HandleAnchorClick("#");
  Core->HandleAnchorClick("https://example.com/a");
  EXPECT_FLOAT_EQ(Core->ScrollY(), 5);
  EXPECT_EQ(links, (std::vector<std::string>{"#", "https://example.com/a"}));
}

TEST_F(HtmlViewCoreTest, ThumbDragAndTrackClicksScrollByTheBar) {
  Core->Scrollbar().Mode = 0;
  LoadTall();
  // The thumb spans 2 .. 160.4 at x 394 .. 398; the free track is T - L = 237.6.
  Core->MouseDown(true, false, 396, 50);
  EXPECT_TRUE(Core->DraggingThumb());
  Core->MouseMove(396, static_cast<int32_t>(50 + 237.6 / 2 + 0.5));
  EXPECT_NEAR(Core->ScrollY(), 300, 2);
  Core->MouseUp(true, 396, 150);
  EXPECT_FALSE(Core->DraggingThumb());
  // Below the thumb: one page down; above it: one page up; no drag either way.
  Core->SetScrollY(0);
  Core->MouseDown(true, false, 396, 300);
  EXPECT_FALSE(Core->DraggingThumb());
  EXPECT_FLOAT_EQ(Core->ScrollY(), 400);
  Core->MouseUp(true, 396, 300);
  Core->MouseDown(true, false, 396, 5);
  EXPECT_FALSE(Core->DraggingThumb());
  EXPECT_FLOAT_EQ(Core->ScrollY(), 0);
}

TEST_F(HtmlViewCoreTest, ScrollBarFadesOutInTenStepsAfterScrolling) {
  LoadTall();
  EXPECT_EQ(Core->ScrollbarOpacity(), 0);
  Core->KeyDown(VK_DOWN, false, false);
  EXPECT_EQ(Core->ScrollbarOpacity(), 1);
  EXPECT_TRUE(Core->FadeRunning());
  int ticks = 0;
  while (Core->FadeRunning() && ticks < 20) {
    Core->FadeTimerTick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 10);
  EXPECT_EQ(Core->ScrollbarOpacity(), 0);
  // Over the bar it stays.
  Core->KeyDown(VK_DOWN, false, false);
  Core->MouseMove(395, 100);
  EXPECT_TRUE(Core->HoverScrollbar());
  EXPECT_FALSE(Core->FadeRunning());
  EXPECT_EQ(Core->ScrollbarOpacity(), 1);
  Core->MouseLeave();
  EXPECT_FALSE(Core->HoverScrollbar());
  EXPECT_TRUE(Core->FadeRunning());
}

TEST_F(HtmlViewCoreTest, DraggingPastTheTopEdgeScrollsFasterWhileThePointerMoves) {
  LoadTall();
  Core->SetScrollY(500);
  Core->MouseDown(true, false, 100, 200);
  Core->MouseMove(100, -5);
  EXPECT_TRUE(Core->AutoScrolling());
  EXPECT_FLOAT_EQ(Core->AutoScrollVelocity(), -20);
  Core->MouseMove(104, -5);
  Core->MouseMove(108, -5);
  Core->MouseMove(112, -5);
  Core->MouseMove(116, -5);
  EXPECT_FLOAT_EQ(Core->AutoScrollVelocity(), -80);
  Core->AutoScrollTimerTick();
  EXPECT_FLOAT_EQ(Core->ScrollY(), 420);
  EXPECT_FLOAT_EQ(Core->AutoScrollVelocity(), -60);
  Core->AutoScrollTimerTick();
  EXPECT_FLOAT_EQ(Core->ScrollY(), 360);
  Core->AutoScrollTimerTick();
  Core->AutoScrollTimerTick();
  EXPECT_FLOAT_EQ(Core->AutoScrollVelocity(), -20);
  // Back inside the view: it stops.
  Core->MouseMove(116, 200);
  EXPECT_FALSE(Core->AutoScrolling());
  Core->MouseUp(true, 116, 200);
}

TEST_F(HtmlViewCoreTest, ReloadResetsTheScrollPositionAndTellsOnce) {
  LoadTall();
  Core->SetScrollY(250);
  ScrollChanges = 0;
  Core->Reload();
  EXPECT_EQ(Core->ScrollY(), 0);
  EXPECT_EQ(Core->ContentHeight(), 0);
  EXPECT_EQ(ScrollChanges, 1);
}

TEST_F(HtmlViewCoreTest, SameBaseUrlOrUserCssDoesNotReloadButLoadHtmlAlwaysDoes) {
  int parses = 0;
  Core->OnBeforeParse = [&](TObject*) { ++parses; };
  Core->LoadHtml("<p>a</p>", "https://example.com/");
  EXPECT_EQ(parses, 1);
  Core->LoadHtml("<p>a</p>", "https://example.com/");
  EXPECT_EQ(parses, 2);
  Core->SetBaseUrl("https://example.com/");
  Core->SetUserCss("");
  EXPECT_EQ(parses, 2);
  Core->SetBaseUrl("https://example.org/");
  Core->SetUserCss("p{color:red}");
  EXPECT_EQ(parses, 4);
  EXPECT_EQ(Core->Lines(), (std::vector<std::string>{"<p>a</p>"}));
  Core->SetLines({"<p>", "b</p>"});
  EXPECT_EQ(parses, 5);
  EXPECT_EQ(Core->Lines(), (std::vector<std::string>{"<p>", "b</p>"}));
}

// Blocks at known places: #a 0..50, #b 50..100 (both 101 px wide), #c inside #b.
const char* kClickPage = "<html><body style='margin:0'>"
                         "<div id='a' style='height:50px;width:101px'></div>"
                         "<div id='b' style='height:50px;width:101px'><div id='c' style='height:20px;width:50px'></div></div>"
                         "</body></html>";

TEST_F(HtmlViewCoreTest, ClicksReachTheDocumentInCssPixelsAndBubbleUntilHandled) {
  std::vector<std::string> asked;
  bool handleB = true;
  Core->OnElementClick = [&](TObject*, TVellomaElement* e) {
    const std::string id = e->GetAttribute("id", "");
    asked.push_back(id.empty() ? e->TagName() : id);
    return id == "b" && handleB;
  };
  Core->LoadHtml(kClickPage, "");
  // Zoom 2 and scale 1.5: client (300, 150) is CSS (100, 50), the top-left of #b's row.
  Scale = 1.5f;
  Core->SetZoom(2);
  ClientW = ClientH = 600;
  Paint();
  Core->MouseDown(true, false, 300, 150);
  Core->MouseUp(true, 300, 150);
  EXPECT_EQ(asked, (std::vector<std::string>{"b"}));
  asked.clear();
  Core->MouseDown(true, false, 300, 147);
  Core->MouseUp(true, 300, 147);
  // #a answers False: the body, then html... but never the root element.
  EXPECT_EQ(asked, (std::vector<std::string>{"a", "body"}));
  // Inside #c: #c first, then #b, which ends it.
  asked.clear();
  Core->MouseDown(true, false, 30, 160);
  Core->MouseUp(true, 30, 160);
  EXPECT_EQ(asked, (std::vector<std::string>{"c", "b"}));
}

// A click handler may load another page (the detail panel's tabs do): the page that
// is still dispatching the click stays alive until the click has been handled, and the
// new page takes clicks, keys and changes of its own afterwards. Freed memory is
// overwritten at once here (the pages are loaded again and again, and every load
// allocates blocks of the old page's sizes), so a page freed under its own dispatch
// shows up as a crash or a page that no longer reacts.
TEST_F(HtmlViewCoreTest, AClickHandlerThatLoadsAnotherPageLeavesTheClickedPageAliveUntilItReturns) {
  const std::string pageA = "<html><body style='margin:0'><div id='go' style='height:50px'>A</div>"
                            "<details id='d'><summary style='height:20px'>S</summary><p>x</p></details></body></html>";
  const std::string pageB = "<html><body style='margin:0'><div id='go' style='height:50px'>B</div>"
                            "<details id='d'><summary style='height:20px'>S</summary><p>x</p></details></body></html>";
  int loads = 0;
  Core->OnElementClick = [&](TObject*, TVellomaElement* e) {
    if (e->GetAttribute("id", "") != "go")
      return false;
    const TVellomaDocument* before = Core->Document();
    Core->LoadHtml(++loads % 2 ? pageB : pageA, "");
    EXPECT_NE(Core->Document(), before);
    return true;
  };
  Core->LoadHtml(pageA, "");
  for (int round = 0; round < 40; ++round) {
    Paint();
    Core->MouseDown(true, false, 20, 10);
    Core->MouseUp(true, 20, 10);
    ASSERT_EQ(loads, round + 1);
    // The new page: the summary opens its details on a click and on Enter.
    Paint();
    auto* details = dynamic_cast<TVellomaElDetails*>(Core->Document()->GetElementById("d"));
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->Open);
    Core->MouseDown(true, false, 20, 60);
    Core->MouseUp(true, 20, 60);
    EXPECT_TRUE(details->Open) << "round " << round;
    Paint();
    EXPECT_GT(Core->ContentHeight(), 70) << "round " << round;
  }
}

// --- the control in a window ----------------------------------------------------------

using test::TViewForm;

TEST(HtmlViewWindow, AnEmptyViewPaintsItsColourAndHasNoDocument) {
  TViewForm f;
  EXPECT_EQ(f.View->Document(), nullptr);
  test::TPixels px = test::CapturePixels(f.H());
  ASSERT_GT(px.Width, 0);
  for (int y = 0; y < px.Height; y += 7)
    for (int x = 0; x < px.Width; x += 7)
      ASSERT_EQ(px.At(x, y), RGB(255, 255, 255)) << x << "," << y;
  f.View->SetColor(RGB(10, 20, 30));
  f.Repaint();
  px = test::CapturePixels(f.H());
  EXPECT_EQ(px.At(5, 5), RGB(10, 20, 30));
  EXPECT_EQ(px.At(px.Width - 5, px.Height - 5), RGB(10, 20, 30));
}

TEST(HtmlViewWindow, WheelKeysAndClicksArriveAsWindowMessages) {
  TViewForm f(400, 400);
  std::vector<std::string> clicked;
  f.View->SetOnElementClick([&](TObject* sender, TVellomaElement* e) {
    EXPECT_EQ(sender, f.View);
    clicked.push_back(e->GetAttribute("id", ""));
    return !clicked.back().empty();
  });
  f.View->LoadHtml(std::string("<html><body style='margin:0'><div id='top' style='height:100px'></div>"
                               "<div style='height:900px'></div><div id='last' style='height:100px'></div>"
                               "</body></html>"));
  f.Repaint();
  ASSERT_FLOAT_EQ(f.View->Core().ContentHeight(), 1100);
  const POINT screen = f.View->ClientToScreen(POINT{50, 50});
  test::PostWheel(f.H(), -2, screen);
  ASSERT_TRUE(PumpUntil([&] { return f.View->Core().ScrollY() == 80; }));
  test::PressKey(f.H(), VK_END);
  EXPECT_FLOAT_EQ(f.View->Core().ScrollY(), 700);
  // Near the bottom of the view lies #last (document 1000..1100).
  test::PostClick(f.H(), 50, 350);
  ASSERT_TRUE(PumpUntil([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"last"}));
  test::PressKey(f.H(), VK_HOME);
  EXPECT_FLOAT_EQ(f.View->Core().ScrollY(), 0);
  clicked.clear();
  test::PostClick(f.H(), 50, 50);
  ASSERT_TRUE(PumpUntil([&] { return !clicked.empty(); }));
  EXPECT_EQ(clicked, (std::vector<std::string>{"top"}));
  // Ctrl+wheel zooms; Ctrl+0 goes back.
  BYTE state[256] = {};
  GetKeyboardState(state);
  BYTE saved[256];
  memcpy(saved, state, sizeof(saved));
  state[VK_CONTROL] = state[VK_LCONTROL] = 0x80;
  SetKeyboardState(state);
  test::PostWheel(f.H(), 1, screen);
  PumpPending();
  SetKeyboardState(saved);
  EXPECT_NEAR(f.View->Zoom(), 1.1, 1e-9);
  test::PressKey(f.H(), '0', ssCtrl);
  EXPECT_EQ(f.View->Zoom(), 1.0);
  test::SaveScreenshot(f.Form->Handle(), "HtmlViewScrolled");
}

TEST(HtmlViewWindow, ResizingLaysThePageOutForTheNewWidth) {
  TViewForm f(400, 300);
  f.View->LoadHtml("<html><body style='margin:0'><div id='half' style='width:50%;height:40px;background:#00FF00'>"
                   "</div></body></html>");
  f.Repaint();
  auto halfWidth = [&] { return f.View->Document()->GetElementById("half")->FirstRenderItem()->Pos.Width; };
  EXPECT_FLOAT_EQ(halfWidth(), 200);
  f.Form->SetClientSize(600, 300);
  PumpPending();
  f.Repaint();
  EXPECT_EQ(f.View->ClientWidth(), 600);
  EXPECT_FLOAT_EQ(halfWidth(), 300);
  const test::TPixels px = test::CapturePixels(f.H());
  EXPECT_EQ(px.At(295, 20), RGB(0, 255, 0));
  EXPECT_EQ(px.At(305, 20), RGB(255, 255, 255));
}

TEST(HtmlViewWindow, LinksGoToTheHostAndInPageLinksScroll) {
  TViewForm f(400, 300);
  std::vector<std::string> links;
  f.View->SetOnAnchorClick([&](TObject*, const std::string& url) { links.push_back(url); });
  f.View->LoadHtml("<html><body style='margin:0'>"
                   "<a href='https://example.com/x' style='display:block;height:30px'>out</a>"
                   "<a href='#far' style='display:block;height:30px'>down</a>"
                   "<div style='height:1000px'></div><div id='far' style='height:500px'></div></body></html>");
  f.Repaint();
  test::PostClick(f.H(), 10, 15);
  ASSERT_TRUE(PumpUntil([&] { return !links.empty(); }));
  EXPECT_EQ(links, (std::vector<std::string>{"https://example.com/x"}));
  test::PostClick(f.H(), 10, 45);
  ASSERT_TRUE(PumpUntil([&] { return f.View->Core().ScrollY() == 1060; }));
  EXPECT_EQ(links.size(), 1u);
}

TEST(HtmlViewWindow, BinaryTextRaisesFromLoadHtmlAndLeavesTheViewEmpty) {
  TViewForm f;
  f.View->LoadHtml("<p>x</p>");
  ASSERT_NE(f.View->Document(), nullptr);
  EXPECT_THROW(f.View->LoadHtml(std::string("\x7f" "ELF\x02\x01\x01", 7)), EVellomaBinaryContent);
  EXPECT_EQ(f.View->Document(), nullptr);
  f.Repaint();
  EXPECT_EQ(test::CapturePixels(f.H()).At(10, 10), RGB(255, 255, 255));
}

} // namespace
} // namespace lorimand

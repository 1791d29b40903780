// The HTML view's core over scrolling boxes: keys after a press in a box scroll the
// box and then the page, Space pages (but is typed into a text field), an anchor jump
// scrolls the boxes on the way and then the page, and the hover follows content that
// the page's wheel scrolling moved under a still pointer.
#include "Velloma/View/Velloma.Canvas.D2D.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/View/Velloma.HtmlView.Base.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace lorimand {
namespace {

class HtmlViewScrollBoxesTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { Canvas = new TVellomaD2DCanvas(); }
  static void TearDownTestSuite() {
    delete Canvas;
    Canvas = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(Canvas->HasTarget());
    Core = std::make_unique<TVellomaHtmlViewCore>(Canvas);
    Core->OnGetClientWidth = [] { return 400.0f; };
    Core->OnGetClientHeight = [] { return 400.0f; };
    Core->OnGetScale = [] { return 1.0f; };
    Core->OnGetTickCount = [this] { return Now; };
    Dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = 400;
    bi.bmiHeader.biHeight = -400;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    Dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    Old = SelectObject(Dc, Dib);
  }
  void TearDown() override {
    Core.reset();
    SelectObject(Dc, Old);
    DeleteObject(Dib);
    DeleteDC(Dc);
  }
  // Loads a page and lays it out by painting it once.
  void Load(const std::string& html) {
    Core->LoadHtml(html, "");
    Canvas->SetSize(400, 400);
    Core->Paint(reinterpret_cast<TVellomaCanvasDC>(Dc));
  }
  TVellomaElement* ById(const char* id) const { return Core->Document()->GetElementById(id); }
  float BoxScrollY(const char* id) const { return ById(id)->FirstRenderItem()->ScrollView->ScrollY(); }

  static inline TVellomaD2DCanvas* Canvas = nullptr;
  std::unique_ptr<TVellomaHtmlViewCore> Core;
  uint64_t Now = 1000;
  HDC Dc = nullptr;
  HBITMAP Dib = nullptr;
  HGDIOBJ Old = nullptr;
};

// A 100 px box with 300 px of content (maximum offset 200) above a tall page.
const char* kBoxPage = "<body style='margin:0'><div id=s style='overflow:auto;height:100px;width:200px'>"
                       "<div style='height:300px'></div></div><input id=f><div style='height:2000px'></div></body>";

TEST_F(HtmlViewScrollBoxesTest, KeysScrollThePressedBoxThenThePage) {
  Load(kBoxPage);
  Core->MouseDown(true, false, 50, 50);
  Core->MouseUp(true, 50, 50);
  EXPECT_TRUE(Core->KeyDown(VK_DOWN, false, false));
  EXPECT_EQ(BoxScrollY("s"), 40);
  EXPECT_EQ(Core->ScrollY(), 0);
  EXPECT_TRUE(Core->KeyDown(VK_SPACE, false, false));
  EXPECT_EQ(BoxScrollY("s"), 127.5f);
  EXPECT_TRUE(Core->KeyDown(VK_END, false, false));
  EXPECT_EQ(BoxScrollY("s"), 200);
  EXPECT_EQ(Core->ScrollY(), 0);
  // At its end the box hands the keys to the page.
  EXPECT_TRUE(Core->KeyDown(VK_DOWN, false, false));
  EXPECT_EQ(Core->ScrollY(), 40);
  EXPECT_TRUE(Core->KeyDown(VK_SPACE, false, false));
  EXPECT_EQ(Core->ScrollY(), 440);
  // Backwards the box can move again: it takes Shift+Space, the page stays.
  EXPECT_TRUE(Core->KeyDown(VK_SPACE, true, false));
  EXPECT_EQ(BoxScrollY("s"), 112.5f);
  EXPECT_EQ(Core->ScrollY(), 440);
}

TEST_F(HtmlViewScrollBoxesTest, SpaceIsTypedIntoATextField) {
  Load(kBoxPage);
  Core->Document()->SetFocusedElement(ById("f"));
  EXPECT_FALSE(Core->KeyDown(VK_SPACE, false, false));
  EXPECT_EQ(Core->ScrollY(), 0);
  EXPECT_TRUE(Core->Utf8KeyPress(" "));
}

TEST_F(HtmlViewScrollBoxesTest, AnchorJumpScrollsTheBoxesOnTheWayAndThePage) {
  Load("<body style='margin:0'><div style='height:600px'></div>"
       "<div id=s style='overflow:auto;height:100px'><div style='height:250px'></div>"
       "<div id=t style='height:20px'></div><div style='height:250px'></div></div>"
       "<div style='height:2000px'></div></body>");
  Core->HandleAnchorClick("#t");
  EXPECT_EQ(BoxScrollY("s"), 250);
  EXPECT_EQ(Core->ScrollY(), 600);
}

TEST_F(HtmlViewScrollBoxesTest, HoverFollowsThePageScrolledUnderAStillPointer) {
  Load("<body style='margin:0'><div id=a style='height:100px;cursor:pointer'></div>"
       "<div id=b style='height:100px'></div><div style='height:2000px'></div></body>");
  Core->MouseMove(20, 80);
  ASSERT_EQ(Core->Document()->HoverElement(), ById("a"));
  EXPECT_EQ(Core->Container().Cursor, "pointer");
  EXPECT_TRUE(Core->MouseWheel(-120, false, 20, 80));
  EXPECT_EQ(Core->ScrollY(), 40);
  EXPECT_EQ(Core->Document()->HoverElement(), ById("b"));
  EXPECT_EQ(Core->Container().Cursor, "auto");
}

} // namespace
} // namespace lorimand

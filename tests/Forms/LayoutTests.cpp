#include <gtest/gtest.h>

#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.ImageList.h"
#include "FormsTestSupport.h"

namespace lorimand {
namespace {

// A control's box in its parent's client coordinates: "left,top widthxheight".
std::string Box(TControl* c) {
  return std::to_string(c->Left()) + "," + std::to_string(c->Top()) + " " + std::to_string(c->Width()) + "x" +
         std::to_string(c->Height());
}

// The main window's arrangement: tool bar on top, status bar at the bottom, and
// between them a panel holding the views, a splitter and a detail panel with
// buttons anchored to its bottom-right corner. Each region has its own colour
// (and the tool bar's button an image) so the screenshots show the arrangement.
struct TLayoutForm {
  static constexpr TColor kViews = RGB(0xDC, 0xE8, 0xF6), kDetail = RGB(0xFB, 0xF1, 0xD0),
                          kSplitter = RGB(0x90, 0x90, 0x90);
  TImageList Images{16, 16};  // outlives the form's tool bar
  test::TTestForm<> Form;
  TToolBar* ToolBar;
  TStatusBar* StatusBar;
  TPanel *Main, *Detail;
  TNotebook* Views;
  TSplitter* Splitter;
  TButton *Ok, *Cancel;

  TLayoutForm() {
    TForm* f = Form.Form;
    f->SetCaption("Layout");
    f->SetClientSize(800, 500);
    ToolBar = MakeOwned<TToolBar>(f);
    ToolBar->Name = "tbMain";
    ToolBar->SetAutoSize(true);
    ToolBar->SetButtonSize(22, 22);
    ToolBar->SetParent(f);
    TBGRABitmap green(16, 16, ColorFromRGB(0x2E9E44));
    Images.Add(green);
    ToolBar->SetImages(&Images, 16);
    TToolButton* a = ToolBar->AddButton("tbtA");
    a->SetCaption("A");
    a->SetImageIndex(0);
    StatusBar = MakeOwned<TStatusBar>(f);
    StatusBar->Name = "sbMain";
    StatusBar->SetParent(f);
    for (int w : {120, 100, 100, 100}) StatusBar->AddPanel(w);
    Main = MakeOwned<TPanel>(f);
    Main->Name = "pnMain";
    Main->SetBevelOuter(TBevelCut::bvNone);
    Main->SetAlign(TAlign::alClient);
    Main->SetParent(f);
    Views = MakeOwned<TNotebook>(f);
    Views->Name = "nbViews";
    Views->SetAlign(TAlign::alClient);
    Views->SetParent(Main);
    Views->SetColor(kViews);
    Views->AddPage("pgTable");
    Views->AddPage("pgTiles");
    Detail = MakeOwned<TPanel>(f);
    Detail->Name = "pnDetail";
    Detail->SetBevelOuter(TBevelCut::bvNone);
    Detail->SetHeight(195);
    Detail->SetColor(kDetail);
    Detail->SetCaption("pnDetail");
    Detail->SetAlign(TAlign::alBottom);
    Detail->SetParent(Main);
    Splitter = MakeOwned<TSplitter>(f);
    Splitter->Name = "spDetail";
    Splitter->SetAlign(TAlign::alBottom);
    Splitter->SetHeight(5);
    Splitter->MinSize = 100;
    Splitter->SetColor(kSplitter);
    Splitter->SetParent(Main);
    Ok = MakeOwned<TButton>(f);
    Ok->Name = "btOK";
    Ok->SetCaption("OK");
    Ok->SetParent(Detail);
    Ok->SetBounds(600, 160, 85, 25);
    Ok->SetAnchors(akRight | akBottom);
    Cancel = MakeOwned<TButton>(f);
    Cancel->Name = "btCancel";
    Cancel->SetCaption("Cancel");
    Cancel->SetParent(Detail);
    Cancel->SetBounds(700, 160, 85, 25);
    Cancel->SetAnchors(akRight | akBottom);
  }

  // Every control's name and box, one line each, to compare as a whole.
  std::string Boxes() const {
    std::string result;
    for (TControl* c : std::initializer_list<TControl*>{ToolBar, StatusBar, Main, Detail, Splitter, Views, Ok, Cancel})
      result += c->Name + " " + Box(c) + "\n";
    return result;
  }
};

// Window geometry as Windows reports it, in the parent's client coordinates.
std::string WindowBox(TControl* c) {
  RECT r{};
  GetWindowRect(c->WindowHandle(), &r);
  MapWindowPoints(nullptr, GetParent(c->WindowHandle()), reinterpret_cast<POINT*>(&r), 2);
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(RectWidth(r)) + "x" +
         std::to_string(RectHeight(r));
}

TEST(Layout, AlignedPanelsSplitterAndAnchoredButtonsAt96Dpi) {
  TLayoutForm l;
  l.Form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(l.Form->Handle()); }));
  // Tool bar: buttons 22 high plus 4; status bar 23; the main panel takes the rest.
  EXPECT_EQ(l.Boxes(),
            "tbMain 0,0 800x26\n"
            "sbMain 0,477 800x23\n"
            "pnMain 0,26 800x451\n"
            "pnDetail 0,256 800x195\n"
            "spDetail 0,251 800x5\n"
            "nbViews 0,0 800x251\n"
            "btOK 600,160 85x25\n"
            "btCancel 700,160 85x25\n");
  EXPECT_EQ(WindowBox(l.Detail), "0,256 800x195");
  EXPECT_EQ(WindowBox(l.Cancel), "700,160 85x25");
  // Each region paints its colour where the layout put it (form client coordinates).
  test::TPixels p = test::CapturePixels(l.Form->Handle());
  EXPECT_EQ(p.At(400, 26 + 100), TLayoutForm::kViews);
  EXPECT_EQ(p.At(20, 26 + 251 + 2), TLayoutForm::kSplitter);
  EXPECT_EQ(p.At(20, 26 + 256 + 20), TLayoutForm::kDetail);
  test::SaveScreenshot(l.Form->Handle(), "layout-96dpi");

  // A larger window keeps the buttons at their distance from the bottom-right corner.
  l.Form->SetClientSize(1000, 600);
  EXPECT_EQ(Box(l.Detail), "0,356 1000x195");
  EXPECT_EQ(Box(l.Ok), "800,160 85x25");
  EXPECT_EQ(Box(l.Cancel), "900,160 85x25");
  EXPECT_EQ(WindowBox(l.Cancel), "900,160 85x25");
}

TEST(Layout, MovingToA144DpiMonitorScalesEveryDesignedSize) {
  TLayoutForm l;
  l.Form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(l.Form->Handle()); }));
  RECT r{};
  GetWindowRect(l.Form->Handle(), &r);
  RECT suggested{r.left, r.top, r.left + RectWidth(r) * 3 / 2, r.top + RectHeight(r) * 3 / 2};
  SendMessageW(l.Form->Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(l.Form->GetPPI(), 144);
  RECT client{};
  GetClientRect(l.Form->Handle(), &client);
  EXPECT_EQ(client.right, 1200);
  EXPECT_EQ(client.bottom, 750);
  // 22 + 4 at 96 dpi is 33 + 6; 23 becomes 35, 195 becomes 293, 5 becomes 8 (halves round up).
  EXPECT_EQ(l.Boxes(),
            "tbMain 0,0 1200x39\n"
            "sbMain 0,715 1200x35\n"
            "pnMain 0,39 1200x676\n"
            "pnDetail 0,383 1200x293\n"
            "spDetail 0,375 1200x8\n"
            "nbViews 0,0 1200x375\n"
            "btOK 900,240 128x38\n"
            "btCancel 1050,240 128x38\n");
  EXPECT_EQ(WindowBox(l.Cancel), "1050,240 128x38");
  EXPECT_EQ(l.Ok->Font().Height(), -18);  // 9 points at 144 dpi
  test::SaveScreenshot(l.Form->Handle(), "layout-144dpi");

  // Back at 96 dpi every size is the designed one again.
  GetWindowRect(l.Form->Handle(), &r);
  SendMessageW(l.Form->Handle(), WM_DPICHANGED, MAKEWPARAM(96, 96), reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(Box(l.Detail), "0,256 800x195");
  EXPECT_EQ(Box(l.Cancel), "700,160 85x25");
}

TEST(Layout, SplitterResizesTheDetailPanelWithinItsMinimum) {
  TLayoutForm l;
  l.Form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(l.Form->Handle()); }));
  HWND h = l.Splitter->WindowHandle();
  int moved = 0;
  l.Splitter->OnMoved = [&](TObject*) { ++moved; };
  // Drag up by 50 pixels: the detail panel grows by 50 and the views shrink.
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 2));
  PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, -48));
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(10, -48));
  test::PumpPending();
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(Box(l.Detail), "0,206 800x245");
  EXPECT_EQ(Box(l.Splitter), "0,201 800x5");
  EXPECT_EQ(Box(l.Views), "0,0 800x201");
  // Dragging far down stops at the minimum size.
  h = l.Splitter->WindowHandle();
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 2));
  PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(10, 400));
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(10, 400));
  test::PumpPending();
  EXPECT_EQ(l.Detail->Height(), 100);
}

TEST(Layout, BorderSpacingConstraintsAndAutoSize) {
  test::TTestForm<> form;
  form->SetClientSize(400, 300);
  auto* top = MakeOwned<TPanel>(form.Form);
  top->SetAlign(TAlign::alTop);
  top->SetHeight(46);
  top->SetParent(form.Form);
  auto* edit = MakeOwned<TEdit>(form.Form);
  edit->SetAlign(TAlign::alClient);
  edit->SetBorderSpacing(TControlBorderSpacing{10, 10, 10, 10, 0});
  edit->SetParent(top);
  EXPECT_EQ(Box(edit), "11,11 378x24");  // inside the panel's 1-pixel bevel

  auto* limited = MakeOwned<TPanel>(form.Form);
  limited->SetConstraints(TSizeConstraints{50, 20, 120, 60});
  limited->SetParent(form.Form);
  limited->SetBounds(0, 100, 500, 5);
  EXPECT_EQ(Box(limited), "0,100 120x20");

  auto* label = MakeOwned<TLabel>(form.Form);
  label->SetParent(form.Form);
  label->SetCaption("A label that sizes itself");
  int oneLine = label->Height();
  int wide = label->Width();
  EXPECT_GT(wide, 50);
  label->SetCaption("A label");
  EXPECT_LT(label->Width(), wide);
  label->SetAutoSize(false);
  label->SetBounds(0, 200, 60, oneLine);
  label->SetWordWrap(true);
  label->SetAutoSize(true);
  label->SetCaption("A label that wraps onto several lines");
  EXPECT_EQ(label->Width(), 60);
  EXPECT_GE(label->Height(), 3 * oneLine);
}

TEST(Layout, FlowPanelWrapsAndScrollBoxScrolls) {
  test::TTestForm<> form;
  form->SetClientSize(400, 300);
  auto* box = MakeOwned<TScrollBox>(form.Form);
  box->SetAlign(TAlign::alClient);
  box->SetParent(form.Form);
  auto* flow = MakeOwned<TFlowPanel>(form.Form);
  flow->SetAlign(TAlign::alTop);
  flow->SetAutoSize(true);
  flow->SetParent(box);
  std::vector<TPaintBox*> tiles;
  // Tiles of their own colours, numbered, so the pixels and the screenshot show where they are.
  const TColor colours[] = {RGB(0xE5, 0x73, 0x73), RGB(0x81, 0xC7, 0x84), RGB(0x64, 0xB5, 0xF6),
                            RGB(0xFF, 0xD5, 0x4F), RGB(0xBA, 0x68, 0xC8)};
  for (int i = 0; i < 5; ++i) {
    auto* tile = MakeOwned<TPaintBox>(form.Form);
    tile->SetBounds(0, 0, 180, 110);
    tile->SetColor(colours[i]);
    tile->OnPaint = [tile, i](TObject*) { tile->Canvas().TextOut(6, 4, std::to_string(i + 1)); };
    tile->SetBorderSpacing(TControlBorderSpacing{0, 0, 0, 0, 4});
    tile->SetParent(flow);
    tiles.push_back(tile);
  }
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
  int width = box->ClientWidth();
  ASSERT_GE(width, 376);  // two tiles of 188 fit in a row, a third does not
  ASSERT_LT(width, 564);
  EXPECT_EQ(Box(tiles[0]), "4,4 180x110");
  EXPECT_EQ(Box(tiles[1]), "192,4 180x110");
  EXPECT_EQ(Box(tiles[2]), "4,122 180x110");
  EXPECT_EQ(Box(tiles[4]), "4,240 180x110");
  EXPECT_EQ(flow->Height(), 354);
  EXPECT_EQ(box->ContentHeight(), 354);
  // The wheel scrolls the sheet: the flow panel moves up.
  test::PostWheel(box->WindowHandle(), -1, box->ClientToScreen(POINT{10, 10}));
  test::PumpPending();
  EXPECT_GT(box->ScrollPos(), 0);
  EXPECT_EQ(flow->Top(), -box->ScrollPos());
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_POS;
  GetScrollInfo(box->WindowHandle(), SB_VERT, &si);
  EXPECT_EQ(si.nPos, box->ScrollPos());
  // The tiles show where they now are: the first one's middle, and the last one's,
  // moved up by the scroll position.
  test::TPixels p = test::CapturePixels(box->WindowHandle());
  EXPECT_EQ(p.At(4 + 90, 4 + 55 - box->ScrollPos()), colours[0]);
  EXPECT_EQ(p.At(192 + 90, 4 + 55 - box->ScrollPos()), colours[1]);
  EXPECT_EQ(p.At(4 + 90, 240 + 55 - box->ScrollPos()), colours[4]);
  test::SaveScreenshot(form->Handle(), "flow-panel");
}

}  // namespace
}  // namespace lorimand

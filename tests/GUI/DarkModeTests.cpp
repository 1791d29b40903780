// Dark mode activation. With the real support test (under Wine the dark-mode
// ordinals of uxtheme are missing) Enable declines and changes nothing. With the
// test switch that makes the support test pass, the palette, the patched imports,
// the main window, its dialogs and the standard controls (edits, spin edits, combo
// boxes, track bars, scroll bars) are checked by their pixels in a process of their
// own (GUITests.DarkModeForced), since the hooks stay for the rest of the process.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Core/Core.Settings.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.ImageList.h"
#include "Forms/Forms.StdCtrls.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.HostDialog.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Settings.h"
#include "GUI/Windows.DarkMode.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

// The main window of the test data with dark mode asked for, shown and visible.
TfmMain* ShowMainAskingDark(test::TAppData& data) {
  data.Settings->SetInteger(SettingDarkMode, 1);
  TfmMain* main = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  main->Show();
  EXPECT_TRUE(test::PumpUntil([&] { return IsWindowVisible(main->Handle()); }));
  test::PumpPending();
  return main;
}

using test::CountColour;
using test::Hex;
using test::Luma;
using test::TCount;

// Calls through the import table at each call: the compiler may keep an imported
// function's address in a register within one function, past the patching.
__attribute__((noinline)) COLORREF SystemColor(int index) { return GetSysColor(index); }
__attribute__((noinline)) HBRUSH SystemBrush(int index) { return GetSysColorBrush(index); }
__attribute__((noinline)) BOOL DeleteGdiObject(HGDIOBJ object) { return DeleteObject(object); }
__attribute__((noinline)) HWND CreateChild(const wchar_t* cls, DWORD style, DWORD exStyle, HWND parent) {
  return CreateWindowExW(exStyle, cls, L"", WS_CHILD | WS_VISIBLE | style, 10, 10, 200, 40, parent, nullptr, nullptr,
                         nullptr);
}

// The forced run's support test: build 19045 and stand-ins for the four ordinals
// (the dark-mode switch of a window only counts its calls).
int gAllowCalls = 0;
BOOL WINAPI StandInAllow(HWND, BOOL) {
  ++gAllowCalls;
  return TRUE;
}
void WINAPI StandInNoOp() {}
TDarkModeSupport StandInSupport() {
  const auto noOp = reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&StandInNoOp));
  return TDarkModeSupport{19045, &StandInAllow, noOp, noOp, noOp};
}

TEST(DarkMode, TitleBarAttributeByBuild) {
  const std::pair<uint32_t, int> cases[] = {{0, 0}, {17134, 0}, {17762, 0}, {17763, 19}, {18362, 19},
                                            {18984, 19}, {18985, 20}, {19045, 20}, {22631, 20}};
  for (auto [build, attribute] : cases) EXPECT_EQ(DarkTitleBarAttribute(build), attribute) << build;
  // A window without a caption bit gets no attribute call; one with a caption does.
  HWND plain = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND captioned = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(SetDarkTitleBar(plain, 19045));
  EXPECT_TRUE(SetDarkTitleBar(captioned, 19045));
  EXPECT_FALSE(SetDarkTitleBar(captioned, 17000));
  DestroyWindow(plain);
  DestroyWindow(captioned);
}

TEST(DarkMode, EnableDeclinesCleanlyWithTheRealSupportTest) {
  if (test::DarkModeForcedRun()) GTEST_SKIP() << "the forced process has its own checks";
  EXPECT_EQ(DarkModeSupportProbe, &SystemDarkModeSupport);  // the program asks the running system
  std::unique_ptr<TDarkMode> dark(new TDarkMode(nullptr));
  if (dark->DarkModeSupported()) GTEST_SKIP() << "this system supports dark mode";
  const COLORREF face = SystemColor(COLOR_BTNFACE);
  const auto colourFunc = SysColorFunc;
  EXPECT_FALSE(dark->Enable());
  EXPECT_FALSE(dark->Enabled());
  EXPECT_FALSE(dark->DeclineReason().empty());
  EXPECT_FALSE(dark->Enable());  // still nothing, however often
  EXPECT_EQ(SystemColor(COLOR_BTNFACE), face);
  EXPECT_EQ(SysColorFunc, colourFunc);
  EXPECT_EQ(ColorToRGB(clBtnFace), face);

  // The light program works: the main window asked for dark opens light.
  test::TAppData data;
  TfmMain* main = ShowMainAskingDark(data);
  EXPECT_EQ(ColorToRGB(clBtnFace), face);
  test::SaveScreenshot(main->Handle(), "dark-mode-declined-main");
  main->Free();
}

int CountWhere(const test::TPixels& px, RECT r, const std::function<bool(COLORREF)>& test) {
  int n = 0;
  for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, px.Height); ++y)
    for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, px.Width); ++x) n += test(px.At(x, y));
  return n;
}
test::TPixels Grab(HWND hwnd, bool whole) { return test::PixelsOnScreen(hwnd, whole); }

// The forced run: dark palette, patched imports, dark main window and dialog.
TEST(DarkModeForced, MainWindowAndDialogAreDark) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForced only";
  DarkModeSupportProbe = StandInSupport;
  const COLORREF lightFace = SystemColor(COLOR_BTNFACE);

  test::TAppData data;
  data.Settings->SetInteger(SettingDarkMode, 1);
  TfmMain* main = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  TDarkMode* dark = nullptr;
  for (size_t i = 0; i < main->ComponentCount(); ++i)
    if (auto* d = dynamic_cast<TDarkMode*>(main->Components(i))) dark = d;
  ASSERT_NE(dark, nullptr);
  EXPECT_TRUE(dark->Enabled());
  EXPECT_TRUE(dark->DeclineReason().empty());
  EXPECT_FALSE(dark->Enable());  // a second time installs nothing

  // The program's own GetSysColor and GetSysColorBrush answer the palette.
  EXPECT_NE(lightFace, Hex(0x353535));
  EXPECT_EQ(SystemColor(COLOR_BTNFACE), Hex(0x353535));
  EXPECT_EQ(SystemColor(COLOR_WINDOW), Hex(0x2A2A2A));
  EXPECT_EQ(SystemColor(25), 0u);
  EXPECT_EQ(SystemColor(32), 0u);
  EXPECT_EQ(ColorToRGB(clHighlight), Hex(0x2A82DA));
  HBRUSH b1 = SystemBrush(COLOR_BTNFACE), b2 = SystemBrush(COLOR_BTNFACE);
  EXPECT_EQ(b1, b2);
  EXPECT_TRUE(DeleteGdiObject(b1));
  LOGBRUSH lb{};
  ASSERT_EQ(GetObjectW(b1, sizeof lb, &lb), static_cast<int>(sizeof lb));  // still alive
  EXPECT_EQ(lb.lbColor, Hex(0x353535));
  // Outside the palette: the system's own brush, the same at every call (no brush
  // made per call that nobody frees).
  for (int index : {32, 40, 1000}) EXPECT_EQ(SystemBrush(index), SystemBrush(index)) << index;

  main->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(main->Handle()); }));
  test::PumpPending();
  Sleep(200);
  test::PumpPending();
  EXPECT_GT(gAllowCalls, 0);  // the main window and its controls were allowed dark
  test::SaveScreenshot(main->Handle(), "dark-mode-main");
  auto px = test::CapturePixels(main->Handle());
  ASSERT_GT(px.Width, 100);
  // The status bar's strip at the bottom and the tool bar at the top are the palette's
  // face; white text is drawn somewhere on the window.
  int face = 0, white = 0, total = 0;
  for (int y = 0; y < px.Height; y += 2)
    for (int x = 0; x < px.Width; x += 2) {
      COLORREF c = px.At(x, y);
      ++total;
      face += c == Hex(0x353535);
      white += c == Hex(0xFFFFFF);
    }
  EXPECT_GT(face, total / 20) << "background of #353535";
  EXPECT_GT(white, 0) << "white text";
  // The status bar (painted by its dark subclass) along the bottom.
  EXPECT_EQ(px.At(px.Width / 2, px.Height - 3), Hex(0x353535));
  EXPECT_EQ(px.At(px.Width - 4, px.Height - 4), Hex(0xA0A0A0));  // the size grip's last square

  // The row above the client area (the menu bar's bottom line) in the window colour.
  {
    RECT client{}, window{};
    GetClientRect(main->Handle(), &client);
    MapWindowPoints(main->Handle(), nullptr, reinterpret_cast<POINT*>(&client), 2);
    GetWindowRect(main->Handle(), &window);
    RedrawWindow(main->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    HDC wdc = GetWindowDC(main->Handle());
    EXPECT_EQ(GetPixel(wdc, client.left - window.left + 20, client.top - window.top - 1), Hex(0x2A2A2A));
    ReleaseDC(main->Handle(), wdc);
  }
  // Menus on the dark menu background.
  auto menuBrush = [](HMENU menu) {
    MENUINFO info{};
    info.cbSize = sizeof info;
    info.fMask = MIM_BACKGROUND;
    LOGBRUSH lb{};
    if (!GetMenuInfo(menu, &info) || !info.hbrBack || !GetObjectW(info.hbrBack, sizeof lb, &lb)) return COLORREF(~0u);
    return lb.lbColor;
  };
  if (HMENU bar = GetMenu(main->Handle())) {
    EXPECT_EQ(menuBrush(bar), Hex(0x2D2D2D));
  }
  HMENU popup = CreatePopupMenu();
  SetMenuBackground(popup);
  EXPECT_EQ(menuBrush(popup), Hex(0x2D2D2D));
  DestroyMenu(popup);

  // Controls by class: edges gone, the combo box's list in its colours, the track bar's
  // channel dark and its background not erased.
  HWND memo = CreateChild(L"Edit", ES_MULTILINE, WS_EX_CLIENTEDGE, main->Handle());
  ASSERT_NE(memo, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(memo, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  HWND combo = CreateChild(L"ComboBox", CBS_DROPDOWNLIST, 0, main->Handle());
  HWND track = CreateChild(L"msctls_trackbar32", 0, 0, main->Handle());
  HWND list = CreateChild(L"ListBox", 0, WS_EX_CLIENTEDGE, main->Handle());
  ASSERT_TRUE(combo && track && list);
  EXPECT_EQ(GetWindowLongPtrW(list, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 60, 20);
  HGDIOBJ oldBitmap = SelectObject(mem, bitmap);
  COMBOBOXINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetComboBoxInfo(combo, &info));
  EXPECT_EQ(reinterpret_cast<HBRUSH>(SendMessageW(combo, WM_CTLCOLORLISTBOX, reinterpret_cast<WPARAM>(mem),
                                                  reinterpret_cast<LPARAM>(info.hwndList))),
            SystemBrush(COLOR_BTNFACE));
  EXPECT_EQ(GetBkColor(mem), Hex(0x353535));
  EXPECT_EQ(GetTextColor(mem), Hex(0xFFFFFF));
  RECT all{0, 0, 60, 20};
  FillRect(mem, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  EXPECT_EQ(SendMessageW(track, WM_ERASEBKGND, reinterpret_cast<WPARAM>(mem), 0), 1);
  EXPECT_EQ(GetPixel(mem, 30, 10), Hex(0xFFFFFF));  // not erased
  NMCUSTOMDRAW draw{};
  draw.hdr = NMHDR{track, 0, static_cast<UINT>(NM_CUSTOMDRAW)};
  draw.hdc = mem;
  draw.dwDrawStage = CDDS_PREPAINT;
  EXPECT_EQ(SendMessageW(main->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw)), CDRF_NOTIFYITEMDRAW);
  draw.dwDrawStage = CDDS_ITEMPREPAINT;
  draw.dwItemSpec = TBCD_CHANNEL;
  draw.rc = RECT{4, 6, 56, 14};
  EXPECT_EQ(SendMessageW(main->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw)), CDRF_SKIPDEFAULT);
  EXPECT_EQ(GetPixel(mem, 30, 10), Hex(0x353535));  // the channel's face
  draw.dwItemSpec = TBCD_THUMB;
  EXPECT_EQ(SendMessageW(main->Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&draw)), CDRF_DODEFAULT);
  SelectObject(mem, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  test::PumpPending();
  test::SaveScreenshot(main->Handle(), "dark-mode-main-controls");
  for (HWND h : {memo, combo, track, list}) DestroyWindow(h);

  // A dialog: the About window.
  auto* about = MakeForm<TfmAbout>(&Application());
  about->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(about->Handle()); }));
  test::PumpPending();
  test::SaveScreenshot(about->Handle(), "dark-mode-about");
  auto apx = test::CapturePixels(about->Handle());
  int aface = 0, atotal = 0;
  for (int y = 0; y < apx.Height; y += 2)
    for (int x = 0; x < apx.Width; x += 2) ++atotal, aface += apx.At(x, y) == Hex(0x353535);
  EXPECT_GT(aface, atotal / 5) << "dialog background of #353535";
  about->Free();

  // A modal dialog: the settings dialog, closed without saving. Its fields: the
  // combo boxes on the button face, the spin edit on the window colour, white text.
  int sface = 0, stotal = 0;
  struct TField {
    const char* Name;
    COLORREF Back;
    int Match = 0, Total = 0, White = 0;
  };
  std::vector<TField> fields;
  std::vector<COLORREF> tabPixels;
  int tabWhite = 0;
  test::TWhenOpen look(
      [] {
        for (size_t i = 0; i < Application().FormCount(); ++i)
          if (auto* d = dynamic_cast<TfmSettings*>(Application().Forms(i));
              d && d->HandleAllocated() && IsWindowVisible(d->Handle()))
            return d->Handle();
        return HWND{};
      },
      [&](HWND h) {
        test::PumpPending();
        RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        test::SaveScreenshot(h, "dark-mode-settings");
        auto spx = test::CapturePixels(h);
        for (int y = 0; y < spx.Height; y += 2)
          for (int x = 0; x < spx.Width; x += 2) ++stotal, sface += spx.At(x, y) == Hex(0x353535);
        if (auto* d = dynamic_cast<TfmSettings*>(TWinControl::FromHandle(h))) {
          const std::pair<TWinControl*, TField> wanted[] = {{d->cbCheckInterval, {"check interval", Hex(0x353535)}},
                                                            {d->cbRetention, {"retention", Hex(0x353535)}},
                                                            {d->seTimeout, {"timeout", Hex(0x2A2A2A)}}};
          // The tabs: the selected one raised in Lighten(face, 176), the others in
          // Lighten(face, 117) under a top line of Lighten(face, 160), white captions.
          const HWND tabs = d->pcSettings->Handle();
          const auto tpx = test::CapturePixels(tabs);
          RECT first{}, second{};
          SendMessageW(tabs, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
          SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
          tabPixels = {tpx.At(first.left + 1, first.top + 1), tpx.At(second.left + 2, second.top + 2),
                       tpx.At(second.left + 5, second.top)};
          tabWhite = CountColour(tpx, first, Hex(0xFFFFFF)).Match + CountColour(tpx, second, Hex(0xFFFFFF)).Match;
          for (auto [control, field] : wanted) {
            const auto fpx = test::CapturePixels(control->Handle());
            const RECT inner{2, 2, fpx.Width - 2, fpx.Height - 2};
            const TCount back = CountColour(fpx, inner, field.Back);
            field.Match = back.Match;
            field.Total = back.Total;
            field.White = CountColour(fpx, inner, Hex(0xFFFFFF)).Match;
            fields.push_back(field);
          }
          // The other pages, for a reviewer.
          for (int page : {1, 2}) {
            d->pcSettings->SetActivePageIndex(page);
            test::PumpPending();
            test::SaveScreenshot(h, page == 1 ? "dark-mode-settings-notifications" : "dark-mode-settings-appearance");
          }
        }
        PostMessageW(h, WM_CLOSE, 0, 0);
      });
  main->acSettings->Execute();
  EXPECT_TRUE(look.Done);
  EXPECT_GT(sface, stotal / 5) << "settings dialog background of #353535";
  ASSERT_EQ(tabPixels.size(), 3u);
  EXPECT_EQ(tabPixels[0], Hex(0x5D5D5D)) << "the selected tab";
  EXPECT_EQ(tabPixels[1], Hex(0x3E3E3E)) << "another tab";
  EXPECT_EQ(tabPixels[2], Hex(0x555555)) << "its top line";
  EXPECT_GT(tabWhite, 20) << "white tab captions";
  ASSERT_EQ(fields.size(), 3u);
  for (const TField& f : fields) {
    EXPECT_GT(f.Match, f.Total / 2) << f.Name << ": dark background";
    EXPECT_GT(f.White, 10) << f.Name << ": white text";
  }
  main->Free();
}

// Dark mode switched on for the rest of the forced process (by the main window of
// an earlier test, or here).
void EnsureForcedDarkMode() {
  DarkModeSupportProbe = StandInSupport;
  static TDarkMode* dark = new TDarkMode(nullptr);  // like the hooks, kept for the process
  if (!dark->Enabled()) dark->Enable();
  ASSERT_TRUE(dark->Enabled());
}


// A child window's client rectangle in its parent's client coordinates.
RECT InParent(HWND child, HWND parent) {
  RECT r{};
  GetClientRect(child, &r);
  MapWindowPoints(child, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// A scroll box with a single border keeps its sunken edge, repainted dark: the outer
// line in the palette's button shadow, the inner in its button highlight; one
// without a border has none.
TEST(DarkModeForced, ScrollBoxBorderIsRepaintedDark) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForced only";
  EnsureForcedDarkMode();
  test::TTestForm<> form;
  form->SetClientSize(300, 200);
  auto* bordered = MakeOwned<TScrollBox>(form.Form);
  bordered->SetBorderStyle(TBorderStyle::bsSingle);
  bordered->SetParent(form.Form);
  bordered->SetBounds(10, 10, 200, 80);
  auto* plain = MakeOwned<TScrollBox>(form.Form);
  plain->SetParent(form.Form);
  plain->SetBounds(10, 100, 200, 80);
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  test::PumpPending();
  const HWND h = bordered->Handle();
  EXPECT_NE(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  EXPECT_EQ(GetWindowLongPtrW(plain->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE, 0);
  RECT window{}, client{};
  GetWindowRect(h, &window);
  GetClientRect(h, &client);
  MapWindowPoints(h, nullptr, reinterpret_cast<POINT*>(&client), 2);
  ASSERT_EQ(client.top - window.top, 2) << "a sunken edge two pixels wide";
  RedrawWindow(h, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
  const test::TPixels px = test::PixelsOnScreen(h, true);
  const COLORREF shadow = Hex(0x232323), highlight = Hex(0x424242);
  for (POINT p : {POINT{50, 0}, POINT{0, 40}, POINT{px.Width - 1, 40}, POINT{50, px.Height - 1}})
    EXPECT_EQ(px.At(p.x, p.y), shadow) << "outer line at " << p.x << "," << p.y;
  for (POINT p : {POINT{50, 1}, POINT{1, 40}, POINT{px.Width - 2, 40}, POINT{50, px.Height - 2}})
    EXPECT_EQ(px.At(p.x, p.y), highlight) << "inner line at " << p.x << "," << p.y;
  test::SaveScreenshot(form->Handle(), "dark-mode-scroll-box");
}

// The class library's edits, spin edits, combo boxes, check boxes, radio buttons, push
// buttons and scroll box, a track bar and a scroll bar: dark faces and light text,
// drawn on the palette.
TEST(DarkModeForced, StandardControlsAreDark) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForced only";
  EnsureForcedDarkMode();
  test::TTestForm<> form;
  form->SetClientSize(420, 260);
  auto* edit = MakeOwned<TEdit>(form.Form);
  edit->SetParent(form.Form);
  edit->SetBounds(10, 10, 200, 23);
  edit->SetText("example.com");
  auto* hint = MakeOwned<TEdit>(form.Form);
  hint->SetParent(form.Form);
  hint->SetBounds(220, 10, 190, 23);
  hint->SetTextHint("Filter...");
  auto* list = MakeOwned<TComboBox>(form.Form);
  list->SetStyle(TComboBoxStyle::csDropDownList);
  list->SetItems({"Every 24 hours", "Every 12 hours"});
  list->SetParent(form.Form);
  list->SetBounds(10, 45, 200, 23);
  list->SetItemIndex(0);
  auto* editable = MakeOwned<TComboBox>(form.Form);
  editable->SetItems({"HTTPS (443)", "SMTPS (465)"});
  editable->SetParent(form.Form);
  editable->SetBounds(220, 45, 190, 23);
  editable->SetText("HTTPS (443)");
  auto* spin = MakeOwned<TSpinEdit>(form.Form);
  spin->SetParent(form.Form);
  spin->SetBounds(10, 80, 80, 23);
  spin->SetRange(5, 120);
  spin->SetValue(30);
  // Check boxes and radio buttons, checked and not, one disabled.
  auto* checkOn = MakeOwned<TCheckBox>(form.Form);
  checkOn->SetCaption("Start minimised");
  checkOn->SetParent(form.Form);
  checkOn->SetBounds(10, 205, 130, 22);
  checkOn->SetChecked(true);
  auto* checkOff = MakeOwned<TCheckBox>(form.Form);
  checkOff->SetCaption("Minimise to tray");
  checkOff->SetParent(form.Form);
  checkOff->SetBounds(10, 230, 130, 22);
  auto* radioOn = MakeOwned<TRadioButton>(form.Form);
  radioOn->SetCaption("Dark");
  radioOn->SetParent(form.Form);
  radioOn->SetBounds(150, 205, 100, 22);
  radioOn->SetChecked(true);
  auto* radioOff = MakeOwned<TRadioButton>(form.Form);
  radioOff->SetCaption("Light");
  radioOff->SetParent(form.Form);
  radioOff->SetBounds(150, 230, 100, 22);
  radioOff->SetEnabled(false);
  // Push buttons: a default one and a disabled one.
  auto* ok = MakeOwned<TButton>(form.Form);
  ok->SetCaption("OK");
  ok->SetParent(form.Form);
  ok->SetBounds(280, 200, 60, 25);
  ok->SetDefault(true);
  auto* cancel = MakeOwned<TButton>(form.Form);
  cancel->SetCaption("Cancel");
  cancel->SetParent(form.Form);
  cancel->SetBounds(345, 200, 65, 25);
  cancel->SetEnabled(false);
  // A scroll box taller inside than out: a scroll bar in its frame.
  auto* box = MakeOwned<TScrollBox>(form.Form);
  box->SetParent(form.Form);
  box->SetBounds(280, 80, 130, 100);
  auto* sheet = MakeOwned<TPanel>(form.Form);
  sheet->SetParent(box);
  sheet->SetBounds(0, 0, 100, 400);
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
  HWND track = CreateChild(TRACKBAR_CLASSW, TBS_AUTOTICKS, 0, form->Handle());
  SetWindowPos(track, nullptr, 10, 120, 250, 40, SWP_NOZORDER);
  HWND bar = CreateChild(L"ScrollBar", SBS_HORZ, 0, form->Handle());
  SetWindowPos(bar, nullptr, 10, 180, 250, 17, SWP_NOZORDER);
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 99, 20, 40, 0};
  SetScrollInfo(bar, SB_CTL, &si, TRUE);
  ASSERT_TRUE(track && bar);
  test::PumpPending();
  test::SaveScreenshot(form->Handle(), "dark-mode-edits-combos-spins");
  const HWND h = form->Handle();
  const auto px = test::CapturePixels(h);
  const COLORREF window = Hex(0x2A2A2A), face = Hex(0x353535), white = Hex(0xFFFFFF);

  // Edits: the window colour inside, the text in white; the hint still readable.
  for (TWinControl* e : {static_cast<TWinControl*>(edit), static_cast<TWinControl*>(hint)}) {
    RECT r = InParent(e->Handle(), h);
    InflateRect(&r, -2, -2);
    const TCount back = CountColour(px, r, window);
    EXPECT_GT(back.Match, back.Total * 6 / 10) << "edit background of #2A2A2A";
  }
  {
    RECT r = InParent(edit->Handle(), h);
    EXPECT_GT(CountColour(px, r, white).Match, 10) << "white text in the edit";
    RECT rh = InParent(hint->Handle(), h);
    EXPECT_GT(CountWhere(px, rh, [](COLORREF c) { return Luma(c) > 0x70; }), 10) << "a readable hint";
  }
  // The combo boxes: the button face inside, the text in white, and no light area
  // (the drop-down button included).
  for (TComboBox* c : {list, editable}) {
    RECT r = InParent(c->Handle(), h);
    const int middle = (r.top + r.bottom) / 2;
    EXPECT_EQ(px.At(r.left, middle), Hex(0x555555)) << "the combo box's frame";
    EXPECT_EQ(px.At(r.left + 1, middle), face) << "inside the frame";
    EXPECT_EQ(px.At(r.right - 5, r.top + 4), Hex(0x3E3E3E)) << "the drop-down button";
    InflateRect(&r, -2, -2);
    const TCount back = CountColour(px, r, face);
    EXPECT_GT(back.Match, back.Total / 2) << "combo box face of #353535";
    EXPECT_GT(CountColour(px, r, white).Match, 10) << "white text in the combo box";
    EXPECT_LT(CountWhere(px, r, [](COLORREF c) { return Luma(c) > 0xC0 && c != Hex(0xFFFFFF); }), 8)
        << "no light face in the combo box";
  }
  // The spin edit: dark edit, dark arrows with light arrow heads.
  {
    RECT r = InParent(spin->Handle(), h);
    InflateRect(&r, -2, -2);
    const TCount back = CountColour(px, r, window);
    EXPECT_GT(back.Match, back.Total / 2) << "spin edit background of #2A2A2A";
    ASSERT_NE(spin->UpDownHandle(), nullptr);
    RECT a = InParent(spin->UpDownHandle(), h);
    const TCount arrows = CountColour(px, a, face);
    EXPECT_GT(arrows.Match, arrows.Total / 3) << "spin arrows on #353535";
    EXPECT_GT(CountColour(px, a, white).Match, 4) << "white arrow heads";
    EXPECT_EQ(CountWhere(px, a, [](COLORREF c) { return Luma(c) > 0xC0 && c != Hex(0xFFFFFF); }), 0);
  }
  // The track bar: its face around the channel is the button face, not light.
  {
    RECT r = InParent(track, h);
    const TCount back = CountColour(px, r, face);
    EXPECT_GT(back.Match, back.Total / 2) << "track bar face of #353535";
    EXPECT_LT(CountWhere(px, r, [](COLORREF c) { return c == Hex(0xF0F0F0) || c == Hex(0xD4D0C8); }), 8);
  }
  // The scroll bar: the palette's scroll-bar track, grey arrows and a lighter thumb
  // where the system places it.
  {
    RECT r = InParent(bar, h);
    const TCount track = CountColour(px, r, face);
    EXPECT_GT(track.Match, track.Total / 3) << "scroll-bar track of #353535";
    EXPECT_GT(CountColour(px, r, Hex(0xA0A0A0)).Match, 4) << "grey arrows";
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetScrollBarInfo(bar, OBJID_CLIENT, &info));
    ASSERT_GT(info.xyThumbBottom, info.xyThumbTop);
    const int thumbMiddle = r.left + (info.xyThumbTop + info.xyThumbBottom) / 2;
    EXPECT_EQ(px.At(thumbMiddle, (r.top + r.bottom) / 2), Hex(0x5C5C5C)) << "the thumb";
    EXPECT_EQ(CountWhere(px, r, [](COLORREF c) { return Luma(c) > 0xC0; }), 0) << "nothing light";
    // Moved by the program: drawn dark again at the new place.
    si.fMask = SIF_POS;
    si.nPos = 80;
    SetScrollInfo(bar, SB_CTL, &si, TRUE);
    test::PumpPending();
    const auto moved = test::CapturePixels(bar);
    ASSERT_TRUE(GetScrollBarInfo(bar, OBJID_CLIENT, &info));
    EXPECT_EQ(moved.At((info.xyThumbTop + info.xyThumbBottom) / 2, moved.Height / 2), Hex(0x5C5C5C));
    EXPECT_EQ(CountWhere(moved, RECT{0, 0, moved.Width, moved.Height}, [](COLORREF c) { return Luma(c) > 0xC0; }), 0);
  }

  // Check boxes and radio buttons: the dark face, the blue image when checked and the
  // grey one when not, white text (grey when disabled); where an unchecked image is,
  // none of the light grey or white of the system's own boxes.
  {
    const COLORREF blue = Hex(0x0070C9), grey = Hex(0x606060);
    auto lightGrey = [](COLORREF v) {
      const int r = GetRValue(v), g = GetGValue(v), b = GetBValue(v);
      return Luma(v) > 0xC0 && std::abs(r - g) < 16 && std::abs(g - b) < 16;
    };
    struct TCase {
      TWinControl* Control;
      COLORREF Image, Text;
    } cases[] = {{checkOn, blue, white}, {checkOff, grey, white}, {radioOn, blue, white}, {radioOff, grey, Hex(0xA0A0A0)}};
    for (const auto& c : cases) {
      const RECT r = InParent(c.Control->Handle(), h);
      const RECT box{r.left, r.top, r.left + 16, r.bottom};
      const RECT text{r.left + 20, r.top, r.right, r.bottom};
      const TCount back = CountColour(px, r, face);
      EXPECT_GT(back.Match, back.Total / 2) << c.Control->Caption() << ": the face";
      EXPECT_GT(CountColour(px, box, c.Image).Match, 10) << c.Control->Caption() << ": the image";
      EXPECT_GT(CountColour(px, text, c.Text).Match, 10) << c.Control->Caption() << ": the text";
      if (c.Image == grey) {
        EXPECT_EQ(CountWhere(px, box, lightGrey), 0) << c.Control->Caption() << ": no light box";
      }
    }
    // Clicked: checked, and drawn so once the click is done.
    test::PostClick(checkOff->Handle(), 8, 11);
    test::PumpPending();
    EXPECT_TRUE(test::PumpUntil([&] { return checkOff->Checked(); }));
    const auto after = Grab(checkOff->Handle(), false);
    EXPECT_GT(CountColour(after, RECT{0, 0, 16, after.Height}, blue).Match, 10) << "checked after the click";
  }

  // Push buttons: the raised dark face inside a rounded frame (the default button's
  // outer line in the highlight colour), white captions; disabled: the face colour
  // and a grey caption; pressed: sunk.
  {
    const RECT o = InParent(ok->Handle(), h), c = InParent(cancel->Handle(), h);
    EXPECT_EQ(px.At(o.left + 5, (o.top + o.bottom) / 2), Hex(0x3E3E3E)) << "the button's face";
    EXPECT_EQ(px.At((o.left + o.right) / 2, o.top), Hex(0x2A82DA)) << "the default button's frame";
    EXPECT_EQ(px.At((o.left + o.right) / 2, o.top + 1), Hex(0x4A4A4A)) << "its inner frame";
    EXPECT_GT(CountColour(px, o, white).Match, 10) << "a white caption";
    EXPECT_EQ(px.At(c.left + 5, (c.top + c.bottom) / 2), face) << "the disabled button's face";
    EXPECT_GT(CountColour(px, c, Hex(0xA0A0A0)).Match, 10) << "a grey caption";
    SendMessageW(ok->Handle(), BM_SETSTATE, TRUE, 0);
    test::PumpPending();
    const auto pressed = Grab(ok->Handle(), false);
    EXPECT_EQ(pressed.At(5, pressed.Height / 2), Hex(0x2E2E2E)) << "pressed";
    SendMessageW(ok->Handle(), BM_SETSTATE, FALSE, 0);
    test::PumpPending();
  }

  // The scroll box's frame scroll bar, as the program left it on the screen.
  {
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetScrollBarInfo(box->Handle(), OBJID_VSCROLL, &info));
    ASSERT_FALSE(info.rgstate[0] & STATE_SYSTEM_INVISIBLE) << "the scroll box shows its bar";
    RECT window{};
    GetWindowRect(box->Handle(), &window);
    RECT r = info.rcScrollBar;
    OffsetRect(&r, -window.left, -window.top);
    const auto bpx = Grab(box->Handle(), true);
    EXPECT_EQ(bpx.At((r.left + r.right) / 2, r.top + (info.xyThumbTop + info.xyThumbBottom) / 2), Hex(0x5C5C5C))
        << "the scroll box's thumb";
    EXPECT_EQ(CountWhere(bpx, r, [](COLORREF c) { return Luma(c) > 0xC0; }), 0) << "nothing light in its bar";
  }

  // Selected text stays readable: the selection's background against its text.
  SetFocus(edit->Handle());
  // The edit shows its selection only while it has the focus.
  EXPECT_TRUE(test::PumpUntil([&] { return GetFocus() == edit->Handle(); }));
  SendMessageW(edit->Handle(), EM_SETSEL, 0, -1);
  test::PumpPending();
  const auto sel = test::CapturePixels(edit->Handle());
  const COLORREF selBack = sel.At(3, sel.Height / 2);
  EXPECT_NE(selBack, window) << "selection shown";
  const int selText = CountWhere(sel, RECT{0, 0, sel.Width, sel.Height}, [&](COLORREF c) {
    return std::abs(Luma(c) - Luma(selBack)) > 100;
  });
  EXPECT_GT(selText, 10) << "selected text stands out from the selection";
  test::SaveScreenshot(form->Handle(), "dark-mode-edit-selection");
  DestroyWindow(track);
  DestroyWindow(bar);
}

// A comctl32 tool bar with captions under 24-pixel images, as the main window has
// one, driven by real mouse messages: the background, every button's face (normal,
// hot, pressed, checked, disabled) and the separators are dark, the captions white
// (grey when disabled, still well apart from the face), and the main window's own
// tool bar shows its checked view buttons dark.
TEST(DarkModeForced, ToolBarIsDark) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForced only";
  EnsureForcedDarkMode();
  test::TTestForm<> form;
  form->SetClientSize(460, 120);
  TImageList images(16, 16);
  TToolBar* bar = test::MakeCaptionedToolBar(form.Form, images, ColorFromRGB(0x2060A0));
  auto add = [&](const char* name, const char* caption, TToolButtonStyle style = TToolButtonStyle::tbsButton) {
    TToolButton* b = bar->AddButton(name, style);
    if (style != TToolButtonStyle::tbsSeparator) {
      b->SetCaption(caption);
      b->SetImageIndex(0);
    }
    return b;
  };
  TToolButton* plain = add("tbtPlain", "Add Host");
  add("tbtSep", "", TToolButtonStyle::tbsSeparator);
  TToolButton* checked = add("tbtChecked", "Table", TToolButtonStyle::tbsCheck);
  TToolButton* disabled = add("tbtDisabled", "Refresh");
  TToolButton* hot = add("tbtHot", "Tiles");
  TToolButton* pressed = add("tbtPressed", "Settings");
  int clicks = 0;
  pressed->OnClick = [&](TObject*) { ++clicks; };
  checked->SetDown(true);
  disabled->SetEnabled(false);
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()); }));
  test::PumpPending();
  const HWND tb = bar->Handle();
  const COLORREF face = Hex(0x353535), white = Hex(0xFFFFFF), grey = Hex(0xA0A0A0);
  // The faces by state, from the dark palette's button face: hot Lighten(face, 116),
  // pressed Darken(face, 116), checked Lighten(face, 146) inside its frame.
  const COLORREF hotFace = Hex(0x3D3D3D), pressedFace = Hex(0x2E2E2E), checkedFace = Hex(0x4D4D4D);
  auto isLight = [](COLORREF c) { return Luma(c) > 0xC0; };
  // Where a button's face shows: left of its image, halfway down the image.
  auto facePixel = [](const test::TPixels& px, const RECT& r) { return px.At(r.left + 6, r.top + 14); };
  // The caption's band under the image.
  auto captionBand = [](const RECT& r) { return RECT{r.left + 2, r.top + 29, r.right - 2, r.bottom - 2}; };
  // Light pixels of the face beside the (centred, 24-pixel) image, above the caption.
  auto lightFace = [&](const test::TPixels& px, const RECT& r) {
    const LONG imageLeft = r.left + (r.right - r.left - 24) / 2;
    return CountWhere(px, RECT{r.left + 2, r.top + 2, imageLeft - 1, r.top + 29}, isLight) +
           CountWhere(px, RECT{imageLeft + 25, r.top + 2, r.right - 2, r.top + 29}, isLight);
  };

  const auto px = test::CapturePixels(tb);
  test::SaveScreenshot(form->Handle(), "dark-mode-tool-bar");
  {
    // The background right of the last button.
    const RECT last = pressed->BoundsInToolBar();
    ASSERT_LT(last.right + 20, px.Width);
    EXPECT_EQ(px.At(last.right + 10, px.Height / 2), face) << "the tool bar's background";
    const TCount back = CountColour(px, RECT{last.right + 4, 0, px.Width, px.Height}, face);
    EXPECT_EQ(back.Match, back.Total) << "nothing but the face beside the buttons";
  }
  {
    const RECT r = plain->BoundsInToolBar();
    EXPECT_EQ(facePixel(px, r), face) << "a normal button";
    EXPECT_GT(CountColour(px, captionBand(r), white).Match, 10) << "its caption in white";
    EXPECT_GT(CountColour(px, r, Hex(0x2060A0)).Match, 24 * 20) << "its image";
  }
  {
    const RECT r = checked->BoundsInToolBar();
    EXPECT_EQ(facePixel(px, r), checkedFace) << "the checked button's face";
    EXPECT_EQ(px.At((r.left + r.right) / 2, r.top), Hex(0x262626)) << "its outer frame";
    EXPECT_EQ(px.At((r.left + r.right) / 2, r.top + 1), Hex(0x4A4A4A)) << "its inner frame";
    EXPECT_GT(CountColour(px, captionBand(r), white).Match, 10) << "its caption in white";
    EXPECT_EQ(lightFace(px, r), 0) << "no light face";
  }
  {
    const RECT r = disabled->BoundsInToolBar();
    EXPECT_EQ(facePixel(px, r), face) << "the disabled button's face";
    const RECT band = captionBand(r);
    EXPECT_GT(CountColour(px, band, grey).Match, 10) << "a grey caption";
    EXPECT_EQ(CountColour(px, band, white).Match, 0) << "no white in the disabled caption";
    EXPECT_GT(Luma(grey) - Luma(face), 80) << "greyed but readable";
    EXPECT_EQ(CountColour(px, r, Hex(0x2060A0)).Match, 0) << "its image greyed";
  }
  {
    // The separator: the face around an etched line down its middle.
    TBBUTTON sep{};
    RECT r{};
    ASSERT_TRUE(SendMessageW(tb, TB_GETBUTTON, 1, reinterpret_cast<LPARAM>(&sep)));
    ASSERT_TRUE(sep.fsStyle & BTNS_SEP);
    ASSERT_TRUE(SendMessageW(tb, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
    const int x = r.left + (r.right - r.left) / 2 - 1, y = (r.top + r.bottom) / 2;
    EXPECT_EQ(px.At(x, y), Hex(0x262626)) << "the separator's dark line";
    EXPECT_EQ(px.At(x + 1, y), Hex(0x4A4A4A)) << "its light line";
    EXPECT_EQ(px.At(r.left, y), face);
    EXPECT_EQ(CountWhere(px, r, isLight), 0) << "nothing light in the separator";
  }

  // Hot: the pointer over a button (where the tool bar's mouse tracking finds it too).
  {
    const RECT r = hot->BoundsInToolBar();
    const POINT at{(r.left + r.right) / 2, r.top + 10};
    POINT screen = at;
    ClientToScreen(tb, &screen);
    SetCursorPos(screen.x, screen.y);
    ASSERT_TRUE(test::PumpUntil([&] {
      POINT p{};
      return GetCursorPos(&p) && p.x == screen.x && p.y == screen.y;
    }));
    const LRESULT index = SendMessageW(tb, TB_COMMANDTOINDEX, hot->Command(), 0);
    PostMessageW(tb, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    ASSERT_TRUE(test::PumpUntil([&] { return SendMessageW(tb, TB_GETHOTITEM, 0, 0) == index; }));
    const auto hpx = test::CapturePixels(tb);
    EXPECT_EQ(facePixel(hpx, r), hotFace) << "the hot button's face";
    EXPECT_GT(CountColour(hpx, captionBand(r), white).Match, 10) << "its caption in white";
    EXPECT_EQ(lightFace(hpx, r), 0) << "no light face";
  }

  // Pressed: the left button held down on a button, then released on it (a click).
  {
    const RECT r = pressed->BoundsInToolBar();
    const LPARAM at = MAKELPARAM((r.left + r.right) / 2, r.top + 10);
    PostMessageW(tb, WM_MOUSEMOVE, 0, at);
    PostMessageW(tb, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ASSERT_TRUE(test::PumpUntil(
        [&] { return (SendMessageW(tb, TB_GETSTATE, pressed->Command(), 0) & TBSTATE_PRESSED) != 0; }));
    const auto ppx = test::CapturePixels(tb);
    test::SaveScreenshot(form->Handle(), "dark-mode-tool-bar-pressed");
    EXPECT_EQ(facePixel(ppx, r), pressedFace) << "the pressed button's face";
    EXPECT_GT(CountColour(ppx, captionBand(r), white).Match, 10) << "its caption in white";
    EXPECT_EQ(lightFace(ppx, r), 0) << "no light face";
    PostMessageW(tb, WM_LBUTTONUP, 0, at);
    EXPECT_TRUE(test::PumpUntil([&] { return clicks == 1; })) << "the click still reaches the button";
  }

  // Its notifications sent to another window (TB_SETPARENT): that window answers the
  // custom drawing from then on.
  {
    auto* panel = MakeOwned<TPanel>(form.Form);
    panel->SetParent(form.Form);
    panel->SetBounds(0, 60, 460, 60);
    test::PumpPending();
    const HWND before =
        reinterpret_cast<HWND>(SendMessageW(tb, TB_SETPARENT, reinterpret_cast<WPARAM>(panel->Handle()), 0));
    EXPECT_EQ(before, form->Handle());
    const auto npx = test::CapturePixels(tb);
    const RECT r = checked->BoundsInToolBar();
    EXPECT_EQ(facePixel(npx, r), checkedFace) << "the checked button's face";
    EXPECT_GT(CountColour(npx, captionBand(r), white).Match, 10) << "its caption in white";
    SendMessageW(tb, TB_SETPARENT, reinterpret_cast<WPARAM>(before), 0);
  }

  // The main window's tool bar: its checked view buttons dark with white captions.
  {
    test::TAppData data;
    TfmMain* main = ShowMainAskingDark(data);
    const auto mpx = test::CapturePixels(main->tbMain->Handle());
    for (TToolButton* b : {main->tbtViewTable, main->tbtShowDetail}) {
      ASSERT_TRUE(b->Down()) << b->Name;
      const RECT r = b->BoundsInToolBar();
      EXPECT_EQ(facePixel(mpx, r), checkedFace) << b->Name;
      EXPECT_GT(CountColour(mpx, captionBand(r), white).Match, 10) << b->Name << ": a white caption";
      EXPECT_EQ(lightFace(mpx, r), 0) << b->Name << ": no light face";
    }
    const RECT add = main->tbtAddHost->BoundsInToolBar();
    EXPECT_GT(CountColour(mpx, captionBand(add), white).Match, 10) << "Add Host: a white caption";
    test::SaveScreenshot(main->Handle(), "dark-mode-main-tool-bar");
    main->Free();
  }
}

// The main window with more hosts than its views show: the tree's own scroll-bar
// controls and the tiles view's frame scroll bar are dark, also after scrolling
// (read from the screen as the program left it), and so is the filter edit.
TEST(DarkModeForced, TreeAndTilesScrollBarsAndFilterEditAreDark) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForced only";
  EnsureForcedDarkMode();
  test::TAppData data;
  data.Settings->SetInteger(SettingDarkMode, 1);
  for (int i = 0; i < 60; ++i) data.Hosts->AddHost("host" + std::to_string(i) + ".invalid", 443, "");
  TfmMain* main = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  main->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(main->Handle()); }));
  ASSERT_NE(main->TableTree, nullptr);
  const HWND tree = main->TableTree->Handle();
  HWND vertical = nullptr;
  ASSERT_TRUE(test::PumpUntil([&] {
    for (HWND c = FindWindowExW(tree, nullptr, L"ScrollBar", nullptr); c; c = FindWindowExW(tree, c, L"ScrollBar", nullptr))
      if ((GetWindowLongPtrW(c, GWL_STYLE) & SBS_VERT) && IsWindowVisible(c)) vertical = c;
    return vertical != nullptr;
  }));
  test::PumpPending();
  test::SaveScreenshot(main->Handle(), "dark-mode-main-hosts");
  const COLORREF face = Hex(0x353535), thumb = Hex(0x5C5C5C);
  auto checkBar = [&](const char* when) {
    const auto px = Grab(vertical, false);
    ASSERT_GT(px.Height, 60) << when;
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetScrollBarInfo(vertical, OBJID_CLIENT, &info)) << when;
    ASSERT_GT(info.xyThumbBottom, info.xyThumbTop) << when;
    EXPECT_EQ(px.At(px.Width / 2, (info.xyThumbTop + info.xyThumbBottom) / 2), thumb) << when << ": the thumb";
    const int trackY = info.xyThumbTop > info.dxyLineButton + 4 ? info.xyThumbTop - 2 : info.xyThumbBottom + 2;
    EXPECT_EQ(px.At(px.Width / 2, trackY), face) << when << ": the track";
    EXPECT_GT(CountColour(px, RECT{0, 0, px.Width, info.dxyLineButton}, Hex(0xA0A0A0)).Match, 4) << when << ": the arrow";
    EXPECT_EQ(CountWhere(px, RECT{0, 0, px.Width, px.Height}, [](COLORREF c) { return Luma(c) > 0xC0; }), 0)
        << when << ": nothing light";
  };
  int before = 0, after = 0;
  {
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    checkBar("shown");
    GetScrollBarInfo(vertical, OBJID_CLIENT, &info);
    before = info.xyThumbTop;
  }
  // Scrolled a page as the bar itself would ask: the tree moves the thumb.
  SendMessageW(tree, WM_VSCROLL, SB_PAGEDOWN, reinterpret_cast<LPARAM>(vertical));
  test::PumpPending();
  {
    checkBar("scrolled");
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    GetScrollBarInfo(vertical, OBJID_CLIENT, &info);
    after = info.xyThumbTop;
  }
  EXPECT_GT(after, before) << "the thumb moved down";
  // Clicked on its down arrow: the system scrolls a line and draws the pressed arrow
  // itself; once the button is up the bar is dark again.
  {
    RECT c{};
    GetClientRect(vertical, &c);
    const LPARAM at = MAKELPARAM(c.right / 2, c.bottom - 4);
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    GetScrollInfo(vertical, SB_CTL, &si);
    const int was = si.nPos;
    PostMessageW(vertical, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(vertical, WM_LBUTTONUP, 0, at);
    test::PumpPending();
    GetScrollInfo(vertical, SB_CTL, &si);
    EXPECT_GT(si.nPos, was) << "scrolled by the arrow";
    checkBar("after a click on its arrow");
  }
  // The filter edit above the table: the window colour.
  ASSERT_NE(main->TableFilter, nullptr);
  const auto edit = test::CapturePixels(main->TableFilter->Handle());
  RECT inner{2, 2, edit.Width - 2, edit.Height - 2};
  const TCount back = CountColour(edit, inner, Hex(0x2A2A2A));
  EXPECT_GT(back.Match, back.Total * 6 / 10) << "filter edit of #2A2A2A";
  test::SaveScreenshot(main->Handle(), "dark-mode-main-hosts-scrolled");

  // The tiles view: a scroll bar in its frame, dark as shown and after scrolling.
  main->acViewTiles->Execute();
  ASSERT_NE(main->TilesList, nullptr);
  const HWND tiles = main->TilesList->Handle();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(tiles) != FALSE; }));
  test::PumpPending();
  auto tilesBar = [&](const char* when) {
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    EXPECT_TRUE(GetScrollBarInfo(tiles, OBJID_VSCROLL, &info)) << when;
    EXPECT_FALSE(info.rgstate[0] & STATE_SYSTEM_INVISIBLE) << when;
    RECT window{};
    GetWindowRect(tiles, &window);
    RECT r = info.rcScrollBar;
    OffsetRect(&r, -window.left, -window.top);
    const auto px = Grab(tiles, true);
    const int x = (r.left + r.right) / 2;
    EXPECT_EQ(px.At(x, r.top + (info.xyThumbTop + info.xyThumbBottom) / 2), thumb) << when << ": the thumb";
    EXPECT_EQ(CountWhere(px, r, [](COLORREF c) { return Luma(c) > 0xC0; }), 0) << when << ": nothing light";
    EXPECT_GT(CountColour(px, r, face).Match, 20) << when << ": the track";
    return info.xyThumbTop;
  };
  const int tilesBefore = tilesBar("tiles shown");
  SendMessageW(tiles, WM_VSCROLL, SB_PAGEDOWN, 0);
  test::PumpPending();
  EXPECT_GT(tilesBar("tiles scrolled"), tilesBefore) << "the thumb moved down";
  test::SaveScreenshot(main->Handle(), "dark-mode-main-tiles");

  // The host dialog: its address edits and port spin edit on the window colour, the
  // port preset combo box on the button face, each with white text.
  std::vector<std::pair<std::string, TCount>> fields;
  test::TWhenOpen look(
      [] {
        for (size_t i = 0; i < Application().FormCount(); ++i)
          if (auto* d = dynamic_cast<TfmHostDialog*>(Application().Forms(i));
              d && d->HandleAllocated() && IsWindowVisible(d->Handle()))
            return d->Handle();
        return HWND{};
      },
      [&](HWND h) {
        auto* d = dynamic_cast<TfmHostDialog*>(TWinControl::FromHandle(h));
        if (d) {
          d->leAddress->SetText("shop.example.com");
          d->sePort->SetValue(8443);
          d->SelectPortPreset(8443);
        }
        test::PumpPending();
        test::SaveScreenshot(h, "dark-mode-host-dialog");
        if (d) {
          const std::pair<TWinControl*, COLORREF> wanted[] = {
              {d->leAddress, Hex(0x2A2A2A)}, {d->sePort, Hex(0x2A2A2A)}, {d->cbPortPreset, face}};
          for (auto [control, colour] : wanted) {
            const auto fpx = test::CapturePixels(control->Handle());
            const RECT inner{2, 2, fpx.Width - 2, fpx.Height - 2};
            TCount c = CountColour(fpx, inner, colour);
            fields.push_back({control->Name, c});
            fields.push_back({control->Name + " text", TCount{CountColour(fpx, inner, Hex(0xFFFFFF)).Match, 0}});
          }
        }
        PostMessageW(h, WM_CLOSE, 0, 0);
      });
  main->acAddHost->Execute();
  EXPECT_TRUE(look.Done);
  ASSERT_EQ(fields.size(), 6u);
  for (size_t i = 0; i < fields.size(); i += 2) {
    EXPECT_GT(fields[i].second.Match, fields[i].second.Total / 2) << fields[i].first << ": dark background";
    EXPECT_GT(fields[i + 1].second.Match, 10) << fields[i + 1].first;
  }
  main->Free();
}

}  // namespace
}  // namespace lorimand

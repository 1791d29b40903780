// Dark mode activation. With the real support test (under Wine the dark-mode
// ordinals of uxtheme are missing) Enable declines and changes nothing. With the
// test switch that makes the support test pass, the palette, the patched imports
// and the main window and a dialog are checked in a process of their own
// (GUITests.DarkModeForced), since the hooks stay for the rest of the process.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "Core/Core.Settings.h"
#include "Forms/Forms.Application.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Settings.h"
#include "GUI/Windows.DarkMode.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

constexpr COLORREF Hex(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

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

bool ForcedRun() {
  const char* v = std::getenv("LORIMAND_DARK_FORCED");
  return v && std::string(v) == "1";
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
  if (ForcedRun()) GTEST_SKIP() << "the forced process has its own checks";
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
  data.Settings->SetInteger(SettingDarkMode, 1);
  TfmMain* main = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  main->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(main->Handle()); }));
  test::PumpPending();
  EXPECT_EQ(ColorToRGB(clBtnFace), face);
  test::SaveScreenshot(main->Handle(), "dark-mode-declined-main");
  main->Free();
}

// The forced run: dark palette, patched imports, dark main window and dialog.
TEST(DarkModeForced, MainWindowAndDialogAreDark) {
  if (!ForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForced only";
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

  // A modal dialog: the settings dialog, closed without saving.
  int sface = 0, stotal = 0;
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
        PostMessageW(h, WM_CLOSE, 0, 0);
      });
  main->acSettings->Execute();
  EXPECT_TRUE(look.Done);
  EXPECT_GT(sface, stotal / 5) << "settings dialog background of #353535";
  main->Free();
}

}  // namespace
}  // namespace lorimand

// Dark mode's popup menus and message boxes, opened by real messages in a process of
// their own with the support test made to pass (GUITests.DarkModeForcedPopups): the
// tray, host (table and tiles), copy and menu-bar menus open dark and close again (a
// hook that called itself through its own import entry used to hang the program on
// the first one), their items still run, and the program's message boxes are dark
// question dialogs that answer as the system's would. The task-dialog mapping is
// checked in every run. Screenshots go to screenshots/.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <functional>
#include <string>
#include <vector>

#include "Core/Common.Lang.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Dialogs.h"
#include "Forms/Forms.ExtCtrls.h"
#include "GUI/GUI.Main.h"
#include "GUI/TrayIcon.Windows.h"
#include "GUI/Windows.DarkMode.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

using test::CountColour;
using test::Hex;
using test::Luma;
using test::TCount;

constexpr COLORREF kMenuBack = Hex(0x2D2D2D), kFace = Hex(0x353535), kWhite = Hex(0xFFFFFF),
                   kGrey = Hex(0xA0A0A0), kHighlight = Hex(0x2A82DA);

// The popup menu windows on screen, the newest last.
std::vector<HWND> MenuWindows() {
  std::vector<HWND> found;
  EnumWindows(
      [](HWND h, LPARAM l) WINAPI -> BOOL {
        wchar_t cls[16] = L"";
        GetClassNameW(h, cls, 16);
        if (wcscmp(cls, L"#32768") == 0 && IsWindowVisible(h)) reinterpret_cast<std::vector<HWND>*>(l)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  // EnumWindows lists from the top of the z order: the newest menu first.
  return std::vector<HWND>(found.rbegin(), found.rend());
}

// How many pixels of the capture have the colour.
int Count(const test::TPixels& px, COLORREF colour) { return CountColour(px, colour).Match; }

// What a menu looked like while it was open.
struct TMenuSeen {
  bool Seen = false;
  test::TPixels Pixels;
  int Back = 0, White = 0, Grey = 0, Highlight = 0;
};

// A walk through open menus: each step waits for a menu `Depth` deep (1 the first
// popup, 2 its submenu) that is not the menu the step before looked at, captures it
// and saves it as a screenshot, then posts its keys to it (the menu loop takes them
// as the keyboard's). After the last step, Escape is pressed for as long as the
// thread is still in menu mode (a menu bar left selected waits for a key).
struct TMenuStep {
  size_t Depth;
  std::string Screenshot;
  std::vector<WPARAM> Keys;
  TMenuSeen Seen;
};
class TMenuTour {
 public:
  explicit TMenuTour(std::vector<TMenuStep> steps) : Steps(std::move(steps)), FTimer(nullptr) {
    FTimer.SetInterval(50);
    FTimer.OnTimer = [this](TObject*) { Tick(); };
  }
  bool Done() const { return FNext == Steps.size(); }
  std::vector<TMenuStep> Steps;

 private:
  void Tick() {
    if (Done()) {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      if (GetGUIThreadInfo(GetCurrentThreadId(), &info) && (info.flags & GUI_INMENUMODE) && info.hwndMenuOwner)
        PostMessageW(info.hwndMenuOwner, WM_KEYDOWN, VK_ESCAPE, 0);
      return;
    }
    TMenuStep& step = Steps[FNext];
    const std::vector<HWND> menus = MenuWindows();
    if (menus.size() < step.Depth) return;
    const HWND menu = menus[step.Depth - 1];
    RECT r{};
    GetWindowRect(menu, &r);
    if (FNext > 0 && menu == FLast && EqualRect(&r, &FLastRect)) return;  // still the menu before
    FLast = menu;
    FLastRect = r;
    ++FNext;
    RedrawWindow(menu, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    TMenuSeen& seen = step.Seen;
    seen.Seen = true;
    seen.Pixels = test::PixelsOnScreen(menu, true);
    seen.Back = Count(seen.Pixels, kMenuBack);
    seen.White = Count(seen.Pixels, kWhite);
    seen.Grey = Count(seen.Pixels, kGrey);
    seen.Highlight = Count(seen.Pixels, kHighlight);
    test::SaveScreenshot(menu, step.Screenshot);
    for (WPARAM key : step.Keys) {
      PostMessageW(menu, WM_KEYDOWN, key, 0);
      PostMessageW(menu, WM_KEYUP, key, 0xC0000000);
    }
  }
  size_t FNext = 0;
  HWND FLast = nullptr;
  RECT FLastRect{};
  TTimer FTimer;
};

// A dark menu: mostly the menu background, with white (or grey) text on it.
void ExpectDarkMenu(const TMenuSeen& seen, const char* what) {
  ASSERT_TRUE(seen.Seen) << what << ": no menu opened";
  const int total = seen.Pixels.Width * seen.Pixels.Height;
  EXPECT_GT(seen.Back + seen.Highlight, total / 2) << what << ": the dark menu background";
  EXPECT_GT(seen.White + seen.Grey, 20) << what << ": light text";
}

// The library's question dialog with this caption, when it is on screen.
HWND FindForm(const std::string& caption) {
  for (size_t i = 0; i < Application().FormCount(); ++i) {
    TCustomForm* form = Application().Forms(i);
    if (form->Name == "fmQuestion" && form->HandleAllocated() && IsWindowVisible(form->Handle()) &&
        form->Caption() == caption)
      return form->Handle();
  }
  return nullptr;
}

// A child button of the window with this caption.
HWND FindButton(HWND parent, const std::string& caption) {
  struct TFind {
    std::string Caption;
    HWND Found = nullptr;
  } find{caption};
  EnumChildWindows(
      parent,
      [](HWND h, LPARAM l) WINAPI -> BOOL {
        auto* f = reinterpret_cast<TFind*>(l);
        wchar_t cls[16] = L"";
        GetClassNameW(h, cls, 16);
        if (_wcsicmp(cls, L"Button") == 0 && WindowTextUtf8(h) == f->Caption) {
          f->Found = h;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.Found;
}

// What a message box looked like, and the texts of its children.
struct TBoxSeen {
  bool Seen = false;
  int Face = 0, White = 0, Total = 0;
  std::vector<std::string> Texts;
};

// Once the question dialog with the caption is open: captured, saved as a
// screenshot, and answered by a click on the button with `answer` as caption
// (empty: closed by its close box).
std::unique_ptr<test::TWhenOpen> AnswerDarkBox(const std::string& caption, const std::string& answer,
                                               const std::string& screenshot, TBoxSeen& seen) {
  return std::make_unique<test::TWhenOpen>([caption] { return FindForm(caption); },
                                           [&seen, answer, screenshot](HWND box) {
                                             test::PumpPending();
                                             seen.Seen = true;
                                             const test::TPixels px = test::CapturePixels(box);
                                             seen.Total = px.Width * px.Height;
                                             seen.Face = Count(px, kFace);
                                             seen.White = Count(px, kWhite);
                                             EnumChildWindows(
                                                 box,
                                                 [](HWND h, LPARAM l) WINAPI -> BOOL {
                                                   reinterpret_cast<TBoxSeen*>(l)->Texts.push_back(WindowTextUtf8(h));
                                                   return TRUE;
                                                 },
                                                 reinterpret_cast<LPARAM>(&seen));
                                             test::SaveScreenshot(box, screenshot);
                                             if (answer.empty()) {
                                               PostMessageW(box, WM_CLOSE, 0, 0);
                                             } else if (HWND button = FindButton(box, answer)) {
                                               PostMessageW(button, BM_CLICK, 0, 0);
                                             }
                                           });
}

void ExpectDarkBox(const TBoxSeen& seen, const char* what) {
  ASSERT_TRUE(seen.Seen) << what << ": no dark message box opened";
  EXPECT_GT(seen.Face, seen.Total / 2) << what << ": the dark face";
  EXPECT_GT(seen.White, 20) << what << ": white text";
}

bool Contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A main window over its own data with dark mode asked for, shown, with three hosts.
struct TDarkMain {
  test::TAppData Data;
  TfmMain* Main = nullptr;
  TDarkMain() {
    DarkModeSupportProbe = ForcedDarkModeSupport;
    Data.Settings->SetInteger(SettingDarkMode, 1);
    for (const char* a : {"alpha.invalid", "beta.invalid", "gamma.invalid"}) Data.Hosts->AddHost(a, 443, "");
    Main = MakeForm<TfmMain>(&Application(), *Data.Hosts, *Data.Settings, Data.AutoStart);
    Main->Show();
    EXPECT_TRUE(test::PumpUntil([&] { return IsWindowVisible(Main->Handle()); }));
    test::PumpPending();
  }
  ~TDarkMain() { Main->Free(); }
  int32_t HostCount() {
    THostListLock lock(*Data.Hosts);
    return Data.Hosts->Count();
  }
  int32_t FirstId() {
    THostListLock lock(*Data.Hosts);
    return Data.Hosts->Items(0)->ID;
  }
  // The screen point in the middle of a host's row.
  POINT RowPoint(int32_t id) {
    int32_t top = 0, bottom = 0, left = 0, right = 0;
    EXPECT_TRUE(Main->TableView->RowBounds(id, top, bottom));
    Main->TableView->ColumnBounds(1, left, right);
    return Main->TableTree->ClientToScreen(POINT{left + 10, (top + bottom) / 2});
  }
};

LPARAM ScreenParam(POINT p) { return MAKELPARAM(static_cast<int16_t>(p.x), static_cast<int16_t>(p.y)); }

TEST(DarkModeForcedPopups, TrayMenuIsDarkAndItsShowItemRuns) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  TDarkMain f;
  ASSERT_TRUE(f.Main->DarkMode->Enabled());
  // Hidden, as when minimised to the tray; "Show" (the first item) brings it back.
  f.Main->Hide();
  ASSERT_FALSE(IsWindowVisible(f.Main->Handle()));
  TMenuTour tour({{1, "dark-popup-tray", {VK_DOWN, VK_RETURN}, {}}});
  SendMessageW(f.Main->TrayIcon->WindowHandle(), TTrayIcon::CallbackMessage, MAKEWPARAM(200, 150), WM_CONTEXTMENU);
  ExpectDarkMenu(tour.Steps[0].Seen, "tray menu");
  EXPECT_TRUE(test::PumpUntil([&] { return IsWindowVisible(f.Main->Handle()) != FALSE; }))
      << "Show did not bring the window back";
}

TEST(DarkModeForcedPopups, HostMenuOfTheTableAndTheTilesAndTheDarkRemoveQuestion) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  TDarkMain f;
  TfmMain* m = f.Main;
  const int32_t id = f.FirstId();
  m->TableView->SelectIds({id});
  const HWND table = m->TableTree->Handle();

  // Right click on the row: the host menu; "Remove" (third item, past the separator)
  // asks the dark question, answered No: the host stays.
  {
    TMenuTour tour({{1, "dark-popup-host", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {}}});
    TBoxSeen box;
    auto answer = AnswerDarkBox("Remove Host", "No", "dark-message-remove-host", box);
    SendMessageW(table, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(table), ScreenParam(f.RowPoint(id)));
    ASSERT_TRUE(test::PumpUntil([&] { return answer->Done; }));
    ExpectDarkMenu(tour.Steps[0].Seen, "host menu");
    ExpectDarkBox(box, "remove question");
    EXPECT_TRUE(Contains(box.Texts, "Remove 1 selected host(s)?"));
    EXPECT_TRUE(Contains(box.Texts, "Yes"));
    EXPECT_TRUE(Contains(box.Texts, "No"));
    test::PumpPending();
    EXPECT_EQ(f.HostCount(), 3);
  }
  // The same answered Yes: the host goes.
  {
    TMenuTour tour({{1, "dark-popup-host-again", {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, {}}});
    TBoxSeen box;
    auto answer = AnswerDarkBox("Remove Host", "Yes", "dark-message-remove-host-yes", box);
    SendMessageW(table, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(table), ScreenParam(f.RowPoint(id)));
    ASSERT_TRUE(test::PumpUntil([&] { return answer->Done; }));
    ASSERT_TRUE(test::PumpUntil([&] { return f.HostCount() == 2; }));
  }
  // The tiles: a right click on the selected tile shows the host menu there too.
  m->acViewTiles->Execute();
  test::PumpPending();
  m->TilesList->SelectId(f.FirstId());
  const RECT tile = m->TilesList->TileRect(0);
  TMenuTour tour({{1, "dark-popup-host-tiles", {VK_ESCAPE}, {}}});
  const POINT at = m->TilesList->ClientToScreen(POINT{(tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2});
  SendMessageW(m->TilesList->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(m->TilesList->Handle()),
               ScreenParam(at));
  ExpectDarkMenu(tour.Steps[0].Seen, "host menu of the tiles");
  EXPECT_EQ(m->pmHost->PopupComponent, m->TilesList);
  EXPECT_EQ(f.HostCount(), 2);
}

TEST(DarkModeForcedPopups, CopyMenuAndItsSubmenuAreDarkAndCopy) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  TDarkMain f;
  TfmMain* m = f.Main;
  const HWND table = m->TableTree->Handle();
  // With no row selected the menu key shows the copy menu, "Copy" disabled (grey);
  // with one, its submenu opens (Right) and "Copy Line" copies the row.
  {
    TMenuTour tour({{1, "dark-popup-copy-disabled", {VK_ESCAPE}, {}}});
    SendMessageW(table, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(table), -1);
    ExpectDarkMenu(tour.Steps[0].Seen, "copy menu");
    EXPECT_GT(tour.Steps[0].Seen.Grey, 10) << "the disabled Copy item in grey";
  }
  m->TableView->SelectIds({f.FirstId()});
  Clipboard().SetAsText("nothing yet");
  TMenuTour tour({{1, "dark-popup-copy", {VK_DOWN, VK_RIGHT}, {}},
                  {2, "dark-popup-copy-submenu", {VK_DOWN, VK_RETURN}, {}}});
  SendMessageW(table, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(table), -1);
  ExpectDarkMenu(tour.Steps[0].Seen, "copy menu");
  ExpectDarkMenu(tour.Steps[1].Seen, "copy submenu");
  test::PumpPending();
  EXPECT_NE(Clipboard().AsText().find("alpha.invalid"), std::string::npos) << Clipboard().AsText();
}

TEST(DarkModeForcedPopups, MenuBarAndItsMenusAreDarkAndTheHeaderOpensNothing) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  TDarkMain f;
  TfmMain* m = f.Main;
  // The bar: its items drawn dark.
  {
    RECT window{};
    GetWindowRect(m->Handle(), &window);
    MENUBARINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMenuBarInfo(m->Handle(), OBJID_MENU, 0, &info));
    RECT bar = info.rcBar;
    OffsetRect(&bar, -window.left, -window.top);
    RedrawWindow(m->Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_UPDATENOW);
    const test::TPixels px = test::PixelsOnScreen(m->Handle(), true);
    test::SaveScreenshot(m->Handle(), "dark-main-menu-bar");
    int back = 0, light = 0, total = 0;
    for (int y = bar.top; y < bar.bottom; ++y)
      for (int x = bar.left; x < bar.left + 150 && x < bar.right; ++x) {
        ++total;
        back += px.At(x, y) == kMenuBack;
        light += px.At(x, y) == kWhite;
      }
    EXPECT_GT(back, total / 2) << "the menu bar's items on the dark background";
    EXPECT_GT(light, 10) << "white captions";
    // Beyond the last item, the bar's dark background all the way.
    const TCount rest = CountColour(px, RECT{bar.left + 200, bar.top, bar.right, bar.bottom}, kMenuBack);
    EXPECT_EQ(rest.Match, rest.Total) << "the bar right of its items";
  }
  // Alt (the keyboard's menu key), then Down opens File; Right moves to View and to
  // Help; Up twice goes round to Language (past About and the separator), Right
  // opens the languages; Escape three times leaves the menus.
  TMenuTour tour({{1, "dark-popup-menu-file", {VK_RIGHT}, {}},
                  {1, "dark-popup-menu-view", {VK_RIGHT}, {}},
                  {1, "dark-popup-menu-help", {VK_UP, VK_UP, VK_RIGHT}, {}},
                  {2, "dark-popup-menu-language", {VK_ESCAPE, VK_ESCAPE, VK_ESCAPE}, {}}});
  PostMessageW(m->Handle(), WM_SYSCOMMAND, SC_KEYMENU, 0);
  PostMessageW(m->Handle(), WM_KEYDOWN, VK_DOWN, 0);
  ASSERT_TRUE(test::PumpUntil([&] { return tour.Done(); }, 60000));
  ASSERT_TRUE(test::PumpUntil([&] { return MenuWindows().empty(); }));
  test::PumpPending();
  for (const TMenuStep& step : tour.Steps) ExpectDarkMenu(step.Seen, step.Screenshot.c_str());

  // A right click in the table's header opens nothing (and nothing waits on it).
  const HWND table = m->TableTree->Handle();
  const POINT header = m->TableTree->ClientToScreen(POINT{20, m->TableView->HeaderHeight() / 2});
  TMenuTour none({{1, "dark-popup-header-unexpected", {VK_ESCAPE}, {}}});
  SendMessageW(table, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(table), ScreenParam(header));
  test::PumpPending();
  EXPECT_FALSE(none.Steps[0].Seen.Seen);
}

TEST(DarkModeForcedPopups, ErrorAndRestartQuestionAreDarkQuestionDialogs) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  TDarkMain f;
  ASSERT_NE(TaskDialogIndirectEntry, nullptr);
  // An error the application reports: one OK button, which Escape presses too.
  {
    TBoxSeen box;
    Application().Title = "Lorimand";
    test::TWhenOpen escape([] { return FindForm("Lorimand"); },
                           [&](HWND h) {
                             test::PumpPending();
                             box.Seen = true;
                             const test::TPixels px = test::CapturePixels(h);
                             box.Total = px.Width * px.Height;
                             box.Face = Count(px, kFace);
                             box.White = Count(px, kWhite);
                             test::SaveScreenshot(h, "dark-message-error");
                             test::PressKey(h, VK_ESCAPE);
                           });
    Application().ShowException("The file \"x.db\" cannot be read.");
    ExpectDarkBox(box, "error");
    Application().Title.clear();
  }
  // The restart question: OK and Cancel; Cancel keeps the program running.
  {
    TBoxSeen box;
    auto answer = AnswerDarkBox("Lorimand", "Cancel", "dark-message-restart", box);
    PromptRestart();
    ExpectDarkBox(box, "restart question");
    EXPECT_TRUE(Contains(box.Texts, Translate("Your changes will take effect after a restart. Restart now?")));
    EXPECT_TRUE(Contains(box.Texts, "OK"));
  }
  // The same in German: the buttons' words come from the translation table.
  Lang().SetLanguage("German");
  {
    TBoxSeen box;
    const std::string caption = Translate("Remove Host");
    auto answer = AnswerDarkBox(caption, "Nein", "dark-message-german", box);
    EXPECT_EQ(Application().MessageBox("?", caption, MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_TRUE(Contains(box.Texts, "Ja"));
    EXPECT_TRUE(Contains(box.Texts, "Nein"));
  }
  Lang().SetLanguage("English");
}

// Called through this program's own import entries, which dark mode replaced: each
// menu entry point reaches the system and returns (each used to call itself).
__attribute__((noinline)) BOOL CallTrackPopupMenu(HMENU menu, HWND owner) {
  return TrackPopupMenu(menu, TPM_RETURNCMD, 100, 100, 0, owner, nullptr);
}
__attribute__((noinline)) BOOL CallTrackPopupMenuEx(HMENU menu, HWND owner) {
  return TrackPopupMenuEx(menu, TPM_RETURNCMD, 120, 120, owner, nullptr);
}
__attribute__((noinline)) BOOL CallSetMenu(HWND window, HMENU menu) { return SetMenu(window, menu); }

TEST(DarkModeForcedPopups, MenuEntryPointsReachTheSystem) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  TDarkMain f;
  HMENU popup = CreatePopupMenu();
  AppendMenuW(popup, MF_STRING, 101, L"First");
  AppendMenuW(popup, MF_STRING, 102, L"Second");
  {
    // Down twice and Enter: the second item's identifier comes back.
    TMenuTour tour({{1, "dark-popup-track-popup-menu", {VK_DOWN, VK_DOWN, VK_RETURN}, {}}});
    EXPECT_EQ(CallTrackPopupMenu(popup, f.Main->Handle()), 102);
    ExpectDarkMenu(tour.Steps[0].Seen, "TrackPopupMenu");
  }
  {
    TMenuTour tour({{1, "dark-popup-track-popup-menu-ex", {VK_ESCAPE}, {}}});
    EXPECT_EQ(CallTrackPopupMenuEx(popup, f.Main->Handle()), 0);
    ExpectDarkMenu(tour.Steps[0].Seen, "TrackPopupMenuEx");
  }
  DestroyMenu(popup);
  // A menu bar set on a window: there, drawn dark; taken away again.
  test::TTestForm<> form;
  form->SetClientSize(300, 80);
  form->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));
  HMENU bar = CreateMenu();
  AppendMenuW(bar, MF_STRING, 201, L"Bar");
  EXPECT_TRUE(CallSetMenu(form->Handle(), bar));
  EXPECT_EQ(GetMenu(form->Handle()), bar);
  EXPECT_TRUE(CallSetMenu(form->Handle(), nullptr));
  DestroyMenu(bar);
}

// German captions on the dark tool bar are drawn whole: under each button's image,
// the white caption pixels span the caption's extent in the bar's font (a caption
// cut with an ellipsis spans 15 or more pixels less).
TEST(DarkModeForcedPopups, GermanToolBarCaptionsAreWhole) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  struct TRestore {
    std::string Language = Lang().CurrentLanguage();
    ~TRestore() { Lang().SetLanguage(Language); }
  } restore;
  Lang().SetLanguage("German");
  TDarkMain f;
  TToolBar* bar = f.Main->tbMain;
  const test::TPixels px = test::CapturePixels(bar->Handle());
  HDC dc = GetDC(bar->Handle());
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(bar->Handle(), WM_GETFONT, 0, 0)));
  int checked = 0;
  for (size_t i = 0; i < bar->ButtonCount(); ++i) {
    TToolButton* b = bar->Buttons(i);
    if (b->Style() == TToolButtonStyle::tbsSeparator) continue;
    const std::wstring caption = Utf8ToWide(b->Caption());
    SIZE extent{};
    GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    const RECT r = b->BoundsInToolBar();
    // The caption's band: below the 24-pixel image and its padding.
    int first = 1 << 20, last = -1;
    for (int y = r.top + 30; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (Luma(px.At(x, y)) > 0x90) {
          first = std::min(first, x);
          last = std::max(last, x);
        }
    EXPECT_GE(last - first + 1, extent.cx - 10) << WideToUtf8(caption) << " is cut";
    ++checked;
  }
  SelectObject(dc, old);
  ReleaseDC(bar->Handle(), dc);
  EXPECT_EQ(checked, 6);
  test::SaveScreenshot(f.Main->Handle(), "dark-main-german");
}

// The task-dialog entry point dark mode puts in: a configured button's identifier
// comes back when it is pressed, the dialog's own cancel result when it is closed.
TEST(DarkModeForcedPopups, TaskDialogAnswersTheButtonOrTheCancelResult) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeForcedPopups only";
  TDarkMain f;
  ASSERT_NE(TaskDialogIndirectEntry, nullptr);
  const TASKDIALOG_BUTTON yes{IDYES, L"Proceed"};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.pszWindowTitle = L"Task";
  config.pszContent = L"Go on?";
  config.cButtons = 1;
  config.pButtons = &yes;
  config.pszMainIcon = TD_WARNING_ICON;
  for (const std::string& answer : {std::string("Proceed"), std::string()}) {
    TBoxSeen box;
    auto press = AnswerDarkBox("Task", answer, "dark-task-dialog", box);
    int button = -1;
    EXPECT_EQ(TaskDialogIndirectEntry(&config, &button, nullptr, nullptr), S_OK);
    EXPECT_EQ(button, answer.empty() ? IDCANCEL : IDYES) << answer;
    ExpectDarkBox(box, "task dialog");
  }
}

// What dark mode's task dialog shows for a configuration (any run).
TEST(DarkTaskDialog, KindButtonsAndAnswerFromTheConfiguration) {
  const TASKDIALOG_BUTTON buttons[] = {{IDYES, L"Ja"}, {IDNO, L"Nein"}, {IDCANCEL, L"Abbrechen"}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof config;
  config.pszWindowTitle = L"Titel";
  config.pszContent = L"Inhalt \u00e4";
  config.pszMainInstruction = L"not shown";
  config.cButtons = 3;
  config.pButtons = buttons;
  config.nDefaultButton = IDNO;
  const std::pair<PCWSTR, TMsgDlgType> icons[] = {{TD_INFORMATION_ICON, TMsgDlgType::mtInformation},
                                                  {TD_WARNING_ICON, TMsgDlgType::mtWarning},
                                                  {TD_ERROR_ICON, TMsgDlgType::mtError},
                                                  {TD_SHIELD_ICON, TMsgDlgType::mtShield},
                                                  {nullptr, TMsgDlgType::mtInformation}};
  for (auto [icon, kind] : icons) {
    config.dwFlags = 0;
    config.pszMainIcon = icon;
    EXPECT_EQ(DarkTaskDialogRequest(config).Kind, kind);
  }
  config.dwFlags = TDF_USE_HICON_MAIN;
  config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
  EXPECT_EQ(DarkTaskDialogRequest(config).Kind, TMsgDlgType::mtConfirmation);
  config.hMainIcon = LoadIconW(nullptr, IDI_WARNING);
  EXPECT_EQ(DarkTaskDialogRequest(config).Kind, TMsgDlgType::mtInformation) << "another icon by handle";

  const TDarkDialogRequest r = DarkTaskDialogRequest(config);
  EXPECT_EQ(r.Caption, "Titel");
  EXPECT_EQ(r.Message, "Inhalt \xC3\xA4");
  ASSERT_EQ(r.Buttons.size(), 3u);
  EXPECT_EQ(r.Buttons[0].Result, IDYES + 0x1000);
  EXPECT_EQ(r.Buttons[1].Result, IDNO + 0x1000);
  EXPECT_EQ(r.Buttons[2].Caption, "Abbrechen");
  EXPECT_FALSE(r.Buttons[0].Default);
  EXPECT_TRUE(r.Buttons[1].Default);
  EXPECT_TRUE(r.Buttons[2].Cancel);
  EXPECT_FALSE(r.Buttons[0].Cancel);
  // The dialog's answers: a button's result less 0x1000, its own results unchanged.
  EXPECT_EQ(DarkTaskDialogAnswer(IDNO + 0x1000), IDNO);
  EXPECT_EQ(DarkTaskDialogAnswer(0x1000), 0);
  EXPECT_EQ(DarkTaskDialogAnswer(IDCANCEL), IDCANCEL);
}

}  // namespace
}  // namespace lorimand

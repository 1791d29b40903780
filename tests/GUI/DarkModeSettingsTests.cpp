// When the main window switches dark mode on: from the DARK_MODE setting when it is
// made (2 follows the system's dark theme), and after the settings dialog saved
// another theme, whatever the answer to the restart question. Each runs in a process
// of its own with the support test made to pass (dark mode is switched on at most
// once per process): GUITests.DarkModeAfterSettings and GUITests.DarkModeFollowsSystem.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "Forms/Forms.Application.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Settings.h"
#include "GUI/Windows.DarkMode.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

constexpr COLORREF kFace = RGB(0x35, 0x35, 0x35);

__attribute__((noinline)) COLORREF SystemColor(int index) { return GetSysColor(index); }

TfmSettings* OpenSettings() {
  for (size_t i = 0; i < Application().FormCount(); ++i)
    if (auto* d = dynamic_cast<TfmSettings*>(Application().Forms(i));
        d && d->Modal() && d->HandleAllocated() && IsWindowVisible(d->Handle()))
      return d;
  return nullptr;
}

// Runs the settings action; once the dialog is open, `choose` picks a theme radio
// button and OK is pressed.
void ChooseTheme(TfmMain* m, std::function<TRadioButton*(TfmSettings*)> choose) {
  test::TWhenOpen act([] { return OpenSettings() ? OpenSettings()->Handle() : HWND{}; },
                      [&](HWND) {
                        TfmSettings* d = OpenSettings();
                        SendMessageW(choose(d)->Handle(), BM_CLICK, 0, 0);
                        PostMessageW(d->btOK->Handle(), BM_CLICK, 0, 0);
                      });
  m->acSettings->Execute();
  EXPECT_TRUE(act.Done);
}

// The share of a window's pixels in the dark face.
double FaceShare(HWND h) {
  const test::TCount face = test::CountColour(test::CapturePixels(h), kFace);
  return face.Total > 0 ? static_cast<double>(face.Match) / face.Total : 0;
}

TEST(DarkModeAfterSettings, LightStaysLightAndDarkComesOnAfterTheRestartIsRefused) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeAfterSettings only";
  DarkModeSupportProbe = ForcedDarkModeSupport;
  test::TAppData data;
  data.Settings->SetInteger(SettingDarkMode, 0);
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  m->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));
  ASSERT_TRUE(m->DarkMode->DarkModeSupported());
  EXPECT_FALSE(m->DarkMode->Enabled());
  const COLORREF lightFace = SystemColor(COLOR_BTNFACE);
  ASSERT_NE(lightFace, kFace);

  // Light saved again: nothing to restart for, and the program stays light.
  {
    auto restart = test::AnswerBox(L"Lorimand", IDCANCEL);
    ChooseTheme(m, [](TfmSettings* d) { return d->rbThemeLight; });
    EXPECT_FALSE(restart->Done) << "no restart question without a theme change";
  }
  EXPECT_FALSE(m->DarkMode->Enabled());
  EXPECT_EQ(SystemColor(COLOR_BTNFACE), lightFace);

  // Dark, and Cancel to the restart question (the system's message box: dark mode
  // is not on yet): dark mode comes on now.
  {
    auto restart = test::AnswerBox(L"Lorimand", IDCANCEL);
    ChooseTheme(m, [](TfmSettings* d) { return d->rbThemeDark; });
    EXPECT_TRUE(restart->Done) << "the theme changed: the restart is offered";
  }
  EXPECT_EQ(data.Settings->DarkMode(), 1);
  EXPECT_TRUE(m->DarkMode->Enabled());
  EXPECT_EQ(SystemColor(COLOR_BTNFACE), kFace);
  // A window opened from now on is dark.
  auto* about = MakeForm<TfmAbout>(&Application());
  about->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(about->Handle()) != FALSE; }));
  test::PumpPending();
  test::SaveScreenshot(about->Handle(), "dark-mode-after-settings-about");
  EXPECT_GT(FaceShare(about->Handle()), 0.2) << "the About window is dark";
  about->Free();
  m->Free();
}

// DARK_MODE 2 (the default) follows the system's dark theme when the main window is
// made: the per-user "AppsUseLightTheme" value is 0 in this process's own prefix.
TEST(DarkModeFollowsSystem, TheSystemsDarkThemeSwitchesItOn) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeFollowsSystem only";
  DarkModeSupportProbe = ForcedDarkModeSupport;
  const wchar_t* key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  DWORD dark = 0;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme", REG_DWORD, &dark, sizeof dark),
            ERROR_SUCCESS);
  test::TAppData data;
  EXPECT_EQ(data.Settings->DarkMode(), 2);
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  EXPECT_TRUE(m->DarkMode->Enabled());
  m->Free();
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"AppsUseLightTheme");
}

// Which settings ask for dark mode (any run).
TEST(DarkModeSetting, OneAlwaysTwoWithTheSystemOthersNever) {
  const struct {
    int32_t Setting;
    bool SystemDark, Wanted;
  } cases[] = {{0, false, false}, {0, true, false},  {1, false, true}, {1, true, true},
               {2, false, false}, {2, true, true},   {3, true, false}, {-1, true, false}};
  for (const auto& c : cases)
    EXPECT_EQ(DarkModeWanted(c.Setting, c.SystemDark), c.Wanted) << c.Setting << " " << c.SystemDark;
}

}  // namespace
}  // namespace lorimand

// The settings dialog: every setting read and written back, the mapping of stored
// values to the lists, the Run value, and all-or-nothing saving.

#include <windows.h>

#include <gtest/gtest.h>

#include "Forms/Forms.Application.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.Settings.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

using test::PumpUntil;
using test::TWhenOpen;

TfmSettings* OpenSettings() {
  for (size_t i = 0; i < Application().FormCount(); ++i)
    if (auto* d = dynamic_cast<TfmSettings*>(Application().Forms(i));
        d && d->Modal() && d->HandleAllocated() && IsWindowVisible(d->Handle()))
      return d;
  return nullptr;
}

// Shows the dialog, lets `change` work on it, then presses the button.
bool RunDialog(test::TAppData& data, std::function<void(TfmSettings*)> change, int button = IDOK) {
  TWhenOpen act([] { return OpenSettings() ? OpenSettings()->Handle() : HWND{}; },
                [&](HWND) {
                  TfmSettings* d = OpenSettings();
                  change(d);
                  PostMessageW((button == IDOK ? d->btOK : d->btCancel)->Handle(), BM_CLICK, 0, 0);
                });
  bool saved = ShowSettingsDialog(nullptr, *data.Settings, data.AutoStart);
  EXPECT_TRUE(act.Done);
  return saved;
}

// Clicks a check box, radio button or picks a list entry as the user does.
void Click(TWinControl* c) { SendMessageW(c->Handle(), BM_CLICK, 0, 0); }
void Pick(TComboBox* c, int index) {
  SendMessageW(c->Handle(), CB_SETCURSEL, index, 0);
  SendMessageW(GetParent(c->Handle()), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c->Handle()), CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(c->Handle()));
}

TEST(SettingsDialog, EverySettingRoundTrips) {
  test::TAppData data;
  // Defaults shown; every control changed; OK. The theme changes, so the restart
  // is offered: Cancel.
  auto restart = test::AnswerBox(L"Lorimand", IDCANCEL);
  bool saved = RunDialog(data, [&](TfmSettings* d) {
    EXPECT_FALSE(d->cbStartMinimised->Checked());
    EXPECT_FALSE(d->cbStartWithSystem->Checked());
    EXPECT_EQ(d->cbCheckInterval->ItemIndex(), 2);
    EXPECT_EQ(d->seTimeout->Value(), 30);
    EXPECT_EQ(d->cbRetention->ItemIndex(), 2);
    EXPECT_TRUE(d->cbAlertNotifications->Checked());
    EXPECT_FALSE(d->cbAlertOnRecovery->Checked());
    EXPECT_TRUE(d->rbTileMedium->Checked());
    EXPECT_TRUE(d->rbThemeSystem->Checked());
    EXPECT_EQ(d->cbColorScheme->ItemIndex(), 0);
    test::PumpPending();
    test::SaveScreenshot(d->Handle(), "settings-general");
    d->pcSettings->SetActivePageIndex(2);
    test::PumpPending();
    test::SaveScreenshot(d->Handle(), "settings-appearance");
    for (TCheckBox* c : {d->cbStartMinimised, d->cbStartWithSystem, d->cbMinimiseToTray, d->cbAlertNotifications,
                         d->cbAlertOnExpiring, d->cbAlertOnExpired, d->cbAlertOnError, d->cbAlertOnRecovery})
      Click(c);
    Pick(d->cbCheckInterval, 3);
    SetWindowTextW(d->seTimeout->Handle(), L"45");
    Pick(d->cbRetention, 0);
    Click(d->rbTileLarge);
    Click(d->rbThemeLight);
    Pick(d->cbColorScheme, 5);
  });
  EXPECT_TRUE(saved);
  EXPECT_TRUE(restart->Done);
  TSettingsManager stored(data.Db, nullptr);
  stored.Load(TLanguageOnLoad::Keep);
  EXPECT_TRUE(stored.GetBoolean(SettingStartMinimised, false));
  EXPECT_TRUE(stored.GetBoolean(SettingMinimiseToTray, false));
  EXPECT_EQ(stored.GetInteger(SettingCheckInterval, 0), 172800000);
  EXPECT_EQ(stored.GetInteger(SettingTimeout, 0), 45000);
  EXPECT_EQ(stored.GetInteger(SettingDataRetentionDays, -1), 7);
  EXPECT_FALSE(stored.GetBoolean(SettingAlertNotifications, true));
  EXPECT_FALSE(stored.GetBoolean(SettingAlertOnExpiring, true));
  EXPECT_FALSE(stored.GetBoolean(SettingAlertOnExpired, true));
  EXPECT_FALSE(stored.GetBoolean(SettingAlertOnError, true));
  EXPECT_TRUE(stored.GetBoolean(SettingAlertOnRecovery, false));
  EXPECT_EQ(stored.GetInteger(SettingTileSize, -1), 2);
  EXPECT_EQ(stored.GetInteger(SettingDarkMode, -1), 0);
  EXPECT_EQ(stored.GetString(SettingColorScheme, ""), "Ocean");
  EXPECT_TRUE(data.AutoStart.GetEnabled());
  // Opened again it shows what was stored; Cancel changes nothing.
  saved = RunDialog(
      data,
      [&](TfmSettings* d) {
        EXPECT_TRUE(d->cbStartMinimised->Checked());
        EXPECT_TRUE(d->cbStartWithSystem->Checked());
        EXPECT_EQ(d->cbCheckInterval->ItemIndex(), 3);
        EXPECT_EQ(d->seTimeout->Value(), 45);
        EXPECT_EQ(d->cbRetention->ItemIndex(), 0);
        EXPECT_TRUE(d->rbTileLarge->Checked());
        EXPECT_TRUE(d->rbThemeLight->Checked());
        EXPECT_EQ(d->cbColorScheme->ItemIndex(), 5);
        Click(d->cbStartMinimised);
      },
      IDCANCEL);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(data.Settings->GetBoolean(SettingStartMinimised, false));
}

TEST(SettingsDialog, StoredValuesMapToTheListsAndBack) {
  struct TCase {
    const char* Name;
    int32_t Stored;
    int32_t Index;
    int32_t Saved;
  };
  // Check interval (ms).
  for (TCase c : {TCase{"1 hour", 3600000, 0, 21600000}, {"6 hours", 21600000, 0, 21600000},
                  {"12 hours", 43200000, 1, 43200000}, {"13 hours", 46800000, 2, 86400000},
                  {"24 hours", 86400000, 2, 86400000}, {"25 hours", 90000000, 3, 172800000}}) {
    EXPECT_EQ(CheckIntervalIndex(c.Stored), c.Index) << c.Name;
    EXPECT_EQ(CheckIntervalForIndex(CheckIntervalIndex(c.Stored)), c.Saved) << c.Name;
  }
  EXPECT_EQ(CheckIntervalForIndex(-1), 86400000);
  // Retention (days).
  for (TCase c : {TCase{"forever", 0, 3, 0}, {"negative", -5, 3, 0}, {"1", 1, 0, 7}, {"8", 8, 1, 30},
                  {"90", 90, 2, 90}, {"365", 365, 3, 0}}) {
    EXPECT_EQ(RetentionIndex(c.Stored), c.Index) << c.Name;
    EXPECT_EQ(RetentionForIndex(RetentionIndex(c.Stored)), c.Saved) << c.Name;
  }
  EXPECT_EQ(RetentionForIndex(-1), 90);
  // A time-out below the spin edit's range opens as 5 and is saved as 5000.
  test::TAppData data;
  data.Settings->SetInteger(SettingTimeout, 2500);
  data.Settings->SetString(SettingColorScheme, "ocean");  // other case: no scheme
  bool saved = RunDialog(data, [](TfmSettings* d) {
    EXPECT_EQ(d->seTimeout->Value(), 5);
    EXPECT_EQ(d->cbColorScheme->ItemIndex(), 0);
  });
  EXPECT_TRUE(saved);
  EXPECT_EQ(data.Settings->GetInteger(SettingTimeout, 0), 5000);
  EXPECT_EQ(data.Settings->GetString(SettingColorScheme, ""), "Citrus");
}

TEST(SettingsDialog, AFailedSaveLeavesEverythingAsItWas) {
  test::TAppData data;
  data.Settings->SetInteger(SettingTimeout, 30000);
  data.Settings->Save();
  test::TTestForm<TfmSettings> holder(*data.Settings, data.AutoStart);
  auto* d = holder.Form;
  d->seTimeout->SetValue(60);
  d->cbStartWithSystem->SetChecked(true);
  // The database cannot be written: closed under the dialog.
  data.Db.Close();
  try {
    d->SaveSettings();
    ADD_FAILURE() << "saving into a closed database succeeded";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("not saved"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(d->Saved);
  EXPECT_EQ(data.Settings->GetInteger(SettingTimeout, 0), 30000);
  EXPECT_FALSE(data.AutoStart.GetEnabled());
  data.Db.Open();
}

TEST(SettingsDialog, RunValueNamesThisPathAndIsComparedByPath) {
  test::TAppData data;
  data.AutoStart.SetEnabled(true);
  EXPECT_TRUE(data.AutoStart.GetEnabled());
  // A value of another copy of the program does not count as this one's.
  TAutoStart other("C:\\Elsewhere\\Lorimand.exe");
  EXPECT_FALSE(other.GetEnabled());
  data.AutoStart.SetEnabled(false);
  EXPECT_FALSE(data.AutoStart.GetEnabled());
}

// The "Colour Scheme" group holds the whole preview at every tile size: the tile's
// bottom edge is inside the group box and drawn (its fill just above it shows).
TEST(SettingsDialog, ColourSchemeGroupHoldsThePreviewAtEverySize) {
  test::TAppData data;
  RunDialog(
      data,
      [&](TfmSettings* d) {
        d->pcSettings->SetActivePageIndex(2);
        Pick(d->cbColorScheme, 5);  // Ocean: a fill unlike the dialog's face
        const uint32_t bg = GraphColorSchemes()[5].Background;
        RECT window{};
        GetWindowRect(d->Handle(), &window);
        const int designed = RectHeight(window);
        for (TRadioButton* size : {d->rbTileMedium, d->rbTileLarge, d->rbTileSmall, d->rbTileMedium}) {
          Click(size);
          test::PumpPending();
          SCOPED_TRACE(size->Name);
          const int bottom = d->Preview->Top() + d->Preview->Height();
          EXPECT_LE(bottom + 8, d->gbColorScheme->ClientHeight());
          RedrawWindow(d->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
          const test::TPixels px = test::CapturePixels(d->gbColorScheme->Handle());
          // The tile's rectangle ends 4 px above the preview's bottom (the inset).
          EXPECT_EQ(px.At(d->Preview->Left() + d->Preview->Width() / 2, bottom - 4 - 8),
                    RGB((bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF));
          if (size == d->rbTileLarge) test::SaveScreenshot(d->Handle(), "settings-preview-large");
        }
        // Back at the medium size the dialog is no taller than it needs.
        GetWindowRect(d->Handle(), &window);
        EXPECT_LE(RectHeight(window), designed);
        test::SaveScreenshot(d->Handle(), "settings-preview-medium");
      },
      IDCANCEL);
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// The preview draws the sample tile (an OK host) in the picked scheme: the tile's
// fill is the scheme's background, the status dot green.
TEST(SettingsDialog, PreviewDrawsTheSampleTileInThePickedScheme) {
  test::TAppData data;
  RunDialog(
      data,
      [&](TfmSettings* d) {
        d->pcSettings->SetActivePageIndex(2);
        for (int index : {5, 1}) {  // Ocean, Frost
          Pick(d->cbColorScheme, index);
          test::PumpPending();
          const test::TPixels px = test::CapturePixels(d->gbColorScheme->Handle());
          const int x = d->Preview->Left(), y = d->Preview->Top();
          const uint32_t bg = GraphColorSchemes()[static_cast<size_t>(index)].Background;
          EXPECT_EQ(px.At(x + 12, y + d->Preview->Height() / 2),
                    RGB((bg >> 16) & 0xFF, (bg >> 8) & 0xFF, bg & 0xFF)) << index;
          // Dot: pad 8, side 10, from the tile's corner at 4.
          EXPECT_EQ(px.At(x + 4 + 8 + 5, y + 4 + 8 + 5), RGB(0x63, 0xBE, 0x1E)) << index;
          // The tile inset by 4 on every side, the group box around it (the preview
          // itself transparent): in the middle row and column, the first and last
          // pixels that are not the group box's are where the tile's edge runs, 4 in
          // from the preview's edges (its antialiased border line, centred on the
          // edge, reaches into the pixel before it).
          const COLORREF around = px.At(x, y);
          const int w = d->Preview->Width(), h = d->Preview->Height();
          int left = -1, right = -1, top = -1, bottom = -1;
          for (int i = 0; i < w; ++i)
            if (px.At(x + i, y + h / 2) != around) {
              if (left < 0) left = i;
              right = i;
            }
          for (int i = 0; i < h; ++i)
            if (px.At(x + w / 2, y + i) != around) {
              if (top < 0) top = i;
              bottom = i;
            }
          EXPECT_EQ(around, d->gbColorScheme->EffectiveColor()) << "the preview's corner shows the group box";
          EXPECT_TRUE(left == 3 || left == 4) << left;
          EXPECT_TRUE(right == w - 4 || right == w - 5) << right << " of " << w;
          EXPECT_TRUE(top == 3 || top == 4) << top;
          EXPECT_TRUE(bottom == h - 4 || bottom == h - 5) << bottom << " of " << h;
        }
        test::SaveScreenshot(d->Handle(), "settings-preview");
      },
      IDCANCEL);
}

}  // namespace
}  // namespace lorimand

// The settings dialog.

#include "GUI/GUI.Settings.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Core/Common.Lang.h"
#include "Core/Core.Settings.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/Core.AutoStart.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.TilesView.h"

namespace lorimand {

namespace {

// Tile sizes (small, medium, large) in designed pixels.
constexpr SIZE kTileSizes[3] = {{120, 70}, {180, 110}, {240, 150}};


// Children of a group box are placed below its caption.
constexpr int kCaption = 18;

// A positive height docks the group at the top of its sheet; a height of 0 makes it fill whatever
// the sheet has left, so such a group is made last on its sheet. The provisional Top of 0, 1000,
// 2000 and so on, taken from the number of controls already on the parent, puts each new group
// below the earlier ones.
TGroupBox* MakeGroup(TForm* form, TWinControl* parent, const char* name, const char* caption, int height) {
  auto* g = MakeOwned<TGroupBox>(form);
  g->Name = name;
  g->SetCaption(caption);
  // Top-aligned groups stack in the order they are made.
  g->SetTop(static_cast<int>(parent->ControlCount()) * 1000);
  g->SetParent(parent);
  if (height > 0) {
    g->SetHeight(height);
    g->SetAlign(TAlign::alTop);
  } else {
    g->SetAlign(TAlign::alClient);
  }
  g->BorderSpacing().Around = 10;
  return g;
}

// The y given here counts from below the group's caption. The width is 380 - x, so all boxes end
// at the same right edge whatever their indent: x = 10 gives 370 pixels, x = 30 gives 350.
TCheckBox* MakeCheck(TForm* form, TWinControl* parent, const char* name, const char* caption, int x, int y) {
  auto* c = MakeOwned<TCheckBox>(form);
  c->Name = name;
  c->SetCaption(caption);
  c->SetParent(parent);
  c->SetBounds(x, kCaption + y, 380 - x, 21);
  c->SetTabStop(true);
  return c;
}

// Radio buttons sit in one row, so only x varies. At 120 pixels wide, the positions 10, 140 and
// 270 leave a gap of 10 between them.
TRadioButton* MakeRadio(TForm* form, TWinControl* parent, const char* name, const char* caption, int x) {
  auto* r = MakeOwned<TRadioButton>(form);
  r->Name = name;
  r->SetCaption(caption);
  r->SetParent(parent);
  r->SetBounds(x, kCaption + 2, 120, 21);
  r->SetTabStop(true);
  return r;
}

// The extra 4 pixels centre the 17 pixel label on a 23 pixel high control made with the same y.
// For y = 4 the label covers 26 to 43 and the control beside it 22 to 45.
TLabel* MakeLabel(TForm* form, TWinControl* parent, const char* name, const char* caption, int y) {
  auto* l = MakeOwned<TLabel>(form);
  l->Name = name;
  l->SetCaption(caption);
  l->SetParent(parent);
  l->SetBounds(10, kCaption + y + 4, 180, 17);
  return l;
}

// The drop-down list style allows no typed text, so loading and saving work with the item index
// alone. The order of the items is therefore part of the contract with the index functions below.
TComboBox* MakeCombo(TForm* form, TWinControl* parent, const char* name, std::vector<std::string> items, int x, int y,
                     int width) {
  auto* c = MakeOwned<TComboBox>(form);
  c->Name = name;
  c->SetStyle(TComboBoxStyle::csDropDownList);
  c->SetParent(parent);
  c->SetBounds(x, kCaption + y, width, 23);
  c->SetItems(items);
  c->SetTabStop(true);
  return c;
}

}  // namespace

// Built on the first call and kept for the life of the program. The order is that of
// GraphColorSchemes(), and DrawPreview depends on it: it uses the index chosen in the combo box
// directly as an index into the schemes.
const std::vector<std::string>& ColorSchemeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const TGraphColorScheme& s : GraphColorSchemes()) v.emplace_back(s.Name);
    return v;
  }();
  return names;
}

// An interval between two choices goes to the next longer one: 10 hours (36000000 ms) gives index
// 1, 12 hours. Zero and negative values give index 0, and everything above 24 hours gives 48
// hours. Pressing OK then stores the interval of that choice in place of the odd value.
int32_t CheckIntervalIndex(int32_t ms) {
  if (ms <= 21600000) return 0;
  if (ms <= 43200000) return 1;
  if (ms > 86400000) return 3;
  return 2;
}

// The inverse of CheckIntervalIndex for the four choices. Index 2 and any index outside the list,
// such as -1 for no selection, give 24 hours.
int32_t CheckIntervalForIndex(int32_t index) {
  switch (index) {
    case 0: return 21600000;
    case 1: return 43200000;
    case 3: return 172800000;
    default: return 86400000;
  }
}

// Zero has to be tested first, because it means forever and would otherwise pass as "up to 7
// days". Values between two choices go up, so 10 days gives index 1 (30 days). More than 90 days
// counts as forever: 365 gives index 3, which is saved back as 0.
int32_t RetentionIndex(int32_t days) {
  if (days <= 0) return 3;
  if (days <= 7) return 0;
  if (days <= 30) return 1;
  if (days <= 90) return 2;
  return 3;
}

// Index 2 and any index outside the list give 90 days, so a missing selection never turns into
// forever or into the shortest period.
int32_t RetentionForIndex(int32_t index) {
  switch (index) {
    case 0: return 7;
    case 1: return 30;
    case 3: return 0;
    default: return 90;
  }
}

// The order matters: all controls that LoadSettings fills are made first, then the values are
// loaded, and only then are the preview and the change handlers added. PreviewChanged uses Preview
// without a check, so no handler may be attached before Preview exists.
TfmSettings::TfmSettings(TComponent* owner, TSettingsManager& settings, TAutoStart& autoStart)
    : TForm(owner), FSettings(settings), FAutoStart(autoStart) {
  Name = "fmSettings";
  SetBorderStyle(TFormBorderStyle::bsDialog);
  SetCaption("Settings");
  SetClientSize(480, 400);
  Position = TPosition::poMainFormCenter;

  pnButtons = MakeOwned<TPanel>(this);
  pnButtons->Name = "pnButtons";
  pnButtons->SetBevelOuter(TBevelCut::bvNone);
  pnButtons->SetHeight(50);
  pnButtons->SetAlign(TAlign::alBottom);
  pnButtons->SetParent(this);
  btCancel = MakeOwned<TButton>(this);
  btCancel->Name = "btCancel";
  btCancel->SetCaption("Cancel");
  btCancel->Cancel = true;
  btCancel->ModalResult = mrCancel;
  btCancel->SetParent(pnButtons);
  // The buttons are placed from the right edge of the 480 pixel dialog: Cancel covers 380 to 465
  // and OK 280 to 365, with 15 pixels between them and beside Cancel.
  btCancel->SetBounds(480 - 15 - 85, 12, 85, 25);
  btCancel->SetAnchors(akRight | akTop);
  btCancel->SetTabStop(true);
  btOK = MakeOwned<TButton>(this);
  btOK->Name = "btOK";
  btOK->SetCaption("OK");
  btOK->SetDefault(true);
  // The button only ends ShowModal with this result. The saving is done afterwards by
  // ShowSettingsDialog.
  btOK->ModalResult = mrOk;
  btOK->SetParent(pnButtons);
  btOK->SetBounds(480 - 15 - 85 - 15 - 85, 12, 85, 25);
  btOK->SetAnchors(akRight | akTop);
  btOK->SetTabStop(true);

  pcSettings = MakeOwned<TPageControl>(this);
  pcSettings->Name = "pcSettings";
  pcSettings->SetAlign(TAlign::alClient);
  pcSettings->SetParent(this);
  pcSettings->SetTabStop(true);
  tsGeneral = pcSettings->AddSheet("General", "tsGeneral");
  tsNotifications = pcSettings->AddSheet("Notifications", "tsNotifications");
  tsAppearance = pcSettings->AddSheet("Appearance", "tsAppearance");
  for (TTabSheet* sheet : {tsGeneral, tsNotifications, tsAppearance}) sheet->SetBorderWidth(10);

  // General.
  gbStartup = MakeGroup(this, tsGeneral, "gbStartup", "Startup", 105);
  cbStartMinimised = MakeCheck(this, gbStartup, "cbStartMinimised", "Start minimised", 10, 4);
  cbStartWithSystem = MakeCheck(this, gbStartup, "cbStartWithSystem", "Start with system", 10, 28);
  cbMinimiseToTray = MakeCheck(this, gbStartup, "cbMinimiseToTray", "Minimise to tray", 10, 52);
  gbCheck = MakeGroup(this, tsGeneral, "gbCheck", "Check Settings", 90);
  lbCheckInterval = MakeLabel(this, gbCheck, "lbCheckInterval", "Check interval", 4);
  cbCheckInterval = MakeCombo(this, gbCheck, "cbCheckInterval",
                              {"Every 6 hours", "Every 12 hours", "Every 24 hours", "Every 48 hours"}, 200, 4, 200);
  lbTimeout = MakeLabel(this, gbCheck, "lbTimeout", "Timeout (seconds)", 36);
  seTimeout = MakeOwned<TSpinEdit>(this);
  seTimeout->Name = "seTimeout";
  seTimeout->SetParent(gbCheck);
  seTimeout->SetBounds(200, kCaption + 36, 80, 23);
  seTimeout->SetRange(5, 120);
  seTimeout->SetValue(30);
  seTimeout->SetTabStop(true);
  gbData = MakeGroup(this, tsGeneral, "gbData", "Data", 0);
  lbRetention = MakeLabel(this, gbData, "lbRetention", "Data retention", 4);
  cbRetention = MakeCombo(this, gbData, "cbRetention", {"7 days", "30 days", "90 days", "Forever"}, 200, 4, 200);

  // Notifications.
  gbNotifications = MakeGroup(this, tsNotifications, "gbNotifications", "Desktop Notifications", 0);
  cbAlertNotifications =
      MakeCheck(this, gbNotifications, "cbAlertNotifications", "Show desktop notifications", 10, 4);
  cbAlertOnExpiring =
      MakeCheck(this, gbNotifications, "cbAlertOnExpiring", "Certificate expiring (30 days)", 30, 30);
  cbAlertOnExpired = MakeCheck(this, gbNotifications, "cbAlertOnExpired", "Certificate expired", 30, 54);
  cbAlertOnError = MakeCheck(this, gbNotifications, "cbAlertOnError", "Connection errors", 30, 78);
  cbAlertOnRecovery = MakeCheck(this, gbNotifications, "cbAlertOnRecovery", "Host recovery", 30, 102);

  // Appearance.
  gbTileSize = MakeGroup(this, tsAppearance, "gbTileSize", "Tile Size", 50);
  rbTileSmall = MakeRadio(this, gbTileSize, "rbTileSmall", "Small", 10);
  rbTileMedium = MakeRadio(this, gbTileSize, "rbTileMedium", "Medium", 140);
  rbTileLarge = MakeRadio(this, gbTileSize, "rbTileLarge", "Large", 270);
  // This choice stands when the stored tile size is not 0, 1 or 2, because LoadSettings then
  // leaves the radio buttons alone. The System theme below is preset for the same reason.
  rbTileMedium->SetChecked(true);
  gbTheme = MakeGroup(this, tsAppearance, "gbTheme", "Theme", 50);
  rbThemeLight = MakeRadio(this, gbTheme, "rbThemeLight", "Light", 10);
  rbThemeDark = MakeRadio(this, gbTheme, "rbThemeDark", "Dark", 140);
  rbThemeSystem = MakeRadio(this, gbTheme, "rbThemeSystem", "System", 270);
  rbThemeSystem->SetChecked(true);
  gbColorScheme = MakeGroup(this, tsAppearance, "gbColorScheme", "Colour Scheme", 0);
  cbColorScheme = MakeCombo(this, gbColorScheme, "cbColorScheme", ColorSchemeNames(), 10, 4, 200);

  LoadSettings();

  Preview = MakeOwned<TPaintBox>(this);
  Preview->Name = "pbPreview";
  Preview->SetParent(gbColorScheme);
  Preview->OnPaint = [this](TObject* s) { DrawPreview(s); };
  PositionPreview();
  gbColorScheme->OnResize = [this](TObject*) { PositionPreview(); };
  OnShow = [this](TObject*) { PositionPreview(); };  // the stored tile size may need a taller group
  for (TRadioButton* r : {rbTileSmall, rbTileMedium, rbTileLarge}) r->OnClick = [this](TObject*) { PreviewChanged(); };
  cbColorScheme->OnChange = [this](TObject*) { PreviewChanged(); };
  pcSettings->SetActivePageIndex(0);
}

void TfmSettings::LoadSettings() {
  cbStartMinimised->SetChecked(FSettings.GetBoolean(SettingStartMinimised, DefaultStartMinimised));
  // Comes from the auto-start object and not from the settings; SaveSettings likewise writes it
  // there and not among the settings.
  cbStartWithSystem->SetChecked(FAutoStart.GetEnabled());
  cbMinimiseToTray->SetChecked(FSettings.GetBoolean(SettingMinimiseToTray, DefaultMinimiseToTray));
  cbCheckInterval->SetItemIndex(CheckIntervalIndex(FSettings.GetInteger(SettingCheckInterval, DefaultCheckInterval)));
  // Truncated to whole seconds; the spin edit keeps it within 5 to 120.
  seTimeout->SetValue(FSettings.GetInteger(SettingTimeout, DefaultTimeout) / 1000);
  cbRetention->SetItemIndex(RetentionIndex(FSettings.GetInteger(SettingDataRetentionDays, DefaultDataRetentionDays)));
  cbAlertNotifications->SetChecked(FSettings.GetBoolean(SettingAlertNotifications, DefaultAlertNotifications));
  cbAlertOnExpiring->SetChecked(FSettings.GetBoolean(SettingAlertOnExpiring, DefaultAlertOnExpiring));
  cbAlertOnExpired->SetChecked(FSettings.GetBoolean(SettingAlertOnExpired, DefaultAlertOnExpired));
  cbAlertOnError->SetChecked(FSettings.GetBoolean(SettingAlertOnError, DefaultAlertOnError));
  cbAlertOnRecovery->SetChecked(FSettings.GetBoolean(SettingAlertOnRecovery, DefaultAlertOnRecovery));
  switch (FSettings.GetInteger(SettingTileSize, DefaultTileSize)) {
    case 0: rbTileSmall->SetChecked(true); break;
    case 1: rbTileMedium->SetChecked(true); break;
    case 2: rbTileLarge->SetChecked(true); break;
    default: break;
  }
  // Kept as loaded, so that SaveSettings can tell whether the theme was changed while the dialog
  // was open.
  OpeningDarkMode = FSettings.GetInteger(SettingDarkMode, DefaultDarkMode);
  switch (OpeningDarkMode) {
    case 0: rbThemeLight->SetChecked(true); break;
    case 1: rbThemeDark->SetChecked(true); break;
    case 2: rbThemeSystem->SetChecked(true); break;
    default: break;
  }
  std::string scheme = FSettings.GetString(SettingColorScheme, "");
  // The scheme is stored by name. A name that is not in the list, or none at all, selects the
  // first scheme, and OK then stores that scheme's name.
  int index = 0;
  const auto& items = cbColorScheme->Items();
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i] == scheme) {
      index = static_cast<int>(i);
      break;
    }
  cbColorScheme->SetItemIndex(items.empty() ? -1 : index);
}

// Gives both the stored value and the index into kTileSizes. Large is the answer whenever neither
// of the other two is checked, so the result stays within 0 to 2 and can be used as an index
// unchecked.
int32_t TfmSettings::SelectedTileSize() const {
  if (rbTileSmall->Checked()) return 0;
  if (rbTileMedium->Checked()) return 1;
  return 2;
}

void TfmSettings::SaveSettings() {
  // Everything the dialog will write, decided before anything is written.
  const bool autoStart = cbStartWithSystem->Checked();
  // The same numbers that LoadSettings reads: 0 light, 1 dark, 2 system.
  const int32_t darkMode = rbThemeLight->Checked() ? 0 : rbThemeDark->Checked() ? 1 : 2;
  const int schemeIndex = cbColorScheme->ItemIndex();
  const std::string scheme =
      schemeIndex >= 0 && static_cast<size_t>(schemeIndex) < cbColorScheme->Items().size()
          ? cbColorScheme->Items()[static_cast<size_t>(schemeIndex)]
          : std::string();

  // The Run value first: when it cannot be written nothing else has changed yet.
  const bool autoStartBefore = FAutoStart.GetEnabled();
  try {
    // The settings have not been touched at this point, so a failure here needs no undoing beyond
    // the error itself.
    FAutoStart.SetEnabled(autoStart);
  } catch (const std::exception& e) {
    throw ELorimandError(Translate("The settings were not saved.") + " " + Translate("Start with system") + ": " +
                         e.what());
  }

  // Then the settings, saved in one transaction; on failure the values in memory
  // go back to what they were, and so does the Run value.
  const auto before = FSettings.Items();
  // All the setters and Save share one try block, so a failure at any of them, not just in Save,
  // leads to the same restore below.
  try {
    FSettings.SetBoolean(SettingStartMinimised, cbStartMinimised->Checked());
    FSettings.SetBoolean(SettingMinimiseToTray, cbMinimiseToTray->Checked());
    FSettings.SetInteger(SettingCheckInterval, CheckIntervalForIndex(cbCheckInterval->ItemIndex()));
    // Milliseconds are stored, whole seconds are shown. A stored 12500 loads as 12 and is written
    // back as 12000.
    FSettings.SetInteger(SettingTimeout, seTimeout->Value() * 1000);
    FSettings.SetInteger(SettingDataRetentionDays, RetentionForIndex(cbRetention->ItemIndex()));
    FSettings.SetBoolean(SettingAlertNotifications, cbAlertNotifications->Checked());
    FSettings.SetBoolean(SettingAlertOnExpiring, cbAlertOnExpiring->Checked());
    FSettings.SetBoolean(SettingAlertOnExpired, cbAlertOnExpired->Checked());
    FSettings.SetBoolean(SettingAlertOnError, cbAlertOnError->Checked());
    FSettings.SetBoolean(SettingAlertOnRecovery, cbAlertOnRecovery->Checked());
    FSettings.SetInteger(SettingTileSize, SelectedTileSize());
    FSettings.SetInteger(SettingDarkMode, darkMode);
    FSettings.SetString(SettingColorScheme, scheme);
    FSettings.Save();
  } catch (const std::exception& e) {
    // Held in a local variable because the loop calls SetString, which may change the manager's
    // own list while this one is being walked.
    const auto after = FSettings.Items();
    for (const auto& [name, value] : after) {
      bool existed = std::any_of(before.begin(), before.end(), [&](const auto& p) { return p.first == name; });
      if (!existed) FSettings.SetString(name, "");
    }
    // The earlier values go back in their text form, whatever their type. No Save follows, since
    // this only concerns the values in memory.
    for (const auto& [name, value] : before) FSettings.SetString(name, value);
    try {
      FAutoStart.SetEnabled(autoStartBefore);
    } catch (...) {
      // The settings error below is the one the user needs to see.
    }
    throw ELorimandError(Translate("The settings were not saved.") + " " + Translate("Database") + ": " + e.what());
  }
  // Both flags are set only after Save has returned. When anything above throws, Saved stays false
  // and no restart is offered.
  DarkModeChanged = darkMode != OpeningDarkMode;
  Saved = true;
}

// Places the preview under the combo box and then fits the dialog's height to it. The box is 8
// pixels larger than the tile each way because DrawPreview leaves 4 on every side, so a medium
// tile gets 188 x 118 at 96 dpi. Before the window handles exist only the placing is done; OnShow
// calls again for the fitting.
void TfmSettings::PositionPreview() {
  if (!Preview) return;
  SIZE tile = kTileSizes[SelectedTileSize()];
  // Designed pixels scaled to the dialog's resolution, like every other size here.
  int w = Scale96ToForm(static_cast<int>(tile.cx) + 8), h = Scale96ToForm(static_cast<int>(tile.cy) + 8);
  Preview->SetBounds(cbColorScheme->Left() + Scale96ToForm(4),
                     cbColorScheme->Top() + cbColorScheme->Height() + Scale96ToForm(12), w, h);
  // The group box is sized from its content: the dialog grows when the preview of
  // the chosen tile size would reach past the group's bottom edge (10 px kept
  // below it), and returns to its designed height when it fits again.
  if (FFittingPreview || !HandleAllocated() || !gbColorScheme->HandleAllocated()) return;
  const int needed = Preview->Top() + Preview->Height() + Scale96ToForm(10);
  // What the dialog needs outside the group is ClientHeight() minus the group's client height;
  // adding needed gives the height at which the preview just fits. With a dialog of 400, a group
  // of 180 and needed = 225 the target is 445. With needed = 145 it would be 365, and the designed
  // 400 wins.
  const int target = std::max(Scale96ToForm(400), ClientHeight() + needed - gbColorScheme->ClientHeight());
  if (target == ClientHeight()) return;
  // Changing the height resizes the group box, whose OnResize calls this method again. The flag
  // lets that inner call place the preview but keeps it from resizing the dialog in turn.
  FFittingPreview = true;
  SetClientHeight(target);
  FFittingPreview = false;
}

// The repaint is requested explicitly because another colour scheme leaves the preview's bounds as
// they were.
void TfmSettings::PreviewChanged() {
  PositionPreview();
  Preview->Invalidate();
}

void TfmSettings::DrawPreview(TObject*) {
  // A sample tile in the chosen scheme and size, drawn as the tiles view draws it.
  TCanvas& canvas = Preview->Canvas();
  int index = cbColorScheme->ItemIndex();
  const auto& schemes = GraphColorSchemes();
  // With no valid selection the first scheme is used, which matches the fallback in LoadSettings.
  const TGraphColorScheme& scheme =
      schemes[index >= 0 && static_cast<size_t>(index) < schemes.size() ? static_cast<size_t>(index) : 0];
  RECT r = Preview->ClientRect();
  const int w = r.right - r.left, h = r.bottom - r.top;
  // Nothing to draw without an area; this also keeps a bitmap of zero or negative size from being
  // made.
  if (w <= 0 || h <= 0) return;
  // A transparent bitmap (the group box shows around the tile), the tile inset by
  // 4 scaled pixels on every side.
  TBGRABitmap bitmap(w, h);
  const float s = static_cast<float>(Preview->CanvasScaleFactor());
  // Rounded to whole pixels so that the tile's edges fall on pixel boundaries: a scale of 1.25
  // gives 5, 1.5 gives 6.
  const float inset = static_cast<float>(std::nearbyint(4 * s));
  TTileDrawData data;
  FillSampleTileDrawData(data);
  DrawTile(bitmap, TRectF{inset, inset, w - inset, h - inset}, data, scheme, SelectedTileSize(), false, false, s,
           ColorFromColorRef(GetSysColor(COLOR_HIGHLIGHT)));
  bitmap.DrawTo(canvas.Handle(), r.left, r.top);
}

bool ShowSettingsDialog(TComponent* owner, TSettingsManager& settings, TAutoStart& autoStart) {
  auto* dialog = MakeForm<TfmSettings>(owner, settings, autoStart);
  // Frees the dialog on every way out, including an exception from SaveSettings, which goes on to
  // the caller. The returned Saved is read before this destructor runs, so it does not come from a
  // freed dialog.
  struct TFree {
    TfmSettings* D;
    ~TFree() { D->Free(); }
  } holder{dialog};
  if (dialog->ShowModal() == mrOk) {
    dialog->SaveSettings();
    // Asked only after a successful save.
    if (dialog->DarkModeChanged) PromptRestart();
  }
  return dialog->Saved;
}

}  // namespace lorimand

#pragma once
// The settings dialog: how the program starts, how often and how long it checks,
// how long it keeps history, which changes raise notifications, and how the tiles
// and colours look. It reads every value when it opens and, on OK, writes them
// all back and saves them, or, when one write fails, none of them.

#include <cstdint>
#include <string>
#include <vector>

#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Form.h"

namespace lorimand {

class TSettingsManager;
class TAutoStart;

// The names of the built-in colour schemes, in list order.
const std::vector<std::string>& ColorSchemeNames();

class TfmSettings : public TForm {
 public:
  TfmSettings(TComponent* owner, TSettingsManager& settings, TAutoStart& autoStart);

  TPageControl* pcSettings;
  TTabSheet *tsGeneral, *tsNotifications, *tsAppearance;
  TGroupBox *gbStartup, *gbCheck, *gbData, *gbNotifications, *gbTileSize, *gbTheme, *gbColorScheme;
  TCheckBox *cbStartMinimised, *cbStartWithSystem, *cbMinimiseToTray;
  TLabel *lbCheckInterval, *lbTimeout, *lbRetention;
  TComboBox *cbCheckInterval, *cbRetention, *cbColorScheme;
  TSpinEdit* seTimeout;
  TCheckBox *cbAlertNotifications, *cbAlertOnExpiring, *cbAlertOnExpired, *cbAlertOnError, *cbAlertOnRecovery;
  TRadioButton *rbTileSmall, *rbTileMedium, *rbTileLarge, *rbThemeLight, *rbThemeDark, *rbThemeSystem;
  TPanel* pnButtons;
  TButton *btOK, *btCancel;
  TPaintBox* Preview;

  bool Saved = false;
  bool DarkModeChanged = false;
  int32_t OpeningDarkMode = 2;

  void LoadSettings();
  // Writes every control's value and saves. All or nothing: when the Run value or
  // the database cannot be written, the settings in memory, the database and the
  // Run value stay as they were, and the raised error names what failed.
  void SaveSettings();
  void PreviewChanged();
  void PositionPreview();
  int32_t SelectedTileSize() const;

 private:
  void DrawPreview(TObject* sender);
  bool FFittingPreview = false;
  TSettingsManager& FSettings;
  TAutoStart& FAutoStart;
};

// Index of cbCheckInterval for a stored interval (ms), and the interval of an index.
int32_t CheckIntervalIndex(int32_t intervalMs);
int32_t CheckIntervalForIndex(int32_t index);
// Index of cbRetention for stored days, and the days of an index (0: forever).
int32_t RetentionIndex(int32_t days);
int32_t RetentionForIndex(int32_t index);

// Shows the dialog modally; true when the settings were saved. A theme change
// offers the restart. The dialog is freed in every case.
bool ShowSettingsDialog(TComponent* owner, TSettingsManager& settings, TAutoStart& autoStart);

}  // namespace lorimand

#pragma once
// The program's main window: tool bar, menu bar, the hosts as a table or as tiles,
// a resizable detail area, a status bar with the counts, and a timer that keeps
// everything current while the check thread works. Every user action starts here.
// It also holds the status-change alerts, the translation walk over the program's
// windows with the Language menu, and the file actions' dialogs.
//

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/Common.Types.h"
#include "Core/Core.HostListService.h"
#include "Core/Core.Snapshot.h"
#include "Forms/Forms.Actions.h"
#include "Forms/Forms.ComCtrls.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Form.h"
#include "Forms/Forms.ImageList.h"
#include "Forms/Forms.Menus.h"
#include "GUI/GUI.CommonTree.Window.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.Notification.h"
#include "GUI/GUI.TableView.h"
#include "GUI/GUI.TilesView.h"

namespace lorimand {

class THostManager;
class TSettingsManager;
class TAutoStart;
class TTrayIcon;
class TfmLegend;
class TDarkMode;

// ---------------------------------------------------------------------------
// Status-change alerts

struct TAlertSettings {
  bool Notifications = true, OnExpiring = true, OnExpired = true, OnError = true, OnRecovery = false;
};
TAlertSettings ReadAlertSettings(const TSettingsManager& settings);

// Compares each host's status with the remembered one, remembers the new one and
// answers the changes to announce, in host order. A host being checked keeps what
// was remembered (a new one is remembered as pending). Nothing is compared or
// remembered while notifications are off.
TStatusChangeList CollectStatusChanges(const THostSnapshotList& snapshots, std::map<int32_t, TCertStatus>& lastStatus,
                                       const TAlertSettings& settings);
TStatusChangeList CollectStatusChanges(const TSharedSnapshotList& snapshots,
                                       std::map<int32_t, TCertStatus>& lastStatus, const TAlertSettings& settings);

// ---------------------------------------------------------------------------
// Translation of windows

// Replaces the texts of one component by their translations: actions' captions and
// hints; menu items (but the Language menu and its items); the captions of
// controls and the hints of edits; the items of drop-down lists. An edit's or a
// combo box's text is never touched: it may hold the user's data.
void TranslateComponent(TComponent* component);
// TranslateComponent on the component and, depth first, on everything it owns.
void TranslateComponentTree(TComponent* component);

// Asks whether to restart now; on OK starts the program again with "/restart" and
// ends this process.
void PromptRestart();

// ---------------------------------------------------------------------------

class TfmMain : public TForm {
 public:
  TfmMain(TComponent* owner, THostManager& hosts, TSettingsManager& settings, TAutoStart& autoStart);
  ~TfmMain() override;

  // Stored layout.
  TToolBar* tbMain;
  TToolButton *tbtAddHost, *tbtViewTable, *tbtViewTiles, *tbtShowDetail, *tbtRefresh, *tbtSettings;
  TPanel* pnMain;
  TNotebook* nbViews;
  TPage *pgTable, *pgTiles;
  TSplitter* spDetail;
  TPanel* pnDetail;
  TStatusBar* sbMain;
  std::unique_ptr<TImageList> ilMain, ilStatus;
  TActionList* alMain;
  TAction *acAddHost, *acImportHosts, *acSaveAs, *acExportConfig, *acImportConfig, *acSettings, *acExit,
      *acTestNotification, *acViewTable, *acViewTiles, *acShowDetailPanel, *acRefresh, *acHostEdit,
      *acHostDuplicate, *acHostRemove, *acLegend, *acHelpOnline, *acAbout;
  TMainMenu* mmMain;
  TMenuItem *miFile, *miView, *miHelp, *miLanguage;
  TPopupMenu* pmHost;
  TPopupMenu* pmTray;
  TMenuItem *pmiTrayShow, *pmiTrayExit;
  TTimer* tmRefresh;

  // Fields.
  TDarkMode* DarkMode = nullptr;
  TTrayIcon* TrayIcon = nullptr;
  bool DetailVisible = true;
  bool Exiting = false;
  bool LanguageMenuBuilt = false;
  std::map<int32_t, TCertStatus> LastStatus;
  // The hosts table: its window (owned by the window as a component), the tree
  // behind it and the view that drives both.
  TCommonTreeWindow* TableTree = nullptr;
  TCommonStringTreePtr TableTreeModel;
  std::unique_ptr<TTableViewHelper> TableView;
  TEdit* TableFilter = nullptr;
  TTilesView* TilesList = nullptr;
  TEdit* TilesFilter = nullptr;
  // The detail panel: an HTML view on pnDetail showing the selected host.
  std::unique_ptr<TDetailPanelHelper> DetailPanel;

  void RefreshViews();
  void RefreshViews(const TSharedSnapshotList& snapshots);
  // Shows the window with this host selected in the current view (the popup's click).
  void SelectHostById(int32_t id);
  void SetViewMode(int mode);
  int ViewMode() const { return nbViews->PageIndex(); }
  const THostSnapshot* GetSelectedSnapshot() const;
  void UpdateDetailPanel();
  void UpdateStatusBar();
  void CheckStatusChanges();
  void CheckStatusChanges(const TSharedSnapshotList& snapshots);
  void BuildLanguageMenu();
  // Switches dark mode on when the DARK_MODE setting asks for it (never off).
  void ApplyDarkMode();
  void TranslateForm(TCustomForm* form);
  // The open legend window, if any.
  TfmLegend* FindLegend() const;
  // One tick of the refresh timer.
  void RefreshTick();

  // Action handlers.
  void acAddHostExecute(TObject*);
  void acSettingsExecute(TObject*);
  void acExitExecute(TObject*);
  void acShowDetailPanelExecute(TObject*);
  void acRefreshExecute(TObject*);
  void acHostEditExecute(TObject*);
  void acHostDuplicateExecute(TObject*);
  void acHostRemoveExecute(TObject*);
  void acLegendExecute(TObject*);
  void acHelpOnlineExecute(TObject*);
  void acAboutExecute(TObject*);
  void acTestNotificationExecute(TObject*);
  void acViewTableExecute(TObject*);
  void acViewTilesExecute(TObject*);
  void acImportHostsExecute(TObject*);
  void acSaveAsExecute(TObject*);
  void acExportConfigExecute(TObject*);
  void acImportConfigExecute(TObject*);
  void pmiTrayShowClick(TObject*);
  void LanguageMenuClick(TObject* sender);

  THostManager& Hosts() { return FHosts; }

  // The folder file dialogs start in (empty: the system's choice); tests set it.
  std::string DialogFolder;

 protected:
  // Gives the window the program's icon (caption and task bar).
  void InitializeWnd() override;
  // The end of the session (log-off, shut-down, restart) writes the pending history;
  // maximising and restoring keep the table's column widths of the restored window.
  void WndProc(TMessage& message) override;
  void FormCreate();
  void FormShow();
  void FormClose(TCloseAction& action);
  void FormDestroy();
  void ScaleForPPI(int fromPpi, int toPpi) override;

 private:
  TAction* MakeAction(const char* name, const char* caption, TShortCut shortCut, int image,
                      void (TfmMain::*handler)(TObject*));
  TMenuItem* MakeItem(TMenuItem* parent, const char* name, TAction* action, const char* caption = nullptr);
  void CreateViews();
  void CreateTableView();
  // The detail panel at the height the user gave it, but never so high that the
  // host list falls below MinHostListHeight (window made smaller or restored, a new
  // resolution, the splitter dragged).
  void FitDetailPanel();
  int MinHostListHeight() const;
  void CreateTrayIcon();
  THost* FindSelectedHost();

  THostManager& FHosts;
  TSettingsManager& FSettings;
  TAutoStart& FAutoStart;
  THostManagerListService FListService;
  int FFormHandlerToken = -1;
  int FDetailWanted = 195;  // the detail panel's height as last chosen (pixels of the window)
  int FDetailShown = 195;   // its height when it last changed (a change of width only is no choice)
  bool FFittingDetail = false;
  // The table's column widths from before the window was maximised (the maximised
  // table widens them; restored, it gets them back).
  std::vector<int32_t> FRestoredColumnWidths;
  bool FMaximised = false;
  bool FDestroyed = false;
};

}  // namespace lorimand

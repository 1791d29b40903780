// The main window.

#include "GUI/GUI.Main.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/OSUtil.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Dialogs.h"
#include "GUI/Core.AutoStart.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.HostDialog.h"
#include "GUI/GUI.Legend.h"
#include "GUI/GUI.Settings.h"
#include "GUI/TrayIcon.Windows.h"
#include "GUI/Windows.DarkMode.h"
#include "Reporting/Reporting.FileActions.h"

namespace lorimand {

namespace {

// Runs the main window: it builds the actions, menus, tool bar, host views and detail panel and
// keeps them in step with the host manager. FormCreate loads the hosts, starts the checks and then
// a timer; each tick takes one snapshot list, compares it with LastStatus for alerts and hands it
// to the views. Adding, editing and duplicating a host refresh the views at once and ask for a new
// check. FormDestroy stops the timer and the checks before the table's parts go. The free
// functions before the class find status changes and translate component trees.
bool IsErrorStatus(TCertStatus status) {
  return status == csExpired || status == csChainError || status == csMismatch || status == csUnreachable ||
         status == csTLSError;
}

}  // namespace

// ---------------------------------------------------------------------------
// Alerts

TAlertSettings ReadAlertSettings(const TSettingsManager& settings) {
  // A copy of the switches, so that one pass over the hosts works with the same values from start
  // to end.
  TAlertSettings a;
  a.Notifications = settings.AlertNotifications();
  a.OnExpiring = settings.AlertOnExpiring();
  a.OnExpired = settings.AlertOnExpired();
  a.OnError = settings.AlertOnError();
  a.OnRecovery = settings.AlertOnRecovery();
  return a;
}

namespace {

// Compares each snapshot with the status remembered under its ID and reports the changes the
// settings ask for. A host without a remembered status is only remembered. Pending to expired is
// reported as sckExpired, while pending to OK reports nothing, since pending is no error. The
// template serves both kinds of snapshot list.
template <typename TList>
TStatusChangeList CollectChanges(const TList& snapshots, std::map<int32_t, TCertStatus>& lastStatus,
                                 const TAlertSettings& settings) {
  TStatusChangeList changes;
  // Returns before lastStatus is touched, so the first pass after notifications are switched on
  // compares with what was remembered earlier.
  if (!settings.Notifications) return changes;
  for (const auto& s : snapshots) {
    // With OK, checking, expired in turn, the map keeps OK during the check and the expiry is
    // reported afterwards; with OK, checking, OK nothing is reported. A host first seen during a
    // check counts as pending, so a bad first result is still reported.
    if (s->Status == csChecking) {
      // A check in progress is no result: keep what was remembered before it.
      lastStatus.try_emplace(s->ID, csPending);
      continue;
    }
    auto it = lastStatus.find(s->ID);
    // A status that stays the same is skipped, so a host that remains expired is reported once and
    // not at each tick.
    if (it != lastStatus.end() && it->second != s->Status) {
      const TCertStatus before = it->second;
      std::optional<TStatusChangeKind> kind;
      switch (s->Status) {
        case csOK:
          // Only a return from an error status is a recovery. Expiring to OK, as after a renewal
          // in good time, reports nothing.
          if (IsErrorStatus(before) && settings.OnRecovery) kind = TStatusChangeKind::sckRecovery;
          break;
        case csExpiring:
          if (settings.OnExpiring) kind = TStatusChangeKind::sckExpiring;
          break;
        case csExpired:
          if (settings.OnExpired) kind = TStatusChangeKind::sckExpired;
          break;
        // Any change into one of these four counts, also from one error to another: unreachable to
        // TLS error is reported again.
        case csChainError:
        case csMismatch:
        case csUnreachable:
        case csTLSError:
          if (settings.OnError) kind = TStatusChangeKind::sckError;
          break;
        default: break;
      }
      if (kind) changes.push_back({s->GetDisplayName(), *kind, s->ID});
    }
    // Stored after the comparison, and also when the settings suppress the report; a suppressed
    // change is therefore not reported later.
    lastStatus[s->ID] = s->Status;
  }
  return changes;
}

}  // namespace

TStatusChangeList CollectStatusChanges(const THostSnapshotList& snapshots, std::map<int32_t, TCertStatus>& lastStatus,
                                       const TAlertSettings& settings) {
  return CollectChanges(snapshots, lastStatus, settings);
}

TStatusChangeList CollectStatusChanges(const TSharedSnapshotList& snapshots,
                                       std::map<int32_t, TCertStatus>& lastStatus, const TAlertSettings& settings) {
  return CollectChanges(snapshots, lastStatus, settings);
}

// ---------------------------------------------------------------------------
// Translation

void TranslateComponent(TComponent* component) {
  // The first matching kind wins and returns. Combo boxes and edits come before the general
  // TControl branch, so their content is never translated there as a caption.
  if (!component) return;
  // Empty texts skip the lookup, such as the caption of acTestNotification.
  auto translated = [](const std::string& text) { return text.empty() ? text : Translate(text); };
  if (auto* action = dynamic_cast<TAction*>(component)) {
    action->SetCaption(translated(action->Caption()));
    action->SetHint(translated(action->Hint()));
    return;
  }
  if (auto* item = dynamic_cast<TMenuItem*>(component)) {
    // The Language menu keeps its word and the language names, so that it can
    // always be found whatever language is shown.
    if (item->Name == "miLanguage" || (item->Parent() && item->Parent()->Name == "miLanguage")) return;
    // An item with an action shows the action's words, which the TAction branch translates. The
    // "-" of a separator line is a marker and must stay as it is.
    if (!item->Action() && !item->IsLine()) item->SetCaption(translated(item->Caption()));
    if (!item->Action()) item->SetHint(translated(item->Hint()));
    return;
  }
  if (auto* button = dynamic_cast<TToolButton*>(component)) {
    if (!button->Action()) {
      button->SetCaption(translated(button->Caption()));
      button->SetHint(translated(button->Hint()));
    }
    return;
  }
  if (auto* combo = dynamic_cast<TComboBox*>(component)) {
    // A drop-down list's items are the program's own words; a combo box with an
    // edit field holds what the user typed, which stays as it is.
    if (combo->Style() == TComboBoxStyle::csDropDownList) {
      // The selection is kept as an index, because the text of the selected item changes too, and
      // is set again after the last item.
      int index = combo->ItemIndex();
      for (size_t i = 0; i < combo->Items().size(); ++i) combo->SetItem(i, translated(combo->Items()[i]));
      combo->SetItemIndex(index);
    }
    combo->SetHint(translated(combo->Hint()));
    return;
  }
  if (auto* edit = dynamic_cast<TCustomEdit*>(component)) {
    // The text of an edit is data; only its hint and its placeholder are words.
    edit->SetTextHint(translated(edit->TextHint()));
    edit->SetHint(translated(edit->Hint()));
    return;
  }
  if (auto* control = dynamic_cast<TControl*>(component)) {
    std::string caption = control->Caption();
    std::string t = translated(caption);
    if (t != caption) control->SetCaption(t);
    control->SetHint(translated(control->Hint()));
  }
}

// Follows ownership, not the parent on screen. A filter edit, owned by its panel, is thus reached
// through the panel, which the form owns.
void TranslateComponentTree(TComponent* component) {
  if (!component) return;
  TranslateComponent(component);
  for (size_t i = 0; i < component->ComponentCount(); ++i) TranslateComponentTree(component->Components(i));
}

// Anything but OK leaves the program running. The caller must have saved its change first, because
// the restart ends this process.
void PromptRestart() {
  int answer = Application().MessageBox(Translate("Your changes will take effect after a restart. Restart now?"),
                                        "Lorimand", MB_OKCANCEL | MB_ICONQUESTION);
  if (answer == IDOK) HostManager().RestartApplication(OSUtilInstance());
}

// ---------------------------------------------------------------------------
// TfmMain

TAction* TfmMain::MakeAction(const char* name, const char* caption, TShortCut shortCut, int image,
                             void (TfmMain::*handler)(TObject*)) {
  // Makes an action owned by the form and binds its handler, given as a member pointer, to this
  // window. alMain must exist already; an image of -1 means none, other values are positions in
  // ilMain.
  auto* a = MakeOwned<TAction>(this);
  a->Name = name;
  a->SetActionList(alMain);
  a->SetCaption(caption);
  a->SetShortCut(shortCut);
  a->SetImageIndex(image);
  a->OnExecute = [this, handler](TObject* sender) { (this->*handler)(sender); };
  return a;
}

// An item gets either an action, which brings its own caption, or a plain caption for a submenu
// or, as "-", for a separator. The form owns the item, while `parent` decides where it appears.
TMenuItem* TfmMain::MakeItem(TMenuItem* parent, const char* name, TAction* action, const char* caption) {
  auto* item = MakeOwned<TMenuItem>(this);
  item->Name = name;
  if (action) item->SetAction(action);
  if (caption) item->SetCaption(caption);
  parent->Add(item);
  return item;
}

// Builds the fixed controls in the order they need each other: images before the action list,
// actions before the menu items and buttons that use them. The host views, the hosts and the tray
// icon are left to FormCreate, which runs through OnCreate.
TfmMain::TfmMain(TComponent* owner, THostManager& hosts, TSettingsManager& settings, TAutoStart& autoStart)
    : TForm(owner), FHosts(hosts), FSettings(settings), FAutoStart(autoStart), FListService(hosts) {
  Name = "fmMain";
  SetCaption("Lorimand");
  SetClientSize(800, 500);
  SetConstraints(TSizeConstraints{600, 400, 0, 0});
  Position = TPosition::poScreenCenter;
  // The words on the buttons of message boxes come from the translation table.
  MessageButtonCaption = [](int id) { return Translate(MessageBoxButtonWord(id)); };
  // So do the key names in the menus' shortcut texts ("Strg+N" in German).
  ShortCutKeyWord = [](std::string_view word) { return Translate(word); };
  // And the class library's own texts (its error box's caption, its error messages).
  LibraryText = [](std::string_view text) { return Translate(text); };
  // Made before ApplyDarkMode, which calls it.
  DarkMode = MakeOwned<TDarkMode>(this);
  DarkMode->Name = "DarkMode";
  ApplyDarkMode();

  // Images: the tool bar's at 24 designed pixels, the status images at 16.
  ilMain = std::make_unique<TImageList>(16, 16);
  // The tool bar draws at 24 designed pixels: 24 and its double are stored, the
  // other sizes scaled from them when a screen asks for one.
  ilMain->RegisterResolutions({24, 48});
  // The order gives the image numbers that MakeAction receives: add 0, import 1, settings 2, table
  // 3, tiles 4, refresh 5 and details 6. A new image goes at the end, or the numbers after it
  // shift.
  for (const char* prefix : {"TB_ADD_", "TB_IMPORT_", "TB_SETTINGS_", "TB_TABLE_", "TB_TILES_", "TB_REFRESH_",
                             "TB_DETAILS_"}) {
    try {
      ilMain->AddResourceSizes(prefix);
    } catch (const std::exception&) {
      // The empty image also holds the place, so the images after it keep their numbers.
      ilMain->AddEmpty();  // a build without the images still runs
    }
  }
  ilStatus = std::make_unique<TImageList>(16, 16);
  ilStatus->RegisterResolutions({24, 32});
  // The order is that of LegendRowTexts, since the legend uses its row number as the image index:
  // row 3, "Host unreachable", shows the image of ST_UNREACHABLE_.
  for (const char* prefix : {"ST_VALID_", "ST_EXPIRING_", "ST_PROBLEM_", "ST_UNREACHABLE_", "ST_TLSFAILURE_",
                             "ST_PENDING_", "ST_CHECKING_"}) {
    try {
      ilStatus->AddResourceSizes(prefix);
    } catch (const std::exception&) {
      ilStatus->AddEmpty();
    }
  }

  alMain = MakeOwned<TActionList>(this);
  alMain->Name = "alMain";
  alMain->Images = ilMain.get();
  acAddHost = MakeAction("acAddHost", "Add Host", scCtrl | 'N', 0, &TfmMain::acAddHostExecute);
  acImportHosts = MakeAction("acImportHosts", "Import Hosts...", scNone, -1, &TfmMain::acImportHostsExecute);
  acSaveAs = MakeAction("acSaveAs", "Save As...", scCtrl | 'S', -1, &TfmMain::acSaveAsExecute);
  acExportConfig =
      MakeAction("acExportConfig", "Export Configuration...", scNone, -1, &TfmMain::acExportConfigExecute);
  acImportConfig =
      MakeAction("acImportConfig", "Import Configuration...", scNone, -1, &TfmMain::acImportConfigExecute);
  acSettings = MakeAction("acSettings", "Settings", scCtrl | 'L', 2, &TfmMain::acSettingsExecute);
  acExit = MakeAction("acExit", "Exit", scCtrl | 'Q', -1, &TfmMain::acExitExecute);
  // No menu item or tool button is made for this action here; the shortcut is the way to it.
  acTestNotification = MakeAction("acTestNotification", "", scCtrl | scShift | scAlt | 'N', -1,
                                  &TfmMain::acTestNotificationExecute);
  acViewTable = MakeAction("acViewTable", "Table", scCtrl | '1', 3, &TfmMain::acViewTableExecute);
  // Table and tiles share group 1, so that they act as alternatives of which one is checked.
  acViewTable->SetGroupIndex(1);
  acViewTiles = MakeAction("acViewTiles", "Tiles", scCtrl | '2', 4, &TfmMain::acViewTilesExecute);
  acViewTiles->SetGroupIndex(1);
  acShowDetailPanel =
      MakeAction("acShowDetailPanel", "Details", scCtrl | 'D', 6, &TfmMain::acShowDetailPanelExecute);
  // Must agree with the DetailVisible that FormCreate sets, because the action toggles that flag
  // and not the check mark.
  acShowDetailPanel->SetChecked(true);
  acRefresh = MakeAction("acRefresh", "Refresh", VK_F5, 5, &TfmMain::acRefreshExecute);
  acHostEdit = MakeAction("acHostEdit", "Edit...", scNone, -1, &TfmMain::acHostEditExecute);
  acHostDuplicate = MakeAction("acHostDuplicate", "Duplicate", scNone, -1, &TfmMain::acHostDuplicateExecute);
  acHostRemove = MakeAction("acHostRemove", "Remove", VK_DELETE, -1, &TfmMain::acHostRemoveExecute);
  acLegend = MakeAction("acLegend", "Legend", scNone, -1, &TfmMain::acLegendExecute);
  acHelpOnline = MakeAction("acHelpOnline", "Online Help", VK_F1, -1, &TfmMain::acHelpOnlineExecute);
  acAbout = MakeAction("acAbout", "About Lorimand", scNone, -1, &TfmMain::acAboutExecute);

  // Menus.
  mmMain = MakeOwned<TMainMenu>(this);
  mmMain->Name = "mmMain";
  miFile = MakeItem(mmMain->Items(), "miFile", nullptr, "File");
  MakeItem(miFile, "miAddHost", acAddHost);
  MakeItem(miFile, "miImportHosts", acImportHosts);
  MakeItem(miFile, "miSep1", nullptr, "-");
  MakeItem(miFile, "miSaveAs", acSaveAs);
  MakeItem(miFile, "miSep2", nullptr, "-");
  MakeItem(miFile, "miExportConfig", acExportConfig);
  MakeItem(miFile, "miImportConfig", acImportConfig);
  MakeItem(miFile, "miSep3", nullptr, "-");
  MakeItem(miFile, "miSettings", acSettings);
  MakeItem(miFile, "miSep4", nullptr, "-");
  MakeItem(miFile, "miExit", acExit);
  miView = MakeItem(mmMain->Items(), "miView", nullptr, "View");
  MakeItem(miView, "miViewTable", acViewTable)->SetRadioItem(true);
  MakeItem(miView, "miViewTiles", acViewTiles)->SetRadioItem(true);
  MakeItem(miView, "miSep5", nullptr, "-");
  MakeItem(miView, "miShowDetail", acShowDetailPanel);
  MakeItem(miView, "miSep6", nullptr, "-");
  MakeItem(miView, "miRefresh", acRefresh);
  MakeItem(miView, "miSep7", nullptr, "-");
  MakeItem(miView, "miLegend", acLegend);
  miHelp = MakeItem(mmMain->Items(), "miHelp", nullptr, "Help");
  MakeItem(miHelp, "miHelpOnline", acHelpOnline);
  MakeItem(miHelp, "miSep8", nullptr, "-");
  miLanguage = MakeItem(miHelp, "miLanguage", nullptr, "Language");
  MakeItem(miHelp, "miSep9", nullptr, "-");
  MakeItem(miHelp, "miAbout", acAbout);
  SetMenu(mmMain);

  pmHost = MakeOwned<TPopupMenu>(this);
  pmHost->Name = "pmHost";
  MakeItem(pmHost->Items(), "pmiEdit", acHostEdit);
  MakeItem(pmHost->Items(), "pmiDuplicate", acHostDuplicate);
  MakeItem(pmHost->Items(), "pmiSep1", nullptr, "-");
  MakeItem(pmHost->Items(), "pmiRemove", acHostRemove);
  pmTray = MakeOwned<TPopupMenu>(this);
  pmTray->Name = "pmTray";
  pmiTrayShow = MakeItem(pmTray->Items(), "pmiTrayShow", nullptr, "Show");
  pmiTrayShow->OnClick = [this](TObject* s) { pmiTrayShowClick(s); };
  MakeItem(pmTray->Items(), "pmiTraySep", nullptr, "-");
  // Uses acExit and not a plain close, which would only hide the window again when it is set to
  // minimise to the tray.
  pmiTrayExit = MakeItem(pmTray->Items(), "pmiTrayExit", acExit);

  // Tool bar.
  tbMain = MakeOwned<TToolBar>(this);
  tbMain->Name = "tbMain";
  tbMain->ShowCaptions = true;
  tbMain->SetButtonSize(60, 48);
  tbMain->SetImages(ilMain.get(), 24);
  tbMain->SetAutoSize(true);
  tbMain->BorderSpacing().Top = 4;
  tbMain->SetParent(this);
  auto button = [this](const char* name, TAction* action, TToolButtonStyle style = TToolButtonStyle::tbsButton) {
    TToolButton* b = tbMain->AddButton(name, style);
    b->SetAction(action);
    return b;
  };
  tbtAddHost = button("tbtAddHost", acAddHost);
  tbMain->AddButton("tbtSep1", TToolButtonStyle::tbsSeparator);
  tbtViewTable = button("tbtViewTable", acViewTable, TToolButtonStyle::tbsCheck);
  tbtViewTable->SetGrouped(true);
  tbtViewTiles = button("tbtViewTiles", acViewTiles, TToolButtonStyle::tbsCheck);
  tbtViewTiles->SetGrouped(true);
  tbMain->AddButton("tbtSep2", TToolButtonStyle::tbsSeparator);
  tbtShowDetail = button("tbtShowDetail", acShowDetailPanel, TToolButtonStyle::tbsCheck);
  tbMain->AddButton("tbtSep3", TToolButtonStyle::tbsSeparator);
  tbtRefresh = button("tbtRefresh", acRefresh);
  tbMain->AddButton("tbtSep4", TToolButtonStyle::tbsSeparator);
  tbtSettings = button("tbtSettings", acSettings);

  sbMain = MakeOwned<TStatusBar>(this);
  sbMain->Name = "sbMain";
  sbMain->SetParent(this);
  for (int w : {120, 100, 100, 100}) sbMain->AddPanel(w);
  // The bar is placed by the window, not by itself: the system's status bar then
  // repaints only what a wider bar uncovers, and its size grip would stay drawn
  // where the corner was (after maximising). Every new size repaints it whole.
  sbMain->OnResize = [this](TObject*) {
    if (sbMain->HandleAllocated()) InvalidateRect(sbMain->Handle(), nullptr, TRUE);
  };

  pnMain = MakeOwned<TPanel>(this);
  pnMain->Name = "pnMain";
  pnMain->SetBevelOuter(TBevelCut::bvNone);
  pnMain->SetAlign(TAlign::alClient);
  pnMain->SetParent(this);
  nbViews = MakeOwned<TNotebook>(this);
  nbViews->Name = "nbViews";
  nbViews->SetAlign(TAlign::alClient);
  nbViews->SetParent(pnMain);
  pgTable = nbViews->AddPage("pgTable");
  pgTiles = nbViews->AddPage("pgTiles");
  nbViews->SetPageIndex(0);
  pnDetail = MakeOwned<TPanel>(this);
  pnDetail->Name = "pnDetail";
  pnDetail->SetBevelOuter(TBevelCut::bvNone);
  pnDetail->SetHeight(195);
  pnDetail->SetAlign(TAlign::alBottom);
  pnDetail->SetParent(pnMain);
  spDetail = MakeOwned<TSplitter>(this);
  spDetail->Name = "spDetail";
  spDetail->SetAlign(TAlign::alBottom);
  spDetail->SetHeight(5);
  spDetail->MinSize = 100;
  spDetail->SetParent(pnMain);
  // A height given to the panel (the splitter, the program) is the one it keeps
  // whenever there is room for it.
  pnDetail->OnResize = [this](TObject*) {
    // Fitting and scaling set FFittingDetail, so the heights they force do not replace the wanted
    // one. A resize that changes only the width leaves the height equal to FDetailShown and
    // changes nothing either.
    if (!FFittingDetail && pnDetail->Height() != FDetailShown) FDetailWanted = pnDetail->Height();
    FDetailShown = pnDetail->Height();
  };
  pnMain->OnResize = [this](TObject*) { FitDetailPanel(); };

  tmRefresh = MakeOwned<TTimer>(this);
  tmRefresh->Name = "tmRefresh";
  // Off until FormCreate has made the views and loaded the hosts that a tick works with.
  tmRefresh->SetEnabled(false);
  tmRefresh->SetInterval(2000);
  tmRefresh->OnTimer = [this](TObject*) { RefreshTick(); };

  OnCreate = [this](TObject*) { FormCreate(); };
  OnShow = [this](TObject*) { FormShow(); };
  OnClose = [this](TObject*, TCloseAction& action) { FormClose(action); };
}

TfmMain::~TfmMain() {
  BeginDestroy();
  // Called while the members are still whole; they and the base form are destroyed after this
  // body.
  FormDestroy();
}

// WM_QUERYENDSESSION, WM_ENDSESSION: Windows logs off, shuts down or restarts, and may
// end the process after this without destroying the window (and so without stopping the
// check thread): the check results not yet in the history are written now. The answer
// to the query stays the default one (the session may end).
void TfmMain::WndProc(TMessage& message) {
  // WM_ENDSESSION with a wParam of 0 means that the session goes on after all, so there is nothing
  // to hurry for.
  if (message.Msg == WM_QUERYENDSESSION || (message.Msg == WM_ENDSESSION && message.WParam != 0))
    FHosts.WritePendingHistory();
  // Maximised, the table's columns grow to fill it; they are never narrowed by a
  // smaller table, so the restored window puts back the widths they had before
  // (a minimised window comes back in the state it had).
  bool restoring = false;
  // Sizes also arrive before CreateViews has run, when there are no columns to remember.
  if (message.Msg == WM_SIZE && TableView) {
    // FMaximised keeps a second SIZE_MAXIMIZED, as after maximised, minimised and maximised again,
    // from overwriting the saved widths with the grown ones.
    if (message.WParam == SIZE_MAXIMIZED && !FMaximised) {
      FMaximised = true;
      FRestoredColumnWidths = TableView->ColumnWidths();
    } else if (message.WParam == SIZE_RESTORED && FMaximised) {
      FMaximised = false;
      restoring = true;
    }
  }
  // The base class handles the new size between the two halves: the widths must be read before the
  // table grows and put back only after it has shrunk.
  TForm::WndProc(message);
  if (restoring && TableView) TableView->SetColumnWidths(FRestoredColumnWidths);
}

// The icons belong to the window handle, so they are set here, whenever a handle is made. The
// large and the small icon are each loaded at the size the system asks for; one that cannot be
// loaded is skipped.
void TfmMain::InitializeWnd() {
  TForm::InitializeWnd();
  // Shared icons of the executable's resources: Windows frees them with the module.
  HINSTANCE module = GetModuleHandleW(nullptr);
  for (auto [kind, metric] : {std::pair{ICON_BIG, SM_CXICON}, std::pair{ICON_SMALL, SM_CXSMICON}}) {
    int size = GetSystemMetrics(metric);
    if (HANDLE icon = LoadImageW(module, L"MAINICON", IMAGE_ICON, size, size, LR_SHARED))
      SendMessageW(FHandle, WM_SETICON, static_cast<WPARAM>(kind), reinterpret_cast<LPARAM>(icon));
  }
}

// The mode is the page index in nbViews: 0 for pgTable and 1 for pgTiles, in the order the
// constructor adds them.
void TfmMain::acViewTableExecute(TObject*) { SetViewMode(0); }
void TfmMain::acViewTilesExecute(TObject*) { SetViewMode(1); }

// Each page's filter edit comes before its view; CreateTableView relies on this, since it sets the
// OnChange of TableFilter.
void TfmMain::CreateViews() {
  // Makes a filter row at the top of a page and returns its edit. Of the panel's 46 px the border
  // takes 10 above and 10 below, which leaves 26 for the edit.
  auto filterPanel = [this](TPage* page, const char* name) {
    auto* panel = MakeOwned<TPanel>(this);
    panel->Name = std::string("pnFilter") + name;
    panel->SetBevelOuter(TBevelCut::bvNone);
    panel->SetHeight(46);
    panel->SetAlign(TAlign::alTop);
    panel->SetParent(page);
    auto* edit = MakeOwned<TEdit>(panel);
    edit->Name = std::string("ed") + name + "Filter";
    edit->SetAlign(TAlign::alClient);
    TControlBorderSpacing spacing;
    spacing.Left = spacing.Top = spacing.Right = spacing.Bottom = 10;
    edit->SetBorderSpacing(spacing);
    edit->SetTextHint("Filter...");
    edit->SetTabStop(true);
    edit->SetParent(panel);
    return edit;
  };
  TableFilter = filterPanel(pgTable, "Table");
  CreateTableView();

  TilesFilter = filterPanel(pgTiles, "Tiles");
  TilesList = MakeOwned<TTilesView>(pgTiles);
  TilesList->Name = "lbTiles";
  TilesList->SetAlign(TAlign::alClient);
  TilesList->SetPopupMenu(pmHost);
  TilesList->SetParent(pgTiles);
  TilesList->ReloadColorScheme(FSettings);
  TilesList->SetTileSize(FSettings.GetInteger(SettingTileSize, DefaultTileSize));
  TilesList->OnSelectionChange = [this](TObject*) { UpdateDetailPanel(); };
  TilesList->OnRowDblClick = [this](TObject*) { acHostEdit->Execute(); };
  // Filtering can change which tile is selected, so the detail panel follows right after it.
  TilesFilter->OnChange = [this](TObject*) {
    TilesList->ApplyFilter(TilesFilter->Text());
    UpdateDetailPanel();
  };

  // Made last: until then UpdateDetailPanel returns at once, so a selection event from a view
  // still being set up does nothing.
  DetailPanel = std::make_unique<TDetailPanelHelper>(pnDetail, FHosts, FSettings);
}

// Three objects work on one tree: TableTreeModel holds it, TableTree is the window that shows it
// and TableView manages its rows. The window and the view get plain pointers to it, so neither may
// use them after the model has gone.
void TfmMain::CreateTableView() {
  TableTreeModel = NewCommonStringTree();
  TableTree = MakeOwned<TCommonTreeWindow>(this, BaseTree(TableTreeModel.get()), TreeShell(TableTreeModel.get()));
  TableTree->Name = "stTable";
  TableTree->DialogFolder = DialogFolder;
  TableTree->SetAlign(TAlign::alClient);
  TableTree->SetPopupMenu(pmHost);
  TableTree->SetImages(ilStatus.get());
  TableView = std::make_unique<TTableViewHelper>(TableTreeModel.get(), ilStatus.get());
  TableView->AttachPainter(&TableTree->Painter());
  TableView->OnSelectionChange = [this] { UpdateDetailPanel(); };
  TableView->OnRowDblClick = [this] { acHostEdit->Execute(); };
  // A new row order goes to the manager as the list of host IDs, so it does not live in the table
  // alone.
  TableView->OnReorder = [this](const std::vector<int32_t>& ids) { FHosts.ReorderHosts(ids); };
  TableTree->SetParent(pgTable);
  TableFilter->OnChange = [this](TObject*) {
    TableView->ApplyFilter(TableFilter->Text());
    UpdateDetailPanel();
  };
}

// The order matters: the views must exist before the first refresh, the hosts are loaded before
// checking starts, and the timer comes on last because a tick uses all of them.
void TfmMain::FormCreate() {
  Exiting = false;
  LanguageMenuBuilt = false;
  LastStatus.clear();
  // Every window shown from now on is translated before it shows.
  FFormHandlerToken = Application().AddFormVisibleChangedHandler([this](TObject*, TCustomForm* form) {
    // The main window is left out because FormShow translates it.
    if (form != this) TranslateForm(form);
  });
  CreateViews();
  // A click on the notification popup brings its host forward here.
  TfmNotification::OnHostClick() = [this](int32_t id) { SelectHostById(id); };
  DetailVisible = true;
  pnDetail->SetVisible(true);
  spDetail->SetVisible(true);
  FitDetailPanel();
  FListService.LoadHosts();
  FHosts.StartChecking();
  SetViewMode(0);
  RefreshViews();
  UpdateStatusBar();
  CreateTrayIcon();
  tmRefresh->SetEnabled(true);
}

void TfmMain::CreateTrayIcon() {
  TrayIcon = MakeOwned<TTrayIcon>(this);
  TrayIcon->Name = "TrayIcon";
  TrayIcon->SetHint("Lorimand");
  TrayIcon->SetPopUpMenu(pmTray);
  TrayIcon->SetVisible(true);
  // Drawn at the size the tray reports, so that no finished picture has to be stretched.
  auto image = DrawApplicationImage(TrayIcon->IconWidth(), TrayIcon->IconHeight());
  TrayIcon->SetIcon(image->CreateIcon());
}

void TfmMain::FormShow() {
  TranslateForm(this);
  // A later show, as after hiding to the tray, finds the flag set and keeps the menu that was
  // built the first time.
  if (!LanguageMenuBuilt) {
    LanguageMenuBuilt = true;
    BuildLanguageMenu();
  }
}

// Closing hides the window only when the setting asks for it and no exit was requested.
// acExitExecute sets Exiting beforehand; without that flag the program could not be left while it
// minimises to the tray.
void TfmMain::FormClose(TCloseAction& action) {
  if (!Exiting && FSettings.MinimiseToTray())
    action = TCloseAction::caHide;
  else
    action = TCloseAction::caFree;
}

// Takes down what FormCreate set up, and FDestroyed makes a second call do nothing. The timer
// stops first, so that no tick reaches views that are being removed.
void TfmMain::FormDestroy() {
  if (FDestroyed) return;
  FDestroyed = true;
  if (tmRefresh) tmRefresh->SetEnabled(false);
  // A negative token means that no handler is registered.
  if (FFormHandlerToken >= 0) Application().RemoveFormHandler(FFormHandlerToken);
  FFormHandlerToken = -1;
  // This hook captured the window, as did the form handler; a popup clicked later would otherwise
  // call into a destroyed form.
  TfmNotification::OnHostClick() = nullptr;
  TfmNotification::FreeAll();
  FHosts.StopChecking();
  // The table's window lets go of the tree, and the view of its rows, before both go.
  if (TableTree) TableTree->DetachShell();
  TableView.reset();
  TableTreeModel.reset();
}

// Brings the window forward and selects the host in whichever view is showing. Only a minimised
// window is set to normal, so a maximised one keeps its size.
void TfmMain::SelectHostById(int32_t id) {
  if (!IsWindowVisible(Handle())) Show();
  if (WindowState() == TWindowState::wsMinimized) SetWindowState(TWindowState::wsNormal);
  if (nbViews->PageIndex() == 1) {
    TilesList->SelectId(id);
  } else {
    TableView->SelectIds({id});
  }
  UpdateDetailPanel();
}

void TfmMain::TranslateForm(TCustomForm* form) {
  // Every caption of the menu bar changes: rebuild it once, not once per item.
  TMenuUpdateScope menuUpdate(form->Menu());
  TranslateComponentTree(form);
  // The table's column titles are no components of their own.
  if (form == this && TableView) TableView->TranslateTexts();
}

void TfmMain::RefreshViews() { RefreshViews(FHosts.GetSharedSnapshots()); }

void TfmMain::RefreshViews(const TSharedSnapshotList& snapshots) {
  // The table view is missing before CreateViews and after FormDestroy; a refresh at those times
  // is ignored.
  if (!TableView) return;
  // Both views share the snapshots, which the host manager makes again only for
  // the hosts that changed.
  TableView->Update(snapshots);
  TilesList->Update(snapshots);
  UpdateDetailPanel();
  UpdateStatusBar();
}

// Polls the manager from the window's own timer, so the controls are touched here and not by the
// thread that checks the hosts.
void TfmMain::RefreshTick() {
  // One list for the alerts and both views.
  const TSharedSnapshotList snapshots = FHosts.GetSharedSnapshots();
  CheckStatusChanges(snapshots);
  RefreshViews(snapshots);
  // The state is polled as well, so the action follows the start and end of a check with a delay
  // of up to about two seconds, the timer's interval.
  acRefresh->SetEnabled(!FHosts.Checking());
}

// Sets the page, the menu marks and the tool buttons together, so that they cannot disagree. Each
// view has its own selection, hence the update of the detail panel.
void TfmMain::SetViewMode(int mode) {
  nbViews->SetPageIndex(mode);
  acViewTable->SetChecked(mode == 0);
  acViewTiles->SetChecked(mode == 1);
  tbtViewTable->SetDown(mode == 0);
  tbtViewTiles->SetDown(mode == 1);
  UpdateDetailPanel();
}

// The result belongs to the view and may go with its next update. Callers use it at once or take
// the ID from it, as FindSelectedHost does.
const THostSnapshot* TfmMain::GetSelectedSnapshot() const {
  if (!TableView) return nullptr;
  return nbViews->PageIndex() == 0 ? TableView->GetSelected() : TilesList->GetSelectedSnapshot();
}

void TfmMain::UpdateDetailPanel() {
  // A hidden panel is not filled; acShowDetailPanelExecute calls this again when the panel comes
  // back.
  if (!DetailVisible || !DetailPanel) return;
  // The tiles hand out their snapshot; the table's is copied (its list goes at the next tick).
  if (nbViews->PageIndex() == 1 && TilesList)
    DetailPanel->ShowSnapshot(TilesList->GetSelectedShared());
  else
    DetailPanel->ShowSnapshot(GetSelectedSnapshot());
}

void TfmMain::UpdateStatusBar() {
  int32_t total = 0, ok = 0, expiring = 0, errors = 0;
  // The counts come from the manager and not from the views, so a filter does not change the
  // totals shown.
  FHosts.GetStatusCounts(total, ok, expiring, errors);
  sbMain->SetPanelText(0, Format(Translate("Total: %d"), total));
  sbMain->SetPanelText(1, Format(Translate("OK: %d"), ok));
  sbMain->SetPanelText(2, Format(Translate("Expiring: %d"), expiring));
  sbMain->SetPanelText(3, Format(Translate("Errors: %d"), errors));
}

void TfmMain::CheckStatusChanges() { CheckStatusChanges(FHosts.GetSharedSnapshots()); }

void TfmMain::CheckStatusChanges(const TSharedSnapshotList& snapshots) {
  // Read anew at each tick, so a change made in the settings dialog counts from the next tick
  // without any message.
  TAlertSettings settings = ReadAlertSettings(FSettings);
  if (!settings.Notifications) return;
  TStatusChangeList changes = CollectStatusChanges(snapshots, LastStatus, settings);
  // All the changes found in one tick go into a single call, not one for each host.
  if (!changes.empty()) ShowNotification(changes);
}

// The views hold snapshots, not hosts, so the ID leads from the selected one to the live host. The
// lookup runs under the host-list lock. Callers must test for null, which is also the result when
// nothing is selected.
THost* TfmMain::FindSelectedHost() {
  const THostSnapshot* snapshot = GetSelectedSnapshot();
  if (!snapshot) return nullptr;
  THostListLock lock(FHosts);
  return FHosts.FindHost(snapshot->ID);
}

void TfmMain::acAddHostExecute(TObject*) {
  // Null means that the user cancelled. Otherwise the new host appears now and not at the next
  // tick, and is checked without waiting for its turn.
  if (ShowAddHostDialog(this, FHosts)) {
    RefreshViews();
    FHosts.CheckNow();
  }
}

// This only ever switches dark mode on, which lets the settings dialog's handler call it again.
// The decision takes both the program's setting and the system's state.
void TfmMain::ApplyDarkMode() {
  if (DarkModeWanted(FSettings.DarkMode(), OSUtilInstance().IsDarkModeEnabled())) DarkMode->Enable();
}

void TfmMain::acSettingsExecute(TObject*) {
  if (!ShowSettingsDialog(this, FSettings, FAutoStart)) return;
  // Dark mode comes on now when it was chosen (whatever the answer to the restart
  // question); going back to light waits for the restart.
  ApplyDarkMode();
  // The tiles took their colours and size in CreateViews and keep them, so both are read again
  // after the settings changed.
  TilesList->ReloadColorScheme(FSettings);
  TilesList->SetTileSize(FSettings.GetInteger(SettingTileSize, DefaultTileSize));
  RefreshViews();
}

void TfmMain::acExitExecute(TObject*) {
  // Set before Close, because FormClose reads it to choose between hiding and freeing.
  Exiting = true;
  Close();
}

// With a filter of 46 px, a header of 24, rows of 22 and a scroll bar of 17, the list needs 46 +
// 24 + 66 + 17 + 4 = 157 px. Before the table exists, 150 designed pixels stand in for it.
int TfmMain::MinHostListHeight() const {
  // The filter, the table's header, three rows and a horizontal scroll bar below
  // them (the tiles' page is as high).
  if (!TableView || !TableFilter) return Scale96ToForm(150);
  const int rows = 3 * TableView->RowHeight();
  // The system's value is scaled from 96 PPI to the form's: 17 px become 26 at 144 PPI, as MulDiv
  // rounds 25.5 up.
  const int scrollBar = MulDiv(GetSystemMetrics(SM_CYHSCROLL), GetPPI(), 96);
  return TableFilter->Parent()->Height() + TableView->HeaderHeight() + rows + scrollBar + 4;
}

// Gives the detail panel its wanted height as far as the host list keeps its minimum. With 430 px
// inside, a splitter of 5 and a minimum of 157, the room is 268: a wanted 300 is cut to 268, but
// FDetailWanted stays 300, so the panel grows back with the window.
void TfmMain::FitDetailPanel() {
  // After FormDestroy the table is gone, and a late resize must not measure it.
  if (!pnMain || !pnDetail || !spDetail || FDestroyed) return;
  // At least 1, because a MaxHeight of 0 would mean no limit and not no room: 150 - 5 - 157 is -12
  // and becomes 1.
  const int room = std::max(1, pnMain->ClientHeight() - spDetail->Height() - MinHostListHeight());
  // The limit holds for the splitter's drags as well.
  FFittingDetail = true;
  TSizeConstraints limits = pnDetail->Constraints();
  limits.MaxHeight = room;
  pnDetail->SetConstraints(limits);
  const int height = std::min(FDetailWanted, room);
  if (pnDetail->Height() != height) pnDetail->SetHeight(height);
  FFittingDetail = false;
}

void TfmMain::ScaleForPPI(int fromPpi, int toPpi) {
  // The height is saved before the base class scales the controls and then scaled by itself: a
  // wanted 200 at 96 PPI becomes 300 at 144. This keeps a wish that is larger than the panel can
  // show at the moment.
  const int wanted = FDetailWanted;
  FFittingDetail = true;  // the panel's scaled height is not a choice of the user's
  TForm::ScaleForPPI(fromPpi, toPpi);
  FFittingDetail = false;
  if (fromPpi != toPpi) {
    FDetailWanted = ScaleDesigned(wanted, toPpi, fromPpi);
    // The widths a restore gives back are the table's at the new resolution too.
    for (int32_t& width : FRestoredColumnWidths) width = ScaleDesigned(width, toPpi, fromPpi);
  }
  FitDetailPanel();
}

void TfmMain::acShowDetailPanelExecute(TObject*) {
  // This flag is the state; the check mark and the tool button below only follow it.
  DetailVisible = !DetailVisible;
  if (DetailVisible) {
    // The splitter goes back above the panel it resizes.
    pnDetail->SetVisible(true);
    spDetail->SetTop(pnDetail->Top() - spDetail->Height());
    spDetail->SetVisible(true);
    FitDetailPanel();
  } else {
    spDetail->SetVisible(false);
    pnDetail->SetVisible(false);
  }
  acShowDetailPanel->SetChecked(DetailVisible);
  tbtShowDetail->SetDown(DetailVisible);
  // Hidden, the panel lets go of the host it showed (nothing is repainted); shown
  // again, it shows the current selection.
  if (DetailVisible) UpdateDetailPanel();
  else DetailPanel->ReleaseSnapshot();
}

void TfmMain::acRefreshExecute(TObject*) { FHosts.CheckNow(); }

// Reached from the menu and from a double click in either view. The refresh and the new check
// follow only a stored edit, since the address or port may now be another.
void TfmMain::acHostEditExecute(TObject*) {
  THost* host = FindSelectedHost();
  if (!host) return;
  if (ShowEditHostDialog(this, FHosts, *host)) {
    RefreshViews();
    FHosts.CheckNow();
  }
}

void TfmMain::acHostDuplicateExecute(TObject*) {
  THost* host = FindSelectedHost();
  if (!host) return;
  // The original host is only read; what comes back is a new host, or null after a cancel.
  if (ShowDuplicateHostDialog(this, FHosts, *host)) {
    RefreshViews();
    FHosts.CheckNow();
  }
}

void TfmMain::acHostRemoveExecute(TObject*) {
  std::vector<int32_t> ids;
  if (nbViews->PageIndex() == 0) {
    // The table can hand over several hosts, the tiles only one. The IDs are copied before the
    // question is asked, because the timer goes on behind the message box and may replace the
    // snapshots.
    ids = TableView->GetSelectedHostIds();
  } else if (const THostSnapshot* s = TilesList->GetSelectedSnapshot()) {
    ids.push_back(s->ID);
  }
  if (ids.empty()) return;
  int answer = Application().MessageBox(
      Format(Translate("Remove %d selected host(s)?"), static_cast<int32_t>(ids.size())),
      Translate("Remove Host"), MB_YESNO | MB_ICONQUESTION);
  if (answer != IDYES) return;
  for (int32_t id : ids) FHosts.DeleteHost(id);
  // Empties the panel at once, as the host it shows may be among those just removed.
  DetailPanel->ShowNoHost();
  RefreshViews();
}

TfmLegend* TfmMain::FindLegend() const {
  // A legend closed a moment ago waits to be freed: it is not shown again.
  for (size_t i = 0; i < Application().FormCount(); ++i)
    if (auto* legend = dynamic_cast<TfmLegend*>(Application().Forms(i)); legend && !legend->Released()) return legend;
  return nullptr;
}

// Keeps a single legend: one that is open is brought forward, and a new one is made only when none
// is found.
void TfmMain::acLegendExecute(TObject*) {
  if (TfmLegend* legend = FindLegend()) {
    legend->Show();
    legend->BringToFront();
    return;
  }
  // Not freed here, unlike the modal dialogs: Show returns at once, and the legend frees itself
  // when it closes.
  auto* legend = MakeForm<TfmLegend>(this, ilStatus.get());
  legend->Show();
}

void TfmMain::acHelpOnlineExecute(TObject*) { OSUtilInstance().ShellOpen(MakerWebsite); }

void TfmMain::acAboutExecute(TObject*) {
  auto* about = MakeForm<TfmAbout>(this);
  // A local guard, so that the dialog is freed also when ShowModal throws.
  struct TFree {
    TfmAbout* F;
    ~TFree() { F->Free(); }
  } holder{about};
  about->ShowModal();
}

// Goes straight to ShowNotification, past LastStatus and the check of the alert settings in
// CheckStatusChanges, so the test does not wait for a host to change.
void TfmMain::acTestNotificationExecute(TObject*) {
  TStatusChangeList samples = {{"shop.example.com", TStatusChangeKind::sckExpired},
                               {"mail.example.com", TStatusChangeKind::sckExpiring},
                               {"www.example.org", TStatusChangeKind::sckRecovery}};
  ShowNotification(samples);
}

void TfmMain::pmiTrayShowClick(TObject*) {
  Show();
  // Unlike SelectHostById, this sets the normal state whatever the state was before.
  SetWindowState(TWindowState::wsNormal);
  BringToFront();
}

void TfmMain::BuildLanguageMenu() {
  TMenuUpdateScope menuUpdate(mmMain);
  miLanguage->Clear();
  const std::string current = Lang().CurrentLanguage();
  for (const std::string& name : Lang().GetLanguageNames()) {
    // The language entry owns its items and they all share one name, so they are told apart by
    // their caption. That caption is also what LanguageMenuClick passes on as the language, and
    // must therefore stay untranslated.
    auto* item = MakeOwned<TMenuItem>(miLanguage);
    item->Name = "miLanguageItem";
    item->SetCaption(name);
    item->SetRadioItem(true);
    item->SetChecked(name == current);
    item->OnClick = [this](TObject* sender) { LanguageMenuClick(sender); };
    miLanguage->Add(item);
  }
}

void TfmMain::LanguageMenuClick(TObject* sender) {
  auto* item = dynamic_cast<TMenuItem*>(sender);
  // Choosing the language already in use neither saves nor asks for a restart.
  if (!item || item->Caption() == Lang().CurrentLanguage()) return;
  Lang().SetLanguage(item->Caption());
  // Stores the name that Lang reports after the switch and not the caption, so the setting agrees
  // with the language really in use.
  FSettings.SetString(SettingLanguage, Lang().CurrentLanguage());
  // Saved before the question, because an OK there restarts the program, which then has to find
  // the new language.
  FSettings.Save();
  PromptRestart();
  // The check mark moves to the new language. The items stay (the one clicked is
  // still running its click), only their marks change.
  const std::string current = Lang().CurrentLanguage();
  for (size_t i = 0; i < miLanguage->Count(); ++i)
    miLanguage->Items(i)->SetChecked(miLanguage->Items(i)->Caption() == current);
}

// ---------------------------------------------------------------------------
// File actions

void TfmMain::acImportHostsExecute(TObject*) {
  TOpenDialog dialog(nullptr);
  dialog.Filter = Translate("Text files (*.txt)|*.txt|CSV files (*.csv)|*.csv|All files (*.*)|*.*");
  dialog.Title = Translate("Import Hosts");
  dialog.InitialDir = DialogFolder;
  dialog.Options |= ofFileMustExist;
  if (!dialog.Execute()) return;
  THostImportResult result = ImportHostsFromFile(dialog.FileName, FListService, [this] { RefreshViews(); });
  if (!result.Rejected.empty()) {
    std::string text =
        Format(Translate("%d line(s) were not imported:"), static_cast<int32_t>(result.Rejected.size()));
    // At most ten lines are listed, to keep the box readable: 14 rejected lines give ten and
    // "...", exactly ten give no dots.
    size_t shown = std::min<size_t>(result.Rejected.size(), 10);
    for (size_t i = 0; i < shown; ++i) text += "\n" + result.Rejected[i];
    if (shown < result.Rejected.size()) text += "\n...";
    Application().MessageBox(text, Translate("Import Hosts"), MB_OK | MB_ICONWARNING);
  }
}

void TfmMain::acSaveAsExecute(TObject*) {
  TSaveDialog dialog(nullptr);
  dialog.Filter = "HTML (*.htm)|*.htm|CSV (*.csv)|*.csv|" + Translate("Text files") +
                  " (*.txt)|*.txt|XML (*.xml)|*.xml|JSON (*.json)|*.json";
  dialog.DefaultExt = ".htm";
  dialog.Title = Translate("Save As");
  dialog.InitialDir = DialogFolder;
  dialog.Options |= ofOverwritePrompt;
  if (!dialog.Execute()) return;
  // Taken after the dialog closes, so the report holds the results at the time of saving and not
  // those from when the dialog opened.
  THostSnapshotList snapshots = FHosts.GetSnapshots();
  // The format is passed as the filter's position, so the order of the entries in dialog.Filter
  // must agree with what SaveHostReport expects.
  SaveHostReport(dialog.FileName, dialog.FilterIndex, snapshots);
}

void TfmMain::acExportConfigExecute(TObject*) {
  TSaveDialog dialog(nullptr);
  dialog.Filter = Translate("SQLite files (*.db)|*.db|All files (*.*)|*.*");
  dialog.DefaultExt = ".db";
  dialog.Title = Translate("Export Configuration");
  dialog.InitialDir = DialogFolder;
  // An existing file is replaced only after the user said so.
  dialog.Options |= ofOverwritePrompt;
  if (!dialog.Execute()) return;
  ExportConfiguration(FHosts.Database(), dialog.FileName, true);
}

void TfmMain::acImportConfigExecute(TObject*) {
  TOpenDialog dialog(nullptr);
  dialog.Filter = Translate("SQLite files (*.db)|*.db|All files (*.*)|*.*");
  dialog.Title = Translate("Import Configuration");
  dialog.InitialDir = DialogFolder;
  dialog.Options |= ofFileMustExist;
  if (!dialog.Execute()) return;
  ImportConfiguration(FHosts.Database(), FSettings, FListService, dialog.FileName, [this] {
    // The remembered statuses belong to the hosts before the import. Kept, they would be compared
    // with imported hosts that have the same IDs and raise false alerts.
    LastStatus.clear();
    RefreshViews();
  });
  // An import can bring another language with its settings; the question comes only after the
  // import has returned.
  if (FSettings.LanguageChangePending()) PromptRestart();
}

}  // namespace lorimand

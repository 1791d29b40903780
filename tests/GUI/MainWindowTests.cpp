// The main window with a database of its own: layout, actions, the host dialogs,
// removal, the filter, alerts, translation, the settings dialog, the tray icon and
// the file actions, driven by real messages. Screenshots go to screenshots/.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "Core/Common.Lang.h"
#include "Forms/Forms.Application.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.HostDialog.h"
#include "GUI/GUI.Legend.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Settings.h"
#include "GUI/TrayIcon.Windows.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

using test::AnswerBox;
using test::PumpUntil;
using test::TWhenOpen;

// The main window over a private database; freed at the end.
struct TMainFixture {
  test::TAppData Data;
  TfmMain* Main;
  TMainFixture() {
    Main = MakeForm<TfmMain>(&Application(), *Data.Hosts, *Data.Settings, Data.AutoStart);
    Main->Show();
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(Main->Handle()); }));
  }
  ~TMainFixture() {
    if (Main) Main->Free();
  }
  int32_t HostCount() {
    THostListLock lock(*Data.Hosts);
    return Data.Hosts->Count();
  }
  THost* HostAt(int32_t index) {
    THostListLock lock(*Data.Hosts);
    return Data.Hosts->Items(index);
  }
};

// The open host dialog, when it is modal.
TfmHostDialog* OpenHostDialog() {
  for (size_t i = 0; i < Application().FormCount(); ++i)
    if (auto* d = dynamic_cast<TfmHostDialog*>(Application().Forms(i)); d && d->Modal() && d->HandleAllocated())
      return d;
  return nullptr;
}

// Fills the open host dialog as a user would and presses its OK button.
std::unique_ptr<TWhenOpen> FillHostDialog(std::wstring address, int port, std::wstring name,
                                          std::function<void(TfmHostDialog*)> inspect = {}) {
  return std::make_unique<TWhenOpen>(
      [] {
        TfmHostDialog* d = OpenHostDialog();
        return d && IsWindowVisible(d->Handle()) ? d->Handle() : HWND{};
      },
      [=](HWND) {
        TfmHostDialog* d = OpenHostDialog();
        if (inspect) inspect(d);
        SetWindowTextW(d->leAddress->Handle(), address.c_str());
        SetWindowTextW(d->leDisplayName->Handle(), name.c_str());
        SetWindowTextW(d->sePort->Handle(), std::to_wstring(port).c_str());
        PostMessageW(d->btOK->Handle(), BM_CLICK, 0, 0);
      });
}

TEST(MainWindow, LayoutCountsAndShortcuts) {
  TMainFixture f;
  TfmMain* m = f.Main;
  EXPECT_EQ(m->Caption(), "Lorimand");
  EXPECT_EQ(m->ClientWidth(), m->Scale96ToForm(800));
  EXPECT_EQ(m->nbViews->PageIndex(), 0);
  EXPECT_TRUE(m->acViewTable->Checked());
  EXPECT_TRUE(m->tbtViewTable->Down());
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 0");
  EXPECT_EQ(m->sbMain->WindowPanelText(3), "Errors: 0");
  // The actions' shortcuts as the menus show them.
  struct TCase {
    TAction* Action;
    const char* Text;
  };
  for (TCase c : {TCase{m->acAddHost, "Ctrl+N"}, {m->acSaveAs, "Ctrl+S"}, {m->acSettings, "Ctrl+L"},
                  {m->acExit, "Ctrl+Q"}, {m->acViewTable, "Ctrl+1"}, {m->acViewTiles, "Ctrl+2"},
                  {m->acShowDetailPanel, "Ctrl+D"}, {m->acRefresh, "F5"}, {m->acHostRemove, "Del"},
                  {m->acHelpOnline, "F1"}, {m->acTestNotification, "Ctrl+Shift+Alt+N"}})
    EXPECT_EQ(ShortCutToText(c.Action->ShortCut()), c.Text) << c.Action->Name;
  // Ctrl+2 switches to the tiles, Ctrl+1 back; Ctrl+D hides and shows the details.
  test::PressKey(m->TableTree->Handle(), '2', ssCtrl);
  ASSERT_TRUE(PumpUntil([&] { return m->nbViews->PageIndex() == 1; }));
  EXPECT_TRUE(m->tbtViewTiles->Down());
  EXPECT_FALSE(m->tbtViewTable->Down());
  test::PressKey(m->Handle(), '1', ssCtrl);
  ASSERT_TRUE(PumpUntil([&] { return m->nbViews->PageIndex() == 0; }));
  test::PressKey(m->Handle(), 'D', ssCtrl);
  ASSERT_TRUE(PumpUntil([&] { return !m->DetailVisible; }));
  EXPECT_FALSE(m->pnDetail->Visible());
  test::PressKey(m->Handle(), 'D', ssCtrl);
  ASSERT_TRUE(PumpUntil([&] { return m->DetailVisible; }));
  EXPECT_LT(m->spDetail->Top(), m->pnDetail->Top());
  // With nothing selected Edit and Duplicate do nothing and Remove asks nothing.
  m->acHostEdit->Execute();
  m->acHostDuplicate->Execute();
  m->acHostRemove->Execute();
  test::PumpPending();
  EXPECT_EQ(Application().FormCount(), 1u);
  // Refresh is offered exactly while no check pass runs.
  f.Data.Hosts->StopChecking();
  f.Data.Hosts->SetChecking(true);
  m->RefreshTick();
  EXPECT_FALSE(m->acRefresh->Enabled());
  EXPECT_FALSE(IsWindowEnabled(m->Handle()) && SendMessageW(m->tbMain->Handle(), TB_ISBUTTONENABLED,
                                                             m->tbtRefresh->Command(), 0));
  f.Data.Hosts->SetChecking(false);
  m->RefreshTick();
  EXPECT_TRUE(m->acRefresh->Enabled());
  // The legend twice is one window.
  m->acLegend->Execute();
  m->acLegend->Execute();
  int legends = 0;
  for (size_t i = 0; i < Application().FormCount(); ++i) legends += dynamic_cast<TfmLegend*>(Application().Forms(i)) != nullptr;
  EXPECT_EQ(legends, 1);
  TfmLegend* legend = m->FindLegend();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(legend->Handle()); }));
  EXPECT_EQ(LegendRowText(0), "Certificate valid");
  EXPECT_EQ(LegendRowText(7), "");
  test::PumpPending();
  test::SaveScreenshot(legend->Handle(), "legend");
  // Asked for again while the closed one waits to be freed: a new one shows and stays.
  legend->Close();
  m->acLegend->Execute();
  test::PumpPending();
  TfmLegend* again = m->FindLegend();
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(IsWindowVisible(again->Handle()));
  again->Close();
  test::PumpPending();
  EXPECT_EQ(m->FindLegend(), nullptr);
}

// The menus as stored: each item in its place and bound to its action, separators
// between the groups, radio items for the two views, the Language menu unbound; the
// hidden test action is in no menu and has no caption; the host and tray popups.
TEST(MainWindow, MenusHoldTheirItemsInOrderBoundToTheirActions) {
  TMainFixture f;
  TfmMain* m = f.Main;
  TAction* const line = nullptr;
  auto expect = [](TMenuItem* menu, std::vector<TAction*> actions) {
    ASSERT_EQ(menu->Count(), actions.size()) << menu->Name;
    for (size_t i = 0; i < actions.size(); ++i) {
      TMenuItem* item = menu->Items(i);
      if (!actions[i]) {
        // A separator (or the Language menu), bound to nothing.
        EXPECT_TRUE(item->IsLine() || item->Name == "miLanguage") << menu->Name << " " << i;
        EXPECT_EQ(item->Action(), nullptr) << item->Name;
      } else {
        EXPECT_EQ(item->Action(), actions[i]) << item->Name;
      }
    }
  };
  ASSERT_EQ(m->mmMain->Items()->Count(), 3u);
  EXPECT_EQ(m->mmMain->Items()->Items(0), m->miFile);
  EXPECT_EQ(m->mmMain->Items()->Items(1), m->miView);
  EXPECT_EQ(m->mmMain->Items()->Items(2), m->miHelp);
  expect(m->miFile, {m->acAddHost, m->acImportHosts, line, m->acSaveAs, line, m->acExportConfig, m->acImportConfig,
                     line, m->acSettings, line, m->acExit});
  expect(m->miView, {m->acViewTable, m->acViewTiles, line, m->acShowDetailPanel, line, m->acRefresh, line,
                     m->acLegend});
  EXPECT_TRUE(m->miView->Items(0)->RadioItem());
  EXPECT_TRUE(m->miView->Items(1)->RadioItem());
  expect(m->miHelp, {m->acHelpOnline, line, nullptr, line, m->acAbout});
  EXPECT_EQ(m->miHelp->Items(2), m->miLanguage);
  expect(m->pmHost->Items(), {m->acHostEdit, m->acHostDuplicate, line, m->acHostRemove});
  ASSERT_EQ(m->pmTray->Items()->Count(), 3u);
  EXPECT_EQ(m->pmTray->Items()->Items(0), m->pmiTrayShow);
  EXPECT_EQ(m->pmiTrayShow->Caption(), "Show");
  EXPECT_TRUE(m->pmTray->Items()->Items(1)->IsLine());
  EXPECT_EQ(m->pmTray->Items()->Items(2)->Action(), m->acExit);
  EXPECT_EQ(m->acTestNotification->Caption(), "");
  std::function<void(TMenuItem*)> nowhere = [&](TMenuItem* menu) {
    for (size_t i = 0; i < menu->Count(); ++i) {
      EXPECT_NE(menu->Items(i)->Action(), m->acTestNotification) << menu->Items(i)->Name;
      nowhere(menu->Items(i));
    }
  };
  nowhere(m->mmMain->Items());
  nowhere(m->pmHost->Items());
  nowhere(m->pmTray->Items());
}

// The bars and the splitter as stored: the status bar's four panels of 120, 100, 100
// and 100 pixels, tool buttons of 60 x 48, the filter's hint, and a detail panel
// that the splitter never makes lower than 100 pixels. The notification-area icon
// is the application image at the size the icon asks for: its purple face runs
// from #9333EA at the top to #6B21A8 at the bottom.
TEST(MainWindow, StoredLayoutOfTheBarsTheSplitterAndTheTrayImage) {
  TMainFixture f;
  TfmMain* m = f.Main;
  int parts[8] = {};
  ASSERT_EQ(SendMessageW(m->sbMain->Handle(), SB_GETPARTS, 8, reinterpret_cast<LPARAM>(parts)), 4);
  int edge = 0;
  for (int i = 0; i < 4; ++i) {
    edge += m->Scale96ToForm(i == 0 ? 120 : 100);
    EXPECT_EQ(parts[i], edge) << "panel " << i;
  }
  const LRESULT button = SendMessageW(m->tbMain->Handle(), TB_GETBUTTONSIZE, 0, 0);
  EXPECT_EQ(LOWORD(button), m->Scale96ToForm(60));
  EXPECT_EQ(HIWORD(button), m->Scale96ToForm(48));
  wchar_t cue[64] = L"";
  SendMessageW(m->TableFilter->Handle(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 64);
  EXPECT_STREQ(cue, L"Filter...");

  // The splitter dragged far down.
  HWND sp = m->spDetail->Handle();
  RECT r{};
  GetClientRect(sp, &r);
  SendMessageW(sp, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(r.right / 2, 2));
  SendMessageW(sp, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right / 2, 150));
  SendMessageW(sp, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(r.right / 2, 400));
  SendMessageW(sp, WM_LBUTTONUP, 0, MAKELPARAM(r.right / 2, 400));
  test::PumpPending();
  EXPECT_EQ(m->pnDetail->Height(), m->Scale96ToForm(100));

  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(m->TrayIcon->IconHandle(), &info));
  BITMAP bm{};
  GetObjectW(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, m->TrayIcon->IconWidth());
  EXPECT_EQ(bm.bmHeight, m->TrayIcon->IconHeight());
  std::vector<uint32_t> px(static_cast<size_t>(bm.bmWidth) * bm.bmHeight);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = bm.bmWidth;
  bi.bmiHeader.biHeight = -bm.bmHeight;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, info.hbmColor, 0, bm.bmHeight, px.data(), &bi, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  ASSERT_EQ(rows, bm.bmHeight);
  // Down the middle column, below and above the corners' curves: the gradient's colour
  // at the row's centre, each channel within 6.
  for (LONG y : {LONG{1}, bm.bmHeight / 4, bm.bmHeight - 2}) {
    const uint32_t p = px[static_cast<size_t>(y) * bm.bmWidth + bm.bmWidth / 2];
    const double t = (y + 0.5) / bm.bmHeight;
    auto expected = [t](int top, int bottom) { return top + (bottom - top) * t; };
    SCOPED_TRACE(y);
    EXPECT_EQ(p >> 24, 0xFFu);
    EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), expected(0x93, 0x6B), 6);
    EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), expected(0x33, 0x21), 6);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), expected(0xEA, 0xA8), 6);
  }
  // The rounded corner leaves the very corner (almost) clear.
  EXPECT_LT(px[0] >> 24, 0x80u);
}

TEST(MainWindow, AddEditDuplicateAndRemoveThroughTheDialogs) {
  TMainFixture f;
  TfmMain* m = f.Main;
  // Add: the dialog starts with OK disabled and 443 preselected.
  bool okDisabledAtFirst = false;
  int presetAtFirst = -2;
  {
    auto fill = FillHostDialog(L"  shop.example.com  ", 8443, L" Shop ", [&](TfmHostDialog* d) {
      okDisabledAtFirst = !IsWindowEnabled(d->btOK->Handle());
      presetAtFirst = d->cbPortPreset->ItemIndex();
      test::SaveScreenshot(d->Handle(), "host-dialog");
    });
    m->acAddHost->Execute();
    EXPECT_TRUE(fill->Done);
  }
  EXPECT_TRUE(okDisabledAtFirst);
  EXPECT_EQ(presetAtFirst, 0);
  ASSERT_EQ(f.HostCount(), 1);
  EXPECT_EQ(f.HostAt(0)->Address, "shop.example.com");
  EXPECT_EQ(f.HostAt(0)->DisplayName, "Shop");
  EXPECT_EQ(f.HostAt(0)->Port, 8443);
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 1");
  ASSERT_EQ(m->TableView->VisibleCount(), 1u);

  // Edit: opens with the host's values and "Alt-HTTPS (8443)" selected.
  int32_t id = f.HostAt(0)->ID;
  m->TableView->SelectIds({id});
  std::string editCaption;
  int editPreset = -2;
  {
    auto fill = FillHostDialog(L"mail.example.com", 993, L"Mail", [&](TfmHostDialog* d) {
      editCaption = d->Caption();
      editPreset = d->cbPortPreset->ItemIndex();
    });
    m->acHostEdit->Execute();
  }
  EXPECT_EQ(editCaption, "Edit Host");
  EXPECT_EQ(editPreset, 4);
  ASSERT_EQ(f.HostCount(), 1);
  EXPECT_EQ(f.HostAt(0)->Address, "mail.example.com");
  EXPECT_EQ(f.HostAt(0)->Port, 993);

  // Duplicate: a second host with the values of the dialog; the first stays.
  m->TableView->SelectIds({id});
  {
    auto fill = FillHostDialog(L"mail.example.com", 995, L"Mail 2");
    m->acHostDuplicate->Execute();
  }
  ASSERT_EQ(f.HostCount(), 2);
  EXPECT_EQ(f.HostAt(0)->Port, 993);
  EXPECT_EQ(f.HostAt(1)->Port, 995);
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 2");

  // Remove both: one question with their number; No keeps them, Yes removes them.
  m->TableView->SelectIds({f.HostAt(0)->ID, f.HostAt(1)->ID});
  {
    std::string question;
    TWhenOpen no([] { return test::FindDialog(L"Remove Host"); },
                 [&](HWND box) {
                   question = WindowTextUtf8(GetDlgItem(box, 0xFFFF));
                   PostMessageW(box, WM_COMMAND, IDNO, 0);
                 });
    m->acHostRemove->Execute();
    EXPECT_TRUE(no.Done);
    EXPECT_EQ(question, "Remove 2 selected host(s)?");
  }
  EXPECT_EQ(f.HostCount(), 2);
  {
    auto yes = AnswerBox(L"Remove Host", IDYES);
    m->acHostRemove->Execute();
    EXPECT_TRUE(yes->Done);
  }
  EXPECT_EQ(f.HostCount(), 0);
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 0");
  EXPECT_NE(m->DetailPanel->LastHtml().find(">No host selected<"), std::string::npos);
}

TEST(MainWindow, AnEditTheDatabaseRefusesLeavesTheHostAsItWas) {
  TMainFixture f;
  TfmMain* m = f.Main;
  f.Data.Hosts->AddHost("shop.example.com", 443, "Shop");
  m->RefreshViews();
  m->TableView->SelectIds({f.HostAt(0)->ID});
  // An address with a space is no host name: storing it fails.
  auto fill = FillHostDialog(L"shop example com", 465, L"Other");
  EXPECT_ANY_THROW(m->acHostEdit->Execute());
  EXPECT_TRUE(fill->Done);
  EXPECT_EQ(f.HostAt(0)->Address, "shop.example.com");
  EXPECT_EQ(f.HostAt(0)->DisplayName, "Shop");
  EXPECT_EQ(f.HostAt(0)->Port, 443);
}

TEST(MainWindow, TrayMenuOpensAtThePointer) {
  TMainFixture f;
  TTrayIcon* tray = f.Main->TrayIcon;
  RECT menu{};
  TWhenOpen close(
      [] {
        HWND h = FindWindowW(L"#32768", nullptr);
        return h && IsWindowVisible(h) ? h : HWND{};
      },
      [&](HWND h) {
        GetWindowRect(h, &menu);
        EndMenu();
      });
  // Version 4: the event in the low word of lParam, the point in wParam.
  SendMessageW(tray->WindowHandle(), TTrayIcon::CallbackMessage, MAKEWPARAM(200, 150), WM_CONTEXTMENU);
  ASSERT_TRUE(close.Done);
  EXPECT_EQ(menu.left, 200);
  EXPECT_EQ(menu.top, 150);
  EXPECT_EQ(f.Main->pmTray->PopupComponent, f.Main);
}

TEST(MainWindow, RemoveActsOnlyOnVisibleSelectedRowsAndDelStaysInTheFilter) {
  TMainFixture f;
  TfmMain* m = f.Main;
  for (const char* a : {"alpha.example.com", "beta.example.com", "gamma.example.com"}) f.Data.Hosts->AddHost(a, 443, "");
  m->RefreshViews();
  m->TableView->SelectIds({f.HostAt(0)->ID, f.HostAt(1)->ID});
  ASSERT_EQ(m->TableView->GetSelectedHostIds().size(), 2u);
  // The filter hides beta: its row is no longer selected.
  SetWindowTextW(m->TableFilter->Handle(), L"ALPHA");
  ASSERT_TRUE(PumpUntil([&] { return m->TableView->VisibleCount() == 1; }));
  EXPECT_EQ(m->TableView->GetSelectedHostIds(), std::vector<int32_t>{f.HostAt(0)->ID});
  // Del in the focused filter edits the filter and removes nothing.
  m->TableFilter->SetFocus();
  test::PressKey(m->TableFilter->Handle(), VK_HOME);
  test::PressKey(m->TableFilter->Handle(), VK_DELETE);
  ASSERT_TRUE(PumpUntil([&] { return m->TableFilter->Text() == "LPHA"; }));
  test::PumpPending();
  EXPECT_EQ(f.HostCount(), 3);
  // Del in the list removes the one visible selected row after the question.
  {
    auto yes = AnswerBox(L"Remove Host", IDYES);
    m->TableTree->SetFocus();
    test::PressKey(m->TableTree->Handle(), VK_DELETE);
    ASSERT_TRUE(PumpUntil([&] { return yes->Done && f.HostCount() == 2; }));
  }
  EXPECT_EQ(f.HostAt(0)->Address, "beta.example.com");
  EXPECT_EQ(f.HostAt(1)->Address, "gamma.example.com");
}

// Ctrl+D hides the detail panel: the panel lets go of the host it showed, so the
// snapshot goes with the tiles' list at the next refresh; Ctrl+D again shows the
// current selection at once.
// Closed while minimising to the tray, the window only hides: the checks go on and
// the icon stays. "Exit" in the tray menu then closes it for good: the window goes
// and the check thread is stopped.
TEST(MainWindow, ExitInTheTrayMenuEndsWhatClosingOnlyHid) {
  TMainFixture f;
  TfmMain* m = f.Main;
  f.Data.Settings->SetBoolean(SettingMinimiseToTray, true);
  SendMessageW(m->Handle(), WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(m->Handle()); }));
  test::PumpPending();
  EXPECT_TRUE(IsWindow(m->Handle()));
  EXPECT_TRUE(f.Data.Hosts->Running());
  EXPECT_TRUE(m->TrayIcon->Visible());
  m->pmTray->Items()->Items(2)->Click();
  auto present = [&] {
    for (size_t i = 0; i < Application().FormCount(); ++i)
      if (Application().Forms(i) == m) return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil([&] { return !present(); }));
  f.Main = nullptr;  // freed by its own close
  EXPECT_FALSE(f.Data.Hosts->Running());
}

TEST(MainWindow, HidingTheDetailsLetsGoOfTheShownHost) {
  TMainFixture f;
  TfmMain* m = f.Main;
  for (const char* a : {"alpha.example.com", "beta.example.com"}) f.Data.Hosts->AddHost(a, 443, "");
  m->RefreshViews();
  test::PressKey(m->Handle(), '2', ssCtrl);
  ASSERT_TRUE(PumpUntil([&] { return m->nbViews->PageIndex() == 1; }));
  test::PumpPending();
  const RECT tile = m->TilesList->TileRect(1);
  test::PostClick(m->TilesList->Handle(), (tile.left + tile.right) / 2, (tile.top + tile.bottom) / 2);
  ASSERT_TRUE(PumpUntil([&] { return m->TilesList->SelectedIndex() == 1; }));
  ASSERT_NE(m->DetailPanel->Snapshot(), nullptr);
  EXPECT_EQ(m->DetailPanel->Snapshot()->Address, "beta.example.com");
  const std::weak_ptr<const THostSnapshot> shown = m->TilesList->GetSelectedShared();
  ASSERT_EQ(shown.lock().get(), m->DetailPanel->Snapshot());
  const std::string page = m->DetailPanel->LastHtml();

  test::PressKey(m->Handle(), 'D', ssCtrl);
  ASSERT_TRUE(PumpUntil([&] { return !m->DetailVisible; }));
  EXPECT_EQ(m->DetailPanel->Snapshot(), nullptr);
  EXPECT_EQ(m->DetailPanel->LastHtml(), page) << "nothing is rebuilt while hidden";
  // The core hands out the same snapshot again for a host that did not change, so
  // the host changes: the next tick's lists no longer hold the old snapshot, and
  // only a panel that kept it would.
  f.Data.Hosts->Lock();
  for (int32_t i = 0; i < f.Data.Hosts->Count(); ++i) {
    THost* h = f.Data.Hosts->Items(i);
    if (h->Address != "beta.example.com") continue;
    h->DisplayName = "Beta";
    f.Data.Hosts->UpdateHost(h);
  }
  f.Data.Hosts->Unlock();
  m->RefreshTick();
  EXPECT_TRUE(shown.expired()) << "the hidden panel still holds the old list's snapshot";

  test::PressKey(m->Handle(), 'D', ssCtrl);
  ASSERT_TRUE(PumpUntil([&] { return m->DetailVisible; }));
  ASSERT_NE(m->DetailPanel->Snapshot(), nullptr);
  EXPECT_EQ(m->DetailPanel->Snapshot()->Address, "beta.example.com");
}

TEST(MainWindow, GermanRelabelsCaptionsButNeverEditText) {
  TMainFixture f;
  TfmMain* m = f.Main;
  struct TRestore {
    std::string Language = Lang().CurrentLanguage();
    ~TRestore() { Lang().SetLanguage(Language); }
  } restore;
  Lang().SetLanguage("English");
  // Host data that happens to be a word of the table stays as typed.
  SetWindowTextW(m->TableFilter->Handle(), L"Settings");
  Lang().SetLanguage("German");
  m->TranslateForm(m);
  EXPECT_EQ(m->miFile->Caption(), "Datei");
  EXPECT_EQ(m->acSettings->Caption(), "Einstellungen");
  EXPECT_EQ(m->acAddHost->Caption(), "Host hinzufügen");
  EXPECT_EQ(m->pmiTrayShow->Caption(), "Anzeigen");
  EXPECT_EQ(m->miLanguage->Caption(), "Language");
  EXPECT_EQ(m->TableView->ColumnTitle(3), "Läuft ab");
  EXPECT_EQ(m->TableFilter->Text(), "Settings");
  EXPECT_EQ(WindowTextUtf8(m->TableFilter->Handle()), "Settings");
  // A dialog shown now is in German; the address typed into it is not translated.
  std::string caption, cancel, label, address, hint;
  {
    auto fill = FillHostDialog(L"Settings", 443, L"", [&](TfmHostDialog* d) {
      caption = WindowTextUtf8(d->Handle());
      cancel = WindowTextUtf8(d->btCancel->Handle());
      label = d->leAddress->EditLabel()->Caption();
      wchar_t cue[128] = L"";
      SendMessageW(d->leAddress->Handle(), EM_GETCUEBANNER, reinterpret_cast<WPARAM>(cue), 128);
      hint = WideToUtf8(cue);
    });
    m->acAddHost->Execute();
  }
  EXPECT_EQ(caption, "Host hinzufügen");
  EXPECT_EQ(cancel, "Abbrechen");
  EXPECT_EQ(label, "Host-Adresse");
  // The address hint is the table's entry for it, shown in the edit.
  EXPECT_EQ(hint, Translate("e.g. example.com or 192.168.1.1"));
  EXPECT_NE(hint, "e.g. example.com or 192.168.1.1");
  ASSERT_EQ(f.HostCount(), 1);
  EXPECT_EQ(f.HostAt(0)->Address, "Settings");
  m->RefreshViews();
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Gesamt: 1");
  test::PumpPending();
  test::SaveScreenshot(m->Handle(), "main-window-german");
}

TEST(MainWindow, LanguageMenuSwitchesSavesAndAsksToRestart) {
  TMainFixture f;
  TfmMain* m = f.Main;
  struct TRestore {
    std::string Language = Lang().CurrentLanguage();
    ~TRestore() { Lang().SetLanguage(Language); }
  } restore;
  Lang().SetLanguage("English");
  m->BuildLanguageMenu();
  ASSERT_EQ(m->miLanguage->Count(), 26u);
  int checked = 0;
  TMenuItem* german = nullptr;
  for (size_t i = 0; i < m->miLanguage->Count(); ++i) {
    checked += m->miLanguage->Items(i)->Checked();
    if (m->miLanguage->Items(i)->Caption() == "German") german = m->miLanguage->Items(i);
  }
  EXPECT_EQ(checked, 1);
  ASSERT_NE(german, nullptr);
  {
    auto cancel = AnswerBox(L"Lorimand", IDCANCEL);
    german->Click();
    EXPECT_TRUE(cancel->Done);
  }
  EXPECT_EQ(Lang().CurrentLanguage(), "German");
  EXPECT_TRUE(german->Checked());
  // The names in sorted order, the check mark moved: still exactly one.
  std::vector<std::string> names;
  checked = 0;
  for (size_t i = 0; i < m->miLanguage->Count(); ++i) {
    names.push_back(m->miLanguage->Items(i)->Caption());
    checked += m->miLanguage->Items(i)->Checked();
  }
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(checked, 1);
  // The main window keeps its words; a dialog opened now shows the new language.
  EXPECT_EQ(m->miFile->Caption(), "File");
  std::string caption;
  {
    TWhenOpen look(
        [] {
          TfmHostDialog* d = OpenHostDialog();
          return d && IsWindowVisible(d->Handle()) ? d->Handle() : HWND{};
        },
        [&](HWND) {
          caption = WindowTextUtf8(OpenHostDialog()->btCancel->Handle());
          PostMessageW(OpenHostDialog()->btCancel->Handle(), BM_CLICK, 0, 0);
        });
    m->acAddHost->Execute();
    EXPECT_TRUE(look.Done);
  }
  EXPECT_EQ(caption, "Abbrechen");
  EXPECT_EQ(f.HostCount(), 0);
  EXPECT_EQ(f.Data.Settings->GetString(SettingLanguage, ""), "German");
  // Saved: a fresh read of the database has it.
  TSettingsManager reread(f.Data.Db, nullptr);
  reread.Load(TLanguageOnLoad::Keep);
  EXPECT_EQ(reread.GetString(SettingLanguage, ""), "German");
  // The language already chosen asks nothing.
  german->Click();
  test::PumpPending();
}

// The settings dialog saved: the tiles take the colour scheme and the tile size
// chosen there and the detail page its background; cancelled, nothing changes.
TEST(MainWindow, SavedSettingsRecolourTheTilesAndTheDetailPage) {
  TMainFixture f;
  TfmMain* m = f.Main;
  f.Data.Hosts->StopChecking();
  f.Data.Hosts->AddHost("a.example", 443, "");
  m->SetViewMode(1);
  m->RefreshViews();
  test::PumpPending();
  TTilesView* v = m->TilesList;
  const std::string before = v->ColorScheme().Name;
  ASSERT_NE(before, "Ocean");
  auto settings = [&](int button) {
    auto open = []() -> TfmSettings* {
      for (size_t i = 0; i < Application().FormCount(); ++i)
        if (auto* d = dynamic_cast<TfmSettings*>(Application().Forms(i));
            d && d->Modal() && d->HandleAllocated() && IsWindowVisible(d->Handle()))
          return d;
      return nullptr;
    };
    TWhenOpen act(
        [&] { return open() ? open()->Handle() : HWND{}; },
        [&](HWND) {
          TfmSettings* d = open();
          SendMessageW(d->cbColorScheme->Handle(), CB_SETCURSEL, 5, 0);  // Ocean
          SendMessageW(GetParent(d->cbColorScheme->Handle()), WM_COMMAND,
                       MAKEWPARAM(GetDlgCtrlID(d->cbColorScheme->Handle()), CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(d->cbColorScheme->Handle()));
          SendMessageW(d->rbTileLarge->Handle(), BM_CLICK, 0, 0);
          PostMessageW((button == IDOK ? d->btOK : d->btCancel)->Handle(), BM_CLICK, 0, 0);
        });
    m->acSettings->Execute();
    EXPECT_TRUE(act.Done);
    test::PumpPending();
  };
  settings(IDCANCEL);
  EXPECT_EQ(v->ColorScheme().Name, before);
  EXPECT_EQ(v->TileRect(0).right - v->TileRect(0).left, m->Scale96ToForm(180));
  settings(IDOK);
  EXPECT_EQ(v->ColorScheme().Name, "Ocean");
  const RECT r = v->TileRect(0);
  EXPECT_EQ(r.right - r.left, m->Scale96ToForm(240));
  EXPECT_EQ(r.bottom - r.top, m->Scale96ToForm(150));
  // The pending host's tile is filled with the scheme's background.
  EXPECT_EQ(test::CapturePixels(v->Handle()).At(r.left + 24, r.top + 60), test::Hex(0x3F406C));
  EXPECT_NE(m->DetailPanel->LastHtml().find("background: #3F406C; color: "), std::string::npos);
}

TEST(MainWindow, TrayIconAddsWithThePathGuidFallsBackAndComesBack) {
  struct TCall {
    DWORD Message;
    UINT Flags;
    GUID Guid;
  };
  std::vector<TCall> calls;
  bool refuseGuid = false;
  auto previous = TTrayIcon::ShellNotify;
  TTrayIcon::ShellNotify = [&](DWORD message, NOTIFYICONDATAW* data) -> BOOL {
    calls.push_back({message, data->uFlags, data->guidItem});
    if (refuseGuid && message == NIM_ADD && (data->uFlags & NIF_GUID)) return FALSE;
    return TRUE;
  };
  struct TPut {
    std::function<BOOL(DWORD, NOTIFYICONDATAW*)> Previous;
    ~TPut() { TTrayIcon::ShellNotify = Previous; }
  } put{previous};

  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  const GUID expected = TrayIconGuid(WideToUtf8(path));
  {
    TMainFixture f;
    TTrayIcon* tray = f.Main->TrayIcon;
    ASSERT_NE(tray, nullptr);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].Message, static_cast<DWORD>(NIM_ADD));
    EXPECT_TRUE(calls[0].Flags & NIF_GUID);
    EXPECT_EQ(std::memcmp(&calls[0].Guid, &expected, sizeof(GUID)), 0);
    EXPECT_EQ(tray->NotifyData().uVersion, static_cast<UINT>(NOTIFYICON_VERSION_4));
    EXPECT_EQ(WideToUtf8(tray->NotifyData().szTip), "Lorimand");
    EXPECT_NE(tray->IconHandle(), nullptr);
    // The taskbar made anew: the icon is added again.
    size_t before = calls.size();
    SendMessageW(tray->WindowHandle(), TaskbarCreatedMessage(), 0, 0);
    ASSERT_GT(calls.size(), before);
    EXPECT_EQ(calls[before].Message, static_cast<DWORD>(NIM_ADD));
    // Windows may end the session.
    EXPECT_EQ(SendMessageW(tray->WindowHandle(), WM_QUERYENDSESSION, 0, 0), 1);
    // A hint longer than the field is cut to 127 units.
    tray->SetHint(std::string(300, 'x'));
    EXPECT_EQ(std::wstring(tray->NotifyData().szTip).size(), 127u);

    // Closing with "minimise to tray" hides the window; "Show" brings it back.
    f.Data.Settings->SetBoolean(SettingMinimiseToTray, true);
    f.Main->Close();
    ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(f.Main->Handle()); }));
    f.Main->pmiTrayShow->Click();
    ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(f.Main->Handle()); }));
  }
  // Refused GUID (another copy registered it): the icon is added without it.
  calls.clear();
  refuseGuid = true;
  {
    TMainFixture f;
    ASSERT_GE(calls.size(), 2u);
    EXPECT_TRUE(calls[0].Flags & NIF_GUID);
    EXPECT_EQ(calls[1].Message, static_cast<DWORD>(NIM_ADD));
    EXPECT_FALSE(calls[1].Flags & NIF_GUID);
    EXPECT_FALSE(f.Main->TrayIcon->UsesGuid());
  }
  // The icon goes with the window.
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().Message, static_cast<DWORD>(NIM_DELETE));
}

// Windows ends the session (log-off, shut-down, "Restart now") and may end the process
// without destroying the window: the main window writes the pending check history when
// asked whether the session may end and when it ends, and leaves it pending when the
// session goes on. The check thread is stopped first, so that only the messages write.
TEST(MainWindow, TheEndOfTheSessionWritesThePendingHistory) {
  TMainFixture f;
  f.Data.Hosts->StopChecking();
  THost* host = f.Data.Hosts->AddHost("host.example.test", 443, "");
  const TCheckTarget target{host->ID, host->Address, host->Port};
  const auto rows = [&] {
    TSQLiteLock lock(f.Data.Db);
    TSQLiteStatementGuard guard(f.Data.Db);
    f.Data.Db.Prepare("SELECT COUNT(*) FROM CHECK_HISTORY");
    return f.Data.Db.Step() ? f.Data.Db.GetInt64(0) : -1;
  };
  const auto pending = [&](TCertStatus status) {
    TCertCheckResult result;
    result.Status = status;
    result.ErrorMessage = "Connection refused";
    ASSERT_TRUE(f.Data.Hosts->ApplyCheckResult(target, result));
  };
  pending(csUnreachable);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(SendMessageW(f.Main->Handle(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), 1);
  EXPECT_EQ(rows(), 1);
  // The session goes on after all: nothing is written.
  pending(csTLSError);
  SendMessageW(f.Main->Handle(), WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(f.Data.Hosts->PendingHistory().Size(), 1u);
  SendMessageW(f.Main->Handle(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  EXPECT_EQ(rows(), 2);
  EXPECT_TRUE(f.Data.Hosts->PendingHistory().Empty());
  EXPECT_TRUE(IsWindow(f.Main->Handle()));
}

// Started minimised (the window made but not shown): the hosts are checked and the
// notification-area icon is there; its "Show" brings the window up. Closed while
// minimising to the tray, it hides and keeps checking.
TEST(MainWindow, NotShownAtStartItChecksAndHasItsTrayIcon) {
  test::TAppData data;
  data.Settings->SetBoolean(SettingMinimiseToTray, true);
  test::TTestForm<TfmMain> holder(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = holder.Form;
  test::PumpPending();
  EXPECT_FALSE(m->HandleAllocated() && IsWindowVisible(m->Handle()));
  EXPECT_TRUE(data.Hosts->Running()) << "the check thread runs";
  ASSERT_NE(m->TrayIcon, nullptr);
  EXPECT_TRUE(m->TrayIcon->Visible());
  m->pmiTrayShow->Click();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));
  m->Close();
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(m->Handle()); }));
  EXPECT_TRUE(data.Hosts->Running());
  EXPECT_TRUE(m->TrayIcon->Visible());
}

TEST(MainWindow, AboutWindow) {
  TMainFixture f;
  std::string caption, version;
  TWhenOpen look(
      [] {
        for (size_t i = 0; i < Application().FormCount(); ++i)
          if (auto* a = dynamic_cast<TfmAbout*>(Application().Forms(i)); a && a->HandleAllocated() &&
                                                                         IsWindowVisible(a->Handle()))
            return a->Handle();
        return HWND{};
      },
      [&](HWND h) {
        auto* about = dynamic_cast<TfmAbout*>(TWinControl::FromHandle(h));
        caption = WindowTextUtf8(h);
        version = about->lbVersion->Caption();
        test::PumpPending();
        RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
        test::SaveScreenshot(h, "about");
        PostMessageW(about->btOK->Handle(), BM_CLICK, 0, 0);
      });
  f.Main->acAbout->Execute();
  EXPECT_TRUE(look.Done);
  EXPECT_EQ(caption, "About Vantorel Lorimand");
  EXPECT_EQ(version, "Version 1.0.0");
}

// ---------------------------------------------------------------------------
// Alerts

TEST(Alerts, ChangesAnnouncedAsTheUserAsked) {
  auto list = [](std::initializer_list<std::pair<int32_t, TCertStatus>> rows) {
    THostSnapshotList l;
    for (auto [id, status] : rows) {
      auto s = std::make_unique<THostSnapshot>();
      s->ID = id;
      s->Address = "h" + std::to_string(id) + ".example.com";
      s->Status = status;
      l.push_back(std::move(s));
    }
    return l;
  };
  auto kinds = [](const TStatusChangeList& c) {
    std::string out;
    for (const auto& i : c) out += i.HostName + ":" + std::to_string(static_cast<int>(i.Kind)) + " ";
    return out;
  };
  TAlertSettings all;
  all.OnRecovery = true;
  std::map<int32_t, TCertStatus> last;
  // First sight: nothing; a check in progress remembers pending.
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csChecking}, {2, csExpired}}), last, all)), "");
  EXPECT_EQ(last[1], csPending);
  // Pending to unreachable alerts; staying expired does not.
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csUnreachable}, {2, csExpired}}), last, all)), "h1.example.com:2 ");
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csUnreachable}, {2, csExpired}}), last, all)), "");
  // Recovery from an error only with its switch; expiring to OK is no recovery.
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csOK}, {2, csExpiring}}), last, all)),
            "h1.example.com:3 h2.example.com:0 ");
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csOK}, {2, csOK}}), last, all)), "");
  TAlertSettings noRecovery;
  last[1] = csTLSError;
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csOK}}), last, noRecovery)), "");
  // Switched off: nothing compared, nothing remembered.
  TAlertSettings off;
  off.Notifications = false;
  last[1] = csOK;
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csExpired}}), last, off)), "");
  EXPECT_EQ(last[1], csOK);
  EXPECT_EQ(kinds(CollectStatusChanges(list({{1, csExpired}}), last, noRecovery)), "h1.example.com:1 ");
}

// The refresh timer itself: its first tick remembers every host as pending; the
// results of one pass come in one popup, in host order, as the settings of that
// tick say (no expired alert while ALERT_ON_EXPIRED is 0, no alert for a first
// result that is OK), and the status bar counts them. A host whose first result
// came before any tick saw it is remembered silently; a recovery is announced once
// ALERT_ON_RECOVERY is set, and a host that stays expired is not announced again.
TEST(Alerts, TheRefreshTimerAnnouncesEachPassOnceAsTheSettingsSay) {
  TMainFixture f;
  TfmMain* m = f.Main;
  f.Data.Hosts->StopChecking();
  std::vector<TStatusChangeList> shown;
  SetNotificationPresenter([&](const TStatusChangeList& c) { shown.push_back(c); });
  struct TRestore {
    ~TRestore() { SetNotificationPresenter({}); }
  } restore;
  std::vector<TCheckTarget> targets;
  for (auto [address, name] : {std::pair{"a.example", "Alpha"}, {"b.example", ""}, {"c.example", ""}, {"d.example", ""}}) {
    THost* h = f.Data.Hosts->AddHost(address, 443, name);
    targets.push_back({h->ID, h->Address, h->Port});
  }
  ASSERT_TRUE(PumpUntil([&] { return m->LastStatus.size() == 4; }, 10000)) << "no tick of the timer";
  auto apply = [&](const TCheckTarget& t, TCertStatus status) {
    TCertCheckResult result;
    result.Status = status;
    result.ErrorMessage = status == csOK || status == csExpiring ? "" : "failed";
    ASSERT_TRUE(f.Data.Hosts->ApplyCheckResult(t, result));
  };
  f.Data.Settings->SetBoolean(SettingAlertOnExpired, false);
  apply(targets[0], csUnreachable);
  apply(targets[1], csExpiring);
  apply(targets[2], csExpired);
  apply(targets[3], csOK);
  ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }, 10000));
  ASSERT_EQ(shown[0].size(), 2u);
  EXPECT_EQ(shown[0][0].HostName, "Alpha");
  EXPECT_EQ(shown[0][0].Kind, TStatusChangeKind::sckError);
  EXPECT_EQ(shown[0][1].HostName, "b.example");
  EXPECT_EQ(shown[0][1].Kind, TStatusChangeKind::sckExpiring);
  EXPECT_EQ(m->LastStatus[targets[2].HostID], csExpired);
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 4");
  EXPECT_EQ(m->sbMain->WindowPanelText(1), "OK: 1");
  EXPECT_EQ(m->sbMain->WindowPanelText(2), "Expiring: 1");
  EXPECT_EQ(m->sbMain->WindowPanelText(3), "Errors: 2");

  // The next pass: a new host already unreachable before any tick saw it, Alpha back.
  f.Data.Settings->SetBoolean(SettingAlertOnExpired, true);
  f.Data.Settings->SetBoolean(SettingAlertOnRecovery, true);
  THost* late = f.Data.Hosts->AddHost("e.example", 443, "");
  apply({late->ID, late->Address, late->Port}, csUnreachable);
  apply(targets[0], csOK);
  apply(targets[2], csExpired);
  ASSERT_TRUE(PumpUntil([&] { return shown.size() == 2; }, 10000));
  ASSERT_EQ(shown[1].size(), 1u);
  EXPECT_EQ(shown[1][0].HostName, "Alpha");
  EXPECT_EQ(shown[1][0].Kind, TStatusChangeKind::sckRecovery);
  EXPECT_EQ(m->LastStatus[late->ID], csUnreachable);
  // A further tick with nothing new shows nothing.
  m->RefreshTick();
  EXPECT_EQ(shown.size(), 2u);
}

TEST(Alerts, TheHiddenActionShowsThreeSamples) {
  TMainFixture f;
  TStatusChangeList shown;
  SetNotificationPresenter([&](const TStatusChangeList& c) { shown = c; });
  test::PressKey(f.Main->Handle(), 'N', ssCtrl | ssShift | ssAlt);
  ASSERT_TRUE(PumpUntil([&] { return !shown.empty(); }));
  SetNotificationPresenter({});
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].Kind, TStatusChangeKind::sckExpired);
  EXPECT_EQ(shown[1].Kind, TStatusChangeKind::sckExpiring);
  EXPECT_EQ(shown[2].Kind, TStatusChangeKind::sckRecovery);
}

}  // namespace
}  // namespace lorimand

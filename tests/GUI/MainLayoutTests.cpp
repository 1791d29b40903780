// The main window's layout under the messages a user's actions send: maximising,
// dragging the splitter, restoring, hiding and showing the details, a new screen
// resolution, and a start with a detail panel taller than the window allows. The
// host list always keeps its filter, its header and three whole rows. Screenshots
// go to screenshots/.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.Application.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.TableView.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

using test::PumpUntil;

// The tree's horizontal scroll bar (a child scroll bar control) when it is shown.
HWND ShownHorizontalScrollBar(HWND tree) {
  HWND found = nullptr;
  EnumChildWindows(
      tree,
      [](HWND child, LPARAM out) CALLBACK -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (lstrcmpiW(name, L"ScrollBar") == 0 && !(GetWindowLongW(child, GWL_STYLE) & SBS_VERT) &&
            IsWindowVisible(child)) {
          *reinterpret_cast<HWND*>(out) = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Whether the filter, the header and the first three rows of the table are on
// screen, inside the main window's client area (client coordinates of the tree).
::testing::AssertionResult HostListUsable(TfmMain* m, const std::vector<int32_t>& ids) {
  RECT mainClient{}, tree{}, filter{};
  GetClientRect(m->Handle(), &mainClient);
  MapWindowPoints(m->Handle(), HWND_DESKTOP, reinterpret_cast<POINT*>(&mainClient), 2);
  GetWindowRect(m->TableTree->Handle(), &tree);
  GetWindowRect(m->TableFilter->Handle(), &filter);
  if (!IsWindowVisible(m->TableFilter->Handle()) || filter.top < mainClient.top || filter.bottom > tree.top)
    return ::testing::AssertionFailure() << "the filter is out of view";
  RECT client{};
  GetClientRect(m->TableTree->Handle(), &client);
  int visibleBottom = std::min<int>(client.bottom, static_cast<int>(mainClient.bottom - tree.top));
  // A horizontal scroll bar covers what is below its top.
  if (HWND bar = ShownHorizontalScrollBar(m->TableTree->Handle())) {
    RECT r{};
    GetWindowRect(bar, &r);
    POINT top{r.left, r.top};
    ScreenToClient(m->TableTree->Handle(), &top);
    visibleBottom = std::min<int>(visibleBottom, top.y);
  }
  if (visibleBottom < m->TableView->HeaderHeight())
    return ::testing::AssertionFailure() << "the header is out of view: tree client " << client.bottom;
  for (size_t i = 0; i < 3 && i < ids.size(); ++i) {
    int32_t top = 0, bottom = 0;
    if (!m->TableView->RowBounds(ids[i], top, bottom) || bottom > visibleBottom || top < m->TableView->HeaderHeight())
      return ::testing::AssertionFailure() << "row " << i << " is not whole on screen (" << top << ".." << bottom
                                           << " of " << visibleBottom << ")";
  }
  return ::testing::AssertionSuccess();
}

struct TLayoutFixture {
  test::TAppData Data;
  TfmMain* Main = nullptr;
  std::vector<int32_t> Ids;
  explicit TLayoutFixture(int detailHeight = 0) {
    for (int i = 0; i < 8; ++i) Ids.push_back(Data.Hosts->AddHost("host" + std::to_string(i) + ".example", 443, "")->ID);
    Main = MakeForm<TfmMain>(&Application(), *Data.Hosts, *Data.Settings, Data.AutoStart);
    Data.Hosts->StopChecking();
    if (detailHeight) Main->pnDetail->SetHeight(Main->Scale96ToForm(detailHeight));
    Main->Show();
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(Main->Handle()) != FALSE; }));
    Main->RefreshViews();
    test::PumpPending();
  }
  ~TLayoutFixture() {
    if (Main) Main->Free();
    test::PumpPending();
  }
  void SysCommand(WPARAM command) {
    SendMessageW(Main->Handle(), WM_SYSCOMMAND, command, 0);
    EXPECT_TRUE(PumpUntil([&] { return (IsZoomed(Main->Handle()) != FALSE) == (command == SC_MAXIMIZE); }));
    test::PumpPending();
  }
  // Drags the splitter by dy pixels (negative: up) with the left button.
  void DragSplitter(int dy) {
    HWND sp = Main->spDetail->Handle();
    RECT r{};
    GetClientRect(sp, &r);
    const int x = r.right / 2, y = r.bottom / 2;
    SendMessageW(sp, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    SendMessageW(sp, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, static_cast<WORD>(static_cast<SHORT>(y + dy / 2))));
    SendMessageW(sp, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, static_cast<WORD>(static_cast<SHORT>(y + dy))));
    SendMessageW(sp, WM_LBUTTONUP, 0, MAKELPARAM(x, static_cast<WORD>(static_cast<SHORT>(y + dy))));
    test::PumpPending();
  }
};

// Maximise, drag the splitter up as far as it goes, restore: the details shrink to
// what the restored window has room for, and the list stays usable; hiding and
// showing the details keeps it so; maximising again gives the details their height.
TEST(MainLayout, TheHostListSurvivesMaximiseDragAndRestore) {
  TLayoutFixture f;
  TfmMain* m = f.Main;
  ASSERT_TRUE(HostListUsable(m, f.Ids));
  f.SysCommand(SC_MAXIMIZE);
  f.DragSplitter(-2000);
  const int maximisedHeight = m->pnDetail->Height();
  EXPECT_GT(maximisedHeight, m->Scale96ToForm(195)) << "the drag did not move the splitter";
  EXPECT_TRUE(HostListUsable(m, f.Ids)) << "maximised, splitter up";
  test::SaveScreenshot(m->Handle(), "layout-maximised-splitter-up");
  f.SysCommand(SC_RESTORE);
  EXPECT_TRUE(HostListUsable(m, f.Ids)) << "restored";
  EXPECT_GT(m->pnDetail->Height(), m->Scale96ToForm(100)) << "the details are gone instead";
  test::SaveScreenshot(m->Handle(), "layout-restored");
  m->acShowDetailPanel->Execute();
  m->acShowDetailPanel->Execute();
  test::PumpPending();
  EXPECT_TRUE(HostListUsable(m, f.Ids)) << "details hidden and shown";
  EXPECT_LT(m->spDetail->Top(), m->pnDetail->Top());
  f.SysCommand(SC_MAXIMIZE);
  EXPECT_EQ(m->pnDetail->Height(), maximisedHeight) << "the chosen height is not back";
  f.SysCommand(SC_RESTORE);
  // A smaller window (the user drags its frame), by the size message itself.
  RECT w{};
  GetWindowRect(m->Handle(), &w);
  SetWindowPos(m->Handle(), nullptr, 0, 0, w.right - w.left, m->Scale96ToForm(420), SWP_NOMOVE | SWP_NOZORDER);
  test::PumpPending();
  EXPECT_TRUE(HostListUsable(m, f.Ids)) << "made smaller";
}

// The table's columns grow to fill a maximised window; restored (after a splitter
// drag as well), the window gives them back the widths they had before, so that
// every column is in view again, the status column's right edge within the table,
// and there is no horizontal scroll bar.
TEST(MainLayout, RestoringGivesTheColumnsBackTheirWidths) {
  TLayoutFixture f;
  TfmMain* m = f.Main;
  auto widths = [&] {
    std::vector<int32_t> w;
    for (int32_t c = 0; c < 5; ++c) {
      int32_t left = 0, right = 0;
      m->TableView->ColumnBounds(c, left, right);
      w.push_back(right - left);
    }
    return w;
  };
  auto statusRight = [&] {
    int32_t left = 0, right = 0;
    m->TableView->ColumnBounds(4, left, right);
    return right;
  };
  auto clientWidth = [&] {
    RECT client{};
    GetClientRect(m->TableTree->Handle(), &client);
    return static_cast<int32_t>(client.right);
  };
  const std::vector<int32_t> before = widths();
  ASSERT_LE(statusRight(), clientWidth());
  f.SysCommand(SC_MAXIMIZE);
  f.DragSplitter(-2000);
  EXPECT_GT(widths()[0], before[0]) << "the maximised table's columns did not grow";
  f.SysCommand(SC_RESTORE);
  test::SaveScreenshot(m->Handle(), "layout-restored-columns");
  EXPECT_LE(statusRight(), clientWidth()) << "the status column is out of view";
  EXPECT_EQ(widths(), before);
  EXPECT_EQ(ShownHorizontalScrollBar(m->TableTree->Handle()), nullptr) << "a horizontal scroll bar with nothing to scroll";
  // Maximised once more, the columns fill the wide table again.
  f.SysCommand(SC_MAXIMIZE);
  EXPECT_GT(widths()[0], before[0]);
}

// Maximised, then moved to a screen of twice the resolution, then restored: the
// columns come back at the widths they had before, in pixels of the new screen.
TEST(MainLayout, RestoringOnAScreenOfAnotherResolutionScalesTheColumnsWidths) {
  TLayoutFixture f;
  TfmMain* m = f.Main;
  const std::vector<int32_t> before = m->TableView->ColumnWidths();
  f.SysCommand(SC_MAXIMIZE);
  RECT w{};
  GetWindowRect(m->Handle(), &w);
  SendMessageW(m->Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&w));
  test::PumpPending();
  ASSERT_EQ(m->GetPPI(), 192);
  f.SysCommand(SC_RESTORE);
  std::vector<int32_t> doubled;
  for (int32_t width : before) doubled.push_back(2 * width);
  const std::vector<int32_t> after = m->TableView->ColumnWidths();
  // The first column may have grown to fill the table; the others are as they were.
  ASSERT_EQ(after.size(), doubled.size());
  EXPECT_GE(after[0], doubled[0]);
  EXPECT_EQ(std::vector<int32_t>(after.begin() + 1, after.end()), std::vector<int32_t>(doubled.begin() + 1, doubled.end()));
}

// A move to a screen of twice the resolution, with the splitter dragged up first.
TEST(MainLayout, TheHostListSurvivesAResolutionChange) {
  TLayoutFixture f;
  TfmMain* m = f.Main;
  f.DragSplitter(-2000);
  ASSERT_TRUE(HostListUsable(m, f.Ids));
  RECT w{};
  GetWindowRect(m->Handle(), &w);
  // The suggested rectangle keeps the window's size on screen: less room at 192 dpi.
  SendMessageW(m->Handle(), WM_DPICHANGED, MAKEWPARAM(192, 192), reinterpret_cast<LPARAM>(&w));
  test::PumpPending();
  EXPECT_EQ(m->GetPPI(), 192);
  RECT client{};
  GetClientRect(m->Handle(), &client);
  SetWindowPos(m->Handle(), nullptr, 0, 0, w.right - w.left, w.bottom - w.top, SWP_NOMOVE | SWP_NOZORDER);
  test::PumpPending();
  EXPECT_TRUE(HostListUsable(m, f.Ids)) << "at 192 dpi";
  test::SaveScreenshot(m->Handle(), "layout-192dpi");
}

// A start with a detail panel taller than the window has room for.
TEST(MainLayout, TheHostListSurvivesATallDetailPanelAtStart) {
  TLayoutFixture f(600);
  EXPECT_TRUE(HostListUsable(f.Main, f.Ids));
  EXPECT_GT(f.Main->pnDetail->Height(), f.Main->Scale96ToForm(100));
  test::SaveScreenshot(f.Main->Handle(), "layout-tall-details-at-start");
}

// Pixels of the status bar as it is on screen in a band of columns [left, right)
// that differ from its face: what a size grip drawn there leaves.
int MarksIn(const test::TPixels& px, int left, int right) {
  const COLORREF face = px.At(std::max(left - 30, 0), px.Height / 2);
  int marks = 0;
  for (int y = 1; y < px.Height - 1; ++y)
    for (int x = std::max(left, 0); x < std::min(right, px.Width); ++x) {
      const COLORREF c = px.At(x, y);
      marks += std::abs(GetRValue(c) - GetRValue(face)) + std::abs(GetGValue(c) - GetGValue(face)) +
                   std::abs(GetBValue(c) - GetBValue(face)) > 40;
    }
  return marks;
}

// Maximised, the status bar shows no size grip: none at its right end (a window
// that fills the screen is not resized by its corner) and none left behind where
// the restored window's corner was. Restored again, the grip is back at the corner.
void CheckSizeGrip(int darkMode, const std::string& name) {
  test::TAppData data;
  data.Settings->SetInteger(SettingDarkMode, darkMode);
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  data.Hosts->StopChecking();
  m->Show();
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));
  HWND bar = m->sbMain->Handle();
  auto onScreen = [&] {
    test::PumpPending();
    UpdateWindow(m->Handle());
    RedrawWindow(bar, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    return test::PixelsOnScreen(bar);
  };
  const test::TPixels restored = onScreen();
  const int grip = GetSystemMetrics(SM_CXVSCROLL);
  const int oldRight = restored.Width;
  EXPECT_GT(MarksIn(restored, oldRight - grip, oldRight), 0) << "no grip in the restored window's corner";
  SendMessageW(m->Handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  ASSERT_TRUE(PumpUntil([&] { return IsZoomed(m->Handle()) != FALSE; }));
  const test::TPixels maximised = onScreen();
  ASSERT_GT(maximised.Width, oldRight + 2 * grip);
  test::SaveScreenshot(m->Handle(), name + "-maximised");
  EXPECT_EQ(MarksIn(maximised, oldRight - grip, oldRight + 2), 0) << "a grip left where the corner was";
  EXPECT_EQ(MarksIn(maximised, maximised.Width - grip, maximised.Width), 0) << "a grip at the maximised corner";
  SendMessageW(m->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);
  ASSERT_TRUE(PumpUntil([&] { return IsZoomed(m->Handle()) == FALSE; }));
  const test::TPixels back = onScreen();
  EXPECT_GT(MarksIn(back, back.Width - grip, back.Width), 0) << "no grip after restoring";
  m->Free();
  test::PumpPending();
}

TEST(MainLayout, NoSizeGripWhileMaximisedInLightMode) { CheckSizeGrip(0, "size-grip-light"); }

TEST(DarkModeScreens, NoSizeGripWhileMaximisedInDarkMode) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeScreens";
  test::UseStandInDarkModeSupport();
  CheckSizeGrip(1, "size-grip-dark");
}

}  // namespace
}  // namespace lorimand

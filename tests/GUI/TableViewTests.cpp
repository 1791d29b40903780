// The hosts table in the main window, driven by real messages: sorting by every
// column with a thousand hosts, the filter, the selection across refreshes, drag
// to reorder, double-click to edit, the two popup menus, and the copy and save
// actions' text. Screenshots go to screenshots/.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Dialogs.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.HostDialog.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.TableView.h"
#include "GUITestSupport.h"
#include "TableTestSupport.h"

namespace lorimand {
namespace {

using test::PumpUntil;
using test::TWhenOpen;

struct TTableFixture {
  test::TAppData Data;
  TfmMain* Main;
  TTableFixture() {
    Main = MakeForm<TfmMain>(&Application(), *Data.Hosts, *Data.Settings, Data.AutoStart);
    Main->Show();
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(Main->Handle()); }));
    // The hosts keep the results the tests give them: no check pass runs.
    Data.Hosts->StopChecking();
  }
  ~TTableFixture() {
    if (Main) Main->Free();
  }
  std::map<int32_t, std::unique_ptr<THostSnapshot>> Snapshots() {
    std::map<int32_t, std::unique_ptr<THostSnapshot>> byId;
    for (auto& s : Data.Hosts->GetSnapshots()) byId[s->ID] = std::move(s);
    return byId;
  }
  std::vector<int32_t> HostOrder() {
    std::vector<int32_t> ids;
    for (auto& s : Data.Hosts->GetSnapshots()) ids.push_back(s->ID);
    return ids;
  }
};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

// A left click on the header cell of a column, as the mouse makes it.
void ClickHeader(TfmMain* m, int column) {
  int32_t left = 0, right = 0;
  m->TableView->ColumnBounds(column, left, right);
  const int x = (left + right) / 2, y = m->TableView->HeaderHeight() / 2;
  HWND h = m->TableTree->Handle();
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(x, y));
  SendMessageW(h, WM_LBUTTONUP, 0, At(x, y));
}

// Where a host's row is, in client coordinates (its vertical middle, or a point
// Offset pixels from its top).
POINT RowPoint(TfmMain* m, int32_t id, int offset = -1) {
  int32_t top = 0, bottom = 0, left = 0, right = 0;
  EXPECT_TRUE(m->TableView->RowBounds(id, top, bottom)) << id;
  // At the left of the grade column, beside its (empty, centred) text: over a
  // text the drop would be "on" the row.
  m->TableView->ColumnBounds(2, left, right);
  return POINT{left + 4, offset < 0 ? (top + bottom) / 2 : top + offset};
}

// The order shown is sorted by the column's key, ascending or descending.
template <typename TKey>
void ExpectSortedBy(const std::vector<int32_t>& shown,
                    std::map<int32_t, std::unique_ptr<THostSnapshot>>& byId, TKey key, bool descending,
                    const char* what) {
  for (size_t i = 1; i < shown.size(); ++i) {
    auto a = key(*byId[shown[i - 1]]), b = key(*byId[shown[i]]);
    if (descending ? a < b : b < a) {
      ADD_FAILURE() << what << (descending ? " descending" : " ascending") << ": rows " << i - 1 << " and " << i;
      return;
    }
  }
}

TEST(TableView, AThousandHostsSortByEveryColumnFilterAndKeepTheSelection) {
  TTableFixture f;
  TfmMain* m = f.Main;
  test::AddTableHosts(*f.Data.Hosts, 1000);
  m->RefreshTick();
  ASSERT_EQ(m->TableView->VisibleCount(), 1000u);
  auto byId = f.Snapshots();
  const std::vector<int32_t> own = f.HostOrder();
  EXPECT_EQ(m->TableView->ShownIds(), own);
  // The columns fill the client width but for the room of a vertical scroll bar.
  int32_t left = 0, right = 0;
  m->TableView->ColumnBounds(4, left, right);
  RECT client{};
  GetClientRect(m->TableTree->Handle(), &client);
  // (Columns only grow: they keep the width they had before the scroll bar came.)
  const bool bar = (GetWindowLongPtrW(m->TableTree->Handle(), GWL_STYLE) & WS_VSCROLL) != 0;
  EXPECT_EQ(right, client.right + (bar ? GetSystemMetrics(SM_CXVSCROLL) : 0) - GetSystemMetrics(SM_CXVSCROLL));

  // Every column: ascending, then descending; the third click of the last one
  // goes back to the hosts' own order and lets rows be dragged again.
  struct TColumnKey {
    int Column;
    std::function<std::string(const THostSnapshot&)> Text;
    std::function<double(const THostSnapshot&)> Number;
  };
  const TColumnKey keys[] = {
      {0, [](const THostSnapshot& s) { return Upper(s.GetDisplayName()); }, nullptr},
      {1, [](const THostSnapshot& s) { return Upper(s.Address); }, nullptr},
      {2, nullptr, [](const THostSnapshot& s) { return static_cast<unsigned char>(s.Grade); }},
      {3, nullptr, [](const THostSnapshot& s) { return s.NotAfter; }},
      {4, nullptr, [](const THostSnapshot& s) { return static_cast<int>(s.Status); }},
  };
  for (const TColumnKey& k : keys) {
    for (bool descending : {false, true}) {
      ClickHeader(m, k.Column);
      ASSERT_EQ(m->TableView->SortColumn(), k.Column);
      ASSERT_EQ(m->TableView->SortDescending(), descending);
      EXPECT_FALSE(m->TableView->DragEnabled());
      std::vector<int32_t> shown = m->TableView->ShownIds();
      ASSERT_EQ(std::set<int32_t>(shown.begin(), shown.end()), std::set<int32_t>(own.begin(), own.end()));
      if (k.Text) ExpectSortedBy(shown, byId, k.Text, descending, "text column");
      else ExpectSortedBy(shown, byId, k.Number, descending, "number column");
      // A refresh with the same hosts keeps the order.
      m->RefreshTick();
      EXPECT_EQ(m->TableView->ShownIds(), shown);
    }
    if (k.Column == 3) {
      test::SaveScreenshot(m->Handle(), "table-sorted-by-expiry");
    }
  }
  ClickHeader(m, 4);
  EXPECT_EQ(m->TableView->SortColumn(), -1);
  EXPECT_TRUE(m->TableView->DragEnabled());
  EXPECT_EQ(m->TableView->ShownIds(), own);

  // Sorted by name, two hosts selected: a refresh with the same hosts keeps the
  // selection and the scroll position.
  ClickHeader(m, 0);
  const int32_t expiring = own[1], ok = own[7];
  ASSERT_EQ(byId[expiring]->Status, csExpiring);
  ASSERT_EQ(byId[ok]->Status, csOK);
  m->TableView->SelectIds({expiring, ok});
  int32_t top = 0, bottom = 0, topAfter = 0;
  ASSERT_TRUE(m->TableView->RowBounds(m->TableView->ShownIds()[0], top, bottom));
  m->RefreshTick();
  EXPECT_EQ(m->TableView->GetSelectedHostIds().size(), 2u);
  ASSERT_TRUE(m->TableView->RowBounds(m->TableView->ShownIds()[0], topAfter, bottom));
  EXPECT_EQ(topAfter, top);

  // The filter "expir" shows the expiring and expired hosts by their status text.
  SetWindowTextW(m->TableFilter->Handle(), L"EXPIR");
  std::set<int32_t> expected;
  for (auto& [id, s] : byId)
    if (s->Status == csExpiring || s->Status == csExpired) expected.insert(id);
  ASSERT_TRUE(PumpUntil([&] { return m->TableView->VisibleCount() == expected.size(); }));
  std::vector<int32_t> shown = m->TableView->ShownIds();
  EXPECT_EQ(std::set<int32_t>(shown.begin(), shown.end()), expected);
  // The hidden selected host is not acted on.
  EXPECT_EQ(m->TableView->GetSelectedHostIds(), std::vector<int32_t>{expiring});
  EXPECT_EQ(m->GetSelectedSnapshot()->ID, expiring);

  // A refresh in which one host went and another came rebuilds the rows: the
  // selection stays on the hosts still there, the filter and the sort stay.
  const int32_t gone = own[2];  // expired: shown under the filter
  f.Data.Hosts->DeleteHost(gone);
  THost* added = f.Data.Hosts->AddHost("new-expiry.example", 443, "");
  m->RefreshTick();
  byId = f.Snapshots();
  shown = m->TableView->ShownIds();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), gone), 0);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), added->ID), 1);  // its address matches
  EXPECT_EQ(shown.size(), expected.size());
  ExpectSortedBy(shown, byId, [](const THostSnapshot& s) { return Upper(s.GetDisplayName()); }, false, "name");
  EXPECT_EQ(m->TableView->GetSelectedHostIds(), std::vector<int32_t>{expiring});

  // Without the filter the other selected host is shown and selected again.
  SetWindowTextW(m->TableFilter->Handle(), L"");
  ASSERT_TRUE(PumpUntil([&] { return m->TableView->VisibleCount() == 1000u; }));
  std::vector<int32_t> selected = m->TableView->GetSelectedHostIds();
  EXPECT_EQ(std::set<int32_t>(selected.begin(), selected.end()), (std::set<int32_t>{expiring, ok}));
  test::PumpPending();
  test::SaveScreenshot(m->Handle(), "table");
}

TEST(TableView, DraggingRowsReordersTheHostsOnlyWhileUnsorted) {
  TTableFixture f;
  TfmMain* m = f.Main;
  for (const char* a : {"a.example", "b.example", "c.example", "d.example", "e.example"})
    f.Data.Hosts->AddHost(a, 443, "");
  m->RefreshViews();
  const std::vector<int32_t> ids = f.HostOrder();
  HWND h = m->TableTree->Handle();
  auto drag = [&](int32_t from, int32_t to, bool above) {
    const POINT start = RowPoint(m, from);
    int32_t top = 0, bottom = 0;
    ASSERT_TRUE(m->TableView->RowBounds(to, top, bottom));
    const POINT end{start.x, above ? top + 2 : bottom - 2};
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(start.x, start.y));
    for (int step = 1; step <= 6; ++step) {
      const int y = start.y + (end.y - start.y) * step / 6;
      SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(start.x + step, y));
    }
    SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(end.x, end.y));
    SendMessageW(h, WM_LBUTTONUP, 0, At(end.x, end.y));
    test::PumpPending();
  };
  // a and b dragged below d: both move after it in their order; the host
  // manager stores the order and the next refresh shows it.
  m->TableView->SelectIds({ids[0], ids[1]});
  drag(ids[0], ids[3], false);
  const std::vector<int32_t> moved{ids[2], ids[3], ids[0], ids[1], ids[4]};
  EXPECT_EQ(m->TableView->ShownIds(), moved);
  EXPECT_EQ(f.HostOrder(), moved);
  m->RefreshTick();
  EXPECT_EQ(m->TableView->ShownIds(), moved);
  // e dropped above c goes before it.
  m->TableView->SelectIds({ids[4]});
  drag(ids[4], ids[2], true);
  const std::vector<int32_t> moved2{ids[4], ids[2], ids[3], ids[0], ids[1]};
  EXPECT_EQ(f.HostOrder(), moved2);
  // A refresh while a row is being dragged leaves the rows alone until the drop;
  // the host added meanwhile comes with the next refresh.
  {
    m->TableView->SelectIds({ids[0]});
    const POINT start = RowPoint(m, ids[0]);
    const POINT end = RowPoint(m, ids[1], 2);
    SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(start.x, start.y));
    SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(start.x, start.y - 10));
    SendMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, At(end.x, end.y));
    f.Data.Hosts->AddHost("f.example", 443, "");
    m->RefreshTick();
    EXPECT_EQ(m->TableView->VisibleCount(), 5u);
    SendMessageW(h, WM_LBUTTONUP, 0, At(end.x, end.y));
    test::PumpPending();
    m->RefreshTick();
    EXPECT_EQ(m->TableView->VisibleCount(), 6u);
    EXPECT_EQ(m->TableView->ShownIds(), f.HostOrder());
    f.Data.Hosts->DeleteHost(f.HostOrder().back());
    m->RefreshTick();
  }
  const std::vector<int32_t> moved3 = f.HostOrder();
  // Sorted by a column, rows do not drag.
  ClickHeader(m, 1);
  const std::vector<int32_t> sorted = m->TableView->ShownIds();
  m->TableView->SelectIds({ids[0]});
  drag(ids[0], ids[4], false);
  EXPECT_EQ(m->TableView->ShownIds(), sorted);
  EXPECT_EQ(f.HostOrder(), moved3);
}

TEST(TableView, DoubleClickEditsAndEachPopupHasItsPlace) {
  TTableFixture f;
  TfmMain* m = f.Main;
  f.Data.Hosts->AddHost("shop.example.com", 443, "Shop");
  m->RefreshViews();
  const int32_t id = f.HostOrder()[0];
  HWND h = m->TableTree->Handle();
  // A double click on the row opens the edit dialog for its host.
  std::string caption, address;
  TWhenOpen cancel(
      [] {
        for (size_t i = 0; i < Application().FormCount(); ++i)
          if (auto* d = dynamic_cast<TfmHostDialog*>(Application().Forms(i));
              d && d->Modal() && d->HandleAllocated() && IsWindowVisible(d->Handle()))
            return d->Handle();
        return HWND{};
      },
      [&](HWND dialog) {
        caption = WindowTextUtf8(dialog);
        for (size_t i = 0; i < Application().FormCount(); ++i)
          if (auto* d = dynamic_cast<TfmHostDialog*>(Application().Forms(i)); d && d->Handle() == dialog) {
            address = d->leAddress->Text();
            PostMessageW(d->btCancel->Handle(), BM_CLICK, 0, 0);
          }
      });
  const POINT p = RowPoint(m, id);
  SendMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, At(p.x, p.y));
  SendMessageW(h, WM_LBUTTONUP, 0, At(p.x, p.y));
  SendMessageW(h, WM_LBUTTONDBLCLK, MK_LBUTTON, At(p.x, p.y));
  SendMessageW(h, WM_LBUTTONUP, 0, At(p.x, p.y));
  ASSERT_TRUE(PumpUntil([&] { return cancel.Done; }));
  test::PumpPending();
  EXPECT_EQ(caption, "Edit Host");
  EXPECT_EQ(address, "shop.example.com");

  // A right click shows the host menu; the menu key shows the copy menu.
  auto closeMenu = [] {
    return std::make_unique<TWhenOpen>(
        [] {
          HWND menu = FindWindowW(L"#32768", nullptr);
          return menu && IsWindowVisible(menu) ? menu : HWND{};
        },
        [](HWND) { EndMenu(); });
  };
  {
    auto close = closeMenu();
    const POINT screen = m->TableTree->ClientToScreen(p);
    SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), At(screen.x, screen.y));
    EXPECT_TRUE(close->Done);
  }
  EXPECT_EQ(m->pmHost->PopupComponent, m->TableTree);
  EXPECT_EQ(m->TableTree->CopyActions, nullptr);
  {
    auto close = closeMenu();
    SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), -1);
    EXPECT_TRUE(close->Done);
  }
  ASSERT_NE(m->TableTree->CopyActions, nullptr);
  std::vector<std::string> captions;
  for (size_t i = 0; i < m->TableTree->CopyActions->ActionCount(); ++i)
    captions.push_back(m->TableTree->CopyActions->Actions(i)->Caption());
  EXPECT_EQ(captions, (std::vector<std::string>{"Copy", "Copy Line", "Name", "Host", "Grade", "Expires", "Status",
                                                "Copy All", "Save to File..."}));
}

TAction* CopyAction(TfmMain* m, const std::string& caption) {
  for (size_t i = 0; i < m->TableTree->CopyActions->ActionCount(); ++i)
    if (m->TableTree->CopyActions->Actions(i)->Caption() == caption) return m->TableTree->CopyActions->Actions(i);
  return nullptr;
}

TEST(TableView, CopyAndSaveToFileWriteTheVisibleRows) {
  TTableFixture f;
  TfmMain* m = f.Main;
  test::TTempFolder folder;
  HWND h = m->TableTree->Handle();
  // The copy popup, built by the menu key while the table is empty: nothing to copy.
  {
    TWhenOpen close(
        [] {
          HWND menu = FindWindowW(L"#32768", nullptr);
          return menu && IsWindowVisible(menu) ? menu : HWND{};
        },
        [](HWND) { EndMenu(); });
    SendMessageW(h, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(h), -1);
  }
  ASSERT_NE(m->TableTree->CopyActions, nullptr);
  for (const char* caption : {"Copy Line", "Copy All", "Save to File..."}) {
    TAction* a = CopyAction(m, caption);
    ASSERT_NE(a, nullptr) << caption;
    a->Update();
    EXPECT_FALSE(a->Enabled()) << caption;
  }
  f.Data.Hosts->AddHost("books.example", 443, "B\xC3\xBC" "cher");
  f.Data.Hosts->AddHost("secret.invalid", 443, "Hidden");
  f.Data.Hosts->AddHost("zeta.example.net", 8443, "");
  m->RefreshViews();
  SetWindowTextW(m->TableFilter->Handle(), L"example");
  ASSERT_TRUE(PumpUntil([&] { return m->TableView->VisibleCount() == 2; }));
  CopyAction(m, "Copy All")->Update();
  EXPECT_TRUE(CopyAction(m, "Copy All")->Enabled());
  CopyAction(m, "Copy Line")->Update();
  EXPECT_FALSE(CopyAction(m, "Copy Line")->Enabled());

  // Save to File: UTF-8 without byte-order mark, cells joined by TAB, the empty
  // grade cell kept, every line ended by CR LF; the hidden row is left out.
  const std::string file = folder.File("table.txt");
  {
    std::ofstream old(file, std::ios::binary);
    old << "an older, longer file that must be replaced entirely";
  }
  m->TableTree->OnAskSaveFileName = [&] { return file; };
  TAction* save = CopyAction(m, "Save to File...");
  save->Update();
  ASSERT_TRUE(save->Execute());
  std::string bytes;
  {
    std::ifstream in(file, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_EQ(bytes,
            "B\xC3\xBC" "cher\tbooks.example\t\t-\tPending\r\n"
            "zeta.example.net\tzeta.example.net:8443\t\t-\tPending\r\n");
  // Cancelling the dialog writes nothing.
  std::filesystem::remove(file);
  m->TableTree->OnAskSaveFileName = [] { return std::string(); };
  save->Execute();
  EXPECT_FALSE(std::filesystem::exists(file));

  // Copy All: the same rows, trimmed at both ends; a column of the selection.
  CopyAction(m, "Copy All")->Execute();
  EXPECT_EQ(Clipboard().AsText(),
            "B\xC3\xBC" "cher\tbooks.example\t\t-\tPending\r\nzeta.example.net\tzeta.example.net:8443\t\t-\tPending");
  m->TableView->SelectIds({f.HostOrder()[2]});
  TAction* host = CopyAction(m, "Host");
  host->Update();
  ASSERT_TRUE(host->Execute());
  EXPECT_EQ(Clipboard().AsText(), "zeta.example.net:8443");
  ASSERT_TRUE(CopyAction(m, "Copy Line")->Execute());
  EXPECT_EQ(Clipboard().AsText(), "zeta.example.net\tzeta.example.net:8443\t\t-\tPending");
}

}  // namespace
}  // namespace lorimand

namespace lorimand {
namespace {

// Whether a rectangle of the window holds a pixel within a few steps of a colour.
bool HasColour(const test::TPixels& pixels, RECT r, COLORREF colour, int tolerance = 12) {
  for (int y = std::max<LONG>(r.top, 0); y < std::min<LONG>(r.bottom, pixels.Height); ++y)
    for (int x = std::max<LONG>(r.left, 0); x < std::min<LONG>(r.right, pixels.Width); ++x) {
      const COLORREF c = pixels.At(x, y);
      if (std::abs(GetRValue(c) - GetRValue(colour)) <= tolerance &&
          std::abs(GetGValue(c) - GetGValue(colour)) <= tolerance &&
          std::abs(GetBValue(c) - GetBValue(colour)) <= tolerance)
        return true;
    }
  return false;
}

// The status image in the first column of each row: OK, expiring, the three
// certificate problems, unreachable, TLS failure, pending and checking draw images
// 0, 1, 2, 2, 2, 3, 4, 5 and 6 of the status list.
TEST(TableView, EachStatusDrawsItsImageInTheFirstColumn) {
  TTableFixture f;
  TfmMain* m = f.Main;
  const std::pair<TCertStatus, int> cases[] = {{csOK, 0},         {csExpiring, 1},   {csExpired, 2},
                                               {csChainError, 2}, {csMismatch, 2},   {csUnreachable, 3},
                                               {csTLSError, 4},   {csPending, 5},    {csChecking, 6}};
  std::vector<int32_t> ids;
  for (size_t i = 0; i < std::size(cases); ++i)
    ids.push_back(f.Data.Hosts->AddHost("host" + std::to_string(i) + ".example", 443, "")->ID);
  {
    THostListLock lock(*f.Data.Hosts);
    for (size_t i = 0; i < std::size(cases); ++i) f.Data.Hosts->FindHost(ids[i])->Status = cases[i].first;
  }
  m->acShowDetailPanel->Execute();  // room for every row
  m->RefreshViews();
  test::PumpPending();
  UpdateWindow(m->TableTree->Handle());
  const test::TPixels pixels = test::CapturePixels(m->TableTree->Handle());
  // Each image as the list draws it on the table's background.
  const int size = m->ilStatus->Width();
  ASSERT_GE(m->ilStatus->Count(), 7);
  std::vector<std::vector<COLORREF>> images;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, size, size);
  HGDIOBJ old = SelectObject(dc, bitmap);
  HBRUSH background = CreateSolidBrush(m->TableTree->EffectiveColor());
  for (int index = 0; index < 7; ++index) {
    RECT all{0, 0, size, size};
    FillRect(dc, &all, background);
    m->ilStatus->Draw(dc, 0, 0, index);
    std::vector<COLORREF> image;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) image.push_back(GetPixel(dc, x, y));
    images.push_back(std::move(image));
  }
  DeleteObject(background);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  int32_t nameLeft = 0, nameRight = 0;
  m->TableView->ColumnBounds(0, nameLeft, nameRight);
  // The image whose pixels appear whole somewhere in the row's name cell, or -1.
  auto shownImage = [&](int32_t top, int32_t bottom) {
    for (int index = 0; index < 7; ++index)
      for (int y0 = top; y0 + size <= bottom; ++y0)
        for (int x0 = nameLeft; x0 + size <= std::min(nameLeft + 60, nameRight); ++x0) {
          bool same = true;
          for (int y = 0; y < size && same; ++y)
            for (int x = 0; x < size && same; ++x) same = pixels.At(x0 + x, y0 + y) == images[index][y * size + x];
          if (same) return index;
        }
    return -1;
  };
  test::SaveScreenshot(m->Handle(), "table-status-images");
  for (size_t i = 0; i < std::size(cases); ++i) {
    int32_t top = 0, bottom = 0;
    ASSERT_TRUE(m->TableView->RowBounds(ids[i], top, bottom));
    EXPECT_EQ(shownImage(top, bottom), cases[i].second) << CertStatusToText(cases[i].first);
  }
}

TEST(TableView, BadgesAndTextsAreDrawnInTheirColours) {
  TTableFixture f;
  TfmMain* m = f.Main;
  test::AddTableHosts(*f.Data.Hosts, 7);
  m->RefreshViews();
  m->acShowDetailPanel->Execute();  // room for every row
  test::PumpPending();
  UpdateWindow(m->TableTree->Handle());
  const test::TPixels pixels = test::CapturePixels(m->TableTree->Handle());
  test::SaveScreenshot(m->Handle(), "table-colours");
  auto byId = f.Snapshots();
  int32_t gradeLeft = 0, gradeRight = 0, statusLeft = 0, statusRight = 0;
  m->TableView->ColumnBounds(2, gradeLeft, gradeRight);
  m->TableView->ColumnBounds(4, statusLeft, statusRight);
  for (int32_t id : m->TableView->ShownIds()) {
    const THostSnapshot& s = *byId[id];
    int32_t top = 0, bottom = 0;
    ASSERT_TRUE(m->TableView->RowBounds(id, top, bottom));
    const TColor grade = GradeToColor(s.Grade);
    if (s.Grade != NoGrade)
      EXPECT_TRUE(HasColour(pixels, RECT{gradeLeft, top, gradeRight, bottom}, grade & 0xFFFFFF))
          << "grade badge of " << s.Address;
    else
      EXPECT_FALSE(HasColour(pixels, RECT{gradeLeft, top, gradeRight, bottom}, RGB(0xEF, 0x44, 0x44)))
          << "no badge for " << s.Address;
    // A disabled host's texts are grey; the others show the status colour, made
    // readable on the table's background.
    const COLORREF status = ReadableTextColorRef(
        s.Enabled ? (CertStatusToColor(s.Status) & 0xFFFFFF) : RGB(0x80, 0x80, 0x80), m->TableTree->EffectiveColor());
    EXPECT_TRUE(HasColour(pixels, RECT{statusLeft, top, statusRight, bottom}, status, 40))
        << "status text of " << s.Address;
  }
}

}  // namespace
}  // namespace lorimand

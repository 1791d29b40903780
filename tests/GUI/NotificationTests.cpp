// The notification popup: its page for the changes, its place beside the task bar
// (or in the work area's corner when the bar's place is unknown, as under Wine), no
// focus taken, one popup at a time, closing at the fifth timer tick, and a click by
// a real mouse message that closes it and selects the host in the main window.

#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "Core/Common.Lang.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.ExtCtrls.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.Notification.h"
#include "GUITestSupport.h"
#include "Velloma/View/Velloma.HtmlView.h"

namespace lorimand {
namespace {

using K = TStatusChangeKind;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(NotificationPage, LinesDotAndNames) {
  // One expired and two errors: the expired line first, then the plural error line.
  std::string page = BuildNotificationPage({{"b.example", K::sckError}, {"a.example", K::sckExpired},
                                            {"c.example", K::sckError}},
                                           0x808080, 0xFFFFFF);
  EXPECT_TRUE(Has(page, "<span class=\"dot\" style=\"background: #E75329;\"></span>"));
  EXPECT_TRUE(Has(page, ">a.example certificate expired<br>2 hosts have errors: b.example, c.example</div>")) << page;
  EXPECT_TRUE(Has(page, "background: #808080; color: #FFFFFF; }"));
  // Five expiring: three names and "... and 2 more" straight after them.
  TStatusChangeList five;
  for (const char* n : {"h1", "h2", "h3", "h4", "h5"}) five.push_back({n, K::sckExpiring});
  page = BuildNotificationPage(five, 0, 0);
  EXPECT_TRUE(Has(page, ">5 certificates expiring: h1, h2, h3... and 2 more</div>")) << page;
  EXPECT_TRUE(Has(page, "background: #FFC61A;"));
  // Dot colours by the worst kind; a name with markup is shown literally.
  EXPECT_TRUE(Has(BuildNotificationPage({{"x", K::sckRecovery}}, 0, 0), "background: #63BE1E;"));
  EXPECT_TRUE(Has(BuildNotificationPage({{"x", K::sckRecovery}, {"y", K::sckError}}, 0, 0), "background: #EF4444;"));
  page = BuildNotificationPage({{"<b>evil</b> & co", K::sckRecovery}}, 0, 0);
  EXPECT_TRUE(Has(page, ">&lt;b&gt;evil&lt;/b&gt; &amp; co recovered</div>")) << page;
  EXPECT_FALSE(Has(page, "<b>"));
}

TEST(NotificationPlace, BesideTheTaskbarOrInTheWorkArea) {
  const RECT work{0, 0, 1920, 1040};
  struct TCase {
    bool Known;
    UINT Edge;
    RECT Bar;
    POINT At;
  } cases[] = {
      {true, ABE_BOTTOM, {0, 1040, 1920, 1080}, {1592, 912}},  // 1920 - 320 - 8, 1040 - 120 - 8
      {true, ABE_TOP, {0, 0, 1920, 40}, {1592, 48}},
      {true, ABE_LEFT, {0, 0, 60, 1080}, {68, 952}},
      {true, ABE_RIGHT, {1860, 0, 1920, 1080}, {1532, 952}},
      {false, ABE_BOTTOM, {0, 1040, 1920, 1080}, {1592, 912}},  // from the work area
      {true, ABE_BOTTOM, {0, 0, 0, 0}, {1592, 912}},             // an empty bar tells nothing
      {true, 7, {0, 1040, 1920, 1080}, {1592, 912}},
  };
  for (const TCase& c : cases) {
    const RECT area = c.Known ? work : RECT{0, 0, 1920, 1040};
    const POINT p = NotificationPosition(c.Known, c.Edge, c.Bar, area, 320, 120);
    EXPECT_EQ(p.x, c.At.x) << c.Edge << c.Known;
    EXPECT_EQ(p.y, c.At.y) << c.Edge << c.Known;
  }
}

// Every popup window of this process that is visible.
int VisiblePopups() {
  int n = 0;
  for (size_t i = 0; i < Application().FormCount(); ++i)
    if (auto* f = dynamic_cast<TfmNotification*>(Application().Forms(i));
        f && f->HandleAllocated() && IsWindowVisible(f->Handle()))
      ++n;
  return n;
}

TEST(NotificationPopup, PlacedWithoutFocusOneAtATimeClosesAtTheFifthTick) {
  SetNotificationPresenter({});
  // A window the user works in keeps the focus.
  TForm* work = MakeForm<TForm>(&Application());
  work->SetBounds(50, 50, 300, 200);
  work->Show();
  SetForegroundWindow(work->Handle());
  ASSERT_TRUE(test::PumpUntil([&] { return GetForegroundWindow() == work->Handle(); }));

  ShowNotification({{"one.example", K::sckExpired, 1}});
  TfmNotification* first = TfmNotification::Current();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(first->Handle()); }));
  test::PumpPending();
  EXPECT_EQ(GetForegroundWindow(), work->Handle());
  EXPECT_TRUE(GetWindowLongPtrW(first->Handle(), GWL_EXSTYLE) & WS_EX_NOACTIVATE);
  EXPECT_TRUE(GetWindowLongPtrW(first->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  // Where the table says for what the system answers about the task bar.
  APPBARDATA bar{};
  bar.cbSize = sizeof bar;
  const bool known = SHAppBarMessage(ABM_GETTASKBARPOS, &bar) != 0;
  RECT area{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
  RECT placed{};
  GetWindowRect(first->Handle(), &placed);
  EXPECT_EQ(RectWidth(placed), 320);
  EXPECT_EQ(RectHeight(placed), 120);
  const POINT expected = NotificationPosition(known, bar.uEdge, bar.rc, area, 320, 120);
  EXPECT_EQ(placed.left, expected.x);
  EXPECT_EQ(placed.top, expected.y);
  if (!known || IsRectEmpty(&bar.rc)) {  // Wine: the work area's corner
    EXPECT_EQ(placed.right, area.right - 8);
    EXPECT_EQ(placed.bottom, area.bottom - 8);
  }
  test::SaveScreenshot(first->Handle(), "notification");

  // A second one closes the first: one popup on screen.
  ShowNotification({{"two.example", K::sckRecovery, 2}, {"three.example", K::sckRecovery, 3}});
  TfmNotification* second = TfmNotification::Current();
  ASSERT_NE(second, nullptr);
  // Read before any message is handled: on a busy machine a second may pass in the
  // pump below, and the popup's own timer would tick once.
  EXPECT_EQ(second->Ticks(), 0);
  EXPECT_EQ(second->Timer()->Interval(), 1000u);
  EXPECT_TRUE(second->Timer()->Enabled());
  // The timer closes it at the fifth tick: driven here rather than waited for, so
  // its own ticks are stopped.
  second->Timer()->SetEnabled(false);
  const int32_t ticksBefore = second->Ticks();
  test::PumpPending();
  EXPECT_EQ(VisiblePopups(), 1);
  EXPECT_EQ(second->Ticks(), ticksBefore);
  for (int i = 0; i < 4; ++i) second->TimerTick(nullptr);
  EXPECT_EQ(TfmNotification::Current(), second);
  EXPECT_TRUE(IsWindowVisible(second->Handle()));
  second->TimerTick(nullptr);
  EXPECT_EQ(TfmNotification::Current(), nullptr);
  ASSERT_TRUE(test::PumpUntil([] { return VisiblePopups() == 0; }));
  // The next notification opens again (the closed popup is reused, made visible anew).
  ShowNotification({{"four.example", K::sckExpiring, 4}});
  ASSERT_NE(TfmNotification::Current(), nullptr);
  EXPECT_EQ(TfmNotification::Current()->Ticks(), 0);
  EXPECT_TRUE(TfmNotification::Current()->Timer()->Enabled());
  ASSERT_TRUE(test::PumpUntil([] { return VisiblePopups() == 1; }));
  TfmNotification::Current()->CloseClick(nullptr);
  ASSERT_TRUE(test::PumpUntil([] { return VisiblePopups() == 0; }));
  // An empty list shows nothing.
  ShowNotification({});
  EXPECT_EQ(TfmNotification::Current(), nullptr);
  work->Free();
}

// A real click on the popup closes it and selects its first host in the main window.
TEST(NotificationPopup, ClickSelectsTheHostInTheMainWindow) {
  SetNotificationPresenter({});
  test::TAppData data;
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  m->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()); }));
  m->SetViewMode(1);
  for (int i = 0; i < 4; ++i) data.Hosts->AddHost("host" + std::to_string(i) + ".example.com", 443, "");
  m->RefreshViews();
  const int32_t id = data.Hosts->GetSnapshots()[2]->ID;
  ShowNotification({{"host2.example.com", K::sckExpired, id}, {"host3.example.com", K::sckError, -1}});
  TfmNotification* popup = TfmNotification::Current();
  ASSERT_NE(popup, nullptr);
  // The click is what closes it here: on a busy machine its own five seconds could
  // run out before the click arrives.
  popup->Timer()->SetEnabled(false);
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(popup->Handle()); }));
  test::PumpPending();
  test::PostClick(popup->View()->Handle(), 100, 60);
  ASSERT_TRUE(test::PumpUntil([] { return VisiblePopups() == 0; }));
  EXPECT_EQ(TfmNotification::Current(), nullptr);
  ASSERT_NE(m->TilesList->GetSelectedSnapshot(), nullptr);
  EXPECT_EQ(m->TilesList->GetSelectedSnapshot()->ID, id);
  EXPECT_NE(m->DetailPanel->LastHtml().find("host2.example.com"), std::string::npos);
}

}  // namespace
}  // namespace lorimand

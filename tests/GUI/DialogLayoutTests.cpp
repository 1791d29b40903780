// The dialogs' designed sizes at 96 DPI and after a move to a 144 DPI monitor.

#include <windows.h>

#include <gtest/gtest.h>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Dialogs.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.HostDialog.h"
#include "FormsTestSupport.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

std::string Box(TControl* c) {
  return std::to_string(c->Left()) + "," + std::to_string(c->Top()) + " " + std::to_string(c->Width()) + "x" +
         std::to_string(c->Height());
}

void MoveTo144Dpi(TForm* form) {
  RECT r{};
  GetWindowRect(form->Handle(), &r);
  RECT suggested{r.left, r.top, r.left + RectWidth(r) * 3 / 2, r.top + RectHeight(r) * 3 / 2};
  SendMessageW(form->Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
}

TEST(DialogLayout, HostDialogAt96And144Dpi) {
  test::TTestForm<TfmHostDialog> holder;
  auto* d = holder.Form;
  d->SelectPortPreset(d->sePort->Value());  // as the Add Host command shows it
  d->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(d->Handle()); }));
  RECT client{};
  GetClientRect(d->Handle(), &client);
  EXPECT_EQ(client.right, 385);
  EXPECT_EQ(client.bottom, 240);
  // Buttons at least 85 x 25, Cancel 15 px from the right edge, OK 15 px left of it.
  EXPECT_EQ(Box(d->btCancel), "285,12 85x25");
  EXPECT_EQ(d->btOK->Left() + d->btOK->Width() + 15, d->btCancel->Left());
  EXPECT_GE(d->btOK->Width(), 85);
  EXPECT_EQ(Box(d->pnButtons), "0,190 385x50");
  MoveTo144Dpi(d);
  EXPECT_EQ(d->GetPPI(), 144);
  GetClientRect(d->Handle(), &client);
  EXPECT_EQ(client.right, 578);  // 385 x 1.5, halves up
  EXPECT_EQ(client.bottom, 360);
  EXPECT_EQ(Box(d->pnButtons), "0,285 578x75");
  // Left edge and right distance are scaled each on its own (both round 0.5 up):
  // 85 at 150 % may come out a pixel short.
  EXPECT_NEAR(d->btCancel->Width(), ScaleDesigned(85, 144), 1);
  EXPECT_EQ(d->btCancel->Left() + d->btCancel->Width(), 578 - 23);
  test::PumpPending();
  // The chosen port preset survives the move to another resolution.
  EXPECT_EQ(d->cbPortPreset->ItemIndex(), 0);
  EXPECT_EQ(SendMessageW(d->cbPortPreset->Handle(), CB_GETCURSEL, 0, 0), 0);
  test::SaveScreenshot(d->Handle(), "host-dialog-144dpi");
}

TEST(DialogLayout, AboutLogoIsDrawnAtTheDevicePixelSize) {
  test::TTestForm<TfmAbout> holder;
  auto* a = holder.Form;
  a->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(a->Handle()); }));
  EXPECT_EQ(Box(a->pbLogo), "15,15 64x64");
  EXPECT_EQ(Box(a->btOK), "352,175 80x30");
  MoveTo144Dpi(a);
  // At 150 % the logo's box, and the bitmap drawn for it, is 96 x 96.
  EXPECT_EQ(Box(a->pbLogo), "23,23 96x96");
  auto image = DrawApplicationImage(a->pbLogo->Width(), a->pbLogo->Height());
  EXPECT_EQ(image->Width(), 96);
  // Drawn, not empty: the middle of the picture is opaque.
  EXPECT_EQ(image->GetPixel(48, 20).Alpha, 255);
  test::PumpPending();
  RedrawWindow(a->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  test::SaveScreenshot(a->Handle(), "about-144dpi");
}

// The system's message box (light mode) with the library's words on its buttons:
// words longer than the system's buttons hold widen all of them alike, in one row
// inside the box, each word whole; the button pressed is answered.
TEST(MessageBoxes, SystemBoxShowsTheLibrarysWordsWithRoomForThem) {
  const auto captions = MessageButtonCaption;
  const auto entry = TaskDialogIndirectEntry;
  TaskDialogIndirectEntry = nullptr;
  struct TCase {
    UINT Flags;
    std::vector<std::pair<int, std::string>> Words;
    int Answer;
    const char* Screenshot;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, {{IDYES, "Ja, unbedingt jetzt gleich"}, {IDNO, "Nein, lieber ein andermal"}}, IDNO,
       "message-box-long-words"},
      {MB_OKCANCEL | MB_ICONWARNING, {{IDOK, "Gut"}, {IDCANCEL, "Lieber nicht"}}, IDOK, "message-box-short-words"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Screenshot);
    MessageButtonCaption = [&](int id) {
      for (const auto& [i, w] : c.Words)
        if (i == id) return w;
      return std::string("?");
    };
    bool read = false;
    test::TWhenOpen box([] { return test::FindDialog(L"Words"); },
                        [&](HWND h) {
                          RECT client;
                          GetClientRect(h, &client);
                          RECT previous{-1, -1, -1, -1};
                          for (const auto& [id, word] : c.Words) {
                            HWND button = GetDlgItem(h, id);
                            ASSERT_NE(button, nullptr) << id;
                            EXPECT_EQ(WindowTextUtf8(button), word);
                            RECT r;
                            GetWindowRect(button, &r);
                            MapWindowPoints(nullptr, h, reinterpret_cast<POINT*>(&r), 2);
                            HDC dc = GetDC(button);
                            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
                            const std::wstring wide = Utf8ToWide(word);
                            RECT text{0, 0, 0, 0};
                            DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &text, DT_CALCRECT | DT_SINGLELINE);
                            SelectObject(dc, old);
                            ReleaseDC(button, dc);
                            EXPECT_GE(RectWidth(r), text.right + 8) << word << " is cut";
                            EXPECT_GE(r.left, 0);
                            EXPECT_LE(r.right, client.right);
                            if (previous.right >= 0) {
                              EXPECT_EQ(r.top, previous.top);
                              EXPECT_GT(r.left, previous.right) << "buttons overlap";
                              EXPECT_EQ(RectWidth(r), RectWidth(previous));
                            }
                            previous = r;
                          }
                          test::SaveScreenshot(h, c.Screenshot);
                          read = true;
                          PostMessageW(h, WM_COMMAND, static_cast<WPARAM>(c.Answer), 0);
                        });
    EXPECT_EQ(ShowMessageBox(nullptr, "Which one?", "Words", c.Flags), c.Answer);
    EXPECT_TRUE(read);
  }
  MessageButtonCaption = captions;
  TaskDialogIndirectEntry = entry;
}

}  // namespace
}  // namespace lorimand

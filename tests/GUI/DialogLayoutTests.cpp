// The dialogs' designed sizes at 96 DPI and after a move to a 144 DPI monitor.

#include <windows.h>

#include <gtest/gtest.h>

#include "Forms/Forms.Application.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.HostDialog.h"
#include "FormsTestSupport.h"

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

}  // namespace
}  // namespace lorimand

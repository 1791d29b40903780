// The About window's feedback line holds three emoji. It is drawn with the
// system's message font through GDI, so the characters that font lacks come from
// the fonts the system links to it (on Windows, Segoe UI links the emoji and symbol
// faces). A screenshot for a reviewer shows what this system draws.

#include <windows.h>

#include <gtest/gtest.h>

#include "Forms/Forms.Application.h"
#include "FormsTestSupport.h"
#include "GUI/GUI.AboutForm.h"

namespace lorimand {
namespace {

TEST(AboutFont, FeedbackLineUsesTheSystemMessageFont) {
  test::TTestForm<TfmAbout> holder;
  TfmAbout* a = holder.Form;
  a->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(a->Handle()); }));
  test::PumpPending();
  RedrawWindow(a->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  test::PumpPending();
  test::SaveScreenshot(a->Handle(), "about");

  // No face of our own: the system's message font, and with it the system's links.
  EXPECT_EQ(a->lbFeedback->Font().Name(), "");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  char face[LF_FACESIZE * 3] = {};
  WideCharToMultiByte(CP_UTF8, 0, metrics.lfMessageFont.lfFaceName, -1, face, sizeof face, nullptr, nullptr);
  EXPECT_EQ(DefaultFontName(), face);
  EXPECT_EQ(a->lbFeedback->Caption().rfind("\xF0\x9F\x92\xAC Questions? \xF0\x9F\x92\xA1 Ideas? \xF0\x9F\x90\x9B Bugs?", 0),
            0u);

  // The line is drawn: dark text pixels in the label's first line.
  const test::TPixels px = test::CapturePixels(a->Handle());
  const int top = a->lbFeedback->Top(), left = a->lbFeedback->Left();
  int dark = 0;
  for (int y = top; y < top + 16 && y < px.Height; ++y)
    for (int x = left; x < left + 300 && x < px.Width; ++x) {
      const COLORREF c = px.At(x, y);
      dark += GetRValue(c) + GetGValue(c) + GetBValue(c) < 200;
    }
  EXPECT_GT(dark, 50);
}

}  // namespace
}  // namespace lorimand

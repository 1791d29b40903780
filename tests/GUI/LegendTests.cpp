// The legend window on the string tree: seven rows, each with its status image,
// in the active language; one window at a time.

#include <windows.h>

#include <gtest/gtest.h>

#include "Core/Common.Lang.h"
#include "Forms/Forms.Application.h"
#include "GUI/GUI.Legend.h"
#include "GUI/GUI.Main.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

using test::PumpUntil;

TEST(Legend, SevenRowsWithTheirImagesInTheActiveLanguage) {
  test::TAppData data;
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  struct TFree {
    TfmMain* M;
    std::string Language = Lang().CurrentLanguage();
    ~TFree() {
      Lang().SetLanguage(Language);
      M->Free();
    }
  } holder{m};
  m->Show();
  Lang().SetLanguage("English");
  m->acLegend->Execute();
  TfmLegend* legend = m->FindLegend();
  ASSERT_NE(legend, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return IsWindowVisible(legend->Handle()); }));
  TBaseVirtualTree* tree = legend->LegendTree();
  ASSERT_EQ(LegendTreeRowCount(tree), 7);
  const char* english[] = {"Certificate valid",    "Expiring soon", "Certificate problem", "Host unreachable",
                           "TLS handshake failed", "Pending check", "Check in progress"};
  for (int row = 0; row < 7; ++row) {
    EXPECT_EQ(LegendTreeText(tree, row), english[row]);
    EXPECT_EQ(LegendTreeImage(tree, row, false), row);
    EXPECT_EQ(LegendTreeImage(tree, row, true), row);
  }
  // The rows are drawn in the window: each row's image leaves coloured pixels.
  test::PumpPending();
  test::TPixels pixels = test::CapturePixels(legend->stLegend->Handle());
  int coloured = 0;
  for (int y = 0; y < pixels.Height; ++y)
    for (int x = 0; x < std::min(pixels.Width, 30); ++x) {
      const COLORREF c = pixels.At(x, y);
      coloured += GetRValue(c) != GetGValue(c) || GetGValue(c) != GetBValue(c);
    }
  EXPECT_GT(coloured, 7 * 20);
  test::SaveScreenshot(legend->Handle(), "legend-tree");
  // In German the rows read German, from the translation table.
  Lang().SetLanguage("German");
  for (int row = 0; row < 7; ++row) EXPECT_EQ(LegendTreeText(tree, row), Translate(english[row]));
  EXPECT_NE(LegendTreeText(tree, 0), english[0]);
  legend->Close();
  test::PumpPending();
  EXPECT_EQ(m->FindLegend(), nullptr);
}

}  // namespace
}  // namespace lorimand

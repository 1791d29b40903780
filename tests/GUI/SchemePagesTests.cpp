// The detail page drawn in each of the seven colour schemes in a real HTML view:
// the page's background is the scheme's background and its host name is written
// in the scheme's text colour (read back from the window's pixels), with a
// screenshot per scheme for a reviewer.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Snapshot.h"
#include "Forms/Forms.ExtCtrls.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.TilesView.h"
#include "GUITestSupport.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

namespace lorimand {
namespace {

uint32_t FromColorRef(COLORREF c) { return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c); }

int Distance(COLORREF a, COLORREF b) {
  return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
         std::abs(GetBValue(a) - GetBValue(b));
}

TEST(SchemePages, DetailPageTakesTheSchemesBackgroundAndTextColour) {
  test::TAppData data;
  data.Hosts->AddHost("shop.example.com", 443, "Shop");
  {
    THostListLock lock(*data.Hosts);
    THost* h = data.Hosts->Items(0);
    h->Status = csChainError;
    h->Grade = 'F';
    h->ErrorMessage = "unable to get local issuer certificate";
    h->Certificate.SubjectCN = "shop.example.com";
    h->Certificate.Issuer = "CN=Example CA";
    h->Certificate.NotBefore = Now() - 60;
    h->Certificate.NotAfter = Now() + 20;
    h->Certificate.KeyAlgorithm = "RSA";
    h->Certificate.KeySize = 2048;
    h->Certificate.TLSVersion = "TLS 1.3";
  }
  const std::shared_ptr<const THostSnapshot> snapshot = std::move(data.Hosts->GetSnapshots().front());

  test::TTestForm<TForm> form;
  form->SetClientSize(640, 360);
  auto* panel = MakeOwned<TPanel>(form.Form);
  panel->SetAlign(TAlign::alClient);
  panel->SetParent(form.Form);
  TDetailPanelHelper helper(panel, *data.Hosts, *data.Settings);
  form->Show();
  TVellomaHtmlView* view = helper.View();
  for (const TGraphColorScheme& scheme : GraphColorSchemes()) {
    SCOPED_TRACE(scheme.Name);
    // The page is built with the scheme in use when it is shown.
    data.Settings->SetString(SettingColorScheme, scheme.Name);
    helper.ShowSnapshot(snapshot);
    ASSERT_NE(helper.LastHtml().find(DetailRgbToHex(scheme.Background)), std::string::npos);
    ASSERT_TRUE(test::PumpUntil([&] { return view->Document() && view->Document()->GetElementById("tab-cert"); }));
    test::PumpPending();
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    test::PumpPending();
    test::SaveScreenshot(form->Handle(), "detail-scheme-" + scheme.Name);

    const test::TPixels px = test::CapturePixels(view->Handle());
    ASSERT_GT(px.Width, 600);
    const COLORREF background = RGB(scheme.Background >> 16, (scheme.Background >> 8) & 0xFF, scheme.Background & 0xFF);
    const COLORREF text = RGB(scheme.TextColor >> 16, (scheme.TextColor >> 8) & 0xFF, scheme.TextColor & 0xFF);
    // Below the page's content: the page background.
    EXPECT_EQ(px.At(px.Width - 3, px.Height - 3), background);

    // The host name: the header's first child, after its status dot.
    TVellomaElement* tabs = view->Document()->GetElementById("tab-cert")->Parent();
    ASSERT_NE(tabs, nullptr);
    TVellomaElement* header = tabs->Parent()->Children().front();
    TVellomaElement* name = header->Children().empty() ? nullptr : header->Children().front();
    ASSERT_NE(name, nullptr);
    ASSERT_NE(name->FirstRenderItem(), nullptr);
    const TVellomaPosition box = name->FirstRenderItem()->Pos;
    // The pixel of the name that stands out most from the background is the text
    // colour itself (the stems of bold 14 px letters are fully covered).
    COLORREF strongest = background;
    for (int y = static_cast<int>(box.Y); y < static_cast<int>(box.Y + box.Height) && y < px.Height; ++y)
      for (int x = static_cast<int>(box.X) + 16; x < static_cast<int>(box.X + box.Width) && x < px.Width; ++x)
        if (Distance(px.At(x, y), background) > Distance(strongest, background)) strongest = px.At(x, y);
    EXPECT_LE(Distance(strongest, text), 12) << std::hex << "strongest " << strongest << " text " << text;
    // The ratio the page shows is the scheme's own (WCAG 2 contrast of its text on
    // its background).
    EXPECT_NEAR(ContrastRatio(FromColorRef(strongest), FromColorRef(background)),
                ContrastRatio(FromColorRef(text), FromColorRef(background)), 0.15);
  }
}

}  // namespace
}  // namespace lorimand

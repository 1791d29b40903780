// Coloured text reads on every colour scheme, measured on what the program draws:
// the detail page's texts in the colours the engine computes from the page's own
// style sheet (hover states included) on the background each is drawn on, the
// table's texts in the colours its painter hands to GDI's text calls, and the
// tiles' and badges' letters in their pixels. Each text has at least 3:1 (WCAG 2.x)
// against its background; a text the program drew in another colour than the one
// its scheme or palette gives it (a lifted one) has at least 4.5:1; a badge's letter
// is white or near-black, whichever contrasts more with the badge. The contrast
// here is computed from the WCAG 2.x formulas on their own, not by the program's.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Core/Common.Lang.h"
#include "Core/Core.CertWorker.h"
#include "Core/Core.Snapshot.h"
#include "Forms/Forms.Application.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.AboutForm.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.Main.h"
#include "GUI/GUI.TilesView.h"
#include "GUI/Windows.ImportPatch.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "GUITestSupport.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"

namespace lorimand {
namespace {

// ---- WCAG 2.x, 0xRRGGBB

double Channel(uint32_t v) {
  const double c = static_cast<double>(v & 0xFF) / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
double Luminance(uint32_t rgb) { return 0.2126 * Channel(rgb >> 16) + 0.7152 * Channel(rgb >> 8) + 0.0722 * Channel(rgb); }
double Contrast(uint32_t a, uint32_t b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
uint32_t FromRef(COLORREF c) { return static_cast<uint32_t>(GetRValue(c)) << 16 | GetGValue(c) << 8 | GetBValue(c); }
std::string Hex(uint32_t rgb) {
  char b[8];
  std::snprintf(b, sizeof b, "#%06X", rgb & 0xFFFFFF);
  return b;
}
int Distance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift : {16, 8, 0}) d = std::max(d, std::abs(static_cast<int>(a >> shift & 0xFF) - static_cast<int>(b >> shift & 0xFF)));
  return d;
}

// The colours the schemes, the palettes and the status, grade and expiry tables give
// texts, before anything is made readable.
std::set<uint32_t> GivenColours() {
  std::set<uint32_t> given = {0x555555, 0x999999, 0x0078D4, 0x4FC1FF, 0x000080, 0x569CD6, 0xEF4444, 0xE75329,
                              0xF97316, 0xFFC61A, 0x63BE1E, 0x19BEC4, 0x8C8C8C, 0x808080, 0xFFFFFF};
  for (const TGraphColorScheme& s : GraphColorSchemes()) given.insert(s.TextColor);
  return given;
}

// What one text was drawn in and on, and where it was seen.
struct TSeenText {
  std::string Where, Text;
  uint32_t Colour, Background;
};

// The rule on one drawn text: 3:1 at least, 4.5:1 when its colour is not one given.
void ExpectReadable(const TSeenText& t, const std::set<uint32_t>& given) {
  const double ratio = Contrast(t.Colour, t.Background);
  EXPECT_GE(ratio, 3.0) << t.Where << " \"" << t.Text << "\" " << Hex(t.Colour) << " on " << Hex(t.Background);
  if (!given.count(t.Colour)) {
    EXPECT_GE(ratio, 4.5) << t.Where << " \"" << t.Text << "\" lifted to " << Hex(t.Colour) << " on "
                          << Hex(t.Background);
  }
}

// The letter colour a badge must have: white or near-black, whichever contrasts more.
void ExpectBadgeLetter(const std::string& where, uint32_t letter, uint32_t badge) {
  const bool white = Contrast(0xFFFFFF, badge) >= Contrast(0x000000, badge);
  if (white) {
    EXPECT_EQ(letter, 0xFFFFFFu) << where << " badge " << Hex(badge);
  } else {
    EXPECT_LE(Distance(letter, 0), 0x28) << where << " badge " << Hex(badge) << " letter " << Hex(letter);
  }
  EXPECT_GE(Contrast(letter, badge), 4.5) << where << " badge " << Hex(badge) << " letter " << Hex(letter);
}

// ---- Detail page

uint32_t RgbOfWeb(const TVellomaWebColor& c) { return static_cast<uint32_t>(c.Red) << 16 | c.Green << 8 | c.Blue; }

// Every text of the loaded document with the colour the engine computed for it and
// the nearest background colour painted under it (the page's own colour at the top).
void CollectPageTexts(const TVellomaDocument& doc, uint32_t pageColour, const std::string& where,
                      std::vector<TSeenText>& out) {
  std::function<void(const TVellomaElement*)> walk = [&](const TVellomaElement* e) {
    if (e->TagName() == "head" || e->TagName() == "style") return;  // not drawn
    if (e->IsText()) {
      const std::string text(TrimBlanks(e->GetText()));
      const TVellomaElement* styled = e->Parent() ? e->Parent() : e;
      if (!text.empty()) {
        uint32_t background = pageColour;
        for (const TVellomaElement* up = styled; up; up = up->Parent()) {
          const auto& bg = up->Css().Background;
          if (bg && bg->Color.Alpha > 0) {
            background = RgbOfWeb(bg->Color);
            break;
          }
        }
        out.push_back({where + " <" + styled->TagName() + " class=" + styled->GetAttribute("class", "") + ">", text,
                       RgbOfWeb(styled->Css().Color), background});
      }
    }
    for (const TVellomaElement* child : e->Children()) walk(child);
  };
  if (doc.Root()) walk(doc.Root());
}

TCertificateInfo Certificate(TDateTime notAfter) {
  TCertificateInfo c;
  c.SubjectCN = "shop.example.com";
  c.Issuer = "CN=Example CA";
  c.SerialNumber = "01AB";
  c.NotBefore = Now() - 100;
  c.NotAfter = notAfter;
  c.Fingerprint = "AA:BB";
  c.KeyAlgorithm = "RSA";
  c.KeySize = 2048;
  c.SignatureAlgorithm = "sha256WithRSAEncryption";
  c.TLSVersion = "TLS 1.3";
  c.CipherSuite = "TLS_AES_128_GCM_SHA256";
  return c;
}

// Every scheme, on every page state: a host of each grade with an error and an
// expiry within 7 and within 30 days, the history with both cards open and a failed
// check, the empty page, and hover over each tab, a history row and the header row.
TEST(ReadableText, DetailPageTextsReadOnEveryScheme) {
  test::TAppData data;
  std::unique_ptr<TVellomaDocument> doc;
  TDetailPanelHelper::TViewHooks hooks;
  hooks.LoadHtml = [&](const std::string& html) { doc = TVellomaDocument::CreateFromString(html, nullptr, "", ""); };
  hooks.Document = [&] { return doc.get(); };
  TDetailPanelHelper panel(std::move(hooks), *data.Hosts, *data.Settings);
  const int32_t id = data.Hosts->AddHost("shop.example.com", 8443, "Shop")->ID;
  data.Hosts->SaveCheckHistory(id, Now() - 2, csOK, 'A', Certificate(Now() + 20), "");
  data.Hosts->SaveCheckHistory(id, Now() - 1, csUnreachable, NoGrade, TCertificateInfo{}, "Host is unreachable");
  const std::set<uint32_t> given = GivenColours();
  size_t lifted = 0, seenCount = 0;

  for (const TGraphColorScheme& scheme : GraphColorSchemes()) {
    SCOPED_TRACE(scheme.Name);
    data.Settings->SetString(SettingColorScheme, scheme.Name);
    std::vector<TSeenText> seen;
    auto collect = [&](const std::string& where) { CollectPageTexts(*doc, scheme.Background, where, seen); };
    panel.ShowNoHost();
    collect("no host");
    struct TCase {
      TGrade Grade;
      double Days;
    } cases[] = {{'A', 5.5}, {'B', 20.5}, {'C', -3.5}, {'D', 200.5}, {'F', 12.5}};
    for (const TCase& c : cases) {
      auto s = std::make_shared<THostSnapshot>();
      s->ID = id;
      s->Address = "shop.example.com";
      s->Port = 8443;
      s->DisplayName = "Shop";
      s->Status = c.Days < 0 ? csExpired : csOK;
      s->Grade = c.Grade;
      const TCertificateInfo cert = Certificate(Now() + c.Days);
      s->SubjectCN = cert.SubjectCN;
      s->Issuer = cert.Issuer;
      s->NotBefore = cert.NotBefore;
      s->NotAfter = cert.NotAfter;
      s->KeyAlgorithm = cert.KeyAlgorithm;
      s->KeySize = cert.KeySize;
      s->TLSVersion = cert.TLSVersion;
      s->ErrorMessage = "Certificate chain validation failed";
      TCertChainItem leaf;
      leaf.Subject = "CN=shop.example.com";
      s->Chain = {leaf};
      panel.ShowNoHost();
      panel.ShowSnapshot(s);
      ASSERT_NE(doc, nullptr);
      const std::string where = std::string("certificate, grade ") + c.Grade;
      collect(where);
      // The badge's letter.
      bool badgeSeen = false;
      for (TVellomaElement* e : doc->RegisteredElements())
        if (e->GetAttribute("class", "") == "grade") {
          const auto& bg = e->Css().Background;
          ASSERT_TRUE(bg && bg->Color.Alpha > 0);
          ExpectBadgeLetter(where, RgbOfWeb(e->Css().Color), RgbOfWeb(bg->Color));
          badgeSeen = true;
        }
      EXPECT_TRUE(badgeSeen) << where;
      // The tabs hovered.
      for (const char* tab : {"tab-cert", "tab-history"}) {
        doc->SetHoverElement(doc->GetElementById(tab));
        collect(where + ", " + tab + " hovered");
      }
      doc->SetHoverElement(nullptr);
      if (c.Grade != 'A') continue;
      // The history: both cards open, then each row hovered.
      ASSERT_TRUE(panel.ElementClick(nullptr, doc->GetElementById("tab-history")));
      ASSERT_NE(doc->GetElementById("hist-1"), nullptr);
      panel.ToggleDetail(0);
      panel.ToggleDetail(1);
      ASSERT_NE(doc->GetElementById("detail-1"), nullptr);
      collect("history");
      for (const char* row : {"hist-0", "hist-1", "detail-1"}) {
        doc->SetHoverElement(doc->GetElementById(row));
        collect(std::string("history, ") + row + " hovered");
      }
      TVellomaElement* headerRow = doc->GetElementById("hist-0")->Parent()->Children().front();
      doc->SetHoverElement(headerRow->Children().empty() ? headerRow : headerRow->Children().front());
      collect("history, header hovered");
      doc->SetHoverElement(nullptr);
      ASSERT_TRUE(panel.ElementClick(nullptr, doc->GetElementById("tab-cert")));
    }
    for (const TSeenText& t : seen) {
      if (t.Where.find("class=grade>") != std::string::npos) continue;  // the badge: above
      ExpectReadable(t, given);
      lifted += !given.count(t.Colour);
    }
    seenCount += seen.size();
  }
  // The walk reached the texts (and the mid-grey Citrus needs lifted colours).
  EXPECT_GT(seenCount, 7u * 100);
  EXPECT_GT(lifted, 0u);
}

// ---- Table

// The texts the table's painter draws and the colour the device context held for
// each, recorded by hooks on GDI's text calls of this executable while `gRecording`.
struct TDrawnText {
  std::string Text;
  COLORREF Colour;
};
std::vector<TDrawnText> gDrawn;
bool gRecording = false;
decltype(&::DrawTextW) gDrawTextW = nullptr;
decltype(&::ExtTextOutW) gExtTextOutW = nullptr;

void Record(HDC dc, LPCWSTR text, int length) {
  if (!gRecording || !text || length == 0) return;
  gDrawn.push_back({WideToUtf8(length < 0 ? std::wstring_view(text) : std::wstring_view(text, static_cast<size_t>(length))),
                    GetTextColor(dc)});
}
int WINAPI RecordDrawTextW(HDC dc, LPCWSTR text, int length, LPRECT rect, UINT format) {
  if (!(format & DT_CALCRECT)) Record(dc, text, length);
  return gDrawTextW(dc, text, length, rect, format);
}
BOOL WINAPI RecordExtTextOutW(HDC dc, int x, int y, UINT options, const RECT* rect, LPCWSTR text, UINT count,
                              const INT* dx) {
  if (!(options & ETO_GLYPH_INDEX)) Record(dc, text, static_cast<int>(count));
  return gExtTextOutW(dc, x, y, options, rect, text, count, dx);
}

// A host of every status, expiries within 7, 14 and 30 days, every grade, and one
// disabled; the table painted in the given dark-mode setting: every row's texts and
// its grade badge.
void CheckTableTexts(int darkMode, const std::string& screenshot) {
  if (!gDrawTextW) {
    HMODULE self = GetModuleHandleW(nullptr);
    ASSERT_TRUE(InstallImportHook(self, "user32.dll", "DrawTextW", &RecordDrawTextW, gDrawTextW));
    InstallImportHook(self, "gdi32.dll", "ExtTextOutW", &RecordExtTextOutW, gExtTextOutW);
  }
  test::TAppData data;
  data.Settings->SetInteger(SettingDarkMode, darkMode);
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  data.Hosts->StopChecking();
  m->SetClientSize(900, 700);
  m->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));
  struct THostCase {
    TCertStatus Status;
    TGrade Grade;
    double Days;  // 0: no certificate
    bool Enabled;
  } hosts[] = {{csOK, 'A', 200.5, true},        {csExpiring, 'B', 5.5, true},     {csExpiring, 'C', 12.5, true},
               {csExpiring, 'D', 25.5, true},   {csExpired, 'F', -3.5, true},     {csChainError, 'F', 90.5, true},
               {csMismatch, 'C', 60.5, true},   {csUnreachable, NoGrade, 0, true}, {csTLSError, NoGrade, 0, true},
               {csChecking, NoGrade, 0, true},  {csPending, NoGrade, 0, true},    {csOK, 'A', 9.5, false}};
  int n = 0;
  for (const THostCase& c : hosts) {
    const std::string address = "host" + std::to_string(n++) + ".example";
    THost* h = data.Hosts->AddHost(address, 443, "");
    THostListLock lock(*data.Hosts);
    h->Status = c.Status;
    h->Grade = c.Grade;
    h->Enabled = c.Enabled;
    if (c.Days != 0) h->Certificate = Certificate(Now() + c.Days);
  }
  m->RefreshViews();
  m->acShowDetailPanel->Execute();  // room for every row
  test::PumpPending();
  gDrawn.clear();
  gRecording = true;
  RedrawWindow(m->TableTree->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  gRecording = false;
  const test::TPixels px = test::CapturePixels(m->TableTree->Handle());
  test::SaveScreenshot(m->Handle(), screenshot);

  const uint32_t background = FromRef(m->TableTree->EffectiveColor());
  const std::set<uint32_t> given = [&] {
    std::set<uint32_t> g = GivenColours();
    g.insert(FromRef(ColorToRGB(clWindowText)));
    g.insert(FromRef(m->TableTree->Font().Color() == clDefault ? ColorToRGB(clWindowText)
                                                                 : ColorToRGB(m->TableTree->Font().Color())));
    return g;
  }();
  int32_t gradeLeft = 0, gradeRight = 0;
  m->TableView->ColumnBounds(2, gradeLeft, gradeRight);
  size_t checked = 0;
  for (auto& s : data.Hosts->GetSnapshots()) {
    SCOPED_TRACE(s->Address);
    // The row's texts as the painter drew them (the row is not selected).
    for (const std::string& text : {s->Address, s->GetExpiryText(), CertStatusToText(s->Status)}) {
      bool found = false;
      for (const TDrawnText& d : gDrawn)
        if (d.Text == text) {
          found = true;
          ExpectReadable({"table", text, FromRef(d.Colour), background}, given);
          ++checked;
        }
      EXPECT_TRUE(found) << "not drawn: " << text;
    }
    if (s->Grade == NoGrade) continue;
    // The badge: the letter's pixel that stands out most from the badge colour.
    int32_t top = 0, bottom = 0;
    ASSERT_TRUE(m->TableView->RowBounds(s->ID, top, bottom));
    const uint32_t badge = FromRef(GradeToColor(s->Grade) & 0xFFFFFF);
    uint32_t letter = badge;
    for (int y = top; y < bottom && y < px.Height; ++y)
      for (int x = gradeLeft; x < gradeRight && x < px.Width; ++x) {
        const uint32_t c = FromRef(px.At(x, y));
        // Only pixels inside the badge: its colour is all around them.
        if (Distance(FromRef(px.At(std::max(x - 1, 0), y)), badge) > 90 && Distance(c, badge) > 90 &&
            Distance(FromRef(px.At(std::min(x + 1, px.Width - 1), y)), badge) > 90)
          continue;
        if (Distance(c, badge) > 2 && Contrast(c, badge) > Contrast(letter, badge) &&
            Distance(c, background) > 4)
          letter = c;
      }
    const bool white = Contrast(0xFFFFFF, badge) >= Contrast(0x000000, badge);
    EXPECT_LE(Distance(letter, white ? 0xFFFFFF : 0x000000), 0x30)
        << "badge " << Hex(badge) << " letter " << Hex(letter);
  }
  EXPECT_GE(checked, 3u * std::size(hosts));
  m->Free();
  test::PumpPending();
}

TEST(ReadableText, TableTextsReadInLightMode) { CheckTableTexts(0, "readable-table-light"); }

TEST(DarkModeScreens, TableTextsReadInDarkMode) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeScreens";
  test::UseStandInDarkModeSupport();
  CheckTableTexts(1, "readable-table-dark");
}

// ---- Dialogs

// The About window's link, in its pixels: the one that stands out most from the
// window's face is the link's colour (its underline is solid), and it reads there.
void CheckAboutLink(int darkMode, const std::string& screenshot) {
  test::TAppData data;
  data.Settings->SetInteger(SettingDarkMode, darkMode);
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  data.Hosts->StopChecking();
  auto* about = MakeForm<TfmAbout>(&Application());
  about->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(about->Handle()) != FALSE; }));
  test::PumpPending();
  test::SaveScreenshot(about->Handle(), screenshot);
  const test::TPixels px = test::CapturePixels(about->lbWebsite->Handle());
  const uint32_t face = FromRef(about->EffectiveColor());
  uint32_t link = face;
  for (int y = 0; y < px.Height; ++y)
    for (int x = 0; x < px.Width; ++x)
      if (Contrast(FromRef(px.At(x, y)), face) > Contrast(link, face)) link = FromRef(px.At(x, y));
  ExpectReadable({"about", about->lbWebsite->Caption(), link, face}, {0x0066CC});
  about->Free();
  m->Free();
  test::PumpPending();
}

TEST(ReadableText, AboutLinkReadsInLightMode) { CheckAboutLink(0, "readable-about-light"); }

TEST(DarkModeScreens, AboutLinkReadsInDarkMode) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeScreens";
  test::UseStandInDarkModeSupport();
  CheckAboutLink(1, "readable-about-dark");
}

// ---- Screenshots of the seven schemes, for a reader's eye

// The main window in every scheme: the table with a failed, soon-expiring host's
// certificate page, then the large tiles with that host's history and both cards
// open. Each page's background is the scheme's.
void SaveSchemeScreenshots(int darkMode, const std::string& mode) {
  test::TAppData data;
  data.Settings->SetInteger(SettingDarkMode, darkMode);
  TfmMain* m = MakeForm<TfmMain>(&Application(), *data.Hosts, *data.Settings, data.AutoStart);
  data.Hosts->StopChecking();
  m->SetClientSize(1000, 720);
  m->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()) != FALSE; }));
  struct THostCase {
    const char* Name;
    TCertStatus Status;
    TGrade Grade;
    double Days;
    const char* Error;
  } hosts[] = {{"Shop", csChainError, 'C', 20.5, "Certificate chain validation failed"},
               {"Mail", csOK, 'A', 200.5, ""},
               {"Soon", csExpiring, 'B', 5.5, ""},
               {"Old", csExpired, 'F', -3.5, "Certificate has expired"},
               {"Down", csUnreachable, NoGrade, 0, "Host is unreachable"},
               {"Busy", csChecking, NoGrade, 0, ""},
               {"New", csPending, NoGrade, 0, ""},
               {"Legacy", csMismatch, 'D', 60.5, ""}};
  int32_t shop = 0;
  for (const THostCase& c : hosts) {
    THost* h = data.Hosts->AddHost(std::string(c.Name) + ".example.com", 443, c.Name);
    THostListLock lock(*data.Hosts);
    if (!shop) shop = h->ID;
    h->Status = c.Status;
    h->Grade = c.Grade;
    h->ErrorMessage = c.Error;
    if (c.Days != 0) h->Certificate = Certificate(Now() + c.Days);
  }
  data.Hosts->SaveCheckHistory(shop, Now() - 2, csOK, 'A', Certificate(Now() + 20), "");
  data.Hosts->SaveCheckHistory(shop, Now() - 1, csChainError, NoGrade, TCertificateInfo{}, "Certificate chain validation failed");
  m->pnDetail->SetHeight(m->Scale96ToForm(330));
  for (const TGraphColorScheme& scheme : GraphColorSchemes()) {
    SCOPED_TRACE(scheme.Name);
    data.Settings->SetString(SettingColorScheme, scheme.Name);
    m->TilesList->ReloadColorScheme(*data.Settings);
    m->SetViewMode(0);
    m->RefreshViews();
    m->TableView->SelectIds({shop});
    m->UpdateDetailPanel();
    TVellomaHtmlView* view = m->DetailPanel->View();
    ASSERT_TRUE(test::PumpUntil([&] { return view->Document() && view->Document()->GetElementById("tab-cert"); }));
    test::PumpPending();
    EXPECT_EQ(FromRef(m->DetailPanel->View()->EffectiveColor()), scheme.Background);
    test::SaveScreenshot(m->Handle(), "scheme-" + scheme.Name + "-" + mode + "-table");
    m->SetViewMode(1);
    m->TilesList->SetTileSize(tsLarge);
    m->TilesList->SelectId(shop);
    m->UpdateDetailPanel();
    ASSERT_TRUE(m->DetailPanel->ElementClick(nullptr, view->Document()->GetElementById("tab-history")));
    ASSERT_TRUE(test::PumpUntil([&] { return view->Document() && view->Document()->GetElementById("hist-1"); }));
    m->DetailPanel->ToggleDetail(0);
    m->DetailPanel->ToggleDetail(1);
    test::PumpPending();
    test::SaveScreenshot(m->Handle(), "scheme-" + scheme.Name + "-" + mode + "-tiles");
    ASSERT_TRUE(m->DetailPanel->ElementClick(nullptr, view->Document()->GetElementById("tab-cert")));
  }
  m->Free();
  test::PumpPending();
}

TEST(ReadableText, SchemeScreenshotsInLightMode) { SaveSchemeScreenshots(0, "light"); }

TEST(DarkModeScreens, SchemeScreenshotsInDarkMode) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkModeScreens";
  test::UseStandInDarkModeSupport();
  SaveSchemeScreenshots(1, "dark");
}

// ---- Tiles

// Every scheme, status, size and hover state: each text line of the tile, through
// the pixel of it that stands out most from the tile's fill, and the badge's letter.
TEST(ReadableText, TileTextsReadOnEveryScheme) {
  const TCertStatus statuses[] = {csOK, csExpiring, csExpired, csChainError, csMismatch,
                                  csUnreachable, csTLSError, csPending, csChecking};
  const TGrade grades[] = {'A', 'B', 'C', 'D', 'F'};
  const std::set<uint32_t> given = GivenColours();
  for (const TGraphColorScheme& scheme : GraphColorSchemes())
    for (int32_t size : {tsSmall, tsMedium, tsLarge})
      for (bool hovered : {false, true})
        for (size_t i = 0; i < std::size(statuses); ++i) {
          const TCertStatus st = statuses[i];
          const std::string where = scheme.Name + " size " + std::to_string(size) + (hovered ? " hovered" : "") +
                                    " status " + std::to_string(static_cast<int>(st));
          SCOPED_TRACE(where);
          const TTileExtent e = GetTileSize(size);
          TBGRABitmap tile(e.Width, e.Height);
          TTileDrawData d;
          d.DisplayName = "WWWWWWWWWWWWWWWWWWWW";
          d.HostPort = "MMMMMMMMMMMMMMMMMMMMMMMMM:8443";
          d.Grade = grades[i % std::size(grades)];
          d.Status = st;
          d.ExpiryText = "HHHHHHHHHHHHHHH";
          const TRectF R{6, 6, static_cast<float>(e.Width - 8), static_cast<float>(e.Height - 8)};
          DrawTile(tile, R, d, scheme, size, hovered, false, 1, {});
          const TAlphaColor f = GetTileColors(scheme, st, hovered, 1).Fill;
          const uint32_t fill = static_cast<uint32_t>(f.Red) << 16 | f.Green << 8 | f.Blue;
          auto at = [&](int x, int y) {
            const TAlphaColor c = tile.GetColor(x, y);
            return static_cast<uint32_t>(c.Red) << 16 | c.Green << 8 | c.Blue;
          };
          // The pixel of a band that stands out most from the fill (clear of the border).
          auto strongest = [&](int top, int bottom, int left, int right) {
            uint32_t best = fill;
            for (int y = top; y < bottom; ++y)
              for (int x = left; x < right; ++x)
                if (Contrast(at(x, y), fill) > Contrast(best, fill)) best = at(x, y);
            return best;
          };
          const int L = static_cast<int>(R.Left) + 8, Rt = static_cast<int>(R.Right) - 8;
          const int B = static_cast<int>(R.Bottom);
          // The name: right of the dot, on the dot's line.
          const int pad = size == tsLarge ? 10 : 8, dot = size == tsLarge ? 12 : 10;
          const int nameTop = 6 + pad - 4, nameBottom = 6 + pad + dot + 4;
          ExpectReadable({where, "name", strongest(nameTop, nameBottom, 6 + pad + dot + 8, Rt), fill}, given);
          if (size == tsMedium) ExpectReadable({where, "expiry", strongest(B - 24, B - 6, L, Rt), fill}, given);
          if (size == tsLarge) {
            const int y = 6 + pad + dot + 4;
            // The host line is the scheme's text at alpha 180 over the fill.
            const uint32_t host = strongest(y + 1, y + 15, L, Rt);
            auto over = [&](int shift) {
              return static_cast<uint32_t>(((scheme.TextColor >> shift & 0xFF) * 180 + (fill >> shift & 0xFF) * 75 + 127) / 255);
            };
            const uint32_t dim = over(16) << 16 | over(8) << 8 | over(0);
            std::set<uint32_t> withDim = given;
            if (Distance(host, dim) <= 2) withDim.insert(host);
            ExpectReadable({where, "host", host, fill}, withDim);
            ExpectReadable({where, "expiry", strongest(B - 46, B - 26, L, Rt), fill}, given);
            ExpectReadable({where, "status", strongest(B - 22, B - 6, L, Rt), fill}, given);
          }
        }
  // The badges' letters (the large tile's badge is the largest).
  for (TGrade grade : grades) {
    const TTileExtent e = GetTileSize(tsLarge);
    TBGRABitmap tile(e.Width, e.Height);
    TTileDrawData d;
    d.Grade = grade;
    d.Status = csOK;
    const TRectF R{6, 6, static_cast<float>(e.Width - 8), static_cast<float>(e.Height - 8)};
    DrawTile(tile, R, d, *FindColorScheme("Frost"), tsLarge, false, false, 1, {});
    const TAlphaColor b = ColorFromColorRef(GradeToColor(grade));
    const uint32_t badge = static_cast<uint32_t>(b.Red) << 16 | b.Green << 8 | b.Blue;
    uint32_t letter = badge;
    for (int y = 0; y < e.Height; ++y)
      for (int x = 0; x < e.Width; ++x) {
        const TAlphaColor c = tile.GetColor(x, y);
        const uint32_t rgb = static_cast<uint32_t>(c.Red) << 16 | c.Green << 8 | c.Blue;
        // Inside the badge: the badge colour beside it.
        const TAlphaColor left = tile.GetColor(std::max(x - 3, 0), y), right = tile.GetColor(std::min(x + 3, e.Width - 1), y);
        if (!(left == b || right == b) || c.Alpha != 255) continue;
        if (Contrast(rgb, badge) > Contrast(letter, badge)) letter = rgb;
      }
    const bool white = Contrast(0xFFFFFF, badge) >= Contrast(0x000000, badge);
    EXPECT_LE(Distance(letter, white ? 0xFFFFFF : 0x000000), 0x30)
        << "grade " << grade << " badge " << Hex(badge) << " letter " << Hex(letter);
  }
}

}  // namespace
}  // namespace lorimand

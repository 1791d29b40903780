// The detail page's escaping of text from certificates and peers, checked against
// Python's html.escape semantics for the five characters and RFC 3629 for UTF-8.

#include <gtest/gtest.h>

#include "GUI/GUI.DetailPanel.h"

namespace lorimand {
namespace {

TEST(DetailText, EscapesMarkupControlsAndBadUtf8) {
  const std::string R = "\xEF\xBF\xBD";
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"CN=<script>alert('x')</script> & \"co\"", "CN=&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;co&quot;"},
      {std::string("a\0b", 3), "a" + R + "b"},
      {"bell\x07 esc\x1B del\x7F", "bell" + R + " esc" + R + " del\x7F"},
      {"tab\there\r\nline", "tab\there\r\nline"},
      {"M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x94\x92", "M\xC3\xBCnchen \xE2\x82\xAC \xF0\x9F\x94\x92"},
      {"\xC0\xAF", R + R},                // overlong
      {"\xED\xA0\x80", R + R + R},        // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"end\xE2\x82", "end" + R},         // cut short: one maximal ill-formed sequence
      {"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(EscapeDetailText(c.In), c.Out) << c.In;
}

}  // namespace
}  // namespace lorimand

#include <memory>

#include "Core/Core.Snapshot.h"
#include "Core/Common.Lang.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/GUI.TilesView.h"
#include "GUITestSupport.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"

namespace lorimand {
namespace {

TGraphColorScheme Scheme(uint32_t background) { return TGraphColorScheme{"test", background, 0x112233, 0x445566}; }

// The value a rule of the sheet declares for a property (up to its ";").
std::string Declared(const std::string& css, const std::string& selector, const std::string& property) {
  const size_t rule = css.find("}" + selector + " {");
  const size_t at = rule == std::string::npos ? rule : css.find(property + ": ", rule);
  if (at == std::string::npos || at > css.find('}', rule + 1)) return "(none)";
  const size_t from = at + property.size() + 2;
  return css.substr(from, css.find(';', from) - from);
}

// Light and dark palettes by the background's average; the dark hover and card
// colour lifts each channel by 20, capped at 255. Colours are written #RRGGBB.
TEST(DetailCss, PaletteByBackground) {
  const std::string light = BuildDetailCss(Scheme(0xC8C8C8));  // average 200
  EXPECT_EQ(Declared(light, ".tab:hover", "background"), "#F5F5F5");
  EXPECT_EQ(Declared(light, ".detail-card", "background"), "#F5F7FA");
  EXPECT_EQ(Declared(light, ".section-head", "color"), "#000080");  // navy: it reads there
  EXPECT_EQ(Declared(light, ".explanation", "color"), "#555555");
  EXPECT_EQ(light.rfind("body { font-family: system-ui, sans-serif; font-size: 14px; margin: 0; padding: 0; "
                        "background: #C8C8C8; color: #445566; }.header {", 0),
            0u);
  const std::string dark = BuildDetailCss(Scheme(0x7F8080));  // average 127
  EXPECT_EQ(Declared(dark, ".tab:hover", "background"), "#939494");
  EXPECT_EQ(Declared(dark, ".detail-card", "background"), "#939494");
  EXPECT_EQ(Declared(BuildDetailCss(Scheme(0xF00A0A)), ".tab:hover", "background"), "#FF1E1E");
  // On a black background the dark palette's colours read as they are.
  const std::string black = BuildDetailCss(Scheme(0x000000));
  EXPECT_EQ(Declared(black, ".section-head", "color"), "#569CD6");
  EXPECT_EQ(Declared(black, ".explanation", "color"), "#999999");
  EXPECT_EQ(Declared(black, ".tab.active", "color"), "#4FC1FF");
  EXPECT_EQ(DetailRgbToHex(0x63BE1E), "#63BE1E");
  EXPECT_EQ(DetailColorToHex(RGBColor(0x63, 0xBE, 0x1E)), "#63BE1E");
}

// The scheme's own text colour reads on the card of an opened history row and on
// hovered rows of every scheme (3:1; the light palette's near-white card under
// Citrus's white text gave about 1.1:1), so that it keeps its colour there.
TEST(DetailCss, SchemeTextReadsOnCardAndHoverInEveryScheme) {
  auto rgb = [](const std::string& hex) { return static_cast<uint32_t>(std::stoul(hex.substr(1), nullptr, 16)); };
  for (const TGraphColorScheme& scheme : GraphColorSchemes()) {
    const std::string css = BuildDetailCss(scheme);
    EXPECT_GE(ContrastRatio(scheme.TextColor, rgb(Declared(css, ".detail-card", "background"))), 3.0) << scheme.Name;
    EXPECT_GE(ContrastRatio(scheme.TextColor, rgb(Declared(css, ".history tr:hover", "background"))), 3.0)
        << scheme.Name;
    EXPECT_EQ(Declared(css, ".detail-card", "color"), DetailRgbToHex(scheme.TextColor)) << scheme.Name;
  }
}

// A panel over a document made from each page it is given (no window).
struct TPanelFixture {
  test::TAppData Data;
  std::unique_ptr<TVellomaDocument> Doc;
  int Loads = 0;
  std::unique_ptr<TDetailPanelHelper> Panel;
  TPanelFixture() {
    TDetailPanelHelper::TViewHooks hooks;
    hooks.LoadHtml = [this](const std::string& html) {
      ++Loads;
      Doc = TVellomaDocument::CreateFromString(html, nullptr, "", "");
    };
    hooks.Document = [this] { return Doc.get(); };
    Panel = std::make_unique<TDetailPanelHelper>(std::move(hooks), *Data.Hosts, *Data.Settings);
  }
  std::string Html() const { return Panel->LastHtml(); }
  bool Click(const std::string& id) { return Panel->ElementClick(nullptr, Doc->GetElementById(id)); }
};

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DetailPanel, HeaderNamesGradeAndEscaping) {
  TPanelFixture f;
  EXPECT_EQ(f.Loads, 1);  // the empty page
  EXPECT_TRUE(Has(f.Html(), "<div class=\"no-host\">" + Translate("No host selected") + "</div>"));
  auto s = std::make_shared<THostSnapshot>();
  s->Address = "srv01";
  s->Status = csOK;
  s->Grade = 'A';
  s->TLSVersion = "TLS 1.3";
  struct TCase {
    std::string Display;
    int32_t Port;
    std::string Shown;
  } cases[] = {{"", 443, "</span> srv01</span>"},
               {"Web", 8443, "</span> Web (srv01:8443)</span>"},
               {"Web", 443, "</span> Web (srv01)</span>"},
               {"A<b>&\"c'", 443, "</span> A&lt;b&gt;&amp;&quot;c&#39; (srv01)</span>"}};
  for (const TCase& c : cases) {
    auto copy = std::make_shared<THostSnapshot>(*s);
    copy->DisplayName = c.Display;
    copy->Port = c.Port;
    f.Panel->ShowSnapshot(copy);
    EXPECT_TRUE(Has(f.Html(), c.Shown)) << c.Display;
  }
  EXPECT_TRUE(Has(f.Html(), "<span class=\"dot\" style=\"background: #63BE1E;\"></span>"));
  // The letter in near-black: white on this green has 2.2:1 only.
  EXPECT_TRUE(Has(f.Html(), "<span class=\"grade\" style=\"background: #63BE1E; color: #111111;\">A</span>"
                            "<span class=\"explanation\">"));
  // No grade: no badge and no explanation, the dot stays.
  s->Grade = NoGrade;
  s->Status = csUnreachable;
  f.Panel->ShowSnapshot(std::make_shared<THostSnapshot>(*s));
  EXPECT_FALSE(Has(f.Html(), "class=\"grade\""));
  EXPECT_FALSE(Has(f.Html(), "class=\"explanation\""));
  EXPECT_TRUE(Has(f.Html(), "<span class=\"dot\" style=\"background: #EF4444;\"></span>"));
  // The page parses into the structure the click protocol needs.
  ASSERT_NE(f.Doc, nullptr);
  ASSERT_NE(f.Doc->GetElementById("tab-cert"), nullptr);
  EXPECT_EQ(f.Doc->GetElementById("tab-cert")->GetAttribute("class", ""), "tab active");
  EXPECT_EQ(f.Doc->GetElementById("tab-history")->GetAttribute("class", ""), "tab");
}

TEST(DetailPanel, CertificateTabFieldsColoursChainAndHostileText) {
  TPanelFixture f;
  auto s = std::make_shared<THostSnapshot>();
  s->ID = 1;
  s->Address = "srv01";
  s->SubjectCN = "evil\x01<script>";
  s->Issuer = "CN=Issuer & Co";
  s->SANs = "a.example,b.example";
  s->KeyAlgorithm = "RSA";
  s->KeySize = 2048;
  s->ErrorMessage = "bad\x1B[31m";
  for (const char* subject : {"A", "B", "C"}) {  // leaf first
    TCertChainItem item;
    item.Subject = subject;
    s->Chain.push_back(item);
  }
  const std::string R = "\xEF\xBF\xBD";
  // On white (Frost) the red reads as it is (3.7:1); the amber (1.6:1) is darkened.
  f.Data.Settings->SetString(SettingColorScheme, "Frost");
  struct TCase {
    double Days;
    std::string Colour;  // empty: uncoloured; "amber": #FFC61A made readable on white
  } cases[] = {{7.5, "#E75329"}, {8.5, "amber"}, {31.5, ""}, {-2.5, "#E75329"}};
  for (const TCase& c : cases) {
    auto copy = std::make_shared<THostSnapshot>(*s);
    copy->NotAfter = Now() + c.Days;
    f.Panel->ShowSnapshot(copy);
    const std::string valid = "<tr><td class=\"label\">" + Translate("Valid to") + "</td><td>";
    const size_t at = f.Html().find(valid);
    ASSERT_NE(at, std::string::npos);
    const std::string cell = f.Html().substr(at + valid.size(), 40);
    if (c.Colour.empty()) {
      EXPECT_EQ(cell.rfind("<span", 0), std::string::npos) << c.Days;
    } else if (c.Colour == "amber") {
      ASSERT_EQ(cell.rfind("<span style=\"color: #", 0), 0u) << cell;
      const uint32_t amber = static_cast<uint32_t>(std::stoul(cell.substr(21, 6), nullptr, 16));
      EXPECT_GE(ContrastRatio(amber, 0xFFFFFF), 4.5) << cell;
      EXPECT_TRUE((amber >> 16) > (amber >> 8 & 0xFF) && (amber >> 8 & 0xFF) > (amber & 0xFF)) << cell;
    } else {
      EXPECT_EQ(cell.rfind("<span style=\"color: " + c.Colour + ";\">", 0), 0u) << c.Days << cell;
    }
  }
  const std::string html = f.Html();
  EXPECT_TRUE(Has(html, "<td>evil" + R + "&lt;script&gt;</td>"));
  EXPECT_TRUE(Has(html, "<td>CN=Issuer &amp; Co</td>"));
  EXPECT_TRUE(Has(html, "<td>a.example, b.example</td>"));
  EXPECT_TRUE(Has(html, "<td>RSA 2048 bit</td>"));
  EXPECT_TRUE(Has(html, "<div style=\"padding: 2px 8px;\">C \xE2\x96\xB6 B \xE2\x96\xB6 A</div>"));
  EXPECT_TRUE(Has(html, "<div class=\"error-text\">bad" + R + "[31m</div>"));
  EXPECT_FALSE(Has(html, "<script>"));
  // The same host again: identical text, nothing loaded.
  const int loads = f.Loads;
  f.Panel->ShowSnapshot(std::make_shared<THostSnapshot>(*f.Panel->Snapshot()));
  EXPECT_EQ(f.Loads, loads);
}

TCertificateInfo Cert(const std::string& fingerprint) {
  TCertificateInfo c;
  c.SubjectCN = "host.example";
  c.Issuer = "CN=Test CA";
  c.Fingerprint = fingerprint;
  c.KeyAlgorithm = "EC";
  c.KeySize = 256;
  c.SignatureAlgorithm = "ecdsa-with-SHA256";
  c.IsSelfSigned = true;
  return c;
}

// History rows open and close their detail row by editing the loaded document;
// tab clicks rebuild; identifiers that are not the protocol's are left alone.
TEST(DetailPanel, HistoryTabRowsOpenAndCloseInPlace) {
  TPanelFixture f;
  THost* h = f.Data.Hosts->AddHost("hist.example", 443, "");
  for (int i = 0; i < 4; ++i)
    f.Data.Hosts->SaveCheckHistory(h->ID, Now() - 10 + i, i == 3 ? csUnreachable : csOK, i == 3 ? NoGrade : 'A',
                                   Cert("fp" + std::to_string(i)), i == 3 ? "connect <refused>" : "");
  f.Panel->ShowSnapshot(f.Data.Hosts->GetSnapshots().front().get());
  EXPECT_TRUE(f.Click("tab-history"));
  EXPECT_EQ(f.Panel->ActiveTab(), 1);
  ASSERT_NE(f.Panel->History(), nullptr);
  ASSERT_EQ(f.Panel->History()->size(), 4u);
  // Newest first: row 0 is the failed check, its status text is the error.
  EXPECT_TRUE(Has(f.Html(), "<td>connect &lt;refused&gt;</td>"));
  EXPECT_TRUE(Has(f.Html(), "<tr id=\"hist-3\" style=\"cursor: pointer;\">"));
  TVellomaElement* row2 = f.Doc->GetElementById("hist-2");
  ASSERT_NE(row2, nullptr);
  TVellomaElement* body = row2->Parent();
  const size_t children = body->Children().size();
  // Open: a tr right after row 2, with the record's fields.
  EXPECT_TRUE(f.Click("hist-2"));
  TVellomaElement* detail = f.Doc->GetElementById("detail-2");
  ASSERT_NE(detail, nullptr);
  EXPECT_EQ(detail->Parent(), body);
  EXPECT_EQ(detail->IndexInParent(), row2->IndexInParent() + 1);
  EXPECT_EQ(body->Children().size(), children + 1);
  const std::string text = detail->GetInnerText();
  EXPECT_TRUE(Has(text, "ecdsa-with-SHA256")) << text;
  EXPECT_TRUE(Has(text, "Yes")) << text;
  // Twice: closed again.
  EXPECT_TRUE(f.Click("hist-2"));
  EXPECT_EQ(f.Doc->GetElementById("detail-2"), nullptr);
  EXPECT_EQ(body->Children().size(), children);
  // A click inside the open card (no id up to the detail row) closes it.
  EXPECT_TRUE(f.Click("hist-2"));
  detail = f.Doc->GetElementById("detail-2");
  ASSERT_NE(detail, nullptr);
  TVellomaElement* inner = detail;
  while (!inner->Children().empty()) inner = inner->Children().front();
  EXPECT_TRUE(f.Panel->ElementClick(nullptr, inner));
  EXPECT_EQ(f.Doc->GetElementById("detail-2"), nullptr);
  // The last row has no next sibling: its detail row goes at the end.
  EXPECT_TRUE(f.Click("hist-3"));
  ASSERT_NE(f.Doc->GetElementById("detail-3"), nullptr);
  EXPECT_EQ(f.Doc->GetElementById("detail-3")->IndexInParent(), body->Children().size() - 1);
  // Not the protocol's: unhandled; out of range: handled, nothing changes.
  const int loads = f.Loads;
  for (const char* id : {"hist-", "detail-x", "hist-1x", "hist-99999999999"}) {
    TVellomaAttributeMap attrs{{"id", id}};
    TVellomaElement* e = f.Doc->CreateElement("span", attrs);
    EXPECT_FALSE(f.Panel->ElementClick(nullptr, e)) << id;
  }
  f.Panel->ToggleDetail(42);
  f.Panel->ToggleDetail(-1);
  EXPECT_EQ(f.Doc->GetElementById("detail-42"), nullptr);
  EXPECT_EQ(f.Loads, loads);
  // The same tick again keeps the document with its open row; the tab click rebuilds.
  f.Panel->ShowSnapshot(f.Data.Hosts->GetSnapshots().front().get());
  EXPECT_EQ(f.Loads, loads);
  EXPECT_NE(f.Doc->GetElementById("detail-3"), nullptr);
  EXPECT_TRUE(f.Click("tab-cert"));
  EXPECT_EQ(f.Panel->ActiveTab(), 0);
  EXPECT_EQ(f.Loads, loads + 1);
  EXPECT_TRUE(f.Click("tab-cert"));  // already there: answered, nothing loaded
  EXPECT_EQ(f.Loads, loads + 1);
  // ShowNoHost goes back to the certificate tab; ReleaseSnapshot loads nothing.
  f.Click("tab-history");
  f.Panel->ReleaseSnapshot();
  EXPECT_EQ(f.Panel->Snapshot(), nullptr);
  EXPECT_EQ(f.Loads, loads + 2);
  f.Panel->ShowNoHost();
  EXPECT_EQ(f.Panel->ActiveTab(), 0);
  EXPECT_TRUE(Has(f.Html(), "no-host"));
}

}  // namespace
}  // namespace lorimand

#include "Forms/Forms.Application.h"
#include "GUI/GUI.Main.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

namespace lorimand {
namespace {

// The centre of an element's first box in the view's client area (unscrolled page).
POINT CentreOf(TVellomaHtmlView* view, const char* id) {
  TVellomaElement* e = view->Document() ? view->Document()->GetElementById(id) : nullptr;
  TVellomaRenderItem* box = e ? e->FirstRenderItem() : nullptr;
  if (!box) return POINT{-1, -1};
  return POINT{static_cast<LONG>(box->Pos.X + box->Pos.Width / 2),
               static_cast<LONG>(box->Pos.Y + box->Pos.Height / 2 - view->Core().ScrollY())};
}

// The panel in the main window: a tile clicked shows its host; the History tab and
// a history row are clicked with the mouse; the page follows.
TEST(DetailPanelWindow, TabsAndHistoryRowsByRealClicks) {
  test::TAppData data;
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  m->SetClientSize(900, 640);
  m->pnDetail->SetHeight(330);
  m->Show();
  ASSERT_TRUE(test::PumpUntil([&] { return IsWindowVisible(m->Handle()); }));
  m->SetViewMode(1);
  for (int i = 0; i < 3; ++i) data.Hosts->AddHost("host" + std::to_string(i) + ".example.com", 443, "");
  {
    THostListLock lock(*data.Hosts);
    THost* h = data.Hosts->Items(1);
    h->DisplayName = "Shop <main>";
    h->Port = 8443;
    h->Status = csChainError;
    h->Grade = 'F';
    h->ErrorMessage = "unable to get local issuer certificate";
    h->Certificate = Cert("ab:cd");
    h->Certificate.NotAfter = Now() + 5;
    h->Certificate.NotBefore = Now() - 85;
    h->Certificate.SANs = "shop.example,www.shop.example";
    h->Certificate.TLSVersion = "TLS 1.3";
  }
  const int32_t id = data.Hosts->GetSnapshots()[1]->ID;
  for (int i = 0; i < 5; ++i)
    data.Hosts->SaveCheckHistory(id, Now() - 20 + i, i % 2 ? csOK : csChainError, i % 2 ? 'A' : 'F',
                                 Cert("fp" + std::to_string(i)), "");
  m->RefreshViews();
  test::PumpPending();
  const RECT r = m->TilesList->TileRect(1);
  test::PostClick(m->TilesList->Handle(), (r.left + r.right) / 2, r.bottom - 30);
  ASSERT_TRUE(test::PumpUntil([&] { return m->TilesList->SelectedIndex() == 1; }));
  TVellomaHtmlView* view = m->DetailPanel->View();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(test::PumpUntil([&] { return view->Document() && view->Document()->GetElementById("tab-history"); }));
  EXPECT_NE(m->DetailPanel->LastHtml().find("Shop &lt;main&gt; (host1.example.com:8443)"), std::string::npos);
  test::PumpPending();
  test::SaveScreenshot(m->Handle(), "detail-certificate");

  // The History tab, clicked.
  POINT tab = CentreOf(view, "tab-history");
  ASSERT_GT(tab.x, 0);
  test::PostClick(view->Handle(), tab.x, tab.y);
  ASSERT_TRUE(test::PumpUntil([&] { return m->DetailPanel->ActiveTab() == 1; }));
  ASSERT_TRUE(test::PumpUntil([&] { return view->Document() && view->Document()->GetElementById("hist-1"); }));
  // A refresh tick keeps the history tab and loads nothing new.
  const std::string page = m->DetailPanel->LastHtml();
  TVellomaDocument* doc = view->Document();
  m->RefreshViews();
  EXPECT_EQ(m->DetailPanel->ActiveTab(), 1);
  EXPECT_EQ(view->Document(), doc);
  EXPECT_EQ(m->DetailPanel->LastHtml(), page);

  // History row 1, clicked on its subject cell: its detail row opens below it.
  test::PumpPending();
  POINT row = CentreOf(view, "hist-1");
  ASSERT_GT(row.y, 0);
  test::PostClick(view->Handle(), row.x, row.y);
  ASSERT_TRUE(test::PumpUntil([&] { return view->Document()->GetElementById("detail-1") != nullptr; }));
  test::PumpPending();
  test::SaveScreenshot(m->Handle(), "detail-history-open-row");
  // Clicked again: closed.
  row = CentreOf(view, "hist-1");
  test::PostClick(view->Handle(), row.x, row.y);
  ASSERT_TRUE(test::PumpUntil([&] { return view->Document()->GetElementById("detail-1") == nullptr; }));
  // Back to the certificate tab.
  tab = CentreOf(view, "tab-cert");
  test::PostClick(view->Handle(), tab.x, tab.y);
  ASSERT_TRUE(test::PumpUntil([&] { return m->DetailPanel->ActiveTab() == 0; }));
}

}  // namespace
}  // namespace lorimand

// The detail page against headless Chromium. The pages are the panel's own, built
// for a set of held hosts (expired, name mismatch, chain error, self-signed, a long
// SAN list, a subject with control bytes; both tabs and an open history row; a light
// and a dark scheme) and kept as files under data/detail-page/pages. For each page,
// laid out in an 800 px window with the square test font, every border box must
// equal Chromium's getBoundingClientRect within 0.5 px and the element at every
// point of a grid Chromium's elementFromPoint (data/detail-page/chromium-*.txt,
// written by tools/detail-page-chromium.mjs), apart from the cases listed with their
// reasons in data/detail-page/differences.txt.
//
// The page files are written again by
//   LORIMAND_WRITE_DETAIL_PAGES=1 scripts/wine-run build/win64/tests/GUI/GUITests.exe
//       --gtest_filter=DetailPageReference.PagesAreTheBuildersOwn
// and the test of that name fails when the builder's pages no longer match them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "../Velloma/LayoutReferenceSupport.h"
#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Core/Core.Host.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Snapshot.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUITestSupport.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"

namespace lorimand {
namespace {

const std::filesystem::path kDetailData = std::filesystem::path(LORIMAND_SOURCE_DIR) / "tests/GUI/data/detail-page";

// Noon of a day, far from now so that the day counts keep their form and colour.
TDateTime Day(int32_t year, int32_t month, int32_t day) {
  TDateTime date = 0, noon = 0;
  TryEncodeDate(year, month, day, date);
  TryEncodeTime(12, 0, 0, 0, noon);
  return date + noon;
}

TCertChainItem ChainItem(const std::string& subject) {
  TCertChainItem item;
  item.Subject = subject;
  return item;
}

// The held hosts of the certificate tab, each a snapshot as a check leaves it.
std::map<std::string, std::shared_ptr<THostSnapshot>> CertificateHosts() {
  auto base = [](const std::string& address, TCertStatus status, TGrade grade) {
    auto s = std::make_shared<THostSnapshot>();
    s->ID = 1;
    s->Address = address;
    s->Status = status;
    s->Grade = grade;
    s->SubjectCN = address;
    s->Issuer = "CN=Example Issuing CA, O=Example Trust, C=DE";
    s->SANs = address + ",www." + address;
    s->SerialNumber = "04:5A:11:9C:E2:70:3B";
    s->NotBefore = Day(2024, 3, 14);
    s->NotAfter = Day(2037, 3, 14);
    s->Fingerprint = "3A:7F:52:C1:09:EE:41:D8:6B:2C:90:17:AF:5E:33:C4:D2:08:71:BB:6A:4F:E0:95:1D:3C:88:72:05:B9:6E:14";
    s->KeyAlgorithm = "EC";
    s->KeySize = 256;
    s->SignatureAlgorithm = "ecdsa-with-SHA256";
    s->TLSVersion = "TLS 1.3";
    s->CipherSuite = "TLS_AES_128_GCM_SHA256";
    s->Chain = {ChainItem(address), ChainItem("Example Issuing CA"), ChainItem("Example Root CA")};
    return s;
  };
  std::map<std::string, std::shared_ptr<THostSnapshot>> hosts;
  auto expired = base("old.example.org", csExpired, 'F');
  expired->NotBefore = Day(2019, 5, 10);
  expired->NotAfter = Day(2020, 5, 10);
  expired->ErrorMessage = "certificate has expired";
  hosts["expired"] = expired;
  auto mismatch = base("shop.example.net", csMismatch, 'T');
  mismatch->DisplayName = "Shop";
  mismatch->Port = 8443;
  mismatch->SubjectCN = "other.example.com";
  mismatch->SANs = "other.example.com,www.other.example.com";
  mismatch->ErrorMessage = "host name shop.example.net does not match the certificate";
  hosts["mismatch"] = mismatch;
  auto chain = base("intranet.example", csChainError, 'F');
  chain->Chain = {ChainItem("intranet.example")};
  chain->KeyAlgorithm = "RSA";
  chain->KeySize = 2048;
  chain->ErrorMessage = "unable to get local issuer certificate";
  hosts["chain-error"] = chain;
  auto self = base("nas.home.arpa", csChainError, 'T');
  self->Issuer = "CN=nas.home.arpa";
  self->IsSelfSigned = true;
  self->Chain = {ChainItem("nas.home.arpa")};
  self->ErrorMessage = "self-signed certificate";
  hosts["self-signed"] = self;
  auto sans = base("cdn.example.com", csOK, 'A');
  std::string list;
  for (int i = 1; i <= 40; ++i) list += (list.empty() ? "" : ",") + ("edge" + std::to_string(i) + ".cdn.example.com");
  sans->SANs = list;
  hosts["long-sans"] = sans;
  auto controls = base("odd.example", csOK, 'B');
  controls->SubjectCN = std::string("odd\x01name\x1B[31m\x07<b>end", 20);
  controls->Issuer = std::string("CN=Tab\there\0nul", 15);
  controls->DisplayName = "Odd \x7F host";
  hosts["control-bytes"] = controls;
  return hosts;
}

// An element and what it holds as HTML text (tags, attributes, text; no comments).
void WriteHtml(const TVellomaElement* e, std::string& out) {
  if (e->IsText() || e->IsWhiteSpace()) {
    out += EscapeDetailText(e->GetText());
    return;
  }
  const TVellomaHtmlTag* tag = e->AsHtmlTag();
  if (!tag) return;
  out += "<" + tag->TagName();
  for (const auto& [name, value] : tag->Attributes()) out += " " + name + "=\"" + EscapeDetailText(value) + "\"";
  out += ">";
  for (const TVellomaElement* c : e->Children()) WriteHtml(c, out);
  out += "</" + tag->TagName() + ">";
}

// Every page of the reference set, by name, as the panel builds it.
std::map<std::string, std::string> DetailPages() {
  // The pages are the English ones.
  struct TRestore {
    std::string Language = Lang().CurrentLanguage();
    ~TRestore() { Lang().SetLanguage(Language); }
  } restore;
  Lang().SetLanguage("English");
  std::map<std::string, std::string> pages;
  for (const auto& [schemeName, scheme] : {std::pair<const char*, const char*>{"light", "Frost"}, {"dark", "Sunset"}}) {
    test::TAppData data;
    data.Settings->SetString(SettingColorScheme, scheme);
    std::unique_ptr<TVellomaDocument> doc;
    TDetailPanelHelper::TViewHooks hooks;
    hooks.LoadHtml = [&doc](const std::string& html) { doc = TVellomaDocument::CreateFromString(html, nullptr, "", ""); };
    hooks.Document = [&doc] { return doc.get(); };
    TDetailPanelHelper panel(std::move(hooks), *data.Hosts, *data.Settings);
    const std::string suffix = std::string("-") + schemeName;
    pages["no-host" + suffix] = panel.LastHtml();
    for (const auto& [name, snapshot] : CertificateHosts()) {
      panel.ShowSnapshot(std::shared_ptr<const THostSnapshot>(snapshot));
      pages["certificate-" + name + suffix] = panel.LastHtml();
    }

    // A host with a history of five certificates, the newest a failed check.
    THost* h = data.Hosts->AddHost("history.example.com", 443, "");
    const int32_t id = h->ID;
    {
      THostListLock lock(*data.Hosts);
      h->Status = csExpiring;
      h->Grade = 'B';
      h->Certificate.SubjectCN = "history.example.com";
      h->Certificate.NotAfter = Day(2036, 1, 20);
      h->Certificate.TLSVersion = "TLS 1.2";
    }
    for (int i = 0; i < 5; ++i) {
      TCertificateInfo c;
      c.SubjectCN = i == 2 ? "history.example.com (renewed early)" : "history.example.com";
      c.Issuer = "CN=Example Issuing CA, O=Example Trust";
      c.SerialNumber = "0" + std::to_string(i + 1) + ":AF:3C:91";
      c.NotBefore = Day(2021 + i, 2, 1);
      c.NotAfter = Day(2022 + i, 2, 1);
      c.SANs = "history.example.com,www.history.example.com,api.history.example.com";
      c.Fingerprint = "5E:" + std::to_string(10 + i) + ":0B:D4:77:21:9A:C3:6E:F0:18:4B:92:DA:03:7C";
      c.KeyAlgorithm = i < 3 ? "RSA" : "EC";
      c.KeySize = i < 3 ? 2048 : 256;
      c.SignatureAlgorithm = i < 3 ? "sha256WithRSAEncryption" : "ecdsa-with-SHA256";
      c.IsSelfSigned = i == 1;
      c.TLSVersion = i < 2 ? "TLS 1.2" : "TLS 1.3";
      c.CipherSuite = i < 2 ? "ECDHE-RSA-AES128-GCM-SHA256" : "TLS_AES_256_GCM_SHA384";
      const bool failed = i == 4;
      data.Hosts->SaveCheckHistory(id, Day(2021 + i, 2, 2), failed ? csUnreachable : csOK, failed ? NoGrade : 'A', c,
                                   failed ? "connection refused by 192.0.2.7:443" : "");
      if (!failed) data.Hosts->SaveCheckHistory(id, Day(2021 + i, 6, 2), csOK, 'A', c, "");
    }
    panel.ShowSnapshot(data.Hosts->GetSnapshots().front().get());
    panel.ElementClick(nullptr, doc->GetElementById("tab-history"));
    const std::string history = panel.LastHtml();
    pages["history" + suffix] = history;
    // Row 1 opened by the panel: its detail row as HTML, put after row 1 of the page.
    panel.ToggleDetail(1);
    TVellomaElement* detail = doc->GetElementById("detail-1");
    std::string row;
    if (detail) WriteHtml(detail, row);
    const size_t at = history.find("<tr id=\"hist-1\"");
    const size_t end = at == std::string::npos ? at : history.find("</tr>", at);
    if (!row.empty() && end != std::string::npos)
      pages["history-open" + suffix] = history.substr(0, end + 5) + row + history.substr(end + 5);
  }
  return pages;
}

// The page with every run of digits as one "#": the day counts follow the clock.
std::string WithoutNumbers(const std::string& page) {
  std::string out;
  for (char c : page) {
    const bool digit = c >= '0' && c <= '9';
    if (!digit || out.empty() || out.back() != '#') out += digit ? '#' : c;
  }
  return out;
}

TEST(DetailPageReference, PagesAreTheBuildersOwn) {
  const std::map<std::string, std::string> pages = DetailPages();
  ASSERT_EQ(pages.size(), 2u * 9u);
  const std::filesystem::path folder = kDetailData / "pages";
  if (std::getenv("LORIMAND_WRITE_DETAIL_PAGES")) {
    std::filesystem::create_directories(folder);
    for (const auto& [name, html] : pages) {
      std::ofstream out(folder / (name + ".html"), std::ios::binary);
      out << html;
    }
  }
  for (const auto& [name, html] : pages)
    EXPECT_EQ(WithoutNumbers(ReadAll(folder / (name + ".html"))), WithoutNumbers(html))
        << name << ": the page builder changed; write the pages and the Chromium references again";
}

TEST(DetailPageReference, BorderBoxesEqualChromium) { ExpectBoxesEqualChromium(kDetailData.string(), 500); }

// The element at every point of the grid against Chromium's. A point below the
// body's content is the quirks-mode difference of differences.txt: Chromium's body
// fills the viewport there, the engine answers the html element.
TEST(DetailPageReference, ElementAtPointEqualsChromium) {
  const auto rows = ReadTable(kDetailData / "chromium-hits.txt");
  ASSERT_FALSE(rows.empty());
  const auto allowed = Differences(kDetailData);
  std::map<std::string, std::unique_ptr<TLaidOut>> pages;
  std::vector<std::string> faults;
  size_t belowBody = 0;
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 4u);
    auto& l = pages[r[0]];
    if (!l) l = LayOut(kDetailData, r[0]);
    const float x = std::stof(r[1]), y = std::stof(r[2]);
    const long want = std::stol(r[3]);
    TVellomaElement* e = l->Doc->RootRender() ? VellomaElementAtPoint(*l->Doc->RootRender(), x, y) : nullptr;
    long got = -1, html = -1, body = -1;
    for (size_t k = 0; k < l->Elements.size(); ++k) {
      if (l->Elements[k] == e) got = static_cast<long>(k);
      if (l->Elements[k]->TagName() == "html") html = static_cast<long>(k);
      if (l->Elements[k]->TagName() == "body") body = static_cast<long>(k);
    }
    if (want == body && got == html && body >= 0 && y >= BoundingBox(l->Elements[body]).Bottom()) {
      ++belowBody;
      continue;
    }
    const bool listed = allowed.count(r[0] + "\thit " + r[1] + " " + r[2]) > 0;
    if ((want == got) == listed)
      faults.push_back(r[0] + " hit " + r[1] + " " + r[2] + ": want " + std::to_string(want) + " got " +
                       std::to_string(got) + (listed ? " (listed)" : ""));
  }
  EXPECT_LT(belowBody, rows.size() / 2);
  std::string report;
  for (size_t k = 0; k < faults.size() && k < kReportLimit; ++k) report += faults[k] + "\n";
  EXPECT_TRUE(faults.empty()) << faults.size() << " differences:\n" << report;
}

}  // namespace
}  // namespace lorimand

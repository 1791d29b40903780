// The detail panel under Wine: the page of a host with 1 500 history rows built
// (history read from the database included), and built, loaded and painted in the
// panel's HTML view as a click on the History tab does; a refresh tick that finds
// the page unchanged; a history row opened in place (styles and layout alone, and
// painted). The host and its records are those of the benchmarks' shared history
// page (HistoryPage.h), so the panel builds that very page.
#include <windows.h>
#include <objbase.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Snapshot.h"
#include "Core/Core.Storage.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Form.h"
#include "GUI/GUI.DetailPanel.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "../HistoryPage.h"
#include "BenchAppData.h"
#include "WinBench.h"

using namespace lorimand;

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bench::TWinBench b("DetailBench");
  {
    bench::TBenchAppData app("lorimand-detail-bench-");
    TSettingsManager& settings = app.Settings;
    THostManager& hosts = app.Hosts;
    THost* h = hosts.AddHost(bench::kHistoryHostAddress, 443, bench::kHistoryHostName);
    const int32_t id = h->ID;
    {
      for (int i = 0; i < 1500; ++i) {
        const bench::THistoryBenchRecord r = bench::HistoryBenchRecord(i);
        TCertificateInfo c;
        c.SubjectCN = bench::kHistoryHostAddress;
        c.Issuer = "CN=Example CA " + std::to_string(i % 7) + ", O=Example, C=DE";
        c.Fingerprint = "fp:" + std::to_string(i);
        c.SANs = "history.example.com,www.history.example.com";
        c.KeyAlgorithm = "RSA";
        c.KeySize = 2048;
        c.TLSVersion = "TLS 1.3";
        hosts.SaveCheckHistory(id, r.Seen, r.Status, r.Grade, c, "");
      }
    }
    const std::shared_ptr<const THostSnapshot> snapshot = std::move(hosts.GetSnapshots().front());
    b.Note("history rows", std::to_string(hosts.GetHistory(id).size()));

    TForm* form = MakeForm<TForm>(&Application());
    form->SetClientSize(1000, 700);
    auto* panel = MakeOwned<TPanel>(form);
    panel->SetAlign(TAlign::alClient);
    panel->SetParent(form);
    TDetailPanelHelper helper(panel, hosts, settings);
    form->Show();
    bench::Pump();
    helper.ShowSnapshot(snapshot);
    helper.ElementClick(nullptr, helper.View()->Document()->GetElementById("tab-history"));
    TVellomaHtmlView* view = helper.View();
    b.Measure("history page built, 1500 rows", 10, [&] { helper.BuildPage(); });
    const std::string page = helper.BuildPage();
    b.Note("page is the shared history page", page == bench::HistoryPage(1500) ? "yes" : "no");
    b.Measure("history page loaded (parse, style), 1500 rows", 5, [&] { view->LoadHtml(page, ""); });
    b.Measure("history page laid out and painted, 1500 rows", 5, [&] {
      RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    });
    b.Measure("history page built, loaded and painted, 1500 rows", 10, [&] {
      view->LoadHtml(helper.BuildPage(), "");
      RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    }, 300);
    b.Measure("refresh tick, page unchanged", 10, [&] { helper.ShowSnapshot(snapshot); });
    TVellomaDocument* doc = view->Document();
    b.Measure("history row opened and closed, styles and layout only", 10, [&] {
      helper.ToggleDetail(3);
      doc->Render(1000);
      helper.ToggleDetail(3);
      doc->Render(1000);
    });
    b.Measure("page laid out again, nothing changed", 10, [&] { doc->Render(1000); });
    b.Measure("history row opened and closed in place", 10, [&] {
      helper.ToggleDetail(3);
      RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
      helper.ToggleDetail(3);
      RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    });
    form->Free();
  }
  return b.Finish();
}

// The benchmarks measure the history page from a generator of their own (they also
// build without the desktop application): it must be the very text the detail
// panel builds for the same host and records.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../bench/HistoryPage.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Snapshot.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUITestSupport.h"
#include "Velloma/Dom/Velloma.Document.h"

namespace lorimand {
namespace {

TEST(HistoryBenchPage, IsThePageTheDetailPanelBuilds) {
  test::TAppData data;
  THost* host = data.Hosts->AddHost(bench::kHistoryHostAddress, 443, bench::kHistoryHostName);
  const int32_t id = host->ID;
  constexpr int kRows = 60;
  for (int i = 0; i < kRows; ++i) {
    const bench::THistoryBenchRecord r = bench::HistoryBenchRecord(i);
    TCertificateInfo c;
    c.SubjectCN = bench::kHistoryHostAddress;
    c.Fingerprint = "fp:" + std::to_string(i);
    data.Hosts->SaveCheckHistory(id, r.Seen, r.Status, r.Grade, c, "");
  }
  std::unique_ptr<TVellomaDocument> doc;
  TDetailPanelHelper::TViewHooks hooks;
  hooks.LoadHtml = [&doc](const std::string& html) { doc = TVellomaDocument::CreateFromString(html, nullptr, "", ""); };
  hooks.Document = [&doc] { return doc.get(); };
  TDetailPanelHelper panel(std::move(hooks), *data.Hosts, *data.Settings);
  panel.ShowSnapshot(std::move(data.Hosts->GetSnapshots().front()));
  ASSERT_TRUE(panel.ElementClick(nullptr, doc->GetElementById("tab-history")));
  ASSERT_EQ(panel.ActiveTab(), 1);
  EXPECT_EQ(panel.LastHtml(), bench::HistoryPage(kRows));
  // Newest first: row 0 is the last record saved.
  EXPECT_NE(panel.LastHtml().find("<tr id=\"hist-0\"") , std::string::npos);
  EXPECT_NE(bench::HistoryPage(kRows).find(bench::HistoryBenchDate(bench::HistoryBenchRecord(kRows - 1).Seen)),
            std::string::npos);
}

}  // namespace
}  // namespace lorimand

// The main window against a local openssl server that cert_servers.py starts
// around this program (LORIMAND_CERT_SERVERS names the server list; skipped
// without): a host added through the dialog is checked and counted within a
// refresh; hosts imported and reports saved through the real actions and their
// file dialogs; the configuration exported and imported back. The reports stay in
// reports/ for check_reports.py, which reads them with Python's own parsers.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "Forms/Forms.Application.h"
#include "GUI/GUI.HostDialog.h"
#include "GUI/GUI.Main.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

using test::AnswerFileDialog;
using test::PumpUntil;
using test::TWhenOpen;

std::map<std::string, int> ReadServers() {
  std::map<std::string, int> servers;
  const char* list = std::getenv("LORIMAND_CERT_SERVERS");
  if (!list || !*list) return servers;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string name, fp;
    int port = 0;
    if (s >> name >> port) servers[name] = port;
  }
  return servers;
}

std::string Utf8(const std::filesystem::path& p) {
  auto u8 = p.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MainWindowEndToEnd, CheckCountImportReportAndTransfer) {
  std::map<std::string, int> servers = ReadServers();
  if (servers.empty()) GTEST_SKIP() << "run through cert_servers.py";
  ASSERT_TRUE(servers.count("tls13"));
  test::TAppData data;
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  m->Show();
  const std::filesystem::path reports = std::filesystem::current_path() / "reports";
  std::filesystem::remove_all(reports);
  std::filesystem::create_directories(reports);
  m->DialogFolder = Utf8(reports);

  // Add a host through the dialog; the check thread checks it and the next
  // refresh counts it (a self-signed certificate for "localhost": an error).
  {
    TWhenOpen fill(
        [] {
          for (size_t i = 0; i < Application().FormCount(); ++i)
            if (auto* d = dynamic_cast<TfmHostDialog*>(Application().Forms(i));
                d && d->Modal() && d->HandleAllocated() && IsWindowVisible(d->Handle()))
              return d->Handle();
          return HWND{};
        },
        [&](HWND h) {
          auto* d = dynamic_cast<TfmHostDialog*>(TWinControl::FromHandle(h));
          SetWindowTextW(d->leAddress->Handle(), L"127.0.0.1");
          SetWindowTextW(d->sePort->Handle(), std::to_wstring(servers["tls13"]).c_str());
          PostMessageW(d->btOK->Handle(), BM_CLICK, 0, 0);
        });
    m->acAddHost->Execute();
    ASSERT_TRUE(fill.Done);
  }
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 1");
  EXPECT_EQ(m->sbMain->WindowPanelText(3), "Errors: 0");
  auto checked = [&] {
    THostListLock lock(*data.Hosts);
    THost* h = data.Hosts->Items(0);
    return h->Status != csPending && h->Status != csChecking;
  };
  ASSERT_TRUE(PumpUntil(checked, 30000));
  // Within one refresh (2000 ms) the counts show it.
  ASSERT_TRUE(PumpUntil([&] { return m->sbMain->WindowPanelText(3) == "Errors: 1"; }, 30000))
      << m->sbMain->WindowPanelText(1) << " " << m->sbMain->WindowPanelText(3);

  // Import a host list with a byte-order mark and Windows line ends.
  const std::filesystem::path list = reports / "hosts.txt";
  {
    std::ofstream out(list, std::ios::binary);
    out << "\xEF\xBB\xBF# hosts to watch\r\n\r\nalpha.invalid\r\nbeta.invalid:8443\r\ngamma.invalid, 993\r\n";
  }
  {
    auto answer = AnswerFileDialog(L"Import Hosts", list.wstring());
    m->acImportHosts->Execute();
    ASSERT_TRUE(answer->Done);
  }
  {
    THostListLock lock(*data.Hosts);
    ASSERT_EQ(data.Hosts->Count(), 4);
    EXPECT_EQ(data.Hosts->Items(1)->Address, "alpha.invalid");
    EXPECT_EQ(data.Hosts->Items(1)->Port, 443);
    EXPECT_EQ(data.Hosts->Items(2)->Port, 8443);
    EXPECT_EQ(data.Hosts->Items(3)->Port, 993);
  }
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 4");

  // Save the report in each format; the filter decides, not the extension.
  struct TFormat {
    int Filter;
    const wchar_t* Name;
  };
  for (TFormat f : {TFormat{1, L"report.htm"}, {2, L"report.csv"}, {3, L"report.txt"}, {4, L"report.xml"},
                    {5, L"report.json"}, {2, L"csv-named.htm"}}) {
    auto answer = AnswerFileDialog(L"Save As", (reports / f.Name).wstring(), f.Filter);
    m->acSaveAs->Execute();
    ASSERT_TRUE(answer->Done);
    ASSERT_TRUE(std::filesystem::exists(reports / f.Name)) << Utf8(reports / f.Name);
  }
  std::string csvNamedHtm = ReadFile(reports / "csv-named.htm");
  EXPECT_EQ(csvNamedHtm.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(csvNamedHtm.find("<html"), std::string::npos);
  {
    std::ofstream expected(reports / "expected-hosts.txt", std::ios::binary);
    for (const auto& s : data.Hosts->GetSnapshots()) expected << s->GetHostAndPort() << "\n";
  }

  // Export the configuration, remove every host, import it back.
  const std::filesystem::path copy = reports / "config.db";
  {
    auto answer = AnswerFileDialog(L"Export Configuration", copy.wstring());
    m->acExportConfig->Execute();
    ASSERT_TRUE(answer->Done);
  }
  ASSERT_TRUE(std::filesystem::exists(copy));
  for (const auto& s : data.Hosts->GetSnapshots()) data.Hosts->DeleteHost(s->ID);
  m->RefreshViews();
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 0");
  m->LastStatus[12345] = csOK;
  {
    auto answer = AnswerFileDialog(L"Import Configuration", copy.wstring());
    m->acImportConfig->Execute();
    ASSERT_TRUE(answer->Done);
  }
  EXPECT_EQ(m->sbMain->WindowPanelText(0), "Total: 4");
  EXPECT_TRUE(m->LastStatus.empty());
  EXPECT_TRUE(data.Hosts->Running());
  test::PumpPending();
  test::SaveScreenshot(m->Handle(), "main-window");
}

}  // namespace
}  // namespace lorimand

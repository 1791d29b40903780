// The main window with a thousand hosts: from creating the window (which loads
// the hosts from the database and starts checking) to the first paint of the
// hosts table, and one tick of the refresh timer (new snapshots, the table kept
// with its selection, repainted).
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "../../tests/GUI/TableTestSupport.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Forms/Forms.Application.h"
#include "GUI/Core.AutoStart.h"
#include "GUI/GUI.Main.h"
#include "BenchAppData.h"
#include "WinBench.h"

using namespace lorimand;

using bench::Pump;

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bench::TWinBench b("MainWindowBench");
  {
    bench::TBenchAppData app("lorimand-bench-");
    TSettingsManager& settings = app.Settings;
    THostManager& hosts = app.Hosts;
    TAutoStart autoStart("C:\\LorimandBench\\Lorimand.exe");
    test::AddTableHosts(hosts, 1000);

    // Start to first paint: the window is made and shown and its table has painted.
    // The timed run includes closing the window again (stopping the check thread);
    // the time to the first paint alone is noted after it.
    TfmMain* main = nullptr;
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    double best = 1e9, sum = 0;
    int runs = 0;
    b.Measure("start to first table paint and close, 1000 hosts", 5, [&] {
      LARGE_INTEGER start{}, painted{};
      QueryPerformanceCounter(&start);
      main = MakeForm<TfmMain>(&Application(), hosts, settings, autoStart);
      main->Show();
      UpdateWindow(main->Handle());
      while (main->TableTree->Painter().PaintCount() == 0) {
        Pump();
        UpdateWindow(main->TableTree->Handle());
      }
      QueryPerformanceCounter(&painted);
      const double ms = static_cast<double>(painted.QuadPart - start.QuadPart) * 1000.0 /
                        static_cast<double>(frequency.QuadPart);
      best = std::min(best, ms);
      sum += ms;
      ++runs;
      hosts.StopChecking();
      main->Free();
      Pump();
    }, 0, 1);
    b.Note("  of which to the first table paint (min / mean ms)",
           std::to_string(best).substr(0, 7) + " / " + std::to_string(sum / runs).substr(0, 7) + "  target 1000");
    if (sum / runs > 1000.0) b.Note("  first paint", "ABOVE TARGET");
    // The same, with the window kept open for the refresh measurements.
    main = MakeForm<TfmMain>(&Application(), hosts, settings, autoStart);
    main->Show();
    Pump();
    hosts.StopChecking();
    main->TableView->SelectIds({hosts.Items(10)->ID, hosts.Items(500)->ID});
    Pump();

    b.Measure("refresh tick, table shown, 1000 hosts", 20, [&] {
      main->RefreshTick();
      UpdateWindow(main->Handle());
      UpdateWindow(main->TableTree->Handle());
    }, 50.0);
    b.Measure("table update and repaint, 1000 hosts", 20, [&] {
      main->TableView->Update(hosts.GetSnapshots());
      UpdateWindow(main->TableTree->Handle());
    }, 50.0);
    // Sorted by expiry: the refresh sorts the rows again.
    main->TableView->HeaderClick(3);
    b.Measure("table update sorted by expiry, 1000 hosts", 20, [&] {
      main->TableView->Update(hosts.GetSnapshots());
      UpdateWindow(main->TableTree->Handle());
    }, 50.0);
    // A host more every time: the rows are rebuilt.
    b.Measure("table rebuild (a host added), 1000 hosts", 10, [&] {
      hosts.AddHost("extra-" + std::to_string(GetTickCount64()) + ".example", 443, "");
      main->TableView->Update(hosts.GetSnapshots());
      UpdateWindow(main->TableTree->Handle());
    }, 50.0);
    main->TableView->ApplyFilter("expir");
    b.Measure("table update with a filter, 1000 hosts", 20, [&] {
      main->TableView->Update(hosts.GetSnapshots());
      UpdateWindow(main->TableTree->Handle());
    }, 50.0);
    main->Free();
    Pump();
  }
  return b.Finish();
}

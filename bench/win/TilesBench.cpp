// The tiles view under Wine: one tile drawn, its parts (status dot, texts, shapes),
// a full repaint of a 1280 x 800 view of medium tiles and a refresh tick (new
// snapshots for 1 000 hosts, then the repaint).
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>

#include <filesystem>

#include "Core/Common.Lang.h"
#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "GUI/Core.AutoStart.h"
#include "GUI/GUI.Main.h"
#include "Velloma/View/Velloma.HtmlView.h"
#include "Core/Core.Snapshot.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Form.h"
#include "GUI/Common.SVGAssets.h"
#include "GUI/GUI.TilesView.h"
#include "BenchAppData.h"
#include "WinBench.h"

using namespace lorimand;

namespace {

// MakeSnapshots steps through these nine entries by index plus round, so raising the round by one
// gives each host a different status.
constexpr TCertStatus kStatuses[] = {csOK,          csExpiring, csExpired, csChainError, csMismatch,
                                     csUnreachable, csTLSError, csPending, csChecking};

// IDs run from 1 to count whatever the round, so a second list describes the same hosts and
// differs by status. The grade depends on the index alone.
THostSnapshotList MakeSnapshots(int count, int round) {
  THostSnapshotList list;
  for (int i = 0; i < count; ++i) {
    auto s = std::make_unique<THostSnapshot>();
    s->ID = i + 1;
    s->Address = "host" + std::to_string(i) + ".example.com";
    s->Port = i % 3 ? 443 : 8443;
    // The sum wraps at nine: host 8 is csChecking in round 0 and, as 9 % 9 is 0, csOK in round 1.
    s->Status = kStatuses[static_cast<size_t>(i + round) % std::size(kStatuses)];
    s->Grade = "ABCDF-"[i % 6];
    // The offset runs from -10 to 79: index 0 gives -10, already past, and index 89 gives 79. It
    // is chosen apart from the status, so the two need not agree.
    s->NotAfter = Now() + (i % 90) - 10;
    list.push_back(std::move(s));
  }
  return list;
}

}  // namespace

using bench::Pump;

int main() {
  // The apartment is set up before the first form, because the windows are made on this thread and
  // Pump dispatches their messages here.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bench::TWinBench b("TilesBench");
  const TGraphColorScheme& scheme = *FindColorScheme("Citrus");
  TTileDrawData data;
  data.DisplayName = "host1.example.com";
  data.HostPort = "host1.example.com:8443";
  data.Grade = 'B';
  data.Status = csExpired;
  data.ExpiryText = "Expired 3 days ago";
  // The settings dialog's preview: one tile onto a bitmap.
  for (int32_t size : {tsSmall, tsMedium, tsLarge}) {
    const TTileExtent e = GetTileSize(size);
    // Made outside the timed body, so the figure covers drawing alone. The warm-up and timed runs
    // all draw over the same bitmap.
    TBGRABitmap tile(e.Width, e.Height, ColorFromRGB(0xF0F0F0));
    b.Measure("DrawTile onto a bitmap, size " + std::to_string(size), 20, [&] {
      DrawTile(tile, TRectF{6, 6, e.Width - 8.0f, e.Height - 8.0f}, data, scheme, size, false, false, 1, {});
    });
  }

  TForm* form = MakeForm<TForm>(&Application());
  form->SetClientSize(1280, 800);
  // The form is passed as the owner, and further down only the form is freed.
  TTilesView* view = MakeOwned<TTilesView>(form);
  view->SetAlign(TAlign::alClient);
  view->SetParent(form);
  form->Show();
  Pump();
  // The lambdas capture this by reference. It stays 0 until the last tiles measurement raises it.
  int round = 0;
  view->Update(MakeSnapshots(1000, round));
  // Handles the messages waiting after the first fill, so that the repaint runs do not pay for
  // them.
  Pump();
  b.Measure("tiles repaint 1280x800, 1000 hosts", 10, [&] {
    // RDW_INVALIDATE marks the whole client area and RDW_UPDATENOW paints it before the call
    // returns, which keeps the paint inside the timed run.
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }, 30);
  // The list is built and destroyed in the run. Subtract this figure from the ones below, which
  // build their list inside the timed body too.
  b.Measure("1000 snapshots made (part of a tick)", 10, [&] { MakeSnapshots(1000, round); });
  b.Measure("TTilesView::Update alone, 1000 hosts", 10, [&] { view->Update(MakeSnapshots(1000, round)); });
  // The runs above never painted, so what they invalidated may still be pending. It is painted
  // here, or the first run of the next measurement would carry it.
  RedrawWindow(view->Handle(), nullptr, nullptr, RDW_UPDATENOW);
  b.Measure("refresh tick, 1000 hosts unchanged", 10, [&] {
    view->Update(MakeSnapshots(1000, round));
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_UPDATENOW);
  }, 50);
  b.Measure("refresh tick, every shown host changed", 10, [&] {
    // Two warm-up and ten timed runs take the round from 0 to 12, so host 0 goes from csOK to
    // csChainError (12 % 9 is 3).
    view->Update(MakeSnapshots(1000, ++round));
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_UPDATENOW);
  }, 50);
  b.Note("tiles shown", std::to_string(view->TileRect(0).right) + " px wide, " + std::to_string(view->VisibleCount()) + " hosts");
  form->Free();

  // The main window's refresh tick with 1 000 hosts (disabled, so that nothing is
  // checked meanwhile): snapshots, status comparison, table, tiles, detail panel and
  // status bar, with the repaint that follows; the tiles page shown, one host selected.
  {
    bench::TBenchAppData app("lorimand-tiles-bench-");
    TSettingsManager& settings = app.Settings;
    THostManager& hosts = app.Hosts;
    for (int i = 0; i < 1000; ++i) hosts.AddHost("host" + std::to_string(i) + ".example.com", 443, "");
    {
      // The lock is held while the fields of the live hosts are written directly.
      THostListLock lock(hosts);
      for (int i = 0; i < 1000; ++i) {
        THost* h = hosts.Items(i);
        h->Enabled = false;
        h->Status = kStatuses[static_cast<size_t>(i) % std::size(kStatuses)];
        h->Grade = "ABCDF"[i % 5];
        h->Certificate.NotAfter = Now() + (i % 90) - 10;
      }
    }
    TAutoStart autoStart("C:\\LorimandBench\\Lorimand.exe");
    // The window is given the hosts, settings and autostart objects declared above it, so it must
    // be freed before this block ends.
    TfmMain* m = MakeForm<TfmMain>(&Application(), hosts, settings, autoStart);
    m->SetClientSize(1280, 800);
    m->Show();
    Pump();
    // Ticks are called by hand below. A timer tick arriving during a Pump would add work that
    // belongs to no measurement.
    m->tmRefresh->SetEnabled(false);
    m->SetViewMode(1);
    m->RefreshViews();
    {
      THostListLock lock(hosts);
      // Index 2 was given csExpired, grade C and an expiry offset of -8. The selection stays for
      // the detail panel measurement.
      m->TilesList->SelectId(hosts.Items(2)->ID);
    }
    Pump();
    b.Measure("main window refresh tick, 1000 hosts, tiles shown", 10, [&] {
      m->RefreshTick();
      // Without RDW_INVALIDATE only areas already invalid are painted. RDW_ALLCHILDREN extends
      // this to the child windows.
      RedrawWindow(m->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }, 50);
    // Its parts.
    b.Measure("  snapshots of the host manager", 5, [&] { hosts.GetSnapshots(); });
    b.Measure("  status comparison", 5, [&] { m->CheckStatusChanges(); });
    // A tick that finds status changes also shows the popup.
    b.Measure("  HTML view made (what a new popup costs)", 3, [&] {
      // The form is freed inside the run, so the figure includes taking the view down again.
      TForm* f = MakeForm<TForm>(&Application());
      MakeOwned<TVellomaHtmlView>(f)->SetParent(f);
      f->Free();
    });
    b.Measure("  notification popup shown (the closed one reused)", 5, [&] {
      TfmNotification::ShowNotification({{"host1.example.com", TStatusChangeKind::sckExpired, 1}});
      Pump();
      // Closing inside the run leaves a closed popup for the next one. The two warm-up runs come
      // first, so the timed runs do not include the first showing.
      TfmNotification::Current()->CloseClick(nullptr);
      Pump();
    });
    // This and the tiles update also take fresh snapshots, whose cost is the first part measured
    // above.
    b.Measure("  table update", 5, [&] { m->TableView->Update(hosts.GetSnapshots()); });
    b.Measure("  tiles update", 5, [&] { m->TilesList->Update(hosts.GetSnapshots()); });
    b.Measure("  detail panel", 5, [&] { m->UpdateDetailPanel(); });
    b.Measure("  status bar", 5, [&] { m->UpdateStatusBar(); });
    m->SetViewMode(0);
    // Lets the page switch settle before the table is timed.
    Pump();
    b.Measure("main window refresh tick, 1000 hosts, table shown", 10, [&] {
      m->RefreshTick();
      RedrawWindow(m->Handle(), nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    }, 50);
    m->Free();
    Pump();
  }
  // Only the five measurements given a target can turn the exit code to 1; the others are printed
  // for comparison.
  return b.Finish();
}

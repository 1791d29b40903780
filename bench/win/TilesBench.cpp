// The tiles view under Wine: one tile drawn, its parts (status dot, texts, shapes),
// a full repaint of a 1280 x 800 view of medium tiles and a refresh tick (new
// snapshots for 1 000 hosts, then the repaint).
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <string>

#include "Core/Common.Lang.h"
#include "Core/Core.Snapshot.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.Form.h"
#include "GUI/Common.SVGAssets.h"
#include "GUI/GUI.TilesView.h"
#include "WinBench.h"

using namespace lorimand;

namespace {

constexpr TCertStatus kStatuses[] = {csOK,          csExpiring, csExpired, csChainError, csMismatch,
                                     csUnreachable, csTLSError, csPending, csChecking};

THostSnapshotList MakeSnapshots(int count, int round) {
  THostSnapshotList list;
  for (int i = 0; i < count; ++i) {
    auto s = std::make_unique<THostSnapshot>();
    s->ID = i + 1;
    s->Address = "host" + std::to_string(i) + ".example.com";
    s->Port = i % 3 ? 443 : 8443;
    s->Status = kStatuses[static_cast<size_t>(i + round) % std::size(kStatuses)];
    s->Grade = "ABCDF-"[i % 6];
    s->NotAfter = Now() + (i % 90) - 10;
    list.push_back(std::move(s));
  }
  return list;
}

void Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace

int main() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  InstallSvgDrawer();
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
    TBGRABitmap tile(e.Width, e.Height, ColorFromRGB(0xF0F0F0));
    b.Measure("DrawTile onto a bitmap, size " + std::to_string(size), 20, [&] {
      DrawTile(tile, TRectF{6, 6, e.Width - 8.0f, e.Height - 8.0f}, data, scheme, size, false, false, 1, {});
    });
  }

  TForm* form = MakeForm<TForm>(&Application());
  form->SetClientSize(1280, 800);
  TTilesView* view = MakeOwned<TTilesView>(form);
  view->SetAlign(TAlign::alClient);
  view->SetParent(form);
  form->Show();
  Pump();
  int round = 0;
  view->Update(MakeSnapshots(1000, round));
  Pump();
  b.Measure("tiles repaint 1280x800, 1000 hosts", 10, [&] {
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  }, 30);
  b.Measure("1000 snapshots made (part of a tick)", 10, [&] { MakeSnapshots(1000, round); });
  b.Measure("TTilesView::Update alone, 1000 hosts", 10, [&] { view->Update(MakeSnapshots(1000, round)); });
  RedrawWindow(view->Handle(), nullptr, nullptr, RDW_UPDATENOW);
  b.Measure("refresh tick, 1000 hosts unchanged", 10, [&] {
    view->Update(MakeSnapshots(1000, round));
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_UPDATENOW);
  }, 50);
  b.Measure("refresh tick, every shown host changed", 10, [&] {
    view->Update(MakeSnapshots(1000, ++round));
    RedrawWindow(view->Handle(), nullptr, nullptr, RDW_UPDATENOW);
  }, 50);
  b.Note("tiles shown", std::to_string(view->TileRect(0).right) + " px wide, " + std::to_string(view->VisibleCount()) + " hosts");
  form->Free();
  return b.Finish();
}

// Host tiles: colours by status and scheme, the tile data, and DrawTile for every
// status in every scheme and size, checked by pixels at the fill, the border, the
// status dot and the grade badge. A sheet per scheme goes to screenshots/.

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "Core/Common.Lang.h"
#include "Core/Core.Snapshot.h"
#include "Forms/Forms.Bitmap.h"
#include "GUI/GUI.DetailPanel.h"
#include "GUI/GUI.TilesView.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

constexpr TCertStatus kStatuses[] = {csOK,          csExpiring, csExpired, csChainError, csMismatch,
                                     csUnreachable, csTLSError, csPending, csChecking};

// The pixels of a bitmap read once (each GetColor would read the bitmap back again).
struct TPixels {
  std::vector<TBGRAPixel> P;
  int32_t W;
  explicit TPixels(const TBGRABitmap& b) : P(b.ReadPixels()), W(b.Width()) {}
  TAlphaColor operator()(int x, int y) const { return Unpremultiply(P[static_cast<size_t>(y * W + x)]); }
};

uint32_t DotColor(TCertStatus s) {
  switch (s) {
    case csOK: return 0x63BE1E;
    case csExpiring: return 0xFFC61A;
    case csChecking: return 0x4285F4;
    case csPending: return 0x8C8C8C;
    default: return 0xE75329;
  }
}

TEST(TileColors, ByStatusSchemeAndHover) {
  const TGraphColorScheme& citrus = *FindColorScheme("Citrus");  // background #808080
  struct TCase {
    TCertStatus Status;
    bool Hovered;
    TAlphaColor Fill, Border;
    float Width;
  } cases[] = {
      {csOK, false, {0x80, 0x80, 0x80, 255}, {0x63, 0xBE, 0x1E, 120}, 1.5f},
      {csOK, true, {0x8F, 0x8F, 0x8F, 255}, {0x63, 0xBE, 0x1E, 120}, 1.5f},
      // 0x80 * 215 / 255 + 0xFF * 40 / 255 etc., integer division
      {csExpiring, false, {(128 * 215 + 255 * 40) / 255, (128 * 215 + 198 * 40) / 255, (128 * 215 + 26 * 40) / 255, 255},
       {0xFF, 0xC6, 0x1A, 255}, 2},
      {csTLSError, false, {(128 * 205 + 239 * 50) / 255, (128 * 205 + 68 * 50) / 255, (128 * 205 + 68 * 50) / 255, 255},
       {0xEF, 0x44, 0x44, 255}, 4},
      {csPending, false, {0x80, 0x80, 0x80, 255}, {0x66, 0x66, 0x66, 100}, 1.5f},
      {csChecking, true, {0x8F, 0x8F, 0x8F, 255}, {0x66, 0x66, 0x66, 100}, 1.5f},
  };
  for (const TCase& c : cases) {
    TTileColors got = GetTileColors(citrus, c.Status, c.Hovered, 2);
    EXPECT_EQ(got.Fill, c.Fill) << int(c.Status) << c.Hovered;
    EXPECT_EQ(got.Border, c.Border) << int(c.Status);
    EXPECT_FLOAT_EQ(got.BorderWidth, c.Width * 2) << int(c.Status);
  }
  // Hover caps at 255.
  EXPECT_EQ(GetTileColors(*FindColorScheme("Frost"), csOK, true, 1).Fill, (TAlphaColor{255, 255, 255, 255}));
}

TEST(TileData, ExpiryTextFromSnapshot) {
  THostSnapshot s;
  s.Address = "example.org";
  s.Port = 8443;
  s.Status = csUnreachable;
  TTileDrawData d;
  FillTileDrawData(d, s);
  EXPECT_EQ(d.DisplayName, "example.org");
  EXPECT_EQ(d.HostPort, "example.org:8443");
  EXPECT_EQ(d.ExpiryText, CertStatusToText(csUnreachable));
  s.NotAfter = Now() - 10.5;
  s.Status = csExpired;
  FillTileDrawData(d, s);
  EXPECT_NE(d.ExpiryText.find(DaysLeftToText(-s.DaysLeft())), std::string::npos) << d.ExpiryText;
  EXPECT_EQ(d.ExpiryText.rfind("Expired ", 0), 0u) << d.ExpiryText;
  s.NotAfter = Now() + 30.5;
  s.Status = csOK;
  FillTileDrawData(d, s);
  EXPECT_EQ(d.ExpiryText, DaysLeftToText(s.DaysLeft()));
  FillSampleTileDrawData(d);
  EXPECT_EQ(d.ExpiryText, "48 days  8 May 2026");
  EXPECT_EQ(d.Grade, 'A');
}

// Every status in every scheme: the fill inside the left edge, the
// border at the top edge, the status dot's centre and the badge's left part.
TEST(DrawTile, EveryStatusInEverySchemeAndSize) {
  const TAlphaColor highlight = ColorFromRGB(0x0078D7);
  for (const TGraphColorScheme& scheme : GraphColorSchemes()) {
    for (int32_t size : {tsSmall, tsMedium, tsLarge}) {
      // Every scheme at the medium size, the other sizes in one scheme.
      if (size != tsMedium && scheme.Name != "Citrus") continue;
      const TTileExtent e = GetTileSize(size);
      TBGRABitmap tile(e.Width, e.Height);
      const int cols = 3, rows = 3;
      TBGRABitmap sheet(cols * (e.Width + 8), rows * (e.Height + 8), ColorFromRGB(0xF0F0F0));
      for (size_t i = 0; i < std::size(kStatuses); ++i) {
        const TCertStatus st = kStatuses[i];
        SCOPED_TRACE(scheme.Name + " size " + std::to_string(size) + " status " + std::to_string(int(st)));
        tile.Clear();
        TTileDrawData d;
        d.DisplayName = "host" + std::to_string(i) + ".example";
        d.HostPort = d.DisplayName + ":8443";
        d.Grade = "ABCDF-ABC"[i];
        d.Status = st;
        d.ExpiryText = "12 days";
        const bool selected = i == 4;
        const TRectF R{6, 6, static_cast<float>(e.Width - 8), static_cast<float>(e.Height - 8)};
        DrawTile(tile, R, d, scheme, size, false, selected, 1, highlight);
        const TTileColors colors = GetTileColors(scheme, st, false, 1);
        const TPixels px(tile);
        const int midY = static_cast<int>((R.Top + R.Bottom) / 2);
        // Fill just inside the left border (widest border is 4).
        EXPECT_EQ(px(static_cast<int>(R.Left) + 6, midY), colors.Fill);
        // Border: an opaque border is exact on the top edge's inner pixel.
        if (colors.Border.Alpha == 255 && colors.BorderWidth >= 2) {
          EXPECT_EQ(px(static_cast<int>((R.Left + R.Right) / 2), static_cast<int>(R.Top)), colors.Border);
        }
        // Status dot: pad 8 (10 large), dot 10 (12 large).
        const int pad = size == tsLarge ? 10 : 8, dot = size == tsLarge ? 12 : 10;
        EXPECT_EQ(px(static_cast<int>(R.Left) + pad + dot / 2, static_cast<int>(R.Top) + pad + dot / 2),
                  ColorFromRGB(DotColor(st)));
        if (selected) {  // the ring at (1,1)-(w-2,h-2), pen 3
          EXPECT_EQ(px(e.Width / 2, 1), highlight);
        }
        // Badge: its left part, clear of the letter.
        if (d.Grade != NoGrade) {
          const float top = R.Top + pad + dot;
          float badgeTop = 0, h = 0;
          if (size == tsSmall) {
            badgeTop = top + 11;
            h = R.Bottom - badgeTop - 11;
          } else if (size == tsMedium) {
            badgeTop = top + 13;
            h = (R.Bottom - 26) - badgeTop - 11;
          } else {
            const float y = top + 4 + 16;  // the host line is shown
            badgeTop = y + 11;
            h = (R.Bottom - 20 - 24 - 4) - badgeTop - 11;
          }
          const int w = static_cast<int>(std::nearbyint(1.3f * static_cast<int>(h)));
          const int x = (static_cast<int>(R.Left) + static_cast<int>(R.Right) - w) / 2;
          EXPECT_EQ(px(x + 2, static_cast<int>(badgeTop + h / 2)), ColorFromColorRef(GradeToColor(d.Grade)));
        }
        sheet.Draw(tile, static_cast<float>((i % cols) * (e.Width + 8)), static_cast<float>((i / cols) * (e.Height + 8)));
      }
      test::SaveScreenshot(sheet, "tiles-" + scheme.Name + "-" + std::to_string(size));
    }
  }
}

// WCAG 2 figures: black on white 21:1, #767676 on white the lightest grey that
// passes 4.5:1 (4.54), #777777 just fails (4.48), #949494 is 3.03:1 and #959595
// 2.99:1. A colour at 3:1 or more stays; one below is moved in lightness, its hue
// kept, to 4.5:1 and no further than needed; badge letters take white or near-black.
TEST(TileContrast, RatioAndReadableTextColour) {
  EXPECT_NEAR(ContrastRatio(0x000000, 0xFFFFFF), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0xFFFFFF, 0x000000), 21.0, 1e-9);
  EXPECT_NEAR(ContrastRatio(0x767676, 0xFFFFFF), 4.54, 0.01);
  EXPECT_NEAR(ContrastRatio(0x777777, 0xFFFFFF), 4.48, 0.01);
  EXPECT_NEAR(ContrastRatio(0x949494, 0xFFFFFF), 3.03, 0.01);
  EXPECT_NEAR(ContrastRatio(0x959595, 0xFFFFFF), 2.99, 0.01);
  struct TCase {
    uint32_t Text, Background;
    bool Kept;
  } cases[] = {
      {0x767676, 0xFFFFFF, true},  {0x949494, 0xFFFFFF, true},  {0x959595, 0xFFFFFF, false},
      {0xE75329, 0xFFFFFF, true},  {0xFFC61A, 0xFFFFFF, false}, {0x63BE1E, 0xFFFFFF, false},
      {0x19BEC4, 0xFFFFFF, false}, {0xF97316, 0xFFFFFF, false}, {0xEF4444, 0x808080, false},
      {0x555555, 0x808080, false}, {0x0078D4, 0x808080, false}, {0xEF4444, 0x957474, false},
      {0x999999, 0x3F406C, true},  {0xEF4444, 0x000000, true},  {0xAABBCC, 0x3F406C, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(DetailRgbToHex(c.Text) + " on " + DetailRgbToHex(c.Background));
    const uint32_t r = ReadableTextColor(c.Text, c.Background);
    if (c.Kept) {
      EXPECT_EQ(r, c.Text);
      continue;
    }
    EXPECT_GE(ContrastRatio(r, c.Background), 4.5);
    EXPECT_LT(ContrastRatio(r, c.Background), 4.8) << "no more change than needed";
    // The hue stays: the channels keep their order and their proportions of the spread.
    auto ch = [](uint32_t v, int i) { return static_cast<double>(v >> (16 - 8 * i) & 0xFF); };
    const double spreadIn = std::max({ch(c.Text, 0), ch(c.Text, 1), ch(c.Text, 2)}) -
                            std::min({ch(c.Text, 0), ch(c.Text, 1), ch(c.Text, 2)});
    const double spreadOut = std::max({ch(r, 0), ch(r, 1), ch(r, 2)}) - std::min({ch(r, 0), ch(r, 1), ch(r, 2)});
    if (spreadIn > 0 && spreadOut > 8) {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          EXPECT_NEAR((ch(r, i) - ch(r, j)) / spreadOut, (ch(c.Text, i) - ch(c.Text, j)) / spreadIn, 0.08);
    }
  }
  for (uint32_t badge : {0x63BE1Eu, 0x84CC16u, 0xEAB308u, 0xF97316u, 0xEF4444u, 0x3F406Cu, 0x000000u}) {
    const uint32_t letter = BadgeTextColor(badge);
    EXPECT_TRUE(letter == 0xFFFFFF || letter == BadgeDarkText) << DetailRgbToHex(badge);
    EXPECT_GE(ContrastRatio(letter, badge), ContrastRatio(letter == 0xFFFFFF ? BadgeDarkText : 0xFFFFFF, badge));
  }
}

// The status line of large tiles reads on the tile's fill in every scheme: the text
// pixel that stands out most from the fill has at least 3:1 contrast with it, and
// 4.5:1 where the status colour was moved.
TEST(DrawTile, LargeTileStatusTextHasContrast) {
  for (const TGraphColorScheme& scheme : GraphColorSchemes())
    for (TCertStatus st : kStatuses) {
      SCOPED_TRACE(scheme.Name + " status " + std::to_string(int(st)));
      const TTileExtent e = GetTileSize(tsLarge);
      TBGRABitmap tile(e.Width, e.Height);
      TTileDrawData d;
      d.DisplayName = "h";
      d.Status = st;
      const TRectF R{6, 6, static_cast<float>(e.Width - 8), static_cast<float>(e.Height - 8)};
      DrawTile(tile, R, d, scheme, tsLarge, false, false, 1, {});
      const TAlphaColor fill = GetTileColors(scheme, st, false, 1).Fill;
      const TPixels px(tile);
      double best = 1;
      // The status line: R.Bottom - 20 - 4 to R.Bottom - 4, clear of the border.
      for (int y = static_cast<int>(R.Bottom) - 24; y < static_cast<int>(R.Bottom) - 4; ++y)
        for (int x = static_cast<int>(R.Left) + 6; x < static_cast<int>(R.Right) - 6; ++x)
          best = std::max(best, ContrastRatio(RgbOf(px(x, y)), RgbOf(fill)));
      const uint32_t status = RgbOf(ColorFromColorRef(CertStatusToColor(st)));
      EXPECT_GE(best, ContrastRatio(status, RgbOf(fill)) >= 3 ? 3.0 : 4.5);
    }
}

TEST(DrawTile, HoverBrightensAndUnknownSizeDrawsNothing) {
  const TGraphColorScheme& ocean = *FindColorScheme("Ocean");
  TTileDrawData d;
  d.DisplayName = "a";
  d.Status = csPending;
  TBGRABitmap normal(180, 110), hovered(180, 110), none(180, 110);
  const TRectF R{6, 6, 172, 102};
  DrawTile(normal, R, d, ocean, tsMedium, false, false, 1, {});
  DrawTile(hovered, R, d, ocean, tsMedium, true, false, 1, {});
  EXPECT_EQ(normal.GetColor(20, 60), ColorFromRGB(0x3F406C));
  EXPECT_EQ(hovered.GetColor(20, 60), ColorFromRGB(0x4E4F7B));
  DrawTile(none, R, d, ocean, 7, false, false, 1, {});
  for (int y = 0; y < 110; y += 5)
    for (int x = 0; x < 180; x += 5) ASSERT_EQ(none.GetPixel(x, y).Alpha, 0);
}

}  // namespace
}  // namespace lorimand

#include "Forms/Forms.Application.h"
#include "GUI/GUI.Main.h"

namespace lorimand {
namespace {

// Hosts in the manager with statuses set as a check would leave them.
void AddHosts(THostManager& hosts, int count) {
  for (int i = 0; i < count; ++i) hosts.AddHost("host" + std::to_string(i) + ".example.com", 443, "");
  THostListLock lock(hosts);
  for (int i = 0; i < count; ++i) {
    THost* h = hosts.Items(i);
    h->Status = kStatuses[static_cast<size_t>(i) % std::size(kStatuses)];
    h->Grade = "ABCDF"[i % 5];
    h->Certificate.NotAfter = h->Status == csExpired ? Now() - 3 : Now() + 20;
  }
}

// Shows the main window on its tiles page.
bool ShowTilesPage(TfmMain* m) {
  m->Show();
  if (!test::PumpUntil([&] { return IsWindowVisible(m->Handle()); })) return false;
  m->SetViewMode(1);
  return true;
}

// COUNT sample hosts (AddHosts) on the shown tiles page.
void ShowSampleHosts(TfmMain* m, THostManager& hosts, int count) {
  AddHosts(hosts, count);
  m->RefreshViews();
  test::PumpPending();
}

// The tiles page of the main window: real clicks select, the filter and refreshes
// keep the selected host, a snapshot handed out outlives the refresh.
TEST(TilesView, InTheMainWindowByRealMessages) {
  test::TAppData data;
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  ASSERT_TRUE(ShowTilesPage(m));
  TTilesView* v = m->TilesList;
  ShowSampleHosts(m, *data.Hosts, 12);
  ASSERT_EQ(v->VisibleCount(), 12u);
  // Click the fourth tile (csChainError) with the mouse.
  const RECT r = v->TileRect(3);
  // The pointer itself goes there too: Wine sends mouse moves of its own from the real
  // pointer position (after a repaint, say), which would move the hover elsewhere.
  POINT at{(r.left + r.right) / 2, r.bottom - 30};
  ClientToScreen(v->Handle(), &at);
  SetCursorPos(at.x, at.y);
  ASSERT_TRUE(test::PumpUntil([&] {
    POINT p{};
    return GetCursorPos(&p) && p.x == at.x && p.y == at.y;
  }));
  test::PostClick(v->Handle(), (r.left + r.right) / 2, r.bottom - 30);
  ASSERT_TRUE(test::PumpUntil([&] { return v->SelectedIndex() == 3; }));
  ASSERT_NE(v->GetSelectedSnapshot(), nullptr);
  const int32_t id = v->GetSelectedSnapshot()->ID;
  std::shared_ptr<const THostSnapshot> held = v->GetSelectedShared();
  // Pixels: the selected chain-error tile (under the mouse, so brightened) inside its left border.
  test::PumpPending();
  const test::TPixels px = test::CapturePixels(v->Handle());
  const TTileColors c = GetTileColors(v->ColorScheme(), csChainError, v->HoverIndex() == 3, 1);
  EXPECT_EQ(v->HoverIndex(), 3);
  EXPECT_EQ(px.At(r.left + 12, (r.top + r.bottom) / 2), RGB(c.Fill.Red, c.Fill.Green, c.Fill.Blue));
  test::SaveScreenshot(m->Handle(), "main-tiles");
  // A refresh without a change keeps the host's snapshot; one after the host
  // changed brings a new one, keeps the host selected, and the held one stays readable.
  m->RefreshViews();
  EXPECT_EQ(v->GetSelectedSnapshot(), held.get());
  {
    THostListLock lock(m->Hosts());
    m->Hosts().MarkChanged(*m->Hosts().FindHost(id));
  }
  m->RefreshViews();
  EXPECT_EQ(v->GetSelectedSnapshot()->ID, id);
  EXPECT_NE(v->GetSelectedSnapshot(), held.get());
  EXPECT_EQ(held->Address, "host3.example.com");
  // A filter that keeps it moves it to position 0 and keeps it; one that hides it clears it.
  SetWindowTextW(m->TilesFilter->Handle(), L"  HOST3. ");
  ASSERT_TRUE(test::PumpUntil([&] { return v->VisibleCount() == 1; }));
  EXPECT_EQ(v->SelectedIndex(), 0);
  SetWindowTextW(m->TilesFilter->Handle(), L"nothing");
  ASSERT_TRUE(test::PumpUntil([&] { return v->VisibleCount() == 0; }));
  EXPECT_EQ(v->GetSelectedSnapshot(), nullptr);
  test::PumpPending();
  test::SaveScreenshot(m->Handle(), "main-tiles-empty");
}

// A selected host whose first result comes in: at the next refresh its tile's thin
// grey border (the scheme's) turns green, and the tile stays selected.
TEST(TilesView, APendingHostTurningOkGetsAGreenBorderAndStaysSelected) {
  test::TAppData data;
  data.Settings->SetString(SettingColorScheme, "Citrus");
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  data.Hosts->StopChecking();
  ASSERT_TRUE(ShowTilesPage(m));
  TTilesView* v = m->TilesList;
  THost* host = data.Hosts->AddHost("pending.example.com", 443, "");
  const TCheckTarget target{host->ID, host->Address, host->Port};
  m->RefreshTick();
  ASSERT_EQ(v->VisibleCount(), 1u);
  const RECT r = v->TileRect(0);
  test::PostClick(v->Handle(), r.left + 30, (r.top + r.bottom) / 2);
  ASSERT_TRUE(test::PumpUntil([&] { return v->SelectedIndex() == 0; }));
  // The middle of the tile's left edge (the outline is centred 6 pixels in).
  const int x = r.left + m->Scale96ToForm(6), y = (r.top + r.bottom) / 2;
  auto edge = [&] {
    test::PumpPending();
    return test::CapturePixels(v->Handle()).At(x, y);
  };
  const COLORREF grey = edge();
  EXPECT_LE(std::abs(GetGValue(grey) - GetRValue(grey)), 2);
  EXPECT_LE(std::abs(GetGValue(grey) - GetBValue(grey)), 2);
  TCertCheckResult result;
  result.Status = csOK;
  ASSERT_TRUE(data.Hosts->ApplyCheckResult(target, result));
  m->RefreshTick();
  const COLORREF green = edge();
  EXPECT_GT(GetGValue(green), GetRValue(green) + 20);
  EXPECT_GT(GetGValue(green), GetBValue(green) + 20);
  EXPECT_EQ(v->SelectedIndex(), 0);
  ASSERT_NE(v->GetSelectedSnapshot(), nullptr);
  EXPECT_EQ(v->GetSelectedSnapshot()->Status, csOK);
}

// The pointer over a tile brightens its fill; moved out of the window, the tile
// returns to its normal fill.
TEST(TilesView, HoverBrightensATileUntilThePointerLeavesTheWindow) {
  test::TAppData data;
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  data.Hosts->StopChecking();
  ASSERT_TRUE(ShowTilesPage(m));
  TTilesView* v = m->TilesList;
  ShowSampleHosts(m, *data.Hosts, 1);
  ASSERT_EQ(v->VisibleCount(), 1u);
  const RECT r = v->TileRect(0);
  // Inside the tile's fill, left of the badge and above the footer.
  const POINT inside{r.left + 24, r.top + 45};
  auto fillAt = [&] { return test::CapturePixels(v->Handle()).At(inside.x, inside.y); };
  auto fill = [&](bool hovered) {
    const TTileColors c = GetTileColors(v->ColorScheme(), csOK, hovered, 1);
    return RGB(c.Fill.Red, c.Fill.Green, c.Fill.Blue);
  };
  POINT at = inside;
  ClientToScreen(v->Handle(), &at);
  SetCursorPos(at.x, at.y);
  SendMessageW(v->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(inside.x, inside.y));
  ASSERT_TRUE(test::PumpUntil([&] { return v->HoverIndex() == 0; }));
  test::PumpPending();
  EXPECT_EQ(fillAt(), fill(true));
  RECT window{};
  GetWindowRect(m->Handle(), &window);
  SetCursorPos(window.right + 40, window.bottom + 40);
  ASSERT_TRUE(test::PumpUntil([&] { return v->HoverIndex() == -1; })) << "the tile stays hovered";
  test::PumpPending();
  EXPECT_EQ(fillAt(), fill(false));
}

// Only a tile takes a click: a click, or a double click, in the space beside and
// below the tiles keeps the selected host (and the detail panel showing it) and
// edits nothing, and a right click there opens no host menu; a double click on a
// tile edits it, a right click opens the menu for the selected host.
TEST(TilesView, ClicksBesideTheTilesKeepTheSelection) {
  test::TAppData data;
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  ASSERT_TRUE(ShowTilesPage(m));
  TTilesView* v = m->TilesList;
  ShowSampleHosts(m, *data.Hosts, 2);
  ASSERT_EQ(v->VisibleCount(), 2u);
  int changes = 0, edits = 0;
  const auto change = v->OnSelectionChange;
  v->OnSelectionChange = [&](TObject* sender) {
    ++changes;
    if (change) change(sender);
  };
  v->OnRowDblClick = [&](TObject*) { ++edits; };
  const RECT second = v->TileRect(1);
  test::PostClick(v->Handle(), (second.left + second.right) / 2, (second.top + second.bottom) / 2);
  ASSERT_TRUE(test::PumpUntil([&] { return v->SelectedIndex() == 1; }));
  ASSERT_EQ(changes, 1);
  ASSERT_NE(m->DetailPanel->Snapshot(), nullptr);
  EXPECT_EQ(m->DetailPanel->Snapshot()->Address, "host1.example.com");

  // Right of the last tile and below the row: no tile there.
  RECT client;
  GetClientRect(v->Handle(), &client);
  ASSERT_GT(client.right - second.right, 16);
  ASSERT_GT(client.bottom - second.bottom, 16);
  const POINT blank[] = {{second.right + 12, (second.top + second.bottom) / 2}, {second.left, second.bottom + 12}};
  for (const POINT& at : blank) {
    test::PostClick(v->Handle(), at.x, at.y);
    PostMessageW(v->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(at.x, at.y));
    PostMessageW(v->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
    test::PumpPending();
    EXPECT_EQ(v->SelectedIndex(), 1) << at.x << "," << at.y;
    EXPECT_EQ(changes, 1) << "a click beside the tiles raised the selection change";
    EXPECT_EQ(edits, 0) << "a double click beside the tiles edited the selected host";
    ASSERT_NE(m->DetailPanel->Snapshot(), nullptr);
    EXPECT_EQ(m->DetailPanel->Snapshot()->Address, "host1.example.com");
  }

  const POINT onTile{(second.left + second.right) / 2, (second.top + second.bottom) / 2};
  test::PostClick(v->Handle(), onTile.x, onTile.y);
  PostMessageW(v->Handle(), WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(onTile.x, onTile.y));
  PostMessageW(v->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(onTile.x, onTile.y));
  EXPECT_TRUE(test::PumpUntil([&] { return edits == 1; }));
  EXPECT_EQ(v->SelectedIndex(), 1);

  // The host menu: over a tile it opens (the selection stays); beside the tiles none.
  int popups = 0;
  m->pmHost->OnPopup = [&](TObject*) { ++popups; };
  auto contextMenuAt = [&](POINT at) {
    test::TWhenOpen close(
        [] {
          HWND h = FindWindowW(L"#32768", nullptr);
          return h && IsWindowVisible(h) ? h : HWND{};
        },
        [](HWND) { EndMenu(); });
    ClientToScreen(v->Handle(), &at);
    SendMessageW(v->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(v->Handle()), MAKELPARAM(at.x, at.y));
    test::PumpPending();
  };
  for (const POINT& at : blank) contextMenuAt(at);
  EXPECT_EQ(popups, 0) << "the host menu opened beside the tiles";
  const RECT first = v->TileRect(0);
  contextMenuAt(POINT{(first.left + first.right) / 2, (first.top + first.bottom) / 2});
  EXPECT_EQ(popups, 1) << "the host menu did not open over a tile";
  EXPECT_EQ(v->SelectedIndex(), 1);
  m->pmHost->OnPopup = nullptr;
  v->OnRowDblClick = nullptr;
  v->OnSelectionChange = change;
}

// The tiles filter compares after upper-casing both texts by the system locale's
// rules: letters beyond ASCII match in either case, as a user types them.
TEST(TilesView, FilterUpperCasesByTheLocale) {
  test::TAppData data;
  test::TTestForm<TfmMain> mainForm(*data.Hosts, *data.Settings, data.AutoStart);
  TfmMain* m = mainForm.Form;
  ASSERT_TRUE(ShowTilesPage(m));
  data.Hosts->AddHost("cafe.example.com", 443, "Caf\xC3\xA9 \xC3\x96l");             // "Café Öl"
  data.Hosts->AddHost("kiosk.example.com", 443, "\xD0\x9A\xD0\xB8\xD0\xBE\xD1\x81\xD0\xBA");  // "Киоск"
  data.Hosts->AddHost("plain.example.com", 443, "Plain");
  m->RefreshViews();
  TTilesView* v = m->TilesList;
  const struct {
    const wchar_t* Filter;
    size_t Visible;
  } cases[] = {{L"CAF\u00C9", 1}, {L"caf\u00e9 \u00f6l", 1}, {L"\u043a\u0438\u043e\u0441\u043a", 1},
               {L"\u041a\u0418\u041e\u0421\u041a", 1}, {L"EXAMPLE", 3}, {L"\u00e9x", 0}};
  for (const auto& c : cases) {
    SetWindowTextW(m->TilesFilter->Handle(), c.Filter);
    EXPECT_TRUE(test::PumpUntil([&] { return v->VisibleCount() == c.Visible; }))
        << WideToUtf8(c.Filter) << ": " << v->VisibleCount();
  }
}

}  // namespace
}  // namespace lorimand

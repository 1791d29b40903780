#include "GUI/GUI.TilesView.h"

#include <algorithm>
#include <cmath>

#include "Core/Common.Lang.h"
#include "Core/Core.Snapshot.h"
#include "Core/OSUtil.h"
#include "GUI/Common.SVGAssets.h"

namespace lorimand {

namespace {

// Nearest whole number, halves to even.
int32_t Round(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

TAlphaColor Opaque(uint32_t rgb) { return ColorFromRGB(rgb); }

TAlphaColor Mix(const TAlphaColor& bg, uint32_t rgb, int t) {
  const TAlphaColor c = ColorFromRGB(rgb);
  auto mix = [t](int a, int b) { return static_cast<uint8_t>((a * (255 - t) + b * t) / 255); };
  return TAlphaColor{mix(bg.Red, c.Red), mix(bg.Green, c.Green), mix(bg.Blue, c.Blue), 255};
}

struct TMeasures {
  int32_t Pad, Dot, NameGap, NameFont;
  float Corner, Ring;
};

TMeasures MeasuresOf(int32_t size, float s) {
  if (size == tsLarge) return {Round(10 * s), Round(12 * s), Round(8 * s), Round(14 * s), 8 * s, 10 * s};
  return {Round(8 * s), Round(10 * s), Round(6 * s), Round(size == tsSmall ? 12 * s : 13 * s), 6 * s, 8 * s};
}

void DrawTileBadge(TBGRABitmap& bitmap, float x, float y, float width, float height, TGrade grade, float s) {
  if (!(width > 0) || !(height > 0)) return;
  const TRectF r{x, y, x + width, y + height};
  bitmap.FillRoundRect(r, 4 * s, 4 * s, ColorFromColorRef(GradeToColor(grade)));
  TBitmapFont font;
  font.Height = static_cast<float>(Round(0.7f * height));
  font.Bold = true;
  TTextStyle style;
  style.HAlign = TTextHAlign::Center;
  style.VAlign = TTextVAlign::Center;
  bitmap.TextRect(r, std::string(1, grade), font, ColorFromRGB(0xFFFFFF), style);
}

void CentredText(TBGRABitmap& bitmap, const TRectF& r, const std::string& text, int32_t height,
                 const TAlphaColor& color) {
  TBitmapFont font;
  font.Height = static_cast<float>(height);
  TTextStyle style;
  style.HAlign = TTextHAlign::Center;
  style.VAlign = TTextVAlign::Center;
  style.EndEllipsis = true;
  bitmap.TextRect(r, text, font, color, style);
}

// The badge, width 1.3 x its height, centred horizontally in R.
void CentredBadge(TBGRABitmap& bitmap, const TRectF& R, float top, float height, TGrade grade, float s) {
  if (grade == NoGrade) return;
  const int32_t h = static_cast<int32_t>(height);
  const int32_t w = Round(1.3f * static_cast<float>(h));
  const int32_t x = (static_cast<int32_t>(R.Left) + static_cast<int32_t>(R.Right) - w) / 2;
  DrawTileBadge(bitmap, static_cast<float>(x), top, static_cast<float>(w), static_cast<float>(h), grade, s);
}

}  // namespace

TTileExtent GetTileSize(int32_t size) {
  switch (size) {
    case tsSmall: return {120, 70};
    case tsLarge: return {240, 150};
    default: return {180, 110};
  }
}

void FillTileDrawData(TTileDrawData& data, const THostSnapshot& snapshot) {
  data.DisplayName = snapshot.GetDisplayName();
  data.HostPort = snapshot.GetHostAndPort();
  data.Grade = snapshot.Grade;
  data.Status = snapshot.Status;
  data.ExpiryDate = snapshot.NotAfter;
  if (snapshot.NotAfter == 0) {
    data.ExpiryText = CertStatusToText(snapshot.Status);
  } else if (const int32_t days = snapshot.DaysLeft(); days < 0) {
    std::string text = Translate("Expired %s ago");
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, DaysLeftToText(-days));
    data.ExpiryText = text;
  } else {
    data.ExpiryText = DaysLeftToText(days);
  }
}

void FillSampleTileDrawData(TTileDrawData& data) {
  data.DisplayName = "www.example.com";
  data.HostPort = "www.example.com:443";
  data.Grade = 'A';
  data.Status = csOK;
  data.ExpiryDate = Now() + 48;
  data.ExpiryText = "48 days  8 May 2026";
}

TTileColors GetTileColors(const TGraphColorScheme& scheme, TCertStatus status, bool hovered, float s) {
  const TAlphaColor bg = Opaque(scheme.Background);
  TTileColors c;
  switch (status) {
    case csOK:
      c = {bg, ColorFromRGB(0x63BE1E, 120), 1.5f * s};
      break;
    case csExpiring:
      c = {Mix(bg, 0xFFC61A, 40), Opaque(0xFFC61A), 2 * s};
      break;
    case csExpired:
    case csChainError:
    case csMismatch:
    case csUnreachable:
    case csTLSError:
      c = {Mix(bg, 0xEF4444, 50), Opaque(0xEF4444), 4 * s};
      break;
    default:
      c = {bg, ColorFromRGB(scheme.Border, 100), 1.5f * s};
      break;
  }
  if (hovered) {
    auto up = [](uint8_t v) { return static_cast<uint8_t>(std::min(255, v + 15)); };
    c.Fill = TAlphaColor{up(c.Fill.Red), up(c.Fill.Green), up(c.Fill.Blue), 255};
  }
  return c;
}

void DrawTile(TBGRABitmap& bitmap, const TRectF& R, const TTileDrawData& data, const TGraphColorScheme& scheme,
              int32_t size, bool hovered, bool selected, float s, TAlphaColor highlight) {
  if (size != tsSmall && size != tsMedium && size != tsLarge) return;
  const TMeasures m = MeasuresOf(size, s);
  const TTileColors colors = GetTileColors(scheme, data.Status, hovered, s);
  const TAlphaColor text = Opaque(scheme.TextColor);
  bitmap.FillRoundRect(R, m.Corner, m.Corner, colors.Fill);
  bitmap.StrokeRoundRect(R, m.Corner, m.Corner, colors.Border, colors.BorderWidth);
  if (selected) {
    highlight.Alpha = 255;
    const TRectF ring{static_cast<float>(Round(s)), static_cast<float>(Round(s)),
                      static_cast<float>(bitmap.Width() - Round(2 * s)),
                      static_cast<float>(bitmap.Height() - Round(2 * s))};
    bitmap.StrokeRoundRect(ring, m.Ring, m.Ring, highlight, 3 * s);
  }
  DrawSvg(StatusDotSvg(data.Status), bitmap, R.Left + m.Pad, R.Top + m.Pad, static_cast<float>(m.Dot),
          static_cast<float>(m.Dot));
  {
    TBitmapFont font;
    font.Height = static_cast<float>(m.NameFont);
    font.Bold = true;
    TTextStyle style;
    style.VAlign = TTextVAlign::Center;
    style.EndEllipsis = true;
    // The name's line is centred on the dot; it is taller than the dot, and a box
    // only as high as the dot would cut the letters off.
    const float line = std::round(m.NameFont * 1.5f);
    const float mid = R.Top + m.Pad + m.Dot / 2.0f;
    bitmap.TextRect(TRectF{R.Left + m.Pad + m.Dot + m.NameGap, mid - line / 2, R.Right - m.Pad, mid + line / 2},
                    data.DisplayName, font, text, style);
  }
  const float top = R.Top + m.Pad + m.Dot;
  if (size == tsSmall) {
    const float badgeTop = top + Round(11 * s);
    CentredBadge(bitmap, R, badgeTop, R.Bottom - badgeTop - Round(11 * s), data.Grade, s);
  } else if (size == tsMedium) {
    const int32_t footer = Round(26 * s);
    const float badgeTop = top + Round(13 * s);
    CentredBadge(bitmap, R, badgeTop, (R.Bottom - footer) - badgeTop - Round(11 * s), data.Grade, s);
    CentredText(bitmap, TRectF{R.Left, R.Bottom - footer, R.Right, R.Bottom - Round(4 * s)}, data.ExpiryText,
                Round(14 * s), text);
  } else {
    const int32_t statusLine = Round(20 * s), expiryLine = Round(24 * s);
    float y = top + Round(4 * s);
    if (!data.DisplayName.empty() && data.HostPort != data.DisplayName) {
      TBitmapFont font;
      font.Height = static_cast<float>(Round(11 * s));
      TAlphaColor dim = text;
      dim.Alpha = 180;
      TTextStyle style;
      style.EndEllipsis = true;
      bitmap.TextRect(TRectF{R.Left + m.Pad, y, R.Right - m.Pad, y + Round(16 * s)}, data.HostPort, font, dim, style);
      y += Round(16 * s);
    }
    const float statusTop = R.Bottom - statusLine - expiryLine - Round(4 * s);
    CentredText(bitmap, TRectF{R.Left, statusTop, R.Right, statusTop + expiryLine}, data.ExpiryText, Round(14 * s),
                text);
    CentredText(bitmap, TRectF{R.Left, R.Bottom - statusLine - Round(4 * s), R.Right, R.Bottom - Round(4 * s)},
                CertStatusToText(data.Status), Round(12 * s), ColorFromColorRef(CertStatusToColor(data.Status)));
    const float badgeTop = y + Round(11 * s);
    CentredBadge(bitmap, R, badgeTop, statusTop - badgeTop - Round(11 * s), data.Grade, s);
  }
}

// ---------------------------------------------------------------------------
// TTilesView

namespace {
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}
std::string TrimControls(const std::string& text) {
  size_t a = 0, b = text.size();
  while (a < b && static_cast<unsigned char>(text[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32) --b;
  return text.substr(a, b - a);
}
}  // namespace

TTilesView::TTilesView(TComponent* owner) : TCustomControl(owner), FScheme(ResolveColorScheme("", OSUtilInstance())) {
  SetScrollBars(TScrollStyle::ssVertical);
}

int32_t TTilesView::SelectedId() const {
  const THostSnapshot* s = GetSelectedSnapshot();
  return s ? s->ID : -1;
}

void TTilesView::Reselect(int32_t id) {
  FSelectedIndex = -1;
  if (id < 0) return;
  for (size_t i = 0; i < FVisible.size(); ++i)
    if (FSnapshots[FVisible[i]]->ID == id) {
      FSelectedIndex = static_cast<int32_t>(i);
      return;
    }
}

void TTilesView::Update(THostSnapshotList snapshots) {
  const int32_t id = SelectedId();
  FSnapshots.clear();
  for (auto& s : snapshots)
    if (s) FSnapshots.emplace_back(std::move(s));
  Rebuild();
  Reselect(id);
  Invalidate();
}

void TTilesView::ApplyFilter(const std::string& text) {
  const int32_t id = SelectedId();
  FFilter = TrimControls(text);
  Rebuild();
  Reselect(id);
  Invalidate();
}

void TTilesView::Rebuild() {
  FVisible.clear();
  const std::string filter = UpperAscii(FFilter);
  for (size_t i = 0; i < FSnapshots.size(); ++i) {
    const THostSnapshot& s = *FSnapshots[i];
    if (filter.empty() || UpperAscii(s.GetDisplayName()).find(filter) != std::string::npos ||
        UpperAscii(s.Address).find(filter) != std::string::npos)
      FVisible.push_back(i);
  }
  UpdateScrollBar();
}

const THostSnapshot* TTilesView::GetSelectedSnapshot() const { return GetSelectedShared().get(); }

std::shared_ptr<const THostSnapshot> TTilesView::GetSelectedShared() const {
  if (FSelectedIndex < 0 || static_cast<size_t>(FSelectedIndex) >= FVisible.size()) return nullptr;
  return FSnapshots[FVisible[static_cast<size_t>(FSelectedIndex)]];
}

void TTilesView::ReloadColorScheme(const TSettingsManager& settings) {
  FScheme = CurrentColorScheme(settings, OSUtilInstance());
  Invalidate();
}

void TTilesView::SetTileSize(int32_t size) {
  FTileSize = size == tsSmall || size == tsLarge ? size : tsMedium;
  UpdateScrollBar();
  Invalidate();
}

void TTilesView::SelectPosition(int32_t position) {
  FSelectedIndex = position >= 0 && static_cast<size_t>(position) < FVisible.size() ? position : -1;
  Invalidate();
}

// Tiles of the designed size scaled to the window's resolution, 4 pixels around each.
int32_t TTilesView::Columns() const {
  const int32_t w = static_cast<int32_t>(std::nearbyint(GetTileSize(FTileSize).Width * CanvasScaleFactor())) + 8;
  return std::max(1, (ClientWidth() - 4) / w);
}

RECT TTilesView::TileRect(int32_t position) const {
  const double s = CanvasScaleFactor();
  const TTileExtent e = GetTileSize(FTileSize);
  const int32_t w = static_cast<int32_t>(std::nearbyint(e.Width * s)), h = static_cast<int32_t>(std::nearbyint(e.Height * s));
  const int32_t col = position % Columns(), row = position / Columns();
  const int32_t x = 4 + col * (w + 8), y = 4 + row * (h + 8) - FScroll;
  return RECT{x, y, x + w, y + h};
}

int32_t TTilesView::ContentHeight() const {
  if (FVisible.empty()) return 0;
  const int32_t rows = (static_cast<int32_t>(FVisible.size()) + Columns() - 1) / Columns();
  const int32_t h = static_cast<int32_t>(std::nearbyint(GetTileSize(FTileSize).Height * CanvasScaleFactor()));
  return 8 + rows * (h + 8);
}

void TTilesView::UpdateScrollBar() {
  if (!HandleAllocated()) return;
  const int32_t maxScroll = std::max(0, ContentHeight() - ClientHeight());
  FScroll = std::clamp(FScroll, 0, maxScroll);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  info.nMax = std::max(0, ContentHeight() - 1);
  info.nPage = static_cast<UINT>(std::max(0, ClientHeight()));
  info.nPos = FScroll;
  SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
}

void TTilesView::ScrollTo(int32_t offset) {
  const int32_t maxScroll = std::max(0, ContentHeight() - ClientHeight());
  offset = std::clamp(offset, 0, maxScroll);
  if (offset == FScroll) return;
  FScroll = offset;
  UpdateScrollBar();
  Invalidate();
}

int32_t TTilesView::PositionAt(int x, int y) const {
  for (size_t i = 0; i < FVisible.size(); ++i) {
    const RECT r = TileRect(static_cast<int32_t>(i));
    if (r.top > ClientHeight()) break;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int32_t>(i);
  }
  return -1;
}

void TTilesView::Paint(TCanvas& canvas) {
  const RECT client = ClientRect();
  const int w = client.right - client.left, h = client.bottom - client.top;
  if (w <= 0 || h <= 0) return;
  TBGRABitmap bitmap(w, h, ColorFromColorRef(EffectiveColor()));
  if (FVisible.empty()) {
    TBitmapFont font;
    font.Height = static_cast<float>(std::nearbyint(12 * CanvasScaleFactor()));
    TTextStyle style;
    style.HAlign = TTextHAlign::Center;
    style.VAlign = TTextVAlign::Center;
    style.WordWrap = true;
    bitmap.TextRect(TRectF{0, 0, static_cast<float>(w), static_cast<float>(h)},
                    Translate("No hosts configured.") + "\r\n" + Translate("Click Add Host to add one."), font,
                    ColorFromColorRef(GetSysColor(COLOR_GRAYTEXT)), style);
  } else {
    const float s = static_cast<float>(CanvasScaleFactor());
    const TAlphaColor highlight = ColorFromColorRef(GetSysColor(COLOR_HIGHLIGHT));
    const TTileExtent e = GetTileSize(FTileSize);
    TBGRABitmap tile(static_cast<int32_t>(std::nearbyint(e.Width * s)), static_cast<int32_t>(std::nearbyint(e.Height * s)));
    for (size_t i = 0; i < FVisible.size(); ++i) {
      const RECT r = TileRect(static_cast<int32_t>(i));
      if (r.bottom < 0) continue;
      if (r.top > h) break;
      TTileDrawData data;
      FillTileDrawData(data, *FSnapshots[FVisible[i]]);
      tile.Clear();
      const float round6 = std::nearbyint(6 * s);
      DrawTile(tile, TRectF{round6, round6, tile.Width() - std::nearbyint(8 * s), tile.Height() - std::nearbyint(8 * s)},
               data, FScheme, FTileSize, static_cast<int32_t>(i) == FHoverIndex,
               static_cast<int32_t>(i) == FSelectedIndex, s, highlight);
      bitmap.Draw(tile, static_cast<float>(r.left), static_cast<float>(r.top));
    }
  }
  bitmap.DrawTo(canvas.Handle(), client.left, client.top);
}

void TTilesView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  FSelectedIndex = PositionAt(x, y);
  Invalidate();
  if (OnSelectionChange) OnSelectionChange(this);
}

void TTilesView::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  const int32_t at = PositionAt(x, y);
  if (at != FHoverIndex) {
    FHoverIndex = at;
    Invalidate();
  }
}

void TTilesView::MouseLeave() {
  TCustomControl::MouseLeave();
  if (FHoverIndex != -1) {
    FHoverIndex = -1;
    Invalidate();
  }
}

void TTilesView::DblClick() {
  TCustomControl::DblClick();
  if (FSelectedIndex >= 0 && OnRowDblClick) OnRowDblClick(this);
}

bool TTilesView::DoMouseWheel(TShiftState shift, int delta, POINT pos) {
  (void)shift;
  (void)pos;
  ScrollTo(FScroll - delta * 60 / WHEEL_DELTA);
  return true;
}

void TTilesView::Resize() {
  TCustomControl::Resize();
  UpdateScrollBar();
  Invalidate();
}

void TTilesView::WndProc(TMessage& message) {
  if (message.Msg == WM_VSCROLL) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    GetScrollInfo(Handle(), SB_VERT, &info);
    int32_t pos = FScroll;
    switch (LOWORD(message.WParam)) {
      case SB_LINEUP: pos -= 40; break;
      case SB_LINEDOWN: pos += 40; break;
      case SB_PAGEUP: pos -= ClientHeight(); break;
      case SB_PAGEDOWN: pos += ClientHeight(); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: pos = info.nTrackPos; break;
      default: break;
    }
    ScrollTo(pos);
    message.Result = 0;
    return;
  }
  TCustomControl::WndProc(message);
}

}  // namespace lorimand

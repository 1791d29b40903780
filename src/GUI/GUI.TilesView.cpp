#include "GUI/GUI.TilesView.h"

#include <algorithm>
#include <cmath>

#include "Core/Common.Lang.h"
#include "Core/Core.Snapshot.h"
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
    bitmap.TextRect(TRectF{R.Left + m.Pad + m.Dot + m.NameGap, R.Top + m.Pad, R.Right - m.Pad, R.Top + m.Pad + m.Dot},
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

}  // namespace lorimand

/*
 * Shows the hosts as a scrolling grid of tiles, drawn in memory and copied to the window one whole
 * frame at a time. The view keeps the snapshots in list order, and beside them a list of indices
 * of those that pass the filter; selection, hover and hit testing are positions in that index
 * list. Because such positions change meaning when the list is rebuilt, the refresh and filter
 * paths note the selected host's id first, rebuild, and then look the id up again. Painting turns
 * each snapshot on screen into texts and colours, draws its tile into a cached picture and blends
 * that into the frame. Text masks, status dots and tile pictures sit in separate caches, and each
 * is trimmed or emptied when it grows past a limit.
 */
#include "GUI/GUI.TilesView.h"

#include <windowsx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "Core/Common.Lang.h"
#include "Core/Common.Types.h"
#include "Core/Core.Snapshot.h"
#include "Core/OSUtil.h"
#include "Crypto/ScFunctions.h"
#include "Forms/Forms.Types.h"
#include "GUI/Common.SVGAssets.h"

namespace lorimand {

namespace {

// Nearest whole number, halves to even.
int32_t Round(float v) { return static_cast<int32_t>(std::nearbyint(v)); }

TAlphaColor Opaque(uint32_t rgb) { return ColorFromRGB(rgb); }

// Moves an opaque background towards rgb by t parts in 255 and cuts fractions off. White mixed
// with 0xEF4444 at 50 gives red (255 * 205 + 239 * 50) / 255 = 251, and 218 for green and blue.
TAlphaColor Mix(const TAlphaColor& bg, uint32_t rgb, int t) {
  const TAlphaColor c = ColorFromRGB(rgb);
  auto mix = [t](int a, int b) { return static_cast<uint8_t>((a * (255 - t) + b * t) / 255); };
  return TAlphaColor{mix(bg.Red, c.Red), mix(bg.Green, c.Green), mix(bg.Blue, c.Blue), 255};
}

// The whole numbers are already scaled and rounded, so the layout sums built on them stay in
// pixels; only the corner radii keep their fractions.
struct TMeasures {
  int32_t Pad, Dot, NameGap, NameFont;
  float Corner, Ring;
};

// Each product is rounded by itself, so at a scale of 1.5 a medium tile gets Pad 12, Dot 15,
// NameGap 9 and NameFont 20 (19.5 goes to the even number). Sizes other than small and large take
// the medium measures.
TMeasures MeasuresOf(int32_t size, float s) {
  if (size == tsLarge) return {Round(10 * s), Round(12 * s), Round(8 * s), Round(14 * s), 8 * s, 10 * s};
  return {Round(8 * s), Round(10 * s), Round(6 * s), Round(size == tsSmall ? 12 * s : 13 * s), 6 * s, 8 * s};
}

// ---- Tile pixels
//
// Tiles are drawn in memory without Direct2D: Wine rasterises Direct2D on the CPU
// through a supersampled surface, which made one tile cost a tenth of a second.
// Shapes are covered analytically (signed distance of the pixel centre to the
// outline), text is rendered by GDI with grey-scale anti-aliasing into a coverage
// mask, and the status dots are drawn once per status and size through DrawSvg.

// Premultiplied source-over of one colour at a coverage of 0..1.
inline void BlendColor(TBGRAPixel& d, const TAlphaColor& c, float coverage) {
  // Written as a negated comparison so that a NaN coverage is turned away too.
  if (!(coverage > 0)) return;
  // The colour comes in unmultiplied and its alpha is scaled by the coverage here: alpha 120 at
  // coverage 0.5 blends with 60.
  const uint32_t a = static_cast<uint32_t>(std::lround(c.Alpha * std::min(coverage, 1.0f)));
  if (a == 0) return;
  const uint32_t inv = 255 - a;
  auto ch = [&](uint8_t src, uint8_t dst) {
    // The first term cannot exceed a and the second cannot exceed 255 - a, so the sum fits a byte
    // without clamping.
    return static_cast<uint8_t>((src * a + 127) / 255 + (dst * inv + 127) / 255);
  };
  d = TBGRAPixel{ch(c.Blue, d.Blue), ch(c.Green, d.Green), ch(c.Red, d.Red),
                 static_cast<uint8_t>(a + (d.Alpha * inv + 127) / 255)};
}

// Premultiplied source-over of one pixel.
inline void BlendPixel(TBGRAPixel& d, const TBGRAPixel& s) {
  if (s.Alpha == 255) {
    d = s;
    return;
  }
  if (s.Alpha == 0) return;
  const uint32_t inv = 255 - s.Alpha;
  // The source is already multiplied by its alpha, so only the destination is scaled. The clamp
  // keeps a channel from wrapping round if a source channel is larger than its alpha.
  auto ch = [inv](uint8_t src, uint8_t dst) { return static_cast<uint8_t>(std::min(255u, src + (dst * inv + 127) / 255)); };
  d = TBGRAPixel{ch(s.Blue, d.Blue), ch(s.Green, d.Green), ch(s.Red, d.Red), ch(s.Alpha, d.Alpha)};
}

// Signed distance from a point to a rounded rectangle's outline (negative inside).
float RoundRectDistance(float px, float py, const TRectF& r, float radius) {
  // The point is folded into one quadrant and measured from the centre of that corner's arc. For a
  // 100 x 50 rectangle at the origin with radius 10, the point (50, 1) gives qx = -40 and qy = 9,
  // hence 9 - 10 = -1, one pixel inside.
  const float hw = r.Width() / 2, hh = r.Height() / 2;
  // A radius over half the shorter side would make the corner arcs overlap. The clamp needs a
  // rectangle with no negative side, which the fill and stroke methods check before they get here.
  radius = std::clamp(radius, 0.0f, std::min(hw, hh));
  const float qx = std::fabs(px - (r.Left + hw)) - hw + radius;
  const float qy = std::fabs(py - (r.Top + hh)) - hh + radius;
  if (qx <= 0 || qy <= 0) return std::max(qx, qy) - radius;  // beside the straight edges
  return std::sqrt(qx * qx + qy * qy) - radius;
}

// GDI's text as coverage masks: one memory device context with a DIB section that
// grows to the largest text box asked for, and the fonts by height and weight.
// GUI thread only; made on first use and kept for the life of the process.
class TTileTextRenderer {
 public:
  static TTileTextRenderer& Instance() {
    static auto* renderer = new TTileTextRenderer();
    return *renderer;
  }

  // The coverage (0..255) of the text laid out by DrawTextW with `format` in a box
  // of w x h pixels, row by row; null when GDI refuses.
  const uint8_t* Render(const std::wstring& text, int32_t height, bool bold, UINT format, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0 || w > 8192 || h > 8192) return nullptr;
    // Grades, statuses and day counts repeat from tile to tile: their masks are kept.
    std::wstring key = text;
    // The mask depends on all of these besides the text, so each goes into the key behind a
    // separator. The key must be built before the format is changed below, or wrapped text would
    // be stored under a different key than it is looked up by.
    for (uint32_t v : {static_cast<uint32_t>(height), static_cast<uint32_t>(bold), static_cast<uint32_t>(format),
                       static_cast<uint32_t>(w), static_cast<uint32_t>(h)})
      key += L'\x1F' + std::to_wstring(v);
    // The pointer leads into the cached mask and holds until a later call empties the cache, so a
    // caller uses it up before asking for another text.
    if (auto it = FMasks.find(key); it != FMasks.end()) return it->second.data();
    if (!Reserve(w, h)) return nullptr;
    HFONT font = Font(height, bold);
    if (!font) return nullptr;
    // Only the box in use is blackened. Older text may remain elsewhere in a larger DIB, but
    // drawing is clipped to the box and only the box is read back.
    for (int32_t y = 0; y < h; ++y) std::memset(FBits + static_cast<size_t>(y) * FStride, 0, static_cast<size_t>(w) * 4);
    HGDIOBJ old = SelectObject(FDc.get(), font);
    // White text on black makes the brightness of a pixel equal to its coverage.
    SetTextColor(FDc.get(), RGB(255, 255, 255));
    SetBkMode(FDc.get(), TRANSPARENT);
    RECT box{0, 0, w, h};
    // DrawTextW honours DT_VCENTER for single lines only, so a wrapped block is measured first and
    // its top moved down: a block 30 high in a box of 100 starts at 35. A block taller than the
    // box starts at 0 and loses its end.
    if (format & DT_WORDBREAK) {
      // Several lines, centred as a block.
      RECT measure = box;
      DrawTextW(FDc.get(), text.c_str(), static_cast<int>(text.size()), &measure, (format & ~DT_VCENTER) | DT_CALCRECT);
      const int32_t blockHeight = measure.bottom - measure.top;
      if (format & DT_VCENTER) box.top = std::max<LONG>(0, (h - blockHeight) / 2);
      format &= ~DT_VCENTER;
    }
    DrawTextW(FDc.get(), text.c_str(), static_cast<int>(text.size()), &box, format | DT_NOPREFIX);
    // The font must not stay selected in the device context, because Font() may delete the cached
    // fonts on a later call and GDI does not delete a selected one.
    SelectObject(FDc.get(), old);
    // GDI may batch its drawing calls; the flush completes them before the DIB's memory is read
    // directly.
    GdiFlush();
    // The buffer was moved into the cache by the previous rendering, so it is given its full size
    // again each time, and the loop then writes every element.
    FCoverage.resize(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = FBits + static_cast<size_t>(y) * FStride;
      for (int32_t x = 0; x < w; ++x)
        FCoverage[static_cast<size_t>(y) * w + x] = std::max({row[x * 4], row[x * 4 + 1], row[x * 4 + 2]});
    }
    // Emptied before the new mask goes in, so that the pointer returned below refers to an entry
    // that is still there.
    if (FMasks.size() >= 1024) FMasks.clear();
    return FMasks.emplace(std::move(key), std::move(FCoverage)).first->second.data();
  }

 private:
  struct TDcDeleter {
    void operator()(HDC dc) const noexcept {
      if (dc) DeleteDC(dc);
    }
  };
  struct TFontDeleter {
    void operator()(HFONT font) const noexcept {
      if (font) DeleteObject(font);
    }
  };
  using TUniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, TDcDeleter>;
  using TUniqueFont = std::unique_ptr<std::remove_pointer_t<HFONT>, TFontDeleter>;

  TTileTextRenderer() : FDc(CreateCompatibleDC(nullptr)) {}

  // Makes the DIB at least w x h. Each side only grows: after 200 x 20, a request for 100 x 40
  // gives 200 x 40. If creation fails, the old DIB and its fields stay as they were.
  bool Reserve(int32_t w, int32_t h) {
    if (!FDc) return false;
    if (FDib && w <= FWidth && h <= FHeight) return true;
    const int32_t nw = std::max(w, FWidth), nh = std::max(h, FHeight);
    void* bits = nullptr;
    TUniqueHBitmap dib = CreateTopDownDib(FDc.get(), nw, nh, bits);
    if (!dib) return false;
    SelectObject(FDc.get(), dib.get());  // the previous DIB (if any) is deselected and freed next
    FDib = std::move(dib);
    // The pointer, the sizes and the stride describe the DIB now selected and must change together
    // with it; Render addresses its rows through them.
    FBits = static_cast<uint8_t*>(bits);
    FWidth = nw;
    FHeight = nh;
    FStride = static_cast<size_t>(nw) * 4;
    return true;
  }

  HFONT Font(int32_t height, bool bold) {
    const auto key = std::make_pair(height, bold);
    auto it = FFonts.find(key);
    if (it != FFonts.end()) return it->second.get();
    // Clearing deletes the fonts, which works because Render has put the device context's former
    // font back by the time it asks for another.
    if (FFonts.size() >= 32) FFonts.clear();  // sizes come from the tile sizes and the resolution: few
    if (FFamily.empty()) FFamily = Utf8ToWide(ResolveFontFamily(TBitmapFont{}.Family));
    LOGFONTW lf{};
    lf.lfHeight = -height;  // the em height, as the bitmap's fonts take it
    lf.lfWeight = bold ? FW_BOLD : FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfQuality = ANTIALIASED_QUALITY;  // grey-scale: the mask is one coverage per pixel
    lf.lfOutPrecision = OUT_TT_PRECIS;
    // The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the name
    // keeps its terminating zero even when it is cut.
    wcsncpy(lf.lfFaceName, FFamily.c_str(), LF_FACESIZE - 1);
    TUniqueFont font(CreateFontIndirectW(&lf));
    // Read before the move, which leaves the local owner empty. From then on the cache owns the
    // font and the caller only borrows the handle.
    HFONT result = font.get();
    if (font) FFonts.emplace(key, std::move(font));
    return result;
  }

  TUniqueDc FDc;
  TUniqueHBitmap FDib;
  uint8_t* FBits = nullptr;
  int32_t FWidth = 0, FHeight = 0;
  size_t FStride = 0;
  std::wstring FFamily;
  std::map<std::pair<int32_t, bool>, TUniqueFont> FFonts;
  std::vector<uint8_t> FCoverage;
  std::unordered_map<std::wstring, std::vector<uint8_t>> FMasks;
};

// The status dot of a status at a side in pixels, drawn once through DrawSvg.
const std::vector<TBGRAPixel>& DotPixels(TCertStatus status, int32_t side) {
  // Keyed by the dot's resource name rather than the status, so statuses with the same dot share
  // one picture. The returned reference holds until a later call empties the cache, so it is meant
  // to be used at once.
  static auto* cache = new std::map<std::pair<std::string, int32_t>, std::vector<TBGRAPixel>>();
  const auto key = std::make_pair(std::string(StatusDotResourceName(status)), side);
  auto it = cache->find(key);
  if (it != cache->end()) return it->second;
  if (cache->size() >= 64) cache->clear();
  TBGRABitmap dot(side, side);
  DrawSvg(StatusDotSvg(status), dot, 0, 0, static_cast<float>(side), static_cast<float>(side));
  return cache->emplace(key, dot.ReadPixels()).first->second;
}

// A tile's pixels and the drawing the tiles need.
class TTilePixels {
 public:
  TTilePixels(int32_t width, int32_t height, std::vector<TBGRAPixel> pixels = {})
      : W(std::max(width, 0)), H(std::max(height, 0)), P(std::move(pixels)) {
    // The drawing methods index P by W and H alone, so a buffer handed in is brought to exactly
    // that many pixels.
    P.resize(static_cast<size_t>(W) * H);
  }

  void FillRoundRect(const TRectF& r, float radius, const TAlphaColor& c) {
    if (!(r.Width() > 0) || !(r.Height() > 0)) return;
    // Coverage falls from 1 to 0 over one pixel across the outline: a centre half a pixel inside
    // is fully covered, one on the outline half, and one half a pixel outside not at all.
    Cover(r, 1, [&](float x, float y) { return std::clamp(0.5f - RoundRectDistance(x, y, r, radius), 0.0f, 1.0f); }, c);
  }

  // The pen is centred on the outline.
  void StrokeRoundRect(const TRectF& r, float radius, const TAlphaColor& c, float width) {
    if (!(r.Width() > 0) || !(r.Height() > 0) || !(width > 0)) return;
    // A pen thinner than a pixel is drawn fainter as well, since its coverage is scaled by the
    // width. For a width of 4, a centre 2 pixels from the outline gets 0.5 and one 3 pixels away
    // gets nothing.
    const float half = width / 2, thin = std::min(width, 1.0f);
    Cover(r, half + 1, [&](float x, float y) {
      return thin * std::clamp(half + 0.5f - std::fabs(RoundRectDistance(x, y, r, radius)), 0.0f, 1.0f);
    }, c);
  }

  // Another picture of w x h premultiplied pixels with its top-left at (x, y).
  void Blend(const std::vector<TBGRAPixel>& src, int32_t w, int32_t h, int32_t x, int32_t y) {
    // A picture whose pixel count does not match its stated size is skipped, because the loops
    // would otherwise read past its end.
    if (src.size() != static_cast<size_t>(w) * h) return;
    // Starting at -y skips source rows above the target: a tile placed at y = -30 begins with its
    // row 30. Columns are clipped the same way.
    for (int32_t sy = std::max(0, -y); sy < h && y + sy < H; ++sy)
      for (int32_t sx = std::max(0, -x); sx < w && x + sx < W; ++sx)
        BlendPixel(P[static_cast<size_t>(y + sy) * W + x + sx], src[static_cast<size_t>(sy) * w + sx]);
  }

  // One line of text (or wrapped lines with DT_WORDBREAK) in the rectangle, clipped to it.
  void Text(const TRectF& rect, const std::string& text, int32_t height, bool bold, const TAlphaColor& c, UINT format) {
    if (text.empty() || c.Alpha == 0 || height <= 0) return;
    // The box is widened outwards to whole pixels: edges at 10.4 and 50.2 become a start of 10 and
    // a width of 41.
    const int32_t left = static_cast<int32_t>(std::floor(rect.Left)), top = static_cast<int32_t>(std::floor(rect.Top));
    const int32_t w = static_cast<int32_t>(std::ceil(rect.Right)) - left;
    const int32_t h = static_cast<int32_t>(std::ceil(rect.Bottom)) - top;
    const uint8_t* mask = TTileTextRenderer::Instance().Render(Utf8ToWide(text), height, bold, format, w, h);
    if (!mask) return;
    // The mask is indexed from the box's own corner, so clipping to the target only moves the
    // start and end of the loops and leaves the text where it was laid out.
    for (int32_t y = std::max(0, -top); y < h && top + y < H; ++y)
      for (int32_t x = std::max(0, -left); x < w && left + x < W; ++x)
        if (const uint8_t m = mask[static_cast<size_t>(y) * w + x])
          BlendColor(P[static_cast<size_t>(top + y) * W + left + x], c, m / 255.0f);
  }

  int32_t W, H;
  std::vector<TBGRAPixel> P;

 private:
  // Every pixel whose centre lies within `margin` of the rectangle gets coverage(centre).
  template <typename F>
  void Cover(const TRectF& r, float margin, F coverage, const TAlphaColor& c) {
    if (c.Alpha == 0) return;
    // The bounds are cut to the picture here, so the loops write within P even when the shape or
    // its margin reaches beyond an edge.
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(r.Left - margin)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(r.Top - margin)));
    const int32_t x1 = std::min(W, static_cast<int32_t>(std::ceil(r.Right + margin)));
    const int32_t y1 = std::min(H, static_cast<int32_t>(std::ceil(r.Bottom + margin)));
    for (int32_t y = y0; y < y1; ++y)
      for (int32_t x = x0; x < x1; ++x)
        BlendColor(P[static_cast<size_t>(y) * W + x], c, coverage(x + 0.5f, y + 0.5f));
  }
};

// A badge without a positive width and height is dropped, so a tile whose layout leaves no room
// simply shows none. The letter is the grade's own character at 0.7 of the badge's height, in a
// text colour chosen for the badge's colour.
void DrawTileBadge(TTilePixels& px, float x, float y, float width, float height, TGrade grade, float s) {
  if (!(width > 0) || !(height > 0)) return;
  const TRectF r{x, y, x + width, y + height};
  const TAlphaColor badge = ColorFromColorRef(GradeToColor(grade));
  px.FillRoundRect(r, 4 * s, badge);
  px.Text(r, std::string(1, grade), Round(0.7f * height), true, ColorFromRGB(BadgeTextColor(RgbOf(badge))),
          DT_SINGLELINE | DT_CENTER | DT_VCENTER);
}

void CentredText(TTilePixels& px, const TRectF& r, const std::string& text, int32_t height, const TAlphaColor& color) {
  px.Text(r, text, height, false, color, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS);
}

// The badge, width 1.3 x its height, centred horizontally in R.
void CentredBadge(TTilePixels& px, const TRectF& R, float top, float height, TGrade grade, float s) {
  if (grade == NoGrade) return;
  // The height is cut to whole pixels before the width is taken from it. In a medium tile at scale
  // 1, R runs from 6 to 172 and the height is 28, which gives a width of 36 and a left edge of (6
  // + 172 - 36) / 2 = 71.
  const int32_t h = static_cast<int32_t>(height);
  const int32_t w = Round(1.3f * static_cast<float>(h));
  const int32_t x = (static_cast<int32_t>(R.Left) + static_cast<int32_t>(R.Right) - w) / 2;
  DrawTileBadge(px, static_cast<float>(x), top, static_cast<float>(w), static_cast<float>(h), grade, s);
}

}  // namespace

// Packs the channels as 0xRRGGBB and drops the alpha, so a translucent colour has to be blended
// before it is passed in.
uint32_t RgbOf(const TAlphaColor& c) {
  return static_cast<uint32_t>(c.Red) << 16 | static_cast<uint32_t>(c.Green) << 8 | c.Blue;
}

// The fill is taken as opaque. If the blended text already reads, the original colour comes back
// with its alpha.
TAlphaColor ReadableOnFill(const TAlphaColor& text, const TAlphaColor& fill) {
  // What the eye sees of a translucent text: the text blended over the fill.
  auto over = [&](uint8_t t, uint8_t f) { return static_cast<uint8_t>((t * text.Alpha + f * (255 - text.Alpha)) / 255); };
  const uint32_t seen = RgbOf(TAlphaColor{over(text.Red, fill.Red), over(text.Green, fill.Green),
                                          over(text.Blue, fill.Blue), 255});
  const uint32_t readable = ReadableTextColor(seen, RgbOf(fill));
  // The replacement was worked out from the blended colour, so it stands in for the text's own
  // alpha as well.
  return readable == seen ? text : ColorFromRGB(readable);
}

// Sizes before scaling to the resolution. An unknown size is measured as medium here, whereas the
// drawing functions draw nothing for it.
TTileExtent GetTileSize(int32_t size) {
  switch (size) {
    case tsSmall: return {120, 70};
    case tsLarge: return {240, 150};
    default: return {180, 110};
  }
}

// Painting reuses one data object for tile after tile, so each field set here is assigned on every
// path; otherwise a tile could show its predecessor's text.
void FillTileDrawData(TTileDrawData& data, const THostSnapshot& snapshot) {
  data.DisplayName = snapshot.GetDisplayName();
  data.HostPort = snapshot.GetHostAndPort();
  data.Grade = snapshot.Grade;
  data.Status = snapshot.Status;
  data.ExpiryDate = snapshot.NotAfter;
  // Without an expiry date there are no days to count, so the status text takes the place of the
  // expiry text.
  if (snapshot.NotAfter == 0) {
    data.ExpiryText = CertStatusToText(snapshot.Status);
  } else if (const int32_t days = snapshot.DaysLeft(); days < 0) {
    // The day count is negative here and turned round for the text: -5 days puts the text for 5
    // days in place of %s. A translation without %s is shown as it is.
    std::string text = Translate("Expired %s ago");
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, DaysLeftToText(-days));
    data.ExpiryText = text;
  } else {
    data.ExpiryText = DaysLeftToText(days);
  }
}

// The expiry text is a fixed string, not worked out from ExpiryDate as it is for a real host.
void FillSampleTileDrawData(TTileDrawData& data) {
  data.DisplayName = "www.example.com";
  data.HostPort = "www.example.com:443";
  data.Grade = 'A';
  data.Status = csOK;
  data.ExpiryDate = Now() + 48;
  data.ExpiryText = "48 days  8 May 2026";
}

// The fill is opaque in each case, which the text colours rely on when they are matched to it.
// Border widths grow with the scale.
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
      // On a white background this fill comes to about (251, 218, 218).
      c = {Mix(bg, 0xEF4444, 50), Opaque(0xEF4444), 4 * s};
      break;
    default:
      c = {bg, ColorFromRGB(scheme.Border, 100), 1.5f * s};
      break;
  }
  if (hovered) {
    // Hovering lifts each channel by 15 and stops at 255, so 250 becomes 255 instead of wrapping
    // round to a dark value. A white fill therefore shows no change.
    auto up = [](uint8_t v) { return static_cast<uint8_t>(std::min(255, v + 15)); };
    c.Fill = TAlphaColor{up(c.Fill.Red), up(c.Fill.Green), up(c.Fill.Blue), 255};
  }
  return c;
}

namespace {

// Draws from back to front: fill, border, selection ring, dot, name, then the parts that depend on
// the size. R is the tile's body inside px, and the space around it is left for the ring.
void DrawTileInto(TTilePixels& px, const TRectF& R, const TTileDrawData& data, const TGraphColorScheme& scheme,
                  int32_t size, bool hovered, bool selected, float s, TAlphaColor highlight) {
  if (size != tsSmall && size != tsMedium && size != tsLarge) return;
  const TMeasures m = MeasuresOf(size, s);
  const TTileColors colors = GetTileColors(scheme, data.Status, hovered, s);
  // Every text of the tile reads on its fill: the scheme's colours where they do,
  // moved in lightness where they would not (grey text on a reddish failed tile).
  const TAlphaColor text = ReadableOnFill(Opaque(scheme.TextColor), colors.Fill);
  px.FillRoundRect(R, m.Corner, colors.Fill);
  px.StrokeRoundRect(R, m.Corner, colors.Border, colors.BorderWidth);
  if (selected) {
    // The ring is drawn solid whatever alpha the caller's colour has.
    highlight.Alpha = 255;
    // The ring follows the picture's edges, not R. For a medium tile at scale 1 it runs from 1 to
    // 178 across while the body runs from 6 to 172, which leaves a gap between them.
    const TRectF ring{static_cast<float>(Round(s)), static_cast<float>(Round(s)),
                      static_cast<float>(px.W - Round(2 * s)), static_cast<float>(px.H - Round(2 * s))};
    px.StrokeRoundRect(ring, m.Ring, highlight, 3 * s);
  }
  if (m.Dot > 0)
    px.Blend(DotPixels(data.Status, m.Dot), m.Dot, m.Dot, static_cast<int32_t>(std::lround(R.Left + m.Pad)),
             static_cast<int32_t>(std::lround(R.Top + m.Pad)));
  {
    // The name's line is centred on the dot; it is taller than the dot, and a box
    // only as high as the dot would cut the letters off.
    const float line = std::round(m.NameFont * 1.5f);
    // For a medium tile at scale 1 the dot's middle is 6 + 8 + 5 = 19 and the line is 20 high, so
    // the name's box runs from 9 to 29.
    const float mid = R.Top + m.Pad + m.Dot / 2.0f;
    px.Text(TRectF{R.Left + m.Pad + m.Dot + m.NameGap, mid - line / 2, R.Right - m.Pad, mid + line / 2},
            data.DisplayName, m.NameFont, true, text, DT_SINGLELINE | DT_LEFT | DT_VCENTER | DT_END_ELLIPSIS);
  }
  const float top = R.Top + m.Pad + m.Dot;
  if (size == tsSmall) {
    // The badge takes the height left between the name and the bottom margin: 16 pixels for a
    // small tile at scale 1.
    const float badgeTop = top + Round(11 * s);
    CentredBadge(px, R, badgeTop, R.Bottom - badgeTop - Round(11 * s), data.Grade, s);
  } else if (size == tsMedium) {
    const int32_t footer = Round(26 * s);
    const float badgeTop = top + Round(13 * s);
    CentredBadge(px, R, badgeTop, (R.Bottom - footer) - badgeTop - Round(11 * s), data.Grade, s);
    CentredText(px, TRectF{R.Left, R.Bottom - footer, R.Right, R.Bottom - Round(4 * s)}, data.ExpiryText,
                Round(14 * s), text);
  } else {
    const int32_t statusLine = Round(20 * s), expiryLine = Round(24 * s);
    float y = top + Round(4 * s);
    // The address gets its own line only when it says more than the name. It moves y down and so
    // takes its height from the badge.
    if (!data.DisplayName.empty() && data.HostPort != data.DisplayName) {
      TAlphaColor dim = Opaque(scheme.TextColor);
      dim.Alpha = 180;
      // The dimmed colour is checked as it looks once blended over the fill, so dimming cannot
      // take it below what reads.
      dim = ReadableOnFill(dim, colors.Fill);
      px.Text(TRectF{R.Left + m.Pad, y, R.Right - m.Pad, y + Round(16 * s)}, data.HostPort, Round(11 * s), false, dim,
              DT_SINGLELINE | DT_LEFT | DT_TOP | DT_END_ELLIPSIS);
      y += Round(16 * s);
    }
    // The two bottom lines are placed upwards from the lower edge. At scale 1 with a bottom of
    // 142, the expiry text runs from 94 to 118 and the status from 118 to 138.
    const float statusTop = R.Bottom - statusLine - expiryLine - Round(4 * s);
    CentredText(px, TRectF{R.Left, statusTop, R.Right, statusTop + expiryLine}, data.ExpiryText, Round(14 * s), text);
    // The status colour as it is where it reads on the tile's fill; darkened or
    // lightened where it would not (red on the reddish fill of a failed host).
    CentredText(px, TRectF{R.Left, R.Bottom - statusLine - Round(4 * s), R.Right, R.Bottom - Round(4 * s)},
                CertStatusToText(data.Status), Round(12 * s),
                ReadableOnFill(ColorFromColorRef(CertStatusToColor(data.Status)), colors.Fill));
    // The badge fills what remains between the upper and lower texts: at scale 1, 24 pixels high
    // with the address line and 40 without it.
    const float badgeTop = y + Round(11 * s);
    CentredBadge(px, R, badgeTop, statusTop - badgeTop - Round(11 * s), data.Grade, s);
  }
}

}  // namespace

// Draws one tile over what the bitmap already holds: the pixels are read out, blended onto and
// written back. The selection ring follows the bitmap's edges, so the bitmap should be the size of
// one tile with R inset in it.
void DrawTile(TBGRABitmap& bitmap, const TRectF& R, const TTileDrawData& data, const TGraphColorScheme& scheme,
              int32_t size, bool hovered, bool selected, float s, TAlphaColor highlight) {
  if (bitmap.Empty() || (size != tsSmall && size != tsMedium && size != tsLarge)) return;
  TTilePixels px(bitmap.Width(), bitmap.Height(), bitmap.ReadPixels());
  DrawTileInto(px, R, data, scheme, size, hovered, selected, s, highlight);
  bitmap.WritePixels(px.P);
}

// ---------------------------------------------------------------------------
// TTilesView

TTilesView::TTilesView(TComponent* owner) : TCustomControl(owner), FScheme(ResolveColorScheme("", OSUtilInstance())) {
  SetScrollBars(TScrollStyle::ssVertical);
}

// Returns -1 when nothing is selected, which Reselect takes as no selection.
int32_t TTilesView::SelectedId() const {
  const THostSnapshot* s = GetSelectedSnapshot();
  return s ? s->ID : -1;
}

// Turns an id back into a position among the shown tiles, or -1 when the host is gone or filtered
// out. It neither repaints nor raises the selection event; the first match wins if an id occurs
// twice.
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
  TSharedSnapshotList shared;
  shared.reserve(snapshots.size());
  for (auto& s : snapshots) shared.emplace_back(std::move(s));
  Update(shared);
}

void TTilesView::Update(const TSharedSnapshotList& snapshots) {
  // Must be read before the list is cleared, since the selected position is resolved through both
  // the index list and the snapshots.
  const int32_t id = SelectedId();
  FSnapshots.clear();
  // Null entries are dropped here, which lets the rest of the view use the snapshots without
  // checking them.
  for (const auto& s : snapshots)
    if (s) FSnapshots.push_back(s);
  Rebuild();
  Reselect(id);
  Invalidate();
}

// A selected host that the filter hides loses its selection, and clearing the filter later does
// not bring it back.
void TTilesView::ApplyFilter(const std::string& text) {
  const int32_t id = SelectedId();
  FFilter = std::string(TrimBlanks(text));
  Rebuild();
  Reselect(id);
  Invalidate();
}

// Collects indices into the snapshots in their own order, so tiles keep the order of the list. An
// empty filter lets them all through; otherwise a match in the display name or the address is
// enough.
void TTilesView::Rebuild() {
  FVisible.clear();
  // Both sides upper-cased by the system locale's rules, so that "é" finds "CAFÉ".
  TLocale& locale = Locale();
  const std::string filter = locale.UpperCase(FFilter);
  for (size_t i = 0; i < FSnapshots.size(); ++i) {
    const THostSnapshot& s = *FSnapshots[i];
    if (filter.empty() || locale.UpperCase(s.GetDisplayName()).find(filter) != std::string::npos ||
        locale.UpperCase(s.Address).find(filter) != std::string::npos)
      FVisible.push_back(i);
  }
  // Fewer tiles may mean fewer rows, so the scroll offset is brought back into range here.
  UpdateScrollBar();
}

// The pointer is borrowed from the view's list and may dangle after the next Update; the shared
// form below keeps the snapshot alive for its holder.
const THostSnapshot* TTilesView::GetSelectedSnapshot() const { return GetSelectedShared().get(); }

std::shared_ptr<const THostSnapshot> TTilesView::GetSelectedShared() const {
  if (FSelectedIndex < 0 || static_cast<size_t>(FSelectedIndex) >= FVisible.size()) return nullptr;
  return FSnapshots[FVisible[static_cast<size_t>(FSelectedIndex)]];
}

void TTilesView::ReloadColorScheme(const TSettingsManager& settings) {
  // The cached tile pictures need no clearing: the scheme's colours are part of their key, so new
  // colours lead to new pictures.
  FScheme = CurrentColorScheme(settings, OSUtilInstance());
  Invalidate();
}

void TTilesView::SetTileSize(int32_t size) {
  // An unknown size is stored as medium, so painting always has a size it can draw.
  FTileSize = size == tsSmall || size == tsLarge ? size : tsMedium;
  UpdateScrollBar();
  Invalidate();
}

// Selects from code without raising OnSelectionChange, unlike a click. A negative or hidden id
// clears the selection.
void TTilesView::SelectId(int32_t id) {
  Reselect(id);
  Invalidate();
}

// Tiles of the designed size scaled to the window's resolution, 4 pixels around each.
int32_t TTilesView::Columns() const {
  const int32_t w = static_cast<int32_t>(std::nearbyint(GetTileSize(FTileSize).Width * CanvasScaleFactor())) + 8;
  // Medium tiles at scale 1 take 188 pixels each, so a client width of 800 holds (800 - 4) / 188 =
  // 4. The result is at least 1, because TileRect divides by it.
  return std::max(1, (ClientWidth() - 4) / w);
}

// Client coordinates with the scroll offset taken off. With four columns of medium tiles at scale
// 1, position 5 is column 1 of row 1: x = 4 + 188 = 192 and y = 4 + 118 = 122 before scrolling.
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
  // Rounds up so that a partly filled last row counts: 9 tiles in 4 columns make 3 rows, and at
  // 118 pixels each the content is 8 + 354 = 362 high.
  const int32_t rows = (static_cast<int32_t>(FVisible.size()) + Columns() - 1) / Columns();
  const int32_t h = static_cast<int32_t>(std::nearbyint(GetTileSize(FTileSize).Height * CanvasScaleFactor()));
  return 8 + rows * (h + 8);
}

void TTilesView::UpdateScrollBar() {
  // Lists and filters can be set before the window exists; there is no client area to measure or
  // bar to set until then.
  if (!HandleAllocated()) return;
  const int32_t maxScroll = std::max(0, ContentHeight() - ClientHeight());
  FScroll = std::clamp(FScroll, 0, maxScroll);
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  info.nMin = 0;
  // The bar's range includes its last value and its furthest position is nMax - nPage + 1. Content
  // of 362 in a client height of 300 gives 361 - 300 + 1 = 62, the same as maxScroll.
  info.nMax = std::max(0, ContentHeight() - 1);
  info.nPage = static_cast<UINT>(std::max(0, ClientHeight()));
  info.nPos = FScroll;
  // Setting the bar repaints it at once: skipped when nothing changed (every refresh tick).
  const std::array<int32_t, 3> shown{info.nMax, static_cast<int32_t>(info.nPage), info.nPos};
  if (shown == FScrollShown) return;
  FScrollShown = shown;
  SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
}

// The wheel and the scroll bar both come through here, so they may ask for offsets beyond either
// end. The new offset is stored before the bar is updated, as the bar takes its position from it.
void TTilesView::ScrollTo(int32_t offset) {
  const int32_t maxScroll = std::max(0, ContentHeight() - ClientHeight());
  offset = std::clamp(offset, 0, maxScroll);
  if (offset == FScroll) return;
  FScroll = offset;
  UpdateScrollBar();
  Invalidate();
}

// Returns a position among the shown tiles, or -1 for the gaps between and around them. Right and
// bottom edges do not belong to a tile.
int32_t TTilesView::PositionAt(int x, int y) const {
  for (size_t i = 0; i < FVisible.size(); ++i) {
    const RECT r = TileRect(static_cast<int32_t>(i));
    // Tiles go down the view in order, so once one starts below the client area the rest do too.
    if (r.top > ClientHeight()) break;
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return static_cast<int32_t>(i);
  }
  return -1;
}

void TTilesView::Paint(TCanvas& canvas) {
  const RECT client = ClientRect();
  const int32_t w = client.right - client.left, h = client.bottom - client.top;
  if (w <= 0 || h <= 0) return;
  const float s = static_cast<float>(CanvasScaleFactor());
  // The frame's memory is moved into the drawing object and moved back at the end, so repeated
  // paints reuse one allocation.
  FFrame.assign(static_cast<size_t>(w) * h, Premultiply(ColorFromColorRef(EffectiveColor())));
  TTilePixels frame(w, h, std::move(FFrame));
  if (FVisible.empty()) {
    frame.Text(TRectF{0, 0, static_cast<float>(w), static_cast<float>(h)},
               Translate("No hosts configured.") + "\r\n" + Translate("Click Add Host to add one."),
               static_cast<int32_t>(std::nearbyint(12 * s)), false, ColorFromColorRef(GetSysColor(COLOR_GRAYTEXT)),
               DT_CENTER | DT_VCENTER | DT_WORDBREAK);
  } else {
    const TAlphaColor highlight = ColorFromColorRef(GetSysColor(COLOR_HIGHLIGHT));
    const TTileExtent e = GetTileSize(FTileSize);
    const int32_t tw = static_cast<int32_t>(std::nearbyint(e.Width * s)), th = static_cast<int32_t>(std::nearbyint(e.Height * s));
    // This paint's number is stamped on each picture it uses, which is how the trimming below
    // tells pictures in use from old ones.
    const uint32_t paint = ++FPaintCount;
    size_t drawn = 0;
    TTileDrawData data;
    for (size_t i = 0; i < FVisible.size(); ++i) {
      const RECT r = TileRect(static_cast<int32_t>(i));
      // Tiles scrolled off the top are passed over without building their texts; the loop ends at
      // the first one below the window.
      if (r.bottom < 0) continue;
      if (r.top > h) break;
      FillTileDrawData(data, *FSnapshots[FVisible[i]]);
      const bool hovered = static_cast<int32_t>(i) == FHoverIndex, selected = static_cast<int32_t>(i) == FSelectedIndex;
      // Everything the picture depends on.
      std::string key = data.DisplayName;
      for (const std::string* part : {&data.HostPort, &data.ExpiryText}) key += '\x1F' + *part;
      for (uint32_t v : {static_cast<uint32_t>(data.Grade), static_cast<uint32_t>(data.Status),
                         static_cast<uint32_t>(hovered), static_cast<uint32_t>(selected),
                         static_cast<uint32_t>(FTileSize), static_cast<uint32_t>(tw), static_cast<uint32_t>(th),
                         FScheme.Background, FScheme.Border, FScheme.TextColor,
                         static_cast<uint32_t>(highlight.Red << 16 | highlight.Green << 8 | highlight.Blue)})
        key += '\x1F' + std::to_string(v);
      TTileImage& image = FTileCache[key];
      // A new cache entry has no pixels yet, so the tile is drawn once and then only blended until
      // something in its key changes.
      if (image.Pixels.empty()) {
        TTilePixels tile(tw, th);
        const float round6 = std::nearbyint(6 * s);
        // The body is inset by 6 on the left and top and 8 on the right and bottom, scaled, which
        // leaves room for the selection ring.
        DrawTileInto(tile, TRectF{round6, round6, tw - std::nearbyint(8 * s), th - std::nearbyint(8 * s)}, data,
                     FScheme, FTileSize, hovered, selected, s, highlight);
        image.Pixels = std::move(tile.P);
      }
      image.Used = paint;
      frame.Blend(image.Pixels, tw, th, r.left, r.top);
      ++drawn;
    }
    // Old pictures are kept for a while, so that moving the mouse back over a tile costs no
    // drawing. With 20 tiles drawn, the cache is cut back to the current ones once it holds more
    // than 104.
    if (FTileCache.size() > 2 * drawn + 64)
      std::erase_if(FTileCache, [paint](const auto& entry) { return entry.second.Used != paint; });
  }
  FFrame = std::move(frame.P);
  const BITMAPINFO info = TopDownDibInfo(w, h);
  // The frame is opaque: its premultiplied pixels are the colours themselves.
  SetDIBitsToDevice(canvas.Handle(), client.left, client.top, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                    static_cast<UINT>(h), FFrame.data(), &info, DIB_RGB_COLORS);
}

void TTilesView::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  // Only a tile takes a click: the space beside and below the tiles keeps the selection.
  FDownIndex = PositionAt(x, y);
  if (FDownIndex < 0) return;
  // The state is updated before the event is raised, so a handler already sees the new selection.
  // The event also comes when the selected tile is clicked again.
  FSelectedIndex = FDownIndex;
  Invalidate();
  if (OnSelectionChange) OnSelectionChange(this);
}

void TTilesView::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  const int32_t at = PositionAt(x, y);
  // Mouse moves within one tile cause no repaint; only entering or leaving a tile does.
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
  // A double click brings no coordinates, so it relies on the tile noted by the last left
  // MouseDown, which is -1 beside the tiles. The comparison also stops it if the selection has
  // moved since that press.
  if (FDownIndex >= 0 && FDownIndex == FSelectedIndex && OnRowDblClick) OnRowDblClick(this);
}

bool TTilesView::DoMouseWheel(TShiftState shift, int delta, POINT pos) {
  (void)shift;
  (void)pos;
  // One notch of the wheel is WHEEL_DELTA and scrolls 60 pixels, and finer steps scroll in
  // proportion. Turning forward gives a positive delta and moves towards the top.
  ScrollTo(FScroll - delta * 60 / WHEEL_DELTA);
  return true;
}

void TTilesView::Resize() {
  TCustomControl::Resize();
  // A new width can change the number of columns and so the content's height, not just the visible
  // part.
  UpdateScrollBar();
  Invalidate();
}

void TTilesView::WndProc(TMessage& message) {
  // An LParam of -1 means the keyboard asked for the menu. Otherwise it holds signed screen
  // coordinates, which may be negative on a monitor left of or above the main one.
  if (message.Msg == WM_CONTEXTMENU && message.LParam != -1) {
    // The host menu opens over a tile only (for the selected host): the space beside
    // and below the tiles has none. The menu key (no point) opens it as usual.
    POINT at{GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam)};
    ::ScreenToClient(Handle(), &at);
    if (PositionAt(at.x, at.y) < 0) {
      // The message ends here instead of reaching the base class, so no menu follows.
      message.Result = 0;
      return;
    }
  }
  if (message.Msg == WM_VSCROLL) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    // The tracking position is read from the bar because the message itself carries only 16 bits
    // of it, too few for very tall content.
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
    // Steps may overshoot either end, and ScrollTo clamps them. Codes not handled above leave the
    // position as it was, and ScrollTo then does nothing.
    ScrollTo(pos);
    message.Result = 0;
    return;
  }
  TCustomControl::WndProc(message);
}

}  // namespace lorimand

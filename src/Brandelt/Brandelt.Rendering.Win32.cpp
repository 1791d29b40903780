/*
 * Puts the tree's icons and its insert line on a device context that the caller owns. The glyph
 * methods choose an icon kind, ask the cache for it in the current theme at a size derived from
 * the scale, and leave the blending to TGlyph::Draw. Theme and scale are read at each call, so a
 * change shows at the next paint. The insert line needs neither cache nor renderer state.
 */
#include "Brandelt/Brandelt.Rendering.h"

#include <cmath>

namespace lorimand {

void TGlyph::Draw(HDC DC, const RECT& Dest) const {
  if (!DC || !Dib || Dest.right <= Dest.left || Dest.bottom <= Dest.top) return;
  HDC memory = CreateCompatibleDC(DC);
  if (!memory) return;
  HGDIOBJ old = SelectObject(memory, Dib.get());
  BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  const int oldMode = SetStretchBltMode(DC, HALFTONE);
  AlphaBlend(DC, Dest.left, Dest.top, Dest.right - Dest.left, Dest.bottom - Dest.top, memory, 0, 0, Width, Height,
             blend);
  SetStretchBltMode(DC, oldMode);
  // A bitmap must not stay selected in a context that is being deleted, so the old object goes
  // back first.
  SelectObject(memory, old);
  DeleteDC(memory);
}

TTreeRenderer::TTreeRenderer(TVTButtonStyle AButtonStyle, int32_t AButtonSize, double AScale)
    : ButtonStyle(AButtonStyle), ButtonSize(AButtonSize), FScale(AScale), FCache(std::make_unique<TIconCache>()) {}

TTreeRenderer::~TTreeRenderer() = default;

void TTreeRenderer::DrawButton(HDC DC, const RECT& Rect, bool Expanded, bool Hot) {
  TIconType kind;
  if (ButtonStyle == bsTriangle)
    kind = Expanded ? (Hot ? itTriangleExpandedHot : itTriangleExpandedNormal)
                    : (Hot ? itTriangleCollapsedHot : itTriangleCollapsedNormal);
  else
    kind = Expanded ? (Hot ? itWindowsMinusHot : itWindowsMinusNormal) : (Hot ? itWindowsPlusHot : itWindowsPlusNormal);
  // The scale changes only which glyph is fetched, not the area covered: a 16 px rectangle at
  // scale 1.5 takes the 24 px glyph and squeezes it into 16 px.
  const auto size = static_cast<int32_t>(std::nearbyint((Rect.right - Rect.left) * FScale));
  if (const TGlyph* glyph = FCache->GetIcon(kind, Theme, size)) glyph->Draw(DC, Rect);
}

void TTreeRenderer::DrawSortGlyph(HDC DC, const RECT& Rect, bool Descending) {
  const TGlyph* glyph =
      FCache->GetIcon(Descending ? itSortDescending : itSortAscending, Theme, SizeBucket(11, FScale));
  if (!glyph) return;
  glyph->Draw(DC, Rect.left + (Rect.right - Rect.left - glyph->Width) / 2,
              Rect.top + (Rect.bottom - Rect.top - glyph->Height) / 2);
}

void TTreeRenderer::DrawHeaderDropMark(HDC DC, const RECT& Rect, bool Left) {
  const TGlyph* glyph = FCache->GetIcon(Left ? itDropMarkLeft : itDropMarkRight, Theme, SizeBucket(24, FScale));
  if (!glyph) return;
  const int32_t x = Left ? Rect.left + 2 : Rect.right - glyph->Width - 2;
  glyph->Draw(DC, x, Rect.top + (Rect.bottom - Rect.top - glyph->Height) / 2);
}

void TTreeRenderer::DrawDropMarkLine(HDC DC, const RECT& Row, bool Above, COLORREF Color) {
  const LONG l = Row.left, r = Row.right;
  POINT points[6];
  // For a row from (0, 40) to (200, 60) the bar runs from x 2 to 198 between y 40 and 42, and its
  // ends reach down to 46.
  if (Above) {
    const LONG t = Row.top;
    const POINT p[6] = {{l + 2, t}, {r - 2, t}, {r - 2, t + 6}, {r - 6, t + 2}, {l + 6, t + 2}, {l + 2, t + 6}};
    std::copy(p, p + 6, points);
  } else {
    const LONG b = Row.bottom - 1;
    const POINT p[6] = {{l + 2, b}, {r - 2, b}, {r - 2, b - 7}, {r - 7, b - 2}, {l + 7, b - 2}, {l + 2, b - 7}};
    std::copy(p, p + 6, points);
  }
  const int saved = SaveDC(DC);
  HBRUSH brush = CreateSolidBrush(Color);
  SelectObject(DC, GetStockObject(NULL_PEN));
  SelectObject(DC, brush);
  Polygon(DC, points, 6);
  // Restoring deselects the brush, which GDI requires before it can be deleted.
  RestoreDC(DC, saved);
  DeleteObject(brush);
}

}  // namespace lorimand

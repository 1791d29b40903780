#pragma once

// The tree's glyph renderer: expand buttons, header sort glyphs and drop
// marks from the glyph cache, and the drop-mark insert line. Draws onto any
// device context (the tree's 32-bit row bitmap, the header bitmap) with the
// glyphs' alpha kept. Windows only.

#include <windows.h>

#include <cstdint>
#include <memory>

#include "Brandelt/Brandelt.Icons.h"
#include "Forms/Forms.Bitmap.h"

namespace lorimand {

// One decoded glyph with a DIB section of its premultiplied pixels, made once,
// so that drawing it is one AlphaBlend.
struct TGlyph {
  std::unique_ptr<TBGRABitmap> Image;
  TUniqueHBitmap Dib;
  int32_t Width = 0;
  int32_t Height = 0;
  // Draws the glyph stretched into the rectangle.
  void Draw(HDC DC, const RECT& Dest) const;
  void Draw(HDC DC, int32_t X, int32_t Y) const { Draw(DC, RECT{X, Y, X + Width, Y + Height}); }
};

class TTreeRenderer {
 public:
  TTreeRenderer(TVTButtonStyle ButtonStyle, int32_t ButtonSize, double Scale);
  ~TTreeRenderer();

  TVTButtonStyle ButtonStyle;
  int32_t ButtonSize;  // stored only
  double Scale() const { return FScale; }
  void SetScale(double Factor) { FScale = Factor; }
  TThemeMode Theme = tmLight;
  TIconCache& Cache() { return *FCache; }

  // The expand button for a collapsed or expanded node, hot or not, stretched
  // into the rectangle from the glyph of the rectangle's width x Scale (rounded
  // to nearest, halves to even). Nothing when the glyph is missing.
  void DrawButton(HDC DC, const RECT& Rect, bool Expanded, bool Hot);
  // The sort glyph of bucket(11, Scale), unscaled, centred in the rectangle.
  void DrawSortGlyph(HDC DC, const RECT& Rect, bool Descending);
  // The header drop mark of bucket(24, Scale): 2 px from the left edge for the
  // left mark, 2 px from the right edge for the right one, centred vertically.
  void DrawHeaderDropMark(HDC DC, const RECT& Rect, bool Left);
  // The insert line above (at the top of) or below (at the bottom of) a row: a
  // bar two pixels thick with ends raised towards the row, in Color (0x00BBGGRR).
  static void DrawDropMarkLine(HDC DC, const RECT& Row, bool Above, COLORREF Color);

 private:
  double FScale;
  std::unique_ptr<TIconCache> FCache;
};

}  // namespace lorimand

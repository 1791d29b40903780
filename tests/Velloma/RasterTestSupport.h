/*
 * Connects a document to real pixels: Paint lays the document out and draws it, the document calls
 * back into the overridden methods, and each of them turns its request into calls on Raster, which
 * a test then reads. Text and test images are reduced to plain rectangles, so the expected pixels
 * follow from arithmetic alone. Every clip is made inside a SaveState and RestoreState pair,
 * because that is how a clip is undone. Fonts are looked up in the base class's Canvas, not in
 * Raster.
 */
#pragma once
// A document container that draws onto the cairo raster canvas with the square test
// font's metrics: text as filled squares of the em (the space empty, as in
// tools/square-font.py), the solid test images (tools/png.mjs) as their colour,
// borders through the engine's border painter.

#include "LayoutTestSupport.h"
#include "VellomaCairoCanvas.h"
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.BorderPainter.h"
#include "Velloma/Paint/Velloma.BoxPainter.h"

#include <cmath>

namespace lorimand {

class TRasterContainer : public TSquareFontContainer {
public:
  // The same 800 by 600 as the default clip in Paint; the two have to change together.
  TVellomaCairoCanvas Raster{800, 600};

  // Lays the page out in 800 px and draws it on white; with an area, only that part
  // is repainted (the canvas clipped to it, the document told of it), as a view
  // repaints an invalidated rectangle.
  void Paint(TVellomaDocument& doc, const TVellomaPosition* area = nullptr, bool tellArea = true) {
    // Layout comes first, since drawing uses the positions it computes.
    doc.Render(800);
    Raster.ClearTo(255, 255, 255, 255);
    Raster.BeginDraw(0);
    TVellomaPosition clip;
    clip.Init(0, 0, 800, 600);
    // The state is saved before clipping, so that the RestoreState after the drawing takes the
    // clip away again.
    if (area) {
      clip = *area;
      Raster.SaveState();
      Raster.ClipRect(clip, {});
    }
    // With tellArea false the canvas is still clipped but the document gets no clip and draws
    // everything, so a test can compare both ways. Without an area the document is told of the
    // full 800 by 600.
    doc.Draw(nullptr, 0, 0, tellArea ? &clip : nullptr);
    if (area)
      Raster.RestoreState();
    Raster.EndDraw();
  }

  void DrawText(TVellomaDC, std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& c,
                const TVellomaPosition& box) override {
    // The handle must come from the base class's Canvas; Raster has no font under it. The size
    // serves as the side of each square and as the advance.
    const float size = Canvas.Fonts.SizeOf(font);
    float x = box.X;
    for (size_t i = 0; i < text.size(); ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      // One square per character, not per byte: "é" is C3 A9, and only C3 gets this far.
      if ((byte & 0xC0) == 0x80)
        continue;  // continuation byte
      // The second test finds U+00A0, which is C2 A0 in UTF-8. It is decided at C2; the A0 is then
      // skipped as a continuation byte.
      const bool space = byte == ' ' || (byte == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) == 0xA0);
      if (!space) {
        TVellomaPosition glyph;
        glyph.Init(x, box.Y, size, size);
        Raster.FillRect(glyph, c);
      }
      // Blanks advance too: "a b" at size 10 from x = 0 gives squares at 0 and 20.
      x += size;
    }
  }
  void DrawSolidFill(TVellomaDC, const TVellomaBackgroundPaint& paint, const TVellomaWebColor& c) override {
    if (c.Alpha == 0)
      return;
    Raster.SaveState();
    Raster.ClipRect(paint.ClipBox, paint.Radii);
    Raster.FillBox(paint.BorderBox, paint.Radii, c);
    Raster.RestoreState();
  }
  void DrawBackgroundImage(TVellomaDC, const TVellomaBackgroundPaint& paint, std::string_view url,
                           std::string_view) override {
    float w, h;
    uint8_t r, g, b;
    // A tile without width or height is turned away here, because the steps below divide by these
    // sizes and the loops advance by them.
    if (!ParseTestImage(url, w, h, r, g, b) || paint.ImageRect.Width <= 0 || paint.ImageRect.Height <= 0)
      return;
    const TVellomaWebColor colour = TVellomaWebColor::Create(r, g, b);
    const TVellomaPosition& img = paint.ImageRect;
    const TVellomaPosition& area = paint.ClipBox;
    // Repeat 0 tiles both axes, 1 only the horizontal, 2 only the vertical; other values place a
    // single tile.
    const bool rx = paint.Repeat == 0 || paint.Repeat == 1, ry = paint.Repeat == 0 || paint.Repeat == 2;
    // One tile where the layer puts it, repeated over the clip box along the repeated
    // axes.
    const float x0 = rx ? img.X - std::ceil((img.X - area.X) / img.Width) * img.Width : img.X;
    // Moves back by whole tiles to the last start at or before the clip's edge. With img.Y = 25,
    // area.Y = 0 and height 10, ceil(2.5) = 3 gives -5; with img.Y = -25, ceil(-2.5) = -2 also
    // gives -5.
    const float y0 = ry ? img.Y - std::ceil((img.Y - area.Y) / img.Height) * img.Height : img.Y;
    // On an axis that does not repeat, the end is the tile's own far edge, so its loop runs once.
    const float x1 = rx ? area.Right() : img.Right(), y1 = ry ? area.Bottom() : img.Bottom();
    Raster.SaveState();
    Raster.ClipRect(paint.ClipBox, paint.Radii);
    for (float ty = y0; ty < y1; ty += img.Height)
      for (float tx = x0; tx < x1; tx += img.Width) {
        TVellomaPosition tile;
        tile.Init(tx, ty, img.Width, img.Height);
        Raster.FillRect(tile, colour);
      }
    Raster.RestoreState();
  }
  void DrawLinearGradient(TVellomaDC, const TVellomaBackgroundPaint& p, const TVellomaLinearGradientLayer& g) override {
    Raster.SaveState();
    Raster.ClipRect(p.ClipBox, p.Radii);
    // ImageRect is the box the gradient is computed over; ClipBox only limits what shows of it.
    Raster.FillBoxLinearGradient(p.ImageRect, p.Radii, g);
    Raster.RestoreState();
  }
  void DrawRadialGradient(TVellomaDC, const TVellomaBackgroundPaint& p, const TVellomaRadialGradientLayer& g) override {
    Raster.SaveState();
    Raster.ClipRect(p.ClipBox, p.Radii);
    Raster.FillBoxRadialGradient(p.ImageRect, p.Radii, g);
    Raster.RestoreState();
  }
  void DrawConicGradient(TVellomaDC, const TVellomaBackgroundPaint& p, const TVellomaConicGradientLayer& g) override {
    Raster.SaveState();
    Raster.ClipRect(p.ClipBox, p.Radii);
    Raster.FillBoxConicGradient(p.ImageRect, p.Radii, g);
    Raster.RestoreState();
  }
  void DrawBorders(TVellomaDC, const TVellomaBorders& b, const TVellomaPosition& r, bool) override {
    VellomaPaintBorders(Raster, b, r);
  }
  void DrawListMarker(TVellomaDC, const TVellomaListMarker& m) override {
    switch (m.ListStyleType) {
    case lstCircle:
      Raster.StrokeEllipse(m.X, m.Y, m.Width, m.Height, m.Color, 1);
      break;
    case lstDisc:
      Raster.FillEllipse(m.X, m.Y, m.Width, m.Height, m.Color);
      break;
    case lstSquare: {
      TVellomaPosition p;
      p.Init(m.X, m.Y, m.Width, m.Height);
      Raster.FillRect(p, m.Color);
      break;
    }
    default:
      break;
    }
  }
  void DrawLine(TVellomaDC, float x1, float y1, float x2, float y2, const TVellomaWebColor& c, float width,
                uint8_t) override {
    // The style argument is ignored and the line is always drawn with lcButt.
    Raster.DrawLine(x1, y1, x2, y2, c, width, lcButt);
  }
  void FillRect(TVellomaDC, const TVellomaPosition& r, const TVellomaWebColor& c) override { Raster.FillRect(r, c); }
  // Leaves a saved state open until DelClip. Opacity layers go on the same canvas stack, so clips
  // and layers must nest properly.
  void SetClip(const TVellomaPosition& r, const TVellomaBorderRadii& radii) override {
    Raster.SaveState();
    Raster.ClipRect(r, radii);
  }
  void DelClip() override { Raster.RestoreState(); }
  void PushOpacity(float opacity) override { Raster.PushOpacity(opacity); }
  void PopOpacity() override { Raster.PopOpacity(); }

};

} // namespace lorimand

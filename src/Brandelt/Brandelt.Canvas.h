#pragma once

// The canvases the tree hands its events on Windows: the class library's
// canvas over a device context, made and read here without the class
// library's headers, so that the painter (which sees the tree's model, and the
// model and the class library name a few things alike) and an application's
// event handlers can use one. Windows only.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace lorimand {

class TCanvas;
class TFont;

// A canvas over a device context (not owned) with a font of its own, which
// notices when an event handler changes that font.
class TTreeCanvas {
 public:
  explicit TTreeCanvas(HDC DC);
  ~TTreeCanvas();
  TTreeCanvas(const TTreeCanvas&) = delete;
  TTreeCanvas& operator=(const TTreeCanvas&) = delete;

  TCanvas* Get() const;
  HDC Handle() const;
  // The canvas's font becomes Base (when given; copied only when it differs)
  // in Color, underlined or not; the change flag is cleared.
  void PrepareFont(const TFont* Base, COLORREF Color, bool Underline = false);
  // Whether the font (its colour included) changed since PrepareFont.
  bool FontChanged() const;
  // Selects the canvas's font into the device context and sets the text
  // colour to the font's colour.
  void ApplyFont();
  COLORREF FontColor() const;
  // The height of a line of text in the device context's current font; kept
  // while that is the canvas's own font and the font does not change.
  int32_t LineHeight() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};

// Selects Font into DC unless it is already the context's font. Selecting a font
// costs the display driver a lookup of its font settings even when the font stays
// the same, and the painter selects its fonts for every cell.
void SelectFontOnce(HDC DC, HFONT Font);

// The device context of a canvas the tree handed an event (null for none).
HDC CanvasHandle(TCanvas* Canvas);
// Sets the colour (a GDI colour) of a canvas's font.
void SetCanvasFontColor(TCanvas* Canvas, COLORREF Color);
// Adds bold to or removes it from a canvas's font.
void SetCanvasFontBold(TCanvas* Canvas, bool Bold);
// The canvas's font becomes Base (when given; copied only when it differs) in Color.
void PrepareCanvasFont(TCanvas* Canvas, const TFont* Base, COLORREF Color);
// Puts Notification in place of the canvas font's change notification and
// answers the one that was there.
std::function<void()> SwapCanvasFontNotification(TCanvas* Canvas, std::function<void()> Notification);

}  // namespace lorimand

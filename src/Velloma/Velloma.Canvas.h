#pragma once
// The engine's abstract drawing back end, as far as the CSS values, the document and
// the form controls call it. The Direct2D back end derives from it.

#include "Velloma/Velloma.Types.h"
#include "Velloma/Velloma.WebColor.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace lorimand {

// Opaque handles issued by the back end; 0 means none.
using TVellomaFontHandle = uint64_t;
using TVellomaImageHandle = uint64_t;

// Gradient layer objects (built by the background and SVG code); the canvas only
// reads them.
class TVellomaLinearGradientLayer;
class TVellomaRadialGradientLayer;
class TVellomaConicGradientLayer;

class TVellomaCanvas {
public:
  TVellomaCanvas() = default;
  virtual ~TVellomaCanvas() = default;
  TVellomaCanvas(const TVellomaCanvas&) = delete;
  TVellomaCanvas& operator=(const TVellomaCanvas&) = delete;

  // Width of a text in a font, measured once per font and text (0 for font 0).
  float TextWidthCached(std::string_view text, TVellomaFontHandle font);
  // Drops the font's cached widths, then DeleteFont.
  void DeleteFontCached(TVellomaFontHandle font);

  virtual float TextWidth(std::string_view text, TVellomaFontHandle font) = 0;
  virtual void DeleteFont(TVellomaFontHandle font) = 0;
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  // Clips to the rectangle, rounded by the radii when any is positive.
  virtual void ClipRect(const TVellomaPosition& rect, const TVellomaBorderRadii& radii) = 0;
  virtual void FillRect(const TVellomaPosition& rect, const TVellomaWebColor& colour) = 0;
  // Fills a rectangle, rounded by the radii when any is positive.
  virtual void FillBox(const TVellomaPosition& rect, const TVellomaBorderRadii& radii, const TVellomaWebColor& colour) = 0;
  // Fills the ellipse inscribed in the rectangle.
  virtual void FillEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour) = 0;
  // Strokes the open polyline through the points (x, y pairs) with round caps and
  // joins; nothing for fewer than two points or a fully transparent colour.
  virtual void FillPolygon(std::span<const float> points, const TVellomaWebColor& colour, float width) = 0;
  virtual void DrawText(std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& colour, float x,
                        float y, float width, float height) = 0;
  // cap: 0 butt, 1 round, 2 square.
  virtual void DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& colour, float width,
                        uint8_t cap) = 0;
  virtual void FillBoxLinearGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                     const TVellomaLinearGradientLayer& gradient) = 0;
  virtual void FillBoxRadialGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                     const TVellomaRadialGradientLayer& gradient) = 0;
  virtual void FillBoxConicGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                    const TVellomaConicGradientLayer& gradient) = 0;

  float Scale = 1.0f;

private:
  std::unordered_map<TVellomaFontHandle, std::unordered_map<std::string, float>> TextWidthCache;
};

} // namespace lorimand

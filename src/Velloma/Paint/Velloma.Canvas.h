#pragma once
// The engine's abstract drawing back end. Everything the engine paints (HTML boxes
// through the container, SVG documents and images through the SVG canvas renderer,
// form controls) goes through these virtual operations, and text measuring asks it
// for widths. The class owns what every back end shares: the per-font cache of text
// widths, the display scale and the stroke style (cap, join, dashes) of later path
// strokes. Optional operations have default bodies, so a back end overrides only what
// it supports.
//
// Contract for every back end:
// - Handles (fonts, images) are opaque 64-bit values; 0 means none and every
//   operation accepts it (does nothing or answers 0).
// - Drawing happens between BeginDraw and EndDraw; BeginDraw starts with an empty save
//   stack, the identity transform times Scale and no clip.
// - SaveState/RestoreState nest (at least 64 deep); a saved state holds the transform
//   and the clips and layers (opacity, mask, path clip) pushed after it, and
//   RestoreState removes exactly those. PushOpacity/PopOpacity and PushMask/PopMask
//   nest like brackets and may also be closed by the RestoreState of an enclosing save.
// - One current path: BeginPath starts it, MoveTo starts a figure (and a path when
//   there is none), LineTo/BezierTo/ClosePath act on the open figure and are ignored
//   without one. Every paint of the path (FillPath, StrokePath, FillStrokePath,
//   ClipToPath, the gradient path operations, DiscardPath) consumes it.
// - Path strokes use LineCap, LineJoin, DashPattern and DashOffset; the shape
//   operations (StrokeEllipse, StrokeRect, DrawLine, StrokePolyline, DrawBorders) do not.
// - Transform multiplies its matrix onto the current transform so that it applies
//   first, as an SVG transform attribute does.
// - Nothing raises: absent handles, empty text, non-positive sizes and transparent
//   colours draw nothing or answer 0.
// - Text whose em size on the device (the font's size times TransformScale) exceeds
//   kVellomaMaxTextDeviceSize draws nothing, and no font is made larger than it. Glyph
//   rasterisers fail on huge glyphs: FreeType from 65 536 pixels on (leaving its cairo
//   context in an error state), and Wine's Direct2D, which draws a glyph under a scale
//   as one bitmap of its device size, draws nothing from about 11 000 pixels on and
//   brings the process down from about 60 000.

#include "Velloma/Css/Velloma.FontDescription.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lorimand {

// Gradient layer objects (built by the background and SVG code); the canvas only
// reads them.
class TVellomaLinearGradientLayer;
class TVellomaRadialGradientLayer;
class TVellomaConicGradientLayer;

// The largest em size, in device pixels, at which text is drawn.
inline constexpr float kVellomaMaxTextDeviceSize = 8192.0f;

// Line caps and joins of path strokes.
enum : uint8_t { lcButt = 0, lcRound = 1, lcSquare = 2 };
enum : uint8_t { ljMiter = 0, ljRound = 1, ljBevel = 2 };
// Fill rules of path operations.
enum : uint8_t { frNonZero = 0, frEvenOdd = 1 };

class TVellomaCanvas {
public:
  TVellomaCanvas() = default;
  virtual ~TVellomaCanvas() = default;
  TVellomaCanvas(const TVellomaCanvas&) = delete;
  TVellomaCanvas& operator=(const TVellomaCanvas&) = delete;

  // Width of a text in a font, measured once per font and exact byte string (0 for font
  // 0). Entries live until DeleteFontCached of that font.
  float TextWidthCached(std::string_view text, TVellomaFontHandle font);
  // Drops the font's cached widths, then DeleteFont.
  void DeleteFontCached(TVellomaFontHandle font);

  // --- text and fonts -------------------------------------------------------------
  virtual float TextWidth(std::string_view text, TVellomaFontHandle font) = 0;
  virtual void DeleteFont(TVellomaFontHandle font) = 0;
  // A font for the description with its metrics filled; 0 (metrics untouched) when the
  // back end cannot make it. Default: 0.
  virtual TVellomaFontHandle CreateFont(const TVellomaFontDescription& description, TVellomaFontMetrics& metrics);
  // Text in the layout box (x, y, width, height); text does not wrap.
  virtual void DrawText(std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& colour, float x,
                        float y, float width, float height) = 0;
  // Text on a baseline. Default: DrawText in the box (x, baseline - ascent, 1000000,
  // metrics height).
  virtual void DrawTextLine(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics& metrics,
                            const TVellomaWebColor& colour, float x, float baseline);
  // The outline of the glyphs stroked with the width. Default: nothing.
  virtual void DrawTextOutlined(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics& metrics,
                                const TVellomaWebColor& colour, float strokeWidth, float x, float baseline);
  // Typographic points to pixels. Default: 96/72.
  virtual float PtToPx(float points);

  // --- frame and state ------------------------------------------------------------
  virtual void BeginDraw(TVellomaCanvasDC dc);
  virtual void EndDraw();
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  virtual void PushOpacity(float opacity);
  virtual void PopOpacity();
  // A mask layer from the image stretched over the rectangle (its alpha masks what is
  // drawn until PopMask).
  virtual void PushMask(TVellomaImageHandle image, float x, float y, float width, float height);
  virtual void PopMask();
  // Mode: 1 multiply .. 15 luminosity. Answers whether the shapes until EndBlendMode
  // are composited in that mode; EndBlendMode is called only after true. Default false.
  virtual bool BeginBlendMode(uint8_t mode);
  virtual void EndBlendMode();
  virtual void SetLineCapJoin(uint8_t cap, uint8_t join);
  virtual void SetDashPattern(std::span<const float> dashes, float offset);
  virtual void ClearDashPattern();
  // Multiplies (m11, m12, m21, m22, dx, dy) onto the current transform, applied first.
  virtual void Transform(float m11, float m12, float m21, float m22, float dx, float dy);
  // The most the current transform stretches a length (device pixels per unit in the
  // direction it stretches most). Default: Scale.
  virtual float TransformScale();
  // Whether text of the font size, drawn now, stays within kVellomaMaxTextDeviceSize.
  bool TextFitsDevice(float fontSize);
  // The largest stretch of the linear part (m11, m12, m21, m22) of a transform.
  static double MatrixStretch(double m11, double m12, double m21, double m22);
  // The target's size in device pixels.
  virtual void SetSize(int32_t width, int32_t height);
  void SetScale(float scale) { Scale = scale; }

  // --- boxes and shapes -----------------------------------------------------------
  // Clips to the rectangle, rounded by the radii when any is positive.
  virtual void ClipRect(const TVellomaPosition& rect, const TVellomaBorderRadii& radii) = 0;
  virtual void FillRect(const TVellomaPosition& rect, const TVellomaWebColor& colour) = 0;
  // Fills a rectangle, rounded by the radii when any is positive.
  virtual void FillBox(const TVellomaPosition& rect, const TVellomaBorderRadii& radii, const TVellomaWebColor& colour) = 0;
  virtual void FillBoxLinearGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                     const TVellomaLinearGradientLayer& gradient) = 0;
  virtual void FillBoxRadialGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                     const TVellomaRadialGradientLayer& gradient) = 0;
  virtual void FillBoxConicGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                    const TVellomaConicGradientLayer& gradient) = 0;
  // root: the box belongs to the root element. Default: nothing.
  virtual void DrawBorders(const TVellomaBorders& borders, const TVellomaPosition& rect, bool root);
  // Fills the ellipse inscribed in the rectangle.
  virtual void FillEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour) = 0;
  virtual void StrokeEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour,
                             float strokeWidth);
  virtual void StrokeRect(float x, float y, float width, float height, const TVellomaWebColor& colour,
                          float strokeWidth);
  // Strokes the open polyline through the points (x, y pairs) with round caps and
  // joins; nothing for fewer than two points or a fully transparent colour.
  virtual void FillPolygon(std::span<const float> points, const TVellomaWebColor& colour, float width) = 0;
  // The same stroke under its contract name. Default: FillPolygon.
  virtual void StrokePolyline(std::span<const float> points, const TVellomaWebColor& colour, float width);
  // A straight line (text decorations, form controls). style, in the order of
  // text-decoration-style: 0 solid, 1 double, 2 dotted, 3 dashed, 4 wavy; dotted and
  // dashed lines are dashed with round ends, every other style draws one plain line.
  virtual void DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& colour, float width,
                        uint8_t style) = 0;

  // --- paths ----------------------------------------------------------------------
  virtual void BeginPath();
  virtual void MoveTo(float x, float y);
  virtual void LineTo(float x, float y);
  // Cubic Bezier: two control points and the end point.
  virtual void BezierTo(float x1, float y1, float x2, float y2, float x3, float y3);
  virtual void ClosePath();
  // fillRule: frNonZero or frEvenOdd.
  virtual void FillPath(const TVellomaWebColor& colour, uint8_t fillRule);
  virtual void StrokePath(const TVellomaWebColor& colour, float width);
  virtual void FillStrokePath(const TVellomaWebColor& fillColour, const TVellomaWebColor& strokeColour,
                              float strokeWidth, uint8_t fillRule);
  // Drops the current path. Default: BeginPath.
  virtual void DiscardPath();
  virtual void ClipToPath(uint8_t fillRule);
  // Default: clip to the path and fill a huge box (or the unit box under the layer's
  // transform) with the gradient.
  virtual void FillPathLinearGradient(const TVellomaLinearGradientLayer& gradient, uint8_t fillRule);
  virtual void FillPathRadialGradient(const TVellomaRadialGradientLayer& gradient, uint8_t fillRule);
  // Default: DiscardPath (nothing is drawn).
  virtual void StrokePathLinearGradient(const TVellomaLinearGradientLayer& gradient, float width);
  virtual void StrokePathRadialGradient(const TVellomaRadialGradientLayer& gradient, float width);

  // --- images ---------------------------------------------------------------------
  // An image file (UTF-8 name) decoded by the back end. Default: 0.
  virtual TVellomaImageHandle ImageFromFile(const std::string& fileName);
  // Rows of premultiplied 32-bit BGRA with stride bytes per row.
  virtual TVellomaImageHandle ImageFromBgra(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride);
  // An encoded image (PNG, JPEG, ...). Default: 0.
  virtual TVellomaImageHandle ImageFromStream(std::span<const uint8_t> bytes);
  // A WebP file read whole and decoded by the WebP library (Velloma.Canvas.Decoders)
  // into ImageFromBgra; 0 when the file is missing or empty, the library is not there
  // or the bytes are no WebP image. Back ends keep this body.
  virtual TVellomaImageHandle LoadWebPImage(const std::string& fileName);
  // WebP bytes decoded by the WebP library into ImageFromBgra; 0 as LoadWebPImage.
  TVellomaImageHandle ImageFromWebP(std::span<const uint8_t> bytes);
  // An image drawn from SVG text. Default: 0.
  virtual TVellomaImageHandle ImageFromSvgText(std::string_view svg);
  virtual void FreeImage(TVellomaImageHandle image);
  virtual void GetImageSize(TVellomaImageHandle image, float& width, float& height);
  // The image stretched into the box.
  virtual void DrawImage(TVellomaImageHandle image, float x, float y, float width, float height);
  // Tiles of tileWidth x tileHeight with one at (x, y), covering the area (not
  // clipped to it). Default: repeated DrawImage.
  virtual void DrawImageTiled(TVellomaImageHandle image, float x, float y, float tileWidth, float tileHeight,
                              float areaX, float areaY, float areaWidth, float areaHeight);

  float Scale = 1.0f;
  uint8_t LineCap = lcButt;
  uint8_t LineJoin = ljMiter;
  std::vector<float> DashPattern;  // dash and gap lengths; empty = solid
  float DashOffset = 0;

private:
  std::unordered_map<TVellomaFontHandle, std::unordered_map<std::string, float>> TextWidthCache;
};

} // namespace lorimand

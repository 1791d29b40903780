/*
 * Gives tests a canvas whose result is an image in memory: the engine's drawing calls go to one
 * cairo context over one surface of the size given at construction, and Rgba or WritePng hands the
 * pixels back. Fonts and images are created first and named by handles into two vectors, which
 * later drawing calls pass in. Saves, opacity layers and masks share a single stack, so scopes
 * have to be closed in the reverse of the order in which they were opened. The public counters and
 * the file list let a test check the requests as well as the pixels.
 */
#pragma once
// A raster TVellomaCanvas for the native tests, fuzz targets and benchmarks, drawn
// with cairo into a premultiplied ARGB32 image. It is test support only: the product
// never links it. Text uses cairo's own font selection (fontconfig), without hinting.

#include "Velloma/Paint/Velloma.Canvas.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Repeats cairo's own typedefs so that including this header does not pull in cairo.h. C++ accepts
// a repeated typedef of the same type, so a source file may include both.
typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace lorimand {

// Reads a PNG into unpremultiplied RGBA bytes; false when it cannot be read.
bool ReadPngRgba(const std::string& fileName, int32_t& width, int32_t& height, std::vector<uint8_t>& rgba);

class TVellomaCairoCanvas : public TVellomaCanvas {
public:
  TVellomaCairoCanvas(int32_t width, int32_t height);
  ~TVellomaCairoCanvas() override;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // Unpremultiplied RGBA bytes, row by row.
  std::vector<uint8_t> Rgba() const;
  bool WritePng(const std::string& fileName) const;
  // Cairo's status is still success (no invalid call was made).
  bool StatusOk() const;
  // Layers and saves still open.
  size_t OpenEntries() const { return Stack.size(); }
  // Alpha is given too: 0, 0, 0, 0 asks for a transparent start, 255, 255, 255, 255 for opaque
  // white.
  void ClearTo(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

  float TextWidth(std::string_view text, TVellomaFontHandle font) override;
  void DeleteFont(TVellomaFontHandle font) override;
  TVellomaFontHandle CreateFont(const TVellomaFontDescription& description, TVellomaFontMetrics& metrics) override;
  void DrawText(std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& colour, float x, float y,
                float width, float height) override;
  // Placed by x and a baseline, whereas DrawText is given a box with a width and a height.
  void DrawTextLine(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics& metrics,
                    const TVellomaWebColor& colour, float x, float baseline) override;
  void DrawTextOutlined(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics& metrics,
                        const TVellomaWebColor& colour, float strokeWidth, float x, float baseline) override;

  void BeginDraw(TVellomaCanvasDC dc) override;
  void EndDraw() override;
  void SaveState() override;
  void RestoreState() override;
  void PushOpacity(float opacity) override;
  void PopOpacity() override;
  void PushMask(TVellomaImageHandle image, float x, float y, float width, float height) override;
  void PopMask() override;
  void Transform(float m11, float m12, float m21, float m22, float dx, float dy) override;
  float TransformScale() override;

  // There is no call that removes a clip. A caller that wants it undone brackets it with SaveState
  // and RestoreState, as the raster container does.
  void ClipRect(const TVellomaPosition& rect, const TVellomaBorderRadii& radii) override;
  void FillRect(const TVellomaPosition& rect, const TVellomaWebColor& colour) override;
  void FillBox(const TVellomaPosition& rect, const TVellomaBorderRadii& radii, const TVellomaWebColor& colour) override;
  void FillBoxLinearGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                             const TVellomaLinearGradientLayer& gradient) override;
  void FillBoxRadialGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                             const TVellomaRadialGradientLayer& gradient) override;
  void FillBoxConicGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                            const TVellomaConicGradientLayer& gradient) override;
  void FillEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour) override;
  void StrokeEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour,
                     float strokeWidth) override;
  void StrokeRect(float x, float y, float width, float height, const TVellomaWebColor& colour,
                  float strokeWidth) override;
  void FillPolygon(std::span<const float> points, const TVellomaWebColor& colour, float width) override;
  void DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& colour, float width,
                uint8_t style) override;

  void BeginPath() override;
  void MoveTo(float x, float y) override;
  void LineTo(float x, float y) override;
  void BezierTo(float x1, float y1, float x2, float y2, float x3, float y3) override;
  void ClosePath() override;
  void FillPath(const TVellomaWebColor& colour, uint8_t fillRule) override;
  void StrokePath(const TVellomaWebColor& colour, float width) override;
  void FillStrokePath(const TVellomaWebColor& fillColour, const TVellomaWebColor& strokeColour, float strokeWidth,
                      uint8_t fillRule) override;
  void ClipToPath(uint8_t fillRule) override;
  void FillPathLinearGradient(const TVellomaLinearGradientLayer& gradient, uint8_t fillRule) override;
  void FillPathRadialGradient(const TVellomaRadialGradientLayer& gradient, uint8_t fillRule) override;
  void StrokePathLinearGradient(const TVellomaLinearGradientLayer& gradient, float width) override;
  void StrokePathRadialGradient(const TVellomaRadialGradientLayer& gradient, float width) override;

  TVellomaImageHandle ImageFromFile(const std::string& fileName) override;
  TVellomaImageHandle ImageFromBgra(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride) override;
  TVellomaImageHandle ImageFromStream(std::span<const uint8_t> bytes) override;
  void FreeImage(TVellomaImageHandle image) override;
  void GetImageSize(TVellomaImageHandle image, float& width, float& height) override;
  void DrawImage(TVellomaImageHandle image, float x, float y, float width, float height) override;

  // Calls made, for tests that check what was asked of the canvas.
  int32_t FillCalls = 0, StrokeCalls = 0, ImageLoads = 0;
  std::vector<std::string> FilesOpened;

private:
  // The kinds share one stack because they can nest in each other; the tag tells what an entry
  // needs when it is closed.
  enum class TEntryKind { Save, Opacity, Mask };
  // Alpha belongs to an opacity entry; Image, the rectangle and Matrix belong to a mask, whose
  // arguments have to be kept from PushMask until PopMask.
  struct TEntry {
    TEntryKind Kind;
    float Alpha = 1;
    TVellomaImageHandle Image = 0;
    float X = 0, Y = 0, W = 0, H = 0;
    double Matrix[6] = {1, 0, 0, 1, 0, 0};  // user space of the mask
  };
  // A cairo font face carries no size, which is set on the context separately, so the two are
  // stored together under one handle.
  struct TFont {
    cairo_font_face_t* Face = nullptr;
    double Size = 0;
  };
  void SetColour(const TVellomaWebColor& c);
  void ApplyStroke(float width, bool pathStyle);
  void CloseLayer(const TEntry& e);
  // One routine for linear and radial gradients, filled or stroked. The geometry pointer has no
  // type of its own, so it must agree with the radial flag at each call.
  void FillWithGradient(const class TVellomaGradientBase& g, bool radial, const void* geometry, bool stroke,
                        float width, uint8_t fillRule);
  bool UseFont(TVellomaFontHandle font);
  cairo_surface_t* ImageSurface(TVellomaImageHandle image) const;

  int32_t FWidth, FHeight;
  // Plain C pointers: nothing releases them automatically, so the surface and the context need
  // explicit destroy calls.
  cairo_surface_t* Surface = nullptr;
  cairo_t* Cr = nullptr;
  // The innermost scope is at the back. OpenEntries reports the size, so a balanced run of calls
  // ends at 0.
  std::vector<TEntry> Stack;
  // The first font has handle 1, which leaves 0 free to mean none. Erasing an element would shift
  // the later ones and change what their handles name.
  std::vector<TFont> Fonts;  // handle = index + 1
  // The same numbering as for fonts, with the same need to keep positions stable. The vector frees
  // only its own storage, not the surfaces it points to.
  std::vector<cairo_surface_t*> Images;  // handle = index + 1
  bool HasFigure = false;
};

} // namespace lorimand

#pragma once
// The engine's Windows drawing back end: Direct2D into a device-context render target
// that is bound to the window's device context at every paint, DirectWrite for fonts
// and text, the Windows Imaging Component for decoded images (WebP also through the
// WebP library), and SVG images kept as their loaded documents and drawn as vectors.
//
// Rounded corners and ellipse-like outlines are built from cubic Bezier segments, never
// from arcs, and every clip to a path also clips to the path's bounding box, so that
// the canvas draws the same under Wine (which stubs arcs and layers) as far as it can.
//
// A lost device (EndDraw answering D2DERR_RECREATE_TARGET) recreates the render target
// and every resource made on it (the brush, the bitmaps of decoded images) and calls
// OnRepaintNeeded, so the window paints again.
//
// Windows only. COM must be initialised on the calling thread before construction.

#include "Velloma/Paint/Velloma.Canvas.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

struct ID2D1Factory;
struct ID2D1RenderTarget;
struct ID2D1DCRenderTarget;
struct ID2D1SolidColorBrush;
struct ID2D1PathGeometry;
struct ID2D1GeometrySink;
struct ID2D1Geometry;
struct ID2D1Brush;
struct ID2D1StrokeStyle;
struct IDWriteFactory;
struct IDWriteTextFormat;
struct IDWriteTextLayout;
struct ID2D1BitmapRenderTarget;
struct ID2D1Bitmap;
struct IWICImagingFactory;

namespace lorimand {

class TVellomaD2DCanvas : public TVellomaCanvas {
public:
  TVellomaD2DCanvas();
  ~TVellomaD2DCanvas() override;

  // --- text and fonts -------------------------------------------------------------
  TVellomaFontHandle CreateFont(const TVellomaFontDescription& description, TVellomaFontMetrics& metrics) override;
  void DeleteFont(TVellomaFontHandle font) override;
  float TextWidth(std::string_view text, TVellomaFontHandle font) override;
  void DrawText(std::string_view text, TVellomaFontHandle font, const TVellomaWebColor& colour, float x, float y,
                float width, float height) override;
  void DrawTextLine(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics& metrics,
                    const TVellomaWebColor& colour, float x, float baseline) override;
  void DrawTextOutlined(std::string_view text, TVellomaFontHandle font, const TVellomaFontMetrics& metrics,
                        const TVellomaWebColor& colour, float strokeWidth, float x, float baseline) override;
  float PtToPx(float points) override;

  // --- frame and state ------------------------------------------------------------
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
  void SetSize(int32_t width, int32_t height) override;

  // --- boxes and shapes -----------------------------------------------------------
  void ClipRect(const TVellomaPosition& rect, const TVellomaBorderRadii& radii) override;
  void FillRect(const TVellomaPosition& rect, const TVellomaWebColor& colour) override;
  void FillBox(const TVellomaPosition& rect, const TVellomaBorderRadii& radii, const TVellomaWebColor& colour) override;
  void FillBoxLinearGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                             const TVellomaLinearGradientLayer& gradient) override;
  void FillBoxRadialGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                             const TVellomaRadialGradientLayer& gradient) override;
  void FillBoxConicGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                            const TVellomaConicGradientLayer& gradient) override;
  void DrawBorders(const TVellomaBorders& borders, const TVellomaPosition& rect, bool root) override;
  void FillEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour) override;
  void StrokeEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour,
                     float strokeWidth) override;
  void StrokeRect(float x, float y, float width, float height, const TVellomaWebColor& colour,
                  float strokeWidth) override;
  void FillPolygon(std::span<const float> points, const TVellomaWebColor& colour, float width) override;
  void StrokePolyline(std::span<const float> points, const TVellomaWebColor& colour, float width) override;
  void DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& colour, float width,
                uint8_t style) override;

  // --- paths ----------------------------------------------------------------------
  void BeginPath() override;
  void MoveTo(float x, float y) override;
  void LineTo(float x, float y) override;
  void BezierTo(float x1, float y1, float x2, float y2, float x3, float y3) override;
  void ClosePath() override;
  void FillPath(const TVellomaWebColor& colour, uint8_t fillRule) override;
  void StrokePath(const TVellomaWebColor& colour, float width) override;
  void FillStrokePath(const TVellomaWebColor& fillColour, const TVellomaWebColor& strokeColour, float strokeWidth,
                      uint8_t fillRule) override;
  void DiscardPath() override;
  void ClipToPath(uint8_t fillRule) override;
  void FillPathLinearGradient(const TVellomaLinearGradientLayer& gradient, uint8_t fillRule) override;
  void FillPathRadialGradient(const TVellomaRadialGradientLayer& gradient, uint8_t fillRule) override;
  void StrokePathLinearGradient(const TVellomaLinearGradientLayer& gradient, float width) override;
  void StrokePathRadialGradient(const TVellomaRadialGradientLayer& gradient, float width) override;

  // --- images ---------------------------------------------------------------------
  TVellomaImageHandle ImageFromFile(const std::string& fileName) override;
  TVellomaImageHandle ImageFromBgra(int32_t width, int32_t height, const uint8_t* pixels, int32_t stride) override;
  TVellomaImageHandle ImageFromStream(std::span<const uint8_t> bytes) override;
  TVellomaImageHandle ImageFromSvgText(std::string_view svg) override;
  void FreeImage(TVellomaImageHandle image) override;
  void GetImageSize(TVellomaImageHandle image, float& width, float& height) override;
  void DrawImage(TVellomaImageHandle image, float x, float y, float width, float height) override;
  // Raster images in one fill of a repeating bitmap brush; SVG images one drawing per
  // tile.
  void DrawImageTiled(TVellomaImageHandle image, float x, float y, float tileWidth, float tileHeight, float areaX,
                      float areaY, float areaWidth, float areaHeight) override;

  // Whether the Direct2D target exists (false when the platform has no Direct2D).
  bool HasTarget() const { return Target != nullptr; }
  // Called after a lost device has been recreated: the frame drawn was lost.
  std::function<void()> OnRepaintNeeded;
  // Test seam: the next EndDraw behaves as if Direct2D had answered
  // D2DERR_RECREATE_TARGET.
  void SimulateDeviceLossOnNextEndDraw() { SimulateDeviceLoss = true; }
  // How many times the target has been recreated after a lost device.
  int32_t TargetRecreations() const { return Recreations; }

  // What the text caches have done since the canvas was made (for tests and benchmarks).
  struct TTextCounters {
    int64_t FontsMade = 0;       // DirectWrite text formats made
    int64_t WidthsMeasured = 0;  // text layouts measured (width cache misses)
    int64_t ImagesMade = 0;      // texts drawn into the text image cache
    int64_t ImagesDrawn = 0;     // texts drawn from it
    int64_t DrawnDirectly = 0;   // texts drawn without it
    int64_t Runs = 0;            // texts drawn for words gathered (one or more words each)
  };
  const TTextCounters& TextCounters() const { return Counters; }
  // Where the time of the frames goes (for benchmarks): binding the target to the
  // device context and beginning the frame, and ending it (Direct2D finishing the
  // drawing and copying the frame to the device context). What is left of a paint is
  // the engine's own drawing calls.
  struct TFrameCounters {
    int64_t Frames = 0;
    int64_t Pixels = 0;           // the frames' areas, device pixels
    double BeginSeconds = 0;      // BindDC and BeginDraw
    double EndDrawSeconds = 0;    // EndDraw
    int64_t TextFrames = 0;       // frames on the pages of drawn texts
    double TextSeconds = 0;       // their time
  };
  const TFrameCounters& FrameCounters() const { return Frames; }
  void ResetFrameCounters() { Frames = TFrameCounters{}; }
  // Whether texts are drawn through the text image cache (on by default).
  void SetTextImageCache(bool enabled) { TextImageCache = enabled; }

  struct TFont;
  struct TImage;
  struct TAtlasPage;

private:
  struct TState {
    float Matrix[6] = {1, 0, 0, 1, 0, 0};
    int32_t ClipCount = 0;
    int32_t LayerCount = 0;
  };

  bool CreateTarget();
  void ReleaseTarget();
  void SetBrushColour(const TVellomaWebColor& colour);
  float Snap(float v) const;
  void SnapRect(float x, float y, float w, float h, float out[4]) const;
  ID2D1PathGeometry* RoundedBoxGeometry(float x, float y, float w, float h, const TVellomaBorderRadii& radii);
  ID2D1Brush* CreateLinearBrush(const TVellomaLinearGradientLayer& gradient, bool withTransform);
  ID2D1Brush* CreateRadialBrush(const TVellomaRadialGradientLayer& gradient, bool withTransform);
  ID2D1StrokeStyle* CurrentStrokeStyle(float width);
  void SetFillRule(uint8_t fillRule);
  void ClosePathSink();
  void ReleasePath();
  void FillGeometryWith(ID2D1Geometry* geometry, ID2D1Brush* brush);
  // The box (rounded by radii) filled with brush; nothing without a brush.
  void FillBoxWith(const TVellomaPosition& rect, const TVellomaBorderRadii& radii, ID2D1Brush* brush);
  // Strokes the current path with brush (when there are both) and releases the path.
  void StrokePathWith(ID2D1Brush* brush, float width);
  void PushClipCounted();
  void PushLayerCounted();
  IDWriteTextLayout* MakeLayout(std::string_view text, const TFont& font, float maxWidth, float maxHeight,
                                bool smallCaps);
  bool ProbeFamily(const std::string& name, int32_t weight, int32_t style);
  std::string FirstInstalledFamily(int32_t weight, int32_t style);
  // Draws a text through the text image cache; false when it cannot (then the caller
  // draws it directly). lineHeight/ascent > 0: uniform line spacing (baseline texts).
  bool DrawTextImage(std::string_view text, TFont& font, const TVellomaWebColor& colour, float x, float y,
                     bool smallCaps, float lineHeight, float ascent);
  void ReleaseAtlas();
  // Draws the words gathered for one line (see DrawText).
  void FlushTextRun();
  TImage* ImageOf(TVellomaImageHandle image);
  bool EnsureBitmap(TImage& image);

  ID2D1Factory* Factory = nullptr;
  IDWriteFactory* DWriteFactory = nullptr;
  IWICImagingFactory* WicFactory = nullptr;
  ID2D1RenderTarget* Target = nullptr;
  ID2D1DCRenderTarget* DCTarget = nullptr;
  ID2D1SolidColorBrush* Brush = nullptr;
  int32_t Width = 800;
  int32_t Height = 600;
  ID2D1PathGeometry* Path = nullptr;
  ID2D1GeometrySink* Sink = nullptr;
  bool FigureOpen = false;
  std::array<TState, 64> States{};
  int32_t StateCount = 0;
  bool Drawing = false;
  bool Private = false;  // draws on a target of its own, not the shared one
  bool SimulateDeviceLoss = false;
  int32_t Recreations = 0;
  std::unordered_map<TVellomaImageHandle, std::unique_ptr<TImage>> Images;
  // Every font made, by description: a new document of the same page gets the same
  // fonts, with their measured widths and drawn text images. Fonts no document uses are
  // kept until there are too many of them.
  std::unordered_map<std::string, std::unique_ptr<TFont>> Fonts;
  int32_t UnusedFonts = 0;
  // Pages of drawn texts (bitmaps on the target), the least recently used one reused.
  std::vector<std::unique_ptr<TAtlasPage>> Atlas;
  uint64_t AtlasClock = 0;
  bool TextImageCache = true;
  struct TTextRun {
    TFont* Font = nullptr;  // null: no words gathered
    TVellomaWebColor Colour;
    float X = 0, Y = 0;
    double End = 0;  // where the last word ends
    std::string Text;
  } Run;
  static constexpr size_t kMaxRunBytes = 200;
  std::string TextKey;  // the text image cache's key being looked up
  TTextCounters Counters;
  TFrameCounters Frames;
  TVellomaImageHandle NextImage = 1;
};

} // namespace lorimand

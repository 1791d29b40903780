#pragma once
// The SVG renderer that draws on a TVellomaCanvas: it maps the renderer's operations
// onto canvas operations, records the current path so it can be painted more than
// once (fill, then stroke), keeps the path's bounds for paint servers in bounding-box
// units, paints colours, gradients (pad, reflect and repeat) and patterns, draws text
// runs with decorations, loads and caches images and places the whole image into a
// target box (DrawAt).
//
// Images: "data:" sources are decoded here; any other source is a file reference
// resolved only inside AllowedFolder (no folder: no file is read). Absolute paths,
// drive letters, UNC names, other schemes and ".." segments are refused.

#include "Velloma/Paint/Velloma.Canvas.h"
#include "Velloma/Svg/Velloma.SvgRenderer.h"
#include "Velloma/Base/Velloma.Types.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace lorimand {

enum TPathOp : uint8_t { poMoveTo, poLineTo, poCurveTo, poClosePath };

struct TPathEntry {
  TPathOp Op = poMoveTo;
  float X1 = 0, Y1 = 0, X2 = 0, Y2 = 0, X3 = 0, Y3 = 0;
};

// Work limits of the canvas renderer.
inline constexpr size_t kSvgMaxPathEntries = 200000;   // recorded path operations per path
inline constexpr double kSvgMaxDashes = 100000;        // dashes per stroke, else solid
inline constexpr size_t kSvgMaxDashEntries = 1024;     // numbers in a dash pattern
inline constexpr double kSvgMaxTiles = 100000;         // pattern tiles per paint
inline constexpr int32_t kSvgMaxSpreadPeriods = 512;   // gradient periods for reflect/repeat

class TVellomaSvgCanvasRenderer : public TVellomaSvgRendererBase {
public:
  explicit TVellomaSvgCanvasRenderer(TVellomaCanvas* canvas);
  ~TVellomaSvgCanvasRenderer() override;

  // Draws the loaded image into the box, fitted by the root's preserveAspectRatio
  // (xMidYMid meet by default). The caller has begun drawing on the canvas.
  void DrawAt(float x, float y, float width, float height);

  // Folder that file references of the document resolve in; empty = none allowed.
  std::string AllowedFolder;
  // The file path a reference resolves to, or "" when it is refused.
  static std::string ResolveFileReference(const std::string& folder, const std::string& source);

  void MoveTo(float x, float y) override;
  void LineTo(float x, float y) override;
  void CurveTo(float x1, float y1, float x2, float y2, float x, float y) override;
  void ClosePath() override;
  void SaveState() override;
  void RestoreState() override;
  void Transform(const TVellomaSvgMatrix& m) override;
  void PaintPath(const TVellomaSvgState& state) override;
  void PushOpacity(float opacity) override;
  void PopOpacity() override;
  void ClipToPath() override;
  void PushMask(const std::string& source, float x, float y, float width, float height) override;
  void PopMask() override;
  void DrawText(const std::string& text, float x, float y, const TVellomaSvgState& state) override;
  float TextWidth(const std::string& text, const TVellomaSvgState& state) override;
  void DrawImage(const std::string& source, float x, float y, float width, float height) override;
  void ReleaseImages() override;
  void Clear() override;

  TVellomaCanvas* Canvas = nullptr;
  TVellomaFontHandle CurrentFont = 0;
  TVellomaFontMetrics CurrentFontMetrics;
  std::string CachedFontFamily;
  float CachedFontSize = 0;
  int32_t CachedFontWeight = 0;
  bool CachedFontItalic = false;
  float BoundsMinX = 0, BoundsMinY = 0, BoundsMaxX = 0, BoundsMaxY = 0;
  bool HasBounds = false;
  // Keyed by the whole source text (two data: URLs never share an entry).
  std::unordered_map<std::string, TVellomaImageHandle> ImageCache;
  int32_t PatternDepth = 0;
  std::vector<TPathEntry> PathEntries;

private:
  void Extend(float x, float y);
  void ResetPath();
  void ReplayPath();
  bool SelectFont(const TVellomaSvgState& state);
  TVellomaImageHandle LoadImage(const std::string& source);
  TVellomaWebColor PrepareColor(TVellomaWebColor colour, float opacity, const TVellomaSvgState& state) const;
  // False when the gradient paints nothing (the caller then discards the path).
  bool PaintGradient(const TVellomaSvgState& state, bool stroke);
  bool FillPathPattern(const TVellomaSvgState& state);
  void RenderPatternContent(const TDOMElement& content);
  TVellomaWebColor FirstStopColor(const std::string& id);
  double EstimatedPathLength() const;

  std::vector<bool> MaskPushed;
  std::vector<const TDOMElement*> ActivePatterns;
  bool PathOpen = false;
};

} // namespace lorimand

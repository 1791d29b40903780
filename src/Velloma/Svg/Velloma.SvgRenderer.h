#pragma once
// The SVG renderer's document side: it reads an SVG text with the minimal XML reader,
// indexes it once (ids, gradients, colour-matrix filters, style rules) and walks the
// element tree, expressing every element as calls of its own virtual drawing
// operations (path building, painting, clipping, masks, opacity groups, transforms,
// text runs, images). The base class draws nothing; TVellomaSvgCanvasRenderer
// carries the operations out on a TVellomaCanvas.
//
// Supported: svg, g, a, symbol, use, switch, defs, style, rect, circle, ellipse, line,
// polyline, polygon, path, text with tspan, image, and through references
// linearGradient, radialGradient, pattern, clipPath, mask, marker and filter (only
// filters that reduce to a colour matrix). Anything else is skipped with its subtree.
//
// What it never does: fetch anything, raise, or do unbounded work for a hostile
// document. use nesting stops at depth 10 and one drawing pass instances at most
// kSvgMaxRenderedElements elements; a marker or pattern that is being drawn is not
// drawn again inside itself; href chains stop after 10 links; numbers that are not
// finite are treated as malformed; path data is cut at kSvgMaxPathNumbers numbers.

#include "Velloma/Svg/Velloma.SimpleXml.h"
#include "Velloma/Svg/Velloma.SvgValues.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace lorimand {

// Text decorations.
enum : uint32_t { sdUnderline = 1, sdOverline = 2, sdLineThrough = 4 };
// Gradient spread methods.
enum : uint8_t { ssPad = 0, ssReflect = 1, ssRepeat = 2 };

// The paint state of one element (copied by value down the tree).
struct TVellomaSvgState {
  TVellomaWebColor FillColor = TVellomaWebColor::Black();
  TVellomaWebColor StrokeColor = TVellomaWebColor::Black();
  TVellomaWebColor Color = TVellomaWebColor::Black();
  float StrokeWidth = 1;
  uint8_t LineCap = 0;   // 0 butt, 1 round, 2 square
  uint8_t LineJoin = 0;  // 0 miter, 1 round, 2 bevel
  std::vector<float> DashArray;
  float DashOffset = 0;
  float Opacity = 1;  // not inherited
  float FillOpacity = 1;
  float StrokeOpacity = 1;
  bool HasFill = true;
  bool HasStroke = false;
  bool EvenOdd = false;
  std::string FontFamily = "sans-serif";
  float FontSize = 16;
  int32_t FontWeight = 400;
  bool Italic = false;
  float LetterSpacing = 0;
  uint8_t TextAnchor = 0;  // 0 start, 1 end, 2 middle
  uint32_t TextDecoration = 0;
  std::string FillPaintId;
  std::string StrokePaintId;
  uint8_t BlendMode = 0;  // not inherited
  bool PreserveSpace = false;
  bool HasColorMatrix = false;
  TVellomaSvgColorMatrix ColorMatrix{};
  bool StrokeFirst = false;
  float BaselineShift = 0;
  std::string MarkerStart, MarkerMid, MarkerEnd;
};

struct TVellomaSvgGradientStop {
  float Offset = 0;
  TVellomaWebColor Color;  // stop-opacity already in the alpha
};

class TVellomaSvgGradient {
public:
  std::string Id;
  bool Radial = false;
  float X1 = 0, Y1 = 0, X2 = 1, Y2 = 0;
  float CX = 0.5f, CY = 0.5f, R = 0.5f;
  float FX = -1, FY = -1;
  std::vector<TVellomaSvgGradientStop> Stops;
  bool UserSpaceOnUse = false;
  std::string HrefId;
  std::string TransformText;
  bool HasUnits = false;
  bool HasGeometry = false;
  bool HasTransform = false;
  uint8_t Spread = ssPad;
  bool HasSpread = false;
};

struct TVellomaSvgPatternInfo {
  std::string ImageHref;
  float X = 0, Y = 0, Width = 0, Height = 0;
  bool HasViewBox = false;
  float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
  float ImageX = 0, ImageY = 0, ImageWidth = 0, ImageHeight = 0;
  bool UserSpaceOnUse = false;
  bool ContentObjectBoundingBox = false;
  const TDOMElement* Content = nullptr;
  bool HasContent = false;
  bool HasTransform = false;
  TVellomaSvgMatrix PatternTransform;
  void Init() { *this = TVellomaSvgPatternInfo(); }
};

// What marker placement needs of a path.
struct TVellomaSvgPathEnds {
  float StartX = 0, StartY = 0, EndX = 0, EndY = 0;
  float FirstDirX = 0, FirstDirY = 0, LastDirX = 0, LastDirY = 0;
  bool HasSegment = false;
};

// preserveAspectRatio: alignment 0 none, else 1 + 3 * yIndex + xIndex (min, mid, max);
// slice instead of meet.
struct TVellomaSvgAspect {
  uint8_t Align = 5;  // xMidYMid
  bool Slice = false;
  static TVellomaSvgAspect Parse(std::string_view text);
};
// The transform that fits the view box into the viewport (width x height at 0, 0).
TVellomaSvgMatrix ViewBoxTransform(float vbX, float vbY, float vbWidth, float vbHeight, float width, float height,
                                   const TVellomaSvgAspect& aspect);

// Work limits for one drawing pass.
inline constexpr int32_t kSvgMaxUseDepth = 10;
inline constexpr int64_t kSvgMaxRenderedElements = 50000;
inline constexpr int32_t kSvgMaxPatternDepth = 3;

class TVellomaSvgRendererBase {
public:
  TVellomaSvgRendererBase() = default;
  virtual ~TVellomaSvgRendererBase() = default;
  TVellomaSvgRendererBase(const TVellomaSvgRendererBase&) = delete;
  TVellomaSvgRendererBase& operator=(const TVellomaSvgRendererBase&) = delete;

  // Loads UTF-8 SVG text; true with the intrinsic size when a document element was
  // found. Every load starts with Clear.
  bool LoadSvg(std::string_view text, float& width, float& height);
  // Draws the root's children with RootState (the caller set up the viewport).
  void RenderDocument();
  void RenderChildren(const TDOMElement& element, const TVellomaSvgState& parent);
  void RenderElement(const TDOMElement& element, const TVellomaSvgState& state);

  // --- virtual drawing operations -------------------------------------------------
  virtual void MoveTo(float x, float y) = 0;
  virtual void LineTo(float x, float y) = 0;
  virtual void CurveTo(float x1, float y1, float x2, float y2, float x, float y) = 0;
  virtual void ClosePath() = 0;
  virtual void SaveState() = 0;
  virtual void RestoreState() = 0;
  virtual void Transform(const TVellomaSvgMatrix& m) = 0;
  virtual void PaintPath(const TVellomaSvgState& state) = 0;
  virtual void PushOpacity(float opacity) = 0;
  virtual void PopOpacity() = 0;
  virtual void ClipToPath() = 0;
  virtual void PushMask(const std::string& source, float x, float y, float width, float height) = 0;
  virtual void PopMask() = 0;
  virtual void DrawText(const std::string& text, float x, float y, const TVellomaSvgState& state);
  virtual void DrawTextRun(const std::string& text, float x, float y, const TVellomaSvgState& state);
  virtual float TextWidth(const std::string& text, const TVellomaSvgState& state) = 0;
  virtual void DrawImage(const std::string& source, float x, float y, float width, float height);
  virtual void ReleaseImages();
  virtual void DrawTextElement(const TDOMElement& element, const TVellomaSvgState& state);
  virtual void Clear();

  // --- styles (paint state) ---------------------------------------------------------
  void ComputeStyle(TVellomaSvgState& state, const TDOMElement& element, const TVellomaSvgState& parent);
  void ParseStyleSheet(std::string_view css);
  void AddStyleRule(std::string_view selector, std::string_view declarations);
  void StoreStyleRule(const std::string& key, std::string_view declarations);
  std::string GetElementStyle(const TDOMElement& element) const;
  static std::string GetStyleProperty(std::string_view declarations, std::string_view name);
  void ParseFontShorthand(std::string_view value, TVellomaSvgState& state);
  static std::string ParseFontFamily(std::string_view value);
  void ApplyTransformAttr(const TDOMElement& element);
  void PushGroupOpacity(const TVellomaSvgState& state, bool& pushed);
  void IndexElements(const TDOMElement& root);
  void CollectDefsChildren(const TDOMElement& defs);

  // --- paint servers ----------------------------------------------------------------
  void ParseGradient(const TDOMElement& element, bool radial);
  TVellomaSvgGradient* FindGradient(const std::string& id);
  bool IsPatternRef(const std::string& id) const;
  bool ResolvePattern(const std::string& id, TVellomaSvgPatternInfo& info);

  // --- clipping, masking, filters ---------------------------------------------------
  void ApplyClipPath(const TDOMElement& element);
  void AddShapeOutline(const TDOMElement& element, const TVellomaSvgMatrix& m, int32_t depth = 0);
  void ApplyMask(const TDOMElement& element, bool& pushed);
  void ParseFilter(const TDOMElement& filter);

  // --- paths and markers --------------------------------------------------------------
  void EmitPath(const std::vector<TVellomaSvgPathCmd>& commands);
  // Same, every point mapped through m first (clip outlines).
  void EmitPathMapped(const std::vector<TVellomaSvgPathCmd>& commands, const TVellomaSvgMatrix& m);
  void AddArc(float x0, float y0, float rx, float ry, float angle, bool large, bool sweep, float x, float y);
  static TVellomaSvgPathEnds MeasurePathEnds(const std::vector<TVellomaSvgPathCmd>& commands);
  void DrawMarkers(const TVellomaSvgState& state, float sx, float sy, float ex, float ey, float startAngle,
                   float endAngle);
  void DrawMarker(const std::string& id, float x, float y, float angle, float strokeWidth,
                  const TVellomaSvgState& state, bool start);

  // --- text -------------------------------------------------------------------------
  static std::string CollectText(const TDOMElement& element);
  static std::string NormalizeTextSpace(std::string_view text, bool preserve);
  float MeasureTextContent(const TDOMElement& element, const TVellomaSvgState& state);

  bool MatchesSystemLanguage(std::string_view list) const;

  std::unique_ptr<TXMLDocument> Document;
  const TDOMElement* Root = nullptr;
  TVellomaSvgState RootState;
  float ViewBoxX = 0, ViewBoxY = 0, ViewBoxWidth = 0, ViewBoxHeight = 0;
  TVellomaSvgAspect RootAspect;
  bool OverflowVisible = true;
  std::unordered_map<std::string, std::unique_ptr<TVellomaSvgGradient>> Gradients;
  std::unordered_map<std::string, TVellomaSvgColorMatrix> ColorMatrices;
  std::unordered_map<std::string, TVellomaSvgPatternInfo> Patterns;
  std::unordered_map<std::string, const TDOMElement*> Ids;
  std::unordered_map<std::string, std::string> StyleRules;
  int32_t UseDepth = 0;
  std::string Language = "en";
  TVellomaWebColor ContextFill, ContextStroke;
  bool ContextFillSolid = false, ContextStrokeSolid = false;
  // Elements drawn in the current pass (RenderDocument resets it).
  int64_t RenderedElements = 0;
  // Markers being drawn, so a marker that refers to itself is drawn once.
  std::unordered_set<const TDOMElement*> ActiveMarkers;

protected:
  void RenderGroup(const TDOMElement& element, const TVellomaSvgState& state);
  void RenderUse(const TDOMElement& element, const TVellomaSvgState& state);
  void RenderSwitch(const TDOMElement& element, const TVellomaSvgState& state);
  void RenderNestedSvg(const TDOMElement& element, const TVellomaSvgState& state);
  void RenderRect(const TDOMElement& element, const TVellomaSvgState& state);
  void RenderEllipse(const TDOMElement& element, const TVellomaSvgState& state, bool circle);
  void RenderLine(const TDOMElement& element, const TVellomaSvgState& state);
  void RenderPolyline(const TDOMElement& element, const TVellomaSvgState& state, bool closed);
  void RenderPath(const TDOMElement& element, const TVellomaSvgState& state);
  void RenderImage(const TDOMElement& element, const TVellomaSvgState& state);
  // Outlines of a rect and an ellipse, with every point mapped through m when given.
  void AddRectPath(float x, float y, float w, float h, float rx, float ry, const TVellomaSvgMatrix* m = nullptr);
  void AddEllipsePath(float cx, float cy, float rx, float ry, const TVellomaSvgMatrix* m = nullptr);
  void MoveToMapped(const TVellomaSvgMatrix* m, float x, float y);
  void LineToMapped(const TVellomaSvgMatrix* m, float x, float y);
  void CurveToMapped(const TVellomaSvgMatrix* m, float x1, float y1, float x2, float y2, float x, float y);
  void DrawAnchoredContent(const TDOMElement& element, const TVellomaSvgState& state, float& x, float& y);
  void DrawTextContent(const TDOMElement& element, const TVellomaSvgState& state, float& x, float& y);
  void DrawPerCharacter(const TDOMElement& tspan, const TVellomaSvgState& state, const std::vector<float>& xs,
                        const std::vector<float>& ys, float dx, float dy, float& x, float& y);

private:
  bool BeginFrame(const TDOMElement& element, const TVellomaSvgState& state, bool& opacityPushed);
  void EndFrame(bool opacityPushed);
  void ApplyPatternAttributes(const TDOMElement& element, TVellomaSvgPatternInfo& info);
  const TDOMElement* FindPatternImage(const TDOMElement* element, int32_t depth);
};

} // namespace lorimand

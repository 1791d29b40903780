#pragma once
// The plain value records of the engine: boxes and edges, font metrics, layout
// constraints, CSS lengths, borders and radii. Stored in single precision, computed
// in double.
//
// Departures, deliberately kept: layout has no records of its own here for what it
// hands a child and for floats, clearance and offsets; it keeps these in the boxes
// and passes plain numbers, so that a pass over a long page reads the small box
// alone (Velloma.RenderItem, Velloma.BlockLayout):
// - a containing-block size record (width, render width, min and max sizes, context
//   index and size mode, with Init, WithWidth and WithSize): layout passes the
//   containing block's width and height as numbers (the parameters cbWidth, cw,
//   cbHeight and childCbHeight of TLayout's steps; -1 for a height that is not
//   definite), the width it imposes as forcedWidth, and reads each box's own lengths from its
//   TVellomaBoxLengths (a value and a TVellomaBoxLengthKind each: auto, fixed,
//   percent or calc; MaxWidthNone and MaxHeightNone for none). Nesting is counted
//   by TLayout's InlineDepth and ShrinkDepth;
// - a float with a none flag: the TVellomaBoxLengthKind of the length, or -1 for a
//   height that is not definite, as above;
// - an optional point: the static position of an out-of-flow box, TLayout::TStatic
//   (the box that met it and an offset from that box), and HasBaseline beside
//   TVellomaRenderItem::Baseline; the formatting context keeps no cache of the last
//   left and right edges it answered (TVellomaFormattingContext::Band looks them up);
// - an edge offset with its mode: left, top, right and bottom stay CSS lengths
//   (TVellomaCssProperties::Offsets, auto being predefined) and are resolved where
//   positioned layout places the box (Velloma.PositionedLayout);
// - the float and clear enumerations: the style's keyword bytes Float (0 none,
//   1 left, 2 right) and Clear (0 none, 1 left, 2 right, 3 both) in TVellomaBoxStyle;
//   a placed float keeps its side as the same number (TVellomaFormattingContext's
//   TFloat::Side), and ClearedTop takes the clear value as it.

#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>

namespace lorimand {

// Opaque handles a drawing back end (the canvas) issues; 0 means none.
using TVellomaFontHandle = uint64_t;
using TVellomaImageHandle = uint64_t;
// Device-context handle of the window being painted (opaque here).
using TVellomaCanvasDC = uintptr_t;

struct TVellomaMargins {
  float Left = 0, Right = 0, Top = 0, Bottom = 0;
  float Width() const { return static_cast<float>(double(Left) + Right); }
  float Height() const { return static_cast<float>(double(Top) + Bottom); }
  void Clear() { Left = Right = Top = Bottom = 0; }
};

struct TVellomaPointF {
  float X = 0, Y = 0;
  static TVellomaPointF Make(float x, float y) { return {x, y}; }
};

struct TVellomaSizeF {
  float Width = 0, Height = 0;
  static TVellomaSizeF Make(float width, float height) { return {width, height}; }
};

struct TVellomaPosition {
  float X = 0, Y = 0, Width = 0, Height = 0;
  void Init(float x, float y, float width, float height) { X = x; Y = y; Width = width; Height = height; }
  void SetXY(float x, float y) { X = x; Y = y; }
  void Clear() { X = Y = Width = Height = 0; }
  float Right() const { return static_cast<float>(double(X) + Width); }
  float Bottom() const { return static_cast<float>(double(Y) + Height); }
  // Closed intervals: boxes that only touch intersect; any NaN gives false.
  bool DoesIntersect(const TVellomaPosition& b) const {
    return X <= b.Right() && b.X <= Right() && Y <= b.Bottom() && b.Y <= Bottom();
  }
  // Left and top edges inside, right and bottom edges outside.
  bool IsPointInside(float px, float py) const { return X <= px && px < Right() && Y <= py && py < Bottom(); }
  // Rounds the edges to whole pixels (halves to even), keeping right and bottom edges.
  void RoundToPixels();
  void AddMargins(const TVellomaMargins& m);
  void RemoveMargins(const TVellomaMargins& m);
};

struct TVellomaFontMetrics {
  float FontSize = 0, Height = 0, Ascent = 0, Descent = 0, XHeight = 0, ChWidth = 0;
  float SubShift = 0, SuperShift = 0;
  // 1 when the canvas filled the record.
  int32_t Filled = 0;
  float GetDescent() const { return Descent; }
  void CalcShifts() {
    SubShift = static_cast<float>(double(Ascent) * 0.25);
    SuperShift = static_cast<float>(double(Ascent) * 0.35);
  }
  void Clear() { *this = TVellomaFontMetrics(); }
};

enum TVellomaCssUnits : uint8_t {
  cssUnitsNone = 0, cssUnitsPercentage = 1, cssUnitsIn = 2, cssUnitsCm = 3, cssUnitsMm = 4,
  cssUnitsEm = 5, cssUnitsEx = 6, cssUnitsPt = 7, cssUnitsPc = 8, cssUnitsPx = 9, cssUnitsVw = 10,
  cssUnitsVh = 11, cssUnitsVmin = 12, cssUnitsVmax = 13, cssUnitsRem = 14, cssUnitsCh = 15,
  cssUnitsFr = 16, cssUnitsCalc = 17,
};
// Unit names in code order from cssUnitsPercentage (code = position + 1).
inline constexpr const char* VellomaCssUnitNames = "%;in;cm;mm;em;ex;pt;pc;px;vw;vh;vmin;vmax;rem;ch;fr";

struct TVellomaCssLength {
  float FValue = 0;
  float FPercentPart = 0;
  int32_t FPredefinedId = 0;
  TVellomaCssUnits FUnits = cssUnitsNone;
  uint8_t FIsPredefined = 0;

  static TVellomaCssLength Make(float value, TVellomaCssUnits units) {
    TVellomaCssLength l;
    l.FValue = value;
    l.FUnits = units;
    return l;
  }
  static TVellomaCssLength MakePredefined(int32_t id) {
    TVellomaCssLength l;
    l.FPredefinedId = id;
    l.FIsPredefined = 1;
    return l;
  }
  void SetValue(float value, TVellomaCssUnits units) {
    FValue = value;
    FPercentPart = 0;
    FUnits = units;
    FIsPredefined = 0;
  }
  void SetPredefined(int32_t id) {
    FPredefinedId = id;
    FPercentPart = 0;
    FIsPredefined = 1;
  }
  void SetCalc(float px, float percent);
  bool IsPredefined() const { return FIsPredefined != 0; }
  int32_t Predefined() const { return FIsPredefined ? FPredefinedId : 0; }
  float Value() const { return FIsPredefined ? 0.0f : FValue; }
  float PercentPart() const { return FPercentPart; }
  TVellomaCssUnits Units() const { return FUnits; }
  // Pixels relative to a base size (percentages and calc forms); other units unchanged.
  float CalcPercent(float base) const;
};

struct TVellomaCssSize {
  TVellomaCssLength Width, Height;
  static TVellomaCssSize Make(const TVellomaCssLength& width, const TVellomaCssLength& height) { return {width, height}; }
};

// Border styles: index in this list.
inline constexpr const char* VellomaBorderStyleNames = "none;hidden;dotted;dashed;solid;double;groove;ridge;inset;outset";
enum : uint8_t { bsNone = 0, bsHidden = 1, bsSolid = 4, bsInset = 8, bsOutset = 9 };

struct TVellomaCssBorder {
  TVellomaCssLength Width;
  uint8_t Style = 0;
  TVellomaWebColor Color;
};

// Corners: top-left, top-right, bottom-right, bottom-left; x before y.
struct TVellomaCssBorderRadius {
  TVellomaCssLength TopLeftX, TopLeftY, TopRightX, TopRightY, BottomRightX, BottomRightY, BottomLeftX, BottomLeftY;
};

struct TVellomaCssBorders {
  TVellomaCssBorder Left, Top, Right, Bottom;
  TVellomaCssBorderRadius Radius;
  bool IsVisible() const;
};

struct TVellomaBorder {
  float Width = 0;
  uint8_t Style = 0;
  TVellomaWebColor Color;
  void Assign(const TVellomaCssBorder& css) {
    Width = css.Width.Value();
    Style = css.Style;
    Color = css.Color;
  }
};

struct TVellomaBorderRadii {
  float TopLeftX = 0, TopLeftY = 0, TopRightX = 0, TopRightY = 0;
  float BottomRightX = 0, BottomRightY = 0, BottomLeftX = 0, BottomLeftY = 0;
  void Clear() { *this = TVellomaBorderRadii(); }
  bool IsAnyPositive() const;
  void ClampNegative();
  void FitToBox(float width, float height);
  // CSS Backgrounds 3 5.5: when two radii on one side add up to more than the side,
  // all eight are scaled by one common factor (the smallest side / sum ratio), so
  // the corners keep their shapes.
  void ScaleToBox(float width, float height);
  void Shrink(const TVellomaMargins& borderWidths);
  // The radii in px (x against the width, y against the height), negative ones as 0,
  // scaled down together by ScaleToBox.
  void Calc(const TVellomaCssBorderRadius& css, float width, float height);
};

struct TVellomaBorders {
  TVellomaBorder Left, Top, Right, Bottom;
  TVellomaBorderRadii Radii;
  // The four sides; the radii are not touched.
  void Assign(const TVellomaCssBorders& css) {
    Left.Assign(css.Left);
    Top.Assign(css.Top);
    Right.Assign(css.Right);
    Bottom.Assign(css.Bottom);
  }
  bool IsVisible() const;
  // Inset and outset sides become solid with darker or lighter colours.
  void ResolveInsetOutset();
};

} // namespace lorimand

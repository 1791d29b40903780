#pragma once
// CSS image values: none, a URL, or one of the six gradient functions (linear,
// radial, conic and their repeating forms), parsed from one component value. Parsing
// never reports errors: an image that does not parse is no image.

#include "Velloma/Css/Velloma.CssTokenizer.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// A length in px for a length in any unit but percentages (the document's ToPixels
// with the element's metrics).
using TVellomaLengthToPixels = std::function<float(const TVellomaCssLength&)>;
// Whether a length needs the element's metrics or a unit conversion to become px.
bool LengthNeedsPixels(const TVellomaCssLength& length);

// Gradient flags.
enum : uint32_t {
  gfLeft = 1, gfRight = 2, gfTop = 4, gfBottom = 8, gfCenterX = 16, gfCenterY = 32, gfLengthX = 64, gfLengthY = 128,
};
// Radial sizes.
enum : uint8_t { grsExplicit = 0, grsClosestCorner = 1, grsClosestSide = 2, grsFarthestCorner = 3, grsFarthestSide = 4 };
// Radial shapes.
enum : uint8_t { grShapeCircle = 1, grShapeEllipse = 2 };

// True for the six gradient function ids (linear-gradient ... repeating-conic-gradient).
bool IsGradientFunctionId(int32_t id);
// True for the names of those six functions (ASCII case ignored).
bool IsGradientFunctionName(std::string_view name);

class TVellomaGradientColorStop {
public:
  uint8_t IsHint = 0;
  TVellomaWebColor Color;
  TVellomaCssLength Length;
  uint8_t HasLength = 0;
  float Angle = 0;  // degrees (conic gradients)
  uint8_t HasAngle = 0;

  static TVellomaGradientColorStop CreateColor(const TVellomaWebColor& colour);
  static TVellomaGradientColorStop CreateColorLength(const TVellomaWebColor& colour, const TVellomaCssLength& length);
  static TVellomaGradientColorStop CreateColorAngle(const TVellomaWebColor& colour, float angle);
  static TVellomaGradientColorStop CreateHintLength(const TVellomaCssLength& length);
  static TVellomaGradientColorStop CreateHintAngle(float angle);
};

class TVellomaGradient {
public:
  explicit TVellomaGradient(int32_t kind);

  int32_t Kind = 0;
  uint32_t Flags = 0;
  float Angle = 180;
  std::vector<TVellomaGradientColorStop> Stops;
  TVellomaCssLength PositionX = TVellomaCssLength::MakePredefined(0);
  TVellomaCssLength PositionY = TVellomaCssLength::MakePredefined(0);
  uint8_t Shape = grShapeEllipse;
  uint8_t Size = grsFarthestCorner;
  TVellomaCssLength RadiusX = TVellomaCssLength::MakePredefined(0);
  TVellomaCssLength RadiusY = TVellomaCssLength::MakePredefined(0);
  float FromAngle = 0;
  // 1 + index in "srgb;srgb-linear;display-p3;a98-rgb;prophoto-rgb;rec2020;lab;oklab;
  // xyz;xyz-d50;xyz-d65;hsl;hwb;lch;oklch"; 8 (oklab) by default.
  uint8_t ColorSpace = 8;
  // 1 + index in "shorter;longer;increasing;decreasing".
  uint8_t HueMethod = 1;

  bool IsEmpty() const { return Kind == 0 || Stops.empty(); }
  bool IsLinear() const;
  bool IsRadial() const;
  bool IsConic() const;
  bool IsRepeating() const;
  // Converts every length in em, rem, vw, in, pt ... (stop positions, hints, radii,
  // centre) to px; percentages and keywords stay.
  void ResolveLengths(const TVellomaLengthToPixels& toPixels);
};

// The gradient a function token describes, or null.
std::unique_ptr<TVellomaGradient> ParseGradient(const TVellomaCssToken& token);

enum TVellomaImageKind : uint8_t { ikNone = 0, ikUrl = 1, ikGradient = 2 };

class TVellomaImage {
public:
  TVellomaImageKind Kind = ikNone;
  std::string Url;
  std::unique_ptr<TVellomaGradient> Gradient;

  // "none", a URL (url token, url() or src() with a string) or a gradient; null for
  // anything else.
  static std::unique_ptr<TVellomaImage> Parse(const TVellomaCssToken& token);
  bool IsEmpty() const;
};

} // namespace lorimand

#pragma once
// An element's computed background: its colour and image layers with their per-layer
// settings, the boxes each layer covers, and the gradient layer objects (resolved
// geometry and colour points) the canvas fills. The SVG renderer builds the same
// gradient layer objects for SVG gradients.

#include "Velloma/Css/Velloma.Gradient.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lorimand {

class TVellomaContainer;
class TVellomaStyle;
using TVellomaDC = uintptr_t;

struct TVellomaColorPoint {
  float Offset = 0;  // fraction of the gradient line (may lie outside 0..1 while building)
  TVellomaWebColor Color;
  float Hint = 0;     // where the colour halfway to the next point is reached
  uint8_t HasHint = 0;
  static TVellomaColorPoint Init(float offset, const TVellomaWebColor& colour) {
    TVellomaColorPoint p;
    p.Offset = offset;
    p.Color = colour;
    return p;
  }
};

class TVellomaGradientBase {
public:
  virtual ~TVellomaGradientBase() = default;
  std::vector<TVellomaColorPoint> ColorPoints;
  uint8_t ColorSpace = 0;
  uint8_t HueMethod = 0;
  uint8_t HasTransform = 0;
  float Transform[6] = {1, 0, 0, 1, 0, 0};  // m11, m12, m21, m22, dx, dy

  // A fully transparent point takes the neighbouring colour (at alpha 0), so a fade
  // to transparent keeps its hue; a transparent point between two others is split.
  void FixTransparentPoints();
};

class TVellomaLinearGradientLayer : public TVellomaGradientBase {
public:
  TVellomaPointF Start, End;
};

class TVellomaRadialGradientLayer : public TVellomaGradientBase {
public:
  TVellomaPointF Center;
  float RadiusX = 0, RadiusY = 0;
};

class TVellomaConicGradientLayer : public TVellomaGradientBase {
public:
  TVellomaPointF Center;
  float FromAngle = 0;  // degrees
  float Radius = 0;     // distance to the farthest corner
};

// One layer to paint.
struct TVellomaBackgroundPaint {
  TVellomaPosition BorderBox;
  TVellomaBorderRadii Radii;
  TVellomaPosition ClipBox;
  TVellomaPosition ImageRect;
  uint8_t Attachment = 0;
  uint8_t Repeat = 0;  // 0 repeat, 1 repeat-x, 2 repeat-y, 3 no-repeat
  uint8_t IsRoot = 0;
  void Clear() { *this = TVellomaBackgroundPaint(); }
};

struct TVellomaBackgroundImage {
  std::string Url;
  std::string BaseUrl;
};

struct TVellomaBackgroundColor {
  TVellomaWebColor Color;
};

// A repeating gradient expands to at most this many colour points; a period too
// small for that is drawn with the pattern's average colour where the points end.
inline constexpr size_t VellomaMaxRepeatedColorPoints = 1000;

// Colour points of a gradient's stops along a line of the given length in px (0 for
// conic gradients, whose positions are angles or percentages): CSS Images 3 colour
// stop fix-up, transparent points, and the repetition of repeating gradients. False
// when there is no stop.
bool BuildColorPoints(TVellomaGradientBase& layer, float length, const TVellomaGradient& gradient,
                      const TVellomaWebColor& currentColor);
// The gradient line of a linear gradient in a box of w x h at the origin.
void LinearGradientLine(float angle, float w, float h, TVellomaPointF& start, TVellomaPointF& end);

class TVellomaBackground {
public:
  std::vector<std::unique_ptr<TVellomaImage>> Images;  // a null entry is no image
  std::string BaseUrl;
  TVellomaWebColor Color = TVellomaWebColor::Transparent();
  std::vector<int32_t> Attachments;
  std::vector<TVellomaCssLength> PositionsX, PositionsY;
  std::vector<TVellomaCssSize> Sizes;
  std::vector<int32_t> Repeats;
  std::vector<int32_t> Clips;
  std::vector<int32_t> Origins;

  // Fills the background from the background longhands of a declared style (after
  // the cascade) and converts its lengths with toPixels (ResolveLengths), so no
  // length in em, rem, vw ... is ever drawn as if it were px. The colour's
  // current-colour flag is kept for the caller to resolve.
  void LoadFromStyle(const TVellomaStyle& style, const TVellomaLengthToPixels& toPixels);
  // Converts every length in em, rem, vw, in, pt ... (positions, sizes and the
  // gradients' lengths) to px with the element's metrics.
  void ResolveLengths(const TVellomaLengthToPixels& toPixels);

  bool IsEmpty() const;
  int32_t LayerCount() const;
  // 0 nothing, 1 colour, 2 URL image, 3 linear, 4 radial, 5 conic gradient.
  int32_t LayerKind(int32_t i) const;
  std::unique_ptr<TVellomaBackgroundImage> GetImageLayer(int32_t i) const;
  std::unique_ptr<TVellomaBackgroundColor> GetColorLayer(int32_t i) const;
  // The boxes and the image rectangle of one layer. padding and border are the
  // element's padding and border widths; radii its border radii; container (may be
  // null) reports the natural size of URL images.
  bool PrepareLayer(int32_t i, const TVellomaPosition& contentBox, const TVellomaMargins& padding,
                    const TVellomaMargins& border, const TVellomaCssBorderRadius& radii, bool isRoot,
                    TVellomaContainer* container, TVellomaBackgroundPaint& paint) const;
  void DrawLayer(TVellomaDC dc, int32_t i, const TVellomaBackgroundPaint& paint, TVellomaContainer& container,
                 const TVellomaWebColor& currentColor) const;
  std::unique_ptr<TVellomaLinearGradientLayer> CreateLinearLayer(int32_t i, const TVellomaBackgroundPaint& paint,
                                                                 const TVellomaWebColor& currentColor) const;
  std::unique_ptr<TVellomaRadialGradientLayer> CreateRadialLayer(int32_t i, const TVellomaBackgroundPaint& paint,
                                                                 const TVellomaWebColor& currentColor) const;
  std::unique_ptr<TVellomaConicGradientLayer> CreateConicLayer(int32_t i, const TVellomaBackgroundPaint& paint,
                                                               const TVellomaWebColor& currentColor) const;

private:
  const TVellomaGradient* GradientOf(int32_t i) const;
};

} // namespace lorimand

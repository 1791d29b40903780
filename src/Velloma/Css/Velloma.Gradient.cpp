/*
 * Turns a gradient function token into a gradient object, and an image value into none, a URL or a
 * gradient. The arguments are split at commas; the first group is tried as a prelude by the parser
 * for that kind, and the rest, or everything when there was no prelude, must form a colour stop
 * list. The small prelude parsers share an index that they advance only on success, so callers can
 * try alternatives one after another and test at the end that the whole group was used. Lengths
 * keep their units until ResolveLengths converts them.
 */
#include "Velloma/Css/Velloma.Gradient.h"

#include "Velloma/Css/Velloma.CssValueParsers.h"
#include "Velloma/Base/Velloma.StringId.h"
#include "Velloma/Base/Velloma.StringUtils.h"

namespace lorimand {

namespace {

// Order matters: values count from 1, and ParseColorInterpolation treats 12 and up, hsl onwards,
// as the spaces with a hue.
constexpr std::string_view ColorSpaces =
    "srgb;srgb-linear;display-p3;a98-rgb;prophoto-rgb;rec2020;lab;oklab;xyz;xyz-d50;xyz-d65;hsl;hwb;lch;oklch";
constexpr std::string_view HueMethods = "shorter;longer;increasing;decreasing";
constexpr int kLengths = plDimension | plPercentage;

// CSS Images 4 3.1: "in <colorspace> [<hue-interpolation-method> hue]".
bool ParseColorInterpolation(TVellomaTokenView g, size_t& i, uint8_t& space, uint8_t& hue) {
  if (TokenIdentText(TokenAt(g, i)) != "in")
    return false;
  int32_t s = 0;
  if (!ParseKeyword(TokenAt(g, i + 1), ColorSpaces, 1, s))
    return false;
  size_t j = i + 2;
  int32_t h = 1;
  // ParseKeyword may have set h although "hue" did not follow, hence the reset to 1 in the else.
  // With "in hsl longer" the last word stays unread and the caller's size test rejects the
  // prelude.
  if (s >= 12 && ParseKeyword(TokenAt(g, j), HueMethods, 1, h) && TokenIdentText(TokenAt(g, j + 1)) == "hue")
    j += 2;
  else
    h = 1;
  space = static_cast<uint8_t>(s);
  hue = static_cast<uint8_t>(h);
  i = j;
  return true;
}

bool ParseLinearDirection(TVellomaTokenView g, size_t& i, TVellomaGradient& gr) {
  float angle = 0;
  if (ParseAngle(TokenAt(g, i), angle, false)) {
    gr.Angle = angle;
    ++i;
    return true;
  }
  if (TokenIdentText(TokenAt(g, i)) != "to")
    return false;
  int32_t a = 0, b = 0;
  static constexpr std::string_view sides = "top;right;bottom;left";
  if (!ParseKeyword(TokenAt(g, i + 1), sides, 0, a))
    return false;
  if (ParseKeyword(TokenAt(g, i + 2), sides, 0, b)) {
    // A corner: one side of each axis (top/bottom are 0 and 2, left/right 1 and 3).
    if ((a % 2) == (b % 2))
      return false;
    // The angle to a corner depends on the proportions of the box, so the flags name the corner
    // and Angle gets a fixed 180: "to top left" sets gfTop and gfLeft.
    uint32_t flags = 0;
    for (int32_t s : {a, b})
      flags |= s == 0 ? gfTop : s == 1 ? gfRight : s == 2 ? gfBottom : gfLeft;
    gr.Flags = flags;
    gr.Angle = 180;
    i += 3;
    return true;
  }
  // The list runs clockwise from top, so each step is 90 degrees: left is 3 and gives 270.
  gr.Angle = static_cast<float>(a * 90);
  i += 2;
  return true;
}

// The prelude parsers write into the gradient as they read; a prelude that does not
// parse leaves partial values behind, which ParseGradient discards.
bool ParseLinearPrelude(TVellomaTokenView g, TVellomaGradient& gr) {
  // Direction and interpolation come in either order and one may be missing. The results of the
  // second calls are not needed, because a leftover token fails the final size test.
  size_t i = 0;
  if (ParseLinearDirection(g, i, gr))
    ParseColorInterpolation(g, i, gr.ColorSpace, gr.HueMethod);
  else if (ParseColorInterpolation(g, i, gr.ColorSpace, gr.HueMethod))
    ParseLinearDirection(g, i, gr);
  else
    return false;
  return i == g.size();
}

// "at <position>": the flags and lengths of the centre.
bool ParseGradientPosition(TVellomaTokenView g, size_t& i, TVellomaGradient& gr) {
  if (TokenIdentText(TokenAt(g, i)) != "at")
    return false;
  size_t j = i + 1;
  TVellomaCssLength x, y;
  if (!ParsePositionPair(g, j, x, y, false))
    return false;
  // The old centre bits go first, or the default gfCenterX and gfCenterY would remain beside the
  // new ones. For "at right 20%" the result is gfRight and gfLengthY, with PositionY at 20%.
  uint32_t flags = gr.Flags & ~uint32_t(gfLeft | gfRight | gfTop | gfBottom | gfCenterX | gfCenterY | gfLengthX |
                                        gfLengthY);
  if (x.IsPredefined())
    flags |= x.Predefined() == 0 ? gfLeft : x.Predefined() == 1 ? gfRight : gfCenterX;
  else {
    flags |= gfLengthX;
    gr.PositionX = x;
  }
  if (y.IsPredefined())
    flags |= y.Predefined() == 2 ? gfTop : y.Predefined() == 3 ? gfBottom : gfCenterY;
  else {
    flags |= gfLengthY;
    gr.PositionY = y;
  }
  gr.Flags = flags;
  i = j;
  return true;
}

// Shape and size, in either order. hasShape tells whether a shape keyword was read.
bool ParseRadialShapeAndSize(TVellomaTokenView g, size_t& i, TVellomaGradient& gr, bool& hasShape, int& radii) {
  bool any = false;
  bool hasSize = false;
  // Two rounds suffice, one for a shape and one for a size; hasShape and hasSize stop either from
  // being read twice.
  for (int round = 0; round < 2; ++round) {
    const std::string text = TokenIdentText(TokenAt(g, i));
    if (!hasShape && (text == "circle" || text == "ellipse")) {
      gr.Shape = text == "circle" ? grShapeCircle : grShapeEllipse;
      hasShape = true;
      any = true;
      ++i;
      continue;
    }
    if (hasSize)
      break;
    int32_t size = 0;
    // Two lengths are tried before one, otherwise "10px 20px" would stop after 10px. A single
    // radius may not be a percentage.
    TVellomaCssLength a, b;
    if (ParseKeyword(TokenAt(g, i), "closest-corner;closest-side;farthest-corner;farthest-side", 1, size)) {
      gr.Size = static_cast<uint8_t>(size);
      ++i;
    } else if (ParseLength(TokenAt(g, i), a, plDimension | plPercentage | plNonNegative) &&
               ParseLength(TokenAt(g, i + 1), b, plDimension | plPercentage | plNonNegative)) {
      gr.Size = grsExplicit;
      gr.RadiusX = a;
      gr.RadiusY = b;
      radii = 2;
      i += 2;
    } else if (ParseLength(TokenAt(g, i), a, plDimension | plNonNegative)) {
      gr.Size = grsExplicit;
      gr.RadiusX = a;
      radii = 1;
      ++i;
    } else {
      break;
    }
    hasSize = true;
    any = true;
  }
  return any;
}

bool ParseRadialPrelude(TVellomaTokenView g, TVellomaGradient& gr) {
  // Each part of a radial prelude is optional, so without this test an empty group would count as
  // a valid one.
  if (g.empty())
    return false;
  size_t i = 0;
  bool hasShape = false;
  int radii = 0;
  if (ParseColorInterpolation(g, i, gr.ColorSpace, gr.HueMethod)) {
    ParseRadialShapeAndSize(g, i, gr, hasShape, radii);
    ParseGradientPosition(g, i, gr);
  } else {
    ParseRadialShapeAndSize(g, i, gr, hasShape, radii);
    ParseGradientPosition(g, i, gr);
    ParseColorInterpolation(g, i, gr.ColorSpace, gr.HueMethod);
  }
  if (i != g.size())
    return false;
  // CSS Images 3 3.2.1: an ellipse needs two radii, a circle one.
  if (hasShape && gr.Shape == grShapeEllipse && radii == 1)
    return false;
  if (hasShape && gr.Shape == grShapeCircle && radii == 2)
    return false;
  // With no shape keyword the radii decide: a single one makes a circle, anything else an ellipse.
  if (!hasShape)
    gr.Shape = radii == 1 ? grShapeCircle : grShapeEllipse;
  // A circle's single radius goes into both fields, so 20px gives RadiusX and RadiusY of 20px.
  if (gr.Shape == grShapeCircle && radii == 1)
    gr.RadiusY = gr.RadiusX;
  return true;
}

bool ParseConicFromAt(TVellomaTokenView g, size_t& i, TVellomaGradient& gr) {
  bool any = false;
  if (TokenIdentText(TokenAt(g, i)) == "from") {
    float a = 0;
    if (!ParseAngle(TokenAt(g, i + 1), a, false))
      return false;
    gr.FromAngle = a;
    i += 2;
    any = true;
  }
  // The centre is read after the angle, so "at center from 45deg" leaves tokens over and is
  // refused.
  if (ParseGradientPosition(g, i, gr))
    any = true;
  return any;
}

bool ParseConicPrelude(TVellomaTokenView g, TVellomaGradient& gr) {
  size_t i = 0;
  if (ParseColorInterpolation(g, i, gr.ColorSpace, gr.HueMethod))
    ParseConicFromAt(g, i, gr);
  else if (ParseConicFromAt(g, i, gr))
    ParseColorInterpolation(g, i, gr.ColorSpace, gr.HueMethod);
  else
    return false;
  return i == g.size();
}

// A colour stop: a colour and zero, one or two positions.
bool ParseColorStop(TVellomaTokenView g, bool angles, std::vector<TVellomaGradientColorStop>& out) {
  if (g.empty() || g.size() > 3)
    return false;
  TVellomaWebColor colour;
  if (!ParseColor(g[0], colour))
    return false;
  if (g.size() == 1) {
    out.push_back(TVellomaGradientColorStop::CreateColor(colour));
    return true;
  }
  // Two positions become two stops of one colour: "red 10% 30%" adds red at 10% and red at 30%. If
  // the second fails, the first is already in out; such a group has too many tokens to be a hint,
  // so ParseStopList then fails as a whole.
  for (size_t k = 1; k < g.size(); ++k) {
    if (angles) {
      float a = 0;
      if (!ParseAngle(g[k], a, true))
        return false;
      out.push_back(TVellomaGradientColorStop::CreateColorAngle(colour, a));
    } else {
      TVellomaCssLength l;
      if (!ParseLength(g[k], l, kLengths))
        return false;
      out.push_back(TVellomaGradientColorStop::CreateColorLength(colour, l));
    }
  }
  return true;
}

bool ParseHint(TVellomaTokenView g, bool angles, std::vector<TVellomaGradientColorStop>& out) {
  if (g.size() != 1)
    return false;
  if (angles) {
    float a = 0;
    if (!ParseAngle(g[0], a, true))
      return false;
    out.push_back(TVellomaGradientColorStop::CreateHintAngle(a));
    return true;
  }
  TVellomaCssLength l;
  if (!ParseLength(g[0], l, kLengths))
    return false;
  out.push_back(TVellomaGradientColorStop::CreateHintLength(l));
  return true;
}

// CSS Images 3 3.5: <color-stop-list>: a stop, then stops each optionally after a hint.
bool ParseStopList(const std::vector<TVellomaTokenPtrs>& groups, size_t first, bool angles,
                   std::vector<TVellomaGradientColorStop>& stops) {
  // At least two groups must remain after the prelude, so "to top, red" is refused.
  if (groups.size() < first + 2)
    return false;
  if (!ParseColorStop(groups[first], angles, stops))
    return false;
  for (size_t k = first + 1; k < groups.size(); ++k) {
    if (ParseColorStop(groups[k], angles, stops))
      continue;
    // A hint between two stops.
    if (k + 1 >= groups.size() || !ParseHint(groups[k], angles, stops))
      return false;
    // The stop after the hint is taken in the same turn, so a second hint in its place is refused.
    ++k;
    if (!ParseColorStop(groups[k], angles, stops))
      return false;
  }
  return true;
}

void Resolve(TVellomaCssLength& l, const TVellomaLengthToPixels& toPixels) {
  if (LengthNeedsPixels(l))
    l = TVellomaCssLength::Make(toPixels(l), cssUnitsPx);
}

} // namespace

// Percentages wait for a base, a calc length already holds its pixel part, and keywords have no
// amount to convert. A unit without a case of its own lands in the default and is converted.
bool LengthNeedsPixels(const TVellomaCssLength& l) {
  if (l.IsPredefined())
    return false;
  switch (l.Units()) {
  case cssUnitsNone:
  case cssUnitsPercentage:
  case cssUnitsPx:
  case cssUnitsFr:
  case cssUnitsCalc:
    return false;
  default:
    return true;
  }
}

// Relies on the gradient ids being one unbroken run from the first to the last named here.
bool IsGradientFunctionId(int32_t id) { return id >= vsid_linear_gradient && id <= vsid_repeating_conic_gradient; }

bool IsGradientFunctionName(std::string_view name) {
  static constexpr std::string_view names =
      "linear-gradient;repeating-linear-gradient;radial-gradient;repeating-radial-gradient;conic-gradient;"
      "repeating-conic-gradient";
  return ValueInList(LowerCaseAscii(name), names);
}

// A stop made here has no position; the Has fields set by the other creators tell which of Length
// and Angle counts.
TVellomaGradientColorStop TVellomaGradientColorStop::CreateColor(const TVellomaWebColor& colour) {
  TVellomaGradientColorStop s;
  s.Color = colour;
  return s;
}
TVellomaGradientColorStop TVellomaGradientColorStop::CreateColorLength(const TVellomaWebColor& colour,
                                                                       const TVellomaCssLength& length) {
  TVellomaGradientColorStop s = CreateColor(colour);
  s.Length = length;
  s.HasLength = 1;
  return s;
}
TVellomaGradientColorStop TVellomaGradientColorStop::CreateColorAngle(const TVellomaWebColor& colour, float angle) {
  TVellomaGradientColorStop s = CreateColor(colour);
  s.Angle = angle;
  s.HasAngle = 1;
  return s;
}
TVellomaGradientColorStop TVellomaGradientColorStop::CreateHintLength(const TVellomaCssLength& length) {
  TVellomaGradientColorStop s;
  s.IsHint = 1;
  s.Length = length;
  s.HasLength = 1;
  return s;
}
TVellomaGradientColorStop TVellomaGradientColorStop::CreateHintAngle(float angle) {
  TVellomaGradientColorStop s;
  s.IsHint = 1;
  s.Angle = angle;
  s.HasAngle = 1;
  return s;
}

// Radial and conic gradients start out centred; an "at" clause replaces these flags.
TVellomaGradient::TVellomaGradient(int32_t kind) : Kind(kind) {
  if (!IsLinear())
    Flags = gfCenterX | gfCenterY;
}

bool TVellomaGradient::IsLinear() const { return Kind == vsid_linear_gradient || Kind == vsid_repeating_linear_gradient; }
bool TVellomaGradient::IsRadial() const { return Kind == vsid_radial_gradient || Kind == vsid_repeating_radial_gradient; }
bool TVellomaGradient::IsConic() const { return Kind == vsid_conic_gradient || Kind == vsid_repeating_conic_gradient; }
bool TVellomaGradient::IsRepeating() const {
  return Kind == vsid_repeating_linear_gradient || Kind == vsid_repeating_radial_gradient ||
         Kind == vsid_repeating_conic_gradient;
}

// A second call changes nothing more, because converted lengths are in px, which LengthNeedsPixels
// passes over.
void TVellomaGradient::ResolveLengths(const TVellomaLengthToPixels& toPixels) {
  for (auto& s : Stops)
    if (s.HasLength)
      Resolve(s.Length, toPixels);
  Resolve(PositionX, toPixels);
  Resolve(PositionY, toPixels);
  Resolve(RadiusX, toPixels);
  Resolve(RadiusY, toPixels);
}

std::unique_ptr<TVellomaGradient> ParseGradient(const TVellomaCssToken& token) {
  // The name is checked before it is interned: other function names add no names.
  if (token.Kind != ctkFunctionBlock || !IsGradientFunctionName(token.Value))
    return nullptr;
  const int32_t kind = InternStringId(token.Value);
  auto gr = std::make_unique<TVellomaGradient>(kind);
  // Pointers into token.Children, used only during this call; whitespace is left out because the
  // parsers look at neighbouring tokens.
  TVellomaTokenPtrs args;
  for (const auto& c : token.Children)
    if (c.Kind != ctkWhitespace)
      args.push_back(&c);
  const std::vector<TVellomaTokenPtrs> groups = SplitByComma(args);
  if (groups.empty())
    return nullptr;
  bool prelude = false;
  if (gr->IsLinear())
    prelude = ParseLinearPrelude(groups[0], *gr);
  else if (gr->IsRadial())
    prelude = ParseRadialPrelude(groups[0], *gr);
  else
    prelude = ParseConicPrelude(groups[0], *gr);
  // Clears partial values and restores the default flags. In linear-gradient(red, blue) the first
  // group is then read again as a stop.
  if (!prelude)
    *gr = TVellomaGradient(kind);
  if (!ParseStopList(groups, prelude ? 1 : 0, gr->IsConic(), gr->Stops))
    return nullptr;
  return gr;
}

// Null means the token is no image at all; "none" gives an image whose Kind stays at its default.
std::unique_ptr<TVellomaImage> TVellomaImage::Parse(const TVellomaCssToken& token) {
  auto image = std::make_unique<TVellomaImage>();
  if (TokenIdentText(&token) == "none")
    return image;
  if (ParseUrl(&token, image->Url)) {
    image->Kind = ikUrl;
    return image;
  }
  if (auto g = ParseGradient(token)) {
    image->Kind = ikGradient;
    image->Gradient = std::move(g);
    return image;
  }
  return nullptr;
}

bool TVellomaImage::IsEmpty() const {
  switch (Kind) {
  case ikUrl:
    return Url.empty();
  case ikGradient:
    return !Gradient || Gradient->IsEmpty();
  default:
    return true;
  }
}

} // namespace lorimand

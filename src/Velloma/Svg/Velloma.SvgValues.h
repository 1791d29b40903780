#pragma once
// The SVG renderer's value converters: numbers, lengths, number lists, view boxes,
// dash patterns, colours, url() references, transform lists and the 2x3 matrices
// they make, path data and colour matrices. All are lenient and never raise: a
// malformed value gives 0, an empty list, false or an unchanged output, and the
// caller keeps what it inherited. A number that is not finite (1e39 as a float, a
// product that overflows) is treated as malformed.

#include "Velloma/Svg/Velloma.SimpleXml.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

// Maps (x, y) to (a x + c y + e, b x + d y + f).
struct TVellomaSvgMatrix {
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool IsIdentity(float tolerance = 0.0001f) const;
  bool IsFinite() const;
  void Apply(float x, float y, float& outX, float& outY) const;
};

TVellomaSvgMatrix MatrixIdentity();
TVellomaSvgMatrix MatrixTranslate(float tx, float ty);
TVellomaSvgMatrix MatrixScale(float sx, float sy);
// Angles in degrees.
TVellomaSvgMatrix MatrixRotate(float angle);
TVellomaSvgMatrix MatrixRotateAbout(float angle, float cx, float cy);
// left x right: right is applied to a point first.
TVellomaSvgMatrix MatrixMultiply(const TVellomaSvgMatrix& left, const TVellomaSvgMatrix& right);
// False (inverse untouched) for a singular or non-finite matrix.
bool MatrixInvert(const TVellomaSvgMatrix& m, TVellomaSvgMatrix& inverse);

// 4 x 5 colour matrix in row order (red, green, blue, alpha rows; the columns red,
// green, blue, alpha and a constant).
using TVellomaSvgColorMatrix = std::array<float, 20>;

// The attribute's value, or def when the element is null or has no such attribute
// (names compare without case; the reader has removed namespace prefixes).
std::string GetAttr(const TDOMElement* element, std::string_view name, std::string_view def = "");
bool HasAttr(const TDOMElement* element, std::string_view name);
std::string GetHref(const TDOMElement* element);

// A decimal number (sign, digits, point, exponent) with nothing around it; 0 for
// anything else, for 256 characters or more, and for a value that is not finite.
float StrToSingleDef(std::string_view text);
// A number with an optional unit in user units; "50%" gives 0.5.
float ParseLength(std::string_view text);
// ParseLength when the text starts like a number; else false with value 0.
bool TryParseLength(std::string_view text, float& value);
// Ends in "%" or "em" (any case, trailing blanks ignored).
bool IsRelativeLength(std::string_view text);
float ParseLengthRelative(std::string_view text, float base);
// Every number (sign, digits and points; no exponent) separated by blanks or commas.
std::vector<float> ParseNumberList(std::string_view text);
// A dash pattern: empty for a negative value; an odd count is repeated once.
std::vector<float> ParseDashArray(std::string_view text);
void ParseViewBox(std::string_view text, float& x, float& y, float& width, float& height);
// rgb(), rgba(), var() with a fallback, hexadecimal, named colours, currentColor.
bool ParseColor(std::string_view text, TVellomaWebColor& colour);
// "url(#id)", "url('#id')" or "#id" give id; the empty text otherwise.
std::string ExtractUrlId(std::string_view text);
// The product of a transform list; the first function is the outermost.
TVellomaSvgMatrix ParseTransform(std::string_view text);

// One command of path data: its letter and the numbers read after it.
struct TVellomaSvgPathCmd {
  char Command = 0;
  std::vector<float> Args;
};
// Path data is read up to kSvgMaxPathNumbers numbers; the rest is dropped.
inline constexpr size_t kSvgMaxPathNumbers = 1000000;
std::vector<TVellomaSvgPathCmd> ParsePathData(std::string_view text);

double SrgbToLinear(double c);
double LinearToSrgb(double c);
TVellomaWebColor ApplyColorMatrix(const TVellomaWebColor& colour, const TVellomaSvgColorMatrix& m);

// Round to nearest, ties to even, clamped to 0..255.
uint8_t ClampByte(double value);

} // namespace lorimand

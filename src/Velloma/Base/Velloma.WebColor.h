#pragma once
// The engine's colour value, its named-colour table and the colour forms that need
// no CSS tokenizer (hexadecimal text, names, currentcolor).

#include <cstdint>
#include <string>
#include <string_view>

namespace lorimand {

struct TVellomaWebColor {
  uint8_t Red = 0;
  uint8_t Green = 0;
  uint8_t Blue = 0;
  uint8_t Alpha = 255;
  // Set when the colour stands for the element's current text colour.
  uint8_t IsCurrentColor = 0;

  static constexpr TVellomaWebColor Create(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return TVellomaWebColor{r, g, b, a, 0};
  }
  static constexpr TVellomaWebColor Transparent() { return Create(0, 0, 0, 0); }
  static constexpr TVellomaWebColor Black() { return Create(0, 0, 0, 255); }
  static constexpr TVellomaWebColor CurrentColor() { return TVellomaWebColor{0, 0, 0, 255, 1}; }

  // Red, green, blue and alpha; the current-colour flag is not compared.
  static constexpr bool Equals(const TVellomaWebColor& a, const TVellomaWebColor& b) {
    return a.Red == b.Red && a.Green == b.Green && a.Blue == b.Blue && a.Alpha == b.Alpha;
  }
  static constexpr bool NotEquals(const TVellomaWebColor& a, const TVellomaWebColor& b) { return !Equals(a, b); }
  friend constexpr bool operator==(const TVellomaWebColor& a, const TVellomaWebColor& b) { return Equals(a, b); }

  // "RRGGBBAA" in upper case, or "RRGGBB" when alpha is 0.
  std::string ToHex() const;

  // 3, 4, 6 or 8 hexadecimal digits, '#' optional. False (colour untouched) otherwise.
  static bool FromHex(std::string_view text, TVellomaWebColor& colour);
  // A named colour, ASCII case ignored.
  static bool FromName(std::string_view text, TVellomaWebColor& colour);
  // Trimmed text: currentcolor, then hexadecimal, then a name.
  static bool FromString(std::string_view text, TVellomaWebColor& colour);

  // CSS Color 4 HSL to RGB: hue in degrees, saturation and lightness in percent;
  // red, green, blue come out in 0..1 for inputs in range (no clamping here).
  static void HslToRgb(double hue, double saturation, double lightness, double& red, double& green,
                       double& blue);
};

// One row of the named-colour table: name and 6 or 8 hexadecimal digits.
struct TVellomaNamedColorRow {
  const char* Name;
  const char* Hex;
};
// The static table ("transparent" first, then the 148 named colours).
const TVellomaNamedColorRow* NamedColorRows(size_t& count);

} // namespace lorimand

/*
 * Reads colours from text, writes them back as hexadecimal digits and converts HSL to RGB.
 * FromString tries the keyword, then FromHex, then FromName, and stops at the first that accepts
 * the text. Names are looked up in a hash map filled from the static table through FromHex on
 * first use, so names and hexadecimal text share one decoder. The parsers assign their output only
 * on success, so a caller may keep a default in it.
 */
#include "Velloma/Base/Velloma.WebColor.h"

#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

namespace lorimand {

namespace {

// Names must be in lower case, because FromName lower-cases its text before an exact lookup. Six
// digits come out opaque, so "transparent" needs all eight to get alpha 0.
const TVellomaNamedColorRow NamedColors[] = {
  {"transparent", "00000000"},
  {"aliceblue", "f0f8ff"}, {"antiquewhite", "faebd7"}, {"aqua", "00ffff"},
  {"aquamarine", "7fffd4"}, {"azure", "f0ffff"}, {"beige", "f5f5dc"},
  {"bisque", "ffe4c4"}, {"black", "000000"}, {"blanchedalmond", "ffebcd"},
  {"blue", "0000ff"}, {"blueviolet", "8a2be2"}, {"brown", "a52a2a"},
  {"burlywood", "deb887"}, {"cadetblue", "5f9ea0"}, {"chartreuse", "7fff00"},
  {"chocolate", "d2691e"}, {"coral", "ff7f50"}, {"cornflowerblue", "6495ed"},
  {"cornsilk", "fff8dc"}, {"crimson", "dc143c"}, {"cyan", "00ffff"},
  {"darkblue", "00008b"}, {"darkcyan", "008b8b"}, {"darkgoldenrod", "b8860b"},
  {"darkgray", "a9a9a9"}, {"darkgreen", "006400"}, {"darkgrey", "a9a9a9"},
  {"darkkhaki", "bdb76b"}, {"darkmagenta", "8b008b"}, {"darkolivegreen", "556b2f"},
  {"darkorange", "ff8c00"}, {"darkorchid", "9932cc"}, {"darkred", "8b0000"},
  {"darksalmon", "e9967a"}, {"darkseagreen", "8fbc8f"}, {"darkslateblue", "483d8b"},
  {"darkslategray", "2f4f4f"}, {"darkslategrey", "2f4f4f"}, {"darkturquoise", "00ced1"},
  {"darkviolet", "9400d3"}, {"deeppink", "ff1493"}, {"deepskyblue", "00bfff"},
  {"dimgray", "696969"}, {"dimgrey", "696969"}, {"dodgerblue", "1e90ff"},
  {"firebrick", "b22222"}, {"floralwhite", "fffaf0"}, {"forestgreen", "228b22"},
  {"fuchsia", "ff00ff"}, {"gainsboro", "dcdcdc"}, {"ghostwhite", "f8f8ff"},
  {"gold", "ffd700"}, {"goldenrod", "daa520"}, {"gray", "808080"},
  {"green", "008000"}, {"greenyellow", "adff2f"}, {"grey", "808080"},
  {"honeydew", "f0fff0"}, {"hotpink", "ff69b4"}, {"indianred", "cd5c5c"},
  {"indigo", "4b0082"}, {"ivory", "fffff0"}, {"khaki", "f0e68c"},
  {"lavender", "e6e6fa"}, {"lavenderblush", "fff0f5"}, {"lawngreen", "7cfc00"},
  {"lemonchiffon", "fffacd"}, {"lightblue", "add8e6"}, {"lightcoral", "f08080"},
  {"lightcyan", "e0ffff"}, {"lightgoldenrodyellow", "fafad2"}, {"lightgray", "d3d3d3"},
  {"lightgreen", "90ee90"}, {"lightgrey", "d3d3d3"}, {"lightpink", "ffb6c1"},
  {"lightsalmon", "ffa07a"}, {"lightseagreen", "20b2aa"}, {"lightskyblue", "87cefa"},
  {"lightslategray", "778899"}, {"lightslategrey", "778899"}, {"lightsteelblue", "b0c4de"},
  {"lightyellow", "ffffe0"}, {"lime", "00ff00"}, {"limegreen", "32cd32"},
  {"linen", "faf0e6"}, {"magenta", "ff00ff"}, {"maroon", "800000"},
  {"mediumaquamarine", "66cdaa"}, {"mediumblue", "0000cd"}, {"mediumorchid", "ba55d3"},
  {"mediumpurple", "9370db"}, {"mediumseagreen", "3cb371"}, {"mediumslateblue", "7b68ee"},
  {"mediumspringgreen", "00fa9a"}, {"mediumturquoise", "48d1cc"}, {"mediumvioletred", "c71585"},
  {"midnightblue", "191970"}, {"mintcream", "f5fffa"}, {"mistyrose", "ffe4e1"},
  {"moccasin", "ffe4b5"}, {"navajowhite", "ffdead"}, {"navy", "000080"},
  {"oldlace", "fdf5e6"}, {"olive", "808000"}, {"olivedrab", "6b8e23"},
  {"orange", "ffa500"}, {"orangered", "ff4500"}, {"orchid", "da70d6"},
  {"palegoldenrod", "eee8aa"}, {"palegreen", "98fb98"}, {"paleturquoise", "afeeee"},
  {"palevioletred", "db7093"}, {"papayawhip", "ffefd5"}, {"peachpuff", "ffdab9"},
  {"peru", "cd853f"}, {"pink", "ffc0cb"}, {"plum", "dda0dd"},
  {"powderblue", "b0e0e6"}, {"purple", "800080"}, {"rebeccapurple", "663399"},
  {"red", "ff0000"}, {"rosybrown", "bc8f8f"}, {"royalblue", "4169e1"},
  {"saddlebrown", "8b4513"}, {"salmon", "fa8072"}, {"sandybrown", "f4a460"},
  {"seagreen", "2e8b57"}, {"seashell", "fff5ee"}, {"sienna", "a0522d"},
  {"silver", "c0c0c0"}, {"skyblue", "87ceeb"}, {"slateblue", "6a5acd"},
  {"slategray", "708090"}, {"slategrey", "708090"}, {"snow", "fffafa"},
  {"springgreen", "00ff7f"}, {"steelblue", "4682b4"}, {"tan", "d2b48c"},
  {"teal", "008080"}, {"thistle", "d8bfd8"}, {"tomato", "ff6347"},
  {"turquoise", "40e0d0"}, {"violet", "ee82ee"}, {"wheat", "f5deb3"},
  {"white", "ffffff"}, {"whitesmoke", "f5f5f5"}, {"yellow", "ffff00"},
  {"yellowgreen", "9acd32"},
};

// Gives 0 to 15, or -1 for other characters, so that FromHex can reject by sign.
int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

using TNamedColorMap = std::unordered_map<std::string, TVellomaWebColor>;

// Built on first use, only read afterwards, never destroyed.
const TNamedColorMap& NamedColorMap() {
  // A local static is initialised once even when several threads arrive together, so the finished
  // map can be read without a lock.
  static const TNamedColorMap* map = [] {
    auto* m = new TNamedColorMap();
    for (const TVellomaNamedColorRow& row : NamedColors) {
      TVellomaWebColor c;
      // A row that FromHex rejects would be left out silently, and emplace keeps the first of two
      // rows with the same name.
      if (TVellomaWebColor::FromHex(row.Hex, c))
        m->emplace(row.Name, c);
    }
    return m;
  }();
  return *map;
}

} // namespace

// The rows have static storage: the pointer stays valid for the whole run and must not be freed.
const TVellomaNamedColorRow* NamedColorRows(size_t& count) {
  count = std::size(NamedColors);
  return NamedColors;
}

std::string TVellomaWebColor::ToHex() const {
  // The longer form needs eight digits and the closing NUL, 9 bytes in all.
  char buf[16];
  if (Alpha != 0)
    std::snprintf(buf, sizeof buf, "%.2X%.2X%.2X%.2X", Red, Green, Blue, Alpha);
  else
    std::snprintf(buf, sizeof buf, "%.2X%.2X%.2X", Red, Green, Blue);
  return buf;
}

bool TVellomaWebColor::FromHex(std::string_view text, TVellomaWebColor& colour) {
  // Only one '#' is dropped; a second one fails later as a bad digit.
  if (!text.empty() && text[0] == '#')
    text.remove_prefix(1);
  const size_t n = text.size();
  // This test also bounds the loop below: more than eight characters would overrun d.
  if (n != 3 && n != 4 && n != 6 && n != 8)
    return false;
  int d[8] = {};
  for (size_t i = 0; i < n; ++i) {
    d[i] = HexDigit(text[i]);
    if (d[i] < 0)
      return false;
  }
  // Built aside and copied out at the end, once nothing can fail any more.
  TVellomaWebColor c;
  if (n <= 4) {
    // One digit stands for two equal ones, and 17 times the digit does that: "f80" gives 255, 136,
    // 0.
    c.Red = static_cast<uint8_t>(d[0] * 17);
    c.Green = static_cast<uint8_t>(d[1] * 17);
    c.Blue = static_cast<uint8_t>(d[2] * 17);
    c.Alpha = n == 4 ? static_cast<uint8_t>(d[3] * 17) : 255;
  } else {
    // Two digits make a channel: "ff8c00" gives 255, 140, 0 and, having no alpha digits, alpha
    // 255.
    c.Red = static_cast<uint8_t>(d[0] * 16 + d[1]);
    c.Green = static_cast<uint8_t>(d[2] * 16 + d[3]);
    c.Blue = static_cast<uint8_t>(d[4] * 16 + d[5]);
    c.Alpha = n == 8 ? static_cast<uint8_t>(d[6] * 16 + d[7]) : 255;
  }
  c.IsCurrentColor = 0;
  colour = c;
  return true;
}

bool TVellomaWebColor::FromName(std::string_view text, TVellomaWebColor& colour) {
  const TNamedColorMap& map = NamedColorMap();
  // The map compares exactly, so the text is brought to the lower case of the table first.
  const auto it = map.find(LowerCaseAscii(text));
  if (it == map.end())
    return false;
  colour = it->second;
  return true;
}

bool TVellomaWebColor::FromString(std::string_view text, TVellomaWebColor& colour) {
  const std::string t = TrimChars(text, " \n\r\t\f");
  if (t.empty())
    return false;
  // Tested first because the table has no such name. The answer carries only the flag and black
  // channels; the user of the colour has to put the real text colour in.
  if (SameTextAscii(t, "currentcolor")) {
    colour = CurrentColor();
    return true;
  }
  // A word made of 3, 4, 6 or 8 hexadecimal digits counts as hexadecimal even without '#': "abc"
  // gives 170, 187, 204.
  return FromHex(t, colour) || FromName(t, colour);
}

void TVellomaWebColor::HslToRgb(double hue, double saturation, double lightness, double& red, double& green,
                                double& blue) {
  // Non-finite input has no sensible colour: treat it as 0 rather than spread NaN.
  if (!std::isfinite(hue))
    hue = 0;
  if (!std::isfinite(saturation))
    saturation = 0;
  if (!std::isfinite(lightness))
    lightness = 0;
  // Saturation and lightness are not clamped to 0..100 here, but magnitudes far past
  // any percentage are limited, so that their product cannot overflow to an infinity
  // that then meets a zero factor and gives NaN.
  constexpr double kLimit = 1e6;
  saturation = std::clamp(saturation, -kLimit, kLimit);
  lightness = std::clamp(lightness, -kLimit, kLimit);
  // fmod keeps the sign of the hue, so a negative remainder is moved up by a turn: -120 becomes
  // 240.
  double h = std::fmod(hue, 360.0);
  if (h < 0)
    h += 360.0;
  const double s = saturation / 100.0;
  const double l = lightness / 100.0;
  // One curve serves all three channels, shifted by n twelfths of a turn. For hue 120, saturation
  // 100 and lightness 50, h / 30 is 4 and a is 0.5: f(0) has k = 4 and gives 0, f(8) has k = 0 and
  // gives 1, f(4) has k = 8 and gives 0, which is pure green.
  const auto f = [&](double n) {
    const double k = std::fmod(n + h / 30.0, 12.0);
    const double a = s * std::min(l, 1.0 - l);
    return l - a * std::max(-1.0, std::min({k - 3.0, 9.0 - k, 1.0}));
  };
  red = f(0);
  green = f(8);
  blue = f(4);
}

} // namespace lorimand

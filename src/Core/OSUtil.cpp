/*
 * Does the work that needs no system call: colour arithmetic, application-data paths, the command
 * line for a restart and the mapping of POSIX locale names to Windows language identifiers. The
 * TOSUtil methods here build on virtual ones that a platform's class supplies: the path starts
 * from GetAppDataFolder, and the dark test takes GetWindowColor to IsDarkColor. The free functions
 * keep no state between calls, so their order does not matter.
 */
#include "Core/OSUtil.h"

#include <cmath>

namespace lorimand {

bool TOSUtil::IsDarkColorScheme() { return IsDarkColor(GetWindowColor()); }

std::string TOSUtil::GetAppDataPath(std::string_view makerFolder, std::string_view productFolder) {
  std::string path = GetAppDataFolder();
  // The inner += returns path itself, so the separator and then the folder are added to it. An
  // empty name adds neither, which avoids a doubled separator.
  if (!makerFolder.empty()) (path += PathDelimiter()) += makerFolder;
  if (!productFolder.empty()) (path += PathDelimiter()) += productFolder;
  return path;
}

bool IsDarkColor(TColor color) {
  // The weights add up to 1, so white gives 1. Pure green gives 0.7152 and is light, pure red
  // gives 0.2126 and is dark.
  double luminance = (0.2126 * ColorRed(color) + 0.7152 * ColorGreen(color) + 0.0722 * ColorBlue(color)) / 255.0;
  return luminance < 0.5;
}

void RGBToHSV(uint8_t red, uint8_t green, uint8_t blue, double& hue, double& saturation, double& value) {
  const double r = red / 255.0, g = green / 255.0, b = blue / 255.0;
  const double mx = std::fmax(r, std::fmax(g, b));
  const double mn = std::fmin(r, std::fmin(g, b));
  const double delta = mx - mn;
  // Greys have no hue, and the divisions by delta below would fail for them.
  if (delta == 0) {
    hue = 0;
    saturation = 0;
  } else {
    if (mx == r) {
      hue = (g - b) / delta;
      // Hue is counted in sixths of the circle here, and reds leaning to blue come out negative.
      // Red 255, green 0, blue 128 gives about -0.5, moved to 5.5 and then divided to about 0.92.
      if (g < b) hue += 6;
    } else if (mx == g) {
      hue = (b - r) / delta + 2;
    } else {
      hue = (r - g) / delta + 4;
    }
    hue /= 6;
    saturation = delta / mx;  // mx > 0 because delta > 0
  }
  value = mx;
}

void ColorToHSV(TColor color, double& hue, double& saturation, double& value) {
  RGBToHSV(ColorRed(color), ColorGreen(color), ColorBlue(color), hue, saturation, value);
}

namespace {
uint8_t ToChannel(double component) {
  double v = std::nearbyint(component * 255.0);  // halves to even
  // Both limits must be tested before the cast, which is undefined for values that do not fit. A
  // component of 0.5 gives 127.5 and rounds to 128.
  if (!(v >= 0)) return 0;                       // also NaN
  if (v > 255) return 255;
  return static_cast<uint8_t>(v);
}
}  // namespace

void HSVToColor(double hue, double saturation, double value, uint8_t& red, uint8_t& green, uint8_t& blue) {
  double r = 0, g = 0, b = 0;
  const double scaled = hue * 6;
  // Keeps the cast to int64_t below defined; an infinite, NaN or huge hue leaves the colour black.
  if (std::isfinite(scaled) && std::fabs(scaled) < 1e15) {
    const double fi = std::floor(scaled);
    const double f = scaled - fi;
    const double p = value * (1 - saturation);
    const double q = value * (1 - f * saturation);
    const double t = value * (1 - (1 - f) * saturation);
    const auto i = static_cast<int64_t>(fi);
    // The remainder wraps the circle, so hue 1 (i = 6) gives the same red as hue 0. Hue 0.5 at
    // full saturation and value has i = 3 and f = 0, hence q = 1 and p = 0: cyan.
    switch (i % 6) {  // remainder with the sign of i; negative gives black
      case 0: r = value, g = t, b = p; break;
      case 1: r = q, g = value, b = p; break;
      case 2: r = p, g = value, b = t; break;
      case 3: r = p, g = q, b = value; break;
      case 4: r = t, g = p, b = value; break;
      case 5: r = value, g = p, b = q; break;
      default: break;
    }
  }
  red = ToChannel(r);
  green = ToChannel(g);
  blue = ToChannel(b);
}

namespace {

bool EqualsRestartSwitch(std::string_view arg) {
  constexpr std::string_view sw = "/restart";
  if (arg.size() != sw.size()) return false;
  for (size_t i = 0; i < sw.size(); ++i) {
    char c = arg[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != sw[i]) return false;
  }
  return true;
}

// Quotes an argument so that the Windows command-line parser gives it back as
// one argument, unchanged: backslashes before a quote are doubled and quotes are
// escaped.
std::string QuoteArgument(std::string_view arg) {
  // An empty argument needs its quotes, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // One backslash before a quote becomes three: two stand for the backslash itself, the third
      // escapes the quote.
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      // Backslashes before any other character are literal and stay single, as in "C:\my dir".
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  // The closing quote follows here, so backslashes at the end are doubled to keep them from
  // escaping it.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace

std::string BuildRestartParameters(const std::vector<std::string>& argsAfterProgram) {
  std::string params = "/restart";
  for (const auto& arg : argsAfterProgram) {
    // The switch already stands at the front; dropping old ones keeps a single copy over repeated
    // restarts.
    if (EqualsRestartSwitch(arg)) continue;
    params += ' ';
    params += QuoteArgument(arg);
  }
  return params;
}

namespace {
// Windows primary language numbers of the languages the program knows.
uint16_t PrimaryLanguageFor(std::string_view code) {
  static const struct {
    const char* Code;
    uint16_t Primary;
  } table[] = {{"bg", 2},  {"zh", 4},  {"cs", 5},  {"da", 6},  {"de", 7},  {"el", 8},  {"en", 9},
               {"es", 10}, {"fi", 11}, {"fr", 12}, {"hu", 14}, {"it", 16}, {"ja", 17}, {"ko", 18},
               {"nl", 19}, {"nb", 20}, {"nn", 20}, {"no", 20}, {"pl", 21}, {"pt", 22}, {"ro", 24},
               {"ru", 25}, {"sk", 27}, {"sv", 29}, {"tr", 31}, {"uk", 34}, {"sl", 36}};
  for (const auto& e : table)
    if (code == e.Code) return e.Primary;
  return 0;
}

}  // namespace

uint16_t LangIdFromPosixLocale(std::string_view name) {
  // Drops the character set and modifier: "de_DE.UTF-8" and "de_DE@euro" both become "de_DE".
  size_t cut = name.find_first_of(".@");
  if (cut != std::string_view::npos) name = name.substr(0, cut);
  std::string_view lang = name, territory;
  size_t sep = name.find_first_of("_-");
  if (sep != std::string_view::npos) {
    lang = name.substr(0, sep);
    territory = name.substr(sep + 1);
  }
  std::string lower;
  for (char c : lang) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  uint16_t primary = PrimaryLanguageFor(lower);
  if (primary == 0) return 0x0409;
  uint16_t sub = 1;
  // Chinese is told apart by territory or script, with simplified as the default: "zh_TW" gives
  // 0x0404, plain "zh" gives 0x0804.
  if (primary == 4) {
    if (territory == "TW" || territory == "Hant") sub = 1;
    else if (territory == "HK") sub = 3;
    else if (territory == "SG") sub = 4;
    else if (territory == "MO") sub = 5;
    else sub = 2;
  } else if (primary == 22 && territory == "PT") {
    // Portuguese without this territory keeps 1, which is Brazil; "pt_PT" gives 0x0816.
    sub = 2;
  }
  // The primary language fills the low ten bits and the sublanguage those above: 1 and 7 give
  // 0x0407 for "de".
  return static_cast<uint16_t>((sub << 10) | primary);
}

}  // namespace lorimand

/*
 * Supplies the fixed table of graph colour schemes, picks the one in effect, and computes text
 * colours that stay legible on a given background. A stored setting is looked up by name, with a
 * default that follows the system's dark mode when the name is empty or unknown. The colour
 * helpers build on one another: channels are linearised into luminance, two luminances give a
 * contrast ratio, and that ratio steers the choice of text colour.
 */
#include "GUI/Common.ColorSchemes.h"

#include "Core/Core.Settings.h"
#include "Core/OSUtil.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

const std::vector<TGraphColorScheme>& GraphColorSchemes() {
  static const std::vector<TGraphColorScheme> schemes = {
      {"Citrus", 0x808080, 0x666666, 0xFFFFFF},   {"Frost", 0xFFFFFF, 0xDDDDDD, 0x888888},
      {"Springtime", 0xFFFEF8, 0xDDDDDD, 0x8B8C88}, {"Retro", 0xE7E5D7, 0xCCCCCC, 0x404141},
      {"Cranberry", 0xFFFFFF, 0xDDDDDD, 0xBB7777}, {"Ocean", 0x3F406C, 0x5555AA, 0xAABBCC},
      {"Sunset", 0x000000, 0x555555, 0xAAAAAA},
  };
  return schemes;
}

const TGraphColorScheme* FindColorScheme(std::string_view name) {
  // The match is exact and case-sensitive, so "citrus" finds nothing. The pointer refers to the
  // static table and stays valid after the call.
  for (const TGraphColorScheme& s : GraphColorSchemes())
    if (s.Name == name) return &s;
  return nullptr;
}

std::string DefaultColorSchemeName(TOSUtil& os) { return os.IsDarkModeEnabled() ? "Sunset" : "Citrus"; }

TGraphColorScheme ResolveColorScheme(std::string_view stored, TOSUtil& os) {
  const std::string fallback = DefaultColorSchemeName(os);
  const TGraphColorScheme* scheme = FindColorScheme(stored.empty() ? std::string_view(fallback) : stored);
  if (!scheme) scheme = FindColorScheme(fallback);
  if (!scheme) scheme = &GraphColorSchemes().front();
  return *scheme;
}

TGraphColorScheme CurrentColorScheme(const TSettingsManager& settings, TOSUtil& os) {
  return ResolveColorScheme(settings.GetString(SettingColorScheme, ""), os);
}

TGraphColorScheme CurrentColorScheme() { return CurrentColorScheme(Settings(), OSUtilInstance()); }

namespace {

// WCAG 2.x: the sRGB channel made linear.
double Linear(uint32_t channel) {
  const double c = static_cast<double>(channel & 0xFF) / 255.0;
  // Channel 128 is about 0.502 and becomes about 0.216.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Each channel moved t/255 of the way towards `to` (0 or 255): the hue stays.
uint32_t MixTowards(uint32_t rgb, uint32_t to, uint32_t t) {
  // With v = 200 and t = 51, moving towards 255 gives 211 and towards 0 gives 160; t = 255 lands
  // exactly on the target.
  auto m = [&](uint32_t v) { return (v * (255 - t) + to * t) / 255; };
  return m(rgb >> 16 & 0xFF) << 16 | m(rgb >> 8 & 0xFF) << 8 | m(rgb & 0xFF);
}

}  // namespace

double RelativeLuminance(uint32_t rgb) {
  return 0.2126 * Linear(rgb >> 16) + 0.7152 * Linear(rgb >> 8) + 0.0722 * Linear(rgb);
}

double ContrastRatio(uint32_t a, uint32_t b) {
  const double la = RelativeLuminance(a), lb = RelativeLuminance(b);
  // Putting the larger luminance on top makes argument order irrelevant; black against white gives
  // 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

uint32_t ReadableTextColor(uint32_t text, uint32_t background) {
  text &= 0xFFFFFF;
  background &= 0xFFFFFF;
  if (ContrastRatio(text, background) >= MinTextContrast) return text;
  // Darker and lighter variants advance together, so the smallest sufficient shift wins.
  for (uint32_t t = 1; t <= 255; ++t) {
    const uint32_t dark = MixTowards(text, 0, t), light = MixTowards(text, 255, t);
    const double cd = ContrastRatio(dark, background), cl = ContrastRatio(light, background);
    if (cd >= LiftedTextContrast || cl >= LiftedTextContrast) return cd >= cl ? dark : light;
  }
  return 0;  // not reached: black or white has at least 4.58:1 against any colour
}

uint32_t ReadableTextColorRef(uint32_t text, uint32_t background) {
  // Exchanges red and blue, 0x112233 becoming 0x332211; applying it twice restores the colour, so
  // it converts both ways.
  auto swap = [](uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); };
  return swap(ReadableTextColor(swap(text), swap(background)));
}

uint32_t BadgeTextColor(uint32_t badge) {
  return ContrastRatio(0xFFFFFF, badge) >= ContrastRatio(BadgeDarkText, badge) ? 0xFFFFFF : BadgeDarkText;
}

}  // namespace lorimand

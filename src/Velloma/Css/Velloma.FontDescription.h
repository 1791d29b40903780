#pragma once
// The font an element asks for once its style is computed, family resolution through
// the generic and legacy family maps, and the font cache key.

#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace lorimand {

struct TVellomaFontDescription {
  std::string Family;          // the font-family value, a comma-separated list
  float Size = 0;              // pixels
  uint8_t Style = 0;           // index in the font-style keyword list
  uint8_t Variant = 0;         // index in the font-variant keyword list
  int32_t Weight = 400;        // 100 .. 900
  int32_t DecorationLine = 0;  // set of text-decoration-line flags
  TVellomaCssLength DecorationThickness;
  uint8_t DecorationStyle = 0;
  TVellomaWebColor DecorationColor = TVellomaWebColor::CurrentColor();
  std::string EmphasisStyle;
  TVellomaWebColor EmphasisColor = TVellomaWebColor::CurrentColor();
  int32_t EmphasisPosition = 0;

  // Resets every field but the decoration thickness.
  void Init();
  // The first family of the list that is installed, mapping generic and legacy names;
  // "Segoe UI" when installed, else "Arial", when none is.
  static std::string ResolveFamily(std::string_view familyList,
                                   const std::function<bool(const std::string&)>& isInstalled);
  // The font cache key; decoration fields are not part of it.
  std::string Key() const;
};

// The font of a generic family (monospace, serif, ...), else the name unchanged.
std::string GenericFamilyFont(std::string_view name);
// The font of a legacy family name (courier, helvetica, ...), else "".
std::string LegacyFamilyFont(std::string_view name);

} // namespace lorimand

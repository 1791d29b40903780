/*
 * Tests a colour's weighted brightness: pure green gives 0.7152, not dark; pure red 0.2126, dark.
 */
#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

bool IsDarkBackground(uint32_t ColorRef) {
  const double red = ColorRef & 0xFF, green = (ColorRef >> 8) & 0xFF, blue = (ColorRef >> 16) & 0xFF;
  return (0.2126 * red + 0.7152 * green + 0.0722 * blue) / 255.0 < 0.5;
}

}  // namespace lorimand

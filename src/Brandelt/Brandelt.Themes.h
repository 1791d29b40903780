#pragma once

// The light or dark look of the tree's glyphs, and the test that picks it
// from the system's window colour.

#include <cstdint>

namespace lorimand {

enum TThemeMode : uint8_t { tmLight, tmDark };

// Dark when the relative luminance of the colour (0x00BBGGRR) is below one
// half: (0.2126 red + 0.7152 green + 0.0722 blue) / 255 < 0.5.
bool IsDarkBackground(uint32_t ColorRef);

// Whether the system's window colour is dark (through the class library's
// palette on Windows, so a dark palette counts); false where there is no
// window system.
bool IsDarkMode();

}  // namespace lorimand

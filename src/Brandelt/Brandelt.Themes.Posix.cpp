/*
 * Answers where there is no window system: not dark, no theme, identity 0, nothing drawn.
 * TreeThemedPartSize leaves Width and Height unwritten, and TreeThemePartSize stays null.
 */
#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

bool IsDarkMode() { return false; }

bool TreeThemeAvailable(TTreeThemedPart) { return false; }
uint64_t TreeThemeIdentity(TTreeThemedPart) { return 0; }
bool DrawTreeThemedPart(void*, TTreeThemedPart, int32_t, int32_t, const int32_t (&)[4]) { return false; }
bool TreeThemesActive() { return false; }
bool TreeThemedPartSize(TTreeThemedPart, int32_t, int32_t, int32_t, int32_t&, int32_t&) { return false; }
TTreeThemePartSizeFunc TreeThemePartSize = nullptr;

}  // namespace lorimand

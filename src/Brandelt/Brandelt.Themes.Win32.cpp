/*
 * Draws and measures header items and buttons through the class library's theme table. Each part
 * is first mapped to a themed element, whose theme handle then decides availability, identity and
 * size. Sizes are asked through the replaceable TreeThemePartSize and scaled afterwards to the
 * tree's resolution.
 */
#include "Brandelt/Brandelt.Themes.h"

#include "Forms/Forms.Themes.h"
#include "Forms/Forms.Types.h"

namespace lorimand {

bool IsDarkMode() { return IsDarkBackground(ColorToRGB(clWindow)); }

namespace {
TThemedElement ElementOf(TTreeThemedPart Part) {
  return Part == TTreeThemedPart::Header ? TThemedElement::teHeader : TThemedElement::teButton;
}
}  // namespace

bool TreeThemeAvailable(TTreeThemedPart Part) { return ThemeServices().Theme(ElementOf(Part)) != nullptr; }

uint64_t TreeThemeIdentity(TTreeThemedPart Part) {
  const auto handle = reinterpret_cast<uintptr_t>(ThemeServices().Theme(ElementOf(Part)));
  const auto draw = reinterpret_cast<uintptr_t>(reinterpret_cast<void*>(ThemeApi.DrawThemeBackground));
  // The multiplication comes before the xor and wraps at 64 bits; a change in either value alters
  // the result.
  return static_cast<uint64_t>(handle) * 1000003u ^ static_cast<uint64_t>(draw);
}

bool DrawTreeThemedPart(void* DC, TTreeThemedPart Part, int32_t PartId, int32_t State, const int32_t (&Rect)[4]) {
  const RECT r{Rect[0], Rect[1], Rect[2], Rect[3]};
  return ThemeServices().DrawElement(static_cast<HDC>(DC), ElementOf(Part), PartId, State, r);
}

bool TreeThemesActive() { return ThemeServices().ThemesEnabled(); }

namespace {
bool SystemPartSize(void* Theme, int32_t PartId, int32_t State, int32_t& Width, int32_t& Height) {
  SIZE size{};
  // On failure Width and Height keep the caller's values.
  if (FAILED(::GetThemePartSize(static_cast<HTHEME>(Theme), nullptr, PartId, State, nullptr, TS_TRUE, &size)))
    return false;
  Width = size.cx;
  Height = size.cy;
  return true;
}
}  // namespace

TTreeThemePartSizeFunc TreeThemePartSize = SystemPartSize;

bool TreeThemedPartSize(TTreeThemedPart Part, int32_t PartId, int32_t State, int32_t PixelsPerInch, int32_t& Width,
                        int32_t& Height) {
  HTHEME theme = ThemeServices().Theme(ElementOf(Part));
  if (!theme || !TreeThemePartSize || !TreeThemePartSize(theme, PartId, State, Width, Height)) return false;
  // The theme answers for the system's resolution; the tree's may differ.
  HDC screen = GetDC(nullptr);
  const int systemPpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // The size stands unscaled when either resolution is not positive. MulDiv rounds to the nearest
  // integer: 13 pixels at 96 become 20 at 144 (19.5 rounded up).
  if (systemPpi > 0 && PixelsPerInch > 0 && systemPpi != PixelsPerInch) {
    Width = MulDiv(Width, PixelsPerInch, systemPpi);
    Height = MulDiv(Height, PixelsPerInch, systemPpi);
  }
  return true;
}

}  // namespace lorimand

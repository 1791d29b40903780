#pragma once

// The light or dark look of the tree's glyphs, and the test that picks it
// from the system's window colour; which edges (plain) or which visual-style
// state (themed) a header cell is drawn with.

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

// The edges of the plain header cells.
enum TVTHeaderStyle : uint8_t { hsThickButtons, hsFlatButtons, hsPlates };

// Arguments of the system's edge drawing (DrawEdge): the edge kind and the
// flags, with the values Windows gives them. Edge 0: no edge.
struct THeaderEdge {
  uint32_t Edge = 0;
  uint32_t Flags = 0;
  bool operator==(const THeaderEdge&) const = default;
};
namespace edge {
// Edge kinds: BDR_RAISEDOUTER, BDR_SUNKENOUTER, BDR_RAISEDINNER, BDR_SUNKENINNER, EDGE_RAISED.
constexpr uint32_t RaisedOuter = 0x1, SunkenOuter = 0x2, RaisedInner = 0x4, SunkenInner = 0x8;
constexpr uint32_t Raised = RaisedOuter | RaisedInner;
// Flags: BF_LEFT, BF_TOP, BF_RIGHT, BF_BOTTOM, BF_RECT, BF_MIDDLE, BF_SOFT, BF_ADJUST, BF_FLAT.
constexpr uint32_t Left = 0x1, Top = 0x2, Right = 0x4, Bottom = 0x8, AllSides = 0xF;
constexpr uint32_t Middle = 0x800, Soft = 0x1000, Adjust = 0x2000, Flat = 0x4000;
}  // namespace edge

// The edge of a plain header cell by style and state: pressed, else hot (for
// plates, over a clickable enabled column), else normal. The right edge is
// added to the normal and hot edges when RightEdge (every column but the last,
// unless the owner asks for it there too); pressed edges have all four sides.
THeaderEdge HeaderCellEdge(TVTHeaderStyle Style, bool Pressed, bool Hot, bool RightEdge);

// The visual-styles state of a header item (the HEADER class's HP_HEADERITEM
// part): normal 1, hot 2, pressed 3, and the sorted column's 4, 5, 6.
int32_t HeaderItemThemeState(bool Hot, bool Pressed, bool Sorted);

// The tree's visual-styles parts, drawn through the class library's theme table
// (which a dark mode replaces): header items and the buttons' check boxes and
// radio buttons. DC is a device context; the rectangle is left, top, right,
// bottom. False when the system has no theme for them (the caller draws the
// plain look), and always where there is no window system.
enum class TTreeThemedPart : uint8_t { Header, Button };
bool TreeThemeAvailable(TTreeThemedPart Part);
// Changes whenever what draws the part changes (another theme, another drawing
// entry of the theme table): pictures of a part kept under one identity are
// valid while it stays.
uint64_t TreeThemeIdentity(TTreeThemedPart Part);
bool DrawTreeThemedPart(void* DC, TTreeThemedPart Part, int32_t PartId, int32_t State, const int32_t (&Rect)[4]);
// Whether visual styles are on (through the class library's theme table).
bool TreeThemesActive();
// The size a part of the theme is drawn at for a resolution; false when the
// system has no theme for it.
bool TreeThemedPartSize(TTreeThemedPart Part, int32_t PartId, int32_t State, int32_t PixelsPerInch, int32_t& Width,
                        int32_t& Height);
// How the part size is asked of the theme (Theme is the theme's handle; the
// answer is for the system's resolution); tests replace it.
using TTreeThemePartSizeFunc = bool (*)(void* Theme, int32_t PartId, int32_t State, int32_t& Width, int32_t& Height);
extern TTreeThemePartSizeFunc TreeThemePartSize;

}  // namespace lorimand

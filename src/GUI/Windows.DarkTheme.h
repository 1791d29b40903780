#pragma once
// The dark look of themed parts: the colours and geometry of buttons, check boxes,
// radio buttons, group boxes, tabs, headers, menus, tool-bar buttons, edges and
// progress troughs. Each part is first described as a short list of drawing
// primitives (plain arithmetic, no device context) and then painted with GDI.

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lorimand {

// The dark palette, indexed by system-colour index 0..31 (COLORREF values). Entries
// 27 and 28 are the system's own gradient caption colours: read through the given
// GetSysColor (the system's, as kept by the hook that displaced it) when dark mode's
// hooks go in, and from user32's own GetSysColor until then. The palette never asks
// GetSysColor by name, which dark mode answers from the palette.
COLORREF DarkPaletteColor(int index);
void FillDarkPaletteSystemEntries(DWORD(WINAPI* systemGetSysColor)(int));
constexpr int kDarkPaletteSize = 32;

// Brighter or darker by a percentage of the HSV value (a percentage below 100
// turns one into the other: Lighten(c, 50) is Darken(c, 200)).
COLORREF Lighten(COLORREF color, int percent);
COLORREF Darken(COLORREF color, int percent);

struct TDarkPrimitive {
  enum TKind { Fill, Line, Frame, RoundFrame, GradientV, Glyph, Image } Kind;
  RECT Rect{};              // Fill, Frame, RoundFrame, GradientV, Glyph; Line: (left, top)-(right, bottom)
  COLORREF Pen = 0;         // Line, Frame, RoundFrame; Glyph: text colour
  COLORREF Brush = 0;       // Fill, Frame, RoundFrame; GradientV: top colour
  COLORREF Brush2 = 0;      // GradientV: bottom colour
  bool Hollow = false;      // Frame, RoundFrame without fill
  int Corner = 0;           // RoundFrame: corner width and height
  wchar_t Char = 0;         // Glyph
  bool Centred = false;     // Glyph: centred in Rect, else at its top-left
  std::string Name;         // Image: resource-style name, "CHECK_ON_16"
  bool Grey = false;        // Image: drawn in grey
};
using TDarkPrimitives = std::vector<TDarkPrimitive>;

// Visual-styles parts drawn here (the comctl32 class lists these answer for).
TDarkPrimitives DarkEdgePrimitives(const RECT& rect, UINT edge, UINT flags, RECT& adjusted, bool& drawn);
TDarkPrimitives DarkTabPrimitives(int part, int state, const RECT& rect);
TDarkPrimitives DarkHeaderPrimitives(int part, int state, const RECT& rect);
TDarkPrimitives DarkMenuPrimitives(int part, int state, const RECT& rect);
// The marks of an owner-drawn menu item in #D4D4D4: a check (a tick two pixels thick)
// or, for a radio item, a dot, centred in `box`; and the arrow of an item that opens
// a submenu (a chevron pointing right, centred in `area`). Drawn with lines, so that
// they need no symbol font.
TDarkPrimitives DarkMenuCheckPrimitives(const RECT& box, bool radio);
TDarkPrimitives DarkMenuArrowPrimitives(const RECT& area);
TDarkPrimitives DarkToolButtonPrimitives(int part, int state, const RECT& rect);
// The tool-button state (1 normal, 2 hot, 3 pressed, 4 disabled, 5 checked) a button
// of a comctl32 tool bar is drawn in: disabled before pressed, pressed before
// checked, checked before hot (a checked button keeps its checked face under the
// pointer).
int DarkToolButtonState(bool enabled, bool pressed, bool checked, bool hot);
// Where a tool button's image and caption go: with the caption below the image, the
// image centred across the button, `padding` / 2 below its top, and the caption's
// box from one pixel under the image to the button's bottom (centred in it as a
// whole without an image); with the caption beside it (`list`), the image
// `padding` / 2 in from the left and centred down the button, and the caption's box
// from the image's right edge plus the same gap to the button's right. A pressed
// button's content sits one pixel lower and to the right.
struct TToolButtonLayout {
  RECT Image{};
  RECT Text{};
};
TToolButtonLayout DarkToolButtonLayout(const RECT& button, SIZE image, bool hasImage, bool list, SIZE padding,
                                       bool pressed);
// A separator of a tool bar: the face, and an etched line down its middle (a line
// of Darken(BTNFACE, 140) and, to its right, one of Lighten(BTNFACE, 140)), three
// pixels short of the top and the bottom.
TDarkPrimitives DarkToolBarSeparatorPrimitives(const RECT& rect);
TDarkPrimitives DarkGroupBoxPrimitives(const RECT& rect);
// A track bar's channel: a rounded bar (corners 6 x 6), pen BTNSHADOW, brush BTNFACE.
TDarkPrimitives DarkTrackBarChannelPrimitives(const RECT& channel);
TDarkPrimitives DarkProgressPrimitives(int part, const RECT& rect);  // empty: the system draws
// Check box (part 3) and radio button (part 2) images; empty for states without one.
TDarkPrimitives DarkCheckPrimitives(int part, int state, const RECT& rect);
// The image size for a rectangle: the largest of 32, 28, 24, 20, 16 that fits, else 16.
int DarkCheckImageSize(const RECT& rect);
// round(0.2125 R + 0.7154 G + 0.0721 B), half to even.
uint8_t DarkGrey(uint8_t red, uint8_t green, uint8_t blue);

// The check and radio images ("CHECK_ON_16" ... "RADIO_OFF_32") as top-down rows of
// premultiplied BGRA; empty for an unknown name.
std::vector<uint32_t> DarkCheckImage(const std::string& name, int& size);
// The same image, greyed when asked, as a DIB section ready to be alpha-blended:
// built on first use and kept for the process (the images depend on nothing but
// their name and the grey flag), so painting never builds one again. Owned by the
// cache; null for an unknown name.
HBITMAP DarkCheckBitmap(const std::string& name, bool grey, int& size);

// The arrow of a spin button: its base and depth fitted to the space (base odd,
// depth (base + 1) / 2, at least 5 and 3).
void FitArrowSize(int& base, int& depth);
// A spin control: the paint rectangle filled, then each half (left/right with
// `horizontal`, else top/bottom) that meets it framed twice and given its arrow.
TDarkPrimitives DarkUpDownPrimitives(const RECT& client, bool horizontal, bool enabled, const RECT& paint);

// A push button drawn without the system's dark theme: the button face around, a
// rounded face (corners 6 x 6) in Lighten(BTNFACE, 117), Darken(BTNFACE, 116) while
// pressed and BTNFACE when disabled, framed like a tool button (outer line
// Darken(BTNFACE, 140), the highlight colour for the default button; inner line
// Lighten(BTNFACE, 140)).
TDarkPrimitives DarkPushButtonPrimitives(const RECT& rect, bool pressed, bool enabled, bool isDefault);
// A combo box's drop-down button drawn without the system's dark theme: a raised
// face (sunk while pressed), an edge line towards the text and a down arrow in
// button text (grey text when disabled).
TDarkPrimitives DarkComboButtonPrimitives(const RECT& button, bool pressed, bool enabled);
// The rest of a combo box around its text (`item`) and drop-down button drawn
// without the system's dark theme: filled in the combo box's face colour, the text's
// outermost pixels too, and framed by a one-pixel line of Lighten(BTNFACE, 160).
TDarkPrimitives DarkComboFramePrimitives(const RECT& client, const RECT& item, const RECT& button, COLORREF face);
// A scroll bar (a control's client area or a bar in a window's frame) drawn in `bar`
// without the system's dark theme: the track in the palette's scroll-bar colour, an
// arrow at each end (`arrow` pixels long; grey text when enabled, dimmed otherwise)
// and, when enabled, a rounded thumb from `thumbTop` to `thumbBottom` (counted from
// the bar's start), two pixels in from the sides.
TDarkPrimitives DarkScrollBarPrimitives(const RECT& bar, bool vertical, int arrow, int thumbTop, int thumbBottom,
                                        bool enabled);
// Where the thumb of a scroll bar `length` pixels long sits (from the start of the
// bar): the track between the two arrows (`arrow` long each), a thumb as long as the
// page's share of the track (at least `minThumb`; an arrow's length when there is no
// page), placed by the position within the range less one page; lengths rounded to
// the nearest pixel. False when there is nothing to scroll or no room for a thumb.
bool DarkScrollThumb(int length, int arrow, int minThumb, int minPos, int maxPos, unsigned page, int pos, int& top,
                     int& bottom);

// Paints the primitives on a device context (its pen, brush, text colour and
// background mode are restored afterwards).
void PaintDarkPrimitives(HDC dc, const TDarkPrimitives& primitives);

// The text colour of a themed text: the palette's BTNTEXT, INFOTEXT or GRAYTEXT by
// class list, part and state; nullopt where the system draws the text itself.
std::optional<COLORREF> DarkThemeTextColor(const std::wstring& classList, int part, int state);
// The same for the class library's element kinds (index 0..23).
COLORREF ToolkitThemeTextColor(int element, int part, int state);

}  // namespace lorimand

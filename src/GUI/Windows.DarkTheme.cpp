/*
 * Turns a control's part, state and rectangle into a list of drawing primitives coloured from the
 * dark palette, and paints such lists on a device context. The functions that build lists draw
 * nothing themselves: they take shades of the button face through Lighten and Darken, and list
 * order is painting order, so later entries cover earlier ones. PaintDarkPrimitives plays a list
 * back, and fetches check box and radio button pictures from a cache filled on first use. Besides
 * that cache, the shared state is the pair of gradient caption colours, which are asked of user32
 * until FillDarkPaletteSystemEntries has stored them.
 */
#include "GUI/Windows.DarkTheme.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include "Core/OSUtil.h"
#include "Forms/Forms.Bitmap.h"

namespace lorimand {
namespace {

// For lines the rectangle holds the two end points, not a box. Fields not passed here keep their
// zero values and are set by the caller afterwards.
TDarkPrimitive Prim(TDarkPrimitive::TKind kind, const RECT& rect = {}, COLORREF pen = 0, COLORREF brush = 0) {
  TDarkPrimitive p{};
  p.Kind = kind;
  p.Rect = rect;
  p.Pen = pen;
  p.Brush = brush;
  return p;
}

// The palette is written as 0xRRGGBB while a COLORREF keeps red in the low byte, so 0x2A82DA
// becomes 0x00DA822A.
constexpr COLORREF Hex(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Indexed by the COLOR_ constants, so the order must not change. The zeros at 27 and 28 are
// placeholders: DarkPaletteColor answers those two before it reads the table.
constexpr uint32_t kPalette[kDarkPaletteSize] = {
    0x353535, 0x353535, 0x2A82DA, 0x353535, 0x2A2A2A, 0x2A2A2A, 0x141414, 0xFFFFFF,  // 0..7
    0xFFFFFF, 0xFFFFFF, 0x353535, 0x353535, 0x353535, 0x2A82DA, 0xFFFFFF, 0x353535,  // 8..15
    0x232323, 0xA0A0A0, 0xFFFFFF, 0xFFFFFF, 0x424242, 0x141414, 0x282828, 0x353535,  // 16..23
    0xFFFFFF, 0x000000, 0x424242, 0,        0,        0x2A82DA, 0x2A2A2A, 0x353535,  // 24..31
};

COLORREF BtnFace() { return DarkPaletteColor(COLOR_BTNFACE); }

// Multiplies only the HSV value, so hue and saturation stay. The cap at 1.0 keeps a bright colour
// from overflowing, and black stays black whatever the factor. The button face 0x353535 has 53 in
// each channel, so a factor of 1.17 gives about 62.
COLORREF ScaleValue(COLORREF c, double factor) {
  double h, s, v;
  RGBToHSV(GetRValue(c), GetGValue(c), GetBValue(c), h, s, v);
  uint8_t r, g, b;
  HSVToColor(h, s, std::min(v * factor, 1.0), r, g, b);
  return RGB(r, g, b);
}

TDarkPrimitive MakeFill(const RECT& r, COLORREF c) { return Prim(TDarkPrimitive::Fill, r, 0, c); }
// The end point is passed to LineTo, which does not paint it: a line from x 0 to x 10 covers
// pixels 0 to 9.
TDarkPrimitive MakeLine(int x1, int y1, int x2, int y2, COLORREF c) {
  return Prim(TDarkPrimitive::Line, RECT{x1, y1, x2, y2}, c);
}
// The corner is the width and height of the rounding ellipse. Unless hollow, the shape also fills
// its inside with the brush and covers what was painted there before.
TDarkPrimitive MakeRound(const RECT& r, COLORREF pen, COLORREF brush, int corner, bool hollow = false) {
  TDarkPrimitive p = Prim(TDarkPrimitive::RoundFrame, r, pen, brush);
  p.Corner = corner;
  p.Hollow = hollow;
  return p;
}
RECT Shrunk(RECT r, int by) { return RECT{r.left + by, r.top + by, r.right - by, r.bottom - by}; }

}  // namespace

namespace {
// Entries 27 and 28, once dark mode's hooks have gone in.
struct TSystemEntriesOfPalette {
  // Tells stored colours from none yet, since a stored 0 is a valid black.
  bool Filled = false;
  COLORREF Active = 0, Inactive = 0;
};
TSystemEntriesOfPalette gPaletteSystemEntries;

// user32's own GetSysColor, from its export: never through this program's import
// table, which dark mode points at its own answer (the palette itself).
COLORREF SystemColorFromUser32(int index) {
  using TGetSysColor = DWORD(WINAPI*)(int);
  // Looked up on the first call and kept. The cast by way of void* turns the untyped export
  // address into the real signature.
  static const auto get = reinterpret_cast<TGetSysColor>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSysColor")));
  return get ? get(index) : 0;
}
}  // namespace

// Expects the system's own function. The colours are a snapshot, so a later change of the system's
// colours shows up only after another call. A null pointer leaves the entries unfilled and
// DarkPaletteColor keeps asking user32.
void FillDarkPaletteSystemEntries(DWORD(WINAPI* systemGetSysColor)(int)) {
  if (!systemGetSysColor) return;
  gPaletteSystemEntries.Active = systemGetSysColor(COLOR_GRADIENTACTIVECAPTION);
  gPaletteSystemEntries.Inactive = systemGetSysColor(COLOR_GRADIENTINACTIVECAPTION);
  gPaletteSystemEntries.Filled = true;
}

// An index outside the table gives 0, black, instead of reading past the end.
COLORREF DarkPaletteColor(int index) {
  if (index < 0 || index >= kDarkPaletteSize) return 0;
  if (index == COLOR_GRADIENTACTIVECAPTION || index == COLOR_GRADIENTINACTIVECAPTION) {
    if (!gPaletteSystemEntries.Filled) return SystemColorFromUser32(index);
    return index == COLOR_GRADIENTACTIVECAPTION ? gPaletteSystemEntries.Active : gPaletteSystemEntries.Inactive;
  }
  return Hex(kPalette[index]);
}

// The percentage is a factor on the value: 160 means 1.6 times. Below 100 it hands the reciprocal
// to Darken, which is above 100, so the two never call each other back and forth. 50 becomes
// Darken by 200, a factor of 0.5. Zero or less returns the colour unchanged and avoids the
// division by zero.
COLORREF Lighten(COLORREF color, int percent) {
  if (percent <= 0) return color;
  if (percent < 100) return Darken(color, 10000 / percent);
  return ScaleValue(color, percent / 100.0);
}

// Divides where Lighten multiplies: 140 scales by 100/140, so a channel of 53 drops to about 38.
// Below 100 it lightens by the reciprocal, with an integer division: 75 turns into 133.
COLORREF Darken(COLORREF color, int percent) {
  if (percent <= 0) return color;
  if (percent < 100) return Lighten(color, 10000 / percent);
  return ScaleValue(color, 100.0 / percent);
}

// An empty or inverted rectangle gives no primitives, drawn false and the rectangle unchanged.
TDarkPrimitives DarkEdgePrimitives(const RECT& rect, UINT edge, UINT flags, RECT& adjusted, bool& drawn) {
  TDarkPrimitives out;
  adjusted = rect;
  drawn = false;
  if (rect.right <= rect.left || rect.bottom <= rect.top) return out;
  drawn = true;
  const COLORREF light = DarkPaletteColor(COLOR_BTNHIGHLIGHT), dark = DarkPaletteColor(COLOR_BTNSHADOW);
  // Right and bottom now name the last pixel inside the rectangle, because lines address pixels.
  // The exclusive form is restored before the result is handed out.
  RECT r{rect.left, rect.top, rect.right - 1, rect.bottom - 1};
  auto border = [&](bool raised) {
    // Light comes from the top left: a raised ring has its left and top sides light, a sunken one
    // its right and bottom sides.
    COLORREF tl = raised ? light : dark, br = raised ? dark : light;
    if (flags & BF_LEFT) out.push_back(MakeLine(r.left, r.top, r.left, r.bottom, tl));
    if (flags & BF_TOP) out.push_back(MakeLine(r.left, r.top, r.right, r.top, tl));
    if (flags & BF_RIGHT) out.push_back(MakeLine(r.right, r.top, r.right, r.bottom, br));
    if (flags & BF_BOTTOM) out.push_back(MakeLine(r.left, r.bottom, r.right, r.bottom, br));
  };
  if (edge & (BDR_RAISEDOUTER | BDR_SUNKENOUTER)) border(edge & BDR_RAISEDOUTER);
  // The outer ring takes up its pixel even when neither outer flag is set, so an inner ring lies
  // one pixel in.
  r = Shrunk(r, 1);
  if (edge & (BDR_RAISEDINNER | BDR_SUNKENINNER)) {
    border(edge & BDR_RAISEDINNER);
    r = Shrunk(r, 1);
  }
  // Back to exclusive right and bottom. With both rings, 0,0,100,50 becomes 0,0,99,49, then
  // 2,2,97,47 after two shrinks, and 2,2,98,48 here.
  r.right += 1;
  r.bottom += 1;
  if (flags & BF_ADJUST) adjusted = r;
  return out;
}

// Parts 1 to 8 are filled and lined, part 9 is a framed area in the button face colour, and other
// parts give an empty list.
TDarkPrimitives DarkTabPrimitives(int part, int state, const RECT& rect) {
  TDarkPrimitives out;
  const COLORREF base = BtnFace(), line = Lighten(base, 160);
  if (part >= 1 && part <= 8) {
    const bool selected = state == 3;
    RECT r = rect;
    COLORREF fill = Lighten(base, 117);
    if (selected) {
      // Leaves room for the lines drawn round a selected tab: 0,0,60,20 is filled as 1,1,59,18.
      r.bottom -= 1;
      r = Shrunk(r, 1);
      fill = Lighten(base, 176);
    } else if (state == 2) {
      fill = Lighten(base, 200);
    }
    out.push_back(MakeFill(r, fill));
    const RECT& g = rect;
    // Even parts draw a left line. The other unselected ones leave it out, and every unselected
    // tab draws its own right line.
    if (part % 2 == 0) out.push_back(MakeLine(g.left, g.top, g.left, g.bottom, line));
    if (!selected) out.push_back(MakeLine(g.right - 1, g.top, g.right - 1, g.bottom, line));
    if (selected) {
      // Parts 1 and 5 are odd and got no left line above, so they get one here when selected. The
      // selected tab's side lines end one pixel higher than those of an unselected tab.
      if (part == 1 || part == 5) out.push_back(MakeLine(g.left, g.top, g.left, g.bottom - 1, line));
      out.push_back(MakeLine(g.right - 1, g.top, g.right - 1, g.bottom - 1, line));
    }
    out.push_back(MakeLine(g.left, g.top, g.right, g.top, line));
  } else if (part == 9) {
    out.push_back(Prim(TDarkPrimitive::Frame, rect, line, base));
  }
  return out;
}

// Parts other than 1 and 3 give an empty list, so nothing is painted for them.
TDarkPrimitives DarkHeaderPrimitives(int part, int state, const RECT& rect) {
  TDarkPrimitives out;
  if (part != 1 && part != 3) return out;
  const COLORREF base = BtnFace();
  const bool hot = state == 2 || state == 5 || state == 8 || state == 11;
  TDarkPrimitive g = Prim(TDarkPrimitive::GradientV, rect);
  // Brush is the colour at the top and Brush2 the one at the bottom; a hot header uses a brighter
  // pair.
  g.Brush = Lighten(base, hot ? 174 : 124);
  g.Brush2 = Lighten(base, hot ? 166 : 116);
  out.push_back(g);
  // A two-pixel divider on the right edge, the brighter line inside the darker one. The top and
  // bottom lines follow it and so cover its ends.
  if (part == 1) {
    out.push_back(MakeLine(rect.right - 1, rect.top, rect.right - 1, rect.bottom, Lighten(base, 104)));
    out.push_back(MakeLine(rect.right - 2, rect.top, rect.right - 2, rect.bottom, Lighten(base, 158)));
  }
  out.push_back(MakeLine(rect.left, rect.top, rect.right, rect.top, Lighten(base, 164)));
  out.push_back(MakeLine(rect.left, rect.bottom - 1, rect.right, rect.bottom - 1, Darken(base, 140)));
  return out;
}

// Part 15 matches two branches, so the background has to come first or it would cover the line. A
// part that no branch names gives an empty list.
TDarkPrimitives DarkMenuPrimitives(int part, int state, const RECT& rect) {
  TDarkPrimitives out;
  const COLORREF menuBack = Hex(0x2D2D2D);
  if (part == 7 || part == 13 || part == 14 || part == 15)
    out.push_back(MakeFill(rect, state == 2 ? DarkPaletteColor(COLOR_MENUHILIGHT) : menuBack));
  if (part == 11) {
    TDarkPrimitive p = Prim(TDarkPrimitive::Glyph, rect, Hex(0xD4D4D4));
    p.Char = 0xE73E;
    p.Centred = true;
    out.push_back(p);
  }
  if (part == 15) {
    // The middle, rounded down: from top 10 to bottom 17 the line lies at 13.
    int y = rect.top + (rect.bottom - rect.top) / 2;
    out.push_back(MakeLine(rect.left, y, rect.right, y, Hex(0x707070)));
  }
  if (part == 12) out.push_back(MakeRound(Shrunk(rect, 1), menuBack, Hex(0x515151), 6));
  if (part == 16) {
    TDarkPrimitive p = Prim(TDarkPrimitive::Glyph, rect, Hex(0x6F6F6F));
    p.Char = 0xE970;
    out.push_back(p);
  }
  return out;
}

TDarkPrimitives DarkMenuCheckPrimitives(const RECT& box, bool radio) {
  TDarkPrimitives out;
  const COLORREF mark = Hex(0xD4D4D4);
  const int side = std::min<int>(box.right - box.left, box.bottom - box.top);
  const int cx = static_cast<int>(box.left + (box.right - box.left) / 2), cy = static_cast<int>(box.top + (box.bottom - box.top) / 2);
  if (radio) {
    // The corner equals the side, which turns the rounded rectangle into a disc. A box side of 16
    // gives a diameter of 5, and a small box still gets 4.
    const int d = std::max(4, side / 3);
    out.push_back(MakeRound(RECT{cx - d / 2, cy - d / 2, cx - d / 2 + d, cy - d / 2 + d}, mark, mark, d));
    return out;
  }
  // A tick: down to the right from the left third, then up to the right edge.
  const int u = std::max(2, side / 8);
  // The second pass repeats the strokes one pixel lower for a thicker tick. With a side of 16 the
  // unit is 2, and the first pass runs from (cx-4, cy) to (cx-1, cy+3) and on towards (cx+5,
  // cy-5), whose last painted pixel is (cx+4, cy-4).
  for (int dy = 0; dy < 2; ++dy) {
    out.push_back(MakeLine(cx - 2 * u, cy + dy, cx - u / 2, cy + u + u / 2 + dy, mark));
    out.push_back(MakeLine(cx - u / 2, cy + u + u / 2 + dy, cx + 2 * u + 1, cy - 2 * u + dy - 1, mark));
  }
  return out;
}

TDarkPrimitives DarkMenuArrowPrimitives(const RECT& area) {
  TDarkPrimitives out;
  const COLORREF mark = Hex(0xD4D4D4);
  const int cx = static_cast<int>(area.left + (area.right - area.left) / 2), cy = static_cast<int>(area.top + (area.bottom - area.top) / 2);
  const int h = std::max<int>(3, (area.bottom - area.top) / 5);
  // Two strokes meeting at the point, each a pixel wide, the point one pixel past them.
  out.push_back(MakeLine(cx - h / 2, cy - h, cx + h / 2 + 1, cy + 1, mark));
  // Ends at the point itself, which this line leaves out and the first stroke has already painted.
  // For an area 20 high, h is 4 and the point lies at (cx+2, cy).
  out.push_back(MakeLine(cx - h / 2, cy + h, cx + h / 2, cy, mark));
  return out;
}

TDarkPrimitives DarkToolButtonPrimitives(int part, int state, const RECT& rect) {
  TDarkPrimitives out;
  if (part != 1) return out;
  const COLORREF base = BtnFace();
  // State 2 is lighter than the button face and state 3 darker; the others start from the plain
  // face.
  COLORREF brush = state == 2 ? Lighten(base, 116) : state == 3 ? Darken(base, 116) : base;
  out.push_back(MakeFill(rect, brush));
  if (state == 1) return out;
  if (state == 5) {
    // The brush is changed as well as the fill, because the outlines below fill their inside with
    // it and would otherwise paint this lighter face over.
    brush = Lighten(base, 146);
    out.push_back(MakeFill(Shrunk(rect, 2), brush));
  }
  if (state != 4) {
    out.push_back(MakeRound(rect, Darken(base, 140), brush, 6));
    out.push_back(MakeRound(Shrunk(rect, 1), Lighten(base, 140), brush, 6));
  }
  return out;
}

// The order of the tests is the priority: a disabled button is 4 even while pressed, and a pressed
// one that is also checked is 3. The results are the states DarkToolButtonPrimitives reads.
int DarkToolButtonState(bool enabled, bool pressed, bool checked, bool hot) {
  if (!enabled) return 4;
  if (pressed) return 3;
  if (checked) return 5;
  return hot ? 2 : 1;
}

// Places image and text from the button's rectangle, with half the padding before the image. For a
// button 0,0,80,24, a 16 by 16 image and padding 8 by 6, list style puts the image at 4,4,20,20
// and the text from x 24. Without list style in a button 40 high, the image is at 32,3,48,19 and
// the text starts at y 20.
TToolButtonLayout DarkToolButtonLayout(const RECT& button, SIZE image, bool hasImage, bool list, SIZE padding,
                                       bool pressed) {
  TToolButtonLayout out;
  const LONG width = button.right - button.left, height = button.bottom - button.top;
  // A size passed along without an image must not move anything; the image rectangle then comes
  // out empty and the text gets the whole button.
  if (!hasImage) image = SIZE{0, 0};
  if (list) {
    const LONG left = button.left + (hasImage ? padding.cx / 2 : 0);
    const LONG top = button.top + (height - image.cy) / 2;
    out.Image = RECT{left, top, left + image.cx, top + image.cy};
    out.Text = RECT{hasImage ? out.Image.right + padding.cx / 2 : button.left, button.top, button.right, button.bottom};
  } else {
    const LONG left = button.left + (width - image.cx) / 2, top = button.top + padding.cy / 2;
    out.Image = RECT{left, top, left + image.cx, top + image.cy};
    out.Text = hasImage ? RECT{button.left, out.Image.bottom + 1, button.right, button.bottom} : button;
  }
  // Image and text move together by one pixel, so the text rectangle then reaches one pixel past
  // the button.
  if (pressed) {
    OffsetRect(&out.Image, 1, 1);
    OffsetRect(&out.Text, 1, 1);
  }
  return out;
}

TDarkPrimitives DarkToolBarSeparatorPrimitives(const RECT& rect) {
  const COLORREF base = BtnFace();
  TDarkPrimitives out{MakeFill(rect, base)};
  // The dark and the light line straddle the middle: in a rectangle 0,0,8,22 they lie at x 3 and 4
  // and cover y 3 to 18.
  const LONG x = rect.left + (rect.right - rect.left) / 2 - 1;
  const LONG top = rect.top + 3, bottom = rect.bottom - 3;
  // At a height of 6 or less the inset leaves no line, and a width below 2 cannot hold the pair,
  // so only the background is painted.
  if (bottom <= top || rect.right - rect.left < 2) return out;
  out.push_back(MakeLine(x, top, x, bottom, Darken(base, 140)));
  out.push_back(MakeLine(x + 1, top, x + 1, bottom, Lighten(base, 140)));
  return out;
}

TDarkPrimitives DarkTrackBarChannelPrimitives(const RECT& channel) {
  TDarkPrimitive p{};
  p.Kind = TDarkPrimitive::RoundFrame;
  p.Rect = channel;
  p.Pen = DarkPaletteColor(COLOR_BTNSHADOW);
  p.Brush = DarkPaletteColor(COLOR_BTNFACE);
  p.Corner = 6;
  return {p};
}

TDarkPrimitives DarkGroupBoxPrimitives(const RECT& rect) {
  // Hollow, so the brush of 0 is not used and the content inside the frame stays visible.
  return {MakeRound(rect, DarkPaletteColor(COLOR_BTNHIGHLIGHT), 0, 10, true)};
}

TDarkPrimitives DarkProgressPrimitives(int part, const RECT& rect) {
  if (part != 11 && part != 12) return {};
  return {Prim(TDarkPrimitive::Frame, rect, DarkPaletteColor(COLOR_BTNSHADOW), BtnFace())};
}

// Makes the base odd and the depth half of base plus one, so that each row of the arrow is two
// pixels shorter than the last and ends in a point. Base 20 with depth 5 is limited by the depth
// and becomes 9 and 5.
void FitArrowSize(int& base, int& depth) {
  const double t = (base + 1) * 0.5;
  if (t > depth) {
    base = 2 * depth - 1;
    depth = (base + 1) / 2;
  } else {
    // A half is rounded to the even number under the default rounding mode: base 8 with enough
    // depth gives 4.5, then depth 4 and base 7.
    depth = static_cast<int>(std::nearbyint(t));
    base = 2 * depth - 1;
  }
  // The smallest arrow is 5 by 3, which keeps the same proportion. In a rectangle smaller than
  // that it reaches past the edges.
  depth = std::max(depth, 3);
  base = std::max(base, 5);
}

namespace {

// An arrow (0 left, 1 right, 2 up, 3 down) fitted into the rectangle: half its width
// and height fitted to an odd base and its depth, centred, drawn as lines that each
// leave out their last point.
void AppendArrow(TDarkPrimitives& out, const RECT& r, int direction, COLORREF pen) {
  const int rw = r.right - r.left, rh = r.bottom - r.top;
  int w = rw / 2, h = rh / 2, base;
  // Up and down arrows have their base across the width. For left and right the arguments are
  // swapped, so that the height is fitted as the base and the width as the depth.
  if (direction >= 2) {
    FitArrowSize(w, h);
    base = w;
  } else {
    FitArrowSize(h, w);
    base = h;
  }
  const int x0 = r.left + (rw - w) / 2, y0 = r.top + (rh - h) / 2;
  // Each step moves one row towards or away from the point. Down in a 17 by 17 rectangle: the fit
  // gives 7 by 4, starting at (5, 6), with rows of 7, 5, 3 and 1 pixels.
  for (int i = 0; i <= base / 2; ++i) {
    switch (direction) {
      case 0: out.push_back(MakeLine(x0 + w - 2 - i, y0 + i, x0 + w - 2 - i, y0 + h - 1 - i, pen)); break;
      case 1: out.push_back(MakeLine(x0 + i, y0 + i, x0 + i, y0 + h - 1 - i, pen)); break;
      case 2: out.push_back(MakeLine(x0 + i, y0 + h - 1 - i, x0 + w - i, y0 + h - 1 - i, pen)); break;
      default: out.push_back(MakeLine(x0 + i, y0 + i, x0 + w - i, y0 + i, pen)); break;
    }
  }
}

}  // namespace

// The client rectangle sets the layout and the paint rectangle only limits the work: its area is
// cleared, and a half that does not meet it is skipped.
TDarkPrimitives DarkUpDownPrimitives(const RECT& client, bool horizontal, bool enabled, const RECT& paint) {
  TDarkPrimitives out{MakeFill(paint, BtnFace())};
  const int width = client.right - client.left, height = client.bottom - client.top;
  struct THalf {
    RECT Rect;
    int Direction;  // 0 left, 1 right, 2 up, 3 down
  } halves[2];
  if (horizontal) {
    // With an odd size both halves include the middle pixel, so no gap is left: a width of 17
    // gives 0 to 9 and 8 to 17.
    halves[0] = {RECT{client.left, client.top, client.right - width / 2, client.bottom}, 0};
    halves[1] = {RECT{client.left + width / 2, client.top, client.right, client.bottom}, 1};
  } else {
    halves[0] = {RECT{client.left, client.top, client.right, client.bottom - height / 2}, 2};
    halves[1] = {RECT{client.left, client.top + height / 2, client.right, client.bottom}, 3};
  }
  const COLORREF pen = DarkPaletteColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  for (const auto& half : halves) {
    RECT meet;
    if (!IntersectRect(&meet, &half.Rect, &paint)) continue;
    out.push_back(MakeRound(half.Rect, Hex(0x262626), BtnFace(), 4));
    const RECT r = Shrunk(half.Rect, 1);
    out.push_back(MakeRound(r, Hex(0x5C5C5C), BtnFace(), 4));
    AppendArrow(out, r, half.Direction, pen);
  }
  return out;
}

TDarkPrimitives DarkPushButtonPrimitives(const RECT& rect, bool pressed, bool enabled, bool isDefault) {
  const COLORREF base = BtnFace();
  // Disabled is tested before pressed, so a disabled button never looks pushed in.
  const COLORREF face = !enabled ? base : pressed ? Darken(base, 116) : Lighten(base, 117);
  // Paints the corners that the rounded frames below leave uncovered.
  TDarkPrimitives out{MakeFill(rect, base)};
  const COLORREF outer = isDefault && enabled ? DarkPaletteColor(COLOR_HIGHLIGHT) : Darken(base, 140);
  out.push_back(MakeRound(rect, outer, face, 6));
  out.push_back(MakeRound(Shrunk(rect, 1), Lighten(base, 140), face, 6));
  return out;
}

TDarkPrimitives DarkComboButtonPrimitives(const RECT& button, bool pressed, bool enabled) {
  const COLORREF face = pressed ? Darken(BtnFace(), 116) : Lighten(BtnFace(), 117);
  TDarkPrimitives out{MakeFill(button, face)};
  // A line on the side towards the text, as the button's edge.
  out.push_back(MakeLine(button.left, button.top, button.left, button.bottom, Lighten(BtnFace(), 160)));
  RECT r = button;
  // Keeps the edge line out of the area in which the arrow is centred.
  r.left += 1;
  AppendArrow(out, r, 3, DarkPaletteColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  return out;
}

TDarkPrimitives DarkComboFramePrimitives(const RECT& client, const RECT& item, const RECT& button, COLORREF face) {
  TDarkPrimitives out;
  // The bands around the text and the button, each filled in the face colour.
  const LONG innerRight = IsRectEmpty(&button) ? item.right : std::max(item.right, button.right);
  // An empty button rectangle counts as the text's own edge, so its zeros cannot pull the bands
  // out of place.
  const LONG innerTop = std::min(item.top, IsRectEmpty(&button) ? item.top : button.top);
  const LONG innerBottom = std::max(item.bottom, IsRectEmpty(&button) ? item.bottom : button.bottom);
  // Above, below, left, right, and the gap between text and button. The text and button areas
  // themselves are not filled. Without a button the last band has no width and is dropped by the
  // test below.
  const RECT bands[] = {{client.left, client.top, client.right, innerTop},
                        {client.left, innerBottom, client.right, client.bottom},
                        {client.left, innerTop, item.left, innerBottom},
                        {innerRight, innerTop, client.right, innerBottom},
                        {item.right, innerTop, IsRectEmpty(&button) ? item.right : button.left, innerBottom}};
  for (const RECT& band : bands)
    if (band.right > band.left && band.bottom > band.top) out.push_back(MakeFill(band, face));
  // The system's light line just inside the text's rectangle.
  TDarkPrimitive inner = Prim(TDarkPrimitive::Frame, item, face);
  // Only the outline is painted, in the face colour, so the light line disappears and the text
  // stays.
  inner.Hollow = true;
  if (item.right > item.left && item.bottom > item.top) out.push_back(inner);
  // Added last, because the bands reach the client's edge and would cover it.
  TDarkPrimitive frame = Prim(TDarkPrimitive::Frame, client, Lighten(BtnFace(), 160));
  frame.Hollow = true;
  out.push_back(frame);
  return out;
}

namespace {
// a * b / c rounded to the nearest, halves away from zero (c > 0, a, b >= 0).
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) { return (a * b * 2 + c) / (2 * c); }
}  // namespace

// Gives the thumb's two ends measured from the start of the bar, arrow button included. Length
// 200, arrow 17, range 0 to 99, page 10, position 45: the track is 166, the thumb 16.6 rounded to
// 17, the offset 149 * 45 / 90 rounded to 75, so the thumb runs from 92 to 109.
bool DarkScrollThumb(int length, int arrow, int minThumb, int minPos, int maxPos, unsigned page, int pos, int& top,
                     int& bottom) {
  // Set before any early return, so a false answer comes with an empty thumb.
  top = bottom = 0;
  const int track = length - 2 * arrow;
  // Counted in 64 bits because the difference of two int limits can overflow an int.
  const int64_t range = static_cast<int64_t>(maxPos) - minPos + 1;
  // No thumb where there is no track, the range is inverted, or one page already shows everything.
  if (track <= 0 || range <= 0 || (page > 0 && static_cast<int64_t>(page) >= range)) return false;
  // Without a page the thumb is as long as an arrow button.
  int thumb = page ? static_cast<int>(MulDivRound(track, page, range)) : arrow;
  // May lengthen the thumb beyond its share; if it then no longer fits the track, there is no
  // thumb at all.
  thumb = std::max(thumb, minThumb);
  if (thumb > track) return false;
  // The positions a thumb can take: from the minimum to the last one that still shows a full page.
  const int64_t span = range - std::max<int64_t>(page, 1);
  // A position outside the range is held at the nearest end instead of pushing the thumb over an
  // arrow.
  const int64_t at = std::clamp<int64_t>(static_cast<int64_t>(pos) - minPos, 0, std::max<int64_t>(span, 0));
  // The span is 0 when the range is a single position without a page; the thumb then stays at the
  // start and the division is avoided.
  const int offset = span > 0 ? static_cast<int>(MulDivRound(track - thumb, at, span)) : 0;
  top = arrow + offset;
  bottom = top + thumb;
  return true;
}

// Expects thumb ends in the form DarkScrollThumb gives them; equal ends mean no thumb.
TDarkPrimitives DarkScrollBarPrimitives(const RECT& client, bool vertical, int arrow, int thumbTop, int thumbBottom,
                                        bool enabled) {
  const COLORREF track = DarkPaletteColor(COLOR_SCROLLBAR);
  TDarkPrimitives out{MakeFill(client, track)};
  const int length = vertical ? client.bottom - client.top : client.right - client.left;
  // The two arrow buttons share a short bar instead of overlapping: length 20 with arrow 17 gives
  // 10 each. The client must not be inverted, since std::clamp needs an upper limit no lower than
  // 0.
  arrow = std::clamp(arrow, 0, length / 2);
  const COLORREF pen = enabled ? DarkPaletteColor(COLOR_GRAYTEXT) : Lighten(track, 140);
  if (arrow > 0) {
    RECT first = client, second = client;
    if (vertical) {
      first.bottom = client.top + arrow;
      second.top = client.bottom - arrow;
    } else {
      first.right = client.left + arrow;
      second.left = client.right - arrow;
    }
    AppendArrow(out, first, vertical ? 2 : 0, pen);
    AppendArrow(out, second, vertical ? 3 : 1, pen);
  }
  if (enabled && thumbBottom > thumbTop) {
    // One pixel is left free along the bar and two across it: ends 92 and 109 in a vertical bar 17
    // wide give 2,93,15,108.
    RECT thumb = vertical ? RECT{client.left + 2, client.top + thumbTop + 1, client.right - 2, client.top + thumbBottom - 1}
                          : RECT{client.left + thumbTop + 1, client.top + 2, client.left + thumbBottom - 1, client.bottom - 2};
    // The insets can use up a very small thumb, which is then left out.
    if (thumb.right > thumb.left && thumb.bottom > thumb.top) {
      const COLORREF face = Lighten(track, 174);
      out.push_back(MakeRound(thumb, face, face, 4));
    }
  }
  return out;
}

// Tries the sizes from the largest down, so 30 by 26 gives 24. A rectangle below 16 still gets 16,
// and the image then reaches past it.
int DarkCheckImageSize(const RECT& rect) {
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  for (int size : {32, 28, 24, 20, 16})
    if (size <= w && size <= h) return size;
  return 16;
}

// The weights add up to 1, so a grey keeps its value and white stays 255. The blue 0x0070C9 comes
// to 94.6 and is rounded to 95.
uint8_t DarkGrey(uint8_t red, uint8_t green, uint8_t blue) {
  double g = std::nearbyint(0.2125 * red + 0.7154 * green + 0.0721 * blue);
  return static_cast<uint8_t>(std::clamp(g, 0.0, 255.0));
}

// Puts together the image name that DarkCheckImage takes apart again, such as CHECK_ON_20. A part
// or state outside the listed ones gives an empty list.
TDarkPrimitives DarkCheckPrimitives(int part, int state, const RECT& rect) {
  std::string name;
  if (part == 3) {
    if (state == 3 || state == 5 || state == 6 || state == 8) name = "CHECK_ON_";
    else if (state == 1 || state == 2 || state == 4 || state == 7) name = "CHECK_OFF_";
  } else if (part == 2) {
    if (state >= 5 && state <= 8) name = "RADIO_ON_";
    else if (state >= 1 && state <= 4) name = "RADIO_OFF_";
  }
  if (name.empty()) return {};
  const int size = DarkCheckImageSize(rect);
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  TDarkPrimitive p = Prim(TDarkPrimitive::Image);
  // The image keeps its own size and is centred: 20 in a width of 24 starts 2 pixels in.
  p.Rect.left = rect.left + w / 2 - size / 2;
  p.Rect.top = rect.top + h / 2 - size / 2;
  p.Rect.right = p.Rect.left + size;
  p.Rect.bottom = p.Rect.top + size;
  p.Name = name + std::to_string(size);
  // States 4 and 8 use the same picture as their neighbours, drained of colour, so no separate
  // images are needed.
  p.Grey = state == 4 || state == 8;
  return {p};
}

// Returns pixels row by row from the top, or an empty vector for an unknown name. The size may be
// untouched or hold a rejected number then, so test the vector, not the size.
std::vector<uint32_t> DarkCheckImage(const std::string& name, int& size) {
  // Drawn by coverage sampling (4 x 4 per pixel): a rounded square or a disc with a
  // one-pixel rim, and a white tick or dot on the ON images.
  bool check = name.rfind("CHECK_", 0) == 0, radio = name.rfind("RADIO_", 0) == 0;
  if (!check && !radio) return {};
  bool on = name.find("_ON_") != std::string::npos;
  // Text that is not a number gives 0, which the next test rejects together with the sizes not
  // offered.
  size = std::atoi(name.substr(name.rfind('_') + 1).c_str());
  if (size != 16 && size != 20 && size != 24 && size != 28 && size != 32) return {};
  const uint32_t fill = on ? 0x0070C9 : 0x606060, rim = on ? 0x005AA3 : 0x404040, mark = 0xFFFFFF;
  const double n = size, radius = check ? n * 0.2 : n / 2;
  // Moves the point to the nearest spot of the core square between the corner centres and compares
  // the distance with the radius. For a radio button the core shrinks to the centre point, which
  // makes a disc. The inset reduces square and radius together, so an inset of 1 leaves out the
  // rim.
  auto inside = [&](double x, double y, double inset) {
    double lo = inset, hi = n - inset, r = std::max(radius - inset, 0.0);
    if (x < lo || y < lo || x > hi || y > hi) return false;
    double cx = std::clamp(x, lo + r, hi - r), cy = std::clamp(y, lo + r, hi - r);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
  };
  auto onMark = [&](double x, double y) {
    if (radio) {
      double d = (x - n / 2) * (x - n / 2) + (y - n / 2) * (y - n / 2);
      return d <= (n * 0.2) * (n * 0.2);
    }
    // A tick: two strokes (0.25, 0.52)-(0.42, 0.70) and (0.42, 0.70)-(0.76, 0.32).
    auto seg = [&](double ax, double ay, double bx, double by) {
      // The end points are fractions of the image size. The position along the stroke is held
      // between 0 and 1, which gives round ends. The stroke reaches 0.07 of the size to each side,
      // so it is 2.8 pixels thick at size 20.
      ax *= n, ay *= n, bx *= n, by *= n;
      double dx = bx - ax, dy = by - ay, t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
      double px = ax + t * dx - x, py = ay + t * dy - y;
      return px * px + py * py <= (n * 0.07) * (n * 0.07);
    };
    return seg(0.25, 0.52, 0.42, 0.70) || seg(0.42, 0.70, 0.76, 0.32);
  };
  std::vector<uint32_t> px(size * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      // Sums over the 16 samples of a pixel; samples outside the shape add nothing, which yields
      // soft edges.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx) {
          double fx = x + (sx + 0.5) / 4, fy = y + (sy + 0.5) / 4;
          if (!inside(fx, fy, 0)) continue;
          // Outside the inset shape but inside the full one is the rim, and the mark is drawn only
          // within the rim.
          uint32_t c = inside(fx, fy, 1) ? (on && onMark(fx, fy) ? mark : fill) : rim;
          r += (c >> 16) & 0xFF, g += (c >> 8) & 0xFF, b += c & 0xFF, a += 255;
        }
      // Premultiplied: each channel already carries its coverage.
      auto ch = [](double v) { return static_cast<uint32_t>(std::nearbyint(v / 16)); };
      // A pixel with 8 of its 16 samples on the rim colour 0x404040 gets alpha 128 and 32 in each
      // colour channel, the form AlphaBlend needs for per-pixel alpha.
      px[y * size + x] = (ch(a) << 24) | (ch(r) << 16) | (ch(g) << 8) | ch(b);
    }
  return px;
}

// The cache owns the returned bitmap, so callers must not delete it. The lock covers the lookup
// and the creation, not the later use of the handle. On failure the answer is null and the size 0.
HBITMAP DarkCheckBitmap(const std::string& name, bool grey, int& size) {
  struct TEntry {
    TUniqueHBitmap Bitmap;
    int Size = 0;
  };
  // At most the twenty images, each plain and grey.
  static std::mutex lock;
  static std::map<std::pair<std::string, bool>, TEntry> cache;
  const std::lock_guard<std::mutex> guard(lock);
  const auto key = std::make_pair(name, grey);
  if (auto it = cache.find(key); it != cache.end()) {
    size = it->second.Size;
    return it->second.Bitmap.get();
  }
  size = 0;
  int imageSize = 0;
  std::vector<uint32_t> px = DarkCheckImage(name, imageSize);
  if (px.empty()) return nullptr;  // unknown names are not remembered
  if (grey)
    for (auto& c : px) {
      const uint8_t g = DarkGrey((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      // Alpha is kept. The grey is a weighted mean of the premultiplied channels, so it does not
      // exceed alpha and the pixel stays valid for blending.
      c = (c & 0xFF000000u) | (uint32_t(g) << 16) | (uint32_t(g) << 8) | g;
    }
  TUniqueHBitmap bitmap = CreateTopDownDib(px.data(), imageSize, imageSize);
  // Nothing has been stored yet, so the next call tries again.
  if (!bitmap) return nullptr;
  TEntry& entry = cache[key];
  entry.Bitmap = std::move(bitmap);
  entry.Size = imageSize;
  size = imageSize;
  return entry.Bitmap.get();
}

// Paints in list order. The saved state gives the caller back the pen, brush, colours and
// background mode that the cases change.
void PaintDarkPrimitives(HDC dc, const TDarkPrimitives& primitives) {
  const int saved = SaveDC(dc);
  // One glyph font for the glyphs of a height (a scroll bar's two arrows share it).
  HFONT glyphFont = nullptr;
  int glyphHeight = 0;
  for (const auto& p : primitives) {
    switch (p.Kind) {
      case TDarkPrimitive::Fill: {
        SetDCBrushColor(dc, p.Brush);
        FillRect(dc, &p.Rect, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
        break;
      }
      case TDarkPrimitive::Line: {
        // The stock pen and brush take their colour from the device context, so no objects are
        // created or deleted for each primitive.
        SelectObject(dc, GetStockObject(DC_PEN));
        SetDCPenColor(dc, p.Pen);
        MoveToEx(dc, p.Rect.left, p.Rect.top, nullptr);
        LineTo(dc, p.Rect.right, p.Rect.bottom);
        break;
      }
      case TDarkPrimitive::Frame:
      case TDarkPrimitive::RoundFrame: {
        SelectObject(dc, GetStockObject(DC_PEN));
        SetDCPenColor(dc, p.Pen);
        SelectObject(dc, GetStockObject(p.Hollow ? NULL_BRUSH : DC_BRUSH));
        SetDCBrushColor(dc, p.Brush);
        if (p.Kind == TDarkPrimitive::Frame)
          Rectangle(dc, p.Rect.left, p.Rect.top, p.Rect.right, p.Rect.bottom);
        else
          RoundRect(dc, p.Rect.left, p.Rect.top, p.Rect.right, p.Rect.bottom, p.Corner, p.Corner);
        break;
      }
      case TDarkPrimitive::GradientV: {
        // The vertices hold 16-bit colour channels, so each byte is moved to the high half: 0x5C
        // becomes 0x5C00.
        TRIVERTEX v[2] = {
            {p.Rect.left, p.Rect.top, static_cast<COLOR16>(GetRValue(p.Brush) << 8),
             static_cast<COLOR16>(GetGValue(p.Brush) << 8), static_cast<COLOR16>(GetBValue(p.Brush) << 8), 0},
            {p.Rect.right, p.Rect.bottom, static_cast<COLOR16>(GetRValue(p.Brush2) << 8),
             static_cast<COLOR16>(GetGValue(p.Brush2) << 8), static_cast<COLOR16>(GetBValue(p.Brush2) << 8), 0}};
        GRADIENT_RECT gr{0, 1};
        GradientFill(dc, v, 2, &gr, 1, GRADIENT_FILL_RECT_V);
        break;
      }
      case TDarkPrimitive::Glyph: {
        // Negative, so it asks for a character height rather than a cell height. A rectangle 24
        // high gives -16.
        const int height = -(p.Rect.bottom - p.Rect.top) * 2 / 3;
        if (!glyphFont || height != glyphHeight) {
          // The old font can be deleted here because each glyph deselects it after drawing.
          if (glyphFont) DeleteObject(glyphFont);
          glyphFont = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Segoe MDL2 Assets");
          glyphHeight = height;
        }
        HGDIOBJ old = SelectObject(dc, glyphFont);
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, p.Pen);
        RECT r = p.Rect;
        // A single character is passed with its length, so no terminator is needed. Vertical
        // centring works only together with DT_SINGLELINE.
        DrawTextW(dc, &p.Char, 1, &r, p.Centred ? DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP : DT_NOCLIP);
        SelectObject(dc, old);
        break;
      }
      case TDarkPrimitive::Image: {
        int size = 0;
        HBITMAP bmp = DarkCheckBitmap(p.Name, p.Grey, size);
        if (!bmp) break;
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, bmp);
        BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        // The size comes from the bitmap, so only the left and top of the primitive's rectangle
        // matter here and nothing is stretched.
        AlphaBlend(dc, p.Rect.left, p.Rect.top, size, size, mem, 0, 0, size, size, bf);
        // The bitmap must leave this context before it is deleted: it stays in the cache, and a
        // bitmap can be selected into only one context at a time.
        SelectObject(mem, old);
        DeleteDC(mem);
        break;
      }
    }
  }
  RestoreDC(dc, saved);
  if (glyphFont) DeleteObject(glyphFont);
}

// No value means that no colour is chosen here. Class names are compared exactly, except for the
// tool tip's, which ignores case. Tool tips get 0x353535, dark text that fits the palette's white
// COLOR_INFOBK.
std::optional<COLORREF> DarkThemeTextColor(const std::wstring& classList, int part, int state) {
  if (classList == L"DarkMode_CFD::Combobox" || classList == L"DarkMode_CFD::Edit") return std::nullopt;
  if (_wcsicmp(classList.c_str(), L"TOOLTIP") == 0) return DarkPaletteColor(COLOR_INFOTEXT);
  if (classList == L"DarkMode_Explorer::Button") {
    if (part == 1) return std::nullopt;
    // These combinations are grey; other states of the same parts fall through to the white button
    // text.
    if ((part == 3 && (state == 4 || state == 8 || state == 12)) || (part == 2 && (state == 4 || state == 8)) ||
        (part == 4 && state == 2))
      return DarkPaletteColor(COLOR_GRAYTEXT);
  }
  return DarkPaletteColor(COLOR_BTNTEXT);
}

// The counterpart of DarkThemeTextColor for numbered elements, and it always gives a colour.
// Element 0, part 1 is grey in state 4 and takes the button text colour in state 3.
COLORREF ToolkitThemeTextColor(int element, int part, int state) {
  if (element == 19) return DarkPaletteColor(COLOR_INFOTEXT);
  if (element == 7 && part == 14 && (state == 3 || state == 4)) return DarkPaletteColor(COLOR_GRAYTEXT);
  if (element == 0 && part == 1 && state == 4) return DarkPaletteColor(COLOR_GRAYTEXT);
  return DarkPaletteColor(COLOR_BTNTEXT);
}

}  // namespace lorimand

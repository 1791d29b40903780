// The dark look of themed parts: the palette and the Lighten/Darken arithmetic
// against the documented values, each part's primitives (colours and geometry),
// and the parts painted into a bitmap and read back pixel by pixel.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Forms/Forms.Application.h"
#include "FormsTestSupport.h"
#include "GUITestSupport.h"
#include "GUI/Windows.DarkMode.h"
#include "GUI/Windows.DarkTheme.h"
#include "GUI/Windows.ImportPatch.h"

namespace lorimand {
namespace {

constexpr COLORREF Hex(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }
constexpr COLORREF kBack = RGB(1, 2, 3);  // the canvas before drawing

// A 32-bit top-down bitmap with a memory device context; pixels read as COLORREF.
struct TCanvas {
  int W, H;
  HDC Dc;
  HBITMAP Bmp;
  HGDIOBJ Old;
  uint32_t* Bits = nullptr;
  TCanvas(int w, int h) : W(w), H(h) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    Dc = CreateCompatibleDC(nullptr);
    Bmp = CreateDIBSection(Dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&Bits), nullptr, 0);
    Old = SelectObject(Dc, Bmp);
    for (int i = 0; i < w * h; ++i) Bits[i] = 0x010203;
  }
  ~TCanvas() {
    SelectObject(Dc, Old);
    DeleteObject(Bmp);
    DeleteDC(Dc);
  }
  COLORREF At(int x, int y) const {
    GdiFlush();
    uint32_t v = Bits[y * W + x];
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
  }
  void Save(const std::string& name) const {
    TBGRABitmap b(W, H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        COLORREF c = At(x, y);
        b.SetPixel(x, y, TBGRAPixel{GetBValue(c), GetGValue(c), GetRValue(c), 255});
      }
    test::SaveScreenshot(b, name);
  }
};

TEST(DarkTheme, PaletteAndLightenDarkenMatchTheDocumentedValues) {
  const std::pair<int, uint32_t> palette[] = {
      {COLOR_SCROLLBAR, 0x353535}, {COLOR_ACTIVECAPTION, 0x2A82DA}, {COLOR_MENU, 0x2A2A2A},
      {COLOR_WINDOW, 0x2A2A2A},    {COLOR_WINDOWFRAME, 0x141414},   {COLOR_WINDOWTEXT, 0xFFFFFF},
      {COLOR_HIGHLIGHT, 0x2A82DA}, {COLOR_HIGHLIGHTTEXT, 0xFFFFFF}, {COLOR_BTNFACE, 0x353535},
      {COLOR_BTNSHADOW, 0x232323}, {COLOR_GRAYTEXT, 0xA0A0A0},      {COLOR_BTNTEXT, 0xFFFFFF},
      {COLOR_BTNHIGHLIGHT, 0x424242}, {COLOR_3DDKSHADOW, 0x141414}, {COLOR_3DLIGHT, 0x282828},
      {COLOR_INFOTEXT, 0x353535},  {COLOR_INFOBK, 0xFFFFFF},        {25, 0x000000},
      {COLOR_HOTLIGHT, 0x424242},  {COLOR_MENUHILIGHT, 0x2A82DA},   {COLOR_MENUBAR, 0x2A2A2A},
      {31, 0x353535},              {32, 0},                         {-1, 0}};
  for (auto [index, rgb] : palette) EXPECT_EQ(DarkPaletteColor(index), Hex(rgb)) << index;
  EXPECT_EQ(DarkPaletteColor(COLOR_GRADIENTACTIVECAPTION), GetSysColor(COLOR_GRADIENTACTIVECAPTION));

  const COLORREF face = Hex(0x353535);
  const std::pair<int, uint32_t> lighten[] = {{104, 0x373737}, {116, 0x3D3D3D}, {117, 0x3E3E3E}, {124, 0x424242},
                                              {140, 0x4A4A4A}, {146, 0x4D4D4D}, {158, 0x545454}, {160, 0x555555},
                                              {164, 0x575757}, {166, 0x585858}, {174, 0x5C5C5C}, {176, 0x5D5D5D},
                                              {200, 0x6A6A6A}};
  for (auto [p, rgb] : lighten) EXPECT_EQ(Lighten(face, p), Hex(rgb)) << "Lighten " << p;
  EXPECT_EQ(Darken(face, 116), Hex(0x2E2E2E));
  EXPECT_EQ(Darken(face, 140), Hex(0x262626));
  // Below 100 each turns into the other; 0 and less leave the colour.
  EXPECT_EQ(Lighten(face, 50), Darken(face, 200));
  EXPECT_EQ(Darken(face, 50), Lighten(face, 200));
  EXPECT_EQ(Lighten(face, 0), face);
  EXPECT_EQ(Darken(face, -5), face);
  // A saturated colour keeps its hue; the value is capped at full.
  EXPECT_EQ(Lighten(Hex(0x2A82DA), 1000), Hex(0x3198FF));
  EXPECT_EQ(DarkGrey(255, 255, 255), 255);
  EXPECT_EQ(DarkGrey(0x00, 0x70, 0xC9), 95);  // 94.617
}

TEST(DarkTheme, EdgesFollowTheRaisedAndSunkenColours) {
  const COLORREF light = Hex(0x424242), dark = Hex(0x232323);
  RECT adjusted;
  bool drawn;
  auto prims = DarkEdgePrimitives(RECT{0, 0, 10, 10}, EDGE_SUNKEN, BF_RECT | BF_ADJUST, adjusted, drawn);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(adjusted.left, 2);
  EXPECT_EQ(adjusted.top, 2);
  EXPECT_EQ(adjusted.right, 8);
  EXPECT_EQ(adjusted.bottom, 8);
  ASSERT_EQ(prims.size(), 8u);
  // Outer on (0, 0)-(9, 9), inner on (1, 1)-(8, 8); sunken: dark top-left.
  EXPECT_EQ(prims[0].Rect.left, 0);
  EXPECT_EQ(prims[0].Rect.bottom, 9);
  EXPECT_EQ(prims[0].Pen, dark);
  EXPECT_EQ(prims[2].Pen, light);
  EXPECT_EQ(prims[4].Rect.left, 1);
  EXPECT_EQ(prims[7].Rect.right, 8);

  TCanvas c(10, 10);
  PaintDarkPrimitives(c.Dc, prims);
  c.Save("dark-edge-sunken");
  EXPECT_EQ(c.At(0, 4), dark);   // outer left
  EXPECT_EQ(c.At(4, 0), dark);   // outer top
  EXPECT_EQ(c.At(9, 4), light);  // outer right
  EXPECT_EQ(c.At(4, 9), light);  // outer bottom
  EXPECT_EQ(c.At(1, 4), dark);   // inner left (sunken inner: dark top-left)
  EXPECT_EQ(c.At(8, 4), light);  // inner right
  EXPECT_EQ(c.At(4, 4), kBack);  // no fill

  // Raised: light top-left; without BF_ADJUST the rectangle stays; empty draws nothing.
  prims = DarkEdgePrimitives(RECT{0, 0, 10, 10}, EDGE_RAISED, BF_LEFT | BF_TOP, adjusted, drawn);
  ASSERT_EQ(prims.size(), 4u);
  EXPECT_EQ(prims[0].Pen, light);
  EXPECT_EQ(adjusted.right, 10);
  prims = DarkEdgePrimitives(RECT{5, 5, 5, 9}, EDGE_SUNKEN, BF_RECT, adjusted, drawn);
  EXPECT_FALSE(drawn);
  EXPECT_TRUE(prims.empty());
}

TEST(DarkTheme, TrackBarChannelIsARoundedDarkBar) {
  TCanvas c(60, 12);
  PaintDarkPrimitives(c.Dc, DarkTrackBarChannelPrimitives(RECT{2, 2, 58, 10}));
  EXPECT_EQ(c.At(30, 2), DarkPaletteColor(COLOR_BTNSHADOW));  // the frame
  EXPECT_EQ(c.At(30, 9), DarkPaletteColor(COLOR_BTNSHADOW));
  EXPECT_EQ(c.At(30, 5), Hex(0x353535));                      // the face
  EXPECT_EQ(c.At(2, 2), kBack);                               // rounded corners leave the canvas
  EXPECT_EQ(c.At(57, 9), kBack);
  EXPECT_EQ(c.At(1, 5), kBack);
}

TEST(DarkTheme, HeaderTabMenuAndToolButtonPixels) {
  TCanvas c(200, 120);
  // Header items: normal (state 1), hot (2) and pressed (3: drawn as normal).
  PaintDarkPrimitives(c.Dc, DarkHeaderPrimitives(1, 1, RECT{0, 0, 40, 20}));
  PaintDarkPrimitives(c.Dc, DarkHeaderPrimitives(1, 2, RECT{40, 0, 80, 20}));
  PaintDarkPrimitives(c.Dc, DarkHeaderPrimitives(1, 3, RECT{80, 0, 120, 20}));
  EXPECT_EQ(c.At(10, 0), Hex(0x575757));   // top line Lighten 164
  EXPECT_EQ(c.At(10, 19), Hex(0x262626));  // bottom line Darken 140
  EXPECT_EQ(c.At(39, 10), Hex(0x373737));  // right line Lighten 104
  EXPECT_EQ(c.At(38, 10), Hex(0x545454));  // beside it Lighten 158
  // Below the top line the gradient is within a step of its top colour.
  EXPECT_NEAR(GetRValue(c.At(10, 1)), 0x42, 1);  // Lighten 124
  EXPECT_NEAR(GetRValue(c.At(50, 1)), 0x5C, 1);  // hot: Lighten 174
  EXPECT_EQ(c.At(90, 1), c.At(10, 1));     // pressed draws the normal gradient
  EXPECT_EQ(c.At(90, 10), c.At(10, 10));
  int g = GetRValue(c.At(10, 17));         // towards Lighten 116 (#3D) at the bottom
  EXPECT_GE(g, 0x3D);
  EXPECT_LT(g, 0x42);
  // Header part 3 (right of the last item) has no right-hand lines.
  PaintDarkPrimitives(c.Dc, DarkHeaderPrimitives(3, 1, RECT{120, 0, 160, 20}));
  EXPECT_EQ(c.At(159, 10), c.At(130, 10));

  // Tabs: normal (1), hot (2), selected (3) of part 1 at y 30..50.
  PaintDarkPrimitives(c.Dc, DarkTabPrimitives(1, 1, RECT{0, 30, 40, 50}));
  PaintDarkPrimitives(c.Dc, DarkTabPrimitives(1, 2, RECT{40, 30, 80, 50}));
  PaintDarkPrimitives(c.Dc, DarkTabPrimitives(1, 3, RECT{80, 30, 120, 50}));
  EXPECT_EQ(c.At(20, 40), Hex(0x3E3E3E));  // Lighten 117
  EXPECT_EQ(c.At(60, 40), Hex(0x6A6A6A));  // Lighten 200
  EXPECT_EQ(c.At(100, 40), Hex(0x5D5D5D)); // Lighten 176
  EXPECT_EQ(c.At(39, 40), Hex(0x555555));  // right line Lighten 160
  EXPECT_EQ(c.At(20, 30), Hex(0x555555));  // top line
  EXPECT_EQ(c.At(80, 40), Hex(0x555555));  // selected part 1: left line
  EXPECT_EQ(c.At(100, 49), kBack);         // selected: bottom row left open (one less, shrunk)
  // Pane: base inside a Lighten 160 frame.
  PaintDarkPrimitives(c.Dc, DarkTabPrimitives(9, 1, RECT{120, 30, 160, 50}));
  EXPECT_EQ(c.At(120, 40), Hex(0x555555));
  EXPECT_EQ(c.At(140, 40), Hex(0x353535));

  // Menu: bar background hot = highlight, else #2D2D2D; separator line in the middle.
  PaintDarkPrimitives(c.Dc, DarkMenuPrimitives(7, 2, RECT{0, 60, 40, 80}));
  PaintDarkPrimitives(c.Dc, DarkMenuPrimitives(14, 1, RECT{40, 60, 80, 80}));
  PaintDarkPrimitives(c.Dc, DarkMenuPrimitives(15, 1, RECT{80, 60, 120, 70}));
  PaintDarkPrimitives(c.Dc, DarkMenuPrimitives(12, 1, RECT{120, 60, 140, 80}));
  EXPECT_EQ(c.At(20, 70), Hex(0x2A82DA));
  EXPECT_EQ(c.At(60, 70), Hex(0x2D2D2D));
  EXPECT_EQ(c.At(100, 65), Hex(0x707070));
  EXPECT_EQ(c.At(100, 62), Hex(0x2D2D2D));
  EXPECT_EQ(c.At(130, 70), Hex(0x515151));
  EXPECT_TRUE(DarkMenuPrimitives(1, 1, RECT{0, 0, 10, 10}).empty());
  // An owner-drawn item's marks, in #D4D4D4 inside their boxes: the tick and the
  // radio dot centred in a 22-pixel gutter, the submenu arrow in its own square.
  {
    TCanvas m(80, 24);
    const RECT tick{0, 0, 22, 22}, dot{22, 0, 44, 22}, arrow{44, 0, 66, 22};
    PaintDarkPrimitives(m.Dc, DarkMenuCheckPrimitives(tick, false));
    PaintDarkPrimitives(m.Dc, DarkMenuCheckPrimitives(dot, true));
    PaintDarkPrimitives(m.Dc, DarkMenuArrowPrimitives(arrow));
    auto marked = [&](const RECT& r) {
      int n = 0;
      for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) n += m.At(x, y) == Hex(0xD4D4D4);
      return n;
    };
    EXPECT_GT(marked(RECT{5, 5, 17, 17}), 12) << "the tick";
    EXPECT_EQ(marked(tick), marked(RECT{5, 5, 17, 17})) << "the tick stays near the middle";
    EXPECT_EQ(m.At(33, 11), Hex(0xD4D4D4)) << "the dot's middle";
    EXPECT_GT(marked(arrow), 6) << "the arrow";
    EXPECT_EQ(m.At(70, 11), kBack);
  }

  // Tool buttons: normal is the plain face; hot, pressed, checked have two frames.
  PaintDarkPrimitives(c.Dc, DarkToolButtonPrimitives(1, 1, RECT{0, 90, 30, 120}));
  PaintDarkPrimitives(c.Dc, DarkToolButtonPrimitives(1, 2, RECT{30, 90, 60, 120}));
  PaintDarkPrimitives(c.Dc, DarkToolButtonPrimitives(1, 3, RECT{60, 90, 90, 120}));
  PaintDarkPrimitives(c.Dc, DarkToolButtonPrimitives(1, 5, RECT{90, 90, 120, 120}));
  PaintDarkPrimitives(c.Dc, DarkToolButtonPrimitives(1, 4, RECT{120, 90, 150, 120}));
  EXPECT_EQ(c.At(0, 105), Hex(0x353535));
  EXPECT_EQ(c.At(45, 105), Hex(0x3D3D3D));   // hot fill Lighten 116
  EXPECT_EQ(c.At(30, 105), Hex(0x262626));   // outer frame Darken 140
  EXPECT_EQ(c.At(31, 105), Hex(0x4A4A4A));   // inner frame Lighten 140
  EXPECT_EQ(c.At(75, 105), Hex(0x2E2E2E));   // pressed Darken 116
  EXPECT_EQ(c.At(105, 105), Hex(0x4D4D4D));  // checked Lighten 146
  EXPECT_EQ(c.At(120, 105), Hex(0x353535));  // disabled: no frame
  c.Save("dark-parts");
}

// A comctl32 tool bar's buttons drawn dark: the state each is drawn in, where its
// image and caption go, and its separators.
TEST(DarkTheme, ToolBarButtonStatesLayoutAndSeparators) {
  struct TState {
    bool Enabled, Pressed, Checked, Hot;
    int Want;
  } states[] = {
      {true, false, false, false, 1},  {true, false, false, true, 2},  {true, true, false, false, 3},
      {true, true, false, true, 3},    {true, true, true, true, 3},    {true, false, true, false, 5},
      {true, false, true, true, 5},    // a checked button keeps its face under the pointer
      {false, false, false, false, 4}, {false, true, true, true, 4},
  };
  for (const auto& t : states)
    EXPECT_EQ(DarkToolButtonState(t.Enabled, t.Pressed, t.Checked, t.Hot), t.Want)
        << t.Enabled << t.Pressed << t.Checked << t.Hot;

  // The main window's buttons: 60 x 48 at (100, 2), 24-pixel images, padding 7 x 6.
  struct TLayout {
    bool HasImage, List, Pressed;
    RECT Image, Text;
  } layouts[] = {
      {true, false, false, {118, 5, 142, 29}, {100, 30, 160, 50}},
      {true, false, true, {119, 6, 143, 30}, {101, 31, 161, 51}},
      {false, false, false, {130, 5, 130, 5}, {100, 2, 160, 50}},
      {true, true, false, {103, 14, 127, 38}, {130, 2, 160, 50}},
      {false, true, false, {100, 26, 100, 26}, {100, 2, 160, 50}},
  };
  for (const auto& t : layouts) {
    const TToolButtonLayout l =
        DarkToolButtonLayout(RECT{100, 2, 160, 50}, SIZE{24, 24}, t.HasImage, t.List, SIZE{7, 6}, t.Pressed);
    const std::string what = std::string(t.HasImage ? "image" : "no image") + (t.List ? ", list" : "") +
                             (t.Pressed ? ", pressed" : "");
    EXPECT_TRUE(EqualRect(&l.Image, &t.Image)) << what << ": image " << l.Image.left << "," << l.Image.top << " "
                                               << l.Image.right << "," << l.Image.bottom;
    EXPECT_TRUE(EqualRect(&l.Text, &t.Text)) << what << ": text " << l.Text.left << "," << l.Text.top << " "
                                             << l.Text.right << "," << l.Text.bottom;
  }

  // A separator 8 x 48: the face, an etched line (Darken 140, Lighten 140) at x 3
  // and 4, three pixels short of either end.
  TCanvas c(8, 48);
  PaintDarkPrimitives(c.Dc, DarkToolBarSeparatorPrimitives(RECT{0, 0, 8, 48}));
  EXPECT_EQ(c.At(3, 24), Hex(0x262626));
  EXPECT_EQ(c.At(4, 24), Hex(0x4A4A4A));
  EXPECT_EQ(c.At(3, 3), Hex(0x262626));
  EXPECT_EQ(c.At(3, 44), Hex(0x262626));
  for (int y : {0, 2, 45, 47}) EXPECT_EQ(c.At(3, y), Hex(0x353535)) << y;
  for (int x : {0, 2, 5, 7}) EXPECT_EQ(c.At(x, 24), Hex(0x353535)) << x;
  // Too small for a line: the face only.
  EXPECT_EQ(DarkToolBarSeparatorPrimitives(RECT{0, 0, 8, 6}).size(), 1u);
  EXPECT_EQ(DarkToolBarSeparatorPrimitives(RECT{0, 0, 1, 48}).size(), 1u);
}

TEST(DarkTheme, CheckAndRadioImagesByStateAndSize) {
  struct TCase {
    int Part, State, W, H;
    const char* Name;  // nullptr: nothing drawn
    int X, Y;
    bool Grey;
  } cases[] = {
      {3, 1, 25, 30, "CHECK_OFF_24", 0, 3, false},
      {3, 3, 15, 15, "CHECK_ON_16", -1, -1, false},   // pressed unchecked shows the result: ON
      {3, 5, 32, 32, "CHECK_ON_32", 0, 0, false},
      {3, 7, 20, 20, "CHECK_OFF_20", 0, 0, false},    // pressed checked shows OFF
      {3, 8, 20, 20, "CHECK_ON_20", 0, 0, true},
      {3, 4, 28, 40, "CHECK_OFF_28", 0, 6, true},
      {3, 10, 20, 20, nullptr, 0, 0, false},          // mixed: nothing
      {2, 3, 20, 20, "RADIO_OFF_20", 0, 0, false},    // no swap for radios
      {2, 6, 20, 20, "RADIO_ON_20", 0, 0, false},
      {2, 8, 16, 16, "RADIO_ON_16", 0, 0, true},
      {1, 1, 20, 20, nullptr, 0, 0, false},
  };
  for (const auto& t : cases) {
    auto p = DarkCheckPrimitives(t.Part, t.State, RECT{0, 0, t.W, t.H});
    if (!t.Name) {
      EXPECT_TRUE(p.empty()) << t.Part << "/" << t.State;
      continue;
    }
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].Name, t.Name);
    EXPECT_EQ(p[0].Rect.left, t.X) << t.Name;
    EXPECT_EQ(p[0].Rect.top, t.Y) << t.Name;
    EXPECT_EQ(p[0].Grey, t.Grey) << t.Name;
  }

  // Painted: the fill colour, the white mark of ON images, the grey of disabled ones.
  TCanvas c(130, 32);
  PaintDarkPrimitives(c.Dc, DarkCheckPrimitives(3, 5, RECT{0, 0, 32, 32}));
  PaintDarkPrimitives(c.Dc, DarkCheckPrimitives(3, 1, RECT{32, 0, 64, 32}));
  PaintDarkPrimitives(c.Dc, DarkCheckPrimitives(3, 8, RECT{64, 0, 96, 32}));
  PaintDarkPrimitives(c.Dc, DarkCheckPrimitives(2, 5, RECT{96, 0, 128, 32}));
  c.Save("dark-check-radio");
  EXPECT_EQ(c.At(3, 8), Hex(0x0070C9));          // ON fill
  EXPECT_EQ(c.At(13, 22), Hex(0xFFFFFF));        // the tick
  EXPECT_EQ(c.At(32 + 16, 16), Hex(0x606060));   // OFF fill
  EXPECT_EQ(c.At(32 + 16, 0), Hex(0x404040));    // OFF rim
  EXPECT_EQ(c.At(64 + 3, 8), RGB(95, 95, 95));   // disabled ON: grey of #0070C9
  EXPECT_EQ(c.At(96 + 16, 16), Hex(0xFFFFFF));   // radio dot
  EXPECT_EQ(c.At(96 + 16, 4), Hex(0x0070C9));
  EXPECT_EQ(c.At(96 + 1, 1), kBack);             // outside the disc
  int size = 0;
  EXPECT_TRUE(DarkCheckImage("CHECK_ON_17", size).empty());
  EXPECT_TRUE(DarkCheckImage("BOGUS", size).empty());
}

// The check and radio images are built once per name and grey flag: painting asks
// the cache, which answers the same bitmap every time, holding the image's pixels
// (greyed for disabled states).
TEST(DarkTheme, CheckImagesAreBuiltOnceAndReused) {
  for (const char* name : {"CHECK_ON_16", "CHECK_OFF_24", "RADIO_ON_32", "RADIO_OFF_20"})
    for (bool grey : {false, true}) {
      SCOPED_TRACE(std::string(name) + (grey ? " grey" : ""));
      int size = 0, again = 0, imageSize = 0;
      HBITMAP first = DarkCheckBitmap(name, grey, size);
      ASSERT_NE(first, nullptr);
      EXPECT_EQ(DarkCheckBitmap(name, grey, again), first);
      EXPECT_EQ(again, size);
      const std::vector<uint32_t> image = DarkCheckImage(name, imageSize);
      EXPECT_EQ(size, imageSize);
      DIBSECTION section{};
      ASSERT_EQ(GetObjectW(first, sizeof section, &section), static_cast<int>(sizeof section));
      ASSERT_EQ(section.dsBm.bmWidth, size);
      const auto* bits = static_cast<const uint32_t*>(section.dsBm.bmBits);
      ASSERT_NE(bits, nullptr);
      if (!grey) {
        EXPECT_TRUE(std::equal(image.begin(), image.end(), bits));
        continue;
      }
      // Greyed: the image's coverage kept, every pixel a grey no brighter than its
      // coverage (still premultiplied).
      for (size_t i = 0; i < image.size(); ++i) {
        const uint32_t v = bits[i], a = v >> 24, r = (v >> 16) & 0xFF, g = (v >> 8) & 0xFF, b = v & 0xFF;
        ASSERT_EQ(a, image[i] >> 24) << i;
        ASSERT_TRUE(r == g && g == b) << i << ": " << std::hex << v;
        ASSERT_LE(r, a) << i;
      }
    }
  // Fully covered pixels, plain and greyed: the grey is 0.2125 R + 0.7154 G +
  // 0.0721 B, worked out by hand (#0070C9: 94.62; #005AA3: 76.14).
  const struct TGreyed {
    const char* Name;
    int X, Y;
    uint32_t Plain, Grey;
  } greyed[] = {
      {"CHECK_ON_16", 8, 2, 0xFF0070C9, 0xFF5F5F5F},   // fill
      {"CHECK_ON_16", 8, 0, 0xFF005AA3, 0xFF4C4C4C},   // rim
      {"CHECK_ON_32", 13, 22, 0xFFFFFFFF, 0xFFFFFFFF}, // the tick
      {"CHECK_OFF_24", 12, 2, 0xFF606060, 0xFF606060}, // a grey stays itself
      {"CHECK_OFF_24", 12, 0, 0xFF404040, 0xFF404040},
      {"RADIO_ON_32", 16, 2, 0xFF0070C9, 0xFF5F5F5F},
  };
  for (const auto& t : greyed) {
    int plainSize = 0, greySize = 0;
    DIBSECTION plain{}, grey{};
    ASSERT_TRUE(GetObjectW(DarkCheckBitmap(t.Name, false, plainSize), sizeof plain, &plain));
    ASSERT_TRUE(GetObjectW(DarkCheckBitmap(t.Name, true, greySize), sizeof grey, &grey));
    const size_t at = static_cast<size_t>(t.Y) * plainSize + t.X;
    EXPECT_EQ(static_cast<const uint32_t*>(plain.dsBm.bmBits)[at], t.Plain) << t.Name << " " << t.X << "," << t.Y;
    EXPECT_EQ(static_cast<const uint32_t*>(grey.dsBm.bmBits)[at], t.Grey) << t.Name << " " << t.X << "," << t.Y;
  }
  int size = 0;
  EXPECT_NE(DarkCheckBitmap("CHECK_ON_16", false, size), DarkCheckBitmap("CHECK_ON_16", true, size));
  EXPECT_NE(DarkCheckBitmap("CHECK_ON_16", false, size), DarkCheckBitmap("CHECK_ON_20", false, size));
  EXPECT_EQ(DarkCheckBitmap("CHECK_ON_17", false, size), nullptr);
  EXPECT_EQ(DarkCheckBitmap("BOGUS", true, size), nullptr);
  EXPECT_EQ(size, 0);

  // Painted twice from the cache: the same pixels both times, and a paint between
  // two others (the bitmap is selected into a memory context only while it draws).
  TCanvas a(64, 32), b(64, 32);
  for (TCanvas* c : {&a, &b}) {
    PaintDarkPrimitives(c->Dc, DarkCheckPrimitives(3, 5, RECT{0, 0, 32, 32}));
    PaintDarkPrimitives(c->Dc, DarkCheckPrimitives(3, 8, RECT{32, 0, 64, 32}));
  }
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(a.At(x, y), b.At(x, y)) << x << "," << y;
  EXPECT_EQ(a.At(3, 8), Hex(0x0070C9));
  EXPECT_EQ(a.At(32 + 3, 8), RGB(95, 95, 95));
}

TEST(DarkTheme, SpinButtonArrowsFitTheirHalves) {
  struct TFit {
    int Base, Depth, WantBase, WantDepth;
  } fits[] = {
      {9, 10, 9, 5},   // t = 5 fits: depth 5
      {10, 10, 11, 6}, // t = 5.5 -> 6
      {12, 10, 11, 6}, // t = 6.5 -> 6 (half to even)
      {20, 4, 7, 4},   // t = 10.5 > 4: base 7, depth 4
      {3, 1, 5, 3},    // minimums
  };
  for (const auto& f : fits) {
    int base = f.Base, depth = f.Depth;
    FitArrowSize(base, depth);
    EXPECT_EQ(base, f.WantBase) << f.Base << "," << f.Depth;
    EXPECT_EQ(depth, f.WantDepth) << f.Base << "," << f.Depth;
  }

  // A vertical spin of 16 x 30: two framed halves, an up arrow with its widest row at
  // the bottom and a down arrow with its widest row at the top, in BTNTEXT.
  TCanvas c(16, 30);
  RECT client{0, 0, 16, 30};
  PaintDarkPrimitives(c.Dc, DarkUpDownPrimitives(client, false, true, client));
  c.Save("dark-spin");
  EXPECT_EQ(c.At(8, 0), Hex(0x262626));   // outer frame, top
  EXPECT_EQ(c.At(8, 1), Hex(0x5C5C5C));   // inner frame
  EXPECT_EQ(c.At(8, 15), Hex(0x262626));  // lower half's frame
  int upWhite = 0, downWhite = 0;
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 16; ++x) upWhite += c.At(x, y) == Hex(0xFFFFFF);
  for (int y = 15; y < 30; ++y)
    for (int x = 0; x < 16; ++x) downWhite += c.At(x, y) == Hex(0xFFFFFF);
  EXPECT_GT(upWhite, 4);
  EXPECT_EQ(upWhite, downWhite);
  // Disabled: grey arrows; only the halves meeting the paint rectangle are drawn.
  auto prims = DarkUpDownPrimitives(client, false, false, RECT{0, 20, 16, 30});
  ASSERT_GT(prims.size(), 3u);
  EXPECT_EQ(prims.back().Pen, Hex(0xA0A0A0));
  EXPECT_EQ(prims[1].Rect.top, 15);  // the lower half only
}

// The thumb is placed as the system's own scroll bar places it (read back from a
// real scroll-bar control for a table of ranges, pages and positions).
TEST(DarkTheme, ScrollThumbSitsWhereTheSystemPutsIt) {
  HWND bar = CreateWindowExW(0, L"ScrollBar", L"", WS_POPUP | SBS_VERT, 0, 0, 17, 240, nullptr, nullptr, nullptr,
                             nullptr);
  ASSERT_NE(bar, nullptr);
  struct TCase {
    int Min, Max;
    unsigned Page;
    int Pos;
  } cases[] = {{0, 99, 20, 0},  {0, 99, 20, 40},   {0, 99, 20, 80},    {0, 999, 10, 500}, {0, 999, 0, 999},
               {10, 59, 25, 20}, {0, 1999, 50, 1950}, {0, 9, 3, 7},        {0, 99, 99, 1},    {-50, 50, 10, -20}};
  // The arrows are as long as the bar is broad; the shortest thumb is what the
  // system shows for a page too small to show.
  const int arrow = GetSystemMetrics(SM_CYVSCROLL);
  SCROLLINFO tiny{sizeof tiny, SIF_ALL, 0, 1000000, 1, 0, 0};
  SetScrollInfo(bar, SB_CTL, &tiny, FALSE);
  SCROLLBARINFO shortest{};
  shortest.cbSize = sizeof shortest;
  ASSERT_TRUE(GetScrollBarInfo(bar, OBJID_CLIENT, &shortest));
  EXPECT_EQ(shortest.xyThumbTop, arrow);
  const int minThumb = shortest.xyThumbBottom - shortest.xyThumbTop;
  ASSERT_GT(minThumb, 0);
  for (const auto& c : cases) {
    SCROLLINFO si{sizeof si, SIF_ALL, c.Min, c.Max, c.Page, c.Pos, 0};
    SetScrollInfo(bar, SB_CTL, &si, FALSE);
    si.fMask = SIF_ALL;
    ASSERT_TRUE(GetScrollInfo(bar, SB_CTL, &si));  // the position as the system kept it
    SCROLLBARINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetScrollBarInfo(bar, OBJID_CLIENT, &info));
    int top = -1, bottom = -1;
    const bool shown = DarkScrollThumb(240, arrow, minThumb, si.nMin, si.nMax, si.nPage, si.nPos, top, bottom);
    const std::string label = std::to_string(c.Min) + ".." + std::to_string(c.Max) + " page " +
                              std::to_string(c.Page) + " at " + std::to_string(c.Pos);
    EXPECT_EQ(shown, info.xyThumbBottom > info.xyThumbTop) << label;
    if (!shown) continue;
    EXPECT_EQ(top, info.xyThumbTop) << label;
    EXPECT_EQ(bottom, info.xyThumbBottom) << label;
  }
  DestroyWindow(bar);
  // Nothing to scroll, or no room for the thumb: none.
  int top, bottom;
  EXPECT_FALSE(DarkScrollThumb(240, 17, 8, 0, 0, 1, 0, top, bottom));
  EXPECT_FALSE(DarkScrollThumb(240, 17, 8, 0, 99, 100, 0, top, bottom));
  EXPECT_FALSE(DarkScrollThumb(30, 17, 8, 0, 99, 10, 0, top, bottom));
  EXPECT_FALSE(DarkScrollThumb(40, 17, 8, 5, 4, 0, 0, top, bottom));
}

TEST(DarkTheme, ScrollBarAndComboBoxPartsPixels) {
  const COLORREF track = Hex(0x353535), thumb = Hex(0x5C5C5C), grey = Hex(0xA0A0A0);
  // A vertical bar 17 x 120: arrows of 17, thumb from 40 to 70.
  TCanvas v(17, 120);
  PaintDarkPrimitives(v.Dc, DarkScrollBarPrimitives(RECT{0, 0, 17, 120}, true, 17, 40, 70, true));
  v.Save("dark-scrollbar-vertical");
  EXPECT_EQ(v.At(8, 30), track);
  EXPECT_EQ(v.At(8, 90), track);
  EXPECT_EQ(v.At(8, 55), thumb);
  EXPECT_EQ(v.At(1, 55), track);  // two pixels in from the sides
  EXPECT_EQ(v.At(2, 55), thumb);
  EXPECT_EQ(v.At(8, 40), track);  // one pixel in from each end
  EXPECT_EQ(v.At(8, 41), thumb);
  EXPECT_EQ(v.At(8, 69), track);
  // The up arrow: its widest row lowest; the down arrow the mirror image.
  auto rowGrey = [&](const TCanvas& c, int y) {
    int n = 0;
    for (int x = 0; x < c.W; ++x) n += c.At(x, y) == grey;
    return n;
  };
  int upWidest = 0, upRow = -1, downWidest = 0, downRow = -1;
  for (int y = 0; y < 17; ++y)
    if (rowGrey(v, y) > upWidest) upWidest = rowGrey(v, y), upRow = y;
  for (int y = 103; y < 120; ++y)
    if (rowGrey(v, y) > downWidest) downWidest = rowGrey(v, y), downRow = y;
  // Half of 17 fitted: base 7, depth 4, from row 6 to row 9 of each button.
  EXPECT_EQ(upWidest, 7);
  EXPECT_EQ(downWidest, upWidest);
  EXPECT_EQ(upRow, 9);
  EXPECT_EQ(downRow, 103 + 6);
  EXPECT_EQ(rowGrey(v, upRow - 3), 1);  // the tips
  EXPECT_EQ(rowGrey(v, downRow + 3), 1);
  // Disabled: dimmed arrows, no thumb.
  TCanvas d(17, 120);
  PaintDarkPrimitives(d.Dc, DarkScrollBarPrimitives(RECT{0, 0, 17, 120}, true, 17, 40, 70, false));
  EXPECT_EQ(d.At(8, 55), track);
  int dim = 0;
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 17; ++x) dim += d.At(x, y) == Lighten(track, 140);
  EXPECT_GT(dim, 10);
  // Horizontal: left and right arrows, thumb across.
  TCanvas h(120, 17);
  PaintDarkPrimitives(h.Dc, DarkScrollBarPrimitives(RECT{0, 0, 120, 17}, false, 17, 50, 80, true));
  h.Save("dark-scrollbar-horizontal");
  EXPECT_EQ(h.At(65, 8), thumb);
  EXPECT_EQ(h.At(65, 1), track);
  int leftGrey = 0, rightGrey = 0;
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 17; ++x) leftGrey += h.At(x, y) == grey, rightGrey += h.At(119 - x, y) == grey;
  EXPECT_EQ(leftGrey, 12);  // columns of 6, 4 and 2 (the tip's column is empty)
  EXPECT_EQ(rightGrey, leftGrey);

  // Push buttons: normal, pressed, disabled and default.
  TCanvas pb(200, 24);
  PaintDarkPrimitives(pb.Dc, DarkPushButtonPrimitives(RECT{0, 0, 48, 24}, false, true, false));
  PaintDarkPrimitives(pb.Dc, DarkPushButtonPrimitives(RECT{50, 0, 98, 24}, true, true, false));
  PaintDarkPrimitives(pb.Dc, DarkPushButtonPrimitives(RECT{100, 0, 148, 24}, false, false, false));
  PaintDarkPrimitives(pb.Dc, DarkPushButtonPrimitives(RECT{150, 0, 198, 24}, false, true, true));
  pb.Save("dark-push-buttons");
  EXPECT_EQ(pb.At(24, 12), Hex(0x3E3E3E));
  EXPECT_EQ(pb.At(74, 12), Hex(0x2E2E2E));
  EXPECT_EQ(pb.At(124, 12), Hex(0x353535));
  EXPECT_EQ(pb.At(24, 0), Hex(0x262626));   // outer line
  EXPECT_EQ(pb.At(24, 1), Hex(0x4A4A4A));   // inner line
  EXPECT_EQ(pb.At(174, 0), Hex(0x2A82DA));  // the default button's outer line
  EXPECT_EQ(pb.At(0, 0), Hex(0x353535));    // outside the rounded corner: the face

  // The drop-down button: raised face, sunk while pressed, edge line, white arrow
  // (grey when disabled).
  TCanvas b(60, 22);
  PaintDarkPrimitives(b.Dc, DarkComboButtonPrimitives(RECT{0, 0, 18, 22}, false, true));
  PaintDarkPrimitives(b.Dc, DarkComboButtonPrimitives(RECT{20, 0, 38, 22}, true, true));
  PaintDarkPrimitives(b.Dc, DarkComboButtonPrimitives(RECT{40, 0, 58, 22}, false, false));
  EXPECT_EQ(b.At(0, 5), Hex(0x555555));
  EXPECT_EQ(b.At(3, 2), Hex(0x3E3E3E));
  EXPECT_EQ(b.At(23, 2), Hex(0x2E2E2E));
  int white = 0, greyArrow = 0;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 18; ++x) white += b.At(x, y) == Hex(0xFFFFFF), greyArrow += b.At(40 + x, y) == grey;
  EXPECT_GT(white, 8);
  EXPECT_EQ(greyArrow, white);

  // The rest of a combo box: frame, bands and the text's outer pixels in the face;
  // the text's inside is left to the system.
  TCanvas f(100, 24);
  const RECT item{3, 3, 79, 21}, button{80, 2, 98, 22};
  PaintDarkPrimitives(f.Dc, DarkComboFramePrimitives(RECT{0, 0, 100, 24}, item, button, track));
  EXPECT_EQ(f.At(0, 12), Hex(0x555555));
  EXPECT_EQ(f.At(50, 23), Hex(0x555555));
  EXPECT_EQ(f.At(1, 12), track);
  EXPECT_EQ(f.At(50, 1), track);
  EXPECT_EQ(f.At(79, 12), track);  // between text and button
  EXPECT_EQ(f.At(3, 12), track);   // the text's outermost pixels
  EXPECT_EQ(f.At(50, 20), track);
  EXPECT_EQ(f.At(50, 12), kBack);  // its inside
  EXPECT_EQ(f.At(90, 12), kBack);  // the button is drawn on its own
}

TEST(DarkTheme, TextColoursByClassPartAndState) {
  const COLORREF text = Hex(0xFFFFFF), grey = Hex(0xA0A0A0), info = Hex(0x353535);
  EXPECT_FALSE(DarkThemeTextColor(L"DarkMode_CFD::Edit", 1, 1).has_value());
  EXPECT_FALSE(DarkThemeTextColor(L"DarkMode_CFD::Combobox", 1, 1).has_value());
  EXPECT_FALSE(DarkThemeTextColor(L"DarkMode_Explorer::Button", 1, 4).has_value());  // push buttons: system
  EXPECT_EQ(DarkThemeTextColor(L"tooltip", 1, 1), info);
  EXPECT_EQ(DarkThemeTextColor(L"DarkMode_Explorer::Button", 3, 8), grey);
  EXPECT_EQ(DarkThemeTextColor(L"DarkMode_Explorer::Button", 3, 12), grey);
  EXPECT_EQ(DarkThemeTextColor(L"DarkMode_Explorer::Button", 3, 5), text);
  EXPECT_EQ(DarkThemeTextColor(L"DarkMode_Explorer::Button", 2, 8), grey);
  EXPECT_EQ(DarkThemeTextColor(L"DarkMode_Explorer::Button", 2, 12), text);
  EXPECT_EQ(DarkThemeTextColor(L"DarkMode_Explorer::Button", 4, 2), grey);
  EXPECT_EQ(DarkThemeTextColor(L"BrowserTab::Tab", 1, 1), text);
  EXPECT_EQ(ToolkitThemeTextColor(19, 1, 1), info);
  EXPECT_EQ(ToolkitThemeTextColor(7, 14, 3), grey);
  EXPECT_EQ(ToolkitThemeTextColor(7, 14, 2), text);
  EXPECT_EQ(ToolkitThemeTextColor(0, 1, 4), grey);
  EXPECT_EQ(ToolkitThemeTextColor(23, 1, 4), text);
}

// This program's GetSysColor, its import entry read afresh at every call (the
// compiler may keep an import entry it read once in a register, as if it never
// changed).
[[gnu::noinline]] COLORREF ProgramGetSysColor(int index) { return GetSysColor(index); }

// Dark mode answers the program's GetSysColor from its palette, and two entries of
// the palette are the system's own caption gradients: looked up once GetSysColor
// leads to the palette, they must come from the system, not from the palette again
// (which would ask itself without end). In a process of its own
// (GUITests.DarkPaletteAfterPatching), where nothing read the palette before.
TEST(DarkPaletteAfterPatching, TheSystemsOwnEntriesComeFromTheSystem) {
  if (!test::DarkModeForcedRun()) GTEST_SKIP() << "runs in GUITests.DarkPaletteAfterPatching only";
  using TGetSysColor = DWORD(WINAPI*)(int);
  const auto systemGetSysColor = reinterpret_cast<TGetSysColor>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetSysColor")));
  ASSERT_NE(systemGetSysColor, nullptr);
  const COLORREF active = systemGetSysColor(COLOR_GRADIENTACTIVECAPTION);
  const COLORREF inactive = systemGetSysColor(COLOR_GRADIENTINACTIVECAPTION);
  HMODULE self = GetModuleHandleW(nullptr);

  // This program's GetSysColor answered from the palette, as dark mode's hook does,
  // before the palette was ever read.
  TGetSysColor kept = nullptr;
  ASSERT_TRUE(InstallImportHook(self, "user32.dll", "GetSysColor", &DarkGetSysColor, kept));
  EXPECT_EQ(ProgramGetSysColor(COLOR_BTNFACE), Hex(0x353535)) << "the name leads to the palette";
  EXPECT_EQ(DarkPaletteColor(COLOR_GRADIENTACTIVECAPTION), active);
  EXPECT_EQ(ProgramGetSysColor(COLOR_GRADIENTINACTIVECAPTION), inactive);
  ASSERT_NE(PatchImport(self, "user32.dll", reinterpret_cast<void*>(&DarkGetSysColor), reinterpret_cast<void*>(kept)),
            nullptr);
  EXPECT_EQ(ProgramGetSysColor(COLOR_BTNFACE), systemGetSysColor(COLOR_BTNFACE)) << "the test's hook is out again";

  // Dark mode switched on: its hooks go in, and the entries stay the system's.
  DarkModeSupportProbe = ForcedDarkModeSupport;
  auto* dark = MakeOwned<TDarkMode>(&Application());
  ASSERT_TRUE(dark->Enable()) << dark->DeclineReason();
  EXPECT_EQ(ProgramGetSysColor(COLOR_BTNFACE), Hex(0x353535));
  EXPECT_EQ(ProgramGetSysColor(COLOR_GRADIENTACTIVECAPTION), active);
  EXPECT_EQ(DarkPaletteColor(COLOR_GRADIENTINACTIVECAPTION), inactive);
}

}  // namespace
}  // namespace lorimand

// The native container on the Direct2D canvas: what it draws (sampled pixels), what
// it loads (images and style sheets, web ones only through OnFetchUrl) and what it
// tells the document.
#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Paint/Velloma.BoxPainter.h"
#include "Velloma/View/Velloma.Canvas.D2D.h"
#include "Velloma/View/Velloma.NativeContainer.h"

#include "VellomaTestDoubles.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <fstream>

#undef CreateFont
#undef DrawText
#undef LoadImage

namespace lorimand {
namespace {

// A 2 x 2 PNG: red, green / blue, white (made with rsvg-convert).
const char* kQuadrantsPng =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAABmJLR0QA/wD/AP+gvaeTAAAAFklEQVQImWP4z8DA8J+BkYHh////DAAe9gT9b+hIXgAAAABJRU5ErkJggg==";

// The canvas is shared by the whole suite, while each test gets its own memory DC and bitmap. A
// test draws inside Frame and then samples the result with At, which reads the bitmap's memory
// directly.
class NativeContainerTest : public ::testing::Test {
protected:
  static constexpr int W = 80, H = 60;
  static void SetUpTestSuite() {
    // COM is started before the canvas is built, and TearDownTestSuite stops it only after
    // deleting the canvas, so whatever the canvas holds from COM is released while COM is still
    // running.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Canvas = new TVellomaD2DCanvas();
  }
  static void TearDownTestSuite() {
    delete Canvas;
    CoUninitialize();
  }
  void SetUp() override {
    // A failure here skips the test body, but TearDown still runs, with the handles at their null
    // initial values.
    ASSERT_TRUE(Canvas->HasTarget());
    Dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = W;
    // The negative height makes the bitmap top-down, so row 0 comes first in Bits. At depends on
    // this; with a positive height every sample would be read from the vertically mirrored row.
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    Dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &Bits, nullptr, 0);
    // The previous bitmap is kept because a bitmap must not be deleted while it is selected into a
    // DC. TearDown puts Old back first, then deletes Dib and Dc.
    Old = SelectObject(Dc, Dib);
    Canvas->SetSize(W, H);
  }
  void TearDown() override {
    SelectObject(Dc, Old);
    DeleteObject(Dib);
    DeleteDC(Dc);
  }
  // Paints the canvas white, then runs draw between SaveState and RestoreState, so state that draw
  // changes does not outlive the frame. Any SetClip inside draw needs its DelClip there too, or
  // the final RestoreState would undo the wrong level.
  template <class F>
  void Frame(F draw) {
    Canvas->BeginDraw(reinterpret_cast<TVellomaCanvasDC>(Dc));
    Canvas->FillRect({0, 0, float(W), float(H)}, TVellomaWebColor::Create(255, 255, 255));
    Canvas->SaveState();
    draw();
    Canvas->RestoreState();
    Canvas->EndDraw();
    // GDI may batch its work, so it has to be flushed before At reads the bitmap memory directly.
    GdiFlush();
  }
  COLORREF At(int x, int y) const {
    // With 32 bits per pixel a row is exactly W * 4 bytes, without padding: At(2, 2) reads at (2 *
    // 80 + 2) * 4 = 648. The bytes lie in the order blue, green, red, hence the reversed indices
    // below.
    const auto* p = static_cast<const uint8_t*>(Bits) + (size_t(y) * W + x) * 4;
    return RGB(p[2], p[1], p[0]);
  }
  static inline TVellomaD2DCanvas* Canvas = nullptr;
  HDC Dc = nullptr;
  HBITMAP Dib = nullptr;
  HGDIOBJ Old = nullptr;
  void* Bits = nullptr;
};

const TVellomaWebColor kRed = TVellomaWebColor::Create(255, 0, 0);

// Builds a red marker for the given box. Index and Font keep their defaults, so a test of numbered
// markers has to set them itself.
TVellomaListMarker Marker(uint8_t type, const TVellomaPosition& box, std::string imageUrl = "") {
  TVellomaListMarker m;
  m.ListStyleType = type;
  m.Color = kRed;
  m.X = box.X;
  m.Y = box.Y;
  m.Width = box.Width;
  m.Height = box.Height;
  m.ImageUrl = std::move(imageUrl);
  return m;
}

TEST_F(NativeContainerTest, MarkersFillsAndClipsDrawWhereTheDocumentSays) {
  TVellomaNativeContainer c(Canvas);
  TVellomaBackgroundPaint fill;
  fill.BorderBox = {40, 0, 40, 40};
  fill.ClipBox = {40, 0, 20, 20};
  Frame([&] {
    // The side is the smaller of 10 and 6, so the square covers pixels 2 to 7 on both axes. That
    // is why (7, 7) is red below while (8, 7) and (7, 8) stay white.
    c.DrawListMarker(0, Marker(lstSquare, {2, 2, 10, 6}));  // a 6 x 6 square at the box's corner
    // The border box spans x 40 to 80 and y 0 to 40, but the clip box ends at x 60 and y 20. The
    // points (65, 5) and (45, 25) are inside the first and outside the second, so they must stay
    // white.
    c.DrawSolidFill(0, fill, TVellomaWebColor::Create(0, 0, 255));
    // The clip ends at x 10 while the fill reaches x 30, so (5, 35) turns red and (15, 35) does
    // not.
    c.SetClip({0, 30, 10, 10}, {});
    c.FillRect(0, {0, 30, 30, 30}, kRed);
    c.DelClip();
  });
  EXPECT_EQ(At(2, 2), RGB(255, 0, 0));
  EXPECT_EQ(At(7, 7), RGB(255, 0, 0));
  EXPECT_EQ(At(8, 7), RGB(255, 255, 255));
  EXPECT_EQ(At(7, 8), RGB(255, 255, 255));
  EXPECT_EQ(At(45, 5), RGB(0, 0, 255));
  EXPECT_EQ(At(65, 5), RGB(255, 255, 255));  // outside the clip box
  EXPECT_EQ(At(45, 25), RGB(255, 255, 255));
  EXPECT_EQ(At(5, 35), RGB(255, 0, 0));
  EXPECT_EQ(At(15, 35), RGB(255, 255, 255));
}

TEST_F(NativeContainerTest, BackgroundImagesRepeatAlongTheirAxis) {
  TVellomaNativeContainer c(Canvas);
  float w = 0, h = 0;
  c.GetImageSize(kQuadrantsPng, "", w, h);
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 2);
  TVellomaBackgroundPaint paint;
  paint.ClipBox = {0, 0, 80, 60};
  paint.BorderBox = paint.ClipBox;
  // The 2 x 2 image is stretched to a tile ten times its size, covering y 10 to 30. The rows
  // sampled at y 5 and y 45 lie above and below that band, though still inside the clip box.
  paint.ImageRect = {0, 10, 20, 20};
  paint.Repeat = 1;  // repeat-x
  Frame([&] { c.DrawBackgroundImage(0, paint, kQuadrantsPng, ""); });
  // Tiles of 20 x 20 (each quadrant 10 x 10, smoothed between pixel centres) along the
  // whole width, one tile high; sampled at the quadrants' centres.
  const auto close = [&](int x, int y, int r, int g, int b) {
    // The tolerance allows for smoothing. The centre of tile pixel 5 is at 5.5 / 10 = 0.55 image
    // pixels, 0.05 past the centre of the first one, so about 5 % of the neighbour, some 13 of
    // 255, mixes in along each axis.
    const COLORREF got = At(x, y);
    return std::abs(GetRValue(got) - r) <= 40 && std::abs(GetGValue(got) - g) <= 40 &&
           std::abs(GetBValue(got) - b) <= 40;
  };
  for (int tile = 0; tile < 4; ++tile) {
    const int x = tile * 20;
    EXPECT_TRUE(close(x + 5, 15, 255, 0, 0)) << tile;
    EXPECT_TRUE(close(x + 15, 15, 0, 255, 0)) << tile;
    EXPECT_TRUE(close(x + 5, 25, 0, 0, 255)) << tile;
    EXPECT_TRUE(close(x + 15, 25, 255, 255, 255)) << tile;
  }
  // One fill of a repeating brush: a tile's edge blends with the opposite edge of its
  // neighbour, as a repeated image does, instead of ending sharply.
  EXPECT_FALSE(close(20, 15, 255, 0, 0));
  // The centre of pixel 20 is 0.05 image pixels into the second tile, so it mixes roughly 55 % red
  // with 45 % green from the tile before it. That is too far from either pure colour for the
  // tolerance of 40.
  EXPECT_FALSE(close(20, 15, 0, 255, 0));
  EXPECT_EQ(At(63, 45), RGB(255, 255, 255));  // not repeated downwards
  EXPECT_EQ(At(3, 5), RGB(255, 255, 255));
}

// The recording canvas with the path, outline and image operations the container
// uses; every image it decodes is image 7, 20 x 10.
class TContainerCanvas : public TRecordingCanvas {
public:
  void BeginPath() override { Calls.push_back("BeginPath"); }
  void MoveTo(float x, float y) override { Calls.push_back("MoveTo " + FormatNumbers({x, y})); }
  void LineTo(float x, float y) override { Calls.push_back("LineTo " + FormatNumbers({x, y})); }
  // Only the end point is recorded; the control points are dropped, so expectations on this log do
  // not pin the shape of a curve.
  void BezierTo(float, float, float, float, float x, float y) override {
    Calls.push_back("BezierTo to " + FormatNumbers({x, y}));
  }
  void ClosePath() override { Calls.push_back("ClosePath"); }
  void ClipToPath(uint8_t rule) override { Calls.push_back("ClipToPath " + std::to_string(rule)); }
  void StrokeEllipse(float x, float y, float w, float h, const TVellomaWebColor& c, float width) override {
    Calls.push_back("StrokeEllipse " + FormatNumbers({x, y, w, h}) + " w" + FormatNumbers({width}) + " #" + c.ToHex());
  }
  void PushOpacity(float opacity) override { Calls.push_back("PushOpacity " + FormatNumbers({opacity})); }
  void PopOpacity() override { Calls.push_back("PopOpacity"); }
  // Of the four borders only the top width is logged, which is enough to see that the borders were
  // passed on.
  void DrawBorders(const TVellomaBorders& b, const TVellomaPosition& r, bool root) override {
    Calls.push_back("DrawBorders " + FormatNumbers({r.X, r.Y, r.Width, r.Height}) + " top " +
                    FormatNumbers({b.Top.Width}) + (root ? " root" : ""));
  }
  // Handle 0 stands for no image, so empty data behaves like a failed decode.
  TVellomaImageHandle ImageFromStream(std::span<const uint8_t> bytes) override { return bytes.empty() ? 0 : 7; }
  void GetImageSize(TVellomaImageHandle image, float& width, float& height) override {
    width = image == 7 ? 20 : 0;
    height = image == 7 ? 10 : 0;
  }
  void DrawImage(TVellomaImageHandle image, float x, float y, float w, float h) override {
    Calls.push_back("DrawImage " + std::to_string(image) + " " + FormatNumbers({x, y, w, h}));
  }
  void DrawImageTiled(TVellomaImageHandle image, float x, float y, float tw, float th, float ax, float ay, float aw,
                      float ah) override {
    Calls.push_back("DrawImageTiled " + std::to_string(image) + " " + FormatNumbers({x, y, tw, th}) + " area " +
                    FormatNumbers({ax, ay, aw, ah}));
  }
};

// What the container asks of the canvas for each drawing operation of the document.
TEST(NativeContainerCalls, DrawingOperationsReachTheCanvasAsTheDocumentAsks) {
  TContainerCanvas canvas;
  TVellomaNativeContainer c(&canvas);
  // Hands over the log and leaves it empty, so each expectation sees only the calls made since the
  // last take.
  const auto take = [&] {
    std::vector<std::string> calls;
    calls.swap(canvas.Calls);
    return calls;
  };
  using TCalls = std::vector<std::string>;

  // Background images: clipped to the clip box, tiled as the repeat says.
  TVellomaBackgroundPaint paint;
  // The clip box spans x 10 to 110 and y 20 to 70, with the image rectangle inside it. On a
  // repeated axis the tiled area takes the clip box's extent, otherwise the image's: repeat 1
  // gives x 10, width 100 from the clip box and y 25, height 10 from the image. Repeat 3 tiles on
  // neither axis and becomes a plain DrawImage.
  paint.ClipBox = {10, 20, 100, 50};
  paint.BorderBox = paint.ClipBox;
  paint.ImageRect = {15, 25, 20, 10};
  const struct {
    uint8_t Repeat;
    const char* Draw;
  } repeats[] = {{0, "DrawImageTiled 7 15,25,20,10 area 10,20,100,50"},
                 {1, "DrawImageTiled 7 15,25,20,10 area 10,25,100,10"},
                 {2, "DrawImageTiled 7 15,25,20,10 area 15,20,20,50"},
                 {3, "DrawImage 7 15,25,20,10"}};
  for (const auto& r : repeats) {
    paint.Repeat = r.Repeat;
    c.DrawBackgroundImage(0, paint, kQuadrantsPng, "");
    EXPECT_EQ(take(), (TCalls{"SaveState", "ClipRect 10,20,100,50", r.Draw, "RestoreState"})) << int(r.Repeat);
  }
  // Rounded corners clip to a path of quarter ellipses as well.
  paint.Repeat = 3;
  // Each corner has different radii so that a mix-up shows in the path. The top edge runs from 10
  // + 8 = 18 to 110 - 10 = 100, the right side starts at 20 + 10 = 30, and the bottom left corner
  // runs from 10 + 4 = 14 to 70 - 6 = 64. The bottom right radius stays zero, yet its curve is
  // still issued, ending where it starts at 110,70.
  paint.Radii.TopLeftX = paint.Radii.TopLeftY = 8;
  paint.Radii.TopRightX = paint.Radii.TopRightY = 10;
  paint.Radii.BottomLeftX = 4;
  paint.Radii.BottomLeftY = 6;
  c.DrawBackgroundImage(0, paint, kQuadrantsPng, "");
  EXPECT_EQ(take(), (TCalls{"SaveState", "ClipRect 10,20,100,50 rounded", "BeginPath", "MoveTo 18,20",
                            "LineTo 100,20", "BezierTo to 110,30", "LineTo 110,70", "BezierTo to 110,70",
                            "LineTo 14,70", "BezierTo to 10,64", "LineTo 10,28", "BezierTo to 18,20", "ClosePath",
                            "ClipToPath 0", "DrawImage 7 15,25,20,10", "RestoreState"}));
  // No image, or an image box without area: nothing.
  c.DrawBackgroundImage(0, paint, "missing.png", "");
  // The image itself decodes here, so only the missing width can stop the drawing.
  paint.ImageRect.Width = 0;
  c.DrawBackgroundImage(0, paint, kQuadrantsPng, "");
  // Not even SaveState or ClipRect is logged: both cases are turned away before the canvas state
  // is touched.
  EXPECT_EQ(take(), TCalls{});

  // Colours and gradients: clipped to the clip box, filling the border or image box.
  paint.Radii.Clear();
  // Restores the width set to zero above, since the gradients are drawn into this rectangle.
  paint.ImageRect = {15, 25, 20, 10};
  c.DrawSolidFill(0, paint, TVellomaWebColor::Create(0, 0, 255, 0));  // transparent: nothing
  // The border box now differs from both the clip box and the image rectangle, so the log tells
  // which one each fill was given: the border box for the solid colour, the image rectangle for
  // the three gradients.
  paint.BorderBox = {0, 0, 200, 100};
  c.DrawSolidFill(0, paint, TVellomaWebColor::Create(0, 0, 255));
  TVellomaLinearGradientLayer linear;
  TVellomaRadialGradientLayer radial;
  TVellomaConicGradientLayer conic;
  c.DrawLinearGradient(0, paint, linear);
  c.DrawRadialGradient(0, paint, radial);
  c.DrawConicGradient(0, paint, conic);
  EXPECT_EQ(take(), (TCalls{"SaveState", "ClipRect 10,20,100,50", "FillBox 0,0,200,100 #0000FFFF", "RestoreState",
                            "SaveState", "ClipRect 10,20,100,50", "FillBoxLinearGradient 15,25,20,10", "RestoreState",
                            "SaveState", "ClipRect 10,20,100,50", "FillBoxRadialGradient 15,25,20,10", "RestoreState",
                            "SaveState", "ClipRect 10,20,100,50", "FillBoxConicGradient 15,25,20,10",
                            "RestoreState"}));

  // List markers: the shorter side of the box; numbers in the marker's font, in the
  // numbering system of the type (Hebrew, Armenian, CJK, Georgian, kana, else
  // decimal) with its suffix (an ideographic comma after CJK and kana); an image marker's image against the box's top and right edges.
  const auto marker = [](uint8_t type, int32_t index, TVellomaFontHandle font, std::string image = "") {
    TVellomaListMarker m = Marker(type, {4, 8, 12, 6}, std::move(image));
    m.Index = index;
    m.Font = font;
    return m;
  };
  // The fifteen markers give only thirteen calls: lstNone draws nothing, and neither does a
  // numbered marker whose font is 0. An image that cannot be loaded ("gone.png") falls back to the
  // marker's own type, here the disc.
  for (const TVellomaListMarker& m :
       {marker(lstCircle, -1, 0), marker(lstDisc, -1, 0), marker(lstSquare, -1, 0), marker(lstNone, -1, 1),
        marker(9, 7, 1), marker(9, 7, 0), marker(lstDisc, -1, 0, kQuadrantsPng), marker(lstDisc, -1, 0, "gone.png"),
        marker(4, 4, 1), marker(5, 11, 1), marker(8, 1, 1), marker(10, 1, 1), marker(13, 2, 1), marker(9, 0, 1),
        marker(6, 12, 1)})
    c.DrawListMarker(0, m);
  // The shapes are 6 wide, the smaller side of the 12 x 6 box. The image keeps its own size of 20
  // x 10 and is aligned to the box's right edge at 4 + 12 = 16, so it starts at 16 - 20 = -4.
  // Index 0 is still printed, as "0.".
  EXPECT_EQ(take(), (TCalls{"StrokeEllipse 4,8,6,6 w1 #FF0000FF", "FillEllipse 4,8,6,6 #FF0000FF",
                            "FillRect 4,8,6,6 #FF0000FF", "DrawText '\xD7\x96.' f1 4,8,12,6 #FF0000FF",
                            "DrawImage 7 -4,8,20,10", "FillEllipse 4,8,6,6 #FF0000FF",
                            "DrawText '\xD4\xB4.' f1 4,8,12,6 #FF0000FF",
                            "DrawText '\xE5\x8D\x81\xE4\xB8\x80\xE3\x80\x81' f1 4,8,12,6 #FF0000FF",
                            "DrawText '\xE1\x83\x90.' f1 4,8,12,6 #FF0000FF",
                            "DrawText '\xE3\x81\x82\xE3\x80\x81' f1 4,8,12,6 #FF0000FF",
                            "DrawText '\xE3\x83\xAD\xE3\x80\x81' f1 4,8,12,6 #FF0000FF", "DrawText '0.' f1 4,8,12,6 #FF0000FF",
                            "DrawText '12.' f1 4,8,12,6 #FF0000FF"}));

  // Lines keep their style; borders, clips and opacity are the canvas's.
  c.DrawLine(0, 1, 2, 3, 4, TVellomaWebColor::Black(), 1, 3);
  TVellomaBorders borders;
  borders.Top.Width = 2;
  c.DrawBorders(0, borders, {1, 2, 3, 4}, true);
  c.FillRect(0, {1, 2, 3, 4}, TVellomaWebColor::Black());
  // SetClip saves the state before clipping and DelClip restores it, so the two must be paired,
  // and the opacity pushed in between has to be popped before DelClip.
  c.SetClip({1, 2, 3, 4}, {});
  c.PushOpacity(0.5f);
  c.PopOpacity();
  c.DelClip();
  EXPECT_EQ(take(), (TCalls{"DrawLine 1,2,3,4,1 style3 #000000FF", "DrawBorders 1,2,3,4 top 2 root",
                            "FillRect 1,2,3,4 #000000FF", "SaveState",
                            "ClipRect 1,2,3,4", "PushOpacity 0.5", "PopOpacity", "RestoreState"}));
}

TEST_F(NativeContainerTest, StyleSheetsAreFetchedOnlyThroughTheHostAndCachedPerPage) {
  TVellomaNativeContainer c(Canvas);
  std::vector<std::string> asked;
  // Answers any URL with the same sheet and records the request, so the size of asked tells
  // whether the cache was used.
  c.OnFetchUrl = [&](const std::string& url, std::vector<uint8_t>& bytes) {
    asked.push_back(url);
    const std::string css = "p { color: red }\nh1 { color: blue }\n";
    bytes.assign(css.begin(), css.end());
    return true;
  };
  std::string text, base = "https://example.test/pages/index.html";
  // The base is both input and output: it resolves the sheet's URL and is then replaced by the
  // sheet's own folder.
  c.ImportCss(text, "../css/site.css?v=2", base);
  // The host's bare line feeds come back as CR LF pairs.
  EXPECT_EQ(text, "p { color: red }\r\nh1 { color: blue }\r\n");
  // The file name and the query are cut off, but the ".." segment is left as it stands, just as in
  // the URL the host was asked for.
  EXPECT_EQ(base, "https://example.test/pages/../css/");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "https://example.test/pages/../css/site.css?v=2");
  // The import above changed base, so it has to be set again; otherwise the relative path would
  // resolve to another URL and miss the cache.
  base = "https://example.test/pages/index.html";
  c.ImportCss(text, "../css/site.css?v=2", base);
  EXPECT_EQ(asked.size(), 1u);  // cached
  c.ClearCssCache();
  base = "https://example.test/pages/index.html";
  c.ImportCss(text, "../css/site.css?v=2", base);
  EXPECT_EQ(asked.size(), 2u);

  // Local files inside the base folder only.
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "lorimand-css-test\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // ImportCss reads it.
  std::ofstream(folder + "a.css", std::ios::binary) << "b{}\r\ni{}";
  base = folder;
  c.ImportCss(text, "a.css", base);
  // The file has no final line break, but the text gets one. The CR LF already in the file is not
  // doubled.
  EXPECT_EQ(text, "b{}\r\ni{}\r\n");
  EXPECT_EQ(base, folder);
  base = folder;
  // The text still holds the previous sheet, so the empty result shows that a refused import
  // clears it instead of leaving it alone.
  c.ImportCss(text, "../a.css", base);
  EXPECT_EQ(text, "");
  // The file goes first because RemoveDirectoryA only removes an empty folder.
  DeleteFileA((folder + "a.css").c_str());
  RemoveDirectoryA(folder.c_str());

  // A separate container has no OnFetchUrl and does not see the sheets cached by c, so a web
  // address can only give empty text.
  TVellomaNativeContainer offline(Canvas);
  base = "https://example.test/";
  offline.ImportCss(text, "x.css", base);
  EXPECT_EQ(text, "");
}

TEST_F(NativeContainerTest, TextTransformsClicksAndMediaFeatures) {
  TVellomaNativeContainer c(Canvas);
  // What a new container answers before the view sets anything.
  EXPECT_EQ(c.GetDefaultFontName(), "serif");
  EXPECT_EQ(c.GetDefaultFontSize(), 16);
  TVellomaPosition initial;
  c.GetViewport(initial);
  EXPECT_EQ(initial.Width, 1024);
  EXPECT_EQ(initial.Height, 768);
  EXPECT_EQ(c.MediaType, cmtScreen);
  EXPECT_EQ(c.CreateElement("div", {}, nullptr), nullptr);
  c.SetCursor("pointer");
  EXPECT_EQ(c.Cursor, "pointer");
  c.SetBaseUrl("C:\\pages\\");
  EXPECT_EQ(c.BaseUrl, "C:\\pages\\");
  // Transform 1 capitalises the first letter and letters after white space, a tab included, but
  // not after a hyphen; 2 is upper case and 3 lower case, both covering accented letters; 0 leaves
  // the text unchanged.
  const struct {
    const char* In;
    uint8_t Transform;
    const char* Out;
  } cases[] = {{"hello world", 1, "Hello World"}, {"hello-world", 1, "Hello-world"}, {" a\tb", 1, " A\tB"},
               {"élan vital", 2, "ÉLAN VITAL"},    {"ÀB", 3, "àb"},                    {"keep", 0, "keep"}};
  for (const auto& t : cases) {
    // TransformText changes its argument in place, so it works on a copy.
    std::string s = t.In;
    c.TransformText(s, t.Transform);
    EXPECT_EQ(s, t.Out) << t.In;
  }
  std::string clicked;
  c.OnAnchorClicked = [&](const std::string& url) { clicked = url; };
  c.OnAnchorClick("#top", nullptr);
  EXPECT_EQ(clicked, "#top");
  // Without a handler a click counts as not handled; once one is set, its return value is passed
  // on.
  EXPECT_FALSE(c.OnElementClick(nullptr));
  c.OnElementClicked = [](TVellomaElement*) { return true; };
  EXPECT_TRUE(c.OnElementClick(nullptr));
  int captions = 0;
  c.OnCaptionChanged = [&] { ++captions; };
  c.SetCaption("Hosts");
  EXPECT_EQ(c.Caption, "Hosts");
  EXPECT_EQ(captions, 1);
  // The view's size is written straight into these fields. The media features and GetViewport read
  // it from there, and the device height follows the viewport too, giving 300.
  c.ViewportWidth = 500;
  c.ViewportHeight = 300;
  TVellomaMediaFeatures f;
  c.GetMediaFeatures(f);
  EXPECT_EQ(f.MediaType, cmtScreen);
  EXPECT_EQ(f.Width, 500);
  EXPECT_EQ(f.DeviceHeight, 300);
  EXPECT_EQ(f.Color, 8);
  EXPECT_EQ(f.Resolution, 96);
  TVellomaPosition v;
  c.GetViewport(v);
  EXPECT_EQ(v.Width, 500);
  // The culture starts as "x" so that the empty result proves it was overwritten.
  std::string lang, culture = "x";
  c.GetLanguage(lang, culture);
  EXPECT_EQ(lang, "en");
  EXPECT_EQ(culture, "");
}

TEST_F(NativeContainerTest, FontsAndTextGoThroughTheCanvas) {
  TVellomaNativeContainer c(Canvas);
  TVellomaFontDescription d;
  d.Family = c.GetDefaultFontName();
  d.Size = c.GetDefaultFontSize();
  TVellomaFontMetrics m;
  // Besides returning the handle, CreateFont fills in the metrics. The handle stays in use until
  // DeleteFont at the end of the test.
  const TVellomaFontHandle font = c.CreateFont(d, nullptr, m);
  ASSERT_NE(font, 0u);
  const float width = c.TextWidth("Lorimand", font);
  EXPECT_GT(width, 30);
  EXPECT_EQ(c.TextWidth("Lorimand", font), width);
  Frame([&] { c.DrawText(0, "HH", font, TVellomaWebColor::Black(), {10, 10, 100, 30}); });
  // Counts dark pixels instead of comparing exact ones, since glyph shapes and smoothing depend on
  // the font the system supplies for "serif". On a white page a red value below 100 can only come
  // from the black text.
  int dark = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      dark += GetRValue(At(x, y)) < 100;
  EXPECT_GT(dark, 10);
  c.DeleteFont(font);
}

} // namespace
} // namespace lorimand

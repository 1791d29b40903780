// Image sources through the loader onto the Direct2D canvas: every format the engine
// takes (the encoded images are made by the system's own encoders here, the WebP one
// by libwebp's cwebp), data: URLs, files, fetched URLs, pending images, and corrupt
// images of each kind, which give no image and raise nothing.
#include "Velloma/View/Velloma.Canvas.D2D.h"
#include "Velloma/View/Velloma.ImageLoader.h"

#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#undef LoadImage

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lorimand {
namespace {

using test::Base64;
using test::Encode;
using test::kImageDir;
using test::ReadBytes;

class ImageLoaderTest : public ::testing::Test {
protected:
  static constexpr int W = 64, H = 32;
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Canvas = new TVellomaD2DCanvas();
    CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                     reinterpret_cast<void**>(&Wic));
  }
  static void TearDownTestSuite() {
    if (Wic)
      Wic->Release();
    delete Canvas;
    CoUninitialize();
  }
  void SetUp() override {
    ASSERT_NE(Wic, nullptr);
    ASSERT_TRUE(Canvas->HasTarget());
    Dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    Dib = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &Bits, nullptr, 0);
    Old = SelectObject(Dc, Dib);
    Canvas->SetSize(W, H);
  }
  void TearDown() override {
    SelectObject(Dc, Old);
    DeleteObject(Dib);
    DeleteDC(Dc);
  }
  // Draws the image into 0..32 on white; the colour at the centre of that box.
  COLORREF Show(TVellomaImageHandle image) {
    Canvas->BeginDraw(reinterpret_cast<TVellomaCanvasDC>(Dc));
    Canvas->FillRect({0, 0, float(W), float(H)}, TVellomaWebColor::Create(255, 255, 255));
    Canvas->DrawImage(image, 0, 0, 32, 32);
    Canvas->EndDraw();
    GdiFlush();
    const auto* p = static_cast<const uint8_t*>(Bits) + (16 * W + 16) * 4;
    return RGB(p[2], p[1], p[0]);
  }
  static bool Near(COLORREF c, int r, int g, int b, int tol = 12) {
    return std::abs(GetRValue(c) - r) <= tol && std::abs(GetGValue(c) - g) <= tol && std::abs(GetBValue(c) - b) <= tol;
  }

  static inline TVellomaD2DCanvas* Canvas = nullptr;
  static inline IWICImagingFactory* Wic = nullptr;
  HDC Dc = nullptr;
  HBITMAP Dib = nullptr;
  HGDIOBJ Old = nullptr;
  void* Bits = nullptr;
};

TEST(ImageFormatTest, SniffedFromTheFirstBytes) {
  using namespace std::string_literals;
  const struct {
    std::string Bytes;
    TVellomaImageFormat Format;
  } cases[] = {
      {"\x89PNG\r\n\x1a\n"s, ifPng},
      {"\xFF\xD8\xFF\xE0"s, ifJpeg},
      {"BM\0\0"s, ifBmp},
      {"GIF89a"s, ifGif},
      {"<svg xmlns=''>"s, ifSvg},
      {"<?xml version='1.0'?>"s, ifSvg},
      {"\xEF\xBB\xBF<svg>"s, ifSvg},
      {"RIFF\0\0\0\0WEBPVP8L"s, ifWebP},
      {"RIFF\0\0\0\0WAVE"s, ifUnknown},
      {"  <svg>"s, ifUnknown},  // leading white space is not sniffed
      {"<!-- x --><svg>"s, ifUnknown},
      {"BM"s, ifUnknown},       // fewer than four bytes
      {""s, ifUnknown},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DetectImageFormat({reinterpret_cast<const uint8_t*>(c.Bytes.data()), c.Bytes.size()}), c.Format)
        << c.Bytes;
}

TEST(ImageFormatTest, DataUrlsDecodeBase64AndPercentEncodedData) {
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(DecodeDataUrlBytes("data:text/plain;base64,aGVs\nbG8g d29y bGQ=", bytes));  // RFC 4648 alphabet
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello world");
  ASSERT_TRUE(DecodeDataUrlBytes("data:text/plain,hello", bytes));  // RFC 2397: percent-encoded data
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello");
  EXPECT_FALSE(DecodeDataUrlBytes("data:image/png;base64,", bytes));
  EXPECT_FALSE(DecodeDataUrlBytes("data:image/png;base64,!!!=", bytes));
}

TEST_F(ImageLoaderTest, EveryFormatAppearsAndACorruptOneGivesNothing) {
  const struct {
    const char* Name;
    GUID Container;
  } kinds[] = {{"PNG", GUID_ContainerFormatPng},
               {"JPEG", GUID_ContainerFormatJpeg},
               {"BMP", GUID_ContainerFormatBmp},
               {"GIF", GUID_ContainerFormatGif}};
  TVellomaImageLoader loader(Canvas);
  for (const auto& k : kinds) {
    const std::vector<uint8_t> bytes = Encode(Wic, k.Container, 200, 30, 40);
    ASSERT_GT(bytes.size(), 16u) << k.Name;
    const TVellomaImageHandle image = loader.ImageFromBytes(bytes);
    ASSERT_NE(image, 0u) << k.Name;
    EXPECT_TRUE(Near(Show(image), 200, 30, 40, k.Container == GUID_ContainerFormatGif ? 40 : 12)) << k.Name;
    Canvas->FreeImage(image);
    // Cut after the header and with the middle overwritten: no image, no exception.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size() / 3, 40));
    EXPECT_EQ(loader.ImageFromBytes(cut), 0u) << k.Name;
    std::vector<uint8_t> scrambled = bytes;
    for (size_t i = 8; i < scrambled.size(); ++i)
      scrambled[i] = static_cast<uint8_t>(i * 7);
    const TVellomaImageHandle bad = loader.ImageFromBytes(scrambled);
    EXPECT_TRUE(Near(Show(bad), 255, 255, 255, 255)) << k.Name;  // whatever it is, drawing it is safe
    Canvas->FreeImage(bad);
  }
  const std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10' fill='#0000ff'/></svg>";
  const TVellomaImageHandle vector =
      loader.ImageFromBytes({reinterpret_cast<const uint8_t*>(svg.data()), svg.size()});
  ASSERT_NE(vector, 0u);
  float w = 0, h = 0;
  Canvas->GetImageSize(vector, w, h);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 10);
  EXPECT_TRUE(Near(Show(vector), 0, 0, 255));
  Canvas->FreeImage(vector);
  const std::string brokenSvg = "<svg xmlns='http://www.w3.org/2000/svg'><rect";
  const TVellomaImageHandle broken =
      loader.ImageFromBytes({reinterpret_cast<const uint8_t*>(brokenSvg.data()), brokenSvg.size()});
  EXPECT_TRUE(Near(Show(broken), 255, 255, 255));
  Canvas->FreeImage(broken);
}

TEST_F(ImageLoaderTest, SourcesOfEveryKindAreLoadedOnceAndCached) {
  TVellomaImageLoader loader(Canvas);
  const std::vector<uint8_t> png = Encode(Wic, GUID_ContainerFormatPng, 0, 160, 0);
  // data: URL, case-sensitive scheme.
  const std::string dataUrl = "data:image/png;base64," + Base64(png);
  const TVellomaImageHandle fromData = loader.LoadImage(dataUrl, "");
  ASSERT_NE(fromData, 0u);
  EXPECT_EQ(loader.LoadImage(dataUrl, ""), fromData);
  EXPECT_TRUE(Near(Show(fromData), 0, 160, 0));
  EXPECT_EQ(loader.LoadImage("DATA:image/png;base64," + Base64(png), ""), 0u);  // a (refused) file name
  EXPECT_EQ(loader.LoadImage("data:image/png," + std::string(png.begin(), png.begin() + 8), ""), 0u);

  // A file inside the base folder; a PNG named .jpg decodes by its content.
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  const std::string folder = std::string(temp) + "lorimand-image-test";
  CreateDirectoryA(folder.c_str(), nullptr);
  {
    std::ofstream out(folder + "\\picture.jpg", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  const TVellomaImageHandle fromFile = loader.LoadImage("picture.jpg", folder);
  ASSERT_NE(fromFile, 0u);
  EXPECT_EQ(loader.FindImage("picture.jpg", folder), fromFile);
  EXPECT_EQ(loader.LoadImage("missing.png", folder), 0u);
  EXPECT_EQ(loader.LoadImage("../picture.jpg", folder), 0u);   // outside the folder
  EXPECT_EQ(loader.LoadImage("picture.jpg", ""), 0u);          // no base folder: no files
  EXPECT_EQ(loader.LoadImage("C:/windows/x.png", folder), 0u);
  // "#" alone is a file name, not a pending image.
  {
    std::ofstream out(folder + "\\#", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  EXPECT_NE(loader.LoadImage("#", folder), 0u);
  // A file that gave no image is remembered as none: it is not read again.
  std::ofstream(folder + "\\late.png", std::ios::binary) << "not yet a picture";
  EXPECT_EQ(loader.LoadImage("late.png", folder), 0u);
  {
    std::ofstream out(folder + "\\late.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  }
  EXPECT_EQ(loader.LoadImage("late.png", folder), 0u);
  for (const char* name : {"picture.jpg", "#", "late.png"})
    DeleteFileA((folder + "\\" + name).c_str());
  RemoveDirectoryA(folder.c_str());
  // An SVG file that starts with a blank line and a comment, known by its name.
  const TVellomaImageHandle svgFile = loader.LoadImage("marker.svg", kImageDir);
  ASSERT_NE(svgFile, 0u);
  float w = 0, h = 0;
  Canvas->GetImageSize(svgFile, w, h);
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);

  // Web URLs only through the host; a failed fetch is tried again next time.
  std::vector<std::string> asked;
  bool answer = false;
  loader.OnFetchUrl = [&](const std::string& url, std::vector<uint8_t>& bytes) {
    asked.push_back(url);
    if (answer)
      bytes = png;
    return answer;
  };
  EXPECT_EQ(loader.LoadImage("img/a.png", "https://example.test/page/"), 0u);
  answer = true;
  const TVellomaImageHandle fetched = loader.LoadImage("img/a.png", "https://example.test/page/");
  EXPECT_NE(fetched, 0u);
  EXPECT_EQ(loader.LoadImage("img/a.png", "https://example.test/page/"), fetched);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], "https://example.test/page/img/a.png");

  // Pending images under "#" names, decoded once; "#" alone is no such name.
  loader.PendingImages["#logo"] = png;
  const TVellomaImageHandle pending = loader.LoadImage("#logo", "");
  EXPECT_NE(pending, 0u);
  EXPECT_TRUE(loader.PendingImages.empty());
  EXPECT_EQ(loader.LoadImage("#logo", ""), pending);
  EXPECT_EQ(loader.LoadImage("#other", ""), 0u);
  EXPECT_EQ(loader.LoadImage("@NoSuchResource", ""), 0u);
}

TEST_F(ImageLoaderTest, WebPDecodesThroughTheLibraryBesideTheExecutable) {
  if (!WebPAvailable())
    GTEST_SKIP() << "no libwebp.dll beside the test executable";
  // 4 x 4 in 2 x 2 quadrants: red, green, blue and (R 50, G 100, B 199, A 128) as dwebp
  // reads them; made from quadrants.svg with rsvg-convert and "cwebp -lossless -exact".
  const std::vector<uint8_t> webp = ReadBytes(kImageDir + "quadrants.webp");
  ASSERT_FALSE(webp.empty());
  int32_t w = 0, h = 0;
  uint8_t* pixels = nullptr;
  ASSERT_TRUE(WebPDecodeToBGRA(webp.data(), webp.size(), w, h, pixels));
  ASSERT_EQ(w, 4);
  ASSERT_EQ(h, 4);
  auto px = [&](int x, int y) { return pixels + (y * 4 + x) * 4; };
  EXPECT_EQ(px(0, 0)[2], 255);  // red, opaque
  EXPECT_EQ(px(0, 0)[3], 255);
  // Premultiplied: (c x 128 + 127) / 255.
  EXPECT_EQ(px(3, 3)[0], 100);
  EXPECT_EQ(px(3, 3)[1], 50);
  EXPECT_EQ(px(3, 3)[2], 25);
  EXPECT_EQ(px(3, 3)[3], 128);
  WebPFreeBuffer(pixels);

  TVellomaImageLoader loader(Canvas);
  const TVellomaImageHandle image = loader.ImageFromBytes(webp);
  ASSERT_NE(image, 0u);
  Canvas->BeginDraw(reinterpret_cast<TVellomaCanvasDC>(Dc));
  Canvas->FillRect({0, 0, float(W), float(H)}, TVellomaWebColor::Create(255, 255, 255));
  Canvas->DrawImage(image, 0, 0, 32, 32);
  Canvas->EndDraw();
  GdiFlush();
  const auto* p = static_cast<const uint8_t*>(Bits) + (4 * W + 4) * 4;
  EXPECT_GT(p[2], 220);
  EXPECT_LT(p[1], 40);
  Canvas->FreeImage(image);
  std::vector<uint8_t> cut(webp.begin(), webp.begin() + 20);
  EXPECT_EQ(loader.ImageFromBytes(cut), 0u);
  EXPECT_FALSE(WebPDecodeToBGRA(cut.data(), cut.size(), w, h, pixels));
  EXPECT_EQ(pixels, nullptr);
}

// A WebP file the page refers to is decoded by the canvas's WebP file operation; a
// WebP image under another name by its bytes.
TEST_F(ImageLoaderTest, WebPFilesOfAPageGoThroughTheWebPFileOperation) {
  struct TSpyCanvas : TVellomaD2DCanvas {
    std::vector<std::string> Files;
    TVellomaImageHandle LoadWebPImage(const std::string& fileName) override {
      Files.push_back(fileName);
      return TVellomaD2DCanvas::LoadWebPImage(fileName);
    }
  } spy;
  ASSERT_TRUE(spy.HasTarget());
  TVellomaImageLoader loader(&spy);
  const TVellomaImageHandle image = loader.LoadImage("quadrants.webp", kImageDir);
  ASSERT_EQ(spy.Files.size(), 1u);
  EXPECT_NE(spy.Files[0].find("quadrants.webp"), std::string::npos);
  EXPECT_EQ(image != 0, WebPAvailable());
  EXPECT_EQ(loader.LoadImage("quadrants.webp", kImageDir), image);  // cached: not decoded again
  EXPECT_EQ(spy.Files.size(), 1u);
  if (image) {
    float w = 0, h = 0;
    spy.GetImageSize(image, w, h);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 4);
  }
  // Other names are not WebP files: the SVG fixture is decoded without it.
  EXPECT_NE(loader.LoadImage("marker.svg", kImageDir), 0u);
  EXPECT_EQ(spy.Files.size(), 1u);
}

} // namespace
} // namespace lorimand

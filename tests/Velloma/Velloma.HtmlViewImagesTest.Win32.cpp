// Images of every kind the engine reads, as img elements and as box backgrounds in
// one page shown by the HTML view in a real window: PNG, JPEG, BMP and GIF (made by
// the system's encoders at run time), SVG, WebP (through the libwebp DLL beside the executable, when it was built) and data:
// URLs, each appear in its colour at its place; a corrupt image of each kind draws
// nothing and raises nothing. Web images come only through OnFetchUrl.
#include "Velloma/Velloma.HtmlView.h"

#include "FormsTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <fstream>
#include <string>
#include <vector>

namespace lorimand {
namespace {

const std::string kImageDir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/images/";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
  }
  return out;
}

template <class T>
struct TCom {
  T* P = nullptr;
  ~TCom() {
    if (P)
      P->Release();
  }
  T** operator&() { return &P; }
  T* operator->() const { return P; }
};

// An opaque 16 x 16 image of one colour in the container format, by the system's encoder.
std::vector<uint8_t> Encode(const GUID& container, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> pixels(16 * 16 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
    pixels[i + 3] = 255;
  }
  std::vector<uint8_t> out;
  TCom<IWICImagingFactory> wic;
  TCom<IStream> stream;
  TCom<IWICBitmapEncoder> encoder;
  TCom<IWICBitmapFrameEncode> frame;
  TCom<IPropertyBag2> options;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IWICImagingFactory),
                              reinterpret_cast<void**>(&wic))) ||
      FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)))
    return out;
  bool ok = SUCCEEDED(wic->CreateEncoder(container, nullptr, &encoder)) &&
            SUCCEEDED(encoder->Initialize(stream.P, WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(&frame, &options)) && SUCCEEDED(frame->Initialize(options.P)) &&
            SUCCEEDED(frame->SetSize(16, 16));
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  ok = ok && SUCCEEDED(frame->SetPixelFormat(&format));
  if (ok && format != GUID_WICPixelFormat32bppBGRA) {
    TCom<IWICBitmap> bitmap;
    TCom<IWICFormatConverter> conv;
    ok = SUCCEEDED(wic->CreateBitmapFromMemory(16, 16, GUID_WICPixelFormat32bppBGRA, 64, UINT(pixels.size()),
                                               pixels.data(), &bitmap)) &&
         SUCCEEDED(wic->CreateFormatConverter(&conv)) &&
         SUCCEEDED(conv->Initialize(bitmap.P, format, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeMedianCut)) &&
         SUCCEEDED(frame->WriteSource(conv.P, nullptr));
  } else if (ok) {
    ok = SUCCEEDED(frame->WritePixels(16, 64, UINT(pixels.size()), pixels.data()));
  }
  ok = ok && SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  if (ok) {
    HGLOBAL mem = nullptr;
    GetHGlobalFromStream(stream.P, &mem);
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(mem));
    out.assign(p, p + st.cbSize.QuadPart);
    GlobalUnlock(mem);
  }
  return out;
}

bool Near(COLORREF got, int r, int g, int b, int tolerance = 16) {
  return std::abs(int(GetRValue(got)) - r) <= tolerance && std::abs(int(GetGValue(got)) - g) <= tolerance &&
         std::abs(int(GetBValue(got)) - b) <= tolerance;
}

struct TImageCase {
  const char* Name;
  std::string Src;
  int R, G, B;  // the colour at the image's centre
};

TEST(HtmlViewImages, EveryKindAppearsAndCorruptOnesDrawNothing) {
  const std::vector<uint8_t> svg = ReadBytes(kImageDir + "quadrants.svg");
  const std::vector<uint8_t> webp = ReadBytes(kImageDir + "quadrants.webp");
  ASSERT_FALSE(svg.empty());
  ASSERT_FALSE(webp.empty());
  // Web images are fetched only through OnFetchUrl.
  const std::vector<uint8_t> fetchedPng = Encode(GUID_ContainerFormatPng, 200, 0, 200);
  std::vector<TImageCase> cases = {
      {"PNG", "data:image/png;base64," + Base64(Encode(GUID_ContainerFormatPng, 255, 0, 0)), 255, 0, 0},
      {"JPEG", "data:image/jpeg;base64," + Base64(Encode(GUID_ContainerFormatJpeg, 0, 0, 255)), 0, 0, 255},
      {"BMP", "data:image/bmp;base64," + Base64(Encode(GUID_ContainerFormatBmp, 0, 160, 0)), 0, 160, 0},
      {"GIF", "data:image/gif;base64," + Base64(Encode(GUID_ContainerFormatGif, 255, 255, 0)), 255, 255, 0},
      {"web PNG", "https://images.example/purple.png", 200, 0, 200},
  };
  const bool haveWebP = GetFileAttributesW(L"libwebp.dll") != INVALID_FILE_ATTRIBUTES;
  // Both quadrant images: red top-left, green top-right, blue bottom-left, white bottom-right;
  // the sample lies in the top-left quadrant.
  cases.push_back({"SVG", "data:image/svg+xml;base64," + Base64(svg), 255, 0, 0});
  if (haveWebP)
    cases.push_back({"WebP", "data:image/webp;base64," + Base64(webp), 255, 0, 0});
  std::string html = "<html><body style='margin:0;background:#808080'>";
  for (const TImageCase& c : cases)
    html += "<div style='height:40px'><div style=\"float:left;width:32px;height:32px;background-image:url('" +
            c.Src + "')\"></div><img style='margin-left:18px' src='" + c.Src + "' width='32' height='32'></div>";
  // Corrupt images of each kind: the right signature, then garbage.
  for (const char* corrupt : {"iVBORw0KGgoAAAANSUhEUgAAAAA=", "/9j/4AAQSkZJRgABAQ==", "Qk0AAAAAAAAAAA==",
                              "R0lGODlhEAAQAA==", "UklGRgAAAABXRUJQVlA4IA=="})
    html += std::string("<div style='height:40px'><div style=\"float:left;width:32px;height:32px;"
                        "background-image:url('data:image/png;base64,") +
            corrupt + "')\"></div><img style='margin-left:18px' src='data:image/png;base64," + corrupt +
            "' width='32' height='32'></div>";
  html += "<div style='height:40px'><div style=\"float:left;width:32px;height:32px;background-image:url('"
          "data:image/svg+xml,%3Csvg%3E%3Crect')\"></div><img style='margin-left:18px' "
          "src='data:image/svg+xml,%3Csvg%3E%3Crect' width='32' height='32'></div>";
  html += "</body></html>";

  test::TTestForm<> form;
  form->SetClientSize(200, 600);
  auto* view = MakeOwned<TVellomaHtmlView>(form.Form);
  view->SetBorderStyle(TBorderStyle::bsNone);
  view->SetAlign(TAlign::alClient);
  view->SetParent(form.Form);
  std::vector<std::string> fetched;
  view->SetOnFetchUrl([&](TObject*, const std::string& url, std::vector<uint8_t>& bytes, bool& success) {
    fetched.push_back(url);
    bytes = fetchedPng;
    success = true;
  });
  int paints = 0;
  view->SetOnAfterPaint([&](TObject*) { ++paints; });
  form->Show();
  test::TExceptionRecorder errors;
  ASSERT_NO_THROW(view->LoadHtml(html, ""));
  const int before = paints;
  RedrawWindow(view->WindowHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  ASSERT_TRUE(test::PumpUntil([&] { return paints > before; }));
  test::PumpPending();
  RedrawWindow(view->WindowHandle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  test::SaveScreenshot(form->Handle(), "HtmlViewImages");
  const test::TPixels px = test::CapturePixels(view->WindowHandle());
  // Fetched once for both uses (the container keeps loaded images).
  EXPECT_EQ(fetched, (std::vector<std::string>{"https://images.example/purple.png"}));
  EXPECT_EQ(cases.back().Name, std::string(haveWebP ? "WebP" : "SVG"));
  int row = 0;
  for (const TImageCase& c : cases) {
    for (int x : {8, 58}) {  // the background, the img element
      const COLORREF got = px.At(x, row * 40 + 8);
      EXPECT_TRUE(Near(got, c.R, c.G, c.B)) << c.Name << " at x " << x << ": " << int(GetRValue(got)) << ","
                                            << int(GetGValue(got)) << "," << int(GetBValue(got));
    }
    ++row;
  }
  // Where the corrupt images are, the page's grey shows through the image's box.
  for (int k = 0; k < 6; ++k, ++row) {
    for (int x : {16, 66})
      EXPECT_TRUE(Near(px.At(x, row * 40 + 16), 128, 128, 128, 4)) << "corrupt image " << k << " at x " << x;
  }
  EXPECT_TRUE(errors.Messages.empty());
}

} // namespace
} // namespace lorimand

// Images of every kind the engine reads, as img elements and as box backgrounds in
// one page shown by the HTML view in a real window: PNG, JPEG, BMP and GIF (made by
// the system's encoders at run time), SVG, WebP (through the libwebp DLL beside the executable, when it was built) and data:
// URLs, each appear in its colour at its place; a corrupt image of each kind draws
// nothing and raises nothing. Web images come only through OnFetchUrl.
#include "Forms/Forms.Wic.h"
#include "Velloma/View/Velloma.HtmlView.h"

#include "FormsTestSupport.h"
#include "HtmlViewTestSupport.h"
#include "ImageTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include <string>
#include <vector>

namespace lorimand {
namespace {

using test::Base64;
using test::kImageDir;
using test::ReadBytes;

// An opaque 16 x 16 image of one colour in the container format, by the system's encoder.
std::vector<uint8_t> Encode(const GUID& container, uint8_t r, uint8_t g, uint8_t b) {
  return test::Encode(WicFactory(), container, r, g, b);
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

// A fixed background image of the page keeps its own size and its place in the view
// (here 16 x 16 at 10, 5), however far the page is scrolled.
TEST(HtmlViewImages, AFixedPageBackgroundStaysInTheViewAtItsSize) {
  test::TViewForm f(300, 200);
  f.Load("<html><body style='margin:0;background:#ffffff url(data:image/png;base64," +
         Base64(Encode(GUID_ContainerFormatPng, 255, 0, 0)) +
         ") no-repeat fixed 10px 5px'><div style='height:2000px'></div></body></html>");
  for (int scrolled = 0; scrolled < 2; ++scrolled) {
    SCOPED_TRACE(scrolled ? "scrolled" : "at the top");
    if (scrolled) {
      test::PressKey(f.H(), VK_NEXT);
      f.Repaint();
      ASSERT_GT(f.View->Core().ScrollY(), 0);
    }
    const test::TPixels px = test::CapturePixels(f.H());
    EXPECT_TRUE(Near(px.At(18, 13), 255, 0, 0));
    EXPECT_TRUE(Near(px.At(12, 7), 255, 0, 0));
    EXPECT_TRUE(Near(px.At(30, 13), 255, 255, 255));
    EXPECT_TRUE(Near(px.At(18, 30), 255, 255, 255));
    EXPECT_TRUE(Near(px.At(150, 100), 255, 255, 255));
  }
  test::SaveScreenshot(f.Form->Handle(), "HtmlViewFixedBackgroundImage");
}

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

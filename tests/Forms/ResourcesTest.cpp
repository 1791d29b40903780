// The executable's resources as the build compiles them: every image decodes
// with the colours its SVG source gives, the icons load at their sizes, and the
// manifest and version information are in place.

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "Forms/Forms.ImageList.h"
#include "FormsTestSupport.h"
#include "GraphicsTestUtil.h"

namespace lorimand {
namespace {

// The view carries its length from the resource, so the text needs no terminating zero. Nothing is
// copied, and the view is only good while the bytes behind it stay where they are.
std::string_view ResourceText(std::string_view name) {
  auto bytes = ResourceBytes(name);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The tolerance is inclusive and applies to each channel on its own, alpha included. With a
// tolerance of 6, an expected 0x70 accepts 0x6A to 0x76.
bool Near(const TAlphaColor& a, const TAlphaColor& b, int tolerance) {
  return std::abs(a.Red - b.Red) <= tolerance && std::abs(a.Green - b.Green) <= tolerance &&
         std::abs(a.Blue - b.Blue) <= tolerance && std::abs(a.Alpha - b.Alpha) <= tolerance;
}

::testing::AssertionResult ColourNear(const TAlphaColor& actual, const TAlphaColor& expected, int tolerance) {
  if (Near(actual, expected, tolerance)) return ::testing::AssertionSuccess();
  // The casts to int make the channels print as numbers, since a byte-sized channel would stream
  // as a character.
  return ::testing::AssertionFailure() << "colour " << int(actual.Red) << "," << int(actual.Green) << ","
                                       << int(actual.Blue) << "," << int(actual.Alpha) << " expected "
                                       << int(expected.Red) << "," << int(expected.Green) << "," << int(expected.Blue)
                                       << "," << int(expected.Alpha);
}

constexpr TAlphaColor kOnBlue = ColorFromRGB(0x0070C9);
constexpr TAlphaColor kOffGrey = ColorFromRGB(0x606060);
constexpr TAlphaColor kWhite = ColorFromRGB(0xFFFFFF);

TEST(Resources, CheckAndRadioImagesDecodeAtEverySize) {
  struct Kind {
    const char* Prefix;
    bool Round;
    TAlphaColor Face;
    bool Mark;  // white tick or dot
  };
  // The prefix and a size make the resource name, so "CHECK_ON_" and 16 give CHECK_ON_16. The
  // other fields choose which of the checks below apply.
  const Kind kinds[] = {{"CHECK_ON_", false, kOnBlue, true},
                        {"CHECK_OFF_", false, kOffGrey, false},
                        {"RADIO_ON_", true, kOnBlue, true},
                        {"RADIO_OFF_", true, kOffGrey, false}};
  for (const auto& kind : kinds)
    for (int size : {16, 20, 24, 28, 32}) {
      const std::string name = kind.Prefix + std::to_string(size);
      SCOPED_TRACE(name);
      std::unique_ptr<TBGRABitmap> image;
      ASSERT_NO_THROW(image = TBGRABitmap::FromResource(name));
      ASSERT_EQ(image->Width(), size);
      ASSERT_EQ(image->Height(), size);
      // The face colour a quarter of the way in (away from the rim and the mark).
      const int q = size / 4 + (kind.Round ? 1 : 0);
      // Discs are sampled straight above the centre, squares near the lower left. At size 16 that
      // is (8, 4) for a disc and (4, 11) for a square; at 32 it is (16, 8) and (8, 23).
      const int at = kind.Round ? size / 2 - size / 4 : q;
      EXPECT_TRUE(ColourNear(image->GetColor(kind.Round ? size / 2 : q, kind.Round ? at : size - 1 - q), kind.Face, 6));
      // Discs leave the corners transparent; rounded squares cover their edges' middles.
      if (kind.Round) {
        EXPECT_EQ(image->GetPixel(0, 0).Alpha, 0);
      } else {
        // The corner only has to be clearly less opaque than the edge, because a small radius may
        // leave the corner pixel partly covered.
        EXPECT_GT(image->GetPixel(0, size / 2).Alpha, 200);
        EXPECT_LT(image->GetPixel(0, 0).Alpha, 200) << "rounded corner";
      }
      // The white tick or dot: some pixel near white when on, none when off.
      int whitest = 0;
      // A pixel's smallest channel measures how white it is: the blue face 0x0070C9 scores 0, the
      // grey face 0x60, pure white 255. Pixels that are not fully opaque are left out, so the
      // blended rim has no say.
      for (const auto& p : image->ReadPixels())
        if (p.Alpha == 255) whitest = std::max(whitest, int(std::min({p.Red, p.Green, p.Blue})));
      if (kind.Mark) {
        EXPECT_GT(whitest, 230);
      } else {
        // The limit lies just above the grey face's own 0x60, so a lighter opaque pixel in an
        // "off" image fails here.
        EXPECT_LT(whitest, 0x70);
      }
      // The centre is compared for discs only: an "on" dot covers it with white, an "off" disc
      // shows its face there. A tick need not pass through the middle of its square.
      if (kind.Round) {
        EXPECT_TRUE(ColourNear(image->GetColor(size / 2, size / 2), kind.Mark ? kWhite : kind.Face, 6));
      }
    }
}

// The resources are searched as text and not drawn, so attribute order, spacing and letter case
// count. An SVG rewritten to look the same but spelled differently fails here.
TEST(Resources, StatusDotsAndApplicationImageAreTheSvgsTheWindowsDraw) {
  struct Dot {
    const char* Name;
    const char* Fill;
  };
  const Dot dots[] = {{"DOT_GREEN", "#63BE1E"},
                      {"DOT_YELLOW", "#FFC61A"},
                      {"DOT_RED", "#E75329"},
                      {"DOT_BLUE", "#4285F4"},
                      {"DOT_GREY", "#8C8C8C"}};
  for (const auto& dot : dots) {
    SCOPED_TRACE(dot.Name);
    std::string_view svg = ResourceText(dot.Name);
    ASSERT_FALSE(svg.empty());
    EXPECT_EQ(svg.substr(0, 4), "<svg");
    EXPECT_NE(svg.find("viewBox=\"0 0 100 100\""), std::string_view::npos);
    EXPECT_NE(svg.find("overflow=\"visible\""), std::string_view::npos);
    // The whole circle element is matched as one string, which ties the fill to this circle and
    // not to some other element of the image.
    EXPECT_NE(svg.find("<circle cx=\"49.5\" cy=\"49.5\" r=\"40\" fill=\"" + std::string(dot.Fill) + "\"/>"),
              std::string_view::npos);
  }
  std::string_view icon = ResourceText("MAIN_ICON");
  ASSERT_FALSE(icon.empty());
  EXPECT_NE(icon.find("width=\"800\" height=\"800\" viewBox=\"0 0 128 128\""), std::string_view::npos);
  EXPECT_NE(icon.find("stop-color=\"#9333ea\""), std::string_view::npos);
  EXPECT_NE(icon.find("stop-color=\"#6b21a8\""), std::string_view::npos);
  EXPECT_NE(icon.find("font-size=\"42\""), std::string_view::npos);
}

TEST(Resources, IconsLoadAtEverySizeWithTransparentCorners) {
  struct Icon {
    const wchar_t* Name;
    int Size;
  };
  const Icon icons[] = {{L"MAINICON", 16}, {L"MAINICON", 20}, {L"MAINICON", 24}, {L"MAINICON", 32},
                        {L"MAINICON", 48}, {L"MAINICON", 256}, {L"TRAYICON", 16}, {L"TRAYICON", 32}};
  for (const auto& icon : icons) {
    SCOPED_TRACE(testing::Message() << WideToUtf8(icon.Name) << " " << icon.Size);
    // The icon is loaded without LR_SHARED, so this code owns the handle and has to destroy it
    // after drawing.
    HICON handle = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), icon.Name, IMAGE_ICON, icon.Size, icon.Size, LR_DEFAULTCOLOR));
    ASSERT_NE(handle, nullptr);
    // Pure green has no red and no blue. An untouched pixel is therefore recognised exactly, and
    // any red or blue in the middle must come from the icon.
    TTestDib dib(icon.Size, icon.Size, RGB(0, 255, 0));
    ASSERT_TRUE(DrawIconEx(dib.DC(), 0, 0, handle, icon.Size, icon.Size, 0, nullptr, DI_NORMAL));
    DestroyIcon(handle);
    EXPECT_EQ(RGB(dib.Pixel(0, 0).Red, dib.Pixel(0, 0).Green, dib.Pixel(0, 0).Blue), RGB(0, 255, 0))
        << "the corner shows the background";
    const auto middle = dib.Pixel(icon.Size / 2, icon.Size / 2);
    EXPECT_TRUE(middle.Red > 60 || middle.Blue > 60) << "the picture covers the middle";
  }
}

TEST(Resources, ManifestAndVersionInformation) {
  // A null module means the running executable, so these checks read what was linked into this
  // test program. An executable's manifest has resource number 1.
  HRSRC manifest = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  ASSERT_NE(manifest, nullptr);
  // Resource data has no terminating zero, so the length has to come from SizeofResource.
  std::string_view text(static_cast<const char*>(LockResource(LoadResource(nullptr, manifest))),
                        SizeofResource(nullptr, manifest));
  EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string_view::npos);
  EXPECT_NE(text.find("PerMonitorV2"), std::string_view::npos);

  // The manifest makes the process load comctl32 version 6, which lives in the
  // side-by-side store (Wine's copy there still answers 5 to DllGetVersion).
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  // The plain name is resolved through the process's manifest, so the path of the module that was
  // loaded tells which version was chosen. The folder name in the side-by-side store carries the
  // version, hence the "_6." in the text searched for.
  ASSERT_NE(comctl, nullptr);
  wchar_t comctlPath[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(comctl, comctlPath, MAX_PATH), 0u);
  std::string loaded = WideToUtf8(comctlPath);
  // The path is lowered because its letter case may differ between systems. The step through
  // unsigned char is needed since tolower is undefined for negative char values.
  for (auto& c : loaded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(loaded.find("microsoft.windows.common-controls_6595b64144ccf1df_6."), std::string::npos) << loaded;
  FreeLibrary(comctl);

  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  ASSERT_GT(size, 0u);
  // VerQueryValueW returns pointers into this block and copies nothing, so the block has to
  // outlive both value and fixed.
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  wchar_t* value = nullptr;
  UINT length = 0;
  // 0409 is the language US English and 04B0 is code page 1200, Unicode. A version resource
  // compiled under another pair is not found by this path.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                             reinterpret_cast<void**>(&value), &length));
  EXPECT_EQ(WideToUtf8(value), "1.0.0");
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductName",
                             reinterpret_cast<void**>(&value), &length));
  EXPECT_EQ(WideToUtf8(value), "Vantorel Lorimand");
  VS_FIXEDFILEINFO* fixed = nullptr;
  // The path "\" gives the fixed binary part, whose numbers are stored apart from the strings
  // above and can differ from them. The high word of dwProductVersionMS is the major version.
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(HIWORD(fixed->dwProductVersionMS), 1u);
}

TEST(Resources, CheckImagesMakeOneListOfSeveralResolutions) {
  TImageList list(16, 16);
  list.RegisterResolutions({20, 24, 28, 32});
  // One call adds one image in all the list's resolutions, taking the size from the end of each
  // resource name. That is why two calls give the indexes 0 and 1 and not one index per size.
  const int on = list.AddResourceSizes("CHECK_ON_");
  const int off = list.AddResourceSizes("RADIO_OFF_");
  EXPECT_EQ(on, 0);
  EXPECT_EQ(off, 1);
  // At 144 DPI the 24-pixel resource itself is used, pixel for pixel.
  ASSERT_EQ(list.WidthForPpi(144), 24);
  auto exact = TBGRABitmap::FromResource("CHECK_ON_24");
  // 16 pixels at 96 DPI become 16 * 144 / 96 = 24, a registered size. Equal pixels show that the
  // resource was taken as it is and not scaled from another one.
  EXPECT_EQ(list.Image(on, 24)->ReadPixels(), exact->ReadPixels());

  // A contact sheet of the images and icons for people to look at.
  TBGRABitmap sheet(330, 120, ColorFromRGB(0x202020));
  // Four columns of 34 move x from 6 to 142. The icons then start at 142, 164, 202 and 256, and
  // the last ends at 320 on a sheet 330 wide. Size 32 is left out of the columns, as it would
  // start at y 110 and run past the height of 120.
  float x = 6;
  for (const char* prefix : {"CHECK_ON_", "CHECK_OFF_", "RADIO_ON_", "RADIO_OFF_"}) {
    float y = 6;
    for (int size : {16, 20, 24, 28}) {
      sheet.Draw(*TBGRABitmap::FromResource(prefix + std::to_string(size)), x, y);
      y += static_cast<float>(size) + 4;
    }
    x += 34;
  }
  for (int size : {16, 32, 48, 64}) {
    HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_NE(icon, nullptr);
    // The background is the sheet's own colour, so the icon's soft edges blend into the sheet
    // without a visible box.
    TTestDib dib(size, size, RGB(0x20, 0x20, 0x20));
    DrawIconEx(dib.DC(), 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    DestroyIcon(icon);
    TBGRABitmap copy(size, size);
    std::vector<TBGRAPixel> pixels(static_cast<size_t>(size) * size);
    for (int py = 0; py < size; ++py)
      for (int px = 0; px < size; ++px) {
        TBGRAPixel p = dib.Pixel(px, py);
        // GDI drawing does not keep a dependable alpha value in the bitmap. The pixels are already
        // blended with the background, so they are made opaque before going onto the sheet.
        p.Alpha = 255;
        pixels[static_cast<size_t>(py) * size + px] = p;
      }
    copy.WritePixels(pixels);
    sheet.Draw(copy, x, 6);
    x += static_cast<float>(size) + 6;
  }
  test::SaveScreenshot(sheet, "Resources");
}

TEST(Resources, TreeGlyphsDecodeInEveryThemeAndSize) {
  struct Glyphs {
    std::vector<std::string> Kinds;
    std::vector<int> Sizes;
  };
  std::vector<int> buttonSizes;
  // Odd sizes from 9 to 49 make 21 sizes. An odd size has a true middle pixel.
  for (int size = 9; size <= 49; size += 2) buttonSizes.push_back(size);
  std::vector<std::string> checks;
  // Numbers below ten get a leading zero, as in CHECK_09 and CHECK_10.
  for (int number = 1; number <= 24; ++number) checks.push_back((number < 10 ? "CHECK_0" : "CHECK_") + std::to_string(number));
  const Glyphs sets[] = {
      {{"WINPLUS_NORMAL", "WINPLUS_HOT", "WINMINUS_NORMAL", "WINMINUS_HOT", "TRI_COLLAPSED_NORMAL",
        "TRI_COLLAPSED_HOT", "TRI_EXPANDED_NORMAL", "TRI_EXPANDED_HOT"},
       buttonSizes},
      {{"SORT_ASC", "SORT_DESC", "DROP_LEFT", "DROP_RIGHT"}, {16, 24, 32, 48}},
      {checks, {16, 24, 32, 40, 48}},
  };
  for (const auto& set : sets)
    for (const auto& kind : set.Kinds)
      for (const char* theme : {"LIGHT", "DARK"})
        for (int size : set.Sizes) {
          // The parts join to names such as BR_WINPLUS_NORMAL_LIGHT_15. The three sets give 336,
          // 32 and 240 names, 608 images in all.
          const std::string name = "BR_" + kind + "_" + theme + "_" + std::to_string(size);
          std::unique_ptr<TBGRABitmap> image;
          ASSERT_NO_THROW(image = TBGRABitmap::FromResource(name)) << name;
          ASSERT_EQ(image->Width(), size) << name;
          ASSERT_EQ(image->Height(), size) << name;
          // A blank image would decode at the right size and pass the checks above, so some drawn
          // content is required as well.
          ASSERT_TRUE(FindInk(*image).Found) << name << " is empty";
        }

  // The themes differ: the dark plus is lighter than the light one.
  auto light = TBGRABitmap::FromResource("BR_WINPLUS_NORMAL_LIGHT_15");
  auto dark = TBGRABitmap::FromResource("BR_WINPLUS_NORMAL_DARK_15");
  // Pixel (7, 7) is the exact middle of a 15-pixel image, where the two strokes of the plus cross.
  EXPECT_LT(light->GetColor(7, 7).Green, 128);
  EXPECT_GT(dark->GetColor(7, 7).Green, 128);

  // The check images as the tree's list holds them: 16 x 16 at 96 DPI, 24, 32,
  // 40 and 48 at higher resolutions; index 0 empty, the rest by number.
  TImageList list(16, 16);
  list.RegisterResolutions({24, 32, 40, 48});
  // The empty entry takes index 0, so check number n sits at index n and the list holds 1 + 24 =
  // 25 entries. Without it every number would be off by one.
  list.AddEmpty();
  for (const auto& check : checks) list.AddResourceSizes("BR_" + check + "_DARK_");
  EXPECT_EQ(list.Count(), 25);
  EXPECT_EQ(list.Image(14, 32)->ReadPixels(), TBGRABitmap::FromResource("BR_CHECK_14_DARK_32")->ReadPixels());

  // A sheet of the check images for people to look at.
  TBGRABitmap sheet(24 * 26 + 8, 2 * 26 + 8, ColorFromRGB(0x808080));
  for (int row = 0; row < 2; ++row)
    for (int number = 1; number <= 24; ++number) {
      const std::string name = checks[static_cast<size_t>(number - 1)] + (row ? "_DARK_24" : "_LIGHT_24");
      // Each image is 24 pixels wide with a step of 26. The last column starts at 4 + 23 * 26 =
      // 602 and ends at 626, inside the width of 632. The upper row is the light theme, the lower
      // one the dark.
      sheet.Draw(*TBGRABitmap::FromResource("BR_" + name), 4 + (number - 1) * 26.0f, 4 + row * 26.0f);
    }
  test::SaveScreenshot(sheet, "TreeCheckImages");
}

}  // namespace
}  // namespace lorimand

// The colour schemes and their choice by setting and system theme, the status dots
// read from the executable's resources, and DrawSvg painting them onto bitmaps.

#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>

#include "Core/OSUtil.h"
#include "Forms/Forms.Bitmap.h"
#include "GUI/Common.ColorSchemes.h"
#include "GUI/Common.SVGAssets.h"
#include "GUITestSupport.h"

namespace lorimand {
namespace {

// Order matters as well as content: the built-in list is compared position by position, so
// inserting or moving a scheme shifts every later entry and fails here.
TEST(ColorSchemes, BuiltInSchemesInOrder) {
  const TGraphColorScheme expected[] = {
      {"Citrus", 0x808080, 0x666666, 0xFFFFFF},   {"Frost", 0xFFFFFF, 0xDDDDDD, 0x888888},
      {"Springtime", 0xFFFEF8, 0xDDDDDD, 0x8B8C88}, {"Retro", 0xE7E5D7, 0xCCCCCC, 0x404141},
      {"Cranberry", 0xFFFFFF, 0xDDDDDD, 0xBB7777}, {"Ocean", 0x3F406C, 0x5555AA, 0xAABBCC},
      {"Sunset", 0x000000, 0x555555, 0xAAAAAA},
  };
  // A fatal check, because the loop below indexes the list by the expected table's positions and
  // would read past the end of a shorter one.
  ASSERT_EQ(GraphColorSchemes().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(GraphColorSchemes()[i], expected[i]) << i;
  // Comparing addresses shows that a lookup returns the list's own entry, not a copy. Names must
  // match in letter case too, so "ocean" finds nothing.
  EXPECT_EQ(FindColorScheme("Ocean"), &GraphColorSchemes()[5]);
  EXPECT_EQ(FindColorScheme("ocean"), nullptr);
  EXPECT_EQ(FindColorScheme(""), nullptr);
}

// Sets (or removes, for -1) the per-user "AppsUseLightTheme" value for one test.
struct TThemeValue {
  static constexpr const wchar_t* kKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
  explicit TThemeValue(int value) {
    // Any negative number removes the value, which stands for a system that never stored a theme
    // choice.
    if (value < 0) {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme");
      return;
    }
    DWORD v = static_cast<DWORD>(value);
    RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme", REG_DWORD, &v, sizeof v);
  }
  // Leaves the value absent at the end of the enclosing scope. Deleting one that is already absent
  // only returns an error code, which is ignored.
  ~TThemeValue() { RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"AppsUseLightTheme"); }
};

// An exact scheme name wins over the theme. Otherwise 0 gives Sunset, while 1 or an absent value
// gives Citrus: "ocean" with theme 0 is no match and ends at Sunset.
TEST(ColorSchemes, CurrentSchemeFollowsSettingThenTheme) {
  struct TCase {
    const char* Stored;
    int LightTheme;  // -1: value absent
    const char* Expected;
  } cases[] = {
      {"", 0, "Sunset"},      {"", 1, "Citrus"},          {"", -1, "Citrus"},
      {"Ocean", 0, "Ocean"},  {"ocean", 0, "Sunset"},     {"OCEAN", 1, "Citrus"},
      {"Retro", 1, "Retro"},  {"No such scheme", 0, "Sunset"},
  };
  test::TAppData data;
  for (const TCase& c : cases) {
    // Must stay alive until the scheme has been chosen. It is set anew on each pass, so a theme
    // remembered from an earlier pass would fail the next case.
    TThemeValue theme(c.LightTheme);
    data.Settings->SetString(SettingColorScheme, c.Stored);
    TGraphColorScheme scheme = CurrentColorScheme(*data.Settings, OSUtilInstance());
    EXPECT_EQ(scheme.Name, c.Expected) << c.Stored << " " << c.LightTheme;
    EXPECT_EQ(scheme, *FindColorScheme(c.Expected));
    // The caller's copy is its own.
    scheme.Background = 0x123456;
    // No built-in colour equals 0x123456, so finding it in the list would mean the write above
    // reached the shared entry.
    EXPECT_NE(FindColorScheme(c.Expected)->Background, 0x123456u);
  }
}

TEST(StatusDots, EveryStatusHasItsDot) {
  // Five different failures share the red dot, and the out-of-range 200 expects the same grey as
  // csPending.
  struct TCase {
    TCertStatus Status;
    const char* Resource;
    const char* Fill;
  } cases[] = {
      {csOK, "DOT_GREEN", "#63BE1E"},        {csExpiring, "DOT_YELLOW", "#FFC61A"},
      {csExpired, "DOT_RED", "#E75329"},     {csChainError, "DOT_RED", "#E75329"},
      {csMismatch, "DOT_RED", "#E75329"},    {csUnreachable, "DOT_RED", "#E75329"},
      {csTLSError, "DOT_RED", "#E75329"},    {csChecking, "DOT_BLUE", "#4285F4"},
      {csPending, "DOT_GREY", "#8C8C8C"},    {static_cast<TCertStatus>(200), "DOT_GREY", "#8C8C8C"},
  };
  for (const TCase& c : cases) {
    EXPECT_STREQ(StatusDotResourceName(c.Status), c.Resource);
    std::string_view svg = StatusDotSvg(c.Status);
    EXPECT_NE(svg.find(c.Fill), std::string_view::npos) << c.Resource;
    // The drawing test below divides by 100 to get its scale, so it depends on this view box.
    EXPECT_NE(svg.find("viewBox=\"0 0 100 100\""), std::string_view::npos) << c.Resource;
  }
  // Shared, not copied.
  EXPECT_EQ(StatusDotSvg(csExpired).data(), StatusDotSvg(csMismatch).data());
}

// The dot drawn into a rectangle: the circle (centre 49.5, radius 40 of 100) fitted and
// centred, pixels inside in the dot's colour, outside untouched.
TEST(StatusDots, DrawSvgFitsAndCentres) {
  struct TCase {
    TCertStatus Status;
    uint32_t Fill;
    float X, Y, W, H;
  } cases[] = {
      {csOK, 0x63BE1E, 0, 0, 100, 100},      {csExpiring, 0xFFC61A, 10, 20, 50, 50},
      {csExpired, 0xE75329, 0, 0, 100, 40},  {csChecking, 0x4285F4, 5, 0, 30, 90},
      {csPending, 0x8C8C8C, 2.5f, 2.5f, 10, 10},
  };
  for (const TCase& c : cases) {
    TBGRABitmap bitmap(120, 120);
    ASSERT_TRUE(DrawSvg(StatusDotSvg(c.Status), bitmap, c.X, c.Y, c.W, c.H));
    // The shorter side sets the scale and the spare length is split evenly. For 100 by 40: side
    // 40, scale 0.4, left 30, top 0, centre (49.8, 19.8), radius 16.
    const float side = std::min(c.W, c.H), scale = side / 100;
    const float left = c.X + (c.W - side) / 2, top = c.Y + (c.H - side) / 2;
    const float cx = left + 49.5f * scale, cy = top + 49.5f * scale, r = 40 * scale;
    SCOPED_TRACE(StatusDotResourceName(c.Status));
    const TAlphaColor fill = ColorFromRGB(c.Fill);
    EXPECT_EQ(bitmap.GetColor(static_cast<int>(cx), static_cast<int>(cy)), fill);
    // Steps of about 45 degrees sample a ring inside the dot and another outside it.
    for (float angle = 0; angle < 6.28f; angle += 0.785f) {
      const int ix = static_cast<int>(std::floor(cx + 0.6f * r * std::cos(angle)));
      const int iy = static_cast<int>(std::floor(cy + 0.6f * r * std::sin(angle)));
      // The 10 by 10 case has radius 4, which puts the inner ring only 1.6 pixels from the edge,
      // too close to blended pixels for an exact colour match.
      if (r >= 8) {
        EXPECT_EQ(bitmap.GetColor(ix, iy), fill) << ix << "," << iy;
      }
      // The 2.5 pixel margin clears the smoothed edge even after rounding to whole pixels.
      const int ox = static_cast<int>(std::lround(cx + (r + 2.5f) * std::cos(angle)));
      const int oy = static_cast<int>(std::lround(cy + (r + 2.5f) * std::sin(angle)));
      if (ox >= 0 && oy >= 0 && ox < 120 && oy < 120) {
        EXPECT_EQ(bitmap.GetPixel(ox, oy).Alpha, 0) << ox << "," << oy;
      }
    }
  }
}

TEST(StatusDots, BadDocumentsDrawNothing) {
  TBGRABitmap bitmap(10, 10);
  for (std::string_view svg : {std::string_view(""), std::string_view("not svg"), std::string_view("<html><body></body></html>")})
    EXPECT_FALSE(DrawSvg(svg, bitmap, 0, 0, 10, 10)) << svg;
  // A valid dot is refused as well when the target has no width.
  EXPECT_FALSE(DrawSvg(StatusDotSvg(csOK), bitmap, 0, 0, 0, 10));
  // One bitmap serves all the refused calls, so a single scan at the end catches a pixel left by
  // any of them.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) ASSERT_EQ(bitmap.GetPixel(x, y).Alpha, 0);
}

}  // namespace
}  // namespace lorimand

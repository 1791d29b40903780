/*
 * Checks colour conversion, the dark-colour decision, the restart command line, the language
 * lookup and the queries to the operating system. The conversions are held against a file of
 * reference values and then against hand-picked limits. Restart parameters and languages run
 * through tables that pair an input with its exact result. A fake object supplies the window
 * colour, while the platform test asks the real service object, whose answers differ between
 * machines, and so mostly checks ranges and relations.
 */
#include "Core/OSUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "CoreTestSupport.h"

namespace lorimand {
namespace {

using test::TTempFolder;

// Reference values computed by Python's colorsys (scripts/gen/hsv_fixture.py).
TEST(ColourConversions, MatchPythonColorsysOnAGrid) {
  std::ifstream f(std::string(LORIMAND_SOURCE_DIR) + "/tests/Core/data/hsv_colorsys.txt");
  ASSERT_TRUE(f.good());
  std::string line;
  int rgbLines = 0, hsvLines = 0;
  while (std::getline(f, line)) {
    // A line of a kind other than rgb or hsv falls through both branches below, neither counted
    // nor reported.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    // The classic locale reads decimals with a point, whatever the global locale is.
    in.imbue(std::locale::classic());
    std::string kind;
    in >> kind;
    if (kind == "rgb") {
      int r, g, b;
      double h, s, v;
      in >> r >> g >> b >> h >> s >> v;
      // A short or malformed line ends the test here, before numbers that were never read are
      // compared.
      ASSERT_FALSE(in.fail()) << line;
      double hh, ss, vv;
      RGBToHSV(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), hh, ss, vv);
      EXPECT_NEAR(hh, h, 1e-12) << line;
      EXPECT_NEAR(ss, s, 1e-12) << line;
      EXPECT_NEAR(vv, v, 1e-12) << line;
      // The same colour goes in again as one packed value. Red and blue packed in the wrong order
      // would show up in the hue.
      ColorToHSV(RGBColor(static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)), hh, ss, vv);
      EXPECT_NEAR(hh, h, 1e-12) << line;
      ++rgbLines;
    } else if (kind == "hsv") {
      double h, s, v;
      int r, g, b;
      in >> h >> s >> v >> r >> g >> b;
      ASSERT_FALSE(in.fail()) << line;
      uint8_t rr, gg, bb;
      HSVToColor(h, s, v, rr, gg, bb);
      EXPECT_EQ(rr, r) << line;
      EXPECT_EQ(gg, g) << line;
      EXPECT_EQ(bb, b) << line;
      ++hsvLines;
    }
  }
  // A file holding only comments would pass the loop without a single comparison, so both kinds
  // must have occurred.
  EXPECT_GT(rgbLines, 0);
  EXPECT_GT(hsvLines, 0);
}

TEST(ColourConversions, EdgeCases) {
  double h, s, v;
  RGBToHSV(255, 0, 0, h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(v, 1);
  RGBToHSV(0, 0, 255, h, s, v);
  // Blue starts the fifth of six hue sectors: 4 / 6 = 2 / 3.
  EXPECT_DOUBLE_EQ(h, 2.0 / 3.0);
  RGBToHSV(128, 128, 128, h, s, v);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(s, 0);
  uint8_t r, g, b;
  HSVToColor(1.0, 1.0, 1.0, r, g, b);  // i = 6 takes the first case
  // The vectors turn the bytes into ints, which a failure prints as numbers and not as characters.
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 0, 0}));
  HSVToColor(-0.1, 1.0, 1.0, r, g, b);  // negative remainder: black
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 0, 0}));
  // NaN, and 1e300 below, fit no built-in integer type, and C++ leaves such a conversion
  // undefined. Black is the agreed answer for both.
  HSVToColor(NAN, 1.0, 1.0, r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 0, 0}));
  HSVToColor(1e300, 1.0, 1.0, r, g, b);
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{0, 0, 0}));
  // With no saturation the three channels equal the value. Here that is 2.0 * 255 = 510, which
  // would wrap to 254 in a byte if it were not limited first.
  HSVToColor(0.0, 0.0, 2.0, r, g, b);  // out-of-range value is kept within a channel
  EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{255, 255, 255}));
  // Rounding halves up would give 1 here, and rounding them down would give 1 for the next value,
  // so only the pair pins down rounding to even.
  HSVToColor(0.0, 0.0, 0.5 / 255.0, r, g, b);  // 0.5 rounds to the even 0
  EXPECT_EQ(r, 0);
  HSVToColor(0.0, 0.0, 1.5 / 255.0, r, g, b);  // 1.5 rounds to the even 2
  EXPECT_EQ(r, 2);

  EXPECT_TRUE(IsDarkColor(RGBColor(0x20, 0x20, 0x20)));
  EXPECT_FALSE(IsDarkColor(RGBColor(0xFF, 0xFF, 0xFF)));
  EXPECT_FALSE(IsDarkColor(RGBColor(0x80, 0x80, 0x80)));  // luminance 0.502
  // 127 / 255 is about 0.498, so this grey and the one before it enclose the limit between dark
  // and light.
  EXPECT_TRUE(IsDarkColor(RGBColor(0x7F, 0x7F, 0x7F)));
  // A plain average would rate pure red and pure green alike at 1/3. Their different answers show
  // that the channels are weighted.
  EXPECT_TRUE(IsDarkColor(RGBColor(0xFF, 0x00, 0x00)));  // 0.2126
  EXPECT_FALSE(IsDarkColor(RGBColor(0x00, 0xFF, 0x00)));  // 0.7152
}

// The colour-scheme question reads the system colour of window backgrounds.
TEST(ColourConversions, DarkColorSchemeFollowsTheWindowColour) {
  test::TFakeOSUtil os;
  for (auto [colour, dark] : {std::pair{RGBColor(0x20, 0x20, 0x20), true}, std::pair{RGBColor(0xFF, 0xFF, 0xFF), false},
                              std::pair{RGBColor(0x80, 0x80, 0x80), false}}) {
    // One object answers for all three colours, so a result remembered from the first, dark one
    // would fail on the second.
    os.WindowColor = colour;
    EXPECT_EQ(os.IsDarkColorScheme(), dark) << std::hex << colour;
  }
}

// The result starts with a single /restart, and copies among the old arguments are dropped in any
// letter case. Quotes appear only around arguments that are empty or hold a space, tab or quote,
// so plain\path keeps its single backslash. Backslashes before a quote are doubled and the quote
// gets one more: two of them in front of a quote become 2 * 2 + 1 = 5.
TEST(Restart, ParametersKeepEveryArgumentIntact) {
  struct Case {
    std::vector<std::string> args;
    const char* params;
  } cases[] = {
      {{}, "/restart"},
      {{"/RESTART", "C:\\My Files\\hosts.txt"}, "/restart \"C:\\My Files\\hosts.txt\""},
      {{"-minimised", "/Restart", "/restart"}, "/restart -minimised"},
      {{"a\"b c"}, "/restart \"a\\\"b c\""},          // quote inside cannot end the argument
      {{"C:\\dir with space\\"}, "/restart \"C:\\dir with space\\\\\""},  // trailing backslash doubled
      {{"x\\\\\"y"}, "/restart \"x\\\\\\\\\\\"y\""},
      {{""}, "/restart \"\""},
      {{"plain\\path"}, "/restart plain\\path"},
      {{"tab\there"}, "/restart \"tab\there\""},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildRestartParameters(c.args), c.params);
}

// A Windows language number keeps the language in its low ten bits and the regional variant above
// them: 0x0416 and 0x0816 share 0x16 and differ in variants 1 and 2. Encoding and modifier
// suffixes do not matter, and names without a match, such as C or hi_IN, give US English, 0x0409.
TEST(OSServices, PosixLocaleNamesGiveWindowsLanguages) {
  struct Case {
    const char* name;
    uint16_t id;
  } cases[] = {
      {"pt_BR.UTF-8", 0x0416}, {"pt_PT", 0x0816}, {"de_DE.UTF-8@euro", 0x0407}, {"zh_TW.UTF-8", 0x0404},
      {"zh_CN.UTF-8", 0x0804}, {"zh_HK", 0x0C04}, {"zh", 0x0804}, {"nb_NO.UTF-8", 0x0414}, {"sl_SI", 0x0424},
      {"uk_UA", 0x0422}, {"C", 0x0409}, {"POSIX", 0x0409}, {"", 0x0409}, {"hi_IN", 0x0409}, {"EN_us", 0x0409},
      {"ja-JP", 0x0411},
  };
  for (const auto& c : cases) EXPECT_EQ(LangIdFromPosixLocale(c.name), c.id) << c.name;
}

TEST(OSServices, PlatformQueries) {
  TOSUtil& os = OSUtilInstance();
  EXPECT_EQ(&os, &OSUtilInstance());
  const char sep = PathDelimiter();
  const std::string app = os.GetAppDataFolder();
  // Calling back() on an empty string is undefined, so an empty folder has to stop the test here.
  ASSERT_FALSE(app.empty());
  EXPECT_NE(app.back(), sep);
  EXPECT_EQ(os.GetAppDataPath("Vantorel", "Lorimand"), app + sep + "Vantorel" + sep + "Lorimand");
  // An empty part is left out together with its separator.
  EXPECT_EQ(os.GetAppDataPath("Vantorel", ""), app + sep + "Vantorel");
  EXPECT_EQ(os.GetAppDataPath("", ""), app);
  EXPECT_FALSE(os.GetCommonAppDataFolder().empty());

  TTempFolder dir;
  uint64_t freeBytes = 0, total = 0;
  EXPECT_TRUE(os.GetDiskSpace(dir.File(""), freeBytes, total));
  EXPECT_LE(freeBytes, total);
  EXPECT_GT(total, 0u);
  EXPECT_TRUE(os.IsDirectoryWritable(dir.File("")));
  EXPECT_FALSE(os.IsDirectoryWritable(dir.File("missing")));
  // This has to come before sized.bin is written to the same folder.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path));  // the probe file is gone

  {
    // The inner block closes the stream, so all 1234 bytes have left its buffer before the size is
    // read.
    std::ofstream f(dir.Path / "sized.bin", std::ios::binary);
    f << std::string(1234, 'x');
  }
  TDateTime created = 0, modified = 0;
  uint64_t size = 0;
  ASSERT_TRUE(os.GetFileTimes(dir.File("sized.bin"), created, modified, size));
  EXPECT_EQ(size, 1234u);
  EXPECT_NEAR(modified, SystemClock().Now(), 1.0);  // written a moment ago (within a day)
  EXPECT_FALSE(os.GetFileTimes(dir.File("absent"), created, modified, size));

  uint64_t avail = 0, all = 0;
  EXPECT_TRUE(os.GetMemoryStatus(avail, all));
  EXPECT_LE(avail, all);
  EXPECT_GT(all, 0u);
  TIconSize icon = os.GetSmallIconSize();
  EXPECT_GT(icon.Width, 0);
  EXPECT_GT(icon.Height, 0);
  int32_t day = os.GetFirstDayOfWeek();
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 7);
  EXPECT_FALSE(os.GetComputerName().empty());
  EXPECT_FALSE(os.GetUserName().empty());

#ifdef _WIN32
  EXPECT_EQ(os.ExpandEnvironment("%NO_SUCH_VARIABLE_LOR%"), "%NO_SUCH_VARIABLE_LOR%");
  _putenv_s("LORIMAND_TEST_VALUE", "value");
#else
  // The last argument, 1, replaces a value the environment may already hold.
  setenv("LORIMAND_TEST_VALUE", "value", 1);
#endif
  // Three cases in one string: a known name is replaced, an unknown one stays with its percent
  // signs, and a lone percent sign is kept.
  EXPECT_EQ(os.ExpandEnvironment("[%LORIMAND_TEST_VALUE%] %NO_SUCH_VARIABLE_LOR% 100%"),
            "[value] %NO_SUCH_VARIABLE_LOR% 100%");

  // The clock's UTC conversion and "now" agree with the date functions.
  TDateTime now = SystemClock().Now();
  TDateParts p;
  // The year is read from p next, so a failed decoding has to end the test.
  ASSERT_TRUE(TryDecodeDateTime(now, p));
  EXPECT_GE(p.Year, 2024);
  TDateTime local = SystemClock().UtcToLocal(now);
  EXPECT_LE(std::fabs(local - now), 1.0);  // time zones are less than a day apart
}

}  // namespace
}  // namespace lorimand

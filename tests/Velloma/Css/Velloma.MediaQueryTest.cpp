// Media queries: parsing, three-valued evaluation, change detection, and the answers
// of headless Chromium's matchMedia at several viewport sizes and resolutions
// (data/selectors/chromium-media.json, written by tools/css-selectors-chromium.py).
#include "Velloma/Css/Velloma.MediaQuery.h"

#include "HtmlTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace lorimand {
namespace {

using htmltest::ReadFile;
using htmltest::TJson;
using htmltest::TJsonReader;

// Sets the device size equal to the viewport. Fields not set here keep their defaults, and the
// tests below count on those for (color) being true and (monochrome) false.
TVellomaMediaFeatures Screen(float width, float height, float dpi = 96) {
  TVellomaMediaFeatures f;
  f.MediaType = cmtScreen;
  f.Width = width;
  f.Height = height;
  f.DeviceWidth = width;
  f.DeviceHeight = height;
  f.Resolution = dpi;
  return f;
}

// Parses the text anew on each call, so no earlier answer can carry over.
bool Matches(std::string_view text, const TVellomaMediaFeatures& f) { return ParseMediaQueryText(text)->Matches(f); }

// The normal form turns min- and max- into >= and <=, puts the feature on the left, and converts
// units: 10in is 960px, 50em at 16px is 800px, 100dpcm is 254dpi. A condition that is well
// bracketed but not understood becomes (?) and leaves the rest of its query intact, while an error
// in the query's own grammar, such as mixing and with or on one level, turns that whole query into
// "not all". "," therefore gives two such queries, whereas empty text gives an empty list.
TEST(MediaQuery, ParsesIntoTheNormalisedForm) {
  const struct {
    const char* Text;
    const char* Form;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"not all", "not all"},
      {",", "not all, not all"},
      {"screen, print", "screen, print"},
      {"only screen and (color)", "screen and (color != 0)"},
      {"not tv", "not tv"},
      {"SCREEN", "screen"},
      {"foo", "unknown"},
      {"(min-width: 600px)", "all and (width >= 600)"},
      {"(max-width: 10in)", "all and (width <= 960)"},
      {"(width > 600px)", "all and (width > 600)"},
      {"(800px >= width)", "all and (width <= 800)"},
      {"(400px < width <= 800px)", "all and (400 < width <= 800)"},
      {"(width >= 50em)", "all and (width >= 800)"},
      {"(width < = 800px)", "all and (?)"},
      {"(orientation)", "all and (orientation != 322)"},
      {"(orientation: landscape)", "all and (orientation = 346)"},
      {"(min-orientation: portrait)", "all and (?)"},
      {"(aspect-ratio: 16/9)", "all and (aspect-ratio = 1.77778)"},
      {"(aspect-ratio: 16/0)", "all and (aspect-ratio = inf)"},
      {"(resolution: 2dppx)", "all and (resolution = 192)"},
      {"(resolution: infinite)", "all and (resolution = inf)"},
      {"(min-resolution: 100dpcm)", "all and (resolution >= 254)"},
      {"(foo) and (color)", "all and (?) and (color != 0)"},
      {"foo(bar)", "all and (?)"},
      {"not (color)", "all and not (color != 0)"},
      {"((color) or (monochrome))", "all and ((color != 0) or (monochrome != 0))"},
      {"screen and not (color)", "screen and not (color != 0)"},
      {"screen and (color) or (monochrome)", "not all"},
      {"(color) and (min-width: 1px) or (monochrome)", "not all"},
      {"(min-width: 100)", "all and (?)"},
      {"(color: 1.5)", "all and (?)"},
      {"only", "not all"},
      {"screen and", "not all"},
      {"and (color)", "not all"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MediaQueryListToText(*ParseMediaQueryText(c.Text)), c.Form) << c.Text;
}

// A condition that is not understood is neither true nor false. "not (foo)" stays unknown and
// counts as false at the end, "(foo) or (color)" is true through (color) alone, and in "not ((foo)
// and (monochrome))" the false (monochrome) settles the inner part, so the negation is true.
TEST(MediaQuery, EvaluatesWithThreeValuedLogic) {
  // 1600 by 900 is exactly 16/9, which the aspect-ratio row needs.
  const TVellomaMediaFeatures wide = Screen(1600, 900);
  // One single-precision step below 96 dpi: within the comparison tolerance.
  const TVellomaMediaFeatures narrow = Screen(600, 800, std::nextafter(96.0f, 0.0f));
  // Differs from wide in the media type alone, so the print rows depend on nothing else.
  TVellomaMediaFeatures print = wide;
  print.MediaType = cmtPrint;
  const struct {
    const char* Text;
    const TVellomaMediaFeatures* Features;
    bool Expected;
  } cases[] = {
      {"", &wide, true},
      {"not all", &wide, false},
      {",", &wide, false},
      {"screen, print", &wide, true},
      {"screen, print", &print, true},
      {"screen", &print, false},
      {"tv", &wide, false},
      {"not tv", &wide, true},
      {"(min-width: 600px)", &narrow, true},
      {"(width > 600px)", &narrow, false},
      {"(min-resolution: 96dpi)", &narrow, true},
      {"(orientation: landscape)", &wide, true},
      {"(orientation: landscape)", &narrow, false},
      {"(orientation)", &narrow, true},
      {"(aspect-ratio: 16/9)", &wide, true},
      {"(max-aspect-ratio: 16/0)", &wide, true},
      {"(color)", &wide, true},
      {"(monochrome)", &wide, false},
      {"(foo)", &wide, false},
      {"not (foo)", &wide, false},
      {"(foo) or (color)", &wide, true},
      {"not ((foo) and (monochrome))", &wide, true},
      {"(width < = 800px)", &narrow, false},
      {"not print and (min-width: 1px)", &wide, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Matches(c.Text, *c.Features), c.Expected) << c.Text;

  // A zero-height viewport has no aspect ratio: every test of it is false.
  EXPECT_FALSE(Matches("(aspect-ratio > 0)", Screen(100, 0)));
  // Were the test unknown, its negation would not match either; the match proves that it is
  // plainly false.
  EXPECT_TRUE(Matches("not all and (aspect-ratio > 0)", Screen(100, 0)));
}

TEST(MediaQuery, ListSetsCacheTheirAnswerAndReportChanges) {
  TVellomaMediaQueryListList set;
  EXPECT_TRUE(set.Matches(Screen(10, 10)));  // no lists: active
  set.Add(ParseMediaQueryText("screen"));
  set.Add(ParseMediaQueryText("(min-width: 600px)"));
  // Evaluate returns whether the answer changed, not the answer itself, which IsActive reports. At
  // 900px the set is still active, so nothing changed and the result is false; at 500px it turns
  // inactive and the result is true.
  EXPECT_TRUE(set.Evaluate(Screen(800, 600)));
  EXPECT_TRUE(set.IsActive());
  EXPECT_FALSE(set.Evaluate(Screen(900, 600)));
  EXPECT_TRUE(set.Evaluate(Screen(500, 600)));
  // "screen" still matches at 500px: all lists of a set must match, unlike the queries within one
  // list, where one is enough.
  EXPECT_FALSE(set.IsActive());
  // Handing the lists over keeps them in the set.
  auto owned = set.ReleaseOwnedLists();
  EXPECT_EQ(owned.size(), 2u);
  // The set goes on evaluating lists it no longer owns, so owned has to stay in scope until the
  // last Matches call.
  EXPECT_EQ(set.Lists.size(), 2u);
  EXPECT_TRUE(set.Matches(Screen(700, 600)));
}

TEST(MediaQuery, TheFeatureTableKnowsTheFeatures) {
  EXPECT_TRUE(MediaFeatureInfo("width").Registered);
  EXPECT_EQ(MediaFeatureInfo("orientation").Type, mftDiscrete);
  EXPECT_EQ(MediaFeatureInfo("resolution").ValueType, mfvResolution);
  // Looking up an unknown name is allowed and gives an entry that is not registered.
  EXPECT_FALSE(MediaFeatureInfo("hover").Registered);
  // Prefixed names are no features of their own; the parser splits min- and max- off and looks up
  // the rest.
  EXPECT_FALSE(MediaFeatureInfo("min-width").Registered);
}

TEST(MediaQuery, HostileInputEndsQuickly) {
  // Deep nesting and long lists parse without running away.
  std::string deep(5000, '(');
  deep += "color";
  deep += std::string(5000, ')');
  // (color) on its own would match and the brackets balance, so the false result comes from the
  // nesting depth.
  EXPECT_FALSE(Matches(deep, Screen(10, 10)));
  std::string list;
  // The strictest of the 2000 conditions is 1999px, so a width of 5000 meets them all and 1000
  // does not. (color) closes the chain because each piece ends in "and".
  for (int i = 0; i < 2000; ++i)
    list += "(min-width: " + std::to_string(i) + "px) and ";
  list += "(color)";
  EXPECT_TRUE(Matches(list, Screen(5000, 10)));
  EXPECT_FALSE(Matches(list, Screen(1000, 10)));
}

// Queries whose answer differs from Chromium's on purpose.
const std::map<std::string, const char*> Departures = {
    {"(max-resolution: infinite)", "Media Queries 4 allow the value infinite, which Chromium does not read"},
};

// Runs each query of the corpus against each recorded viewport and compares the result with the
// browser's answer stored under the query's text.
TEST(MediaQueryReference, MatchMediaAgreesWithChromium) {
  const std::string dir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/selectors/";
  const TJson corpus = TJsonReader(ReadFile(dir + "corpus.json")).Parse();
  const TJson answers = TJsonReader(ReadFile(dir + "chromium-media.json")).Parse();
  for (const TJson& viewport : answers.Items) {
    const TJson& f = *viewport.Get("features");
    TVellomaMediaFeatures features;
    // A viewport recorded as not being a screen gets the unknown type, so queries naming screen
    // should fail there.
    features.MediaType = f.Get("screen")->Bool ? cmtScreen : cmtUnknown;
    features.Width = static_cast<float>(f.Get("width")->Number);
    features.Height = static_cast<float>(f.Get("height")->Number);
    features.DeviceWidth = static_cast<float>(f.Get("deviceWidth")->Number);
    features.DeviceHeight = static_cast<float>(f.Get("deviceHeight")->Number);
    // The browser reports a ratio to 96dpi: a device pixel ratio of 2 becomes 192.
    features.Resolution = static_cast<float>(96 * f.Get("devicePixelRatio")->Number);
    features.Color = static_cast<int32_t>(f.Get("color")->Number);
    features.ColorIndex = static_cast<int32_t>(f.Get("colorIndex")->Number);
    features.Monochrome = static_cast<int32_t>(f.Get("monochrome")->Number);
    // Adds the viewport to each failure message, since the same query text comes up once per
    // viewport.
    SCOPED_TRACE("viewport " + std::to_string(features.Width) + "x" + std::to_string(features.Height) + " at " +
                 std::to_string(features.Resolution) + " dpi");
    const TJson* results = viewport.Get("results");
    for (const TJson& q : corpus.Get("mediaQueries")->Items) {
      const TJson* want = results->Get(q.String);
      // A query without a recorded answer means that the corpus and the answer file are out of
      // step; the test stops here, as want is dereferenced below.
      ASSERT_NE(want, nullptr) << q.String;
      const bool ours = Matches(q.String, features);
      // A listed departure must really differ. Once both sides agree the check fails, which keeps
      // outdated entries from staying in the map.
      if (Departures.count(q.String))
        EXPECT_NE(ours, want->Bool) << q.String << ": " << Departures.at(q.String);
      else
        EXPECT_EQ(ours, want->Bool) << "\"" << q.String << "\" -> " << MediaQueryListToText(*ParseMediaQueryText(q.String));
    }
  }
}

} // namespace
} // namespace lorimand

#include "VellomaTestDoubles.h"

#include <gtest/gtest.h>

namespace lorimand {
namespace {

TEST(VellomaContainer, FixedMetricsAndCachedWidths) {
  TTestContainer c;
  TVellomaFontDescription d;
  d.Init();
  d.Size = 20;
  TVellomaFontMetrics m;
  const TVellomaFontHandle f = c.CreateFont(d, nullptr, m);
  EXPECT_NE(f, 0u);
  EXPECT_FLOAT_EQ(m.Ascent, 16);
  EXPECT_FLOAT_EQ(m.Descent, 4);
  EXPECT_EQ(m.Filled, 1);
  EXPECT_FLOAT_EQ(c.TextWidth("abc", f), 30);
  EXPECT_FLOAT_EQ(c.TextWidth("\xE2\x82\xAC\xE2\x82\xAC", f), 20);  // code points, not bytes
  EXPECT_FLOAT_EQ(c.TextWidth("abc", f), 30);
  EXPECT_EQ(c.Canvas.WidthMeasurements, 2);  // the repeat came from the cache
  EXPECT_EQ(c.TextWidth("abc", 0), 0);
  c.DeleteFont(f);
  EXPECT_FLOAT_EQ(c.TextWidth("abc", f), 30);
  EXPECT_EQ(c.Canvas.WidthMeasurements, 3);  // the cache was dropped with the font
}

TEST(VellomaContainer, CaretIndexAtX) {
  TTestContainer c;
  TVellomaFontDescription d;
  d.Size = 20;  // 10 px per code point
  TVellomaFontMetrics m;
  const TVellomaFontHandle f = c.CreateFont(d, nullptr, m);
  struct Case { const char* Text; float X; size_t Index; };
  const Case cases[] = {
    {"abc", -5, 0}, {"abc", 4, 0}, {"abc", 5, 0}, {"abc", 6, 1}, {"abc", 29, 3}, {"abc", 100, 3},
    {"a\xE2\x82\xAC" "b", 16, 4},  // boundaries fall between code points
    {"", 10, 0},
  };
  for (const Case& k : cases)
    EXPECT_EQ(c.CaretIndexAtX(k.Text, f, k.X), k.Index) << k.Text << " " << k.X;
}

TEST(VellomaContainer, SplitTextAndDefaults) {
  TTestContainer c;
  std::vector<std::pair<std::string, bool>> pieces;
  // Each white-space character is a piece of its own: runs are not merged.
  c.SplitText("  a bc\t\n d ", [&](std::string_view p, bool space) { pieces.emplace_back(p, space); });
  const std::vector<std::pair<std::string, bool>> expected = {
    {" ", true}, {" ", true}, {"a", false}, {" ", true}, {"bc", false}, {"\t", true}, {"\n", true}, {" ", true},
    {"d", false}, {" ", true}};
  EXPECT_EQ(pieces, expected);
  // Every CJK unified ideograph of U+4E00..U+9FCC is a word of its own; U+9FCD, past
  // the block, is part of the word around it.
  pieces.clear();
  c.SplitText("\xE4\xB8\xAD\xE6\x96\x87 a\xE9\xBF\x8C" "b c\xE9\xBF\x8D" "d",
              [&](std::string_view p, bool space) { pieces.emplace_back(p, space); });
  const std::vector<std::pair<std::string, bool>> ideographs = {
      {"\xE4\xB8\xAD", false}, {"\xE6\x96\x87", false}, {" ", true},  {"a", false},
      {"\xE9\xBF\x8C", false}, {"b", false},               {" ", true},  {"c\xE9\xBF\x8D" "d", false}};
  EXPECT_EQ(pieces, ideographs);
  EXPECT_FALSE(c.OnElementClick(nullptr));
}

// A lead byte of an ideograph whose sequence is cut short (by a space, a letter, a
// new lead or the end) is a malformed byte of the word: what follows it is split as
// if it were not there.
TEST(VellomaContainer, SplitTextEndsAMalformedSequenceAtItsLastByte) {
  TTestContainer c;
  const struct {
    const char* Text;
    std::vector<std::pair<std::string, bool>> Pieces;
  } cases[] = {
      {"a\xE4 b", {{"a\xE4", false}, {" ", true}, {"b", false}}},
      {"a\xE4\xB8 b", {{"a\xE4\xB8", false}, {" ", true}, {"b", false}}},
      // E4 78 79 would decode to U+4E39 when the high bits were not looked at.
      {"\xE4xy z", {{"\xE4xy", false}, {" ", true}, {"z", false}}},
      {"a\xE4\xE4\xB8\xAD", {{"a\xE4", false}, {"\xE4\xB8\xAD", false}}},
      {"a\xE9", {{"a\xE9", false}}},
  };
  for (const auto& k : cases) {
    std::vector<std::pair<std::string, bool>> pieces;
    c.SplitText(k.Text, [&](std::string_view p, bool space) { pieces.emplace_back(p, space); });
    EXPECT_EQ(pieces, k.Pieces) << k.Text;
  }
}

TEST(VellomaContainer, BaseBodiesDrawNothing) {
  TTestContainer c;
  c.FillRect(0, TVellomaPosition{}, TVellomaWebColor::Black());  // base class: nothing
  EXPECT_TRUE(c.Canvas.Calls.empty());
  TVellomaPosition clip;
  clip.Init(1, 2, 3, 4);
  c.SetClip(clip, TVellomaBorderRadii{});
  c.DelClip();
  const std::vector<std::string> calls = {"SaveState", "ClipRect 1,2,3,4", "RestoreState"};
  EXPECT_EQ(c.Canvas.Calls, calls);
}

} // namespace
} // namespace lorimand

// The portable helpers beside the platform interface: row blends and
// shortening a text with an ellipsis.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Platform.h"
#include "RecordingPlatform.h"

namespace lorimand::test {
namespace {

uint32_t Gray(uint32_t v) { return v | v << 8 | v << 16 | v << 24; }

TEST(BlendRows, ConstantAlphaWithBiasClampsEveryChannel) {
  struct Case {
    uint32_t S, D;
    uint8_t A;
    int16_t Bias;
    uint32_t Want;
  } cases[] = {
      {Gray(200), Gray(100), 0, 0, Gray(100)},               // A = 0 keeps D
      {Gray(200), Gray(100), 0, 20, Gray(120)},              // plus the bias
      {Gray(200), Gray(100), 255, 0, Gray((255 * 200 + 100) >> 8)},
      {Gray(250), Gray(250), 128, 20, Gray(255)},            // never wraps above 255
      {Gray(10), Gray(10), 128, -20, Gray(0)},               // never below 0
      {0x00FF0080u, 0xFF000000u, 128, 0, 0x7F7F0040u},       // per channel, alpha byte too
  };
  for (const Case& c : cases) {
    uint32_t d = c.D;
    BlendRowConstantAlpha(&c.S, &d, 1, c.A, c.Bias);
    EXPECT_EQ(d, c.Want) << std::hex << c.S << " on " << c.D;
  }
}

TEST(BlendRows, ColorGoesIntoBlueGreenRedAndAlphaFades) {
  uint32_t row[2] = {0xFF000000u, 0x80FFFFFFu};
  // 0x00BBGGRR = blue 0x10, green 0x20, red 0x30 -> pixel bytes B,G,R,A.
  BlendRowColor(row, 2, 128, 0x00102030u);
  EXPECT_EQ(row[0], 0x7F181008u);
  EXPECT_EQ(row[1], 0x40978F87u);
}

TEST(ShortenString, BinarySearchOverCharacters) {
  TRecordingPlatform p;  // 7 px per character, "..." = 21 px
  auto measure = [&](std::string_view s) { return p.TextExtent(s, {}).cx; };
  EXPECT_EQ(ShortenString("Abcdef", 3 * 7 + 21, 0, measure), "Abc...");
  EXPECT_EQ(ShortenString("Abcdef", 3 * 7 + 21 + 6, 0, measure), "Abc...");
  EXPECT_EQ(ShortenString("Abcdef", 20, 0, measure), "");
  EXPECT_EQ(ShortenString("Abcdef", 21, 0, measure), "...");
  EXPECT_EQ(ShortenString("", 100, 0, measure), "");
  EXPECT_EQ(ShortenString("Abc", 0, 0, measure), "");
  // Characters, not bytes: two Greek letters fit, never half of one.
  EXPECT_EQ(ShortenString("αβγδ", 2 * 7 + 21, 0, measure), "αβ...");
  // Stray continuation bytes at the start are one character of their own (no width here).
  EXPECT_EQ(ShortenString("\x80\x80" "abc", 7 + 21, 0, measure), "\x80\x80" "a...");
  EXPECT_EQ(ShortenString("\x80\x80\x80", 21, 0, measure), "...");
  // A given ellipsis width is used as it is.
  EXPECT_EQ(ShortenString("Abcdef", 30, 9, measure), "Abc...");
}

TEST(Rects, OrderAndIntersect) {
  EXPECT_EQ(OrderRect(TRect{10, 20, 0, 5}), (TRect{0, 5, 10, 20}));
  EXPECT_EQ(IntersectRect(TRect{0, 0, 10, 10}, TRect{5, 5, 20, 20}), (TRect{5, 5, 10, 10}));
  EXPECT_TRUE(IntersectRect(TRect{0, 0, 10, 10}, TRect{10, 0, 20, 10}).IsEmpty());
}

}  // namespace
}  // namespace lorimand::test

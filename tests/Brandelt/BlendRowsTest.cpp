// The row blends against their formulas, written out here once more per byte,
// on random rows of every length around the SIMD step (the platform layer's
// pixel rows agree with them), and the clipping of BlendRows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "Brandelt/Brandelt.Blend.h"
#include "Brandelt/Brandelt.Platform.h"

namespace lorimand {
namespace {

// Checks the row blends against scalar formulas that act as the reference. The random tests give
// the SIMD and the plain version copies of the same destination row and compare each byte with the
// formula; the edge cases use fixed expected values instead. The last two tests go through
// BlendRows on small bitmaps and check which pixels change and which stay. The generators have
// fixed seeds, so a failing row comes back on the next run.
uint8_t ExpectedConstant(uint8_t s, uint8_t d, int a, int bias) {
  // The weights a and 256 - a add up to 256, so the shift by 8 is the division. With a = 255 the
  // source still doesn't replace the destination fully: s = 200, d = 77 gives 51077 >> 8 = 199.
  // The bias is added after the shift and the sum is clamped in int, so it can't wrap.
  return static_cast<uint8_t>(std::clamp(((s * a + d * (256 - a)) >> 8) + bias, 0, 255));
}

// Needs no clamp: the weights add up to 256, so the result is at most 255 * 256 >> 8 = 255.
uint8_t ExpectedColor(uint8_t d, int c, int a) { return static_cast<uint8_t>((d * (256 - a) + c * a) >> 8); }

// The generator is taken by reference, so successive calls give different rows; a copy would make
// source and destination equal.
std::vector<uint8_t> RandomRow(std::mt19937& rng, size_t pixels) {
  std::vector<uint8_t> row(pixels * 4);
  for (auto& b : row) b = static_cast<uint8_t>(rng());
  return row;
}

TEST(BlendRows, ConstantAlphaMatchesTheFormulaOnRandomRows) {
  std::mt19937 rng(20261217);
  const int alphas[] = {0, 1, 127, 128, 200, 255};
  // A bias of ±255 pushes any blend to its limit. The last two are the ends of int16_t, where a
  // wrapping 16-bit sum would show: 255 + 32767 no longer fits.
  const int biases[] = {0, 20, -20, 255, -255, 32767, -32768};
  for (size_t pixels = 0; pixels <= 19; ++pixels) {
    for (int a : alphas) {
      for (int bias : biases) {
        const auto src = RandomRow(rng, pixels);
        const auto dst = RandomRow(rng, pixels);
        // The blends write in place, so each version gets its own copy and dst stays intact for
        // the formula.
        auto simd = dst, plain = dst;
        BlendBytesConstantAlpha(src.data(), simd.data(), pixels, static_cast<uint8_t>(a), static_cast<int16_t>(bias));
        BlendBytesConstantAlphaPlain(src.data(), plain.data(), pixels, static_cast<uint8_t>(a),
                                   static_cast<int16_t>(bias));
        // The two calls above still run with zero pixels; the copies below are skipped because an
        // empty vector's data() may be null, which memcpy doesn't allow.
        if (pixels == 0) continue;
        std::vector<uint32_t> s32(pixels), d32(pixels);
        std::memcpy(s32.data(), src.data(), src.size());
        std::memcpy(d32.data(), dst.data(), dst.size());
        BlendRowConstantAlpha(s32.data(), d32.data(), pixels, static_cast<uint8_t>(a), static_cast<int16_t>(bias));
        // Comparing with the SIMD result is enough here, as the loop below holds that result to
        // the formula.
        ASSERT_EQ(std::memcmp(d32.data(), simd.data(), simd.size()), 0) << "pixel rows, pixels " << pixels;
        for (size_t i = 0; i < dst.size(); ++i) {
          const uint8_t want = ExpectedConstant(src[i], dst[i], a, bias);
          ASSERT_EQ(simd[i], want) << "pixels " << pixels << " byte " << i << " alpha " << a << " bias " << bias;
          ASSERT_EQ(plain[i], want) << "pixels " << pixels << " byte " << i << " alpha " << a << " bias " << bias;
        }
      }
    }
  }
}

TEST(BlendRows, ColorBlendMatchesTheFormulaOnRandomRows) {
  std::mt19937 rng(7);
  for (size_t pixels = 0; pixels <= 19; ++pixels) {
    for (int a : {0, 1, 64, 128, 255}) {
      // The mask keeps the top byte 0, leaving a plain 0x00BBGGRR value.
      const uint32_t color = rng() & 0xFFFFFF;
      const auto dst = RandomRow(rng, pixels);
      auto simd = dst, plain = dst;
      BlendBytesColor(simd.data(), pixels, static_cast<uint8_t>(a), color);
      BlendBytesColorPlain(plain.data(), pixels, static_cast<uint8_t>(a), color);
      // GDI colour 0x00BBGGRR goes to the pixel bytes blue, green, red; alpha fades towards 0.
      const int channel[4] = {static_cast<int>((color >> 16) & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                              static_cast<int>(color & 0xFF), 0};
      for (size_t i = 0; i < dst.size(); ++i) {
        const uint8_t want = ExpectedColor(dst[i], channel[i % 4], a);
        ASSERT_EQ(simd[i], want) << "pixels " << pixels << " byte " << i << " alpha " << a;
        ASSERT_EQ(plain[i], want) << "pixels " << pixels << " byte " << i << " alpha " << a;
      }
    }
  }
}

TEST(BlendRows, EdgeValuesOfAlphaAndBias) {
  struct Case {
    uint8_t S, D, A;
    int16_t Bias;
    uint8_t Want;
  } cases[] = {
      {100, 100, 128, 20, 120},  // +20 brightens
      {250, 250, 128, 20, 255},  // and never wraps above 255
      {10, 10, 128, -20, 0},     // -20 never goes below 0
      {200, 77, 0, 0, 77},       // A = 0 keeps the destination
      {200, 77, 0, 5, 82},       // ... plus the bias
      {200, 77, 255, 0, static_cast<uint8_t>((255 * 200 + 77) >> 8)},  // A = 255: (255 S + D) >> 8
      {255, 255, 255, 0, 255},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> src(4 * 5, c.S), dst(4 * 5, c.D);  // 5 pixels: SIMD step and tail
    BlendBytesConstantAlpha(src.data(), dst.data(), 5, c.A, c.Bias);
    // The row is uniform, so step and tail must give the same byte. The int casts print numbers,
    // where a uint8_t would print as a character.
    for (uint8_t b : dst) EXPECT_EQ(b, c.Want) << int(c.S) << " " << int(c.D) << " " << int(c.A) << " " << c.Bias;
  }
}

// Rows points into Pixels, so a copy of this struct would still refer to the first one's buffer.
struct TTestBitmap {
  std::vector<uint8_t> Pixels;
  TDibRows Rows;
  TTestBitmap(int32_t w, int32_t h, uint8_t fill) : Pixels(static_cast<size_t>(w) * h * 4, fill) {
    Rows = {Pixels.data(), w, h};
  }
  // Byte k of a pixel, without a range check; in a bitmap 10 wide, (7,5) starts at byte (5 * 10 +
  // 7) * 4 = 228.
  uint8_t At(int32_t x, int32_t y, int k = 0) const { return Pixels[(static_cast<size_t>(y) * Rows.Width + x) * 4 + k]; }
};

TEST(BlendRows, RectanglesAreClippedToBothBitmaps) {
  TTestBitmap src(8, 6, 200), dst(10, 7, 0);
  // Source rectangle partly outside the source, target partly outside the destination.
  BlendRows(src.Rows, dst.Rows, -2, -1, 9, 4, 5, 4, bmConstantAlpha, 128, 0);
  // 200 * 128 >> 8 = 100, clearly apart from the untouched 0.
  const uint8_t blended = ExpectedConstant(200, 0, 128, 0);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 10; ++x) {
      // The source's (0,0) lands at (7,5): the rectangle's corner (-2,-1) went to (5,4).
      const bool inside = x >= 7 && y >= 5 && x < 10 && y < 7;
      EXPECT_EQ(dst.At(x, y), inside ? blended : 0) << x << "," << y;
    }
}

TEST(BlendRows, ColorModeOtherModesAndEmptyRectangles) {
  TTestBitmap dst(6, 4, 100);
  BlendRows({}, dst.Rows, 1, 1, 3, 2, 0, 0, bmConstantAlphaAndColor, 255, 0x00FF0000);  // blue
  // (100 * 1 + 255 * 255) >> 8 = 254, while the channels with colour 0 drop to 100 >> 8 = 0.
  EXPECT_EQ(dst.At(1, 1, 0), ExpectedColor(100, 255, 255));
  EXPECT_EQ(dst.At(1, 1, 2), ExpectedColor(100, 0, 255));
  EXPECT_EQ(dst.At(1, 1, 3), ExpectedColor(100, 0, 255));
  // The left neighbour and the exclusive right edge stay; in colour mode the rectangle itself
  // names the destination pixels.
  EXPECT_EQ(dst.At(0, 1, 0), 100);
  EXPECT_EQ(dst.At(3, 1, 0), 100);
  // Taken after the colour blend; none of the calls below may change a byte.
  const auto before = dst.Pixels;
  BlendRows(dst.Rows, dst.Rows, 0, 0, 6, 4, 0, 0, bmMasterAlpha, 128, 0);
  BlendRows(dst.Rows, dst.Rows, 0, 0, 6, 4, 0, 0, 2, 128, 0);
  // Left equals right here, and in the next call bottom 1 lies above top 2: both count as empty,
  // and the edges aren't swapped into order.
  BlendRows(dst.Rows, dst.Rows, 3, 0, 3, 4, 0, 0, bmConstantAlpha, 128, 0);
  BlendRows(dst.Rows, dst.Rows, 0, 2, 6, 1, 0, 0, bmConstantAlphaAndColor, 128, 0);
  BlendRows(dst.Rows, dst.Rows, -100, -100, -50, -50, 0, 0, bmConstantAlphaAndColor, 128, 0);
  // Constant alpha reads a source, so an empty one leaves nothing to blend, though colour mode
  // worked without one above.
  BlendRows(TDibRows{}, dst.Rows, 0, 0, 6, 4, 0, 0, bmConstantAlpha, 128, 0);
  EXPECT_EQ(dst.Pixels, before);
}

}  // namespace
}  // namespace lorimand

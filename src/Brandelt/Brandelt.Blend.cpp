#include "Brandelt/Brandelt.Blend.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lorimand {

namespace {

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

void BlendBytesConstantAlphaPlain(const uint8_t* Source, uint8_t* Dest, size_t Pixels, uint8_t Alpha, int16_t Bias) {
  const int32_t a = Alpha;
  const int32_t ia = 256 - a;
  for (size_t i = 0; i < Pixels * 4; ++i)
    Dest[i] = ClampByte(((Source[i] * a + Dest[i] * ia) >> 8) + Bias);
}

void BlendBytesColorPlain(uint8_t* Dest, size_t Pixels, uint8_t Alpha, uint32_t Color) {
  const uint32_t a = Alpha;
  const uint32_t ia = 256 - a;
  // Memory order of a pixel: blue, green, red, alpha (the colour's alpha part is 0).
  const uint32_t c[4] = {(Color >> 16) & 0xFF, (Color >> 8) & 0xFF, Color & 0xFF, 0};
  for (size_t p = 0; p < Pixels; ++p, Dest += 4)
    for (int k = 0; k < 4; ++k) Dest[k] = static_cast<uint8_t>((Dest[k] * ia + c[k] * a) >> 8);
}

#if defined(__SSE2__)

void BlendBytesConstantAlpha(const uint8_t* Source, uint8_t* Dest, size_t Pixels, uint8_t Alpha, int16_t Bias) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i wa = _mm_set1_epi16(static_cast<short>(Alpha));
  const __m128i wia = _mm_set1_epi16(static_cast<short>(256 - Alpha));
  const __m128i bias = _mm_set1_epi16(Bias);
  size_t i = 0;
  // Four pixels per step: two registers of two pixels in 16-bit lanes. Every
  // product sum is at most 255 x 256 = 65280 and fits an unsigned lane; the
  // shifted value plus the bias saturates as a signed lane and the pack clamps
  // it into 0..255.
  for (; i + 4 <= Pixels; i += 4) {
    __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Source + i * 4));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dest + i * 4));
    __m128i slo = _mm_unpacklo_epi8(s, zero), shi = _mm_unpackhi_epi8(s, zero);
    __m128i dlo = _mm_unpacklo_epi8(d, zero), dhi = _mm_unpackhi_epi8(d, zero);
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(slo, wa), _mm_mullo_epi16(dlo, wia));
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(shi, wa), _mm_mullo_epi16(dhi, wia));
    lo = _mm_adds_epi16(_mm_srli_epi16(lo, 8), bias);
    hi = _mm_adds_epi16(_mm_srli_epi16(hi, 8), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + i * 4), _mm_packus_epi16(lo, hi));
  }
  if (i < Pixels) BlendBytesConstantAlphaPlain(Source + i * 4, Dest + i * 4, Pixels - i, Alpha, Bias);
}

void BlendBytesColor(uint8_t* Dest, size_t Pixels, uint8_t Alpha, uint32_t Color) {
  const __m128i zero = _mm_setzero_si128();
  const short b = static_cast<short>((Color >> 16) & 0xFF), g = static_cast<short>((Color >> 8) & 0xFF),
              r = static_cast<short>(Color & 0xFF);
  // C x A per lane for two pixels (blue, green, red, 0 each), added to D x (256 - A).
  const __m128i ca = _mm_mullo_epi16(_mm_setr_epi16(b, g, r, 0, b, g, r, 0), _mm_set1_epi16(static_cast<short>(Alpha)));
  const __m128i wia = _mm_set1_epi16(static_cast<short>(256 - Alpha));
  size_t i = 0;
  for (; i + 4 <= Pixels; i += 4) {
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Dest + i * 4));
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), wia), ca);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), wia), ca);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Dest + i * 4),
                     _mm_packus_epi16(_mm_srli_epi16(lo, 8), _mm_srli_epi16(hi, 8)));
  }
  if (i < Pixels) BlendBytesColorPlain(Dest + i * 4, Pixels - i, Alpha, Color);
}

#else

void BlendBytesConstantAlpha(const uint8_t* Source, uint8_t* Dest, size_t Pixels, uint8_t Alpha, int16_t Bias) {
  BlendBytesConstantAlphaPlain(Source, Dest, Pixels, Alpha, Bias);
}

void BlendBytesColor(uint8_t* Dest, size_t Pixels, uint8_t Alpha, uint32_t Color) {
  BlendBytesColorPlain(Dest, Pixels, Alpha, Color);
}

#endif

void BlendRows(const TDibRows& Source, const TDibRows& Dest, int32_t Left, int32_t Top, int32_t Right,
               int32_t Bottom, int32_t TargetX, int32_t TargetY, int32_t Mode, uint8_t ConstantAlpha,
               uint32_t BiasOrColor) {
  if (Left >= Right || Top >= Bottom || !Dest.Valid()) return;
  if (Mode == bmConstantAlpha) {
    if (!Source.Valid()) return;
    // Clip the source rectangle to the source, moving the target with it, then the
    // target area to the destination, moving the source with it. 64-bit arithmetic:
    // the coordinates come from callers and must not overflow.
    int64_t sx0 = Left, sy0 = Top, sx1 = Right, sy1 = Bottom, tx = TargetX, ty = TargetY;
    if (sx0 < 0) { tx -= sx0; sx0 = 0; }
    if (sy0 < 0) { ty -= sy0; sy0 = 0; }
    sx1 = std::min<int64_t>(sx1, Source.Width);
    sy1 = std::min<int64_t>(sy1, Source.Height);
    if (tx < 0) { sx0 -= tx; tx = 0; }
    if (ty < 0) { sy0 -= ty; ty = 0; }
    sx1 = std::min<int64_t>(sx1, sx0 + (Dest.Width - tx));
    sy1 = std::min<int64_t>(sy1, sy0 + (Dest.Height - ty));
    if (sx0 >= sx1 || sy0 >= sy1) return;
    const auto bias = static_cast<int16_t>(BiasOrColor & 0xFFFF);
    const auto width = static_cast<size_t>(sx1 - sx0);
    const bool sameBitmap = Source.Bits == Dest.Bits;
    std::vector<uint8_t> copy;
    for (int64_t y = sy0; y < sy1; ++y) {
      const uint8_t* src = Source.Row(static_cast<int32_t>(y)) + sx0 * 4;
      uint8_t* dst = Dest.Row(static_cast<int32_t>(ty + (y - sy0))) + tx * 4;
      if (sameBitmap) {  // overlapping rows of one bitmap: read a copy of the source row
        copy.assign(src, src + width * 4);
        src = copy.data();
      }
      BlendBytesConstantAlpha(src, dst, width, ConstantAlpha, bias);
    }
  } else if (Mode == bmConstantAlphaAndColor) {
    const int32_t x0 = std::max(Left, 0), y0 = std::max(Top, 0);
    const int32_t x1 = std::min(Right, Dest.Width), y1 = std::min(Bottom, Dest.Height);
    if (x0 >= x1 || y0 >= y1) return;
    for (int32_t y = y0; y < y1; ++y)
      BlendBytesColor(Dest.Row(y) + static_cast<size_t>(x0) * 4, static_cast<size_t>(x1 - x0), ConstantAlpha,
                    BiasOrColor);
  }
}

}  // namespace lorimand

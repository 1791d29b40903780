#include "Brandelt/Brandelt.Platform.h"

#include <algorithm>

namespace lorimand {

TRect OrderRect(const TRect& R) {
  TRect o = R;
  if (o.Left > o.Right) std::swap(o.Left, o.Right);
  if (o.Top > o.Bottom) std::swap(o.Top, o.Bottom);
  return o;
}

TRect IntersectRect(const TRect& A, const TRect& B) {
  TRect r{std::max(A.Left, B.Left), std::max(A.Top, B.Top), std::min(A.Right, B.Right), std::min(A.Bottom, B.Bottom)};
  if (r.IsEmpty()) return TRect{};
  return r;
}

TRect HeaderDropMarkRect(const TRect& Cell, bool Before) {
  const int32_t left = Before ? Cell.Left + 4 : Cell.Right - 28;
  const int32_t top = (Cell.Top + Cell.Bottom - 24) / 2;
  return TRect{left, top, left + 24, top + 24};
}

void BlendRowConstantAlpha(const uint32_t* Source, uint32_t* Destination, size_t Count, uint8_t Alpha,
                           int16_t Bias) {
  const int32_t a = Alpha;
  for (size_t i = 0; i < Count; ++i) {
    uint32_t s = Source[i];
    uint32_t d = Destination[i];
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      int32_t sc = static_cast<int32_t>((s >> shift) & 0xFF);
      int32_t dc = static_cast<int32_t>((d >> shift) & 0xFF);
      int32_t v = ((sc * a + dc * (256 - a)) >> 8) + Bias;
      v = std::clamp(v, 0, 255);
      out |= static_cast<uint32_t>(v) << shift;
    }
    Destination[i] = out;
  }
}

void BlendRowColor(uint32_t* Destination, size_t Count, uint8_t Alpha, uint32_t Color) {
  const int32_t a = Alpha;
  // 0x00BBGGRR applied to the pixel bytes blue, green, red, alpha (0).
  const int32_t c[4] = {static_cast<int32_t>((Color >> 16) & 0xFF), static_cast<int32_t>((Color >> 8) & 0xFF),
                        static_cast<int32_t>(Color & 0xFF), 0};
  for (size_t i = 0; i < Count; ++i) {
    uint32_t d = Destination[i];
    uint32_t out = 0;
    for (int ch = 0; ch < 4; ++ch) {
      int32_t dc = static_cast<int32_t>((d >> (ch * 8)) & 0xFF);
      int32_t v = (dc * (256 - a) + c[ch] * a) >> 8;
      out |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << (ch * 8);
    }
    Destination[i] = out;
  }
}

namespace {
// Byte offset just past the first Count UTF-8 characters of Text.
size_t Utf8Prefix(std::string_view Text, size_t Count) {
  size_t i = 0;
  while (i < Text.size() && Count > 0) {
    ++i;
    while (i < Text.size() && (static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80) ++i;
    --Count;
  }
  return i;
}
size_t Utf8Length(std::string_view Text) {
  size_t n = 0;
  for (unsigned char c : Text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}
}  // namespace

std::string ShortenString(std::string_view Text, int32_t Width, int32_t EllipsisWidth,
                          const std::function<int32_t(std::string_view)>& Measure) {
  if (Text.empty() || Width <= 0) return {};
  if (EllipsisWidth == 0) EllipsisWidth = Measure("...");
  if (EllipsisWidth > Width) return {};
  // Largest count of leading characters in 0..length-1 whose width plus the
  // ellipsis fits; the width grows with the count, so a binary search finds it.
  size_t lo = 0;
  size_t hi = Utf8Length(Text) - 1;
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (Measure(Text.substr(0, Utf8Prefix(Text, mid))) + EllipsisWidth <= Width)
      lo = mid;
    else
      hi = mid - 1;
  }
  return std::string(Text.substr(0, Utf8Prefix(Text, lo))) + "...";
}

}  // namespace lorimand

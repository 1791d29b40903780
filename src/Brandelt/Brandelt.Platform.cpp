#include "Brandelt/Brandelt.Platform.h"

#include <algorithm>
#include <bit>

#include "Brandelt/Brandelt.Blend.h"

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

// A pixel row is the same memory as a byte row (blue, green, red, alpha on a
// little-endian machine), so the pixel rows use the byte rows' blends.
static_assert(std::endian::native == std::endian::little);

void BlendRowConstantAlpha(const uint32_t* Source, uint32_t* Destination, size_t Count, uint8_t Alpha,
                           int16_t Bias) {
  BlendBytesConstantAlpha(reinterpret_cast<const uint8_t*>(Source), reinterpret_cast<uint8_t*>(Destination), Count,
                          Alpha, Bias);
}

void BlendRowColor(uint32_t* Destination, size_t Count, uint8_t Alpha, uint32_t Color) {
  BlendBytesColor(reinterpret_cast<uint8_t*>(Destination), Count, Alpha, Color);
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
// Characters as Utf8Prefix counts them: stray continuation bytes at the start
// are a first character of their own.
size_t Utf8Length(std::string_view Text) {
  size_t n = 0;
  for (size_t i = 0; i < Text.size(); ++i)
    if (i == 0 || (static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80) ++n;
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

int32_t TVTPlatform::WrappedTextHeight(std::string_view Utf8, int32_t Width, bool RightToLeft) const {
  (void)RightToLeft;
  const int32_t lineHeight = FontHeight();
  if (Utf8.empty()) return lineHeight;
  int32_t lines = 0;
  size_t paragraphStart = 0;
  while (paragraphStart <= Utf8.size()) {
    size_t paragraphEnd = Utf8.find('\n', paragraphStart);
    if (paragraphEnd == std::string_view::npos) paragraphEnd = Utf8.size();
    std::string_view paragraph = Utf8.substr(paragraphStart, paragraphEnd - paragraphStart);
    if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
    // Words are added to the line while it fits; a word wider than a line
    // takes a line of its own.
    std::string line;
    size_t pos = 0;
    ++lines;
    while (pos < paragraph.size()) {
      size_t end = paragraph.find(' ', pos);
      if (end == std::string_view::npos) end = paragraph.size();
      const std::string_view word = paragraph.substr(pos, end - pos);
      const std::string candidate = line.empty() ? std::string(word) : line + " " + std::string(word);
      if (!line.empty() && TextExtent(candidate, {}).cx > Width) {
        ++lines;
        line = std::string(word);
      } else {
        line = candidate;
      }
      pos = end + 1;
    }
    paragraphStart = paragraphEnd + 1;
  }
  return lines * lineHeight;
}

}  // namespace lorimand

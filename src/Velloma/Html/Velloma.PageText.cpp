/*
 * Escapes text in one left-to-right pass: bytes below 0x80 are handled singly, while any other
 * byte starts a UTF-8 check that tells the loop how many bytes to copy or replace. Escaping is not
 * idempotent: a second call escapes the ampersands the first one wrote.
 */
#include "Velloma/Html/Velloma.PageText.h"

#include <cstdint>

namespace lorimand {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at pos (Unicode Table 3-7), or 0 when
// it is ill-formed; bad is then set to the length of the maximal ill-formed prefix.
size_t WellFormedLength(std::string_view s, size_t pos, size_t& bad) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[pos + i]); };
  // Read without a bounds check, so pos must be below s.size().
  const uint8_t lead = b(0);
  size_t need = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // Only the second byte gets a narrower range: E0 and F0 raise its minimum against overlong
    // forms, ED lowers its maximum against surrogates, F4 against values above U+10FFFF.
    if (lead == 0xE0)
      lo = 0xA0;
    else if (lead == 0xED)
      hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0)
      lo = 0x90;
    else if (lead == 0xF4)
      hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) {
      bad = i;
      return 0;
    }
    const uint8_t c = b(i);
    const uint8_t min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (c < min || c > max) {
      // The offending byte is not counted, so the caller examines it afresh: E2 82 41 gives bad =
      // 2, hence one U+FFFD, then A.
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

} // namespace

std::string PageText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<uint8_t>(text[pos]);
    if (c < 0x80) {
      switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '\t':
      case '\n':
      case '\r':
        out += static_cast<char>(c);
        break;
      default:
        // 0x7F is not replaced.
        if (c < 0x20)
          out += kReplacement;
        else
          out += static_cast<char>(c);
      }
      ++pos;
      continue;
    }
    size_t bad = 0;
    const size_t n = WellFormedLength(text, pos, bad);
    if (n == 0) {
      out += kReplacement;
      // bad is at least 1 here, so the loop advances.
      pos += bad;
    } else {
      out.append(text.substr(pos, n));
      pos += n;
    }
  }
  return out;
}

} // namespace lorimand

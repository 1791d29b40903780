#include "Velloma/Base/Velloma.DataUrl.h"

#include "Velloma/Base/Velloma.Url.h"

#include <cctype>

namespace lorimand {

namespace {

// RFC 4648 4: the base64 alphabet; -1 for any other byte.
int Base64Digit(unsigned char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

bool IsAsciiWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
      return false;
  return true;
}

// WHATWG forgiving-base64 decode: ASCII white space is skipped; a length that is a
// multiple of four may end in one or two "="; a remainder of one digit, a misplaced
// "=" or any byte outside the alphabet fails.
bool ForgivingBase64(std::string_view text, std::vector<uint8_t>& bytes) {
  std::string digits;
  digits.reserve(text.size());
  for (char c : text)
    if (!IsAsciiWhiteSpace(c))
      digits.push_back(c);
  if (digits.size() % 4 == 0 && !digits.empty() && digits.back() == '=') {
    digits.pop_back();
    if (!digits.empty() && digits.back() == '=')
      digits.pop_back();
  }
  if (digits.size() % 4 == 1)
    return false;
  bytes.reserve(digits.size() / 4 * 3 + 2);
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : digits) {
    const int v = Base64Digit(static_cast<unsigned char>(c));
    if (v < 0)
      return false;
    buffer = (buffer << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

} // namespace

bool DecodeDataUrlBytes(std::string_view url, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // RFC 2397 3: dataurl := "data:" [ mediatype ] [ ";base64" ] "," data
  if (!StartsWithNoCase(url, "data:"))
    return false;
  const size_t comma = url.find(',');
  if (comma == std::string_view::npos)
    return false;
  std::string_view meta = url.substr(5, comma - 5);
  while (!meta.empty() && IsAsciiWhiteSpace(meta.back()))
    meta.remove_suffix(1);
  // ";base64" is the last parameter when present (any case).
  bool base64 = false;
  if (meta.size() >= 7 && StartsWithNoCase(meta.substr(meta.size() - 7), ";base64"))
    base64 = true;
  // The data is URL-encoded (RFC 2397 3: "the data ... is URL encoded"), base64 or not.
  const std::string data = PercentDecode(url.substr(comma + 1));
  if (base64) {
    if (!ForgivingBase64(data, bytes)) {
      bytes.clear();
      return false;
    }
  } else {
    bytes.assign(data.begin(), data.end());
  }
  return !bytes.empty();
}

} // namespace lorimand

/*
 * Converts bytes to Base64 text and back, with '=' as padding. The encoder turns three bytes at a
 * time into four characters; the decoder gathers six bits per character and emits a byte whenever
 * eight are there. The range variants check their bounds, then hand a sub-span to the same
 * routines.
 */
#include "Crypto/ScBase64.h"

#include <array>

namespace lorimand {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int8_t kSkip = -1;
constexpr int8_t kPad = -2;

// Covers all 256 byte values, so Decode can index it unchecked; bytes outside the alphabet, line
// breaks included, are marked to be skipped.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kSkip;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  t['='] = kPad;
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

TByteSpan Range(TByteSpan bytes, int32_t offset, int32_t count) {
  // Subtracting an offset already known to fit avoids a sum that could overflow. An offset equal
  // to the size passes with count 0.
  if (offset < 0 || count < 0 || static_cast<size_t>(offset) > bytes.size() ||
      static_cast<size_t>(count) > bytes.size() - static_cast<size_t>(offset))
    throw EScError(seInvalidInputArgs);
  return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(count));
}

}  // namespace

TBytes TBase64::Encode(TByteSpan bytes) {
  TBytes out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    out.push_back(static_cast<uint8_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<uint8_t>(kAlphabet[(v >> 12) & 63]));
    out.push_back(static_cast<uint8_t>(kAlphabet[(v >> 6) & 63]));
    out.push_back(static_cast<uint8_t>(kAlphabet[v & 63]));
  }
  size_t rest = bytes.size() - i;
  // A single last byte 0x41 becomes 0x410000, giving indexes 16 and 16: "QQ==".
  if (rest > 0) {
    uint32_t v = uint32_t{bytes[i]} << 16 | (rest == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out.push_back(static_cast<uint8_t>(kAlphabet[v >> 18]));
    out.push_back(static_cast<uint8_t>(kAlphabet[(v >> 12) & 63]));
    out.push_back(rest == 2 ? static_cast<uint8_t>(kAlphabet[(v >> 6) & 63]) : uint8_t{'='});
    out.push_back('=');
  }
  return out;
}

TBytes TBase64::EncodeRange(TByteSpan bytes, int32_t offset, int32_t count) {
  return Encode(Range(bytes, offset, count));
}

std::string TBase64::EncodeToString(TByteSpan bytes) { return StringOf(Encode(bytes)); }

TBytes TBase64::Decode(TByteSpan bytes) {
  TBytes out;
  out.reserve(bytes.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0, groupChars = 0;
  size_t complete = 0;  // output length at the end of the last complete group
  for (uint8_t b : bytes) {
    int8_t v = kDecode[b];
    if (v == kSkip) continue;
    if (v == kPad) return out;
    // At most 6 bits are pending before a character, so 24 bits are ample.
    acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
    }
    if (++groupChars == 4) {
      groupChars = 0;
      complete = out.size();
    }
  }
  // Input that ends without padding loses its unfinished group: "QUI=" returns two bytes above,
  // "QUI" none.
  out.resize(complete);
  return out;
}

TBytes TBase64::Decode(std::string_view text) {
  return Decode(TByteSpan(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

TBytes TBase64::DecodeRange(TByteSpan bytes, int32_t offset, int32_t count) {
  return Decode(Range(bytes, offset, count));
}

}  // namespace lorimand

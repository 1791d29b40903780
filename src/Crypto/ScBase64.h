#pragma once

// Base64 with the standard alphabet and "=" padding, as PEM bodies use it.

#include <cstdint>
#include <string>
#include <string_view>

#include "Crypto/ScTypes.h"

namespace lorimand {

class TBase64 {
 public:
  // Four characters for every three bytes, "=" padding, no line breaks.
  static TBytes Encode(TByteSpan bytes);
  // A range of bytes; offset and count outside bytes raise EScError seInvalidInputArgs.
  static TBytes EncodeRange(TByteSpan bytes, int32_t offset, int32_t count);
  static std::string EncodeToString(TByteSpan bytes);

  // Lenient decoding: bytes outside the alphabet (line breaks, blanks, bytes
  // of 128 and above) are skipped; "=" ends the decoding and keeps every byte
  // written; without "=" the bits of a trailing incomplete group are dropped.
  // Never fails.
  static TBytes Decode(TByteSpan bytes);
  static TBytes Decode(std::string_view text);
  static TBytes DecodeRange(TByteSpan bytes, int32_t offset, int32_t count);
};

}  // namespace lorimand

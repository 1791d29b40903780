// Decoders of untrusted text: hexadecimal, Base64, UTF-8, UTF-16 and the
// encodings, with the properties their results must have.
// Links: Crypto

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Crypto/ScBase64.h"
#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScFunctions.h"

using namespace lorimand;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TByteSpan bytes(data, size);
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Hexadecimal: the lenient form never fails; the strict form fails or agrees.
  TBytes hex = HexToBytes(text);
  Check(hex.size() == (size + 1) / 2);
  try {
    TBytes strict = HexToBytesStrict(text);
    Check(strict == hex);
    Check(BytesToHex(strict).size() == size);
  } catch (const EScError&) {
  }
  Check(HexToBytes(BytesToHexSep(bytes, ":")).size() <= size * 3 / 2 + 1);
  Check(HexToBytesStrict(BytesToHex(bytes)) == TBytes(bytes.begin(), bytes.end()));

  // Base64: decoding never fails, and what it gives encodes and decodes back.
  TBytes decoded = TBase64::Decode(bytes);
  Check(decoded.size() <= size * 3 / 4);
  Check(TBase64::Decode(TBase64::Encode(decoded)) == decoded);
  Check(TBase64::Decode(TBase64::Encode(bytes)) == TBytes(bytes.begin(), bytes.end()));
  if (size >= 2) {
    int32_t offset = data[0] % (size + 1);
    int32_t count = data[1];
    try {
      TBase64::DecodeRange(bytes, offset, count);
      Check(static_cast<size_t>(offset) + static_cast<size_t>(count) <= size);
    } catch (const EScError&) {
      Check(static_cast<size_t>(offset) + static_cast<size_t>(count) > size);
    }
  }

  // UTF-8: ill-formed parts become U+FFFD; the result is always well-formed,
  // and well-formed input survives the round trip unchanged.
  std::u16string wide = AnsiToWide(text);
  std::string back = WideToAnsi(wide);
  Check(IsValidUtf8(back));
  if (IsValidUtf8(text)) Check(back == text);
  Check(AnsiToWide(back) == wide);

  // UTF-16 in both byte orders: lone surrogates become U+FFFD.
  for (const Encoding* e : {&Encoding::Unicode(), &Encoding::BigEndianUnicode()}) {
    std::u16string units = e->GetWideString(bytes);
    Check(units.size() == size / 2);
    std::string utf8 = e->GetString(bytes);
    Check(IsValidUtf8(utf8));
    Check(e->GetBytes(std::u16string_view(units)) == TBytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(size / 2 * 2)));
    Check(e->GetString(e->GetBytes(std::string_view(utf8))) == utf8);
  }
  Check(Encoding::UTF8().GetWideString(bytes) == wide);
  Check(IsValidUtf8(Encoding::ASCII().GetString(bytes)));

  // Date-times from arbitrary bits: a clear error or a value that formats.
  if (size >= sizeof(double)) {
    double value;
    std::memcpy(&value, data, sizeof value);
    try {
      std::string rfc = DateTimeToRfc1123Date(value);
      Check(rfc.size() >= 25);
      DateTimeToUnixTime(value);
    } catch (const EScError&) {
    }
    int64_t seconds;
    std::memcpy(&seconds, data, sizeof seconds);
    try {
      DecodeDateTime(UnixTimeToDateTime(seconds));
    } catch (const EScError&) {
    }
  }
  return 0;
}

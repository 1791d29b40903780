// The one decoder of "data:" URLs (RFC 2397) that the image loader and the SVG
// renderer share: percent-encoded data, base64 data (RFC 4648 alphabet, read as the
// WHATWG forgiving-base64 decode reads it), and the malformed cases.
#include "Velloma/Base/Velloma.DataUrl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lorimand {
namespace {

TEST(VellomaDataUrl, DecodesPercentEncodedAndBase64DataAndRefusesMalformedUrls) {
  struct TCase {
    const char* Url;
    bool Ok;
    std::string Bytes;
  };
  const std::vector<TCase> cases = {
      // RFC 2397 4, the examples.
      {"data:,A%20brief%20note", true, "A brief note"},
      {"data:text/plain;charset=iso-8859-7,%be%fg%be", true, std::string("\xBE%fg\xBE")},
      // RFC 4648 10 test vectors.
      {"data:;base64,Zg==", true, "f"},
      {"data:;base64,Zm8=", true, "fo"},
      {"data:;base64,Zm9v", true, "foo"},
      {"data:text/plain;base64,Zm9vYmFy", true, "foobar"},
      // Padding may be left out; white space anywhere is skipped; the scheme and the
      // ";base64" marker in any case.
      {"data:;base64,Zm9vYg", true, "foob"},
      {"DATA:image/png;BASE64,Zm9v\n YmFy", true, "foobar"},
      {"data:text/plain;base64,aGVs\nbG8g d29y bGQ=", true, "hello world"},
      // Base64 data is percent-encoded too.
      {"data:;base64,Zm9v%0AYmE%3D", true, "fooba"},
      // A ";base64" that is not the last parameter is part of the media type.
      {"data:text/plain;base64;x=y,Zm9v", true, "Zm9v"},
      // Malformed: another scheme, no comma, a byte outside the alphabet, padding
      // inside, one digit too many, nothing at all.
      {"http://example.com/,Zm9v", false, ""},
      {"data:text/plain;base64", false, ""},
      {"data:image/png;base64,!!!=", false, ""},
      {"data:;base64,Zm=9v", false, ""},
      {"data:;base64,Zm9vY", false, ""},
      {"data:;base64,Zm9v-_", false, ""},
      {"data:image/png;base64,", false, ""},
      {"data:,", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    std::vector<uint8_t> bytes = {1, 2, 3};
    EXPECT_EQ(DecodeDataUrlBytes(c.Url, bytes), c.Ok);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.Bytes);
  }
}

} // namespace
} // namespace lorimand

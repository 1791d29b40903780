#pragma once
// The decoder of "data:" URLs the image loader and the SVG renderer share.

#include <cstdint>
#include <string_view>
#include <vector>

namespace lorimand {

// The bytes a "data:" URL carries (RFC 2397): the data after the comma percent-decoded,
// then base64-decoded when the media type ends in ";base64" (white space skipped,
// padding only at the end). False, with no bytes, for another scheme, a URL without
// the comma, bad base64, or no bytes at all.
bool DecodeDataUrlBytes(std::string_view url, std::vector<uint8_t>& bytes);

} // namespace lorimand

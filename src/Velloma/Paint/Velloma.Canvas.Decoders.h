#pragma once
// What the canvases decode images with besides their own decoders: an image file read
// whole, and the optional WebP library.
//
// WebP: on Windows libwebp64.dll, else libwebp.dll, is loaded by full path from the
// folder of the running executable, never from anywhere else; without it (and
// outside Windows) WebP images are skipped.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lorimand {

// Whether the WebP library was found beside the executable (looked for once).
bool WebPAvailable();
// Decodes WebP to premultiplied BGRA rows of 4 x width bytes; the pixels are freed
// with WebPFreeBuffer. False (and no pixels) when the library is missing or the data
// is no WebP image.
bool WebPDecodeToBGRA(const uint8_t* data, size_t size, int32_t& width, int32_t& height, uint8_t*& pixels);
void WebPFreeBuffer(uint8_t* pixels);

// Image files larger than this are not read.
inline constexpr int64_t kMaxImageFileBytes = 256LL << 20;

// The whole file (UTF-8 name), opened for reading with sharing allowed; empty when it
// cannot be read or is larger than an image may be.
std::vector<uint8_t> ReadImageFile(const std::string& fileName);

} // namespace lorimand

/*
 * Reports WebP as absent, so decoding always fails with cleared outputs, and reads image files
 * whole through a standard stream.
 */
#include "Velloma/Paint/Velloma.Canvas.Decoders.h"

#include <fstream>

namespace lorimand {

// Outside Windows there is no WebP library binding.
bool WebPAvailable() { return false; }

bool WebPDecodeToBGRA(const uint8_t*, size_t, int32_t& width, int32_t& height, uint8_t*& pixels) {
  width = height = 0;
  pixels = nullptr;
  return false;
}

void WebPFreeBuffer(uint8_t*) {}

std::vector<uint8_t> ReadImageFile(const std::string& fileName) {
  std::vector<uint8_t> bytes;
  if (fileName.empty())
    return bytes;
  std::ifstream in(fileName, std::ios::binary | std::ios::ate);
  if (!in)
    return bytes;
  // Opening at the end makes tellg the file size; a failed tellg gives -1 and is refused here with
  // empty files.
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > kMaxImageFileBytes)
    return bytes;
  bytes.resize(static_cast<size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
    bytes.clear();
  return bytes;
}

} // namespace lorimand

/*
 * Turns image sources into canvas handles and remembers them under a normalised key. LoadImage
 * asks the map first; otherwise it takes bytes from a pending entry, a resource, inline data or
 * the fetch callback and gives them to ImageFromBytes, which sniffs the format to choose a
 * decoder. Local paths go straight to the canvas instead. The loader owns the handles and frees
 * them through the canvas in its destructor, so the canvas must outlive it.
 */
#include "Velloma/View/Velloma.ImageLoader.h"

#include "Forms/Forms.Types.h"

#include "Velloma/Base/Velloma.Url.h"

#include <windows.h>

// The engine's names, not the Windows macros.
#undef LoadImage

#include <array>
#include <cstring>

namespace lorimand {

TVellomaImageFormat DetectImageFormat(std::span<const uint8_t> bytes) {
  const size_t n = std::min<size_t>(bytes.size(), 12);
  if (n < 4)
    return ifUnknown;
  // A signature matches only if it fits wholly inside the first n bytes, so short input is never
  // read past its end; "WEBP" at offset 8 needs all 12.
  const auto starts = [&](std::string_view sig, size_t at = 0) {
    return at + sig.size() <= n && std::memcmp(bytes.data() + at, sig.data(), sig.size()) == 0;
  };
  if (starts("\x89PNG"))
    return ifPng;
  if (starts("\xFF\xD8\xFF"))
    return ifJpeg;
  if (starts("BM"))
    return ifBmp;
  if (starts("GIF8"))
    return ifGif;
  // An XML prologue or a byte order mark followed by "<" also counts as SVG, without a look for
  // the svg element itself.
  if (starts("<svg") || starts("<?xm") || starts("\xEF\xBB\xBF<"))
    return ifSvg;
  if (n >= 12 && starts("RIFF") && starts("WEBP", 8))
    return ifWebP;
  return ifUnknown;
}

// --- the loader ------------------------------------------------------------------------------

TVellomaImageLoader::TVellomaImageLoader(TVellomaCanvas* canvas) : Canvas(canvas) {}

TVellomaImageLoader::~TVellomaImageLoader() {
  if (Canvas)
    for (const auto& [key, image] : Images)
      if (image)
        Canvas->FreeImage(image);
}

TVellomaImageHandle TVellomaImageLoader::ImageFromBytes(std::span<const uint8_t> bytes) {
  if (!Canvas || bytes.empty())
    return 0;
  const TVellomaImageFormat format = DetectImageFormat(bytes);
  if (format == ifSvg)
    return Canvas->ImageFromSvgText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The canvas goes first even for WebP; the separate WebP decoder runs only when this gives 0.
  if (const TVellomaImageHandle image = Canvas->ImageFromStream(bytes))
    return image;
  if (format == ifWebP)
    return Canvas->ImageFromWebP(bytes);
  // The canvas's decoder is the system's (WIC): PNG, JPEG, BMP and GIF it refused are
  // not images any other reader here would take.
  return 0;
}

TVellomaImageHandle TVellomaImageLoader::ImageFromResource(const std::string& name) {
  if (name.empty() || name.size() > 255)
    return 0;
  const std::wstring wide(name.begin(), name.end());
  HRSRC res = FindResourceW(nullptr, wide.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!res)
    return 0;
  HGLOBAL data = LoadResource(nullptr, res);
  const DWORD size = SizeofResource(nullptr, res);
  const void* bytes = data ? LockResource(data) : nullptr;
  if (!bytes || size == 0)
    return 0;
  return ImageFromBytes({static_cast<const uint8_t*>(bytes), size});
}

std::string TVellomaImageLoader::CacheKey(std::string_view src, std::string_view baseUrl) const {
  if (src.size() >= 2 && (src[0] == '#' || src[0] == '@'))
    return std::string(src);
  if (src.size() >= 6 && src.substr(0, 5) == "data:")
    return std::string(src);
  return ResolveContainerUrl(src, baseUrl);
}

// A result of 0 means either a source not loaded yet or a local file remembered as having no
// image.
TVellomaImageHandle TVellomaImageLoader::FindImage(std::string_view src, std::string_view baseUrl) const {
  const auto it = Images.find(CacheKey(src, baseUrl));
  return it == Images.end() ? 0 : it->second;
}

TVellomaImageHandle TVellomaImageLoader::LoadImage(std::string_view src, std::string_view baseUrl) {
  const std::string key = CacheKey(src, baseUrl);
  if (key.empty())
    return 0;  // a reference the document may not reach
  if (const auto it = Images.find(key); it != Images.end())
    return it->second;
  TVellomaImageHandle image = 0;
  if (src.size() >= 2 && src[0] == '#') {
    const auto pending = PendingImages.find(key);
    if (pending == PendingImages.end())
      return 0;
    image = ImageFromBytes(pending->second);
    // The encoded bytes are dropped whether or not they decoded, so a bad entry is tried once and
    // later calls give 0 until the host hands in new bytes.
    PendingImages.erase(pending);
    if (image)
      Images.emplace(key, image);
    return image;
  }
  if (src.size() >= 2 && src[0] == '@') {
    // For "@" sources the key is the source itself, so cutting one character leaves the resource
    // name.
    image = ImageFromResource(key.substr(1));
    if (image)
      Images.emplace(key, image);
    return image;
  }
  if (src.size() >= 6 && src.substr(0, 5) == "data:") {
    std::vector<uint8_t> bytes;
    if (DecodeDataUrlBytes(src, bytes))
      image = ImageFromBytes(bytes);
    if (image)
      Images.emplace(key, image);
    return image;
  }
  if (IsWebUrl(key)) {
    // Failed downloads are not remembered: the next request tries again.
    std::vector<uint8_t> bytes;
    if (!OnFetchUrl || !OnFetchUrl(key, bytes) || bytes.empty())
      return 0;
    image = ImageFromBytes(bytes);
    if (image)
      Images.emplace(key, image);
    return image;
  }
  // A local file, decoded by the canvas; a file that gave no image is not read again.
  image = Canvas ? Canvas->ImageFromFile(key) : 0;
  Images.emplace(key, image);
  return image;
}

} // namespace lorimand

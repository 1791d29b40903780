#pragma once
// Turning an image source (an <img> src, a CSS url(...), an SVG href) into an image of
// the canvas: the cache of loaded images, format sniffing, the decoder chain (SVG as
// vectors, the canvas's own decoders, WebP through libwebp) and "data:" URLs.
//
// Sources: "#name" is a pending image the host handed in (PendingImages), "@name" an
// RCDATA resource of the executable, "data:...;base64,..." inline bytes; anything else
// is resolved against the base (ResolveContainerUrl) and is either a web URL, fetched
// only through OnFetchUrl (the engine never opens a connection), or a local file,
// which the canvas decodes (ImageFromFile).
//
// WebP goes through the library binding of Velloma.Canvas.Decoders. Every failure
// gives no image (0) and raises nothing.
//
// Windows only.

#include "Velloma/Paint/Velloma.Canvas.Decoders.h"
#include "Velloma/Paint/Velloma.Canvas.h"
#include "Velloma/Base/Velloma.DataUrl.h"

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

enum TVellomaImageFormat : uint8_t {
  ifUnknown = 0,
  ifPng = 1,
  ifJpeg = 2,
  ifBmp = 3,
  ifGif = 4,
  ifSvg = 5,
  ifWebP = 6,
};

// The format told by the first bytes (12 at most are looked at).
TVellomaImageFormat DetectImageFormat(std::span<const uint8_t> bytes);

class TVellomaImageLoader {
public:
  explicit TVellomaImageLoader(TVellomaCanvas* canvas);
  ~TVellomaImageLoader();
  TVellomaImageLoader(const TVellomaImageLoader&) = delete;
  TVellomaImageLoader& operator=(const TVellomaImageLoader&) = delete;

  // The image for the source, loaded once and kept until the loader goes.
  TVellomaImageHandle LoadImage(std::string_view src, std::string_view baseUrl);
  // The image already held for the source, 0 when none (starts no load).
  TVellomaImageHandle FindImage(std::string_view src, std::string_view baseUrl) const;
  // The decoder chain over encoded bytes.
  TVellomaImageHandle ImageFromBytes(std::span<const uint8_t> bytes);
  TVellomaImageHandle ImageFromResource(const std::string& name);

  // Fetches a web URL into bytes; true on success. Unset: web images are not loaded.
  std::function<bool(const std::string& url, std::vector<uint8_t>& bytes)> OnFetchUrl;
  // Images the host hands in under "#" names, decoded on first use.
  std::map<std::string, std::vector<uint8_t>, std::less<>> PendingImages;

private:
  std::string CacheKey(std::string_view src, std::string_view baseUrl) const;

  TVellomaCanvas* Canvas;
  std::map<std::string, TVellomaImageHandle, std::less<>> Images;
};

} // namespace lorimand

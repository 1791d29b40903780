#include "Velloma/Velloma.ImageLoader.h"

#include "Forms/Forms.Types.h"

#include "Velloma/Velloma.Url.h"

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
  if (starts("<svg") || starts("<?xm") || starts("\xEF\xBB\xBF<"))
    return ifSvg;
  if (n >= 12 && starts("RIFF") && starts("WEBP", 8))
    return ifWebP;
  return ifUnknown;
}

// --- the WebP binding -------------------------------------------------------------------

namespace {

using TWebPGetInfo = int(__cdecl*)(const uint8_t*, size_t, int*, int*);
using TWebPDecodeBGRA = uint8_t*(__cdecl*)(const uint8_t*, size_t, int*, int*);
using TWebPFree = void(__cdecl*)(void*);

struct TWebPBinding {
  bool Tried = false;
  bool Available = false;
  TWebPGetInfo GetInfo = nullptr;
  TWebPDecodeBGRA DecodeBGRA = nullptr;
  TWebPFree Free = nullptr;
};

TWebPBinding& WebP() {
  static TWebPBinding binding;
  if (binding.Tried)
    return binding;
  binding.Tried = true;
  // Only the executable's own folder: a DLL named like this anywhere else (the current
  // folder, PATH) is never picked up.
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (got == 0)
      return binding;
    if (got < exe.size()) {
      exe.resize(got);
      break;
    }
    if (exe.size() >= 32768)
      return binding;
    exe.resize(exe.size() * 2);
  }
  const size_t slash = exe.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? std::wstring() : exe.substr(0, slash + 1);
  if (folder.empty())
    return binding;
  HMODULE lib = nullptr;
  for (const wchar_t* name : {L"libwebp64.dll", L"libwebp.dll"}) {
    const std::wstring path = folder + name;
    lib = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (lib)
      break;
  }
  if (!lib)
    return binding;
  binding.GetInfo = reinterpret_cast<TWebPGetInfo>(reinterpret_cast<void*>(GetProcAddress(lib, "WebPGetInfo")));
  binding.DecodeBGRA =
      reinterpret_cast<TWebPDecodeBGRA>(reinterpret_cast<void*>(GetProcAddress(lib, "WebPDecodeBGRA")));
  binding.Free = reinterpret_cast<TWebPFree>(reinterpret_cast<void*>(GetProcAddress(lib, "WebPFree")));
  binding.Available = binding.GetInfo && binding.DecodeBGRA && binding.Free;
  return binding;
}

} // namespace

bool WebPAvailable() { return WebP().Available; }

bool WebPDecodeToBGRA(const uint8_t* data, size_t size, int32_t& width, int32_t& height, uint8_t*& pixels) {
  pixels = nullptr;
  width = height = 0;
  const TWebPBinding& b = WebP();
  if (!b.Available || !data || size == 0)
    return false;
  int w = 0, h = 0;
  if (!b.GetInfo(data, size, &w, &h) || w <= 0 || h <= 0)
    return false;
  uint8_t* p = b.DecodeBGRA(data, size, &w, &h);
  if (!p)
    return false;
  const size_t count = size_t(w) * size_t(h);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* px = p + i * 4;
    const unsigned a = px[3];
    if (a == 0) {
      px[0] = px[1] = px[2] = 0;
    } else if (a != 255) {
      for (int c = 0; c < 3; ++c)
        px[c] = static_cast<uint8_t>((px[c] * a + 127) / 255);
    }
  }
  width = w;
  height = h;
  pixels = p;
  return true;
}

void WebPFreeBuffer(uint8_t* pixels) {
  if (pixels && WebP().Available)
    WebP().Free(pixels);
}

namespace {
// The whole file, or nothing when it cannot be read or is larger than an image may be.
std::vector<uint8_t> ReadImageFile(const std::string& fileName) {
  std::vector<uint8_t> bytes;
  const std::wstring wide = Utf8ToWide(fileName);
  if (wide.empty())
    return bytes;
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return bytes;
  constexpr LONGLONG kMaxImageFile = 256LL << 20;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= kMaxImageFile) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())
      bytes.clear();
  }
  CloseHandle(file);
  return bytes;
}
} // namespace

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
  if (const TVellomaImageHandle image = Canvas->ImageFromStream(bytes))
    return image;
  if (format == ifWebP && WebPAvailable()) {
    int32_t w = 0, h = 0;
    uint8_t* pixels = nullptr;
    if (WebPDecodeToBGRA(bytes.data(), bytes.size(), w, h, pixels)) {
      const TVellomaImageHandle image = Canvas->ImageFromBgra(w, h, pixels, 4 * w);
      WebPFreeBuffer(pixels);
      return image;
    }
  }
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
    PendingImages.erase(pending);
    if (image)
      Images.emplace(key, image);
    return image;
  }
  if (src.size() >= 2 && src[0] == '@') {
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
  // A local file, through the same decoder chain as other bytes (so SVG and WebP
  // files show too); a file that gave no image is not read again.
  image = ImageFromBytes(ReadImageFile(key));
  Images.emplace(key, image);
  return image;
}

} // namespace lorimand

/*
 * Binds the optional WebP library at run time and reads image files through the Win32 file
 * functions. The first WebP call runs the search, and its outcome, found or not, stays in one
 * static binding that later calls share. Decoding checks that binding, reads the image header,
 * lets the library allocate the pixels and premultiplies them in place; the caller then owns the
 * buffer until WebPFreeBuffer. File reading does not depend on the library.
 */
#include "Velloma/Paint/Velloma.Canvas.Decoders.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>

namespace lorimand {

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
  // Set before the search, so that the early returns below also count as the final answer and the
  // search is not repeated.
  binding.Tried = true;
  // Only the executable's own folder: a DLL named like this anywhere else (the current
  // folder, PATH) is never picked up.
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD got = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (got == 0)
      return binding;
    // A result equal to the buffer size means the path was cut off, so the buffer doubles from 260
    // characters until it fits or 32768 and more were not enough.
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
  // A library lacking one of the three functions counts as absent, so callers test this flag and
  // not the pointers.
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
      // Adding 127 rounds to the nearest value: colour 200 at alpha 128 gives (25600 + 127) / 255
      // = 100.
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
  // The library allocated the buffer, so its own free function has to release it; null is ignored.
  if (pixels && WebP().Available)
    WebP().Free(pixels);
}

namespace {

// The UTF-16 form of a UTF-8 file name for the file functions; empty when it has none.
std::wstring WideFileName(const std::string& name) {
  if (name.empty() || name.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
    return {};
  const int size = static_cast<int>(name.size());
  // The first call only measures; with an explicit length no terminator is counted.
  const int n = MultiByteToWideChar(CP_UTF8, 0, name.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, name.data(), size, wide.data(), n);
  return wide;
}

} // namespace

std::vector<uint8_t> ReadImageFile(const std::string& fileName) {
  std::vector<uint8_t> bytes;
  const std::wstring wide = WideFileName(fileName);
  if (wide.empty())
    return bytes;
  // Others may go on reading, writing or even deleting the file meanwhile.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return bytes;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size) && size.QuadPart > 0 && size.QuadPart <= kMaxImageFileBytes) {
    bytes.resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // The size limit of 256 MiB fits a DWORD, so one call can ask for everything; a file that
    // shrank since the size query gives a short read and an empty result.
    if (!ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) || read != bytes.size())
      bytes.clear();
  }
  CloseHandle(file);
  return bytes;
}

} // namespace lorimand

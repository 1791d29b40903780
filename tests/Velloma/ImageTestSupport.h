#pragma once
// What the Windows image tests share to build their images: the sample files read
// whole, base64 for data: URLs, and one-colour images made by the system's encoders.

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>
#include <wrl/client.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace lorimand::test {

inline const std::string kImageDir = std::string(LORIMAND_SOURCE_DIR) + "/tests/Velloma/data/images/";

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Base64 with the standard alphabet and "=" padding.
inline std::string Base64(const std::vector<uint8_t>& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const uint32_t n = (uint32_t(bytes[i]) << 16) | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0) |
                       (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += abc[(n >> 18) & 63];
    out += abc[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? abc[n & 63] : '=';
  }
  return out;
}

// An opaque 16 x 16 image in one colour, encoded by the system's encoder for the
// container; empty when the encoder fails.
inline std::vector<uint8_t> Encode(IWICImagingFactory* wic, const GUID& container, uint8_t r, uint8_t g, uint8_t b) {
  using Microsoft::WRL::ComPtr;
  std::vector<uint8_t> pixels(16 * 16 * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = b;
    pixels[i + 1] = g;
    pixels[i + 2] = r;
    pixels[i + 3] = 255;
  }
  std::vector<uint8_t> out;
  ComPtr<IStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  ComPtr<IPropertyBag2> options;
  if (!wic || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf())))
    return out;
  bool ok = SUCCEEDED(wic->CreateEncoder(container, nullptr, encoder.GetAddressOf())) &&
            SUCCEEDED(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache)) &&
            SUCCEEDED(encoder->CreateNewFrame(frame.GetAddressOf(), options.GetAddressOf())) &&
            SUCCEEDED(frame->Initialize(options.Get())) && SUCCEEDED(frame->SetSize(16, 16));
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  ok = ok && SUCCEEDED(frame->SetPixelFormat(&format));
  if (ok && format != GUID_WICPixelFormat32bppBGRA) {
    // The encoder wants its own format (BMP and JPEG: 24-bit BGR, GIF: indexed).
    ComPtr<IWICBitmap> bitmap;
    ComPtr<IWICFormatConverter> conv;
    ok = SUCCEEDED(wic->CreateBitmapFromMemory(16, 16, GUID_WICPixelFormat32bppBGRA, 64, UINT(pixels.size()),
                                               pixels.data(), bitmap.GetAddressOf())) &&
         SUCCEEDED(wic->CreateFormatConverter(conv.GetAddressOf())) &&
         SUCCEEDED(conv->Initialize(bitmap.Get(), format, WICBitmapDitherTypeNone, nullptr, 0,
                                    WICBitmapPaletteTypeMedianCut)) &&
         SUCCEEDED(frame->WriteSource(conv.Get(), nullptr));
  } else if (ok) {
    ok = SUCCEEDED(frame->WritePixels(16, 64, UINT(pixels.size()), pixels.data()));
  }
  ok = ok && SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
  if (ok) {
    HGLOBAL mem = nullptr;
    GetHGlobalFromStream(stream.Get(), &mem);
    STATSTG st{};
    stream->Stat(&st, STATFLAG_NONAME);
    const auto* p = static_cast<const uint8_t*>(GlobalLock(mem));
    out.assign(p, p + st.cbSize.QuadPart);
    GlobalUnlock(mem);
  }
  return out;
}

// An image file decoded by the system and composed over white, row by row from the
// top; empty when it cannot be read.
inline std::vector<COLORREF> ReadImageOverWhite(IWICImagingFactory* wic, const std::string& path, UINT& width,
                                               UINT& height) {
  using Microsoft::WRL::ComPtr;
  std::vector<COLORREF> out;
  width = height = 0;
  const std::wstring wide(path.begin(), path.end());
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> conv;
  if (!wic ||
      FAILED(wic->CreateDecoderFromFilename(wide.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                            decoder.GetAddressOf())) ||
      FAILED(decoder->GetFrame(0, frame.GetAddressOf())) || FAILED(wic->CreateFormatConverter(conv.GetAddressOf())) ||
      FAILED(conv->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                              WICBitmapPaletteTypeCustom)) ||
      FAILED(conv->GetSize(&width, &height)))
    return out;
  std::vector<uint8_t> px(size_t(width) * height * 4);
  if (FAILED(conv->CopyPixels(nullptr, width * 4, static_cast<UINT>(px.size()), px.data())))
    return out;
  for (size_t i = 0; i < px.size(); i += 4) {
    const int a = px[i + 3];
    // Premultiplied over white: c + (255 - a).
    out.push_back(RGB(px[i + 2] + 255 - a, px[i + 1] + 255 - a, px[i] + 255 - a));
  }
  return out;
}

}  // namespace lorimand::test

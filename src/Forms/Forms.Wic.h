#pragma once

// The COM side of the drawing units: the process's Direct2D, DirectWrite and WIC
// factories, COM initialisation of the calling thread, decoding and encoding
// images with WIC, and reading RT_RCDATA resources of the executable.
//
// The factories are created on first use and live until ShutdownGraphics (or the
// end of the process); Direct2D's factory is single-threaded, so drawing stays on
// the GUI thread. Windows only (part of the class library).

#include <windows.h>
#include <wrl/client.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto/ScError.h"

struct ID2D1Factory;
struct IDWriteFactory;
struct IWICImagingFactory;
struct IWICBitmap;
struct IWICBitmapSource;

namespace lorimand {

// A drawing resource could not be made: the platform call that failed and its HRESULT.
class EGraphicsError : public ELorimandError {
 public:
  EGraphicsError(std::string message, HRESULT code = E_FAIL) : ELorimandError(std::move(message)), FCode(code) {}
  HRESULT Code() const noexcept { return FCode; }
  const char* ClassName() const noexcept override { return "EGraphicsError"; }
  std::unique_ptr<ELorimandError> Clone() const override { return std::make_unique<EGraphicsError>(*this); }
  [[noreturn]] void Raise() const override { throw *this; }

 private:
  HRESULT FCode;
};

// Raises EGraphicsError("what failed: 0x8007000E") when hr is a failure.
void CheckGraphics(HRESULT hr, const char* what);

// Initialises COM (apartment-threaded) on the calling thread once; false when the
// thread was already initialised in another mode (COM works there anyway).
bool EnsureComInitialized();

// The process's factories; null when the platform lacks them (never raise).
ID2D1Factory* D2DFactory();
IDWriteFactory* DWriteFactory();
IWICImagingFactory* WicFactory();
// Releases the factories (before COM is uninitialised at shutdown).
void ShutdownGraphics();

// Bytes of an RT_RCDATA resource of the executable (a view of the loaded module,
// valid for the life of the process); empty when there is none of that name.
std::span<const uint8_t> ResourceBytes(std::string_view name);

// Decodes the first frame of an image (PNG, BMP, JPEG, GIF, ICO: what WIC reads)
// into a new WIC bitmap of 32-bit premultiplied BGRA; raises EGraphicsError.
Microsoft::WRL::ComPtr<IWICBitmap> DecodeImage(std::span<const uint8_t> bytes);
// Encodes a WIC bitmap source as PNG (32-bit BGRA with straight alpha).
std::vector<uint8_t> EncodePng(IWICBitmapSource* source);

}  // namespace lorimand

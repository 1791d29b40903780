/*
 * Creates the Direct2D, DirectWrite and WIC factories on demand, and uses WIC to decode image
 * bytes into premultiplied bitmaps and to write bitmaps as PNG. The factory functions report
 * failure as null, while decoding and encoding throw EGraphicsError, mostly through CheckGraphics.
 * Returned factory pointers are borrowed: ShutdownGraphics drops the references behind them. The
 * shared factory state has no lock, so it must stay on one thread.
 */
#include "Forms/Forms.Wic.h"

#include <d2d1.h>
#include <dwrite.h>
#include <objbase.h>
#include <wincodec.h>

#include <cstdio>
#include <limits>

#include "Forms/Forms.Types.h"

using Microsoft::WRL::ComPtr;

namespace lorimand {

namespace {

// Created on first use on the GUI thread; released by ShutdownGraphics.
struct TFactories {
  // Kept apart from the pointers so that a failed creation is remembered too and not repeated at
  // every call.
  bool D2DTried = false;
  bool DWriteTried = false;
  bool WicTried = false;
  ComPtr<ID2D1Factory> D2D;
  ComPtr<IDWriteFactory> DWrite;
  ComPtr<IWICImagingFactory> Wic;
};

TFactories& Factories() {
  // Releasing COM objects from a static destructor could happen after COM or their DLLs have shut
  // down, so only ShutdownGraphics releases them.
  static TFactories* factories = new TFactories();  // never destroyed by a static destructor
  return *factories;
}

// The codec and image-size limits a decoder is held to: a picture larger than
// this is refused rather than allocated (4 x 16384 x 16384 bytes is 1 GiB).
constexpr UINT kMaxImageSide = 16384;

}  // namespace

// Success codes other than S_OK, such as S_FALSE, pass as well. A failure appends the code to the
// text: "Decoding the image: 0x80070057" for E_INVALIDARG.
void CheckGraphics(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return;
  char text[32];
  std::snprintf(text, sizeof text, ": 0x%08lX", static_cast<unsigned long>(hr));
  throw EGraphicsError(std::string(what) + text, hr);
}

bool EnsureComInitialized() {
  // COM is initialised per thread, so both flags are too; later calls on the same thread repeat
  // the first answer.
  thread_local bool done = false;
  thread_local bool ok = false;
  if (!done) {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE: already initialised in this mode; RPC_E_CHANGED_MODE: initialised
    // multithreaded by someone else, which serves WIC as well. The thread's COM
    // stays initialised until the thread ends.
    ok = hr == S_OK || hr == S_FALSE;
    done = true;
  }
  return ok;
}

ID2D1Factory* D2DFactory() {
  auto& f = Factories();
  if (!f.D2DTried) {
    f.D2DTried = true;
    D2D1_FACTORY_OPTIONS options{};
    // A single-threaded factory does no locking of its own, so it and the resources made from it
    // must not be used from several threads at once.
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), &options,
                                 reinterpret_cast<void**>(f.D2D.GetAddressOf()))))
      f.D2D.Reset();
  }
  return f.D2D.Get();
}

IDWriteFactory* DWriteFactory() {
  auto& f = Factories();
  if (!f.DWriteTried) {
    f.DWriteTried = true;
    if (FAILED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory),
                                   reinterpret_cast<IUnknown**>(f.DWrite.GetAddressOf()))))
      f.DWrite.Reset();
  }
  return f.DWrite.Get();
}

IWICImagingFactory* WicFactory() {
  auto& f = Factories();
  if (!f.WicTried) {
    f.WicTried = true;
    // The result is ignored on purpose: a thread already in multithreaded mode gives false but can
    // still create the factory, and a real failure shows up in the next call.
    EnsureComInitialized();
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(f.Wic.GetAddressOf()))))
      f.Wic.Reset();
  }
  return f.Wic.Get();
}

// Borrowed factory pointers must not be used after this. Clearing the flags as well lets a later
// call create the factories again; with the flags left set, the getters would keep returning null.
void ShutdownGraphics() {
  auto& f = Factories();
  f.D2D.Reset();
  f.DWrite.Reset();
  f.Wic.Reset();
  f.D2DTried = f.DWriteTried = f.WicTried = false;
}

// The span points straight into the loaded program's resource data: it is read-only, needs no
// freeing and stays valid while the program runs. A missing resource and an empty one both give an
// empty span.
std::span<const uint8_t> ResourceBytes(std::string_view name) {
  std::wstring wide = Utf8ToWide(name);
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, wide.c_str(), MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  if (!info) return {};
  HGLOBAL loaded = LoadResource(module, info);  // module memory: never freed
  if (!loaded) return {};
  const void* data = LockResource(loaded);
  DWORD size = SizeofResource(module, info);
  if (!data || size == 0) return {};
  return {static_cast<const uint8_t*>(data), size};
}

// The bytes are read in place, not copied, so they must stay valid until this returns. Every
// failure throws; the result is never null.
ComPtr<IWICBitmap> DecodeImage(std::span<const uint8_t> bytes) {
  IWICImagingFactory* wic = WicFactory();
  if (!wic) throw EGraphicsError("The Windows imaging component is not available", REGDB_E_CLASSNOTREG);
  if (bytes.empty()) throw EGraphicsError("Empty image data", E_INVALIDARG);
  // WIC takes the length as a DWORD, and a larger size would be silently cut by the cast below.
  if (bytes.size() > std::numeric_limits<DWORD>::max())
    throw EGraphicsError("Image data too large", E_INVALIDARG);

  ComPtr<IWICStream> stream;
  CheckGraphics(wic->CreateStream(&stream), "Creating an image stream");
  // The stream only reads; WIC's memory stream takes a non-const pointer.
  CheckGraphics(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())),
                "Opening image data");
  ComPtr<IWICBitmapDecoder> decoder;
  // The decoder is chosen from the data itself, so no file name or format hint is needed.
  CheckGraphics(wic->CreateDecoderFromStream(stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand, &decoder),
                "Reading the image format");
  ComPtr<IWICBitmapFrameDecode> frame;
  // Only the first frame is used, so an animated image becomes a still one.
  CheckGraphics(decoder->GetFrame(0, &frame), "Reading the image's first frame");
  UINT width = 0, height = 0;
  CheckGraphics(frame->GetSize(&width, &height), "Reading the image size");
  // Checked before any pixels are allocated: a side of 16384 passes, 16385 is refused.
  if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
    throw EGraphicsError("Image size out of range", E_INVALIDARG);
  ComPtr<IWICFormatConverter> converter;
  CheckGraphics(wic->CreateFormatConverter(&converter), "Creating a format converter");
  // Only sets up the conversion; the pixels are converted when the bitmap below pulls them through
  // the chain of frame and converter.
  CheckGraphics(converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr,
                                      0.0, WICBitmapPaletteTypeCustom),
                "Converting the image to premultiplied BGRA");
  ComPtr<IWICBitmap> bitmap;
  // Decoding happens here, once; the result no longer refers to the bytes.
  CheckGraphics(wic->CreateBitmapFromSource(converter.Get(), WICBitmapCacheOnLoad, &bitmap), "Decoding the image");
  return bitmap;
}

std::vector<uint8_t> EncodePng(IWICBitmapSource* source) {
  IWICImagingFactory* wic = WicFactory();
  if (!wic || !source) throw EGraphicsError("The Windows imaging component is not available", E_POINTER);
  ComPtr<IStream> memory;
  // TRUE makes the stream own its memory block, which is freed when the last reference to the
  // stream goes.
  CheckGraphics(CreateStreamOnHGlobal(nullptr, TRUE, &memory), "Creating a memory stream");
  ComPtr<IWICBitmapEncoder> encoder;
  CheckGraphics(wic->CreateEncoder(GUID_ContainerFormatPng, nullptr, &encoder), "Creating a PNG encoder");
  // WIC requires this order: initialise the encoder, create and initialise the frame, set size and
  // format, write the pixels, then commit the frame before the encoder.
  CheckGraphics(encoder->Initialize(memory.Get(), WICBitmapEncoderNoCache), "Starting the PNG encoder");
  ComPtr<IWICBitmapFrameEncode> frame;
  CheckGraphics(encoder->CreateNewFrame(&frame, nullptr), "Creating a PNG frame");
  CheckGraphics(frame->Initialize(nullptr), "Starting the PNG frame");
  UINT width = 0, height = 0;
  CheckGraphics(source->GetSize(&width, &height), "Reading the bitmap size");
  CheckGraphics(frame->SetSize(width, height), "Setting the PNG size");
  // PNG holds straight alpha: convert from premultiplied.
  ComPtr<IWICFormatConverter> converter;
  CheckGraphics(wic->CreateFormatConverter(&converter), "Creating a format converter");
  // Undoes the multiplication by alpha: a pixel with alpha 128 and stored red 64 gets a red of
  // about 128. Written unconverted, translucent edges would come out too dark.
  CheckGraphics(converter->Initialize(source, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                      WICBitmapPaletteTypeCustom),
                "Converting the bitmap to straight alpha");
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // The argument is in and out: the encoder writes back the format it will really use, so a local
  // copy is passed instead of the constant.
  CheckGraphics(frame->SetPixelFormat(&format), "Setting the PNG pixel format");
  CheckGraphics(frame->WriteSource(converter.Get(), nullptr), "Writing the PNG pixels");
  CheckGraphics(frame->Commit(), "Finishing the PNG frame");
  CheckGraphics(encoder->Commit(), "Finishing the PNG file");

  STATSTG stat{};
  // STATFLAG_NONAME leaves out the stream's name, which the caller would otherwise have to free.
  CheckGraphics(memory->Stat(&stat, STATFLAG_NONAME), "Reading the PNG size");
  std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
  LARGE_INTEGER start{};
  // Encoding moved the stream's position, so reading without going back to the start would miss
  // the data before it.
  CheckGraphics(memory->Seek(start, STREAM_SEEK_SET, nullptr), "Rewinding the PNG stream");
  ULONG read = 0;
  if (!bytes.empty())
    CheckGraphics(memory->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read), "Reading the PNG bytes");
  // Keeps just the bytes actually delivered, since a read may succeed with fewer than asked for.
  bytes.resize(read);
  return bytes;
}

}  // namespace lorimand

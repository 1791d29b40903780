// The Direct2D canvas's images: decoding through the imaging component (WebP through
// the WebP library, SVG documents kept as vectors), pixels, and drawing images stretched
// or tiled.

#include "Velloma/View/Velloma.Canvas.D2D.Internal.h"

namespace lorimand {

// --- images --------------------------------------------------------------------------

TVellomaD2DCanvas::TImage* TVellomaD2DCanvas::ImageOf(TVellomaImageHandle image) {
  const auto it = Images.find(image);
  return it == Images.end() ? nullptr : it->second.get();
}

namespace {
// The source converted to premultiplied BGRA and held in memory, or null.
IWICBitmapSource* ToPbgra(IWICImagingFactory* wic, IWICBitmapSource* source) {
  TReleaser<IWICFormatConverter> converter;
  if (FAILED(wic->CreateFormatConverter(&converter)) ||
      FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0,
                                   WICBitmapPaletteTypeCustom)))
    return nullptr;
  // Decoding happens here, once, so a corrupt image fails now and not at every paint.
  IWICBitmap* bitmap = nullptr;
  if (FAILED(wic->CreateBitmapFromSource(converter.P, WICBitmapCacheOnLoad, &bitmap)))
    return nullptr;
  return bitmap;
}
} // namespace

TVellomaImageHandle TVellomaD2DCanvas::ImageFromStream(std::span<const uint8_t> bytes) {
  if (!WicFactory || bytes.empty() || bytes.size() > 0x7fffffff)
    return 0;
  TReleaser<IWICStream> stream;
  if (FAILED(WicFactory->CreateStream(&stream)) ||
      FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()))))
    return 0;
  TReleaser<IWICBitmapDecoder> decoder;
  if (FAILED(WicFactory->CreateDecoderFromStream(stream.P, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)))
    return 0;
  TReleaser<IWICBitmapFrameDecode> frame;
  if (FAILED(decoder->GetFrame(0, &frame)))
    return 0;
  auto image = std::make_unique<TImage>();
  image->Source = ToPbgra(WicFactory, frame.P);
  if (!image->Source || FAILED(image->Source->GetSize(&image->Width, &image->Height)) || image->Width == 0 ||
      image->Height == 0)
    return 0;
  const TVellomaImageHandle handle = NextImage++;
  Images.emplace(handle, std::move(image));
  return handle;
}

TVellomaImageHandle TVellomaD2DCanvas::ImageFromFile(const std::string& fileName) {
  const size_t dot = fileName.find_last_of("./\\");
  std::string extension = dot != std::string::npos && fileName[dot] == '.' ? fileName.substr(dot) : std::string();
  for (char& c : extension)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A WebP file goes to the WebP library; when it holds something else, it is read as
  // any other file.
  if (extension == ".webp")
    if (const TVellomaImageHandle image = LoadWebPImage(fileName))
      return image;
  const std::vector<uint8_t> bytes = ReadImageFile(fileName);
  if (bytes.empty())
    return 0;
  const auto svgText = [&] { return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()); };
  if (extension == ".svg")
    return ImageFromSvgText(svgText());
  if (const TVellomaImageHandle image = ImageFromStream(bytes))
    return image;
  // What the imaging component cannot read: WebP under another name through the WebP
  // library, and an SVG document under another name.
  const TVellomaImageFormat format = DetectImageFormat(bytes);
  if (format == ifWebP && extension != ".webp")
    return ImageFromWebP(bytes);
  if (format == ifSvg)
    return ImageFromSvgText(svgText());
  return 0;
}

TVellomaImageHandle TVellomaD2DCanvas::ImageFromBgra(int32_t width, int32_t height, const uint8_t* pixels,
                                                     int32_t stride) {
  if (!WicFactory || !pixels || width <= 0 || height <= 0 || stride < width * 4 || width > 32768 || height > 32768)
    return 0;
  IWICBitmap* bitmap = nullptr;
  if (FAILED(WicFactory->CreateBitmapFromMemory(static_cast<UINT>(width), static_cast<UINT>(height),
                                                GUID_WICPixelFormat32bppPBGRA, static_cast<UINT>(stride),
                                                static_cast<UINT>(size_t(stride) * height),
                                                const_cast<BYTE*>(pixels), &bitmap)))
    return 0;
  auto image = std::make_unique<TImage>();
  image->Source = bitmap;
  image->Width = static_cast<uint32_t>(width);
  image->Height = static_cast<uint32_t>(height);
  const TVellomaImageHandle handle = NextImage++;
  Images.emplace(handle, std::move(image));
  return handle;
}

TVellomaImageHandle TVellomaD2DCanvas::ImageFromSvgText(std::string_view svg) {
  if (svg.empty())
    return 0;
  auto renderer = std::make_unique<TVellomaSvgCanvasRenderer>(this);
  float w = 0, h = 0;
  if (!renderer->LoadSvg(svg, w, h))
    return 0;
  // Whole pixels, ties to even; no image is larger than 2^24 pixels a side.
  const auto pixels = [](float v) {
    return v > 0 ? static_cast<uint32_t>(std::min(16777216.0f, RoundEven(v))) : 0u;
  };
  auto image = std::make_unique<TImage>();
  image->SvgRenderer = std::move(renderer);
  image->Width = pixels(w);
  image->Height = pixels(h);
  const TVellomaImageHandle handle = NextImage++;
  Images.emplace(handle, std::move(image));
  return handle;
}

void TVellomaD2DCanvas::FreeImage(TVellomaImageHandle image) {
  // Out of the map first: an SVG image frees the images its document loaded.
  Images.extract(image);
}

void TVellomaD2DCanvas::GetImageSize(TVellomaImageHandle image, float& width, float& height) {
  const TImage* img = ImageOf(image);
  width = img ? static_cast<float>(img->Width) : 0;
  height = img ? static_cast<float>(img->Height) : 0;
}

bool TVellomaD2DCanvas::EnsureBitmap(TImage& image) {
  if (image.Bitmap)
    return true;
  if (!Target || !image.Source)
    return false;
  if (FAILED(Target->CreateBitmapFromWicBitmap(image.Source, nullptr, &image.Bitmap))) {
    image.Bitmap = nullptr;
    return false;
  }
  return true;
}

void TVellomaD2DCanvas::DrawImage(TVellomaImageHandle image, float x, float y, float width, float height) {
  FlushTextRun();
  TImage* img = ImageOf(image);
  if (!Target || !img || width <= 0 || height <= 0)
    return;
  if (img->SvgRenderer) {
    // Vectors at the size drawn, clipped to the box.
    SaveState();
    ClipRect(TVellomaPosition{x, y, width, height}, TVellomaBorderRadii());
    img->SvgRenderer->DrawAt(x, y, width, height);
    RestoreState();
    return;
  }
  if (!EnsureBitmap(*img))
    return;
  float r[4];
  SnapRect(x, y, width, height, r);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->DrawBitmap(img->Bitmap, &box, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_LINEAR, nullptr);
}

void TVellomaD2DCanvas::DrawImageTiled(TVellomaImageHandle image, float x, float y, float tileWidth,
                                       float tileHeight, float areaX, float areaY, float areaWidth,
                                       float areaHeight) {
  FlushTextRun();
  TImage* img = ImageOf(image);
  if (!Target || !img)
    return;
  if (img->SvgRenderer) {
    // Vectors: one drawing per tile.
    TVellomaCanvas::DrawImageTiled(image, x, y, tileWidth, tileHeight, areaX, areaY, areaWidth, areaHeight);
    return;
  }
  if (!EnsureBitmap(*img) || !(tileWidth > 0) || !(tileHeight > 0) || img->Width == 0 || img->Height == 0 ||
      !std::isfinite(tileWidth) || !std::isfinite(tileHeight) || !std::isfinite(x) || !std::isfinite(y))
    return;
  // One fill: a brush of the bitmap repeated in both directions, scaled to the tile
  // and moved so that a tile's top-left corner is at (x, y).
  const D2D1_BITMAP_BRUSH_PROPERTIES bbp{D2D1_EXTEND_MODE_WRAP, D2D1_EXTEND_MODE_WRAP,
                                         D2D1_BITMAP_INTERPOLATION_MODE_LINEAR};
  const D2D1_BRUSH_PROPERTIES brp{
      1.0f, Matrix(tileWidth / static_cast<float>(img->Width), 0, 0, tileHeight / static_cast<float>(img->Height), x, y)};
  TReleaser<ID2D1BitmapBrush> brush;
  if (FAILED(Target->CreateBitmapBrush(img->Bitmap, &bbp, &brp, &brush)))
    return;
  float r[4];
  SnapRect(areaX, areaY, areaWidth, areaHeight, r);
  const D2D1_RECT_F area{r[0], r[1], r[2], r[3]};
  Target->FillRectangle(&area, brush.P);
}

} // namespace lorimand

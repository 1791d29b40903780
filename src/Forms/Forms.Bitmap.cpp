/*
 * Draws shapes, text and other bitmaps with Direct2D and DirectWrite into premultiplied 32-bit
 * BGRA pixels held by a WIC bitmap. Drawing methods call BeginDrawing, which makes the render
 * target on demand and leaves it open across calls. Pixel access calls Flush first, which ends the
 * drawing and averages a supersampled surface down into the final pixels; writing pixels also
 * drops the target, so that the next drawing starts from them. For GDI the pixels are copied into
 * top-down DIB sections, premultiplied for blending or with straight alpha for icons. Drawing that
 * cannot be done is skipped silently, while an oversized bitmap, a missing image resource or a
 * failed file write throws EGraphicsError.
 */
#include "Forms/Forms.Bitmap.h"

#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "Forms/Forms.Types.h"

using Microsoft::WRL::ComPtr;

namespace lorimand {

namespace {

// Cubic Bezier control distance for a quarter ellipse of radius 1 (the usual
// 4/3 x (sqrt 2 - 1)); its largest radial error is 0.027 % of the radius.
constexpr float kKappa = 0.5522847498f;

// The colour stays straight, not premultiplied: Direct2D brushes and Clear take straight colours
// and premultiply themselves. An alpha of 128 becomes about 0.502.
D2D1_COLOR_F ToD2D(const TAlphaColor& c) {
  return D2D1_COLOR_F{c.Red / 255.0f, c.Green / 255.0f, c.Blue / 255.0f, c.Alpha / 255.0f};
}

D2D1_RECT_F ToD2D(const TRectF& r) { return D2D1_RECT_F{r.Left, r.Top, r.Right, r.Bottom}; }

// Rejects NaN and infinite edges as well as rectangles without area. Edges must already be in
// order, so callers apply Normalized first.
bool ValidRect(const TRectF& r) {
  return std::isfinite(r.Left) && std::isfinite(r.Top) && std::isfinite(r.Right) && std::isfinite(r.Bottom) &&
         r.Right > r.Left && r.Bottom > r.Top;
}

// Puts swapped edges in order: left 10 and right 2 become left 2 and right 10.
TRectF Normalized(const TRectF& r) {
  return TRectF{std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
                std::max(r.Top, r.Bottom)};
}

// Both sizes must be positive, since the casts to UINT would turn a negative size into a huge one.
// The bitmap's constructor checks this before calling.
ComPtr<IWICBitmap> NewWicBitmap(int32_t width, int32_t height) {
  IWICImagingFactory* wic = WicFactory();
  if (!wic) throw EGraphicsError("The Windows imaging component is not available", REGDB_E_CLASSNOTREG);
  ComPtr<IWICBitmap> bitmap;
  CheckGraphics(wic->CreateBitmap(static_cast<UINT>(width), static_cast<UINT>(height), GUID_WICPixelFormat32bppPBGRA,
                                  WICBitmapCacheOnLoad, &bitmap),
                "Creating a bitmap");
  return bitmap;
}

// Appends a rounded rectangle (radii already clamped) as one closed figure: four
// lines and four quarter-ellipse Beziers, clockwise from the end of the top-left corner.
void AddRoundRectFigure(ID2D1GeometrySink* sink, const TRectF& r, float rx, float ry) {
  // The control points lie this far from where each curve starts or ends. A radius of 10 gives
  // about 5.52, so the top edge's control point sits 4.48 short of the right edge. Radii of 0
  // shrink the curves to the corner points and leave a plain rectangle.
  const float kx = rx * kKappa, ky = ry * kKappa;
  sink->BeginFigure(D2D1::Point2F(r.Left + rx, r.Top), D2D1_FIGURE_BEGIN_FILLED);
  sink->AddLine(D2D1::Point2F(r.Right - rx, r.Top));
  sink->AddBezier(D2D1::BezierSegment(D2D1::Point2F(r.Right - rx + kx, r.Top), D2D1::Point2F(r.Right, r.Top + ry - ky),
                                      D2D1::Point2F(r.Right, r.Top + ry)));
  sink->AddLine(D2D1::Point2F(r.Right, r.Bottom - ry));
  sink->AddBezier(D2D1::BezierSegment(D2D1::Point2F(r.Right, r.Bottom - ry + ky),
                                      D2D1::Point2F(r.Right - rx + kx, r.Bottom), D2D1::Point2F(r.Right - rx, r.Bottom)));
  sink->AddLine(D2D1::Point2F(r.Left + rx, r.Bottom));
  sink->AddBezier(D2D1::BezierSegment(D2D1::Point2F(r.Left + rx - kx, r.Bottom),
                                      D2D1::Point2F(r.Left, r.Bottom - ry + ky), D2D1::Point2F(r.Left, r.Bottom - ry)));
  sink->AddLine(D2D1::Point2F(r.Left, r.Top + ry));
  sink->AddBezier(D2D1::BezierSegment(D2D1::Point2F(r.Left, r.Top + ry - ky), D2D1::Point2F(r.Left + rx - kx, r.Top),
                                      D2D1::Point2F(r.Left + rx, r.Top)));
  sink->EndFigure(D2D1_FIGURE_END_CLOSED);
}

// A path of one figure; null when Direct2D is missing or refuses.
template <typename Build>
ComPtr<ID2D1PathGeometry> MakePath(Build build) {
  ID2D1Factory* factory = D2DFactory();
  if (!factory) return nullptr;
  ComPtr<ID2D1PathGeometry> path;
  if (FAILED(factory->CreatePathGeometry(&path))) return nullptr;
  ComPtr<ID2D1GeometrySink> sink;
  if (FAILED(path->Open(&sink))) return nullptr;
  build(sink.Get());
  // The sink remembers an error made while segments are added and reports it from Close, which is
  // why the calls in build are not checked one by one.
  if (FAILED(sink->Close())) return nullptr;
  return path;
}

ComPtr<ID2D1PathGeometry> RoundRectPath(const TRectF& rect, float rx, float ry) {
  TRectF r = Normalized(rect);
  // Each radius is held to half its side, so opposite corners cannot overlap: in a 100 x 20
  // rectangle, radii of 30 and 30 become 30 and 10. A NaN or infinite radius counts as 0.
  rx = std::clamp(std::isfinite(rx) ? rx : 0.0f, 0.0f, r.Width() / 2);
  ry = std::clamp(std::isfinite(ry) ? ry : 0.0f, 0.0f, r.Height() / 2);
  // A corner that is round in one direction only cannot be drawn, so one zero radius makes all
  // corners square.
  if (rx <= 0 || ry <= 0) rx = ry = 0;
  return MakePath([&](ID2D1GeometrySink* sink) { AddRoundRectFigure(sink, r, rx, ry); });
}

ComPtr<ID2D1PathGeometry> EllipsePath(float cx, float cy, float rx, float ry) {
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  return MakePath([&](ID2D1GeometrySink* sink) {
    // An ellipse is a rounded rectangle whose radii are half its sides, where the four lines have
    // no length. Centre 50 with radius 20 gives a box from 30 to 70.
    AddRoundRectFigure(sink, TRectF{cx - rx, cy - ry, cx + rx, cy + ry}, rx, ry);
  });
}

// ---- Fonts

std::wstring LowerCase(std::wstring text) {
  // Folds one UTF-16 unit at a time, which is enough for a cache key; the folded text is not
  // handed to DirectWrite.
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

std::wstring FamilyName(IDWriteFontFamily* family) {
  ComPtr<IDWriteLocalizedStrings> names;
  if (FAILED(family->GetFamilyNames(&names))) return {};
  UINT32 index = 0;
  BOOL exists = FALSE;
  // Prefers the English name and falls back to the first one the family lists.
  if (FAILED(names->FindLocaleName(L"en-us", &index, &exists)) || !exists) index = 0;
  UINT32 length = 0;
  if (FAILED(names->GetStringLength(index, &length))) return {};
  // The reported length excludes the terminating null that GetString writes, so the buffer is one
  // longer and is cut back afterwards.
  std::wstring name(length + 1, L'\0');
  if (FAILED(names->GetString(index, name.data(), length + 1))) return {};
  name.resize(length);
  return name;
}

bool FamilyInstalled(IDWriteFontCollection* fonts, const std::wstring& family) {
  UINT32 index = 0;
  BOOL exists = FALSE;
  // FindFamilyName succeeds even when nothing matches; only exists tells whether the family is
  // there.
  return !family.empty() && SUCCEEDED(fonts->FindFamilyName(family.c_str(), &index, &exists)) && exists;
}

// Resolved family per asked family (lower case); GUI thread only, but guarded
// anyway since measuring may be asked from anywhere.
std::mutex& FontCacheLock() {
  // Allocated once and not freed, so the lock and the cache stay usable while other static objects
  // are destroyed at process exit.
  static std::mutex* lock = new std::mutex();
  return *lock;
}
std::map<std::wstring, std::wstring>& FontCache() {
  static auto* cache = new std::map<std::wstring, std::wstring>();
  return *cache;
}

// Answers the asked family when it is installed, else the first installed fallback, else the
// collection's first family. The result is empty when DirectWrite or fonts are missing, and
// MakeTextFormat then gives up.
std::wstring ResolveFamilyWide(const std::wstring& asked) {
  std::wstring key = LowerCase(asked);
  {
    // The lock is not held during the DirectWrite lookup. Two threads may therefore resolve the
    // same name at once; both then store their result under the same key.
    std::lock_guard guard(FontCacheLock());
    auto it = FontCache().find(key);
    if (it != FontCache().end()) return it->second;
  }
  std::wstring result;
  IDWriteFactory* dwrite = DWriteFactory();
  ComPtr<IDWriteFontCollection> fonts;
  if (dwrite && SUCCEEDED(dwrite->GetSystemFontCollection(&fonts, FALSE))) {
    if (FamilyInstalled(fonts.Get(), asked)) {
      // Keeps the spelling of the first caller: after a request for "ARIAL", one for "Arial" gets
      // "ARIAL" from the cache. DirectWrite matches family names without regard to case.
      result = asked;
    } else {
      // Families of the Windows user interface first, then those Wine and common
      // Linux systems install.
      static const wchar_t* const kFallbacks[] = {L"Segoe UI",        L"Tahoma",      L"Arial",
                                                  L"Microsoft Sans Serif", L"Liberation Sans", L"DejaVu Sans",
                                                  L"Verdana",         L"Noto Sans"};
      for (const wchar_t* candidate : kFallbacks)
        if (FamilyInstalled(fonts.Get(), candidate)) {
          result = candidate;
          break;
        }
      if (result.empty() && fonts->GetFontFamilyCount() > 0) {
        ComPtr<IDWriteFontFamily> first;
        if (SUCCEEDED(fonts->GetFontFamily(0, &first))) result = FamilyName(first.Get());
      }
    }
  }
  std::lock_guard guard(FontCacheLock());
  // Family names can come from documents: keep the cache small.
  if (FontCache().size() >= 256) FontCache().clear();
  // Stored after the possible clearing, so the newest name is always kept: the 257th distinct name
  // empties the cache and becomes its only entry.
  FontCache()[key] = result;
  return result;
}

ComPtr<IDWriteTextFormat> MakeTextFormat(const TBitmapFont& font) {
  IDWriteFactory* dwrite = DWriteFactory();
  // Heights beyond any screen's text would only cost time and memory: nothing drawn.
  constexpr float kMaxFontHeight = 4096;
  // Written as negated comparisons so that a NaN height is refused too.
  if (!dwrite || !(font.Height > 0) || !(font.Height <= kMaxFontHeight)) return nullptr;
  std::wstring family = ResolveFamilyWide(Utf8ToWide(font.Family));
  if (family.empty()) return nullptr;
  ComPtr<IDWriteTextFormat> format;
  // The height is passed as the em size in units of 1/96 inch. The render targets here are set to
  // 96 dpi, so one unit is one bitmap pixel.
  if (FAILED(dwrite->CreateTextFormat(family.c_str(), nullptr,
                                      font.Bold ? DWRITE_FONT_WEIGHT_BOLD : DWRITE_FONT_WEIGHT_NORMAL,
                                      font.Italic ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL,
                                      DWRITE_FONT_STRETCH_NORMAL, font.Height, L"en-us", &format)))
    return nullptr;
  return format;
}

// A layout of the text in a box; single-line texts do not wrap.
ComPtr<IDWriteTextLayout> MakeLayout(IDWriteTextFormat* format, const std::wstring& text, float width, float height,
                                     bool wrap, bool underline) {
  IDWriteFactory* dwrite = DWriteFactory();
  if (!dwrite || !format) return nullptr;
  ComPtr<IDWriteTextLayout> layout;
  if (FAILED(dwrite->CreateTextLayout(text.c_str(), static_cast<UINT32>(text.size()), format, std::max(width, 0.0f),
                                      std::max(height, 0.0f), &layout)))
    return nullptr;
  layout->SetWordWrapping(wrap ? DWRITE_WORD_WRAPPING_WRAP : DWRITE_WORD_WRAPPING_NO_WRAP);
  // Underlining belongs to a range of a layout and not to a text format, so it is set here rather
  // than in MakeTextFormat.
  if (underline) layout->SetUnderline(TRUE, DWRITE_TEXT_RANGE{0, static_cast<UINT32>(text.size())});
  return layout;
}

// Trailing spaces count towards the width. A failure answers 0, which TextRect takes as a line
// that fits.
float LayoutWidth(IDWriteTextLayout* layout) {
  DWRITE_TEXT_METRICS metrics{};
  if (!layout || FAILED(layout->GetMetrics(&metrics))) return 0;
  return metrics.widthIncludingTrailingWhitespace;
}

// Ends lines that do not fit the layout's box in an ellipsis, cut between characters.
void SetEllipsis(IDWriteTextLayout* layout, IDWriteTextFormat* format) {
  IDWriteFactory* dwrite = DWriteFactory();
  ComPtr<IDWriteInlineObject> sign;
  if (!dwrite || FAILED(dwrite->CreateEllipsisTrimmingSign(format, &sign))) return;
  DWRITE_TRIMMING trimming{DWRITE_TRIMMING_GRANULARITY_CHARACTER, 0, 0};
  layout->SetTrimming(&trimming, sign.Get());
}

// Scoped lock of a WIC bitmap's pixels.
class TPixelLock {
 public:
  // Locks the whole bitmap until the object goes out of scope. When the lock fails the object
  // tests false, and Row must not be called.
  TPixelLock(IWICBitmap* bitmap, int32_t width, int32_t height, bool write) {
    if (!bitmap || width <= 0 || height <= 0) return;
    WICRect rect{0, 0, width, height};
    if (FAILED(bitmap->Lock(&rect, write ? (WICBitmapLockRead | WICBitmapLockWrite) : WICBitmapLockRead, &FLock)))
      return;
    UINT size = 0, stride = 0;
    BYTE* data = nullptr;
    // Checks that the buffer can hold the rows before handing it out. The last row may lack
    // padding: 3 x 2 pixels with a stride of 16 need 16 + 12 = 28 bytes.
    if (FAILED(FLock->GetStride(&stride)) || FAILED(FLock->GetDataPointer(&size, &data)) || !data ||
        stride < static_cast<UINT>(width) * 4 || size < stride * static_cast<UINT>(height - 1) + width * 4u) {
      FLock.Reset();
      return;
    }
    FData = data;
    FStride = stride;
  }
  explicit operator bool() const { return FData != nullptr; }
  // Rows are found by the stride, which can be larger than width x 4. The row number is not
  // checked.
  TBGRAPixel* Row(int32_t y) const { return reinterpret_cast<TBGRAPixel*>(FData + static_cast<size_t>(y) * FStride); }

 private:
  ComPtr<IWICBitmapLock> FLock;
  BYTE* FData = nullptr;
  size_t FStride = 0;
};

}  // namespace

// Adding 127 rounds to nearest: red 200 at alpha 128 gives 25727 / 255 = 100. A full 255 gives
// exactly the alpha, so no colour ends up above it.
TBGRAPixel Premultiply(const TAlphaColor& c) noexcept {
  auto mul = [a = c.Alpha](uint8_t v) { return static_cast<uint8_t>((v * a + 127) / 255); };
  return TBGRAPixel{mul(c.Blue), mul(c.Green), mul(c.Red), c.Alpha};
}

TAlphaColor Unpremultiply(const TBGRAPixel& p) noexcept {
  // Without this test the division below would be by zero; a fully transparent pixel has no colour
  // left to recover.
  if (p.Alpha == 0) return clTransparentColor;
  auto div = [a = p.Alpha](uint8_t v) {
    // The way back is not exact: red 100 at alpha 128 gives 25564 / 128 = 199, where Premultiply
    // may have started from 200. The limit of 255 catches pixels whose colour is above their
    // alpha, such as red 200 at alpha 100, which would give 510.
    return static_cast<uint8_t>(std::min(255, (v * 255 + a / 2) / a));
  };
  return TAlphaColor{div(p.Red), div(p.Green), div(p.Blue), p.Alpha};
}

std::string ResolveFontFamily(std::string_view family) {
  return WideToUtf8(ResolveFamilyWide(Utf8ToWide(family)));
}

void TGdiBitmapDeleter::operator()(HBITMAP bitmap) const noexcept {
  if (bitmap) DeleteObject(bitmap);
}

// ---- TBGRABitmap

struct TBGRABitmap::TState {
  ComPtr<IWICBitmap> Wic;   // the pixels
  ComPtr<IWICBitmap> Work;  // the supersampled drawing surface, when Scale > 1
  int32_t Scale = 1;
  bool HasContent = false;  // Wic may hold anything but transparent pixels
  // Draws into Work when Scale is above 1, else straight into Wic. It is kept between drawing
  // calls and dropped when pixels are written directly.
  ComPtr<ID2D1RenderTarget> Target;
  // Belongs to Target, so the two are reset together; each drawing call sets its colour anew.
  ComPtr<ID2D1SolidColorBrush> Brush;
  // True between BeginDraw and EndDraw. While it is true Wic may lag behind what was drawn, so
  // pixel access calls Flush first.
  bool Drawing = false;
};

namespace {

// Supersampling factor per axis where Direct2D draws without anti-aliasing.
constexpr int32_t kSupersample = 4;

// Whether Direct2D covers edge pixels partially. Wine 8 rasterises geometry
// aliased; there the bitmap draws at kSupersample times its size and averages
// down when drawing is finished. Windows anti-aliases natively (answer true).
bool ProbeAntialiasing() {
  ID2D1Factory* factory = D2DFactory();
  IWICImagingFactory* wic = WicFactory();
  // A probe that cannot run answers true, which means no supersampling and the simpler path.
  if (!factory || !wic) return true;
  ComPtr<IWICBitmap> probe;
  ComPtr<ID2D1RenderTarget> target;
  ComPtr<ID2D1SolidColorBrush> brush;
  D2D1_RENDER_TARGET_PROPERTIES props = D2D1::RenderTargetProperties(
      D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED),
      96.0f, 96.0f);
  if (FAILED(wic->CreateBitmap(4, 1, GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, &probe)) ||
      FAILED(factory->CreateWicBitmapRenderTarget(probe.Get(), &props, &target)) ||
      FAILED(target->CreateSolidColorBrush(D2D1::ColorF(0, 0, 0, 1), &brush)))
    return true;
  target->BeginDraw();
  target->Clear(D2D1::ColorF(0, 0, 0, 0));
  // The rectangle starts in the middle of the first pixel. With anti-aliasing that pixel gets a
  // partial alpha of about half; without it, either 0 or 255.
  target->FillRectangle(D2D1::RectF(0.5f, 0, 4, 1), brush.Get());
  if (FAILED(target->EndDraw())) return true;
  uint8_t pixels[16] = {};
  WICRect rect{0, 0, 4, 1};
  if (FAILED(probe->CopyPixels(&rect, 16, 16, pixels))) return true;
  // Byte 3 is the alpha of the first pixel, since the order is blue, green, red, alpha.
  const uint8_t edgeAlpha = pixels[3];
  return edgeAlpha > 0 && edgeAlpha < 255;
}

bool NativeAntialiasing() {
  // The probe runs once per process, on first use; the initialisation of a local static is
  // thread-safe.
  static const bool answer = ProbeAntialiasing();
  return answer;
}

// The supersampling factor for a bitmap of this size: kSupersample where Direct2D
// does not anti-alias, lowered so the drawing surface stays within 16 M pixels.
int32_t SupersampleFor(int32_t width, int32_t height) {
  if (NativeAntialiasing()) return 1;
  constexpr int64_t kMaxSurfacePixels = int64_t{1} << 24;
  // 1000 x 1000 stays at 4, as 16,000,000 is below the limit of 16,777,216. 1500 x 1500 would need
  // 36 million pixels at 4, so it gets 2. 5000 x 5000 gets 1. The 64-bit product keeps large sizes
  // from overflowing.
  for (int32_t scale = kSupersample; scale > 1; scale /= 2)
    if (int64_t{width} * height * scale * scale <= kMaxSurfacePixels) return scale;
  return 1;
}

// Averages each kSupersample x kSupersample block of the work surface into one
// pixel (premultiplied values average correctly).
void Downsample(IWICBitmap* work, IWICBitmap* into, int32_t width, int32_t height, int32_t scale) {
  // The block size is the scale argument, which SupersampleFor may have lowered from 4 to 2. When
  // the work surface cannot be read or the result cannot be locked, the target pixels stay as they
  // were.
  const int32_t workWidth = width * scale;
  std::vector<TBGRAPixel> big(static_cast<size_t>(workWidth) * height * scale);
  WICRect all{0, 0, workWidth, height * scale};
  if (FAILED(work->CopyPixels(&all, static_cast<UINT>(workWidth) * 4, static_cast<UINT>(big.size() * 4),
                              reinterpret_cast<BYTE*>(big.data()))))
    return;
  TPixelLock lock(into, width, height, true);
  if (!lock) return;
  // Half the count is added before dividing to round to nearest: at scale 4, a block with 8 of 16
  // pixels opaque sums to 2040, and 2048 / 16 gives alpha 128.
  const uint32_t count = static_cast<uint32_t>(scale * scale), half = count / 2;
  for (int32_t y = 0; y < height; ++y) {
    TBGRAPixel* out = lock.Row(y);
    for (int32_t x = 0; x < width; ++x) {
      uint32_t b = 0, g = 0, r = 0, a = 0;
      for (int32_t dy = 0; dy < scale; ++dy) {
        const TBGRAPixel* row = big.data() + static_cast<size_t>(y * scale + dy) * workWidth + x * scale;
        for (int32_t dx = 0; dx < scale; ++dx) {
          b += row[dx].Blue;
          g += row[dx].Green;
          r += row[dx].Red;
          a += row[dx].Alpha;
        }
      }
      out[x] = TBGRAPixel{static_cast<uint8_t>((b + half) / count), static_cast<uint8_t>((g + half) / count),
                          static_cast<uint8_t>((r + half) / count), static_cast<uint8_t>((a + half) / count)};
    }
  }
}

// Weights of a one-dimensional resampling from n source pixels to m: area
// averaging when shrinking, linear interpolation between pixel centres when growing.
struct TTap {
  // Index of the first source pixel that contributes; Weights then apply to consecutive pixels
  // from there and sum to about 1.
  int32_t First = 0;
  std::vector<float> Weights;
};

std::vector<TTap> ResampleTaps(int32_t n, int32_t m, bool nearest) {
  std::vector<TTap> taps(static_cast<size_t>(m));
  const double ratio = static_cast<double>(n) / m;
  for (int32_t i = 0; i < m; ++i) {
    TTap& tap = taps[static_cast<size_t>(i)];
    if (nearest) {
      // Takes the source pixel under the centre of the new one: from 4 to 2 pixels these are
      // pixels 1 and 3. The limit keeps the index inside the source.
      tap.First = std::min(n - 1, static_cast<int32_t>((i + 0.5) * ratio));
      tap.Weights = {1.0f};
    } else if (ratio > 1.0) {
      // Each new pixel covers a stretch of the source, and partly covered pixels count by their
      // share. From 5 to 2 pixels the first covers 0 to 2.5 with weights 0.4, 0.4, 0.2; the second
      // starts at pixel 2 with 0.2, 0.4, 0.4.
      const double from = i * ratio, to = (i + 1) * ratio;
      tap.First = static_cast<int32_t>(std::floor(from));
      for (int32_t k = tap.First; k < n && k < to; ++k)
        tap.Weights.push_back(static_cast<float>((std::min<double>(k + 1, to) - std::max<double>(k, from)) / ratio));
    } else {
      // Growing from 2 to 4 pixels gives the centres 0, 0.25, 0.75 and 1 after clamping, so the
      // outer pixels repeat the edge and the inner ones mix 3 to 1. With equal sizes the centre is
      // the pixel itself, which copies it.
      double centre = std::clamp((i + 0.5) * ratio - 0.5, 0.0, static_cast<double>(n - 1));
      tap.First = static_cast<int32_t>(std::floor(centre));
      const float t = static_cast<float>(centre - tap.First);
      tap.Weights = {1.0f - t};
      // The last source pixel has no neighbour; t is 0 there because of the clamp, so nothing is
      // lost.
      if (tap.First + 1 < n) tap.Weights.push_back(t);
    }
  }
  return taps;
}

// Separable resampling of premultiplied pixels.
std::vector<TBGRAPixel> ResamplePixels(const std::vector<TBGRAPixel>& source, int32_t width, int32_t height,
                                       int32_t newWidth, int32_t newHeight, bool nearest) {
  // Works along the rows first and down the columns second, so the cost per pixel grows with the
  // sum of the two weight counts and not their product.
  const auto tx = ResampleTaps(width, newWidth, nearest), ty = ResampleTaps(height, newHeight, nearest);
  // The intermediate rows have the new width but the old height. They stay in floats so that
  // rounding happens only once, at the end.
  std::vector<float> rows(static_cast<size_t>(newWidth) * height * 4);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < newWidth; ++x) {
      float acc[4] = {};
      const TTap& tap = tx[static_cast<size_t>(x)];
      for (size_t k = 0; k < tap.Weights.size(); ++k) {
        const TBGRAPixel& p = source[static_cast<size_t>(y) * width + tap.First + k];
        acc[0] += p.Blue * tap.Weights[k];
        acc[1] += p.Green * tap.Weights[k];
        acc[2] += p.Red * tap.Weights[k];
        acc[3] += p.Alpha * tap.Weights[k];
      }
      std::copy(acc, acc + 4, rows.begin() + (static_cast<size_t>(y) * newWidth + x) * 4);
    }
  std::vector<TBGRAPixel> result(static_cast<size_t>(newWidth) * newHeight);
  auto to8 = [](float v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
  for (int32_t y = 0; y < newHeight; ++y)
    for (int32_t x = 0; x < newWidth; ++x) {
      float acc[4] = {};
      const TTap& tap = ty[static_cast<size_t>(y)];
      for (size_t k = 0; k < tap.Weights.size(); ++k) {
        const float* p = rows.data() + ((tap.First + k) * newWidth + x) * 4;
        for (int c = 0; c < 4; ++c) acc[c] += p[c] * tap.Weights[k];
      }
      uint8_t a = to8(acc[3]);
      // Rounding must not leave a colour above its alpha.
      result[static_cast<size_t>(y) * newWidth + x] =
          TBGRAPixel{std::min(to8(acc[0]), a), std::min(to8(acc[1]), a), std::min(to8(acc[2]), a), a};
    }
  return result;
}

}  // namespace

// A size below 1 is not an error: it leaves an empty bitmap whose FState exists but holds no WIC
// bitmap. Methods therefore test Empty or the bounds before touching pixels.
TBGRABitmap::TBGRABitmap(int32_t width, int32_t height) : FState(std::make_unique<TState>()) {
  if (width < 1 || height < 1) return;
  constexpr int32_t kMaxSide = 32767;
  if (width > kMaxSide || height > kMaxSide) throw EGraphicsError("Bitmap size out of range", E_INVALIDARG);
  FState->Wic = NewWicBitmap(width, height);  // zero-filled: transparent
  FWidth = width;
  FHeight = height;
}

TBGRABitmap::TBGRABitmap(int32_t width, int32_t height, const TAlphaColor& fill) : TBGRABitmap(width, height) {
  if (Empty()) return;
  // The fill is premultiplied once and written as pixels, which needs no render target.
  std::vector<TBGRAPixel> pixels(static_cast<size_t>(width) * height, Premultiply(fill));
  WritePixels(pixels);
}

TBGRABitmap::~TBGRABitmap() {
  // Only pairs the open BeginDraw; the surface is not averaged down, since the pixels are going
  // away too.
  if (FState && FState->Drawing && FState->Target) FState->Target->EndDraw();
}

std::unique_ptr<TBGRABitmap> TBGRABitmap::FromPng(std::span<const uint8_t> bytes) {
  ComPtr<IWICBitmap> wic = DecodeImage(bytes);
  UINT width = 0, height = 0;
  CheckGraphics(wic->GetSize(&width, &height), "Reading the image size");
  auto result = std::make_unique<TBGRABitmap>(0, 0);
  // The decoded bitmap becomes the pixel store without a copy, so it has to be in the
  // premultiplied BGRA format that the pixel methods assume.
  result->FState->Wic = wic;
  // Without this flag BeginDrawing would clear the image and not put its pixels back.
  result->FState->HasContent = true;
  result->FWidth = static_cast<int32_t>(width);
  result->FHeight = static_cast<int32_t>(height);
  return result;
}

std::unique_ptr<TBGRABitmap> TBGRABitmap::FromResource(std::string_view name) {
  auto bytes = ResourceBytes(name);
  if (bytes.empty()) throw EGraphicsError("Missing image resource " + std::string(name), HRESULT_FROM_WIN32(1813));
  return FromPng(bytes);
}

std::unique_ptr<TBGRABitmap> TBGRABitmap::Resample(int32_t width, int32_t height, TResampleFilter filter) const {
  auto result = std::make_unique<TBGRABitmap>(width, height);
  // An empty source gives a transparent bitmap of the asked size; an asked size below 1 gives an
  // empty one.
  if (Empty() || result->Empty()) return result;
  // Done here rather than with WIC's scaler, which Wine implements as nearest
  // neighbour only. HighQuality and Linear differ only when growing (both
  // interpolate linearly then) and agree when shrinking (area average).
  result->WritePixels(ResamplePixels(ReadPixels(), FWidth, FHeight, width, height,
                                     filter == TResampleFilter::NearestNeighbor));
  return result;
}

std::unique_ptr<TBGRABitmap> TBGRABitmap::Clone() const {
  auto result = std::make_unique<TBGRABitmap>(FWidth, FHeight);
  // ReadPixels flushes first, so drawing that is still open in this bitmap is part of the copy.
  if (!Empty()) result->WritePixels(ReadPixels());
  return result;
}

// ---- Pixels

TBGRAPixel TBGRABitmap::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return {};
  // Ends any open drawing. On a supersampled bitmap this averages the whole surface, so
  // alternating drawing with reading single pixels is slow.
  Flush();
  WICRect rect{x, y, 1, 1};
  TBGRAPixel pixel;
  // CopyPixels avoids locking the whole bitmap for one pixel.
  if (FAILED(FState->Wic->CopyPixels(&rect, 4, 4, reinterpret_cast<BYTE*>(&pixel)))) return {};
  return pixel;
}

void TBGRABitmap::SetPixel(int32_t x, int32_t y, const TBGRAPixel& pixel) {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  // Must come before the target is dropped: Flush calls EndDraw on it and brings the drawn pixels
  // into Wic, where the change is then made. As this happens for each pixel, WritePixels suits
  // larger changes better.
  Flush();
  FState->Target.Reset();  // the next drawing starts from the changed pixels
  FState->Brush.Reset();
  FState->HasContent = true;
  TPixelLock lock(FState->Wic.Get(), FWidth, FHeight, true);
  if (lock) lock.Row(y)[x] = pixel;
}

// Returns the rows from top to bottom without padding, premultiplied. A failed copy answers
// transparent pixels of the full count, so callers can rely on the size.
std::vector<TBGRAPixel> TBGRABitmap::ReadPixels() const {
  std::vector<TBGRAPixel> pixels(static_cast<size_t>(FWidth) * FHeight);
  if (Empty()) return pixels;
  Flush();
  WICRect rect{0, 0, FWidth, FHeight};
  if (FAILED(FState->Wic->CopyPixels(&rect, static_cast<UINT>(FWidth) * 4, static_cast<UINT>(pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(pixels.data()))))
    std::fill(pixels.begin(), pixels.end(), TBGRAPixel{});
  return pixels;
}

void TBGRABitmap::WritePixels(std::span<const TBGRAPixel> pixels) {
  // The span must hold exactly width x height pixels; any other length is ignored without an
  // error.
  if (Empty() || pixels.size() != static_cast<size_t>(FWidth) * FHeight) return;
  Flush();
  FState->Target.Reset();
  FState->Brush.Reset();
  FState->HasContent = true;
  TPixelLock lock(FState->Wic.Get(), FWidth, FHeight, true);
  if (!lock) return;
  // Copies row by row, because the locked rows may be padded while the span is not.
  for (int32_t y = 0; y < FHeight; ++y)
    std::memcpy(lock.Row(y), pixels.data() + static_cast<size_t>(y) * FWidth, static_cast<size_t>(FWidth) * 4);
}

// ---- Drawing

bool TBGRABitmap::BeginDrawing() {
  // True means Target and Brush are ready and the target is open. The drawing methods call this
  // after their own checks, so a call that draws nothing makes no target.
  if (Empty()) return false;
  TState& s = *FState;
  if (!s.Target) {
    ID2D1Factory* factory = D2DFactory();
    IWICImagingFactory* wic = WicFactory();
    if (!factory || !wic) return false;
    // Chosen when a target is made and kept as long as it lives, because Flush needs the same
    // factor to average the surface down.
    s.Scale = SupersampleFor(FWidth, FHeight);
    // The current pixels, copied before a target holds the bitmap: Wine's target
    // starts from transparent pixels instead of the bitmap's, so drawing begins by
    // putting them back (on Windows this redraws what is there).
    ComPtr<IWICBitmap> content;
    if (s.HasContent && FAILED(wic->CreateBitmapFromSource(s.Wic.Get(), WICBitmapCacheOnLoad, &content)))
      return false;
    s.Work.Reset();
    if (s.Scale > 1 && FAILED(wic->CreateBitmap(static_cast<UINT>(FWidth * s.Scale), static_cast<UINT>(FHeight * s.Scale),
                                                GUID_WICPixelFormat32bppPBGRA, WICBitmapCacheOnLoad, &s.Work)))
      return false;
    // At 96 dpi one Direct2D unit is one pixel, so coordinates need no conversion.
    D2D1_RENDER_TARGET_PROPERTIES props = D2D1::RenderTargetProperties(
        D2D1_RENDER_TARGET_TYPE_DEFAULT, D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED),
        96.0f, 96.0f);
    if (FAILED(factory->CreateWicBitmapRenderTarget(s.Scale > 1 ? s.Work.Get() : s.Wic.Get(), &props, &s.Target))) {
      s.Target.Reset();
      return false;
    }
    // ClearType needs an opaque background; text on a transparent bitmap is grey-scale.
    s.Target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    s.Target->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
    // Callers give coordinates in final pixels and the transform enlarges them: at scale 4, x = 10
    // lands on pixel 40 of the work surface.
    s.Target->SetTransform(D2D1::Matrix3x2F::Scale(static_cast<float>(s.Scale), static_cast<float>(s.Scale)));
    s.Brush.Reset();
    s.Target->BeginDraw();
    // Set before the steps that can still fail. If the brush cannot be made below, Flush or the
    // destructor still finds the open drawing and ends it.
    s.Drawing = true;
    s.Target->Clear(D2D1::ColorF(0, 0, 0, 0));
    if (content) {
      ComPtr<ID2D1Bitmap> restore;
      D2D1_BITMAP_PROPERTIES bitmapProps = D2D1::BitmapProperties(
          D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f, 96.0f);
      // At scale 4 each old pixel fills a block of 16 equal pixels, and averaging them gives back
      // the same value, so repeated rounds do not blur the image.
      if (SUCCEEDED(s.Target->CreateBitmapFromWicBitmap(content.Get(), &bitmapProps, &restore)))
        s.Target->DrawBitmap(restore.Get(), D2D1::RectF(0, 0, static_cast<float>(FWidth), static_cast<float>(FHeight)),
                             1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, nullptr);
    }
  }
  if (!s.Brush && FAILED(s.Target->CreateSolidColorBrush(D2D1::ColorF(0, 0, 0, 1), &s.Brush))) {
    s.Brush.Reset();
    return false;
  }
  // After a Flush the target still holds what was drawn, so reopening it is enough and no pixels
  // need to be put back.
  if (!s.Drawing) {
    s.Target->BeginDraw();
    s.Drawing = true;
  }
  s.HasContent = true;
  return true;
}

void TBGRABitmap::Flush() const {
  // The method is const because only the state behind the FState pointer changes, which lets the
  // reading methods call it.
  TState& s = *FState;
  if (!s.Drawing) return;
  s.Drawing = false;
  // The target is lost and cannot be reused; the next BeginDrawing makes a new one from the pixels
  // in Wic.
  if (s.Target->EndDraw() == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
    s.Target.Reset();
    s.Brush.Reset();
    return;
  }
  // Needed only with a separate work surface; at scale 1 the target has drawn into Wic directly.
  if (s.Scale > 1 && s.Work) Downsample(s.Work.Get(), s.Wic.Get(), FWidth, FHeight, s.Scale);
}

// The pointer stays owned by this bitmap and is null for an empty one. Drawing done later does not
// show in a supersampled bitmap until the next Flush.
IWICBitmap* TBGRABitmap::WicBitmap() const {
  Flush();
  return FState->Wic.Get();
}

// For drawing with Direct2D directly; null when drawing cannot start. The target carries the
// supersampling transform, so a caller that sets its own must combine it with the current one. The
// pointer does not survive a SetPixel or WritePixels.
ID2D1RenderTarget* TBGRABitmap::RenderTarget() { return BeginDrawing() ? FState->Target.Get() : nullptr; }

void TBGRABitmap::Clear(const TAlphaColor& color) {
  if (!BeginDrawing()) return;
  // Replaces the pixels, alpha included, and does not blend: a transparent colour empties the
  // bitmap.
  FState->Target->Clear(ToD2D(color));
}

void TBGRABitmap::FillRect(const TRectF& rect, const TAlphaColor& color) {
  TRectF r = Normalized(rect);
  // BeginDrawing stands last so that an invisible or invalid rectangle neither makes a target nor
  // opens one.
  if (color.Alpha == 0 || !ValidRect(r) || !BeginDrawing()) return;
  FState->Brush->SetColor(ToD2D(color));
  FState->Target->FillRectangle(ToD2D(r), FState->Brush.Get());
}

void TBGRABitmap::StrokeRect(const TRectF& rect, const TAlphaColor& color, float penWidth) {
  // Radii of 0 give square corners. The pen is centred on the edge: with width 1, a left edge at
  // 10 covers 9.5 to 10.5 and so half of two pixel columns. An edge at 10.5 fills one column.
  StrokeRoundRect(rect, 0, 0, color, penWidth);
}

void TBGRABitmap::FillRoundRect(const TRectF& rect, float radiusX, float radiusY, const TAlphaColor& color) {
  TRectF r = Normalized(rect);
  if (color.Alpha == 0 || !ValidRect(r) || !BeginDrawing()) return;
  auto path = RoundRectPath(r, radiusX, radiusY);
  if (!path) return;
  FState->Brush->SetColor(ToD2D(color));
  FState->Target->FillGeometry(path.Get(), FState->Brush.Get());
}

void TBGRABitmap::StrokeRoundRect(const TRectF& rect, float radiusX, float radiusY, const TAlphaColor& color,
                                  float penWidth) {
  TRectF r = Normalized(rect);
  // The negated comparison refuses a NaN pen width as well as zero and negative ones.
  if (color.Alpha == 0 || !(penWidth > 0) || !std::isfinite(penWidth) || !ValidRect(r) || !BeginDrawing()) return;
  auto path = RoundRectPath(r, radiusX, radiusY);
  if (!path) return;
  FState->Brush->SetColor(ToD2D(color));
  FState->Target->DrawGeometry(path.Get(), FState->Brush.Get(), penWidth);
}

void TBGRABitmap::FillEllipse(float cx, float cy, float rx, float ry, const TAlphaColor& color) {
  // One NaN or infinite value makes the sum not finite, so a single test covers the four numbers.
  // Negative radii are allowed, as EllipsePath takes their absolute value.
  if (color.Alpha == 0 || !(std::fabs(rx) > 0) || !(std::fabs(ry) > 0) || !std::isfinite(cx + cy + rx + ry) ||
      !BeginDrawing())
    return;
  auto path = EllipsePath(cx, cy, rx, ry);
  if (!path) return;
  FState->Brush->SetColor(ToD2D(color));
  FState->Target->FillGeometry(path.Get(), FState->Brush.Get());
}

void TBGRABitmap::StrokeEllipse(float cx, float cy, float rx, float ry, const TAlphaColor& color, float penWidth) {
  if (color.Alpha == 0 || !(penWidth > 0) || !(std::fabs(rx) > 0) || !(std::fabs(ry) > 0) ||
      !std::isfinite(cx + cy + rx + ry + penWidth) || !BeginDrawing())
    return;
  auto path = EllipsePath(cx, cy, rx, ry);
  if (!path) return;
  FState->Brush->SetColor(ToD2D(color));
  FState->Target->DrawGeometry(path.Get(), FState->Brush.Get(), penWidth);
}

void TBGRABitmap::DrawLine(float x1, float y1, float x2, float y2, const TAlphaColor& color, float penWidth) {
  // Lines have no area to check, so only the numbers are tested, through their sum as for
  // ellipses.
  if (color.Alpha == 0 || !(penWidth > 0) || !std::isfinite(x1 + y1 + x2 + y2 + penWidth) || !BeginDrawing()) return;
  FState->Brush->SetColor(ToD2D(color));
  FState->Target->DrawLine(D2D1::Point2F(x1, y1), D2D1::Point2F(x2, y2), FState->Brush.Get(), penWidth);
}

void TBGRABitmap::FillPolygon(std::span<const TPointF> points, const TAlphaColor& color) {
  // Fewer than three points enclose no area; the test also makes points[0] valid below.
  if (color.Alpha == 0 || points.size() < 3) return;
  for (const auto& p : points)
    if (!std::isfinite(p.X) || !std::isfinite(p.Y)) return;
  if (!BeginDrawing()) return;
  auto path = MakePath([&](ID2D1GeometrySink* sink) {
    // With winding fill the middle of a five-pointed star drawn in one stroke stays filled; the
    // alternate mode would leave a hole there.
    sink->SetFillMode(D2D1_FILL_MODE_WINDING);
    sink->BeginFigure(D2D1::Point2F(points[0].X, points[0].Y), D2D1_FIGURE_BEGIN_FILLED);
    for (size_t i = 1; i < points.size(); ++i) sink->AddLine(D2D1::Point2F(points[i].X, points[i].Y));
    sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  });
  if (!path) return;
  FState->Brush->SetColor(ToD2D(color));
  FState->Target->FillGeometry(path.Get(), FState->Brush.Get());
}

// ---- Text

void TBGRABitmap::TextOut(float x, float y, std::string_view text, const TBitmapFont& font,
                          const TAlphaColor& color) {
  TTextStyle style;
  style.Clip = false;
  // The box is a million units wide and high, so the text is not cut at its edges. With clipping
  // off, parts of a glyph that reach left of x or above y still show.
  TextRect(TRectF{x, y, x + 1e6f, y + 1e6f}, text, font, color, style);
}

void TBGRABitmap::TextRect(const TRectF& rect, std::string_view text, const TBitmapFont& font,
                           const TAlphaColor& color, const TTextStyle& style) {
  TRectF r = Normalized(rect);
  if (text.empty() || color.Alpha == 0 || !ValidRect(r)) return;
  // The format is made before drawing starts, so a font that cannot be used leaves the target
  // untouched.
  auto format = MakeTextFormat(font);
  if (!format || !BeginDrawing()) return;
  std::wstring wide = Utf8ToWide(text);
  if (!style.WordWrap) {
    // One line: line breaks become spaces, as a single-line label shows them.
    for (auto& c : wide)
      if (c == L'\r' || c == L'\n') c = L' ';
  }
  auto layout = MakeLayout(format.Get(), wide, r.Width(), r.Height(), style.WordWrap, font.Underline);
  if (!layout) return;
  // Wine 8 applies the trimming sign to a single line only, not to wrapped text
  // that runs below the box; the ellipsis is kept to single lines so that Wine
  // and Windows draw the same.
  if (style.EndEllipsis && !style.WordWrap) SetEllipsis(layout.Get(), format.Get());
  layout->SetTextAlignment(style.HAlign == TTextHAlign::Center  ? DWRITE_TEXT_ALIGNMENT_CENTER
                           : style.HAlign == TTextHAlign::Right ? DWRITE_TEXT_ALIGNMENT_TRAILING
                                                                : DWRITE_TEXT_ALIGNMENT_LEADING);
  layout->SetParagraphAlignment(style.VAlign == TTextVAlign::Center   ? DWRITE_PARAGRAPH_ALIGNMENT_CENTER
                                : style.VAlign == TTextVAlign::Bottom ? DWRITE_PARAGRAPH_ALIGNMENT_FAR
                                                                      : DWRITE_PARAGRAPH_ALIGNMENT_NEAR);
  if (style.HAlign != TTextHAlign::Left && !style.WordWrap) {
    // A line wider than the box is centred or right-aligned by DirectWrite past the
    // box's left edge; keep its start visible like the Windows text functions do.
    if (LayoutWidth(layout.Get()) > r.Width()) layout->SetTextAlignment(DWRITE_TEXT_ALIGNMENT_LEADING);
  }
  auto* target = FState->Target.Get();
  FState->Brush->SetColor(ToD2D(color));
  // Each pushed clip must be popped before EndDraw, which fails otherwise; hence no return may
  // come between the two.
  if (style.Clip) target->PushAxisAlignedClip(ToD2D(r), D2D1_ANTIALIAS_MODE_ALIASED);
  target->DrawTextLayout(D2D1::Point2F(r.Left, r.Top), layout.Get(), FState->Brush.Get(),
                         D2D1_DRAW_TEXT_OPTIONS_NONE);
  if (style.Clip) target->PopAxisAlignedClip();
}

TPointF TBGRABitmap::TextSize(std::string_view text, const TBitmapFont& font, float maxWidth) const {
  auto format = MakeTextFormat(font);
  if (!format || text.empty()) return {};
  std::wstring wide = Utf8ToWide(text);
  // Without a maximum width the text is not wrapped, but line breaks in it still count. TextRect
  // turns them into spaces when not wrapping, so a text with breaks measures taller and usually
  // narrower than it is then drawn.
  bool wrap = maxWidth > 0;
  auto layout = MakeLayout(format.Get(), wide, wrap ? maxWidth : 1e6f, 1e6f, wrap, font.Underline);
  DWRITE_TEXT_METRICS metrics{};
  if (!layout || FAILED(layout->GetMetrics(&metrics))) return {};
  return TPointF{metrics.widthIncludingTrailingWhitespace, metrics.height};
}

// ---- Bitmaps onto bitmaps

void TBGRABitmap::Draw(const TBGRABitmap& source, float x, float y, float opacity) {
  // Keeps the source's size: a 16 x 16 bitmap at (10, 20) fills 10 to 26 by 20 to 36. At whole
  // positions nearest-neighbour leaves the pixels as they are.
  StretchDraw(source, TRectF{x, y, x + source.Width(), y + source.Height()}, opacity,
              TResampleFilter::NearestNeighbor);
}

void TBGRABitmap::StretchDraw(const TBGRABitmap& source, const TRectF& dest, float opacity,
                              TResampleFilter filter) {
  TRectF r = Normalized(dest);
  // An opacity of zero, below zero or NaN draws nothing; values above 1 are then lowered to 1.
  if (source.Empty() || !ValidRect(r) || !(opacity > 0)) return;
  opacity = std::min(opacity, 1.0f);
  // Drawing a bitmap onto itself reads from a copy.
  std::unique_ptr<TBGRABitmap> copy;
  const TBGRABitmap* from = &source;
  // Drawing needs this bitmap's target open while the source has to be flushed, and one bitmap
  // cannot be both at once.
  if (&source == this) {
    copy = source.Clone();
    from = copy.get();
  }
  // Direct2D interpolates only nearest or linear; a high-quality stretch to whole
  // pixels is resampled by WIC first and then drawn unscaled.
  const int32_t w = static_cast<int32_t>(std::lround(r.Width())), h = static_cast<int32_t>(std::lround(r.Height()));
  // The upper limit is the one the constructor accepts. A width of 15.6 is resampled to 16 and
  // then drawn into the 15.6, so a slight linear stretch remains for fractional rectangles.
  if (filter == TResampleFilter::HighQuality && (w != from->Width() || h != from->Height()) && w > 0 && h > 0 &&
      w <= 32767 && h <= 32767) {
    try {
      // When the source is this bitmap, from points into copy. The old copy is replaced only after
      // Resample has returned, so it is still there to be read.
      copy = from->Resample(w, h, TResampleFilter::HighQuality);
      from = copy.get();
    } catch (const EGraphicsError&) {
      // keep the linear stretch
    }
  }
  // Flushes the source, so that what was drawn on it last is included.
  IWICBitmap* wic = from->WicBitmap();
  if (!wic || !BeginDrawing()) return;
  ComPtr<ID2D1Bitmap> bitmap;
  D2D1_BITMAP_PROPERTIES props = D2D1::BitmapProperties(
      D2D1::PixelFormat(DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED), 96.0f, 96.0f);
  // The Direct2D bitmap holds its own copy of the pixels, so the temporary copy may be freed on
  // return while the drawing stays open.
  if (FAILED(FState->Target->CreateBitmapFromWicBitmap(wic, &props, &bitmap))) return;
  FState->Target->DrawBitmap(bitmap.Get(), ToD2D(r), opacity,
                             filter == TResampleFilter::NearestNeighbor ? D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR
                                                                        : D2D1_BITMAP_INTERPOLATION_MODE_LINEAR,
                             nullptr);
}

void TBGRABitmap::DrawWithOpacity(float opacity, const std::function<void(TBGRABitmap&)>& drawGroup) {
  if (Empty() || !drawGroup) return;
  if (opacity >= 1.0f) {
    drawGroup(*this);
    return;
  }
  // The callback is not run at all when nothing would show, so it should not be relied on for
  // other effects.
  if (!(opacity > 0)) return;
  // Drawing the group apart makes it fade as a whole. Two overlapping opaque shapes at 0.5 end at
  // 0.5 throughout; fading each one by itself would give 0.75 where they overlap.
  TBGRABitmap group(FWidth, FHeight);
  drawGroup(group);
  Draw(group, 0, 0, opacity);
}

// ---- Onto device contexts

BITMAPINFO TopDownDibInfo(int32_t width, int32_t height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  // At 32 bits a row takes exactly width x 4 bytes and needs no padding, so an image can be copied
  // in one block.
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

TUniqueHBitmap CreateTopDownDib(HDC dc, int32_t width, int32_t height, void*& bits) {
  // The bits belong to the returned bitmap and are valid only as long as it lives. On failure both
  // come back null.
  bits = nullptr;
  if (width <= 0 || height <= 0) return nullptr;
  const BITMAPINFO info = TopDownDibInfo(width, height);
  void* pixels = nullptr;
  TUniqueHBitmap dib(CreateDIBSection(dc, &info, DIB_RGB_COLORS, &pixels, nullptr, 0));
  if (!dib || !pixels) return nullptr;
  bits = pixels;
  return dib;
}

TUniqueHBitmap CreateTopDownDib(const void* pixels, int32_t width, int32_t height) {
  void* bits = nullptr;
  TUniqueHBitmap dib = CreateTopDownDib(nullptr, width, height, bits);
  if (!dib) return nullptr;
  // The caller must supply width x height x 4 bytes, top row first and without padding.
  if (pixels) std::memcpy(bits, pixels, static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  GdiFlush();
  return dib;
}

namespace {

// Straight undoes the premultiplication pixel by pixel; otherwise the pixels are copied as they
// are. An empty bitmap gives null, because CreateTopDownDib refuses a size of 0.
TUniqueHBitmap MakeDib(const std::vector<TBGRAPixel>& pixels, int32_t width, int32_t height, bool straight) {
  if (!straight) return CreateTopDownDib(pixels.data(), width, height);
  void* bits = nullptr;
  TUniqueHBitmap dib = CreateTopDownDib(nullptr, width, height, bits);
  if (!dib) return nullptr;
  auto* out = static_cast<TBGRAPixel*>(bits);
  for (size_t i = 0; i < pixels.size(); ++i) {
    TAlphaColor c = Unpremultiply(pixels[i]);
    out[i] = TBGRAPixel{c.Blue, c.Green, c.Red, c.Alpha};
  }
  GdiFlush();
  return dib;
}

// Owns a memory DC with one bitmap selected into it.
class TMemoryDC {
 public:
  explicit TMemoryDC(HBITMAP bitmap) : FDC(CreateCompatibleDC(nullptr)) {
    if (FDC) FOld = SelectObject(FDC, bitmap);
  }
  ~TMemoryDC() {
    if (FDC) {
      // The old bitmap goes back in first, since GDI does not delete a bitmap that is still
      // selected into a device context.
      SelectObject(FDC, FOld);
      DeleteDC(FDC);
    }
  }
  // A copy would delete the same device context a second time.
  TMemoryDC(const TMemoryDC&) = delete;
  TMemoryDC& operator=(const TMemoryDC&) = delete;
  HDC Get() const { return FDC; }

 private:
  HDC FDC;
  HGDIOBJ FOld = nullptr;
};

}  // namespace

TUniqueHBitmap TBGRABitmap::CreateDibSection() const { return MakeDib(ReadPixels(), FWidth, FHeight, false); }

TUniqueHBitmap TBGRABitmap::CreateStraightAlphaDibSection() const {
  return MakeDib(ReadPixels(), FWidth, FHeight, true);
}

void TBGRABitmap::DrawTo(HDC dc, int32_t x, int32_t y, uint8_t opacity) const {
  StretchDrawTo(dc, RECT{x, y, x + FWidth, y + FHeight}, opacity);
}

void TBGRABitmap::StretchDrawTo(HDC dc, const RECT& dest, uint8_t opacity) const {
  if (!dc || Empty() || opacity == 0 || dest.right <= dest.left || dest.bottom <= dest.top) return;
  TUniqueHBitmap dib = CreateDibSection();
  if (!dib) return;
  // Declared after dib and therefore destroyed before it, so the bitmap is out of the device
  // context when its deleter runs.
  TMemoryDC memory(dib.get());
  if (!memory.Get()) return;
  // AlphaBlend expects premultiplied pixels here, as CreateDibSection delivers. The opacity
  // multiplies each pixel's alpha: 128 of 255 on alpha 128 leaves about 64.
  BLENDFUNCTION blend{AC_SRC_OVER, 0, opacity, AC_SRC_ALPHA};
  int oldMode = SetStretchBltMode(dc, HALFTONE);
  AlphaBlend(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, memory.Get(), 0, 0, FWidth,
             FHeight, blend);
  // Gives the caller's device context its own stretch mode back.
  SetStretchBltMode(dc, oldMode);
}

void TIconDeleter::operator()(HICON icon) const noexcept {
  if (icon) DestroyIcon(icon);
}

TUniqueIcon TBGRABitmap::CreateIcon() const {
  if (Empty()) return nullptr;
  TUniqueHBitmap color = CreateStraightAlphaDibSection();
  // The mask is unused for 32-bit colour with alpha, but must exist.
  TUniqueHBitmap mask(CreateBitmap(FWidth, FHeight, 1, 1, nullptr));
  // Both bitmaps free themselves on this return and on the normal one; the icon does not depend on
  // them.
  if (!color || !mask) return nullptr;
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  return TUniqueIcon(CreateIconIndirect(&info));  // copies both bitmaps
}

// ---- PNG

std::vector<uint8_t> TBGRABitmap::SaveToPngBytes() const {
  // An empty bitmap has no WIC bitmap to encode. For others, WicBitmap flushes first, so drawing
  // still open is saved too.
  if (Empty()) throw EGraphicsError("An empty bitmap has no PNG form", E_INVALIDARG);
  return EncodePng(WicBitmap());
}

void TBGRABitmap::SaveToPngFile(const std::string& path) const {
  // Encoded before the file is opened, so a failure here does not truncate an existing file.
  std::vector<uint8_t> bytes = SaveToPngBytes();
  // The path is UTF-8. Going through u8string says so; a plain std::string would be read in the
  // system's code page on Windows.
  std::ofstream out(std::filesystem::path(std::u8string(path.begin(), path.end())), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closed before the test, because buffered data may reach the disk only now and its failure
  // shows in the stream state. A file that could not be opened ends in the same exception.
  out.close();
  if (!out) throw EGraphicsError("Cannot write " + path, HRESULT_FROM_WIN32(ERROR_WRITE_FAULT));
}

}  // namespace lorimand

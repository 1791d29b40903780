#include "Velloma/Velloma.Canvas.D2D.h"

#include "Forms/Forms.Types.h"

#include "Velloma/Velloma.Background.h"
#include "Velloma/Velloma.Canvas.Decoders.h"
#include "Velloma/Velloma.ImageLoader.h"
#include "Velloma/Velloma.SvgRenderer.Canvas.h"

#include <windows.h>
#include <d2d1.h>
#include <dwrite.h>
#include <wincodec.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The engine's names, not the Windows macros.
#undef CreateFont
#undef DrawText

namespace lorimand {

namespace {

// Distance of a cubic Bezier control point from the corner's end, as a fraction of
// the radius, for the closest match to a quarter ellipse.
constexpr double kPi = 3.14159265358979323846;
constexpr float kBezierQuarter = 0.5522847498f;

// Looks a string key up by a view of it, without making a string.
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

template <class T>
void SafeRelease(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Releases on scope exit.
template <class T>
struct TReleaser {
  T* P = nullptr;
  ~TReleaser() { SafeRelease(P); }
  T** operator&() { return &P; }
  T* operator->() const { return P; }
  explicit operator bool() const { return P != nullptr; }
};

D2D1_COLOR_F ToD2D(const TVellomaWebColor& c) {
  return D2D1_COLOR_F{c.Red / 255.0f, c.Green / 255.0f, c.Blue / 255.0f, c.Alpha / 255.0f};
}

D2D1_MATRIX_3X2_F Identity() { return D2D1_MATRIX_3X2_F{1, 0, 0, 1, 0, 0}; }

D2D1_LAYER_PARAMETERS LayerParameters(float bound, ID2D1Geometry* mask, float opacity, ID2D1Brush* opacityBrush,
                                      D2D1_LAYER_OPTIONS options) {
  D2D1_LAYER_PARAMETERS p{};
  p.contentBounds = D2D1_RECT_F{-bound, -bound, bound, bound};
  p.geometricMask = mask;
  p.maskAntialiasMode = D2D1_ANTIALIAS_MODE_PER_PRIMITIVE;
  p.maskTransform = Identity();
  p.opacity = opacity;
  p.opacityBrush = opacityBrush;
  p.layerOptions = options;
  return p;
}

// A monotonic clock in seconds (the frame counters).
double Seconds() {
  static const double frequency = [] {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

// Round half to even, as the pixel snapping wants.
float RoundEven(double v) { return static_cast<float>(std::nearbyint(v)); }

} // namespace

// A drawn text in the atlas: the source rectangle on its page and where the rectangle's
// top-left corner goes relative to the whole device pixel the text's origin falls in.
struct TTextImage {
  size_t Page = 0;
  uint64_t PageId = 0;
  D2D1_RECT_F Source{};
  int32_t Left = 0;
  int32_t Top = 0;
};

struct TVellomaD2DCanvas::TFont {
  IDWriteTextFormat* TextFormat = nullptr;
  TVellomaFontMetrics Metrics;
  int32_t Decoration = 0;
  bool SmallCaps = false;
  int32_t Uses = 0;  // documents' handles on this font
  std::unordered_map<std::string, float, TTextHash, std::equal_to<>> Widths;
  std::unordered_map<std::string, TTextImage> TextImages;
  ~TFont() { SafeRelease(TextFormat); }
};

// One page of the atlas: a bitmap target kAtlasSize pixels square, filled shelf by shelf
// from the top.
struct TVellomaD2DCanvas::TAtlasPage {
  ID2D1BitmapRenderTarget* Target = nullptr;
  ID2D1Bitmap* Bitmap = nullptr;
  // The page as a brush, moved under each text drawn from it: a filled rectangle with
  // one brush made once costs Wine less than DrawBitmap, which makes a brush per call.
  ID2D1BitmapBrush* Brush = nullptr;
  uint64_t Id = 0;       // changes whenever the page is emptied
  uint64_t LastUse = 0;  // AtlasClock of the last draw from it
  int32_t ShelfX = 0, ShelfY = 0, ShelfHeight = 0;
  ~TAtlasPage() {
    SafeRelease(Brush);
    SafeRelease(Bitmap);
    SafeRelease(Target);
  }
};

struct TVellomaD2DCanvas::TImage {
  IWICBitmapSource* Source = nullptr;  // 32bppPBGRA
  ID2D1Bitmap* Bitmap = nullptr;       // made on the current target, dropped with it
  // An SVG image: the loaded document, drawn as vectors at every paint.
  std::unique_ptr<TVellomaSvgCanvasRenderer> SvgRenderer;
  uint32_t Width = 0;  // pixels (an SVG image: its document's size, rounded)
  uint32_t Height = 0;
  ~TImage() {
    SafeRelease(Bitmap);
    SafeRelease(Source);
  }
};

namespace {

// The Direct2D objects every canvas of the GUI thread draws with: the factories and one
// device-context render target with its brush. Under Wine each render target brings a
// Direct3D device of its own, which takes the better part of a second to make, so the
// canvases share one; a canvas that must draw while another draws on the shared target
// (a paint inside a paint) makes a target of its own. Holds a reference to each object
// while any canvas lives.
struct TSharedDevice {
  int32_t Users = 0;
  ID2D1Factory* Factory = nullptr;
  IDWriteFactory* DWriteFactory = nullptr;
  IWICImagingFactory* WicFactory = nullptr;
  ID2D1DCRenderTarget* DCTarget = nullptr;
  ID2D1SolidColorBrush* Brush = nullptr;
  const void* DrawingCanvas = nullptr;  // the canvas between BeginDraw and EndDraw on DCTarget
};

thread_local TSharedDevice SharedDevice;

template <class T>
T* Referenced(T* p) {
  if (p)
    p->AddRef();
  return p;
}

void ReleaseSharedTarget() {
  SafeRelease(SharedDevice.Brush);
  SafeRelease(SharedDevice.DCTarget);
  SharedDevice.DrawingCanvas = nullptr;
}

} // namespace

TVellomaD2DCanvas::TVellomaD2DCanvas() {
  TSharedDevice& shared = SharedDevice;
  if (shared.Users++ == 0) {
    D2D1_FACTORY_OPTIONS options{};
    if (FAILED(D2D1CreateFactory(D2D1_FACTORY_TYPE_SINGLE_THREADED, __uuidof(ID2D1Factory), &options,
                                 reinterpret_cast<void**>(&shared.Factory))))
      shared.Factory = nullptr;
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(DWriteCreateFactory(DWRITE_FACTORY_TYPE_SHARED, __uuidof(IDWriteFactory), &unknown)) && unknown) {
      unknown->QueryInterface(__uuidof(IDWriteFactory), reinterpret_cast<void**>(&shared.DWriteFactory));
      unknown->Release();
    }
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IWICImagingFactory), reinterpret_cast<void**>(&shared.WicFactory))))
      shared.WicFactory = nullptr;
  }
  Factory = Referenced(shared.Factory);
  DWriteFactory = Referenced(shared.DWriteFactory);
  WicFactory = Referenced(shared.WicFactory);
  CreateTarget();
}

TVellomaD2DCanvas::~TVellomaD2DCanvas() {
  ReleasePath();
  // One at a time: an SVG image frees the images its document loaded as it goes.
  while (!Images.empty())
    Images.extract(Images.begin());
  Fonts.clear();
  ReleaseTarget();
  SafeRelease(WicFactory);
  SafeRelease(DWriteFactory);
  SafeRelease(Factory);
  TSharedDevice& shared = SharedDevice;
  if (--shared.Users == 0) {
    ReleaseSharedTarget();
    SafeRelease(shared.WicFactory);
    SafeRelease(shared.DWriteFactory);
    SafeRelease(shared.Factory);
  }
}

bool TVellomaD2DCanvas::CreateTarget() {
  if (!Factory)
    return false;
  TSharedDevice& shared = SharedDevice;
  if (shared.DCTarget && shared.Factory == Factory && !Private) {
    DCTarget = Referenced(shared.DCTarget);
    Target = Referenced<ID2D1RenderTarget>(DCTarget);
    Brush = Referenced(shared.Brush);
    return true;
  }
  D2D1_RENDER_TARGET_PROPERTIES props{};
  props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
  props.pixelFormat = D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
  props.dpiX = 96;
  props.dpiY = 96;
  props.usage = D2D1_RENDER_TARGET_USAGE_NONE;
  props.minLevel = D2D1_FEATURE_LEVEL_DEFAULT;
  if (FAILED(Factory->CreateDCRenderTarget(&props, &DCTarget)) || !DCTarget) {
    DCTarget = nullptr;
    return false;
  }
  Target = DCTarget;
  Target->AddRef();
  const D2D1_COLOR_F black{0, 0, 0, 1};
  if (FAILED(Target->CreateSolidColorBrush(&black, nullptr, &Brush)))
    Brush = nullptr;
  if (!Private && !shared.DCTarget && shared.Factory == Factory) {
    shared.DCTarget = Referenced(DCTarget);
    shared.Brush = Referenced(Brush);
  }
  return true;
}

// Drops the target and everything made on it; image sources (device independent) stay.
void TVellomaD2DCanvas::ReleaseTarget() {
  ReleaseAtlas();
  for (auto& entry : Images)
    SafeRelease(entry.second->Bitmap);
  if (DCTarget && SharedDevice.DCTarget == DCTarget && SharedDevice.DrawingCanvas == this)
    SharedDevice.DrawingCanvas = nullptr;
  SafeRelease(Brush);
  SafeRelease(DCTarget);
  SafeRelease(Target);
}

void TVellomaD2DCanvas::SetSize(int32_t width, int32_t height) {
  Width = width;
  Height = height;
}

void TVellomaD2DCanvas::SetBrushColour(const TVellomaWebColor& colour) {
  if (Brush) {
    const D2D1_COLOR_F c = ToD2D(colour);
    Brush->SetColor(&c);
  }
}

float TVellomaD2DCanvas::Snap(float v) const {
  const double s = Scale > 0 ? Scale : 1.0;
  return static_cast<float>(RoundEven(s * v) / s);
}

void TVellomaD2DCanvas::SnapRect(float x, float y, float w, float h, float out[4]) const {
  out[0] = Snap(x);
  out[1] = Snap(y);
  out[2] = Snap(static_cast<float>(double(x) + w));
  out[3] = Snap(static_cast<float>(double(y) + h));
}

// --- frame and state -----------------------------------------------------------------

void TVellomaD2DCanvas::BeginDraw(TVellomaCanvasDC dc) {
  TSharedDevice& shared = SharedDevice;
  if (Target && !Private && DCTarget != shared.DCTarget) {
    // The shared target was made again after a lost device: move to the new one.
    ReleaseTarget();
  } else if (Target && DCTarget == shared.DCTarget && shared.DrawingCanvas && shared.DrawingCanvas != this) {
    // Another canvas is drawing on the shared target: this one draws on its own from now on.
    ReleaseTarget();
    Private = true;
  }
  if (!Target && !CreateTarget())
    return;
  StateCount = 0;
  Run = TTextRun{};
  const double started = Seconds();
  RECT rect{0, 0, Width, Height};
  if (FAILED(DCTarget->BindDC(reinterpret_cast<HDC>(dc), &rect)))
    return;
  Target->BeginDraw();
  ++Frames.Frames;
  Frames.Pixels += int64_t(Width) * Height;
  Frames.BeginSeconds += Seconds() - started;
  Drawing = true;
  if (DCTarget == shared.DCTarget)
    shared.DrawingCanvas = this;
  Target->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  Target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
  const D2D1_MATRIX_3X2_F m{Scale, 0, 0, Scale, 0, 0};
  Target->SetTransform(&m);
}

void TVellomaD2DCanvas::EndDraw() {
  if (!Target || !Drawing)
    return;
  FlushTextRun();
  // Clips and layers a caller left open are closed before the frame ends.
  while (StateCount > 0)
    RestoreState();
  Drawing = false;
  if (SharedDevice.DrawingCanvas == this)
    SharedDevice.DrawingCanvas = nullptr;
  const double started = Seconds();
  HRESULT hr = Target->EndDraw(nullptr, nullptr);
  Frames.EndDrawSeconds += Seconds() - started;
  if (SimulateDeviceLoss) {
    SimulateDeviceLoss = false;
    hr = static_cast<HRESULT>(D2DERR_RECREATE_TARGET);
  }
  if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
    // The device is gone: the target and all it made are useless. Make new ones and
    // have the window paint again.
    ReleasePath();
    if (DCTarget && DCTarget == SharedDevice.DCTarget)
      ReleaseSharedTarget();
    ReleaseTarget();
    if (CreateTarget()) {
      ++Recreations;
      if (OnRepaintNeeded)
        OnRepaintNeeded();
    }
  }
}

void TVellomaD2DCanvas::SaveState() {
  if (!Target || StateCount >= static_cast<int32_t>(States.size()))
    return;
  TState& s = States[static_cast<size_t>(StateCount)];
  D2D1_MATRIX_3X2_F m;
  Target->GetTransform(&m);
  s.Matrix[0] = m._11;
  s.Matrix[1] = m._12;
  s.Matrix[2] = m._21;
  s.Matrix[3] = m._22;
  s.Matrix[4] = m._31;
  s.Matrix[5] = m._32;
  s.ClipCount = 0;
  s.LayerCount = 0;
  ++StateCount;
}

void TVellomaD2DCanvas::RestoreState() {
  FlushTextRun();
  if (!Target || StateCount == 0)
    return;
  --StateCount;
  const TState& s = States[static_cast<size_t>(StateCount)];
  for (int32_t i = 0; i < s.LayerCount; ++i)
    Target->PopLayer();
  for (int32_t i = 0; i < s.ClipCount; ++i)
    Target->PopAxisAlignedClip();
  const D2D1_MATRIX_3X2_F m{s.Matrix[0], s.Matrix[1], s.Matrix[2], s.Matrix[3], s.Matrix[4], s.Matrix[5]};
  Target->SetTransform(&m);
}

void TVellomaD2DCanvas::PushClipCounted() {
  if (StateCount > 0)
    ++States[static_cast<size_t>(StateCount - 1)].ClipCount;
}

void TVellomaD2DCanvas::PushLayerCounted() {
  if (StateCount > 0)
    ++States[static_cast<size_t>(StateCount - 1)].LayerCount;
}

void TVellomaD2DCanvas::Transform(float m11, float m12, float m21, float m22, float dx, float dy) {
  FlushTextRun();
  if (!Target)
    return;
  D2D1_MATRIX_3X2_F t;
  Target->GetTransform(&t);
  D2D1_MATRIX_3X2_F n;
  n._11 = m12 * t._21 + m11 * t._11;
  n._12 = m12 * t._22 + m11 * t._12;
  n._21 = m22 * t._21 + m21 * t._11;
  n._22 = m22 * t._22 + m21 * t._12;
  n._31 = t._31 + dy * t._21 + dx * t._11;
  n._32 = t._32 + dy * t._22 + dx * t._12;
  Target->SetTransform(&n);
}

float TVellomaD2DCanvas::TransformScale() {
  if (!Target)
    return Scale;
  D2D1_MATRIX_3X2_F t;
  Target->GetTransform(&t);
  return static_cast<float>(MatrixStretch(t._11, t._12, t._21, t._22));
}

void TVellomaD2DCanvas::ClipRect(const TVellomaPosition& rect, const TVellomaBorderRadii&) {
  FlushTextRun();
  if (!Target)
    return;
  float r[4];
  SnapRect(rect.X, rect.Y, rect.Width, rect.Height, r);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->PushAxisAlignedClip(&box, D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  PushClipCounted();
}

void TVellomaD2DCanvas::PushOpacity(float opacity) {
  FlushTextRun();
  if (!Target)
    return;
  const D2D1_LAYER_PARAMETERS p =
      LayerParameters(1000000, nullptr, opacity, nullptr, D2D1_LAYER_OPTIONS_INITIALIZE_FOR_CLEARTYPE);
  Target->PushLayer(&p, nullptr);
  PushLayerCounted();
}

void TVellomaD2DCanvas::PopOpacity() {
  FlushTextRun();
  if (!Target)
    return;
  Target->PopLayer();
  if (StateCount > 0)
    --States[static_cast<size_t>(StateCount - 1)].LayerCount;
}

void TVellomaD2DCanvas::PopMask() { PopOpacity(); }

void TVellomaD2DCanvas::PushMask(TVellomaImageHandle image, float x, float y, float width, float height) {
  FlushTextRun();
  TImage* img = ImageOf(image);
  if (!Target || !img || !img->Source || width <= 0 || height <= 0 || img->Width == 0 || img->Height == 0)
    return;
  const uint32_t w = img->Width, h = img->Height;
  std::vector<uint8_t> pixels(size_t(w) * h * 4);
  if (FAILED(img->Source->CopyPixels(nullptr, w * 4, static_cast<UINT>(pixels.size()), pixels.data())))
    return;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i + 3] = pixels[i + 2];
    pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
  }
  D2D1_BITMAP_PROPERTIES bp{D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}, 96, 96};
  TReleaser<ID2D1Bitmap> bitmap;
  if (FAILED(Target->CreateBitmap(D2D1_SIZE_U{w, h}, pixels.data(), w * 4, &bp, &bitmap)))
    return;
  D2D1_BITMAP_BRUSH_PROPERTIES bbp{D2D1_EXTEND_MODE_CLAMP, D2D1_EXTEND_MODE_CLAMP,
                                   D2D1_BITMAP_INTERPOLATION_MODE_LINEAR};
  D2D1_BRUSH_PROPERTIES brp{1.0f, D2D1_MATRIX_3X2_F{width / w, 0, 0, height / h, x, y}};
  TReleaser<ID2D1BitmapBrush> brush;
  if (FAILED(Target->CreateBitmapBrush(bitmap.P, &bbp, &brp, &brush)))
    return;
  const D2D1_LAYER_PARAMETERS p = LayerParameters(1000000, nullptr, 1.0f, brush.P, D2D1_LAYER_OPTIONS_NONE);
  Target->PushLayer(&p, nullptr);
  PushLayerCounted();
}

// --- boxes and shapes ----------------------------------------------------------------

ID2D1PathGeometry* TVellomaD2DCanvas::RoundedBoxGeometry(float x, float y, float w, float h,
                                                         const TVellomaBorderRadii& r) {
  if (!Factory)
    return nullptr;
  ID2D1PathGeometry* geometry = nullptr;
  if (FAILED(Factory->CreatePathGeometry(&geometry)))
    return nullptr;
  TReleaser<ID2D1GeometrySink> sink;
  if (FAILED(geometry->Open(&sink))) {
    geometry->Release();
    return nullptr;
  }
  const float k = kBezierQuarter;
  auto line = [&](float px, float py) { sink->AddLine(D2D1_POINT_2F{px, py}); };
  // A quarter ellipse from the current point (fx, fy) to (tx, ty) with the corner at
  // (cx, cy): the control points lie on the lines towards the corner.
  auto corner = [&](float fx, float fy, float cx, float cy, float tx, float ty) {
    const D2D1_BEZIER_SEGMENT seg{D2D1_POINT_2F{fx + (cx - fx) * k, fy + (cy - fy) * k},
                                  D2D1_POINT_2F{tx + (cx - tx) * k, ty + (cy - ty) * k}, D2D1_POINT_2F{tx, ty}};
    sink->AddBezier(&seg);
  };
  sink->SetFillMode(D2D1_FILL_MODE_WINDING);
  sink->BeginFigure(D2D1_POINT_2F{x, y + r.TopLeftY}, D2D1_FIGURE_BEGIN_FILLED);
  if (r.TopLeftX > 0 && r.TopLeftY > 0)
    corner(x, y + r.TopLeftY, x, y, x + r.TopLeftX, y);
  else
    line(x, y);
  line(x + w - r.TopRightX, y);
  if (r.TopRightX > 0 && r.TopRightY > 0)
    corner(x + w - r.TopRightX, y, x + w, y, x + w, y + r.TopRightY);
  else
    line(x + w, y);
  line(x + w, y + h - r.BottomRightY);
  if (r.BottomRightX > 0 && r.BottomRightY > 0)
    corner(x + w, y + h - r.BottomRightY, x + w, y + h, x + w - r.BottomRightX, y + h);
  else
    line(x + w, y + h);
  line(x + r.BottomLeftX, y + h);
  if (r.BottomLeftX > 0 && r.BottomLeftY > 0)
    corner(x + r.BottomLeftX, y + h, x, y + h, x, y + h - r.BottomLeftY);
  else
    line(x, y + h);
  sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  if (FAILED(sink->Close())) {
    geometry->Release();
    return nullptr;
  }
  return geometry;
}

void TVellomaD2DCanvas::FillRect(const TVellomaPosition& rect, const TVellomaWebColor& colour) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  float r[4];
  SnapRect(rect.X, rect.Y, rect.Width, rect.Height, r);
  SetBrushColour(colour);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->FillRectangle(&box, Brush);
}

void TVellomaD2DCanvas::FillGeometryWith(ID2D1Geometry* geometry, ID2D1Brush* brush) {
  if (Target && geometry && brush)
    Target->FillGeometry(geometry, brush, nullptr);
}

void TVellomaD2DCanvas::FillBox(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                const TVellomaWebColor& colour) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  if (!radii.IsAnyPositive()) {
    FillRect(rect, colour);
    return;
  }
  SetBrushColour(colour);
  TReleaser<ID2D1PathGeometry> g;
  g.P = RoundedBoxGeometry(rect.X, rect.Y, rect.Width, rect.Height, radii);
  FillGeometryWith(g.P, Brush);
}

namespace {
ID2D1GradientStopCollection* StopsOf(ID2D1RenderTarget* target, const TVellomaGradientBase& gradient) {
  if (gradient.ColorPoints.size() < 2)
    return nullptr;
  std::vector<D2D1_GRADIENT_STOP> stops;
  stops.reserve(gradient.ColorPoints.size());
  for (const auto& p : gradient.ColorPoints)
    stops.push_back(D2D1_GRADIENT_STOP{p.Offset, ToD2D(p.Color)});
  ID2D1GradientStopCollection* collection = nullptr;
  if (FAILED(target->CreateGradientStopCollection(stops.data(), static_cast<UINT32>(stops.size()), D2D1_GAMMA_2_2,
                                                  D2D1_EXTEND_MODE_CLAMP, &collection)))
    return nullptr;
  return collection;
}
} // namespace

ID2D1Brush* TVellomaD2DCanvas::CreateLinearBrush(const TVellomaLinearGradientLayer& gradient, bool withTransform) {
  if (!Target)
    return nullptr;
  TReleaser<ID2D1GradientStopCollection> stops;
  stops.P = StopsOf(Target, gradient);
  if (!stops)
    return nullptr;
  const D2D1_LINEAR_GRADIENT_BRUSH_PROPERTIES lp{D2D1_POINT_2F{gradient.Start.X, gradient.Start.Y},
                                                 D2D1_POINT_2F{gradient.End.X, gradient.End.Y}};
  const float* t = gradient.Transform;
  const D2D1_BRUSH_PROPERTIES bp{1.0f, D2D1_MATRIX_3X2_F{t[0], t[1], t[2], t[3], t[4], t[5]}};
  ID2D1LinearGradientBrush* brush = nullptr;
  if (FAILED(Target->CreateLinearGradientBrush(&lp, withTransform && gradient.HasTransform ? &bp : nullptr, stops.P,
                                               &brush)))
    return nullptr;
  return brush;
}

ID2D1Brush* TVellomaD2DCanvas::CreateRadialBrush(const TVellomaRadialGradientLayer& gradient, bool withTransform) {
  if (!Target)
    return nullptr;
  TReleaser<ID2D1GradientStopCollection> stops;
  stops.P = StopsOf(Target, gradient);
  if (!stops)
    return nullptr;
  const D2D1_RADIAL_GRADIENT_BRUSH_PROPERTIES rp{D2D1_POINT_2F{gradient.Center.X, gradient.Center.Y},
                                                 D2D1_POINT_2F{0, 0}, gradient.RadiusX, gradient.RadiusY};
  const float* t = gradient.Transform;
  const D2D1_BRUSH_PROPERTIES bp{1.0f, D2D1_MATRIX_3X2_F{t[0], t[1], t[2], t[3], t[4], t[5]}};
  ID2D1RadialGradientBrush* brush = nullptr;
  if (FAILED(Target->CreateRadialGradientBrush(&rp, withTransform && gradient.HasTransform ? &bp : nullptr, stops.P,
                                               &brush)))
    return nullptr;
  return brush;
}

void TVellomaD2DCanvas::FillBoxWith(const TVellomaPosition& rect, const TVellomaBorderRadii& radii, ID2D1Brush* brush) {
  if (!brush)
    return;
  if (radii.IsAnyPositive()) {
    TReleaser<ID2D1PathGeometry> g;
    g.P = RoundedBoxGeometry(rect.X, rect.Y, rect.Width, rect.Height, radii);
    FillGeometryWith(g.P, brush);
    return;
  }
  // The whole box: a radial brush clamps to the last stop beyond the ellipse, as CSS wants.
  float r[4];
  SnapRect(rect.X, rect.Y, rect.Width, rect.Height, r);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->FillRectangle(&box, brush);
}

void TVellomaD2DCanvas::FillBoxLinearGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                              const TVellomaLinearGradientLayer& gradient) {
  FlushTextRun();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateLinearBrush(gradient, false);
  FillBoxWith(rect, radii, brush.P);
}

void TVellomaD2DCanvas::FillBoxRadialGradient(const TVellomaPosition& rect, const TVellomaBorderRadii& radii,
                                              const TVellomaRadialGradientLayer& gradient) {
  FlushTextRun();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateRadialBrush(gradient, false);
  FillBoxWith(rect, radii, brush.P);
}

void TVellomaD2DCanvas::FillBoxConicGradient(const TVellomaPosition& rect, const TVellomaBorderRadii&,
                                             const TVellomaConicGradientLayer& gradient) {
  FlushTextRun();
  const auto& pts = gradient.ColorPoints;
  if (!Target || !Brush || !Factory || pts.size() < 2)
    return;
  const double cx = gradient.Center.X, cy = gradient.Center.Y;
  double R = std::max({std::fabs(rect.X - cx), std::fabs(rect.X + rect.Width - cx), std::fabs(rect.Y - cy),
                       std::fabs(rect.Y + rect.Height - cy)}) *
             1.5;
  R = std::max(R, 1.0);
  SaveState();
  ClipRect(rect, TVellomaBorderRadii());
  for (int i = 0; i < 360; ++i) {
    const float t = static_cast<float>(i) / 360.0f;
    TVellomaWebColor c = pts.front().Color;
    if (t > pts.back().Offset)
      c = pts.back().Color;
    else if (t >= pts.front().Offset)
      for (size_t j = 0; j + 1 < pts.size(); ++j) {
        if (pts[j].Offset <= t && t <= pts[j + 1].Offset) {
          const float span = pts[j + 1].Offset - pts[j].Offset;
          if (span > 0.0001f) {
            const float f = (t - pts[j].Offset) / span;
            auto mix = [f](uint8_t a, uint8_t b) { return static_cast<uint8_t>(RoundEven(a + (b - a) * double(f))); };
            c = TVellomaWebColor::Create(mix(pts[j].Color.Red, pts[j + 1].Color.Red),
                                         mix(pts[j].Color.Green, pts[j + 1].Color.Green),
                                         mix(pts[j].Color.Blue, pts[j + 1].Color.Blue),
                                         mix(pts[j].Color.Alpha, pts[j + 1].Color.Alpha));
          } else {
            c = pts[j].Color;
          }
          break;
        }
      }
    const double g = (i + gradient.FromAngle - 90) * kPi / 180;
    const double g2 = g + 2 * kPi / 360;
    TReleaser<ID2D1PathGeometry> wedge;
    if (FAILED(Factory->CreatePathGeometry(&wedge)))
      break;
    TReleaser<ID2D1GeometrySink> sink;
    if (FAILED(wedge->Open(&sink)))
      break;
    sink->BeginFigure(D2D1_POINT_2F{float(cx), float(cy)}, D2D1_FIGURE_BEGIN_FILLED);
    sink->AddLine(D2D1_POINT_2F{float(cx + R * std::cos(g)), float(cy + R * std::sin(g))});
    sink->AddLine(D2D1_POINT_2F{float(cx + R * std::cos(g2)), float(cy + R * std::sin(g2))});
    sink->EndFigure(D2D1_FIGURE_END_CLOSED);
    sink->Close();
    SetBrushColour(c);
    FillGeometryWith(wedge.P, Brush);
  }
  RestoreState();
}

void TVellomaD2DCanvas::DrawBorders(const TVellomaBorders& given, const TVellomaPosition& rect, bool) {
  FlushTextRun();
  if (!Target || !Brush || !Factory)
    return;
  if (given.Left.Width == 0 && given.Top.Width == 0 && given.Right.Width == 0 && given.Bottom.Width == 0)
    return;
  TVellomaBorders b = given;
  b.ResolveInsetOutset();
  const auto visible = [](const TVellomaBorder& s) { return s.Width > 0 && s.Style != bsNone && s.Style != bsHidden; };
  if (b.Radii.IsAnyPositive() && visible(b.Top)) {
    SetBrushColour(b.Top.Color);
    TReleaser<ID2D1PathGeometry> g;
    g.P = RoundedBoxGeometry(rect.X, rect.Y, rect.Width, rect.Height, b.Radii);
    if (g)
      Target->DrawGeometry(g.P, Brush, b.Top.Width, nullptr);
    return;
  }
  const float x = rect.X, y = rect.Y, w = rect.Width, h = rect.Height;
  auto side = [&](const TVellomaBorder& s, D2D1_POINT_2F p0, D2D1_POINT_2F p1) {
    if (!visible(s))
      return;
    SetBrushColour(s.Color);
    enum : uint8_t { kDotted = 2, kDashed = 3, kDouble = 5 };
    if (s.Style == kDouble) {
      const float t = std::max(1.0f, s.Width / 3);
      const float L = std::hypot(p1.x - p0.x, p1.y - p0.y);
      if (L < 0.001f)
        return;
      const float nx = -(p1.y - p0.y) / L, ny = (p1.x - p0.x) / L, d = s.Width / 2 - t / 2;
      Target->DrawLine(D2D1_POINT_2F{p0.x - d * nx, p0.y - d * ny}, D2D1_POINT_2F{p1.x - d * nx, p1.y - d * ny},
                       Brush, t, nullptr);
      Target->DrawLine(D2D1_POINT_2F{p0.x + d * nx, p0.y + d * ny}, D2D1_POINT_2F{p1.x + d * nx, p1.y + d * ny},
                       Brush, t, nullptr);
      return;
    }
    TReleaser<ID2D1StrokeStyle> style;
    if (s.Style == kDotted || s.Style == kDashed) {
      const D2D1_CAP_STYLE cap = s.Style == kDotted ? D2D1_CAP_STYLE_ROUND : D2D1_CAP_STYLE_FLAT;
      const D2D1_STROKE_STYLE_PROPERTIES sp{cap, cap, cap, D2D1_LINE_JOIN_MITER, 10.0f,
                                            s.Style == kDotted ? D2D1_DASH_STYLE_DOT : D2D1_DASH_STYLE_DASH, 0};
      if (FAILED(Factory->CreateStrokeStyle(&sp, nullptr, 0, &style)))
        style.P = nullptr;
    }
    Target->DrawLine(p0, p1, Brush, s.Width, style.P);
  };
  side(b.Top, {x, y + b.Top.Width / 2}, {x + w, y + b.Top.Width / 2});
  side(b.Right, {x + w - b.Right.Width / 2, y}, {x + w - b.Right.Width / 2, y + h});
  side(b.Bottom, {x, y + h - b.Bottom.Width / 2}, {x + w, y + h - b.Bottom.Width / 2});
  side(b.Left, {x + b.Left.Width / 2, y}, {x + b.Left.Width / 2, y + h});
}

void TVellomaD2DCanvas::FillEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  SetBrushColour(colour);
  const D2D1_ELLIPSE e{D2D1_POINT_2F{x + width / 2, y + height / 2}, width / 2, height / 2};
  Target->FillEllipse(&e, Brush);
}

void TVellomaD2DCanvas::StrokeEllipse(float x, float y, float width, float height, const TVellomaWebColor& colour,
                                      float strokeWidth) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  SetBrushColour(colour);
  const D2D1_ELLIPSE e{D2D1_POINT_2F{x + width / 2, y + height / 2}, width / 2, height / 2};
  Target->DrawEllipse(&e, Brush, strokeWidth, nullptr);
}

void TVellomaD2DCanvas::StrokeRect(float x, float y, float width, float height, const TVellomaWebColor& colour,
                                   float strokeWidth) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  float r[4];
  SnapRect(x, y, width, height, r);
  SetBrushColour(colour);
  const D2D1_RECT_F box{r[0], r[1], r[2], r[3]};
  Target->DrawRectangle(&box, Brush, strokeWidth, nullptr);
}

void TVellomaD2DCanvas::FillPolygon(std::span<const float> points, const TVellomaWebColor& colour, float width) {
  FlushTextRun();
  StrokePolyline(points, colour, width);
}

void TVellomaD2DCanvas::StrokePolyline(std::span<const float> points, const TVellomaWebColor& colour, float width) {
  FlushTextRun();
  const size_t count = points.size() / 2;
  if (!Target || !Brush || !Factory || count < 2 || colour.Alpha == 0)
    return;
  TReleaser<ID2D1PathGeometry> g;
  if (FAILED(Factory->CreatePathGeometry(&g)))
    return;
  TReleaser<ID2D1GeometrySink> sink;
  if (FAILED(g->Open(&sink)))
    return;
  sink->BeginFigure(D2D1_POINT_2F{points[0], points[1]}, D2D1_FIGURE_BEGIN_HOLLOW);
  for (size_t i = 1; i < count; ++i)
    sink->AddLine(D2D1_POINT_2F{points[2 * i], points[2 * i + 1]});
  sink->EndFigure(D2D1_FIGURE_END_OPEN);
  if (FAILED(sink->Close()))
    return;
  const D2D1_STROKE_STYLE_PROPERTIES sp{D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_FLAT,
                                        D2D1_LINE_JOIN_ROUND, 10.0f, D2D1_DASH_STYLE_SOLID, 0};
  TReleaser<ID2D1StrokeStyle> style;
  if (FAILED(Factory->CreateStrokeStyle(&sp, nullptr, 0, &style)))
    style.P = nullptr;
  SetBrushColour(colour);
  Target->DrawGeometry(g.P, Brush, width, style.P);
}

void TVellomaD2DCanvas::DrawLine(float x1, float y1, float x2, float y2, const TVellomaWebColor& colour, float width,
                                 uint8_t style) {
  FlushTextRun();
  if (!Target || !Brush || colour.Alpha == 0)
    return;
  SetBrushColour(colour);
  // Dotted (2) and dashed (3) get round dashes; solid, double and wavy one plain line.
  TReleaser<ID2D1StrokeStyle> stroke;
  if ((style == 2 || style == 3) && Factory) {
    const D2D1_STROKE_STYLE_PROPERTIES sp{D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND, D2D1_CAP_STYLE_ROUND,
                                          D2D1_LINE_JOIN_ROUND, 1.0f,
                                          style == 2 ? D2D1_DASH_STYLE_DOT : D2D1_DASH_STYLE_DASH, 0};
    if (FAILED(Factory->CreateStrokeStyle(&sp, nullptr, 0, &stroke)))
      stroke.P = nullptr;
  }
  Target->DrawLine(D2D1_POINT_2F{x1, y1}, D2D1_POINT_2F{x2, y2}, Brush, width, stroke.P);
}

// --- paths ---------------------------------------------------------------------------

void TVellomaD2DCanvas::ReleasePath() {
  if (Sink) {
    if (FigureOpen)
      Sink->EndFigure(D2D1_FIGURE_END_OPEN);
    Sink->Close();
  }
  FigureOpen = false;
  SafeRelease(Sink);
  SafeRelease(Path);
}

void TVellomaD2DCanvas::BeginPath() {
  if (!Factory)
    return;
  ReleasePath();
  if (FAILED(Factory->CreatePathGeometry(&Path))) {
    Path = nullptr;
    return;
  }
  if (FAILED(Path->Open(&Sink))) {
    Sink = nullptr;
    SafeRelease(Path);
  }
}

void TVellomaD2DCanvas::MoveTo(float x, float y) {
  if (!Sink)
    BeginPath();
  if (!Sink)
    return;
  if (FigureOpen)
    Sink->EndFigure(D2D1_FIGURE_END_OPEN);
  Sink->BeginFigure(D2D1_POINT_2F{x, y}, D2D1_FIGURE_BEGIN_FILLED);
  FigureOpen = true;
}

void TVellomaD2DCanvas::LineTo(float x, float y) {
  if (Sink && FigureOpen)
    Sink->AddLine(D2D1_POINT_2F{x, y});
}

void TVellomaD2DCanvas::BezierTo(float x1, float y1, float x2, float y2, float x3, float y3) {
  if (Sink && FigureOpen) {
    const D2D1_BEZIER_SEGMENT seg{{x1, y1}, {x2, y2}, {x3, y3}};
    Sink->AddBezier(&seg);
  }
}

void TVellomaD2DCanvas::ClosePath() {
  if (Sink && FigureOpen)
    Sink->EndFigure(D2D1_FIGURE_END_CLOSED);
  FigureOpen = false;
}

void TVellomaD2DCanvas::SetFillRule(uint8_t fillRule) {
  if (Sink)
    Sink->SetFillMode(fillRule == frEvenOdd ? D2D1_FILL_MODE_ALTERNATE : D2D1_FILL_MODE_WINDING);
}

void TVellomaD2DCanvas::ClosePathSink() {
  if (!Sink)
    return;
  if (FigureOpen)
    Sink->EndFigure(D2D1_FIGURE_END_OPEN);
  FigureOpen = false;
  if (FAILED(Sink->Close()))
    SafeRelease(Path);
  SafeRelease(Sink);
}

ID2D1StrokeStyle* TVellomaD2DCanvas::CurrentStrokeStyle(float width) {
  if (!Factory)
    return nullptr;
  const D2D1_CAP_STYLE cap = LineCap == lcRound    ? D2D1_CAP_STYLE_ROUND
                             : LineCap == lcSquare ? D2D1_CAP_STYLE_SQUARE
                                                   : D2D1_CAP_STYLE_FLAT;
  const D2D1_LINE_JOIN join = LineJoin == ljRound   ? D2D1_LINE_JOIN_ROUND
                              : LineJoin == ljBevel ? D2D1_LINE_JOIN_BEVEL
                                                    : D2D1_LINE_JOIN_MITER_OR_BEVEL;
  const bool dashed = !DashPattern.empty() && width > 0;
  std::vector<float> dashes;
  if (dashed)
    for (float d : DashPattern)
      dashes.push_back(d / width);
  const D2D1_STROKE_STYLE_PROPERTIES sp{cap, cap, cap, join, 4.0f,
                                        dashed ? D2D1_DASH_STYLE_CUSTOM : D2D1_DASH_STYLE_SOLID,
                                        dashed ? DashOffset / width : 0.0f};
  ID2D1StrokeStyle* style = nullptr;
  if (FAILED(Factory->CreateStrokeStyle(&sp, dashed ? dashes.data() : nullptr, static_cast<UINT32>(dashes.size()),
                                        &style)))
    return nullptr;
  return style;
}

void TVellomaD2DCanvas::FillPath(const TVellomaWebColor& colour, uint8_t fillRule) {
  FlushTextRun();
  SetFillRule(fillRule);
  ClosePathSink();
  if (Target && Brush && Path && colour.Alpha != 0) {
    SetBrushColour(colour);
    Target->FillGeometry(Path, Brush, nullptr);
  }
  ReleasePath();
}

void TVellomaD2DCanvas::StrokePath(const TVellomaWebColor& colour, float width) {
  FlushTextRun();
  ClosePathSink();
  if (Target && Brush && Path && colour.Alpha != 0) {
    SetBrushColour(colour);
    TReleaser<ID2D1StrokeStyle> style;
    style.P = CurrentStrokeStyle(width);
    Target->DrawGeometry(Path, Brush, width, style.P);
  }
  ReleasePath();
}

void TVellomaD2DCanvas::FillStrokePath(const TVellomaWebColor& fillColour, const TVellomaWebColor& strokeColour,
                                       float strokeWidth, uint8_t fillRule) {
  FlushTextRun();
  SetFillRule(fillRule);
  ClosePathSink();
  if (Target && Brush && Path) {
    if (fillColour.Alpha != 0) {
      SetBrushColour(fillColour);
      Target->FillGeometry(Path, Brush, nullptr);
    }
    if (strokeColour.Alpha != 0) {
      SetBrushColour(strokeColour);
      TReleaser<ID2D1StrokeStyle> style;
      style.P = CurrentStrokeStyle(strokeWidth);
      Target->DrawGeometry(Path, Brush, strokeWidth, style.P);
    }
  }
  ReleasePath();
}

void TVellomaD2DCanvas::DiscardPath() {
  ClosePathSink();
  ReleasePath();
}

void TVellomaD2DCanvas::ClipToPath(uint8_t fillRule) {
  FlushTextRun();
  SetFillRule(fillRule);
  ClosePathSink();
  if (Target && Path) {
    // The bounding box as an axis-aligned clip first: exact for rectangles and a bound
    // for everything else where layers are not drawn (Wine); the layer then cuts the
    // exact shape.
    D2D1_RECT_F bounds;
    if (SUCCEEDED(Path->GetBounds(nullptr, &bounds)) && bounds.left <= bounds.right) {
      Target->PushAxisAlignedClip(&bounds, D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
      PushClipCounted();
    }
    const D2D1_LAYER_PARAMETERS p =
        LayerParameters(1000000000, Path, 1.0f, nullptr, D2D1_LAYER_OPTIONS_INITIALIZE_FOR_CLEARTYPE);
    Target->PushLayer(&p, nullptr);
    PushLayerCounted();
  }
  ReleasePath();
}

void TVellomaD2DCanvas::FillPathLinearGradient(const TVellomaLinearGradientLayer& gradient, uint8_t fillRule) {
  FlushTextRun();
  SetFillRule(fillRule);
  ClosePathSink();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateLinearBrush(gradient, true);
  FillGeometryWith(Path, brush.P);
  ReleasePath();
}

void TVellomaD2DCanvas::FillPathRadialGradient(const TVellomaRadialGradientLayer& gradient, uint8_t fillRule) {
  FlushTextRun();
  SetFillRule(fillRule);
  ClosePathSink();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateRadialBrush(gradient, true);
  FillGeometryWith(Path, brush.P);
  ReleasePath();
}

void TVellomaD2DCanvas::StrokePathWith(ID2D1Brush* brush, float width) {
  if (Target && Path && brush) {
    TReleaser<ID2D1StrokeStyle> style;
    style.P = CurrentStrokeStyle(width);
    Target->DrawGeometry(Path, brush, width, style.P);
  }
  ReleasePath();
}

void TVellomaD2DCanvas::StrokePathLinearGradient(const TVellomaLinearGradientLayer& gradient, float width) {
  FlushTextRun();
  ClosePathSink();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateLinearBrush(gradient, false);
  StrokePathWith(brush.P, width);
}

void TVellomaD2DCanvas::StrokePathRadialGradient(const TVellomaRadialGradientLayer& gradient, float width) {
  FlushTextRun();
  ClosePathSink();
  TReleaser<ID2D1Brush> brush;
  brush.P = CreateRadialBrush(gradient, false);
  StrokePathWith(brush.P, width);
}

// --- text and fonts --------------------------------------------------------------------

float TVellomaD2DCanvas::PtToPx(float points) { return std::trunc(points * 96.0f / 72.0f); }

bool TVellomaD2DCanvas::ProbeFamily(const std::string& name, int32_t weight, int32_t style) {
  if (!DWriteFactory)
    return false;
  TReleaser<IDWriteFontCollection> collection;
  if (FAILED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) || !collection)
    return false;
  UINT32 index = 0;
  BOOL exists = FALSE;
  const std::wstring wide = Utf8ToWide(name);
  if (FAILED(collection->FindFamilyName(wide.c_str(), &index, &exists)) || !exists)
    return false;
  TReleaser<IDWriteFontFamily> family;
  if (FAILED(collection->GetFontFamily(index, &family)))
    return false;
  TReleaser<IDWriteFont> font;
  if (FAILED(family->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(weight), DWRITE_FONT_STRETCH_NORMAL,
                                          static_cast<DWRITE_FONT_STYLE>(style), &font)))
    return false;
  DWRITE_FONT_METRICS m{};
  font->GetMetrics(&m);
  return m.designUnitsPerEm > 0;
}

std::string TVellomaD2DCanvas::FirstInstalledFamily(int32_t weight, int32_t style) {
  for (const char* name : {"Segoe UI", "Tahoma", "Arial", "Liberation Sans", "DejaVu Sans", "Verdana"})
    if (ProbeFamily(name, weight, style))
      return name;
  TReleaser<IDWriteFontCollection> collection;
  if (!DWriteFactory || FAILED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) || !collection)
    return {};
  const UINT32 count = collection->GetFontFamilyCount();
  for (UINT32 i = 0; i < count; ++i) {
    TReleaser<IDWriteFontFamily> family;
    TReleaser<IDWriteLocalizedStrings> names;
    UINT32 length = 0;
    if (FAILED(collection->GetFontFamily(i, &family)) || FAILED(family->GetFamilyNames(&names)) ||
        names->GetCount() == 0 || FAILED(names->GetStringLength(0, &length)) || length > 255)
      continue;
    wchar_t name[256] = {};
    if (FAILED(names->GetString(0, name, 256)))
      continue;
    const std::string utf8 = WideToUtf8(name);
    if (utf8.empty())
      continue;
    if (ProbeFamily(utf8, weight, style))
      return utf8;
  }
  return {};
}

TVellomaFontHandle TVellomaD2DCanvas::CreateFont(const TVellomaFontDescription& description,
                                                 TVellomaFontMetrics& metrics) {
  if (!DWriteFactory)
    return 0;
  const std::string key = description.Key() + ":d=" + std::to_string(description.DecorationLine);
  if (const auto it = Fonts.find(key); it != Fonts.end()) {
    TFont& font = *it->second;
    if (font.Uses++ == 0)
      --UnusedFonts;
    metrics = font.Metrics;
    return reinterpret_cast<TVellomaFontHandle>(&font);
  }
  const DWRITE_FONT_STYLE style = description.Style == 1 ? DWRITE_FONT_STYLE_ITALIC : DWRITE_FONT_STYLE_NORMAL;
  const int32_t weight = std::clamp(description.Weight, 1, 999);
  std::string family = TVellomaFontDescription::ResolveFamily(
      description.Family, [&](const std::string& name) { return ProbeFamily(name, weight, style); });
  // Only installed families exist on the machine (under Wine a handful): when the
  // resolved one is not, a common user-interface family, else the first installed.
  if (!ProbeFamily(family, weight, style)) {
    const std::string fallback = FirstInstalledFamily(weight, style);
    if (!fallback.empty())
      family = fallback;
  }
  // The design metrics of the family.
  DWRITE_FONT_METRICS dm{};
  {
    TReleaser<IDWriteFontCollection> collection;
    UINT32 index = 0;
    BOOL exists = FALSE;
    const std::wstring wide = Utf8ToWide(family);
    TReleaser<IDWriteFontFamily> fam;
    TReleaser<IDWriteFont> font;
    if (SUCCEEDED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) && collection &&
        SUCCEEDED(collection->FindFamilyName(wide.c_str(), &index, &exists)) && exists &&
        SUCCEEDED(collection->GetFontFamily(index, &fam)) &&
        SUCCEEDED(fam->GetFirstMatchingFont(static_cast<DWRITE_FONT_WEIGHT>(weight), DWRITE_FONT_STRETCH_NORMAL,
                                            style, &font)))
      font->GetMetrics(&dm);
  }
  const float size = description.Size;
  auto record = std::make_unique<TFont>();
  const std::wstring wideFamily = Utf8ToWide(family);
  if (!(size > 0) || size > kVellomaMaxTextDeviceSize ||
      FAILED(DWriteFactory->CreateTextFormat(wideFamily.c_str(), nullptr, static_cast<DWRITE_FONT_WEIGHT>(weight),
                                             style, DWRITE_FONT_STRETCH_NORMAL, size, L"", &record->TextFormat)))
    return 0;
  record->TextFormat->SetWordWrapping(DWRITE_WORD_WRAPPING_NO_WRAP);
  TVellomaFontMetrics m;
  if (dm.designUnitsPerEm > 0) {
    const double e = double(size) / dm.designUnitsPerEm;
    m.Ascent = static_cast<float>(dm.ascent * e);
    m.Descent = static_cast<float>(dm.descent * e);
    m.Height = static_cast<float>((double(dm.ascent) + dm.descent + dm.lineGap) * e);
    m.XHeight = static_cast<float>(dm.xHeight * e);
  } else {
    m.Height = 1.2f * size;
    m.Ascent = 0.8f * size;
    m.Descent = m.Height - m.Ascent;
    m.XHeight = 0.5f * size;
  }
  m.FontSize = size;
  m.ChWidth = 0.6f * size;
  m.Filled = 1;
  m.CalcShifts();
  record->Metrics = m;
  record->Decoration = description.DecorationLine;
  record->SmallCaps = description.Variant == 1;
  record->Uses = 1;
  metrics = m;
  ++Counters.FontsMade;
  TFont* font = record.get();
  Fonts.emplace(key, std::move(record));
  return reinterpret_cast<TVellomaFontHandle>(font);
}

void TVellomaD2DCanvas::DeleteFont(TVellomaFontHandle handle) {
  FlushTextRun();
  if (!handle)
    return;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (font.Uses <= 0 || --font.Uses > 0)
    return;
  // Kept for the next document; when too many are unused, the unused ones go.
  constexpr int32_t kMaxUnusedFonts = 64;
  if (++UnusedFonts <= kMaxUnusedFonts)
    return;
  for (auto it = Fonts.begin(); it != Fonts.end();)
    it = it->second->Uses == 0 ? Fonts.erase(it) : std::next(it);
  UnusedFonts = 0;
}

IDWriteTextLayout* TVellomaD2DCanvas::MakeLayout(std::string_view text, const TFont& font, float maxWidth,
                                                 float maxHeight, bool smallCaps) {
  if (!DWriteFactory || !font.TextFormat)
    return nullptr;
  std::wstring wide = Utf8ToWide(text);
  std::wstring upper;
  if (smallCaps && font.SmallCaps && !wide.empty()) {
    upper = wide;
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  }
  const std::wstring& shown = upper.empty() ? wide : upper;
  IDWriteTextLayout* layout = nullptr;
  if (FAILED(DWriteFactory->CreateTextLayout(shown.c_str(), static_cast<UINT32>(shown.size()), font.TextFormat,
                                             maxWidth, maxHeight, &layout)))
    return nullptr;
  if (!upper.empty()) {
    const float small = font.TextFormat->GetFontSize() * 0.8f;
    size_t i = 0;
    while (i < wide.size()) {
      if (wide[i] == upper[i]) {
        ++i;
        continue;
      }
      const size_t start = i;
      while (i < wide.size() && wide[i] != upper[i])
        ++i;
      layout->SetFontSize(small, DWRITE_TEXT_RANGE{static_cast<UINT32>(start), static_cast<UINT32>(i - start)});
    }
    layout->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, font.Metrics.Height, font.Metrics.Ascent);
  }
  return layout;
}

float TVellomaD2DCanvas::TextWidth(std::string_view text, TVellomaFontHandle handle) {
  if (!handle || !DWriteFactory)
    return 0;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (const auto it = font.Widths.find(text); it != font.Widths.end())
    return it->second;
  const float fallback = static_cast<float>(text.size()) * font.Metrics.ChWidth;
  TReleaser<IDWriteTextLayout> layout;
  layout.P = MakeLayout(text, font, 100000, 100000, true);
  if (!layout)
    return fallback;
  DWRITE_TEXT_METRICS m{};
  if (FAILED(layout->GetMetrics(&m)))
    return fallback;
  ++Counters.WidthsMeasured;
  // A font that measured a great many distinct texts starts again.
  constexpr size_t kMaxWidths = 1 << 16;
  if (font.Widths.size() >= kMaxWidths)
    font.Widths.clear();
  font.Widths.emplace(std::string(text), m.widthIncludingTrailingWhitespace);
  return m.widthIncludingTrailingWhitespace;
}

void TVellomaD2DCanvas::ReleaseAtlas() { Atlas.clear(); }

bool TVellomaD2DCanvas::DrawTextImage(std::string_view text, TFont& font, const TVellomaWebColor& colour, float x,
                                      float y, bool smallCaps, float lineHeight, float ascent) {
  constexpr int32_t kAtlasSize = 1024;
  constexpr size_t kAtlasPages = 4;
  constexpr size_t kMaxTextBytes = 256;
  constexpr size_t kMaxImagesPerFont = 1 << 14;
  if (!TextImageCache || !Target || !Brush || !font.TextFormat || text.empty() || text.size() > kMaxTextBytes)
    return false;
  // Only under a scale and a translation does a drawn text look the same in every place.
  D2D1_MATRIX_3X2_F t;
  Target->GetTransform(&t);
  if (t._12 != 0 || t._21 != 0 || t._11 != t._22 || !(t._11 > 0))
    return false;
  const double scale = t._11;
  const double ox = scale * x + t._31, oy = scale * y + t._32;
  if (!(std::fabs(ox) < 1e7 && std::fabs(oy) < 1e7))
    return false;
  // The origin's place inside its device pixel, in quarters: texts are drawn at these
  // places only, so an image drawn once fits every later place.
  double px = std::floor(ox), py = std::floor(oy);
  int32_t qx = static_cast<int32_t>(std::nearbyint((ox - px) * 4));
  int32_t qy = static_cast<int32_t>(std::nearbyint((oy - py) * 4));
  if (qx == 4) {
    qx = 0;
    px += 1;
  }
  if (qy == 4) {
    qy = 0;
    py += 1;
  }
  // The key: the text, a NUL, then the colour, the quarter places, small caps and the
  // scale and line spacing as their raw bytes (reused buffer: no allocation once warm).
  std::string& key = TextKey;
  key.assign(text);
  key += '\0';
  const uint8_t fixed[7] = {colour.Red, colour.Green, colour.Blue, colour.Alpha, static_cast<uint8_t>(qx),
                            static_cast<uint8_t>(qy), static_cast<uint8_t>(smallCaps ? 1 : 0)};
  key.append(reinterpret_cast<const char*>(fixed), sizeof fixed);
  const float spacing[2] = {lineHeight, ascent};
  key.append(reinterpret_cast<const char*>(&scale), sizeof scale);
  key.append(reinterpret_cast<const char*>(spacing), sizeof spacing);
  TTextImage* image = nullptr;
  if (const auto it = font.TextImages.find(key); it != font.TextImages.end() && it->second.Page < Atlas.size() &&
                                                Atlas[it->second.Page]->Id == it->second.PageId)
    image = &it->second;
  if (!image) {
    TReleaser<IDWriteTextLayout> layout;
    layout.P = MakeLayout(text, font, 0, 0, smallCaps);
    if (!layout)
      return false;
    if (lineHeight > 0)
      layout->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, lineHeight, ascent);
    DWRITE_TEXT_METRICS m{};
    if (FAILED(layout->GetMetrics(&m)))
      return false;
    // Room for glyphs that reach past their advance or line box (italics, accents).
    const double em = double(font.TextFormat->GetFontSize()) * scale;
    const int32_t padX = static_cast<int32_t>(std::ceil(em * 0.5)) + 2;
    const int32_t padY = static_cast<int32_t>(std::ceil(em * 0.3)) + 2;
    const double inkWidth = std::ceil(double(m.widthIncludingTrailingWhitespace) * scale) + 2.0 * padX;
    const double inkHeight = std::ceil(double(std::max(m.height, 0.0f)) * scale) + 2.0 * padY;
    if (!(inkWidth > 0 && inkHeight > 0 && inkWidth <= kAtlasSize && inkHeight <= kAtlasSize / 4))
      return false;
    const int32_t w = static_cast<int32_t>(inkWidth), h = static_cast<int32_t>(inkHeight);
    // A place on a page: the current shelf, a new shelf, a new page, else the least
    // recently used page emptied.
    auto fits = [&](TAtlasPage& page) {
      if (page.ShelfX + w > kAtlasSize) {
        page.ShelfY += page.ShelfHeight;
        page.ShelfX = 0;
        page.ShelfHeight = 0;
      }
      return page.ShelfY + h <= kAtlasSize;
    };
    auto empty = [&](TAtlasPage& page) {
      page.Target->BeginDraw();
      const D2D1_COLOR_F clear{0, 0, 0, 0};
      page.Target->Clear(&clear);
      page.Target->EndDraw(nullptr, nullptr);
      page.ShelfX = page.ShelfY = page.ShelfHeight = 0;
      page.Id = ++AtlasClock;
    };
    size_t index = Atlas.size();
    for (size_t i = 0; i < Atlas.size(); ++i)
      if (fits(*Atlas[i])) {
        index = i;
        break;
      }
    if (index == Atlas.size()) {
      if (Atlas.size() < kAtlasPages) {
        auto page = std::make_unique<TAtlasPage>();
        const D2D1_SIZE_F size{float(kAtlasSize), float(kAtlasSize)};
        const D2D1_PIXEL_FORMAT format{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
        if (FAILED(Target->CreateCompatibleRenderTarget(&size, nullptr, &format,
                                                        D2D1_COMPATIBLE_RENDER_TARGET_OPTIONS_NONE, &page->Target)) ||
            !page->Target || FAILED(page->Target->GetBitmap(&page->Bitmap)) || !page->Bitmap) {
          TextImageCache = false;  // this target makes no pages: texts are drawn directly
          return false;
        }
        const D2D1_BITMAP_BRUSH_PROPERTIES bp{D2D1_EXTEND_MODE_CLAMP, D2D1_EXTEND_MODE_CLAMP,
                                              D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR};
        if (FAILED(Target->CreateBitmapBrush(page->Bitmap, &bp, nullptr, &page->Brush)))
          page->Brush = nullptr;
        empty(*page);
        Atlas.push_back(std::move(page));
        index = Atlas.size() - 1;
      } else {
        index = 0;
        for (size_t i = 1; i < Atlas.size(); ++i)
          if (Atlas[i]->LastUse < Atlas[index]->LastUse)
            index = i;
        // What was drawn from the page must reach the target before the page changes.
        Target->Flush(nullptr, nullptr);
        empty(*Atlas[index]);
      }
    }
    TAtlasPage& page = *Atlas[index];
    const int32_t sx = page.ShelfX, sy = page.ShelfY;
    page.ShelfX += w;
    page.ShelfHeight = std::max(page.ShelfHeight, h);
    // The text in its colour on transparent pixels: drawn over the target it gives what
    // drawing it there gives with grey-scale antialiasing.
    const double started = Seconds();
    page.Target->BeginDraw();
    page.Target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_GRAYSCALE);
    const D2D1_MATRIX_3X2_F placed{float(scale), 0, 0, float(scale), static_cast<float>(sx + padX + qx / 4.0),
                                   static_cast<float>(sy + padY + qy / 4.0)};
    page.Target->SetTransform(&placed);
    SetBrushColour(colour);
    page.Target->DrawTextLayout(D2D1_POINT_2F{0, 0}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
    const HRESULT drawn = page.Target->EndDraw(nullptr, nullptr);
    ++Frames.TextFrames;
    Frames.TextSeconds += Seconds() - started;
    if (FAILED(drawn))
      return false;
    if (font.TextImages.size() >= kMaxImagesPerFont)
      font.TextImages.clear();
    TTextImage entry;
    entry.Page = index;
    entry.PageId = page.Id;
    entry.Source = D2D1_RECT_F{float(sx), float(sy), float(sx + w), float(sy + h)};
    entry.Left = -padX;
    entry.Top = -padY;
    image = &font.TextImages.insert_or_assign(key, entry).first->second;
    ++Counters.ImagesMade;
  }
  TAtlasPage& page = *Atlas[image->Page];
  page.LastUse = ++AtlasClock;
  const D2D1_RECT_F& src = image->Source;
  const float left = static_cast<float>(px + image->Left), top = static_cast<float>(py + image->Top);
  const D2D1_RECT_F dest{left, top, left + (src.right - src.left), top + (src.bottom - src.top)};
  const D2D1_MATRIX_3X2_F identity = Identity();
  Target->SetTransform(&identity);
  if (page.Brush) {
    // Whole pixels moved, nearest neighbour: the page's pixels unchanged.
    const D2D1_MATRIX_3X2_F moved{1, 0, 0, 1, dest.left - src.left, dest.top - src.top};
    page.Brush->SetTransform(&moved);
    Target->FillRectangle(&dest, page.Brush);
  } else {
    Target->DrawBitmap(page.Bitmap, &dest, 1.0f, D2D1_BITMAP_INTERPOLATION_MODE_NEAREST_NEIGHBOR, &src);
  }
  Target->SetTransform(&t);
  ++Counters.ImagesDrawn;
  return true;
}

void TVellomaD2DCanvas::FlushTextRun() {
  if (!Run.Font)
    return;
  TTextRun run = std::move(Run);
  Run = TTextRun{};
  ++Counters.Runs;
  if (DrawTextImage(run.Text, *run.Font, run.Colour, run.X, run.Y, true, 0, 0) || !Target || !Brush)
    return;
  TReleaser<IDWriteTextLayout> layout;
  layout.P = MakeLayout(run.Text, *run.Font, 0, 0, true);
  if (!layout)
    return;
  ++Counters.DrawnDirectly;
  SetBrushColour(run.Colour);
  Target->DrawTextLayout(D2D1_POINT_2F{run.X, run.Y}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
}

void TVellomaD2DCanvas::DrawText(std::string_view text, TVellomaFontHandle handle, const TVellomaWebColor& colour,
                                 float x, float y, float width, float height) {
  if (!handle || !Target || !Brush)
    return;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (!font.TextFormat || !TextFitsDevice(font.TextFormat->GetFontSize()))
    return;
  // Words of one line in one font and colour, each drawn where the one before ends (after
  // a space), become one text: fewer drawing calls, and a line's words are drawn together
  // again at the next paint. Only text without right-to-left letters: a joined text is
  // laid out as one, which would reorder such words.
  if (TextImageCache && Drawing && text.size() <= kMaxRunBytes &&
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    if (Run.Font == &font && Run.Colour == colour && Run.Y == y && Run.Text.size() + text.size() < kMaxRunBytes) {
      // The layout puts words on whole pixels: a word may sit up to half a pixel from
      // where the joined text draws it.
      const double gap = double(x) - Run.End;
      const bool touching = std::fabs(gap) <= 0.5;
      if (touching || std::fabs(gap - TextWidth(" ", handle)) <= 0.5) {
        if (!touching)
          Run.Text += ' ';
        Run.Text += text;
        Run.End = double(x) + TextWidth(text, handle);
        return;
      }
    }
    FlushTextRun();
    Run.Font = &font;
    Run.Colour = colour;
    Run.X = x;
    Run.Y = y;
    Run.End = double(x) + TextWidth(text, handle);
    Run.Text.assign(text);
    return;
  }
  FlushTextRun();
  if (DrawTextImage(text, font, colour, x, y, true, 0, 0))
    return;
  TReleaser<IDWriteTextLayout> layout;
  layout.P = MakeLayout(text, font, std::max(width, 0.0f), std::max(height, 0.0f), true);
  if (!layout)
    return;
  ++Counters.DrawnDirectly;
  SetBrushColour(colour);
  Target->DrawTextLayout(D2D1_POINT_2F{x, y}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
}

void TVellomaD2DCanvas::DrawTextLine(std::string_view text, TVellomaFontHandle handle,
                                     const TVellomaFontMetrics& metrics, const TVellomaWebColor& colour, float x,
                                     float baseline) {
  FlushTextRun();
  if (!handle || !Target || !Brush)
    return;
  TFont& font = *reinterpret_cast<TFont*>(handle);
  if (!font.TextFormat || !TextFitsDevice(font.TextFormat->GetFontSize()))
    return;
  if (metrics.Height > 0 &&
      DrawTextImage(text, font, colour, x, baseline - metrics.Ascent, false, metrics.Height, metrics.Ascent))
    return;
  TReleaser<IDWriteTextLayout> layout;
  layout.P = MakeLayout(text, font, 1000000, std::max(metrics.Height, 0.0f), false);
  if (!layout)
    return;
  layout->SetLineSpacing(DWRITE_LINE_SPACING_METHOD_UNIFORM, metrics.Height, metrics.Ascent);
  ++Counters.DrawnDirectly;
  SetBrushColour(colour);
  Target->DrawTextLayout(D2D1_POINT_2F{x, baseline - metrics.Ascent}, layout.P, Brush, D2D1_DRAW_TEXT_OPTIONS_NONE);
}

void TVellomaD2DCanvas::DrawTextOutlined(std::string_view text, TVellomaFontHandle handle, const TVellomaFontMetrics&,
                                         const TVellomaWebColor& colour, float strokeWidth, float x, float baseline) {
  FlushTextRun();
  if (!handle || !Target || !Brush || !Factory || strokeWidth <= 0 || text.empty())
    return;
  const TFont& font = *reinterpret_cast<const TFont*>(handle);
  IDWriteTextFormat* format = font.TextFormat;
  if (!format || !TextFitsDevice(format->GetFontSize()))
    return;
  const UINT32 nameLength = format->GetFontFamilyNameLength();
  if (nameLength > 255)
    return;
  wchar_t name[256] = {};
  if (FAILED(format->GetFontFamilyName(name, 256)))
    return;
  TReleaser<IDWriteFontCollection> collection;
  if (FAILED(format->GetFontCollection(&collection)) || !collection) {
    SafeRelease(collection.P);
    if (!DWriteFactory || FAILED(DWriteFactory->GetSystemFontCollection(&collection, FALSE)) || !collection)
      return;
  }
  UINT32 index = 0;
  BOOL exists = FALSE;
  if (FAILED(collection->FindFamilyName(name, &index, &exists)) || !exists)
    return;
  TReleaser<IDWriteFontFamily> family;
  TReleaser<IDWriteFont> dwFont;
  TReleaser<IDWriteFontFace> face;
  if (FAILED(collection->GetFontFamily(index, &family)) ||
      FAILED(family->GetFirstMatchingFont(format->GetFontWeight(), format->GetFontStretch(), format->GetFontStyle(),
                                          &dwFont)) ||
      FAILED(dwFont->CreateFontFace(&face)))
    return;
  const std::wstring wide = Utf8ToWide(text);
  std::vector<UINT32> codePoints;
  for (size_t i = 0; i < wide.size(); ++i) {
    const uint32_t c = wide[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000) {
      codePoints.push_back((c - 0xD800) * 1024 + (wide[i + 1] - 0xDC00) + 0x10000);
      ++i;
    } else {
      codePoints.push_back(c);
    }
  }
  std::vector<UINT16> glyphs(codePoints.size());
  if (FAILED(face->GetGlyphIndices(codePoints.data(), static_cast<UINT32>(codePoints.size()), glyphs.data())))
    return;
  TReleaser<ID2D1PathGeometry> outline;
  if (FAILED(Factory->CreatePathGeometry(&outline)))
    return;
  TReleaser<ID2D1GeometrySink> sink;
  if (FAILED(outline->Open(&sink)))
    return;
  if (FAILED(face->GetGlyphRunOutline(format->GetFontSize(), glyphs.data(), nullptr, nullptr,
                                      static_cast<UINT32>(glyphs.size()), FALSE, FALSE, sink.P)))
    return;
  if (FAILED(sink->Close()))
    return;
  D2D1_MATRIX_3X2_F saved;
  Target->GetTransform(&saved);
  D2D1_MATRIX_3X2_F moved = saved;
  moved._31 = saved._31 + baseline * saved._21 + x * saved._11;
  moved._32 = saved._32 + baseline * saved._22 + x * saved._12;
  Target->SetTransform(&moved);
  SetBrushColour(colour);
  Target->DrawGeometry(outline.P, Brush, strokeWidth, nullptr);
  Target->SetTransform(&saved);
}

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
      1.0f, D2D1_MATRIX_3X2_F{tileWidth / static_cast<float>(img->Width), 0, 0,
                              tileHeight / static_cast<float>(img->Height), x, y}};
  TReleaser<ID2D1BitmapBrush> brush;
  if (FAILED(Target->CreateBitmapBrush(img->Bitmap, &bbp, &brp, &brush)))
    return;
  float r[4];
  SnapRect(areaX, areaY, areaWidth, areaHeight, r);
  const D2D1_RECT_F area{r[0], r[1], r[2], r[3]};
  Target->FillRectangle(&area, brush.P);
}

} // namespace lorimand

// The Direct2D canvas: the shared device and its render target, the frame, the save
// stack with clips and layers, transforms, and paths. Brushes and shapes stand in
// Velloma.Canvas.D2D.Brushes.Win32.cpp, text in .Text.Win32.cpp, images in
// .Images.Win32.cpp.

#include "Velloma/View/Velloma.Canvas.D2D.Internal.h"

namespace lorimand {

namespace {

// The Direct2D objects every canvas of the GUI thread draws with: the factories and one
// device-context render target with its brush. Under Wine each render target brings a
// Direct3D device of its own, which takes the better part of a second to make, so the
// canvases share one; a canvas that must draw while another draws on the shared target
// (a paint inside a paint) makes a target of its own. Holds a reference to each object
// while any canvas lives.
struct TSharedDevice {
  // Counts the living canvases of this thread: the first constructor makes the factories, and the
  // destructor that brings the count back to zero releases everything.
  int32_t Users = 0;
  ID2D1Factory* Factory = nullptr;
  IDWriteFactory* DWriteFactory = nullptr;
  IWICImagingFactory* WicFactory = nullptr;
  ID2D1DCRenderTarget* DCTarget = nullptr;
  ID2D1SolidColorBrush* Brush = nullptr;
  const void* DrawingCanvas = nullptr;  // the canvas between BeginDraw and EndDraw on DCTarget
};

// One set per thread, because the Direct2D factory is created single-threaded and must not be used
// from several threads at once. A canvas must therefore be destroyed on the thread that made it,
// or the wrong count goes down.
thread_local TSharedDevice SharedDevice;

// Takes a reference for a second holder of the same object. Null passes through, so a factory that
// could not be made is handed on as null.
template <class T>
T* Referenced(T* p) {
  if (p)
    p->AddRef();
  return p;
}

// Gives up only the shared references. A canvas still holding the old target keeps it alive until
// its own ReleaseTarget, so the old address cannot be reused meanwhile and BeginDraw can tell old
// from new by comparing pointers.
void ReleaseSharedTarget() {
  SafeRelease(SharedDevice.Brush);
  SafeRelease(SharedDevice.DCTarget);
  SharedDevice.DrawingCanvas = nullptr;
}

} // namespace

TVellomaD2DCanvas::TVellomaD2DCanvas() {
  TSharedDevice& shared = SharedDevice;
  // Only the first canvas tries to make the factories. If one fails it stays null for later
  // canvases too, until the count has gone back to zero and a new first canvas tries again.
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
  // The result is not checked: without a target the canvas still exists, HasTarget answers false,
  // and BeginDraw tries to create the target again.
  CreateTarget();
}

TVellomaD2DCanvas::~TVellomaD2DCanvas() {
  ReleasePath();
  // One at a time: an SVG image frees the images its document loaded as it goes.
  while (!Images.empty())
    Images.extract(Images.begin());
  Fonts.clear();
  // Must come before the factories are released below, and before the user count goes down, so
  // that this canvas has dropped its own references by the time the last one clears the shared
  // set.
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

// Either joins the shared target or makes a new one, which becomes the shared one if there is none
// yet and this canvas is not private. Expects Target, DCTarget and Brush to be empty, as
// ReleaseTarget leaves them, since it overwrites them without releasing.
bool TVellomaD2DCanvas::CreateTarget() {
  if (!Factory)
    return false;
  TSharedDevice& shared = SharedDevice;
  if (shared.DCTarget && shared.Factory == Factory && !Private) {
    DCTarget = Referenced(shared.DCTarget);
    // Target and DCTarget are the same object under two interfaces, each with its own reference,
    // because ReleaseTarget releases both.
    Target = Referenced<ID2D1RenderTarget>(DCTarget);
    Brush = Referenced(shared.Brush);
    return true;
  }
  D2D1_RENDER_TARGET_PROPERTIES props{};
  props.type = D2D1_RENDER_TARGET_TYPE_DEFAULT;
  // Device-context render targets accept only this BGRA layout, with premultiplied or ignored
  // alpha.
  props.pixelFormat = D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED};
  // At 96 dpi one Direct2D unit is one pixel, so the scaling for the screen comes solely from the
  // Scale transform set in BeginDraw.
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
  // A private target is never published here: it exists because the shared one was busy, and other
  // canvases must not start drawing on it.
  if (!Private && !shared.DCTarget && shared.Factory == Factory) {
    shared.DCTarget = Referenced(DCTarget);
    shared.Brush = Referenced(Brush);
  }
  return true;
}

// Drops the target and everything made on it; image sources (device independent) stay.
void TVellomaD2DCanvas::ReleaseTarget() {
  // The atlas pages and image bitmaps belong to the target that made them and cannot be drawn on
  // another, so they go with it. An image keeps its entry and its source.
  ReleaseAtlas();
  for (auto& entry : Images)
    SafeRelease(entry.second->Bitmap);
  // Checked before DCTarget is released, while the pointers can still be compared. A mark left
  // behind would make other canvases believe the shared target is busy and turn private.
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

// The one solid brush is recoloured for each drawing, so call this directly before the drawing
// call that uses it; the colour of an earlier call must not be relied on.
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

// Yields left, top, right and bottom, not a width and height. The edges are snapped rather than
// the size, so two boxes that meet at one coordinate still meet after rounding, with neither gap
// nor overlap.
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
  // Reached with no target after either release above, or when an earlier creation failed. After
  // the first release CreateTarget joins the current shared target or founds a new one; after the
  // second, Private makes it build a separate one.
  if (!Target && !CreateTarget())
    return;
  StateCount = 0;
  Run = TTextRun{};
  const double started = Seconds();
  // The frame covers Width by Height pixels from the corner of the device context, so SetSize has
  // to be called before BeginDraw to affect this frame.
  RECT rect{0, 0, Width, Height};
  // Binding must come before the target's BeginDraw. When it fails, Drawing stays false and the
  // matching EndDraw returns at once.
  if (FAILED(DCTarget->BindDC(reinterpret_cast<HDC>(dc), &rect)))
    return;
  Target->BeginDraw();
  ++Frames.Frames;
  Frames.Pixels += int64_t(Width) * Height;
  Frames.BeginSeconds += Seconds() - started;
  Drawing = true;
  // Marked only once the frame has really begun, so a failed bind does not leave the shared target
  // looking busy.
  if (DCTarget == shared.DCTarget)
    shared.DrawingCanvas = this;
  Target->SetAntialiasMode(D2D1_ANTIALIAS_MODE_PER_PRIMITIVE);
  Target->SetTextAntialiasMode(D2D1_TEXT_ANTIALIAS_MODE_CLEARTYPE);
  // Replaces whatever transform the previous frame, perhaps another canvas's, left on the target.
  // With Scale 1.5, a point at x = 100 lands on pixel 150.
  const D2D1_MATRIX_3X2_F m = Matrix(Scale, 0, 0, Scale, 0, 0);
  Target->SetTransform(&m);
}

void TVellomaD2DCanvas::EndDraw() {
  if (!Target || !Drawing)
    return;
  // Gathered words have to be drawn while the frame is open and before the clips and transforms
  // they were gathered under are undone.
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
  // The real EndDraw above has already run, so the frame is properly finished and only its answer
  // is replaced. The flag works once.
  if (SimulateDeviceLoss) {
    SimulateDeviceLoss = false;
    hr = static_cast<HRESULT>(D2DERR_RECREATE_TARGET);
  }
  if (hr == static_cast<HRESULT>(D2DERR_RECREATE_TARGET)) {
    // The device is gone: the target and all it made are useless. Make new ones and
    // have the window paint again.
    ReleasePath();
    // The shared references must go first; otherwise CreateTarget below would find the lost target
    // still shared and join it again. Other canvases notice the change at their next BeginDraw.
    if (DCTarget && DCTarget == SharedDevice.DCTarget)
      ReleaseSharedTarget();
    ReleaseTarget();
    if (CreateTarget()) {
      ++Recreations;
      // Called last, when the new target is in place and neither Drawing nor DrawingCanvas is set,
      // so the handler may start a new frame.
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
  // The counts start at zero for each level: they cover only what is pushed after this save, which
  // is exactly what the matching RestoreState has to pop.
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
  // Puts the saved matrix back as a whole instead of undoing single transforms, so any number of
  // Transform calls since the save is cancelled.
  const D2D1_MATRIX_3X2_F m = Matrix(s.Matrix[0], s.Matrix[1], s.Matrix[2], s.Matrix[3], s.Matrix[4], s.Matrix[5]);
  Target->SetTransform(&m);
}

// Notes a clip just pushed on the innermost saved level, so that RestoreState pops it. Code that
// pushes a clip on the target must call this, since Direct2D requires pushes and pops to balance
// before EndDraw.
void TVellomaD2DCanvas::PushClipCounted() {
  if (StateCount > 0)
    ++States[static_cast<size_t>(StateCount - 1)].ClipCount;
}

void TVellomaD2DCanvas::PushLayerCounted() {
  if (StateCount > 0)
    ++States[static_cast<size_t>(StateCount - 1)].LayerCount;
}

// Multiplies the new matrix in front of the current one, so the new transform works in the current
// coordinates. With a current scale of 2, a move by dx = 10 gives _31 = 0 + 10 * 2 = 20 pixels.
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
  // The ClearType option lets text inside the layer keep its ClearType rendering. The mask layer
  // in PushMask goes without it.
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
  // The layer is already gone, so RestoreState must not pop it again. Pop at the same save depth
  // as the push, or the count of another level is changed.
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
  // Turns byte 2 of each pixel, red in BGRA order, into the alpha of a black pixel: 10, 20, 200,
  // 255 becomes 0, 0, 0, 200, which lets about 78% through. The source's own alpha is discarded.
  // Byte 2 must be copied before it is cleared, and zero colours are valid premultiplied values
  // for every alpha.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i + 3] = pixels[i + 2];
    pixels[i] = pixels[i + 1] = pixels[i + 2] = 0;
  }
  D2D1_BITMAP_PROPERTIES bp{D2D1_PIXEL_FORMAT{DXGI_FORMAT_B8G8R8A8_UNORM, D2D1_ALPHA_MODE_PREMULTIPLIED}, 96, 96};
  TReleaser<ID2D1Bitmap> bitmap;
  if (FAILED(Target->CreateBitmap(D2D1_SIZE_U{w, h}, pixels.data(), w * 4, &bp, &bitmap)))
    return;
  // Clamping repeats the edge pixels outward, so anything drawn beyond the mask's rectangle gets
  // the alpha of the nearest edge.
  D2D1_BITMAP_BRUSH_PROPERTIES bbp{D2D1_EXTEND_MODE_CLAMP, D2D1_EXTEND_MODE_CLAMP,
                                   D2D1_BITMAP_INTERPOLATION_MODE_LINEAR};
  // Stretches the mask to the requested size and moves it to x, y: an image 100 pixels wide shown
  // 50 wide is scaled by 0.5.
  D2D1_BRUSH_PROPERTIES brp{1.0f, Matrix(width / w, 0, 0, height / h, x, y)};
  TReleaser<ID2D1BitmapBrush> brush;
  if (FAILED(Target->CreateBitmapBrush(bitmap.P, &bbp, &brp, &brush)))
    return;
  const D2D1_LAYER_PARAMETERS p = LayerParameters(1000000, nullptr, 1.0f, brush.P, D2D1_LAYER_OPTIONS_NONE);
  Target->PushLayer(&p, nullptr);
  PushLayerCounted();
}

// --- paths ---------------------------------------------------------------------------

void TVellomaD2DCanvas::ReleasePath() {
  // A sink still present means the path was never finished. Direct2D wants an open figure ended
  // before Close, and the result of Close does not matter here because the path is dropped.
  if (Sink) {
    if (FigureOpen)
      Sink->EndFigure(D2D1_FIGURE_END_OPEN);
    Sink->Close();
  }
  FigureOpen = false;
  SafeRelease(Sink);
  SafeRelease(Path);
}

// Starts afresh: an unfinished earlier path is thrown away. Path and Sink are either both set
// afterwards or both null.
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

// Begins a path on its own when none is being built, for instance after a fill has released the
// last one. A figure still open is ended without a closing line, so one path can hold several
// figures.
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

// Ignored unless a figure is open. ClosePath ends the figure, so a further line needs a MoveTo
// first.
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

// Finishes the geometry, which Direct2D can draw or measure only after its sink is closed. If
// closing fails Path becomes null, and the callers' checks of Path then skip the drawing.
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

// Returns a new style that the caller must release, or null on failure; DrawGeometry takes null as
// its default solid stroke.
ID2D1StrokeStyle* TVellomaD2DCanvas::CurrentStrokeStyle(float width) {
  if (!Factory)
    return nullptr;
  const D2D1_CAP_STYLE cap = LineCap == lcRound    ? D2D1_CAP_STYLE_ROUND
                             : LineCap == lcSquare ? D2D1_CAP_STYLE_SQUARE
                                                   : D2D1_CAP_STYLE_FLAT;
  const D2D1_LINE_JOIN join = LineJoin == ljRound   ? D2D1_LINE_JOIN_ROUND
                              : LineJoin == ljBevel ? D2D1_LINE_JOIN_BEVEL
                                                    : D2D1_LINE_JOIN_MITER_OR_BEVEL;
  // Direct2D measures dashes in stroke widths, hence the divisions: a pattern of 6, 3 with offset
  // 4 at width 2 becomes 3, 1.5 with offset 2. A width of zero falls back to solid and so never
  // divides.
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
  // Released even when nothing was drawn, for example with a fully transparent colour, so the next
  // MoveTo starts a new path instead of adding to this one.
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

// Draws both from one geometry, which separate FillPath and StrokePath calls could not do, as the
// first would release the path. The fill goes first so that the inner half of the stroke lies over
// it.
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

// Drops the path undrawn. Gathered words need no flush here, because nothing reaches the target.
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
    // For an empty path GetBounds answers a rectangle whose left is greater than its right, so no
    // clip is pushed for it. The clip and the layer are counted separately, since each needs its
    // own kind of pop.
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

// The shared end of both gradient strokes. The sink must already be closed by the caller, and the
// path is released even if the brush could not be made.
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

} // namespace lorimand

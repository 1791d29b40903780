/*
 * Shows one HTML or SVG text in a zoomable, scrolling view and turns host events into calls on the
 * document. Reload builds either an SVG renderer or a document from the text. PaintRect lays the
 * document out when FNeedsLayout is set, draws it moved up by FScrollY and records the content
 * height that scrolling is clamped to. Layout and scrolling work in CSS pixels, and ZoomScale
 * converts to and from the host's device pixels. Input handlers hold a TEventScope, which keeps a
 * document replaced during an event alive until the event ends.
 */
#include "Velloma/View/Velloma.HtmlView.Base.h"

#include "Forms/Forms.ExtCtrls.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Base/Velloma.StringUtils.h"
#include "Velloma/Svg/Velloma.SvgRenderer.Canvas.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 4.0;
constexpr uint32_t kTimerIntervalMs = 50;
// Wheel input right after an in-page anchor jump is swallowed until it pauses this long.
constexpr uint64_t kAnchorJumpWheelPauseMs = 200;
constexpr float kLineStep = TVellomaHtmlViewCore::LineStep;

// Under the default rounding mode ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
float RoundHalfEven(double v) { return static_cast<float>(std::nearbyint(v)); }

float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// Whether anything of the laid-out page stays put while the page scrolls (fixed boxes,
// fixed backgrounds): then moving the pixels on screen would move it too.
bool HasFixedContent(const TVellomaRenderItem& root) {
  // An explicit stack replaces recursion, so deep nesting costs heap memory and not call stack. A
  // box without an element is not tested itself, but its children still are.
  std::vector<const TVellomaRenderItem*> stack{&root};
  while (!stack.empty()) {
    const TVellomaRenderItem* b = stack.back();
    stack.pop_back();
    if (const TVellomaElement* e = b->Element) {
      const TVellomaCssProperties& css = e->Css();
      if (css.Position == cpFixed)
        return true;
      if (css.Background)
        for (int32_t a : css.Background->Attachments)
          if (a == 1)  // fixed
            return true;
    }
    for (const auto& child : b->Children)
      stack.push_back(child.get());
  }
  return false;
}

} // namespace

// The native container as the view uses it: form controls paint on the view's canvas,
// blink with the view's caret and reach the clipboard through the view's host.
class TVellomaViewContainer : public TVellomaNativeContainer {
public:
  TVellomaViewContainer(TVellomaCanvas* canvas, TVellomaHtmlViewCore& core)
      : TVellomaNativeContainer(canvas), FViewCanvas(canvas), FCore(core) {}
  TVellomaCanvas* ControlCanvas() override { return FViewCanvas; }
  bool CaretVisible() override { return FCore.CaretVisible(); }
  std::string GetClipboardText() override { return FCore.OnGetClipboardText ? FCore.OnGetClipboardText() : ""; }
  void SetClipboardText(std::string_view text) override {
    if (FCore.OnSetClipboardText)
      FCore.OnSetClipboardText(std::string(text));
  }

private:
  TVellomaCanvas* FViewCanvas;
  TVellomaHtmlViewCore& FCore;
};

// The container gets a reference to this object while it is still being built, so its constructor
// may store the reference but must not call through it. Both timers start disabled and run only
// for automatic scrolling or a fade.
TVellomaHtmlViewCore::TVellomaHtmlViewCore(TVellomaCanvas* canvas)
    : FCanvas(canvas), FContainer(std::make_unique<TVellomaViewContainer>(canvas, *this)) {
  FAutoScrollTimer = std::make_unique<TTimer>(nullptr);
  FAutoScrollTimer->SetEnabled(false);
  FAutoScrollTimer->SetInterval(kTimerIntervalMs);
  FAutoScrollTimer->SetOnTimer([this](TObject*) { AutoScrollTimerTick(); });
  FFadeTimer = std::make_unique<TTimer>(nullptr);
  FFadeTimer->SetEnabled(false);
  FFadeTimer->SetInterval(kTimerIntervalMs);
  FFadeTimer->SetOnTimer([this](TObject*) { FadeTimerTick(); });
  FContainer->OnAnchorClicked = [this](const std::string& url) { HandleAnchorClick(url); };
  FContainer->OnElementClicked = [this](TVellomaElement* element) { return DoElementClick(element); };
  FContainer->OnFetchUrl = [this](const std::string& url, std::vector<uint8_t>& bytes) {
    return DoFetchUrl(url, bytes);
  };
}

TVellomaHtmlViewCore::~TVellomaHtmlViewCore() {
  // The timers go first so that no tick meets a half-destroyed view. The container goes last
  // because the documents were created with a raw pointer to it.
  FAutoScrollTimer.reset();
  FFadeTimer.reset();
  FSvgRenderer.reset();
  FDocument.reset();
  FRetiredDocuments.clear();
  FContainer.reset();
}

// --- loading ------------------------------------------------------------------------

void TVellomaHtmlViewCore::LoadHtml(const std::string& html, const std::string& baseUrl) {
  FBaseUrl = baseUrl;
  FContainer->SetBaseUrl(baseUrl);
  // Unlike the setters below, which also end in Reload, a newly loaded page drops the container's
  // CSS cache.
  FContainer->ClearCssCache();
  FText = html;
  Reload();
}

// Breaks at CR, LF or the pair CR LF, which counts once: "a", CR LF, LF, "b" gives "a", "" and
// "b". A break at the very end adds no empty line, and empty text gives an empty list.
std::vector<std::string> TVellomaHtmlViewCore::Lines() const {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < FText.size()) {
    size_t end = FText.find_first_of("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(FText.substr(start));
      break;
    }
    lines.push_back(FText.substr(start, end - start));
    start = end + ((FText[end] == '\r' && end + 1 < FText.size() && FText[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

// Every line, the last included, gets a line feed, so Lines returns the same list as long as no
// line contains a break itself. The page is reloaded even when the text is unchanged.
void TVellomaHtmlViewCore::SetLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  FText = std::move(text);
  Reload();
}

void TVellomaHtmlViewCore::SetBaseUrl(const std::string& url) {
  if (url == FBaseUrl)
    return;
  FBaseUrl = url;
  FContainer->SetBaseUrl(url);
  Reload();
}

void TVellomaHtmlViewCore::SetUserCss(const std::string& css) {
  if (css == FUserCss)
    return;
  FUserCss = css;
  Reload();
}

void TVellomaHtmlViewCore::ReloadIfText() {
  if (!FText.empty())
    Reload();
}

// Events can nest when a callback feeds in another one, so only the outermost scope frees the
// retired documents.
TVellomaHtmlViewCore::TEventScope::~TEventScope() {
  if (--FCore.FEventDepth == 0)
    FCore.FRetiredDocuments.clear();
}

// During an event the old document may still be on the call stack, for example when OnElementClick
// loads another page. It is then parked in FRetiredDocuments and not deleted. Either way FDocument
// is null afterwards.
void TVellomaHtmlViewCore::ReleaseDocument() {
  if (FEventDepth > 0 && FDocument)
    FRetiredDocuments.push_back(std::move(FDocument));
  FDocument.reset();
}

void TVellomaHtmlViewCore::Reload() {
  FSvgRenderer.reset();
  ReleaseDocument();
  // The host hears of the reset only if there was something to reset. The height stays 0 until the
  // next paint has laid out the new document.
  if (FScrollY != 0 || FContentHeight != 0) {
    FScrollY = 0;
    FContentHeight = 0;
    if (OnScrollChanged)
      OnScrollChanged(Owner);
  }
  FNeedsLayout = true;
  StopAutoScroll();
  FMouseDownInDocument = FSelectingWords = FDraggingThumb = false;
  if (!FText.empty() && FCanvas) {
    if (IsBinaryContent(FText)) {
      // The old content is already gone here, so the repaint is requested before the exception
      // leaves; otherwise the old picture would stay on screen.
      InvalidateHost();
      throw EVellomaBinaryContent();
    }
    if (IsSvgDocument(FText)) {
      auto renderer = std::make_unique<TVellomaSvgCanvasRenderer>(FCanvas);
      float w = 0, h = 0;
      // An SVG that fails to load leaves neither renderer nor document, and the view then paints
      // only its background.
      if (renderer->LoadSvg(FText, w, h))
        FSvgRenderer = std::move(renderer);
    } else {
      if (OnBeforeParse)
        OnBeforeParse(Owner);
      FContainer->SetBaseUrl(FBaseUrl);
      FContainer->ViewportWidth = RoundHalfEven(ViewportWidth());
      FContainer->ViewportHeight = RoundHalfEven(ViewportHeight());
      FDocument = TVellomaDocument::CreateFromString(FText, FContainer.get(), "", FUserCss);
      // A document that rebuilds itself invalidates the layout, and this callback is how the view
      // learns that it must run Render again.
      if (FDocument)
        FDocument->OnRebuilt = [this](TVellomaDocument*) { DocumentChanged(); };
      if (OnAfterParse)
        OnAfterParse(Owner);
    }
  }
  InvalidateHost();
}

// --- view state ---------------------------------------------------------------------

float TVellomaHtmlViewCore::ZoomScale() const {
  // User zoom times the host's scale: zoom 1.5 on a host scale of 1.25 gives 1.875 device pixels
  // per CSS pixel. A missing, zero or negative host scale counts as 1, which keeps the divisions
  // by this value away from zero.
  const double scale = OnGetScale ? static_cast<double>(OnGetScale()) : 1.0;
  return static_cast<float>(FZoom * (scale > 0 ? scale : 1.0));
}

float TVellomaHtmlViewCore::ClientWidth() const { return OnGetClientWidth ? OnGetClientWidth() : 0.0f; }
float TVellomaHtmlViewCore::ClientHeight() const { return OnGetClientHeight ? OnGetClientHeight() : 0.0f; }
float TVellomaHtmlViewCore::ViewportWidth() const { return static_cast<float>(double(ClientWidth()) / ZoomScale()); }
float TVellomaHtmlViewCore::ViewportHeight() const {
  return static_cast<float>(double(ClientHeight()) / ZoomScale());
}

// The content height comes from the last layout, so this is 0 between a reload and the next paint,
// and also when the page fits the view.
float TVellomaHtmlViewCore::MaxScroll() const {
  return std::max(0.0f, static_cast<float>(double(FContentHeight) - ViewportHeight()));
}

// Rounds to whole CSS pixels: at a scale of 1.5, device pixel 100 becomes 67.
int32_t TVellomaHtmlViewCore::ToCss(int32_t v) const {
  return static_cast<int32_t>(std::nearbyint(double(v) / ZoomScale()));
}

void TVellomaHtmlViewCore::SetZoom(double value) {
  value = std::clamp(value, kMinZoom, kMaxZoom);
  if (value == FZoom)
    return;
  FZoom = value;
  if (FCanvas)
    FCanvas->SetScale(ZoomScale());
  // Zoom changes the width available to the page, so scaling the old layout is not enough: at a
  // host scale of 1, a client 1200 pixels wide is 1200 CSS pixels at zoom 1 but 600 at zoom 2.
  FNeedsLayout = true;
  InvalidateHost();
}

// Takes the position as it is, so callers clamp it to 0..MaxScroll first. It asks for a repaint
// only when the hover state changed; showing the moved content is left to the caller, as
// ScrollAndRepaint does.
void TVellomaHtmlViewCore::SetScrollY(float value) {
  if (value == FScrollY)
    return;
  const float old = FScrollY;
  FScrollY = value;
  // The content moved under a pointer that stayed put: hover and cursor follow it.
  if (FDocument) {
    if (FDocument->OnPageScrolled(0, static_cast<float>(double(value) - old)))
      InvalidateHost();
    UpdateCursor();
  }
  if (OnScrollChanged)
    OnScrollChanged(Owner);
}

bool TVellomaHtmlViewCore::AutoScrolling() const { return FAutoScrollTimer->Enabled(); }
bool TVellomaHtmlViewCore::FadeRunning() const { return FFadeTimer->Enabled(); }

void TVellomaHtmlViewCore::InvalidateHost() {
  if (OnInvalidate)
    OnInvalidate();
}

// --- host events --------------------------------------------------------------------

void TVellomaHtmlViewCore::Resize() {
  // The container carries the viewport size, so it is updated before the media queries are
  // checked. Only a changed result costs a rebuild of the document; otherwise a new layout is
  // enough.
  FContainer->ViewportWidth = RoundHalfEven(ViewportWidth());
  FContainer->ViewportHeight = RoundHalfEven(ViewportHeight());
  if (FDocument && FDocument->MediaQueriesChanged())
    FDocument->Rebuild();
  FNeedsLayout = true;
  InvalidateHost();
}

void TVellomaHtmlViewCore::DocumentChanged() {
  FNeedsLayout = true;
  InvalidateHost();
}

void TVellomaHtmlViewCore::Paint(TVellomaCanvasDC dc) {
  PaintRect(dc, 0, 0, static_cast<int32_t>(ClientWidth()), static_cast<int32_t>(ClientHeight()));
}

// Paints the part of the view given in device pixels. Layout still uses the size of the whole
// view, so a strip shows the same page as a full paint.
void TVellomaHtmlViewCore::PaintRect(TVellomaCanvasDC dc, int32_t px, int32_t py, int32_t pw, int32_t ph) {
  if (OnBeforePaint)
    OnBeforePaint(Owner);
  if (FCanvas) {
    const float zs = ZoomScale();
    FCanvas->SetScale(zs);
    FCanvas->BeginDraw(dc);
    try {
      const float w = ViewportWidth();
      const float h = ViewportHeight();
      const float wi = RoundHalfEven(w);
      // The part of the view being painted, in CSS pixels; the canvas's origin is its
      // top-left corner.
      const TVellomaPosition part{static_cast<float>(px / double(zs)), static_cast<float>(py / double(zs)),
                                  static_cast<float>(pw / double(zs)), static_cast<float>(ph / double(zs))};
      if (px != 0 || py != 0)
        FCanvas->Transform(1, 0, 0, 1, -part.X, -part.Y);
      TVellomaWebColor background = TVellomaWebColor::Create(255, 255, 255);
      if (OnGetBackgroundColor)
        background = OnGetBackgroundColor();
      FCanvas->FillRect(part, background);
      if (FSvgRenderer) {
        FSvgRenderer->DrawAt(0, 0, w, h);
      } else if (FDocument) {
        // Layout waits for the paint, so several changes between two paints cost a single Render.
        if (FNeedsLayout) {
          FContainer->ViewportWidth = wi;
          FContainer->ViewportHeight = RoundHalfEven(h);
          FDocument->Render(wi);
          const float height = FDocument->Height();
          // Cleared before OnScrollChanged is called below, so that a layout request made by the
          // host in that callback survives until the next paint.
          FNeedsLayout = false;
          FFixedContent = FDocument->RootRender() && HasFixedContent(*FDocument->RootRender());
          if (height != FContentHeight) {
            FContentHeight = height;
            if (OnScrollChanged)
              OnScrollChanged(Owner);
          }
        }
        FDocument->Draw(FCanvas, 0, -FScrollY, &part);
        if (!HostDrawsScrollbar)
          DrawScrollbar(w, h);
      }
    } catch (...) {
      // Every BeginDraw gets its EndDraw, even when drawing throws. OnAfterPaint is not called in
      // that case.
      FCanvas->EndDraw();
      throw;
    }
    FCanvas->EndDraw();
  }
  if (OnAfterPaint)
    OnAfterPaint(Owner);
}

// --- overlay scroll bar -------------------------------------------------------------

bool TVellomaHtmlViewCore::ScrollbarVisible() const {
  // Mode 0 has no fade, mode 2 shows the bar until its opacity has faded to 0, and other values
  // hide it.
  switch (FScrollbar.Mode) {
    case 0:
      return true;
    case 2:
      return FScrollbarOpacity > 0;
    default:
      return false;
  }
}

// Returns false when the page fits the view. Example with a view of 600, content of 2400, margin 2
// and a smaller minimum thumb: the track is 596 and the thumb 596 * 600 / 2400 = 149. At scroll
// position 900 of 1800 the thumb is halfway along its free travel of 447, so its top is 223.5 + 2
// = 225.5.
bool TVellomaHtmlViewCore::ThumbGeometry(float& trackLength, float& thumbLength, float& thumbTop) const {
  const double h = ViewportHeight();
  if (!(h < FContentHeight))
    return false;
  const double m = FScrollbar.Margin;
  trackLength = static_cast<float>(h - 2 * m);
  thumbLength =
      static_cast<float>(std::max<double>(FScrollbar.MinThumbSize, h / FContentHeight * double(trackLength)));
  const double s = double(FContentHeight) - h;
  thumbTop = static_cast<float>(s > 0 ? double(FScrollY) / s * (double(trackLength) - thumbLength) + m : m);
  return true;
}

void TVellomaHtmlViewCore::DrawScrollbar(float w, float h) {
  (void)h;
  float t = 0, l = 0, y = 0;
  if (!FDocument || !ScrollbarVisible() || !ThumbGeometry(t, l, y))
    return;
  const float b = static_cast<float>(FScrollbar.Width);
  const float m = static_cast<float>(FScrollbar.Margin);
  const float x = static_cast<float>(double(w) - b - m);
  // Only the fading mode scales the alpha: 200 at opacity 0.5 becomes 100.
  auto faded = [this](TVellomaWebColor c) {
    if (FScrollbar.Mode == 2)
      c.Alpha = static_cast<uint8_t>(std::clamp(std::nearbyint(c.Alpha * double(FScrollbarOpacity)), 0.0, 255.0));
    return c;
  };
  if (FScrollbar.TrackColor.Alpha > 0)
    FCanvas->FillRect(TVellomaPosition{x, m, b, t}, faded(FScrollbar.TrackColor));
  TVellomaBorderRadii radii;
  radii.TopLeftX = radii.TopLeftY = radii.TopRightX = radii.TopRightY = b / 2;
  radii.BottomRightX = radii.BottomRightY = radii.BottomLeftX = radii.BottomLeftY = b / 2;
  FCanvas->FillBox(TVellomaPosition{x, y, b, l}, radii, faded(FScrollbar.ThumbColor));
}

// Lets a host draw the bar itself when HostDrawsScrollbar is set. The conditions and geometry
// repeat those of DrawScrollbar, so a change to one belongs in the other too. When it returns
// false, the picture is left untouched.
bool TVellomaHtmlViewCore::ScrollbarPicture(TVellomaScrollbarPicture& picture) const {
  float t = 0, l = 0, y = 0;
  if (!FDocument || !ScrollbarVisible() || !ThumbGeometry(t, l, y))
    return false;
  // What DrawScrollbar draws, in device pixels.
  const double zs = ZoomScale();
  const double b = FScrollbar.Width, m = FScrollbar.Margin;
  const double x = double(ViewportWidth()) - b - m;
  auto faded = [this](TVellomaWebColor c) {
    if (FScrollbar.Mode == 2)
      c.Alpha = static_cast<uint8_t>(std::clamp(std::nearbyint(c.Alpha * double(FScrollbarOpacity)), 0.0, 255.0));
    return c;
  };
  auto device = [zs](double px, double py, double pw, double ph) {
    return TVellomaPosition{static_cast<float>(px * zs), static_cast<float>(py * zs), static_cast<float>(pw * zs),
                            static_cast<float>(ph * zs)};
  };
  picture.Track = device(x, m, b, t);
  picture.TrackColor = faded(FScrollbar.TrackColor);
  picture.Thumb = device(x, y, b, l);
  picture.Radius = static_cast<float>(b / 2 * zs);
  picture.ThumbColor = faded(FScrollbar.ThumbColor);
  return true;
}

// Example: a client width of 800, a bar of 8 with margin 2 and a scale of 1.5 take 12 * 1.5 = 18
// device pixels, so left is 782 - 1 = 781 and width is 19.
void TVellomaHtmlViewCore::ScrollbarColumn(int32_t& left, int32_t& width) const {
  const double zs = ZoomScale();
  const double cw = ClientWidth();
  // The bar and its margin, one device pixel wider on the left for antialiasing.
  left = std::max(0, static_cast<int32_t>(std::floor(cw - (FScrollbar.Width + 2.0 * FScrollbar.Margin) * zs)) - 1);
  width = std::max(0, static_cast<int32_t>(std::ceil(cw)) - left);
}

void TVellomaHtmlViewCore::InvalidateScrollbar() {
  if (OnInvalidateScrollbar)
    OnInvalidateScrollbar();
  else
    InvalidateHost();
}

void TVellomaHtmlViewCore::ScrollAndRepaint(float target) {
  const float old = FScrollY;
  SetScrollY(target);
  if (target == old)
    return;
  // Moving the pixels already on screen works only while the layout is current and nothing is
  // fixed to the view. The bar does not travel with the content, so its column is repainted
  // separately.
  if (OnScrollContent && FDocument && !FNeedsLayout && !FFixedContent) {
    OnScrollContent(old, target);
    InvalidateScrollbar();
  } else {
    InvalidateHost();
  }
}

// Brings a fading bar back to full opacity and stops the timer. It does not restart the fade;
// StartScrollbarFade has to be called for that.
void TVellomaHtmlViewCore::ShowScrollbar() {
  if (FScrollbar.Mode != 2)
    return;
  FFadeTimer->SetEnabled(false);
  if (FScrollbarOpacity < 1) {
    FScrollbarOpacity = 1;
    InvalidateScrollbar();
  }
}

void TVellomaHtmlViewCore::StartScrollbarFade() {
  if (FScrollbar.Mode != 2)
    return;
  // No fade starts while the pointer is over the bar or drags the thumb. The mouse handlers call
  // this again when either ends.
  if (FScrollbarOpacity > 0 && !FHoverScrollbar && !FDraggingThumb) {
    FFadeTimer->SetInterval(kTimerIntervalMs);
    FFadeTimer->SetEnabled(true);
  }
}

void TVellomaHtmlViewCore::FadeTimerTick() {
  if (FHoverScrollbar || FDraggingThumb) {
    FFadeTimer->SetEnabled(false);
    return;
  }
  // From full opacity, steps of 0.1 every 50 ms hide the bar after about half a second.
  FScrollbarOpacity = static_cast<float>(FScrollbarOpacity - 0.1f);
  if (FScrollbarOpacity <= 0) {
    FScrollbarOpacity = 0;
    FFadeTimer->SetEnabled(false);
  }
  InvalidateScrollbar();
}

// --- links and clicks ---------------------------------------------------------------

void TVellomaHtmlViewCore::HandleAnchorClick(const std::string& url) {
  // A lone "#" is not a jump within the page and goes to the host like other addresses. "#part"
  // looks up "part", and a name without a laid-out target is ignored.
  if (url.size() >= 2 && url[0] == '#') {
    if (!FDocument)
      return;
    TVellomaElement* target = FDocument->FindAnchor(url.substr(1));
    if (!target || !target->FirstRenderItem())
      return;
    // The scrolling boxes on the way bring the target into their view first; then
    // the page scrolls to where it shows (not at all for a target in a fixed box).
    TVellomaPosition shown;
    if (FDocument->ScrollIntoView(target, shown))
      SetScrollY(std::max(0.0f, std::min(shown.Y, MaxScroll())));
    // Starts the wheel pause in MouseWheel. The value 0 means no pause, which is what a host
    // without a tick counter gets.
    FLastAnchorJumpTick = OnGetTickCount ? OnGetTickCount() : 0;
    InvalidateHost();
    return;
  }
  if (OnAnchorClick)
    OnAnchorClick(Owner, url);
}

bool TVellomaHtmlViewCore::DoElementClick(TVellomaElement* element) {
  return OnElementClick ? OnElementClick(Owner, element) : false;
}

bool TVellomaHtmlViewCore::DoFetchUrl(const std::string& url, std::vector<uint8_t>& bytes) {
  bool success = false;
  if (OnFetchUrl)
    OnFetchUrl(Owner, url, bytes, success);
  return success;
}

// --- selection ----------------------------------------------------------------------

std::string TVellomaHtmlViewCore::SelectedText() const { return FDocument ? FDocument->GetSelectedText() : ""; }
bool TVellomaHtmlViewCore::HasSelection() const { return FDocument && FDocument->HasSelection(); }
void TVellomaHtmlViewCore::SelectAll() {
  if (FDocument)
    FDocument->SelectAll();
}
bool TVellomaHtmlViewCore::CaretPosition(float& x, float& y, float& height) const {
  return FDocument && FDocument->GetCaretPosition(x, y, height);
}

// --- keyboard -----------------------------------------------------------------------

void TVellomaHtmlViewCore::ScrollTo(float target) {
  // Scroll keys and the wheel share this path. The bar is shown at full opacity only if the
  // position changes, but the fade is started in either case, so a bar still visible at the end of
  // the page also disappears.
  target = Clamp(target, 0, MaxScroll());
  if (target != FScrollY) {
    ShowScrollbar();
    ScrollAndRepaint(target);
  }
  StartScrollbarFade();
}

// Returns true when the key was used. Tab moves the focus, then the document is offered the key,
// and only a key it leaves reaches the view's shortcuts and scrolling. With another order, a key
// meant for a focused field could also scroll the page.
bool TVellomaHtmlViewCore::KeyDown(uint16_t key, bool shift, bool ctrl) {
  TEventScope scope(*this);
  if (key == 0x09 && FDocument) {  // Tab
    if (shift)
      FDocument->FocusPrevious();
    else
      FDocument->FocusNext();
    ResetCaret();
    InvalidateHost();
    return true;
  }
  if (FDocument && FDocument->OnKeyDown(key, (shift ? vssShift : 0u) | (ctrl ? vssCtrl : 0u))) {
    ResetCaret();
    if (OnUpdateImeWindow)
      OnUpdateImeWindow();
    InvalidateHost();
    return true;
  }
  if (ctrl && key == 0x41) {  // Ctrl+A
    if (FDocument) {
      SelectAll();
      InvalidateHost();
    }
    return true;
  }
  if (ctrl && key == 0x43) {  // Ctrl+C
    // Without a selection the clipboard keeps its content, yet the key still counts as handled.
    if (FDocument && HasSelection() && OnSetClipboardText)
      OnSetClipboardText(SelectedText());
    return true;
  }
  if (ctrl && key == 0x30) {  // Ctrl+0
    SetZoom(1.0);
    return true;
  }
  const float h = ViewportHeight();
  switch (key) {
    case 0x24:  // Home
      ScrollTo(0);
      return true;
    case 0x23:  // End
      ScrollTo(MaxScroll());
      return true;
    case 0x21:  // Page Up
      ScrollTo(FScrollY - h);
      return true;
    case 0x22:  // Page Down
      ScrollTo(FScrollY + h);
      return true;
    case 0x20: {  // Space pages down, Shift+Space up; a text field types it
      float cx = 0, cy = 0, ch = 0;
      if (CaretPosition(cx, cy, ch))
        return false;
      ScrollTo(shift ? FScrollY - h : FScrollY + h);
      return true;
    }
    case 0x26:  // Up
      ScrollTo(FScrollY - kLineStep);
      return true;
    case 0x28:  // Down
      ScrollTo(FScrollY + kLineStep);
      return true;
    default:
      return false;
  }
}

bool TVellomaHtmlViewCore::Utf8KeyPress(const std::string& text) {
  TEventScope scope(*this);
  if (text.empty() || !FDocument || !FDocument->OnUtf8KeyPress(text))
    return false;
  ResetCaret();
  if (OnUpdateImeWindow)
    OnUpdateImeWindow();
  InvalidateHost();
  return true;
}

// --- pointer ------------------------------------------------------------------------

void TVellomaHtmlViewCore::ClearInputState() {
  // A running automatic scroll is not stopped here; its next tick finds FMouseDownInDocument false
  // and stops itself.
  FMouseDownInDocument = FSelectingWords = FDraggingThumb = false;
}

// A press is claimed in this order: scroll bar, focusable element, image or form control, and last
// text selection. The focus is requested for every button, before the test for the left one.
void TVellomaHtmlViewCore::MouseDown(bool left, bool isDouble, int32_t cx, int32_t cy) {
  TEventScope scope(*this);
  if (OnSetFocus)
    OnSetFocus();
  if (!left || !FDocument)
    return;
  const int32_t x = ToCss(cx), y = ToCss(cy);
  // The document is given both the position on the page and the position in the view, which differ
  // by the scroll position.
  const float docY = static_cast<float>(y + double(FScrollY));
  const float b = static_cast<float>(FScrollbar.Width), m = static_cast<float>(FScrollbar.Margin);
  float t = 0, l = 0, top = 0;
  // The sensitive zone includes the margin on both sides: a bar of 8 with margin 2 takes the last
  // 12 CSS pixels of the view.
  if (ScrollbarVisible() && ThumbGeometry(t, l, top) && x >= RoundHalfEven(ViewportWidth()) - b - 2 * m) {
    if (y >= top && y < top + l) {
      FDraggingThumb = true;
      // MouseMove subtracts this distance, so the thumb keeps its place under the pointer and does
      // not jump to it.
      FDragOffset = static_cast<float>(y - double(top));
      InvalidateHost();
    } else {
      const float h = ViewportHeight();
      // A press above or below the thumb moves one view height towards the pointer.
      ScrollAndRepaint(Clamp(y < top ? FScrollY - h : FScrollY + h, 0, MaxScroll()));
    }
    return;
  }
  if (FDocument->OnLButtonDown(float(x), docY, float(x), float(y)))
    InvalidateHost();
  FLastMouseX = x;
  FLastMouseY = y;
  if (TVellomaElement* focused = FDocument->FocusedElement(); focused && focused->IsFocusable()) {
    if (isDouble)
      FDocument->OnDoubleClickFocused();
    FMouseDownInDocument = true;
    ResetCaret();
    if (OnUpdateImeWindow)
      OnUpdateImeWindow();
    InvalidateHost();
    return;
  }
  // A press on an image or a form control starts no text selection.
  if (TVellomaElement* pressed = FDocument->ActiveElement(); pressed && pressed->IsReplaced())
    return;
  if (FDocument->HasSelection()) {
    FDocument->ClearSelection();
    InvalidateHost();
  }
  if (isDouble) {
    if (FDocument->SelectElementAt(float(x), docY)) {
      FSelectingWords = true;
      FMouseDownInDocument = true;
      InvalidateHost();
    }
    return;
  }
  FSelectingWords = false;
  FDocument->BeginSelection(float(x), docY);
  FMouseDownInDocument = true;
}

// Takes view coordinates and adds the current scroll position, so the automatic scroll can repeat
// the last pointer position and reach new text. A focused field handles the drag itself; otherwise
// the selection grows by element after a double click, or by position.
bool TVellomaHtmlViewCore::ExtendSelectionAt(int32_t x, int32_t y) {
  if (!FDocument)
    return false;
  const float docY = static_cast<float>(y + double(FScrollY));
  if (TVellomaElement* focused = FDocument->FocusedElement(); focused && focused->IsFocusable())
    return FDocument->OnMouseMoveFocused(float(x), docY);
  if (FSelectingWords)
    return FDocument->ExtendSelectionByElement(float(x), docY);
  return FDocument->ExtendSelection(float(x), docY);
}

void TVellomaHtmlViewCore::MouseMove(int32_t cx, int32_t cy) {
  TEventScope scope(*this);
  const int32_t x = ToCss(cx), y = ToCss(cy);
  const float h = ViewportHeight();
  if (FDraggingThumb) {
    float t = 0, l = 0, top = 0;
    if (!ThumbGeometry(t, l, top))
      return;
    const double m = FScrollbar.Margin;
    // The reverse of ThumbGeometry: with margin 2, track 596, thumb 149 and a scroll range of
    // 1800, a thumb top of 225.5 gives 223.5 / 447 * 1800 = 900. A thumb as long as the track has
    // no travel, so the target is 0 and nothing is divided by zero.
    const double newTop = std::min(std::max(m, double(y) - FDragOffset), m + t - l);
    const double s = MaxScroll();
    const float target = Clamp(static_cast<float>(l < t ? (newTop - m) / (double(t) - l) * s : 0.0), 0, MaxScroll());
    if (target != FScrollY)
      ScrollAndRepaint(target);
    return;
  }
  if (!FDocument)
    return;
  if (FScrollbar.Mode == 2) {
    // The zone that wakes the bar is at least 16 CSS pixels wide, so a thin bar appears before the
    // pointer is exactly on it.
    const bool over = h < FContentHeight &&
                      x >= RoundHalfEven(ViewportWidth()) - std::max(16, FScrollbar.Width + 2 * FScrollbar.Margin);
    if (over && !FHoverScrollbar) {
      FHoverScrollbar = true;
      ShowScrollbar();
    } else if (!over && FHoverScrollbar) {
      FHoverScrollbar = false;
      StartScrollbarFade();
    }
  }
  if (FDocument->OnMouseOver(float(x), static_cast<float>(y + double(FScrollY)), float(x), float(y)))
    InvalidateHost();
  UpdateCursor();
  if (FMouseDownInDocument) {
    const int32_t d = std::abs(x - FLastMouseX);
    FLastMouseX = x;
    FLastMouseY = y;
    AutoScroll(y, h, d);
    if (ExtendSelectionAt(x, y))
      InvalidateHost();
  }
}

void TVellomaHtmlViewCore::MouseUp(bool left, int32_t cx, int32_t cy) {
  TEventScope scope(*this);
  if (!left)
    return;
  if (FDraggingThumb) {
    // Ending a thumb drag returns early, so the release never reaches the document as a click.
    FDraggingThumb = false;
    StartScrollbarFade();
    return;
  }
  if (!FDocument)
    return;
  StopAutoScroll();
  FMouseDownInDocument = FSelectingWords = false;
  FDocument->EndSelection();
  // A drag that selected text is no click.
  if (FDocument->HasSelection()) {
    InvalidateHost();
    return;
  }
  const int32_t x = ToCss(cx), y = ToCss(cy);
  if (FDocument->OnLButtonUp(float(x), static_cast<float>(y + double(FScrollY)), float(x), float(y)))
    InvalidateHost();
}

void TVellomaHtmlViewCore::MouseLeave() {
  TEventScope scope(*this);
  // FMouseDownInDocument stays set, so a drag that returns with the button still down goes on
  // selecting.
  StopAutoScroll();
  if (FHoverScrollbar) {
    FHoverScrollbar = false;
    StartScrollbarFade();
  }
  if (FDocument && FDocument->OnMouseLeave())
    InvalidateHost();
  if (OnSetCursor)
    OnSetCursor(0);
}

bool TVellomaHtmlViewCore::MouseWheel(int32_t delta, bool ctrl, int32_t x, int32_t y) {
  TEventScope scope(*this);
  if (FLastAnchorJumpTick != 0) {
    if (OnGetTickCount) {
      const uint64_t now = OnGetTickCount();
      // Each swallowed event restarts the pause. Events 100, 250 and 400 ms after the jump are all
      // dropped, while one at 650 ms scrolls, because 250 ms have passed since the last.
      if (now - FLastAnchorJumpTick < kAnchorJumpWheelPauseMs) {
        FLastAnchorJumpTick = now;
        return true;
      }
    }
    FLastAnchorJumpTick = 0;
  }
  if (ctrl) {
    // Only the sign of delta counts here, so each event is one step; a step in and a step out
    // cancel unless SetZoom hits a limit.
    SetZoom(delta > 0 ? FZoom * 1.1 : FZoom / 1.1);
    return true;
  }
  // An element under the pointer that scrolls itself (a text area) takes the wheel.
  if (FDocument && FDocument->OnMouseWheel(float(x), static_cast<float>(y + std::nearbyint(FScrollY)), delta)) {
    InvalidateHost();
    return true;
  }
  // A wheel notch is 120 and moves one line step; a delta of 30 from a finer wheel moves a quarter
  // of it. Positive values scroll up.
  ScrollTo(static_cast<float>(double(FScrollY) - double(delta) / 120.0 * kLineStep));
  return true;
}

// --- automatic scrolling ------------------------------------------------------------

void TVellomaHtmlViewCore::AutoScroll(int32_t y, float h, int32_t dx) {
  // A view this low has no neutral band between its two edge zones, so it does not scroll by
  // itself.
  if (h <= 2 * AutoScrollEdge)
    return;
  int32_t direction = 0;
  if (y < AutoScrollEdge)
    direction = -1;
  else if (y > RoundHalfEven(h) - AutoScrollEdge)
    direction = 1;
  if (direction == 0) {
    StopAutoScroll();
    return;
  }
  // Moving sideways inside an edge zone raises the level and so the speed: level 0 scrolls one
  // step per tick, level 2 three steps.
  if (dx >= AutoScrollMoveThreshold && FAutoScrollLevel < AutoScrollMaxLevel)
    ++FAutoScrollLevel;
  FAutoScrollVelocity = static_cast<float>((FAutoScrollLevel + 1) * AutoScrollStep * direction);
  if (!FAutoScrollTimer->Enabled())
    FAutoScrollTimer->SetEnabled(true);
}

void TVellomaHtmlViewCore::StopAutoScroll() {
  if (FAutoScrollTimer)
    FAutoScrollTimer->SetEnabled(false);
  FAutoScrollVelocity = 0;
  FAutoScrollLevel = 0;
}

void TVellomaHtmlViewCore::AutoScrollTimerTick() {
  if (!FDocument || !FMouseDownInDocument) {
    StopAutoScroll();
    return;
  }
  const float target = Clamp(FScrollY + FAutoScrollVelocity, 0, MaxScroll());
  // The clamped target equals the position at either end of the page, so the timer does not keep
  // running there.
  if (target == FScrollY) {
    StopAutoScroll();
    return;
  }
  SetScrollY(target);
  if (FAutoScrollLevel > 0) {
    // Speed gained by sideways movement wears off one level per tick, and copysign keeps the
    // direction: three steps upwards become two steps upwards.
    --FAutoScrollLevel;
    FAutoScrollVelocity = std::copysign(static_cast<float>((FAutoScrollLevel + 1) * AutoScrollStep),
                                        FAutoScrollVelocity);
  }
  // The pointer rested but the page moved, so the same view position now lies over other text.
  // This must follow SetScrollY to pick up that text.
  ExtendSelectionAt(FLastMouseX, FLastMouseY);
  InvalidateHost();
}

// --- caret and cursor ---------------------------------------------------------------

void TVellomaHtmlViewCore::ResetCaret() {
  // Shows the caret at once after input and restarts its period, so it does not blink away while
  // the user types or clicks.
  FCaretVisible = true;
  if (OnRestartCaretTimer)
    OnRestartCaretTimer();
}

void TVellomaHtmlViewCore::CaretTimerTick() {
  FCaretVisible = !FCaretVisible;
  // The phase flips regardless, but a repaint is requested only when some element has the focus.
  if (FDocument && FDocument->FocusedElement())
    InvalidateHost();
}

void TVellomaHtmlViewCore::UpdateCursor() {
  if (!OnSetCursor)
    return;
  // The numbers are those that TVellomaCustomControl::SetCursorKind accepts. A cursor name not
  // listed here gives 0, the default.
  const std::string& c = FContainer->Cursor;
  int32_t kind = 0;
  if (c == "pointer")
    kind = 1;
  else if (c == "text")
    kind = 2;
  else if (c == "crosshair")
    kind = 3;
  else if (c == "move")
    kind = 4;
  OnSetCursor(kind);
}

} // namespace lorimand

/*
 * Runs a scrolling page view for a host that it reaches through optional callbacks. Reload turns
 * the text into either an SVG renderer or an element document, and Paint lays the document out
 * when FNeedsLayout is set, which is where FContentHeight comes from. Mouse positions arrive in
 * host pixels and are divided by the zoom scale; adding FScrollY then gives document coordinates
 * for hit tests. Keyboard, wheel, thumb drag and automatic scrolling all move the one offset
 * FScrollY, whose upper limit follows from the last layout. Two timers fade the scroll bar and
 * keep the page moving while a drag rests near an edge.
 */
#include "Velloma/Velloma.HtmlView.Base.h"

#include "Forms/Forms.ExtCtrls.h"
#include "Velloma/Velloma.Document.h"
#include "Velloma/Velloma.Element.h"
#include "Velloma/Velloma.RenderItem.h"
#include "Velloma/Velloma.StringUtils.h"
#include "Velloma/Velloma.SvgRenderer.Canvas.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

namespace {

constexpr double kMinZoom = 0.25;
constexpr double kMaxZoom = 4.0;
constexpr uint32_t kTimerIntervalMs = 50;
// Wheel input right after an in-page anchor jump is swallowed until it pauses this long.
constexpr uint64_t kAnchorJumpWheelPauseMs = 200;
// Keyboard scrolling step of the arrow keys, CSS px; one wheel notch (120) scrolls the same.
constexpr float kLineStep = 40;

// In the default rounding mode a tie goes to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
float RoundHalfEven(double v) { return static_cast<float>(std::nearbyint(v)); }

// The lower bound wins when the bounds cross, because it is applied last.
float Clamp(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

} // namespace

// Both timers are created disabled and run only on demand. The callbacks capture this, so the
// timers and the container must not outlive the view. The canvas may be null: Reload then parses
// nothing and Paint draws nothing.
TVellomaHtmlViewCore::TVellomaHtmlViewCore(TVellomaCanvas* canvas)
    : FCanvas(canvas), FContainer(std::make_unique<TVellomaNativeContainer>(canvas)) {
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

// The timers go first so that no tick can reach a half-destroyed view. The document was created
// with a pointer to the container and is therefore freed before it.
TVellomaHtmlViewCore::~TVellomaHtmlViewCore() {
  FAutoScrollTimer.reset();
  FFadeTimer.reset();
  FSvgRenderer.reset();
  FDocument.reset();
  FContainer.reset();
}

// --- loading ------------------------------------------------------------------------

void TVellomaHtmlViewCore::LoadHtml(const std::string& html, const std::string& baseUrl) {
  // The base URL is stored directly instead of through SetBaseUrl, which would reload the old text
  // first. Reload runs even when text and URL are unchanged.
  FBaseUrl = baseUrl;
  FContainer->SetBaseUrl(baseUrl);
  FContainer->ClearCssCache();
  FText = html;
  Reload();
}

// Splits at CR, LF or CR LF. A break ends a line and does not open another, so "a\r\n\nb\n" gives
// "a", "" and "b", without an empty line at the end.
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
    // CR LF is skipped as one break; the size test keeps a CR at the very end of the text from
    // reading past it.
    start = end + ((FText[end] == '\r' && end + 1 < FText.size() && FText[end + 1] == '\n') ? 2 : 1);
  }
  return lines;
}

// Each line gets its own LF, the last one too, so Lines() gives back the same list, trailing empty
// lines included, as long as no line holds a break itself.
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

// The user style sheet is handed over when the document is created, so a change needs a full
// reload.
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

// Clears the view first and builds second, so empty text or a failed load leaves an empty view
// with the scroll position at the top. The clearing starts with FPressedElement, which points into
// the document freed just after it.
void TVellomaHtmlViewCore::Reload() {
  FPressedElement = nullptr;
  FSvgRenderer.reset();
  FDocument.reset();
  // Both fields are set before the single notification, so the handler never sees a new offset
  // with an old height.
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
    // The old content is already gone here; the repaint is requested before the throw so that the
    // host does not keep showing it.
    if (IsBinaryContent(FText)) {
      InvalidateHost();
      throw EVellomaBinaryContent();
    }
    if (IsSvgDocument(FText)) {
      auto renderer = std::make_unique<TVellomaSvgCanvasRenderer>(FCanvas);
      float w = 0, h = 0;
      // When the SVG cannot be loaded, neither a renderer nor a document exists and Paint shows
      // only the background.
      if (renderer->LoadSvg(FText, w, h))
        FSvgRenderer = std::move(renderer);
    } else {
      if (OnBeforeParse)
        OnBeforeParse(Owner);
      FContainer->SetBaseUrl(FBaseUrl);
      // The container needs the viewport size before the document is created from it; Resize
      // likewise sets it before asking about media queries.
      FContainer->ViewportWidth = RoundHalfEven(ViewportWidth());
      FContainer->ViewportHeight = RoundHalfEven(ViewportHeight());
      FDocument = TVellomaDocument::CreateFromString(FText, FContainer.get(), "", FUserCss);
      if (FDocument)
        FDocument->OnRebuilt = [this](TVellomaDocument*) { DocumentChanged(); };
      // Runs after a parse that gave no document too, so each OnBeforeParse that returns normally
      // is paired unless the parse throws.
      if (OnAfterParse)
        OnAfterParse(Owner);
    }
  }
  InvalidateHost();
}

// --- view state ---------------------------------------------------------------------

float TVellomaHtmlViewCore::ZoomScale() const {
  // The user's zoom times the scale of the host; a missing, zero or negative host scale counts as
  // 1, because the result is used as a divisor. With zoom 1.5 and host scale 2 the result is 3,
  // and a client width of 900 is a viewport of 300 CSS px.
  const double scale = OnGetScale ? static_cast<double>(OnGetScale()) : 1.0;
  return static_cast<float>(FZoom * (scale > 0 ? scale : 1.0));
}

float TVellomaHtmlViewCore::ClientWidth() const { return OnGetClientWidth ? OnGetClientWidth() : 0.0f; }
float TVellomaHtmlViewCore::ClientHeight() const { return OnGetClientHeight ? OnGetClientHeight() : 0.0f; }
float TVellomaHtmlViewCore::ViewportWidth() const { return static_cast<float>(double(ClientWidth()) / ZoomScale()); }
float TVellomaHtmlViewCore::ViewportHeight() const {
  return static_cast<float>(double(ClientHeight()) / ZoomScale());
}

// Content of 1000 in a viewport of 300 can scroll by 700; content that fits gives 0, never a
// negative limit.
float TVellomaHtmlViewCore::MaxScroll() const {
  return std::max(0.0f, static_cast<float>(double(FContentHeight) - ViewportHeight()));
}

// Turns a host pixel into the nearest whole CSS pixel: at scale 3, 301 becomes 100.
int32_t TVellomaHtmlViewCore::ToCss(int32_t v) const {
  return static_cast<int32_t>(std::nearbyint(double(v) / ZoomScale()));
}

// The value is clamped before the comparison, so zooming in further at the upper limit costs no
// layout. Any real change alters the viewport in CSS px and thus needs a new layout.
void TVellomaHtmlViewCore::SetZoom(double value) {
  value = std::clamp(value, kMinZoom, kMaxZoom);
  if (value == FZoom)
    return;
  FZoom = value;
  if (FCanvas)
    FCanvas->SetScale(ZoomScale());
  FNeedsLayout = true;
  InvalidateHost();
}

// Stores and notifies only. It neither limits the value nor asks for a repaint; the callers here
// clamp first and call InvalidateHost afterwards.
void TVellomaHtmlViewCore::SetScrollY(float value) {
  if (value == FScrollY)
    return;
  FScrollY = value;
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
  // The new size goes to the container first, then the media queries are tested against it. The
  // document is rebuilt only when their result changed; otherwise a new layout is enough.
  FContainer->ViewportWidth = RoundHalfEven(ViewportWidth());
  FContainer->ViewportHeight = RoundHalfEven(ViewportHeight());
  if (FDocument && FDocument->MediaQueriesChanged())
    FDocument->Rebuild();
  FNeedsLayout = true;
  InvalidateHost();
}

void TVellomaHtmlViewCore::DocumentChanged() {
  // A rebuild can replace elements, so the pressed one is forgotten; a release that follows makes
  // no click.
  FPressedElement = nullptr;
  FNeedsLayout = true;
  InvalidateHost();
}

// Layout happens here and not where a change occurs, so several changes between two paints cost
// one layout. An exception skips OnAfterPaint, but BeginDraw is still matched by EndDraw.
void TVellomaHtmlViewCore::Paint(TVellomaCanvasDC dc) {
  if (OnBeforePaint)
    OnBeforePaint(Owner);
  if (FCanvas) {
    FCanvas->SetScale(ZoomScale());
    FCanvas->BeginDraw(dc);
    try {
      const float w = ViewportWidth();
      const float h = ViewportHeight();
      const float wi = RoundHalfEven(w);
      TVellomaWebColor background = TVellomaWebColor::Create(255, 255, 255);
      if (OnGetBackgroundColor)
        background = OnGetBackgroundColor();
      FCanvas->FillRect(TVellomaPosition{0, 0, w, h}, background);
      if (FSvgRenderer) {
        FSvgRenderer->DrawAt(0, 0, w, h);
      } else if (FDocument) {
        // The flag is cleared only after Render and Height have returned, so a layout that throws
        // is tried again at the next paint.
        if (FNeedsLayout) {
          FContainer->ViewportWidth = wi;
          FContainer->ViewportHeight = RoundHalfEven(h);
          FDocument->Render(wi);
          const float height = FDocument->Height();
          FNeedsLayout = false;
          // A new height changes the scroll range even when the offset stays, which is why the
          // scroll handler is told.
          if (height != FContentHeight) {
            FContentHeight = height;
            if (OnScrollChanged)
              OnScrollChanged(Owner);
          }
        }
        const TVellomaPosition clip{0, 0, w, h};
        (void)clip;  // the document's Draw lands with the painter
        DrawScrollbar(w, h);
      }
    } catch (...) {
      // Ends the drawing before passing the exception on, so the canvas is not left in the middle
      // of a paint.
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
  // Mode 0 shows the bar permanently, mode 2 while it has not faded out, and other modes hide it.
  // MouseDown asks this too, so a faded-out bar takes no clicks.
  switch (FScrollbar.Mode) {
    case 0:
      return true;
    case 2:
      return FScrollbarOpacity > 0;
    default:
      return false;
  }
}

// Answers false, with the outputs untouched, when the content fits. Example: viewport 200, content
// 800, margin 2 and a minimum thumb below 49 give a track of 196 and a thumb of 200 / 800 * 196 =
// 49. At offset 300 of 600 the thumb top is 0.5 * (196 - 49) + 2 = 75.5. MouseMove inverts this
// formula, so both must change together.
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
  // Only mode 2 scales the alpha: 200 at opacity 0.5 is drawn as 100.
  auto faded = [this](TVellomaWebColor c) {
    if (FScrollbar.Mode == 2)
      c.Alpha = static_cast<uint8_t>(std::clamp(std::nearbyint(c.Alpha * double(FScrollbarOpacity)), 0.0, 255.0));
    return c;
  };
  if (FScrollbar.TrackColor.Alpha > 0)
    FCanvas->FillRect(TVellomaPosition{x, m, b, t}, faded(FScrollbar.TrackColor));
  TVellomaBorderRadii radii;
  // A radius of half the width rounds the thumb's ends into half circles.
  radii.TopLeftX = radii.TopLeftY = radii.TopRightX = radii.TopRightY = b / 2;
  radii.BottomRightX = radii.BottomRightY = radii.BottomLeftX = radii.BottomLeftY = b / 2;
  FCanvas->FillBox(TVellomaPosition{x, y, b, l}, radii, faded(FScrollbar.ThumbColor));
}

// Stops a running fade before restoring full opacity, otherwise the next tick would dim the bar
// again.
void TVellomaHtmlViewCore::ShowScrollbar() {
  if (FScrollbar.Mode != 2)
    return;
  FFadeTimer->SetEnabled(false);
  if (FScrollbarOpacity < 1) {
    FScrollbarOpacity = 1;
    InvalidateHost();
  }
}

// Does nothing while the pointer is over the bar or drags the thumb; leaving the bar or releasing
// the thumb calls this again.
void TVellomaHtmlViewCore::StartScrollbarFade() {
  if (FScrollbar.Mode != 2)
    return;
  if (FScrollbarOpacity > 0 && !FHoverScrollbar && !FDraggingThumb) {
    FFadeTimer->SetInterval(kTimerIntervalMs);
    FFadeTimer->SetEnabled(true);
  }
}

// Takes off a tenth per tick, so a full fade lasts about half a second at 50 ms. A thumb drag that
// began during the fade stops it at the opacity reached.
void TVellomaHtmlViewCore::FadeTimerTick() {
  if (FHoverScrollbar || FDraggingThumb) {
    FFadeTimer->SetEnabled(false);
    return;
  }
  FScrollbarOpacity = static_cast<float>(FScrollbarOpacity - 0.1f);
  if (FScrollbarOpacity <= 0) {
    FScrollbarOpacity = 0;
    FFadeTimer->SetEnabled(false);
  }
  InvalidateHost();
}

// --- links and clicks ---------------------------------------------------------------

void TVellomaHtmlViewCore::HandleAnchorClick(const std::string& url) {
  // "#part" is looked up as "part" inside the document, and an unknown name is ignored. A lone "#"
  // is too short for this and goes to the host like any other URL.
  if (url.size() >= 2 && url[0] == '#') {
    if (!FDocument)
      return;
    TVellomaElement* target = FDocument->FindAnchor(url.substr(1));
    if (!target)
      return;
    TVellomaRenderItem* box = target->FirstRenderItem();
    if (!box)
      return;
    // Boxes hold document coordinates: the box's own top is its page position.
    const float top = box->Pos.Y;
    // A target near the end of the page stops at MaxScroll, so it may not reach the top of the
    // viewport.
    SetScrollY(std::max(0.0f, std::min(top, MaxScroll())));
    // Starts the wheel pause in MouseWheel. Zero stands for no jump, so without a clock from the
    // host no wheel input is swallowed.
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
  // Without a handler, or with one that leaves the flag alone, the fetch counts as failed.
  bool success = false;
  if (OnFetchUrl)
    OnFetchUrl(Owner, url, bytes, success);
  return success;
}

// --- selection ----------------------------------------------------------------------

std::string TVellomaHtmlViewCore::SelectedText() const { return {}; }
bool TVellomaHtmlViewCore::HasSelection() const { return false; }
void TVellomaHtmlViewCore::SelectAll() {}
bool TVellomaHtmlViewCore::CaretPosition(float&, float&, float&) const { return false; }

// --- keyboard -----------------------------------------------------------------------

void TVellomaHtmlViewCore::ScrollTo(float target) {
  // The target is clamped before the comparison, so Up at the top of the page scrolls nothing and
  // only lets a visible bar begin to fade. The bar is shown first and its fade started last, which
  // makes it appear at full strength for each scroll.
  target = Clamp(target, 0, MaxScroll());
  if (target != FScrollY) {
    ShowScrollbar();
    SetScrollY(target);
    InvalidateHost();
  }
  StartScrollbarFade();
}

// The answer tells whether the key was used. Ctrl+A and Ctrl+C count as used even when there is no
// document to act on.
bool TVellomaHtmlViewCore::KeyDown(uint16_t key, bool shift, bool ctrl) {
  (void)shift;
  if (ctrl && key == 0x41) {  // Ctrl+A
    if (FDocument) {
      SelectAll();
      InvalidateHost();
    }
    return true;
  }
  if (ctrl && key == 0x43) {  // Ctrl+C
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
  (void)text;
  return false;
}

// --- pointer ------------------------------------------------------------------------

void TVellomaHtmlViewCore::ClearInputState() {
  // A running automatic scroll ends by itself: its next tick finds FMouseDownInDocument false and
  // stops the timer.
  FMouseDownInDocument = FSelectingWords = FDraggingThumb = false;
}

// The host gets focus for any button; the rest needs the left button and a document. A press on
// the scroll bar returns early and so begins neither a click nor a selection.
void TVellomaHtmlViewCore::MouseDown(bool left, bool isDouble, int32_t cx, int32_t cy) {
  (void)isDouble;
  if (OnSetFocus)
    OnSetFocus();
  if (!left || !FDocument)
    return;
  const int32_t x = ToCss(cx), y = ToCss(cy);
  const float b = static_cast<float>(FScrollbar.Width), m = static_cast<float>(FScrollbar.Margin);
  float t = 0, l = 0, top = 0;
  // The bar reacts across its width and both margins: width 8 and margin 2 in a viewport of 400
  // cover x from 388 on. Above or below the thumb a press scrolls by one viewport height.
  if (ScrollbarVisible() && ThumbGeometry(t, l, top) &&
      x >= RoundHalfEven(ViewportWidth()) - b - 2 * m) {
    if (y >= top && y < top + l) {
      FDraggingThumb = true;
      // The distance from the thumb's top to the pointer is kept for the whole drag, so the thumb
      // does not jump to the pointer on the first move.
      FDragOffset = static_cast<float>(y - double(top));
    } else {
      const float h = ViewportHeight();
      SetScrollY(Clamp(y < top ? FScrollY - h : FScrollY + h, 0, MaxScroll()));
    }
    InvalidateHost();
    return;
  }
  FPressedElement = nullptr;
  // The pointer position is relative to the viewport, so the scroll offset is added to reach the
  // boxes' document coordinates.
  if (TVellomaRenderItem* root = FDocument->RootRender())
    FPressedElement = VellomaElementAtPoint(*root, float(x), float(y + double(FScrollY)));
  FMouseDownInDocument = true;
  FLastMouseX = x;
  FLastMouseY = y;
}

bool TVellomaHtmlViewCore::ExtendSelectionAt(int32_t, int32_t) { return false; }

void TVellomaHtmlViewCore::MouseMove(int32_t cx, int32_t cy) {
  const int32_t x = ToCss(cx), y = ToCss(cy);
  const float h = ViewportHeight();
  // While the thumb is dragged, hover, cursor and selection stay as they are, because this branch
  // returns in each case.
  if (FDraggingThumb) {
    float t = 0, l = 0, top = 0;
    if (!ThumbGeometry(t, l, top))
      return;
    const double m = FScrollbar.Margin;
    const double newTop = std::min(std::max(m, double(y) - FDragOffset), m + t - l);
    const double s = MaxScroll();
    // The reverse of ThumbGeometry: with track 196, thumb 49, margin 2 and range 600, a thumb top
    // of 75.5 gives (75.5 - 2) / 147 * 600 = 300. A thumb that fills the track has no room to
    // move, and the test avoids the division by zero.
    const float target = Clamp(static_cast<float>(l < t ? (newTop - m) / (double(t) - l) * s : 0.0), 0, MaxScroll());
    if (target != FScrollY) {
      SetScrollY(target);
      InvalidateHost();
    }
    return;
  }
  if (!FDocument)
    return;
  if (FScrollbar.Mode == 2) {
    // The hover zone is at least 16 px wide, so a thin bar appears before the pointer is exactly
    // on it. Showing and fading happen only when the pointer crosses the zone's border, not at
    // each move.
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
  if (TVellomaRenderItem* root = FDocument->RootRender()) {
    TVellomaElement* hover = VellomaElementAtPoint(*root, float(x), float(y + double(FScrollY)));
    if (FDocument->SetHoverElement(hover))
      InvalidateHost();
  }
  UpdateCursor();
  if (FMouseDownInDocument) {
    // The sideways distance since the last move sets the speed of automatic scrolling. The
    // position is stored because the timer extends the selection from it while the mouse rests.
    const int32_t d = std::abs(x - FLastMouseX);
    FLastMouseX = x;
    FLastMouseY = y;
    AutoScroll(y, h, d);
    if (ExtendSelectionAt(x, y))
      InvalidateHost();
  }
}

void TVellomaHtmlViewCore::MouseUp(bool left, int32_t cx, int32_t cy) {
  if (!left)
    return;
  // The end of a thumb drag is handled before everything else and never becomes a click.
  if (FDraggingThumb) {
    FDraggingThumb = false;
    StartScrollbarFade();
    return;
  }
  if (!FDocument)
    return;
  StopAutoScroll();
  FMouseDownInDocument = FSelectingWords = false;
  if (HasSelection()) {
    InvalidateHost();
    return;
  }
  const int32_t x = ToCss(cx), y = ToCss(cy);
  // The member is cleared before the early returns and the dispatch, so no pressed element is
  // carried over into the next release.
  TVellomaElement* pressed = FPressedElement;
  FPressedElement = nullptr;
  TVellomaRenderItem* root = FDocument->RootRender();
  if (!root || !pressed)
    return;
  TVellomaElement* released = VellomaElementAtPoint(*root, float(x), float(y + double(FScrollY)));
  if (!released)
    return;
  // The click goes to the innermost element that both the press and the release hit.
  TVellomaElement* target = released;
  // Climbs from the released element until it is the pressed one or an ancestor of it. A press in
  // one child of a paragraph and a release in another therefore click the paragraph.
  while (target && target != pressed && !pressed->IsDescendantOf(target))
    target = target->Parent();
  // Nodes without a tag cannot take the click, so it goes to the nearest ancestor that has one.
  while (target && !target->AsHtmlTag())
    target = target->Parent();
  if (target && FDocument->DispatchClick(target))
    InvalidateHost();
}

// FMouseDownInDocument stays set, so a drag goes on when the pointer comes back with the button
// still held.
void TVellomaHtmlViewCore::MouseLeave() {
  StopAutoScroll();
  if (FHoverScrollbar) {
    FHoverScrollbar = false;
    StartScrollbarFade();
  }
  if (FDocument && FDocument->SetHoverElement(nullptr))
    InvalidateHost();
  if (OnSetCursor)
    OnSetCursor(0);
}

bool TVellomaHtmlViewCore::MouseWheel(int32_t delta, bool ctrl, int32_t x, int32_t y) {
  (void)x;
  (void)y;
  if (FLastAnchorJumpTick != 0) {
    if (OnGetTickCount) {
      const uint64_t now = OnGetTickCount();
      // Each swallowed event restarts the pause: after a jump at 1000 ms, wheel events at 1150 and
      // 1300 are dropped, while one at 1600 comes 300 ms after the last and scrolls. Zooming with
      // Ctrl is held back in the same way.
      if (now - FLastAnchorJumpTick < kAnchorJumpWheelPauseMs) {
        FLastAnchorJumpTick = now;
        return true;
      }
    }
    FLastAnchorJumpTick = 0;
  }
  if (ctrl) {
    // One event is one step of 1.1, whatever the size of delta.
    SetZoom(delta > 0 ? FZoom * 1.1 : FZoom / 1.1);
    return true;
  }
  // A positive delta moves towards the top; -240 scrolls down by 80 CSS px.
  ScrollTo(static_cast<float>(double(FScrollY) - double(delta) / 120.0 * kLineStep));
  return true;
}

// --- automatic scrolling ------------------------------------------------------------

void TVellomaHtmlViewCore::AutoScroll(int32_t y, float h, int32_t dx) {
  // In a view this low the upper and lower edge zones would meet or overlap, so no direction could
  // be told.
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
  // Each quick sideways move near an edge raises the level by one up to the maximum; at level 2
  // the page moves three steps per tick. A timer already running is left alone, so moves do not
  // delay its next tick.
  if (dx >= AutoScrollMoveThreshold && FAutoScrollLevel < AutoScrollMaxLevel)
    ++FAutoScrollLevel;
  FAutoScrollVelocity = static_cast<float>((FAutoScrollLevel + 1) * AutoScrollStep * direction);
  if (!FAutoScrollTimer->Enabled())
    FAutoScrollTimer->SetEnabled(true);
}

void TVellomaHtmlViewCore::StopAutoScroll() {
  // The timer is tested, but velocity and level are reset in any case, so the next automatic
  // scroll starts at its slowest speed.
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
  // No change after clamping means the page has reached its end in this direction.
  if (target == FScrollY) {
    StopAutoScroll();
    return;
  }
  SetScrollY(target);
  // The level drops by one per tick, so the speed falls back to a single step unless the mouse
  // keeps moving sideways. The sign of the old velocity carries the direction over.
  if (FAutoScrollLevel > 0) {
    --FAutoScrollLevel;
    FAutoScrollVelocity = std::copysign(static_cast<float>((FAutoScrollLevel + 1) * AutoScrollStep),
                                        FAutoScrollVelocity);
  }
  ExtendSelectionAt(FLastMouseX, FLastMouseY);
  InvalidateHost();
}

// --- caret and cursor ---------------------------------------------------------------

void TVellomaHtmlViewCore::ResetCaret() {
  // Showing the caret and restarting its timer together keep it visible for a full interval after
  // the reset.
  FCaretVisible = true;
  if (OnRestartCaretTimer)
    OnRestartCaretTimer();
}

void TVellomaHtmlViewCore::CaretTimerTick() {
  // The phase flips even without a focused element, but only a focused one is worth a repaint.
  FCaretVisible = !FCaretVisible;
  if (FDocument && FDocument->FocusedElement())
    InvalidateHost();
}

void TVellomaHtmlViewCore::UpdateCursor() {
  if (!OnSetCursor)
    return;
  const std::string& c = FContainer->Cursor;
  // Zero is the default cursor; it also stands for each CSS cursor name not listed here, and
  // MouseLeave sends the same value.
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

#pragma once
// The window-independent half of the HTML view: it owns the page text, the loaded
// document (or an SVG image shown instead of one), the native container the document
// reaches fonts, images and the host through, and the view state (zoom, vertical scroll
// position, content height, the overlay scroll bar and its fade, the pointer state).
// The window control binds the host callbacks and forwards painting, sizing and input;
// this class never touches a window itself.
//
// Coordinates: every pointer position that reaches the core is in client (device)
// pixels and is divided here by the zoom scale (Zoom times the host's scale) and
// rounded to the nearest integer; ScrollY, ContentHeight and document coordinates are
// CSS pixels.
//
// Timers: the automatic scrolling and the scroll-bar fade tick every 50 ms on the GUI
// thread (class-library timers). Windows only.

#include "Velloma/Paint/Velloma.Canvas.h"
#include "Velloma/View/Velloma.NativeContainer.h"
#include "Velloma/Base/Velloma.Types.h"
#include "Velloma/Base/Velloma.WebColor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lorimand {

class TObject;
class TTimer;
class TVellomaDocument;
class TVellomaElement;
class TVellomaSvgCanvasRenderer;

// A page text that looks like binary data (a control byte in its first 4096 bytes).
class EVellomaBinaryContent : public std::runtime_error {
public:
  EVellomaBinaryContent() : std::runtime_error("Binary content") {}
};

// The look of the overlay scroll bar (fixed at construction).
struct TVellomaScrollbarSettings {
  int32_t Width = 4;          // bar width, CSS px
  int32_t Margin = 2;         // gap to the right edge and to the top and bottom
  int32_t MinThumbSize = 16;  // smallest thumb length
  TVellomaWebColor ThumbColor = TVellomaWebColor::Create(128, 128, 128, 160);
  TVellomaWebColor TrackColor = TVellomaWebColor::Transparent();  // alpha 0: not drawn
  uint8_t Mode = 2;  // 0 always visible, 1 never shown, 2 shown while in use, then faded
};

// The overlay scroll bar as it is to be drawn, in client (device) pixels: the track
// (drawn when its colour is not transparent) and the thumb, a bar with round ends of
// the given radius; the colours already carry the fade.
struct TVellomaScrollbarPicture {
  TVellomaPosition Track;
  TVellomaWebColor TrackColor;
  TVellomaPosition Thumb;
  float Radius = 0;
  TVellomaWebColor ThumbColor;
};

// Event types of the view; the sender is the view control.
using TVellomaAnchorClickEvent = std::function<void(TObject* sender, const std::string& url)>;
using TVellomaElementClickEvent = std::function<bool(TObject* sender, TVellomaElement* element)>;
// Fills `bytes` with the content of a web URL and sets `success`.
using TVellomaFetchUrlEvent =
    std::function<void(TObject* sender, const std::string& url, std::vector<uint8_t>& bytes, bool& success)>;
using TVellomaNotifyEvent = std::function<void(TObject* sender)>;

class TVellomaHtmlViewCore {
public:
  explicit TVellomaHtmlViewCore(TVellomaCanvas* canvas);
  ~TVellomaHtmlViewCore();
  TVellomaHtmlViewCore(const TVellomaHtmlViewCore&) = delete;
  TVellomaHtmlViewCore& operator=(const TVellomaHtmlViewCore&) = delete;

  // --- loading --------------------------------------------------------------------
  // Stores the base URL (here and in the container), empties the container's style
  // sheet cache, replaces the text and reloads, even when nothing changed.
  // Throws EVellomaBinaryContent for a binary text (the view is left empty).
  void LoadHtml(const std::string& html, const std::string& baseUrl);
  // The page text as lines (split at LF, CR LF or CR).
  std::vector<std::string> Lines() const;
  // Takes the lines (joined with LF) and reloads.
  void SetLines(const std::vector<std::string>& lines);
  const std::string& Text() const { return FText; }
  const std::string& BaseUrl() const { return FBaseUrl; }
  void SetBaseUrl(const std::string& url);  // reloads when it differs
  const std::string& UserCss() const { return FUserCss; }
  void SetUserCss(const std::string& css);  // reloads when it differs
  // Reloads only when there is a text (after the control was read from a form).
  void ReloadIfText();
  void Reload();

  TVellomaDocument* Document() const { return FDocument.get(); }
  TVellomaSvgCanvasRenderer* SvgRenderer() const { return FSvgRenderer.get(); }
  TVellomaNativeContainer& Container() { return *FContainer; }
  TVellomaCanvas* Canvas() const { return FCanvas; }

  // --- view state -----------------------------------------------------------------
  double Zoom() const { return FZoom; }
  // Clamped to 0.25 .. 4.0; the scroll position is kept.
  void SetZoom(double value);
  // Zoom times the host's scale: device pixels per CSS pixel.
  float ZoomScale() const;
  float ScrollY() const { return FScrollY; }
  void SetScrollY(float value);
  float ContentHeight() const { return FContentHeight; }
  bool NeedsLayout() const { return FNeedsLayout; }
  // Viewport in CSS pixels.
  float ViewportWidth() const;
  float ViewportHeight() const;
  // The largest scroll position: max(0, ContentHeight - viewport height).
  float MaxScroll() const;
  const TVellomaScrollbarSettings& Scrollbar() const { return FScrollbar; }
  TVellomaScrollbarSettings& Scrollbar() { return FScrollbar; }
  float ScrollbarOpacity() const { return FScrollbarOpacity; }
  bool HoverScrollbar() const { return FHoverScrollbar; }
  bool DraggingThumb() const { return FDraggingThumb; }
  bool AutoScrolling() const;
  float AutoScrollVelocity() const { return FAutoScrollVelocity; }
  int32_t AutoScrollLevel() const { return FAutoScrollLevel; }
  bool FadeRunning() const;
  bool CaretVisible() const { return FCaretVisible; }

  // --- host events ----------------------------------------------------------------
  void Resize();
  // Lays out when needed and paints the whole view into the device context.
  void Paint(TVellomaCanvasDC dc);
  // The same for a part of the client area (device pixels): the canvas target is the
  // size of the part, and (x, y) of the client is drawn at its top-left corner.
  void PaintRect(TVellomaCanvasDC dc, int32_t x, int32_t y, int32_t width, int32_t height);
  // The scroll-bar column in client pixels (left, width); what changes when only the
  // bar changes.
  void ScrollbarColumn(int32_t& left, int32_t& width) const;
  // The overlay scroll bar to draw now; false when none is shown.
  bool ScrollbarPicture(TVellomaScrollbarPicture& picture) const;
  // Set by a host that draws the overlay scroll bar itself (from ScrollbarPicture)
  // over what Paint and PaintRect draw: they then leave it out.
  bool HostDrawsScrollbar = false;
  void DocumentChanged();

  // --- input ------------------------------------------------------------------------
  bool KeyDown(uint16_t key, bool shift, bool ctrl);
  bool Utf8KeyPress(const std::string& text);
  void MouseDown(bool left, bool isDouble, int32_t x, int32_t y);
  void MouseMove(int32_t x, int32_t y);
  void MouseUp(bool left, int32_t x, int32_t y);
  void MouseLeave();
  // x, y already in CSS pixels.
  bool MouseWheel(int32_t delta, bool ctrl, int32_t x, int32_t y);
  void CaretTimerTick();
  // Scrolls to a position (clamped): shows the bar, repaints, starts the fade.
  void ScrollTo(float target);
  void ResetCaret();
  void UpdateCursor();

  // Scroll-bar fade steps (mode 2 only) and their timer tick.
  void ShowScrollbar();
  void StartScrollbarFade();
  void FadeTimerTick();
  void AutoScrollTimerTick();
  void StopAutoScroll();

  // Container callbacks.
  void HandleAnchorClick(const std::string& url);
  bool DoElementClick(TVellomaElement* element);
  bool DoFetchUrl(const std::string& url, std::vector<uint8_t>& bytes);

  // Plain text of the document's selection ("" without one).
  std::string SelectedText() const;
  bool HasSelection() const;
  void SelectAll();
  // The caret of the focused editable element in document coordinates; false when
  // there is none.
  bool CaretPosition(float& x, float& y, float& height) const;

  // --- published events (Sender = Owner) --------------------------------------------
  TObject* Owner = nullptr;
  TVellomaAnchorClickEvent OnAnchorClick;
  TVellomaElementClickEvent OnElementClick;
  TVellomaFetchUrlEvent OnFetchUrl;
  TVellomaNotifyEvent OnBeforeParse, OnAfterParse, OnBeforePaint, OnAfterPaint, OnScrollChanged;

  // --- host callbacks (each skipped when unset) -------------------------------------
  std::function<void()> OnInvalidate;
  std::function<void(int32_t kind)> OnSetCursor;  // 0 default, 1 hand, 2 text, 3 cross, 4 move
  std::function<void()> OnSetFocus;
  std::function<float()> OnGetClientWidth, OnGetClientHeight;  // device pixels
  std::function<float()> OnGetScale;                           // pixels per inch / 96
  std::function<TVellomaWebColor()> OnGetBackgroundColor;
  std::function<void(const std::string& text)> OnSetClipboardText;
  std::function<std::string()> OnGetClipboardText;
  std::function<uint64_t()> OnGetTickCount;
  std::function<void()> OnRestartCaretTimer;
  std::function<void()> OnUpdateImeWindow;
  // Optional cheaper repaints: only the scroll position changed from one value to
  // another (the host may move the pixels it has and repaint the rest), and only the
  // overlay scroll bar changed. Unset: OnInvalidate.
  std::function<void(float oldScrollY, float newScrollY)> OnScrollContent;
  std::function<void()> OnInvalidateScrollbar;

  // Scrolling step of the arrow keys and of one wheel notch (120), CSS px.
  static constexpr float LineStep = 40;
  // Pointer tuning (CSS px; the automatic scroll steps every 50 ms).
  static constexpr int32_t AutoScrollStep = 20;
  static constexpr int32_t AutoScrollEdge = 10;
  static constexpr int32_t AutoScrollMoveThreshold = 3;
  static constexpr int32_t AutoScrollMaxLevel = 3;

private:
  // Marks the span of an input event handed to the page.
  class TEventScope {
  public:
    explicit TEventScope(TVellomaHtmlViewCore& core) : FCore(core) { ++FCore.FEventDepth; }
    ~TEventScope();
    TEventScope(const TEventScope&) = delete;
    TEventScope& operator=(const TEventScope&) = delete;

  private:
    TVellomaHtmlViewCore& FCore;
  };
  void ReleaseDocument();
  void InvalidateHost();
  float ClientWidth() const;
  float ClientHeight() const;
  int32_t ToCss(int32_t v) const;
  void ScrollAndRepaint(float target);
  void InvalidateScrollbar();
  void ClearInputState();
  void AutoScroll(int32_t y, float h, int32_t dx);
  bool ExtendSelectionAt(int32_t x, int32_t y);
  // Thumb geometry for the current state; false when no bar applies.
  bool ThumbGeometry(float& trackLength, float& thumbLength, float& thumbTop) const;
  bool ScrollbarVisible() const;
  void DrawScrollbar(float w, float h);

  TVellomaCanvas* FCanvas;
  std::unique_ptr<TVellomaNativeContainer> FContainer;
  std::unique_ptr<TVellomaDocument> FDocument;
  // Pages replaced while one of them was handling an input event (a click handler that
  // loads another page): freed when the outermost event returns, never under it.
  std::vector<std::unique_ptr<TVellomaDocument>> FRetiredDocuments;
  int FEventDepth = 0;
  std::unique_ptr<TVellomaSvgCanvasRenderer> FSvgRenderer;
  std::string FText;
  std::string FBaseUrl;
  std::string FUserCss;
  bool FNeedsLayout = true;
  float FScrollY = 0;
  float FContentHeight = 0;
  double FZoom = 1.0;
  std::vector<TVellomaPosition> FRedrawBoxes;
  TVellomaScrollbarSettings FScrollbar;
  bool FMouseDownInDocument = false;
  bool FSelectingWords = false;
  bool FDraggingThumb = false;
  float FDragOffset = 0;
  std::unique_ptr<TTimer> FAutoScrollTimer;
  float FAutoScrollVelocity = 0;
  int32_t FAutoScrollLevel = 0;
  int32_t FLastMouseX = 0, FLastMouseY = 0;
  uint64_t FLastAnchorJumpTick = 0;
  float FScrollbarOpacity = 0;
  bool FHoverScrollbar = false;
  std::unique_ptr<TTimer> FFadeTimer;
  bool FCaretVisible = true;
  bool FFixedContent = false;  // the last layout holds fixed boxes or backgrounds
};

} // namespace lorimand

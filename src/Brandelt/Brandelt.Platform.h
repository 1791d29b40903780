#pragma once

// What the Brandelt tree needs from the window it lives in, as one abstract
// interface the tree holds a pointer to: repainting and scrolling the client
// area, the two scroll bars, the tree's timers, mouse capture, text measuring,
// keyboard and cursor queries, a few system metrics and the clipboard.
//
// The tree never calls the windowing system itself. The Win32 window
// implements TVTPlatform over the real window (Brandelt.Platform.Win32.cpp);
// the native tests implement it as a recorder with fixed text metrics. Every
// call is made on the GUI thread.
//
// Beside the interface sit the portable helpers the platform work shares:
// rectangle arithmetic, the row blends of the blended selection and rubber
// band, and shortening a text to a width with an ellipsis.
//
// Coordinates are client coordinates of the tree's window (header included:
// the header occupies the top of the client area when it is shown).
//
// The window's side of the contract, besides implementing TVTPlatform:
// TBaseVirtualTree::SetPlatform(this) once the window exists; each message
// goes to the tree's WM* method of the same name (WMKeyDown, WMChar with the
// UTF-16 unit(s) of WM_CHAR, WMButtonDown/Up/DblClk, WMMouseMove,
// WMMouseWheel, WMVScroll/WMHScroll, WMSize, WMKillFocus, WMCancelMode,
// MouseLeave; WM_GETDLGCODE answers DialogCode()); WM_TIMER calls
// TimerExpired with the timer identifier. Painting reads the tree:
// GetDisplayRect, OffsetX/OffsetY, the header's columns, LastDropMode,
// DropTargetNode, SelectRect, HotNode, Colors.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lorimand {

class TCanvas;
class TFont;
class TPopupMenu;

struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
};

struct TSize {
  int32_t cx = 0;
  int32_t cy = 0;
  friend constexpr bool operator==(const TSize&, const TSize&) = default;
};

// Right and bottom are exclusive, as in Windows.
struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;

  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  constexpr bool Contains(TPoint P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  constexpr void Offset(int32_t DX, int32_t DY) {
    Left += DX;
    Right += DX;
    Top += DY;
    Bottom += DY;
  }
  friend constexpr bool operator==(const TRect&, const TRect&) = default;
};

// Swaps left/right and top/bottom where needed so that Left <= Right and Top <= Bottom.
TRect OrderRect(const TRect& R);
// The overlap of two rectangles; an empty rectangle (all 0) when they do not meet.
TRect IntersectRect(const TRect& A, const TRect& B);

// The tree's timers. The numbers are the timer identifiers on the window.
enum TVTTimerKind : uint8_t {
  tkExpand = 1,           // expand the node under a dragged object
  tkScroll = 4,           // auto-scroll while dragging or selecting with the rubber band
  tkChange = 5,           // deferred change notification
  tkStructureChange = 6,  // deferred structure-change notification
  tkSearch = 7,           // end of incremental search
};

enum TVTScrollBarKind : uint8_t { sbHorizontal, sbVertical };

// What a scroll bar shows: range Min..Max, Page pixels visible, thumb at Pos.
struct TVTScrollInfo {
  int32_t Min = 0;
  int32_t Max = 0;
  int32_t Page = 0;
  int32_t Pos = 0;
  friend constexpr bool operator==(const TVTScrollInfo&, const TVTScrollInfo&) = default;
};

// Virtual-key codes the tree's keyboard handling reads (the values are the
// Windows virtual-key codes; the window hands them over unchanged).
enum TVTKey : uint16_t {
  vkBack = 0x08,
  vkTab = 0x09,
  vkReturn = 0x0D,
  vkShift = 0x10,
  vkControl = 0x11,
  vkMenu = 0x12,
  vkEscape = 0x1B,
  vkSpace = 0x20,
  vkPrior = 0x21,
  vkNext = 0x22,
  vkEnd = 0x23,
  vkHome = 0x24,
  vkLeft = 0x25,
  vkUp = 0x26,
  vkRight = 0x27,
  vkDown = 0x28,
  vkInsert = 0x2D,
  vkDelete = 0x2E,
  vkA = 0x41,
  vkC = 0x43,
  vkApps = 0x5D,
  vkMultiply = 0x6A,
  vkAdd = 0x6B,
  vkSubtract = 0x6D,
  vkDivide = 0x6F,
  vkF1 = 0x70,
  vkF2 = 0x71,
};

// Mouse cursors (the window maps them onto its own).
enum TVTCursor : uint8_t {
  crDefault, crDrag, crNoDrop, crHSplit, crVSplit, crArrow, crHandPoint, crIBeam, crCross, crSizeAll, crSizeWE,
  crSizeNS, crHourGlass, crNo,
};

// Clipboard formats the string tree can render its content in.
enum TVTClipboardFormat : uint8_t {
  cfPlainText,    // CF_TEXT, 8-bit text in the system code page (the window converts)
  cfUnicodeText,  // CF_UNICODETEXT; Data holds UTF-8, the window converts to UTF-16
  cfHtml,         // registered "HTML Format" (the CF_HTML header is already in Data)
  cfRtf,          // registered "Rich Text Format"
  cfCsv,          // registered "CSV"
};

struct TVTClipboardItem {
  TVTClipboardFormat Format;
  std::string Data;
};

// Font of a measured text: the tree's font unless a style is asked for.
struct TVTFontStyle {
  bool Bold = false;
  bool Italic = false;
  friend constexpr bool operator==(const TVTFontStyle&, const TVTFontStyle&) = default;
};

class TVTPlatform {
 public:
  virtual ~TVTPlatform() = default;

  // --- Window --------------------------------------------------------------
  // Whether the window exists; without it nothing below is called except the
  // queries (metrics, time, text measuring), which must still answer.
  virtual bool HandleAllocated() const = 0;
  virtual bool Focused() const = 0;
  // Gives the window the keyboard focus when it can take it; true when it has it then.
  virtual bool TakeFocus() { return Focused(); }
  // The whole client area of the window (header included).
  virtual TRect ClientRect() const = 0;
  // Marks a rectangle (nullptr = the whole client area) for repainting.
  virtual void InvalidateRect(const TRect* R, bool Erase) = 0;
  // Repaints what is marked invalid at once.
  virtual void UpdateWindow() = 0;
  // Invalidates R and repaints it at once (no erase, no children).
  virtual void RepaintRect(const TRect& R) = 0;
  // Scrolls the contents of Scroll by (DX, DY), clipped to Clip, and
  // invalidates what is uncovered.
  virtual void ScrollWindow(int32_t DX, int32_t DY, const TRect& Scroll, const TRect& Clip) = 0;

  // --- Scroll bars ---------------------------------------------------------
  // Sets a bar's range, page and position and answers the position the
  // system keeps (it clamps Pos into Min..Max-Page+1).
  virtual int32_t SetScrollInfo(TVTScrollBarKind Bar, const TVTScrollInfo& Info, bool Redraw,
                                bool DisableNoScroll) = 0;
  virtual TVTScrollInfo GetScrollInfo(TVTScrollBarKind Bar) const = 0;
  virtual void ShowScrollBar(TVTScrollBarKind Bar, bool Show) = 0;
  virtual bool ScrollBarVisible(TVTScrollBarKind Bar) const = 0;
  // The thumb's position while it is dragged.
  virtual int32_t GetScrollTrackPos(TVTScrollBarKind Bar) const = 0;
  // Width of a vertical bar (sbVertical) or height of a horizontal one.
  virtual int32_t ScrollBarSize(TVTScrollBarKind Bar) const = 0;

  // --- Timers --------------------------------------------------------------
  // Starts (or restarts) a timer of the window; its expiry comes back to the
  // tree through TBaseVirtualTree::TimerExpired. False when no timer could be
  // started.
  virtual bool SetTimer(TVTTimerKind Id, uint32_t Milliseconds) = 0;
  // Stops a timer; answers whether it was running.
  virtual bool KillTimer(TVTTimerKind Id) = 0;
  // Milliseconds of a monotonic clock (wraps after 49 days; the tree compares
  // differences only).
  virtual uint32_t TickCount() const = 0;

  // --- Mouse and cursor ----------------------------------------------------
  virtual void SetCapture(bool Capture) = 0;
  virtual bool MouseCaptured() const = 0;
  // Cursor position in client coordinates.
  virtual TPoint CursorPos() const = 0;
  // Whether the window under the screen point of client point P is the tree itself.
  virtual bool IsTreeAtPoint(TPoint P) const = 0;
  virtual void SetCursor(TVTCursor Cursor) = 0;
  // Whether the application shows a cursor of its own over the whole screen
  // (a busy cursor); the tree then leaves the cursor alone.
  virtual bool ScreenCursorSet() const { return false; }

  // --- Keyboard ------------------------------------------------------------
  // Whether a key is held down now (the high bit of the key state).
  virtual bool KeyPressed(TVTKey Key) const = 0;

  // --- Text ----------------------------------------------------------------
  // Width and height of UTF-8 text in the tree's font (with the given style).
  virtual TSize TextExtent(std::string_view Utf8, TVTFontStyle Style) const = 0;
  // Height of a line of the tree's font.
  virtual int32_t FontHeight() const = 0;

  // --- System metrics ------------------------------------------------------
  // How far the mouse must move with a button down before a drag starts.
  virtual TSize DragThreshold() const = 0;
  // Lines per wheel notch; -1 means one page per notch.
  virtual int32_t WheelScrollLines() const = 0;

  // --- Clipboard -----------------------------------------------------------
  // Replaces the clipboard's content with the given renderings of one content.
  virtual bool SetClipboard(std::span<const TVTClipboardItem> Items) = 0;

  // --- Feedback (added later; a default keeps older implementations building)
  // The system's default beep (an incremental search found nothing).
  virtual void Beep() {}

  // --- Menus, help, drag, redraw (defaults: a window without them) -----------
  // Switches the window's redrawing off (false) or back on (true).
  virtual void SetRedraw(bool On) { (void)On; }
  // Whether the control is visible.
  virtual bool Visible() const { return HandleAllocated(); }
  // The control's own popup menu; null when it has none.
  virtual TPopupMenu* PopupMenu() const { return nullptr; }
  // Pops Menu up at client point P with the tree's control as its popup
  // component; returns when the menu has closed.
  virtual void ShowPopupMenu(TPopupMenu* Menu, TPoint P) {
    (void)Menu;
    (void)P;
  }
  // Shows a help context through the application.
  virtual void ShowHelp(int32_t HelpContext) { (void)HelpContext; }
  // The virtual key that types Ch in the active keyboard layout, with the
  // shift keys it needs in the high byte (1 Shift, 2 Ctrl, 4 Alt); 0xFFFF when
  // no key types it.
  virtual uint16_t KeyScan(char16_t Ch) const {
    (void)Ch;
    return 0xFFFF;
  }
  // Starts the class library's drag of the tree's control at once. False when
  // the window has no drag manager: the tree then carries a drag within itself.
  virtual bool BeginDrag() { return false; }
  // Hides the hint that shows for the tree.
  virtual void CancelHint() {}
  // The height of UTF-8 text laid out in the tree's font with word breaks
  // (and at line breaks) into lines at most Width pixels wide. The default
  // breaks greedily at spaces, measuring with TextExtent.
  virtual int32_t WrappedTextHeight(std::string_view Utf8, int32_t Width, bool RightToLeft) const;
  // The same in a canvas's current font (the font an OnPaintText handler left
  // on it); in the tree's font without a canvas.
  virtual int32_t CanvasWrappedTextHeight(TCanvas* Canvas, std::string_view Utf8, int32_t Width,
                                          bool RightToLeft) const {
    (void)Canvas;
    return WrappedTextHeight(Utf8, Width, RightToLeft);
  }
  // The width a text of several lines takes in a canvas's current font when
  // laid out (with word breaks and end ellipses) within Width pixels: its
  // widest line. The default answers Width.
  virtual int32_t CanvasWrappedTextWidth(TCanvas* Canvas, std::string_view Utf8, int32_t Width,
                                         bool RightToLeft) const {
    (void)Canvas;
    (void)Utf8;
    (void)RightToLeft;
    return Width;
  }
  // Creates the window anew (its class style depends on the tree's options).
  virtual void RecreateWindow() {}
  // Another tree's Assign: the settings of Source's control that are the
  // window's, not the tree's (alignment, anchors, auto-size, border,
  // constraints, drag cursor and mode, enabled, parent colour and font, popup
  // menu, hints, tab order and stop, visible), become this window's. Nothing
  // without a window.
  virtual void AssignControl(const TVTPlatform& Source) { (void)Source; }
  // Redraws the window's frame (no erase, no children); the default repaints
  // the client area only.
  virtual void RedrawFrame() { InvalidateRect(nullptr, false); }

  // --- Drawing straight onto the window (the expand and collapse animation) --
  // Takes the window's device context for drawing outside painting; false
  // when there is none (nothing is drawn then). A successful begin is ended
  // once by EndDirectDrawing, which releases the device context.
  virtual bool BeginDirectDrawing() { return false; }
  virtual void EndDirectDrawing() {}
  // Moves the pixels of R by DY inside R; what that uncovers keeps its pixels
  // and nothing is invalidated.
  virtual void ScrollPixels(const TRect& R, int32_t DY) {
    (void)R;
    (void)DY;
  }
  // Fills R with a colour of the tree's colour table (system colours included).
  virtual void FillPixels(const TRect& R, uint32_t Color) {
    (void)R;
    (void)Color;
  }

  // --- Canvases of the window (the class library's; opaque to the tree) -----
  // A canvas with the tree's font for measuring and for events raised outside
  // painting; it lives as long as the window. Null without one.
  virtual TCanvas* Canvas() { return nullptr; }
  // Gives a canvas the tree's font (its colour included).
  virtual void PrepareCanvas(TCanvas* /*Canvas*/) {}
  // Copies the font of Source (the tree's own font when Source is null) into Target.
  virtual void CopyFont(TFont* /*Target*/, TCanvas* /*Source*/) {}
  // Extent of UTF-8 text in a canvas's current font (the tree's font without a canvas).
  virtual TSize CanvasTextExtent(TCanvas* /*Canvas*/, std::string_view Utf8) const { return TextExtent(Utf8, {}); }
  // The part of the client area waiting to be repainted (empty when none).
  virtual TRect UpdateRect() const { return {}; }

  // --- The background worker's state requests --------------------------------
  // Posts the tree's state message (TreeStateMessage) with its two words to
  // the window's message queue; the window hands it to the tree's
  // WMChangeState when it arrives. The one call made on the worker thread.
  // False when nothing was posted (no window): the tree then keeps the request.
  virtual bool PostStateMessage(uint64_t WParam, uint64_t LParam) {
    (void)WParam;
    (void)LParam;
    return false;
  }
  // Takes the first pending state message of the window out of its queue
  // (GUI thread, while the tree waits for the worker); false when none is pending.
  virtual bool TakeStateMessage(uint64_t& WParam, uint64_t& LParam) {
    (void)WParam;
    (void)LParam;
    return false;
  }
};

// The window message that carries the background worker's state requests to
// the tree's window: the low 4 bits of WParam are the states to enter, those
// of LParam the states to leave (TBaseVirtualTree::Code*); the bits of WParam
// from 8 up hold the cache generation the request belongs to.
constexpr uint32_t TreeStateMessage = 0x8020;

// The 24 x 24 px box of a header drop mark in a column's header cell: 4 px
// from the cell's left edge (drop before the column) or ending 4 px before
// its right edge (drop after it), vertically centred.
TRect HeaderDropMarkRect(const TRect& Cell, bool Before);

// --- Portable helpers --------------------------------------------------------

// Constant-alpha blend of a source row of 32-bit pixels onto a destination
// row, every byte channel (alpha byte included):
//   D = clamp(((S * Alpha + D * (256 - Alpha)) >> 8) + Bias, 0, 255).
void BlendRowConstantAlpha(const uint32_t* Source, uint32_t* Destination, size_t Count, uint8_t Alpha,
                           int16_t Bias);
// Blends a colour 0x00BBGGRR into a destination row of 32-bit pixels (byte
// order blue, green, red, alpha): D = (D * (256 - Alpha) + C * Alpha) >> 8;
// the alpha byte fades towards 0 with the same weight.
void BlendRowColor(uint32_t* Destination, size_t Count, uint8_t Alpha, uint32_t Color);

// Shortens UTF-8 text so that it fits Width pixels as measured by Measure,
// ending in "..."; empty when Text is empty, Width <= 0 or the ellipsis alone
// does not fit. EllipsisWidth 0 measures "..." with Measure. A text that fits
// as it is is shortened all the same (callers check the fit first).
std::string ShortenString(std::string_view Text, int32_t Width, int32_t EllipsisWidth,
                          const std::function<int32_t(std::string_view)>& Measure);

}  // namespace lorimand

#pragma once

// The tree's window: a control of the class library that shows a tree of the
// portable model (TBaseVirtualTree), implements the tree's platform interface
// over its window and hands the window's messages, paints, hints and DPI
// changes to the tree side (Brandelt.Painter). Windows only.
//
// The window does not hold the tree's logic: geometry, hit tests, keyboard
// navigation, selection rules, scrolling and the header's model are the
// tree's. This header does not include the model (the class library and the
// model name a few things alike; see Brandelt.Painter.h): nodes are
// TVirtualNode*, columns int32_t.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Brandelt/Brandelt.Painter.h"
#include "Brandelt/Brandelt.Platform.h"
#include "Brandelt/Brandelt.WindowLink.h"
#include "Forms/Forms.Control.h"
#include "Forms/Forms.Hints.h"
#include "Forms/Forms.ImageList.h"

namespace lorimand {

class TVirtualTreeWindow;

// The tree's platform interface over the window of a TVirtualTreeWindow.
class TVirtualTreePlatform : public TVTPlatform {
 public:
  explicit TVirtualTreePlatform(TVirtualTreeWindow& Window);
  bool HandleAllocated() const override { return Wnd() != nullptr; }
  bool Focused() const override { return Wnd() && GetFocus() == Wnd(); }
  bool TakeFocus() override;
  TRect ClientRect() const override;
  void InvalidateRect(const TRect* R, bool Erase) override;
  void UpdateWindow() override;
  void RepaintRect(const TRect& R) override;
  void ScrollWindow(int32_t DX, int32_t DY, const TRect& Scroll, const TRect& Clip) override;
  int32_t SetScrollInfo(TVTScrollBarKind Bar, const TVTScrollInfo& Info, bool Redraw, bool DisableNoScroll) override;
  TVTScrollInfo GetScrollInfo(TVTScrollBarKind Bar) const override;
  void ShowScrollBar(TVTScrollBarKind Bar, bool Show) override;
  bool ScrollBarVisible(TVTScrollBarKind Bar) const override;
  int32_t GetScrollTrackPos(TVTScrollBarKind Bar) const override;
  int32_t ScrollBarSize(TVTScrollBarKind Bar) const override;
  bool SetTimer(TVTTimerKind Id, uint32_t Milliseconds) override;
  bool KillTimer(TVTTimerKind Id) override;
  uint32_t TickCount() const override;
  void SetCapture(bool Capture) override;
  bool MouseCaptured() const override;
  TPoint CursorPos() const override;
  bool IsTreeAtPoint(TPoint P) const override;
  void SetCursor(TVTCursor Cursor) override;
  bool ScreenCursorSet() const override;
  bool KeyPressed(TVTKey Key) const override;
  TSize TextExtent(std::string_view Utf8, TVTFontStyle Style) const override;
  int32_t FontHeight() const override;
  TSize DragThreshold() const override;
  int32_t WheelScrollLines() const override;
  bool SetClipboard(std::span<const TVTClipboardItem> Items) override;
  void Beep() override;
  void SetRedraw(bool On) override;
  bool Visible() const override;
  TPopupMenu* PopupMenu() const override;
  void ShowPopupMenu(TPopupMenu* Menu, TPoint P) override;
  void ShowHelp(int32_t HelpContext) override;
  uint16_t KeyScan(char16_t Ch) const override;
  bool BeginDrag() override;
  void CancelHint() override;
  int32_t WrappedTextHeight(std::string_view Utf8, int32_t Width, bool RightToLeft) const override;
  int32_t CanvasWrappedTextHeight(TCanvas* Canvas, std::string_view Utf8, int32_t Width,
                                  bool RightToLeft) const override;
  int32_t CanvasWrappedTextWidth(TCanvas* Canvas, std::string_view Utf8, int32_t Width,
                                 bool RightToLeft) const override;
  void RecreateWindow() override;
  void AssignControl(const TVTPlatform& Source) override;
  void RedrawFrame() override;
  bool BeginDirectDrawing() override;
  void EndDirectDrawing() override;
  void ScrollPixels(const TRect& R, int32_t DY) override;
  void FillPixels(const TRect& R, uint32_t Color) override;
  TCanvas* Canvas() override;
  void PrepareCanvas(TCanvas* Canvas) override;
  void CopyFont(TFont* Target, TCanvas* Source) override;
  TSize CanvasTextExtent(TCanvas* Canvas, std::string_view Utf8) const override;
  TRect UpdateRect() const override;
  bool PostStateMessage(uint64_t WParam, uint64_t LParam) override;
  bool TakeStateMessage(uint64_t& WParam, uint64_t& LParam) override;

 private:
  HWND Wnd() const;
  TVirtualTreeWindow& FWindow;
  HDC FDirectDC = nullptr;  // between BeginDirectDrawing and EndDirectDrawing
  // A memory device context with a canvas over it, for measuring in the tree's font.
  struct TMeasuring;
  std::unique_ptr<TMeasuring> FMeasuring;
  TMeasuring& Measuring() const;

 public:
  ~TVirtualTreePlatform() override;
};

// The tree's scroll bars are scroll-bar controls of its own, not the window's
// frame bars: the vertical one starts below the header (the header sits above
// the scrolling area, as in a list view) and the header strip runs over it.

class TVirtualTreeHintWindow;

class TVirtualTreeWindow : public TCustomControl {
 public:
  // Shows Tree (not owned; it must outlive the window or be detached first
  // with DetachTree). The window registers itself as the tree's platform.
  TVirtualTreeWindow(TComponent* Owner, TBaseVirtualTree* Tree);
  ~TVirtualTreeWindow() override;

  TBaseVirtualTree* Tree() const { return FTree; }
  void DetachTree();
  TTreePainter& Painter() { return *FPainter; }
  TVirtualTreePlatform& Platform() { return FPlatform; }
  // The text of a cell; without a handler the string tree's own text.
  void SetOnGetCellText(std::function<std::string(TVirtualNode* Node, int32_t Column)> Handler) {
    if (FPainter) FPainter->OnGetCellText = std::move(Handler);
  }
  // The check images: a TCheckImageKind value of the tree's model (the shared
  // light or dark lists, or ckSystem: drawn by the system).
  void SetCheckImageKind(uint8_t Kind);
  // Normal and state images of the cells (not owned; null: none); the tree's
  // OnGetImageIndex names the image of each cell.
  void SetImages(TImageList* Images, TImageList* StateImages = nullptr);
  // The header's images (its columns' image indexes); a change of the list
  // repaints the header, and a list that is freed is no longer drawn.
  void SetHeaderImages(TImageList* Images);
  // Right-to-left layout is the tree's (its BiDiMode): cells laid out from the
  // right, the keys and the scrolling mirrored by the tree. The window puts the
  // vertical scroll bar on the left; the tree's client area starts right of it.
  void SetRightToLeft(bool Value);
  bool RightToLeft() const;
  // Between the window's client coordinates and the tree's (shifted right of a
  // vertical bar on the left).
  POINT ToTree(POINT P) const;
  RECT ToTree(const RECT& R) const;
  POINT FromTree(POINT P) const;
  RECT FromTree(const RECT& R) const;
  // F1 shows a help context through this (the class library has no help
  // system of its own); nothing happens without it.
  std::function<void(int32_t HelpContext)> OnShowHelp;
  // The hint window the class library shows for this tree, or null.
  TVirtualTreeHintWindow* HintWindow() const;
  // Forgets every pointer the window keeps to a node that goes.
  void NodeFreed(TVirtualNode* Node);
  // The settings of another tree's window that are the control's (the tree's
  // Assign copies the tree's own and then calls this through the platform).
  void AssignControl(const TVirtualTreeWindow& Source);
  // The window's place in the order Tab walks its parent's windows (0 first;
  // -1 without a window or parent). Setting it moves the window there, the
  // windows from that place on one later.
  int TabOrder() const;
  void SetTabOrder(int Value);

  void ScaleForPPI(int FromPpi, int ToPpi) override;
  void WndProc(TMessage& Message) override;
  bool DoGetHint(THintInfo& Info) override;
  // The class library's drag manager: other controls' drags over the tree and
  // the tree's own drags, told to the tree.
  void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) override;
  void DragDrop(TObject* Source, int X, int Y) override;
  void DoStartDrag(TDragObject*& DragObject) override;
  void DoEndDrag(TObject* Target, int X, int Y) override;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void FontChanged() override;
  // The tree's colour follows the control's (columns with coParentColor too).
  void ColorChanged() override;
  // Tab is the tree's, not the form's, while its dialog code asks for it (WantTabs).
  bool WantsKey(uint16_t Key, TShiftState Shift) override;
  // The class library's key and wheel events come first; what their handlers
  // leave (a key not set to 0, a character not emptied, a wheel not handled)
  // goes on to the tree, changed as they changed it.
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(std::string& Utf8Key) override;
  bool DoMouseWheel(TShiftState Shift, int Delta, POINT Pos) override;

 private:
  friend class TVirtualTreePlatform;
  TTreePaintEnvironment Environment() const;
  void TimerFired(UINT_PTR Id);
  // The part of the client area the tree owns: without the scroll bars.
  RECT TreeClientRect() const;
  // Places the scroll-bar controls for the client size and the header height;
  // true when a bar moved or changed its size.
  bool LayoutScrollBars();
  HWND ScrollBarHandle(bool Vertical) const { return Vertical ? FVScroll : FHScroll; }
  // The pieces of the client area the tree does not paint: the header strip
  // over the vertical bar and the corner between the two bars.
  void PaintScrollBarCorners(HDC DC, const RECT& Update);
  // Fills the BorderWidth band around the client area (non-client painting).
  void PaintBorderBand();
  // Hooks the links on the image lists the painter shows (off the lists it no
  // longer shows): a change repaints the tree, a list that goes is forgotten.
  void HookImageLists();
  void ImageListChanged();
  void ImageListFreed(bool StateImages);

  TBaseVirtualTree* FTree;
  TVirtualTreePlatform FPlatform{*this};
  std::unique_ptr<TTreePainter> FPainter;
  TVirtualNode* FHintNode = nullptr;  // the node of the hint being shown
  // The first half of a character typed as two UTF-16 units (WM_CHAR each).
  wchar_t FHighSurrogate = 0;
  // The key message being handled (the tree tells key-down from system key-down).
  UINT FKeyMessage = WM_KEYDOWN;
  int32_t FWheelKeys = 0;  // the mouse keys of the wheel message being handled
  // The scroll-bar controls: children of the window, destroyed with it.
  HWND FVScroll = nullptr;
  HWND FHScroll = nullptr;
  int32_t FLayoutHeader = -1;  // the header height the bars were placed for
  TChangeLink FImagesLink;
  TChangeLink FStateImagesLink;
  TChangeLink FHeaderImagesLink;
  LPARAM ToTreeLParam(LPARAM LParam) const;
  // How far right of the window's client origin the tree's client area starts.
  int32_t TreeOriginX() const;
  // The drag source as the tree sees it: this tree's own model for a drag of
  // its nodes, else the dragged control, or the drag object of its own.
  void* DragSourceForTree(TObject* Source) const;
  void TellTreeTheFont();
  // Takes what the tree holds and the window does not show yet (the font,
  // colour and images another tree's Assign gave it); true when anything changed.
  bool ShowTreesLook();
  // The font the header paints its captions in: the tree's while the header's
  // ParentFont is set, else one made from the header's font, made again only
  // when that font (or the tree's it falls back on) changes.
  const TFont& HeaderFont() const;
  struct THeaderFontSource {
    TTreeHeaderFont Font;
    std::string TreeName;
    int TreeHeight = 0;
    int PixelsPerInch = 0;
    friend bool operator==(const THeaderFontSource&, const THeaderFontSource&) = default;
  };
  mutable TFont FHeaderFont;
  mutable std::optional<THeaderFontSource> FHeaderFontSource;
};

// The data the tree hands its hint window with a hint.
struct TVTHintData {
  TVirtualTreeWindow* Tree = nullptr;
  TVirtualNode* Node = nullptr;
  int32_t Column = -1;
  // Drawn by the tree's OnDrawHint in a window of HintRect's size.
  bool OwnerDraw = false;
  RECT HintRect{};
  // A tooltip (the cell's own text over it) rather than a hint below the cell.
  bool Tooltip = false;
  // Where the hint stays while the cursor stays (the window's client coordinates).
  RECT CursorRect{};
};

// The tree's hint window: the node's text on one or several lines (in the
// tree's font for a tooltip in hmTooltip mode, else in the system's hint
// font), read and aligned as its column reads, or drawn by an owner-draw tree;
// kept on the tree's screen: left to right never left of the tree, right to
// left ending at the cell's right edge. It forgets its data when it hides.
class TVirtualTreeHintWindow : public THintWindow {
 public:
  explicit TVirtualTreeHintWindow(TComponent* Owner);
  TVTHintData Data;
  std::string Text() const override { return FText; }
  bool RightToLeft() const { return FRightToLeft; }
  RECT CalcHintRect(int MaxWidth, const std::string& Text, void* Data) override;
  void ActivateHint(const RECT& Rect, const std::string& Text, void* Data) override;
  void ReleaseHandle() override;
  // The mouse passes through the hint to the tree below it (a tooltip lies over
  // the very text the mouse rests on).
  void WndProc(TMessage& Message) override;

 protected:
  void Paint(TCanvas& Canvas) override;

 private:
  bool OwnerDrawn() const;
  std::string FText;
  bool FRightToLeft = false;
  uint8_t FAlignment = 0;  // 0 left, 1 right, 2 centred
};

}  // namespace lorimand

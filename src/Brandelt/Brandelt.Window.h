#pragma once

// The tree's window: a control of the class library that shows a portable
// tree (TBaseVirtualTree), paints it row by row into a 32-bit bitmap, paints
// its header, turns Windows messages into the tree's handlers and implements
// the tree's platform interface (TVTPlatform) over the real window. Windows
// only.
//
// The window does not own the tree's logic: geometry, hit tests, keyboard
// navigation, selection rules, scrolling and the header's model are the
// tree's; the window asks and paints.

#include "Brandelt/Brandelt.FormsBridge.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Platform.h"
#include "Brandelt/Brandelt.Rendering.h"

namespace lorimand {

// What one PaintTree call paints (bit n = member n).
enum TVTCellPaintOption : uint8_t {
  cpoColumnColor, cpoFocusRect, cpoSelection, cpoDropMark, cpoGridLines, cpoMainColumnOnly, cpoSelectedOnly
};
using TVTCellPaintOptions = TEnumSet<TVTCellPaintOption, uint8_t>;
inline constexpr TVTCellPaintOptions kPaintAllOptions =
    TVTCellPaintOptions{cpoColumnColor, cpoFocusRect, cpoSelection, cpoDropMark, cpoGridLines};

// The colours the window paints with (GDI colours or system colours of the
// class library).
struct TVTPaintColors {
  TColor BackgroundColor = clWindow;
  TColor TextColor = clWindowText;
  TColor SelectedTextColor = clHighlightText;
  TColor FocusedSelectionColor = clHighlight;
  TColor FocusedSelectionBorderColor = clHighlight;
  TColor UnfocusedSelectionColor = clBtnFace;
  TColor UnfocusedSelectionBorderColor = clBtnFace;
  TColor DropTargetColor = clHighlight;
  TColor DropTargetBorderColor = clHighlight;
  TColor DropMarkColor = clHighlight;
  TColor GridLineColor = clBtnFace;
  TColor TreeLineColor = clBtnShadow;
  TColor HeaderColor = clBtnFace;
  TColor HeaderHotColor = clBtnShadow;
  TColor SelectionRectangleBlendColor = clHighlight;
  TColor SelectionRectangleBorderColor = clHighlight;
  TColor OddRowColor = clNone;
  TColor EvenRowColor = clNone;
};

class TVirtualTreeHintWindow;

class TVirtualTreeWindow;

// The tree's platform interface over the window of a TVirtualTreeWindow.
class TVirtualTreePlatform : public TVTPlatform {
 public:
  explicit TVirtualTreePlatform(TVirtualTreeWindow& Window) : FWindow(Window) {}
  bool HandleAllocated() const override { return Wnd() != nullptr; }
  bool Focused() const override { return Wnd() && GetFocus() == Wnd(); }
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
  bool KeyPressed(TVTKey Key) const override;
  TSize TextExtent(std::string_view Utf8, TVTFontStyle Style) const override;
  int32_t FontHeight() const override;
  TSize DragThreshold() const override;
  int32_t WheelScrollLines() const override;
  bool SetClipboard(std::span<const TVTClipboardItem> Items) override;


 private:
  HWND Wnd() const;
  TVirtualTreeWindow& FWindow;
};

class TVirtualTreeWindow : public TCustomControl {
 public:
  // Shows Tree (not owned; it must outlive the window or be detached first with
  // DetachTree). The window registers itself as the tree's platform.
  TVirtualTreeWindow(TComponent* Owner, TBaseVirtualTree* Tree);
  ~TVirtualTreeWindow() override;

  TBaseVirtualTree* Tree() const { return FTree; }
  void DetachTree();
  // Forgets every pointer the window keeps to a node that goes (the hint's node).
  void NodeFreed(PVirtualNode Node);
  TTreeRenderer& Renderer() { return *FRenderer; }
  TVirtualTreePlatform& Platform() { return FPlatform; }
  TVTPaintColors Colors;
  // The check images: the shared list of the kind, or drawn by the system for ckSystem.
  TCheckImageKind CheckImageKind() const { return FCheckImageKind; }
  void SetCheckImageKind(TCheckImageKind Value);
  TVTDrawSelectionMode DrawSelectionMode = smDottedRectangle;
  uint8_t SelectionBlendFactor = 128;
  int32_t SelectionCurveRadius = 0;
  TVTLineMode LineMode = lmNormal;
  // The text of a cell (the string tree supplies it); empty without a handler.
  std::function<std::string(PVirtualNode Node, TColumnIndex Column)> OnGetCellText;
  // A node's hint text; without it (or with an empty answer) the cell's text
  // when it does not fit its cell.
  std::function<std::string(PVirtualNode Node, TColumnIndex Column)> OnGetHint;

  // The drawing scale (never below 1) of the last paint.
  double Scale() const { return FScale; }
  // The header strip in client coordinates (empty when the header is hidden).
  TRect HeaderRect() const;

  // Paints the rectangle Window of the tree's virtual area (absolute
  // coordinates: x includes the horizontal scroll, y is the absolute row
  // position) onto Target with its top-left at TargetPoint.
  void PaintTree(HDC Target, const TRect& Window, TPoint TargetPoint, TVTCellPaintOptions Options);
  // Paints the header into a device context, the rectangle R of the header
  // strip (client coordinates), scrolled by minus the horizontal offset.
  void PaintHeader(HDC DC, const TRect& R);

  // Number of rows painted by the last PaintTree (for tests of partial repaints).
  int32_t LastPaintedRows() const { return FLastPaintedRows; }
  int32_t PaintCount() const { return FPaintCount; }
  // The hint window the class library shows for this tree (null when none is shown).
  TVirtualTreeHintWindow* HintWindow() const;

  void ScaleForPPI(int FromPpi, int ToPpi) override;
  void WndProc(TMessage& Message) override;
  bool DoGetHint(THintInfo& Info) override;

 protected:
  void CreateParams(TCreateParams& Params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void FontChanged() override;

 private:
  struct TRowBitmap;
  void PaintWindow(HDC DC, const RECT& Update);
  void PaintRow(TRowBitmap& Row, PVirtualNode Node, const TRect& Window, TVTCellPaintOptions Options,
                int32_t PaintWidth);
  void PaintCell(TRowBitmap& Row, PVirtualNode Node, TColumnIndex Column, const RECT& CellRect,
                 TVTCellPaintOptions Options, int32_t WindowLeft, int32_t RowWidth, bool LastColumn);
  void PaintTreeLines(HDC DC, const RECT& CellRect, int32_t Left, int32_t Height, const std::vector<TVTLineType>& Lines);
  void PaintCheckImage(HDC DC, PVirtualNode Node, int32_t X, int32_t Y);
  int32_t CheckImageIndex(PVirtualNode Node) const;
  int32_t CheckImageSize() const;
  int32_t ButtonSize() const;
  void PaintEmptyArea(TRowBitmap& Row, HDC Target, const TRect& Window, TPoint TargetPoint, int32_t Top);
  std::vector<std::pair<TColumnIndex, RECT>> VisibleColumnRects() const;  // absolute x, display order
  COLORREF Rgb(TColor Color) const { return ColorToRGB(Color); }
  HFONT TreeFont() const;
  int32_t TreeOffsetX() const;
  int32_t TreeOffsetY() const;
  void TimerFired(UINT_PTR Id);
  // The node and column under a client point (nullptr / NoColumn when none) and the cell's client rectangle.
  PVirtualNode NodeAtClientPoint(TPoint P, TColumnIndex& Column, RECT& Cell);

  friend class TVirtualTreePlatform;
  TBaseVirtualTree* FTree;
  TVirtualTreePlatform FPlatform{*this};
  TVTFreeNodeEvent FPreviousFreeNode;
  std::unique_ptr<TTreeRenderer> FRenderer;
  TCheckImageKind FCheckImageKind = ckLightCheck;
  double FScale = 1.0;
  bool FPainting = false;
  int32_t FLastPaintedRows = 0;
  int32_t FPaintCount = 0;
  // The node the shown hint belongs to; cleared when the node goes (see NodeFreed).
  PVirtualNode FHintNode = nullptr;
};

// The hint window of the tree: sizes itself for the node's text (several
// lines when the text has line breaks) and keeps inside the screen near the
// cursor.
// The data the tree hands its hint window with a hint.
struct TVTHintData {
  TVirtualTreeWindow* Tree = nullptr;
  PVirtualNode Node = nullptr;
  TColumnIndex Column = NoColumn;
};

class TVirtualTreeHintWindow : public THintWindow {
 public:
  explicit TVirtualTreeHintWindow(TComponent* Owner);
  // The data of the hint being shown; cleared when the window hides.
  TVTHintData Data;
  std::string Text() const { return FText; }
  RECT CalcHintRect(int MaxWidth, const std::string& Text, void* Data) override;
  void ActivateHint(const RECT& Rect, const std::string& Text, void* Data) override;
  void ReleaseHandle() override;

 protected:
  void Paint(TCanvas& Canvas) override;

 private:
  std::string FText;
};

}  // namespace lorimand

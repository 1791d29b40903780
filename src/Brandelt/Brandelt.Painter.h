#pragma once

// The tree side of the tree's window: painting the rows and the header, the
// window messages handed to the tree, hints and DPI scaling, written against
// the tree's model. Windows only.
//
// The window (Brandelt.Window) is a control of the class library; the class
// library and the tree's model both name a few things alike (the shift state,
// the mouse button, the drag mode and state, colours, the alignment), so no
// unit sees both. This header names neither: it passes nodes as TVirtualNode*,
// columns as int32_t and colours as GDI colours, and the window resolves the
// library's colours before it asks for a paint.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Brandelt/Brandelt.Platform.h"
#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

class TBaseVirtualTree;
struct TVirtualNode;
struct TVTCellPaintContext;
enum TVTLineType : uint8_t;
class TTreeRenderer;
class TImageList;

// What one paint needs from the window, resolved to GDI values.
struct TTreePaintEnvironment {
  HFONT Font = nullptr;
  int32_t PixelsPerInch = 96;
  bool Focused = false;
  bool Enabled = true;
  COLORREF BackgroundColor = RGB(255, 255, 255);
  COLORREF TextColor = RGB(0, 0, 0);
  COLORREF SelectedTextColor = RGB(255, 255, 255);
  COLORREF GrayTextColor = RGB(128, 128, 128);
  COLORREF HeaderColor = RGB(240, 240, 240);
  COLORREF HeaderTextColor = RGB(0, 0, 0);
  // The tree's font as the class library describes it: the canvases handed to
  // the tree's events start with it (Font is its handle).
  const TFont* TreeFont = nullptr;
  // The header's captions: its own font, or the tree's while the header's
  // ParentFont is set (HeaderFont is its handle).
  HFONT HeaderFont = nullptr;
  const TFont* HeaderTreeFont = nullptr;
  // Resolves a colour of the tree's colour table (system colours included).
  std::function<COLORREF(uint32_t)> ResolveColor;
};

class TTreePainter {
 public:
  // Registers Platform with the tree and keeps the tree's node pointers of the
  // window up to date; the destructor undoes both.
  TTreePainter(TBaseVirtualTree& Tree, TVTPlatform& Platform);
  ~TTreePainter();
  TTreePainter(const TTreePainter&) = delete;
  TTreePainter& operator=(const TTreePainter&) = delete;

  TBaseVirtualTree& Tree() { return FTree; }
  TTreeRenderer& Renderer() { return *FRenderer; }
  // The look of the glyphs of the last paint (dark when the window colour is dark).
  TThemeMode GlyphTheme() const;

  // --- Settings of the window ------------------------------------------------
  // The painting settings (CheckImageKind, SelectionBlendFactor,
  // SelectionCurveRadius, LineMode, DrawSelectionMode, ButtonStyle) are the
  // tree's; the painter reads them at every paint.
  // Normal and state images of the cells (not owned; null: none), indexes from OnGetImageIndex.
  TImageList* Images = nullptr;
  TImageList* StateImages = nullptr;
  // The text of a cell; without it the string tree's text when the tree is one.
  std::function<std::string(TVirtualNode* Node, int32_t Column)> OnGetCellText;
  // Called when a node goes, before its memory is freed.
  std::function<void(TVirtualNode* Node)> OnNodeFreed;

  // --- Painting ----------------------------------------------------------------
  // WM_PAINT: the tree's Paint of Update (the header where Update meets it,
  // the rows below through the tree's PaintTree).
  void PaintWindow(HDC DC, const RECT& Update, const TTreePaintEnvironment& Env);
  // The tree's PaintTree of the rectangle Window of the tree's virtual area
  // (absolute coordinates) onto Target with its top-left corner at
  // TargetPoint; Options are TVTCellPaintOptions bits (cpoColumnColor .. cpoSelectedOnly).
  void PaintTree(HDC Target, const TRect& Window, TPoint TargetPoint, uint8_t Options, const TTreePaintEnvironment& Env);
  // The window's environment, for a PaintTree the application asks for outside a paint.
  std::function<TTreePaintEnvironment()> EnvironmentSource;
  // Paints the part R of the header strip (client coordinates); R may reach
  // right of the tree's client area (over the vertical scroll bar), where the
  // header's background continues.
  void PaintHeader(HDC DC, const TRect& R, const TTreePaintEnvironment& Env);
  int32_t LastPaintedRows() const { return FLastPaintedRows; }
  int32_t PaintCount() const { return FPaintCount; }

  // --- Messages ----------------------------------------------------------------
  // Hands one window message to the tree; false when the tree does not take it
  // (the window's default handling follows). Result is the message's answer.
  bool Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result);
  // A button's release (WM_xBUTTONUP) in two halves, around the window's own
  // handling of it: what it ends (false: nothing more follows), then what it does.
  bool ButtonUpBegin(UINT Msg, WPARAM WParam, LPARAM LParam);
  void ButtonUpEnd(UINT Msg, WPARAM WParam, LPARAM LParam);
  bool WantsFullRepaintOnResize() const;
  // The height of the header strip at the top of the client area (0 when hidden).
  int32_t HeaderHeight() const;
  // The scroll bars the window is created with: 0 none, 1 horizontal, 2 vertical,
  // 3 both (the automatic variants start with none and show bars as needed).
  uint8_t FixedScrollBars() const;
  // WM_CONTEXTMENU at a client point: ends a pending clear or drag; false when
  // the menu must not open (the point is in the header, or a popup is showing).
  bool ContextMenuAllowed(POINT P);
  void WindowCreated(int32_t PixelsPerInch);
  void WindowDestroying();
  // Sizes of the check images and expand buttons at a resolution, told to the tree.
  void UpdateElementSizes(int32_t PixelsPerInch);
  // The side of a check image at a resolution: the check-image list's, the
  // visual-styles part's for the system's check boxes while the tree uses
  // visual styles, else 16 px scaled for the system's (0: none).
  int32_t CheckImageSize(int32_t PixelsPerInch) const;

  // --- Hints (the tree decides which hint shows and its kind and size) -------
  // Whether the hint window draws an owner-drawn hint of the tree: only an
  // owner-draw tree's hints for a node are.
  bool DrawsOwnerDrawnHints() const;
  // The tree's hint drawing (OnDrawHint) into R of Canvas.
  void DrawHint(TCanvas* Canvas, TVirtualNode* Node, const RECT& R, int32_t Column);
  // Tooltips (hmTooltip) show a node's text in its own font: Canvas has the
  // tree's font, and the string tree's OnPaintText may change it. False in the
  // other hint modes (the hint takes the system's hint font).
  bool PrepareTooltipFont(TCanvas* Canvas, TVirtualNode* Node, int32_t Column);
  // The reading order and alignment (0 left, 1 right, 2 centred) of a column's
  // hints: the column's, or the tree's without one.
  bool HintRightToLeft(int32_t Column) const;
  uint8_t HintAlignment(int32_t Column) const;
  // Whether the tree shows node hints as tooltips (hmTooltip).
  bool TooltipMode() const;

 private:
  struct TRowBitmap;
  struct TRowPaint;
  struct TCellPaint;
  // The base of the tree's Paint and PaintTree: what the window shows.
  void PaintUpdate(TCanvas* Canvas, const TRect& Update, const TTreePaintEnvironment& Env);
  void PaintRows(TCanvas* Target, const TRect& Window, TPoint TargetPoint, uint8_t Options,
                 const TTreePaintEnvironment& Env);
  // The environment of the window's paint running (null outside one).
  const TTreePaintEnvironment* FWindowEnv = nullptr;
  void PaintRow(TRowPaint& Row);
  void DrawItemBackground(TRowPaint& Row, const TRect& R);
  void PaintCell(TRowPaint& Row, TCellPaint& Cell, int32_t& NextColumn);
  void DrawCellBackground(TRowPaint& Row, TCellPaint& Cell);
  // The platform's drawing under the tree's painting primitives: the tree's
  // virtual primitives come here through FPrimitives, for the row and cell
  // being painted (FPaintingRow, FPaintingCell) or the band of rows being
  // painted (FPaintingBitmap, FPaintingEnv); outside painting they draw nothing.
  struct TPrimitives;
  std::unique_ptr<TPrimitives> FPrimitives;
  TRowBitmap* FPaintingBitmap = nullptr;
  const TTreePaintEnvironment* FPaintingEnv = nullptr;
  // The tree lines of the row being painted: Lines per level, Mid the row's middle.
  void DrawTreeLines(TRowPaint& Row, const TVTCellPaintContext& Info, int32_t Mid, const std::vector<TVTLineType>& Own);
  // The expand button of Node in Cell, ButtonX from the leading edge and ButtonY from the top.
  void DrawNodeButton(HDC DC, TVirtualNode* Node, const TRect& Cell, int32_t ButtonX, int32_t ButtonY,
                      bool RightToLeft);
  // The check image Index at (X, Y), Size pixels square; from a list, shadowed when Ghosted.
  void PaintCheckImage(HDC DC, int32_t Index, int32_t X, int32_t Y, int32_t Size, const TTreePaintEnvironment& Env,
                       bool Ghosted = false);
  void DrawImage(TRowPaint& Row, TVTCellPaintContext& Info, int32_t Slot, bool WithOverlay);
  // The string tree's text and static text of a cell (Brandelt.Painter.Text.Win32.cpp).
  void PaintNormalText(TRowPaint& Row, TCellPaint& Cell, const std::string& Text);
  void PaintStaticText(TRowPaint& Row, TCellPaint& Cell, const std::string& Text);
  // The tree's base DoPaintNode: the text of the cell being painted.
  void PaintCellContent(TVTCellPaintContext& Info);
  TRowPaint* FPaintingRow = nullptr;
  TCellPaint* FPaintingCell = nullptr;
  // The rubber band over one painted band of Height rows at absolute top Top
  // (through the tree's PaintSelectionRectangle).
  void PaintSelectionRectangle(TRowBitmap& Row, TCanvas* Canvas, int32_t Top, int32_t Height);
  // The rubber band S over the part T of the row bitmap (both in its coordinates).
  void DrawSelectionRectangle(TRowBitmap& Row, const TRect& S, const TRect& T, const TTreePaintEnvironment& Env);
  bool RubberBandShown() const;
  void PaintEmptyArea(TRowBitmap& Row, void* Canvas, HDC Target, const TRect& Window, TPoint TargetPoint, int32_t Top,
                      uint8_t Options, const TTreePaintEnvironment& Env, bool RubberBand);
  // The check image number of a check type and state (-1: none).
  int32_t CheckImageIndex(uint8_t CheckType, uint8_t CheckState, bool Disabled, bool Hot) const;
  std::string CellText(TVirtualNode* Node, int32_t Column);
  // The part of the header's painting for one cell (Brandelt.Painter.Header.Win32.cpp).
  struct THeaderPaint;
  void PaintHeaderCell(THeaderPaint& Header, int32_t Column, RECT Cell);

  TBaseVirtualTree& FTree;
  TVTPlatform& FPlatform;
  std::unique_ptr<TTreeRenderer> FRenderer;
  // Themed header faces drawn once per state and height, then copied.
  struct THeaderFaces;
  std::unique_ptr<THeaderFaces> FHeaderFaces;
  void DrawHeaderFace(HDC DC, int32_t State, const RECT& R);
  std::function<void(TBaseVirtualTree*, TVirtualNode*)> FPreviousFreeNode;
  bool FSizedForThemes = false;  // the element sizes are those with visual styles
  int32_t FLastPaintedRows = 0;
  int32_t FPaintCount = 0;
};

}  // namespace lorimand

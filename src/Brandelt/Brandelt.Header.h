#pragma once

// Header and columns, model side: the column collection with widths, display
// positions, visibility and the auto-size column; the header's options, main,
// sort and auto-size columns, its height; the header's own mouse handling
// (width and height tracking, column dragging, clicks that sort).
//
// This unit never paints and never talks to a window: it asks the owning tree
// to repaint, update its scroll bars or re-sort, and the window draws what it
// finds here.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Brandelt/Brandelt.Node.h"
#include "Brandelt/Brandelt.Options.h"
#include "Brandelt/Brandelt.Platform.h"
#include "Brandelt/Brandelt.Themes.h"

namespace lorimand {

class TBaseVirtualTree;
class TImageList;

// ---------------------------------------------------------------------------
// Header and columns, model side: what sorting, focus and the application's
// column set-up need. Painting and mouse handling of the header are the
// window's business.

enum TVTColumnOption : uint8_t {
  coAllowClick, coDraggable, coEnabled, coParentBidiMode, coParentColor, coResizable, coShowDropMark,
  coVisible, coAutoSpring, coFixed, coSmartResize, coAllowFocus, coWrapCaption, coUseCaptionAlignment,
  coEditable,
};
using TVTColumnOptions = TEnumSet<TVTColumnOption, uint16_t>;

enum TVTHeaderOption : uint8_t {
  hoAutoResize, hoColumnResize, hoDblClickResize, hoDrag, hoGroupView, hoHotTrack, hoOwnerDraw,
  hoShowHint, hoShowImages, hoShowSortGlyphs, hoVisible, hoAutoSpring, hoFullRepaintOnResize,
  hoHeightResize, hoHeightDblClickResize, hoHeaderClickAutoSort,
};
using TVTHeaderOptions = TEnumSet<TVTHeaderOption, uint16_t>;

class TVTHeader;
class TVirtualTreeColumns;

enum TShiftStateMember : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TEnumSet<TShiftStateMember, uint16_t>;
enum TBiDiMode : uint8_t { bdLeftToRight, bdRightToLeft };
enum TMouseButton : uint8_t { mbLeft, mbRight, mbMiddle };
enum TDragMode : uint8_t { dmManual, dmAutomatic };
enum TSmartAutoFitType : uint8_t { smaAllColumns, smaNoColumn, smaUseColumnOption };
enum TVTHeaderHitPosition : uint8_t { hhiNoWhere, hhiOnColumn, hhiOnIcon, hhiOnCheckbox };
// Where a header cell's image sits beside its caption.
enum TVTHeaderColumnLayout : uint8_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
// A header cell drawn as text, or by the header draw events.
enum TVirtualTreeColumnStyle : uint8_t { vsText, vsOwnerDraw };

class TVirtualTreeColumn {
 public:
  static constexpr uint16_t DefaultOptions = 0x48FF;
  TVirtualTreeColumn(TVirtualTreeColumns* Owner, TColumnIndex Index);

  TColumnIndex Index() const { return FIndex; }
  const std::string& Text() const { return FText; }
  void SetText(const std::string& Value) {
    FText = Value;
    FCaptionText.clear();
  }
  // The text of the group band over this column: adjacent visible columns with
  // the same text share one band over the upper half of the header.
  const std::string& GroupText() const { return FGroupText; }
  void SetGroupText(const std::string& Value);
  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);  // clamped into MinWidth..MaxWidth
  int32_t MinWidth() const { return FMinWidth; }
  void SetMinWidth(int32_t Value);
  int32_t MaxWidth() const { return FMaxWidth; }
  void SetMaxWidth(int32_t Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value) { FAlignment = Value; }
  TVTColumnOptions Options() const { return FOptions; }
  void SetOptions(TVTColumnOptions Value);
  bool Visible() const { return FOptions.Contains(coVisible); }
  void SetVisible(bool Value);
  bool Fixed() const { return FOptions.Contains(coFixed); }
  void SetFixed(bool Value);
  // Display position; columns are shown in index order until moved.
  uint32_t Position() const { return FPosition; }
  // Moves the column to another display position (clamped to Count-1); the
  // columns between shift by one. The column then takes on the fixedness of
  // its neighbour.
  void SetPosition(uint32_t Value);
  // Left edge within the header: the widths of the visible columns before it.
  int32_t Left() const { return FLeft; }
  int32_t PreviousWidth() const { return FPreviousWidth; }
  TSortDirection DefaultSortDirection() const { return FDefaultSortDirection; }
  void SetDefaultSortDirection(TSortDirection Value) { FDefaultSortDirection = Value; }
  // Own bidi mode; the effective one is the tree's while coParentBidiMode is set.
  TBiDiMode BiDiMode() const;
  void SetBiDiMode(TBiDiMode Value);

  // Direction flag of the pixel-by-pixel remainder of ResizeColumns.
  bool LastResizeGrew = false;

  // --- The look of the column's cells and of its header cell ------------------
  // The cells' background (painted with cpoColumnColor); setting it takes the
  // column off its parent's colour (coParentColor).
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // The header caption's alignment: Alignment unless coUseCaptionAlignment is
  // set; setting it sets that option.
  TAlignment CaptionAlignment() const {
    return FOptions.Contains(coUseCaptionAlignment) ? FCaptionAlignment : FAlignment;
  }
  void SetCaptionAlignment(TAlignment Value);
  // A check box in the header cell (shown with hoShowImages), of a kind and state.
  bool CheckBox() const { return FCheckBox; }
  void SetCheckBox(bool Value);
  TCheckType CheckType() const { return FCheckType; }
  void SetCheckType(TCheckType Value);
  TCheckState CheckState() const { return FCheckState; }
  void SetCheckState(TCheckState Value);
  // The header cell's image in the header's Images (-1: none).
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  TVTHeaderColumnLayout Layout() const { return FLayout; }
  void SetLayout(TVTHeaderColumnLayout Value);
  // Inner margin of the header cell and the gap between its image and caption
  // (pixels; the window scales them with the resolution).
  int32_t Margin() const { return FMargin; }
  void SetMargin(int32_t Value);  // a negative value becomes 4
  int32_t Spacing() const { return FSpacing; }
  void SetSpacing(int32_t Value);
  TVirtualTreeColumnStyle Style() const { return FStyle; }
  void SetStyle(TVirtualTreeColumnStyle Value);
  // The caption as the header last laid it out (wrapped with coWrapCaption);
  // cleared when Text changes.
  const std::string& CaptionText() const { return FCaptionText; }
  void SetCaptionText(const std::string& Value) { FCaptionText = Value; }
  // Where the header last painted the cell's image or check box (client
  // coordinates); empty when it painted none.
  TRect HeaderGlyphRect() const { return FHeaderGlyphRect; }
  void SetHeaderGlyphRect(const TRect& Value) { FHeaderGlyphRect = Value; }

 private:
  friend class TVirtualTreeColumns;
  TVirtualTreeColumns* FOwner;
  TColumnIndex FIndex;
  uint32_t FPosition;
  std::string FText;
  std::string FGroupText;
  int32_t FWidth = 50;
  int32_t FMinWidth = 10;
  int32_t FMaxWidth = 10000;
  TAlignment FAlignment = taLeftJustify;
  TVTColumnOptions FOptions = TVTColumnOptions::FromBits(DefaultOptions);
  int32_t FLeft = 0;
  int32_t FPreviousWidth = 50;
  TSortDirection FDefaultSortDirection = sdAscending;
  TBiDiMode FBiDiMode = bdLeftToRight;
  // Repaints what shows the column's look (the tree, or only the header).
  void LookChanged(bool HeaderOnly);
  TColor FColor = clWindow;
  TAlignment FCaptionAlignment = taLeftJustify;
  bool FCheckBox = false;
  TCheckType FCheckType = ctCheckBox;
  TCheckState FCheckState = csUncheckedNormal;
  int32_t FImageIndex = -1;
  TVTHeaderColumnLayout FLayout = blGlyphLeft;
  int32_t FMargin = 4;
  int32_t FSpacing = 3;
  TVirtualTreeColumnStyle FStyle = vsText;
  std::string FCaptionText;
  TRect FHeaderGlyphRect;
};

class TVirtualTreeColumns {
 public:
  explicit TVirtualTreeColumns(TVTHeader* Header) : FHeader(Header) {}
  TVirtualTreeColumn* Add();
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TVirtualTreeColumn* GetItem(TColumnIndex Index) const;
  TVirtualTreeColumn* operator[](TColumnIndex Index) const { return GetItem(Index); }
  bool IsValidColumn(TColumnIndex Column) const { return Column >= 0 && Column < Count(); }
  // The column at a display position (nullptr when none).
  TVirtualTreeColumn* ColumnAtPosition(uint32_t Position) const;
  TVTHeader* Header() const { return FHeader; }

  // Recomputes every column's Position and left edge from the position order.
  void UpdatePositions();
  // Visible-column walks in display order; InvalidColumn (-2) when there is none.
  TColumnIndex GetFirstVisibleColumn(bool ConsiderAllowFocus = false) const;
  TColumnIndex GetLastVisibleColumn(bool ConsiderAllowFocus = false) const;
  TColumnIndex GetNextVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus = false) const;
  TColumnIndex GetPreviousVisibleColumn(TColumnIndex Column, bool ConsiderAllowFocus = false) const;
  bool CanFocus(TColumnIndex Column) const {
    return IsValidColumn(Column) && GetItem(Column)->Options().Contains(coAllowFocus);
  }
  // Sum of the widths of the fixed, visible columns.
  int32_t GetVisibleFixedWidth() const;
  // Right edge of the last visible column; 0 without visible columns.
  int32_t TotalWidth() const;
  // Average width of the visible non-fixed columns (halves to even); the
  // tree's Indent without such columns.
  int32_t GetScrollWidth() const;
  // Left and right edge of a column in client coordinates (scroll-adjusted
  // unless the column is fixed); NoColumn gives 0 and the client width.
  void GetColumnBounds(TColumnIndex Column, int32_t& Left, int32_t& Right) const;
  // The column under a horizontal client position (relative: scroll-adjusted)
  // or InvalidColumn; Left/Right receive its edges in the same coordinates.
  TColumnIndex ColumnFromPosition(int32_t X, bool Relative, int32_t* Left = nullptr, int32_t* Right = nullptr) const;
  // Gives the auto-size column (AutoSizeIndex, else the last) the room the
  // other visible columns leave in the client width.
  void AdjustAutoSize(TColumnIndex ExceptColumn = InvalidColumn, bool Force = false);
  // Every resizable, visible column gets its previous width back.
  void RestorePreviousWidths();
  // One band of the header's group row: a run of adjacent visible columns (in
  // display order) with the same group text, from the run's first column's left
  // edge to the next run's left edge (the total width for the last run), in
  // header coordinates before scrolling. Runs without text get no band.
  struct TGroupBand {
    int32_t Left = 0;
    int32_t Right = 0;
    std::string Text;
  };
  // Whether a visible column has a group text (the header then shows a band).
  bool HasGroupBand() const;
  // The runs with a text, left to right.
  std::vector<TGroupBand> GroupBands() const;
  // Header mouse bookkeeping (-1 when none).
  TColumnIndex HoverIndex = NoColumn;
  TColumnIndex DownIndex = NoColumn;
  TColumnIndex TrackIndex = NoColumn;
  TColumnIndex ClickIndex = NoColumn;

 private:
  friend class TVirtualTreeColumn;
  TVTHeader* FHeader;
  std::vector<std::unique_ptr<TVirtualTreeColumn>> FItems;
  std::vector<TColumnIndex> FPositionToIndex;  // entry p: index of the column shown at position p
};

class TVTHeader {
 public:
  static constexpr uint16_t DefaultOptions = 0x22A;
  explicit TVTHeader(TBaseVirtualTree* Owner);

  TBaseVirtualTree* Tree() const { return FOwner; }
  TVirtualTreeColumns& Columns() { return FColumns; }
  const TVirtualTreeColumns& Columns() const { return FColumns; }
  TVTHeaderOptions Options() const { return FOptions; }
  void SetOptions(TVTHeaderOptions Value);
  TColumnIndex AutoSizeIndex() const { return FAutoSizeIndex; }
  void SetAutoSizeIndex(TColumnIndex Value) { FAutoSizeIndex = Value; }
  // -1 while there are no columns.
  TColumnIndex MainColumn() const { return FColumns.Count() == 0 ? NoColumn : FMainColumn; }
  void SetMainColumn(TColumnIndex Value);
  TColumnIndex SortColumn() const { return FSortColumn; }
  void SetSortColumn(TColumnIndex Value);
  TSortDirection SortDirection() const { return FSortDirection; }
  void SetSortDirection(TSortDirection Value);
  int32_t Height() const { return FHeight; }
  // The edges of the plain (unthemed) header cells.
  TVTHeaderStyle Style() const { return FStyle; }
  void SetStyle(TVTHeaderStyle Value);
  // The header's background colour (plain, unthemed header).
  TColor Background() const { return FBackground; }
  void SetBackground(TColor Value);
  // The image list of the header cells' images (not owned; null: none).
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  // The point lies in the group band (the upper half of a header that has one):
  // it belongs to no column.
  bool InGroupBand(TPoint P) const;
  // A changed height changes the tree's client area below it: the tree
  // updates its scroll bars and repaints.
  void SetHeight(int32_t Value);
  // Spreads Change pixels over the columns at display positions First..Last
  // that have every option of Required, respecting MinWidth and MaxWidth;
  // answers the width actually applied.
  int32_t ResizeColumns(int32_t Change, TColumnIndex First, TColumnIndex Last,
                        TVTColumnOptions Required = TVTColumnOptions{coVisible});
  // Gives the resizable, visible columns at positions First..Last (negative
  // Last = the last column) the width of their widest content.
  void AutoFitColumns(TSmartAutoFitType SmartAutoFitType = smaUseColumnOption, TColumnIndex First = 0,
                      TColumnIndex Last = NoColumn);

  // --- Mouse inside the header ----------------------------------------------
  // States of the header's own mouse handling.
  enum THeaderState : uint8_t {
    hsIdle,
    hsColumnWidthTrackPending,
    hsColumnWidthTracking,
    hsDragPending,
    hsDragging,
    hsHeightTrackPending,
    hsHeightTracking,
  };
  THeaderState State() const { return FState; }
  bool Tracking() const { return FState != hsIdle; }
  // The header's rectangle in client coordinates (empty without hoVisible).
  TRect HeaderRect() const;
  bool InHeader(TPoint P) const { return HeaderRect().Contains(P); }
  // Within 2 px of the header's bottom edge.
  bool InHeaderSplitterArea(TPoint P) const;
  // The resizable column whose right border (left border right-to-left) lies
  // less than 3 px inside or 5 px outside P.X; NoColumn when none.
  TColumnIndex DetermineSplitterIndex(TPoint P) const;
  // Each answers whether the header consumed the message; the tree passes
  // every mouse message here first.
  bool HandleMouseDown(TMouseButton Button, TShiftState Shift, TPoint P);
  bool HandleMouseMove(TShiftState Shift, TPoint P);
  bool HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint P);
  bool HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint P);
  // Escape or focus loss: every tracking and dragging state ends.
  void CancelTracking();
  // A click on the column under P (sorting with hoHeaderClickAutoSort).
  void HandleHeaderClick(TPoint P, TMouseButton Button, bool Force, bool IsDoubleClick, TShiftState Shift);
  // The column being dragged and where it would drop (for painting the drop mark).
  TColumnIndex DragIndex() const { return FDragIndex; }
  TColumnIndex DropTarget() const { return FDropTarget; }
  bool DropBefore() const { return FDropBefore; }

 private:
  friend class TVirtualTreeColumns;
  friend class TVirtualTreeColumn;
  friend class TBaseVirtualTree;
  void SortTreeIfAuto();
  void InvalidateHeader();
  THeaderState FState = hsIdle;
  TVTHeaderStyle FStyle = hsFlatButtons;
  TPoint FDragStart{};
  int32_t FTrackAnchor = 0;
  int32_t FHeightTrackStart = 0;
  TColumnIndex FDragIndex = NoColumn;
  TColumnIndex FDropTarget = NoColumn;
  bool FDropBefore = true;
  TBaseVirtualTree* FOwner;
  TVirtualTreeColumns FColumns;
  TVTHeaderOptions FOptions = TVTHeaderOptions::FromBits(DefaultOptions);
  TColumnIndex FAutoSizeIndex = 0;
  TColumnIndex FMainColumn = NoColumn;
  TColumnIndex FSortColumn = NoColumn;
  TSortDirection FSortDirection = sdAscending;
  int32_t FHeight = 25;
  TColor FBackground = clBtnFace;
  TImageList* FImages = nullptr;
};

}  // namespace lorimand

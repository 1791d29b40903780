#pragma once

// Header and columns, model side: the column collection with widths, display
// positions, visibility and the auto-size column; the header's options, main,
// sort and auto-size columns, its height; the header's own mouse handling
// (width and height tracking, column dragging, clicks that sort).
//
// This unit never paints and never talks to a window: it asks the owning tree
// to repaint, update its scroll bars or re-sort, and the window draws what it
// finds here.

#include <cstddef>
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

// ssMeta: the left Windows key.
enum TShiftStateMember : uint8_t { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssMeta };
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

class TVTFixedAreaConstraints;

class TVirtualTreeColumn {
 public:
  static constexpr uint16_t DefaultOptions = 0x48FF;
  // Joins the collection with its defaults (Margin and Spacing scaled to the
  // tree's resolution, Width the collection's DefaultWidth) and the tree's
  // colour and bidi mode.
  TVirtualTreeColumn(TVirtualTreeColumns* Owner, TColumnIndex Index);

  TColumnIndex Index() const { return FIndex; }
  TVirtualTreeColumns* Owner() const { return FOwner; }
  const std::string& Text() const { return FText; }
  // Stores the caption and forgets its laid-out form (CaptionText).
  void SetText(const std::string& Value);
  // The caption as the header last laid it out (wrapped); the header painting
  // stores it, a new Text clears it.
  const std::string& CaptionText() const { return FCaptionText; }
  void SetCaptionText(const std::string& Value) { FCaptionText = Value; }
  // Text, or "Column <index>" without one.
  std::string DisplayName() const;
  // The text of the group band over this column: adjacent visible columns with
  // the same text share one band over the upper half of the header.
  const std::string& GroupText() const { return FGroupText; }
  void SetGroupText(const std::string& Value);
  int32_t Width() const { return FWidth; }
  // Clamped into MinWidth..MaxWidth (a fixed column into the fixed area's
  // constraints too); raises the tree's column-resize handling.
  void SetWidth(int32_t Value);
  int32_t MinWidth() const { return FMinWidth; }
  void SetMinWidth(int32_t Value);
  int32_t MaxWidth() const { return FMaxWidth; }
  void SetMaxWidth(int32_t Value);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  // The header caption's alignment: Alignment unless coUseCaptionAlignment.
  TAlignment CaptionAlignment() const {
    return FOptions.Contains(coUseCaptionAlignment) ? FCaptionAlignment : FAlignment;
  }
  void SetCaptionAlignment(TAlignment Value);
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
  // Cell background; the tree's colour while coParentColor is set.
  TColor Color() const;
  void SetColor(TColor Value);
  // The header cell's check box.
  bool CheckBox() const { return FCheckBox; }
  void SetCheckBox(bool Value);
  TCheckType CheckType() const { return FCheckType; }
  void SetCheckType(TCheckType Value);
  TCheckState CheckState() const { return FCheckState; }
  void SetCheckState(TCheckState Value);
  // The header hint of the column.
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& Value) { FHint = Value; }
  // Image of the header cell in the header's Images (-1: none).
  int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(int32_t Value);
  TVTHeaderColumnLayout Layout() const { return FLayout; }
  void SetLayout(TVTHeaderColumnLayout Value);
  // Inner margin of the header cell (a negative value stores 4).
  int32_t Margin() const { return FMargin; }
  void SetMargin(int32_t Value);
  // Gap between the header image and the caption.
  int32_t Spacing() const { return FSpacing; }
  void SetSpacing(int32_t Value);
  TVirtualTreeColumnStyle Style() const { return FStyle; }
  void SetStyle(TVirtualTreeColumnStyle Value);
  intptr_t Tag() const { return FTag; }
  void SetTag(intptr_t Value) { FTag = Value; }
  // The header cell's glyph (image or check box) as the last header paint
  // placed it, in header coordinates; a click there hits the icon.
  const TRect& GlyphRect() const { return FGlyphRect; }
  bool HasGlyphRect() const { return FHasGlyphRect; }
  void SetGlyphRect(const TRect& Value) {
    FGlyphRect = Value;
    FHasGlyphRect = true;
  }
  void InvalidateGlyphRect() { FHasGlyphRect = false; }
  // The column's rectangle in the header (client coordinates, not scrolled).
  TRect GetRect() const;
  // Copies the settings of another column (notifications held back until the end).
  void Assign(const TVirtualTreeColumn& Source);
  // Every setting Assign copies is equal.
  bool Equals(const TVirtualTreeColumn& Other) const;
  friend bool operator==(const TVirtualTreeColumn& A, const TVirtualTreeColumn& B) { return A.Equals(B); }
  // The tree's colour or bidi mode changed: a column that follows it takes it.
  void ParentColorChanged();
  void ParentBiDiModeChanged();

  // Direction flag of the pixel-by-pixel remainder of ResizeColumns.
  bool LastResizeGrew = false;
  // The fraction of a pixel the spring adjustment carries for this column.
  double SpringRest = 0.0;

 private:
  friend class TVirtualTreeColumns;
  friend class TVTHeader;
  // The collection's change notification for this column.
  void Changed();
  TVirtualTreeColumns* FOwner;
  TColumnIndex FIndex;
  uint32_t FPosition;
  std::string FText;
  std::string FCaptionText;
  std::string FGroupText;
  std::string FHint;
  int32_t FWidth = 50;
  int32_t FMinWidth = 10;
  int32_t FMaxWidth = 10000;
  TAlignment FAlignment = taLeftJustify;
  TAlignment FCaptionAlignment = taLeftJustify;
  TVTColumnOptions FOptions = TVTColumnOptions::FromBits(DefaultOptions);
  int32_t FLeft = 0;
  int32_t FPreviousWidth = 50;
  TSortDirection FDefaultSortDirection = sdAscending;
  TBiDiMode FBiDiMode = bdLeftToRight;
  TColor FColor = clWindow;
  bool FCheckBox = false;
  TCheckType FCheckType = ctCheckBox;
  TCheckState FCheckState = csUncheckedNormal;
  int32_t FImageIndex = -1;
  TVTHeaderColumnLayout FLayout = blGlyphLeft;
  int32_t FMargin = 4;
  int32_t FSpacing = 3;
  TVirtualTreeColumnStyle FStyle = vsText;
  intptr_t FTag = 0;
  TRect FGlyphRect{};
  bool FHasGlyphRect = false;
};

class TVirtualTreeColumns {
 public:
  explicit TVirtualTreeColumns(TVTHeader* Header);
  TVirtualTreeColumn* Add();
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  TVirtualTreeColumn* GetItem(TColumnIndex Index) const;
  TVirtualTreeColumn* operator[](TColumnIndex Index) const { return GetItem(Index); }
  bool IsValidColumn(TColumnIndex Column) const { return Column >= 0 && Column < Count(); }
  // The column at a display position (nullptr when none).
  TVirtualTreeColumn* ColumnAtPosition(uint32_t Position) const;
  TVTHeader* Header() const { return FHeader; }
  // The width of a new column (50 scaled to the tree's resolution).
  int32_t DefaultWidth() const { return FDefaultWidth; }
  void SetDefaultWidth(int32_t Value) { FDefaultWidth = Value; }

  // Change notifications are held back between BeginUpdate and EndUpdate; the
  // last EndUpdate runs one update for the whole collection.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  int32_t UpdateCount() const { return FUpdateCount; }
  // The collection update after a change of Item (nullptr: of the whole
  // collection): positions and left edges, the main column, the auto-size
  // column, the horizontal range and repainting.
  void Update(TVirtualTreeColumn* Item);
  // Recomputes every column's Position and left edge from the position order.
  void UpdatePositions();
  // After loading: the display order from the Position values stored meanwhile.
  void FixPositions();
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
  // Right to left (true) the display order becomes Count-1 .. 0, else 0 .. Count-1.
  void ReorderColumns(bool RTL);
  // Copies the columns of another collection (count, settings, positions).
  void Assign(const TVirtualTreeColumns& Source);
  // Same count, same display order, equal columns.
  bool Equals(const TVirtualTreeColumns& Other) const;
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
  // The last press hit the header check box of DownIndex.
  bool CheckBoxHit = false;
  // Column C shows pressed: it is the one pressed, and the press was not on
  // its check box (that press toggles the box, not the caption).
  bool IsDownIndex(TColumnIndex C) const { return C != NoColumn && DownIndex == C && !CheckBoxHit; }

 private:
  friend class TVirtualTreeColumn;
  friend class TVTHeader;
  TVTHeader* FHeader;
  std::vector<std::unique_ptr<TVirtualTreeColumn>> FItems;
  std::vector<TColumnIndex> FPositionToIndex;  // entry p: index of the column shown at position p
  int32_t FDefaultWidth = 50;
  int32_t FUpdateCount = 0;
  bool FChangedWhileUpdating = false;
  bool FNeedsPositionsFix = false;
};

// Limits of the header's fixed area (its height and the fixed columns' width)
// in percent of the tree's client area; 0 means no limit.
class TVTFixedAreaConstraints {
 public:
  explicit TVTFixedAreaConstraints(TVTHeader* Owner) : FOwner(Owner) {}
  uint8_t MaxHeightPercent() const { return FMaxHeightPercent; }
  uint8_t MaxWidthPercent() const { return FMaxWidthPercent; }
  uint8_t MinHeightPercent() const { return FMinHeightPercent; }
  uint8_t MinWidthPercent() const { return FMinWidthPercent; }
  // Each value is cut to 0..100. A maximum below its minimum lowers the
  // minimum to it; a minimum above a non-zero maximum raises the maximum.
  void SetMaxHeightPercent(uint8_t Value);
  void SetMaxWidthPercent(uint8_t Value);
  void SetMinHeightPercent(uint8_t Value);
  void SetMinWidthPercent(uint8_t Value);
  void Assign(const TVTFixedAreaConstraints& Source);

 private:
  void Change();
  TVTHeader* FOwner;
  uint8_t FMaxHeightPercent = 0;
  uint8_t FMaxWidthPercent = 0;
  uint8_t FMinHeightPercent = 0;
  uint8_t FMinWidthPercent = 0;
};

class TPopupMenu;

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
  // With hoAutoResize the new auto-size column takes the room at once.
  void SetAutoSizeIndex(TColumnIndex Value);
  // -1 while there are no columns.
  TColumnIndex MainColumn() const { return FColumns.Count() == 0 ? NoColumn : FMainColumn; }
  void SetMainColumn(TColumnIndex Value);
  TColumnIndex SortColumn() const { return FSortColumn; }
  void SetSortColumn(TColumnIndex Value);
  // When loading ends: the main and the sort column read meanwhile name
  // existing columns (the main column 0..Count-1, the sort column -1..Count-1).
  void RepairColumnReferences();
  TSortDirection SortDirection() const { return FSortDirection; }
  void SetSortDirection(TSortDirection Value);
  int32_t Height() const { return FHeight; }
  // The edges of the plain (unthemed) header cells.
  TVTHeaderStyle Style() const { return FStyle; }
  void SetStyle(TVTHeaderStyle Value);
  // The header's background colour.
  TColor Background() const { return FBackground; }
  void SetBackground(TColor Value);
  // The header's own font, or the tree's while ParentFont is set.
  const TVTFont& Font() const { return FFont; }
  void SetFont(const TVTFont& Value);  // clears ParentFont
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool Value);
  // The tree's font changed (the window tells the tree, the tree the header).
  void ParentFontChanged();
  // The header images (not owned; the class library's image list).
  TImageList* Images() const { return FImages; }
  void SetImages(TImageList* Value);
  // Width to draw header images at (0: the list's own).
  int32_t ImagesWidth() const { return FImagesWidth; }
  void SetImagesWidth(int32_t Value);
  // The header's context menu (not owned); null: OnGetPopupMenu is asked.
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value) { FPopupMenu = Value; }
  TVTFixedAreaConstraints& FixedAreaConstraints() { return FFixedAreaConstraints; }
  const TVTFixedAreaConstraints& FixedAreaConstraints() const { return FFixedAreaConstraints; }
  // Height limits and the default height (scaled to the tree's resolution).
  int32_t DefaultHeight() const { return FDefaultHeight; }
  void SetDefaultHeight(int32_t Value);
  int32_t MinHeight() const { return FMinHeight; }
  void SetMinHeight(int32_t Value);
  int32_t MaxHeight() const { return FMaxHeight; }
  void SetMaxHeight(int32_t Value);
  // The point lies in the group band (the upper half of a header that has one):
  // it belongs to no column.
  bool InGroupBand(TPoint P) const;
  // Without a window the height is stored and the fixed area recalculated
  // later; with one it is kept within MinHeight..MaxHeight and the fixed-area
  // percentages, and the tree lays out its client area again.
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
  // Fixed columns and the height within the fixed-area constraints (after a
  // column became fixed or unfixed, a constraint changed, the window was
  // created or sized, or an Assign).
  void RecalculateFixedArea();
  bool NeedsRecalculation() const { return FNeedsRecalculation; }
  bool Recalculating() const { return FRecalculating; }
  // ResizeColumns is applying its widths.
  bool Resizing() const { return FResizing; }
  // With hoAutoResize the auto-size column, else the fixed area, follows a
  // size change of the tree; hoAutoSpring columns share the width change.
  void HandleSize();
  void AdjustSprings();
  // Scaling for a resolution change: by M/D (the height, the column widths
  // and, without ParentFont, the font), or by factors for the values that
  // differ from their scaled defaults.
  void ChangeScale(int32_t M, int32_t D);
  void AutoAdjustLayout(double X, double Y);
  // Copies the settings of another header, then recalculates the fixed area.
  void Assign(const TVTHeader& Source);
  // Repaints a column's header cell (NoColumn: the whole header); with
  // ExpandToBorder up to the header's right end.
  void Invalidate(TColumnIndex Column, bool ExpandToBorder = false);
  // A column and, when it has a group text, the band of its group.
  void InvalidateColumnWithGroup(TColumnIndex Column);
  // Every column following the tree's bidi mode takes it.
  void ParentBiDiModeChanged();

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
  // less than 3 px inside or 5 px outside P.X and that OnCanSplitterResizeColumn
  // allows; NoColumn when none.
  TColumnIndex DetermineSplitterIndex(TPoint P) const;
  // The column whose border P lies on for resizing (hoColumnResize): inside
  // the header any border, below it only the fixed area's last border.
  TColumnIndex ColumnResizeIndex(TPoint P) const;
  // Each answers whether the header consumed the message; the tree passes
  // every mouse message here first.
  bool HandleMouseDown(TMouseButton Button, TShiftState Shift, TPoint P);
  bool HandleMouseMove(TShiftState Shift, TPoint P);
  bool HandleMouseUp(TMouseButton Button, TShiftState Shift, TPoint P);
  bool HandleMouseDblClick(TMouseButton Button, TShiftState Shift, TPoint P);
  // Escape or focus loss: every tracking and dragging state ends.
  void CancelTracking();
  // The mouse left the tree: the hover, click and pressed columns are forgotten.
  void MouseLeave();
  // A click on the column under P (sorting with hoHeaderClickAutoSort).
  void HandleHeaderClick(TPoint P, TMouseButton Button, bool Force, bool IsDoubleClick, TShiftState Shift);
  // The column being dragged and where it would drop (for painting the drop mark).
  TColumnIndex DragIndex() const { return FDragIndex; }
  TColumnIndex DropTarget() const { return FDropTarget; }
  bool DropBefore() const { return FDropBefore; }

 private:
  friend class TVirtualTreeColumns;
  friend class TVirtualTreeColumn;
  friend class TVTFixedAreaConstraints;
  friend class TBaseVirtualTree;
  void SortTreeIfAuto();
  void InvalidateHeader();
  bool HeightSplitterAllowed(TPoint P) const;
  bool ChooseCursor(TPoint P);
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
  int32_t FDefaultHeight = 25;
  int32_t FMinHeight = 10;
  int32_t FMaxHeight = 10000;
  TColor FBackground = clBtnFace;
  TVTFont FFont;
  bool FParentFont = false;
  TImageList* FImages = nullptr;
  int32_t FImagesWidth = 0;
  TPopupMenu* FPopupMenu = nullptr;
  TVTFixedAreaConstraints FFixedAreaConstraints{this};
  int32_t FLastWidth = -1;  // the header width the last spring adjustment saw
  bool FResizing = false;
  bool FRecalculating = false;
  bool FNeedsRecalculation = false;
  bool FSpringResizing = false;
};
}  // namespace lorimand

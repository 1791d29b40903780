#pragma once

// What painting hands to the tree's events: the per-cell painting record, the
// header's painting record and the elements an owner may draw itself, the
// modes and kinds of the paint and hint events, and the event types. Beside
// them the two pure computations of a header cell: wrapping a caption into
// lines and placing glyph, sort glyph and caption in the cell.
//
// Portable and declarative: nothing here draws. The window's painter fills
// the records and raises the events through the tree's dispatchers; canvases
// and image lists are the window layer's and appear only as pointers.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "Brandelt/Brandelt.Header.h"
#include "Brandelt/Brandelt.Node.h"
#include "Brandelt/Brandelt.Options.h"
#include "Brandelt/Brandelt.Platform.h"

namespace lorimand {

class TCanvas;
class TFont;
class TImageList;

// What one PaintTree call paints (bit n = member n).
enum TVTCellPaintOption : uint8_t {
  cpoColumnColor, cpoFocusRect, cpoSelection, cpoDropMark, cpoGridLines, cpoMainColumnOnly, cpoSelectedOnly
};
using TVTCellPaintOptions = TEnumSet<TVTCellPaintOption, uint8_t>;
// What a window paint asks for: everything but the two narrowing members.
inline constexpr TVTCellPaintOptions DefaultPaintOptions{cpoColumnColor, cpoFocusRect, cpoSelection, cpoDropMark,
                                                         cpoGridLines};

// Why OnBeforeCellPaint is raised: to paint, or to ask for the cell's content margin.
enum TVTCellPaintMode : uint8_t { cpmPaint, cpmGetContentMargin };
// Which sides a content-margin query sums.
enum TVTCellContentMarginType : uint8_t { ccmtAllSides, ccmtTopLeftOnly, ccmtBottomRightOnly };
// What erasing a row does after OnBeforeItemErase.
enum TItemEraseAction : uint8_t { eaColor, eaDefault, eaNone };
// A hint as text, or drawn by the application (OnDrawHint).
enum TVTHintKind : uint8_t { vhkText, vhkOwnerDraw };
// The drop mark of a header cell while another column is dragged over it.
enum TVTDropMarkMode : uint8_t { dmmNone, dmmLeft, dmmRight };

// One image of a cell (normal, state, check or overlay) and where it goes, in
// the row bitmap's coordinates.
struct TVTCellImage {
  int32_t Index = -1;
  int32_t XPos = 0;
  int32_t YPos = 0;
  bool Ghosted = false;
  TImageList* Images = nullptr;
};

// The slots of TVTCellPaintContext::Images.
enum TVTCellImageSlot : uint8_t { cisNormal, cisState, cisCheck, cisOverlay };

// What travels through every painting step of one cell. Rectangles are in the
// row bitmap's coordinates: x absolute in the tree's virtual area, y from 0 to
// the row's height.
struct TVTCellPaintContext {
  TCanvas* Canvas = nullptr;
  TVTCellPaintOptions PaintOptions;
  PVirtualNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  int32_t Position = 0;  // the column's display position
  TRect CellRect;
  TRect ContentRect;  // what is left for the content after margin, images and indentation
  int32_t NodeWidth = 0;
  TAlignment Alignment = taLeftJustify;  // mirrored for right to left
  TBiDiMode BidiMode = bdLeftToRight;
  TPoint BrushOrigin;
  TVTCellImage Images[4];
};
using TVTPaintInfo = TVTCellPaintContext;

// The parts of a header cell an advanced owner draw takes over.
enum THeaderPaintElement : uint8_t { hpeBackground, hpeDropMark, hpeHeaderGlyph, hpeSortGlyph, hpeText };
using THeaderPaintElements = TEnumSet<THeaderPaintElement, uint8_t>;

// What one header cell (or, without a column, the header's background) is
// painted with; positions in the header bitmap's coordinates.
struct THeaderPaintInfo {
  TCanvas* TargetCanvas = nullptr;
  TVirtualTreeColumn* Column = nullptr;
  TRect PaintRectangle;
  TRect TextRectangle;
  bool IsHoverIndex = false;
  bool IsDownIndex = false;
  bool IsEnabled = false;
  bool ShowHeaderGlyph = false;
  bool ShowSortGlyph = false;
  bool ShowRightBorder = false;
  TVTDropMarkMode DropMark = dmmNone;
  TPoint GlyphPos;
  TPoint SortGlyphPos;
};

// --- Header cell layout --------------------------------------------------------

// Measures one line of UTF-8 text (width, or width and height).
using TMeasureText = std::function<TSize(std::string_view Text)>;

// Splits Caption at spaces into lines no wider than Width (in right-to-left
// reading the words are taken from the last); a word wider than a line is cut
// after its longest leading part that fits (at least one character) and the
// rest goes on as the next word. Lines are joined with CR LF.
std::string WrapHeaderCaption(std::string_view Caption, int32_t Width, bool RightToLeft, const TMeasureText& Measure);

// The size of the sort glyph's place in a header cell's layout.
inline constexpr TSize HeaderSortGlyphSize{29, 9};

// What places the parts of one header cell.
struct THeaderLayoutInput {
  int32_t Width = 0;   // the cell's client rectangle (the paint rectangle shrunk by 2 px)
  int32_t Height = 0;
  TAlignment Alignment = taLeftJustify;  // the caption alignment, before the reading order swaps it
  bool RightToLeft = false;              // the column's reading order
  TVTHeaderColumnLayout Layout = blGlyphLeft;
  TSize Glyph;  // 0 x 0: no glyph
  bool SortGlyph = false;
  bool HasCaption = false;
  TSize Caption;  // the caption's extent (a wrapped caption: client width by its height)
  int32_t Margin = 4;
  int32_t Spacing = 3;
  // The main column without a check box keeps its glyph where the layout put it;
  // every other glyph moves 2 px left at the end.
  bool KeepGlyphInPlace = false;
};

struct THeaderLayout {
  TPoint GlyphPos;
  TPoint SortGlyphPos;
  TRect TextRect;
};

// Places glyph, sort glyph and caption relative to the cell's client rectangle
// at (0, 0); the caller moves them by the rectangle's top-left. A wrapped
// caption is wrapped again to the final text rectangle by the caller.
THeaderLayout LayoutHeaderCell(const THeaderLayoutInput& In);

// --- Event types -------------------------------------------------------------

using TVTPaintEvent = std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas)>;
using TVTBeforeItemPaintEvent = std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node,
                                                   const TRect& ItemRect, bool& CustomDraw)>;
using TVTAfterItemPaintEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node, const TRect& ItemRect)>;
using TVTBeforeItemEraseEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node, const TRect& ItemRect,
                       TColor& ItemColor, TItemEraseAction& EraseAction)>;
using TVTAfterItemEraseEvent = TVTAfterItemPaintEvent;
using TVTBeforeCellPaintEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node, TColumnIndex Column,
                       TVTCellPaintMode CellPaintMode, const TRect& CellRect, TRect& ContentRect)>;
using TVTAfterCellPaintEvent = std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node,
                                                  TColumnIndex Column, const TRect& CellRect)>;
using TVTBackgroundPaintEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, const TRect& R, bool& Handled)>;
using TVTGetImageExEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TVTImageKind Kind, TColumnIndex Column,
                       bool& Ghosted, int32_t& ImageIndex, TImageList*& ImageList)>;
using TVTBeforeGetMaxColumnWidthEvent =
    std::function<void(TVTHeader* Sender, TColumnIndex Column, bool& UseSmartColumnWidth)>;
using TVTAfterGetMaxColumnWidthEvent = std::function<void(TVTHeader* Sender, TColumnIndex Column, int32_t& MaxWidth)>;
using TVTHintKindEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TVTHintKind& Kind)>;
using TVTGetHintSizeEvent =
    std::function<void(TBaseVirtualTree* Sender, PVirtualNode Node, TColumnIndex Column, TRect& R)>;
using TVTDrawHintEvent = std::function<void(TBaseVirtualTree* Sender, TCanvas* HintCanvas, PVirtualNode Node,
                                            const TRect& R, TColumnIndex Column)>;
using TVTHeaderPaintEvent = std::function<void(TVTHeader* Sender, TCanvas* HeaderCanvas, TVirtualTreeColumn* Column,
                                               const TRect& R, bool Hover, bool Pressed, TVTDropMarkMode DropMark)>;
using TVTHeaderPaintQueryElementsEvent =
    std::function<void(TVTHeader* Sender, THeaderPaintInfo& PaintInfo, THeaderPaintElements& Elements)>;
using TVTAdvancedHeaderPaintEvent =
    std::function<void(TVTHeader* Sender, THeaderPaintInfo& PaintInfo, THeaderPaintElements Elements)>;
using TVTDrawTextEvent =
    std::function<void(TBaseVirtualTree* Sender, TCanvas* TargetCanvas, PVirtualNode Node, TColumnIndex Column,
                       const std::string& CellText, const TRect& CellRect, bool& DefaultDraw)>;

}  // namespace lorimand

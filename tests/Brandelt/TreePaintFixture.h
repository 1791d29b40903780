#pragma once
// The tree side of the painting tests under Wine: sets up a demo tree (see
// TreeWindowFixture.h) for one look or one paint event, without the class
// library in sight. Colours are GDI colours; event handlers draw with GDI on
// the canvas's device context and log what they were asked.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lorimand {
class TBaseVirtualTree;
struct TVirtualNode;
class TImageList;
class TCanvas;
}  // namespace lorimand

namespace lorimand::test {

// --- Header ------------------------------------------------------------------
// Header images (hoShowImages with the list; null: none).
void SetHeaderImages(TBaseVirtualTree* Tree, TImageList* Images);
void SetHeaderBackground(TBaseVirtualTree* Tree, COLORREF Color);
// The header's own font: the tree's face at Height pixels, bold or not (ParentFont off).
void SetHeaderFont(TBaseVirtualTree* Tree, int32_t Height, bool Bold);
void SetHeaderParentFont(TBaseVirtualTree* Tree, bool On);
// The colour of the header's own font (an RGB value or a system colour).
void SetHeaderFontColor(TBaseVirtualTree* Tree, uint32_t Color);
// The tree's font height in pixels.
int32_t TreeFontHeight(TBaseVirtualTree* Tree);
void SetColumnCheckBox(TBaseVirtualTree* Tree, int32_t Column, bool Checked);
// Layout: 0 glyph left, 1 right, 2 top, 3 bottom.
void SetColumnImage(TBaseVirtualTree* Tree, int32_t Column, int32_t Index, int32_t Layout = 0);
// Alignment: 0 left, 1 right, 2 centred.
void SetColumnCaptionAlignment(TBaseVirtualTree* Tree, int32_t Column, int32_t Alignment);
void SetColumnCaption(TBaseVirtualTree* Tree, int32_t Column, const std::string& Caption);
void SetColumnWrapCaption(TBaseVirtualTree* Tree, int32_t Column, bool On);
std::string CaptionText(TBaseVirtualTree* Tree, int32_t Column);
// coEnabled of a column.
void SetColumnEnabled(TBaseVirtualTree* Tree, int32_t Column, bool On);
// hoHotTrack, with the caption colour of the column under the mouse.
void SetHeaderHotTrack(TBaseVirtualTree* Tree, COLORREF HotColor);
// Where the header last painted the column's image or check box (client coordinates).
RECT HeaderGlyphRect(TBaseVirtualTree* Tree, int32_t Column);
// hoOwnerDraw and a column drawn by OnHeaderDraw: filled with Fill, a white frame
// inside when hovered; the calls are counted.
int32_t* OwnerDrawColumn(TBaseVirtualTree* Tree, int32_t Column, COLORREF Fill);
// hoOwnerDraw with the advanced draw: the owner paints the background of the
// whole strip and of every cell in Background, and the caption of TextColumn as
// a bar of TextMark over its text rectangle; the elements asked for are logged.
void AdvancedHeaderDraw(TBaseVirtualTree* Tree, COLORREF Background, int32_t TextColumn, COLORREF TextMark,
                        std::vector<std::string>* Log);

// --- Cells -----------------------------------------------------------------------
void SetColumnColor(TBaseVirtualTree* Tree, int32_t Column, COLORREF Color);
// Alignment: 0 left, 1 right, 2 centred.
void SetColumnAlignment(TBaseVirtualTree* Tree, int32_t Column, int32_t Alignment);
void SetColumnRightToLeft(TBaseVirtualTree* Tree, int32_t Column, bool On);
// The text of one cell of a row instead of the demo text (an empty text shows nothing).
void SetCellText(TBaseVirtualTree* Tree, uint32_t Number, int32_t Column, const std::string& Text);
// A row of several lines of text (vsMultiline) and its height.
void MakeMultiline(TBaseVirtualTree* Tree, uint32_t Number, int32_t Height);
void SetAutoSpanColumns(TBaseVirtualTree* Tree, bool On);
void SetHotTrack(TBaseVirtualTree* Tree, bool On);
void SetTextColors(TBaseVirtualTree* Tree, COLORREF SelectionText, COLORREF Hot, COLORREF Disabled);
void SetStaticText(TBaseVirtualTree* Tree, const std::string& Text);
// Row drag-free band lines for a small tree of three levels (rows 0..2 get
// children): lmBands shows them with grid lines.
void DisableRow(TBaseVirtualTree* Tree, uint32_t Number);
void AddChildren(TBaseVirtualTree* Tree, uint32_t Number, uint32_t Count);
// Every node of the tree (initialised or not) Height pixels high.
void SetRowHeights(TBaseVirtualTree* Tree, int32_t Height);
void SetIndent(TBaseVirtualTree* Tree, int32_t Indent);
// toFixedIndent (which brings toShowRoot with it).
void SetFixedIndent(TBaseVirtualTree* Tree, bool On);
void ExpandRow(TBaseVirtualTree* Tree, uint32_t Number, bool Expanded);

// --- Paint events --------------------------------------------------------------------
// Logs every paint event as "before paint", "before item 3", "erase 3", "after erase 3",
// "cell 3/1", "after cell 3/1", "after item 3", "background", "after paint".
void LogPaintEvents(TBaseVirtualTree* Tree, std::vector<std::string>* Log);
// Row Number is erased in Color (eaColor) / painted by OnBeforeItemPaint in Color.
void EraseRowWith(TBaseVirtualTree* Tree, uint32_t Number, COLORREF Color);
void CustomDrawRow(TBaseVirtualTree* Tree, uint32_t Number, COLORREF Color);
// OnBeforeCellPaint takes Left pixels off the left of every content rectangle of Column.
void ShrinkContent(TBaseVirtualTree* Tree, int32_t Column, int32_t Left);
// OnDrawText draws Column's text itself: its rectangle filled in Color.
void DrawTextOfColumn(TBaseVirtualTree* Tree, int32_t Column, COLORREF Color);
// OnPaintBackground paints the area below the rows in Color.
void PaintBackgroundWith(TBaseVirtualTree* Tree, COLORREF Color);
// OnPaintText turns the texts of Column bold and in Color through the canvas's font.
void BoldTextOf(TBaseVirtualTree* Tree, int32_t Column, COLORREF Color);
// OnPaintText runs Handler on the canvas of every normal text of Column.
void OnPaintTextDo(TBaseVirtualTree* Tree, int32_t Column, std::function<void(TCanvas* Canvas)> Handler);
// OnGetImageIndexEx: image 0 of Other for every row in column 0.
void UseOtherImages(TBaseVirtualTree* Tree, TImageList* Other);
// OnBeforePaint runs Handler (null: no handler).
void OnBeforePaintDo(TBaseVirtualTree* Tree, std::function<void()> Handler);
// TVTCellPaintOptions bits of a paint call.
uint8_t PaintOptions(bool MainColumnOnly, bool SelectedOnly);
void SetFocusedColumn(TBaseVirtualTree* Tree, int32_t Column);

// --- A derived tree's check painting ----------------------------------------------------
// The demo tree of a class that paints every check box (rows and header) as a
// square of CheckColor.
TBaseVirtualTree* NewOwnCheckTree(uint32_t Rows, COLORREF CheckColor);
// A tree whose checked check boxes show the push-button images (21 .. 24).
TBaseVirtualTree* NewPushButtonCheckTree(uint32_t Rows);
// The demo tree of a class that shows its drop feedback as strips of Color (a
// 3 px strip along the drop side of the target row, a 6 px one along the side
// of the header cell a dragged column would land beside), draws its tree lines
// in Color, and with OwnLineImages set gives no row a line piece.
TBaseVirtualTree* NewOwnDropFeedbackTree(uint32_t Rows, COLORREF Color);
void SetOwnLineImages(TBaseVirtualTree* Tree, bool On);

// --- Owner-draw tree and hints ---------------------------------------------------------
// An owner-draw tree of three columns: each cell filled in CellColor with a 1-pixel
// black frame round its content rectangle; its hints are Width x Height, filled in
// HintColor by OnDrawHint.
TBaseVirtualTree* NewDrawTree(uint32_t Rows, COLORREF CellColor, COLORREF HintColor, int32_t Width, int32_t Height);
// Scrolls the tree X pixels to the right.
void ScrollRight(TBaseVirtualTree* Tree, int32_t X);
// 0 hmDefault, 1 hmHint, 2 hmHintAndDefault, 3 hmTooltip.
void SetHintMode(TBaseVirtualTree* Tree, int32_t Mode);
// The control's own hint (shown in hmDefault mode).
void SetControlHint(TBaseVirtualTree* Tree, const std::string& Hint);

}  // namespace lorimand::test

// What the tree's painting shows under Wine, through real windows and real
// messages, read back from pixels: owner-drawn header cells (simple and
// advanced) with images and check boxes, wrapped and aligned captions, the
// header's own font or the tree's; column
// colours, alignments and reading orders; a text spilling into empty cells; a
// multi-line row; every paint event and what its handler may change; the
// text's colours, fonts and static text; only the main column or only the
// selected rows; band lines; a themed check box at its theme's size; an
// owner-draw tree with owner-drawn hints; the hint's font and place by hint
// mode and reading order; dotted lines across rows and tree lines that meet
// the expand button. Screenshots go to build/win64/tests/Brandelt/screenshots.

#include <gtest/gtest.h>

#include <vsstyle.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "Brandelt/Brandelt.Themes.h"
#include "Brandelt/Brandelt.Window.h"
#include "Forms/Forms.Themes.h"
#include "FormsTestSupport.h"
#include "TreeEffectsFixture.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::PumpUntil;

using test::TTreeForm;

using test::CountColor;

// Text pixels: darker than mid grey on every channel.
bool Dark(COLORREF c) { return GetRValue(c) < 110 && GetGValue(c) < 110 && GetBValue(c) < 110; }
int32_t CountDark(const test::TPixels& pixels, const RECT& r) {
  int32_t n = 0;
  for (int32_t y = std::max<LONG>(0, r.top); y < std::min<LONG>(pixels.Height, r.bottom); ++y)
    for (int32_t x = std::max<LONG>(0, r.left); x < std::min<LONG>(pixels.Width, r.right); ++x)
      n += Dark(pixels.At(x, y));
  return n;
}
// Leftmost and rightmost x of pixels matching in a rectangle (-1 when none).
template <typename Pred>
std::pair<int32_t, int32_t> Extent(const test::TPixels& pixels, const RECT& r, Pred match) {
  int32_t lo = -1, hi = -1;
  for (int32_t y = std::max<LONG>(0, r.top); y < std::min<LONG>(pixels.Height, r.bottom); ++y)
    for (int32_t x = std::max<LONG>(0, r.left); x < std::min<LONG>(pixels.Width, r.right); ++x)
      if (match(pixels.At(x, y))) {
        if (lo < 0 || x < lo) lo = x;
        hi = std::max(hi, x);
      }
  return {lo, hi};
}

std::unique_ptr<TImageList> SquareImages(std::initializer_list<uint32_t> colors) {
  auto images = std::make_unique<TImageList>(16, 16);
  for (uint32_t color : colors) images->Add(TBGRABitmap(16, 16, ColorFromRGB(color)));
  return images;
}

constexpr COLORREF kMagenta = RGB(0xD0, 0x20, 0xD0), kRed = RGB(0xD0, 0, 0), kBlue = RGB(0, 0, 0xD0),
                   kGreen = RGB(0x20, 0xB0, 0x20), kOrange = RGB(0xF0, 0x90, 0x10), kYellow = RGB(0xFF, 0xF4, 0xB0),
                   kPink = RGB(0xF8, 0xC8, 0xD8), kPurple = RGB(0x80, 0x10, 0xA0);

TEST(TreePaint, OwnerDrawnHeaderWithImagesAndCheckBoxes) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  f.Window->SetCheckImageKind(test::LightCheckImages());
  auto images = SquareImages({0xD00000, 0x0000D0});
  test::SetHeaderImages(t, images.get());
  test::SetHeaderHeight(t, 30);
  test::SetColumnCheckBox(t, 0, true);
  test::SetColumnImage(t, 1, 0);
  int32_t* drawn = test::OwnerDrawColumn(t, 2, kMagenta);
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-owner-drawn");
  const int32_t w = test::ColumnWidth(t, 0), header = f.Header();

  // The owner-drawn column: the handler's colour over the whole cell, nothing of the default drawing.
  EXPECT_GT(*drawn, 0);
  EXPECT_EQ(CountColor(pixels, RECT{2 * w + 1, 1, 3 * w - 1, header - 1}, kMagenta), (w - 2) * (header - 2));

  // The image: 16 x 16 at the cell's margin (4 px, less the 2 px every glyph moves left) inside the edge,
  // centred, the caption after it and the spacing.
  const RECT glyph = test::HeaderGlyphRect(t, 1);
  EXPECT_EQ(glyph.left, w + 2 + 4 - 2);
  EXPECT_EQ(glyph.right - glyph.left, 16);
  EXPECT_EQ(glyph.top, 2 + (header - 4 - 16) / 2);
  EXPECT_EQ(CountColor(pixels, glyph, kRed), 16 * 16);
  const auto caption1 = Extent(pixels, RECT{w, 0, 2 * w, header}, Dark);
  EXPECT_GE(caption1.first, glyph.right + 3);
  EXPECT_LT(caption1.first, glyph.right + 8);

  // The check box of the main column: the light check image, the caption after it.
  const RECT check = test::HeaderGlyphRect(t, 0);
  EXPECT_EQ(check.right - check.left, 16);
  EXPECT_GT(CountColor(pixels, check, ColorToRGB(clBtnFace)), 0);
  EXPECT_LT(CountColor(pixels, check, ColorToRGB(clBtnFace)), 16 * 16 / 2);
  EXPECT_GE(Extent(pixels, RECT{check.right, 0, w, header}, Dark).first, check.right + 3);

  // Hovering the owner-drawn column: the handler is told and frames the cell.
  f.HoverAt(2 * w + w / 2, header / 2);
  pixels = f.Paint();
  EXPECT_EQ(pixels.At(2 * w + 2, header / 2), RGB(255, 255, 255));
  test::SaveScreenshot(f.Form->Handle(), "tree-header-owner-drawn-hover");
  f.HoverAt(300, f.RowTop(5));
}

// A derived tree that paints its check boxes its own way paints the header's
// check box that way too, as it paints the rows' ones.
TEST(TreePaint, ADerivedTreesCheckPaintingShowsInTheHeaderCell) {
  TTreeForm f(test::NewOwnCheckTree(30, kPurple));
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  f.Window->SetCheckImageKind(test::LightCheckImages());
  test::SetOption(t, test::TDemoOption::CheckSupport, true);
  test::AddCheckBoxes(t);
  auto images = SquareImages({0xD00000});
  test::SetHeaderImages(t, images.get());
  test::SetHeaderHeight(t, 30);
  test::SetColumnCheckBox(t, 1, true);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-derived-check-painting");
  const int32_t w = test::ColumnWidth(t, 0);
  const RECT check = test::HeaderGlyphRect(t, 1);
  ASSERT_EQ(check.right - check.left, 16);
  EXPECT_EQ(CountColor(pixels, check, kPurple), 16 * 16);
  EXPECT_EQ(CountColor(pixels, RECT{w, 0, 2 * w, f.Header()}, kPurple), 16 * 16);
  // The rows' check boxes, the same way.
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(10), w, f.RowTop(11)}, kPurple), 16 * 16);
}

// A derived tree that shows its own drop feedback shows it for a dragged row
// (above the row the pointer is in the upper half of) and for a dragged column
// (on the side of the column it would land beside); one that picks its own line
// pieces draws the rows' lines by them.
TEST(TreePaint, ADerivedTreesDropFeedbackAndLinePiecesShow) {
  TTreeForm f(test::NewOwnDropFeedbackTree(30, kPurple));
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetOption(t, test::TDemoOption::TreeLines, true);
  test::AddChildren(t, 0, 2);
  test::ExpandRow(t, 0, true);
  // The lines in the tree's line colour left of the rows' texts; none by the subclass's pieces.
  const RECT lines{0, f.RowTop(0), test::Margin(t) + 2 * test::Indent(t), f.RowTop(5)};
  EXPECT_GT(CountColor(f.Paint(), lines, kPurple), 10);
  test::SetOwnLineImages(t, true);
  EXPECT_EQ(CountColor(f.Paint(), lines, kPurple), 0);

  // A row pressed and moved into the upper half of row 6.
  test::EnableRowDrag(t);
  const int32_t h = f.RowHeight(), w = test::ColumnWidth(t, 0);
  const int32_t y2 = f.RowTop(2) + h / 2, y6 = f.RowTop(6) + 3;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(150, y2));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(150, y2));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, y2 + 20));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(150, y6));
  test::PumpPending();
  ASSERT_TRUE(test::Dragging(t));
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-derived-row-drop-mark");
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(6), w, f.RowTop(6) + 3}, kPurple), 3 * w);
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(6) + 3, w, f.RowTop(7)}, kPurple), 0);
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(150, y6));
  test::PumpPending();

  // A column pressed on its caption and moved over the left half of the third one.
  const int32_t y = f.Header() / 2, l2 = test::ColumnLeft(t, 2);
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(w / 2, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(w / 2, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(w / 2 + 20, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(l2 + 10, y));
  test::PumpPending();
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-derived-header-drop-mark");
  EXPECT_EQ(CountColor(pixels, RECT{l2, 0, l2 + 6, f.Header()}, kPurple), 6 * f.Header());
  EXPECT_EQ(CountColor(pixels, RECT{l2 + 6, 0, l2 + test::ColumnWidth(t, 2), f.Header()}, kPurple), 0);
  PostMessageW(f.H(), WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(l2 + 10, y));
  test::PumpPending();
  f.HoverAt(300, f.RowTop(8));
}

TEST(TreePaint, AdvancedHeaderDrawPaintsTheElementsTheOwnerAskedFor) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  std::vector<std::string> log;
  test::AdvancedHeaderDraw(t, kGreen, 1, kOrange, &log);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-advanced-draw");
  const int32_t w = test::ColumnWidth(t, 0), header = f.Header();
  // The strip first, without a column; then every cell.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "query -");
  EXPECT_EQ(log[1], "background -");
  for (const char* step : {"query 0", "background 0", "query 1", "background 1", "text 1", "query 2"})
    EXPECT_NE(std::find(log.begin(), log.end(), step), log.end()) << step;
  // The owner's background over the strip beyond the columns and in each cell, the
  // default caption over it in column 0, the owner's caption bar in column 1.
  EXPECT_EQ(pixels.At(3 * w + 10, header / 2), kGreen);
  EXPECT_EQ(pixels.At(w - 5, header / 2), kGreen);
  EXPECT_GT(CountDark(pixels, RECT{0, 0, w, header}), 20);
  EXPECT_EQ(CountDark(pixels, RECT{w, 0, 2 * w, header}), 0);
  EXPECT_GT(CountColor(pixels, RECT{w, 0, 2 * w, header}, kOrange), 10 * 8);
}

TEST(TreePaint, WrappedAndAlignedCaptionsWithImagesBesideThem) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetHeaderBackground(t, kYellow);
  test::SetHeaderHeight(t, 44);
  auto images = SquareImages({0xD00000});
  test::SetHeaderImages(t, images.get());
  // Column 0 centred; column 1 right with its image right of the caption; column 2 narrow and wrapped.
  test::SetColumnCaptionAlignment(t, 0, 2);
  test::SetColumnCaptionAlignment(t, 1, 1);
  test::SetColumnImage(t, 1, 0, 1);
  test::SetColumnCaption(t, 2, "Certificate expiry date");
  test::SetColumnWidth(t, 2, 90);
  test::SetColumnWrapCaption(t, 2, true);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-captions");
  const int32_t w = test::ColumnWidth(t, 0), header = f.Header();
  // The header's own colour beyond the columns.
  EXPECT_EQ(pixels.At(2 * w + 90 + 20, header / 2), kYellow);
  // Centred: the caption's middle near the cell's.
  const auto centred = Extent(pixels, RECT{0, 0, w, header}, Dark);
  EXPECT_NEAR((centred.first + centred.second) / 2, w / 2, 3);
  // Right: the image at the right margin, the caption just left of it.
  const RECT glyph = test::HeaderGlyphRect(t, 1);
  EXPECT_EQ(glyph.right, 2 * w - 2 - 4 - 2);
  EXPECT_EQ(CountColor(pixels, glyph, kRed), 16 * 16);
  const auto right = Extent(pixels, RECT{w, 0, 2 * w, header}, Dark);
  EXPECT_LE(right.second, glyph.left - 3);
  EXPECT_GE(right.second, glyph.left - 8);
  EXPECT_GT(right.first, w + w / 2);
  // Wrapped: two or more lines, in the upper and the lower half of the cell.
  EXPECT_NE(test::CaptionText(t, 2).find("\r\n"), std::string::npos);
  EXPECT_GT(CountDark(pixels, RECT{2 * w, 2, 2 * w + 90, header / 2}), 10);
  EXPECT_GT(CountDark(pixels, RECT{2 * w, header / 2, 2 * w + 90, header - 2}), 10);
}

TEST(TreePaint, CaptionsTakeTheHeadersOwnFontUnlessItFollowsTheTrees) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetHeaderHeight(t, 48);
  const int32_t w = test::ColumnWidth(t, 0), header = f.Header();
  const RECT caption{0, 2, w - 2, header - 2};
  // The caption's ink: its height (rows with dark pixels) and its width.
  struct TInk {
    int32_t Height = 0, Width = 0;
  };
  auto ink = [&](const test::TPixels& pixels) {
    int32_t top = -1, bottom = -1;
    for (int32_t y = caption.top; y < caption.bottom; ++y)
      if (CountDark(pixels, RECT{caption.left, y, caption.right, y + 1}) > 0) {
        if (top < 0) top = y;
        bottom = y;
      }
    const auto x = Extent(pixels, caption, Dark);
    return TInk{top < 0 ? 0 : bottom - top + 1, x.first < 0 ? 0 : x.second - x.first + 1};
  };
  auto rowInk = [&](const test::TPixels& pixels) { return CountDark(pixels, RECT{0, f.RowTop(0), w, f.RowTop(1)}); };

  test::SetHeaderParentFont(t, true);
  const test::TPixels parent = f.Paint();
  const TInk tree = ink(parent);
  ASSERT_GT(tree.Height, 4);
  ASSERT_GT(tree.Width, 10);

  // Its own font, twice the tree's size and bold: a caption clearly taller and wider; the cells keep the tree's font.
  test::SetHeaderFont(t, 2 * test::TreeFontHeight(t), true);
  const test::TPixels own = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-own-font");
  const TInk large = ink(own);
  EXPECT_GE(large.Height, tree.Height * 3 / 2);
  EXPECT_GE(large.Width, tree.Width * 3 / 2);
  EXPECT_EQ(rowInk(own), rowInk(parent));

  // The caption takes its font's colour.
  constexpr COLORREF kCaptionRed = RGB(255, 0, 0);
  EXPECT_EQ(CountColor(own, caption, kCaptionRed), 0);
  test::SetHeaderFontColor(t, kCaptionRed);
  EXPECT_GT(CountColor(f.Paint(), caption, kCaptionRed), 20);

  // Following the tree's font again: the caption as it was.
  test::SetHeaderParentFont(t, true);
  const TInk back = ink(f.Paint());
  EXPECT_EQ(back.Height, tree.Height);
  EXPECT_EQ(back.Width, tree.Width);
}

TEST(TreePaint, CaptionsShortenEmbossWhenDisabledTakeTheHotColourAndTheLastCellHasNoRightEdge) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetColumnCaption(t, 1, "A caption much longer than its column");
  test::SetColumnEnabled(t, 2, false);
  test::SetHeaderHotTrack(t, kRed);
  const int32_t w = test::ColumnWidth(t, 0), header = f.Header();
  f.HoverAt(w / 2, header / 2);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-header-caption-states");
  const COLORREF face = ColorToRGB(clBtnFace), shadow = ColorToRGB(clBtnShadow), light = ColorToRGB(clBtnHighlight);
  const RECT caption0{0, 2, w - 2, header - 2}, caption1{w, 2, 2 * w, header - 2}, caption2{2 * w, 2, 3 * w, header - 2};
  // The hot column's caption in the hot colour, no ink of the normal colour.
  EXPECT_GT(CountColor(pixels, caption0, kRed), 20);
  EXPECT_EQ(CountDark(pixels, caption0), 0);
  // The long caption ends in "..." within its text rectangle (the margin before the edge),
  // not cut at the cell's edge.
  const auto text = Extent(pixels, caption1, Dark);
  ASSERT_GE(text.first, 0);
  EXPECT_LE(text.second, 2 * w - 2 - 4);
  EXPECT_GE(text.second, 2 * w - 2 - 4 - 12);
  const int32_t y = header / 2 + 3;  // through the dots' row
  int32_t runs = 0;
  for (int32_t x = text.second - 10; x <= text.second; ++x)
    runs += Dark(pixels.At(x, y)) && !Dark(pixels.At(x - 1, y));
  EXPECT_GE(runs, 2) << "the dots of the ellipsis";
  // The disabled column's caption embossed: the highlight colour one pixel down and right of the shadow colour.
  EXPECT_GT(CountColor(pixels, caption2, shadow), 20);
  const RECT text2{2 * w + 1, 2, 3 * w, header - 2};  // right of the cell's light left edge
  EXPECT_GT(CountColor(pixels, text2, light), 20);
  EXPECT_EQ(CountColor(pixels, caption2, ColorToRGB(clBtnText)), 0);
  // Column 1 has its right edge; the last column has none.
  EXPECT_EQ(pixels.At(2 * w - 1, header / 2), shadow);
  EXPECT_EQ(pixels.At(3 * w - 1, header / 2), face);
  f.HoverAt(300, f.RowTop(5));
}

TEST(TreePaint, MultiLineRowWrapsItsTextCentredInTheRow) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetCellText(t, 2, 1, "A certificate text long enough to wrap over three lines of this column");
  test::MakeMultiline(t, 2, 64);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-multiline");
  const int32_t w = test::ColumnWidth(t, 1), top = f.RowTop(2);
  const RECT cell{w, top, 2 * w, top + 64};
  // Lines at the top, the middle and the bottom of the text block, nothing left of the cell.
  const int32_t lineHeight = 13;
  int32_t lines = 0;
  for (int32_t y = top; y < top + 64; y += lineHeight / 2)
    lines += CountDark(pixels, RECT{cell.left, y, cell.right, y + lineHeight / 2}) > 4;
  EXPECT_GE(lines, 4);
  // Centred: blank above and below the block.
  EXPECT_EQ(CountDark(pixels, RECT{cell.left, top, cell.right, top + 4}), 0);
  EXPECT_EQ(CountDark(pixels, RECT{cell.left, top + 60, cell.right, top + 64}), 0);
  // Every line within the column.
  const auto extent = Extent(pixels, cell, Dark);
  EXPECT_GE(extent.first, cell.left + 4);
  EXPECT_LT(extent.second, cell.right - 2);
}

// A row of several lines whose OnPaintText sets a larger font: the text is
// measured in that font, so both lines show, centred in the row, not cut to
// the height two lines of the tree's font would need.
TEST(TreePaint, MultiLineRowIsMeasuredInTheFontItIsPaintedIn) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetCellText(t, 2, 1, "Upper line\r\nLower line");
  test::MakeMultiline(t, 2, 90);
  test::OnPaintTextDo(t, 1, [](TCanvas* canvas) {
    canvas->Font.SetHeight(-24);
    canvas->Font.SetColor(static_cast<TColor>(kRed));
  });
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-multiline-larger-font");
  const int32_t w = test::ColumnWidth(t, 1), top = f.RowTop(2);
  int32_t first = -1, last = -1;
  for (int32_t y = top; y < top + 90; ++y)
    if (CountColor(pixels, RECT{w, y, 2 * w, y + 1}, kRed) > 0) {
      if (first < 0) first = y;
      last = y;
    }
  ASSERT_GE(first, 0);
  // Two lines of 24 px type: ink over more than 40 px, with blank above and below it.
  EXPECT_GT(last - first, 40);
  EXPECT_GT(first, top + 8);
  EXPECT_LT(last, top + 82);
}

// A row of several lines in a tree without columns is as wide as its widest
// line, not as its whole text on one line.
TEST(TreePaint, AMultiLineRowIsAsWideAsItsWidestLine) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::RemoveColumns(t);
  test::SetCellText(t, 2, -1, "Upper line\r\nLower");
  test::MakeMultiline(t, 2, 40);
  test::SetCellText(t, 3, -1, "Upper line");
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-multiline-width");
  const int32_t oneLine = test::TextWidthOf(t, 3, -1);
  EXPECT_GT(oneLine, 40);
  EXPECT_NEAR(test::TextWidthOf(t, 2, -1), oneLine, 1);
}

TEST(TreePaint, ColumnColourAlignmentReadingOrderAndSpanning) {
  TTreeForm f(5);
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::FullRowSelect, true);
  test::SetColumnColor(t, 1, kYellow);
  test::SetColumnAlignment(t, 2, 1);
  test::SetColumnAlignment(t, 0, 2);
  test::Select(t, 1, true);
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-column-colours");
  const int32_t w = test::ColumnWidth(t, 0);
  // The column's colour in its cells and below the last row, not under the full-row selection.
  EXPECT_EQ(pixels.At(w + w - 10, f.RowTop(3) + 5), kYellow);
  EXPECT_EQ(pixels.At(w + w - 10, f.RowTop(8)), kYellow);
  EXPECT_EQ(pixels.At(w + w - 10, f.RowTop(1) + 5), ColorToRGB(clHighlight));
  EXPECT_EQ(pixels.At(2 * w + 10, f.RowTop(3) + 5), ColorToRGB(clWindow));
  // Right-aligned: the text ends at the right text margin; centred: around the content's middle.
  const auto right = Extent(pixels, RECT{2 * w, f.RowTop(3), 3 * w, f.RowTop(4)}, Dark);
  EXPECT_GE(right.second, 3 * w - 4 - 4 - 3);
  EXPECT_GT(right.first, 2 * w + w / 2);
  const auto centred = Extent(pixels, RECT{0, f.RowTop(3), w, f.RowTop(4)}, Dark);
  const int32_t contentLeft = test::Indent(t) + test::Margin(t);
  EXPECT_NEAR((centred.first + centred.second) / 2, (contentLeft + w) / 2, 4);

  // A column read right to left: a left-aligned text sits at the right.
  test::SetColumnRightToLeft(t, 1, true);
  pixels = f.Paint();
  const auto rtl = Extent(pixels, RECT{w, f.RowTop(3), 2 * w, f.RowTop(4)}, Dark);
  EXPECT_GT(rtl.first, w + w / 2);
  EXPECT_GE(rtl.second, 2 * w - 4 - 4 - 6);
  test::SaveScreenshot(f.Form->Handle(), "tree-column-right-to-left");
  test::SetColumnRightToLeft(t, 1, false);

  // A long text spills into the empty cells after it with toAutoSpanColumns.
  test::SetCellText(t, 3, 1, "A text much longer than its column, that goes on over the next one");
  test::SetCellText(t, 3, 2, "");
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-not-spanning");
  EXPECT_EQ(CountDark(pixels, RECT{2 * w, f.RowTop(3), 3 * w, f.RowTop(4)}), 0);
  test::SetAutoSpanColumns(t, true);
  pixels = f.Paint();
  EXPECT_GT(CountDark(pixels, RECT{2 * w, f.RowTop(3), 3 * w, f.RowTop(4)}), 40);
  test::SaveScreenshot(f.Form->Handle(), "tree-spanning");
}

TEST(TreePaint, ShortenedTextsStartAtTheLeftOrEndAtTheRightAndANarrowCellShowsNothing) {
  TTreeForm f(5);
  TBaseVirtualTree* t = f.T();
  const std::string longText = "A text much longer than its column, that has to be shortened";
  test::SetColumnAlignment(t, 1, 2);
  test::SetColumnAlignment(t, 2, 1);
  test::SetCellText(t, 3, 1, longText);
  test::SetCellText(t, 3, 2, longText);
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-shortened-texts");
  const int32_t w = test::ColumnWidth(t, 0), margin = test::Margin(t), textMargin = 4;
  const RECT centred{w, f.RowTop(3), 2 * w, f.RowTop(4)}, right{2 * w, f.RowTop(3), 3 * w, f.RowTop(4)};
  // A centred text that must be shortened starts at the left text margin and fills the cell.
  const auto c = Extent(pixels, centred, Dark);
  EXPECT_GE(c.first, w + margin + textMargin);
  EXPECT_LE(c.first, w + margin + textMargin + 2);
  EXPECT_GT(c.second, 2 * w - textMargin - 12);
  // A right-aligned one ends at the right text margin.
  const auto r = Extent(pixels, right, Dark);
  EXPECT_LE(r.second, 3 * w - textMargin);
  EXPECT_GE(r.second, 3 * w - textMargin - 4);
  EXPECT_LT(r.first, 2 * w + margin + textMargin + 12);
  // A short centred text stays centred.
  const auto fits = Extent(pixels, RECT{w, f.RowTop(2), 2 * w, f.RowTop(3)}, Dark);
  EXPECT_NEAR((fits.first + fits.second) / 2, w + (margin + w) / 2, 4);

  // A column narrower than the ellipsis shows no text at all.
  test::SetColumnWidth(t, 2, 14);
  pixels = f.Paint();
  EXPECT_EQ(CountDark(pixels, RECT{2 * w, f.RowTop(0), 2 * w + 14, f.RowTop(5)}), 0);
}

TEST(TreePaint, PaintEventsComeInOrderAndTheirHandlersChangeWhatIsPainted) {
  TTreeForm f(3);
  TBaseVirtualTree* t = f.T();
  std::vector<std::string> log;
  test::LogPaintEvents(t, &log);
  f.Paint();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "before paint");
  EXPECT_EQ(log.back(), "after paint");
  auto at = [&](const std::string& step) {
    return std::find(log.begin(), log.end(), step) - log.begin();
  };
  for (const char* step : {"before item 0", "erase 0", "after erase 0", "cell 0/0", "after cell 0/0", "cell 0/2",
                           "after cell 0/2", "after item 0", "before item 2", "after item 2", "background"})
    EXPECT_LT(at(step), static_cast<long>(log.size())) << step;
  EXPECT_LT(at("before item 0"), at("erase 0"));
  EXPECT_LT(at("after erase 0"), at("cell 0/0"));
  EXPECT_LT(at("cell 0/0"), at("after cell 0/0"));
  EXPECT_LT(at("after cell 0/2"), at("after item 0"));
  EXPECT_LT(at("after item 0"), at("before item 1"));
  EXPECT_LT(at("after item 2"), at("background"));
  EXPECT_LT(at("background"), at("after paint"));

  // Each handler changes what it owns.
  test::EraseRowWith(t, 1, kGreen);
  test::CustomDrawRow(t, 2, kBlue);
  test::ShrinkContent(t, 1, 40);
  test::DrawTextOfColumn(t, 2, kOrange);
  test::PaintBackgroundWith(t, kPink);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-paint-events");
  const int32_t w = test::ColumnWidth(t, 0), h = test::RowHeight(t);
  EXPECT_EQ(pixels.At(w + w - 10, f.RowTop(1) + h / 2), kGreen);  // erased in its colour
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(2), 3 * w, f.RowTop(2) + h}, kBlue), 3 * w * h);  // drawn by the owner
  EXPECT_EQ(pixels.At(10, f.RowTop(5)), kPink);  // below the rows
  // Column 1's text starts 40 px later; column 2's text is the owner's box.
  EXPECT_GE(Extent(pixels, RECT{w, f.RowTop(0), 2 * w, f.RowTop(1)}, Dark).first, w + 40 + 4 + 4);
  EXPECT_EQ(CountDark(pixels, RECT{2 * w, f.RowTop(0), 3 * w, f.RowTop(1)}), 0);
  EXPECT_GT(CountColor(pixels, RECT{2 * w, f.RowTop(0), 3 * w, f.RowTop(1)}, kOrange), 100);
}

TEST(TreePaint, TextColoursFontsImagesAndStaticText) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetTextColors(t, kRed, kGreen, kBlue);
  test::SetOption(t, test::TDemoOption::FullRowSelect, true);
  test::Select(t, 2, true);
  test::SetHotTrack(t, true);
  test::SetStaticText(t, "static");
  test::BoldTextOf(t, 1, kPurple);
  test::SetCellText(t, 4, 2, "Expires 4");
  const int32_t w = test::ColumnWidth(t, 0), h = test::RowHeight(t);
  f.HoverAt(w + 40, f.RowTop(6) + h / 2);
  test::DisableRow(t, 8);
  auto images = SquareImages({0xD00000}), other = SquareImages({0x20B020});
  f.Window->SetImages(images.get());
  test::UseImages(t);
  test::UseOtherImages(t, other.get());
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-text-colours");
  auto row = [&](int32_t r, int32_t c) { return RECT{c * w, f.RowTop(r), (c + 1) * w, f.RowTop(r) + h}; };
  // The selection's text colour on the selected row, the disabled colour on the disabled one.
  EXPECT_GT(CountColor(pixels, row(2, 2), kRed), 10);
  EXPECT_GT(CountColor(pixels, row(8, 0), kBlue), 10);
  EXPECT_GT(CountColor(pixels, row(8, 2), kBlue), 10);
  EXPECT_EQ(CountDark(pixels, row(8, 2)), 0);
  // The hot row: its colour and an underline (one line of the colour as wide as most of the text).
  const auto hot = Extent(pixels, row(6, 2), [](COLORREF c) { return c == kGreen; });
  ASSERT_GE(hot.first, 0);
  int32_t longest = 0;
  for (int32_t y = f.RowTop(6); y < f.RowTop(6) + h; ++y)
    longest = std::max(longest, CountColor(pixels, RECT{2 * w, y, 3 * w, y + 1}, kGreen));
  EXPECT_GE(longest, (hot.second - hot.first) * 3 / 4);
  // OnPaintText's font: column 1 bold in its colour, wider than the same text in column 2.
  const auto bold = Extent(pixels, row(4, 1), [](COLORREF c) { return c == kPurple; });
  const auto plain = Extent(pixels, row(4, 2), Dark);
  ASSERT_GE(bold.first, 0);
  ASSERT_GE(plain.first, 0);
  EXPECT_GT(bold.second - bold.first, plain.second - plain.first);
  // OnGetImageIndexEx's own list wins over the tree's images.
  const int32_t imageLeft = test::Indent(t) + test::Margin(t);
  EXPECT_EQ(pixels.At(imageLeft + 8, f.RowTop(3) + h / 2), RGB(0x20, 0xB0, 0x20));
  // The static text after the main column's text.
  const auto mainText = Extent(pixels, row(3, 0), Dark);
  EXPECT_GT(mainText.second, imageLeft + 16 + 2 + 60);
}

// The tree's paint alone, into a memory bitmap of Width x Height first filled in
// magenta, read back.
struct TMemoryPaint {
  const TTreeForm& Form;
  int32_t Width, Height;
  HDC Screen, Memory;
  void* Bits = nullptr;
  TUniqueHBitmap Dib;
  HGDIOBJ Old;
  TTreePaintEnvironment Env;
  TMemoryPaint(const TTreeForm& form, int32_t width, int32_t height)
      : Form(form), Width(width), Height(height), Screen(GetDC(form.H())), Memory(CreateCompatibleDC(Screen)),
        Dib(CreateTopDownDib(Screen, width, height, Bits)), Old(SelectObject(Memory, Dib.get())) {
    Env.Font = form.Window->Font().Handle();
    Env.TreeFont = &form.Window->Font();
    Env.BackgroundColor = ColorToRGB(clWindow);
    Env.TextColor = ColorToRGB(clWindowText);
    Env.ResolveColor = [](uint32_t c) { return ColorToRGB(c); };
  }
  ~TMemoryPaint() {
    SelectObject(Memory, Old);
    DeleteDC(Memory);
    ReleaseDC(Form.H(), Screen);
  }
  void Clear() {
    HBRUSH magenta = CreateSolidBrush(kMagenta);
    const RECT all{0, 0, Width, Height};
    FillRect(Memory, &all, magenta);
    DeleteObject(magenta);
  }
  void PaintTree(uint8_t options) {
    Form.Window->Painter().PaintTree(Memory, TRect{0, 0, Width, Height}, TPoint{0, 0}, options, Env);
  }
  test::TPixels Pixels() {
    GdiFlush();
    test::TPixels p;
    p.Width = Width;
    p.Height = Height;
    p.Data.assign(static_cast<const uint32_t*>(Bits), static_cast<const uint32_t*>(Bits) + Width * Height);
    for (uint32_t& v : p.Data) v &= 0xFFFFFF;
    return p;
  }
  test::TPixels Paint(uint8_t options) {
    Clear();
    PaintTree(options);
    return Pixels();
  }
};

TEST(TreePaint, MainColumnOnlyAndSelectedRowsOnly) {
  TTreeForm f(10);
  TBaseVirtualTree* t = f.T();
  test::Select(t, 3, true);
  const int32_t w = test::ColumnWidth(t, 0), h = test::RowHeight(t);
  const int32_t width = 3 * w, height = 10 * h;
  TMemoryPaint memory(f, width, height);
  test::TPixels pixels = memory.Paint(test::PaintOptions(true, false));
  // The rows are erased, but only the main column's cells are painted.
  EXPECT_EQ(CountColor(pixels, RECT{0, 0, width, height}, kMagenta), 0);
  EXPECT_GT(CountDark(pixels, RECT{0, 0, w, height}), 10 * 20);
  EXPECT_EQ(CountDark(pixels, RECT{w, 0, 3 * w, height}), 0);
  pixels = memory.Paint(test::PaintOptions(false, false));
  EXPECT_GT(CountDark(pixels, RECT{w, 0, 3 * w, height}), 2 * 10 * 20);
  pixels = memory.Paint(test::PaintOptions(false, true));
  // Only the selected row (and the empty area below the rows, which there is none of here).
  EXPECT_EQ(CountColor(pixels, RECT{0, 3 * h, width, 4 * h}, kMagenta), 0);
  EXPECT_EQ(CountColor(pixels, RECT{0, 0, width, 3 * h}, kMagenta), width * 3 * h);
  EXPECT_EQ(CountColor(pixels, RECT{0, 4 * h, width, height}, kMagenta), width * 6 * h);
}

TEST(TreePaint, APaintFromAPaintEventPaintsNothingAndAFailingHandlerLeavesTheTreePaintable) {
  TTreeForm f(10);
  TBaseVirtualTree* t = f.T();
  const int32_t w = test::ColumnWidth(t, 0), h = test::RowHeight(t);
  TMemoryPaint outer(f, 3 * w, 4 * h), inner(f, 3 * w, 4 * h);
  const uint8_t all = test::PaintOptions(false, false);
  // A handler of OnBeforePaint that paints the tree again: the inner paint leaves its bitmap alone.
  inner.Clear();
  test::OnBeforePaintDo(t, [&] { inner.PaintTree(all); });
  test::TPixels pixels = outer.Paint(all);
  EXPECT_EQ(CountColor(pixels, RECT{0, 0, 3 * w, 4 * h}, kMagenta), 0);
  EXPECT_GT(CountDark(pixels, RECT{0, 0, 3 * w, 4 * h}), 4 * 20);
  pixels = inner.Pixels();
  EXPECT_EQ(CountColor(pixels, RECT{0, 0, 3 * w, 4 * h}, kMagenta), 3 * w * 4 * h);
  // A handler that throws: the exception reaches the caller, and the next paint paints.
  test::OnBeforePaintDo(t, [] { throw std::runtime_error("handler failed"); });
  outer.Clear();
  EXPECT_THROW(outer.PaintTree(all), std::runtime_error);
  test::OnBeforePaintDo(t, nullptr);
  pixels = outer.Paint(all);
  EXPECT_EQ(CountColor(pixels, RECT{0, 0, 3 * w, 4 * h}, kMagenta), 0);
  EXPECT_GT(CountDark(pixels, RECT{0, 0, 3 * w, 4 * h}), 4 * 20);
  // The window paints again too.
  pixels = f.Paint();
  EXPECT_GT(CountDark(pixels, RECT{0, f.RowTop(0), 3 * w, f.RowTop(4)}), 4 * 20);
}

TEST(TreePaint, BandLinesFollowTheLevelsWithGridLines) {
  TTreeForm f(6);
  TBaseVirtualTree* t = f.T();
  test::AddChildren(t, 1, 3);
  test::ExpandRow(t, 1, true);
  test::SetGridLines(t, true, false);
  const COLORREF grid = ColorToRGB(clGrayText);
  const int32_t indent = test::Indent(t), h = test::RowHeight(t);
  // The indentation of the children (rows 2 to 4 on screen): no lines without bands or tree lines.
  const RECT childIndent{0, f.RowTop(2), 2 * indent, f.RowTop(5)};
  test::TPixels pixels = f.Paint();
  // Only the three rows' bottom grid lines at the left edge.
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(2), 1, f.RowTop(5)}, grid), 3);
  test::SetBandLines(t, true);
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-band-lines");
  // Every level of a row is closed on its left (dotted: every other pixel) ...
  EXPECT_GT(CountColor(pixels, RECT{0, f.RowTop(2), 1, f.RowTop(5)}, grid), 3 * (h - 1) / 2 - 3);
  EXPECT_GT(CountColor(pixels, RECT{indent, f.RowTop(2), indent + 1, f.RowTop(5)}, grid), 3 * (h - 1) / 2 - 3);
  // ... the last child closes its band at the bottom, and the horizontal grid line starts after the indentation.
  EXPECT_GT(CountColor(pixels, RECT{indent, f.RowTop(5) - 2, 2 * indent, f.RowTop(5)}, grid), indent / 2 - 2);
  EXPECT_EQ(CountColor(pixels, RECT{2, f.RowTop(1) - 1, indent - 1, f.RowTop(1)}, grid), 0);
  EXPECT_GT(CountColor(pixels, childIndent, grid), 0);
  test::SetBandLines(t, false);
}

// The rows (y) of the pixels of one colour in the column x between y0 and y1.
std::vector<int32_t> LitRows(const test::TPixels& pixels, int32_t x, int32_t y0, int32_t y1, COLORREF color) {
  std::vector<int32_t> rows;
  for (int32_t y = y0; y < y1; ++y)
    if (pixels.At(x, y) == color) rows.push_back(y);
  return rows;
}

// The column of the first indentation level with the most pixels of one colour between y0 and y1.
int32_t DensestColumn(const test::TPixels& pixels, int32_t Indent, int32_t y0, int32_t y1, COLORREF color) {
  int32_t best = -1, most = 0;
  for (int32_t x = 0; x < Indent; ++x) {
    const int32_t n = CountColor(pixels, RECT{x, y0, x + 1, y1}, color);
    if (n > most) {
      best = x;
      most = n;
    }
  }
  return best;
}

// Dotted lines keep their pattern to the tree's content: a line running down
// through rows of odd height lights every other pixel also where one row meets
// the next, as tree lines and as band lines.
TEST(TreePaint, DottedLinesAlternateAcrossRowsOfOddHeight) {
  for (const bool bands : {false, true}) {
    SCOPED_TRACE(bands ? "band lines" : "tree lines");
    TTreeForm f(6);
    TBaseVirtualTree* t = f.T();
    test::AddChildren(t, 1, 3);
    test::ExpandRow(t, 1, true);
    if (bands) {
      test::SetGridLines(t, true, false);
      test::SetBandLines(t, true);
    } else {
      test::SetOption(t, test::TDemoOption::TreeLines, true);
    }
    constexpr int32_t h = 17;
    test::SetRowHeights(t, h);
    const COLORREF line = ColorToRGB(clGrayText);
    const int32_t indent = test::Indent(t);
    // The three children, rows 2 to 4.
    const int32_t top = f.Header() + 2 * h, bottom = f.Header() + 5 * h;
    const test::TPixels pixels = f.Paint();
    const int32_t x = DensestColumn(pixels, indent, top, bottom, line);
    ASSERT_GE(x, 0);
    const std::vector<int32_t> lit = LitRows(pixels, x, top, bottom, line);
    ASSERT_GT(lit.size(), static_cast<size_t>(3 * h / 2 - 2));
    for (size_t i = 1; i < lit.size(); ++i) EXPECT_EQ(lit[i] - lit[i - 1], 2) << "at y " << lit[i];
    if (bands) {
      // The last child closes its band on its row's last pixel row, the grid line's,
      // not one above it.
      EXPECT_GE(CountColor(pixels, RECT{indent, bottom - 1, 2 * indent, bottom}, line), indent / 2 - 1);
      EXPECT_EQ(CountColor(pixels, RECT{indent + 1, bottom - 2, 2 * indent, bottom - 1}, line), 0);
    }
    test::SetBandLines(t, false);
  }
}

// The horizontal arm of a tree line meets the expand button at its middle,
// in rows of even and of odd height.
TEST(TreePaint, TreeLinesMeetTheExpandButtonAtItsMiddle) {
  for (const int32_t h : {24, 25, 30, 31}) {
    SCOPED_TRACE("row height " + std::to_string(h));
    TTreeForm f(6);
    TBaseVirtualTree* t = f.T();
    test::AddChildren(t, 1, 3);
    test::SetOption(t, test::TDemoOption::TreeLines, true);
    test::SetRowHeights(t, h);
    const COLORREF line = ColorToRGB(clGrayText), window = ColorToRGB(clWindow);
    const int32_t indent = test::Indent(t), button = test::ButtonSize(t);
    const int32_t buttonX = static_cast<int32_t>(std::nearbyint((indent - button) * 0.5)) + 1;
    const int32_t top = f.Header() + h, bottom = top + h;  // row 1, collapsed with children
    const test::TPixels pixels = f.Paint();
    // The arm right of the button, in the first indentation level.
    int32_t arm = -1;
    for (int32_t y = top; y < bottom && arm < 0; ++y)
      for (int32_t x = buttonX + button; x < indent; ++x)
        if (pixels.At(x, y) == line) arm = y;
    ASSERT_GE(arm, 0);
    // The button's glyph: what is not the row's background in a column of it beside its middle.
    int32_t first = -1, last = -1;
    for (int32_t y = top; y < bottom; ++y)
      if (pixels.At(buttonX + 2, y) != window) {
        if (first < 0) first = y;
        last = y;
      }
    ASSERT_GE(first, 0);
    EXPECT_EQ((last - first) % 2, 0);  // a glyph of odd height, a middle row of its own
    EXPECT_EQ(arm, (first + last) / 2) << "glyph rows " << first - top << " to " << last - top << ", arm " << arm - top;
  }
}

// The vertical tree line runs through the expand button's middle column,
// whatever the indentation's width (and so at any resolution), in either
// reading order.
TEST(TreePaint, TreeLinesRunThroughTheExpandButtonsMiddle) {
  for (const bool rtl : {false, true})
    for (const int32_t indent : {18, 20, 23, 27}) {
      SCOPED_TRACE(std::string(rtl ? "right to left" : "left to right") + ", indent " + std::to_string(indent));
      TTreeForm f(6);
      TBaseVirtualTree* t = f.T();
      test::AddChildren(t, 1, 3);
      test::ExpandRow(t, 1, true);
      test::SetOption(t, test::TDemoOption::TreeLines, true);
      test::SetIndent(t, indent);
      if (rtl) test::SetColumnRightToLeft(t, 0, true);
      const COLORREF line = ColorToRGB(clGrayText), window = ColorToRGB(clWindow);
      const int32_t button = test::ButtonSize(t);
      const int32_t buttonX = static_cast<int32_t>(std::nearbyint((indent - button) * 0.5)) + 1;
      // The first indentation level: at the main column's leading edge.
      const int32_t level = rtl ? test::ColumnClientLeft(t, 0) + test::ColumnWidth(t, 0) - indent
                                : test::ColumnClientLeft(t, 0);
      const int32_t glyphColumn = rtl ? level + indent - buttonX - button + 2 : level + buttonX + 2;
      const test::TPixels pixels = f.Paint();
      // The root level's line through the children's rows 2 to 4.
      int32_t x = -1, most = 0;
      for (int32_t c = level; c < level + indent; ++c) {
        const int32_t n = CountColor(pixels, RECT{c, f.RowTop(2), c + 1, f.RowTop(5)}, line);
        if (n > most) {
          x = c;
          most = n;
        }
      }
      ASSERT_GE(x, 0);
      // The button of row 1: its glyph's columns a little below its top.
      int32_t top = -1;
      for (int32_t y = f.RowTop(1); y < f.RowTop(2) && top < 0; ++y)
        if (pixels.At(glyphColumn, y) != window) top = y;
      ASSERT_GE(top, 0);
      int32_t left = -1, right = -1;
      for (int32_t c = level; c < level + indent; ++c)
        if (pixels.At(c, top + 2) != window) {
          if (left < 0) left = c;
          right = c;
        }
      EXPECT_EQ(x, (left + right) / 2) << "glyph columns " << left << " to " << right;
    }
}

// With a fixed indentation every row keeps one indentation step, whatever its
// level: its content starts there, and no tree line of a deeper level runs
// under it; the expand button keeps its place in that step.
TEST(TreePaint, AFixedIndentDrawsNoLinesUnderTheContent) {
  TTreeForm f(6);
  TBaseVirtualTree* t = f.T();
  test::AddChildren(t, 1, 3);
  test::AddChildren(t, 0, 2);
  test::ExpandRow(t, 1, true);
  test::SetOption(t, test::TDemoOption::TreeLines, true);
  test::SetFixedIndent(t, true);
  const COLORREF line = ColorToRGB(clGrayText), window = ColorToRGB(clWindow);
  const int32_t indent = test::Indent(t), button = test::ButtonSize(t);
  const test::TPixels pixels = f.Paint();
  // Right of the one step, in the main column: the rows' content only.
  EXPECT_EQ(CountColor(pixels, RECT{indent, f.RowTop(0), test::ColumnWidth(t, 0), f.RowTop(9)}, line), 0);
  // Row 1's button in the step, as on the top level.
  const int32_t buttonX = static_cast<int32_t>(std::nearbyint((indent - button) * 0.5)) + 1;
  const RECT box{buttonX, f.RowTop(1), buttonX + button, f.RowTop(2)};
  EXPECT_GT(button * (box.bottom - box.top) - CountColor(pixels, box, window), button);
}

// A theme table whose check boxes are 20 px and drawn in one colour, for one test.
struct TThemedButtons {
  static constexpr COLORREF Box = RGB(0x30, 0x60, 0x90);
  static constexpr COLORREF Push = RGB(0x90, 0x30, 0x60);  // the push-button part
  struct TCall {
    int Part, State;
    RECT R;
  };
  static inline std::vector<TCall> Calls;  // the button parts drawn
  static inline HTHEME Fake = reinterpret_cast<HTHEME>(0x5150);
  static inline decltype(ThemeApi.OpenThemeData) RealOpen = nullptr;
  static inline decltype(ThemeApi.DrawThemeBackground) RealDraw = nullptr;
  static inline decltype(ThemeApi.CloseThemeData) RealClose = nullptr;
  static inline decltype(ThemeApi.IsThemeActive) RealActive = nullptr;
  static inline TTreeThemePartSizeFunc RealSize = nullptr;
  static HTHEME WINAPI Open(HWND w, LPCWSTR name) {
    return lstrcmpiW(name, L"BUTTON") == 0 ? Fake : (RealActive && RealActive() ? RealOpen(w, name) : nullptr);
  }
  static HRESULT WINAPI Close(HTHEME theme) { return theme == Fake ? S_OK : RealClose(theme); }
  static BOOL WINAPI Active() { return TRUE; }
  static HRESULT WINAPI Draw(HTHEME theme, HDC dc, int part, int state, const RECT* r, const RECT* clip) {
    if (theme != Fake) return RealDraw(theme, dc, part, state, r, clip);
    Calls.push_back(TCall{part, state, *r});
    HBRUSH brush = CreateSolidBrush(part == BP_PUSHBUTTON ? Push : Box);
    FillRect(dc, r, brush);
    DeleteObject(brush);
    return S_OK;
  }
  static bool Size(void* theme, int32_t part, int32_t, int32_t& width, int32_t& height) {
    if (theme != Fake || part != BP_CHECKBOX) return false;
    width = height = 20;
    return true;
  }
  TThemedButtons() {
    RealOpen = ThemeApi.OpenThemeData;
    RealDraw = ThemeApi.DrawThemeBackground;
    RealClose = ThemeApi.CloseThemeData;
    RealActive = ThemeApi.IsThemeActive;
    RealSize = TreeThemePartSize;
    ThemeApi.OpenThemeData = Open;
    ThemeApi.DrawThemeBackground = Draw;
    ThemeApi.CloseThemeData = Close;
    ThemeApi.IsThemeActive = Active;
    TreeThemePartSize = Size;
    ThemeServices().UpdateThemes();
  }
  ~TThemedButtons() {
    ThemeApi.OpenThemeData = RealOpen;
    ThemeApi.DrawThemeBackground = RealDraw;
    ThemeApi.CloseThemeData = RealClose;
    ThemeApi.IsThemeActive = RealActive;
    TreeThemePartSize = RealSize;
    ThemeServices().UpdateThemes();
  }
};

TEST(TreePaint, ThemedCheckBoxesTakeTheirThemesSize) {
  TThemedButtons themed;
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::CheckSupport, true);
  test::AddCheckBoxes(t);
  ASSERT_EQ(f.Window->GetPPI(), 96);
  EXPECT_EQ(f.Window->Painter().CheckImageSize(96), 20);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-themed-check-boxes");
  // Row 10's box: 20 x 20 at the content's start, as high as the row.
  const int32_t left = test::Indent(t) + test::Margin(t), top = f.RowTop(10);
  EXPECT_EQ(CountColor(pixels, RECT{left, top, left + 20, top + 20}, TThemedButtons::Box), 20 * 20);
  EXPECT_EQ(CountColor(pixels, RECT{left + 20, top, left + 22, top + 20}, TThemedButtons::Box), 0);
  // The text starts after it and the 2-pixel gap.
  EXPECT_GE(Extent(pixels, RECT{left + 20, top, test::ColumnWidth(t, 0), top + 20}, Dark).first, left + 22 + 4);
  // Without visual styles: 16 px, drawn by the system.
  test::SetThemeAware(t, false);
  EXPECT_EQ(f.Window->Painter().CheckImageSize(96), 16);
}

// With visual styles, the images a tree's own check-image choice names as push
// buttons are drawn as the theme's push button, one pixel larger all round than
// a check box; the check boxes stay check boxes.
TEST(TreePaint, ThemedPushButtonImagesAreThePushButtonPartGrownByAPixel) {
  TThemedButtons themed;
  TTreeForm f(test::NewPushButtonCheckTree(30));
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::CheckSupport, true);
  test::AddCheckBoxes(t);
  TThemedButtons::Calls.clear();
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-themed-push-button-images");
  const int32_t left = test::Indent(t) + test::Margin(t);
  auto text = [](const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  // The rectangles (in the row's own coordinates) of the parts drawn in a state.
  auto drawn = [&](int Part, int State) {
    std::set<std::string> rects;
    for (const TThemedButtons::TCall& c : TThemedButtons::Calls)
      if (c.Part == Part && c.State == State) rects.insert(text(c.R));
    return rects;
  };
  // Row 11 (checked) and row 14 (checked, pressed): push buttons, normal and pressed.
  for (auto [row, state] : {std::pair{11, PBS_NORMAL}, std::pair{14, PBS_PRESSED}}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(drawn(BP_PUSHBUTTON, state), std::set<std::string>{text(RECT{left - 1, -1, left + 21, 21})});
    const int32_t top = f.RowTop(row);
    EXPECT_EQ(CountColor(pixels, RECT{left, top, left + 20, top + 20}, TThemedButtons::Push), 20 * 20);
    EXPECT_EQ(CountColor(pixels, RECT{left, top, left + 20, top + 20}, TThemedButtons::Box), 0);
  }
  // Row 10 (unchecked) keeps its check box.
  EXPECT_EQ(drawn(BP_CHECKBOX, CBS_UNCHECKEDNORMAL), std::set<std::string>{text(RECT{left, 0, left + 20, 20})});
}

TEST(TreePaint, OwnerDrawTreePaintsItsCellsAndItsHints) {
  TTreeForm f(test::NewDrawTree(20, kYellow, kOrange, 120, 40));
  TBaseVirtualTree* t = f.T();
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-owner-draw");
  // Each cell's content in the owner's colour with its black frame.
  const int32_t w = 180, h = test::RowHeight(t);
  EXPECT_EQ(pixels.At(w + w / 2, f.RowTop(3) + h / 2), kYellow);
  EXPECT_EQ(pixels.At(w + test::Margin(t), f.RowTop(3) + h / 2), RGB(0, 0, 0));
  // The hint is the owner's: as large as asked and painted by OnDrawHint.
  Application().HintPause = 50;
  f.HoverAt(w + w / 2, f.RowTop(4) + h / 2);
  ASSERT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
  TVirtualTreeHintWindow* hint = f.Window->HintWindow();
  EXPECT_TRUE(hint->Data.OwnerDraw);
  RECT r{};
  GetWindowRect(hint->Handle(), &r);
  EXPECT_EQ(r.right - r.left, 120);
  EXPECT_EQ(r.bottom - r.top, 40);
  const test::TPixels drawn = test::CapturePixels(hint->Handle());
  EXPECT_EQ(drawn.At(drawn.Width / 2, drawn.Height / 2), kOrange);
  EXPECT_GT(CountColor(drawn, RECT{0, 0, drawn.Width, drawn.Height}, kOrange), (drawn.Width - 3) * (drawn.Height - 3));
  test::SaveScreenshot(hint->Handle(), "tree-owner-drawn-hint");
  Application().CancelHint();
  Application().HintPause = 500;
}

TEST(TreePaint, ATooltipStartsInsideTheTreeUnlessItIsWiderThanTheTree) {
  // A narrow tree away from the screen's left edge.
  TTreeForm f(test::NewDemoTree(30), 250, 300);
  SetWindowPos(f.Form->Handle(), nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  test::PumpPending();
  TBaseVirtualTree* t = f.T();
  Application().HintPause = 50;
  // Column 1's texts start a few pixels left of the client area once it is scrolled.
  test::SetColumnWidth(t, 0, 500);
  test::SetColumnWidth(t, 2, 500);
  test::ScrollRight(t, 510);
  ASSERT_EQ(test::OffsetX(t), -510);
  f.Repaint();
  const int32_t textLeft = 500 - 510 + test::Margin(t);  // client x of the text's rectangle
  RECT client{};
  GetClientRect(f.H(), &client);
  auto show = [&](int32_t row) {
    PostMessageW(f.H(), WM_MOUSELEAVE, 0, 0);
    test::PumpPending();
    f.HoverAt(20, f.RowTop(row) + f.RowHeight() / 2);
    EXPECT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
    RECT r{};
    if (TVirtualTreeHintWindow* hint = f.Window->HintWindow()) GetWindowRect(hint->Handle(), &r);
    Application().CancelHint();
    return r;
  };
  const LONG treeLeft = f.Window->ClientToScreen(POINT{0, 0}).x;
  // A narrow tooltip moves right to the tree's left edge.
  const RECT narrow = show(5);
  ASSERT_GT(narrow.right, narrow.left);
  EXPECT_LT(narrow.right - narrow.left, client.right);
  EXPECT_EQ(narrow.left, treeLeft);
  // One wider than the tree stays where its text starts.
  test::SetCellText(t, 6, 1, "A certificate subject long enough to make a tooltip wider than the whole tree, "
                             "and then some more words so that it surely is");
  const RECT wide = show(6);
  EXPECT_GE(wide.right - wide.left, client.right);
  EXPECT_EQ(wide.left, f.Window->ClientToScreen(POINT{textLeft, 0}).x);
  EXPECT_LT(wide.left, treeLeft);
  Application().HintPause = 500;
}

TEST(TreePaint, TooltipsTakeTheTreesFontInTooltipModeAndEndAtTheTextRightToLeft) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  f.Window->Font().SetHeight(-22);
  test::SetColumnWidth(t, 1, 40);  // "Expires 5" does not fit
  Application().HintPause = 50;
  const int32_t x = test::ColumnLeft(t, 1) + 20;
  auto show = [&](int32_t row, int32_t atX) {
    // The mouse leaves and comes back: the next hint starts from nothing.
    PostMessageW(f.H(), WM_MOUSELEAVE, 0, 0);
    test::PumpPending();
    f.HoverAt(atX, f.RowTop(row) + test::RowHeight(t) / 2);
    EXPECT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
    TVirtualTreeHintWindow* hint = f.Window->HintWindow();
    RECT r{};
    if (hint) GetWindowRect(hint->Handle(), &r);
    return r;
  };
  // hmDefault: the control's hint in the system's hint font, whatever the tree's.
  test::SetHintMode(t, 0);
  test::SetControlHint(t, "Expires 5");
  const RECT plain = show(5, x);
  ASSERT_NE(f.Window->HintWindow(), nullptr);
  EXPECT_NE(f.Window->HintWindow()->Font().Height(), -22);
  // hmTooltip: the tree's font as OnPaintText leaves it (bold here), in the hint's text colour.
  test::SetHintMode(t, 3);
  test::BoldTextOf(t, 1, kPurple);
  const RECT tooltip = show(6, x);
  TVirtualTreeHintWindow* hint = f.Window->HintWindow();
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->Font().Height(), -22);
  EXPECT_TRUE(hint->Font().Style() & fsBold);
  EXPECT_EQ(hint->Font().Color(), clInfoText);
  EXPECT_GT(tooltip.bottom - tooltip.top, plain.bottom - plain.top);
  // As wide as the bold text.
  TFont normal = hint->Font();
  normal.SetStyle(0);
  EXPECT_EQ(tooltip.right - tooltip.left, MeasureText(hint->Font(), "Expires 6").cx + 10);
  EXPECT_GT(MeasureText(hint->Font(), "Expires 6").cx, MeasureText(normal, "Expires 6").cx);
  const test::TPixels hintPixels = test::CapturePixels(hint->Handle());
  const auto drawnText = Extent(hintPixels, RECT{0, 0, hintPixels.Width, hintPixels.Height}, Dark);
  EXPECT_GT(drawnText.second - drawnText.first + 1, MeasureText(normal, "Expires 6").cx);
  test::SaveScreenshot(hint->Handle(), "tree-tooltip-mode");

  // Right to left: the tooltip ends where the cell's text ends.
  f.Window->SetRightToLeft(true);
  RECT client{};
  GetClientRect(f.H(), &client);
  // The same cell where it hangs now, from the right end of the tree's area
  // (right of the vertical bar that moved to the left).
  test::PumpPending();
  const int32_t shifted = f.Window->FromTree(POINT{test::ColumnClientLeft(t, 1) + 20, 0}).x;
  const RECT rtl = show(7, shifted);
  ASSERT_NE(f.Window->HintWindow(), nullptr);
  EXPECT_TRUE(f.Window->HintWindow()->RightToLeft());
  const RECT cursor = f.Window->HintWindow()->Data.CursorRect;
  EXPECT_LE(cursor.left, shifted);
  EXPECT_EQ(rtl.right, f.Window->ClientToScreen(POINT{std::min<LONG>(cursor.right, client.right), 0}).x);
  test::SaveScreenshot(f.Window->HintWindow()->Handle(), "tree-tooltip-right-to-left");
  Application().CancelHint();
  Application().HintPause = 500;
}

TEST(TreePaint, ATooltipReadsAsItsColumnReadsInARightToLeftTree) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetColumnWidth(t, 1, 40);  // "Expires 5" does not fit
  test::SetColumnWidth(t, 2, 40);  // nor "Grade 5"
  Application().HintPause = 50;
  f.Window->SetRightToLeft(true);
  // Column 1 reads left to right in the right-to-left tree; column 2 as the tree.
  test::SetColumnRightToLeft(t, 1, false);
  test::SetColumnRightToLeft(t, 2, true);
  f.Repaint();
  RECT client{};
  GetClientRect(f.H(), &client);
  auto show = [&](int32_t column, int32_t row) {
    PostMessageW(f.H(), WM_MOUSELEAVE, 0, 0);
    test::PumpPending();
    const int32_t x = f.Window->FromTree(POINT{test::ColumnClientLeft(t, column) + 20, 0}).x;
    f.HoverAt(x, f.RowTop(row) + test::RowHeight(t) / 2);
    EXPECT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
    RECT r{};
    if (TVirtualTreeHintWindow* hint = f.Window->HintWindow()) GetWindowRect(hint->Handle(), &r);
    return r;
  };
  const LONG treeLeft = f.Window->ClientToScreen(POINT{0, 0}).x;
  const RECT ltr = show(1, 5);
  TVirtualTreeHintWindow* hint = f.Window->HintWindow();
  ASSERT_NE(hint, nullptr);
  ASSERT_GT(ltr.right, ltr.left);
  EXPECT_FALSE(hint->RightToLeft());
  // Left to right it starts where the text starts and runs on to the right.
  const RECT ltrCursor = hint->Data.CursorRect;
  EXPECT_GE(ltr.left, treeLeft);
  EXPECT_EQ(ltr.left, f.Window->ClientToScreen(POINT{ltrCursor.left, 0}).x);
  test::SaveScreenshot(hint->Handle(), "tree-tooltip-left-to-right-column");
  Application().CancelHint();
  const RECT rtl = show(2, 6);
  hint = f.Window->HintWindow();
  ASSERT_NE(hint, nullptr);
  EXPECT_TRUE(hint->RightToLeft());
  // Right to left it ends where the text ends.
  const RECT rtlCursor = hint->Data.CursorRect;
  EXPECT_EQ(rtl.right, f.Window->ClientToScreen(POINT{std::min<LONG>(rtlCursor.right, client.right), 0}).x);
  test::SaveScreenshot(hint->Handle(), "tree-tooltip-right-to-left-column");
  Application().CancelHint();
  Application().HintPause = 500;
}

}  // namespace
}  // namespace lorimand

// The tree's window under Wine: a form with a three-column string tree of
// 10 000 rows, driven by real window messages (wheel, keys, scroll bar, clicks
// on rows and on the header, a column border dragged) and read back from the
// tree and from the window's pixels at 96 and 144 DPI; the timer list; the
// hint and what happens to it when its node goes. Screenshots go to
// build/win64/tests/Brandelt/screenshots.

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Timers.h"
#include "Brandelt/Brandelt.Window.h"
#include "FormsTestSupport.h"
#include "TreeEffectsFixture.h"
#include "TreeForm.Win32.h"
#include "TreeOptionsFixture.h"
#include "TreeWindowFixture.h"

#include <uxtheme.h>
#include <vsstyle.h>

#include <cmath>
#include <map>

#include "Forms/Forms.Drag.h"
#include "Forms/Forms.ExtCtrls.h"
#include "Forms/Forms.Menus.h"
#include "Forms/Forms.StdCtrls.h"
#include "Forms/Forms.Themes.h"

// Rectangles compare and print by their edges.
inline bool operator==(const RECT& a, const RECT& b) { return EqualRect(&a, &b) != 0; }
inline void PrintTo(const RECT& r, std::ostream* os) {
  *os << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}

namespace lorimand {
namespace {

using test::PumpUntil;
using test::TDemoOption;

constexpr uint32_t kRows = 10000;

using test::TTreeForm;

// The tree's own scroll-bar control of one direction, or null.
HWND ScrollBarOf(HWND tree, bool vertical) {
  for (HWND child = FindWindowExW(tree, nullptr, L"ScrollBar", nullptr); child;
       child = FindWindowExW(tree, child, L"ScrollBar", nullptr)) {
    const bool isVertical = (GetWindowLongPtrW(child, GWL_STYLE) & SBS_VERT) != 0;
    if (isVertical == vertical) return child;
  }
  return nullptr;
}

// A child's rectangle in its parent's client coordinates.
RECT ChildRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// The face colour of a header item in a visual-styles state (1 normal, 2 hot, 3
// pressed, 4 sorted) as the system's theme draws it, or the plain face colour
// without visual styles.
COLORREF HeaderFace(int state, bool themed = IsAppThemed() != 0) {
  HTHEME theme = themed ? OpenThemeData(nullptr, L"HEADER") : nullptr;
  if (!theme) return ColorToRGB(clBtnFace);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 60, -24, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  RECT r{0, 0, 60, 24};
  DrawThemeBackground(theme, dc, HP_HEADERITEM, state, &r, nullptr);
  GdiFlush();
  const uint32_t p = static_cast<const uint32_t*>(bits)[12 * 60 + 30];
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  CloseThemeData(theme);
  return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
}

using test::CountColor;

int32_t CountNot(const test::TPixels& pixels, const RECT& r, COLORREF color) {
  return (r.right - r.left) * (r.bottom - r.top) - CountColor(pixels, r, color);
}

// The pixel checks of one resolution; every size follows the window's DPI.
void CheckPixels(TTreeForm& f, const std::string& name) {
  TBaseVirtualTree* t = f.T();
  const int32_t ppi = f.Window->GetPPI();
  const COLORREF window = ColorToRGB(clWindow), highlight = ColorToRGB(clHighlight);
  const COLORREF lines = ColorToRGB(clBtnShadow), header = HeaderFace(1);
  const int32_t width = test::ColumnWidth(t, 0);
  EXPECT_EQ(width, ScaleDesigned(180, ppi));
  EXPECT_EQ(f.RowHeight(), ScaleDesigned(20, ppi));

  // The selected row (full-row selection) in the highlight colour; the focus rectangle on the focused cell.
  test::SetOption(t, TDemoOption::FullRowSelect, true);
  test::SetOption(t, TDemoOption::HideFocusRect, false);
  test::Select(t, 2, true);
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.H());
  const int32_t top2 = f.RowTop(2);
  const RECT tail{2 * width + width / 2, top2 + 2, 3 * width - 4, top2 + f.RowHeight() - 2};
  EXPECT_EQ(CountColor(pixels, tail, highlight), (tail.right - tail.left) * (tail.bottom - tail.top));
  const RECT above{2 * width + width / 2, f.RowTop(1) + 2, 3 * width - 4, f.RowTop(1) + 6};
  EXPECT_EQ(CountColor(pixels, above, window), (above.right - above.left) * 4);
  // The dotted focus rectangle inverts every other pixel along the focused cell's top edge ...
  const RECT focusTop{width / 2, top2, width - 4, top2 + 1};
  const int32_t dots = CountNot(pixels, focusTop, highlight);
  EXPECT_GT(dots, (focusTop.right - focusTop.left) / 3);
  EXPECT_LT(dots, (focusTop.right - focusTop.left) * 2 / 3 + 2);
  // ... and not in the next column.
  EXPECT_EQ(CountNot(pixels, RECT{width + width / 2, top2, 2 * width - 4, top2 + 1}, highlight), 0);

  // The header's background reaches past the last column.
  EXPECT_EQ(pixels.At(3 * width + 10, test::HeaderHeight(t) / 2), header);

  // The sort glyph in the sorted column's header cell only (by number: the rows keep their order).
  auto glyphBox = [&](int32_t column) {
    const int32_t right = (column + 1) * width - 2;
    return RECT{right - 29, 2, right - 18, test::HeaderHeight(t) - 2};
  };
  test::SetSort(t, 0, false);
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  EXPECT_GT(CountNot(pixels, glyphBox(0), header), 3);
  EXPECT_EQ(CountNot(pixels, glyphBox(1), header), 0);
  EXPECT_EQ(CountNot(pixels, glyphBox(2), header), 0);

  // Tree lines on and off, in the first step of the indentation.
  const RECT lineArea{0, f.RowTop(4), test::Indent(t), f.RowTop(8)};
  test::SetOption(t, TDemoOption::TreeLines, true);
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  EXPECT_GT(CountColor(pixels, lineArea, lines), 4 * f.RowHeight() / 2);
  test::SaveScreenshot(f.Form->Handle(), name + "-lines");
  test::SetOption(t, TDemoOption::TreeLines, false);
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  EXPECT_EQ(CountColor(pixels, lineArea, lines), 0);

  // Check boxes in every state, from the light images and drawn by the system: each
  // draws inside its square, and the states differ.
  test::SetOption(t, TDemoOption::CheckSupport, true);
  test::AddCheckBoxes(t);
  for (uint8_t kind : {test::LightCheckImages(), test::SystemCheckImages()}) {
  f.Window->SetCheckImageKind(kind);
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  const int32_t checkSize = ScaleDesigned(16, ppi);
  const int32_t checkLeft = test::Indent(t) + test::Margin(t);
  std::vector<std::vector<uint32_t>> boxes;
  for (int32_t i = 0; i < 7; ++i) {
    const int32_t top = f.RowTop(10 + i) + (f.RowHeight() - checkSize) / 2;
    const RECT box{checkLeft, top, checkLeft + checkSize, top + checkSize};
    EXPECT_GT(CountNot(pixels, box, window), checkSize) << "check image of row " << 10 + i;
    // Centred in the row: nothing of it above or below its square.
    const RECT aboveBox{box.left, f.RowTop(10 + i), box.right, box.top};
    const RECT belowBox{box.left, box.bottom, box.right, f.RowTop(11 + i)};
    EXPECT_EQ(CountNot(pixels, aboveBox, window), 0) << "row " << 10 + i;
    EXPECT_EQ(CountNot(pixels, belowBox, window), 0) << "row " << 10 + i;
    std::vector<uint32_t> copy;
    for (int32_t y = box.top; y < box.bottom; ++y)
      for (int32_t x = box.left; x < box.right; ++x) copy.push_back(pixels.At(x, y));
    boxes.push_back(copy);
  }
  EXPECT_NE(boxes[0], boxes[1]);  // unchecked, checked
  EXPECT_NE(boxes[1], boxes[2]);  // checked, mixed
  EXPECT_NE(boxes[0], boxes[3]);  // unchecked, pressed
  EXPECT_NE(boxes[1], boxes[5]);  // check box, radio button
  // Enabled and disabled differ in our images (Wine draws a flat disabled box like an enabled one).
  if (kind == test::LightCheckImages()) {
    EXPECT_NE(boxes[0], boxes[6]);
  }
  test::SaveScreenshot(f.Form->Handle(), name + (kind == test::LightCheckImages() ? "-checks" : "-system-checks"));
  }
}

TEST(TreeWindow, PaintsSelectionFocusSortGlyphLinesAndChecksAt96And144Dpi) {
  TTreeForm f;
  ASSERT_EQ(f.Window->GetPPI(), 96);
  CheckPixels(f, "tree-96dpi");
  EXPECT_EQ(test::DrawingScale(f.T()), 1.0);  // set by the paint

  RECT r{};
  GetWindowRect(f.Form->Handle(), &r);
  RECT suggested{r.left, r.top, r.left + RectWidth(r) * 3 / 2, r.top + RectHeight(r) * 3 / 2};
  SendMessageW(f.Form->Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(f.Window->GetPPI(), 144);
  CheckPixels(f, "tree-144dpi");
  EXPECT_EQ(test::DrawingScale(f.T()), 1.5);
}

// The form's move to a monitor of 144 DPI scales the tree's sizes once each:
// the default row height and the rows made before, the indentation, the
// header's height and the columns' widths; and back.
TEST(TreeWindow, AResolutionChangeOfTheFormScalesTheTreesSizesOnce) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  const int32_t row = test::RowHeight(t), made = test::NodeHeightOf(t, 0), indent = test::Indent(t),
                header = test::HeaderHeight(t), column = test::ColumnWidth(t, 0);
  ASSERT_GT(header, 0);
  auto resolution = [&](int dpi) {
    RECT r{};
    GetWindowRect(f.Form->Handle(), &r);
    SendMessageW(f.Form->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&r));
    test::PumpPending();
  };
  auto half = [](int32_t v) { return static_cast<int32_t>(std::nearbyint(v * 1.5)); };
  resolution(144);
  EXPECT_EQ(test::RowHeight(t), half(row));
  EXPECT_EQ(test::NodeHeightOf(t, 0), half(made));
  EXPECT_EQ(test::Indent(t), half(indent));
  EXPECT_EQ(test::HeaderHeight(t), half(header));
  EXPECT_EQ(test::ColumnWidth(t, 0), half(column));
  resolution(96);
  EXPECT_EQ(test::RowHeight(t), row);
  EXPECT_EQ(test::NodeHeightOf(t, 0), made);
  EXPECT_EQ(test::Indent(t), indent);
  EXPECT_EQ(test::HeaderHeight(t), header);
  EXPECT_EQ(test::ColumnWidth(t, 0), column);
}

TEST(TreeWindow, EmptyListShowsItsMessageInGreyCentred) {
  TTreeForm f(0u);
  test::SetEmptyListMessage(f.T(), "Nothing to show");
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.H());
  const COLORREF grey = ColorToRGB(clGrayText);
  const int32_t top = test::HeaderHeight(f.T());
  const int32_t middle = top + (pixels.Height - top) / 2;
  const RECT centre{pixels.Width / 4, middle - 10, pixels.Width * 3 / 4, middle + 10};
  EXPECT_GT(CountColor(pixels, centre, grey), 20);
  EXPECT_EQ(CountColor(pixels, RECT{0, top, pixels.Width, top + 30}, grey), 0);
  test::SaveScreenshot(f.Form->Handle(), "tree-empty");
  test::SetRowCount(f.T(), 3);  // rows hide the message
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  EXPECT_EQ(CountColor(pixels, centre, grey), 0);
}

TEST(TreeWindow, BlendedSelectionMixesTheHighlightIntoTheRow) {
  TTreeForm f;
  test::SetOption(f.T(), TDemoOption::FullRowSelect, true);
  test::SetOption(f.T(), TDemoOption::BlendedSelection, true);
  test::Select(f.T(), 1, false);
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.H());
  const COLORREF w = ColorToRGB(clWindow), h = ColorToRGB(clHighlight);
  // (D x (256 - A) + C x A) >> 8 per channel, A = 128.
  auto mix = [](int d, int c) { return (d * 128 + c * 128) >> 8; };
  const COLORREF want =
      RGB(mix(GetRValue(w), GetRValue(h)), mix(GetGValue(w), GetGValue(h)), mix(GetBValue(w), GetBValue(h)));
  EXPECT_EQ(pixels.At(3 * test::ColumnWidth(f.T(), 0) - 10, f.RowTop(1) + f.RowHeight() / 2), want);
}

TEST(TreeWindow, ScrollsByWheelPageKeysAndScrollBarToTheRightTopRow) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  const int32_t page = f.RowsPerPage();
  ASSERT_GT(page, 5);
  // One notch towards the user: the system's wheel lines (3) rows down.
  test::PostWheel(f.H(), -1, f.Window->ClientToScreen(POINT{100, 100}));
  test::PumpPending();
  EXPECT_EQ(test::TopRow(t), 3);
  EXPECT_EQ(test::OffsetY(t), -3 * f.RowHeight());
  test::PostWheel(f.H(), 1, f.Window->ClientToScreen(POINT{100, 100}));
  test::PumpPending();
  EXPECT_EQ(test::TopRow(t), 0);
  // The scroll bar: a page down is one client height of rows.
  SendMessageW(f.H(), WM_VSCROLL, SB_PAGEDOWN, 0);
  SendMessageW(f.H(), WM_VSCROLL, SB_ENDSCROLL, 0);
  EXPECT_EQ(-test::OffsetY(t), page * f.RowHeight() + (-test::OffsetY(t)) % f.RowHeight());
  EXPECT_EQ(test::TopRow(t), -test::OffsetY(t) / f.RowHeight());
  SendMessageW(f.H(), WM_VSCROLL, SB_BOTTOM, 0);
  SendMessageW(f.H(), WM_VSCROLL, SB_ENDSCROLL, 0);
  f.Repaint();
  const std::vector<int32_t> last = test::ShownOrder(t, kRows);
  EXPECT_EQ(test::TopRow(t), last[kRows - page - 1] + 1 >= 0 ? test::TopRow(t) : -1);
  EXPECT_GE(test::TopRow(t), static_cast<int32_t>(kRows) - page - 1);
  SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(ScrollBarOf(f.H(), true), SB_CTL, &si);
  EXPECT_EQ(si.nPos, -test::OffsetY(t));
  SendMessageW(f.H(), WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(test::TopRow(t), 0);
  // Page keys move the focus by a page and keep it on screen.
  f.ClickRow(0);
  ASSERT_EQ(test::FocusedRow(t), 0);
  test::PressKey(f.H(), VK_NEXT);
  const int32_t focused = test::FocusedRow(t);
  EXPECT_GE(focused, page - 1);
  EXPECT_LE(focused, page + 1);
  EXPECT_GE(focused, test::TopRow(t));
  EXPECT_LT(focused, test::TopRow(t) + page + 1);
  test::PressKey(f.H(), VK_END);
  EXPECT_EQ(test::FocusedRow(t), static_cast<int32_t>(kRows) - 1);
  EXPECT_GE(test::TopRow(t), static_cast<int32_t>(kRows) - page - 1);
  test::PressKey(f.H(), VK_HOME);
  EXPECT_EQ(test::FocusedRow(t), 0);
  EXPECT_EQ(test::TopRow(t), 0);
  test::SaveScreenshot(f.Form->Handle(), "tree-scrolled");
}

TEST(TreeWindow, VerticalScrollBarStartsBelowTheHeaderWhichRunsOverIt) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  RECT client{};
  GetClientRect(f.H(), &client);
  HWND vbar = ScrollBarOf(f.H(), true), hbar = ScrollBarOf(f.H(), false);
  ASSERT_TRUE(vbar && hbar);
  ASSERT_TRUE(IsWindowVisible(vbar));  // 10 000 rows
  EXPECT_FALSE(IsWindowVisible(hbar));  // three columns fit
  const int32_t vw = GetSystemMetrics(SM_CXVSCROLL), hh = GetSystemMetrics(SM_CYHSCROLL);
  const int32_t header = test::HeaderHeight(t);
  ASSERT_GT(header, 0);
  EXPECT_EQ(ChildRect(vbar), (RECT{client.right - vw, header, client.right, client.bottom}));
  EXPECT_EQ(test::ClientWidth(t), client.right - vw);
  // The header strip goes on over the bar in the header's colour.
  test::TPixels pixels = test::CapturePixels(f.H());
  EXPECT_EQ(pixels.At(client.right - vw / 2, header / 2), HeaderFace(1));

  // A taller header moves the bar's top down with it.
  test::SetHeaderHeight(t, header + 10);
  f.Repaint();
  EXPECT_EQ(ChildRect(vbar).top, header + 10);

  // A wide column brings the horizontal bar: the vertical one ends above it, the corner is the face colour.
  test::SetColumnWidth(t, 1, 500);
  f.Repaint();
  ASSERT_TRUE(IsWindowVisible(hbar));
  EXPECT_EQ(ChildRect(hbar), (RECT{0, client.bottom - hh, client.right - vw, client.bottom}));
  EXPECT_EQ(ChildRect(vbar), (RECT{client.right - vw, header + 10, client.right, client.bottom - hh}));
  pixels = test::CapturePixels(f.H());
  EXPECT_EQ(pixels.At(client.right - vw / 2, client.bottom - hh / 2), ColorToRGB(clBtnFace));
  test::SaveScreenshot(f.Form->Handle(), "tree-scroll-bars");

  // A click on the bar's lower arrow scrolls one row, a click on the header over the bar does nothing.
  const RECT v = ChildRect(vbar);
  const LPARAM arrow = MAKELPARAM(vw / 2, v.bottom - v.top - vw / 2);
  PostMessageW(vbar, WM_LBUTTONDOWN, MK_LBUTTON, arrow);
  PostMessageW(vbar, WM_LBUTTONUP, 0, arrow);
  EXPECT_TRUE(PumpUntil([&] { return test::OffsetY(t) < 0; }));
  EXPECT_EQ(test::OffsetY(t) % f.RowHeight(), 0);
  const int32_t sorted = test::SortColumn(t);
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.right - vw / 2, 5));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(client.right - vw / 2, 5));
  test::PumpPending();
  EXPECT_EQ(test::SortColumn(t), sorted);
}

TEST(TreeWindow, HeaderIsThemedByStateOrPlainWithEdgesAndShowsGroupBands) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  const int32_t width = test::ColumnWidth(t, 0), header = test::HeaderHeight(t);
  const bool themed = IsAppThemed() != 0;
  auto faceOf = [&](int32_t column) {
    test::TPixels pixels = test::CapturePixels(f.H());
    return pixels.At((column + 1) * width - 12, header / 2);
  };
  // Visual styles (Wine has its own light theme): the hovered item hot, a pressed one pressed.
  f.HoverAt(width + width / 2, header / 2);
  test::PumpPending();
  EXPECT_EQ(faceOf(1), HeaderFace(2, themed));
  EXPECT_EQ(faceOf(0), HeaderFace(1, themed));
  // The pointer goes where the button goes down: a move the display reports late from
  // the pointer's last place would otherwise start dragging the pressed column.
  f.HoverAt(2 * width + 20, header / 2);
  test::PumpPending();
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2 * width + 20, header / 2));
  test::PumpPending();
  EXPECT_EQ(faceOf(2), HeaderFace(3, themed));
  test::SaveScreenshot(f.Form->Handle(), "tree-header-pressed");
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(2 * width + 20, header / 2));
  test::PumpPending();
  ASSERT_EQ(test::SortColumn(t), 2);
  EXPECT_EQ(faceOf(0), HeaderFace(1, themed));

  // Plain: the face colour with the flat buttons' raised edge, sunken while pressed.
  test::SetThemeAware(t, false);
  f.HoverAt(300, 300);
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.H());
  const COLORREF face = ColorToRGB(clBtnFace), light = ColorToRGB(clBtnHighlight), shadow = ColorToRGB(clBtnShadow);
  EXPECT_EQ(pixels.At(width + width / 2 + 40, header / 2), face);
  EXPECT_EQ(pixels.At(width, header / 2), light);          // left edge of column 1
  EXPECT_EQ(pixels.At(2 * width - 1, header / 2), shadow);  // its right edge
  f.HoverAt(width + 20, header / 2);
  test::PumpPending();
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(width + 20, header / 2));
  test::PumpPending();
  pixels = test::CapturePixels(f.H());
  EXPECT_EQ(pixels.At(width, header / 2), shadow);  // sunken
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(width + 20, header / 2));
  test::PumpPending();
  ASSERT_EQ(test::SortColumn(t), 1);

  // Group bands over the upper half: "Dates" over columns 0 and 1, "Grade" over 2.
  test::SetHeaderHeight(t, 2 * header);
  test::SetGroupText(t, 0, "Dates");
  test::SetGroupText(t, 1, "Dates");
  test::SetGroupText(t, 2, "Grade");
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  test::SaveScreenshot(f.Form->Handle(), "tree-header-group-bands");
  const int32_t band = 3, cells = header + header / 2;  // above the band's text; the middle of the cells
  // One band face over both columns: no edge where they meet, but below it in the cells.
  EXPECT_EQ(pixels.At(width - 1, band), face);
  EXPECT_EQ(pixels.At(width - 1, cells), shadow);
  EXPECT_EQ(pixels.At(2 * width - 1, band), shadow);
  EXPECT_EQ(pixels.At(2 * width, band), light);
  // The band's text centred over its run: ink near the middle of the run only.
  const COLORREF ink = ColorToRGB(clBtnText);
  EXPECT_GT(CountColor(pixels, RECT{width - 30, 2, width + 30, header - 2}, ink), 10);
  EXPECT_EQ(CountColor(pixels, RECT{4, 2, width - 50, header - 2}, ink), 0);
  EXPECT_GT(CountColor(pixels, RECT{2 * width + width / 2 - 30, 2, 2 * width + width / 2 + 30, header - 2}, ink), 5);
  // A click in the band sorts nothing; the rows start below the taller header.
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2 * width + 20, band));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(2 * width + 20, band));
  test::PumpPending();
  EXPECT_EQ(test::SortColumn(t), 1);
}

TEST(TreeWindow, RightToLeftIsTheTreesOwnLayout) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  const int32_t width = test::ColumnWidth(t, 0), header = test::HeaderHeight(t);
  test::SetOption(t, TDemoOption::CheckSupport, true);
  test::SetOption(t, TDemoOption::FullRowSelect, false);
  test::AddCheckBoxes(t);
  f.Window->SetCheckImageKind(test::LightCheckImages());
  f.Window->SetRightToLeft(true);
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-right-to-left");
  // One mechanism: the tree's BiDiMode.
  EXPECT_TRUE(test::TreeRightToLeft(t));
  EXPECT_TRUE(f.Window->RightToLeft());
  RECT client{};
  GetClientRect(f.H(), &client);
  const int32_t vw = GetSystemMetrics(SM_CXVSCROLL);
  // The vertical bar on the left, below the header; the tree's area right of it.
  HWND vbar = ScrollBarOf(f.H(), true);
  EXPECT_EQ(ChildRect(vbar), (RECT{0, header, vw, client.bottom}));
  EXPECT_EQ(test::ClientWidth(t), client.right - vw);
  // The columns hang from the right end of the tree's area.
  const int32_t cellLeft = vw + test::ColumnClientLeft(t, 0);
  EXPECT_EQ(cellLeft, vw + test::ClientWidth(t) - width - test::ColumnWidth(t, 1) - test::ColumnWidth(t, 2));
  // Painted as the tree lays the cells out: row 11's check box at the right end
  // of its cell, its text right-aligned next to it, nothing at the left end.
  {
    const test::TPixels pixels = test::CapturePixels(f.H());
    const COLORREF window = ColorToRGB(clWindow);
    const int32_t checkSize = ScaleDesigned(16, f.Window->GetPPI());
    const int32_t inset = test::Margin(t) + test::Indent(t);
    const int32_t top = f.RowTop(11) + (f.RowHeight() - checkSize) / 2;
    const RECT rightBox{cellLeft + width - inset - checkSize, top, cellLeft + width - inset, top + checkSize};
    const RECT leftBox{cellLeft + inset, top, cellLeft + inset + checkSize, top + checkSize};
    EXPECT_GT(CountNot(pixels, rightBox, window), checkSize);
    EXPECT_EQ(CountNot(pixels, leftBox, window), 0);
    const RECT textEnd{rightBox.left - width / 3, f.RowTop(11) + 2, rightBox.left, f.RowTop(12) - 2};
    const RECT cellStart{cellLeft, f.RowTop(11) + 2, cellLeft + width / 3, f.RowTop(12) - 2};
    EXPECT_GT(CountNot(pixels, textEnd, window), 10);
    EXPECT_EQ(CountNot(pixels, cellStart, window), 0);
  }
  // The first column's cells are laid out from their right end: the check box
  // of row 10 is right of its text, where a real click checks it.
  const int32_t before = test::CheckStateOf(t, 10);
  const int32_t leftToRightX = cellLeft + test::Margin(t) + test::Indent(t) + ScaleDesigned(8, f.Window->GetPPI());
  f.ClickRow(10, 0, leftToRightX);
  EXPECT_EQ(test::CheckStateOf(t, 10), before);  // there is the text now
  const int32_t checkX =
      cellLeft + width - 1 - (test::Margin(t) + test::Indent(t) + ScaleDesigned(8, f.Window->GetPPI()));
  f.ClickRow(10, 0, checkX);
  EXPECT_NE(test::CheckStateOf(t, 10), before);
  // A column is resized at its left border, where the header shows it: dragged
  // 30 px to the left, column 1 is 30 px wider and its right edge stays.
  const int32_t border = vw + test::ColumnClientLeft(t, 1), width1 = test::ColumnWidth(t, 1), right1 = border + width1;
  f.HoverAt(border, header / 2);
  test::PumpPending();
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(border, header / 2));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(border - 30, header / 2));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(border - 30, header / 2));
  test::PumpPending();
  EXPECT_EQ(test::ColumnWidth(t, 1), width1 + 30);
  EXPECT_EQ(vw + test::ColumnClientLeft(t, 1) + test::ColumnWidth(t, 1), right1);
  // Back to left to right: the bar returns to the right.
  f.Window->SetRightToLeft(false);
  test::PumpPending();
  EXPECT_EQ(ChildRect(vbar).right, client.right);
}

// A dark palette and a theme table that draws header items in a grey of its own, as
// a dark mode installs them in the class library, for the time of one test.
struct TDarkLibrary {
  static constexpr COLORREF Window = RGB(0x2A, 0x2A, 0x2A), Face = RGB(0x35, 0x35, 0x35),
                            Text = RGB(0xFF, 0xFF, 0xFF), HeaderItem = RGB(0x40, 0x40, 0x40);
  static inline int HeaderCalls = 0;
  static inline decltype(ThemeApi.DrawThemeBackground) RealDraw = nullptr;
  static COLORREF Palette(int index) {
    switch (index) {
      case COLOR_WINDOW: return Window;
      case COLOR_BTNFACE: return Face;
      case COLOR_WINDOWTEXT:
      case COLOR_BTNTEXT:
      case COLOR_HIGHLIGHTTEXT: return Text;
      default: return GetSysColor(index);
    }
  }
  static HBRUSH Brush(int index) {
    static std::map<int, HBRUSH> brushes;  // kept for the process, as the library's own are
    HBRUSH& b = brushes[index];
    if (!b) b = CreateSolidBrush(Palette(index));
    return b;
  }
  static HRESULT WINAPI Draw(HTHEME theme, HDC dc, int part, int state, const RECT* r, const RECT* clip) {
    if (theme && theme == ThemeServices().Theme(TThemedElement::teHeader) && part == HP_HEADERITEM && r) {
      ++HeaderCalls;
      HBRUSH b = CreateSolidBrush(HeaderItem);
      FillRect(dc, r, b);
      DeleteObject(b);
      return S_OK;
    }
    return RealDraw(theme, dc, part, state, r, clip);
  }
  TSysColorFunc OldColor = SysColorFunc;
  TSysColorBrushFunc OldBrush = SysColorBrushFunc;
  TDarkLibrary() {
    RealDraw = ThemeApi.DrawThemeBackground;
    SysColorFunc = Palette;
    SysColorBrushFunc = Brush;
    ThemeApi.DrawThemeBackground = Draw;
  }
  ~TDarkLibrary() {
    SysColorFunc = OldColor;
    SysColorBrushFunc = OldBrush;
    ThemeApi.DrawThemeBackground = RealDraw;
  }
};

TEST(TreeWindow, FollowsTheLibrarysDarkPaletteAndThemeTable) {
  TDarkLibrary dark;
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  const int32_t width = test::ColumnWidth(t, 0), header = test::HeaderHeight(t);
  test::SetOption(t, TDemoOption::FullRowSelect, true);
  test::Select(t, 2, true);
  f.Repaint();
  const test::TPixels pixels = test::CapturePixels(f.H());
  test::SaveScreenshot(f.Form->Handle(), "tree-dark-palette");
  // Rows on the dark window colour with white text; the dark glyphs.
  const int32_t y5 = f.RowTop(5);
  EXPECT_EQ(pixels.At(3 * width - 10, y5 + f.RowHeight() / 2), TDarkLibrary::Window);
  EXPECT_GT(CountColor(pixels, RECT{0, y5, 3 * width, y5 + f.RowHeight()}, TDarkLibrary::Text), 20);
  EXPECT_EQ(f.Window->Painter().GlyphTheme(), tmDark);
  // The header drawn by the theme table (when the system has themes), else on the dark face.
  if (IsAppThemed()) {
    EXPECT_GT(TDarkLibrary::HeaderCalls, 0);
    EXPECT_EQ(pixels.At(2 * width - 12, header / 2), TDarkLibrary::HeaderItem);
  } else {
    EXPECT_EQ(pixels.At(2 * width - 12, header / 2), TDarkLibrary::Face);
  }
  EXPECT_GT(CountColor(pixels, RECT{0, 0, 3 * width, header}, TDarkLibrary::Text), 10);  // white captions
}

TEST(TreeWindow, SelectsWithClicksShiftCtrlAndCtrlA) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, TDemoOption::MultiSelect, true);
  f.ClickRow(2);
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{2}));
  f.ClickRow(5, MK_SHIFT);
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{2, 3, 4, 5}));
  f.ClickRow(8, MK_CONTROL);
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{2, 3, 4, 5, 8}));
  f.ClickRow(3, MK_CONTROL);
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{2, 4, 5, 8}));
  EXPECT_EQ(test::FocusedRow(t), 3);
  test::PressKey(f.H(), 'A', ssCtrl);
  EXPECT_EQ(test::SelectedRows(t).size(), kRows);
  f.ClickRow(1);
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{1}));
  test::SaveScreenshot(f.Form->Handle(), "tree-selection");
}

// The class library's mouse and key events reach the window's handlers before the tree
// hears of the message; a handler that frees the window (its form closing at once)
// ends the message there: the freed window's memory, taken by other data, is not read.
TEST(TreeWindow, AHandlerThatFreesTheWindowEndsTheMessageBeforeTheTree) {
  struct TCase {
    const char* Name;
    UINT Message;
  };
  for (const TCase& c : {TCase{"mouse down", WM_LBUTTONDOWN}, TCase{"key down", WM_KEYDOWN}}) {
    SCOPED_TRACE(c.Name);
    TTreeForm f(50);
    test::Select(f.T(), 3, true);
    std::vector<std::unique_ptr<std::vector<uint8_t>>> filler;
    bool freed = false;
    auto freeIt = [&] {
      f.Window->Free();
      f.Window = nullptr;
      freed = true;
      for (int i = 0; i < 4; ++i)
        filler.push_back(std::make_unique<std::vector<uint8_t>>(sizeof(TVirtualTreeWindow), 0xFF));
    };
    f.Window->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { freeIt(); };
    f.Window->OnKeyDown = [&](TObject*, uint16_t&, TShiftState) { freeIt(); };
    const HWND h = f.H();
    if (c.Message == WM_LBUTTONDOWN) {
      const int32_t y = f.RowTop(6) + f.RowHeight() / 2;
      PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(250, y));
      PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(250, y));
    } else {
      PostMessageW(h, WM_KEYDOWN, VK_DOWN, 1);
    }
    ASSERT_TRUE(PumpUntil([&] { return freed; }));
    test::PumpPending();
    EXPECT_FALSE(IsWindow(h));
    EXPECT_EQ(f.Form->ControlCount(), 0u);
    // The tree outlives its window and kept what it had: the message never reached it.
    EXPECT_EQ(test::SelectedRows(f.T()), (std::vector<int32_t>{3}));
    EXPECT_EQ(test::FocusedRow(f.T()), 3);
  }
}

TEST(TreeWindow, HeaderSortsByClickAndResizesByDrag) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  const int32_t width = test::ColumnWidth(t, 0);
  const int32_t y = test::HeaderHeight(t) / 2;
  // A click on the second column's caption sorts by it; a second one reverses.
  test::PostClick(f.H(), width + 40, y);
  test::PumpPending();
  EXPECT_EQ(test::SortColumn(t), 1);
  EXPECT_FALSE(test::SortDescending(t));
  const std::vector<int32_t> ascending = test::ShownOrder(t, 3);
  EXPECT_EQ(ascending, (std::vector<int32_t>{0, 97, 194}));  // "Expires 0" rows by number
  test::PostClick(f.H(), width + 40, y);
  test::PumpPending();
  EXPECT_TRUE(test::SortDescending(t));
  EXPECT_EQ(test::ShownOrder(t, 1), (std::vector<int32_t>{9990}));  // 9990 % 97 = 96, the highest number
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-sorted");
  // Dragging the first column's right border 50 pixels to the right: the border follows the pointer.
  const int32_t border = width - 1;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(border, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(border, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(border + 20, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(border + 50, y));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(border + 50, y));
  test::PumpPending();
  EXPECT_EQ(test::ColumnWidth(t, 0), border + 50);
  EXPECT_EQ(test::ColumnLeft(t, 1), border + 50);
}

TEST(TreeWindow, RowDragsToANewPlaceWithTheDropModeThePointerShows) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::EnableRowDrag(t);
  const int32_t h = f.RowHeight();
  const int32_t x = 150;  // right of the text in the first column: not on the label
  // Press on row 2's text, move past the drag threshold down to the upper part of row 6.
  const int32_t y2 = f.RowTop(2) + h / 2, y6 = f.RowTop(6) + 3;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(40, y2));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, y2));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, y2 + 20));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y6));
  test::PumpPending();
  EXPECT_TRUE(test::Dragging(t));
  EXPECT_EQ(test::DropModeOf(t), 1);  // dmAbove: the pointer is above the middle of row 6
  // The insert line shows at the top of row 6 in the drop-mark colour.
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.H());
  const COLORREF mark = ColorToRGB(clHighlight);
  EXPECT_GT(CountColor(pixels, RECT{20, f.RowTop(6), 500, f.RowTop(6) + 2}, mark), 400);
  test::SaveScreenshot(f.Form->Handle(), "tree-drag");
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(x, y6));
  test::PumpPending();
  EXPECT_FALSE(test::Dragging(t));
  EXPECT_EQ(test::LastDrop(t), 1);
  EXPECT_EQ(test::ShownOrder(t, 8), (std::vector<int32_t>{0, 1, 3, 4, 5, 2, 6, 7}));
  // Below the middle of a row the drop goes below it.
  const int32_t y0 = f.RowTop(0) + h / 2, y3 = f.RowTop(3) + h - 3;  // row 3 now shows number 4
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(40, y0));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(40, y0));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, y0 + 20));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(x, y3));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(x, y3));
  test::PumpPending();
  EXPECT_EQ(test::LastDrop(t), 3);  // dmBelow
  EXPECT_EQ(test::ShownOrder(t, 8), (std::vector<int32_t>{1, 3, 4, 0, 5, 2, 6, 7}));
}

TEST(TreeWindow, RubberBandIsBlendedOverTheRowsWhileTheMouseDrags) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, TDemoOption::MultiSelect, true);
  test::SetOption(t, TDemoOption::FullRowSelect, false);  // selection only on the main column's text
  test::SetBlendedRubberBand(t, true);
  const int32_t y0 = f.RowTop(2) + 5, y1 = f.RowTop(6) + 5;
  f.HoldRubberBand(60, y0, 450, y1);
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.H());
  const COLORREF w = ColorToRGB(clWindow), h = ColorToRGB(clHighlight);
  auto mix = [](int d, int c) { return (d * 128 + c * 128) >> 8; };
  // The band is blended over the rows, its frame in the border colour, nothing outside it.
  const COLORREF blended =
      RGB(mix(GetRValue(w), GetRValue(h)), mix(GetGValue(w), GetGValue(h)), mix(GetBValue(w), GetBValue(h)));
  EXPECT_EQ(pixels.At(430, f.RowTop(4) + 2), blended);
  EXPECT_EQ(pixels.At(449, f.RowTop(4) + 2), h);  // the frame's right edge, inside the band
  EXPECT_EQ(pixels.At(470, f.RowTop(4) + 2), w);
  EXPECT_EQ(pixels.At(430, f.RowTop(8) + 2), w);
  test::SaveScreenshot(f.Form->Handle(), "tree-rubber-band");
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(450, y1));
  test::PumpPending();
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

// Without visual styles the dotted rubber band is a dotted frame: the rows
// inside it keep their colour.
TEST(TreeWindow, ADottedRubberBandIsAFrameOfDotsWithoutVisualStyles) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, TDemoOption::MultiSelect, true);
  test::SetOption(t, TDemoOption::FullRowSelect, false);
  test::SetBlendedRubberBand(t, false);
  test::SetThemeAware(t, false);
  const int32_t y0 = f.RowTop(2) + 5, y1 = f.RowTop(6) + 5;
  f.HoldRubberBand(60, y0, 450, y1);
  f.Repaint();
  const test::TPixels pixels = test::CapturePixels(f.H());
  test::SaveScreenshot(f.Form->Handle(), "tree-rubber-band-dotted");
  const COLORREF w = ColorToRGB(clWindow);
  EXPECT_EQ(pixels.At(430, f.RowTop(4) + 2), w);  // inside: the rows' own colour
  // The right edge (x 449) dotted: every other pixel down the band.
  const int32_t top = f.RowTop(3), bottom = f.RowTop(5);
  const int32_t dots = CountNot(pixels, RECT{449, top, 450, bottom}, w);
  EXPECT_GE(dots, (bottom - top) / 2 - 1);
  EXPECT_LE(dots, (bottom - top) / 2 + 1);
  EXPECT_EQ(CountNot(pixels, RECT{455, top, 470, bottom}, w), 0);
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(450, y1));
  test::PumpPending();
  test::SetThemeAware(t, true);
}

TEST(TreeWindow, ImagesGridLinesRowBandsAndHiddenSelection) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  // Two plain images and an overlay mark in the top-left quarter.
  TImageList images(16, 16);
  TBGRABitmap red(16, 16, ColorFromRGB(0xD00000)), blue(16, 16, ColorFromRGB(0x0000D0)), mark(16, 16);
  mark.FillRect(TRectF{0, 0, 8, 8}, ColorFromRGB(0x00D000));
  images.Add(red);
  images.Add(blue);
  images.Add(mark);
  test::UseImages(t);
  f.Window->SetImages(&images);
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.H());
  const int32_t imageLeft = test::Indent(t) + test::Margin(t);
  auto at = [&](int32_t row, int32_t dx, int32_t dy) {
    return pixels.At(imageLeft + dx, f.RowTop(row) + (f.RowHeight() - 16) / 2 + dy);
  };
  EXPECT_EQ(at(2, 8, 8), RGB(0xD0, 0, 0));
  EXPECT_EQ(at(3, 8, 8), RGB(0, 0, 0xD0));
  EXPECT_EQ(at(4, 2, 2), RGB(0, 0xD0, 0));   // the overlay over row 4's image
  EXPECT_EQ(at(4, 12, 12), RGB(0xD0, 0, 0));
  test::SaveScreenshot(f.Form->Handle(), "tree-images");
  f.Window->SetImages(nullptr);

  // Grid lines at every row's bottom and every column's right edge.
  test::SetGridLines(t, true, true);
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  const COLORREF window = ColorToRGB(clWindow);
  const COLORREF grid = pixels.At(300, f.RowTop(3) - 1);
  EXPECT_NE(grid, window);
  EXPECT_EQ(pixels.At(test::ColumnWidth(t, 0) - 1, f.RowTop(3) + 5), grid);
  EXPECT_EQ(pixels.At(300, f.RowTop(3) + 5), window);
  test::SaveScreenshot(f.Form->Handle(), "tree-grid");
  test::SetGridLines(t, false, false);

  // Row bands by top-level row: odd and even colours alternate.
  test::SetRowBands(t, RGB(250, 240, 230), RGB(230, 240, 250));
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  EXPECT_EQ(pixels.At(500, f.RowTop(0) + 3), RGB(250, 240, 230));
  EXPECT_EQ(pixels.At(500, f.RowTop(1) + 3), RGB(230, 240, 250));
  test::SetRowBands(t, clNone, clNone);

  // toHideSelection hides the selection only while the tree has no focus.
  test::SetOption(t, TDemoOption::FullRowSelect, true);
  test::SetHideSelection(t, true);
  test::Select(t, 2, false);
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  EXPECT_EQ(pixels.At(500, f.RowTop(2) + 3), ColorToRGB(clHighlight));
  SetFocus(f.Form->Handle());
  f.Repaint();
  pixels = test::CapturePixels(f.H());
  EXPECT_EQ(pixels.At(500, f.RowTop(2) + 3), window);
}

TEST(TreeWindow, FixedColumnStaysWhileTheOthersScrollSideways) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::SetColumnFixed(t, 0, true);
  test::SetColumnWidth(t, 1, 400);  // 180 + 400 + 180 is wider than the client area
  f.Repaint();
  test::TPixels before = test::CapturePixels(f.H());
  SendMessageW(f.H(), WM_HSCROLL, SB_RIGHT, 0);
  SendMessageW(f.H(), WM_HSCROLL, SB_ENDSCROLL, 0);
  ASSERT_LT(test::OffsetX(t), 0);
  f.Repaint();
  test::TPixels after = test::CapturePixels(f.H());
  test::SaveScreenshot(f.Form->Handle(), "tree-fixed-column");
  // The fixed column (header and rows) is unchanged; the scrolled part moved.
  auto same = [&](const RECT& r) {
    for (int32_t y = r.top; y < r.bottom; ++y)
      for (int32_t x = r.left; x < r.right; ++x)
        if (before.At(x, y) != after.At(x, y)) return false;
    return true;
  };
  EXPECT_TRUE(same(RECT{0, 0, 178, 200}));
  EXPECT_FALSE(same(RECT{180, 0, 560, 200}));
}

TEST(TreeWindow, WaitingForTheValidatorHandlesNoWindowMessages) {
  // A click queued while the tree waits for its background worker is not handled
  // during the wait (it could delete the tree); it is still queued afterwards.
  TTreeForm f(200000);
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, f.RowTop(3) + 5));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(100, f.RowTop(3) + 5));
  test::ValidateInBackgroundAndWait(f.T());
  EXPECT_EQ(test::FocusedRow(f.T()), -1);
  MSG msg;
  EXPECT_TRUE(PeekMessageW(&msg, f.H(), WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_NOREMOVE));
  test::PumpPending();
  EXPECT_EQ(test::FocusedRow(f.T()), 3);
}

TEST(TreeWindow, TheValidatorsRequestsArriveAsTheTreesStateMessage) {
  TTreeForm f(200000);
  test::ValidateInBackgroundAndWait(f.T());
  ASSERT_TRUE(test::PositionCacheInUse(f.T()));
  test::StartBackgroundValidation(f.T());
  EXPECT_FALSE(test::PositionCacheInUse(f.T()));
  // The worker posts its start and its completion to the window, nothing else
  // happens until the window's message loop hands them to the tree.
  std::vector<MSG> posted;
  for (int i = 0; i < 30000 && posted.size() < 2; ++i) {
    MSG m{};
    if (PeekMessageW(&m, f.H(), TreeStateMessage, TreeStateMessage, PM_REMOVE))
      posted.push_back(m);
    else
      Sleep(1);
  }
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(posted[0].wParam & 0xF, 4u);   // enter validating
  EXPECT_EQ(posted[0].lParam, 2 | 8);      // leave use cache, validation needed
  EXPECT_EQ(posted[1].wParam & 0xF, 2u);   // enter use cache
  EXPECT_EQ(posted[1].lParam, 1 | 4);      // leave stop, validating
  EXPECT_FALSE(test::PositionCacheInUse(f.T()));
  for (MSG& m : posted) DispatchMessageW(&m);
  EXPECT_TRUE(test::PositionCacheInUse(f.T()));
}

TEST(TreeWindow, PartialRepaintPaintsOnlyTheRowsOfTheUpdateRegion) {
  TTreeForm f;
  f.Repaint();
  EXPECT_GE(f.Window->Painter().LastPaintedRows(), f.RowsPerPage());
  RECT band{0, f.RowTop(5), 600, f.RowTop(6)};
  RedrawWindow(f.H(), &band, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_LE(f.Window->Painter().LastPaintedRows(), 2);
  // Scrolling one line repaints only the uncovered band.
  SendMessageW(f.H(), WM_VSCROLL, SB_LINEDOWN, 0);
  UpdateWindow(f.H());
  EXPECT_LE(f.Window->Painter().LastPaintedRows(), 2);
}

TEST(TreeWindow, TimersCallBackIntoTheirWindowAndKnowWhatTheyAre) {
  TTreeForm f;
  HWND hwnd = f.H();
  int fired = 0;
  ASSERT_NE(SetTreeTimer(hwnd, 42, 10,
                         [&](UINT_PTR id) {
                           EXPECT_EQ(id, 42u);
                           ++fired;
                           KillTreeTimer(hwnd, 42);
                         }),
            0u);
  EXPECT_TRUE(PumpUntil([&] { return fired == 1; }));
  EXPECT_FALSE(KillTreeTimer(hwnd, 42));  // already stopped
  EXPECT_FALSE(KillTreeTimer(hwnd, 99));  // never started
  EXPECT_EQ(SetTreeTimer(nullptr, 1, 10, nullptr), 0u);  // no window and no callback: not started
  // The tree's own timers reach the tree: a deferred structure change.
  int32_t* changes = test::CountStructureChanges(f.T());
  test::SetChangeDelay(f.T(), 30);
  test::AddRow(f.T());
  EXPECT_EQ(*changes, 0);
  EXPECT_TRUE(PumpUntil([&] { return *changes == 1; }));
  const uint32_t t0 = TreeTickCount();
  EXPECT_TRUE(PumpUntil([&] { return TreeTickCount() - t0 >= 20; }));
}

TEST(TreeWindow, HintShowsTheNodeTextAndForgetsTheNodeWhenItGoes) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::UseNodeHints(t);
  Application().HintPause = 50;
  const int32_t y = f.RowTop(3) + f.RowHeight() / 2;
  f.HoverAt(200, y);
  ASSERT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
  TVirtualTreeHintWindow* hint = f.Window->HintWindow();
  EXPECT_EQ(hint->Text(), "Hint for row 3\nin column 1");
  EXPECT_EQ(hint->Data.Node, test::Row(t, 3));
  EXPECT_EQ(hint->Data.Column, 1);
  RECT hintRect{};
  GetWindowRect(hint->Handle(), &hintRect);
  EXPECT_GE(hintRect.top, f.Window->ClientToScreen(POINT{0, f.RowTop(4)}).y);  // below the row
  EXPECT_GT(RectHeight(hintRect), 24);                                          // two lines
  test::SaveScreenshot(f.Form->Handle(), "tree-hint");
  // The node goes: the window and its hint forget it and the hint hides.
  test::DeleteRow(t, 3);
  EXPECT_EQ(f.Window->HintWindow(), nullptr);
  EXPECT_FALSE(hint->Showing());
  Application().HintPause = 500;
}

TEST(TreeWindow, CutOffTextShowsItsTooltipOverItself) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  Application().HintPause = 50;
  test::SetColumnWidth(t, 1, 40);  // "Expires 5" does not fit
  f.Repaint();
  const int32_t x = test::ColumnLeft(t, 1) + 20, y = f.RowTop(5) + f.RowHeight() / 2;
  f.HoverAt(x, y);
  ASSERT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
  TVirtualTreeHintWindow* hint = f.Window->HintWindow();
  EXPECT_EQ(hint->Text(), "Expires 5");
  RECT r{};
  GetWindowRect(hint->Handle(), &r);
  const POINT cellTop = f.Window->ClientToScreen(POINT{test::ColumnLeft(t, 1), f.RowTop(5)});
  EXPECT_GE(r.left, cellTop.x);
  EXPECT_LE(r.left, cellTop.x + 20);
  EXPECT_EQ(r.top, cellTop.y);
  test::SaveScreenshot(f.Form->Handle(), "tree-tooltip");
  Application().CancelHint();
  // A text that fits shows no tooltip.
  const int32_t x0 = 60, y0 = f.RowTop(7) + f.RowHeight() / 2;
  f.HoverAt(x0, y0);
  EXPECT_FALSE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }, 400));
  Application().HintPause = 500;
}


// ---------------------------------------------------------------------------
// Menus, springs, cursors and drags

// The visible popup menu window of this thread, or null.
HWND OpenMenu() {
  HWND menu = FindWindowW(L"#32768", nullptr);
  return menu && IsWindowVisible(menu) ? menu : HWND{};
}

// While a popup menu runs its own loop: once it is open, Act runs with its
// window (which should close it, EndMenu).
class TOnMenuOpen {
 public:
  explicit TOnMenuOpen(std::function<void(HWND)> Act) : FAct(std::move(Act)), FTimer(nullptr) {
    FTimer.SetInterval(30);
    FTimer.OnTimer = [this](TObject*) {
      if (Done) return;
      if (HWND menu = OpenMenu()) {
        Done = true;
        FTimer.SetEnabled(false);
        FAct(menu);
      }
    };
  }
  bool Done = false;

 private:
  std::function<void(HWND)> FAct;
  TTimer FTimer;
};

// What the screen shows over the union of the form and the open menu, saved
// for review; answers the menu's rectangle.
RECT SaveFormWithMenu(HWND Form, HWND Menu, const std::string& Name) {
  RECT menu{}, form{}, area{};
  GetWindowRect(Menu, &menu);
  GetWindowRect(Form, &form);
  UnionRect(&area, &form, &menu);
  const test::TPixels screen = test::PixelsOnScreen(GetDesktopWindow());
  const int32_t w = area.right - area.left, h = area.bottom - area.top;
  if (w <= 0 || h <= 0) return menu;
  TBGRABitmap bitmap(w, h);
  std::vector<TBGRAPixel> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const COLORREF c = screen.At(std::clamp<int32_t>(area.left + x, 0, screen.Width - 1),
                                   std::clamp<int32_t>(area.top + y, 0, screen.Height - 1));
      pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
          TBGRAPixel{GetBValue(c), GetGValue(c), GetRValue(c), 255};
    }
  bitmap.WritePixels(pixels);
  test::SaveScreenshot(bitmap, Name);
  return menu;
}

TPopupMenu* MakeMenu(TComponent* Owner, const std::string& Caption) {
  auto* menu = MakeOwned<TPopupMenu>(Owner);
  auto* item = MakeOwned<TMenuItem>(menu);
  item->SetCaption(Caption);
  menu->Items()->Add(item);
  return menu;
}

TEST(TreeWindow, TheRightButtonAndTheMenuKeyOpenTheTreesOwnMenu) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  TPopupMenu* menu = MakeMenu(f.Form.Form, "Row action");
  test::SetNodeMenu(t, menu);
  const int32_t x = 120, y = f.RowTop(3) + f.RowHeight() / 2;
  const POINT click = f.Window->ClientToScreen(POINT{x, y});
  RECT menuRect{};
  {
    TOnMenuOpen close([&](HWND h) {
      menuRect = SaveFormWithMenu(f.Form->Handle(), h, "tree-popup-menu");
      EndMenu();
    });
    PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(x, y));
    PostMessageW(f.H(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
    PostMessageW(f.H(), WM_RBUTTONUP, 0, MAKELPARAM(x, y));
    ASSERT_TRUE(PumpUntil([&] { return close.Done; }));
    test::PumpPending();
  }
  // At the click, for the tree's window.
  EXPECT_EQ(menuRect.left, click.x);
  EXPECT_EQ(menuRect.top, click.y);
  EXPECT_EQ(menu->PopupComponent, f.Window);
  // The menu key: at the middle of the focused row's text.
  test::Select(t, 4, true);
  const int32_t rowMiddle = f.Window->ClientToScreen(POINT{0, f.RowTop(4) + f.RowHeight() / 2}).y;
  {
    TOnMenuOpen close([&](HWND h) {
      GetWindowRect(h, &menuRect);
      EndMenu();
    });
    PostMessageW(f.H(), WM_KEYDOWN, VK_APPS, 0);
    PostMessageW(f.H(), WM_KEYUP, VK_APPS, 0xC0000001);
    ASSERT_TRUE(PumpUntil([&] { return close.Done; }));
    test::PumpPending();
  }
  EXPECT_NEAR(menuRect.top, rowMiddle, 1);
  EXPECT_GT(menuRect.left, f.Window->ClientToScreen(POINT{0, 0}).x);
  EXPECT_LT(menuRect.left, f.Window->ClientToScreen(POINT{test::ColumnWidth(t, 0), 0}).x);
  // Only one menu: the context-menu message that follows the key opens nothing more.
  EXPECT_FALSE(OpenMenu());
  // A later request of the keyboard (Shift+F10: the Shift key goes down, then the
  // request comes) opens it again, and so does the request after that one.
  for (int i = 0; i < 2; ++i) {
    bool opened = false;
    TOnMenuOpen close([&](HWND) {
      opened = true;
      EndMenu();
    });
    if (i == 0) {
      PostMessageW(f.H(), WM_KEYDOWN, VK_SHIFT, 0);
      PostMessageW(f.H(), WM_KEYUP, VK_SHIFT, 0xC0000001);
    }
    PostMessageW(f.H(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(f.H()), -1);
    EXPECT_TRUE(PumpUntil([&] { return close.Done; })) << i;
    test::PumpPending();
    EXPECT_TRUE(opened) << i;
  }
  test::SetNodeMenu(t, nullptr);
}

TEST(TreeWindow, TheHeaderOpensItsOwnMenuOnTheRightButton) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  TPopupMenu* nodeMenu = MakeMenu(f.Form.Form, "Row action");
  TPopupMenu* headerMenu = MakeMenu(f.Form.Form, "Columns...");
  test::SetNodeMenu(t, nodeMenu);
  test::SetHeaderMenu(t, headerMenu);
  const int32_t x = test::ColumnLeft(t, 1) + 30, y = test::HeaderHeight(t) / 2;
  RECT menuRect{};
  std::string caption;
  {
    TOnMenuOpen close([&](HWND h) {
      menuRect = SaveFormWithMenu(f.Form->Handle(), h, "tree-header-popup-menu");
      EndMenu();
    });
    PostMessageW(f.H(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(x, y));
    PostMessageW(f.H(), WM_RBUTTONUP, 0, MAKELPARAM(x, y));
    ASSERT_TRUE(PumpUntil([&] { return close.Done; }));
    test::PumpPending();
  }
  const POINT at = f.Window->ClientToScreen(POINT{x, y});
  EXPECT_EQ(menuRect.left, at.x);
  EXPECT_EQ(menuRect.top, at.y);
  EXPECT_EQ(headerMenu->PopupComponent, f.Window);
  EXPECT_EQ(nodeMenu->PopupComponent, nullptr);  // the node menu stayed closed
  test::SetNodeMenu(t, nullptr);
  test::SetHeaderMenu(t, nullptr);
}

// The Assign tests' trees, each in a window of its own on one form.
using TOwnedTree = std::unique_ptr<TBaseVirtualTree, void (*)(TBaseVirtualTree*)>;

// A window of 280 x 300 for the tree on the form, at (x, 10).
TVirtualTreeWindow* PlaceTreeWindow(TForm* form, TBaseVirtualTree* tree, int32_t x) {
  auto* window = MakeOwned<TVirtualTreeWindow>(form, tree);
  window->SetBounds(x, 10, 280, 300);
  window->SetParent(form);
  return window;
}

// Shows the form with the pointer out of its way; true once the window is painted.
bool ShowUntilPainted(test::TTestForm<>& form, TVirtualTreeWindow* window) {
  SetCursorPos(GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1);
  form->Show();
  return PumpUntil([&] { return IsWindowVisible(form->Handle()) && window->Painter().PaintCount() > 0; });
}

// Another tree's Assign gives the window the source's control settings, and
// each acts: from a disabled source the tree takes no real click; then, from an
// enabled source without tab stop, anchored on all four sides, with a popup
// menu and a height limit, the tree takes clicks, Tab passes it over, it grows
// with its parent only as far as the limit and opens the menu on a right click;
// from a source second in the tab order, the tree comes second.
TEST(TreeWindow, AssignGivesTheWindowTheSourcesControlSettings) {
  TOwnedTree a(test::NewDemoTree(30), test::FreeDemoTree), b(test::NewDemoTree(30), test::FreeDemoTree);
  test::TTestForm<> form;
  form->SetClientSize(600, 400);
  auto* before = MakeOwned<TButton>(form.Form);
  before->SetBounds(10, 360, 80, 24);
  before->SetParent(form.Form);
  auto* wa = PlaceTreeWindow(form.Form, a.get(), 10);
  auto* wb = PlaceTreeWindow(form.Form, b.get(), 300);
  ASSERT_TRUE(ShowUntilPainted(form, wb));
  const int32_t y = test::HeaderHeight(b.get()) + 3 * test::RowHeight(b.get()) + test::RowHeight(b.get()) / 2;
  // A click as the mouse makes it: Windows gives it to the window under the pointer, if enabled.
  auto realClick = [&](int32_t x, int32_t yy) {
    const POINT p = wb->ClientToScreen(POINT{x, yy});
    SetCursorPos(p.x, p.y);
    INPUT input[2]{};
    input[0].type = input[1].type = INPUT_MOUSE;
    input[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    input[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, input, sizeof(INPUT));
    test::PumpPending();
  };
  realClick(60, y - test::RowHeight(b.get()));
  ASSERT_TRUE(PumpUntil([&] { return test::SelectedRows(b.get()) == std::vector<int32_t>{2}; }));

  wa->SetEnabled(false);
  wa->SetTabStop(false);
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  EXPECT_FALSE(wb->Enabled());
  realClick(60, y);
  EXPECT_EQ(test::SelectedRows(b.get()), std::vector<int32_t>{2});

  TPopupMenu* menu = MakeMenu(form.Form, "Tree action");
  wa->SetEnabled(true);
  wa->SetAnchors(akLeft | akTop | akRight | akBottom);
  wa->SetConstraints(TSizeConstraints{0, 0, 0, 330});
  wa->SetPopupMenu(menu);
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  realClick(60, y);
  EXPECT_EQ(test::SelectedRows(b.get()), std::vector<int32_t>{3});
  // Tab from the button reaches neither tree: both enabled, neither a tab stop.
  EXPECT_EQ(GetNextDlgTabItem(form->Handle(), before->Handle(), FALSE), before->Handle());
  // The parent grows by 100 x 60: the tree with it, its height no more than its limit.
  form->SetClientSize(700, 460);
  test::PumpPending();
  RECT r{};
  GetWindowRect(wb->Handle(), &r);
  MapWindowPoints(nullptr, form->Handle(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.right - r.left, 380);
  EXPECT_EQ(r.bottom - r.top, 330);
  {
    TOnMenuOpen close([&](HWND) { EndMenu(); });
    PostMessageW(wb->Handle(), WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(60, y));
    PostMessageW(wb->Handle(), WM_RBUTTONUP, 0, MAKELPARAM(60, y));
    ASSERT_TRUE(PumpUntil([&] { return close.Done; }));
    test::PumpPending();
  }
  EXPECT_EQ(menu->PopupComponent, wb);
  // The source a tab stop again, right after the button: the tree takes that
  // place, so Tab goes from the button to the tree, then to the source.
  wa->SetTabStop(true);
  ASSERT_EQ(wa->TabOrder(), 1);
  ASSERT_EQ(GetNextDlgTabItem(form->Handle(), before->Handle(), FALSE), wa->Handle());
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  EXPECT_EQ(wb->TabOrder(), 1);
  EXPECT_EQ(GetNextDlgTabItem(form->Handle(), before->Handle(), FALSE), wb->Handle());
  EXPECT_EQ(GetNextDlgTabItem(form->Handle(), wb->Handle(), FALSE), wa->Handle());
}

// Another tree's Assign gives the window the rest of the source's control
// settings, and each shows: the reading order puts the vertical bar on the left,
// no border style and a border width shrink the client area by the frame and
// the band (painted in the tree's colour), with parent colour and parent font the rows take the form's colour
// and font when the form changes them later, hints follow ParentShowHint, the
// drag mode starts a drag by press and move that shows the drag cursor over a
// tree that accepts, the alignment places it, and an invisible source hides it.
TEST(TreeWindow, AssignGivesTheWindowTheSourcesLookBorderHintsDragAlignAndVisibility) {
  TOwnedTree a(test::NewDemoTree(30), test::FreeDemoTree), b(test::NewDemoTree(30), test::FreeDemoTree);
  test::TTestForm<> form;
  form->SetClientSize(600, 400);
  auto* wa = PlaceTreeWindow(form.Form, a.get(), 10);
  auto* wb = PlaceTreeWindow(form.Form, b.get(), 300);
  wb->SetParentFont(false);
  ASSERT_TRUE(ShowUntilPainted(form, wb));
  auto client = [&] {
    RECT r{};
    GetClientRect(wb->Handle(), &r);
    return r;
  };
  // The left edge of the vertical scroll bar, in the window's client coordinates.
  auto verticalBarLeft = [&]() -> LONG {
    for (HWND h = GetWindow(wb->Handle(), GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) {
      if (!IsWindowVisible(h) || !(GetWindowLongW(h, GWL_STYLE) & SBS_VERT)) continue;
      RECT r{};
      GetWindowRect(h, &r);
      MapWindowPoints(nullptr, wb->Handle(), reinterpret_cast<POINT*>(&r), 2);
      return r.left;
    }
    return -1;
  };
  const RECT client0 = client();
  EXPECT_GT(verticalBarLeft(), client0.right / 2);
  const int32_t text0 = test::TextWidthOf(b.get(), 5, 0);

  wa->SetRightToLeft(true);
  wa->SetBorderStyle(TBorderStyle::bsNone);
  wa->SetBorderWidth(6);
  wa->SetParentColor(true);
  wa->SetParentFont(true);
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  EXPECT_EQ(verticalBarLeft(), 0);
  // Without the client edge the client area grows by the edge; the band takes 6 px a side.
  const RECT client1 = client();
  const int32_t edge = GetSystemMetrics(SM_CXEDGE);
  EXPECT_EQ(client1.right, client0.right + 2 * edge - 12);
  EXPECT_EQ(client1.bottom, client0.bottom + 2 * edge - 12);
  // The form changes its colour and font afterwards: the tree follows both.
  const COLORREF rose = RGB(200, 40, 160);
  form->SetColor(static_cast<TColor>(rose));
  form->Font().SetHeight(-30);
  test::PumpPending();
  EXPECT_GT(test::TextWidthOf(b.get(), 5, 0), text0 * 3 / 2);
  {
    const test::TPixels pixels = test::CapturePixels(wb->Handle());
    const int32_t top = test::HeaderHeight(b.get()) + 6 * test::RowHeight(b.get());
    const RECT row6{0, top, client1.right, top + test::RowHeight(b.get())};
    EXPECT_GT(CountColor(pixels, row6, rose), (row6.right - row6.left) * (row6.bottom - row6.top) / 3);
    // The band of the border width around the client area, in the colour too.
    const test::TPixels frame = test::PixelsOnScreen(wb->Handle(), true);
    EXPECT_EQ(CountColor(frame, RECT{0, 100, 6, 200}, rose), 6 * 100);
    EXPECT_EQ(CountColor(frame, RECT{100, frame.Height - 6, 200, frame.Height}, rose), 100 * 6);
  }
  test::SaveScreenshot(form->Handle(), "tree-assign-look");
  wa->SetRightToLeft(false);
  wa->SetBorderWidth(0);
  test::AssignTree(b.get(), a.get());
  test::PumpPending();

  // Hints: the form shows none; the tree shows its own when it does not follow the form.
  form->SetShowHint(false);
  test::SetColumnHint(a.get(), 1, "When the certificate expires");
  Application().HintPause = 50;
  auto hintShows = [&](int Limit) {
    Application().CancelHint();
    const POINT p{test::ColumnLeft(b.get(), 1) + 30, test::HeaderHeight(b.get()) / 2};
    const POINT screen = wb->ClientToScreen(p);
    SetCursorPos(screen.x, screen.y);
    PostMessageW(wb->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    const bool shown = PumpUntil([&] { return wb->HintWindow() && wb->HintWindow()->Showing(); }, Limit);
    Application().CancelHint();
    // Elsewhere, so that the next hover starts over.
    PostMessageW(wb->Handle(), WM_MOUSELEAVE, 0, 0);
    test::PumpPending();
    return shown;
  };
  wa->SetShowHint(true);  // its own: ParentShowHint off
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  EXPECT_TRUE(hintShows(30000));
  wa->SetParentShowHint(true);
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  EXPECT_FALSE(hintShows(400));
  Application().HintPause = 500;

  // The source's automatic drag mode: a press and a move on a row drag it (where the
  // tree lets a drag start), with the source's drag cursor over a tree that accepts.
  test::AcceptDrops(b.get());
  test::SetFullRowDrag(a.get(), true);
  wa->SetDragMode(TDragMode::dmAutomatic);
  wa->DragCursor = TCursor::crHandPoint;
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  const int32_t y = test::HeaderHeight(b.get()) + 2 * test::RowHeight(b.get()) + test::RowHeight(b.get()) / 2;
  const POINT press = wb->ClientToScreen(POINT{60, y});
  SetCursorPos(press.x, press.y);
  ASSERT_TRUE(PumpUntil([&] {
    POINT p{};
    GetCursorPos(&p);
    return p.x == press.x && p.y == press.y;
  }));
  PostMessageW(wb->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(60, y));
  PostMessageW(wb->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, y));
  PostMessageW(wb->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, y + 40));
  PostMessageW(wb->Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(82, y + 42));
  EXPECT_TRUE(PumpUntil([&] { return DragManager().Dragging(); }));
  test::PumpPending();
  EXPECT_EQ(Application().ScreenCursor(), TCursor::crHandPoint);
  PostMessageW(wb->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(82, y + 42));
  EXPECT_TRUE(PumpUntil([&] { return !DragManager().Dragging(); }));
  test::PumpPending();
  EXPECT_EQ(test::LastDropSource(b.get()), static_cast<void*>(b.get()));  // the tree dropped its own row

  // Aligned to the bottom like the source: both as wide as the form, one on the other at its bottom edge.
  wa->SetAlign(TAlign::alBottom);
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  {
    RECT r{}, formClient{};
    GetWindowRect(wb->Handle(), &r);
    MapWindowPoints(nullptr, form->Handle(), reinterpret_cast<POINT*>(&r), 2);
    GetClientRect(form->Handle(), &formClient);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.right, formClient.right);
    // At the bottom edge, or on top of the source there.
    RECT ra{};
    GetWindowRect(wa->Handle(), &ra);
    MapWindowPoints(nullptr, form->Handle(), reinterpret_cast<POINT*>(&ra), 2);
    EXPECT_TRUE(r.bottom == formClient.bottom ? ra.bottom == r.top : ra.bottom == formClient.bottom && ra.top == r.bottom)
        << r.top << " " << r.bottom << " " << ra.top << " " << ra.bottom;
  }

  wa->SetVisible(false);
  test::AssignTree(b.get(), a.get());
  test::PumpPending();
  EXPECT_FALSE(IsWindowVisible(wb->Handle()));
}

TEST(TreeWindow, ASpringColumnTakesTheWidthTheWindowGains) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetSpringColumn(t, 1);
  f.Form->SetClientSize(500, 400);  // remembered as the width the springs start from
  test::PumpPending();
  const int32_t before = test::ColumnWidth(t, 1), first = test::ColumnWidth(t, 0);
  f.Form->SetClientSize(640, 400);
  test::PumpPending();
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-spring-column");
  EXPECT_EQ(test::ColumnWidth(t, 1), before + 140);
  EXPECT_EQ(test::ColumnWidth(t, 0), first);
  // The third column's caption moved right with the border: its header cell
  // starts where the wider spring column ends.
  const test::TPixels pixels = test::CapturePixels(f.H());
  const int32_t border = test::ColumnLeft(t, 2);
  EXPECT_EQ(border, first + before + 140);
  const COLORREF ink = ColorToRGB(clBtnText);
  EXPECT_GT(CountColor(pixels, RECT{border + 2, 2, border + 60, test::HeaderHeight(t) - 2}, ink), 5);
  EXPECT_EQ(CountColor(pixels, RECT{border - 138, 2, border - 4, test::HeaderHeight(t) - 2}, ink), 0);
}

TEST(TreeWindow, TheCursorOverANodeBorderIsTheSplitter) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetNodeHeightResize(t, true);
  const int32_t border = f.RowTop(3) + f.RowHeight() - 1;
  f.HoverAt(100, border);
  EXPECT_TRUE(PumpUntil([&] { return GetCursor() == CursorHandle(TCursor::crVSplit); }));
  f.HoverAt(100, f.RowTop(3) + f.RowHeight() / 2);
  EXPECT_TRUE(PumpUntil([&] { return GetCursor() != CursorHandle(TCursor::crVSplit); }));
  // Dragging the border makes the row higher.
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, border));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, border + 12));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, border + 15));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(100, border + 15));
  test::PumpPending();
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-node-height-dragged");
  EXPECT_EQ(test::NodeHeightOf(t, 3), f.RowHeight() - 1 + 15);  // the grabbed pixel follows the mouse
  test::SetNodeHeightResize(t, false);
}

// A cursor the application shows for the whole screen (a busy cursor) stays
// while the mouse moves over the tree, also over a row border; the tree's own
// cursor comes back with the screen's default.
TEST(TreeWindow, TheScreensCursorStaysOverTheTree) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetNodeHeightResize(t, true);
  const int32_t border = f.RowTop(3) + f.RowHeight() - 1;
  Application().SetScreenCursor(TCursor::crHourGlass);
  f.HoverAt(100, f.RowTop(2) + f.RowHeight() / 2);
  f.HoverAt(100, border);
  EXPECT_EQ(GetCursor(), CursorHandle(TCursor::crHourGlass));
  Application().SetScreenCursor(TCursor::crDefault);
  f.HoverAt(100, border - 1);
  EXPECT_TRUE(PumpUntil([&] { return GetCursor() == CursorHandle(TCursor::crVSplit); }));
  test::SetNodeHeightResize(t, false);
}

// A list box of the system with the class library's automatic drag.
class TTestListBox : public TWinControl {
 public:
  explicit TTestListBox(TComponent* Owner) : TWinControl(Owner) { SetDragMode(TDragMode::dmAutomatic); }

 protected:
  void CreateParams(TCreateParams& Params) override {
    TWinControl::CreateParams(Params);
    Params.WinClassName = L"LISTBOX";
    Params.Style |= WS_BORDER | LBS_NOTIFY;
  }
  void InitializeWnd() override {
    TWinControl::InitializeWnd();
    for (const wchar_t* item : {L"new.example.org", L"mail.example.org", L"vpn.example.org"})
      SendMessageW(Handle(), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
  }
};

TEST(TreeWindow, AListBoxDragsOntoTheTreeAndTheTreeOntoIt) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  f.Window->SetAlign(TAlign::alNone);
  f.Window->SetBounds(0, 0, 420, 400);
  auto* list = MakeOwned<TTestListBox>(f.Form.Form);
  list->SetBounds(430, 10, 160, 120);
  list->SetParent(f.Form.Form);
  bool listAccepts = false;
  TControl* listGot = nullptr;  // the control whose drag object reached the list box
  list->OnDragOver = [&](TObject*, TObject*, int, int, TDragState, bool& accept) { accept = listAccepts = true; };
  list->OnDragDrop = [&](TObject*, TObject* source, int, int) {
    if (auto* object = dynamic_cast<TDragObject*>(source)) listGot = object->Control;
  };
  test::AcceptDrops(t);
  test::PumpPending();

  // From the list box onto row 5 of the tree: press, move past the threshold,
  // move over the tree, release.
  HWND lh = list->Handle();
  const POINT onTree = f.Window->ClientToScreen(POINT{150, f.RowTop(5) + f.RowHeight() / 2});
  const POINT inList = list->ScreenToClient(onTree);
  PostMessageW(lh, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 8));
  PostMessageW(lh, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(40, 20));
  PostMessageW(lh, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(static_cast<int16_t>(inList.x), static_cast<int16_t>(inList.y)));
  ASSERT_TRUE(PumpUntil([&] { return DragManager().Dragging(); }));
  test::PumpPending();
  f.Repaint();
  test::SaveScreenshot(f.Form->Handle(), "tree-drop-from-list-box");
  PostMessageW(lh, WM_LBUTTONUP, 0, MAKELPARAM(static_cast<int16_t>(inList.x), static_cast<int16_t>(inList.y)));
  ASSERT_TRUE(PumpUntil([&] { return !DragManager().Dragging(); }));
  test::PumpPending();
  EXPECT_EQ(test::LastDropRow(t), 5);
  EXPECT_EQ(test::LastDropSource(t), static_cast<void*>(list));  // the dragged control
  EXPECT_FALSE(test::Dragging(t));

  // From the tree onto the list box: the drag manager carries it there, and
  // the tree hears where it ended.
  test::EnableRowDragOut(t);
  const int32_t y = f.RowTop(2) + f.RowHeight() / 2;
  const POINT overList = f.Window->ScreenToClient(list->ClientToScreen(POINT{40, 40}));
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(60, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, y + 10));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON,
               MAKELPARAM(static_cast<int16_t>(overList.x), static_cast<int16_t>(overList.y)));
  ASSERT_TRUE(PumpUntil([&] { return DragManager().Dragging(); }));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON,
               MAKELPARAM(static_cast<int16_t>(overList.x + 2), static_cast<int16_t>(overList.y)));
  PostMessageW(f.H(), WM_LBUTTONUP, 0,
               MAKELPARAM(static_cast<int16_t>(overList.x + 2), static_cast<int16_t>(overList.y)));
  ASSERT_TRUE(PumpUntil([&] { return !DragManager().Dragging(); }));
  test::PumpPending();
  EXPECT_TRUE(listAccepts);
  EXPECT_EQ(listGot, f.Window);
  EXPECT_EQ(test::EndDragCount(t), 1);
  EXPECT_EQ(test::LastEndDragTarget(t), static_cast<void*>(list));
  EXPECT_FALSE(test::Dragging(t));
}

TEST(TreeWindow, AColumnHintShowsOverTheHeader) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetColumnHint(t, 1, "When the certificate expires");
  Application().HintPause = 50;
  f.HoverAt(test::ColumnLeft(t, 1) + 40, test::HeaderHeight(t) / 2);
  ASSERT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
  EXPECT_EQ(f.Window->HintWindow()->Text(), "When the certificate expires");
  RECT r{};
  GetWindowRect(f.Window->HintWindow()->Handle(), &r);
  EXPECT_GE(r.top, f.Window->ClientToScreen(POINT{0, test::HeaderHeight(t)}).y);
  test::SaveScreenshot(f.Form->Handle(), "tree-header-hint");
  Application().CancelHint();
  Application().HintPause = 500;
}

}  // namespace
}  // namespace lorimand

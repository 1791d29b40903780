// The tree's window under Wine: a form with a three-column tree of 10 000 rows,
// painted by real WM_PAINT messages and read back from the window's pixels at
// 96 and 144 DPI; the timer list; the hint; the window's node pointers when a
// node goes. Screenshots go to build/win64/tests/Brandelt/screenshots.

#include "Brandelt/Brandelt.Window.h"

#include <gtest/gtest.h>

#include "Brandelt/Brandelt.Timers.h"
// The class library's test support names the library's shift state (see Brandelt.FormsBridge.h).
#define TShiftState TFormsShiftState
#include "FormsTestSupport.h"
#undef TShiftState

namespace lorimand {
namespace {

using test::PumpUntil;

constexpr int kRows = 10000;

struct TTreeForm {
  TBaseVirtualTree Tree;
  test::TTestForm<> Form;
  TVirtualTreeWindow* Window = nullptr;

  explicit TTreeForm(uint32_t rows = kRows) {
    Form->SetClientSize(600, 400);
    Window = MakeOwned<TVirtualTreeWindow>(Form.Form, &Tree);
    Window->SetAlign(TAlign::alClient);
    Window->SetParent(Form.Form);
    TVTHeader& header = Tree.Header();
    for (const char* caption : {"Host", "Expires", "Grade"}) {
      TVirtualTreeColumn* column = header.Columns().Add();
      column->SetText(caption);
      column->SetWidth(180);
    }
    header.SetMainColumn(0);
    header.SetOptions(header.Options() + TVTHeaderOptions{hoVisible, hoShowSortGlyphs});
    Tree.SetDefaultNodeHeight(20);
    Tree.SetRootNodeCount(rows);
    Window->OnGetCellText = [](PVirtualNode node, TColumnIndex column) {
      return "Row " + std::to_string(node->Index) + (column > 0 ? " c" + std::to_string(column) : "");
    };
    Form->Show();
    Window->SetFocus();
    EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(Form->Handle()) && Window->PaintCount() > 0; }));
  }

  void Repaint() {
    RedrawWindow(Window->Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    test::PumpPending();
  }
  void SetPaintOptions(TVTPaintOptions on, TVTPaintOptions off = {}) {
    Tree.TreeOptions().SetPaintOptions(Tree.TreeOptions().PaintOptions() + on - off);
  }
  int32_t RowHeight() const { return Tree.DefaultNodeHeight(); }
  int32_t HeaderHeight() const { return Tree.Header().Height(); }
  int32_t RowTop(int32_t index) const { return HeaderHeight() + index * RowHeight(); }
  PVirtualNode Node(uint32_t index) {
    PVirtualNode n = Tree.GetFirst();
    while (n && n->Index != index) n = Tree.GetNextSibling(n);
    return n;
  }
};

int32_t CountColor(const test::TPixels& pixels, const RECT& r, COLORREF color) {
  int32_t n = 0;
  for (int32_t y = std::max<LONG>(0, r.top); y < std::min<LONG>(pixels.Height, r.bottom); ++y)
    for (int32_t x = std::max<LONG>(0, r.left); x < std::min<LONG>(pixels.Width, r.right); ++x)
      n += pixels.At(x, y) == color;
  return n;
}

int32_t CountNot(const test::TPixels& pixels, const RECT& r, COLORREF color) {
  const int32_t area = (r.right - r.left) * (r.bottom - r.top);
  return area - CountColor(pixels, r, color);
}

// The checks of one resolution; the sizes follow the window's DPI.
void CheckPixels(TTreeForm& f, const std::string& name) {
  const int32_t ppi = f.Window->GetPPI();
  const COLORREF window = ColorToRGB(clWindow), highlight = ColorToRGB(clHighlight);
  const COLORREF lines = ColorToRGB(clBtnShadow), header = ColorToRGB(clBtnFace);
  const int32_t columnWidth = f.Tree.Header().Columns()[0]->Width();
  EXPECT_EQ(columnWidth, ScaleDesigned(180, ppi));
  EXPECT_EQ(f.RowHeight(), ScaleDesigned(20, ppi));

  // Selected row (full-row selection) in the highlight colour, focus rectangle on the focused cell.
  f.Tree.TreeOptions().SetSelectionOptions(f.Tree.TreeOptions().SelectionOptions() + TVTSelectionOptions{toFullRowSelect});
  f.SetPaintOptions({}, {toHideFocusRect});
  f.Tree.SetSelected(f.Node(2), true);
  f.Tree.SetFocusedNode(f.Node(2));
  f.Tree.SetFocusedColumn(0);
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.Window->Handle());
  const int32_t top2 = f.RowTop(2);
  // The third column's right part holds no text: pure highlight.
  const RECT tail{2 * columnWidth + columnWidth / 2, top2 + 2, 3 * columnWidth - 4, top2 + f.RowHeight() - 2};
  EXPECT_EQ(CountColor(pixels, tail, highlight), (tail.right - tail.left) * (tail.bottom - tail.top));
  // The row above is not selected.
  const RECT above{2 * columnWidth + columnWidth / 2, f.RowTop(1) + 2, 3 * columnWidth - 4, f.RowTop(1) + 6};
  EXPECT_EQ(CountColor(pixels, above, window), (above.right - above.left) * 4);
  // The dotted focus rectangle inverts every other pixel along the focused cell's top edge.
  const RECT focusTop{columnWidth / 2, top2, columnWidth - 4, top2 + 1};
  const int32_t dots = CountNot(pixels, focusTop, highlight);
  EXPECT_GT(dots, (focusTop.right - focusTop.left) / 3);
  EXPECT_LT(dots, (focusTop.right - focusTop.left) * 2 / 3 + 2);
  // ... but not in the second column.
  const RECT noFocus{columnWidth + columnWidth / 2, top2, 2 * columnWidth - 4, top2 + 1};
  EXPECT_EQ(CountNot(pixels, noFocus, highlight), 0);

  // Sort glyph in the sorted column's header only.
  auto glyphBox = [&](int32_t column) {
    const int32_t right = (column + 1) * columnWidth - 2;
    return RECT{right - 29, 2, right - 18, f.HeaderHeight() - 2};
  };
  f.Tree.Header().SetSortColumn(1);
  f.Tree.Header().SetSortDirection(sdAscending);
  f.Repaint();
  pixels = test::CapturePixels(f.Window->Handle());
  EXPECT_GT(CountNot(pixels, glyphBox(1), header), 3);
  EXPECT_EQ(CountNot(pixels, glyphBox(0), header), 0);
  EXPECT_EQ(CountNot(pixels, glyphBox(2), header), 0);

  // Tree lines on and off, in the first step of the indentation.
  const int32_t indent = f.Tree.Indent();
  const RECT lineArea{0, f.RowTop(4), indent, f.RowTop(8)};
  f.SetPaintOptions({toShowTreeLines, toShowRoot, toShowRootTreeLines});
  f.Repaint();
  pixels = test::CapturePixels(f.Window->Handle());
  EXPECT_GT(CountColor(pixels, lineArea, lines), 4 * f.RowHeight() / 2);
  test::SaveScreenshot(f.Form->Handle(), name + "-lines");
  f.SetPaintOptions({}, {toShowTreeLines});
  f.Repaint();
  pixels = test::CapturePixels(f.Window->Handle());
  EXPECT_EQ(CountColor(pixels, lineArea, lines), 0);

  // Check boxes in every state: each draws, and unchecked, checked and mixed differ.
  f.Tree.TreeOptions().SetMiscOptions(f.Tree.TreeOptions().MiscOptions() + TVTMiscOptions{toCheckSupport});
  const TCheckState states[] = {csUncheckedNormal, csCheckedNormal, csMixedNormal, csUncheckedPressed,
                                csCheckedPressed};
  for (uint32_t i = 0; i < 5; ++i) {
    f.Tree.SetCheckType(f.Node(10 + i), i == 2 ? ctTriStateCheckBox : ctCheckBox);
    f.Tree.SetCheckState(f.Node(10 + i), states[i]);
  }
  f.Tree.SetCheckType(f.Node(15), ctRadioButton);
  f.Tree.SetCheckState(f.Node(15), csCheckedNormal);
  f.Tree.SetCheckType(f.Node(16), ctCheckBox);
  f.Tree.SetDisabled(f.Node(16), true);
  f.Repaint();
  pixels = test::CapturePixels(f.Window->Handle());
  const int32_t checkSize = ScaleDesigned(16, ppi);
  const int32_t checkLeft = indent + f.Tree.Margin();
  std::vector<std::vector<uint32_t>> boxes;
  for (uint32_t i = 0; i < 7; ++i) {
    const int32_t top = f.RowTop(10 + i) + (f.RowHeight() - checkSize) / 2;
    const RECT box{checkLeft, top, checkLeft + checkSize, top + checkSize};
    EXPECT_GT(CountNot(pixels, box, window), checkSize) << "check image of row " << 10 + i;
    std::vector<uint32_t> copy;
    for (int32_t y = box.top; y < box.bottom; ++y)
      for (int32_t x = box.left; x < box.right; ++x) copy.push_back(pixels.At(x, y));
    boxes.push_back(copy);
  }
  EXPECT_NE(boxes[0], boxes[1]);  // unchecked, checked
  EXPECT_NE(boxes[1], boxes[2]);  // checked, mixed
  EXPECT_NE(boxes[0], boxes[3]);  // unchecked, pressed
  EXPECT_NE(boxes[1], boxes[5]);  // check box, radio button
  EXPECT_NE(boxes[0], boxes[6]);  // enabled, disabled
  test::SaveScreenshot(f.Form->Handle(), name + "-checks");
}

TEST(TreeWindow, PaintsSelectionFocusSortGlyphLinesAndChecksAt96And144Dpi) {
  TTreeForm f;
  EXPECT_EQ(f.Window->GetPPI(), 96);
  CheckPixels(f, "tree-96dpi");

  RECT r{};
  GetWindowRect(f.Form->Handle(), &r);
  RECT suggested{r.left, r.top, r.left + RectWidth(r) * 3 / 2, r.top + RectHeight(r) * 3 / 2};
  SendMessageW(f.Form->Handle(), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  ASSERT_EQ(f.Window->GetPPI(), 144);
  EXPECT_EQ(f.Tree.Indent(), 27u);
  CheckPixels(f, "tree-144dpi");
}

TEST(TreeWindow, EmptyListShowsItsMessageInGreyCentred) {
  TTreeForm f(0);
  f.Tree.SetEmptyListMessage("Nothing to show");
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.Window->Handle());
  const COLORREF grey = ColorToRGB(clGrayText);
  const int32_t top = f.HeaderHeight();
  const RECT centre{pixels.Width / 4, top + (pixels.Height - top) / 2 - 10, pixels.Width * 3 / 4,
                    top + (pixels.Height - top) / 2 + 10};
  EXPECT_GT(CountColor(pixels, centre, grey), 20);
  EXPECT_EQ(CountColor(pixels, RECT{0, top, pixels.Width, top + 30}, grey), 0);
  test::SaveScreenshot(f.Form->Handle(), "tree-empty");
  // Rows hide the message.
  f.Tree.SetRootNodeCount(3);
  f.Repaint();
  pixels = test::CapturePixels(f.Window->Handle());
  EXPECT_EQ(CountColor(pixels, centre, grey), 0);
}

TEST(TreeWindow, BlendedSelectionMixesTheHighlightIntoTheRow) {
  TTreeForm f;
  f.Tree.TreeOptions().SetSelectionOptions(f.Tree.TreeOptions().SelectionOptions() + TVTSelectionOptions{toFullRowSelect});
  f.SetPaintOptions({toUseBlendedSelection});
  f.Tree.SetSelected(f.Node(1), true);
  f.Repaint();
  test::TPixels pixels = test::CapturePixels(f.Window->Handle());
  const COLORREF w = ColorToRGB(clWindow), h = ColorToRGB(clHighlight);
  // (D x (256 - A) + C x A) >> 8 per channel with A = 128.
  auto mix = [](int d, int c) { return (d * 128 + c * 128) >> 8; };
  const COLORREF want = RGB(mix(GetRValue(w), GetRValue(h)), mix(GetGValue(w), GetGValue(h)),
                            mix(GetBValue(w), GetBValue(h)));
  const int32_t x = 3 * f.Tree.Header().Columns()[0]->Width() - 10;
  EXPECT_EQ(pixels.At(x, f.RowTop(1) + f.RowHeight() / 2), want);
}

TEST(TreeWindow, ScrollingRepaintsOnlyTheRowsOfTheUpdateRegion) {
  TTreeForm f;
  // A one-row invalid band paints one or two rows, a full repaint the whole client area.
  f.Repaint();
  const int32_t full = f.Window->LastPaintedRows();
  EXPECT_GE(full, (400 - f.HeaderHeight()) / f.RowHeight());
  RECT band{0, f.RowTop(5), 600, f.RowTop(6)};
  RedrawWindow(f.Window->Handle(), &band, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
  EXPECT_LE(f.Window->LastPaintedRows(), 2);
}

TEST(TreeWindow, TimersCallBackIntoTheirWindowAndKnowWhatTheyAre) {
  TTreeForm f;
  HWND hwnd = f.Window->Handle();
  int fired = 0;
  ASSERT_NE(SetTreeTimer(hwnd, 42, 10, [&](UINT_PTR id) {
              EXPECT_EQ(id, 42u);
              ++fired;
              KillTreeTimer(hwnd, 42);
            }),
            0u);
  EXPECT_TRUE(PumpUntil([&] { return fired == 1; }));
  EXPECT_FALSE(KillTreeTimer(hwnd, 42));  // already stopped
  EXPECT_FALSE(KillTreeTimer(hwnd, 99));  // never started
  EXPECT_EQ(SetTreeTimer(nullptr, 1, 10, nullptr), 0u);  // no window, no callback: not started
  // The tree's own timers come back as its timer messages: a deferred structure change.
  int changes = 0;
  f.Tree.OnStructureChange = [&](TBaseVirtualTree*, PVirtualNode, TChangeReason) { ++changes; };
  f.Tree.SetChangeDelay(30);
  f.Tree.AddChild(nullptr);
  EXPECT_EQ(changes, 0);
  EXPECT_TRUE(PumpUntil([&] { return changes == 1; }));
  f.Tree.OnStructureChange = nullptr;
  const uint32_t t0 = TreeTickCount();
  EXPECT_TRUE(PumpUntil([&] { return TreeTickCount() - t0 >= 20; }));
}

TEST(TreeWindow, HintShowsTheNodeTextAndForgetsTheNodeWhenItGoes) {
  TTreeForm f;
  f.Window->OnGetHint = [](PVirtualNode node, TColumnIndex column) {
    return "Hint for row " + std::to_string(node->Index) + "\nin column " + std::to_string(column);
  };
  Application().HintPause = 50;
  const int32_t y = f.RowTop(3) + f.RowHeight() / 2;
  POINT screen = f.Window->ClientToScreen(POINT{200, y});
  SetCursorPos(screen.x, screen.y);
  PostMessageW(f.Window->Handle(), WM_MOUSEMOVE, 0, MAKELPARAM(200, y));
  ASSERT_TRUE(PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }));
  TVirtualTreeHintWindow* hint = f.Window->HintWindow();
  EXPECT_EQ(hint->Text(), "Hint for row 3\nin column 1");
  EXPECT_EQ(hint->Data.Node, f.Node(3));
  EXPECT_EQ(hint->Data.Column, 1);
  RECT hintRect{};
  GetWindowRect(hint->Handle(), &hintRect);
  // Below the row, two lines high.
  EXPECT_GE(hintRect.top, f.Window->ClientToScreen(POINT{0, f.RowTop(4)}).y);
  EXPECT_GT(RectHeight(hintRect), 2 * 12);
  test::SaveScreenshot(f.Form->Handle(), "tree-hint");
  // The node goes: the window and its hint forget it.
  f.Tree.DeleteNode(f.Node(3));
  EXPECT_EQ(f.Window->HintWindow(), nullptr);
  EXPECT_FALSE(hint->Showing());
  Application().HintPause = 500;
}

}  // namespace
}  // namespace lorimand

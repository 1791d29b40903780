// Settings and events of the tree that must change what its window shows or
// raises, under Wine by real messages and sampled pixels: image widths in
// rows, hit tests and the header; an assigned tree painting in the source's
// font, colour and images; the class library's key, character and wheel
// events before the tree, and what their handlers leave; hints only while the
// tree's form is active; one start and one end event per drag, and the drag
// object a handler of the tree hands out reaching the drop target; vertical grid
// lines in the window's last row; a subclass painting its cells; the tree's
// colour behind transparent image pixels. Screenshots go to
// build/win64/tests/Brandelt/screenshots.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Brandelt/Brandelt.Window.h"
#include "Forms/Forms.Drag.h"
#include "FormsTestSupport.h"
#include "TreeEffectsFixture.h"
#include "TreeForm.Win32.h"
#include "TreePaintFixture.h"
#include "TreeWindowFixture.h"

namespace lorimand {
namespace {

using test::CountColor;
using test::PumpUntil;
using test::TTreeForm;

constexpr COLORREF kRed = RGB(0xD0, 0, 0), kBlue = RGB(0, 0, 0xD0), kGreen = RGB(0x20, 0xB0, 0x20),
                   kOrange = RGB(0xF0, 0x90, 0x10), kYellow = RGB(0xFF, 0xF4, 0xB0), kPink = RGB(0xF8, 0xC8, 0xD8);

uint32_t Hex(COLORREF c) { return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c); }

std::unique_ptr<TImageList> SquareImages(std::initializer_list<COLORREF> colors) {
  auto images = std::make_unique<TImageList>(16, 16);
  for (COLORREF color : colors) images->Add(TBGRABitmap(16, 16, ColorFromRGB(Hex(color))));
  return images;
}

// Leftmost and rightmost x of a colour along one line (-1 when absent).
std::pair<int32_t, int32_t> Span(const test::TPixels& pixels, int32_t y, int32_t x0, int32_t x1, COLORREF color) {
  int32_t lo = -1, hi = -1;
  for (int32_t x = std::max(0, x0); x < std::min(pixels.Width, x1); ++x)
    if (pixels.At(x, y) == color) {
      if (lo < 0) lo = x;
      hi = x;
    }
  return {lo, hi};
}

bool Dark(COLORREF c) { return GetRValue(c) < 110 && GetGValue(c) < 110 && GetBValue(c) < 110; }

TEST(TreeEffects, ImagesWidthSizesTheImagesOfRowsHitTestsAndTheHeader) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::UseImages(t);  // row 0: normal image 0 (red), state image 1 (orange)
  auto images = SquareImages({kRed, kBlue});
  auto states = SquareImages({kGreen, kOrange});
  f.Window->SetImages(images.get(), states.get());
  test::SetHeaderImages(t, images.get());
  test::SetHeaderHeight(t, 34);
  test::SetColumnImage(t, 1, 0);
  const int32_t y = f.RowTop(0) + f.RowHeight() / 2;
  auto measure = [&](const std::string& name) {
    const test::TPixels pixels = f.Paint();
    test::SaveScreenshot(f.Form->Handle(), name);
    return std::pair{Span(pixels, y, 0, 200, kOrange), Span(pixels, y, 0, 200, kRed)};
  };
  const auto [state16, normal16] = measure("tree-images-width-16");
  ASSERT_GE(state16.first, 0);
  EXPECT_EQ(state16.second - state16.first + 1, 16);
  EXPECT_EQ(normal16.second - normal16.first + 1, 16);
  EXPECT_EQ(test::HitPart(t, normal16.first + 20, y), "label");
  EXPECT_EQ(test::HeaderGlyphRect(t, 1).right - test::HeaderGlyphRect(t, 1).left, 16);

  test::SetImagesWidths(t, 24, 20);
  test::SetHeaderImagesWidth(t, 24);
  const auto [state, normal] = measure("tree-images-width-24");
  // The state image 20 pixels wide where it was, the normal one 24 after it and the gap.
  EXPECT_EQ(state.first, state16.first);
  EXPECT_EQ(state.second - state.first + 1, 20);
  EXPECT_EQ(normal.first, state.second + 1 + 2);
  EXPECT_EQ(normal.second - normal.first + 1, 24);
  // Hit tests and the text follow the wider images.
  EXPECT_EQ(test::HitPart(t, state.first + 18, y), "state icon");
  EXPECT_EQ(test::HitPart(t, normal.first + 20, y), "normal icon");
  EXPECT_EQ(test::HitPart(t, normal.second + 4, y), "label");
  EXPECT_EQ(test::TextRect(t, 0).left, normal.second + 1 + 2);
  // The header's image 24 pixels wide, in its colour.
  const RECT glyph = test::HeaderGlyphRect(t, 1);
  EXPECT_EQ(glyph.right - glyph.left, 24);
  const test::TPixels pixels = test::CapturePixels(f.H());
  EXPECT_EQ(CountColor(pixels, glyph, kRed), 24 * 24);
}

// The window hooks the image lists it shows: a change of their entries
// repaints the rows with the new images, and a list that goes away is
// forgotten (never drawn again) and the rows repaint without it.
TEST(TreeEffects, ImageListChangesRepaintTheRowsAndAFreedListIsForgotten) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::UseImages(t);  // row 0: normal image 0, state image 1
  auto images = SquareImages({kRed, kBlue});
  auto states = SquareImages({kGreen, kOrange});
  f.Window->SetImages(images.get(), states.get());
  const RECT row{0, f.RowTop(0) + 1, 200, f.RowTop(1) - 1};
  const test::TPixels before = f.Paint();
  EXPECT_GT(CountColor(before, row, kRed), 0);
  EXPECT_GT(CountColor(before, row, kOrange), 0);
  auto pending = [&] {
    RECT r{};
    return GetUpdateRect(f.H(), &r, FALSE) != FALSE;
  };
  ASSERT_FALSE(pending());

  struct TCase {
    const char* Name;
    std::function<void()> Change;
    COLORREF Gone, Shown;
  };
  const TCase cases[] = {
      {"normal images replaced", [&] { images->Clear(); images->Add(TBGRABitmap(16, 16, ColorFromRGB(Hex(kPink)))); },
       kRed, kPink},
      {"state images replaced",
       [&] {
         states->Clear();
         states->AddEmpty();
         states->Add(TBGRABitmap(16, 16, ColorFromRGB(Hex(kYellow))));
       },
       kOrange, kYellow},
      {"normal images freed", [&] { images.reset(); }, kPink, kYellow},
      {"state images freed", [&] { states.reset(); }, kYellow, kYellow},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Change();
    EXPECT_TRUE(pending());
    test::PumpPending();
    const test::TPixels pixels = f.Paint();
    EXPECT_EQ(CountColor(pixels, row, c.Gone), 0);
    if (c.Shown != c.Gone) {
      EXPECT_GT(CountColor(pixels, row, c.Shown), 0);
    }
    ASSERT_FALSE(pending());
  }
  // The window outlives the lists: it drops its links on them without touching them.
  f.Window->SetImages(nullptr, nullptr);
}

// The header's image list is hooked as the rows' are: a change of its entries
// repaints the header, and a list that goes away is no longer drawn; a list
// given to the header directly is hooked by the window's next paint.
TEST(TreeEffects, HeaderImageListChangesRepaintTheHeaderAndAFreedListIsForgotten) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetHeaderHeight(t, 34);
  test::SetColumnImage(t, 1, 0);
  test::SetHeaderImages(t, nullptr);  // the header shows images
  auto pending = [&] {
    RECT r{};
    return GetUpdateRect(f.H(), &r, FALSE) != FALSE;
  };
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct ? "given to the header" : "given to the window");
    auto images = SquareImages({kRed});
    if (direct)
      test::SetHeaderImages(t, images.get());
    else
      f.Window->SetHeaderImages(images.get());
    test::TPixels pixels = f.Paint();
    RECT glyph = test::HeaderGlyphRect(t, 1);
    EXPECT_GT(CountColor(pixels, glyph, kRed), 0);
    ASSERT_FALSE(pending());

    images->Clear();
    images->Add(TBGRABitmap(16, 16, ColorFromRGB(Hex(kPink))));
    EXPECT_TRUE(pending());
    test::PumpPending();
    pixels = f.Paint();
    glyph = test::HeaderGlyphRect(t, 1);
    EXPECT_EQ(CountColor(pixels, glyph, kRed), 0);
    EXPECT_GT(CountColor(pixels, glyph, kPink), 0);
    ASSERT_FALSE(pending());

    images.reset();
    EXPECT_TRUE(pending());
    test::PumpPending();
    pixels = f.Paint();
    EXPECT_EQ(CountColor(pixels, RECT{0, 0, 600, f.Header()}, kPink), 0);
    ASSERT_FALSE(pending());
  }
}

TEST(TreeEffects, AnAssignedTreeShowsTheSourcesFontColourAndImages) {
  TTreeForm a(30);
  TTreeForm b(30);
  test::UseImages(a.T());
  test::UseImages(b.T());
  auto images = SquareImages({kRed, kBlue});
  a.Window->SetImages(images.get());
  a.Window->SetColor(static_cast<TColor>(kYellow));
  TFont font = a.Window->Font();
  font.SetHeight(-17);
  font.SetStyle(fsBold);
  font.SetColor(static_cast<TColor>(kGreen));
  a.Window->Font() = font;
  const int32_t y = a.RowTop(3) + a.RowHeight() / 2;
  const int32_t w = test::ColumnWidth(a.T(), 0);
  auto look = [&](TTreeForm& f, const std::string& name) {
    const test::TPixels pixels = f.Paint();
    test::SaveScreenshot(f.Form->Handle(), name);
    const RECT row{w + 2, f.RowTop(3) + 1, 2 * w - 2, f.RowTop(4) - 1};
    struct {
      int32_t Background, Text, Images;
      std::pair<int32_t, int32_t> TextSpan;
    } r{CountColor(pixels, row, kYellow), CountColor(pixels, RECT{0, row.top, 3 * w, row.bottom}, kGreen),
        CountColor(pixels, RECT{0, row.top, w, row.bottom}, kBlue), Span(pixels, y, w, 2 * w, kGreen)};
    return r;
  };
  const auto source = look(a, "tree-assign-source");
  ASSERT_GT(source.Background, 0);
  ASSERT_GT(source.Text, 0);
  EXPECT_GT(source.Images, 16 * 12);
  const auto before = look(b, "tree-assign-before");
  EXPECT_EQ(before.Background, 0);
  EXPECT_EQ(before.Text, 0);
  EXPECT_EQ(before.Images, 0);

  test::AssignTree(b.T(), a.T());
  const auto after = look(b, "tree-assign-after");
  EXPECT_EQ(after.Background, source.Background);
  EXPECT_EQ(after.Text, source.Text);
  EXPECT_EQ(after.TextSpan, source.TextSpan);  // the bold 17-pixel face
  EXPECT_EQ(after.Images, source.Images);
}

TEST(TreeEffects, KeysCharactersAndTheWheelReachTheControlsEventsFirst) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  std::string treeKeys;
  bool treeSwallows = false;
  test::SearchAndRecordKeys(t, &treeKeys, &treeSwallows);
  test::Select(t, 3, true);
  auto send = [&](UINT msg, WPARAM w, LPARAM l = 0) {
    SendMessageW(f.H(), msg, w, l);
    test::PumpPending();
  };

  // OnKeyDown may take a key (0) or change it; the tree sees what it leaves.
  std::vector<uint16_t> keys;
  uint16_t replace = 0xFFFF;
  f.Window->OnKeyDown = [&](TObject*, uint16_t& key, TShiftState) {
    keys.push_back(key);
    if (replace != 0xFFFF) key = replace;
  };
  send(WM_KEYDOWN, VK_DOWN);
  EXPECT_EQ(test::FocusedRow(t), 4);
  replace = 0;
  send(WM_KEYDOWN, VK_DOWN);
  EXPECT_EQ(test::FocusedRow(t), 4);
  replace = VK_UP;
  send(WM_KEYDOWN, VK_DOWN);
  EXPECT_EQ(test::FocusedRow(t), 3);
  EXPECT_EQ(keys, (std::vector<uint16_t>{VK_DOWN, VK_DOWN, VK_DOWN}));
  f.Window->OnKeyDown = nullptr;

  // OnKeyPress sees a typed character before the tree; an emptied one goes no further.
  std::string typed;
  bool swallow = false;
  f.Window->OnKeyPress = [&](TObject*, std::string& key) {
    typed += key;
    if (swallow) key.clear();
  };
  send(WM_KEYDOWN, 'H');
  send(WM_CHAR, 'H');
  EXPECT_EQ(typed, "H");
  EXPECT_EQ(treeKeys, "H");
  EXPECT_EQ(test::FocusedRow(t), 4);  // the search found the next "Host" row
  swallow = true;
  send(WM_KEYDOWN, 'O');
  send(WM_CHAR, 'o');
  EXPECT_EQ(typed, "Ho");
  EXPECT_EQ(treeKeys, "H");
  // A character of two UTF-16 units reaches both whole.
  swallow = false;
  send(WM_CHAR, 0xD83D);
  send(WM_CHAR, 0xDE00);
  EXPECT_EQ(typed, "Ho\xF0\x9F\x98\x80");
  EXPECT_EQ(treeKeys, "H\xF0\x9F\x98\x80");
  // The tree's OnUTF8KeyPress taking the character stops the search.
  treeSwallows = true;
  send(WM_KEYDOWN, 'H');
  send(WM_CHAR, 'H');
  EXPECT_EQ(test::FocusedRow(t), 4);
  f.Window->OnKeyPress = nullptr;

  // OnMouseWheel first: handled, the tree does not scroll; not handled, it does.
  int32_t wheels = 0;
  bool handled = true;
  f.Window->OnMouseWheel = [&](TObject*, TShiftState, int delta, POINT, bool& h) {
    ++wheels;
    EXPECT_EQ(delta, -120);
    h = handled;
  };
  const POINT screen = f.Window->ClientToScreen(POINT{100, 100});
  const LPARAM at = MAKELPARAM(screen.x, screen.y);
  const int32_t offset = test::OffsetY(t);
  send(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), at);
  EXPECT_EQ(wheels, 1);
  EXPECT_EQ(test::OffsetY(t), offset);
  handled = false;
  send(WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-120)), at);
  EXPECT_EQ(wheels, 2);
  EXPECT_LT(test::OffsetY(t), offset);
  f.Window->OnMouseWheel = nullptr;
}

TEST(TreeEffects, HintsShowOnlyWhileTheTreesFormIsActive) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  Application().HintPause = 50;
  test::SetColumnWidth(t, 1, 40);  // "Expires 5" does not fit
  f.Repaint();
  const int32_t x = test::ColumnLeft(t, 1) + 20, y = f.RowTop(5) + f.RowHeight() / 2;
  auto hintShows = [&](int32_t timeout) {
    return PumpUntil([&] { return f.Window->HintWindow() && f.Window->HintWindow()->Showing(); }, timeout);
  };
  // Another form active: no tooltip.
  test::TTestForm<> other;
  other->SetBounds(700, 500, 200, 100);
  other->Show();
  SetActiveWindow(other->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == other->Handle(); }));
  f.HoverAt(x, y);
  EXPECT_FALSE(hintShows(400));
  // The tree's form active again: the tooltip shows (once the mouse comes back).
  SetActiveWindow(f.Form->Handle());
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == f.Form->Handle(); }));
  SendMessageW(f.H(), WM_MOUSELEAVE, 0, 0);
  f.HoverAt(x, y);
  EXPECT_TRUE(hintShows(2000));
  Application().CancelHint();
  Application().HintPause = 500;
}

TEST(TreeEffects, ADragRaisesTheTreesStartAndEndOnce) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::EnableRowDragOut(t);
  test::TDragCounts* tree = test::CountTreeDrags(t);
  int32_t controlStarts = 0, controlEnds = 0;
  f.Window->OnStartDrag = [&](TObject*, TDragObject*&) { ++controlStarts; };
  f.Window->OnEndDrag = [&](TObject*, TObject*, int, int) { ++controlEnds; };
  const int32_t y = f.RowTop(2) + f.RowHeight() / 2, y2 = f.RowTop(6) + f.RowHeight() / 2;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(60, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(70, y + 10));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, y2));
  ASSERT_TRUE(PumpUntil([&] { return DragManager().Dragging(); }));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(82, y2));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(82, y2));
  ASSERT_TRUE(PumpUntil([&] { return !DragManager().Dragging(); }));
  test::PumpPending();
  EXPECT_EQ(tree->Starts, 1);
  EXPECT_EQ(tree->Ends, 1);
  EXPECT_EQ(controlStarts, 0);
  EXPECT_EQ(controlEnds, 0);
  EXPECT_FALSE(test::Dragging(t));
}

// The drag object a handler of the tree's OnStartDrag hands out is the one the
// class library's drag manager carries: the drop target sees it as the source.
TEST(TreeEffects, TheDragObjectOfTheTreesHandlerReachesTheDropTarget) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::AcceptDrops(t);
  test::EnableRowDragOut(t);
  TDragObject handlersObject;
  bool inUserState = false;
  test::SupplyDragObject(t, static_cast<void*>(&handlersObject), &inUserState);
  const int32_t y = f.RowTop(2) + f.RowHeight() / 2, y2 = f.RowTop(6) + f.RowHeight() / 2;
  PostMessageW(f.H(), WM_MOUSEMOVE, 0, MAKELPARAM(60, y));
  PostMessageW(f.H(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(60, y));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(70, y + 10));
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(80, y2));
  ASSERT_TRUE(PumpUntil([&] { return DragManager().Dragging(); }));
  EXPECT_EQ(DragManager().DragObject(), nullptr);  // the manager made none of its own
  PostMessageW(f.H(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(82, y2));
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(82, y2));
  ASSERT_TRUE(PumpUntil([&] { return !DragManager().Dragging(); }));
  test::PumpPending();
  EXPECT_TRUE(inUserState);
  EXPECT_EQ(test::LastDropSource(t), static_cast<void*>(&handlersObject));
  EXPECT_EQ(test::LastDropRow(t), 6);
  EXPECT_EQ(handlersObject.Control, f.Window);
  EXPECT_TRUE(handlersObject.Dropped);
  EXPECT_EQ(test::EndDragCount(t), 1);
  EXPECT_FALSE(test::Dragging(t));
}

TEST(TreeEffects, VerticalGridLinesStopAboveTheWindowsLastRowUnlessTheColumnIsFixed) {
  TTreeForm f;
  TBaseVirtualTree* t = f.T();
  test::SetGridLines(t, false, true);
  const int32_t w = test::ColumnWidth(t, 0);
  // The bottom of the tree's area: above a horizontal scroll bar when one shows.
  RECT client{};
  GetClientRect(f.H(), &client);
  for (HWND bar = FindWindowExW(f.H(), nullptr, L"ScrollBar", nullptr); bar;
       bar = FindWindowExW(f.H(), bar, L"ScrollBar", nullptr))
    if (IsWindowVisible(bar) && !(GetWindowLongPtrW(bar, GWL_STYLE) & SBS_VERT)) {
      RECT r{};
      GetWindowRect(bar, &r);
      client.bottom -= r.bottom - r.top;
    }
  const COLORREF window = ColorToRGB(clWindow);
  const int32_t middle = f.RowTop(5) + f.RowHeight() / 2, last = client.bottom - 2;
  test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-grid-last-row");
  EXPECT_NE(pixels.At(w - 1, middle), window);
  EXPECT_NE(pixels.At(2 * w - 1, middle), window);
  EXPECT_EQ(pixels.At(w - 1, last), window);
  EXPECT_EQ(pixels.At(2 * w - 1, last), window);
  // A fixed column keeps its line there.
  test::SetColumnFixed(t, 0, true);
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-grid-last-row-fixed");
  EXPECT_EQ(pixels.At(w - 1, last), pixels.At(w - 1, middle));
  EXPECT_NE(pixels.At(w - 1, last), window);
  EXPECT_EQ(pixels.At(2 * w - 1, last), window);
}

TEST(TreeEffects, TypedLettersFindTheNextRowInTheSameLetterCase) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  std::string treeKeys;
  bool treeSwallows = false;
  test::SearchAndRecordKeys(t, &treeKeys, &treeSwallows);
  // Row 1 differs from what is typed only in letter case: the search passes over it.
  test::SetCellText(t, 1, 0, "HOST 00001");
  test::SetCellText(t, 2, 0, "host 00002");
  test::Select(t, 0, true);
  auto type = [&](WPARAM key, wchar_t ch) {
    SendMessageW(f.H(), WM_KEYDOWN, key, 0);
    SendMessageW(f.H(), WM_CHAR, ch, 0);
    test::PumpPending();
  };
  type('H', L'h');
  EXPECT_EQ(test::FocusedRow(t), 2);
  type('O', L'o');
  EXPECT_EQ(test::FocusedRow(t), 2);
  EXPECT_EQ(test::SelectedRows(t), std::vector<int32_t>{2});
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-search-letter-case");
  const int32_t w = test::ColumnWidth(t, 0);
  auto highlighted = [&](int32_t shown) {
    return CountColor(pixels, RECT{0, f.RowTop(shown), w, f.RowTop(shown) + f.RowHeight()}, ColorToRGB(clHighlight));
  };
  EXPECT_EQ(highlighted(1), 0);
  EXPECT_GT(highlighted(2), 100);
}

// Something else drawn over the tree's whole window, frame included, without
// telling the window; and how many pixels of the frame still show it.
struct TFrameScribble {
  HWND Wnd;
  void Scribble() const {
    RECT window{};
    GetWindowRect(Wnd, &window);
    OffsetRect(&window, -window.left, -window.top);
    HDC dc = GetWindowDC(Wnd);
    HBRUSH brush = CreateSolidBrush(kPink);
    FillRect(dc, &window, brush);
    DeleteObject(brush);
    ReleaseDC(Wnd, dc);
    GdiFlush();
  }
  int32_t PinkOnFrame() const {
    const test::TPixels pixels = test::PixelsOnScreen(Wnd, true);
    int32_t n = 0;
    for (int32_t x = 0; x < pixels.Width; ++x) n += (pixels.At(x, 0) == kPink) + (pixels.At(x, pixels.Height - 1) == kPink);
    for (int32_t y = 0; y < pixels.Height; ++y) n += (pixels.At(0, y) == kPink) + (pixels.At(pixels.Width - 1, y) == kPink);
    return n;
  }
};

TEST(TreeEffects, TheBorderColourRedrawsTheFrame) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  const TFrameScribble frame{f.H()};
  frame.Scribble();
  ASSERT_GT(frame.PinkOnFrame(), 0);
  test::SetBorderColor(t, kOrange);
  test::PumpPending();
  EXPECT_EQ(frame.PinkOnFrame(), 0);
  // The same colour again redraws nothing.
  frame.Scribble();
  test::SetBorderColor(t, kOrange);
  test::PumpPending();
  EXPECT_GT(frame.PinkOnFrame(), 0);
  // (The screenshot redraws the whole form, the tree's frame with it.)
  test::SaveScreenshot(f.Form->Handle(), "tree-border-colour-frame");
}

// Switching visual styles on or off redraws the frame with the client area;
// writing the same paint options again redraws neither.
TEST(TreeEffects, ThemeAwareSwitchRedrawsTheFrame) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  const TFrameScribble frame{f.H()};
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    frame.Scribble();
    ASSERT_GT(frame.PinkOnFrame(), 0);
    test::SetThemeAware(t, on);
    test::PumpPending();
    EXPECT_EQ(frame.PinkOnFrame(), 0);
    frame.Scribble();
    test::SetThemeAware(t, on);
    test::PumpPending();
    EXPECT_GT(frame.PinkOnFrame(), 0);
  }
}

TEST(TreeEffects, ChangingTheScrollBarsCreatesTheWindowAnewWithTheBarsAsked) {
  TTreeForm f(3000);
  TBaseVirtualTree* t = f.T();
  test::SetColumnWidth(t, 0, 900);  // wider than the window: both bars are needed
  f.Repaint();
  // Windows of the tree's class created from now on.
  wchar_t className[64] = {};
  GetClassNameW(f.H(), className, 64);
  static std::wstring treeClass;
  static int32_t created = 0;
  treeClass = className;
  created = 0;
  HHOOK hook = SetWindowsHookExW(
      WH_CBT,
      [](int code, WPARAM w, LPARAM l) CALLBACK -> LRESULT {
        if (code == HCBT_CREATEWND) {
          wchar_t name[64] = {};
          GetClassNameW(reinterpret_cast<HWND>(w), name, 64);
          if (treeClass == name) ++created;
        }
        return CallNextHookEx(nullptr, code, w, l);
      },
      nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  const HWND before = f.H();
  auto barShown = [&](int32_t style) {
    for (HWND child = GetWindow(f.H(), GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      wchar_t name[32] = {};
      GetClassNameW(child, name, 32);
      if (_wcsicmp(name, L"SCROLLBAR") == 0 && (GetWindowLongW(child, GWL_STYLE) & SBS_VERT) == style)
        return IsWindowVisible(child) != FALSE;
    }
    return false;
  };
  EXPECT_TRUE(barShown(SBS_VERT));
  EXPECT_TRUE(barShown(SBS_HORZ));
  test::SetScrollBars(t, 2);  // vertical only
  test::PumpPending();
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(created, 1);
  EXPECT_NE(f.H(), before);
  EXPECT_TRUE(barShown(SBS_VERT));
  EXPECT_FALSE(barShown(SBS_HORZ));
  // The new window paints the rows.
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-scroll-bars-recreated");
  int32_t dark = 0;
  for (int32_t x = 0; x < 200; ++x) dark += Dark(pixels.At(x, f.RowTop(2) + f.RowHeight() / 2));
  EXPECT_GT(dark, 0);
}

TEST(TreeEffects, ASubclassPaintsItsCellsThroughDoPaintNode) {
  TTreeForm f(test::NewCellPaintingTree(30, kPink));
  TBaseVirtualTree* t = f.T();
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-do-paint-node");
  const int32_t w = test::ColumnWidth(t, 0);
  const RECT cell{w + 8, f.RowTop(3) + 2, 2 * w - 8, f.RowTop(4) - 2};
  EXPECT_EQ(CountColor(pixels, cell, kPink), (cell.right - cell.left) * (cell.bottom - cell.top));
  int32_t dark = 0;
  for (int32_t x = 0; x < 3 * w; ++x)
    for (int32_t yy = f.RowTop(3); yy < f.RowTop(4); ++yy) dark += Dark(pixels.At(x, yy));
  EXPECT_EQ(dark, 0);  // no text
}

TEST(TreeEffects, ASubclassPaintsButtonsLinesCheckBoxesImagesAndGridLinesItsOwnWay) {
  constexpr COLORREF kPurple = RGB(0x80, 0x10, 0xA0), kCyan = RGB(0x10, 0xC0, 0xC0);
  TTreeForm f(test::NewPrimitivePaintingTree(30, {kGreen, kOrange, kRed, kBlue, kPurple, kYellow, kPink, kBlue}));
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::AddChildren(t, 0, 2);  // row 0 has a button
  test::SetOption(t, test::TDemoOption::TreeLines, true);
  test::SetOption(t, test::TDemoOption::CheckSupport, true);
  test::AddCheckBoxes(t);
  test::UseImages(t);
  auto images = SquareImages({kCyan, kCyan});
  auto states = SquareImages({kCyan, kCyan});
  f.Window->SetImages(images.get(), states.get());
  test::SetGridLines(t, true, false);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-subclass-primitives");
  const int32_t w = test::ColumnWidth(t, 0), h = f.RowHeight();
  auto count = [&](int32_t shown, COLORREF color) {
    return CountColor(pixels, RECT{0, f.RowTop(shown), w, f.RowTop(shown) + h}, color);
  };
  // The button of row 0 is the subclass's square, and no glyph of the renderer.
  const int32_t button = test::ButtonSize(t);
  EXPECT_EQ(count(0, kGreen), button * button);
  EXPECT_EQ(count(1, kGreen), 0);
  // Row 10's check box is the subclass's square of the check image's size.
  EXPECT_GT(count(10, kOrange), 12 * 12);
  EXPECT_EQ(count(9, kOrange), 0);
  // Images: the subclass's red squares, none of the list's cyan.
  EXPECT_EQ(count(1, kRed), 16 * 16);           // normal image only (odd row)
  EXPECT_EQ(count(2, kRed), 2 * 16 * 16);       // state and normal image
  EXPECT_EQ(count(3, kRed), 2 * 16 * 16);       // the subclass's state image too
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(0), w, f.RowTop(20)}, kCyan), 0);
  // Tree lines: one bar per level along the whole row (grid line excepted).
  EXPECT_EQ(count(3, kBlue), 2 * (h - 1));
  // The base's grid line in the colour the subclass chose, along the cell's bottom.
  const auto grid = Span(pixels, f.RowTop(3) + h - 1, 0, w, kPurple);
  EXPECT_EQ(grid.first, 0);
  EXPECT_EQ(grid.second, w - 1);
  // Row 5 erased by the subclass: its colour right of the texts in every column.
  const int32_t w1 = test::ColumnWidth(t, 1), w2 = test::ColumnWidth(t, 2);
  const int32_t y5 = f.RowTop(5) + 1, y6 = f.RowTop(6) + 1;
  for (int32_t x0 : {w - 40, w + w1 - 40, w + w1 + w2 - 40})
    EXPECT_EQ(CountColor(pixels, RECT{x0, y5, x0 + 30, y5 + h - 3}, kYellow), 30 * (h - 3)) << x0;
  EXPECT_EQ(CountColor(pixels, RECT{0, f.RowTop(4), 3 * w, f.RowTop(5)}, kYellow), 0);
  // Row 6: the subclass's cell in column 1 only, under the base's text.
  EXPECT_EQ(CountColor(pixels, RECT{w + w1 - 40, y6, w + w1 - 10, y6 + h - 3}, kPink), 30 * (h - 3));
  EXPECT_EQ(CountColor(pixels, RECT{0, y6, w, y6 + h - 3}, kPink), 0);
  EXPECT_EQ(CountColor(pixels, RECT{w + w1, y6, w + w1 + w2, y6 + h - 3}, kPink), 0);
  int32_t text = 0;
  for (int32_t x = w; x < w + w1; ++x) text += Dark(pixels.At(x, f.RowTop(6) + h / 2));
  EXPECT_GT(text, 0);
}

TEST(TreeEffects, ExpandingAndCollapsingMoveTheRowsAndUncoverTheColumnsColours) {
  // What the window shows after each step of the animation, read off the screen.
  struct TShot {
    uint32_t Moved;  // pixels the rows below have moved so far
    test::TPixels Pixels;
    int32_t Paints;  // paints of the tree so far
  };
  std::vector<TShot> shots;
  uint32_t moved = 0;
  HWND window = nullptr;
  TVirtualTreeWindow* tree = nullptr;
  TTreeForm f(test::NewAnimationWatchingTree(30, [&](uint32_t, uint32_t size) {
    moved += size;
    if (window) shots.push_back({moved, test::PixelsOnScreen(window), tree->Painter().PaintCount()});
  }));
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetColumnColor(t, 0, kYellow);
  test::SetColumnColor(t, 1, kPink);
  test::SetColumnColor(t, 2, kGreen);
  test::AddChildren(t, 2, 3);
  test::SetAnimationDuration(t, 300);
  test::Select(t, 2, true);
  const test::TPixels before = f.Paint();
  const int32_t h = f.RowHeight(), bottom2 = f.RowTop(3);
  window = f.H();
  tree = f.Window;
  const int32_t paints = f.Window->Painter().PaintCount();
  // The real key: Right expands the focused row, with the animation.
  SendMessageW(f.H(), WM_KEYDOWN, VK_RIGHT, 0);
  window = nullptr;
  test::PumpPending();
  ASSERT_FALSE(shots.empty());
  EXPECT_LE(shots.back().Moved, static_cast<uint32_t>(3 * h));
  const int32_t w0 = test::ColumnWidth(t, 0), w1 = test::ColumnWidth(t, 1), w2 = test::ColumnWidth(t, 2);
  auto allOf = [&](const test::TPixels& pixels, RECT r, COLORREF color) {
    return CountColor(pixels, r, color) == (r.right - r.left) * (r.bottom - r.top);
  };
  for (const TShot& shot : shots) {
    const int32_t m = static_cast<int32_t>(shot.Moved);
    SCOPED_TRACE(m);
    // Only the pixels move: nothing of the tree is painted meanwhile.
    EXPECT_EQ(shot.Paints, paints);
    // The stripe the rows left is each column's colour, with no text in it.
    EXPECT_TRUE(allOf(shot.Pixels, RECT{0, bottom2, w0, bottom2 + m}, kYellow));
    EXPECT_TRUE(allOf(shot.Pixels, RECT{w0, bottom2, w0 + w1, bottom2 + m}, kPink));
    EXPECT_TRUE(allOf(shot.Pixels, RECT{w0 + w1, bottom2, w0 + w1 + w2, bottom2 + m}, kGreen));
    // Row 3's pixels have moved down by as much; the rows above stay.
    bool same = true;
    for (int32_t y = bottom2; y < bottom2 + h && y + m < before.Height; ++y)
      for (int32_t x = 0; x < w0 + w1 + w2; ++x) same = same && shot.Pixels.At(x, y + m) == before.At(x, y);
    EXPECT_TRUE(same);
    bool above = true;
    for (int32_t y = f.Header(); y < bottom2; ++y)
      for (int32_t x = 0; x < w0 + w1 + w2; ++x) above = above && shot.Pixels.At(x, y) == before.At(x, y);
    EXPECT_TRUE(above);
  }
  {
    const test::TPixels& mid = shots[shots.size() / 2].Pixels;
    TBGRABitmap shot(mid.Width, mid.Height, ColorFromRGB(0));
    for (int32_t y = 0; y < mid.Height; ++y)
      for (int32_t x = 0; x < mid.Width; ++x) {
        const COLORREF c = mid.At(x, y);
        shot.SetPixel(x, y, TBGRAPixel{GetBValue(c), GetGValue(c), GetRValue(c), 255});
      }
    test::SaveScreenshot(shot, "tree-expand-animation-step");
  }
  // Afterwards the children are painted where the stripe was.
  const test::TPixels after = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-expand-animation-done");
  int32_t dark = 0;
  for (int32_t x = 0; x < w0; ++x) dark += Dark(after.At(x, bottom2 + h / 2));
  EXPECT_GT(dark, 0);

  // Collapsing: the rows below the children move up over them, and the stripe
  // they uncover at the bottom takes the columns' colours.
  shots.clear();
  moved = 0;
  RECT client{};
  GetClientRect(f.H(), &client);
  const int32_t paintsBefore = f.Window->Painter().PaintCount();
  window = f.H();
  SendMessageW(f.H(), WM_KEYDOWN, VK_LEFT, 0);
  window = nullptr;
  test::PumpPending();
  ASSERT_FALSE(shots.empty());
  for (const TShot& shot : shots) {
    const int32_t m = static_cast<int32_t>(shot.Moved);
    SCOPED_TRACE(m);
    EXPECT_EQ(shot.Paints, paintsBefore);
    EXPECT_TRUE(allOf(shot.Pixels, RECT{0, client.bottom - m, w0, client.bottom}, kYellow));
    EXPECT_TRUE(allOf(shot.Pixels, RECT{w0, client.bottom - m, w0 + w1, client.bottom}, kPink));
    EXPECT_TRUE(allOf(shot.Pixels, RECT{w0 + w1, client.bottom - m, w0 + w1 + w2, client.bottom}, kGreen));
    // Row 3, below the children, has come up by as much.
    const int32_t row3 = bottom2 + 3 * h;
    bool same = true;
    for (int32_t y = row3; y < row3 + h; ++y)
      for (int32_t x = 0; x < w0 + w1 + w2; ++x) same = same && shot.Pixels.At(x, y - m) == after.At(x, y);
    EXPECT_TRUE(same);
  }
}

TEST(TreeEffects, ASubclassPaintsTheRubberBandItsOwnWay) {
  TTreeForm f(test::NewPrimitivePaintingTree(30, {kGreen, kRed, kRed, kBlue, kBlue, kYellow, kPink, kOrange}));
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::MultiSelect, true);
  test::SetOption(t, test::TDemoOption::FullRowSelect, false);
  const int32_t y0 = f.RowTop(2) + 5, y1 = f.RowTop(6) + 5;
  f.HoldRubberBand(60, y0, 450, y1);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-subclass-rubber-band");
  // The band's rectangle solid in the subclass's colour, over the rows and their texts; nothing outside.
  EXPECT_EQ(CountColor(pixels, RECT{60, y0, 450, y1}, kOrange), (450 - 60) * (y1 - y0));
  EXPECT_EQ(CountColor(pixels, RECT{0, y1 + 1, 600, y1 + 40}, kOrange), 0);
  EXPECT_EQ(CountColor(pixels, RECT{451, y0, 600, y1}, kOrange), 0);
  PostMessageW(f.H(), WM_LBUTTONUP, 0, MAKELPARAM(450, y1));
  test::PumpPending();
  EXPECT_EQ(test::SelectedRows(t), (std::vector<int32_t>{2, 3, 4, 5, 6}));
}

TEST(TreeEffects, ASubclassPaintsTheWindowThroughPaintPaintTreeAndItsHeaderStrip) {
  test::TWindowPaintControl control;
  TTreeForm f(test::NewWindowPaintingTree(30, &control));
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::SetHeaderBackground(t, kYellow);
  test::SetOption(t, test::TDemoOption::FullRowSelect, true);
  test::Select(t, 2, true);
  const int32_t width = test::ClientWidth(t), header = f.Header();
  ASSERT_GT(header, 0);
  const int32_t mid2 = f.RowTop(2) + f.RowHeight() / 2, mid4 = f.RowTop(4) + f.RowHeight() / 2;
  test::TPixels pixels = f.Paint();
  EXPECT_GT(control.PaintTreeCalls, 0);
  const COLORREF selected = pixels.At(width - 20, mid2), plain = pixels.At(width - 20, mid4);
  EXPECT_NE(selected, plain);
  EXPECT_EQ(CountColor(pixels, RECT{0, header, width, header + 12}, kYellow), 0);
  // The window's rows come through the subclass's PaintTree: without the selection there, row 2 is plain.
  control.NoSelection = true;
  pixels = f.Paint();
  EXPECT_EQ(pixels.At(width - 20, mid2), plain);
  control.NoSelection = false;
  // The header's strip 12 px lower: the header paints there and the rows stay out of it.
  control.HeaderExtra = 12;
  pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-subclass-header-strip");
  // Right of the last column the strip's background (the cells draw their own faces).
  const int32_t last = test::ColumnClientLeft(t, 2) + test::ColumnWidth(t, 2);
  ASSERT_LT(last, width - 10);
  EXPECT_EQ(CountColor(pixels, RECT{last, 0, width, header + 12}, kYellow), (width - last) * (header + 12));
  EXPECT_EQ(CountColor(pixels, RECT{0, header + 12, width, header + 40}, kYellow), 0);
  control.HeaderExtra = 0;
  // The window's paint is the subclass's Paint: all of it in the subclass's colour.
  control.Fill = kPink;
  pixels = f.Paint();
  EXPECT_EQ(CountColor(pixels, RECT{0, 0, width, 300}, kPink), width * 300);
  control.Fill = CLR_INVALID;
}

// An OnPaintText handler's bold font reaches the tree's CanvasFontChanged; the
// text is measured again only when the tree hears of it: the static text after
// it moves by the bold text's extra width.
TEST(TreeEffects, ACanvasFontChangeDuringTheTextReachesTheTree) {
  test::TWindowPaintControl control;
  TTreeForm f(test::NewWindowPaintingTree(30, &control));
  TBaseVirtualTree* t = f.T();
  test::SetStaticText(t, "static");
  test::BoldTextOf(t, 0, kBlue);
  const int32_t top = f.RowTop(1), bottom = top + f.RowHeight(), right = test::ColumnClientLeft(t, 0) + test::ColumnWidth(t, 0);
  auto rightmostBlue = [&](const test::TPixels& pixels) {
    int32_t found = -1;
    for (int32_t y = top; y < bottom; ++y)
      for (int32_t x = 0; x < right; ++x)
        if (pixels.At(x, y) == kBlue) found = std::max(found, x);
    return found;
  };
  control.FontChanges = 0;
  const int32_t heard = rightmostBlue(f.Paint());
  EXPECT_GT(control.FontChanges, 0);
  control.HearFontChanges = false;
  const int32_t unheard = rightmostBlue(f.Paint());
  test::SaveScreenshot(f.Form->Handle(), "tree-font-change-unheard");
  ASSERT_GT(unheard, 0);
  EXPECT_GT(heard, unheard);
}

// A check image from the check-image list that a subclass paints ghosted is
// shadowed: every pixel half way between the plain image and the row's colour.
TEST(TreeEffects, AGhostedCheckImageFromTheListIsShadowed) {
  test::TWindowPaintControl control;
  TTreeForm f(test::NewWindowPaintingTree(30, &control));
  TBaseVirtualTree* t = f.T();
  test::SetOption(t, test::TDemoOption::CheckSupport, true);
  test::AddCheckBoxes(t);
  f.Window->SetCheckImageKind(test::LightCheckImages());
  const COLORREF window = ColorToRGB(clWindow);
  const int32_t size = 16, left = test::Indent(t) + test::Margin(t);
  const test::TPixels plain = f.Paint();
  control.GhostedChecks = true;
  const test::TPixels ghosted = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-ghosted-checks");
  control.GhostedChecks = false;
  int32_t inked = 0, changed = 0;
  for (int32_t row = 10; row < 17; ++row) {
    const int32_t top = f.RowTop(row) + (f.RowHeight() - size) / 2;
    for (int32_t y = top; y < top + size; ++y)
      for (int32_t x = left; x < left + size; ++x) {
        const COLORREF n = plain.At(x, y), g = ghosted.At(x, y);
        inked += n != window;
        changed += n != g;
        auto half = [](int a, int b) { return (a + b) / 2; };
        EXPECT_NEAR(GetRValue(g), half(GetRValue(n), GetRValue(window)), 2) << "row " << row << " at " << x << "," << y;
        EXPECT_NEAR(GetGValue(g), half(GetGValue(n), GetGValue(window)), 2) << "row " << row << " at " << x << "," << y;
        EXPECT_NEAR(GetBValue(g), half(GetBValue(n), GetBValue(window)), 2) << "row " << row << " at " << x << "," << y;
      }
  }
  EXPECT_GT(inked, 7 * size);
  EXPECT_GT(changed, inked / 2);
}

TEST(TreeEffects, TransparentImagePixelsShowTheTreesColourUnlessTheNodeIsSelected) {
  TTreeForm f(30);
  TBaseVirtualTree* t = f.T();
  test::SetThemeAware(t, false);
  test::UseImages(t);
  test::SetRowBands(t, kYellow, kYellow);
  // Image 0 and 1: red on the left half, transparent on the right.
  auto images = std::make_unique<TImageList>(16, 16);
  for (int i = 0; i < 2; ++i) {
    TBGRABitmap half(16, 16, ColorFromRGB(Hex(kRed)));
    for (int32_t yy = 0; yy < 16; ++yy)
      for (int32_t x = 8; x < 16; ++x) half.SetPixel(x, yy, TBGRAPixel{});
    images->Add(half);
  }
  f.Window->SetImages(images.get());
  test::Select(t, 4, true);
  const test::TPixels pixels = f.Paint();
  test::SaveScreenshot(f.Form->Handle(), "tree-image-background");
  auto transparentHalf = [&](int32_t shown) {
    const int32_t y = f.RowTop(shown) + f.RowHeight() / 2;
    const auto red = Span(pixels, y, 0, 120, kRed);
    EXPECT_EQ(red.second - red.first + 1, 8);
    return pixels.At(red.second + 4, y);
  };
  EXPECT_EQ(transparentHalf(2), ColorToRGB(clWindow));  // the tree's colour, not the band's
  EXPECT_EQ(transparentHalf(4), ColorToRGB(clHighlight));  // selected: the selection shows through
}

}  // namespace
}  // namespace lorimand

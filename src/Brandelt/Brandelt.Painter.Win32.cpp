#include "Brandelt/Brandelt.Painter.h"

#include <uxtheme.h>
#include <vsstyle.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "Brandelt/Brandelt.Blend.h"
#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Icons.h"
#include "Brandelt/Brandelt.Rendering.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.ImageList.h"

namespace lorimand {

// What one PaintTree call paints (bit n = member n).
enum TVTCellPaintOption : uint8_t {
  cpoColumnColor, cpoFocusRect, cpoSelection, cpoDropMark, cpoGridLines, cpoMainColumnOnly, cpoSelectedOnly
};
using TVTCellPaintOptions = TEnumSet<TVTCellPaintOption, uint8_t>;

namespace {

// Signed client coordinates of a mouse message.
int32_t XOf(LPARAM l) { return static_cast<int16_t>(LOWORD(l)); }
int32_t YOf(LPARAM l) { return static_cast<int16_t>(HIWORD(l)); }

RECT ToRECT(const TRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }
TRect ToTRect(const RECT& r) { return TRect{r.left, r.top, r.right, r.bottom}; }

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<size_t>(std::max(n, 0)), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), n);
  return result;
}

void DrawTextUtf8(HDC dc, std::string_view text, RECT r, UINT format) {
  const std::wstring wide = Wide(text);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format);
}

// A text drawn after its bitmap was mirrored for right-to-left layout: its
// place (and clipping) in the unmirrored bitmap, its format, colour and font.
struct TDeferredText {
  std::wstring Text;
  RECT Box{};
  RECT Clip{};
  UINT Format = 0;
  COLORREF Color = 0;
  HFONT Font = nullptr;
};

// Draws a text now, or (right to left) keeps it for after the mirroring.
void DrawOrDefer(HDC dc, std::vector<TDeferredText>* deferred, std::wstring text, const RECT& box, UINT format,
                 const RECT* clip = nullptr) {
  if (!deferred) {
    RECT r = box;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
    return;
  }
  deferred->push_back(TDeferredText{std::move(text), box, clip ? *clip : RECT{LONG_MIN / 2, LONG_MIN / 2, LONG_MAX / 2, LONG_MAX / 2},
                                    format, GetTextColor(dc), static_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT))});
}

// Right to left: the bitmap's pixels between Left and Right (logical x; the
// bitmap's first column is at Origin) reversed in each row, then the kept texts
// drawn at their mirrored places (x from Left + Right - r to Left + Right - l),
// left and right alignment swapped.
void MirrorAndDrawTexts(HDC dc, const TDibRows& rows, int32_t height, int32_t left, int32_t right, int32_t origin,
                        std::vector<TDeferredText>& texts) {
  GdiFlush();
  const int32_t first = std::clamp(left - origin, 0, rows.Width), last = std::clamp(right - origin, 0, rows.Width);
  for (int32_t y = 0; y < std::min(height, rows.Height); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(rows.Row(y));
    std::reverse(row + first, row + last);
  }
  const int saved = SaveDC(dc);
  for (const TDeferredText& t : texts) {
    SelectObject(dc, t.Font);
    SetTextColor(dc, t.Color);
    SelectClipRgn(dc, nullptr);
    RECT clip{left + right - t.Clip.right, t.Clip.top, left + right - t.Clip.left, t.Clip.bottom};
    if (t.Clip.right < LONG_MAX / 2) IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    RECT box{left + right - t.Box.right, t.Box.top, left + right - t.Box.left, t.Box.bottom};
    UINT format = t.Format | DT_RTLREADING;
    if ((t.Format & (DT_CENTER | DT_RIGHT)) == 0) format |= DT_RIGHT;  // DT_LEFT is 0
    else if (t.Format & DT_RIGHT) format &= ~static_cast<UINT>(DT_RIGHT);
    DrawTextW(dc, t.Text.c_str(), static_cast<int>(t.Text.size()), &box, format);
  }
  RestoreDC(dc, saved);
  texts.clear();
}

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  const COLORREF old = SetDCBrushColor(dc, color);
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetDCBrushColor(dc, old);
}

// A rectangle with rounded corners (radius 0: square) in a brush and a pen colour.
void FillRounded(HDC dc, const RECT& r, int radius, COLORREF brushColor, COLORREF penColor) {
  if (radius <= 0 && brushColor == penColor) {
    FillSolid(dc, r, brushColor);
    return;
  }
  const int saved = SaveDC(dc);
  HBRUSH brush = CreateSolidBrush(brushColor);
  HPEN pen = CreatePen(PS_SOLID, 1, penColor);
  SelectObject(dc, brush);
  SelectObject(dc, pen);
  RoundRect(dc, r.left, r.top, r.right, r.bottom, radius, radius);
  RestoreDC(dc, saved);
  DeleteObject(brush);
  DeleteObject(pen);
}

int32_t Scaled(int32_t value, int32_t ppi) { return static_cast<int32_t>(std::lround(value * ppi / 96.0)); }

TShiftState ShiftFromKeys(WPARAM mouseKeys, bool fromMouse) {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  if (fromMouse) {
    if (mouseKeys & MK_LBUTTON) s.Include(ssLeft);
    if (mouseKeys & MK_RBUTTON) s.Include(ssRight);
    if (mouseKeys & MK_MBUTTON) s.Include(ssMiddle);
    if (mouseKeys & MK_SHIFT) s.Include(ssShift);
    if (mouseKeys & MK_CONTROL) s.Include(ssCtrl);
  }
  return s;
}

}  // namespace

// The row bitmap of one PaintTree call: a top-down 32-bit DIB section as wide as
// the painted window and as high as the tallest row so far; its window origin is
// the window's left edge, so cells paint in absolute x.
struct TTreePainter::TRowBitmap {
  HDC DC = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ OldBitmap = nullptr;
  TDibRows Rows;
  int32_t Origin = 0;
  // Right to left: the texts of the row being painted, drawn after mirroring.
  std::vector<TDeferredText> Texts;
  bool RightToLeft = false;
  std::vector<TDeferredText>* Deferred() { return RightToLeft ? &Texts : nullptr; }
  // Mirrors the painted rows (x from Origin to Origin + width) and draws the kept texts.
  void Mirror(int32_t height) { Mirror(Origin, Origin + Rows.Width, height); }
  // Mirrors x from Left to Right only (one cell laid out right to left).
  void Mirror(int32_t Left, int32_t Right, int32_t height) {
    MirrorAndDrawTexts(DC, Rows, height, Left, Right, Origin, Texts);
  }

  // Width: the bitmap's, from origin on (at least the painted window's).
  TRowBitmap(HDC reference, int32_t origin, int32_t width)
      : DC(CreateCompatibleDC(reference)), Origin(origin), Width(width) {}
  const int32_t Width;
  ~TRowBitmap() {
    if (OldBitmap) SelectObject(DC, OldBitmap);
    if (Bitmap) DeleteObject(Bitmap);
    if (DC) DeleteDC(DC);
  }
  TRowBitmap(const TRowBitmap&) = delete;
  TRowBitmap& operator=(const TRowBitmap&) = delete;

  // Never shrinks during a call; resized only when a taller row comes.
  bool Ensure(int32_t height) {
    const int32_t width = Width;
    if (!DC) return false;
    if (Bitmap && width == Rows.Width && height <= Rows.Height) return true;
    const int32_t rows = std::max(height, Rows.Height);
    void* bits = nullptr;
    HBITMAP bitmap = CreateTopDownDib(DC, width, rows, bits).release();
    if (!bitmap) return false;
    HGDIOBJ old = SelectObject(DC, bitmap);
    if (!OldBitmap) OldBitmap = old;
    if (Bitmap) DeleteObject(Bitmap);
    Bitmap = bitmap;
    Rows = TDibRows{static_cast<uint8_t*>(bits), width, rows};
    SetWindowOrgEx(DC, Origin, 0, nullptr);
    SetBkMode(DC, TRANSPARENT);
    return true;
  }

  // Writes one pixel at a logical position straight into the bitmap (after GdiFlush).
  void Pixel(int32_t x, int32_t y, COLORREF c) {
    x -= Origin;
    if (x < 0 || y < 0 || x >= Rows.Width || y >= Rows.Height) return;
    auto* p = reinterpret_cast<uint32_t*>(Rows.Row(y)) + x;
    *p = (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) | GetBValue(c);
  }
};

// The per-cell values of one painting step.
struct TTreePainter::TCellPaint {
  PVirtualNode Node = nullptr;
  TColumnIndex Column = NoColumn;
  RECT CellRect{};
  RECT ContentRect{};
  TVTCellPaintOptions Options;
  int32_t WindowLeft = 0;
  int32_t RowWidth = 0;
  bool LastColumn = false;
};

// ---------------------------------------------------------------------------

TTreePainter::TTreePainter(TBaseVirtualTree& Tree, TVTPlatform& Platform)
    : FTree(Tree), FPlatform(Platform), FRenderer(std::make_unique<TTreeRenderer>(bsRectangle, 9, 1.0)) {
  FTree.SetPlatform(&FPlatform);
  // Node pointers the window keeps are forgotten when their node goes; the
  // application's own handler, set before, still runs, and comes back at the end.
  FPreviousFreeNode = std::move(FTree.OnFreeNode);
  FTree.OnFreeNode = [this](TBaseVirtualTree* sender, PVirtualNode node) {
    if (OnNodeFreed) OnNodeFreed(node);
    if (FPreviousFreeNode) FPreviousFreeNode(sender, node);
  };
}

// A themed header item's face is drawn once per state and height, 48 pixels wide,
// and then copied: its left and right 16 columns as they are, the middle ones
// stretched (header items vary only from top to bottom between their ends).
// Drawing a visual-styles part over a wide rectangle is slow under some systems.
struct TTreePainter::THeaderFaces {
  static constexpr int32_t Width = 48, End = 16;
  uint64_t Identity = 0;
  int32_t Height = 0;
  HDC DC = CreateCompatibleDC(nullptr);
  std::array<HBITMAP, 8> Faces{};
  ~THeaderFaces() {
    Clear();
    if (DC) DeleteDC(DC);
  }
  void Clear() {
    for (HBITMAP& b : Faces)
      if (b) {
        DeleteObject(b);
        b = nullptr;
      }
  }
};

void TTreePainter::DrawHeaderFace(HDC DC, int32_t State, const RECT& R) {
  const int32_t w = R.right - R.left, h = R.bottom - R.top;
  constexpr int32_t faceWidth = THeaderFaces::Width, end = THeaderFaces::End;
  if (!FHeaderFaces) FHeaderFaces = std::make_unique<THeaderFaces>();
  THeaderFaces& faces = *FHeaderFaces;
  const uint64_t identity = TreeThemeIdentity(TTreeThemedPart::Header);
  if (w < 2 * end || h <= 0 || State < 0 || State >= static_cast<int32_t>(faces.Faces.size()) || !faces.DC) {
    DrawTreeThemedPart(DC, TTreeThemedPart::Header, HP_HEADERITEM, State, {R.left, R.top, R.right, R.bottom});
    return;
  }
  if (faces.Identity != identity || faces.Height != h) {
    faces.Clear();
    faces.Identity = identity;
    faces.Height = h;
  }
  HBITMAP& face = faces.Faces[static_cast<size_t>(State)];
  if (!face) {
    void* bits = nullptr;
    face = CreateTopDownDib(faces.DC, faceWidth, h, bits).release();
    if (!face) {
      DrawTreeThemedPart(DC, TTreeThemedPart::Header, HP_HEADERITEM, State, {R.left, R.top, R.right, R.bottom});
      return;
    }
    HGDIOBJ old = SelectObject(faces.DC, face);
    DrawTreeThemedPart(faces.DC, TTreeThemedPart::Header, HP_HEADERITEM, State, {0, 0, faceWidth, h});
    SelectObject(faces.DC, old);
  }
  HGDIOBJ old = SelectObject(faces.DC, face);
  BitBlt(DC, R.left, R.top, end, h, faces.DC, 0, 0, SRCCOPY);
  const int oldMode = SetStretchBltMode(DC, COLORONCOLOR);
  StretchBlt(DC, R.left + end, R.top, w - 2 * end, h, faces.DC, end, 0, faceWidth - 2 * end, h, SRCCOPY);
  SetStretchBltMode(DC, oldMode);
  BitBlt(DC, R.right - end, R.top, end, h, faces.DC, faceWidth - end, 0, SRCCOPY);
  SelectObject(faces.DC, old);
}

TTreePainter::~TTreePainter() {
  FTree.SetPlatform(nullptr);
  FTree.OnFreeNode = std::move(FPreviousFreeNode);
}

uint8_t TTreePainter::FixedScrollBars() const {
  switch (const_cast<TBaseVirtualTree&>(FTree).ScrollBarOptions().ScrollBars()) {
    case ssHorizontal: return 1;
    case ssVertical: return 2;
    case ssBoth: return 3;
    default: return 0;
  }
}

bool TTreePainter::ContextMenuAllowed(POINT P) {
  FTree.DoStateChange({}, {tsClearPending, tsDragPending});
  if (FTree.Header().InHeader(TPoint{P.x, P.y})) return false;
  return !FTree.TreeStates().Contains(tsPopupMenuShown);
}

bool TTreePainter::RubberBandShown() const {
  const TVirtualTreeStates states = FTree.TreeStates();
  return states.ContainsAny({tsDrawSelPending, tsDrawSelecting}) && states.Contains(tsLeftButtonDown) &&
         !FTree.SelectRect().IsEmpty();
}

void TTreePainter::PaintSelectionRectangle(TRowBitmap& Row, int32_t Top, int32_t Height,
                                           const TTreePaintEnvironment& Env) {
  // The band in the row bitmap's coordinates: x absolute, y from the band's top.
  TRect s = FTree.SelectRect();
  s.Offset(0, -Top);
  RECT band{s.Left, s.Top, s.Right, s.Bottom};
  const RECT target{Row.Origin, 0, Row.Origin + Row.Rows.Width, Height};
  RECT inside{};
  if (!IntersectRect(&inside, &band, &target)) return;
  TVTColors& colors = FTree.Colors();
  if (FTree.DrawSelectionMode() == smBlendedRectangle || FTree.TreeStates().Contains(tsUseThemes)) {
    GdiFlush();
    BlendRows(Row.Rows, Row.Rows, inside.left - Row.Origin, inside.top, inside.right - Row.Origin, inside.bottom, 0, 0,
              bmConstantAlphaAndColor, FTree.SelectionBlendFactor(),
              Env.ResolveColor(colors.Get(TVTColors::SelectionRectangleBlendColor)));
    HBRUSH brush = CreateSolidBrush(Env.ResolveColor(colors.Get(TVTColors::SelectionRectangleBorderColor)));
    FrameRect(Row.DC, &band, brush);
    DeleteObject(brush);
  } else {
    const COLORREF oldText = SetTextColor(Row.DC, RGB(255, 255, 255));
    const COLORREF oldBack = SetBkColor(Row.DC, RGB(0, 0, 0));
    DrawFocusRect(Row.DC, &band);
    SetTextColor(Row.DC, oldText);
    SetBkColor(Row.DC, oldBack);
  }
}

TThemeMode TTreePainter::GlyphTheme() const { return FRenderer->Theme; }

int32_t TTreePainter::HeaderHeight() const { return FTree.HeaderHeightShown(); }

bool TTreePainter::WantsFullRepaintOnResize() const {
  return const_cast<TBaseVirtualTree&>(FTree).TreeOptions().MiscOptions().Contains(toFullRepaintOnResize);
}

void TTreePainter::WindowCreated(int32_t PixelsPerInch) {
  // Visual styles when the system has them on and the tree wants them.
  if (IsAppThemed() && FTree.TreeOptions().PaintOptions().Contains(toThemeAware))
    FTree.DoStateChange({tsUseThemes});
  else
    FTree.DoStateChange({}, {tsUseThemes});
  UpdateElementSizes(PixelsPerInch);
  FTree.WMSize();  // ranges and scroll bars for the new window
}

void TTreePainter::WindowDestroying() {
  FTree.InterruptValidation();
  FPlatform.KillTimer(tkChange);
  FPlatform.KillTimer(tkStructureChange);
}

void TTreePainter::UpdateElementSizes(int32_t PixelsPerInch) {
  const int32_t check = CheckImageSize(PixelsPerInch);
  FTree.SetImageSize(iiCheck, TSize{check, check});
  auto listSize = [&](TImageList* list) {
    if (!list) return TSize{};
    const int32_t w = list->WidthForPpi(PixelsPerInch);
    return TSize{w, list->Width() > 0 ? w * list->Height() / list->Width() : w};
  };
  FTree.SetImageSize(iiNormal, listSize(Images));
  FTree.SetImageSize(iiState, listSize(StateImages));
  // 13 pixels at 96 DPI, scaled, made odd.
  int32_t button = Scaled(13, PixelsPerInch);
  if (button % 2 == 0) --button;
  FTree.SetButtonSize(button);
}

std::string TTreePainter::CellText(PVirtualNode Node, TColumnIndex Column) {
  if (OnGetCellText) return OnGetCellText(Node, Column);
  if (auto* strings = dynamic_cast<TCustomVirtualStringTree*>(&FTree)) return strings->Text(Node, Column);
  return {};
}

int32_t TTreePainter::CheckImageSize(int32_t PixelsPerInch) const {
  if (TImageList* list = CheckImageListFor(FTree.CheckImageKind()))
    return list->WidthForPpi(PixelsPerInch);
  if (FTree.CheckImageKind() == ckSystem) return Scaled(16, PixelsPerInch);
  return 0;
}

// The check image number of a node by check type, state, enabled and hot.
int32_t TTreePainter::CheckImageIndex(PVirtualNode Node, bool TreeEnabled) const {
  if (!Node || Node->CheckType == ctNone) return -1;
  const bool disabled = Node->States.Contains(vsDisabled) || !TreeEnabled;
  const bool hot = Node == FTree.HotNode();
  const bool radio = Node->CheckType == ctRadioButton;
  int32_t base;  // the normal look; +1 hot, +2 pressed, +3 disabled
  switch (Node->CheckState) {
    case csUncheckedNormal:
    case csUncheckedPressed: base = radio ? 1 : 9; break;
    case csCheckedNormal:
    case csCheckedPressed: base = radio ? 5 : 13; break;
    default: base = 17; break;  // mixed: the check box's mixed images, for radio buttons too
  }
  const bool pressed = Node->CheckState == csUncheckedPressed || Node->CheckState == csCheckedPressed ||
                       Node->CheckState == csMixedPressed;
  if (disabled) return base + 3;
  if (pressed) return base + 2;
  return hot ? base + 1 : base;
}

// ---------------------------------------------------------------------------
// Painting

void TTreePainter::PaintWindow(HDC DC, const RECT& Update, const TTreePaintEnvironment& Env) {
  FTree.ProcessStateMessages();  // what the background validator asked for meanwhile
  FScale = std::max(1.0, static_cast<double>(static_cast<float>(Env.PixelsPerInch / 96.0)));
  FRenderer->SetScale(FScale);
  FRenderer->Theme = IsDarkMode() ? tmDark : tmLight;
  FRenderer->ButtonStyle = FTree.ButtonStyle();
  if (IsRectEmpty(&Update)) return;
  const int32_t headerHeight = FTree.HeaderHeightShown();
  RECT r = Update;
  POINT target{r.left, r.top};
  if (headerHeight > 0) {
    const TRect header = FTree.Header().HeaderRect();
    RECT h = ToRECT(header), overlap{};
    if (IntersectRect(&overlap, &h, &Update)) PaintHeader(DC, ToTRect(overlap), Env);
    if (r.top < header.Bottom) {
      r.top = header.Bottom;
      target.y = header.Bottom;
    }
  }
  if (r.bottom <= r.top) return;
  // Client to absolute tree coordinates: below the header, plus the scroll.
  const int32_t dx = FTree.EffectiveOffsetX(), dy = -FTree.OffsetY() - headerHeight;
  const uint8_t all = TVTCellPaintOptions{cpoColumnColor, cpoFocusRect, cpoSelection, cpoDropMark, cpoGridLines}.ToBits();
  const int32_t fixedWidth = FTree.Header().Columns().GetVisibleFixedWidth();
  if (fixedWidth <= 0) {
    const TRect window{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    PaintTree(DC, window, TPoint{target.x, target.y}, all, Env);
    return;
  }
  // Fixed columns scroll vertically but not horizontally; the others scroll behind them.
  if (r.left < fixedWidth) {
    const int32_t right = std::min<int32_t>(r.right, fixedWidth);
    PaintTree(DC, TRect{r.left, r.top + dy, right, r.bottom + dy}, TPoint{r.left, target.y}, all, Env);
  }
  if (r.right > fixedWidth) {
    const int32_t left = std::max<int32_t>(r.left, fixedWidth);
    PaintTree(DC, TRect{left + dx, r.top + dy, r.right + dx, r.bottom + dy}, TPoint{left, target.y}, all, Env);
  }
}

namespace {
// The x range of a row bitmap: the window, widened to the whole of every
// right-to-left cell that reaches into it.
std::pair<int32_t, int32_t> RowSpan(TBaseVirtualTree& Tree, const TRect& Window, int32_t PaintWidth) {
  int32_t left = Window.Left, right = Window.Right;
  auto cover = [&](int32_t l, int32_t r) {
    if (r <= Window.Left || l >= Window.Right) return;
    left = std::min(left, l);
    right = std::max(right, r);
  };
  TVirtualTreeColumns& columns = Tree.Header().Columns();
  if (columns.Count() == 0 && Tree.BiDiMode() == bdRightToLeft) cover(0, PaintWidth);
  for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c))
    if (columns[c]->BiDiMode() == bdRightToLeft) cover(columns[c]->Left(), columns[c]->Left() + columns[c]->Width());
  return {left, right};
}
}  // namespace

void TTreePainter::PaintTree(HDC Target, const TRect& Window, TPoint TargetPoint, uint8_t OptionBits,
                             const TTreePaintEnvironment& Env) {
  if (FPainting || Window.IsEmpty()) return;
  FPainting = true;
  const int saved = SaveDC(Target);
  try {
    auto options = TVTCellPaintOptions::FromBits(OptionBits);
    // Right to left, the client x range [a, b) lands at [MirrorRight - b, MirrorRight - a).
    const int32_t targetX = Env.RightToLeft ? Env.MirrorRight - TargetPoint.X - Window.Width() : TargetPoint.X;
    IntersectClipRect(Target, targetX, TargetPoint.Y, targetX + Window.Width(), TargetPoint.Y + Window.Height());
    const TVTPaintOptions paint = FTree.TreeOptions().PaintOptions();
    if (paint.Contains(toAlwaysHideSelection) || (!Env.Focused && paint.Contains(toHideSelection)))
      options.Exclude(cpoSelection);
    if (paint.Contains(toHideFocusRect)) options.Exclude(cpoFocusRect);
    const int32_t paintWidth = std::max(FTree.RangeX(), FTree.ClientWidth());

    // A cell laid out right to left is painted whole, then mirrored: the row
    // bitmap reaches over the window to the ends of those cells.
    const auto [rowLeft, rowRight] = RowSpan(FTree, Window, paintWidth);
    TRowBitmap row(Target, rowLeft, rowRight - rowLeft);
    row.RightToLeft = Env.RightToLeft;
    const bool rubberBand = RubberBandShown();
    int32_t rows = 0;
    int32_t y = TargetPoint.Y;
    const int32_t bottom = TargetPoint.Y + Window.Height();
    uint32_t nodeTop = 0;
    // The first row by position through the position cache, not by walking from the top.
    PVirtualNode node =
        Window.Top >= 0 ? FTree.GetNodeAtPosition(static_cast<uint32_t>(Window.Top), nodeTop) : nullptr;
    if (node) y -= Window.Top - static_cast<int32_t>(nodeTop);
    SelectObject(Target, Env.Font);
    while (node && y < bottom) {
      const int32_t height = std::max<int32_t>(1, node->NodeHeight);
      if (!row.Ensure(height)) break;
      SelectObject(row.DC, Env.Font);
      PaintRow(row, node, Window, options.ToBits(), paintWidth, Env);
      if (rubberBand) PaintSelectionRectangle(row, Window.Top + (y - TargetPoint.Y), height, Env);
      if (row.RightToLeft) row.Mirror(height);
      // Each row reaches the target in one block copy.
      BitBlt(Target, targetX, y, Window.Width(), height, row.DC, Window.Left, 0, SRCCOPY);
      y += height;
      ++rows;
      node = FTree.GetNextVisible(node);
    }
    FLastPaintedRows = rows;
    ++FPaintCount;
    if (y < bottom) PaintEmptyArea(row, Target, Window, TPoint{targetX, TargetPoint.Y}, y, Env, rubberBand);
    // An empty tree shows its message, centred on one line, in the grey text colour.
    if (FTree.RootNode()->ChildCount == 0 && !FTree.EmptyListMessage().empty()) {
      SetBkMode(Target, TRANSPARENT);
      SetTextColor(Target, Env.GrayTextColor);
      const RECT box{targetX, TargetPoint.Y, targetX + Window.Width(), TargetPoint.Y + Window.Height()};
      DrawTextUtf8(Target, FTree.EmptyListMessage(), box,
                   DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | (Env.RightToLeft ? DT_RTLREADING : 0));
    }
  } catch (...) {
    RestoreDC(Target, saved);
    FPainting = false;
    throw;
  }
  RestoreDC(Target, saved);
  FPainting = false;
}

void TTreePainter::PaintEmptyArea(TRowBitmap& Row, HDC Target, const TRect& Window, TPoint TargetPoint, int32_t Top,
                                  const TTreePaintEnvironment& Env, bool RubberBand) {
  const int32_t height = TargetPoint.Y + Window.Height() - Top;
  if (height <= 0 || !Row.Ensure(height)) return;
  FillSolid(Row.DC, RECT{Window.Left, 0, Window.Right, height}, Env.BackgroundColor);
  const TVTPaintOptions paint = FTree.TreeOptions().PaintOptions();
  TVirtualTreeColumns& columns = FTree.Header().Columns();
  if (paint.Contains(toShowVertGridLines) && paint.Contains(toFullVertGridLines)) {
    const COLORREF grid = Env.ResolveColor(FTree.Colors().Get(TVTColors::GridLineColor));
    const TColumnIndex last = columns.GetLastVisibleColumn();
    for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c)) {
      if (c == last && FTree.Header().Options().Contains(hoAutoResize)) break;
      const int32_t right = columns[c]->Left() + columns[c]->Width();
      FillSolid(Row.DC, RECT{right - 1, 0, right, height}, grid);
    }
  }
  if (RubberBand) PaintSelectionRectangle(Row, Window.Top + (Top - TargetPoint.Y), height, Env);
  if (Row.RightToLeft) Row.Mirror(height);
  BitBlt(Target, TargetPoint.X, Top, Window.Width(), height, Row.DC, Window.Left, 0, SRCCOPY);
}

void TTreePainter::PaintRow(TRowBitmap& Row, PVirtualNode Node, const TRect& Window, uint8_t OptionBits,
                            int32_t PaintWidth, const TTreePaintEnvironment& Env) {
  const auto options = TVTCellPaintOptions::FromBits(OptionBits);
  HDC dc = Row.DC;
  const int32_t height = Node->NodeHeight;
  const TVTPaintOptions paint = FTree.TreeOptions().PaintOptions();
  const TVTSelectionOptions selection = FTree.TreeOptions().SelectionOptions();
  TVTColors& colors = FTree.Colors();
  // The row: all rows of one top-level subtree share the band colour of its root index.
  COLORREF background = Env.BackgroundColor;
  PVirtualNode top = Node;
  while (top->Parent && top->Parent != FTree.RootNode()) top = top->Parent;
  const TColor band = FTree.GetRootIndex(top) % 2 == 0 ? colors.Get(TVTColors::OddRowColor)
                                                        : colors.Get(TVTColors::EvenRowColor);
  if (band != clNone) background = Env.ResolveColor(band);
  FillSolid(dc, RECT{Window.Left, 0, Window.Right, height}, background);
  const bool focusedLook = Env.Focused || paint.Contains(toPopupMode);
  if (options.Contains(cpoSelection) && selection.Contains(toFullRowSelect) && FTree.Selected(Node) &&
      !paint.Contains(toUseBlendedSelection)) {
    RECT r{0, 0, PaintWidth, height};
    if (paint.Contains(toShowHorzGridLines)) --r.bottom;
    FillRounded(dc, r, FTree.SelectionCurveRadius(),
                Env.ResolveColor(colors.Get(focusedLook ? TVTColors::FocusedSelectionColor
                                                        : TVTColors::UnfocusedSelectionColor)),
                Env.ResolveColor(colors.Get(focusedLook ? TVTColors::FocusedSelectionBorderColor
                                                        : TVTColors::UnfocusedSelectionBorderColor)));
  }
  TVirtualTreeColumns& columns = FTree.Header().Columns();
  TCellPaint cell;
  cell.Node = Node;
  cell.WindowLeft = Row.Origin;
  cell.RowWidth = Row.Width;
  if (columns.Count() == 0) {
    cell.Column = NoColumn;
    cell.CellRect = RECT{0, 0, PaintWidth, height};
    cell.Options = options;
    cell.Options.Exclude(cpoColumnColor);
    cell.LastColumn = true;
    PaintCell(Row, cell, Env);
  } else {
    const TColumnIndex last = columns.GetLastVisibleColumn();
    for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c);
         c = columns.GetNextVisibleColumn(c)) {
      const int32_t left = columns[c]->Left(), right = left + columns[c]->Width();
      if (right <= Window.Left) continue;
      if (left >= Window.Right) break;
      cell.Column = c;
      cell.CellRect = RECT{left, 0, right, height};
      cell.Options = options;
      cell.LastColumn = c == last;
      PaintCell(Row, cell, Env);
    }
  }
  // The insert line above or below the drop target.
  if (Node == FTree.DropTargetNode() && paint.Contains(toShowDropmark) && options.Contains(cpoDropMark) &&
      (FTree.LastDropMode() == dmAbove || FTree.LastDropMode() == dmBelow))
    TTreeRenderer::DrawDropMarkLine(dc, RECT{0, 0, PaintWidth, height}, FTree.LastDropMode() == dmAbove,
                                    Env.ResolveColor(colors.Get(TVTColors::DropMarkColor)));
}

void TTreePainter::PaintCell(TRowBitmap& Row, TCellPaint& C, const TTreePaintEnvironment& Env) {
  HDC dc = Row.DC;
  PVirtualNode node = C.Node;
  const TVTPaintOptions paint = FTree.TreeOptions().PaintOptions();
  const TVTSelectionOptions selection = FTree.TreeOptions().SelectionOptions();
  const TVTMiscOptions misc = FTree.TreeOptions().MiscOptions();
  TVTColors& colors = FTree.Colors();
  const bool hasColumns = C.Column != NoColumn;
  const bool mainColumn = FTree.IsMainColumn(C.Column);
  const int32_t indent = static_cast<int32_t>(FTree.Indent());
  RECT cell = C.CellRect;
  RECT content = cell;
  // A cell of a right-to-left column is laid out as a left-to-right one and
  // mirrored within its bounds, its texts kept and drawn after the mirror.
  TVirtualTreeColumn* own = hasColumns ? FTree.Header().Columns().GetItem(C.Column) : nullptr;
  const bool mirrored =
      !Row.RightToLeft && (own ? own->BiDiMode() : FTree.BiDiMode()) == bdRightToLeft;
  if (mirrored) Row.RightToLeft = true;
  content.left += static_cast<int32_t>(FTree.Margin());

  std::vector<TVTLineType> lines;
  int32_t indentSize = 0;
  if (mainColumn) {
    FTree.DetermineLineImages(node, lines);
    indentSize = static_cast<int32_t>(lines.size());
  }
  const int32_t indentWidth = paint.Contains(toFixedIndent) ? indent : indentSize * indent;
  const int32_t checkSize = FTree.ImageSize(iiCheck).cx;
  int32_t checkIndex = -1;
  int32_t checkX = 0;
  if (mainColumn) {
    content.left += indentWidth;
    if (misc.Contains(toCheckSupport) && checkSize > 0) {
      checkIndex = CheckImageIndex(node, Env.Enabled);
      if (checkIndex >= 0) {
        checkX = content.left;
        content.left += checkSize + 2;
      }
    }
  }
  // State and normal images (with the overlay over the normal one), each placed at the content's leading edge.
  struct TPlacedImage {
    TImageList* List = nullptr;
    int32_t Index = -1, Overlay = -1, X = 0, Y = 0;
    bool Ghosted = false;
  } stateImage, normalImage;
  auto place = [&](TPlacedImage& image, TImageList* list, TVTImageKind kind, TVTImageInfoIndex size) {
    if (!list || !FTree.OnGetImageIndex || FTree.ImageSize(size).cx <= 0) return;
    FTree.OnGetImageIndex(&FTree, node, kind, C.Column, image.Ghosted, image.Index);
    if (image.Index < 0) return;
    image.List = list;
    image.X = content.left;
    image.Y = FTree.RowAnchor(node, FTree.ImageSize(size).cy) - FTree.ImageSize(size).cy / 2;
    content.left += FTree.ImageSize(size).cx + 2;
  };
  place(stateImage, StateImages, ikState, iiState);
  place(normalImage, Images, FTree.Selected(node) ? ikSelected : ikNormal, iiNormal);
  if (normalImage.Index >= 0) {
    bool ghosted = false;
    FTree.OnGetImageIndex(&FTree, node, ikOverlay, C.Column, ghosted, normalImage.Overlay);
  }

  const int saved = SaveDC(dc);
  if (hasColumns) IntersectClipRect(dc, cell.left, cell.top, cell.right, cell.bottom);

  // Grid lines along the bottom and the right edge.
  const COLORREF grid = Env.ResolveColor(colors.Get(TVTColors::GridLineColor));
  if (C.Options.Contains(cpoGridLines) && paint.Contains(toShowHorzGridLines)) {
    RECT line{cell.left, cell.bottom - 1, cell.right, cell.bottom};
    if (mainColumn && (FTree.LineMode() == lmBands)) line.left += indentWidth;
    FillSolid(dc, line, grid);
    --cell.bottom;
    --content.bottom;
  }
  if (hasColumns && C.Options.Contains(cpoGridLines) && paint.Contains(toShowVertGridLines) &&
      !(C.LastColumn && FTree.Header().Options().Contains(hoAutoResize))) {
    FillSolid(dc, RECT{cell.right - 1, cell.top, cell.right, cell.bottom}, grid);
    --cell.right;
    --content.right;
  }

  // Background: the selection (and drop target) in the focused column or the whole row.
  const std::string text = CellText(node, C.Column);
  const std::wstring wideText = Wide(text);
  const int32_t textMargin = static_cast<int32_t>(FTree.TextMargin());
  const bool selected = FTree.Selected(node);
  // The content's width narrows the highlight and the focus rectangle: measured only
  // for the rows that show one.
  int32_t nodeWidth = 0;
  if (!wideText.empty() && (selected || node == FTree.FocusedNode() || node == FTree.DropTargetNode())) {
    SIZE extent{};
    GetTextExtentPoint32W(dc, wideText.c_str(), static_cast<int>(wideText.size()), &extent);
    nodeWidth = extent.cx + 2 * textMargin;
  }
  RECT highlight = content;
  if (!misc.Contains(toGridExtensions) && highlight.left + nodeWidth < highlight.right)
    highlight.right = highlight.left + nodeWidth;
  const bool focusedLook = Env.Focused || paint.Contains(toPopupMode);
  const bool inFocusedColumn = !hasColumns || C.Column == FTree.FocusedColumn();
  bool highlighted = false;
  if ((inFocusedColumn || selection.Contains(toFullRowSelect)) && C.Options.Contains(cpoSelection)) {
    TColor brush = clNone, pen = clNone;
    if (node == FTree.DropTargetNode() && (FTree.LastDropMode() == dmOnNode || selected)) {
      brush = colors.Get(TVTColors::DropTargetColor);
      pen = colors.Get(TVTColors::DropTargetBorderColor);
    } else if (selected) {
      brush = colors.Get(focusedLook ? TVTColors::FocusedSelectionColor : TVTColors::UnfocusedSelectionColor);
      pen = colors.Get(focusedLook ? TVTColors::FocusedSelectionBorderColor
                                   : TVTColors::UnfocusedSelectionBorderColor);
    }
    if (brush != clNone) {
      if (misc.Contains(toGridExtensions) || selection.Contains(toFullRowSelect)) highlight = cell;
      if (highlight.right > highlight.left && highlight.bottom > highlight.top) {
        highlighted = true;
        if (paint.Contains(toUseBlendedSelection)) {
          GdiFlush();
          // Blended into the row bitmap's pixels: H in bitmap coordinates, clipped to it.
          const int32_t left = std::max<int32_t>(0, highlight.left - C.WindowLeft);
          const int32_t right = std::min<int32_t>(C.RowWidth, highlight.right - C.WindowLeft);
          BlendRows(Row.Rows, Row.Rows, left, highlight.top, right, highlight.bottom, 0, 0, bmConstantAlphaAndColor,
                    FTree.SelectionBlendFactor(), Env.ResolveColor(brush));
        } else {
          FillRounded(dc, highlight, FTree.SelectionCurveRadius(), Env.ResolveColor(brush), Env.ResolveColor(pen));
        }
      }
    }
  }

  // Tree lines, expand button and check image of the main column.
  if (mainColumn) {
    if (paint.Contains(toShowTreeLines) || ((FTree.LineMode() == lmBands) && C.Options.Contains(cpoGridLines)))
      PaintTreeLines(Row, cell, node, Env, &lines);
    const bool showButton = paint.Contains(toShowButtons) && node->States.Contains(vsHasChildren) &&
                            !(node->States.Contains(vsAllChildrenHidden) &&
                              FTree.TreeOptions().AutoOptions().Contains(toAutoHideButtons));
    if (showButton && indentSize > 0) {
      const int32_t button = FTree.ButtonSize();
      // Halves to even: Indent 18 and button 13 give 3.
      const int32_t buttonX = static_cast<int32_t>(std::nearbyint((indent - button) * 0.5)) + 1 +
                              (paint.Contains(toFixedIndent) ? 0 : indent * (indentSize - 1));
      const int32_t buttonY = FTree.RowAnchor(node, button) - button / 2;
      const RECT box{cell.left + buttonX, cell.top + buttonY, cell.left + buttonX + button,
                     cell.top + buttonY + button};
      const bool hot = paint.Contains(toHotTrack) && node == FTree.HotNode() && FTree.HotOnButton();
      FRenderer->DrawButton(dc, box, node->States.Contains(vsExpanded), hot);
    }
    if (checkIndex >= 0) PaintCheckImage(dc, node, checkX, FTree.RowAnchor(node, checkSize) - checkSize / 2, Env);
  }
  {
    // Disabled nodes draw their images disabled; blended (shadowed) images for ghosted or
    // selected nodes when the tree may blend.
    const bool disabled = node->States.Contains(vsDisabled) || !Env.Enabled;
    const bool blendCapable = Env.Focused || paint.Contains(toGhostedIfUnfocused);
    auto shadowed = [&](const TPlacedImage& image) {
      return paint.Contains(toUseBlendedImages) && blendCapable &&
             (image.Ghosted || (FTree.Selected(node) && !selection.Contains(toFullRowSelect) &&
                                !misc.Contains(toGridExtensions)));
    };
    if (stateImage.List)
      PaintImage(dc, stateImage.List, stateImage.Index, -1, stateImage.X, stateImage.Y, disabled, shadowed(stateImage),
                 Env);
    if (normalImage.List)
      PaintImage(dc, normalImage.List, normalImage.Index, normalImage.Overlay, normalImage.X, normalImage.Y, disabled,
                 shadowed(normalImage), Env);
  }

  // The content: the cell's text, vertically centred, cut with an ellipsis.
  if (!text.empty()) {
    const bool selectedText = highlighted && selected && focusedLook && !paint.Contains(toUseBlendedSelection);
    SetTextColor(dc, selectedText ? Env.SelectedTextColor : Env.TextColor);
    if (OnPaintText) OnPaintText(dc, node, C.Column);
    RECT box = content;
    box.left += textMargin;
    DrawOrDefer(dc, Row.Deferred(), wideText, box, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS,
                hasColumns ? &cell : nullptr);
  }

  // The dotted focus rectangle on the focused cell (white text, black background).
  if (node == FTree.FocusedNode() && inFocusedColumn && C.Options.Contains(cpoFocusRect) && focusedLook) {
    const RECT focus = misc.Contains(toGridExtensions) ? cell : highlight;
    if (focus.right > focus.left) {
      const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
      const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
      DrawFocusRect(dc, &focus);
      SetTextColor(dc, oldText);
      SetBkColor(dc, oldBack);
    }
  }
  if (mirrored) {
    Row.Mirror(C.CellRect.left, C.CellRect.right, C.CellRect.bottom);
    Row.RightToLeft = false;
  }
  if (OnAfterCellPaint) OnAfterCellPaint(dc, node, C.Column, cell);
  RestoreDC(dc, saved);
}

void TTreePainter::PaintTreeLines(TRowBitmap& Row, const RECT& CellRect, PVirtualNode Node,
                                  const TTreePaintEnvironment& Env, const void* LinesPointer) {
  const auto& own = *static_cast<const std::vector<TVTLineType>*>(LinesPointer);
  std::vector<TVTLineType> lines = own;
  const int32_t height = (FTree.LineMode() == lmBands) ? Node->NodeHeight - 1 : Node->NodeHeight;
  if (FTree.LineMode() == lmBands) {
    // Bands: a collapsed node's band continues the pieces of the deeper levels;
    // an expanded node with visible children shows every level as a left edge.
    const bool open = Node->States.Contains(vsExpanded) && !Node->States.Contains(vsAllChildrenHidden);
    for (size_t i = lines.size(); i-- > 0;) {
      if (open) {
        lines[i] = ltLeft;
      } else if (own[i] == ltNone || own[i] == ltTopDown) {
        const bool nextOpen = i + 1 >= own.size() || own[i + 1] == ltNone || own[i + 1] == ltTopRight;
        lines[i] = nextOpen && i + 1 < lines.size() ? lines[i + 1] : ltLeft;
      } else {
        lines[i] = ltLeftBottom;
      }
    }
  }
  const COLORREF color = Env.ResolveColor(FTree.Colors().Get((FTree.LineMode() == lmBands) ? TVTColors::GridLineColor
                                                                       : TVTColors::TreeLineColor));
  const int32_t indent = static_cast<int32_t>(FTree.Indent());
  const int32_t mid = FTree.RowAnchor(Node, 0);
  GdiFlush();
  // Dotted: every other pixel, lined up across rows by the absolute position.
  auto vertical = [&](int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      if (((x + y) & 1) == 0) Row.Pixel(x, y, color);
  };
  auto horizontal = [&](int32_t x0, int32_t x1, int32_t y) {
    for (int32_t x = x0; x < x1; ++x)
      if (((x + y) & 1) == 0) Row.Pixel(x, y, color);
  };
  for (size_t level = 0; level < lines.size(); ++level) {
    int32_t x = CellRect.left + static_cast<int32_t>(level) * indent;
    if (FTree.OnBeforeDrawTreeLine) {
      const int32_t shownLevel =
          static_cast<int32_t>(level) + (FTree.TreeOptions().PaintOptions().Contains(toShowRoot) ? 0 : 1);
      FTree.OnBeforeDrawTreeLine(&FTree, Node, shownLevel, x);
    }
    const int32_t xm = x + indent / 2;
    switch (lines[level]) {
      case ltTopDown: vertical(xm, 0, height); break;
      case ltTopDownRight: vertical(xm, 0, height); horizontal(xm, x + indent, mid); break;
      case ltTopRight: vertical(xm, 0, mid); horizontal(xm, x + indent, mid); break;
      case ltBottomRight: vertical(xm, mid, height); horizontal(xm, x + indent, mid); break;
      case ltRight: horizontal(xm, x + indent, mid); break;
      case ltLeft: vertical(x, 0, height); break;
      case ltLeftBottom: vertical(x, 0, height); horizontal(x, x + indent, height - 1); break;
      case ltNone: break;
    }
  }
}

void TTreePainter::PaintCheckImage(HDC DC, PVirtualNode Node, int32_t X, int32_t Y, const TTreePaintEnvironment& Env) {
  const int32_t index = CheckImageIndex(Node, Env.Enabled);
  if (index < 0) return;
  if (TImageList* list = CheckImageListFor(FTree.CheckImageKind())) {
    list->Draw(DC, X, Y, index, true, Env.PixelsPerInch);
    return;
  }
  if (FTree.CheckImageKind() != ckSystem) return;
  const int32_t size = Scaled(16, Env.PixelsPerInch);
  if (FTree.TreeStates().Contains(tsUseThemes)) {
    // The visual-styles button parts: radio buttons 1 .. 8, check boxes 9 .. 20 (through
    // the class library's theme table, which a dark mode replaces).
    const bool radio = index <= 8;
    if (index <= 20 && DrawTreeThemedPart(DC, TTreeThemedPart::Button, radio ? BP_RADIOBUTTON : BP_CHECKBOX,
                                          radio ? index : index - 8, {X, Y, X + size, Y + size}))
      return;
  }
  // Classic frame controls in a square of 16 scaled, inset by one pixel.
  RECT r{X + 1, Y + 1, X + size - 1, Y + size - 1};
  const int32_t n = index - 1;
  UINT state = n < 8 ? DFCS_BUTTONRADIO : (n > 15 ? DFCS_BUTTON3STATE : DFCS_BUTTONCHECK);
  if ((n >= 4 && n <= 7) || (n >= 12 && n <= 19)) state |= DFCS_CHECKED;
  if (n % 4 == 1) state |= DFCS_HOT;
  if (n % 4 == 2) state |= DFCS_PUSHED;
  if (n % 4 == 3) state |= DFCS_INACTIVE;
  DrawFrameControl(DC, &r, DFC_BUTTON, state | DFCS_FLAT);
}

void TTreePainter::PaintImage(HDC DC, TImageList* List, int32_t Index, int32_t OverlayIndex, int32_t X, int32_t Y,
                              bool Disabled, bool Shadowed, const TTreePaintEnvironment& Env) {
  const int32_t width = List->WidthForPpi(Env.PixelsPerInch);
  if (Shadowed && !Disabled) {
    if (const TBGRABitmap* image = List->Image(Index, width)) image->DrawTo(DC, X, Y, 128);
  } else {
    List->Draw(DC, X, Y, Index, !Disabled, Env.PixelsPerInch);
  }
  if (OverlayIndex >= 0) List->Draw(DC, X, Y, OverlayIndex, !Disabled, Env.PixelsPerInch);
}

// ---------------------------------------------------------------------------
// Header painting

namespace {

// The header font in bold, for the group band's texts.
struct TBoldFont {
  HFONT Handle = nullptr;
  explicit TBoldFont(HFONT font) {
    LOGFONTW lf{};
    if (font && GetObjectW(font, sizeof(lf), &lf)) {
      lf.lfWeight = FW_BOLD;
      Handle = CreateFontIndirectW(&lf);
    }
  }
  ~TBoldFont() {
    if (Handle) DeleteObject(Handle);
  }
  TBoldFont(const TBoldFont&) = delete;
  TBoldFont& operator=(const TBoldFont&) = delete;
};

}  // namespace

void TTreePainter::PaintHeader(HDC DC, const TRect& R, const TTreePaintEnvironment& Env) {
  TRect header = FTree.Header().HeaderRect();
  if (R.IsEmpty() || header.IsEmpty()) return;
  header.Right = std::max(header.Right, R.Right);  // the strip continues over the scroll bar
  // The whole strip off screen, then copied: the header never flickers.
  HDC memory = CreateCompatibleDC(DC);
  const int32_t stripWidth = std::max<int32_t>(1, header.Width()), stripHeight = std::max<int32_t>(1, header.Height());
  void* bits = nullptr;
  HBITMAP bitmap = CreateTopDownDib(DC, stripWidth, stripHeight, bits).release();
  if (!bitmap) {
    DeleteDC(memory);
    return;
  }
  const TDibRows rows{static_cast<uint8_t*>(bits), stripWidth, stripHeight};
  std::vector<TDeferredText> texts;
  std::vector<TDeferredText>* deferred = Env.RightToLeft ? &texts : nullptr;
  auto drawText = [&](std::string_view text, const RECT& box, UINT format) {
    DrawOrDefer(memory, deferred, Wide(text), box, format);
  };
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  SelectObject(memory, Env.Font);
  SetBkMode(memory, TRANSPARENT);
  TVTHeader& model = FTree.Header();
  TVirtualTreeColumns& columns = model.Columns();
  // Visual styles when the tree uses them and the system has the header's; plain edges otherwise.
  // Through the class library's theme table, which a dark mode replaces.
  const bool themed =
      FTree.TreeStates().Contains(tsUseThemes) && TreeThemeAvailable(TTreeThemedPart::Header);
  const RECT strip{0, 0, header.Width(), header.Height()};
  if (themed) DrawHeaderFace(memory, HIS_NORMAL, strip);
  else FillSolid(memory, strip, Env.HeaderColor);
  const int32_t spacing = Scaled(3, Env.PixelsPerInch);
  const int32_t margin = Scaled(4, Env.PixelsPerInch);
  const TColumnIndex last = columns.GetLastVisibleColumn();
  const int32_t fixedWidth = columns.GetVisibleFixedWidth();
  const bool enabledTree = Env.Enabled;
  // One cell face: themed by state, or filled and edged by the header's style.
  auto face = [&](RECT r, bool hot, bool pressed, bool sorted, bool rightEdge) {
    if (themed) {
      DrawHeaderFace(memory, HeaderItemThemeState(hot, pressed, sorted), r);
      return;
    }
    FillSolid(memory, r, Env.HeaderColor);
    const THeaderEdge e = HeaderCellEdge(model.Style(), pressed, hot, rightEdge);
    if (e.Edge) DrawEdge(memory, &r, e.Edge, e.Flags);
  };

  // The group band: one face over the upper half per run of columns with one group text.
  int32_t cellTop = 0;
  if (columns.HasGroupBand()) {
    cellTop = header.Height() / 2;
    const TBoldFont bold(Env.Font);
    const int saved = SaveDC(memory);
    if (bold.Handle) SelectObject(memory, bold.Handle);
    SetTextColor(memory, Env.HeaderTextColor);
    for (const TVirtualTreeColumns::TGroupBand& band : columns.GroupBands()) {
      const int32_t shift = band.Left < fixedWidth ? 0 : FTree.EffectiveOffsetX();
      RECT r{band.Left - shift, 0, band.Right - shift, cellTop};
      if (r.right <= R.Left || r.left >= R.Right) continue;
      face(r, false, false, false, true);
      InflateRect(&r, -2, -2);
      drawText(band.Text, r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    RestoreDC(memory, saved);
  }

  // The scrolled columns first, clipped right of the fixed ones; then the fixed ones, unscrolled.
  std::vector<TColumnIndex> order;
  for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c))
    if (!columns[c]->Fixed()) order.push_back(c);
  const size_t scrolled = order.size();
  for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c))
    if (columns[c]->Fixed()) order.push_back(c);
  const int saved = SaveDC(memory);
  if (fixedWidth > 0) IntersectClipRect(memory, fixedWidth, 0, header.Width(), header.Height());
  for (size_t i = 0; i < order.size(); ++i) {
    if (i == scrolled) {
      RestoreDC(memory, saved);
      SelectObject(memory, Env.Font);
      SetBkMode(memory, TRANSPARENT);
    }
    const TColumnIndex c = order[i];
    TVirtualTreeColumn* column = columns[c];
    const int32_t shift = column->Fixed() ? 0 : FTree.EffectiveOffsetX();
    RECT cell{column->Left() - shift, cellTop, column->Left() + column->Width() - shift, header.Height()};
    if (cell.right <= R.Left || cell.left >= R.Right) continue;
    const bool enabled = enabledTree && column->Options().Contains(coEnabled);
    const bool down = columns.DownIndex == c;
    const bool hover = columns.HoverIndex == c && model.Options().Contains(hoHotTrack) &&
                       column->Options().Contains(coEnabled) && model.State() != TVTHeader::hsDragging;
    const bool sorted = model.Options().Contains(hoShowSortGlyphs) && model.SortColumn() == c &&
                        model.SortDirection() != sdNone;
    face(cell, hover && (themed || column->Options().Contains(coAllowClick)), down, sorted, c != last);
    RECT inner = cell;
    InflateRect(&inner, -2, -2);
    if (down) OffsetRect(&inner, 1, 1);
    RECT text = inner;
    text.left += margin;
    text.right -= margin;
    if (sorted) {
      // The sort glyph's box: 11 x 9, from 29 to 18 pixels left of the cell's right edge.
      const int32_t top = (inner.top + inner.bottom - 9) / 2;
      const RECT box{inner.right - 29, top, inner.right - 18, top + 9};
      FRenderer->DrawSortGlyph(memory, box, model.SortDirection() == sdDescending);
      text.right = std::min<LONG>(text.right, box.left - spacing);
    }
    // A dragged column's drop mark on the column it would land beside.
    if (model.DropTarget() == c && model.DragIndex() != c && column->Options().Contains(coShowDropMark)) {
      const bool left = model.DropBefore();
      FRenderer->DrawHeaderDropMark(memory, ToRECT(HeaderDropMarkRect(ToTRect(cell), left)), left);
    }
    std::string caption = column->Text();
    const int32_t available = text.right - text.left;
    auto measure = [&](std::string_view s) {
      const std::wstring wide = Wide(s);
      SIZE size{};
      GetTextExtentPoint32W(memory, wide.c_str(), static_cast<int>(wide.size()), &size);
      return static_cast<int32_t>(size.cx);
    };
    if (measure(caption) > available) caption = ShortenString(caption, available, 0, measure);
    const UINT align = column->Alignment() == taRightJustify ? DT_RIGHT
                       : column->Alignment() == taCenter     ? DT_CENTER
                                                             : DT_LEFT;
    const UINT format = align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
    if (enabled) {
      SetTextColor(memory, hover ? Env.ResolveColor(FTree.Colors().Get(TVTColors::HeaderHotColor)) : Env.HeaderTextColor);
      drawText(caption, text, format);
    } else {
      // Disabled: embossed, once 1 px down and right in the highlight colour, then in place in the shadow colour.
      RECT shadow = text;
      OffsetRect(&shadow, 1, 1);
      SetTextColor(memory, GetSysColor(COLOR_BTNHIGHLIGHT));
      drawText(caption, shadow, format);
      SetTextColor(memory, GetSysColor(COLOR_BTNSHADOW));
      drawText(caption, text, format);
    }
  }
  if (order.size() == scrolled) RestoreDC(memory, saved);
  if (Env.RightToLeft) {
    // Mirrored: client x lands at MirrorRight - 1 - x, the bitmap's column j holds x = width - 1 - j.
    MirrorAndDrawTexts(memory, rows, rows.Height, 0, rows.Width, 0, texts);
    BitBlt(DC, Env.MirrorRight - R.Right, R.Top, R.Width(), R.Height(), memory, rows.Width - R.Right, R.Top - header.Top,
           SRCCOPY);
  } else {
    BitBlt(DC, R.Left, R.Top, R.Width(), R.Height(), memory, R.Left - header.Left, R.Top - header.Top, SRCCOPY);
  }
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

// ---------------------------------------------------------------------------
// Messages

PVirtualNode TTreePainter::NodeAt(POINT P, int32_t& Column, RECT& Cell) {
  Column = NoColumn;
  Cell = {};
  const THitInfo hit = FTree.GetHitTestInfoAt(P.x, P.y, true);
  if (!hit.HitNode) return nullptr;
  Column = hit.HitColumn;
  Cell = ToRECT(FTree.GetDisplayRect(hit.HitNode, FTree.Header().Columns().IsValidColumn(Column) ? Column : NoColumn,
                                     false));
  return hit.HitNode;
}

std::string TTreePainter::TooltipAt(POINT P, PVirtualNode& Node, int32_t& Column, RECT& TextRect) {
  RECT cell{};
  Node = NodeAt(P, Column, cell);
  if (!Node) return {};
  const TColumnIndex column = FTree.Header().Columns().IsValidColumn(Column) ? Column : NoColumn;
  const std::string text = CellText(Node, column);
  if (text.empty()) return {};
  // Where the text starts: the cell's content after indentation, check box and images.
  const TRect content = FTree.GetDisplayRect(Node, column, true, true);
  const int32_t margin = static_cast<int32_t>(FTree.TextMargin());
  const TSize extent = FPlatform.TextExtent(text, {});
  TextRect = RECT{content.Left, cell.top, content.Left + extent.cx + 2 * margin, cell.bottom};
  // Cut off: past the column's right edge (or the client area), or left of its left edge.
  const int32_t right = std::min<int32_t>(FTree.ClientWidth(), cell.right - 1);
  const bool cut = TextRect.right > right || TextRect.left < std::max<int32_t>(0, cell.left);
  if (!cut || P.x < TextRect.left || P.x >= std::min<LONG>(TextRect.right, cell.right)) return {};
  return text;
}

bool TTreePainter::Dispatch(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) {
  const TPoint p{XOf(LParam), YOf(LParam)};
  Result = 0;
  switch (Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      FTree.WMKeyDown(static_cast<uint16_t>(WParam), ShiftFromKeys(0, false));
      return true;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      FTree.WMKeyUp(static_cast<uint16_t>(WParam), ShiftFromKeys(0, false));
      return true;
    case WM_CHAR: {
      const char16_t unit = static_cast<char16_t>(WParam);
      FTree.WMChar(std::u16string_view(&unit, 1));
      return true;
    }
    case WM_LBUTTONDOWN: FTree.WMButtonDown(mbLeft, ShiftFromKeys(WParam, true), p); return true;
    case WM_RBUTTONDOWN: FTree.WMButtonDown(mbRight, ShiftFromKeys(WParam, true), p); return true;
    case WM_MBUTTONDOWN: FTree.WMButtonDown(mbMiddle, ShiftFromKeys(WParam, true), p); return true;
    case WM_LBUTTONUP: FTree.WMButtonUp(mbLeft, ShiftFromKeys(WParam, true), p); return true;
    case WM_RBUTTONUP: FTree.WMButtonUp(mbRight, ShiftFromKeys(WParam, true), p); return true;
    case WM_MBUTTONUP: FTree.WMButtonUp(mbMiddle, ShiftFromKeys(WParam, true), p); return true;
    case WM_LBUTTONDBLCLK: FTree.WMButtonDblClk(mbLeft, ShiftFromKeys(WParam, true) + TShiftState{ssDouble}, p); return true;
    case WM_RBUTTONDBLCLK: FTree.WMButtonDblClk(mbRight, ShiftFromKeys(WParam, true) + TShiftState{ssDouble}, p); return true;
    case WM_MBUTTONDBLCLK: FTree.WMButtonDblClk(mbMiddle, ShiftFromKeys(WParam, true) + TShiftState{ssDouble}, p); return true;
    case WM_MOUSEMOVE: FTree.WMMouseMove(ShiftFromKeys(WParam, true), p); return true;
    case WM_MOUSEWHEEL:
      FTree.WMMouseWheel(GET_WHEEL_DELTA_WPARAM(WParam), ShiftFromKeys(GET_KEYSTATE_WPARAM(WParam), true));
      Result = 1;
      return true;
    case WM_VSCROLL: FTree.WMVScroll(LOWORD(WParam)); return true;
    case WM_HSCROLL: FTree.WMHScroll(LOWORD(WParam)); return true;
    case WM_SIZE: FTree.WMSize(); return true;
    case WM_KILLFOCUS: FTree.WMKillFocus(); return true;
    case WM_CANCELMODE: FTree.WMCancelMode(); return true;
    case WM_MOUSELEAVE: FTree.MouseLeave(); return true;
    case WM_TIMER:
      FTree.ProcessStateMessages();
      FTree.TimerExpired(static_cast<TVTTimerKind>(WParam));
      return true;
    case WM_GETDLGCODE: Result = FTree.DialogCode(); return true;
    default: return false;
  }
}

}  // namespace lorimand

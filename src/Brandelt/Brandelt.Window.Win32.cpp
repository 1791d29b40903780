#include "Brandelt/Brandelt.Window.h"

#include <mmsystem.h>
#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Brandelt/Brandelt.Blend.h"
#include "Brandelt/Brandelt.Timers.h"

namespace lorimand {

namespace {

RECT ToRECT(const TRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }
TRect ToTRect(const RECT& r) { return TRect{r.left, r.top, r.right, r.bottom}; }

void FillSolid(HDC dc, const RECT& r, COLORREF color) {
  const COLORREF old = SetBkColor(dc, color);
  ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  SetBkColor(dc, old);
}

// Draws a rectangle with rounded corners (radius 0: square) in a brush and pen colour.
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

void DrawTextUtf8(HDC dc, const std::string& text, RECT r, UINT format) {
  const std::wstring wide = Utf8ToWide(text);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format);
}

}  // namespace

// The row bitmap of one PaintTree call: a top-down 32-bit DIB section as wide as
// the painted window, as high as the tallest row so far; its window origin is
// the window's left edge, so cells paint in absolute x.
struct TVirtualTreeWindow::TRowBitmap {
  HDC DC = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ OldBitmap = nullptr;
  TDibRows Rows;
  int32_t Origin = 0;

  TRowBitmap(HDC reference, int32_t origin) : DC(CreateCompatibleDC(reference)), Origin(origin) {}
  ~TRowBitmap() {
    if (OldBitmap) SelectObject(DC, OldBitmap);
    if (Bitmap) DeleteObject(Bitmap);
    if (DC) DeleteDC(DC);
  }
  TRowBitmap(const TRowBitmap&) = delete;
  TRowBitmap& operator=(const TRowBitmap&) = delete;

  bool Ensure(int32_t width, int32_t height) {
    if (!DC) return false;
    if (Bitmap && width == Rows.Width && height <= Rows.Height) return true;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -std::max(height, Rows.Height);  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(DC, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return false;
    HGDIOBJ old = SelectObject(DC, bitmap);
    if (!OldBitmap) OldBitmap = old;
    if (Bitmap) DeleteObject(Bitmap);
    Bitmap = bitmap;
    Rows = TDibRows{static_cast<uint8_t*>(bits), width, -info.bmiHeader.biHeight};
    SetWindowOrgEx(DC, Origin, 0, nullptr);
    SetBkMode(DC, TRANSPARENT);
    return true;
  }

  // Direct pixel access in logical coordinates (after GdiFlush).
  void Pixel(int32_t x, int32_t y, COLORREF c) {
    x -= Origin;
    if (x < 0 || y < 0 || x >= Rows.Width || y >= Rows.Height) return;
    auto* p = reinterpret_cast<uint32_t*>(Rows.Row(y)) + x;
    *p = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  }
};

// ---------------------------------------------------------------------------
// Construction and window creation

TVirtualTreeWindow::TVirtualTreeWindow(TComponent* Owner, TBaseVirtualTree* Tree)
    : TCustomControl(Owner), FTree(Tree), FRenderer(std::make_unique<TTreeRenderer>(bsRectangle, 9, 1.0)) {
  FTabStop = true;
  FColor = clWindow;
  FControlStyle |= csOpaque;
  FScrollBars = TScrollStyle::ssBoth;
  FBorderStyle = TBorderStyle::bsSingle;
  FDoubleBuffered = false;  // the rows are buffered one by one
  if (FTree) {
    FTree->SetPlatform(&FPlatform);
    // Node pointers the window keeps are forgotten when their node goes.
    // (The application's own handler, set before, still runs; DetachTree puts it back.)
    FPreviousFreeNode = std::move(FTree->OnFreeNode);
    FTree->OnFreeNode = [this](TBaseVirtualTree* sender, PVirtualNode node) {
      NodeFreed(node);
      if (FPreviousFreeNode) FPreviousFreeNode(sender, node);
    };
  }
}

TVirtualTreeWindow::~TVirtualTreeWindow() { DetachTree(); }

void TVirtualTreeWindow::DetachTree() {
  if (!FTree) return;
  if (HandleAllocated()) ForgetTreeTimers(FHandle);
  FTree->SetPlatform(nullptr);
  FTree->OnFreeNode = std::move(FPreviousFreeNode);
  FTree = nullptr;
  FHintNode = nullptr;
}

void TVirtualTreeWindow::NodeFreed(PVirtualNode Node) {
  if (!Node) return;
  if (FHintNode == Node) {
    FHintNode = nullptr;
    Application().CancelHint();
  }
  if (TVirtualTreeHintWindow* hint = HintWindow(); hint && hint->Data.Node == Node) hint->Data = {};
}

void TVirtualTreeWindow::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.Style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  // Full repaint on resize only when asked for; otherwise only the uncovered parts.
  const bool fullRepaint = FTree && FTree->TreeOptions().MiscOptions().Contains(toFullRepaintOnResize);
  if (fullRepaint) Params.ClassStyle |= CS_HREDRAW | CS_VREDRAW;
  else Params.ClassStyle &= ~static_cast<UINT>(CS_HREDRAW | CS_VREDRAW);
}

void TVirtualTreeWindow::CreateWnd() {
  TCustomControl::CreateWnd();
  Invalidate();
}

void TVirtualTreeWindow::DestroyWnd() {
  if (FTree) {
    FTree->InterruptValidation();
    FPlatform.KillTimer(tkChange);
    FPlatform.KillTimer(tkStructureChange);
  }
  if (FHandle) ForgetTreeTimers(FHandle);
  TCustomControl::DestroyWnd();
}

void TVirtualTreeWindow::FontChanged() {
  TCustomControl::FontChanged();
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::ScaleForPPI(int FromPpi, int ToPpi) {
  if (FromPpi == ToPpi || FromPpi <= 0 || ToPpi <= 0) return;
  TCustomControl::ScaleForPPI(FromPpi, ToPpi);
  if (!FTree) return;
  auto s = [&](int32_t v) { return ScaleDesigned(v, ToPpi, FromPpi); };
  // The tree's designed pixel sizes follow the window's resolution.
  FTree->BeginUpdate();
  FTree->SetDefaultNodeHeight(static_cast<uint32_t>(s(static_cast<int32_t>(FTree->DefaultNodeHeight()))));
  for (PVirtualNode node = FTree->GetFirstNoInit(); node; node = FTree->GetNextNoInit(node))
    FTree->SetNodeHeight(node, static_cast<uint32_t>(s(node->NodeHeight)));
  FTree->SetIndent(static_cast<uint32_t>(s(static_cast<int32_t>(FTree->Indent()))));
  FTree->SetMargin(static_cast<uint32_t>(s(static_cast<int32_t>(FTree->Margin()))));
  FTree->SetTextMargin(static_cast<uint32_t>(s(static_cast<int32_t>(FTree->TextMargin()))));
  TVTHeader& header = FTree->Header();
  header.SetHeight(s(header.Height()));
  for (TColumnIndex i = 0; i < header.Columns().Count(); ++i) {
    TVirtualTreeColumn* column = header.Columns()[i];
    column->SetMaxWidth(s(column->MaxWidth()));
    column->SetMinWidth(s(column->MinWidth()));
    column->SetWidth(s(column->Width()));
  }
  FTree->EndUpdate();
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::SetCheckImageKind(TCheckImageKind Value) {
  if (Value == FCheckImageKind) return;
  FCheckImageKind = Value;
  if (HandleAllocated()) Invalidate();
}

TVirtualTreeHintWindow* TVirtualTreeWindow::HintWindow() const {
  auto* hint = dynamic_cast<TVirtualTreeHintWindow*>(Application().HintWindow());
  return hint && hint->Data.Tree == this ? hint : nullptr;
}

// ---------------------------------------------------------------------------
// Geometry helpers the painting needs

TRect TVirtualTreeWindow::HeaderRect() const {
  if (!FTree || !FTree->Header().Options().Contains(hoVisible)) return {};
  RECT client{};
  if (FHandle) GetClientRect(FHandle, &client);
  return TRect{0, 0, client.right, std::min<int32_t>(FTree->Header().Height(), client.bottom)};
}

int32_t TVirtualTreeWindow::TreeOffsetX() const { return 0; }
int32_t TVirtualTreeWindow::TreeOffsetY() const { return 0; }

std::vector<std::pair<TColumnIndex, RECT>> TVirtualTreeWindow::VisibleColumnRects() const {
  std::vector<std::pair<TColumnIndex, RECT>> result;
  const TVirtualTreeColumns& columns = FTree->Header().Columns();
  int32_t left = 0;
  for (uint32_t position = 0; position < static_cast<uint32_t>(columns.Count()); ++position) {
    TVirtualTreeColumn* column = columns.ColumnAtPosition(position);
    if (!column || !column->Options().Contains(coVisible)) continue;
    result.push_back({column->Index(), RECT{left, 0, left + column->Width(), 0}});
    left += column->Width();
  }
  return result;
}

int32_t TVirtualTreeWindow::ButtonSize() const {
  // 13 pixels at 96 DPI, scaled, made odd.
  int32_t size = ScaleDesigned(13, GetPPI());
  if (size % 2 == 0) --size;
  return size;
}

int32_t TVirtualTreeWindow::CheckImageSize() const {
  if (TImageList* list = CheckImageListFor(FCheckImageKind)) return list->WidthForPpi(GetPPI());
  if (FCheckImageKind == ckSystem) return ScaleDesigned(16, GetPPI());
  return 0;
}

HFONT TVirtualTreeWindow::TreeFont() const { return FFont.Handle(); }

// Check image numbers by check type, state, enabled and hot.
int32_t TVirtualTreeWindow::CheckImageIndex(PVirtualNode Node) const {
  if (!Node || Node->CheckType == ctNone) return -1;
  const bool disabled = Node->States.Contains(vsDisabled) || !FEnabled;
  const bool hot = Node == FTree->HotNode();
  // Base numbers of the four looks (normal, hot, pressed, disabled) per state.
  int32_t base;
  const bool radio = Node->CheckType == ctRadioButton;
  switch (Node->CheckState) {
    case csUncheckedNormal:
    case csUncheckedPressed: base = radio ? 1 : 9; break;
    case csCheckedNormal:
    case csCheckedPressed: base = radio ? 5 : 13; break;
    default: base = 17; break;  // mixed: the check box's mixed images also for radio buttons
  }
  const bool pressed =
      Node->CheckState == csUncheckedPressed || Node->CheckState == csCheckedPressed || Node->CheckState == csMixedPressed;
  if (disabled) return base + 3;
  if (pressed) return base + 2;
  return hot ? base + 1 : base;
}

// ---------------------------------------------------------------------------
// Painting

void TVirtualTreeWindow::PaintWindow(HDC DC, const RECT& Update) {
  FScale = std::max(1.0, static_cast<double>(static_cast<float>(CanvasScaleFactor())));
  FRenderer->SetScale(FScale);
  FRenderer->Theme = IsDarkMode() ? tmDark : tmLight;
  if (IsRectEmpty(&Update)) return;
  const TRect header = HeaderRect();
  RECT r = Update;
  POINT target{r.left, r.top};
  if (!header.IsEmpty()) {
    RECT h = ToRECT(header), overlap{};
    if (IntersectRect(&overlap, &h, &Update)) PaintHeader(DC, ToTRect(overlap));
    if (r.top < header.Bottom) {
      r.top = header.Bottom;
      target.y = header.Bottom;
    }
  }
  if (r.bottom <= r.top) return;
  // Into absolute tree coordinates: content = client - header + scroll.
  const int32_t dx = -TreeOffsetX(), dy = -TreeOffsetY() - header.Height();
  TRect window{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  PaintTree(DC, window, TPoint{target.x, target.y}, kPaintAllOptions);
}

void TVirtualTreeWindow::PaintTree(HDC Target, const TRect& Window, TPoint TargetPoint, TVTCellPaintOptions Options) {
  if (!FTree || FPainting || Window.IsEmpty()) return;
  FPainting = true;
  const int saved = SaveDC(Target);
  try {
    IntersectClipRect(Target, TargetPoint.X, TargetPoint.Y, TargetPoint.X + Window.Width(),
                      TargetPoint.Y + Window.Height());
    const TVTPaintOptions paint = FTree->TreeOptions().PaintOptions();
    if (paint.Contains(toAlwaysHideSelection) || (!FPlatform.Focused() && paint.Contains(toHideSelection)))
      Options.Exclude(cpoSelection);
    if (paint.Contains(toHideFocusRect)) Options.Exclude(cpoFocusRect);
    RECT client{};
    GetClientRect(FHandle, &client);
    int32_t rangeX = 0;
    for (const auto& column : VisibleColumnRects()) rangeX = std::max<int32_t>(rangeX, column.second.right);
    const int32_t paintWidth = std::max<int32_t>(rangeX, client.right);

    TRowBitmap row(Target, Window.Left);
    int32_t rows = 0;
    int32_t y = TargetPoint.Y;
    const int32_t bottom = TargetPoint.Y + Window.Height();
    uint32_t nodeTop = 0;
    PVirtualNode node = Window.Top >= 0 ? FTree->GetNodeAtPosition(static_cast<uint32_t>(Window.Top), nodeTop) : nullptr;
    if (node) y -= Window.Top - static_cast<int32_t>(nodeTop);
    SelectObject(Target, TreeFont());
    while (node && y < bottom) {
      const int32_t height = std::max<int32_t>(1, node->NodeHeight);
      if (!row.Ensure(Window.Width(), height)) break;
      SelectObject(row.DC, TreeFont());
      PaintRow(row, node, Window, Options, paintWidth);
      BitBlt(Target, TargetPoint.X, y, Window.Width(), height, row.DC, Window.Left, 0, SRCCOPY);
      y += height;
      ++rows;
      node = FTree->GetNextVisible(node);
    }
    FLastPaintedRows = rows;
    ++FPaintCount;
    if (y < bottom) PaintEmptyArea(row, Target, Window, TargetPoint, y);
    // An empty tree shows its message, centred, in the grey text colour.
    if (FTree->RootNode()->ChildCount == 0 && !FTree->EmptyListMessage().empty()) {
      SetBkMode(Target, TRANSPARENT);
      SetTextColor(Target, Rgb(clGrayText));
      RECT box{TargetPoint.X, TargetPoint.Y, TargetPoint.X + Window.Width(), TargetPoint.Y + Window.Height()};
      DrawTextUtf8(Target, FTree->EmptyListMessage(), box, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
  } catch (...) {
    RestoreDC(Target, saved);
    FPainting = false;
    throw;
  }
  RestoreDC(Target, saved);
  FPainting = false;
}

void TVirtualTreeWindow::PaintEmptyArea(TRowBitmap& Row, HDC Target, const TRect& Window, TPoint TargetPoint,
                                        int32_t Top) {
  const int32_t height = TargetPoint.Y + Window.Height() - Top;
  if (height <= 0 || !Row.Ensure(Window.Width(), height)) return;
  const RECT block{Window.Left, 0, Window.Right, height};
  FillSolid(Row.DC, block, Rgb(Colors.BackgroundColor));
  const TVTPaintOptions paint = FTree->TreeOptions().PaintOptions();
  if (paint.Contains(toShowVertGridLines) && paint.Contains(toFullVertGridLines)) {
    const auto columns = VisibleColumnRects();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (i + 1 == columns.size() && FTree->Header().Options().Contains(hoAutoResize)) break;
      const RECT line{columns[i].second.right - 1, 0, columns[i].second.right, height};
      FillSolid(Row.DC, line, Rgb(Colors.GridLineColor));
    }
  }
  BitBlt(Target, TargetPoint.X, Top, Window.Width(), height, Row.DC, Window.Left, 0, SRCCOPY);
}

void TVirtualTreeWindow::PaintRow(TRowBitmap& Row, PVirtualNode Node, const TRect& Window, TVTCellPaintOptions Options,
                                  int32_t PaintWidth) {
  HDC dc = Row.DC;
  const int32_t height = Node->NodeHeight;
  const TVTPaintOptions paint = FTree->TreeOptions().PaintOptions();
  const TVTSelectionOptions selection = FTree->TreeOptions().SelectionOptions();
  // Row background: the bands of Odd/EvenRowColor go by the top-level ancestor's index.
  COLORREF background = Rgb(Colors.BackgroundColor);
  PVirtualNode top = Node;
  while (top->Parent && top->Parent != FTree->RootNode()) top = top->Parent;
  const uint32_t rootIndex = FTree->GetRootIndex(top);
  const TColor band = rootIndex % 2 == 0 ? Colors.OddRowColor : Colors.EvenRowColor;
  if (band != clNone) background = Rgb(band);
  RECT rowRect{Window.Left, 0, Window.Right, height};
  FillSolid(dc, rowRect, background);
  const bool selected = FTree->Selected(Node);
  if (Options.Contains(cpoSelection) && selection.Contains(toFullRowSelect) && selected &&
      !paint.Contains(toUseBlendedSelection)) {
    RECT r{0, 0, PaintWidth, height};
    if (paint.Contains(toShowHorzGridLines)) --r.bottom;
    const bool focusedLook = FPlatform.Focused() || paint.Contains(toPopupMode);
    FillRounded(dc, r, SelectionCurveRadius,
                Rgb(focusedLook ? Colors.FocusedSelectionColor : Colors.UnfocusedSelectionColor),
                Rgb(focusedLook ? Colors.FocusedSelectionBorderColor : Colors.UnfocusedSelectionBorderColor));
  }
  const auto columns = VisibleColumnRects();
  if (columns.empty()) {
    PaintCell(Row, Node, NoColumn, RECT{0, 0, PaintWidth, height}, Options, Window.Left, Window.Width(), true);
  } else {
    for (size_t i = 0; i < columns.size(); ++i) {
      RECT cell = columns[i].second;
      cell.bottom = height;
      if (cell.right <= Window.Left) continue;
      if (cell.left >= Window.Right) break;
      PaintCell(Row, Node, columns[i].first, cell, Options, Window.Left, Window.Width(), i + 1 == columns.size());
    }
  }
  // The drop mark above or below the drop target.
  if (Node == FTree->DropTargetNode() && paint.Contains(toShowDropmark) && Options.Contains(cpoDropMark) &&
      (FTree->LastDropMode() == dmAbove || FTree->LastDropMode() == dmBelow))
    TTreeRenderer::DrawDropMarkLine(dc, RECT{0, 0, PaintWidth, height}, FTree->LastDropMode() == dmAbove,
                                    Rgb(Colors.DropMarkColor));
}

void TVirtualTreeWindow::PaintCell(TRowBitmap& Row, PVirtualNode Node, TColumnIndex Column, const RECT& CellRect,
                                   TVTCellPaintOptions Options, int32_t WindowLeft, int32_t RowWidth,
                                   bool LastColumn) {
  HDC dc = Row.DC;
  const TVTPaintOptions paint = FTree->TreeOptions().PaintOptions();
  const TVTSelectionOptions selection = FTree->TreeOptions().SelectionOptions();
  const TVTMiscOptions misc = FTree->TreeOptions().MiscOptions();
  const bool hasColumns = Column != NoColumn;
  const bool mainColumn = !hasColumns || Column == FTree->Header().MainColumn();
  const int32_t indent = static_cast<int32_t>(FTree->Indent());
  RECT cell = CellRect;
  RECT content = cell;
  content.left += static_cast<int32_t>(FTree->Margin());

  std::vector<TVTLineType> lines;
  int32_t indentSize = 0;
  if (mainColumn) {
    FTree->DetermineLineImages(Node, lines);
    indentSize = static_cast<int32_t>(lines.size());
  }
  const int32_t indentWidth = paint.Contains(toFixedIndent) ? indent : indentSize * indent;
  const int32_t checkSize = CheckImageSize();
  int32_t checkIndex = -1;
  int32_t checkX = 0;
  if (mainColumn) {
    content.left += indentWidth;
    if (misc.Contains(toCheckSupport) && checkSize > 0) {
      checkIndex = CheckImageIndex(Node);
      if (checkIndex >= 0) {
        checkX = content.left;
        content.left += checkSize + 2;
      }
    }
  }

  const int saved = SaveDC(dc);
  if (hasColumns) IntersectClipRect(dc, cell.left, cell.top, cell.right, cell.bottom);

  // Grid lines along the bottom and the right edge.
  if (Options.Contains(cpoGridLines) && paint.Contains(toShowHorzGridLines)) {
    RECT line{cell.left, cell.bottom - 1, cell.right, cell.bottom};
    if (mainColumn && LineMode == lmBands) line.left += indentWidth;
    FillSolid(dc, line, Rgb(Colors.GridLineColor));
    --cell.bottom;
    --content.bottom;
  }
  if (hasColumns && Options.Contains(cpoGridLines) && paint.Contains(toShowVertGridLines) &&
      !(LastColumn && FTree->Header().Options().Contains(hoAutoResize))) {
    FillSolid(dc, RECT{cell.right - 1, cell.top, cell.right, cell.bottom}, Rgb(Colors.GridLineColor));
    --cell.right;
    --content.right;
  }

  // Cell background: selection (and drop target) in the focused column or the whole row.
  const std::string text = OnGetCellText ? OnGetCellText(Node, Column) : std::string();
  SIZE extent{};
  if (!text.empty()) {
    const std::wstring wide = Utf8ToWide(text);
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &extent);
  }
  const int32_t textMargin = static_cast<int32_t>(FTree->TextMargin());
  const int32_t nodeWidth = text.empty() ? 0 : extent.cx + 2 * textMargin;
  RECT highlight = content;
  if (!misc.Contains(toGridExtensions) && highlight.left + nodeWidth < highlight.right)
    highlight.right = highlight.left + nodeWidth;
  const bool selected = FTree->Selected(Node);
  const bool focusedLook = FPlatform.Focused() || paint.Contains(toPopupMode);
  const bool inFocusedColumn = !hasColumns || Column == FTree->FocusedColumn();
  bool highlighted = false;
  if ((inFocusedColumn || selection.Contains(toFullRowSelect)) && Options.Contains(cpoSelection)) {
    TColor brush = clNone, pen = clNone;
    const bool dropTarget = Node == FTree->DropTargetNode();
    if (dropTarget && (FTree->LastDropMode() == dmOnNode || selected)) {
      brush = Colors.DropTargetColor;
      pen = Colors.DropTargetBorderColor;
    } else if (selected) {
      brush = focusedLook ? Colors.FocusedSelectionColor : Colors.UnfocusedSelectionColor;
      pen = focusedLook ? Colors.FocusedSelectionBorderColor : Colors.UnfocusedSelectionBorderColor;
    }
    if (brush != clNone) {
      if (misc.Contains(toGridExtensions) || selection.Contains(toFullRowSelect)) highlight = cell;
      const RECT h = highlight;
      if (h.right > h.left && h.bottom > h.top) {
        highlighted = true;
        if (paint.Contains(toUseBlendedSelection)) {
          GdiFlush();
          // The blend works on the row bitmap's pixels: H in bitmap coordinates, clipped to it.
          const int32_t left = std::max<int32_t>(0, h.left - WindowLeft);
          const int32_t right = std::min<int32_t>(RowWidth, h.right - WindowLeft);
          BlendRows(Row.Rows, Row.Rows, left, h.top, right, h.bottom, 0, 0, bmConstantAlphaAndColor,
                    SelectionBlendFactor, Rgb(brush));
        } else {
          FillRounded(dc, h, SelectionCurveRadius, Rgb(brush), Rgb(pen));
        }
      }
    }
  }

  // Tree lines, expand button and check image of the main column.
  if (mainColumn) {
    if (paint.Contains(toShowTreeLines) || (LineMode == lmBands && Options.Contains(cpoGridLines)))
      PaintTreeLines(dc, cell, cell.left, Node->NodeHeight, lines);
    const bool showButton = paint.Contains(toShowButtons) && Node->States.Contains(vsHasChildren) &&
                            !(Node->States.Contains(vsAllChildrenHidden) &&
                              FTree->TreeOptions().AutoOptions().Contains(toAutoHideButtons));
    if (showButton && indentSize > 0) {
      const int32_t button = ButtonSize();
      const int32_t buttonX =
          static_cast<int32_t>(std::nearbyint((indent - button) * 0.5)) + 1 +
          (paint.Contains(toFixedIndent) ? 0 : indent * (indentSize - 1));
      const int32_t buttonY = (Node->NodeHeight - button) / 2;
      const RECT box{cell.left + buttonX, cell.top + buttonY, cell.left + buttonX + button,
                     cell.top + buttonY + button};
      const bool hot = paint.Contains(toHotTrack) && Node == FTree->HotNode();
      FRenderer->DrawButton(dc, box, Node->States.Contains(vsExpanded), hot);
    }
    if (checkIndex >= 0) PaintCheckImage(dc, Node, checkX, (Node->NodeHeight - checkSize) / 2);
  }

  // The content: the cell's text, vertically centred, cut with an ellipsis.
  if (!text.empty()) {
    SetTextColor(dc, Rgb(highlighted && selected && focusedLook && !paint.Contains(toUseBlendedSelection)
                             ? Colors.SelectedTextColor
                             : Colors.TextColor));
    RECT box = content;
    box.left += textMargin;
    DrawTextUtf8(dc, text, box, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  }

  // The focus rectangle on the focused cell.
  if (Node == FTree->FocusedNode() && inFocusedColumn && Options.Contains(cpoFocusRect) && focusedLook) {
    RECT focus = misc.Contains(toGridExtensions) ? cell : highlight;
    if (focus.right > focus.left) {
      const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
      const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
      DrawFocusRect(dc, &focus);
      SetTextColor(dc, oldText);
      SetBkColor(dc, oldBack);
    }
  }
  RestoreDC(dc, saved);
}

void TVirtualTreeWindow::PaintTreeLines(HDC DC, const RECT& CellRect, int32_t Left, int32_t Height,
                                        const std::vector<TVTLineType>& Lines) {
  (void)CellRect;
  // Dotted lines: every other pixel, lined up across rows by the absolute position.
  const COLORREF color = Rgb(LineMode == lmBands ? Colors.GridLineColor : Colors.TreeLineColor);
  const int32_t indent = static_cast<int32_t>(FTree->Indent());
  const int32_t mid = Height / 2;
  auto vertical = [&](int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      if (((x + y) & 1) == 0) SetPixelV(DC, x, y, color);
  };
  auto horizontal = [&](int32_t x0, int32_t x1, int32_t y) {
    for (int32_t x = x0; x < x1; ++x)
      if (((x + y) & 1) == 0) SetPixelV(DC, x, y, color);
  };
  for (size_t level = 0; level < Lines.size(); ++level) {
    const int32_t x = Left + static_cast<int32_t>(level) * indent;
    const int32_t xm = x + indent / 2;
    switch (Lines[level]) {
      case ltTopDown: vertical(xm, 0, Height); break;
      case ltTopDownRight: vertical(xm, 0, Height); horizontal(xm, x + indent, mid); break;
      case ltTopRight: vertical(xm, 0, mid); horizontal(xm, x + indent, mid); break;
      case ltBottomRight: vertical(xm, mid, Height); horizontal(xm, x + indent, mid); break;
      case ltRight: horizontal(xm, x + indent, mid); break;
      case ltLeft: vertical(x, 0, Height); break;
      case ltLeftBottom: vertical(x, 0, Height); horizontal(x, x + indent, Height - 1); break;
      case ltNone: break;
    }
  }
}

void TVirtualTreeWindow::PaintCheckImage(HDC DC, PVirtualNode Node, int32_t X, int32_t Y) {
  const int32_t index = CheckImageIndex(Node);
  if (index < 0) return;
  if (TImageList* list = CheckImageListFor(FCheckImageKind)) {
    list->Draw(DC, X, Y, index, true, GetPPI());
    return;
  }
  if (FCheckImageKind != ckSystem) return;
  // The classic frame control in a square of 16 scaled, inset by one pixel.
  const int32_t size = ScaleDesigned(16, GetPPI());
  RECT r{X + 1, Y + 1, X + size - 1, Y + size - 1};
  const int32_t n = index - 1;
  UINT state = n < 8 ? DFCS_BUTTONRADIO : (n > 15 ? DFCS_BUTTON3STATE : DFCS_BUTTONCHECK);
  if ((n >= 4 && n <= 7) || (n >= 12 && n <= 19)) state |= DFCS_CHECKED;
  if (n % 4 == 1) state |= DFCS_HOT;
  if (n % 4 == 2) state |= DFCS_PUSHED;
  if (n % 4 == 3) state |= DFCS_INACTIVE;
  DrawFrameControl(DC, &r, DFC_BUTTON, state | DFCS_FLAT);
}

// ---------------------------------------------------------------------------
// Header painting

void TVirtualTreeWindow::PaintHeader(HDC DC, const TRect& R) {
  const TRect header = HeaderRect();
  if (R.IsEmpty() || header.IsEmpty()) return;
  // Painted off screen as a whole strip and copied, so the header never flickers.
  HDC memory = CreateCompatibleDC(DC);
  HBITMAP bitmap = CreateCompatibleBitmap(DC, std::max<int32_t>(1, header.Width()), std::max<int32_t>(1, header.Height()));
  HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  SelectObject(memory, TreeFont());
  SetBkMode(memory, TRANSPARENT);
  RECT all = ToRECT(header);
  FillSolid(memory, all, Rgb(Colors.HeaderColor));
  const TVTHeader& model = FTree->Header();
  const auto columns = VisibleColumnRects();
  const int32_t spacing = ScaleDesigned(3, GetPPI());
  const int32_t margin = ScaleDesigned(4, GetPPI());
  for (size_t i = 0; i < columns.size(); ++i) {
    TVirtualTreeColumn* column = model.Columns()[columns[i].first];
    RECT cell = columns[i].second;
    OffsetRect(&cell, TreeOffsetX(), 0);
    cell.top = 0;
    cell.bottom = header.Height();
    if (cell.right <= R.Left || cell.left >= R.Right) continue;
    UINT flags = BF_LEFT | BF_TOP | BF_BOTTOM | BF_MIDDLE | BF_ADJUST;
    if (i + 1 < columns.size()) flags |= BF_RIGHT;
    RECT edge = cell;
    DrawEdge(memory, &edge, BDR_RAISEDINNER, flags);
    RECT inner = cell;
    InflateRect(&inner, -2, -2);
    RECT text = inner;
    text.left += margin;
    text.right -= margin;
    const bool sorted = model.Options().Contains(hoShowSortGlyphs) && model.SortColumn() == column->Index() &&
                        model.SortDirection() != sdNone;
    if (sorted) {
      // The sort glyph's box: 11 x 9, 29 to 18 pixels left of the cell's right edge.
      const RECT box{inner.right - 29, (inner.top + inner.bottom - 9) / 2, inner.right - 18,
                     (inner.top + inner.bottom - 9) / 2 + 9};
      FRenderer->DrawSortGlyph(memory, box, model.SortDirection() == sdDescending);
      text.right = std::min<LONG>(text.right, box.left - spacing);
    }
    SetTextColor(memory, Rgb(FEnabled ? clBtnText : clGrayText));
    std::string caption = column->Text();
    const int32_t available = text.right - text.left;
    if (FPlatform.TextExtent(caption, {}).cx > available)
      caption = ShortenString(caption, available, 0,
                              [this](std::string_view s) { return FPlatform.TextExtent(s, {}).cx; });
    DrawTextUtf8(memory, caption, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  }
  BitBlt(DC, R.Left, R.Top, R.Width(), R.Height(), memory, R.Left - header.Left, R.Top - header.Top, SRCCOPY);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

// ---------------------------------------------------------------------------
// Messages

PVirtualNode TVirtualTreeWindow::NodeAtClientPoint(TPoint P, TColumnIndex& Column, RECT& Cell) {
  Column = NoColumn;
  Cell = {};
  if (!FTree) return nullptr;
  const TRect header = HeaderRect();
  const int32_t y = P.Y - header.Height() - TreeOffsetY();
  const int32_t x = P.X - TreeOffsetX();
  if (P.Y < header.Bottom || y < 0) return nullptr;
  uint32_t top = 0;
  PVirtualNode node = FTree->GetNodeAtPosition(static_cast<uint32_t>(y), top);
  if (!node) return nullptr;
  RECT client{};
  GetClientRect(FHandle, &client);
  Cell = RECT{0, static_cast<LONG>(top) + header.Height() + TreeOffsetY(), client.right,
              static_cast<LONG>(top) + node->NodeHeight + header.Height() + TreeOffsetY()};
  for (const auto& column : VisibleColumnRects()) {
    if (x >= column.second.left && x < column.second.right) {
      Column = column.first;
      Cell.left = column.second.left + TreeOffsetX();
      Cell.right = column.second.right + TreeOffsetX();
    }
  }
  return node;
}

bool TVirtualTreeWindow::DoGetHint(THintInfo& Info) {
  if (!FTree || GetCapture() == FHandle) return TCustomControl::DoGetHint(Info);
  TColumnIndex column = NoColumn;
  RECT cell{};
  PVirtualNode node = NodeAtClientPoint(TPoint{Info.CursorPos.x, Info.CursorPos.y}, column, cell);
  if (!node) return TCustomControl::DoGetHint(Info);
  std::string text = OnGetHint ? OnGetHint(node, column) : std::string();
  if (text.empty()) return TCustomControl::DoGetHint(Info);
  Info.HintStr = text;
  Info.CursorRect = cell;
  // Below the cell, at the cursor's x.
  POINT below = ClientToScreen(POINT{Info.CursorPos.x, cell.bottom + 2});
  Info.HintPos.y = std::max<LONG>(Info.HintPos.y, below.y);
  Info.HintWindowClass = [] { return std::make_unique<TVirtualTreeHintWindow>(nullptr); };
  static TVTHintData data;  // copied by the hint window at once
  data = TVTHintData{this, node, column};
  Info.HintData = &data;
  FHintNode = node;
  return true;
}

void TVirtualTreeWindow::TimerFired(UINT_PTR Id) {
  if (!FTree) return;
  FTree->TimerExpired(static_cast<TVTTimerKind>(Id));
}

void TVirtualTreeWindow::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_ERASEBKGND:
      // Rows paint their own background.
      M.Result = 1;
      return;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(FHandle, &ps);
      try {
        PaintWindow(dc, ps.rcPaint);
      } catch (...) {
        EndPaint(FHandle, &ps);
        throw;
      }
      EndPaint(FHandle, &ps);
      return;
    }
    case WM_PRINTCLIENT: {
      RECT client{};
      GetClientRect(FHandle, &client);
      PaintWindow(reinterpret_cast<HDC>(M.WParam), client);
      return;
    }
    case WM_GETDLGCODE:
      M.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
      return;
    case WM_TIMER:
      TimerFired(M.WParam);
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TCustomControl::WndProc(M);
      Invalidate();
      return;
    case WM_ENABLE:
      RedrawWindow(FHandle, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOERASE | RDW_NOCHILDREN);
      return;
    case WM_THEMECHANGED:
    case WM_SYSCOLORCHANGE:
      TCustomControl::WndProc(M);
      Invalidate();
      return;
    default:
      break;
  }
  TCustomControl::WndProc(M);
}

// ---------------------------------------------------------------------------
// TVTPlatform over the window

HWND TVirtualTreePlatform::Wnd() const { return FWindow.WindowHandle(); }

TRect TVirtualTreePlatform::ClientRect() const {
  RECT r{};
  if (Wnd()) GetClientRect(Wnd(), &r);
  else r = RECT{0, 0, FWindow.Width(), FWindow.Height()};
  return ToTRect(r);
}

void TVirtualTreePlatform::InvalidateRect(const TRect* R, bool Erase) {
  if (!Wnd()) return;
  if (R) {
    RECT r = ToRECT(*R);
    ::InvalidateRect(Wnd(), &r, Erase);
  } else {
    ::InvalidateRect(Wnd(), nullptr, Erase);
  }
}

void TVirtualTreePlatform::UpdateWindow() {
  if (Wnd()) ::UpdateWindow(Wnd());
}

void TVirtualTreePlatform::RepaintRect(const TRect& R) {
  if (!Wnd()) return;
  RECT r = ToRECT(R);
  RedrawWindow(Wnd(), &r, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOERASE | RDW_NOCHILDREN);
}

void TVirtualTreePlatform::ScrollWindow(int32_t DX, int32_t DY, const TRect& Scroll, const TRect& Clip) {
  if (!Wnd()) return;
  RECT scroll = ToRECT(Scroll), clip = ToRECT(Clip);
  ScrollWindowEx(Wnd(), DX, DY, &scroll, &clip, nullptr, nullptr, SW_INVALIDATE);
}

namespace {
int BarOf(TVTScrollBarKind Bar) { return Bar == sbHorizontal ? SB_HORZ : SB_VERT; }
}  // namespace

int32_t TVirtualTreePlatform::SetScrollInfo(TVTScrollBarKind Bar, const TVTScrollInfo& Info, bool Redraw,
                                          bool DisableNoScroll) {
  if (!Wnd()) return Info.Pos;
  SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, Info.Min, Info.Max, static_cast<UINT>(std::max(0, Info.Page)),
                Info.Pos, 0};
  if (DisableNoScroll) si.fMask |= SIF_DISABLENOSCROLL;
  return ::SetScrollInfo(Wnd(), BarOf(Bar), &si, Redraw);
}

TVTScrollInfo TVirtualTreePlatform::GetScrollInfo(TVTScrollBarKind Bar) const {
  SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
  if (!Wnd() || !::GetScrollInfo(Wnd(), BarOf(Bar), &si)) return {};
  return TVTScrollInfo{si.nMin, si.nMax, static_cast<int32_t>(si.nPage), si.nPos};
}

void TVirtualTreePlatform::ShowScrollBar(TVTScrollBarKind Bar, bool Show) {
  if (Wnd()) ::ShowScrollBar(Wnd(), BarOf(Bar), Show);
}

bool TVirtualTreePlatform::ScrollBarVisible(TVTScrollBarKind Bar) const {
  if (!Wnd()) return false;
  const LONG_PTR style = GetWindowLongPtrW(Wnd(), GWL_STYLE);
  return (style & (Bar == sbHorizontal ? WS_HSCROLL : WS_VSCROLL)) != 0;
}

int32_t TVirtualTreePlatform::GetScrollTrackPos(TVTScrollBarKind Bar) const {
  SCROLLINFO si{sizeof(si), SIF_TRACKPOS, 0, 0, 0, 0, 0};
  if (!Wnd() || !::GetScrollInfo(Wnd(), BarOf(Bar), &si)) return 0;
  return si.nTrackPos;
}

int32_t TVirtualTreePlatform::ScrollBarSize(TVTScrollBarKind Bar) const {
  return GetSystemMetrics(Bar == sbVertical ? SM_CXVSCROLL : SM_CYHSCROLL);
}

bool TVirtualTreePlatform::SetTimer(TVTTimerKind Id, uint32_t Milliseconds) {
  if (!Wnd()) return false;
  return SetTreeTimer(Wnd(), Id, Milliseconds, [this](UINT_PTR id) { FWindow.TimerFired(id); }) != 0;
}

bool TVirtualTreePlatform::KillTimer(TVTTimerKind Id) { return Wnd() && KillTreeTimer(Wnd(), Id); }

uint32_t TVirtualTreePlatform::TickCount() const { return TreeTickCount(); }

void TVirtualTreePlatform::SetCapture(bool Capture) {
  if (!Wnd()) return;
  if (Capture) ::SetCapture(Wnd());
  else if (GetCapture() == Wnd()) ReleaseCapture();
}

bool TVirtualTreePlatform::MouseCaptured() const { return Wnd() && GetCapture() == Wnd(); }

TPoint TVirtualTreePlatform::CursorPos() const {
  POINT p{};
  GetCursorPos(&p);
  if (Wnd()) ScreenToClient(Wnd(), &p);
  return TPoint{p.x, p.y};
}

bool TVirtualTreePlatform::IsTreeAtPoint(TPoint P) const {
  if (!Wnd()) return false;
  POINT p{P.X, P.Y};
  ::ClientToScreen(Wnd(), &p);
  return WindowFromPoint(p) == Wnd();
}

void TVirtualTreePlatform::SetCursor(TVTCursor Cursor) {
  TCursor cursor = TCursor::crDefault;
  switch (Cursor) {
    case crDrag: cursor = TCursor::crDrag; break;
    case crNoDrop: cursor = TCursor::crNoDrop; break;
    case crHSplit: cursor = TCursor::crHSplit; break;
    case crVSplit: cursor = TCursor::crVSplit; break;
    default: break;
  }
  FWindow.FCursor = cursor;
  if (cursor != TCursor::crDefault) ::SetCursor(CursorHandle(cursor));
  else ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool TVirtualTreePlatform::KeyPressed(TVTKey Key) const { return GetKeyState(Key) < 0; }

TSize TVirtualTreePlatform::TextExtent(std::string_view Utf8, TVTFontStyle Style) const {
  TFont font = FWindow.FFont;
  if (Style.Bold || Style.Italic)
    font.SetStyle(static_cast<TFontStyles>((Style.Bold ? fsBold : 0) | (Style.Italic ? fsItalic : 0)));
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font.Handle());
  const std::wstring wide = Utf8ToWide(Utf8);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  if (wide.empty()) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    size.cy = tm.tmHeight;
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return TSize{size.cx, size.cy};
}

int32_t TVirtualTreePlatform::FontHeight() const { return TextExtent("", {}).cy; }

TSize TVirtualTreePlatform::DragThreshold() const {
  return TSize{GetSystemMetrics(SM_CXDRAG), GetSystemMetrics(SM_CYDRAG)};
}

int32_t TVirtualTreePlatform::WheelScrollLines() const {
  UINT lines = 3;
  SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  return lines == WHEEL_PAGESCROLL ? -1 : static_cast<int32_t>(lines);
}

bool TVirtualTreePlatform::SetClipboard(std::span<const TVTClipboardItem> Items) {
  if (!OpenClipboard(Wnd())) return false;
  EmptyClipboard();
  bool ok = true;
  for (const TVTClipboardItem& item : Items) {
    UINT format = 0;
    std::vector<uint8_t> bytes;
    switch (item.Format) {
      case cfUnicodeText: {
        const std::wstring wide = Utf8ToWide(item.Data);
        bytes.resize((wide.size() + 1) * sizeof(wchar_t));
        std::memcpy(bytes.data(), wide.c_str(), bytes.size());
        format = CF_UNICODETEXT;
        break;
      }
      case cfPlainText: {
        const std::wstring wide = Utf8ToWide(item.Data);
        const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
        bytes.resize(static_cast<size_t>(std::max(n, 1)));
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, reinterpret_cast<char*>(bytes.data()), n, nullptr, nullptr);
        format = CF_TEXT;
        break;
      }
      case cfHtml: format = RegisterClipboardFormatW(L"HTML Format"); break;
      case cfRtf: format = RegisterClipboardFormatW(L"Rich Text Format"); break;
      case cfCsv: format = RegisterClipboardFormatW(L"CSV"); break;
    }
    if (bytes.empty()) {
      bytes.assign(item.Data.begin(), item.Data.end());
      bytes.push_back(0);
    }
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!memory) {
      ok = false;
      continue;
    }
    std::memcpy(GlobalLock(memory), bytes.data(), bytes.size());
    GlobalUnlock(memory);
    if (!SetClipboardData(format, memory)) {
      GlobalFree(memory);
      ok = false;
    }
  }
  CloseClipboard();
  return ok;
}

// ---------------------------------------------------------------------------
// Hint window

TVirtualTreeHintWindow::TVirtualTreeHintWindow(TComponent* Owner) : THintWindow(Owner) {}

RECT TVirtualTreeHintWindow::CalcHintRect(int MaxWidth, const std::string& Text, void* HintData) {
  if (HintData) Data = *static_cast<const TVTHintData*>(HintData);
  // Several lines when the text has line breaks; the library measures them.
  return THintWindow::CalcHintRect(MaxWidth, Text, HintData);
}

void TVirtualTreeHintWindow::ActivateHint(const RECT& Rect, const std::string& Text, void* HintData) {
  FText = Text;
  RECT r = Rect;
  // Keep the hint on the screen of the tree, right of the tree's left edge.
  HMONITOR monitor = MonitorFromPoint(POINT{r.left, r.top}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{sizeof(info), {}, {}, 0};
  if (GetMonitorInfoW(monitor, &info)) {
    if (r.right > info.rcWork.right) OffsetRect(&r, info.rcWork.right - r.right, 0);
    if (r.bottom > info.rcWork.bottom) OffsetRect(&r, 0, info.rcWork.bottom - r.bottom);
  }
  if (Data.Tree && Data.Tree->HandleAllocated()) {
    POINT origin = Data.Tree->ClientToScreen(POINT{0, 0});
    if (r.left < origin.x) OffsetRect(&r, origin.x - r.left, 0);
  }
  THintWindow::ActivateHint(r, Text, HintData);
}

void TVirtualTreeHintWindow::ReleaseHandle() {
  Data = {};
  FText.clear();
  THintWindow::ReleaseHandle();
}

void TVirtualTreeHintWindow::Paint(TCanvas& Canvas) { THintWindow::Paint(Canvas); }

}  // namespace lorimand

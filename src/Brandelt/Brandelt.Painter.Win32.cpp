#include "Brandelt/Brandelt.Painter.h"

#include "Brandelt/Brandelt.Painter.Internal.h"

#include <uxtheme.h>
#include <vsstyle.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "Brandelt/Brandelt.Blend.h"
#include "Brandelt/Brandelt.Canvas.h"
#include "Brandelt/Brandelt.Core.h"
#include "Brandelt/Brandelt.Icons.h"
#include "Brandelt/Brandelt.Rendering.h"
#include "Forms/Forms.Bitmap.h"
#include "Forms/Forms.ImageList.h"

namespace lorimand {

namespace {
// Signed client coordinates of a mouse message.
int32_t XOf(LPARAM l) { return static_cast<int16_t>(LOWORD(l)); }
int32_t YOf(LPARAM l) { return static_cast<int16_t>(HIWORD(l)); }

TShiftState ShiftFromKeys(WPARAM mouseKeys, bool fromMouse) {
  TShiftState s;
  if (GetKeyState(VK_SHIFT) < 0) s.Include(ssShift);
  if (GetKeyState(VK_CONTROL) < 0) s.Include(ssCtrl);
  if (GetKeyState(VK_MENU) < 0) s.Include(ssAlt);
  if (GetKeyState(VK_LWIN) < 0) s.Include(ssMeta);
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

// ---------------------------------------------------------------------------

// The tree's painting primitives draw here: on the row being painted, with the
// environment of the paint running (nothing outside painting).
struct TTreePainter::TPrimitives final : TVTPaintPrimitives {
  explicit TPrimitives(TTreePainter& P) : Painter(P) {}
  TTreePainter& Painter;

  void PaintCheckImage(TCanvas* Canvas, const TVTCellImage& Image, bool /*Selected*/) override {
    HDC dc = CanvasHandle(Canvas);
    if (!Painter.FPaintingEnv || !dc) return;
    Painter.PaintCheckImage(dc, Image.Index, Image.XPos, Image.YPos, Painter.FTree.ImageSize(iiCheck).cx,
                            *Painter.FPaintingEnv, Image.Ghosted);
  }
  void PaintImage(TVTCellPaintContext& Info, TVTCellImageSlot Slot, bool DoOverlay) override {
    if (Painter.FPaintingRow) Painter.DrawImage(*Painter.FPaintingRow, Info, Slot, DoOverlay);
  }
  void PaintNodeButton(TCanvas* Canvas, PVirtualNode Node, TColumnIndex, const TRect& R, int32_t ButtonX,
                       int32_t ButtonY, TBiDiMode BidiMode) override {
    HDC dc = CanvasHandle(Canvas);
    if (!Painter.FPaintingEnv || !dc || !Node) return;
    Painter.DrawNodeButton(dc, Node, R, ButtonX, ButtonY, BidiMode != bdLeftToRight);
  }
  void PaintTreeLines(const TVTCellPaintContext& Info, int32_t VAlignment, int32_t IndentSize,
                      const std::vector<TVTLineType>& LineImage) override {
    if (!Painter.FPaintingRow || !Info.Node) return;
    std::vector<TVTLineType> lines(LineImage.begin(),
                                   LineImage.begin() + std::clamp<size_t>(static_cast<size_t>(std::max(0, IndentSize)),
                                                                          0, LineImage.size()));
    Painter.DrawTreeLines(*Painter.FPaintingRow, Info, VAlignment, lines);
  }
  void PaintSelectionRectangle(TCanvas*, int32_t, const TRect& S, const TRect& T) override {
    if (Painter.FPaintingBitmap && Painter.FPaintingEnv)
      Painter.DrawSelectionRectangle(*Painter.FPaintingBitmap, S, T, *Painter.FPaintingEnv);
  }
  void PaintDropMarkLine(TCanvas* Canvas, const TRect& R, bool Above) override {
    HDC dc = CanvasHandle(Canvas);
    if (!Painter.FPaintingEnv || !dc) return;
    TTreeRenderer::DrawDropMarkLine(dc, ToRECT(R), Above,
                                    Painter.FPaintingEnv->ResolveColor(
                                        Painter.FTree.Colors().Get(TVTColors::DropMarkColor)));
  }
  void PaintHeaderDropMarkGlyph(TCanvas* Canvas, const TRect& R, bool Left) override {
    if (HDC dc = CanvasHandle(Canvas)) Painter.FRenderer->DrawHeaderDropMark(dc, ToRECT(R), Left);
  }
  void DrawLine(TCanvas* Canvas, const TRect& R) override {
    if (HDC dc = CanvasHandle(Canvas)) FillSolid(dc, ToRECT(R), GetDCBrushColor(dc));
  }
  void PaintItemBackground(TVTCellPaintContext&, bool, const TRect& R) override {
    if (Painter.FPaintingRow) Painter.DrawItemBackground(*Painter.FPaintingRow, R);
  }
  void PaintCellBackground(TVTCellPaintContext& Info, int32_t, int32_t) override {
    if (Painter.FPaintingRow && Painter.FPaintingCell && &Painter.FPaintingCell->Info == &Info)
      Painter.DrawCellBackground(*Painter.FPaintingRow, *Painter.FPaintingCell);
  }
  void Paint(TCanvas* Canvas, const TRect& Update) override {
    if (Painter.FWindowEnv && CanvasHandle(Canvas)) Painter.PaintUpdate(Canvas, Update, *Painter.FWindowEnv);
  }
  void PaintTree(TCanvas* Target, const TRect& Window, TPoint TargetPoint, TVTCellPaintOptions Options) override {
    if (!CanvasHandle(Target)) return;
    if (Painter.FWindowEnv) {
      Painter.PaintRows(Target, Window, TargetPoint, Options.ToBits(), *Painter.FWindowEnv);
    } else if (Painter.EnvironmentSource) {
      const TTreePaintEnvironment env = Painter.EnvironmentSource();
      Painter.PaintRows(Target, Window, TargetPoint, Options.ToBits(), env);
    }
  }
  std::function<void()> SwapFontNotification(TCanvas* Canvas, std::function<void()> Notification) override {
    return SwapCanvasFontNotification(Canvas, std::move(Notification));
  }
};

TTreePainter::TTreePainter(TBaseVirtualTree& Tree, TVTPlatform& Platform)
    : FTree(Tree), FPlatform(Platform), FRenderer(std::make_unique<TTreeRenderer>(bsRectangle, 9, 1.0)) {
  FPrimitives = std::make_unique<TPrimitives>(*this);
  FTree.SetPlatform(&FPlatform);
  FTree.PaintPrimitives = FPrimitives.get();
  // Node pointers the window keeps are forgotten when their node goes; the
  // application's own handler, set before, still runs, and comes back at the end.
  FTree.PaintNodeContent = [this](TVTCellPaintContext& Info) { PaintCellContent(Info); };
  FPreviousFreeNode = std::move(FTree.OnFreeNode);
  FTree.OnFreeNode = [this](TBaseVirtualTree* sender, PVirtualNode node) {
    if (OnNodeFreed) OnNodeFreed(node);
    if (FPreviousFreeNode) FPreviousFreeNode(sender, node);
  };
}

TTreePainter::~TTreePainter() {
  FTree.SetPlatform(nullptr);
  if (FTree.PaintPrimitives == FPrimitives.get()) FTree.PaintPrimitives = nullptr;
  FTree.PaintNodeContent = nullptr;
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

void TTreePainter::PaintSelectionRectangle(TRowBitmap& Row, TCanvas* Canvas, int32_t Top, int32_t Height) {
  // The band in the row bitmap's coordinates: x absolute, y from the band's top.
  TRect s = FTree.SelectRect();
  s.Offset(0, -Top);
  FTree.PaintSelectionRectangle(Canvas, Row.Origin, s, TRect{Row.Origin, 0, Row.Origin + Row.Rows.Width, Height});
}

void TTreePainter::DrawSelectionRectangle(TRowBitmap& Row, const TRect& S, const TRect& T,
                                          const TTreePaintEnvironment& Env) {
  RECT band = ToRECT(S);
  const RECT target = ToRECT(T);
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
  if (TreeThemesActive() && FTree.TreeOptions().PaintOptions().Contains(toThemeAware))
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
  FSizedForThemes = FTree.TreeStates().Contains(tsUseThemes);
  const int32_t check = CheckImageSize(PixelsPerInch);
  FTree.SetImageSize(iiCheck, TSize{check, check});
  FTree.SetImageSize(iiNormal, ListImageSize(Images, PixelsPerInch));
  FTree.SetImageSize(iiState, ListImageSize(StateImages, PixelsPerInch));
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
  const TCheckImageKind kind = FTree.CheckImageKind();
  if (TImageList* list = CheckImageListFor(kind)) return list->WidthForPpi(PixelsPerInch);
  if (kind != ckSystem) return 0;
  // The visual-styles check box at the size its theme gives it.
  int32_t width = 0, height = 0;
  if (FTree.TreeStates().Contains(tsUseThemes) &&
      TreeThemedPartSize(TTreeThemedPart::Button, BP_CHECKBOX, CBS_UNCHECKEDNORMAL, PixelsPerInch, width, height) &&
      width > 0)
    return width;
  return Scaled(16, PixelsPerInch);
}

// A header's check box is never hot (no node).
int32_t TTreePainter::CheckImageIndex(uint8_t CheckType, uint8_t CheckState, bool Disabled, bool /*Hot*/) const {
  return FTree.GetCheckImage(nullptr, static_cast<TCheckType>(CheckType), static_cast<TCheckState>(CheckState),
                             !Disabled);
}

// ---------------------------------------------------------------------------
// Painting

namespace {

// The alignment of a cell as it reads: mirrored for right to left.
TAlignment ReadingAlignment(TAlignment A, TBiDiMode BiDi) {
  if (BiDi == bdLeftToRight || A == taCenter) return A;
  return A == taLeftJustify ? taRightJustify : taLeftJustify;
}

}  // namespace

namespace {
// Sets Slot to Value for the life of the scope.
struct TEnvScope {
  const TTreePaintEnvironment*& Slot;
  const TTreePaintEnvironment* Previous;
  TEnvScope(const TTreePaintEnvironment*& S, const TTreePaintEnvironment* Value) : Slot(S), Previous(S) { Slot = Value; }
  ~TEnvScope() { Slot = Previous; }
  TEnvScope(const TEnvScope&) = delete;
  TEnvScope& operator=(const TEnvScope&) = delete;
};
}  // namespace

void TTreePainter::PaintWindow(HDC DC, const RECT& Update, const TTreePaintEnvironment& Env) {
  FTree.ProcessStateMessages();  // what the background validator asked for meanwhile
  TEnvScope scope(FWindowEnv, &Env);
  TTreeCanvas canvas(DC);
  // The clipping the paint leaves (the header's strip) goes with it.
  const int saved = SaveDC(DC);
  try {
    FTree.Paint(canvas.Get(), ToTRect(Update));
  } catch (...) {
    RestoreDC(DC, saved);
    throw;
  }
  RestoreDC(DC, saved);
}

void TTreePainter::PaintTree(HDC Target, const TRect& Window, TPoint TargetPoint, uint8_t OptionBits,
                             const TTreePaintEnvironment& Env) {
  TEnvScope scope(FWindowEnv, &Env);
  TTreeCanvas canvas(Target);
  FTree.PaintTree(canvas.Get(), Window, TargetPoint, TVTCellPaintOptions::FromBits(OptionBits));
}

void TTreePainter::PaintUpdate(TCanvas* Canvas, const TRect& UpdateRect, const TTreePaintEnvironment& Env) {
  HDC DC = CanvasHandle(Canvas);
  const RECT Update = ToRECT(UpdateRect);
  FTree.SetScale(static_cast<float>(Env.PixelsPerInch / 96.0));
  FRenderer->SetScale(FTree.Scale());
  FRenderer->Theme = IsDarkMode() ? tmDark : tmLight;
  FRenderer->ButtonStyle = FTree.ButtonStyle();
  // The check boxes' size follows the visual styles the tree uses.
  const bool themes = FTree.TreeStates().Contains(tsUseThemes);
  if (themes != FSizedForThemes) {
    FSizedForThemes = themes;
    UpdateElementSizes(Env.PixelsPerInch);
  }
  if (IsRectEmpty(&Update)) return;
  const int32_t headerHeight = FTree.HeaderHeightShown();
  RECT r = Update;
  POINT target{r.left, r.top};
  if (headerHeight > 0) {
    // The header paints its strip, and the rows stay out of it.
    FTree.UpdateHeaderRect();
    const RECT h = ToRECT(FTree.HeaderRect());
    RECT overlap{};
    if (IntersectRect(&overlap, &h, &Update)) {
      PaintHeader(DC, ToTRect(overlap), Env);
      ExcludeClipRect(DC, h.left, h.top, h.right, h.bottom);
    }
    if (r.top < headerHeight) {
      r.top = headerHeight;
      target.y = headerHeight;
    }
  }
  if (r.bottom <= r.top) return;
  // Client to absolute tree coordinates: below the header, plus the scroll.
  const int32_t dx = FTree.EffectiveOffsetX(), dy = -FTree.OffsetY() - headerHeight;
  const auto all = DefaultPaintOptions;
  const int32_t fixedWidth = FTree.Header().Columns().GetVisibleFixedWidth();
  if (fixedWidth <= 0) {
    const TRect window{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    FTree.PaintTree(Canvas, window, TPoint{target.x, target.y}, all);
    return;
  }
  // Fixed columns scroll vertically but not horizontally; the others scroll behind them.
  if (r.left < fixedWidth) {
    const int32_t right = std::min<int32_t>(r.right, fixedWidth);
    FTree.PaintTree(Canvas, TRect{r.left, r.top + dy, right, r.bottom + dy}, TPoint{r.left, target.y}, all);
  }
  if (r.right > fixedWidth) {
    const int32_t left = std::max<int32_t>(r.left, fixedWidth);
    FTree.PaintTree(Canvas, TRect{left + dx, r.top + dy, r.right + dx, r.bottom + dy}, TPoint{left, target.y}, all);
  }
}

void TTreePainter::PaintRows(TCanvas* TargetCanvas, const TRect& Window, TPoint TargetPoint, uint8_t OptionBits,
                             const TTreePaintEnvironment& Env) {
  // A paint event's handler that paints the tree again paints nothing.
  HDC Target = CanvasHandle(TargetCanvas);
  if (!Target || FTree.TreeStates().Contains(tsPainting) || Window.IsEmpty()) return;
  FTree.DoStateChange({tsPainting});
  const int saved = SaveDC(Target);
  try {
    PrepareCanvasFont(TargetCanvas, Env.TreeFont, Env.TextColor);
    SelectObject(Target, Env.Font);
    FTree.DoBeforePaint(TargetCanvas);
    auto options = TVTCellPaintOptions::FromBits(OptionBits);
    const int32_t targetX = TargetPoint.X;
    IntersectClipRect(Target, targetX, TargetPoint.Y, targetX + Window.Width(), TargetPoint.Y + Window.Height());
    const TVTPaintOptions paint = FTree.TreeOptions().PaintOptions();
    if (paint.Contains(toAlwaysHideSelection) || (!Env.Focused && paint.Contains(toHideSelection)))
      options.Exclude(cpoSelection);
    if (paint.Contains(toHideFocusRect)) options.Exclude(cpoFocusRect);

    TRowBitmap bitmap(Target, Window.Left);
    TTreeCanvas rowCanvas(bitmap.DC);
    TRowPaint row{bitmap, rowCanvas, Env};
    FPaintingBitmap = &bitmap;
    FPaintingEnv = &Env;
    row.Options = options;
    row.Window = Window;
    row.PaintWidth = std::max(FTree.RangeX(), FTree.ClientWidth());
    row.Paint = paint;
    row.Selection = FTree.TreeOptions().SelectionOptions();
    row.Misc = FTree.TreeOptions().MiscOptions();
    const TCheckImageKind checkKind = FTree.CheckImageKind();
    row.CheckImages = row.Misc.Contains(toCheckSupport) && (CheckImageListFor(checkKind) || checkKind == ckSystem);
    row.CheckSize = FTree.ImageSize(iiCheck).cx;
    row.Strings = dynamic_cast<TCustomVirtualStringTree*>(&FTree);
    if (row.Strings)
      if (const auto* o = dynamic_cast<const TCustomStringTreeOptions*>(&FTree.TreeOptions()))
        row.StaticText = o->StringOptions().Contains(toShowStaticText);
    const bool rubberBand = RubberBandShown();
    int32_t rows = 0;
    int32_t y = TargetPoint.Y;
    const int32_t bottom = TargetPoint.Y + Window.Height();
    uint32_t nodeTop = 0;
    // The first row by position through the position cache, not by walking from the top.
    PVirtualNode node =
        Window.Top >= 0 ? FTree.GetNodeAtPosition(static_cast<uint32_t>(Window.Top), nodeTop) : nullptr;
    if (node) y -= Window.Top - static_cast<int32_t>(nodeTop);
    while (node && y < bottom) {
      if (!node->States.Contains(vsInitialized)) FTree.InitNode(node);
      if (row.Misc.Contains(toVariableNodeHeight) && !node->States.Contains(vsHeightMeasured))
        FTree.MeasureItemHeight(rowCanvas.Get(), node);
      const int32_t height = std::max<int32_t>(1, node->NodeHeight);
      // Rows that are not selected and have no selected ancestor are left out with cpoSelectedOnly.
      const int32_t selectLevel =
          FTree.DetermineLineImages(node, row.Lines) +
          (FTree.Selected(node) && !paint.Contains(toChildrenAbove) ? 1 : 0);
      // A fixed indentation is one step at every level: no line of a deeper
      // level may run under the content that starts after it.
      if (paint.Contains(toFixedIndent)) row.Lines.assign(1, ltNone);
      if (selectLevel > 0 || !options.Contains(cpoSelectedOnly)) {
        if (!bitmap.Ensure(Window.Width(), height)) break;
        SelectFontOnce(bitmap.DC, Env.Font);
        row.Node = node;
        row.Height = height;
        row.Top = Window.Top + (y - TargetPoint.Y);
        row.LastInWindow = y + height >= bottom;
        PaintRow(row);
        if (rubberBand) PaintSelectionRectangle(bitmap, rowCanvas.Get(), row.Top, height);
        // Each row reaches the target in one block copy.
        BitBlt(Target, targetX, y, Window.Width(), height, bitmap.DC, Window.Left, 0, SRCCOPY);
        ++rows;
      }
      y += height;
      node = FTree.GetNextVisible(node);
    }
    FLastPaintedRows = rows;
    ++FPaintCount;
    if (y < bottom)
      PaintEmptyArea(bitmap, rowCanvas.Get(), Target, Window, TPoint{targetX, TargetPoint.Y}, y, options.ToBits(), Env,
                     rubberBand);
    // An empty tree shows its message, centred on one line, in the grey text colour.
    if (FTree.RootNode()->ChildCount == 0 && !FTree.EmptyListMessage().empty()) {
      SetBkMode(Target, TRANSPARENT);
      SetTextColor(Target, Env.GrayTextColor);
      const RECT box{targetX, TargetPoint.Y, targetX + Window.Width(), TargetPoint.Y + Window.Height()};
      DrawTextUtf8(Target, FTree.EmptyListMessage(), box,
                   DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | (FTree.BiDiMode() == bdRightToLeft ? DT_RTLREADING : 0));
    }
    FTree.DoAfterPaint(TargetCanvas);
  } catch (...) {
    FPaintingBitmap = nullptr;
    FPaintingEnv = nullptr;
    RestoreDC(Target, saved);
    FTree.DoStateChange({}, {tsPainting});
    throw;
  }
  FPaintingBitmap = nullptr;
  FPaintingEnv = nullptr;
  RestoreDC(Target, saved);
  FTree.DoStateChange({}, {tsPainting});
}

void TTreePainter::PaintEmptyArea(TRowBitmap& Row, void* CanvasPointer, HDC Target, const TRect& Window,
                                  TPoint TargetPoint, int32_t Top, uint8_t OptionBits, const TTreePaintEnvironment& Env,
                                  bool RubberBand) {
  const int32_t height = TargetPoint.Y + Window.Height() - Top;
  if (height <= 0 || !Row.Ensure(Window.Width(), height)) return;
  const RECT block{Window.Left, 0, Window.Right, height};
  if (!FTree.DoPaintBackground(static_cast<TCanvas*>(CanvasPointer), TRect{Window.Left, 0, Window.Right, height})) {
    FillSolid(Row.DC, block, Env.BackgroundColor);
    // Each column's part in its colour, and its vertical grid line when they run down to the bottom.
    const TVTPaintOptions paint = FTree.TreeOptions().PaintOptions();
    const auto options = TVTCellPaintOptions::FromBits(OptionBits);
    const bool grid = options.Contains(cpoGridLines) && paint.Contains(toShowVertGridLines) &&
                      paint.Contains(toFullVertGridLines);
    const COLORREF gridColor = Env.ResolveColor(FTree.Colors().Get(TVTColors::GridLineColor));
    TVirtualTreeColumns& columns = FTree.Header().Columns();
    const TColumnIndex last = columns.GetLastVisibleColumn();
    for (TColumnIndex c = columns.GetFirstVisibleColumn(); columns.IsValidColumn(c); c = columns.GetNextVisibleColumn(c)) {
      const TVirtualTreeColumn* column = columns[c];
      const int32_t left = column->Left(), right = left + column->Width();
      if (right <= Window.Left) continue;
      if (left >= Window.Right) break;
      if (!column->Options().Contains(coParentColor))
        FillSolid(Row.DC, RECT{left, 0, right, height}, Env.ResolveColor(column->Color()));
      if (grid && !(c == last && FTree.Header().Options().Contains(hoAutoResize)))
        FillSolid(Row.DC, RECT{right - 1, 0, right, height}, gridColor);
    }
  }
  if (RubberBand)
    PaintSelectionRectangle(Row, static_cast<TCanvas*>(CanvasPointer), Window.Top + (Top - TargetPoint.Y), height);
  BitBlt(Target, TargetPoint.X, Top, Window.Width(), height, Row.DC, Window.Left, 0, SRCCOPY);
}

void TTreePainter::PaintRow(TRowPaint& Row) {
  PVirtualNode node = Row.Node;
  const int32_t indent = static_cast<int32_t>(FTree.Indent());
  const int32_t indentSize = static_cast<int32_t>(Row.Lines.size());
  // Halves to even: Indent 18 and button 13 give 3.
  Row.ButtonX = static_cast<int32_t>(std::nearbyint((indent - FTree.ButtonSize()) * 0.5)) + 1 +
                (Row.Paint.Contains(toFixedIndent) ? 0 : indent * (indentSize - 1));
  const TRect item{0, 0, Row.PaintWidth, Row.Height};
  TCanvas* canvas = Row.Canvas.Get();
  if (FTree.DoBeforeItemPaint(canvas, node, item)) return;  // the handler painted the row
  // The tree's primitives paint the row; their base draws here, on this row.
  struct TRowScope {
    TRowPaint*& Slot;
    TRowPaint* Previous;
    ~TRowScope() { Slot = Previous; }
  } scope{FPaintingRow, FPaintingRow};
  FPaintingRow = &Row;
  TCellPaint cell;
  TVTCellPaintContext& info = cell.Info;
  info.Canvas = canvas;
  info.Node = node;
  info.BrushOrigin = TPoint{Row.Window.Left & 1, Row.Top & 1};
  info.PaintOptions = Row.Options;
  FTree.PaintItemBackground(info, true, TRect{Row.Window.Left, 0, Row.Window.Right, Row.Height});

  TVirtualTreeColumns& columns = FTree.Header().Columns();
  const bool selected = FTree.Selected(node);
  if (columns.Count() == 0) {
    info.Column = NoColumn;
    info.Position = 0;
    info.CellRect = TRect{0, 0, Row.PaintWidth, Row.Height};
    info.BidiMode = FTree.BiDiMode();
    info.Alignment = ReadingAlignment(FTree.Alignment(), info.BidiMode);
    info.PaintOptions = Row.Options - TVTCellPaintOptions{cpoColumnColor};
    cell.Main = true;
    cell.LastColumn = true;
    TColumnIndex next = InvalidColumn;
    PaintCell(Row, cell, next);
  } else {
    const TColumnIndex last = columns.GetLastVisibleColumn();
    const TColumnIndex main = FTree.Header().MainColumn();
    TColumnIndex c = columns.GetFirstVisibleColumn();
    while (columns.IsValidColumn(c)) {
      const TVirtualTreeColumn* column = columns[c];
      const int32_t left = column->Left();
      if (left >= Row.Window.Right) break;
      TColumnIndex next = columns.GetNextVisibleColumn(c);
      if (left + column->Width() > Row.Window.Left && (!Row.Options.Contains(cpoMainColumnOnly) || c == main)) {
        info.Column = c;
        info.Position = static_cast<int32_t>(column->Position());
        info.CellRect = TRect{left, 0, left + column->Width(), Row.Height};
        info.BidiMode = column->BiDiMode();
        info.Alignment = ReadingAlignment(column->Alignment(), info.BidiMode);
        info.PaintOptions = Row.Options;
        // The column's colour does not show under a full-row selection, nor while it takes its parent's.
        if ((selected && Row.Selection.Contains(toFullRowSelect) && Row.Options.Contains(cpoSelection)) ||
            column->Options().Contains(coParentColor))
          info.PaintOptions.Exclude(cpoColumnColor);
        cell.Main = c == main;
        cell.LastColumn = c == last;
        PaintCell(Row, cell, next);
      }
      c = next;
    }
  }
  FTree.DoAfterItemPaint(canvas, node, item);
  // The insert line above or below the drop target, through the tree (a derived tree may show its own).
  if (node == FTree.DropTargetNode() && Row.Paint.Contains(toShowDropmark) && Row.Options.Contains(cpoDropMark))
    FTree.PaintDropMark(canvas, TRect{0, 0, Row.PaintWidth, Row.Height});
}

void TTreePainter::DrawItemBackground(TRowPaint& Row, const TRect& R) {
  HDC dc = Row.Bitmap.DC;
  PVirtualNode node = Row.Node;
  const TTreePaintEnvironment& env = Row.Env;
  TVTColors& colors = FTree.Colors();
  const TRect r = R;
  // The control's colour (a plain RGB colour is a colour of the class library as it is).
  const TColor background = env.BackgroundColor;
  TColor color = background;
  TItemEraseAction action = eaDefault;
  TCanvas* canvas = Row.Canvas.Get();
  FTree.DoBeforeItemErase(canvas, node, r, color, action);
  if (color == background) {
    // All rows of one top-level subtree share the band colour of its root index.
    PVirtualNode top = node;
    while (top->Parent && top->Parent != FTree.RootNode()) top = top->Parent;
    const TColor band = FTree.GetRootIndex(top) % 2 == 0 ? colors.Get(TVTColors::OddRowColor)
                                                          : colors.Get(TVTColors::EvenRowColor);
    if (band != clNone) color = band;
  }
  if (action != eaNone) FillSolid(dc, ToRECT(r), env.ResolveColor(color));
  if (action == eaDefault && Row.Options.Contains(cpoSelection) && Row.Selection.Contains(toFullRowSelect) &&
      FTree.Selected(node) && !Row.Paint.Contains(toUseBlendedSelection)) {
    // The selection over the whole row (its ends at the row's, not at the painted window's, edges).
    RECT selection{0, 0, Row.PaintWidth, Row.Height};
    if (Row.Paint.Contains(toShowHorzGridLines)) --selection.bottom;
    const bool focusedLook = env.Focused || Row.Paint.Contains(toPopupMode);
    FillRounded(dc, selection, FTree.SelectionCurveRadius(),
                env.ResolveColor(colors.Get(focusedLook ? TVTColors::FocusedSelectionColor
                                                        : TVTColors::UnfocusedSelectionColor)),
                env.ResolveColor(colors.Get(focusedLook ? TVTColors::FocusedSelectionBorderColor
                                                        : TVTColors::UnfocusedSelectionBorderColor)));
  }
  FTree.DoAfterItemErase(canvas, node, r);
}

void TTreePainter::PaintCell(TRowPaint& Row, TCellPaint& Cell, int32_t& NextColumn) {
  TVTCellPaintContext& info = Cell.Info;
  PVirtualNode node = info.Node;
  HDC dc = Row.Bitmap.DC;
  const TTreePaintEnvironment& env = Row.Env;
  const bool useColumns = info.Column >= 0;
  const bool rtl = info.BidiMode != bdLeftToRight;
  const int32_t indent = static_cast<int32_t>(FTree.Indent());

  // The content painter may widen the cell over empty neighbours and names the next column.
  FTree.AdjustPaintCellRect(info, NextColumn);
  // The content's width; a text of the string tree's other columns is measured here once, on the
  // row's canvas in the tree's font, for the width and for drawing (the main column's width is cached).
  SelectFontOnce(dc, env.Font);
  const bool textCell = Row.Strings || OnGetCellText;
  Cell.TextExtent = -1;
  if (textCell) {
    Cell.Text = CellText(node, info.Column);
    Cell.WideText = Wide(Cell.Text);
  }
  if (Row.Strings && !Cell.Main && !node->States.Contains(vsMultiline)) {
    Cell.TextExtent = Cell.WideText.empty() ? 0 : TextWidth(dc, Cell.WideText);
    info.NodeWidth = Row.Strings->TextWidthOf(node, info.Column, Cell.Text, Cell.TextExtent, info.Canvas);
  } else {
    info.NodeWidth = FTree.DoGetNodeWidth(node, info.Column, info.Canvas);
  }
  info.ContentRect = info.CellRect;
  const int32_t margin = static_cast<int32_t>(FTree.Margin());
  if (rtl) info.ContentRect.Right -= margin;
  else info.ContentRect.Left += margin;

  // Check, state and normal images each take their place at the content's leading edge.
  auto place = [&](TVTCellImage& image, TSize size) {
    image.YPos = info.ContentRect.Top + FTree.RowAnchor(node, size.cy) - size.cy / 2;
    if (rtl) {
      image.XPos = info.ContentRect.Right - size.cx;
      info.ContentRect.Right -= size.cx + 2;
    } else {
      image.XPos = info.ContentRect.Left;
      info.ContentRect.Left += size.cx + 2;
    }
  };
  for (TVTCellImage& image : info.Images) image = TVTCellImage{};
  if (Cell.Main && Row.CheckImages) {
    info.Images[cisCheck].Index = FTree.GetCheckImage(node, ctNone, csUncheckedNormal, env.Enabled);
    if (info.Images[cisCheck].Index >= 0) place(info.Images[cisCheck], TSize{Row.CheckSize, Row.CheckSize});
  }
  if (StateImages) {
    FTree.GetImageIndex(info, ikState, cisState, StateImages);
    if (info.Images[cisState].Index >= 0)
      place(info.Images[cisState],
            ListImageSize(info.Images[cisState].Images, env.PixelsPerInch, FTree.StateImagesWidth()));
  }
  if (Images) {
    FTree.GetImageIndex(info, FTree.Selected(node) ? ikSelected : ikNormal, cisNormal, Images);
    if (info.Images[cisNormal].Index >= 0)
      place(info.Images[cisNormal], ListImageSize(info.Images[cisNormal].Images, env.PixelsPerInch, FTree.ImagesWidth()));
  }
  // The main column's indentation moves the placed images and the content inwards.
  const int32_t indentWidth =
      Row.Paint.Contains(toFixedIndent) ? indent : static_cast<int32_t>(Row.Lines.size()) * indent;
  if (Cell.Main) {
    const int32_t shift = rtl ? -indentWidth : indentWidth;
    for (int32_t slot : {cisCheck, cisState, cisNormal}) info.Images[slot].XPos += shift;
    if (rtl) info.ContentRect.Right -= indentWidth;
    else info.ContentRect.Left += indentWidth;
  }

  const int saved = SaveDC(dc);
  if (useColumns) IntersectClipRect(dc, info.CellRect.Left, info.CellRect.Top, info.CellRect.Right, info.CellRect.Bottom);
  // Grid lines along the bottom and the right edge.
  const COLORREF grid = env.ResolveColor(FTree.Colors().Get(TVTColors::GridLineColor));
  if (info.PaintOptions.Contains(cpoGridLines) && Row.Paint.Contains(toShowHorzGridLines)) {
    int32_t left = info.CellRect.Left, right = info.CellRect.Right;
    // Band lines: the bottom line of the main column starts after the indentation.
    if (Cell.Main && FTree.LineMode() == lmBands) {
      if (rtl) right -= indentWidth;
      else left += indentWidth;
    }
    SetDCBrushColor(dc, grid);
    FTree.DrawHorizontalLine(info, left, right, info.CellRect.Bottom - 1);
    --info.CellRect.Bottom;
    --info.ContentRect.Bottom;
  }
  // Left out in the window's last row unless the column is fixed.
  const TVirtualTreeColumn* gridColumn = useColumns ? FTree.Header().Columns().GetItem(info.Column) : nullptr;
  if (useColumns && info.PaintOptions.Contains(cpoGridLines) && Row.Paint.Contains(toShowVertGridLines) &&
      !(Cell.LastColumn && FTree.Header().Options().Contains(hoAutoResize)) &&
      !(Row.LastInWindow && !(gridColumn && gridColumn->Options().Contains(coFixed))) &&
      !(rtl && FTree.DoGetCellIsEmpty(node, info.Column))) {
    SetDCBrushColor(dc, grid);
    FTree.DrawVerticalLine(info, info.CellRect.Top, info.CellRect.Bottom, info.CellRect.Right - 1);
    --info.CellRect.Right;
    --info.ContentRect.Right;
  }

  // The tree's primitives paint the rest of the cell (a derived tree may paint
  // any of them its own way); their base draws here, for this row and cell.
  TRowPaint* const previousRow = FPaintingRow;
  FPaintingRow = &Row;
  FPaintingCell = &Cell;
  try {
    FTree.PaintCellBackground(info, Row.Window.Left, Row.Window.Width());
    if (Cell.Main) {
      // The lines take the buttons' anchor when buttons are shown: an arm meets a
      // button at its middle whatever the row's height.
      const int32_t button = FTree.ButtonSize();
      if (Row.Paint.Contains(toShowTreeLines) ||
          (FTree.LineMode() == lmBands && info.PaintOptions.Contains(cpoGridLines)))
        FTree.PaintTreeLines(info, FTree.RowAnchor(node, Row.Paint.Contains(toShowButtons) ? button : 0),
                             static_cast<int32_t>(Row.Lines.size()), Row.Lines);
      if (Row.Paint.Contains(toShowButtons) && node->States.Contains(vsHasChildren) && !Row.Lines.empty() &&
          !(node->States.Contains(vsAllChildrenHidden) && FTree.TreeOptions().AutoOptions().Contains(toAutoHideButtons)))
        FTree.PaintNodeButton(info.Canvas, node, info.Column, info.CellRect, Row.ButtonX,
                              FTree.RowAnchor(node, button) - button / 2, info.BidiMode);
      if (info.Images[cisCheck].Index >= 0) FTree.PaintCheckImage(info.Canvas, info.Images[cisCheck], FTree.Selected(node));
    }
    if (info.Images[cisState].Index >= 0) FTree.PaintImage(info, cisState, false);
    if (info.Images[cisNormal].Index >= 0) FTree.PaintImage(info, cisNormal, true);

    // The content through the tree's DoPaintNode: its base paints the string tree's
    // text (or the application's cell text) here (PaintCellContent); an override
    // paints instead.
    FTree.DoPaintNode(info);
  } catch (...) {
    FPaintingRow = previousRow;
    FPaintingCell = nullptr;
    throw;
  }
  FPaintingRow = previousRow;
  FPaintingCell = nullptr;
  FTree.DoAfterCellPaint(info.Canvas, node, info.Column, info.CellRect);
  RestoreDC(dc, saved);
}

void TTreePainter::PaintCellContent(TVTCellPaintContext& Info) {
  // Only the cell being painted (a call from elsewhere paints nothing).
  if (!FPaintingRow || !FPaintingCell || &FPaintingCell->Info != &Info) return;
  TRowPaint& Row = *FPaintingRow;
  TCellPaint& Cell = *FPaintingCell;
  if (!Row.Strings && !OnGetCellText) return;
  PVirtualNode node = Info.Node;
  // The tree hears of a change of the canvas's font while the content paints.
  FTree.RedirectCanvasFontChange(Info.Canvas);
  struct TRestore {
    TBaseVirtualTree& Tree;
    TCanvas* Canvas;
    ~TRestore() { Tree.RestoreCanvasFontChange(Canvas); }
  } restore{FTree, Info.Canvas};
  if (!Cell.Text.empty()) PaintNormalText(Row, Cell, Cell.Text);
  if (Row.StaticText && !node->States.Contains(vsMultiline) && Info.Alignment != taCenter) {
    const std::string staticText = Row.Strings->StaticText(node, Info.Column);
    if (!staticText.empty()) PaintStaticText(Row, Cell, staticText);
  }
}

void TTreePainter::DrawCellBackground(TRowPaint& Row, TCellPaint& Cell) {
  TVTCellPaintContext& info = Cell.Info;
  PVirtualNode node = info.Node;
  HDC dc = Row.Bitmap.DC;
  const TTreePaintEnvironment& env = Row.Env;
  TVTColors& colors = FTree.Colors();
  if (info.PaintOptions.Contains(cpoColumnColor))
    if (const TVirtualTreeColumn* column = FTree.Header().Columns().GetItem(info.Column))
      FillSolid(dc, ToRECT(info.CellRect), env.ResolveColor(column->Color()));
  FTree.DoBeforeCellPaint(info.Canvas, node, info.Column, cpmPaint, info.CellRect, info.ContentRect);

  // The highlight: the content's own width, placed by the alignment (the whole content rectangle
  // with toGridExtensions).
  TRect h = info.ContentRect;
  if (!Row.Misc.Contains(toGridExtensions) && info.NodeWidth < h.Width()) {
    switch (info.Alignment) {
      case taLeftJustify: h.Right = h.Left + info.NodeWidth; break;
      case taRightJustify: h.Left = h.Right - info.NodeWidth; break;
      case taCenter:
        h.Left = (h.Left + h.Right - info.NodeWidth) / 2;
        h.Right = h.Left + info.NodeWidth;
        break;
    }
  }
  const bool focusedLook = env.Focused || Row.Paint.Contains(toPopupMode);
  const bool inFocusedColumn = info.Column < 0 || info.Column == FTree.FocusedColumn();
  const bool selected = FTree.Selected(node);
  if ((inFocusedColumn || Row.Selection.Contains(toFullRowSelect)) && info.PaintOptions.Contains(cpoSelection)) {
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
      if (Row.Misc.Contains(toGridExtensions) || Row.Selection.Contains(toFullRowSelect)) h = info.CellRect;
      if (!h.IsEmpty()) {
        if (Row.Paint.Contains(toUseBlendedSelection)) {
          GdiFlush();
          // Blended into the row bitmap's pixels: H in bitmap coordinates, clipped to it.
          const int32_t left = std::max<int32_t>(0, h.Left - Row.Window.Left);
          const int32_t right = std::min<int32_t>(Row.Window.Width(), h.Right - Row.Window.Left);
          BlendRows(Row.Bitmap.Rows, Row.Bitmap.Rows, left, h.Top, right, h.Bottom, 0, 0, bmConstantAlphaAndColor,
                    FTree.SelectionBlendFactor(), env.ResolveColor(brush));
        } else {
          FillRounded(dc, ToRECT(h), FTree.SelectionCurveRadius(), env.ResolveColor(brush), env.ResolveColor(pen));
        }
      }
    }
  }
  Cell.Highlight = h;
  // The dotted focus rectangle on the focused cell (white text, black background).
  if (node == FTree.FocusedNode() && inFocusedColumn && info.PaintOptions.Contains(cpoFocusRect) && focusedLook) {
    const RECT focus = ToRECT(Row.Misc.Contains(toGridExtensions) ? info.CellRect : h);
    if (focus.right > focus.left) {
      const COLORREF oldText = SetTextColor(dc, RGB(255, 255, 255));
      const COLORREF oldBack = SetBkColor(dc, RGB(0, 0, 0));
      DrawFocusRect(dc, &focus);
      SetTextColor(dc, oldText);
      SetBkColor(dc, oldBack);
    }
  }
}

void TTreePainter::DrawNodeButton(HDC DC, PVirtualNode Node, const TRect& Cell, int32_t ButtonX, int32_t ButtonY,
                                  bool RightToLeft) {
  const int32_t button = FTree.ButtonSize();
  // Right to left the button sits the same distance from the cell's right edge.
  const int32_t x = RightToLeft ? Cell.Right - ButtonX - button : Cell.Left + ButtonX;
  const RECT box{x, Cell.Top + ButtonY, x + button, Cell.Top + ButtonY + button};
  const bool hot = FTree.TreeOptions().PaintOptions().Contains(toHotTrack) && Node == FTree.HotNode() &&
                   FTree.HotOnButton();
  FRenderer->DrawButton(DC, box, Node->States.Contains(vsExpanded), hot);
}

void TTreePainter::DrawTreeLines(TRowPaint& Row, const TVTCellPaintContext& Info, int32_t Mid,
                                 const std::vector<TVTLineType>& own) {
  PVirtualNode node = Info.Node;
  std::vector<TVTLineType> lines = own;
  const bool bands = FTree.LineMode() == lmBands;
  const int32_t height = bands ? node->NodeHeight - 1 : node->NodeHeight;
  if (bands) {
    // Bands: a collapsed node's band continues the pieces of the deeper levels;
    // an expanded node with visible children shows every level as a left edge.
    const bool open = node->States.Contains(vsExpanded) && !node->States.Contains(vsAllChildrenHidden);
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
  const TTreePaintEnvironment& env = Row.Env;
  const COLORREF color = env.ResolveColor(FTree.Colors().Get(bands ? TVTColors::GridLineColor
                                                                       : TVTColors::TreeLineColor));
  const int32_t indent = static_cast<int32_t>(FTree.Indent());
  const int32_t mid = Mid;
  const bool rtl = Info.BidiMode != bdLeftToRight;
  // The vertical lines run through the expand buttons' middle column (a button
  // sits ButtonX into its level), mirrored right to left.
  const int32_t button = FTree.ButtonSize();
  const int32_t middle = static_cast<int32_t>(std::nearbyint((indent - button) * 0.5)) + 1 + button / 2;
  TRowBitmap& bitmap = Row.Bitmap;
  GdiFlush();
  // Dotted: every other pixel, lined up across rows by the absolute position
  // (x is absolute already; y counts from the row's top in the content).
  const int32_t rowTop = Row.Top;
  auto vertical = [&](int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y < y1; ++y)
      if (((x + y + rowTop) & 1) == 0) bitmap.Pixel(x, y, color);
  };
  auto horizontal = [&](int32_t x0, int32_t x1, int32_t y) {
    if (x1 < x0) std::swap(x0, x1);
    for (int32_t x = x0; x < x1; ++x)
      if (((x + y + rowTop) & 1) == 0) bitmap.Pixel(x, y, color);
  };
  const TRect& cell = Info.CellRect;
  // A piece runs down to the row's top + height, that pixel row included, within
  // the row: a band's edge reaches the row's last pixel row, where the band's
  // bottom line meets the grid line.
  const int32_t last = std::min<int32_t>(height, static_cast<int32_t>(node->NodeHeight) - 1);
  for (size_t level = 0; level < lines.size(); ++level) {
    const int32_t step = static_cast<int32_t>(level) * indent;
    int32_t x = rtl ? cell.Right - indent - step : cell.Left + step;
    FTree.DoBeforeDrawTreeLine(node, static_cast<int32_t>(level) + (FTree.TreeOptions().PaintOptions().Contains(toShowRoot) ? 0 : 1), x);
    const int32_t xm = rtl ? x + indent - 1 - middle : x + middle;
    // The horizontal arm runs from the middle towards the content.
    const int32_t armEnd = rtl ? x : x + indent;
    const int32_t edge = rtl ? x + indent : x;
    switch (lines[level]) {
      case ltTopDown: vertical(xm, 0, last + 1); break;
      case ltTopDownRight: vertical(xm, 0, last + 1); horizontal(xm, armEnd, mid); break;
      case ltTopRight: vertical(xm, 0, mid); horizontal(xm, armEnd, mid); break;
      case ltBottomRight: vertical(xm, mid, last + 1); horizontal(xm, armEnd, mid); break;
      case ltRight: horizontal(xm, armEnd, mid); break;
      case ltLeft: vertical(edge, 0, last + 1); break;
      case ltLeftBottom: vertical(edge, 0, last + 1); horizontal(x, x + indent, last); break;
      case ltNone: break;
    }
  }
}

void TTreePainter::PaintCheckImage(HDC DC, int32_t Index, int32_t X, int32_t Y, int32_t Size,
                                   const TTreePaintEnvironment& Env, bool Ghosted) {
  if (Index < 0) return;
  if (TImageList* list = CheckImageListFor(FTree.CheckImageKind())) {
    // A ghosted check image is shadowed (half transparent).
    if (Ghosted)
      DrawListImage(DC, *list, X, Y, Index, list->WidthForPpi(Env.PixelsPerInch), TImageEffect::Shadowed);
    else
      list->Draw(DC, X, Y, Index, true, Env.PixelsPerInch);
    return;
  }
  if (FTree.CheckImageKind() != ckSystem) return;
  if (FTree.TreeStates().Contains(tsUseThemes)) {
    // The visual-styles button parts at the theme's size: radio buttons 1 .. 8, check boxes 9 .. 20, push
    // buttons 21 .. 24 one pixel larger all round (through the class library's theme table, which a dark
    // mode replaces); no other image.
    if (Index < 1 || Index > 24) return;
    const bool radio = Index <= 8, push = Index > 20;
    const int32_t grow = push ? 1 : 0;
    if (DrawTreeThemedPart(DC, TTreeThemedPart::Button, radio ? BP_RADIOBUTTON : push ? BP_PUSHBUTTON : BP_CHECKBOX,
                           radio ? Index : push ? Index - 20 : Index - 8,
                           {X - grow, Y - grow, X + Size + grow, Y + Size + grow}))
      return;
  }
  // Classic frame controls in a square of 16 scaled, inset by one pixel.
  const int32_t size = Scaled(16, Env.PixelsPerInch);
  RECT r{X + 1, Y + 1, X + size - 1, Y + size - 1};
  const int32_t n = Index - 1;
  UINT state = n < 8 ? DFCS_BUTTONRADIO : (n > 15 ? DFCS_BUTTON3STATE : DFCS_BUTTONCHECK);
  if ((n >= 4 && n <= 7) || (n >= 12 && n <= 19)) state |= DFCS_CHECKED;
  if (n % 4 == 1) state |= DFCS_HOT;
  if (n % 4 == 2) state |= DFCS_PUSHED;
  if (n % 4 == 3) state |= DFCS_INACTIVE;
  DrawFrameControl(DC, &r, DFC_BUTTON, state | DFCS_FLAT);
}

void TTreePainter::DrawImage(TRowPaint& Row, TVTCellPaintContext& info, int32_t Slot, bool WithOverlay) {
  const TVTCellImage& image = info.Images[Slot];
  if (image.Index < 0 || !image.Images) return;
  PVirtualNode node = info.Node;
  const TTreePaintEnvironment& env = Row.Env;
  TVTCellImage& overlay = info.Images[cisOverlay];
  if (WithOverlay) FTree.GetImageIndex(info, ikOverlay, cisOverlay, Images);
  else overlay.Index = -1;
  // Disabled nodes draw their images disabled; blended (shadowed) images for ghosted
  // or selected nodes when the tree may blend.
  const bool disabled = node->States.Contains(vsDisabled) || !env.Enabled;
  const bool blendCapable = env.Focused || Row.Paint.Contains(toGhostedIfUnfocused);
  const bool shadowed = !disabled && Row.Paint.Contains(toUseBlendedImages) && blendCapable &&
                        (image.Ghosted || (FTree.Selected(node) && !Row.Selection.Contains(toFullRowSelect) &&
                                           !Row.Misc.Contains(toGridExtensions)));
  HDC dc = Row.Bitmap.DC;
  TImageList* list = image.Images;
  // The state images at StateImagesWidth, the normal ones and their overlay at ImagesWidth.
  const int32_t designed = Slot == cisState ? FTree.StateImagesWidth() : FTree.ImagesWidth();
  const TSize size = ListImageSize(list, env.PixelsPerInch, designed);
  // The list's background is the tree's colour, so what the image leaves
  // transparent shows the tree's colour; a selected node's image that is not
  // ghosted lets the selection show through.
  if (!(FTree.Selected(node) && !image.Ghosted))
    FillSolid(dc, RECT{image.XPos, image.YPos, image.XPos + size.cx, image.YPos + size.cy}, env.BackgroundColor);
  const TImageEffect effect = disabled ? TImageEffect::Disabled : shadowed ? TImageEffect::Shadowed : TImageEffect::Normal;
  DrawListImage(dc, *list, image.XPos, image.YPos, image.Index, size.cx, effect);
  if (overlay.Index >= 0 && overlay.Images)
    DrawListImage(dc, *overlay.Images, image.XPos, image.YPos, overlay.Index,
                  ListImageSize(overlay.Images, env.PixelsPerInch, FTree.ImagesWidth()).cx,
                  disabled ? TImageEffect::Disabled : TImageEffect::Normal);
}

// ---------------------------------------------------------------------------
// Messages

namespace {
TMouseButton ReleasedButton(UINT Msg) {
  return Msg == WM_RBUTTONUP ? mbRight : Msg == WM_MBUTTONUP ? mbMiddle : mbLeft;
}
}  // namespace

bool TTreePainter::ButtonUpBegin(UINT Msg, WPARAM WParam, LPARAM LParam) {
  return FTree.WMButtonUpBegin(ReleasedButton(Msg), ShiftFromKeys(WParam, true), TPoint{XOf(LParam), YOf(LParam)});
}

void TTreePainter::ButtonUpEnd(UINT Msg, WPARAM WParam, LPARAM LParam) {
  FTree.WMButtonUpEnd(ReleasedButton(Msg), ShiftFromKeys(WParam, true), TPoint{XOf(LParam), YOf(LParam)});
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
    case WM_SETFOCUS: FTree.WMSetFocus(); return true;
    case WM_KILLFOCUS: FTree.WMKillFocus(); return true;
    case WM_CANCELMODE: FTree.WMCancelMode(); return true;
    case WM_MOUSELEAVE: FTree.MouseLeave(); return true;
    case WM_TIMER:
      FTree.ProcessStateMessages();
      FTree.TimerExpired(static_cast<TVTTimerKind>(WParam));
      return true;
    case WM_GETDLGCODE: Result = FTree.DialogCode(); return true;
    case TreeStateMessage:
      FTree.WMChangeState(static_cast<uint64_t>(WParam), static_cast<uint64_t>(LParam));
      return true;
    default: return false;
  }
}

}  // namespace lorimand

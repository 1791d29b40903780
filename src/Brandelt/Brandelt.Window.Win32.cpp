#include "Brandelt/Brandelt.Window.h"

#include <mmsystem.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Brandelt/Brandelt.Timers.h"
#include "Brandelt/Brandelt.WindowLink.h"
#include "Forms/Forms.Application.h"
#include "Forms/Forms.Drag.h"
#include "Forms/Forms.Menus.h"

namespace lorimand {

namespace {
RECT ToRECT(const TRect& r) { return RECT{r.Left, r.Top, r.Right, r.Bottom}; }
}  // namespace

// ---------------------------------------------------------------------------
// Construction and window creation

TVirtualTreeWindow::TVirtualTreeWindow(TComponent* Owner, TBaseVirtualTree* Tree) : TCustomControl(Owner), FTree(Tree) {
  FTabStop = true;
  FColor = clWindow;
  FControlStyle |= csOpaque;
  FScrollBars = TScrollStyle::ssBoth;
  FBorderStyle = TBorderStyle::bsSingle;
  if (FTree) {
    FPainter = std::make_unique<TTreePainter>(*FTree, FPlatform);
    FPainter->OnNodeFreed = [this](TVirtualNode* node) { NodeFreed(node); };
    FPainter->EnvironmentSource = [this] { return Environment(); };
  }
  FImagesLink.OnChange = [this] { ImageListChanged(); };
  FStateImagesLink.OnChange = [this] { ImageListChanged(); };
  FImagesLink.OnFree = [this] { ImageListFreed(false); };
  FStateImagesLink.OnFree = [this] { ImageListFreed(true); };
  FHeaderImagesLink.OnChange = [this] {
    if (HandleAllocated()) Invalidate();
  };
  FHeaderImagesLink.OnFree = [this] {
    if (FTree) TreeSetHeaderImages(*FTree, nullptr);
    if (HandleAllocated()) Invalidate();
  };
}

TVirtualTreeWindow::~TVirtualTreeWindow() { DetachTree(); }

void TVirtualTreeWindow::DetachTree() {
  if (!FTree) return;
  if (HandleAllocated()) ForgetTreeTimers(FHandle);
  FPainter.reset();
  HookImageLists();
  FTree = nullptr;
  FHintNode = nullptr;
}

void TVirtualTreeWindow::NodeFreed(TVirtualNode* Node) {
  if (!Node) return;
  TVirtualTreeHintWindow* hint = HintWindow();
  if (FHintNode == Node || (hint && hint->Data.Node == Node)) {
    FHintNode = nullptr;
    Application().CancelHint();
    if (hint) hint->Data = {};
  }
}

void TVirtualTreeWindow::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.Style |= WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  // Tab stops at the tree itself (by its TabStop), never inside it at its scroll bars.
  Params.ExStyle &= ~static_cast<DWORD>(WS_EX_CONTROLPARENT);
  // The scroll bars are controls of the tree's own (CreateWnd), not frame bars.
  if (FPainter) Params.Style &= ~static_cast<DWORD>(WS_HSCROLL | WS_VSCROLL);
  // A full repaint on resize only when the tree asks for it; otherwise only the uncovered parts.
  if (FPainter && FPainter->WantsFullRepaintOnResize()) Params.ClassStyle |= CS_HREDRAW | CS_VREDRAW;
  else Params.ClassStyle &= ~static_cast<UINT>(CS_HREDRAW | CS_VREDRAW);
}

void TVirtualTreeWindow::CreateWnd() {
  // Sizing waits until the window and its scroll bars are there.
  if (FTree) TreeCreateWindowBegin(*FTree);
  try {
    TCustomControl::CreateWnd();
  } catch (...) {
    if (FTree) TreeCreateWindowEnd(*FTree);
    throw;
  }
  if (!FPainter) return;
  // The tree's scroll-bar option: fixed bars shown now, the automatic ones when needed.
  // Children of the window: Windows destroys them with it.
  const uint8_t bars = FPainter->FixedScrollBars();
  auto bar = [&](DWORD kind, bool shown) {
    return CreateWindowExW(0, L"SCROLLBAR", nullptr, WS_CHILD | kind | (shown ? WS_VISIBLE : 0), 0, 0, 0, 0, FHandle,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
  };
  FVScroll = bar(SBS_VERT, bars & 2);
  FHScroll = bar(SBS_HORZ, bars & 1);
  FLayoutHeader = -1;
  LayoutScrollBars();
  TellTreeTheFont();
  FPainter->WindowCreated(GetPPI());
  TreeCreateWindowEnd(*FTree);
}

void TVirtualTreeWindow::TellTreeTheFont() {
  // A font of another resolution than the tree's sizes waits for the scaling
  // that follows (the parent's font changes first).
  if (!FTree || FFont.PixelsPerInch() != TreePixelsPerInch(*FTree)) return;
  TreeSetFont(*FTree, FFont.Name(), std::abs(FFont.Height()), (FFont.Style() & fsBold) != 0,
              (FFont.Style() & fsItalic) != 0, (FFont.Style() & fsUnderline) != 0, FFont.Color());
}

bool TVirtualTreeWindow::ShowTreesLook() {
  if (!FPainter) return false;
  const TTreeLook look = TreeLook(*FTree);
  bool changed = false;
  if (look.Images != FPainter->Images || look.StateImages != FPainter->StateImages) {
    FPainter->Images = static_cast<TImageList*>(look.Images);
    FPainter->StateImages = static_cast<TImageList*>(look.StateImages);
    FPainter->UpdateElementSizes(GetPPI());
    HookImageLists();
    changed = true;
  }
  // A header list given to the tree directly, or by another tree's Assign.
  if (look.HeaderImages != FHeaderImagesLink.Sender()) {
    HookImageLists();
    changed = true;
  }
  if (look.Color != static_cast<uint32_t>(FColor)) {
    SetColor(static_cast<TColor>(look.Color));
    changed = true;
  }
  // The font the window told the tree reads back the same; another is the tree's own.
  const TFontStyles styles = static_cast<TFontStyles>((look.Bold ? fsBold : 0) | (look.Italic ? fsItalic : 0) |
                                                      (look.Underline ? fsUnderline : 0));
  const bool sameFont = (look.FontName.empty() || look.FontName == FFont.Name()) &&
                        (look.FontHeight == 0 || look.FontHeight == std::abs(FFont.Height())) &&
                        styles == FFont.Style() && look.FontColor == static_cast<uint32_t>(FFont.Color());
  if (!sameFont && FFont.PixelsPerInch() == TreePixelsPerInch(*FTree)) {
    TFont font = FFont;
    if (!look.FontName.empty()) font.SetName(look.FontName);
    if (look.FontHeight != 0) font.SetHeight(-look.FontHeight);
    font.SetStyle(styles);
    font.SetColor(static_cast<TColor>(look.FontColor));
    FFont = font;
    changed = true;
  }
  return changed;
}

void TVirtualTreeWindow::AssignControl(const TVirtualTreeWindow& Source) {
  // First what the tree took over (its font, colour and images), so that the
  // parent colour and font below win over them as they do when set by hand.
  ShowTreesLook();
  SetAlign(Source.Align());
  SetAnchors(Source.Anchors());
  SetAutoSize(Source.AutoSize());
  // The tree took the reading order; the window places its scroll bar by it.
  if (HandleAllocated()) LayoutScrollBars();
  SetBorderStyle(Source.BorderStyle());
  SetBorderWidth(Source.BorderWidth());
  SetConstraints(Source.Constraints());
  DragCursor = Source.DragCursor;
  SetDragMode(Source.DragMode());
  SetEnabled(Source.Enabled());
  SetParentColor(Source.ParentColor());
  SetParentFont(Source.ParentFont());
  SetPopupMenu(Source.PopupMenu());
  // ShowHint turns ParentShowHint off: the source's ParentShowHint comes after it.
  SetShowHint(Source.ShowHint());
  SetParentShowHint(Source.ParentShowHint());
  SetTabOrder(Source.TabOrder());
  SetTabStop(Source.TabStop());
  SetVisible(Source.Visible());
  Invalidate();
}

namespace {
// The windows of a parent in the order Tab walks them (the system's: their z-order).
std::vector<HWND> TabSiblings(HWND Parent) {
  std::vector<HWND> windows;
  for (HWND h = GetWindow(Parent, GW_CHILD); h; h = GetWindow(h, GW_HWNDNEXT)) windows.push_back(h);
  return windows;
}
}  // namespace

int TVirtualTreeWindow::TabOrder() const {
  HWND parent = FHandle ? GetParent(FHandle) : nullptr;
  if (!parent) return -1;
  const std::vector<HWND> windows = TabSiblings(parent);
  const auto at = std::find(windows.begin(), windows.end(), FHandle);
  return at == windows.end() ? -1 : static_cast<int>(at - windows.begin());
}

void TVirtualTreeWindow::SetTabOrder(int Value) {
  HWND parent = FHandle ? GetParent(FHandle) : nullptr;
  if (!parent || Value < 0 || Value == TabOrder()) return;
  std::vector<HWND> others = TabSiblings(parent);
  others.erase(std::remove(others.begin(), others.end(), FHandle), others.end());
  const size_t place = std::min(static_cast<size_t>(Value), others.size());
  HWND after = place == 0 ? HWND_TOP : others[place - 1];
  SetWindowPos(FHandle, after, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void TVirtualTreeWindow::PaintBorderBand() {
  // The band between the edge and the client area in the control's colour.
  RECT window{}, client{};
  GetWindowRect(FHandle, &window);
  GetClientRect(FHandle, &client);
  MapWindowPoints(FHandle, nullptr, reinterpret_cast<POINT*>(&client), 2);
  OffsetRect(&client, -window.left, -window.top);
  RECT band = client;
  InflateRect(&band, BorderWidth(), BorderWidth());
  HDC dc = GetWindowDC(FHandle);
  if (!dc) return;
  ExcludeClipRect(dc, client.left, client.top, client.right, client.bottom);
  HBRUSH brush = CreateSolidBrush(EffectiveColor());
  FillRect(dc, &band, brush);
  DeleteObject(brush);
  ReleaseDC(FHandle, dc);
}

void TVirtualTreeWindow::DestroyWnd() {
  if (FPainter) FPainter->WindowDestroying();
  if (FHandle) ForgetTreeTimers(FHandle);
  FVScroll = FHScroll = nullptr;
  TCustomControl::DestroyWnd();
}

namespace {
bool BarShown(HWND bar) { return bar && (GetWindowLongPtrW(bar, GWL_STYLE) & WS_VISIBLE) != 0; }
}  // namespace

bool TVirtualTreeWindow::RightToLeft() const { return FTree && TreeRightToLeft(*FTree); }

RECT TVirtualTreeWindow::TreeClientRect() const {
  RECT r{};
  if (!FHandle) return RECT{0, 0, Width(), Height()};
  GetClientRect(FHandle, &r);
  // The vertical bar on the right, or on the left in right-to-left layout.
  if (BarShown(FVScroll)) {
    if (RightToLeft()) r.left = std::min<LONG>(r.right, GetSystemMetrics(SM_CXVSCROLL));
    else r.right = std::max<LONG>(0, r.right - GetSystemMetrics(SM_CXVSCROLL));
  }
  if (BarShown(FHScroll)) r.bottom = std::max<LONG>(0, r.bottom - GetSystemMetrics(SM_CYHSCROLL));
  return r;
}

bool TVirtualTreeWindow::LayoutScrollBars() {
  if (!FHandle || !FPainter) return false;
  RECT client{};
  GetClientRect(FHandle, &client);
  const bool vertical = BarShown(FVScroll), horizontal = BarShown(FHScroll);
  const int32_t vw = GetSystemMetrics(SM_CXVSCROLL), hh = GetSystemMetrics(SM_CYHSCROLL);
  const int32_t bottom = std::max<int32_t>(0, client.bottom - (horizontal ? hh : 0));
  // The vertical bar from the header's bottom down to the horizontal bar.
  const int32_t top = std::min(FPainter->HeaderHeight(), bottom);
  FLayoutHeader = FPainter->HeaderHeight();
  bool moved = false;
  auto place = [&](HWND bar, RECT want) {
    if (!bar) return;
    RECT now{};
    GetWindowRect(bar, &now);
    MapWindowPoints(nullptr, FHandle, reinterpret_cast<POINT*>(&now), 2);
    if (EqualRect(&now, &want)) return;
    SetWindowPos(bar, nullptr, want.left, want.top, want.right - want.left, want.bottom - want.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    moved = true;
  };
  if (RightToLeft()) {
    place(FVScroll, RECT{0, top, std::min<LONG>(client.right, vw), bottom});
    place(FHScroll, RECT{std::min<LONG>(client.right, vertical ? vw : 0), bottom, client.right, client.bottom});
  } else {
    place(FVScroll, RECT{std::max<LONG>(0, client.right - vw), top, client.right, bottom});
    place(FHScroll, RECT{0, bottom, std::max<LONG>(0, client.right - (vertical ? vw : 0)), client.bottom});
  }
  return moved;
}

int32_t TVirtualTreeWindow::TreeOriginX() const { return FHandle ? TreeClientRect().left : 0; }

POINT TVirtualTreeWindow::ToTree(POINT P) const { return POINT{P.x - TreeOriginX(), P.y}; }

RECT TVirtualTreeWindow::ToTree(const RECT& R) const {
  const LONG dx = TreeOriginX();
  return RECT{R.left - dx, R.top, R.right - dx, R.bottom};
}

POINT TVirtualTreeWindow::FromTree(POINT P) const { return POINT{P.x + TreeOriginX(), P.y}; }

RECT TVirtualTreeWindow::FromTree(const RECT& R) const {
  const LONG dx = TreeOriginX();
  return RECT{R.left + dx, R.top, R.right + dx, R.bottom};
}

LPARAM TVirtualTreeWindow::ToTreeLParam(LPARAM LParam) const {
  const LONG dx = TreeOriginX();
  if (dx == 0) return LParam;
  return MAKELPARAM(static_cast<int16_t>(static_cast<int16_t>(LOWORD(LParam)) - dx), HIWORD(LParam));
}

void TVirtualTreeWindow::SetRightToLeft(bool Value) {
  if (!FTree || Value == RightToLeft()) return;
  TreeSetRightToLeft(*FTree, Value);
  if (!HandleAllocated()) return;
  LayoutScrollBars();
  Invalidate();
}

void TVirtualTreeWindow::PaintScrollBarCorners(HDC DC, const RECT& Update) {
  RECT client{};
  GetClientRect(FHandle, &client);
  const RECT tree = TreeClientRect();
  RECT r{};
  // The header strip continues over the vertical bar (the tree paints it in its own coordinates).
  const int32_t header = FPainter->HeaderHeight();
  const bool leftBar = RightToLeft();
  const LONG barLeft = leftBar ? 0 : tree.right, barRight = leftBar ? tree.left : client.right;
  const RECT strip{barLeft, 0, barRight, std::min<LONG>(header, client.bottom)};
  if (IntersectRect(&r, &strip, &Update)) {
    if (leftBar) {
      // Left of the tree's client area the header's background continues.
      FillRect(DC, &r, GetSysColorBrush(COLOR_BTNFACE));
    } else {
      r = ToTree(r);
      FPainter->PaintHeader(DC, TRect{r.left, r.top, r.right, r.bottom}, Environment());
    }
  }
  // The square between the two bars.
  const RECT corner{barLeft, std::max<LONG>(tree.bottom, strip.bottom), barRight, client.bottom};
  if (tree.bottom < client.bottom && IntersectRect(&r, &corner, &Update))
    FillRect(DC, &r, GetSysColorBrush(COLOR_BTNFACE));
}

void TVirtualTreeWindow::FontChanged() {
  TCustomControl::FontChanged();
  // The tree measures again: the row height, the text widths, the header's font
  // (after a change of resolution, once the tree's sizes are scaled).
  if (FPainter) TellTreeTheFont();
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::ColorChanged() {
  TCustomControl::ColorChanged();
  if (FTree) TreeSetColor(*FTree, static_cast<uint32_t>(FColor));
}

void TVirtualTreeWindow::ScaleForPPI(int FromPpi, int ToPpi) {
  if (FromPpi == ToPpi || FromPpi <= 0 || ToPpi <= 0) return;
  TCustomControl::ScaleForPPI(FromPpi, ToPpi);
  if (FPainter) {
    TreeScaleForPixelsPerInch(*FTree, FromPpi, ToPpi);
    FPainter->UpdateElementSizes(ToPpi);
    TellTreeTheFont();
  }
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::KeyDown(uint16_t& Key, TShiftState Shift) {
  TComponentGuard guard(this);
  TCustomControl::KeyDown(Key, Shift);
  if (Key == 0 || !guard.Alive() || !FPainter) return;
  LRESULT result = 0;
  FPainter->Dispatch(FKeyMessage == WM_SYSKEYDOWN ? WM_SYSKEYDOWN : WM_KEYDOWN, Key, 0, result);
}

void TVirtualTreeWindow::KeyUp(uint16_t& Key, TShiftState Shift) {
  TComponentGuard guard(this);
  TCustomControl::KeyUp(Key, Shift);
  if (Key == 0 || !guard.Alive() || !FPainter) return;
  LRESULT result = 0;
  FPainter->Dispatch(FKeyMessage == WM_SYSKEYUP ? WM_SYSKEYUP : WM_KEYUP, Key, 0, result);
}

void TVirtualTreeWindow::KeyPress(std::string& Utf8Key) {
  TComponentGuard guard(this);
  TCustomControl::KeyPress(Utf8Key);
  if (Utf8Key.empty() || !guard.Alive() || !FPainter) return;
  // The tree takes the character as UTF-16 units (a pair for one beyond the first plane).
  for (wchar_t unit : Utf8ToWide(Utf8Key)) {
    LRESULT result = 0;
    FPainter->Dispatch(WM_CHAR, unit, 0, result);
    if (!guard.Alive() || !FPainter) return;
  }
}

bool TVirtualTreeWindow::WantsKey(uint16_t Key, TShiftState Shift) {
  if (Key != VK_TAB || !FPainter) return TCustomControl::WantsKey(Key, Shift);
  LRESULT code = 0;
  FPainter->Dispatch(WM_GETDLGCODE, Key, 0, code);
  return (code & DLGC_WANTTAB) != 0;
}

bool TVirtualTreeWindow::DoMouseWheel(TShiftState Shift, int Delta, POINT Pos) {
  TComponentGuard guard(this);
  if (TCustomControl::DoMouseWheel(Shift, Delta, Pos)) return true;
  if (!guard.Alive() || !FPainter) return true;
  LRESULT result = 0;
  FPainter->Dispatch(WM_MOUSEWHEEL, MAKEWPARAM(FWheelKeys, static_cast<int16_t>(Delta)), 0, result);
  return true;
}

void TVirtualTreeWindow::SetCheckImageKind(uint8_t Kind) {
  if (!FPainter || TreeCheckImageKind(*FTree) == Kind) return;
  TreeSetCheckImageKind(*FTree, Kind);
  FPainter->UpdateElementSizes(GetPPI());
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::SetImages(TImageList* Images, TImageList* StateImages) {
  if (!FPainter) return;
  FPainter->Images = Images;
  FPainter->StateImages = StateImages;
  TreeSetImageLists(*FTree, Images, StateImages);
  FPainter->UpdateElementSizes(GetPPI());
  HookImageLists();
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::SetHeaderImages(TImageList* Images) {
  if (!FPainter) return;
  TreeSetHeaderImages(*FTree, Images);
  HookImageLists();
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::HookImageLists() {
  auto hook = [](TChangeLink& Link, TImageList* List) {
    if (Link.Sender() == List) return;
    if (Link.Sender()) Link.Sender()->UnRegisterChanges(&Link);
    if (List) List->RegisterChanges(&Link);
  };
  hook(FImagesLink, FPainter ? FPainter->Images : nullptr);
  hook(FStateImagesLink, FPainter ? FPainter->StateImages : nullptr);
  hook(FHeaderImagesLink, FPainter ? static_cast<TImageList*>(TreeLook(*FTree).HeaderImages) : nullptr);
}

void TVirtualTreeWindow::ImageListChanged() {
  // Images added, cleared or given more sizes: the rows show them as they are now.
  if (!FPainter) return;
  FPainter->UpdateElementSizes(GetPPI());
  if (HandleAllocated()) Invalidate();
}

void TVirtualTreeWindow::ImageListFreed(bool StateImages) {
  // A list that goes is never drawn again, by this window or the tree's next paint.
  if (!FPainter) return;
  (StateImages ? FPainter->StateImages : FPainter->Images) = nullptr;
  TreeSetImageLists(*FTree, FPainter->Images, FPainter->StateImages);
  FPainter->UpdateElementSizes(GetPPI());
  if (HandleAllocated()) Invalidate();
}

TVirtualTreeHintWindow* TVirtualTreeWindow::HintWindow() const {
  auto* hint = dynamic_cast<TVirtualTreeHintWindow*>(Application().HintWindow());
  return hint && hint->Data.Tree == this ? hint : nullptr;
}

const TFont& TVirtualTreeWindow::HeaderFont() const {
  TTreeHeaderFont header = TreeHeaderFont(*FTree);
  if (header.ParentFont) return FFont;
  // An empty face or a zero height takes the tree's.
  THeaderFontSource source{std::move(header), FFont.Name(), FFont.Height(), FFont.PixelsPerInch()};
  if (FHeaderFontSource == source) return FHeaderFont;
  const TTreeHeaderFont& f = source.Font;
  TFont made = FFont;
  if (!f.Name.empty()) made.SetName(f.Name);
  if (f.Height != 0) made.SetHeight(-std::abs(f.Height));
  made.SetStyle(static_cast<TFontStyles>((f.Bold ? fsBold : 0) | (f.Italic ? fsItalic : 0) |
                                         (f.Underline ? fsUnderline : 0)));
  made.SetColor(static_cast<TColor>(f.Color));
  FHeaderFont = made;
  FHeaderFontSource = std::move(source);
  return FHeaderFont;
}

TTreePaintEnvironment TVirtualTreeWindow::Environment() const {
  TTreePaintEnvironment env;
  env.Font = FFont.Handle();
  env.TreeFont = &FFont;
  if (FTree) {
    env.HeaderTreeFont = &HeaderFont();
    env.HeaderFont = env.HeaderTreeFont->Handle();
  }
  // Captions take their font's colour; clDefault is the control's default text colour.
  const TFont& headerFont = env.HeaderTreeFont ? *env.HeaderTreeFont : FFont;
  env.PixelsPerInch = GetPPI();
  env.Focused = FPlatform.Focused();
  env.Enabled = FEnabled && (!FHandle || IsWindowEnabled(FHandle));
  env.BackgroundColor = EffectiveColor();
  env.TextColor = ColorToRGB(FFont.Color());
  env.SelectedTextColor = ColorToRGB(clHighlightText);
  env.GrayTextColor = ColorToRGB(clGrayText);
  env.HeaderColor = ColorToRGB(clBtnFace);
  env.HeaderTextColor = ColorToRGB(headerFont.Color(), ColorToRGB(clWindowText));
  env.ResolveColor = [](uint32_t color) { return ColorToRGB(color); };
  // The tree lays right-to-left cells out itself; nothing is mirrored.
  return env;
}

// ---------------------------------------------------------------------------
// Messages

bool TVirtualTreeWindow::DoGetHint(THintInfo& Info) {
  if (!FPainter) return TCustomControl::DoGetHint(Info);
  // The tree decides by its HintMode; the window turns its answer into the
  // class library's hint information.
  TTreeHint hint;
  const POINT at = ToTree(Info.CursorPos);
  hint.CursorPos = TPoint{at.x, at.y};
  hint.MouseCaptured = GetCapture() == FHandle;
  // Hints only while the tree's form is the active window.
  hint.Active = FHandle && GetActiveWindow() == GetAncestor(FHandle, GA_ROOT);
  const POINT hintPos = ToTree(ScreenToClient(Info.HintPos));
  hint.HintPos = TPoint{hintPos.x, hintPos.y};
  if (!TreeGetHint(*FTree, hint)) {
    // The tree's own hints only: the control's Hint shows through them.
    FHintNode = nullptr;
    return false;
  }
  Info.CursorRect = FromTree(RECT{hint.CursorRect.Left, hint.CursorRect.Top, hint.CursorRect.Right,
                                  hint.CursorRect.Bottom});
  Info.HintPos = ClientToScreen(FromTree(POINT{hint.HintPos.X, hint.HintPos.Y}));
  if (hint.HintMaxWidth > 0) Info.HintMaxWidth = hint.HintMaxWidth;
  Info.HintStr = hint.Text;
  Info.HintWindowClass = [] { return std::make_unique<TVirtualTreeHintWindow>(nullptr); };
  static TVTHintData data;  // copied by the hint window when it measures the hint
  // Only an owner-draw tree draws its hints itself; the hint manager shows no hint without a text.
  const bool ownerDraw = hint.OwnerDraw && FPainter->DrawsOwnerDrawnHints();
  if (ownerDraw && Info.HintStr.empty()) Info.HintStr.assign(1, ' ');
  if (Info.HintStr.empty()) {
    FHintNode = nullptr;
    return false;
  }
  data = TVTHintData{this, hint.Node, hint.Column, ownerDraw, RECT{hint.HintRect.Left, hint.HintRect.Top,
                     hint.HintRect.Right, hint.HintRect.Bottom}, hint.Tooltip, FromTree(RECT{hint.CursorRect.Left,
                     hint.CursorRect.Top, hint.CursorRect.Right, hint.CursorRect.Bottom})};
  Info.HintData = &data;
  FHintNode = hint.Node;
  return true;
}

void TVirtualTreeWindow::TimerFired(UINT_PTR Id) {
  TMessage m{WM_TIMER, Id, 0, 0};
  LRESULT result = 0;
  if (FPainter) FPainter->Dispatch(m.Msg, m.WParam, m.LParam, result);
}

void TVirtualTreeWindow::WndProc(TMessage& M) {
  if (!FPainter) {
    TCustomControl::WndProc(M);
    return;
  }
  LRESULT result = 0;
  // The class library's events run before the tree hears of a message, and one of
  // them may free this window (or let go of the tree): the tree is reached only while
  // both are still there.
  TComponentGuard guard(this);
  auto treeStays = [&] { return guard.Alive() && FPainter; };
  switch (M.Msg) {
    case WM_ERASEBKGND:
      M.Result = 1;  // the rows paint their own background
      return;
    case WM_NCCALCSIZE:
      // BorderWidth: a band of that many pixels inside the edge, outside the
      // client area (header, rows and scroll bars lie within it).
      TCustomControl::WndProc(M);
      if (BorderWidth() > 0) {
        RECT& r = M.WParam ? reinterpret_cast<NCCALCSIZE_PARAMS*>(M.LParam)->rgrc[0]
                           : *reinterpret_cast<RECT*>(M.LParam);
        InflateRect(&r, -BorderWidth(), -BorderWidth());
        r.right = std::max(r.left, r.right);
        r.bottom = std::max(r.top, r.bottom);
      }
      return;
    case WM_NCPAINT:
      TCustomControl::WndProc(M);
      if (BorderWidth() > 0) PaintBorderBand();
      return;
    case WM_PAINT: {
      // After another tree's Assign the tree holds a font, colour or images the
      // window does not show yet: the whole window paints again with them.
      if (ShowTreesLook()) ::InvalidateRect(FHandle, nullptr, FALSE);
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(FHandle, &ps);
      try {
        const RECT tree = TreeClientRect();
        RECT r{};
        if (IntersectRect(&r, &ps.rcPaint, &tree)) {
          // The tree paints in its own coordinates, right of a bar on the left.
          POINT old{};
          SetViewportOrgEx(dc, tree.left, 0, &old);
          FPainter->PaintWindow(dc, ToTree(r), Environment());
          SetViewportOrgEx(dc, old.x, old.y, nullptr);
        }
        PaintScrollBarCorners(dc, ps.rcPaint);
      } catch (...) {
        EndPaint(FHandle, &ps);
        throw;
      }
      EndPaint(FHandle, &ps);
      return;
    }
    case WM_PRINTCLIENT: {
      ShowTreesLook();
      RECT client{};
      GetClientRect(FHandle, &client);
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      POINT old{};
      SetViewportOrgEx(dc, TreeClientRect().left, 0, &old);
      FPainter->PaintWindow(dc, ToTree(TreeClientRect()), Environment());
      SetViewportOrgEx(dc, old.x, old.y, nullptr);
      PaintScrollBarCorners(dc, client);
      return;
    }
    case TreeStateMessage:  // the background worker's state request
    case WM_GETDLGCODE:
    case WM_TIMER:
    case WM_VSCROLL:
    case WM_HSCROLL:
    case WM_CANCELMODE:
      FPainter->Dispatch(M.Msg, M.WParam, M.LParam, result);
      if (!guard.Alive()) return;
      M.Result = result;
      if (M.Msg == WM_CANCELMODE) TCustomControl::WndProc(M);
      return;
    case WM_CHAR: {
      // A character beyond the first plane comes in two messages; the class
      // library's OnKeyPress sees it whole, and then the tree (KeyPress).
      const auto unit = static_cast<wchar_t>(M.WParam);
      M.Result = 0;
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        FHighSurrogate = unit;
        return;
      }
      std::wstring typed;
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        if (!FHighSurrogate) return;
        typed = {FHighSurrogate, unit};
      } else {
        typed.assign(1, unit);
      }
      FHighSurrogate = 0;
      std::string key = WideToUtf8(typed);
      KeyPress(key);
      return;
    }
    case WM_MOUSEWHEEL:
      // The class library's OnMouseWheel first; what it leaves the tree scrolls
      // (DoMouseWheel), and the wheel does not go on to the parent.
      FWheelKeys = GET_KEYSTATE_WPARAM(M.WParam);
      TCustomControl::WndProc(M);
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      // A key going down (Shift+F10 asks for the menu at once) is a new request.
      if (FTree && (M.Msg == WM_KEYDOWN || M.Msg == WM_SYSKEYDOWN)) TreeForgetPopupMenu(*FTree);
      // The class library's key events first (a handler may take the key), then
      // the tree (KeyDown, KeyUp).
      FKeyMessage = M.Msg;
      TCustomControl::WndProc(M);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_MOUSEMOVE:
      // While the drag manager carries a drag, the mouse is its alone.
      if (DragManager().Dragging()) {
        TCustomControl::WndProc(M);
        return;
      }
      // A press on the header strip over the scroll bar or on the corner between the
      // bars is nobody's (a drag or a tracked column keeps the captured moves).
      if (M.Msg != WM_MOUSEMOVE || GetCapture() != FHandle) {
        const RECT tree = TreeClientRect();
        const POINT p{static_cast<int16_t>(LOWORD(M.LParam)), static_cast<int16_t>(HIWORD(M.LParam))};
        if (!PtInRect(&tree, p) && M.Msg != WM_MOUSEMOVE) {
          TCustomControl::WndProc(M);
          return;
        }
      }
      {
        // With an automatic drag mode a left press starts a drag only where the
        // tree allows one (not on a button or a check box, not for a rubber
        // band), and later, as the mouse moves on: the class library starts none.
        const bool treeDecidesDrag = (M.Msg == WM_LBUTTONDOWN || M.Msg == WM_LBUTTONDBLCLK) &&
                                     DragMode() == TDragMode::dmAutomatic && FTree && TreeDrags(*FTree);
        if (treeDecidesDrag) SetDragMode(TDragMode::dmManual);
        // Focus, capture, mouse events and hints of the class library, then the tree.
        TCustomControl::WndProc(M);
        if (!guard.Alive()) return;
        if (treeDecidesDrag && DragMode() == TDragMode::dmManual) SetDragMode(TDragMode::dmAutomatic);
        if (!treeStays()) return;
        const auto press = [&] { FPainter->Dispatch(M.Msg, M.WParam, ToTreeLParam(M.LParam), result); };
        if (treeDecidesDrag && FTree)
          TreePressWithAutomaticDrag(*FTree, press);
        else
          press();
      }
      return;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      if (DragManager().Dragging()) {
        TCustomControl::WndProc(M);
        return;
      }
      if (M.Msg == WM_LBUTTONUP) {
        // The tree's click first, then the class library's OnMouseUp and OnClick.
        FPainter->Dispatch(M.Msg, M.WParam, ToTreeLParam(M.LParam), result);
        if (!guard.Alive()) return;
        TCustomControl::WndProc(M);
        return;
      }
      // The right and middle buttons: what the release ends, then the class library's
      // OnMouseUp (and the context menu the right button asks for, which keeps a
      // selection the press would clear), then the tree's click and its own menu.
      const bool more = FPainter->ButtonUpBegin(M.Msg, M.WParam, ToTreeLParam(M.LParam));
      if (!guard.Alive()) return;
      TCustomControl::WndProc(M);
      if (!more || !treeStays()) return;
      FPainter->ButtonUpEnd(M.Msg, M.WParam, ToTreeLParam(M.LParam));
      return;
    }
    case WM_SIZE:
      TCustomControl::WndProc(M);
      if (!treeStays()) return;
      LayoutScrollBars();
      FPainter->Dispatch(M.Msg, M.WParam, M.LParam, result);
      return;
    case WM_KILLFOCUS:
    case WM_MOUSELEAVE:
      TCustomControl::WndProc(M);
      if (!treeStays()) return;
      if (M.Msg == WM_MOUSELEAVE) TreeMouseLeft(*FTree);
      // The tree repaints what shows the focus itself: all of it, or only the focused
      // row of a ghosted tree with nothing selected.
      FPainter->Dispatch(M.Msg, M.WParam, M.LParam, result);
      return;
    case WM_SETFOCUS:
      // The class library's OnEnter first, then the tree.
      TCustomControl::WndProc(M);
      if (!treeStays()) return;
      FPainter->Dispatch(M.Msg, M.WParam, M.LParam, result);
      return;
    case WM_CONTEXTMENU: {
      POINT p{static_cast<int16_t>(LOWORD(M.LParam)), static_cast<int16_t>(HIWORD(M.LParam))};
      const bool keyboard = M.LParam == -1;
      if (!keyboard) ::ScreenToClient(FHandle, &p);
      if (!FPainter->ContextMenuAllowed(keyboard ? POINT{-1, -1} : ToTree(p))) return;
      // The keyboard's request opens the tree's menu as the menu key does; a
      // right click opened it already when the control has no menu of its own.
      if (keyboard && TreeKeyboardPopupMenu(*FTree)) {
        // The menu has closed and nothing follows this request: the next one opens it again.
        TreeForgetPopupMenu(*FTree);
        return;
      }
      break;
    }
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

bool TVirtualTreePlatform::TakeFocus() {
  if (!Focused() && FWindow.CanFocus()) FWindow.SetFocus();
  return Focused();
}

// The measuring canvas: a memory device context of its own for the window's life.
struct TVirtualTreePlatform::TMeasuring {
  TMeasuring() : DC(CreateCompatibleDC(nullptr)), Canvas(DC) {}
  ~TMeasuring() {
    Canvas.SetHandle(nullptr);
    if (DC) DeleteDC(DC);
  }
  HDC DC;
  TCanvas Canvas;
};

TVirtualTreePlatform::TVirtualTreePlatform(TVirtualTreeWindow& Window) : FWindow(Window) {}

TVirtualTreePlatform::~TVirtualTreePlatform() = default;

TVirtualTreePlatform::TMeasuring& TVirtualTreePlatform::Measuring() const {
  auto& self = const_cast<TVirtualTreePlatform&>(*this);
  if (!self.FMeasuring) {
    self.FMeasuring = std::make_unique<TMeasuring>();
    self.FMeasuring->Canvas.Font = FWindow.FFont;
  }
  return *self.FMeasuring;
}


// The tree's client area in its own coordinates: from 0, whichever side the vertical bar is on.
TRect TVirtualTreePlatform::ClientRect() const {
  const RECT r = FWindow.TreeClientRect();
  return TRect{0, 0, r.right - r.left, r.bottom - r.top};
}

void TVirtualTreePlatform::InvalidateRect(const TRect* R, bool Erase) {
  if (!Wnd()) return;
  // A header that changed its height moves the vertical bar's top.
  if (FWindow.FLayoutHeader != FWindow.FPainter->HeaderHeight()) FWindow.LayoutScrollBars();
  if (R) {
    RECT r = FWindow.FromTree(ToRECT(*R));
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
  RECT r = FWindow.FromTree(ToRECT(R));
  RedrawWindow(Wnd(), &r, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_NOERASE | RDW_NOCHILDREN);
}

void TVirtualTreePlatform::ScrollWindow(int32_t DX, int32_t DY, const TRect& Scroll, const TRect& Clip) {
  if (!Wnd()) return;
  RECT scroll = FWindow.FromTree(ToRECT(Scroll)), clip = FWindow.FromTree(ToRECT(Clip));
  ScrollWindowEx(Wnd(), DX, DY, &scroll, &clip, nullptr, nullptr, SW_INVALIDATE);
}

int32_t TVirtualTreePlatform::SetScrollInfo(TVTScrollBarKind Bar, const TVTScrollInfo& Info, bool Redraw,
                                          bool DisableNoScroll) {
  HWND bar = FWindow.ScrollBarHandle(Bar == sbVertical);
  if (!bar) return Info.Pos;
  SCROLLINFO si{sizeof(si), SIF_RANGE | SIF_PAGE | SIF_POS, Info.Min, Info.Max, static_cast<UINT>(std::max(0, Info.Page)),
                Info.Pos, 0};
  if (DisableNoScroll) si.fMask |= SIF_DISABLENOSCROLL;
  return ::SetScrollInfo(bar, SB_CTL, &si, Redraw);
}

TVTScrollInfo TVirtualTreePlatform::GetScrollInfo(TVTScrollBarKind Bar) const {
  SCROLLINFO si{sizeof(si), SIF_ALL, 0, 0, 0, 0, 0};
  HWND bar = FWindow.ScrollBarHandle(Bar == sbVertical);
  if (!bar || !::GetScrollInfo(bar, SB_CTL, &si)) return {};
  return TVTScrollInfo{si.nMin, si.nMax, static_cast<int32_t>(si.nPage), si.nPos};
}

void TVirtualTreePlatform::ShowScrollBar(TVTScrollBarKind Bar, bool Show) {
  HWND bar = FWindow.ScrollBarHandle(Bar == sbVertical);
  if (!bar || BarShown(bar) == Show) return;
  // As with a frame bar: the client area changes at once and the tree hears of it.
  const RECT before = FWindow.TreeClientRect();
  ShowWindow(bar, Show ? SW_SHOWNA : SW_HIDE);
  FWindow.LayoutScrollBars();
  const RECT after = FWindow.TreeClientRect();
  // What the bar leaves free is the tree's to paint.
  if (!Show) {
    RECT client{};
    GetClientRect(Wnd(), &client);
    RECT freed = client;
    if (Bar == sbVertical) freed.left = before.right;
    else freed.top = before.bottom;
    ::InvalidateRect(Wnd(), &freed, FALSE);
  }
  if (!EqualRect(&before, &after) && FWindow.FPainter) {
    LRESULT result = 0;
    FWindow.FPainter->Dispatch(WM_SIZE, SIZE_RESTORED, MAKELPARAM(after.right, after.bottom), result);
  }
}

bool TVirtualTreePlatform::ScrollBarVisible(TVTScrollBarKind Bar) const {
  return BarShown(FWindow.ScrollBarHandle(Bar == sbVertical));
}

int32_t TVirtualTreePlatform::GetScrollTrackPos(TVTScrollBarKind Bar) const {
  SCROLLINFO si{sizeof(si), SIF_TRACKPOS, 0, 0, 0, 0, 0};
  HWND bar = FWindow.ScrollBarHandle(Bar == sbVertical);
  if (!bar || !::GetScrollInfo(bar, SB_CTL, &si)) return 0;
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
  p = FWindow.ToTree(p);
  return TPoint{p.x, p.y};
}

bool TVirtualTreePlatform::IsTreeAtPoint(TPoint P) const {
  if (!Wnd()) return false;
  POINT p = FWindow.FromTree(POINT{P.X, P.Y});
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
    case crArrow: cursor = TCursor::crArrow; break;
    case crHandPoint: cursor = TCursor::crHandPoint; break;
    case crIBeam: cursor = TCursor::crIBeam; break;
    case crCross: cursor = TCursor::crCross; break;
    case crSizeAll: cursor = TCursor::crSizeAll; break;
    case crSizeWE: cursor = TCursor::crSizeWE; break;
    case crSizeNS: cursor = TCursor::crSizeNS; break;
    case crHourGlass: cursor = TCursor::crHourGlass; break;
    case crNo: cursor = TCursor::crNo; break;
    default: break;
  }
  FWindow.FCursor = cursor;
  if (cursor != TCursor::crDefault) ::SetCursor(CursorHandle(cursor));
  else ::SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

bool TVirtualTreePlatform::ScreenCursorSet() const { return Application().ScreenCursor() != TCursor::crDefault; }

bool TVirtualTreePlatform::KeyPressed(TVTKey Key) const { return GetKeyState(Key) < 0; }

TSize TVirtualTreePlatform::TextExtent(std::string_view Utf8, TVTFontStyle Style) const {
  // The window's font on the measuring context; a styled copy only when a style is asked for.
  TFont styled;
  HFONT font = FWindow.FFont.Handle();
  if (Style.Bold || Style.Italic) {
    styled = FWindow.FFont;
    styled.SetStyle(static_cast<TFontStyles>((Style.Bold ? fsBold : 0) | (Style.Italic ? fsItalic : 0)));
    font = styled.Handle();
  }
  HDC dc = Measuring().DC;
  HGDIOBJ old = SelectObject(dc, font);
  const std::wstring wide = Utf8ToWide(Utf8);
  SIZE size{};
  GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  if (wide.empty()) {
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    size.cy = tm.tmHeight;
  }
  SelectObject(dc, old);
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

void TVirtualTreePlatform::Beep() { MessageBeep(MB_OK); }

void TVirtualTreePlatform::SetRedraw(bool On) {
  if (!Wnd()) return;
  // What was invalidated meanwhile is the caller's to invalidate again.
  SendMessageW(Wnd(), WM_SETREDRAW, On ? TRUE : FALSE, 0);
}

// The control's Visible property: switching redrawing off takes WS_VISIBLE
// away for the time (Windows' way of doing it), so the style cannot tell.
bool TVirtualTreePlatform::Visible() const { return Wnd() && FWindow.Visible(); }

TPopupMenu* TVirtualTreePlatform::PopupMenu() const { return FWindow.PopupMenu(); }

void TVirtualTreePlatform::ShowPopupMenu(TPopupMenu* Menu, TPoint P) {
  if (!Menu || !Wnd()) return;
  Menu->PopupComponent = &FWindow;
  const POINT screen = FWindow.ClientToScreen(FWindow.FromTree(POINT{P.X, P.Y}));
  Menu->Popup(screen.x, screen.y);
}

void TVirtualTreePlatform::ShowHelp(int32_t HelpContext) {
  if (HelpContext != 0 && FWindow.OnShowHelp) FWindow.OnShowHelp(HelpContext);
}

uint16_t TVirtualTreePlatform::KeyScan(char16_t Ch) const {
  // The key (and the shift keys) of the active layout that types Ch.
  const SHORT scan = VkKeyScanExW(static_cast<WCHAR>(Ch), GetKeyboardLayout(0));
  return scan == -1 ? 0xFFFF : static_cast<uint16_t>(scan);
}

bool TVirtualTreePlatform::BeginDrag() {
  if (!Wnd()) return false;
  DragManager().BeginDrag(&FWindow, true, -1);
  return DragManager().Dragging();
}

void TVirtualTreePlatform::CancelHint() { Application().CancelHint(); }

void TVirtualTreePlatform::RecreateWindow() {
  if (Wnd()) FWindow.RecreateWnd();
}

bool TVirtualTreePlatform::BeginDirectDrawing() {
  if (!Wnd() || FDirectDC) return false;
  FDirectDC = GetDC(Wnd());
  return FDirectDC != nullptr;
}

void TVirtualTreePlatform::EndDirectDrawing() {
  if (!FDirectDC) return;
  GdiFlush();
  ReleaseDC(Wnd(), FDirectDC);
  FDirectDC = nullptr;
}

void TVirtualTreePlatform::ScrollPixels(const TRect& R, int32_t DY) {
  if (!FDirectDC || DY == 0) return;
  const RECT r = FWindow.FromTree(ToRECT(R));
  // Only the pixels move: no update region, nothing invalidated.
  ScrollDC(FDirectDC, 0, DY, &r, &r, nullptr, nullptr);
  GdiFlush();
}

void TVirtualTreePlatform::FillPixels(const TRect& R, uint32_t Color) {
  if (!FDirectDC) return;
  const RECT r = FWindow.FromTree(ToRECT(R));
  const COLORREF old = SetDCBrushColor(FDirectDC, ColorToRGB(static_cast<TColor>(Color)));
  FillRect(FDirectDC, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  SetDCBrushColor(FDirectDC, old);
  GdiFlush();
}

void TVirtualTreePlatform::AssignControl(const TVTPlatform& Source) {
  if (const auto* source = dynamic_cast<const TVirtualTreePlatform*>(&Source))
    if (&source->FWindow != &FWindow) FWindow.AssignControl(source->FWindow);
}

void TVirtualTreePlatform::RedrawFrame() {
  if (HWND h = Wnd()) RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_NOCHILDREN | RDW_NOERASE);
}

namespace {
// The rectangle a text laid out within Width pixels takes (DT_CALCRECT with Flags).
RECT WrappedRectIn(HFONT Font, std::string_view Utf8, int32_t Width, UINT Flags) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font);
  const std::wstring wide = Utf8ToWide(Utf8);
  RECT r{0, 0, std::max<LONG>(1, Width), 0};
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, DT_CALCRECT | Flags);
  SelectObject(dc, old);
  DeleteDC(dc);
  return r;
}

int32_t WrappedHeightIn(HFONT Font, std::string_view Utf8, int32_t Width, bool RightToLeft) {
  const RECT r = WrappedRectIn(Font, Utf8, Width,
                               DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | (RightToLeft ? DT_RIGHT | DT_RTLREADING : 0));
  return r.bottom - r.top;
}
}  // namespace

int32_t TVirtualTreePlatform::WrappedTextHeight(std::string_view Utf8, int32_t Width, bool RightToLeft) const {
  return WrappedHeightIn(FWindow.FFont.Handle(), Utf8, Width, RightToLeft);
}

int32_t TVirtualTreePlatform::CanvasWrappedTextHeight(TCanvas* Canvas, std::string_view Utf8, int32_t Width,
                                                      bool RightToLeft) const {
  return WrappedHeightIn(Canvas ? Canvas->Font.Handle() : FWindow.FFont.Handle(), Utf8, Width, RightToLeft);
}

int32_t TVirtualTreePlatform::CanvasWrappedTextWidth(TCanvas* Canvas, std::string_view Utf8, int32_t Width,
                                                     bool RightToLeft) const {
  const RECT r = WrappedRectIn(Canvas ? Canvas->Font.Handle() : FWindow.FFont.Handle(), Utf8, Width,
                               DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL | DT_END_ELLIPSIS |
                                   (RightToLeft ? DT_RTLREADING : 0));
  return r.right - r.left;
}

TCanvas* TVirtualTreePlatform::Canvas() { return &Measuring().Canvas; }

namespace {
bool SameFont(const TFont& a, const TFont& b) {
  return a.Name() == b.Name() && a.Height() == b.Height() && a.Style() == b.Style() &&
         a.PixelsPerInch() == b.PixelsPerInch() && a.Color() == b.Color();
}
}  // namespace

void TVirtualTreePlatform::PrepareCanvas(TCanvas* Canvas) {
  // Copied only when it differs: a copy makes the canvas create its font again.
  if (Canvas && !SameFont(Canvas->Font, FWindow.FFont)) Canvas->Font = FWindow.FFont;
}

void TVirtualTreePlatform::CopyFont(TFont* Target, TCanvas* Source) {
  if (Target) *Target = Source ? Source->Font : FWindow.FFont;
}

TSize TVirtualTreePlatform::CanvasTextExtent(TCanvas* Canvas, std::string_view Utf8) const {
  if (!Canvas) return TextExtent(Utf8, {});
  const SIZE size = Canvas->TextExtent(std::string(Utf8));
  return TSize{size.cx, size.cy};
}

TRect TVirtualTreePlatform::UpdateRect() const {
  RECT r{};
  if (!Wnd() || !GetUpdateRect(Wnd(), &r, FALSE)) return {};
  r = FWindow.ToTree(r);
  return TRect{r.left, r.top, r.right, r.bottom};
}

bool TVirtualTreePlatform::PostStateMessage(uint64_t WParam, uint64_t LParam) {
  // Worker thread: the window is destroyed only after the tree's validation
  // has been stopped (WindowDestroying), and posting is thread-safe.
  HWND h = Wnd();
  return h && PostMessageW(h, TreeStateMessage, static_cast<WPARAM>(WParam), static_cast<LPARAM>(LParam)) != 0;
}

bool TVirtualTreePlatform::TakeStateMessage(uint64_t& WParam, uint64_t& LParam) {
  MSG m{};
  if (!Wnd() || !PeekMessageW(&m, Wnd(), TreeStateMessage, TreeStateMessage, PM_REMOVE)) return false;
  WParam = static_cast<uint64_t>(m.wParam);
  LParam = static_cast<uint64_t>(m.lParam);
  return true;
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
// Drag and drop through the class library's drag manager

void* TVirtualTreeWindow::DragSourceForTree(TObject* Source) const {
  auto* object = dynamic_cast<TDragObject*>(Source);
  // A drag object the source handed out itself goes as it is.
  if (!object || object != DragManager().DragObject() || !object->Control) return Source;
  if (auto* tree = dynamic_cast<TVirtualTreeWindow*>(object->Control); tree && tree->Tree()) return tree->Tree();
  return object->Control;
}

namespace {
uint32_t DragKeys() {
  return (GetKeyState(VK_SHIFT) < 0 ? 1u : 0u) | (GetKeyState(VK_CONTROL) < 0 ? 2u : 0u) |
         (GetKeyState(VK_MENU) < 0 ? 4u : 0u);
}
}  // namespace

void TVirtualTreeWindow::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
  if (!FTree) {
    TCustomControl::DragOver(Source, X, Y, State, Accept);
    return;
  }
  const POINT p = ToTree(POINT{X, Y});
  const int32_t state = State == TDragState::dsDragEnter ? 0 : State == TDragState::dsDragLeave ? 1 : 2;
  Accept = TreeDragOver(*FTree, DragSourceForTree(Source), DragKeys(), state, TPoint{p.x, p.y});
}

void TVirtualTreeWindow::DragDrop(TObject* Source, int X, int Y) {
  if (!FTree) {
    TCustomControl::DragDrop(Source, X, Y);
    return;
  }
  const POINT p = ToTree(POINT{X, Y});
  TreeDragDrop(*FTree, DragSourceForTree(Source), DragKeys(), TPoint{p.x, p.y});
}

// The start and the end of a drag are the tree's events (OnStartDrag, OnEndDrag);
// the control's own are raised only for a window without a tree, so a drag
// raises one pair.
void TVirtualTreeWindow::DoStartDrag(TDragObject*& DragObject) {
  if (!FTree) {
    TCustomControl::DoStartDrag(DragObject);
    return;
  }
  // A handler of the tree's OnStartDrag may hand out a drag object of its own;
  // in a window it is one of the class library's (a TDragObject), which the
  // drag manager then carries to the drop target in place of its own.
  void* object = DragObject;
  TreeStartDrag(*FTree, object);
  if (object) DragObject = static_cast<TDragObject*>(object);
}

void TVirtualTreeWindow::DoEndDrag(TObject* Target, int X, int Y) {
  if (!FTree) {
    TCustomControl::DoEndDrag(Target, X, Y);
    return;
  }
  // The end position in the tree's coordinates (the target's are of no use here).
  POINT cursor{};
  GetCursorPos(&cursor);
  const POINT p = FHandle ? ToTree(ScreenToClient(cursor)) : POINT{X, Y};
  void* target = Target;
  if (auto* tree = dynamic_cast<TVirtualTreeWindow*>(Target); tree && tree->Tree()) target = tree->Tree();
  TreeEndDrag(*FTree, target, TPoint{p.x, p.y});
}

// ---------------------------------------------------------------------------
// Hint window

TVirtualTreeHintWindow::TVirtualTreeHintWindow(TComponent* Owner) : THintWindow(Owner) {}

bool TVirtualTreeHintWindow::OwnerDrawn() const {
  return Data.Tree && Data.Node && Data.OwnerDraw && Data.Tree->Tree() && Data.Tree->Painter().DrawsOwnerDrawnHints();
}

namespace {
// The system's font for hints (the status font of the non-client metrics) in the hint text colour.
void UseSystemHintFont(TFont& Font) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0) && metrics.lfStatusFont.lfFaceName[0]) {
    const LOGFONTW& lf = metrics.lfStatusFont;
    Font.SetName(WideToUtf8(lf.lfFaceName));
    if (lf.lfHeight != 0) Font.SetHeight(lf.lfHeight);
    Font.SetStyle(static_cast<TFontStyles>((lf.lfWeight >= FW_BOLD ? fsBold : 0) | (lf.lfItalic ? fsItalic : 0)));
  }
  Font.SetColor(clInfoText);
}
}  // namespace

RECT TVirtualTreeHintWindow::CalcHintRect(int MaxWidth, const std::string& Text, void* HintData) {
  if (HintData) Data = *static_cast<const TVTHintData*>(HintData);
  if (!Data.Tree || !Data.Tree->Tree()) return THintWindow::CalcHintRect(MaxWidth, Text, HintData);
  TTreePainter& painter = Data.Tree->Painter();
  // An owner-drawn hint is as large as its handler asked.
  if (OwnerDrawn()) return RECT{0, 0, RectWidth(Data.HintRect), RectHeight(Data.HintRect)};
  // The reading order of the hint's column decides (the tree's without one): a
  // left-to-right column of a right-to-left tree gives a left-to-right hint.
  FRightToLeft = painter.HintRightToLeft(Data.Column);
  FAlignment = painter.HintAlignment(Data.Column);
  // A tooltip in hmTooltip mode shows the text in its own font (as OnPaintText leaves the
  // tree's), in the hint text colour; other hints take the system's hint font.
  HDC dc = CreateCompatibleDC(nullptr);
  {
    TCanvas canvas(dc);
    if (Data.Node && painter.PrepareTooltipFont(&canvas, Data.Node, Data.Column)) {
      FFont = canvas.Font;
      FFont.SetColor(clInfoText);
    } else {
      UseSystemHintFont(FFont);
    }
  }
  DeleteDC(dc);
  return THintWindow::CalcHintRect(MaxWidth, Text, HintData);
}

void TVirtualTreeHintWindow::ActivateHint(const RECT& Rect, const std::string& Text, void* HintData) {
  FText = Text;
  RECT r = Rect;
  TVirtualTreeWindow* tree = Data.Tree;
  if (tree && tree->HandleAllocated()) {
    RECT client{};
    GetClientRect(tree->Handle(), &client);
    const POINT origin = tree->ClientToScreen(POINT{0, 0});
    const int32_t width = RectWidth(r);
    if (Data.Tooltip && width >= RectWidth(client)) {
      // A tooltip at least as wide as the tree keeps its place.
    } else if (!FRightToLeft) {
      // Never left of the tree's left edge.
      if (r.left < origin.x) OffsetRect(&r, origin.x - r.left, 0);
    } else if (Data.Tooltip && Data.Node) {
      // Right to left, a tooltip ends where its text ends (at most at the client area's right edge).
      const POINT end = tree->ClientToScreen(POINT{std::min<LONG>(Data.CursorRect.right, client.right), 0});
      OffsetRect(&r, end.x - r.right, 0);
    } else {
      OffsetRect(&r, -(width - 20), 0);
    }
  }
  // On the tree's screen.
  HMONITOR monitor = MonitorFromPoint(POINT{r.left, r.top}, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{sizeof(info), {}, {}, 0};
  if (GetMonitorInfoW(monitor, &info)) {
    if (r.right > info.rcWork.right) OffsetRect(&r, info.rcWork.right - r.right, 0);
    if (r.bottom > info.rcWork.bottom) OffsetRect(&r, 0, info.rcWork.bottom - r.bottom);
    if (r.left < info.rcWork.left) OffsetRect(&r, info.rcWork.left - r.left, 0);
  }
  THintWindow::ActivateHint(r, Text, HintData);
}

void TVirtualTreeHintWindow::Paint(TCanvas& Canvas) {
  const RECT client = ClientRect();
  if (OwnerDrawn()) {
    Data.Tree->Painter().DrawHint(&Canvas, Data.Node, RECT{0, 0, client.right - 2, client.bottom - 2}, Data.Column);
    return;
  }
  // The text as its column reads it: aligned, and in right-to-left reading order.
  RECT r = client;
  InflateRect(&r, -4, -4);
  Canvas.Font = FFont;
  HDC dc = Canvas.Handle();
  SelectObject(dc, Canvas.Font.Handle());
  SetTextColor(dc, ColorToRGB(FFont.Color(), ColorToRGB(clInfoText)));
  SetBkMode(dc, TRANSPARENT);
  UINT format = DT_WORDBREAK | DT_NOPREFIX;
  format |= FAlignment == 1 ? DT_RIGHT : FAlignment == 2 ? DT_CENTER : DT_LEFT;
  if (FRightToLeft) format |= DT_RTLREADING | (FAlignment == 0 ? DT_RIGHT : 0);
  const std::wstring wide = Utf8ToWide(FCaption);
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &r, format);
}

void TVirtualTreeHintWindow::WndProc(TMessage& M) {
  if (M.Msg == WM_NCHITTEST) {
    M.Result = HTTRANSPARENT;
    return;
  }
  THintWindow::WndProc(M);
}

void TVirtualTreeHintWindow::ReleaseHandle() {
  Data = {};
  FText.clear();
  FRightToLeft = false;
  FAlignment = 0;
  THintWindow::ReleaseHandle();
}

}  // namespace lorimand

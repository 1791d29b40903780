#include "Forms/Forms.ExtCtrls.h"

#include <algorithm>
#include <map>

#include "Forms/Forms.Application.h"

namespace lorimand {

// ---------------------------------------------------------------------------
// TTimer

namespace {
std::map<UINT_PTR, TTimer*>& Timers() {
  static std::map<UINT_PTR, TTimer*> timers;
  return timers;
}
UINT_PTR NextTimerId() {
  static UINT_PTR next = 1000;
  return ++next;
}
}  // namespace

TTimer::TTimer(TComponent* owner) : TComponent(owner), FId(NextTimerId()) { Timers()[FId] = this; }

TTimer::~TTimer() {
  BeginDestroy();
  FEnabled = false;
  UpdateTimer();
  Timers().erase(FId);
}

void TTimer::SetEnabled(bool v) {
  if (v == FEnabled) return;
  FEnabled = v;
  UpdateTimer();
}

void TTimer::SetInterval(uint32_t ms) {
  if (ms == FInterval) return;
  FInterval = ms;
  if (FRunning) {
    FRunning = false;
    KillTimer(Application().UtilityWindow(), FId);
  }
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  OnTimer = std::move(handler);
  UpdateTimer();
}

void TTimer::UpdateTimer() {
  bool run = FEnabled && FInterval > 0 && !Destroying();
  if (run && !FRunning) {
    // A timer counts its interval anew from every start.
    if (SetTimer(Application().UtilityWindow(), FId, FInterval, nullptr)) FRunning = true;
  } else if (!run && FRunning) {
    KillTimer(Application().UtilityWindow(), FId);
    FRunning = false;
  }
}

void TTimer::TimerFired(UINT_PTR id) {
  auto it = Timers().find(id);
  if (it == Timers().end()) return;
  TTimer* timer = it->second;
  // The handler may free the timer (with the form that owns it) or replace itself.
  if (timer->FEnabled) FireEvent(timer->OnTimer, timer);
}

// ---------------------------------------------------------------------------
// TCustomPanel

TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner) {
  FWidth = 170;
  FHeight = 50;
}

void TCustomPanel::SetBevelOuter(TBevelCut v) {
  FBevelOuter = v;
  Realign();
  Invalidate();
}

void TCustomPanel::SetBevelInner(TBevelCut v) {
  FBevelInner = v;
  Realign();
  Invalidate();
}

int TCustomPanel::BevelSize() const {
  return (FBevelOuter != TBevelCut::bvNone ? 1 : 0) + (FBevelInner != TBevelCut::bvNone ? 1 : 0);
}

void TCustomPanel::AdjustClientRect(RECT& rect) {
  TCustomControl::AdjustClientRect(rect);
  InflateRect(&rect, -BevelSize(), -BevelSize());
}

void TCustomPanel::Paint(TCanvas& canvas) {
  RECT r = ClientRect();
  auto bevel = [&](TBevelCut cut) {
    if (cut == TBevelCut::bvNone) return;
    DrawEdge(canvas.Handle(), &r, cut == TBevelCut::bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
  };
  bevel(FBevelOuter);
  bevel(FBevelInner);
  if (!FCaption.empty()) {
    TCanvasTextStyle style;
    style.Alignment = Alignment;
    style.Layout = TTextLayout::tlCenter;
    canvas.Font = FFont;
    canvas.TextRect(r, FCaption, style);
  }
  TCustomControl::Paint(canvas);
}

// ---------------------------------------------------------------------------
// TSplitter

TSplitter::TSplitter(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FAlign = TAlign::alLeft;
  FWidth = 5;
  FHeight = 100;
}

TControl* TSplitter::ResizeControl() const {
  if (!FParent) return nullptr;
  TControl* best = nullptr;
  int bestDistance = 1 << 30;
  for (size_t i = 0; i < FParent->ControlCount(); ++i) {
    TControl* c = FParent->Controls(i);
    if (c == this || !c->Visible() || c->Align() != FAlign) continue;
    int distance = -1;
    switch (FAlign) {
      case TAlign::alTop: distance = FTop - (c->Top() + c->Height()); break;
      case TAlign::alBottom: distance = c->Top() - (FTop + FHeight); break;
      case TAlign::alLeft: distance = FLeft - (c->Left() + c->Width()); break;
      case TAlign::alRight: distance = c->Left() - (FLeft + FWidth); break;
      default: break;
    }
    if (distance >= 0 && distance < bestDistance) {
      bestDistance = distance;
      best = c;
    }
  }
  return best;
}

void TSplitter::ScaleForPPI(int fromPpi, int toPpi) {
  TCustomControl::ScaleForPPI(fromPpi, toPpi);
  MinSize = ScaleDesigned(MinSize, toPpi, fromPpi);
}

void TSplitter::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseDown(button, shift, x, y);
  if (button != TMouseButton::mbLeft) return;
  FTarget = ResizeControl();
  if (!FTarget) return;
  FDragging = true;
  FDownScreen = ClientToScreen(POINT{x, y});
  bool vertical = FAlign == TAlign::alTop || FAlign == TAlign::alBottom;
  FStartSize = vertical ? FTarget->Height() : FTarget->Width();
}

void TSplitter::MouseMove(TShiftState shift, int x, int y) {
  TCustomControl::MouseMove(shift, x, y);
  if (!FDragging || !FTarget || !FParent) return;
  POINT screen = ClientToScreen(POINT{x, y});
  int delta = 0;
  switch (FAlign) {
    case TAlign::alTop: delta = screen.y - FDownScreen.y; break;
    case TAlign::alBottom: delta = FDownScreen.y - screen.y; break;
    case TAlign::alLeft: delta = screen.x - FDownScreen.x; break;
    case TAlign::alRight: delta = FDownScreen.x - screen.x; break;
    default: break;
  }
  bool vertical = FAlign == TAlign::alTop || FAlign == TAlign::alBottom;
  // The resized control keeps at least MinSize, and so does the space the client control is left.
  RECT area = FParent->ClientRect();
  int used = 0;
  for (size_t i = 0; i < FParent->ControlCount(); ++i) {
    TControl* c = FParent->Controls(i);
    if (!c->Visible() || c == FTarget) continue;
    if (vertical && (c->Align() == TAlign::alTop || c->Align() == TAlign::alBottom)) used += c->Height();
    if (!vertical && (c->Align() == TAlign::alLeft || c->Align() == TAlign::alRight)) used += c->Width();
  }
  int available = (vertical ? RectHeight(area) : RectWidth(area)) - used - MinSize;
  int size = std::clamp(FStartSize + delta, MinSize, std::max(MinSize, available));
  if (vertical) FTarget->SetHeight(size);
  else FTarget->SetWidth(size);
  if (FParent) FParent->Realign();
}

void TSplitter::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  TCustomControl::MouseUp(button, shift, x, y);
  if (!FDragging) return;
  FDragging = false;
  FTarget = nullptr;
  FireEvent(OnMoved, this);
}

void TSplitter::Paint(TCanvas& canvas) {
  FCursor = (FAlign == TAlign::alTop || FAlign == TAlign::alBottom) ? TCursor::crVSplit : TCursor::crHSplit;
  TCustomControl::Paint(canvas);
}

// ---------------------------------------------------------------------------

TPaintBox::TPaintBox(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FWidth = 105;
  FHeight = 105;
}

TPage::TPage(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FAlign = TAlign::alClient;
}

TNotebook::TNotebook(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FWidth = 150;
  FHeight = 150;
}

TPage* TNotebook::AddPage(const std::string& name) {
  TPage* page = MakeOwned<TPage>(this);
  page->Name = name;
  FreeNotification(page);
  page->SetVisible(FPages.empty());
  FPages.push_back(page);
  page->SetParent(this);
  if (FPageIndex < 0) FPageIndex = 0;
  return page;
}

void TNotebook::SetPageIndex(int index) {
  if (index < 0 || index >= static_cast<int>(FPages.size()) || index == FPageIndex) return;
  FPageIndex = index;
  // The new page shows before the old one hides, so the area never flashes empty.
  FPages[static_cast<size_t>(index)]->SetVisible(true);
  for (size_t i = 0; i < FPages.size(); ++i)
    if (static_cast<int>(i) != index) FPages[i]->SetVisible(false);
  FireEvent(OnPageChanged, this);
}

void TNotebook::Notification(TComponent* component, TOperation operation) {
  TCustomControl::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  auto it = std::find(FPages.begin(), FPages.end(), component);
  if (it == FPages.end()) return;
  int removed = static_cast<int>(it - FPages.begin());
  FPages.erase(it);
  if (FPageIndex >= static_cast<int>(FPages.size())) FPageIndex = static_cast<int>(FPages.size()) - 1;
  else if (removed < FPageIndex) --FPageIndex;
}

// ---------------------------------------------------------------------------
// TFlowPanel

TFlowPanel::TFlowPanel(TComponent* owner) : TCustomPanel(owner) {
  FParentColor = true;
  FBevelOuter = TBevelCut::bvNone;
}

int TFlowPanel::Flow(const RECT& rect, bool place) {
  int x = rect.left, y = rect.top, rowHeight = 0;
  for (TControl* c : FControls) {
    if (!c->Visible()) continue;
    const TControlBorderSpacing& s = c->BorderSpacing();
    int w = c->Width() + s.LeftTotal() + s.RightTotal();
    int h = c->Height() + s.TopTotal() + s.BottomTotal();
    if (AutoWrap && x > rect.left && x + w > rect.right) {
      x = rect.left;
      y += rowHeight;
      rowHeight = 0;
    }
    if (place) c->SetBounds(x + s.LeftTotal(), y + s.TopTotal(), c->Width(), c->Height());
    x += w;
    rowHeight = std::max(rowHeight, h);
  }
  return y + rowHeight - rect.top;
}

void TFlowPanel::AlignControls(RECT rect) { Flow(rect, true); }

bool TFlowPanel::CalculatePreferredSize(int& width, int& height) {
  RECT r{0, 0, FWidth, FHeight};
  AdjustClientRect(r);
  height = Flow(r, false) + (FHeight - RectHeight(r));
  (void)width;
  return true;
}

// ---------------------------------------------------------------------------
// TScrollBox

TScrollBox::TScrollBox(TComponent* owner) : TCustomControl(owner) {
  FParentColor = true;
  FWidth = 185;
  FHeight = 41;
}

void TScrollBox::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  params.Style |= WS_VSCROLL;
}

void TScrollBox::AlignControls(RECT rect) {
  // Children are laid out on a sheet as wide as the client area, moved up by the scroll position.
  RECT sheet = rect;
  sheet.top -= FScrollY;
  sheet.bottom = sheet.top + std::max<LONG>(RectHeight(rect), 1 << 20);
  for (TControl* c : FControls) {
    if (!c->Visible() || c->Align() != TAlign::alTop) continue;
    if (c->AutoSize()) c->AdjustSize();
  }
  // Only top-aligned and unaligned children make sense on an endless sheet.
  int bottom = 0;
  int y = sheet.top;
  for (TControl* c : FControls) {
    if (!c->Visible()) continue;
    const TControlBorderSpacing& s = c->BorderSpacing();
    if (c->Align() == TAlign::alTop || c->Align() == TAlign::alClient) {
      int h = c->Align() == TAlign::alClient ? std::max<int>(c->Height(), RectHeight(rect) - s.TopTotal() - s.BottomTotal())
                                             : c->Height();
      c->SetBounds(rect.left + s.LeftTotal(), y + s.TopTotal(), RectWidth(rect) - s.LeftTotal() - s.RightTotal(), h);
      y += s.TopTotal() + c->Height() + s.BottomTotal();
      bottom = std::max<int>(bottom, y - sheet.top);
    } else {
      bottom = std::max<int>(bottom, c->Top() + FScrollY + c->Height() + s.BottomTotal());
    }
  }
  FContentHeight = bottom;
  UpdateScrollBar();
}

void TScrollBox::UpdateScrollBar() {
  if (!FHandle || FUpdatingBar) return;
  FUpdatingBar = true;
  int page = ClientHeight();
  int maxPos = std::max(0, FContentHeight - page);
  if (FScrollY > maxPos) {
    FScrollY = maxPos;
    FUpdatingBar = false;
    Realign();
    return;
  }
  SCROLLINFO si{};
  si.cbSize = sizeof(si);
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = std::max(0, FContentHeight - 1);
  si.nPage = static_cast<UINT>(std::max(0, page));
  si.nPos = FScrollY;
  SetScrollInfo(FHandle, SB_VERT, &si, TRUE);
  FUpdatingBar = false;
}

void TScrollBox::SetScrollPos(int y) {
  int maxPos = std::max(0, FContentHeight - ClientHeight());
  y = std::clamp(y, 0, maxPos);
  if (y == FScrollY) return;
  FScrollY = y;
  Realign();
  Invalidate();
}

bool TScrollBox::DoMouseWheel(TShiftState shift, int delta, POINT pos) {
  if (TCustomControl::DoMouseWheel(shift, delta, pos)) return true;
  SetScrollPos(FScrollY - delta * Scale96ToForm(48) / WHEEL_DELTA);
  return true;
}

void TScrollBox::WndProc(TMessage& m) {
  if (m.Msg == WM_VSCROLL) {
    int line = Scale96ToForm(16), page = ClientHeight();
    switch (LOWORD(m.WParam)) {
      case SB_LINEUP: SetScrollPos(FScrollY - line); break;
      case SB_LINEDOWN: SetScrollPos(FScrollY + line); break;
      case SB_PAGEUP: SetScrollPos(FScrollY - page); break;
      case SB_PAGEDOWN: SetScrollPos(FScrollY + page); break;
      case SB_THUMBTRACK:
      case SB_THUMBPOSITION: {
        SCROLLINFO si{};
        si.cbSize = sizeof(si);
        si.fMask = SIF_TRACKPOS;
        GetScrollInfo(FHandle, SB_VERT, &si);
        SetScrollPos(si.nTrackPos);
        break;
      }
      case SB_TOP: SetScrollPos(0); break;
      case SB_BOTTOM: SetScrollPos(FContentHeight); break;
      default: break;
    }
    m.Result = 0;
    return;
  }
  TCustomControl::WndProc(m);
}

// ---------------------------------------------------------------------------
// TLabeledEdit

TLabeledEdit::TLabeledEdit(TComponent* owner) : TEdit(owner), FLabel(MakeOwned<TLabel>(this)) {
  FLabel->Name = "SubLabel";
  FreeNotification(FLabel);
}

TLabeledEdit::~TLabeledEdit() { BeginDestroy(); }

void TLabeledEdit::Notification(TComponent* component, TOperation operation) {
  TEdit::Notification(component, operation);
  if (operation == TOperation::opRemove && component == FLabel) FLabel = nullptr;
}

void TLabeledEdit::SetParent(TWinControl* parent) {
  TEdit::SetParent(parent);
  if (FLabel) {
    FLabel->SetParent(parent);
    PlaceLabel();
  }
}

void TLabeledEdit::SetVisible(bool value) {
  TEdit::SetVisible(value);
  if (FLabel) FLabel->SetVisible(value);
}

void TLabeledEdit::SetBounds(int left, int top, int width, int height) {
  TEdit::SetBounds(left, top, width, height);
  PlaceLabel();
}

void TLabeledEdit::ScaleForPPI(int fromPpi, int toPpi) {
  TEdit::ScaleForPPI(fromPpi, toPpi);
  LabelSpacing = ScaleDesigned(LabelSpacing, toPpi, fromPpi);
}

void TLabeledEdit::PlaceLabel() {
  if (!FLabel || Destroying()) return;
  FLabel->AdjustSize();
  int w = FLabel->Width(), h = FLabel->Height();
  switch (LabelPosition) {
    case TLabelPosition::lpAbove: FLabel->SetBounds(FLeft, FTop - h - LabelSpacing, w, h); break;
    case TLabelPosition::lpBelow: FLabel->SetBounds(FLeft, FTop + FHeight + LabelSpacing, w, h); break;
    case TLabelPosition::lpLeft: FLabel->SetBounds(FLeft - w - LabelSpacing, FTop + (FHeight - h) / 2, w, h); break;
    case TLabelPosition::lpRight: FLabel->SetBounds(FLeft + FWidth + LabelSpacing, FTop + (FHeight - h) / 2, w, h); break;
  }
}

}  // namespace lorimand

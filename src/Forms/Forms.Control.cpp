/*
 * Gives controls their geometry, inherited font and colour, and events, and gives the windowed
 * ones their Win32 window. Messages enter through the window procedures, pass Dispatch, which
 * catches exceptions, and reach WndProc, which turns them into virtual methods and events and
 * hands what is not consumed to DefaultHandler. Layout starts from changes to a child, which ask
 * the parent to Realign; that pass calls SetBounds on the children, and FAligning keeps it from
 * starting itself again. Windows are created on demand, parent before child. Because a handler may
 * free the control it runs for, the message path holds TComponentGuards.
 */
#include "Forms/Forms.Control.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <map>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Drag.h"
#include "Forms/Forms.Form.h"
#include "Forms/Forms.Menus.h"

namespace lorimand {

// Loading with a null instance yields shared system cursors, which must not be destroyed by the
// caller. The initial value of `id` serves any cursor without a case of its own.
HCURSOR CursorHandle(TCursor cursor) {
  const wchar_t* id = IDC_ARROW;
  switch (cursor) {
    case TCursor::crDefault:
    case TCursor::crArrow: id = IDC_ARROW; break;
    case TCursor::crHandPoint: id = IDC_HAND; break;
    case TCursor::crIBeam: id = IDC_IBEAM; break;
    case TCursor::crCross: id = IDC_CROSS; break;
    case TCursor::crSizeAll: id = IDC_SIZEALL; break;
    case TCursor::crHSplit:
    case TCursor::crSizeWE: id = IDC_SIZEWE; break;
    case TCursor::crVSplit:
    case TCursor::crSizeNS: id = IDC_SIZENS; break;
    case TCursor::crDrag: id = IDC_ARROW; break;
    case TCursor::crNoDrop:
    case TCursor::crNo: id = IDC_NO; break;
    case TCursor::crHourGlass: id = IDC_WAIT; break;
  }
  return LoadCursorW(nullptr, id);
}

// ---------------------------------------------------------------------------
// TControl

TControl::TControl(TComponent* owner) : TComponent(owner) {
  // FFontFromParent tells the two sources of a font change apart: a change by the program turns
  // ParentFont off, one made while the flag is set leaves it on. FontChanged follows in both
  // cases. Capturing `this` works because components cannot be copied.
  FFont.OnChange = [this] {
    if (!FFontFromParent) FParentFont = false;
    FontChanged();
  };
}

TControl::~TControl() {
  BeginDestroy();
  Application().ControlDestroyed(this);
  // At this point the object is only a TControl, so the dynamic_cast in RemoveControl yields null
  // and no window is touched; ~TWinControl has dealt with that already. No Realign follows, so the
  // siblings stay where they are until the next pass.
  if (FParent) FParent->RemoveControl(this);
  FParent = nullptr;
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const TSizeConstraints& c = FConstraints;
  // A maximum of 0 or less means no limit. The minimum is applied last and wins a conflict: with
  // MaxWidth 100 and MinWidth 120, a width of 150 becomes 100 and then 120.
  if (c.MaxWidth > 0 && width > c.MaxWidth) width = c.MaxWidth;
  if (width < c.MinWidth) width = c.MinWidth;
  if (c.MaxHeight > 0 && height > c.MaxHeight) height = c.MaxHeight;
  if (height < c.MinHeight) height = c.MinHeight;
  bool sized = width != FWidth || height != FHeight;
  bool moved = left != FLeft || top != FTop;
  FLeft = left;
  FTop = top;
  FWidth = width;
  FHeight = height;
  if (sized || moved) {
    BoundsChanged();
    FireEvent(OnChangeBounds, this);
  }
  if (sized) Resize();
  // While the parent is aligning, the new bounds are its own result: recording them as anchor
  // reference would lose the original distances, and asking for another pass would feed the layout
  // its own output. Outside a pass the bounds come from the program or the user and become the new
  // reference.
  if (FParent && !FParent->FAligning) {
    UpdateAnchorRules();
    RequestParentAlign();
  }
}

void TControl::Resize() {
  FireEvent(OnResize, this);
}

RECT TControl::ClientRect() const { return RECT{0, 0, FWidth, FHeight}; }

POINT TControl::ClientToScreen(POINT p) const {
  // Without a window there is nothing to map against, and the point comes back unchanged.
  if (HWND h = WindowHandle()) ::ClientToScreen(h, &p);
  return p;
}

POINT TControl::ScreenToClient(POINT p) const {
  if (HWND h = WindowHandle()) ::ScreenToClient(h, &p);
  return p;
}

void TControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FParent) {
    TWinControl* old = FParent;
    old->RemoveControl(this);
    FParent = nullptr;
    // The old parent closes the gap only after this control has left its list, or the pass would
    // still lay it out.
    old->Realign();
  }
  if (!parent) return;
  int ppi = parent->GetPPI();
  // Scaling comes before the control joins the new parent, because InsertControl may create the
  // window at once and CreateParams takes the bounds from these fields. FParent must be set by
  // then too, since it decides on WS_CHILD and the parent window.
  if (ppi != FPixelsPerInch) ScaleForPPI(FPixelsPerInch, ppi);
  FParent = parent;
  // Distances measured in the former parent mean nothing here; the next AlignControls pass with a
  // usable area measures them again.
  FAnchorValid = false;
  parent->InsertControl(this);
  if (FParentFont) ParentFontChanged(parent->FFont);
  if (FParentColor) ColorChanged();
  parent->Realign();
}

TCustomForm* TControl::ParentForm() const {
  // The search starts at the control itself, so a form gets itself back. KeyDown and the
  // WM_SETFOCUS case therefore compare the result with `this`.
  const TControl* c = this;
  while (c) {
    if (auto* f = dynamic_cast<const TCustomForm*>(c)) return const_cast<TCustomForm*>(f);
    c = c->FParent;
  }
  return nullptr;
}

void TControl::SetAlign(TAlign align) {
  if (align == FAlign) return;
  FAlign = align;
  RequestParentAlign();
}

void TControl::SetAnchors(TAnchors anchors) {
  FAnchors = anchors;
  UpdateAnchorRules();
}

void TControl::SetBorderSpacing(const TControlBorderSpacing& spacing) {
  FBorderSpacing = spacing;
  RequestParentAlign();
}

void TControl::SetConstraints(const TSizeConstraints& constraints) {
  FConstraints = constraints;
  // Sending the current bounds through SetBounds applies the new limits at once.
  SetBounds(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetAutoSize(bool value) {
  if (value == FAutoSize) return;
  FAutoSize = value;
  if (value) AdjustSize();
}

// False means "no preference"; AdjustSize then leaves the size alone, and the layout code works
// with the current size.
bool TControl::CalculatePreferredSize(int&, int&) { return false; }

void TControl::AdjustSize() {
  // FAutoSizing stops the circle in which SetBounds leads, through a resize handler or the
  // parent's layout, back to this method.
  if (!FAutoSize || FAutoSizing) return;
  int w = FWidth, h = FHeight;
  if (!CalculatePreferredSize(w, h)) return;
  // Aligned controls take only the size across their edge from their preference.
  if (FAlign == TAlign::alTop || FAlign == TAlign::alBottom) w = FWidth;
  // A left or right aligned control gets its height from the parent, so only the preferred width
  // counts. For alClient both sizes come from the parent, and nothing is left to adjust.
  if (FAlign == TAlign::alLeft || FAlign == TAlign::alRight) h = FHeight;
  if (FAlign == TAlign::alClient) return;
  FAutoSizing = true;
  SetBounds(FLeft, FTop, w, h);
  FAutoSizing = false;
}

void TControl::RequestParentAlign() {
  if (!FParent) return;
  // An auto-sized parent takes its new size first, so that the pass after it lays the children out
  // in the final area.
  if (FParent->FAutoSize) FParent->AdjustSize();
  FParent->Realign();
}

void TControl::UpdateAnchorRules() {
  if (!FParent) return;
  RECT r = FParent->ClientRect();
  FParent->AdjustClientRect(r);
  // An area without any extent, as in a parent that has no size yet, is no basis for distances.
  // The rules stay invalid, and AlignControls records them once there is some room.
  if (RectWidth(r) <= 0 && RectHeight(r) <= 0) {
    FAnchorValid = false;
    return;
  }
  // The bounds and the parent's size belong together: AlignControls works out each later position
  // from this pair, not from the position before.
  FAnchorBounds = BoundsRect();
  FAnchorParentSize = SIZE{RectWidth(r), RectHeight(r)};
  FAnchorValid = true;
}

void TControl::SetVisible(bool value) {
  if (value == FVisible) return;
  FVisible = value;
  VisibleChanged();
  RequestParentAlign();
}

bool TControl::IsVisible() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FVisible) return false;
  return true;
}

void TControl::SetEnabled(bool value) {
  if (value == FEnabled) return;
  FEnabled = value;
  EnabledChanged();
}

void TControl::SetText(const std::string& text) {
  if (text == FCaption) return;
  FCaption = text;
  TextChanged();
  if (FAutoSize) AdjustSize();
  Invalidate();
}

void TControl::SetColor(TColor color) {
  // Choosing a colour ends inheritance, even if it is the colour already stored.
  FParentColor = false;
  if (color == FColor) return;
  FColor = color;
  ColorChanged();
}

void TControl::SetParentColor(bool value) {
  if (value == FParentColor) return;
  FParentColor = value;
  ColorChanged();
}

TColor TControl::EffectiveTColor() const {
  // Each control that inherits passes the question up, so the nearest ancestor with a colour of
  // its own, or the topmost control, decides. Only there are clDefault and clNone replaced by that
  // control's DefaultColor.
  if (FParentColor && FParent) return FParent->EffectiveTColor();
  if (FColor == clDefault || FColor == clNone) return DefaultColor();
  return FColor;
}

COLORREF TControl::EffectiveColor() const { return ColorToRGB(EffectiveTColor()); }

bool TControl::EffectiveShowHint() const {
  if (FParentShowHint && FParent) return FParent->EffectiveShowHint();
  return FShowHint;
}

void TControl::SetParentFont(bool value) {
  FParentFont = value;
  if (value && FParent) ParentFontChanged(FParent->FFont);
}

void TControl::ParentFontChanged(const TFont& parentFont) {
  if (!FParentFont) return;
  FFontFromParent = true;
  FFont = parentFont;  // fires OnChange, which keeps ParentFont on while this flag is set
  FFontFromParent = false;
}

void TControl::FontChanged() {
  if (FAutoSize) AdjustSize();
  Invalidate();
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
  // The old link is dropped in both directions before the new one is made. The link is what lets
  // Notification clear FPopupMenu when the menu is destroyed first.
  if (FPopupMenu) RemoveFreeNotification(FPopupMenu);
  FPopupMenu = menu;
  if (menu) FreeNotification(menu);
}

void TControl::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  // Only the pointer is compared: when the notice comes from the component's own destructor, its
  // derived parts are already gone and nothing more of it may be used.
  if (operation == TOperation::opRemove && component == FPopupMenu) FPopupMenu = nullptr;
}

int TControl::GetPPI() const {
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FParent) return c->FPixelsPerInch;
  return FPixelsPerInch;
}

void TControl::ScaleForPPI(int fromPpi, int toPpi) {
  if (fromPpi == toPpi || fromPpi <= 0 || toPpi <= 0) return;
  auto s = [&](int v) { return ScaleDesigned(v, toPpi, fromPpi); };
  // The fields are written directly, without SetBounds, so no events fire, no constraints apply
  // and the parent is not asked to align between two half-scaled states. TWinControl::ScaleForPPI
  // moves the window afterwards.
  FLeft = s(FLeft);
  FTop = s(FTop);
  FWidth = s(FWidth);
  FHeight = s(FHeight);
  FBorderSpacing = {s(FBorderSpacing.Left), s(FBorderSpacing.Top), s(FBorderSpacing.Right), s(FBorderSpacing.Bottom),
                    s(FBorderSpacing.Around)};
  FConstraints = {s(FConstraints.MinWidth), s(FConstraints.MinHeight), s(FConstraints.MaxWidth),
                  s(FConstraints.MaxHeight)};
  // The anchor reference is scaled with its parent size; if only one of them were, the next pass
  // would take the change of resolution for a resized parent.
  FAnchorBounds = {s(FAnchorBounds.left), s(FAnchorBounds.top), s(FAnchorBounds.right), s(FAnchorBounds.bottom)};
  FAnchorParentSize = {s(FAnchorParentSize.cx), s(FAnchorParentSize.cy)};
  FPixelsPerInch = toPpi;
  FFontFromParent = true;  // a rescaled font is not a user's change
  FFont.SetPixelsPerInch(toPpi);
  FFontFromParent = false;
}

void TControl::Click() {
  FireEvent(OnClick, this);
}

void TControl::DblClick() {
  FireEvent(OnDblClick, this);
}

void TControl::MouseEnter() {
  FireEvent(OnMouseEnter, this);
}

void TControl::MouseLeave() {
  FireEvent(OnMouseLeave, this);
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  FireEvent(OnMouseDown, this, button, shift, x, y);
}

void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  FireEvent(OnMouseUp, this, button, shift, x, y);
}

void TControl::MouseMove(TShiftState shift, int x, int y) {
  FireEvent(OnMouseMove, this, shift, x, y);
}

bool TControl::DoMouseWheel(TShiftState shift, int delta, POINT pos) {
  bool handled = false;
  FireEvent(OnMouseWheel, this, shift, delta, pos, handled);
  return handled;
}

bool TControl::DoGetHint(THintInfo& info) {
  if (FHint.empty()) return false;
  info.HintStr = FHint;
  return true;
}

void TControl::DragOver(TObject* source, int x, int y, TDragState state, bool& accept) {
  // With a handler assigned the control accepts unless the handler clears `accept`; without one it
  // refuses.
  accept = static_cast<bool>(OnDragOver);
  FireEvent(OnDragOver, this, source, x, y, state, accept);
}

void TControl::DragDrop(TObject* source, int x, int y) {
  FireEvent(OnDragDrop, this, source, x, y);
}

void TControl::DoStartDrag(TDragObject*& dragObject) {
  FireEvent(OnStartDrag, this, dragObject);
}

void TControl::DoEndDrag(TObject* target, int x, int y) {
  FireEvent(OnEndDrag, this, target, x, y);
}

void TControl::BeginDrag(bool immediate, int threshold) { DragManager().BeginDrag(this, immediate, threshold); }

// ---------------------------------------------------------------------------
// TWinControl

std::function<void(TWinControl&, TCreateParams&)> TWinControl::OnBeforeCreateWindow;
std::function<void(TWinControl&)> TWinControl::OnAfterCreateWindow;

namespace {
constexpr UINT_PTR kSubclassId = 0x4C6F7269;  // one subclass per native control window

// The library's own window class for a class style (registered by CreateWnd on first use).
const wchar_t* OwnClassName(UINT classStyle) {
  // Nodes of a std::map stay in place when others are added, so the returned pointers remain
  // valid. The style is part of the name: 0 gives "LorimandWindow0" and CS_DBLCLKS, which is 8,
  // gives "LorimandWindow8".
  static std::map<UINT, std::wstring> names;
  auto it = names.find(classStyle);
  if (it != names.end()) return it->second.c_str();
  return names.emplace(classStyle, L"LorimandWindow" + std::to_wstring(classStyle)).first->second.c_str();
}
}  // namespace

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

TWinControl::~TWinControl() {
  BeginDestroy();
  // Children go first; they may be owned by someone else, who then forgets them.
  while (!FControls.empty()) {
    // Freeing the child runs ~TControl, which calls RemoveControl on this parent; that shortens
    // the list and lets the loop end.
    TControl* child = FControls.back();
    child->Free();
  }
  if (FHandle) {
    HWND h = FHandle;
    // The handle is forgotten before the window is destroyed, so the messages DestroyWindow sends
    // no longer find their way into a control that is half destroyed.
    ForgetHandle();
    DestroyWindow(h);
  }
}

namespace {
// The window property that leads from a window to its control.
constexpr const wchar_t* kControlProperty = L"LorimandControl";
}  // namespace

TWinControl* TWinControl::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  // A window of another process (another instance of the program under the mouse in
  // a drag) carries the property too, but its value is an address in that process.
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process != GetCurrentProcessId()) return nullptr;
  // The property holds a void pointer, so it must have been stored from a TWinControl pointer, as
  // Associate does; a pointer to another base could have a different address.
  return static_cast<TWinControl*>(GetPropW(hwnd, kControlProperty));
}

void TWinControl::Associate(HWND hwnd, TWinControl* control) {
  if (!hwnd) return;
  if (control) SetPropW(hwnd, kControlProperty, control);
  else RemovePropW(hwnd, kControlProperty);
}

HWND TWinControl::Handle() {
  // Asking for the handle creates the window, and with it a missing parent window and the windows
  // of the children.
  if (!FHandle) CreateWnd();
  return FHandle;
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.Style = WS_CLIPCHILDREN | WS_CLIPSIBLINGS;
  if (FParent) params.Style |= WS_CHILD;
  if (FVisible) params.Style |= WS_VISIBLE;
  if (!FEnabled) params.Style |= WS_DISABLED;
  if (FTabStop) params.Style |= WS_TABSTOP;
  params.ExStyle = WS_EX_CONTROLPARENT;
  // Double clicks are a property of the window class, not of the single window, which is why a
  // change of csDoubleClicks needs a new window.
  params.ClassStyle = (FControlStyle & csDoubleClicks) ? CS_DBLCLKS : 0;
  params.X = FLeft;
  params.Y = FTop;
  params.Width = FWidth;
  params.Height = FHeight;
  params.Caption = Utf8ToWide(FCaption);
}

LRESULT CALLBACK TWinControl::OwnWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  TWinControl* control = FromHandle(hwnd);
  // CreateWnd passes the control as creation parameter, and WM_NCCREATE is the first message that
  // carries it. A message that arrives earlier has no control and gets the default treatment.
  // Setting FHandle here lets the rest of the creation messages work with the handle although
  // CreateWindowExW has not returned yet.
  if (!control && msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    control = static_cast<TWinControl*>(cs->lpCreateParams);
    if (control) {
      control->FHandle = hwnd;
      Associate(hwnd, control);
    }
  }
  if (!control) return DefWindowProcW(hwnd, msg, wParam, lParam);
  // A handler may free the control (its window goes with it): nothing of it is
  // touched once it is gone.
  TComponentGuard guard(control);
  LRESULT result = control->Dispatch(hwnd, msg, wParam, lParam);
  // WM_NCDESTROY is the last message of a window. The handle is dropped after the dispatch,
  // because DefaultHandler still needs it for this message.
  if (msg == WM_NCDESTROY && guard.Alive()) control->ForgetHandle();
  return result;
}

LRESULT CALLBACK TWinControl::SubclassWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                                 DWORD_PTR data) {
  // The pointer comes from SetWindowSubclass and must still be valid here; ForgetHandle keeps that
  // true by removing the subclass before the control goes. Native windows get here only after
  // their creation, so their creation messages are not seen.
  auto* control = reinterpret_cast<TWinControl*>(data);
  TComponentGuard guard(control);
  LRESULT result = control->Dispatch(hwnd, msg, wParam, lParam);
  if (msg == WM_NCDESTROY && guard.Alive()) control->ForgetHandle();
  return result;
}

LRESULT TWinControl::Dispatch(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  TMessage m{msg, wParam, lParam, 0};
  TComponentGuard guard(this);
  // An exception must never unwind through Windows: the application's handler reports it.
  try {
    WndProc(m);
  } catch (...) {
    // The control is passed on only if it outlived the handler that threw. Windows gets 0 as the
    // result of the failed message.
    Application().HandleException(guard.Alive() ? this : nullptr);
    m.Result = 0;
  }
  return m.Result;
}

void TWinControl::ForgetHandle() {
  if (!FHandle) return;
  HWND h = FHandle;
  // Clearing the field first turns a second call into a no-op.
  FHandle = nullptr;
  Associate(h, nullptr);
  // Procedure and id have to be the pair given to SetWindowSubclass, or the subclass stays in
  // place.
  if (FNative) RemoveWindowSubclass(h, SubclassWindowProc, kSubclassId);
  for (TControl* c : FControls)
    if (auto* w = dynamic_cast<TWinControl*>(c)) {
      // Child windows go with their parent's window, so children whose handle is dead forget it as
      // well. A child whose window still exists keeps it.
      if (w->FHandle && !IsWindow(w->FHandle)) w->ForgetHandle();
    }
}

void TWinControl::CreateWnd() {
  // A child window needs its parent's window first. The parent creates the windows of all its
  // children in CreateChildHandles, so this control usually has its own by then, and going on
  // would create a second one.
  if (FParent && !FParent->FHandle) {
    FParent->HandleNeeded();  // creating the parent creates its children, this one too
    if (FHandle) return;
  }
  TCreateParams params;
  CreateParams(params);
  // A WndParent chosen in CreateParams counts only for a control without a parent.
  params.WndParent = FParent ? FParent->FHandle : params.WndParent;
  if (OnBeforeCreateWindow) OnBeforeCreateWindow(*this, params);
  // A class name from CreateParams marks a native control, which keeps its own window procedure
  // and is subclassed below. An empty name selects the library's class for the wanted style.
  FNative = !params.WinClassName.empty();
  const wchar_t* cls = FNative ? params.WinClassName.c_str() : OwnClassName(params.ClassStyle);
  if (!FNative) {
    // The class is registered on first use with the library's window procedure.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (!GetClassInfoExW(GetModuleHandleW(nullptr), cls, &wc)) {
      wc.cbSize = sizeof(wc);
      wc.style = params.ClassStyle;
      wc.lpfnWndProc = OwnWindowProc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.lpszClassName = cls;
      if (!RegisterClassExW(&wc)) EFormsError::RaiseLastError("RegisterClassExW");
    }
  }
  // Only the library's own procedure knows what to do with the creation parameter, so native
  // classes get null.
  HWND h = CreateWindowExW(params.ExStyle, cls, params.Caption.c_str(), params.Style, params.X, params.Y, params.Width,
                           params.Height, params.WndParent, nullptr, GetModuleHandleW(nullptr),
                           FNative ? nullptr : static_cast<void*>(this));
  if (!h) EFormsError::RaiseLastError("CreateWindowExW");
  // For the library's class OwnWindowProc has already set the handle and the property during
  // WM_NCCREATE; native windows are connected now.
  if (FNative) {
    FHandle = h;
    Associate(h, this);
    SetWindowSubclass(h, SubclassWindowProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));
  }
  // The order matters: the font is set first, then the outside hook sees the finished window, then
  // the children get theirs, and the layout comes last, when the real client area can be measured.
  InitializeWnd();
  if (OnAfterCreateWindow) OnAfterCreateWindow(*this);
  CreateChildHandles();
  Realign();
}

void TWinControl::InitializeWnd() {
  SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), FALSE);
}

void TWinControl::CreateChildHandles() {
  // Z order follows creation order: each new child window goes to the bottom.
  for (TControl* c : FControls)
    if (auto* w = dynamic_cast<TWinControl*>(c))
      if (!w->FHandle) w->CreateWnd();
}

void TWinControl::DestroyWnd() {
  if (!FHandle) return;
  HWND h = FHandle;
  DestroyWindow(h);  // WM_NCDESTROY forgets this handle and the children's
  if (FHandle) ForgetHandle();
}

void TWinControl::RecreateWnd() {
  if (!FHandle) return;
  // Window and class styles are read in CreateParams, so a changed one takes effect through a new
  // window. The children's windows go with the old one and are created again by CreateWnd. Without
  // a window nothing is needed: the first creation picks up the new values.
  DestroyWnd();
  CreateWnd();
}

void TWinControl::InsertControl(TControl* control) {
  FControls.push_back(control);
  // A child that joins a parent with a window gets its own at once; otherwise it waits for the
  // parent's CreateChildHandles.
  if (FHandle)
    if (auto* w = dynamic_cast<TWinControl*>(control)) w->HandleNeeded();
}

void TWinControl::RemoveControl(TControl* control) {
  FControls.erase(std::remove(FControls.begin(), FControls.end(), control), FControls.end());
  // A removed control must not leave its window inside the former parent. One that is being
  // destroyed takes care of its window in its own destructor.
  if (auto* w = dynamic_cast<TWinControl*>(control))
    if (w->FHandle && !w->Destroying()) w->DestroyWnd();
}

void TWinControl::SetParent(TWinControl* parent) {
  if (parent == FParent) return;
  if (FHandle && !parent) DestroyWnd();
  TControl::SetParent(parent);
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  int oldW = FWidth, oldH = FHeight;
  TControl::SetBounds(left, top, width, height);
  // The fields are compared after the call, since constraints may have changed or cancelled the
  // requested size.
  if (FWidth != oldW || FHeight != oldH) Realign();
}

void TWinControl::BoundsChanged() {
  if (!FHandle) return;
  // SetWindowPos sends WM_SIZE before it returns. The flag tells that handler that the fields are
  // already right and must not be read back from the window.
  FSettingBounds = true;
  SetWindowPos(FHandle, nullptr, FLeft, FTop, FWidth, FHeight, SWP_NOZORDER | SWP_NOACTIVATE);
  FSettingBounds = false;
}

RECT TWinControl::ClientRect() const {
  // The window's client area leaves out borders and scroll bars. Before there is a window, the
  // full size stands in for it.
  if (FHandle) {
    RECT r{};
    GetClientRect(FHandle, &r);
    return r;
  }
  return TControl::ClientRect();
}

void TWinControl::AdjustClientRect(RECT& rect) { InflateRect(&rect, -FBorderWidth, -FBorderWidth); }

void TWinControl::SetBorderWidth(int value) {
  if (value == FBorderWidth) return;
  FBorderWidth = value;
  // A window that keeps the band outside its client area measures its frame again.
  if (FHandle)
    SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  Realign();
}

void TWinControl::SetDoubleBuffered(bool value) { FDoubleBuffered = value; }

void TWinControl::EnableAlign() {
  if (FAlignLock > 0) --FAlignLock;
  // Locks nest: only the call that brings the count to 0 runs the pass that Realign put off, and
  // several requests in between lead to a single pass.
  if (FAlignLock == 0 && FAlignPending) {
    FAlignPending = false;
    Realign();
  }
}

void TWinControl::Realign() {
  if (FAlignLock > 0) {
    FAlignPending = true;
    return;
  }
  // A request from within a pass, for example from a handler that resizes a child, is only noted;
  // the running loop then does another round.
  if (FAligning) {
    FAlignPending = true;
    return;
  }
  FAligning = true;
  // A pass can change children's sizes that change this control's preferred size; a few rounds settle it.
  for (int round = 0; round < 3; ++round) {
    FAlignPending = false;
    RECT r = ClientRect();
    AdjustClientRect(r);
    AlignControls(r);
    // Most layouts end after the first round. The limit of three ends those that keep changing,
    // and a request still open after that is dropped.
    if (!FAlignPending) break;
  }
  FAligning = false;
  FAlignPending = false;
}

void TWinControl::AlignControls(RECT rect) {
  // Aligned controls eat into `rect` edge by edge, while anchored ones are placed against the
  // untouched area in `full`.
  const RECT full = rect;
  auto visible = [](TControl* c) { return c->FVisible; };
  auto ordered = [&](TAlign align) {
    std::vector<TControl*> list;
    for (TControl* c : FControls)
      if (visible(c) && c->FAlign == align) list.push_back(c);
    // Controls nearer the edge they are aligned to come first.
    std::stable_sort(list.begin(), list.end(), [align](TControl* a, TControl* b) {
      // Top and left compare the near edge in rising order, bottom and right the far edge in
      // falling order. Equal positions keep their order in FControls because the sort is stable.
      switch (align) {
        case TAlign::alTop: return a->FTop < b->FTop;
        case TAlign::alBottom: return a->FTop + a->FHeight > b->FTop + b->FHeight;
        case TAlign::alLeft: return a->FLeft < b->FLeft;
        case TAlign::alRight: return a->FLeft + a->FWidth > b->FLeft + b->FWidth;
        default: return false;
      }
    });
    return list;
  };
  auto preferred = [](TControl* c, int& w, int& h) {
    w = c->FWidth;
    h = c->FHeight;
    // If the control states no preference, w and h keep its current size.
    if (c->FAutoSize) c->CalculatePreferredSize(w, h);
  };
  // This order gives top and bottom controls the full width. In a 200x100 area without spacing, an
  // alTop child of height 20 gets 200x20, an alLeft child of width 50 then gets 50x80 at (0,20),
  // and an alClient child gets the remaining 150x80 at (50,20). Several alClient children share
  // the same rectangle.
  for (TAlign align : {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight, TAlign::alClient}) {
    for (TControl* c : ordered(align)) {
      const TControlBorderSpacing& s = c->FBorderSpacing;
      int l = s.LeftTotal(), t = s.TopTotal(), r = s.RightTotal(), b = s.BottomTotal();
      int w = 0, h = 0;
      preferred(c, w, h);
      switch (align) {
        case TAlign::alTop:
          c->SetBounds(rect.left + l, rect.top + t, RectWidth(rect) - l - r, h);
          // The height the control really took is subtracted, as its constraints may have changed
          // the requested one.
          rect.top += t + c->FHeight + b;
          break;
        case TAlign::alBottom:
          c->SetBounds(rect.left + l, rect.bottom - b - h, RectWidth(rect) - l - r, h);
          // The first call settles the size, the second moves the control back to the edge. With
          // rect.bottom at 100, h at 20 and a MinHeight of 30, the first call puts it at 80 with
          // height 30, and the second at 70.
          c->SetBounds(rect.left + l, rect.bottom - b - c->FHeight, c->FWidth, c->FHeight);  // after constraints
          rect.bottom -= t + c->FHeight + b;
          break;
        case TAlign::alLeft:
          c->SetBounds(rect.left + l, rect.top + t, w, RectHeight(rect) - t - b);
          rect.left += l + c->FWidth + r;
          break;
        case TAlign::alRight:
          c->SetBounds(rect.right - r - w, rect.top + t, w, RectHeight(rect) - t - b);
          c->SetBounds(rect.right - r - c->FWidth, rect.top + t, c->FWidth, c->FHeight);
          rect.right -= l + c->FWidth + r;
          break;
        default:
          c->SetBounds(rect.left + l, rect.top + t, RectWidth(rect) - l - r, RectHeight(rect) - t - b);
          break;
      }
    }
  }
  // Anchored controls keep their distances to the anchored edges of the parent.
  const SIZE area{RectWidth(full), RectHeight(full)};
  for (TControl* c : FControls) {
    if (c->FAlign != TAlign::alNone) continue;
    if (!c->FAnchorValid) {
      // Without any area the distances cannot be measured yet; a later pass does it.
      if (area.cx <= 0 && area.cy <= 0) continue;
      c->FAnchorBounds = c->BoundsRect();
      c->FAnchorParentSize = area;
      c->FAnchorValid = true;
    }
    int w = 0, h = 0;
    preferred(c, w, h);
    const RECT& base = c->FAnchorBounds;
    // The offsets are taken from the recorded reference, so rounding does not add up over many
    // resizes. For a child at left 150 with width 40, recorded in an area 200 wide that is now
    // 260, dx is 60: akRight alone moves it to 210, akLeft with akRight widens it to 100, neither
    // moves it by half to 180, and akLeft alone changes nothing.
    int dx = area.cx - c->FAnchorParentSize.cx, dy = area.cy - c->FAnchorParentSize.cy;
    int left = base.left, width = c->FAutoSize ? w : RectWidth(base);
    if ((c->FAnchors & akRight) && (c->FAnchors & akLeft)) width += dx;
    else if (c->FAnchors & akRight) left += dx;
    else if (!(c->FAnchors & akLeft)) left += dx / 2;
    int top = base.top, height = c->FAutoSize ? h : RectHeight(base);
    if ((c->FAnchors & akBottom) && (c->FAnchors & akTop)) height += dy;
    else if (c->FAnchors & akBottom) top += dy;
    else if (!(c->FAnchors & akTop)) top += dy / 2;
    c->SetBounds(left, top, width, height);
  }
}

bool TWinControl::CalculatePreferredSize(int& width, int& height) {
  bool any = false;
  int sumTB = 0, maxTBWidth = 0, sumLR = 0, maxLRHeight = 0, extW = 0, extH = 0, clientW = 0, clientH = 0;
  for (TControl* c : FControls) {
    if (!c->FVisible) continue;
    any = true;
    // Hidden children take no room. An auto-sized child is asked for its wish, which works down
    // through nested containers; others count with their current size.
    int w = c->FWidth, h = c->FHeight;
    if (c->FAutoSize) c->CalculatePreferredSize(w, h);
    const TControlBorderSpacing& s = c->FBorderSpacing;
    int l = s.LeftTotal(), t = s.TopTotal(), r = s.RightTotal(), b = s.BottomTotal();
    switch (c->FAlign) {
      case TAlign::alTop:
      case TAlign::alBottom:
        sumTB += t + h + b;
        maxTBWidth = std::max(maxTBWidth, l + w + r);
        break;
      case TAlign::alLeft:
      case TAlign::alRight:
        sumLR += l + w + r;
        maxLRHeight = std::max(maxLRHeight, t + h + b);
        break;
      case TAlign::alClient:
        clientW = std::max(clientW, l + w + r);
        clientH = std::max(clientH, t + h + b);
        break;
      case TAlign::alNone:
        extW = std::max(extW, c->FLeft + w + r);
        extH = std::max(extH, c->FTop + h + b);
        break;
    }
  }
  // An empty container has no preference and so keeps its size instead of collapsing.
  if (!any) return false;
  RECT client = ClientRect();
  RECT inner = client;
  AdjustClientRect(inner);
  // The frame is everything between the outer size and the area left for children: window borders,
  // scroll bars and the border width.
  int frameW = FWidth - RectWidth(client) + (RectWidth(client) - RectWidth(inner));
  int frameH = FHeight - RectHeight(client) + (RectHeight(client) - RectHeight(inner));
  // A control without a size yet has no outer and inner size to compare, so only the border width
  // on both sides is counted.
  if (FWidth == 0 && FHeight == 0) frameW = frameH = 2 * FBorderWidth;
  // Top and bottom controls stack in height, left, right and client ones side by side, and
  // unaligned ones need their far edge. A top child of 100x20, a left one of 30x50 and a client
  // one of 60x40 give a width of max(100, 30 + 60) = 100 and a height of 20 + max(50, 40) = 70,
  // plus the frame.
  width = std::max({maxTBWidth, sumLR + clientW, extW}) + frameW;
  height = std::max(sumTB + std::max(maxLRHeight, clientH), extH) + frameH;
  return true;
}

void TWinControl::ScaleForPPI(int fromPpi, int toPpi) {
  if (fromPpi == toPpi) return;
  // With the layout locked, the changes of font and bounds during the loop cannot start a pass
  // that mixes scaled and unscaled children.
  DisableAlign();
  TControl::ScaleForPPI(fromPpi, toPpi);
  FBorderWidth = ScaleDesigned(FBorderWidth, toPpi, fromPpi);
  for (TControl* c : FControls) c->ScaleForPPI(fromPpi, toPpi);
  // TControl::ScaleForPPI changed only the fields, so the window has to be moved to them here.
  BoundsChanged();
  if (FHandle) SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), TRUE);
  EnableAlign();
  Realign();
}

void TWinControl::SetVisible(bool value) {
  if (value == FVisible) return;
  TControl::SetVisible(value);
  // The field changes and the parent aligns before the window is shown, so it appears in its final
  // place. SW_SHOWNA shows it without activating it.
  if (FHandle) ShowWindow(FHandle, value ? SW_SHOWNA : SW_HIDE);
}

void TWinControl::SetEnabled(bool value) {
  if (value == FEnabled) return;
  TControl::SetEnabled(value);
  if (FHandle) EnableWindow(FHandle, value);
  Invalidate();
}

void TWinControl::SetText(const std::string& text) {
  if (text == FCaption) return;
  FCaption = text;
  // The window has the new text before TextChanged and AdjustSize run, so code there that reads it
  // from the window finds the current one.
  if (FHandle) SetWindowTextW(FHandle, Utf8ToWide(text).c_str());
  TextChanged();
  if (FAutoSize) AdjustSize();
  Invalidate();
}

void TWinControl::Invalidate() {
  if (FHandle) InvalidateRect(FHandle, nullptr, TRUE);
}

void TWinControl::Update() {
  if (FHandle) UpdateWindow(FHandle);
}

void TWinControl::SetTabStop(bool value) {
  FTabStop = value;
  if (FHandle) {
    LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
    // The dialog keyboard handling of Windows reads WS_TABSTOP from the window, so the style is
    // kept in step with the field; no new window is needed.
    style = value ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    SetWindowLongPtrW(FHandle, GWL_STYLE, style);
  }
}

bool TWinControl::CanFocus() const {
  if (!FHandle) return false;
  // One hidden or disabled ancestor is enough to rule out the focus.
  for (const TControl* c = this; c; c = c->FParent)
    if (!c->FVisible || !c->FEnabled) return false;
  return true;
}

bool TWinControl::Focused() const { return FHandle && GetFocus() == FHandle; }

void TWinControl::SetFocus() {
  if (!FHandle) HandleNeeded();
  ::SetFocus(FHandle);
}

void TWinControl::FontChanged() {
  if (FHandle) SendMessageW(FHandle, WM_SETFONT, reinterpret_cast<WPARAM>(FFont.Handle()), TRUE);
  // Children with ParentFont off ignore the call. The others take the font, which fires their own
  // OnChange and so carries the change further down.
  for (TControl* c : FControls) c->ParentFontChanged(FFont);
  TControl::FontChanged();
}

void TWinControl::ColorChanged() {
  // The cached brush has the old colour. The walk below goes only into children that inherit,
  // since one with its own colour also shields what lies under it.
  FBrush.Reset();
  for (TControl* c : FControls)
    if (c->FParentColor) c->ColorChanged();
  Invalidate();
}

HBRUSH TWinControl::BackgroundBrush() {
  // System colours come from the palette's own brushes (which the palette keeps).
  TColor resolved = EffectiveTColor();
  if ((resolved & clSystemColor) && resolved != clDefault && resolved != clNone)
    if (HBRUSH brush = SysColorBrushFunc(static_cast<int>(resolved & 0xFF))) return brush;
  COLORREF color = EffectiveColor();
  // The brush is kept in the control because Windows goes on using it after the message that
  // returned it. It belongs to the control, and callers must not delete it.
  if (!FBrush || FBrushColor != color) {
    FBrush.Reset(CreateSolidBrush(color));
    FBrushColor = color;
  }
  return FBrush.Get();
}

HBRUSH TWinControl::CtlColor(HDC dc, UINT msg) {
  if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) {
    // Null means "no wish": ReflectToChild then falls back to the default handling, which leaves
    // an edit or list with default colours as the system draws it.
    if (FColor == clDefault && FFont.Color() == clWindowText) return nullptr;
    SetTextColor(dc, ColorToRGB(FFont.Color()));
    SetBkColor(dc, EffectiveColor());
    return BackgroundBrush();
  }
  SetTextColor(dc, ColorToRGB(FFont.Color(), ColorToRGB(clBtnText)));
  SetBkColor(dc, EffectiveColor());
  return BackgroundBrush();
}

void TWinControl::PaintBackground(HDC dc, const RECT& rect) { ::FillRect(dc, &rect, BackgroundBrush()); }

void TWinControl::PaintTo(HDC dc, const RECT& rect) {
  RECT client = ClientRect();
  if (FDoubleBuffered && RectWidth(client) > 0 && RectHeight(client) > 0) {
    HDC mem = CreateCompatibleDC(dc);
    // The bitmap covers the whole client area, so Paint uses the same coordinates as on screen,
    // and only the invalid part is copied at the end.
    TGdiHandle<HBITMAP> bitmap(CreateCompatibleBitmap(dc, RectWidth(client), RectHeight(client)));
    HGDIOBJ old = SelectObject(mem, bitmap.Get());
    if (!(FControlStyle & csOpaque)) PaintBackground(mem, client);
    {
      // The canvas lives in a block of its own so that it is finished with the memory DC before
      // the copy and before DeleteDC.
      TCanvas canvas(mem);
      canvas.Font = FFont;
      Paint(canvas);
    }
    BitBlt(dc, rect.left, rect.top, RectWidth(rect), RectHeight(rect), mem, rect.left, rect.top, SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a DC. The old one goes back first;
    // `bitmap` frees its handle when the function returns.
    SelectObject(mem, old);
    DeleteDC(mem);
    return;
  }
  (void)rect;  // the background was erased by WM_ERASEBKGND
  TCanvas canvas(dc);
  canvas.Font = FFont;
  Paint(canvas);
}

bool TWinControl::WantsKey(uint16_t, TShiftState) { return false; }

void TWinControl::KeyDown(uint16_t& key, TShiftState shift) {
  // With KeyPreview the form's handler sees the key before the control does. Setting the key to 0
  // consumes it: the control's own handler is skipped, and WndProc does not pass the message on.
  if (TCustomForm* form = ParentForm(); form && form != this && form->KeyPreview && form->OnKeyDown) {
    // The form's handler may free the form, and this control with it.
    TComponentGuard guard(this);
    FireEvent(form->OnKeyDown, form, key, shift);
    if (key == 0 || !guard.Alive()) return;
  }
  FireEvent(OnKeyDown, this, key, shift);
}

void TWinControl::KeyUp(uint16_t& key, TShiftState shift) {
  FireEvent(OnKeyUp, this, key, shift);
}

void TWinControl::KeyPress(std::string& utf8Key) {
  FireEvent(OnKeyPress, this, utf8Key);
}

LRESULT TWinControl::Perform(UINT msg, WPARAM wParam, LPARAM lParam) {
  return SendMessageW(Handle(), msg, wParam, lParam);
}

void TWinControl::DefaultHandler(TMessage& m) {
  // A handler may have destroyed the window in the meantime, and then there is nothing to pass the
  // message to. DefSubclassProc leads on to the native control's own procedure and works only
  // inside a subclass callback.
  if (!FHandle) return;
  m.Result = FNative ? DefSubclassProc(FHandle, m.Msg, m.WParam, m.LParam)
                     : DefWindowProcW(FHandle, m.Msg, m.WParam, m.LParam);
}

void TWinControl::ReflectToChild(TMessage& m) {
  // Native controls report to their parent window. The message is handed to the control object
  // that sent it, and what that does not take gets the default handling. The comparison with
  // `this` keeps a window from reflecting to itself.
  switch (m.Msg) {
    case WM_COMMAND: {
      auto* child = FromHandle(reinterpret_cast<HWND>(m.LParam));
      if (child && child != this && child->CommandNotify(HIWORD(m.WParam), LOWORD(m.WParam))) return;
      break;
    }
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(m.LParam);
      auto* child = FromHandle(header->hwndFrom);
      if (child && child != this && child->NotifyMessage(header, m.Result)) return;
      break;
    }
    default: {
      auto* child = FromHandle(reinterpret_cast<HWND>(m.LParam));
      if (child && child != this) {
        // For the colour messages wParam is the child's DC, and the result must be the brush for
        // its background.
        if (HBRUSH brush = child->CtlColor(reinterpret_cast<HDC>(m.WParam), m.Msg)) {
          m.Result = reinterpret_cast<LRESULT>(brush);
          return;
        }
      }
      break;
    }
  }
  DefaultHandler(m);
}

void TWinControl::HandleMouse(TMessage& m) {
  // These macros keep the sign: with the mouse captured, positions left of or above the window are
  // negative.
  POINT p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
  TShiftState shift = KeyboardShiftState();
  if (m.WParam & MK_LBUTTON) shift |= ssLeft;
  if (m.WParam & MK_RBUTTON) shift |= ssRight;
  if (m.WParam & MK_MBUTTON) shift |= ssMiddle;
  // Every event below may free this control (a click that closes its form at once):
  // the handling ends where it went.
  TComponentGuard guard(this);
  // During a drag the drag manager sees the mouse first, and a message it takes does not reach the
  // control's events.
  if (DragManager().Dragging()) {
    if (DragManager().HandleMouseMessage(this, m.Msg, p)) return;
    if (!guard.Alive()) return;
  }
  switch (m.Msg) {
    case WM_MOUSEMOVE:
      // The application is told first and may fire events of its own; after that the threshold
      // check can turn a held button into a drag.
      Application().ControlMouseMove(this, p);
      if (!guard.Alive()) return;
      DragManager().CheckThreshold(this, p);
      if (!guard.Alive()) return;
      MouseMove(shift, p.x, p.y);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      // Native controls take focus and capture in their own window procedure. For the others it is
      // done here; the capture brings the button release even if the mouse has left the window by
      // then.
      if (!FNative) {
        if (FTabStop && CanFocus() && !Focused()) SetFocus();
        if (!guard.Alive()) return;
        if (FControlStyle & csCaptureMouse) SetCapture(FHandle);
      }
      FMouseDownInside = true;
      if (m.Msg == WM_LBUTTONDBLCLK) shift |= ssDouble;
      MouseDown(TMouseButton::mbLeft, shift, p.x, p.y);
      if (!guard.Alive()) return;
      // The second press of a double click does not start a drag. BeginDrag(false) leaves the
      // start to the threshold check in WM_MOUSEMOVE, and releasing the button cancels a drag that
      // is still pending.
      if (m.Msg == WM_LBUTTONDBLCLK) DblClick();
      else if (FDragMode == TDragMode::dmAutomatic) BeginDrag(false);
      break;
    case WM_LBUTTONUP: {
      if (!FNative && GetCapture() == FHandle) ReleaseCapture();
      MouseUp(TMouseButton::mbLeft, shift, p.x, p.y);
      if (!guard.Alive()) return;
      RECT r = ClientRect();
      bool inside = PtInRect(&r, p);
      // A click needs both the press and the release inside this control. PtInRect leaves out the
      // right and bottom edges, so with a width of 75 an x of 74 counts and 75 does not. The flag
      // is cleared before Click, whose handler may run for long or free the control.
      if (FMouseDownInside && inside && !FNative && (FControlStyle & csClickEvents)) {
        FMouseDownInside = false;
        Click();
        if (!guard.Alive()) return;
      }
      FMouseDownInside = false;
      DragManager().CancelPending(this);
      break;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      MouseDown(TMouseButton::mbRight, shift | (m.Msg == WM_RBUTTONDBLCLK ? ssDouble : 0), p.x, p.y);
      break;
    case WM_RBUTTONUP:
      MouseUp(TMouseButton::mbRight, shift, p.x, p.y);
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      MouseDown(TMouseButton::mbMiddle, shift | (m.Msg == WM_MBUTTONDBLCLK ? ssDouble : 0), p.x, p.y);
      break;
    case WM_MBUTTONUP:
      MouseUp(TMouseButton::mbMiddle, shift, p.x, p.y);
      break;
  }
  if (guard.Alive() && FHandle) DefaultHandler(m);
}

void TWinControl::WndProc(TMessage& m) {
  // In the switch, `return` means the message is finished and `break` sends it on to
  // DefaultHandler, provided the control still exists.
  TComponentGuard guard(this);
  switch (m.Msg) {
    case WM_ERASEBKGND:
      if (!FNative) {
        // Double-buffered and opaque controls paint their background with the content.
        // Others fill it here, also for native children that ask their parent for it.
        if (!(FControlStyle & csOpaque) && !FDoubleBuffered) {
          RECT clip{};
          GetClipBox(reinterpret_cast<HDC>(m.WParam), &clip);
          PaintBackground(reinterpret_cast<HDC>(m.WParam), clip);
        }
        // A result other than 0 tells Windows that the background needs no further erasing.
        m.Result = 1;
        return;
      }
      break;
    case WM_PAINT:
      if (!FNative) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(FHandle, &ps);
        PaintTo(dc, ps.rcPaint);
        EndPaint(FHandle, &ps);
        return;
      }
      break;
    case WM_PRINTCLIENT:
      if (!FNative) {
        if (!(FControlStyle & csOpaque) && !FDoubleBuffered) PaintBackground(reinterpret_cast<HDC>(m.WParam), ClientRect());
        // The same drawing as for WM_PAINT, but into a DC supplied by the sender, so BeginPaint
        // and EndPaint have no place here.
        PaintTo(reinterpret_cast<HDC>(m.WParam), ClientRect());
        return;
      }
      break;
    case WM_SIZE:
      // The size was changed from outside SetBounds, so the fields are read back from the window.
      // GetWindowRect gives screen coordinates, while Left and Top are relative to the parent's
      // client area.
      if (!FSettingBounds && FParent) {
        RECT r{};
        GetWindowRect(FHandle, &r);
        MapWindowPoints(nullptr, FParent->FHandle, reinterpret_cast<POINT*>(&r), 2);
        FLeft = r.left;
        FTop = r.top;
        FWidth = RectWidth(r);
        FHeight = RectHeight(r);
      }
      DefaultHandler(m);
      // The children are laid out after the default handling, when the window has taken in its new
      // size.
      Realign();
      return;
    case WM_COMMAND:
      // A command without a window handle and with 0 in the high word comes from a menu; the low
      // word is then the item's id. Commands with a handle come from a child control.
      if (m.LParam == 0 && HIWORD(m.WParam) == 0) {
        if (DispatchMenuCommand(LOWORD(m.WParam))) return;
        break;
      }
      ReflectToChild(m);
      return;
    case WM_NOTIFY:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      ReflectToChild(m);
      return;
    case WM_SETCURSOR:
      // wParam names the window under the mouse; a child's message that was passed up to this
      // parent must not get this control's cursor. The application-wide cursor comes before the
      // control's own, and if both are crDefault the default handling chooses.
      if (reinterpret_cast<HWND>(m.WParam) == FHandle && LOWORD(m.LParam) == HTCLIENT) {
        TCursor cursor = Application().ScreenCursor();
        if (cursor == TCursor::crDefault) cursor = FCursor;
        if (cursor != TCursor::crDefault) {
          ::SetCursor(CursorHandle(cursor));
          m.Result = TRUE;
          return;
        }
      }
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      HandleMouse(m);
      return;
    case WM_MOUSELEAVE:
      Application().ControlMouseLeave(this);
      break;
    case WM_CAPTURECHANGED:
      // lParam is the window that gains the capture. Losing it to another one ends a drag, as the
      // release of the button would no longer arrive here.
      if (DragManager().Dragging() && reinterpret_cast<HWND>(m.LParam) != FHandle) DragManager().CancelDrag();
      break;
    case WM_MOUSEWHEEL: {
      // Unlike those of the other mouse messages, these are screen coordinates. A wheel message
      // nobody handles goes to DefaultHandler, and DefWindowProc passes it on to the parent.
      POINT p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
      TShiftState shift = KeyboardShiftState();
      if (DoMouseWheel(shift, GET_WHEEL_DELTA_WPARAM(m.WParam), p)) {
        m.Result = 0;
        return;
      }
      break;
    }
    case WM_CONTEXTMENU: {
      POINT p{GET_X_LPARAM(m.LParam), GET_Y_LPARAM(m.LParam)};
      // An lParam of -1 means the menu was asked for by keyboard, without a mouse position; it
      // then opens at the control's top left corner.
      if (m.LParam == -1) p = ClientToScreen(POINT{0, 0});
      bool handled = false;
      FireEvent(OnContextPopup, this, ScreenToClient(p), handled);
      if (handled || !guard.Alive()) return;
      if (FPopupMenu && FPopupMenu->AutoPopup) {
        FPopupMenu->PopupComponent = this;
        FPopupMenu->Popup(p.x, p.y);
        return;
      }
      break;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      uint16_t key = static_cast<uint16_t>(m.WParam);
      KeyDown(key, KeyboardShiftState());
      if (key == 0) return;
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      uint16_t key = static_cast<uint16_t>(m.WParam);
      KeyUp(key, KeyboardShiftState());
      if (key == 0) return;
      break;
    }
    case WM_CHAR: {
      wchar_t ch = static_cast<wchar_t>(m.WParam);
      std::string text = WideToUtf8(std::wstring_view(&ch, 1));
      KeyPress(text);
      // Only emptying the text consumes the character. Otherwise DefaultHandler receives the
      // message as it came.
      if (text.empty()) return;
      break;
    }
    case WM_SETFOCUS:
      // The form remembers which of its controls had the focus last; the form itself is not
      // recorded.
      if (TCustomForm* form = ParentForm(); form && form != this) form->FActiveControl = this;
      FireEvent(OnEnter, this);
      break;
    case WM_KILLFOCUS:
      FireEvent(OnExit, this);
      break;
    default:
      break;
  }
  // The events above may have freed this control.
  if (guard.Alive()) DefaultHandler(m);
}

// ---------------------------------------------------------------------------
// TCustomControl

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner) {
  FControlStyle |= csAcceptsControls;
}

void TCustomControl::SetBorderStyle(TBorderStyle style) {
  if (style == FBorderStyle) return;
  FBorderStyle = style;
  RecreateWnd();
}

void TCustomControl::CreateParams(TCreateParams& params) {
  // The base method assigns the styles outright, so it has to run before flags are added.
  TWinControl::CreateParams(params);
  if (FBorderStyle == TBorderStyle::bsSingle) params.ExStyle |= WS_EX_CLIENTEDGE;
  if (FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth) params.Style |= WS_HSCROLL;
  if (FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth) params.Style |= WS_VSCROLL;
}

void TCustomControl::SetScrollBars(TScrollStyle style) {
  if (style == FScrollBars) return;
  FScrollBars = style;
  RecreateWnd();
}

void TCustomControl::SetDoubleClicks(bool value) {
  TControlStyle style = value ? (FControlStyle | csDoubleClicks) : (FControlStyle & ~csDoubleClicks);
  if (style == FControlStyle) return;
  FControlStyle = style;
  RecreateWnd();
}

// ---------------------------------------------------------------------------
// TUtilityWindow

TUtilityWindow::TUtilityWindow(std::function<bool(TMessage&)> wndProc) : FWndProc(std::move(wndProc)) {
  // The static initialiser registers the class once, however many utility windows are made. If
  // that fails, creating the window fails too and raises the error.
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LorimandUtilityWindow";
    return RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
  // The popup has no size and lacks WS_VISIBLE, so it only receives messages.
  FHandle = CreateWindowExW(WS_EX_TOOLWINDOW, L"LorimandUtilityWindow", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            GetModuleHandleW(nullptr), this);
  if (!FHandle) EFormsError::RaiseLastError("CreateWindowExW");
}

TUtilityWindow::~TUtilityWindow() {
  if (FHandle) {
    // Without the pointer Proc sends the messages of the destruction to the default handling, so
    // the callback is not run while its owner is going away.
    SetWindowLongPtrW(FHandle, GWLP_USERDATA, 0);
    DestroyWindow(FHandle);
  }
}

LRESULT CALLBACK TUtilityWindow::Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<TUtilityWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages that come before WM_NCCREATE have no object yet. From WM_NCCREATE on the callback
  // runs, at first before the constructor has stored FHandle; if it consumed WM_NCCREATE with
  // result 0, the creation would fail.
  if (!self || !self->FWndProc) return DefWindowProcW(hwnd, msg, wParam, lParam);
  TMessage m{msg, wParam, lParam, 0};
  try {
    // True from the callback means handled, with the answer in m.Result; false leaves the message
    // to the default handling.
    if (self->FWndProc(m)) return m.Result;
  } catch (...) {
    Application().HandleException(nullptr);
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

void TCustomControl::Paint(TCanvas& canvas) {
  // FCanvas borrows the caller's DC only while OnPaint runs. The handler starts out with the
  // control's font and background colour, and the handle is cleared afterwards because the DC is
  // not valid beyond the paint.
  FCanvas.SetHandle(canvas.Handle());
  FCanvas.Font = FFont;
  FCanvas.Brush.Color = static_cast<TColor>(EffectiveColor());
  if (OnPaint) OnPaint(this);
  FCanvas.SetHandle(nullptr);
}

// ---------------------------------------------------------------------------

std::string DumpLayout(TControl* control, int indent) {
  // Each level indents by two spaces, and children follow in the order of FControls. A hidden
  // child at level 1 could read "  Button1 (8,8 75x25) hidden".
  std::string line(static_cast<size_t>(indent) * 2, ' ');
  line += (control->Name.empty() ? std::string("(unnamed)") : control->Name) + " (" + std::to_string(control->Left()) +
          "," + std::to_string(control->Top()) + " " + std::to_string(control->Width()) + "x" +
          std::to_string(control->Height()) + ")" + (control->Visible() ? "" : " hidden") + "\n";
  if (auto* w = dynamic_cast<TWinControl*>(control))
    for (size_t i = 0; i < w->ControlCount(); ++i) line += DumpLayout(w->Controls(i), indent + 1);
  return line;
}

}  // namespace lorimand

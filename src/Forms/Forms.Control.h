#pragma once
// Controls: the base of every visual element of the class library. Every
// control owns one window (created when first needed); a control's geometry,
// alignment, anchors, spacing, constraints and auto-size are kept in fields and
// applied by the parent's layout pass. Designed sizes are pixels at 96 dots per
// inch until the control is placed on a form with another resolution, which
// scales them once (ScaleDesigned).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Forms/Forms.Component.h"
#include "Forms/Forms.Graphics.h"

namespace lorimand {

class TControl;
class TWinControl;
class TCustomForm;
class TPopupMenu;
class TDragObject;
class THintWindow;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TAnchorKind : uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = uint8_t;
constexpr TAnchors kDefaultAnchors = akLeft | akTop;

enum class TCursor {
  crDefault, crArrow, crHandPoint, crIBeam, crCross, crSizeAll, crHSplit, crVSplit, crSizeWE, crSizeNS,
  crDrag, crNoDrop, crHourGlass, crNo
};
HCURSOR CursorHandle(TCursor cursor);

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TDragMode { dmManual, dmAutomatic };
enum class TDragState { dsDragEnter, dsDragLeave, dsDragMove };
enum class TBorderStyle { bsNone, bsSingle };

// Extra space around a control; Around adds to every side.
struct TControlBorderSpacing {
  int Left = 0, Top = 0, Right = 0, Bottom = 0, Around = 0;
  int LeftTotal() const { return Left + Around; }
  int TopTotal() const { return Top + Around; }
  int RightTotal() const { return Right + Around; }
  int BottomTotal() const { return Bottom + Around; }
};

// Size limits; 0 means no limit.
struct TSizeConstraints {
  int MinWidth = 0, MinHeight = 0, MaxWidth = 0, MaxHeight = 0;
};

enum TControlStyleBit : uint16_t {
  csAcceptsControls = 1, csOpaque = 2, csDoubleClicks = 4, csClickEvents = 8, csCaptureMouse = 16,
  csNoFocus = 32
};
using TControlStyle = uint16_t;

// The data of a hint the hint manager is about to show; a control may change any of it.
struct THintInfo {
  TControl* HintControl = nullptr;
  POINT CursorPos{};   // client coordinates of HintControl
  RECT CursorRect{};   // the hint stays while the cursor stays in here (client coordinates)
  POINT HintPos{};     // screen position of the hint window's top-left corner
  int HintMaxWidth = 0;
  std::string HintStr;
  // The window class for this hint; null gives the application's default hint window.
  std::function<std::unique_ptr<THintWindow>()> HintWindowClass;
  void* HintData = nullptr;
};

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result = 0;
};

using TMouseEvent = std::function<void(TObject*, TMouseButton, TShiftState, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject*, TShiftState, int x, int y)>;
using TMouseWheelEvent = std::function<void(TObject*, TShiftState, int delta, POINT pos, bool& handled)>;
using TKeyEvent = std::function<void(TObject*, uint16_t& key, TShiftState)>;
using TKeyPressEvent = std::function<void(TObject*, std::string& utf8Key)>;
using TDragOverEvent = std::function<void(TObject* sender, TObject* source, int x, int y, TDragState, bool& accept)>;
using TDragDropEvent = std::function<void(TObject* sender, TObject* source, int x, int y)>;
using TEndDragEvent = std::function<void(TObject* sender, TObject* target, int x, int y)>;
using TStartDragEvent = std::function<void(TObject* sender, TDragObject*& dragObject)>;
using TContextPopupEvent = std::function<void(TObject*, POINT mousePos, bool& handled)>;

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;

  // Geometry, in pixels of the parent's client area (screen for forms).
  int Left() const { return FLeft; }
  int Top() const { return FTop; }
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  RECT BoundsRect() const { return Bounds(FLeft, FTop, FWidth, FHeight); }
  void SetLeft(int v) { SetBounds(v, FTop, FWidth, FHeight); }
  void SetTop(int v) { SetBounds(FLeft, v, FWidth, FHeight); }
  void SetWidth(int v) { SetBounds(FLeft, FTop, v, FHeight); }
  void SetHeight(int v) { SetBounds(FLeft, FTop, FWidth, v); }
  // Places the control (constraints applied) and remembers the place for its anchors.
  virtual void SetBounds(int left, int top, int width, int height);
  virtual RECT ClientRect() const;
  int ClientWidth() const { return RectWidth(ClientRect()); }
  int ClientHeight() const { return RectHeight(ClientRect()); }
  POINT ClientToScreen(POINT p) const;
  POINT ScreenToClient(POINT p) const;

  TWinControl* Parent() const { return FParent; }
  virtual void SetParent(TWinControl* parent);
  // The form the control is on (itself for a form), or null.
  TCustomForm* ParentForm() const;

  TAlign Align() const { return FAlign; }
  void SetAlign(TAlign align);
  TAnchors Anchors() const { return FAnchors; }
  void SetAnchors(TAnchors anchors);
  TControlBorderSpacing& BorderSpacing() { return FBorderSpacing; }
  void SetBorderSpacing(const TControlBorderSpacing& spacing);
  const TSizeConstraints& Constraints() const { return FConstraints; }
  void SetConstraints(const TSizeConstraints& constraints);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool value);
  // The size the control would like (text, children); false when it has no preference.
  virtual bool CalculatePreferredSize(int& width, int& height);
  // Applies AutoSize now.
  void AdjustSize();

  bool Visible() const { return FVisible; }
  virtual void SetVisible(bool value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible itself and all its parents.
  bool IsVisible() const;
  bool Enabled() const { return FEnabled; }
  virtual void SetEnabled(bool value);

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& text) { SetText(text); }
  virtual std::string Text() const { return FCaption; }
  virtual void SetText(const std::string& text);

  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value);
  // The colour the control paints with: its own, the parent's, or its default.
  COLORREF EffectiveColor() const;
  // The same before it is resolved: a system colour stays one (clBtnFace, clWindow...).
  TColor EffectiveTColor() const;
  virtual TColor DefaultColor() const { return clBtnFace; }

  TFont& Font() { return FFont; }
  const TFont& Font() const { return FFont; }
  bool ParentFont() const { return FParentFont; }
  void SetParentFont(bool value);

  TCursor Cursor() const { return FCursor; }
  void SetCursor(TCursor cursor) { FCursor = cursor; }
  const std::string& Hint() const { return FHint; }
  void SetHint(const std::string& hint) { FHint = hint; }
  bool ShowHint() const { return FShowHint; }
  // Setting ShowHint gives the control its own (ParentShowHint goes off).
  void SetShowHint(bool value) {
    FShowHint = value;
    FParentShowHint = false;
  }
  // On: the control shows hints when its parent does (EffectiveShowHint).
  bool ParentShowHint() const { return FParentShowHint; }
  void SetParentShowHint(bool value) { FParentShowHint = value; }
  // Whether the hint manager shows the control's hints: its parent's answer
  // with ParentShowHint and a parent, else ShowHint.
  bool EffectiveShowHint() const;
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* menu);
  TControlStyle ControlStyle() const { return FControlStyle; }
  void SetControlStyle(TControlStyle style) { FControlStyle = style; }
  TDragMode DragMode() const { return FDragMode; }
  void SetDragMode(TDragMode mode) { FDragMode = mode; }
  TCursor DragCursor = TCursor::crDrag;

  // Resolution of the control: its form's, else the primary screen's.
  int GetPPI() const;
  int Scale96ToForm(int value) const { return ScaleDesigned(value, GetPPI()); }
  double CanvasScaleFactor() const { return GetPPI() / 96.0; }
  // Rescales designed geometry, spacing, constraints and fonts from one resolution to another.
  virtual void ScaleForPPI(int fromPpi, int toPpi);

  virtual void Invalidate() {}
  virtual void Update() {}
  void Repaint() {
    Invalidate();
    Update();
  }
  virtual void Click();
  virtual void DblClick();
  virtual HWND WindowHandle() const { return nullptr; }

  // Hint manager: fills the hint for the point; false shows none.
  virtual bool DoGetHint(THintInfo& info);

  // Drag and drop (the drag manager calls these on the target).
  virtual void DragOver(TObject* source, int x, int y, TDragState state, bool& accept);
  virtual void DragDrop(TObject* source, int x, int y);
  virtual void DoStartDrag(TDragObject*& dragObject);
  virtual void DoEndDrag(TObject* target, int x, int y);
  void BeginDrag(bool immediate, int threshold = -1);

  TNotifyEvent OnClick, OnDblClick, OnResize, OnMouseEnter, OnMouseLeave, OnChangeBounds;
  TMouseEvent OnMouseDown, OnMouseUp;
  TMouseMoveEvent OnMouseMove;
  TMouseWheelEvent OnMouseWheel;
  TContextPopupEvent OnContextPopup;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TStartDragEvent OnStartDrag;
  TEndDragEvent OnEndDrag;

  // Mouse enter and leave (the application tracks the control under the mouse).
  virtual void MouseEnter();
  virtual void MouseLeave();

 protected:
  friend class TWinControl;
  friend class TApplication;
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual bool DoMouseWheel(TShiftState shift, int delta, POINT pos);
  virtual void Resize();
  virtual void TextChanged() {}
  virtual void FontChanged();
  virtual void ColorChanged() { Invalidate(); }
  virtual void VisibleChanged() {}
  virtual void EnabledChanged() {}
  // Moves the window to the fields' bounds (windowed controls).
  virtual void BoundsChanged() {}
  void RequestParentAlign();
  // Records the anchor distances from the current bounds and the parent's size.
  void UpdateAnchorRules();
  void Notification(TComponent* component, TOperation operation) override;
  // Font inherited from the parent (no effect when ParentFont is off).
  void ParentFontChanged(const TFont& parentFont);

  int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
  TWinControl* FParent = nullptr;
  TAlign FAlign = TAlign::alNone;
  TAnchors FAnchors = kDefaultAnchors;
  TControlBorderSpacing FBorderSpacing;
  TSizeConstraints FConstraints;
  bool FAutoSize = false;
  bool FVisible = true;
  bool FEnabled = true;
  std::string FCaption;
  TColor FColor = clDefault;
  bool FParentColor = false;
  TFont FFont;
  bool FParentFont = true;
  bool FFontFromParent = false;
  TCursor FCursor = TCursor::crDefault;
  std::string FHint;
  bool FShowHint = true;
  bool FParentShowHint = true;
  TPopupMenu* FPopupMenu = nullptr;
  TControlStyle FControlStyle = csDoubleClicks | csClickEvents | csCaptureMouse;
  TDragMode FDragMode = TDragMode::dmManual;
  int FPixelsPerInch = 96;  // resolution the geometry fields are expressed in
  bool FMouseDownInside = false;
  bool FAutoSizing = false;
  // Anchor rules: the bounds and the parent's layout size when they were last set.
  RECT FAnchorBounds{};
  SIZE FAnchorParentSize{};
  bool FAnchorValid = false;
};

// The creation parameters of a control's window.
struct TCreateParams {
  std::wstring WinClassName;   // empty: the library's own window class
  DWORD Style = 0;
  DWORD ExStyle = 0;
  UINT ClassStyle = 0;         // for the library's own class: CS_* bits
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
  std::wstring Caption;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  HWND Handle();  // creates the window when it does not exist yet
  bool HandleAllocated() const { return FHandle != nullptr; }
  HWND WindowHandle() const override { return FHandle; }
  void HandleNeeded() { (void)Handle(); }
  // Destroys the window and creates it again with fresh creation parameters.
  void RecreateWnd();
  // The control that owns this window, or null.
  static TWinControl* FromHandle(HWND hwnd);
  // Makes FromHandle of the window answer the control (null: nothing); the
  // control's own window and a helper window of it (such as a spin edit's arrows).
  static void Associate(HWND hwnd, TWinControl* control);

  size_t ControlCount() const { return FControls.size(); }
  TControl* Controls(size_t index) const { return FControls.at(index); }

  void SetBounds(int left, int top, int width, int height) override;
  RECT ClientRect() const override;
  void SetParent(TWinControl* parent) override;
  void SetVisible(bool value) override;
  void SetEnabled(bool value) override;
  void SetText(const std::string& text) override;
  void Invalidate() override;
  void Update() override;

  bool TabStop() const { return FTabStop; }
  void SetTabStop(bool value);
  bool CanFocus() const;
  bool Focused() const;
  virtual void SetFocus();
  int BorderWidth() const { return FBorderWidth; }
  void SetBorderWidth(int value);
  bool DoubleBuffered() const { return FDoubleBuffered; }
  void SetDoubleBuffered(bool value);

  // Runs the layout pass over the children now (postponed while DisableAlign is in force).
  void Realign();
  void DisableAlign() { ++FAlignLock; }
  void EnableAlign();
  void ScaleForPPI(int fromPpi, int toPpi) override;
  bool CalculatePreferredSize(int& width, int& height) override;

  // Keyboard: a focused control may claim a key before shortcuts see it.
  virtual bool WantsKey(uint16_t key, TShiftState shift);
  TKeyEvent OnKeyDown, OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter, OnExit;

  // Window procedure of the control; unhandled messages go to DefaultHandler.
  virtual void WndProc(TMessage& message);
  void DefaultHandler(TMessage& message);
  // Sends a message to the window (creating it when needed).
  LRESULT Perform(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

  // Hooks run around the creation of every control's window (dark mode and similar
  // replacements change parameters before and the window after).
  static std::function<void(TWinControl&, TCreateParams&)> OnBeforeCreateWindow;
  static std::function<void(TWinControl&)> OnAfterCreateWindow;

 protected:
  friend class TControl;
  virtual void CreateParams(TCreateParams& params);
  virtual void CreateWnd();
  // Runs once the window exists: pushes the fields' state into it.
  virtual void InitializeWnd();
  virtual void DestroyWnd();
  // The area children are laid out in (client rectangle less BorderWidth).
  virtual void AdjustClientRect(RECT& rect);
  virtual void AlignControls(RECT rect);
  virtual void Paint(TCanvas&) {}
  virtual void PaintBackground(HDC dc, const RECT& rect);
  void BoundsChanged() override;
  void FontChanged() override;
  void ColorChanged() override;
  virtual void KeyDown(uint16_t& key, TShiftState shift);
  virtual void KeyUp(uint16_t& key, TShiftState shift);
  virtual void KeyPress(std::string& utf8Key);
  // Notifications that the parent reflects to the child control that sent them.
  virtual bool CommandNotify(WORD code, WORD id) { (void)code; (void)id; return false; }
  virtual bool NotifyMessage(NMHDR* header, LRESULT& result) { (void)header; (void)result; return false; }
  // Colours of a native child (WM_CTLCOLOR*): null lets Windows choose.
  virtual HBRUSH CtlColor(HDC dc, UINT msg);
  HBRUSH BackgroundBrush();
  void InsertControl(TControl* control);
  void RemoveControl(TControl* control);
  void PaintTo(HDC dc, const RECT& rect);
  bool IsNativeClass() const { return FNative; }

  HWND FHandle = nullptr;
  std::vector<TControl*> FControls;  // children in creation order; not owned
  bool FTabStop = false;
  int FBorderWidth = 0;
  bool FDoubleBuffered = false;
  int FAlignLock = 0;
  bool FAlignPending = false;
  bool FAligning = false;
  bool FNative = false;
  bool FSettingBounds = false;
  TGdiHandle<HBRUSH> FBrush;
  COLORREF FBrushColor = 0;

 private:
  static LRESULT CALLBACK OwnWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK SubclassWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                             DWORD_PTR data);
  LRESULT Dispatch(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void HandleMouse(TMessage& m);
  void ReflectToChild(TMessage& m);
  void CreateChildHandles();
  void ForgetHandle();
};

// A hidden window of its own for a component that needs one (a notification-area
// icon): its messages go to WndProc, which answers true when it handled one (with
// its result in the message); the others get the default handling. Exceptions are
// reported to the application.
class TUtilityWindow {
 public:
  explicit TUtilityWindow(std::function<bool(TMessage&)> wndProc);
  ~TUtilityWindow();
  TUtilityWindow(const TUtilityWindow&) = delete;
  TUtilityWindow& operator=(const TUtilityWindow&) = delete;
  HWND Handle() const { return FHandle; }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  std::function<bool(TMessage&)> FWndProc;
  HWND FHandle = nullptr;
};

// A control of the library's own window class that draws itself: the base of
// owner-drawn controls (the tree, the HTML view, tiles).
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner);
  // Scroll bars the window is created with (a change recreates the window).
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle style);
  // The class style with double clicks (on by default); a change recreates the window.
  void SetDoubleClicks(bool value);
  // Valid during painting.
  TCanvas& Canvas() { return FCanvas; }
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle style);
  std::function<void(TObject*)> OnPaint;

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint(TCanvas& canvas) override;
  TBorderStyle FBorderStyle = TBorderStyle::bsNone;
  TScrollStyle FScrollBars = TScrollStyle::ssNone;
  TCanvas FCanvas;
  friend class TWinControl;
};

// Writes the control tree below `control` as text, one line per control
// ("TPanel pnMain (0,0 800x500)"), for layout tests and debugging.
std::string DumpLayout(TControl* control, int indent = 0);

}  // namespace lorimand

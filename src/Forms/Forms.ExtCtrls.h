#pragma once
// Extra controls: timer, panel, splitter, paint box, notebook with pages, flow
// panel, scroll box and the labelled edit.

#include <string>
#include <vector>

#include "Forms/Forms.StdCtrls.h"

namespace lorimand {

// A timer ticking on the GUI thread; exceptions in OnTimer reach the application's handler.
class TTimer : public TComponent {
 public:
  explicit TTimer(TComponent* owner);
  ~TTimer() override;
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t ms);
  TNotifyEvent OnTimer;
  void SetOnTimer(TNotifyEvent handler);
  // The utility window's WM_TIMER for identifier `id`.
  static void TimerFired(UINT_PTR id);

 private:
  void UpdateTimer();
  bool FEnabled = true;
  uint32_t FInterval = 1000;
  UINT_PTR FId = 0;
  bool FRunning = false;
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TCustomPanel : public TCustomControl {
 public:
  explicit TCustomPanel(TComponent* owner);
  TBevelCut BevelOuter() const { return FBevelOuter; }
  void SetBevelOuter(TBevelCut v);
  TBevelCut BevelInner() const { return FBevelInner; }
  void SetBevelInner(TBevelCut v);
  TAlignment Alignment = TAlignment::taCenter;

 protected:
  void AdjustClientRect(RECT& rect) override;
  void Paint(TCanvas& canvas) override;
  int BevelSize() const;
  TBevelCut FBevelOuter = TBevelCut::bvRaised;
  TBevelCut FBevelInner = TBevelCut::bvNone;
};

class TPanel : public TCustomPanel {
 public:
  using TCustomPanel::TCustomPanel;
};

// Drags to resize the control it is aligned against.
class TSplitter : public TCustomControl {
 public:
  explicit TSplitter(TComponent* owner);
  int MinSize = 30;
  // The control the splitter resizes: the sibling of the same alignment on its far side.
  TControl* ResizeControl() const;
  TNotifyEvent OnMoved;

 protected:
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;
  void Paint(TCanvas& canvas) override;
  void ScaleForPPI(int fromPpi, int toPpi) override;

 private:
  bool FDragging = false;
  POINT FDownScreen{};
  int FStartSize = 0;
  TControl* FTarget = nullptr;
};

class TPaintBox : public TCustomControl {
 public:
  explicit TPaintBox(TComponent* owner);
};

class TPage : public TCustomControl {
 public:
  explicit TPage(TComponent* owner);
};

// Pages of which only the active one shows.
class TNotebook : public TCustomControl {
 public:
  explicit TNotebook(TComponent* owner);
  TPage* AddPage(const std::string& name);
  size_t PageCount() const { return FPages.size(); }
  TPage* Page(size_t index) const { return FPages.at(index); }
  int PageIndex() const { return FPageIndex; }
  void SetPageIndex(int index);
  TNotifyEvent OnPageChanged;

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::vector<TPage*> FPages;
  int FPageIndex = -1;
};

// Lays its children out left to right, wrapping to new rows.
class TFlowPanel : public TCustomPanel {
 public:
  explicit TFlowPanel(TComponent* owner);
  bool AutoWrap = true;
  bool CalculatePreferredSize(int& width, int& height) override;

 protected:
  void AlignControls(RECT rect) override;

 private:
  int Flow(const RECT& rect, bool place);
};

// Scrolls its children vertically when they are taller than its client area.
class TScrollBox : public TCustomControl {
 public:
  explicit TScrollBox(TComponent* owner);
  int ScrollPos() const { return FScrollY; }
  void SetScrollPos(int y);
  int ContentHeight() const { return FContentHeight; }

 protected:
  void CreateParams(TCreateParams& params) override;
  void AlignControls(RECT rect) override;
  void WndProc(TMessage& m) override;
  bool DoMouseWheel(TShiftState shift, int delta, POINT pos) override;

 private:
  void UpdateScrollBar();
  int FScrollY = 0;
  int FContentHeight = 0;
  bool FUpdatingBar = false;
};

enum class TLabelPosition { lpAbove, lpBelow, lpLeft, lpRight };

// An edit with its own label beside it.
class TLabeledEdit : public TEdit {
 public:
  explicit TLabeledEdit(TComponent* owner);
  ~TLabeledEdit() override;
  TLabel* EditLabel() const { return FLabel; }
  TLabelPosition LabelPosition = TLabelPosition::lpAbove;
  int LabelSpacing = 3;
  void SetParent(TWinControl* parent) override;
  void SetVisible(bool value) override;
  void SetBounds(int left, int top, int width, int height) override;

 protected:
  void Notification(TComponent* component, TOperation operation) override;
  void ScaleForPPI(int fromPpi, int toPpi) override;

 private:
  void PlaceLabel();
  TLabel* FLabel;
};

}  // namespace lorimand

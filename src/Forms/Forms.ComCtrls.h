#pragma once
// Common controls: status bar with panels, tool bar with check and grouped
// buttons, page control with tab sheets, and the spin edit.

#include <string>
#include <vector>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.StdCtrls.h"
// After <windows.h>, which the headers above bring.
#include <commctrl.h>

namespace lorimand {

class TImageList;

struct TStatusPanel {
  int Width = 50;
  std::string Text;
};

class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TComponent* owner);
  size_t PanelCount() const { return FPanels.size(); }
  // Appends a panel of a designed width; answers its index.
  size_t AddPanel(int width, const std::string& text = {});
  const TStatusPanel& Panel(size_t index) const { return FPanels.at(index); }
  void SetPanelText(size_t index, const std::string& text);
  void SetPanelWidth(size_t index, int width);
  bool SimplePanel() const { return FSimplePanel; }
  void SetSimplePanel(bool value);
  void SetSimpleText(const std::string& text);
  // The text a panel shows now, read back from the window.
  std::string WindowPanelText(size_t index) const;

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  void BoundsChanged() override;
  void ScaleForPPI(int fromPpi, int toPpi) override;

 private:
  void UpdateParts();
  std::vector<TStatusPanel> FPanels;
  bool FSimplePanel = false;
  std::string FSimpleText;
};

class TToolBar;

enum class TToolButtonStyle { tbsButton, tbsCheck, tbsSeparator, tbsDivider };

class TToolButton : public TComponent, public TActionClient {
 public:
  explicit TToolButton(TComponent* owner);
  ~TToolButton() override;
  TToolBar* ToolBar() const { return FToolBar; }
  std::string Caption() const;
  void SetCaption(const std::string& v);
  std::string Hint() const;
  void SetHint(const std::string& v) { FHint = v; }
  int ImageIndex() const;
  void SetImageIndex(int v);
  TToolButtonStyle Style() const { return FStyle; }
  void SetStyle(TToolButtonStyle v);
  // Check buttons of a group release each other.
  bool Grouped() const { return FGrouped; }
  void SetGrouped(bool v);
  bool Down() const { return FDown; }
  void SetDown(bool v);
  bool Enabled() const;
  void SetEnabled(bool v);
  bool Visible() const { return FVisible; }
  void SetVisible(bool v);
  TAction* Action() const { return FAction; }
  void SetAction(TAction* action);
  void Click();
  TNotifyEvent OnClick;
  UINT Command() const { return FCommand; }
  // Screen-independent position inside the tool bar (for tests): client rectangle.
  RECT BoundsInToolBar() const;

  void ActionChanged(TAction* action) override;

 private:
  friend class TToolBar;
  void Changed();
  TToolBar* FToolBar = nullptr;
  std::string FCaption, FHint;
  int FImageIndex = -1;
  TToolButtonStyle FStyle = TToolButtonStyle::tbsButton;
  bool FGrouped = false, FDown = false, FEnabled = true, FVisible = true;
  TAction* FAction = nullptr;
  UINT FCommand;
};

class TToolBar : public TWinControl {
 public:
  explicit TToolBar(TComponent* owner);
  // Creates a button at the end, owned by the tool bar.
  TToolButton* AddButton(const std::string& name, TToolButtonStyle style = TToolButtonStyle::tbsButton);
  size_t ButtonCount() const { return FButtons.size(); }
  TToolButton* Buttons(size_t index) const { return FButtons.at(index); }
  bool ShowCaptions = false;
  int ButtonWidth() const { return FButtonWidth; }
  int ButtonHeight() const { return FButtonHeight; }
  void SetButtonSize(int width, int height);
  // The image list the buttons draw from (not owned), at ImageWidth designed pixels
  // scaled to the tool bar's resolution.
  TImageList* Images() const { return FImageList; }
  void SetImages(TImageList* images, int imageWidth = 16);
  int ImageWidth() const { return FImageWidth; }
  // A raw image list handle instead (not owned).
  void SetImageListHandle(HIMAGELIST images, HIMAGELIST disabled = nullptr);
  bool CalculatePreferredSize(int& width, int& height) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  bool CommandNotify(WORD code, WORD id) override;
  bool NotifyMessage(NMHDR* header, LRESULT& result) override;
  void ScaleForPPI(int fromPpi, int toPpi) override;

 private:
  friend class TToolButton;
  void RebuildButtons();
  // The width a button needs to show this caption whole.
  int CaptionWidth(const std::wstring& caption) const;
  std::vector<TToolButton*> FButtons;
  int FButtonWidth = 23, FButtonHeight = 22;
  HIMAGELIST FImages = nullptr, FDisabledImages = nullptr;
  TImageList* FImageList = nullptr;
  int FImageWidth = 16;
  std::wstring FTipText;
};

class TTabSheet : public TCustomControl {
 public:
  explicit TTabSheet(TComponent* owner);
  void SetText(const std::string& text) override;
};

class TPageControl : public TWinControl {
 public:
  explicit TPageControl(TComponent* owner);
  // Adds a sheet owned by the page control with this tab caption.
  TTabSheet* AddSheet(const std::string& caption, const std::string& name = {});
  size_t PageCount() const { return FSheets.size(); }
  TTabSheet* Pages(size_t index) const { return FSheets.at(index); }
  int ActivePageIndex() const { return FActive; }
  void SetActivePageIndex(int index);
  TTabSheet* ActivePage() const { return FActive >= 0 ? FSheets[static_cast<size_t>(FActive)] : nullptr; }
  TNotifyEvent OnChange;
  void SheetCaptionChanged(TTabSheet* sheet);

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  void AdjustClientRect(RECT& rect) override;
  bool NotifyMessage(NMHDR* header, LRESULT& result) override;
  void Notification(TComponent* component, TOperation operation) override;

 private:
  std::vector<TTabSheet*> FSheets;
  int FActive = -1;
};

class TSpinEdit : public TCustomEdit {
 public:
  explicit TSpinEdit(TComponent* owner);
  ~TSpinEdit() override;
  int MinValue() const { return FMin; }
  int MaxValue() const { return FMax; }
  void SetRange(int minValue, int maxValue);
  // The value shown, kept within the range.
  int Value() const;
  void SetValue(int value);
  int Increment = 1;
  bool WantsKey(uint16_t key, TShiftState shift) override;
  HWND UpDownHandle() const { return FUpDown; }

 protected:
  void CreateWnd() override;
  void DestroyWnd() override;
  void BoundsChanged() override;
  void VisibleChanged() override;
  void EnabledChanged() override;
  void KeyDown(uint16_t& key, TShiftState shift) override;
  void WndProc(TMessage& m) override;
  bool NotifyMessage(NMHDR* header, LRESULT& result) override;

 private:
  int UpDownWidth() const;
  void DestroyUpDown();
  int FMin = 0, FMax = 100;
  int FValue = 0;
  HWND FUpDown = nullptr;
};

}  // namespace lorimand

/*
 * Declares the standard controls in two groups. The label and the group box derive from
 * TCustomControl and override Paint, while the edit, button and combo box classes derive from
 * TWinControl and override CommandNotify. The push button, check box and radio button share
 * TButtonControl, which is also a TActionClient, so a TAction can be attached to any of them. The
 * inline getters answer from fields and need no window, whereas changes mostly go through setters.
 */
#pragma once
// Standard controls: label, edit, button, check box, radio button, combo box and
// group box. Native controls keep their state in fields too, so a window can be
// recreated without losing it.

#include <string>
#include <vector>

#include "Forms/Forms.Actions.h"
#include "Forms/Forms.Control.h"

namespace lorimand {

// Paints its own caption; alignment, layout and word wrap are fields that start as left, top and
// unwrapped.
class TLabel : public TCustomControl {
 public:
  explicit TLabel(TComponent* owner);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v);
  TTextLayout Layout() const { return FLayout; }
  void SetLayout(TTextLayout v);
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool v);
  bool CalculatePreferredSize(int& width, int& height) override;
  // The control an accelerator of the caption would focus (not owned).
  TWinControl* FocusControl = nullptr;

 protected:
  void Paint(TCanvas& canvas) override;
  void CreateParams(TCreateParams& params) override;
  void WndProc(TMessage& m) override;

 private:
  TAlignment FAlignment = TAlignment::taLeftJustify;
  TTextLayout FLayout = TTextLayout::tlTop;
  bool FWordWrap = false;
};

// The keys a single-line edit uses itself (editing, caret movement, clipboard).
bool EditWantsKey(uint16_t key, TShiftState shift);

// Common base of the edits. It keeps hint, read-only state and length limit in its own fields,
// apart from the text, which is reached through the virtual Text and SetText.
class TCustomEdit : public TWinControl {
 public:
  explicit TCustomEdit(TComponent* owner);
  std::string Text() const override;
  void SetText(const std::string& text) override;
  const std::string& TextHint() const { return FTextHint; }
  void SetTextHint(const std::string& hint);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v);
  int MaxLength() const { return FMaxLength; }
  void SetMaxLength(int v);
  // A plain field, unlike the read-only state and the length limit: assigning it runs no code.
  bool NumbersOnly = false;
  void SelectAll();
  bool WantsKey(uint16_t key, TShiftState shift) override;
  bool CalculatePreferredSize(int& width, int& height) override;
  // Empty until a handler is assigned; FireEvent skips an empty handler, so raising it that way
  // needs no test.
  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  bool CommandNotify(WORD code, WORD id) override;
  // A system colour (0x80000000 | COLOR_WINDOW) rather than a fixed one, so ColorToRGB resolves it
  // through the current palette function and follows a replaced palette.
  TColor DefaultColor() const override { return clWindow; }
  virtual void Change();
  std::string FTextHint;
  bool FReadOnly = false;
  int FMaxLength = 0;
  bool FSettingText = false;
};

// Adds nothing but the inherited constructor; behaviour shared by edits belongs in TCustomEdit.
class TEdit : public TCustomEdit {
 public:
  using TCustomEdit::TCustomEdit;
};

class TButtonControl : public TWinControl, public TActionClient {
 public:
  explicit TButtonControl(TComponent* owner);
  ~TButtonControl() override;
  // Null while no action is attached, so callers test the result before using it.
  TAction* Action() const { return FAction; }
  void SetAction(TAction* action);
  void ActionChanged(TAction* action) override;
  void Click() override;

 protected:
  void CreateParams(TCreateParams& params) override;
  bool CommandNotify(WORD code, WORD id) override;
  // The preferred size of a check box or radio button: the mark, a gap, the caption.
  void MarkAndCaptionSize(int& width, int& height) const;
  // A raw pointer: destroying this field does not free the action.
  TAction* FAction = nullptr;
};

class TButton : public TButtonControl {
 public:
  explicit TButton(TComponent* owner);
  // Enter anywhere on the form clicks the default button; Escape clicks the cancel button.
  bool Default = false;
  bool Cancel = false;
  // Default is public and can be assigned directly, but only this setter can run code along with
  // the change.
  void SetDefault(bool v);
  int ModalResult = 0;
  void Click() override;
  bool CalculatePreferredSize(int& width, int& height) override;

 protected:
  void CreateParams(TCreateParams& params) override;
};

// The third state is neither checked nor unchecked, which a bool cannot express; use State and
// SetState wherever it can occur.
enum class TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

class TCheckBox : public TButtonControl {
 public:
  explicit TCheckBox(TComponent* owner);
  // A grayed box gives false here, just like an unchecked one; only State tells the two apart.
  bool Checked() const { return FState == TCheckBoxState::cbChecked; }
  // Goes through SetState so that there is one path for changing the state. It cannot produce
  // cbGrayed, and passing false to a grayed box asks for cbUnchecked.
  void SetChecked(bool v) { SetState(v ? TCheckBoxState::cbChecked : TCheckBoxState::cbUnchecked); }
  TCheckBoxState State() const { return FState; }
  void SetState(TCheckBoxState state);
  bool CalculatePreferredSize(int& width, int& height) override;
  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  bool CommandNotify(WORD code, WORD id) override;
  TCheckBoxState FState = TCheckBoxState::cbUnchecked;
};

class TRadioButton : public TButtonControl {
 public:
  explicit TRadioButton(TComponent* owner);
  bool Checked() const { return FChecked; }
  // Checking a radio button unchecks the others with the same parent.
  void SetChecked(bool v);
  bool CalculatePreferredSize(int& width, int& height) override;
  TNotifyEvent OnChange;

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  bool CommandNotify(WORD code, WORD id) override;
  bool FChecked = false;
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

// Derives from TWinControl directly, not from TCustomEdit, so it has its own Text, SetText,
// WantsKey and change events; a change made to the edits does not reach it.
class TComboBox : public TWinControl {
 public:
  explicit TComboBox(TComponent* owner);
  TComboBoxStyle Style() const { return FStyle; }
  void SetStyle(TComboBoxStyle style);
  // Returns a reference to the live list, not a copy. Adding or clearing items can invalidate
  // iterators and element references taken from it, so copy the list before changing it in a loop.
  const std::vector<std::string>& Items() const { return FItems; }
  void SetItems(const std::vector<std::string>& items);
  void AddItem(const std::string& item);
  void SetItem(size_t index, const std::string& text);
  void ClearItems();
  // Starts at -1, which is no valid position in Items. Test for it before indexing or calling
  // SetItem: converted to size_t, -1 becomes the largest possible index.
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int index);
  std::string Text() const override;
  void SetText(const std::string& text) override;
  bool DroppedDown() const;
  bool WantsKey(uint16_t key, TShiftState shift) override;
  TNotifyEvent OnChange, OnSelect;

 protected:
  void CreateParams(TCreateParams& params) override;
  void InitializeWnd() override;
  void BoundsChanged() override;
  bool CommandNotify(WORD code, WORD id) override;
  TColor DefaultColor() const override { return clWindow; }
  TComboBoxStyle FStyle = TComboBoxStyle::csDropDown;
  std::vector<std::string> FItems;
  // Refers to a position in FItems, so code that shortens or reorders the list has to consider
  // this index too.
  int FItemIndex = -1;
};

class TGroupBox : public TCustomControl {
 public:
  explicit TGroupBox(TComponent* owner);

 protected:
  // The rectangle comes in by reference, so an adjustment is made in place.
  void AdjustClientRect(RECT& rect) override;
  void Paint(TCanvas& canvas) override;
  int CaptionHeight();
};

}  // namespace lorimand

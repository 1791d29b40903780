#pragma once
// The clickable form controls: check boxes, radio buttons (with their groups), labels
// that toggle the control inside them, and push buttons (button elements and inputs of
// type submit, reset and button). Their state changes on click and is mirrored in the
// checked and disabled pseudo-classes, so that selectors such as :checked match; they
// paint their faces on the container's control canvas.

#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Base/Velloma.StringId.h"

#include <string>

namespace lorimand {

class TVellomaElCheckbox : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool IsReplaced() const override { return true; }
  bool IsFocusable() const override { return !Disabled(); }
  void ParseAttributes() override;
  void GetContentSize(TVellomaSizeF& size, float availableWidth) override;
  bool OnClick() override;
  // Space toggles a focused box as a click does.
  bool OnKeyDown(uint16_t key, uint32_t shift) override;
  void DrawReplaced(const TVellomaPosition& content, const TVellomaMargins& paddings,
                    const TVellomaPosition* clip) override;
  std::string DebugName() const override;
  bool Disabled() const { return HasPseudoClass(vsid_disabled); }
  void SetChecked(bool checked);
  // Inverts the state unless disabled.
  void Toggle();
  bool Checked = false;

protected:
  virtual bool IsRadio() const { return false; }
};

class TVellomaElRadio : public TVellomaElCheckbox {
public:
  using TVellomaElCheckbox::TVellomaElCheckbox;
  bool OnClick() override;
  std::string DebugName() const override;
  // Checks this radio and unchecks the rest of its group: the radios of the whole
  // document with the same name, or every radio without a name when it has none.
  void Select();

protected:
  bool IsRadio() const override { return true; }
};

class TVellomaElLabel : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool OnClick() override;
};

class TVellomaElButton : public TVellomaHtmlTag {
public:
  using TVellomaHtmlTag::TVellomaHtmlTag;
  bool IsReplaced() const override { return true; }
  bool IsFocusable() const override { return !Disabled(); }
  void ParseAttributes() override;
  void GetContentSize(TVellomaSizeF& size, float availableWidth) override;
  bool OnClick() override;
  // Space and Enter click a focused button.
  bool OnKeyDown(uint16_t key, uint32_t shift) override;
  void DrawReplaced(const TVellomaPosition& content, const TVellomaMargins& paddings,
                    const TVellomaPosition* clip) override;
  std::string DebugName() const override { return "button"; }
  bool Disabled() const { return HasPseudoClass(vsid_disabled); }
  // The inner text trimmed of characters below 33, or "Button" when that is empty.
  std::string Caption() const;
};

class TVellomaElInputButton : public TVellomaElButton {
public:
  using TVellomaElButton::TVellomaElButton;
  void AppendInnerText(std::string& text) const override;
};

// True while a form control's click bubbles (a label then leaves the control alone).
bool VellomaControlClickInProgress();

} // namespace lorimand

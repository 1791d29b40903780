/*
 * Implements the click and key behavior of check boxes, radio buttons, labels and buttons. Keys
 * are turned into clicks through the document, so both inputs follow one path. A control changes
 * its state first and then lets the click bubble with a flag raised, which a surrounding label
 * reads to leave the control alone. Labels act on their control through Toggle, Select or the
 * focus rather than by a second click.
 */
#include "Velloma/Dom/Velloma.ElInput.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <array>

namespace lorimand {

namespace {

// Raised while a check box or radio button bubbles its click. Without it, a box inside its label
// would toggle, and the label would toggle it straight back.
bool GControlClick = false;

// Sets the control-click flag for the duration of one control's bubbling, also when
// an exception passes.
struct TControlClickScope {
  bool Saved;
  // Restores the former value instead of false, so a nested control click does not lower the flag
  // for the outer one.
  TControlClickScope() : Saved(GControlClick) { GControlClick = true; }
  ~TControlClickScope() { GControlClick = Saved; }
  TControlClickScope(const TControlClickScope&) = delete;
  TControlClickScope& operator=(const TControlClickScope&) = delete;
};

// HTML's labelable form controls this engine has.
bool IsLabelable(const TVellomaElement* e) {
  return dynamic_cast<const TVellomaElCheckbox*>(e) || dynamic_cast<const TVellomaElTextBase*>(e) ||
         dynamic_cast<const TVellomaElButton*>(e);
}

// The first labelable control under e, depth first in document order.
TVellomaElement* FirstControlIn(TVellomaElement* e) {
  // Children are pushed in reverse so that the first one is popped first, which gives document
  // order. The element itself is not tested.
  std::vector<TVellomaElement*> stack(e->Children().rbegin(), e->Children().rend());
  while (!stack.empty()) {
    TVellomaElement* x = stack.back();
    stack.pop_back();
    if (IsLabelable(x))
      return x;
    stack.insert(stack.end(), x->Children().rbegin(), x->Children().rend());
  }
  return nullptr;
}

} // namespace

bool VellomaControlClickInProgress() { return GControlClick; }

// ---- check box ----

void TVellomaElCheckbox::ParseAttributes() {
  SetChecked(HasAttribute("checked"));
  SetPseudoClass(vsid_disabled, HasAttribute("disabled"));
  TVellomaHtmlTag::ParseAttributes();
}

void TVellomaElCheckbox::SetChecked(bool checked) {
  Checked = checked;
  // Keeps :checked in step with the field; change the state through this method, not through
  // Checked alone.
  SetPseudoClass(vsid_checked, checked);
}

void TVellomaElCheckbox::Toggle() {
  if (!Disabled())
    SetChecked(!Checked);
}

void TVellomaElCheckbox::GetContentSize(TVellomaSizeF& size, float) {
  size.Width = 16;
  size.Height = 16;
}

bool TVellomaElCheckbox::OnClick() {
  // The state changes before the click bubbles, so handlers further up see the new one.
  Toggle();
  TControlClickScope scope;
  return TVellomaHtmlTag::OnClick();
}

bool TVellomaElCheckbox::OnKeyDown(uint16_t key, uint32_t shift) {
  if (key != vkSpace || shift != 0 || Disabled())
    return false;
  // Goes through the document instead of calling Toggle, so that Space has the same effects as a
  // pointer click.
  FDocument->DispatchClick(this);
  return true;
}

std::string TVellomaElCheckbox::DebugName() const {
  return std::string("input type=\"") + (IsRadio() ? "radio" : "checkbox") + "\"" + (Checked ? " checked" : "");
}

// ---- radio button ----

void TVellomaElRadio::Select() {
  if (Disabled() || Checked)
    return;
  // Climbs to the root because radios of one name may lie in different branches; the walk then
  // clears the others before this one is checked. Its visiting order does not matter.
  TVellomaElement* root = this;
  while (root->Parent())
    root = root->Parent();
  const std::string name = GetAttribute("name", "");
  std::vector<TVellomaElement*> stack{root};
  while (!stack.empty()) {
    TVellomaElement* e = stack.back();
    stack.pop_back();
    if (auto* radio = dynamic_cast<TVellomaElRadio*>(e); radio && radio != this && radio->GetAttribute("name", "") == name)
      radio->SetChecked(false);
    stack.insert(stack.end(), e->Children().begin(), e->Children().end());
  }
  SetChecked(true);
}

bool TVellomaElRadio::OnClick() {
  Select();
  TControlClickScope scope;
  return TVellomaHtmlTag::OnClick();
}

std::string TVellomaElRadio::DebugName() const { return TVellomaElCheckbox::DebugName(); }

// ---- label ----

bool TVellomaElLabel::OnClick() {
  if (!VellomaControlClickInProgress()) {
    // HTML: the labeled control is the one named by "for", else the first labelable
    // descendant. Check boxes toggle, radio buttons are selected, other controls take
    // the focus.
    TVellomaElement* control = nullptr;
    const std::string target = GetAttribute("for", "");
    if (!target.empty()) {
      control = FDocument->GetElementById(target);
      if (control && !IsLabelable(control))
        control = nullptr;
    } else {
      control = FirstControlIn(this);
    }
    // The radio test must come first: a radio button is also a check box, and Toggle could uncheck
    // it.
    if (auto* radio = dynamic_cast<TVellomaElRadio*>(control))
      radio->Select();
    else if (auto* box = dynamic_cast<TVellomaElCheckbox*>(control))
      box->Toggle();
    else if (control && control->IsFocusable())
      FDocument->SetFocusedElement(control);
  }
  return TVellomaHtmlTag::OnClick();
}

// ---- buttons ----

void TVellomaElButton::ParseAttributes() {
  SetPseudoClass(vsid_disabled, HasAttribute("disabled"));
  TVellomaHtmlTag::ParseAttributes();
}

// The inner text without surrounding spaces and control characters. The cast to unsigned matters:
// as signed values, UTF-8 bytes would be below 33 and be cut off. A caption with nothing left
// reads "Button".
std::string TVellomaElButton::Caption() const {
  std::string text;
  AppendInnerText(text);
  size_t b = 0, e = text.size();
  while (b < e && static_cast<uint8_t>(text[b]) < 33)
    ++b;
  while (e > b && static_cast<uint8_t>(text[e - 1]) < 33)
    --e;
  text = text.substr(b, e - b);
  return text.empty() ? std::string("Button") : text;
}

void TVellomaElButton::GetContentSize(TVellomaSizeF& size, float) {
  const std::string caption = Caption();
  if (TVellomaContainer* c = Container())
    size.Width = c->TextWidth(caption, Css().Font);
  else
    size.Width = static_cast<float>(double(caption.size()) * Css().FontMetrics.ChWidth);
  size.Height = Css().FontMetrics.Height;
}

bool TVellomaElButton::OnClick() {
  // A disabled button ends the click here, so it does not reach the base class.
  if (Disabled())
    return false;
  return TVellomaHtmlTag::OnClick();
}

bool TVellomaElButton::OnKeyDown(uint16_t key, uint32_t shift) {
  if ((key != vkSpace && key != vkReturn) || shift != 0 || Disabled())
    return false;
  FDocument->DispatchClick(this);
  return true;
}

void TVellomaElInputButton::AppendInnerText(std::string& text) const {
  const std::string value = GetAttribute("value", "");
  if (!value.empty()) {
    text += value;
    return;
  }
  const std::string type = LowerCaseAscii(GetAttribute("type", ""));
  // An input of type button without a value adds nothing, and Caption then supplies "Button";
  // types other than reset and button read "Submit".
  if (type == "reset")
    text += "Reset";
  else if (type != "button")
    text += "Submit";
}

} // namespace lorimand

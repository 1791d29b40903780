#include "Velloma/Dom/Velloma.ElInput.h"

#include "Velloma/Paint/Velloma.Canvas.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <array>

namespace lorimand {

namespace {

bool GControlClick = false;

// Sets the control-click flag for the duration of one control's bubbling, also when
// an exception passes.
struct TControlClickScope {
  bool Saved;
  TControlClickScope() : Saved(GControlClick) { GControlClick = true; }
  ~TControlClickScope() { GControlClick = Saved; }
  TControlClickScope(const TControlClickScope&) = delete;
  TControlClickScope& operator=(const TControlClickScope&) = delete;
};

TVellomaCanvas* ControlCanvasOf(const TVellomaHtmlTag& e) {
  TVellomaContainer* c = e.Container();
  return c ? c->ControlCanvas() : nullptr;
}

bool Paintable(const TVellomaPosition& box, const TVellomaPosition* clip) {
  return box.Width > 0 && box.Height > 0 && (!clip || box.DoesIntersect(*clip));
}

TVellomaWebColor Grey(uint8_t v) { return TVellomaWebColor::Create(v, v, v); }

// HTML's labelable form controls this engine has.
bool IsLabelable(const TVellomaElement* e) {
  return dynamic_cast<const TVellomaElCheckbox*>(e) || dynamic_cast<const TVellomaElTextBase*>(e) ||
         dynamic_cast<const TVellomaElButton*>(e);
}

// The first labelable control under e, depth first in document order.
TVellomaElement* FirstControlIn(TVellomaElement* e) {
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
  Toggle();
  TControlClickScope scope;
  return TVellomaHtmlTag::OnClick();
}

bool TVellomaElCheckbox::OnKeyDown(uint16_t key, uint32_t shift) {
  if (key != vkSpace || shift != 0 || Disabled())
    return false;
  FDocument->DispatchClick(this);
  return true;
}

std::string TVellomaElCheckbox::DebugName() const {
  return std::string("input type=\"") + (IsRadio() ? "radio" : "checkbox") + "\"" + (Checked ? " checked" : "");
}

void TVellomaElCheckbox::DrawReplaced(const TVellomaPosition& content, const TVellomaMargins&,
                                      const TVellomaPosition* clip) {
  TVellomaCanvas* canvas = ControlCanvasOf(*this);
  if (!canvas || !Paintable(content, clip))
    return;
  const bool disabled = Disabled();
  const TVellomaWebColor face = disabled ? (Checked ? Grey(140) : Grey(160))
                                         : (Checked ? TVellomaWebColor::Create(0, 112, 201) : Grey(192));
  const TVellomaWebColor frame = disabled ? (Checked ? Grey(120) : Grey(140))
                                          : (Checked ? TVellomaWebColor::Create(0, 97, 169) : Grey(160));
  const TVellomaWebColor white = Grey(255);
  const double u = double(content.Width) / 24;
  const double x = content.X, y = content.Y, w = content.Width, h = content.Height;
  const auto f = [](double v) { return static_cast<float>(v); };
  if (IsRadio()) {
    const double cx = x + w / 2, cy = y + h / 2;
    const auto circle = [&](double r, const TVellomaWebColor& c) {
      canvas->FillEllipse(f(cx - r), f(cy - r), f(2 * r), f(2 * r), c);
    };
    circle(9.5 * u, frame);
    circle(8.5 * u, face);
    if (Checked)
      circle(4 * u, white);
    return;
  }
  TVellomaPosition r;
  r.Init(f(x + 2.5 * u), f(y + 2.5 * u), f(w - 5 * u), f(h - 5 * u));
  canvas->FillBox(r, VellomaUniformRadii(f(4 * u)), frame);
  r.Init(f(x + 3.5 * u), f(y + 3.5 * u), f(w - 7 * u), f(h - 7 * u));
  canvas->FillBox(r, VellomaUniformRadii(f(4 * u)), face);
  if (Checked) {
    const std::array<float, 6> mark{f(x + 7 * u), f(y + 12 * u), f(x + 10 * u), f(y + 15 * u), f(x + 17 * u), f(y + 8 * u)};
    canvas->FillPolygon(mark, white, f(2 * u));
  }
}

// ---- radio button ----

void TVellomaElRadio::Select() {
  if (Disabled() || Checked)
    return;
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

void TVellomaElButton::DrawReplaced(const TVellomaPosition& content, const TVellomaMargins& paddings,
                                    const TVellomaPosition* clip) {
  TVellomaCanvas* canvas = ControlCanvasOf(*this);
  TVellomaPosition box;
  box.Init(content.X - paddings.Left, content.Y - paddings.Top, content.Width + paddings.Width(),
           content.Height + paddings.Height());
  if (!canvas || !Paintable(box, clip))
    return;
  const TVellomaCssProperties& css = Css();
  const bool disabled = Disabled();
  const bool leftBorder = css.Borders.Left.Style != bsNone && css.Borders.Left.Style != bsHidden;
  const TVellomaWebColor bg = css.Background ? css.Background->Color : TVellomaWebColor::Transparent();
  const bool plain = !leftBorder && bg.Alpha == 0;
  TVellomaWebColor face, frame, text;
  if (disabled) {
    face = bg.Alpha != 0 ? bg : Grey(239);
    frame = leftBorder ? css.Borders.Left.Color : Grey(206);
    text = Grey(169);
  } else if (plain) {
    const bool active = HasPseudoClass(vsid_active), hover = HasPseudoClass(vsid_hover);
    face = Grey(active ? 200 : hover ? 228 : 239);
    frame = Grey(active ? 150 : hover ? 170 : 185);
    text = TVellomaWebColor::Black();
  } else {
    face = bg.Alpha != 0 ? bg : TVellomaWebColor::Create(0, 112, 201);
    frame = leftBorder ? css.Borders.Left.Color : face;
    text = css.Color;
  }
  const TVellomaBorderRadii radii = VellomaControlRadii(css.Borders.Radius, 2, box.Width, box.Height);
  if (disabled || plain) {
    float frameWidth = 1;
    if (leftBorder)
      frameWidth = std::max(frameWidth, css.Borders.Left.Width.Value());
    canvas->FillBox(box, radii, frame);
    TVellomaPosition inner;
    inner.Init(box.X + frameWidth, box.Y + frameWidth, std::max(0.0f, box.Width - 2 * frameWidth),
               std::max(0.0f, box.Height - 2 * frameWidth));
    canvas->FillBox(inner, radii, face);
  }
  const std::string caption = Caption();
  const float captionWidth = Container()->TextWidth(caption, css.Font);
  const float lh = css.FontMetrics.Height;
  canvas->DrawText(caption, css.Font, text, box.X + (box.Width - captionWidth) / 2, box.Y + (box.Height - lh) / 2,
                   box.Width, box.Height);
}

void TVellomaElInputButton::AppendInnerText(std::string& text) const {
  const std::string value = GetAttribute("value", "");
  if (!value.empty()) {
    text += value;
    return;
  }
  const std::string type = LowerCaseAscii(GetAttribute("type", ""));
  if (type == "reset")
    text += "Reset";
  else if (type != "button")
    text += "Submit";
}

} // namespace lorimand

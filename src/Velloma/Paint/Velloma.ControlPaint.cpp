// The faces of the form controls, drawn on the container's control canvas over the
// background and borders of their boxes: check boxes, radio buttons and buttons.
#include "Velloma/Dom/Velloma.ElInput.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Paint/Velloma.Canvas.h"

#include <algorithm>
#include <array>
#include <string>

namespace lorimand {

namespace {

TVellomaCanvas* ControlCanvasOf(const TVellomaHtmlTag& e) {
  TVellomaContainer* c = e.Container();
  return c ? c->ControlCanvas() : nullptr;
}

bool Paintable(const TVellomaPosition& box, const TVellomaPosition* clip) {
  return box.Width > 0 && box.Height > 0 && (!clip || box.DoesIntersect(*clip));
}

TVellomaWebColor Grey(uint8_t v) { return TVellomaWebColor::Create(v, v, v); }

} // namespace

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

} // namespace lorimand

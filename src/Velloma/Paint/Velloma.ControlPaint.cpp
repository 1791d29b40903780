// The faces of the form controls, drawn on the container's control canvas over the
// background and borders of their boxes: check boxes, radio buttons, buttons and the
// text controls (frame, text, selection and caret).
#include "Velloma/Dom/Velloma.ElInput.h"

#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElTextInput.h"
#include "Velloma/Paint/Velloma.Canvas.h"

#include <algorithm>
#include <array>
#include <string>

namespace lorimand {

namespace {

// Paints each control straight from its element's state and computed style, onto a canvas taken
// from the element's container. Every draw method gives up early without a canvas, or when its box
// is empty or outside the clip. It then chooses colours from the disabled, checked, pressed,
// hovered or focused state and fills from the outside in, so each later shape covers the middle of
// the one before. Buttons and text controls widen the content box by its paddings first. The text
// control also settles its scroll state while painting.
TVellomaCanvas* ControlCanvasOf(const TVellomaHtmlTag& e) {
  TVellomaContainer* c = e.Container();
  return c ? c->ControlCanvas() : nullptr;
}

// A null clip means no culling, so a box with a positive size then passes.
bool Paintable(const TVellomaPosition& box, const TVellomaPosition* clip) {
  return box.Width > 0 && box.Height > 0 && (!clip || box.DoesIntersect(*clip));
}

TVellomaWebColor Grey(uint8_t v) { return TVellomaWebColor::Create(v, v, v); }

bool BorderDrawn(const TVellomaCssBorder& b) { return b.Style != bsNone && b.Style != bsHidden; }

// The size stops at zero: a box 3 wide inset by 2 gets width 0, not -1, though its origin still
// moves by 2.
TVellomaPosition Inset(const TVellomaPosition& p, float by) {
  TVellomaPosition r;
  r.Init(p.X + by, p.Y + by, std::max(0.0f, p.Width - 2 * by), std::max(0.0f, p.Height - 2 * by));
  return r;
}

} // namespace

// Shapes are laid out on a grid 24 units wide that scales with the content width. Paddings play no
// part here.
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
  // One grid unit: a box 12 px wide gives 0.5. Sums stay in double and are narrowed to float only
  // when handed to the canvas.
  const double u = double(content.Width) / 24;
  const double x = content.X, y = content.Y, w = content.Width, h = content.Height;
  const auto f = [](double v) { return static_cast<float>(v); };
  if (IsRadio()) {
    const double cx = x + w / 2, cy = y + h / 2;
    const auto circle = [&](double r, const TVellomaWebColor& c) {
      canvas->FillEllipse(f(cx - r), f(cy - r), f(2 * r), f(2 * r), c);
    };
    // Frame before face: radius 9.5 under radius 8.5 leaves a ring one unit wide. In the other
    // order the frame would hide the face.
    circle(9.5 * u, frame);
    circle(8.5 * u, face);
    if (Checked)
      circle(4 * u, white);
    return;
  }
  TVellomaPosition r;
  // At 24 px square the frame runs from 2.5 to 21.5 and the face below from 3.5 to 20.5, which
  // leaves a one-unit edge.
  r.Init(f(x + 2.5 * u), f(y + 2.5 * u), f(w - 5 * u), f(h - 5 * u));
  canvas->FillBox(r, VellomaUniformRadii(f(4 * u)), frame);
  r.Init(f(x + 3.5 * u), f(y + 3.5 * u), f(w - 7 * u), f(h - 7 * u));
  canvas->FillBox(r, VellomaUniformRadii(f(4 * u)), face);
  if (Checked) {
    // Three x, y pairs: at 24 px wide the corners lie at (7, 12), (10, 15) and (17, 8) from the
    // box's top left.
    const std::array<float, 6> mark{f(x + 7 * u), f(y + 12 * u), f(x + 10 * u), f(y + 15 * u), f(x + 17 * u), f(y + 8 * u)};
    canvas->FillPolygon(mark, white, f(2 * u));
  }
}

void TVellomaElButton::DrawReplaced(const TVellomaPosition& content, const TVellomaMargins& paddings,
                                    const TVellomaPosition* clip) {
  TVellomaCanvas* canvas = ControlCanvasOf(*this);
  TVellomaPosition box;
  // The padding box: content 50 wide at X 10 with paddings of 6 on both sides becomes 62 wide at X
  // 4.
  box.Init(content.X - paddings.Left, content.Y - paddings.Top, content.Width + paddings.Width(),
           content.Height + paddings.Height());
  if (!canvas || !Paintable(box, clip))
    return;
  const TVellomaCssProperties& css = Css();
  const bool disabled = Disabled();
  const bool leftBorder = css.Borders.Left.Style != bsNone && css.Borders.Left.Style != bsHidden;
  const TVellomaWebColor bg = css.Background ? css.Background->Color : TVellomaWebColor::Transparent();
  // The left border stands for all four sides: a button with no left border and a fully
  // transparent background gets the built-in look.
  const bool plain = !leftBorder && bg.Alpha == 0;
  TVellomaWebColor face, frame, text;
  if (disabled) {
    face = bg.Alpha != 0 ? bg : Grey(239);
    frame = leftBorder ? css.Borders.Left.Color : Grey(206);
    text = Grey(169);
  } else if (plain) {
    // Pressed outranks hovered when both are set.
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
  // An enabled button with its own border or background skips these fills, so what was painted
  // beneath stays visible and only the caption is added.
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
  // The container needs no null check here, since the canvas tested above can only have come from
  // one.
  const float captionWidth = Container()->TextWidth(caption, css.Font);
  const float lh = css.FontMetrics.Height;
  // Centred both ways: a caption 40 wide in a box of 100 starts 30 in. A caption wider than the
  // box gets a negative offset and overhangs both sides equally.
  canvas->DrawText(caption, css.Font, text, box.X + (box.Width - captionWidth) / 2, box.Y + (box.Height - lh) / 2,
                   box.Width, box.Height);
}

void TVellomaElTextBase::DrawReplaced(const TVellomaPosition& content, const TVellomaMargins& paddings,
                                      const TVellomaPosition* clip) {
  TVellomaContainer* container = Container();
  TVellomaCanvas* canvas = container ? container->ControlCanvas() : nullptr;
  if (!canvas || content.Width <= 0 || content.Height <= 0 || (clip && !content.DoesIntersect(*clip)))
    return;
  const TVellomaCssProperties& css = Css();
  const bool disabled = Disabled();
  const bool focused = FDocument->FocusedElement() == this;
  const bool leftBorder = BorderDrawn(css.Borders.Left);
  const TVellomaWebColor bg = css.Background ? css.Background->Color : TVellomaWebColor::Transparent();
  const TVellomaWebColor frame = disabled ? TVellomaWebColor::Create(0xCC, 0xCC, 0xCC)
                                 : !leftBorder ? TVellomaWebColor::Create(0x99, 0x99, 0x99)
                                               : css.Borders.Left.Color;
  const TVellomaWebColor back = disabled ? TVellomaWebColor::Create(0xF5, 0xF5, 0xF5)
                                : bg.Alpha != 0 ? bg
                                                : TVellomaWebColor::Create(255, 255, 255);
  const TVellomaWebColor text = disabled ? TVellomaWebColor::Create(0x99, 0x99, 0x99) : css.Color;
  const TVellomaWebColor placeholder = TVellomaWebColor::Create(0x99, 0x99, 0x99);
  const TVellomaWebColor selection = TVellomaWebColor::Create(51, 102, 204);
  const TVellomaWebColor white = TVellomaWebColor::Create(255, 255, 255);
  const TVellomaWebColor focus = TVellomaWebColor::Create(0, 112, 201);

  TVellomaPosition padding;
  padding.Init(content.X - paddings.Left, content.Y - paddings.Top, content.Width + paddings.Width(),
               content.Height + paddings.Height());
  const TVellomaBorderRadii radii = VellomaControlRadii(css.Borders.Radius, 3, padding.Width, padding.Height);
  const float frameWidth = leftBorder ? std::max(1.0f, css.Borders.Left.Width.Value()) : 1.0f;
  // Disabled controls are repainted even over their own border and background. Enabled ones with
  // either keep the box beneath, and so get no focus frame.
  if ((!leftBorder && bg.Alpha == 0) || disabled) {
    canvas->FillBox(padding, radii, focused && !disabled ? focus : frame);
    canvas->FillBox(Inset(padding, focused && !disabled ? 2.0f : frameWidth), radii, back);
  }
  // Comes before the scroll offsets and selection are read, so the whole paint works from one
  // settled state.
  ClampState();
  // The request waits for painting, where the content size is at hand. Clearing it lets a later
  // wheel scroll stand instead of being pulled back to the caret.
  if (ScrollPending) {
    ScrollCaretIntoView(content.Width, content.Height);
    ScrollPending = false;
  }
  // Paired with RestoreState at the end; a return added in between would leave the clip on the
  // canvas.
  canvas->SaveState();
  canvas->ClipRect(content, TVellomaBorderRadii());
  const float lh = LineHeight();
  // Text starts ScrollX left of the content, so the width must grow with it: scrolled 300 in a box
  // of 200 gives 600, ending 100 past the right edge.
  const float boxWidth = ScrollX + content.Width + 100;
  const TVellomaFontHandle font = css.Font;
  const bool showSelection = focused && HasSelection();
  if (MultiLine) {
    if (Value.empty() && !Placeholder.empty()) {
      canvas->DrawText(Placeholder, font, placeholder, content.X, content.Y, content.Width, lh);
    } else {
      const int32_t s = SelStart(), e = SelEnd();
      size_t start = 0;
      // Using <= gives an empty value, or one ending in a newline, its last empty line: "a\n" has
      // a second line starting at 2, equal to the size.
      for (int32_t line = 0; start <= Value.size(); ++line) {
        const size_t lf = Value.find('\n', start);
        const size_t end = lf == std::string::npos ? Value.size() : lf;
        const float top = static_cast<float>(double(line) * lh - ScrollY);
        if (top >= content.Height)
          break;
        const std::string_view lineText = std::string_view(Value).substr(start, end - start);
        const float x = content.X - ScrollX, y = content.Y + top;
        if (top + lh > 0) {
          canvas->DrawText(lineText, font, text, x, y, boxWidth, lh);
          // In "ab\ncd" with 1 to 4 selected, the first line highlights "b" and the second "c".
          if (showSelection && s <= static_cast<int32_t>(end) && e > static_cast<int32_t>(start)) {
            const size_t a = std::max(static_cast<size_t>(s), start), b = std::min(static_cast<size_t>(e), end);
            const float x1 = Measure(lineText.substr(0, a - start));
            float x2 = Measure(lineText.substr(0, b - start));
            // A selection running past the line's end includes its newline, shown as an extra
            // strip. This also makes selected empty lines visible.
            if (static_cast<size_t>(e) > end)
              x2 += css.FontMetrics.ChWidth / 2;
            TVellomaPosition r;
            r.Init(x + x1, y, std::max(0.0f, x2 - x1), lh);
            canvas->FillRect(r, selection);
            // Selected text is drawn again in white, because the fill has just covered it.
            canvas->DrawText(lineText.substr(a - start, b - a), font, white, x + x1, y, boxWidth, lh);
          }
        }
        if (lf == std::string::npos)
          break;
        start = lf + 1;
      }
    }
  } else {
    const std::string shown = DisplayText();
    if (shown.empty()) {
      if (!Placeholder.empty())
        canvas->DrawText(Placeholder, font, placeholder, content.X, content.Y, content.Width, lh);
    } else {
      const float x = content.X - ScrollX;
      canvas->DrawText(shown, font, text, x, content.Y, boxWidth, lh);
      if (showSelection) {
        // Selection offsets count in Value, while the drawn string may differ from it, so they are
        // mapped before cutting or measuring.
        const size_t a = ShownOffset(SelStart()), b = ShownOffset(SelEnd());
        const float x1 = Measure(std::string_view(shown).substr(0, a));
        const float x2 = Measure(std::string_view(shown).substr(0, b));
        TVellomaPosition r;
        r.Init(x + x1, content.Y, std::max(0.0f, x2 - x1), lh);
        canvas->FillRect(r, selection);
        canvas->DrawText(std::string_view(shown).substr(a, b - a), font, white, x + x1, content.Y, boxWidth, lh);
      }
    }
  }
  if (focused && !disabled && container->CaretVisible()) {
    float cx = 0, cy = 0;
    CaretLocalPos(cx, cy);
    // The caret stops 1 px short of the line at both ends: 18 px tall for a line height of 20.
    canvas->DrawLine(content.X + cx, content.Y + cy + 1, content.X + cx, content.Y + cy + lh - 1, text, 1, 0);
  }
  canvas->RestoreState();
}

} // namespace lorimand

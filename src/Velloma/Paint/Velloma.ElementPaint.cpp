// The elements' paint methods: a tag element draws its box (backgrounds, borders,
// decorations, marker) and a form control its face; text draws its run and, in a
// block, its decoration lines; an image draws its picture or its alternative text.
// They stand here, with the box painter they call, above the render items they paint.
#include "Velloma/Dom/Velloma.ElImage.h"
#include "Velloma/Dom/Velloma.ElText.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Paint/Velloma.BoxPainter.h"
#include "Velloma/Paint/Velloma.DocumentInputBoxes.h"

#include <string>

namespace lorimand {

void TVellomaHtmlTag::Draw(uintptr_t dc, float x, float y, const TVellomaPosition* clip, TVellomaRenderItem* box) {
  if (!box)
    return;
  VellomaDrawElementBox(*this, dc, x, y, clip, *box);
  // A form control draws its face over its box's background and borders.
  if (box->Kind == TVellomaBoxKind::Replaced)
    VellomaDrawControlFace(*this, *box, x, y, clip);
}

void TVellomaElText::Draw(uintptr_t dc, float x, float y, const TVellomaPosition* clip, TVellomaRenderItem* box) {
  TVellomaContainer* container = FDocument ? FDocument->Container() : nullptr;
  if (!box || !container || box->Kind != TVellomaBoxKind::Text)
    return;
  TVellomaPosition at = box->Pos;
  at.X += x;
  at.Y += y;
  at.RoundToPixels();
  if (clip && !at.DoesIntersect(*clip))
    return;
  const TVellomaCssProperties& css = Css();
  if (css.Font == 0)
    return;
  if (!IsWhiteSpace())
    container->DrawText(dc, GetText(), css.Font, css.Color, at);
  // Inline boxes draw the decorations of their own text along their fragments; the
  // text of a block draws its own.
  const bool inInlineBox = box->Parent && box->Parent->Kind == TVellomaBoxKind::Inline;
  if (css.TextDecorationLines == 0 || inInlineBox || at.Width <= 0)
    return;
  VellomaDrawDecorationLines(*container, dc, css, at.X, at.Right(), at.Y);
}

void TVellomaElImage::Draw(uintptr_t dc, float x, float y, const TVellomaPosition* clip, TVellomaRenderItem* box) {
  TVellomaHtmlTag::Draw(dc, x, y, clip, box);
  TVellomaContainer* c = Container();
  if (!box || !c)
    return;
  TVellomaPosition content = box->ContentBox();
  content.X += x;
  content.Y += y;
  content.RoundToPixels();
  if ((clip && !content.DoesIntersect(*clip)) || content.Width <= 0 || content.Height <= 0)
    return;
  const std::string src = Src();
  float w = 0, h = 0;
  if (!src.empty())
    c->GetImageSize(src, "", w, h);
  if (!(w > 0 && h > 0)) {
    const std::string alt = Alt();
    if (!alt.empty() && Css().Font)
      c->DrawText(dc, alt, Css().Font, Css().Color, content);
    return;
  }
  // The image is one background layer that fills the content box.
  TVellomaBackgroundPaint paint;
  paint.ImageRect = content;
  paint.ClipBox = content;
  paint.BorderBox = box->Pos;
  paint.BorderBox.X += x;
  paint.BorderBox.Y += y;
  paint.BorderBox.RoundToPixels();
  paint.Repeat = 3;  // no-repeat
  paint.Radii.Calc(Css().Borders.Radius, box->Pos.Width, box->Pos.Height);
  c->DrawBackgroundImage(dc, paint, src, "");
}

} // namespace lorimand

#include "Velloma/Paint/Velloma.BoxPainter.h"

#include "Velloma/Css/Velloma.Background.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElBeforeAfter.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Dom/Velloma.HtmlTag.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Layout/Velloma.RenderTree.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace lorimand {

namespace {

TVellomaPosition Moved(const TVellomaPosition& p, float x, float y) {
  TVellomaPosition r = p;
  r.X += x;
  r.Y += y;
  return r;
}

TVellomaPosition Rounded(TVellomaPosition p) {
  p.RoundToPixels();
  return p;
}

TVellomaMargins AsMargins(const TVellomaEdges& e) {
  TVellomaMargins m;
  m.Left = e.Left;
  m.Right = e.Right;
  m.Top = e.Top;
  m.Bottom = e.Bottom;
  return m;
}

bool IsInlineBox(const TVellomaRenderItem& box) { return box.Kind == TVellomaBoxKind::Inline; }

// The sides as drawn: the layout's used widths (0 for none and hidden), the colours
// with currentColor resolved.
TVellomaBorders UsedBorders(const TVellomaCssProperties& css, const TVellomaRenderItem& box) {
  TVellomaBorders b;
  b.Assign(css.Borders);
  b.Left.Width = box.Borders.Left;
  b.Top.Width = box.Borders.Top;
  b.Right.Width = box.Borders.Right;
  b.Bottom.Width = box.Borders.Bottom;
  for (TVellomaBorder* s : {&b.Left, &b.Top, &b.Right, &b.Bottom})
    s->Color = VellomaResolveColor(s->Color, css.Color);
  return b;
}

bool AnySideVisible(const TVellomaBorders& b) {
  for (const TVellomaBorder* s : {&b.Left, &b.Top, &b.Right, &b.Bottom})
    if (s->Width > 0 && s->Style != bsNone && s->Style != bsHidden && s->Color.Alpha > 0)
      return true;
  return false;
}

void PaintLayers(const TVellomaBackground& bg, TVellomaHtmlTag& e, uintptr_t dc, const TVellomaPosition& content,
                 const TVellomaRenderItem& box, const TVellomaBorderRadii* radii, const TVellomaPosition* rootClip,
                 TVellomaContainer& container, const TVellomaPosition* clipTo = nullptr) {
  const TVellomaCssProperties& css = e.Css();
  for (int32_t i = bg.LayerCount() - 1; i >= 0; --i) {
    TVellomaBackgroundPaint paint;
    if (!bg.PrepareLayer(i, content, AsMargins(box.Paddings), AsMargins(box.Borders), css.Borders.Radius,
                         rootClip != nullptr, &container, paint))
      continue;
    if (radii)
      paint.Radii = *radii;
    if (rootClip) {
      // The root's background covers the whole canvas, not only the root's box.
      paint.BorderBox = *rootClip;
      paint.ClipBox = *rootClip;
    }
    if (paint.Attachment == 1) {
      // CSS Backgrounds 3 3.4: a fixed layer is positioned and sized against the
      // viewport, whose top-left corner is the canvas's origin, whatever part of it is
      // being painted and however far the page is scrolled; it shows in the box's
      // clip box only.
      TVellomaPosition viewport;
      container.GetViewport(viewport);
      TVellomaBackgroundPaint fixed;
      if (bg.PrepareLayer(i, viewport, TVellomaMargins(), TVellomaMargins(), css.Borders.Radius, true, &container,
                          fixed))
        paint.ImageRect = fixed.ImageRect;
    }
    if (clipTo)
      paint.ClipBox = *clipTo;
    paint.BorderBox.RoundToPixels();
    paint.ClipBox.RoundToPixels();
    paint.ImageRect.RoundToPixels();
    bg.DrawLayer(dc, i, paint, container, css.Color);
  }
}

// The replaced children of an inline box (they interrupt its decoration lines).
void ReplacedChildren(const TVellomaRenderItem& box, std::vector<const TVellomaRenderItem*>& out, int depth = 0) {
  if (depth > 64)
    return;
  for (const auto& c : box.Children) {
    if (c->Kind == TVellomaBoxKind::Replaced)
      out.push_back(c.get());
    else if (c->Kind == TVellomaBoxKind::Inline)
      ReplacedChildren(*c, out, depth + 1);
  }
}

bool HasTextContent(const TVellomaElement& e) {
  for (const TVellomaElement* c : e.Children())
    if (!c->IsReplaced() && !c->IsWhiteSpace())
      return true;
  return false;
}

void DrawDecorationLines(TVellomaHtmlTag& e, uintptr_t dc, const TVellomaPosition& content, const TVellomaRenderItem& box,
                         TVellomaContainer& container) {
  std::vector<const TVellomaRenderItem*> replaced;
  ReplacedChildren(box, replaced);
  std::sort(replaced.begin(), replaced.end(),
            [](const TVellomaRenderItem* a, const TVellomaRenderItem* b) { return a->Pos.X < b->Pos.X; });
  float start = content.X;
  const float end = content.Right();
  for (const TVellomaRenderItem* r : replaced) {
    const TVellomaPosition m = r->MarginBox();
    if (m.Right() <= start || m.X >= end || m.Bottom() <= content.Y || m.Y >= content.Bottom())
      continue;
    VellomaDrawDecorationLines(container, dc, e.Css(), start, m.X, content.Y);
    start = std::max(start, m.Right());
  }
  VellomaDrawDecorationLines(container, dc, e.Css(), start, end, content.Y);
}

// Inline boxes paint per fragment.
void DrawInlineBackground(TVellomaHtmlTag& e, uintptr_t dc, float x, float y, const TVellomaPosition* clip,
                          const TVellomaRenderItem& box, TVellomaContainer& container) {
  const TVellomaCssProperties& css = e.Css();
  const TVellomaBackground* bg = VellomaElementBackground(e, false);
  const bool text = css.TextDecorationLines != 0 && HasTextContent(e);
  const TVellomaBorders all = UsedBorders(css, box);
  // The lines of the blocks it holds are not painted.
  const size_t n = box.Fragments.size() - std::min<size_t>(box.BlockFragments, box.Fragments.size());
  for (size_t i = 0; i < n; ++i) {
    const TVellomaPosition border = Moved(box.Fragments[i], x, y);
    if (clip && !border.DoesIntersect(*clip))
      continue;
    const bool first = i == 0, last = i + 1 == n;
    TVellomaEdges edges = box.Borders;
    if (!first)
      edges.Left = 0;
    if (!last)
      edges.Right = 0;
    TVellomaPosition content = border;
    content.X += edges.Left + (first ? box.Paddings.Left : 0);
    content.Y += edges.Top + box.Paddings.Top;
    content.Width = std::max(0.0f, content.Width - edges.Horizontal() - (first ? box.Paddings.Left : 0) -
                                       (last ? box.Paddings.Right : 0));
    content.Height = std::max(0.0f, content.Height - edges.Vertical() - box.Paddings.Vertical());
    TVellomaBorderRadii radii;
    radii.Calc(css.Borders.Radius, border.Width, border.Height);
    if (!first)
      radii.TopLeftX = radii.TopLeftY = radii.BottomLeftX = radii.BottomLeftY = 0;
    if (!last)
      radii.TopRightX = radii.TopRightY = radii.BottomRightX = radii.BottomRightY = 0;
    if (bg) {
      TVellomaRenderItem fragmentBox(nullptr, TVellomaBoxKind::Inline);
      fragmentBox.Borders = edges;
      fragmentBox.Paddings = box.Paddings;
      if (!first)
        fragmentBox.Paddings.Left = 0;
      if (!last)
        fragmentBox.Paddings.Right = 0;
      PaintLayers(*bg, e, dc, content, fragmentBox, &radii, nullptr, container);
    }
    TVellomaBorders b = all;
    b.Left.Width = edges.Left;
    b.Right.Width = edges.Right;
    b.Radii = radii;
    if (AnySideVisible(b))
      container.DrawBorders(dc, b, Rounded(border), false);
    if (text)
      DrawDecorationLines(e, dc, content, box, container);
  }
}

void DrawBlockBackground(TVellomaHtmlTag& e, uintptr_t dc, float x, float y, const TVellomaPosition* clip,
                         const TVellomaRenderItem& box, TVellomaContainer& container) {
  const TVellomaCssProperties& css = e.Css();
  const bool root = e.IsRoot();
  TVellomaPosition border = Moved(box.Pos, x, y);
  if (clip && !root && !border.DoesIntersect(*clip))
    return;
  TVellomaPosition content = Moved(box.ContentBox(), x, y);
  // CSS 2.2 17.4: a table's captions lie outside its own box, which holds the
  // grid: its background and borders start below the captions on top and end above
  // those at the bottom.
  if (box.Style.Display == cdTable || box.Style.Display == cdInlineTable) {
    float above = 0, below = 0;
    for (const auto& c : box.Children)
      if (c->Element && c->Style.Display == cdTableCaption)
        (c->Style.CaptionSide == 0 ? above : below) += c->MarginBox().Height;
    for (TVellomaPosition* r : {&border, &content}) {
      r->Y += above;
      r->Height = std::max(0.0f, r->Height - above - below);
    }
  }
  if (const TVellomaBackground* bg = VellomaElementBackground(e, false)) {
    if (box.Style.Display == cdTableRow) {
      // CSS 2.2 17.6.1: a row's background shows only in its cells, not in the spacing
      // between them: it is laid out over the row and painted in each cell's border box.
      for (const auto& c : box.Children)
        if (c->Element && c->Style.Display == cdTableCell) {
          const TVellomaPosition cell = Moved(c->Pos, x, y);
          if (!clip || cell.DoesIntersect(*clip))
            PaintLayers(*bg, e, dc, content, box, nullptr, nullptr, container, &cell);
        }
    } else {
      PaintLayers(*bg, e, dc, content, box, nullptr, root ? clip : nullptr, container);
    }
  }
  TVellomaBorders b = UsedBorders(css, box);
  if (AnySideVisible(b)) {
    b.Radii.Calc(css.Borders.Radius, border.Width, border.Height);
    container.DrawBorders(dc, b, Rounded(border), root);
  }
}

// The y of the first line's baseline inside the box (the content top plus the ascent
// when the box has no line).
float FirstBaseline(const TVellomaRenderItem& box, const TVellomaCssProperties& css) {
  std::vector<const TVellomaRenderItem*> stack{&box};
  for (size_t guard = 0; !stack.empty() && guard < 100000; ++guard) {
    const TVellomaRenderItem* b = stack.back();
    stack.pop_back();
    if (b != &box && b->Kind == TVellomaBoxKind::Text && b->Element && !b->Element->IsWhiteSpace())
      return b->Pos.Y + b->Element->Css().FontMetrics.Ascent;
    if (b != &box && b->Atomic && b->HasBaseline)
      return b->Baseline;
    for (size_t i = b->Children.size(); i-- > 0;)
      stack.push_back(b->Children[i].get());
  }
  return box.ContentBox().Y + css.FontMetrics.Ascent;
}

void DrawListMarker(TVellomaHtmlTag& e, uintptr_t dc, const TVellomaPosition& content, const TVellomaRenderItem& box,
                    TVellomaContainer& container) {
  const TVellomaCssProperties& css = e.Css();
  TVellomaListMarker marker;
  float imageWidth = 0, imageHeight = 0;
  // CSS Lists 3, 3.1: an image that is not available leaves the marker as if there
  // were none: the bullet or number of the list-style-type.
  if (!css.ListStyleImage.empty()) {
    container.GetImageSize(css.ListStyleImage, css.ListStyleImageBaseUrl, imageWidth, imageHeight);
    if (imageWidth > 0 && imageHeight > 0) {
      marker.ImageUrl = css.ListStyleImage;
      marker.ImageBaseUrl = css.ListStyleImageBaseUrl;
    } else {
      imageWidth = imageHeight = 0;
      if (css.ListStyleType == lstNone)
        return;
    }
  }
  marker.Color = css.Color;
  marker.ListStyleType = static_cast<uint8_t>(std::clamp(css.ListStyleType, 0, 255));
  marker.Font = css.Font;
  marker.X = content.X;
  const float fontSize = css.FontSize();
  const bool bullet = marker.ListStyleType <= lstSquare;
  if (bullet) {
    marker.Width = marker.Height = fontSize / 3;
    marker.Y = content.Y + css.UsedLineHeight / 2 - fontSize / 6;
    marker.Index = -1;
  } else {
    marker.Y = content.Y + (FirstBaseline(box, css) - box.ContentBox().Y) - css.FontMetrics.Ascent;
    marker.Height = css.FontMetrics.Height;
    marker.Width = fontSize / 3;
    marker.Index = VellomaListItemNumber(e);  // as the render tree numbered it
  }
  if (imageWidth > 0 && imageHeight > 0) {
    if (content.Bottom() < marker.Y + imageHeight)
      marker.Y = content.Bottom() - imageHeight;
    if (marker.Width < imageWidth)
      marker.X -= imageWidth - marker.Width;
    marker.Width = imageWidth;
    marker.Height = imageHeight;
  }
  const bool outside = css.ListStylePosition == 1;
  // An inside marker stands where layout put it: at the start of the first line of
  // the item, or of the anonymous line before the block the item starts with.
  // The render tree makes that anonymous block the item's first child.
  const TVellomaRenderItem* line = box.MarkerPlaced ? &box : nullptr;
  if (!line && !box.Children.empty() && !box.Children.front()->Element && box.Children.front()->MarkerPlaced)
    line = box.Children.front().get();
  if (line && !outside) {
    const TVellomaPosition at = Moved(line->ContentBox(), content.X - box.ContentBox().X, content.Y - box.ContentBox().Y);
    const float baseline = at.Y + line->MarkerBaseline;
    marker.X = at.X + line->MarkerX;
    if (imageWidth > 0 && imageHeight > 0) {
      // The image stands on the baseline at the start of its room.
      marker.Y = baseline - imageHeight;
      marker.Width = imageWidth;
      marker.Height = imageHeight;
      container.DrawListMarker(dc, marker);
      return;
    }
    // A bullet is centred on the item's own line height around that baseline.
    const float half = (css.UsedLineHeight - css.FontMetrics.Ascent - css.FontMetrics.Descent) / 2;
    marker.Y = bullet ? baseline - css.FontMetrics.Ascent - half + css.UsedLineHeight / 2 - fontSize / 6
                      : baseline - css.FontMetrics.Ascent;
  }
  if (outside) {
    if (bullet) {
      marker.X -= fontSize;
    } else if (marker.Font) {
      marker.Width = container.TextWidth(" ", marker.Font);
      marker.X = content.X - 2 * marker.Width;
    } else {
      marker.Width = 0;
    }
  }
  if (bullet || !marker.ImageUrl.empty()) {
    container.DrawListMarker(dc, marker);
    return;
  }
  // The numerals of the types without a text here (Armenian, Georgian, Hebrew, CJK,
  // kana) are the container's to draw; it gets the box their text takes.
  std::string text = ListMarkerText(marker.ListStyleType, marker.Index);
  const bool byContainer = text.empty();
  if (byContainer)
    text = ListMarkerNumber(marker.ListStyleType, marker.Index);
  if (!marker.Font) {
    if (byContainer)
      container.DrawListMarker(dc, marker);  // nothing to measure: as it is
    return;
  }
  text += ListMarkerSuffix(marker.ListStyleType);
  const float width = container.TextWidth(text, marker.Font);
  TVellomaPosition at;
  // Outside, the text ends at the marker box; inside, it starts the first line.
  at.Init(outside ? marker.X + marker.Width - width : marker.X, marker.Y, width, marker.Height);
  at = Rounded(at);
  if (byContainer) {
    marker.X = at.X;
    marker.Y = at.Y;
    marker.Width = at.Width;
    marker.Height = at.Height;
    container.DrawListMarker(dc, marker);
    return;
  }
  container.DrawText(dc, text, marker.Font, marker.Color, at);
}

} // namespace

void VellomaDrawDecorationLines(TVellomaContainer& container, uintptr_t dc, const TVellomaCssProperties& css, float from,
                                float to, float top) {
  if (!(to - from > 0) || css.TextDecorationLines == 0)
    return;
  const TVellomaWebColor colour = VellomaResolveColor(css.TextDecorationColor, css.Color);
  const float ascent = css.FontMetrics.Ascent;
  const float ys[3] = {top + ascent + 2, top, top + ascent - css.FontMetrics.XHeight / 2};
  const uint8_t style = static_cast<uint8_t>(std::clamp(css.TextDecorationStyle, 0, 4));
  for (int bit = 0; bit < 3; ++bit)
    if (css.TextDecorationLines & (1 << bit))
      container.DrawLine(dc, from, ys[bit], to, ys[bit], colour, 1, style);
}

TVellomaWebColor VellomaResolveColor(const TVellomaWebColor& colour, const TVellomaWebColor& current) {
  if (!colour.IsCurrentColor)
    return colour;
  TVellomaWebColor c = current;
  c.IsCurrentColor = 0;
  return c;
}

const TVellomaBackground* VellomaElementBackground(const TVellomaElement& element, bool ownOnly) {
  const TVellomaBackground* own = element.Css().Background.get();
  if (own && own->IsEmpty())
    own = nullptr;
  if (ownOnly)
    return own;
  if (!own) {
    if (!element.IsRoot())
      return nullptr;
    for (const TVellomaElement* c : element.Children())
      if (c->IsBody())
        return VellomaElementBackground(*c, true);
    return nullptr;
  }
  const TVellomaElement* parent = element.Parent();
  if (element.IsBody() && parent && parent->IsRoot() && !VellomaElementBackground(*parent, true))
    return nullptr;  // the root painted it
  return own;
}


void VellomaDrawElementBox(TVellomaHtmlTag& element, uintptr_t dc, float x, float y, const TVellomaPosition* clip,
                           TVellomaRenderItem& box) {
  TVellomaContainer* container = element.Container();
  if (!container)
    return;
  const TVellomaCssProperties& css = element.Css();
  if (IsInlineBox(box))
    DrawInlineBackground(element, dc, x, y, clip, box, *container);
  else
    DrawBlockBackground(element, dc, x, y, clip, box, *container);
  if (css.Display != cdListItem || (css.ListStyleType == lstNone && css.ListStyleImage.empty()))
    return;
  const TVellomaPosition content = Moved(box.ContentBox(), x, y);
  const bool clips = css.Overflow != 0;
  if (clips) {
    TVellomaBorderRadii radii;
    radii.Calc(css.Borders.Radius, box.Pos.Width, box.Pos.Height);
    radii.Shrink(AsMargins(box.Borders));
    radii.Shrink(AsMargins(box.Paddings));
    container->SetClip(content, radii);
  }
  DrawListMarker(element, dc, content, box, *container);
  if (clips)
    container->DelClip();
}

void VellomaDrawOutline(TVellomaContainer& container, uintptr_t dc, const TVellomaRenderItem& box, float x, float y) {
  if (!box.Element)
    return;
  const TVellomaCssProperties& css = box.Element->Css();
  const float w = css.Outline.Width.Value();
  if (!(w > 0) || css.Outline.Style == bsNone || css.Outline.Style == bsHidden || css.Outline.Color.Alpha == 0)
    return;
  TVellomaBorder side;
  side.Width = w;
  side.Style = css.Outline.Style == VellomaOutlineStyleAuto ? uint8_t(bsSolid) : css.Outline.Style;
  side.Color = css.Outline.Color;
  const float grow = w + css.OutlineOffset;
  for (const TVellomaPosition& fragment : box.Boxes()) {
    const TVellomaPosition r = Moved(fragment, x, y);
    TVellomaPosition outer;
    outer.Init(r.X - grow, r.Y - grow, r.Width + 2 * grow, r.Height + 2 * grow);
    if (!(outer.Width > 0) || !(outer.Height > 0) || !std::isfinite(outer.X) || !std::isfinite(outer.Y))
      continue;
    TVellomaBorders b;
    b.Left = b.Top = b.Right = b.Bottom = side;
    // Rounded corners stay rounded, their radii grown with the outline; square ones
    // stay square.
    TVellomaBorderRadii radii;
    radii.Calc(css.Borders.Radius, r.Width, r.Height);
    for (float* v : {&radii.TopLeftX, &radii.TopLeftY, &radii.TopRightX, &radii.TopRightY, &radii.BottomRightX,
                     &radii.BottomRightY, &radii.BottomLeftX, &radii.BottomLeftY})
      *v = *v > 0 ? std::max(0.0f, *v + grow) : 0;
    b.Radii = radii;
    b.Radii.FitToBox(outer.Width, outer.Height);
    container.DrawBorders(dc, b, Rounded(outer), false);
  }
}

} // namespace lorimand

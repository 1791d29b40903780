/*
 * Creates the boxes of the render tree, moves them and starts the layout of a document. A box
 * copies the style it needs from its element when constructed, so later changes to the element's
 * properties do not reach it by themselves. Parents own their children, and positions are
 * absolute, which is why moving a box normally walks its whole subtree. The document layout
 * resolves the root's edges, lays out the flow and then handles the positioned boxes.
 */
#include "Velloma/Layout/Velloma.RenderItem.h"

#include "Velloma/Layout/Velloma.BlockLayout.h"
#include "Velloma/Layout/Velloma.BoxLayout.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElImage.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Layout/Velloma.FormattingContext.h"
#include "Velloma/Layout/Velloma.RenderImage.h"
#include "Velloma/Layout/Velloma.RenderTable.h"
#include "Velloma/Base/Velloma.StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

namespace lorimand {

namespace {

// Auto and calc store only their kind and leave Value untouched, so Value may be read only for
// percentages and fixed lengths.
void CopyLength(TVellomaBoxLengths& l, TVellomaBoxLengthId id, const TVellomaCssLength& v) {
  if (v.IsPredefined()) {
    l.Kind[id] = TVellomaBoxLengthKind::Auto;
  } else if (v.Units() == cssUnitsCalc) {
    l.Kind[id] = TVellomaBoxLengthKind::Calc;
  } else if (v.Units() == cssUnitsPercentage) {
    l.Kind[id] = TVellomaBoxLengthKind::Percent;
    l.Value[id] = v.Value();
  } else {
    l.Kind[id] = TVellomaBoxLengthKind::Fixed;
    l.Value[id] = v.Value();
  }
}

// Limits a keyword to what a byte can hold instead of letting it wrap: 300 becomes 255 and -1
// becomes 0.
uint8_t Keyword(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

void CopyStyle(TVellomaBoxStyle& s, const TVellomaCssProperties& c, bool lengths) {
  s.Font = c.Font;
  s.Ascent = c.FontMetrics.Ascent;
  s.Descent = c.FontMetrics.Descent;
  s.XHeight = c.FontMetrics.XHeight;
  s.FontSize = c.FontSize();
  s.LineHeight = c.UsedLineHeight;
  s.Display = Keyword(c.Display);
  s.Position = Keyword(c.Position);
  s.Float = Keyword(c.Float);
  s.Clear = Keyword(c.Clear);
  s.BoxSizing = Keyword(c.BoxSizing);
  s.WhiteSpace = Keyword(c.WhiteSpace);
  s.TextAlign = Keyword(c.TextAlign);
  s.Overflow = Keyword(c.Overflow);
  s.BorderCollapse = Keyword(c.BorderCollapse);
  s.CaptionSide = Keyword(c.CaptionSide);
  s.VerticalAlign = static_cast<int16_t>(std::clamp(c.VerticalAlign, -32768, 32767));
  s.Visibility = Keyword(c.Visibility);
  s.ZIndexAuto = c.ZIndexLength.IsPredefined();
  s.BlockifiedInline = c.BlockifiedInline;
  s.Opacity = c.Opacity;
  s.OutlineReach = VellomaOutlineReach(c);
  // Text runs stop here and have no Lengths, which spares an allocation per run; code reading
  // Lengths must allow for that.
  if (!lengths)
    return;
  s.Lengths = std::make_unique<TVellomaBoxLengths>();
  TVellomaBoxLengths& l = *s.Lengths;
  CopyLength(l, blMarginLeft, c.Margins.Left);
  CopyLength(l, blMarginTop, c.Margins.Top);
  CopyLength(l, blMarginRight, c.Margins.Right);
  CopyLength(l, blMarginBottom, c.Margins.Bottom);
  CopyLength(l, blPaddingLeft, c.Paddings.Left);
  CopyLength(l, blPaddingTop, c.Paddings.Top);
  CopyLength(l, blPaddingRight, c.Paddings.Right);
  CopyLength(l, blPaddingBottom, c.Paddings.Bottom);
  CopyLength(l, blWidth, c.Width);
  CopyLength(l, blHeight, c.Height);
  CopyLength(l, blMinWidth, c.MinWidth);
  CopyLength(l, blMinHeight, c.MinHeight);
  CopyLength(l, blMaxWidth, c.MaxWidth);
  CopyLength(l, blMaxHeight, c.MaxHeight);
  CopyLength(l, blTextIndent, c.TextIndent);
  CopyLength(l, blLeft, c.Offsets.Left);
  CopyLength(l, blTop, c.Offsets.Top);
  CopyLength(l, blRight, c.Offsets.Right);
  CopyLength(l, blBottom, c.Offsets.Bottom);
  // CopyLength has no kind for "none", so it is recorded in separate flags.
  l.MaxWidthNone = c.MaxWidth.Units() == cssUnitsNone;
  l.MaxHeightNone = c.MaxHeight.Units() == cssUnitsNone;
  // The index order is left, top, right, bottom, and readers of BorderStyle and BorderWidth must
  // use the same.
  const TVellomaCssBorder* sides[4] = {&c.Borders.Left, &c.Borders.Top, &c.Borders.Right, &c.Borders.Bottom};
  for (int i = 0; i < 4; ++i) {
    l.BorderStyle[i] = sides[i]->Style;
    l.BorderWidth[i] = sides[i]->Width.Value();
  }
}

} // namespace

// A null element gives an anonymous box, which keeps the default style and flags.
TVellomaRenderItem::TVellomaRenderItem(TVellomaElement* element, TVellomaBoxKind kind) : Element(element), Kind(kind) {
  if (!element)
    return;
  OwnBfc = element->EstablishesBlockFormattingContext();
  const TVellomaCssProperties& c = element->Css();
  CopyStyle(Style, c, kind != TVellomaBoxKind::Text);
  if (kind == TVellomaBoxKind::Text) {
    Style.WhiteSpaceRun = element->IsWhiteSpace();
    // Asked only for runs that are not white space.
    if (!Style.WhiteSpaceRun) Ideograph = element->IsLineBreakIdeograph();
    return;  // a run's style is a copy of its parent's, float and position included
  }
  Floated = c.Float != 0;
  OutOfFlow = c.Position == cpAbsolute || c.Position == cpFixed;
  if (c.Display == cdTableCell)
    VellomaReadCellSpans(*this);
}

// The delete stands here, where the box type is complete. Deleting the root also frees its
// descendants, since each box owns its children.
void TVellomaRenderTreeDeleter::operator()(TVellomaRenderItem* tree) const { delete tree; }

// Takes ownership of a non-null child and returns a plain pointer to it. The pointer stays valid
// when the list grows, because only the owning pointers are moved.
TVellomaRenderItem* TVellomaRenderItem::AddChild(std::unique_ptr<TVellomaRenderItem> child) {
  child->Parent = this;
  Children.push_back(std::move(child));
  return Children.back().get();
}

// The size stops at zero when borders and padding exceed the box: a width of 10 with 8 of padding
// on each side gives 0, not -6.
TVellomaPosition TVellomaRenderItem::ContentBox() const {
  TVellomaPosition p;
  p.Init(Pos.X + Borders.Left + Paddings.Left, Pos.Y + Borders.Top + Paddings.Top,
         std::max(0.0f, Pos.Width - Borders.Horizontal() - Paddings.Horizontal()),
         std::max(0.0f, Pos.Height - Borders.Vertical() - Paddings.Vertical()));
  return p;
}

// Negative margins make this box smaller than the border box, but not below zero: a width of 100
// with margins of -60 on both sides gives 0.
TVellomaPosition TVellomaRenderItem::MarginBox() const {
  TVellomaPosition p;
  p.Init(Pos.X - Margins.Left, Pos.Y - Margins.Top, std::max(0.0f, Pos.Width + Margins.Horizontal()),
         std::max(0.0f, Pos.Height + Margins.Vertical()));
  return p;
}

void TVellomaRenderItem::MoveOwnBoxes(float dx, float dy) {
  Pos.X += dx;
  Pos.Y += dy;
  // The baseline is an absolute vertical position, so it follows dy only.
  if (HasBaseline)
    Baseline += dy;
  if (Kind == TVellomaBoxKind::Inline)  // the only boxes with fragments
    for (auto& f : Fragments) {
      f.X += dx;
      f.Y += dy;
    }
}

void TVellomaRenderItem::Shift(float dx, float dy) {
  if (dx == 0 && dy == 0)
    return;
  MoveOwnBoxes(dx, dy);
  for (auto& c : Children)
    c->Shift(dx, dy);
}

// Moves this box at once but leaves its descendants where they were. The distance owed to them
// adds up over calls in ContentDx and ContentDy, so until it is applied their positions are out of
// step with this box.
void TVellomaRenderItem::ShiftDeferred(float dx, float dy) {
  if (dx == 0 && dy == 0)
    return;
  MoveOwnBoxes(dx, dy);
  ContentDx += dx;
  ContentDy += dy;
}

// An inline box can be split over several lines and returns its fragments, possibly none; another
// kind returns exactly one rectangle.
std::vector<TVellomaPosition> TVellomaRenderItem::Boxes() const {
  if (Kind == TVellomaBoxKind::Inline)
    return Fragments;
  return {Pos};
}

float VellomaLayoutDocument(TVellomaRenderItem& root, float width, float viewportHeight) {
  TLayout layout;
  layout.Container = root.Element ? root.Element->Document()->Container() : nullptr;
  layout.SpaceWidths.Container = layout.Container;
  layout.ViewportHeight = viewportHeight;
  layout.Document = root.Element ? root.Element->Document() : nullptr;
  width = VellomaFiniteLength(width);
  // Must precede the block layout, whose start position uses the root's top margin.
  ResolveEdges(root, width);
  const float content = layout.LayoutBlock(root, 0, root.Margins.Top, width, nullptr, -1, VellomaFiniteLength(viewportHeight));
  // Runs after the flow, which has by then collected the out-of-flow boxes and sized the boxes
  // around them.
  layout.LayoutPositioned(width);
  // Summed in double and passed through VellomaFiniteLength, as the layout's other outside values
  // are.
  return VellomaFiniteLength(double(content) + root.Margins.Horizontal() + root.Borders.Horizontal() +
                             root.Paddings.Horizontal());
}

float VellomaBoxLength(const TVellomaRenderItem& box, TVellomaBoxLengthId id, float base) {
  return Len(BoxLen(box, id), base);
}

void VellomaShiftRelative(TVellomaRenderItem& box, float cbWidth, float cbHeight) {
  if (!box.Element || box.Style.Position != cpRelative)
    return;
  const TLen left = BoxLen(box, blLeft), right = BoxLen(box, blRight), top = BoxLen(box, blTop), bottom = BoxLen(box, blBottom);
  // A percentage of an indefinite height is auto (CSS 2.2 9.3.2).
  const auto set = [cbHeight](TLen l, bool vertical) { return !IsAuto(l) && !(vertical && cbHeight < 0 && l.Relative()); };
  // Left wins over right, and right counts in the opposite direction: left 10 with right 30 moves
  // by 10, right 30 alone by -30. Top and bottom work alike.
  const float dx = set(left, false) ? Len(left, cbWidth) : (set(right, false) ? -Len(right, cbWidth) : 0);
  const float dy = set(top, true) ? Len(top, cbHeight) : (set(bottom, true) ? -Len(bottom, cbHeight) : 0);
  box.Shift(dx, dy);
}
// A point that hits nothing yields the root's element, which is null for a root without one.
TVellomaElement* VellomaElementAtPoint(TVellomaRenderItem& root, float x, float y) {
  if (TVellomaElement* e = root.ElementAtPointByZIndex(x, y, x, y))
    return e;
  return root.Element;
}

} // namespace lorimand

/*
 * Paints a tree of render boxes in CSS stacking order and finds the element under a point by
 * walking that order backwards. CollectLayers lifts positioned and translucent boxes out of the
 * flow and groups them by z-index. TPainter draws the negative layers, then the flow in three
 * passes, then the zero and positive layers; THitTester asks the same groups last drawn first. A
 * change to the order or the clipping in one class therefore needs its counterpart in the other,
 * or clicks will land on something else than what is seen. The member functions at the end start
 * these walks.
 */
#include "Velloma/Velloma.Painting.h"

#include "Velloma/Velloma.Container.h"
#include "Velloma/Velloma.CssProperties.h"
#include "Velloma/Velloma.Document.h"
#include "Velloma/Velloma.Element.h"

#include <algorithm>
#include <vector>

namespace lorimand {

namespace {

// Render trees are built at most a few thousand levels deep; the walks stop there
// instead of exhausting the stack on a tree that is not.
constexpr int kMaxDepth = 4500;

// Each phase is a separate walk over the whole flow, not a step per box. That lets a float cover
// the background of a block that follows it, while the text of that block still comes out over the
// float.
enum class TPhase { Blocks, Floats, Inlines };

bool IsLeaf(const TVellomaRenderItem& b) { return b.Kind == TVellomaBoxKind::Text || b.Kind == TVellomaBoxKind::Break; }

// Asked for each box alone: the children of a hidden box are still walked, since they can be
// visible again. A box without an element counts as visible, so callers that draw test Element as
// well.
bool IsVisible(const TVellomaRenderItem& b) { return !b.Element || b.Element->Css().Visibility == 0; }

// Leaves are left out, so a text or break box stays in the inline phase whatever the style of its
// element says.
bool IsPositioned(const TVellomaRenderItem& b) {
  return b.Element && !IsLeaf(b) && b.Element->Css().Position != cpStatic;
}

// Painted outside the flow of its parent: positioned, or a layer of its own.
bool IsLayered(const TVellomaRenderItem& b) {
  return b.Element && !IsLeaf(b) && (b.Element->Css().Position != cpStatic || b.Element->Css().Opacity < 1);
}

bool IsStackingContext(const TVellomaRenderItem& b) {
  if (!IsLayered(b))
    return false;
  const TVellomaCssProperties& c = b.Element->Css();
  // Position relative with z-index auto is layered but makes no context; the same box with z-index
  // 0 does, as does a static box with opacity 0.5.
  return c.Opacity < 1 || c.Position == cpFixed || !c.ZIndexLength.IsPredefined();
}

// z-index counts for positioned boxes only, so a static box that is layered by its opacity sorts
// as 0.
int32_t ZOf(const TVellomaRenderItem& b) {
  return IsPositioned(b) ? b.Element->Css().ZIndex() : 0;
}

bool IsFloating(const TVellomaRenderItem& b) { return b.Element && !IsLeaf(b) && b.Element->Css().Float != 0; }

bool IsInlineLevel(const TVellomaRenderItem& b) { return b.Kind == TVellomaBoxKind::Inline || IsLeaf(b); }

// The root's overflow and (while the root's is visible) the body's belong to the
// viewport, and inline boxes never clip.
bool ClipsContent(const TVellomaRenderItem& b) {
  if (!b.Element || (b.Kind != TVellomaBoxKind::Block && b.Kind != TVellomaBoxKind::InlineContext))
    return false;
  const TVellomaElement& e = *b.Element;
  if (e.Css().Overflow == 0 || e.IsRoot())
    return false;
  if (e.IsBody() && e.Parent() && e.Parent()->IsRoot() && e.Parent()->Css().Overflow == 0)
    return false;
  return true;
}

// CSS Overflow 3: overflow clips to the padding box, its corners rounded by the
// inner border radii.
TVellomaPosition ClipBoxOf(const TVellomaRenderItem& b, float x, float y) {
  TVellomaPosition p;
  // Pos is the border box, so the borders come off each side: X = 10 and Width = 100 with 2 px
  // borders and an offset x of 5 give a clip from 17, 96 wide. Borders wider than the box give an
  // empty clip, not a negative size.
  p.Init(b.Pos.X + b.Borders.Left + x, b.Pos.Y + b.Borders.Top + y, std::max(0.0f, b.Pos.Width - b.Borders.Horizontal()),
         std::max(0.0f, b.Pos.Height - b.Borders.Vertical()));
  return p;
}

TVellomaBorderRadii ClipRadiiOf(const TVellomaRenderItem& b) {
  TVellomaBorderRadii r;
  // The radii are worked out against the full border box first and reduced by the borders after;
  // the other order would resolve them against the wrong size.
  r.Calc(b.Element->Css().Borders.Radius, b.Pos.Width, b.Pos.Height);
  TVellomaMargins m;
  m.Left = b.Borders.Left;
  m.Right = b.Borders.Right;
  m.Top = b.Borders.Top;
  m.Bottom = b.Borders.Bottom;
  r.Shrink(m);
  return r;
}

// The point lies in the rectangle and, near a rounded corner, inside the corner's
// ellipse (CSS Backgrounds 3 5.3: rounded corners also bound hit testing).
bool IsInRoundedBox(const TVellomaPosition& p, const TVellomaBorderRadii& r, float x, float y) {
  if (!p.IsPointInside(x, y))
    return false;
  // Tells whether a point is beyond the corner's ellipse. With a radius of 10 at the origin, pixel
  // (1, 1) has its centre at 1.5, so dx = dy = -0.85 and the sum 1.445 is outside; pixel (4, 4)
  // gives 0.605 and is inside. A zero radius is a square corner, which cuts off nothing and must
  // not reach the division.
  const auto outside = [](double px, double py, double cx, double cy, double rx, double ry) {
    if (rx <= 0 || ry <= 0)
      return false;
    const double dx = (px - cx) / rx, dy = (py - cy) / ry;
    return dx * dx + dy * dy > 1;
  };
  const double px = x + 0.5, py = y + 0.5;  // the centre of the pixel asked about
  const double l = p.X, t = p.Y, rt = p.Right(), b = p.Bottom();
  if (px < l + r.TopLeftX && py < t + r.TopLeftY && outside(px, py, l + r.TopLeftX, t + r.TopLeftY, r.TopLeftX, r.TopLeftY))
    return false;
  if (px > rt - r.TopRightX && py < t + r.TopRightY &&
      outside(px, py, rt - r.TopRightX, t + r.TopRightY, r.TopRightX, r.TopRightY))
    return false;
  if (px > rt - r.BottomRightX && py > b - r.BottomRightY &&
      outside(px, py, rt - r.BottomRightX, b - r.BottomRightY, r.BottomRightX, r.BottomRightY))
    return false;
  if (px < l + r.BottomLeftX && py > b - r.BottomLeftY &&
      outside(px, py, l + r.BottomLeftX, b - r.BottomLeftY, r.BottomLeftX, r.BottomLeftY))
    return false;
  return true;
}

bool IsInBox(const TVellomaRenderItem& b, float x, float y) {
  // An inline box is tested by its fragments, so the space beside a short line of a wrapped link
  // does not count as the link.
  if (b.Kind == TVellomaBoxKind::Inline) {
    for (const TVellomaPosition& f : b.Fragments)
      if (f.IsPointInside(x, y))
        return true;
    return false;
  }
  if (!b.Element || IsLeaf(b))
    return b.Pos.IsPointInside(x, y);
  TVellomaBorderRadii r;
  r.Calc(b.Element->Css().Borders.Radius, b.Pos.Width, b.Pos.Height);
  return IsInRoundedBox(b.Pos, r, x, y);
}

// The point lies inside the clip the box sets for its content.
bool IsInClip(const TVellomaRenderItem& b, float x, float y) {
  return IsInRoundedBox(ClipBoxOf(b, 0, 0), ClipRadiiOf(b), x, y);
}

// A hit on text is reported as the nearest enclosing box that has an element and is no leaf; null
// if there is none up to the root.
TVellomaElement* ElementOf(const TVellomaRenderItem* b) {
  while (b && (!b->Element || IsLeaf(*b)))
    b = b->Parent;
  return b ? b->Element : nullptr;
}

// The layered boxes a stacking context paints after (negative) or over its flow.
struct TLayers {
  std::vector<TVellomaRenderItem*> Negative, Zero, Positive;
};

void CollectLayers(TVellomaRenderItem& box, TLayers& layers, int depth) {
  if (depth > kMaxDepth)
    return;
  for (auto& cp : box.Children) {
    TVellomaRenderItem& c = *cp;
    if (!IsLayered(c)) {
      CollectLayers(c, layers, depth + 1);
      continue;
    }
    if (!IsStackingContext(c)) {
      // z-index auto: painted in tree order with the zero layer; what it holds that
      // is positioned belongs to this stacking context.
      layers.Zero.push_back(&c);
      // The box was pushed before this descent, so Zero stays in tree order with parents ahead of
      // what they hold.
      CollectLayers(c, layers, depth + 1);
      continue;
    }
    // A stacking context is not descended into: its own layers are collected when Context runs on
    // it, and so cannot mix with the ones here.
    const int32_t z = ZOf(c);
    (z < 0 ? layers.Negative : z > 0 ? layers.Positive : layers.Zero).push_back(&c);
  }
  const auto byZ = [](const TVellomaRenderItem* a, const TVellomaRenderItem* b) { return ZOf(*a) < ZOf(*b); };
  // Only the outermost call sorts, once the lists are complete. The sort must be stable, as boxes
  // of equal z-index keep tree order: 2, 1, 2 becomes 1, 2, 2 with the earlier 2 still first. Zero
  // holds nothing but zeros and needs no sort.
  if (depth == 0) {
    std::stable_sort(layers.Negative.begin(), layers.Negative.end(), byZ);
    std::stable_sort(layers.Positive.begin(), layers.Positive.end(), byZ);
  }
}

// The boxes between a layered box and its stacking context that clip it: those at or
// above its containing block (none for a fixed box), outermost first.
std::vector<const TVellomaRenderItem*> ClipChain(const TVellomaRenderItem& item, const TVellomaRenderItem& context) {
  std::vector<const TVellomaRenderItem*> chain;
  const int32_t position = item.Element ? item.Element->Css().Position : cpStatic;
  if (position == cpFixed)
    return chain;
  // An absolute box escapes the clips below its containing block, the nearest positioned ancestor.
  // Inside a static clipping box within a relative clipping box, only the relative one clips it.
  // For other positions each clipping ancestor counts from the parent up.
  bool reachedContainingBlock = position != cpAbsolute;
  int guard = 0;
  // Stops short of the context, whose own clip Context has already set or tested.
  for (const TVellomaRenderItem* p = item.Parent; p && p != &context && guard < kMaxDepth; p = p->Parent, ++guard) {
    if (!reachedContainingBlock && IsPositioned(*p))
      reachedContainingBlock = true;
    if (reachedContainingBlock && ClipsContent(*p))
      chain.push_back(p);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

// The second search also accepts the element of a leaf, which ElementOf passes over. Null is a
// valid result: the painter then draws without clips and opacity layers.
TVellomaContainer* ContainerOf(const TVellomaRenderItem& box) {
  const TVellomaElement* e = ElementOf(&box);
  if (!e)
    for (const TVellomaRenderItem* b = &box; b && !e; b = b->Parent)
      e = b->Element;
  return e && e->Document() ? e->Document()->Container() : nullptr;
}

// The offset x, y is handed down unchanged, because box positions are not relative to the parent;
// only a fixed box replaces it.
class TPainter {
public:
  TPainter(uintptr_t dc, const TVellomaPosition* clip, TVellomaContainer* container)
      : Dc(dc), Clip(clip), C(container) {}

  void Whole(TVellomaRenderItem& b, float x, float y, int depth) {
    // The box itself is drawn before Context sets its clip, so its overflow does not cut its own
    // border, and its background lies under even the negative layers.
    if (IsVisible(b) && b.Element)
      b.Element->Draw(Dc, x, y, Clip, &b);
    Context(b, x, y, depth + 1);
  }

  void Context(TVellomaRenderItem& s, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return;
    const bool clip = ClipsContent(s) && C;
    // The clip covers the layers as well as the flow. It must be taken off by exactly one DelClip,
    // so no return may come between the two.
    if (clip)
      C->SetClip(ClipBoxOf(s, x, y), ClipRadiiOf(s));
    TLayers layers;
    CollectLayers(s, layers, 0);
    for (TVellomaRenderItem* b : layers.Negative)
      Layered(*b, s, x, y, depth);
    Flow(s, TPhase::Blocks, x, y, depth);
    Flow(s, TPhase::Floats, x, y, depth);
    Flow(s, TPhase::Inlines, x, y, depth);
    for (TVellomaRenderItem* b : layers.Zero)
      Layered(*b, s, x, y, depth);
    for (TVellomaRenderItem* b : layers.Positive)
      Layered(*b, s, x, y, depth);
    if (clip)
      C->DelClip();
  }

  // Floats, inline-blocks and boxes with z-index auto: as if they made a stacking
  // context, without their layered descendants.
  void Pseudo(TVellomaRenderItem& b, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return;
    if (IsVisible(b) && b.Element)
      b.Element->Draw(Dc, x, y, Clip, &b);
    PseudoContent(b, x, y, depth);
  }

  void PseudoContent(TVellomaRenderItem& b, float x, float y, int depth) {
    const bool clip = ClipsContent(b) && C;
    if (clip)
      C->SetClip(ClipBoxOf(b, x, y), ClipRadiiOf(b));
    Flow(b, TPhase::Blocks, x, y, depth + 1);
    Flow(b, TPhase::Floats, x, y, depth + 1);
    Flow(b, TPhase::Inlines, x, y, depth + 1);
    if (clip)
      C->DelClip();
  }

private:
  uintptr_t Dc;
  const TVellomaPosition* Clip;
  TVellomaContainer* C;

  void Layered(TVellomaRenderItem& b, const TVellomaRenderItem& context, float x, float y, int depth) {
    // A zero offset ties the box to the viewport. With y = -400 a flow box at 410 is drawn at 10,
    // while a fixed box at 10 stays at 10.
    if (b.Element->Css().Position == cpFixed)
      x = y = 0;
    // Layers are drawn outside the Flow walk, where the clips of the ancestors in between are not
    // in force, so they are set again here, one DelClip for each below.
    const auto chain = C ? ClipChain(b, context) : std::vector<const TVellomaRenderItem*>{};
    for (const TVellomaRenderItem* p : chain)
      C->SetClip(ClipBoxOf(*p, x, y), ClipRadiiOf(*p));
    const float opacity = b.Element->Css().Opacity;
    const bool layer = opacity < 1 && C;
    // Pushed inside the clips and popped before them, around the box and its content together.
    if (layer)
      C->PushOpacity(std::max(0.0f, opacity));
    if (IsStackingContext(b))
      Whole(b, x, y, depth + 1);
    else
      Pseudo(b, x, y, depth + 1);
    if (layer)
      C->PopOpacity();
    for (size_t i = 0; i < chain.size(); ++i)
      C->DelClip();
  }

  void Flow(TVellomaRenderItem& box, TPhase phase, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return;
    for (auto& cp : box.Children) {
      TVellomaRenderItem& c = *cp;
      if (IsLayered(c))
        continue;
      // Drawn whole in the one phase it belongs to and skipped in the others, since otherwise it
      // would come out once per walk. Atomic boxes below follow the same rule.
      if (IsFloating(c)) {
        if (phase == TPhase::Floats)
          Pseudo(c, x, y, depth + 1);
        continue;
      }
      if (c.Atomic) {
        if (phase == TPhase::Inlines)
          Pseudo(c, x, y, depth + 1);
        continue;
      }
      if (IsInlineLevel(c)) {
        if (phase == TPhase::Inlines && IsVisible(c) && c.Element)
          c.Element->Draw(Dc, x, y, Clip, &c);
        // Walked in all phases, not only for inlines, because an inline box can hold floats or
        // blocks.
        Flow(c, phase, x, y, depth + 1);
        continue;
      }
      if (phase == TPhase::Blocks && IsVisible(c) && c.Element)
        c.Element->Draw(Dc, x, y, Clip, &c);
      // Set again in each phase, as each is a walk of its own.
      const bool clip = ClipsContent(c) && C;
      if (clip)
        C->SetClip(ClipBoxOf(c, x, y), ClipRadiiOf(c));
      Flow(c, phase, x, y, depth + 1);
      if (clip)
        C->DelClip();
    }
  }
};

// Hit testing: the painting order walked backwards.
class THitTester {
public:
  THitTester(float cx, float cy) : Cx(cx), Cy(cy) {}

  TVellomaElement* Whole(TVellomaRenderItem& b, float x, float y, int depth) {
    // Content lies over the box, so it is asked first. A point on the border fails the clip test
    // in Context but can still hit the box itself.
    if (TVellomaElement* e = Context(b, x, y, depth + 1))
      return e;
    return IsVisible(b) && IsInBox(b, x, y) ? ElementOf(&b) : nullptr;
  }

  TVellomaElement* Context(TVellomaRenderItem& s, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return nullptr;
    if (ClipsContent(s) && !IsInClip(s, x, y))
      return nullptr;
    TLayers layers;
    CollectLayers(s, layers, 0);
    // Counts down with an unsigned index: size 3 visits 2, 1, 0, and an empty list is not entered.
    for (size_t i = layers.Positive.size(); i-- > 0;)
      if (TVellomaElement* e = Layered(*layers.Positive[i], s, x, y, depth))
        return e;
    for (size_t i = layers.Zero.size(); i-- > 0;)
      if (TVellomaElement* e = Layered(*layers.Zero[i], s, x, y, depth))
        return e;
    for (TPhase phase : {TPhase::Inlines, TPhase::Floats, TPhase::Blocks})
      if (TVellomaElement* e = Flow(s, phase, x, y, depth))
        return e;
    for (size_t i = layers.Negative.size(); i-- > 0;)
      if (TVellomaElement* e = Layered(*layers.Negative[i], s, x, y, depth))
        return e;
    return nullptr;
  }

private:
  float Cx, Cy;

  TVellomaElement* Pseudo(TVellomaRenderItem& b, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return nullptr;
    if (!ClipsContent(b) || IsInClip(b, x, y))
      for (TPhase phase : {TPhase::Inlines, TPhase::Floats, TPhase::Blocks})
        if (TVellomaElement* e = Flow(b, phase, x, y, depth + 1))
          return e;
    return IsVisible(b) && IsInBox(b, x, y) ? ElementOf(&b) : nullptr;
  }

  TVellomaElement* Layered(TVellomaRenderItem& b, const TVellomaRenderItem& context, float x, float y, int depth) {
    // Counterpart of the painter's zero offset: a fixed box is tested with the client position.
    if (b.Element->Css().Position == cpFixed) {
      x = Cx;
      y = Cy;
    }
    // Outside one of these clips neither the box nor its content shows, so the search goes on with
    // what lies beneath.
    for (const TVellomaRenderItem* p : ClipChain(b, context))
      if (!IsInClip(*p, x, y))
        return nullptr;
    return IsStackingContext(b) ? Whole(b, x, y, depth + 1) : Pseudo(b, x, y, depth + 1);
  }

  TVellomaElement* Flow(TVellomaRenderItem& box, TPhase phase, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return nullptr;
    for (size_t i = box.Children.size(); i-- > 0;) {
      TVellomaRenderItem& c = *box.Children[i];
      if (IsLayered(c))
        continue;
      if (IsFloating(c)) {
        if (phase == TPhase::Floats)
          if (TVellomaElement* e = Pseudo(c, x, y, depth + 1))
            return e;
        continue;
      }
      if (c.Atomic) {
        if (phase == TPhase::Inlines)
          if (TVellomaElement* e = Pseudo(c, x, y, depth + 1))
            return e;
        continue;
      }
      if (IsInlineLevel(c)) {
        if (TVellomaElement* e = Flow(c, phase, x, y, depth + 1))
          return e;
        // Children came first, as they are drawn over their inline parent. A line break is no
        // target of its own; the search goes on past it.
        if (phase == TPhase::Inlines && c.Kind != TVellomaBoxKind::Break && IsVisible(c) && IsInBox(c, x, y))
          return ElementOf(&c);
        continue;
      }
      // Outside the clip only the content is passed over; the box's own border can still be hit
      // below.
      if (!ClipsContent(c) || IsInClip(c, x, y))
        if (TVellomaElement* e = Flow(c, phase, x, y, depth + 1))
          return e;
      if (phase == TPhase::Blocks && c.Element && IsVisible(c) && IsInBox(c, x, y))
        return c.Element;
    }
    return nullptr;
  }
};

void Extend(TVellomaSizeF& extent, const TVellomaPosition& p) {
  extent.Width = std::max(extent.Width, p.Right());
  extent.Height = std::max(extent.Height, p.Bottom());
}

void ContentExtent(const TVellomaRenderItem& b, TVellomaSizeF& extent, int depth) {
  if (depth > kMaxDepth)
    return;
  // Also leaves out what the fixed box holds.
  if (b.Element && !IsLeaf(b) && b.Element->Css().Position == cpFixed)
    return;  // stays in the viewport whatever the document's size
  if (b.Kind == TVellomaBoxKind::Inline) {
    for (const TVellomaPosition& f : b.Fragments)
      Extend(extent, f);
  } else {
    Extend(extent, IsLeaf(b) ? b.Pos : b.MarginBox());
  }
  // The box itself has been counted, but what it clips cannot make the document larger.
  if (ClipsContent(b))
    return;
  for (const auto& c : b.Children)
    ContentExtent(*c, extent, depth + 1);
}

} // namespace

void TVellomaRenderItem::DrawStackingContext(uintptr_t dc, float x, float y, const TVellomaPosition* clip,
                                             bool withPositioned) {
  // Both branches draw the content only, not the box itself; VellomaPaintBoxWhole below includes
  // it. Without withPositioned the layered descendants are left out.
  TPainter painter(dc, clip, ContainerOf(*this));
  if (withPositioned)
    painter.Context(*this, x, y, 0);
  else
    painter.PseudoContent(*this, x, y, 0);
}

void VellomaPaintBoxWhole(TVellomaRenderItem& box, uintptr_t dc, float x, float y, const TVellomaPosition* clip) {
  TPainter painter(dc, clip, ContainerOf(box));
  painter.Whole(box, x, y, 0);
}

TVellomaElement* TVellomaRenderItem::ElementAtPointByZIndex(float x, float y, float clientX, float clientY) {
  THitTester hit(clientX, clientY);
  return hit.Whole(*this, x, y, 0);
}

void TVellomaRenderItem::CalcContentExtent(TVellomaSizeF& extent) const { ContentExtent(*this, extent, 0); }

} // namespace lorimand

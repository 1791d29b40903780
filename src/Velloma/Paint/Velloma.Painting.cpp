#include "Velloma/Paint/Velloma.Painting.h"

#include "Velloma/Paint/Velloma.BoxPainter.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.Element.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace lorimand {

namespace {

// Render trees are built at most a few thousand levels deep; the walks stop there
// instead of exhausting the stack on a tree that is not.
constexpr int kMaxDepth = 4500;

enum class TPhase { Blocks, Floats, Inlines };

bool IsLeaf(const TVellomaRenderItem& b) { return b.Kind == TVellomaBoxKind::Text || b.Kind == TVellomaBoxKind::Break; }

bool IsFlexOrGridContainer(const TVellomaRenderItem& b) {
  if (!b.Element || b.Kind != TVellomaBoxKind::Block)
    return false;
  const int32_t d = b.Style.Display;
  return d == cdFlex || d == cdInlineFlex || d == cdGrid || d == cdInlineGrid;
}

// A flex or grid item: painted as an inline-block is (atomically), and a z-index
// other than auto makes it a stacking context even when it is not positioned (CSS
// Flexbox 1 5.4, CSS Grid 1 9.1).
bool IsItem(const TVellomaRenderItem& b) {
  return b.Parent && b.Kind != TVellomaBoxKind::Text && b.Kind != TVellomaBoxKind::Break &&
         IsFlexOrGridContainer(*b.Parent);
}

bool IsZIndexedItem(const TVellomaRenderItem& b) {
  return b.Element && IsItem(b) && !b.Style.ZIndexAuto;
}

// The children of a box in painting order: order-modified document order in a flex or
// grid container (items with a lower order first, document order among equals).
// Answers false when that is plain document order (scratch is not filled).
bool OrderedChildren(const TVellomaRenderItem& box, std::vector<TVellomaRenderItem*>& scratch) {
  if (!IsFlexOrGridContainer(box))
    return false;
  const auto orderOf = [](const TVellomaRenderItem* c) { return c->Element ? c->Element->Css().Order : 0; };
  bool any = false;
  for (const auto& c : box.Children)
    any = any || orderOf(c.get()) != 0;
  if (!any)
    return false;
  scratch.clear();
  for (const auto& c : box.Children)
    scratch.push_back(c.get());
  std::stable_sort(scratch.begin(), scratch.end(),
                   [&](const TVellomaRenderItem* a, const TVellomaRenderItem* b) { return orderOf(a) < orderOf(b); });
  return true;
}

bool IsVisible(const TVellomaRenderItem& b) { return !b.Element || b.Style.Visibility == 0; }

bool IsPositioned(const TVellomaRenderItem& b) {
  return b.Element && !IsLeaf(b) && b.Style.Position != cpStatic;
}

// Painted outside the flow of its parent: positioned, or a layer of its own.
bool IsLayered(const TVellomaRenderItem& b) {
  return b.Element && !IsLeaf(b) &&
         (b.Style.Position != cpStatic || b.Style.Opacity < 1 || IsZIndexedItem(b));
}

bool IsStackingContext(const TVellomaRenderItem& b) {
  if (!IsLayered(b))
    return false;
  const TVellomaBoxStyle& c = b.Style;
  return c.Opacity < 1 || c.Position == cpFixed || !c.ZIndexAuto;
}

int32_t ZOf(const TVellomaRenderItem& b) {
  return IsPositioned(b) || IsZIndexedItem(b) ? b.Element->Css().ZIndex() : 0;
}

bool IsFloating(const TVellomaRenderItem& b) { return b.Element && !IsLeaf(b) && b.Style.Float != 0; }

// Rows and row groups are never the element at a point of their own: a point between
// cells answers the table.
bool IsTableRowOrGroup(const TVellomaRenderItem& b) {
  if (!b.Element)
    return false;
  const int32_t d = b.Style.Display;
  return d == cdTableRow || d == cdTableRowGroup || d == cdTableHeaderGroup || d == cdTableFooterGroup;
}

bool IsInlineLevel(const TVellomaRenderItem& b) { return b.Kind == TVellomaBoxKind::Inline || IsLeaf(b); }

// The root's overflow and (while the root's is visible) the body's belong to the
// viewport, and inline boxes never clip.
bool ClipsContent(const TVellomaRenderItem& b) {
  if (!b.Element || (b.Kind != TVellomaBoxKind::Block && b.Kind != TVellomaBoxKind::InlineContext))
    return false;
  const TVellomaElement& e = *b.Element;
  if (b.Style.Overflow == 0 || e.IsRoot())
    return false;
  if (e.IsBody() && e.Parent() && e.Parent()->IsRoot() && e.Parent()->Css().Overflow == 0)
    return false;
  return true;
}

// CSS Overflow 3: overflow clips to the padding box, its corners rounded by the
// inner border radii.
TVellomaPosition ClipBoxOf(const TVellomaRenderItem& b, float x, float y) {
  TVellomaPosition p;
  p.Init(b.Pos.X + b.Borders.Left + x, b.Pos.Y + b.Borders.Top + y, std::max(0.0f, b.Pos.Width - b.Borders.Horizontal()),
         std::max(0.0f, b.Pos.Height - b.Borders.Vertical()));
  return p;
}

TVellomaBorderRadii ClipRadiiOf(const TVellomaRenderItem& b) {
  TVellomaBorderRadii r;
  r.Calc(b.Element->Css().Borders.Radius, b.Pos.Width, b.Pos.Height);
  TVellomaMargins m;
  m.Left = b.Borders.Left;
  m.Right = b.Borders.Right;
  m.Top = b.Borders.Top;
  m.Bottom = b.Borders.Bottom;
  r.Shrink(m);
  return r;
}

// The offsets a scrolling box moves its content by (0 for any other box).
float ScrollXOf(const TVellomaRenderItem& b) { return b.ScrollView ? b.ScrollView->ScrollX() : 0; }
float ScrollYOf(const TVellomaRenderItem& b) { return b.ScrollView ? b.ScrollView->ScrollY() : 0; }

// The point lies in the rectangle and, near a rounded corner, inside the corner's
// ellipse (CSS Backgrounds 3 5.3: rounded corners also bound hit testing).
bool IsInRoundedBox(const TVellomaPosition& p, const TVellomaBorderRadii& r, float x, float y) {
  if (!p.IsPointInside(x, y))
    return false;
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

// An inline box that holds blocks: the point lies in one of its line fragments
// (blocks false), or in one of the lines its blocks take (blocks true).
bool IsInFragments(const TVellomaRenderItem& b, float x, float y, bool blocks) {
  const size_t lines = b.Fragments.size() - std::min<size_t>(b.BlockFragments, b.Fragments.size());
  for (size_t i = blocks ? lines : 0; i < (blocks ? b.Fragments.size() : lines); ++i)
    if (b.Fragments[i].IsPointInside(x, y))
      return true;
  return false;
}

// The point lies inside the clip the box sets for its content.
bool IsInClip(const TVellomaRenderItem& b, float x, float y) {
  return IsInRoundedBox(ClipBoxOf(b, 0, 0), ClipRadiiOf(b), x, y);
}

TVellomaElement* ElementOf(const TVellomaRenderItem* b) {
  while (b && (!b->Element || IsLeaf(*b)))
    b = b->Parent;
  return b ? b->Element : nullptr;
}

// The layered boxes a stacking context paints after (negative) or over its flow.
struct TLayers {
  std::vector<TVellomaRenderItem*> Negative, Zero, Positive;
};

// Where the caller looks: the subtrees whose paint bounds (which hold everything
// painted in them, positioned descendants included) lie elsewhere hold no layer it
// needs. Either a point or an area, both in the coordinates the boxes are painted at
// less the offset.
struct TLayerFilter {
  float X = 0, Y = 0;
  const TVellomaPosition* Area = nullptr;
  float Dx = 0, Dy = 0;
  bool Misses(const TVellomaRenderItem& b) const {
    if (!b.HasPaintBounds || (b.Element && !IsLeaf(b) && b.Element->Css().Position == cpFixed))
      return false;
    if (!Area)
      return !b.PaintBounds.IsPointInside(X, Y);
    TVellomaPosition p = b.PaintBounds;
    p.X += Dx;
    p.Y += Dy;
    return !p.DoesIntersect(*Area);
  }
};

// filter: skip subtrees that cannot matter (null: collect all). Below a box that clips
// its content (and may scroll it) the bounds are not used.
void CollectLayers(TVellomaRenderItem& box, TLayers& layers, int depth, const TLayerFilter* filter = nullptr) {
  if (depth > kMaxDepth)
    return;
  std::vector<TVellomaRenderItem*> ordered;
  const bool reordered = OrderedChildren(box, ordered);
  for (size_t i = 0; i < box.Children.size(); ++i) {
    TVellomaRenderItem& c = reordered ? *ordered[i] : *box.Children[i];
    if (filter && filter->Misses(c))
      continue;
    const TLayerFilter* inner = ClipsContent(c) ? nullptr : filter;
    if (!IsLayered(c)) {
      CollectLayers(c, layers, depth + 1, inner);
      continue;
    }
    if (!IsStackingContext(c)) {
      // z-index auto: painted in tree order with the zero layer; what it holds that
      // is positioned belongs to this stacking context.
      layers.Zero.push_back(&c);
      CollectLayers(c, layers, depth + 1, inner);
      continue;
    }
    const int32_t z = ZOf(c);
    (z < 0 ? layers.Negative : z > 0 ? layers.Positive : layers.Zero).push_back(&c);
  }
  const auto byZ = [](const TVellomaRenderItem* a, const TVellomaRenderItem* b) { return ZOf(*a) < ZOf(*b); };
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
  bool reachedContainingBlock = position != cpAbsolute;
  int guard = 0;
  for (const TVellomaRenderItem* p = item.Parent; p && p != &context && guard < kMaxDepth; p = p->Parent, ++guard) {
    if (!reachedContainingBlock && IsPositioned(*p))
      reachedContainingBlock = true;
    if (reachedContainingBlock && ClipsContent(*p))
      chain.push_back(p);
  }
  std::reverse(chain.begin(), chain.end());
  return chain;
}

TVellomaContainer* ContainerOf(const TVellomaRenderItem& box) {
  const TVellomaElement* e = ElementOf(&box);
  return e && e->Document() ? e->Document()->Container() : nullptr;
}

class TPainter {
public:
  TPainter(uintptr_t dc, const TVellomaPosition* clip, TVellomaContainer* container)
      : Dc(dc), Clip(clip), C(container) {}

  void Whole(TVellomaRenderItem& b, float x, float y, int depth) {
    if (IsVisible(b) && b.Element)
      b.Element->Draw(Dc, x, y, Clip, &b);
    Context(b, x, y, depth + 1, true);
  }

  // ownOutline: the context's own box has been painted by the caller and its outline
  // belongs to this context's outline phase.
  void Context(TVellomaRenderItem& s, float x, float y, int depth, bool ownOutline) {
    if (depth > kMaxDepth)
      return;
    // CSS 2.2 Appendix E step 10: the outlines of the boxes this context paints come
    // after everything else in it, each under the clips it was painted under.
    std::vector<TOutline> outlines;
    std::vector<TOutline>* outerOutlines = Outlines;
    const size_t outerBase = OutlineClipBase;
    Outlines = &outlines;
    OutlineClipBase = ClipStack.size();
    if (ownOutline)
      NoteOutline(s, x, y);
    const bool clip = ClipsContent(s) && C;
    if (clip)
      PushClip(ClipBoxOf(s, x, y), ClipRadiiOf(s));
    const bool cull = Cull;
    Cull = Cull && !ClipsContent(s);
    // A scrolling box moves all it holds (a fixed box goes back to the viewport).
    x -= ScrollXOf(s);
    y -= ScrollYOf(s);
    TLayers layers;
    TLayerFilter filter;
    filter.Area = Clip;
    filter.Dx = x;
    filter.Dy = y;
    CollectLayers(s, layers, 0, Clip && Cull ? &filter : nullptr);
    for (TVellomaRenderItem* b : layers.Negative)
      Layered(*b, s, x, y, depth);
    Flow(s, TPhase::Blocks, x, y, depth);
    Flow(s, TPhase::Floats, x, y, depth);
    Flow(s, TPhase::Inlines, x, y, depth);
    for (TVellomaRenderItem* b : layers.Zero)
      Layered(*b, s, x, y, depth);
    for (TVellomaRenderItem* b : layers.Positive)
      Layered(*b, s, x, y, depth);
    Cull = cull;
    if (clip)
      PopClip();
    Outlines = outerOutlines;
    OutlineClipBase = outerBase;
    if (C)
      for (const TOutline& o : outlines) {
        for (const TClipEntry& c : o.Clips)
          C->SetClip(c.Box, c.Radii);
        VellomaDrawOutline(*C, Dc, *o.Box, o.X, o.Y);
        for (size_t i = 0; i < o.Clips.size(); ++i)
          C->DelClip();
      }
  }

  // Floats, inline-blocks and boxes with z-index auto: as if they made a stacking
  // context, without their layered descendants.
  void Pseudo(TVellomaRenderItem& b, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return;
    if (IsVisible(b) && b.Element) {
      b.Element->Draw(Dc, x, y, Clip, &b);
      NoteOutline(b, x, y);
    }
    PseudoContent(b, x, y, depth);
  }

  void PseudoContent(TVellomaRenderItem& b, float x, float y, int depth) {
    const bool clip = ClipsContent(b) && C;
    if (clip)
      PushClip(ClipBoxOf(b, x, y), ClipRadiiOf(b));
    const bool cull = !ClipsContent(b);
    x -= ScrollXOf(b);
    y -= ScrollYOf(b);
    Flow(b, TPhase::Blocks, x, y, depth + 1, cull);
    Flow(b, TPhase::Floats, x, y, depth + 1, cull);
    Flow(b, TPhase::Inlines, x, y, depth + 1, cull);
    if (clip)
      PopClip();
  }

private:
  struct TClipEntry {
    TVellomaPosition Box;
    TVellomaBorderRadii Radii;
  };
  struct TOutline {
    const TVellomaRenderItem* Box;
    float X, Y;
    std::vector<TClipEntry> Clips;  // set inside the stacking context when it was noted
  };

  uintptr_t Dc;
  const TVellomaPosition* Clip;
  TVellomaContainer* C;
  // Paint bounds may be trusted: false inside a box that clips its content (its
  // content may be scrolled away from where layout put it).
  bool Cull = true;
  // The clips set so far, outermost first, and the outlines of the stacking context
  // being painted with the number of clips that were set before it began.
  std::vector<TClipEntry> ClipStack;
  std::vector<TOutline>* Outlines = nullptr;
  size_t OutlineClipBase = 0;

  void PushClip(const TVellomaPosition& box, const TVellomaBorderRadii& radii) {
    C->SetClip(box, radii);
    ClipStack.push_back({box, radii});
  }
  void PopClip() {
    C->DelClip();
    ClipStack.pop_back();
  }

  void NoteOutline(const TVellomaRenderItem& b, float x, float y) {
    if (!Outlines || !b.Element || IsLeaf(b) || !IsVisible(b) || b.Element->Css().Outline.Style == bsNone ||
        !(b.Element->Css().Outline.Width.Value() > 0))
      return;
    Outlines->push_back({&b, x, y, std::vector<TClipEntry>(ClipStack.begin() + OutlineClipBase, ClipStack.end())});
  }

  void Layered(TVellomaRenderItem& b, const TVellomaRenderItem& context, float x, float y, int depth) {
    if (b.Element->Css().Position == cpFixed)
      x = y = 0;
    const auto chain = ClipChain(b, context);
    // Outside the repainted area: skipped, unless a clipping (maybe scrolled)
    // ancestor moves it.
    if (Clip && Cull && chain.empty() && b.HasPaintBounds) {
      TVellomaPosition bounds = b.PaintBounds;
      bounds.X += x;
      bounds.Y += y;
      if (!bounds.DoesIntersect(*Clip))
        return;
    }
    if (!C)
      return;
    const bool cull = Cull;
    Cull = Cull && chain.empty();
    // Each box of the chain clips at its own place and moves what it holds by its
    // scroll offsets.
    for (const TVellomaRenderItem* p : chain) {
      PushClip(ClipBoxOf(*p, x, y), ClipRadiiOf(*p));
      x -= ScrollXOf(*p);
      y -= ScrollYOf(*p);
    }
    const float opacity = b.Element->Css().Opacity;
    const bool layer = opacity < 1 && C;
    if (layer)
      C->PushOpacity(std::max(0.0f, opacity));
    if (IsStackingContext(b))
      Whole(b, x, y, depth + 1);
    else
      Pseudo(b, x, y, depth + 1);
    if (layer)
      C->PopOpacity();
    for (size_t i = 0; i < chain.size(); ++i)
      PopClip();
    Cull = cull;
  }

  // cull: the children's paint bounds may be trusted (false inside a box that clips
  // its content, whose children may be scrolled).
  void Flow(TVellomaRenderItem& box, TPhase phase, float x, float y, int depth, bool cull = true) {
    if (depth > kMaxDepth)
      return;
    std::vector<TVellomaRenderItem*> ordered;
    const bool reordered = OrderedChildren(box, ordered);
    for (size_t i = 0; i < box.Children.size(); ++i) {
      TVellomaRenderItem& c = reordered ? *ordered[i] : *box.Children[i];
      if (IsLayered(c))
        continue;
      if (cull && Cull && Clip && c.HasPaintBounds) {
        TVellomaPosition b = c.PaintBounds;
        b.X += x;
        b.Y += y;
        if (!b.DoesIntersect(*Clip))
          continue;
      }
      if (IsFloating(c)) {
        if (phase == TPhase::Floats)
          Pseudo(c, x, y, depth + 1);
        continue;
      }
      if (c.Atomic || IsItem(c)) {
        if (phase == TPhase::Inlines)
          Pseudo(c, x, y, depth + 1);
        continue;
      }
      if (IsInlineLevel(c)) {
        if (phase == TPhase::Inlines && IsVisible(c) && c.Element) {
          c.Element->Draw(Dc, x, y, Clip, &c);
          NoteOutline(c, x, y);
        }
        Flow(c, phase, x, y, depth + 1, cull);
        continue;
      }
      if (phase == TPhase::Blocks && IsVisible(c) && c.Element) {
        c.Element->Draw(Dc, x, y, Clip, &c);
        NoteOutline(c, x, y);
      }
      const bool clip = ClipsContent(c) && C;
      if (clip)
        PushClip(ClipBoxOf(c, x, y), ClipRadiiOf(c));
      Flow(c, phase, x - ScrollXOf(c), y - ScrollYOf(c), depth + 1, cull && !ClipsContent(c));
      if (clip)
        PopClip();
    }
  }
};

// Hit testing: the painting order walked backwards. Subtrees whose paint bounds do not
// hold the point are passed over, as painting passes over those outside the area.
class THitTester {
public:
  THitTester(float cx, float cy) : Cx(cx), Cy(cy) {}

  TVellomaElement* Whole(TVellomaRenderItem& b, float x, float y, int depth) {
    if (TVellomaElement* e = Context(b, x, y, depth + 1))
      return e;
    return IsVisible(b) && IsInBox(b, x, y) ? ElementOf(&b) : nullptr;
  }

  TVellomaElement* Context(TVellomaRenderItem& s, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return nullptr;
    if (ClipsContent(s) && !IsInClip(s, x, y))
      return nullptr;
    const bool cull = Cull;
    Cull = Cull && !ClipsContent(s);
    TVellomaElement* e = ContextLayers(s, x + ScrollXOf(s), y + ScrollYOf(s), depth);
    Cull = cull;
    return e;
  }

private:
  float Cx, Cy;
  // Paint bounds may be trusted: false inside a box that clips its content.
  bool Cull = true;

  bool Misses(const TVellomaRenderItem& b, float x, float y, bool cull) const {
    return cull && Cull && b.HasPaintBounds && !b.PaintBounds.IsPointInside(x, y);
  }

  TVellomaElement* ContextLayers(TVellomaRenderItem& s, float x, float y, int depth) {
    TLayers layers;
    TLayerFilter filter;
    filter.X = x;
    filter.Y = y;
    CollectLayers(s, layers, 0, Cull ? &filter : nullptr);
    for (size_t i = layers.Positive.size(); i-- > 0;)
      if (TVellomaElement* e = Layered(*layers.Positive[i], s, x, y, depth))
        return e;
    for (size_t i = layers.Zero.size(); i-- > 0;)
      if (TVellomaElement* e = Layered(*layers.Zero[i], s, x, y, depth))
        return e;
    for (TPhase phase : {TPhase::Inlines, TPhase::Floats, TPhase::Blocks})
      if (TVellomaElement* e = Flow(s, phase, x, y, depth, true))
        return e;
    for (size_t i = layers.Negative.size(); i-- > 0;)
      if (TVellomaElement* e = Layered(*layers.Negative[i], s, x, y, depth))
        return e;
    return nullptr;
  }

  TVellomaElement* Pseudo(TVellomaRenderItem& b, float x, float y, int depth) {
    if (depth > kMaxDepth)
      return nullptr;
    if (!ClipsContent(b) || IsInClip(b, x, y))
      for (TPhase phase : {TPhase::Inlines, TPhase::Floats, TPhase::Blocks})
        if (TVellomaElement* e = Flow(b, phase, x + ScrollXOf(b), y + ScrollYOf(b), depth + 1, !ClipsContent(b)))
          return e;
    return IsVisible(b) && IsInBox(b, x, y) ? ElementOf(&b) : nullptr;
  }

  TVellomaElement* Layered(TVellomaRenderItem& b, const TVellomaRenderItem& context, float x, float y, int depth) {
    if (b.Element->Css().Position == cpFixed) {
      x = Cx;
      y = Cy;
    }
    const auto chain = ClipChain(b, context);
    if (Misses(b, x, y, chain.empty()))
      return nullptr;
    for (const TVellomaRenderItem* p : chain) {
      if (!IsInClip(*p, x, y))
        return nullptr;
      x += ScrollXOf(*p);
      y += ScrollYOf(*p);
    }
    const bool cull = Cull;
    Cull = Cull && chain.empty();
    TVellomaElement* e = IsStackingContext(b) ? Whole(b, x, y, depth + 1) : Pseudo(b, x, y, depth + 1);
    Cull = cull;
    return e;
  }

  TVellomaElement* Flow(TVellomaRenderItem& box, TPhase phase, float x, float y, int depth, bool cull) {
    if (depth > kMaxDepth)
      return nullptr;
    std::vector<TVellomaRenderItem*> ordered;
    const bool reordered = OrderedChildren(box, ordered);
    for (size_t i = box.Children.size(); i-- > 0;) {
      TVellomaRenderItem& c = reordered ? *ordered[i] : *box.Children[i];
      if (IsLayered(c) || Misses(c, x, y, cull))
        continue;
      if (IsFloating(c)) {
        if (phase == TPhase::Floats)
          if (TVellomaElement* e = Pseudo(c, x, y, depth + 1))
            return e;
        continue;
      }
      if (c.Atomic || IsItem(c)) {
        if (phase == TPhase::Inlines)
          if (TVellomaElement* e = Pseudo(c, x, y, depth + 1))
            return e;
        continue;
      }
      if (IsInlineLevel(c)) {
        if (TVellomaElement* e = Flow(c, phase, x, y, depth + 1, cull))
          return e;
        if (phase == TPhase::Inlines && c.Kind != TVellomaBoxKind::Break && IsVisible(c) &&
            (c.BlockFragments ? IsInFragments(c, x, y, false) : IsInBox(c, x, y)))
          return ElementOf(&c);
        // The lines of the blocks it holds are hit with the blocks, after them.
        if (phase == TPhase::Blocks && c.BlockFragments && IsVisible(c) && IsInFragments(c, x, y, true))
          return ElementOf(&c);
        continue;
      }
      if (!ClipsContent(c) || IsInClip(c, x, y))
        if (TVellomaElement* e = Flow(c, phase, x + ScrollXOf(c), y + ScrollYOf(c), depth + 1, cull && !ClipsContent(c)))
          return e;
      if (phase == TPhase::Blocks && c.Element && IsVisible(c) && !IsTableRowOrGroup(c) && IsInBox(c, x, y))
        return c.Element;
    }
    return nullptr;
  }
};

void Unite(TVellomaPosition& into, const TVellomaPosition& p, bool& any) {
  if (!any) {
    into = p;
    any = true;
    return;
  }
  const float l = std::min(into.X, p.X), t = std::min(into.Y, p.Y);
  const float r = std::max(into.Right(), p.Right()), b = std::max(into.Bottom(), p.Bottom());
  into.Init(l, t, r - l, b - t);
}

// Text decorations may reach below a text box and markers lie left of their list
// item: the bounds are grown to hold them.
constexpr float kDecorationReach = 4;

// What a subtree tells its parent about its paint bounds.
enum : unsigned {
  kEscapes = 1,      // something in it is painted outside its bounds' coordinates: a
                     // fixed box, or bounds that are not finite
  kOutOfFlow = 2,    // it holds an absolute or fixed box (which may escape a clip)
};

void Extend(TVellomaSizeF& extent, const TVellomaPosition& p);
void UpdateScrollView(TVellomaRenderItem& b, const std::vector<TVellomaScrollOffset>& offsets);

// Sets PaintBounds of the box and its descendants: what painting the subtree can touch,
// positioned descendants included. A box whose subtree escapes that (see above) gets
// none, so nothing that holds it is ever skipped.
// Also, when given, grows extent to the right and bottom margin edges of the shown
// boxes (null below a box that clips or inside a fixed box: those keep their content
// in) and makes the scroll views of the boxes, so that a layout ends with one walk.
// On the way it makes the moves layout left to its end (ContentDx, ContentDy): dx and
// dy are those of the box's ancestors.
unsigned ComputePaintBounds(TVellomaRenderItem& b, int depth, TVellomaSizeF* extent = nullptr,
                            const std::vector<TVellomaScrollOffset>* offsets = nullptr, float dx = 0, float dy = 0);

unsigned ComputePaintBounds(TVellomaRenderItem& b, int depth, TVellomaSizeF* extent,
                            const std::vector<TVellomaScrollOffset>* offsets, float dx, float dy) {
  // Most boxes are as they were after the last layout: what is written is written only
  // when it changes, so that the walk leaves their memory clean.
  const auto noBounds = [&b] {
    if (b.HasPaintBounds)
      b.HasPaintBounds = false;
  };
  if (dx != 0 || dy != 0)
    b.MoveOwnBoxes(dx, dy);
  if (b.ContentDx != 0 || b.ContentDy != 0) {
    dx += b.ContentDx;
    dy += b.ContentDy;
    b.ContentDx = b.ContentDy = 0;
  }
  if (depth > kMaxDepth) {
    for (auto& c : b.Children)
      c->Shift(dx, dy);
    noBounds();
    return kEscapes;
  }
  if (extent && b.Element && !IsLeaf(b) && b.Style.Position == cpFixed)
    extent = nullptr;  // stays in the viewport whatever the document's size
  if (extent) {
    if (b.Kind == TVellomaBoxKind::Inline) {
      for (const TVellomaPosition& f : b.Fragments)
        Extend(*extent, f);
    } else {
      Extend(*extent, IsLeaf(b) ? b.Pos : b.MarginBox());
    }
  }
  bool any = false;
  TVellomaPosition r;
  if (b.Kind == TVellomaBoxKind::Inline) {
    for (const TVellomaPosition& f : b.Fragments)
      Unite(r, f, any);
  } else {
    Unite(r, b.Pos, any);
  }
  if (b.Element && !IsLeaf(b) && any) {
    const float reach = b.Style.OutlineReach;
    if (reach > 0) {
      r.X -= reach;
      r.Y -= reach;
      r.Width += 2 * reach;
      r.Height += 2 * reach;
    }
  }
  if (b.Element && !IsLeaf(b) && b.Style.Display == cdListItem) {
    const float reach = std::max(40.0f, 4 * b.Style.FontSize);
    TVellomaPosition m = b.Pos;
    m.X -= reach;
    m.Width += reach;
    Unite(r, m, any);
  }
  // A box that clips keeps what it paints inside; its children may be scrolled, so
  // their own bounds are not used, and an absolute box in it may not be clipped by it.
  const bool clips = ClipsContent(b);
  if (clips)
    extent = nullptr;
  unsigned flags = 0;
  for (size_t i = 0; i < b.Children.size(); ++i) {
    VellomaPrefetchAhead(b.Children, i);
    const auto& c = b.Children[i];
    const unsigned cf = ComputePaintBounds(*c, depth + 1, extent, offsets, dx, dy);
    flags |= cf;
    if (clips && (cf & kOutOfFlow))
      flags |= kEscapes;
    if (!clips && c->HasPaintBounds)
      Unite(r, c->PaintBounds, any);
  }
  // The scroll view measures the descendants where they now are.
  if (offsets)
    UpdateScrollView(b, *offsets);
  const int32_t position = b.Element && !IsLeaf(b) ? int32_t{b.Style.Position} : int32_t{cpStatic};
  if (position == cpAbsolute || position == cpFixed)
    flags |= kOutOfFlow;
  if (!any) {
    noBounds();
    return flags;
  }
  if (!std::isfinite(r.X) || !std::isfinite(r.Y) || !std::isfinite(r.Width) || !std::isfinite(r.Height)) {
    noBounds();
    return flags | kEscapes;
  }
  if (flags & kEscapes) {
    noBounds();
    return flags;
  }
  r.X -= kDecorationReach;
  r.Y -= kDecorationReach;
  r.Width += 2 * kDecorationReach;
  r.Height += 2 * kDecorationReach;
  if (!b.HasPaintBounds || b.PaintBounds.X != r.X || b.PaintBounds.Y != r.Y || b.PaintBounds.Width != r.Width ||
      b.PaintBounds.Height != r.Height) {
    b.PaintBounds = r;
    b.HasPaintBounds = true;
  }
  // A fixed box keeps bounds of its own (it is painted at its viewport place), but its
  // ancestors cannot hold it in theirs.
  return position == cpFixed ? flags | kEscapes : flags;
}

void Extend(TVellomaSizeF& extent, const TVellomaPosition& p) {
  extent.Width = std::max(extent.Width, p.Right());
  extent.Height = std::max(extent.Height, p.Bottom());
}

} // namespace

void TVellomaRenderItem::DrawStackingContext(uintptr_t dc, float x, float y, const TVellomaPosition* clip,
                                             bool withPositioned) {
  TPainter painter(dc, clip, ContainerOf(*this));
  if (withPositioned)
    painter.Context(*this, x, y, 0, true);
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

namespace {

bool CanScroll(const TVellomaRenderItem& b) {
  if (!b.Element || IsLeaf(b) || !ClipsContent(b))
    return false;
  const int32_t o = b.Style.Overflow;
  return o == 2 || o == 3;  // scroll, auto
}

// The box whose scrolling moves this one: its parent, or for an absolute box its
// nearest positioned ancestor; none for a fixed box.
const TVellomaRenderItem* ScrollingParent(const TVellomaRenderItem& b) {
  const int32_t position = b.Element && !IsLeaf(b) ? b.Element->Css().Position : cpStatic;
  if (position == cpFixed)
    return nullptr;
  const TVellomaRenderItem* p = b.Parent;
  if (position == cpAbsolute)
    while (p && !IsPositioned(*p))
      p = p->Parent;
  return p;
}

void Reach(float& right, float& bottom, const TVellomaPosition& p) {
  if (std::isfinite(p.Right()))
    right = std::max(right, p.Right());
  if (std::isfinite(p.Bottom()))
    bottom = std::max(bottom, p.Bottom());
}

// Grows (right, bottom) to the scrollable overflow that the children of b add to the
// scrolling box being measured; positioned: a positioned box lies between b and that
// box (or is one of them), so absolute descendants count.
void ScrollableReach(const TVellomaRenderItem& b, bool positioned, float& right, float& bottom, int depth) {
  if (depth > kMaxDepth)
    return;
  for (const auto& cp : b.Children) {
    const TVellomaRenderItem& c = *cp;
    if (IsLeaf(c)) {
      Reach(right, bottom, c.Pos);
      continue;
    }
    const int32_t position = c.Element ? c.Element->Css().Position : cpStatic;
    if (position == cpFixed || (position == cpAbsolute && !positioned))
      continue;
    if (c.Element && c.Element->Css().Display == cdNone)
      continue;
    for (const TVellomaPosition& f : c.Boxes())
      Reach(right, bottom, f);
    if (!ClipsContent(c))
      ScrollableReach(c, positioned || IsPositioned(c), right, bottom, depth + 1);
  }
}

// Makes (or drops) the scroll view of one box.
void UpdateScrollView(TVellomaRenderItem& b, const std::vector<TVellomaScrollOffset>& offsets) {
  if (CanScroll(b)) {
    const TVellomaPosition box = ClipBoxOf(b, 0, 0);
    // The in-flow children with their margins (relatively moved ones left out), then
    // the end padding (CSS Overflow 3 2.2); and whatever any descendant's border box
    // reaches.
    float flowRight = box.X, flowBottom = box.Y;
    for (const auto& cp : b.Children) {
      const TVellomaRenderItem& c = *cp;
      if (IsLeaf(c)) {
        Reach(flowRight, flowBottom, c.Pos);
        continue;
      }
      if ((c.Element && c.Element->Css().Position != cpStatic) || c.Kind == TVellomaBoxKind::Inline)
        continue;
      TVellomaPosition m = c.Pos;
      m.Width += std::max(0.0f, c.Margins.Right);
      m.Height += std::max(0.0f, c.Margins.Bottom);
      Reach(flowRight, flowBottom, m);
    }
    for (const auto& cp : b.Children)
      if (cp->Kind == TVellomaBoxKind::Inline && (!cp->Element || cp->Element->Css().Position == cpStatic))
        for (const TVellomaPosition& f : cp->Fragments)
          Reach(flowRight, flowBottom, f);
    float right = box.X, bottom = box.Y;
    ScrollableReach(b, IsPositioned(b), right, bottom, 0);
    const float width = std::max({box.Width, flowRight - box.X + b.Paddings.Right, right - box.X});
    const float height = std::max({box.Height, flowBottom - box.Y + b.Paddings.Bottom, bottom - box.Y});
    // A box laid out again keeps its offsets; a box made again takes those its
    // element's box had.
    if (b.ScrollView) {
      const float x = b.ScrollView->ScrollX(), y = b.ScrollView->ScrollY();
      b.ScrollView = std::make_unique<TVellomaScrollView>(box, width, height);
      b.ScrollView->SetScroll(x, y);
      return;
    }
    b.ScrollView = std::make_unique<TVellomaScrollView>(box, width, height);
    for (const TVellomaScrollOffset& o : offsets)
      if (o.Element == b.Element) {
        b.ScrollView->SetScroll(o.X, o.Y);
        break;
      }
  } else if (b.ScrollView) {
    b.ScrollView.reset();
  }
}

void CollectOffsets(const TVellomaRenderItem& b, std::vector<TVellomaScrollOffset>& out, int depth) {
  if (depth > kMaxDepth)
    return;
  if (b.ScrollView && b.Element && (b.ScrollView->ScrollX() != 0 || b.ScrollView->ScrollY() != 0))
    out.push_back({b.Element, b.ScrollView->ScrollX(), b.ScrollView->ScrollY()});
  for (const auto& c : b.Children)
    CollectOffsets(*c, out, depth + 1);
}

} // namespace

std::vector<TVellomaScrollOffset> VellomaScrollOffsets(const TVellomaRenderItem& root) {
  std::vector<TVellomaScrollOffset> out;
  CollectOffsets(root, out, 0);
  return out;
}

void VellomaFinishLayout(TVellomaRenderItem& root, TVellomaSizeF& extent,
                         const std::vector<TVellomaScrollOffset>& offsets) {
  (void)ComputePaintBounds(root, 0, &extent, &offsets);
}

void VellomaScrollShift(const TVellomaRenderItem& box, float& dx, float& dy) {
  double x = 0, y = 0;
  int guard = 0;
  for (const TVellomaRenderItem* p = ScrollingParent(box); p && guard < kMaxDepth; p = ScrollingParent(*p), ++guard) {
    x += ScrollXOf(*p);
    y += ScrollYOf(*p);
  }
  dx = static_cast<float>(x);
  dy = static_cast<float>(y);
}

TVellomaRenderItem* VellomaScrollingParent(const TVellomaRenderItem& box) {
  return const_cast<TVellomaRenderItem*>(ScrollingParent(box));
}

bool VellomaScrollBy(TVellomaRenderItem& box, float dx, float dy) {
  int guard = 0;
  for (TVellomaRenderItem* b = &box; b && guard < kMaxDepth;
       b = const_cast<TVellomaRenderItem*>(ScrollingParent(*b)), ++guard) {
    if (!b->ScrollView)
      continue;
    TVellomaScrollView& v = *b->ScrollView;
    // An axis whose overflow is hidden is never scrolled by the user.
    const TVellomaCssProperties& css = b->Element->Css();
    const bool canX =
        VellomaUserScrolls(css.OverflowX) && ((dx < 0 && v.ScrollX() > 0) || (dx > 0 && v.ScrollX() < v.MaxScrollX()));
    const bool canY =
        VellomaUserScrolls(css.OverflowY) && ((dy < 0 && v.ScrollY() > 0) || (dy > 0 && v.ScrollY() < v.MaxScrollY()));
    if ((canX || canY) && v.ScrollBy(canX ? dx : 0, canY ? dy : 0))
      return true;
  }
  return false;
}

} // namespace lorimand

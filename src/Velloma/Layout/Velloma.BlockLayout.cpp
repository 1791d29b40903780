#include "Velloma/Layout/Velloma.BlockLayout.h"

#include "Velloma/Dom/Velloma.ElImage.h"
#include "Velloma/Layout/Velloma.RenderImage.h"

#include <algorithm>
#include <cmath>

namespace lorimand {

// The first block-level box inside a block container whose top margin meets the
// container's: the first in-flow child of a block box, or a block inside the inline
// boxes an inline container starts with, when nothing comes before it on a line (no
// text, atomic box, line break, or inline box edge of any width).
TVellomaRenderItem* VellomaFirstInFlowChild(TVellomaRenderItem& b) {
  if (b.Kind == TVellomaBoxKind::Block) {
    for (auto& c : b.Children)
      if (IsBlockLevelBox(*c))
        return c.get();
    return nullptr;
  }
  TVellomaRenderItem* at = &b;
  for (int depth = 0; at && depth < 200; ++depth) {
    TVellomaRenderItem* inside = nullptr;
    for (auto& cp : at->Children) {
      TVellomaRenderItem& c = *cp;
      if (IsFloatBox(c) || IsOutOfFlowPositioned(c))
        continue;
      if (c.Kind == TVellomaBoxKind::Text && c.Style.WhiteSpaceRun && c.Style.WhiteSpace <= 1)
        continue;  // collapsible white space makes no line
      if (IsBlockLevelBox(c))
        return &c;
      if (c.Kind == TVellomaBoxKind::Inline && c.Element && !c.Children.empty() && c.Style.Lengths) {
        // An inline box whose start has no edge: its first block meets the container.
        const TVellomaBoxLengths& l = *c.Style.Lengths;
        const bool border = l.BorderStyle[0] != bsNone && l.BorderStyle[0] != bsHidden && l.BorderWidth[0] > 0;
        if (!border && Len(BoxLen(c, blMarginLeft), 1) == 0 && Len(BoxLen(c, blPaddingLeft), 1) == 0) {
          inside = &c;
          break;
        }
      }
      return nullptr;
    }
    at = inside;
  }
  return nullptr;
}

TVellomaMarginStrut VellomaCollapsedTop(TVellomaRenderItem& b, float cbWidth) {
  TVellomaMarginStrut s;
  TVellomaRenderItem* box = &b;
  float w = cbWidth;
  for (int depth = 0; box && depth < 10000; ++depth) {
    ResolveEdges(*box, w);
    s.Add(box->Margins.Top);
    if (!CanCollapseTop(*box))
      break;
    w = std::max(0.0f, w - box->Margins.Horizontal() - box->Borders.Horizontal() - box->Paddings.Horizontal());
    box = VellomaFirstInFlowChild(*box);
  }
  return s;
}

void VellomaApplyAutoMargins(TVellomaRenderItem& box, float cbWidth, float borderBoxWidth) {
  const bool la = IsAuto(BoxLen(box, blMarginLeft)), ra = IsAuto(BoxLen(box, blMarginRight));
  const float ml = la ? 0 : box.Margins.Left, mr = ra ? 0 : box.Margins.Right;
  const float rest = VellomaFiniteLength(double(cbWidth) - borderBoxWidth - ml - mr);
  // The text-align of the containing block: its -webkit- values align blocks too
  // (the center element's), as Chromium does: -webkit-center centres a block whose
  // margins are both set (its margin box, never past the start), -webkit-right puts
  // one whose right margin is set at the end when its margin box fits; -webkit-left
  // leaves blocks where their margins put them.
  const int align = StyleOf(*box.Parent).TextAlign;
  if (la && ra) {
    box.Margins.Left = std::max(0.0f, rest / 2);
    box.Margins.Right = rest - box.Margins.Left;
  } else if (la) {
    // A box wider than its containing block takes an auto margin as 0 (CSS 2.2
    // 10.3.3): it starts at the left edge and the right margin gives way.
    box.Margins.Left = std::max(0.0f, rest);
  } else if (ra) {
    box.Margins.Right = rest;
  } else if (align == 4) {
    box.Margins.Left = std::max(0.0f, rest / 2) + ml;
    box.Margins.Right = VellomaFiniteLength(double(cbWidth) - borderBoxWidth - box.Margins.Left);
  } else if (align == 6 && rest >= 0) {
    box.Margins.Left = ml + rest;
  }
}

namespace {


// Table layout's way into block layout.
struct TTableHost final : TVellomaTableLayoutHost {
  explicit TTableHost(TLayout& layout) : L(layout) {}
  TLayout& L;
  void ResolveEdges(TVellomaRenderItem& box, float cbWidth) override { lorimand::ResolveEdges(box, cbWidth); }
  float LayoutContents(TVellomaRenderItem& box, float x, float y, float width) override {
    return L.LayoutContents(box, x, y, width);
  }
  float MeasureContents(TVellomaRenderItem& box, float x, float y, float width, size_t& lines) override {
    const TVellomaRenderItem* outer = L.StartAligned;
    L.StartAligned = &box;
    L.InlineLines = 0;
    const float widest = L.LayoutContents(box, x, y, width);
    lines = box.Kind == TVellomaBoxKind::InlineContext ? L.InlineLines : 0;
    L.StartAligned = outer;
    return widest;
  }
  float LayoutBlock(TVellomaRenderItem& box, float x, float y, float cbWidth) override {
    return L.LayoutBlock(box, x, y, cbWidth, nullptr, -1, -1);
  }
  size_t OutOfFlowCount() const override { return L.Positioned.size(); }
  void MoveOutOfFlow(const TVellomaRenderItem& holder, size_t from, float dx, float dy) override {
    for (size_t i = from; i < L.Positioned.size(); ++i)
      if (L.Positioned[i].Holder == &holder) {
        L.Positioned[i].Dx = VellomaFiniteLength(double(L.Positioned[i].Dx) + dx);
        L.Positioned[i].Dy = VellomaFiniteLength(double(L.Positioned[i].Dy) + dy);
      }
  }
};

bool IsFlexBox(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Block && b.Element &&
         (b.Style.Display == cdFlex || b.Style.Display == cdInlineFlex);
}
bool IsGridBox(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Block && b.Element &&
         (b.Style.Display == cdGrid || b.Style.Display == cdInlineGrid);
}

} // namespace

// A table cell: the edges are set, the border box is at (x, y) and width wide, the
// content lays out in a formatting context of its own and sets the height.
float TLayout::LayoutContents(TVellomaRenderItem& box, float x, float y, float width) {
  const float bp = box.Borders.Horizontal() + box.Paddings.Horizontal();
  const float cw = std::max(0.0f, width - bp);
  box.Pos.Init(VellomaFiniteLength(x), VellomaFiniteLength(y), cw + bp, 0);
  const float cx = box.Pos.X + box.Borders.Left + box.Paddings.Left;
  const float cy = box.Pos.Y + box.Borders.Top + box.Paddings.Top;
  TVellomaFormattingContext fc;
  float contentHeight = 0, widest = 0;
  box.HasBaseline = false;
  box.Baseline = 0;
  box.BottomStrut = {};
  box.ContentDx = box.ContentDy = 0;
  if (box.Kind == TVellomaBoxKind::Block)
    widest = LayoutBlockChildren(box, cx, cy, cw, fc, contentHeight);
  else if (box.Kind == TVellomaBoxKind::InlineContext)
    widest = LayoutInline(box, cx, cy, cw, fc, contentHeight);
  if (!fc.Empty())
    contentHeight = std::max(contentHeight, fc.FloatsBottom() - cy);
  box.Pos.Height = VellomaFiniteLength(std::max(0.0f, contentHeight)) + box.Borders.Vertical() + box.Paddings.Vertical();
  return widest;
}

float TLayout::LayoutShrink(TVellomaRenderItem& box, float x, float y, float avail, TVellomaFormattingContext* ctx,
                            float cbHeight) {
  ResolveEdges(box, avail);
  const float mbp = box.Margins.Horizontal() + box.Borders.Horizontal() + box.Paddings.Horizontal();
  if (box.Kind == TVellomaBoxKind::Replaced || !box.Element || !IsAuto(BoxLen(box, blWidth)))
    return LayoutBlock(box, x, y, avail, ctx, -1, cbHeight);
  const float room = std::max(0.0f, avail - mbp);
  // Each shrink-to-fit box lays its content out twice; nested ones would multiply
  // that, so below a few levels the first pass is kept (the box is as wide as the
  // room) and the work stays linear in the size of the tree.
  // CSS 2.2 10.3.5: the width is min(max(min-content, room), max-content). Laid out
  // in the room, the widest line is the max-content width when that is less, and the
  // min-content width when the room is narrower than that.
  ++ShrinkDepth;
  const float widest = LayoutBlock(box, x, y, avail, ctx, room, cbHeight);
  if (widest != room && ShrinkDepth <= kMaxShrinkDepth)
    LayoutBlock(box, x, y, avail, ctx, std::max(0.0f, widest), cbHeight);
  --ShrinkDepth;
  return widest;
}

// Lays out a block box whose margin box starts at x and whose border box starts at y.
// Answers the preferred width of its content.
float TLayout::LayoutBlock(TVellomaRenderItem& box, float x, float y, float cbWidth, TVellomaFormattingContext* ctx,
                           float forcedWidth, float cbHeight) {
  // Sizes a flex or grid container decided for this box (and not for its children).
  const float exactWidth = ExactWidth, exactHeight = ExactHeight;
  const bool exactDefinite = ExactDefinite;
  ExactWidth = ExactHeight = -1;
  ExactDefinite = true;
  ForgetLayouts(box);
  if (VellomaIsTableBox(box)) {
    TTableHost host(*this);
    return VellomaLayoutTable(host, box, x, y, cbWidth, forcedWidth, cbHeight);
  }
  ResolveEdges(box, cbWidth);
  const TVellomaBoxStyle& c = StyleOf(box);
  const bool own = box.Element != nullptr;
  const float bp = box.Borders.Horizontal() + box.Paddings.Horizontal();
  const float bpv = box.Borders.Vertical() + box.Paddings.Vertical();
  const bool borderBox = own && c.BoxSizing == 1;
  float width;
  bool autoWidth = !own || IsAuto(BoxLen(box, blWidth));
  // A replaced box's content measures itself (form controls: their control size).
  TVellomaSizeF intrinsic;
  if (box.Kind == TVellomaBoxKind::Replaced && own)
    box.Element->GetContentSize(intrinsic, cbWidth);
  if (!autoWidth) {
    width = Len(BoxLen(box, blWidth), cbWidth) - (borderBox ? bp : 0);
  } else if (forcedWidth >= 0) {
    width = forcedWidth;
  } else if (box.Kind == TVellomaBoxKind::Replaced) {
    width = VellomaFiniteLength(intrinsic.Width);
  } else {
    width = cbWidth - box.Margins.Horizontal() - bp;
  }
  const float tentative = width;
  if (own) {
    if (!IsAuto(BoxLen(box, blMaxWidth)) && !box.Style.Lengths->MaxWidthNone)
      width = std::min(width, Len(BoxLen(box, blMaxWidth), cbWidth) - (borderBox ? bp : 0));
    if (!IsAuto(BoxLen(box, blMinWidth)))
      width = std::max(width, Len(BoxLen(box, blMinWidth), cbWidth) - (borderBox ? bp : 0));
  }
  const bool limited = autoWidth && forcedWidth < 0 && width != tentative;
  if (exactWidth >= 0)
    width = exactWidth;
  width = VellomaFiniteLength(std::max(0.0f, width));
  // An image takes its size from its natural size and CSS (Velloma.RenderImage); form
  // controls keep their measured size unless CSS sets one (below).
  const bool sizedAsImage =
      box.Kind == TVellomaBoxKind::Replaced && own && dynamic_cast<const TVellomaElImage*>(box.Element) != nullptr;
  float replacedHeight = 0;
  if (sizedAsImage) {
    const TVellomaSizeF s = VellomaReplacedContentSize(*box.Element, cbWidth, cbHeight, bp, bpv);
    width = VellomaFiniteLength(s.Width);
    replacedHeight = VellomaFiniteLength(s.Height);
    autoWidth = false;
  }
  // Auto horizontal margins of a block in flow with a width share the rest; so do
  // those of one whose auto width max-width or min-width changed (CSS 2.2 10.4: the
  // rules apply again with that width as the computed one).
  if (own && (!autoWidth || limited) && exactWidth < 0 && IsBlockLevelBox(box) && box.Parent)
    VellomaApplyAutoMargins(box, cbWidth, width + bp);
  box.Pos.X = VellomaFiniteLength(double(x) + box.Margins.Left);
  box.Pos.Y = VellomaFiniteLength(y);
  box.Pos.Width = width + bp;
  const float cx = box.Pos.X + box.Borders.Left + box.Paddings.Left;
  const float cy = box.Pos.Y + box.Borders.Top + box.Paddings.Top;

  TVellomaFormattingContext own_ctx;
  const bool bfc = EstablishesBfc(box) || !ctx;
  TVellomaFormattingContext& fc = bfc ? own_ctx : *ctx;
  float contentHeight = 0;
  float widest = 0;
  box.HasBaseline = false;
  box.Baseline = 0;
  box.BottomStrut = {};
  box.ContentDx = box.ContentDy = 0;
  if (IsFlexBox(box) || IsGridBox(box)) {
    TVellomaContentSizes sizes;
    sizes.Width = width;
    const auto definite = [&](TLen l) {
      return !IsAuto(l) && !(l.Relative() && cbHeight < 0);
    };
    const auto content = [&](TLen l) {
      return std::max(0.0f, Len(l, cbHeight) - (borderBox ? bpv : 0));
    };
    if (definite(BoxLen(box, blMinHeight)))
      sizes.MinHeight = content(BoxLen(box, blMinHeight));
    if (definite(BoxLen(box, blMaxHeight)))
      sizes.MaxHeight = content(BoxLen(box, blMaxHeight));
    if (exactHeight >= 0) {
      sizes.Height = exactHeight;
    } else if (definite(BoxLen(box, blHeight))) {
      sizes.Height = content(BoxLen(box, blHeight));
      if (sizes.MaxHeight >= 0)
        sizes.Height = std::min(sizes.Height, sizes.MaxHeight);
      if (sizes.MinHeight >= 0)
        sizes.Height = std::max(sizes.Height, sizes.MinHeight);
    }
    widest = IsFlexBox(box) ? VellomaLayoutFlex(*this, box, cx, cy, sizes, contentHeight)
                            : VellomaLayoutGrid(*this, box, cx, cy, sizes, contentHeight);
  } else if (box.Kind == TVellomaBoxKind::Block || box.Kind == TVellomaBoxKind::InlineContext) {
    // The height the children's percentages refer to: a definite height the box was
    // given by its flex or grid container, or its own height when that does not depend
    // on its content (a percentage only against a definite containing block), within
    // its min and max heights. An anonymous box passes its containing block's on.
    float childCbHeight = own ? -1 : cbHeight;
    if (exactHeight >= 0 && exactDefinite) {
      childCbHeight = exactHeight;
    } else if (own && !IsAuto(BoxLen(box, blHeight))) {
      const auto definite = [&](TLen l) {
        return !IsAuto(l) && !(l.Relative() && cbHeight < 0);
      };
      if (definite(BoxLen(box, blHeight))) {
        childCbHeight = Len(BoxLen(box, blHeight), cbHeight) - (borderBox ? bpv : 0);
        if (definite(BoxLen(box, blMaxHeight)) && !box.Style.Lengths->MaxHeightNone)
          childCbHeight = std::min(childCbHeight, Len(BoxLen(box, blMaxHeight), cbHeight) - (borderBox ? bpv : 0));
        if (definite(BoxLen(box, blMinHeight)))
          childCbHeight = std::max(childCbHeight, Len(BoxLen(box, blMinHeight), cbHeight) - (borderBox ? bpv : 0));
        childCbHeight = VellomaFiniteLength(std::max(0.0f, childCbHeight));
      }
    }
    if (box.Kind == TVellomaBoxKind::Block)
      widest = LayoutBlockChildren(box, cx, cy, width, fc, contentHeight, childCbHeight);
    else
      widest = LayoutInline(box, cx, cy, width, fc, contentHeight, childCbHeight);
  }
  if (bfc && !fc.Empty() && (!own || IsAuto(BoxLen(box, blHeight))))
    contentHeight = std::max(contentHeight, fc.FloatsBottom() - cy);
  // An empty list item is one line high, whether it shows a marker or not.
  if (own && box.Style.Display == cdListItem && !(contentHeight > 0) &&
      (box.Kind == TVellomaBoxKind::Block || box.Kind == TVellomaBoxKind::InlineContext))
    contentHeight = VellomaFiniteLength(box.Style.LineHeight);

  float height = box.Kind == TVellomaBoxKind::Replaced ? VellomaFiniteLength(intrinsic.Height) : contentHeight;
  if (own && !IsAuto(BoxLen(box, blHeight))) {
    const bool percent = BoxLen(box, blHeight).Relative();
    if (!percent || cbHeight >= 0) {
      const float set = Len(BoxLen(box, blHeight), cbHeight) - (borderBox ? bpv : 0);
      // A replaced box given no positive height keeps its measured one.
      if (box.Kind != TVellomaBoxKind::Replaced || set > 0)
        height = set;
    }
  }
  if (own) {
    const auto definite = [&](TLen l) {
      return !IsAuto(l) && !(l.Relative() && cbHeight < 0);
    };
    if (definite(BoxLen(box, blMaxHeight)) && !box.Style.Lengths->MaxHeightNone)
      height = std::min(height, Len(BoxLen(box, blMaxHeight), cbHeight) - (borderBox ? bpv : 0));
    if (definite(BoxLen(box, blMinHeight)))
      height = std::max(height, Len(BoxLen(box, blMinHeight), cbHeight) - (borderBox ? bpv : 0));
  }
  if (sizedAsImage)
    height = replacedHeight;
  if (exactHeight >= 0)
    height = exactHeight;
  else if (exactHeight == kVellomaContentHeight)
    height = contentHeight;
  box.Pos.Height = VellomaFiniteLength(std::max(0.0f, height)) + bpv;
  if (box.Kind == TVellomaBoxKind::Replaced)
    return width;
  return autoWidth || exactWidth >= 0 ? widest : width;
}

float TLayout::PlaceFloat(TVellomaRenderItem& child, float cx, float y, float cw, TVellomaFormattingContext& ctx,
                          bool laidOut, float cbHeight) {
  const int side = child.Style.Float;
  y = std::max(y, ctx.LastTop());
  y = ctx.ClearedTop(child.Style.Clear, y);
  // A float lays out in its own formatting context, so where it is laid out does
  // not change its size: one that was measured already is only moved.
  if (!laidOut)
    LayoutShrink(child, cx, y, cw, nullptr, cbHeight);
  const TVellomaPosition m = child.MarginBox();
  const float top = ctx.FindFit(y, m.Width, m.Height, cx, cx + cw);
  float l = cx, r = cx + cw;
  ctx.Band(top, m.Height, l, r);
  const float nx = side == 1 ? l : r - m.Width;
  child.Shift(nx - m.X, top - m.Y);
  ctx.AddFloat(child.MarginBox(), side);
  // A relatively positioned float moves by its offsets after its place is taken.
  const TVellomaPosition placed = child.MarginBox();
  VellomaShiftRelative(child, cw, cbHeight);
  // The width the float asks for: a left float reaches from the content's left edge
  // to its right side; a right float asks for what it and the right floats beside it
  // take, plus the left floats beside them (not the room left between them).
  if (side == 1)
    return placed.Right() - cx;
  return (cx + cw - nx) + (l - cx);
}

float TLayout::LayoutInFlowBlock(TVellomaRenderItem& child, float cx, float& y, float cw, TVellomaFormattingContext& ctx,
                                 float cbHeight) {
  const int clear = child.Element ? child.Style.Clear : 0;
  if (clear)
    y = std::max(y, ctx.ClearedTop(clear, y));
  ResolveEdges(child, cw);
  float x = cx, avail = cw;
  const bool replaced = child.Kind == TVellomaBoxKind::Replaced;
  if ((EstablishesBfc(child) || replaced) && !ctx.Empty()) {
    // CSS 2.2 9.5: the border box of a new formatting context, a table or a replaced
    // block does not overlap the margin boxes of the floats (its own margins may):
    // it starts at the floats' edge or at its margin, whichever is further in, and
    // is narrower when its width is auto, else below the floats when it does not fit.
    const float ml = child.Margins.Left, mr = child.Margins.Right;
    const bool autoW = !replaced && (!child.Element || IsAuto(BoxLen(child, blWidth)));
    float need = 0;
    if (replaced) {
      LayoutBlock(child, cx, y, cw, &ctx, -1, cbHeight);  // its own size
      need = child.Pos.Width;
    } else if (!autoW) {
      need = Len(BoxLen(child, blWidth), cw) +
             (child.Style.BoxSizing == 1 ? 0 : child.Borders.Horizontal() + child.Paddings.Horizontal());
    }
    const float left = cx + ml, right = cx + cw - mr;
    y = ctx.FindFit(y, need, 1, left, right);
    float l = left, r = right;
    ctx.Band(y, 1, l, r);
    x = l - ml;
    avail = std::max(0.0f, r - l + ml + mr);
  }
  const float pref = LayoutBlock(child, x, y, avail, &ctx, -1, cbHeight);
  return pref + child.Borders.Horizontal() + child.Paddings.Horizontal() + child.Margins.Horizontal() + (x - cx);
}

namespace {

// The y of the first line's baseline in a laid-out block (a table's bottom stands for
// it), or NaN when the block holds no line.
float FirstLineBaseline(const TVellomaRenderItem& block) {
  std::vector<const TVellomaRenderItem*> stack{&block};
  for (size_t guard = 0; !stack.empty() && guard < 100000; ++guard) {
    const TVellomaRenderItem* b = stack.back();
    stack.pop_back();
    if (b != &block && (b->Floated || b->OutOfFlow))
      continue;
    if (b->Kind == TVellomaBoxKind::Text && b->Element && !b->Element->IsWhiteSpace())
      return b->Pos.Y + b->Style.Ascent;
    if (b->Kind == TVellomaBoxKind::Break || (b != &block && b->Atomic))
      return b->Atomic && b->HasBaseline ? b->Baseline : b->Pos.Bottom();
    if (b->Element && (b->Style.Display == cdTable || b->Style.Display == cdInlineTable))
      return b->Pos.Bottom();
    for (size_t i = b->Children.size(); i-- > 0;)
      stack.push_back(b->Children[i].get());
  }
  return NAN;
}

// How high an outside list marker stands above its baseline, or 0 for none: its
// image, else the item's font's ascent.
float OutsideMarkerAscent(const TVellomaRenderItem& item, TVellomaContainer* container) {
  if (!item.Element || item.Style.Display != cdListItem)
    return 0;
  const TVellomaCssProperties& css = item.Element->Css();
  if (css.ListStylePosition != 1)
    return 0;
  float w = 0, h = 0;
  if (!css.ListStyleImage.empty() && container)
    container->GetImageSize(css.ListStyleImage, css.ListStyleImageBaseUrl, w, h);
  if (w > 0 && h > 0)
    return VellomaFiniteLength(h);
  return css.ListStyleType != 0 ? item.Style.Ascent : 0;
}

} // namespace

float TLayout::LayoutBlockChildren(TVellomaRenderItem& box, float cx, float cy, float cw, TVellomaFormattingContext& ctx,
                                   float& contentHeight, float childCbHeight) {
  float cur = cy;
  float widest = 0;
  TVellomaMarginStrut pending;
  bool first = true;
  const bool absorbTop = CanCollapseTop(box);
  // CSS Lists 3, as Chromium lays it out: an outside marker stands on the baseline of
  // the item's first line; when it reaches higher above it than the line's block
  // lets it (a tall image, a larger font), that block and what follows move down.
  float markerAscent = box.Style.Display == cdListItem ? OutsideMarkerAscent(box, Container) : 0;
  for (auto& cp : box.Children) {
    TVellomaRenderItem& child = *cp;
    if (IsOutOfFlowPositioned(child)) {
      Positioned.push_back({&child, &box, cx - box.Pos.X, cur + pending.Value() - box.Pos.Y});
      continue;
    }
    if (IsFloatBox(child)) {
      widest = std::max(widest, PlaceFloat(child, cx, cur + pending.Value(), cw, ctx, false, childCbHeight));
      continue;
    }
    TVellomaMarginStrut s = pending;
    if (!(first && absorbTop))
      s.Add(VellomaCollapsedTop(child, cw));
    first = false;
    const float placed = cur + s.Value();
    float y = placed;
    widest = std::max(widest, LayoutInFlowBlock(child, cx, y, cw, ctx, childCbHeight));
    if (markerAscent > 0) {
      const float baseline = FirstLineBaseline(child);
      if (!std::isnan(baseline)) {
        const float lift = VellomaFiniteLength(double(markerAscent) - (double(baseline) - y));
        if (lift > 0) {
          child.Shift(0, lift);
          y += lift;
        }
        markerAscent = 0;
      }
    }
    if (VellomaMarginsAfterBlock(child, s, pending)) {
      // CSS 2.2 8.3.1, 9.5.2: an empty block that clearance moved below floats holds
      // the content after it there; only its own bottom margin stays open.
      if (y > placed) {
        cur = y;
        VellomaMarginsAfterBlock(child, TVellomaMarginStrut{}, pending);
      }
    } else {
      cur = y + child.Pos.Height;
      if (child.HasBaseline) {
        box.Baseline = child.Baseline;
        box.HasBaseline = true;
      }
    }
    if (child.Element && child.Style.Position == cpRelative)
      VellomaShiftRelative(child, cw, childCbHeight);
  }
  if (CanCollapseBottom(box)) {
    contentHeight = cur - cy;
    box.BottomStrut = pending;
  } else {
    contentHeight = cur + pending.Value() - cy;
  }
  return widest;
}

} // namespace lorimand

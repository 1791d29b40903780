#include "Velloma/Velloma.RenderItem.h"

#include "Velloma/Velloma.BoxLayout.h"
#include "Velloma/Velloma.BoxPainter.h"
#include "Velloma/Velloma.Container.h"
#include "Velloma/Velloma.CssProperties.h"
#include "Velloma/Velloma.Document.h"
#include "Velloma/Velloma.ElImage.h"
#include "Velloma/Velloma.Element.h"
#include "Velloma/Velloma.FormattingContext.h"
#include "Velloma/Velloma.Painting.h"
#include "Velloma/Velloma.RenderImage.h"
#include "Velloma/Velloma.RenderTable.h"
#include "Velloma/Velloma.StringUtils.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <unordered_map>

namespace lorimand {

namespace {

// The range VellomaFiniteLength brings every length layout uses into, so that huge
// or non-finite values lay out finitely.
constexpr float kMaxLength = 1.0e7f;

// The box itself, or its nearest element box for an anonymous one.
const TVellomaRenderItem& StyledBox(const TVellomaRenderItem& box) {
  const TVellomaRenderItem* b = &box;
  while (b && !b->Element)
    b = b->Parent;
  return *b;
}
// The style values of the box, or of its nearest element box for an anonymous one.
const TVellomaBoxStyle& StyleOf(const TVellomaRenderItem& box) { return StyledBox(box).Style; }

const TVellomaCssLength& CssLengthOf(const TVellomaCssProperties& c, TVellomaBoxLengthId id) {
  switch (id) {
  case blMarginLeft: return c.Margins.Left;
  case blMarginTop: return c.Margins.Top;
  case blMarginRight: return c.Margins.Right;
  case blMarginBottom: return c.Margins.Bottom;
  case blPaddingLeft: return c.Paddings.Left;
  case blPaddingTop: return c.Paddings.Top;
  case blPaddingRight: return c.Paddings.Right;
  case blPaddingBottom: return c.Paddings.Bottom;
  case blWidth: return c.Width;
  case blHeight: return c.Height;
  case blMinWidth: return c.MinWidth;
  case blMinHeight: return c.MinHeight;
  case blMaxWidth: return c.MaxWidth;
  case blMaxHeight: return c.MaxHeight;
  case blTextIndent: return c.TextIndent;
  case blLeft: return c.Offsets.Left;
  case blTop: return c.Offsets.Top;
  case blRight: return c.Offsets.Right;
  default: return c.Offsets.Bottom;
  }
}

// One length of an element box's style (auto for a box without lengths: a text run
// or an anonymous box).
struct TLen {
  const TVellomaRenderItem* Box;
  TVellomaBoxLengthId Id;
  TVellomaBoxLengthKind Kind() const {
    return Box->Style.Lengths ? Box->Style.Lengths->Kind[Id] : TVellomaBoxLengthKind::Auto;
  }
  // A percentage or a calc() that may hold one.
  bool Relative() const { return Kind() == TVellomaBoxLengthKind::Percent || Kind() == TVellomaBoxLengthKind::Calc; }
};
TLen BoxLen(const TVellomaRenderItem& box, TVellomaBoxLengthId id) { return {&box, id}; }

bool IsAuto(const TVellomaCssLength& l) { return l.IsPredefined(); }
float Len(const TVellomaCssLength& l, float base) { return IsAuto(l) ? 0 : VellomaFiniteLength(l.CalcPercent(base)); }
bool IsAuto(TLen l) { return l.Kind() == TVellomaBoxLengthKind::Auto; }
// The same value Len gives for the length in the style.
float Len(TLen l, float base) {
  if (!l.Box->Style.Lengths)
    return 0;
  const TVellomaBoxLengths& v = *l.Box->Style.Lengths;
  switch (v.Kind[l.Id]) {
  case TVellomaBoxLengthKind::Auto: return 0;
  case TVellomaBoxLengthKind::Fixed: return VellomaFiniteLength(v.Value[l.Id]);
  case TVellomaBoxLengthKind::Percent:
    return VellomaFiniteLength(static_cast<float>(double(v.Value[l.Id]) * base / 100.0));
  default: return Len(CssLengthOf(l.Box->Element->Css(), l.Id), base);
  }
}

bool IsFloatBox(const TVellomaRenderItem& b) { return b.Floated; }
bool IsOutOfFlowPositioned(const TVellomaRenderItem& b) { return b.OutOfFlow; }
bool IsBlockLevelBox(const TVellomaRenderItem& b) {
  return (b.Kind == TVellomaBoxKind::Block || b.Kind == TVellomaBoxKind::InlineContext ||
          b.Kind == TVellomaBoxKind::Replaced) && !b.Atomic &&
         !IsFloatBox(b) && !IsOutOfFlowPositioned(b);
}
bool EstablishesBfc(const TVellomaRenderItem& b) { return b.OwnBfc || VellomaIsTableBox(b); }

void ResolveEdges(TVellomaRenderItem& box, float cbWidth) {
  if (!box.Style.Lengths) {
    box.Margins = box.Borders = box.Paddings = {};
    return;
  }
  box.Margins = {Len(BoxLen(box, blMarginLeft), cbWidth), Len(BoxLen(box, blMarginTop), cbWidth),
                 Len(BoxLen(box, blMarginRight), cbWidth), Len(BoxLen(box, blMarginBottom), cbWidth)};
  box.Paddings = {std::max(0.0f, Len(BoxLen(box, blPaddingLeft), cbWidth)), std::max(0.0f, Len(BoxLen(box, blPaddingTop), cbWidth)),
                  std::max(0.0f, Len(BoxLen(box, blPaddingRight), cbWidth)),
                  std::max(0.0f, Len(BoxLen(box, blPaddingBottom), cbWidth))};
  const TVellomaBoxLengths& l = *box.Style.Lengths;
  const auto bw = [&](int side) {
    return l.BorderStyle[side] == bsNone || l.BorderStyle[side] == bsHidden
               ? 0.0f
               : std::max(0.0f, VellomaFiniteLength(l.BorderWidth[side]));
  };
  box.Borders = {bw(0), bw(1), bw(2), bw(3)};
}

bool CanCollapseTop(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Block && !EstablishesBfc(b) && b.Borders.Top == 0 && b.Paddings.Top == 0;
}
bool CanCollapseBottom(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Block && !EstablishesBfc(b) && b.Borders.Bottom == 0 && b.Paddings.Bottom == 0 &&
         (!b.Element || IsAuto(BoxLen(b, blHeight)));
}

TVellomaRenderItem* FirstInFlowChild(TVellomaRenderItem& b) {
  for (auto& c : b.Children)
    if (IsBlockLevelBox(*c))
      return c.get();
  return nullptr;
}

// The top margin of a block together with the margins it takes from its first
// children (their tops meet when nothing separates them).
TVellomaMarginStrut CollapsedTop(TVellomaRenderItem& b, float cbWidth) {
  TVellomaMarginStrut s;
  TVellomaRenderItem* box = &b;
  float w = cbWidth;
  for (int depth = 0; box && depth < 10000; ++depth) {
    ResolveEdges(*box, w);
    s.Add(box->Margins.Top);
    if (!CanCollapseTop(*box))
      break;
    w = std::max(0.0f, w - box->Margins.Horizontal() - box->Borders.Horizontal() - box->Paddings.Horizontal());
    box = FirstInFlowChild(*box);
  }
  return s;
}

enum class TItemKind : uint8_t { Word, Space, Start, End, Atomic, Break, Float, Positioned };

struct TLineItem {
  TItemKind Kind;
  TVellomaRenderItem* Box;
  float Width = 0;
  float X = 0;
  bool Collapsible = false;
  bool Wrap = true;  // a line may break before this item
};

struct TLine {
  std::vector<TLineItem> Items;
  float Top = 0, Left = 0, Right = 0, Height = 0, Baseline = 0;
  bool EndsWithBreak = false;
  float ContentWidth = 0;
};

// What an inline layout works in, kept by the layout and used again by the next inline
// layout at the same depth of nesting (a page of paragraphs or table cells would
// otherwise allocate these for every box).
struct TInlineScratch {
  std::vector<TLineItem> Items, LineItems;
  std::vector<float> Shifts;
};

// The width of a space in a font, measured once per layout and font.
struct TSpaceWidths {
  TVellomaContainer* Container = nullptr;
  std::vector<std::pair<TVellomaFontHandle, float>> Known;
  float operator()(const TVellomaBoxStyle& css) {
    if (!Container)
      return 0;
    for (const auto& [font, width] : Known)
      if (font == css.Font)
        return width;
    const float w = VellomaFiniteLength(Container->TextWidth(" ", css.Font));
    if (Known.size() < 64)
      Known.emplace_back(css.Font, w);
    return w;
  }
};

struct TLayout : TVellomaBoxLayout {
  TVellomaContainer* Container = nullptr;
  TSpaceWidths SpaceWidths;
  std::vector<std::unique_ptr<TInlineScratch>> InlineScratch;  // by depth of nesting
  size_t InlineDepth = 0;
  // A box being measured to be moved to its place later (MeasureContents): its own
  // lines keep to the start edge, and InlineLines receives how many it made.
  const TVellomaRenderItem* StartAligned = nullptr;
  size_t InlineLines = 0;
  float ViewportHeight = 0;
  int ShrinkDepth = 0;
  static constexpr int kMaxShrinkDepth = 6;
  // Out-of-flow boxes with their static position, kept relative to the box that
  // met them (which may still move).
  struct TStatic {
    TVellomaRenderItem* Box;
    TVellomaRenderItem* Holder;
    float Dx, Dy;
  };
  std::vector<TStatic> Positioned;

  float LayoutBlock(TVellomaRenderItem& box, float x, float y, float cbWidth, TVellomaFormattingContext* ctx,
                    float forcedWidth, float cbHeight);
  float LayoutShrink(TVellomaRenderItem& box, float x, float y, float avail, TVellomaFormattingContext* ctx,
                     float cbHeight = -1);
  float LayoutContents(TVellomaRenderItem& box, float x, float y, float width);
  // childCbHeight: the box's content height when it is definite (percentage heights of
  // its in-flow children resolve against it), else -1.
  float LayoutBlockChildren(TVellomaRenderItem& box, float cx, float cy, float cw, TVellomaFormattingContext& ctx,
                            float& contentHeight, float childCbHeight = -1);
  // childCbHeight: as for LayoutBlockChildren, for floats and inline blocks on the lines.
  float LayoutInline(TVellomaRenderItem& box, float cx, float cy, float cw, TVellomaFormattingContext& ctx,
                     float& contentHeight, float childCbHeight = -1);
  // laidOut: the float was already laid out at this width (anywhere), so it is only moved.
  float PlaceFloat(TVellomaRenderItem& child, float cx, float y, float cw, TVellomaFormattingContext& ctx,
                   bool laidOut = false, float cbHeight = -1);
  void LayoutPositioned(float width);

  // Flex and grid containers lay their items out through these.
  float ExactWidth = -1, ExactHeight = -1;  // sizes the next LayoutBlock must take
  bool ExactDefinite = true;                 // ExactHeight is a percentage base inside the box
  int FlexMeasureDepth = 0;
  // The last layout of each flex or grid item, by the sizes it was given. A box laid
  // out in its own formatting context comes out the same wherever it is placed, so a
  // second layout with the same sizes only moves it; any layout of a box inside it
  // forgets the entries of its ancestors (ForgetLayouts).
  struct TLastLayout {
    float CbWidth, CbHeight, Width, Height, Answer;
    bool Definite;
  };
  std::unordered_map<const TVellomaRenderItem*, TLastLayout> LastLayouts;
  void ForgetLayouts(const TVellomaRenderItem& box) {
    if (LastLayouts.empty())
      return;
    for (const TVellomaRenderItem* p = &box; p; p = p->Parent)
      LastLayouts.erase(p);
  }
  float LayoutChild(TVellomaRenderItem& box, float x, float y, float cbWidth, float cbHeight, float width,
                    float height, bool definiteHeight = true) override {
    ResolveEdges(box, cbWidth);
    const auto last = LastLayouts.find(&box);
    if (last != LastLayouts.end() && last->second.CbWidth == cbWidth && last->second.CbHeight == cbHeight &&
        last->second.Width == width && last->second.Height == height && last->second.Definite == definiteHeight) {
      if (box.Parent)
        ForgetLayouts(*box.Parent);
      box.Shift(VellomaFiniteLength(double(x) + box.Margins.Left - box.Pos.X), VellomaFiniteLength(double(y) + box.Margins.Top - box.Pos.Y));
      return last->second.Answer;
    }
    ExactWidth = width;
    ExactHeight = height;
    ExactDefinite = definiteHeight;
    const float answer = LayoutBlock(box, x, y + box.Margins.Top, cbWidth, nullptr, -1, cbHeight);
    LastLayouts[&box] = {cbWidth, cbHeight, width, height, answer, definiteHeight};
    return answer;
  }
  void ResolveBoxEdges(TVellomaRenderItem& box, float cbWidth) override { ResolveEdges(box, cbWidth); }
  // Intrinsic widths met in this layout, by box (measured against the first
  // containing-block width asked for).
  struct TIntrinsic {
    float Min = -1, Max = -1;
  };
  std::unordered_map<const TVellomaRenderItem*, TIntrinsic> Intrinsic;
  float MinContentWidth(TVellomaRenderItem& box, float cbWidth) override {
    const auto known = Intrinsic.find(&box);
    if (known != Intrinsic.end() && known->second.Min >= 0)
      return known->second.Min;
    ExactWidth = 0;  // the content of the box at zero width, whatever its own width
    const float v = std::max(0.0f, LayoutBlock(box, 0, 0, cbWidth, nullptr, -1, -1));
    Intrinsic[&box].Min = v;
    return v;
  }
  float MaxContentWidth(TVellomaRenderItem& box, float cbWidth) override {
    const auto known = Intrinsic.find(&box);
    if (known != Intrinsic.end() && known->second.Max >= 0)
      return known->second.Max;
    ExactWidth = kMaxLength / 10;  // the content of the box without a line broken
    const float v = std::max(0.0f, LayoutBlock(box, 0, 0, cbWidth, nullptr, -1, -1));
    Intrinsic[&box].Max = v;
    return v;
  }
  void AddOutOfFlow(TVellomaRenderItem& box, TVellomaRenderItem& holder, float dx, float dy) override {
    Positioned.push_back({&box, &holder, dx, dy});
  }
  int& MeasureDepth() override { return FlexMeasureDepth; }
};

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

bool IsFlexBox(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Block && b.Element &&
         (b.Style.Display == cdFlex || b.Style.Display == cdInlineFlex);
}
bool IsGridBox(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Block && b.Element &&
         (b.Style.Display == cdGrid || b.Style.Display == cdInlineGrid);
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
  ++ShrinkDepth;
  const float widest = LayoutBlock(box, x, y, avail, ctx, room, cbHeight);
  if (widest < room && ShrinkDepth <= kMaxShrinkDepth)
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
  if (own) {
    if (!IsAuto(BoxLen(box, blMaxWidth)) && !box.Style.Lengths->MaxWidthNone)
      width = std::min(width, Len(BoxLen(box, blMaxWidth), cbWidth) - (borderBox ? bp : 0));
    if (!IsAuto(BoxLen(box, blMinWidth)))
      width = std::max(width, Len(BoxLen(box, blMinWidth), cbWidth) - (borderBox ? bp : 0));
  }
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
  // Auto horizontal margins of a block in flow with a width share the rest.
  if (own && !autoWidth && exactWidth < 0 && IsBlockLevelBox(box) && box.Parent) {
    const bool la = IsAuto(BoxLen(box, blMarginLeft)), ra = IsAuto(BoxLen(box, blMarginRight));
    const float rest = cbWidth - width - bp - (la ? 0 : box.Margins.Left) - (ra ? 0 : box.Margins.Right);
    if (la && ra) {
      box.Margins.Left = std::max(0.0f, rest / 2);
      box.Margins.Right = rest - box.Margins.Left;
    } else if (la) {
      box.Margins.Left = rest;
    } else if (ra) {
      box.Margins.Right = rest;
    }
  }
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
  // The width the float asks for: a left float reaches from the content's left edge
  // to its right side; a right float asks for what it and the right floats beside it
  // take, plus the left floats beside them (not the room left between them).
  if (side == 1)
    return child.MarginBox().Right() - cx;
  return (cx + cw - nx) + (l - cx);
}

float TLayout::LayoutBlockChildren(TVellomaRenderItem& box, float cx, float cy, float cw, TVellomaFormattingContext& ctx,
                                   float& contentHeight, float childCbHeight) {
  float cur = cy;
  float widest = 0;
  TVellomaMarginStrut pending;
  bool first = true;
  const bool absorbTop = CanCollapseTop(box);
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
      s.Add(CollapsedTop(child, cw));
    first = false;
    float y = cur + s.Value();
    const int clear = child.Element ? child.Style.Clear : 0;
    if (clear)
      y = std::max(y, ctx.ClearedTop(clear, y));
    ResolveEdges(child, cw);
    float x = cx, avail = cw;
    if (EstablishesBfc(child) && !ctx.Empty()) {
      // A new formatting context sits beside the floats: narrower when its width is
      // auto, else below them when it does not fit.
      const bool autoW = !child.Element || IsAuto(BoxLen(child, blWidth));
      float need = 0;
      if (!autoW)
        need = Len(BoxLen(child, blWidth), cw) + child.Margins.Horizontal() +
               (child.Style.BoxSizing == 1 ? 0 : child.Borders.Horizontal() + child.Paddings.Horizontal());
      y = ctx.FindFit(y, need, 1, cx, cx + cw);
      float l = cx, r = cx + cw;
      ctx.Band(y, 1, l, r);
      x = l;
      avail = std::max(0.0f, r - l);
    }
    const float pref = LayoutBlock(child, x, y, avail, &ctx, -1, childCbHeight);
    widest = std::max(widest, pref + child.Borders.Horizontal() + child.Paddings.Horizontal() +
                                  child.Margins.Horizontal() + (x - cx));
    const bool empty = child.Pos.Height == 0 && !EstablishesBfc(child) && child.Kind != TVellomaBoxKind::Replaced;
    if (empty) {
      pending = s;
      pending.Add(child.Margins.Bottom);
      pending.Add(child.BottomStrut);
    } else {
      cur = y + child.Pos.Height;
      pending = {};
      pending.Add(child.Margins.Bottom);
      if (CanCollapseBottom(child))
        pending.Add(child.BottomStrut);
      if (child.HasBaseline) {
        box.Baseline = child.Baseline;
        box.HasBaseline = true;
      }
    }
    if (child.Element && child.Style.Position == cpRelative)
      VellomaShiftRelative(child, cw);
  }
  if (CanCollapseBottom(box)) {
    contentHeight = cur - cy;
    box.BottomStrut = pending;
  } else {
    contentHeight = cur + pending.Value() - cy;
  }
  return widest;
}

// ---- inline formatting ----

bool Wraps(int32_t ws) { return ws == 0 || ws == 3 || ws == 4; }  // normal, pre-line, pre-wrap

void CollectItems(TVellomaRenderItem& box, std::vector<TLineItem>& out, TVellomaContainer* container,
                  TSpaceWidths& spaceWidth) {
  for (auto& cp : box.Children) {
    TVellomaRenderItem& ch = *cp;
    if (IsFloatBox(ch)) {
      out.push_back({TItemKind::Float, &ch});
      continue;
    }
    if (IsOutOfFlowPositioned(ch)) {
      out.push_back({TItemKind::Positioned, &ch});
      continue;
    }
    switch (ch.Kind) {
    case TVellomaBoxKind::Text: {
      const TVellomaBoxStyle& css = ch.Style;
      if (!css.WhiteSpaceRun) {
        if (container && ch.TextWidth < 0)
          ch.TextWidth = VellomaFiniteLength(ch.Element->MeasureText(*container, css.Font));
        out.push_back({TItemKind::Word, &ch, container ? ch.TextWidth : 0});
        out.back().Wrap = Wraps(css.WhiteSpace);
        break;
      }
      const int32_t ws = css.WhiteSpace;
      if (ws == 0 || ws == 1) {
        TLineItem it{TItemKind::Space, &ch, spaceWidth(css)};
        it.Collapsible = true;
        it.Wrap = false;
        out.push_back(it);
        break;
      }
      // pre, pre-line, pre-wrap: every line feed breaks the line; pre-line collapses
      // the spaces around it.
      ch.Pos = {};
      const std::string text = ch.Element->GetText();
      size_t start = 0;
      while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        const std::string_view seg = std::string_view(text).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        size_t count = 0;
        for (char c : seg)
          count += c == '\t' ? 8 : (c == '\r' ? 0 : 1);
        if (count > 0) {
          TLineItem it{TItemKind::Space, &ch, ws == 3 ? spaceWidth(css) : spaceWidth(css) * count};
          it.Collapsible = ws == 3;
          it.Wrap = false;
          out.push_back(it);
        }
        if (nl == std::string::npos)
          break;
        out.push_back({TItemKind::Break, &ch});
        start = nl + 1;
      }
      break;
    }
    case TVellomaBoxKind::Break:
      out.push_back({TItemKind::Break, &ch});
      break;
    case TVellomaBoxKind::Inline:
      // An inline box's geometry is its fragments; its own box stays empty (a
      // relative offset moves it from there).
      ch.Fragments.clear();
      ch.Pos = {};
      out.push_back({TItemKind::Start, &ch});
      out.back().Wrap = false;
      CollectItems(ch, out, container, spaceWidth);
      out.push_back({TItemKind::End, &ch});
      out.back().Wrap = false;
      break;
    default:
      out.push_back({TItemKind::Atomic, &ch});
      break;
    }
  }
}

struct TVMetrics {
  float Above = 0, Below = 0;  // extent above and below the item's own baseline
  float Shift = 0;             // baseline shift relative to the line's baseline (down positive)
  int Align = 0;               // vertical-align keyword (3 top, 6 bottom)
};

void StrutOf(const TVellomaBoxStyle& c, float& above, float& below) {
  const float a = c.Ascent, d = c.Descent;
  const float lh = c.LineHeight;
  const float half = (lh - (a + d)) / 2;
  above = a + half;
  below = lh - above;
}

float ShiftFor(const TVellomaBoxStyle& el, const TVellomaBoxStyle& parent, float above, float below) {
  const float pa = parent.Ascent, pd = parent.Descent;
  if (el.VerticalAlign == 0) {
    // A length or percentage raises the box (stored as a length next to the keyword).
    return 0;
  }
  switch (el.VerticalAlign) {
  case 1: return std::floor(parent.FontSize / 5) + 1;
  case 2: return -(std::floor(parent.FontSize / 3) + 1);
  case 4: return -pa + above;
  case 5: return -parent.XHeight / 2 - (below - above) / 2;
  case 7: return pd - below;
  default: return 0;
  }
}

class TInlineLayout {
public:
  TInlineLayout(TLayout& layout, TVellomaRenderItem& box, float cx, float cy, float cw, TVellomaFormattingContext& ctx,
                float cbHeight)
      : L(layout), Box(box), Cx(cx), Cy(cy), Cw(cw), CbHeight(cbHeight), Ctx(ctx), Css(StyleOf(box)) {
    if (L.InlineDepth == L.InlineScratch.size())
      L.InlineScratch.push_back(std::make_unique<TInlineScratch>());
    Scratch = L.InlineScratch[L.InlineDepth++].get();
    Line.Items.swap(Scratch->LineItems);
    Line.Items.clear();
  }
  ~TInlineLayout() {
    Line.Items.swap(Scratch->LineItems);
    --L.InlineDepth;
  }
  TInlineLayout(const TInlineLayout&) = delete;
  TInlineLayout& operator=(const TInlineLayout&) = delete;

  float Run(float& contentHeight) {
    std::vector<TLineItem>& items = Scratch->Items;
    items.clear();
    CollectItems(Box, items, L.Container, L.SpaceWidths);
    Indent = Len(BoxLen(StyledBox(Box), blTextIndent), Cw);
    StartLine(Cy, 0);
    for (size_t i = 0; i < items.size(); ++i)
      Place(items[i]);
    FinishLine(true);
    if (&Box == L.StartAligned)
      L.InlineLines = Lines;
    contentHeight = Line.Top + Line.Height - Cy;
    if (HasLastBaseline) {
      Box.Baseline = LastBaseline;
      Box.HasBaseline = true;
    }
    ShiftRelative(Box, 0);
    return Widest;
  }

  // CSS 2.2 9.4.3: relatively positioned inline boxes and inline-blocks move by their
  // offsets after the lines are built; the lines keep their places.
  void ShiftRelative(TVellomaRenderItem& box, int depth) {
    if (depth > 200)
      return;
    for (auto& cp : box.Children) {
      TVellomaRenderItem& c = *cp;
      if (c.Kind == TVellomaBoxKind::Text || !c.Element || IsFloatBox(c) || IsOutOfFlowPositioned(c))
        continue;
      if (c.Kind == TVellomaBoxKind::Inline)
        ShiftRelative(c, depth + 1);
      if ((c.Kind == TVellomaBoxKind::Inline || c.Atomic) && c.Style.Position == cpRelative)
        VellomaShiftRelative(c, Cw);
    }
  }

private:
  TLayout& L;
  TVellomaRenderItem& Box;
  float Cx, Cy, Cw;
  float CbHeight;  // percentage base of the heights of floats and inline blocks
  TVellomaFormattingContext& Ctx;
  const TVellomaBoxStyle& Css;
  size_t Lines = 0;  // lines finished so far
  TInlineScratch* Scratch = nullptr;
  // The line being filled; the lines before it are done (their boxes are placed).
  TLine Line;
  size_t LineCount = 0;
  float LastBaseline = 0;  // of the last line with a height
  bool HasLastBaseline = false;
  std::vector<TVellomaRenderItem*> DeferredFloats;
  std::vector<TVellomaRenderItem*> BlockStatics;
  // Absolute boxes that were inline-level, met on the line being filled: their static
  // position is where the pen then stood, after the line's first Items items; it is
  // taken when the line is finished, after its alignment and trailing spaces.
  struct TInlineStatic {
    TVellomaRenderItem* Box;
    size_t Items;
    float X;
  };
  std::vector<TInlineStatic> InlineStatics;
  float Indent = 0;
  float X = 0;
  bool AfterSpace = true;
  float Widest = 0;

  TLine& Cur() { return Line; }

  bool HasContent(const TLine& l) const {
    for (const TLineItem& it : l.Items)
      if (it.Kind == TItemKind::Word || it.Kind == TItemKind::Atomic || it.Kind == TItemKind::Break ||
          (it.Kind == TItemKind::Space && !it.Collapsible) ||
          ((it.Kind == TItemKind::Start || it.Kind == TItemKind::End) && it.Width > 0))
        return true;
    return false;
  }

  void StartLine(float top, float firstWidth) {
    float l = Cx, r = Cx + Cw;
    float a, b;
    StrutOf(Css, a, b);
    if (!Ctx.Empty() && firstWidth > 0) {
      float bl = Cx, br = Cx + Cw;
      Ctx.Band(top, a + b, bl, br);
      if (br - bl < firstWidth)
        top = Ctx.FindFit(top, firstWidth, a + b, Cx, Cx + Cw);
    }
    Ctx.Band(top, a + b, l, r);
    Line.Items.clear();
    Line.Top = top;
    Line.Left = l;
    Line.Right = r;
    Line.Height = Line.Baseline = Line.ContentWidth = 0;
    Line.EndsWithBreak = false;
    if (LineCount == 0)
      Line.Left += Indent;
    ++LineCount;
    X = Cur().Left;
    AfterSpace = true;
    std::vector<TVellomaRenderItem*> floats;
    floats.swap(DeferredFloats);
    for (TVellomaRenderItem* f : floats)
      PlaceFloatNow(*f);
  }

  void PlaceFloatNow(TVellomaRenderItem& f) {
    Widest = std::max(Widest, L.PlaceFloat(f, Cx, Cur().Top, Cw, Ctx, true, CbHeight));
    // The band of the current line narrows; items already on it move with its left edge.
    float a, b;
    StrutOf(Css, a, b);
    float l = Cx, r = Cx + Cw;
    Ctx.Band(Cur().Top, a + b, l, r);
    if (LineCount == 1)
      l += Indent;
    const float dx = l - Cur().Left;
    for (TLineItem& it : Cur().Items)
      it.X += dx;
    X += dx;
    Cur().Left = l;
    Cur().Right = r;
  }

  void Measure(TLineItem& it) {
    if (it.Kind == TItemKind::Start) {
      TVellomaRenderItem& b = *it.Box;
      ResolveEdges(b, Cw);
      it.Width = b.Margins.Left + b.Borders.Left + b.Paddings.Left;
    } else if (it.Kind == TItemKind::End) {
      TVellomaRenderItem& b = *it.Box;
      it.Width = b.Margins.Right + b.Borders.Right + b.Paddings.Right;
    } else if (it.Kind == TItemKind::Atomic) {
      L.LayoutShrink(*it.Box, 0, 0, Cw, nullptr, CbHeight);
      it.Width = it.Box->MarginBox().Width;
    }
  }

  // A collapsed space that no line holds: its box keeps no place from an earlier
  // layout (a run of pre-line white space, which gives several items, is cleared
  // when its items are collected).
  static void Dropped(const TLineItem& it) {
    if (it.Box->Style.WhiteSpace <= 1)
      it.Box->Pos = {};
  }

  void Place(TLineItem it) {
    if (it.Kind == TItemKind::Positioned) {
      const int32_t d = it.Box->Style.Display;
      if (d == cdInline || d == cdInlineBlock || it.Box->Style.BlockifiedInline)
        InlineStatics.push_back({it.Box, Cur().Items.size(), X});
      else
        BlockStatics.push_back(it.Box);  // below the line when it holds content
      return;
    }
    if (it.Kind == TItemKind::Float) {
      const TVellomaPosition m = (LayoutProbe(*it.Box));
      if (!HasContent(Cur()) || m.Width <= Cur().Right - X)
        PlaceFloatNow(*it.Box);
      else
        DeferredFloats.push_back(it.Box);
      return;
    }
    if (it.Kind == TItemKind::Space && it.Collapsible) {
      if (AfterSpace) {
        Dropped(it);
        return;
      }
      AfterSpace = true;
    } else if (it.Kind == TItemKind::Word || it.Kind == TItemKind::Atomic || it.Kind == TItemKind::Break ||
               it.Kind == TItemKind::Space) {
      AfterSpace = it.Kind == TItemKind::Break;
    }
    Measure(it);
    const bool breakable = it.Kind == TItemKind::Word || it.Kind == TItemKind::Atomic;
    if (breakable && X + it.Width > Cur().Right + 0.01f && HasContent(Cur()) && it.Wrap) {
      // Break after the last space (or before an atomic inline) on the line.
      size_t cut = SIZE_MAX;
      auto& items = Cur().Items;
      for (size_t k = items.size(); k-- > 0;) {
        if (items[k].Kind == TItemKind::Space || (items[k].Kind == TItemKind::Atomic && k > 0)) {
          cut = items[k].Kind == TItemKind::Space ? k + 1 : k;
          break;
        }
        if (items[k].Kind == TItemKind::Word || items[k].Kind == TItemKind::Atomic) {
          if (k + 1 < items.size() || items[k].Kind != TItemKind::Atomic) {
            // a word directly before: no break between them unless this is atomic
            if (it.Kind == TItemKind::Atomic || items[k].Kind == TItemKind::Atomic) {
              cut = k + 1;
              break;
            }
          }
        }
      }
      if (cut != SIZE_MAX && cut > 0) {
        std::vector<TLineItem> carry(items.begin() + static_cast<std::ptrdiff_t>(cut), items.end());
        items.resize(cut);
        NewLine(false, it.Width);
        for (TLineItem& c : carry)
          Add(c);
        AfterSpace = false;
      }
    }
    Add(it);
    if (it.Kind == TItemKind::Break)
      NewLine(true, 0);
  }

  TVellomaPosition LayoutProbe(TVellomaRenderItem& f) {
    L.LayoutShrink(f, 0, 0, Cw, nullptr, CbHeight);
    return f.MarginBox();
  }

  void Add(TLineItem it) {
    if (it.Kind == TItemKind::Space && it.Collapsible && X == Cur().Left && Cur().Items.empty()) {
      Dropped(it);
      return;
    }
    it.X = X;
    X += it.Width;
    Cur().Items.push_back(it);
  }

  void NewLine(bool afterBreak, float firstWidth) {
    Cur().EndsWithBreak = afterBreak;
    FinishLine(false);
    StartLine(Line.Top + Line.Height, firstWidth);
  }

  void FinishLine(bool last) {
    ++Lines;
    TLine& line = Cur();
    auto& items = line.Items;
    // Trailing collapsible (and hanging pre-wrap) spaces take no room.
    float end = line.Left;
    for (size_t k = items.size(); k-- > 0;) {
      TLineItem& it = items[k];
      if (it.Kind == TItemKind::Space && (it.Collapsible || it.Box->Style.WhiteSpace == 4)) {
        if (it.Collapsible)
          it.Width = 0;  // a collapsible space at the end of a line is removed
        continue;
      }
      if (it.Kind == TItemKind::End || it.Kind == TItemKind::Start) {
        end = std::max(end, it.X + it.Width);
        continue;
      }
      end = std::max(end, it.X + it.Width);
      break;
    }
    for (const TLineItem& it : items)
      if (it.Kind != TItemKind::Space)
        end = std::max(end, it.X + it.Width);
    line.ContentWidth = end - line.Left;
    const bool content = HasContent(line);
    // Right floats beside the line take their room too.
    if (content)
      Widest = std::max(Widest, end - Cx + std::max(0.0f, Cx + Cw - line.Right));
    // Inline static positions after removed trailing spaces stand where the content ends.
    for (TInlineStatic& st : InlineStatics)
      if (st.Items > 0 && st.X > end)
        st.X = std::max(line.Left, end);
    // Horizontal alignment.
    const float extra = line.Right - end;
    const int align = &Box == L.StartAligned ? 0 : VellomaLineAlign(Css.TextAlign);
    if (extra > 0 && content) {
      if (align == 1 || align == 2) {
        const float dx = align == 1 ? extra : extra / 2;
        for (TLineItem& it : items)
          it.X += dx;
      } else if (align == 3 && !last && !line.EndsWithBreak) {
        // Spaces inside the content widen; the ones that collapsed away (at the line's
        // end, or next to another space) have no width and stay so.
        const auto widens = [end](const TLineItem& it, float x) {
          return it.Kind == TItemKind::Space && it.Width > 0 && x + it.Width <= end;
        };
        size_t spaces = 0;
        for (const TLineItem& it : items)
          if (widens(it, it.X))
            ++spaces;
        if (spaces > 0) {
          const float each = extra / static_cast<float>(spaces);
          float acc = 0;
          for (TLineItem& it : items) {
            it.X += acc;
            if (widens(it, it.X - acc)) {
              it.Width += each;
              acc += each;
            }
          }
        }
      }
    }
    PlaceVertically(line, content);
    if (line.Height > 0) {
      LastBaseline = line.Baseline;
      HasLastBaseline = true;
    }
    for (const TInlineStatic& st : InlineStatics) {
      // Moved by the alignment as the line's items were (an empty line is aligned for
      // it alone); justified, it stands at the item after it (the spaces before it
      // widened).
      float x = st.X;
      if (extra > 0 && (align == 1 || align == 2))  // on an empty line too
        x += align == 1 ? extra : extra / 2;
      else if (extra > 0 && content && align == 3 && !last && !line.EndsWithBreak && st.Items < items.size())
        x = std::max(x, items[st.Items].X);
      L.Positioned.push_back({st.Box, &Box, x - Box.Pos.X, line.Top - Box.Pos.Y});
    }
    InlineStatics.clear();
    for (TVellomaRenderItem* b : BlockStatics)
      L.Positioned.push_back({b, &Box, Cx - Box.Pos.X, line.Top + line.Height - Box.Pos.Y});
    BlockStatics.clear();
  }

  void PlaceVertically(TLine& line, bool content) {
    auto& items = line.Items;
    if (!content) {
      line.Height = 0;
      line.Baseline = line.Top;
      for (TLineItem& it : items)
        if (it.Kind == TItemKind::Word || it.Kind == TItemKind::Space) {
          const auto& c = it.Box->Style;
          it.Box->Pos.Init(it.X, line.Top, it.Width, c.Ascent + c.Descent);
        }
      return;
    }
    // Baseline shifts of the nested inline boxes, relative to the line's baseline.
    struct TOpen {
      TVellomaRenderItem* Box;
      float Shift;
      float StartX;
      bool Started;
    };
    std::vector<TOpen> stack;
    float rootAbove, rootBelow;
    StrutOf(Css, rootAbove, rootBelow);
    float above = rootAbove, below = rootBelow;
    std::vector<float>& shifts = Scratch->Shifts;
    shifts.assign(items.size(), 0);
    // First pass: ancestors of the first item that opened on earlier lines.
    std::vector<TVellomaRenderItem*> opened;
    for (TLineItem& it : items)
      if (it.Kind != TItemKind::Start && it.Kind != TItemKind::End) {
        for (TVellomaRenderItem* p = it.Box->Parent; p && p != &Box; p = p->Parent)
          if (p->Kind == TVellomaBoxKind::Inline)
            opened.insert(opened.begin(), p);
        break;
      }
    // Boxes whose Start is on this line are not carried.
    for (TLineItem& it : items)
      if (it.Kind == TItemKind::Start)
        opened.erase(std::remove(opened.begin(), opened.end(), it.Box), opened.end());
    const auto shiftOf = [&](TVellomaRenderItem* b, float parentShift) {
      const TVellomaBoxStyle& c = b->Style;
      const TVellomaBoxStyle& pc = StyleOf(*b->Parent);
      float a, d;
      StrutOf(c, a, d);
      return parentShift + ShiftFor(c, pc, a, d);
    };
    const float firstX = items.empty() ? line.Left : items.front().X;
    for (TVellomaRenderItem* b : opened) {
      const float ps = stack.empty() ? 0 : stack.back().Shift;
      stack.push_back({b, shiftOf(b, ps), firstX, false});
    }
    const auto account = [&](const TVellomaBoxStyle& c, float shift) {
      float a, d;
      StrutOf(c, a, d);
      above = std::max(above, a - shift);
      below = std::max(below, d + shift);
    };
    for (const TOpen& o : stack)
      account(o.Box->Style, o.Shift);
    for (size_t k = 0; k < items.size(); ++k) {
      TLineItem& it = items[k];
      const float ps = stack.empty() ? 0 : stack.back().Shift;
      if (it.Kind == TItemKind::Start) {
        const float s = shiftOf(it.Box, ps);
        stack.push_back({it.Box, s, it.X, true});
        account(it.Box->Style, s);
        shifts[k] = s;
      } else if (it.Kind == TItemKind::End) {
        shifts[k] = ps;
        if (!stack.empty())
          stack.pop_back();
      } else if (it.Kind == TItemKind::Atomic) {
        TVellomaRenderItem& b = *it.Box;
        const TVellomaPosition m = b.MarginBox();
        const auto& c = b.Style;
        const bool ownBaseline = b.HasBaseline && !VellomaScrollContainer(c.Overflow) && b.Kind != TVellomaBoxKind::Replaced;
        const float a = ownBaseline ? b.Baseline - m.Y : m.Height;
        const float d = m.Height - a;
        float s = ps;
        const TVellomaBoxStyle& pc = StyleOf(*b.Parent);
        s += ShiftFor(c, pc, a, d);
        shifts[k] = s;
        if (c.VerticalAlign != 3 && c.VerticalAlign != 6) {
          above = std::max(above, a - s);
          below = std::max(below, d + s);
        }
      } else {
        shifts[k] = ps;
      }
    }
    // Top- and bottom-aligned atomic boxes fit the line last.
    for (size_t k = 0; k < items.size(); ++k) {
      TLineItem& it = items[k];
      if (it.Kind != TItemKind::Atomic)
        continue;
      const auto& c = it.Box->Style;
      if (c.VerticalAlign != 3 && c.VerticalAlign != 6)
        continue;
      const TVellomaPosition m = it.Box->MarginBox();
      if (m.Height > above + below)
        below += m.Height - (above + below);
    }
    line.Height = VellomaFiniteLength(above + below);
    line.Baseline = line.Top + above;
    // Positions.
    stack.clear();
    for (TVellomaRenderItem* b : opened)
      stack.push_back({b, shiftOf(b, stack.empty() ? 0 : stack.back().Shift), firstX, false});
    const auto fragment = [&](TVellomaRenderItem* b, float shift, float left, float right) {
      const auto& c = b->Style;
      TVellomaPosition f;
      const float y = line.Baseline + shift - c.Ascent - b->Paddings.Top - b->Borders.Top;
      f.Init(left, y, std::max(0.0f, right - left),
             c.Ascent + c.Descent + b->Paddings.Vertical() + b->Borders.Vertical());
      b->Fragments.push_back(f);
    };
    float lastEnd = firstX;
    for (size_t k = 0; k < items.size(); ++k) {
      TLineItem& it = items[k];
      const float s = shifts[k];
      switch (it.Kind) {
      case TItemKind::Start:
        stack.push_back({it.Box, s, it.X + it.Box->Margins.Left, true});
        break;
      case TItemKind::End:
        if (!stack.empty()) {
          fragment(it.Box, stack.back().Shift, stack.back().StartX, it.X + it.Box->Paddings.Right + it.Box->Borders.Right);
          stack.pop_back();
        }
        lastEnd = it.X + it.Width;
        break;
      case TItemKind::Atomic: {
        const TVellomaPosition m = it.Box->MarginBox();
        const auto& c = it.Box->Style;
        const bool ownBaseline = it.Box->HasBaseline && !VellomaScrollContainer(c.Overflow) && it.Box->Kind != TVellomaBoxKind::Replaced;
        const float a = ownBaseline ? it.Box->Baseline - m.Y : m.Height;
        float top = line.Baseline + s - a;
        if (c.VerticalAlign == 3)
          top = line.Top;
        else if (c.VerticalAlign == 6)
          top = line.Top + line.Height - m.Height;
        it.Box->Shift(it.X - m.X, top - m.Y);
        lastEnd = it.X + it.Width;
        break;
      }
      case TItemKind::Word:
      case TItemKind::Space:
      case TItemKind::Break: {
        const auto& c = it.Box->Style;
        it.Box->Pos.Init(it.X, line.Baseline + s - c.Ascent, it.Width,
                         c.Ascent + c.Descent);
        if (it.Kind == TItemKind::Word || !it.Collapsible)
          lastEnd = it.X + it.Width;
        break;
      }
      default:
        break;
      }
    }
    for (TOpen& o : stack)
      fragment(o.Box, o.Shift, o.StartX, lastEnd);
  }
};

float TLayout::LayoutInline(TVellomaRenderItem& box, float cx, float cy, float cw, TVellomaFormattingContext& ctx,
                            float& contentHeight, float childCbHeight) {
  TInlineLayout il(*this, box, cx, cy, cw, ctx, childCbHeight);
  return il.Run(contentHeight);
}

// Absolutely positioned boxes: against the padding box of the nearest positioned
// ancestor (the viewport for fixed boxes and for none); auto offsets keep the static
// position.
void TLayout::LayoutPositioned(float width) {
  for (size_t i = 0; i < Positioned.size() && i < 1000000; ++i) {
    TVellomaRenderItem& b = *Positioned[i].Box;
    TVellomaPosition st;
    st.SetXY(Positioned[i].Holder->Pos.X + Positioned[i].Dx, Positioned[i].Holder->Pos.Y + Positioned[i].Dy);
    const auto& c = b.Element->Css();
    TVellomaPosition cb;
    cb.Init(0, 0, width, ViewportHeight);
    if (c.Position != cpFixed)
      for (TVellomaRenderItem* p = b.Parent; p; p = p->Parent)
        if (p->Element && p->Element->Css().Position != cpStatic && p->Kind != TVellomaBoxKind::Inline) {
          cb.Init(p->Pos.X + p->Borders.Left, p->Pos.Y + p->Borders.Top, p->Pos.Width - p->Borders.Horizontal(),
                  p->Pos.Height - p->Borders.Vertical());
          break;
        }
    const auto& o = c.Offsets;
    ResolveEdges(b, cb.Width);
    float avail = cb.Width;
    if (!IsAuto(o.Left) && !IsAuto(o.Right))
      avail = std::max(0.0f, cb.Width - Len(o.Left, cb.Width) - Len(o.Right, cb.Width));
    else if (!IsAuto(o.Left))
      avail = std::max(0.0f, cb.Width - Len(o.Left, cb.Width));
    if (!IsAuto(o.Left) && !IsAuto(o.Right) && IsAuto(c.Width))
      LayoutBlock(b, 0, 0, avail, nullptr, std::max(0.0f, avail - b.Margins.Horizontal() - b.Borders.Horizontal() -
                                                              b.Paddings.Horizontal()), cb.Height);
    else if (IsAuto(c.Width))
      LayoutShrink(b, 0, 0, avail, nullptr);
    else
      LayoutBlock(b, 0, 0, avail, nullptr, -1, cb.Height);
    const TVellomaPosition m = b.MarginBox();
    float x = st.X, y = st.Y;
    if (!IsAuto(o.Left))
      x = cb.X + Len(o.Left, cb.Width);
    else if (!IsAuto(o.Right))
      x = cb.Right() - Len(o.Right, cb.Width) - m.Width;
    if (!IsAuto(o.Top))
      y = cb.Y + Len(o.Top, cb.Height);
    else if (!IsAuto(o.Bottom))
      y = cb.Bottom() - Len(o.Bottom, cb.Height) - m.Height;
    b.Shift(x - m.X, y - m.Y);
  }
}

} // namespace

namespace {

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
  l.MaxWidthNone = c.MaxWidth.Units() == cssUnitsNone;
  l.MaxHeightNone = c.MaxHeight.Units() == cssUnitsNone;
  const TVellomaCssBorder* sides[4] = {&c.Borders.Left, &c.Borders.Top, &c.Borders.Right, &c.Borders.Bottom};
  for (int i = 0; i < 4; ++i) {
    l.BorderStyle[i] = sides[i]->Style;
    l.BorderWidth[i] = sides[i]->Width.Value();
  }
}

} // namespace

TVellomaRenderItem::TVellomaRenderItem(TVellomaElement* element, TVellomaBoxKind kind) : Element(element), Kind(kind) {
  if (!element)
    return;
  OwnBfc = element->EstablishesBlockFormattingContext();
  const TVellomaCssProperties& c = element->Css();
  CopyStyle(Style, c, kind != TVellomaBoxKind::Text);
  if (kind == TVellomaBoxKind::Text) {
    Style.WhiteSpaceRun = element->IsWhiteSpace();
    return;  // a run's style is a copy of its parent's, float and position included
  }
  Floated = c.Float != 0;
  OutOfFlow = c.Position == cpAbsolute || c.Position == cpFixed;
  if (c.Display == cdTableCell)
    VellomaReadCellSpans(*this);
}

TVellomaRenderItem* TVellomaRenderItem::AddChild(std::unique_ptr<TVellomaRenderItem> child) {
  child->Parent = this;
  Children.push_back(std::move(child));
  return Children.back().get();
}

TVellomaPosition TVellomaRenderItem::ContentBox() const {
  TVellomaPosition p;
  p.Init(Pos.X + Borders.Left + Paddings.Left, Pos.Y + Borders.Top + Paddings.Top,
         std::max(0.0f, Pos.Width - Borders.Horizontal() - Paddings.Horizontal()),
         std::max(0.0f, Pos.Height - Borders.Vertical() - Paddings.Vertical()));
  return p;
}

TVellomaPosition TVellomaRenderItem::MarginBox() const {
  TVellomaPosition p;
  p.Init(Pos.X - Margins.Left, Pos.Y - Margins.Top, std::max(0.0f, Pos.Width + Margins.Horizontal()),
         std::max(0.0f, Pos.Height + Margins.Vertical()));
  return p;
}

void TVellomaRenderItem::MoveOwnBoxes(float dx, float dy) {
  Pos.X += dx;
  Pos.Y += dy;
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

void TVellomaRenderItem::ShiftDeferred(float dx, float dy) {
  if (dx == 0 && dy == 0)
    return;
  MoveOwnBoxes(dx, dy);
  ContentDx += dx;
  ContentDy += dy;
}

std::vector<TVellomaPosition> TVellomaRenderItem::Boxes() const {
  if (Kind == TVellomaBoxKind::Inline)
    return Fragments;
  return {Pos};
}

// ---- tree building ----

namespace {

bool IsCollapsibleSpace(const TVellomaRenderItem& b) {
  return b.Kind == TVellomaBoxKind::Text && b.Element->IsWhiteSpace() && b.Element->CollapsesWhiteSpace();
}

constexpr int kMaxBuildDepth = 4000;

// Whether an element's children take part in building its box (BuildBox descends
// into them).
bool BuildsChildren(const TVellomaElement& e) {
  return e.Css().Display != cdInlineText && !e.IsBreak() && !e.IsReplaced();
}

std::unique_ptr<TVellomaRenderItem> BuildBox(TVellomaElement* e, int depth);
std::unique_ptr<TVellomaRenderItem> ChildBox(TVellomaElement* e, int depth);

void BuildChildren(TVellomaRenderItem& box, TVellomaElement* e, int depth) {
  for (TVellomaElement* ce : e->Children())
    if (auto cb = ChildBox(ce, depth + 1))
      box.AddChild(std::move(cb));
}

// Serials of builds: unique across threads; the one running marks every element it
// visits.
std::atomic<uint64_t> gLastSerial{0};
thread_local uint64_t gBuildSerial = 0;
// An update of an earlier build is running: unchanged subtrees keep their boxes.
thread_local bool gReusing = false;

void ClearRenderItems(TVellomaElement* e);
void ClearDescendantRenderItems(TVellomaElement* e) {
  for (TVellomaElement* c : e->Children())
    ClearRenderItems(c);
}

std::unique_ptr<TVellomaRenderItem> BuildBox(TVellomaElement* e, int depth) {
  if (!e || e->IsComment())
    return nullptr;
  if (depth > kMaxBuildDepth) {
    if (gReusing)
      ClearRenderItems(e);
    return nullptr;
  }
  e->MarkRenderBuild(gBuildSerial);
  const TVellomaCssProperties& c = e->Css();
  // An update leaves no element pointing at a box it drops.
  if (gReusing && (c.Display == cdNone || !BuildsChildren(*e)))
    ClearDescendantRenderItems(e);
  if (c.Display == cdNone)
    return nullptr;
  std::unique_ptr<TVellomaRenderItem> box;
  if (c.Display == cdInlineText) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Text);
  } else if (e->IsBreak()) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Break);
  } else if (e->IsReplaced()) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Replaced);
    box->Atomic = !(c.Display == cdBlock || c.Display == cdListItem) && c.Float == 0 && c.Position < cpAbsolute;
  } else if (c.Display == cdInline && c.Float == 0 && c.Position < cpAbsolute) {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Inline);
    BuildChildren(*box, e, depth);
  } else {
    box = std::make_unique<TVellomaRenderItem>(e, TVellomaBoxKind::Block);
    box->Atomic = (c.Display == cdInlineBlock || c.Display == cdInlineTable || c.Display == cdInlineFlex ||
                   c.Display == cdInlineGrid || c.Display == cdInline) && c.Float == 0 && c.Position < cpAbsolute;
    std::vector<std::unique_ptr<TVellomaRenderItem>> kids;
    for (TVellomaElement* ce : e->Children())
      if (auto cb = ChildBox(ce, depth + 1))
        kids.push_back(std::move(cb));
    VellomaFixTableChildren(c.Display, kids);
    if (c.Display == cdFlex || c.Display == cdInlineFlex || c.Display == cdGrid || c.Display == cdInlineGrid) {
      VellomaAddItemBoxes(*box, std::move(kids));
      e->AddRenderItem(box.get());
      return box;
    }
    if (VellomaIsTableContainerDisplay(c.Display)) {
      for (auto& k : kids)
        box->AddChild(std::move(k));
      kids.clear();
    }
    bool hasBlock = false;
    for (auto& k : kids)
      if (IsBlockLevelBox(*k) && k->Kind != TVellomaBoxKind::Inline && k->Kind != TVellomaBoxKind::Text)
        hasBlock = true;
    if (!hasBlock && !VellomaIsTableContainerDisplay(c.Display)) {
      box->Kind = TVellomaBoxKind::InlineContext;
      for (auto& k : kids)
        box->AddChild(std::move(k));
    } else {
      std::vector<std::unique_ptr<TVellomaRenderItem>> run;
      const auto flush = [&] {
        bool content = false;
        for (auto& r : run)
          if (!IsCollapsibleSpace(*r) && !IsFloatBox(*r) && !IsOutOfFlowPositioned(*r))
            content = true;
        if (content) {
          auto anon = std::make_unique<TVellomaRenderItem>(nullptr, TVellomaBoxKind::InlineContext);
          TVellomaRenderItem* a = box->AddChild(std::move(anon));
          for (auto& r : run)
            a->AddChild(std::move(r));
        } else {
          for (auto& r : run) {
            if (!IsCollapsibleSpace(*r))
              box->AddChild(std::move(r));
            else
              r->Element->ClearRenderItems();  // the dropped box must not stay reachable
          }
        }
        run.clear();
      };
      for (auto& k : kids) {
        const bool block = IsBlockLevelBox(*k) && k->Kind != TVellomaBoxKind::Inline && k->Kind != TVellomaBoxKind::Text;
        if (block) {
          flush();
          box->AddChild(std::move(k));
        } else {
          run.push_back(std::move(k));
        }
      }
      flush();
    }
  }
  e->AddRenderItem(box.get());
  return box;
}

void ClearRenderItems(TVellomaElement* e) {
  std::vector<TVellomaElement*> stack{e};
  while (!stack.empty()) {
    TVellomaElement* x = stack.back();
    stack.pop_back();
    x->ClearRenderItems();
    for (TVellomaElement* c : x->Children())
      stack.push_back(c);
  }
}

// ---- updating an earlier build ----

// Boxes being dropped: the elements that still point at one of them forget it.
void DiscardBoxes(std::unique_ptr<TVellomaRenderItem> box) {
  if (!box)
    return;
  std::vector<TVellomaRenderItem*> stack{box.get()};
  while (!stack.empty()) {
    TVellomaRenderItem* b = stack.back();
    stack.pop_back();
    if (b->Element && b->Element->FirstRenderItem() == b)
      b->Element->ClearRenderItems();
    for (auto& c : b->Children)
      if (c)
        stack.push_back(c.get());
  }
}

// Takes a box out of its parent's list; the slot is left empty (the parent is being
// dropped) or filled by the caller. Children are taken in order, so the search starts
// after the last one found.
thread_local const TVellomaRenderItem* gLastParent = nullptr;
thread_local size_t gLastIndex = 0;

std::unique_ptr<TVellomaRenderItem>* SlotOf(TVellomaRenderItem* box) {
  TVellomaRenderItem* p = box->Parent;
  if (!p)
    return nullptr;
  auto& list = p->Children;
  const size_t n = list.size();
  const size_t start = p == gLastParent && gLastIndex < n ? gLastIndex : 0;
  for (size_t k = 0; k < n; ++k) {
    const size_t i = (start + k) % n;
    if (list[i].get() == box) {
      gLastParent = p;
      gLastIndex = i + 1;
      return &list[i];
    }
  }
  return nullptr;
}

bool UpdateInside(TVellomaRenderItem& box, TVellomaElement* e, int depth);

// The box of an element built again during an update (its own box list cleared first).
std::unique_ptr<TVellomaRenderItem> RebuildBox(TVellomaElement* e, int depth) {
  e->ClearRenderItems();
  return BuildBox(e, depth);
}

// Puts a box built again in the place of the element's old box (same role).
bool ReplaceInPlace(TVellomaRenderItem* old, std::unique_ptr<TVellomaRenderItem> box) {
  std::unique_ptr<TVellomaRenderItem>* slot = SlotOf(old);
  if (!slot || !box)
    return false;
  // The parent may have adjusted the box (a flex item is never atomic): the same
  // role gets the same adjustment.
  box->Atomic = old->Atomic;
  box->Parent = old->Parent;
  std::unique_ptr<TVellomaRenderItem> dropped = std::move(*slot);
  *slot = std::move(box);
  DiscardBoxes(std::move(dropped));
  return true;
}

// During an update: the box of an unchanged child is moved out of the old box of its
// parent (which is being built again) and brought up to date itself.
std::unique_ptr<TVellomaRenderItem> ChildBox(TVellomaElement* ce, int depth) {
  if (!gReusing || !ce || ce->IsComment())
    return BuildBox(ce, depth);
  TVellomaRenderItem* old = ce->FirstRenderItem();
  if (old && depth <= kMaxBuildDepth && ce->UnchangedSinceRenderBuild(gBuildSerial)) {
    // Only a box that sits in the old box of this parent (directly or in anonymous
    // boxes) is the element's box of that build.
    const TVellomaRenderItem* holder = old->Parent;
    while (holder && !holder->Element)
      holder = holder->Parent;
    if (holder && holder->Element == ce->Parent()) {
      std::unique_ptr<TVellomaRenderItem>* slot = SlotOf(old);
      if (slot) {
        std::unique_ptr<TVellomaRenderItem> kept = std::move(*slot);
        kept->Parent = nullptr;
        if (!BuildsChildren(*ce) || UpdateInside(*kept, ce, depth))
          return kept;
        DiscardBoxes(std::move(kept));
      }
    }
  }
  return RebuildBox(ce, depth);
}

// Brings the boxes inside the box of an unchanged element up to date; false when the
// element's own box must be built again (a child changed its role).
bool UpdateInside(TVellomaRenderItem& box, TVellomaElement* e, int depth) {
  if (depth > kMaxBuildDepth)
    return true;
  for (TVellomaElement* ce : e->Children()) {
    if (!ce || ce->IsComment())
      continue;
    if (ce->RenderBuildSerial() != gBuildSerial)
      return false;
    TVellomaRenderItem* old = ce->FirstRenderItem();
    if (ce->UnchangedSinceRenderBuild(gBuildSerial)) {
      if (!old || ce->Css().Display == cdNone || !BuildsChildren(*ce))
        continue;
      if (old->Element != ce || !UpdateInside(*old, ce, depth + 1)) {
        if (!ReplaceInPlace(old, RebuildBox(ce, depth + 1)))
          return false;
      }
      continue;
    }
    if (!ce->RenderRoleUnchanged())
      return false;
    if (!old) {
      // No box then (display: none, or white space the parent dropped): none now.
      if (ce->Css().Display != cdNone)
        return false;
      ClearDescendantRenderItems(ce);
      ce->MarkRenderBuild(gBuildSerial);
      continue;
    }
    if (old->Element != ce || old->Kind == TVellomaBoxKind::Text)
      return false;
    if (!ReplaceInPlace(old, RebuildBox(ce, depth + 1)))
      return false;
  }
  (void)box;
  return true;
}

} // namespace

std::unique_ptr<TVellomaRenderItem> TVellomaRenderItem::Build(TVellomaElement* root, uint64_t* serial) {
  if (!root)
    return nullptr;
  ClearRenderItems(root);
  gBuildSerial = ++gLastSerial;
  if (serial)
    *serial = gBuildSerial;
  return BuildBox(root, 0);
}

bool TVellomaRenderItem::Update(TVellomaElement* root, std::unique_ptr<TVellomaRenderItem>& tree, uint64_t serial) {
  if (!root || !tree || serial == 0 || tree->Element != root || root->FirstRenderItem() != tree.get() ||
      !root->UnchangedSinceRenderBuild(serial) || !BuildsChildren(*root))
    return false;
  struct TState {
    uint64_t Serial;
    bool Reusing;
    ~TState() {
      gBuildSerial = Serial;
      gReusing = Reusing;
      gLastParent = nullptr;
    }
  } saved{gBuildSerial, gReusing};
  gBuildSerial = serial;
  gReusing = true;
  gLastParent = nullptr;
  if (!UpdateInside(*tree, root, 0)) {
    std::unique_ptr<TVellomaRenderItem> old = std::move(tree);
    tree = RebuildBox(root, 0);
    DiscardBoxes(std::move(old));
  }
  return tree != nullptr;
}

// The elements a build visits are the root and the children of every element it
// visits that displays and builds children. Each such element (the root aside) is a
// child of an element that has a box here, the box of a kind that builds children,
// or of one whose box was dropped with its subtree (and so does not matter); so
// checking the children of the element of every such box checks every element the
// build visited.
bool TVellomaRenderItem::IsCurrent(TVellomaElement* root, uint64_t serial) const {
  if (!root || serial == 0 || Element != root || root->IsComment() || !root->UnchangedSinceRenderBuild(serial))
    return false;
  struct TAt {
    const TVellomaRenderItem* Box;
    int Depth;  // of the box's element (or its nearest element box's) in the element tree
  };
  std::vector<TAt> stack{{this, 0}};
  while (!stack.empty()) {
    const TAt at = stack.back();
    stack.pop_back();
    const TVellomaRenderItem& b = *at.Box;
    const bool buildsChildren = b.Element && b.Kind != TVellomaBoxKind::Text && b.Kind != TVellomaBoxKind::Break &&
                                b.Kind != TVellomaBoxKind::Replaced;
    if (buildsChildren && at.Depth < kMaxBuildDepth)
      for (const TVellomaElement* c : b.Element->Children())
        // Comments are never marked (asked last: most elements pass the first test,
        // and it reads less of them).
        if (c && !c->UnchangedSinceRenderBuild(serial) && !c->IsComment())
          return false;
    for (auto c = b.Children.rbegin(); c != b.Children.rend(); ++c)
      stack.push_back({c->get(), (*c)->Element ? at.Depth + 1 : at.Depth});
  }
  return true;
}

float VellomaLayoutDocument(TVellomaRenderItem& root, float width, float viewportHeight) {
  TLayout layout;
  layout.Container = root.Element ? root.Element->Document()->Container() : nullptr;
  layout.SpaceWidths.Container = layout.Container;
  layout.ViewportHeight = viewportHeight;
  width = VellomaFiniteLength(width);
  ResolveEdges(root, width);
  layout.LayoutBlock(root, 0, root.Margins.Top, width, nullptr, -1, VellomaFiniteLength(viewportHeight));
  layout.LayoutPositioned(width);
  return root.MarginBox().Bottom();
}

float VellomaBoxLength(const TVellomaRenderItem& box, TVellomaBoxLengthId id, float base) {
  return Len(BoxLen(box, id), base);
}

void VellomaShiftRelative(TVellomaRenderItem& box, float cbWidth) {
  const TLen left = BoxLen(box, blLeft), right = BoxLen(box, blRight), top = BoxLen(box, blTop), bottom = BoxLen(box, blBottom);
  const float dx = !IsAuto(left) ? Len(left, cbWidth) : (!IsAuto(right) ? -Len(right, cbWidth) : 0);
  const float dy = !IsAuto(top) ? Len(top, 0) : (!IsAuto(bottom) ? -Len(bottom, 0) : 0);
  box.Shift(dx, dy);
}

TVellomaElement* VellomaElementAtPoint(TVellomaRenderItem& root, float x, float y) {
  if (TVellomaElement* e = root.ElementAtPointByZIndex(x, y, x, y))
    return e;
  return root.Element;
}

} // namespace lorimand

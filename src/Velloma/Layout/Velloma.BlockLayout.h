#pragma once
// The layout pass (TLayout: the state one layout of a render tree carries) and block
// layout: the width and height of a block box from its style and its containing
// block, block children stacked with their margins collapsed and clearance, floats
// placed in the block formatting context, shrink-to-fit widths, and the ways table,
// flex and grid layout lay their boxes out through it. Inline and positioned layout
// (Velloma.InlineLayout, Velloma.PositionedLayout) and the tree build
// (Velloma.RenderTree) are the pass's other units; the small facts below are shared by
// all of them.

#include "Velloma/Layout/Velloma.BoxLayout.h"
#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Element.h"
#include "Velloma/Layout/Velloma.FormattingContext.h"
#include "Velloma/Layout/Velloma.InlineLayout.h"
#include "Velloma/Layout/Velloma.RenderItem.h"
#include "Velloma/Layout/Velloma.RenderTable.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <vector>

namespace lorimand {

class TVellomaContainer;
class TVellomaDocument;

// The range VellomaFiniteLength brings every length layout uses into, so that huge
// or non-finite values lay out finitely.
inline constexpr float kMaxLength = 1.0e7f;

// The box itself, or its nearest element box for an anonymous one.
inline const TVellomaRenderItem& StyledBox(const TVellomaRenderItem& box) {
  const TVellomaRenderItem* b = &box;
  while (b && !b->Element)
    b = b->Parent;
  return *b;
}
// The style values of the box, or of its nearest element box for an anonymous one.
inline const TVellomaBoxStyle& StyleOf(const TVellomaRenderItem& box) { return StyledBox(box).Style; }

inline const TVellomaCssLength& CssLengthOf(const TVellomaCssProperties& c, TVellomaBoxLengthId id) {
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
inline TLen BoxLen(const TVellomaRenderItem& box, TVellomaBoxLengthId id) { return {&box, id}; }

inline bool IsAuto(const TVellomaCssLength& l) { return l.IsPredefined(); }
inline float Len(const TVellomaCssLength& l, float base) { return IsAuto(l) ? 0 : VellomaFiniteLength(l.CalcPercent(base)); }
inline bool IsAuto(TLen l) { return l.Kind() == TVellomaBoxLengthKind::Auto; }
// The same value Len gives for the length in the style.
inline float Len(TLen l, float base) {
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

inline bool IsFloatBox(const TVellomaRenderItem& b) { return b.Floated; }
inline bool IsOutOfFlowPositioned(const TVellomaRenderItem& b) { return b.OutOfFlow; }
inline bool IsBlockLevelBox(const TVellomaRenderItem& b) {
  return (b.Kind == TVellomaBoxKind::Block || b.Kind == TVellomaBoxKind::InlineContext ||
          b.Kind == TVellomaBoxKind::Replaced) && !b.Atomic &&
         !IsFloatBox(b) && !IsOutOfFlowPositioned(b);
}
inline bool EstablishesBfc(const TVellomaRenderItem& b) { return b.OwnBfc || VellomaIsTableBox(b); }

// Margins of a box and of its first children meet (collapse) when nothing separates
// them: a block container without a border or padding on that side that makes no
// formatting context of its own (and, at the bottom, whose height is auto). An inline
// container takes part through the blocks its inline boxes hold.
inline bool CanCollapseTop(const TVellomaRenderItem& b);
inline bool CanCollapseBottom(const TVellomaRenderItem& b);

inline void ResolveEdges(TVellomaRenderItem& box, float cbWidth) {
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

inline bool CanCollapseTop(const TVellomaRenderItem& b) {
  return (b.Kind == TVellomaBoxKind::Block || b.Kind == TVellomaBoxKind::InlineContext) && !EstablishesBfc(b) &&
         b.Borders.Top == 0 && b.Paddings.Top == 0;
}
inline bool CanCollapseBottom(const TVellomaRenderItem& b) {
  return (b.Kind == TVellomaBoxKind::Block || b.Kind == TVellomaBoxKind::InlineContext) && !EstablishesBfc(b) &&
         b.Borders.Bottom == 0 && b.Paddings.Bottom == 0 && (!b.Element || IsAuto(BoxLen(b, blHeight)));
}
// The first box whose top margin meets the top margin of a block container (see
// CanCollapseTop), or null.
TVellomaRenderItem* VellomaFirstInFlowChild(TVellomaRenderItem& b);
// The top margin of a block together with the margins it takes from its first
// children (their tops meet when nothing separates them).
TVellomaMarginStrut VellomaCollapsedTop(TVellomaRenderItem& b, float cbWidth);
// The margins left open below a block in flow that was laid out after the margins
// `before` (its own top one among them). An empty block lets them through with its
// bottom margin and what leaves through its bottom, and answers true; any other
// block closes them and opens its bottom margin (with what leaves through its
// bottom when it can) instead.
inline bool VellomaMarginsAfterBlock(const TVellomaRenderItem& b, const TVellomaMarginStrut& before,
                                     TVellomaMarginStrut& open) {
  if (b.Pos.Height == 0 && !EstablishesBfc(b) && b.Kind != TVellomaBoxKind::Replaced) {
    open = before;
    open.Add(b.Margins.Bottom);
    open.Add(b.BottomStrut);
    return true;
  }
  open = {};
  open.Add(b.Margins.Bottom);
  if (CanCollapseBottom(b))
    open.Add(b.BottomStrut);
  return false;
}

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
  TVellomaDocument* Document = nullptr;  // the document of the tree laid out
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
  // A positioned inline box whose content starts or ends with a block: where it
  // starts (on the line before its first block, which may hold nothing: beside the
  // floats, above the block's top margin) and where it ends (on the line after its
  // last block, when content follows it there), which bound the containing block it
  // gives and are no fragment of it. Kept relative to its first block's line (its
  // left and top) and to its last one (its right and bottom), which move with it.
  struct TInlineEdges {
    const TVellomaRenderItem* Box;
    bool HasStart = false, HasEnd = false;
    float StartDx = 0, StartDy = 0, EndDx = 0, EndDy = 0;
  };
  std::vector<TInlineEdges> InlineEdges;
  TInlineEdges& EdgesOf(const TVellomaRenderItem& box) {
    for (TInlineEdges& e : InlineEdges)
      if (e.Box == &box)
        return e;
    InlineEdges.push_back({&box});
    return InlineEdges.back();
  }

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
  // A block in flow whose border box would start at y (moved down by its clearance,
  // and beside or below the floats when it makes a formatting context; y receives
  // where it starts): laid out in the content box at cx, cw wide. Answers the width
  // it asks for from cx on.
  float LayoutInFlowBlock(TVellomaRenderItem& child, float cx, float& y, float cw, TVellomaFormattingContext& ctx,
                          float cbHeight);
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

} // namespace lorimand

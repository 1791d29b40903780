#include "Velloma/Layout/Velloma.PositionedLayout.h"

#include "Velloma/Dom/Velloma.Document.h"

#include <algorithm>
#include <vector>

namespace lorimand {

namespace {

// CSS 2.2 10.1.4: the containing block that a positioned inline box gives is the
// padding box of its first fragment up to that of its last one, in the order of the
// content: from the first's left and top padding edges to the last's right and bottom
// padding edges (no narrower and no lower than nothing). The
// lines of the blocks inside it count as its fragments too: a box that starts or ends
// with a block starts or ends there. Layout lists those lines after the lines of its
// text, and keeps whether the content starts or ends with one of them.
//
// Around a block the box starts where it opens on the line before its first block
// (beside the floats there, above the block's top margin when that stays inside the
// container) and ends where it closes on the line after its last one, when content
// follows it there (TLayout::TInlineEdges).
TVellomaPosition InlineContainingBlock(const TVellomaRenderItem& p, const TLayout::TInlineEdges* edges) {
  TVellomaPosition cb;
  if (p.Fragments.empty())
    return cb;
  const size_t blocks = std::min<size_t>(p.BlockFragments, p.Fragments.size());
  const size_t lines = p.Fragments.size() - blocks;
  const bool startsWithBlock = lines == 0 || (blocks > 0 && p.StartsWithBlockLine);
  const bool endsWithBlock = lines == 0 || (blocks > 0 && p.EndsWithBlockLine);
  const TVellomaPosition* first = &p.Fragments[startsWithBlock ? lines : 0];
  const TVellomaPosition* last = &p.Fragments[endsWithBlock ? p.Fragments.size() - 1 : lines - 1];
  double left = double(first->X) + p.Borders.Left, top = double(first->Y) + p.Borders.Top;
  double right = double(last->X) + last->Width - p.Borders.Right;
  double bottom = double(last->Y) + last->Height - p.Borders.Bottom;
  if (edges && blocks > 0 && startsWithBlock && edges->HasStart) {
    left += edges->StartDx;
    top += edges->StartDy;
  }
  if (edges && blocks > 0 && endsWithBlock && edges->HasEnd) {
    right += edges->EndDx;
    bottom += edges->EndDy;
  }
  cb.Init(VellomaFiniteLength(left), VellomaFiniteLength(top), VellomaFiniteLength(std::max(0.0, right - left)),
          VellomaFiniteLength(std::max(0.0, bottom - top)));
  return cb;
}

} // namespace

// CSS 2.2 10.3.7, 10.3.8, 10.6.4, 10.6.5: absolutely positioned boxes against the
// padding box of the nearest positioned ancestor (the viewport for fixed boxes and
// for none). Percentages of the offsets, widths, margins and paddings resolve against
// the containing block's width, those of heights and vertical offsets against its
// height. Auto offsets keep the static position. With left, width and right all set,
// auto margins share the room that is left (equally, the left one never below 0);
// with left and right set and width auto, the box fills the room between them; the
// same vertically with top, height and bottom (auto margins share the room equally).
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
        if (p->Element && p->Element->Css().Position != cpStatic) {
          if (p->Kind == TVellomaBoxKind::Inline) {
            const TInlineEdges* edges = nullptr;
            for (const TInlineEdges& e : InlineEdges)
              if (e.Box == p)
                edges = &e;
            cb = InlineContainingBlock(*p, edges);
          }
          else
            cb.Init(p->Pos.X + p->Borders.Left, p->Pos.Y + p->Borders.Top, p->Pos.Width - p->Borders.Horizontal(),
                    p->Pos.Height - p->Borders.Vertical());
          break;
        }
    const auto& o = c.Offsets;
    const bool hasLeft = !IsAuto(o.Left), hasRight = !IsAuto(o.Right);
    const bool hasTop = !IsAuto(o.Top), hasBottom = !IsAuto(o.Bottom);
    const float left = Len(o.Left, cb.Width), right = Len(o.Right, cb.Width);
    const float top = Len(o.Top, cb.Height), bottom = Len(o.Bottom, cb.Height);
    const bool replaced = b.Kind == TVellomaBoxKind::Replaced;
    const bool autoWidth = IsAuto(c.Width) && !replaced;
    ResolveEdges(b, cb.Width);
    const float bp = b.Borders.Horizontal() + b.Paddings.Horizontal();
    if (autoWidth && hasLeft && hasRight) {
      // Fills the room between the offsets (auto margins are 0).
      LayoutBlock(b, 0, 0, cb.Width, nullptr,
                  std::max(0.0f, VellomaFiniteLength(double(cb.Width) - left - right - b.Margins.Horizontal() - bp)),
                  cb.Height);
    } else if (autoWidth) {
      // Shrink to fit in the room on the side of the offset that is set.
      const float room = std::max(0.0f, VellomaFiniteLength(double(cb.Width) - (hasLeft ? left : 0) -
                                                            (hasRight ? right : 0) - b.Margins.Horizontal() - bp));
      // min(max(min-content, room), max-content), as in LayoutShrink.
      const float widest = LayoutBlock(b, 0, 0, cb.Width, nullptr, room, cb.Height);
      if (widest != room)
        LayoutBlock(b, 0, 0, cb.Width, nullptr, std::max(0.0f, widest), cb.Height);
    } else {
      LayoutBlock(b, 0, 0, cb.Width, nullptr, -1, cb.Height);
    }
    // Vertically: top and bottom set and height auto stretch a box that is not
    // replaced between them, within its min and max heights.
    const float bpv = b.Borders.Vertical() + b.Paddings.Vertical();
    if (IsAuto(c.Height) && !replaced && hasTop && hasBottom) {
      const bool borderBox = b.Style.BoxSizing == 1;
      float h = VellomaFiniteLength(double(cb.Height) - top - bottom - b.Margins.Vertical() - bpv);
      if (!IsAuto(BoxLen(b, blMaxHeight)) && !b.Style.Lengths->MaxHeightNone)
        h = std::min(h, Len(BoxLen(b, blMaxHeight), cb.Height) - (borderBox ? bpv : 0));
      if (!IsAuto(BoxLen(b, blMinHeight)))
        h = std::max(h, Len(BoxLen(b, blMinHeight), cb.Height) - (borderBox ? bpv : 0));
      h = std::max(0.0f, h);
      if (h != b.Pos.Height - bpv) {
        ExactWidth = -1;
        ExactHeight = h;
        ExactDefinite = true;
        LayoutBlock(b, 0, 0, cb.Width, nullptr, std::max(0.0f, b.Pos.Width - bp), cb.Height);
      }
    }
    // Auto margins share what the three set values leave.
    const auto share = [](float room, bool startAuto, bool endAuto, float& start, float& end, bool keepStart) {
      if (startAuto && endAuto) {
        start = room / 2;
        if (keepStart && start < 0)
          start = 0;
        end = room - start;
      } else if (startAuto) {
        start = room;
      } else if (endAuto) {
        end = room;
      }
    };
    // Where max-width or max-height (or min-width, min-height) cut a box that fills the
    // room between its offsets, the auto margins share what the cut leaves (CSS 2.2
    // 10.7: the rules are applied again with the limit as the size).
    if (hasLeft && hasRight)
      share(VellomaFiniteLength(double(cb.Width) - left - right - b.Pos.Width - b.Margins.Horizontal()),
            IsAuto(c.Margins.Left), IsAuto(c.Margins.Right), b.Margins.Left, b.Margins.Right, true);
    if (hasTop && hasBottom)
      share(VellomaFiniteLength(double(cb.Height) - top - bottom - b.Pos.Height - b.Margins.Vertical()),
            IsAuto(c.Margins.Top), IsAuto(c.Margins.Bottom), b.Margins.Top, b.Margins.Bottom, false);
    float x = st.X + b.Margins.Left, y = st.Y + b.Margins.Top;  // the border box
    if (hasLeft)
      x = cb.X + left + b.Margins.Left;
    else if (hasRight)
      x = cb.Right() - right - b.Margins.Right - b.Pos.Width;
    if (hasTop)
      y = cb.Y + top + b.Margins.Top;
    else if (hasBottom)
      y = cb.Bottom() - bottom - b.Margins.Bottom - b.Pos.Height;
    b.Shift(VellomaFiniteLength(double(x) - b.Pos.X), VellomaFiniteLength(double(y) - b.Pos.Y));
  }
}

} // namespace lorimand

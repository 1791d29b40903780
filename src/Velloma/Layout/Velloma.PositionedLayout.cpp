#include "Velloma/Velloma.PositionedLayout.h"

#include <algorithm>

namespace lorimand {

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

} // namespace lorimand

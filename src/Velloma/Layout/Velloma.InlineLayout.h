#pragma once
// Inline formatting in the layout pass: the items the inline content of a block
// container becomes (words, spaces, the starts and ends of inline boxes, atomic inline
// boxes, line breaks, and the floats and out-of-flow boxes met among them), the line
// they fill, and the scratch space one inline layout works in. The inline layout
// itself (TLayout::LayoutInline, declared with the pass in Velloma.BlockLayout.h) is
// defined in this unit's .cpp: it fills lines between the floats, breaks them where
// the next item does not fit, aligns them and places every item on its line.

#include "Velloma/Layout/Velloma.BoxLayout.h"
#include "Velloma/Css/Velloma.Container.h"
#include "Velloma/Layout/Velloma.RenderItem.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace lorimand {

// Block: a block-level box inside an inline box (it breaks the lines around it and
// takes a line of its own, CSS 2.2 9.2.1.1).
enum class TItemKind : uint8_t { Word, Space, Start, End, Atomic, Break, Float, Positioned, Block };

struct TLineItem {
  TItemKind Kind;
  TVellomaRenderItem* Box;
  float Width = 0;
  float X = 0;
  bool Collapsible = false;
  bool Wrap = true;  // a line may break before this item
  bool Ideograph = false;  // a word of one CJK ideograph: a line may break before and after it
  bool EndsFollow = false;  // the ends of inline boxes come right after this item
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
  std::vector<const TVellomaRenderItem*> Texted;  // inline boxes with text on the line
  // The lines the blocks inside inline boxes take, by inline box, in order.
  std::vector<std::pair<TVellomaRenderItem*, TVellomaPosition>> BlockLines;
  // The inline boxes open on a line without content, with the x they start at.
  std::vector<std::pair<TVellomaRenderItem*, float>> EmptyOpen;
  // The positioned inline boxes that open right before a block, with the x they start at.
  std::vector<std::pair<const TVellomaRenderItem*, float>> BlockStarts;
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

} // namespace lorimand

#pragma once
// The render tree: one box per displayed element (and anonymous blocks that wrap
// inline runs beside blocks), laid out into border boxes in document coordinates.
// A block box holds either block-level children or inline content; an inline box
// (a span) keeps one fragment per line it touches; text and white-space runs are
// leaves placed by line layout.

#include "Velloma/Layout/Velloma.ScrollView.h"
#include "Velloma/Base/Velloma.Types.h"

#include <memory>
#include <string>
#include <vector>

namespace lorimand {

class TVellomaElement;
class TVellomaDocument;
class TVellomaFormattingContext;
struct TVellomaScrollOffset;

enum class TVellomaBoxKind : uint8_t { Block, InlineContext, Inline, Text, Break, Replaced };

struct TVellomaEdges {
  float Left = 0, Top = 0, Right = 0, Bottom = 0;
  float Horizontal() const { return Left + Right; }
  float Vertical() const { return Top + Bottom; }
};

// Positive and negative margins met so far; the collapsed margin is their sum.
struct TVellomaMarginStrut {
  float Positive = 0, Negative = 0;
  void Add(float m) {
    if (m > 0)
      Positive = m > Positive ? m : Positive;
    else if (m < 0)
      Negative = m < Negative ? m : Negative;
  }
  void Add(const TVellomaMarginStrut& s) {
    Add(s.Positive);
    Add(s.Negative);
  }
  float Value() const { return Positive + Negative; }
};

// A length of the style as layout reads it: auto (or none), a length in px, a
// percentage, or a calc() mix (kept in the style, read from there).
enum class TVellomaBoxLengthKind : uint8_t { Auto, Fixed, Percent, Calc };

// The lengths of an element box's style that layout resolves, in one small block next
// to the box (text runs and anonymous boxes have none).
enum TVellomaBoxLengthId : uint8_t {
  blMarginLeft, blMarginTop, blMarginRight, blMarginBottom,
  blPaddingLeft, blPaddingTop, blPaddingRight, blPaddingBottom,
  blWidth, blHeight, blMinWidth, blMinHeight, blMaxWidth, blMaxHeight,
  blTextIndent, blLeft, blTop, blRight, blBottom, blLengthCount
};
struct TVellomaBoxLengths {
  float Value[blLengthCount] = {};  // px, or the percentage
  TVellomaBoxLengthKind Kind[blLengthCount] = {};
  bool MaxWidthNone = false, MaxHeightNone = false;  // max-width, max-height in units "none"
  uint8_t BorderStyle[4] = {};       // left, top, right, bottom
  float BorderWidth[4] = {};         // the style's widths as they are
};

// What layout reads of the style of a box's element, copied when the box is made (the
// tree is built again whenever a style changes), so that the layout pass reads the
// box alone and never the large computed style. Keyword fields as in the style; the
// ones the walks over the whole tree read come first.
struct TVellomaBoxStyle {
  uint8_t Display = 0, Position = 0, Overflow = 0, Float = 0, Clear = 0, BoxSizing = 0, WhiteSpace = 0,
          TextAlign = 0, BorderCollapse = 0, CaptionSide = 0, Visibility = 0;
  bool ZIndexAuto = true;
  bool WhiteSpaceRun = false;  // a text run of white space only
  bool BlockifiedInline = false;  // an absolute or fixed box that was inline-level
  int16_t VerticalAlign = 0;
  float OutlineReach = 0;      // how far the outline reaches out of the border box
  float Opacity = 1;
  uint64_t Font = 0;  // font handle
  float Ascent = 0, Descent = 0, XHeight = 0;  // the font's metrics
  float FontSize = 0, LineHeight = 0;          // font-size, the used line height
  std::unique_ptr<TVellomaBoxLengths> Lengths;  // element boxes other than text runs
};

// The fields are ordered for the walks over the whole tree that every layout makes, in
// groups of about a cache line each: what every walk reads first; the style; where
// the box is (all a text run's move and paint bounds touch besides the first group);
// the edges of an element box.
class TVellomaRenderItem {
public:
  // Reads the facts below from the element's style.
  TVellomaRenderItem(TVellomaElement* element, TVellomaBoxKind kind);
  TVellomaElement* Element;  // null for an anonymous block
  TVellomaRenderItem* Parent = nullptr;
  std::vector<std::unique_ptr<TVellomaRenderItem>> Children;
  // The scroll offsets of a box whose overflow is scroll or auto (null otherwise),
  // made after layout (Velloma.Painting): its content is painted and hit shifted by
  // them.
  std::unique_ptr<TVellomaScrollView> ScrollView;
  TVellomaBoxKind Kind;
  // Facts of the element's style that layout asks for at every turn, taken when the
  // box is made (the box is built again whenever its element's style changes): a float, an
  // absolutely positioned or fixed box, an element that makes a block formatting
  // context (Floated and OutOfFlow never for text runs).
  bool Floated = false, OutOfFlow = false, OwnBfc = false;
  bool Atomic = false;      // inline-block, inline replaced
  bool Ideograph = false;   // a text run of one CJK ideograph: a line may break around it
  bool HasBaseline = false;
  bool HasPaintBounds = false;
  bool MarkerPlaced = false;  // see MarkerX
  // An inline box that holds block-level boxes: its content starts (ends) with one of
  // them, so its first (last) fragment in the order of the content is a block's line.
  bool StartsWithBlockLine = false, EndsWithBlockLine = false;
  uint8_t TableDisplay = 0;  // display of an anonymous table part (Element null), else 0
  // A text run's width in Style.Font, measured by the first layout (negative: not yet).
  float TextWidth = -1;
  float Baseline = 0;       // last line's baseline, document y (NaN-free; 0 when none)
  // The style values layout reads (default for an anonymous box: layout reads the
  // nearest element box's).
  TVellomaBoxStyle Style;

  TVellomaPosition Pos;  // border box, document coordinates
  // What painting the box and its descendants (positioned ones included) can touch,
  // document coordinates; none (HasPaintBounds false) when a fixed box or an absolute
  // box that may escape a clip lies inside. Valid after the document's Render
  // (painting and hit testing skip subtrees outside the repainted area or away from
  // the point).
  TVellomaPosition PaintBounds;
  // A move of the box's descendants that layout left to the end of the layout (a
  // table cell moved into its row after its content was laid out): the walk that
  // ends every layout makes it, so that the cell's content is not walked once more.
  float ContentDx = 0, ContentDy = 0;
  std::vector<TVellomaPosition> Fragments;  // inline boxes: one border box per line

  TVellomaEdges Margins, Borders, Paddings;
  TVellomaMarginStrut BottomStrut;  // margins that leave the box through its bottom
  // A td or th box: its colspan and rowspan attributes as the table grid takes them,
  // read when the box is made (the tree is made again when one of them changes).
  uint16_t ColSpan = 1, RowSpan = 1;
  // An inline box that holds block-level boxes: the last BlockFragments of its
  // Fragments cover the lines those blocks take (the container's width, the block's
  // height). They belong to its extent and its hit tests; it paints only the others.
  uint16_t BlockFragments = 0;
  // A box whose first line holds an inside list marker (the list item, or the
  // anonymous block it starts with; MarkerPlaced): where layout put the marker,
  // relative to this box's content box: its left edge and its line's baseline.
  float MarkerX = 0, MarkerBaseline = 0;

  TVellomaRenderItem* AddChild(std::unique_ptr<TVellomaRenderItem> child);
  TVellomaPosition ContentBox() const;
  TVellomaPosition MarginBox() const;
  // Moves the box and everything inside it.
  void Shift(float dx, float dy);
  // Moves the box now and its descendants at the end of the layout (ContentDx, Dy):
  // only for a box none of whose descendants is laid out after it (no absolute or
  // fixed box inside) and whose descendants nothing reads before the layout ends.
  void ShiftDeferred(float dx, float dy);
  // Moves the box's own border box, fragments and baseline (not its descendants).
  void MoveOwnBoxes(float dx, float dy);
  // The border boxes of the box: its fragments for an inline box, else Pos.
  std::vector<TVellomaPosition> Boxes() const;

  // Painting and hit testing in the stacking order of CSS 2 (Velloma.Painting).
  // Paints what lies inside the box (not the box's own background and borders) in
  // stacking order; (x, y) offsets every box (the view's scroll), clip is the area
  // being repainted (or null). withPositioned: the box is a stacking context and
  // paints the positioned boxes it holds; otherwise (a float, an inline-block) it
  // paints only its flow and leaves positioned descendants to its stacking context.
  void DrawStackingContext(uintptr_t dc, float x, float y, const TVellomaPosition* clip, bool withPositioned);
  // The topmost element at a document point (client point for fixed boxes), in the
  // reverse of the painting order; null over nothing.
  TVellomaElement* ElementAtPointByZIndex(float x, float y, float clientX, float clientY);

  // Builds the render tree of an element subtree (null when it displays nothing).
  // serial, when given, receives the build's serial for Update and ResetLayoutIfCurrent.
  static std::unique_ptr<TVellomaRenderItem> Build(TVellomaElement* root, uint64_t* serial = nullptr);
  // Brings the tree of that build (tree, built from root) up to the elements as they
  // are now: the boxes of elements that changed their style, children or text are
  // built again, with the boxes of unchanged subtrees moved into them; a box whose
  // place among its siblings' boxes changed (display, float, position) makes its
  // parent's box be built again. Answers false, leaving the tree alone, when the root
  // itself changed or another build visited it since: then Build anew.
  static bool Update(TVellomaElement* root, std::unique_ptr<TVellomaRenderItem>& tree, uint64_t serial);
  // Whether the tree of that build (this box, built from root) is still the one the
  // subtree would build: no element the build visited changed its style, children
  // or text since, and no later build visited them. Layout needs nothing reset
  // between two layouts: every layout writes all it reads of a box.
  bool IsCurrent(TVellomaElement* root, uint64_t serial) const;
};

// Walks over every box of a long page wait mostly for memory, one box after another.
// A walk over a list of boxes asks ahead for what it will read soon, so that the
// fetches overlap: a box some places on, the lists inside the box a little nearer
// (its children, its style's lengths, its fragments), then its children, then their
// lists. Each stage reads only what an earlier stage asked for. Only hints: they
// change no result and cost little when the memory is at hand already.
inline void VellomaPrefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
// The memory of the box itself.
inline void VellomaPrefetchBox(const TVellomaRenderItem* box) {
  const char* p = reinterpret_cast<const char*>(box);
  for (size_t at = 0; at < sizeof(TVellomaRenderItem); at += 64)
    VellomaPrefetch(p + at);
  VellomaPrefetch(p + sizeof(TVellomaRenderItem) - 1);
}
// The lists of a box whose own memory is at hand; the boxes of its first children.
inline void VellomaPrefetchLists(const TVellomaRenderItem& box) {
  if (box.Style.Lengths)
    VellomaPrefetch(box.Style.Lengths.get());
  if (!box.Children.empty())
    VellomaPrefetch(box.Children.data());
  if (!box.Fragments.empty())
    VellomaPrefetch(box.Fragments.data());
}
inline void VellomaPrefetchChildren(const TVellomaRenderItem& box) {
  const size_t n = box.Children.size() < 8 ? box.Children.size() : 8;
  for (size_t i = 0; i < n; ++i)
    VellomaPrefetchBox(box.Children[i].get());
}
// For a walk at position i of n boxes, box(k) giving the k-th.
template <typename TBoxAt> void VellomaPrefetchAhead(size_t i, size_t n, const TBoxAt& box) {
  if (i + 8 < n)
    VellomaPrefetchBox(box(i + 8));
  if (i + 6 < n)
    VellomaPrefetchLists(*box(i + 6));
  if (i + 4 < n)
    VellomaPrefetchChildren(*box(i + 4));
  if (i + 2 < n) {
    const TVellomaRenderItem& next = *box(i + 2);
    const size_t count = next.Children.size() < 8 ? next.Children.size() : 8;
    for (size_t k = 0; k < count; ++k)
      VellomaPrefetchLists(*next.Children[k]);
  }
}
// For a walk that reads only the boxes themselves (box(k) may be null).
template <typename TBoxAt> void VellomaPrefetchBoxAhead(size_t i, size_t n, const TBoxAt& box) {
  if (i + 8 < n)
    if (const TVellomaRenderItem* b = box(i + 8))
      VellomaPrefetchBox(b);
}
inline void VellomaPrefetchAhead(const std::vector<std::unique_ptr<TVellomaRenderItem>>& list, size_t i) {
  VellomaPrefetchAhead(i, list.size(), [&list](size_t k) { return list[k].get(); });
}

// text-align as a line takes it, from the keyword's place in its list (left, right,
// center, justify, -webkit-center, -webkit-left, -webkit-right): 0 left, 1 right,
// 2 centre, 3 justify.
inline int VellomaLineAlign(int textAlign) {
  switch (textAlign) {
  case 4: return 2;
  case 5: return 0;
  case 6: return 1;
  default: return textAlign;
  }
}

// A length of an element box's style (not a text run's) in px against a base, as
// layout resolves it: auto gives 0, non-finite values are brought into range.
float VellomaBoxLength(const TVellomaRenderItem& box, TVellomaBoxLengthId id, float base);

// Moves a relatively positioned box (and what it holds) by its offsets: left before
// right, top before bottom; percentages of left and right against cbWidth, of top
// and bottom against cbHeight, the containing block's height when it is definite
// (negative when it is not: then a percentage counts as auto). Other boxes stay.
void VellomaShiftRelative(TVellomaRenderItem& box, float cbWidth, float cbHeight);

// CSS 2.2 10.3.3: the horizontal margins of a block in flow whose border box is
// borderBoxWidth wide, in a containing block cbWidth wide: auto margins share the
// rest (equally when both are auto, never below 0 on the left); the containing
// block's -webkit-center and -webkit-right align the block when neither is auto.
void VellomaApplyAutoMargins(TVellomaRenderItem& box, float cbWidth, float borderBoxWidth);

// Lays the tree out for a viewport of the given size (the fixed boxes' extents go to
// the root element's document); answers the width the root box asks for: its widest
// content and its own margins, borders and paddings.
float VellomaLayoutDocument(TVellomaRenderItem& root, float width, float viewportHeight);

// The deepest element whose box (fragment) holds the point, later boxes in paint
// order winning; null over nothing.
TVellomaElement* VellomaElementAtPoint(TVellomaRenderItem& root, float x, float y);

} // namespace lorimand

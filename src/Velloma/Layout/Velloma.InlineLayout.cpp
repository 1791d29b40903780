#include "Velloma/Layout/Velloma.InlineLayout.h"

#include "Velloma/Layout/Velloma.BlockLayout.h"
#include "Velloma/Dom/Velloma.Document.h"
#include "Velloma/Dom/Velloma.ElBeforeAfter.h"
#include "Velloma/Layout/Velloma.RenderTree.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lorimand {

namespace {

bool Wraps(int32_t ws) { return ws == 0 || ws == 3 || ws == 4; }  // normal, pre-line, pre-wrap

// The first place at or after `at` that is not the end of an inline box: a break
// after an item also ends the inline boxes that close right after it.
size_t PastEnds(const std::vector<TLineItem>& items, size_t at) {
  while (at < items.size() && items[at].Kind == TItemKind::End)
    ++at;
  return at;
}

// The first word or atomic inline at or after `at`, else `none`.
const TLineItem* NextContent(const std::vector<TLineItem>& items, size_t at, const TLineItem* none) {
  for (size_t n = at; n < items.size(); ++n)
    if (items[n].Kind == TItemKind::Word || items[n].Kind == TItemKind::Atomic)
      return &items[n];
  return none;
}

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
        out.back().Ideograph = ch.Ideograph;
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
      ch.BlockFragments = 0;
      ch.StartsWithBlockLine = ch.EndsWithBlockLine = false;
      ch.Pos = {};
      out.push_back({TItemKind::Start, &ch});
      out.back().Wrap = false;
      CollectItems(ch, out, container, spaceWidth);
      for (size_t k = out.size(); k-- > 0;)
        if (out[k].Kind != TItemKind::End) {
          out[k].EndsFollow = true;
          break;
        }
      out.push_back({TItemKind::End, &ch});
      out.back().Wrap = false;
      break;
    default:
      out.push_back({IsBlockLevelBox(ch) ? TItemKind::Block : TItemKind::Atomic, &ch});
      // Lines break around an atomic inline where the white-space around it wraps.
      out.back().Wrap = Wraps(StyleOf(box).WhiteSpace);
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
    Scratch->BlockLines.clear();
    CollectItems(Box, items, L.Container, L.SpaceWidths);
    Indent = Len(BoxLen(StyledBox(Box), blTextIndent), Cw);
    // A marker goes to a list item's own lines, or to the anonymous block of lines it
    // starts with (asked here so that the boxes of no list pay no call).
    Box.MarkerPlaced = false;
    if (Box.Element ? Box.Style.Display == cdListItem
                    : Box.Parent && Box.Parent->Element && Box.Parent->Style.Display == cdListItem)
      TakeMarker();
    const TVellomaRenderItem& styled = StyledBox(Box);
    // The rule only shapes lines with content; it is looked up in the document laid out
    // rather than through the elements, whose objects layout reads nowhere else (on a
    // long page each would be one more line from memory per container).
    const TVellomaDocument* doc = L.Document ? L.Document : styled.Element ? styled.Element->Document() : nullptr;
    if ((!items.empty() || MarkerLine) && styled.Element && doc && doc->QuirksMode() != 0)
      QuirksCell = styled.Style.Display == cdTableCell ||
                   (styled.Element->Parent() && styled.Element->Parent()->Css().Display == cdTableCell);
    StartLine(Cy, 0);
    for (size_t i = 0; i < items.size(); ++i) {
      PlaceIndex = i;
      Place(items[i]);
    }
    FinishLine(true);
    PlaceDeferredFloats(Line.Top + Line.Height);
    if (&Box == L.StartAligned)
      L.InlineLines = Lines;
    contentHeight = Line.Top + Line.Height - Cy;
    if (AfterBlock && !HasContent(Line)) {
      // The last block's bottom margin leaves through the container's bottom when it
      // can, else it ends the content.
      if (CanCollapseBottom(Box)) {
        contentHeight = BlockBottom - Cy;
        Box.BottomStrut = PendingMargins;
      } else {
        contentHeight = BlockBottom + PendingMargins.Value() - Cy;
      }
    }
    // The lines of the blocks come after the lines of each inline box's text.
    for (const auto& [inlineBox, line] : Scratch->BlockLines) {
      inlineBox->Fragments.push_back(line);
      if (inlineBox->BlockFragments < UINT16_MAX)
        ++inlineBox->BlockFragments;
    }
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
        VellomaShiftRelative(c, Cw, CbHeight);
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
  size_t PlaceIndex = 0;  // of the item Run is placing
  bool AfterSpace = true;
  float Widest = 0;
  // Blocks inside inline boxes: nothing before the next one yet (its top margin may
  // meet the container's), the last one ended the content so far (at BlockBottom,
  // its border box's bottom, with PendingMargins still open below it).
  // A list item's marker: its line is still to be finished (it makes that line) and
  // how high its image stands above the baseline.
  bool MarkerLine = false;
  // The container is a table cell of a quirks-mode document, or sits right in one.
  bool QuirksCell = false;
  float MarkerAbove = 0;
  // The marker is inside (it stands at the start of its line, MarkerWidth wide).
  bool MarkerInside = false;
  float MarkerWidth = 0;
  // The space a numbered marker's text ends with: a line that holds nothing after the
  // marker needs no room for it (it would end the line, where spaces take none).
  float MarkerSpace = 0;
  bool NothingPlaced = true;
  bool AfterBlock = false;
  float BlockBottom = 0;
  TVellomaMarginStrut PendingMargins;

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
    // The floats the line before had no room for go below it first, as high as they
    // fit; the new line then takes the band they leave.
    PlaceDeferredFloats(top);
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
  }

  // The width from the item being placed (measured) to the next place the line may
  // break at: the words, the spaces that do not wrap and the inline box edges that
  // follow it without a break (a nowrap run is one piece), in the word's own
  // white-space mode. Inline box edges count as nothing here, as they are not
  // measured yet.
  float UnbreakableWidth(const TLineItem& it) const {
    const std::vector<TLineItem>& items = Scratch->Items;
    double w = it.Width;
    if (it.Kind != TItemKind::Word)
      return it.Width;
    bool ideograph = it.Ideograph;
    const uint8_t ws = it.Box->Style.WhiteSpace;
    for (size_t k = PlaceIndex + 1; k < items.size(); ++k) {
      const TLineItem& n = items[k];
      if (n.Kind == TItemKind::Start || n.Kind == TItemKind::End)
        continue;
      // Text of another white-space mode ends the piece (Chromium fits only what
      // keeps the mode of the first word beside the floats).
      if ((n.Kind == TItemKind::Word || n.Kind == TItemKind::Space) && n.Box->Style.WhiteSpace != ws)
        break;
      if (n.Kind == TItemKind::Word && !((ideograph || n.Ideograph) && n.Wrap)) {
        w += n.Width;
        ideograph = n.Ideograph;
        continue;
      }
      if (n.Kind == TItemKind::Space && !Wraps(n.Box->Style.WhiteSpace)) {
        w += n.Width;
        continue;
      }
      break;
    }
    return VellomaFiniteLength(w);
  }

  // The margins, borders and paddings of the inline boxes that end right after the
  // item being placed: no line may break between them and it.
  float EndsAfter() const {
    const std::vector<TLineItem>& items = Scratch->Items;
    double w = 0;
    for (size_t k = PlaceIndex + 1; k < items.size() && items[k].Kind == TItemKind::End; ++k) {
      const TVellomaRenderItem& b = *items[k].Box;
      w += double(b.Margins.Right) + b.Borders.Right + b.Paddings.Right;
    }
    return VellomaFiniteLength(w);
  }

  // CSS 2.2 9.5.1: the floats met on a line they did not fit beside go below it (at
  // the top of the next line before that line moves down to fit its first content),
  // also when no line comes after it (the last one, or the one a block ends).
  void PlaceDeferredFloats(float lineBottom) {
    std::vector<TVellomaRenderItem*> floats;
    floats.swap(DeferredFloats);
    for (TVellomaRenderItem* f : floats)
      Widest = std::max(Widest, L.PlaceFloat(*f, Cx, lineBottom, Cw, Ctx, true, CbHeight));
  }

  void PlaceFloatNow(TVellomaRenderItem& f) {
    Widest = std::max(Widest, L.PlaceFloat(f, Cx, Cur().Top, Cw, Ctx, true, CbHeight));
    // The band of the current line narrows.
    Reband(Cur().Top);
  }

  // The line being filled takes the band beside the floats at top (with the first
  // line's indent); the items already on it move with its left edge.
  void Reband(float top) {
    float a, b;
    StrutOf(Css, a, b);
    float l = Cx, r = Cx + Cw;
    Ctx.Band(top, a + b, l, r);
    if (LineCount == 1)
      l += Indent;
    const float dx = l - Cur().Left;
    for (TLineItem& it : Cur().Items)
      it.X += dx;
    X += dx;
    Cur().Top = top;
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
    if (it.Kind == TItemKind::Block) {
      PlaceBlock(*it.Box);
      return;
    }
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
      if (!HasContent(Cur()) || m.Width <= Cur().Right - EndBeforeTrailingSpaces())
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
    // The first content of a line that is too wide for the room beside the floats
    // moves the line down to where it fits (or below the floats).
    if (breakable && !HasContent(Cur()) && !Ctx.Empty()) {
      const float need = UnbreakableWidth(it);
      if (X + need > Cur().Right + 0.01f)
        FitLine(X - Cur().Left + need);
    }
    if (breakable && X + it.Width + (it.EndsFollow ? EndsAfter() : 0.0f) > Cur().Right + 0.01f && HasContent(Cur())) {
      // Break after the last space whose white-space wraps (the space's own, so a
      // space before a nowrap run is a break, one inside it is none), or around an
      // atomic inline where its white-space wraps.
      size_t cut = SIZE_MAX;
      auto& items = Cur().Items;
      for (size_t k = items.size(); k-- > 0;) {
        const TLineItem& c = items[k];
        if (c.Kind == TItemKind::Space) {
          if (Wraps(c.Box->Style.WhiteSpace)) {
            // The inline boxes that end right after the space end on this line.
            cut = PastEnds(items, k + 1);
            break;
          }
          continue;
        }
        if (c.Kind == TItemKind::Atomic) {
          // After an atomic inline (and the inline boxes that end there) when the
          // content after it may break too, else before it.
          const size_t at = PastEnds(items, k + 1);
          const TLineItem* next = NextContent(items, at, &it);
          if (c.Wrap && next->Wrap) {
            cut = at;
            break;
          }
          if (c.Wrap && k > 0) {
            cut = k;
            break;
          }
          continue;
        }
        if (c.Kind == TItemKind::Word && c.Wrap) {
          // Beside an ideograph a line may break (after the ends of the inline boxes
          // closed there), unless the white-space of either side keeps them together.
          const size_t at = PastEnds(items, k + 1);
          const TLineItem* next = NextContent(items, at, &it);
          if ((c.Ideograph || next->Ideograph) && next->Kind == TItemKind::Word && next->Wrap) {
            cut = at;
            break;
          }
        }
        // A word before the atomic inline that comes: a break between them (after the
        // inline boxes that end after the word).
        if (c.Kind == TItemKind::Word && it.Kind == TItemKind::Atomic && it.Wrap && c.Wrap) {
          cut = PastEnds(items, k + 1);
          break;
        }
      }
      if (cut != SIZE_MAX && cut > 0) {
        std::vector<TLineItem> carry(items.begin() + static_cast<std::ptrdiff_t>(cut), items.end());
        items.resize(cut);
        // The next line starts where the floats leave room for what cannot break.
        double first = Ctx.Empty() ? it.Width : UnbreakableWidth(it);
        for (const TLineItem& c : carry)
          first += c.Width;
        NewLine(false, VellomaFiniteLength(first));
        for (TLineItem& c : carry)
          Add(c);
        AfterSpace = false;
      }
    }
    Add(it);
    if (it.Kind == TItemKind::Break) {
      NewLine(true, 0);
      // A br with clear starts the next line below the floats it clears.
      if (it.Box->Kind == TVellomaBoxKind::Break && it.Box->Style.Clear)
        MoveLine(Ctx.ClearedTop(it.Box->Style.Clear, Cur().Top));
    }
  }

  // Moves the line being filled (its markers, not yet content) down to top, into the
  // band beside the floats there.
  void MoveLine(float top) {
    if (top > Cur().Top)
      Reband(top);
  }

  // The line's first content needs width (from the line's left edge): the line moves
  // down to the first height where the floats leave that much.
  void FitLine(float width) {
    float a, b;
    StrutOf(Css, a, b);
    MoveLine(Ctx.FindFit(Cur().Top, width + (LineCount == 1 ? Indent : 0), a + b, Cx, Cx + Cw));
  }

  // CSS 2.2 12.5.1: the marker of a list item sits on the first line of its content
  // (this box's, when it is the list item or the first in-flow box inside one): an
  // inside marker is an inline box at the line's start, an outside one takes no room
  // on the line; either makes the line (an empty item is one line high), and an image
  // marker stands on the baseline. Inside, a numbered marker is its text and ". " (or "、"), a
  // bullet a third of the ascent and a pixel and a space, an image 7 px more than its
  // width, as Chromium lays them out.
  //
  // An item whose content starts with a block-level box has an anonymous block first
  // (the render tree makes it) whose only line holds the inside marker: the marker
  // never goes into the block after it. Where layout put an inside marker is kept in
  // the box whose line holds it, for the painter.
  void TakeMarker() {
    const TVellomaRenderItem* item = nullptr;
    if (Box.Element)
      item = &Box;
    else if (VellomaFirstInFlowChild(*Box.Parent) == &Box)
      item = Box.Parent;
    if (!item)
      return;
    const TVellomaElement& li = *item->Element;
    const TVellomaCssProperties& css = li.Css();
    float imageWidth = 0, imageHeight = 0;
    if (!css.ListStyleImage.empty() && L.Container)
      L.Container->GetImageSize(css.ListStyleImage, css.ListStyleImageBaseUrl, imageWidth, imageHeight);
    const bool image = imageWidth > 0 && imageHeight > 0;
    if (css.ListStyleType == 0 && !image)
      return;
    MarkerLine = true;
    MarkerAbove = image ? VellomaFiniteLength(imageHeight) : 0;
    if (css.ListStylePosition != 0)
      return;
    float width;
    MarkerSpace = 0;
    if (image) {
      width = VellomaFiniteLength(double(imageWidth) + 7);
    } else if (css.ListStyleType <= 3) {  // circle, disc, square
      width = VellomaFiniteLength(double(L.SpaceWidths(item->Style)) + std::round(item->Style.Ascent / 3.0) + 1);
    } else {
      const int32_t index = VellomaListItemNumber(li);
      // The number as it is drawn, by the painter or by the container.
      // Its suffix: a full stop and a space, or the ideographic comma alone.
      const std::string_view suffix = ListMarkerSuffix(css.ListStyleType);
      const std::string text = ListMarkerNumber(css.ListStyleType, index) + std::string(suffix) + (suffix == "." ? " " : "");
      width = L.Container ? VellomaFiniteLength(L.Container->TextWidth(text, item->Style.Font)) : 0;
      if (suffix == ".")
        MarkerSpace = std::min(width, L.SpaceWidths(item->Style));
    }
    MarkerInside = true;
    MarkerWidth = width;
    Indent = VellomaFiniteLength(double(Indent) + width);
  }

  // CSS 2.2 9.2.1.1: a block-level box inside an inline box breaks the inline box
  // around it: the line before it ends (the inline boxes opened at its end, and the
  // collapsed spaces there, open on the block's line instead), the block is laid out
  // as a block of the container would be (its margins meet the margins of the blocks
  // next to it and, first or last, the container's), and the next line starts below
  // it. Each inline box around it spans the block's line across the container.
  void PlaceBlock(TVellomaRenderItem& b) {
    auto& items = Cur().Items;
    // Where the positioned inline boxes that open here start (see TInlineEdges).
    std::vector<std::pair<const TVellomaRenderItem*, float>>& starts = Scratch->BlockStarts;
    starts.clear();
    // CSS 2.2 9.4.2: a box that opens with a margin, border or padding makes its line
    // one of content, which stays before the block with the box's start. A margin
    // alone keeps it only where nothing else would (it shows nothing on a line of
    // content: the box opens on the block's line, as in Chromium).
    const auto keeps = [&](const TLineItem& it) {
      if (it.Box->Borders.Left + it.Box->Paddings.Left > 0)
        return true;
      if (!(it.Width > 0))
        return false;
      const TLineItem start = it;
      items.pop_back();
      const bool other = HasContent(Cur());
      items.push_back(start);
      return !other;
    };
    while (!items.empty() && ((items.back().Kind == TItemKind::Start && !keeps(items.back())) ||
                              (items.back().Kind == TItemKind::Space && items.back().Collapsible))) {
      if (items.back().Kind == TItemKind::Space)
        Dropped(items.back());
      else if (items.back().Box->Style.Position != cpStatic)
        starts.push_back({items.back().Box, items.back().X + items.back().Box->Margins.Left});
      X = items.back().X;
      items.pop_back();
    }
    float cur;
    TVellomaMarginStrut s;
    // An inside marker is content of its line: an item whose inline content starts
    // with a block keeps the marker's line before it.
    const bool before = HasContent(Cur()) || (MarkerLine && MarkerInside);
    if (before) {
      Cur().EndsWithBreak = true;
      FinishLine(false);
      cur = Line.Top + Line.Height;
      NothingPlaced = false;
    } else {
      // An empty line before the block takes no room.
      FinishLine(false);
      cur = AfterBlock ? BlockBottom : Line.Top;
      if (AfterBlock)
        s = PendingMargins;
    }
    // On a line of content a box that opens at its end starts where its text would
    // stand; on an empty line, at the line's top (above the block's margins).
    // The spaces the line dropped at its end move it back to where its content ends.
    const float baseline = Line.Baseline, startTop = cur, contentEnd = Line.Left + Line.ContentWidth;
    PlaceDeferredFloats(cur);
    if (!(NothingPlaced && CanCollapseTop(Box)))
      s.Add(VellomaCollapsedTop(b, Cw));
    NothingPlaced = false;
    const float placed = cur + s.Value();
    float y = placed;
    Widest = std::max(Widest, L.LayoutInFlowBlock(b, Cx, y, Cw, Ctx, CbHeight));
    if (VellomaMarginsAfterBlock(b, s, PendingMargins)) {
      // An empty block: its margins meet the ones around it, unless clearance moved
      // it below floats: then what comes after it starts there.
      BlockBottom = cur;
      if (y > placed) {
        BlockBottom = y;
        VellomaMarginsAfterBlock(b, TVellomaMarginStrut{}, PendingMargins);
      }
    } else {
      BlockBottom = y + b.Pos.Height;
      if (b.HasBaseline) {
        LastBaseline = b.Baseline;
        HasLastBaseline = true;
      }
    }
    AfterBlock = true;
    TVellomaPosition line;
    line.Init(Cx, b.Pos.Y, Cw, b.Pos.Height);
    // The lines of text come first in Fragments, the blocks' lines after them (at the
    // end of the layout): whether the content starts or ends with a block is kept.
    for (TVellomaRenderItem* p = b.Parent; p && p != &Box; p = p->Parent)
      if (p->Kind == TVellomaBoxKind::Inline) {
        if (p->Style.Position != cpStatic) {
          TLayout::TInlineEdges& edges = L.EdgesOf(*p);
          edges.HasEnd = false;  // this block's line ends it so far
          const bool firstBlock = p->Fragments.empty() &&
                                  std::none_of(Scratch->BlockLines.begin(), Scratch->BlockLines.end(),
                                               [p](const auto& l) { return l.first == p; });
          if (firstBlock) {
            edges.HasStart = false;
            for (const auto& [opened, x] : starts)
              if (opened == p) {
                const float y = before ? baseline - p->Style.Ascent - p->Paddings.Top - p->Borders.Top : startTop;
                edges.HasStart = true;
                edges.StartDx = VellomaFiniteLength(double(before ? std::min(x, contentEnd) : x) - line.X);
                edges.StartDy = VellomaFiniteLength(double(y) - line.Y);
              }
          }
        }
        Scratch->BlockLines.push_back({p, line});
        if (p->Fragments.empty())
          p->StartsWithBlockLine = true;
        p->EndsWithBlockLine = true;
      }
    if (b.Element && b.Style.Position == cpRelative)
      VellomaShiftRelative(b, Cw, CbHeight);
    StartLine(BlockBottom + PendingMargins.Value(), 0);
  }

  // Where the content of the line being filled ends without the collapsible spaces
  // at its end (which a line that ends there drops): a float fits beside the line when
  // it fits beside that content, as in Chromium.
  float EndBeforeTrailingSpaces() const {
    float end = X;
    const auto& items = Line.Items;
    for (size_t k = items.size(); k-- > 0;) {
      const TLineItem& c = items[k];
      if (c.Kind == TItemKind::Space && c.Collapsible)
        end = c.X;
      else if (!((c.Kind == TItemKind::Start || c.Kind == TItemKind::End) && c.Width == 0))
        break;
    }
    return end;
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
    // Trailing collapsible (and hanging pre-wrap) spaces take no room. A collapsible
    // one is removed, and the ends of the inline boxes after it move back with it.
    size_t trailing = items.size();
    while (trailing > 0) {
      const TLineItem& it = items[trailing - 1];
      if (!(it.Kind == TItemKind::End || it.Kind == TItemKind::Start ||
            (it.Kind == TItemKind::Space && (it.Collapsible || it.Box->Style.WhiteSpace == 4))))
        break;
      --trailing;
    }
    float removed = 0;
    for (size_t k = trailing; k < items.size(); ++k) {
      TLineItem& it = items[k];
      it.X -= removed;
      if (it.Kind == TItemKind::Space && it.Collapsible) {
        removed += it.Width;
        it.Width = 0;
      }
    }
    float end = line.Left;
    for (size_t k = items.size(); k-- > 0;) {
      TLineItem& it = items[k];
      if (it.Kind == TItemKind::Space && (it.Collapsible || it.Box->Style.WhiteSpace == 4))
        continue;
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
    const bool content = HasContent(line) || MarkerLine;
    if (content)
      AfterBlock = NothingPlaced = false;
    // Right floats beside the line take their room too.
    if (content) {
      const float trail = MarkerLine && MarkerInside && !HasContent(line) ? MarkerSpace : 0;
      Widest = std::max(Widest, end - trail - Cx + std::max(0.0f, Cx + Cw - line.Right));
    }
    // Inline static positions after removed trailing spaces stand where the content ends.
    for (TInlineStatic& st : InlineStatics)
      if (st.Items > 0 && st.X > end)
        st.X = std::max(line.Left, end);
    // Horizontal alignment.
    const float extra = line.Right - end;
    const int align = &Box == L.StartAligned ? 0 : VellomaLineAlign(Css.TextAlign);
    // A justified line whose free room is more than a quarter of its content would
    // open wide gaps: it stays at the start.
    const bool justified = extra > 0 && content && align == 3 && !last && !line.EndsWithBreak &&
                           double(extra) <= 0.25 * (double(end) - line.Left);
    if (extra > 0 && content) {
      if (align == 1 || align == 2) {
        const float dx = align == 1 ? extra : extra / 2;
        for (TLineItem& it : items)
          it.X += dx;
      } else if (justified) {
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
    if (MarkerLine && MarkerInside) {
      // The marker's room starts its line (after text-indent) and moves with the
      // line's alignment; its place is kept relative to this box's content box.
      float x = line.Left - MarkerWidth;
      if (extra > 0 && content && (align == 1 || align == 2))
        x += align == 1 ? extra : extra / 2;
      Box.MarkerPlaced = true;
      Box.MarkerX = VellomaFiniteLength(double(x) - Cx);
      Box.MarkerBaseline = VellomaFiniteLength(double(line.Baseline) - Cy);
    }
    MarkerLine = false;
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
      else if (justified && st.Items < items.size())
        x = std::max(x, items[st.Items].X);
      L.Positioned.push_back({st.Box, &Box, x - Box.Pos.X, line.Top - Box.Pos.Y});
    }
    InlineStatics.clear();
    for (TVellomaRenderItem* b : BlockStatics)
      L.Positioned.push_back({b, &Box, Cx - Box.Pos.X, line.Top + line.Height - Box.Pos.Y});
    BlockStatics.clear();
  }

  // The line height quirk of a table cell in a quirks-mode document (and of the
  // blocks right inside one): only the inline boxes that hold text on the line
  // (the container's own text for its strut) or have a vertical border or padding
  // count; a line of atomic boxes alone is as high as they are, a line of a br
  // alone as the br's line height.
  void QuirksLineStrut(const std::vector<TLineItem>& items, float& above, float& below) {
    std::vector<const TVellomaRenderItem*>& texted = Scratch->Texted;
    const auto isText = [](const TLineItem& it) {
      return it.Kind == TItemKind::Word || (it.Kind == TItemKind::Space && it.Width > 0);
    };
    const auto inRoot = [this](const TLineItem& it) {
      for (const TVellomaRenderItem* p = it.Box->Parent; p && p != &Box; p = p->Parent)
        if (p->Kind == TVellomaBoxKind::Inline)
          return false;
      return true;
    };
    // Most lines of a cell hold its own text alone, in no inline box (neither one that
    // starts on the line nor one carried from the line before): nothing to sort out.
    bool plain = false;
    for (const TLineItem& it : items) {
      if (it.Kind == TItemKind::Start || (isText(it) && !inRoot(it))) {
        plain = false;
        break;
      }
      plain = plain || isText(it);
    }
    if (plain)
      return;
    bool rootText = false, atomic = false, anyText = false;
    const TLineItem* lineBreak = nullptr;
    for (const TLineItem& it : items) {
      if (isText(it)) {
        anyText = true;
        bool root = true;
        for (const TVellomaRenderItem* p = it.Box->Parent; p && p != &Box; p = p->Parent)
          if (p->Kind == TVellomaBoxKind::Inline) {
            root = false;
            if (std::find(texted.begin(), texted.end(), p) == texted.end())
              texted.push_back(p);
          }
        rootText = rootText || root;
      } else if (it.Kind == TItemKind::Atomic) {
        atomic = true;
      } else if (it.Kind == TItemKind::Break && !lineBreak) {
        lineBreak = &it;
      }
    }
    if (!rootText) {
      if (!anyText && !atomic && lineBreak)
        StrutOf(lineBreak->Box->Style, above, below);
      else
        above = below = 0;
    }
  }

  void PlaceVertically(TLine& line, bool content) {
    auto& items = line.Items;
    if (!content) {
      line.Height = 0;
      line.Baseline = line.Top;
      // The inline boxes that start and end on the line still stand where it is, with
      // no height (an absolute box inside one takes its place from there).
      std::vector<std::pair<TVellomaRenderItem*, float>>& open = Scratch->EmptyOpen;
      open.clear();
      for (TLineItem& it : items) {
        if (it.Kind == TItemKind::Word || it.Kind == TItemKind::Space) {
          const auto& c = it.Box->Style;
          it.Box->Pos.Init(it.X, line.Top, it.Width, c.Ascent + c.Descent);
        } else if (it.Kind == TItemKind::Start) {
          open.push_back({it.Box, it.X + it.Box->Margins.Left});
        } else if (it.Kind == TItemKind::End && !open.empty() && open.back().first == it.Box) {
          TVellomaPosition f;
          f.Init(open.back().second, line.Top, std::max(0.0f, it.X - open.back().second), 0);
          it.Box->Fragments.push_back(f);
          it.Box->EndsWithBlockLine = false;
          open.pop_back();
        }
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
    std::vector<const TVellomaRenderItem*>& texted = Scratch->Texted;
    texted.clear();
    if (QuirksCell)
      QuirksLineStrut(items, above, below);
    const auto counts = [&](const TVellomaRenderItem* b) {
      return !QuirksCell || std::find(texted.begin(), texted.end(), b) != texted.end() ||
             b->Borders.Vertical() != 0 || b->Paddings.Vertical() != 0;
    };
    if (MarkerLine)
      above = std::max(above, MarkerAbove);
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
    // CSS 2.2 10.8.1: an inline box aligned top or bottom takes its descendants with
    // it: their extent around its baseline (Base, its shift) is measured apart from
    // the line's and the whole band is put against the line's top or bottom.
    struct TBand {
      size_t From, To;
      float Base, Above, Below;
      int Align;
      TVellomaRenderItem* Box;
    };
    std::vector<TBand> bands;
    bool inBand = false;
    const auto account = [&](const TVellomaBoxStyle& c, float shift) {
      float a, d;
      StrutOf(c, a, d);
      if (inBand) {
        TBand& band = bands.back();
        band.Above = std::max(band.Above, a - (shift - band.Base));
        band.Below = std::max(band.Below, d + (shift - band.Base));
        return;
      }
      above = std::max(above, a - shift);
      below = std::max(below, d + shift);
    };
    const auto opensBand = [&](TVellomaRenderItem* b, size_t from, float shift) {
      const int va = b->Style.VerticalAlign;
      if (inBand || (va != 3 && va != 6))
        return;
      float a, d;
      StrutOf(b->Style, a, d);
      bands.push_back({from, items.size(), shift, a, d, va, b});
      inBand = true;
    };
    for (const TOpen& o : stack) {
      opensBand(o.Box, 0, o.Shift);
      if (counts(o.Box))
        account(o.Box->Style, o.Shift);
    }
    for (size_t k = 0; k < items.size(); ++k) {
      TLineItem& it = items[k];
      const float ps = stack.empty() ? 0 : stack.back().Shift;
      if (it.Kind == TItemKind::Start) {
        const float s = shiftOf(it.Box, ps);
        stack.push_back({it.Box, s, it.X, true});
        opensBand(it.Box, k, s);
        if (counts(it.Box))
          account(it.Box->Style, s);
        shifts[k] = s;
      } else if (it.Kind == TItemKind::End) {
        shifts[k] = ps;
        if (inBand && bands.back().Box == it.Box) {
          bands.back().To = k + 1;
          inBand = false;
        }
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
          if (inBand) {
            TBand& band = bands.back();
            band.Above = std::max(band.Above, a - (s - band.Base));
            band.Below = std::max(band.Below, d + (s - band.Base));
          } else {
            above = std::max(above, a - s);
            below = std::max(below, d + s);
          }
        }
      } else {
        shifts[k] = ps;
      }
    }
    // Top- and bottom-aligned atomic boxes and bands fit the line last, the top-aligned
    // ones first (as Chromium does): one taller than the line makes it as tall as
    // itself, the room it adds going below the baseline for a top-aligned one and above
    // it for a bottom-aligned one (CSS 2.2 10.8: the line is as low as the alignment
    // allows, so the rest of the line stays against the top, respectively the bottom).
    for (const int align : {3, 6}) {
      const auto fit = [&](float height) {
        if (height > above + below)
          (align == 6 ? above : below) += height - (above + below);
      };
      for (const TLineItem& it : items)
        if (it.Kind == TItemKind::Atomic && it.Box->Style.VerticalAlign == align)
          fit(it.Box->MarginBox().Height);
      for (const TBand& band : bands)
        if (band.Align == align)
          fit(band.Above + band.Below);
    }
    line.Height = VellomaFiniteLength(above + below);
    line.Baseline = line.Top + above;
    // Each band's baseline against the line's top or bottom.
    float openedDelta = 0;  // of the band opened on an earlier line, if any
    for (const TBand& band : bands) {
      const float baseline = band.Align == 3 ? line.Top + band.Above : line.Top + line.Height - band.Below;
      const float delta = VellomaFiniteLength(double(baseline) - line.Baseline - band.Base);
      for (size_t k = band.From; k < band.To && k < items.size(); ++k)
        shifts[k] += delta;
      if (band.From == 0 && std::find(opened.begin(), opened.end(), band.Box) != opened.end())
        openedDelta = delta;
    }
    // Positions.
    stack.clear();
    bool banded = false;
    for (TVellomaRenderItem* b : opened) {
      float shift = shiftOf(b, stack.empty() ? 0 : stack.back().Shift);
      if (!banded && openedDelta != 0 && !bands.empty() && bands.front().Box == b) {
        banded = true;
        shift += openedDelta;
      }
      stack.push_back({b, shift, firstX, false});
    }
    const auto fragment = [&](TVellomaRenderItem* b, float shift, float left, float right) {
      const auto& c = b->Style;
      TVellomaPosition f;
      const float y = line.Baseline + shift - c.Ascent - b->Paddings.Top - b->Borders.Top;
      f.Init(left, y, std::max(0.0f, right - left),
             c.Ascent + c.Descent + b->Paddings.Vertical() + b->Borders.Vertical());
      b->Fragments.push_back(f);
      b->EndsWithBlockLine = false;
    };
    float lastEnd = firstX;
    for (size_t k = 0; k < items.size(); ++k) {
      TLineItem& it = items[k];
      const float s = shifts[k];
      switch (it.Kind) {
      case TItemKind::Start:
        stack.push_back({it.Box, s, it.X + it.Box->Margins.Left, true});
        // The boxes open on the line reach past its start edges (its own fragment
        // too, when it stays open to the line's end).
        lastEnd = std::max(lastEnd, it.X + it.Width);
        break;
      case TItemKind::End:
        if (!stack.empty() && stack.back().Box == it.Box) {
          fragment(it.Box, stack.back().Shift, stack.back().StartX, it.X + it.Box->Paddings.Right + it.Box->Borders.Right);
          stack.pop_back();
        } else if (it.Width > 0) {
          // A box that closes here after its last block, with a margin, border or
          // padding at its end: that end is a fragment of it on this line.
          fragment(it.Box, s, it.X, it.X + it.Box->Paddings.Right + it.Box->Borders.Right);
        } else if (it.Box->EndsWithBlockLine && it.Box->Style.Position != cpStatic) {
          // A box that ends here, after its last block, with nothing of it on the
          // line: where its text would end bounds its containing block.
          for (size_t n = Scratch->BlockLines.size(); n-- > 0;)
            if (Scratch->BlockLines[n].first == it.Box) {
              const TVellomaPosition& l = Scratch->BlockLines[n].second;
              const auto& c = it.Box->Style;
              TLayout::TInlineEdges& edges = L.EdgesOf(*it.Box);
              edges.HasEnd = true;
              edges.EndDx = VellomaFiniteLength(double(it.X) + it.Box->Paddings.Right + it.Box->Borders.Right - l.Right());
              edges.EndDy = VellomaFiniteLength(double(line.Baseline) + s + c.Descent + it.Box->Paddings.Bottom +
                                                it.Box->Borders.Bottom - l.Bottom());
              break;
            }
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

} // namespace

float TLayout::LayoutInline(TVellomaRenderItem& box, float cx, float cy, float cw, TVellomaFormattingContext& ctx,
                            float& contentHeight, float childCbHeight) {
  TInlineLayout il(*this, box, cx, cy, cw, ctx, childCbHeight);
  return il.Run(contentHeight);
}

} // namespace lorimand

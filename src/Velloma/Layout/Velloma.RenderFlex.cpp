#include "Velloma/Layout/Velloma.RenderFlex.h"

#include "Velloma/Css/Velloma.CssProperties.h"
#include "Velloma/Dom/Velloma.Element.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lorimand {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// Nested flex and grid containers deeper than this measure their items cheaply (the
// preferred widths of the items are not asked for, stretched items are not laid out
// again), so that the layout of a deep nest stays polynomial.
constexpr int kMaxMeasureDepth = 6;

// Keyword indexes of align-items and align-self.
enum : int32_t { alAuto, alNormal, alStretch, alBaseline, alCenter, alStart, alEnd, alSelfStart, alSelfEnd,
                 alFlexStart, alFlexEnd };

bool IsAuto(const TVellomaCssLength& l) { return l.IsPredefined(); }

// The per-item facts the algorithm needs besides TVellomaFlexItem.
struct TItem {
  TVellomaFlexItem Flex;
  float MainBp = 0, CrossBp = 0;       // borders and paddings
  float MainMargins = 0, CrossMargins = 0;
  bool CrossAuto = false;              // the cross size is auto (stretchable)
  float CrossMin = 0, CrossMax = kInf; // content-box limits of the cross size
  float MaxContribution = 0, MinContribution = 0;  // outer, along the container's inline axis
};

class TFlexLayout {
public:
  TFlexLayout(TVellomaBoxLayout& layout, TVellomaRenderItem& box, float cx, float cy, const TVellomaContentSizes& sizes)
      : L(layout), Box(box), Cx(cx), Cy(cy), S(sizes), C(box.Element->Css()) {
    IsRow = C.FlexDirection < 2;
    Reverse = C.FlexDirection == 1 || C.FlexDirection == 3;
    Wrap = C.FlexWrap != 0;
    WrapReverse = C.FlexWrap == 2;
    bool ok;
    const float rowGap = C.RowGap.IsPredefined() ? 0 : std::max(0.0f, VellomaResolveLength(C.RowGap, S.Height, ok));
    const float columnGap =
        C.ColumnGap.IsPredefined() ? 0 : std::max(0.0f, VellomaResolveLength(C.ColumnGap, S.Width, ok));
    MainGap = IsRow ? columnGap : rowGap;
    CrossGap = IsRow ? rowGap : columnGap;
    Cheap = L.MeasureDepth() > kMaxMeasureDepth;
  }

  float Run(float& contentHeight);

private:
  TVellomaBoxLayout& L;
  TVellomaRenderItem& Box;
  float Cx, Cy;
  TVellomaContentSizes S;
  const TVellomaCssProperties& C;
  bool IsRow = true, Reverse = false, Wrap = false, WrapReverse = false, Cheap = false;
  // The container's main size is definite, and with it the flexed main sizes of its
  // items (CSS Flexbox 1 9.8): percentage heights inside a column item resolve
  // against its flexed height only then.
  bool MainDefinite = false;
  float MainGap = 0, CrossGap = 0;
  std::vector<TItem> Items;
  std::vector<TVellomaFlexLine> Lines;

  float CbHeight() const { return S.Height; }
  void InitItem(TItem& it, TVellomaRenderItem& b, int32_t index, float mainLimit);
  float MeasureColumnWidth(TItem& it, bool singleLine);
  void LayOutItem(TItem& it, float crossContent);
  void Stretch(TItem& it, const TVellomaFlexLine& line);
};

// Resolves the item's sizes along the main axis: base size, limits, hypothetical
// size; in a column container also the width it is measured at.
void TFlexLayout::InitItem(TItem& it, TVellomaRenderItem& b, int32_t index, float mainLimit) {
  TVellomaFlexItem& f = it.Flex;
  f.Box = &b;
  f.SourceIndex = index;
  L.ResolveBoxEdges(b, S.Width);
  const TVellomaCssProperties* css = b.Element ? &b.Element->Css() : nullptr;
  const bool borderBox = css && css->BoxSizing == 1;
  const float hbp = b.Borders.Horizontal() + b.Paddings.Horizontal();
  const float vbp = b.Borders.Vertical() + b.Paddings.Vertical();
  it.MainBp = IsRow ? hbp : vbp;
  it.CrossBp = IsRow ? vbp : hbp;
  it.MainMargins = IsRow ? b.Margins.Horizontal() : b.Margins.Vertical();
  it.CrossMargins = IsRow ? b.Margins.Vertical() : b.Margins.Horizontal();
  f.Extras = it.MainBp + it.MainMargins;
  f.Grow = css ? std::max(0.0f, VellomaFiniteLength(css->FlexGrow)) : 0;
  f.Shrink = css ? std::max(0.0f, VellomaFiniteLength(css->FlexShrink)) : 1;
  f.Order = css ? css->Order : 0;
  int32_t align = css ? css->AlignSelf & 0xFF : alAuto;
  if (align == alAuto)
    align = C.AlignItems & 0xFF;
  if (align == alNormal || align == alAuto)
    align = alStretch;
  f.Align = align;
  if (css) {
    const auto& m = css->Margins;
    f.AutoStart = IsAuto(IsRow ? m.Left : m.Top);
    f.AutoEnd = IsAuto(IsRow ? m.Right : m.Bottom);
    f.CrossAutoStart = IsAuto(IsRow ? m.Top : m.Left);
    f.CrossAutoEnd = IsAuto(IsRow ? m.Bottom : m.Right);
  }
  // Sizes of the box in content-box terms; a percentage of an indefinite size is auto.
  const float mainBase = IsRow ? S.Width : mainLimit;
  const float crossBase = IsRow ? CbHeight() : S.Width;
  const auto content = [&](const TVellomaCssLength& l, float base, float bp, bool& ok) {
    const float v = VellomaResolveLength(l, base, ok);
    return std::max(0.0f, v - (borderBox ? bp : 0));
  };
  bool mainSet = false, crossSet = false, ok = false;
  float mainSpecified = 0, minMain = 0, maxMain = kInf;
  if (css) {
    mainSpecified = content(IsRow ? css->Width : css->Height, mainBase, it.MainBp, mainSet);
    const TVellomaCssLength& maxL = IsRow ? css->MaxWidth : css->MaxHeight;
    const float mx = content(maxL, mainBase, it.MainBp, ok);
    if (ok)
      maxMain = mx;
    content(IsRow ? css->Height : css->Width, crossBase, it.CrossBp, crossSet);
    const float cmin = content(IsRow ? css->MinHeight : css->MinWidth, crossBase, it.CrossBp, ok);
    if (ok)
      it.CrossMin = cmin;
    const float cmax = content(IsRow ? css->MaxHeight : css->MaxWidth, crossBase, it.CrossBp, ok);
    if (ok)
      it.CrossMax = cmax;
  }
  it.CrossAuto = !crossSet && b.Kind != TVellomaBoxKind::Replaced;
  // The content size along the main axis, asked for only when needed.
  float contentSize = -1, minContent = -1;
  const auto contentMain = [&]() {
    if (contentSize < 0) {
      if (IsRow) {
        contentSize = Cheap ? std::max(0.0f, S.Width - f.Extras) : L.MaxContentWidth(b, S.Width);
      } else {
        const float w = MeasureColumnWidth(it, !Wrap);
        L.LayoutChild(b, 0, 0, S.Width, CbHeight(), w, kVellomaContentHeight);
        contentSize = std::max(0.0f, b.Pos.Height - vbp);
      }
    }
    return contentSize;
  };
  // Flex base size (9.2 step 3).
  const TVellomaCssLength basis = css ? css->FlexBasis : TVellomaCssLength::MakePredefined(0);
  float base = 0;
  bool haveBase = false;
  if (!basis.IsPredefined()) {
    const float v = VellomaResolveLength(basis, IsRow ? S.Width : mainLimit, ok);
    if (ok) {
      base = std::max(0.0f, v - (borderBox ? it.MainBp : 0));
      haveBase = true;
    }
  } else if (basis.Predefined() == 0 && mainSet) {  // auto with a definite width or height
    base = mainSpecified;
    haveBase = true;
  }
  if (!haveBase && IsRow && basis.IsPredefined() && basis.Predefined() == 3 && !Cheap) {
    minContent = L.MinContentWidth(b, S.Width);  // min-content: every line broken
    base = minContent;
  } else if (!haveBase) {
    base = contentMain();
  }
  // The automatic minimum size (4.5): the content size, at most the specified size,
  // for boxes whose overflow is visible.
  bool minSet = false;
  if (css) {
    const TVellomaCssLength& minL = IsRow ? css->MinWidth : css->MinHeight;
    const float mn = content(minL, mainBase, it.MainBp, minSet);
    if (minSet)
      minMain = mn;
  }
  // Items that are not scroll containers shrink no further than their content.
  const bool scrollContainer = css && VellomaScrollContainer(css->Overflow);
  if (!minSet && css && !scrollContainer && b.Kind != TVellomaBoxKind::Replaced) {
    if (IsRow) {
      if (minContent < 0)
        minContent = Cheap ? 0 : L.MinContentWidth(b, S.Width);
    } else {
      minContent = contentMain();
    }
    minMain = std::min(minContent, maxMain);
    if (mainSet)
      minMain = std::min(minMain, mainSpecified);
  }
  f.Base = base + f.Extras;
  f.MinSize = minMain + f.Extras;
  f.MaxSize = maxMain == kInf ? kInf : maxMain + f.Extras;
  VellomaFlexHypothetical(f);
  // Contributions to the container's own intrinsic widths.
  if (IsRow) {
    const float pref = mainSet ? mainSpecified : contentMain();
    it.MaxContribution = std::max(minMain, std::min(pref, maxMain)) + f.Extras;
    it.MinContribution = (minSet || !css || scrollContainer ? minMain : std::min(minMain, pref)) + f.Extras;
  } else {
    float w = 0;
    if (!it.CrossAuto && css) {
      w = content(css->Width, S.Width, it.CrossBp, ok);
    } else if (!Cheap) {
      w = L.MaxContentWidth(b, S.Width);
    }
    w = std::max(it.CrossMin, std::min(w, it.CrossMax));
    it.MaxContribution = it.MinContribution = w + it.CrossBp + it.CrossMargins;
  }
}

// The width a column item is laid out at before stretching: its own width, else the
// container's width when it will stretch a single line, else its fit-content width.
float TFlexLayout::MeasureColumnWidth(TItem& it, bool singleLine) {
  TVellomaRenderItem& b = *it.Flex.Box;
  const float avail = std::max(0.0f, S.Width - it.CrossMargins - it.CrossBp);
  if (!it.CrossAuto) {
    if (b.Element) {
      const TVellomaCssProperties& css = b.Element->Css();
      bool ok;
      const float w = VellomaResolveLength(css.Width, S.Width, ok);
      if (ok)
        return std::clamp(std::max(0.0f, w - (css.BoxSizing == 1 ? it.CrossBp : 0)), it.CrossMin,
                          std::max(it.CrossMin, it.CrossMax));
    }
    return avail;
  }
  const TVellomaFlexItem& f = it.Flex;
  if (singleLine && f.Align == alStretch && !f.CrossAutoStart && !f.CrossAutoEnd)
    return std::clamp(avail, it.CrossMin, std::max(it.CrossMin, it.CrossMax));
  const float pref = Cheap ? avail : L.MaxContentWidth(b, S.Width);
  return std::clamp(std::min(pref, avail), it.CrossMin, std::max(it.CrossMin, it.CrossMax));
}

// Lays the item out at its target main size; crossContent (negative: the box's own)
// is the content-box cross size to give it.
void TFlexLayout::LayOutItem(TItem& it, float crossContent) {
  TVellomaRenderItem& b = *it.Flex.Box;
  const float main = std::max(0.0f, it.Flex.MainSize - it.Flex.Extras);
  const float cbH = CbHeight();
  if (IsRow)
    L.LayoutChild(b, 0, 0, S.Width, cbH, main, crossContent);
  else
    L.LayoutChild(b, 0, 0, S.Width, cbH, crossContent >= 0 ? crossContent : MeasureColumnWidth(it, !Wrap), main,
                  MainDefinite);
  it.Flex.CrossSize = (IsRow ? b.Pos.Height : b.Pos.Width) + it.CrossMargins;
}

void TFlexLayout::Stretch(TItem& it, const TVellomaFlexLine& line) {
  TVellomaFlexItem& f = it.Flex;
  if (f.Align != alStretch || !it.CrossAuto || f.CrossAutoStart || f.CrossAutoEnd)
    return;
  float inner = line.CrossSize - it.CrossMargins - it.CrossBp;
  inner = std::max(0.0f, std::clamp(inner, it.CrossMin, std::max(it.CrossMin, it.CrossMax)));
  TVellomaRenderItem& b = *f.Box;
  const float now = (IsRow ? b.Pos.Height : b.Pos.Width) - it.CrossBp;
  // A stretched item's height is definite once its line's cross size is known (9.8):
  // percentage heights inside it resolve against it, so such an item is laid out
  // again at that height even when the height does not change.
  const bool percentInside = IsRow && !Cheap && VellomaPercentHeightInside(b);
  if (std::fabs(now - inner) < 1e-4f && !percentInside)
    return;
  if (IsRow && (Cheap || !(VellomaIsFlexOrGrid(b) || percentInside))) {
    // The content of this block does not depend on its height: only the box grows.
    b.Pos.Height = inner + it.CrossBp;
  } else {
    LayOutItem(it, inner);
  }
  f.CrossSize = (IsRow ? b.Pos.Height : b.Pos.Width) + it.CrossMargins;
}

float TFlexLayout::Run(float& contentHeight) {
  // The items, in order-modified document order.
  int32_t index = 0;
  for (auto& cp : Box.Children) {
    TVellomaRenderItem& b = *cp;
    if (VellomaIsOutOfFlow(b)) {
      L.AddOutOfFlow(b, Box, Cx - Box.Pos.X, Cy - Box.Pos.Y);
      continue;
    }
    Items.emplace_back();
    Items.back().Flex.Box = &b;
    Items.back().Flex.SourceIndex = index++;
  }
  // The main size available for breaking lines: the width of a row container, the
  // height of a column container, or its max-height when its height is auto.
  float mainLimit = IsRow ? S.Width : S.Height;
  if (!IsRow && mainLimit < 0 && S.MaxHeight >= 0)
    mainLimit = S.MaxHeight;
  const float mainDefinite = IsRow ? S.Width : S.Height;  // negative: indefinite
  MainDefinite = mainDefinite >= 0;
  for (TItem& it : Items)
    InitItem(it, *it.Flex.Box, it.Flex.SourceIndex, mainDefinite);
  std::stable_sort(Items.begin(), Items.end(),
                   [](const TItem& a, const TItem& b) { return a.Flex.Order < b.Flex.Order; });
  // Max-content width of the container's content: the items' contributions side by
  // side in a row, the widest in a column.
  // Measured at zero width (a min-content measure), a row container answers its
  // min-content width instead: the contributions side by side, or the widest of them
  // when the lines wrap.
  const bool minMeasure = S.Width <= 0;
  double preferred = 0;
  for (size_t i = 0; i < Items.size(); ++i) {
    const TItem& it = Items[i];
    const float contribution = minMeasure ? it.MinContribution : it.MaxContribution;
    if (IsRow && !(minMeasure && Wrap))
      preferred += contribution + (i > 0 ? MainGap : 0);
    else
      preferred = std::max(preferred, double(contribution));
  }
  // Lines (9.3 step 5).
  const bool breakLines = Wrap && mainLimit >= 0;
  Lines.emplace_back();
  for (TItem& it : Items) {
    TVellomaFlexLine& line = Lines.back();
    const float add = it.Flex.MainSize + (line.Items.empty() ? 0 : MainGap);
    if (breakLines && !line.Items.empty() && line.MainTotal + add > mainLimit + 0.001f) {
      Lines.emplace_back();
      Lines.back().Items.push_back(&it.Flex);
      Lines.back().MainTotal = it.Flex.MainSize;
      continue;
    }
    line.Items.push_back(&it.Flex);
    line.MainTotal += add;
  }
  if (Lines.back().Items.empty())
    Lines.pop_back();
  // The container's inner main size: definite, else the longest line within the
  // min and max sizes (a column container of auto height honours max-height and
  // min-height when it flexes its items).
  float mainSize = mainDefinite;
  if (mainSize < 0) {
    float longest = 0;
    for (const TVellomaFlexLine& line : Lines)
      longest = std::max(longest, line.MainTotal);
    mainSize = longest;
    if (S.MaxHeight >= 0)
      mainSize = std::min(mainSize, S.MaxHeight);
    if (S.MinHeight >= 0)
      mainSize = std::max(mainSize, S.MinHeight);
  }
  // Flexible lengths (9.7), then each item laid out at its size to find its cross size.
  const auto itemOf = [&](TVellomaFlexItem* f) { return reinterpret_cast<TItem*>(f); };
  for (TVellomaFlexLine& line : Lines) {
    const float gaps = MainGap * float(line.Items.size() - 1);
    VellomaResolveFlexibleLengths(line.Items, mainSize - gaps);
    float ascent = 0, descent = 0, tallest = 0;
    bool baseline = false;
    for (TVellomaFlexItem* f : line.Items) {
      TItem& it = *itemOf(f);
      LayOutItem(it, -1);
      const TVellomaRenderItem& b = *f->Box;
      if (IsRow && f->Align == alBaseline && !f->CrossAutoStart && !f->CrossAutoEnd) {
        float bl = 0;
        const float top = b.Pos.Y - b.Margins.Top;
        f->Ascent = VellomaFirstBaseline(b, bl) ? bl - top : b.Pos.Height + b.Margins.Top;
        ascent = std::max(ascent, f->Ascent);
        descent = std::max(descent, f->CrossSize - f->Ascent);
        baseline = true;
      } else {
        tallest = std::max(tallest, f->CrossSize);
      }
    }
    line.CrossSize = std::max(tallest, baseline ? ascent + descent : 0.0f);
    line.Baseline = baseline ? ascent : -1;
    line.BaselineDescent = descent;
  }
  // Cross sizes of the lines and the container (9.4).
  const float crossDefinite = IsRow ? S.Height : S.Width;
  const bool singleLine = !Wrap;
  if (singleLine && !Lines.empty()) {
    if (crossDefinite >= 0) {
      Lines[0].CrossSize = crossDefinite;
    } else if (IsRow) {
      if (S.MaxHeight >= 0)
        Lines[0].CrossSize = std::min(Lines[0].CrossSize, S.MaxHeight);
      if (S.MinHeight >= 0)
        Lines[0].CrossSize = std::max(Lines[0].CrossSize, S.MinHeight);
    }
  }
  double crossTotal = 0;
  for (size_t i = 0; i < Lines.size(); ++i)
    crossTotal += Lines[i].CrossSize + (i > 0 ? CrossGap : 0);
  float crossSize = crossDefinite;
  if (crossSize < 0) {
    crossSize = static_cast<float>(crossTotal);
    if (IsRow && S.MaxHeight >= 0)
      crossSize = std::min(crossSize, S.MaxHeight);
    if (IsRow && S.MinHeight >= 0)
      crossSize = std::max(crossSize, S.MinHeight);
  }
  // align-content (keywords flex-start, start, flex-end, end, center, space-between,
  // space-around, stretch); with wrap-reverse the lines run from the cross end.
  double free = crossSize - crossTotal;
  double start = 0, between = 0;
  int32_t ac = C.AlignContent & 0xFF;
  if (singleLine)
    ac = 0;
  if (ac == 1)
    ac = WrapReverse ? 2 : 0;  // start and end follow the writing mode
  else if (ac == 3)
    ac = WrapReverse ? 0 : 2;
  if (ac == 5 && (Lines.size() < 2 || free < 0))
    ac = 0;
  if (ac == 6 && free < 0)
    ac = 0;  // space-around falls back to safe centring: the start when the lines overflow
  switch (ac) {
  case 2:
    start = free;
    break;
  case 4:
    start = free / 2;
    break;
  case 5:
    between = free / double(Lines.size() - 1);
    break;
  case 6:
    if (!Lines.empty()) {
      between = free / double(Lines.size());
      start = between / 2;
    }
    break;
  case 7:
    if (free > 0 && !Lines.empty()) {
      const double share = free / double(Lines.size());
      for (TVellomaFlexLine& line : Lines)
        line.CrossSize = static_cast<float>(line.CrossSize + share);
    }
    break;
  default:
    break;
  }
  double pos = start;
  for (size_t i = 0; i < Lines.size(); ++i) {
    if (i > 0)
      pos += CrossGap + between;
    Lines[i].CrossStart = static_cast<float>(pos);
    pos += Lines[i].CrossSize;
  }
  // Cross-axis alignment of the items within their lines, then main-axis placement.
  bool haveBaseline = false;
  float containerBaseline = 0;
  for (TVellomaFlexLine& line : Lines) {
    for (TVellomaFlexItem* f : line.Items) {
      TItem& it = *itemOf(f);
      if (!Cheap || IsRow)
        Stretch(it, line);
      const float room = line.CrossSize - f->CrossSize;
      float off = 0;
      float crossMarginStart = 0, crossMarginEnd = 0;
      if (f->CrossAutoStart || f->CrossAutoEnd) {
        // Auto margins in the cross axis take the room (none when there is none).
        const float r = std::max(0.0f, room);
        if (f->CrossAutoStart && f->CrossAutoEnd)
          crossMarginStart = crossMarginEnd = r / 2;
        else if (f->CrossAutoStart)
          crossMarginStart = r;
        else
          crossMarginEnd = r;
      } else {
        int32_t a = f->Align;
        // start, end, self-start and self-end follow the writing mode, which runs
        // against the cross axis under wrap-reverse.
        if (a == alStart || a == alSelfStart)
          a = WrapReverse ? alFlexEnd : alFlexStart;
        else if (a == alEnd || a == alSelfEnd)
          a = WrapReverse ? alFlexStart : alFlexEnd;
        if (a == alBaseline && (!IsRow || line.Baseline < 0))
          a = alFlexStart;
        switch (a) {
        case alFlexEnd:
          off = room;
          break;
        case alCenter:
          off = room / 2;
          break;
        case alBaseline:
          off = line.Baseline - f->Ascent;
          break;
        default:
          break;
        }
        if (WrapReverse && a != alBaseline)
          off = room - off;  // measured from the line's cross end
        else if (WrapReverse)
          off += line.CrossSize - line.Baseline - line.BaselineDescent;  // the group sits at the cross start
      }
      TVellomaRenderItem& b = *f->Box;
      if (IsRow) {
        if (f->CrossAutoStart)
          b.Margins.Top = crossMarginStart;
        if (f->CrossAutoEnd)
          b.Margins.Bottom = crossMarginEnd;
      } else {
        if (f->CrossAutoStart)
          b.Margins.Left = crossMarginStart;
        if (f->CrossAutoEnd)
          b.Margins.Right = crossMarginEnd;
      }
      f->CrossOffset = off;
    }
    // The main axis: auto margins, then justify-content.
    for (TVellomaFlexItem* f : line.Items)
      f->MainSize = (IsRow ? f->Box->Pos.Width : f->Box->Pos.Height) + itemOf(f)->MainMargins;
    VellomaJustifyLine(line.Items, mainSize, MainGap, C.JustifyContent, Reverse, IsRow);
    const float lineCross = WrapReverse ? crossSize - line.CrossStart - line.CrossSize : line.CrossStart;
    for (TVellomaFlexItem* f : line.Items) {
      TVellomaRenderItem& b = *f->Box;
      if (IsRow) {
        if (f->AutoStart)
          b.Margins.Left = f->MarginStart;
        if (f->AutoEnd)
          b.Margins.Right = f->MarginEnd;
      } else {
        if (f->AutoStart)
          b.Margins.Top = f->MarginStart;
        if (f->AutoEnd)
          b.Margins.Bottom = f->MarginEnd;
      }
      const float outer = f->MainSize + f->MarginStart + f->MarginEnd;
      const float mainPos = Reverse ? mainSize - f->Offset - outer : f->Offset;
      const float crossPos = lineCross + f->CrossOffset;
      float x, y;
      if (IsRow) {
        x = Cx + mainPos + b.Margins.Left;
        y = Cy + crossPos + b.Margins.Top;
      } else {
        x = Cx + crossPos + b.Margins.Left;
        y = Cy + mainPos + b.Margins.Top;
      }
      b.Shift(VellomaFiniteLength(double(x) - b.Pos.X), VellomaFiniteLength(double(y) - b.Pos.Y));
      VellomaShiftRelative(b, S.Width, S.Height);
    }
  }
  // The container's baseline: the first line's shared baseline, else its first item's.
  if (!Lines.empty()) {
    const TVellomaFlexLine& first = WrapReverse ? Lines.back() : Lines.front();
    for (TVellomaFlexItem* f : first.Items)
      if (IsRow && f->Align == alBaseline && first.Baseline >= 0 && !f->CrossAutoStart && !f->CrossAutoEnd) {
        const float top = f->Box->Pos.Y - f->Box->Margins.Top;
        containerBaseline = top + f->Ascent;
        haveBaseline = true;
        break;
      }
    if (!haveBaseline && !first.Items.empty()) {
      float bl = 0;
      const TVellomaRenderItem* b = first.Items.front()->Box;
      if (VellomaFirstBaseline(*b, bl)) {
        containerBaseline = bl;
        haveBaseline = true;
      } else {
        containerBaseline = b->Pos.Bottom();
        haveBaseline = true;
      }
    }
  }
  // A column container whose lines wrap is as wide as its lines side by side.
  if (!IsRow && Lines.size() > 1)
    preferred = std::max(preferred, crossTotal);
  Box.HasBaseline = haveBaseline;
  Box.Baseline = containerBaseline;
  contentHeight = IsRow ? crossSize : mainSize;
  return VellomaFiniteLength(preferred);
}

} // namespace

float VellomaLayoutFlex(TVellomaBoxLayout& layout, TVellomaRenderItem& box, float cx, float cy,
                        const TVellomaContentSizes& sizes, float& contentHeight) {
  ++layout.MeasureDepth();
  TFlexLayout f(layout, box, cx, cy, sizes);
  const float preferred = f.Run(contentHeight);
  --layout.MeasureDepth();
  return preferred;
}

void VellomaAddItemBoxes(TVellomaRenderItem& box, std::vector<std::unique_ptr<TVellomaRenderItem>> kids) {
  std::vector<std::unique_ptr<TVellomaRenderItem>> run;
  const auto flush = [&] {
    bool content = false;
    for (auto& r : run)
      if (!(r->Kind == TVellomaBoxKind::Text && r->Element->IsWhiteSpace() && r->Element->CollapsesWhiteSpace()))
        content = true;
    if (content) {
      auto anon = std::make_unique<TVellomaRenderItem>(nullptr, TVellomaBoxKind::InlineContext);
      TVellomaRenderItem* a = box.AddChild(std::move(anon));
      for (auto& r : run)
        a->AddChild(std::move(r));
    } else {
      for (auto& r : run)
        r->Element->ClearRenderItems();  // the dropped box must not stay reachable
    }
    run.clear();
  };
  for (auto& k : kids) {
    const bool inlineLevel = k->Kind == TVellomaBoxKind::Text || k->Kind == TVellomaBoxKind::Inline ||
                             k->Kind == TVellomaBoxKind::Break;
    if (inlineLevel) {
      run.push_back(std::move(k));
      continue;
    }
    flush();
    k->Atomic = false;  // an item is block-level whatever its display was
    box.AddChild(std::move(k));
  }
  flush();
}

bool VellomaPercentHeightInside(const TVellomaRenderItem& box) {
  std::vector<const TVellomaRenderItem*> stack{&box};
  for (size_t steps = 0; !stack.empty() && steps < 100000; ++steps) {
    const TVellomaRenderItem* x = stack.back();
    stack.pop_back();
    for (const auto& cp : x->Children) {
      const TVellomaRenderItem& c = *cp;
      if (c.Kind == TVellomaBoxKind::Text || c.Kind == TVellomaBoxKind::Break || VellomaIsOutOfFlow(c))
        continue;
      if (!c.Element || c.Kind == TVellomaBoxKind::Inline) {
        stack.push_back(&c);  // anonymous and inline boxes pass the base on to their content
        continue;
      }
      const TVellomaCssProperties& css = c.Element->Css();
      if (VellomaIsPercentLength(css.Height) || VellomaIsPercentLength(css.MinHeight) ||
          VellomaIsPercentLength(css.MaxHeight))
        return true;
    }
  }
  return false;
}

bool VellomaFirstBaseline(const TVellomaRenderItem& box, float& baseline) {
  const TVellomaRenderItem* b = &box;
  for (int depth = 0; depth < 256 && b; ++depth) {
    switch (b->Kind) {
    case TVellomaBoxKind::Text:
      baseline = b->Pos.Y + b->Element->Css().FontMetrics.Ascent;
      return true;
    case TVellomaBoxKind::Replaced:
    case TVellomaBoxKind::Break:
      return false;
    default:
      break;
    }
    if (VellomaIsFlexOrGrid(*b)) {
      baseline = b->Baseline;
      return b->HasBaseline;
    }
    if (b->Kind == TVellomaBoxKind::InlineContext && b->HasBaseline) {
      // The first line's baseline: the first text run, or the box's only line.
      const TVellomaRenderItem* text = nullptr;
      std::vector<const TVellomaRenderItem*> stack{b};
      size_t steps = 0;
      while (!stack.empty() && !text && ++steps < 100000) {
        const TVellomaRenderItem* x = stack.back();
        stack.pop_back();
        for (size_t i = x->Children.size(); i-- > 0;) {
          const TVellomaRenderItem* c = x->Children[i].get();
          if (c->Kind == TVellomaBoxKind::Inline)
            stack.push_back(c);
          else if (c->Kind == TVellomaBoxKind::Text && !c->Element->IsWhiteSpace())
            stack.push_back(c);
        }
        if (x->Kind == TVellomaBoxKind::Text)
          text = x;
      }
      baseline = text ? text->Pos.Y + text->Element->Css().FontMetrics.Ascent : b->Baseline;
      return true;
    }
    if (b->Kind != TVellomaBoxKind::Block)
      return false;
    const TVellomaRenderItem* next = nullptr;
    for (const auto& c : b->Children) {
      if (VellomaIsOutOfFlow(*c) || (c->Element && c->Element->Css().Float != 0))
        continue;
      float bl;
      if (VellomaFirstBaseline(*c, bl)) {
        baseline = bl;
        return true;
      }
    }
    b = next;
  }
  return false;
}

} // namespace lorimand
